// The Direct step of the barrier algorithm (see direct_step.h).
//
// Scratch used within one call (nothing here survives the call): the first vector of kktWork is
// the right-hand side of every solve, its other three vectors serve the solves and, between
// solves, the cone terms of the corrector right-hand side, the affine point of the predictor's
// barrier target and the trial point of the quality function; the first vector of primalWork
// holds the second solve's primal part and the second is the scratch of J^T lambda when the
// product is not kept (a vector the termination test touches anyway, so it adds no resident
// memory); the first vector of dualWork (scratch of the
// Hessian evaluation and the termination test, free during the step) holds the second solve's
// dual part; hessV and directKktWork hold the corrected step while correctors are tried.
#include "barrier/direct_step.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <type_traits>
#include <utility>

#include "barrier/barrier_fg.h"
#include "barrier/barrier_jacobian.h"
#include "barrier/barrier_mu.h"
#include "barrier/improving_ray.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/linsys/kkt_system.h"
#include "cones/boundary_step.h"
#include "cones/socone_kernels.h"
#include "context/c_locale_io.h"
#include "context/context.h"
#include "barrier/debug_files.h"
#include "context/jump.h"
#include "context/memory.h"
#include "context/sort_utils.h"
#include "linalg/blas.h"
#include "barrier/linsys/lbfgs_woodbury.h"
#include "linalg/sparse.h"

extern "C" void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t uploLen);

namespace {

double minOf(double a, double b) { return a < b ? a : b; }

// y += x and out = a + b entry by entry (no two arrays overlap but in the same place).
void addInto(double *y, const double *x, int n) {
#pragma omp simd
  for (int i = 0; i < n; ++i) y[i] += x[i];
}
void sumInto(double *out, const double *a, const double *b, int n) {
#pragma omp simd
  for (int i = 0; i < n; ++i) out[i] = a[i] + b[i];
}
double maxOf(double a, double b) { return a > b ? a : b; }

// Sizes of the layout the step works on.
struct Sizes {
  int nx, mE, mI, msoc, mB, nP, nD, pairs, nCones;
  int64_t N;  // nP + nD
  int primalPos(int o) const { return o < mI ? nx + o : nx + mI + msoc + (o - mI); }
  // f(o, primalPos(o)) for every pair o, the two slack blocks as two runs. f forms entries from
  // their own places only (every caller): the runs are vector loops, with the same bits.
  template <class F>
  void forEachPairPos(F &&f) const {
#pragma omp simd
    for (int o = 0; o < mI; ++o) f(o, nx + o);
#pragma omp simd
    for (int o = mI; o < pairs; ++o) f(o, nx + mI + msoc + (o - mI));
  }
  int dualRow(int o) const { return o < mI ? mE + o : nD - mB + (o - mI); }
};

Sizes sizesOf(const QBX_context *ctx) {
  const BAR_iterate &b = ctx->barIterate;
  Sizes z;
  z.nx = b.nBarVars;
  z.mE = b.nEqRows;
  z.mI = b.nIneqRows;
  z.msoc = ctx->soConeData.nConeEntries;
  z.nCones = ctx->soConeData.nCones;
  z.mB = b.nBoundRows;
  z.nP = b.nPrimal;
  z.nD = b.nDual;
  z.pairs = z.mI + z.mB;
  z.N = (int64_t)z.nP + z.nD;
  return z;
}

FILE *debugFile(const QBX_context *ctx, int which) {
  if (ctx->debug != 1 || ctx->outlev <= 0 || ctx->ipDebugFiles == nullptr) return nullptr;
  return ctx->ipDebugFiles->files[which];
}

// The step lengths of the iterate outside the Direct step's own fraction-to-the-boundary call:
// the honoured-bound limit folded into them belongs to that call alone, so the predictor
// measure, which measures its own step lengths, leaves them as they were.
struct StepLengthSave {
  double minLen, primalLen;
};
StepLengthSave saveStepLengths(const BAR_iterate &b) { return {b.stepLengthMin, b.stepLengthPrimal}; }
void restoreStepLengths(BAR_iterate &b, const StepLengthSave &s) {
  b.stepLengthMin = s.minLen;
  b.stepLengthPrimal = s.primalLen;
}

void zeroHonouredFixed(const QBX_context *ctx, double *d) {
  const BAR_iterate &b = ctx->barIterate;
  if (b.fixedVarIdx == nullptr || b.honorBndMark == nullptr) return;
  for (int f = 0; f < b.nFixedRows; ++f) {
    const int j = b.fixedVarIdx[f];
    if (j >= 0 && j < b.nBarVars && b.honorBndMark[j] == 1) d[j] = 0.0;
  }
}

// An elastic variable e and the slack s of its bound row e >= 0 are one quantity (the row
// e - s = r is linear), and the Newton system gives the step of each: de, and the slack's step
// relative to s, ds/s, tied by de - s (ds/s) = -r. The step lengths keep e itself positive (the
// honoured bound of an elastic variable, fractionToBoundary) as well as s; in exact arithmetic
// both limits are the same. The system's unknowns (steps of the variables and multipliers) come
// out of the solve to about the same absolute accuracy, so de carries an error of the solve's
// size, while s (ds/s), which follows from the step of the row's multiplier z through
// s dz + z ds = mu - s z, carries about s / z times that error. An elastic variable below its
// multiplier (s < z: on its way to 0) whose own step would cut the step length more than its
// slack's takes the step its slack gives. An empty row 0 <= 0 under bar_feasible 2 had e = 1e-15
// with z = 3e3 and an error of 3e-12 in de: its own step read as a step to e < 0 while the
// slack's raised e to mu / z, the steps were cut to 1e-13 and less, and the run jammed 1e-7
// short of the optimum ("no progress", -100).
void elasticStepsFromSlacks(QBX_context *ctx) {
  const BAR_iterate &b = ctx->barIterate;
  if (b.penaltyActive == 0) return;
  const Sizes z = sizesOf(ctx);
  const int n = ctx->internalProblem.nInternal;
  double *d = b.stepD;
  for (int j = 0; j < z.mB; ++j) {
    const int v = b.boundVarIdx[j];
    if (v < n || v >= n + b.nPenaltyVars) continue;
    const int o = z.mI + j, pos = z.primalPos(o), row = z.dualRow(o);
    const double e = b.barX[v], s = b.barX[pos];
    // the largest step lengths each form allows (1 when it does not cut the step)
    const double own = d[v] < 0.0 ? minOf(1.0, -e / d[v]) : 1.0;
    const double slack = d[pos] < 0.0 ? minOf(1.0, -1.0 / d[pos]) : 1.0;
    if (own < slack && s < b.barLambda[row]) d[v] = s * d[pos] - b.barResid[row];
  }
}

// The feasibility step (directNewtonSolve with feasibilityOnly) solves with no complementarity
// part in its right-hand side, so each pair's multiplier step is -z (ds / s): the product s z
// stays where it was. A pair off the central path then stays off it for as long as the steps run
// off along the ray. A slack reset that lifts a slack of 1e-9 to its row's distance 8.8 under a
// multiplier of 9e12 leaves a product 5e9 times mu; that pair alone set the next barrier target
// (mu 1.5e4 to 2.4e12), and its entry s z of the KKT matrix (8e13) held its slack in place, so
// the steps fell to 1e-3 and the infeasibility crawled (4.8 to 3.5 in 10000 iterations) to the
// iteration limit. The pairs' multipliers take instead the step that the complementarity
// equations s dz + z ds = mu - s z give at the feasibility step's slack steps, toward the mu of
// the iterate (barrierMuPrev, the reference of the barrier rules: a first try of the step that
// was turned down may have changed barrierMu).
void centreFeasibilityStepPairs(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const Sizes z = sizesOf(ctx);
  const double mu = b.barrierMuPrev;
  const double *x = b.barX, *lambda = b.barLambda;
  double *dl = b.stepDL;
  z.forEachPairPos([&](int o, int p) {
    const int r = z.dualRow(o);
    dl[r] += (mu - x[p] * lambda[r]) / x[p];
  });
}

// Step lengths of the step in stepD / stepDL at the fraction tau, and the per-pair ratios.
void directStepLengths(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const Sizes z = sizesOf(ctx);
  elasticStepsFromSlacks(ctx);
  zeroHonouredFixed(ctx, b.stepD);
  const double tau = b.boundaryFraction;
  fractionToBoundary(ctx, b.barX, b.stepD, b.barLambda, b.stepDL, &b.stepLengthMin, tau, &b.stepLengthPrimal,
                     &b.stepLengthDual, 1);
  if (b.pairStepRatio != nullptr) {
    double *ratio = b.pairStepRatio;
    const double *d = b.stepD;
    z.forEachPairPos([&](int o, int p) {
      const double di = d[p];
      ratio[o] = di >= 0 ? 1.0 : minOf(1.0, -tau / di);
    });
  }
}

// v times a (kScale) with its non-finite entries set to 0; returns their count, and with kSum
// the sum of squares of the final entries in index order (as the norm of the step sums them).
// Without kScale only the non-finite entries are written.
template <bool kSum, bool kScale>
int32_t scaleAndClean(double *v, int n, double a, double *sq) {
  int32_t bad = 0;
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    double t = kScale ? v[i] * a : v[i];
    if (!isfinite(t)) {
      t = 0.0;
      ++bad;
      v[i] = t;
    } else if (kScale) {
      v[i] = t;
    }
    if (kSum) s += t * t;
  }
  if (kSum) *sq = s;
  return bad;
}

