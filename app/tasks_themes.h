#pragma once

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

} // namespace TtasksThemes
