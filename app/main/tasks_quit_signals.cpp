/*
 * Carries a signal from its handler to the event loop through a socket pair. The handler writes
 * the signal number to one end; a notifier on the other end wakes the loop, which reads the number
 * and emits quitRequested. Install sets the handlers last, because the handler writes to the pair
 * without checking that it exists.
 */
#include "tasks_quit_signals.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
#ifdef Q_OS_UNIX
int gPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int aSignal) {
    // The interrupted code may still need its errno, which write can overwrite.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(aSignal);
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
    errno = saved;
}
#endif
TtasksQuitSignals *gInstance = nullptr;
} // namespace

TtasksQuitSignals::TtasksQuitSignals(int aReadFd)
    : FReadFd(aReadFd)
    , FNotifier(new QSocketNotifier(qintptr(aReadFd), QSocketNotifier::Read, this)) {
    connect(FNotifier, &QSocketNotifier::activated, this, &TtasksQuitSignals::ReadPending);
}

void TtasksQuitSignals::ReadPending() {
#ifdef Q_OS_UNIX
    unsigned char byte = 0;
    // Takes one byte per activation; if SIGTERM and SIGINT both wait, the notifier fires again for
    // the second.
    if (::read(FReadFd, &byte, 1) == 1)
        emit quitRequested(int(byte));
#endif
}

TtasksQuitSignals *TtasksQuitSignals::Install() {
    if (gInstance)
        return gInstance;
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gPipe) != 0)
        return nullptr;
    // A full pipe must never block the handler: further signals are then dropped, one
    // pending request is enough.
    ::fcntl(gPipe[1], F_SETFL, ::fcntl(gPipe[1], F_GETFL) | O_NONBLOCK);
    gInstance = new TtasksQuitSignals(gPipe[0]);
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // Lets interrupted calls such as a blocking read resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return gInstance;
#else
    return nullptr;
#endif
}

void TtasksQuitSignals::CloseModalWindows() {
    // Each pass closes the innermost; one that refuses to close ends the loop.
    QWidget *last = nullptr;
    while (QWidget *modal = QApplication::activeModalWidget()) {
        if (modal == last)
            break;
        last = modal;
        // reject() ends a dialog's exec() as cancelled; other modal widgets have only close().
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }
}
