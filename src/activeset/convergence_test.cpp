// Termination test and final multipliers of the active-set and SQP algorithms.
#include "activeset/convergence_test.h"

#include <float.h>
#include <math.h>
#include <stdio.h>

#include "activeset/activeset_state.h"
#include "activeset/as_linear_systems.h"
#include "activeset/as_termination.h"
#include "activeset/constraint_form.h"
#include "activeset/lp_step.h"
#include "activeset/merit_models.h"
#include "activeset/multiplier_lp.h"
#include "activeset/qp_recession_ray.h"
#include "activeset/working_set.h"
#include "cones/socone_squared.h"
#include "context/context.h"
#include "context/debug_files.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/timers.h"
#include "eval/eval_drivers.h"
#include "linalg/optimality_measures.h"
#include "lp/lp_model.h"
#include "model/comp_penalty.h"
#include "problem/problem_mapping.h"
#include "problem/scaling.h"

// The optimality tolerance of the termination test in the host's terms (defined below).
static double terminationOptTolAS(const QBX_context *ctx, const AS_state &s, bool unconstrained);

namespace {

constexpr int kHistory = 100;

bool isLPModel(const QBX_context *ctx) { return ctx->isLP != 0 || ctx->internalProblem.isLP != 0; }

// Improving rays of a QP. The slope along a direction must be negative by a relative 1e-6 of
// its terms, the curvature at most 1e-12 of the Hessian's largest entry (the minimum along a
// ray curving up that little lies out of reach of the arithmetic). A step is known to
// rounding: it must keep every bound and row on its side up to a relative 1e-12. A point far
// out (largest entry 1e10 or more) gives its own direction, in which its bounded part is of
// relative size 1e-10 or less: the bounds and rows are read to a relative 1e-6 there.
constexpr double kRaySlopeTol = 1e-6;
constexpr double kFlatCurvatureTol = 1e-12;
constexpr double kStepRayTol = 1e-12;
constexpr double kFarPoint = 1e10;
// On a linear objective the point's direction needs no curvature to outgrow: a point of
// largest entry 1e6 or more gives it (its bounded part of relative size 1e-6 or less).
constexpr double kFarConePoint = 1e6;
constexpr double kFarRayTol = 1e-6;
// A direction that the recession LP found is known to the LP's tolerances (1e-10 on its rows of
// unit-sized entries): the bounds and rows are read to a relative 1e-9 there.
constexpr double kLpRayTol = 1e-9;

// Whether the direction d = v / scale (scale the largest |v_j|) is an improving ray of the QP
// from the current point: the objective falls along it without curving up, every finite bound
// and every row (equalities J d = 0, inequalities J d >= 0) stays on its side to the relative
// tolerance tol. Work: termAugWork (H v, J v). The Hessian's largest entry and the rows'
// 1-norms (in linWork) do not change with the direction: they are taken once per test of the
// point (RayScales), when a direction first gets that far.
struct RayScales {
  bool taken = false;
  double hMax = 0.0;
};

bool qpImprovingRay(QBX_context *ctx, const double *v, double tol, RayScales *scales) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int n = s.n;
  double scale = 0.0;
  for (int j = 0; j < n; ++j) scale = fmax(scale, fabs(v[j]));
  if (!(scale > 0.0) || !isfinite(scale)) return false;
  double slope = 0.0, slopeTerms = 0.0;
  for (int j = 0; j < n; ++j) {
    const double t = s.g[j] * (v[j] / scale);
    slope += t;
    slopeTerms += fabs(t);
  }
  if (!(slope < -kRaySlopeTol * slopeTerms)) return false;
  for (int j = 0; j < n; ++j) {
    const double dj = v[j] / scale;
    if ((hasLowerBoundAS(s.boundKind[j]) && dj < -tol) || (hasUpperBoundAS(s.boundKind[j]) && dj > tol)) return false;
  }
  double *Hv = s.termAugWork, *Jv = s.termAugWork + n, *rowAbs = s.linWork;
  if (ip.objTypeInternal != 1 && hessVecAtCurrentAS(ctx, v, Hv) != 0) return false;
  if (!scales->taken) {
    for (int64_t k = 0; k < ip.nnzHInternal; ++k) scales->hMax = fmax(scales->hMax, fabs(ip.hessInternal[k]));
    internalRowAbsSumsAS(ctx, rowAbs);
    scales->taken = true;
  }
  // A linear objective does not curve; the Hessian of a run on cone rows is the rows' part of
  // the Lagrangian's, and their recession cone is taken in the cone's form instead.
  if (ip.objTypeInternal != 1) {
    double curvature = 0.0;
    for (int j = 0; j < n; ++j) curvature += (v[j] / scale) * (Hv[j] / scale);
    if (!(curvature <= kFlatCurvatureTol * scales->hMax)) return false;
  }
  if (squaredConeRowsRecessionOutside(ctx, v, scale) > tol) return false;
  multiplyInternalJacobianAS(ctx, v, Jv);
  for (int i = 0; i < s.mAS; ++i) {
    const double r = Jv[i] / scale;
    if (i < s.mE ? fabs(r) > tol * rowAbs[i] : r < -tol * rowAbs[i]) return false;
  }
  return true;
}

