/*
 * Carries the sync's reads and changes to the task database. Reading joins three queries in memory
 * under the database lock and raises when one of them fails. Each change runs as a function inside
 * one transaction, which holds the lock, compares the database's failure count before and after,
 * and commits only when it has not moved. The tag helpers map trimmed titles to tag ids, create
 * missing tags and replace a task's links; they take no lock and open no transaction themselves,
 * so they must be called from within such a change.
 */
#include "tasks_sync_store.h"

#include "nuv_utils.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"

#include <QMutexLocker>

namespace {

// An empty string stands for a missing value in the sync's fields. With aEmptyIsNull it is cleared
// to null, so a task without a due date holds null and not an empty text; DateText does the
// reverse when reading.
void SetText(TtasksQuery &aQuery, const QString &aName, const QString &aValue, bool aEmptyIsNull) {
    if (aEmptyIsNull && aValue.isEmpty())
        aQuery.ParamByName(aName).Clear();
    else
        aQuery.ParamByName(aName).SetAsString(aValue);
}

QString DateText(const TtasksField &aField) {
    return aField.IsNull() ? QString() : DateTimeToDbText(aField.AsDateTime());
}

} // namespace

void TtasksDbSyncLocal::InTransaction(const QString &aWhat, const std::function<void()> &aChange) {
    QMutexLocker locker(&DBLock());
    TtasksDB &db = TasksDB();
    db.Connect();
    // A failed statement may raise this count without throwing, so aChange can return normally
    // with an error behind it. The count is compared with its value from before the change, not
    // with zero, because earlier failures stay in it: 3 before and 4 after means a rollback.
    const quint64 failures = db.FailureCount();
    db.StartTransaction();
    try {
        aChange();
    } catch (...) {
        // The transaction is closed before the exception goes on, unchanged, to the caller.
        db.Rollback();
        throw;
    }
    if (db.FailureCount() != failures) {
        db.Rollback();
        throw ESyncError(QStringLiteral("%1 failed; see the log").arg(aWhat));
    }
    db.Commit();
}

QList<TtasksLocalTask> TtasksDbSyncLocal::ReadAll() {
    // One lock covers all three queries, so no change made through InTransaction can fall between
    // them and leave links that do not match the titles already read.
    QMutexLocker locker(&DBLock());
    QHash<QString, QString> titles;
    {
        auto query = TasksDB().NewQuery();
        TasksDB().ExecQuery(SqlTagList, query.get());
        // An inactive query is a failure and not an empty table. Raising keeps the caller from
        // taking an incomplete list for the whole.
        if (!query->Active())
            throw ESyncError(QStringLiteral("Reading the tags failed; see the log"));
        for (query->First(); !query->Eof(); query->Next())
            titles.insert(query->FieldByName(QStringLiteral("tagid")).AsString(),
                          query->FieldByName(QStringLiteral("title")).AsString());
    }
    QHash<QString, QStringList> tagsOfTask;
    {
        auto query = TasksDB().NewQuery();
        TasksDB().ExecQuery(SqlTaskLinkListAll, query.get());
        if (!query->Active())
            throw ESyncError(QStringLiteral("Reading the tag links failed; see the log"));
        for (query->First(); !query->Eof(); query->Next()) {
            const auto title =
                titles.constFind(query->FieldByName(QStringLiteral("tagid")).AsString());
            // A link whose tag is not in the list, or whose title is blank, adds nothing to the
            // task.
            if (title != titles.cend() && !title->trimmed().isEmpty())
                tagsOfTask[query->FieldByName(QStringLiteral("taskid")).AsString()].append(
                    title->trimmed());
        }
    }
    QList<TtasksLocalTask> result;
    auto query = TasksDB().NewQuery();
    TasksDB().ExecQuery(SqlTaskListAll, query.get());
    if (!query->Active())
        throw ESyncError(QStringLiteral("Reading the tasks failed; see the log"));
    result.reserve(query->RecordCount());
    for (query->First(); !query->Eof(); query->Next()) {
        TtasksLocalTask task;
        task.Id = query->FieldByName(QStringLiteral("taskid")).AsString();
        task.Created = DateText(query->FieldByName(QStringLiteral("createddt")));
        task.Fields.Summary = query->FieldByName(QStringLiteral("summary")).AsString();
        task.Fields.Note = query->FieldByName(QStringLiteral("note")).AsString();
        task.Fields.Due = DateText(query->FieldByName(QStringLiteral("duedt")));
        task.Fields.Finished = DateText(query->FieldByName(QStringLiteral("finisheddt")));
        task.Fields.Tags = tagsOfTask.value(task.Id);
        task.Fields.NormalizeTags();
        result.append(std::move(task));
    }
    return result;
}

// Titles are trimmed but keep their case: "Home" and " Home " share one key, "home" has its own. A
// failed read raises, which makes the surrounding transaction roll back.
QHash<QString, QString> TtasksDbSyncLocal::TagIdsByTitle() {
    QHash<QString, QString> result;
    auto query = TasksDB().NewQuery();
    TasksDB().ExecQuery(SqlTagList, query.get());
    if (!query->Active())
        throw ESyncError(QStringLiteral("Reading the tags failed; see the log"));
    // The list runs oldest first within a title: keep the first of each.
    for (query->First(); !query->Eof(); query->Next()) {
        const QString title = query->FieldByName(QStringLiteral("title")).AsString().trimmed();
        if (!result.contains(title))
            result.insert(title, query->FieldByName(QStringLiteral("tagid")).AsString());
    }
    return result;
}

