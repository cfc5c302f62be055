/*
 * Answers the system time, or a stored moment once the clock is fixed. One mutex guards the flag
 * and the moment, which change together.
 */
#include "nuv_clock.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex gMutex;
bool gFixed = false;
QDateTime gNow;
} // namespace

namespace NuvClock {

QDateTime currentDateTime() {
    QMutexLocker lock(&gMutex);
    return gFixed ? gNow : QDateTime::currentDateTime();
}

TDateTime Now() {
    return DateTimeFromQDateTime(currentDateTime());
}

QDate today() {
    return currentDateTime().date();
}

void setFixed(const QDateTime &aNow) {
    QMutexLocker lock(&gMutex);
    gFixed = true;
    gNow = aNow.toLocalTime();
}

void advance(qint64 aMSecs) {
    QMutexLocker lock(&gMutex);
    // An unfixed clock is frozen at the system time first, so the step has a moment to start from.
    if (!gFixed) {
        gFixed = true;
        gNow = QDateTime::currentDateTime();
    }
    gNow = gNow.addMSecs(aMSecs);
}

void reset() {
    QMutexLocker lock(&gMutex);
    gFixed = false;
    gNow = QDateTime();
}

bool isFixed() {
    QMutexLocker lock(&gMutex);
    return gFixed;
}

} // namespace NuvClock
