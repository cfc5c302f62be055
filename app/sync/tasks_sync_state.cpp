/*
 * Keeps in SQLite what the sync must remember between runs: a record per task, skipped and refused
 * items, digests of queued uploads, and named values. The state either shares the task database's
 * connection, with its lock and transactions, or opens a file of its own; FShared tells which, and
 * locking, transactions and destruction follow it. Writes go through Exec, which locks for itself,
 * while the readers hold Lock around their own queries. At load, the code also registers how an
 * older separate state file is moved into the task database.
 */
#include "tasks_sync_state.h"

#include "tasks_db.h"
#include "tasks_ical.h"
#include "tasks_store.h"
#include "tasks_sync_statements.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <optional>

namespace {

QString JoinTags(const QStringList &aTags) {
    return aTags.join(QLatin1Char('\n'));
}
// Splitting an empty text would give one empty tag, so a task without tags is handled apart.
// Otherwise this reverses JoinTags, with one tag per line.
QStringList SplitTags(const QString &aText) {
    return aText.isEmpty() ? QStringList() : aText.split(QLatin1Char('\n'));
}

// Numbers the connection names: Qt replaces a connection when another is added under the same
// name, so two states with their own files need different ones.
int gStateConnections = 0;

void Run(QSqlDatabase &aConnection, const QString &aSQL) {
    QSqlQuery query(aConnection);
    if (!query.exec(aSQL))
        throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
}

// The state's tables, and the columns a table of an earlier release lacks.
void CreateSyncTables(QSqlDatabase &aConnection, const QString & = QString()) {
    // This runs at each opening, so the statements have to be harmless on tables that exist
    // already. The column check comes after them because it needs the table to be there.
    for (const QString &statement : SqlSyncSchema)
        Run(aConnection, statement);
    QStringList columns;
    {
        // The inner block destroys the query, and with it its hold on the table, before the
        // statements below alter that table.
        QSqlQuery query(aConnection);
        if (!query.exec(SqlSyncItemColumnList))
            throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
        while (query.next())
            columns << query.value(1).toString();
    }
    for (const auto &[column, statement] : SqlSyncItemColumns)
        if (!columns.contains(column))
            Run(aConnection, statement);
}

// The state of an earlier release's sync.db (attached as aAlias) into the tables above:
// each of its tables with the columns it has, NULL for those it lacks.
void CopyFormerSync(QSqlDatabase &aConnection, const QString &aAlias) {
    for (const TSqlFormerSyncTable &table : SqlFormerSyncTables) {
        QStringList present;
        QSqlQuery info(aConnection);
        if (!info.exec(SqlFormerSyncColumns.arg(QLatin1String(table.Former), aAlias)))
            throw ESyncError(info.lastError().text());
        while (info.next())
            present << info.value(1).toString();
        // Ends the read of the attached file before the copy statement uses the same table.
        info.finish();
        // No columns means that the older file has no such table, so there is nothing to copy.
        if (present.isEmpty())
            continue;
        // A table without its key is not the table of that name the release kept.
        const QString key = QLatin1String(table.Columns.front());
        if (!present.contains(key))
            throw ESyncError(QStringLiteral("its table %1 has no column %2")
                                 .arg(QLatin1String(table.Former), key));
        QStringList columns;
        QStringList values;
        // Both lists grow together, so that each value stays under its column. For columns id, x
        // and y where the older table has no y, they become "id, x, y" and "id, x, NULL". A null
        // pointer ends a list shorter than its array.
        for (const char *column : table.Columns) {
            if (!column)
                break;
            columns << QLatin1String(column);
            values << (present.contains(QLatin1String(column)) ? QString::fromLatin1(column)
                                                               : QStringLiteral("NULL"));
        }
        Run(aConnection,
            SqlFormerSyncCopy.arg(QLatin1String(table.Table), columns.join(QLatin1String(", ")),
                                  values.join(QLatin1String(", ")), QLatin1String(table.Former),
                                  aAlias, key));
    }
}

// The task database moves an earlier release's sync.db in at its first open, together
// with any other such file.
const bool gFormerSyncRegistered = TtasksDB::RegisterFormerFile(
    SqlFormerSyncFile, SqlFormerSyncMoved, CreateSyncTables, CopyFormerSync);

} // namespace

