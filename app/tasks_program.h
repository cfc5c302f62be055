#pragma once

#include <memory>

class TfrmTaskList;

// The program-wide objects of kelo and the order in which they go at the end: the main
// window first (it writes its place through the settings store), then the database
// object, the application log, the settings store (which writes its file a last time)
// and the services object. The objects themselves are made where they are first used;
// this only ends them, once, in that order.
class TtasksProgram {
public:
    TtasksProgram();
    ~TtasksProgram();
    TtasksProgram(const TtasksProgram &) = delete;
    TtasksProgram &operator=(const TtasksProgram &) = delete;

    // The main window, when there is one.
    std::unique_ptr<TfrmTaskList> Window;

    // Releases everything now, in the order above; the object may be used again after.
    void Release();
};
