#pragma once

#include "nuv_utils.h"

#include <QColor>
#include <QPalette>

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

// The least contrast text and the marks around it (check boxes, focus frames, scroll-bar
// handles) must keep against what they are drawn on.
constexpr double MinTextContrast = 4.5;
constexpr double MinMarkContrast = 3.0;

// A selected row is covered by the highlight colour at this opacity, text and all.
constexpr double SelectionOpacity = 0.30;
// aUnder covered by aOver at the opacity aAlpha.
QColor Blend(const QColor &aUnder, const QColor &aOver, double aAlpha);

// aColor moved step by step toward aTowards until it reaches aRatio against aBackground;
// aColor unchanged when it already does. aTowards should itself reach the ratio.
QColor WithContrast(const QColor &aColor, const QColor &aBackground, double aRatio,
                    const QColor &aTowards);

// How a task's text is set apart in the list.
enum class TTaskTextKind { Normal, Unplanned, Finished, Overdue };
// The colour of a task's text in a list with aPalette: the usual grey and silver, darkened
// or lightened toward the palette's text colour just enough to be read on its base and on a
// selected row; overdue a red of full saturation, lightened on dark lists and darkened on
// light ones just enough to be read on the base, and on a selected row (aSelected), where
// the highlight covers it, as light or dark as it must be there.
QColor TaskTextColor(TTaskTextKind aKind, const QPalette &aPalette, bool aSelected = false);
// The band a tag paints under a task's text: a pale tint of the tag's colour on light
// lists, the colour mixed into the base on dark ones; in both cases weak enough that every
// task text colour keeps its contrast on it.
QColor TagBandColor(TColor aColor, const QPalette &aPalette);
