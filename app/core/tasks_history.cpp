/*
 * Keeps the history of task changes as pairs of JSON versions, before and after, and uses those
 * pairs to put tasks back. A recorder reads the versions when it is built; Record reads them again
 * after the write, lets ChangeOf name the difference and inserts a row for each task that changed.
 * Restoring goes the other way: RestoreBefore and UndoLastSync choose stored versions and hand
 * them to PutBack, which gives the store one snapshot of those that differ from the present.
 * Pruning stands apart, on a SQLite connection of its own and a pool thread, and meets the
 * program's writes only through the file and the write lock it is given.
 */
#include "tasks_history.h"

#include "nuv_clock.h"
#include "nuv_utils.h"
#include "tasks_db.h"
#include "tasks_history_statements.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_store.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <sqlite3.h>

// ---------------------------------------------------------------------------------------
// Who writes

TtasksSourceScope::TtasksSourceScope(TtasksStore &aStore, const TtasksSource &aSource)
    : FStore(aStore) {
    // Without By the Server and Pass of aSource are ignored as well, and FSet stays false so that
    // the destructor leaves the store alone.
    if (aSource.By.isEmpty())
        return;
    // Copied before SetSource replaces it. Scopes on one store may nest, but must end in the
    // reverse order of their creation, or an older writer comes back too late.
    FPrevious = aStore.Source();
    FSet = true;
    aStore.SetSource(aSource);
}

TtasksSourceScope::~TtasksSourceScope() {
    if (FSet)
        FStore.SetSource(FPrevious);
}

