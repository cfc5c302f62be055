/*
 * Turns the text a user gives for `--in` and `--due` into a TtasksDueWords, which holds an exact
 * moment, a general distance in hours, or an error text. ReadIn adds up amounts of time from the
 * given now. ReadDue sorts its words into one time and the rest, lets ReadDay turn the rest into a
 * date, then joins both and moves a day or time that has passed to its next coming where the
 * wording allows it. Both lower-case their text first, and the helpers rely on that because they
 * compare with lower-case forms. The current moment comes in as a parameter, so the same input,
 * now and locale give the same result.
 */
#include "tasks_due_words.h"

#include <QRegularExpression>
#include <QStringList>
#include <optional>

namespace {

const QString InExamples =
    QStringLiteral("\"2h\", \"30m\", \"3d\" or \"1h\", \"4h\", \"tomorrow\"");
const QString DueExamples =
    QStringLiteral("\"tomorrow 17:00\", \"fri 9:00\", \"dec 24\", \"24.12. 18:00\" or "
                   "\"2027-01-05 07:00\"");

// Sets Error alone and leaves Kind at its initial value, so a caller has to look at Error before
// it uses Kind.
TtasksDueWords Invalid(const QString &aError) {
    TtasksDueWords words;
    words.Error = aError;
    return words;
}

TtasksDueWords DueAt(const QDateTime &aAt) {
    TtasksDueWords words;
    words.Kind = TtasksDueWords::TKind::At;
    words.At = aAt;
    return words;
}

// Carries a distance in hours instead of a moment, so At stays unset. The hours used here are 1, 4
// and 24.
TtasksDueWords General(int aHours) {
    TtasksDueWords words;
    words.Kind = TtasksDueWords::TKind::General;
    words.Hours = aHours;
    return words;
}

// Whole minutes, as a due time is stored.
QDateTime ToMinute(const QDateTime &aAt) {
    // Seconds are cut off, not rounded: 10:30:45 becomes 10:30:00.
    const QTime time = aAt.time();
    return QDateTime(aAt.date(), QTime(time.hour(), time.minute()), aAt.timeSpec());
}

// "17:00", "9:05", "9am", "5:30pm".
std::optional<QTime> ReadTime(const QString &aToken) {
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    static const QRegularExpression ampm(QStringLiteral("^(\\d{1,2})(?::(\\d{2}))?(am|pm)$"));
    if (const auto match = clock.match(aToken); match.hasMatch()) {
        const QTime time(match.captured(1).toInt(), match.captured(2).toInt());
        // A token shaped like a time but out of range, such as "25:00", gives no value. ReadDue
        // then counts it among the day words, and ReadDay refuses it there.
        if (time.isValid())
            return time;
        return std::nullopt;
    }
    if (const auto match = ampm.match(aToken); match.hasMatch()) {
        const int hour = match.captured(1).toInt();
        if (hour < 1 || hour > 12)
            return std::nullopt;
        const int minute = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
        // The remainder by 12 puts twelve at the start of its half day: "12am" is 0 + 0 = 0:00,
        // "12pm" is 0 + 12 = 12:00, and "5:30pm" is 5 + 12 = 17:30.
        const QTime time((hour % 12) + (match.captured(3) == QLatin1String("pm") ? 12 : 0), minute);
        if (time.isValid())
            return time;
    }
    return std::nullopt;
}

// Takes off every closing dot and comma, so "dec.," compares like "dec". The parameter is a copy,
// and the caller's token stays as it was.
QString WithoutDot(QString aToken) {
    while (aToken.endsWith(QLatin1Char('.')) || aToken.endsWith(QLatin1Char(',')))
        aToken.chop(1);
    return aToken;
}

// A name's forms as people type them: the whole name and its first three letters, in
// English and in the locale's language, without a closing dot.
bool NameMatches(const QString &aToken, const QStringList &aNames) {
    for (const QString &name : aNames) {
        const QString lower = WithoutDot(name.toLower());
        // An empty name would equal an empty token, which is what WithoutDot leaves of a lone ".".
        if (lower.isEmpty())
            continue;
        // Any beginning of three letters or more counts, so "sept" finds "september". A shorter
        // token has to equal a whole form, such as a locale's two-letter day name.
        if (aToken == lower || (aToken.size() >= 3 && lower.startsWith(aToken)))
            return true;
    }
    return false;
}

// 1 (Monday) to 7, or 0.
int WeekdayOf(const QString &aToken, const QLocale &aLocale) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QString token = WithoutDot(aToken);
    // Days are tried from Monday on and the first match wins, so a beginning shared by two names
    // gives the earlier day.
    for (int day = 1; day <= 7; ++day)
        if (NameMatches(token, {english.dayName(day), aLocale.dayName(day),
                                aLocale.dayName(day, QLocale::ShortFormat)}))
            return day;
    return 0;
}

