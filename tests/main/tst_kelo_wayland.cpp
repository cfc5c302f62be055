#include "kelo_desktop_bus.h"
#include "kelo_test_core.h"
#include "nuv_services.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <functional>

// The real kelo under a Wayland compositor (weston's headless backend) with a session bus
// of the test's own, on which the test plays the desktop: a notification server and a
// tray host (StatusNotifierWatcher, the only kind of tray under Wayland). The window
// shows, reminders reach the notification server, the tray item is registered with its
// icon, tip and menu, and nothing tries to place a window, which Wayland leaves to the
// compositor.
namespace {

// What Qt's Wayland plugin says when a program places a top-level window or asks for
// what only the compositor decides.
const char *const PlacementWarnings[] = {"does not support", "QWaylandWindow", "setGeometry",
                                         "position"};

// The tray menu's items, as the tray host reads them.
QStringList menuLabels(const QDBusArgument &aLayout) {
    QStringList labels;
    int id = 0;
    QVariantMap properties;
    aLayout.beginStructure();
    aLayout >> id >> properties;
    if (properties.contains(QStringLiteral("label")))
        labels << properties.value(QStringLiteral("label")).toString();
    aLayout.beginArray();
    while (!aLayout.atEnd()) {
        QDBusVariant child;
        aLayout >> child;
        labels << menuLabels(qvariant_cast<QDBusArgument>(child.variant()));
    }
    aLayout.endArray();
    aLayout.endStructure();
    return labels;
}

// The pictures of an icon as sent: width, height and ARGB bytes each.
struct TPicture {
    int width = 0;
    int height = 0;
    QByteArray data;
};

QList<TPicture> readPictures(const QDBusArgument &aPictures) {
    QList<TPicture> pictures;
    aPictures.beginArray();
    while (!aPictures.atEnd()) {
        TPicture picture;
        aPictures.beginStructure();
        aPictures >> picture.width >> picture.height >> picture.data;
        aPictures.endStructure();
        pictures << picture;
    }
    aPictures.endArray();
    return pictures;
}

bool hasPicture(const QList<TPicture> &aPictures) {
    for (const TPicture &picture : aPictures)
        if (picture.width > 0 && picture.height > 0 &&
            picture.data.size() == qsizetype(picture.width) * picture.height * 4)
            return true;
    return false;
}

} // namespace

