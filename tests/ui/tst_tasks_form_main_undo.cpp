#include "kelo_test_env.h"

#include "kelo_dialog_driver.h"
#include "tasks_form_main.h"
#include "tasks_store.h"
#include "tasks_undo.h"
#include "tasks_vlist.h"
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
#include <QTabBar>
#include <QToolButton>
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
              QStringLiteral("select * from tags_tasks order by taskid, tagid"),
              QStringLiteral("select * from tags order by tagid")}) {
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

    // A tag deleted in Settings goes at once and without a question, and comes back with
    // every link by one undo step of the window, whichever button closed the dialog; the
    // window offers the undo in a notice once the dialog is closed.
    void tagDeleteIsOneUndoStep_data() {
        QTest::addColumn<QString>("closeWith");
        QTest::addColumn<bool>("byNotice");
        QTest::newRow("OK, undone by the notice") << "btnOK" << true;
        QTest::newRow("Cancel, undone by Ctrl+Z in the list") << "btnCancel" << false;
    }

    void tagDeleteIsOneUndoStep() {
        QFETCH(QString, closeWith);
        QFETCH(bool, byNotice);
        seed();
        // Three tasks carry Home: alpha, delta, and echo, finished long ago and not listed.
        addTask("TaskDDDDDDDDDDDD", "delta", QString(), QString(), at(-50), {"HomeHomeHomeHome"});
        addTask("TaskEEEEEEEEEEEE", "echo", QString(), at(-9000), at(-9900), {"HomeHomeHomeHome"});
        createWindow();
        showWindow();
        // An earlier step (bravo opened again), which the undo of the tag delete leaves alone.
        clickCheckBox("bravo");
        const QStringList before = allRows();
        auto *notice = child<QFrame>("pnlUndoNotice");

        KeloDialogDriver::driveNext([&](QDialog *d) {
            auto *tags = KeloDialogDriver::find<TtasksVirtualList>(d, "vtTagsList");
            QCOMPARE(tags->model()->index(0, 0).data().toString(), QStringLiteral("Home"));
            QTest::mouseClick(tags->viewport(), Qt::LeftButton, {},
                              tags->visualRect(tags->model()->index(0, 0)).center());
            QTest::mouseClick(KeloDialogDriver::find<QPushButton>(d, "btnDeleteTag"),
                              Qt::LeftButton);
            QCOMPARE(tags->model()->rowCount(), 1);
            QCOMPARE(
                value("select count(*) from tags_tasks where tagid='HomeHomeHomeHome'").toInt(), 0);
            // The notice waits for the dialog to close.
            QVERIFY(!notice->isVisible());
            QTest::mouseClick(KeloDialogDriver::find<QPushButton>(d, qPrintable(closeWith)),
                              Qt::LeftButton);
        });
        QTest::mouseClick(child<QToolButton>("btnSettings"), Qt::LeftButton);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(errors(), QStringList());
        const QStringList after = allRows();
        QCOMPARE(value("select count(*) from tags where tagid='HomeHomeHomeHome'").toInt(), 0);
        QCOMPARE(tabTitles(), QStringList({"ALL", "Work"}));
        QVERIFY(notice->isVisible());
        QCOMPARE(child<QLabel>("lblUndoNotice")->text(),
                 QStringLiteral("Tag \"Home\" deleted from 3 tasks:"));
        QCOMPARE(child<QPushButton>("btnUndoNotice")->text(), QStringLiteral("Undo"));

        if (byNotice) {
            QTest::mouseClick(child<QPushButton>("btnUndoNotice"), Qt::LeftButton);
        } else {
            // The desktop gives the focus back to the window when the dialog is gone.
            QApplication::setActiveWindow(window.get());
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
            clickRow("charlie");
            QTest::keyClick(list(), Qt::Key_Z, Qt::ControlModifier);
        }
        QCOMPARE(errors(), QStringList());
        QCOMPARE(allRows(), before);
        QVERIFY(!notice->isVisible());
        QCOMPARE(tabTitles(), QStringList({"ALL", "Home", "Work"}));
        QCOMPARE(record("TaskAAAAAAAAAAAA")->TagIds,
                 QStringLiteral("HomeHomeHomeHome,WorkWorkWorkWork"));
        // bravo's reopening is the next step back, untouched so far.
        QVERIFY(!record("TaskBBBBBBBBBBBB")->Finished);

        action("itRedo")->trigger();
        QCOMPARE(allRows(), after);
        QCOMPARE(tabTitles(), QStringList({"ALL", "Work"}));
        action("itUndo")->trigger();
        QCOMPARE(allRows(), before);
        action("itUndo")->trigger();
        QVERIFY(record("TaskBBBBBBBBBBBB")->Finished);
        QCOMPARE(errors(), QStringList());
    }

    // The notice comes and goes without moving anything under the pointer: every button and
    // the list keep their place while it shows and after it went, and it covers no button.
    void noticeMovesNoControl() {
        seed();
        createWindow();
        showWindow();
        auto *notice = child<QFrame>("pnlUndoNotice");
        const auto places = [this] {
            QList<QRect> rects;
            for (QWidget *control : window->findChildren<QWidget *>())
                if (control->isVisible() && (qobject_cast<QToolButton *>(control) ||
                                             control == list() || control == tabs()))
                    rects << QRect(control->mapTo(window.get(), QPoint(0, 0)), control->size());
            return rects;
        };
        const QList<QRect> before = places();
        QVERIFY(before.size() >= 9);
        clickRow("charlie");
        action("itTreeDeleteTask")->trigger();
        QVERIFY(notice->isVisible());
        QCOMPARE(places(), before);
        const QRect noticePlace(notice->mapTo(window.get(), QPoint(0, 0)), notice->size());
        QVERIFY(window->rect().contains(noticePlace));
        for (QToolButton *button : window->findChildren<QToolButton *>())
            QVERIFY2(!QRect(button->mapTo(window.get(), QPoint(0, 0)), button->size())
                          .intersects(noticePlace),
                     qPrintable(button->objectName()));
        // It is on top: a click on its button reaches the button.
        auto *undo = child<QPushButton>("btnUndoNotice");
        QCOMPARE(window->childAt(undo->mapTo(window.get(), undo->rect().center())), undo);
        QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible(), TtasksUndo::NoticeMSecs + 3000);
        QCOMPARE(places(), before);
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
