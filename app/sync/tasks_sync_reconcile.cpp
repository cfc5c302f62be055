// Bringing both sides together: what the server changed is stored here, what changed here
// is queued for the server, and a conflict keeps the local value in a copy of the task.
#include "tasks_sync.h"

#include "nuv_clock.h"
#include "tasks_caldav.h"
#include "tasks_sync_merge.h"

#include <QSet>

void TtasksSync::Reconcile() {
    // What this step changes here is stored at once, with its state: many tasks from the
    // server cost one commit, not one each, and a failure leaves both as they were.
    bool batch = false;
    try {
        FState->Begin();
        FLocal->BeginBatch();
        batch = true;
        // Read in the transaction, with the tasks: an import in another program since the
        // start maps UIDs to tasks in the state too, and one between the two reads would
        // leave its tasks without their UIDs here (and send them under other UIDs).
        FRecords = LoadRecords();
        // What the last pass sent: read once, then the queue of this pass takes its place.
        FPending = FState->Pending();
        FState->ClearPending();
        QHash<QString, TtasksLocalTask> localById;
        const QList<TtasksLocalTask> locals = FLocal->ReadAll();
        for (const TtasksLocalTask &task : locals)
            localById.insert(task.Id, task);
        // A task set aside and deleted here since is set aside no more.
        for (auto it = FRefused.begin(); it != FRefused.end();) {
            if (localById.contains(it.key())) {
                ++it;
                continue;
            }
            FState->RemoveRefused(it.key());
            it = FRefused.erase(it);
        }
        QHash<QString, QString> taskByHref;
        QHash<QString, QString> taskByUid;
        for (const TtasksSyncRecord &record : std::as_const(FRecords)) {
            if (!record.Href.isEmpty())
                taskByHref.insert(record.Href, record.TaskId);
            taskByUid.insert(record.Uid, record.TaskId);
        }
        QSet<QString> handled;

        for (const QString &href : std::as_const(FRemoved))
            if (FSkipped.contains(href)) {
                FState->RemoveSkipped(href);
                FSkipped.remove(href);
            }
        if (!FAcceptServerDeletes && !FRemoved.isEmpty()) {
            // The server no longer lists any task synced here: a server that lost or hides
            // its data, more likely than a user who deleted everything. Nothing is deleted
            // here until the user accepts it.
            bool all = true;
            QSet<QString> kept;
            for (const TtasksSyncRecord &record : std::as_const(FRecords)) {
                if (record.Href.isEmpty())
                    continue;
                if (!FRemoved.contains(record.Href)) {
                    all = false;
                    break;
                }
                if (localById.contains(record.TaskId))
                    kept.insert(record.Href);
            }
            if (all && !kept.isEmpty()) {
                FKept = int(kept.size());
                FRemoved.subtract(kept);
                for (const QString &href : std::as_const(kept))
                    handled.insert(taskByHref.value(href));
            }
        }

        for (const TRemote &remote : std::as_const(FFetched)) {
            QString taskId = taskByHref.value(remote.Href);
            if (taskId.isEmpty())
                taskId = taskByUid.value(remote.Todo.Uid);
            const QString derived = TasksSyncMerge::TaskIdForUid(remote.Todo.Uid);
            if (!localById.contains(taskId) && localById.contains(derived) &&
                !FRecords.contains(derived)) {
                // Stored here under the id its UID gives, while the state (if any) still
                // names another: the task database committed, the state did not.
                if (FRecords.contains(taskId)) {
                    TtasksSyncRecord record = FRecords.take(taskId);
                    FState->Remove(taskId);
                    record.TaskId = derived;
                    FState->Put(record);
                    FRecords.insert(derived, record);
                }
                taskId = derived;
            }
            if (taskId.isEmpty()) {
                // New on the server.
                TtasksLocalTask task;
                task.Id = TasksSyncMerge::TaskIdForUid(remote.Todo.Uid);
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
            TtasksSyncRecord record = FRecords.value(taskId);
            record.TaskId = taskId;
            MergeInto(record, local != localById.cend() ? &*local : nullptr, remote);
        }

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
                write.Record.ETag.clear();
                write.Fields = local->Fields;
                write.Created = local->Created;
                FWrites.append(write);
                continue;
            }
            if (local != localById.cend())
                FLocal->Remove(taskId);
            FState->Remove(taskId);
            FRecords.remove(taskId);
        }

        for (const TtasksSyncRecord &record : std::as_const(FRecords)) {
            if (handled.contains(record.TaskId))
                continue;
            handled.insert(record.TaskId);
            const auto local = localById.constFind(record.TaskId);
            if (local == localById.cend()) {
                if (record.Href.isEmpty()) {
                    FState->Remove(record.TaskId);
                    continue;
                }
                TWrite write;
                write.Kind = TWrite::TKind::Delete;
                write.Record = record;
                FWrites.append(write);
                continue;
            }
            if (!record.Href.isEmpty() && local->Fields == record.Base)
                continue;
            // Refused by the server as it is: tried again once it changes.
            if (SetAside(record.TaskId, local->Fields))
                continue;
            TWrite write;
            write.Record = record;
            if (write.Record.Href.isEmpty()) {
                write.Record.Href = FClient->HrefFor(ResourceName(record.Uid, record.TaskId) +
                                                     QStringLiteral(".ics"));
                write.Record.ETag.clear();
            }
            write.Fields = local->Fields;
            write.Created = local->Created;
            FWrites.append(write);
        }

        for (const TtasksLocalTask &task : locals) {
            if (handled.contains(task.Id) || FRecords.contains(task.Id) ||
                SetAside(task.Id, task.Fields))
                continue;
            QueueNew(task);
        }
        for (const TWrite &write : std::as_const(FWrites))
            if (write.Kind == TWrite::TKind::Put)
                FState->PutPending(write.Record.TaskId, TtasksSyncState::DigestOf(write.Fields));
        FLocal->CommitBatch();
        batch = false;
        FState->Commit();
    } catch (const std::exception &e) {
        if (batch) {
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
    // The server's copy is this device's own upload of the last pass, which ended before
    // the state recorded it: what it sent is the base, and a change made here since is no
    // conflict.
    const auto pending = FPending.constFind(aRecord.TaskId);
    const bool ours =
        pending != FPending.cend() && *pending == TtasksSyncState::DigestOf(aRemote.Todo.Fields);
    const bool known = ours || FRecords.contains(aRecord.TaskId);
    const TtasksSyncFields base = ours ? aRemote.Todo.Fields : aRecord.Base;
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
        aRecord.TaskId = FLocal->Insert(task);
        aRecord.Base = aRemote.Todo.Fields;
        FState->Put(aRecord);
        FRecords.insert(aRecord.TaskId, aRecord);
        return;
    }
    const QString taskId = aRecord.TaskId;
    const TtasksSyncFields result = Resolve(*aLocal, known ? &base : nullptr, aRemote.Todo.Fields);
    if (result != aLocal->Fields) {
        TtasksLocalTask task = *aLocal;
        task.Fields = result;
        FLocal->Update(task);
    }
    if (result != aRemote.Todo.Fields) {
        TWrite write;
        write.Record = aRecord;
        write.Record.Base = aRemote.Todo.Fields;
        write.Fields = result;
        write.Created = aLocal->Created;
        FWrites.append(write);
        return;
    }
    aRecord.Base = result;
    FState->Put(aRecord);
    FRecords.insert(taskId, aRecord);
}

