#include "tasks_sync_store.h"

#include "nuv_utils.h"
#include "tasks_settings.h"
#include "tasks_store.h"

#include <QFileInfo>
#include <memory>

namespace {

QString TagIdOf(QHash<QString, QString> &aTags, const QString &aTitle) {
    const QString title = aTitle.trimmed();
    const auto found = aTags.constFind(title);
    if (found != aTags.cend())
        return *found;
    const QString id = RandomId();
    TtasksStore::InsertTag(id, title, 0); // black, as a new tag is
    aTags.insert(title, id);
    return id;
}

} // namespace

QHash<QString, QString> TtasksStoreSyncLocal::TagIdsByTitle() {
    QHash<QString, QString> result;
    // The tags come by title, oldest first within one: keep the first of each.
    for (const TtasksTagRow &tag : TtasksStore::Tags()) {
        const QString title = tag.Title.trimmed();
        if (!result.contains(title))
            result.insert(title, tag.Id);
    }
    return result;
}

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
    TtasksTransaction transaction; // tags and tasks read as one state
    QHash<QString, QString> titles;
    for (const TtasksTagRow &tag : TtasksStore::Tags())
        titles.insert(tag.Id, tag.Title.trimmed());
    const std::vector<TtasksStore::TtasksFullTaskRow> rows = TtasksStore::AllTasks();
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
        for (const QString &tagId : row.TagIds) {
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
    TtasksTransaction transaction;
    QHash<QString, QString> tags = TagIdsByTitle();
    const QString id = TagIdOf(tags, aTitle);
    transaction.Commit();
    return id;
}

QString TtasksStoreSyncLocal::Insert(const TtasksLocalTask &aTask) {
    TtasksTransaction transaction;
    TtasksStore::TtasksFullTaskRow row;
    row.Id = aTask.Id;
    if (row.Id.isEmpty() || TtasksStore::HasTask(row.Id)) {
        do
            row.Id = RandomId();
        while (TtasksStore::HasTask(row.Id));
    }
    row.Summary = aTask.Fields.Summary;
    row.Note = aTask.Fields.Note;
    row.Created = aTask.Created;
    row.Due = aTask.Fields.Due;
    row.Finished = aTask.Fields.Finished;
    TtasksStore::InsertFullTask(row, TagIdsFor(aTask.Fields.Tags));
    transaction.Commit();
    return row.Id;
}

void TtasksStoreSyncLocal::Update(const TtasksLocalTask &aTask) {
    TtasksTransaction transaction;
    // The links are rewritten only when the titles changed: a task may carry two tags of
    // one title, which the titles alone cannot tell apart.
    TtasksSyncFields current;
    for (const QString &title : TtasksStore::TagTitlesOf(aTask.Id))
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
    if (current.Tags != wanted.Tags) {
        const QStringList tagIds = TagIdsFor(wanted.Tags);
        TtasksStore::UpdateFullTask(row, &tagIds);
    } else {
        TtasksStore::UpdateFullTask(row, nullptr);
    }
    transaction.Commit();
}

void TtasksStoreSyncLocal::Remove(const QString &aId) {
    TtasksStore::DeleteTaskAndLinks(aId);
}

void TtasksStoreSyncLocal::BeginBatch() {
    FBatch = std::make_unique<TtasksTransaction>();
}

void TtasksStoreSyncLocal::CommitBatch() {
    if (!FBatch)
        return;
    FBatch->Commit();
    FBatch.reset();
}

void TtasksStoreSyncLocal::RollbackBatch() {
    FBatch.reset(); // a guard left without Commit rolls back
}

namespace TasksStoreFiles {

namespace {
QString StatePath() {
    return TtasksSyncState::PathBeside(ExpandPathMacros(db_file));
}
} // namespace

int Export(const QString &aFileName) {
    TtasksStoreSyncLocal local;
    // Without a state file no task came from elsewhere: every UID is the task's id.
    const QString path = StatePath();
    TtasksSyncState state(QFileInfo::exists(path) ? path : QStringLiteral(":memory:"));
    return TasksSyncFiles::ExportFile(local, state, aFileName);
}

TasksSyncFiles::TImportResult Import(const QString &aFileName) {
    TtasksStoreSyncLocal local;
    TtasksSyncState state(StatePath());
    return TasksSyncFiles::Import(local, state, aFileName);
}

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