TtasksSyncState::TtasksSyncState(TtasksDB &aDatabase)
    : FShared(&aDatabase) {
    (void)gFormerSyncRegistered;
    // The lock is taken before the connection is fetched and held until the tables exist.
    // CreateSchema locks again, which works because the mutex is recursive.
    QMutexLocker locker(&aDatabase.Lock());
    FDb = aDatabase.Connection();
    CreateSchema();
}

TtasksSyncState::TtasksSyncState(const QString &aPath)
    : FName(QStringLiteral("kelo_sync_state_%1").arg(++gStateConnections)) {
    // SQLite creates a database file but not its folder, hence mkpath; the in-memory name is not a
    // path and gets none.
    if (aPath != QLatin1String(":memory:"))
        QDir().mkpath(QFileInfo(aPath).absolutePath()); // beside a database not made yet
    FDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
    FDb.setDatabaseName(aPath);
    if (!FDb.open())
        throw ESyncError(QStringLiteral("Cannot open the sync state \"%1\": %2")
                             .arg(aPath, FDb.lastError().text()));
    for (const QString &statement : SqlSyncPragmas)
        Exec(statement);
    CreateSchema();
}

void TtasksSyncState::CreateSchema() {
    const auto lock = Lock();
    CreateSyncTables(FDb);
}


TtasksSyncState::~TtasksSyncState() {
    // A transaction still open is rolled back first, while its connection exists.
    FTransaction.reset();
    if (FShared)
        return; // the connection is the task database's
    FDb.close();
    // Qt wants no handle left on a connection when it is removed by name, so the member is
    // replaced by an empty one before removeDatabase.
    FDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(FName);
}

QString TtasksSyncState::PathBeside(const QString &aTasksDbPath) {
    return QFileInfo(aTasksDbPath).dir().filePath(QStringLiteral("sync.db"));
}

// The result is empty when the state has its own connection. Callers must keep it in a variable
// for as long as their query lives; discarded, it would unlock at once. Nested calls are fine, as
// the mutex is recursive.
std::optional<QMutexLocker<QRecursiveMutex>> TtasksSyncState::Lock() {
    // The task database's operations hold its lock; so do those on its connection here.
    std::optional<QMutexLocker<QRecursiveMutex>> locker;
    if (FShared)
        locker.emplace(&FShared->Lock());
    return locker;
}

void TtasksSyncState::Exec(const QString &aSQL, const QVariantList &aValues) {
    const auto lock = Lock();
    QSqlQuery query(FDb);
    if (!query.prepare(aSQL))
        throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
    // Values are bound by position, so a caller's list must follow the order of the placeholders
    // in its statement.
    for (int i = 0; i < aValues.size(); ++i)
        query.bindValue(i, aValues.at(i));
    if (!query.exec())
        throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
}

QHash<QString, TtasksSyncRecord> TtasksSyncState::LoadAll() {
    QHash<QString, TtasksSyncRecord> result;
    const auto lock = Lock();
    QSqlQuery query(FDb);
    // The rows are walked once, so Qt need not keep those already passed. The readers below do the
    // same.
    query.setForwardOnly(true);
    if (!query.exec(SqlSyncItemList))
        throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
    while (query.next()) {
        TtasksSyncRecord record;
        record.TaskId = query.value(0).toString();
        record.Uid = query.value(1).toString();
        record.Href = query.value(2).toString();
        record.ETag = query.value(3).toByteArray();
        record.Object = query.value(4).toByteArray();
        record.Base.Summary = query.value(5).toString();
        record.Base.Note = query.value(6).toString();
        record.Base.Due = query.value(7).toString();
        record.Base.Finished = query.value(8).toString();
        record.Base.Tags = SplitTags(query.value(9).toString());
        record.Base.Repeat = query.value(10).toString();
        record.Base.RepeatZone = query.value(11).toString();
        record.Base.RepeatExtra = query.value(12).toString();
        record.Base.RepeatStart = query.value(13).toString();
        result.insert(record.TaskId, record);
    }
    return result;
}

