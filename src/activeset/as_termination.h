// The termination test of the active-set and SQP algorithms: the stopping tolerances, the
// detection of an infeasible stationary point, and the ordered list of return codes that ends a
// run. The routines here decide from the measured quantities alone, so that every rule can be
// checked from a constructed state; the caller measures errors, counters and limits.
#pragma once

#include <stdint.h>

// Stopping tolerances: the smaller of the scaled relative and the absolute value,
// feasTol = min(feastol feasScale, feastolabs), optTol = min(opttol optScale, opttolabs).
double feasibilityToleranceAS(double feastol, double feasScale, double feastolabs);
double optimalityToleranceAS(double opttol, double optScale, double opttolabs);

// A feasibility error at the rounding level of the point's size: at most 1e-12 (1 + |x|_2). Far
// out along a ray the rows' residuals are rounding noise of the point's magnitude.
int feasibleToRoundingAS(double feasError, double xNorm);

// What the infeasibility test reads at an infeasible point of a constrained model after at
// least one attempted iteration.
struct AS_infeasInputs {
  int lpSatisfiable;     // the LP layer found the linearised constraints satisfiable in its radius
  double lpInfeas;       // I: infeasibility measure of the LP layer
  double lpDecrease;     // D: its predicted decrease
  int mAS;
  double infeastol;
  double DeltaLP;
  int lpStatus;          // status of the last LP solve (0 optimal)
  double stepNorm, xNorm;
  int keepWorkingSet;
  double nu;             // penalty parameter
  double feasError;
  int lpInfeasibleMark;  // the LP layer's own mark of an infeasible model
  double infeasUnit;     // a host violation of 1 in the internal rows (infeasibilityUnitAS); 0: 1
  // every row's violation at the point is below what the LP subproblem resolves relative to
  // the size of the row's terms (violationBelowLPResolutionAS of largestRelativeViolationAS)
  int belowLPResolution;
};
struct AS_infeasOutcome {
  int infeasibleStationary;  // the point is an infeasible stationary point
  int penaltyRequest;        // a penalty increase is requested instead
};
// The largest penalty parameter; below it a tiny step asks for a larger penalty first.
constexpr double QBX_AS_PENALTY_MAX = 1e20;
// The LP subproblem meets its rows to act_lpfeastol in its own scaled rows, which relative to
// the size of a row's terms is a violation the LP cannot see: ten times that.
int violationBelowLPResolutionAS(double relativeViolation, double lpFeastol);
AS_infeasOutcome detectInfeasibilityAS(const AS_infeasInputs &in);
// The same verdict checked in the host's units when rows are scaled: the host-units
// feasibility LP's decrease D (in a unit box) on the host's l1 infeasibility I at the point.
// Stationary (1) when D <= max(1, I) infeastol + noise, noise being what the LP's tolerances
// can leave in the host's units. A scaled row's weight can hide a decrease that the host's rows
// offer (a row scaled by 0.09 that only one other row's violation trades against).
int hostInfeasibilityStationaryAS(double I, double D, double infeastol, double noise);

