// Bringing both sides together: the plan (TasksSyncPlan) decides what the server's changes
// and the local ones mean; here it is carried out, everything local in one transaction with
// the state, and the uploads queued for the server.
#include "tasks_sync.h"

#include "nuv_clock.h"
#include "nuv_utils.h"

TasksSyncPlan::TInput TtasksSync::PlanInput() const {
    TasksSyncPlan::TInput input;
    input.AcceptServerDeletes = FAcceptServerDeletes;
    input.ConflictTime = NuvClock::currentDateTime().toString(QStringLiteral("HH:mm"));
    input.NewHref = [this](const QString &aUid, const QString &aTaskId) {
        return FRemote->HrefFor(ResourceName(aUid, aTaskId) + QStringLiteral(".ics"));
    };
    input.NewId = [] { return RandomId(); };
    return input;
}

void TtasksSync::Reconcile() {
    // What this step changes here is stored at once, with its state, in one transaction:
    // many tasks from the server cost one commit, not one each, and a failure leaves both as
    // they were.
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
        TasksSyncPlan::TInput input = PlanInput();
        input.Records = FRecords;
        input.Pending = FPending;
        input.Locals = FLocal->ReadAll();
        input.Fetched = FFetched;
        input.Removed = FRemoved;
        for (auto it = FSkipped.cbegin(); it != FSkipped.cend(); ++it)
            input.Skipped.insert(it.key());
        input.Refused = FRefused;
        const TasksSyncPlan::TPlan plan = TasksSyncPlan::Plan(input);
        FKept = plan.Kept;
        Carry(plan);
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

void TtasksSync::Carry(const TasksSyncPlan::TPlan &aPlan) {
    using TKind = TasksSyncPlan::TAction::TKind;
    FConflicts += aPlan.Conflicts;
    for (const QString &line : aPlan.Log)
        Log(line);
    // A task stored under another id than the plan's (a store that picks its own ids): the
    // later actions follow it.
    QHash<QString, QString> ids;
    const auto idOf = [&ids](const QString &aId) { return ids.value(aId, aId); };
    for (TasksSyncPlan::TAction action : aPlan.Actions) {
        action.Task.Id = idOf(action.Task.Id);
        action.Record.TaskId = idOf(action.Record.TaskId);
        switch (action.Kind) {
        case TKind::InsertLocal: {
            const QString id = FLocal->Insert(action.Task);
            if (id != action.Task.Id)
                ids.insert(action.Task.Id, id);
            break;
        }
        case TKind::UpdateLocal:
            FLocal->Update(action.Task);
            break;
        case TKind::RemoveLocal:
            FLocal->Remove(action.Task.Id);
            break;
        case TKind::PutRecord:
            FState->Put(action.Record);
            FRecords.insert(action.Record.TaskId, action.Record);
            break;
        case TKind::RemoveRecord:
            FState->Remove(action.Record.TaskId);
            FRecords.remove(action.Record.TaskId);
            break;
        case TKind::RemoveRefused:
            FState->RemoveRefused(action.Record.TaskId);
            FRefused.remove(action.Record.TaskId);
            break;
        case TKind::RemoveSkipped:
            FState->RemoveSkipped(action.Href);
            FSkipped.remove(action.Href);
            break;
        case TKind::Put:
        case TKind::Delete: {
            TWrite write;
            write.Kind = action.Kind == TKind::Put ? TWrite::TKind::Put : TWrite::TKind::Delete;
            write.Record = action.Record;
            write.Fields = action.Fields;
            write.Created = action.Created;
            FWrites.append(write);
            break;
        }
        }
    }
}
