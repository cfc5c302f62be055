/*
 * Syncs the local tasks with one CalDAV collection in both directions, and imports and exports
 * calendar files. A run is a chain of asynchronous replies: the collection's token or ctag decides
 * how much to ask for, FetchNext() loads changed objects, Reconcile() compares them with the local
 * tasks and the state database, and WriteNext() sends the rest until Done() or Fail(). The state
 * keeps each task's fields as of the last sync, the base that shows which side changed. A new
 * token or ctag is stored only in Done(), so a failed run does not skip changes.
 */
#include "tasks_sync.h"

#include "nuv_clock.h"
#include "nuv_inifile.h"
#include "tasks_caldav.h"
#include "tasks_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The three-way merge of one task against its state at the last sync. A field changed on
// one side takes that side's value; changed on both, the server's value wins and the local
// one is reported through aConflict. Tags merge title by title: a title added on either
// side is kept, one removed on either side goes.
TtasksSyncFields Merge(const TtasksSyncFields *aBase, const TtasksSyncFields &aLocal,
                       const TtasksSyncFields &aRemote,
                       const std::function<void(const QString &, const QString &)> &aConflict) {
    // Without a base neither side can be shown to be unchanged, so two different values count as a
    // conflict. With base A: local A and remote B give B; local C and remote A give C; local C and
    // remote B give B, and C is reported.
    auto pick = [&](const QString &aName, const QString &b, const QString &l,
                    const QString &r) -> QString {
        if (l == r)
            return l;
        if (aBase && l == b)
            return r;
        if (aBase && r == b)
            return l;
        aConflict(aName, l);
        return r;
    };
    TtasksSyncFields result;
    const TtasksSyncFields empty;
    // With no base the tags are compared with an empty list, so no title looks removed and the
    // titles of both sides stay.
    const TtasksSyncFields &b = aBase ? *aBase : empty;
    result.Summary = pick(QStringLiteral("summary"), b.Summary, aLocal.Summary, aRemote.Summary);
    result.Note = pick(QStringLiteral("note"), b.Note, aLocal.Note, aRemote.Note);
    result.Due = pick(QStringLiteral("due"), b.Due, aLocal.Due, aRemote.Due);
    result.Finished =
        pick(QStringLiteral("finished"), b.Finished, aLocal.Finished, aRemote.Finished);

    const QSet<QString> base(b.Tags.cbegin(), b.Tags.cend());
    const QSet<QString> local(aLocal.Tags.cbegin(), aLocal.Tags.cend());
    const QSet<QString> remote(aRemote.Tags.cbegin(), aRemote.Tags.cend());
    QSet<QString> all = local;
    all.unite(remote);
    for (const QString &title : std::as_const(all)) {
        const bool inBoth = local.contains(title) && remote.contains(title);
        // A title on one side only that is also in the base was removed on the other side. Base
        // {a, b}, local {a, c}, remote {a, b}: a is on both sides, c is new, and b goes.
        if (inBoth || !base.contains(title))
            result.Tags.append(title);
    }
    result.NormalizeTags();
    return result;
}

// A task id of this program: 16 letters.
bool IsTaskId(const QString &aText) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]{16}$"));
    return pattern.match(aText).hasMatch();
}

// The titles share one column with the line break as separator, so a title must not contain one.
QString JoinTags(const QStringList &aTags) {
    return aTags.join(QLatin1Char('\n'));
}
QStringList SplitTags(const QString &aText) {
    // Splitting an empty text would give a list with one empty title instead of no titles.
    return aText.isEmpty() ? QStringList() : aText.split(QLatin1Char('\n'));
}

QString ShortState(const QString &aText) {
    // One line for a tooltip.
    QString line = aText.simplified();
    // A text of 250 characters becomes its first 199 plus the ellipsis, 200 in all.
    if (line.size() > 200)
        line = line.left(199) + QChar(0x2026);
    return line;
}

// Numbers the Qt connections: addDatabase() with a name already in use would replace the other
// state's connection.
int gStateConnections = 0;

} // namespace

// ---------------------------------------------------------------------------------------
// Settings

TtasksSyncSettings TtasksSyncSettings::Load(const QString &aIniFile) {
    const TnuvIniFile ini(aIniFile, TnuvIniFile::TOpenMode::omReadOnly);
    TtasksSyncSettings settings;
    settings.Url = QUrl(ini.ReadString(Section, QStringLiteral("url"), QString()).trimmed());
    settings.User = ini.ReadString(Section, QStringLiteral("user"), QString());
    settings.IntervalMinutes =
        ini.ReadInteger(Section, QStringLiteral("interval"), DefaultIntervalMinutes);
    // An interval of 0 or less falls back to the default.
    if (settings.IntervalMinutes < 1)
        settings.IntervalMinutes = DefaultIntervalMinutes;
    settings.AllowUnencrypted = ini.ReadBool(Section, QStringLiteral("allow_unencrypted"), false);
    return settings;
}

// Throws when the file cannot be written. The password is not among the keys; Configure() takes it
// as a separate argument.
void TtasksSyncSettings::Save(const QString &aIniFile) const {
    TnuvIniFile ini(aIniFile);
    ini.WriteString(Section, QStringLiteral("url"), Url.toString());
    ini.WriteString(Section, QStringLiteral("user"), User);
    ini.WriteInteger(Section, QStringLiteral("interval"), IntervalMinutes);
    ini.WriteBool(Section, QStringLiteral("allow_unencrypted"), AllowUnencrypted);
    if (!ini.UpdateFile())
        throw EIniFileException(QStringLiteral("Unable to write to %1").arg(aIniFile));
}

