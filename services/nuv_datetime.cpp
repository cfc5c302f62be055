/*
 * Converts between a day count with a fraction, Qt's date and time types, and text. Most
 * conversions split a value into a whole day number and rounded milliseconds, then work on those
 * integers. Below day 0 the fraction is taken away from the day number instead of added, so code
 * that joins or splits the two must look at the sign.
 */
#include "nuv_datetime.h"

#include "nuv_errors.h"

#include <QLocale>
#include <QTimeZone>
#include <cmath>

namespace {
// Day 0, so 31 December 1899 is 1 and 1 January 1900 is 2.
const QDate kOrigin(1899, 12, 30);
// The integer twin of MSecsPerDay, which keeps the carry and day arithmetic below out of floating
// point.
constexpr qint64 kMSecsPerDay = 86400000;
} // namespace

qint64 DateTimeToMSecs(TDateTime aValue) {
    // Negative values keep the time of day as a positive fraction after the day count,
    // as the platform's date-time does: -1.25 is 29 December 1899 06:00.
    const double days = std::trunc(aValue);
    qint64 ms = std::llround(std::fabs(aValue - days) * MSecsPerDay);
    qint64 whole = static_cast<qint64>(days);
    // Rounding can fill the day: 1.9999999999 gives 86400000 ms, which becomes day 2 with 0 ms.
    // Below zero the carry goes to the day before.
    if (ms >= kMSecsPerDay) {
        ms -= kMSecsPerDay;
        whole += aValue < 0 ? -1 : 1;
    }
    // Below zero the time counts away from the origin: -1.25 gives -86400000 - 21600000 =
    // -108000000. For -0.25 the day number is 0 and carries no sign, so the sign of the value
    // decides.
    return whole * kMSecsPerDay + (whole < 0 || (whole == 0 && aValue < 0) ? -ms : ms);
}

TDateTime MSecsToDateTime(qint64 aMSecs) {
    return static_cast<double>(aMSecs) / MSecsPerDay;
}

TDateTime DateFromQDate(const QDate &aDate) {
    return aDate.isValid() ? static_cast<double>(kOrigin.daysTo(aDate)) : 0.0;
}

TDateTime DateTimeFromQDateTime(const QDateTime &aDateTime) {
    if (!aDateTime.isValid())
        return 0;
    // Converted before the date is taken, since a moment in another zone can fall on a different
    // local day.
    const QDateTime local = aDateTime.toLocalTime();
    const double days = static_cast<double>(kOrigin.daysTo(local.date()));
    const double frac = local.time().msecsSinceStartOfDay() / MSecsPerDay;
    // 29 December 1899 06:00 has day -1 and fraction 0.25, and gives -1.25, not -0.75.
    return days >= 0 ? days + frac : days - frac;
}

void SplitDateTime(TDateTime aValue, QDate &aDate, QTime &aTime) {
    const double days = std::trunc(aValue);
    qint64 ms = std::llround(std::fabs(aValue - days) * MSecsPerDay);
    qint64 whole = static_cast<qint64>(days);
    // Without this carry a value just under midnight would ask for 86400000 ms, which is no valid
    // QTime.
    if (ms >= kMSecsPerDay) {
        ms -= kMSecsPerDay;
        whole += aValue < 0 ? -1 : 1;
    }
    aDate = kOrigin.addDays(whole);
    aTime = QTime::fromMSecsSinceStartOfDay(int(ms));
}

// The reverse of SplitDateTime: 29 December 1899 and 06:00 give -1.25 again.
TDateTime ComposeDateTime(const QDate &aDate, const QTime &aTime) {
    const double days = DateFromQDate(aDate);
    const double frac = aTime.isValid() ? aTime.msecsSinceStartOfDay() / MSecsPerDay : 0.0;
    return days >= 0 ? days + frac : days - frac;
}

QDateTime DateTimeToQDateTime(TDateTime aValue) {
    QDate date;
    QTime time;
    SplitDateTime(aValue, date, time);
    return QDateTime(date, time);
}

TDateTime EncodeDate(int aYear, int aMonth, int aDay) {
    const QDate date(aYear, aMonth, aDay);
    // QDate also accepts years outside 1 to 9999, so the year is checked separately.
    if (aYear < 1 || aYear > 9999 || !date.isValid())
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return DateFromQDate(date);
}

