#pragma once

#include "nuv_datetime.h"
#include "tasks_search.h"
#include "tasks_tags.h"
#include "tasks_vlist.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <unordered_map>

class QPainter;
struct TtasksTaskRow;
class TtasksStore;

// The in-memory record of one listed task. Records belong to the list controller's row
// map and live from one reload of the list to the next; what must outlive a reload is
// kept as ids.
class TTaskRecord {
public:
    bool Finished = false; // written only through SetFinished
    QString Id;
    QString Summary;
    TDateTime DueDate = 0; // 0: unplanned
    bool Notified = false; // a reminder has been shown for this record
    PVirtualNode Node = nullptr;
    QString TagIds; // comma-separated tag ids; empty without tags
    // Summary and note as a search compares them; empty while no search is on.
    QString SearchText;
    QString Repeat; // the repeat rule; empty: the task does not repeat

    // Sets Finished and the check box of the row in one step.
    void SetFinished(bool aValue);
    // Shows or hides the row; a hidden row keeps its place and its record.
    void SetVisible(bool aValue);
};

using TTasksByNode = std::unordered_map<PVirtualNode, std::unique_ptr<TTaskRecord>>;

// The ids of a comma-separated list; none for empty text.
QStringList SplitIds(const QString &aText);

// The task list of the main window: its rows and their records, what each row shows and
// how it is painted, the selection, the unread marks and the finish tick. The list
// widget belongs to the window; the controller sets up its columns and callbacks.
class TtasksTaskList : public QObject {
    Q_OBJECT
public:
    // Columns of the list.
    enum { colCheckbox = 0, colSummary = 1, colDueDate = 2 };
    // After the due date of a repeating task.
    static const QString RepeatMark;

    // Reads and writes the tasks through aStore, which must outlive the list.
    TtasksTaskList(TtasksStore &aStore, TtasksVirtualList *aTree, QObject *aParent = nullptr);
    ~TtasksTaskList() override;

    // The tag collection whose colours tint the rows (the editor's).
    void SetTags(const ItasksTagsControlerRef &aTags) { FTags = aTags; }

    // Reads the tasks of the day and lists them, the rows of other groups than aGroupTag
    // hidden (none hidden without a group). A failed read raises and leaves the list as
    // it was.
    void LoadTasks(TtasksTag *aGroupTag);
    // Lists only the first aCount tasks of the day (what a first screen shows), as LoadTasks
    // would list them; LoadRemainingTasks adds the others.
    void LoadFirstTasks(TtasksTag *aGroupTag, int aCount);
    // After LoadFirstTasks: reads the whole list and adds the rows not listed yet below the
    // others, so that selection, focus and scrolling stay. Should the rows listed no longer
    // be the first ones stored (a change from outside in between), the list is read afresh
    // as by LoadTasks. Nothing to do once the list is whole. A failed read raises and
    // leaves the list as it was.
    void LoadRemainingTasks(TtasksTag *aGroupTag);
    void ClearTaskList();
    // Lists only the tasks that match aText (in summary or note; see TtasksSearch), within
    // the group's as before; blank text lists them all again. Selected tasks that stay
    // listed stay selected. No key stroke reads the database: PrepareSearch (called here
    // when needed) reads the notes once and the list keeps what a search compares until
    // EndSearch, reading the notes again only with a reload of the list. A failed read
    // raises and leaves the list as it was.
    void PrepareSearch();
    void SetSearch(const QString &aText);
    void EndSearch();
    const TtasksSearch &Search() const { return FSearch; }
    // Drops every record (the window is being destroyed).
    void ReleaseRecords();
    TTaskRecord *AddTaskNode(const QString &aTaskId);
    TTaskRecord *GetTaskRecord(PVirtualNode aNode) const;
    // The record of the topmost selected row, or none.
    TTaskRecord *GetSelectedTask() const;
    // Selects the listed task aId alone, makes it the current row and scrolls to it;
    // answers whether a shown row holds it (ids compared without regard to letter case).
    bool SelectTask(const QString &aId);
    QString GetDueText(const TTaskRecord *aRecord) const;
    QString GetTaskHint(const TTaskRecord *aRecord) const;
    // The stored note of the task. Notes are not kept with the rows (they can be long and
    // are seldom read): a hint or a reminder reads it when it shows. A failed read (logged)
    // answers no note.
    QString NoteOf(const TTaskRecord *aRecord) const;
    bool IsUnread(const QString &aTaskId) const;
    void AddUnread(const QString &aTaskId);
    void MarkAllAsRead();
    void MarkAsRead(const QStringList &aTaskIds);
    // Stores the other finish state of the task (now, or none) and shows it; a failure
    // raises and leaves record and box as they were.
    void ToggleFinished(TTaskRecord *aRecord);
    // Whether a tick of the task is on its way (its next date is being found).
    bool IsTicking(const QString &aTaskId) const { return FTicking.contains(aTaskId); }

