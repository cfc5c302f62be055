/*
 * Moves tasks between the local store and a calendar file, using the sync state to tie UIDs to
 * task ids. Export joins both stores into one calendar. Import matches each entry by its recorded
 * UID or by the id derived from it, then updates, leaves or inserts the task and keeps its record
 * in step. Import wraps that work in transactions on both stores.
 */
#include "tasks_sync_files.h"

#include "nuv_savefile.h"
#include "tasks_sync_merge.h"

#include <QCryptographicHash>
#include <QFile>

namespace TasksSyncFiles {

int ExportFile(ItasksSyncLocal &aLocal, TtasksSyncState &aState, const QString &aFileName) {
    const QHash<QString, TtasksSyncRecord> records = aState.LoadAll();
    QList<TtasksIcalTodo> todos;
    for (const TtasksLocalTask &task : aLocal.ReadAll()) {
        TtasksIcalTodo todo;
        const auto record = records.constFind(task.Id);
        // A task without a record goes out under its own id. TaskIdForUid returns a 16-letter id
        // as it is, so importing the file again finds the same task.
        todo.Uid = record != records.cend() ? record->Uid : task.Id;
        todo.Object = record != records.cend() ? record->Object : QByteArray();
        todo.Created = task.Created;
        todo.Fields = task.Fields;
        todos.append(todo);
    }
    const QByteArray text = TasksIcal::WriteCalendar(todos);
    QString error;
    if (!WriteFileWhole(aFileName, text, error))
        throw ESyncError(QStringLiteral("Cannot write \"%1\": %2").arg(aFileName, error));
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
    // Checked before readAll, so an oversized file is never loaded into memory.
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
    for (TtasksIcalTodo todo : todos) {
        // Two entries without UID but with the same text get the same UID, so the second finds the
        // task of the first.
        if (todo.Uid.isEmpty()) {
            // No identity: the same file twice would duplicate it. The UID comes from the
            // text, and the object is written afresh when it goes to a server, which refuses
            // a task without UID.
            todo.Uid = QString::fromLatin1(
                QCryptographicHash::hash(todo.Object, QCryptographicHash::Sha1).toHex());
            todo.Object.clear();
        }
        const QString recorded = taskByUid.value(todo.Uid);
        QString taskId = recorded;
        const QString derived = TasksSyncMerge::TaskIdForUid(todo.Uid);
        // The derived id is used only when the recorded task is gone and no record claims the
        // derived one, so a task tied to another UID is not taken over.
        if (!locals.contains(taskId) && locals.contains(derived) && !records.contains(derived))
            taskId = derived;
        auto local = locals.find(taskId);
        TtasksSyncRecord record = records.value(taskId);
        if (!recorded.isEmpty() && recorded != taskId && local != locals.end()) {
            // Stored under the id its UID gives while the state still names another (the
            // task database committed, the state did not): the state follows the task.
            record = records.take(recorded);
            aState.Remove(recorded);
            record.TaskId = taskId;
            aState.Put(record);
            records.insert(taskId, record);
            taskByUid.insert(todo.Uid, taskId);
        }
        if (!taskId.isEmpty() && local != locals.end()) {
            if (local->Fields == todo.Fields) {
                ++result.Unchanged;
            } else {
                // The copy keeps the local id and creation time; only the fields come from the
                // file.
                TtasksLocalTask task = *local;
                task.Fields = todo.Fields;
                aLocal.Update(task);
                ++result.Updated;
            }
            // No record means the task was matched by its derived id alone. An existing record
            // keeps its Base, so the imported values count as a local change at the next sync.
            if (record.TaskId.isEmpty()) {
                record.TaskId = taskId;
                record.Uid = todo.Uid;
                record.Base = local->Fields;
                record.Object = todo.Object;
                aState.Put(record);
            }
            continue;
        }
        TtasksLocalTask task;
        task.Id = TasksSyncMerge::TaskIdForUid(todo.Uid);
        task.Created = todo.Created;
        task.Fields = todo.Fields;
        // Insert may return another id when the derived one is taken, so the maps and the record
        // below must use the returned id.
        task.Id = aLocal.Insert(task);
        locals.insert(task.Id, task);
        ++result.Added;
        // Known to the server already (an earlier sync)? Keep where it lives.
        if (record.TaskId.isEmpty()) {
            record.Uid = todo.Uid;
            record.Object = todo.Object;
            record.Base = todo.Fields;
        } else {
            aState.Remove(record.TaskId);
        }
        record.TaskId = task.Id;
        aState.Put(record);
        // With locals and this map updated, a later entry with the same UID reaches the branch for
        // existing tasks and is not inserted again.
        taskByUid.insert(todo.Uid, task.Id);
    }
    return result;
}

TImportResult Import(ItasksSyncLocal &aLocal, TtasksSyncState &aState, const QString &aFileName) {
    aState.Begin();
    bool batch = false;
    try {
        aLocal.BeginBatch();
        // The flag is true only while a batch is open. Once CommitBatch has returned, a failing
        // state commit must not roll back the batch.
        batch = true;
        const TImportResult result = ImportFile(aLocal, aState, aFileName);
        aLocal.CommitBatch();
        batch = false;
        aState.Commit();
        return result;
    } catch (...) {
        if (batch) {
            try {
                // A failure here is swallowed so that the state is still rolled back and the
                // caller gets the first error.
                aLocal.RollbackBatch();
            } catch (const std::exception &) {
            }
        }
        aState.Rollback();
        throw;
    }
}

} // namespace TasksSyncFiles
