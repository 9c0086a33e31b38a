// EQP correction, EQP fraction and EQP line search of the active-set iterations.
#include "activeset/eqp_step.h"

#include <math.h>
#include <string.h>

#include "activeset/activeset_state.h"
#include "activeset/as_linear_systems.h"
#include "activeset/merit_models.h"
#include "activeset/normal_cauchy.h"
#include "barrier/projected_cg.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/run_stop.h"
#include "linalg/blas.h"
#include "linalg/dense_qr.h"

namespace {

// Halving from alpha = 1 still tries 2^-52 (about 2.2e-16); the next halving falls below this
// limit and ends the projected search with a zero step.
constexpr double kTinyAlpha = 2e-16;

double dot(QBX_context *ctx, int n, const double *a, const double *b) { return BLASddot(ctx, n, a, 1, b, 1); }

// Work vectors of one call, held in the state so that a jump out of the solve (an evaluation
// failure) still has them released with the state; no destructor in this frame. A failure to
// allocate returns -503 without a jump.
struct Scratch {
  // Borrowed from the state, not owned: another make on the same state clears or moves the block,
  // so two users must not overlap.
  double *block = nullptr;
  // Hands out count zeroed doubles. The block grows when it is too short and is otherwise reused,
  // so its contents never carry over between calls.
  bool make(QBX_context *ctx, uint64_t count) {
    AS_state &s = ctx->activeSet;
    if (s.eqpScratch == nullptr || s.eqpScratchLen < count) {
      freeDoubleArray(&s.eqpScratch);
      // With the length at 0, a failed allocation leaves no stale size behind and the next call
      // allocates again.
      s.eqpScratchLen = 0;
      void *p = nullptr;
      if (tryAllocZeroed(ctx, &p, count, sizeof(double)) != 0) {
        ctx->returnCode = QB_RC_NO_MEMORY;
        return false;
      }
      s.eqpScratch = static_cast<double *>(p);
      s.eqpScratchLen = count;
    } else {
      memset(s.eqpScratch, 0, sizeof(double) * count);
    }
    block = s.eqpScratch;
    return true;
  }
};

// ---- projections for the CG path

int hessVecCG(QBX_context *kc, void *, const double *v, double *hv) { return hessVecAtCurrentAS(kc, v, hv); }

struct AugUser {
  // The QR branch uses the first n entries as a temporary; the other branch holds the full
  // right-hand side here and reads the solution back from it.
  double *rhs;  // [n + mW]
};

// The projection callback of the CG: from (rhsX, rhsL) it yields the projected vector z and the
// multipliers y of the working rows. A null rhsL stands for zero, which makes z a pure null-space
// projection.
void augSolveCG(QBX_context *kc, void *user, const double *rhsX, const double *rhsL, double *z, double *y) {
  AS_state &s = kc->activeSet;
  const int n = s.n, mW = s.numWorking;
  if (kc->workingLinsolver == 3) {
    // z = projection of rhsX onto the null space of J_W, plus the least-norm solution of J z = rhsL.
    double *tmp = static_cast<AugUser *>(user)->rhs;
    projectNullSpaceQR(kc, n, s.qrRank, s.qrQ, n, rhsX, z);
    if (rhsL != nullptr && mW > 0) {
      solveMinNormQR(kc, n, mW, s.qrRank, s.qrA, s.qrQ, n, s.qrInvPerm, rhsL, tmp);
      for (int j = 0; j < n; ++j) z[j] += tmp[j];
    }
    // What z leaves of rhsX is fitted by the working rows in the least-squares sense, which gives
    // y. The residual has to be taken after the least-norm part was added to z.
    for (int j = 0; j < n; ++j) tmp[j] = rhsX[j] - z[j];
    for (int i = 0; i < mW; ++i) y[i] = 0.0;
    if (mW > 0)
      solveLeastSquaresQR(kc, n, mW, s.qrRank, s.qrA, n, s.qrPiv, s.qrTau, s.qrWork, static_cast<int>(s.qrWorkLen),
                          tmp, y);
    return;
  }
  double *rhs = static_cast<AugUser *>(user)->rhs;
  for (int j = 0; j < n; ++j) rhs[j] = rhsX[j];
  for (int i = 0; i < mW; ++i) rhs[n + i] = rhsL != nullptr ? rhsL[i] : 0.0;
  // The solve overwrites rhs: the first n entries become z, the next mW become y.
  solveaugAS(kc, rhs, 0);
  for (int j = 0; j < n; ++j) z[j] = rhs[j];
  for (int i = 0; i < mW; ++i) y[i] = rhs[n + i];
}

// ---- the direct path

// Factors the KKT matrix with shifts until its inertia is right. 1 when a shift worked.
int factorWithInertiaControl(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const bool fresh = s.kktSigmaLast <= 1e-15;
  double sigma = 0.0;
  // The first trial is unshifted. With no shift remembered the others use 1e-4, 1e-2, 1, 100 and
  // 1e4; with a remembered shift of 1 they use 0.4, 3.2, 25.6, 204.8 and 1638.4.
  for (int k = 0; k < 6; ++k) {
    if (k == 1)
      sigma = fresh ? 1e-4 : fmax(1e-15, 0.4 * s.kktSigmaLast);
    else if (k >= 2)
      sigma *= fresh ? 100.0 : 8.0;
    formKKTAS(ctx, 0, 0, sigma);
    const int rc = factorKKTAS(ctx);
    // A factorisation that failed tells nothing of the inertia: it counts as a wrong one.
    if (rc == 0 && s.negEigs <= s.numWorking) {
      // The accepted shift seeds the next call. Success without a shift stores 0, so that call
      // starts from 1e-4 again if it needs one.
      s.kktSigmaLast = sigma;
      return 1;
    }
  }
  // The largest shift tried is kept even on failure: after 1e4 the next call's second trial uses
  // 4000.
  s.kktSigmaLast = sigma;
  return 0;
}

}  // namespace