// The accepted step times its step lengths (each applied when below 1), its non-finite entries
// set to 0 and counted, and the sum of squares of the primal step.
void cleanAcceptedStep(BAR_iterate &b, const Sizes &z, double aP, double aD) {
  double sq = 0.0;
  const int32_t bad = aP < 1.0 ? scaleAndClean<true, true>(b.stepD, z.nP, aP, &sq)
                               : scaleAndClean<true, false>(b.stepD, z.nP, aP, &sq);
  const int32_t badDual = aD < 1.0 ? scaleAndClean<false, true>(b.stepDL, z.nD, aD, nullptr)
                                   : scaleAndClean<false, false>(b.stepDL, z.nD, aD, nullptr);
  b.directStepBadPrimal = bad;
  b.directStepBadDual = badDual;
  b.directStepSqNorm = sq;
  b.directStepCleaned = 1;
}

void solveKkt(QBX_context *ctx, double *primal, double *dual) {
  BAR_iterate &b = ctx->barIterate;
  const int64_t N = (int64_t)b.nPrimal + b.nDual;
  double *rhs = b.kktWork;
  // rhs is rebuilt before every solve here: only the steps are read back.
  barrierKKTsolveSteps(ctx, primal, dual, rhs, b.kktWork + N, b.kktWork + 2 * N, b.kktWork + 3 * N, 0);
}

// Applies the Hessian of the barrier Lagrangian of the dense path to v: the variable block
// (stored Hessian, or theta for L-BFGS) and the slack diagonal.
void applyReducedW(const QBX_context *ctx, const double *v, double *out) {
  const BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const Sizes z = sizesOf(ctx);
  for (int i = 0; i < z.nP; ++i) out[i] = 0.0;
  if (ctx->workingHessopt == 6) {
    const int naux = ctx->soConeData.nConeQuadAux;
    for (int j = 0; j < z.nx; ++j)
      if (j < ip.nInternal || j >= z.nx - naux) out[j] = ctx->qnState.theta * v[j];
  } else if (ip.hessInternal != nullptr) {
    for (int64_t t = 0; t < ip.nnzHInternal; ++t) {
      const int r = ip.hessIndexRowsInternal[t], c = ip.hessIndexColsInternal[t];
      out[r] += ip.hessInternal[t] * v[c];
      if (r != c) out[c] += ip.hessInternal[t] * v[r];
    }
  }
  for (int o = 0; o < z.pairs; ++o) {
    const int p = z.primalPos(o);
    out[p] = b.slackHessDiag[o] * v[p];
  }
}