// The ray tests read the exact Hessian of a QP run outside MISQP, crossover and node
// subproblems.
bool qpRayTestApplies(const QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  return ip.isQP != 0 && !isLPModel(ctx) && ip.isMPEC == 0 && ctx->workingHessopt == 1 && s.misqpMode == 0 &&
         s.crossover == 0 && ctx->isNodeSubproblem == 0 && !(ip.hessInternal == nullptr && ip.nnzHInternal > 0);
}

// A run on a linear objective whose quadratic rows are all cones kept in squared form (an SOCP
// that the active-set and SQP algorithms solve): the feasible set is convex, and a direction
// that keeps the bounds, the linear rows and each cone's recession cone is a ray of it. Out
// along such a ray the linking rows' and squared rows' residuals grow with the point (rounding
// of |x| and of |x|^2), and the runs ended "infeasible" there, or "optimal" where a dual that is
// infeasible only in the limit made the multipliers' stationarity error vanish.
bool coneRayTestApplies(const QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  return ip.isQCQP != 0 && ip.objTypeInternal == 1 && ip.isMPEC == 0 && s.misqpMode == 0 && s.crossover == 0 &&
         ctx->isNodeSubproblem == 0 && squaredConeRowsAreAllQuadraticRows(ctx);
}

// A QP run with the exact Hessian at a feasible point on an improving ray of the problem: the
// accepted step that led to the point, the sum of it and an earlier accepted step, or (far
// out) the point's own direction. Far out along such a ray the rounding of the quadratic's
// terms and of the rows' sums grows with the point until objective, gradient and residuals are
// noise, and the run met a stall or an "infeasible" point there instead of an objective beyond
// objrange. A step misses the ray by what it also moves along bounded directions: a step that
// zigzags across a valley goes there and back in two steps, whose sum is the ray again, and
// the point's direction outgrows any bounded part once the point is far out.
bool feasiblePointOnQpRay(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const bool cones = coneRayTestApplies(ctx);
  if (!qpRayTestApplies(ctx) && !cones) return false;
  RayScales scales;
  if (qpImprovingRay(ctx, s.dTrial, kStepRayTol, &scales)) return true;
  bool twoStepRay = false;
  if (s.rayLastStep != nullptr) {
    double *last = s.rayLastStep, *sum = s.rayLastStep + s.n;
    if (s.rayLastStepKept != 0) {
      for (int j = 0; j < s.n; ++j) sum[j] = s.dTrial[j] + last[j];
      twoStepRay = qpImprovingRay(ctx, sum, kStepRayTol, &scales);
    }
    for (int j = 0; j < s.n; ++j) last[j] = s.dTrial[j];
    s.rayLastStepKept = 1;
  }
  if (twoStepRay) return true;
  double xMax = 0.0;
  for (int j = 0; j < s.n; ++j) xMax = fmax(xMax, fabs(s.x[j]));
  return xMax >= (cones ? kFarConePoint : kFarPoint) && qpImprovingRay(ctx, s.x, kFarRayTol, &scales);
}

// A QP run about to stop on a stall, an infeasible verdict or a limit at a feasible point: the
// recession LP (qp_recession_ray.h) looks for an improving ray that the steps did not show. They
// follow a ray only in part when they also move along its bounded directions: a variable that
// closes in on its own minimum while the run heads out moves the step off the ray by an amount
// that stays as the step grows, and no step, sum of two steps or point direction kept every
// bound to the rounding before the objective's rounding stopped the run. Once per solve: the
// stall ends the run (its multiplier retries repeat the test at the same point).
bool feasiblePointWithRecessionRay(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const bool feasible = s.feasible != 0 || feasibleToRoundingAS(s.feasError, s.xNorm);
  if (s.qpRayLPTried != 0 || !qpRayTestApplies(ctx) || !feasible) return false;
  s.qpRayLPTried = 1;
  const double *d = qpRecessionRayLP(ctx);
  RayScales scales;
  return d != nullptr && qpImprovingRay(ctx, d, kLpRayTol, &scales);
}

bool unconstrainedModel(const QBX_context *ctx) { return ctx->internalProblem.isUnconstrained != 0; }
bool minimising(const QBX_context *ctx) { return ctx->objGoal != QB_OBJGOAL_MAXIMIZE; }
int pairCount(const QBX_context *ctx) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  return (ip.internalComps1 != nullptr && ip.internalComps2 != nullptr) ? ip.internalCompCount : 0;
}

void summaryDebug(QBX_context *ctx, const char *text) {
  if (ctx->debug != 1 || ctx->outlev <= 0 || ctx->asDebugFiles == nullptr) return;
  FILE *f = ctx->asDebugFiles->files[QBX_ASDBG_SUMMARY];
  if (f != nullptr) fputs(text, f);
}

// Complementarity part of the pairs' optimality: min(|lambda p|, |p|, |lambda|) with p = x_i x_j
// and lambda the multiplier of the pair's row.
double pairOptimalityError(const QBX_context *ctx, const double *y) {
  const AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int pairs = pairCount(ctx);
  double err = 0.0;
  for (int k = 0; k < pairs; ++k) {
    const double p = s.x[ip.internalComps1[k]] * s.x[ip.internalComps2[k]];
    const double lam = y[s.mAS - pairs + k];
    err = fmax(err, fmin(fmin(fabs(lam * p), fabs(p)), fabs(lam)));
  }
  return err;
}

