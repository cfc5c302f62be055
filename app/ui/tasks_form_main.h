#pragma once

#include "nuv_datetime.h"
#include "tasks_editor_panel.h"
#include "tasks_images.h"
#include "tasks_reminders.h"
#include "tasks_tags.h"
#include "tasks_task_list.h"

#include <QMargins>
#include <QStringList>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTabBar;
class QToolButton;
class TtasksGlobalShortcut;
class TtasksHistoryPruner;
class TtasksStore;
class TtasksSyncRunner;
class TtasksTrayIcon;
class TtasksUndo;

// The main window: the task list with its group tabs (the list controller), the editing
// panel, the row of buttons, the tray icon with its menu, and the reminders. The window
// lays them out, places itself, decides about closing, and wires every command to one
// action shared by its button and its menu items. Every control carries its name as
// object name.
class TfrmTaskList : public QWidget {
    Q_OBJECT
public:
    // How the window starts. Whole: everything is ready when the constructor returns.
    // FirstPaintFirst, for a window shown right after it is made: the list holds only the
    // rows of a first screen and the tray icon is not shown yet; both follow as soon as
    // the window has been painted for the first time.
    enum class TStart { Whole, FirstPaintFirst };

    // Builds the window hidden on the program's store and sync runner (null when there is
    // none; both must outlive the window) and runs FormCreate.
    TfrmTaskList(TtasksStore &aStore, TtasksSyncRunner *aSyncRunner, TStart aStart = TStart::Whole,
                 QWidget *aParent = nullptr);
    // Runs FormDestroy.
    ~TfrmTaskList() override;

    // --- Window commands -----------------------------------------------------------------
    // Enables the commands for the editing state and the selection.
    void UpdateControls();
    // Shows the window (placing it), restoring it when it is minimized.
    void ShowWindow(bool aBringToFront);
    // Reads tags and list again soon, for changes made outside the window.
    void ShowOutsideChanges();
    // The tray icon's tip: "Kelo: N open, M overdue", counted from the loaded list; with
    // sync set up a second line tells how the last sync went.
    QString TrayToolTip() const;

    // --- Groups -----------------------------------------------------------------------
    // Reads the tags into the editor's collection and the group tabs, then reloads the
    // list; a failed read leaves tags, tabs and list as they were.
    void LoadTags();
    TtasksTag *GetGroupTag() const;
    // Reloads the list for the selected group.
    void LoadTasks();
    // Whether the start is complete: the whole list read and the tray icon shown.
    bool IsStarted() const { return !FStartPending; }

    // --- The parts, for tests ------------------------------------------------------------
    TtasksTaskList *TaskList() const { return FList; }
    // Made at the first paint.
    TtasksHistoryPruner *HistoryPruner() const { return FHistoryPruner; }
    TtasksEditorPanel *Editor() const { return pnlEditTask; }
    TtasksReminders *Reminders() const { return FReminders; }
    const ItasksTagsControlerRef &Tags() const { return pnlEditTask->Tags(); }
    // Height of the editing panel, kept while it is hidden.
    int EditPanelHeight() const { return FEditPanelHeight; }
    void SetEditPanelHeight(int aHeight);

signals:
    // The message loop should end: "Exit", or a close that is allowed.
    void programEndRequested();

protected:
    void showEvent(QShowEvent *aEvent) override;
    void closeEvent(QCloseEvent *aEvent) override;
    void moveEvent(QMoveEvent *aEvent) override;
    void resizeEvent(QResizeEvent *aEvent) override;
    bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
    // --- Life cycle ----------------------------------------------------------------------
    void FormCreate();
    void FormShow();
    // Whether the window may close; with close_minimizes it hides (or minimizes where
    // there is no tray) and leaves the editor as it is, to go on with when shown again.
    bool FormCloseQuery();
    void FormDestroy();
    // Switches the user-interface theme; an unknown name keeps the theme in effect and
    // says so in an error box.
    void ApplyTheme(const QString &aName);
    // The application-wide shortcut: Ctrl+Shift+Q runs New while it is enabled. The key
    // is left for others to handle as well.
    void eventsShortCut(QKeyEvent *aKey);
    // A single click on the tray icon: shows the window, or hides it when it is shown and
    // active.
    void trayClick();

    // --- Due-date moves ------------------------------------------------------------------
    // Handler of the four due-date items; their "Tag" property chooses the new due time.
    void itDuedateMoveClick(QAction *aSender);
    // Gives each listed task the due date-time aDueDate (unplanned when 0), all or none.
    void MoveDueDates(QStringList aTaskIds, TDateTime aDueDate);
    // Due again in ten minutes, read now, reminded again then.
    void SnoozeTasks(QStringList aTaskIds);

