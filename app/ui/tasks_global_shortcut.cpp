/*
 * Talks to the desktop portal over the session bus in a chain of asynchronous steps. Start asks
 * for the interface version, then CreateSession and BindShortcuts each go out through Request,
 * whose Response signal calls the slot that takes the next step. The chain ends in Finish, with
 * false as soon as a step fails. FPortal, learnt from the first reply, and FSession, learnt from
 * the second step, are needed by the steps after them, so the order is fixed. Without
 * KELO_HAVE_DBUS, Start only reports that nothing was bound.
 */
#include "tasks_global_shortcut.h"

#ifdef KELO_HAVE_DBUS
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <functional>
#include <utility>

// One shortcut as the portal takes it: its id and its properties (a(sa{sv}) on the bus).
struct TtasksPortalShortcut {
    QString Id;
    QVariantMap Properties;
};
// Lets the struct travel inside a QVariant, as BindShortcuts passes it.
Q_DECLARE_METATYPE(TtasksPortalShortcut)

QDBusArgument &operator<<(QDBusArgument &aArgument, const TtasksPortalShortcut &aShortcut) {
    // The fields go out in the order of the bus signature, id before properties; the reading
    // operator below must keep the same order.
    aArgument.beginStructure();
    aArgument << aShortcut.Id << aShortcut.Properties;
    aArgument.endStructure();
    return aArgument;
}

const QDBusArgument &operator>>(const QDBusArgument &aArgument, TtasksPortalShortcut &aShortcut) {
    aArgument.beginStructure();
    aArgument >> aShortcut.Id >> aShortcut.Properties;
    aArgument.endStructure();
    return aArgument;
}

namespace {
const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Hears the portal's Activated signal (session, shortcut id, time, options).
class TActivationReceiver : public QObject {
    Q_OBJECT
public:
    TActivationReceiver(std::function<void(const QString &, const QString &)> aOnActivated,
                        QObject *aParent)
        : QObject(aParent)
        , FOnActivated(std::move(aOnActivated)) {}

public slots:
    // Takes the whole message, so the slot need not match the signal's argument types. value()
    // yields an invalid QVariant for a missing argument, so a short message gives empty strings
    // instead of an index error.
    void Activated(const QDBusMessage &aMessage) {
        const QList<QVariant> arguments = aMessage.arguments();
        FOnActivated(qvariant_cast<QDBusObjectPath>(arguments.value(0)).path(),
                     arguments.value(1).toString());
    }

private:
    std::function<void(const QString &, const QString &)> FOnActivated;
};
} // namespace
#endif

const QString TtasksGlobalShortcut::ShortcutId = QStringLiteral("new-task");
const QString TtasksGlobalShortcut::PreferredTrigger = QStringLiteral("CTRL+SHIFT+Q");

TtasksGlobalShortcut::TtasksGlobalShortcut(QObject *aParent)
    : QObject(aParent) {}

void TtasksGlobalShortcut::Start() {
#ifdef KELO_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // This runs before Start returns, so whoever waits for BindingFinished must be connected
        // before calling Start.
        Finish(false);
        return;
    }
    // Both the struct and its list need registering before BindShortcuts sends them: QtDBus cannot
    // marshal a custom type it has not been told about.
    qDBusRegisterMetaType<TtasksPortalShortcut>();
    qDBusRegisterMetaType<QList<TtasksPortalShortcut>>();
    // The portal runs on most desktops, but offers global shortcuts only where the
    // desktop has them: its version property says so.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        PortalService, PortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    ask << ShortcutsInterface << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *aWatcher) {
                aWatcher->deleteLater();
                if (aWatcher->isError()) {
                    Finish(false);
                    return;
                }
                // The portal's signals are heard from the connection that answered.
                FPortal = aWatcher->reply().service();
                // Needs FPortal set, since the signal connections made from here on filter by that
                // sender.
                CreateSession();
            });
#else
    Finish(false);
#endif
}