// The objective gradient that the host's multipliers complete to the Lagrangian's. They have
// no entries for the pairs' rows (-x_i x_j >= 0): their part of the Lagrangian gradient, y_k x_j
// at i and y_k x_i at j, enters through the gradient itself.
const double *objectiveAndPairsGradient(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int pairs = pairCount(ctx);
  if (pairs <= 0 || s.termPairGrad == nullptr) return s.g;
  for (int i = 0; i < s.n; ++i) s.termPairGrad[i] = s.g[i];
  for (int k = 0; k < pairs; ++k) {
    const int i = ip.internalComps1[k], j = ip.internalComps2[k];
    const double yk = s.y[s.mAS - pairs + k];
    s.termPairGrad[i] += yk * s.x[j];
    s.termPairGrad[j] += yk * s.x[i];
  }
  return s.termPairGrad;
}

// Maps the state's point into the host's arrays (x and, through the host values of the last
// evaluation at this point, the constraint values) and back, so that the host-space measures
// see the current point.
void mapPointToHost(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  QBX_internalProblem &ip = ctx->internalProblem;
  if (ip.xInternal == nullptr || ctx->x == nullptr) return;
  for (int j = 0; j < s.n; ++j) ip.xInternal[j] = s.x[j];
  const int saved = ctx->solveState;
  ctx->solveState = EVALFC;
  mapIterateToUser(ctx, ctx->presolveRecord);
  mapEvalResultsToInternal(ctx, ctx->presolveRecord);
  ctx->solveState = saved;
  for (int j = 0; j < s.n; ++j) ip.xInternal[j] = s.x[j];
}

bool lpSolvedInThisRun(const AS_state &s) { return s.lpSolvesTotal > 0 || s.lpStep.lpSolves > 0 || s.lpStep.qpSolves > 0; }

// Multipliers of the last LP in the active-set form: row duals (inequalities at least 0), and
// for each bound of the working set the magnitude of its step column's reduced cost; a fixed
// variable's multiplier has either sign and keeps it (working-set row +1 on the lower side,
// -1 on the upper: y = r or -r). Its magnitude alone turned the multiplier of a fixed variable
// whose reduced cost had the other sign into the opposite one, and at an optimum that only
// these multipliers describe (a bound and a row both active at it) the run stopped on small
// objective changes instead. 0 when no optimal LP of this model's rows is at hand.
bool lpCandidate(QBX_context *ctx, double *y) {
  const AS_state &s = ctx->activeSet;
  const QBX_lpmodel &lpm = ctx->lpModel;
  if (lpm.lpStatus != QBX_LPSTAT_OPTIMAL || lpm.lpDuals == nullptr || lpm.lpReducedCosts == nullptr) return false;
  if (lpm.lpNumRows != s.mAS || lpm.lpNumCols < s.n || !lpSolvedInThisRun(s)) return false;
  for (int i = 0; i < s.mAS; ++i) {
    const double v = lpm.lpDuals[i];
    y[i] = (i >= s.mE && v < 0.0) ? 0.0 : v;
  }
  for (int j = 0; j < s.n; ++j) {
    const int32_t status = s.boundStatus[j];
    const double r = lpm.lpReducedCosts[j];
    if (status == -2 || status == 2)
      y[s.mAS + j] = status < 0 ? r : -r;
    else
      y[s.mAS + j] = status != 0 ? fabs(r) : 0.0;
  }
  return true;
}

// The plain host-layout form of internal multipliers y at the state's point.
void plainHostMultipliers(QBX_context *ctx, const double *y, double *out) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  const AS_multiplierMap in = stateMultiplierMapAS(ctx, y, ctx->activeSet.x, ip.xLoBndsInternal, ip.xUpBndsInternal);
  mapMultipliersToHostAS(ctx, in, nullptr, out, nullptr);
}

void copyVec(int len, const double *from, double *to) {
  for (int i = 0; i < len; ++i) to[i] = from[i];
}

// Complementarity of the bound multipliers of two-sided variables against the bound their sign
// names (lower <= 0, upper >= 0) where that is the farther one. The refinement leaves such a
// multiplier as it is, and the complementarity error takes a two-sided variable's distance to
// the nearer bound, so a multiplier of the far bound passes as complementary. The working set
// comes from the LP step: when that step runs from one bound of a variable to the other and is
// then rejected, the working set's multipliers belong to the bound at the step's end, not to the
// point's (x0 at its lower bound, its multiplier that of the upper one, balancing a gradient
// along which the objective falls into the interior: "optimal" at 0.18 where the optimum is
// 0.005).
double farBoundComplementarity(const QBX_context *ctx, const double *lambda) {
  const AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int32_t *kinds = ip.varBoundKindInternal;
  if (kinds == nullptr) return 0.0;
  double err = 0.0;
  for (int j = 0; j < s.n; ++j) {
    if (kinds[j] != 3) continue;
    const double mu = lambda[s.m + j];
    const double toLower = fabs(s.x[j] - ip.xLoBndsInternal[j]), toUpper = fabs(ip.xUpBndsInternal[j] - s.x[j]);
    double d = -1.0;
    if (mu > 0.0 && toUpper > toLower) d = toUpper;
    if (mu < 0.0 && toLower > toUpper) d = toLower;
    if (d < 0.0) continue;
    const double a = fabs(mu);
    err = fmax(err, fmin(fmin(a, d), a * d));
  }
  return err;
}