void TtasksSyncSettings::Clear(const QString &aIniFile) {
    TnuvIniFile ini(aIniFile);
    if (!ini.SectionExists(Section))
        return;
    // The keys stay in the file with empty values. Only keys that exist are emptied, so clearing
    // adds none.
    for (const char *key : {"url", "user", "interval", "allow_unencrypted"})
        if (ini.ValueExists(Section, QLatin1String(key)))
            ini.WriteString(Section, QLatin1String(key), QString());
    if (!ini.UpdateFile())
        throw EIniFileException(QStringLiteral("Unable to write to %1").arg(aIniFile));
}

// ---------------------------------------------------------------------------------------
// Sync state

TtasksSyncState::TtasksSyncState(const QString &aPath)
    : FName(QStringLiteral("kelo_sync_state_%1").arg(++gStateConnections)) {
    // SQLite keeps ":memory:" in memory without a file, so there is no directory to make.
    if (aPath != QLatin1String(":memory:"))
        QDir().mkpath(QFileInfo(aPath).absolutePath()); // beside a database not made yet
    FDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
    FDb.setDatabaseName(aPath);
    if (!FDb.open())
        throw ESyncError(QStringLiteral("Cannot open the sync state \"%1\": %2")
                             .arg(aPath, FDb.lastError().text()));
    Exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    Exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // A statement waits up to 5 seconds for a lock held by another connection before it fails.
    Exec(QStringLiteral("PRAGMA busy_timeout=5000"));
    // One row per task. An empty href means that the task has no known place on the server, either
    // because it was not sent yet or because ForgetServer() cleared it. The ETag and the object
    // are blobs, so their bytes come back as they were stored.
    Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS items( taskid TEXT PRIMARY KEY, uid TEXT "
                        "NOT NULL, href TEXT, etag BLOB, object BLOB, summary TEXT, note TEXT, "
                        "due TEXT, finished TEXT, tags TEXT)"));
    Exec(QStringLiteral("CREATE INDEX IF NOT EXISTS i_items_uid ON items(uid)"));
    Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS meta( key TEXT PRIMARY KEY, value TEXT)"));
}

TtasksSyncState::~TtasksSyncState() {
    FDb.close();
    // removeDatabase() wants no handle to the connection left, so the member is replaced by an
    // empty one first; otherwise Qt warns that the connection is still in use.
    FDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(FName);
}

QString TtasksSyncState::PathBeside(const QString &aTasksDbPath) {
    // For example, /data/tasks.db gives /data/sync.db.
    return QFileInfo(aTasksDbPath).dir().filePath(QStringLiteral("sync.db"));
}

// Runs one statement with its values bound by position, so their order must match the question
// marks. A failure to prepare or to run throws ESyncError.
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
    // The rows are read once from first to last, so the query need not keep those already passed.
    query.setForwardOnly(true);
    // The order of the columns here is the order of the value() indexes below; change both
    // together.
    if (!query.exec(QStringLiteral("select taskid, uid, href, etag, object, summary, note, due, "
                                   "finished, tags from items")))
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
        result.insert(record.TaskId, record);
    }
    return result;
}

void TtasksSyncState::Put(const TtasksSyncRecord &aRecord) {
    // The whole row is replaced, so the record must be complete: a field left empty here erases
    // what was stored.
    Exec(QStringLiteral("insert or replace into items (taskid, uid, href, etag, object, summary, "
                        "note, due, finished, tags) values (?,?,?,?,?,?,?,?,?,?)"),
         {aRecord.TaskId, aRecord.Uid, aRecord.Href, aRecord.ETag, aRecord.Object,
          aRecord.Base.Summary, aRecord.Base.Note, aRecord.Base.Due, aRecord.Base.Finished,
          JoinTags(aRecord.Base.Tags)});
}

void TtasksSyncState::Remove(const QString &aTaskId) {
    Exec(QStringLiteral("delete from items where taskid=?"), {aTaskId});
}

// A missing key and a failed query both give an empty string, which the callers take as nothing
// stored.
QString TtasksSyncState::Meta(const QString &aKey) {
    QSqlQuery query(FDb);
    query.prepare(QStringLiteral("select value from meta where key=?"));
    query.bindValue(0, aKey);
    if (query.exec() && query.next())
        return query.value(0).toString();
    return {};
}

void TtasksSyncState::SetMeta(const QString &aKey, const QString &aValue) {
    Exec(QStringLiteral("insert or replace into meta (key, value) values (?, ?)"), {aKey, aValue});
}

