#include "kelo_secret_service.h"

#include "tasks_keychain.h"

#include <QTest>

bool TkeloSecretService::Start() {
    FBus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!FBus.waitForStarted() || !QTest::qWaitFor([this] { return FBus.canReadLine(); }, 10000)) {
        qWarning("dbus-daemon did not start");
        return false;
    }
    const QByteArray address = FBus.readLine().trimmed();
    if (address.isEmpty())
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    FKeyring.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    FKeyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FKeyring.start(QStringLiteral("gnome-keyring-daemon"),
                   {"--foreground", "--unlock", "--components=secrets"});
    if (!FKeyring.waitForStarted()) {
        qWarning("gnome-keyring-daemon did not start");
        return false;
    }
    FKeyring.write("keyring-password");
    FKeyring.closeWriteChannel();
    return true;
}

void TkeloSecretService::Stop() {
    for (QProcess *process : {&FKeyring, &FBus}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished();
        }
    }
}

bool TkeloSecretService::StorePassword(const QString &aAccount, const QString &aPassword) {
    QString error = QStringLiteral("no answer");
    bool answered = false;
    SecretStore().WritePassword(aAccount, aPassword, [&](const QString &aError) {
        error = aError;
        answered = true;
    });
    if (!QTest::qWaitFor([&] { return answered; }, 20000))
        return false;
    if (!error.isEmpty())
        qWarning("secret store: %s", qPrintable(error));
    return error.isEmpty();
}