bool TtasksSync::SetAside(const QString &aTaskId, const TtasksSyncFields &aFields) const {
    const auto refusal = FRefused.constFind(aTaskId);
    return refusal != FRefused.cend() && refusal->Digest == TtasksSyncState::DigestOf(aFields);
}

TtasksSyncFields TtasksSync::Resolve(const TtasksLocalTask &aLocal, const TtasksSyncFields *aBase,
                                     const TtasksSyncFields &aRemote) {
    const TasksSyncMerge::TResult result = TasksSyncMerge::Merge(aBase, aLocal.Fields, aRemote);
    if (result.Conflicts.isEmpty())
        return result.Fields;
    // What was typed here stays visible: a copy of the task with every local value, an
    // ordinary new task that goes up to the server with this run.
    TtasksLocalTask copy;
    copy.Created = aLocal.Created;
    copy.Fields = aLocal.Fields;
    copy.Fields.Summary = QStringLiteral("%1 (conflict %2)")
                              .arg(aLocal.Fields.Summary,
                                   NuvClock::currentDateTime().toString(QStringLiteral("HH:mm")));
    copy.Id = FLocal->Insert(copy);
    ++FConflicts;
    for (const TasksSyncMerge::TConflict &conflict : result.Conflicts)
        Log(QStringLiteral("Sync conflict on task %1: the server's %2 was kept; the local %2 "
                           "(\"%3\") is kept in the task \"%4\"")
                .arg(aLocal.Id, conflict.Field, conflict.LocalValue, copy.Fields.Summary));
    QueueNew(copy);
    return result.Fields;
}

void TtasksSync::QueueNew(const TtasksLocalTask &aTask) {
    TWrite write;
    write.Record.TaskId = aTask.Id;
    write.Record.Uid = aTask.Id;
    write.Record.Href = FClient->HrefFor(ResourceName(aTask.Id, aTask.Id) + QStringLiteral(".ics"));
    write.Fields = aTask.Fields;
    write.Created = aTask.Created;
    FWrites.append(write);
}
