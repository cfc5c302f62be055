#include "kelo_desktop_bus.h"
#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "tasks_form_main.h"
#include "tasks_log.h"
#include "tasks_tray.h"
#include "tasks_window_fixture.h"

#include <QDBusConnection>
#include <QFile>
#include <QPixmap>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTimer>

// Messages on the desktop: whenever a notification server runs on the session bus they
// are its notifications, one for each message, tray or not; Qt's own balloon only where
// none runs. A click on a notification shows the window, and a reminder's actions act on
// the task of that reminder.
class TestTasksTray : public QObject, public TtasksWindowFixture {
    Q_OBJECT

private:
    TkeloPrivateBus bus;
    TkeloFakeNotifications fake;

    void clickNotification(uint aId, const QString &aAction = QStringLiteral("default")) {
        QVERIFY(fake.Click(aId, aAction));
    }

    // A tray icon as the window shows it, with a picture.
    static void showIcon(TtasksTrayIcon &aTray) {
        QPixmap picture(16, 16);
        picture.fill(Qt::blue);
        aTray.SetIcon(QIcon(picture));
        aTray.Show();
    }

private slots:
    void initTestCase() {
        QString error;
        if (!bus.Start(&error))
            QSKIP(qPrintable(error));
        // The program's own session bus is this one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());
        QVERIFY(fake.Serve(bus.Connect(QStringLiteral("fake-server"))));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase() { bus.Stop(); }

    void init() {
        initWindowTest();
        TtasksTrayIcon::SetTrayAvailableForTesting(0);
        fake.calls.clear();
        fake.capabilities = {QStringLiteral("body")};
        QVERIFY(fake.Serve(QDBusConnection(QStringLiteral("fake-server"))));
    }

    void cleanup() {
        fake.Withdraw();
        cleanupWindowTest();
    }

    // The notification server first, whether or not there is a tray; the tray's balloon
    // where none runs; nothing where neither is there.
    void whereAMessageGoes_data() {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("notifications");
        QTest::newRow("server, no tray") << false << true << true << 1;
        QTest::newRow("server and a tray") << true << true << true << 1;
        QTest::newRow("a tray, no server") << true << false << true << 0;
        QTest::newRow("neither") << false << false << false << 0;
    }

    void whereAMessageGoes() {
        QFETCH(bool, tray);
        QFETCH(bool, server);
        QFETCH(bool, shown);
        QFETCH(int, notifications);
        TtasksTrayIcon::SetTrayAvailableForTesting(tray ? 1 : 0);
        if (!server)
            fake.Withdraw();
        TtasksTrayIcon icon;
        if (tray)
            showIcon(icon);
        QSignalSpy asked(&icon, &TtasksTrayIcon::MessageShown);
        QCOMPARE(icon.ShowMessage(QStringLiteral("title"), QStringLiteral("text"), 60000), shown);
        QCOMPARE(asked.count(), 1); // asked for all the same
        if (notifications > 0) {
            QTRY_COMPARE(fake.calls.size(), notifications);
        } else {
            QTest::qWait(200);
            QCOMPARE(fake.calls.size(), 0);
        }
    }

    void messagesBecomeNotifications() {
        TtasksTrayIcon tray;
        QVERIFY(tray.ShowMessage(QStringLiteral("first <b>"), QStringLiteral("a\r\nb & c"), 60000));
        QTRY_COMPARE(fake.calls.size(), 1);
        const TkeloFakeNotifications::TCall first = fake.calls.at(0);
        QCOMPARE(first.appName, QStringLiteral("Kelo"));
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.summary, QStringLiteral("first <b>"));
        // Line feeds only, and the body's markup characters shown as text.
        QCOMPARE(first.body, QStringLiteral("a\nb &amp; c"));
        QCOMPARE(first.expireTimeout, 60000);
        QVERIFY(first.actions.contains(QStringLiteral("default")));
    }

