#include "tasks_tray.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#ifdef KELO_HAVE_DBUS
#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace {
int gTrayForTesting = -1;

#ifdef KELO_HAVE_DBUS
const QString NotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// The desktop's notification service. Its signals arrive as the Qt signals of the same
// name declared here.
class TNotificationsInterface : public QDBusAbstractInterface {
    Q_OBJECT
public:
    TNotificationsInterface(const QDBusConnection &aBus, QObject *aParent)
        : QDBusAbstractInterface(NotificationsService, NotificationsPath,
                                 "org.freedesktop.Notifications", aBus, aParent) {}

signals:
    void ActionInvoked(uint id, const QString &action_key);
};
#endif
} // namespace

TtasksTrayIcon::TtasksTrayIcon(QObject *aParent)
    : QObject(aParent)
    , FIcon(new QSystemTrayIcon(this)) {
    connect(FIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason aReason) {
                if (aReason == QSystemTrayIcon::Trigger)
                    emit Clicked();
                else if (aReason == QSystemTrayIcon::DoubleClick)
                    emit DoubleClicked();
            });
    connect(FIcon, &QSystemTrayIcon::messageClicked, this, &TtasksTrayIcon::MessageClicked);
}

TtasksTrayIcon::~TtasksTrayIcon() = default;

void TtasksTrayIcon::SetToolTip(const QString &aText) {
    FIcon->setToolTip(aText);
}

QString TtasksTrayIcon::ToolTip() const {
    return FIcon->toolTip();
}

void TtasksTrayIcon::SetIcon(const QIcon &aIcon) {
    FIcon->setIcon(aIcon);
}

void TtasksTrayIcon::SetMenu(QMenu *aMenu) {
    FIcon->setContextMenu(aMenu);
}

QMenu *TtasksTrayIcon::Menu() const {
    return FIcon->contextMenu();
}

void TtasksTrayIcon::Show() {
    FIcon->show();
}

void TtasksTrayIcon::Hide() {
    FIcon->hide();
}

bool TtasksTrayIcon::IsVisible() const {
    return FIcon->isVisible();
}

bool TtasksTrayIcon::HasTray() {
    if (gTrayForTesting >= 0)
        return gTrayForTesting == 1;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TtasksTrayIcon::CanShowMessages() const {
    return HasTray() && QSystemTrayIcon::supportsMessages();
}

bool TtasksTrayIcon::ShowMessage(const QString &aTitle, const QString &aText, int aMSecs,
                                 const QStringList &aActions) {
    emit MessageShown(aTitle, aText, aMSecs);
    // The desktop breaks lines at line feeds alone.
    QString text = aText;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (CanShowMessages() && FIcon->isVisible()) {
        FIcon->showMessage(aTitle, text, QSystemTrayIcon::NoIcon, aMSecs);
        return true;
    }
    return Notify(aTitle, text, aMSecs, aActions);
}

void TtasksTrayIcon::Beep() {
    QApplication::beep();
    emit Beeped();
}

bool TtasksTrayIcon::Notify(const QString &aTitle, const QString &aText, int aMSecs,
                            const QStringList &aActions) {
#ifdef KELO_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(NotificationsService).value())
        return false;
    if (!FNotifications) {
        auto *notifications = new TNotificationsInterface(bus, this);
        connect(notifications, &TNotificationsInterface::ActionInvoked, this,
                &TtasksTrayIcon::NotificationActionInvoked);
        FNotifications = notifications;
    }
    // Each message replaces the one before, as the balloon does; that needs the id of the
    // one before, so while it is on its way the newest message waits for it.
    if (FNotifyPending) {
        FNextMessage = {aTitle, aText, aMSecs, aActions, true};
        return true;
    }
    if (FHasActions < 0) {
        // Whether the service shows actions is asked once, before the first message.
        FNextMessage = {aTitle, aText, aMSecs, aActions, true};
        FNotifyPending = true;
        QDBusMessage call =
            QDBusMessage::createMethodCall(NotificationsService, NotificationsPath,
                                           NotificationsService, QStringLiteral("GetCapabilities"));
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher *aWatcher) {
                    QDBusPendingReply<QStringList> reply = *aWatcher;
                    FHasActions =
                        !reply.isError() && reply.value().contains(QLatin1String("actions"));
                    aWatcher->deleteLater();
                    FNotifyPending = false;
                    SendNext();
                });
        return true;
    }
    SendNotification(aTitle, aText, aMSecs, aActions);
    return true;
#else
    Q_UNUSED(aTitle);
    Q_UNUSED(aText);
    Q_UNUSED(aMSecs);
    Q_UNUSED(aActions);
    return false;
#endif
}

void TtasksTrayIcon::SendNext() {
    if (!FNextMessage.waiting)
        return;
    const TPendingMessage next = FNextMessage;
    FNextMessage = TPendingMessage();
    SendNotification(next.title, next.text, next.msecs, next.actions);
}

void TtasksTrayIcon::SendNotification(const QString &aTitle, const QString &aText, int aMSecs,
                                      const QStringList &aActions) {
#ifdef KELO_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The body may carry simple markup: our text is shown as it is.
    const QString body = aText.toHtmlEscaped();
    QDBusMessage call = QDBusMessage::createMethodCall(
        NotificationsService, NotificationsPath, NotificationsService, QStringLiteral("Notify"));
    // The default action is a click on the notification.
    QStringList actions = {QStringLiteral("default"), QStringLiteral("Show")};
    if (FHasActions == 1)
        actions += aActions;
    call << QStringLiteral("Kelo") << FNotificationId << QStringLiteral("kelo") << aTitle << body
         << actions << QVariantMap() << aMSecs;
    FNotifyPending = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *aWatcher) {
                QDBusPendingReply<uint> reply = *aWatcher;
                if (!reply.isError())
                    FNotificationId = reply.value();
                aWatcher->deleteLater();
                FNotifyPending = false;
                SendNext();
            });
#else
    Q_UNUSED(aTitle);
    Q_UNUSED(aText);
    Q_UNUSED(aMSecs);
    Q_UNUSED(aActions);
#endif
}

void TtasksTrayIcon::NotificationActionInvoked(uint aId, const QString &aAction) {
    // The service tells every program of every click: only ours count.
    if (aId == 0 || aId != FNotificationId)
        return;
    if (aAction == QLatin1String("default"))
        emit MessageClicked();
    else
        emit ActionInvoked(aAction);
}

void TtasksTrayIcon::SetTrayAvailableForTesting(int aState) {
    gTrayForTesting = aState;
}

#ifdef KELO_HAVE_DBUS
#include "tasks_tray.moc"
#endif
