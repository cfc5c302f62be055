#pragma once

#include "nuv_errors.h"

#include <QDate>
#include <QDateTime>
#include <QString>

// A task's repeat rule: the value of an iCalendar RRULE ("FREQ=WEEKLY;BYDAY=MO") and the
// time zone its occurrences are counted in (a zone id such as "Europe/Berlin"; empty: the
// local time). The rules live beside the task database (repeats.db), keyed by task id, so
// that the task database keeps its layout.
struct TtasksRepeat {
    QString Rule; // empty: the task does not repeat; as written, also where it cannot be read
    QString Zone;
    // The task's other recurrence lines exactly as written (further RRULEs, RDATE, EXDATE,
    // EXRULE), each ending CR LF; empty for none. Kelo never writes them away.
    QString Extra;
    // Where the series starts (the task's DTSTART, local database text), when it has one:
    // the occurrences are counted from it and it moves with them. Empty: from the due.
    QString Start;

    // A series of extra dates alone (RDATE, no rule) repeats too.
    bool IsEmpty() const { return Rule.isEmpty() && Extra.isEmpty(); }
    bool operator==(const TtasksRepeat &aOther) const = default;

    // The start of a series that another client wrote outside the dates Kelo keeps: there
    // is one, and it cannot be counted from (a tick is refused, the line stays as written).
    static inline const QString UnkeptStart = QStringLiteral("unkept");
};

// A repeat rule that cannot be followed: unreadable, or no way to compute it here.
NUV_DECLARE_ERROR(ERepeatError);

// Counts the occurrences of repeat rules. The rules are read and computed with libical,
// which lives in the sync module: the sync library supplies this (TtasksModuleRecurrence),
// and the program and the command line hand it to the store (TtasksStore::SetRecurrence).
// The core itself never links libical.
// Where a tick of a repeating task takes it.
struct TtasksNextOccurrence {
    bool Found = false;  // false: the series has no further date (COUNT, UNTIL, or never)
    QDateTime Due;       // the next due (local); invalid for a task without a due
    TtasksRepeat Repeat; // the repeat to keep from then on: its start moved, COUNTs lowered
};

class ItasksRecurrence {
public:
    virtual ~ItasksRecurrence() = default;
    // The first occurrence of aRepeat whose due is later than both aDue and aAfter (local
    // times). The series counts from aRepeat.Start where it has one (the due keeps its
    // distance from it), else from aDue (invalid: the task has no due). The walk is bounded
    // in time: a rule that cannot be read or followed, or whose next date cannot be found in
    // time, raises ERepeatError with a message that says so. May run on any thread.
    virtual TtasksNextOccurrence Next(const TtasksRepeat &aRepeat, const QDateTime &aDue,
                                      const QDateTime &aAfter) = 0;
};

// The rules that Kelo's editor and command line offer, and rules in words.
namespace TasksRepeat {

// What the editor's "Repeat" choice shows of a rule.
enum class TKind {
    None,
    Daily,
    Weekdays,
    Weekly,
    Monthly,
    Yearly,
    EveryDays,   // every Interval days
    EveryWeeks,  // every Interval weeks
    EveryMonths, // every Interval months
    Custom,      // a rule the editor cannot show; kept as it is
};

struct TShape {
    TKind Kind = TKind::None;
    int Interval = 1; // for the Every kinds
    int Count = 0;    // 0: no count
    QDate Until;      // null: no last date
};

// The shape of a rule; Custom for any part the editor has no choice for.
TShape ShapeOf(const QString &aRule);
// The rule of a shape; empty for None (and for Custom, which has no rule of its own).
QString RuleOf(const TShape &aShape);

// The rule of the command line's --every: day, weekday, week, month, year, or "N days",
// "N weeks", "N months" ("2 weeks", "3 days"; a count of 1 and the singular are accepted).
// Empty, with aError set, when the words are none of those.
QString RuleOfWords(const QString &aWords, QString *aError = nullptr);

// The lines of a series' other recurrence lines (see TtasksRepeat::Extra) that name dates
// (RDATE and EXDATE), as written: what a rule chosen in Kelo keeps of another client's; its
// further rules go.
QString DatesOfExtra(const QString &aExtra);

// The rule in words: "every week on Monday", "every 2 days", "every month on day 31",
// "every weekday, 5 times", "every year, until 24 Dec 2027". aDue (may be null) gives the
// day a rule without BYDAY or BYMONTHDAY falls on.
QString Describe(const QString &aRule, const QDateTime &aDue = QDateTime());

} // namespace TasksRepeat
