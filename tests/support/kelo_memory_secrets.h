#pragma once

#include "tasks_keychain.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QString>
#include <functional>

// The secret store of the window's sync tests: passwords in memory, answered on the event
// loop as the real one does.
class TMemorySecrets : public ItasksSecretStore {
public:
    void ReadPassword(const QString &aAccount,
                      std::function<void(const QString &, const QString &)> aDone) override {
        const bool found = Passwords.contains(aAccount);
        const QString password = Passwords.value(aAccount);
        QMetaObject::invokeMethod(
            qApp,
            [aDone, found, password] {
                aDone(password, found ? QString() : QStringLiteral("Entry not found"));
            },
            Qt::QueuedConnection);
    }
    void WritePassword(const QString &aAccount, const QString &aPassword,
                       std::function<void(const QString &)> aDone) override {
        Passwords.insert(aAccount, aPassword);
        QMetaObject::invokeMethod(
            qApp, [aDone] { aDone(QString()); }, Qt::QueuedConnection);
    }
    void DeletePassword(const QString &aAccount,
                        std::function<void(const QString &)> aDone) override {
        Passwords.remove(aAccount);
        QMetaObject::invokeMethod(
            qApp, [aDone] { aDone(QString()); }, Qt::QueuedConnection);
    }
    static inline QHash<QString, QString> Passwords;
};
