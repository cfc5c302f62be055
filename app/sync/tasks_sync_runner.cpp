/*
 * Decides when a sync runs and follows each run from request to outcome. Timers, store writes and
 * direct requests lead to RequestSync, which either starts RunNow or, while FRunning is set, marks
 * one more run as pending. RunNow obtains the password, Run hands it to TtasksSync, and the
 * Finished or Failed signal comes back through Ended, which records the outcome under the run's
 * number and starts the pending run. FGeneration ties a password read to the settings it was begun
 * with.
 */
#include "tasks_sync_runner.h"

#include "nuv_utils.h"
#include "tasks_keychain.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_store.h"
#include "tasks_sync_store.h"

#include <QPointer>
#include <algorithm>

namespace {
// The outcomes kept for "kelo sync" clients that ask after the run ended.
constexpr int KeptOutcomes = 32;
// QTimer counts milliseconds in an int: about 24 days at most.
constexpr int MaxIntervalMinutes = 35000;
} // namespace

// The store, counting what the sync writes there, and telling the runner that those writes
// are the sync's own (they need no sync of their own).
class TtasksSyncRunner::TCountingLocal : public ItasksSyncLocal {
public:
    explicit TCountingLocal(TtasksStore &aStore)
        : FStore(aStore) {}
    QList<TtasksLocalTask> ReadAll() override { return FStore.ReadAll(); }
    QString Insert(const TtasksLocalTask &aTask) override {
        return Write([&] { return FStore.Insert(aTask); });
    }
    void Update(const TtasksLocalTask &aTask) override {
        Write([&] {
            FStore.Update(aTask);
            return QString();
        });
    }
    void Remove(const QString &aId) override {
        Write([&] {
            FStore.Remove(aId);
            return QString();
        });
    }
    QString FindOrCreateTag(const QString &aTitle) override {
        return Write([&] { return FStore.FindOrCreateTag(aTitle); });
    }
    void SetSource(const TtasksSource &aSource) { FStore.SetSource(aSource); }
    void BeginBatch() override { FStore.BeginBatch(); }
    void CommitBatch() override { FStore.CommitBatch(); }
    void RollbackBatch() override { FStore.RollbackBatch(); }

    int Writes = 0;
    bool Applying = false;

private:
    // Applying is true just while the store call runs, so a written signal delivered inside it
    // does not schedule another sync. It is lowered on the exception path too; left up, it would
    // make the runner ignore later changes by the user.
    template <class F> QString Write(F aWrite) {
        Applying = true;
        ++Writes; // counted even when it fails: part of it may be stored
        try {
            const QString result = aWrite();
            Applying = false;
            return result;
        } catch (...) {
            Applying = false;
            throw;
        }
    }
    TtasksStoreSyncLocal FStore;
};

TtasksSyncRunner::Timing &TtasksSyncRunner::timing() {
    static Timing value;
    return value;
}

TtasksSyncRunner::TtasksSyncRunner(TtasksStore &aStore, const QString &aIniFile, QObject *aParent)
    : QObject(aParent)
    , FStore(aStore)
    , FIniFile(aIniFile)
    , FLocal(std::make_unique<TCountingLocal>(aStore)) {
    FChangeTimer.setSingleShot(true);
    connect(&FChangeTimer, &QTimer::timeout, this, [this] { RequestSync(); });
    connect(&FIntervalTimer, &QTimer::timeout, this, [this] { RequestSync(); });
    // Only the settings are read here: a request may come before Start.
    FSettings = TtasksSyncSettings::Load(FIniFile);
    connect(&FStore, &TtasksStore::written, this, [this] {
        if (!FLocal->Applying)
            LocalChanged();
    });
}

// The store may outlive the runner, so its signal is cut first. FSync works through a raw pointer
// to FLocal and has to go before it.
TtasksSyncRunner::~TtasksSyncRunner() {
    disconnect(&FStore, nullptr, this, nullptr);
    FSync.reset();
}

void TtasksSyncRunner::Start() {
    FStarted = true;
    Reconfigure();
    // Reconfigure may have started a run already, when the address in the file changed after the
    // constructor read it. The FRunning check keeps that from queuing a second one.
    if (FSettings.IsSetUp() && !FRunning)
        RequestSync();
}

void TtasksSyncRunner::Reconfigure() {
    const TtasksSyncSettings before = FSettings;
    FSettings = TtasksSyncSettings::Load(FIniFile);
    // A password read still under way carries the old number; its callback sees the difference and
    // begins again with the new account.
    ++FGeneration;
    FHavePassword = false;
    FPassword.clear();
    if (!FStarted)
        return;
    if (!FSettings.IsSetUp()) {
        FIntervalTimer.stop();
        FChangeTimer.stop();
        return;
    }
    // The limit is applied before multiplying: 35000 minutes make 2,100,000,000 ms, which fits an
    // int, while 40000 would make 2,400,000,000 and overflow.
    FIntervalTimer.start(std::min(FSettings.IntervalMinutes, MaxIntervalMinutes) * 60000);
    // A new interval alone just restarts the timer; a sync follows at once when the server, the
    // user or the encryption rule differs.
    const bool changed = before.Url != FSettings.Url || before.User != FSettings.User ||
                         before.AllowUnencrypted != FSettings.AllowUnencrypted;
    if (changed)
        RequestSync();
}