    // The callbacks of the list widget.
    QString treeTaskListGetText(PVirtualNode aNode, int aColumn) const;
    void treeTaskListPaintText(PVirtualNode aNode, int aColumn, QFont &aFont, QColor &aColor) const;
    void treeTaskListBeforeCellPaint(QPainter *aPainter, PVirtualNode aNode, int aColumn,
                                     const QRect &aCellRect) const;
    void treeTaskListAfterItemPaint(QPainter *aPainter, PVirtualNode aNode, const QRect &aRect);
    QString treeTaskListGetHint(PVirtualNode aNode, int aColumn) const;
    void treeTaskListAddToSelection(PVirtualNode aNode);
    void treeTaskListRemoveFromSelection(PVirtualNode aNode);
    void treeTaskListChecked(PVirtualNode aNode);
    void treeTaskListFocusChanged(PVirtualNode aNode, int aColumn);
    void treeTaskListResize();

    TtasksVirtualList *Tree() const { return treeTaskList; }
    // Null once the records are released.
    const TTasksByNode *TasksByNode() const { return FTasksByNode.get(); }
    const QStringList &SelectedIds() const { return FSelectedIds; }
    const QStringList &UnreadIds() const { return FUnreadIds; }

    // What the window does on the list's changes and clicks. Called directly, so that
    // what they raise reaches the caller.
    std::function<void()> OnChanged; // rows, selection, focus or marks changed
    std::function<void()> OnClick;
    std::function<void()> OnDblClick;

private:
    // Adds a record and row for each of aRows from aFrom on; aNotes (by task id) give the
    // search texts while a search is on.
    void AddRows(const std::vector<TtasksTaskRow> &aRows, size_t aFrom, TtasksTag *aGroupTag,
                 const QHash<QString, QString> &aNotes);
    // The notes a search needs (none while no search is on), read before the list changes.
    QHash<QString, QString> NotesForSearch() const;
    // The record's row after a tick was stored.
    void ShowTicked(TTaskRecord *aRecord, bool aFinished);
    // Whether the record's row is shown: in the group, and found by the search.
    bool IsListed(const TTaskRecord *aRecord) const;
    // Shows and hides the rows by IsListed in one step.
    void ApplyListed();

    TtasksStore &FStore;
    TtasksVirtualList *treeTaskList;
    bool FPartial = false;
    QString FGroupId; // the group of the rows listed; empty for all
    TtasksSearch FSearch;
    bool FSearchReady = false; // the records carry their search texts
    // The window may destroy the list first: then there are no callbacks to take back.
    QPointer<TtasksVirtualList> FTreeAlive;
    ItasksTagsControlerRef FTags;
    std::unique_ptr<TTasksByNode> FTasksByNode;
    QStringList FSelectedIds;
    QStringList FUnreadIds;
    QSet<QString> FTicking; // tasks whose tick waits for its next date
};
