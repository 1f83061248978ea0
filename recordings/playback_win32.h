// Playback through DirectShow and the drawing of the seek bar and the volume slider.
#pragma once
#include <windows.h>

// Points the playback state machine at the DirectShow graph and at this window, whose rows (in 96-DPI units)
// hold the seek bar and the volume slider, shown at `dpi`: the pointer reaches playback in 96-DPI units.
void installPlaybackPlatform(HWND recordingsWindow, int seekRow, int playbackLabelRow, int dpi);

// Drawn into the window's off-screen context at `dpi`, the window's white brush selected; rows in 96-DPI units.
void drawSeekBar(HDC dc, int seekRow, int dpi);
void drawVolumeSlider(HDC dc, int playbackLabelRow, int dpi);

// True while a graph holds the file at `path` (the same file, however the path is written).
bool playbackHoldsFile(const char* path);