namespace {

// A stored text of a version: null for NULL.
QString TextOf(const QJsonObject &aVersion, const char *aKey) {
    // A missing key, a JSON null and any value that is not text all answer the null string;
    // numbers are not converted.
    const QJsonValue value = aVersion.value(QLatin1String(aKey));
    return value.isString() ? value.toString() : QString();
}

// The 'Z' in the format is a plain letter, so the time has to be turned to UTC first. Prune writes
// its cutoff in this same form; with its fixed width, the order of the texts is the order of the
// times.
QString NowText() {
    return NuvClock::currentDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// Only the ids count when the tags of two versions are compared: a renamed tag or another "linked"
// text is no change of the task.
QStringList TagIdsOf(const QJsonObject &aVersion) {
    QStringList ids;
    for (const QJsonValue &tag : aVersion.value(QLatin1String("tags")).toArray())
        ids << tag.toObject().value(QLatin1String("id")).toString();
    // Sorted so that the same tags linked in another order compare equal.
    ids.sort();
    return ids;
}

// A column of an entry's row: the stored versions are JSON text, NULL where the task was not.
QJsonValue VersionOfText(const QString &aText) {
    // Null means the task was not there. Text that is no JSON object becomes undefined instead,
    // which Readable refuses; taken for null, it would make PutBack remove the task.
    if (aText.isNull())
        return QJsonValue(QJsonValue::Null);
    const QJsonDocument document = QJsonDocument::fromJson(aText.toUtf8());
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(QJsonValue::Undefined);
}

// Reads by position, so each statement given to ReadEntries has to select its columns in this
// order. Columns 8 and 9 are touched only with aVersions; a statement used without it need not
// select them.
TtasksHistoryEntry EntryOf(const TtasksRow &aRow, bool aVersions) {
    TtasksHistoryEntry entry;
    entry.Entry = aRow.Text(0).toLongLong();
    entry.TaskId = aRow.Text(1);
    entry.When = aRow.Text(2);
    entry.By = aRow.Text(3);
    entry.Server = aRow.Text(4);
    entry.Pass = aRow.Text(5);
    entry.Change = aRow.Text(6);
    entry.Summary = aRow.Text(7);
    if (aVersions) {
        entry.Before = VersionOfText(aRow.Text(8));
        entry.After = VersionOfText(aRow.Text(9));
    }
    return entry;
}

// The caller sets the parameters of aQuery beforehand. The entries keep the order of the
// statement's rows, on which UndoLastSync depends.
std::vector<TtasksHistoryEntry> ReadEntries(TtasksDB &aDatabase, const QString &aSQL,
                                            TtasksQuery &aQuery, bool aVersions) {
    std::vector<TtasksHistoryEntry> entries;
    aDatabase.ExecQueryEach(aSQL, &aQuery, [&](const TtasksRow &aRow) {
        entries.push_back(EntryOf(aRow, aVersions));
    });
    return entries;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Recording

namespace TasksHistory {

// A negative number of days switches recording off just as 0 does.
bool Recording() {
    return history_days > 0;
}

// An id that is not stored simply has no key in the answer; Record and PutBack read that absence
// as "no such task".
QHash<QString, TtasksHistoryVersion> VersionsOf(TtasksDB &aDatabase, const QStringList &aIds,
                                                TtasksQuery *aQuery) {
    QHash<QString, TtasksHistoryVersion> versions;
    if (aIds.isEmpty())
        return versions;
    std::unique_ptr<TtasksQuery> own;
    if (!aQuery) {
        own = aDatabase.NewQuery();
        aQuery = own.get();
    }
    // All ids travel as one JSON array in a single parameter, so the same prepared statement
    // serves one task or hundreds.
    aQuery->ParamByName(QStringLiteral("ids"))
        .SetAsString(QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(aIds)).toJson(QJsonDocument::Compact)));
    // The second statement runs on the same query with the same ids. If it fails too, its error
    // reaches the caller and no versions are answered.
    try {
        aDatabase.ExecQuery(SqlHistoryVersions, aQuery);
    } catch (const ESQLiteError &) {
        // Tags that cannot be read (another program broke their table) must not stop a
        // change: its versions are kept without the tags' titles.
        aDatabase.ExecQuery(SqlHistoryVersionsUntitled, aQuery);
    }
    for (aQuery->First(); !aQuery->Eof(); aQuery->Next()) {
        TtasksHistoryVersion version;
        // The text is kept beside the parsed object: Record stores it exactly as read, while
        // ChangeOf compares the objects.
        version.Text = aQuery->FieldByName(QStringLiteral("version")).AsString();
        version.Object = QJsonDocument::fromJson(version.Text.toUtf8()).object();
        versions.insert(aQuery->FieldByName(QStringLiteral("taskid")).AsString(), version);
    }
    aQuery->Close();
    return versions;
}

// Anything that is not an object, undefined included, counts as "the task was not there". Two
// absent versions are no change.
QString ChangeOf(const QJsonValue &aBefore, const QJsonValue &aAfter, bool aTick) {
    const bool was = aBefore.isObject(), is = aAfter.isObject();
    if (!was && !is)
        return QString();
    if (!was)
        return QStringLiteral("add");
    if (!is)
        return QStringLiteral("delete");
    const QJsonObject before = aBefore.toObject(), after = aAfter.toObject();
    // A key missing on one side differs from a null on the other, since a missing key reads as
    // undefined.
    const auto differs = [&](const char *aKey) {
        return before.value(QLatin1String(aKey)) != after.value(QLatin1String(aKey));
    };
    // The groups decide the name. A new "finished" alone is a tick even without aTick. A new "due"
    // alone is a tick with aTick and an edit without it. "finished" together with a new summary is
    // an edit, whatever aTick says.
    const bool fields = differs("summary") || differs("note") || differs("created");
    const bool due = differs("due");
    const bool finished = differs("finished");
    const bool tags = TagIdsOf(before) != TagIdsOf(after);
    const bool rule = differs("repeat");
    if (!fields && !due && !finished && !tags && !rule)
        return QString();
    // A tick finishes or reopens the task, or moves a repeating one on to its next date.
    if ((aTick || finished) && !fields && !tags && (finished || due || rule))
        return QStringLiteral("tick");
    // Tags or the rule changed alone have names of their own below; both at once are an edit.
    if (fields || due || finished || (tags && rule))
        return QStringLiteral("edit");
    return tags ? QStringLiteral("tag") : QStringLiteral("rule");
}

} // namespace TasksHistory

TtasksHistoryQueries::TtasksHistoryQueries() = default;
TtasksHistoryQueries::~TtasksHistoryQueries() = default;

// Has to be built before the change writes anything, as the versions read here become the "before"
// of its entries. The query is made at the first use and stays in aQueries for later recorders.
TtasksHistoryRecorder::TtasksHistoryRecorder(TtasksDB &aDatabase, TtasksHistoryQueries &aQueries,
                                             const QStringList &aIds)
    : FDatabase(aDatabase)
    , FQueries(aQueries)
    , FIds(aIds) {
    if (!FQueries.Versions)
        FQueries.Versions = FDatabase.NewQuery();
    FBefore = TasksHistory::VersionsOf(FDatabase, aIds, FQueries.Versions.get());
}

// Call it once the change has written, inside the same transaction. aIds must name every task that
// may still be stored: one given only to the constructor has no version in "after" and is recorded
// as deleted, and one given only here has none in FBefore and is recorded as added.
void TtasksHistoryRecorder::Record(const TtasksSource &aSource, const QString &aWhat,
                                   const QStringList &aIds) {
    const QHash<QString, TtasksHistoryVersion> after =
        TasksHistory::VersionsOf(FDatabase, aIds, FQueries.Versions.get());
    QStringList ids = FIds + aIds;
    // A task named both at the start and here gets one entry, not two.
    ids.removeDuplicates();
    const bool tick = aWhat == QLatin1String("finish") || aWhat == QLatin1String("unfinish");
    const QString at = NowText();
    for (const QString &id : ids) {
        const auto was = FBefore.constFind(id);
        const auto is = after.constFind(id);
        // A task without a version becomes a JSON null, which ChangeOf reads as absent.
        const QJsonValue before = was == FBefore.cend() ? QJsonValue() : QJsonValue(was->Object);
        const QJsonValue now = is == after.cend() ? QJsonValue() : QJsonValue(is->Object);
        QString change = TasksHistory::ChangeOf(before, now, tick);
        if (change.isEmpty())
            continue;
        // Comes after the check for an empty change, so a restore that altered nothing in a task
        // writes no entry for it.
        if (aWhat == QLatin1String("restore"))
            change = aWhat;
        if (!FQueries.Insert)
            FQueries.Insert = FDatabase.NewQuery();
        TtasksQuery &query = *FQueries.Insert;
        const QString beforeText = was == FBefore.cend() ? QString() : was->Text;
        const QString afterText = is == after.cend() ? QString() : is->Text;
        // A deleted task has no present version, so its entry takes the summary it had before.
        const QString summary = TextOf(now.isObject() ? now.toObject() : before.toObject(), "summary");
        // The query is reused from entry to entry, while server, pass, summary, before and after
        // are set only when there is something to set. Without clearing, an entry could carry over
        // such a value from the one before it.
        query.Params().Clear();
        query.ParamByName(QStringLiteral("taskid")).SetAsString(id);
        query.ParamByName(QStringLiteral("at")).SetAsString(at);
        query.ParamByName(QStringLiteral("by")).SetAsString(
            aSource.By.isEmpty() ? TtasksSource::Window : aSource.By);
        if (!aSource.Server.isEmpty())
            query.ParamByName(QStringLiteral("server")).SetAsString(aSource.Server);
        if (!aSource.Pass.isEmpty())
            query.ParamByName(QStringLiteral("pass")).SetAsString(aSource.Pass);
        query.ParamByName(QStringLiteral("change")).SetAsString(change);
        if (!summary.isNull())
            query.ParamByName(QStringLiteral("summary")).SetAsString(summary);
        // What the entry takes in the file, near enough: its texts and a row's upkeep.
        query.ParamByName(QStringLiteral("size"))
            .SetAsInteger(beforeText.toUtf8().size() + afterText.toUtf8().size() +
                          summary.toUtf8().size() + at.size() + 64);
        if (!beforeText.isNull())
            query.ParamByName(QStringLiteral("before")).SetAsString(beforeText);
        if (!afterText.isNull())
            query.ParamByName(QStringLiteral("after")).SetAsString(afterText);
        FDatabase.ExecQuery(SqlHistoryInsert, &query);
    }
}

// ---------------------------------------------------------------------------------------
// Reading

namespace TasksHistory {

// With a task id the versions are read whatever aVersions says. The test is for null, not for
// empty: an empty id that is not null asks for the task of that id, not for all entries.
std::vector<TtasksHistoryEntry> Entries(TtasksDB &aDatabase, const QString &aTaskId,
                                        bool aVersions) {
    auto query = aDatabase.NewQuery();
    if (!aTaskId.isNull()) {
        query->ParamByName(QStringLiteral("taskid")).SetAsString(aTaskId);
        return ReadEntries(aDatabase, SqlHistoryOfTask, *query, true);
    }
    return ReadEntries(aDatabase, aVersions ? SqlHistoryListFull : SqlHistoryList, *query,
                       aVersions);
}

// aResult is left untouched when the answer is false.
bool Entry(TtasksDB &aDatabase, qint64 aEntry, TtasksHistoryEntry &aResult) {
    auto query = aDatabase.NewQuery();
    query->ParamByName(QStringLiteral("entry")).SetAsInteger(aEntry);
    const std::vector<TtasksHistoryEntry> found =
        ReadEntries(aDatabase, SqlHistoryEntry, *query, true);
    if (found.empty())
        return false;
    aResult = found.front();
    return true;
}

QStringList StoredTaskIds(TtasksDB &aDatabase) {
    QStringList ids;
    auto query = aDatabase.NewQuery();
    aDatabase.ExecQueryEach(SqlHistoryStoredTasks, query.get(),
                            [&](const TtasksRow &aRow) { ids << aRow.Text(0); });
    return ids;
}

// A null version gives an empty list. A tag without a title still adds an empty text, so the list
// is as long as the version's list of tags.
QStringList TagTitlesOf(const QJsonValue &aVersion) {
    QStringList titles;
    for (const QJsonValue &tag : aVersion.toObject().value(QLatin1String("tags")).toArray())
        titles << tag.toObject().value(QLatin1String("title")).toString();
    return titles;
}

QStringList TasksOfTag(TtasksDB &aDatabase, const QString &aTagId) {
    QStringList ids;
    if (!Recording())
        return ids;
    auto query = aDatabase.NewQuery();
    query->ParamByName(QStringLiteral("tagid")).SetAsString(aTagId);
    aDatabase.ExecQueryEach(SqlHistoryTasksOfTag, query.get(),
                            [&](const TtasksRow &aRow) { ids << aRow.Text(0); });
    return ids;
}

// Versions that are no objects are turned into null because QJsonObject drops a key whose value is
// undefined; this way all eight keys are there in every answer.
QJsonObject ToJson(const TtasksHistoryEntry &aEntry) {
    return {{QStringLiteral("entry"), aEntry.Entry},
            {QStringLiteral("task"), aEntry.TaskId},
            {QStringLiteral("when"), aEntry.When},
            {QStringLiteral("by"), aEntry.By},
            {QStringLiteral("server"), aEntry.Server.isEmpty() ? QJsonValue() : QJsonValue(aEntry.Server)},
            {QStringLiteral("change"), aEntry.Change},
            {QStringLiteral("before"), aEntry.Before.isObject() ? aEntry.Before : QJsonValue()},
            {QStringLiteral("after"), aEntry.After.isObject() ? aEntry.After : QJsonValue()}};
}

// ---------------------------------------------------------------------------------------
// Putting back

namespace {

// The tag a version's link names: the same tag while it is stored, else the oldest of its
// title, else a new one of that title (black, as a new tag is). A link to a tag that was
// never stored here (another program's) stays as it was written.
QString TagFor(TtasksStore &aStore, const QJsonObject &aTag, QHash<QString, QString> &aMade) {
    // aMade holds the tags made during one PutBack, by trimmed title, so that several tasks that
    // had the same vanished tag share one new tag: " Home" and "Home" lead to the same id.
    TtasksDB &db = aStore.Database();
    const QString id = TextOf(aTag, "id");
    const QString title = TextOf(aTag, "title");
    auto query = db.NewQuery();
    // The id goes before the title: a tag that was renamed since is still the same tag.
    if (!id.isEmpty()) {
        query->ParamByName(QStringLiteral("tagid")).SetAsString(id);
        db.ExecQuery(SqlHistoryTagExists, query.get());
        if (!query->Eof())
            return id;
    }
    // Without a title there is nothing to search for or to make, so the link keeps the id it was
    // written with.
    if (title.trimmed().isEmpty())
        return id;
    if (aMade.contains(title.trimmed()))
        return aMade.value(title.trimmed());
    // The query has just run with "tagid"; it starts afresh for the other statement.
    query->Params().Clear();
    query->ParamByName(QStringLiteral("title")).SetAsString(title);
    db.ExecQuery(SqlHistoryTagOfTitle, query.get());
    if (!query->Eof())
        return query->FieldByName(QStringLiteral("tagid")).AsString();
    const QString made = RandomId();
    // The tag is stored at once, before PutBack hands its snapshot to the store, because the links
    // of that snapshot refer to its id.
    aStore.InsertTag(made, title.trimmed(), 0);
    aMade.insert(title.trimmed(), made);
    return made;
}

// Whether a version is one the history wrote: no task (null), or an object with every field
// as a text or null, its tags and its rule. Anything else (a row another program changed) is
// not put back.
bool Readable(const QJsonValue &aVersion) {
    // Null is a valid version and means "remove the task"; undefined is not and falls to the next
    // test.
    if (aVersion.isNull())
        return true;
    if (!aVersion.isObject())
        return false;
    const QJsonObject version = aVersion.toObject();
    // A missing key is neither text nor null, so a version that lacks one of its fields is
    // refused.
    const auto textOrNull = [](const QJsonObject &aObject, const char *aKey) {
        const QJsonValue value = aObject.value(QLatin1String(aKey));
        return value.isString() || value.isNull();
    };
    for (const char *key : {"summary", "note", "created", "due", "finished"})
        if (!textOrNull(version, key))
            return false;
    const QJsonValue tags = version.value(QLatin1String("tags"));
    if (!tags.isArray())
        return false;
    for (const QJsonValue &tag : tags.toArray())
        if (!tag.isObject() || !textOrNull(tag.toObject(), "id") ||
            !textOrNull(tag.toObject(), "title") || !textOrNull(tag.toObject(), "linked"))
            return false;
    // Null stands for a task without a rule, but a missing "repeat" is refused. Where there is a
    // rule its text must not be empty, and zone, extra and start must be texts, though they may be
    // empty ones.
    const QJsonValue repeat = version.value(QLatin1String("repeat"));
    if (repeat.isNull())
        return true;
    const QJsonObject rule = repeat.toObject();
    if (!repeat.isObject() || !rule.value(QLatin1String("rule")).isString() ||
        rule.value(QLatin1String("rule")).toString().isEmpty())
        return false;
    for (const char *key : {"zone", "extra", "start"})
        if (!rule.value(QLatin1String(key)).isString())
            return false;
    return true;
}

// 0 means that the task is not stored now.
qint64 StoredRowId(TtasksDB &aDatabase, const QString &aTaskId) {
    auto query = aDatabase.NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(aTaskId);
    aDatabase.ExecQuery(SqlHistoryTaskRowId, query.get());
    return query->Eof() ? 0 : query->FieldByName(QStringLiteral("rid")).AsInteger();
}

} // namespace

QStringList PutBack(TtasksStore &aStore, const QHash<QString, QJsonValue> &aVersions) {
    TtasksDB &db = aStore.Database();
    // A QHash has no fixed order; sorting makes the tasks, and any tags made for them, come in the
    // same order each time.
    QStringList ids = aVersions.keys();
    ids.sort();
    const QHash<QString, TtasksHistoryVersion> current = VersionsOf(db, ids);
    // All versions are checked before the first is worked on. TagFor may store new tags in the
    // loop below, so a version refused halfway would leave tags behind for a restore that never
    // took place.
    for (const QString &id : ids)
        if (!Readable(aVersions.value(id)))
            throw EHistoryError(
                QStringLiteral("The version of task \"%1\" cannot be read").arg(id));
    TtasksSnapshot target;
    QHash<QString, QString> made;
    for (const QString &id : ids) {
        QJsonValue version = aVersions.value(id);
        TtasksSnapshot::TTask task;
        std::vector<TtasksSnapshot::TLink> links;
        if (version.isObject()) {
            QJsonObject object = version.toObject();
            task.RowId = StoredRowId(db, id); // its place stays; a task gone gets a new one
            task.Id = id;
            task.Summary = TextOf(object, "summary");
            task.Note = TextOf(object, "note");
            task.Created = TextOf(object, "created");
            task.Due = TextOf(object, "due");
            task.Finished = TextOf(object, "finished");
            // A null rule turns into an empty object here, which makes all four texts null.
            const QJsonObject repeat = object.value(QLatin1String("repeat")).toObject();
            task.Repeat = {TextOf(repeat, "rule"), TextOf(repeat, "zone"),
                           TextOf(repeat, "extra"), TextOf(repeat, "start")};
            // The version's tags as they are found now, so that it compares with the task.
            QJsonArray tags;
            // Two tags of a version can end up as one. If it had tags A and B, both titled "Home",
            // and only B is still stored, A is found by its title as B, and the second link to B
            // is dropped.
            QStringList linked;
            for (const QJsonValue &tag : object.value(QLatin1String("tags")).toArray()) {
                const QString tagId = TagFor(aStore, tag.toObject(), made);
                if (linked.contains(tagId))
                    continue;
                linked << tagId;
                // Only the id is replaced. The title stays as the version had it, which does no
                // harm as ChangeOf compares tags by id.
                QJsonObject found = tag.toObject();
                found.insert(QStringLiteral("id"), tagId);
                tags.append(found);
                links.push_back({tagId, id, TextOf(tag.toObject(), "linked")});
            }
            object.insert(QStringLiteral("tags"), tags);
            version = object;
        }
        // Compares with the task as it is now, so a restore done twice changes nothing the second
        // time. The name of the change does not matter here, only whether there is one, hence no
        // tick.
        const auto now = current.constFind(id);
        if (ChangeOf(now == current.cend() ? QJsonValue() : QJsonValue(now->Object), version,
                     false)
                .isEmpty())
            continue;
        // An id in Ids without a task in Tasks is one to be removed, so the id is added before the
        // null versions are skipped.
        target.Ids << id;
        if (!version.isObject())
            continue;
        target.Tasks.push_back(task);
        target.Links.insert(target.Links.end(), links.begin(), links.end());
    }
    if (!target.Ids.isEmpty())
        aStore.RestoreAsChange(target);
    return target.Ids;
}

// The whole version goes back, not just what this one entry changed: restoring the task to before
// entry 5 also undoes what entry 7 did to it.
QString RestoreBefore(TtasksStore &aStore, qint64 aEntry) {
    TtasksHistoryEntry entry;
    if (!Entry(aStore.Database(), aEntry, entry))
        throw EHistoryError(QStringLiteral("no history entry %1").arg(aEntry));
    const QStringList changed = PutBack(aStore, {{entry.TaskId, entry.Before}});
    // The entry of an added task has no version before it, so the summary comes from the one
    // after.
    const QString summary =
        TextOf((entry.Before.isObject() ? entry.Before : entry.After).toObject(), "summary");
    if (changed.isEmpty())
        return QStringLiteral("\"%1\" is as it was before entry %2 already").arg(summary).arg(aEntry);
    if (!entry.Before.isObject())
        return QStringLiteral("removed \"%1\", which was not there before entry %2")
            .arg(summary)
            .arg(aEntry);
    return QStringLiteral("put back \"%1\" as it was before entry %2").arg(summary).arg(aEntry);
}

QString UndoLastSync(TtasksStore &aStore) {
    TtasksDB &db = aStore.Database();
    auto query = db.NewQuery();
    db.ExecQuery(SqlHistoryLastSyncPass, query.get());
    if (query->Eof())
        return QStringLiteral("no sync has changed tasks here");
    const QString pass = query->FieldByName(QStringLiteral("pass")).AsString();
    // The changes that put it back belong to a pass of their own that names it.
    const QString undoPass = QStringLiteral("undo:") + pass;
    query->Params().Clear();
    query->ParamByName(QStringLiteral("pass")).SetAsString(undoPass);
    // Entries under the undo's own pass are the mark that it was done. An undo that found nothing
    // to change leaves no such mark and can be asked for again.
    db.ExecQuery(SqlHistoryPassExists, query.get());
    if (!query->Eof())
        return QStringLiteral("the last sync's changes were put back already");

    query->Params().Clear();
    query->ParamByName(QStringLiteral("pass")).SetAsString(pass);
    // Each task as it was before the pass's first change of it, and after its last.
    QHash<QString, QJsonValue> before, after;
    // Relies on the statement giving the oldest entry first. If the pass took a task from v1 to v2
    // and then to v3, "before" keeps v1, as later entries do not replace it, and "after" ends at
    // v3.
    for (const TtasksHistoryEntry &entry : ReadEntries(db, SqlHistoryOfPass, *query, true)) {
        if (!before.contains(entry.TaskId))
            before.insert(entry.TaskId, entry.Before);
        after.insert(entry.TaskId, entry.After);
    }
    QHash<QString, QJsonValue> versions;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (it.value().isObject()) // a task the sync added stays
            versions.insert(it.key(), it.value());

    TtasksSource source = aStore.Source();
    source.Pass = undoPass;
    // TtasksSourceScope ignores a source without By, and the undo pass would be lost with it; then
    // the check above could not tell that the sync was already undone.
    if (source.By.isEmpty())
        source.By = TtasksSource::Window;
    // Has to be a named object that lives until PutBack returns, since the store's writer falls
    // back as soon as it ends.
    const TtasksSourceScope scope(aStore, source);
    int changed = 0, deleted = 0;
    // Counts only the tasks PutBack did change. A task the sync left stored counts as changed, one
    // with no version after the sync as deleted.
    for (const QString &id : PutBack(aStore, versions))
        ++(after.value(id).isObject() ? changed : deleted);
    return QStringLiteral("put back %1 %2 the last sync changed and %3 it deleted")
        .arg(changed)
        .arg(changed == 1 ? QStringLiteral("task") : QStringLiteral("tasks"))
        .arg(deleted);
}

// ---------------------------------------------------------------------------------------
// Pruning

namespace {

// One statement on a connection of the prune's own; raises the engine's message.
class TPruneConnection {
public:
    // Opened without the create flag, so a file that vanished meanwhile is an error and not a new
    // empty database.
    explicit TPruneConnection(const QString &aPath) {
        const int rc = sqlite3_open_v2(QFile::encodeName(aPath).constData(), &FHandle,
                                       SQLITE_OPEN_READWRITE, nullptr);
        if (rc != SQLITE_OK)
            Fail();
        // Lets a statement wait for another connection's lock for this long before it fails as
        // busy.
        sqlite3_busy_timeout(FHandle, TtasksDB::BusyTimeoutMSecs);
    }
    ~TPruneConnection() { sqlite3_close_v2(FHandle); }

