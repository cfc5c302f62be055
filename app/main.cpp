/*
 * Shows an empty window titled Kelo and runs the event loop until the application quits.
 */
#include "nuv_application.h"

#include <QMainWindow>

int main(int argc, char *argv[])
{
    TnuvApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelo"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kelo"));
    window.resize(525, 551);
    window.show();
    return app.exec();
}
