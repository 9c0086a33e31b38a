// The termination test: the stopping tolerances, the infeasibility detection and the ordered
// list of return codes, each code from a constructed state, with the precedence between rules.
#include <gtest/gtest.h>

#include <float.h>

#include <functional>

#include "activeset/as_termination.h"

namespace {

// A feasible, constrained point after a few iterations that nothing stops: optimality error 1
// against optTol 1e-6, no limit reached.
AS_termInputs running() {
  // Value initialisation zeroes what is not set below: the counters, the marks, the crossover and
  // node flags, the cone measures. The first table row relies on this, since fevals 0 against
  // maxfevals 0 must not count as a limit reached.
  AS_termInputs in{};
  in.feasible = 1;
  in.constrained = 1;
  in.feasError = 0.0;
  in.optError = 1.0;
  // Both tolerances are 1e-6, so the rows use 1e-7 for a value that passes, 5e-5 for one that
  // fails but lies within 100 optTol = 1e-4, and the 1.0 of optError for one that is far off.
  in.feasTol = 1e-6;
  in.optTol = 1e-6;
  in.newPoint = 1;
  in.attempted = 1;
  in.minimise = 1;
  in.f = 3.0;
  // Far above f = 3, so the objective range cannot fire until a row lowers objrange to 1e10 and
  // moves f to 2e10 in size.
  in.objrange = 1e20;
  in.iters = 5;
  in.maxit = 100;
  in.crossMaxit = 100;
  // A counter ends the run when it reaches its limit, which is why the rows set xtolCount to
  // exactly 3 and ftolCount to exactly 5.
  in.xtolIters = 3;
  in.ftolIters = 5;
  in.Delta = 1.0;
  in.stepNorm = 1.0;
  // The lowest double is where a maximum over no values starts; the two rows on node subproblem
  // stalls replace it by 3.0.
  in.historyMaxAbs = -DBL_MAX;
  return in;
}

// Each row changes a few fields of running(), so the expected pair shows which rule answered. Code
// 0 with converged 0 means go on, code 0 with converged 1 means a successful end, and a negative
// code comes with converged 0.
TEST(TerminationAS, OrderedCodeList) {
  struct Case {
    const char *what;
    // The change is applied to a fresh input, so a row states just what differs from the running
    // state and no row can influence a later one.
    std::function<void(AS_termInputs &)> set;
    int code, converged;
  };
  const Case cases[] = {
      {"nothing applies: go on", [](AS_termInputs &) {}, 0, 0},
      {"optimal", [](AS_termInputs &in) { in.optError = 1e-7; }, 0, 1},
      {"optimal on the host problem but not the presolved one",
       [](AS_termInputs &in) {
         // The host point passes with 1e-7, but the presolved violation of 1e-3 is a thousand
         // times feasTol, so convergence is withheld and the run continues instead of failing.
         in.optError = 1e-7;
         in.hasPresolveRecord = 1;
         in.presolvedFeasError = 1e-3;
       },
       0, 0},
      {"optimal with a squared cone row within the tolerance in the cone's form",
       [](AS_termInputs &in) {
         // Exactly at the 1e-6 tolerance, which pins the comparison as inclusive; the next row
         // uses ten times as much and is refused.
         in.optError = 1e-7;
         in.coneOutside = 1e-6;
       },
       0, 1},
      {"a point outside a squared cone row in the cone's form is not optimal; a stall there keeps a "
       "feasible point's code",
       [](AS_termInputs &in) {
         // The cone violation blocks optimality, so the zero step is what ends the run. optError
         // 1e-7 lies within 100 optTol and feasible is still 1, hence -100 rather than -102 or
         // -202.
         in.optError = 1e-7;
         in.coneOutside = 1e-5;
         in.stepNorm = 0.0;
       },
       -100, 0},
      {"optimal with the stationarity in a squared cone row's form within the tolerance",
       [](AS_termInputs &in) {
         in.optError = 1e-7;
         in.coneStationarity = 9e-7;
       },
       0, 1},
      {"a point stationary only in the squared form of a cone row is not optimal",
       [](AS_termInputs &in) {
         // optError alone would pass; 0.67 in the cone's form is far above 1e-6. Both stationarity
         // measures have to be small, or a point where just the squared row's gradient vanishes
         // would be reported as optimal.
         in.optError = 1e-7;
         in.coneStationarity = 0.67;
       },
       0, 0},
      {"small steps there end with a stall's code, not a near optimal one",
       [](AS_termInputs &in) {
         // Softening a stall to -100 looks at the cone's form too: 0.67 exceeds 100 optTol = 1e-4,
         // so the xtol code -101 is left as it is.
         in.optError = 1e-7;
         in.coneStationarity = 0.67;
         in.xtolCount = 3;
       },
       -101, 0},
      {"a stall near optimal in the squared form only is not near optimal",
       [](AS_termInputs &in) {
         // Here optError 5e-5 is inside the 1e-4 margin and coneStationarity is not, so the zero
         // step keeps -102. The next row brings both to 5e-5 and gets -100.
         in.optError = 5e-5;
         in.coneStationarity = 0.67;
         in.stepNorm = 0.0;
       },
       -102, 0},
      {"a stall within 100 optTol in the cone's form too is near optimal",
       [](AS_termInputs &in) {
         in.optError = 5e-5;
         in.coneStationarity = 5e-5;
         in.stepNorm = 0.0;
       },
       -100, 0},
      {"infeasible point is never optimal", [](AS_termInputs &in) { in.optError = 1e-7; in.feasible = 0; }, 0, 0},
      {"unconstrained model: optimal without feasibility",
       [](AS_termInputs &in) {
         // With constrained 0 the feasible flag is not consulted; the same optError and flag in
         // the row above, on a constrained model, mean go on.
         in.optError = 1e-7;
         in.feasible = 0;
         in.constrained = 0;
       },
       0, 1},
      {"fstopval reached", [](AS_termInputs &in) { in.fstopMark = 1; }, 0, 1},
      {"infeasible stationary point", [](AS_termInputs &in) { in.infeasibleStationary = 1; in.feasible = 0; }, -200, 0},
      {"objective below -objrange", [](AS_termInputs &in) { in.objrange = 1e10; in.f = -2e10; }, -300, 0},
      {"infeasible point beyond objrange: go on",
       [](AS_termInputs &in) {
         // The objective of an infeasible point is no proof of unboundedness: f = -2e10 is past
         // -1e10, yet the run continues while the violation can still be reduced.
         in.feasible = 0;
         in.feasError = 263.0;
         in.xNorm = 1.5e5;
         in.objrange = 1e10;
         in.f = -2e10;
       },
       0, 0},
      {"infeasible beyond objrange, its violation below the LP's resolution",
       [](AS_termInputs &in) {
         in.feasible = 0;
         in.feasError = 263.0;
         in.xNorm = 1.5e5;
         // The sole difference from the row above. A violation the LP cannot resolve can't be
         // reduced through it either, so the objective decides and the code is -300.
         in.belowLPResolution = 1;
         in.objrange = 1e10;
         in.f = -2e10;
       },
       -300, 0},
      {"maximising: objective above objrange",
       [](AS_termInputs &in) {
         // The test follows the direction of optimisation: when maximising, 2e10 above +1e10 is
         // the unbounded side.
         in.minimise = 0;
         in.objrange = 1e10;
         in.f = 2e10;
       },
       -300, 0},
      {"iteration limit, feasible", [](AS_termInputs &in) { in.iters = 100; }, -400, 0},
      {"iteration limit, infeasible", [](AS_termInputs &in) { in.iters = 100; in.feasible = 0; }, -410, 0},
      {"crossover iteration limit",
       [](AS_termInputs &in) {
         // The crossover has its own counter and limit. iters is still 5 of 100 here, so it is
         // crossIters = 100 that produces the iteration limit code.
         in.crossover = 1;
         in.crossIters = 100;
       },
       -400, 0},
      {"evaluation limit", [](AS_termInputs &in) { in.maxfevals = 10; in.fevals = 10; }, -402, 0},
      {"evaluation limit, infeasible",
       [](AS_termInputs &in) {
         // A count past the limit (12 of 10) stops as well as one equal to it. For the limits, the
         // infeasible form of a code is the feasible one minus 10: -402 becomes -412.
         in.maxfevals = 10;
         in.fevals = 12;
         in.feasible = 0;
       },
       -412, 0},
      {"xtol", [](AS_termInputs &in) { in.xtolCount = 3; }, -101, 0},
      {"xtol, infeasible", [](AS_termInputs &in) { in.xtolCount = 3; in.feasible = 0; }, -201, 0},
      {"xtol held back by a penalty request", [](AS_termInputs &in) { in.xtolCount = 3; in.penaltyRequest = 1; }, 0, 0},
      {"ftol", [](AS_termInputs &in) { in.ftolCount = 5; }, -103, 0},
      {"tiny radius", [](AS_termInputs &in) { in.Delta = 1e-17; }, -102, 0},
      {"tiny step, infeasible", [](AS_termInputs &in) { in.stepNorm = 1e-17; in.feasible = 0; }, -202, 0},
      {"tiny step near optimal becomes -100", [](AS_termInputs &in) { in.stepNorm = 1e-17; in.optError = 5e-5; }, -100,
       0},
      {"zero step of the kept working set is no stall",
       [](AS_termInputs &in) {
         // A zero step is expected when the working set is kept, so it must not be read as a
         // stall; the radius test in the next row stays active in that mode.
         in.stepNorm = 0.0;
         in.keepWorkingSet = 1;
       },
       0, 0},
      {"tiny radius stops in keep-working-set mode too",
       [](AS_termInputs &in) {
         in.Delta = 1e-17;
         in.keepWorkingSet = 1;
       },
       -102, 0},
      {"xtol near optimal becomes -100", [](AS_termInputs &in) { in.xtolCount = 3; in.optError = 9.9e-5; }, -100, 0},
      {"ftol is not softened to -100", [](AS_termInputs &in) { in.ftolCount = 5; in.optError = 5e-5; }, -103, 0},
      {"stalled node subproblem",
       [](AS_termInputs &in) {
         // f differs from historyMaxAbs by 1e-4 here and by 1e-2 in the next row, after 100
         // consecutive feasible iterates in both. The stall threshold lies between the two gaps.
         in.nodeSubproblem = 1;
         in.consecutiveFeasible = 100;
         in.historyMaxAbs = 3.0;
         in.f = 2.9999;
       },
       -102, 0},
      {"node subproblem still improving",
       [](AS_termInputs &in) {
         in.nodeSubproblem = 1;
         in.consecutiveFeasible = 100;
         in.historyMaxAbs = 3.0;
         in.f = 2.99;
       },
       0, 0},
      // a QP run that found an improving ray: its stalls and infeasible ends are unboundedness
      {"xtol on an improving ray", [](AS_termInputs &in) { in.xtolCount = 3; in.qpRayFound = 1; }, -300, 0},
      {"ftol on an improving ray", [](AS_termInputs &in) { in.ftolCount = 5; in.qpRayFound = 1; }, -300, 0},
      {"tiny step near optimal on an improving ray",
       [](AS_termInputs &in) {
         // Without the ray this stall would be softened to -100, because 5e-5 is within 100
         // optTol. The ray takes precedence over the softening.
         in.stepNorm = 1e-17;
         in.optError = 5e-5;
         in.qpRayFound = 1;
       },
       -300, 0},
      {"infeasible stationary point on an improving ray",
       [](AS_termInputs &in) {
         // The ray also replaces the -200 of an infeasible stationary point.
         in.infeasibleStationary = 1;
         in.feasible = 0;
         in.qpRayFound = 1;
       },
       -300, 0},
      {"iteration limit on an improving ray",
       [](AS_termInputs &in) {
         // At an infeasible point the iteration limit would give -410; with a known ray the
         // unboundedness is the more useful answer.
         in.iters = 100;
         in.feasible = 0;
         in.qpRayFound = 1;
       },
       -300, 0},
      {"optimal on an improving ray stays optimal",
       [](AS_termInputs &in) {
         // xNorm is 0 here, so the point is not far out and its optimality stands despite the ray.
         in.optError = 1e-7;
         in.qpRayFound = 1;
       },
       0, 1},
      {"optimal far out on an improving ray is unbounded",
       [](AS_termInputs &in) {
         // The ray and the size of x act together: the row above has the ray with xNorm 0, the row
         // below has xNorm 5e9 with no ray, and both stay optimal.
         in.optError = 6e-10;
         in.xNorm = 5e9;
         in.qpRayFound = 1;
       },
       -300, 0},
      {"optimal far out without an improving ray stays optimal",
       [](AS_termInputs &in) {
         in.optError = 6e-10;
         in.xNorm = 5e9;
       },
       0, 1},
      {"fstopval far out on an improving ray stays the fstopval end",
       [](AS_termInputs &in) {
         // An end requested through fstopMark is kept even with the ray and the distance that turn
         // an optimal point into -300.
         in.fstopMark = 1;
         in.xNorm = 5e9;
         in.qpRayFound = 1;
       },
       0, 1},
      {"node subproblem optimal far out on an improving ray stays optimal",
       [](AS_termInputs &in) {
         // Apart from nodeSubproblem these are the values that gave -300 above; in a node the ray
         // does not overrule optimality.
         in.optError = 6e-10;
         in.xNorm = 5e9;
         in.qpRayFound = 1;
         in.nodeSubproblem = 1;
       },
       0, 1},
      {"node subproblem on an improving ray keeps its stall",
       [](AS_termInputs &in) {
         // The same exemption for stalls: outside a node, xtol on a ray gives -300, in a node the
         // plain -101.
         in.xtolCount = 3;
         in.qpRayFound = 1;
         in.nodeSubproblem = 1;
       },
       -101, 0},
      {"CPU time", [](AS_termInputs &in) { in.cpuTimeReached = 1; }, -401, 0},
      {"wall time, infeasible", [](AS_termInputs &in) { in.wallTimeReached = 1; in.feasible = 0; }, -411, 0},
      // precedence
      {"infeasible stationary before the iteration limit",
       [](AS_termInputs &in) {
         // Two rules apply at once from here on, so the result proves their order. The limit alone
         // would give -410 at this infeasible point.
         in.feasible = 0;
         in.infeasibleStationary = 1;
         in.iters = 100;
       },
       -200, 0},
      {"iteration limit before xtol", [](AS_termInputs &in) { in.iters = 100; in.xtolCount = 3; }, -400, 0},
      {"xtol before ftol", [](AS_termInputs &in) { in.xtolCount = 3; in.ftolCount = 5; }, -101, 0},
      {"fstopval before the iteration limit", [](AS_termInputs &in) { in.fstopMark = 1; in.iters = 100; }, 0, 1},
      // at the start point only optimality, fstopval and the limits can end the run
      {"start point: xtol, ftol, tiny step and infeasibility do not count",
       [](AS_termInputs &in) {
         // With no iteration attempted, the counters and the step norm describe no step. Each of
         // these values would end the run if attempted were 1; here none may.
         in.attempted = 0;
         in.xtolCount = 3;
         in.ftolCount = 5;
         in.stepNorm = 0.0;
         in.infeasibleStationary = 1;
       },
       0, 0},
      {"start point: the evaluation limit counts", [](AS_termInputs &in) { in.attempted = 0; in.maxfevals = 1; in.fevals = 1; },
       -402, 0},
      // finite-difference noise test
      {"noise test finds the point optimal",
       [](AS_termInputs &in) {
         // optError is still 1.0 from running(), far above optTol, so convergence can come from
         // the noise test alone.
         in.fdTestAvailable = 1;
         in.fdOptimal = 1;
       },
       0, 1},
      {"noise test does not pass a point outside a squared cone row in the cone's form",
       [](AS_termInputs &in) {
         // The noise test stands in for the optimality error but not for the cone check: 1e-5
         // outside is refused just as it is for a small optError.
         in.fdTestAvailable = 1;
         in.fdOptimal = 1;
         in.coneOutside = 1e-5;
       },
       0, 0},
      {"noise test does not pass a point stationary only in the squared form of a cone row",
       [](AS_termInputs &in) {
         // A positive noise test does not excuse the cone's form either; 0.67 there keeps the run
         // going.
         in.fdTestAvailable = 1;
         in.fdOptimal = 1;
         in.optError = 1e-5;
         in.coneStationarity = 0.67;
       },
       0, 0},
      {"noise test not run at an infeasible point",
       [](AS_termInputs &in) {
         // The flags claim an optimal point, but feasible 0 on a constrained model means they are
         // not used.
         in.fdTestAvailable = 1;
         in.fdOptimal = 1;
         in.feasible = 0;
       },
       0, 0},
  };
  for (const Case &c : cases) {
    // Puts the row's description into a failure message, since the assertions below are the same
    // lines for all rows.
    SCOPED_TRACE(c.what);
    AS_termInputs in = running();
    c.set(in);
    const AS_termOutcome out = decideTerminationAS(in);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.converged, c.converged);
  }
}

