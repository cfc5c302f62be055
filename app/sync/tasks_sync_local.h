#pragma once

#include "tasks_ical.h"

#include <QList>
#include <QString>

// A task as the sync reads and writes it on this machine.
struct TtasksLocalTask {
    QString Id;
    QString Created; // UTC database text, as the engine wrote it
    TtasksSyncFields Fields;
};

// The local side of import, export and sync: the task database behind a small interface,
// so that the sync does not care how tasks are stored. Each change (a task with its tag
// links) is one transaction; a failure raises and leaves nothing half-written.
class ItasksSyncLocal {
public:
    virtual ~ItasksSyncLocal() = default;
    // Every task, finished ones included, with the titles of its tags.
    virtual QList<TtasksLocalTask> ReadAll() = 0;
    // Inserts the task under aTask.Id (a new id when empty or taken) and returns its id.
    // Tag titles without a tag create the tag.
    virtual QString Insert(const TtasksLocalTask &aTask) = 0;
    // Writes summary, note, due and finishing time, and the tag links when the set of
    // titles changed.
    virtual void Update(const TtasksLocalTask &aTask) = 0;
    // Deletes the task and its tag links.
    virtual void Remove(const QString &aId) = 0;
    // The id of the tag of that title (the oldest one when several), created (black) when
    // there is none.
    virtual QString FindOrCreateTag(const QString &aTitle) = 0;
    // The changes between BeginBatch and CommitBatch are stored together (one commit
    // instead of one per task), or none of them after RollbackBatch. By default each
    // change stands alone.
    virtual void BeginBatch() {}
    virtual void CommitBatch() {}
    virtual void RollbackBatch() {}
};
