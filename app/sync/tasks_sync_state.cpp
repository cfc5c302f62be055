#include "tasks_sync_state.h"

#include "tasks_ical.h"
#include "tasks_sync_statements.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace {

QString JoinTags(const QStringList &aTags) {
    return aTags.join(QLatin1Char('\n'));
}
QStringList SplitTags(const QString &aText) {
    return aText.isEmpty() ? QStringList() : aText.split(QLatin1Char('\n'));
}

int gStateConnections = 0;

} // namespace

TtasksSyncState::TtasksSyncState(const QString &aPath)
    : FName(QStringLiteral("kelo_sync_state_%1").arg(++gStateConnections)) {
    if (aPath != QLatin1String(":memory:"))
        QDir().mkpath(QFileInfo(aPath).absolutePath()); // beside a database not made yet
    FDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
    FDb.setDatabaseName(aPath);
    if (!FDb.open())
        throw ESyncError(QStringLiteral("Cannot open the sync state \"%1\": %2")
                             .arg(aPath, FDb.lastError().text()));
    for (const QString &statement : SqlSyncPragmas)
        Exec(statement);
    for (const QString &statement : SqlSyncSchema)
        Exec(statement);
    QStringList columns;
    {
        QSqlQuery query(FDb);
        if (!query.exec(SqlSyncItemColumnList))
            throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
        while (query.next())
            columns << query.value(1).toString();
    }
    for (const auto &[column, statement] : SqlSyncItemColumns)
        if (!columns.contains(column))
            Exec(statement);
}

TtasksSyncState::~TtasksSyncState() {
    FDb.close();
    FDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(FName);
}

QString TtasksSyncState::PathBeside(const QString &aTasksDbPath) {
    return QFileInfo(aTasksDbPath).dir().filePath(QStringLiteral("sync.db"));
}

void TtasksSyncState::Exec(const QString &aSQL, const QVariantList &aValues) {
    QSqlQuery query(FDb);
    if (!query.prepare(aSQL))
        throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
    for (int i = 0; i < aValues.size(); ++i)
        query.bindValue(i, aValues.at(i));
    if (!query.exec())
        throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
}

QHash<QString, TtasksSyncRecord> TtasksSyncState::LoadAll() {
    QHash<QString, TtasksSyncRecord> result;
    QSqlQuery query(FDb);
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

QString TtasksSyncState::Meta(const QString &aKey) {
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

void TtasksSyncState::ForgetServer() {
    Exec(SqlSyncItemsForgetServer);
    Exec(SqlSyncMetaForgetServer);
    Exec(SqlSyncSkippedClear);
    ForgetRefusals(); // another server may take them
}

void TtasksSyncState::ForgetRefusals() {
    Exec(SqlSyncRefusedClear);
}

QHash<QString, QByteArray> TtasksSyncState::Skipped() {
    QHash<QString, QByteArray> result;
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
    Exec(SqlSyncSkippedRename, {aNewHref, aHref});
}

int TtasksSyncState::UnreadableCount() {
    QSqlQuery query(FDb);
    if (!query.exec(SqlSyncUnreadableCount) || !query.next())
        throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
    return query.value(0).toInt();
}

QHash<QString, TtasksSyncRefusal> TtasksSyncState::Refused() {
    QHash<QString, TtasksSyncRefusal> result;
    QSqlQuery query(FDb);
    query.setForwardOnly(true);
    if (!query.exec(SqlSyncRefusedList))
        throw ESyncError(QStringLiteral("Sync state: %1").arg(query.lastError().text()));
    while (query.next()) {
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

QByteArray TtasksSyncState::DigestOf(const TtasksSyncFields &aFields) {
    // Every field the sync sends, each with its length, so that no two differ in one place
    // and agree in the digest.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](const QString &aText) {
        const QByteArray bytes = aText.toUtf8();
        hash.addData(QByteArray(QByteArray::number(bytes.size()) + ':'));
        hash.addData(bytes);
    };
    add(aFields.Summary);
    add(aFields.Note);
    add(aFields.Due);
    add(aFields.Finished);
    add(JoinTags(aFields.Tags));
    add(aFields.Repeat);
    add(aFields.RepeatZone);
    return hash.result();
}

void TtasksSyncState::Begin() {
    if (!FDb.transaction())
        throw ESyncError(QStringLiteral("Sync state: %1").arg(FDb.lastError().text()));
}
void TtasksSyncState::Commit() {
    if (!FDb.commit())
        throw ESyncError(QStringLiteral("Sync state: %1").arg(FDb.lastError().text()));
}
void TtasksSyncState::Rollback() {
    FDb.rollback();
}
