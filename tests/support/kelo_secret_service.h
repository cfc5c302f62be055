#pragma once

#include <QProcess>
#include <QString>

// A session bus of the test's own with a Secret Service on it (gnome-keyring with an
// unlocked keyring in the test's home): the password of a sync lives there, as on a
// desktop. Start points DBUS_SESSION_BUS_ADDRESS of this process at the bus, so that the
// kelo processes the test starts find it too.
class TkeloSecretService {
public:
    // False (with a warning) when the bus or the keyring did not start.
    bool Start();
    void Stop();
    ~TkeloSecretService() { Stop(); }

    // Stores the password for aAccount, as the settings dialog does; false when the store
    // did not take it within 20 s.
    static bool StorePassword(const QString &aAccount, const QString &aPassword);

private:
    QProcess FBus;
    QProcess FKeyring;
};
