// Normal step and Cauchy step of the active-set iterations.
#include "activeset/normal_cauchy.h"

#include <math.h>

#include "activeset/activeset_state.h"
#include "activeset/as_linear_systems.h"
#include "activeset/lp_step.h"
#include "activeset/merit_models.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/timers.h"
#include "linalg/dense_qr.h"

namespace {

// Turns the working set and the LP step into the two steps that precede the EQP phase.
// computeWorkingSetNormalStep fills a right-hand side, solves with factors prepared beforehand and
// shortens the result to the radius. computeCauchyStepAS reads s.dLP, s.g, s.c and s.nu and leaves
// its result in s.alphaCP, s.dC, s.qCauchy and s.lpStep. Its search, backtrackEQPModelAS, works in
// the buffer from modelWork and can also start from a nonzero base point.
constexpr double kTinyStep = 2e-16;
constexpr double kCauchyFraction = 0.1;

double norm2(const double *v, int n) {
  double t = 0.0;
  for (int j = 0; j < n; ++j) t += v[j] * v[j];
  return sqrt(t);
}

double dotOf(const double *a, const double *b, int n) {
  double t = 0.0;
  for (int j = 0; j < n; ++j) t += a[j] * b[j];
  return t;
}

bool unconstrainedModel(const QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  if (ctx->internalProblem.isUnconstrained != 0) return true;
  if (s.mAS > 0) return false;
  for (int j = 0; j < s.n; ++j)
    if (s.boundKind[j] != 0) return false;
  return true;
}

double *modelWork(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  AS_lpStep &st = s.lpStep;
  // Sized for backtrackEQPModelAS, which cuts the buffer into two vectors of n and three of mAS: n
  // = 3 and mAS = 2 need 12 places, and one is spare. A new block is allocated only when the need
  // exceeds the current length.
  const int64_t need = 2 * static_cast<int64_t>(s.n) + 3 * static_cast<int64_t>(s.mAS) + 1;
  if (need > st.modelWorkLen) {
    allocDoubleArray(ctx, &st.modelWork, static_cast<uint64_t>(need));
    st.modelWorkLen = need;
  }
  return st.modelWork;
}

}  // namespace

double computeWorkingSetNormalStep(QBX_context *ctx, int n, int augOrder, int mAS, int numWorking, int mE,
                                   double ratio, double Delta, double *rhs, const double *c, double *step,
                                   const int32_t *workingPos, const int32_t *boundStatus, const double *lb,
                                   const double *ub, const double *x, double *normOut, int keepWorkingSet) {
  (void)mE;
  AS_state &s = ctx->activeSet;
  for (int j = 0; j < n; ++j) step[j] = 0.0;
  for (int k = 0; k < augOrder; ++k) rhs[k] = 0.0;
  // After n zeros come the working rows in internal order, then the active bounds by variable, the
  // same order in which buildWorkingSetJacobian numbers its rows. An upper bound has the entry -1
  // there, hence x - ub: x = 3 and ub = 5 give -v = -2, so v = 2.
  int k = n;
  for (int i = 0; i < mAS; ++i)
    if (workingPos[i] != 0) rhs[k++] = -c[i];
  for (int j = 0; j < n; ++j) {
    if (boundStatus[j] < 0)
      rhs[k++] = lb[j] - x[j];
    else if (boundStatus[j] > 0)
      rhs[k++] = x[j] - ub[j];
  }
  if (numWorking > 0) {
    if (ctx->workingLinsolver == 3) {
      solveMinNormQR(ctx, n, numWorking, s.qrRank, s.qrA, s.qrQ, n, s.qrInvPerm, rhs + n, step);
    } else {
      // The solution replaces rhs, and its first n entries are the step. The QR path reads only
      // the part behind the n zeros and writes step directly.
      solveaugAS(ctx, rhs, 0);
      for (int j = 0; j < n; ++j) step[j] = rhs[j];
    }
  }
  double norm = norm2(step, n);
  const double limit = ratio * Delta;
  if (norm > limit) {
    // Scaling keeps the direction: ratio * Delta = 0.8 and a norm of 2 give f = 0.4.
    const double f = limit / norm;
    for (int j = 0; j < n; ++j) step[j] *= f;
    norm = norm2(step, n);
  }
  if (keepWorkingSet != 0) {
    // Finds the largest t up to 1 that keeps x + t * step within the bounds: x = 1, ub = 2 and a
    // step of 4 give t = 0.25. A negative t, which arises when x already lies beyond a bound,
    // leaves the step whole.
    double t = 1.0;
    for (int j = 0; j < n; ++j) {
      if (step[j] > 0.0)
        t = fmin(t, (ub[j] - x[j]) / step[j]);
      else if (step[j] < 0.0)
        t = fmin(t, (lb[j] - x[j]) / step[j]);
    }
    if (t >= 0.0 && t < 1.0) {
      for (int j = 0; j < n; ++j) step[j] *= t;
      norm = norm2(step, n);
    }
  }
  if (normOut != nullptr) *normOut = norm;
  return norm;
}

