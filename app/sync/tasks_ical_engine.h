#pragma once

// The parts of the sync module's iCalendar code (the tasks_ical_*.cpp files), shared among
// them: libical helpers, the plain scan of calendar text, the CATEGORIES lines, and reading
// and writing tasks. Not part of the module's interface (see tasks_module.h); everything
// here may throw TNotIcal or TTooLarge, which the module's entry points turn into reasons.

#include "tasks_module.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <libical/ical.h>
#include <memory>
#include <optional>

namespace TasksLibical {

// An unreadable calendar text; caught at the module's entry points.
struct TNotIcal {};
// A task too large to read, with the reason that names it.
struct TTooLarge {
    QString Reason;
};

// The most iCalendar text read for one task (its VTODOs together) or any other part of a
// calendar. libical's time grows with the square of a line's length, and no task a person
// keeps comes near it.
constexpr qsizetype kMaxTaskBytes = 1024 * 1024;

inline const QString &kDbFormat = TasksIcal::DbTextFormat;

struct TComponentFree {
    void operator()(icalcomponent *aComponent) const { icalcomponent_free(aComponent); }
};
using TComponentPtr = std::unique_ptr<icalcomponent, TComponentFree>;

// ---- libical at large (tasks_ical_engine.cpp)

// libical's default is to abort the process on some errors: a file from outside must never
// do that.
void PrepareLibical();
QString TextOf(const char *aText);
QByteArray ComponentText(icalcomponent *aComponent);
// The wall time of aWall (its date and time as they read, whatever its zone) as a floating
// libical time; and a moment as a UTC one.
icaltimetype FloatingTime(const QDateTime &aWall);
icaltimetype UtcTime(const QDateTime &aDateTime);

// The zone of a DATE-TIME with TZID: the calendar's VTIMEZONE (set on aTime by libical),
// else libical's or Qt's own zone tables. Neither: the value is taken as wall time.
struct TZone {
    icaltimezone *Ical = nullptr;
    QTimeZone Qt;
    bool IsValid() const { return Ical || Qt.isValid(); }
};
TZone ZoneOf(icalproperty *aProperty, const icaltimetype &aTime);

// The value of a DATE or DATE-TIME property; null when it has none that is valid.
icaltimetype TimeOf(icalproperty *aProperty, icalcomponent *aTodo);
// A DATE or DATE-TIME property as local database text: UTC converted, TZID resolved by
// ZoneOf, floating values taken as local wall time, and a date as the start of its day.
QString LocalTextOf(icalproperty *aProperty, icalcomponent *aTodo);

QList<icalproperty *> PropertiesOf(icalcomponent *aComponent, icalproperty_kind aKind);
void RemoveAll(icalcomponent *aComponent, icalproperty_kind aKind);
void SetUtc(icalcomponent *aComponent, icalproperty_kind aKind, const QDateTime &aUtc);

// A new VCALENDAR holding the calendar properties of aCalendar.
TComponentPtr NewCalendarLike(icalcomponent *aCalendar);
// The VCALENDARs of a parsed text: the root itself, or those an XROOT holds.
QList<icalcomponent *> CalendarsOf(icalcomponent *aRoot);
QList<icalcomponent *> ComponentsOf(icalcomponent *aParent, icalcomponent_kind aKind);
// The task of a calendar: its VTODO without RECURRENCE-ID, else its first VTODO.
icalcomponent *MasterTodo(icalcomponent *aCalendar);

// ---- calendar text before libical (tasks_ical_text.cpp)

// The text libical reads of aText: up to its first NUL (not copied).
QByteArray CText(const QByteArray &aText);
// aText as libical reads it (see CText), without the error properties libical adds for
// what it could not read: written back, they would pile up at every write.
TComponentPtr ParseText(const QByteArray &aText);

// A plain scan of calendar text, line by line and without libical: where the components
// of each VCALENDAR lie, what names a task, and each VTODO's CATEGORIES lines exactly as
// written. It lets an oversized task be refused before libical reads it, and another
// client's CATEGORIES lines be kept as they were.
struct TRawComponent {
    QByteArray Kind; // upper case
    qsizetype Size = 0;
    QByteArray Uid;
    QByteArray Summary;
    QByteArray Categories; // its own CATEGORIES lines, folds kept, each line ending CRLF
    QByteArray Recurrence; // its RRULE, EXRULE, RDATE and EXDATE lines, the same way
};

struct TRawText {
    QList<QList<TRawComponent>> Calendars; // the components of each VCALENDAR
    qsizetype LongestLoose = 0;            // the longest line outside those components
};

TRawText ScanText(const QByteArray &aText);
// Refuses a text with a task, another component or a loose line of more than
// kMaxTaskBytes, naming the task where the text does. The VTODOs of one UID (a recurring
// task and its instances) count together, as they are one task.
void CheckSizes(const TRawText &aRaw);

// ---- CATEGORIES lines (tasks_ical_categories.cpp)

// The CATEGORIES values of a component, in order (libical splits each line at its commas).
QStringList CategoriesOf(icalcomponent *aTodo);
// The CATEGORIES of a task as Kelo writes them: one comma-separated line (a title libical
// would not split from the next ends it, and any further such title gets a line of its
// own). Empty for none.
QByteArray CategoriesLine(const QStringList &aValues);
// A content line folded at 75 octets, never inside a UTF-8 sequence, ending CR LF.
QByteArray FoldedLine(const QByteArray &aLine);

// The lines of a VTODO that Kelo writes itself rather than libical: another client's
// CATEGORIES lines as written, and the recurrence lines as written (libical drops a rule it
// cannot read, and would write a rule it can in its own way). None: libical's reading.
struct TTodoLines {
    std::optional<QByteArray> Categories;
    std::optional<QByteArray> Recurrence;
};
using TTodoLinesMap = QHash<icalcomponent *, TTodoLines>;
// Those lines as written in the text of aRoot for each of its VTODOs, where the scan and
// libical agree on the VTODOs (and, for CATEGORIES, on their values).
TTodoLinesMap WrittenLines(icalcomponent *aRoot, const TRawText &aRaw);
// The text of aCalendar (a VCALENDAR) with those lines of its VTODOs: as aLines holds
// them, otherwise Kelo's one CATEGORIES line of the values and libical's recurrence lines.
QByteArray CalendarText(icalcomponent *aCalendar, const TTodoLinesMap &aLines);

// ---- reading and writing tasks (tasks_ical_read.cpp, tasks_ical_write.cpp)

// Kelo's fields of a VTODO. aNowUtc: the time taken for a finished task that tells no time
// at all; aFinishedAtNow then says so.
TtasksSyncFields FieldsOf(icalcomponent *aTodo, const QDateTime &aNowUtc,
                          bool *aFinishedAtNow = nullptr, const TTodoLines *aLines = nullptr);
QList<TtasksIcalTodo> ReadCalendar(const QByteArray &aText, const QDateTime &aNowUtc);
QByteArray WriteTodo(const TtasksIcalTodo &aTodo, const QDateTime &aNowUtc);
QByteArray WriteCalendar(const QList<TtasksIcalTodo> &aTodos, const QDateTime &aNowUtc);

// ---- repeat rules (tasks_ical_repeat.cpp)

// See ItasksRecurrence::Next: the walk gives up after aBudgetMSecs. A rule that cannot be
// read or followed fails with TTooLarge giving the reason.
TtasksNextOccurrence NextOccurrence(const TtasksRepeat &aRepeat, const QDateTime &aDue,
                                    const QDateTime &aAfter, int aBudgetMSecs);
// The zone a recurring VTODO counts in: the TZID of its DUE, else of its DTSTART; empty
// for UTC or floating times.
QString RuleZoneOf(icalcomponent *aTodo);

// The recurrence lines of a VTODO (RRULE, EXRULE, RDATE, EXDATE) as written, each ending
// CR LF, split into the first RRULE's value and the rest (see TtasksRepeat).
struct TRecurrenceLines {
    QString Rule;
    QString Extra;
};
TRecurrenceLines SplitRecurrence(const QByteArray &aLines);
// The lines of a rule and the rest, as Kelo writes them (the inverse of SplitRecurrence).
QByteArray JoinRecurrence(const QString &aRule, const QString &aExtra);
// The recurrence lines libical read of a VTODO, in its own writing: for a text whose lines
// could not be matched to its VTODOs.
QByteArray RecurrenceOf(icalcomponent *aTodo);
// Whether a content line is one of the recurrence properties (its name, upper case).
bool IsRecurrenceName(const QByteArray &aName);

} // namespace TasksLibical
