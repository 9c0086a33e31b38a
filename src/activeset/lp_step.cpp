// LP step of the active-set iterations: back-end dispatch, penalty steering, radius search.
#include "activeset/lp_step.h"

#include <float.h>
#include <math.h>

#include "activeset/activeset_state.h"
#include "activeset/lp_model_build.h"
#include "activeset/merit_models.h"
#include "activeset/nested_qp.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/run_stop.h"
#include "context/timers.h"
#include "lp/lp_backends.h"
#include "lp/lp_model.h"
#include "problem/scaling.h"
#include "xquembra.h"

namespace {

constexpr double kMachEps = 2.220446049250313e-16;
constexpr double kMinLPRadius = 1e-6;
constexpr double kSufficientFraction = 0.1;
constexpr int kParametricLimit = 5;

bool isLPModel(const QBX_context *ctx) { return ctx->isLP != 0 || ctx->internalProblem.isLP != 0; }

// No constraints and only free variables: there is nothing to linearise.
bool nothingToLinearise(const QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  if (s.mAS > 0) return false;
  for (int j = 0; j < s.n; ++j)
    if (s.boundKind[j] != 0) return false;
  return true;
}

bool hasLinearConstraints(const QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  const int32_t *types = ctx->internalProblem.cTypesInternal;
  if (types == nullptr) return false;
  for (int r = 0; r < s.mAS; ++r) {
    const int host = s.asToHost[r];
    if (host >= 0 && types[host] == 1) return true;
  }
  return false;
}

// The time limits, or the end of the parallel run this solve belongs to.
bool timeLimitReached(const QBX_context *ctx) {
  return runStopRaised(ctx) || cpuTimeReached(ctx->timerRecord, QBX_CPU_TIMER_SOLVE, ctx->maxtimecpu) ||
         timerElapsed(ctx->timerRecord, QBX_TIMER_SOLVE) >= ctx->maxtime_real;
}

// The end of an LP-phase call once the parallel run this solve belongs to has its result.
int stopForRun(QBX_context *ctx) {
  ctx->returnCode = QB_RC_STOPPED_BY_USER;
  return 1;
}

// Work arrays for the current sizes (grown, never shrunk).
void ensureLPStepArrays(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  AS_lpStep &st = s.lpStep;
  const QBX_lpmodel &lpm = ctx->lpModel;
  const int n = s.n > 0 ? s.n : 1;
  if (n > st.nLen) {
    const uint64_t c = static_cast<uint64_t>(n);
    allocDoubleArray(ctx, &st.savedStep, c);
    allocDoubleArray(ctx, &st.bestStep, c);
    allocDoubleArray(ctx, &st.insideStep, c);
    allocDoubleArray(ctx, &st.colWork, c);
    allocDoubleArray(ctx, &st.xPrev, c);
    st.nLen = n;
  }
  int cols = lpm.lpColCapacity > lpm.lpNumCols ? lpm.lpColCapacity : lpm.lpNumCols;
  int rows = lpm.lpRowCapacity > lpm.lpNumRows ? lpm.lpRowCapacity : lpm.lpNumRows;
  if (rows < s.mAS) rows = s.mAS;
  const int basis = cols + rows + 1;
  if (basis > st.basisLen) {
    allocIntArray(ctx, &st.bestBasis, static_cast<uint64_t>(basis));
    allocIntArray(ctx, &st.insideBasis, static_cast<uint64_t>(basis));
    st.basisLen = basis;
  }
  if (rows + 1 > st.rowLen) {
    allocDoubleArray(ctx, &st.rowWork, static_cast<uint64_t>(rows) + 1);
    st.rowLen = rows + 1;
  }
}

void copyDoubles(double *to, const double *from, int count) {
  for (int k = 0; k < count; ++k) to[k] = from[k];
}
void copyInts(int32_t *to, const int32_t *from, int count) {
  for (int k = 0; k < count; ++k) to[k] = from[k];
}

int basisLength(const QBX_context *ctx) { return ctx->lpModel.lpNumCols + ctx->lpModel.lpNumRows; }

// Objective of lpObjectiveKind: the feasibility LP costs only the elastic columns.
void setLPObjective(QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  QBX_lpmodel &lpm = ctx->lpModel;
  const bool feasibility = lpm.lpObjectiveKind == 2;
  for (int j = 0; j < s.n; ++j) lpm.lpObjective[j] = feasibility ? 0.0 : s.g[j];
  for (int j = s.n; j < lpm.lpNumCols; ++j) lpm.lpObjective[j] = feasibility ? 1.0 : s.nu;
}

// The host's basis statuses serve as the LP's when the LP is the model itself: no ranges to
// split, no elastic columns, not an SQP iteration, and the statuses cover exactly its columns
// and rows.
bool exchangesStatuses(const QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  const QBX_lpmodel &lpm = ctx->lpModel;
  return s.numRanges == 0 && s.numPairs == 0 && lpm.lpPenaltyMode == 0 && s.sqpIter == 0 &&
         ctx->varStatus != nullptr && ctx->conStatus != nullptr && ctx->numVars == s.n &&
         lpm.lpNumCols == s.n && ctx->numCons == lpm.lpNumRows;
}

void statusesToBasis(QBX_context *ctx) {
  QBX_lpmodel &lpm = ctx->lpModel;
  copyInts(lpm.lpBasis, ctx->varStatus, lpm.lpNumCols);
  copyInts(lpm.lpBasis + lpm.lpNumCols, ctx->conStatus, lpm.lpNumRows);
}
void basisToStatuses(QBX_context *ctx) {
  QBX_lpmodel &lpm = ctx->lpModel;
  copyInts(ctx->varStatus, lpm.lpBasis, lpm.lpNumCols);
  copyInts(ctx->conStatus, lpm.lpBasis + lpm.lpNumCols, lpm.lpNumRows);
}

// One solve by the back end act_lpsolver names.
void dispatchLP(QBX_context *ctx, int updateKind) {
  AS_state &s = ctx->activeSet;
  QBX_lpmodel &l = ctx->lpModel;
  AS_lpStep &st = s.lpStep;
  QBX_lpSolveInfo info{};
  info.inCrossover = s.crossover;
  st.updateKind = updateKind;
  st.backendCalls += 1;
  switch (ctx->act_lpsolver) {
    case 1:
      solveLPClp(ctx, l.lpNumCols, l.lpNumRows, s.mE, &l.lpStatus, &l.lpObjValue, l.lpPrimal, l.lpDuals,
                 l.lpReducedCosts, updateKind, l.lpRowLower, l.lpObjective, l.lpColStarts, l.lpRowIndex, l.lpValues,
                 l.lpColLower, l.lpColUpper, l.lpRowUpper, l.lpNumNonzeros, l.lpBasis, &l.lpIterations, &info);
      break;
    case 2:
    case 3: {
      const int rows = l.lpNumRows + 1;
      if (2 * rows > st.cplexLen) {
        allocDoubleArray(ctx, &st.cplexWork, 2 * static_cast<uint64_t>(rows));
        st.cplexLen = 2 * rows;
      }
      double *range = st.cplexWork, *slack = st.cplexWork + rows;
      for (int i = 0; i < 2 * rows; ++i) st.cplexWork[i] = 0.0;
      if (ctx->act_lpsolver == 2)
        solveLPCplex(ctx, l.lpNumCols, l.lpNumRows, s.mE, &l.lpStatus, &l.lpObjValue, l.lpPrimal, l.lpDuals,
                     l.lpReducedCosts, updateKind, l.lpRowLower, l.lpObjective, l.lpColStarts, l.lpColCount,
                     l.lpRowIndex, l.lpValues, l.lpColLower, l.lpColUpper, range, l.lpNumNonzeros, l.lpBasis,
                     &l.lpIterations, l.lpColIndex, s.n, slack, &info);
      else
        solveLPXpress(ctx, l.lpNumCols, l.lpNumRows, s.mE, &l.lpStatus, &l.lpObjValue, l.lpPrimal, l.lpDuals,
                      l.lpReducedCosts, updateKind, l.lpRowLower, l.lpObjective, l.lpColStarts, l.lpColCount,
                      l.lpRowIndex, l.lpValues, l.lpColLower, l.lpColUpper, range, l.lpNumNonzeros, l.lpBasis,
                      &l.lpIterations, l.lpColIndex, s.n, slack, &info);
      break;
    }
    default:
      // No back end solves this LP: never leave the previous outcome standing as this one's.
      l.lpStatus = QBX_LPSTAT_ERROR;
      l.lpIterations = 0;
      l.lpObjValue = 0.0;
      for (int j = 0; j < l.lpNumCols; ++j) l.lpPrimal[j] = 0.0;
      break;
  }
}

// Status of the LP layer for the nested QP solve's return code.
int qpStatusOf(int rc) {
  if (rc <= 0 && rc > -200) return QBX_LPSTAT_OPTIMAL;
  if (rc <= -200 && rc > -300) return QBX_LPSTAT_PRIMAL_INFEASIBLE;
  if (rc == -300 || rc == -301) return QBX_LPSTAT_UNBOUNDED;
  if (rc <= -400 && rc > -500) return QBX_LPSTAT_LIMIT;
  return QBX_LPSTAT_ERROR;
}

// Hessian of the QP: the Lagrangian's Hessian at the point (one triangle, 0-based) with the
// 1e-8 shift of the SQP iteration on the diagonal, and 1e-8 for every column past the steps.
int64_t buildQPHessian(QBX_context *ctx, int cols) {
  AS_state &s = ctx->activeSet;
  AS_lpStep &st = s.lpStep;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const double sigma = 1e-8;
  const int h = ctx->workingHessopt;
  const bool noDiagEntries = (h == 1 || h == 7) && s.hessNoDiag != nullptr;
  const int64_t nnzH = ip.hessInternal != nullptr ? ip.nnzHInternal : 0;
  const int64_t need = nnzH + s.n + cols + 1;
  if (need > st.qpHLen) {
    allocIntArray(ctx, &st.qpHRows, static_cast<uint64_t>(need));
    allocIntArray(ctx, &st.qpHCols, static_cast<uint64_t>(need));
    allocDoubleArray(ctx, &st.qpHVals, static_cast<uint64_t>(need));
    st.qpHLen = need;
  }
  int64_t e = 0;
  for (int64_t k = 0; k < nnzH; ++k) {
    const int i = ip.hessIndexRowsInternal[k], j = ip.hessIndexColsInternal[k];
    st.qpHRows[e] = i < j ? i : j;
    st.qpHCols[e] = i < j ? j : i;
    st.qpHVals[e++] = ip.hessInternal[k] + (i == j ? sigma : 0.0);
  }
  if (noDiagEntries)
    for (int j = 0; j < s.n; ++j)
      if (s.hessNoDiag[j] != 0) {
        st.qpHRows[e] = st.qpHCols[e] = j;
        st.qpHVals[e++] = sigma;
      }
  for (int j = s.n; j < cols; ++j) {
    st.qpHRows[e] = st.qpHCols[e] = j;
    st.qpHVals[e++] = 1e-8;
  }
  return e;
}

// The QP subproblem of an SQP iteration on the LP's data. 0, or -1 with the return code stored
// when the nested solve cannot be reached.
int solveSQPSubproblem(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  AS_lpStep &st = s.lpStep;
  QBX_lpmodel &lpm = ctx->lpModel;
  const int cols = lpm.lpNumCols, rows = lpm.lpNumRows;
  if (st.qpOps == nullptr) {
    printMessage(ctx, "ERROR: The QP subproblem solver of the SQP algorithm is not available.\n");
    ctx->returnCode = QB_RC_INTERNAL_FAILURE;
    ctx->solveState = 5;
    return -1;
  }
  if (cols > st.qpLen) {
    allocDoubleArray(ctx, &st.qpColLo, static_cast<uint64_t>(cols));
    allocDoubleArray(ctx, &st.qpColUp, static_cast<uint64_t>(cols));
    allocDoubleArray(ctx, &st.qpMult, static_cast<uint64_t>(cols));
    st.qpLen = cols;
  }
  // Column bounds (a feasibility QP keeps its steps within 1000).
  const bool feasibility = lpm.lpObjectiveKind == 2;
  for (int j = 0; j < cols; ++j) {
    double lo = lpm.lpColLower[j], up = lpm.lpColUpper[j];
    if (feasibility && j < s.n) {
      lo = fmin(fmax(lo, -1000.0), 1000.0);
      up = fmin(fmax(up, -1000.0), 1000.0);
    }
    st.qpColLo[j] = lo;
    st.qpColUp[j] = up;
  }
  int64_t nnzH = 0;
  const int h = ctx->workingHessopt;
  if (!feasibility && (h == 1 || h == 2 || h == 3 || h == 7)) nnzH = buildQPHessian(ctx, cols);
  for (int j = 0; j < cols; ++j) lpm.lpPrimal[j] = 0.0;
  int iters = 0;
  double deltaQP = 0.0;
  const int rc = solveQPSubproblem(ctx, st.qpOps, lpm.lpObjectiveKind, cols, lpm.lpObjective, st.qpColLo, st.qpColUp,
                                   rows, lpm.lpRowLower, lpm.lpRowUpper, lpm.lpNumNonzeros, lpm.lpRowIndex,
                                   lpm.lpColIndex, lpm.lpValues, nnzH, st.qpHRows, st.qpHCols, st.qpHVals,
                                   lpm.lpBasis, &iters, lpm.lpPrimal, lpm.lpDuals, st.qpMult, &deltaQP);
  copyDoubles(lpm.lpReducedCosts, st.qpMult, cols);
  st.qpShift = deltaQP;
  lpm.lpStatus = qpStatusOf(rc);
  lpm.lpIterations = iters;
  double obj = 0.0;
  for (int j = 0; j < cols; ++j) obj += lpm.lpObjective[j] * lpm.lpPrimal[j];
  lpm.lpObjValue = obj;
  lpm.lpStepQPSolves += 1;
  lpm.lpStepIterations += iters;
  st.qpSolves += 1;
  st.qpIters += iters;
  st.lastSolveSQP = 1;
  return 0;
}

void recordNorms(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  AS_lpStep &st = s.lpStep;
  const double *d = ctx->lpModel.lpPrimal;
  double two = 0.0, inf = 0.0;
  for (int j = 0; j < s.n; ++j) {
    two += d[j] * d[j];
    inf = fmax(inf, fabs(d[j]));
  }
  st.dNorm2 = sqrt(two);
  st.dNormInf = inf;
  if (st.dNorm2 > 0.0)
    st.alpha = s.sqpIter != 0 ? s.Delta / st.dNorm2 : fmin(1.0, s.Delta / st.dNorm2);
  else
    st.alpha = 1.0;
}

// The linearised measures of the step in lpPrimal.
void measureStep(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  AS_lpStep &st = s.lpStep;
  const QBX_lpmodel &lpm = ctx->lpModel;
  st.linInfeas = linearisedInfeasibilityAS(ctx, lpm.lpPrimal, st.rowWork);
  const double tol = (s.sqpIter != 0 ? 1e-6 : 1e-8) * fmax(1.0, static_cast<double>(lpm.lpNumRows));
  st.linFeasible = st.linInfeas < tol ? 1 : 0;
  st.reduction = lpm.lpInfeasAtX - st.linInfeas;
}

void saveStep(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  QBX_lpmodel &lpm = ctx->lpModel;
  copyDoubles(s.lpStep.savedStep, lpm.lpPrimal, s.n);
  copyInts(lpm.lpSavedBasis, lpm.lpBasis, basisLength(ctx));
  s.lpStep.savedInfeas = s.lpStep.linInfeas;
}
void restoreSavedStep(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  QBX_lpmodel &lpm = ctx->lpModel;
  copyDoubles(lpm.lpPrimal, s.lpStep.savedStep, s.n);
  copyInts(lpm.lpBasis, lpm.lpSavedBasis, basisLength(ctx));
}

// -(g'd), in an SQP iteration -(g'd + 1/2 d'Hd). 0, or 1 when the product failed.
int predictedObjectiveDecrease(QBX_context *ctx, double *out) {
  AS_state &s = ctx->activeSet;
  const double *d = ctx->lpModel.lpPrimal;
  double gd = 0.0;
  for (int j = 0; j < s.n; ++j) gd += s.g[j] * d[j];
  double curvature = 0.0;
  if (s.sqpIter != 0) {
    double *Hd = s.lpStep.colWork;
    if (hessVecAtCurrentAS(ctx, d, Hd) != 0) return 1;
    for (int j = 0; j < s.n; ++j) curvature += d[j] * Hd[j];
  }
  *out = -(gd + 0.5 * curvature);
  return 0;
}

// Penalty the linearisation asks for: the largest row dual of an optimal penalty LP.
void estimateRequiredPenalty(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const QBX_lpmodel &lpm = ctx->lpModel;
  if (lpm.lpStatus != QBX_LPSTAT_OPTIMAL || lpm.lpObjectiveKind != 1 || s.lpStep.lastSolveSQP != 0) return;
  double largest = 0.0;
  for (int i = 0; i < lpm.lpNumRows; ++i)
    if (isfinite(lpm.lpDuals[i])) largest = fmax(largest, fabs(lpm.lpDuals[i]));
  s.nuRequired = largest;
}

// One steering decision after a solve of modes 1 and 2. Sets st.repeat.
int steer(QBX_context *ctx, bool wasFeasibilityLP) {
  AS_state &s = ctx->activeSet;
  AS_lpStep &st = s.lpStep;
  QBX_lpmodel &lpm = ctx->lpModel;
  const double nuMax = s.nuMax > 0.0 ? s.nuMax : 1e20;
  if (predictedObjectiveDecrease(ctx, &st.predObjDecrease) != 0) return 1;
  const double pred = st.predObjDecrease, red = st.reduction, nu = s.nu;
  const bool decreaseEnough = pred >= -0.5 * red * nu;
  const bool worseThanAtX = st.linInfeas > lpm.lpInfeasAtX;
  const double unit = infeasibilityUnitAS(ctx);
  st.repeat = 0;
  if (nu >= nuMax || lpm.lpStatus != QBX_LPSTAT_OPTIMAL) {
    lpm.lpSteeringOutcome = 5;
    if (wasFeasibilityLP && nu < nuMax) {
      restoreSavedStep(ctx);
      st.linInfeas = st.savedInfeas;
    }
    return 0;
  }
  if (lpm.lpStepSolves <= 1) {
    st.firstInfeas = st.linInfeas;
    st.firstReduction = red;
    st.firstPredObjDecrease = pred;
    saveStep(ctx);
    if (st.linFeasible) {
      lpm.lpSteeringOutcome = 1;
      const bool stop = decreaseEnough || (lpm.lpInfeasAtX < 100.0 * kMachEps && red >= 0.0) ||
                        (pred >= -1e-15 && fabs(red) < 100.0 * kMachEps) || worseThanAtX;
      st.repeat = stop ? 0 : 1;
    } else {
      lpm.lpObjectiveKind = 2;
      st.repeat = 1;
    }
  } else if (wasFeasibilityLP) {
    st.bestInfeas = st.linInfeas;
    lpm.lpBestReduction = fmax(0.0, lpm.lpInfeasAtX - st.bestInfeas);
    if ((st.firstInfeas + unit) * 1e-8 > fmax(0.0, st.firstInfeas - st.bestInfeas)) {
      lpm.lpSteeringOutcome = 3;
      // Within the LP radius no step reduces the infeasibility by more than a multiple of
      // Delta_LP: the threshold shrinks with a radius below 1, or a small radius alone would look
      // like local infeasibility (and a feasible model would end "infeasible").
      if (!st.linFeasible &&
          lpm.lpBestReduction < (lpm.lpInfeasAtX + unit) * ctx->infeastol * fmin(1.0, s.DeltaLP))
        lpm.lpLocalInfeasible = 1;
      restoreSavedStep(ctx);
      st.linInfeas = st.firstInfeas;
      // The first LP already reduces the infeasibility as far as the radius allows, but its
      // objective may take back most of what that reduction earns: the penalty is then below
      // the multipliers the constraints need, and the penalty function's minimiser is an
      // infeasible point that the iterates would creep towards with ever smaller radii. The
      // objective test that ends every other steering stop applies here too: a tenfold penalty,
      // with which the next LP (and its step) is judged.
      if (st.firstReduction > 0.0 && st.firstPredObjDecrease < -0.5 * st.firstReduction * nu) {
        lpm.lpObjectiveKind = 1;
        st.repeat = 1;
      }
    } else {
      lpm.lpSteeringOutcome = st.linFeasible ? 2 : 4;
      lpm.lpObjectiveKind = 1;
      st.repeat = 1;
    }
  } else {
    if ((st.savedInfeas + unit) * 1e-8 > fmax(0.0, st.savedInfeas - st.linInfeas)) {
      if (st.linInfeas > st.savedInfeas) {
        restoreSavedStep(ctx);
        st.linInfeas = st.savedInfeas;
      }
    } else {
      bool stop = false;
      switch (lpm.lpSteeringOutcome) {
        case 1: stop = decreaseEnough || worseThanAtX; break;
        case 2: stop = st.linFeasible && (decreaseEnough || worseThanAtX); break;
        case 4: stop = red >= 0.1 * lpm.lpBestReduction && decreaseEnough; break;
        default: stop = true; break;
      }
      if (!stop) {
        saveStep(ctx);
        st.repeat = 1;
      }
    }
  }
  if (st.repeat && lpm.lpObjectiveKind == 1) s.nu = fmin(10.0 * s.nu, nuMax);
  return 0;
}

// What the iteration log, the debug files and the timing report read of the LP phase.
void reportLPPhase(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const AS_lpStep &st = s.lpStep;
  const QBX_lpmodel &lpm = ctx->lpModel;
  AS_iterState &a = ctx->activeSetIterState;
  a.lpObj = lpm.lpObjValue;
  a.lpInfeas = st.recordedInfeas;
  a.lpCount = lpm.lpStepLPSolves;
  a.qpCount = lpm.lpStepQPSolves;
  a.lpIters = lpm.lpStepIterations;
  a.lpStatus = lpm.lpStatus;
  a.deltaLP = s.DeltaLP;
  a.alphaLP = st.alpha;
  a.dLPNorm = st.dNorm2;
  a.lpSolves = st.lpSolves;
  a.lpItersTotal = st.lpIters;
  a.extraLpSolvesPenalty = st.extraLpSolves;
  a.extraLpItersPenalty = st.extraLpIters;
  a.extraLpSolvesCauchy = st.paramLpSolves;
  a.extraLpItersCauchy = st.paramLpIters;
  a.iqpSolves = st.qpSolves;
  a.iqpIters = st.qpIters;
}

// Radius search (parametric counter above 1). 0, or 1 when a Hessian-vector product failed.
int radiusSearch(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  AS_lpStep &st = s.lpStep;
  QBX_lpmodel &lpm = ctx->lpModel;
  const int n = s.n;
  double *Jd = st.rowWork, *Hd = st.colWork;
  st.insideQ = DBL_MAX;
  while (s.parametric != 0 && lpm.lpMultipleContinue != 0) {
    if (solveLPSubproblem(ctx) != 0) return 1;
    lpm.lpMultipleCount += 1;
    st.paramLpSolves += 1;
    st.paramLpIters += lpm.lpIterations;
    recordNorms(ctx);
    double L = 0.0, Q = 0.0, linInf = 0.0;
    if (computeQuadModel(ctx, s.nu, lpm.lpPrimal, s.g, Jd, Hd, &L, &Q, &linInf) != 0) return 1;
    const bool sufficient = Q <= st.m0 - kSufficientFraction * fmax(0.0, st.m0 - L);
    bool stop = false, changed = false;
    if (!sufficient && st.direction < 0) {
      s.DeltaLP *= 0.5;
      lpm.lpRadiusRatio *= 0.5;
      changed = true;
    } else if (Q > st.bestQ) {
      if (st.direction > 0) {
        copyDoubles(lpm.lpPrimal, st.bestStep, n);
        copyInts(lpm.lpBasis, st.bestBasis, basisLength(ctx));
        lpm.lpRadiusRatio = st.bestRatio;
        s.DeltaLP = st.bestDeltaLP;
      }
      stop = true;
    } else if (st.direction < 0) {
      stop = true;
    } else {
      if (st.dNorm2 <= s.Delta) {
        copyDoubles(st.insideStep, lpm.lpPrimal, n);
        copyInts(st.insideBasis, lpm.lpBasis, basisLength(ctx));
        st.insideQ = Q;
        st.insideRatio = lpm.lpRadiusRatio;
        st.insideDeltaLP = s.DeltaLP;
      }
      const double grown = fmin(2.0 * s.DeltaLP, s.Delta);
      lpm.lpRadiusRatio = grown / s.DeltaLP;
      s.DeltaLP = grown;
      copyDoubles(st.bestStep, lpm.lpPrimal, n);
      copyInts(st.bestBasis, lpm.lpBasis, basisLength(ctx));
      st.bestQ = Q;
      st.bestRatio = lpm.lpRadiusRatio;
      st.bestDeltaLP = s.DeltaLP;
      changed = true;
    }
    if (changed) {
      const QBX_internalProblem &ip = ctx->internalProblem;
      setLPStepBounds(ctx, s.x, s.DeltaLP, ip.xLoBndsInternal, ip.xUpBndsInternal, lpm.lpColLower, lpm.lpColUpper,
                      ctx->act_lpsolver, lpm.lpPenaltyMode, s.sqpIter);
      lpm.lpSteeringOutcome = 0;
      lpm.lpObjectiveKind = 1;
      lpm.lpStepSolves = 1;
    }
    if (lpm.lpMultipleCount >= kParametricLimit || (st.direction < 0 && s.DeltaLP <= kMinLPRadius) ||
        (st.direction > 0 && s.DeltaLP >= s.Delta))
      stop = true;
    if (stop) lpm.lpMultipleContinue = 0;
  }
  recordNorms(ctx);
  if (st.alpha < 1.0 && st.insideQ < DBL_MAX) {
    // The step cut back to the EQP radius against the best step inside it.
    for (int j = 0; j < n; ++j) st.savedStep[j] = st.alpha * lpm.lpPrimal[j];
    double L = 0.0, Q = 0.0, linInf = 0.0;
    if (computeQuadModel(ctx, s.nu, st.savedStep, s.g, Jd, Hd, &L, &Q, &linInf) != 0) return 1;
    if (st.insideQ < Q) {
      copyDoubles(lpm.lpPrimal, st.insideStep, n);
      copyInts(lpm.lpBasis, st.insideBasis, basisLength(ctx));
      lpm.lpRadiusRatio = st.insideRatio;
      s.DeltaLP = st.insideDeltaLP;
      recordNorms(ctx);
    }
  }
  measureStep(ctx);
  st.recordedInfeas = st.linInfeas;
  copyDoubles(s.dLP, lpm.lpPrimal, n);
  s.lpSolvesIter += 1;
  reportLPPhase(ctx);
  return 0;
}

}  // namespace

