#pragma once

#include "nuv_datetime.h"
#include "nuv_utils.h"
#include "tasks_history.h"
#include "tasks_repeat.h"

#include <QHash>
#include <QMutexLocker>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <vector>

class TtasksDB;

// Empty once blanks and control characters are trimmed from both ends.
bool IsBlank(const QString &aText);

// One task as the catalogue's statements read and write it.
struct TtasksTaskRow {
    QString Id;
    QString Summary;
    QString Note;          // as stored: CR LF line ends (not in the task list)
    QString TagIds;        // comma-separated tag ids; empty without tags (task list only)
    TDateTime DueDate = 0; // 0: unplanned
    bool Finished = false; // task list only
    QString Repeat;        // the repeat rule (see TtasksRepeat); empty: none
};

// A tick of one task in three steps, so that the walk to a repeating task's next date (the
// one step that may take long) can run away from the window: PlanTick reads the task,
// WalkTick finds the next date on any thread, ApplyTick stores the outcome.
struct TtasksTick {
    QString Id;
    TDateTime Finished = 0; // the finishing time; 0 reopens the task
    bool Repeats = false;   // a repeating task that moves on instead of finishing
    TtasksRepeat Repeat;    // as read
    TDateTime Due = 0;      // as read; 0: unplanned
    TtasksNextOccurrence Next;
    QString Error; // why the next date could not be found; the series is then left as it is
};

// One tag as the tag list reads it.
struct TtasksTagRow {
    QString Id;
    QString Title;
    TColor Color = 0;
    qint32 Image = 0;
    TDateTime Created = 0;
};

// Tasks exactly as stored, with their links to tags: what an undo puts back. Values are
// the stored texts; a null QString is NULL.
struct TtasksSnapshot {
    QStringList Ids; // the tasks it covers, stored or not
    struct TTask {
        qint64 RowId = 0; // keeps the task's place among equals in the list
        QString Id, Summary, Note, Created, Due, Finished;
        TtasksRepeat Repeat; // kept beside the task database
    };
    struct TLink {
        QString TagId, TaskId, Created;
    };
    std::vector<TTask> Tasks;
    std::vector<TLink> Links;
};

// One tag exactly as stored, with every link to it: what an undo of its delete puts back.
// Values are the stored texts; a null QString is NULL.
struct TtasksTagSnapshot {
    QString Id;          // the tag it covers
    bool Stored = false; // whether the tag was there
    QString Title, Color, Image, Created;
    std::vector<TtasksSnapshot::TLink> Links;
    int TaskCount = 0; // the stored tasks that carry it
};

// Holds one transaction on the task database for one user action: every statement run
// while it lives commits together in Commit(), and a guard left without Commit() (a
// statement raised) rolls all of them back. Inside a transaction that is open already it
// joins that one and leaves the ending to its owner.
class TtasksTransaction {
public:
    explicit TtasksTransaction(TtasksDB &aDatabase);
    ~TtasksTransaction();
    TtasksTransaction(const TtasksTransaction &) = delete;
    TtasksTransaction &operator=(const TtasksTransaction &) = delete;

    void Commit();

private:
    TtasksDB &FDatabase;
    QMutexLocker<QRecursiveMutex> FLocker;
    bool FOwn = false;
    bool FEnded = false;
};

// The one place that runs the statements of a task database, with typed rows. Every
// operation raises ESQLiteError with the engine's message when its statement fails; an
// operation of several statements is one transaction, stored whole or not at all. Reads
// answer complete results only, so a caller that fails to read keeps what it had. The
// program makes one on its database; a test may make its own on a file of its own.
class TtasksStore : public QObject {
    Q_OBJECT
public:
    // aDatabase must outlive the store.
    explicit TtasksStore(TtasksDB &aDatabase, QObject *aParent = nullptr);
    ~TtasksStore() override;

    TtasksDB &Database() const { return FDatabase; }

    // Who writes: the history names it with every change ("window" until set; a
    // TtasksSourceScope names another for a while).
    void SetSource(const TtasksSource &aSource) { FSource = aSource; }
    const TtasksSource &Source() const { return FSource; }

