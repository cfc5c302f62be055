#pragma once

#include "nuv_datetime.h"
#include "tasks_repeat.h"
#include "tasks_tags.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QSpinBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QTimeEdit;
class QVBoxLayout;
class TTaskRecord;
class TtasksStore;
class TtasksTaskList;
class TtasksVirtualList;

// The editing panel of the main window (object name "pnlEditTask"): summary, note, the
// tags as a check list, and the due date-time as exact pickers or general choices. It
// creates and changes tasks; its tag collection is the window's.
class TtasksEditorPanel : public QWidget {
    Q_OBJECT
public:
    // Reads and writes tasks through aStore, which must outlive the panel.
    TtasksEditorPanel(TtasksStore &aStore, TtasksTaskList *aList, QWidget *aParent);
    ~TtasksEditorPanel() override;

    const ItasksTagsControlerRef &Tags() const { return FTags; }
    void ReleaseTags();

    bool Editing() const { return FEditing; }
    bool Creating() const { return FCreating; }
    const QString &EditTaskId() const { return FEditTaskId; }

    // Opens (empty) or closes the panel; closing drops what it holds.
    void SetEditing(bool aEditing);
    void ShowEditPanel(bool aVisible);
    // Empties summary and note and presets the pickers to now, rounded to the granularity;
    // the tag ticks stay.
    void ClearEditor();
    // Opens the panel for a new task with the configured due choice.
    void NewTask();
    // Reads the task and opens the panel on it; when it cannot be read the panel stays
    // as it was.
    void EditTask(TTaskRecord *aRecord);
    // Ticks the tags that the record carries, ids compared without regard to letter case.
    void CheckTaskTags(const TTaskRecord *aRecord);
    // Ticks the tag aId in the editor's tag list, leaving the other ticks as they are.
    void TickTag(const QString &aId);
    // Shows the general choices (the configured default ticked) or the exact pickers
    // (preset to now to the second when aResetExact).
    void ShowDueDateChoice(bool aGeneral, bool aResetExact);
    // The due date-time the editor describes; 0 for unplanned.
    TDateTime GetEditorDueDate() const;
    // Stores the task in one transaction; a failure raises and leaves the panel as it is.
    void SaveTask();
    void DeleteTask(TTaskRecord *aRecord);
    void cbxGeneralDatetimeClick();
    void rbGeneralExactClick();
    // The status line: creating or editing.
    void UpdateStatus();
    // The repeat rule the editor describes (empty: none); a rule it cannot show ("Custom")
    // is the task's own, unchanged.
    TtasksRepeat GetEditorRepeat() const;

    // What the window does: after a change of the editing state, after the panel was
    // shown (its height), after tasks were stored or deleted (reload the list).
    std::function<void()> OnStateChanged;
    std::function<void()> OnShown;
    std::function<void()> OnTasksChanged;

protected:
    bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
    QList<QRadioButton *> GeneralChoices() const;
    // Only the ticked general choice is a Tab stop.
    void UpdateChoiceTabStop();

private:
    void BuildControls();
    // Sets the date picker to the date of aValue and the time picker to its time of day.
    void SetPickers(TDateTime aValue);
    // Shows aRepeat in the "Repeat" choice; the task's own until the user changes it.
    void ShowRepeat(const TtasksRepeat &aRepeat);
    // The shape the repeat controls describe.
    TasksRepeat::TShape RepeatShape() const;
    // Shows the count, interval and end controls that go with the choices made.
    void UpdateRepeatControls();
    void Notify(const std::function<void()> &aHandler);

    TtasksStore &FStore;
    TtasksTaskList *FList;
    ItasksTagsControlerRef FTags;
    bool FEditing = false;
    bool FCreating = false;
    QString FEditTaskId;
    QPointer<QWidget> FCalendarPopup; // the date picker's drop-down, once it is made

    QVBoxLayout *pnlEditTaskLayout = nullptr; // the editor's controls, top to bottom
    QLabel *lblEditStatus = nullptr;
    QLabel *lblTaskSummary = nullptr;
    QLineEdit *edTaskSummary = nullptr;
    QLabel *lblTaskNotes = nullptr;
    QPlainTextEdit *edTaskNote = nullptr; // grows and shrinks with the panel
    QLabel *lblTags = nullptr;
    TtasksVirtualList *vtTags = nullptr;
    QLabel *lblTaskDueDatetime = nullptr;
    QWidget *pnlDateTime = nullptr; // holds the two panels below; exactly one is shown
    QWidget *pnlExactDateTime = nullptr;
    QDateEdit *edTaskDueDate = nullptr;
    QTimeEdit *edTaskDueTime = nullptr;
    QCheckBox *cbxGeneralDatetime = nullptr;
    QWidget *pnlGeneralDateTime = nullptr;
    QRadioButton *rbGeneralUnplanned = nullptr;
    QRadioButton *rbGeneralHour = nullptr;
    QRadioButton *rbGeneral4Hours = nullptr;
    QRadioButton *rbGeneralTomorrow = nullptr;
    QRadioButton *rbGeneralExact = nullptr;
    QLabel *lblRepeat = nullptr;
    QComboBox *cbRepeat = nullptr;        // the kinds of TasksRepeat::TKind, Custom only when shown
    QSpinBox *spRepeatInterval = nullptr; // the N of "every N days/weeks/months"
    QComboBox *cbRepeatEnd = nullptr;     // no end, after a count, until a date
    QSpinBox *spRepeatCount = nullptr;
    QDateEdit *edRepeatUntil = nullptr;
    TtasksRepeat FRepeat; // the task's rule as it was read
};
