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

// The Secret Service through QtKeychain.
class TtasksKeychain : public ItasksSecretStore {
public:
    static inline const QString Service = QStringLiteral("Kelo CalDAV");
    void ReadPassword(const QString &aAccount,
                      std::function<void(const QString &, const QString &)> aDone) override;
    void WritePassword(const QString &aAccount, const QString &aPassword,
                       std::function<void(const QString &)> aDone) override;
    void DeletePassword(const QString &aAccount,
                        std::function<void(const QString &)> aDone) override;
};

// The process's secret store; tests put one of their own in its place.
ItasksSecretStore &SecretStore();
void SetSecretStore(std::unique_ptr<ItasksSecretStore> aStore);