    // As several reminders of one tick: each is sent before any answer arrives, and each
    // is a notification of its own, none replacing another.
    void severalMessagesAtOnceAreSeveralNotifications() {
        TtasksTrayIcon tray;
        const QStringList titles = {"first", "second", "third", "fourth"};
        for (const QString &title : titles)
            QVERIFY(tray.ShowMessage(title, QStringLiteral("text"), 60000));
        QTRY_COMPARE(fake.Summaries(), titles);
        QTest::qWait(100);
        QCOMPARE(fake.Summaries(), titles);
        QSet<uint> ids;
        for (const TkeloFakeNotifications::TCall &call : fake.calls) {
            QCOMPARE(call.replacesId, 0u);
            ids.insert(call.id);
        }
        QCOMPARE(ids.size(), titles.size());
        // Later ones too.
        tray.ShowMessage(QStringLiteral("fifth"), QStringLiteral("text"), 60000);
        QTRY_COMPARE(fake.LastSummary(), QStringLiteral("fifth"));
        QCOMPARE(fake.calls.last().replacesId, 0u);
    }

    void clickOnTheNotificationIsAClickOnTheMessage() {
        TtasksTrayIcon tray;
        QSignalSpy clicked(&tray, &TtasksTrayIcon::MessageClicked);
        tray.ShowMessage(QStringLiteral("title"), QStringLiteral("text"), 60000);
        QTRY_COMPARE(fake.calls.size(), 1);
        const uint id = fake.calls.at(0).id;
        // Another program's notification, and another action: not ours.
        clickNotification(id + 100);
        clickNotification(id, QStringLiteral("other"));
        QTest::qWait(100);
        QCOMPARE(clicked.count(), 0);
        clickNotification(id);
        QTRY_COMPARE(clicked.count(), 1);
    }

    // With a tray as well (its icon shown, as after the start): the tray's own balloon has
    // no actions, so the reminder still goes to the notification server.
    void reminderReachesTheDesktopAndItsClickShowsTheWindow_data() {
        QTest::addColumn<bool>("tray");
        QTest::newRow("no tray") << false;
        QTest::newRow("a tray") << true;
    }

    void reminderReachesTheDesktopAndItsClickShowsTheWindow() {
        QFETCH(bool, tray);
        TtasksTrayIcon::SetTrayAvailableForTesting(tray ? 1 : 0);
        addTask("TaskAAAAAAAAAAAA", "due soon", at(0));
        createWindow();
        if (tray) {
            auto *icon = window->findChild<TtasksTrayIcon *>(QStringLiteral("tray"));
            icon->Show();
            QVERIFY(icon->IsVisible());
        }
        QVERIFY(window->isHidden());
        window->Reminders()->notificationsTimer();
        QTRY_COMPARE(fake.calls.size(), 1);
        QCOMPARE(fake.calls.at(0).summary, QStringLiteral("due soon"));
        QVERIFY(fake.calls.at(0).body.startsWith(
            QStringLiteral("NOTE:\nnote of TaskAAAAAAAAAAAA\n\nDUE DATETIME:\n")));
        QVERIFY(window->isHidden());
        clickNotification(fake.calls.at(0).id);
        QTRY_VERIFY(window->isVisible());
    }

