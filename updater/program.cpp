/*
 * Shows the updater window, runs the event loop and returns its exit code.
 */
#include "main.h"

#include "nuv_application.h"
#include "nuv_services.h"

int main(int argc, char *argv[]) {
    TnuvApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("updater"));
    QApplication::setApplicationDisplayName(QStringLiteral("Nuv Updater"));
    int result = 0;
    {
        // Scoped so the window is destroyed before ReleaseServices runs, while the application
        // object still exists.
        TfrmMain frmMain;
        frmMain.show();
        result = app.exec();
    }
    ReleaseServices();
    return result;
}
