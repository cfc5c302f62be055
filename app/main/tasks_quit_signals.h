#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal of the event loop, so that the program ends by
// its orderly path (window keys written, settings flushed) instead of dying on the spot.
// The handler only writes the signal number into a pipe; everything else runs on the
// user-interface thread.
class TtasksQuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers once per process; later calls answer the same object.
    // Null where the platform has no such signals or the pipe cannot be made.
    static TtasksQuitSignals *Install();

    // Closes every modal box and dialog open (answered as cancelled), innermost first, so
    // that the code waiting on them returns and the program can end by its usual path.
    static void CloseModalWindows();

signals:
    void quitRequested(int aSignal);

private:
    explicit TtasksQuitSignals(int aReadFd);
    void ReadPending();

    int FReadFd;
    QSocketNotifier *FNotifier;
};
