// iCalendar with libical: reading any valid VTODO, writing only what changed, and export
// and import of the task database (read back by Python's iCalendar library).

#include "kelo_test_env.h"
#include "radicale_fixture.h"
#include "tasks_db.h"
#include "tasks_ical.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_sync.h"
#include "tasks_sync_store.h"

#include <QTemporaryDir>
#include <QTest>
#include <ctime>

// Tests the iCalendar side of the task database without a server. Text goes through ReadCalendar
// into TtasksIcalTodo objects, whose Fields are compared with expected local times and tags;
// WriteTodo puts changed Fields back into the object's original text, which must otherwise stay as
// it was. The export and import tests go through a database: db_file names it,
// TtasksStoreSyncLocal reads and writes it, and a TtasksSyncState beside it accompanies the
// imports. db_file is shared by the whole program, so it must be set before a store is used and
// the database released before it changes.
static const bool kZoneSet = [] {
    // A fixed zone, UTC+1 in winter and UTC+2 in summer, so the expected local times do not depend
    // on the machine's own setting.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    return true;
}();

namespace {
// aBody must hold whole components, with CRLF after their last line, because END:VCALENDAR follows
// directly.
QByteArray Calendar(const QByteArray &aBody) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + aBody + "END:VCALENDAR\r\n";
}
} // namespace

class TestTasksIcal : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> FDir;

