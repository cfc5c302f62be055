#pragma once

#include <QApplication>

// The application object of both programs. Its notify() is the general error display:
// an error that leaves an event handler is shown in an error box and the loop goes on.
class TnuvApplication : public QApplication {
    Q_OBJECT
public:
    TnuvApplication(int &argc, char **argv);

    bool notify(QObject *aReceiver, QEvent *aEvent) override;
};

// Shows an error the way the general error display does. For work started outside an
// event handler (start-up steps) that must report and go on.
void ShowException(const std::exception &aError);

// Runs aAction and shows any error it raises; answers whether it finished without one.
template <typename F> bool RunShowingErrors(F &&aAction) {
    try {
        aAction();
        return true;
    } catch (const std::exception &e) {
        ShowException(e);
        return false;
    }
}

// A handler as Qt calls it: what it raises is shown there, so that no error unwinds
// through Qt's event handling.
template <class F> auto Guarded(F aHandler) {
    return [aHandler] { RunShowingErrors(aHandler); };
}
