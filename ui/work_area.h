// Where a window goes on the screen: inside the work area (the screen less the taskbar) as far as it fits.
#pragma once

// One coordinate (x or y) of a window `size` pixels long asked for at `origin`: moved so that the window lies
// within workStart..workEnd where it fits, and to workStart where it is longer, so its top-left corner (the
// icon, the system menu, the caption to drag it by) is always on the screen.
int originInWorkArea(int origin, int size, int workStart, int workEnd);