// 1 to 12, or 0.
int MonthOf(const QString &aToken, const QLocale &aLocale) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QString token = WithoutDot(aToken);
    // Unlike weekdays, months need three characters even for an exact match, which keeps a day
    // number such as "24" from being tried as a month name.
    if (token.size() < 3)
        return 0;
    for (int month = 1; month <= 12; ++month)
        if (NameMatches(token, {english.monthName(month), aLocale.monthName(month),
                                aLocale.monthName(month, QLocale::ShortFormat)}))
            return month;
    return 0;
}

// "24", "24.", "24th", "1st".
int DayNumberOf(const QString &aToken) {
    static const QRegularExpression number(QStringLiteral("^(\\d{1,2})(?:\\.|,|st|nd|rd|th)?$"));
    const auto match = number.match(aToken);
    // Zero means no day number, so "0" is refused too. A number up to 99 passes here, and the
    // QDate built from it decides whether the day exists.
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// What ReadDay found, with flags for how the day was worded. ReadDue needs the flags to decide
// whether a day in the past may move forward and whether the time may be left out.
struct TDay {
    QDate Date;
    bool HasYear = false; // an explicit date: kept even when it lies in the past
    bool Weekday = false; // "fri": today too while the moment is ahead
    bool Today = false;
    bool Tomorrow = false;
};

// The day the tokens name; a null date with aError set when they name none or more.
TDay ReadDay(const QStringList &aTokens, const QDate &aToday, const QLocale &aLocale,
             QString &aError) {
    TDay day;
    const QString phrase = aTokens.join(QLatin1Char(' '));
    // No day words is not an error: a null Date with aError empty tells ReadDue that a time stood
    // alone.
    if (aTokens.isEmpty())
        return day;
    if (phrase == QLatin1String("today")) {
        day.Date = aToday;
        day.Today = true;
        return day;
    }
    if (phrase == QLatin1String("tomorrow")) {
        day.Date = aToday.addDays(1);
        day.Tomorrow = true;
        return day;
    }
    const bool next = aTokens.size() == 2 && aTokens.first() == QLatin1String("next");
    if (aTokens.size() == 1 || next) {
        if (const int weekday = WeekdayOf(aTokens.last(), aLocale)) {
            // Days until the weekday, 0 to 6. On a Friday (5), "mon" gives (1 - 5 + 7) % 7 = 3 and
            // "fri" gives 0, which is today. "next" changes only that last case, to 7, so "next
            // mon" and "mon" name the same day here.
            int ahead = (weekday - aToday.dayOfWeek() + 7) % 7;
            // With "next" the flag stays off, because the date is already after today and ReadDue
            // must not add another week.
            day.Weekday = !next;
            if (next && ahead == 0)
                ahead = 7;
            day.Date = aToday.addDays(ahead);
            return day;
        }
    }
    if (aTokens.size() == 1) {
        const QString token = aTokens.first();
        static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
        // The dot after the month is required: "24.12." and "24.12.2027" match, while "24.12" ends
        // in the error at the bottom.
        static const QRegularExpression dotted(
            QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})?$"));
        static const QRegularExpression slashed(
            QStringLiteral("^(\\d{1,2})/(\\d{1,2})(?:/(\\d{4}))?$"));
        bool matched = true;
        if (const auto match = iso.match(token); match.hasMatch()) {
            day.Date = QDate(match.captured(1).toInt(), match.captured(2).toInt(),
                             match.captured(3).toInt());
            day.HasYear = true;
        } else if (const auto match = dotted.match(token); match.hasMatch()) {
            day.HasYear = !match.captured(3).isEmpty();
            day.Date = QDate(day.HasYear ? match.captured(3).toInt() : aToday.year(),
                             match.captured(2).toInt(), match.captured(1).toInt());
        } else if (const auto match = slashed.match(token); match.hasMatch()) {
            // Month first in some countries, day first in others: only a date that reads
            // the same both ways, or that one way cannot be, is taken.
            const int first = match.captured(1).toInt();
            const int second = match.captured(2).toInt();
            // "3/4" is refused, with "3.4." and "4.3." offered instead. "5/5" passes because both
            // readings agree, and "12/24" and "24/12" both give December 24, since 24 can't be a
            // month.
            if (first <= 12 && second <= 12 && first != second) {
                aError = QStringLiteral("\"%1\" can be read as day/month or month/day; write "
                                        "\"%2\" or \"%3\"")
                             .arg(token, QStringLiteral("%1.%2.").arg(first).arg(second),
                                  QStringLiteral("%1.%2.").arg(second).arg(first));
                return day;
            }
            const int month = first <= 12 ? first : second;
            const int dayOfMonth = first <= 12 ? second : first;
            day.HasYear = !match.captured(3).isEmpty();
            day.Date =
                QDate(day.HasYear ? match.captured(3).toInt() : aToday.year(), month, dayOfMonth);
        } else {
            matched = false;
        }
        // QDate checks the ranges the patterns leave open: "13/14" takes 14 as the month and is
        // reported here.
        if (matched && !day.Date.isValid()) {
            aError = QStringLiteral("\"%1\" is not a date").arg(token);
            day.Date = QDate();
        }
        // A single token that fits none of the patterns falls through to the general error, as the
        // next block needs two or three tokens.
        if (day.Date.isValid() || !aError.isEmpty())
            return day;
    }
    // "dec 24", "24 dec", "december 24 2027", "24. Dezember".
    if (aTokens.size() == 2 || aTokens.size() == 3) {
        int month = MonthOf(aTokens.at(0), aLocale);
        int dayOfMonth = DayNumberOf(aTokens.at(1));
        // Tries the other order. For "24. dezember" the first token is no month, so both values
        // are read again with the places swapped; one value from each order would be meaningless.
        if (!month || !dayOfMonth) {
            month = MonthOf(aTokens.at(1), aLocale);
            dayOfMonth = DayNumberOf(aTokens.at(0));
        }
        int year = aToday.year();
        bool yearOk = true;
        if (aTokens.size() == 3) {
            static const QRegularExpression fourDigits(QStringLiteral("^\\d{4}$"));
            // The third word has to be a four-digit year. "dec 24 27" fails here and ends as
            // unreadable instead of landing in the year 27.
            yearOk = fourDigits.match(aTokens.at(2)).hasMatch();
            year = aTokens.at(2).toInt();
            day.HasYear = true;
        }
        if (month && dayOfMonth && yearOk) {
            day.Date = QDate(year, month, dayOfMonth);
            if (!day.Date.isValid())
                aError = QStringLiteral("\"%1\" is not a date").arg(phrase);
            return day;
        }
    }
    aError = QStringLiteral("cannot read \"%1\" as a day").arg(phrase);
    // A fresh TDay drops flags set on the way, such as HasYear from a third word.
    return TDay();
}

} // namespace

