// Repeat rules followed with libical: the next occurrence of a ticked task, and the rule
// and its task written back into the iCalendar object they came from.

#include "kelo_test_core.h"
#include "tasks_ical.h"

#include <QTest>
#include <ctime>

// Local time is UTC here, so that a rule counted in another zone shows its offsets.
static const bool kZoneSet = [] {
    qputenv("TZ", "UTC");
    tzset();
    return true;
}();

namespace {

QDateTime Utc(const char *aText) {
    QDateTime time = QDateTime::fromString(QString::fromLatin1(aText), Qt::ISODate);
    time.setTimeZone(QTimeZone::utc());
    return time.toLocalTime();
}

QStringList Lines(const QByteArray &aText) {
    QString text = QString::fromUtf8(aText);
    text.replace(QLatin1String("\r\n "), QString()).replace(QLatin1String("\r\n"), "\n");
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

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
        QTest::newRow("every 2 weeks on Monday and Thursday")
            << "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH" << utc << monday << Utc("2027-01-07T18:00:00")
            << Utc("2027-01-18T17:00:00") << "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH";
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

        todo.Fields.Due = QStringLiteral("2027-01-11 16:00:00");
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