// Requests made during a run share the next one: while run 4 is under way, two callers both get 5.
// The accept flag is joined with "or", so a later plain request does not cancel it before Run
// takes it.
int TtasksSyncRunner::RequestSync(bool aAcceptServerDeletes) {
    if (!FSettings.IsSetUp())
        return 0;
    FAcceptNext = FAcceptNext || aAcceptServerDeletes;
    if (FRunning) {
        FPending = true;
        return FRunNumber + 1;
    }
    FChangeTimer.stop();
    RunNow();
    return FRunNumber;
}

// An active timer is not restarted, so the delay counts from the first change: with 5000 ms, edits
// at 0, 2 and 4 seconds give one sync at 5 seconds, and steady editing cannot postpone it.
void TtasksSyncRunner::LocalChanged() {
    if (!FStarted || !FSettings.IsSetUp() || FChangeTimer.isActive())
        return;
    FChangeTimer.start(timing().changeDelayMs);
}

bool TtasksSyncRunner::Outcome(int aRun, bool &aOk, QString &aText) const {
    if (aRun <= 0 || aRun > FFinishedRun)
        return false;
    // With 32 outcomes kept, the end of run 40 drops run 8; asking for run 8 then gives the result
    // of run 40.
    const auto found = FOutcomes.constFind(aRun);
    if (found == FOutcomes.cend()) {
        // Long gone: what is known now stands for it.
        aOk = FOutcomes.value(FFinishedRun).first;
        aText = FOutcomes.value(FFinishedRun).second;
        return true;
    }
    aOk = found->first;
    aText = found->second;
    return true;
}

void TtasksSyncRunner::RunNow() {
    // Raised before the password is there, so that requests arriving during the read are queued
    // instead of starting a second run.
    FRunning = true;
    ++FRunNumber;
    if (FSettings.User.isEmpty() || FHavePassword)
        return Run(FPassword);
    const quint64 generation = FGeneration;
    QPointer<TtasksSyncRunner> self(this);
    SecretStore().ReadPassword(
        FSettings.Account(), [self, generation](const QString &aPassword, const QString &aError) {
            if (!self)
                return;
            // RunNow counts up again, so the number is taken back first: the restarted run keeps
            // the one its callers already hold.
            if (generation != self->FGeneration) {
                // The settings changed meanwhile: read the password of the new account.
                --self->FRunNumber;
                return self->RunNow();
            }
            if (!aError.isEmpty()) {
                const QString text =
                    QStringLiteral("the password could not be read from the secret store: %1")
                        .arg(aError);
                TasksLog().WriteLine(QStringLiteral("Sync failed: %1").arg(text));
                return self->Ended(false, QStringLiteral("sync failed: ") + text, true);
            }
            self->FPassword = aPassword;
            self->FHavePassword = true;
            self->Run(aPassword);
        });
}

void TtasksSyncRunner::Run(const QString &aPassword) {
    // Sync can be turned off while the password is being read. Going through Ended lowers FRunning
    // and gives waiting callers an outcome.
    if (!FSettings.IsSetUp())
        return Ended(false, QStringLiteral("sync failed: sync is not set up"), true);
    if (!FSync) {
        FSync = std::make_unique<TtasksSync>(FLocal.get(), FStore.Database());
        connect(FSync.get(), &TtasksSync::Finished, this,
                [this](const QString &aText) { Ended(FSync->LastComplete(), aText, false); });
        connect(FSync.get(), &TtasksSync::Failed, this, [this](const QString &aText) {
            Ended(false, QStringLiteral("sync failed: ") + aText, true);
        });
    }
    FSync->Configure(FSettings, aPassword);
    // The history names the server each change came from (never a password typed into
    // its address).
    FLocal->SetSource(TtasksSource::Of(
        TtasksSource::Sync, FSettings.Url.adjusted(QUrl::RemoveUserInfo).toString()));
    FLocal->Writes = 0;
    // Taken and cleared before Start, so a request made from then on applies to the following run.
    const bool accept = FAcceptNext;
    FAcceptNext = false;
    FSync->Start(accept);
}

void TtasksSyncRunner::Ended(bool aOk, const QString &aText, bool aFailed) {
    FRunning = false;
    FKept = !aFailed && FSync ? FSync->LastKept() : 0;
    FFinishedRun = FRunNumber;
    FStateText = aText;
    FOutcomes.insert(FRunNumber, {aOk, aText});
    FOutcomes.remove(FRunNumber - KeptOutcomes);
    if (aFailed) {
        // A wrong password is read again from the store next time.
        FHavePassword = false;
        FPassword.clear();
    }
    // Read before the reset and whether or not the run failed, since a failed run may have stored
    // some changes. The signals come after the fields are updated, so their receivers see the
    // finished run.
    const bool changed = FLocal->Writes > 0;
    FLocal->Writes = 0;
    if (changed)
        emit LocalTasksChanged();
    emit StateChanged(aText);
    if (FPending) {
        FPending = false;
        // The next run starts from the event loop, once the signal that led here has returned. A
        // receiver may have started a run by then; that one bears the promised number, so nothing
        // more is started.
        QTimer::singleShot(0, this, [this] {
            if (!FRunning)
                RequestSync();
        });
    }
}
