#pragma once

#include "nuv_datetime.h"

// The due date-time aHours hours from now (the program clock): rounded to the step of
// time_granularity minutes and, when it falls into the night (night_hours_from to
// night_hours_to), carried over to the morning by the part that reaches into the night.
// The night considered is the one in progress, or the one that begins today; a result in
// a later night stays there. A negative aHours answers 0 (unplanned).
//
// Fails with EArgumentError when time_granularity is below 1 and with EConvertError
// "Invalid argument to time encode" when a night hour lies outside 0 to 23.
TDateTime CalcDueDate(int aHours);
