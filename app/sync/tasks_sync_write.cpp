// Writing to the server: PUTs and DELETEs a few at a time, each on the version read, and
// a version changed meanwhile fetched, merged and written again.
#include "tasks_sync.h"


void TtasksSync::WriteNext() {
    while (FWritesRunning < ParallelWrites && !FWrites.isEmpty() && !FWriteFailed) {
        TWrite write = FWrites.takeFirst();
        ++FWritesRunning;
        ++FWritesMade;
        if (write.Kind == TWrite::TKind::Put && write.Record.ETag.isEmpty())
            FCreated = true;
        if (write.Kind == TWrite::TKind::Delete) {
            FRemote->Delete(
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
        write.Record.Object = object;
        FRemote->Put(write.Record.Href, object, write.Record.ETag,
                     [this, write](const TtasksDavReply &aReply) { OnWritten(write, aReply); });
    }
    if (FWritesRunning == 0 && (FWrites.isEmpty() || FWriteFailed)) {
        if (FWriteFailed)
            return Fail(FWriteError);
        Done();
    }
}

void TtasksSync::OnWritten(TWrite aWrite, const TtasksDavReply &aReply) {
    --FWritesRunning;
    try {
        if (aWrite.Kind == TWrite::TKind::Delete) {
            if (aReply.Ok() || (aReply.Error.isEmpty() && aReply.Status == 404)) {
                FState->Remove(aWrite.Record.TaskId);
                FRecords.remove(aWrite.Record.TaskId);
            } else if (RefetchOnConflict(aWrite, aReply)) {
                return;
            } else if (aReply.Error.isEmpty() && aReply.Status >= 400 && aReply.Status < 500) {
                // The server keeps this one task (it may not be deleted there): the rest of
                // the run goes on, and the next run asks again.
                FDeleteRefused << QStringLiteral("\"%1\": %2")
                                      .arg(aWrite.Record.Base.Summary.left(80),
                                           FRemote->RefusalReason(aReply, nullptr));
                Log(QStringLiteral("Sync: task %1 could not be deleted on the server (%2): HTTP %3")
                        .arg(aWrite.Record.TaskId, aWrite.Record.Href)
                        .arg(aReply.Status));
            } else {
                FWriteFailed = true;
                FWriteError = HttpError(
                    aReply, QStringLiteral("Deleting the task \"%1\"")
                                .arg(aWrite.Record.Base.Summary.left(80)));
            }
        } else if (aReply.Ok()) {
            aWrite.Record.ETag = aReply.ETag;
            aWrite.Record.Base = aWrite.Fields;
            FState->Put(aWrite.Record);
            FRecords.insert(aWrite.Record.TaskId, aWrite.Record);
            if (FRefused.remove(aWrite.Record.TaskId))
                FState->RemoveRefused(aWrite.Record.TaskId);
        } else if (RefetchOnConflict(aWrite, aReply)) {
            return;
        } else if (TakeRefusal(aWrite, aReply)) {
            // Set aside; the other writes go on.
        } else {
            FWriteFailed = true;
            FWriteError = HttpError(
                aReply, QStringLiteral("Sending the task \"%1\"").arg(aWrite.Fields.Summary.left(80)));
        }
    } catch (const std::exception &e) {
        FWriteFailed = true;
        FWriteError = QString::fromUtf8(e.what());
    }
    WriteNext();
}

bool TtasksSync::TakeRefusal(const TWrite &aWrite, const TtasksDavReply &aReply) {
    // The server refuses this one task (its UID is held by another list, the server cannot
    // read it, it may not be written there): the rest of the run is not held up by it. The
    // collection was read with the same login, so a 401 here is about this task too.
    static const QList<int> refusals = {400, 401, 403, 409, 412, 413, 415, 422};
    if (aWrite.Kind != TWrite::TKind::Put || !refusals.contains(aReply.Status) ||
        (!aReply.Error.isEmpty() && aReply.Status != 401))
        return false;
    QString held;
    QString reason = FRemote->RefusalReason(aReply, &held);
    if (aReply.Status == 401 && reason.startsWith(QLatin1String("the server answered")))
        reason = FRemote->User().isEmpty()
                     ? QStringLiteral("the server asks for a login to write it (HTTP 401)")
                     : QStringLiteral("the server does not let this account write it (HTTP 401)");
    const TtasksSyncRefusal refusal{aWrite.Record.TaskId, TtasksSyncState::DigestOf(aWrite.Fields),
                                    aWrite.Fields.Summary, reason};
    FState->PutRefused(refusal);
    FRefused.insert(refusal.TaskId, refusal);
    Log(QStringLiteral("Sync: task %1 (\"%2\") could not be sent to %3: %4 (HTTP %5)%6; it is "
                       "tried again when it changes")
            .arg(refusal.TaskId, refusal.Summary.left(200), aWrite.Record.Href, reason)
            .arg(aReply.Status)
            .arg(held.isEmpty() ? QString() : QStringLiteral(", held by ") + held));
    return true;
}

bool TtasksSync::RefetchOnConflict(const TWrite &aWrite, const TtasksDavReply &aReply) {
    if (!aReply.Error.isEmpty() || aReply.Status != 412 || aWrite.Tries >= MaxRetries)
        return false;
    // Changed on the server since we read it: fetch, merge, try again.
    ++FWritesRunning;
    FRemote->FetchOne(aWrite.Record.Href,
                 [this, aWrite](const TtasksDavReply &aAnswer) { OnRefetched(aWrite, aAnswer); });
    return true;
}

void TtasksSync::OnRefetched(TWrite aWrite, const TtasksDavReply &aReply) {
    --FWritesRunning;
    ++aWrite.Tries;
    try {
        if (aReply.Error.isEmpty() && aReply.Status == 404) {
            if (aWrite.Kind == TWrite::TKind::Delete) {
                FState->Remove(aWrite.Record.TaskId);
                FRecords.remove(aWrite.Record.TaskId);
            } else {
                aWrite.Record.ETag.clear(); // gone meanwhile: the change wins, create it again
                FWrites.prepend(aWrite);
            }
            return WriteNext();
        }
        if (!aReply.Ok() || aReply.ETag.isEmpty())
            throw ESyncError(HttpError(aReply, QStringLiteral("Fetching a changed task")));
        const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(aReply.Body);
        if (todos.isEmpty())
            throw ESyncError(QStringLiteral("The server's copy of a task holds no task"));
        const TRemote remote{aWrite.Record.Href, aReply.ETag, todos.first()};
        if (aWrite.Kind == TWrite::TKind::Delete) {
            // Deleted here, changed there: the change wins.
            TasksSyncPlan::TPlan plan;
            TasksSyncPlan::Merge(PlanInput(), aWrite.Record, FRecords.contains(aWrite.Record.TaskId),
                                 nullptr, remote, plan);
            FState->Begin();
            try {
                Carry(plan);
                FState->Commit();
            } catch (...) {
                FState->Rollback();
                throw;
            }
            // The plan deletes again only when the server's copy equals the base.
            if (!FWrites.isEmpty() && FWrites.last().Kind == TWrite::TKind::Delete &&
                FWrites.last().Record.TaskId == aWrite.Record.TaskId)
                FWrites.last().Tries = aWrite.Tries;
            return WriteNext();
        }
        const TtasksSyncFields base = aWrite.Record.Base;
        const QString taskId = aWrite.Record.TaskId;
        TtasksLocalTask local{taskId, aWrite.Created, aWrite.Fields};
        bool found = false;
        for (const TtasksLocalTask &task : FLocal->ReadAll())
            if (task.Id == taskId) {
                local = task;
                found = true;
                break;
            }
        // A conflict's copy, the merged task and its state are stored together: a failure
        // between them would lose what was typed.
        aWrite.Record.ETag = remote.ETag;
        aWrite.Record.Object = remote.Todo.Object;
        aWrite.Record.Uid = remote.Todo.Uid;
        aWrite.Record.Base = remote.Todo.Fields;
        FState->Begin();
        FLocal->BeginBatch();
        TtasksSyncFields result;
        try {
            TasksSyncPlan::TPlan plan;
            result = TasksSyncPlan::Resolve(PlanInput(), local, &base, remote.Todo.Fields, plan);
            Carry(plan);
            if (found && result != local.Fields) {
                TtasksLocalTask changed = local;
                changed.Fields = result;
                FLocal->Update(changed);
            }
            if (result == remote.Todo.Fields) {
                FState->Put(aWrite.Record);
                FRecords.insert(taskId, aWrite.Record);
            } else {
                FState->PutPending(taskId, TtasksSyncState::DigestOf(result));
            }
            FLocal->CommitBatch();
            FState->Commit();
        } catch (...) {
            try {
                FLocal->RollbackBatch();
            } catch (const std::exception &) {
            }
            FState->Rollback();
            throw;
        }
        if (result != remote.Todo.Fields) {
            aWrite.Fields = result;
            FWrites.prepend(aWrite);
        }
    } catch (const std::exception &e) {
        FWriteFailed = true;
        FWriteError = QString::fromUtf8(e.what());
    }
    WriteNext();
}