// The optimality error of multipliers lambda (refined in place). The far-bound complementarity
// enters once it reaches the tolerance: below it, it decides no termination, and the choice
// among the candidate multipliers stays with the plain measure.
double measuredOptimalityError(QBX_context *ctx, double *lambda, double optTol, double *stat, double *comp) {
  double e = optimalityErrorAS(ctx, lambda, stat, comp);
  const double far = farBoundComplementarity(ctx, lambda);
  if (far >= optTol) {
    *comp = fmax(*comp, far);
    e = fmax(e, far);
  }
  return e;
}

// Step 2 of the test: errors and the choice of multipliers.
void measureErrors(QBX_context *ctx, bool newPoint, bool attempted) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const bool unconstrained = unconstrainedModel(ctx);
  const int m = s.m, n = s.n, len = m + n;
  if (unconstrained && newPoint) {
    s.feasError = s.presolvedFeasError = 0.0;
    s.optError = s.optErrorStat = s.gNormInf;
    s.optErrorComp = 0.0;
    s.optScale = fmax(1.0, fmin(fabs(s.f), s.gNormInfInit));
    return;
  }
  if (newPoint) {
    s.optScale = unconstrained ? fmax(1.0, fmin(fabs(s.f), s.gNormInfInit)) : fmax(1.0, s.gNormInf);
    mapPointToHost(ctx);
    const double pairViol = pairCount(ctx) > 0 ? fabs(computeCompViolation(ctx, s.x)) : 0.0;
    s.feasError = fmax(computeInfeasMax(ctx, ctx->numVars, ctx->numCons, ctx->x, ctx->xLoBnds, ctx->xUpBnds,
                                        ctx->conValues, ctx->cLoBnds, ctx->cUpBnds, nullptr, nullptr),
                       pairViol);
    s.presolvedFeasError =
        ctx->presolveRecord != nullptr
            ? fmax(computeInfeasMax(ctx, n, m, s.x, ip.xLoBndsInternal, ip.xUpBndsInternal, s.termCons,
                                    ip.cLoBndsInternal, ip.cUpBndsInternal, nullptr, nullptr),
                   pairViol)
            : s.feasError;
  }
  // The current multipliers, their bound part refined.
  const double optTol = terminationOptTolAS(ctx, s, unconstrained);
  double stat = 0.0, comp = 0.0;
  double best = measuredOptimalityError(ctx, s.yHost, optTol, &stat, &comp);
  s.optErrorStat = stat;
  s.optErrorComp = comp;
  if (attempted) {
    // The last LP's multipliers, then those recomputed at this point: each replaces the
    // multipliers when it measures better.
    const int sources[2] = {QBX_ASMULT_LP, QBX_ASMULT_RECOMPUTED};
    for (int source : sources) {
      if (source == QBX_ASMULT_LP) {
        if (!lpCandidate(ctx, s.termY)) continue;
        plainHostMultipliers(ctx, s.termY, s.termLambda);
      } else {
        plainHostMultipliers(ctx, s.y, s.termLambda);
      }
      const double e = measuredOptimalityError(ctx, s.termLambda, optTol, &stat, &comp);
      if (e < best) {
        best = e;
        copyVec(len, s.termLambda, s.yHost);
        s.optErrorStat = stat;
        s.optErrorComp = comp;
        s.multiplierSource = source;
      }
    }
  }
  s.optError = best;
}

// The MISQP rules that follow the code list (restart from the incumbent, quasi-Newton rescale,
// forced tries, incumbent restore).
void misqpRules(QBX_context *ctx, double fHost) {
  AS_state &s = ctx->activeSet;
  int &rc = ctx->returnCode;
  const double af = fabs(fHost) + 1.0;
  if ((rc >= -300 && rc <= -1) || s.converged != 0) {
    // The dense approximation the iterations use is the internal Hessian values (the copy kept
    // for QB_get_hessian_values is not it).
    QBX_internalProblem &ip = ctx->internalProblem;
    const bool hasMatrix = ip.hessInternal != nullptr &&
                           ip.nnzHInternal >= static_cast<int64_t>(s.n) * (s.n + 1) / 2;
    const double improvement = minimising(ctx) ? s.misqpTryObj - fHost : fHost - s.misqpTryObj;
    if (s.misqpWorse != 0 && s.restarts < 5) {
      rc = 0;
      s.converged = 0;
      ctx->solveState = 1;
      s.misqpRestartPending = 1;
      s.lpStep.misqpRestartPending = 1;
      s.restarts += 1;
    } else if (s.keepGradCopies != 0 && s.misqpRescaleDone == 0 && hasMatrix &&
               rescaleQuasiNewtonAS(ctx, s.n, ip.hessInternal, s.gNormInf) != 0) {
      rc = 0;
      s.converged = 0;
      s.misqpRescaleDone = 1;
    } else if (rc < 0 && s.misqpTries < 5 && (s.misqpTries == 0 || (s.feasible != 0 && improvement > af * 0.01))) {
      s.misqpTryObj = fHost;
      if (hasMatrix) rescaleQuasiNewtonAS(ctx, s.n, ip.hessInternal, s.gNormInf);
      rc = 0;
      s.converged = 0;
      s.forceAccept = 1;
      s.misqpTries += 1;
      resetTrustRegionRadii(ctx);
    }
    return;
  }
  if (rc < 0 && s.hasIncumbent != 0) {
    const double gap = minimising(ctx) ? fHost - s.incumbentObj : s.incumbentObj - fHost;
    if (s.feasible != 0 && !(gap > af * 1e-4)) return;
    printMessage(ctx, "MISQP restoring best incumbent point.\n");
    double fe = 0.0, oe = 0.0;
    restoreBestPoint(ctx, &fe, &oe, &ctx->objValue, ctx->x, ctx->lambda, ctx->conValues, ctx->objGradValues,
                     ctx->jacValues);
    const QBX_internalProblem &ip = ctx->internalProblem;
    mapEvalResultsToInternal(ctx, ctx->presolveRecord);
    for (int j = 0; j < s.n && ip.xInternal != nullptr; ++j) s.x[j] = ip.xInternal[j];
    s.f = ip.objInternal;
    s.feasError = fe;
    s.optError = oe;
    s.feasible = 1;
    rc = feasibleFormOfCodeAS(rc);
  }
}

