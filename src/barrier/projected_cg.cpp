// Projected conjugate gradient with refined projections, and the barrier's caller of it.
#include "barrier/projected_cg.h"

#include <math.h>
#include <string.h>

#include "barrier/cg_projection.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/barrier_hv.h"
#include "context/context.h"
#include "context/messages.h"
#include "context/run_stop.h"
#include "context/timers.h"
#include "linalg/dense_qr.h"
#include "linalg/sparse.h"
#include "problem/scaling.h"
#include "barrier/precond_projection.h"

namespace {

// Size of a projected residual below which it counts as zero. The residual is a gradient of the
// internal problem, whose objective is the host's times the objective scale factor (below 1 when
// the start gradient is huge); the threshold shrinks with it, so that a residual that still
// stands for a sizeable host gradient is not taken for a vanished one.
double vanishingResidual(const QBX_context *kc) {
  const double os = objectiveScaleFactor(kc);
  return os > 0.0 && os < 1.0 ? 1e-10 * os : 1e-10;
}


constexpr double kEps = 2.220446049250313e-16;
constexpr double kRefineTol = 2.220446049250313e-14;

double dot(int64_t n, const double *x, const double *y) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

// y = J x (m entries).
void jacTimes(QBX_context *kc, const PCG_args *a, const double *x, double *y) {
  multiplyCooAv(kc, a->oneBased, a->np, a->m, a->nnzJ, a->jacValues, a->jacRow, a->jacCol, x, y);
}

// y = Jᵀ x (np entries).
void jacTransTimes(QBX_context *kc, const PCG_args *a, const double *x, double *y) {
  multiplyCooATv(kc, a->oneBased, a->np, a->m, a->nnzJ, a->jacValues, a->jacRow, a->jacCol, x, y);
}

// Relative error of a projection: |max_i (Jz)_i / ‖row i‖| / ‖z‖; q receives J z.
double projectionError(QBX_context *kc, const PCG_args *a, const double *z, double *q) {
  const double nz = sqrt(dot(a->np, z, z));
  if (nz == 0.0) return 0.0;
  if (a->m < 1) return 0.0;
  jacTimes(kc, a, z, q);
  double mx = -HUGE_VAL;
  for (int32_t i = 0; i < a->m; ++i) {
    const double nr = a->rowNorms != nullptr ? a->rowNorms[i] : 1.0;
    const double ratio = nr <= 1e-15 ? 1e16 : q[i] / nr;
    if (ratio > mx) mx = ratio;
  }
  return fabs(mx) / nz;
}

// t += σ p with σ ≥ 0 putting t on the sphere of radius² a->radiusSq.
void moveToBoundary(QBX_context *kc, PCG_args *a) {
  const int64_t n = a->np;
  const double pp = dot(n, a->p, a->p), tt = dot(n, a->t, a->t), tp = dot(n, a->t, a->p);
  double disc = (a->radiusSq - tt) * pp + tp * tp;
  if (disc < 0) {
    if (kc->debug == 1) printMessage(kc, "ERROR: negative square root!\n");
    disc = 0.0;
  }
  const double sigma = pp <= 0 ? 0.0 : (sqrt(disc) - tp) / pp;
  for (int64_t i = 0; i < n; ++i) a->t[i] += sigma * a->p[i];
}

void markTrouble(PCG_args *a) {
  if (a->projectionTrouble != nullptr) *a->projectionTrouble = 1;
}
void markIllConditioned(PCG_args *a) {
  if (a->augIllConditioned != nullptr && a->pivotTol <= 0.5) *a->augIllConditioned = 1;
}

// A failed preconditioned projection leaves nothing to continue from: the solve ends with an
// internal-failure code rather than iterating on a vector the projection never wrote.
int projectionFailed(QBX_context *kc, int code) {
  if (kc->outlev > 0)
    printMessage(kc, "ERROR: The preconditioned projection of the CG step failed (status %d).\n", code);
  kc->returnCode = QB_RC_INTERNAL_FAILURE;
  return 1;
}

bool timeUp(QBX_context *kc, const PCG_args *a) {
  if (runStopRaised(kc)) return true;  // the parallel run has its result
  if (kc->timerRecord == nullptr) return false;
  if (cpuTimeReached(kc->timerRecord, QBX_CPU_TIMER_SOLVE, a->maxTimeCpu)) return true;
  if (timerElapsed(kc->timerRecord, QBX_TIMER_SOLVE) >= a->maxTimeReal) return true;
  return false;
}

}  // namespace

const char *pcgStatusLabel(int status) {
  switch (status) {
    case PCG_ZERO: return "ZERO";
    case PCG_EXCT: return "EXCT";
    case PCG_NCRV: return "NCRV";
    case PCG_TRGN: return "TRGN";
    case PCG_MXIT: return "MXIT";
    case PCG_ILCD: return "ILCD";
    case PCG_MXTM: return "MXTM";
    default: return "";
  }
}

