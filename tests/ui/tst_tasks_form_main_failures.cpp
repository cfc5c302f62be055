/*
 * Drives the task window through six user actions while its SQLite database refuses the write
 * because it is locked, read-only or full. Each data row seeds a database, opens the window,
 * records the file's contents and the listed rows, prepares the action, brings on the fault and
 * only then performs the write. Afterwards the single expected error, the unchanged file and the
 * surviving input are checked. That order matters: the record must precede the action, and the
 * fault must come after the preparation.
 */
#include "kelo_dialog_driver.h"
#include "kelo_test_env.h"
#include "tasks_db.h"
#include "tasks_form_main.h"
#include "tasks_window_fixture.h"

#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

// The main window over a database that refuses to store: what the user sees afterwards
// (the error, everything typed still there, the list as it was) and what the file holds
// (the user action whole, or nothing of it).
class TestTasksFormMainFailures : public QObject, public TtasksWindowFixture {
    Q_OBJECT

private:
    void seed() {
        addTag("WorkWorkWorkWork", "Work", 0xFF0000);
        addTag("HomeHomeHomeHome", "Home", 0x0000FF);
        addTask("TaskAAAAAAAAAAAA", "older unplanned", QString(), QString(), "2026-03-01 08:00:00",
                {"HomeHomeHomeHome"});
        addTask("TaskCCCCCCCCCCCC", "due tomorrow", "2026-03-11 00:00:00");
        addTask("TaskDDDDDDDDDDDD", "overdue", at(-1), QString(), QString(), {"WorkWorkWorkWork"});
        addTask("TaskEEEEEEEEEEEE", "due soon", at(1));
    }

    // Everything the file holds, as another program reads it.
    static QString snapshot() {
        QStringList lines;
        // The fixed sort orders let two snapshots be compared as plain strings, since SQL promises
        // no row order without them.
        for (const char *select :
             {"select * from tasks order by taskid", "select * from tags order by tagid",
              "select * from tags_tasks order by tagid, taskid"}) {
            for (const QVariantList &row :
                 KeloTestEnv::readRows(dbFile(), QString::fromLatin1(select))) {
                QStringList cells;
                // A null is spelled out so that a change from null to an empty string still shows
                // up as a difference.
                for (const QVariant &cell : row)
                    cells << (cell.isNull() ? QStringLiteral("NULL") : cell.toString());
                lines << cells.join(QLatin1Char('|'));
            }
            // Closes each table even when it has no rows, so a row cannot seem to belong to the
            // neighbouring table.
            lines << QStringLiteral("--");
        }
        return lines.join(QLatin1Char('\n'));
    }

    void click(const char *aButton) {
        QTest::mouseClick(child<QToolButton>(aButton), Qt::LeftButton);
    }

    // Types into the editor and ticks the first tag of its list.
    void fillEditor(const QString &aSummary, const QString &aNote) {
        auto *summary = child<QLineEdit>("edTaskSummary");
        // Selecting first makes the typed keys replace an existing summary, as in "save edit",
        // where "due soon" must become exactly "changed summary".
        summary->selectAll();
        QTest::keyClicks(summary, aSummary);
        child<QPlainTextEdit>("edTaskNote")->setPlainText(aNote);
        auto *tags = child<TtasksVirtualList>("vtTags");
        // The click toggles. It ticks because the editor holds either a new task or "due soon",
        // which is seeded without tags.
        clickCheckIndicator(tags, tags->model()->index(0, 0));
    }

private slots:
    void init() {
        initWindowTest();
        // The lock cases wait this long instead of the program's five seconds.
        TtasksDB::SetBusyTimeout(300);
    }

    void cleanup() {
        // The timeout is set on the class rather than on one object, so it is reset after every
        // data row.
        TtasksDB::SetBusyTimeout(-1);
        cleanupWindowTest();
    }

