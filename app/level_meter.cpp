// The level meter's drawing arithmetic (see level_meter.h).
#include "app/level_meter.h"

// Turns a meter value into a fill column, and finds the fill's extent by comparing an empty and a
// full pixel row.
int meterFillEnd(int value, int low, int high, int left, int right) {
  if (high <= low) return left;
  if (value < low) value = low;
  if (value > high) value = high;
  int64_t range = high - low;
  // Half the range is added before dividing: 64 of 0..128 across 451 columns gives (28864 + 64) /
  // 128 = 226.
  return left + static_cast<int>((int64_t{value - low} * (right - left) + range / 2) / range);
}

bool meterFillSpan(const uint32_t* emptyRow, const uint32_t* fullRow, int width, int* left, int* right) {
  int first = -1, last = -1;
  for (int x = 0; x < width; ++x)
    if (emptyRow[x] != fullRow[x]) {
      if (first < 0) first = x;
      last = x;
    }
  if (first < 0) return false;
  *left = first;
  *right = last + 1;
  return true;
}