// The outcome reports fstop when the mark was what ended the run, so a caller can tell that end
// from an optimal one; both have code 0 and converged 1.
TEST(TerminationAS, FstopMarkIsKeptForTheReport) {
  AS_termInputs in = running();
  in.fstopMark = 1;
  EXPECT_EQ(decideTerminationAS(in).fstop, 1);
  in = running();
  // Optimality is tested before the mark, so it claims the end although the mark is set.
  in.optError = 0.0;
  in.fstopMark = 1;  // optimal anyway: the run did not end on fstopval
  EXPECT_EQ(decideTerminationAS(in).fstop, 0);
}

// Once an LP was solved, its status decides the code. Going by the rows, status 1 is dual
// infeasible, 2 the iteration limit, 3 a failure, 4 primal infeasible and 5 unbounded; the same
// status can give different codes by feasibility and by node.
TEST(TerminationAS, LPModelStatusRules) {
  struct Case {
    const char *what;
    int feasible, node, lpStatus, unboundedMark;
    double feasError, f;
    int code;
  };
  // Status 2 shows the node's influence: -400 or -410 in a node, where the limit is passed on,
  // against -102 or -202 outside one. The rows with status 1 bracket the feasibility test, with
  // 1e-7 accepted for -300 and 1e-5 not.
  const Case cases[] = {
      {"node, iteration limit, feasible", 1, 1, 2, 0, 0.0, 1.0, -400},
      {"node, iteration limit, infeasible", 0, 1, 2, 0, 1.0, 1.0, -410},
      {"node, LP failure", 1, 1, 3, 0, 0.0, 1.0, -501},
      {"unbounded status", 0, 0, 5, 0, 1.0, 1.0, -300},
      {"feasible, objective beyond objrange", 1, 0, 3, 0, 0.0, -2e10, -300},
      {"feasible, dual infeasible and feasible to 1e-6", 1, 0, 1, 0, 1e-7, 1.0, -300},
      {"feasible, dual infeasible but feasibility 1e-5", 1, 0, 1, 0, 1e-5, 1.0, -102},
      {"feasible, LP marked unbounded", 1, 0, 2, 1, 1e-5, 1.0, -300},
      {"feasible, other status", 1, 0, 2, 0, 0.0, 1.0, -102},
      {"infeasible, dual infeasible", 0, 0, 1, 0, 1.0, 1.0, -200},
      {"infeasible, LP marked unbounded", 0, 0, 1, 1, 1.0, 1.0, -301},
      {"infeasible node, LP marked unbounded", 0, 1, 1, 1, 1.0, 1.0, -200},
      {"infeasible, primal infeasible", 0, 0, 4, 0, 1.0, 1.0, -200},
      {"infeasible, iteration limit outside a node", 0, 0, 2, 0, 1.0, 1.0, -202},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AS_termInputs in = running();
    in.isLPModel = 1;
    in.lpSolved = 1;
    // Lowered from 1e20 so that the row with f = -2e10 lies beyond it; the other rows have f = 1.
    in.objrange = 1e10;
    in.feasible = c.feasible;
    in.nodeSubproblem = c.node;
    in.lpStatus = c.lpStatus;
    in.lpUnboundedMark = c.unboundedMark;
    in.feasError = c.feasError;
    in.f = c.f;
    in.optError = 1.0;  // -102 stays -102
    EXPECT_EQ(decideTerminationAS(in).code, c.code);
  }
  // Far out along a proved ray a feasibility error at the rounding level of the point's size
  // is no infeasibility; one above it still is.
  for (const bool node : {false, true}) {
    SCOPED_TRACE(node);
    AS_termInputs ray = running();
    ray.isLPModel = 1;
    ray.lpSolved = 1;
    ray.feasible = 0;
    ray.nodeSubproblem = node ? 1 : 0;
    ray.lpStatus = 1;
    ray.lpUnboundedMark = 1;
    // Neighbouring doubles near 1.35e14 are 2^-6 = 0.015625 apart, so the violation of 0.0078125
    // below is half a spacing and cannot be told from rounding.
    ray.xNorm = 1.35e14;
    ray.feasError = 0.0078125;
    EXPECT_EQ(decideTerminationAS(ray).code, -300);
    // About 7e-12 of the point's size, far above rounding, so the point counts as infeasible
    // again. The codes then agree with the two infeasible rows of the table that carry the
    // unbounded mark.
    ray.feasError = 1e3;
    EXPECT_EQ(decideTerminationAS(ray).code, node ? -200 : -301);
  }
  // Before the first attempted iteration the limits of the general list apply.
  AS_termInputs in = running();
  in.isLPModel = 1;
  in.lpSolved = 1;
  in.lpStatus = 2;
  // The status rules wait for an attempted iteration: this feasible point with status 2 would
  // otherwise give -102. Now 5 of 100 iterations means go on, and 100 of 100 gives -400.
  in.attempted = 0;
  EXPECT_EQ(decideTerminationAS(in).code, 0);
  in.iters = 100;
  EXPECT_EQ(decideTerminationAS(in).code, -400);
}