    // Runs aSQL with aText or aNumber as its parameter ?1; answers the first column of the
    // first row (0 without one) and whether there was a row.
    qint64 Run(const QString &aSQL, const QVariant &aParam = QVariant(), bool *aRow = nullptr) {
        // Takes a single step: a delete does all its work in it, and of a query only the first row
        // is read. An invalid aParam leaves ?1 unbound, which SQLite reads as NULL.
        sqlite3_stmt *statement = nullptr;
        const QByteArray sql = aSQL.toUtf8();
        if (sqlite3_prepare_v2(FHandle, sql.constData(), int(sql.size()), &statement, nullptr) !=
            SQLITE_OK)
            Fail();
        if (aParam.typeId() == QMetaType::QString) {
            const QByteArray text = aParam.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the text; the byte array is gone by the time the
            // statement runs.
            sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        } else if (aParam.isValid()) {
            sqlite3_bind_int64(statement, 1, aParam.toLongLong());
        }
        const int step = sqlite3_step(statement);
        // Read before the statement is finalized, as its columns end with it. The failure is
        // raised only afterwards, so the statement is released in either case.
        const qint64 value = step == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
        sqlite3_finalize(statement);
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            Fail();
        if (aRow)
            *aRow = step == SQLITE_ROW;
        return value;
    }
    // The rows removed by the latest delete; read it before another one runs on this connection.
    int Changes() const { return sqlite3_changes(FHandle); }

private:
    [[noreturn]] void Fail() {
        throw ESQLiteError(QString::fromUtf8(FHandle ? sqlite3_errmsg(FHandle) : "out of memory"));
    }
    sqlite3 *FHandle = nullptr;
};

} // namespace

int Prune(const QString &aDatabasePath, int aDays, const QDateTime &aNowUtc,
          const std::atomic<bool> *aCancel, qint64 aMinBoundBytes, QRecursiveMutex *aWriteLock) {
    if (!QFileInfo::exists(aDatabasePath))
        return 0;
    TPruneConnection db(aDatabasePath);
    bool there = false;
    // A database in which no history table was made yet has nothing to prune.
    db.Run(QStringLiteral("select 1 from sqlite_master where name='kelo_history'"), {}, &there);
    if (!there)
        return 0;
    // Without a flag the prune cannot be stopped early.
    const auto cancelled = [aCancel] { return aCancel && aCancel->load(); };
    int removed = 0;
    // Short steps, each its own transaction: a write of the window waits for one at most.
    const auto removeAll = [&](const QString &aSQL, const QVariant &aParam) {
        // Repeats the statement until it removes nothing. The flag is looked at between steps, so
        // a step once begun is completed and counted.
        for (;;) {
            if (cancelled())
                return;
            int changes = 0;
            {
                // Held for one step only and released at the end of this block, which lets the
                // program's own writes in between. QMutexLocker accepts a null mutex and then
                // locks nothing.
                const QMutexLocker locker(aWriteLock);
                db.Run(aSQL, aParam);
                changes = db.Changes();
            }
            removed += changes;
            if (changes == 0)
                return;
        }
    };
    // Keeps the days within 0 to MaxDays: -5 becomes 0 and 40000 becomes 36500.
    const int days = qBound(0, aDays, MaxDays);
    // No days: every entry goes, also one made this very second.
    const QString cutoff =
        days == 0 ? QStringLiteral("9999-12-31T23:59:59Z")
                  : aNowUtc.toUTC().addDays(-days).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    removeAll(SqlHistoryPruneOlder, cutoff);
    // With the default minimum of 50 MiB, tasks of 100 MiB would allow 20 and so get 50, while
    // tasks of 400 MiB get 80. The size is measured after the old entries went, so those no longer
    // count.
    const qint64 bound = qMax(aMinBoundBytes, db.Run(SqlHistoryTasksSize) / 5);
    if (!cancelled() && db.Run(SqlHistorySize) > bound) {
        bool over = false;
        // The last entry to go is determined once, before the removal begins, so that entries
        // written meanwhile do not move the limit. Without a row there is nothing to remove.
        const qint64 last = db.Run(SqlHistoryOverBound, bound, &over);
        if (over)
            removeAll(SqlHistoryPruneUpTo, last);
    }
    return removed;
}

} // namespace TasksHistory

// ---------------------------------------------------------------------------------------
// The pruner

TtasksHistoryPruner::TtasksHistoryPruner(QObject *aParent)
    : QObject(aParent) {
    // One thread, so that a second Start waits for the prune before it instead of running beside
    // it.
    FPool.setMaxThreadCount(1);
}

TtasksHistoryPruner::~TtasksHistoryPruner() {
    // The flag goes first, or the wait would last for the whole prune. The wait is needed because
    // the job reads FCancel and uses this object until its end.
    FCancel = true;
    FPool.waitForDone();
}

// Settings, clock and path are read here, on the caller's thread; the job works with copies of
// them. Only the lock is shared, and it belongs to aDatabase.
void TtasksHistoryPruner::Start(TtasksDB &aDatabase) {
    const int days = history_days;
    const QDateTime now = NuvClock::currentDateTime().toUTC();
    const QString path = aDatabase.DatabasePath();
    QRecursiveMutex *lock = &aDatabase.Lock();
    QPointer<TtasksHistoryPruner> self(this);
    FPool.start([this, self, path, lock, days, now] {
        // Stays at -1 when Prune throws, which is how listeners tell a failure from a prune that
        // removed nothing.
        int removed = -1;
        QString error;
        try {
            removed = TasksHistory::Prune(path, days, now, &FCancel, TasksHistory::MinBoundBytes,
                                          lock);
        } catch (const std::exception &e) {
            // The exception ends here as a text, since none may leave a job of the thread pool.
            error = QString::fromUtf8(e.what());
        }
        // The log and the listeners live on the pruner's own thread.
        QMetaObject::invokeMethod(
            this,
            [self, removed, error] {
                if (!error.isEmpty())
                    TasksLog().WriteLine(
                        QStringLiteral("The history could not be pruned: %1").arg(error));
                if (self)
                    emit self->Pruned(removed);
            },
            Qt::QueuedConnection);
    });
}
