/*
 * Translates repeat rules between RRULE text, the shape shown by an editor and English words,
 * without working out a single occurrence. Reading starts in PartsOf, which splits the text into
 * named parts; ShapeOf then accepts just the combinations it can express in full, while Describe
 * words a wider range and falls back to quoting the rule. RuleOf is the one place that builds rule
 * text, and RuleOfWords goes through it by filling a shape first. DatesOfExtra stands apart and
 * filters whole content lines. The functions keep no state between calls beyond constant tables
 * and compiled patterns.
 */
#include "tasks_repeat.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace {

// The parts of a rule by name (upper case), as written. Only what the editor and the
// words need: the occurrences themselves are libical's.
QHash<QString, QString> PartsOf(const QString &aRule) {
    // Keyed by name, so a repeated part keeps its last value and the order of parts is lost.
    QHash<QString, QString> parts;
    for (const QString &part : aRule.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        // A piece without a name before "=" is kept whole as a key with an empty value, not
        // dropped: ShapeOf then finds it left over and answers Custom instead of ignoring text it
        // did not understand.
        if (eq <= 0)
            parts.insert(part.trimmed().toUpper(), QString());
        else
            parts.insert(part.left(eq).trimmed().toUpper(), part.mid(eq + 1).trimmed());
    }
    return parts;
}

// Monday first, so that index + 1 is Qt's day of the week (MO: 0 + 1 = 1, SU: 6 + 1 = 7).
const QStringList WeekdayCodes = {QStringLiteral("MO"), QStringLiteral("TU"), QStringLiteral("WE"),
                                  QStringLiteral("TH"), QStringLiteral("FR"), QStringLiteral("SA"),
                                  QStringLiteral("SU")};
// Compared as text, so only this order counts as the working week; "TU,MO,WE,TH,FR" is treated as
// a plain list of days.
const QString WorkDays = QStringLiteral("MO,TU,WE,TH,FR");

QString DayName(int aDayOfWeek) {
    return QLocale(QLocale::English).dayName(aDayOfWeek);
}

// UNTIL as a date: "20270201" or "20270201T235959Z".
QDate UntilDate(const QString &aValue) {
    // Only the eight date digits are read; a time or "Z" after them is ignored, and a value that
    // does not begin with a full date gives an invalid QDate.
    return QDate::fromString(aValue.left(8), QStringLiteral("yyyyMMdd"));
}

// Leaves the number out for one: "every " + "week", but "every " + "2 weeks".
QString Plural(int aCount, const QString &aOne, const QString &aMany) {
    return aCount == 1 ? aOne : QStringLiteral("%1 %2").arg(aCount).arg(aMany);
}

} // namespace