TEST(TerminationAS, TolerancesAreTheSmallerOfScaledAndAbsolute) {
  EXPECT_DOUBLE_EQ(feasibilityToleranceAS(1e-6, 100.0, 1e-3), 1e-4);   // scaled decides
  EXPECT_DOUBLE_EQ(feasibilityToleranceAS(1e-6, 100.0, 1e-5), 1e-5);   // feastolabs decides
  EXPECT_DOUBLE_EQ(optimalityToleranceAS(1e-6, 1.0, 1e-3), 1e-6);
  EXPECT_DOUBLE_EQ(optimalityToleranceAS(1e-6, 1e4, 1e-3), 1e-3);
  // With feastolabs deciding, a point that the scaled tolerance alone would accept is not
  // optimal.
  AS_termInputs in = running();
  in.optError = 1e-8;
  in.hasPresolveRecord = 1;
  // Chosen between the two tolerances used below, 1e-5 and 1e-4; feasTol is the one field that
  // changes between the two decisions.
  in.presolvedFeasError = 5e-5;
  in.feasTol = feasibilityToleranceAS(1e-6, 100.0, 1e-5);
  EXPECT_EQ(decideTerminationAS(in).converged, 0);
  in.feasTol = feasibilityToleranceAS(1e-6, 100.0, 1e-3);
  EXPECT_EQ(decideTerminationAS(in).converged, 1);
}

