#pragma once

// The screen helpers, in the widgets library.

// Height of the desktop's reserved bottom area (a taskbar or panel) of the primary
// screen; 0 without a screen or panel.
int GetTaskbarHeight();