    void BuildControls();
    void BuildActions();
    void BuildMenus();
    void ConnectHandlers();
    void ConnectKeys();
    // Keeps the outer place (frame's corner, outer size) while the window is shown: a
    // hidden window no longer knows its frame, and its place would be stored without it.
    void RememberPlace();
    QRect FShownPlace;
    // The place the window was last asked to take (left, top, outer width and height, as
    // stored), and the frame it was fitted with. Until the desktop has framed a newly shown window
    // its frame is unknown; once it is known the place is fitted again, so that the frame
    // lands on the stored point and stays on the screen.
    struct TWantedPlace {
        qint64 left = 0, top = 0, width = 0, height = 0;
        QMargins frame;
        bool pending = false;
    };
    TWantedPlace FWantedPlace;
    QMargins FKnownFrame;
    // The frame the desktop draws around the window, as far as it is known.
    QMargins CurrentFrame() const;
    void PlaceWindow();
    void PlaceWindowOnceFramed();
    QToolButton *AddButton(const QString &aName, QAction *aAction);
    QAction *AddAction(const QString &aName, const QString &aCaption, const QString &aImage);

    // Commands.
    void btnNewTaskClick();
    void btnEditClick();
    void btnSaveTaskClick();
    void btnCancelEditClick();
    void btnDeleteTaskClick();
    void btnSettingsClick();
    void itTrayTasksPoolClick();
    void itTrayShowListClick();
    void itExitClick();
    void btnMarkAsReadClick();
    void tabsGroupsClick();
    void trayDblClick();
    void trayBalloonClick();
    void tray_popupPopup();
    void itTrayExportClick();
    void itTrayImportClick();
    // The history of changes; a version put back there shows in the list.
    void itHistoryClick();
    // After a change from outside the window (the command-line client, a sync, an import).
    void ReloadAll();
    // The search box above the list (Ctrl+F): typing lists only the tasks that match;
    // Escape empties and hides it and gives the list the keys again.
    void OpenSearch();
    void CloseSearch();
    void edSearchChange();
    // Enter or Down in the search box: on to the list, with a task selected.
    void edSearchToList();
    void tasklist_popupPopup();
    // A click in the list closes the editor unsaved; a double click edits.
    void treeTaskListClick();
    void treeTaskListDblClick();

    // Controls.
    TtasksImageList images;
    QSplitter *splitterEditTask = nullptr;
    QWidget *pnlTaskList = nullptr;
    QWidget *pnlTaskListTitle = nullptr;
    QLabel *lblTaskListTitle = nullptr;
    QPushButton *btnMarkAsRead = nullptr;
    QLineEdit *edSearch = nullptr;
    TtasksVirtualList *treeTaskList = nullptr;
    QTabBar *tabsGroups = nullptr;
    TtasksEditorPanel *pnlEditTask = nullptr;
    QWidget *pnlButtons = nullptr;
    QToolButton *btnNewTask = nullptr;
    QToolButton *btnEdit = nullptr;
    QToolButton *btnSaveTask = nullptr;
    QToolButton *btnCancelEdit = nullptr;
    QToolButton *btnDeleteTask = nullptr;
    QToolButton *btnSettings = nullptr;
    QToolButton *btnTasksPool = nullptr;
    TtasksTrayIcon *tray = nullptr;
    // The desktop's key for New Task, where the desktop offers one.
    TtasksGlobalShortcut *globalShortcut = nullptr;
    QMenu *tray_popup = nullptr;
    QMenu *tasklist_popup = nullptr;

    // One action per command, shared by its button and its menu items. New is also the
    // list menu's itTreeNewTask, Edit and Delete are itTreeEditTask and itTreeDeleteTask;
    // the tray's Settings and New Tasks... are the buttons' Settings and Multi.
    QAction *itTrayNewTask = nullptr;
    QAction *itTreeEditTask = nullptr;
    QAction *itTreeDeleteTask = nullptr;
    QAction *itSaveTask = nullptr;
    QAction *itCancelEdit = nullptr;
    QAction *itTraySettings = nullptr;
    QAction *itTrayTasksPool = nullptr;
    QAction *itTrayShowList = nullptr;
    QAction *itExit = nullptr;
    QAction *itTrayExport = nullptr;
    QAction *itTrayImport = nullptr;
    // The due-date items carry their number 1 to 4 as data() and as property "Tag".
    QAction *itDatemoveImmediately = nullptr;
    QAction *itDatemoveToday = nullptr;
    QAction *itDatemoveTomorrow = nullptr;
    QAction *itDatemoveUnplanned = nullptr;
    QAction *itRemindAgain = nullptr;
    QAction *itHistory = nullptr;

    TtasksStore &FStore;
    TtasksTaskList *FList = nullptr;
    TtasksReminders *FReminders = nullptr;
    TtasksUndo *FUndo = nullptr;
    TtasksSyncRunner *FSyncRunner = nullptr;
    bool FSyncScheduled = false;
    // Prunes the history once the window has been painted for the first time.
    TtasksHistoryPruner *FHistoryPruner = nullptr;
    bool FPruneScheduled = false;
    int FEditPanelHeight = 300;
    bool FRebuildingTabs = false;
    bool FProgramEnding = false;
    // The start waits for the first paint (TStart::FirstPaintFirst); while FormCreate reads
    // the list, it reads its first screen only.
    bool FStartPending = false;
    bool FStartQueued = false;
    bool FFirstScreenOnly = false;
    // How many rows fill the tallest screen.
    int FirstScreenRows() const;
    // The rest of the start, after the first paint: the rest of the list, the tray icon.
    void FinishStart();
};