    // A reminder offers snooze and read where the service shows actions, and only the
    // click elsewhere.
    void reminderOffersItsActionsWhereTheServiceHasThem_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QStringList>("actions");
        const QStringList plain = {"default", "Show"};
        QTest::newRow("with actions")
            << QStringList({"body", "actions"})
            << plain + QStringList({"snooze", "Snooze 10 min", "read", "Mark as Read"});
        QTest::newRow("without actions") << QStringList({"body"}) << plain;
    }

    void reminderOffersItsActionsWhereTheServiceHasThem() {
        QFETCH(QStringList, capabilities);
        QFETCH(QStringList, actions);
        fake.capabilities = capabilities;
        addTask("TaskAAAAAAAAAAAA", "due soon", at(0));
        createWindow();
        window->Reminders()->notificationsTimer();
        QTRY_COMPARE(fake.calls.size(), 1);
        QCOMPARE(fake.calls.at(0).actions, actions);
    }

    // The clock jumps three hours ahead while the program runs (as after a suspend): the
    // two tasks that fell due in the gap each reach the server as a notification of their
    // own, and each notification's actions act on its own task.
    void aClockJumpRemindsEachTaskOfTheGapOnItsOwn() {
        fake.capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
        addTask("TaskAAAAAAAAAAAA", "one hour in", at(60));
        addTask("TaskBBBBBBBBBBBB", "two hours in", at(120));
        addTask("TaskCCCCCCCCCCCC", "after the jump", at(200));
        createWindow();
        window->Reminders()->notificationsTimer();
        NuvClock::advance(3 * 3600 * 1000);
        window->Reminders()->notificationsTimer();
        QTRY_COMPARE(fake.Summaries(), QStringList({"one hour in", "two hours in"}));
        QTest::qWait(100);
        QCOMPARE(fake.calls.size(), 2);
        const TkeloFakeNotifications::TCall first = fake.calls.at(0);
        const TkeloFakeNotifications::TCall second = fake.calls.at(1);
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(second.replacesId, 0u);
        QVERIFY(first.id != second.id);
        QCOMPARE(window->TaskList()->UnreadIds(),
                 QStringList({"TaskAAAAAAAAAAAA", "TaskBBBBBBBBBBBB"}));

        // The older notification is still on the desktop: its actions are its task's.
        clickNotification(first.id, QStringLiteral("snooze"));
        QTRY_COMPARE(window->TaskList()->UnreadIds(), QStringList({"TaskBBBBBBBBBBBB"}));
        QCOMPARE(value("select duedt from tasks where taskid='TaskAAAAAAAAAAAA'").toString(),
                 at(190));
        QCOMPARE(value("select duedt from tasks where taskid='TaskBBBBBBBBBBBB'").toString(),
                 at(120));
        clickNotification(second.id, QStringLiteral("read"));
        QTRY_VERIFY(window->TaskList()->UnreadIds().isEmpty());
        QCOMPARE(value("select duedt from tasks where taskid='TaskBBBBBBBBBBBB'").toString(),
                 at(120));
    }

    // A reminder whose notification the server refuses, or never answers, with no tray
    // to fall back on: it is logged once, the task stays unread (bold), and the reminder
    // comes again at the next checks until it reaches the desktop; then no more.
    void failedReminderIsLoggedAndComesAgain_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << int(TkeloFakeNotifications::TMode::Refuse)
                                 << "the notification server answered: notifications are "
                                    "switched off";
        QTest::newRow("no answer")
            << int(TkeloFakeNotifications::TMode::Hang) << "the notification server did not answer";
    }

    void failedReminderIsLoggedAndComesAgain() {
        QFETCH(int, mode);
        QFETCH(QString, reason);
        TtasksTrayIcon::SetNotificationTimeoutForTesting(300);
        const auto restored = qScopeGuard([this] {
            TtasksTrayIcon::SetNotificationTimeoutForTesting(15000);
            fake.mode = TkeloFakeNotifications::TMode::Answer;
        });
        fake.mode = TkeloFakeNotifications::TMode(mode);
        const QString log = TasksLog().FileName();
        QFile::remove(log);
        addTask("TaskAAAAAAAAAAAA", "due soon", at(0));
        addTask("TaskBBBBBBBBBBBB", "later", at(30));
        createWindow();
        QSignalSpy beeps(window->findChild<TtasksTrayIcon *>(QStringLiteral("tray")),
                         &TtasksTrayIcon::Beeped);
        const QString line = QStringLiteral("Reminder of \"due soon\" (TaskAAAAAAAAAAAA) not "
                                            "shown: %1; it comes again at the next check\r\n")
                                 .arg(reason);
        const auto logged = [&log] { return QString::fromUtf8(KeloTestEnv::readBytes(log)); };

        window->Reminders()->notificationsTimer();
        QCOMPARE(beeps.count(), 1);
        QTRY_COMPARE(fake.Summaries(), QStringList({"due soon"}));
        QTRY_VERIFY2(logged().endsWith(line), qPrintable(logged()));
        QCOMPARE(window->TaskList()->UnreadIds(), QStringList({"TaskAAAAAAAAAAAA"}));
        QVERIFY(cell(QStringLiteral("due soon"), 1).data(Qt::FontRole).value<QFont>().bold());

        // Failing again for the same reason: tried, not logged again, not beeped again.
        NuvClock::advance(60 * 1000);
        window->Reminders()->notificationsTimer();
        QTRY_COMPARE(fake.Summaries(), QStringList({"due soon", "due soon"}));
        QTest::qWait(800);
        QCOMPARE(logged().count(QStringLiteral("not shown")), 1);
        QCOMPARE(beeps.count(), 1);

        // The server answers again: the reminder reaches it, and no more come.
        fake.mode = TkeloFakeNotifications::TMode::Answer;
        NuvClock::advance(60 * 1000);
        window->Reminders()->notificationsTimer();
        QTRY_COMPARE(fake.Summaries(), QStringList({"due soon", "due soon", "due soon"}));
        NuvClock::advance(60 * 1000);
        window->Reminders()->notificationsTimer();
        QTest::qWait(200);
        QCOMPARE(fake.Summaries(), QStringList({"due soon", "due soon", "due soon"}));
        QCOMPARE(logged().count(QStringLiteral("not shown")), 1);
        QCOMPARE(window->TaskList()->UnreadIds(), QStringList({"TaskAAAAAAAAAAAA"}));
    }

    // A failed reminder of a task read meanwhile does not come again.
    void failedReminderOfATaskReadIsDoneWith() {
        fake.mode = TkeloFakeNotifications::TMode::Refuse;
        const auto restored =
            qScopeGuard([this] { fake.mode = TkeloFakeNotifications::TMode::Answer; });
        addTask("TaskAAAAAAAAAAAA", "due soon", at(0));
        createWindow();
        window->Reminders()->notificationsTimer();
        QTRY_COMPARE(fake.Summaries(), QStringList({"due soon"}));
        QTest::qWait(200);
        window->TaskList()->MarkAsRead({"TaskAAAAAAAAAAAA"});
        fake.mode = TkeloFakeNotifications::TMode::Answer;
        NuvClock::advance(60 * 1000);
        window->Reminders()->notificationsTimer();
        QTest::qWait(200);
        QCOMPARE(fake.Summaries(), QStringList({"due soon"}));
    }

    // Snooze from a notification: due ten minutes from now in the database, read, and
    // reminded again at that time; "Mark as Read" only clears the mark. A notification the
    // user closed acts no more.
    void snoozeAndReadFromTheNotification() {
        fake.capabilities = {QStringLiteral("actions")};
        addTask("TaskAAAAAAAAAAAA", "first", at(0));
        addTask("TaskBBBBBBBBBBBB", "second", at(0));
        createWindow();
        window->Reminders()->notificationsTimer();
        QTRY_COMPARE(fake.Summaries(), QStringList({"first", "second"}));
        QCOMPARE(window->TaskList()->UnreadIds(),
                 QStringList({"TaskAAAAAAAAAAAA", "TaskBBBBBBBBBBBB"}));

        // The first notification, not the newest.
        clickNotification(fake.Find("first")->id, QStringLiteral("snooze"));
        QTRY_COMPARE(window->TaskList()->UnreadIds(), QStringList({"TaskBBBBBBBBBBBB"}));
        QCOMPARE(value("select duedt from tasks where taskid='TaskAAAAAAAAAAAA'").toString(),
                 at(10));
        QCOMPARE(value("select duedt from tasks where taskid='TaskBBBBBBBBBBBB'").toString(),
                 at(0));
        const uint closed = fake.Find("second")->id;
        QVERIFY(fake.Close(closed));

        NuvClock::advance(5 * 60 * 1000);
        window->Reminders()->notificationsTimer();
        QTest::qWait(100);
        QCOMPARE(fake.calls.size(), 2);
        NuvClock::advance(5 * 60 * 1000);
        window->Reminders()->notificationsTimer();
        QTRY_COMPARE(fake.calls.size(), 3);
        QCOMPARE(fake.LastSummary(), QStringLiteral("first"));

        clickNotification(closed, QStringLiteral("snooze"));
        clickNotification(fake.calls.last().id, QStringLiteral("read"));
        QTRY_COMPARE(window->TaskList()->UnreadIds(), QStringList({"TaskBBBBBBBBBBBB"}));
        QCOMPARE(value("select duedt from tasks where taskid='TaskAAAAAAAAAAAA'").toString(),
                 at(10));
        QCOMPARE(value("select duedt from tasks where taskid='TaskBBBBBBBBBBBB'").toString(),
                 at(0));
    }
};

KELO_TEST_MAIN(TestTasksTray)
#include "tst_tasks_tray.moc"