// Covers the two answers of the detection: declare an infeasible stationary point, or ask for a
// larger penalty first. No row expects both at once.
TEST(TerminationAS, InfeasibilityDetection) {
  auto base = [] {
    AS_infeasInputs in{};
    in.lpInfeas = 1.0;
    // The LP predicts that the whole violation of 1.0 can be removed, so the base state gives no
    // sign of infeasibility.
    in.lpDecrease = 1.0;
    in.mAS = 3;
    in.infeastol = 1e-8;
    in.DeltaLP = 1.0;
    in.stepNorm = 1.0;
    in.xNorm = 1.0;
    // Well below the largest penalty, 1e20 in the rows that use it, so a tiny step still leaves
    // room to raise it.
    in.nu = 10.0;
    in.feasError = 1.0;
    return in;
  };
  struct Case {
    const char *what;
    std::function<void(AS_infeasInputs &)> set;
    int stationary, penalty;
  };
  const Case cases[] = {
      {"LP still decreases the infeasibility", [](AS_infeasInputs &) {}, 0, 0},
      {"LP predicts no decrease", [](AS_infeasInputs &in) { in.lpDecrease = 1e-9; }, 1, 0},
      {"no decrease but the LP was not optimal",
       [](AS_infeasInputs &in) {
         // A missing decrease proves something only if the LP was solved to optimality, which is
         // status 0 in the base state.
         in.lpDecrease = 1e-9;
         in.lpStatus = 2;
       },
       0, 0},
      {"no decrease but the linearisation is satisfiable",
       [](AS_infeasInputs &in) {
         // If the linearised constraints can be satisfied, the lack of predicted decrease is no
         // evidence against the problem.
         in.lpDecrease = 1e-9;
         in.lpSatisfiable = 1;
       },
       0, 0},
      {"infeasibility measure at rounding level",
       [](AS_infeasInputs &in) {
         // The measure itself, 1e-9, is under infeastol 1e-8, so there is nothing left worth
         // decreasing.
         in.lpDecrease = 0.0;
         in.lpInfeas = 1e-9;
       },
       0, 0},
      {"tiny step: larger penalty first", [](AS_infeasInputs &in) { in.stepNorm = 1e-12; }, 0, 1},
      {"tiny step at the largest penalty",
       [](AS_infeasInputs &in) {
         // With no larger penalty to try, the tiny step is taken as final and the point is
         // declared stationary.
         in.stepNorm = 1e-12;
         in.nu = 1e20;
       },
       1, 0},
      {"tiny step at the largest penalty, nearly feasible",
       [](AS_infeasInputs &in) {
         in.stepNorm = 1e-12;
         in.nu = 1e20;
         // The tiny step needs a clear violation behind it: 1.0 in the row above was enough, 1e-5
         // is not.
         in.feasError = 1e-5;
       },
       0, 0},
      {"tiny step in keep-working-set mode",
       [](AS_infeasInputs &in) {
         in.stepNorm = 1e-12;
         in.keepWorkingSet = 1;
       },
       0, 0},
      {"the LP layer's own mark", [](AS_infeasInputs &in) { in.lpInfeasibleMark = 1; }, 1, 0},
      // a violation below what the LP resolves relative to the rows' terms is no evidence
      {"LP predicts no decrease of a violation below the LP's resolution",
       [](AS_infeasInputs &in) {
         // belowLPResolution is combined with each of the three ways to a stationary verdict: no
         // decrease, the LP layer's mark, and a tiny step at the largest penalty. It suppresses
         // all three.
         in.lpDecrease = 0.0;
         in.belowLPResolution = 1;
       },
       0, 0},
      {"the LP layer's mark on a violation below the LP's resolution",
       [](AS_infeasInputs &in) {
         in.lpInfeasibleMark = 1;
         in.belowLPResolution = 1;
       },
       0, 0},
      {"tiny step at the largest penalty below the LP's resolution",
       [](AS_infeasInputs &in) {
         in.stepNorm = 1e-12;
         in.nu = 1e20;
         in.belowLPResolution = 1;
       },
       0, 0},
      {"tiny step below the LP's resolution still asks for a larger penalty",
       [](AS_infeasInputs &in) {
         // The penalty request survives, because raising the penalty claims nothing about
         // infeasibility.
         in.stepNorm = 1e-12;
         in.belowLPResolution = 1;
       },
       0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AS_infeasInputs in = base();
    c.set(in);
    const AS_infeasOutcome out = detectInfeasibilityAS(in);
    EXPECT_EQ(out.infeasibleStationary, c.stationary);
    EXPECT_EQ(out.penaltyRequest, c.penalty);
  }
}

TEST(TerminationAS, XtolAndFtolCounters) {
  const double x[2] = {0.0, 100.0};
  const double small[2] = {0.9e-3, 0.9e-1};  // below (|x_i| + 1) 1e-3 in each component
  const double large[2] = {0.9e-3, 0.11};    // second component 0.11 >= 101e-3
  // The count goes from 2 to 3 as both components pass. With large, one failing component resets
  // it to 0 rather than leaving it at 2, so the count measures consecutive small steps.
  EXPECT_EQ(updateXtolCountAS(2, 2, small, x, 1e-3), 3);
  EXPECT_EQ(updateXtolCountAS(2, 2, large, x, 1e-3), 0);
  struct Case {
    double f, fPrev;
    int now, before, count;
  };
  // The margin is (|f| + 1) * 1e-6 = 1.1e-5. Both the current and the previous point must be
  // feasible, otherwise the change in f compares points of different standing.
  const Case cases[] = {
      {10.0, 10.0 + 1e-6, 1, 1, 4},  // |df| = 1e-6 <= 11e-6
      {10.0, 10.0 + 2e-5, 1, 1, 0},  // too large a change
      {10.0, 10.0, 0, 1, 0},         // never while infeasible
      {10.0, 10.0, 1, 0, 0},         // nor right after an infeasible point
  };
  // Starts from 3, so a passing row gives 4 and a failing one resets to 0.
  for (const Case &c : cases) EXPECT_EQ(updateFtolCountAS(3, c.f, c.fPrev, 1e-6, c.now, c.before), c.count);
}

TEST(TerminationAS, MisqpIncumbentRules) {
  // minimising: worse when f - f_inc > (|f| + 1) 1e-4
  EXPECT_EQ(worseThanIncumbentAS(1, 10.0011 + 0.0001, 10.0, 1), 1);
  // The difference 1.0e-3 stays under (10.001 + 1) * 1e-4 = 1.1001e-3. The line above, at 10.0012,
  // exceeds its margin with 1.2e-3.
  EXPECT_EQ(worseThanIncumbentAS(1, 10.001, 10.0, 1), 0);
  // maximising: worse when f_inc - f exceeds the margin
  EXPECT_EQ(worseThanIncumbentAS(0, 9.998, 10.0, 1), 1);
  // A larger value is an improvement when maximising, however big the difference; 9.998 above
  // falls short by 2e-3, more than its margin of about 1.1e-3.
  EXPECT_EQ(worseThanIncumbentAS(0, 12.0, 10.0, 1), 0);
  // infeasible: worse only against a finite incumbent
  EXPECT_EQ(worseThanIncumbentAS(1, 0.0, 10.0, 0), 1);
  // An incumbent of 1e20 stands for none found yet, so the infeasible point is not worse. Against
  // 10 it is, even though its f = 0 looks better.
  EXPECT_EQ(worseThanIncumbentAS(1, 0.0, 1e20, 0), 0);
  // The infeasible limit codes move up by 10 and the stalls -202 and -201 by 100. The infeasible
  // stationary code -200 has no feasible form and stays, as do codes that are already feasible
  // ones.
  const int from[] = {-412, -411, -410, -202, -201, -200, -102, -300};
  const int to[] = {-402, -401, -400, -102, -101, -200, -102, -300};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(feasibleFormOfCodeAS(from[k]), to[k]);
}

}  // namespace
