#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// The program's pictures, SVG files of our own in the resources, looked up by name.
// The image list of the main window holds the 24 x 24 pictures in a fixed order; its
// buttons and menus take their pictures from it.
class TtasksImageList {
public:
    static const QStringList &Names(); // new_24 ... checklist_24, index 0 to 14
    static int Count() { return int(Names().size()); }
    static int IndexOf(const QString &aName);
    static QString ResourcePath(const QString &aName); // ":/images/<name>.svg"
    // Empty icon for an unknown name or index.
    static QIcon Icon(const QString &aName);
    static QIcon Icon(int aIndex);
    static QPixmap Pixmap(const QString &aName, int aSize = 24);
};

// The picture of the tray icon and the window.
QIcon AppIcon();
// The task list's background picture, 200 x 200 pixels.
QPixmap ListBackgroundPicture();