// Room in qrBlocks for the reduced Hessian (r x r) and its factor (nPrimal x r); sets
// reducedHessFactor and returns the reduced Hessian's block.
double *reducedStorage(QBX_context *ctx, int r) {
  BAR_iterate &b = ctx->barIterate;
  const int64_t nP = b.nPrimal, nD = b.nDual;
  int64_t have = 0;
  if (b.qrBlocks != nullptr) {
    if (b.qrBlocks == b.reducedHessBlockPtr) {
      have = b.reducedHessBlockLen;
    } else {
      // as the start-up allocates it: two square blocks
      int64_t want = (nP > nD ? nP - nD : 0) + nD / 4;
      if (want < 100) want = 100;
      const int64_t order = want < nP ? want : nP;
      have = 2 * order * order;
    }
  }
  const int64_t need = (int64_t)r * r + nP * r;
  if (have < need) {
    int64_t g = r + r / 4;
    if (g > nP) g = nP;
    if (g < r) g = r;
    const int64_t len = g * g + nP * g;
    allocDoubleArray(ctx, &b.qrBlocks, (uint64_t)len);
    have = len;
  }
  b.reducedHessBlockPtr = b.qrBlocks;
  b.reducedHessBlockLen = have;
  b.reducedHessFactor = b.qrBlocks + (int64_t)r * r;
  return b.qrBlocks;
}

void refreshWoodbury(QBX_context *ctx) {
  QN_state &qn = ctx->qnState;
  const BAR_iterate &b = ctx->barIterate;
  const int N = b.nPrimal + b.nDual;
  if (qn.capMatrix == nullptr || qn.kktOrder != N) lbfgsAllocWoodbury(ctx, &qn, N, ctx->lmsize);
  lbfgsFormWoodbury(ctx, ctx->internalProblem.nInternal, ctx->lmsize, qn.factorLd, qn.wLd, N, qn.S, qn.Y, qn.R,
                    qn.capMatrix, qn.kinvW, qn.vMat, qn.woodburyWork, qn.theta, qn.memCount, qn.head);
}

// ---- the sigma search of the centering rule

struct SigmaTrialState {
  QBX_context *ctx;
  int stepLengthOnly;
};