// Restores the best point saved in the context into the state (x, objective and the internal
// row values) with its errors.
void restoreBestIntoState(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  QBX_internalProblem &ip = ctx->internalProblem;
  if (ctx->bestPoint.x == nullptr || ctx->x == nullptr) return;
  double fe = 0.0, oe = 0.0;
  restoreBestPoint(ctx, &fe, &oe, &ctx->objValue, ctx->x, ctx->lambda, ctx->conValues, nullptr, nullptr);
  const int saved = ctx->solveState;
  ctx->solveState = EVALFC;
  mapEvalResultsToInternal(ctx, ctx->presolveRecord);
  ctx->solveState = saved;
  for (int j = 0; j < s.n && ip.xInternal != nullptr; ++j) s.x[j] = ip.xInternal[j];
  s.f = ip.objInternal;
  if (ip.cInternal != nullptr && s.m > 0)
    computeInternalConsAS(ctx, s.m, s.mE, ip.cInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                          ip.conBoundKindInternal, s.c, s.x);
  s.feasError = fe;
  s.optError = oe;
}

// Least-squares multipliers of the working set from rebuilt working-set gradients. 1 when they
// were computed (the AUG system factored).
bool leastSquaresRetry(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  s.wsJacNnz = buildWorkingSetJacobian(s.n, s.mAS, s.numWorkEq, s.numWorkIneq, s.nnzJAS, s.jacRow, s.jacCol,
                                       s.jacValues, s.boundStatus, s.workingPos, s.wsJacRow, s.wsJacCol, s.wsJacVal);
  formaugAS(ctx, 0, s.n, s.numWorking);
  if (factoraugAS(ctx, 0) != 0) return false;
  if (ctx->debug == 1) startTimer(ctx->timerRecord, QBX_TIMER_LSQ_MULTIPLIERS);
  double maxAbs = 0.0;
  computeLSMultipliersAS(ctx, ctx->opttol, s.termAugWork, s.y, s.g, &maxAbs);
  if (ctx->debug == 1) stopTimer(ctx->timerRecord, QBX_TIMER_LSQ_MULTIPLIERS);
  return true;
}

}  // namespace

void allocateConvergenceArraysAS(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const uint64_t n = s.n > 0 ? s.n : 1, m = s.m > 0 ? s.m : 1, mAS = s.mAS > 0 ? s.mAS : 1;
  const uint64_t rows = n > mAS ? n : mAS;
  allocDoubleArray(ctx, &s.termLambda, m + n);
  allocDoubleArray(ctx, &s.termLagGrad, n);
  allocDoubleArray(ctx, &s.termCons, m);
  allocDoubleArray(ctx, &s.termY, mAS + n);
  allocDoubleArray(ctx, &s.termAugWork, n + rows);
  if (pairCount(ctx) > 0) allocDoubleArray(ctx, &s.termPairGrad, n);
  if (ctx->internalProblem.isQP != 0) allocDoubleArray(ctx, &s.rayLastStep, 2 * n);
}

void internalConsFromRowsAS(const QBX_context *ctx, const double *c, double *out) {
  const AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int32_t *kinds = ip.conBoundKindInternal;
  for (int k = 0; k < s.m; ++k) {
    const int r = s.hostToAS[k] - 1;
    switch (kinds[k]) {
      case 1:
      case 3:
      case 4: out[k] = c[r] + ip.cLoBndsInternal[k]; break;
      case 2: out[k] = ip.cUpBndsInternal[k] - c[r]; break;
      default: out[k] = 0.0; break;
    }
  }
}

double optimalityErrorAS(QBX_context *ctx, double *lambda, double *stat, double *comp) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  double st = 0.0, co = 0.0;
  const double *g = objectiveAndPairsGradient(ctx);
  refineBoundMultipliers(ctx, 0, s.n, s.m, ip.nnzJInternal, lambda, ip.jacInternal, ip.jacIndexVarsInternal,
                         ip.jacIndexConsInternal, g, ip.conBoundKindInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                         ip.varBoundKindInternal, ip.xLoBndsInternal, ip.xUpBndsInternal, s.x, s.termCons,
                         s.termLagGrad, &st, &co);
  if (pairCount(ctx) > 0) co = fmax(co, pairOptimalityError(ctx, s.y));
  if (stat != nullptr) *stat = st;
  if (comp != nullptr) *comp = co;
  return fmax(st, co);
}

