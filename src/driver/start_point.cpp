#include "driver/start_point.h"

#include <algorithm>
#include <cmath>

#include "context/sort_utils.h"

void generateInitialPoint(QBX_context *ctx, int *randomState, int fromScratch, int barrierRules, int mode,
                          const double *xLo, const double *xUp, double *x) {
  const double range = ctx->bndrange;
  const bool activeSet = (ctx->workingAlgorithm == 3 || ctx->workingAlgorithm == 4) && barrierRules == 0;
  for (int i = 0; i < ctx->numVars; ++i) {
    const double a = portableRandom(randomState);
    double b;
    if (fromScratch) b = mode == 2 ? (a - 0.5) * 2e-6 : a;
    else b = x[i] + a + (mode == 2 ? (a - 0.5) * 2e-6 : 0.0);
    x[i] = b;
    const double L = xLo ? xLo[i] : -range, U = xUp ? xUp[i] : range;
    const bool hasLo = L > -range, hasUp = U < range;
    if (hasUp && !hasLo) {
      if (activeSet) x[i] = mode == 2 ? U : std::min(b, U);
      else if (mode != 2) x[i] = std::min(b, U - 2 + a);
      else if (U >= 1) x[i] = std::min(0.9 * U, U - 2 + a);
      else if (U <= -1) x[i] = std::min(1.1 * U, U - 2 + a);
      else x[i] = U - 2 + a;
    } else if (hasLo && !hasUp) {
      if (activeSet) x[i] = mode == 2 ? L : std::max(b, L);
      else if (mode != 2) x[i] = std::max(b, L + 2 - a);
      else if (L >= 1) x[i] = std::max(1.1 * L, L + 2 - a);
      else if (L <= -1) x[i] = std::max(0.9 * L, L + 2 - a);
      else x[i] = L + 2 - a;
    } else if (hasLo && hasUp) {
      if (L >= U) {
        x[i] = L;
      } else if (activeSet) {
        x[i] = std::min(std::max(b, L), U);
      } else {
        const double w = U - L, mid = 0.5 * (L + U);
        if (w <= 10) {
          x[i] = 0.75 * w >= 2 ? mid + 2 * (a - 0.5) : mid + 0.75 * w * (a - 0.5);
        } else {
          const double v = std::max(std::min(b, U - 2 + a), L + 2 - a);
          if (mode == 1) {
            x[i] = v;
          } else {
            const double t = mid + a;
            x[i] = (std::fabs(t) > 1e4 && std::fabs(t) > 10 * std::fabs(v)) ? v : t;
          }
        }
      }
    }
  }
}
