#pragma once

#include "nuv_datetime.h"
#include "tasks_images.h"
#include "tasks_tags.h"
#include "tasks_vlist.h"

#include <QStringList>
#include <QWidget>
#include <memory>
#include <unordered_map>

class QAction;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTabBar;
class QTimeEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;
class TtasksTrayIcon;

// The in-memory record of one listed task. Records belong to the main window's row map
// and live from one reload of the list to the next; what must outlive a reload is kept
// as ids.
class TTaskRecord {
public:
    bool Finished = false; // written only through SetFinished
    QString Id;
    QString Summary;
    QString Note;
    TDateTime DueDate = 0; // 0: unplanned
    bool Notified = false; // a reminder has been shown for this record
    PVirtualNode Node = nullptr;
    QString TagIds; // comma-separated tag ids; empty without tags

    // Sets Finished and the check box of the row in one step.
    void SetFinished(bool aValue);
    // Shows or hides the row; a hidden row keeps its place and its record.
    void SetVisible(bool aValue);
};

using TTasksByNode = std::unordered_map<PVirtualNode, std::unique_ptr<TTaskRecord>>;

// The main window: the task list with its group tabs, the editing panel, the row of
// buttons, the tray icon with its menu, and the reminder timer. Every control carries
// its name as object name.
class TfrmTaskList : public QWidget {
    Q_OBJECT
public:
    // Builds the window hidden and runs FormCreate.
    explicit TfrmTaskList(QWidget *aParent = nullptr);
    // Runs FormDestroy.
    ~TfrmTaskList() override;

    // --- Controls -------------------------------------------------------------------
    QWidget *pnlTaskList;
    QWidget *pnlTaskListTitle;
    QLabel *lblTaskListTitle;
    QPushButton *btnMarkAsRead;
    TtasksVirtualList *treeTaskList;
    QTabBar *tabsGroups;
    QSplitter *splitterEditTask;
    QWidget *pnlEditTask;
    QVBoxLayout *pnlEditTaskLayout; // the editor's controls, top to bottom
    QLabel *lblEditStatus;
    QLabel *lblTaskSummary;
    QLineEdit *edTaskSummary;
    QLabel *lblTaskNotes;
    QPlainTextEdit *edTaskNote; // grows and shrinks with the panel
    QLabel *lblTags;
    TtasksVirtualList *vtTags;
    QLabel *lblTaskDueDatetime;
    QWidget *pnlDateTime; // holds the two panels below; exactly one is shown
    QWidget *pnlExactDateTime;
    QDateEdit *edTaskDueDate;
    QTimeEdit *edTaskDueTime;
    QCheckBox *cbxGeneralDatetime;
    QWidget *pnlGeneralDateTime;
    QRadioButton *rbGeneralUnplanned;
    QRadioButton *rbGeneralHour;
    QRadioButton *rbGeneral4Hours;
    QRadioButton *rbGeneralTomorrow;
    QRadioButton *rbGeneralExact;
    QWidget *pnlButtons;
    QToolButton *btnNewTask;
    QToolButton *btnEdit;
    QToolButton *btnSaveTask;
    QToolButton *btnCancelEdit;
    QToolButton *btnDeleteTask;
    QToolButton *btnSettings;
    QToolButton *btnTasksPool;
    TtasksImageList images;
    TtasksTrayIcon *tray;
    QMenu *tray_popup;
    QAction *itTrayNewTask;
    QAction *itTrayTasksPool;
    QAction *itTrayShowList;
    QAction *itTraySettings;
    QAction *N1;
    QAction *itExit;
    QMenu *tasklist_popup;
    QAction *itTreeNewTask;
    QAction *itTreeEditTask;
    QAction *itTreeDeleteTask;
    QAction *N4;
    // The due-date items carry their number 1 to 4 as data() and as property "Tag".
    QAction *itDatemoveImmediately;
    QAction *itDatemoveToday;
    QAction *itDatemoveTomorrow;
    QAction *N3;
    QAction *itDatemoveUnplanned;
    QTimer *notifications; // 60 s, from creation to destruction

    // --- Life cycle and window commands ----------------------------------------------
    void FormCreate();
    void FormShow();
    // Whether the window may close; with close_minimizes it hides (or minimizes where
    // there is no tray) and closes the editor unsaved.
    bool FormCloseQuery();
    void FormDestroy();
    // Switches the user-interface theme; an unknown name keeps the theme in effect and
    // says so in an error box.
    void ApplyTheme(const QString &aName);
    void UpdateControls();
    // The application-wide shortcut: Ctrl+Shift+Q runs New while it is enabled. The key
    // is left for others to handle as well.
    void eventsShortCut(QKeyEvent *aKey);
    void trayDblClick();
    void trayBalloonClick();
    void tray_popupPopup();
    void tasklist_popupPopup();
    void itTrayShowListClick();
    void itExitClick();
    void btnSettingsClick();
    void itTrayTasksPoolClick();

