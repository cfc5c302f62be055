#pragma once

#include "tasks_store.h"
#include "tasks_sync.h"

#include <memory>

// The sync's local side over the program's store: the same statements and transactions
// as the window. Each change (a task with its tag links, and the tags it creates) is one
// transaction, or joins the caller's when one is open (a whole import at once).
class TtasksStoreSyncLocal : public ItasksSyncLocal {
public:
    QList<TtasksLocalTask> ReadAll() override;
    QString Insert(const TtasksLocalTask &aTask) override;
    void Update(const TtasksLocalTask &aTask) override;
    void Remove(const QString &aId) override;
    QString FindOrCreateTag(const QString &aTitle) override;
    void BeginBatch() override;
    void CommitBatch() override;
    void RollbackBatch() override;

private:
    std::unique_ptr<TtasksTransaction> FBatch;
    // The oldest tag of each title.
    static QHash<QString, QString> TagIdsByTitle();
    // The ids of the tags of these titles, making the missing ones.
    static QStringList TagIdsFor(const QStringList &aTitles);
};

// Export and import of the program's tasks, with the sync state beside the task database
// (which keeps the UIDs of tasks that came from elsewhere). Both fail with ESyncError or
// the store's error and leave the file or the database as it was.
namespace TasksStoreFiles {
// Writes every task to aFileName; answers how many. Creates no sync state.
int Export(const QString &aFileName);
// Adds or updates the tasks of aFileName, all in one transaction.
TasksSyncFiles::TImportResult Import(const QString &aFileName);
// The texts that tell the outcome.
QString ExportText(int aCount, const QString &aFileName);
QString ImportText(const TasksSyncFiles::TImportResult &aResult);
} // namespace TasksStoreFiles