void TtasksGlobalShortcut::CreateSession() {
#ifdef KELO_HAVE_DBUS
    auto *receiver = new TActivationReceiver(
        [this](const QString &aSession, const QString &aId) { ShortcutActivated(aSession, aId); },
        this);
    // Connected before the session exists, so no activation is lost later; ShortcutActivated drops
    // those that come before the binding is done.
    QDBusConnection::sessionBus().connect(FPortal, PortalPath, ShortcutsInterface,
                                          QStringLiteral("Activated"), receiver,
                                          SLOT(Activated(QDBusMessage)));

    const QVariantMap options = {{QStringLiteral("session_handle_token"), QStringLiteral("kelo")}};
    Request(QStringLiteral("CreateSession"), {options}, SLOT(SessionCreated(uint, QVariantMap)));
#endif
}

void TtasksGlobalShortcut::SessionCreated(uint aResponse, const QVariantMap &aResults) {
    FSession = aResults.value(QStringLiteral("session_handle")).toString();
    // Response code 0 means success. A missing handle reads as an empty string and counts as
    // failure too, because BindShortcuts needs it as an object path.
    if (aResponse != 0 || FSession.isEmpty()) {
        Finish(false);
        return;
    }
    BindShortcuts();
}

void TtasksGlobalShortcut::BindShortcuts() {
#ifdef KELO_HAVE_DBUS
    const QList<TtasksPortalShortcut> shortcuts = {
        {ShortcutId,
         {{QStringLiteral("description"), QStringLiteral("New Task")},
          {QStringLiteral("preferred_trigger"), PreferredTrigger}}}};
    Request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(FSession)), QVariant::fromValue(shortcuts),
             QString(), QVariantMap()},
            SLOT(ShortcutsBound(uint, QVariantMap)));
#endif
}

void TtasksGlobalShortcut::ShortcutsBound(uint aResponse, const QVariantMap &aResults) {
    Q_UNUSED(aResults);
    Finish(aResponse == 0);
}

void TtasksGlobalShortcut::ShortcutActivated(const QString &aSession, const QString &aId) {
    // The signal connection does not filter by session, so both the session and the id are
    // compared here.
    if (FBound && aSession == FSession && aId == ShortcutId)
        emit Activated();
}

void TtasksGlobalShortcut::Request(const QString &aMethod, QList<QVariant> aArguments,
                                   const char *aSlot) {
#ifdef KELO_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The portal answers on /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER
    // being our unique name without its colon and with its dots as underscores.
    const QString token = QStringLiteral("kelo%1").arg(++FTokens);
    // With the unique name ":1.42" the sender becomes "1_42", and the first request listens on
    // /org/freedesktop/portal/desktop/request/1_42/kelo1; the next one ends in kelo2.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    auto listen = [this, aSlot](const QString &aPath) {
        QDBusConnection session = QDBusConnection::sessionBus();
        // One request is listened to at a time: the former path is dropped with the slot it was
        // connected to, which is why FRequestSlot is kept beside FRequestPath.
        if (!FRequestPath.isEmpty())
            session.disconnect(FPortal, FRequestPath, RequestInterface, QStringLiteral("Response"),
                               this, FRequestSlot);
        FRequestPath = aPath;
        FRequestSlot = aSlot;
        session.connect(FPortal, aPath, RequestInterface, QStringLiteral("Response"), this, aSlot);
    };
    listen(PortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);
    // The options map must be the last argument, and the list must not be empty. The token put in
    // it has to be the one in the path listened to above.
    QVariantMap options = aArguments.last().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    aArguments.last() = options;
    QDBusMessage call =
        QDBusMessage::createMethodCall(PortalService, PortalPath, ShortcutsInterface, aMethod);
    call.setArguments(aArguments);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, listen](QDBusPendingCallWatcher *aWatcher) {
                aWatcher->deleteLater();
                QDBusPendingReply<QDBusObjectPath> reply = *aWatcher;
                // A failed call gets no Response signal, so the chain has to end here.
                if (reply.isError()) {
                    Finish(false);
                    return;
                }
                // An older portal may choose another path: its answer comes there.
                if (reply.value().path() != FRequestPath)
                    listen(reply.value().path());
            });
#else
    Q_UNUSED(aMethod);
    Q_UNUSED(aArguments);
    Q_UNUSED(aSlot);
#endif
}

void TtasksGlobalShortcut::Finish(bool aBound) {
    // Set before the signal, so that a receiver calling IsBound already sees the new state.
    FBound = aBound;
    emit BindingFinished(aBound);
}

#ifdef KELO_HAVE_DBUS
#include "tasks_global_shortcut.moc"
#endif
