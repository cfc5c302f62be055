#pragma once

#include "tasks_ical.h"

#include <QList>
#include <QString>

// The pure parts of the sync: how one task's fields merge, and how a UID maps to a task id.
namespace TasksSyncMerge {

// A field that changed on both sides to different values. The server's value won; the
// local value is what the user typed and must not be lost.
struct TConflict {
    QString Field; // "summary", "note", "due", "finished"
    QString LocalValue;
    bool operator==(const TConflict &aOther) const = default;
};

struct TResult {
    TtasksSyncFields Fields;
    QList<TConflict> Conflicts;
};

// The three-way merge of one task against its state at the last sync (aBase null: never
// synced, both sides new). A field changed on one side takes that side's value; changed on
// both to different values, the server's value wins and the local one is a conflict. Tags
// merge title by title: a title added on either side is kept, one removed on either side
// goes.
TResult Merge(const TtasksSyncFields *aBase, const TtasksSyncFields &aLocal,
              const TtasksSyncFields &aRemote);

// A task id of this program: 16 letters.
bool IsTaskId(const QString &aText);

// The id a task that came from elsewhere gets here: its UID when that is a task id,
// otherwise 16 letters derived from the UID. Because it is derived, a task stored before
// its sync state was can always be found again by its UID, so that no failure between the
// two files' commits makes a second copy of it.
QString TaskIdForUid(const QString &aUid);

} // namespace TasksSyncMerge