// Drops what is valid for one collection only. UIDs and base fields stay, so the next run can
// still match tasks by UID and merge them with a base.
void TtasksSyncState::ForgetServer() {
    Exec(QStringLiteral("update items set href=NULL, etag=NULL"));
    Exec(QStringLiteral("delete from meta where key in ('ctag', 'token')"));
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

// ---------------------------------------------------------------------------------------
// Files

namespace TasksSyncFiles {

int ExportFile(ItasksSyncLocal &aLocal, TtasksSyncState &aState, const QString &aFileName) {
    const QHash<QString, TtasksSyncRecord> records = aState.LoadAll();
    QList<TtasksIcalTodo> todos;
    for (const TtasksLocalTask &task : aLocal.ReadAll()) {
        TtasksIcalTodo todo;
        const auto record = records.constFind(task.Id);
        // A task with a state record keeps the UID it is known by, others use their task id.
        // ImportFile() looks for both, so reading the file back finds the same tasks.
        todo.Uid = record != records.cend() ? record->Uid : task.Id;
        todo.Object = record != records.cend() ? record->Object : QByteArray();
        todo.Created = task.Created;
        todo.Fields = task.Fields;
        todos.append(todo);
    }
    const QByteArray text = TasksIcal::WriteCalendar(todos);
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // export leaves an existing file as it was.
    QSaveFile file(aFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw ESyncError(
            QStringLiteral("Cannot write \"%1\": %2").arg(aFileName, file.errorString()));
    return int(todos.size());
}

TImportResult ImportFile(ItasksSyncLocal &aLocal, TtasksSyncState &aState,
                         const QString &aFileName) {
    // A calendar file bigger than this is not a task list.
    constexpr qint64 MaxFileBytes = 256ll * 1024 * 1024;
    QFile file(aFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ESyncError(
            QStringLiteral("Cannot read \"%1\": %2").arg(aFileName, file.errorString()));
    // Tested before readAll(), so a file above 268,435,456 bytes is not loaded into memory.
    if (file.size() > MaxFileBytes)
        throw ESyncError(QStringLiteral("\"%1\" is too large").arg(aFileName));
    const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(file.readAll());

    QHash<QString, TtasksSyncRecord> records = aState.LoadAll();
    QHash<QString, QString> taskByUid;
    for (const TtasksSyncRecord &record : std::as_const(records))
        taskByUid.insert(record.Uid, record.TaskId);
    QHash<QString, TtasksLocalTask> locals;
    for (const TtasksLocalTask &task : aLocal.ReadAll())
        locals.insert(task.Id, task);

    TImportResult result;
    // Taken by value, as an empty UID is filled in below.
    for (TtasksIcalTodo todo : todos) {
        if (todo.Uid.isEmpty()) // no identity: the same file twice would duplicate it
            todo.Uid = QString::fromLatin1(
                QCryptographicHash::hash(todo.Object, QCryptographicHash::Sha1).toHex());
        QString taskId = taskByUid.value(todo.Uid);
        // A task exported before it had a state record carries its own id as UID.
        if (taskId.isEmpty() && locals.contains(todo.Uid))
            taskId = todo.Uid;
        auto local = locals.find(taskId);
        // Without a stored record this is an empty one, told apart below by its empty TaskId.
        TtasksSyncRecord record = records.value(taskId);
        if (!taskId.isEmpty() && local != locals.end()) {
            if (local->Fields == todo.Fields) {
                ++result.Unchanged;
            } else {
                // The file's fields replace the local ones as a whole, without a merge. An
                // existing record keeps its base, so the next sync sees the import as a local
                // change and sends it.
                TtasksLocalTask task = *local;
                task.Fields = todo.Fields;
                aLocal.Update(task);
                ++result.Updated;
            }
            if (record.TaskId.isEmpty()) {
                record.TaskId = taskId;
                record.Uid = todo.Uid;
                // The locals table still holds the fields from before the update. With note A here
                // and note B in the file, the base gets A, and a later sync sees B as changed
                // locally.
                record.Base = local->Fields;
                record.Object = todo.Object;
                aState.Put(record);
            }
            continue;
        }
        TtasksLocalTask task;
        // The UID serves as task id only when it has the right form and is free. Otherwise the id
        // is left empty, and the one Insert() returns is used from then on.
        task.Id = IsTaskId(todo.Uid) && !locals.contains(todo.Uid) ? todo.Uid : QString();
        task.Created = todo.Created;
        task.Fields = todo.Fields;
        task.Id = aLocal.Insert(task);
        locals.insert(task.Id, task);
        ++result.Added;
        // Known to the server already (an earlier sync)? Keep where it lives.
        if (record.TaskId.isEmpty()) {
            record.Uid = todo.Uid;
            record.Object = todo.Object;
            record.Base = todo.Fields;
        } else {
            // The record belongs to a task that no longer exists here. Rows are keyed by task id,
            // so the old one goes before the record is stored under the new id, with its href,
            // ETag and base unchanged.
            aState.Remove(record.TaskId);
        }
        record.TaskId = task.Id;
        aState.Put(record);
        // A second object with this UID in the same file then finds this task and does not add
        // another.
        taskByUid.insert(todo.Uid, task.Id);
    }
    return result;
}

} // namespace TasksSyncFiles

// ---------------------------------------------------------------------------------------
// Sync

TtasksSync::TtasksSync(ItasksSyncLocal *aLocal, const QString &aStatePath, QObject *aParent)
    : QObject(aParent)
    , FLocal(aLocal)
    , FStatePath(aStatePath)
    , FClient(new TtasksCalDav(this)) {
    FLogger = [](const QString &aText) { TasksLog().WriteLine(aText); };
}

TtasksSync::~TtasksSync() = default;

// Call this before Start(), which checks the collection's URL and compares it with the stored one.
void TtasksSync::Configure(const TtasksSyncSettings &aSettings, const QString &aPassword) {
    FClient->SetCollection(aSettings.Url);
    FClient->SetCredentials(aSettings.User, aPassword);
    FClient->SetAllowUnencrypted(aSettings.AllowUnencrypted);
}

void TtasksSync::Log(const QString &aText) {
    if (FLogger)
        FLogger(aText);
}

void TtasksSync::Start() {
    // The reply handlers share the lists and counters reset below, so a second run must not begin
    // while one is going on.
    if (FRunning)
        return;
    FRunning = true;
    ++FGeneration;
    FClient->ResetRequestCount();
    FRecords.clear();
    FChanged.clear();
    FRemoved.clear();
    FToFetch.clear();
    FFetched.clear();
    FWrites.clear();
    FWritesRunning = 0;
    FWriteFailed = false;
    FWriteError.clear();
    FServerToken.clear();
    FServerCTag.clear();
    try {
        const QString refused = FClient->CheckUrl(FClient->Collection());
        if (!refused.isEmpty())
            throw ESyncError(refused);
        // Opened on the first run and kept open for later ones.
        if (!FState)
            FState = std::make_unique<TtasksSyncState>(FStatePath);
        const QString url = FClient->Collection().toString();
        // Hrefs, ETags, token and ctag mean nothing in another collection, so a changed URL drops
        // them before the records are loaded.
        if (FState->Meta(QStringLiteral("url")) != url) {
            FState->ForgetServer();
            FState->SetMeta(QStringLiteral("url"), url);
        }
        FRecords = FState->LoadAll();
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        // Queued, so that Failed arrives after Start() has returned, as it does for errors in a
        // reply. FRunning stays set until then.
        QMetaObject::invokeMethod(
            this, [this, error] { Fail(error); }, Qt::QueuedConnection);
        return;
    }
    FClient->PropfindCollection([this](const TtasksDavReply &aReply) { OnCollection(aReply); });
}

// Ends a run from any of its stages. FRunning is cleared before the signal, so a slot may start
// the next run. The log gets the full text, the signal the shortened one.
void TtasksSync::Fail(const QString &aError) {
    FRunning = false;
    FLastRequests = FClient->RequestCount();
    FStateText = ShortState(aError);
    Log(QStringLiteral("Sync failed: %1").arg(aError));
    emit Failed(FStateText);
}

namespace {
// The client's own error text comes first, the HTTP status only without one. Status 503 while
// syncing gives "Sync: the server answered HTTP 503".
QString HttpError(const TtasksDavReply &aReply, const QString &aWhat) {
    if (!aReply.Error.isEmpty())
        return aReply.Error;
    if (aReply.Status == 404)
        return QStringLiteral("%1: the collection does not exist (HTTP 404)").arg(aWhat);
    return QStringLiteral("%1: the server answered HTTP %2").arg(aWhat).arg(aReply.Status);
}
} // namespace

void TtasksSync::OnCollection(const TtasksDavReply &aReply) {
    // A PROPFIND is answered with 207, Multi-Status; another success code carries no list to
    // parse.
    if (!aReply.Ok() || aReply.Status != 207)
        return Fail(HttpError(aReply, QStringLiteral("Sync")));
    TtasksDavMultistatus status;
    QString error;
    if (!TtasksCalDav::ParseMultistatus(aReply.Body, status, error))
        return Fail(error);
    for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
        if (!resource.SyncToken.isEmpty())
            FServerToken = resource.SyncToken;
        if (!resource.CTag.isEmpty())
            FServerCTag = resource.CTag;
    }
    const QString storedToken = FState->Meta(QStringLiteral("token"));
    const QString storedCTag = FState->Meta(QStringLiteral("ctag"));
    // The token is the preferred way, as it can name the changes. If it equals the stored one, the
    // server has nothing new and only local changes are left for Reconcile().
    if (!FServerToken.isEmpty() && !storedToken.isEmpty()) {
        if (FServerToken == storedToken)
            return Reconcile();
        FClient->SyncCollection(storedToken,
                                [this](const TtasksDavReply &aReply) { OnSyncReport(aReply); });
        return;
    }
    // A ctag tells whether something changed but not what, so it can only save the listing. It is
    // used when the server gives no token.
    if (FServerToken.isEmpty() && !FServerCTag.isEmpty() &&
        QString::fromUtf8(FServerCTag) == storedCTag)
        return Reconcile();
    // Reached on a first sync, when there is nothing stored to compare with, or when the ctag
    // differs or is missing.
    FullListing();
}

void TtasksSync::FullListing() {
    FClient->ListETags([this](const TtasksDavReply &aReply) { OnListing(aReply); });
}

void TtasksSync::OnListing(const TtasksDavReply &aReply) {
    if (!aReply.Ok() || aReply.Status != 207)
        return Fail(HttpError(aReply, QStringLiteral("Sync")));
    TtasksDavMultistatus status;
    QString error;
    if (!TtasksCalDav::ParseMultistatus(aReply.Body, status, error))
        return Fail(error);
    const QString collectionPath = FClient->Collection().path(QUrl::FullyEncoded);
    QSet<QString> present;
    for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
        // The encoded path is the key under which FChanged, FRemoved and the fetched objects are
        // kept, so the reply's href is brought into that form before it is compared.
        const QString href = FClient->UrlOf(resource.Href).path(QUrl::FullyEncoded);
        // The listing names the collection itself too, and without an ETag there is no version to
        // compare.
        if (resource.IsCollection || href == collectionPath || resource.ETag.isEmpty())
            continue;
        present.insert(href);
        FChanged.insert(href, resource.ETag);
    }
    // A listing does not mention deleted resources: a stored href that is missing from it counts
    // as removed.
    for (const TtasksSyncRecord &record : std::as_const(FRecords))
        if (!record.Href.isEmpty() && !present.contains(record.Href))
            FRemoved.insert(record.Href);
    FetchNext();
}

void TtasksSync::OnSyncReport(const TtasksDavReply &aReply) {
    if (aReply.Error.isEmpty() && (aReply.Status == 403 || aReply.Status == 409 ||
                                   aReply.Status == 400 || aReply.Status == 412)) {
        // The server no longer knows our token: compare the whole listing instead.
        FState->SetMeta(QStringLiteral("token"), QString());
        // The stored token is empty by now, so the next run does not send it again even if this
        // one fails.
        return FullListing();
    }
    if (!aReply.Ok() || aReply.Status != 207)
        return Fail(HttpError(aReply, QStringLiteral("Sync")));
    TtasksDavMultistatus status;
    QString error;
    if (!TtasksCalDav::ParseMultistatus(aReply.Body, status, error))
        return Fail(error);
    const QString collectionPath = FClient->Collection().path(QUrl::FullyEncoded);
    for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
        const QString href = FClient->UrlOf(resource.Href).path(QUrl::FullyEncoded);
        if (href == collectionPath)
            continue;
        // In a sync report a member with status 404 is one that was deleted since the token.
        if (resource.Status == 404)
            FRemoved.insert(href);
        else if (!resource.ETag.isEmpty())
            FChanged.insert(href, resource.ETag);
    }
    // The report's token belongs to exactly the changes it lists, so it replaces the one read with
    // the collection.
    if (!status.SyncToken.isEmpty())
        FServerToken = status.SyncToken;
    FetchNext();
}

