/*
 * Switches the application between the platform's own look and a table of carried colour themes.
 * TrySetStyle resolves a name, remembers the platform look before it changes anything, installs
 * the Fusion-based proxy style if needed, then applies the palette and records the active name. A
 * palette is built from eight table colours and corrected against faces that Fusion paints into
 * small test images, so captions are measured on real pixels. The proxy style takes the colours of
 * its frames and scroll bars from the palette of each option it is handed, which is why moving
 * between two carried themes replaces only the palette.
 */
#include "tasks_themes.h"

#include "nuv_dialogs.h"
#include "tasks_colors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>

#include <algorithm>

namespace {

// Has no entry in Themes: it stands for the look the program started with. Find answers this exact
// spelling, so TrySetStyle can test for it with a plain ==.
const QString PlatformThemeName = QStringLiteral("Windows");

// The few colours a theme is made of; the rest of the palette is derived from them.
struct TThemeColors {
    // Doubles as the key users and settings choose by; it is compared without regard to case and
    // read as Latin-1. A plain pointer keeps the table constexpr.
    const char *name;
    // The colours are written as 0xRRGGBB; QColor ignores the missing alpha byte and makes them
    // opaque.
    QRgb window;
    QRgb windowText;
    QRgb base;
    QRgb text;
    QRgb button;
    QRgb buttonText;
    QRgb highlight;
    QRgb highlightedText;
};

// In the order in which the settings dialog offers them.
constexpr TThemeColors Themes[] = {
    {"Amakrits", 0x2b2620, 0xf1e6d6, 0x332d26, 0xf1e6d6, 0x3b342c, 0xf1e6d6, 0xd9822b, 0x1a140e},
    {"Amethyst Kamri", 0xe4dcee, 0x2a2035, 0xfaf7fd, 0x2a2035, 0xd6c9e6, 0x2a2035, 0x8e5cc2,
     0xffffff},
    {"Aqua Graphite", 0x2f3337, 0xe8edf1, 0x383c41, 0xe8edf1, 0x3d4247, 0xe8edf1, 0x35b3c9,
     0x10181c},
    {"Aqua Light Slate", 0xdfe5ea, 0x22303a, 0xf7fafc, 0x22303a, 0xd3dce3, 0x22303a, 0x2aa7c9,
     0xffffff},
    {"Auric", 0x2a2a27, 0xf2ead3, 0x33332f, 0xf2ead3, 0x3a3a35, 0xf2ead3, 0xc9a227, 0x1c1a10},
    {"Carbon", 0x202224, 0xe6e6e6, 0x27292c, 0xe6e6e6, 0x2e3134, 0xe6e6e6, 0x5b8fd9, 0xffffff},
    {"Charcoal Dark Slate", 0x2b2f33, 0xe3e7ea, 0x33383d, 0xe3e7ea, 0x3a3f45, 0xe3e7ea, 0x6e8ca8,
     0xffffff},
    {"Cobalt XEMedia", 0x1f2a3c, 0xe4ecf7, 0x26334a, 0xe4ecf7, 0x2c3a54, 0xe4ecf7, 0x3d7be0,
     0xffffff},
    {"Cyan Dusk", 0x23343a, 0xe2f1f4, 0x2a3e45, 0xe2f1f4, 0x2f464e, 0xe2f1f4, 0x22b5c9, 0x0c1a1e},
    {"Cyan Night", 0x151d22, 0xd9ecf1, 0x1b252b, 0xd9ecf1, 0x203039, 0xd9ecf1, 0x19a7bd, 0x081216},
    {"Emerald Light Slate", 0xdfe6e3, 0x1f2d27, 0xf8fbf9, 0x1f2d27, 0xd2ddd8, 0x1f2d27, 0x2e9e68,
     0xffffff},
    {"Golden Graphite", 0x2e2e2e, 0xececec, 0x363636, 0xececec, 0x3c3c3c, 0xececec, 0xd4a017,
     0x1a1606},
    {"Iceberg Classico", 0xe8f0f6, 0x1c2b38, 0xffffff, 0x1c2b38, 0xd9e6f0, 0x1c2b38, 0x4a90c8,
     0xffffff},
    {"Lavender Classico", 0xebe7f2, 0x2b2438, 0xffffff, 0x2b2438, 0xddd6ea, 0x2b2438, 0x8a6cc8,
     0xffffff},
    {"Metro Black", 0x1e1e1e, 0xf0f0f0, 0x262626, 0xf0f0f0, 0x2d2d2d, 0xf0f0f0, 0x3f8fd6, 0xffffff},
    {"Metro Blue", 0x2d6db5, 0xffffff, 0xffffff, 0x1b1b1b, 0x3a7cc3, 0xffffff, 0x1b4f8a, 0xffffff},
    {"Metro Green", 0x2e8b57, 0xffffff, 0xffffff, 0x1b1b1b, 0x3a9a64, 0xffffff, 0x1d6b40, 0xffffff},
    {"Ruby Graphite", 0x2e2b2c, 0xefe8e9, 0x363233, 0xefe8e9, 0x3d3839, 0xefe8e9, 0xc0392b,
     0xffffff},
    {"Sapphire Kamri", 0xdbe4f2, 0x1a2540, 0xf7f9fd, 0x1a2540, 0xc9d6ec, 0x1a2540, 0x2f5fb3,
     0xffffff},
    {"Slate Classico", 0xd9dde2, 0x20262d, 0xf4f5f7, 0x20262d, 0xc9cfd6, 0x20262d, 0x5a7694,
     0xffffff},
    {"Smokey Quartz Kamri", 0xddd8d3, 0x2b2622, 0xf8f6f4, 0x2b2622, 0xcfc7bf, 0x2b2622, 0x8b7a6b,
     0xffffff},
    {"Turquoise Gray", 0xe6e9eb, 0x1f2a30, 0xffffff, 0x1f2a30, 0xdde2e5, 0x1f2a30, 0x1fa3a0,
     0xffffff},
};

// Blends channel by channel: weight 0 gives aA, weight 1 gives aB, and the result is opaque. A red
// of 230 mixed with one of 39 at 0.55 becomes 230 * 0.45 + 39 * 0.55, about 125.
QColor mix(const QColor &aA, const QColor &aB, qreal aWeightOfB) {
    const qreal a = 1.0 - aWeightOfB;
    return QColor::fromRgbF(float(aA.redF() * a + aB.redF() * aWeightOfB),
                            float(aA.greenF() * a + aB.greenF() * aWeightOfB),
                            float(aA.blueF() * a + aB.blueF() * aWeightOfB));
}

// Which faces a caption is measured on.
enum class TFaces { Buttons, Tabs };

// The least contrast a caption keeps on what Fusion really paints with aPalette: push
// buttons (plain, hovered, pressed) with their button text, or tabs (selected or not) with
// the window text. Fusion shades those faces away from the palette's colours, lighter
// toward the top.
double leastCaptionContrast(const QPalette &aPalette, TFaces aFaces) {
    // Measuring uses a Fusion instance of its own, whatever style the application runs at the
    // moment. The application object owns it; once that is destroyed the pointer turns null and a
    // later call creates another.
    static QPointer<QStyle> fusion;
    if (!fusion) {
        fusion = QStyleFactory::create(QStringLiteral("Fusion"));
        // Without Fusion there is nothing to measure: 21, the contrast of black on white, ends the
        // correcting loops of paletteOf at once and leaves the colours as they are.
        if (!fusion)
            return 21;
        fusion->setParent(qApp);
    }
    double least = 21;
    // Lowers the shared minimum by the worst pixel of one face, so after the last state it holds
    // the worst of all of them. A gradient counts by its least readable spot, not by its average.
    auto measure = [&](const QImage &aFace, QPalette::ColorRole aCaption) {
        // Inside the outline, where the caption is drawn.
        const QColor caption = aPalette.color(aCaption);
        // Three pixels are left out on every side: of a button face of 24 by 40 the columns 3 to
        // 20 and the rows 3 to 36 are measured.
        for (int y = 3; y < aFace.height() - 3; ++y)
            for (int x = 3; x < aFace.width() - 3; ++x)
                least = std::min(least, ContrastRatio(caption, aFace.pixelColor(x, y)));
    };
    if (aFaces == TFaces::Buttons) {
        // Fusion shades each state differently; the last entry lacks State_Raised because a
        // pressed button is drawn sunken instead.
        const QStyle::State states[] = {QStyle::State_Raised,
                                        QStyle::State_Raised | QStyle::State_MouseOver,
                                        QStyle::State_Sunken};
        for (QStyle::State state : states) {
            QImage face(24, 40, QImage::Format_RGB32);
            // A new QImage holds undefined pixels. Filling it with the window colour gives
            // whatever the style leaves unpainted or translucent the background it has in a real
            // window.
            face.fill(aPalette.color(QPalette::Window));
            QStyleOptionButton option;
            option.rect = face.rect();
            option.palette = aPalette;
            option.state = QStyle::State_Enabled | state;
            QPainter painter(&face);
            fusion->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter);
            // Painting must be finished before measure reads the pixels back.
            painter.end();
            measure(face, QPalette::ButtonText);
        }
        return least;
    }
    const QStyle::State states[] = {QStyle::State_None, QStyle::State_Selected};
    for (QStyle::State state : states) {
        QImage face(24, 26, QImage::Format_RGB32);
        face.fill(aPalette.color(QPalette::Window));
        QStyleOptionTab option;
        option.rect = face.rect();
        option.palette = aPalette;
        // The tab is measured as a middle one of a bar below its pages; another shape may be
        // shaded in another direction.
        option.shape = QTabBar::RoundedSouth;
        option.position = QStyleOptionTab::Middle;
        option.state = QStyle::State_Enabled | state;
        QPainter painter(&face);
        fusion->drawControl(QStyle::CE_TabBarTabShape, &option, &painter);
        painter.end();
        measure(face, QPalette::WindowText);
    }
    return least;
}