double linearisedInfeasibilityAS(QBX_context *ctx, const double *d, double *rowWork) {
  const AS_state &s = ctx->activeSet;
  if (s.mAS == 0) return 0.0;
  multiplyInternalJacobianAS(ctx, d, rowWork);
  for (int i = 0; i < s.mAS; ++i) rowWork[i] += s.c[i];
  return infeasibilityOfRowsAS(s.mE, s.mAS, rowWork);
}

int lpUpdateKind(const QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  const QBX_lpmodel &lpm = ctx->lpModel;
  if (lpm.lpMustReload != 0) return QBX_LPUPDATE_FULL;
  if (s.lpStep.lastSolveSQP != 0) return QBX_LPUPDATE_OBJ_BOUNDS_ROWS;
  if (lpm.lpStepSolves <= 1)
    return (s.lastStepAccepted == 0 || lpm.lpMultipleCount > 1) ? QBX_LPUPDATE_OBJ_BOUNDS
                                                                 : QBX_LPUPDATE_OBJ_BOUNDS_ROWS;
  return lpm.lpMultipleCount > 1 ? QBX_LPUPDATE_OBJ_BOUNDS : QBX_LPUPDATE_OBJ;
}

int lpResolveRequestPending(const QBX_context *ctx) {
  return ctx->activeSet.parametric != 0 && ctx->lpModel.lpMultipleContinue != 0 ? 1 : 0;
}