    // --- Task list ---------------------------------------------------------------------
    void LoadTags();
    TtasksTag *GetGroupTag() const;
    void LoadTasks(TtasksTag *aGroupTag);
    void ClearTaskList();
    TTaskRecord *AddTaskNode(const QString &aTaskId);
    TTaskRecord *GetTaskRecord(PVirtualNode aNode) const;
    TTaskRecord *GetSelectedTask() const;
    QString GetDueText(const TTaskRecord *aRecord) const;
    QString GetTaskHint(const TTaskRecord *aRecord) const;
    bool IsUnread(const QString &aTaskId) const;
    void AddUnread(const QString &aTaskId);
    void ToggleFinished(TTaskRecord *aRecord);
    void btnMarkAsReadClick();
    void tabsGroupsClick();

    QString treeTaskListGetText(PVirtualNode aNode, int aColumn) const;
    void treeTaskListPaintText(PVirtualNode aNode, int aColumn, QFont &aFont, QColor &aColor) const;
    void treeTaskListBeforeCellPaint(QPainter *aPainter, PVirtualNode aNode, int aColumn,
                                     const QRect &aCellRect) const;
    void treeTaskListAfterItemPaint(QPainter *aPainter, PVirtualNode aNode, const QRect &aRect);
    QString treeTaskListGetHint(PVirtualNode aNode, int aColumn) const;
    void treeTaskListAddToSelection(PVirtualNode aNode);
    void treeTaskListRemoveFromSelection(PVirtualNode aNode);
    void treeTaskListChecked(PVirtualNode aNode);
    void treeTaskListClick();
    void treeTaskListDblClick();
    void treeTaskListFocusChanged(PVirtualNode aNode, int aColumn);
    void treeTaskListResize();

    // --- Task editor -----------------------------------------------------------------------
    void SetEditing(bool aEditing);
    void ShowEditPanel(bool aVisible);
    // Empties summary and note and presets the pickers to now, rounded to the granularity;
    // the tag ticks stay.
    void ClearEditor();
    void EditTask(TTaskRecord *aRecord);
    // Ticks the tags that the record carries, ids compared without regard to letter case.
    void CheckTaskTags(const TTaskRecord *aRecord);
    // Shows the general choices (the configured default ticked) or the exact pickers
    // (preset to now to the second when aResetExact).
    void ShowDueDateChoice(bool aGeneral, bool aResetExact);
    // The due date-time the editor describes; 0 for unplanned.
    TDateTime GetEditorDueDate() const;
    void SaveTask();
    void DeleteTask(TTaskRecord *aRecord);
    void btnNewTaskClick();
    void btnEditClick();
    void btnSaveTaskClick();
    void btnCancelEditClick();
    void btnDeleteTaskClick();
    void cbxGeneralDatetimeClick();
    void rbGeneralExactClick();

    // --- Due-date moves and reminders -----------------------------------------------------
    // Handler of the four due-date items; their "Tag" property chooses the new due time.
    void itDuedateMoveClick(QAction *aSender);
    // Gives each listed task the due date-time aDueDate (unplanned when 0), in list order.
    void MoveDueDates(QStringList aTaskIds, TDateTime aDueDate);
    void notificationsTimer();
    // Reminds every listed unfinished task due within a minute of now, once per record.
    void CheckReminders();
    void ShowReminder(const TTaskRecord *aRecord);

    // --- State, read by tests and by the parts that build on the window ----------------
    const ItasksTagsControlerRef &Tags() const { return FTags; }
    // Null once the window has released its records (while it is destroyed).
    const TTasksByNode *TasksByNode() const { return FTasksByNode.get(); }
    const QStringList &SelectedIds() const { return FSelectedIds; }
    const QStringList &UnreadIds() const { return FUnreadIds; }
    bool Editing() const { return FEditing; }
    bool Creating() const { return FCreating; }
    const QString &EditTaskId() const { return FEditTaskId; }
    // Height of the editing panel, kept while it is hidden.
    int EditPanelHeight() const { return FEditPanelHeight; }
    void SetEditPanelHeight(int aHeight);
    // Shows the window (placing it), restoring it when it is minimized.
    void ShowWindow(bool aBringToFront);

signals:
    // The message loop should end: "Exit", or a close that is allowed.
    void programEndRequested();

protected:
    void showEvent(QShowEvent *aEvent) override;
    void closeEvent(QCloseEvent *aEvent) override;
    bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
    void BuildControls();
    void BuildEditor();
    // Sets the date picker to the date of aValue and the time picker to its time of day.
    void SetPickers(TDateTime aValue);
    void BuildMenus();
    void ConnectHandlers();
    QToolButton *AddButton(const QString &aName, const QString &aCaption, const QString &aImage);
    QAction *AddItem(QMenu *aMenu, const QString &aName, const QString &aCaption,
                     const QString &aImage);

    std::unique_ptr<TTasksByNode> FTasksByNode;
    QStringList FSelectedIds;
    QStringList FUnreadIds;
    ItasksTagsControlerRef FTags;
    bool FEditing = false;
    bool FCreating = false;
    QString FEditTaskId;
    int FEditPanelHeight = 300;
    QWidget *FCalendarPopup = nullptr; // the date picker's drop-down
    bool FRebuildingTabs = false;
    bool FProgramEnding = false;
};
