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
// A task whose UID was imported or synced before is updated, not added again.
TImportResult ImportFile(ItasksSyncLocal &aLocal, TtasksSyncState &aState,
                         const QString &aFileName);
} // namespace TasksSyncFiles
