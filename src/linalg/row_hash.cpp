/*
 * Scales a row by its largest value, packs each scaled entry into 32 bits and sums one mixed term
 * per entry, so entry order cannot change the key.
 */
#include "linalg/row_hash.h"

#include <math.h>
#include <stdio.h>

uint32_t packDoubleKey(double x) {
  int e = 0;
  int32_t t = 0;
  if (isnan(x)) {
    e = 0x7fff;  // NaN and infinities have no binary exponent: give them keys of their own
  } else if (isinf(x)) {
    e = 0x7fff;
    t = x > 0 ? 32767 : -32767;
  } else {
    double m = frexp(x, &e);  // x = m * 2^e, 0.5 <= |m| < 1 (m = 0, e = 0 for x = 0)
    t = static_cast<int32_t>(m * 32768.0);  // truncated toward zero, |t| < 32768
  }
  // Narrowing e to 16 bits keeps a negative exponent's sign bits out of the mantissa half: 0.25 (m
  // = 0.5, e = -1) gives 0x4000ffff.
  return (static_cast<uint32_t>(t) << 16) | static_cast<uint32_t>(static_cast<uint16_t>(e));
}

uint64_t hashCutRow(int n, const int32_t *cols, const double *values) {
  return hashCutRowQuiet(n, cols, values, nullptr);
}

uint64_t hashCutRowQuiet(int n, const int32_t *cols, const double *values, int *maxIsZero) {
  if (maxIsZero != nullptr) *maxIsZero = 0;
  if (n < 1) return static_cast<uint64_t>(static_cast<int64_t>(n));
  double maxValue = -1.7976931348623157e308;
  for (int k = 0; k < n; ++k)
    if (values[k] > maxValue) maxValue = values[k];
  if (!(fabs(maxValue) > 0.0)) {
    if (maxIsZero != nullptr) *maxIsZero = 1;
    return ~static_cast<uint64_t>(0);
  }
  // The largest value is signed, so an all-negative row flips sign: {-2} and {2} in one column
  // share a key.
  const double inv = 1.0 / maxValue;
  uint64_t key = static_cast<uint64_t>(n);
  for (int k = 0; k < n; ++k) {
    uint64_t packed = packDoubleKey(values[k] * inv);
    uint64_t col = static_cast<uint64_t>(static_cast<int64_t>(cols[k]));
    // The product wraps modulo 2^64; only its high half is added.
    key += ((col + 0xe5fcc163aef32782ULL) * (packed + 0xd37e9a1ce2148403ULL)) >> 32;
  }
  return key;
}