void TtasksSync::FetchNext() {
    // The first call turns FChanged into the sorted fetch list. Later calls find FChanged empty
    // and go on with the next batch.
    if (FToFetch.isEmpty() && !FChanged.isEmpty()) {
        // What we wrote ourselves comes back with the ETag we know: nothing to fetch.
        QHash<QString, QByteArray> known;
        for (const TtasksSyncRecord &record : std::as_const(FRecords))
            if (!record.Href.isEmpty())
                known.insert(record.Href, record.ETag);
        for (auto it = FChanged.cbegin(); it != FChanged.cend(); ++it)
            if (known.value(it.key()) != it.value() || !known.contains(it.key()))
                FToFetch.append(it.key());
        FChanged.clear();
        // A QHash has no fixed order; sorting gives the same batches for the same changes.
        FToFetch.sort();
    }
    if (FToFetch.isEmpty())
        return Reconcile();
    // The last batch may be shorter, as mid() stops at the end of the list.
    const QStringList batch = FToFetch.mid(0, MultigetBatch);
    FToFetch = FToFetch.mid(batch.size());
    FClient->Multiget(batch, [this](const TtasksDavReply &aReply) {
        if (!aReply.Ok() || aReply.Status != 207)
            return Fail(HttpError(aReply, QStringLiteral("Fetching tasks")));
        TtasksDavMultistatus status;
        QString error;
        if (!TtasksCalDav::ParseMultistatus(aReply.Body, status, error))
            return Fail(error);
        for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
            if (resource.Status != 200 || resource.CalendarData.isEmpty())
                continue;
            const QString href = FClient->UrlOf(resource.Href).path(QUrl::FullyEncoded);
            try {
                const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(resource.CalendarData);
                if (todos.isEmpty())
                    continue; // an event or a journal entry: not a task
                // One resource stands for one task, so only the first to-do in it is used.
                TRemote remote{href, resource.ETag, todos.first()};
                // The UID is a lookup key in Reconcile(), and an empty one would make different
                // tasks look the same. The href is unique within the collection.
                if (remote.Todo.Uid.isEmpty())
                    remote.Todo.Uid = href;
                FFetched.append(remote);
            } catch (const std::exception &e) {
                Log(QStringLiteral("Sync: %1 skipped: %2").arg(href, QString::fromUtf8(e.what())));
            }
        }
        // Asking from within the reply keeps the batches one after another. The chain ends in
        // Reconcile() once the list is empty.
        FetchNext();
    });
}