// Three exact phrases give a general distance, and other amounts give a moment. "1h" is
// General(1), while "60m" and "1 hour" become the moment 60 minutes from now.
TtasksDueWords TtasksDueWords::ReadIn(const QString &aText, const QDateTime &aNow) {
    const QString text = aText.trimmed().toLower();
    if (text == QLatin1String("1h"))
        return General(1);
    if (text == QLatin1String("4h"))
        return General(4);
    if (text == QLatin1String("tomorrow"))
        return General(24);
    // Unit words to their letters, then one amount after another: "1h30m".
    QString compact = text;
    // The word boundary keeps a unit from matching inside a longer word, and the leading space
    // goes with it: "1 hour 30 minutes" becomes "1h 30m".
    static const QList<std::pair<QRegularExpression, QString>> units = {
        {QRegularExpression(QStringLiteral("\\s*(minutes|minute|mins|min)\\b")), "m"},
        {QRegularExpression(QStringLiteral("\\s*(hours|hour|hrs|hr)\\b")), "h"},
        {QRegularExpression(QStringLiteral("\\s*(days|day)\\b")), "d"},
        {QRegularExpression(QStringLiteral("\\s*(weeks|week|wk)\\b")), "w"},
    };
    for (const auto &[words, letter] : units)
        compact.replace(words, letter);
    // Every number needs its unit: "2028 30m" is no amount, not 202830 minutes.
    static const QRegularExpression digitsApart(QStringLiteral("\\d\\s+\\d"));
    // Has to be tested before the spaces are removed, since afterwards "2028 30m" looks like one
    // number.
    const bool numbersApart = digitsApart.match(compact).hasMatch();
    compact.remove(QLatin1Char(' '));
    // A repeated group keeps only its last capture, so this pattern checks the form of the whole
    // text and the next one walks the amounts.
    static const QRegularExpression whole(QStringLiteral("^(\\d{1,6}[mhdw])+$"));
    static const QRegularExpression part(QStringLiteral("(\\d{1,6})([mhdw])"));
    if (numbersApart || !whole.match(compact).hasMatch())
        return Invalid(QStringLiteral("--in takes an amount of time such as %1, not \"%2\"")
                           .arg(InExamples, aText));
    // Amounts add up in any order, and a unit may repeat: "1h30m" is 60 + 30 = 90. With at most
    // six digits each, a single amount of weeks stays near 10^10 minutes, which needs the 64-bit
    // type.
    qint64 minutes = 0;
    for (auto it = part.globalMatch(compact); it.hasNext();) {
        const auto match = it.next();
        const qint64 amount = match.captured(1).toLongLong();
        const QChar unit = match.captured(2).at(0);
        minutes += amount * (unit == QLatin1Char('m')   ? 1
                             : unit == QLatin1Char('h') ? 60
                             : unit == QLatin1Char('d') ? 24 * 60
                                                        : 7 * 24 * 60);
    }
    constexpr qint64 tenYears = 3653ll * 24 * 60;
    // The limits apply to the sum, so "0m" is refused, and so is anything above 3653 days, or
    // 5,260,320 minutes.
    if (minutes <= 0 || minutes > tenYears)
        return Invalid(QStringLiteral("--in takes an amount between 1 minute and 10 years, not "
                                      "\"%1\"")
                           .arg(aText));
    // Cutting the seconds can make the wait up to a minute shorter: "30m" at 10:00:45 gives
    // 10:30:00.
    return DueAt(ToMinute(aNow.addSecs(minutes * 60)));
}

