// Termination test of the active-set and SQP algorithms: tolerances, infeasibility detection
// and the ordered code list.
#include "activeset/as_termination.h"

#include <math.h>

namespace {
constexpr double kEps = 2.220446049250313e-16;

// Beyond objrange in the direction of improvement.
bool objectiveUnbounded(const AS_termInputs &in) {
  return in.minimise ? in.f < -in.objrange : in.f > in.objrange;
}

// The LP-status rules of an LP model that is not optimal after an attempted iteration.
int lpModelCode(const AS_termInputs &in) {
  if (in.nodeSubproblem) {
    if (in.lpStatus == 2) return in.feasible ? -400 : -410;
    if (in.lpStatus == 3) return -501;
  }
  if ((in.feasible && objectiveUnbounded(in)) || in.lpStatus == 5) return -300;
  // Both simplex methods proved the LP dual infeasible and the step went far out along the ray:
  // a feasibility error at the rounding level of the point's magnitude (2^-7 at 1e14) is no
  // infeasibility, and calling the node infeasible pruned an unbounded MILP to "optimal".
  if (!in.feasible && in.lpStatus == 1 && in.lpUnboundedMark && feasibleToRoundingAS(in.feasError, in.xNorm)) return -300;
  if (in.feasible) {
    if ((in.lpStatus == 1 && in.feasError < 1e-6) || in.lpUnboundedMark) return -300;
    return -102;
  }
  // Both simplex methods found the LP model dual infeasible (it has a ray of improvement): from
  // an infeasible point that proves it unbounded if feasible, never infeasible. Node
  // subproblems keep their infeasible code, which the tree search knows how to treat.
  if (in.lpUnboundedMark && !in.nodeSubproblem) return -301;
  return (in.lpStatus == 1 || in.lpStatus == 4) ? -200 : -202;
}

// The limits and stalls in their order; 1 when one applied (code set).
bool limitCode(const AS_termInputs &in, AS_termOutcome *out) {
  const int fe = in.feasible;
  if (in.attempted) {
    // Far out along a ray of an unbounded QP the rows' residuals are rounding noise of the
    // point's magnitude (3.5e13 at 1.8e29): the point is feasible to its accuracy and the
    // objective beyond objrange is unboundedness, not the infeasible end it was taken for.
    if (in.newPoint && !fe && !in.nodeSubproblem && objectiveUnbounded(in) &&
        (feasibleToRoundingAS(in.feasError, in.xNorm) || in.belowLPResolution)) {
      out->code = -300;
      return true;
    }
    if (in.infeasibleStationary) {
      out->code = -200;
      return true;
    }
    if (in.newPoint && fe && objectiveUnbounded(in)) {
      out->code = -300;
      return true;
    }
  }
  if (in.iters >= in.maxit || (in.crossover && in.crossIters >= in.crossMaxit)) {
    out->code = fe ? -400 : -410;
    return true;
  }
  if (in.maxfevals > 0 && in.fevals >= in.maxfevals) {
    out->code = fe ? -402 : -412;
    return true;
  }
  if (in.attempted && in.xtolCount >= in.xtolIters && !in.penaltyRequest && !in.keepWorkingSet) {
    out->code = fe ? -101 : -201;
    return true;
  }
  if (in.newPoint && in.attempted && in.ftolCount >= in.ftolIters) {
    out->code = -103;
    return true;
  }
  // The zero step of the kept working set (crossover's first iteration from the barrier point,
  // where no LP is solved) is not a stall: the LP steps come after it.
  if (in.attempted && (in.Delta < kEps || (in.stepNorm < kEps && !in.keepWorkingSet)) && !in.penaltyRequest) {
    out->code = fe ? -102 : -202;
    return true;
  }
  if (in.nodeSubproblem && in.consecutiveFeasible > 99 && in.f > 0.9999 * in.historyMaxAbs) {
    out->code = -102;
    return true;
  }
  if (in.cpuTimeReached || in.wallTimeReached) {
    out->code = fe ? -401 : -411;
    return true;
  }
  return false;
}
}  // namespace

