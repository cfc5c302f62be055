#pragma once

#include "tasks_ical.h"
#include "tasks_sync_files.h"
#include "tasks_sync_local.h"
#include "tasks_sync_plan.h"
#include "tasks_sync_remote.h"
#include "tasks_sync_settings.h"
#include "tasks_sync_state.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QTimer;
class TtasksCalDav;
class TtasksCalDavRemote;
class TtasksDB;

// One two-way sync of the task database with a CalDAV collection (or another remote side).
// Asynchronous: Start returns at once, and Finished or Failed follows from the event loop.
class TtasksSync : public QObject {
    Q_OBJECT
public:
    // The state in aDatabase, the task database behind aLocal (which must outlive this):
    // a task and its state commit together.
    TtasksSync(ItasksSyncLocal *aLocal, TtasksDB &aDatabase, QObject *aParent = nullptr);
    // The state in a file of its own: for a local side that is no task database (tests).
    TtasksSync(ItasksSyncLocal *aLocal, const QString &aStatePath, QObject *aParent = nullptr);
    // Syncs with aRemote (which must outlive this) instead of a CalDAV server; the state in
    // a file of its own.
    TtasksSync(ItasksSyncLocal *aLocal, ItasksSyncRemote *aRemote, const QString &aStatePath,
               QObject *aParent = nullptr);
    ~TtasksSync() override;

    // The CalDAV client, for its limits and time-outs; only where no other remote was given.
    TtasksCalDav &Client();
    // Opens the sync state; by default the file at aStatePath.
    using TStateFactory = std::function<std::unique_ptr<TtasksSyncState>(const QString &)>;
    void SetStateFactory(TStateFactory aFactory) { FStateFactory = std::move(aFactory); }
    void Configure(const TtasksSyncSettings &aSettings, const QString &aPassword);

    // Where conflicts (the local value that lost) and failures are written; by default the
    // application log.
    void SetLogger(std::function<void(const QString &)> aLogger) { FLogger = std::move(aLogger); }

    bool IsRunning() const { return FRunning; }
    // Starts a sync unless one runs already (then it does nothing). The server's deletions
    // of every task synced here are made only with aAcceptServerDeletes.
    void Start(bool aAcceptServerDeletes = false);

    // The state of the last sync on one line: "synced 12:04" (with the conflicts kept as
    // copies, the items that could not be read, the tasks that could not be sent and the
    // items listed outside the task list), or the error. Whole: a tooltip shortens it.
    const QString &StateText() const { return FStateText; }
    // Whether the last sync that finished did all it had to: false when it kept tasks the
    // server no longer lists (see Start).
    bool LastComplete() const { return FLastComplete; }
    // The tasks the last sync kept although the server no longer lists them.
    int LastKept() const { return FKept; }
    // Requests made by the last sync.
    int LastRequestCount() const { return FLastRequests; }

    // The longest one run may take before it stops with an error.
    static constexpr int DefaultRunDeadlineMSecs = 10 * 60 * 1000;
    void SetRunDeadline(int aMSecs) { FRunDeadlineMSecs = aMSecs; }

    // Writes per PUT/DELETE round that run at once.
    static constexpr int ParallelWrites = 4;
    // Up to this many changed tasks are fetched by one multiget; more by one calendar-query
    // with their data, which costs a server one pass over the collection (Xandikos answers
    // a multiget in time proportional to its hrefs times the collection's size).
    static constexpr int MultigetBatch = 100;
    static constexpr int MaxRetries = 3;
    // A task's iCalendar text above this is not read (libical slows down badly on huge
    // texts).
    static constexpr qsizetype MaxItemBytes = 1024 * 1024;

signals:
    void Finished(const QString &aStateText);
    void Failed(const QString &aError);

private:
    using TRemote = TasksSyncPlan::TRemote;
    struct TWrite {
        enum class TKind { Put, Delete } Kind = TKind::Put;
        TtasksSyncRecord Record; // Href set; Object the base object (may be empty)
        TtasksSyncFields Fields; // to write
        QString Created;
        int Tries = 0;
    };