void TtasksSync::Reconcile() {
    // What this step changes here is stored at once, with its state: many tasks from the
    // server cost one commit, not one each, and a failure leaves both as they were.
    bool batch = false;
    try {
        // An import may have run since the start: it maps UIDs to tasks in the state too.
        FRecords = FState->LoadAll();
        FState->Begin();
        FLocal->BeginBatch();
        // Set only after BeginBatch() has succeeded, so the handler below rolls back only a batch
        // that was begun.
        batch = true;
        QHash<QString, TtasksLocalTask> localById;
        const QList<TtasksLocalTask> locals = FLocal->ReadAll();
        for (const TtasksLocalTask &task : locals)
            localById.insert(task.Id, task);
        QHash<QString, QString> taskByHref;
        QHash<QString, QString> taskByUid;
        for (const TtasksSyncRecord &record : std::as_const(FRecords)) {
            if (!record.Href.isEmpty())
                taskByHref.insert(record.Href, record.TaskId);
            taskByUid.insert(record.Uid, record.TaskId);
        }
        QSet<QString> handled;

        for (const TRemote &remote : std::as_const(FFetched)) {
            // Matched by href first, then by a UID in the state, then by a local task that has the
            // UID as its id. The last case finds a task that reached the server but whose record
            // was not stored here.
            QString taskId = taskByHref.value(remote.Href);
            if (taskId.isEmpty())
                taskId = taskByUid.value(remote.Todo.Uid);
            if (taskId.isEmpty() && localById.contains(remote.Todo.Uid))
                taskId = remote.Todo.Uid;
            if (taskId.isEmpty()) {
                // New on the server.
                TtasksLocalTask task;
                // A UID in another form leaves the id empty; the id returned by Insert() links the
                // record to the task.
                task.Id = IsTaskId(remote.Todo.Uid) ? remote.Todo.Uid : QString();
                task.Created = remote.Todo.Created;
                task.Fields = remote.Todo.Fields;
                task.Id = FLocal->Insert(task);
                localById.insert(task.Id, task);
                TtasksSyncRecord record{task.Id,     remote.Todo.Uid,    remote.Href,
                                        remote.ETag, remote.Todo.Object, remote.Todo.Fields};
                FState->Put(record);
                FRecords.insert(task.Id, record);
                handled.insert(task.Id);
                continue;
            }
            handled.insert(taskId);
            const auto local = localById.constFind(taskId);
            // Empty when only the local task matched. MergeInto() looks the id up in FRecords and
            // then merges without a base.
            TtasksSyncRecord record = FRecords.value(taskId);
            record.TaskId = taskId;
            MergeInto(record, local != localById.cend() ? &*local : nullptr, remote);
        }

        // Removals come after the fetched objects. A task moved to a new href is already handled
        // by its UID, so the vanished old href does not delete it.
        for (const QString &href : std::as_const(FRemoved)) {
            const QString taskId = taskByHref.value(href);
            if (taskId.isEmpty() || handled.contains(taskId))
                continue;
            handled.insert(taskId);
            const TtasksSyncRecord record = FRecords.value(taskId);
            const auto local = localById.constFind(taskId);
            if (local != localById.cend() && local->Fields != record.Base) {
                // Deleted on the server, changed here: the change wins, as a new resource.
                TWrite write;
                write.Record = record;
                // The old ETag belongs to a resource that is gone, and a write made conditional on
                // it could not succeed.
                write.Record.ETag.clear();
                write.Fields = local->Fields;
                write.Created = local->Created;
                FWrites.append(write);
                continue;
            }
            // Unchanged here since the last sync, or deleted here as well: the removal is followed
            // and the record goes too.
            if (local != localById.cend())
                FLocal->Remove(taskId);
            FState->Remove(taskId);
            FRecords.remove(taskId);
        }

        // What is left in the state had no news from the server, so only the local side can have
        // changed.
        for (const TtasksSyncRecord &record : std::as_const(FRecords)) {
            if (handled.contains(record.TaskId))
                continue;
            handled.insert(record.TaskId);
            const auto local = localById.constFind(record.TaskId);
            if (local == localById.cend()) {
                if (record.Href.isEmpty()) {
                    // Deleted here and without a place on the server: there is nothing to send.
                    // FRecords itself is not touched, as the loop is running over it.
                    FState->Remove(record.TaskId);
                    continue;
                }
                TWrite write;
                write.Kind = TWrite::TKind::Delete;
                write.Record = record;
                FWrites.append(write);
                continue;
            }
            // On the server and equal to the base: neither side changed.
            if (!record.Href.isEmpty() && local->Fields == record.Base)
                continue;
            TWrite write;
            write.Record = record;
            if (write.Record.Href.isEmpty()) {
                // Imported, or kept through a change of server. The resource is named after the
                // UID: abc becomes abc.ics.
                write.Record.Href = FClient->HrefFor(record.Uid + QStringLiteral(".ics"));
                write.Record.ETag.clear();
            }
            write.Fields = local->Fields;
            write.Created = local->Created;
            FWrites.append(write);
        }

        // Tasks without a record are new here. This list was read before the inserts above, so
        // tasks that just came from the server are not in it.
        for (const TtasksLocalTask &task : locals) {
            if (handled.contains(task.Id) || FRecords.contains(task.Id))
                continue;
            TWrite write;
            write.Record.TaskId = task.Id;
            // The task id becomes the UID, which lets a later run or import find the task even
            // without a record. The record itself is stored in OnWritten(), after the server has
            // accepted the object.
            write.Record.Uid = task.Id;
            write.Record.Href = FClient->HrefFor(task.Id + QStringLiteral(".ics"));
            write.Fields = task.Fields;
            write.Created = task.Created;
            FWrites.append(write);
        }
        FLocal->CommitBatch();
        // A committed batch can no longer be rolled back, so the flag is cleared before the
        // state's commit, which may throw.
        batch = false;
        FState->Commit();
    } catch (const std::exception &e) {
        if (batch) {
            // A second error while rolling back is dropped, so that Fail() reports the one that
            // stopped the step.
            try {
                FLocal->RollbackBatch();
            } catch (const std::exception &) {
            }
        }
        FState->Rollback();
        return Fail(QString::fromUtf8(e.what()));
    }
    WriteNext();
}

