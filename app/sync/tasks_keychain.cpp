/*
 * Hands out the process's one secret store, made on the first request and reused until it is
 * replaced. Making it loads the sync module; when that fails, a substitute takes its place and
 * answers each request with the load error, so callers need only the one error path.
 */
#include "tasks_keychain.h"

#include "tasks_module.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

std::unique_ptr<ItasksSecretStore> gStore;

// The store when the sync module cannot be loaded: every request fails with the reason,
// after the caller's return, as a real store answers.
class TMissingStore : public ItasksSecretStore {
public:
    explicit TMissingStore(QString aError) : FError(std::move(aError)) {}
    void ReadPassword(const QString &,
                      std::function<void(const QString &, const QString &)> aDone) override {
        // The closure holds its own copies of aDone and the error, so the answer still arrives if
        // SetSecretStore destroys this store first.
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [aDone, error = FError] { aDone(QString(), error); });
    }
    void WritePassword(const QString &, const QString &,
                       std::function<void(const QString &)> aDone) override {
        Fail(std::move(aDone));
    }
    void DeletePassword(const QString &, std::function<void(const QString &)> aDone) override {
        Fail(std::move(aDone));
    }

private:
    void Fail(std::function<void(const QString &)> aDone) {
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [aDone, error = FError] { aDone(error); });
    }
    QString FError;
};

} // namespace

ItasksSecretStore &SecretStore() {
    if (!gStore) {
        QString error;
        if (const TtasksModuleApi *api = TasksModule::Api(&error))
            gStore.reset(api->NewSecretStore());
        else
            gStore = std::make_unique<TMissingStore>(error);
    }
    return *gStore;
}

// Destroys the previous store, so references obtained from SecretStore() earlier become invalid.
// After a null aStore the next SecretStore() call builds the default one again.
void SetSecretStore(std::unique_ptr<ItasksSecretStore> aStore) {
    gStore = std::move(aStore);
}