// Both paths leave in yW one entry per working constraint: the working rows in ascending order,
// then the variables with a nonzero bound status. The right-hand side and the multiplier loops at
// the end rely on this order, so a change to one must be made in the others.
int computeEQPStep(QBX_context *ctx, AS_eqpStep *step) {
  AS_state &s = ctx->activeSet;
  const int n = s.n, mAS = s.mAS, mW = s.numWorking;
  const double *lb = ctx->internalProblem.xLoBndsInternal, *ub = ctx->internalProblem.xUpBndsInternal;
  s.kktFailed = 0;
  Scratch w;
  const uint64_t nw = static_cast<uint64_t>(mW);
  // KKT: rhs (n + mW). CG: 8 n + 4 mW + (n + mW) for the projection right-hand side.
  if (!w.make(ctx, 9 * static_cast<uint64_t>(n) + 5 * nw + 1)) return 1;
  double *yW = nullptr;
  for (int j = 0; j < n; ++j) step->dT[j] = 0.0;
  if (s.directKKT != 0) {
    if (factorWithInertiaControl(ctx) == 0) {
      // Not an error for the caller: it gets a zero step, zero multipliers and the flag, and the
      // solve is not counted.
      s.kktFailed = 1;
      step->dTNorm = 0.0;
      for (int i = 0; i < mAS + n; ++i) step->lambda[i] = 0.0;
      return 0;
    }
    double *rhs = w.block;
    // Stationarity of the model in the correction, H d + J_W' y = -gN; hence the multipliers are
    // -y below.
    for (int j = 0; j < n; ++j) rhs[j] = -step->gN[j];
    int k = n;
    // Here the correction must close the residuals of the working set. A lower bound asks for d =
    // lb - x; an upper bound is written with the opposite sign, so x = 3 and ub = 5 give -2.
    if (s.keepWorkingSet != 0) {
      for (int i = 0; i < mAS; ++i)
        if (s.workingPos[i] != 0) rhs[k++] = -s.c[i];
      for (int j = 0; j < n; ++j) {
        if (s.boundStatus[j] < 0)
          rhs[k++] = lb[j] - s.x[j];
        else if (s.boundStatus[j] > 0)
          rhs[k++] = s.x[j] - ub[j];
      }
    } else {
      // A zero right-hand side keeps J_W d = 0, so the correction leaves the linearised working
      // constraints where the normal step put them.
      for (int i = 0; i < mW; ++i) rhs[n + i] = 0.0;
    }
    if (solveKKTAS(ctx, rhs, 1) != 0) return 1;
    for (int j = 0; j < n; ++j) step->dT[j] = rhs[j];
    yW = rhs + n;
  } else {
    double *base = w.block;
    PCG_args a;
    memset(&a, 0, sizeof a);
    // The block is carved in sequence by advancing base; the pieces must add up to the size
    // requested above.
    double *rowNorms = base;
    base += mW;
    for (int i = 0; i < mW; ++i) rowNorms[i] = 0.0;
    // Row indices count from 1. A row with entries 3 and 4 collects 25 and ends with norm 5.
    for (int64_t e = 0; e < s.wsJacNnz; ++e) rowNorms[s.wsJacRow[e] - 1] += s.wsJacVal[e] * s.wsJacVal[e];
    for (int i = 0; i < mW; ++i) rowNorms[i] = sqrt(rowNorms[i]);
    AugUser user{base};
    base += n + mW;
    a.np = n;
    a.m = mW;
    a.nnzJ = s.wsJacNnz;
    a.jacValues = s.wsJacVal;
    a.jacRow = s.wsJacRow;
    a.jacCol = s.wsJacCol;
    a.oneBased = 1;
    a.rowNorms = rowNorms;
    a.b = step->gN;
    a.radiusSq = step->radiusT * step->radiusT;
    a.hessVec = hessVecCG;
    a.augSolve = augSolveCG;
    a.augUser = &user;
    a.maxit = ctx->cg_maxit;
    a.stopTol = ctx->cg_stoptol;
    a.pivotTol = ctx->ldl.sys[LDL_SYS_ACTIVE_AUG].CNTL[0];
    a.maxTimeCpu = ctx->maxtimecpu;
    a.maxTimeReal = ctx->maxtime_real;
    int32_t projectionTrouble = 0;
    a.projectionTrouble = &projectionTrouble;
    a.augIllConditioned = &s.augRegularized;
    // Cleared before the solve, which gets a pointer to it, so a flag from an earlier solve is not
    // taken for this one's.
    s.augRegularized = 0;
    a.t = step->dT;
    double *vec[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    for (double *&v : vec) {
      v = base;
      base += n;
    }
    a.tC = vec[0];
    a.o = vec[1];
    a.res = vec[2];
    a.u = vec[3];
    a.r = vec[4];
    a.z = vec[5];
    a.p = vec[6];
    a.hp = vec[7];
    a.dy = base;
    a.jz = base + mW;
    a.y = base + 2 * mW;
    int32_t status = 0, iterations = 0;
    double tolerance = 0.0;
    a.status = &status;
    a.iterations = &iterations;
    a.tolerance = &tolerance;
    const int rc = projectedCG(ctx, &a);
    s.cgReason = status;
    s.cgIters = iterations;
    // A negative result is a time limit or run stop, and its return code is chosen here by whether
    // the point is feasible. A positive one passes up without touching the code.
    if (rc < 0) {
      ctx->returnCode = timeLimitOrRunStopCode(ctx, s.feasible != 0);
      return 1;
    }
    if (rc > 0) return 1;
    yW = a.y;
  }
  ctx->activeSetIterState.eqpSolves += 1;
  step->dTNorm = sqrt(dot(ctx, n, step->dT, step->dT));
  double *lambda = step->lambda;
  for (int i = 0; i < mAS + n; ++i) lambda[i] = 0.0;
  int k = 0;
  for (int i = 0; i < mAS; ++i) {
    if (s.workingPos[i] == 0) continue;
    lambda[i] = -yW[k++];
    // Inequality rows lose a clearly negative multiplier, while one within the tolerance stays:
    // with opttol 1e-6, -1e-3 becomes 0 and -1e-8 is kept. Equality rows (i < mE) may have either
    // sign.
    if (i >= s.mE && lambda[i] < -ctx->opttol) lambda[i] = 0.0;
  }
  for (int j = 0; j < n; ++j) {
    const int st = s.boundStatus[j];
    if (st == 0) continue;
    lambda[mAS + j] = -yW[k++];
    // Statuses 2 and -2 keep either sign, as equality rows do.
    if ((st != 2 && st != -2) && lambda[mAS + j] < -ctx->opttol) lambda[mAS + j] = 0.0;
  }
  return 0;
}

// Example: ub = 5, x = 3, dCP = 1 and s = 2 leave room 1, so the ratio and tau are 0.5. The
// smallest ratio over the free variables wins.
void computeEQPFractionAS(int n, const double *dCP, const double *s, const double *x, const double *lb,
                          const double *ub, const int32_t *boundStatus, int haveEQP, double *tau, int32_t *marks) {
  *tau = 1.0;
  for (int i = 0; i < n; ++i) marks[i] = 0;
  if (haveEQP == 0) return;
  const double tiny = 2.220446049250313e-14;
  for (int i = 0; i < n; ++i) {
    if (boundStatus[i] != 0) continue;
    if (s[i] > 0.0) {
      const double room = ub[i] - x[i] - dCP[i];
      if (room - s[i] < -1e-8) {
        // A Cauchy point already beyond the bound has negative room; the clip turns that into tau
        // = 0 and the variable is marked.
        const double ratio = fmax(0.0, room / s[i]);
        *tau = fmin(*tau, ratio);
        if (ratio < tiny) marks[i] = 1;
      }
    } else if (s[i] < 0.0) {
      // Mirror case with both terms negative: lb = 0, x = 1, dCP = -0.5 and s = -1 give -0.5 / -1
      // = 0.5.
      if (x[i] + dCP[i] + s[i] - lb[i] < -1e-8) {
        const double ratio = fmax(0.0, (lb[i] - x[i] - dCP[i]) / s[i]);
        *tau = fmin(*tau, ratio);
        if (ratio < tiny) marks[i] = -1;
      }
    }
  }
}

namespace {

// Model value and linearised infeasibility of d = d_CP + clip(alpha s) (projected search).
int projectedTrial(QBX_context *ctx, double alpha, double *d, double *Jd, double *Hd, double *q, double *lin,
                   double *infeas) {
  AS_state &s = ctx->activeSet;
  const double *lb = ctx->internalProblem.xLoBndsInternal, *ub = ctx->internalProblem.xUpBndsInternal;
  for (int j = 0; j < s.n; ++j) {
    // Limits on the move away from the Cauchy point. With hi = 1 a move of 2 is cut to 1 and the
    // variable lands on its upper bound, while the others go on along the segment.
    const double lo = lb[j] - s.x[j] - s.dC[j], hi = ub[j] - s.x[j] - s.dC[j];
    d[j] = s.dC[j] + fmax(fmin(alpha * s.dSeg[j], hi), lo);
  }
  return computeQuadModel(ctx, s.nu, d, s.g, Jd, Hd, lin, q, infeas);
}

// If the first trial beats the Cauchy value, the step is doubled while that pays; otherwise it is
// halved until the model is no worse than at the Cauchy point. The w array holds d, H d and J d,
// in that order.
int projectedSearchEQPAS(QBX_context *ctx, double alpha0, double *w, double *alphaOut) {
  AS_state &s = ctx->activeSet;
  const int n = s.n;
  double *d = w, *Hd = w + n, *Jd = w + 2 * n;
  double alpha = alpha0, q = 0.0, lin = 0.0, inf = 0.0;
  if (projectedTrial(ctx, alpha, d, Jd, Hd, &q, &lin, &inf) != 0) return 1;
  const double qcp = s.qCauchy;
  if (q < qcp) {
    double bA = alpha, bQ = q, bL = lin, bI = inf;
    int trials = 1;
    for (;;) {
      // From 0.3 the trials go 0.6, then 1. The floor lets a tiny starting fraction grow at once.
      alpha = fmax(1e-8, fmin(2.0 * alpha, 1.0));
      if (projectedTrial(ctx, alpha, d, Jd, Hd, &q, &lin, &inf) != 0) return 1;
      ++trials;
      // A lower model value alone is not enough: the linearised infeasibility may not rise above
      // that of the best trial unless it stays within 1e-8.
      const bool better = q <= bQ && inf <= fmax(1e-8, bI);
      if (better && alpha < 1.0 && trials < 30) {
        bA = alpha, bQ = q, bL = lin, bI = inf;
        continue;
      }
      // A good trial at alpha = 1, or the 30th, ends the search but is still taken; a worse one
      // leaves the previous best in place.
      if (better) {
        bA = alpha, bQ = q, bL = lin, bI = inf;
      }
      break;
    }
    *alphaOut = bA;
    s.qEQP = bQ;
    s.linModelEQP = bL;
    return 0;
  }
  while (q > qcp) {
    alpha *= 0.5;
    if (alpha < kTinyAlpha) {
      *alphaOut = 0.0;
      // The step falls back to the Cauchy point, so its model value is reported and linModelEQP is
      // not written.
      s.qEQP = qcp;
      return 0;
    }
    if (projectedTrial(ctx, alpha, d, Jd, Hd, &q, &lin, &inf) != 0) return 1;
  }
  *alphaOut = alpha;
  s.qEQP = q;
  s.linModelEQP = lin;
  return 0;
}

// Backtracking on the segment from the Cauchy point down to q(alpha) <= q_cp.
int backtrackOnSegmentAS(QBX_context *ctx, double alpha0, double *w, double *alphaOut) {
  AS_state &s = ctx->activeSet;
  double q = 0.0, lin = 0.0;
  if (backtrackEQPModelAS(ctx, s.dC, s.dSeg, s.nu, s.qCauchy, 0.0, alpha0, w, alphaOut, &q, &lin) != 0) return 1;
  s.qEQP = q;
  if (*alphaOut > 0.0) s.linModelEQP = lin;
  return 0;
}

}  // namespace

// Needs dC, dSeg, eqpTau, nu and qCauchy in the state beforehand. With tau = 1 no bound cuts the
// segment and plain backtracking is enough; a smaller tau needs the search that clips to the
// bounds.
int lineSearchEQPAS(QBX_context *ctx, double *alpha) {
  AS_state &s = ctx->activeSet;
  const double tau = s.eqpTau;
  // With the working set kept, even a segment cut by bounds is tried at full length first, since
  // the projection handles the crossings.
  const double alpha0 = s.keepWorkingSet != 0 ? 1.0 : tau;
  Scratch w;
  if (!w.make(ctx, 3 * static_cast<uint64_t>(s.n) + 3 * static_cast<uint64_t>(s.mAS) + 1)) return 1;
  const int rc = tau < 1.0 ? projectedSearchEQPAS(ctx, alpha0, w.block, alpha)
                           : backtrackOnSegmentAS(ctx, alpha0, w.block, alpha);
  if (rc != 0) return 1;
  s.eqpAlpha = *alpha;
  if (ctx->debug == 1 && s.qEQP > s.qCauchy)
    printMessage(ctx, "Bad EQP line search. qCauchy=%g, qd=%g\n", s.qCauchy, s.qEQP);
  return 0;
}