TtasksDueWords TtasksDueWords::ReadDue(const QString &aText, const QDateTime &aNow,
                                       const QLocale &aLocale, int aMorningHour) {
    QString text = aText.trimmed().toLower();
    // ISO with a T between date and time.
    static const QRegularExpression isoT(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})t(\\d)"));
    // The pattern has a small t because the text is lower-case by now. The space makes
    // "2027-01-05t07:00" split into a day and a time.
    text.replace(isoT, QStringLiteral("\\1 \\2"));
    QStringList tokens = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    tokens.removeAll(QStringLiteral("at"));
    const auto refuse = [&aText](const QString &aWhy) {
        return Invalid(QStringLiteral("--due \"%1\": %2; it takes for example %3")
                           .arg(aText, aWhy, DueExamples));
    };
    if (tokens.isEmpty())
        return refuse(QStringLiteral("the due time is empty"));

    std::optional<QTime> time;
    QStringList dayTokens;
    // Place doesn't matter, so "9:00 fri" reads like "fri 9:00". The day words keep their order,
    // which ReadDay depends on.
    for (const QString &token : tokens) {
        if (const std::optional<QTime> read = ReadTime(token)) {
            if (time)
                return refuse(QStringLiteral("it names two times"));
            time = read;
        } else {
            dayTokens << token;
        }
    }
    QString error;
    const QDate today = aNow.date();
    TDay day = ReadDay(dayTokens, today, aLocale, error);
    if (!error.isEmpty())
        return refuse(error);
    // Without a time this is the same general distance ReadIn gives for "tomorrow"; "tomorrow
    // 17:00" goes on to become a moment.
    if (!time && day.Tomorrow)
        return General(24);
    if (!time && day.Today)
        return refuse(QStringLiteral("\"today\" needs a time"));

    // ReadDay gave no date and no error, so there were no day words. The token list wasn't empty,
    // which means a time was read and can be taken out of the optional.
    if (day.Date.isNull()) {
        // A time alone: its next coming.
        QDateTime at(today, *time);
        // A time equal to now counts as past: "17:00" at exactly 17:00 means tomorrow.
        if (at <= aNow)
            at = at.addDays(1);
        return DueAt(at);
    }
    // A day of the year without a year: its next coming (today included).
    if (!day.HasYear && !day.Weekday && !day.Today && !day.Tomorrow && day.Date < today) {
        day.Date = day.Date.addYears(1);
        if (!day.Date.isValid())
            return refuse(QStringLiteral("that day is not a date next year"));
    }
    // The bound keeps the default hour valid for QTime, whatever value the caller passes.
    const QTime when = time ? *time : QTime(qBound(0, aMorningHour, 23), 0);
    QDateTime at(day.Date, when);
    // "fri 9:00" on a Friday after nine is next week's.
    if (day.Weekday && at <= aNow)
        at = at.addDays(7);
    return DueAt(at);
}