    // Tags.
    std::vector<TtasksTagRow> Tags();
    void InsertTag(const QString &aId, const QString &aTitle, TColor aColor);
    void UpdateTag(const QString &aId, const QString &aTitle, TColor aColor);
    // The tag and its links to tasks, in one transaction.
    void DeleteTag(const QString &aId);
    // The stored state of the tag aId and its links.
    TtasksTagSnapshot TagSnapshot(const QString &aId);
    // Puts the tag back as the snapshot holds it, with exactly its links (a tag it does not
    // hold goes, links and all), in one transaction.
    void RestoreTag(const TtasksTagSnapshot &aSnapshot);

    // Tasks.
    // The tasks of the day in list order, without their notes.
    std::vector<TtasksTaskRow> TaskList();
    // The first aCount rows of TaskList(), the same rows in the same order: what a list
    // shows on its first screen before it reads the rest.
    std::vector<TtasksTaskRow> TaskListHead(int aCount);
    // The stored summary, note and due date-time of a task; a task that is not there reads
    // as empty texts, unplanned. aUnplanned tells whether the due date-time is NULL.
    TtasksTaskRow FetchTask(const QString &aId, bool *aUnplanned = nullptr);
    // The notes of the tasks of the day by task id; tasks without a note are left out.
    QHash<QString, QString> TaskListNotes();
    // Whether a task of that id is stored.
    bool HasTask(const QString &aId);
    // Inserts (aCreate) or updates the task and replaces its tags with aTagIds, in one
    // transaction. With aRepeat the task's repeat rule becomes that (none when empty);
    // without, it stays as it was.
    void SaveTask(const TtasksTaskRow &aTask, bool aCreate, const QStringList &aTagIds,
                  const TtasksRepeat *aRepeat = nullptr);
    // Writes summary, note and due date-time of a stored task, adds the tags aAddTagIds it
    // does not carry yet and removes aRemoveTagIds; its other tags stay as they are. With
    // aRepeat the repeat rule becomes that (none when empty). One transaction, told as a
    // "save".
    void EditTask(const TtasksTaskRow &aTask, const QStringList &aAddTagIds,
                  const QStringList &aRemoveTagIds, const TtasksRepeat *aRepeat = nullptr);
    // Stores aFinished (the finishing time) or, when 0, reopens the task. A repeating task
    // (with a due date or a start) is not finished but moves to its next occurrence after
    // both its due date and aFinished, and stays open; only when its rule has no further
    // occurrence is it finished. Answers whether the task is finished now. When the next
    // date cannot be found (the rule cannot be read or followed, or not in time, or there is
    // no recurrence, SetRecurrence) nothing changes: ERepeatError says why.
    bool SetFinished(const QString &aId, TDateTime aFinished);
    // SetFinished in its three steps (see TtasksTick). ApplyTick raises ERepeatError, with
    // nothing changed, when the walk failed or the task changed since PlanTick.
    TtasksTick PlanTick(const QString &aId, TDateTime aFinished);
    static void WalkTick(ItasksRecurrence *aRecurrence, TtasksTick &aTick);
    bool ApplyTick(const TtasksTick &aTick);
    // WalkTick on a thread of the store's own, then aDone with the walked tick on the
    // store's thread, unless aContext is gone by then. The store waits for its walks when
    // it ends.
    void WalkTickAsync(const TtasksTick &aTick, QObject *aContext,
                       std::function<void(const TtasksTick &)> aDone);

    // Repeat rules, kept beside the task database.
    TtasksRepeat Repeat(const QString &aId);
    QHash<QString, TtasksRepeat> Repeats(); // by task id
    // What counts the occurrences of the rules (not owned; none: repeating tasks cannot be
    // ticked).
    void SetRecurrence(ItasksRecurrence *aRecurrence) { FRecurrence = aRecurrence; }
    ItasksRecurrence *Recurrence() const { return FRecurrence; }
    // The task's links to tags stay.
    void DeleteTask(const QString &aId);
    // Gives every task of aIds the due date-time aDueDate (unplanned when 0), in one
    // transaction.
    void MoveDueDates(const QStringList &aIds, TDateTime aDueDate);
    // One task per summary, in the given order, each with the tags aTagIds, in one
    // transaction; answers how many were stored.
    int CreateTasks(const QStringList &aSummaries, const QStringList &aTagIds);

