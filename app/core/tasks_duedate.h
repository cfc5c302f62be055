#pragma once

#include "nuv_datetime.h"

#include <QDateTime>
#include <QString>

// The due date-time aHours hours from now (the program clock): rounded to the step of
// time_granularity minutes and, when it falls into the night (night_hours_from to
// night_hours_to), carried over to the morning by the part that reaches into the night.
// The night considered is the one in progress, or the one that begins today; a result in
// a later night stays there. A negative aHours answers 0 (unplanned).
//
// Fails with EArgumentError when time_granularity is below 1 and with EConvertError
// "Invalid argument to time encode" when a night hour lies outside 0 to 23.
TDateTime CalcDueDate(int aHours);

// The due date-times Kelo keeps: those an export, an import and a sync give back unchanged.
// The task database's day count is sound from 1900 on (0 is "unplanned", earlier days count
// backwards), and iCalendar's library reads no year after 3000, whatever the zone.
inline const QDateTime &EarliestDue() {
    static const QDateTime earliest(QDate(1900, 1, 1), QTime(0, 0));
    return earliest;
}
inline const QDateTime &LatestDue() {
    static const QDateTime latest(QDate(2999, 12, 31), QTime(23, 59, 59));
    return latest;
}
// Whether a local date-time is one of them, here and in UTC, as another device reads it.
inline bool IsDueInRange(const QDateTime &aLocal) {
    if (!aLocal.isValid())
        return false;
    const auto inside = [](const QDateTime &aWall) {
        const QDateTime wall(aWall.date(), aWall.time());
        return wall >= EarliestDue() && wall <= LatestDue();
    };
    return inside(aLocal) && inside(aLocal.toUTC());
}
// What a user reads when a due is outside them.
inline QString DueRangeError() {
    return QStringLiteral("Kelo keeps due dates from 1 Jan 1900 to 31 Dec 2999");
}