private slots:
    void initTestCase() { QVERIFY(kZoneSet); }
    // A new folder for each test and each data row, so the database starts out empty.
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        db_file = FDir->filePath(QStringLiteral("tasks.db"));
    }
    // The database and the log are let go before the folder with their files is removed.
    void cleanup() {
        ReleaseTasksDB();
        ReleaseTasksLog();
        FDir.reset();
    }

    void read_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("due");
        QTest::addColumn<QString>("finished");
        QTest::addColumn<QStringList>("tags");
        // 12:00 UTC in January is 13:00 here.
        QTest::newRow("utc")
            << Calendar(
                   "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nDUE:20260115T120000Z\r\nEND:VTODO\r\n")
            << "x"
            << "2026-01-15 13:00:00"
            << "" << QStringList();
        // A time with neither Z nor TZID is local wherever it is read, so 12:00 stays 12:00, in
        // summer too.
        QTest::newRow("floating")
            << Calendar("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nDUE:20260715T120000\r\nEND:VTODO\r\n")
            << "x"
            << "2026-07-15 12:00:00"
            << "" << QStringList();
        // A date without a time becomes midnight of that day.
        QTest::newRow("date only")
            << Calendar(
                   "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nDUE;VALUE=DATE:20260715\r\nEND:VTODO\r\n")
            << "x"
            << "2026-07-15 00:00:00"
            << "" << QStringList();
        // The name is not in the zone database, so the offset can only come from the VTIMEZONE:
        // 18:00 at UTC+9 is 09:00 UTC, which is 10:00 here.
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
        // No VTIMEZONE in the file, so the name itself must be looked up: 07:00 in New York is
        // 12:00 UTC in January, which is 13:00 here.
        QTest::newRow("tzid of the zone database")
            << Calendar("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nDUE;TZID=America/"
                        "New_York:20260115T070000\r\nEND:VTODO\r\n")
            << "x"
            << "2026-01-15 13:00:00"
            << "" << QStringList();
        // Unfolding removes the line break and one space; the second space belongs to the text and
        // separates "long" from "summary". Tags from both CATEGORIES lines are joined and sorted,
        // and an escaped comma stays inside its tag instead of splitting it.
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
        // STATUS alone says that the task is done but not when, so DTSTAMP supplies the time:
        // 08:00 UTC, 09:00 here.
        QTest::newRow("completed without a time")
            << Calendar("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nSTATUS:COMPLETED\r\nDTSTAMP:"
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

    void read() {
        QFETCH(QByteArray, text);
        const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(text);
        QCOMPARE(todos.size(), 1);
        QCOMPARE(todos.first().Uid, QStringLiteral("a"));
        // QTEST compares with the column of that name in the current data row.
        QTEST(todos.first().Fields.Summary, "summary");
        QTEST(todos.first().Fields.Due, "due");
        QTEST(todos.first().Fields.Finished, "finished");
        QTEST(todos.first().Fields.Tags, "tags");
    }

    void read_rejectsWhatIsNotICalendar_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        // The length is given because the text begins with a zero byte; without it the array would
        // be empty and repeat the row above.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
        QTest::newRow("html") << QByteArray("<html><body>BEGIN:VCALENDAR</body></html>");
    }
    void read_rejectsWhatIsNotICalendar() {
        QFETCH(QByteArray, text);
        // Two answers are accepted: an empty list or an ESyncError. A task read from such input
        // fails the test, and so does an exception of another type.
        try {
            const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(text);
            QVERIFY(todos.isEmpty());
        } catch (const ESyncError &) {
        }
    }

    // Kelo changes only its own fields: every other property, parameter and component of
    // another client's object stays.
    void write_keepsWhatKeloDoesNotEdit() {
        // Holds what Kelo does not edit: a zone of its own, a priority, a rule, an unknown
        // property with a parameter, and an alarm nested in the task. The UID line is 70
        // characters long, below the 75 at which iCalendar lines are folded, so it can be searched
        // for in one piece.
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
        // The due counts as unchanged too: it must keep its zone and clock time and not be
        // rewritten as UTC or local time.
        for (const char *kept :
             {"PRIORITY:1", "RRULE:FREQ=DAILY", "X-OTHER;X-PARAM=1:value", "BEGIN:VALARM",
              "TRIGGER:-PT5M", "DUE;TZID=Far East:20260115T180000", "TZID:Far East",
              "CATEGORIES:keep",
              "UID:an-extremely-long-uid-0123456789-0123456789-0123456789@example.org"})
            QVERIFY2(written.contains(kept), kept);
        QVERIFY(written.contains("SUMMARY:new"));
        QVERIFY(written.contains("LAST-MODIFIED:"));
        const TtasksIcalTodo back = TasksIcal::ReadCalendar(written).first();
        QCOMPARE(back.Fields.Summary, QStringLiteral("new"));
        QCOMPARE(back.Fields.Due, todo.Fields.Due);

        // Finishing and reopening.
        todo.Object = written;
        // WriteTodo works from Object, so each step passes on the text written before. 10:00 here
        // in January is 09:00 UTC. The task has a rule, yet WriteTodo completes it as it stands.
        todo.Fields.Finished = QStringLiteral("2026-01-16 10:00:00");
        QByteArray finished = TasksIcal::WriteTodo(todo);
        QVERIFY(finished.contains("STATUS:COMPLETED"));
        QVERIFY(finished.contains("COMPLETED:20260116T090000Z"));
        todo.Object = finished;
        // An empty Finished means open: the status must change back and the time of completion
        // must go.
        todo.Fields.Finished.clear();
        const QByteArray reopened = TasksIcal::WriteTodo(todo);
        QVERIFY(reopened.contains("STATUS:NEEDS-ACTION"));
        QVERIFY(!reopened.contains("COMPLETED:2026"));
    }

    void exportImport_roundTripIsIdempotentAndCreatesTags() {
        TtasksStoreSyncLocal local;
        TtasksLocalTask task;
        // Umlauts, quotes, a comma, a semicolon and, in the note, a line break are the characters
        // that need encoding or escaping on the way out and must come back unchanged.
        task.Fields.Summary = QStringLiteral("Grüße, \"quoted\"; semi");
        task.Fields.Note = QStringLiteral("line one\nline two");
        task.Fields.Due = QStringLiteral("2026-03-29 02:30:00"); // the hour the clock skips
        task.Fields.Tags = {QStringLiteral("home")};
        const QString id = local.Insert(task);
        // Clears the first task's note, due and tags, so the second has just a summary and a time.
        task.Fields = {};
        task.Fields.Summary = QStringLiteral("done");
        task.Fields.Finished = QStringLiteral("2026-01-02 03:04:05");
        local.Insert(task);
        TtasksSyncState state(TtasksSyncState::PathBeside(db_file));
        const QString file = FDir->filePath(QStringLiteral("out.ics"));
        QCOMPARE(TasksSyncFiles::ExportFile(local, state, file), 2);

        // Python's iCalendar library reads the same fields.
        int code = -1;
        // A second reader is needed here: a mistake made alike in Kelo's writing and reading would
        // not show in a round trip. The script's output has one tab-separated line per task, with
        // line breaks in the note shown as \n.
        const QByteArray seen =
            TradicaleFixture::RunPython(QStringLiteral("ics_read.py"), {file}, &code);
        QCOMPARE(code, 0);
        QVERIFY2(
            seen.contains(QStringLiteral("%1\tGrüße, \"quoted\"; semi\tline one\\nline two\thome")
                              .arg(id)
                              .toUtf8()),
            seen.constData());
        // The three empty columns are fields this task does not have. 03:04:05 here in January is
        // 02:04:05 UTC.
        QVERIFY2(seen.contains("\tdone\t\t\t\t2026-01-02T02:04:05Z"), seen.constData());

        // Into a fresh database: everything comes back; twice: nothing doubles.
        ReleaseTasksDB();
        // The first database was released just before, so that what follows works on the file
        // named here and not on the one still open.
        db_file = FDir->filePath(QStringLiteral("other/tasks.db"));
        QDir().mkpath(FDir->filePath(QStringLiteral("other")));
        TtasksStoreSyncLocal other;
        TtasksSyncState otherState(TtasksSyncState::PathBeside(db_file));
        auto first = TasksSyncFiles::ImportFile(other, otherState, file);
        QCOMPARE(first.Added, 2);
        // The same file with the same state: both tasks must be recognised as already there.
        auto second = TasksSyncFiles::ImportFile(other, otherState, file);
        QCOMPARE(second.Added, 0);
        QCOMPARE(second.Unchanged, 2);
        const QList<TtasksLocalTask> tasks = other.ReadAll();
        QCOMPARE(tasks.size(), 2);
        // The order of ReadAll is not relied on; the id, which has travelled as the UID, tells the
        // two tasks apart.
        const TtasksLocalTask &back = tasks.first().Id == id ? tasks.first() : tasks.last();
        QCOMPARE(back.Id, id);
        QCOMPARE(back.Fields.Summary, QStringLiteral("Grüße, \"quoted\"; semi"));
        QCOMPARE(back.Fields.Note, QStringLiteral("line one\nline two"));
        QCOMPARE(back.Fields.Tags, QStringList{QStringLiteral("home")});
        // The fresh database had no tag "home", so the import created it, with colour 0. One row
        // here and one link below show that the second import added neither again.
        QCOMPARE(KeloTestEnv::readRows(db_file, QStringLiteral("select title, color from tags")),
                 (QList<QVariantList>{{QStringLiteral("home"), 0}}));
        QCOMPARE(KeloTestEnv::readRows(db_file, QStringLiteral("select count(*) from tags_tasks")),
                 (QList<QVariantList>{{1}}));
    }

    void import_foreignUidsAreNotDuplicated() {
        const QString file = FDir->filePath(QStringLiteral("in.ics"));
        // One task with another program's UID, one without any, and an event. Both tasks are
        // imported, the event is not, which is why Added is 2.
        KeloTestEnv::writeBytes(
            file, Calendar("BEGIN:VTODO\r\nUID:x@example.org\r\nSUMMARY:one\r\nEND:VTODO\r\n"
                           "BEGIN:VTODO\r\nSUMMARY:no uid\r\nEND:VTODO\r\n"
                           "BEGIN:VEVENT\r\nUID:ev\r\nSUMMARY:an event\r\nEND:VEVENT\r\n"));
        TtasksStoreSyncLocal local;
        TtasksSyncState state(TtasksSyncState::PathBeside(db_file));
        QCOMPARE(TasksSyncFiles::ImportFile(local, state, file).Added, 2);
        // The task without a UID must be recognised as well, or each import of the same file would
        // add it anew.
        QCOMPARE(TasksSyncFiles::ImportFile(local, state, file).Added, 0);
        QCOMPARE(local.ReadAll().size(), 2);
    }

    void import_garbageChangesNothing() {
        const QString file = FDir->filePath(QStringLiteral("bad.ics"));
        KeloTestEnv::writeBytes(file, "this is not a calendar");
        TtasksStoreSyncLocal local;
        TtasksSyncState state(TtasksSyncState::PathBeside(db_file));
        // Unlike a file whose tasks are all known already, which counts as a normal import, text
        // that is no calendar is an error. The database must still be empty afterwards.
        QVERIFY_THROWS_EXCEPTION(ESyncError, TasksSyncFiles::ImportFile(local, state, file));
        QVERIFY(local.ReadAll().isEmpty());
    }
};

KELO_TEST_MAIN(TestTasksIcal)
#include "tst_tasks_ical.moc"
