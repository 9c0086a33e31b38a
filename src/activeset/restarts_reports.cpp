// Restarts, reports, the MISQP incumbent and the end of an active-set solve.
#include "activeset/restarts_reports.h"

#include <float.h>
#include <math.h>

#include "activeset/activeset_state.h"
#include "activeset/as_evaluations.h"
#include "activeset/merit_models.h"
#include "cones/socone_squared.h"
#include "context/context.h"
#include "context/debug_files.h"
#include "context/messages.h"
#include "eval/eval_drivers.h"
#include "linalg/optimality_measures.h"
#include "problem/problem_mapping.h"

namespace {

// Handles what surrounds the active-set step: whether a finished or stalled run goes on, what the
// host sees of a new point, and which point a MISQP solve returns. The restart triggers clear a
// verdict or spot a stall and then share performRestartAS, whose counter s.restarts limits them.
// During MISQP, updateMISQPIncumbent stores the best feasible candidate, and finishActiveSetSolve
// later restores it and adapts the return code. Objective values are compared in the host's sense,
// which hostObjectiveAS recovers from the internal value. A row without a host constraint or
// without type information counts as nonlinear here.
bool nonlinearConstraintsPresent(const QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  const int32_t *t = ctx->internalProblem.cTypesInternal;
  for (int i = 0; i < s.mAS; ++i) {
    const int h = s.asToHost != nullptr ? s.asToHost[i] : -1;
    if (h < 0 || t == nullptr || t[h] != 1) return true;
  }
  return false;
}

// The comparison is strict, so a candidate that ties with the incumbent does not replace it.
bool betterThan(int goal, double f, double ref) { return goal == 1 ? f > ref : f < ref; }

}  // namespace

void performRestartAS(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  s.restarts += 1;
  s.restartMark = 1;
  if (ctx->outlev > 1) printMessage(ctx, "Performing restart %d of %d...\n", s.restarts, ctx->restarts);
  s.nu = s.nuStart = ctx->initpenalty;
  const double rn = sqrt(static_cast<double>(s.n > 0 ? s.n : 1));
  s.Delta = rn * ctx->delta;
  // The square root of n cancels out: n = 4 and delta = 1 give Delta = 2 and DeltaLP = 0.8, and
  // DeltaLP stays 0.8 * delta for other n.
  s.DeltaLP = 0.8 * s.Delta / rn;
  s.itersSinceRestart = 0;
  s.penaltyIncrease = 0;
  s.calmIters = 0;
  s.penaltyCounter3 = 0;
}

int restartAfterTerminationAS(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  if (s.misqpMode != 0 || s.restarts >= ctx->restarts) return 0;
  // Cleared before the return code is tested, so the mark also drops when no restart follows;
  // performRestartAS sets it again.
  s.restartMark = 0;
  const int rc = ctx->returnCode;
  if (!(rc == -200 || rc == -201 || rc == -202) || !(s.feasError > 1e-4) || !nonlinearConstraintsPresent(ctx))
    return 0;
  ctx->returnCode = 0;
  s.converged = 0;
  ctx->solveState = 1;
  performRestartAS(ctx);
  return 1;
}

