#include "kelo_test_core.h"
#include "tasks_due_words.h"

#include <QTest>

// Due times in plain words against a fixed now (Wednesday 16 December 2026, 10:37:20) and
// a fixed locale; the morning after the night is 07:00.
class TestTasksDueWords : public QObject {
    Q_OBJECT

    const QDateTime FNow{QDate(2026, 12, 16), QTime(10, 37, 20)};

private slots:
    void read_data() {
        QTest::addColumn<QString>("option"); // "in" or "due"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("locale");
        // "g N": the general choice of N hours; a date-time "yyyy-MM-dd HH:mm"; or
        // "! part of the error".
        QTest::addColumn<QString>("expected");
        const QString en = QStringLiteral("en_US");
        const auto row = [&en](const char *aOption, const char *aText, const char *aExpected,
                               const QString &aLocale = QString()) {
            QTest::addRow("--%s %s%s", aOption, aText,
                          aLocale.isEmpty() ? "" : qPrintable(QLatin1Char(' ') + aLocale))
                << QString::fromUtf8(aOption) << QString::fromUtf8(aText)
                << (aLocale.isEmpty() ? en : aLocale) << QString::fromUtf8(aExpected);
        };
        // The general choices keep their rounding, which is applied where the task is stored.
        row("in", "1h", "g 1");
        row("in", "4h", "g 4");
        row("in", "tomorrow", "g 24");
        row("due", "tomorrow", "g 24");
        // Amounts from now, to the minute.
        row("in", "2h", "2026-12-16 12:37");
        row("in", "30m", "2026-12-16 11:07");
        row("in", "3d", "2026-12-19 10:37");
        row("in", "1w", "2026-12-23 10:37");
        row("in", "1h30m", "2026-12-16 12:07");
        row("in", "2 hours", "2026-12-16 12:37");
        row("in", "90 min", "2026-12-16 12:07");
        row("in", "1h 30m", "2026-12-16 12:07");
        row("in", "2 hours 30 minutes", "2026-12-16 13:07");
        row("in", "1 h 30 m", "2026-12-16 12:07");
        row("in", "0m", "! between 1 minute and 10 years");
        // Each number needs its own unit; numbers apart are never joined into one.
        row("in", "30", "! such as \"2h\"");
        row("in", "2028 30m", "! such as \"2h\"");
        row("in", "2 2 2 2 2 2m", "! such as \"2h\"");
        row("in", "1h 2 30m", "! such as \"2h\"");
        row("in", "-2h", "! such as \"2h\"");
        row("in", "soon", "! such as \"2h\"");
        row("in", "2027-01-05", "! such as \"2h\"");
        // Days and times.
        row("due", "tomorrow 17:00", "2026-12-17 17:00");
        row("due", "17:00 tomorrow", "2026-12-17 17:00");
        row("due", "tomorrow at 5pm", "2026-12-17 17:00");
        row("due", "today 18:00", "2026-12-16 18:00");
        row("due", "18:00", "2026-12-16 18:00");
        row("due", "9:00", "2026-12-17 09:00"); // past today: tomorrow's
        row("due", "fri 9:00", "2026-12-18 09:00");
        row("due", "Friday", "2026-12-18 07:00");
        row("due", "wed 11:00", "2026-12-16 11:00"); // today, still ahead
        row("due", "wed 9:00", "2026-12-23 09:00");  // today's is past: next week's
        row("due", "next monday", "2026-12-21 07:00");
        row("due", "next wed", "2026-12-23 07:00");
        row("due", "dec 24", "2026-12-24 07:00");
        row("due", "Dec 16", "2026-12-16 07:00"); // today
        row("due", "24 december 2027", "2027-12-24 07:00");
        row("due", "24.12. 18:00", "2026-12-24 18:00");
        row("due", "1.2.", "2027-02-01 07:00"); // past this year: next year's
        row("due", "13/12", "2027-12-13 07:00");
        row("due", "12/13", "2027-12-13 07:00");
        row("due", "6/6", "2027-06-06 07:00");
        row("due", "2027-01-05 07:00", "2027-01-05 07:00");
        row("due", "2027-01-05T07:00", "2027-01-05 07:00");
        row("due", "2027-01-05", "2027-01-05 07:00");
        row("due", "2026-01-05 07:00", "2026-01-05 07:00"); // an explicit past date stays
        // Two readings, or none: refused with an accepted form.
        row("due", "5/6", "! \"5.6.\" or \"6.5.\"");
        row("due", "31.2.", "! is not a date");
        row("due", "25:00",
            "! --due \"25:00\": cannot read \"25:00\" as a day; it takes for example \"tomorrow "
            "17:00\"");
        row("due", "fri 9:00 10:00", "! names two times");
        row("due", "today", "! needs a time");
        row("due", "someday", "! cannot read \"someday\" as a day");
        row("due", "", "! empty");
        row("due", "Montag", "! cannot read");
        // The locale's own names.
        row("due", "Freitag 9:00", "2026-12-18 09:00", QStringLiteral("de_DE"));
        row("due", "Fr. 9:00", "2026-12-18 09:00", QStringLiteral("de_DE"));
        row("due", "24. Dezember", "2026-12-24 07:00", QStringLiteral("de_DE"));
        row("due", "fri 9:00", "2026-12-18 09:00", QStringLiteral("de_DE"));
    }

    void read() {
        QFETCH(QString, option);
        QFETCH(QString, text);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        const TtasksDueWords words = option == QLatin1String("in")
                                         ? TtasksDueWords::ReadIn(text, FNow)
                                         : TtasksDueWords::ReadDue(text, FNow, QLocale(locale), 7);
        if (expected.startsWith(QLatin1String("! "))) {
            QCOMPARE(words.Kind, TtasksDueWords::TKind::Invalid);
            QVERIFY2(words.Error.contains(expected.mid(2)), qPrintable(words.Error));
        } else if (expected.startsWith(QLatin1String("g "))) {
            QCOMPARE(words.Kind, TtasksDueWords::TKind::General);
            QCOMPARE(words.Hours, expected.mid(2).toInt());
        } else {
            QVERIFY2(words.Kind == TtasksDueWords::TKind::At, qPrintable(words.Error));
            QCOMPARE(words.At.toString(QStringLiteral("yyyy-MM-dd HH:mm")), expected);
        }
    }
};

KELO_CORE_TEST_MAIN(TestTasksDueWords)
#include "tst_tasks_due_words.moc"
