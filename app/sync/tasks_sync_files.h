#pragma once

#include "tasks_sync_local.h"
#include "tasks_sync_state.h"

// Export of every task to an .ics file and idempotent import from one.
namespace TasksSyncFiles {
// Returns the number of tasks written; fails with ESyncError (the file is not changed).
int ExportFile(ItasksSyncLocal &aLocal, TtasksSyncState &aState, const QString &aFileName);
struct TImportResult {
    int Added = 0;
    int Updated = 0;
    int Unchanged = 0;
};
// A task whose UID was imported or synced before is updated, not added again. Runs in the
// caller's transactions.
TImportResult ImportFile(ItasksSyncLocal &aLocal, TtasksSyncState &aState,
                         const QString &aFileName);
// ImportFile in one batch of aLocal and one transaction of aState, committed in that order.
// A failure between the two commits leaves tasks whose ids derive from their UIDs, so the
// next import finds them again and adds nothing twice.
TImportResult Import(ItasksSyncLocal &aLocal, TtasksSyncState &aState, const QString &aFileName);
} // namespace TasksSyncFiles
