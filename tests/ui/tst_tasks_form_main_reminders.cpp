/*
 * Checks the reminders by fixing the program clock and calling the window's timer handler
 * directly, except in one test that lets the timer itself fire. Tests that need tasks seed them
 * first, then call openWindow(), which builds the window and attaches spies to its tray icon, and
 * then tickAt() for each moment of interest. The effect of a tick is read from the spies, the
 * list's unread ids and the records in memory. The spies count from openWindow() on, so an
 * expected count is a running total and not the yield of the last tick.
 */
#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "nuv_datetime.h"
#include "tasks_form_main.h"
#include "tasks_tray.h"
#include "tasks_window_fixture.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

// The reminders of the main window against a controllable clock: which tasks a tick
// reminds, what the balloon says, and what stays unread.
class TestTasksFormMainReminders : public QObject, public TtasksWindowFixture {
    Q_OBJECT

private:
    // One entry per MessageShown: the title is argument 0 and the body text argument 1. Null until
    // openWindow(), so the helpers that read it must not run earlier.
    std::unique_ptr<QSignalSpy> balloons;
    std::unique_ptr<QSignalSpy> beeps;

    // The window, hidden as at start, with its tray watched.
    void openWindow() {
        createWindow();
        // The tray icon is looked up as a child of the window, so the spies can only be attached
        // once createWindow() has run.
        balloons = std::make_unique<QSignalSpy>(
            window->findChild<TtasksTrayIcon *>(QStringLiteral("tray")),
            &TtasksTrayIcon::MessageShown);
        beeps = std::make_unique<QSignalSpy>(
            window->findChild<TtasksTrayIcon *>(QStringLiteral("tray")), &TtasksTrayIcon::Beeped);
    }

    // The clock is set before the handler runs, so that the check sees aNow as the present.
    // Successive calls also stand for successive ticks: the distance between them is the gap that
    // the late-tick test relies on.
    void tickAt(const QDateTime &aNow) {
        NuvClock::setFixed(aNow);
        window->Reminders()->notificationsTimer();
    }

    QStringList balloonTitles() const {
        QStringList titles;
        for (const QList<QVariant> &balloon : *balloons)
            titles << balloon.at(0).toString();
        return titles;
    }

    // Builds the expected due text with the program's own conversions, so the comparison holds
    // under whatever regional format the machine uses.
    static QString dueText(const QString &aStored) {
        return DateTimeToRegionalText(DateTimeFromDbText(aStored));
    }

    // Unread tasks are drawn bold; the font is read from column 1, the summary. The row has to be
    // listed for its cell to be found.
    bool isBold(const QString &aSummary) const {
        return cell(aSummary, 1).data(Qt::FontRole).value<QFont>().bold();
    }

