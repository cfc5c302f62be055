#include "kelo_test_env.h"
#include "tasks_form_main.h"
#include "tasks_store.h"
#include "tasks_undo.h"
#include "tasks_window_fixture.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUndoStack>

// Undo and redo of every kind of change to the tasks: the database must come back
// exactly, row for row, links and creation times included.
class TestTasksFormMainUndo : public QObject, public TtasksWindowFixture {
    Q_OBJECT

private:
    // Every stored row of the tasks and their links, NULLs told apart, with the row ids
    // that keep the list's order among equals.
    static QStringList allRows() {
        QStringList rows;
        for (const QString &select :
             {QStringLiteral("select rowid, * from tasks order by taskid"),
              QStringLiteral("select * from tags_tasks order by taskid, tagid")}) {
            QSqlQuery query(seedDb());
            if (!query.exec(select))
                return {QStringLiteral("failed")};
            while (query.next()) {
                QStringList fields;
                for (int i = 0; i < query.record().count(); ++i)
                    fields << (query.value(i).isNull() ? QStringLiteral("NULL")
                                                       : query.value(i).toString());
                rows << fields.join('|');
            }
        }
        return rows;
    }

    QAction *action(const char *aName) const {
        return window->findChild<QAction *>(QString::fromLatin1(aName));
    }

    // The tasks of every case: tags, notes, due dates, a finished one.
    void seed() {
        addTag("HomeHomeHomeHome", "Home", 0x0000FF);
        addTag("WorkWorkWorkWork", "Work", 0xFF0000);
        addTask("TaskAAAAAAAAAAAA", "alpha", at(30), QString(), at(-600),
                {"HomeHomeHomeHome", "WorkWorkWorkWork"});
        addTask("TaskBBBBBBBBBBBB", "bravo", QString(), at(-5), at(-300));
        addTask("TaskCCCCCCCCCCCC", "charlie", at(90), QString(), at(-100), {"WorkWorkWorkWork"});
        sql("update tags_tasks set createddt='2026-01-01 08:00:00' where "
            "taskid='TaskAAAAAAAAAAAA'");
    }

private slots:
    void init() { initWindowTest(); }
    void cleanup() { cleanupWindowTest(); }

    void undoAndRedoRestoreTheRowsExactly_data() {
        QTest::addColumn<QString>("kind");
        for (const char *kind :
             {"finish", "unfinish", "delete", "move", "snooze", "save", "pool batch"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    void undoAndRedoRestoreTheRowsExactly() {
        QFETCH(QString, kind);
        seed();
        createWindow();
        showWindow();
        const QStringList before = allRows();

        if (kind == "finish") {
            clickCheckBox("alpha");
        } else if (kind == "unfinish") {
            clickCheckBox("bravo");
        } else if (kind == "delete") {
            clickRow("alpha");
            action("itTreeDeleteTask")->trigger();
        } else if (kind == "move") {
            clickRow("alpha");
            action("itDatemoveUnplanned")->trigger();
        } else if (kind == "snooze") {
            clickRow("charlie");
            action("itRemindAgain")->trigger();
        } else if (kind == "save") {
            clickRow("alpha");
            action("itTreeEditTask")->trigger();
            child<QLineEdit>("edTaskSummary")->setText(QStringLiteral("alpha, edited"));
            action("itSaveTask")->trigger();
        } else {
            program.Store()->CreateTasks({"one", "two"}, {"HomeHomeHomeHome"});
        }
        QCOMPARE(errors(), QStringList());
        const QStringList after = allRows();
        QVERIFY(after != before);

        QVERIFY(action("itUndo")->isEnabled());
        QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(allRows(), before);
        QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(allRows(), after);
        action("itUndo")->trigger();
        QCOMPARE(allRows(), before);
        QCOMPARE(errors(), QStringList());
    }

    // Several levels: each undo takes back one step, newest first, and the list shows it.
    void severalLevelsAndTheListMenu() {
        seed();
        createWindow();
        showWindow();
        const QStringList start = allRows();
        clickCheckBox("alpha");
        const QStringList finished = allRows();
        clickRow("charlie");
        action("itDatemoveUnplanned")->trigger();
        QVERIFY(child<QMenu>("tasklist_popup")->actions().contains(action("itUndo")));
        QCOMPARE(action("itUndo")->text(), QStringLiteral("Undo"));
        action("itUndo")->trigger();
        QCOMPARE(allRows(), finished);
        action("itUndo")->trigger();
        QCOMPARE(allRows(), start);
        QVERIFY(!action("itUndo")->isEnabled());
        QVERIFY(!record("TaskAAAAAAAAAAAA")->Finished);
    }

    // A change by the command-line client goes through this window's store: one undo step
    // that puts every field back, however many fields it changed.
    void commandLineChangeIsOneUndoStep_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("edit") << QStringList(
            {"edit", "TaskAAAAAAAAAAAA", "--summary", "alpha, edited", "--note", "first\nsecond",
             "--due", "2030-01-02 09:30", "--untag", "Home", "--tag", "Work"});
        QTest::newRow("edit, unplanned")
            << QStringList({"edit", "TaskCCCCCCCCCCCC", "--unplanned", "--tag", "Home"});
        QTest::newRow("delete") << QStringList({"delete", "TaskBBBBBBBBBBBB"});
    }

    void commandLineChangeIsOneUndoStep() {
        QFETCH(QStringList, args);
        seed();
        createWindow();
        showWindow();
        auto *stack = window->findChild<QUndoStack *>(QStringLiteral("undoStack"));
        QVERIFY(stack);
        const int steps = stack->count();
        const QStringList before = allRows();

        // The client is another process; this one serves its request meanwhile.
        QProcess client;
        client.start(KeloTestEnv::binDir() + QStringLiteral("/kelo"), args);
        QVERIFY(client.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 30000);
        QVERIFY2(client.exitCode() == 0, client.readAllStandardError().constData());
        const QStringList after = allRows();
        QVERIFY(after != before);
        QCOMPARE(stack->count(), steps + 1);
        if (args.first() == QLatin1String("edit") && args.contains("--summary")) {
            QCOMPARE(value("select note from tasks where taskid='TaskAAAAAAAAAAAA'").toString(),
                     QStringLiteral("first\r\nsecond"));
            QTRY_VERIFY(rowOf("alpha, edited") >= 0);
        }

        QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(allRows(), before);
        QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(allRows(), after);
        QCOMPARE(errors(), QStringList());
    }

    // A delete says so with an undo button at hand, without holding the window.
    void deleteNoticeUndoes() {
        seed();
        createWindow();
        showWindow();
        const QStringList before = allRows();
        clickRow("charlie");
        action("itTreeDeleteTask")->trigger();
        auto *notice = child<QFrame>("pnlUndoNotice");
        QVERIFY(notice->isVisible());
        QCOMPARE(child<QLabel>("lblUndoNotice")->text(), QStringLiteral("Deleted 'charlie'"));
        QVERIFY(rowOf("charlie") < 0);
        QTest::mouseClick(child<QPushButton>("btnUndoNotice"), Qt::LeftButton);
        QCOMPARE(allRows(), before);
        QVERIFY(rowOf("charlie") >= 0);
        QVERIFY(!notice->isVisible());
    }
};

KELO_TEST_MAIN(TestTasksFormMainUndo)
#include "tst_tasks_form_main_undo.moc"
