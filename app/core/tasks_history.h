#pragma once

#include "nuv_errors.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <vector>

class TtasksDB;
class TtasksQuery;
class TtasksStore;

// What the history cannot do: an entry that is not there, a version it cannot read.
NUV_DECLARE_ERROR(EHistoryError);

// Who makes a change, as the history names it.
struct TtasksSource {
    QString By;     // "window", "shell", "import" or "sync"; empty: whoever the store says
    QString Server; // the server a sync came from
    QString Pass;   // the sync pass or import the change belongs to; empty for none

    static TtasksSource Of(const QString &aBy, const QString &aServer = QString()) {
        return {aBy, aServer, QString()};
    }

    static inline const QString Window = QStringLiteral("window");
    static inline const QString Shell = QStringLiteral("shell");
    static inline const QString Import = QStringLiteral("import");
    static inline const QString Sync = QStringLiteral("sync");
};

// Names the writer of every change the store makes while it lives; the writer before comes
// back when it ends. A source without By leaves the store's writer as it is.
class TtasksSourceScope {
public:
    TtasksSourceScope(TtasksStore &aStore, const TtasksSource &aSource);
    ~TtasksSourceScope();
    TtasksSourceScope(const TtasksSourceScope &) = delete;
    TtasksSourceScope &operator=(const TtasksSourceScope &) = delete;

private:
    TtasksStore &FStore;
    bool FSet = false;
    TtasksSource FPrevious;
};

// One recorded change of one task.
struct TtasksHistoryEntry {
    qint64 Entry = 0;
    QString TaskId;
    QString When; // UTC, "yyyy-mm-ddThh:mm:ssZ"
    QString By, Server, Pass;
    QString Change; // add, edit, tick, tag, rule, delete or restore
    QString Summary;
    // The task before and after (see TasksHistory::VersionOf), null where it was not there;
    // undefined where the versions were not read.
    QJsonValue Before, After;
};

// The statements the history runs at every change, prepared once for a store.
struct TtasksHistoryQueries {
    TtasksHistoryQueries();
    ~TtasksHistoryQueries();
    std::unique_ptr<TtasksQuery> Versions, Insert;
};

// One task as the history holds it: the JSON object and its text.
struct TtasksHistoryVersion {
    QJsonObject Object;
    QString Text;
};

// One change as the history records it, inside the change's own transaction: the versions
// of its tasks as they were when it began (read at once, so that a tag deleted by the
// change still has its title), and the entries once it is done.
class TtasksHistoryRecorder {
public:
    TtasksHistoryRecorder(TtasksDB &aDatabase, TtasksHistoryQueries &aQueries,
                          const QStringList &aIds);
    // Writes one entry for every task of aIds or of those it began with that changed;
    // aWhat: "restore" for a version put back, "finish" and "unfinish" for a tick, anything
    // else is told by what changed.
    void Record(const TtasksSource &aSource, const QString &aWhat, const QStringList &aIds);

private:
    TtasksDB &FDatabase;
    TtasksHistoryQueries &FQueries;
    QStringList FIds;
    QHash<QString, TtasksHistoryVersion> FBefore;
};

// The history of changes: every change to a task, with who made it and the task before and
// after, kept in the task database (kelo_history) for history_days days and within a bound
// of size, the oldest going first.
namespace TasksHistory {

constexpr int DefaultDays = 90;
constexpr int MaxDays = 36500;
// The history may take this many bytes, or a fifth of the tasks' own size where that is more.
constexpr qint64 MinBoundBytes = 50ll * 1024 * 1024;

// Whether changes are recorded: history_days is not 0.
bool Recording();

// The stored versions of the tasks aIds, by task id (a task not stored has none): every field
// (database texts, null for NULL), the tags ({"id", "title", "linked"}) and the rule
// ({"rule", "zone", "extra", "start"}, null for none). aQuery: a query to run it on.
QHash<QString, TtasksHistoryVersion> VersionsOf(TtasksDB &aDatabase, const QStringList &aIds,
                                                TtasksQuery *aQuery = nullptr);
// What changed from one version to the next: add, edit, tick, tag, rule or delete; empty
// when nothing did. aTick: the change was a tick.
QString ChangeOf(const QJsonValue &aBefore, const QJsonValue &aAfter, bool aTick);

// The titles of a version's tags, in the order they were linked.
QStringList TagTitlesOf(const QJsonValue &aVersion);

// Entries newest first: all of them, or those of one task; with their versions or without.
std::vector<TtasksHistoryEntry> Entries(TtasksDB &aDatabase, const QString &aTaskId = QString(),
                                        bool aVersions = true);
// One entry with its versions; false when there is none of that number.
bool Entry(TtasksDB &aDatabase, qint64 aEntry, TtasksHistoryEntry &aResult);
// The ids of the tasks stored now.
QStringList StoredTaskIds(TtasksDB &aDatabase);
// The tasks linked to a tag, whose history a change of the tag's links writes; none while
// no history is kept.
QStringList TasksOfTag(TtasksDB &aDatabase, const QString &aTagId);
// An entry as the command line shows it: "entry", "task", "when", "by", "server" (null but
// for a sync), "change", "before", "after".
QJsonObject ToJson(const TtasksHistoryEntry &aEntry);

// Puts back each task of aVersions (by task id; a null version removes the task) as that
// version holds it, with its tags (a tag gone since is found by its title or made anew) and
// its rule, as one change told as "restore": one undo step, one entry per task, synced like
// any other change. Tasks that are as the version holds them already are left alone.
// Answers the ids of the tasks it changed.
QStringList PutBack(TtasksStore &aStore, const QHash<QString, QJsonValue> &aVersions);
// Puts the task of an entry back as it was before that change (so the entry of a delete
// brings the task back); raises EHistoryError when there is no such entry. Answers what it
// did, for the user.
QString RestoreBefore(TtasksStore &aStore, qint64 aEntry);
// Puts every task that the last sync which changed tasks here changed or deleted back as it
// was before that sync, as local changes the next sync sends. Tasks that sync added stay.
// Answers what it did: "put back 3 tasks the last sync changed and 5 it deleted".
QString UndoLastSync(TtasksStore &aStore);

// Removes the entries older than aDays before aNowUtc, then the oldest ones beyond the bound
// of size, in short transactions on a connection of its own to the file aDatabasePath (so it
// may run on any thread); stops early once aCancel is set. Each removal holds aWriteLock (the
// lock of the program's own database object): a change of the program never finds the file
// changed under its transaction. Answers how many went.
int Prune(const QString &aDatabasePath, int aDays, const QDateTime &aNowUtc,
          const std::atomic<bool> *aCancel = nullptr, qint64 aMinBoundBytes = MinBoundBytes,
          QRecursiveMutex *aWriteLock = nullptr);

} // namespace TasksHistory

// Prunes the history away from the window, on a thread of its own; waits for it when it ends.
class TtasksHistoryPruner : public QObject {
    Q_OBJECT
public:
    explicit TtasksHistoryPruner(QObject *aParent = nullptr);
    ~TtasksHistoryPruner() override;
    // Prunes the history of the file of aDatabase (which must outlive the pruner) with
    // history_days as now set, by the program clock.
    void Start(TtasksDB &aDatabase);

signals:
    // On the pruner's thread of creation, once a prune ended (aRemoved: the entries that
    // went; -1 when it failed, which the log tells).
    void Pruned(int aRemoved);

private:
    QThreadPool FPool;
    std::atomic<bool> FCancel{false};
};