int leaveConeTipsAfterTerminationAS(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const int rc = ctx->returnCode;
  if (s.misqpMode != 0 || s.crossover != 0 || s.coneTipMoves > 0 || !(rc == -200 || rc == -201 || rc == -202))
    return 0;
  // The move is made on a copy, so s.x is untouched when there is no tip to leave.
  for (int j = 0; j < s.n; ++j) s.xTrial[j] = s.x[j];
  if (!moveOffSquaredConeTips(ctx, s.xTrial)) return 0;
  // Counted before the evaluation, so a move that fails there also uses up the single attempt.
  s.coneTipMoves += 1;
  const int state = ctx->solveState;
  if (evalFunctionsAtTrialAS(ctx, s.xTrial, &s.fTrial, s.cTrial) != 0) return -1;
  // The evaluation ran but gave an undefined value, so the verdict and the solve state from before
  // the move are put back.
  if (ctx->eval.evalOk == 0) {
    ctx->returnCode = rc;
    ctx->solveState = state;
    return -1;
  }
  ctx->returnCode = 0;
  // The derivatives go straight into s.g and s.jacValues, not into trial copies. They, fTrial,
  // cTrial and infeasTrial must all belong to xTrial before acceptTrialPointAS runs.
  if (evalFirstDerivativesAS(ctx, s.xTrial, s.g, &s.gNormInf, s.jacValues) != 0) {
    ctx->solveState = 5;
    return -1;
  }
  s.infeasTrial = computeInfeasibilityL1(ctx, s.cTrial);
  acceptTrialPointAS(ctx, nullptr);
  s.converged = 0;
  ctx->solveState = 1;
  // Penalty and radii start afresh as in a restart, but s.restarts is not raised here, so the move
  // does not use up one of the permitted restarts.
  s.nu = s.nuStart = ctx->initpenalty;
  resetTrustRegionRadii(ctx);
  return 1;
}

int restartAfterStepAS(QBX_context *ctx, int lpSatisfiable, double infeasI, double decreaseD) {
  AS_state &s = ctx->activeSet;
  if (s.misqpMode != 0 || s.restarts >= ctx->restarts) return 0;
  // A stall needs a clearly infeasible point, linearised constraints the LP could not satisfy, and
  // either a tiny predicted decrease or a tiny LP radius. For infeasI = 9 a decrease below 1e-4 is
  // tiny.
  const bool stalled = s.feasible == 0 && lpSatisfiable == 0 && s.feasError > 0.1 &&
                       ((infeasI + 1.0) * 1e-5 > decreaseD || s.DeltaLP < 1e-5);
  // A restarts_maxit of 0 switches this trigger off.
  const bool long_run = ctx->restarts_maxit > 0 && s.itersSinceRestart >= ctx->restarts_maxit;
  if (!stalled && !long_run) return 0;
  performRestartAS(ctx);
  return 1;
}

int reportNewPointAS(QBX_context *ctx) {
  // The callback and the file writer work on the host's arrays, so the iterate is mapped out
  // before them and the values are mapped back after them.
  mapIterateToUser(ctx, ctx->presolveRecord);
  int ok = 1;
  if (ctx->newpoint == 3 || (ctx->modelMode != 0 && ctx->newptCallback != nullptr))
    ok = callbackForNewpoint(ctx, ctx, ctx->x, ctx->lambda, ctx->objValue, ctx->conValues, ctx->objGradValues,
                             ctx->jacValues, ctx->userParams);
  if (ctx->newpoint == 1 || ctx->newpoint == 2) writeNewPoint(ctx);
  mapEvalResultsToInternal(ctx, ctx->presolveRecord);
  // The callback's answer can stop the solve only with newpoint 3. In model mode it is called as
  // well, but its result is ignored; ok starts at 1 so that no call means go on.
  return (ctx->newpoint == 3 && ok != 1) ? 1 : 0;
}

double hostObjectiveAS(const QBX_context *ctx, double fInternal) {
  double os = 1.0;
  const double *f = ctx->scaling.conScaleFactors;
  // The objective's factor is stored behind those of the rows, at index mInternal. A factor of 0.5
  // and an internal value of -6 give -12, reported as 12 when maximising.
  if (ctx->scaling.scalingDone != 0 && f != nullptr && f[ctx->internalProblem.mInternal] != 0.0)
    os = f[ctx->internalProblem.mInternal];
  const double v = fInternal / os;
  return ctx->objGoal == 1 ? -v : v;
}