int projectResidual(QBX_context *kc, PCG_args *a, const double *r, double *z, double *y) {
  const int64_t n = a->np;
  if (a->precond != nullptr) return a->precond(kc, a->precondUser, r, z, y);
  if (a->m == 0) {
    if (z != r) memcpy(z, r, sizeof(double) * static_cast<size_t>(n));
    return 0;
  }
  memcpy(a->u, r, sizeof(double) * static_cast<size_t>(n));
  a->augSolve(kc, a->augUser, a->u, nullptr, z, y);
  double err = projectionError(kc, a, z, a->jz);
  if (!(err > kRefineTol) && !(dot(n, r, z) < 0)) return 0;
  bool good = false;
  for (int pass = 0; pass < 7; ++pass) {
    // s₁ = u − z − Jᵀy, s₂ = −J z.
    jacTransTimes(kc, a, y, a->res);
    for (int64_t i = 0; i < n; ++i) a->res[i] = a->u[i] - z[i] - a->res[i];
    if (dot(n, z, z) == 0.0) jacTimes(kc, a, z, a->jz);  // the error test skipped the product
    for (int32_t i = 0; i < a->m; ++i) a->jz[i] = -a->jz[i];
    a->augSolve(kc, a->augUser, a->res, a->jz, a->o, a->dy);
    for (int64_t i = 0; i < n; ++i) z[i] += a->o[i];
    for (int32_t i = 0; i < a->m; ++i) y[i] += a->dy[i];
    err = projectionError(kc, a, z, a->jz);
    if (err <= kEps && dot(n, r, z) >= 0) {
      good = true;
      break;
    }
  }
  if (!good && err > 1e-4) {
    if (a->markRefineTrouble) markTrouble(a);
    markIllConditioned(a);
  }
  return 0;
}

int projectedCG(QBX_context *kc, PCG_args *a) {
  const int64_t n = a->np;
  const size_t bytes = sizeof(double) * static_cast<size_t>(n > 0 ? n : 0);
  const int64_t limit = a->maxit > 0 ? static_cast<int64_t>(a->maxit) - 1
                                     : (a->directRule ? 1 : 2) * (static_cast<int64_t>(a->np) - a->m);
  const bool precondOn = a->precond != nullptr;
  int rc = 0;
  double rz = a->rz, rzOld = a->rzOld;

  if (*a->status == PCG_RESUME) {
    *a->status = PCG_RUNNING;
  } else {
    *a->iterations = 0;
    *a->status = PCG_RUNNING;
    memset(a->t, 0, bytes);
    memset(a->tC, 0, bytes);
    for (int64_t i = 0; i < n; ++i) a->r[i] = -a->b[i];
    // Adding Jᵀλ changes nothing after the projection but cancels less.
    if (a->lambda != nullptr && !a->shiftedStart && !precondOn && a->m > 0) {
      jacTransTimes(kc, a, a->lambda, a->o);
      for (int64_t i = 0; i < n; ++i) a->r[i] += a->o[i];
    }
    int st = projectResidual(kc, a, a->r, a->z, a->y);
    if (st != 0) return projectionFailed(kc, st);
    memcpy(a->p, a->z, bytes);
    rz = dot(n, a->r, a->z);
    rzOld = rz;
    if (rz < 0) {
      markTrouble(a);
      if (rz < -1e-8) markIllConditioned(a);
    }
    if (rz >= 1e20) markTrouble(a);
    if (rz >= 1e100) markIllConditioned(a);
    // A residual that is not a number is no start either: every later test on it would be false.
    if (rz < 0 || rz >= 1e100 || sqrt(rz) < vanishingResidual(kc) || rz != rz) {
      *a->status = PCG_ZERO;
      a->rz = rz;
      a->rzOld = rzOld;
      return 0;
    }
    *a->tolerance = a->shiftedStart ? fmax(1e-10, 1e-6 * sqrt(rz)) : a->stopTol * sqrt(rz);
  }

  for (;;) {
    *a->iterations += 1;
    if (a->hessVec(kc, a->hessUser, a->p, a->hp) != 0) {
      rc = 1;
      break;
    }
    const double kappa = dot(n, a->p, a->hp);
    // A curvature that is not a number (a product with undefined entries) ends the solve as
    // non-positive curvature does; the trust-region test below could never fire on it.
    if (!(kappa > 0)) {
      if (!a->shiftedStart) moveToBoundary(kc, a);
      *a->status = PCG_NCRV;
      break;
    }
    const double alpha = rz / kappa;
    for (int64_t i = 0; i < n; ++i) a->o[i] = a->t[i] + alpha * a->p[i];
    // An iterate of undefined length counts as outside the region.
    if (!(dot(n, a->o, a->o) < a->radiusSq)) {
      moveToBoundary(kc, a);
      *a->status = PCG_TRGN;
      break;
    }
    memcpy(a->t, a->o, bytes);
    if (*a->iterations == 1) memcpy(a->tC, a->t, bytes);
    if (a->directRule && a->singleIteration) {
      a->rz = rz;
      a->rzOld = rzOld;
      return 0;
    }
    for (int64_t i = 0; i < n; ++i) a->r[i] -= alpha * a->hp[i];
    int st = projectResidual(kc, a, a->r, a->z, a->y);
    if (st != 0) {
      a->rz = rz;
      a->rzOld = rzOld;
      return projectionFailed(kc, st);
    }
    if (!a->shiftedStart && !precondOn) memcpy(a->r, a->z, bytes);
    rz = dot(n, a->r, a->z);
    if (rz < 0) {
      markTrouble(a);
      rz = 0.0;
    }
    if (!(rz < 1e20)) {  // huge or not a number
      markTrouble(a);
      memcpy(a->t, a->tC, bytes);
      *a->status = PCG_ILCD;
      break;
    }
    if (sqrt(rz) <= *a->tolerance) {
      *a->status = PCG_EXCT;
      break;
    }
    if (*a->iterations > limit) {
      *a->status = PCG_MXIT;
      if (*a->iterations > static_cast<int64_t>(a->np) - a->m) markTrouble(a);
      break;
    }
    if (timeUp(kc, a)) {
      *a->status = PCG_MXTM;
      rc = -1;
      break;
    }
    const double beta = rzOld != 0.0 ? rz / rzOld : 0.0;
    rzOld = rz;
    for (int64_t i = 0; i < n; ++i) a->p[i] = a->z[i] + beta * a->p[i];
    if (!precondOn) rz = dot(n, a->z, a->p);
  }
  if (*a->iterations == 1) memcpy(a->tC, a->t, bytes);
  a->rz = rz;
  a->rzOld = rzOld;
  return rc;
}

