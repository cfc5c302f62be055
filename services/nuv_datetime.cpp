#include "nuv_datetime.h"

#include "nuv_errors.h"

#include <QLocale>
#include <QTimeZone>
#include <cmath>

namespace {
const QDate kOrigin(1899, 12, 30);
constexpr qint64 kMSecsPerDay = 86400000;
} // namespace

qint64 DateTimeToMSecs(TDateTime aValue)
{
    // Negative values keep the time of day as a positive fraction after the day count,
    // as the platform's date-time does: -1.25 is 29 December 1899 06:00.
    const double days = std::trunc(aValue);
    qint64 ms = std::llround(std::fabs(aValue - days) * MSecsPerDay);
    qint64 whole = static_cast<qint64>(days);
    if (ms >= kMSecsPerDay) {
        ms -= kMSecsPerDay;
        whole += aValue < 0 ? -1 : 1;
    }
    return whole * kMSecsPerDay + (whole < 0 || (whole == 0 && aValue < 0) ? -ms : ms);
}

TDateTime MSecsToDateTime(qint64 aMSecs)
{
    return static_cast<double>(aMSecs) / MSecsPerDay;
}

TDateTime DateFromQDate(const QDate &aDate)
{
    return aDate.isValid() ? static_cast<double>(kOrigin.daysTo(aDate)) : 0.0;
}

TDateTime DateTimeFromQDateTime(const QDateTime &aDateTime)
{
    if (!aDateTime.isValid())
        return 0;
    const QDateTime local = aDateTime.toLocalTime();
    const double days = static_cast<double>(kOrigin.daysTo(local.date()));
    const double frac = local.time().msecsSinceStartOfDay() / MSecsPerDay;
    return days >= 0 ? days + frac : days - frac;
}

QDateTime DateTimeToQDateTime(TDateTime aValue)
{
    const double days = std::trunc(aValue);
    qint64 ms = std::llround(std::fabs(aValue - days) * MSecsPerDay);
    qint64 whole = static_cast<qint64>(days);
    if (ms >= kMSecsPerDay) {
        ms -= kMSecsPerDay;
        whole += aValue < 0 ? -1 : 1;
    }
    return QDateTime(kOrigin.addDays(whole), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

TDateTime EncodeDate(int aYear, int aMonth, int aDay)
{
    const QDate date(aYear, aMonth, aDay);
    if (aYear < 1 || aYear > 9999 || !date.isValid())
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return DateFromQDate(date);
}

TDateTime EncodeTime(int aHour, int aMinute, int aSecond, int aMSec)
{
    if (aHour < 0 || aHour > 23 || aMinute < 0 || aMinute > 59 || aSecond < 0 || aSecond > 59 ||
        aMSec < 0 || aMSec > 999)
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return (((aHour * 60 + aMinute) * 60 + aSecond) * 1000 + aMSec) / MSecsPerDay;
}

TDateTime DateOf(TDateTime aValue)
{
    return std::trunc(aValue);
}

TDateTime TimeOf(TDateTime aValue)
{
    return std::fabs(aValue - std::trunc(aValue));
}

int HourOf(TDateTime aValue)
{
    return DateTimeToQDateTime(aValue).time().hour();
}

TDateTime IncHour(TDateTime aValue, qint64 aHours)
{
    return IncSecond(aValue, aHours * 3600);
}

TDateTime IncMinute(TDateTime aValue, qint64 aMinutes)
{
    return IncSecond(aValue, aMinutes * 60);
}

TDateTime IncSecond(TDateTime aValue, qint64 aSeconds)
{
    return MSecsToDateTime(DateTimeToMSecs(aValue) + aSeconds * 1000);
}

qint64 MilliSecondsBetween(TDateTime aNow, TDateTime aThen)
{
    const qint64 d = DateTimeToMSecs(aNow) - DateTimeToMSecs(aThen);
    return d < 0 ? -d : d;
}

QString DateTimeToDbText(TDateTime aValue)
{
    return DateTimeToQDateTime(aValue).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

TDateTime DateTimeFromDbText(const QString &aText)
{
    const QString text = aText.trimmed();
    if (text.isEmpty())
        return 0;
    static const char *const formats[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm:ss.zzz",
                                          "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm:ss.zzz",
                                          "yyyy-MM-dd HH:mm", "yyyy-MM-dd"};
    for (const char *format : formats) {
        const QDateTime dt = QDateTime::fromString(text, QString::fromLatin1(format));
        if (dt.isValid())
            return DateFromQDate(dt.date()) + dt.time().msecsSinceStartOfDay() / MSecsPerDay;
    }
    return 0;
}

QString DateTimeToRegionalText(TDateTime aValue)
{
    const QLocale locale = QLocale::system();
    const QDateTime dt = DateTimeToQDateTime(aValue);
    QString text = locale.toString(dt.date(), QLocale::ShortFormat);
    if (dt.time() != QTime(0, 0)) {
        // Qt's long time format names the time zone; the regional long time does not.
        QString timeFormat = locale.timeFormat(QLocale::LongFormat);
        timeFormat.remove(QLatin1Char('t'));
        text += QLatin1Char(' ') + locale.toString(dt.time(), timeFormat.trimmed());
    }
    return text;
}
