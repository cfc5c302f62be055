#pragma once

#include <QByteArray>
#include <QString>

// Starting Kelo when the user logs in, the way every desktop that follows the XDG autostart
// rules does it: an application entry named kelo.desktop in the autostart folder of the
// user's configuration ($XDG_CONFIG_HOME/autostart, ~/.config/autostart when unset).

// The entry's path.
QString AutostartEntryPath();
// Whether the entry is there, i.e. Kelo starts at login.
bool IsAutostartEnabled();
// Writes the entry that starts aProgram (an absolute path), making the folder when it is
// missing. Raises EInOutError with the system's reason when it cannot be written; an entry
// already there then stays as it was.
void EnableAutostart(const QString &aProgram);
// Removes the entry; nothing to do when there is none. Raises EInOutError when it stays.
void DisableAutostart();

// The entry's text for aProgram.
QByteArray AutostartEntryText(const QString &aProgram);
// aArgument as one argument of an Exec line: quoted where it holds a character the shell
// or the launcher would read, '%' doubled, and written as a desktop entry string value.
QString DesktopExecArgument(const QString &aArgument);