// The 14 values go in the order in which LoadAll reads columns 0 to 13. A new field needs the same
// place in both methods and in their statements.
void TtasksSyncState::Put(const TtasksSyncRecord &aRecord) {
    Exec(SqlSyncItemPut,
         {aRecord.TaskId, aRecord.Uid, aRecord.Href, aRecord.ETag, aRecord.Object,
          aRecord.Base.Summary, aRecord.Base.Note, aRecord.Base.Due, aRecord.Base.Finished,
          JoinTags(aRecord.Base.Tags), aRecord.Base.Repeat, aRecord.Base.RepeatZone,
          aRecord.Base.RepeatExtra, aRecord.Base.RepeatStart});
}

void TtasksSyncState::Remove(const QString &aTaskId) {
    Exec(SqlSyncItemDelete, {aTaskId});
}

// A key that was never set reads as an empty string, so callers cannot tell it from one stored
// empty.
QString TtasksSyncState::Meta(const QString &aKey) {
    const auto lock = Lock();
    QSqlQuery query(FDb);
    query.prepare(SqlSyncMetaGet);
    query.bindValue(0, aKey);
    if (query.exec() && query.next())
        return query.value(0).toString();
    return {};
}

void TtasksSyncState::SetMeta(const QString &aKey, const QString &aValue) {
    Exec(SqlSyncMetaPut, {aKey, aValue});
}

// These are separate statements: called between Begin and Commit they take effect together,
// otherwise each is stored by itself and a failure leaves the earlier ones done.
void TtasksSyncState::ForgetServer() {
    Exec(SqlSyncItemsForgetServer);
    Exec(SqlSyncMetaForgetServer);
    Exec(SqlSyncSkippedClear);
    ForgetRefusals(); // another server may take them
}

void TtasksSyncState::ForgetRefusals() {
    Exec(SqlSyncRefusedClear);
}

// Maps each href to the ETag it was skipped at; the reason given to PutSkipped is not read back
// here.
QHash<QString, QByteArray> TtasksSyncState::Skipped() {
    QHash<QString, QByteArray> result;
    const auto lock = Lock();
    QSqlQuery query(FDb);
    query.setForwardOnly(true);
    if (!query.exec(SqlSyncSkippedList))
        throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
    while (query.next())
        result.insert(query.value(0).toString(), query.value(1).toByteArray());
    return result;
}

void TtasksSyncState::PutSkipped(const QString &aHref, const QByteArray &aETag,
                                 const QString &aReason) {
    Exec(SqlSyncSkippedPut, {aHref, aETag, aReason});
}

void TtasksSyncState::RemoveSkipped(const QString &aHref) {
    Exec(SqlSyncSkippedDelete, {aHref});
}

void TtasksSyncState::RenameSkipped(const QString &aHref, const QString &aNewHref) {
    // The new href is bound first and the old one second, the reverse of the parameters.
    Exec(SqlSyncSkippedRename, {aNewHref, aHref});
}

int TtasksSyncState::UnreadableCount() {
    const auto lock = Lock();
    QSqlQuery query(FDb);
    // A count yields a row even for an empty table, so getting no row is treated as an error too.
    if (!query.exec(SqlSyncUnreadableCount) || !query.next())
        throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
    return query.value(0).toInt();
}

