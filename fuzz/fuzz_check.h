#pragma once

#include <QDebug>
#include <cstdlib>

// A broken property of a fuzz target: says which and ends the run, so libFuzzer keeps the
// input as a crash.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            qCritical("check failed at %s:%d: %s", __FILE__, __LINE__, #condition);                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
