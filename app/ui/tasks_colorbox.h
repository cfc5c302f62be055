#pragma once

#include "nuv_utils.h"

#include <QComboBox>
#include <QString>
#include <vector>

// A drop-down of the platform's named colours, each with a swatch: the standard colours,
// the extended colours and the system colours. Its value is a platform colour value
// (0x00BBGGRR, or 0xFF0000nn for a system colour), so that stored colours mean the same
// on every platform. System colours are drawn as the current palette shows them.
class TtasksColorBox : public QComboBox {
    Q_OBJECT
public:
    struct TNamedColor {
        TColor color;
        const char *name;
    };
    // Every named colour in the order of the list.
    static const std::vector<TNamedColor> &NamedColors();
    // The name of a named colour; empty for any other value.
    static QString ColorName(TColor aColor);

    explicit TtasksColorBox(QWidget *aParent = nullptr);

    // The colour of the chosen entry; black when none is chosen.
    TColor Selected() const;
    // Chooses aColor. A value that has no name gets an entry of its own at the end of the
    // list (one at a time), so that it shows and is kept unchanged.
    void SetSelected(TColor aColor);

protected:
    void changeEvent(QEvent *aEvent) override;

private:
    void RefreshSwatches();
    QIcon Swatch(TColor aColor) const;

    int FCustomIndex = -1;
};