// With the objective scaled down by os < 1 (the host's factor or the computed one), an internal
// optimality error e is a host error e / os: the internal tolerance alone would call points
// optimal whose host gradient is 1/os times too large. This is the internal tolerance that also
// holds in the host's units (optTol itself when os >= 1).
static double hostOptToleranceAS(const QBX_context *ctx, const AS_state &s, double optTol, bool unconstrained) {
  const double os = ctx->scale != 0 ? objectiveScaleFactor(ctx) : 1.0;
  if (!(os > 0.0) || os >= 1.0) return optTol;
  const double internalScale = unconstrained ? fmin(fabs(s.f), s.gNormInfInit) : s.gNormInf;
  const double hostScale = fmax(1.0, internalScale / os);
  return fmin(optTol, os * fmin(hostScale * ctx->opttol, ctx->opttolabs));
}

static double terminationOptTolAS(const QBX_context *ctx, const AS_state &s, bool unconstrained) {
  return hostOptToleranceAS(ctx, s, optimalityToleranceAS(ctx->opttol, s.optScale, ctx->opttolabs), unconstrained);
}

void checkConvergenceAS(QBX_context *ctx, int attempt) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const QBX_lpmodel &lpm = ctx->lpModel;
  if (s.termLambda == nullptr) allocateConvergenceArraysAS(ctx);
  // 1.
  s.penaltyIncrease = 0;
  const double fHost = unscaleObjective(ctx, s.f);
  const bool newPoint = s.lastStepAccepted != 0;
  const bool attempted = s.attempts > 0;
  const bool unconstrained = unconstrainedModel(ctx);
  const bool first = attempt <= 1;
  if (s.m > 0) internalConsFromRowsAS(ctx, s.c, s.termCons);

  // 2. Errors and multipliers.
  measureErrors(ctx, newPoint, attempted);

  // 3. Objective history (once per new point).
  if (newPoint && first) {
    for (int k = kHistory - 1; k > 0; --k) s.objHistory[k] = s.objHistory[k - 1];
    s.objHistory[0] = fHost;
    s.objHistoryCount += 1;
  }
  double historyMax = -DBL_MAX;
  if (s.iters > kHistory)
    for (int k = 0; k < kHistory; ++k) historyMax = fmax(historyMax, fabs(s.objHistory[k]));

  // 4. Feasibility.
  const double feasTol = feasibilityToleranceAS(ctx->feastol, s.feasScale, ctx->feastolabs);
  const double optTol = terminationOptTolAS(ctx, s, unconstrained);
  if (first) {
    s.prevFeasible = s.feasible;
    if (newPoint) {
      s.feasible = unconstrained ? 1
                                 : isPointFeasible(ctx, ctx->numVars, ctx->numCons, ctx->x, ctx->xLoBnds,
                                                   ctx->xUpBnds, s.feasError, feasTol, ctx->conValues,
                                                   ctx->cLoBnds, ctx->cUpBnds);
      if (ctx->isNodeSubproblem != 0 && isLPModel(ctx) && lpm.lpStatus == QBX_LPSTAT_OPTIMAL && s.feasError < 1e-4)
        s.feasible = 1;
      s.feasibleCount = s.feasible != 0 ? s.feasibleCount + 1 : 0;
      if (s.feasible != 0) s.feasibleSeen = 1;
    }
  }
  // (An LP model is its own LP subproblem: what its LP cannot resolve is the LP's verdict.)
  const int belowLPResolution =
      s.feasible == 0 && !unconstrained && s.mAS > 0 && !isLPModel(ctx)
          ? violationBelowLPResolutionAS(largestRelativeViolationAS(ctx, s.c, s.linWork), ctx->act_lpfeastol)
          : 0;
  // The start of a ray: a feasible point, or one feasible to the rounding of its size. On cone
  // rows, far out along a ray the linking rows' and squared rows' residuals are rounding of
  // their terms, which grow with |x| and |x|^2: a point whose rows are met to what the LP
  // resolves relative to their terms serves there, once the run has met a feasible point (the
  // ray's directions are tested in the recession cone, which holds at any point, and from that
  // feasible point they prove the model unbounded). An infeasible SOCP has points of that kind
  // too: with a ray in the null space of a cone's map, its rows' terms grew to 1e11 while the
  // infeasibility of 0.08 spread over them as rounding, and the run ended unbounded.
  const bool rayStartFeasible =
      s.feasible != 0 || (coneRayTestApplies(ctx) ? belowLPResolution != 0 && s.feasibleSeen != 0
                                                  : feasibleToRoundingAS(s.feasError, s.xNorm) != 0);
  if (first && newPoint && rayStartFeasible && attempted && s.iters >= 1 && s.qpRayFound == 0 &&
      feasiblePointOnQpRay(ctx))
    s.qpRayFound = 1;

  // 5. MISQP: the pending restart's point, and whether this point is worse than the incumbent.
  if (s.misqpMode != 0) {
    if (s.misqpRestartPending != 0) {
      saveBestPoint(ctx, ctx->x, ctx->lambda, ctx->conValues, nullptr, nullptr, s.feasError, s.optError, fHost);
      s.misqpRestartPending = 0;
      s.lpStep.misqpRestartPending = 0;
    }
    s.misqpWorse = 0;
    if (ctx->mip_relaxable == 0 && s.incumbentX != nullptr)
      s.misqpWorse = worseThanIncumbentAS(minimising(ctx) ? 1 : 0, fHost, s.incumbentObj, s.feasible);
  }

  // 6. Infeasibility detection (not at a point reached by a MISQP unit move, for which the LP
  // layer's data describe the point before the move).
  s.infeasibleStationary = 0;
  if (attempted && s.feasible == 0 && !unconstrained && s.lpEvidenceStale == 0) {
    AS_infeasInputs in{};
    in.lpSatisfiable = s.lpStep.linFeasible;
    in.lpInfeas = lpm.lpInfeasAtX;
    in.lpDecrease = s.lpStep.reduction;
    in.mAS = s.mAS;
    in.infeastol = ctx->infeastol;
    in.DeltaLP = s.DeltaLP;
    in.lpStatus = lpm.lpStatus;
    in.stepNorm = s.stepNorm;
    in.xNorm = s.xNorm;
    in.keepWorkingSet = s.keepWorkingSet;
    in.nu = s.nu;
    in.feasError = s.feasError;
    in.lpInfeasibleMark = lpm.lpLocalInfeasible;
    in.infeasUnit = infeasibilityUnitAS(ctx);
    in.belowLPResolution = belowLPResolution;
    const AS_infeasOutcome out = detectInfeasibilityAS(in);
    // The LP layer measures the infeasibility in the scaled rows; the verdict stands only when
    // the point is stationary for the host's infeasibility too. An LP model needs no check: the
    // l1 infeasibility of linear rows is convex, so a stationary point of any weighting of it is
    // a minimiser, and the rows are infeasible in every unit.
    s.infeasibleStationary =
        out.infeasibleStationary != 0 && (isLPModel(ctx) || stationaryInHostUnitsAS(ctx) != 0) ? 1 : 0;
    if (out.penaltyRequest != 0) s.penaltyIncrease = 1;
  }

  // 7. Counters of small steps and small objective changes (once per new point).
  const bool fdRecording = ctx->gradopt != 1 && ctx->eval.fdRecordOn != 0;
  if (newPoint && first && s.iters >= 1) {
    s.xtolCount = updateXtolCountAS(s.xtolCount, s.n, s.dTrial, s.x, ctx->xtol);
    s.ftolCount = updateFtolCountAS(s.ftolCount, fHost, s.objHistory[1], ctx->ftol, s.feasible, s.prevFeasible);
    if (fdRecording) {
      s.fdXtolCount = updateXtolCountAS(s.fdXtolCount, s.n, s.dTrial, s.x, fmax(1e-10, ctx->xtol));
      s.fdFtolCount = updateFtolCountAS(s.fdFtolCount, fHost, s.objHistory[1], fmax(1e-10, ctx->ftol), s.feasible,
                                        s.prevFeasible);
      ctx->eval.smallStepIters = s.fdXtolCount;
      ctx->eval.smallObjChangeIters = s.fdFtolCount;
    }
  }

  // 8. fstopval.
  if (ctx->objrange > fabs(ctx->fstopval) &&
      (minimising(ctx) ? fHost <= ctx->fstopval : fHost >= ctx->fstopval))
    s.fstopMark = 1;

  // 9.-11., 13. The ordered code list.
  AS_termInputs in{};
  in.feasible = s.feasible;
  in.constrained = unconstrained ? 0 : 1;
  in.hasPresolveRecord = ctx->presolveRecord != nullptr ? 1 : 0;
  in.presolvedFeasError = s.presolvedFeasError;
  in.feasError = s.feasError;
  in.belowLPResolution = belowLPResolution;
  in.coneOutside = squaredConeRowsOutside(ctx, s.x, ctx->presolveRecord != nullptr);
  in.coneStationarity = squaredConeRowsStationarity(ctx, s.x, s.termCons, ip.conBoundKindInternal, s.yHost,
                                                    (int64_t)s.m + s.n, objectiveAndPairsGradient(ctx));
  in.optError = s.optError;
  in.feasTol = feasTol;
  in.optTol = optTol;
  in.newPoint = newPoint ? 1 : 0;
  in.attempted = attempted ? 1 : 0;
  in.minimise = minimising(ctx) ? 1 : 0;
  in.f = fHost;
  in.objrange = ctx->objrange;
  in.fstopMark = s.fstopMark;
  in.infeasibleStationary = s.infeasibleStationary;
  in.penaltyRequest = s.penaltyIncrease;
  in.keepWorkingSet = s.keepWorkingSet;
  in.iters = s.iters;
  in.maxit = ctx->workingMaxit;
  in.crossover = s.crossover;
  in.crossIters = s.crossIters;
  in.crossMaxit = ctx->bar_maxcrossit;
  in.maxfevals = ctx->maxfevals;
  in.fevals = ctx->numFCEvals;
  in.cpuTimeReached = cpuTimeReached(ctx->timerRecord, QBX_CPU_TIMER_SOLVE, ctx->maxtimecpu) ? 1 : 0;
  in.wallTimeReached = timerElapsed(ctx->timerRecord, QBX_TIMER_SOLVE) >= ctx->maxtime_real ? 1 : 0;
  in.xtolCount = s.xtolCount;
  // xtol_iters 0 (unresolved) would count every point as the end of a run of small steps.
  in.xtolIters = ctx->xtol_iters > 1 ? ctx->xtol_iters : 1;
  in.ftolCount = s.ftolCount;
  in.ftolIters = ctx->ftol_iters;
  in.Delta = s.Delta;
  in.stepNorm = s.stepNorm;
  in.xNorm = s.xNorm;
  in.nodeSubproblem = ctx->isNodeSubproblem != 0 ? 1 : 0;
  in.consecutiveFeasible = s.feasibleCount;
  in.historyMaxAbs = historyMax;
  in.isLPModel = isLPModel(ctx) ? 1 : 0;
  in.lpSolved = lpSolvedInThisRun(s) || attempted ? 1 : 0;
  in.lpStatus = lpm.lpStatus;
  in.lpUnboundedMark = lpm.lpUnboundedFlag;
  in.qpRayFound = s.qpRayFound;
  AS_termOutcome out = decideTerminationAS(in);
  if (out.converged == 0 && s.qpRayFound == 0 && attempted && qpRayEndsUnboundedAS(out.code) &&
      feasiblePointWithRecessionRay(ctx)) {
    s.qpRayFound = in.qpRayFound = 1;
    out = decideTerminationAS(in);
  }

  // 12. Finite-difference gradients: the noise estimate may find the point optimal.
  if (out.converged == 0 && s.misqpMode == 0 && fdRecording && ctx->findiff_terminate == 1 && attempted &&
      s.feasible != 0 && squaredConeRowsHoldAS(in) != 0 &&
      terminateOnFDError(ctx, optTol, s.optErrorComp) != 0) {
    out.code = 0;
    out.converged = 1;
  }
  ctx->returnCode = out.code;
  s.converged = out.converged;
  if (out.fstop != 0) ctx->fstopReached = 1;

  // 14.
  if (s.misqpMode != 0) misqpRules(ctx, fHost);
}

