#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

// A session bus of the test's own: a dbus-daemon that starts no services by itself, so
// that only the desktop services a test plays answer on it.
class TkeloPrivateBus {
public:
    ~TkeloPrivateBus();
    // Starts the bus; false (with the reason) where dbus-daemon is missing or fails.
    bool Start(QString *aError);
    void Stop();
    QString Address() const { return FAddress; }
    // A connection of its own to the bus, for a service the test plays.
    QDBusConnection Connect(const QString &aName);

private:
    QTemporaryDir FDir;
    QProcess FDaemon;
    QString FAddress;
    QStringList FConnections;
};

// A desktop notification server: it records every notification and answers new ids as a
// desktop does, and clicks them on request. It can also refuse every notification with an
// error, or hang: take the calls and never answer.
class TkeloFakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    static const QString Service;
    static const QString Path;

    enum class TMode { Answer, Refuse, Hang };
    TMode mode = TMode::Answer;

    struct TCall {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
        uint id;
    };
    QList<TCall> calls;
    QStringList capabilities = {QStringLiteral("body")};

    // Serves on aBus under the well-known name (again, after Withdraw); Withdraw gives the
    // name up: no server runs then.
    bool Serve(QDBusConnection aBus);
    void Withdraw();

    // The summaries of all notifications so far, in order.
    QStringList Summaries() const;
    // The summary of the newest notification; empty before the first has arrived.
    QString LastSummary() const { return calls.isEmpty() ? QString() : calls.last().summary; }
    // The newest notification of that summary, or null.
    const TCall *Find(const QString &aSummary) const;

    // The user clicks a notification (or one of its actions), or closes it.
    bool Click(uint aId, const QString &aAction = QStringLiteral("default"));
    bool Close(uint aId);

public slots:
    uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expire_timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id) { Q_UNUSED(id); }
    QString GetServerInformation(QString &vendor, QString &version, QString &spec_version);

private:
    QDBusConnection FBus = QDBusConnection(QString());
    uint FNextId = 41;
};

// The desktop's tray host as seen over D-Bus (org.kde.StatusNotifierWatcher): programs
// register their tray items with it; it keeps where each item is served.
class TkeloFakeTrayWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)

public:
    static const QString Service;
    static const QString Path;

    struct TItem {
        QString service;
        QString path;
    };
    QList<TItem> items;

    bool Serve(QDBusConnection aBus);
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }
    QStringList RegisteredStatusNotifierItems() const;

public slots:
    // The item names its service (or only its path, on the caller's connection).
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message);
    void RegisterStatusNotifierHost(const QString &service) { Q_UNUSED(service); }

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
};
