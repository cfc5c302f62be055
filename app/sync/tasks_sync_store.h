#pragma once

#include "tasks_store.h"
#include "tasks_sync.h"

#include <memory>

// The sync's local side over the program's store: the same statements and transactions
// as the window. Each change (a task with its tag links, and the tags it creates) is one
// transaction, or joins the caller's when one is open (a whole import at once).
class TtasksStoreSyncLocal : public ItasksSyncLocal {
public:
    // aStore must outlive this object. aSource: the writer the history names for these
    // writes (none: the store's own), each batch a pass of its own.
    explicit TtasksStoreSyncLocal(TtasksStore &aStore, const TtasksSource &aSource = {});
    void SetSource(const TtasksSource &aSource) { FSource = aSource; }

    QList<TtasksLocalTask> ReadAll() override;
    QString Insert(const TtasksLocalTask &aTask) override;
    void Update(const TtasksLocalTask &aTask) override;
    void Remove(const QString &aId) override;
    QString FindOrCreateTag(const QString &aTitle) override;
    void BeginBatch() override;
    void CommitBatch() override;
    void RollbackBatch() override;

private:
    TtasksStore &FStore;
    TtasksSource FSource;
    std::unique_ptr<TtasksTransaction> FBatch;
    // The oldest tag of each title.
    QHash<QString, QString> TagIdsByTitle();
    // The ids of the tags of these titles, making the missing ones.
    QStringList TagIdsFor(const QStringList &aTitles);
    QString TagIdOf(QHash<QString, QString> &aTags, const QString &aTitle);
};

class TtasksSyncState;

// Export and import of the program's tasks, with the sync state in the task database
// (which keeps the UIDs of tasks that came from elsewhere). Both fail with ESyncError or
// the store's error and leave the file or the database as it was.
namespace TasksStoreFiles {
// Writes every task of aStore to aFileName; answers how many.
int Export(TtasksStore &aStore, const QString &aFileName);
// Adds or updates the tasks of aFileName in aStore, tasks and state in one transaction.
TasksSyncFiles::TImportResult Import(TtasksStore &aStore, const QString &aFileName);
// The sync state in the store's own task database.
std::unique_ptr<TtasksSyncState> StateOf(TtasksStore &aStore);
// The texts that tell the outcome.
QString ExportText(int aCount, const QString &aFileName);
QString ImportText(const TasksSyncFiles::TImportResult &aResult);
} // namespace TasksStoreFiles
