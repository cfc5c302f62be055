#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// A due time as people type it on the command line: "2h", "30m", "tomorrow 17:00",
// "fri 9:00", "next monday", "dec 24", "24.12. 18:00", ISO dates. Read against a given now
// and locale, so that the same words always give the same moment in a test.
struct TtasksDueWords {
    enum class TKind {
        Invalid, // not readable one way; Error says why and shows an accepted form
        General, // one of the general choices (1h, 4h, tomorrow): Hours, rounded by the
                 // program's rules where the task is stored
        At,      // the moment At (local time, whole minutes)
    };
    TKind Kind = TKind::Invalid;
    int Hours = 0;
    QDateTime At;
    QString Error;

    // The words of --in: an amount of time from now ("2h", "30m", "3d", "1w", "1h30m",
    // "2 hours"), or a general choice ("1h", "4h", "tomorrow").
    static TtasksDueWords ReadIn(const QString &aText, const QDateTime &aNow);
    // The words of --due: a day, a time, or both ("tomorrow 17:00", "fri 9:00", "dec 24",
    // "24.12. 18:00", "2027-01-05 07:00"); "tomorrow" alone is the general choice. A day
    // without a time is due at aMorningHour:00 (the end of the night); a time without a
    // day is its next coming; a day of the year without a year is its next coming. Day
    // and month names are English or aLocale's.
    static TtasksDueWords ReadDue(const QString &aText, const QDateTime &aNow,
                                  const QLocale &aLocale, int aMorningHour);
};