    void refusedWriteKeepsWhatTheUserHasAndStoresNothing_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("error");
        const QString locked = QStringLiteral("database is locked");
        const QString readOnly = QStringLiteral("attempt to write a readonly database");
        const QString full = QStringLiteral("database or disk is full");
        // Six actions under two faults give twelve rows, and the two full-disk rows below bring
        // the total to fourteen.
        for (const char *action : {"save new", "save edit", "tick", "delete", "move", "pool"}) {
            QTest::addRow("locked, %s", action) << "locked" << action << locked;
            QTest::addRow("read-only, %s", action) << "read-only" << action << readOnly;
        }
        // Only what needs new pages meets a full disk.
        for (const char *action : {"save new", "pool"})
            QTest::addRow("full, %s", action) << "full" << action << full;
    }

    void refusedWriteKeepsWhatTheUserHasAndStoresNothing() {
        QFETCH(QString, fault);
        QFETCH(QString, action);
        QFETCH(QString, error);
        seed();
        createWindow();
        showWindow();
        // Taken once the window is up, so anything written while opening it is not blamed on the
        // action.
        const QString before = snapshot();
        const QStringList listed = column(1);
        // A note of many pages for the full disk.
        const QString note = fault == QLatin1String("full") ? QString(64 * 1024, QLatin1Char('n'))
                                                            : QStringLiteral("typed note");

        // The editing happens before the fault, as a user would have typed before the
        // other program got in the way.
        if (action == QLatin1String("save new")) {
            click("btnNewTask");
            fillEditor(QStringLiteral("typed summary"), note);
        } else if (action == QLatin1String("save edit")) {
            clickRow("due soon");
            click("btnEdit");
            fillEditor(QStringLiteral("changed summary"), note);
        } else if (action == QLatin1String("move")) {
            // Two rows are selected so that a move stored for just one of them would show in the
            // snapshot. "tick" and "pool" need no preparation and run entirely under the fault.
            clickRow("due tomorrow");
            clickRow("overdue", Qt::ControlModifier);
        } else if (action == QLatin1String("delete")) {
            clickRow("overdue");
        }

        QProcess other;
        if (fault == QLatin1String("locked")) {
            other.start(KeloTestEnv::binDir() + QStringLiteral("/tasks_db_writer"),
                        {QStringLiteral("hold"), dbFile(), QStringLiteral("30000")});
            // Waiting for the helper's "locked" line keeps the action from starting before the
            // lock is held.
            QVERIFY(other.waitForReadyRead(10000));
            QCOMPARE(other.readLine().trimmed(), QByteArray("locked"));
        } else if (fault == QLatin1String("read-only")) {
            program.Database()->Execute(QStringLiteral("PRAGMA query_only=1"));
        } else {
            // Capping the file at its present size stops it growing: with 12 pages in use, the
            // limit becomes 12. Free space inside those pages can still be used, which is why the
            // note has 65536 characters.
            const QList<QVariantList> pages =
                KeloTestEnv::readRows(dbFile(), QStringLiteral("select * from pragma_page_count"));
            QCOMPARE(pages.size(), 1);
            program.Database()->Execute(
                QStringLiteral("PRAGMA max_page_count=%1").arg(pages[0][0].toLongLong()));
        }

        bool poolStayedOpen = false;
        if (action == QLatin1String("save new") || action == QLatin1String("save edit")) {
            click("btnSaveTask");
        } else if (action == QLatin1String("tick")) {
            clickCheckBox("due soon");
        } else if (action == QLatin1String("delete")) {
            click("btnDeleteTask");
        } else if (action == QLatin1String("move")) {
            child<QAction>("itDatemoveUnplanned")->trigger();
        } else {
            // The handler is set up before the click that opens the dialog. If no dialog appears,
            // poolStayedOpen stays false and the row fails instead of passing unnoticed.
            KeloDialogDriver::driveNext([&](QDialog *d) {
                auto *memo = KeloDialogDriver::find<QPlainTextEdit>(d, "memPool");
                memo->setPlainText(QStringLiteral("first\nsecond\n") + note);
                QTest::mouseClick(KeloDialogDriver::find<QPushButton>(d, "btnOK"), Qt::LeftButton);
                poolStayedOpen = d->isVisible() && memo->toPlainText().startsWith("first\nsecond");
            });
            click("btnTasksPool");
            KeloDialogDriver::stop();
        }
        // Ending the helper releases its lock before the file is read back and the save is
        // retried. Under the other faults it was never started, so this is skipped.
        if (other.state() != QProcess::NotRunning) {
            other.kill();
            other.waitForFinished(5000);
        }

        // Seen: the engine's own words, once.
        QCOMPARE(errors(), QStringList({error}));
        // Stored: nothing of the action.
        QCOMPARE(snapshot(), before);
        // Kept: what the user typed or saw.
        if (action.startsWith(QLatin1String("save"))) {
            QVERIFY(window->Editor()->Editing());
            QVERIFY(!child<QWidget>("pnlEditTask")->isHidden());
            QCOMPARE(child<QLineEdit>("edTaskSummary")->text(),
                     action == QLatin1String("save new") ? QStringLiteral("typed summary")
                                                         : QStringLiteral("changed summary"));
            QCOMPARE(child<QPlainTextEdit>("edTaskNote")->toPlainText(), note);
        } else if (action == QLatin1String("tick")) {
            // Both the record and the drawn check box must be unticked, as either could change
            // without the other.
            QVERIFY(!record("TaskEEEEEEEEEEEE")->Finished);
            QCOMPARE(cell("due soon", 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        } else if (action == QLatin1String("pool")) {
            QVERIFY(poolStayedOpen);
        }
        // For "delete" and "move" this and the snapshot are the whole check, besides the error.
        QCOMPARE(column(1), listed);

        // Once the fault is gone the same action goes through: nothing was left half done.
        if (fault == QLatin1String("read-only"))
            program.Database()->Execute(QStringLiteral("PRAGMA query_only=0"));
        // The page limit is still in force in the full-disk rows, so the retry covers "save new"
        // under the other two faults.
        if (action == QLatin1String("save new") && fault != QLatin1String("full")) {
            click("btnSaveTask");
            // The count includes the first refusal, so one means the retry added no error.
            QCOMPARE(errors().size(), 1);
            QVERIFY(!window->Editor()->Editing());
            // Exactly one task and one tag link show that the refused attempt left no duplicate
            // behind.
            QCOMPARE(value("select count(*) from tasks where summary='typed summary'").toInt(), 1);
            QCOMPARE(value("select count(*) from tags_tasks tt join tasks ts on "
                           "tt.taskid=ts.taskid where ts.summary='typed summary'")
                         .toInt(),
                     1);
        }
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in a source file, not a
// header.
KELO_TEST_MAIN(TestTasksFormMainFailures)
#include "tst_tasks_form_main_failures.moc"