int lpFirstLPOfIteration(const QBX_context *ctx) { return ctx->lpModel.lpMultipleCount <= 1 ? 1 : 0; }

int solveLPSubproblem(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  AS_lpStep &st = s.lpStep;
  QBX_lpmodel &lpm = ctx->lpModel;
  ensureLPStepArrays(ctx);
  int kind = lpUpdateKind(ctx);
  setLPObjective(ctx);

  if (s.sqpIter != 0) {
    const bool timed = ctx->debug == 1;
    if (timed) {
      stopTimer(ctx->timerRecord, QBX_TIMER_LP_SUBPROBLEM);
      startTimer(ctx->timerRecord, QBX_TIMER_IQP_SUBPROBLEM);
    }
    const bool feasibility = lpm.lpObjectiveKind == 2;
    if (solveSQPSubproblem(ctx) != 0) return -1;
    // A QP cut short by the end of the parallel run gives no step to judge: the iteration ends
    // here rather than fall back to the LP.
    if (runStopRaised(ctx)) return stopForRun(ctx);
    if (!feasibility) {
      const double slope = computeLinearModel(ctx, lpm.lpPrimal, st.rowWork, s.nu);
      if (slope >= 0.0 && s.misqpMode == 0) {
        // Not a descent direction of the merit function: this iteration solves the LP instead.
        const int mode = (lpm.lpPenaltyMode == 0 && s.qpPenalty == 0 && !isLPModel(ctx)) ? 1 : lpm.lpPenaltyMode;
        s.sqpIter = 0;
        s.qpStep = 0;
        s.nu = s.nuStart;
        st.repeat = 1;
        const int retry = s.retryLP;
        s.retryLP = 0;
        updateLPModel(ctx, mode);
        s.retryLP = retry;
        lpm.lpStepSolves = 1;
        kind = lpUpdateKind(ctx);
        setLPObjective(ctx);
      }
    }
    if (timed) {
      stopTimer(ctx->timerRecord, QBX_TIMER_IQP_SUBPROBLEM);
      startTimer(ctx->timerRecord, QBX_TIMER_LP_SUBPROBLEM);
    }
    if (s.sqpIter != 0) return 0;
  }

  if (nothingToLinearise(ctx)) {
    for (int j = 0; j < lpm.lpNumCols; ++j) lpm.lpPrimal[j] = 0.0;
    lpm.lpStatus = QBX_LPSTAT_OPTIMAL;
    lpm.lpIterations = 0;
    lpm.lpObjValue = 0.0;
    return 0;
  }

  // No LP for a run that already has its result.
  if (runStopRaised(ctx)) return stopForRun(ctx);
  const bool exchange = exchangesStatuses(ctx);
  if (exchange) statusesToBasis(ctx);
  for (;;) {
    if (ctx->act_lpdumpmps == 1) dumpLPSubproblemMPS(ctx, s.iters, lpm.lpStepLPSolves, lpm.lpMultipleCount, s.mE);
    dispatchLP(ctx, kind);
    st.lastSolveSQP = 0;
    s.lpSolvesTotal += 1;
    lpm.lpStepIterations += lpm.lpIterations;
    lpm.lpStepLPSolves += 1;
    st.lpSolves += 1;
    st.lpIters += lpm.lpIterations;
    if (lpm.lpStepSolves > 1) {
      st.extraLpSolves += 1;
      st.extraLpIters += lpm.lpIterations;
    }
    if (exchange) basisToStatuses(ctx);
    // An LP made infeasible by its hard linear rows and a small box gets a larger box.
    if (lpm.lpPenaltyMode == 2 && lpm.lpStatus == QBX_LPSTAT_PRIMAL_INFEASIBLE && s.DeltaLP < 1e12 &&
        hasLinearConstraints(ctx)) {
      s.DeltaLP = fmax(1.0, 1000.0 * s.DeltaLP);
      const QBX_internalProblem &ip = ctx->internalProblem;
      setLPStepBounds(ctx, s.x, s.DeltaLP, ip.xLoBndsInternal, ip.xUpBndsInternal, lpm.lpColLower, lpm.lpColUpper,
                      ctx->act_lpsolver, lpm.lpPenaltyMode, s.sqpIter);
      lpm.lpObjectiveKind = 1;
      setLPObjective(ctx);
      kind = lpm.lpMustReload != 0 ? QBX_LPUPDATE_FULL : QBX_LPUPDATE_OBJ_BOUNDS;
      continue;
    }
    return 0;
  }
}