// Works in a fixed order: text colours are taken from the table as they are, backgrounds are moved
// until that text reads on them, the loops then correct for Fusion's shading, and the disabled and
// inactive variants are blended last from the final backgrounds.
QPalette paletteOf(const TThemeColors &aTheme) {
    const QColor windowText(aTheme.windowText), base(aTheme.base), text(aTheme.text),
        buttonText(aTheme.buttonText), highlightedText(aTheme.highlightedText);
    // Window and buttons are shaded just enough for their text to read on them.
    auto awayFrom = [](const QColor &aText) {
        // The end of the scale a background moves toward to gain contrast: black behind light
        // text, white behind dark text. Text 0xe6e6e6 has lightness 230 and so gets black.
        return aText.lightness() >= 128 ? QColor(Qt::black) : QColor(Qt::white);
    };
    // The 0.1 on top of the minimum is a margin; the loops below ask for the same sum, so both
    // stages aim at one limit.
    const QColor plainWindow =
        WithContrast(aTheme.window, windowText, MinTextContrast + 0.1, awayFrom(windowText));
    const QColor plainButton =
        WithContrast(aTheme.button, buttonText, MinTextContrast + 0.1, awayFrom(buttonText));
    // Judged by the window alone, not by the base: "Metro Blue" has a white base, but its window
    // 0x2d6db5 has lightness (181 + 45) / 2 = 113 and counts as dark. The answer then steers the
    // button shades and the link colour.
    const bool dark = plainWindow.lightness() < 128;
    // Selected text must read on the highlight: the highlight is darkened (or lightened)
    // just enough for it.
    const QColor highlight =
        WithContrast(aTheme.highlight, highlightedText, MinTextContrast + 0.1,
                     highlightedText.lightness() >= 128 ? QColor(Qt::black) : QColor(Qt::white));

    // A palette stores each role separately per group, so a role set in one group only would keep
    // its default colour in the others.
    constexpr QPalette::ColorGroup Groups[] = {QPalette::Active, QPalette::Inactive,
                                               QPalette::Disabled};
    QPalette palette;
    // AlternateBase depends on the window colour and is set along with it; each later correction
    // of the window therefore keeps the striped rows in step.
    auto setWindow = [&](const QColor &aWindow) {
        for (QPalette::ColorGroup group : Groups) {
            palette.setColor(group, QPalette::Window, aWindow);
            palette.setColor(group, QPalette::AlternateBase, mix(base, aWindow, 0.5));
        }
    };
    // The bevel roles are derived anew from every button colour tried, since a style may shade
    // with them. The factors are percentages of the HSV value: for a dark button of value 52,
    // lighter(130) gives about 68 and darker(150) about 35.
    auto setButton = [&](const QColor &aButton) {
        for (QPalette::ColorGroup group : Groups) {
            palette.setColor(group, QPalette::Button, aButton);
            palette.setColor(group, QPalette::Light, aButton.lighter(dark ? 130 : 150));
            palette.setColor(group, QPalette::Midlight, aButton.lighter(dark ? 115 : 120));
            palette.setColor(group, QPalette::Mid, aButton.darker(dark ? 120 : 130));
            palette.setColor(group, QPalette::Dark, aButton.darker(dark ? 150 : 170));
            palette.setColor(group, QPalette::Shadow,
                             dark ? QColor(Qt::black) : aButton.darker(300));
        }
    };
    // These roles do not depend on the window or button colour, so the loops below need not touch
    // them.
    for (QPalette::ColorGroup group : Groups) {
        palette.setColor(group, QPalette::WindowText, windowText);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::ButtonText, buttonText);
        palette.setColor(group, QPalette::BrightText, QColor(0xff, 0x45, 0x45));
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, highlightedText);
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
        // Starts halfway between text and base and is drawn back toward the text where that is too
        // faint to read.
        palette.setColor(group, QPalette::PlaceholderText,
                         WithContrast(mix(text, base, 0.5), base, MinTextContrast + 0.1, text));
        // The link borrows the highlight's hue, but is read on the base; so it is first shifted
        // for a dark or light window and then fitted to the base.
        palette.setColor(group, QPalette::Link,
                         WithContrast(dark ? highlight.lighter(140) : highlight.darker(120), base,
                                      MinTextContrast + 0.1, text));
        palette.setColor(group, QPalette::LinkVisited, mix(highlight, text, 0.4));
    }
    // Fusion paints button faces lighter than the button colour and tabs lighter than the
    // window: where light captions would fade on them, the colour is deepened step by step
    // until they read on every face.
    setWindow(plainWindow);
    // Both colours must be in the palette before the first measurement, which paints its faces
    // from it.
    setButton(plainButton);
    // Each step covers 2 percent of the way and starts from the plain colour, not from the
    // previous step, so shifts do not compound: step 3 mixes in 0.06 of black or white. Step 50
    // would reach pure black or white, which bounds the loop even if the limit is never met.
    constexpr int Steps = 50;
    for (int i = 1;
         i <= Steps && leastCaptionContrast(palette, TFaces::Tabs) < MinTextContrast + 0.1; ++i)
        setWindow(mix(plainWindow, awayFrom(windowText), double(i) / Steps));
    // Runs after the window is settled, because the button faces are painted over the window
    // colour.
    for (int i = 1;
         i <= Steps && leastCaptionContrast(palette, TFaces::Buttons) < MinTextContrast + 0.1; ++i)
        setButton(mix(plainButton, awayFrom(buttonText), double(i) / Steps));
    // Read back from the palette because the loops may have moved them; blending with the plain
    // colours would fade the disabled captions toward a background that is not shown.
    const QColor window = palette.color(QPalette::Window);
    const QColor button = palette.color(QPalette::Button);
    const QColor disabledText = mix(text, base, 0.55);
    // Has to follow the loop over the groups, which gave Disabled the full text colours. A weight
    // of 0.55 leaves slightly less than half of the caption's own colour.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, mix(windowText, window, 0.55));
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, mix(buttonText, button, 0.55));
    // The selection fades by half in disabled controls and by about a third in inactive windows.
    // Code that needs the full highlight must therefore ask for the Active group, as
    // FocusFrameColor does.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, mix(highlight, window, 0.5));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, mix(highlight, window, 0.35));
    return palette;
}

