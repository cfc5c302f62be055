#include "nuv_application.h"
#include "tasks_cli.h"
#include "tasks_form_main.h"
#include "tasks_instance.h"
#include "tasks_program.h"
#include "tasks_quit_signals.h"
#include "tasks_themes.h"
#include "tasks_translations.h"

#include <QAbstractScrollArea>
#include <QTimer>
#include <cstdio>

namespace {

// A measuring aid for the start-up benchmark: with KELO_BENCH_FIRST_PAINT set, the
// program prints "painted" once its task list has been painted for the first time and
// ends by its usual path (with KELO_BENCH_STAY set it stays, for reading its memory).
class TFirstPaintProbe : public QObject {
public:
    bool eventFilter(QObject *aWatched, QEvent *aEvent) override {
        if (aEvent->type() == QEvent::Paint && !FDone) {
            FDone = true;
            QTimer::singleShot(0, [] {
                std::printf("painted\n");
                std::fflush(stdout);
                if (!qEnvironmentVariableIsSet("KELO_BENCH_STAY"))
                    QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(aWatched, aEvent);
    }

private:
    bool FDone = false;
};

} // namespace

int main(int argc, char *argv[]) {
    // With arguments kelo is the command-line client: no window, tray or listener.
    if (argc > 1)
        return TasksCli::Main(argc, argv);
    TnuvApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelo"));
    // The texts in the language of the system's locale; English when none fits.
    TtasksTranslations translations(QLocale::system());
    // One kelo per user: when one runs already, it shows its window and this start ends.
    if (TtasksInstance::HandOverToRunning())
        return 0;
    // From the start on, SIGTERM and SIGINT wait in the event loop instead of killing us.
    TtasksQuitSignals *quitSignals = TtasksQuitSignals::Install();
    // The program lives on in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // No application display name: the window system would add it to every window's title
    // ("Settings — Kelo"). The application name already names the main window and the
    // message boxes.
    TtasksThemes::TrySetStyle(QStringLiteral("Turquoise Gray"));

    // Ends the window and the program-wide objects in their order when main returns.
    TtasksProgram program;

    // "Exit", an allowed close, SIGTERM and SIGINT all leave the loop the same way; the
    // terminate command of the command channel asks the application to quit, which the
    // window lets through. A quit signal is heard from here on: one that comes while the
    // window is still being created (an error box of the start is open) ends every loop
    // running, that box's too, and the main loop is then not entered at all.
    auto endLoop = [] { QCoreApplication::exit(0); };
    bool quitBeforeLoop = false;
    if (quitSignals)
        QObject::connect(quitSignals, &TtasksQuitSignals::quitRequested, &app, [&quitBeforeLoop] {
            quitBeforeLoop = true;
            TtasksQuitSignals::CloseModalWindows();
            QCoreApplication::exit(0);
        });

    // Created hidden; FormCreate runs in the constructor. The window is shown right
    // after, so the rest of the list and the tray icon wait for its first paint.
    TfrmTaskList *window = program.CreateWindow(true);
    QObject::connect(window, &TfrmTaskList::programEndRequested, &app, endLoop);

    TFirstPaintProbe probe;
    if (qEnvironmentVariableIsSet("KELO_BENCH_FIRST_PAINT"))
        if (auto *list = window->findChild<QAbstractScrollArea *>(QStringLiteral("treeTaskList")))
            list->viewport()->installEventFilter(&probe);

    // The window becomes visible when the loop starts.
    QTimer::singleShot(0, window, [window] { window->show(); });
    return quitBeforeLoop ? 0 : app.exec();
}
