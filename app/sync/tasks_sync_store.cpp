/*
 * Carries tasks between the sync's form, where a task names its tags by title, and the store's,
 * where it links to them by id. Titles are trimmed on both ways, so reading and writing agree on
 * what one tag is. Insert, Update and FindOrCreateTag each set the writer for the history, open a
 * transaction and commit at their end, so an exception on the way rolls back. Between BeginBatch
 * and CommitBatch an outer transaction stays open and these writes share one pass id. The
 * functions at the end join this adapter to a sync state on the same database for export and
 * import.
 */
#include "tasks_sync_store.h"

#include "nuv_utils.h"
#include "tasks_db.h"
#include "tasks_store.h"

#include <QFileInfo>
#include <memory>

TtasksStoreSyncLocal::TtasksStoreSyncLocal(TtasksStore &aStore, const TtasksSource &aSource)
    : FStore(aStore)
    , FSource(aSource) {}

// Adds a tag it creates to aTags, so a title met again in the same call finds that tag instead of
// making a second one. It writes to the store, so callers open the transaction.
QString TtasksStoreSyncLocal::TagIdOf(QHash<QString, QString> &aTags, const QString &aTitle) {
    const QString title = aTitle.trimmed();
    const auto found = aTags.constFind(title);
    if (found != aTags.cend())
        return *found;
    const QString id = RandomId();
    FStore.InsertTag(id, title, 0); // black, as a new tag is
    aTags.insert(title, id);
    return id;
}

QHash<QString, QString> TtasksStoreSyncLocal::TagIdsByTitle() {
    QHash<QString, QString> result;
    // The tags come by title, oldest first within one: keep the first of each.
    for (const TtasksTagRow &tag : FStore.Tags()) {
        const QString title = tag.Title.trimmed();
        if (!result.contains(title))
            result.insert(title, tag.Id);
    }
    return result;
}

// Answers ids in the order of the titles, each once: "Home" and " Home" give one id.
QStringList TtasksStoreSyncLocal::TagIdsFor(const QStringList &aTitles) {
    QHash<QString, QString> tags = TagIdsByTitle();
    QStringList ids;
    for (const QString &title : aTitles) {
        const QString id = TagIdOf(tags, title);
        if (!ids.contains(id))
            ids << id;
    }
    return ids;
}

QList<TtasksLocalTask> TtasksStoreSyncLocal::ReadAll() {
    TtasksTransaction transaction(FStore.Database()); // tags and tasks read as one state
    QHash<QString, QString> titles;
    for (const TtasksTagRow &tag : FStore.Tags())
        titles.insert(tag.Id, tag.Title.trimmed());
    const std::vector<TtasksStore::TtasksFullTaskRow> rows = FStore.AllTasks();
    // The rows are in memory by now, so the transaction need not stay open while they are
    // converted.
    transaction.Commit();

    QList<TtasksLocalTask> result;
    result.reserve(qsizetype(rows.size()));
    for (const TtasksStore::TtasksFullTaskRow &row : rows) {
        TtasksLocalTask task;
        task.Id = row.Id;
        task.Created = row.Created;
        task.Fields.Summary = row.Summary;
        task.Fields.Note = row.Note;
        task.Fields.Due = row.Due;
        task.Fields.Finished = row.Finished;
        task.Fields.Repeat = row.Repeat.Rule;
        task.Fields.RepeatZone = row.Repeat.Zone;
        task.Fields.RepeatExtra = row.Repeat.Extra;
        task.Fields.RepeatStart = row.Repeat.Start;
        for (const QString &tagId : row.TagIds) {
            // An id with no tag gives an empty title, so it is left out just as a tag with a blank
            // title is.
            const QString title = titles.value(tagId);
            if (!title.isEmpty())
                task.Fields.Tags.append(title);
        }
        task.Fields.NormalizeTags();
        result.append(std::move(task));
    }
    return result;
}

QString TtasksStoreSyncLocal::FindOrCreateTag(const QString &aTitle) {
    // Declared before the transaction and so destroyed after it: the writer is still set while the
    // transaction commits or rolls back.
    const TtasksSourceScope source(FStore, FSource);
    TtasksTransaction transaction(FStore.Database());
    QHash<QString, QString> tags = TagIdsByTitle();
    const QString id = TagIdOf(tags, aTitle);
    transaction.Commit();
    return id;
}

