#pragma once

#include "tasks_sync_local.h"
#include "tasks_sync_state.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

// What a sync pass does, decided apart from doing it: a pure function turns the state of
// the last sync (the base), the tasks here and what the server changed into a list of
// actions, which the sync carries out in one transaction (and the uploads after it). No
// action is taken here; a table test holds the decisions.
namespace TasksSyncPlan {

// One item the server changed or added since the last sync.
struct TRemote {
    QString Href;
    QByteArray ETag;
    TtasksIcalTodo Todo;
};

struct TAction {
    enum class TKind {
        InsertLocal,   // Task, under its Id
        UpdateLocal,   // Task
        RemoveLocal,   // Task.Id
        PutRecord,     // Record
        RemoveRecord,  // Record.TaskId
        RemoveRefused, // Record.TaskId: no longer set aside
        RemoveSkipped, // Href: no longer skipped
        Put,           // upload Fields (and Created) to Record.Href, on Record.ETag (empty: new)
        Delete,        // delete Record.Href, on Record.ETag
    };
    TKind Kind = TKind::PutRecord;
    TtasksLocalTask Task;
    TtasksSyncRecord Record;
    TtasksSyncFields Fields;
    QString Created;
    QString Href;
};

struct TInput {
    QHash<QString, TtasksSyncRecord> Records; // the base, by task id
    QList<TtasksLocalTask> Locals;
    QList<TRemote> Fetched;          // changed or new on the server
    QSet<QString> Removed;           // hrefs gone from the server
    QSet<QString> Skipped;           // hrefs of items skipped as unreadable
    QHash<QString, TtasksSyncRefusal> Refused; // by task id
    // The uploads of the last pass, by task id: the digest of the fields sent. A server's
    // copy that is one of them is this device's own upload, whose recording a kill cut off.
    QHash<QString, QByteArray> Pending;
    // The server's deletions of every task synced here are taken only with this.
    bool AcceptServerDeletes = false;
    // The time in a conflict copy's summary ("HH:mm").
    QString ConflictTime;
    // The address a task's first upload goes to, from its UID and id.
    std::function<QString(const QString &aUid, const QString &aTaskId)> NewHref;
    // A fresh task id, for a conflict's copy.
    std::function<QString()> NewId;
};

struct TPlan {
    QList<TAction> Actions;
    int Kept = 0;      // synced tasks kept although the server no longer lists them
    int Conflicts = 0; // copies made of local tasks that lost a conflict
    QStringList Log;   // what the log is told (the values that lost a conflict)
};

TPlan Plan(const TInput &aInput);

// One task against the server's copy: the actions that merge them, appended to aPlan.
// aRecord is the base (its Base the fields at the last sync; aKnown false: never synced),
// aLocal the task here (null: deleted here). Used by a pass, and by a delete the server
// refused because its copy changed meanwhile.
void Merge(const TInput &aInput, TtasksSyncRecord aRecord, bool aKnown,
           const TtasksLocalTask *aLocal, const TRemote &aRemote, TPlan &aPlan);

// The merged fields of one task. On a conflict the server's value wins, and a copy of the
// local task keeps what was typed here: inserted and queued for upload in aPlan.
TtasksSyncFields Resolve(const TInput &aInput, const TtasksLocalTask &aLocal,
                         const TtasksSyncFields *aBase, const TtasksSyncFields &aRemote,
                         TPlan &aPlan);

} // namespace TasksSyncPlan