// Everything the ordered code list reads.
struct AS_termInputs {
  // errors and tolerances
  int feasible;            // feasible flag of the point
  int constrained;         // the model has constraints
  int hasPresolveRecord;
  double presolvedFeasError;
  double feasError;
  int belowLPResolution;   // as in AS_infeasInputs, at the point
  // the largest distance outside its cone, in the cone's form, of the quadratic rows of cone
  // shape (0 without such rows): their squared values are blind next to a cone's tip
  double coneOutside;
  // the stationarity error of the multipliers with those rows' multipliers in the cone's form
  // (0 without such rows): next to a cone's tip a huge multiplier of the squared row balances
  // any gradient of its body while the row's head gradient vanishes
  double coneStationarity;
  double optError;
  double feasTol, optTol;
  // the point
  int newPoint;            // the last step was accepted (or the start point)
  int attempted;           // at least one iteration was attempted in this solve
  int minimise;
  double f;                // objective in the host's sense
  double objrange;
  int fstopMark;           // fstopval was reached (objrange > |fstopval|)
  int infeasibleStationary;
  int penaltyRequest;
  int keepWorkingSet;
  // limits
  int iters, maxit;
  int crossover, crossIters, crossMaxit;
  int maxfevals, fevals;
  int cpuTimeReached, wallTimeReached;
  // counters
  int xtolCount, xtolIters;
  int ftolCount, ftolIters;
  double Delta, stepNorm;
  double xNorm;            // 2-norm of the point
  // mixed-integer node subproblem
  int nodeSubproblem;
  int consecutiveFeasible;
  double historyMaxAbs;    // largest objective magnitude of the history (-DBL_MAX until 100 iterations)
  // LP models
  int isLPModel;
  int lpSolved;            // the LP model's first LP was solved
  int lpStatus;
  int lpUnboundedMark;
  // an accepted step of this QP run reached a feasible point on an improving ray (a ray of the
  // feasible set along which the objective falls without end)
  int qpRayFound;
  // finite-difference termination: the noise test may declare the point optimal (the caller
  // runs it only when gradients are not exact, findiff_terminate is 1, a noise estimate is at
  // hand and the solve is not in MISQP mode)
  int fdTestAvailable;
  int fdOptimal;
};
struct AS_termOutcome {
  int code;       // return code (0 with converged 0: go on)
  int converged;
  int fstop;      // the run ended on fstopval (kept for the final report)
};
// Whether the quadratic rows of cone shape kept in squared form let the point count as
// optimal: each within feasTol outside its cone and the stationarity in the cone's form within
// optTol, or within the point's own optimality error where a finite-difference test accepts
// that (1 without such rows).
int squaredConeRowsHoldAS(const AS_termInputs &in);
// The ordered code list: optimality (with squaredConeRowsHoldAS); fstopval; infeasible
// stationary point (-200); unbounded objective (-300); iteration limit (-400/-410); evaluation
// limit (-402/-412); xtol (-101/-201); ftol (-103); tiny radius or step (-102/-202); stalled
// node subproblem (-102); time (-401/-411); for an LP model the LP-status rules;
// finite-difference termination (with squaredConeRowsHoldAS); a stall, infeasible or limit code
// (-100 to -412) of a QP run that found an improving ray becomes -300 (outside node
// subproblems), and so does its optimum at a point QBX_AS_FAR_RAY_POINT or farther out; and
// -101/-102 become -100 when the optimality error, and the stationarity in the cone's form, are
// below 100 optTol. The first figure of each pair is for a feasible point.
AS_termOutcome decideTerminationAS(const AS_termInputs &in);
// A point at least this far out (2-norm) on an improving ray is not optimal, however small its
// optimality error.
constexpr double QBX_AS_FAR_RAY_POINT = 1e6;
// Whether a QP run that found an improving ray ends unbounded (-300) instead of with code: a
// stall, infeasible or limit code, -100 to -412.
int qpRayEndsUnboundedAS(int code);

// Counters at a new point. xtol: consecutive accepted steps with every |d_i| < (|x_i| + 1) xtol
// (reset by any larger component). ftol: consecutive accepted steps with
// |f - fPrev| <= (|f| + 1) ftol at a point feasible now and before (reset otherwise).
int updateXtolCountAS(int count, int n, const double *d, const double *x, double xtol);
int updateFtolCountAS(int count, double f, double fPrev, double ftol, int feasibleNow, int feasibleBefore);

// MISQP: whether the current point is worse than the incumbent (objective by more than
// (|f| + 1) 1e-4 in the sense of the goal, or infeasible while the incumbent objective is finite).
int worseThanIncumbentAS(int minimise, double f, double fIncumbent, int feasible);
// MISQP after restoring the incumbent: the infeasible forms of the limit codes become their
// feasible forms (-412, -411, -410, -202, -201 -> -402, -401, -400, -102, -101).
int feasibleFormOfCodeAS(int code);