QString TtasksStoreSyncLocal::Insert(const TtasksLocalTask &aTask) {
    const TtasksSourceScope source(FStore, FSource);
    TtasksTransaction transaction(FStore.Database());
    TtasksStore::TtasksFullTaskRow row;
    row.Id = aTask.Id;
    // A given id is kept only while no task has it. Callers must go on with the id returned, which
    // may differ from the one passed in.
    if (row.Id.isEmpty() || FStore.HasTask(row.Id)) {
        do
            row.Id = RandomId();
        while (FStore.HasTask(row.Id));
    }
    row.Summary = aTask.Fields.Summary;
    row.Note = aTask.Fields.Note;
    row.Created = aTask.Created;
    row.Due = aTask.Fields.Due;
    row.Finished = aTask.Fields.Finished;
    row.Repeat = {aTask.Fields.Repeat, aTask.Fields.RepeatZone, aTask.Fields.RepeatExtra,
                  aTask.Fields.RepeatStart};
    FStore.InsertFullTask(row, TagIdsFor(aTask.Fields.Tags));
    transaction.Commit();
    return row.Id;
}

void TtasksStoreSyncLocal::Update(const TtasksLocalTask &aTask) {
    const TtasksSourceScope source(FStore, FSource);
    TtasksTransaction transaction(FStore.Database());
    // The links are rewritten only when the titles changed: a task may carry two tags of
    // one title, which the titles alone cannot tell apart.
    TtasksSyncFields current;
    // Trims and drops blanks as ReadAll does; otherwise a stored " Home" would look like a change
    // from "Home".
    for (const QString &title : FStore.TagTitlesOf(aTask.Id))
        if (!title.trimmed().isEmpty())
            current.Tags.append(title.trimmed());
    current.NormalizeTags();
    TtasksSyncFields wanted = aTask.Fields;
    wanted.NormalizeTags();

    TtasksStore::TtasksFullTaskRow row;
    row.Id = aTask.Id;
    row.Summary = wanted.Summary;
    row.Note = wanted.Note;
    row.Due = wanted.Due;
    row.Finished = wanted.Finished;
    row.Repeat = {wanted.Repeat, wanted.RepeatZone, wanted.RepeatExtra, wanted.RepeatStart};
    // With tags a and b both titled "Home", a the older, TagIdsFor answers a alone, so rewriting
    // unchanged links would lose b.
    if (current.Tags != wanted.Tags) {
        const QStringList tagIds = TagIdsFor(wanted.Tags);
        FStore.UpdateFullTask(row, &tagIds);
    } else {
        FStore.UpdateFullTask(row, nullptr);
    }
    transaction.Commit();
}

void TtasksStoreSyncLocal::Remove(const QString &aId) {
    const TtasksSourceScope source(FStore, FSource);
    FStore.DeleteTaskAndLinks(aId);
}

// Each write builds its source scope from FSource, so it picks up the pass set here.
void TtasksStoreSyncLocal::BeginBatch() {
    FBatch = std::make_unique<TtasksTransaction>(FStore.Database());
    // The changes of one batch (a sync pass, an import) are undone together.
    FSource.Pass = RandomId();
}

void TtasksStoreSyncLocal::CommitBatch() {
    FSource.Pass.clear();
    if (!FBatch)
        return;
    // If this throws, FBatch is still held, and RollbackBatch can then drop it.
    FBatch->Commit();
    FBatch.reset();
}

void TtasksStoreSyncLocal::RollbackBatch() {
    FSource.Pass.clear();
    FBatch.reset(); // a guard left without Commit rolls back
}

namespace TasksStoreFiles {

std::unique_ptr<TtasksSyncState> StateOf(TtasksStore &aStore) {
    return std::make_unique<TtasksSyncState>(aStore.Database());
}

int Export(TtasksStore &aStore, const QString &aFileName) {
    TtasksStoreSyncLocal local(aStore);
    // The temporary state lives until the whole call has returned.
    return TasksSyncFiles::ExportFile(local, *StateOf(aStore), aFileName);
}

TasksSyncFiles::TImportResult Import(TtasksStore &aStore, const QString &aFileName) {
    TtasksStoreSyncLocal local(aStore, TtasksSource::Of(TtasksSource::Import));
    return TasksSyncFiles::Import(local, *StateOf(aStore), aFileName);
}

// A count of 1 gives "1 task"; 0 gives "0 tasks".
QString ExportText(int aCount, const QString &aFileName) {
    return QStringLiteral("Exported %1 %2 to %3")
        .arg(aCount)
        .arg(aCount == 1 ? QStringLiteral("task") : QStringLiteral("tasks"), aFileName);
}

QString ImportText(const TasksSyncFiles::TImportResult &aResult) {
    return QStringLiteral("Imported: %1 added, %2 updated, %3 unchanged")
        .arg(aResult.Added)
        .arg(aResult.Updated)
        .arg(aResult.Unchanged);
}

} // namespace TasksStoreFiles
