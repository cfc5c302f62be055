/*
 * Checks CalcDueDate against a table of fixed moments, hour counts and settings. The function
 * takes the hours alone, so the rest of a row reaches it through shared state: the program clock
 * and the three global settings for the step and the night. These must be set before the call, and
 * cleanup puts them back afterwards. The outcome is judged in one of three ways: as a due time, as
 * 0 for an unplanned task, or as the text of a raised error.
 */
#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "nuv_errors.h"
#include "tasks_duedate.h"
#include "tasks_settings.h"

// The due date-time of a general choice: rounding to the granularity and the night rule,
// against a fixed program clock.
class TestTasksDueDate : public QObject {
    Q_OBJECT

private slots:
    // Runs after each data row, also when a failed check has left the test early, so that one
    // row's clock and settings do not leak into the next.
    void cleanup() {
        NuvClock::reset();
        time_granularity = 10;
        night_hours_from = 22;
        night_hours_to = 7;
    }

    void calcDueDate_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("hours");
        QTest::addColumn<int>("granularity");
        QTest::addColumn<int>("nightFrom");
        QTest::addColumn<int>("nightTo");
        QTest::addColumn<QDateTime>("expected"); // invalid when it fails
        // The word "none" means that nothing is raised and the result is 0. It is not the variable
        // none below, which goes with a valid expected time.
        QTest::addColumn<QString>("error");      // class name, then the message or a part of it

        const QDate day(2026, 3, 10);
        const QDate next = day.addDays(1);
        auto at = [](const QDate &aDate, int aHour, int aMinute, int aSecond = 0) {
            return QDateTime(aDate, QTime(aHour, aMinute, aSecond));
        };
        const QString none;

        // Rounding.
        QTest::newRow("10:03:40 +1 h rounds down to 11:00")
            << at(day, 10, 3, 40) << 1 << 10 << 22 << 7 << at(day, 11, 0) << none;
        QTest::newRow("10:05:30 +1 h: half a step rounds up to 11:10")
            << at(day, 10, 5, 30) << 1 << 10 << 22 << 7 << at(day, 11, 10) << none;
        // 11:07:59 counts as 11:07. Half a step is 7.5 minutes, so 7 goes down, while nearly 8
        // with the seconds kept would go up to 11:15.
        QTest::newRow("granularity 15: 10:07:59 +1 h drops the seconds, 11:00")
            << at(day, 10, 7, 59) << 1 << 15 << 22 << 7 << at(day, 11, 0) << none;
        QTest::newRow("granularity 15: 10:08 +1 h gives 11:15")
            << at(day, 10, 8) << 1 << 15 << 22 << 7 << at(day, 11, 15) << none;
        QTest::newRow("granularity 1 keeps the minute")
            << at(day, 10, 3, 40) << 4 << 1 << 22 << 7 << at(day, 14, 3) << none;

