#pragma once

#include <memory>

class TfrmTaskList;

// The program-wide objects of kelo and the order in which they go at the end: the main
// window first (it writes its place through the settings store), then the database
// object, the application log, the settings store (which writes its file a last time)
// and the services object.
class TtasksProgram {
public:
    TtasksProgram();
    ~TtasksProgram();
    TtasksProgram(const TtasksProgram &) = delete;
    TtasksProgram &operator=(const TtasksProgram &) = delete;

    // Creates the main window (hidden) and serves the command channel for it: a second
    // start shows the window, the command-line client's requests run here. Errors of the
    // channel's start are shown; the window is there all the same. aFirstPaintFirst: the
    // window is shown at once, and what its first picture does not need waits for it.
    TfrmTaskList *CreateWindow(bool aFirstPaintFirst = false);

    // The main window, when there is one.
    std::unique_ptr<TfrmTaskList> Window;

    // Releases everything now, in the order above; the object may be used again after.
    void Release();
};