    // Every task as another device or a file sees it: finished ones included, with the ids
    // of all its tags. Date-times are database texts ("yyyy-mm-dd hh:mm:ss"), empty for
    // NULL; Created is in UTC, as the engine writes it.
    struct TtasksFullTaskRow {
        QString Id, Summary, Note, Created, Due, Finished;
        QStringList TagIds;
        TtasksRepeat Repeat;
    };
    std::vector<TtasksFullTaskRow> AllTasks();
    // Every stored value of one task (as AllTasks reads them), its tag ids in the order
    // they were linked; false when there is no such task.
    bool FetchFullTask(const QString &aId, TtasksFullTaskRow &aRow);
    // The titles of the task's tags.
    QStringList TagTitlesOf(const QString &aId);
    // Inserts the task with all its values (Created empty: now) and links it to aTagIds, in
    // one transaction.
    void InsertFullTask(const TtasksFullTaskRow &aTask, const QStringList &aTagIds);
    // Writes summary, note, due, finishing time and repeat rule; with aTagIds it also
    // replaces the task's tags with them. One transaction.
    void UpdateFullTask(const TtasksFullTaskRow &aTask, const QStringList *aTagIds);
    // The task and its links to tags, in one transaction.
    void DeleteTaskAndLinks(const QString &aId);

    // The stored state of the tasks aIds.
    TtasksSnapshot Snapshot(const QStringList &aIds);
    // Puts the tasks of the snapshot back as they were in it (a task it does not hold
    // goes), in one transaction. A task without a place (RowId 0) gets a new one.
    void Restore(const TtasksSnapshot &aSnapshot);
    // Restore as a change of its own, told as "restore": a version from the history put
    // back.
    void RestoreAsChange(const TtasksSnapshot &aSnapshot);

    // A note as it is stored: CR LF line ends, whatever line ends it came with; and back
    // as a note box shows it (LF).
    static QString StoredNote(const QString &aText);
    static QString ShownNote(const QString &aStored);

signals:
    // After a change of tasks by SetFinished, DeleteTask, MoveDueDates, SaveTask, EditTask,
    // CreateTasks or RestoreAsChange is stored: what it was (aWhat: "finish", "unfinish",
    // "delete", "move", "save", "create", "restore"), and the tasks before and after. The snapshots are read only while
    // something is connected.
    void tasksChanged(const QString &aWhat, const TtasksSnapshot &aBefore,
                      const TtasksSnapshot &aAfter);
    // After DeleteTag has stored the delete: the tag and its links as they were. The
    // snapshot is read only while something is connected.
    void tagDeleted(const TtasksTagSnapshot &aBefore);
    // After every write of tasks or tags above has been stored, whatever the writer.
    void written();

private:
    class TChange;
    // One write of a task as every public write makes it: its row by one of the four
    // statements, then its links and its rule. Inside the caller's transaction.
    struct TTaskWrite {
        enum class TRow { Insert, Update, InsertFull, UpdateFull } Row = TRow::Update;
        QString Id, Summary, Note;
        TDateTime Due = 0;                   // Insert and Update
        QString Created, DueText, Finished;  // the full forms: database texts, empty for NULL
        enum class TLinks { Keep, Replace, AddRemove } Links = TLinks::Keep;
        QStringList TagIds, AddTagIds, RemoveTagIds;
        enum class TRule { Keep, Chosen, Exact } Rule = TRule::Keep;
        TtasksRepeat Repeat;
    };
    void WriteTask(const TTaskWrite &aWrite);
    static TTaskWrite FullWrite(TTaskWrite::TRow aRow, const TtasksFullTaskRow &aTask,
                                const QStringList *aTagIds);
    void WriteTag(const QString &aSQL, const QString &aId, const QString &aTitle, TColor aColor);
    void WriteLinks(const QString &aTaskId, const QStringList &aTagIds);
    // Writes the task's rule (removes it when empty), inside the caller's transaction.
    void WriteRepeat(const QString &aTaskId, const TtasksRepeat &aRepeat);
    // The stored due of a task; 0 when unplanned or not there.
    TDateTime StoredDue(const QString &aId);
    // Moves the start of a repeating task by as much as its due moved.
    void MoveStartWithDue(const QString &aTaskId, TDateTime aOldDue, TDateTime aNewDue);
    // Writes a rule the user chose: the lines and start it does not name stay.
    void WriteChosenRepeat(const QString &aTaskId, const TtasksRepeat &aChosen);

    void PutBack(const TtasksSnapshot &aSnapshot, const QString &aWhat);

    TtasksDB &FDatabase;
    TtasksSource FSource = TtasksSource::Of(TtasksSource::Window);
    std::unique_ptr<TtasksHistoryQueries> FHistoryQueries;
    ItasksRecurrence *FRecurrence = nullptr;
    QThreadPool FWalks;
};
