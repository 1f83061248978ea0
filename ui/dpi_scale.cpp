// DPI scaling in integers, half away from zero as MulDiv rounds, so the product and the tests agree.
#include "ui/dpi_scale.h"

#include <cstdint>

namespace {
int mulDiv(int value, int numerator, int denominator) {
  int64_t product = static_cast<int64_t>(value) * numerator;
  int64_t half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}
}  // namespace

int usableDpi(int reported) { return reported >= 48 && reported <= 960 ? reported : kBaseDpi; }

int scaleToDpi(int value, int dpi) { return mulDiv(value, usableDpi(dpi), kBaseDpi); }

int unscaleFromDpi(int value, int dpi) { return mulDiv(value, kBaseDpi, usableDpi(dpi)); }

int outerSizeAtDpi(int size, int frameAt96, int frameAtDpi, int dpi) {
  return scaleToDpi(size - frameAt96, dpi) + frameAtDpi;
}
