#pragma once

#include "nuv_datetime.h"

#include <QDateTime>

// The one clock of the program. Every "now" (due dates, rounding, reminders, "finished
// today") comes from here, so that tests can set the time.
namespace NuvClock {

QDateTime currentDateTime(); // local time
TDateTime Now();             // the same as a TDateTime
QDate today();               // local date

// Test seam: fix the clock at a moment; later calls answer that moment until it is
// moved with advance() or released with reset().
void setFixed(const QDateTime &aNow);
void advance(qint64 aMSecs);
void reset();
bool isFixed();

} // namespace NuvClock
