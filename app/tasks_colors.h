#pragma once

#include "nuv_utils.h"

#include <QColor>

// Tag colours are stored as platform colour values (TColor): 0x00BBGGRR for a plain
// colour, or 0xFF0000nn for the system colour nn (window text, highlight ...). System
// colours follow the user-interface theme in effect, so they are resolved at each use.

bool IsSystemColor(TColor aColor);
// The plain colour that aColor stands for now: system colours through the palette of
// the application; plain colours unchanged.
TColor ColorToRGB(TColor aColor);
QColor ColorToQColor(TColor aColor);
TColor QColorToColor(const QColor &aColor);

// Contrast ratio of two colours (1 to 21), as the web accessibility guidelines define it.
double ContrastRatio(const QColor &aA, const QColor &aB);
// The colour a tag's title is drawn in on aBackground: the tag's own colour, except that
// on a dark background a dark colour is lightened (keeping its hue) until it can be read.
// Light backgrounds show the tag's colour unchanged.
QColor ReadableTagColor(TColor aColor, const QColor &aBackground);
