// Estimated error of forward-difference gradients and the termination test built on it: once
// per run, a bound per gradient component from the rounding term 2ε/h and the truncation term
// (h/2)|∂²L/∂x_i²|, the second derivative estimated by a central second difference of the
// Lagrangian, reusing the values the difference loop recorded at its forward points.
#include <math.h>
#include <omp.h>
#include <string.h>

#include "context/sort_utils.h"
#include "problem/internal_problem.h"
#include "eval/eval_drivers.h"
#include "eval/eval_internal.h"
#include "linalg/blas.h"
#include "linalg/optimality_measures.h"
#include "model/model.h"
#include "problem/scaling.h"

namespace {

constexpr double kTwoEps = 4.440892098500626e-16;
constexpr double kEps = 2.220446049250313e-16;
constexpr double kSecondStepCap = 1.4901161193847657e-10;

// A scale factor within kEps of 1 is taken as exactly 1. Both the curvature estimate and the
// gradient measure of the termination test are multiplied by this value, which keeps them in the
// same scaling.
double objectiveFactor(const QBX_context *ctx) {
  const double s = objectiveScaleFactor(ctx);
  return fabs(s - 1.0) >= kEps ? s : 1.0;
}

// In model mode there is one record per callback; otherwise a single record stands for the host's
// whole evaluation, and recordAt gives null for it. A model without callbacks has 0 records, so
// the loops over records do nothing.
int recordCount(const QBX_context *ctx) {
  return ctx->modelMode && ctx->model != nullptr ? ctx->model->numCallbacks : 1;
}
QB_callback *recordAt(const QBX_context *ctx, int p) {
  return ctx->modelMode && ctx->model != nullptr ? ctx->model->callbacks[p] : nullptr;
}

// The Lagrangian part of a record at a point, with the multipliers lambda; 0 or the failing code.
// c is a work array of the driver's row count.
int lagrangianAt(QBX_context *ctx, QB_callback *cb, const double *point, const double *lambda, double *c,
                 double *value) {
  double f = 0.0;
  int rc = callbackForFinDiffFC(ctx, cb, 0, point, nullptr, &f, c, nullptr, nullptr, nullptr, nullptr,
                                ctx->userParams);
  if (rc != 0) return rc;
  double s;
  if (cb == nullptr) {
    s = f;
    for (int j = 0; j < ctx->numCons; ++j) s += lambda[j] * c[j];
  } else {
    // Only the rows this callback lists are added, so the records' parts do not count a row that
    // belongs to another callback. c is indexed by the constraint's own number, and entries left
    // in it by an earlier record are not read.
    s = cb->evalObj ? f : 0.0;
    for (int32_t k = 0; k < cb->nC; ++k) s += lambda[cb->indexCons[k]] * c[cb->indexCons[k]];
  }
  *value = s;
  return 0;
}

// The estimation: 0 when every variable succeeded, else the first failing result.
int estimate(QBX_context *ctx, const double *x, const double *lambda) {
  QBX_noJumpScope noJump;  // blocks of its own below: exhausted memory is reported by code
  QBX_evalState &e = ctx->eval;
  const int n = ctx->numVars;
  BLASdfill(ctx, n, e.fdErrorBounds, 1, 0.0);
  const int R = recordCount(ctx);
  // Kept so that the evaluations counted during the estimate can be rescaled at the end.
  const int32_t before = __atomic_load_n(&ctx->numFCEvals, __ATOMIC_RELAXED);
  double *lag0 = nullptr, *c = nullptr;
  int *results = nullptr;
  const int rows = evalRowCount(ctx);
  auto release = [&] {
    freeDoubleArray(&lag0);
    freeDoubleArray(&c);
    freeBytes(reinterpret_cast<void **>(&results));
  };
  if (tryAllocZeroed(ctx, reinterpret_cast<void **>(&lag0), static_cast<uint64_t>(R > 0 ? R : 1), sizeof(double)) ||
      tryAllocZeroed(ctx, reinterpret_cast<void **>(&c), static_cast<uint64_t>(rows > 0 ? rows : 1), sizeof(double)) ||
      tryAllocZeroed(ctx, reinterpret_cast<void **>(&results), static_cast<uint64_t>(n > 0 ? n : 1), sizeof(int))) {
    release();
    return QB_RC_NO_MEMORY;
  }
  int failure = 0;
  for (int p = 0; p < R && failure == 0; ++p) {
    QB_callback *cb = recordAt(ctx, p);
    const int t = cb != nullptr ? cb->listPos : 0;
    // The difference loop already stored L at x in the last slot of the record's block: with n = 4
    // and t = 1 that is 5 * 1 + 4 = 9. Without a recording the value is evaluated here. lag0 is
    // indexed by the callback's listPos, as the per-variable routine reads it.
    if (ctx->gradopt == 2 && e.fdLagValues != nullptr && t < e.fdRecordCount)
      lag0[t] = e.fdLagValues[static_cast<int64_t>(n + 1) * t + n];
    else
      failure = lagrangianAt(ctx, cb, x, lambda, c, &lag0[t]);
  }
  if (failure == 0) {
    if (ctx->par_concurrent_evals != 0) {
#pragma omp parallel for schedule(static)
      // Each iteration has its own work arrays and writes just its own bound and result. The
      // results are scanned afterwards in index order, so the code returned does not depend on
      // which thread failed first.
      for (int i = 0; i < n; ++i) results[i] = estimateFDErrorOfVar(ctx, x, lambda, lag0, i, R, nullptr);
      for (int i = 0; i < n && failure == 0; ++i) failure = results[i];
    } else {
      for (int i = 0; i < n && failure == 0; ++i) failure = estimateFDErrorOfVar(ctx, x, lambda, lag0, i, R, nullptr);
    }
  }
  release();
  if (failure == 0)
    e.fdErrorEstimated = 1;
  else
    e.fdRecordOn = 0;
  // With several records one point takes one call per callback, so the increase is divided by R:
  // 30 added calls with R = 3 count as 10 evaluations.
  if (R >= 2) ctx->numFCEvals = before + (ctx->numFCEvals - before) / R;
  return failure;
}

}  // namespace