void TtasksSync::MergeInto(TtasksSyncRecord &aRecord, const TtasksLocalTask *aLocal,
                           const TRemote &aRemote) {
    // Tells a real base from the empty one of a new record. Without this, empty fields would pass
    // for the last synced state and conflicts would go unreported.
    const bool known = FRecords.contains(aRecord.TaskId);
    const TtasksSyncFields base = aRecord.Base;
    // Identity, version and object come from the server even where the local fields win, so the
    // next write carries the ETag just read.
    aRecord.Uid = aRemote.Todo.Uid;
    aRecord.Href = aRemote.Href;
    aRecord.ETag = aRemote.ETag;
    aRecord.Object = aRemote.Todo.Object;
    if (!aLocal) {
        if (known && aRemote.Todo.Fields == base) {
            // Deleted here, unchanged there.
            TWrite write;
            write.Kind = TWrite::TKind::Delete;
            write.Record = aRecord;
            FWrites.append(write);
            return;
        }
        // Deleted here, changed there: the change wins.
        TtasksLocalTask task;
        task.Id = aRecord.TaskId;
        task.Created = aRemote.Todo.Created;
        task.Fields = aRemote.Todo.Fields;
        // The record is filed under the id that Insert() returns.
        aRecord.TaskId = FLocal->Insert(task);
        aRecord.Base = aRemote.Todo.Fields;
        FState->Put(aRecord);
        FRecords.insert(aRecord.TaskId, aRecord);
        return;
    }
    const QString taskId = aRecord.TaskId;
    const TtasksSyncFields result =
        Merge(known ? &base : nullptr, aLocal->Fields, aRemote.Todo.Fields,
              [this, &taskId](const QString &aField, const QString &aLocalValue) {
                  Log(QStringLiteral("Sync conflict on task %1: the server's %2 was kept; the "
                                     "local %2 was: %3")
                          .arg(taskId, aField, aLocalValue));
              });
    // Both sides are compared with the result, and both may need a change. Base summary A and note
    // X, local B and X, remote A and Y give B and Y: the task gets the new note, the server the
    // new summary.
    if (result != aLocal->Fields) {
        TtasksLocalTask task = *aLocal;
        task.Fields = result;
        FLocal->Update(task);
    }
    if (result != aRemote.Todo.Fields) {
        TWrite write;
        write.Record = aRecord;
        // The base is what the server holds now, not the merged result. If the write meets a newer
        // version, OnRefetched() merges against it. The stored row stays as it was until
        // OnWritten().
        write.Record.Base = aRemote.Todo.Fields;
        write.Fields = result;
        write.Created = aLocal->Created;
        FWrites.append(write);
        return;
    }
    // Both sides hold the same fields now, so the record is stored without a write.
    aRecord.Base = result;
    FState->Put(aRecord);
    FRecords.insert(taskId, aRecord);
}

