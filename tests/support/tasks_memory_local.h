#pragma once

#include "tasks_sync_local.h"

#include <QHash>
#include <QStringList>

// Another device for the sync tests: its tasks in memory, behind the sync's local side.
class TMemoryLocal : public ItasksSyncLocal {
public:
    QList<TtasksLocalTask> ReadAll() override { return Tasks.values(); }
    QString Insert(const TtasksLocalTask &aTask) override {
        TtasksLocalTask task = aTask;
        if (task.Id.isEmpty() || Tasks.contains(task.Id))
            task.Id = QStringLiteral("mem%1").arg(++gNext);
        task.Fields.NormalizeTags();
        Tasks.insert(task.Id, task);
        return task.Id;
    }
    void Update(const TtasksLocalTask &aTask) override {
        TtasksLocalTask task = aTask;
        task.Fields.NormalizeTags();
        Tasks.insert(task.Id, task);
    }
    void Remove(const QString &aId) override { Tasks.remove(aId); }
    QString FindOrCreateTag(const QString &aTitle) override { return aTitle; }

    TtasksLocalTask *BySummary(const QString &aSummary) {
        for (TtasksLocalTask &task : Tasks)
            if (task.Fields.Summary == aSummary)
                return &task;
        return nullptr;
    }
    QStringList Summaries() const {
        QStringList result;
        for (const TtasksLocalTask &task : Tasks)
            result << task.Fields.Summary;
        result.sort();
        return result;
    }

    QHash<QString, TtasksLocalTask> Tasks;
    // Counted across the process: Cyrus keeps a UID once in all the lists of an account,
    // and every test has a list of its own.
    static inline int gNext = 0;
};