// Adds up the bound of variable i over the records, perturbing a private copy of x so that several
// variables can run at once. The caller must have zeroed fdErrorBounds and filled lag0 for each
// record's slot.
int estimateFDErrorOfVar(QBX_context *ctx, const double *x, const double *lambda, const double *lag0, int i, int R,
                         void *) {
  QBX_evalState &e = ctx->eval;
  const int n = ctx->numVars;
  const int rows = evalRowCount(ctx);
  double *xp = nullptr, *c = nullptr;
  if (tryAllocZeroed(ctx, reinterpret_cast<void **>(&xp), static_cast<uint64_t>(n > 0 ? n : 1), sizeof(double)) ||
      tryAllocZeroed(ctx, reinterpret_cast<void **>(&c), static_cast<uint64_t>(rows > 0 ? rows : 1), sizeof(double))) {
    freeDoubleArray(&xp);
    freeDoubleArray(&c);
    return QB_RC_NO_MEMORY;
  }
  memcpy(xp, x, static_cast<size_t>(n) * sizeof(double));
  const double factor = objectiveFactor(ctx);
  int rc = 0;
  for (int p = 0; p < R && rc == 0; ++p) {
    QB_callback *cb = recordAt(ctx, p);
    const int t = cb != nullptr ? cb->listPos : 0;
    if (cb != nullptr && cb->fdVarMask != nullptr && cb->fdVarMask[i] == 0 && ctx->gradopt == 2) continue;
    double h, s, lPlus = 0.0;
    bool evaluatePlus;
    if (ctx->gradopt == 2) {
      if (e.fdSteps == nullptr || t >= e.fdRecordCount) continue;
      h = e.fdSteps[static_cast<int64_t>(n) * t + i];
      if (h == 0.0) continue;  // no forward point was recorded for this variable
      lPlus = e.fdLagValues[static_cast<int64_t>(n + 1) * t + i];
      if (10.0 * fmax(fabs(lag0[t]), fabs(lPlus)) > fabs(lPlus - lag0[t])) {
        // The recorded forward value is L at x + h, so the second difference must use s = h too,
        // and only the mirrored point is evaluated.
        s = h;
        evaluatePlus = false;
      } else {
        // The sign of h is kept and the magnitude capped: h = 1e-8 gives 1e-9, cut to about
        // 1.49e-10, while h = -1e-10 gives -1e-11.
        s = h > 0.0 ? fmin(0.1 * h, kSecondStepCap) : fmax(0.1 * h, -kSecondStepCap);
        evaluatePlus = true;
      }
    } else {
      h = computeFinDiffStep(ctx, cb, i, x, 1, 1);
      // A zero step would divide by zero in the bound below, so the record adds nothing.
      if (h == 0.0) continue;
      s = h > 0.0 ? fmin(h, kSecondStepCap) : fmax(h, -kSecondStepCap);
      evaluatePlus = true;
    }
    if (evaluatePlus) {
      xp[i] = x[i] + s;
      rc = lagrangianAt(ctx, cb, xp, lambda, c, &lPlus);
    }
    double lMinus = 0.0;
    if (rc == 0) {
      xp[i] = x[i] - s;
      rc = lagrangianAt(ctx, cb, xp, lambda, c, &lMinus);
    }
    // Restored before the next record, which must start from the unperturbed point.
    xp[i] = x[i];
    if (rc != 0) break;
    // For L = 3x² at x = 0 the quotient is 6s²/s² = 6. With h = 1e-8 and factor 1 the bound grows
    // by about 4.44e-8 for rounding and 3e-8 for truncation.
    const double K = fabs(lPlus - 2.0 * lag0[t] + lMinus) / (s * s) * factor;
    // Magnitudes: a step mirrored at a bound is negative, and bounds of several records must add
    // up, never cancel.
    e.fdErrorBounds[i] += kTwoEps / fabs(h) + 0.5 * fabs(h) * K;
  }
  freeDoubleArray(&xp);
  freeDoubleArray(&c);
  return rc;
}