int computeLPStep(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  AS_lpStep &st = s.lpStep;
  QBX_lpmodel &lpm = ctx->lpModel;
  ensureLPStepArrays(ctx);
  if (lpm.lpMultipleCount > 1) return radiusSearch(ctx);

  const bool timed = ctx->debug == 1;
  st.repeat = 1;
  st.lastFeasibilityLP = 0;
  while (st.repeat != 0) {
    st.repeat = 0;
    lpm.lpStepSolves += 1;
    const bool feasibilityLP = lpm.lpObjectiveKind == 2;
    if (timed) startTimer(ctx->timerRecord, QBX_TIMER_LP_SUBPROBLEM);
    const int rc = solveLPSubproblem(ctx);
    if (timed) stopTimer(ctx->timerRecord, QBX_TIMER_LP_SUBPROBLEM);
    // The LP (or the SQP's QP) was cut short by the end of the parallel run.
    if (runStopRaised(ctx)) {
      ctx->returnCode = QB_RC_STOPPED_BY_USER;
      return 1;
    }
    if (rc != 0) return 1;
    st.lastFeasibilityLP = feasibilityLP ? 1 : 0;
    if (timeLimitReached(ctx)) {
      ctx->returnCode = timeLimitOrRunStopCode(ctx, s.feasible != 0);
      return 1;
    }
    if (lpm.lpPenaltyMode == 0) {
      if (isLPModel(ctx)) {
        st.linFeasible = 1;
        st.linInfeas = 0.0;
        st.reduction = lpm.lpInfeasAtX;
      } else {
        measureStep(ctx);
        if (!st.linFeasible) {
          // Hard rows the step cannot satisfy: every row gets its elastic columns.
          const int retry = s.retryLP;
          s.retryLP = 0;
          updateLPModel(ctx, 1);
          s.retryLP = retry;
          st.repeat = 1;
        }
      }
      continue;
    }
    measureStep(ctx);
    if (s.misqpMode != 0 && st.misqpRestartPending != 0) continue;
    if (steer(ctx, feasibilityLP) != 0) return 1;
  }

  if (st.lastFeasibilityLP) {
    st.recordedInfeas = st.firstInfeas;
    st.linFeasible = 0;
  } else {
    st.recordedInfeas = st.linInfeas;
  }
  estimateRequiredPenalty(ctx);
  recordNorms(ctx);
  copyDoubles(s.dLP, lpm.lpPrimal, s.n);
  s.lpSolvesIter += 1;
  reportLPPhase(ctx);
  return 0;
}

