// Playback through DirectShow and the drawing of the seek bar and the volume slider.
#pragma once
#include <windows.h>

// Points the playback state machine at the DirectShow graph and at this window, whose rows hold the seek bar
// and the volume slider.
void installPlaybackPlatform(HWND recordingsWindow, int seekRow, int playbackLabelRow);

// Drawn into the window's off-screen context, the window's white brush selected.
void drawSeekBar(HDC dc, int seekRow);
void drawVolumeSlider(HDC dc, int playbackLabelRow);