// Does nothing, and returns 0, unless one of the two small-progress counters is running; otherwise
// returns the result of the estimate, exhausted memory included.
int computeFDErrorBounds(QBX_context *ctx, const double *x, const double *lambda, void *) {
  QBX_evalState &e = ctx->eval;
  if ((e.smallStepIters == 0 && e.smallObjChangeIters == 0) || ctx->isLeastSquares ||
      ctx->returnCode == QB_RC_EVALUATION_FAILURE)
    return 0;
  if (e.fdErrorBounds == nullptr) return 0;
  return estimate(ctx, x, lambda);
}

int terminateOnFDError(QBX_context *ctx, double optTol, double dualFeas) {
  QBX_evalState &e = ctx->eval;
  const int n = ctx->numVars;
  double *work = nullptr;
  allocDoubleArray(ctx, &work, static_cast<uint64_t>(n > 0 ? n : 1));
  double g = computeLagrangianGradient(n, ctx->numCons, ctx->nnzJ, ctx->jacIndexCons, ctx->jacIndexVars,
                                       ctx->jacValues, ctx->objGradValues, ctx->lambda, work);
  freeDoubleArray(&work);
  g *= objectiveFactor(ctx);
  if (!e.fdErrorEstimated) {
    // The estimate costs extra evaluations, so it waits until a counter stands at exactly 2 and
    // the gradient measure is not yet below dualFeas.
    if ((e.smallStepIters != 2 && e.smallObjChangeIters != 2) || g < dualFeas) return 0;
    if (ctx->isLeastSquares || ctx->returnCode == QB_RC_EVALUATION_FAILURE || e.fdErrorBounds == nullptr ||
        e.fdSavedX == nullptr || (e.fdSavedLambda == nullptr && ctx->numCons > 0)) {
      e.smallStepIters = e.smallObjChangeIters = 0;
      return 0;
    }
    int rc = estimate(ctx, e.fdSavedX, e.fdSavedLambda);
    e.smallStepIters = e.smallObjChangeIters = 0;
    // The estimate has released its blocks and left its no-jump span by now, so the jump loses
    // nothing. Other failures leave the flag unset and the solve goes on.
    if (rc == QB_RC_NO_MEMORY) abortOutOfMemory(ctx);
    if (!e.fdErrorEstimated) return 0;
  }
  const double E = maxAbsValue(ctx, n, e.fdErrorBounds, 1);
  // Stops when the error bound explains the remaining gradient. With optTol = 1e-6 and E = 8e-7, g
  // may lie between dualFeas and 1.3e-6; with E = 4e-7, below half the tolerance, the answer is 0
  // whatever g is.
  return (0.5 * optTol <= E && g <= 0.5 * optTol + E && g >= dualFeas) ? 1 : 0;
}
