/*
 * Checks the conversions between QDateTime and a day count held as a floating-point number, whose
 * whole part counts days from 1899-12-30 and whose fraction is the time of day. The same count
 * then goes through database text, encoding from parts, arithmetic, splitting and composing, and
 * text for the user's locale. The expected values are mostly fixed numbers or texts, so a shifted
 * origin or a changed format shows up directly. The last test drives the clock, whose state is
 * static and has to be reset after it has been fixed.
 */
#include "kelo_locale_run.h"
#include "kelo_test_core.h"
#include "nuv_clock.h"
#include "nuv_datetime.h"
#include "nuv_errors.h"

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestNuvDateTime : public QObject {
    Q_OBJECT

private slots:
    void conversions_data() {
        QTest::addColumn<QDateTime>("qt");
        QTest::addColumn<double>("value");
        QTest::newRow("origin") << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << 0.0;
        QTest::newRow("noon next day") << QDateTime(QDate(1899, 12, 31), QTime(12, 0)) << 1.5;
        // 2026-12-15 is 46371 days after the origin, and 6:00 is a quarter of a day.
        QTest::newRow("present day") << QDateTime(QDate(2026, 12, 15), QTime(6, 0)) << 46371.25;
    }

    void conversions() {
        QFETCH(QDateTime, qt);
        QFETCH(double, value);
        // QCOMPARE allows doubles a relative difference of 1e-12, which is about 4 ms at a count
        // of 46371. The way back, compared as QDateTime, must match to the millisecond.
        QCOMPARE(DateTimeFromQDateTime(qt), value);
        QCOMPARE(DateTimeToQDateTime(value), qt);
    }

    void conversions_roundTripMilliseconds() {
        // Every millisecond of a day survives the trip through the day count.
        const QDate day(2026, 12, 15);
        // The step is 17280 + 7 = 17287 ms, so about 5000 moments are sampled. Being no multiple
        // of 1000, it also varies the millisecond part.
        for (int ms = 0; ms < 86400000; ms += 86400000 / 5000 + 7) {
            const QDateTime dt(day, QTime::fromMSecsSinceStartOfDay(ms));
            QCOMPARE(DateTimeToQDateTime(DateTimeFromQDateTime(dt)), dt);
        }
        // The loop's steps miss the last millisecond of the day, where rounding up would spill
        // into the next date.
        const QDateTime last(day, QTime(23, 59, 59, 999));
        QCOMPARE(DateTimeToQDateTime(DateTimeFromQDateTime(last)), last);
    }

    void dbText() {
        const TDateTime t =
            DateTimeFromQDateTime(QDateTime(QDate(2026, 12, 15), QTime(12, 30, 45, 600)));
        // The 600 ms are cut off, not rounded up to second 46.
        QCOMPARE(DateTimeToDbText(t), QStringLiteral("2026-12-15 12:30:45"));
        const TDateTime parsed = DateTimeFromDbText(QStringLiteral("2026-12-15 14:37:12"));
        QCOMPARE(DateTimeToQDateTime(parsed), QDateTime(QDate(2026, 12, 15), QTime(14, 37, 12)));
        QCOMPARE(DateTimeFromDbText(QStringLiteral("2026-12-15")),
                 DateFromQDate(QDate(2026, 12, 15)));
        // Empty or unreadable text gives 0.0 instead of an exception, the same value as midnight
        // on 1899-12-30.
        QCOMPARE(DateTimeFromDbText(QString()), 0.0);
        QCOMPARE(DateTimeFromDbText(QStringLiteral("yesterday")), 0.0);
        // Stored-looking text that is no date-time reads as none.
        for (const char *bad : {"2026-13-15 14:37:12", "2026-12-15 24:00:00", "2026-12-15 1a:37:12",
                                "2026-02-30 00:00:00", "2026-12-15x14:37"})
            QCOMPARE(DateTimeFromDbText(QString::fromLatin1(bad)), 0.0);
        // The ISO form with a T and a fraction of a second is read too, and the 250 ms are kept.
        QCOMPARE(DateTimeFromDbText(QStringLiteral("2026-12-15T14:37:12.250")),
                 DateFromQDate(QDate(2026, 12, 15)) + EncodeTime(14, 37, 12, 250));
    }

    void encode() {
        QCOMPARE(EncodeTime(7, 30, 0, 0), 7.5 / 24);
        QCOMPARE(EncodeDate(1899, 12, 31), 1.0);
        // Each row puts one part just outside its range, such as hour 24 or millisecond 1000; the
        // first two try the hour from both ends.
        for (auto parts : {std::array<int, 4>{24, 0, 0, 0},
                           {-1, 0, 0, 0},
                           {0, 60, 0, 0},
                           {0, 0, 60, 0},
                           {0, 0, 0, 1000}}) {
            try {
                EncodeTime(parts[0], parts[1], parts[2], parts[3]);
                QFAIL("out-of-range time parts must fail");
            } catch (const EConvertError &e) {
                // Both the message text and the class name are pinned, so rewording the error
                // breaks this test.
                QCOMPARE(e.message(), QStringLiteral("Invalid argument to time encode"));
                QCOMPARE(e.className(), QStringLiteral("EConvertError"));
            }
        }
        QVERIFY_THROWS_EXCEPTION(EConvertError, EncodeDate(2026, 2, 30));
    }

    void parts() {
        const TDateTime t =
            DateTimeFromQDateTime(QDateTime(QDate(2026, 12, 15), QTime(21, 30, 15)));
        QCOMPARE(HourOf(t), 21);
        QCOMPARE(DateOf(t), DateFromQDate(QDate(2026, 12, 15)));
        // A bare time is a fraction below 1, which converts to a moment on the origin day, so only
        // its time part is compared.
        QCOMPARE(DateTimeToQDateTime(TimeOf(t)).time(), QTime(21, 30, 15));
        // 21:30:15 plus four hours passes midnight, so the date must move on as well.
        QCOMPARE(DateTimeToQDateTime(IncHour(t, 4)),
                 QDateTime(QDate(2026, 12, 16), QTime(1, 30, 15)));
        QCOMPARE(DateTimeToQDateTime(IncMinute(t, -31)).time(), QTime(20, 59, 15));
        // The distance has no sign: swapping the arguments gives the same 45000.
        QCOMPARE(MilliSecondsBetween(t, IncSecond(t, -45)), 45000);
        QCOMPARE(MilliSecondsBetween(IncSecond(t, -45), t), 45000);
    }

    void splitAndCompose_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<TDateTime>("value");
        QTest::newRow("origin: no date") << QDate(1899, 12, 30) << QTime(0, 0) << 0.0;
        QTest::newRow("afternoon")
            << QDate(2026, 3, 10) << QTime(14, 37, 12) << 46091.0 + 52632.0 / 86400;
        // Below zero the fraction still counts forward in time but is subtracted: day -1 with 6:00
        // is -1 - 0.25 = -1.25, not -0.75. Plain addition of date and time would fail here.
        QTest::newRow("before the origin") << QDate(1899, 12, 29) << QTime(6, 0) << -1.25;
    }

    void splitAndCompose() {
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        QFETCH(TDateTime, value);
        QDate splitDate;
        QTime splitTime;
        SplitDateTime(value, splitDate, splitTime);
        QCOMPARE(splitDate, date);
        QCOMPARE(splitTime, time);
        QCOMPARE(ComposeDateTime(date, time), value);
    }

    void regionalText_leavesOutMidnight() {
        const QLocale locale = QLocale::system();
        const QDate day(2026, 12, 15);
        // The system locale differs between machines, so the expected date is built from it rather
        // than written out.
        const QString date = locale.toString(day, QLocale::ShortFormat);
        QCOMPARE(DateTimeToRegionalText(DateFromQDate(day)), date);
        const QString withTime =
            DateTimeToRegionalText(DateTimeFromQDateTime(QDateTime(day, QTime(14, 37, 12))));
        QVERIFY(withTime.startsWith(date + QLatin1Char(' ')));
        // Only minutes and seconds are looked for, since the hour may appear as 14 or as 2.
        QVERIFY2(withTime.contains(QLatin1String("37:12")), qPrintable(withTime));
    }

    // The texts of a few locales, written as their users write them: the short date, then
    // the long time without its zone; at midnight the time is left out.
    void regionalText_pinnedLocales_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("texts"); // midnight, afternoon, morning
        // The morning moment has a one-digit month, day and hour, which shows each locale's
        // padding: 3/5/26 here, 05.03.26 in German, and an unpadded hour after a padded date in
        // Japanese.
        QTest::newRow("en_US") << QStringLiteral("en_US")
                               << QStringList{"12/15/26", "12/15/26 2:37:12 PM",
                                              "3/5/26 9:05:07 AM"};
        QTest::newRow("de_DE") << QStringLiteral("de_DE")
                               << QStringList{"15.12.26", "15.12.26 14:37:12", "05.03.26 09:05:07"};
        QTest::newRow("ja_JP") << QStringLiteral("ja_JP")
                               << QStringList{"2026/12/15", "2026/12/15 14時37分12秒",
                                              "2026/03/05 9時05分07秒"};
    }

    void regionalText_pinnedLocales() {
        QFETCH(QString, locale);
        QFETCH(QStringList, texts);
        KELO_RUN_UNDER_LOCALE(locale);
        QStringList shown;
        // The moments must stay in the order of the texts column, because the two lists are
        // compared entry by entry.
        for (const QDateTime &moment : {QDateTime(QDate(2026, 12, 15), QTime(0, 0)),
                                        QDateTime(QDate(2026, 12, 15), QTime(14, 37, 12)),
                                        QDateTime(QDate(2026, 3, 5), QTime(9, 5, 7))})
            shown.append(DateTimeToRegionalText(DateTimeFromQDateTime(moment)));
        QCOMPARE(shown, texts);
    }

    void clock_canBeFixedAndMoved() {
        const QDateTime fixed(QDate(2026, 12, 15), QTime(11, 59, 45));
        NuvClock::setFixed(fixed);
        QCOMPARE(NuvClock::currentDateTime(), fixed);
        QCOMPARE(NuvClock::Now(), DateTimeFromQDateTime(fixed));
        // The step is in milliseconds: 11:59:45 becomes 12:00:45 on the same day.
        NuvClock::advance(60000);
        QCOMPARE(NuvClock::currentDateTime(), fixed.addSecs(60));
        QCOMPARE(NuvClock::today(), QDate(2026, 12, 15));
        NuvClock::reset();
        QVERIFY(!NuvClock::isFixed());
        // The two clock readings are taken one after the other, so up to five seconds between them
        // is accepted.
        QVERIFY(qAbs(NuvClock::currentDateTime().msecsTo(QDateTime::currentDateTime())) < 5000);
    }
};

KELO_CORE_TEST_MAIN(TestNuvDateTime)
#include "tst_nuv_datetime.moc"
