// The sync module's entry point and its secret store over QtKeychain.
#include "tasks_module.h"

#include <qt6keychain/keychain.h>

namespace {

// The Secret Service through QtKeychain.
class TKeychain : public ItasksSecretStore {
public:
    // The job lives on the heap and deletes itself after finishing. The connection copies aDone
    // but has no context object of the caller's, so whatever aDone captures must stay valid until
    // the job ends.
    void ReadPassword(const QString &aAccount,
                      std::function<void(const QString &, const QString &)> aDone) override {
        auto *job = new QKeychain::ReadPasswordJob(TasksKeychainService);
        job->setAutoDelete(true);
        job->setKey(aAccount);
        QObject::connect(job, &QKeychain::Job::finished, [aDone](QKeychain::Job *aJob) {
            // The signal passes the base type; the cast holds because this connection is made on a
            // ReadPasswordJob only.
            auto *read = static_cast<QKeychain::ReadPasswordJob *>(aJob);
            if (read->error() == QKeychain::NoError)
                aDone(read->textData(), QString());
            else
                aDone(QString(), read->errorString());
        });
        job->start();
    }

    void WritePassword(const QString &aAccount, const QString &aPassword,
                       std::function<void(const QString &)> aDone) override {
        auto *job = new QKeychain::WritePasswordJob(TasksKeychainService);
        job->setAutoDelete(true);
        job->setKey(aAccount);
        job->setTextData(aPassword);
        QObject::connect(job, &QKeychain::Job::finished, [aDone](QKeychain::Job *aJob) {
            // An empty string means success here, so the error text is passed on only when the job
            // reports an error.
            aDone(aJob->error() == QKeychain::NoError ? QString() : aJob->errorString());
        });
        job->start();
    }

    void DeletePassword(const QString &aAccount,
                        std::function<void(const QString &)> aDone) override {
        auto *job = new QKeychain::DeletePasswordJob(TasksKeychainService);
        job->setAutoDelete(true);
        job->setKey(aAccount);
        QObject::connect(job, &QKeychain::Job::finished, [aDone](QKeychain::Job *aJob) {
            aDone(aJob->error() == QKeychain::NoError ? QString() : aJob->errorString());
        });
        job->start();
    }
};

// Ownership passes to the caller through a plain pointer; SecretStore() puts it into its
// unique_ptr at once.
ItasksSecretStore *NewKeychain() {
    return new TKeychain;
}

// The values are matched by position, so their order must follow the fields of TtasksModuleApi.
// The loader compares Version before it hands out the table.
const TtasksModuleApi kApi = {
    KeloModuleVersion,
    TasksIcalEngine::ReadCalendar,
    TasksIcalEngine::WriteTodo,
    TasksIcalEngine::WriteCalendar,
    NewKeychain,
    TasksIcalEngine::NextOccurrence,
};

} // namespace

// C linkage keeps the name unmangled, so that dlsym finds it under KELO_MODULE_ENTRY.
extern "C" __attribute__((visibility("default"))) const TtasksModuleApi *kelo_module_api() {
    return &kApi;
}