void adjustLPTrustRegion(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  AS_lpStep &st = s.lpStep;
  QBX_lpmodel &lpm = ctx->lpModel;
  if (s.parametric == 0) {
    lpm.lpMultipleContinue = 0;
    return;
  }
  ensureLPStepArrays(ctx);
  const double L = st.linModel, Q = st.quadModel, m0 = st.m0;
  const bool sufficient = Q <= m0 - kSufficientFraction * fmax(0.0, m0 - L);
  if ((sufficient && s.DeltaLP >= s.Delta) || (!sufficient && s.DeltaLP <= kMinLPRadius)) {
    lpm.lpMultipleContinue = 0;
    return;
  }
  if (sufficient) {
    st.direction = 1;
    const double grown = fmin(2.0 * s.DeltaLP, s.Delta);
    lpm.lpRadiusRatio = grown / s.DeltaLP;
    s.DeltaLP = grown;
    copyDoubles(st.bestStep, lpm.lpPrimal, s.n);
    copyInts(st.bestBasis, lpm.lpBasis, basisLength(ctx));
    st.bestQ = Q;
    st.bestRatio = lpm.lpRadiusRatio;
    st.bestDeltaLP = s.DeltaLP;
  } else {
    st.direction = -1;
    s.DeltaLP *= 0.5;
    lpm.lpRadiusRatio = 0.5;
    st.bestQ = DBL_MAX;
  }
  const QBX_internalProblem &ip = ctx->internalProblem;
  setLPStepBounds(ctx, s.x, s.DeltaLP, ip.xLoBndsInternal, ip.xUpBndsInternal, lpm.lpColLower, lpm.lpColUpper,
                  ctx->act_lpsolver, lpm.lpPenaltyMode, s.sqpIter);
  lpm.lpMultipleCount += 1;
  lpm.lpObjectiveKind = 1;
  lpm.lpSteeringOutcome = 0;
  lpm.lpStepSolves = 0;
}