int violationBelowLPResolutionAS(double relativeViolation, double lpFeastol) {
  return relativeViolation <= 10.0 * lpFeastol ? 1 : 0;
}

int feasibleToRoundingAS(double feasError, double xNorm) { return feasError <= 1e-12 * (1.0 + xNorm) ? 1 : 0; }

double feasibilityToleranceAS(double feastol, double feasScale, double feastolabs) {
  return fmin(feastol * feasScale, feastolabs);
}

double optimalityToleranceAS(double opttol, double optScale, double opttolabs) {
  return fmin(opttol * optScale, opttolabs);
}

AS_infeasOutcome detectInfeasibilityAS(const AS_infeasInputs &in) {
  AS_infeasOutcome out{0, 0};
  // LP evidence: the linearised constraints cannot be satisfied and the LP predicts almost no
  // decrease of the infeasibility. Below 1 the bound on D is absolute, and an infeasibility
  // measured in scaled rows can be small while it is large in the host's units (a row scaled
  // down by its gradient at a start near a pole); a decrease that is a sizeable part of I is
  // progress however small both are (HS64 from x1 at its lower bound stopped "infeasible" with
  // the LP removing a quarter of I per iteration).
  if (!in.lpSatisfiable) {
    const double I = in.lpInfeas, D = in.lpDecrease;
    const double rows = in.mAS > 1 ? in.mAS : 1;
    const double u = in.infeasUnit > 0.0 ? in.infeasUnit : 1.0;
    if (I >= rows * 1e-8 * u && D < fmax(u, I) * in.infeastol * in.DeltaLP && D < 0.01 * u && D < 0.01 * I &&
        in.lpStatus == 0)
      out.infeasibleStationary = 1;
  }
  // A tiny step: first a larger penalty; at the largest penalty the point is stationary for
  // the infeasibility.
  if (in.stepNorm < 1e-10 * (in.xNorm + 1.0) && !in.keepWorkingSet) {
    if (in.nu < QBX_AS_PENALTY_MAX) {
      out.penaltyRequest = 1;
    } else if (in.lpStatus == 0 && in.stepNorm < 0.01 * in.infeastol * (in.xNorm + 1.0) && in.feasError >= 1e-4) {
      out.infeasibleStationary = 1;
    }
  }
  if (in.lpInfeasibleMark) out.infeasibleStationary = 1;
  // No verdict on a violation the LP cannot resolve. Far out along a ray of an unbounded SOCP
  // the squared cone rows' terms grow with |x|^2: at |x| ~ 1.5e5 a violation of 263 (6e-9 of the
  // terms) was left after every LP step, whose predicted decrease was rounding (0 or below), and
  // the run ended "infeasible" on a model with a feasible improving ray.
  if (in.belowLPResolution) out.infeasibleStationary = 0;
  return out;
}

int hostInfeasibilityStationaryAS(double I, double D, double infeastol, double noise) {
  return D <= fmax(1.0, I) * infeastol + noise ? 1 : 0;
}

int squaredConeRowsHoldAS(const AS_termInputs &in) {
  // A quadratic row of cone shape |ubar|^2 - u0^2 <= 0 measures 1e-10 at a point 1e-5 outside
  // the cone next to its tip, and its gradient 2 (ubar, -u0) vanishes there: a multiplier of
  // 1e7 balanced the body's gradient, and the squared form was stationary to 3e-17 at a point
  // 5e-8 outside the cone (within feasTol) whose objective was 0.18 above the optimum.
  return in.coneOutside <= in.feasTol && in.coneStationarity <= fmax(in.optTol, in.optError) ? 1 : 0;
}

