/*
 * Wraps the system tray icon and finds a way to deliver messages. A message goes to the icon's
 * balloon when there is a tray that supports messages and the icon is visible; otherwise it goes
 * over the session bus to the desktop's notification service, in builds that have D-Bus. Clicks on
 * the icon and its balloon are passed on as signals, while a desktop notification reports no
 * clicks. The tray check can be overridden for the whole process by tests.
 */
#include "tasks_tray.h"

#include <QMenu>
#include <QSystemTrayIcon>

#ifdef KELO_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace {
int gTrayForTesting = -1;
}

TtasksTrayIcon::TtasksTrayIcon(QObject *aParent)
    : QObject(aParent)
    , FIcon(new QSystemTrayIcon(this)) {
    // Single, middle and context clicks are dropped here; the context menu is opened by
    // QSystemTrayIcon itself.
    connect(FIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason aReason) {
                if (aReason == QSystemTrayIcon::DoubleClick)
                    emit DoubleClicked();
            });
    connect(FIcon, &QSystemTrayIcon::messageClicked, this, &TtasksTrayIcon::MessageClicked);
}

TtasksTrayIcon::~TtasksTrayIcon() = default;

void TtasksTrayIcon::SetIcon(const QIcon &aIcon) {
    FIcon->setIcon(aIcon);
}

void TtasksTrayIcon::SetMenu(QMenu *aMenu) {
    // The icon does not take ownership of the menu, so the caller must keep it alive while it is
    // set.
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

// True means the message was handed over, not that the user has seen it.
bool TtasksTrayIcon::ShowMessage(const QString &aTitle, const QString &aText, int aMSecs) {
    if (CanShowMessages() && FIcon->isVisible()) {
        FIcon->showMessage(aTitle, aText, QSystemTrayIcon::NoIcon, aMSecs);
        return true;
    }
    return Notify(aTitle, aText, aMSecs);
}

bool TtasksTrayIcon::Notify(const QString &aTitle, const QString &aText, int aMSecs) {
#ifdef KELO_HAVE_DBUS
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The call below is asynchronous and its error would come too late for the return value, so
    // the service is looked up beforehand.
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(service).value())
        return false;
    QString body = aText;
    body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // The body may carry simple markup: our text is shown as it is.
    body = body.toHtmlEscaped();
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                       service, QStringLiteral("Notify"));
    // Each message replaces the one before, as the balloon does.
    call << QStringLiteral("Kelo") << FNotificationId << QStringLiteral("kelo") << aTitle << body
         << QStringList() << QVariantMap() << aMSecs;
    // The watcher belongs to this object and the connection is bound to it, so a reply that
    // arrives after its destruction touches nothing.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *aWatcher) {
                QDBusPendingReply<uint> reply = *aWatcher;
                // The first call sends id 0, which asks for a new notification. If the service
                // answers 7, the next call sends 7 and replaces that one. An error keeps the
                // previous id.
                if (!reply.isError())
                    FNotificationId = reply.value();
                aWatcher->deleteLater();
            });
    return true;
#else
    Q_UNUSED(aTitle);
    Q_UNUSED(aText);
    Q_UNUSED(aMSecs);
    return false;
#endif
}

void TtasksTrayIcon::SetTrayAvailableForTesting(int aState) {
    gTrayForTesting = aState;
}
