#pragma once

#include "tasks_sync.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class TtasksStore;
class TtasksStoreSyncLocal;

// Runs the CalDAV sync inside a program: at start, every interval, a few seconds after a
// local change, and on request ("Sync Now", "kelo sync"). One sync at a time; a request
// while one runs queues one more run. The network and the secret store are asynchronous,
// so nothing here blocks the caller. Without sync set up nothing runs at all: no timer, no
// network, no sync state file.
class TtasksSyncRunner : public QObject {
    Q_OBJECT
public:
    // Delays, adjustable for tests.
    struct Timing {
        int startDelayMs = 1000;  // after the window's first paint
        int changeDelayMs = 5000; // after a local change, coalesced
    };
    static Timing &timing();

    // Syncs the tasks of aStore (which must outlive the runner); a write there that is not
    // the sync's own schedules a sync. aIniFile: the settings file holding the [caldav]
    // section, read here.
    TtasksSyncRunner(TtasksStore &aStore, const QString &aIniFile, QObject *aParent = nullptr);
    ~TtasksSyncRunner() override;

    // Reads the settings; when sync is set up, starts the interval timer and syncs once.
    void Start();
    // Reads the settings again (after the settings dialog): a new interval, sync off, or
    // sync on. The password is read again at the next run.
    void Reconfigure();
    const TtasksSyncSettings &SyncSettings() const { return FSettings; }
    bool IsSetUp() const { return FSettings.IsSetUp(); }

    // A sync now, or right after the one running. Answers the number of the run that will
    // cover the request; 0 when sync is not set up. With aAcceptServerDeletes that run
    // deletes here the tasks the server no longer lists, even when it lists none.
    int RequestSync(bool aAcceptServerDeletes = false);
    // Tasks or tags changed here: a sync follows after the change delay.
    void LocalChanged();

    bool IsRunning() const { return FRunning; }
    // "synced 12:04" or "sync failed: <reason>"; empty before the first run ends.
    const QString &StateText() const { return FStateText; }
    // The tasks the last run kept although the server no longer lists them (it then did not
    // count as a success); 0 otherwise.
    int KeptTasks() const { return FKept; }
    // The outcome of run aRun once it ended: false while it is pending.
    bool Outcome(int aRun, bool &aOk, QString &aText) const;
    // The number of the last run that ended.
    int LastFinishedRun() const { return FFinishedRun; }

signals:
    // A run ended; aText is StateText().
    void StateChanged(const QString &aText);
    // A run changed tasks or tags of this machine: lists showing them should reload.
    void LocalTasksChanged();

private:
    class TCountingLocal;
    void RunNow();
    void Run(const QString &aPassword);
    // aFailed: the run failed (not merely incomplete).
    void Ended(bool aOk, const QString &aText, bool aFailed);

    TtasksStore &FStore;
    QString FIniFile;
    TtasksSyncSettings FSettings;
    bool FStarted = false;
    QTimer FIntervalTimer;
    QTimer FChangeTimer;
    std::unique_ptr<TCountingLocal> FLocal;
    std::unique_ptr<TtasksSync> FSync;
    bool FRunning = false;
    bool FPending = false;
    bool FAcceptNext = false; // the next run accepts the server's deletions
    int FKept = 0;
    int FRunNumber = 0;
    int FFinishedRun = 0;
    QHash<int, QPair<bool, QString>> FOutcomes; // the last few runs
    QString FStateText;
    QString FPassword;
    bool FHavePassword = false;
    quint64 FGeneration = 0; // settings changes; a late password read of older ones is dropped
};
