// Repeat rules followed with libical: the next occurrence of a ticked task, and the rule
// and its task written back into the iCalendar object they came from.

#include "kelo_test_core.h"
#include "tasks_ical.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <pthread.h>
#include <sched.h>
#endif

// Local time is UTC here, so that a rule counted in another zone shows its offsets.
static const bool kZoneSet = [] {
    // The lambda runs during static initialization, before main and so before any test turns a
    // time into local time; tzset makes the C library take up the TZ just set.
    qputenv("TZ", "UTC");
    tzset();
    return true;
}();

namespace {

// The text carries no offset, so fromString reads it as local time; setTimeZone then keeps the
// clock reading and relabels it as UTC, so "2027-01-04T17:00:00" is 17:00 UTC whatever the local
// zone.
QDateTime Utc(const char *aText) {
    QDateTime time = QDateTime::fromString(QString::fromLatin1(aText), Qt::ISODate);
    time.setTimeZone(QTimeZone::utc());
    return time.toLocalTime();
}

// Splits an iCalendar text into whole content lines. Long lines are folded as CRLF plus a space,
// so the folds must go before the line ends are replaced; the other way round a long line would
// stay in two pieces and the exact comparisons would miss it.
QStringList Lines(const QByteArray &aText) {
    QString text = QString::fromUtf8(aText);
    text.replace(QLatin1String("\r\n "), QString()).replace(QLatin1String("\r\n"), "\n");
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Winter is +01:00 and summer +02:00, with the changes on the last Sundays of March and October,
// so 17:00 here is 16:00 UTC in January and 15:00 UTC in July.
const QByteArray kBerlin =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "TZNAME:CET\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "TZNAME:CEST\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

} // namespace

class TestTasksRecurrence : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(kZoneSet); }

    // The occurrence after both the due and the tick, and the rule kept from then on.
    void next_data() {
        // Each row streams its six values in this order and next() fetches them by name. A row
        // without a further occurrence has an invalid next; its empty nextRule is not compared, as
        // next() returns first.
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDateTime>("due");
        QTest::addColumn<QDateTime>("ticked");
        QTest::addColumn<QDateTime>("next"); // invalid: no further occurrence
        QTest::addColumn<QString>("nextRule");
        const QString utc = QStringLiteral("UTC");
        const QString berlin = QStringLiteral("Europe/Berlin");
        // Monday 4 January 2027, 17:00 UTC.
        const QDateTime monday = Utc("2027-01-04T17:00:00");
        // The occurrence of 4 January at 17:00 is still ahead of the tick at 09:00, but it is the
        // due itself, so the answer is a week later.
        QTest::newRow("weekly, ticked before it is due")
            << "FREQ=WEEKLY" << utc << monday << Utc("2027-01-04T09:00:00")
            << Utc("2027-01-11T17:00:00") << "FREQ=WEEKLY";
        // Overdue, ticked on Thursday 14 January: next Monday, not one already past.
        QTest::newRow("weekly overdue, ticked Thursday")
            << "FREQ=WEEKLY" << utc << monday << Utc("2027-01-14T10:00:00")
            << Utc("2027-01-18T17:00:00") << "FREQ=WEEKLY";
        QTest::newRow("weekdays, ticked Friday night")
            << "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR" << utc << Utc("2027-01-08T17:00:00")
            << Utc("2027-01-08T22:00:00") << Utc("2027-01-11T17:00:00")
            << "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR";
        // Thursday 7 January at 17:00 has passed at 18:00, and the week of the 11th is skipped by
        // INTERVAL=2, which leaves Monday the 18th.
        QTest::newRow("every 2 weeks on Monday and Thursday")
            << "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH" << utc << monday << Utc("2027-01-07T18:00:00")
            << Utc("2027-01-18T17:00:00") << "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH";
        // Five days run from the 4th to the 8th. The 4th, 5th and 6th have passed by the tick, so
        // 5 - 3 = 2 remain, counting the new due itself.
        QTest::newRow("count: the passed occurrences leave it")
            << "FREQ=DAILY;COUNT=5" << utc << monday << Utc("2027-01-06T18:00:00")
            << Utc("2027-01-07T17:00:00") << "FREQ=DAILY;COUNT=2";
        QTest::newRow("count: later the same day")
            << "FREQ=DAILY;COUNT=5" << utc << monday << Utc("2027-01-06T12:00:00")
            << Utc("2027-01-06T17:00:00") << "FREQ=DAILY;COUNT=3";
        QTest::newRow("count: the last one")
            << "FREQ=DAILY;COUNT=1" << utc << monday << monday << QDateTime() << "";
        QTest::newRow("count: all passed") << "FREQ=DAILY;COUNT=3" << utc << monday
                                           << Utc("2027-01-10T00:00:00") << QDateTime() << "";
        // UNTIL is inclusive: the occurrence at exactly 11 January 17:00 UTC still counts.
        QTest::newRow("until: one more")
            << "FREQ=WEEKLY;UNTIL=20270111T170000Z" << utc << monday << monday
            << Utc("2027-01-11T17:00:00") << "FREQ=WEEKLY;UNTIL=20270111T170000Z";
        QTest::newRow("until: passed")
            << "FREQ=WEEKLY;UNTIL=20270110T235959Z" << utc << monday << monday << QDateTime() << "";
        QTest::newRow("until a date") << "FREQ=DAILY;UNTIL=20270105" << utc << monday
                                      << Utc("2027-01-05T18:00:00") << QDateTime() << "";
        // Months without a 31st are left out.
        QTest::newRow("monthly on the 31st")
            << "FREQ=MONTHLY;BYMONTHDAY=31" << utc << Utc("2027-01-31T09:00:00")
            << Utc("2027-01-31T10:00:00") << Utc("2027-03-31T09:00:00")
            << "FREQ=MONTHLY;BYMONTHDAY=31";
        // 17:00 in Berlin stays 17:00 across the change to summer time (28 March 2027):
        // 16:00 UTC before, 15:00 UTC after.
        QTest::newRow("Berlin, weekly across summer time")
            << "FREQ=WEEKLY" << berlin << Utc("2027-03-22T16:00:00") << Utc("2027-03-22T16:30:00")
            << Utc("2027-03-29T15:00:00") << "FREQ=WEEKLY";
        // 08:00 in Berlin is 06:00 UTC on 30 October and 07:00 UTC on the 31st, the day summer
        // time ends, so the two dues lie 25 hours apart.
        QTest::newRow("Berlin, daily back to winter time")
            << "FREQ=DAILY" << berlin << Utc("2027-10-30T06:00:00") << Utc("2027-10-30T07:00:00")
            << Utc("2027-10-31T07:00:00") << "FREQ=DAILY";
        QTest::newRow("Berlin, until in UTC")
            << "FREQ=DAILY;UNTIL=20270330T150000Z" << berlin << Utc("2027-03-28T15:00:00")
            << Utc("2027-03-28T16:00:00") << Utc("2027-03-29T15:00:00")
            << "FREQ=DAILY;UNTIL=20270330T150000Z";
    }

    void next() {
        QFETCH(QString, rule);
        QFETCH(QString, zone);
        QFETCH(QDateTime, due);
        QFETCH(QDateTime, ticked);
        QFETCH(QDateTime, next);
        QFETCH(QString, nextRule);
        TasksIcal::TtasksIcalRecurrence recurrence;
        const TtasksNextOccurrence found = recurrence.Next({rule, zone}, due, ticked);
        QCOMPARE(found.Found, next.isValid());
        if (!found.Found)
            return;
        QCOMPARE(found.Due.toUTC(), next.toUTC());
        QCOMPARE(found.Repeat.Rule, nextRule);
    }

    // Rules and dates another device may write, followed as a tick follows them: each ends
    // at once with the next date, with no further date (the tick finishes the task), or with
    // a refusal that leaves the series as it is. None may keep the tick for long: libical
    // walks some of them for minutes inside one call.
    void next_hostile_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("extra");   // further recurrence lines
        QTest::addColumn<QString>("start");   // the series' start, local; empty: the due
        QTest::addColumn<QDateTime>("due");   // invalid: none
        QTest::addColumn<QDateTime>("ticked");
        QTest::addColumn<QString>("outcome"); // "next", "end" or "refused"
        QTest::addColumn<QDateTime>("next");  // the next due, or the next start without a due
        QTest::addColumn<QString>("nextRule");
        const QDateTime monday = Utc("2027-01-04T17:00:00");
        const QDateTime none;
        const auto row = [&](const char *aName, const QString &aRule, const QString &aOutcome,
                             const QDateTime &aNext = QDateTime(), const QString &aNextRule = {}) {
            QTest::newRow(aName) << aRule << QString() << QString() << monday << monday
                                 << aOutcome << aNext << aNextRule;
        };
        // Never below a day, and libical steps through every minute or second to its last
        // year to find that out.
        row("minutely, 31 February", "FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=31", "end");
        row("secondly, 30 February", "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30", "end");
        row("hourly, 31 April with a count", "FREQ=HOURLY;COUNT=3;BYMONTH=4;BYMONTHDAY=31", "end");
        // Rare, but there: the walk goes straight to the day.
        row("minutely, 29 February", "FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=29", "next",
            Utc("2028-02-29T00:00:00"), "FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=29");
        row("every 7 seconds", "FREQ=SECONDLY;INTERVAL=7", "next", Utc("2027-01-04T17:00:07"),
            "FREQ=SECONDLY;INTERVAL=7");
        // Every rule without a further date ends the same way, whatever its shape.
        row("yearly, 30 February", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", "end");
        row("yearly, week 53 in January", "FREQ=YEARLY;BYWEEKNO=53;BYMONTH=1", "end");
        row("monthly, the 31st of short months", "FREQ=MONTHLY;BYMONTHDAY=31;BYMONTH=4,6,9,11",
            "end");
        row("daily, never a Tuesday by its interval", "FREQ=DAILY;INTERVAL=7;BYDAY=TU", "end");
        row("until long past", "FREQ=DAILY;UNTIL=19991231T000000Z", "end");
        row("day 366", "FREQ=YEARLY;BYYEARDAY=366", "next", Utc("2028-12-31T17:00:00"),
            "FREQ=YEARLY;BYYEARDAY=366");
        row("last day of the month", "FREQ=MONTHLY;BYMONTHDAY=-1", "next",
            Utc("2027-01-31T17:00:00"), "FREQ=MONTHLY;BYMONTHDAY=-1");
        row("a weekday twice", "FREQ=WEEKLY;BYDAY=MO,MO", "next", Utc("2027-01-11T17:00:00"),
            "FREQ=WEEKLY;BYDAY=MO,MO");
        // What libical cannot read, or reads otherwise than it is written.
        row("empty", "", "refused");
        row("interval 0", "FREQ=DAILY;INTERVAL=0", "refused");
        row("count 0", "FREQ=DAILY;COUNT=0", "refused");
        row("count -5", "FREQ=DAILY;COUNT=-5", "refused");
        row("interval 32768", "FREQ=DAILY;INTERVAL=32768", "refused");
        row("BYSETPOS -400", "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=-400", "refused");
        row("no frequency", "BYDAY=MO", "refused");
        row("not a rule", "EVERY=SOMETIMES", "refused");
        QString days = QStringLiteral("FREQ=YEARLY;BYDAY=MO");
        for (int i = 1; i < 5000; ++i)
            days += QStringLiteral(",MO");
        row("5000 weekdays", days, "refused");
        QStringList monthDays;
        for (int day = 1; day <= 31; ++day)
            monthDays << QString::number(day);
        monthDays << QStringLiteral("-1");
        row("32 days of the month", "FREQ=MONTHLY;BYMONTHDAY=" + monthDays.join(','), "refused");
        row("a huge rule", "FREQ=DAILY;X-NAME=" + QString(200000, QLatin1Char('x')), "refused");
        row("weekly on a month day", "FREQ=WEEKLY;BYMONTHDAY=1", "refused");
        // Values libical reads otherwise than written, without a word.
        row("count past 32 bits", "FREQ=DAILY;COUNT=4294967297", "refused");
        row("count of eleven digits", "FREQ=DAILY;COUNT=99999999999", "refused");
        row("interval past 16 bits", "FREQ=DAILY;INTERVAL=65537", "refused");
        row("interval past 32 bits", "FREQ=DAILY;INTERVAL=4294967297", "refused");
        row("a day's seconds as the interval",
            "FREQ=SECONDLY;INTERVAL=86400;BYMONTH=2;BYMONTHDAY=29;BYHOUR=8", "refused");
        row("month 13", "FREQ=YEARLY;BYMONTH=13", "refused");
        row("the 54th Monday", "FREQ=YEARLY;BYDAY=54MO", "refused");
        row("the 0th Monday", "FREQ=MONTHLY;BYDAY=0MO", "refused");
        row("hour 25", "FREQ=DAILY;BYHOUR=25", "refused");
        // Valid, but never: libical walks every month to its last year inside one call.
        row("the 6th Monday of a month", "FREQ=MONTHLY;BYDAY=6MO", "end");
        row("the 40th Monday of a month", "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=40", "end");
        row("the 6th Monday of February", "FREQ=YEARLY;BYMONTH=2;BYDAY=6MO", "end");
        row("the last Friday of a month", "FREQ=MONTHLY;BYDAY=-1FR", "next",
            Utc("2027-01-29T17:00:00"), "FREQ=MONTHLY;BYDAY=-1FR");
        // Far future: libical walks no further than 2582.
        QTest::newRow("due in 2600") << "FREQ=DAILY" << QString() << QString()
                                     << Utc("2600-01-01T09:00:00") << monday << "refused" << none
                                     << QString();
        QTest::newRow("due long past, daily")
            << "FREQ=DAILY" << QString() << QString() << Utc("1901-01-01T17:00:00") << monday
            << "next" << Utc("2027-01-05T17:00:00") << "FREQ=DAILY";
        QTest::newRow("every 7 seconds, a year overdue")
            << "FREQ=SECONDLY;INTERVAL=7" << QString() << QString()
            << Utc("2026-01-04T17:00:00") << monday << "next" << Utc("2027-01-04T17:00:01")
            << "FREQ=SECONDLY;INTERVAL=7";

        // EXDATE, RDATE and a second RRULE.
        const QDateTime tuesday = Utc("2027-01-05T07:00:00");
        QTest::newRow("an excluded day is passed over")
            << "FREQ=DAILY;COUNT=5" << "EXDATE:20270106T070000Z\r\n" << QString() << tuesday
            << Utc("2027-01-05T08:00:00") << "next" << Utc("2027-01-07T07:00:00")
            << "FREQ=DAILY;COUNT=3";
        QTest::newRow("an excluded day, several on one line")
            << "FREQ=DAILY" << "EXDATE:20270106T070000Z,20270107T070000Z\r\n" << QString()
            << tuesday << Utc("2027-01-05T08:00:00") << "next" << Utc("2027-01-08T07:00:00")
            << "FREQ=DAILY";
        QTest::newRow("an excluded date without a time")
            << "FREQ=DAILY" << "EXDATE;VALUE=DATE:20270106\r\n" << QString() << tuesday
            << Utc("2027-01-05T08:00:00") << "next" << Utc("2027-01-07T07:00:00") << "FREQ=DAILY";
        QTest::newRow("an extra date after the last")
            << "FREQ=DAILY;COUNT=3" << "RDATE:20270110T070000Z\r\n" << QString() << tuesday
            << Utc("2027-01-08T08:00:00") << "next" << Utc("2027-01-10T07:00:00")
            << "FREQ=DAILY;UNTIL=20270107T070000Z";
        QTest::newRow("an extra date before the next")
            << "FREQ=WEEKLY" << "RDATE:20270107T070000Z\r\n" << QString() << tuesday
            << Utc("2027-01-05T08:00:00") << "next" << Utc("2027-01-07T07:00:00")
            << "FREQ=WEEKLY";
        QTest::newRow("an extra date that is excluded")
            << "FREQ=WEEKLY" << "RDATE:20270107T070000Z\r\nEXDATE:20270107T070000Z\r\n"
            << QString() << tuesday << Utc("2027-01-05T08:00:00") << "next"
            << Utc("2027-01-12T07:00:00") << "FREQ=WEEKLY";
        QTest::newRow("two rules: the sooner one")
            << "FREQ=WEEKLY;BYDAY=MO" << "RRULE:FREQ=WEEKLY;BYDAY=TH\r\n" << QString() << monday
            << Utc("2027-01-04T18:00:00") << "next" << Utc("2027-01-07T17:00:00")
            << "FREQ=WEEKLY;BYDAY=MO";
        QTest::newRow("an unreadable excluded date")
            << "FREQ=DAILY" << "EXDATE:tomorrow\r\n" << QString() << tuesday << tuesday
            << "refused" << none << QString();
        QString never;
        for (int i = 0; i < 50; ++i)
            never += QStringLiteral("RRULE:FREQ=MONTHLY;BYDAY=6MO\r\n");
        QTest::newRow("fifty more rules that never occur")
            << "FREQ=MONTHLY;BYDAY=6MO" << never << QString() << tuesday << tuesday << "end"
            << none << QString();
        QString many;
        for (int i = 0; i < 150; ++i)
            many += QStringLiteral("RRULE:FREQ=WEEKLY;BYDAY=FR\r\n");
        QTest::newRow("150 rules") << "FREQ=DAILY" << many << QString() << tuesday << tuesday
                                   << "refused" << none << QString();
        QStringList excludedDays;
        for (int i = 0; i < 600; ++i)
            excludedDays << QDate(2027, 1, 6).addDays(i).toString("yyyyMMdd'T070000Z'");
        QTest::newRow("600 excluded days on one line")
            << "FREQ=DAILY" << "EXDATE:" + excludedDays.join(',') + "\r\n" << QString() << tuesday
            << Utc("2027-01-05T08:00:00") << "refused" << none << QString();
        QTest::newRow("extra dates alone, no rule")
            << "" << "RDATE:20270301T070000Z,20270401T070000Z\r\n" << QString() << tuesday
            << Utc("2027-01-05T08:00:00") << "next" << Utc("2027-03-01T07:00:00") << "";
        QTest::newRow("extra dates alone, all past")
            << "" << "RDATE:20270105T070000Z\r\n" << QString() << tuesday
            << Utc("2027-01-05T08:00:00") << "end" << none << QString();
        QTest::newRow("a start Kelo cannot keep")
            << "FREQ=DAILY" << QString() << TtasksRepeat::UnkeptStart << tuesday << tuesday
            << "refused" << none << QString();
        QTest::newRow("an exception rule")
            << "FREQ=DAILY" << "EXRULE:FREQ=WEEKLY\r\n" << QString() << tuesday << tuesday
            << "refused" << none << QString();

        // A series counted from its start: without a due it moves by the start; with one,
        // the due keeps its distance.
        QTest::newRow("start without a due")
            << "FREQ=DAILY" << QString() << QStringLiteral("2027-01-04 09:00:00") << none
            << Utc("2027-01-04T10:00:00") << "next" << Utc("2027-01-05T09:00:00") << "FREQ=DAILY";
        QTest::newRow("start at 9, due at 17")
            << "FREQ=WEEKLY;BYDAY=MO;BYHOUR=9" << QString()
            << QStringLiteral("2027-01-04 09:00:00") << monday << Utc("2027-01-04T18:00:00")
            << "next" << Utc("2027-01-11T17:00:00") << "FREQ=WEEKLY;BYDAY=MO;BYHOUR=9";
        QTest::newRow("start without a due, count ends")
            << "FREQ=DAILY;COUNT=1" << QString() << QStringLiteral("2027-01-04 09:00:00") << none
            << Utc("2027-01-04T10:00:00") << "end" << none << QString();
    }

    void next_hostile() {
        QFETCH(QString, rule);
        QFETCH(QString, extra);
        QFETCH(QString, start);
        QFETCH(QDateTime, due);
        QFETCH(QDateTime, ticked);
        QFETCH(QString, outcome);
        QFETCH(QDateTime, next);
        QFETCH(QString, nextRule);
        TasksIcal::TtasksIcalRecurrence recurrence;
        const TtasksRepeat repeat{rule, QStringLiteral("UTC"), extra, start};
        QElapsedTimer clock;
        clock.start();
        QString got = QStringLiteral("refused");
        TtasksNextOccurrence found;
        try {
            found = recurrence.Next(repeat, due, ticked);
            got = found.Found ? QStringLiteral("next") : QStringLiteral("end");
        } catch (const ERepeatError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("left as it is")),
                     e.what());
        }
        // A hang guard, far above the walk's own budget.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(got, outcome);
        if (!found.Found)
            return;
        if (due.isValid()) {
            QCOMPARE(found.Due.toUTC(), next.toUTC());
        } else {
            QVERIFY(!found.Due.isValid());
            QCOMPARE(QDateTime::fromString(found.Repeat.Start, TasksIcal::DbTextFormat).toUTC(),
                     next.toUTC());
        }
        QCOMPARE(found.Repeat.Rule, nextRule);
        QCOMPARE(found.Repeat.Extra, extra);
    }

    // A busy machine gives the outcome an idle one gives: the walk's budget is for its own
    // work. Here the walk shares its processor with three busy threads, as on a machine
    // that builds while the user ticks; its rule matches no day only by its interval, so
    // the walk goes on to libical's last year.
    void next_sameOutcomeOnABusyMachine() {
#ifdef Q_OS_LINUX
        cpu_set_t own;
        QCOMPARE(pthread_getaffinity_np(pthread_self(), sizeof own, &own), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        QCOMPARE(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
        std::atomic<bool> stop{false};
        std::vector<std::thread> busy;
        for (int i = 0; i < 3; ++i)
            busy.emplace_back([&stop, one] {
                pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                while (!stop.load(std::memory_order_relaxed)) {
                }
            });
        const auto idle = qScopeGuard([&] {
            stop = true;
            for (std::thread &thread : busy)
                thread.join();
            pthread_setaffinity_np(pthread_self(), sizeof own, &own);
        });
        TasksIcal::TtasksIcalRecurrence recurrence;
        const TtasksRepeat repeat{QStringLiteral("FREQ=DAILY;INTERVAL=7;BYDAY=TU"),
                                  QStringLiteral("UTC"), QString(), QString()};
        const QDateTime monday = Utc("2027-01-04T17:00:00");
        for (int tick = 0; tick < 3; ++tick) {
            try {
                QVERIFY(!recurrence.Next(repeat, monday, monday).Found);
            } catch (const ERepeatError &e) {
                QFAIL(e.what());
            }
        }
#else
        QSKIP("needs the processor affinity of Linux threads");
#endif
    }

    // A rule whose count runs out while the series goes on by its extra dates would need an
    // end in the start's own form: in a zone it is UTC; beside a floating start, which Kelo
    // cannot tell from local time here, the tick is refused rather than written wrongly.
    void next_countRunsOutBeforeTheDates_endInUtcOrRefused() {
        TasksIcal::TtasksIcalRecurrence recurrence;
        TtasksRepeat repeat{QStringLiteral("FREQ=DAILY;COUNT=1"), QStringLiteral("Europe/Berlin"),
                            QStringLiteral("RDATE:20270110T070000Z\r\n")};
        const QDateTime due = Utc("2027-01-05T07:00:00");
        const TtasksNextOccurrence zoned = recurrence.Next(repeat, due, due);
        QVERIFY(zoned.Found);
        QCOMPARE(zoned.Repeat.Rule, QStringLiteral("FREQ=DAILY;UNTIL=20270105T070000Z"));
        repeat.Zone.clear();
        QVERIFY_THROWS_EXCEPTION(ERepeatError, recurrence.Next(repeat, due, due));
    }

    // A second rule with a count counts on from the new start too.
    void next_secondRule_countLowered() {
        TasksIcal::TtasksIcalRecurrence recurrence;
        const TtasksRepeat repeat{QStringLiteral("FREQ=WEEKLY;BYDAY=MO"), QStringLiteral("UTC"),
                                  QStringLiteral("RRULE;X-P=1:FREQ=WEEKLY;COUNT=4;BYDAY=TH\r\n")};
        const TtasksNextOccurrence found =
            recurrence.Next(repeat, Utc("2027-01-04T17:00:00"), Utc("2027-01-08T18:00:00"));
        QVERIFY(found.Found);
        QCOMPARE(found.Due.toUTC(), Utc("2027-01-11T17:00:00").toUTC());
        QCOMPARE(found.Repeat.Extra,
                 QStringLiteral("RRULE;X-P=1:FREQ=WEEKLY;COUNT=3;BYDAY=TH\r\n"));
    }

    // A task of another client with a rule, a zone, a start, an overridden instance and
    // properties Kelo does not know: moved to its next occurrence, it keeps all of them,
    // stays open, and its start moves along with the due.
    void write_movedOccurrence_keepsTheRestOfTheObject() {
        const QByteArray text =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//peer//EN\r\n" + kBerlin +
            "BEGIN:VTODO\r\nUID:weekly-1\r\nDTSTAMP:20261201T080000Z\r\nSUMMARY:Bins\r\n"
            "DTSTART;TZID=Europe/Berlin:20270104T160000\r\n"
            "DUE;TZID=Europe/Berlin:20270104T170000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
            "PRIORITY:1\r\nX-PEER-NOTE:keep me\r\nSTATUS:NEEDS-ACTION\r\nEND:VTODO\r\n"
            "BEGIN:VTODO\r\nUID:weekly-1\r\nDTSTAMP:20261201T080000Z\r\nSUMMARY:Bins (late)\r\n"
            "RECURRENCE-ID;TZID=Europe/Berlin:20270118T170000\r\n"
            "DUE;TZID=Europe/Berlin:20270119T070000\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
        const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(text);
        QCOMPARE(todos.size(), 1);
        TtasksIcalTodo todo = todos.first();
        QCOMPARE(todo.Fields.Repeat, QStringLiteral("FREQ=WEEKLY;BYDAY=MO"));
        QCOMPARE(todo.Fields.RepeatZone, QStringLiteral("Europe/Berlin"));
        QCOMPARE(todo.Fields.Due, QStringLiteral("2027-01-04 16:00:00"));

        QCOMPARE(todo.Fields.RepeatStart, QStringLiteral("2027-01-04 15:00:00"));

        // As a tick stores it: the due and the series' start a week on.
        todo.Fields.Due = QStringLiteral("2027-01-11 16:00:00");
        todo.Fields.RepeatStart = QStringLiteral("2027-01-11 15:00:00");
        const QStringList lines = Lines(TasksIcal::WriteTodo(todo));
        for (const char *line :
             {"DUE;TZID=Europe/Berlin:20270111T170000",
              "DTSTART;TZID=Europe/Berlin:20270111T160000", "RRULE:FREQ=WEEKLY;BYDAY=MO",
              "PRIORITY:1", "X-PEER-NOTE:keep me", "STATUS:NEEDS-ACTION",
              "RECURRENCE-ID;TZID=Europe/Berlin:20270118T170000", "SUMMARY:Bins (late)",
              "DUE;TZID=Europe/Berlin:20270119T070000"})
            QVERIFY2(lines.contains(QLatin1String(line)),
                     qPrintable(QLatin1String(line) + "\n" + lines.join('\n')));
        QVERIFY(!lines.contains(QStringLiteral("STATUS:COMPLETED")));
        QVERIFY(!lines.join('\n').contains(QLatin1String("COMPLETED:")));
    }

    // A rule made here goes out as an RRULE, its first due in the task's zone with the
    // zone's definition; removing the rule removes the line.
    void write_ruleMadeHere() {
        TtasksIcalTodo todo;
        todo.Uid = QStringLiteral("made-here");
        todo.Fields.Summary = QStringLiteral("Rent");
        todo.Fields.Due = QStringLiteral("2027-02-01 08:00:00");
        todo.Fields.Repeat = QStringLiteral("FREQ=MONTHLY;COUNT=12");
        todo.Fields.RepeatZone = QStringLiteral("Europe/Berlin");
        todo.Object = TasksIcal::WriteTodo(todo);
        const QStringList lines = Lines(todo.Object);
        QVERIFY2(lines.contains(QStringLiteral("RRULE:FREQ=MONTHLY;COUNT=12")),
                 qPrintable(lines.join('\n')));
        QVERIFY2(lines.contains(QStringLiteral("DUE;TZID=Europe/Berlin:20270201T090000")),
                 qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(QStringLiteral("TZID:Europe/Berlin")));
        const TtasksIcalTodo back = TasksIcal::ReadCalendar(todo.Object).first();
        QCOMPARE(back.Fields, todo.Fields);

        todo.Fields.Repeat.clear();
        todo.Fields.RepeatZone.clear();
        QVERIFY(!TasksIcal::WriteTodo(todo).contains("RRULE:FREQ=MONTHLY"));
    }
};

KELO_CORE_TEST_MAIN(TestTasksRecurrence)
#include "tst_tasks_recurrence.moc"