void printMISQPIterLine(QBX_context *ctx, int finished) {
  const AS_state &s = ctx->activeSet;
  if (ctx->mip_outlevel == 0 || s.lastStepAccepted == 0) return;
  // A setting of 0 or less becomes 1, since the interval is a divisor in the next test.
  const int interval = ctx->mip_outinterval > 0 ? ctx->mip_outinterval : 1;
  if (!(s.iters % interval == 0 || s.feasible != 0 || finished != 0)) return;
  printMessage(ctx, "%8u  %8u  %10.2e  %9.2e", static_cast<unsigned>(s.iters), static_cast<unsigned>(ctx->numFCEvals),
               hostObjectiveAS(ctx, s.f), s.feasError);
  if (s.hasIncumbent != 0)
    printMessage(ctx, "  %10.2e", s.incumbentObj);
  else
    printMessage(ctx, "            ");
  if (s.iters == 0)
    printMessage(ctx, "\n");
  else
    printMessage(ctx, " %9.1e %9.1e\n", s.stepNorm, s.maxIntStep);
}

void updateMISQPIncumbent(QBX_context *ctx, const double *x, const double *c, double f) {
  AS_state &s = ctx->activeSet;
  const int n = ctx->numVars, m = ctx->numCons;
  // The stricter of the two limits holds: feasScale = 100, feastol = 1e-6 and feastolabs = 1e-3
  // give 1e-4.
  const double tol = fmin(ctx->feasScale * ctx->feastol, ctx->feastolabs);
  // The pairs count with the bounds and rows (isPointFeasible looks at them only with per-item
  // tolerances): a point with both members of a pair positive became the incumbent, and the run
  // restored it at its end.
  const double err = computeHostFeasError(ctx, x, c);
  const int feasible = isPointFeasible(ctx, n, m, x, ctx->xLoBnds, ctx->xUpBnds, err, tol, c, ctx->cLoBnds,
                                       ctx->cUpBnds);
  if (feasible != 0 && betterThan(ctx->objGoal, f, s.incumbentObj)) {
    s.incumbentObj = f;
    for (int j = 0; j < n && s.incumbentX != nullptr; ++j) s.incumbentX[j] = x[j];
    for (int i = 0; i < m && s.incumbentC != nullptr; ++i) s.incumbentC[i] = c[i];
    saveBestPoint(ctx, x, ctx->lambda, c, nullptr, nullptr, err, s.optError, f);
  }
  // An incumbentObj still at the worst value of its sense means that no point has been taken yet.
  // This part also runs after a rejected candidate and then copies the older incumbent again.
  const bool finite = ctx->objGoal == 1 ? s.incumbentObj > -DBL_MAX : s.incumbentObj < DBL_MAX;
  if (finite) {
    s.hasIncumbent = 1;
    // The mixed-integer solve's incumbent, flag included: the run and the getters read it.
    ctx->mipHaveIncumbent = 1;
    ctx->mipIncumbentObj = s.incumbentObj;
    for (int j = 0; j < n && ctx->mipIncumbentX != nullptr && s.incumbentX != nullptr; ++j)
      ctx->mipIncumbentX[j] = s.incumbentX[j];
  }
}

int enforceBoundsAndIntegrality(QBX_context *, int clip, int n, const int32_t *types, const double *lb,
                                const double *ub, double *x) {
  int violated = 0;
  for (int i = 0; i < n; ++i) {
    double v = x[i];
    if (v < lb[i]) {
      violated = 1;
      v = lb[i];
    } else if (v > ub[i]) {
      violated = 1;
      v = ub[i];
    }
    // Integrality is tested on the value already moved onto its bounds: x = 4 with ub = 3.5
    // becomes 3.5, and the tie then rounds to 3.
    if (types != nullptr && (types[i] == 1 || types[i] == 2) && v != floor(v)) {
      violated = 1;
      const double lo = floor(v), hi = ceil(v);
      double r = (v - lo <= hi - v) ? lo : hi;  // a tie takes the floor
      if (r == hi && hi > ub[i]) r = lo;
      if (r == lo && lo < lb[i]) r = hi;
      v = r;
    }
    if (clip != 0) x[i] = v;
  }
  return violated;
}

