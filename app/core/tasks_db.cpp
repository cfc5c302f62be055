#include "tasks_db.h"

#include "nuv_clock.h"
#include "nuv_errors.h"
#include "nuv_utils.h"
#include "tasks_db_statements.h"
#include "tasks_history_statements.h"
#include "tasks_log.h"
#include "tasks_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QUrl>
#include <atomic>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Tells connections apart, so that a query prepared on a closed connection is prepared
// again on the next one.
quint64 gConnectionSerial = 0;
// Connections are made on worker threads too.
std::atomic<int> gConnectionNames = 0;
int gBusyTimeout = TtasksDB::BusyTimeoutMSecs;

// Blanks and control characters at both ends go; inner ones stay.
QString TrimBlanks(const QString &aText) {
    qsizetype from = 0;
    qsizetype to = aText.size();
    while (from < to && aText.at(from).unicode() <= 32)
        ++from;
    while (to > from && aText.at(to - 1).unicode() <= 32)
        --to;
    return aText.mid(from, to - from);
}

QString ErrorText(const QSqlError &aError) {
    const QString engine = aError.databaseText();
    return engine.isEmpty() ? aError.text() : engine;
}

QString ConnectFailure(const QString &aPath) {
    return QStringLiteral("Cannot connect to database file \"%1\"").arg(aPath);
}

