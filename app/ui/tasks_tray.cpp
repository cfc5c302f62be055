/*
 * Shows the program's tray icon and brings messages to the user. With a notification server on the
 * session bus, a message is queued, the server is asked for its capabilities, and its answer
 * releases the queue; otherwise the message goes straight to the icon's balloon. The calls that
 * ask and send are asynchronous, so a refusal or timeout shows up later, when the balloon is tried
 * and a failure signal is the last resort. The ids the server returns are kept with their tags, so
 * that clicks can be matched to this program's own notifications.
 */
#include "tasks_tray.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <utility>

#ifdef KELO_HAVE_DBUS
#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#endif

namespace {
int gTrayForTesting = -1;
// Below the reminders' minute, twice over: a server that hangs is given up on (and the
// reminder tried again) before the next check.
int gNotificationTimeoutMs = 15000;

#ifdef KELO_HAVE_DBUS
// Serves as the service name and also as the interface name in the method calls below.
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
    // Name and parameter types must match the bus signal, since Qt ties the two together by them
    // when something connects here.
    void ActionInvoked(uint id, const QString &action_key);
    void NotificationClosed(uint id, uint reason);
};
#endif
} // namespace

TtasksTrayIcon::TtasksTrayIcon(QObject *aParent)
    : QObject(aParent)
    , FIcon(new QSystemTrayIcon(this)) {
    // Other activation reasons, such as a middle click or the request for the context menu, are
    // dropped here.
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
    // The tray icon does not take ownership of the menu: the caller must keep it alive.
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
    // Any negative state asks the platform. Of the others only 1 means a tray, so 2 would count as
    // none.
    if (gTrayForTesting >= 0)
        return gTrayForTesting == 1;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TtasksTrayIcon::CanShowMessages() const {
    return HasTray() && QSystemTrayIcon::supportsMessages();
}

bool TtasksTrayIcon::HasNotificationServer() {
#ifdef KELO_HAVE_DBUS
    // Without a session bus there is no daemon interface to ask, so both are checked before the
    // pointer is used.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    QDBusConnectionInterface *daemon = bus.interface();
    // A failed query yields false here and falls through to the list of startable services.
    if (daemon->isServiceRegistered(NotificationsService).value())
        return true;
    // Some desktops start their notification daemon with the first notification.
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(NotificationsService);
#else
    return false;
#endif
}

// True means only that the message was handed on: with a server, the outcome comes later, and a
// failure is told by MessageFailed. MessageShown goes out first and carries the text as given,
// before line ends are changed.
bool TtasksTrayIcon::ShowMessage(const QString &aTitle, const QString &aText, int aMSecs,
                                 const QStringList &aActions, const QString &aTag) {
    emit MessageShown(aTitle, aText, aMSecs);
    // The desktop breaks lines at line feeds alone.
    QString text = aText;
    // "a\r\nb" becomes "a\nb"; a lone carriage return stays.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const TMessage message{aTitle, text, aMSecs, aActions, aTag};
    if (HasNotificationServer()) {
        Notify(message);
        return true;
    }
    return ShowBalloon(message);
}

bool TtasksTrayIcon::ShowBalloon(const TMessage &aMessage) {
    // A balloon hangs on the icon, so a hidden icon cannot show one even where the tray supports
    // messages.
    if (!CanShowMessages() || !FIcon->isVisible())
        return false;
    FIcon->showMessage(aMessage.title, aMessage.text, QSystemTrayIcon::NoIcon, aMessage.msecs);
    return true;
}

void TtasksTrayIcon::Beep() {
    QApplication::beep();
    emit Beeped();
}

void TtasksTrayIcon::Notify(const TMessage &aMessage) {
#ifdef KELO_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Made once and connected before the first notification is sent, so that no click or close of
    // ours is missed.
    if (!FNotifications) {
        auto *notifications = new TNotificationsInterface(bus, this);
        connect(notifications, &TNotificationsInterface::ActionInvoked, this,
                &TtasksTrayIcon::NotificationActionInvoked);
        connect(notifications, &TNotificationsInterface::NotificationClosed, this,
                &TtasksTrayIcon::NotificationClosed);
        FNotifications = notifications;
    }
    // Every message of a batch waits for the one answer, and all go out in their order.
    FWaiting.append(aMessage);
    // With three messages in a row, the first finds a size of 1 and asks; the second and third
    // find 2 and 3 and just wait for that answer.
    if (FWaiting.size() > 1)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(NotificationsService, NotificationsPath,
                                       NotificationsService, QStringLiteral("GetCapabilities"));
    // The watcher is a child of this object, so an answer that comes after the object's end calls
    // nothing.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, gNotificationTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *aWatcher) {
                QDBusPendingReply<QStringList> reply = *aWatcher;
                aWatcher->deleteLater();
                // An error counts as "no actions". The messages are still sent, and each then
                // meets its own failure and fallback.
                FHasActions = !reply.isError() && reply.value().contains(QLatin1String("actions"));
                // The list must be emptied here: a message left in it would make the next one see
                // a size above 1 and wait for an answer nobody asked for.
                const QList<TMessage> waiting = std::exchange(FWaiting, {});
                for (const TMessage &message : waiting)
                    SendNotification(message);
            });