AS_termOutcome decideTerminationAS(const AS_termInputs &in) {
  AS_termOutcome out{0, 0, 0};
  bool decided = false;
  // An LP model whose last LP the LP layer proved unbounded (a ray of improvement) from a
  // feasible point is unbounded, however small the point's optimality error: along a ray whose
  // cost slope lies at the simplex's dual tolerance (1.3e-8) every point on it is optimal to
  // the tolerances, and the run ended "optimal" at the vertex where the ray starts.
  if (in.isLPModel && in.lpSolved && in.attempted && in.feasible && in.lpStatus == 1 && in.lpUnboundedMark) {
    out.code = -300;
    return out;
  }
  // Optimality at a feasible point (or any point of an unconstrained model).
  if (in.feasible || !in.constrained) {
    const bool feasOk = !in.hasPresolveRecord || in.presolvedFeasError <= in.feasTol;
    if (feasOk && in.optError < in.optTol && squaredConeRowsHoldAS(in)) {
      out.converged = 1;
      decided = true;
    }
  }
  if (!decided) {
    if (in.fstopMark) {
      out.converged = 1;
      out.fstop = 1;
      decided = true;
    } else if (in.isLPModel && in.lpSolved && in.attempted && in.lpStatus != 0) {
      out.code = lpModelCode(in);
      decided = true;
    } else {
      decided = limitCode(in, &out);
    }
  }
  // Finite-difference gradients: the noise test may find the point optimal to the attainable
  // accuracy.
  if (!out.converged && in.fdTestAvailable && in.attempted && in.feasible && in.fdOptimal &&
      squaredConeRowsHoldAS(in)) {
    out.code = 0;
    out.converged = 1;
  }
  // A QP with a feasible point on an improving ray is unbounded, whatever stall, infeasibility
  // or limit the run met further out along it, where its objective and residuals were rounding
  // noise of the point's size (or where steps capped in length walked on toward objrange).
  if (in.qpRayFound && !in.nodeSubproblem && !out.converged && qpRayEndsUnboundedAS(out.code)) out.code = -300;
  // Nor is such a run optimal far out along the ray: there, on an SOCP whose dual is infeasible
  // only in the limit, the multipliers' stationarity error falls below any tolerance (6e-10 at
  // |x| = 4e8) while the objective falls without end. (Near its start, a point optimal to the
  // tolerances on a ray whose slope is at the tolerances' level stays optimal.)
  if (in.qpRayFound && !in.nodeSubproblem && out.converged && !out.fstop && in.xNorm >= QBX_AS_FAR_RAY_POINT) {
    out.converged = 0;
    out.code = -300;
  }
  // -100 tells a point that looks optimal to within 100 optTol, in the cone's form too.
  if ((out.code == -102 || out.code == -101) && fmax(in.optError, in.coneStationarity) < 100.0 * in.optTol)
    out.code = -100;
  return out;
}

int qpRayEndsUnboundedAS(int code) { return code <= -100 && code >= -412 && code != -300 ? 1 : 0; }

int updateXtolCountAS(int count, int n, const double *d, const double *x, double xtol) {
  for (int i = 0; i < n; ++i)
    if (fabs(d[i]) >= (fabs(x[i]) + 1.0) * xtol) return 0;
  return count + 1;
}

int updateFtolCountAS(int count, double f, double fPrev, double ftol, int feasibleNow, int feasibleBefore) {
  if (feasibleNow && feasibleBefore && fabs(f - fPrev) <= (fabs(f) + 1.0) * ftol) return count + 1;
  return 0;
}

int worseThanIncumbentAS(int minimise, double f, double fIncumbent, int feasible) {
  const double margin = (fabs(f) + 1.0) * 1e-4;
  if (minimise ? f - fIncumbent > margin : fIncumbent - f > margin) return 1;
  return !feasible && fabs(fIncumbent) < 1e20 ? 1 : 0;
}

int feasibleFormOfCodeAS(int code) {
  switch (code) {
    case -412: return -402;
    case -411: return -401;
    case -410: return -400;
    case -202: return -102;
    case -201: return -101;
    default: return code;
  }
}
