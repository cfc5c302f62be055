#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "tasks_form_main.h"
#include "tasks_tray.h"
#include "tasks_window_fixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

// A desktop notification service on the test's own session bus: it records every
// notification and answers its id as a desktop does.
class TFakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct TCall {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
        int expireTimeout;
        uint id;
    };
    QList<TCall> calls;
    QStringList capabilities = {QStringLiteral("body")};

    // The summary of the newest notification; empty before the first has arrived (the
    // waits below poll it while the answers are still on their way).
    QString lastSummary() const { return calls.isEmpty() ? QString() : calls.last().summary; }

public slots:
    uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expire_timeout) {
        Q_UNUSED(app_icon);
        Q_UNUSED(hints);
        const uint id = replaces_id != 0 ? replaces_id : FNextId++;
        calls.append({app_name, replaces_id, summary, body, actions, expire_timeout, id});
        return id;
    }

    QStringList GetCapabilities() { return capabilities; }

private:
    uint FNextId = 41;
};

} // namespace

// Messages where the desktop has no tray: desktop notifications over the session bus,
// each replacing the one before, and a click on one showing the window.
class TestTasksTray : public QObject, public TtasksWindowFixture {
    Q_OBJECT

private:
    QProcess busDaemon;
    QString address;
    TFakeNotifications fake;

    QDBusConnection serverBus() const { return QDBusConnection(QStringLiteral("fake-server")); }

    // The service clicks a notification (or its action) on the desktop.
    void clickNotification(uint aId, const QString &aAction = QStringLiteral("default")) {
        QDBusMessage signal = QDBusMessage::createSignal(Path, Service, "ActionInvoked");
        signal << aId << aAction;
        QVERIFY(serverBus().send(signal));
    }

private slots:
    void initTestCase() {
        busDaemon.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--print-address=1")});
        if (!busDaemon.waitForStarted(5000))
            QSKIP("dbus-daemon is not installed");
        QTRY_VERIFY(busDaemon.canReadLine());
        address = QString::fromUtf8(busDaemon.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
        // The program's own session bus is this one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QDBusConnection server =
            QDBusConnection::connectToBus(address, QStringLiteral("fake-server"));
        QVERIFY(server.isConnected());
        QVERIFY(server.registerObject(Path, &fake, QDBusConnection::ExportAllSlots));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-server"));
        busDaemon.terminate();
        busDaemon.waitForFinished(5000);
    }

    void init() {
        initWindowTest();
        TtasksTrayIcon::SetTrayAvailableForTesting(0);
        fake.calls.clear();
        fake.capabilities = {QStringLiteral("body")};
        serverBus().registerService(Service);
    }

    void cleanup() {
        serverBus().unregisterService(Service);
        cleanupWindowTest();
    }

    void withoutANotificationServiceNothingCanBeShown() {
        serverBus().unregisterService(Service);
        TtasksTrayIcon tray;
        QSignalSpy shown(&tray, &TtasksTrayIcon::MessageShown);
        QVERIFY(!tray.ShowMessage(QStringLiteral("title"), QStringLiteral("text"), 60000));
        QCOMPARE(shown.count(), 1); // asked for all the same
    }

    void messagesBecomeNotificationsThatReplaceOneAnother() {
        TtasksTrayIcon tray;
        QVERIFY(tray.ShowMessage(QStringLiteral("first <b>"), QStringLiteral("a\r\nb & c"), 60000));
        QTRY_COMPARE(fake.calls.size(), 1);
        const TFakeNotifications::TCall first = fake.calls.at(0);
        QCOMPARE(first.appName, QStringLiteral("Kelo"));
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.summary, QStringLiteral("first <b>"));
        // Line feeds only, and the body's markup characters shown as text.
        QCOMPARE(first.body, QStringLiteral("a\nb &amp; c"));
        QCOMPARE(first.expireTimeout, 60000);
        QVERIFY(first.actions.contains(QStringLiteral("default")));
    }

    void severalMessagesAtOnceLeaveTheNewestShown() {
        // As several reminders of one tick do: each is sent before any answer arrives.
        TtasksTrayIcon tray;
        for (const QString &title : QStringList({"first", "second", "third", "fourth"}))
            QVERIFY(tray.ShowMessage(title, QStringLiteral("text"), 60000));
        QTRY_COMPARE(fake.lastSummary(), QStringLiteral("fourth"));
        QTest::qWait(100);
        QCOMPARE(fake.calls.last().summary, QStringLiteral("fourth"));
        // Every one after the first replaced it: the desktop never shows two.
        QCOMPARE(fake.calls.at(0).replacesId, 0u);
        for (const TFakeNotifications::TCall &call : fake.calls.mid(1))
            QCOMPARE(call.replacesId, fake.calls.at(0).id);
        // Later messages go on replacing it.
        tray.ShowMessage(QStringLiteral("fifth"), QStringLiteral("text"), 60000);
        QTRY_COMPARE(fake.lastSummary(), QStringLiteral("fifth"));
        QCOMPARE(fake.calls.last().replacesId, fake.calls.at(0).id);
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

    void reminderReachesTheDesktopAndItsClickShowsTheWindow() {
        addTask("TaskAAAAAAAAAAAA", "due soon", at(0));
        createWindow();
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

    // Snooze from the notification: due ten minutes from now in the database, read, and
    // reminded again at that time; "Mark as Read" only clears the mark.
    void snoozeAndReadFromTheNotification() {
        fake.capabilities = {QStringLiteral("actions")};
        addTask("TaskAAAAAAAAAAAA", "first", at(0));
        addTask("TaskBBBBBBBBBBBB", "second", at(0));
        createWindow();
        window->Reminders()->notificationsTimer();
        QTRY_COMPARE(fake.lastSummary(), QStringLiteral("second"));
        const qsizetype shown = fake.calls.size();
        QCOMPARE(window->TaskList()->UnreadIds(),
                 QStringList({"TaskAAAAAAAAAAAA", "TaskBBBBBBBBBBBB"}));

        // The showing notification is the second task's.
        clickNotification(fake.calls.last().id, QStringLiteral("snooze"));
        QTRY_COMPARE(window->TaskList()->UnreadIds(), QStringList({"TaskAAAAAAAAAAAA"}));
        QCOMPARE(value("select duedt from tasks where taskid='TaskBBBBBBBBBBBB'").toString(),
                 at(10));
        QCOMPARE(value("select duedt from tasks where taskid='TaskAAAAAAAAAAAA'").toString(),
                 at(0));

        NuvClock::advance(5 * 60 * 1000);
        window->Reminders()->notificationsTimer();
        QTest::qWait(100);
        QCOMPARE(fake.calls.size(), shown);
        NuvClock::advance(5 * 60 * 1000);
        window->Reminders()->notificationsTimer();
        QTRY_COMPARE(fake.calls.size(), shown + 1);
        QCOMPARE(fake.lastSummary(), QStringLiteral("second"));

        clickNotification(fake.calls.last().id, QStringLiteral("read"));
        QTRY_COMPARE(window->TaskList()->UnreadIds(), QStringList({"TaskAAAAAAAAAAAA"}));
        QCOMPARE(value("select duedt from tasks where taskid='TaskBBBBBBBBBBBB'").toString(),
                 at(10));
    }
};

KELO_TEST_MAIN(TestTasksTray)
#include "tst_tasks_tray.moc"