double maxLinearConsViolation(QBX_context *ctx, const double *c) {
  const AS_state &s = ctx->activeSet;
  const int32_t *t = ctx->internalProblem.cTypesInternal;
  double v = 0.0;
  for (int i = 0; i < s.mAS; ++i) {
    const int h = s.asToHost != nullptr ? s.asToHost[i] : -1;
    if (h < 0 || t == nullptr || t[h] != 1) continue;
    // Internal inequalities read c >= 0, so -0.2 counts as 0.2 and 0.3 as nothing; an equality
    // counts with its absolute value.
    v = fmax(v, i < s.mE ? fabs(c[i]) : fmax(0.0, -c[i]));
  }
  return v;
}

double maxIntegerStep(QBX_context *ctx, const double *d) {
  const int32_t *t = ctx->internalProblem.xTypesInternal;
  double v = 0.0;
  if (t == nullptr) return 0.0;
  for (int j = 0; j < ctx->activeSet.n; ++j)
    if (t[j] == 1 || t[j] == 2) v = fmax(v, fabs(d[j]));
  return v;
}

void finishActiveSetSolve(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  if (s.misqpMode != 0 && s.hasIncumbent != 0) {
    const double f = hostObjectiveAS(ctx, s.f);
    // Positive when the incumbent beats the final point in the host's sense. The gap decides only
    // whether the message appears; the incumbent is restored either way.
    const double gap = ctx->objGoal == 1 ? s.incumbentObj - f : f - s.incumbentObj;
    if (s.feasible == 0 || gap > (fabs(f) + 1.0) * 1e-4) printMessage(ctx, "MISQP restoring best incumbent point.\n");
    double feas = 0.0, opt = 0.0, obj = 0.0;
    restoreBestPoint(ctx, &feas, &opt, &obj, ctx->x, ctx->lambda, ctx->conValues, ctx->objGradValues, ctx->jacValues);
    ctx->objValue = obj;
    const QBX_internalProblem &ip = ctx->internalProblem;
    if (ip.xInternal != nullptr) {
      // restoreBestPoint fills the host's arrays, so the internal point and objective have to be
      // refreshed from them.
      mapEvalResultsToInternal(ctx, ctx->presolveRecord);
      for (int j = 0; j < s.n; ++j) s.x[j] = ip.xInternal[j];
      s.f = ip.objInternal;
    }
    s.feasError = feas;
    s.optError = opt;
    int &rc = ctx->returnCode;
    // The restored point is feasible, so a code that reports an infeasible end is replaced by its
    // feasible counterpart. The cases are matched before the range -299 to -200 in the default
    // branch, so they keep their more specific code.
    switch (rc) {
      case QB_RC_EVAL_LIMIT_INFEASIBLE: rc = QB_RC_EVAL_LIMIT_FEASIBLE; break;
      case QB_RC_TIME_LIMIT_INFEASIBLE: rc = QB_RC_TIME_LIMIT_FEASIBLE; break;
      case QB_RC_ITER_LIMIT_INFEASIBLE: rc = QB_RC_ITER_LIMIT_FEASIBLE; break;
      case QB_RC_INFEAS_NO_PROGRESS: rc = QB_RC_FEAS_NO_PROGRESS; break;
      case QB_RC_INFEAS_STEP_BELOW_XTOL: rc = QB_RC_FEAS_STEP_BELOW_XTOL; break;
      default:
        if (rc == QB_RC_MIP_EXHAUSTED_INFEASIBLE || rc == QB_RC_MIP_SOLVE_LIMIT_INFEASIBLE ||
            rc == QB_RC_MIP_NODE_LIMIT_INFEASIBLE || (rc >= -299 && rc <= -200))
          rc = QB_RC_MIP_EXHAUSTED_FEASIBLE;
        break;
    }
  }
  printActiveSetTiming(ctx);
  ctx->solveState = 5;
}
