/*
 * Variable by variable, this code sets the values a solve starts from. generateInitialPoint takes
 * a random draw and places it according to which bounds are finite, in the units of the arrays it
 * is given. shiftStartPointIntoBounds scales copies of the bounds and the point itself, pushes
 * values near or past a bound inwards, then scales the point back. The first advances the caller's
 * random state; the second takes its margins from the context.
 */
#include "driver/start_point.h"

#include <algorithm>
#include <cmath>

#include "context/memory.h"
#include "context/sort_utils.h"
#include "problem/scaling.h"

void generateInitialPoint(QBX_context *ctx, int *randomState, int fromScratch, int barrierRules, int mode,
                          const double *xLo, const double *xUp, double *x) {
  const double range = ctx->bndrange;
  const bool activeSet = (ctx->workingAlgorithm == 3 || ctx->workingAlgorithm == 4) && barrierRules == 0;
  for (int i = 0; i < ctx->numVars; ++i) {
    // Drawn even when the bounds fix the variable, so later variables' draws do not depend on
    // bounds.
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
      // Mode 2 steps further in for large bounds: with a = 0.5, L = 100 gives max(110, 101.5) =
      // 110, while L = 0 gives 1.5.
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
          // The spread is capped at 2: with a = 0.9, width 8 gives mid + 0.8 and width 2 gives mid
          // + 0.6.
          x[i] = 0.75 * w >= 2 ? mid + 2 * (a - 0.5) : mid + 0.75 * w * (a - 0.5);
        } else {
          const double v = std::max(std::min(b, U - 2 + a), L + 2 - a);
          if (mode == 1) {
            x[i] = v;
          } else {
            const double t = mid + a;
            // A remote midpoint gives way to the clamped value: bounds 0 and 1e6 with b = a = 0.5
            // give t = 500000.5 but v = 1.5, so 1.5 is used.
            x[i] = (std::fabs(t) > 1e4 && std::fabs(t) > 10 * std::fabs(v)) ? v : t;
          }
        }
      }
    }
  }
}

int shiftStartPointIntoBounds(QBX_context *ctx, int n, double *x, const double *xLo, const double *xUp,
                              const int32_t *honorFlags) {
  if (n <= 0) return 0;
  const double range = ctx->bndrange;
  const double margin = (ctx->bar_feasible == 1 || ctx->bar_feasible == 3 || ctx->bar_feasible == 4)
                            ? ctx->bar_feasmodetol
                            : 1e-4;
  const bool warm = ctx->strat_warm_start == 1;
  const double push = warm ? margin : 0.99;
  const bool mpec = ctx->internalProblem.isMPEC != 0 && ctx->compPartner != nullptr;
  // The host's variable factors and shifts, when scaling applies them.
  const double *factors = ctx->scale != 0 ? ctx->xScaleFactors : nullptr;
  const double *shifts = ctx->scale != 0 ? ctx->xScaleCenters : nullptr;
  // One block for both scaled bound vectors: a failed allocation jumps back with nothing to leak.
  double *work = nullptr;
  // Allocated before x is scaled, so a jump from here leaves x in the caller's units.
  allocDoubleArray(ctx, &work, 2 * static_cast<uint64_t>(n));
  double *lo = work, *up = work + n;
  for (int i = 0; i < n; ++i) {
    lo[i] = xLo ? xLo[i] : -range;
    up[i] = xUp ? xUp[i] : range;
  }
  scaleBounds(ctx, n, factors, shifts, lo, up);
  scaleX(ctx, n, factors, shifts, x);
  int moved = 0;
  for (int i = 0; i < n; ++i) {
    const double L = lo[i], U = up[i], v = x[i];
    const bool hasLo = L > -range, hasUp = U < range;
    const bool fixed = (ctx->varBoundType != nullptr && ctx->varBoundType[i] == 4) || (hasLo && hasUp && L == U);
    double nv = v;
    if (fixed) {
      nv = L;
    } else {
      const int flag = honorFlags ? honorFlags[i] : ctx->workingHonorbnds;
      const bool mayMove = flag == 1 || flag == 2 || (mpec && ctx->compPartner[i] >= 0);
      // Such a value stays put even when it lies outside its bounds.
      if (!mayMove) continue;
      if (hasLo && hasUp) {
        const double w = U - L, mid = 0.5 * (L + U);
        if (v < L + margin) {
          // A cold start in a narrow box lands just off the middle: bounds 0 and 2 give 0.9. The
          // tenth-of-width step below serves warm starts.
          if (w <= 2 && !warm) nv = mid - 0.1 * (U - mid);
          else if (w <= 2 * push) nv = L + 0.1 * w;
          else nv = L + push;
        } else if (v > U - margin) {
          if (w <= 2 && !warm) nv = mid + 0.1 * (U - mid);
          else if (w <= 2 * push) nv = U - 0.1 * w;
          else nv = U - push;
        }
      } else if (hasLo) {
        // The test uses margin but the move uses push: cold with margin 1e-4 and L = 0, a value of
        // 0 goes to 0.99 while 0.5 stays.
        if (v < L + margin) nv = L + push;
      } else if (hasUp) {
        if (v > U - margin) nv = U - push;
      }
    }
    if (nv != v) {
      x[i] = nv;
      ++moved;
    }
  }
  unscaleX(ctx, n, factors, shifts, x);
  freeDoubleArray(&work);
  return moved;
}