QHash<QString, TtasksSyncRefusal> TtasksSyncState::Refused() {
    QHash<QString, TtasksSyncRefusal> result;
    const auto lock = Lock();
    QSqlQuery query(FDb);
    query.setForwardOnly(true);
    if (!query.exec(SqlSyncRefusedList))
        throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
    while (query.next()) {
        // The braces fill the fields in their declared order, so the columns of the list statement
        // must match the struct.
        const TtasksSyncRefusal refusal{query.value(0).toString(), query.value(1).toByteArray(),
                                        query.value(2).toString(), query.value(3).toString()};
        result.insert(refusal.TaskId, refusal);
    }
    return result;
}

void TtasksSyncState::PutRefused(const TtasksSyncRefusal &aRefusal) {
    Exec(SqlSyncRefusedPut, {aRefusal.TaskId, aRefusal.Digest, aRefusal.Summary, aRefusal.Reason});
}

void TtasksSyncState::RemoveRefused(const QString &aTaskId) {
    Exec(SqlSyncRefusedDelete, {aTaskId});
}

QHash<QString, QByteArray> TtasksSyncState::Pending() {
    QHash<QString, QByteArray> result;
    const auto lock = Lock();
    QSqlQuery query(FDb);
    query.setForwardOnly(true);
    if (!query.exec(SqlSyncPendingList))
        throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
    while (query.next())
        result.insert(query.value(0).toString(), query.value(1).toByteArray());
    return result;
}

void TtasksSyncState::PutPending(const QString &aTaskId, const QByteArray &aDigest) {
    Exec(SqlSyncPendingPut, {aTaskId, aDigest});
}

// Reconcile calls Pending, then this, then PutPending for its new uploads, all in one transaction:
// if it fails, the former digests are still there for the next run.
void TtasksSyncState::ClearPending() {
    Exec(SqlSyncPendingClear);
}

QByteArray TtasksSyncState::DigestOf(const TtasksSyncFields &aFields) {
    // Every field the sync sends, each with its length, so that no two differ in one place
    // and agree in the digest.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Summary "ab" with note "c" is hashed as "2:ab1:c", and "a" with "bc" as "1:a2:bc"; without
    // the lengths both would be "abc". The length counts UTF-8 bytes, not characters.
    const auto add = [&hash](const QString &aText) {
        const QByteArray bytes = aText.toUtf8();
        hash.addData(QByteArray(QByteArray::number(bytes.size()) + ':'));
        hash.addData(bytes);
    };
    // The order belongs to the digest. Moving or adding a field changes the results, and digests
    // stored earlier then no longer match unchanged tasks. Tags count in list order, so the same
    // tags in another order give another digest.
    add(aFields.Summary);
    add(aFields.Note);
    add(aFields.Due);
    add(aFields.Finished);
    add(JoinTags(aFields.Tags));
    add(aFields.Repeat);
    add(aFields.RepeatZone);
    add(aFields.RepeatExtra);
    add(aFields.RepeatStart);
    return hash.result();
}

void TtasksSyncState::Begin() {
    // In the task database: the store's writes until Commit join this transaction.
    if (FShared) {
        FTransaction = std::make_unique<TtasksTransaction>(*FShared);
        return;
    }
    if (!FDb.transaction())
        throw ESyncError(QStringLiteral("Sync state: %1").arg(FDb.lastError().text()));
}
void TtasksSyncState::Commit() {
    if (FShared) {
        // Without a preceding Begin there is nothing to commit here. If the commit throws,
        // FTransaction stays set, and the caller's Rollback then undoes the work.
        if (FTransaction)
            FTransaction->Commit();
        FTransaction.reset();
        return;
    }
    if (!FDb.commit())
        throw ESyncError(QStringLiteral("Sync state: %1").arg(FDb.lastError().text()));
}
// Reconcile calls this for failures at whatever point, even when Begin itself threw. With no
// transaction open the reset does nothing, and on an own connection the result of the rollback is
// ignored, so the first error remains the one reported.
void TtasksSyncState::Rollback() {
    if (FShared) {
        FTransaction.reset(); // left without Commit: rolled back
        return;
    }
    FDb.rollback();
}
