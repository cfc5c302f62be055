/*
 * Reads, writes and deletes passwords by running one QtKeychain job per request. Each call fills a
 * job, starts it and returns; the outcome arrives later through the callback, and the job deletes
 * itself. The process-wide store is made on first use unless one was set before.
 */
#include "tasks_keychain.h"

#include <qt6keychain/keychain.h>

namespace {
std::unique_ptr<ItasksSecretStore> gStore;
}

void TtasksKeychain::ReadPassword(const QString &aAccount,
                                  std::function<void(const QString &, const QString &)> aDone) {
    auto *job = new QKeychain::ReadPasswordJob(Service);
    job->setAutoDelete(true);
    job->setKey(aAccount);
    // The lambda holds its own copy of aDone, as the job finishes after this method has returned.
    QObject::connect(job, &QKeychain::Job::finished, [aDone](QKeychain::Job *aJob) {
        auto *read = static_cast<QKeychain::ReadPasswordJob *>(aJob);
        if (read->error() == QKeychain::NoError)
            aDone(read->textData(), QString());
        else
            aDone(QString(), read->errorString());
    });
    job->start();
}

void TtasksKeychain::WritePassword(const QString &aAccount, const QString &aPassword,
                                   std::function<void(const QString &)> aDone) {
    auto *job = new QKeychain::WritePasswordJob(Service);
    job->setAutoDelete(true);
    job->setKey(aAccount);
    job->setTextData(aPassword);
    QObject::connect(job, &QKeychain::Job::finished, [aDone](QKeychain::Job *aJob) {
        aDone(aJob->error() == QKeychain::NoError ? QString() : aJob->errorString());
    });
    job->start();
}

void TtasksKeychain::DeletePassword(const QString &aAccount,
                                    std::function<void(const QString &)> aDone) {
    auto *job = new QKeychain::DeletePasswordJob(Service);
    job->setAutoDelete(true);
    job->setKey(aAccount);
    QObject::connect(job, &QKeychain::Job::finished, [aDone](QKeychain::Job *aJob) {
        aDone(aJob->error() == QKeychain::NoError ? QString() : aJob->errorString());
    });
    job->start();
}

ItasksSecretStore &SecretStore() {
    if (!gStore)
        gStore = std::make_unique<TtasksKeychain>();
    return *gStore;
}

void SetSecretStore(std::unique_ptr<ItasksSecretStore> aStore) {
    // The previous store is destroyed here, so references to it from SecretStore() end too. After
    // a null, the next SecretStore() call makes a TtasksKeychain.
    gStore = std::move(aStore);
}
