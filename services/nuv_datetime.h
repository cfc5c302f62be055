#pragma once

#include <QDateTime>
#include <QString>

// The program's date-time: days since 30 December 1899 00:00, the time of day as the
// fraction, local time. 0 stands for "no date" (an unplanned task). Rounding, the
// reminder distance and "0 = unplanned" are all defined on this value.
using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;

// Conversions to and from Qt's local date-time. A value converts to whole milliseconds,
// rounded, as the platform's own conversions do.
TDateTime DateTimeFromQDateTime(const QDateTime &aDateTime);
QDateTime DateTimeToQDateTime(TDateTime aValue);
TDateTime DateFromQDate(const QDate &aDate);

// The calendar date and the time of day of a value, and back, without any time zone: a
// wall-clock time that the local zone skips (the hour a clock springs forward) still has
// its parts. An invalid date composes as day 0, an invalid time as midnight.
void SplitDateTime(TDateTime aValue, QDate &aDate, QTime &aTime);
TDateTime ComposeDateTime(const QDate &aDate, const QTime &aTime);

// Whole-millisecond form: days since the origin times 86400000 plus the time of day.
qint64 DateTimeToMSecs(TDateTime aValue);
TDateTime MSecsToDateTime(qint64 aMSecs);

// Building values from parts. Out-of-range parts fail with EConvertError
// ("Invalid argument to date encode" / "Invalid argument to time encode").
TDateTime EncodeDate(int aYear, int aMonth, int aDay);
TDateTime EncodeTime(int aHour, int aMinute, int aSecond, int aMSec);

TDateTime DateOf(TDateTime aValue); // midnight of the same day
TDateTime TimeOf(TDateTime aValue); // the time of day alone
int HourOf(TDateTime aValue);
TDateTime IncHour(TDateTime aValue, qint64 aHours);
TDateTime IncMinute(TDateTime aValue, qint64 aMinutes);
TDateTime IncSecond(TDateTime aValue, qint64 aSeconds);
// Distance in whole milliseconds, without sign.
qint64 MilliSecondsBetween(TDateTime aNow, TDateTime aThen);

// The database's text form "yyyy-mm-dd hh:mm:ss"; fractions of a second are dropped.
QString DateTimeToDbText(TDateTime aValue);
// Parses the database's text form (also "yyyy-mm-dd" and ISO "T" forms); empty or
// unreadable text gives 0.
TDateTime DateTimeFromDbText(const QString &aText);

// The user's regional form: short date, a blank and the long time; the time is left out
// when it is exactly midnight.
QString DateTimeToRegionalText(TDateTime aValue);