    void Fail(const QString &aError);
    void Log(const QString &aText);
    // What went wrong with a request, for the user: aWhat names the step.
    static QString HttpError(const TtasksDavReply &aReply, const QString &aWhat);
    // The multistatus of a 207 answer. Any other answer, or one that holds none, fails the
    // run (naming aWhat): false.
    bool ReadAnswer(const TtasksDavReply &aReply, const QString &aWhat,
                    TtasksDavMultistatus &aStatus);
    void OnCollection(const TtasksDavReply &aReply);
    // Whether the collection's own properties say it is a calendar that holds tasks.
    bool IsTaskList(const TtasksDavMultistatus &aStatus) const;
    // Ends the run with an error that names the task lists found on the server. aReply: the
    // collection's answer when it was no multistatus (a server's root, for one).
    void RefuseCollection(const TtasksDavReply *aReply = nullptr);
    // The sync state's records, each href in its normal form; one that lies outside the
    // collection (stored by an older version from a hostile listing) is treated as not on
    // the server.
    QHash<QString, TtasksSyncRecord> LoadRecords();
    // The normal path of a listed href inside the collection, or empty (and counted) when
    // it lies outside.
    QString Member(const QString &aHref);
    // The resource name a task's upload gets: its UID where that is a plain name, else the
    // task's id (a UID such as "../x" or one of 5,000 characters makes no name to trust).
    static QString ResourceName(const QString &aUid, const QString &aTaskId);
    // A refused upload: the task is set aside with the server's reason, the run goes on.
    // False when aReply is no such refusal.
    bool TakeRefusal(const TWrite &aWrite, const TtasksDavReply &aReply);
    void FullListing();
    void OnListing(const TtasksDavReply &aReply);
    void OnSyncReport(const TtasksDavReply &aReply);
    void FetchNext();
    void OnMultigetRefused(const QStringList &aBatch, const QString &aError);
    // Keeps the iCalendar text a listing brought along, for FetchNext.
    void KeepListedData(TtasksDavMultistatus &aStatus);
    void TakeFetched(const TtasksDavResource &aResource);
    // True (and logged) when aReply is a multistatus refused as too large for one answer.
    bool DataRefused(const TtasksDavReply &aReply);
    void Reconcile();
    // What every plan of this run is made with.
    TasksSyncPlan::TInput PlanInput() const;
    // Carries out a plan: the local changes and the state (inside the caller's
    // transaction), the uploads queued.
    void Carry(const TasksSyncPlan::TPlan &aPlan);
    // Reads one fetched item into FFetched, or remembers it as skipped.
    void ReadFetched(const QString &aHref, const QByteArray &aETag, const QByteArray &aData);
    void WriteNext();
    void OnWritten(TWrite aWrite, const TtasksDavReply &aReply);
    void OnRefetched(TWrite aWrite, const TtasksDavReply &aReply);
    // A 412 (changed on the server since we read it) within the retries: fetches the item
    // again to merge and retry. False when aReply is not such an answer.
    bool RefetchOnConflict(const TWrite &aWrite, const TtasksDavReply &aReply);
    void Done();

    ItasksSyncLocal *FLocal;
    QString FStatePath;
    std::unique_ptr<TtasksSyncState> FState;
    std::unique_ptr<TtasksCalDavRemote> FCalDav; // null when the remote was given
    ItasksSyncRemote *FRemote;
    QTimer *FRunTimer;
    std::function<void(const QString &)> FLogger;
    bool FRunning = false;
    bool FAcceptServerDeletes = false;
    bool FLastComplete = true;
    TStateFactory FStateFactory;
    QString FStateText;
    int FLastRequests = 0;
    quint64 FGeneration = 0;
    int FRunDeadlineMSecs = DefaultRunDeadlineMSecs;

    // One run.
    QString FServerToken;
    QByteArray FServerCTag;
    QHash<QString, TtasksSyncRecord> FRecords;  // by task id
    QHash<QString, QByteArray> FChanged;        // href -> ETag, to fetch
    QSet<QString> FRemoved;                     // hrefs gone from the server
    QHash<QString, QByteArray> FSkipped;        // href -> ETag, not to fetch
    QHash<QString, QByteArray> FWantedETags;    // href -> ETag, being fetched
    QHash<QString, TtasksSyncRefusal> FRefused; // by task id: set aside until changed
    QHash<QString, QByteArray> FPending;        // by task id: uploads of the last pass
    QSet<QString> FOutside;                     // listed hrefs outside the collection, ignored
    QStringList FDeleteRefused;                 // deletes the server refused, with the reason
    int FFetchBatch = MultigetBatch;            // smaller while a too large task is sought
    bool FUnlisted = false; // some items were listed without an ETag: the listing is not whole
    int FKept = 0;          // synced tasks kept although the server no longer lists them
    int FConflicts = 0;     // copies made of local tasks that lost a conflict
    QStringList FToFetch;
    QHash<QString, QByteArray> FListedData; // href -> iCalendar text that came with a listing
    QHash<QString, QByteArray> FListedETags;
    bool FQueriedData = false; // the collection's data was fetched by a query in this run
    bool FDataRefused = false; // an answer with the collection's data was too large
    int FWritesMade = 0;
    bool FCreated = false; // a resource was created on the server in this run
    QList<TRemote> FFetched;
    QList<TWrite> FWrites;
    int FWritesRunning = 0;
    bool FWriteFailed = false;
    QString FWriteError;
};
