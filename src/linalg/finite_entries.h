// Clearing of the entries a solve left without a value: the linear solvers' results pass through
// here so that an infinity or NaN of a failed pivot never reaches a step.
#pragma once

#include <float.h>
#include <math.h>
#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Sets the entries of v[0, n) that are not finite to 0 and returns how many there were. A first
// pass looks for one without a branch per entry, two lanes at a time (|v| > DBL_MAX holds for an
// infinity and, unordered, for a NaN); the entries are then taken one by one past that pass
// only, or all of them when it found one.
inline int64_t zeroNonFinite(double *v, int64_t n) {
  int64_t from = 0;
#if defined(__SSE2__)
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
  const __m128d largest = _mm_set1_pd(DBL_MAX);
  __m128d found = _mm_setzero_pd();
  int64_t i = 0;
  for (; i + 2 <= n; i += 2)
    found = _mm_or_pd(found, _mm_cmpnle_pd(_mm_and_pd(_mm_loadu_pd(v + i), magnitude), largest));
  if (_mm_movemask_pd(found) == 0) from = i;
#endif
  int64_t cleared = 0;
  for (int64_t k = from; k < n; ++k)
    if (!isfinite(v[k])) {
      v[k] = 0.0;
      ++cleared;
    }
  return cleared;
}
