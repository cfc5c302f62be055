#pragma once

#include "tasks_sync.h"

// The sync's local side over the program's task database (TasksDB()). Each change runs
// in one transaction of its own: all of its statements, or none.
class TtasksDbSyncLocal : public ItasksSyncLocal {
public:
    QList<TtasksLocalTask> ReadAll() override;
    QString Insert(const TtasksLocalTask &aTask) override;
    void Update(const TtasksLocalTask &aTask) override;
    void Remove(const QString &aId) override;
    QString FindOrCreateTag(const QString &aTitle) override;

private:
    // Runs aChange inside one transaction; rolls back and raises ESyncError when one of its
    // statements failed.
    void InTransaction(const QString &aWhat, const std::function<void()> &aChange);
    QHash<QString, QString> TagIdsByTitle(); // the oldest tag of each title
    QString TagId(QHash<QString, QString> &aTags, const QString &aTitle);
    void WriteLinks(const QString &aTaskId, const QStringList &aTitles);
};
