// iCalendar with libical: reading any valid VTODO, writing only what changed, and export
// and import of the task database (read back by Python's iCalendar library).

#include "kelo_full_disk.h"
#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "radicale_fixture.h"
#include "tasks_db.h"
#include "tasks_ical.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_store_fixture.h"
#include "tasks_sync.h"
#include "tasks_sync_store.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <ctime>

// The expected times in this file are written in this zone: UTC+1 in winter, UTC+2 from the last
// Sunday of March to the last Sunday of October. As the initializer of a static it runs before
// main, so it is in place before a test converts a time. The rule is spelled out in the string, so
// the zone does not depend on the machine's own setting.
static const bool kZoneSet = [] {
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // The C library keeps the zone it has read; tzset makes it take up the changed TZ.
    tzset();
    return true;
}();

namespace {
// aBody is placed as it is, so its last line must end in CRLF. Without that, END:VCALENDAR would
// be joined to the line before it.
QByteArray Calendar(const QByteArray &aBody) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + aBody + "END:VCALENDAR\r\n";
}
// A zone at UTC+9 all year, defined by the calendar itself.
const QByteArray kFarEast =
    "BEGIN:VTIMEZONE\r\nTZID:Far East\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
    "TZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
} // namespace

// Tests of reading, writing, export and import, most of them driven by the rows of a function
// ending in _data. The reading and writing tests pass text through TasksIcal::ReadCalendar and
// WriteTodo and compare Fields or search the written object. The export and import tests add a
// task database and real files in a temporary directory, which init makes new for every test and
// row.
class TestTasksIcal : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> FDir;
    QString FDbFile;
    std::unique_ptr<TtasksStoreFixture> FStore;