namespace TasksRepeat {

// Each part that is understood is taken out of the map, so whatever remains at the end is
// something the shape cannot hold. Kind has to be looked at first: on an early return the other
// fields hold just what was read up to there.
TShape ShapeOf(const QString &aRule) {
    TShape shape;
    if (aRule.trimmed().isEmpty())
        return shape;
    QHash<QString, QString> parts = PartsOf(aRule);
    // Set before any check, so that every return from here on, until a kind is recognised, means
    // Custom.
    shape.Kind = TKind::Custom;
    const QString freq = parts.take(QStringLiteral("FREQ")).toUpper();
    bool ok = true;
    if (parts.contains(QStringLiteral("INTERVAL"))) {
        shape.Interval = parts.take(QStringLiteral("INTERVAL")).toInt(&ok);
        if (!ok || shape.Interval < 1)
            return shape;
    }
    if (parts.contains(QStringLiteral("COUNT"))) {
        shape.Count = parts.take(QStringLiteral("COUNT")).toInt(&ok);
        if (!ok || shape.Count < 1)
            return shape;
    }
    if (parts.contains(QStringLiteral("UNTIL"))) {
        shape.Until = UntilDate(parts.take(QStringLiteral("UNTIL")));
        // COUNT and UNTIL together have no shape, since RuleOf could write back only one of them.
        if (!shape.Until.isValid() || shape.Count > 0)
            return shape;
    }
    const QString byDay = parts.take(QStringLiteral("BYDAY")).toUpper();
    if (!parts.isEmpty())
        return shape; // BYMONTHDAY, BYSETPOS, WKST...: not the editor's
    // Days are accepted only as the full working week at interval 1. "FREQ=WEEKLY;BYDAY=MO"
    // therefore ends as Custom in the next branch, and "FREQ=YEARLY;INTERVAL=2" matches no branch
    // and stays Custom.
    if (freq == QLatin1String("WEEKLY") && byDay == WorkDays && shape.Interval == 1)
        shape.Kind = TKind::Weekdays;
    else if (!byDay.isEmpty())
        return shape;
    else if (freq == QLatin1String("DAILY"))
        shape.Kind = shape.Interval == 1 ? TKind::Daily : TKind::EveryDays;
    else if (freq == QLatin1String("WEEKLY"))
        shape.Kind = shape.Interval == 1 ? TKind::Weekly : TKind::EveryWeeks;
    else if (freq == QLatin1String("MONTHLY"))
        shape.Kind = shape.Interval == 1 ? TKind::Monthly : TKind::EveryMonths;
    else if (freq == QLatin1String("YEARLY") && shape.Interval == 1)
        shape.Kind = TKind::Yearly;
    if (shape.Kind != TKind::EveryDays && shape.Kind != TKind::EveryWeeks &&
        shape.Kind != TKind::EveryMonths && shape.Kind != TKind::Custom)
        shape.Interval = 1;
    return shape;
}

// Since Custom gives an empty text just as None does, a caller must keep the original rule of a
// Custom shape itself, or it is lost.
QString RuleOf(const TShape &aShape) {
    QString rule;
    const int interval = qMax(1, aShape.Interval);
    switch (aShape.Kind) {
    case TKind::None:
    case TKind::Custom:
        return {};
    case TKind::Daily:
        rule = QStringLiteral("FREQ=DAILY");
        break;
    case TKind::Weekdays:
        rule = QStringLiteral("FREQ=WEEKLY;BYDAY=") + WorkDays;
        break;
    case TKind::Weekly:
        rule = QStringLiteral("FREQ=WEEKLY");
        break;
    case TKind::Monthly:
        rule = QStringLiteral("FREQ=MONTHLY");
        break;
    case TKind::Yearly:
        rule = QStringLiteral("FREQ=YEARLY");
        break;
    case TKind::EveryDays:
        rule = QStringLiteral("FREQ=DAILY");
        break;
    case TKind::EveryWeeks:
        rule = QStringLiteral("FREQ=WEEKLY");
        break;
    case TKind::EveryMonths:
        rule = QStringLiteral("FREQ=MONTHLY");
        break;
    }
    // An interval of 1 is not written, so EveryDays with 1 gives "FREQ=DAILY", which ShapeOf reads
    // back as Daily; with 3 it gives "FREQ=DAILY;INTERVAL=3".
    if ((aShape.Kind == TKind::EveryDays || aShape.Kind == TKind::EveryWeeks ||
         aShape.Kind == TKind::EveryMonths) &&
        interval > 1)
        rule += QStringLiteral(";INTERVAL=%1").arg(interval);
    // Count wins when both ends are set, so a rule made here never carries two.
    if (aShape.Count > 0)
        rule += QStringLiteral(";COUNT=%1").arg(aShape.Count);
    else if (aShape.Until.isValid())
        // The whole last day, in the task's own time.
        rule += QStringLiteral(";UNTIL=") + aShape.Until.toString(QStringLiteral("yyyyMMdd")) +
                QStringLiteral("T235959");
    return rule;
}

// Words that match nothing, or a count the unit does not allow, leave the shape at None; RuleOf
// then returns an empty text, and that alone marks the failure. aError is written only then and is
// not cleared on success.
QString RuleOfWords(const QString &aWords, QString *aError) {
    const QString words = aWords.simplified().toLower();
    // At most three digits, so the number always fits an int; "0 days" matches but is turned away
    // by the count check below.
    static const QRegularExpression every(
        QStringLiteral("^(?:(\\d{1,3}) )?(day|days|weekday|weekdays|week|weeks|month|months|year|"
                       "years)$"));
    const QRegularExpressionMatch match = every.match(words);
    TShape shape;
    if (match.hasMatch()) {
        const int count = match.captured(1).isEmpty() ? 1 : match.captured(1).toInt();
        const QString unit = match.captured(2);
        if (count >= 1) {
            // Must be tested before "week", which "weekday" also starts with. "2 weekdays" sets no
            // kind and so fails, as "2 years" does further down.
            if (unit.startsWith(QLatin1String("weekday"))) {
                if (count == 1)
                    shape.Kind = TKind::Weekdays;
            } else if (unit.startsWith(QLatin1String("day"))) {
                shape.Kind = count == 1 ? TKind::Daily : TKind::EveryDays;
            } else if (unit.startsWith(QLatin1String("week"))) {
                shape.Kind = count == 1 ? TKind::Weekly : TKind::EveryWeeks;
            } else if (unit.startsWith(QLatin1String("month"))) {
                shape.Kind = count == 1 ? TKind::Monthly : TKind::EveryMonths;
            } else if (count == 1) {
                shape.Kind = TKind::Yearly;
            }
            shape.Interval = count;
        }
    }
    const QString rule = RuleOf(shape);
    if (rule.isEmpty() && aError)
        *aError = QStringLiteral("cannot read \"%1\" as a repeat; use day, weekday, week, month, "
                                 "year, \"2 weeks\" or \"3 days\"")
                      .arg(aWords);
    return rule;
}

QString DatesOfExtra(const QString &aExtra) {
    // Content lines, each with its folds (continuation lines begin with a blank).
    QString result;
    // The logical line being gathered, folds and line ends included; it is judged only once the
    // next one begins or the text ends.
    QString line;
    const auto keep = [&result](const QString &aLine) {
        // The name ends at the first ";" or ":", so "RDATE;VALUE=DATE:20270201" gives RDATE. Only
        // this copy is trimmed and put in upper case; the line itself is added unchanged.
        const QString name = aLine.section(QRegularExpression(QStringLiteral("[;:]")), 0, 0)
                                 .trimmed()
                                 .toUpper();
        if (name == QLatin1String("RDATE") || name == QLatin1String("EXDATE"))
            result += aLine;
    };
    for (const QString &physical : aExtra.split(QLatin1String("\r\n"), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && (physical.startsWith(QLatin1Char(' ')) ||
                                physical.startsWith(QLatin1Char('\t')))) {
            // A fold stays with its first line, so both are kept or dropped together. The split
            // removed the line end, hence it is put back.
            line += physical + QLatin1String("\r\n");
            continue;
        }
        if (!line.isEmpty())
            keep(line);
        line = physical + QLatin1String("\r\n");
    }
    // No further line follows to trigger the check for the last one.
    if (!line.isEmpty())
        keep(line);
    return result;
}

// Builds the frequency with its days first and the end last:
// "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=5" becomes "every 2 weeks on Monday and Wednesday, 5
// times".
QString Describe(const QString &aRule, const QDateTime &aDue) {
    if (aRule.trimmed().isEmpty())
        return {};
    QHash<QString, QString> parts = PartsOf(aRule);
    // A count or an interval that is no whole number from 1: the rule as written, not in
    // words that would say something it does not.
    static const QRegularExpression positive(QStringLiteral("^[1-9]\\d{0,8}$"));
    for (const char *name : {"COUNT", "INTERVAL"})
        if (parts.contains(QLatin1String(name)) &&
            !positive.match(parts.value(QLatin1String(name))).hasMatch())
            return QStringLiteral("repeats (%1)").arg(aRule);
    const QString freq = parts.value(QStringLiteral("FREQ")).toUpper();
    const int interval =
        qMax(1, parts.value(QStringLiteral("INTERVAL"), QStringLiteral("1")).toInt());
    const QStringList byDay =
        parts.value(QStringLiteral("BYDAY")).toUpper().split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString byMonthDay = parts.value(QStringLiteral("BYMONTHDAY"));

    QString text;
    // Unlike ShapeOf, this also takes a daily rule limited to the working days, which falls on the
    // same dates.
    if (byDay.join(QLatin1Char(',')) == WorkDays && interval == 1 &&
        (freq == QLatin1String("WEEKLY") || freq == QLatin1String("DAILY"))) {
        text = QStringLiteral("every weekday");
    } else if (freq == QLatin1String("DAILY")) {
        text = QStringLiteral("every ") +
               Plural(interval, QStringLiteral("day"), QStringLiteral("days"));
    } else if (freq == QLatin1String("WEEKLY")) {
        text = QStringLiteral("every ") +
               Plural(interval, QStringLiteral("week"), QStringLiteral("weeks"));
        QStringList names;
        for (const QString &code : byDay) {
            // The last two letters are the day, so a number before them ("1MO") is passed over; an
            // unknown code adds no name.
            const qsizetype day = WeekdayCodes.indexOf(code.right(2));
            if (day >= 0)
                names << DayName(int(day) + 1);
        }
        // A weekly rule without days falls on the weekday of the due; without a due no day is
        // named.
        if (names.isEmpty() && aDue.isValid())
            names << DayName(aDue.date().dayOfWeek());
        if (!names.isEmpty()) {
            // The last name is split off for the "and": MO,WE,FR gives "Monday, Wednesday and
            // Friday", a single day just its name.
            const QString last = names.takeLast();
            text += QStringLiteral(" on ") + (names.isEmpty() ? last
                                                              : names.join(QStringLiteral(", ")) +
                                                                    QStringLiteral(" and ") + last);
        }
    } else if (freq == QLatin1String("MONTHLY")) {
        text = QStringLiteral("every ") +
               Plural(interval, QStringLiteral("month"), QStringLiteral("months"));
        // Days of the month go before weekdays, and the due is used only when the rule names
        // neither. Weekday codes stay as written here, since a number in front, as in "2TU",
        // carries meaning.
        if (!byMonthDay.isEmpty())
            text += QStringLiteral(" on day ") +
                    byMonthDay.split(QLatin1Char(',')).join(QStringLiteral(", "));
        else if (!byDay.isEmpty())
            text += QStringLiteral(" on ") + byDay.join(QStringLiteral(", "));
        else if (aDue.isValid())
            text += QStringLiteral(" on day %1").arg(aDue.date().day());
    } else if (freq == QLatin1String("YEARLY")) {
        text = QStringLiteral("every ") +
               Plural(interval, QStringLiteral("year"), QStringLiteral("years"));
        // A rule with its own BYMONTH may fall in other months than the due, so the due's date is
        // not named then.
        if (aDue.isValid() && !parts.contains(QStringLiteral("BYMONTH")))
            text += QStringLiteral(" on ") +
                    QLocale(QLocale::English).toString(aDue.date(), QStringLiteral("d MMMM"));
    } else {
        text = QStringLiteral("repeats (%1)").arg(aRule);
    }
    // A missing COUNT reads as 0 and lets UNTIL speak; a present one has passed the check above
    // and is at least 1.
    const int count = parts.value(QStringLiteral("COUNT")).toInt();
    const QDate until = UntilDate(parts.value(QStringLiteral("UNTIL")));
    if (count > 0)
        text += count == 1 ? QStringLiteral(", 1 time") : QStringLiteral(", %1 times").arg(count);
    else if (until.isValid())
        text += QStringLiteral(", until ") +
                QLocale(QLocale::English).toString(until, QStringLiteral("d MMM yyyy"));
    return text;
}

} // namespace TasksRepeat
