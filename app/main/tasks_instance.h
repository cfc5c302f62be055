#pragma once

#include <QString>

// One kelo per user: a second start asks the running one over the command channel to show
// its window, and ends.
namespace TtasksInstance {

// The channel command that shows and raises the running program's window.
inline const QString ShowCommand = QStringLiteral("nuv_command_show");
// The channel name the program serves under.
inline const QString ServerName = QStringLiteral("nuv_kelo");

// True when a running kelo answered the show command: the caller then ends. False when
// nobody answers (none runs, or a stale endpoint is left), and this start goes on.
bool HandOverToRunning();

} // namespace TtasksInstance