// Answers a pointer into the static table, valid for the whole run, so PaletteOf can use it as a
// cache key. Null for unknown names and for the platform's name.
const TThemeColors *findTheme(const QString &aName) {
    for (const TThemeColors &theme : Themes)
        if (aName.compare(QLatin1String(theme.name), Qt::CaseInsensitive) == 0)
            return &theme;
    return nullptr;
}

// The platform's own look, as the program found it before its first switch.
struct TPlatformLook {
    // Only the name is kept, not the style object: the application deletes its old style when
    // another is set, so the way back creates a new one.
    QString styleName;
    QPalette palette;
    bool known = false;
};

// The first call takes the snapshot and later calls only return it. That call must come before any
// setStyle or setPalette of a theme, or a carried look would be remembered as the platform's.
TPlatformLook &platformLook() {
    static TPlatformLook look;
    if (!look.known) {
        look.styleName = QApplication::style()->name();
        look.palette = QApplication::palette();
        look.known = true;
    }
    return look;
}

// Fusion, with check-box frames, focus frames and scroll-bar handles drawn in colours
// that stand out on every carried palette.
class TThemeStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it is given.
    TThemeStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // Except for the focus frame, which replaces Fusion's, the base style draws first and the
    // extra frame goes on top. Each branch saves and restores the painter so that pen, brush and
    // antialiasing do not leak into what the caller draws next.
    void drawPrimitive(PrimitiveElement aElement, const QStyleOption *aOption, QPainter *aPainter,
                       const QWidget *aWidget) const override {
        switch (aElement) {
        case PE_FrameFocusRect: {
            // Shown whenever a control asks for it, not only after a key was pressed.
            aPainter->save();
            aPainter->setRenderHint(QPainter::Antialiasing, false);
            aPainter->setBrush(Qt::NoBrush);
            // Rows of a list lie on the base colour, other controls on the window, and the frame
            // must stand out from the one it is drawn on. Without a widget the cast gives null and
            // the window is assumed.
            const bool inList = qobject_cast<const QAbstractItemView *>(aWidget) != nullptr;
            aPainter->setPen(QPen(TtasksThemes::FocusFrameColor(
                                      aOption->palette, inList ? QPalette::Base : QPalette::Window),
                                  1));
            // A one-pixel pen makes drawRect cover one pixel more than the width and height given;
            // the reduction keeps the frame inside the option's rectangle, where it is not
            // clipped.
            aPainter->drawRect(aOption->rect.adjusted(0, 0, -1, -1));
            aPainter->restore();
            return;
        }
        case PE_IndicatorCheckBox:
        case PE_IndicatorItemViewItemCheck: {
            QProxyStyle::drawPrimitive(aElement, aOption, aPainter, aWidget);
            // A focused box shows its focus by the colour of the same frame rather than by a
            // second one around it.
            const bool focused = (aOption->state & State_HasFocus) != 0;
            aPainter->save();
            aPainter->setRenderHint(QPainter::Antialiasing, false);
            aPainter->setBrush(Qt::NoBrush);
            aPainter->setPen(
                QPen(focused ? TtasksThemes::FocusFrameColor(aOption->palette, QPalette::Base)
                             : TtasksThemes::CheckFrameColor(aOption->palette),
                     1));
            aPainter->drawRect(aOption->rect.adjusted(0, 0, -1, -1));
            aPainter->restore();
            return;
        }
        case PE_IndicatorRadioButton: {
            QProxyStyle::drawPrimitive(aElement, aOption, aPainter, aWidget);
            aPainter->save();
            aPainter->setRenderHint(QPainter::Antialiasing, true);
            aPainter->setBrush(Qt::NoBrush);
            aPainter->setPen(QPen(TtasksThemes::CheckFrameColor(aOption->palette), 1));
            // With antialiasing a line is centred on its coordinates: moved in by half a pixel,
            // the outline of a 16-pixel circle runs from 0.5 to 15.5 and fills whole pixels
            // instead of blurring over two.
            aPainter->drawEllipse(QRectF(aOption->rect).adjusted(0.5, 0.5, -0.5, -0.5));
            aPainter->restore();
            return;
        }
        case PE_PanelButtonCommand:
        case PE_FrameLineEdit: {
            QProxyStyle::drawPrimitive(aElement, aOption, aPainter, aWidget);
            // Unfocused buttons and edits keep Fusion's own outline.
            if (!(aOption->state & State_HasFocus))
                return;
            aPainter->save();
            aPainter->setRenderHint(QPainter::Antialiasing, true);
            aPainter->setBrush(Qt::NoBrush);
            aPainter->setPen(QPen(TtasksThemes::FocusFrameColor(aOption->palette), 1));
            aPainter->drawRoundedRect(QRectF(aOption->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
            aPainter->restore();
            return;
        }
        default:
            QProxyStyle::drawPrimitive(aElement, aOption, aPainter, aWidget);
        }
    }

    // Paints a scroll bar in three layers: track, arrows, handle. The order matters, because the
    // track fills the whole rectangle and would cover the others.
    void drawComplexControl(ComplexControl aControl, const QStyleOptionComplex *aOption,
                            QPainter *aPainter, const QWidget *aWidget) const override {
        // The cast gives null when the option is not a slider option; such calls go to Fusion
        // untouched, like every other control.
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(aOption);
        if (aControl != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(aControl, aOption, aPainter, aWidget);
            return;
        }
        // Track and handle in our own colours; the arrows as Fusion draws them.
        aPainter->fillRect(bar->rect, TtasksThemes::ScrollTrackColor(bar->palette));
        QStyleOptionSlider arrows = *bar;
        // Taken out of a copy, as the option is const and its full set is still needed below; left
        // in, Fusion would paint its groove and handle over the track.
        arrows.subControls &=
            ~(SC_ScrollBarGroove | SC_ScrollBarSlider | SC_ScrollBarAddPage | SC_ScrollBarSubPage);
        QProxyStyle::drawComplexControl(aControl, &arrows, aPainter, aWidget);
        // With an empty range there is nothing to scroll, so the bar shows no handle.
        if (!(bar->subControls & SC_ScrollBarSlider) || bar->minimum == bar->maximum)
            return;
        // The position comes from the style's own layout, so the painted handle lies where the
        // mouse can grab it.
        const QRect handle = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, aWidget);
        aPainter->save();
        aPainter->setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path;
        // Drawn two pixels smaller on each side: a handle 16 pixels wide appears 12 wide, with a
        // strip of track around it.
        path.addRoundedRect(QRectF(handle).adjusted(2, 2, -2, -2), 3, 3);
        aPainter->fillPath(path, TtasksThemes::ScrollHandleColor(bar->palette));
        aPainter->restore();
    }
};

