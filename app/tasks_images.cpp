/*
 * Maps picture names and fixed index numbers to icons drawn from SVG files in the resources. An
 * index becomes a name through the ordered list, the name becomes a resource path, and the
 * resulting icon stays in a cache that later calls share. The functions that build a path or open
 * a picture register the resources first.
 */
#include "tasks_images.h"

#include <QFile>
#include <QHash>

// The pictures live in the resources of a static library: registered on first use, as
// nothing else would make the linker keep them.
static void EnsureImageResources() {
    static const bool registered = [] {
        // Q_INIT_RESOURCE cannot be used inside a namespace, so this helper has to stay at file
        // scope.
        Q_INIT_RESOURCE(kelo);
        return true;
    }();
    Q_UNUSED(registered);
}

const QStringList &TtasksImageList::Names() {
    // The position is the index: a name put in the middle shifts those after it, and Icon(3), now
    // cancel_24, would show another picture.
    static const QStringList names = {
        QStringLiteral("new_24"),
        QStringLiteral("edit_24"),
        QStringLiteral("save_24"),
        QStringLiteral("cancel_24"),
        QStringLiteral("delete_24"),
        QStringLiteral("settings_24"),
        QStringLiteral("exit_24"),
        QStringLiteral("apply_24"),
        QStringLiteral("list_24"),
        QStringLiteral("1hour_24"),
        QStringLiteral("4hour_24"),
        QStringLiteral("24hour_24"),
        QStringLiteral("unplanned_hour_24"),
        QStringLiteral("update_24"),
        QStringLiteral("checklist_24"),
    };
    return names;
}

int TtasksImageList::IndexOf(const QString &aName) {
    return int(Names().indexOf(aName));
}

QString TtasksImageList::ResourcePath(const QString &aName) {
    EnsureImageResources();
    return QStringLiteral(":/images/") + aName + QStringLiteral(".svg");
}

QIcon TtasksImageList::Icon(const QString &aName) {
    // Icons are shared: every button and menu item of one picture uses the same one.
    static QHash<QString, QIcon> cache;
    const auto found = cache.constFind(aName);
    if (found != cache.constEnd())
        return *found;
    QIcon icon;
    if (IndexOf(aName) >= 0 && QFile::exists(ResourcePath(aName)))
        icon = QIcon(ResourcePath(aName));
    // An empty icon is cached too, so an unknown name is checked against the resources once.
    cache.insert(aName, icon);
    return icon;
}

QIcon TtasksImageList::Icon(int aIndex) {
    if (aIndex < 0 || aIndex >= Count())
        return QIcon();
    return Icon(Names().at(aIndex));
}

QPixmap TtasksImageList::Pixmap(const QString &aName, int aSize) {
    return Icon(aName).pixmap(aSize, aSize);
}

QIcon AppIcon() {
    EnsureImageResources();
    return QIcon(QStringLiteral(":/kelo.svg"));
}

QPixmap ListBackgroundPicture() {
    EnsureImageResources();
    return QIcon(QStringLiteral(":/images/list_background.svg")).pixmap(200, 200);
}
