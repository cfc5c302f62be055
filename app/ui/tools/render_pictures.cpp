// Build-time tool: draws the program's SVG pictures into PNG files, so that kelo itself
// needs neither the SVG library nor Qt's SVG icon engine at run time.
//
//   kelo_render_pictures OUT_DIR SVG:SIZE[,SIZE...]:NAME[,NAME...] ...
//
// Each argument names one SVG file, the pixel sizes to draw it at and, for each size, the
// PNG file to write into OUT_DIR (for example "new_24.svg:24,48:new_24.png,new_24@2x.png").
// The pictures are square; each is drawn antialiased onto a transparent image of its size.
#include <QByteArray>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QStringList>
#include <QSvgRenderer>
#include <cstdio>

namespace {

bool Render(QSvgRenderer &aRenderer, int aSize, const QString &aPath) {
    QImage image(aSize, aSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        aRenderer.render(&painter, QRectF(0, 0, aSize, aSize));
    }
    // Written whole or not at all: a failed build leaves no half file that looks current.
    QSaveFile file(aPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!image.convertToFormat(QImage::Format_ARGB32).save(&file, "PNG"))
        return false;
    return file.commit();
}

bool RenderOne(const QString &aOutDir, const QString &aArgument) {
    // The SVG path may hold ':' on no platform we build on, but split from the end anyway.
    const int namesAt = int(aArgument.lastIndexOf(QLatin1Char(':')));
    const int sizesAt =
        namesAt > 0 ? int(aArgument.lastIndexOf(QLatin1Char(':'), namesAt - 1)) : -1;
    if (sizesAt <= 0) {
        std::fprintf(stderr, "kelo_render_pictures: bad argument %s\n", qPrintable(aArgument));
        return false;
    }
    const QString svg = aArgument.left(sizesAt);
    const QStringList sizes =
        aArgument.mid(sizesAt + 1, namesAt - sizesAt - 1).split(QLatin1Char(','));
    const QStringList names = aArgument.mid(namesAt + 1).split(QLatin1Char(','));
    if (sizes.size() != names.size()) {
        std::fprintf(stderr, "kelo_render_pictures: %s: %d sizes for %d names\n", qPrintable(svg),
                     int(sizes.size()), int(names.size()));
        return false;
    }
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "kelo_render_pictures: cannot read %s\n", qPrintable(svg));
        return false;
    }
    for (int i = 0; i < sizes.size(); ++i) {
        bool ok = false;
        const int size = sizes[i].toInt(&ok);
        if (!ok || size <= 0 || size > 4096) {
            std::fprintf(stderr, "kelo_render_pictures: bad size %s\n", qPrintable(sizes[i]));
            return false;
        }
        const QString out = QDir(aOutDir).filePath(names[i]);
        if (!Render(renderer, size, out)) {
            std::fprintf(stderr, "kelo_render_pictures: cannot write %s\n", qPrintable(out));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    // Drawing needs the font database of a GUI application but no display: builds run
    // without one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: kelo_render_pictures OUT_DIR SVG:SIZES:NAMES ...\n");
        return 2;
    }
    if (!QDir().mkpath(args[0])) {
        std::fprintf(stderr, "kelo_render_pictures: cannot create %s\n", qPrintable(args[0]));
        return 1;
    }
    for (const QString &argument : args.mid(1))
        if (!RenderOne(args[0], argument))
            return 1;
    return 0;
}