int backtrackEQPModelAS(QBX_context *ctx, const double *base, const double *dir, double penalty, double target,
                        double fraction, double tMax, double *work, double *tOut, double *qOut, double *linOut) {
  AS_state &s = ctx->activeSet;
  const int n = s.n, mE = s.mE, mAS = s.mAS;
  double *hb = work, *hp = work + n, *lc = work + 2 * n, *jp = work + 2 * n + mAS, *l = work + 2 * n + 2 * mAS;
  double q0 = 0.0, a1 = 0.0, gb = 0.0;
  if (base != nullptr) {
    if (hessVecAtCurrentAS(ctx, base, hb) != 0) return 1;
    gb = dotOf(s.g, base, n);
    q0 = 0.5 * dotOf(base, hb, n) + gb;
    // The slope at t = 0 is p'(g + H b). With it q(t) = q0 + a1 t + a2 t^2, so the Hessian and
    // Jacobian products are formed once and a halving costs only a pass over the rows.
    for (int j = 0; j < n; ++j) a1 += dir[j] * (s.g[j] + hb[j]);
    multiplyInternalJacobianAS(ctx, base, lc);
  } else {
    a1 = dotOf(dir, s.g, n);
    for (int i = 0; i < mAS; ++i) lc[i] = 0.0;
  }
  for (int i = 0; i < mAS; ++i) lc[i] += s.c[i];
  if (hessVecAtCurrentAS(ctx, dir, hp) != 0) return 1;
  const double a2 = 0.5 * dotOf(dir, hp, n);
  multiplyInternalJacobianAS(ctx, dir, jp);
  const double gp = dotOf(s.g, dir, n);
  // From tMax = 1 the last value tried is 2^-52, about 2.2e-16, which makes 53 trials at most.
  for (double t = tMax; t >= kTinyStep; t *= 0.5) {
    for (int i = 0; i < mAS; ++i) l[i] = lc[i] + t * jp[i];
    const double viol = infeasibilityOfRowsAS(mE, mAS, l);
    const double q = (a2 * t + a1) * t + q0 + penalty * viol;
    const double lin = gb + t * gp + penalty * viol;
    // With target 10, l(t) = 4 and fraction 0.1, q must not exceed 9.4. When l(t) predicts no
    // decrease, q merely must not exceed the target.
    if (q <= target - fraction * fmax(0.0, target - lin)) {
      *tOut = t;
      *qOut = q;
      if (linOut != nullptr) *linOut = lin;
      return 0;
    }
  }
  *tOut = 0.0;
  *qOut = target;
  if (linOut != nullptr) *linOut = gb + penalty * infeasibilityOfRowsAS(mE, mAS, lc);
  return 0;
}

int computeCauchyStepAS(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  AS_lpStep &st = s.lpStep;
  const int n = s.n;
  const double m0 = s.nu * computeInfeasibilityL1(ctx, s.c);
  st.m0 = m0;
  auto noStep = [&](double value) {
    s.alphaCP = 0.0;
    st.m0 = value;
    s.qCauchy = value;
    st.linModel = value;
    for (int j = 0; j < n; ++j) s.dC[j] = 0.0;
    s.cauchyLength = 0.0;
  };
  // Both early exits come before the timer starts, so they have nothing to stop.
  if (unconstrainedModel(ctx) && s.sqpIter == 0) {
    noStep(0.0);
    return 0;
  }
  if (s.keepWorkingSet != 0) {
    noStep(m0);
    return 0;
  }
  const bool timed = ctx->debug == 1;
  if (timed) startTimer(ctx->timerRecord, QBX_TIMER_LINESEARCH);
  int rc = 0;
  double *w = modelWork(ctx);
  double *Jd = w, *Hd = w + s.mAS + 1;
  if (lpResolveRequestPending(ctx) && lpFirstLPOfIteration(ctx)) {
    // The radius search decides first; the Cauchy step follows its final LP step.
    double L = 0.0, Q = 0.0, linInf = 0.0;
    rc = computeQuadModel(ctx, s.nu, s.dLP, s.g, Jd, Hd, &L, &Q, &linInf);
    if (rc == 0) {
      st.linModel = L;
      st.quadModel = Q;
      s.qCauchy = Q;
    }
    if (timed) stopTimer(ctx->timerRecord, QBX_TIMER_LINESEARCH);
    // On this path s.alphaCP, s.dC and s.cauchyLength keep their earlier values.
    return rc != 0 ? 1 : 0;
  }
  if (s.sqpIter != 0 && s.qpStep != 0 && ctx->workingAlgorithm == 4) {
    double L = 0.0, Q = 0.0, linInf = 0.0;
    rc = computeQuadModel(ctx, s.nu, s.dLP, s.g, Jd, Hd, &L, &Q, &linInf);
    s.alphaCP = 1.0;
    s.qCauchy = Q;
    st.linModel = L;
  } else {
    double t = 0.0, q = 0.0, lin = 0.0;
    // The model leaves out the objective's value at x, so at t = 0 it equals m0, which is
    // therefore the target.
    rc = backtrackEQPModelAS(ctx, nullptr, s.dLP, s.nu, m0, kCauchyFraction, 1.0, w, &t, &q, &lin);
    s.alphaCP = t;
    s.qCauchy = q;
    st.linModel = lin;
  }
  if (timed) stopTimer(ctx->timerRecord, QBX_TIMER_LINESEARCH);
  // After a failed product s.dC still holds the previous step, although s.alphaCP and s.qCauchy
  // are already overwritten.
  if (rc != 0) return 1;
  double inf = 0.0;
  for (int j = 0; j < n; ++j) {
    s.dC[j] = s.alphaCP * s.dLP[j];
    inf = fmax(inf, fabs(s.dLP[j]));
  }
  s.cauchyLength = s.alphaCP * inf;
  return 0;
}