// ---- the barrier's caller ----------------------------------------------------------------------

int barrierHessVec(QBX_context *kc, const double *v, double *hv) {
  const BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  return computeHv(kc, ip.nInternal, b.nSlacks, ip.nnzHInternal, ip.hessInternal, ip.hessIndexRowsInternal,
                   ip.hessRowStartInternal, ip.hessIndexColsInternal, b.slackHessDiag, b.barX, b.barLambda, v, hv);
}

namespace {

int barrierHessVecFn(QBX_context *kc, void *, const double *v, double *hv) { return barrierHessVec(kc, v, hv); }

// Projection solve with the factored AUG system (right-hand side in the full barrier space).
void barrierAugSolveFn(QBX_context *kc, void *, const double *rhsX, const double *rhsL, double *z, double *y) {
  BAR_iterate &b = kc->barIterate;
  const int64_t len = static_cast<int64_t>(b.nPrimal) + b.nDual;
  double *w = b.kktWork;
  const double *l = rhsL;
  if (l == nullptr) {
    double *zero = b.dualWork2 + 3 * static_cast<int64_t>(b.nDual);
    memset(zero, 0, sizeof(double) * static_cast<size_t>(b.nDual));
    l = zero;
  }
  solveaug(kc, z, y, rhsX, l, w, w + len, w + 2 * len, w + 3 * len, 0);
}

// The same with the dense QR factor of Jᵀ: z = Z Zᵀ s₁ + x, x the least-norm solution of J x = s₂,
// and y the least-squares solution of Jᵀ y ≈ s₁ − x.
void barrierQrSolveFn(QBX_context *kc, void *, const double *rhsX, const double *rhsL, double *z, double *y) {
  BAR_iterate &b = kc->barIterate;
  const int nP = b.nPrimal, nD = b.nDual;
  const int mx = nP > nD ? nP : nD;
  double *x = b.hessV;  // scratch while the tangential step runs
  projectNullSpaceQR(kc, nP, b.qrRank, b.qrMatrixQ, nP, rhsX, z);
  if (rhsL != nullptr) {
    solveMinNormQR(kc, nP, nD, b.qrRank, b.qrMatrixA, b.qrMatrixQ, nP, b.qrPivotWork + mx, rhsL, x);
    for (int i = 0; i < nP; ++i) {
      z[i] += x[i];
      x[i] = rhsX[i] - x[i];
    }
  } else {
    memcpy(x, rhsX, sizeof(double) * static_cast<size_t>(nP));
  }
  solveLeastSquaresQR(kc, nP, nD, b.qrRank, b.qrMatrixA, nP, b.qrPivotWork, b.qrWork, b.qrWork + mx, 65 * mx + 64, x,
                      y);
}

// Preconditioned projection over the barrier's variables: with A the slack-scaled rows the
// preconditioner holds, f = r_x + Aᵀr_s, z_x = P f, z_s = A z_x.
int barrierPrecondFn(QBX_context *kc, void *, const double *r, double *z, double *y) {
  const BAR_iterate &b = kc->barIterate;
  CG_preconditioner &P = kc->cgPrecond;
  const int64_t nx = b.nBarVars, mE = b.nEqRows, mI = b.nIneqRows, mB = b.nBoundRows, mD = b.nDual;
  const int64_t msoc = kc->soConeData.nConeEntries;
  auto slackPos = [&](int64_t row) -> int64_t {
    if (row >= mE && row < mE + mI) return nx + (row - mE);
    if (row >= mD - mB) return nx + mI + msoc + (row - (mD - mB));
    return -1;
  };
  memset(z, 0, sizeof(double) * static_cast<size_t>(b.nPrimal));
  double *f = z;  // z_x is formed in place
  for (int64_t i = 0; i < nx; ++i) f[i] = r[i];
  for (int64_t k = 0; k < P.nnzA; ++k) {
    const int64_t pos = slackPos(P.aRow[k] + mE);
    if (pos >= 0) f[P.aCol[k]] += P.aSlackScaled[k] * r[pos];
  }
  int st = applyPrecondProjection(kc, f, f);
  if (st != 0) return st;
  for (int64_t k = 0; k < P.nnzA; ++k) {
    const int64_t pos = slackPos(P.aRow[k] + mE);
    if (pos >= 0) z[pos] += P.aSlackScaled[k] * z[P.aCol[k]];
  }
  // Multipliers of the preconditioner's rows from the slack part.
  for (int64_t i = 0; i < mD; ++i) y[i] = 0.0;
  for (int32_t i = 0; i < P.rowsA && i < mD; ++i) {
    const int64_t pos = slackPos(i + mE);
    if (pos < 0) continue;
    const double s = b.barX[pos];
    y[i] = s != 0.0 ? z[pos] * s / (s * s) - r[pos] : -r[pos];
  }
  return 0;
}

}  // namespace

