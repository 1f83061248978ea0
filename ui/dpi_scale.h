// Sizes given for 96 DPI turned into a window's pixels at its DPI, and back, rounded as MulDiv rounds.
#pragma once

constexpr int kBaseDpi = 96;

// value × dpi / 96, rounded half away from zero; at 96 DPI the value itself.
int scaleToDpi(int value, int dpi);
// value × 96 / dpi, rounded the same way: a pixel position of a window at `dpi` in 96-DPI units.
int unscaleFromDpi(int value, int dpi);
// An outer size given for 96 DPI (`size`, of which `frameAt96` is the frame) at `dpi`, where the frame is
// `frameAtDpi`: the inside scaled, the frame as it is drawn there. At 96 DPI the size itself.
int outerSizeAtDpi(int size, int frameAt96, int frameAtDpi, int dpi);
// A DPI the platform reported, or 96 when it reported none that can be used.
int usableDpi(int reported);
