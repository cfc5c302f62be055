#include "tasks_duedate.h"

#include "nuv_clock.h"
#include "nuv_errors.h"
#include "nuv_utils.h"
#include "tasks_settings.h"

namespace {

constexpr qint64 MSecsOfDay = 86400000;
constexpr qint64 MSecsOfHour = 3600000;

qint64 FloorDiv(qint64 aValue, qint64 aDivisor) {
    const qint64 q = aValue / aDivisor;
    return (aValue % aDivisor != 0 && (aValue < 0) != (aDivisor < 0)) ? q - 1 : q;
}

} // namespace

TDateTime CalcDueDate(int aHours) {
    if (aHours < 0)
        return 0;
    // The settings store takes any number; rounding needs a whole step of minutes.
    if (time_granularity < 1)
        throw EArgumentError(
            QStringLiteral("The time granularity is %1 minutes, but due times can only be "
                           "rounded to a step of at least 1 minute. Change it in the settings.")
                .arg(time_granularity));
    const TDateTime now = NuvClock::Now();
    const TDateTime rounded =
        RoundDateTime(TRoundUnit::ruMinute, time_granularity, IncMinute(now, qint64(aHours) * 60));

    // Counted in whole milliseconds, so that the edges of the night compare exactly.
    const qint64 nowMs = DateTimeToMSecs(now);
    qint64 baseDay = FloorDiv(nowMs, MSecsOfDay);
    const qint64 nowHour = (nowMs - baseDay * MSecsOfDay) / MSecsOfHour;
    // Before the night ends, the night in progress began the evening before.
    if (nowHour < night_hours_to)
        baseDay -= 1;
    const qint64 nightStart =
        DateTimeToMSecs(TDateTime(baseDay) + EncodeTime(night_hours_from, 0, 0, 0));
    const qint64 nightEnd =
        DateTimeToMSecs(TDateTime(baseDay + 1) + EncodeTime(night_hours_to, 0, 0, 0));

    const qint64 r = DateTimeToMSecs(rounded);
    if (r < nightStart || r >= nightEnd)
        return rounded;
    return MSecsToDateTime(nightEnd + (r - nightStart));
}
