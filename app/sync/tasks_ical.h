#pragma once

#include "nuv_errors.h"
#include "tasks_repeat.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <algorithm>

// Failures of import, export and sync: unreadable calendars, server and network errors.
NUV_DECLARE_ERROR(ESyncError);

// What Kelo edits of a task, in the form the task database holds it: date-times as the
// database text "yyyy-mm-dd hh:mm:ss" in local time, empty for none. Two tasks with equal
// fields need no transfer; a field that differs from its state at the last sync changed.
struct TtasksSyncFields {
    QString Summary;
    QString Note;
    QString Due;        // local; empty: unplanned
    QString Finished;   // local; empty: open
    QStringList Tags;   // tag titles, sorted, each once
    QString Repeat;      // the first RRULE value as written; empty: the task does not repeat
    QString RepeatZone;  // the zone the rule counts in (see TtasksRepeat); empty: local
    QString RepeatExtra; // the other recurrence lines as written (see TtasksRepeat::Extra)
    QString RepeatStart; // a repeating task's DTSTART, local; empty: none

    // Sorts and de-duplicates the tag titles, so that equal sets compare equal.
    void NormalizeTags() {
        std::sort(Tags.begin(), Tags.end());
        Tags.erase(std::unique(Tags.begin(), Tags.end()), Tags.end());
    }
    // A series: a rule, or dates of its own (RDATE) without one.
    bool Repeats() const { return !Repeat.isEmpty() || !RepeatExtra.isEmpty(); }
    bool operator==(const TtasksSyncFields &aOther) const = default;
};

// One VTODO as Kelo sees it, with the iCalendar object it came from.
struct TtasksIcalTodo {
    QString Uid;
    QString Created; // UTC, database text; empty when the object has no CREATED
    TtasksSyncFields Fields;
    // The whole VCALENDAR object holding this VTODO (with its time zones and anything else
    // another client put there); empty for a task that has never been written out.
    QByteArray Object;
};

// Reading and writing iCalendar text (with libical, in the sync module).
namespace TasksIcal {

// Every VTODO of a calendar text (a .ics file or a CalDAV resource), each with a VCALENDAR
// object of its own that keeps the time zones it refers to. A text that is not iCalendar
// fails with ESyncError; a calendar with VEVENTs only gives an empty list. A VTODO without
// UID gets none (empty Uid): the caller decides what it is. A task of more than 1 MiB of
// iCalendar text (its VTODOs together), or any other component or line that large, fails
// the whole text with ESyncError naming the task, before libical reads any of it. The
// fields are those of the object as kept, so that writing them back into it changes
// nothing.
QList<TtasksIcalTodo> ReadCalendar(const QByteArray &aText);

// The VCALENDAR object of aTodo. When aTodo.Object holds the object the task came from,
// only the properties whose field differs from it change (everything else, other
// properties, parameters, components and time zones, stays as it was); otherwise a new
// object is made. LAST-MODIFIED and DTSTAMP are set to the current time whenever anything
// changed. Tags go on one comma-separated CATEGORIES line; another client's CATEGORIES
// lines stay as written while the tags do not change. A due that moves keeps its form: its
// zone (TZID), floating time, or date (while the new due is a whole day); a first due is
// UTC.
QByteArray WriteTodo(const TtasksIcalTodo &aTodo);

// One VCALENDAR with a VTODO for each task (export). Each task keeps what its own object
// holds beyond Kelo's fields.
QByteArray WriteCalendar(const QList<TtasksIcalTodo> &aTodos);

// The repeat rules of the store followed by the sync module's libical: what the program
// and the command line hand to TtasksStore::SetRecurrence. Fails with ERepeatError when the
// module is missing, the rule cannot be read or followed, or its next date is not found
// within aBudgetMSecs.
class TtasksIcalRecurrence : public ItasksRecurrence {
public:
    explicit TtasksIcalRecurrence(int aBudgetMSecs = 500)
        : FBudgetMSecs(aBudgetMSecs) {}
    TtasksNextOccurrence Next(const TtasksRepeat &aRepeat, const QDateTime &aDue,
                              const QDateTime &aAfter) override;

private:
    int FBudgetMSecs;
};

// The database's text of a date-time.
inline const QString DbTextFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Local database text of a UTC date-time, and back. Inline, as the sync module uses them
// too.
inline QString UtcToLocalText(const QString &aUtcText) {
    QDateTime utc = QDateTime::fromString(aUtcText, DbTextFormat);
    if (!utc.isValid())
        return {};
    utc.setTimeZone(QTimeZone::utc());
    return utc.toLocalTime().toString(DbTextFormat);
}

inline QString LocalToUtcText(const QString &aLocalText) {
    const QDateTime local = QDateTime::fromString(aLocalText, DbTextFormat);
    if (!local.isValid())
        return {};
    return local.toUTC().toString(DbTextFormat);
}

} // namespace TasksIcal
