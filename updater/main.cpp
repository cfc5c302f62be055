#include "nuv_application.h"

#include <QMainWindow>

int main(int argc, char *argv[])
{
    TnuvApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Nuv Updater"));
    window.resize(489, 330);
    window.show();
    return app.exec();
}
