#include "kelo_desktop_bus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>

namespace {
// A session bus that owns and sends anything, and activates nothing: no service
// directories, so a notification daemon installed on the machine stays out of it.
const char *const BusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
} // namespace

// Runs before the members are destroyed, so the daemon has ended by the time FDir deletes the
// folder with its socket.
TkeloPrivateBus::~TkeloPrivateBus() {
    Stop();
}

bool TkeloPrivateBus::Start(QString *aError) {
    if (!FDir.isValid()) {
        *aError = QStringLiteral("no temporary folder for the bus");
        return false;
    }
    const QString config = FDir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QString::fromLatin1(BusConfig).arg(FDir.path()).toUtf8()) < 0) {
        *aError = QStringLiteral("cannot write ") + config;
        return false;
    }
    // Closing flushes the buffered text to disk; the daemon started next has to find the whole
    // configuration.
    file.close();
    // Without forking, the daemon stays the direct child that Stop can end. It prints its address
    // to descriptor 1, the standard output read below.
    FDaemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    if (!FDaemon.waitForStarted(5000)) {
        *aError = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // Waits in slices of 200 ms for a complete line, and gives up after about 10 seconds or as
    // soon as the daemon exits.
    while (!FDaemon.canReadLine() && clock.elapsed() < 10000 &&
           FDaemon.state() == QProcess::Running)
        FDaemon.waitForReadyRead(200);
    FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
    if (FAddress.isEmpty()) {
        *aError = QStringLiteral("dbus-daemon told no address: ") +
                  QString::fromLocal8Bit(FDaemon.readAllStandardError());
        return false;
    }
    return true;
}

void TkeloPrivateBus::Stop() {
    // The program's own session connection too, while the bus still runs: left to the end
    // of the process, Qt's bus thread may handle a closed connection's last events after
    // the objects they name are gone (and crash there now and then).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    if (QDBusConnection::sessionBus().isConnected())
        QDBusConnection::disconnectFromBus(QDBusConnection::sessionBus().name());
    for (const QString &name : std::as_const(FConnections))
        QDBusConnection::disconnectFromBus(name);
    FConnections.clear();
    if (FDaemon.state() != QProcess::NotRunning) {
        FDaemon.terminate();
        if (!FDaemon.waitForFinished(5000)) {
            FDaemon.kill();
            FDaemon.waitForFinished();
        }
    }
}

// Qt keeps connections by name, so two separate ones need different names; the list lets Stop
// disconnect them.
QDBusConnection TkeloPrivateBus::Connect(const QString &aName) {
    FConnections << aName;
    return QDBusConnection::connectToBus(FAddress, aName);
}

const QString TkeloFakeNotifications::Service = QStringLiteral("org.freedesktop.Notifications");
const QString TkeloFakeNotifications::Path = QStringLiteral("/org/freedesktop/Notifications");

// The object stays registered after Withdraw, and registering it again on its occupied path would
// fail, hence the check. The name comes last, so whoever sees it finds the object already there.
bool TkeloFakeNotifications::Serve(QDBusConnection aBus) {
    FBus = aBus;
    if (FBus.objectRegisteredAt(Path) != this &&
        !FBus.registerObject(Path, this, QDBusConnection::ExportAllSlots))
        return false;
    return FBus.registerService(Service);
}

void TkeloFakeNotifications::Withdraw() {
    FBus.unregisterService(Service);
}

QStringList TkeloFakeNotifications::Summaries() const {
    QStringList summaries;
    for (const TCall &call : calls)
        summaries << call.summary;
    return summaries;
}

// Searches from the end, so the newest of several equal summaries wins. The pointer leads into
// calls and may dangle once another notification is appended.
const TkeloFakeNotifications::TCall *TkeloFakeNotifications::Find(const QString &aSummary) const {
    for (qsizetype i = calls.size() - 1; i >= 0; --i)
        if (calls.at(i).summary == aSummary)
            return &calls.at(i);
    return nullptr;
}

bool TkeloFakeNotifications::Click(uint aId, const QString &aAction) {
    QDBusMessage signal = QDBusMessage::createSignal(Path, Service, "ActionInvoked");
    signal << aId << aAction;
    return FBus.send(signal);
}

bool TkeloFakeNotifications::Close(uint aId) {
    QDBusMessage signal = QDBusMessage::createSignal(Path, Service, "NotificationClosed");
    signal << aId << uint(2); // dismissed by the user
    return FBus.send(signal);
}

uint TkeloFakeNotifications::Notify(const QString &app_name, uint replaces_id,
                                    const QString &app_icon, const QString &summary,
                                    const QString &body, const QStringList &actions,
                                    const QVariantMap &hints, int expire_timeout) {
    Q_UNUSED(app_icon);
    const uint id = replaces_id != 0 ? replaces_id : FNextId++;
    calls.append({app_name, replaces_id, summary, body, actions, hints, expire_timeout, id});
    if (mode == TMode::Refuse)
        sendErrorReply(QDBusError::Failed, QStringLiteral("notifications are switched off"));
    else if (mode == TMode::Hang)
        setDelayedReply(true);
    return id;
}

QStringList TkeloFakeNotifications::GetCapabilities() {
    if (mode == TMode::Hang)
        setDelayedReply(true);
    return capabilities;
}

// Qt sends the return value first and then the reference parameters as further output values of
// the same reply.
QString TkeloFakeNotifications::GetServerInformation(QString &vendor, QString &version,
                                                     QString &spec_version) {
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1.0");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("fake notifications");
}

const QString TkeloFakeTrayWatcher::Service = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString TkeloFakeTrayWatcher::Path = QStringLiteral("/StatusNotifierWatcher");

bool TkeloFakeTrayWatcher::Serve(QDBusConnection aBus) {
    return aBus.registerObject(Path, this,
                               QDBusConnection::ExportAllSlots |
                                   QDBusConnection::ExportAllProperties |
                                   QDBusConnection::ExportAllSignals) &&
           aBus.registerService(Service);
}

QStringList TkeloFakeTrayWatcher::RegisteredStatusNotifierItems() const {
    QStringList names;
    for (const TItem &item : items)
        names << item.service + item.path;
    return names;
}

void TkeloFakeTrayWatcher::RegisterStatusNotifierItem(const QString &service,
                                                      const QDBusMessage &message) {
    // A bare path such as /Item sent by :1.5 is kept as service :1.5 with that path; a service
    // name gets the default path. Qt fills in the message parameter itself, so callers pass only
    // the string.
    TItem item;
    if (service.startsWith(QLatin1Char('/'))) {
        item.service = message.service();
        item.path = service;
    } else {
        item.service = service;
        item.path = QStringLiteral("/StatusNotifierItem");
    }
    items.append(item);
    // Sent after the append, so a listener that reads the item list in response finds the new
    // entry.
    emit StatusNotifierItemRegistered(item.service + item.path);
}
