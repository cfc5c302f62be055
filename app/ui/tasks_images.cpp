#include "tasks_images.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>

// The pictures live in the resources of a static library: registered on first use, as
// nothing else would make the linker keep them.
static void EnsureImageResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(kelo);
        return true;
    }();
    Q_UNUSED(registered);
}

// One PNG file of the resources. The reader is told the format and not to guess it: when
// it guesses, it asks every image format plugin first and so loads them all, the SVG one
// with the SVG library among them. A picture that is missing or unreadable comes back
// null.
static QPixmap ReadPicture(const QString &aPath) {
    EnsureImageResources();
    QImageReader reader(aPath, "png");
    reader.setAutoDetectImageFormat(false);
    QPixmap picture = QPixmap::fromImage(reader.read());
    picture.setDevicePixelRatio(1.0); // the reader marks "@2x" files as ratio 2
    return picture;
}

static QString LargePath(const QString &aPath) {
    return aPath.left(aPath.size() - 4) + QStringLiteral("@2x.png");
}

namespace {

// An icon over square PNG files of several sizes, each read when a pixmap that size is
// first asked for: a screen at device pixel ratio 1 never reads the twice as large files,
// and sizes nobody asks for cost no memory. A request is served from the smallest file at
// least that large (made smaller where it is larger), else from the largest. Disabled and
// other modes are made from it by the style, as for any icon. With aKeep the pictures
// read stay for the next request (buttons paint often); without, each request reads its
// file again (the program's icon: its window and tray ask for it once, at every size).
class TPictureEngine : public QIconEngine {
public:
    struct TFile {
        int Size;
        QString Path;
        QPixmap Picture; // empty until asked for
    };

    // aFiles by growing size.
    TPictureEngine(QList<TFile> aFiles, bool aKeep)
        : FFiles(std::move(aFiles))
        , FKeep(aKeep) {}

    QIconEngine *clone() const override { return new TPictureEngine(*this); }
    QString key() const override { return QStringLiteral("TPictureEngine"); }
    bool isNull() override { return FFiles.isEmpty(); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const TFile &file : FFiles)
            sizes.append(QSize(file.Size, file.Size));
        return sizes;
    }

    QSize actualSize(const QSize &aSize, QIcon::Mode, QIcon::State) override {
        // Square, within the place asked for.
        const TFile *file = Best(aSize);
        if (!file)
            return QSize();
        const int side = qMin(file->Size, qMin(aSize.width(), aSize.height()));
        return QSize(side, side);
    }

    QPixmap pixmap(const QSize &aSize, QIcon::Mode aMode, QIcon::State aState) override {
        TFile *file = Best(aSize);
        if (!file)
            return QPixmap();
        QPixmap picture = file->Picture;
        if (picture.isNull()) {
            picture = ReadPicture(file->Path);
            if (FKeep)
                file->Picture = picture;
        }
        const QSize actual = actualSize(aSize, aMode, aState);
        if (!picture.isNull() && picture.size() != actual)
            picture = picture.scaled(actual, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (aMode == QIcon::Normal || picture.isNull())
            return picture;
        // A theme changes the style and palette, and with them the disabled look.
        const QString cacheKey = QStringLiteral("kelo-picture:%1:%2:%3:%4:%5")
                                     .arg(file->Path)
                                     .arg(actual.width())
                                     .arg(int(aMode))
                                     .arg(QApplication::style()->name())
                                     .arg(QGuiApplication::palette().cacheKey());
        QPixmap generated;
        if (QPixmapCache::find(cacheKey, &generated))
            return generated;
        QStyleOption option;
        option.palette = QGuiApplication::palette();
        generated = QApplication::style()->generatedIconPixmap(aMode, picture, &option);
        QPixmapCache::insert(cacheKey, generated);
        return generated;
    }

    QPixmap scaledPixmap(const QSize &aSize, QIcon::Mode aMode, QIcon::State aState,
                         qreal) override {
        return pixmap(aSize, aMode, aState);
    }

    void paint(QPainter *aPainter, const QRect &aRect, QIcon::Mode aMode,
               QIcon::State aState) override {
        const qreal ratio =
            aPainter->device() ? aPainter->device()->devicePixelRatio() : qApp->devicePixelRatio();
        QPixmap picture = pixmap(aRect.size() * ratio, aMode, aState);
        picture.setDevicePixelRatio(ratio);
        // Centred in a place that is not square, as QIcon::paint would place it.
        const QSize size = picture.deviceIndependentSize().toSize();
        aPainter->drawPixmap(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, aRect),
                             picture);
    }

private:
    QList<TFile> FFiles;
    bool FKeep;

    TFile *Best(const QSize &aSize) {
        if (FFiles.isEmpty())
            return nullptr;
        const int wanted = qMin(aSize.width(), aSize.height());
        for (TFile &file : FFiles)
            if (file.Size >= wanted)
                return &file;
        return &FFiles.last();
    }
};

} // namespace

const QStringList &TtasksImageList::Names() {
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
    return QStringLiteral(":/images/") + aName + QStringLiteral(".png");
}

QIcon TtasksImageList::Icon(const QString &aName) {
    // Icons are shared: every button and menu item of one picture uses the same one.
    static QHash<QString, QIcon> cache;
    const auto found = cache.constFind(aName);
    if (found != cache.constEnd())
        return *found;
    QIcon icon;
    if (IndexOf(aName) >= 0)
        icon = QIcon(new TPictureEngine(
            {{24, ResourcePath(aName), {}}, {48, LargePath(ResourcePath(aName)), {}}}, true));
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
    QList<TPictureEngine::TFile> files;
    for (const int size : AppIconSizes)
        files.append({size, QStringLiteral(":/images/kelo_%1.png").arg(size), {}});
    return QIcon(new TPictureEngine(files, false));
}

QPixmap ListBackgroundPicture() {
    const QString path = QStringLiteral(":/images/list_background.png");
    // At the application's device pixel ratio, as the list is drawn on its screens.
    return QIcon(new TPictureEngine({{200, path, {}}, {400, LargePath(path), {}}}, false))
        .pixmap(200, 200);
}