        // The night.
        QTest::newRow("21:30 +1 h lies in the night: 07:30 next morning")
            << at(day, 21, 30) << 1 << 10 << 22 << 7 << at(next, 7, 30) << none;
        // A time inside the night moves on by the night's length, here 9 hours from 22:00 to
        // 07:00, so midnight becomes 09:00.
        QTest::newRow("20:00 +4 h is two hours into the night: 09:00 next morning")
            << at(day, 20, 0) << 4 << 10 << 22 << 7 << at(next, 9, 0) << none;
        QTest::newRow("21:00 +1 h is the night's first moment: 07:00")
            << at(day, 21, 0) << 1 << 10 << 22 << 7 << at(next, 7, 0) << none;
        QTest::newRow("23:00 +1 h: 09:00 next morning")
            << at(day, 23, 0) << 1 << 10 << 22 << 7 << at(next, 9, 0) << none;
        // The night that counts is the one from 22:00 today to 07:00 tomorrow. 23:00 tomorrow lies
        // past its end, so nothing is added.
        QTest::newRow("23:00 +24 h lies in the next night and stays there")
            << at(day, 23, 0) << 24 << 10 << 22 << 7 << at(next, 23, 0) << none;
        // Before 07:00 the night is counted from 22:00 yesterday. 04:00 lies in it and moves on by
        // 9 hours.
        QTest::newRow("03:00 +1 h: the night in progress began yesterday, 13:00")
            << at(day, 3, 0) << 1 << 10 << 22 << 7 << at(day, 13, 0) << none;
        QTest::newRow("02:00 +24 h lands in a later night and stays there")
            << at(day, 2, 0) << 24 << 10 << 22 << 7 << at(next, 2, 0) << none;
        // The end does not belong to the night, unlike its first moment; otherwise 07:00 would
        // move on to 16:00.
        QTest::newRow("06:00 +1 h ends at the night's end: 07:00 stays")
            << at(day, 6, 0) << 1 << 10 << 22 << 7 << at(day, 7, 0) << none;
        QTest::newRow("06:59 +1 h rounds to 08:00, after the night")
            << at(day, 6, 59) << 1 << 10 << 22 << 7 << at(day, 8, 0) << none;
        QTest::newRow("07:00 exactly +1 h: today's night is ahead, 08:00")
            << at(day, 7, 0) << 1 << 10 << 22 << 7 << at(day, 8, 0) << none;
        // The night ends on the day after the base day even if both hours would fit on one date.
        // It runs from 01:00 today to 05:00 tomorrow, 28 hours, and 11:00 plus 28 hours is 15:00
        // tomorrow.
        QTest::newRow("night 1 to 5: 10:00 +1 h lies in it, 15:00 tomorrow")
            << at(day, 10, 0) << 1 << 10 << 1 << 5 << at(next, 15, 0) << none;
        // The span runs from 01:00 on the base day (yesterday, before 05:00) to 05:00 today,
        // carrying 01:30 today 24.5 hours past its end.
        QTest::newRow("night 1 to 5: 00:30 +1 h lies in the span begun yesterday")
            << at(day, 0, 30) << 1 << 10 << 1 << 5 << at(next, 5, 30) << none;
        QTest::newRow("night 1 to 5: at 05:30 the base day is today, 10:30 tomorrow")
            << at(day, 5, 30) << 1 << 10 << 1 << 5 << at(next, 10, 30) << none;
        QTest::newRow("+0 h in the day: now, rounded")
            << at(day, 12, 4) << 0 << 10 << 22 << 7 << at(day, 12, 0) << none;

        // Unplanned and refused settings.
        QTest::newRow("negative hours: unplanned, whatever the settings")
            << at(day, 10, 0) << -1 << 0 << 24 << 7 << QDateTime() << QStringLiteral("none");
        QTest::newRow("night from 24")
            << at(day, 10, 0) << 1 << 10 << 24 << 7 << QDateTime()
            << QStringLiteral("EConvertError: Invalid argument to time encode");
        QTest::newRow("night to 24")
            << at(day, 10, 0) << 1 << 10 << 22 << 24 << QDateTime()
            << QStringLiteral("EConvertError: Invalid argument to time encode");
        QTest::newRow("night from -1")
            << at(day, 10, 0) << 1 << 10 << -1 << 7 << QDateTime()
            << QStringLiteral("EConvertError: Invalid argument to time encode");
        QTest::newRow("granularity 0")
            << at(day, 10, 0) << 1 << 0 << 22 << 7 << QDateTime()
            << QStringLiteral("EArgumentError: The time granularity is 0 minutes");
        QTest::newRow("granularity -5")
            << at(day, 10, 0) << 4 << -5 << 22 << 7 << QDateTime()
            << QStringLiteral("EArgumentError: The time granularity is -5 minutes");
    }

    void calcDueDate() {
        QFETCH(QDateTime, now);
        QFETCH(int, hours);
        QFETCH(int, granularity);
        QFETCH(int, nightFrom);
        QFETCH(int, nightTo);
        QFETCH(QDateTime, expected);
        QFETCH(QString, error);
        NuvClock::setFixed(now);
        time_granularity = granularity;
        night_hours_from = nightFrom;
        night_hours_to = nightTo;

        QString raised;
        // Starts at a value other than 0, so the unplanned check passes only if the call really
        // returned 0.
        TDateTime due = -1;
        try {
            due = CalcDueDate(hours);
        } catch (const ENuvError &e) {
            raised = e.className() + QStringLiteral(": ") + e.message();
        }
        if (expected.isValid()) {
            QCOMPARE(raised, QString());
            // Both sides go through the same conversion to text, so the moments are compared as
            // they read in the database, not as raw numbers.
            QCOMPARE(DateTimeToDbText(due), DateTimeToDbText(DateTimeFromQDateTime(expected)));
        } else if (error == QLatin1String("none")) {
            QCOMPARE(raised, QString());
            QCOMPARE(due, 0.0);
        } else {
            // If nothing was raised, the text is empty and the check fails. A row may give just
            // the start of the message, but the class name has to match.
            QVERIFY2(raised.startsWith(error), qPrintable(raised));
        }
    }
};

KELO_TEST_MAIN(TestTasksDueDate)
#include "tst_tasks_duedate.moc"
