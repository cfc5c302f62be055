#pragma once

#include "tasks_ical.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <memory>
#include <optional>

// What one task looked like at the last sync, and where it lives on the server.
struct TtasksSyncRecord {
    QString TaskId;
    QString Uid;
    QString Href;    // empty: not on the server yet (imported only)
    QByteArray ETag; // of the version Base came from
    QByteArray Object;
    TtasksSyncFields Base;
};

// A task whose upload the server refused: set aside until its fields differ from the ones
// sent (Digest), with the server's reason.
struct TtasksSyncRefusal {
    QString TaskId;
    QByteArray Digest;
    QString Summary;
    QString Reason;
};

class TtasksDB;
class TtasksTransaction;

// The sync state: tables of its own (kelo_sync_...) in the task database, on the task
// database's own connection, so that a task and its state change in one transaction. Also
// maps the UIDs of imported tasks to task ids, so that import is idempotent. The writes are
// virtual so that a test can make any of them fail.
class TtasksSyncState {
public:
    // The state in aDatabase (which must outlive it); an earlier release's sync.db beside
    // the file moves in when the task database opens. Fails with ESyncError.
    explicit TtasksSyncState(TtasksDB &aDatabase);
    // The state in a file of its own (":memory:" for none): for a task store that is no
    // task database, as in tests. Opens (and creates) the file; fails with ESyncError.
    explicit TtasksSyncState(const QString &aPath);
    virtual ~TtasksSyncState();
    TtasksSyncState(const TtasksSyncState &) = delete;
    TtasksSyncState &operator=(const TtasksSyncState &) = delete;

    // The file an earlier release kept the state in, beside a task database file.
    static QString PathBeside(const QString &aTasksDbPath);

    QHash<QString, TtasksSyncRecord> LoadAll(); // by task id
    virtual void Put(const TtasksSyncRecord &aRecord);
    virtual void Remove(const QString &aTaskId);
    QString Meta(const QString &aKey);
    virtual void SetMeta(const QString &aKey, const QString &aValue);
    // Forgets everything known about the server (a new collection URL), keeping the UIDs.
    void ForgetServer();

    // Items on the server that are skipped while their ETag stays the same: ones that could
    // not be read (aReason says why) and ones that hold no task (aReason empty).
    QHash<QString, QByteArray> Skipped(); // href -> ETag
    virtual void PutSkipped(const QString &aHref, const QByteArray &aETag, const QString &aReason);
    virtual void RemoveSkipped(const QString &aHref);
    void RenameSkipped(const QString &aHref, const QString &aNewHref);
    // The skipped items that could not be read.
    int UnreadableCount();

    // The tasks set aside after the server refused them, by task id.
    QHash<QString, TtasksSyncRefusal> Refused();
    virtual void PutRefused(const TtasksSyncRefusal &aRefusal);
    virtual void RemoveRefused(const QString &aTaskId);
    void ForgetRefusals();
    // The uploads queued by the last pass, by task id: the digest of the fields sent. Read
    // and cleared by the next pass, in its transaction.
    QHash<QString, QByteArray> Pending();
    virtual void PutPending(const QString &aTaskId, const QByteArray &aDigest);
    void ClearPending();
    // What tells one version of a task's fields from another.
    static QByteArray DigestOf(const TtasksSyncFields &aFields);

    void Begin();
    virtual void Commit();
    void Rollback();

private:
    void CreateSchema();
    void Exec(const QString &aSQL, const QVariantList &aValues = {});
    std::optional<QMutexLocker<QRecursiveMutex>> Lock();
    QSqlDatabase FDb;
    QString FName;                  // of a connection of its own; empty when shared
    TtasksDB *FShared = nullptr;    // the task database whose connection it shares
    std::unique_ptr<TtasksTransaction> FTransaction;
};