// Holds the platform's name until TrySetStyle first succeeds with another; the reference lets that
// function write it.
QString &activeName() {
    static QString name = PlatformThemeName;
    return name;
}

} // namespace

namespace TtasksThemes {

// Keeps the order of the table.
QStringList CarriedNames() {
    QStringList names;
    for (const TThemeColors &theme : Themes)
        names.append(QString::fromLatin1(theme.name));
    return names;
}

QStringList Names() {
    return QStringList{PlatformThemeName} + CarriedNames();
}

// Turns a name in any letter case into its listed spelling, "carbon" into "Carbon"; empty if there
// is no such theme.
QString Find(const QString &aName) {
    if (aName.compare(PlatformThemeName, Qt::CaseInsensitive) == 0)
        return PlatformThemeName;
    const TThemeColors *theme = findTheme(aName);
    return theme ? QString::fromLatin1(theme->name) : QString();
}

// A name that is not a carried theme, the platform's included, answers the remembered platform
// palette.
QPalette PaletteOf(const QString &aName) {
    const TThemeColors *theme = findTheme(aName);
    if (!theme)
        return platformLook().palette;
    // Fitting a palette paints the style's faces a few times over: each theme is fitted once
    // (the start sets the default theme and then the one chosen).
    static QHash<const TThemeColors *, QPalette> fitted;
    const auto known = fitted.constFind(theme);
    if (known != fitted.constEnd())
        return *known;
    return *fitted.insert(theme, paletteOf(*theme));
}

// An unknown name returns false before anything is changed, so the current look stays. The dialog
// is optional for callers that have their own answer to a missing theme.
bool TrySetStyle(const QString &aName, bool aShowErrorDialog) {
    const QString name = Find(aName);
    if (name.isEmpty()) {
        if (aShowErrorDialog)
            NuvDialogs::ShowError(QStringLiteral("Style \"%1\" not found").arg(aName));
        return false;
    }
    // Must be taken here, ahead of the first setStyle below.
    const TPlatformLook &look = platformLook();
    const bool themed = dynamic_cast<TThemeStyle *>(QApplication::style()) != nullptr;
    if (name == PlatformThemeName) {
        // The style is created anew only if another one is active; choosing the platform look
        // twice just sets its palette again.
        if (themed ||
            QApplication::style()->name().compare(look.styleName, Qt::CaseInsensitive) != 0) {
            if (QStyle *style = QStyleFactory::create(look.styleName))
                QApplication::setStyle(style);
        }
    } else if (!themed) {
        QApplication::setStyle(new TThemeStyle);
    }
    // Comes after setStyle, because Qt puts the palette back to its initial colours when the style
    // changes.
    QApplication::setPalette(PaletteOf(name));
    activeName() = name;
    return true;
}

QString ActiveStyleName() {
    return activeName();
}

QColor CheckFrameColor(const QPalette &aPalette) {
    // Asked for at every check box painted, mostly with one palette: the answer for the
    // last palette is kept (a palette's cache key changes with any change of it).
    static qint64 lastKey = 0;
    static QColor last;
    // The validity test covers the first call, when no colour has been worked out and the key 0
    // means nothing yet.
    if (aPalette.cacheKey() == lastKey && last.isValid())
        return last;
    // Fusion's own outline, darkened or lightened until it shows on the box's filling and,
    // where that filling does not stand out from the window, on the window too.
    const QColor base = aPalette.color(QPalette::Base);
    const QColor window = aPalette.color(QPalette::Window);
    QColor color = WithContrast(window.darker(140), base, MinMarkContrast + 0.1,
                                aPalette.color(QPalette::Text));
    // A box filled with 0x27292c on a window of 0x202224 hardly differs from it, at about 1.1 to
    // 1, so only the frame can show where the box is. A filling that stands out by itself needs no
    // second correction.
    if (ContrastRatio(base, window) < MinMarkContrast)
        color = WithContrast(color, window, MinMarkContrast + 0.1,
                             aPalette.color(QPalette::WindowText));
    lastKey = aPalette.cacheKey();
    last = color;
    return color;
}

// The matching text colour is what the highlight is moved toward, since it is the colour meant to
// read on that background.
QColor FocusFrameColor(const QPalette &aPalette, QPalette::ColorRole aBackground) {
    const QPalette::ColorRole fore =
        aBackground == QPalette::Base ? QPalette::Text : QPalette::WindowText;
    // The Active highlight is named outright: in an inactive or disabled palette the role holds
    // the faded blend, and the frame would change with the window's state.
    return WithContrast(aPalette.color(QPalette::Active, QPalette::Highlight),
                        aPalette.color(aBackground), MinMarkContrast + 0.1, aPalette.color(fore));
}

QColor ScrollTrackColor(const QPalette &aPalette) {
    return aPalette.color(QPalette::Window);
}

// Measured against ScrollTrackColor rather than the window role, so the handle follows if the
// track ever gets another colour.
QColor ScrollHandleColor(const QPalette &aPalette) {
    return WithContrast(aPalette.color(QPalette::Mid), ScrollTrackColor(aPalette),
                        MinMarkContrast + 0.1, aPalette.color(QPalette::WindowText));
}

} // namespace TtasksThemes
