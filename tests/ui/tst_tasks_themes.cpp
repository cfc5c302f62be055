#include "kelo_test_env.h"
#include "tasks_colors.h"
#include "tasks_images.h"
#include "tasks_themes.h"

#include <QImageReader>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>

// The themes table and the pictures looked up by name.
class TestTasksThemes : public QObject {
    Q_OBJECT

private:
    QString platformStyle;
    QColor platformWindow;

private slots:
    void initTestCase() {
        // The look the program found, before any theme was applied.
        platformStyle = QApplication::style()->name();
        platformWindow = QApplication::palette().color(QPalette::Window);
    }

    void namesListThePlatformThemeFirst() {
        const QStringList names = TtasksThemes::Names();
        QCOMPARE(names.size(), 23);
        QCOMPARE(names.first(), QStringLiteral("Windows"));
        QCOMPARE(names.mid(1), TtasksThemes::CarriedNames());
        QVERIFY(names.contains(QStringLiteral("Turquoise Gray")));
        QVERIFY(names.contains(QStringLiteral("Smokey Quartz Kamri")));
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 23);
    }

    void everyThemeSwitchesStyleAndPalette_data() {
        QTest::addColumn<QString>("name");
        for (const QString &name : TtasksThemes::CarriedNames())
            QTest::newRow(qPrintable(name)) << name;
    }

    void everyThemeSwitchesStyleAndPalette() {
        QFETCH(QString, name);
        QVERIFY(TtasksThemes::TrySetStyle(name));
        QCOMPARE(TtasksThemes::ActiveStyleName(), name);
        const auto *proxy = qobject_cast<QProxyStyle *>(QApplication::style());
        QVERIFY(proxy);
        QCOMPARE(proxy->baseStyle()->name().toLower(), QStringLiteral("fusion"));
        const QPalette palette = QApplication::palette();
        QCOMPARE(palette.color(QPalette::Window),
                 TtasksThemes::PaletteOf(name).color(QPalette::Window));
    }

    // Overdue reads as overdue on every theme, dark ones included: plainly a red, apart
    // from the usual text, with the contrast that the theme's text reaches.
    void overdueIsRedOnEveryTheme_data() { everyThemeSwitchesStyleAndPalette_data(); }

    void overdueIsRedOnEveryTheme() {
        QFETCH(QString, name);
        QVERIFY(TtasksThemes::TrySetStyle(name));
        const QPalette palette = QApplication::palette();
        const QColor base = palette.color(QPalette::Base);
        const QColor overdue = TaskTextColor(TTaskTextKind::Overdue, palette);
        const QByteArray seen = QStringLiteral("%1 on %2, %3:1")
                                    .arg(overdue.name(), base.name())
                                    .arg(ContrastRatio(overdue, base), 0, 'f', 2)
                                    .toUtf8();
        const int hue = overdue.hsvHue();
        QVERIFY2(hue >= 0 && (hue <= 15 || hue >= 345), seen.constData());
        QVERIFY2(overdue.hsvSaturationF() >= 0.4f, seen.constData());
        QVERIFY2(overdue.red() - std::max(overdue.green(), overdue.blue()) >= 96, seen.constData());
        QVERIFY2(ContrastRatio(overdue, base) >= MinTextContrast, seen.constData());
        // On a selected row, under the highlight, still a tint of red, only as light as it
        // must be there.
        const QColor selected = TaskTextColor(TTaskTextKind::Overdue, palette, true);
        QCOMPARE(selected.hsvHue(), 0);
        QVERIFY2(selected.red() - std::max(selected.green(), selected.blue()) >= 24,
                 qPrintable(selected.name()));
    }

    // Every theme must be readable: text 4.5:1 and the marks around it 3:1 against what
    // they are drawn on, with the colours the list and the style really paint with.
    void everyThemeIsReadable_data() { everyThemeSwitchesStyleAndPalette_data(); }

    void everyThemeIsReadable() {
        QFETCH(QString, name);
        QVERIFY(TtasksThemes::TrySetStyle(name));
        const QPalette palette = QApplication::palette();
        const QColor base = palette.color(QPalette::Base);
        const QColor window = palette.color(QPalette::Window);
        QStringList failures;
        auto expect = [&](const char *aWhat, const QColor &aFore, const QColor &aBack,
                          double aMin) {
            const double ratio = ContrastRatio(aFore, aBack);
            if (ratio < aMin)
                failures << QStringLiteral("%1: %2 on %3 is %4:1")
                                .arg(QLatin1String(aWhat), aFore.name(), aBack.name())
                                .arg(ratio, 0, 'f', 2);
        };
        using R = QPalette;
        const struct {
            const char *what;
            R::ColorRole fore, back;
        } roles[] = {
            {"text", R::Text, R::Base},
            {"window text", R::WindowText, R::Window},
            {"button text", R::ButtonText, R::Button},
            {"selected text", R::HighlightedText, R::Highlight},
            {"tooltip", R::ToolTipText, R::ToolTipBase},
            {"placeholder", R::PlaceholderText, R::Base},
            {"link", R::Link, R::Base},
        };
        for (const auto &pair : roles)
            expect(pair.what, palette.color(pair.fore), palette.color(pair.back), MinTextContrast);

        const struct {
            const char *what;
            TTaskTextKind kind;
        } kinds[] = {{"task", TTaskTextKind::Normal},
                     {"unplanned", TTaskTextKind::Unplanned},
                     {"finished", TTaskTextKind::Finished},
                     {"overdue", TTaskTextKind::Overdue}};
        // Plain colours (0x00BBGGRR), dark and light, saturated and not, and a system one.
        const TColor tags[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF,
                               0x800000, 0x000000, 0xFFFFFF, 0x808080, TColor(0xFF00000D)};
        const QColor selection = palette.color(QPalette::Active, QPalette::Highlight);
        for (const auto &kind : kinds) {
            const QColor text = TaskTextColor(kind.kind, palette);
            expect(kind.what, text, base, MinTextContrast);
            for (TColor tag : tags)
                expect(kind.what, text, TagBandColor(tag, palette), MinTextContrast);
            // A selected row is covered by the highlight, text and all.
            expect(kind.what,
                   Blend(TaskTextColor(kind.kind, palette, true), selection, SelectionOpacity),
                   Blend(base, selection, SelectionOpacity), MinTextContrast);
        }
        // Saturated colour under text on a dark list stays a tint, not a stripe.
        if (base.lightness() < 128)
            for (TColor tag : tags) {
                const QColor band = TagBandColor(tag, palette);
                // Chroma: how far the colour is from a grey of the same brightness.
                auto chroma = [](const QColor &aColor) {
                    return aColor.hsvSaturationF() * aColor.valueF();
                };
                QVERIFY2(chroma(band) - chroma(base) < 0.15f, qPrintable(band.name()));
            }

        // A check box: its frame on its filling, and the box as a whole on a window.
        expect("check box", TtasksThemes::CheckFrameColor(palette), base, MinMarkContrast);
        if (ContrastRatio(base, window) < MinMarkContrast)
            expect("check box", TtasksThemes::CheckFrameColor(palette), window, MinMarkContrast);
        expect("focus", TtasksThemes::FocusFrameColor(palette, QPalette::Base), base,
               MinMarkContrast);
        expect("focus", TtasksThemes::FocusFrameColor(palette), window, MinMarkContrast);
        expect("scroll bar", TtasksThemes::ScrollHandleColor(palette),
               TtasksThemes::ScrollTrackColor(palette), MinMarkContrast);

        // Captions on the faces the style really paints: Fusion shades buttons and tabs
        // away from the palette's button colour (lighter at the top, darker when pressed).
        QStyle *style = QApplication::style();
        auto expectOnFace = [&](const char *aWhat, const QImage &aFace, const QColor &aText) {
            // Inside the outline, which is not under the caption.
            QColor worst;
            double least = 21;
            for (int y = 3; y < aFace.height() - 3; ++y)
                for (int x = 3; x < aFace.width() - 3; ++x) {
                    const double ratio = ContrastRatio(aText, aFace.pixelColor(x, y));
                    if (ratio < least) {
                        least = ratio;
                        worst = aFace.pixelColor(x, y);
                    }
                }
            expect(aWhat, aText, worst, MinTextContrast);
        };
        const struct {
            const char *what;
            QStyle::State state;
        } buttons[] = {{"button", QStyle::State_Raised},
                       {"hovered button", QStyle::State_Raised | QStyle::State_MouseOver},
                       {"pressed button", QStyle::State_Sunken}};
        for (const auto &button : buttons) {
            QImage face(72, 56, QImage::Format_RGB32);
            face.fill(window);
            QStyleOptionButton option;
            option.rect = face.rect();
            option.palette = palette;
            option.state = QStyle::State_Enabled | button.state;
            QPainter painter(&face);
            style->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter);
            painter.end();
            expectOnFace(button.what, face, palette.color(QPalette::ButtonText));
        }
        for (bool selected : {false, true}) {
            QImage face(72, 26, QImage::Format_RGB32);
            face.fill(window);
            QStyleOptionTab option;
            option.rect = face.rect();
            option.palette = palette;
            option.shape = QTabBar::RoundedSouth;
            option.position = QStyleOptionTab::Middle;
            option.state =
                QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
            QPainter painter(&face);
            style->drawControl(QStyle::CE_TabBarTabShape, &option, &painter);
            painter.end();
            expectOnFace(selected ? "selected tab" : "tab", face,
                         palette.color(QPalette::WindowText));
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
    }

    // The same colours reach the screen: a themed check box is framed in the frame colour.
    void checkBoxIsDrawnWithTheReadableFrame() {
        QVERIFY(TtasksThemes::TrySetStyle(QStringLiteral("Metro Black")));
        QImage image(20, 20, QImage::Format_RGB32);
        const QPalette palette = QApplication::palette();
        image.fill(palette.color(QPalette::Base));
        QStyleOptionButton option;
        option.rect = QRect(2, 2, 14, 14);
        option.palette = palette;
        option.state = QStyle::State_Enabled | QStyle::State_Off;
        {
            QPainter painter(&image);
            QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
        }
        QCOMPARE(image.pixel(2, 8), TtasksThemes::CheckFrameColor(palette).rgb());
        QVERIFY(ContrastRatio(image.pixelColor(2, 8), image.pixelColor(8, 8)) >= MinMarkContrast);
    }

    void platformThemeRestoresTheStyleFoundAtStart() {
        QVERIFY(TtasksThemes::TrySetStyle(QStringLiteral("Carbon")));
        QVERIFY(QApplication::palette().color(QPalette::Window) != platformWindow);
        QVERIFY(TtasksThemes::TrySetStyle(QStringLiteral("windows")));
        QCOMPARE(TtasksThemes::ActiveStyleName(), QStringLiteral("Windows"));
        QCOMPARE(QApplication::style()->name(), platformStyle);
        QCOMPARE(QApplication::palette().color(QPalette::Window), platformWindow);
    }

    void unknownNameKeepsTheThemeAndSaysSo() {
        QVERIFY(TtasksThemes::TrySetStyle(QStringLiteral("cyan dusk")));
        QCOMPARE(TtasksThemes::ActiveStyleName(), QStringLiteral("Cyan Dusk"));
        const QColor window = QApplication::palette().color(QPalette::Window);
        NuvDialogs::clearShownMessages();
        QVERIFY(!TtasksThemes::TrySetStyle(QStringLiteral("Neon Pink")));
        QCOMPARE(TtasksThemes::ActiveStyleName(), QStringLiteral("Cyan Dusk"));
        QCOMPARE(QApplication::palette().color(QPalette::Window), window);
        const auto shown = NuvDialogs::shownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, NuvDialogs::Kind::Error);
        QVERIFY(shown[0].text.contains(QStringLiteral("Neon Pink")));
        // Quietly, when asked to.
        QVERIFY(!TtasksThemes::TrySetStyle(QString(), false));
        QCOMPARE(NuvDialogs::shownMessages().size(), 1);
    }

    void picturesByNameInTheImageListOrder() {
        const QStringList expected = {
            "new_24",      "edit_24",   "save_24",           "cancel_24", "delete_24",
            "settings_24", "exit_24",   "apply_24",          "list_24",   "1hour_24",
            "4hour_24",    "24hour_24", "unplanned_hour_24", "update_24", "checklist_24"};
        QCOMPARE(TtasksImageList::Names(), expected);
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(TtasksImageList::IndexOf(expected[i]), i);
            QCOMPARE(TtasksImageList::ResourcePath(expected[i]),
                     ":/images/" + expected[i] + ".png");
            QVERIFY2(!TtasksImageList::Icon(i).isNull(), qPrintable(expected[i]));
        }
        QVERIFY(TtasksImageList::Icon(QStringLiteral("nothing")).isNull());
        QVERIFY(TtasksImageList::Icon(15).isNull());
        QVERIFY(TtasksImageList::Icon(-1).isNull());
    }

    // Every button picture at device pixel ratio 1 and 2: the pixels a button of 24 x 24
    // gets are the file's own for that ratio (at 2 the 48 px file, not the small one
    // enlarged), whatever the application's own ratio (also run at QT_SCALE_FACTOR=2).
    void picturesAtEachRatio_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("ratio");
        for (const QString &name : TtasksImageList::Names())
            for (const int ratio : {1, 2})
                QTest::addRow("%s@%d", qPrintable(name), ratio) << name << ratio;
    }

    void picturesAtEachRatio() {
        QFETCH(QString, name);
        QFETCH(int, ratio);
        const QIcon icon = TtasksImageList::Icon(name);
        QVERIFY(!icon.isNull());
        const QPixmap pixmap = icon.pixmap(QSize(24, 24), ratio);
        QCOMPARE(pixmap.size(), QSize(24 * ratio, 24 * ratio));
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(24, 24));
        QVERIFY(isDrawn(pixmap.toImage()));
        const QString file =
            ratio == 1 ? TtasksImageList::ResourcePath(name) : ":/images/" + name + "@2x.png";
        QCOMPARE(argb(pixmap.toImage()), argb(readPng(file)));
        // Painted into a 24 x 24 place at that ratio, as a button paints it: the same pixels.
        QImage painted(24 * ratio, 24 * ratio, QImage::Format_ARGB32_Premultiplied);
        painted.setDevicePixelRatio(ratio);
        painted.fill(Qt::transparent);
        {
            QPainter painter(&painted);
            icon.paint(&painter, QRect(0, 0, 24, 24));
        }
        QCOMPARE(argb(painted), argb(readPng(file)));
        // A disabled button shows the style's dimmed version of the same pixels.
        const QPixmap disabled = icon.pixmap(QSize(24, 24), ratio, QIcon::Disabled);
        QCOMPARE(disabled.size(), pixmap.size());
        QStyleOption option;
        option.palette = QGuiApplication::palette();
        const QPixmap expected =
            QApplication::style()->generatedIconPixmap(QIcon::Disabled, pixmap, &option);
        QCOMPARE(argb(disabled.toImage()), argb(expected.toImage()));
        QVERIFY(argb(disabled.toImage()) != argb(pixmap.toImage()));
    }

    // The program's icon has a picture of its own at each size that a tray, a window title
    // or a menu asks for: none is made by scaling another.
    void appIconAtEverySize_data() {
        QTest::addColumn<int>("size");
        for (const int size : AppIconSizes)
            QTest::addRow("%d", size) << size;
    }

    void appIconAtEverySize() {
        QFETCH(int, size);
        const QIcon icon = AppIcon();
        QVERIFY(icon.availableSizes().contains(QSize(size, size)));
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        QVERIFY(isDrawn(image));
        QCOMPARE(argb(image), argb(readPng(QStringLiteral(":/images/kelo_%1.png").arg(size))));
    }

    void listBackgroundAtTheApplicationsRatio() {
        const QPixmap picture = ListBackgroundPicture();
        const qreal ratio = qApp->devicePixelRatio();
        QCOMPARE(picture.deviceIndependentSize(), QSizeF(200, 200));
        QCOMPARE(picture.size(), QSize(qRound(200 * ratio), qRound(200 * ratio)));
        // A faint picture: drawn, but nowhere near opaque.
        const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                most = qMax(most, qAlpha(image.pixel(x, y)));
        QVERIFY(most > 10);
        QVERIFY(most < 64);
    }

    // The pictures are PNG files: with every one loaded, no SVG engine has come into the
    // process (neither Qt's SVG icon engine or image plugin nor the SVG library). Last, so
    // that it sees what the tests above loaded.
    void noSvgEngineAfterAllPictures() {
        for (int i = 0; i < TtasksImageList::Count(); ++i)
            for (const int ratio : {1, 2})
                QVERIFY(!TtasksImageList::Icon(i).pixmap(QSize(24, 24), ratio).isNull());
        QVERIFY(!AppIcon().pixmap(QSize(22, 22)).isNull());
        QVERIFY(!ListBackgroundPicture().isNull());
        QCOMPARE(KeloTestEnv::mappedFiles(QStringLiteral("svg")), QStringList());
    }

private:
    // Some pixel is nearly opaque.
    static bool isDrawn(const QImage &aImage) {
        for (int y = 0; y < aImage.height(); ++y)
            for (int x = 0; x < aImage.width(); ++x)
                if (qAlpha(aImage.pixel(x, y)) > 200)
                    return true;
        return false;
    }

    static QImage argb(const QImage &aImage) {
        QImage image = aImage.convertToFormat(QImage::Format_ARGB32);
        image.setDevicePixelRatio(1.0);
        return image;
    }

    // A picture file of the resources, read as the program reads it (a reader left to
    // guess the format would load every image plugin, the SVG one among them).
    static QImage readPng(const QString &aPath) {
        QImageReader reader(aPath, "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (image.isNull())
            qWarning("cannot read %s", qPrintable(aPath));
        return image;
    }
};

KELO_TEST_MAIN(TestTasksThemes)
#include "tst_tasks_themes.moc"