double sigmaTrial(double sigma, void *user, double *alphaP, double *alphaD) {
  SigmaTrialState &st = *static_cast<SigmaTrialState *>(user);
  QBX_context *ctx = st.ctx;
  BAR_iterate &b = ctx->barIterate;
  const Sizes z = sizesOf(ctx);
  for (int i = 0; i < z.nP; ++i) b.stepD[i] = b.affineStep[i] + sigma * b.centeringStep[i];
  for (int r = 0; r < z.nD; ++r) b.stepDL[r] = b.affineDualStep[r] + sigma * b.centeringDualStep[r];
  directStepLengths(ctx);
  *alphaP = b.stepLengthPrimal;
  *alphaD = b.stepLengthDual;
  double cm = 0.0, cent = 0.0;
  return evalStepQuality(ctx, st.stepLengthOnly, *alphaP, *alphaD, b.stepD, b.stepDL, &cm, &cent);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// stages

int directInertiaBudget(const QBX_context *ctx) {
  const BAR_iterate &b = ctx->barIterate;
  const bool cgStreak = ctx->workingDirectinterval >= 0 && b.consecutiveCgSteps >= ctx->workingDirectinterval;
  int T;
  if (ctx->bar_maxrefactor >= 0) {
    T = ctx->bar_maxrefactor;
    if (cgStreak && T < 5) T = 5;
  } else {
    if (b.prevHessianPerturbation > 1e6)
      T = cgStreak ? 5 : 0;
    else
      T = cgStreak ? 5 : 3;
    if (ctx->problemIsConvex == 1) T = 5;
  }
  if ((ctx->barLinsys.sys[BAR_SYS_AUG].regValue > 0 || b.projCgNegCurvature != 0) && T < 2) T = 2;
  if (b.refineCount > 0 && T < 5) T = 5;
  if (b.watchdogState == 2 && T < 5) T = 5;
  return T;
}

double directPerturbation(const QBX_context *ctx, int k, double previousDelta) {
  const BAR_iterate &b = ctx->barIterate;
  const double prev = b.prevHessianPerturbation;
  if (k <= 0) return 0.0;
  if (k == 1) {
    double delta = prev <= 1e-15 ? 1e-4 : maxOf(1e-15, 0.4 * prev);
    if (b.inertiaOkLastStep != 0 && b.kktError < 0.001 && ctx->isQpSubproblem == 0)
      delta = maxOf(1e-15, minOf(delta, b.kktError));
    return delta;
  }
  return previousDelta * (prev <= 1e-15 ? 100.0 : 8.0);
}

int directFactorWithInertia(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  BAR_linsysState &ls = ctx->barLinsys;
  const bool dense = ctx->workingLinsolver == BAR_LINSOLVER_DENSE_QR;
  const int T = directInertiaBudget(ctx);
  ls.augUsesKkt = 0;
  ls.kktNegEigCount = 0;
  int64_t E = dense ? 0 : barrierKKTexpectedNegEig(ctx);
  const int r = dense ? maxOf(0, b.nPrimal - b.qrRank) : 0;
  double *W = nullptr;
  double delta = 0.0;
  int ok = 0;
  b.directFactorTries = 0;
  for (int k = 0; k <= T; ++k) {
    delta = directPerturbation(ctx, k, delta);
    b.hessPerturbation = delta;
    if (dense) {
      b.directFactorTries += 1;
      if (r < 1) {  // nothing left to factor: the null space is empty
        ok = 1;
        break;
      }
      if (k == 0) {
        W = reducedStorage(ctx, r);
        formReducedHessian(ctx, b.qrZ, W);
      } else {
        addToDiagonal(ctx, r, W, delta);
      }
      if (factorReducedHessian(ctx, r, W) == 0) {
        ok = 1;
        break;
      }
      continue;
    }
    BAR_linsys &s = ls.sys[BAR_SYS_KKT];
    if (s.formKind == BAR_FORM_BOUNDS && (ls.kktPoorRefinement != 0 || (k >= 1 && ctx->problemIsConvex == 1))) {
      ctx->workingLinsys = 1;
      if (ls.augSharesKkt == 0) resetaug(ctx, 1);
      rebuildKKTSystem(ctx, BAR_FORM_SLACKS);
      E = barrierKKTexpectedNegEig(ctx);
      if (FILE *f = debugFile(ctx, QBX_IPDBG_SUMMARY)) fputs("***Updated KKT linear system...\n", f);
    }
    barrierKKTform(ctx, 1);
    barrierKKTfactor(ctx, E);
    b.directFactorTries += 1;
    if (ls.kktNegEigCount <= E) {
      ok = 1;
      break;
    }
    if (ctx->problemIsConvex == 1) {
      if (ctx->debug == 1 && ctx->ipDebugFiles != nullptr && ctx->ipDebugFiles->files[QBX_IPDBG_SUMMARY] != nullptr)
        fputs("WARNING: Model marked as CONVEX has wrong inertia!\n", ctx->ipDebugFiles->files[QBX_IPDBG_SUMMARY]);
      b.convexInertiaMismatch = 1;
    }
  }
  b.prevHessianPerturbation = b.hessPerturbation;
  b.inertiaOkLastStep = ok;
  return ok;
}

void directNewtonSolve(QBX_context *ctx, int predictor, int feasibilityOnly) {
  BAR_iterate &b = ctx->barIterate;
  const Sizes z = sizesOf(ctx);
  double *rhs = b.kktWork;
  // The primal part of the right-hand side is -(g - J^T lambda) with the product at the iterate
  // (see iterateJacTLambda); the second vector of primalWork is its scratch.
  const double *jtl = z.nD > 0 ? iterateJacTLambda(ctx, b.primalWork + (int64_t)z.nP) : nullptr;
  // Entry by entry (vector loops, the same bits): the slack part of a predictor has no
  // gradient term.
  const int gradEnd = predictor ? (z.nx < z.nP ? z.nx : z.nP) : z.nP;
  const double *g = b.barGrad;
  if (jtl != nullptr) {
#pragma omp simd
    for (int i = 0; i < gradEnd; ++i) rhs[i] = -(g[i] - jtl[i]);
#pragma omp simd
    for (int i = gradEnd; i < z.nP; ++i) rhs[i] = -(0.0 - jtl[i]);
  } else {
#pragma omp simd
    for (int i = 0; i < gradEnd; ++i) rhs[i] = -g[i];
#pragma omp simd
    for (int i = gradEnd; i < z.nP; ++i) rhs[i] = -0.0;
  }
  if (feasibilityOnly)
    for (int i = 0; i < z.nP; ++i) rhs[i] = 0.0;
  for (int r = 0; r < z.nD; ++r) rhs[z.nP + r] = -b.barResid[r];
  solveKkt(ctx, b.stepD, b.stepDL);
}

int directStepAcceptable(const QBX_context *ctx, double a) {
  const BAR_iterate &b = ctx->barIterate;
  if (!(a >= 1e-10)) return 0;
  return ctx->bar_maxrefactor >= 0 || ctx->workingDirectinterval <= b.consecutiveCgSteps ||
         b.prevHessianPerturbation <= 1e-6 || a >= 0.01;
}

const char *directStepLabel(int accepted, double a, double alphaP, double alphaD) {
  if (accepted) {
    if (a >= 1.0) return "TRY_FULL ";
    if (approxEqual(a, alphaP, 1e-15)) return "TRY_CUT_S";
    if (approxEqual(a, alphaD, 1e-15)) return "TRY_CUT_L";
    return "TRY_FULL ";
  }
  if (approxEqual(a, alphaP, 1e-15)) return "REJ_CUT_S";
  if (approxEqual(a, alphaD, 1e-15)) return "REJ_CUT_L";
  return "REJ_CUT";
}

DirectSigmaPoint directSigmaSearch(int switched, double sigmaMin, double sigmaMax, DirectSigmaTrialFn evalTrial,
                                   void *user, int *trialsOut) {
  DirectSigmaPoint U = {1.0, 0.0, 0.0, HUGE_VAL}, L = {0.99, 0.0, 0.0, HUGE_VAL};
  double lo = 0.0, hi = 0.0;
  int k = switched ? 3 : 1;
  int trials = 0;
  DirectSigmaPoint best = U;
  auto tryPoint = [&](DirectSigmaPoint &p) {
    p.q = evalTrial(p.sigma, user, &p.alphaP, &p.alphaD);
    ++trials;
  };
  for (;; ++k) {
    if (k == 1) {
      U.sigma = 1.0;
      tryPoint(U);
    } else if (k == 2) {
      L.sigma = 0.99;
      tryPoint(L);
    } else if (k == 3) {
      // The search that follows a rejected corrector brackets [sigmaMin, sigmaMax] at once.
      if (!switched && U.q <= L.q) {
        lo = 1.0;
        hi = maxOf(sigmaMax, lo);
      } else {
        hi = switched ? sigmaMax : 0.99;
        lo = minOf(sigmaMin, hi);
      }
      const double w = maxOf(0.0, hi - lo);
      U.sigma = lo + 0.618 * w;
      L.sigma = lo + 0.382 * w;
      tryPoint(U);
    } else if (k == 4) {
      tryPoint(L);
    } else if (L.q <= U.q) {
      hi = U.sigma;
      U = L;
      L.sigma = lo + 0.382 * (hi - lo);
      tryPoint(L);
    } else {
      lo = L.sigma;
      L = U;
      U.sigma = lo + 0.618 * maxOf(0.0, hi - lo);
      tryPoint(U);
    }
    if (U.q < L.q || (switched && k == 3))
      best = U;
    else
      best = L;
    const bool more = k < 3 || (hi - lo > 0.01 * hi && k < 12) || (best.q > 0 && k >= 12 && k < 25);
    if (!more) break;
  }
  if (trialsOut) *trialsOut = trials;
  return best;
}

// ---------------------------------------------------------------------------------------------

void rhs2ndsystem(double muTarget, double alphaP, double alphaD, QBX_context *ctx, int callIndex, int nVariables,
                  int primalLength, int dualLength, int nPairs, const double *x, const double *lambda,
                  const double *d, const double *dl, double *rhs, int rule, int *stopOut) {
  const BAR_iterate &b = ctx->barIterate;
  const SOCone_data &soc = ctx->soConeData;
  const int mE = b.nEqRows, mI = b.nIneqRows, msoc = soc.nConeEntries;
  const int mB = nPairs - mI;
  const int64_t N = (int64_t)primalLength + dualLength;
  // Every entry outside the pairs' slack positions is 0 (the cone block is zeroed here too and
  // written below); the loop over the pairs writes each of its positions, 0 included, so they
  // are not zeroed beforehand.
  const int64_t pairsEnd = (int64_t)nVariables + mI + msoc + mB;
  const bool pairsInside = nVariables >= 0 && mI >= 0 && mB >= 0 && pairsEnd <= N;
  if (pairsInside) {
    for (int64_t i = 0; i < nVariables; ++i) rhs[i] = 0.0;
    for (int64_t i = (int64_t)nVariables + mI; i < (int64_t)nVariables + mI + msoc; ++i) rhs[i] = 0.0;
    for (int64_t i = pairsEnd; i < N; ++i) rhs[i] = 0.0;
  } else {
    for (int64_t i = 0; i < N; ++i) rhs[i] = 0.0;
  }
  const bool mehrotra = rule == 4 || rule == 5;
  const bool later = mehrotra && callIndex > 1;
  const double m = minOf(1.0, 1.5 * alphaP + 0.3), l = minOf(1.0, 1.5 * alphaD + 0.3);
  const double lowT = 0.1 * muTarget, highT = 10.0 * muTarget;
  bool outside = false;
  // The pairs in two runs (inequality slacks, then bound slacks), each with its rule's branch
  // taken once: the same operations on every pair as one loop over all of them.
  auto pairRun = [&](auto mode, int count, int pos0, int row0) {
    for (int t = 0; t < count; ++t) {
      const int pos = pos0 + t, row = row0 + t;
      if constexpr (decltype(mode)::value == 0) {
        rhs[pos] = muTarget;
      } else if constexpr (decltype(mode)::value == 1) {
        const double p = dl[row] * x[pos] * d[pos];
        rhs[pos] = rule == 4 ? muTarget - alphaP * alphaD * p : muTarget - p;
      } else {
        const double p = (lambda[row] + l * dl[row]) * x[pos] * (1.0 + m * d[pos]);
        if (p <= lowT) {
          rhs[pos] = lowT - p;
          outside = true;
        } else if (p >= highT) {
          rhs[pos] = highT - p;
          outside = true;
        } else {
          rhs[pos] = 0.0;
        }
      }
    }
  };
  auto pairs = [&](auto mode) {
    pairRun(mode, mI, nVariables, mE);
    pairRun(mode, nPairs - mI, nVariables + mI + msoc, dualLength - mB);
  };
  if (!mehrotra)
    pairs(std::integral_constant<int, 0>());
  else if (!later)
    pairs(std::integral_constant<int, 1>());
  else
    pairs(std::integral_constant<int, 2>());
  if (msoc > 0 && soc.nCones > 0) {
    const int at = nVariables + mI;  // cone block of the primal vectors
    const int dat = mE + mI;         // cone block of the dual vectors
    const double *xc = x + at;
    double *out = rhs + at;
    // scratch between solves (rhs must not be one of these vectors)
    double *A = b.kktWork + N, *B = b.kktWork + 2 * N, *C = b.kktWork + 3 * N;
    if (!mehrotra) {
      SOConeInv(ctx, xc, A);
      for (int t = 0; t < msoc; ++t) out[t] = muTarget * A[t];
    } else {
      const double factor = rule == 4 ? -alphaP * alphaD : -1.0;
      // The cone's second-order term in the scaled space of the Nesterov-Todd point w: with
      // lambda = P(w^-1/2) x the scaled iterate, the primal and dual vectors enter as
      // P(w^-1/2) u and P(w^1/2) v, their Jordan product Q is divided by lambda through the
      // arrow matrix L(lambda) and mapped back by P(w^-1/2), which is the map that turns
      // lambda^-1 into x^-1 (the target term).
      if (!later) {
        SOConeMultiplyToP(ctx, d + at, A);
        SOConeMultiplyToPInv(ctx, dl + dat, B);
      } else {
        for (int t = 0; t < msoc; ++t) {
          A[t] = xc[t] + m * d[at + t];
          B[t] = lambda[dat + t] + l * dl[dat + t];
        }
      }
      // per-cone targets (later calls: only the cones whose centrality lies outside the band)
      double *target = nullptr;
      if (later) {
        target = out;  // the targets are kept in the head entries of the output until used
        for (int k = 0; k < soc.nCones; ++k) {
          const int c0 = soc.coneStart[k], len = soc.coneSize[k];
          double dx = A[c0] * A[c0], dz = B[c0] * B[c0];
          for (int p = 1; p < len; ++p) {
            dx -= A[c0 + p] * A[c0 + p];
            dz -= B[c0 + p] * B[c0 + p];
          }
          const double v = sqrt(dx * dz);
          double tk = 0.0;
          if (v <= lowT) {
            tk = lowT;
            outside = true;
          } else if (v >= highT) {
            tk = highT;
            outside = true;
          }
          target[c0] = tk;
        }
        SOConeMultiplyToP(ctx, A, C);
        SOConeMultiplyToPInv(ctx, B, A);
        SOConeProduct(ctx, C, A, B);
      } else {
        SOConeProduct(ctx, A, B, C);
        for (int t = 0; t < msoc; ++t) B[t] = C[t];
      }
      // B = Q; A = lambda; C = L(lambda)^-1 Q cone by cone
      SOConeMultiplyToP(ctx, xc, A);
      for (int k = 0; k < soc.nCones; ++k) {
        const int c0 = soc.coneStart[k], len = soc.coneSize[k];
        const double *lam = A + c0, *q = B + c0;
        double *u = C + c0;
        double det = lam[0] * lam[0], dot = 0.0;
        for (int p = 1; p < len; ++p) {
          det -= lam[p] * lam[p];
          dot += lam[p] * q[p];
        }
        u[0] = (lam[0] * q[0] - dot) / det;
        for (int p = 1; p < len; ++p) u[p] = (q[p] - u[0] * lam[p]) / lam[0];
      }
      SOConeMultiplyToP(ctx, C, B);
      SOConeInv(ctx, xc, A);
      for (int k = 0; k < soc.nCones; ++k) {
        const int c0 = soc.coneStart[k], len = soc.coneSize[k];
        const double tk = later ? target[c0] : muTarget;
        if (later && tk == 0.0) {
          for (int p = 0; p < len; ++p) out[c0 + p] = 0.0;
          continue;
        }
        for (int p = 0; p < len; ++p) out[c0 + p] = factor * B[c0 + p] + tk * A[c0 + p];
      }
    }
  }
  *stopOut = later && !outside ? 1 : 0;
}

double evalStepQuality(QBX_context *ctx, int stepLengthOnly, double alphaP, double alphaD, const double *d,
                       const double *dl, double *compAvgOut, double *centralityOut) {
  *compAvgOut = 0.0;
  *centralityOut = 0.0;
  if (stepLengthOnly) return 1.0 - minOf(alphaP, alphaD);
  BAR_iterate &b = ctx->barIterate;
  const Sizes z = sizesOf(ctx);
  double *xt = b.kktWork + z.N;  // trial point: primal then multipliers
  double *lt = xt + z.nP;
  const double *bx = b.barX;
#pragma omp simd
  for (int i = 0; i < z.nP; ++i) xt[i] = bx[i] + alphaP * d[i];
  z.forEachPairPos([&](int, int p) { xt[p] = maxOf(0.0, b.barX[p] * (1.0 + alphaP * d[p])); });
  if (z.msoc > 0 && z.nCones > 0) SOConeSetInfeasibleToZero(ctx, xt + z.nx + z.mI);
  const double *bl = b.barLambda;
#pragma omp simd
  for (int r = 0; r < z.nD; ++r) lt[r] = bl[r] + alphaD * dl[r];
  double mn = 0.0, mx = 0.0, avg = 0.0;
  computeCompMeasures(ctx, xt, lt, 0, &mn, &mx, &avg);
  const double Sf = maxOf(1.0, b.feasScale), So = maxOf(1.0, ctx->optScale);
  const double Fe = (1.0 - alphaP) * b.feasError, Oe = (1.0 - alphaD) * b.stationarityError;
  *compAvgOut = avg;
  *centralityOut = avg > 0 ? mn / avg : 0.0;
  return (Fe / Sf) * (Fe / Sf) + (Oe / So) * (Oe / So) + (avg / So) * (avg / So);
}

// ---------------------------------------------------------------------------------------------
// dense reduced-Hessian path

void formReducedHessian(QBX_context *ctx, const double *Z, double *W) {
  BAR_iterate &b = ctx->barIterate;
  const int nP = b.nPrimal;
  const int r = nP - b.qrRank;
  if (r < 1) return;
  if (b.nDual < 1 && r == nP) {
    // no constraints: the null space is everything, W is the whole Hessian
    double *e = b.hessV;
    for (int i = 0; i < nP; ++i) e[i] = 0.0;
    for (int j = 0; j < r; ++j) {
      e[j] = 1.0;
      applyReducedW(ctx, e, W + (int64_t)j * r);
      e[j] = 0.0;
    }
    return;
  }
  // WZ into the factor's block (overwritten by the factor afterwards), then Z^T (WZ)
  double *WZ = b.reducedHessFactor;
  for (int k = 0; k < r; ++k) applyReducedW(ctx, Z + (int64_t)k * nP, WZ + (int64_t)k * nP);
  const double one = 1.0, zero = 0.0;
  BLASdgemm(ctx, 2, 1, &r, &r, &nP, &one, Z, &nP, WZ, &nP, &zero, W, &r);
}

void addToDiagonal(QBX_context *ctx, int n, double *A, double value) {
  (void)ctx;
  for (int i = 0; i < n; ++i) A[(int64_t)i * n + i] += value;
}

int factorReducedHessian(QBX_context *ctx, int n, const double *A) {
  BAR_iterate &b = ctx->barIterate;
  if (n < 1) return 0;
  const int lda = b.nPrimal;
  double *F = b.reducedHessFactor;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) F[(int64_t)j * lda + i] = A[(int64_t)j * n + i];
  int info = 0;
  dpotrf_("U", &n, F, &lda, &info, 1);
  if (ctx->workingHessopt == 6) refreshWoodbury(ctx);
  return info;
}

