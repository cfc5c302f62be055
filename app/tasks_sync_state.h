#pragma once

#include "tasks_ical.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>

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