// The test fails with waitedFor's account unless aDone holds within aMs.
#define KELO_WAIT(aDone, aMs)                                                                      \
    do {                                                                                           \
        const QString failure = waitedFor([&] { return bool(aDone); }, aMs, #aDone);               \
        QVERIFY2(failure.isEmpty(), qPrintable(failure));                                          \
    } while (false)

class TestKeloWayland : public QObject {
    Q_OBJECT

private:
    TkeloPrivateBus FBus;
    TkeloFakeNotifications FNotifications;
    TkeloFakeTrayWatcher FWatcher;
    QProcess FWeston;
    QProcess FKelo;
    QString FSocket;
    QByteArray FOutput;
    QByteArray FErrors;

    static QString configFolder() {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kelo");
    }

    QProcessEnvironment keloEnv() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), FSocket);
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), FBus.Address());
        // Every warning of the platform plugin reaches the error output.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        // Under the sanitizers: full stacks, so that a leak report from Mesa's EGL driver
        // (unloaded before the report, built without frame pointers) names the library and
        // meets its suppression.
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":fast_unwind_on_malloc=0"));
        return env;
    }

    // The command-line client, to its end: its exit code.
    int runClient(const QStringList &aArguments) {
        QProcess client;
        client.setProcessEnvironment(keloEnv());
        client.start(KeloTestEnv::binDir() + QStringLiteral("/kelo"), aArguments);
        if (!client.waitForFinished(30000)) {
            client.kill();
            client.waitForFinished();
            return -1;
        }
        return client.exitCode();
    }

    // kelo with its window, reporting "painted" once the window has been drawn.
    void startKelo() {
        FOutput.clear();
        FErrors.clear();
        QProcessEnvironment env = keloEnv();
        env.insert(QStringLiteral("KELO_BENCH_FIRST_PAINT"), QStringLiteral("1"));
        env.insert(QStringLiteral("KELO_BENCH_STAY"), QStringLiteral("1"));
        FKelo.setProcessEnvironment(env);
        FKelo.start(KeloTestEnv::binDir() + QStringLiteral("/kelo"), QStringList());
        QVERIFY(FKelo.waitForStarted());
    }

    bool painted() {
        FOutput += FKelo.readAllStandardOutput();
        return FOutput.contains("painted");
    }

    static bool answers() {
        TnuvServices client(QStringLiteral("tst_kelo_wayland"), QStringLiteral("1.0.0.0"));
        return !client.sendApplicationGetVersion(QStringLiteral("nuv_kelo")).isEmpty();
    }

    void endKelo() {
        if (FKelo.state() == QProcess::NotRunning)
            return;
        TnuvServices client(QStringLiteral("tst_kelo_wayland"), QStringLiteral("1.0.0.0"));
        client.sendApplicationTerminate(QStringLiteral("nuv_kelo"));
        if (!FKelo.waitForFinished(20000)) {
            FKelo.kill();
            FKelo.waitForFinished();
        }
        FErrors += FKelo.readAllStandardError();
    }

    // Waits by the clock (QTRY's count of steps runs long when each step does), and on
    // failure says what kelo wrote to its error output and which notifications came.
    QString waitedFor(const std::function<bool()> &aDone, int aMs, const char *aWhat) {
        if (QTest::qWaitFor(aDone, aMs))
            return QString();
        FErrors += FKelo.readAllStandardError();
        return QStringLiteral("%1 not within %2 s; kelo %3; notifications: %4; its errors: %5")
            .arg(QLatin1String(aWhat))
            .arg(aMs / 1000)
            .arg(FKelo.state() == QProcess::Running ? QStringLiteral("runs")
                                                    : QStringLiteral("has ended"))
            .arg(FNotifications.Summaries().join(QStringLiteral(", ")),
                 QString::fromLocal8Bit(FErrors));
    }

    // What kelo wrote to its error output about placing windows.
    QStringList placementWarnings() {
        FErrors += FKelo.readAllStandardError();
        QStringList found;
        for (const QString &line : QString::fromLocal8Bit(FErrors).split(QLatin1Char('\n')))
            for (const char *warning : PlacementWarnings)
                if (line.contains(QLatin1String(warning), Qt::CaseInsensitive))
                    found << line;
        return found;
    }

    // A call into kelo over the bus, answered while this process goes on serving the
    // desktop's services (kelo calls them in turn).
    QDBusMessage callKelo(const QString &aService, const QString &aPath, const QString &aInterface,
                          const QString &aMethod, const QVariantList &aArguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(aService, aPath, aInterface, aMethod);
        call.setArguments(aArguments);
        QDBusPendingCall pending =
            QDBusConnection(QStringLiteral("desktop")).asyncCall(call, 20000);
        QElapsedTimer clock;
        clock.start();
        while (!pending.isFinished() && clock.elapsed() < 25000)
            QTest::qWait(20);
        return pending.reply();
    }