void TtasksSync::WriteNext() {
    // Starts requests until ParallelWrites are under way. After a failure no more are started, but
    // those already sent still get their replies handled.
    while (FWritesRunning < ParallelWrites && !FWrites.isEmpty() && !FWriteFailed) {
        TWrite write = FWrites.takeFirst();
        ++FWritesRunning;
        if (write.Kind == TWrite::TKind::Delete) {
            // The reply handler gets its own copy of the write, as the local one ends with this
            // pass of the loop.
            FClient->Delete(
                write.Record.Href, write.Record.ETag,
                [this, write](const TtasksDavReply &aReply) { OnWritten(write, aReply); });
            continue;
        }
        QByteArray object;
        try {
            TtasksIcalTodo todo{write.Record.Uid, write.Created, write.Fields, write.Record.Object};
            object = TasksIcal::WriteTodo(todo);
        } catch (const std::exception &e) {
            // The stored object cannot be read any more: write a fresh one.
            Log(QStringLiteral("Sync: task %1: %2")
                    .arg(write.Record.TaskId, QString::fromUtf8(e.what())));
            write.Record.Object.clear();
            object = TasksIcal::WriteTodo({write.Record.Uid, write.Created, write.Fields, {}});
        }
        // The text as sent is kept with the write and becomes the stored object once the server
        // accepts it.
        write.Record.Object = object;
        FClient->Put(write.Record.Href, object, write.Record.ETag,
                     [this, write](const TtasksDavReply &aReply) { OnWritten(write, aReply); });
    }
    // Only the last reply ends the run, so Done() or Fail() is not called while requests are still
    // open.
    if (FWritesRunning == 0 && (FWrites.isEmpty() || FWriteFailed)) {
        if (FWriteFailed)
            return Fail(FWriteError);
        Done();
    }
}

void TtasksSync::OnWritten(TWrite aWrite, const TtasksDavReply &aReply) {
    // Gives back the slot taken in WriteNext(). Each way out of this method either calls
    // WriteNext() or has a refetch that took the slot again, so the run cannot stall.
    --FWritesRunning;
    try {
        if (aWrite.Kind == TWrite::TKind::Delete) {
            // A 404 means that the resource is already gone, which is what the delete was for.
            if (aReply.Ok() || (aReply.Error.isEmpty() && aReply.Status == 404)) {
                FState->Remove(aWrite.Record.TaskId);
                FRecords.remove(aWrite.Record.TaskId);
            } else if (RefetchOnConflict(aWrite, aReply)) {
                return;
            } else {
                FWriteFailed = true;
                FWriteError = HttpError(aReply, QStringLiteral("Deleting a task"));
            }
        } else if (aReply.Ok()) {
            // With this ETag stored, FetchNext() recognises our own write when it is reported
            // later. If the server sent none, the object is fetched then.
            aWrite.Record.ETag = aReply.ETag;
            aWrite.Record.Base = aWrite.Fields;
            FState->Put(aWrite.Record);
            FRecords.insert(aWrite.Record.TaskId, aWrite.Record);
        } else if (RefetchOnConflict(aWrite, aReply)) {
            return;
        } else {
            FWriteFailed = true;
            FWriteError = HttpError(aReply, QStringLiteral("Sending a task"));
        }
    } catch (const std::exception &e) {
        // The server has the change but the state could not store it; the run stops as it does for
        // a refused write.
        FWriteFailed = true;
        FWriteError = QString::fromUtf8(e.what());
    }
    WriteNext();
}

