/*
 * Fills a combo box from one fixed table of named colours and keeps each entry's colour value as
 * item data, so that choosing and reading back work on the value and not on the name or the
 * swatch. A value outside the table is shown through a single extra entry at the end, which is
 * created on first need and then rewritten. Swatches are pictures painted at one moment, so they
 * are painted again when the palette or style changes.
 */
#include "tasks_colorbox.h"

#include "tasks_colors.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>

namespace {

// Index 5 gives 0xFF000005. The top byte marks a system colour for IsSystemColor, and
// ColorToQColor takes the low byte as the position in its table of palette roles.
constexpr TColor SystemColor(int aIndex) {
    return TColor(0xFF000000u | quint32(aIndex));
}

// This is the role under which addItem stores its data argument, so reading and searching must use
// the same one.
constexpr int ColorRole = Qt::UserRole;
constexpr int SwatchSize = 16;

} // namespace

// Built on the first call and shared by all boxes. Red sits in the low byte: 0x000080 has red 128
// and is Maroon, while 0x800000 has blue 128 and is Navy. System index 25 has no entry, so it is
// treated as a value without a name.
const std::vector<TtasksColorBox::TNamedColor> &TtasksColorBox::NamedColors() {
    static const std::vector<TNamedColor> colors = {
        // Standard colours.
        {0x000000, "Black"},
        {0x000080, "Maroon"},
        {0x008000, "Green"},
        {0x008080, "Olive"},
        {0x800000, "Navy"},
        {0x800080, "Purple"},
        {0x808000, "Teal"},
        {0x808080, "Gray"},
        {0xC0C0C0, "Silver"},
        {0x0000FF, "Red"},
        {0x00FF00, "Lime"},
        {0x00FFFF, "Yellow"},
        {0xFF0000, "Blue"},
        {0xFF00FF, "Fuchsia"},
        {0xFFFF00, "Aqua"},
        {0xFFFFFF, "White"},
        // Extended colours.
        {0xC0DCC0, "Money Green"},
        {0xF0CAA6, "Sky Blue"},
        {0xF0FBFF, "Cream"},
        {0xA4A0A0, "Medium Gray"},
        // System colours, by their index.
        {SystemColor(0), "Scroll Bar"},
        {SystemColor(1), "Desktop Background"},
        {SystemColor(2), "Active Caption"},
        {SystemColor(3), "Inactive Caption"},
        {SystemColor(4), "Menu"},
        {SystemColor(5), "Window"},
        {SystemColor(6), "Window Frame"},
        {SystemColor(7), "Menu Text"},
        {SystemColor(8), "Window Text"},
        {SystemColor(9), "Caption Text"},
        {SystemColor(10), "Active Border"},
        {SystemColor(11), "Inactive Border"},
        {SystemColor(12), "Application Workspace"},
        {SystemColor(13), "Highlight"},
        {SystemColor(14), "Highlight Text"},
        {SystemColor(15), "Button Face"},
        {SystemColor(16), "Button Shadow"},
        {SystemColor(17), "Gray Text"},
        {SystemColor(18), "Button Text"},
        {SystemColor(19), "Inactive Caption Text"},
        {SystemColor(20), "Button Highlight"},
        {SystemColor(21), "3D Dark Shadow"},
        {SystemColor(22), "3D Light"},
        {SystemColor(23), "Info Text"},
        {SystemColor(24), "Info Background"},
        {SystemColor(26), "Hot Light"},
        {SystemColor(27), "Gradient Active Caption"},
        {SystemColor(28), "Gradient Inactive Caption"},
        {SystemColor(29), "Menu Highlight"},
        {SystemColor(30), "Menu Bar"},
    };
    return colors;
}

// Compares the value itself and not the colour it shows: a system colour that currently looks
// black is still not "Black".
QString TtasksColorBox::ColorName(TColor aColor) {
    for (const TNamedColor &named : NamedColors())
        if (named.color == aColor)
            return QString::fromLatin1(named.name);
    return QString();
}

TtasksColorBox::TtasksColorBox(QWidget *aParent)
    : QComboBox(aParent) {
    setEditable(false);
    setIconSize(QSize(SwatchSize, SwatchSize));
    // Room for the longest name.
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setMaxVisibleItems(20);
    // The value is stored as a signed number, so 0xFF000005 becomes -16777211; Selected casts it
    // back to the same bits. Searches must use the same qint32 form.
    for (const TNamedColor &named : NamedColors())
        addItem(Swatch(named.color), QString::fromLatin1(named.name),
                QVariant(qint32(named.color)));
    setCurrentIndex(0);
}

TColor TtasksColorBox::Selected() const {
    const int index = currentIndex();
    if (index < 0)
        return 0;
    return TColor(itemData(index, ColorRole).toInt());
}

void TtasksColorBox::SetSelected(TColor aColor) {
    const int found = findData(QVariant(qint32(aColor)), ColorRole);
    // A match on the custom entry does not return here; it falls through and is rewritten with the
    // same value.
    if (found >= 0 && found != FCustomIndex) {
        setCurrentIndex(found);
        return;
    }
    QString name;
    // 0xFF000019 becomes "System Color 25". 0x0A0B0C becomes "Custom #0C0B0A", since the name is
    // written in red, green, blue order.
    if (IsSystemColor(aColor))
        name = QStringLiteral("System Color %1").arg(quint32(aColor) & 0xFFFFFFu);
    else
        name =
            QStringLiteral("Custom %1").arg(ColorToQColor(aColor).name(QColor::HexRgb).toUpper());
    // The custom entry is appended once and its index kept, which holds as long as no item is
    // inserted before it or removed. Later unnamed values overwrite it, so the previous one is
    // gone from the list.
    if (FCustomIndex < 0) {
        addItem(Swatch(aColor), name, QVariant(qint32(aColor)));
        FCustomIndex = count() - 1;
    } else {
        setItemIcon(FCustomIndex, Swatch(aColor));
        setItemText(FCustomIndex, name);
        setItemData(FCustomIndex, QVariant(qint32(aColor)), ColorRole);
    }
    setCurrentIndex(FCustomIndex);
}

void TtasksColorBox::changeEvent(QEvent *aEvent) {
    QComboBox::changeEvent(aEvent);
    // System colours follow the palette, and a theme switch changes the palette.
    if (aEvent->type() == QEvent::PaletteChange || aEvent->type() == QEvent::StyleChange ||
        aEvent->type() == QEvent::ApplicationPaletteChange)
        RefreshSwatches();
}

// Works from the stored values, so the custom entry is repainted as well and the selection stays
// as it is.
void TtasksColorBox::RefreshSwatches() {
    for (int i = 0; i < count(); ++i)
        setItemIcon(i, Swatch(TColor(itemData(i, ColorRole).toInt())));
}

// The outline takes the widget's text colour, so that a swatch close to the list's background
// still has a visible edge.
QIcon TtasksColorBox::Swatch(TColor aColor) const {
    QPixmap pixmap(SwatchSize, SwatchSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(palette().color(QPalette::Text));
    painter.setBrush(ColorToQColor(aColor));
    // The one-pixel outline adds to the size of 13, so the square covers pixels 1 to 14 of 0 to 15
    // and leaves a clear pixel on each side.
    painter.drawRect(QRect(1, 1, SwatchSize - 3, SwatchSize - 3));
    return QIcon(pixmap);
}
