/*
 * Asks QGuiApplication how much height panels reserve on the primary screen and whether windows
 * can be placed.
 */
#include "nuv_screen.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

int GetTaskbarHeight() {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return 0;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 0;
    // 1080 less 1040 available gives 40.
    const int height = screen->geometry().height() - screen->availableGeometry().height();
    return height > 0 ? height : 0;
}

bool CanPlaceWindows() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