bool TtasksSync::RefetchOnConflict(const TWrite &aWrite, const TtasksDavReply &aReply) {
    // Status 412 says that the ETag sent with the write no longer matches. After MaxRetries rounds
    // it is treated as an ordinary failure, so a resource that keeps changing cannot hold the run
    // for ever.
    if (!aReply.Error.isEmpty() || aReply.Status != 412 || aWrite.Tries >= MaxRetries)
        return false;
    // Changed on the server since we read it: fetch, merge, try again.
    ++FWritesRunning;
    // The slot counted just above keeps WriteNext() from ending the run while this request is
    // open. The callers therefore return without calling WriteNext().
    FClient->Get(aWrite.Record.Href,
                 [this, aWrite](const TtasksDavReply &aAnswer) { OnRefetched(aWrite, aAnswer); });
    return true;
}

void TtasksSync::OnRefetched(TWrite aWrite, const TtasksDavReply &aReply) {
    --FWritesRunning;
    // The count travels with the write through each further attempt.
    ++aWrite.Tries;
    try {
        if (aReply.Error.isEmpty() && aReply.Status == 404) {
            if (aWrite.Kind == TWrite::TKind::Delete) {
                // Deleted on both sides: only the record is left to drop.
                FState->Remove(aWrite.Record.TaskId);
                FRecords.remove(aWrite.Record.TaskId);
            } else {
                aWrite.Record.ETag.clear(); // gone meanwhile: the change wins, create it again
                FWrites.prepend(aWrite);
            }
            return WriteNext();
        }
        // Without an ETag the repeated write could not be tied to the version merged here.
        if (!aReply.Ok() || aReply.ETag.isEmpty())
            throw ESyncError(HttpError(aReply, QStringLiteral("Fetching a changed task")));
        const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(aReply.Body);
        if (todos.isEmpty())
            throw ESyncError(QStringLiteral("The server's copy of a task holds no task"));
        const TRemote remote{aWrite.Record.Href, aReply.ETag, todos.first()};
        if (aWrite.Kind == TWrite::TKind::Delete) {
            // Deleted here, changed there: the change wins.
            TtasksSyncRecord record = aWrite.Record;
            // Given no local task, MergeInto() either brings the changed task back or appends a
            // new delete with the fresh ETag. That delete starts with no tries, so the count is
            // carried over below; otherwise the limit would not hold.
            MergeInto(record, nullptr, remote);
            // MergeInto queued a delete again only when the server's copy equals the base.
            if (!FWrites.isEmpty() && FWrites.last().Kind == TWrite::TKind::Delete &&
                FWrites.last().Record.TaskId == record.TaskId)
                FWrites.last().Tries = aWrite.Tries;
            return WriteNext();
        }
        // The base is the server's version this write was built on. With base note X and due 1, a
        // write of Y and 1 and a server now at X and 2, the result is Y and 2 without a conflict.
        const TtasksSyncFields base = aWrite.Record.Base;
        const QString taskId = aWrite.Record.TaskId;
        const TtasksSyncFields result =
            Merge(&base, aWrite.Fields, remote.Todo.Fields,
                  [this, &taskId](const QString &aField, const QString &aLocalValue) {
                      Log(QStringLiteral("Sync conflict on task %1: the server's %2 was kept; "
                                         "the local %2 was: %3")
                              .arg(taskId, aField, aLocalValue));
                  });
        if (result != aWrite.Fields) {
            // The list from Reconcile() is gone, so the task is read again. If it was deleted
            // meanwhile, nothing is updated.
            for (const TtasksLocalTask &task : FLocal->ReadAll())
                if (task.Id == taskId) {
                    TtasksLocalTask changed = task;
                    changed.Fields = result;
                    FLocal->Update(changed);
                    break;
                }
        }
        aWrite.Record.ETag = remote.ETag;
        aWrite.Record.Object = remote.Todo.Object;
        aWrite.Record.Uid = remote.Todo.Uid;
        aWrite.Record.Base = remote.Todo.Fields;
        // The server already holds the merged result, so storing the record completes this write.
        if (result == remote.Todo.Fields) {
            FState->Put(aWrite.Record);
            FRecords.insert(taskId, aWrite.Record);
        } else {
            aWrite.Fields = result;
            // Put in front, so the retry goes out next, while the ETag just read is still fresh.
            FWrites.prepend(aWrite);
        }
    } catch (const std::exception &e) {
        FWriteFailed = true;
        FWriteError = QString::fromUtf8(e.what());
    }
    WriteNext();
}

void TtasksSync::Done() {
    try {
        // Stored only after all writes have succeeded. The token was read before them, so the next
        // run may get our own changes reported; their ETags are known by then and FetchNext()
        // leaves them out.
        FState->SetMeta(QStringLiteral("token"), FServerToken);
        FState->SetMeta(QStringLiteral("ctag"), QString::fromUtf8(FServerCTag));
    } catch (const std::exception &e) {
        return Fail(QString::fromUtf8(e.what()));
    }
    // Cleared before the signal, so a slot may start another run.
    FRunning = false;
    FLastRequests = FClient->RequestCount();
    FStateText = QStringLiteral("synced %1")
                     .arg(NuvClock::currentDateTime().toString(QStringLiteral("HH:mm")));
    emit Finished(FStateText);
}