// ---------------------------------------------------------------------------------------------

void rebuildKKTSystem(QBX_context *ctx, int formKind) {
  if (ctx->workingLinsolver == BAR_LINSOLVER_DENSE_QR || ctx->workingAlgorithm != 1) return;
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_KKT];
  barrierKKTfree(ctx);
  s.formKind = formKind;
  if (formKind == BAR_FORM_INEQS && ctx->barIterate.elimRowFlag == nullptr) barrierKKTsetupElimination(ctx);
  barrierKKTalloc(ctx);
  barrierKKTanalyze(ctx);
  if (s.solverCode == BAR_LINSOLVER_MA57) ctx->ldl.sys[LDL_SYS_BARRIER_KKT].ICNTL[6] = 1;
  s.needsAnalysis = 1;
  ls.kktPoorRefinement = 0;
}

void computeDirectStep(QBX_context *ctx, int secondTry) {
  BAR_iterate &b = ctx->barIterate;
  const Sizes z = sizesOf(ctx);
  b.directStepCleaned = 0;
  FILE *dbg = debugFile(ctx, QBX_IPDBG_DIRECT);
  const int iterNo = b.iterationCount + 1;

  // 1. debug header
  if (dbg != nullptr && b.iterationCount == 0 && b.stepAttempts == 0) {
    char release[15];
    formatRelease((int)sizeof release, release);
    fprintfC(dbg, "%s (Barrier Algorithm)\nDirect Step information\n\n", release);
    fputs("  Iter     mu      muDYN     cutAS_P   cutAS_D   ||dAS||  ||dlAS||", dbg);
    fputs("  ||dCC||  ||dlCC||  |    ||d||    ||dl||    alpha_P   alpha_D   Result", dbg);
    fputs("    pertH   regKKT\n", dbg);
    for (int i = 0; i < 156; ++i) fputc('-', dbg);
    fputc('\n', dbg);
  }

  // 2. predictor-corrector set-up
  const int rule = ctx->workingMurule;
  const bool pcRule = rule >= 3 && rule <= 6 && b.monotoneFallback == 0;
  double sum = 0.0, avg = 0.0, mn = 0.0, mx = 0.0, xi = 1.0;
  b.predictorCorrectorOn = 0;
  if (!secondTry && pcRule && b.watchdogState == 0 && z.pairs + z.msoc > 0) {
    b.predictorCorrectorOn = 1;
    sum = computeCompMeasures(ctx, b.barX, b.barLambda, 0, &mn, &mx, &avg);
    if (avg >= 1e-15) xi = mn / avg;
  }
  const bool pc = b.predictorCorrectorOn != 0;
  int c = 0;
  bool rowOpen = false;
  bool rejectedInertia = false;
  const char *label = "";

  // 3. inertia loop
  if (!secondTry) {
    if (!directFactorWithInertia(ctx)) {
      b.dualStepUsable = 0;
      b.cgSingleIteration = 0;
      const bool anyway = ctx->workingLinsolver != BAR_LINSOLVER_DENSE_QR &&
                          (ctx->workingHessopt == 2 || ctx->isLP != 0 ||
                           (ctx->isQP != 0 && ctx->problemIsConvex == 1 && b.iterationCount == 0));
      if (anyway && ctx->workingLinsolver != BAR_LINSOLVER_DENSE_QR && ctx->barLinsys.kktFactored == 0) {
        // The last factorization stopped once the negative pivots passed the expected count, so
        // it cannot solve anything: factor the same matrix again without that limit.
        barrierKKTfactor(ctx, (int64_t)ctx->barLinsys.sys[BAR_SYS_KKT].order + 1);
      }
      if (!anyway) {
        rejectedInertia = true;
        label = "REJ_INERT";
        b.directStepAccepted = 0;
        if (ctx->workingInitpt == 1) b.shiftedSlackMode = 0;
        if (dbg != nullptr) fprintfC(dbg, "%6d \t\t\t\t\t\t\t\t\t\t       | \t\t\t\t\t %9s\n", iterNo, label);
      }
    }
  }

  if (!rejectedInertia) {
    // 4. usability of the dual step
    b.dualStepUsable = 0;
    b.cgSingleIteration = 0;
    if (ctx->cg_maxit < 0 && z.msoc == 0 && ctx->barLinsys.augSharesKkt == 0) b.dualStepUsable = 1;

    // 5. first solve
    const bool shiftedStart = b.shiftedSlackMode != 0 && ctx->workingInitpt == 1;
    directNewtonSolve(ctx, pc || shiftedStart, 0);
    if (shiftedStart) {
      b.directStepAccepted = 1;
      if (dbg != nullptr) fflush(dbg);
      return;
    }
    // The predictor's step stays in stepD / stepDL until a corrector is taken; a search of the
    // centering parameter only follows the first corrector solve, before any is taken, so the
    // affine step is copied out when the search begins (and not at all without one).

    // 6. second solves
    bool search = false, switched = false;
    double *sec = b.primalWork, *secD = b.dualWork;
    if (pc && b.shiftedSlackMode == 0) {
      int maxCorr = ctx->workingMaxcorrectors > 1 ? ctx->workingMaxcorrectors : 1;
      double muT, aP, aD;
      if (rule <= 5) {
        const StepLengthSave keep = saveStepLengths(b);
        // The affine point goes to the solves' work vectors (kktWork past its first vector, 3N
        // doubles), free between solves: no block of nPrimal + 2 nDual is made each iteration.
        mehrotraMuRule(ctx, sum, b.barX, b.barLambda, b.stepD, b.stepDL, &muT, b.barrierMuPrev, &aP, &aD,
                       b.kktWork + z.N);
        restoreStepLengths(b, keep);
        if (aP > 0.8 && muT > b.barrierMuPrev) {
          muT = b.barrierMuPrev;
          b.barrierMuTarget = muT;
          if (xi < 0.01 && ctx->workingMaxcorrectors < 0) maxCorr = maxCorr > 5 ? maxCorr : 5;
        }
        b.boundaryFraction = tauFromMu(ctx, muT);
      } else {
        muT = avg;
        aP = aD = 1.0;
      }
      // The corrected step starts as the predictor's step: the first corrector reads that from
      // stepD / stepDL and writes the sum, so no copy of the predictor is made. Without the
      // warm-start switch the first corrector is always taken (only a later one can be turned
      // down), so its sum goes into stepD / stepDL in place. A later corrector writes the sum of
      // the last taken step and its own solve into the other pair of vectors (stepD / stepDL or
      // hessV / directKktWork); taking it swaps the two pairs, and the taken step goes back to
      // stepD / stepDL once, after the last corrector.
      double *taken = b.stepD, *takenL = b.stepDL;
      double *dh = b.hessV, *dlh = b.directKktWork;
      const bool firstInPlace = ctx->strat_warm_start != 1;
      bool firstCorrector = true;
      c = rule == 3 ? -1 : 0;
      int callIndex = 1;
      for (;;) {
        int stop = 0;
        rhs2ndsystem(muT, aP, aD, ctx, callIndex, z.nx, z.nP, z.nD, z.pairs, b.barX, b.barLambda, taken, takenL,
                     b.kktWork, rule, &stop);
        if (stop) break;
        solveKkt(ctx, sec, secD);
        callIndex += 1;
        c += 1;
        if (rule == 6) {
          search = true;
          break;
        }
        if (dbg != nullptr) {
          if (c > 1) fputc('\n', dbg);
          fprintfC(dbg, "%6d %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e", iterNo, b.barrierMu, muT, aP, aD,
                  BLASdnrm2(ctx, z.nP, taken, 1), BLASdnrm2(ctx, z.nD, takenL, 1), BLASdnrm2(ctx, z.nP, sec, 1),
                  BLASdnrm2(ctx, z.nD, secD, 1));
          rowOpen = true;
        }
        const bool inPlace = firstCorrector && firstInPlace;
        // Entrywise sums: vector loops give the same bits.
        if (inPlace) {
          addInto(taken, sec, z.nP);
          addInto(takenL, secD, z.nD);
        } else {
          sumInto(dh, taken, sec, z.nP);
          sumInto(dlh, takenL, secD, z.nD);
        }
        firstCorrector = false;
        const double oldP = aP, oldD = aD, m0 = minOf(aP, aD);
        double m1 = 0.0;
        fractionToBoundary(ctx, b.barX, inPlace ? taken : dh, b.barLambda, inPlace ? takenL : dlh, &m1, 1.0, &aP,
                           &aD, 0);
        const bool more = (m1 >= 1.01 * m0 || c <= 1) && c < maxCorr;
        if (inPlace) {
          // taken already (stepD / stepDL hold it)
        } else if (m1 < 0.9 * m0 && c > 1) {
          // this corrector shrinks the step: keep the previous one
          aP = oldP;
          aD = oldD;
        } else if (m1 < 0.9 * m0 && c <= 1 && ctx->strat_warm_start == 1) {
          // the first corrector shrinks the step: search the centering parameter instead
          aP = oldP;
          aD = oldD;
          rhs2ndsystem(avg, aP, aD, ctx, 1, z.nx, z.nP, z.nD, z.pairs, b.barX, b.barLambda, dh, dlh, b.kktWork, 6,
                       &stop);
          solveKkt(ctx, sec, secD);
          search = switched = true;
          break;
        } else {
          std::swap(taken, dh);
          std::swap(takenL, dlh);
        }
        if (rule == 3 || !more) break;
      }
      if (taken != b.stepD) {
        memcpy(b.stepD, taken, sizeof(double) * (size_t)z.nP);
        if (z.nD > 0) memcpy(b.stepDL, takenL, sizeof(double) * (size_t)z.nD);
      }
      b.directCorrectorCount = c;
    }

    if (search) {
      // 7. bounds of the centering parameter
      if (dbg != nullptr) {
        fprintfC(dbg, "%6d \t\t\t\t\t\t\t\t\t\t     ", iterNo);
        rowOpen = true;
      }
      const double f = applyMuFloor(ctx, 3e-16);
      double sMin = maxOf(f, b.barrierMuMin) / avg;
      sMin = minOf(maxOf(sMin, 1e-8), 0.1);
      double sMax;
      if (switched) {
        sMax = minOf(1.0, b.barrierMuTarget / avg);
        sMin = minOf(sMin, 0.1 * sMax);
      } else {
        sMax = minOf(1000.0, 1e16 / avg);
      }
      memcpy(b.affineStep, b.stepD, sizeof(double) * (size_t)z.nP);
      memcpy(b.affineDualStep, b.stepDL, sizeof(double) * (size_t)z.nD);
      memcpy(b.centeringStep, sec, sizeof(double) * (size_t)z.nP);
      if (z.nD > 0) memcpy(b.centeringDualStep, secD, sizeof(double) * (size_t)z.nD);
      // 8. the search
      SigmaTrialState st = {ctx, switched ? 1 : 0};
      const DirectSigmaPoint best = directSigmaSearch(switched ? 1 : 0, sMin, sMax, sigmaTrial, &st, nullptr);
      b.stepLengthPrimal = best.alphaP;
      b.stepLengthDual = best.alphaD;
      b.barrierMuTarget = best.sigma * avg;
      b.boundaryFraction = tauFromMu(ctx, b.barrierMuTarget);
      b.stepLengthMin = minOf(best.alphaP, best.alphaD);
      const double sigma = best.sigma;
      double *d = b.stepD, *dl = b.stepDL;
      const double *ap = b.affineStep, *cp = b.centeringStep, *ad = b.affineDualStep, *cd = b.centeringDualStep;
#pragma omp simd
      for (int i = 0; i < z.nP; ++i) d[i] = ap[i] + sigma * cp[i];
#pragma omp simd
      for (int r = 0; r < z.nD; ++r) dl[r] = ad[r] + sigma * cd[r];
      elasticStepsFromSlacks(ctx);
      zeroHonouredFixed(ctx, b.stepD);
      if (b.pairStepRatio != nullptr) {
        const double tau = b.boundaryFraction;
        z.forEachPairPos([&](int o, int p) {
          const double di = b.stepD[p];
          b.pairStepRatio[o] = di >= 0 ? 1.0 : minOf(1.0, -tau / di);
        });
      }
    } else {
      // 9. step lengths
      directStepLengths(ctx);
    }

    // An LP's step that runs off where the rounding no longer resolves feasibility before the
    // run has met a feasible point gives way to the feasibility step: out there the rows'
    // rounding would hide whether the LP has a feasible point. Along an improving ray that
    // decides between unbounded and infeasible (stepRanOffAlongRay; without its objective the
    // step still runs off: the barrier terms of the slacks fall along the ray too). Along a
    // recession direction on which the objective rises, the step of a near-singular system
    // (free variables whose columns cancel, of zero curvature; steps of 1e18 at mu 6e3) took
    // the iterate of an unbounded LP from |x| 3e5 to 1e14, where it crawled until "infeasible,
    // step below xtol" (-201); the feasibility step met a feasible point at once. Once the run
    // has a feasible point, the ordinary steps follow the ray and the run ends unbounded;
    // without one, its infeasibility tests end it.
    // The rows' sums of its rounding test go to the solves' work vectors past the first (3N
    // entries, free between solves; an LP's rows are at most nDual of them).
    bool alongRay = false;
    const bool runsOff = stepRunsOffUnresolved(ctx, b.kktWork + z.N, &alongRay);
    b.stepRanOffAlongRay = alongRay ? 1 : 0;
    if (runsOff) {
      directNewtonSolve(ctx, 0, 1);
      centreFeasibilityStepPairs(ctx);
      directStepLengths(ctx);
    }

    // 10. acceptance
    const double a = b.stepLengthMin, aP = b.stepLengthPrimal, aD = b.stepLengthDual;
    const int accepted = directStepAcceptable(ctx, a);
    label = directStepLabel(accepted, a, aP, aD);
    if (dbg != nullptr) {
      if (!rowOpen) fprintfC(dbg, "%6d \t\t\t\t\t\t\t\t\t\t      ", iterNo);
      fprintfC(dbg, " | %9.2e %9.2e %9.2e %9.2e %9s %8.1e %8.1e\n", BLASdnrm2(ctx, z.nP, b.stepD, 1),
              BLASdnrm2(ctx, z.nD, b.stepDL, 1), aP, aD, label, b.hessPerturbation, b.regularization);
    }
    if (accepted) {
      b.directStepAccepted = 1;
      // The honoured fixed entries are zeroed first (a zero stays zero when scaled); the scaling,
      // the zeroing of non-finite entries and the sum of squares then take one pass per vector.
      zeroHonouredFixed(ctx, b.stepD);
      cleanAcceptedStep(b, z, aP, aD);
    } else {
      b.directStepAccepted = 0;
    }
  }
  snprintf(b.directStepLabel, sizeof b.directStepLabel, "%s", label);

  // 11. barrier parameter after a predictor-corrector step
  if (pc) {
    double mu = b.barrierMuTarget;
    if (!b.directStepAccepted) adaptiveMuRule(ctx, b.barX, b.barLambda, &mu, b.barrierMuPrev);
    b.barrierMu = mu;
    b.barrierMuActive = mu;
    b.muPow = pow(mu, 0.4);
    b.boundaryFraction = tauFromMu(ctx, mu);
    updatefg(ctx, &b.nBarVars, &b.nPrimal, &b.nDual, &b.nSlacks, &mu, &b.objective, &b.penalizedObjective,
             &b.barrierObjValue, b.barGrad, b.barX);
    b.stepsThisIter = 0;
    b.acceptedThisIter = 0;
  }

  // 12.
  b.directCorrectorCount = c;
  if (dbg != nullptr) fflush(dbg);
}
