#pragma once

// The screen helpers, in the widgets library.

// Height of the desktop's reserved bottom area (a taskbar or panel) of the primary
// screen; 0 without a screen or panel.
int GetTaskbarHeight();

// Whether the program may place its own top-level windows. Not under Wayland: there the
// compositor alone decides where a window goes, and a program only sets its size.
bool CanPlaceWindows();