sqlite3 *HandleOf(const QSqlDatabase &aConnection) {
    if (!aConnection.isOpen() || !aConnection.driver())
        return nullptr;
    const QVariant handle = aConnection.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

sqlite3_stmt *HandleOf(const QSqlQuery &aQuery) {
    const QVariant handle = aQuery.result() ? aQuery.result()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt *const *>(handle.constData());
}

// "today" of the task list: the local date of the program clock, so that tests can set it
// and so that the day ends at local midnight, as the user sees it.
void LocalDateFunction(sqlite3_context *aContext, int, sqlite3_value **) {
    const QByteArray text = NuvClock::today().toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    sqlite3_result_text(aContext, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

// A task database opened while it was read-only leaves its -wal and -shm read-only too (the
// engine gives them the file's mode); made writable again, the file still could not be
// written through them. Such companions of the file's owner take the file's permissions
// again, when the file itself is writable by this user.
void RepairCompanionModes(const QString &aPath) {
    const QByteArray name = QFile::encodeName(aPath);
    struct stat file {};
    if (::stat(name.constData(), &file) != 0 || !S_ISREG(file.st_mode) ||
        ::access(name.constData(), W_OK) != 0)
        return;
    for (const char *suffix : {"-wal", "-shm"}) {
        const QByteArray companionName = name + suffix;
        struct stat companion {};
        if (::lstat(companionName.constData(), &companion) != 0 || !S_ISREG(companion.st_mode) ||
            companion.st_uid != file.st_uid || (companion.st_mode & S_IWUSR) ||
            (companion.st_mode & 07777) == (file.st_mode & 07777))
            continue;
        ::chmod(companionName.constData(), file.st_mode & 07777);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Database

TtasksDB::TtasksDB(const QString &aFileName)
    : FFileName(aFileName)
    , FConnectionName(QStringLiteral("kelo_tasks_%1").arg(++gConnectionNames)) {
    FConnection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnectionName);
}

TtasksDB::~TtasksDB() {
    Disconnect();
    FConnection = QSqlDatabase();
    QSqlDatabase::removeDatabase(FConnectionName);
}

std::unique_ptr<TtasksQuery> TtasksDB::NewQuery() {
    if (!IsConnected())
        Connect();
    return std::unique_ptr<TtasksQuery>(new TtasksQuery());
}

bool TtasksDB::IsConnected() const {
    return FConnection.isOpen();
}

QString TtasksDB::DatabasePath() const {
    return FConnection.databaseName();
}

QString TtasksDB::FileName() const {
    return FFileName.isEmpty() ? ExpandPathMacros(db_file) : FFileName;
}

bool TtasksDB::InTransaction() const {
    sqlite3 *handle = HandleOf(FConnection);
    return handle && sqlite3_get_autocommit(handle) == 0;
}

void TtasksDB::Connect() {
    QMutexLocker locker(&FLock);
    if (IsConnected())
        return;

    const QString path = FileName();
    // An empty name would make the engine open a temporary database that vanishes at the
    // end of the run, and every task with it.
    if (path.trimmed().isEmpty())
        throw EDatabaseError(ConnectFailure(path));
    FConnection.setDatabaseName(path);

    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);

    const bool existing = CheckDatabaseFile(path);
    RepairCompanionModes(path);

    FConnection.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(gBusyTimeout));
    if (!FConnection.open()) {
        const QString reason = ErrorText(FConnection.lastError());
        FConnection.close();
        throw ESQLiteError(reason.isEmpty() ? ConnectFailure(path)
                                            : ConnectFailure(path) + QStringLiteral(": ") + reason);
    }
    if (!FConnection.isOpen())
        throw EDatabaseError(ConnectFailure(path));

    try {
        if (existing) {
            sqlite3 *handle = HandleOf(FConnection);
            if (!handle)
                throw EDatabaseError(ConnectFailure(path));
            CheckTables(handle, path);
        }
        ConfigureConnection();
    } catch (...) {
        FConnection.close();
        throw;
    }
    FConnectionSerial = ++gConnectionSerial;

    if (!FSchemaReady)
        CreateSchema();
}

bool TtasksDB::CheckDatabaseFile(const QString &aPath) {
    // A file that is there but is no SQLite database (a text, another program's file) is
    // refused before the engine sees it, so that nothing is ever written into it. An empty
    // file is a new database.
    QFile file(aPath);
    if (!QFileInfo(aPath).isFile() || !file.open(QIODevice::ReadOnly))
        return false; // the engine reports what it cannot open
    const QByteArray header = file.read(16);
    if (header.isEmpty())
        return false;
    if (header != QByteArray("SQLite format 3\0", 16))
        throw ESQLiteError(ConnectFailure(aPath) +
                           QStringLiteral(": the file is not an SQLite database; it was left "
                                          "unchanged"));
    return true;
}

void TtasksDB::CheckTables(sqlite3 *aHandle, const QString &aPath) {
    // An SQLite file of another program: tables, but none of ours. Looked at before the
    // connection switches the journal or adds a table to it; reading writes nothing, and
    // the schema read here is the one the connection keeps.
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(aHandle,
                                "select count(*), count(case when name='tasks' then 1 end) "
                                "from sqlite_master where type='table'",
                                -1, &statement, nullptr);
    qint64 tables = 0;
    qint64 ours = 0;
    if (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        tables = sqlite3_column_int64(statement, 0);
        ours = sqlite3_column_int64(statement, 1);
        rc = SQLITE_OK;
    }
    const QString failure = QString::fromUtf8(sqlite3_errmsg(aHandle));
    sqlite3_finalize(statement);
    if (rc == SQLITE_NOTADB)
        throw ESQLiteError(ConnectFailure(aPath) +
                           QStringLiteral(": the file is not an SQLite database; it was left "
                                          "unchanged"));
    if (rc != SQLITE_OK)
        throw ESQLiteError(ConnectFailure(aPath) + QStringLiteral(": ") + failure);
    if (tables > 0 && ours == 0)
        throw ESQLiteError(ConnectFailure(aPath) +
                           QStringLiteral(": the file is another program's database (it has no "
                                          "tasks table); it was left unchanged"));
}

void TtasksDB::ConfigureConnection() {
    const QString path = FConnection.databaseName();
    sqlite3 *handle = HandleOf(FConnection);
    if (!handle)
        throw EDatabaseError(ConnectFailure(path));

    sqlite3_create_function_v2(handle, SqlLocalDateFunction.toLatin1().constData(), 0,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, LocalDateFunction,
                               nullptr, nullptr, nullptr);

    // The engine reads the file only now: a damaged or foreign file fails here, before any
    // setting or table is written into it.
    {
        QSqlQuery probe(FConnection);
        if (!probe.exec(QStringLiteral("PRAGMA schema_version"))) {
            const QSqlError error = probe.lastError();
            if (error.nativeErrorCode() == QString::number(SQLITE_NOTADB))
                throw ESQLiteError(ConnectFailure(path) +
                                   QStringLiteral(": the file is not an SQLite database; it was "
                                                  "left unchanged"));
            throw ESQLiteError(ConnectFailure(path) + QStringLiteral(": ") + ErrorText(error));
        }
    }

    // Write-ahead log with a full sync at every commit: a killed program or a power cut
    // loses no committed task and leaves a sound file, and a second program on the same
    // file reads while this one writes. Where the file system cannot share the log's
    // index (some network shares), the engine keeps its rollback journal, which is safe
    // too.
    for (const QString &pragma :
         {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=FULL")}) {
        QSqlQuery query(FConnection);
        if (!query.exec(pragma))
            TasksLog().LogException(ESQLiteError(ErrorText(query.lastError())));
    }
}

QSqlDatabase TtasksDB::Connection() {
    QMutexLocker locker(&FLock);
    if (!IsConnected())
        Connect();
    return FConnection;
}

void TtasksDB::CreateSchema() {
    QMutexLocker locker(&FLock);
    if (FSchemaReady)
        return;
    for (const QString &statement : SqlSchema)
        Execute(statement);
    for (const QString &statement : SqlKeloSchema)
        Run(statement);
    for (const QString &statement : SqlHistorySchema)
        Run(statement);
    MoveInFormerFiles();
    FSchemaReady = true;
}

void TtasksDB::Run(const QString &aSQL) {
    QSqlQuery query(FConnection);
    if (!query.exec(aSQL))
        throw ESQLiteError(ErrorText(query.lastError()));
}

bool TtasksDB::HasMarker(const QString &aKey) {
    QMutexLocker locker(&FLock);
    QSqlQuery query(Connection());
    query.prepare(SqlKeloMetaGet);
    query.bindValue(QStringLiteral(":key"), aKey);
    if (!query.exec())
        throw ESQLiteError(ErrorText(query.lastError()));
    return query.next();
}

void TtasksDB::SetMarker(const QString &aKey) {
    QMutexLocker locker(&FLock);
    QSqlQuery query(Connection());
    query.prepare(SqlKeloMetaPut);
    query.bindValue(QStringLiteral(":key"), aKey);
    query.bindValue(QStringLiteral(":value"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    if (!query.exec())
        throw ESQLiteError(ErrorText(query.lastError()));
}

void TtasksDB::RetireFormerFile(const QString &aPath) {
    const QStringList companions = {QStringLiteral("-wal"), QStringLiteral("-shm")};
    const auto taken = [&companions](const QString &aName) {
        if (QFileInfo(aName).exists() || QFileInfo(aName).isSymLink())
            return true;
        for (const QString &companion : companions)
            if (QFileInfo(aName + companion).exists() || QFileInfo(aName + companion).isSymLink())
                return true;
        return false;
    };
    // Empty companions hold nothing; what holds something goes along with the file.
    for (const QString &companion : companions) {
        const QFileInfo info(aPath + companion);
        if (info.isFile() && !info.isSymLink() && info.size() == 0)
            QFile::remove(aPath + companion);
    }
    // A file of that name may be the user's (an earlier move's): never replaced.
    QString moved = aPath + QStringLiteral(".moved");
    for (int n = 2; taken(moved) && n <= MaxMovedNames; ++n)
        moved = aPath + QStringLiteral(".moved.%1").arg(n);
    if (taken(moved) || !QFile::rename(aPath, moved)) {
        TasksLog().LogException(ESQLiteError(
            QStringLiteral("\"%1\", moved into the task database, could not be renamed").arg(aPath)));
        return;
    }
    for (const QString &companion : companions)
        if (QFileInfo(aPath + companion).exists())
            QFile::rename(aPath + companion, moved + companion);
}

namespace {

struct TFormerFile {
    QString FileName;
    QString Marker;
    TtasksDB::TFormerCopy Schema;
    TtasksDB::TFormerCopy Copy;
};

std::vector<TFormerFile> &FormerFiles() {
    static std::vector<TFormerFile> files;
    return files;
}

// The repeat rules: kept by the core itself.
void CopyFormerRepeats(QSqlDatabase &aConnection, const QString &aAlias) {
    QStringList columns;
    QSqlQuery info(aConnection);
    if (!info.exec(SqlFormerRepeatsColumns.arg(aAlias)))
        throw ESQLiteError(ErrorText(info.lastError()));
    while (info.next())
        columns << info.value(1).toString();
    info.finish();
    if (columns.isEmpty())
        return;
    const auto column = [&columns](const char *aName) {
        return columns.contains(QLatin1String(aName)) ? QString::fromLatin1(aName)
                                                     : QStringLiteral("NULL");
    };
    QSqlQuery copy(aConnection);
    if (!copy.exec(SqlFormerRepeatsCopy.arg(column("extra"), column("start"), aAlias)))
        throw ESQLiteError(ErrorText(copy.lastError()));
}

// Why an earlier release's file cannot be read as one (empty when it can): anything but a
// plain file (a folder, a pipe that would block), a file that cannot be opened or lacks the
// engine's header, or one whose copy fails on a scratch database in memory (damaged pages,
// a table of other columns). It is attached there read-only: nothing is written into it.
// A failure of the move itself after this check is the task database's own.
QString FormerFileFault(const QString &aPath, const TFormerFile &aFile) {
    struct stat status {};
    if (::stat(QFile::encodeName(aPath).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return QStringLiteral("it is not a plain file");
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read (%1)").arg(file.errorString());
    if (file.read(16) != QByteArray("SQLite format 3\0", 16))
        return QStringLiteral("it is not an SQLite database");
    file.close();
    const QString name = QStringLiteral("kelo_former_check_%1").arg(++gConnectionNames);
    QString fault;
    {
        QSqlDatabase scratch = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        scratch.setDatabaseName(QStringLiteral(":memory:"));
        scratch.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
        try {
            if (!scratch.open())
                throw ESQLiteError(ErrorText(scratch.lastError()));
            for (const QString &statement : SqlKeloSchema) {
                QSqlQuery query(scratch);
                if (!query.exec(statement))
                    throw ESQLiteError(ErrorText(query.lastError()));
            }
            aFile.Schema(scratch, QString());
            QSqlQuery attach(scratch);
            attach.prepare(SqlFormerAttach.arg(QStringLiteral("former")));
            // Without a log beside it, as unchanging: the engine then makes no companion
            // files for it either.
            const bool logged = QFileInfo(aPath + QStringLiteral("-wal")).exists();
            attach.bindValue(
                QStringLiteral(":file"),
                QString(QUrl::fromLocalFile(aPath).toString(QUrl::FullyEncoded) +
                        (logged ? QStringLiteral("?mode=ro") : QStringLiteral("?immutable=1"))));
            if (!attach.exec())
                throw ESQLiteError(ErrorText(attach.lastError()));
            aFile.Copy(scratch, QStringLiteral("former"));
        } catch (const std::exception &e) {
            fault = QString::fromUtf8(e.what());
        }
        scratch.close();
    }
    QSqlDatabase::removeDatabase(name);
    return fault;
}

const bool gRepeatsRegistered = TtasksDB::RegisterFormerFile(
    SqlFormerRepeatsFile, SqlFormerRepeatsMoved, [](QSqlDatabase &, const QString &) {},
    CopyFormerRepeats);

} // namespace

bool TtasksDB::RegisterFormerFile(const QString &aFileName, const QString &aMarker,
                                  TFormerCopy aSchema, TFormerCopy aCopy) {
    FormerFiles().push_back({aFileName, aMarker, std::move(aSchema), std::move(aCopy)});
    return true;
}

void TtasksDB::MoveInFormerFiles() {
    (void)gRepeatsRegistered;
    const QString path = FConnection.databaseName();
    if (path == QLatin1String(":memory:"))
        return;
    const QDir folder = QFileInfo(path).dir();
    const auto failure = [](const QString &aFile, const QString &aReason) {
        return ESQLiteError(QStringLiteral("Cannot move \"%1\" into the task database: %2; the "
                                           "file was left as it is")
                                .arg(aFile, aReason));
    };
    // A file that cannot be read as the release's own is logged and left as it is, and the
    // task database opens without it; with no marker set, a later run that can read it
    // moves it then. One moved before (the rename not done) is only renamed.
    std::vector<const TFormerFile *> present;
    for (const TFormerFile &file : FormerFiles()) {
        const QString former = folder.filePath(file.FileName);
        if (!QFileInfo(former).exists())
            continue;
        const QString fault = HasMarker(file.Marker) ? QString() : FormerFileFault(former, file);
        if (fault.isEmpty())
            present.push_back(&file);
        else
            TasksLog().LogException(failure(former, fault));
    }
    if (present.empty())
        return;
    // Every copy and its marker commit together; each file is renamed only after that, so
    // that a run ended in between finds what it held in one place or the other, and a later
    // run finishes the renames without copying again. Each is attached under a name of its
    // own before the transaction and detached after it, as SQLite asks.
    for (const TFormerFile *file : present)
        file->Schema(FConnection, QString());
    QStringList attached;
    // Detached before the renames: a file renamed while the engine has it open leaves its
    // log behind under the old name.
    const auto detachAll = [this, &attached] {
        for (const QString &alias : std::as_const(attached))
            QSqlQuery(FConnection).exec(SqlFormerDetach.arg(alias));
        attached.clear();
    };
    const auto detach = qScopeGuard(detachAll);
    QString current;
    try {
        for (const TFormerFile *file : present) {
            current = folder.filePath(file->FileName);
            const QString alias = QStringLiteral("former%1").arg(attached.size());
            QSqlQuery attach(FConnection);
            attach.prepare(SqlFormerAttach.arg(alias));
            attach.bindValue(QStringLiteral(":file"), current);
            if (!attach.exec())
                throw ESQLiteError(ErrorText(attach.lastError()));
            attached << alias;
        }
        current.clear();
        Run(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            for (qsizetype i = 0; i < qsizetype(present.size()); ++i) {
                // Another program may have moved it meanwhile.
                if (HasMarker(present[i]->Marker))
                    continue;
                current = folder.filePath(present[i]->FileName);
                present[i]->Copy(FConnection, attached.at(i));
                SetMarker(present[i]->Marker);
            }
            Run(QStringLiteral("COMMIT"));
        } catch (...) {
            QSqlQuery(FConnection).exec(QStringLiteral("ROLLBACK"));
            throw;
        }
    } catch (const std::exception &e) {
        throw failure(current.isEmpty() ? folder.path() : current, QString::fromUtf8(e.what()));
    }
    detachAll();
    for (const TFormerFile *file : present)
        RetireFormerFile(folder.filePath(file->FileName));
}

void TtasksDB::Execute(const QString &aSQL) {
    QMutexLocker locker(&FLock);
    if (!IsConnected())
        Connect();
    if (TrimBlanks(aSQL).isEmpty())
        return;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QSqlQuery query(FConnection);
        if (query.exec(aSQL))
            return;
        TasksLog().LogException(ESQLiteError(ErrorText(query.lastError())));
    }
}

void TtasksDB::ExecQuery(const QString &aSQL, TtasksQuery *aQuery) {
    ExecQueryEach(aSQL, aQuery, TEachRow());
}

void TtasksDB::ExecQueryEach(const QString &aSQL, TtasksQuery *aQuery, const TEachRow &aEachRow) {
    QMutexLocker locker(&FLock);
    if (!aQuery || TrimBlanks(aSQL).isEmpty())
        return;
    if (aQuery->Active())
        aQuery->Close();
    aQuery->FSQL = aSQL;

    // A file that cannot be opened is the caller's business; a statement that fails is not.
    if (!IsConnected())
        Connect();

    bool ownTransaction = false;
    try {
        if (!InTransaction()) {
            StartTransaction();
            ownTransaction = true;
        }
        if (aEachRow && ReturnsRows(aSQL))
            RunEachRow(*aQuery, aEachRow);
        else
            RunOnQuery(*aQuery, ReturnsRows(aSQL));
        if (ownTransaction)
            Commit();
    } catch (const std::exception &e) {
        ++FFailureCount;
        if (ownTransaction)
            Rollback();
        // Logged for the record and raised with the engine's own words: a write that
        // did not happen must never look like one that did.
        TasksLog().LogException(e);
        throw;
    }
}

void TtasksDB::RunOnQuery(TtasksQuery &aQuery, bool aReturnsRows) {
    if (!aQuery.FStatement || aQuery.FPreparedSQL != aQuery.FSQL ||
        aQuery.FPreparedOn != FConnectionSerial) {
        aQuery.FStatement.reset();
        aQuery.FPreparedSQL.clear();
        auto statement = std::make_unique<QSqlQuery>(FConnection);
        statement->setForwardOnly(true);
        if (!statement->prepare(aQuery.FSQL))
            throw ESQLiteError(ErrorText(statement->lastError()));
        aQuery.FStatement = std::move(statement);
        aQuery.FPreparedSQL = aQuery.FSQL;
        aQuery.FPreparedOn = FConnectionSerial;
    }
    QSqlQuery &statement = *aQuery.FStatement;

    // Bind every name the engine found in the statement: the parameter of that name, or
    // NULL when the caller set none. Parameters the statement does not name are left out.
    if (sqlite3_stmt *handle = HandleOf(statement)) {
        const int count = sqlite3_bind_parameter_count(handle);
        for (int i = 1; i <= count; ++i) {
            const char *name = sqlite3_bind_parameter_name(handle, i);
            if (!name) {
                statement.bindValue(i - 1, QVariant());
                continue;
            }
            const QString placeholder = QString::fromUtf8(name);
            const TtasksParam *param = aQuery.FParams.FindParam(placeholder.mid(1));
            statement.bindValue(placeholder, param ? param->Value() : QVariant());
        }
    }

    if (!statement.exec()) {
        const QString error = ErrorText(statement.lastError());
        statement.finish();
        throw ESQLiteError(error);
    }
    if (!aReturnsRows) {
        statement.finish();
        return;
    }

    // The rows are read at once: the statement ends before its transaction does, and the
    // caller may go back to the first row.
    const QSqlRecord record = statement.record();
    const int columns = record.count();
    QStringList names;
    QHash<QString, int> index;
    for (int c = 0; c < columns; ++c) {
        names.append(record.fieldName(c));
        const QString key = record.fieldName(c).toLower();
        if (!index.contains(key))
            index.insert(key, c);
    }
    std::vector<QVariantList> rows;
    while (statement.next()) {
        QVariantList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(statement.value(c));
        rows.push_back(std::move(row));
    }
    const QSqlError fetchError = statement.lastError();
    statement.finish();
    if (fetchError.isValid())
        throw ESQLiteError(ErrorText(fetchError));

    aQuery.FFieldNames = names;
    aQuery.FFieldIndex = index;
    aQuery.FRows = std::move(rows);
    aQuery.FRecNo = 0;
    aQuery.FActive = true;
}

void TtasksDB::RunEachRow(TtasksQuery &aQuery, const TEachRow &aEachRow) {
    sqlite3 *connection = HandleOf(FConnection);
    if (!connection)
        throw EDatabaseError(ConnectFailure(FConnection.databaseName()));
    auto failure = [connection] {
        return ESQLiteError(QString::fromUtf8(sqlite3_errmsg(connection)));
    };

    // The engine's own statement: rows go to the caller as the engine reads them, with no
    // copy of each value in between.
    sqlite3_stmt *raw = nullptr;
    const QByteArray sql = aQuery.FSQL.toUtf8();
    if (sqlite3_prepare_v2(connection, sql.constData(), int(sql.size()), &raw, nullptr) !=
        SQLITE_OK)
        throw failure();
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(raw, sqlite3_finalize);

    // The parameters as ExecQuery binds them: each name the statement holds, NULL when unset.
    const int count = sqlite3_bind_parameter_count(raw);
    for (int i = 1; i <= count; ++i) {
        const char *name = sqlite3_bind_parameter_name(raw, i);
        const TtasksParam *param =
            name ? aQuery.FParams.FindParam(QString::fromUtf8(name + 1)) : nullptr;
        const QVariant value = param ? param->Value() : QVariant();
        int result = SQLITE_OK;
        if (!value.isValid() || value.isNull()) {
            result = sqlite3_bind_null(raw, i);
        } else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong) {
            result = sqlite3_bind_int64(raw, i, value.toLongLong());
        } else if (value.typeId() == QMetaType::Double) {
            result = sqlite3_bind_double(raw, i, value.toDouble());
        } else {
            const QString text = value.toString();
            result = sqlite3_bind_text16(raw, i, text.utf16(), int(text.size() * sizeof(char16_t)),
                                         SQLITE_TRANSIENT);
        }
        if (result != SQLITE_OK)
            throw failure();
    }

    const TtasksRow row(raw);
    int step;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW)
        aEachRow(row);
    if (step != SQLITE_DONE)
        throw failure();
}

void TtasksDB::ReleaseMemory() {
    QMutexLocker locker(&FLock);
    if (sqlite3 *connection = HandleOf(FConnection))
        sqlite3_db_release_memory(connection);
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void TtasksDB::StartTransaction() {
    QMutexLocker locker(&FLock);
    if (!IsConnected())
        Connect();
    if (InTransaction())
        Commit();
    if (!FConnection.transaction())
        throw ESQLiteError(ErrorText(FConnection.lastError()));
}

void TtasksDB::Commit() {
    QMutexLocker locker(&FLock);
    if (!IsConnected())
        Connect();
    if (InTransaction() && !FConnection.commit())
        throw ESQLiteError(ErrorText(FConnection.lastError()));
}

void TtasksDB::Rollback() {
    QMutexLocker locker(&FLock);
    if (!IsConnected())
        Connect();
    // Called while handling a failure: its own failure is logged, not raised.
    if (InTransaction() && !FConnection.rollback())
        TasksLog().LogException(ESQLiteError(ErrorText(FConnection.lastError())));
}

void TtasksDB::Disconnect() {
    QMutexLocker locker(&FLock);
    FConnection.close();
}

void TtasksDB::SetBusyTimeout(int aMSecs) {
    gBusyTimeout = aMSecs < 0 ? BusyTimeoutMSecs : aMSecs;
}

bool TtasksDB::ReturnsRows(const QString &aSQL) {
    const QString text = TrimBlanks(aSQL);
    if (text.startsWith(QLatin1String("select"), Qt::CaseInsensitive))
        return !text.contains(QLatin1String("outfile"), Qt::CaseInsensitive);
    return text.startsWith(QLatin1String("show"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("describe"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("explain"), Qt::CaseInsensitive);
}
