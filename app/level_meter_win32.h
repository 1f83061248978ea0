// The level meter's redraw: under a theme that draws the bar slowly, the control paints from its own
// drawings of the empty and the full bar, composed at the fill's end; the same pixels, a copy's cost.
#pragma once
#include <windows.h>
#include <commctrl.h>

// Call once after the meter is created with its range; leaves the control as it is where it is not themed.
void speedUpLevelMeter(HWND meter);
// Whether the meter's last paint was composed (false: the control drew it itself).
bool levelMeterComposes();