private slots:
    void initTestCase() {
        const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
        if (weston.isEmpty())
            QSKIP("weston is not installed (Debian package weston): no Wayland compositor to "
                  "run kelo under");
        QString error;
        if (!FBus.Start(&error))
            QSKIP(qPrintable(error));
        QDBusConnection desktop = FBus.Connect(QStringLiteral("desktop"));
        QVERIFY(desktop.isConnected());
        FNotifications.capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
        QVERIFY(FNotifications.Serve(desktop));
        QVERIFY(FWatcher.Serve(desktop));

        // The compositor wants its runtime folder private.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QVERIFY(!runtime.isEmpty());
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        FSocket = QStringLiteral("kelo-test-%1").arg(QCoreApplication::applicationPid());
        FWeston.setProcessChannelMode(QProcess::MergedChannels);
        FWeston.start(weston, {QStringLiteral("--backend=headless-backend.so"),
                               QStringLiteral("--socket=") + FSocket, QStringLiteral("--no-config"),
                               QStringLiteral("--idle-time=0")});
        QVERIFY2(FWeston.waitForStarted(), "weston does not start");
        const QString socket = runtime + QLatin1Char('/') + FSocket;
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(socket) ||
                                      FWeston.state() == QProcess::NotRunning,
                                  "weston opened no socket", 20000);
        QVERIFY2(FWeston.state() == QProcess::Running,
                 qPrintable("weston ended: " + QString::fromLocal8Bit(FWeston.readAll())));
    }

    void cleanupTestCase() {
        if (FWeston.state() != QProcess::NotRunning) {
            FWeston.terminate();
            if (!FWeston.waitForFinished(10000)) {
                FWeston.kill();
                FWeston.waitForFinished();
            }
        }
        FBus.Stop();
    }

    void cleanup() {
        endKelo();
        QDir(configFolder()).removeRecursively();
        FNotifications.calls.clear();
        FWatcher.items.clear();
    }

    // The window shows and answers on the command channel, and a reminder that falls due
    // while kelo runs reaches the notification server with its buttons, though there is a
    // tray. The window's corner stored from a desktop where programs place their windows
    // stays as it was: here the compositor placed it.
    void windowShowsAndAReminderReachesTheServer() {
        QDir().mkpath(configFolder());
        KeloTestEnv::writeBytes(configFolder() + QStringLiteral("/config.ini"),
                                "[main]\nwindow_left=300\nwindow_top=200\n");
        // Due at the start of the minute after next: the first check, a minute after the
        // start, finds it due within a minute.
        QDateTime due = QDateTime::currentDateTime().addSecs(120);
        due.setTime(QTime(due.time().hour(), due.time().minute()));
        QCOMPARE(
            runClient({QStringLiteral("add"), QStringLiteral("Reminder on Wayland"),
                       QStringLiteral("--due"), due.toString(QStringLiteral("yyyy-MM-dd HH:mm"))}),
            0);

        startKelo();
        KELO_WAIT(painted(), 30000);
        KELO_WAIT(answers(), 20000);
        KELO_WAIT(FNotifications.Find(QStringLiteral("Reminder on Wayland")), 150000);
        const TkeloFakeNotifications::TCall *reminder =
            FNotifications.Find(QStringLiteral("Reminder on Wayland"));
        QCOMPARE(reminder->appName, QStringLiteral("Kelo"));
        QVERIFY(reminder->actions.contains(QStringLiteral("Snooze 10 min")));
        QVERIFY(reminder->actions.contains(QStringLiteral("Mark as Read")));
        QCOMPARE(placementWarnings(), QStringList());

        endKelo();
        QVERIFY2(FKelo.exitStatus() == QProcess::NormalExit && FKelo.exitCode() == 0,
                 FErrors.constData());
        QCOMPARE(placementWarnings(), QStringList());
        const QString config = QString::fromUtf8(
            KeloTestEnv::readBytes(configFolder() + QStringLiteral("/config.ini")));
        QVERIFY2(config.contains(QStringLiteral("window_left=300\n")), qPrintable(config));
        QVERIFY2(config.contains(QStringLiteral("window_top=200\n")), qPrintable(config));
        QVERIFY2(config.contains(QStringLiteral("window_width=")), qPrintable(config));
    }

    // The tray item: registered with the tray host, with the program's icon, its tip and
    // the tray menu's items.
    void trayItemCarriesIconTipAndMenu() {
        startKelo();
        KELO_WAIT(painted(), 30000);
        KELO_WAIT(!FWatcher.items.isEmpty(), 30000);
        const TkeloFakeTrayWatcher::TItem item = FWatcher.items.first();
        const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

        const QDBusMessage all =
            callKelo(item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("GetAll"), {itemInterface});
        QVERIFY2(all.type() == QDBusMessage::ReplyMessage, qPrintable(all.errorMessage()));
        const QVariantMap properties = qdbus_cast<QVariantMap>(all.arguments().value(0));

        // The icon by name or as pictures.
        const bool named = !properties.value(QStringLiteral("IconName")).toString().isEmpty();
        const bool drawn = hasPicture(readPictures(
            qvariant_cast<QDBusArgument>(properties.value(QStringLiteral("IconPixmap")))));
        QVERIFY2(named || drawn, "the item has no icon");

        // The tip: no picture of its own, the counts as text.
        const QDBusArgument tip = qvariant_cast<QDBusArgument>(properties.value("ToolTip"));
        QString tipIcon, tipTitle, tipText;
        tip.beginStructure();
        tip >> tipIcon;
        readPictures(tip);
        tip >> tipTitle >> tipText;
        tip.endStructure();
        const QRegularExpression counts(QStringLiteral("^Kelo: \\d+ open, \\d+ overdue$"));
        QVERIFY2(counts.match(tipTitle).hasMatch() || counts.match(tipText).hasMatch(),
                 qPrintable(tipTitle + " / " + tipText));

        // The menu, read as the tray host reads it.
        const QString menu =
            qvariant_cast<QDBusObjectPath>(properties.value(QStringLiteral("Menu"))).path();
        QVERIFY(!menu.isEmpty());
        const QDBusMessage layout =
            callKelo(item.service, menu, QStringLiteral("com.canonical.dbusmenu"),
                     QStringLiteral("GetLayout"), {0, -1, QStringList()});
        QVERIFY2(layout.type() == QDBusMessage::ReplyMessage, qPrintable(layout.errorMessage()));
        const QStringList labels =
            menuLabels(qvariant_cast<QDBusArgument>(layout.arguments().value(1)));
        for (const char *label : {"New Task", "New Tasks...", "Show List", "Settings",
                                  "Export tasks…", "Import tasks…", "Exit"})
            QVERIFY2(labels.contains(QString::fromUtf8(label)),
                     qPrintable(label + QStringLiteral(" in ") + labels.join(", ")));
        QCOMPARE(placementWarnings(), QStringList());
    }
};

KELO_CORE_TEST_MAIN(TestKeloWayland)
#include "tst_kelo_wayland.moc"
