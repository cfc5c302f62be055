#include "tasks_sync_plan.h"

#include "tasks_sync_merge.h"

namespace TasksSyncPlan {

namespace {

using TKind = TAction::TKind;

TAction Action(TKind aKind) {
    TAction action;
    action.Kind = aKind;
    return action;
}

TAction RecordAction(TKind aKind, const TtasksSyncRecord &aRecord) {
    TAction action = Action(aKind);
    action.Record = aRecord;
    return action;
}

TAction Upload(const TtasksSyncRecord &aRecord, const TtasksSyncFields &aFields,
               const QString &aCreated) {
    TAction action = RecordAction(TKind::Put, aRecord);
    action.Fields = aFields;
    action.Created = aCreated;
    return action;
}

// The upload of a task the server does not have yet, as a new resource named by the task's
// id (which is its UID too).
TAction UploadNew(const TInput &aInput, const TtasksLocalTask &aTask) {
    TtasksSyncRecord record;
    record.TaskId = aTask.Id;
    record.Uid = aTask.Id;
    record.Href = aInput.NewHref(aTask.Id, aTask.Id);
    return Upload(record, aTask.Fields, aTask.Created);
}

bool SetAside(const TInput &aInput, const QString &aTaskId, const TtasksSyncFields &aFields) {
    const auto refusal = aInput.Refused.constFind(aTaskId);
    return refusal != aInput.Refused.cend() &&
           refusal->Digest == TtasksSyncState::DigestOf(aFields);
}

} // namespace

TtasksSyncFields Resolve(const TInput &aInput, const TtasksLocalTask &aLocal,
                         const TtasksSyncFields *aBase, const TtasksSyncFields &aRemote,
                         TPlan &aPlan) {
    const TasksSyncMerge::TResult result = TasksSyncMerge::Merge(aBase, aLocal.Fields, aRemote);
    if (result.Conflicts.isEmpty())
        return result.Fields;
    // What was typed here stays visible: a copy of the task with every local value, an
    // ordinary new task that goes up to the server with this run.
    TtasksLocalTask copy;
    copy.Id = aInput.NewId();
    copy.Created = aLocal.Created;
    copy.Fields = aLocal.Fields;
    copy.Fields.Summary =
        QStringLiteral("%1 (conflict %2)").arg(aLocal.Fields.Summary, aInput.ConflictTime);
    TAction insert = Action(TKind::InsertLocal);
    insert.Task = copy;
    aPlan.Actions.append(insert);
    ++aPlan.Conflicts;
    for (const TasksSyncMerge::TConflict &conflict : result.Conflicts)
        aPlan.Log.append(QStringLiteral("Sync conflict on task %1: the server's %2 was kept; the "
                                        "local %2 (\"%3\") is kept in the task \"%4\"")
                             .arg(aLocal.Id, conflict.Field, conflict.LocalValue,
                                  copy.Fields.Summary));
    aPlan.Actions.append(UploadNew(aInput, copy));
    return result.Fields;
}

void Merge(const TInput &aInput, TtasksSyncRecord aRecord, bool aKnown,
           const TtasksLocalTask *aLocal, const TRemote &aRemote, TPlan &aPlan) {
    // The server's copy is this device's own upload of the last pass, which ended before
    // the state recorded it: what it sent is the base, and a change made here since is no
    // conflict.
    const auto pending = aInput.Pending.constFind(aRecord.TaskId);
    const bool ours = pending != aInput.Pending.cend() &&
                      *pending == TtasksSyncState::DigestOf(aRemote.Todo.Fields);
    aKnown = aKnown || ours;
    const TtasksSyncFields base = ours ? aRemote.Todo.Fields : aRecord.Base;
    aRecord.Uid = aRemote.Todo.Uid;
    aRecord.Href = aRemote.Href;
    aRecord.ETag = aRemote.ETag;
    aRecord.Object = aRemote.Todo.Object;
    if (!aLocal) {
        if (aKnown && aRemote.Todo.Fields == base) {
            // Deleted here, unchanged there.
            aPlan.Actions.append(RecordAction(TKind::Delete, aRecord));
            return;
        }
        // Deleted here, changed there: the change wins.
        TAction insert = Action(TKind::InsertLocal);
        insert.Task.Id = aRecord.TaskId;
        insert.Task.Created = aRemote.Todo.Created;
        insert.Task.Fields = aRemote.Todo.Fields;
        aPlan.Actions.append(insert);
        aRecord.Base = aRemote.Todo.Fields;
        aPlan.Actions.append(RecordAction(TKind::PutRecord, aRecord));
        return;
    }
    const TtasksSyncFields result =
        Resolve(aInput, *aLocal, aKnown ? &base : nullptr, aRemote.Todo.Fields, aPlan);
    if (result != aLocal->Fields) {
        TAction update = Action(TKind::UpdateLocal);
        update.Task = *aLocal;
        update.Task.Fields = result;
        aPlan.Actions.append(update);
    }
    if (result != aRemote.Todo.Fields) {
        // The server's copy is the base from here on, recorded with the merged task: an
        // upload cut off before it lands leaves a change made here against that copy, never
        // a conflict with it.
        aRecord.Base = aRemote.Todo.Fields;
        aPlan.Actions.append(RecordAction(TKind::PutRecord, aRecord));
        aPlan.Actions.append(Upload(aRecord, result, aLocal->Created));
        return;
    }
    aRecord.Base = result;
    aPlan.Actions.append(RecordAction(TKind::PutRecord, aRecord));
}

TPlan Plan(const TInput &aInput) {
    TPlan plan;
    QHash<QString, TtasksSyncRecord> records = aInput.Records;
    QHash<QString, TtasksLocalTask> localById;
    for (const TtasksLocalTask &task : aInput.Locals)
        localById.insert(task.Id, task);
    // A task set aside and deleted here since is set aside no more.
    TInput input = aInput;
    for (auto it = input.Refused.begin(); it != input.Refused.end();) {
        if (localById.contains(it.key())) {
            ++it;
            continue;
        }
        TtasksSyncRecord gone;
        gone.TaskId = it.key();
        plan.Actions.append(RecordAction(TKind::RemoveRefused, gone));
        it = input.Refused.erase(it);
    }
    QHash<QString, QString> taskByHref;
    QHash<QString, QString> taskByUid;
    for (const TtasksSyncRecord &record : std::as_const(records)) {
        if (!record.Href.isEmpty())
            taskByHref.insert(record.Href, record.TaskId);
        taskByUid.insert(record.Uid, record.TaskId);
    }
    QSet<QString> handled;
    QSet<QString> removed = input.Removed;

    for (const QString &href : std::as_const(removed))
        if (input.Skipped.contains(href)) {
            TAction action = Action(TKind::RemoveSkipped);
            action.Href = href;
            plan.Actions.append(action);
        }
    if (!input.AcceptServerDeletes && !removed.isEmpty()) {
        // The server no longer lists any task synced here: a server that lost or hides its
        // data, more likely than a user who deleted everything. Nothing is deleted here
        // until the user accepts it.
        bool all = true;
        QSet<QString> kept;
        for (const TtasksSyncRecord &record : std::as_const(records)) {
            if (record.Href.isEmpty())
                continue;
            if (!removed.contains(record.Href)) {
                all = false;
                break;
            }
            if (localById.contains(record.TaskId))
                kept.insert(record.Href);
        }
        if (all && !kept.isEmpty()) {
            plan.Kept = int(kept.size());
            removed.subtract(kept);
            for (const QString &href : std::as_const(kept))
                handled.insert(taskByHref.value(href));
        }
    }

    for (const TRemote &remote : input.Fetched) {
        QString taskId = taskByHref.value(remote.Href);
        if (taskId.isEmpty())
            taskId = taskByUid.value(remote.Todo.Uid);
        const QString derived = TasksSyncMerge::TaskIdForUid(remote.Todo.Uid);
        if (!localById.contains(taskId) && localById.contains(derived) &&
            !records.contains(derived)) {
            // Stored here under the id its UID gives, while the state (if any) still names
            // another: a task stored before its state was, by an earlier release.
            if (records.contains(taskId)) {
                TtasksSyncRecord record = records.take(taskId);
                plan.Actions.append(RecordAction(TKind::RemoveRecord, record));
                record.TaskId = derived;
                plan.Actions.append(RecordAction(TKind::PutRecord, record));
                records.insert(derived, record);
            }
            taskId = derived;
        }
        if (taskId.isEmpty()) {
            // New on the server.
            TtasksLocalTask task;
            task.Id = derived;
            if (localById.contains(task.Id))
                task.Id = input.NewId();
            task.Created = remote.Todo.Created;
            task.Fields = remote.Todo.Fields;
            TAction insert = Action(TKind::InsertLocal);
            insert.Task = task;
            plan.Actions.append(insert);
            localById.insert(task.Id, task);
            const TtasksSyncRecord record{task.Id,     remote.Todo.Uid,    remote.Href,
                                          remote.ETag, remote.Todo.Object, remote.Todo.Fields};
            plan.Actions.append(RecordAction(TKind::PutRecord, record));
            records.insert(task.Id, record);
            handled.insert(task.Id);
            continue;
        }
        handled.insert(taskId);
        const auto local = localById.constFind(taskId);
        TtasksSyncRecord record = records.value(taskId);
        record.TaskId = taskId;
        Merge(input, record, records.contains(taskId),
              local != localById.cend() ? &*local : nullptr, remote, plan);
    }

    for (const QString &href : std::as_const(removed)) {
        const QString taskId = taskByHref.value(href);
        if (taskId.isEmpty() || handled.contains(taskId))
            continue;
        handled.insert(taskId);
        const TtasksSyncRecord record = records.value(taskId);
        const auto local = localById.constFind(taskId);
        if (local != localById.cend() && local->Fields != record.Base) {
            // Deleted on the server, changed here: the change wins, as a new resource.
            // Recorded so: an upload cut off goes up again as new, not onto the gone copy.
            TtasksSyncRecord again = record;
            again.ETag.clear();
            plan.Actions.append(RecordAction(TKind::PutRecord, again));
            plan.Actions.append(Upload(again, local->Fields, local->Created));
            continue;
        }
        if (local != localById.cend()) {
            TAction remove = Action(TKind::RemoveLocal);
            remove.Task.Id = taskId;
            plan.Actions.append(remove);
        }
        plan.Actions.append(RecordAction(TKind::RemoveRecord, record));
        records.remove(taskId);
    }

    for (const TtasksSyncRecord &record : std::as_const(records)) {
        if (handled.contains(record.TaskId))
            continue;
        handled.insert(record.TaskId);
        const auto local = localById.constFind(record.TaskId);
        if (local == localById.cend()) {
            plan.Actions.append(
                RecordAction(record.Href.isEmpty() ? TKind::RemoveRecord : TKind::Delete, record));
            continue;
        }
        if (!record.Href.isEmpty() && local->Fields == record.Base)
            continue;
        // Refused by the server as it is: tried again once it changes.
        if (SetAside(input, record.TaskId, local->Fields))
            continue;
        TtasksSyncRecord write = record;
        if (write.Href.isEmpty()) {
            write.Href = input.NewHref(record.Uid, record.TaskId);
            write.ETag.clear();
        }
        plan.Actions.append(Upload(write, local->Fields, local->Created));
    }

    for (const TtasksLocalTask &task : input.Locals) {
        if (handled.contains(task.Id) || records.contains(task.Id) ||
            SetAside(input, task.Id, task.Fields))
            continue;
        plan.Actions.append(UploadNew(input, task));
    }
    return plan;
}

} // namespace TasksSyncPlan