// A new tag's id also goes into aTags, so a later call with the same map finds it and creates no
// second tag. A failed insert goes unnoticed here and the id is still returned; InTransaction then
// raises before it can reach the sync.
QString TtasksDbSyncLocal::TagId(QHash<QString, QString> &aTags, const QString &aTitle) {
    const QString title = aTitle.trimmed();
    const auto found = aTags.constFind(title);
    if (found != aTags.cend())
        return *found;
    const QString id = RandomId();
    auto query = TasksDB().NewQuery();
    query->ParamByName(QStringLiteral("tagid")).SetAsString(id);
    query->ParamByName(QStringLiteral("title")).SetAsString(title);
    query->ParamByName(QStringLiteral("color")).SetAsInteger(0); // black, as a new tag is
    TasksDB().ExecQuery(SqlTagInsert, query.get());
    aTags.insert(title, id);
    return id;
}

QString TtasksDbSyncLocal::FindOrCreateTag(const QString &aTitle) {
    QString id;
    InTransaction(QStringLiteral("Creating a tag"), [&] {
        QHash<QString, QString> tags = TagIdsByTitle();
        id = TagId(tags, aTitle);
    });
    return id;
}

// Replaces the task's links as a whole: the old ones are purged first, so an empty aTitles leaves
// the task without tags. The tags themselves stay, even when nothing links to them any more.
void TtasksDbSyncLocal::WriteLinks(const QString &aTaskId, const QStringList &aTitles) {
    QHash<QString, QString> tags = TagIdsByTitle();
    auto purge = TasksDB().NewQuery();
    purge->ParamByName(QStringLiteral("taskid")).SetAsString(aTaskId);
    TasksDB().ExecQuery(SqlTaskLinkPurge, purge.get());
    QSet<QString> linked;
    auto link = TasksDB().NewQuery();
    for (const QString &title : aTitles) {
        const QString tagId = TagId(tags, title);
        // Titles that differ only in outer spaces lead to one tag. For "Work" and "Work " the
        // second call to TagId gets the id of the first and is skipped, so the link is inserted
        // once.
        if (linked.contains(tagId))
            continue;
        linked.insert(tagId);
        link->ParamByName(QStringLiteral("taskid")).SetAsString(aTaskId);
        link->ParamByName(QStringLiteral("tagid")).SetAsString(tagId);
        TasksDB().ExecQuery(SqlTaskLinkInsert, link.get());
    }
}

QString TtasksDbSyncLocal::Insert(const TtasksLocalTask &aTask) {
    QString id = aTask.Id;
    InTransaction(QStringLiteral("Adding a task"), [&] {
        auto fetch = TasksDB().NewQuery();
        auto taken = [&](const QString &aId) {
            fetch->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
            TasksDB().ExecQuery(SqlTaskFetch, fetch.get());
            return !fetch->Active() || !fetch->Eof();
        };
        // The caller's id is kept when it is free; otherwise a random one takes its place. The id
        // in use may therefore differ from aTask.Id, and the caller must go by the returned one.
        if (id.isEmpty() || taken(id)) {
            do
                id = RandomId();
            while (taken(id));
        }
        auto query = TasksDB().NewQuery();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(id);
        SetText(*query, QStringLiteral("summary"), aTask.Fields.Summary, false);
        SetText(*query, QStringLiteral("note"), aTask.Fields.Note, true);
        SetText(*query, QStringLiteral("createddt"), aTask.Created, true);
        SetText(*query, QStringLiteral("duedt"), aTask.Fields.Due, true);
        SetText(*query, QStringLiteral("finisheddt"), aTask.Fields.Finished, true);
        TasksDB().ExecQuery(SqlTaskInsertFull, query.get());
        // Part of the same transaction, so a link that fails takes the new task row back with it.
        WriteLinks(id, aTask.Fields.Tags);
    });
    return id;
}

void TtasksDbSyncLocal::Update(const TtasksLocalTask &aTask) {
    // The links are rewritten only when the titles changed: a task may carry two tags of
    // one title, which the titles alone cannot tell apart.
    TtasksSyncFields current;
    {
        // This scope ends before InTransaction takes the same lock again.
        QMutexLocker locker(&DBLock());
        auto query = TasksDB().NewQuery();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(aTask.Id);
        TasksDB().ExecQuery(SqlTaskTagTitles, query.get());
        if (!query->Active())
            throw ESyncError(QStringLiteral("Reading the tag links failed; see the log"));
        for (query->First(); !query->Eof(); query->Next()) {
            const QString title = query->FieldByName(QStringLiteral("title")).AsString().trimmed();
            if (!title.isEmpty())
                current.Tags.append(title);
        }
        current.NormalizeTags();
    }
    TtasksSyncFields wanted = aTask.Fields;
    // Both sides of the comparison below go through NormalizeTags, so only differences that remain
    // after it cause the links to be rewritten.
    wanted.NormalizeTags();
    InTransaction(QStringLiteral("Changing a task"), [&] {
        auto query = TasksDB().NewQuery();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(aTask.Id);
        SetText(*query, QStringLiteral("summary"), wanted.Summary, false);
        SetText(*query, QStringLiteral("note"), wanted.Note, false);
        SetText(*query, QStringLiteral("duedt"), wanted.Due, true);
        SetText(*query, QStringLiteral("finisheddt"), wanted.Finished, true);
        TasksDB().ExecQuery(SqlTaskUpdateFull, query.get());
        if (current.Tags != wanted.Tags)
            WriteLinks(aTask.Id, wanted.Tags);
    });
}

void TtasksDbSyncLocal::Remove(const QString &aId) {
    InTransaction(QStringLiteral("Deleting a task"), [&] {
        auto query = TasksDB().NewQuery();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
        // Both statements take the same taskid parameter, so the value set once serves the task
        // and its links.
        TasksDB().ExecQuery(SqlTaskDelete, query.get());
        TasksDB().ExecQuery(SqlTaskLinkPurge, query.get());
    });
}