void endIterationAS(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const bool unconstrained = unconstrainedModel(ctx);
  for (int attempt = 1;; ++attempt) {
    // 1.
    checkConvergenceAS(ctx, attempt);
    const int rc = ctx->returnCode;
    // 2.
    if (s.converged != 0) {
      ctx->solveState = 5;
      if (s.lastStepAccepted == 0) {
        // The run ends after a rejected step: the iteration counts as a zero step.
        s.lastStepAccepted = 1;
        s.stepNorm = 0.0;
        if (s.misqpMode != 0) s.maxIntStep = 0.0;
        s.iters += 1;
        if (s.crossover != 0) s.crossIters += 1;
      }
      return;
    }
    // 3.
    if (rc >= 0) {
      if (ctx->solveState != 5) return;
      break;
    }
    // 4.
    ctx->solveState = 5;
    if (s.lastStepAccepted == 0 && s.misqpMode == 0 && s.crossover == 0) restoreBestIntoState(ctx);
    if (s.misqpMode != 0) return;
    // 5. Better multipliers may turn a stall into optimality.
    if (rc == -100 || rc == -101 || rc == -102) {
      if (s.gradRetryAllowed != 0 && !unconstrained) {
        s.gradRetryAllowed = 0;
        summaryDebug(ctx, "Trying updating gradients to get right multipliers...\n");
        if (leastSquaresRetry(ctx)) {
          plainHostMultipliers(ctx, s.y, s.yHost);
          s.multiplierSource = QBX_ASMULT_COMPUTED;
        }
        continue;
      }
      if (s.finalLPRetryAllowed != 0 && !unconstrained && !(s.crossover != 0 && s.crossIters <= 1)) {
        s.finalLPRetryAllowed = 0;
        summaryDebug(ctx, "Trying final LP solve to get right multipliers...\n");
        // Only an LP solved to optimality gives multipliers; it also chooses the bound sides,
        // which stay as they were when it did not.
        for (int j = 0; j < s.n; ++j) s.sortIdx[j] = s.boundStatus[j];
        if (solveLP2(ctx, s.termAugWork) == 0) {
          plainHostMultipliers(ctx, s.y, s.yHost);
          s.multiplierSource = QBX_ASMULT_COMPUTED;
        } else {
          for (int j = 0; j < s.n; ++j) s.boundStatus[j] = s.sortIdx[j];
        }
        continue;
      }
    }
    break;
  }
  // 6. Crossover that could not improve the barrier point ends with the barrier's result.
  if (s.crossover != 0 && s.crossoverFailed == 0 && s.converged == 0) {
    // An unbounded verdict is never turned into "feasible, no progress", whose objective the
    // tree search would take as the node's bound: the crossover's own (it ended at a feasible
    // point along a ray), the barrier's, and a feasible barrier point of an LP that the
    // crossover's simplex methods found dual infeasible.
    const QBX_lpmodel &lpm = ctx->lpModel;
    const bool rayFromBarrierPoint = isLPModel(ctx) && lpm.lpPenaltyMode == 0 && lpm.lpUnboundedFlag != 0 &&
                                     lpm.lpStatus == QBX_LPSTAT_DUAL_INFEASIBLE && ctx->barrierReturnCode <= 0 &&
                                     ctx->barrierReturnCode >= -199;
    if (ctx->returnCode == QB_RC_UNBOUNDED_DETECTED) {
      // the crossover's point and code stand
    } else if (rayFromBarrierPoint) {
      restoreBestIntoState(ctx);
      ctx->returnCode = QB_RC_UNBOUNDED_DETECTED;
    } else if (ctx->isNodeSubproblem != 0 && ctx->barrierReturnCode <= -200 &&
               ctx->barrierReturnCode != QB_RC_UNBOUNDED_DETECTED && s.feasError < 1e-6) {
      ctx->returnCode = -102;
    } else {
      restoreBestIntoState(ctx);
      ctx->returnCode = ctx->barrierReturnCode;
    }
    s.crossoverFailed = 1;
  }
}
