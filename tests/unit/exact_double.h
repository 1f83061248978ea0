// A reference for the layout's "h × f in double, truncated toward zero", in integer arithmetic only: what IEEE
// double gives, whatever the compiler does with floating point (the x87 keeps 80 bits and truncates otherwise).
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace exact {

// A finite non-negative double as m × 2^e.
struct Value {
  uint64_t m;
  int e;
};

inline Value of(double f) {
  uint64_t bits;
  memcpy(&bits, &f, sizeof bits);
  int biased = static_cast<int>(bits >> 52) & 0x7FF;
  uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
  if (biased == 0) return {fraction, -1074};
  return {fraction | (uint64_t(1) << 52), biased - 1075};
}

// a × b rounded to 53 significant bits, ties to even: one IEEE double multiplication.
inline Value times(Value a, Value b) {
  // The 106-bit product in four 32-bit limbs, then as hi:lo.
  uint64_t a0 = a.m & 0xFFFFFFFF, a1 = a.m >> 32, b0 = b.m & 0xFFFFFFFF, b1 = b.m >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
  uint64_t lo = (middle << 32) | (p00 & 0xFFFFFFFF);
  uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
  int e = a.e + b.e;
  int length = 0;
  for (int i = 127; i >= 0; --i)
    if (((i >= 64 ? hi >> (i - 64) : lo >> i) & 1) != 0) {
      length = i + 1;
      break;
    }
  if (length <= 53) return {lo, e};
  int shift = length - 53;
  auto bit = [&](int i) { return ((i >= 64 ? hi >> (i - 64) : lo >> i) & 1) != 0; };
  uint64_t m = 0;
  for (int i = length - 1; i >= shift; --i) m = (m << 1) | (bit(i) ? 1 : 0);
  bool half = bit(shift - 1), rest = false;
  for (int i = shift - 2; i >= 0 && !rest; --i) rest = bit(i);
  if (half && (rest || (m & 1))) ++m;
  if (m == (uint64_t(1) << 53)) {
    m >>= 1;
    ++shift;
  }
  return {m, e + shift};
}

// ((n × f1) × f2 ...) in double, each product rounded, the result truncated toward zero. n ≥ 0, f ≥ 0.
inline int64_t truncatedProduct(int64_t n, std::initializer_list<double> factors) {
  Value v = {static_cast<uint64_t>(n), 0};
  for (double f : factors) v = times(v, of(f));
  if (v.e >= 0) return static_cast<int64_t>(v.m << v.e);
  return v.e <= -64 ? 0 : static_cast<int64_t>(v.m >> -v.e);
}

}  // namespace exact
