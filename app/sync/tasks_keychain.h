#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// Where the sync password lives: the desktop's secret store. Never in a file, never in the
// log. Asynchronous, as the secret store may ask the user to unlock it.
class ItasksSecretStore {
public:
    virtual ~ItasksSecretStore() = default;
    // aDone(password, error): the error is empty on success; a missing entry gives an
    // empty password and an error.
    virtual void ReadPassword(const QString &aAccount,
                              std::function<void(const QString &, const QString &)> aDone) = 0;
    virtual void WritePassword(const QString &aAccount, const QString &aPassword,
                               std::function<void(const QString &)> aDone) = 0;
    virtual void DeletePassword(const QString &aAccount,
                                std::function<void(const QString &)> aDone) = 0;
};

// The service name of Kelo's entries in the Secret Service.
inline const QString TasksKeychainService = QStringLiteral("Kelo CalDAV");

// The process's secret store: the Secret Service through QtKeychain, in the sync module.
// Without the module every request fails with the reason. Tests put one of their own in
// its place.
ItasksSecretStore &SecretStore();
void SetSecretStore(std::unique_ptr<ItasksSecretStore> aStore);