void initBarrierPcgArgs(QBX_context *kc, PCG_args *a, double radiusSq) {
  BAR_iterate &b = kc->barIterate;
  const int64_t nP = b.nPrimal, nD = b.nDual;
  memset(a, 0, sizeof(*a));
  a->np = b.nPrimal;
  a->m = b.nDual;
  a->nnzJ = b.nnzBarJac;
  a->jacValues = b.jacValues;
  a->jacRow = b.jacRow;
  a->jacCol = b.jacCol;
  a->oneBased = 0;
  a->rowNorms = b.jacRowNorms;
  a->b = b.gradPlusHv;
  a->lambda = b.barLambda;
  a->radiusSq = radiusSq;
  a->hessVec = barrierHessVecFn;
  a->augSolve = kc->workingLinsolver == 3 ? barrierQrSolveFn : barrierAugSolveFn;
  if (kc->cg_precond == 1 && b.feasPhaseActive == 0 && (kc->workingAlgorithm == 1 || kc->workingAlgorithm == 2))
    a->precond = barrierPrecondFn;
  a->maxit = kc->cg_maxit;
  a->stopTol = kc->cg_stoptol;
  a->directRule = kc->workingAlgorithm == 1;
  a->singleIteration = b.cgSingleIteration;
  a->shiftedStart = b.shiftedSlackMode != 0 && kc->workingInitpt == 1;
  a->markRefineTrouble = 1;
  a->pivotTol = kc->ldl.sys[LDL_SYS_BARRIER_AUG].CNTL[0];
  a->maxTimeCpu = kc->maxtimecpu;
  a->maxTimeReal = kc->maxtime_real;
  a->projectionTrouble = &kc->barLinsys.cgProjectionTrouble;
  a->augIllConditioned = &b.augIllConditioned;
  a->t = b.tangentialStep;
  a->tC = b.normalStepWork + 3 * nP;
  a->status = &b.tangentialTermCode;
  a->iterations = &b.cgIterations;
  a->tolerance = &b.cgTolerance;
  a->hp = b.hessD;
  double *pw = b.primalWork;
  a->o = pw;
  a->res = pw + nP;
  a->u = pw + 2 * nP;
  a->r = pw + 3 * nP;
  a->z = pw + 4 * nP;
  a->p = pw + 5 * nP;
  a->dy = b.dualWork2;
  a->jz = b.dualWork2 + nD;
  a->y = b.dualWork2 + 2 * nD;
}