TDateTime EncodeTime(int aHour, int aMinute, int aSecond, int aMSec) {
    if (aHour < 0 || aHour > 23 || aMinute < 0 || aMinute > 59 || aSecond < 0 || aSecond > 59 ||
        aMSec < 0 || aMSec > 999)
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    // Integer arithmetic up to the division; the largest sum, 86399999, fits an int.
    return (((aHour * 60 + aMinute) * 60 + aSecond) * 1000 + aMSec) / MSecsPerDay;
}

TDateTime DateOf(TDateTime aValue) {
    return std::trunc(aValue);
}

// The fraction without its sign: -1.25 gives 0.25, which is 06:00.
TDateTime TimeOf(TDateTime aValue) {
    return std::fabs(aValue - std::trunc(aValue));
}

// The value is rounded to milliseconds first, so one a hair below midnight answers 0 and not 23.
int HourOf(TDateTime aValue) {
    return DateTimeToQDateTime(aValue).time().hour();
}

TDateTime IncHour(TDateTime aValue, qint64 aHours) {
    return IncSecond(aValue, aHours * 3600);
}

TDateTime IncMinute(TDateTime aValue, qint64 aMinutes) {
    return IncSecond(aValue, aMinutes * 60);
}

TDateTime IncSecond(TDateTime aValue, qint64 aSeconds) {
    return MSecsToDateTime(DateTimeToMSecs(aValue) + aSeconds * 1000);
}

// Both values are rounded before they are subtracted, so two that differ by less than the rounding
// can be 0 apart.
qint64 MilliSecondsBetween(TDateTime aNow, TDateTime aThen) {
    const qint64 d = DateTimeToMSecs(aNow) - DateTimeToMSecs(aThen);
    return d < 0 ? -d : d;
}

QString DateTimeToDbText(TDateTime aValue) {
    // Formatted from its parts: stored values are wall-clock times, and a local QDateTime
    // would be invalid (and print nothing) in the hour a clock springs forward.
    QDate date;
    QTime time;
    SplitDateTime(aValue, date, time);
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
           time.toString(QStringLiteral("HH:mm:ss"));
}

TDateTime DateTimeFromDbText(const QString &aText) {
    const QString text = aText.trimmed();
    if (text.isEmpty())
        return 0;
    // The stored form "yyyy-mm-dd hh:mm:ss" is read directly: lists read it on every row.
    if (text.size() == 19 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-') &&
        text.at(10) == QLatin1Char(' ') && text.at(13) == QLatin1Char(':') &&
        text.at(16) == QLatin1Char(':')) {
        bool ok = true;
        // Reads a fixed run of digits. A character that is no digit clears ok and reading goes on,
        // so the result counts for nothing until ok is checked after the last call.
        auto number = [&](int aFrom, int aLength) {
            int value = 0;
            for (int i = aFrom; i < aFrom + aLength; ++i) {
                const char16_t c = text.at(i).unicode();
                ok = ok && c >= u'0' && c <= u'9';
                value = value * 10 + (c - u'0');
            }
            return value;
        };
        const QDate date(number(0, 4), number(5, 2), number(8, 2));
        const QTime time(number(11, 2), number(14, 2), number(17, 2));
        if (ok && date.isValid() && time.isValid())
            return DateFromQDate(date) + time.msecsSinceStartOfDay() / MSecsPerDay;
        return 0;
    }
    // Date and time are parsed apart, without a time zone, for the same reason.
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return 0;
    // Text with a date alone keeps this midnight.
    QTime time(0, 0);
    if (text.size() > 10) {
        const QChar separator = text.at(10);
        if (separator != QLatin1Char(' ') && separator != QLatin1Char('T'))
            return 0;
        const QString rest = text.mid(11);
        time = QTime();
        // The first format that fits the whole rest wins; if none does, the text counts as
        // unreadable.
        for (const char *format : {"HH:mm:ss", "HH:mm:ss.zzz", "HH:mm"}) {
            time = QTime::fromString(rest, QString::fromLatin1(format));
            if (time.isValid())
                break;
        }
        if (!time.isValid())
            return 0;
    }
    return DateFromQDate(date) + time.msecsSinceStartOfDay() / MSecsPerDay;
}

QString DateTimeToRegionalText(TDateTime aValue) {
    const QLocale locale = QLocale::system();
    QDate date;
    QTime time;
    SplitDateTime(aValue, date, time);
    QString text = locale.toString(date, QLocale::ShortFormat);
    if (time != QTime(0, 0)) {
        // Qt's long time format names the time zone; the regional long time does not.
        QString timeFormat = locale.timeFormat(QLocale::LongFormat);
        timeFormat.remove(QLatin1Char('t'));
        text += QLatin1Char(' ') + locale.toString(time, timeFormat.trimmed());
    }
    return text;
}
