#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringList>

// The user-interface themes: "Windows" is the platform's own style as the program found
// it at start; every other theme is the Fusion style with a palette of its own.
namespace TtasksThemes {

// "Windows" first, then the themes the program carries.
QStringList Names();
QStringList CarriedNames();
// The name as the table spells it, found without regard to letter case; empty when
// there is no such theme.
QString Find(const QString &aName);
// Switches the whole application to the theme. An unknown name leaves the theme in
// effect and answers false, after an error box when aShowErrorDialog is set.
bool TrySetStyle(const QString &aName, bool aShowErrorDialog = true);
// The theme in effect ("Windows" until another is set).
QString ActiveStyleName();
// The palette a carried theme sets; the platform's palette for "Windows".
QPalette PaletteOf(const QString &aName);

// The colours the carried themes draw their marks with, so that each stands out from what
// it is drawn on (the base of lists and fields, or the window): the frame of a check box,
// the frame of the control with the focus, and a scroll bar's track and handle.
// A check box's frame sits on the base colour (a check box is filled with it); a focus frame
// on aBackground: the window around buttons and fields, the base inside lists.
QColor CheckFrameColor(const QPalette &aPalette);
QColor FocusFrameColor(const QPalette &aPalette,
                       QPalette::ColorRole aBackground = QPalette::Window);
QColor ScrollTrackColor(const QPalette &aPalette);
QColor ScrollHandleColor(const QPalette &aPalette);

} // namespace TtasksThemes
