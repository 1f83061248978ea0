// The level meter's drawing arithmetic: where a smooth progress bar's fill ends for a value, and the fill's
// span found from the bar drawn empty and full.
#pragma once
#include <cstdint>

// The column where the fill ends: left + (value - low) × (right - left) / (high - low), rounded half away from
// zero as the control's MulDiv rounds; value is held to low..high. left for an empty range.
int meterFillEnd(int value, int low, int high, int left, int right);

// The fill's span in one pixel row of the bar drawn at its lowest and its highest value: the first column
// that differs and one past the last. False when no column differs.
bool meterFillSpan(const uint32_t* emptyRow, const uint32_t* fullRow, int width, int* left, int* right);