void updateRadiusAfterStep(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  s.keepWorkingSet = 0;
  ensureLPStepArrays(ctx);
  copyDoubles(s.lpStep.xPrev, s.x, s.n);
  if (s.crossover != 0 && ctx->bar_maxcrossit <= 1) s.keepWorkingSet = 1;
}

void releaseLPStepArrays(QBX_context *ctx) {
  AS_lpStep &st = ctx->activeSet.lpStep;
  double **dbls[] = {&st.savedStep, &st.bestStep, &st.insideStep, &st.colWork, &st.xPrev, &st.rowWork,
                     &st.qpColLo,   &st.qpColUp,  &st.qpMult,     &st.qpHVals, &st.cplexWork, &st.modelWork};
  for (double **p : dbls) freeDoubleArray(p);
  int32_t **ints[] = {&st.bestBasis, &st.insideBasis, &st.qpHRows, &st.qpHCols};
  for (int32_t **p : ints) freeIntArray(p);
  st.nLen = st.rowLen = st.basisLen = st.qpLen = st.cplexLen = 0;
  st.qpHLen = st.modelWorkLen = 0;
}

// What a violation of 1 in the host's units at least measures in the internal rows: the
// smallest row scale factor, at most 1. The steering's and the evidence's absolute floors (the
// 1 in (I + 1) 1e-8) are meant in the host's units; a row scaled by 1e-8 (a start near a pole
// of its gradient) otherwise makes every decrease the LP can offer look like none.
double infeasibilityUnitAS(const QBX_context *ctx) {
  double u = 1.0;
  for (int i = 0; i < ctx->internalProblem.mInternal; ++i) u = fmin(u, rowScaleFactor(ctx, i));
  return u > 0.0 ? u : 1.0;
}