#else
    ShowBalloon(aMessage);
#endif
}

void TtasksTrayIcon::SendNotification(const TMessage &aMessage) {
#ifdef KELO_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The body may carry simple markup: our text is shown as it is.
    const QString body = aMessage.text.toHtmlEscaped();
    // The arguments must have the exact types the service expects, hence uint(0) for the replaced
    // id: a plain 0 would travel as a signed integer.
    QDBusMessage call = QDBusMessage::createMethodCall(
        NotificationsService, NotificationsPath, NotificationsService, QStringLiteral("Notify"));
    // The default action is a click on the notification.
    QStringList actions = {QStringLiteral("default"), QStringLiteral("Show")};
    // The list alternates key and label, so the caller's actions must come in pairs too.
    if (FHasActions)
        actions += aMessage.actions;
    // The desktop entry lets the desktop show the program's name and icon with it.
    const QVariantMap hints = {{QStringLiteral("desktop-entry"), QStringLiteral("kelo")}};
    // Replacing none: several messages stay on the desktop side by side.
    call << QStringLiteral("Kelo") << uint(0) << QStringLiteral("kelo") << aMessage.title << body
         << actions << hints << aMessage.msecs;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, gNotificationTimeoutMs), this);
    // The message is captured by value: the batch it came from is gone when the answer arrives.
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, aMessage](QDBusPendingCallWatcher *aWatcher) {
            QDBusPendingReply<uint> reply = *aWatcher;
            aWatcher->deleteLater();
            if (!reply.isError()) {
                // From here on, clicks on this id are recognised as ours and lead back to the tag.
                FShown.insert(reply.value(), aMessage.tag);
                return;
            }
            // The server went away, could not start, refused or hangs: the tray's
            // balloon, if there is one, shows it instead.
            if (ShowBalloon(aMessage))
                return;
            const QDBusError error = reply.error();
            // Without an answer there is no server text worth passing on, so these two errors get
            // a fixed reason.
            const bool silent =
                error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout;
            emit MessageFailed(
                aMessage.tag,
                silent
                    ? QStringLiteral("the notification server did not answer")
                    : QStringLiteral("the notification server answered: %1").arg(error.message()));
        });
#else
    Q_UNUSED(aMessage);
#endif
}

void TtasksTrayIcon::NotificationActionInvoked(uint aId, const QString &aAction) {
    // The server tells every program of every click: only ours count.
    const auto shown = FShown.constFind(aId);
    if (shown == FShown.cend())
        return;
    // A click on the notification itself gives the same signal as a click on the balloon, without
    // a tag; a button passes its key and the tag.
    if (aAction == QLatin1String("default"))
        emit MessageClicked();
    else
        emit ActionInvoked(aAction, shown.value());
}

// However a notification ended, its id is forgotten, which keeps the table from growing; ids of
// other programs are simply not found.
void TtasksTrayIcon::NotificationClosed(uint aId, uint aReason) {
    Q_UNUSED(aReason);
    FShown.remove(aId);
}

void TtasksTrayIcon::SetTrayAvailableForTesting(int aState) {
    gTrayForTesting = aState;
}

// Applies to calls started from now on; those under way keep their old limit.
void TtasksTrayIcon::SetNotificationTimeoutForTesting(int aMSecs) {
    gNotificationTimeoutMs = aMSecs;
}

#ifdef KELO_HAVE_DBUS
#include "tasks_tray.moc"
#endif
