#pragma once

#include "tasks_ical.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class TtasksCalDav;
struct TtasksDavReply;

// A task as the sync reads and writes it on this machine.
struct TtasksLocalTask {
    QString Id;
    QString Created; // UTC database text, as the engine wrote it
    TtasksSyncFields Fields;
};

// The local side of import, export and sync: the task database behind a small interface,
// so that the sync does not care how tasks are stored. Each change (a task with its tag
// links) is one transaction; a failure raises and leaves nothing half-written.
class ItasksSyncLocal {
public:
    virtual ~ItasksSyncLocal() = default;
    // Every task, finished ones included, with the titles of its tags.
    virtual QList<TtasksLocalTask> ReadAll() = 0;
    // Inserts the task under aTask.Id (a new id when empty or taken) and returns its id.
    // Tag titles without a tag create the tag.
    virtual QString Insert(const TtasksLocalTask &aTask) = 0;
    // Writes summary, note, due and finishing time, and the tag links when the set of
    // titles changed.
    virtual void Update(const TtasksLocalTask &aTask) = 0;
    // Deletes the task and its tag links.
    virtual void Remove(const QString &aId) = 0;
    // The id of the tag of that title (the oldest one when several), created (black) when
    // there is none.
    virtual QString FindOrCreateTag(const QString &aTitle) = 0;
    // The changes between BeginBatch and CommitBatch are stored together (one commit
    // instead of one per task), or none of them after RollbackBatch. By default each
    // change stands alone.
    virtual void BeginBatch() {}
    virtual void CommitBatch() {}
    virtual void RollbackBatch() {}
};

// The sync settings, section [caldav] of the settings file. Written only once sync is set
// up; the password is never among them.
struct TtasksSyncSettings {
    static inline const QString Section = QStringLiteral("caldav");
    static constexpr int DefaultIntervalMinutes = 15;

    QUrl Url;
    QString User;
    int IntervalMinutes = DefaultIntervalMinutes;
    bool AllowUnencrypted = false;

    bool IsSetUp() const { return Url.isValid() && !Url.isEmpty(); }
    // The key of the password in the secret store: user and server.
    QString Account() const { return User + QLatin1Char('@') + Url.host(); }
    // Reads the section; a file without it reads as "not set up".
    static TtasksSyncSettings Load(const QString &aIniFile);
    // Writes the section, leaving every other line of the file as it is.
    void Save(const QString &aIniFile) const;
    // Turns sync off: empties the section's values when the file has the section, and
    // writes nothing otherwise.
    static void Clear(const QString &aIniFile);
};

// What one task looked like at the last sync, and where it lives on the server.
struct TtasksSyncRecord {
    QString TaskId;
    QString Uid;
    QString Href;    // empty: not on the server yet (imported only)
    QByteArray ETag; // of the version Base came from
    QByteArray Object;
    TtasksSyncFields Base;
};

// The sync state: sync.db beside the task database, so that the task database keeps its
// schema. Also maps the UIDs of imported tasks to task ids, so that import is idempotent.
class TtasksSyncState {
public:
    // Opens (and creates) the file; fails with ESyncError.
    explicit TtasksSyncState(const QString &aPath);
    ~TtasksSyncState();
    TtasksSyncState(const TtasksSyncState &) = delete;
    TtasksSyncState &operator=(const TtasksSyncState &) = delete;

    // sync.db beside a task database file.
    static QString PathBeside(const QString &aTasksDbPath);

    QHash<QString, TtasksSyncRecord> LoadAll(); // by task id
    void Put(const TtasksSyncRecord &aRecord);
    void Remove(const QString &aTaskId);
    QString Meta(const QString &aKey);
    void SetMeta(const QString &aKey, const QString &aValue);
    // Forgets everything known about the server (a new collection URL), keeping the UIDs.
    void ForgetServer();

    void Begin();
    void Commit();
    void Rollback();

private:
    void Exec(const QString &aSQL, const QVariantList &aValues = {});
    QSqlDatabase FDb;
    QString FName;
};

// Export of every task to an .ics file and idempotent import from one.
namespace TasksSyncFiles {
// Returns the number of tasks written; fails with ESyncError (the file is not changed).
int ExportFile(ItasksSyncLocal &aLocal, TtasksSyncState &aState, const QString &aFileName);
struct TImportResult {
    int Added = 0;
    int Updated = 0;
    int Unchanged = 0;
};
// A task whose UID was imported or synced before is updated, not added again.
TImportResult ImportFile(ItasksSyncLocal &aLocal, TtasksSyncState &aState,
                         const QString &aFileName);
} // namespace TasksSyncFiles

// One two-way sync of the task database with a CalDAV collection. Asynchronous: Start
// returns at once, and Finished or Failed follows from the event loop.
class TtasksSync : public QObject {
    Q_OBJECT
public:
    TtasksSync(ItasksSyncLocal *aLocal, const QString &aStatePath, QObject *aParent = nullptr);
    ~TtasksSync() override;

    TtasksCalDav &Client() { return *FClient; }
    void Configure(const TtasksSyncSettings &aSettings, const QString &aPassword);

    // Where conflicts (the local value that lost) and failures are written; by default the
    // application log.
    void SetLogger(std::function<void(const QString &)> aLogger) { FLogger = std::move(aLogger); }

    bool IsRunning() const { return FRunning; }
    // Starts a sync unless one runs already (then it does nothing).
    void Start();

    // The short state of the last sync: "synced 12:04" or the error.
    const QString &StateText() const { return FStateText; }
    // Requests made by the last sync.
    int LastRequestCount() const { return FLastRequests; }

    // Writes per PUT/DELETE round that run at once.
    static constexpr int ParallelWrites = 4;
    static constexpr int MultigetBatch = 200;
    static constexpr int MaxRetries = 3;

signals:
    void Finished(const QString &aStateText);
    void Failed(const QString &aError);

private:
    struct TRemote {
        QString Href;
        QByteArray ETag;
        TtasksIcalTodo Todo;
    };
    struct TWrite {
        enum class TKind { Put, Delete } Kind = TKind::Put;
        TtasksSyncRecord Record; // Href set; Object the base object (may be empty)
        TtasksSyncFields Fields; // to write
        QString Created;
        int Tries = 0;
    };

    void Fail(const QString &aError);
    void Log(const QString &aText);
    void OnCollection(const TtasksDavReply &aReply);
    void FullListing();
    void OnListing(const TtasksDavReply &aReply);
    void OnSyncReport(const TtasksDavReply &aReply);
    void FetchNext();
    void Reconcile();
    void MergeInto(TtasksSyncRecord &aRecord, const TtasksLocalTask *aLocal,
                   const TRemote &aRemote);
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
    TtasksCalDav *FClient;
    std::function<void(const QString &)> FLogger;
    bool FRunning = false;
    QString FStateText;
    int FLastRequests = 0;
    quint64 FGeneration = 0;

    // One run.
    QString FServerToken;
    QByteArray FServerCTag;
    QHash<QString, TtasksSyncRecord> FRecords; // by task id
    QHash<QString, QByteArray> FChanged;       // href -> ETag, to fetch
    QSet<QString> FRemoved;                    // hrefs gone from the server
    QStringList FToFetch;
    QList<TRemote> FFetched;
    QList<TWrite> FWrites;
    int FWritesRunning = 0;
    bool FWriteFailed = false;
    QString FWriteError;
};