    // Noon moved by seconds.
    static QDateTime noonPlus(int aSeconds) { return Noon.addSecs(aSeconds); }
    // The text form in which the database keeps a due time; storedAt(30) is 30 seconds past Noon.
    static QString storedAt(int aSeconds) {
        return noonPlus(aSeconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }

private slots:
    void init() { initWindowTest(); }

    void cleanup() {
        // Dropped before the fixture's cleanup, so that no spy is left attached to the tray of a
        // finished test.
        balloons.reset();
        beeps.reset();
        cleanupWindowTest();
    }

    void remindedOnceAtTheTickWithinAMinute() {
        addTask("TaskAAAAAAAAAAAA", "due soon", storedAt(30));
        openWindow();
        tickAt(noonPlus(-15)); // 45 seconds before
        QCOMPARE(balloons->count(), 1);
        QCOMPARE(beeps->count(), 1);
        const QList<QVariant> balloon = balloons->at(0);
        QCOMPARE(balloon.at(0).toString(), QStringLiteral("due soon"));
        QCOMPARE(balloon.at(1).toString(),
                 "NOTE:\r\nnote of TaskAAAAAAAAAAAA\r\n\r\nDUE DATETIME:\r\n" +
                     dueText(storedAt(30)));
        QCOMPARE(balloon.at(2).toInt(), 60000);
        QCOMPARE(window->TaskList()->UnreadIds(), QStringList({"TaskAAAAAAAAAAAA"}));
        // This mark lives on the record in memory and keeps the next tick quiet. The unread id is
        // held apart from it, as the reload test below shows.
        QVERIFY(record("TaskAAAAAAAAAAAA")->Notified);
        QVERIFY(window->isHidden()); // the reminder neither shows nor raises the window

        // At 15 seconds overdue the task is still within the minute that counts as due, so silence
        // here comes from the mark and not from the time.
        tickAt(noonPlus(45)); // 15 seconds after: the same record is not reminded again
        QCOMPARE(balloons->count(), 1);
        QCOMPARE(beeps->count(), 1);

        showWindow();
        QVERIFY(isBold("due soon"));
        QVERIFY(!child<QPushButton>("btnMarkAsRead")->isHidden());
    }

    // Offsets are relative to Noon, the moment of the tick. The limit is inclusive on both sides:
    // 60 seconds off is reminded, 61 is not.
    void whichTasksATickReminds_data() {
        QTest::addColumn<QString>("due");      // stored due date-time, empty for unplanned
        QTest::addColumn<QString>("finished"); // stored finishing time, empty for none
        QTest::addColumn<bool>("reminded");
        QTest::newRow("45 s ahead") << storedAt(45) << "" << true;
        QTest::newRow("45 s overdue") << storedAt(-45) << "" << true;
        QTest::newRow("60 s ahead") << storedAt(60) << "" << true;
        QTest::newRow("60 s overdue") << storedAt(-60) << "" << true;
        QTest::newRow("61 s ahead") << storedAt(61) << "" << false;
        QTest::newRow("61 s overdue") << storedAt(-61) << "" << false;
        // Due at the very moment of the tick, so that only the finishing time can hold the
        // reminder back.
        QTest::newRow("finished, due now") << storedAt(0) << storedAt(-600) << false;
        QTest::newRow("unplanned") << ""
                                   << "" << false;
    }

    void whichTasksATickReminds() {
        QFETCH(QString, due);
        QFETCH(QString, finished);
        QFETCH(bool, reminded);
        // An empty table entry is handed on as a null QString, the same value the other tests pass
        // for a task without a due or finishing time.
        addTask("TaskAAAAAAAAAAAA", "the task", due.isEmpty() ? QString() : due,
                finished.isEmpty() ? QString() : finished);
        openWindow();
        tickAt(Noon);
        QCOMPARE(balloons->count(), reminded ? 1 : 0);
        QCOMPARE(beeps->count(), reminded ? 1 : 0);
        QCOMPARE(window->TaskList()->UnreadIds().size(), reminded ? 1 : 0);
    }

    // The check covers the loaded tasks and not just the rows that the chosen tag tab lets
    // through.
    void taskOfAHiddenGroupIsReminded() {
        addTag("HomeHomeHomeHome", "Home", 0x0000FF);
        addTag("WorkWorkWorkWork", "Work", 0xFF0000);
        addTask("TaskAAAAAAAAAAAA", "at home", storedAt(20), QString(), QString(),
                {"HomeHomeHomeHome"});
        openWindow();
        showWindow();
        clickTab(2); // "Work": the task's row is hidden
        // Makes sure the row really is out of sight before the tick; otherwise the test would
        // prove nothing about hidden tasks.
        QCOMPARE(column(1), QStringList());
        tickAt(noonPlus(-10));
        QCOMPARE(balloonTitles(), QStringList({"at home"}));
        // Back to the tab that lists all tasks, because isBold() needs the row to be there.
        clickTab(0);
        QVERIFY(isBold("at home"));
    }

    // Dues 10 and 40 seconds ahead fall within the minute, 3600 does not. One tick thus gives two
    // balloons and two beeps, and the unread ids follow the same order as the balloons.
    void severalDueTasksEachBeepAndTheLastBalloonStays() {
        addTask("TaskAAAAAAAAAAAA", "first", storedAt(10));
        addTask("TaskBBBBBBBBBBBB", "second", storedAt(40));
        addTask("TaskCCCCCCCCCCCC", "later", storedAt(3600));
        openWindow();
        tickAt(Noon);
        QCOMPARE(balloonTitles(), QStringList({"first", "second"}));
        QCOMPARE(beeps->count(), 2);
        QCOMPARE(window->TaskList()->UnreadIds(),
                 QStringList({"TaskAAAAAAAAAAAA", "TaskBBBBBBBBBBBB"}));
    }

    void unreadIdsSurviveAReloadWhichForgetsTheReminders() {
        addTask("TaskAAAAAAAAAAAA", "due soon", storedAt(30));
        openWindow();
        showWindow();
        // 50 seconds before the due time; the second tick below, at 40, comes 10 seconds after it.
        // Both lie within the minute, so the reload alone decides whether the second one reminds.
        tickAt(noonPlus(-20));
        QCOMPARE(balloons->count(), 1);
        // An open editor does not hold the reminders back, nor does a reminder close it.
        QTest::mouseClick(child<QToolButton>("btnNewTask"), Qt::LeftButton);
        QTest::keyClicks(child<QLineEdit>("edTaskSummary"), QStringLiteral("typing"));
        window->LoadTasks();
        QCOMPARE(window->TaskList()->UnreadIds(), QStringList({"TaskAAAAAAAAAAAA"}));
        QVERIFY(isBold("due soon"));
        // The reload made a new record: within the same minute it is reminded again, and
        // its id is still held once.
        tickAt(noonPlus(40));
        QCOMPARE(balloons->count(), 2);
        QCOMPARE(window->TaskList()->UnreadIds(), QStringList({"TaskAAAAAAAAAAAA"}));
        QVERIFY(window->Editor()->Editing());
        QCOMPARE(child<QLineEdit>("edTaskSummary")->text(), QStringLiteral("typing"));

        // Marking as read empties the unread ids, takes the bold off the row and hides the button,
        // which has nothing left to act on.
        QTest::mouseClick(child<QPushButton>("btnMarkAsRead"), Qt::LeftButton);
        QVERIFY(window->TaskList()->UnreadIds().isEmpty());
        QVERIFY(!isBold("due soon"));
        QVERIFY(child<QPushButton>("btnMarkAsRead")->isHidden());
    }

    // Text made only of blanks, tabs or line ends counts as missing and reads "undefined". Other
    // text goes into the balloon untrimmed, with its padding and its final line end.
    void blankSummaryAndNoteReadUndefined_data() {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("noteText");
        QTest::newRow("blank") << "  "
                               << "\r\n\t "
                               << "undefined"
                               << "undefined";
        QTest::newRow("empty") << ""
                               << ""
                               << "undefined"
                               << "undefined";
        QTest::newRow("padded text is kept as it is") << " padded "
                                                      << "line 1\r\nline 2\r\n"
                                                      << " padded "
                                                      << "line 1\r\nline 2\r\n";
    }

    void blankSummaryAndNoteReadUndefined() {
        QFETCH(QString, summary);
        QFETCH(QString, note);
        QFETCH(QString, title);
        QFETCH(QString, noteText);
        addTask("TaskAAAAAAAAAAAA", "x", storedAt(0));
        QSqlQuery query(seedDb());
        // Overwrites the summary and note that addTask() stored. No where clause is needed with a
        // single task, and it must run before openWindow() so that the window loads the changed
        // texts.
        query.prepare("update tasks set summary=?, note=?");
        query.addBindValue(summary);
        query.addBindValue(note);
        QVERIFY(query.exec());
        openWindow();
        tickAt(Noon);
        QCOMPARE(balloons->count(), 1);
        QCOMPARE(balloons->at(0).at(0).toString(), title);
        QCOMPARE(balloons->at(0).at(1).toString(),
                 "NOTE:\r\n" + noteText + "\r\n\r\nDUE DATETIME:\r\n" + dueText(storedAt(0)));
    }

    // The machine slept between two ticks: what fell due in the gap is reminded at the
    // late tick, once each, oldest first; what was due before the gap or is due later is not.
    void aLateTickRemindsWhatFellDueInTheGap() {
        // The ticks come at 0 and 10800 seconds. Dues at 3600 and 7200 lie between them; -600 is
        // too old for the first tick, 11400 is 600 past the second, and 1800 belongs to a finished
        // task. The two-hour task is seeded before the one-hour one, so the expected order can
        // only come from the due times.
        addTask("TaskAAAAAAAAAAAA", "before the gap", storedAt(-600));
        addTask("TaskBBBBBBBBBBBB", "two hours in", storedAt(2 * 3600));
        addTask("TaskCCCCCCCCCCCC", "one hour in", storedAt(3600));
        addTask("TaskDDDDDDDDDDDD", "finished in the gap", storedAt(1800), storedAt(-60));
        addTask("TaskEEEEEEEEEEEE", "after the wake", storedAt(3 * 3600 + 600));
        addTask("TaskFFFFFFFFFFFF", "unplanned", QString());
        openWindow();
        tickAt(Noon);
        // Nothing is due within a minute of Noon, yet this tick matters: it gives the next one the
        // moment from which the gap is measured.
        QCOMPARE(balloons->count(), 0);
        tickAt(noonPlus(3 * 3600));
        QCOMPARE(balloonTitles(), QStringList({"one hour in", "two hours in"}));
        QCOMPARE(beeps->count(), 2);
        // Unread ids are kept in the order of reminding, not in that of seeding or of the ids.
        QCOMPARE(window->TaskList()->UnreadIds(),
                 QStringList({"TaskCCCCCCCCCCCC", "TaskBBBBBBBBBBBB"}));
        // The next ticks, regular again, remind nothing twice.
        tickAt(noonPlus(3 * 3600 + 60));
        tickAt(noonPlus(3 * 3600 + 120));
        QCOMPARE(balloons->count(), 2);
    }

    // The first tick after start has no "before": what fell due while the program was not
    // running stays unreminded.
    void theFirstTickRemindsNothingOverdue() {
        // An hour overdue, well outside the minute around the tick. A task overdue by 60 seconds
        // or less is reminded even at a first tick, as the table of whichTasksATickReminds()
        // shows.
        addTask("TaskAAAAAAAAAAAA", "long overdue", storedAt(-3600));
        openWindow();
        tickAt(Noon);
        QCOMPARE(balloons->count(), 0);
    }

    // The list's "Remind again in 10 minutes" works without any notification service.
    void remindAgainFromTheList() {
        addTask("TaskAAAAAAAAAAAA", "due now", storedAt(0));
        addTask("TaskBBBBBBBBBBBB", "other", storedAt(3600));
        openWindow();
        showWindow();
        tickAt(Noon);
        QCOMPARE(window->TaskList()->UnreadIds(), QStringList({"TaskAAAAAAAAAAAA"}));
        auto *remind = window->findChild<QAction *>(QStringLiteral("itRemindAgain"));
        QVERIFY(remind);
        QCOMPARE(remind->text(), QStringLiteral("Remind again in 10 minutes"));
        QVERIFY(child<QMenu>("tasklist_popup")->actions().contains(remind));
        // The action works on the selected task, so the row is clicked before the action is
        // checked and triggered.
        clickRow("due now");
        QVERIFY(remind->isEnabled());
        remind->trigger();
        QCOMPARE(errors(), QStringList());
        // The clock still stands at Noon, so ten minutes on is storedAt(600). The second task
        // shows that the change stays with the selected one.
        QCOMPARE(value("select duedt from tasks where taskid='TaskAAAAAAAAAAAA'").toString(),
                 storedAt(600));
        QCOMPARE(value("select duedt from tasks where taskid='TaskBBBBBBBBBBBB'").toString(),
                 storedAt(3600));
        QVERIFY(window->TaskList()->UnreadIds().isEmpty());
        // The new due time makes the task eligible again although it was reminded at Noon, hence
        // the same title twice. The other task, due at 3600, stays out.
        tickAt(noonPlus(600));
        QCOMPARE(balloonTitles(), QStringList({"due now", "due now"}));
    }

    void theTimerRunsTheCheck() {
        // There is no tickAt() in this test: the task counts as due because the clock already
        // stands at Noon when the timer fires.
        addTask("TaskAAAAAAAAAAAA", "due now", storedAt(0));
        openWindow();
        auto *timer = child<QTimer>("notifications");
        QVERIFY(timer->isActive());
        // The same handler, sooner: the minute is the only thing changed.
        timer->start(10);
        // Runs the event loop until the balloon arrives, since the timer can fire only while
        // events are processed.
        QTRY_COMPARE(balloons->count(), 1);
        QTest::qWait(50); // more ticks, no more reminders of the same record
        QCOMPARE(balloons->count(), 1);
    }

    void balloonClickShowsTheWindow() {
        openWindow();
        QVERIFY(window->isHidden());
        // Emits the tray icon's signal directly in place of a real click, which tests the window's
        // reaction without needing a system tray.
        emit window->findChild<TtasksTrayIcon *>(QStringLiteral("tray"))->MessageClicked();
        QVERIFY(window->isVisible());
    }
};

KELO_TEST_MAIN(TestTasksFormMainReminders)
#include "tst_tasks_form_main_reminders.moc"
