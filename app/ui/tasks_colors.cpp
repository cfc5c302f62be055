#include "tasks_colors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <QApplication>
#include <QPalette>

namespace {

struct TSystemColor {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// The system colours by index, matched to the palette roles that play the same part.
constexpr TSystemColor SystemColors[] = {
    {QPalette::Active, QPalette::Button},          // 0 scroll bar
    {QPalette::Active, QPalette::Dark},            // 1 desktop background
    {QPalette::Active, QPalette::Highlight},       // 2 active caption
    {QPalette::Inactive, QPalette::Mid},           // 3 inactive caption
    {QPalette::Active, QPalette::Window},          // 4 menu
    {QPalette::Active, QPalette::Base},            // 5 window
    {QPalette::Active, QPalette::Shadow},          // 6 window frame
    {QPalette::Active, QPalette::WindowText},      // 7 menu text
    {QPalette::Active, QPalette::Text},            // 8 window text
    {QPalette::Active, QPalette::HighlightedText}, // 9 caption text
    {QPalette::Active, QPalette::Window},          // 10 active border
    {QPalette::Inactive, QPalette::Window},        // 11 inactive border
    {QPalette::Active, QPalette::Mid},             // 12 application workspace
    {QPalette::Active, QPalette::Highlight},       // 13 highlight
    {QPalette::Active, QPalette::HighlightedText}, // 14 highlight text
    {QPalette::Active, QPalette::Button},          // 15 button face
    {QPalette::Active, QPalette::Dark},            // 16 button shadow
    {QPalette::Disabled, QPalette::Text},          // 17 grey text
    {QPalette::Active, QPalette::ButtonText},      // 18 button text
    {QPalette::Disabled, QPalette::WindowText},    // 19 inactive caption text
    {QPalette::Active, QPalette::Light},           // 20 button highlight
    {QPalette::Active, QPalette::Shadow},          // 21 3-D dark shadow
    {QPalette::Active, QPalette::Midlight},        // 22 3-D light
    {QPalette::Active, QPalette::ToolTipText},     // 23 info text
    {QPalette::Active, QPalette::ToolTipBase},     // 24 info background
    {QPalette::Active, QPalette::WindowText},      // 25 (unused)
    {QPalette::Active, QPalette::Link},            // 26 hot light
    {QPalette::Active, QPalette::Highlight},       // 27 gradient active caption
    {QPalette::Inactive, QPalette::Midlight},      // 28 gradient inactive caption
    {QPalette::Active, QPalette::Highlight},       // 29 menu highlight
    {QPalette::Active, QPalette::Window},          // 30 menu bar
};

} // namespace

bool IsSystemColor(TColor aColor) {
    return (quint32(aColor) & 0xFF000000u) == 0xFF000000u;
}

QColor ColorToQColor(TColor aColor) {
    if (IsSystemColor(aColor)) {
        const int index = int(quint32(aColor) & 0xFF);
        const QPalette palette = QApplication::palette();
        if (index < int(std::size(SystemColors)))
            return palette.color(SystemColors[index].group, SystemColors[index].role);
        return palette.color(QPalette::WindowText);
    }
    const quint32 value = quint32(aColor);
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

TColor ColorToRGB(TColor aColor) {
    return IsSystemColor(aColor) ? QColorToColor(ColorToQColor(aColor)) : TColor(aColor & 0xFFFFFF);
}

TColor QColorToColor(const QColor &aColor) {
    return TColor(quint32(aColor.red()) | (quint32(aColor.green()) << 8) |
                  (quint32(aColor.blue()) << 16));
}

namespace {
// Relative luminance and contrast ratio as the web accessibility guidelines define them.
double Luminance(const QColor &aColor) {
    auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(aColor.redF()) + 0.7152 * channel(aColor.greenF()) +
           0.0722 * channel(aColor.blueF());
}
} // namespace

double ContrastRatio(const QColor &aA, const QColor &aB) {
    const double a = Luminance(aA), b = Luminance(aB);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ReadableTagColor(TColor aColor, const QColor &aBackground) {
    const QColor color = ColorToQColor(aColor);
    if (aBackground.lightness() >= 128)
        return color;
    // Dark themes: navy or black titles would vanish into the list. Lighten the colour,
    // keeping hue and saturation, until it reads as well as body text should.
    constexpr double MinContrast = 4.5;
    if (ContrastRatio(color, aBackground) >= MinContrast)
        return color;
    QColor hsl = color.toHsl();
    for (int l = hsl.lightness(); ContrastRatio(hsl, aBackground) < MinContrast && l < 255;) {
        l = std::min(255, l + 5);
        hsl.setHsl(hsl.hslHue(), hsl.hslSaturation(), l);
    }
    return hsl.toRgb();
}

namespace {
QColor mixed(const QColor &aA, const QColor &aB, double aWeightOfB) {
    // In the screen's 8 bits a channel, so that what is painted is what was measured.
    const double a = 1.0 - aWeightOfB;
    return QColor(QColor::fromRgbF(float(aA.redF() * a + aB.redF() * aWeightOfB),
                                   float(aA.greenF() * a + aB.greenF() * aWeightOfB),
                                   float(aA.blueF() * a + aB.blueF() * aWeightOfB))
                      .rgb());
}
} // namespace

QColor Blend(const QColor &aUnder, const QColor &aOver, double aAlpha) {
    return mixed(aUnder, aOver, aAlpha);
}

QColor WithContrast(const QColor &aColor, const QColor &aBackground, double aRatio,
                    const QColor &aTowards) {
    // Small steps, so that the colour changes no more than it must.
    constexpr int Steps = 100;
    for (int i = 0; i <= Steps; ++i) {
        const QColor candidate = mixed(aColor, aTowards, double(i) / Steps);
        if (ContrastRatio(candidate, aBackground) >= aRatio)
            return candidate;
    }
    return aTowards;
}

namespace {
// The list asks for these colours for every cell it paints, and finding one takes a few
// hundred contrast ratios: each answer is kept by what it was computed from.
using TColorKey = std::array<QRgb, 5>;
template <typename F> QColor Remembered(const TColorKey &aKey, F aCompute) {
    static std::map<TColorKey, QColor> known;
    const auto found = known.find(aKey);
    if (found != known.end())
        return found->second;
    const QColor color = aCompute();
    known.emplace(aKey, color);
    return color;
}

QColor ComputeTaskTextColor(TTaskTextKind aKind, const QPalette &aPalette, bool aSelected) {
    const QColor text = aPalette.color(QPalette::Text);
    const QColor base = aPalette.color(QPalette::Base);
    // A little above the least contrast, so that a tag band under the text may still tint;
    // and readable on a selected row too, where the highlight covers text and base alike.
    const QColor selection = aPalette.color(QPalette::Active, QPalette::Highlight);
    const QColor selected = Blend(base, selection, SelectionOpacity);
    auto readable = [&](const QColor &aColor, bool aOnSelection) {
        return ContrastRatio(aColor, base) >= MinTextContrast + 0.3 &&
               (!aOnSelection || ContrastRatio(Blend(aColor, selection, SelectionOpacity),
                                               selected) >= MinTextContrast);
    };
    constexpr int Steps = 100;
    QColor color;
    switch (aKind) {
    case TTaskTextKind::Normal:
        return text;
    case TTaskTextKind::Unplanned:
        color = QColor(128, 128, 128);
        break;
    case TTaskTextKind::Finished:
        color = QColor(192, 192, 192);
        break;
    case TTaskTextKind::Overdue: {
        // Mixed toward the text colour, red turns grey on a dark list: instead it keeps its
        // hue and full saturation and only grows lighter (or darker) until it reads.
        color = QColor(255, 0, 0);
        const bool dark = base.lightness() < 128;
        for (int i = 0; i <= Steps; ++i) {
            const double lightness = 0.5 + (dark ? 0.5 : -0.5) * double(i) / Steps;
            const QColor candidate(QColor::fromHslF(0.0f, 1.0f, float(lightness)).rgb());
            if (readable(candidate, aSelected))
                return candidate;
        }
        break;
    }
    }
    for (int i = 0; i <= Steps; ++i) {
        const QColor candidate = mixed(color, text, double(i) / Steps);
        if (readable(candidate, true))
            return candidate;
    }
    return text;
}

QColor ComputeTagBandColor(TColor aColor, const QPalette &aPalette) {
    const QColor base = aPalette.color(QPalette::Base);
    // System colours are resolved first, so that they tint like any other colour.
    const TColor color = ColorToRGB(aColor);
    // On a dark list a near-white band would take the light text's contrast away: there
    // the tag colour is mixed into the list's own background instead.
    const QColor band = base.lightness() < 128 ? mixed(base, ColorToQColor(color), 0.14)
                                               : ColorToQColor(LightenColor(color, 240));
    auto readable = [&](const QColor &aBand) {
        for (TTaskTextKind kind : {TTaskTextKind::Normal, TTaskTextKind::Unplanned,
                                   TTaskTextKind::Finished, TTaskTextKind::Overdue})
            if (ContrastRatio(TaskTextColor(kind, aPalette), aBand) < MinTextContrast)
                return false;
        return true;
    };
    // Fade the band into the base until all text reads on it; the base itself always does.
    constexpr int Steps = 20;
    for (int i = 0; i < Steps; ++i) {
        const QColor candidate = mixed(band, base, double(i) / Steps);
        if (readable(candidate))
            return candidate;
    }
    return base;
}

// What the colours of the text (aWhich 0, on a selected row 2) and the bands (1) depend on.
TColorKey PaletteKey(quint32 aWhich, quint32 aFirst, const QPalette &aPalette) {
    return {aWhich, aFirst, aPalette.color(QPalette::Text).rgba(),
            aPalette.color(QPalette::Base).rgba(),
            aPalette.color(QPalette::Active, QPalette::Highlight).rgba()};
}
} // namespace

QColor TaskTextColor(TTaskTextKind aKind, const QPalette &aPalette, bool aSelected) {
    return Remembered(PaletteKey(aSelected ? 2 : 0, quint32(aKind), aPalette),
                      [&] { return ComputeTaskTextColor(aKind, aPalette, aSelected); });
}

QColor TagBandColor(TColor aColor, const QPalette &aPalette) {
    // A system colour is resolved by the application's palette at the time.
    const TColor color = ColorToRGB(aColor);
    return Remembered(PaletteKey(1, quint32(color), aPalette),
                      [&] { return ComputeTagBandColor(color, aPalette); });
}
