#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// The program's pictures, looked up by name. They are drawn in SVG (resources/images) and
// turned into PNG files at build time, at 24 px and at 48 px for device pixel ratio 2
// ("<name>@2x.png", read only when a pixmap that large is asked for), so that the program
// needs no SVG engine at run time. The image list of the main window holds
// the 24 x 24 pictures in a fixed order; its buttons and menus take their pictures from it.
class TtasksImageList {
public:
    static const QStringList &Names(); // new_24 ... checklist_24, index 0 to 14
    static int Count() { return int(Names().size()); }
    static int IndexOf(const QString &aName);
    static QString ResourcePath(const QString &aName); // ":/images/<name>.png"
    // Empty icon for an unknown name or index.
    static QIcon Icon(const QString &aName);
    static QIcon Icon(int aIndex);
    static QPixmap Pixmap(const QString &aName, int aSize = 24);
};

// The sizes of the program's icon, each drawn for itself: what a title bar, task bar,
// window switcher and tray show. The window gives every size to the window manager at
// start, so there is none larger.
inline constexpr int AppIconSizes[] = {16, 22, 24, 32, 48, 64};
// The picture of the tray icon and the window, at the AppIconSizes.
QIcon AppIcon();
// The task list's background picture, 200 x 200 pixels (device independent), at the
// application's device pixel ratio: from the 400 px file where that is above 1.
QPixmap ListBackgroundPicture();
