// Following a repeat rule with libical's recurrence iterator: the next occurrence of a
// task's RRULEs and RDATEs, without its EXDATEs, counted in the task's zone. A rule comes
// from another device: libical may walk a rule that never matches for minutes inside one
// call, so every walk is bounded by an end date of its own and by a budget of the time it
// runs, and a rule no day can match is found out before it is walked.
#include "tasks_ical_engine.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <optional>

#ifdef Q_OS_UNIX
#include <time.h>
#endif

namespace TasksLibical {

namespace {

// libical walks no further than this year; a series beyond it cannot be followed.
constexpr int kLastYear = 2582;
// How many years a rule's days are searched for one that matches: the calendar's days and
// weekdays repeat within 400 years.
constexpr int kDayCheckYears = 400;
// The most rules one series may have: a walk of each costs time, and no person's task holds
// more than a few.
constexpr int kMostRules = 100;

struct TIteratorFree {
    void operator()(icalrecur_iterator *aIterator) const { icalrecur_iterator_free(aIterator); }
};
using TIteratorPtr = std::unique_ptr<icalrecur_iterator, TIteratorFree>;

// The rule shortened for a message.
QString Shown(const QString &aRule) {
    return aRule.size() > 80 ? aRule.left(79) + QChar(0x2026) : aRule;
}

struct TCannotFollow {
    QString Reason;
};

[[noreturn]] void Refuse(const QString &aWhy, const QString &aRule) {
    throw TTooLarge{aWhy.arg(Shown(aRule)) + QStringLiteral("; the task was left as it is")};
}

// Wall times in the rule's zone are held as QDateTime in UTC: plain arithmetic, without the
// gaps and repeats of a change to summer time. libical walks them as floating times
// (FloatingTime).
QDateTime WallOf(const icaltimetype &aTime) {
    return QDateTime(QDate(aTime.year, aTime.month, aTime.day),
                     aTime.is_date ? QTime(0, 0)
                                   : QTime(aTime.hour, aTime.minute, qMin(aTime.second, 59)),
                     QTimeZone::utc());
}

QDateTime WallIn(const QDateTime &aTime, const QTimeZone &aZone) {
    const QDateTime zoned = aTime.toTimeZone(aZone);
    return QDateTime(zoned.date(), zoned.time(), QTimeZone::utc());
}

QDateTime FromWall(const QDateTime &aWall, const QTimeZone &aZone) {
    return QDateTime(aWall.date(), aWall.time(), aZone);
}

// The length of one step of a frequency, in seconds; 0 for months and years, whose steps
// differ in length.
qint64 StepSecs(icalrecurrencetype_frequency aFreq) {
    switch (aFreq) {
    case ICAL_SECONDLY_RECURRENCE:
        return 1;
    case ICAL_MINUTELY_RECURRENCE:
        return 60;
    case ICAL_HOURLY_RECURRENCE:
        return 3600;
    case ICAL_DAILY_RECURRENCE:
        return 86400;
    case ICAL_WEEKLY_RECURRENCE:
        return 7 * 86400;
    default:
        return 0;
    }
}

// The values libical holds of one BY part.
int Filled(const short *aValues, int aSize) {
    int count = 0;
    while (count < aSize && aValues[count] != ICAL_RECURRENCE_ARRAY_MAX)
        ++count;
    return count;
}

bool Has(const short *aValues) {
    return aValues[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

bool BreaksLimits(const icalrecurrencetype &aRecur);

// A rule read by libical, refused where libical read it otherwise than it is written
// (libical keeps a limited number of values of each BY part and drops the rest silently).
// The parts of a rule as written, against what RFC 5545 allows: libical reads some values
// it cannot hold without a word (COUNT=4294967297 as 1, INTERVAL=65537 as 1, BYMONTH=13,
// BYDAY=0MO), and a rule read otherwise than written must not be followed.
bool WrittenWithinLimits(const QString &aRule) {
    static const QRegularExpression number(QStringLiteral("^[+-]?\\d{1,9}$"));
    static const QRegularExpression weekday(
        QStringLiteral("^([+-]?)(\\d{1,2})?(MO|TU|WE|TH|FR|SA|SU)$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto each = [](const QString &aValue, const auto &aCheck) {
        const QStringList values = aValue.split(QLatin1Char(','));
        return std::all_of(values.cbegin(), values.cend(), aCheck);
    };
    const auto within = [](qint64 aLow, qint64 aHigh, bool aSigned) {
        return [=](const QString &aValue) {
            if (!number.match(aValue.trimmed()).hasMatch())
                return false;
            const qint64 value = aValue.trimmed().toLongLong();
            const qint64 size = aSigned ? qAbs(value) : value;
            return (aSigned || !aValue.trimmed().startsWith(QLatin1Char('-'))) && size >= aLow &&
                   size <= aHigh && (aSigned || value >= aLow);
        };
    };
    for (const QString &part : aRule.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = part.section(QLatin1Char('='), 0, 0).trimmed().toUpper();
        const QString value = part.section(QLatin1Char('='), 1).trimmed();
        bool ok = true;
        if (name == QLatin1String("COUNT"))
            ok = within(1, 999999999, false)(value);
        else if (name == QLatin1String("INTERVAL"))
            ok = within(1, 32767, false)(value);
        else if (name == QLatin1String("BYSECOND"))
            ok = each(value, within(0, 60, false));
        else if (name == QLatin1String("BYMINUTE"))
            ok = each(value, within(0, 59, false));
        else if (name == QLatin1String("BYHOUR"))
            ok = each(value, within(0, 23, false));
        else if (name == QLatin1String("BYMONTHDAY"))
            ok = each(value, within(1, 31, true));
        else if (name == QLatin1String("BYYEARDAY"))
            ok = each(value, within(1, 366, true));
        else if (name == QLatin1String("BYWEEKNO"))
            ok = each(value, within(1, 53, true));
        else if (name == QLatin1String("BYMONTH"))
            ok = each(value, within(1, 12, false));
        else if (name == QLatin1String("BYSETPOS"))
            ok = each(value, within(1, 366, true));
        else if (name == QLatin1String("BYDAY"))
            ok = each(value, [](const QString &v) {
                const QRegularExpressionMatch match = weekday.match(v.trimmed());
                if (!match.hasMatch())
                    return false;
                if (match.captured(2).isEmpty())
                    return match.captured(1).isEmpty();
                const int ordinal = match.captured(2).toInt();
                return ordinal >= 1 && ordinal <= 53;
            });
        if (!ok)
            return false;
    }
    return true;
}

icalrecurrencetype ReadRule(const QString &aRule) {
    if (!WrittenWithinLimits(aRule))
        Refuse(QStringLiteral("Kelo cannot read the repeat rule \"%1\""), aRule);
    icalerror_clear_errno();
    const icalrecurrencetype recur = icalrecurrencetype_from_string(aRule.toUtf8().constData());
    if (recur.freq == ICAL_NO_RECURRENCE || icalerrno != ICAL_NO_ERROR)
        Refuse(QStringLiteral("Kelo cannot read the repeat rule \"%1\""), aRule);
    const struct {
        const char *Name;
        const short *Values;
        int Size;
    } parts[] = {
        {"BYSECOND", recur.by_second, ICAL_BY_SECOND_SIZE},
        {"BYMINUTE", recur.by_minute, ICAL_BY_MINUTE_SIZE},
        {"BYHOUR", recur.by_hour, ICAL_BY_HOUR_SIZE},
        {"BYDAY", recur.by_day, ICAL_BY_DAY_SIZE},
        {"BYMONTHDAY", recur.by_month_day, ICAL_BY_MONTHDAY_SIZE},
        {"BYYEARDAY", recur.by_year_day, ICAL_BY_YEARDAY_SIZE},
        {"BYWEEKNO", recur.by_week_no, ICAL_BY_WEEKNO_SIZE},
        {"BYMONTH", recur.by_month, ICAL_BY_MONTH_SIZE},
        {"BYSETPOS", recur.by_set_pos, ICAL_BY_SETPOS_SIZE},
    };
    if (BreaksLimits(recur))
        Refuse(QStringLiteral("Kelo cannot follow the repeat rule \"%1\": its parts do not go "
                              "together"),
               aRule);
    for (const QString &part : aRule.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = part.section(QLatin1Char('='), 0, 0).trimmed().toUpper();
        const qsizetype written =
            part.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts).size();
        // A list that fills libical's array leaves it without its end mark, which its walk
        // looks for.
        for (const auto &known : parts)
            if (name == QLatin1String(known.Name) &&
                (written > Filled(known.Values, known.Size) ||
                 Filled(known.Values, known.Size) >= known.Size))
                Refuse(QStringLiteral("Kelo cannot follow the repeat rule \"%1\": it holds more "
                                      "values than Kelo can count"),
                       aRule);
    }
    return recur;
}

// RFC 5545's limits on which parts go together. libical refuses such a rule as it refuses
// one that never occurs: told apart here, as the first cannot be followed and the second
// has no further date.
bool BreaksLimits(const icalrecurrencetype &aRecur) {
    const icalrecurrencetype_frequency freq = aRecur.freq;
    bool ordinal = false;
    for (int i = 0; i < ICAL_BY_DAY_SIZE && aRecur.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        ordinal = ordinal || icalrecurrencetype_day_position(aRecur.by_day[i]) != 0;
    if (ordinal && freq != ICAL_MONTHLY_RECURRENCE && freq != ICAL_YEARLY_RECURRENCE)
        return true;
    if (ordinal && freq == ICAL_YEARLY_RECURRENCE && Has(aRecur.by_week_no))
        return true;
    if (Has(aRecur.by_year_day) &&
        (freq == ICAL_DAILY_RECURRENCE || freq == ICAL_WEEKLY_RECURRENCE ||
         freq == ICAL_MONTHLY_RECURRENCE))
        return true;
    if (Has(aRecur.by_week_no) && freq != ICAL_YEARLY_RECURRENCE)
        return true;
    return Has(aRecur.by_month_day) && freq == ICAL_WEEKLY_RECURRENCE;
}

bool HasDayParts(const icalrecurrencetype &aRecur) {
    return Has(aRecur.by_month) || Has(aRecur.by_week_no) || Has(aRecur.by_year_day) ||
           Has(aRecur.by_month_day) || Has(aRecur.by_day);
}

// Whether aValue is in the list, a negative value counting back from aLast.
bool Lists(const short *aValues, int aSize, int aValue, int aLast) {
    for (int i = 0; i < aSize && aValues[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        if (aValues[i] == aValue || (aValues[i] < 0 && aLast + 1 + aValues[i] == aValue))
            return true;
    return false;
}

// Whether the day parts of the rule, each on its own, allow aDay. Ordinal weekdays ("the
// last Friday") and BYSETPOS are left out, so that every day an occurrence can fall on is
// allowed (and some more).
bool MayFallOn(const icalrecurrencetype &aRecur, const QDate &aDay) {
    if (Has(aRecur.by_month) && !Lists(aRecur.by_month, ICAL_BY_MONTH_SIZE, aDay.month(), 12))
        return false;
    if (Has(aRecur.by_month_day) &&
        !Lists(aRecur.by_month_day, ICAL_BY_MONTHDAY_SIZE, aDay.day(), aDay.daysInMonth()))
        return false;
    if (Has(aRecur.by_year_day) &&
        !Lists(aRecur.by_year_day, ICAL_BY_YEARDAY_SIZE, aDay.dayOfYear(), aDay.daysInYear()))
        return false;
    if (Has(aRecur.by_week_no)) {
        int weekYear = 0;
        const int week = aDay.weekNumber(&weekYear);
        const int weeks = QDate(weekYear, 12, 28).weekNumber();
        // Weeks as counted from another first day of the week: any week may hold the day.
        if (aRecur.week_start == ICAL_MONDAY_WEEKDAY &&
            !Lists(aRecur.by_week_no, ICAL_BY_WEEKNO_SIZE, week, weeks))
            return false;
    }
    if (Has(aRecur.by_day)) {
        bool plain = false;
        bool matches = false;
        for (int i = 0; i < ICAL_BY_DAY_SIZE && aRecur.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX;
             ++i) {
            if (icalrecurrencetype_day_position(aRecur.by_day[i]) != 0)
                return true; // an ordinal weekday: left out
            plain = true;
            // libical counts Sunday as 1, Qt as 7.
            const int weekday = int(icalrecurrencetype_day_day_of_week(aRecur.by_day[i]));
            matches = matches || (weekday == 1 ? 7 : weekday - 1) == aDay.dayOfWeek();
        }
        if (plain && !matches)
            return false;
    }
    return true;
}

// The first day from aFrom on that the rule's day parts allow, within kDayCheckYears (the
// calendar's days and weekdays repeat within 400 years); none: the rule never occurs.
// Whether the rule's parts leave it no occurrence at all before any day is looked at:
// every ordinal weekday beyond what its period holds ("the 6th Monday" of a month), or
// every BYSETPOS beyond the most occurrences a period can hold. libical finds such rules
// out only by walking every period to its last year, one call taking a second or more.
bool NeverByItsParts(const icalrecurrencetype &aRecur) {
    const bool monthly = aRecur.freq == ICAL_MONTHLY_RECURRENCE ||
                         (aRecur.freq == ICAL_YEARLY_RECURRENCE && Has(aRecur.by_month));
    if (Has(aRecur.by_day) &&
        (aRecur.freq == ICAL_MONTHLY_RECURRENCE || aRecur.freq == ICAL_YEARLY_RECURRENCE)) {
        bool any = false;
        for (int i = 0; i < ICAL_BY_DAY_SIZE && aRecur.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX;
             ++i) {
            const int ordinal = qAbs(icalrecurrencetype_day_position(aRecur.by_day[i]));
            any = any || ordinal == 0 || ordinal <= (monthly ? 5 : 53);
        }
        if (!any)
            return true;
    }
    if (Has(aRecur.by_set_pos)) {
        qint64 days = 0;
        switch (aRecur.freq) {
        case ICAL_DAILY_RECURRENCE:
            days = 1;
            break;
        case ICAL_WEEKLY_RECURRENCE:
            days = 7;
            break;
        case ICAL_MONTHLY_RECURRENCE:
            days = 31;
            break;
        case ICAL_YEARLY_RECURRENCE:
            days = 366;
            break;
        default:
            return false;
        }
        const qint64 most = days * qMax(1, Filled(aRecur.by_hour, ICAL_BY_HOUR_SIZE)) *
                            qMax(1, Filled(aRecur.by_minute, ICAL_BY_MINUTE_SIZE)) *
                            qMax(1, Filled(aRecur.by_second, ICAL_BY_SECOND_SIZE));
        for (int i = 0; i < ICAL_BY_SETPOS_SIZE && aRecur.by_set_pos[i] != ICAL_RECURRENCE_ARRAY_MAX;
             ++i)
            if (qAbs(aRecur.by_set_pos[i]) <= most)
                return false;
        return true;
    }
    return false;
}

std::optional<QDate> FirstPossibleDay(const icalrecurrencetype &aRecur, const QDate &aFrom) {
    if (NeverByItsParts(aRecur))
        return std::nullopt;
    if (!HasDayParts(aRecur))
        return aFrom;
    const QDate last = aFrom.addYears(kDayCheckYears);
    for (QDate day = aFrom; day <= last; day = day.addDays(1))
        if (MayFallOn(aRecur, day))
            return day;
    return std::nullopt;
}

// The occurrences of one rule as far as a tick needs them.
struct TRuleWalk {
    QString Text;
    icalrecurrencetype Recur;
    bool Found = false;
    QDateTime Next;                 // the first occurrence after the threshold, not excluded
    int PassedUpTo = 0;             // occurrences at or before the threshold
    QList<QDateTime> SkippedAfter;  // excluded occurrences after the threshold, before Next
    QDateTime Last;                 // the last occurrence walked
};

// The time the walking thread itself has run, in milliseconds: the budget is for the walk's
// own work, so that a busy machine gives the same outcome as an idle one. Where the
// thread's clock is missing, the time that has passed.
class TWorkClock {
public:
    void start() {
        FWall.start();
        FStart = ThreadMSecs();
    }
    qint64 elapsed() const {
        const qint64 now = ThreadMSecs();
        return now < 0 ? FWall.elapsed() : now - FStart;
    }

private:
    static qint64 ThreadMSecs() {
#ifdef Q_OS_UNIX
        timespec spent{};
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent) == 0)
            return qint64(spent.tv_sec) * 1000 + spent.tv_nsec / 1000000;
#endif
        return -1;
    }
    QElapsedTimer FWall;
    qint64 FStart = 0;
};

class TWalker {
public:
    TWalker(const QDateTime &aAnchor, const QDateTime &aThreshold, int aBudgetMSecs,
            std::function<bool(const QDateTime &)> aExcluded)
        : FAnchor(aAnchor)
        , FThreshold(aThreshold)
        , FBudget(aBudgetMSecs)
        , FExcluded(std::move(aExcluded)) {
        FClock.start();
    }

    void Walk(TRuleWalk &aWalk) {
        const icalrecurrencetype &recur = aWalk.Recur;
        // libical would walk a rule no day can match to its last year, step by step.
        CheckTime(aWalk.Text);
        const std::optional<QDate> firstDay =
            FirstPossibleDay(recur, qMax(FAnchor, FThreshold).date());
        CheckTime(aWalk.Text);
        if (!firstDay)
            return; // the series has no further date
        QDateTime start = FAnchor;
        const qint64 step = StepSecs(recur.freq) * qMax<qint64>(1, recur.interval);
        // Without a count the walk may begin close to where it is wanted, a whole number of
        // the rule's periods after the anchor, so that the periods keep their places.
        if (recur.count == 0 && step > 0) {
            QDateTime target = FThreshold;
            if (firstDay->startOfDay(QTimeZone::utc()) > target)
                target = firstDay->startOfDay(QTimeZone::utc());
            const qint64 periods = FAnchor.secsTo(target) / step - 1;
            if (periods > 0)
                start = FAnchor.addSecs(periods * step);
        }
        const QDateTime ruleUntil =
            icaltime_is_null_time(recur.until) ? QDateTime() : WallOf(recur.until);
        const QDateTime lastWall(QDate(kLastYear, 12, 31), QTime(23, 59, 59), QTimeZone::utc());
        // Each pass walks four times as far as the one before, from the start again, so
        // that no single call of libical's goes far.
        qint64 span = (step > 0 ? step : 28 * 86400) * 1024;
        for (;;) {
            // libical looks at every step up to the rule's end: an end of the walk's own keeps
            // one call short where nothing matches for long.
            QDateTime horizon = span > start.secsTo(lastWall) ? lastWall : start.addSecs(span);
            const bool last = horizon == lastWall || (ruleUntil.isValid() && ruleUntil <= horizon);
            icalrecurrencetype bounded = recur;
            if (!ruleUntil.isValid() || ruleUntil > horizon)
                bounded.until = FloatingTime(horizon);
            const qint64 passStarted = FClock.elapsed();
            TIteratorPtr iterator(icalrecur_iterator_new(bounded, FloatingTime(start)));
            CheckTime(aWalk.Text);
            // A rule within the limits that libical refuses has no occurrence it can find.
            if (!iterator)
                return;
            aWalk.PassedUpTo = 0;
            aWalk.SkippedAfter.clear();
            int seen = 0;
            for (int calls = 1;; ++calls) {
                if (calls % 64 == 0)
                    CheckTime(aWalk.Text);
                const icaltimetype occurrence = icalrecur_iterator_next(iterator.get());
                if (icaltime_is_null_time(occurrence))
                    break;
                ++seen;
                const QDateTime at = WallOf(occurrence);
                aWalk.Last = at;
                if (at <= FThreshold) {
                    ++aWalk.PassedUpTo;
                } else if (FExcluded(at)) {
                    aWalk.SkippedAfter.append(at);
                } else {
                    aWalk.Found = true;
                    aWalk.Next = at;
                    return;
                }
            }
            CheckTime(aWalk.Text);
            if (last || (recur.count > 0 && seen >= recur.count))
                return; // the rule's own end
            // The next pass walks four times as far: give up where it cannot end in time.
            const qint64 passTook = FClock.elapsed() - passStarted;
            if (FClock.elapsed() + passTook * 4 > FBudget)
                TooLong(aWalk.Text);
            span *= 4;
        }
    }

    void CheckTime(const QString &aRule) const {
        if (FClock.elapsed() > FBudget)
            TooLong(aRule);
    }

private:
    [[noreturn]] static void TooLong(const QString &aRule) {
        Refuse(QStringLiteral("Kelo could not find the next date of the repeat rule \"%1\" in "
                              "time"),
               aRule);
    }

    QDateTime FAnchor;
    QDateTime FThreshold;
    int FBudget;
    std::function<bool(const QDateTime &)> FExcluded;
    TWorkClock FClock;
};

// One content line of the recurrence lines: its name, its text as written (folds kept, CR
// LF at the end) and its value unfolded.
struct TLine {
    QByteArray Name;
    QByteArray Raw;
    QString Value;
};

QList<TLine> LinesOf(const QByteArray &aText) {
    QList<TLine> lines;
    qsizetype begin = 0;
    while (begin < aText.size()) {
        qsizetype end = aText.indexOf('\n', begin);
        end = end < 0 ? aText.size() : end + 1;
        while (end < aText.size() && (aText[end] == ' ' || aText[end] == '\t')) {
            const qsizetype next = aText.indexOf('\n', end);
            end = next < 0 ? aText.size() : next + 1;
        }
        TLine line;
        line.Raw = aText.mid(begin, end - begin);
        if (!line.Raw.endsWith('\n'))
            line.Raw += "\r\n";
        else if (!line.Raw.endsWith("\r\n"))
            line.Raw.insert(line.Raw.size() - 1, '\r');
        QByteArray unfolded = line.Raw;
        unfolded.replace("\r\n ", "").replace("\r\n\t", "").replace("\n ", "").replace("\n\t", "");
        unfolded = unfolded.trimmed();
        // The value follows the first colon outside a quoted parameter value.
        bool quoted = false;
        qsizetype colon = -1;
        for (qsizetype i = 0; i < unfolded.size(); ++i) {
            if (unfolded[i] == '"')
                quoted = !quoted;
            else if (unfolded[i] == ':' && !quoted) {
                colon = i;
                break;
            }
        }
        const QByteArray head = colon < 0 ? unfolded : unfolded.left(colon);
        const qsizetype semicolon = head.indexOf(';');
        line.Name = (semicolon < 0 ? head : head.left(semicolon)).trimmed().toUpper();
        line.Value = colon < 0 ? QString() : QString::fromUtf8(unfolded.mid(colon + 1));
        if (!line.Name.isEmpty())
            lines.append(line);
        begin = end;
    }
    return lines;
}

// aRaw with its value replaced, its name and parameters kept, folded again.
QByteArray WithValue(const TLine &aLine, const QString &aValue) {
    QByteArray unfolded = aLine.Raw;
    unfolded.replace("\r\n ", "").replace("\r\n\t", "");
    unfolded = unfolded.trimmed();
    const qsizetype colon = unfolded.lastIndexOf(aLine.Value.toUtf8());
    const QByteArray head = colon < 0 ? aLine.Name + ':' : unfolded.left(colon);
    return FoldedLine(head + aValue.toUtf8());
}

// The rule with its COUNT lowered by aPassed.
QString LoweredCount(const QString &aRule, int aCount, int aPassed) {
    static const QRegularExpression count(QStringLiteral("(^|;)(\\s*COUNT\\s*=\\s*)[-+]?\\d+"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString rule = aRule;
    rule.replace(count, QStringLiteral("\\1\\2%1").arg(aCount - aPassed));
    return rule;
}

// The rule with its COUNT replaced by an UNTIL of aLast.
QString EndedAt(const QString &aRule, const QDateTime &aLast) {
    static const QRegularExpression count(QStringLiteral("(^|;)\\s*COUNT\\s*=\\s*[-+]?\\d+"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString rule = aRule;
    rule.replace(count, QStringLiteral("\\1UNTIL=") +
                            aLast.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
    return rule;
}

// The dates of RDATE or EXDATE lines as wall times in aZone; a value without a time of day
// (a date) comes back as that day with aDateOnly set.
struct TDateValue {
    QDateTime Wall;
    bool DateOnly = false;
};

QList<TDateValue> DatesOf(const QList<TLine> &aLines, const QByteArray &aName,
                          const QTimeZone &aZone) {
    QList<TDateValue> result;
    for (const TLine &line : aLines) {
        if (line.Name != aName)
            continue;
        TComponentPtr probe;
        try {
            probe = ParseText("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\n" + line.Raw +
                              "END:VTODO\r\nEND:VCALENDAR\r\n");
        } catch (const TNotIcal &) {
        }
        icalcomponent *todo = probe ? MasterTodo(CalendarsOf(probe.get()).value(0)) : nullptr;
        const icalproperty_kind kind =
            aName == "RDATE" ? ICAL_RDATE_PROPERTY : ICAL_EXDATE_PROPERTY;
        const QList<icalproperty *> properties = todo ? PropertiesOf(todo, kind) : QList<icalproperty *>();
        // libical reads a line's first few hundred values and drops the rest.
        if (properties.isEmpty() ||
            properties.size() < line.Value.split(QLatin1Char(','), Qt::SkipEmptyParts).size())
            throw TCannotFollow{QString::fromUtf8(line.Raw.trimmed())};
        for (icalproperty *property : properties) {
            icaltimetype time = icaltime_null_time();
            if (kind == ICAL_RDATE_PROPERTY) {
                const icaldatetimeperiodtype value = icalproperty_get_rdate(property);
                time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
            } else {
                time = icalproperty_get_exdate(property);
            }
            if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
                throw TCannotFollow{QString::fromUtf8(line.Raw.trimmed())};
            TDateValue date;
            if (time.is_date) {
                date.DateOnly = true;
                date.Wall = WallOf(time);
            } else if (icaltime_is_utc(time)) {
                date.Wall = WallIn(WallOf(time), aZone);
            } else {
                const TZone zone = ZoneOf(property, time);
                if (zone.Ical)
                    date.Wall = WallIn(QDateTime::fromSecsSinceEpoch(
                                           icaltime_as_timet_with_zone(time, zone.Ical)),
                                       aZone);
                else if (zone.Qt.isValid())
                    date.Wall = WallIn(FromWall(WallOf(time), zone.Qt), aZone);
                else
                    date.Wall = WallOf(time); // floating, or a zone nobody knows
            }
            result.append(date);
        }
    }
    return result;
}

} // namespace

bool IsRecurrenceName(const QByteArray &aName) {
    return aName == "RRULE" || aName == "EXRULE" || aName == "RDATE" || aName == "EXDATE";
}

TRecurrenceLines SplitRecurrence(const QByteArray &aLines) {
    TRecurrenceLines result;
    for (const TLine &line : LinesOf(aLines)) {
        if (line.Name == "RRULE" && result.Rule.isEmpty() && !line.Value.trimmed().isEmpty())
            result.Rule = line.Value;
        else
            result.Extra += QString::fromUtf8(line.Raw);
    }
    return result;
}

QByteArray JoinRecurrence(const QString &aRule, const QString &aExtra) {
    QByteArray lines;
    if (!aRule.isEmpty())
        lines = FoldedLine("RRULE:" + aRule.toUtf8());
    for (const TLine &line : LinesOf(aExtra.toUtf8()))
        lines += line.Raw;
    return lines;
}

QByteArray RecurrenceOf(icalcomponent *aTodo) {
    QByteArray lines;
    for (icalproperty *p = icalcomponent_get_first_property(aTodo, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(aTodo, ICAL_ANY_PROPERTY)) {
        const icalproperty_kind kind = icalproperty_isa(p);
        if (kind != ICAL_RRULE_PROPERTY && kind != ICAL_EXRULE_PROPERTY &&
            kind != ICAL_RDATE_PROPERTY && kind != ICAL_EXDATE_PROPERTY)
            continue;
        char *text = icalproperty_as_ical_string_r(p);
        lines += text;
        icalmemory_free_buffer(text);
    }
    return lines;
}

TtasksNextOccurrence NextOccurrence(const TtasksRepeat &aRepeat, const QDateTime &aDue,
                                    const QDateTime &aAfter, int aBudgetMSecs) {
    PrepareLibical();
    // The occurrences are wall times in the task's zone (a weekly task at 17:00 stays at
    // 17:00 across a change to summer time).
    QTimeZone zone =
        aRepeat.Zone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(aRepeat.Zone.toUtf8());
    if (!zone.isValid())
        zone = QTimeZone::systemTimeZone();

    if (aRepeat.Start == TtasksRepeat::UnkeptStart)
        Refuse(QStringLiteral("Kelo cannot follow the repeat rule \"%1\": the series starts or is "
                              "due outside the dates Kelo keeps (1900 to 2999)"),
               aRepeat.Rule);
    // The series counts from its start where it has one; the due keeps its distance.
    const QDateTime start = aRepeat.Start.isEmpty()
                                ? QDateTime()
                                : QDateTime::fromString(aRepeat.Start, kDbFormat);
    const QDateTime anchorTime = start.isValid() ? start : aDue;
    if (!anchorTime.isValid())
        Refuse(QStringLiteral("The repeating task has neither a due date nor a start to count "
                              "the rule \"%1\" from"),
               aRepeat.Rule);
    const qint64 offset = start.isValid() && aDue.isValid() ? start.secsTo(aDue) : 0;
    const QDateTime anchor = WallIn(anchorTime, zone);
    const QDateTime threshold =
        qMax(anchor, WallIn(qMax(aDue.isValid() ? aDue : anchorTime, aAfter).addSecs(-offset),
                            zone));
    if (anchor.date().year() >= kLastYear || threshold.date().year() >= kLastYear)
        Refuse(QStringLiteral("Kelo cannot follow the repeat rule \"%1\" past the year ") +
                   QString::number(kLastYear),
               aRepeat.Rule);

    // Every rule of the series: the task's own, and further RRULE lines. A series of
    // extra dates alone (RDATE, no rule) has none.
    const QList<TLine> extra = LinesOf(aRepeat.Extra.toUtf8());
    const auto rules = std::count_if(extra.cbegin(), extra.cend(),
                                     [](const TLine &aLine) { return aLine.Name == "RRULE"; });
    if (rules >= kMostRules)
        Refuse(QStringLiteral("Kelo cannot follow the repeat rule \"%1\" with more than %2 rules")
                   .arg(QStringLiteral("%1"), QString::number(kMostRules)),
               aRepeat.Rule);
    QList<TRuleWalk> walks;
    const bool datesOnly =
        aRepeat.Rule.isEmpty() && std::any_of(extra.cbegin(), extra.cend(), [](const TLine &aLine) {
            return aLine.Name == "RDATE";
        });
    if (!datesOnly)
        walks.append({aRepeat.Rule, ReadRule(aRepeat.Rule)});
    for (const TLine &line : extra) {
        if (line.Name == "RRULE")
            walks.append({line.Value, ReadRule(line.Value)});
        else if (line.Name == "EXRULE")
            Refuse(QStringLiteral("Kelo cannot follow the repeat rule \"%1\" with an exception "
                                  "rule (EXRULE)"),
                   aRepeat.Rule);
    }
    QList<TDateValue> excluded;
    QList<TDateValue> added;
    try {
        excluded = DatesOf(extra, "EXDATE", zone);
        added = DatesOf(extra, "RDATE", zone);
    } catch (const TCannotFollow &e) {
        throw TTooLarge{QStringLiteral("Kelo cannot read the repeat date \"%1\"; the task was "
                                       "left as it is")
                            .arg(Shown(e.Reason))};
    }
    const auto isExcluded = [&excluded](const QDateTime &aWall) {
        for (const TDateValue &date : excluded)
            if (date.DateOnly ? date.Wall.date() == aWall.date() : date.Wall == aWall)
                return true;
        return false;
    };

    // UNTIL in UTC ends the series at that moment, in the zone's wall time.
    for (TRuleWalk &walk : walks) {
        icaltimetype &until = walk.Recur.until;
        if (!icaltime_is_null_time(until) && icaltime_is_utc(until)) {
            const bool isDate = until.is_date;
            until = FloatingTime(WallIn(WallOf(until), zone));
            until.is_date = isDate;
        } else if (!icaltime_is_null_time(until)) {
            until.zone = nullptr;
        }
    }

    TWalker walker(anchor, threshold, aBudgetMSecs, isExcluded);
    std::optional<QDateTime> next;
    for (TRuleWalk &walk : walks) {
        walker.Walk(walk);
        if (walk.Found && (!next || walk.Next < *next))
            next = walk.Next;
    }
    for (const TDateValue &date : added) {
        const QDateTime at = date.DateOnly ? QDateTime(date.Wall.date(), anchor.time(), QTimeZone::utc())
                                           : date.Wall;
        if (at > threshold && !isExcluded(at) && (!next || at < *next))
            next = at;
    }

    TtasksNextOccurrence result;
    if (!next)
        return result; // the series has no further date
    result.Found = true;
    result.Repeat = aRepeat;
    const QDateTime nextTime = FromWall(*next, zone);
    if (aDue.isValid())
        result.Due = nextTime.addSecs(offset).toLocalTime();
    if (start.isValid())
        result.Repeat.Start = nextTime.toLocalTime().toString(kDbFormat);

    // From the new start on, each rule counts only the occurrences still to come.
    QByteArray newExtra;
    const auto lowered = [&](const TRuleWalk &aWalk) {
        int passed = aWalk.PassedUpTo;
        for (const QDateTime &skipped : aWalk.SkippedAfter)
            if (skipped < *next)
                ++passed;
        if (aWalk.Recur.count == 0)
            return aWalk.Text;
        // A rule whose occurrences are all passed while the series goes on (by its other
        // rules or dates) ends at its last one.
        if (passed >= aWalk.Recur.count) {
            // Its UNTIL is in UTC, as RFC 5545 asks beside a start in a zone; beside a
            // floating one it would have to be floating, which Kelo cannot tell here.
            if (aRepeat.Zone.isEmpty())
                Refuse(QStringLiteral("Kelo cannot follow the repeat rules of \"%1\": one of "
                                      "them ends before the series does"),
                       aRepeat.Rule);
            return EndedAt(aWalk.Text, FromWall(aWalk.Last, zone));
        }
        return LoweredCount(aWalk.Text, aWalk.Recur.count, passed);
    };
    qsizetype rule = datesOnly ? 0 : 1;
    if (!datesOnly)
        result.Repeat.Rule = lowered(walks.first());
    for (const TLine &line : extra) {
        if (line.Name == "RRULE") {
            const QString value = lowered(walks.at(rule++));
            newExtra += value == line.Value ? line.Raw : WithValue(line, value);
        } else {
            newExtra += line.Raw;
        }
    }
    if (newExtra != aRepeat.Extra.toUtf8())
        result.Repeat.Extra = QString::fromUtf8(newExtra);
    return result;
}

QString RuleZoneOf(icalcomponent *aTodo) {
    for (const icalproperty_kind kind : {ICAL_DUE_PROPERTY, ICAL_DTSTART_PROPERTY}) {
        icalproperty *property = icalcomponent_get_first_property(aTodo, kind);
        icalparameter *tzid =
            property ? icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER) : nullptr;
        const QString name = tzid ? TextOf(icalparameter_get_tzid(tzid)) : QString();
        if (name.isEmpty())
            continue;
        // A zone named on a date or a UTC time (which no writer should do) counts nothing.
        const icaltimetype value = icalvalue_get_datetime(icalproperty_get_value(property));
        if (value.is_date || icaltime_is_utc(value))
            continue;
        // Some writers put a prefix before the zone's name ("/example.org/Europe/Berlin").
        QString candidate = name;
        while (!candidate.isEmpty()) {
            if (QTimeZone::isTimeZoneIdAvailable(candidate.toUtf8()))
                return candidate;
            const qsizetype slash = candidate.indexOf(QLatin1Char('/'));
            if (slash < 0)
                break;
            candidate = candidate.mid(slash + 1);
        }
        return name;
    }
    return {};
}

} // namespace TasksLibical
