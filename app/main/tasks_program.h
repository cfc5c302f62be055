#pragma once

#include <memory>

class ItasksRecurrence;
class TfrmTaskList;
class TtasksDB;
class TtasksStore;
class TtasksSyncRunner;

// The parts of kelo and their order. CreateWindow makes, in this order, the settings
// store, the database object, the store on it, the sync runner, the main window (handed
// the store and the sync runner), and the services object (the command channel) with the
// channel's handlers; Release ends them in the reverse order, the application log with the
// database and the settings store (which writes its file a last time) at the very end.
class TtasksProgram {
public:
    TtasksProgram();
    ~TtasksProgram();
    TtasksProgram(const TtasksProgram &) = delete;
    TtasksProgram &operator=(const TtasksProgram &) = delete;

    // Makes the parts that are missing and the main window (hidden), and serves the
    // command channel for it: a second start shows the window, the command-line client's
    // requests run here. The error of a step is shown and the next step follows; the
    // window is there all the same (without a sync runner when that could not be made).
    // A window made again gets a new sync runner with it, as at a start. aFirstPaintFirst:
    // the window is shown at once, and what its first picture does not need waits for it.
    TfrmTaskList *CreateWindow(bool aFirstPaintFirst = false);

    // The parts; null before they are made and after Release.
    TtasksDB *Database() const { return FDatabase.get(); }
    TtasksStore *Store() const { return FStore.get(); }
    TtasksSyncRunner *SyncRunner() const { return FSyncRunner.get(); }

    // The main window, when there is one.
    std::unique_ptr<TfrmTaskList> Window;

    // Releases everything now, in the order above; the object may be used again after.
    void Release();

private:
    std::unique_ptr<TtasksDB> FDatabase;
    std::unique_ptr<ItasksRecurrence> FRecurrence; // of the store's repeat rules
    std::unique_ptr<TtasksStore> FStore;
    std::unique_ptr<TtasksSyncRunner> FSyncRunner;
};