private slots:
    // The constant tells that its initializer has run, not that the zone is right; a wrong zone
    // shows in the local times the rows expect.
    void initTestCase() { QVERIFY(kZoneSet); }
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // tasks or files of another. The directory comes first because the path of the database lies
    // in it.
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        FDbFile = FDir->filePath(QStringLiteral("tasks.db"));
        FStore = std::make_unique<TtasksStoreFixture>(FDbFile);
    }
    // The reverse order of init: the store goes while its database file still exists, and the
    // directory last, since QTemporaryDir deletes what it holds when it is destroyed.
    void cleanup() {
        FStore.reset();
        ReleaseTasksLog();
        FDir.reset();
    }

    // The columns due and finished hold local time as text, and are empty where the task has none.
    // Tags are expected in sorted order, whatever their order in the calendar.
    void read_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("due");
        QTest::addColumn<QString>("finished");
        QTest::addColumn<QStringList>("tags");
        // A time ending in Z is UTC and is converted: 12:00 in January, one hour behind local
        // time, reads as 13:00.
        QTest::newRow("utc")
            << Calendar(
                   "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nDUE:20260115T120000Z\r\nEND:VTODO\r\n")
            << "x"
            << "2026-01-15 13:00:00"
            << "" << QStringList();
        // Without Z and TZID the time is taken as local and not shifted: 12:00 stays 12:00,
        // although July is two hours ahead of UTC.
        QTest::newRow("floating")
            << Calendar("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nDUE:20260715T120000\r\nEND:VTODO\r\n")
            << "x"
            << "2026-07-15 12:00:00"
            << "" << QStringList();
        // A date without a time reads as local midnight of that day. Taken as midnight UTC it
        // would come out as 02:00 in July.
        QTest::newRow("date only")
            << Calendar(
                   "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nDUE;VALUE=DATE:20260715\r\nEND:VTODO\r\n")
            << "x"
            << "2026-07-15 00:00:00"
            << "" << QStringList();
        // The offset comes from the calendar's own VTIMEZONE: 18:00 at UTC+9 is 09:00 UTC, which
        // is 10:00 here in January.
        QTest::newRow("tzid with its VTIMEZONE")
            << Calendar(
                   "BEGIN:VTIMEZONE\r\nTZID:Far "
                   "East\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                   "TZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
                   "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nDUE;TZID=Far "
                   "East:20260115T180000\r\nEND:VTODO\r\n")
            << "x"
            << "2026-01-15 10:00:00"
            << "" << QStringList();
        // The calendar does not define this zone, so its rules must come from elsewhere: 07:00 in
        // New York in January is 12:00 UTC, and 13:00 here.
        QTest::newRow("tzid of the zone database")
            << Calendar("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nDUE;TZID=America/"
                        "New_York:20260115T070000\r\nEND:VTODO\r\n")
            << "x"
            << "2026-01-15 13:00:00"
            << "" << QStringList();
        // Unfolding removes the line break and one space, so the second space stays and separates
        // "long" from "summary". The two CATEGORIES lines are merged: the plain comma splits work
        // and home, the escaped one belongs to the title "a, b".
        QTest::newRow("folded, several categories, escaped comma")
            << Calendar(
                   "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:a long\r\n  summary\r\nCATEGORIES:work,home\r\n"
                   "CATEGORIES:a\\, b\r\nEND:VTODO\r\n")
            << "a long summary"
            << ""
            << "" << QStringList{"a, b", "home", "work"};
        QTest::newRow("completed")
            << Calendar("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nSTATUS:COMPLETED\r\nCOMPLETED:"
                        "20260115T080000Z\r\nEND:VTODO\r\n")
            << "x"
            << ""
            << "2026-01-15 09:00:00" << QStringList();
        // With STATUS:COMPLETED but no COMPLETED line, the finishing time is taken from DTSTAMP:
        // 08:00 UTC reads as 09:00. The task must not appear open for lack of a time.
        QTest::newRow("completed without a time")
            << Calendar("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nSTATUS:COMPLETED\r\nDTSTAMP:"
                        "20260115T080000Z\r\nEND:VTODO\r\n")
            << "x"
            << ""
            << "2026-01-15 09:00:00" << QStringList();
        QTest::newRow("a status no task has leaves COMPLETED to tell")
            << Calendar("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nSTATUS:FOO\r\nCOMPLETED:"
                        "20260115T080000Z\r\nEND:VTODO\r\n")
            << "x"
            << ""
            << "2026-01-15 09:00:00" << QStringList();
        QTest::newRow("reopened: status wins over a stale COMPLETED")
            << Calendar("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nSTATUS:NEEDS-ACTION\r\nCOMPLETED:"
                        "20260115T080000Z\r\nEND:VTODO\r\n")
            << "x"
            << ""
            << "" << QStringList();
    }

    // QTEST compares with the column of that name in the current row. The size is checked first,
    // because first() on an empty list is not allowed.
    void read() {
        QFETCH(QByteArray, text);
        const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(text);
        QCOMPARE(todos.size(), 1);
        QCOMPARE(todos.first().Uid, QStringLiteral("a"));
        QTEST(todos.first().Fields.Summary, "summary");
        QTEST(todos.first().Fields.Due, "due");
        QTEST(todos.first().Fields.Finished, "finished");
        QTEST(todos.first().Fields.Tags, "tags");
    }

    // Input that is no calendar at all: nothing, bytes that are not text, and text that merely
    // mentions BEGIN:VCALENDAR in the middle of a line.
    void read_rejectsWhatIsNotICalendar_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        // The length is given because the data starts with a zero byte; read as a C string it
        // would end there and repeat the empty row.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
        QTest::newRow("html") << QByteArray("<html><body>BEGIN:VCALENDAR</body></html>");
    }
    void read_rejectsWhatIsNotICalendar() {
        QFETCH(QByteArray, text);
        // Two answers pass: an empty list or an ESyncError. A task made out of such input fails
        // the test, and so does an exception of another type, which is not caught here.
        try {
            const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(text);
            QVERIFY(todos.isEmpty());
        } catch (const ESyncError &) {
        }
    }

    // Kelo changes only its own fields: every other property, parameter and component of
    // another client's object stays.
    void write_keepsWhatKeloDoesNotEdit() {
        // A task with things Kelo has no field for: a priority, an unknown property with a
        // parameter, an alarm inside the VTODO and a zone outside it. The UID line has 70
        // characters, below the 75 at which iCalendar lines are folded, so the search below can
        // find it in one piece.
        const QByteArray foreign = Calendar(
            "BEGIN:VTIMEZONE\r\nTZID:Far East\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
            "TZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
            "BEGIN:VTODO\r\nUID:an-extremely-long-uid-0123456789-0123456789-0123456789@example."
            "org\r\n"
            "SUMMARY:old\r\nDUE;TZID=Far East:20260115T180000\r\nPRIORITY:1\r\nRRULE:FREQ=DAILY\r\n"
            "X-OTHER;X-PARAM=1:value\r\nCATEGORIES:keep\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
            "DESCRIPTION:ring\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\nEND:VTODO\r\n");
        TtasksIcalTodo todo = TasksIcal::ReadCalendar(foreign).first();
        QCOMPARE(TasksIcal::WriteTodo(todo), todo.Object); // nothing changed: the same text
        todo.Fields.Summary = QStringLiteral("new");
        const QByteArray written = TasksIcal::WriteTodo(todo);
        for (const char *kept :
             {"PRIORITY:1", "RRULE:FREQ=DAILY", "X-OTHER;X-PARAM=1:value", "BEGIN:VALARM",
              "TRIGGER:-PT5M", "DUE;TZID=Far East:20260115T180000", "TZID:Far East",
              "CATEGORIES:keep",
              "UID:an-extremely-long-uid-0123456789-0123456789-0123456789@example.org"})
            QVERIFY2(written.contains(kept), kept);
        QVERIFY(written.contains("SUMMARY:new"));
        // The source has no LAST-MODIFIED line, so this one comes from the write that changed the
        // summary.
        QVERIFY(written.contains("LAST-MODIFIED:"));
        const TtasksIcalTodo back = TasksIcal::ReadCalendar(written).first();
        QCOMPARE(back.Fields.Summary, QStringLiteral("new"));
        QCOMPARE(back.Fields.Due, todo.Fields.Due);

        // Finishing and reopening.
        todo.Object = written;
        // Object now holds the text just written, so this write builds on the last one as a later
        // edit would. 10:00 local time in January must be written as 09:00 UTC.
        todo.Fields.Finished = QStringLiteral("2026-01-16 10:00:00");
        QByteArray finished = TasksIcal::WriteTodo(todo);
        QVERIFY(finished.contains("STATUS:COMPLETED"));
        QVERIFY(finished.contains("COMPLETED:20260116T090000Z"));
        todo.Object = finished;
        todo.Fields.Finished.clear();
        const QByteArray reopened = TasksIcal::WriteTodo(todo);
        QVERIFY(reopened.contains("STATUS:NEEDS-ACTION"));
        // The year is part of the search so that it looks for the property with its time, not for
        // the word in a status line.
        QVERIFY(!reopened.contains("COMPLETED:2026"));
    }

    // One change to a task read from an object, and what the written object then holds
    // (and lacks). The written object reads back with the changed fields. An empty object
    // stands for a task Kelo makes.
    void write_data() {
        QTest::addColumn<QByteArray>("todo");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArrayList>("present");
        QTest::addColumn<QByteArrayList>("absent");

        // Tags: one comma-separated line, escaped; another client's lines stay as they
        // were while the tags do not change.
        QTest::newRow("new task: its tags on one line")
            << QByteArray() << "tags" << QVariant(QStringList{"Beta", "Alpha"})
            << QByteArrayList{"\r\nCATEGORIES:Alpha,Beta\r\n"}
            << QByteArrayList{"CATEGORIES:Alpha\r\n"};
        // Three titles, three separators between or inside them: the comma within "a, b" gets a
        // backslash, the commas between titles do not, and the quote needs no escape. The titles
        // are written in sorted order, and the old line is gone.
        QTest::newRow("separators inside a title are escaped")
            << QByteArray("CATEGORIES:old\r\n") << "tags"
            << QVariant(QStringList{"a, b", "x\"y", "f"})
            << QByteArrayList{"\r\nCATEGORIES:a\\, b,f,x\"y\r\n"}
            << QByteArrayList{"CATEGORIES:old"};
        // libical does not split a list after "\;d" or "\\f" (a backslash three places
        // before the comma): such a title ends the line, a second one starts another.
        QTest::newRow("titles libical reads only at a line's end")
            << QByteArray() << "tags" << QVariant(QStringList{"e\\f", "c;d", "g"})
            << QByteArrayList{"\r\nCATEGORIES:g,c\\;d\r\nCATEGORIES:e\\\\f\r\n"}
            << QByteArrayList{};
        // Only the summary changes, so the line must not be split into one line per tag either.
        QTest::newRow("a peer's line stays while the tags do not change")
            << QByteArray("CATEGORIES:Alpha,Beta\r\n") << "summary" << QVariant("new")
            << QByteArrayList{"\r\nCATEGORIES:Alpha,Beta\r\n", "SUMMARY:new"}
            << QByteArrayList{"CATEGORIES:Alpha\r\n", "CATEGORIES:Beta\r\n"};
        // The changed field is the due, so both lines stay apart, with the LANGUAGE parameter and
        // the escaped comma. Losing the backslash would turn one tag, "Beta, Gamma", into two.
        QTest::newRow("a peer's lines, parameters and escapes stay")
            << QByteArray("CATEGORIES;LANGUAGE=en:Alpha\r\nCATEGORIES:Beta\\, Gamma\r\n") << "due"
            << QVariant("2026-02-01 10:00:00")
            << QByteArrayList{"\r\nCATEGORIES;LANGUAGE=en:Alpha\r\n",
                              "\r\nCATEGORIES:Beta\\, Gamma\r\n"}
            << QByteArrayList{"CATEGORIES:Beta, Gamma"};
        // Alpha was there before and is kept as a tag, but its old line is not: a leftover line
        // would repeat Alpha or bring Beta back at the next read.
        QTest::newRow("changed tags replace a peer's lines by one")
            << QByteArray("CATEGORIES:Alpha\r\nCATEGORIES:Beta\r\n") << "tags"
            << QVariant(QStringList{"Alpha", "Delta"})
            << QByteArrayList{"\r\nCATEGORIES:Alpha,Delta\r\n"}
            << QByteArrayList{"Beta", "CATEGORIES:Alpha\r\n"};
        // The property name itself must be absent, so an empty CATEGORIES line fails too.
        QTest::newRow("no tags left: no line")
            << QByteArray("CATEGORIES:Alpha,Beta\r\n") << "tags" << QVariant(QStringList())
            << QByteArrayList{} << QByteArrayList{"CATEGORIES"};

        // Due: the zone and the date form of the task's due stay when it moves (the test
        // runs in Central European time).
        QTest::newRow("a due with a zone moves in its zone")
            << QByteArray("DUE;TZID=America/New_York:20261224T090000\r\n") << "due"
            << QVariant("2026-12-25 18:00:00")
            << QByteArrayList{"\r\nDUE;TZID=America/New_York:20261225T120000\r\n"}
            << QByteArrayList{"DUE:"};
        // 10:00 here is 09:00 UTC and 18:00 at UTC+9. The VTIMEZONE must stay with the line, as
        // the calendar is the one place that defines "Far East".
        QTest::newRow("a due with its VTIMEZONE moves in that zone")
            << QByteArray(kFarEast + "DUE;TZID=Far East:20260115T180000\r\n") << "due"
            << QVariant("2026-01-16 10:00:00")
            << QByteArrayList{"\r\nDUE;TZID=Far East:20260116T180000\r\n", "TZID:Far East"}
            << QByteArrayList{"DUE:"};
        // Local midnight is how an all-day due is held in Fields, so midnight on another day is
        // still a date. Converted as a moment it would be 23:00 UTC on 30 December, the day
        // before, which the absent T230000Z looks for.
        QTest::newRow("an all-day due moved to another day stays a date")
            << QByteArray("DUE;VALUE=DATE:20261224\r\n") << "due" << QVariant("2026-12-31 00:00:00")
            << QByteArrayList{"\r\nDUE;VALUE=DATE:20261231\r\n"}
            << QByteArrayList{"T230000Z", "DUE:"};
        // A date cannot hold 15:30, so the form has to change. The old line names no zone, and the
        // new time is written in UTC: 14:30Z in December.
        QTest::newRow("an all-day due given a time becomes a date-time")
            << QByteArray("DUE;VALUE=DATE:20261224\r\n") << "due" << QVariant("2026-12-24 15:30:00")
            << QByteArrayList{"\r\nDUE:20261224T143000Z\r\n"} << QByteArrayList{"VALUE=DATE"};
        // The new time is written as local time without Z. T073000Z would be the same moment here,
        // but it would tie the due to UTC and move it for a reader in another zone.
        QTest::newRow("a floating due stays floating")
            << QByteArray("DUE:20260715T120000\r\n") << "due" << QVariant("2026-07-16 09:30:00")
            << QByteArrayList{"\r\nDUE:20260716T093000\r\n"} << QByteArrayList{"T073000Z"};
        // With no earlier line there is no form to keep: 09:30 in July, two hours ahead of UTC,
        // becomes 07:30Z.
        QTest::newRow("a first due is UTC")
            << QByteArray() << "due" << QVariant("2026-07-16 09:30:00")
            << QByteArrayList{"\r\nDUE:20260716T073000Z\r\n"} << QByteArrayList{};
        // iCalendar wants the due of a task to be later than its start. The start of 20 December
        // would lie after the new due of the 18th, so it is brought to the same day and keeps its
        // date form.
        QTest::newRow("a start after the new due moves with it")
            << QByteArray("DTSTART;VALUE=DATE:20261220\r\nDUE;VALUE=DATE:20261224\r\n") << "due"
            << QVariant("2026-12-18 00:00:00")
            << QByteArrayList{"\r\nDUE;VALUE=DATE:20261218\r\n",
                              "\r\nDTSTART;VALUE=DATE:20261218\r\n"}
            << QByteArrayList{"20261220"};
        // 20 December is still before the 28th, so the start is left alone. The due, 12:00 local
        // time, is written as 11:00Z.
        QTest::newRow("a start before the new due stays")
            << QByteArray("DTSTART:20261220T100000Z\r\nDUE:20261224T100000Z\r\n") << "due"
            << QVariant("2026-12-28 12:00:00")
            << QByteArrayList{"\r\nDTSTART:20261220T100000Z\r\n", "\r\nDUE:20261228T110000Z\r\n"}
            << QByteArrayList{};
    }

    // Builds the task, changes one field, writes it and searches the text, then reads the text
    // back and compares all the fields. The last step catches a write that has the right line but
    // harms another field.
    void write() {
        QFETCH(QByteArray, todo);
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(QByteArrayList, present);
        QFETCH(QByteArrayList, absent);
        TtasksIcalTodo task;
        task.Uid = QStringLiteral("a");
        task.Fields.Summary = QStringLiteral("x");
        // For an empty row the task keeps an empty Object and just the UID and summary set above,
        // the state of a task made in Kelo.
        if (!todo.isEmpty()) {
            // A time zone the row starts with goes before the VTODO.
            const qsizetype zoneEnd = todo.indexOf("END:VTIMEZONE\r\n") + 1;
            // indexOf gives -1 when there is no zone, so zoneEnd is 0 and nothing is split off.
            // Found at position p, zoneEnd is p + 1 and adding 14 gives p + 15, just behind the 15
            // bytes of "END:VTIMEZONE" and its line break.
            const qsizetype split = zoneEnd > 0 ? zoneEnd + 14 : 0;
            task = TasksIcal::ReadCalendar(Calendar(todo.left(split) +
                                                    "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\n" +
                                                    todo.mid(split) + "END:VTODO\r\n"))
                       .first();
        }
        if (field == QLatin1String("tags"))
            task.Fields.Tags = value.toStringList();
        else if (field == QLatin1String("summary"))
            task.Fields.Summary = value.toString();
        else
            task.Fields.Due = value.toString();
        const QByteArray written = TasksIcal::WriteTodo(task);
        for (const QByteArray &text : present)
            QVERIFY2(written.contains(text), QByteArray(text + " not in:\n" + written).constData());
        for (const QByteArray &text : absent)
            QVERIFY2(!written.contains(text), QByteArray(text + " in:\n" + written).constData());
        // The rows give tags in any order, while a read returns them in normalized order: Beta,
        // Alpha comes back as Alpha, Beta. Without this the comparison of Fields would fail on
        // order alone.
        task.Fields.NormalizeTags();
        const QList<TtasksIcalTodo> back = TasksIcal::ReadCalendar(written);
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first().Fields, task.Fields);
    }

    // A task read and written back untouched is the object it was read from, and that
    // object reads as the same task, also where libical would write it differently.
    void write_untouchedTaskIsUnchanged_data() {
        QTest::addColumn<QByteArray>("todo");
        QTest::newRow("unknown status with a finishing time")
            << QByteArray("STATUS:FOO\r\nCOMPLETED:20260115T080000Z\r\n");
        // TENTATIVE is a valid status for an event but not for a task, so unlike FOO it is a value
        // the standard knows.
        QTest::newRow("an event's status with a finishing time")
            << QByteArray("STATUS:TENTATIVE\r\nCOMPLETED:20260115T080000Z\r\n");
        QTest::newRow("empty status with a finishing time")
            << QByteArray("STATUS:\r\nCOMPLETED:20260115T080000Z\r\n");
        // There is neither a COMPLETED nor a DTSTAMP line to take a time from, so this row shows
        // whether a finishing time found at reading leaks into the text at writing.
        QTest::newRow("finished at no stated time") << QByteArray("STATUS:COMPLETED\r\n");
        QTest::newRow("a comma inside a category") << QByteArray("CATEGORIES:a\\, b,c\r\n");
        // The row ends the first VTODO itself and opens a second one, which the END:VTODO added by
        // the test closes. Both have the same UID and the second has a RECURRENCE-ID, so they are
        // expected as one task.
        QTest::newRow("categories of an overridden instance")
            << QByteArray("RRULE:FREQ=DAILY\r\nDTSTART:20260101T090000Z\r\nEND:VTODO\r\n"
                          "BEGIN:VTODO\r\nUID:a\r\nRECURRENCE-ID:20260102T090000Z\r\n"
                          "CATEGORIES:p\\,q,r\r\n");
    }
    void write_untouchedTaskIsUnchanged() {
        QFETCH(QByteArray, todo);
        // The clock stands still so that a value taken from it is the same in both reads below. It
        // is moved on an hour just for the write, where such a value must not count as a change,
        // and then put back.
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()));
        // A failing QCOMPARE returns from the function at once; the guard resets the clock then
        // too, so that later tests do not run with a fixed time.
        const auto resetClock = qScopeGuard([] { NuvClock::reset(); });
        const QList<TtasksIcalTodo> read = TasksIcal::ReadCalendar(
            Calendar("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\n" + todo + "END:VTODO\r\n"));
        QCOMPARE(read.size(), 1);
        NuvClock::advance(3600 * 1000); // written at a later sync
        QCOMPARE(TasksIcal::WriteTodo(read.first()), read.first().Object);
        NuvClock::advance(-3600 * 1000);
        const QList<TtasksIcalTodo> again = TasksIcal::ReadCalendar(read.first().Object);
        QCOMPARE(again.size(), 1);
        QCOMPARE(again.first().Fields, read.first().Fields);
    }

    // Recurrence lines another client wrote, readable by libical or not: read as the rule
    // it wrote (the first RRULE) and the rest, and written back byte for byte through an
    // edit, a finish and a reopen. Only a rule removed in Kelo takes them away.
    void write_recurrenceLinesKeptAsWritten_data() {
        // The column rule is the expected text of Fields.Repeat: the value of the first RRULE as
        // written, unfolded, without reordering or correcting its parts.
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("rule");
        QTest::newRow("parts in another order") << QByteArray("RRULE:BYDAY=MO;FREQ=WEEKLY\r\n")
                                                << "BYDAY=MO;FREQ=WEEKLY";
        QTest::newRow("interval 0") << QByteArray("RRULE:FREQ=DAILY;INTERVAL=0\r\n")
                                    << "FREQ=DAILY;INTERVAL=0";
        QTest::newRow("count 0") << QByteArray("RRULE:FREQ=DAILY;COUNT=0\r\n")
                                 << "FREQ=DAILY;COUNT=0";
        QTest::newRow("count -5") << QByteArray("RRULE:FREQ=DAILY;COUNT=-5\r\n")
                                  << "FREQ=DAILY;COUNT=-5";
        // One more than a signed 16-bit number can hold, so a reader that stores the interval in
        // that size would change it.
        QTest::newRow("interval 32768") << QByteArray("RRULE:FREQ=DAILY;INTERVAL=32768\r\n")
                                        << "FREQ=DAILY;INTERVAL=32768";
        QTest::newRow("BYSETPOS -400") << QByteArray("RRULE:FREQ=MONTHLY;BYDAY=MO;BYSETPOS=-400\r\n")
                                       << "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=-400";
        // The loop adds 4999 weekdays to the one already there, which gives 5000 and a value of
        // 15017 characters.
        QByteArray days = "FREQ=YEARLY;BYDAY=MO";
        for (int i = 1; i < 5000; ++i)
            days += ",MO";
        QByteArray folded;
        // Continuation lines start with one space, the first piece does not. With "RRULE:" before
        // it the first line has 66 characters, within the usual limit of 75. The test then wants
        // these same folds in the written text, but a rule without them.
        for (qsizetype i = 0; i < days.size(); i += 60)
            folded += (i ? "\r\n " : "") + days.mid(i, 60);
        QTest::newRow("5000 weekdays, folded")
            << QByteArray("RRULE:" + folded + "\r\n") << QString::fromUtf8(days);
        // The days 1 to 31 and -1, the last day of the month, make 32 values, one more than the
        // days a month can have.
        QByteArray monthDays = "FREQ=MONTHLY;BYMONTHDAY=1";
        for (int day = 2; day <= 31; ++day)
            monthDays += "," + QByteArray::number(day);
        monthDays += ",-1";
        QTest::newRow("32 days of the month") << QByteArray("RRULE:" + monthDays + "\r\n")
                                              << QString::fromUtf8(monthDays);
        // Repeat holds the Monday rule alone. The second rule and the date lines have to survive
        // the edits all the same, although they do not show in that field.
        QTest::newRow("two rules, dates and exceptions")
            << QByteArray("RRULE:FREQ=WEEKLY;BYDAY=MO\r\nRRULE:FREQ=WEEKLY;BYDAY=TH\r\n"
                          "RDATE;VALUE=DATE:20270110\r\nEXDATE:20270111T090000Z,20270118T090000Z\r\n"
                          "EXRULE:FREQ=MONTHLY\r\n")
            << "FREQ=WEEKLY;BYDAY=MO";
        QTest::newRow("an unreadable date") << QByteArray("RRULE:FREQ=DAILY\r\nEXDATE:tomorrow\r\n")
                                            << "FREQ=DAILY";
        // Without an RRULE the rule is empty, yet the RDATE line must be kept like the others.
        QTest::newRow("dates alone, no rule") << QByteArray("RDATE:20270110T090000Z\r\n")
                                              << QString();
    }
    // Each step writes the task into its own Object and goes on from there, so damage done by one
    // write is carried into the next. The lines are searched for as one block of bytes, which also
    // proves their order and folding.
    void write_recurrenceLinesKeptAsWritten() {
        QFETCH(QByteArray, lines);
        QFETCH(QString, rule);
        const QList<TtasksIcalTodo> read = TasksIcal::ReadCalendar(
            Calendar("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nDTSTART:20270104T090000Z\r\n"
                     "DUE:20270104T090000Z\r\n" + lines + "END:VTODO\r\n"));
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first().Fields.Repeat, rule);
        TtasksIcalTodo todo = read.first();
        // Renamed, finished, opened again.
        for (int step = 0; step < 3; ++step) {
            if (step == 0)
                todo.Fields.Summary = QStringLiteral("Renamed");
            // Step 1 sets a finishing time; steps 0 and 2 clear it. So step 2 reopens the task
            // finished in step 1, and the rule must come through both changes.
            todo.Fields.Finished = step == 1 ? QStringLiteral("2027-01-04 12:00:00") : QString();
            todo.Object = TasksIcal::WriteTodo(todo);
            QVERIFY2(todo.Object.contains(lines), todo.Object.constData());
            QCOMPARE(TasksIcal::ReadCalendar(todo.Object).first().Fields.Repeat, rule);
        }
        // A row without a rule has none to remove, so the part below does not apply to it.
        if (rule.isEmpty())
            return;
        // Removing the rule means clearing both fields: the rule itself and what was read beside
        // it. Afterwards no RRULE, EXDATE or RDATE may remain in the object.
        todo.Fields.Repeat.clear();
        todo.Fields.RepeatExtra.clear();
        const QByteArray none = TasksIcal::WriteTodo(todo);
        QVERIFY2(!none.contains("RRULE") && !none.contains("EXDATE") && !none.contains("RDATE"),
                 none.constData());
    }

    // Due times Kelo keeps survive a write and a read unchanged; a peer's due beyond them
    // reads as none and its line stays as written.
    void due_keptRangeSurvives_theRestStaysAsWritten_data() {
        QTest::addColumn<QString>("due");
        // Here an hour east of UTC: the first moment kept in UTC too.
        QTest::newRow("the first moment kept") << "1900-01-01 01:00:00";
        QTest::newRow("the last moment kept") << "2999-12-31 23:59:59";
        QTest::newRow("year 2600") << "2600-06-01 10:00:00";
    }
    // The task has no Object, so its due is written in the form of a new one, in UTC, and
    // converted back at reading. The text must be equal after both conversions, also at the two
    // ends of the range.
    void due_keptRangeSurvives_theRestStaysAsWritten() {
        QFETCH(QString, due);
        TtasksIcalTodo todo;
        todo.Uid = QStringLiteral("far");
        todo.Fields.Summary = QStringLiteral("far");
        todo.Fields.Due = due;
        const QList<TtasksIcalTodo> back = TasksIcal::ReadCalendar(TasksIcal::WriteTodo(todo));
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first().Fields.Due, due);
    }
    void due_beyondWhatIsKept_readsAsNone_lineKept_data() {
        // Lines whose time lies outside the kept range, in the floating, UTC and date forms.
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("9999, floating") << QByteArray("DUE:99991231T230000\r\n");
        QTest::newRow("9999, UTC") << QByteArray("DUE:99991231T230000Z\r\n");
        QTest::newRow("3001") << QByteArray("DUE:30010601T100000Z\r\n");
        QTest::newRow("year 1") << QByteArray("DUE:00010101T100000Z\r\n");
        QTest::newRow("1850, a date") << QByteArray("DUE;VALUE=DATE:18500101\r\n");
        // 00:30 on 1 January 1900 here is 23:30 UTC on 31 December 1899. The local year is in
        // range, but the moment is not.
        QTest::newRow("kept here, before 1900 in UTC") << QByteArray("DUE:19000101T003000\r\n");
    }
    void due_beyondWhatIsKept_readsAsNone_lineKept() {
        QFETCH(QByteArray, line);
        const QList<TtasksIcalTodo> read =
            TasksIcal::ReadCalendar(Calendar("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\n" + line +
                                             "END:VTODO\r\n"));
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first().Fields.Due, QString());
        TtasksIcalTodo todo = read.first();
        // An untouched task would be returned as its old text, which proves nothing about the
        // line. The new summary forces a real write, where the empty due must not be taken for one
        // the user removed.
        todo.Fields.Summary = QStringLiteral("Renamed");
        const QByteArray text = TasksIcal::WriteTodo(todo);
        QVERIFY2(text.contains(line), text.constData());
    }

    // A task of more than 1 MiB of iCalendar text is refused before libical reads it (its
    // time grows with the square of a line's length), named as well as a plain scan can.
    // The limit holds per task, not per file.
    void read_refusesAnOversizedTask_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error"); // empty: read
        // One line of 2 MiB, twice the limit, which the messages give as "2.0 MB".
        const QByteArray huge = "DESCRIPTION:" + QByteArray(2 * 1024 * 1024, 'x') + "\r\n";
        const QByteArray small = "BEGIN:VTODO\r\nUID:s\r\nSUMMARY:small\r\nEND:VTODO\r\n";
        // The small tasks on both sides have a summary of their own, so a scan that mixes up its
        // components would name the wrong task.
        QTest::newRow("named by its summary")
            << Calendar(small + "BEGIN:VTODO\r\nUID:big@x\r\nSUMMARY:Big\r\n" + huge +
                        "END:VTODO\r\n" + small)
            << QStringLiteral("The task \"Big\" is too large to read (2.0 MB");
        QTest::newRow("named by its UID")
            << Calendar("BEGIN:VTODO\r\nUID:big@x\r\n" + huge + "END:VTODO\r\n")
            << QStringLiteral("The task with UID \"big@x\" is too large");
        QTest::newRow("neither") << Calendar("BEGIN:VTODO\r\n" + huge + "END:VTODO\r\n")
                                 << QStringLiteral("A task of 2.0 MB is too large");
        // No line is long here: 1100 lines of 1030 bytes make 1,133,000 bytes, above the limit of
        // 1,048,576. The large component has no SUMMARY, so the name "Rep" has to come from the
        // other component with the UID r.
        QTest::newRow("one task in several components")
            << Calendar("BEGIN:VTODO\r\nUID:r\r\nSUMMARY:Rep\r\nRRULE:FREQ=DAILY\r\n"
                        "END:VTODO\r\nBEGIN:VTODO\r\nUID:r\r\nRECURRENCE-ID:20260101T000000Z\r\n" +
                        QByteArray(1024, 'X').prepend("X-A:").append("\r\n").repeated(1100) +
                        "END:VTODO\r\n")
            << QStringLiteral("The task \"Rep\" is too large");
        // An event is not read as a task, but its text would go through libical as well, so the
        // limit covers it.
        QTest::newRow("an event") << Calendar("BEGIN:VEVENT\r\nUID:e\r\n" + huge + "END:VEVENT\r\n")
                                  << QStringLiteral("too large");
        QTest::newRow("a line outside any component")
            << Calendar("X-JUNK:" + QByteArray(2 * 1024 * 1024, 'y') + "\r\n" + small)
            << QStringLiteral("too large");
        // 3,000 small tasks: 1.5 MB in all.
        QTest::newRow("many small tasks")
            << Calendar(QByteArray("BEGIN:VTODO\r\nSUMMARY:" + QByteArray(450, 's') +
                                   "\r\nEND:VTODO\r\n")
                            .repeated(3000))
            << QString();
    }
    // An empty error column means that the text must be read; the one such row holds 3000 tasks.
    // In the other rows a return without an exception is the failure.
    void read_refusesAnOversizedTask() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        try {
            const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(text);
            QVERIFY2(error.isEmpty(), "read although too large");
            QCOMPARE(todos.size(), 3000);
        } catch (const ESyncError &e) {
            // Any message contains an empty text, so the first condition is needed to fail a row
            // that should have been read.
            QVERIFY2(!error.isEmpty() && e.message().contains(error), qPrintable(e.message()));
        }
    }

    // An export over an earlier one on a disk with any number of bytes left, from none to
    // all the new file needs: the file is the earlier export or the new one, and a failed
    // export says why.
    void export_fullDiskKeepsTheEarlierFile() {
        // The exports are compared byte by byte and the size of one sets the bounds of the loop,
        // so time stamps must not differ between them.
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()));
        const auto resetClock = qScopeGuard([] { NuvClock::reset(); });
        TtasksStoreSyncLocal local(FStore->Store());
        TtasksLocalTask task;
        task.Fields.Summary = QStringLiteral("Pay the rent");
        task.Fields.Note = QStringLiteral("before the 3rd");
        local.Insert(task);
        TtasksSyncState state(FStore->Db());
        const QString file = FDir->filePath(QStringLiteral("out.ics"));
        QCOMPARE(TasksSyncFiles::ExportFile(local, state, file), 1);
        const QByteArray before = KeloTestEnv::readBytes(file);
        task.Fields.Summary = QStringLiteral("Call the bank");
        local.Insert(task);
        // The second export goes to another name, to learn the exact bytes and size of the new
        // file while the earlier one stays as it is. It is removed before the directory is listed,
        // so that the list holds just what may be there after an export.
        QCOMPARE(TasksSyncFiles::ExportFile(local, state, FDir->filePath("after.ics")), 2);
        const QByteArray after = KeloTestEnv::readBytes(FDir->filePath("after.ics"));
        QVERIFY(QFile::remove(FDir->filePath("after.ics")));
        const QStringList beside = QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden);

        // The bound is included: with after.size() bytes free the export must succeed, with one
        // byte less it must fail. Both branches below check that they are reached on their own
        // side of this bound.
        for (qint64 free = 0; free <= after.size(); ++free) {
            // The earlier file is put back before the limit starts, so the limited space is there
            // for the export alone. A successful round would otherwise leave the new file in its
            // place.
            KeloTestEnv::writeBytes(file, before);
            const KeloFullDisk::TSeam seam(free);
            const QString row = QStringLiteral("%1 of %2 bytes free").arg(free).arg(after.size());
            try {
                QCOMPARE(TasksSyncFiles::ExportFile(local, state, file), 2);
                QVERIFY2(free == after.size(), qPrintable(row));
                QCOMPARE(KeloTestEnv::readBytes(file), after);
            } catch (const ESyncError &e) {
                QVERIFY2(free < after.size(), qPrintable(row));
                QCOMPARE(e.message(), QStringLiteral("Cannot write \"%1\": %2")
                                          .arg(file, qt_error_string(ENOSPC)));
                QVERIFY2(KeloTestEnv::readBytes(file) == before, qPrintable(row));
            }
            // Checked after success and failure alike, hidden files included: an export must not
            // leave a temporary file beside the target.
            QVERIFY2(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden) == beside,
                     qPrintable(row));
        }
    }

    // Exports two tasks, has the file read by a second iCalendar implementation, then imports it
    // twice into an empty database. The foreign reader matters because an error made in the same
    // way by Kelo's writer and reader would cancel out in a round trip.
    void exportImport_roundTripIsIdempotentAndCreatesTags() {
        TtasksStoreSyncLocal local(FStore->Store());
        TtasksLocalTask task;
        task.Fields.Summary = QStringLiteral("Grüße, \"quoted\"; semi");
        task.Fields.Note = QStringLiteral("line one\nline two");
        task.Fields.Due = QStringLiteral("2026-03-29 02:30:00"); // the hour the clock skips
        task.Fields.Tags = {QStringLiteral("home")};
        const QString id = local.Insert(task);
        // The variable is used again, so its fields are emptied first; otherwise the second task
        // would take over the note, due and tag of the first.
        task.Fields = {};
        task.Fields.Summary = QStringLiteral("done");
        task.Fields.Finished = QStringLiteral("2026-01-02 03:04:05");
        local.Insert(task);
        TtasksSyncState state(FStore->Db());
        const QString file = FDir->filePath(QStringLiteral("out.ics"));
        QCOMPARE(TasksSyncFiles::ExportFile(local, state, file), 2);

        // Python's iCalendar library reads the same fields.
        int code = -1;
        const QByteArray seen =
            TradicaleFixture::RunPython(QStringLiteral("ics_read.py"), {file}, &code);
        QCOMPARE(code, 0);
        // The line starts with the id of the task, which the export therefore uses as the UID. The
        // script shows the line break in the note as a backslash and n.
        QVERIFY2(
            seen.contains(QStringLiteral("%1\tGrüße, \"quoted\"; semi\tline one\\nline two\thome")
                              .arg(id)
                              .toUtf8()),
            seen.constData());
        // 03:04:05 local time in January is 02:04:05 UTC. The empty columns between show that the
        // second task got no note, tag or due.
        QVERIFY2(seen.contains("\tdone\t\t\t\t2026-01-02T02:04:05Z"), seen.constData());

        // Into a fresh database: everything comes back; twice: nothing doubles.
        const QString otherFile = FDir->filePath(QStringLiteral("other/tasks.db"));
        // The folder is made before the fixture is given a database path inside it.
        QDir().mkpath(FDir->filePath(QStringLiteral("other")));
        TtasksStoreFixture otherStore(otherFile);
        TtasksStoreSyncLocal other(otherStore.Store());
        TtasksSyncState otherState(otherStore.Db());
        auto first = TasksSyncFiles::ImportFile(other, otherState, file);
        QCOMPARE(first.Added, 2);
        // The second import finds both tasks by their UID and sees no difference, so they count as
        // unchanged and not as added.
        auto second = TasksSyncFiles::ImportFile(other, otherState, file);
        QCOMPARE(second.Added, 0);
        QCOMPARE(second.Unchanged, 2);
        const QList<TtasksLocalTask> tasks = other.ReadAll();
        QCOMPARE(tasks.size(), 2);
        // ReadAll promises no order here, so the task is picked by its id. If neither has it, the
        // comparison on the next line fails.
        const TtasksLocalTask &back = tasks.first().Id == id ? tasks.first() : tasks.last();
        QCOMPARE(back.Id, id);
        QCOMPARE(back.Fields.Summary, QStringLiteral("Grüße, \"quoted\"; semi"));
        QCOMPARE(back.Fields.Note, QStringLiteral("line one\nline two"));
        QCOMPARE(back.Fields.Tags, QStringList{QStringLiteral("home")});
        // The fresh database had no tags: the import made "home" from the category, with color 0,
        // and the second import neither added another nor a second link to the task.
        QCOMPARE(KeloTestEnv::readRows(otherFile, QStringLiteral("select title, color from tags")),
                 (QList<QVariantList>{{QStringLiteral("home"), 0}}));
        QCOMPARE(
            KeloTestEnv::readRows(otherFile, QStringLiteral("select count(*) from tags_tasks")),
            (QList<QVariantList>{{1}}));
    }

    // The event is not a task, so two of the three components are added. The task without a UID
    // has to be recognized the second time too, although the file gives nothing to name it by.
    void import_foreignUidsAreNotDuplicated() {
        const QString file = FDir->filePath(QStringLiteral("in.ics"));
        KeloTestEnv::writeBytes(
            file, Calendar("BEGIN:VTODO\r\nUID:x@example.org\r\nSUMMARY:one\r\nEND:VTODO\r\n"
                           "BEGIN:VTODO\r\nSUMMARY:no uid\r\nEND:VTODO\r\n"
                           "BEGIN:VEVENT\r\nUID:ev\r\nSUMMARY:an event\r\nEND:VEVENT\r\n"));
        TtasksStoreSyncLocal local(FStore->Store());
        TtasksSyncState state(FStore->Db());
        QCOMPARE(TasksSyncFiles::ImportFile(local, state, file).Added, 2);
        QCOMPARE(TasksSyncFiles::ImportFile(local, state, file).Added, 0);
        QCOMPARE(local.ReadAll().size(), 2);
    }

    // Two tasks a file gives one UID (and an instance of the first): each is a task here,
    // none hidden behind the other, and the file imported again adds nothing.
    void import_twoTasksOfOneUid_bothKept() {
        // The third component has a RECURRENCE-ID, so it is a changed instance of the repeating
        // first task and not a third one. The second has neither that nor a rule, and must become
        // a task of its own despite the shared UID.
        const QString file = FDir->filePath(QStringLiteral("dup.ics"));
        KeloTestEnv::writeBytes(
            file, Calendar("BEGIN:VTODO\r\nUID:same@example.org\r\nSUMMARY:first\r\n"
                           "RRULE:FREQ=DAILY\r\nDTSTART:20270104T090000Z\r\nEND:VTODO\r\n"
                           "BEGIN:VTODO\r\nUID:same@example.org\r\nSUMMARY:second\r\nEND:VTODO\r\n"
                           "BEGIN:VTODO\r\nUID:same@example.org\r\n"
                           "RECURRENCE-ID:20270105T090000Z\r\nSUMMARY:first, once later\r\n"
                           "END:VTODO\r\n"));
        TtasksStoreSyncLocal local(FStore->Store());
        TtasksSyncState state(FStore->Db());
        QCOMPARE(TasksSyncFiles::ImportFile(local, state, file).Added, 2);
        QCOMPARE(TasksSyncFiles::ImportFile(local, state, file).Added, 0);
        QStringList summaries;
        for (const TtasksLocalTask &task : local.ReadAll())
            summaries << task.Fields.Summary;
        // Sorted because the order in which the tasks are read does not matter here.
        summaries.sort();
        QCOMPARE(summaries, QStringList({"first", "second"}));
    }

    // A file Kelo cannot read in full imports nothing, and says why: a file with one task
    // too large fails naming that task, so that no task is left out unseen.
    void import_refusedFileChangesNothing_data() {
        // An empty error accepts the message of any ESyncError, as every text contains the empty
        // one; that row asks just for a refusal.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a calendar") << QByteArray("this is not a calendar") << QString();
        // The description has 1,126,400 characters, above the limit of 1,048,576. The small task
        // comes first and is readable, so an import that stored tasks as it went would leave it
        // behind.
        QTest::newRow("one task too large")
            << Calendar("BEGIN:VTODO\r\nUID:s\r\nSUMMARY:small\r\nEND:VTODO\r\n"
                        "BEGIN:VTODO\r\nUID:b\r\nSUMMARY:Big\r\nDESCRIPTION:" +
                        QByteArray(1100 * 1024, 'x') + "\r\nEND:VTODO\r\n")
            << QStringLiteral("The task \"Big\" is too large to read");
    }
    void import_refusedFileChangesNothing() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const QString file = FDir->filePath(QStringLiteral("bad.ics"));
        KeloTestEnv::writeBytes(file, text);
        TtasksStoreSyncLocal local(FStore->Store());
        TtasksSyncState state(FStore->Db());
        try {
            TasksSyncFiles::ImportFile(local, state, file);
            QFAIL("imported");
        } catch (const ESyncError &e) {
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        }
        // Reached when the import was refused: the database must still be empty, without the
        // readable task that stands before the large one.
        QVERIFY(local.ReadAll().isEmpty());
    }
};

KELO_TEST_MAIN(TestTasksIcal)
#include "tst_tasks_ical.moc"
