// The Clp handle layer: value rules of the setters, solves against analytic optima, and the
// rule that no exception leaves the layer.
#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <ClpEventHandler.hpp>
#include <ClpFactorization.hpp>
#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>
#include <CoinFactorization.hpp>

#include "activeset/lp_free_pair_ray.h"
#include "fixtures/lp_ray_below_dual_tolerance.h"
#include "lp/clp_handle.h"

namespace {

struct HandleGuard {
  ClpHandle *h = clpNewModel();
  ~HandleGuard() { clpDeleteModel(h); }
};

// max 3x + 2y  s.t. x + y <= 4, x + 3y <= 9, x <= 3, x,y >= 0. Optimum x = 3, y = 1, value 11;
// the duals of the two rows are 2 and 0 (x's bound carries 1).
void loadSmallLp(ClpHandle *h) {
  const int32_t starts[] = {0, 2, 4};
  const int32_t rows[] = {0, 1, 0, 1};
  const double vals[] = {1, 1, 1, 3};
  const double colLo[] = {0, 0}, colUp[] = {3, 1e30}, obj[] = {3, 2};
  const double rowLo[] = {-1e30, -1e30}, rowUp[] = {4, 9};
  ASSERT_EQ(clpLoadProblem(h, 2, 2, starts, rows, vals, colLo, colUp, obj, rowLo, rowUp), 0);
}

}  // namespace

TEST(ClpHandle, SolvesSmallLpFromScratchAndFromBasis) {
  for (int method = 0; method < 4; ++method) {
    HandleGuard g;
    ASSERT_NE(g.h, nullptr);
    loadSmallLp(g.h);
    clpSetOptimizationDirection(g.h, -1);
    int rc = method == 0 ? clpPrimalFromSlackBasis(g.h)
             : method == 1 ? clpInitialDualSolve(g.h)
             : method == 2 ? clpPrimal(g.h, 0)
                           : clpDual(g.h, 0);
    EXPECT_GE(rc, 0) << method;
    ASSERT_EQ(clpStatus(g.h), CLP_STATUS_OPTIMAL) << method;
    EXPECT_NEAR(clpObjectiveValue(g.h), 11.0, 1e-9);
    const double *x = clpPrimalColumnSolution(g.h);
    EXPECT_NEAR(x[0], 3.0, 1e-9);
    EXPECT_NEAR(x[1], 1.0, 1e-9);
    const double *y = clpDualRowSolution(g.h);
    EXPECT_NEAR(std::abs(y[0]), 2.0, 1e-9);
    EXPECT_NEAR(y[1], 0.0, 1e-9);
    const double *d = clpDualColumnSolution(g.h);
    EXPECT_NEAR(std::abs(d[0]), 1.0, 1e-9);
    EXPECT_NEAR(d[1], 0.0, 1e-9);
    EXPECT_EQ(clpGetColumnStatus(g.h, 1), CLP_BASIS_BASIC);
    EXPECT_GE(clpGetIterationCount(g.h), 0);
  }
}

// A new model shares message tables built once; they must be whole, since Clp looks every
// message up there whatever the log level (an empty table aborts inside Clp). With the level
// raised, each of two models made one after the other prints Clp's own texts. The small LP is
// padded with empty columns (zero cost, bounds [0, 1]) beyond the size below which the initial
// solve skips Clp's presolve, whose message comes from the second table; the answer is that of
// the small LP solved without presolve.
TEST(ClpHandle, NewModelsSpeakThroughWholeMessageTables) {
  constexpr int kPad = 60;
  std::vector<double> padLo(kPad, 0.0), padUp(kPad, 1.0), padObj(kPad, 0.0);
  std::vector<int32_t> padStarts(kPad + 1, 0);
  for (int k = 0; k < 2; ++k) {
    HandleGuard g;
    ASSERT_NE(g.h, nullptr);
    loadSmallLp(g.h);
    clpAddColumns(g.h, kPad, padLo.data(), padUp.data(), padObj.data(), padStarts.data(), nullptr, nullptr);
    ASSERT_EQ(clpPendingError(g.h), 0);
    clpSetOptimizationDirection(g.h, -1);
    clpSetLogLevel(g.h, 3);
    testing::internal::CaptureStdout();
    const int rc = clpInitialDualSolve(g.h);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(rc, 0);
    EXPECT_EQ(clpStatus(g.h), CLP_STATUS_OPTIMAL);
    EXPECT_NE(out.find("Clp0000I Optimal - objective value 11"), std::string::npos) << out;
    EXPECT_NE(out.find("Coin0506I Presolve"), std::string::npos) << out;
    const double *x = clpPrimalColumnSolution(g.h);
    EXPECT_NEAR(x[0], 3.0, 1e-9);
    EXPECT_NEAR(x[1], 1.0, 1e-9);
  }
}

TEST(ClpHandle, InfeasibleAndUnboundedStatuses) {
  HandleGuard g;
  // x + y >= 5 with x, y in [0, 2]: infeasible.
  const int32_t starts[] = {0, 1, 2};
  const int32_t rows[] = {0, 0};
  const double vals[] = {1, 1};
  const double lo[] = {0, 0}, up[] = {2, 2}, obj[] = {1, 1};
  const double rlo[] = {5}, rup[] = {1e30};
  ASSERT_EQ(clpLoadProblem(g.h, 2, 1, starts, rows, vals, lo, up, obj, rlo, rup), 0);
  clpInitialDualSolve(g.h);
  EXPECT_EQ(clpStatus(g.h), CLP_STATUS_PRIMAL_INFEASIBLE);
  // Minimise -x with x unbounded above: dual infeasible.
  const double up2[] = {1e30, 1e30}, obj2[] = {-1, 0}, rlo2[] = {0};
  ASSERT_EQ(clpLoadProblem(g.h, 2, 1, starts, rows, vals, lo, up2, obj2, rlo2, rup), 0);
  clpPrimalFromSlackBasis(g.h);
  EXPECT_EQ(clpStatus(g.h), CLP_STATUS_DUAL_INFEASIBLE);
}

TEST(ClpHandle, BoundReplacementTurnsBeyondInfinityIntoDblMax) {
  HandleGuard g;
  loadSmallLp(g.h);
  const double lo[] = {-1e30, -1e20}, up[] = {1e20, 1e21};
  clpChgColumnLower(g.h, lo);
  clpChgColumnUpper(g.h, up);
  const ClpSimplex *m = clpUnderlyingModel(g.h);
  EXPECT_EQ(m->columnLower()[0], -DBL_MAX);
  EXPECT_EQ(m->columnLower()[1], -1e20);
  EXPECT_EQ(m->columnUpper()[0], 1e20);
  EXPECT_EQ(m->columnUpper()[1], DBL_MAX);
  const double rlo[] = {-1e25, 1}, rup[] = {2, 3e20};
  clpChgRowLower(g.h, rlo);
  clpChgRowUpper(g.h, rup);
  EXPECT_EQ(m->rowLower()[0], -DBL_MAX);
  EXPECT_EQ(m->rowLower()[1], 1.0);
  EXPECT_EQ(m->rowUpper()[1], DBL_MAX);
}

TEST(ClpHandle, SettingsKeepPreviousValueOutsideTheirRange) {
  HandleGuard g;
  ClpSimplex *m = clpUnderlyingModel(g.h);
  clpSetPrimalTolerance(g.h, 1e-9);
  clpSetDualTolerance(g.h, 1e-8);
  for (double bad : {0.0, -1.0, 1e10}) {
    clpSetPrimalTolerance(g.h, bad);
    clpSetDualTolerance(g.h, bad);
  }
  EXPECT_EQ(m->primalTolerance(), 1e-9);
  EXPECT_EQ(m->dualTolerance(), 1e-8);
  clpSetMaximumIterations(g.h, 17);
  clpSetMaximumIterations(g.h, -3);
  EXPECT_EQ(m->maximumIterations(), 17);
  clpSetLogLevel(g.h, 0);
  clpSetLogLevel(g.h, -5);
  EXPECT_EQ(m->messageHandler()->logLevel(), 0);
  clpSetMaximumSeconds(g.h, -1);
  EXPECT_LT(m->maximumSeconds(), 0);
}

// A transportation-like LP large enough to need many iterations. With fixedColumns > 0 the first
// rows get that many more columns fixed at 1 (a row's bounds grow by its fixed column), which
// Clp's presolve removes: the initial solve then runs on a presolved model and postsolves it.
static void loadAssignmentLp(ClpHandle *h, int fixedColumns = 0) {
  const int n = 60;
  const int cols = n * n + fixedColumns;
  std::vector<int32_t> starts(cols + 1), rows;
  std::vector<double> vals, lo(cols, 0), up(cols, 1e30), obj, rlo(2 * n, 1), rup(2 * n, 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      starts[i * n + j] = static_cast<int32_t>(rows.size());
      rows.push_back(i);
      rows.push_back(n + j);
      vals.push_back(1);
      vals.push_back(1);
      obj.push_back(((i * 7 + j * 13) % 17) + 1);
    }
  for (int k = 0; k < fixedColumns; ++k) {
    starts[n * n + k] = static_cast<int32_t>(rows.size());
    rows.push_back(k % (2 * n));
    vals.push_back(1);
    obj.push_back(1);
    lo[n * n + k] = up[n * n + k] = 1;
    rlo[k % (2 * n)] += 1;
    rup[k % (2 * n)] += 1;
  }
  starts[cols] = static_cast<int32_t>(rows.size());
  ASSERT_EQ(clpLoadProblem(h, cols, 2 * n, starts.data(), rows.data(), vals.data(), lo.data(), up.data(),
                           obj.data(), rlo.data(), rup.data()),
            0);
}

TEST(ClpHandle, ZeroSecondsStopsTheNextSimplexNegativeRemovesTheLimit) {
  HandleGuard g;
  loadAssignmentLp(g.h);
  clpSetMaximumSeconds(g.h, 0);
  clpPrimal(g.h, 0);
  EXPECT_EQ(clpStatus(g.h), CLP_STATUS_STOPPED);
  clpSetMaximumSeconds(g.h, -1);
  clpPrimal(g.h, 0);
  EXPECT_EQ(clpStatus(g.h), CLP_STATUS_OPTIMAL);
}

TEST(ClpHandle, StatusCodesSetValuesOnlyForKnownCodes) {
  HandleGuard g;
  loadSmallLp(g.h);
  const double lo[] = {0.5, 0.25};
  clpChgColumnLower(g.h, lo);
  double start[] = {2.0, 0.75};
  clpSetColSolution(g.h, start);
  const ClpSimplex *m = clpUnderlyingModel(g.h);
  clpSetColumnStatus(g.h, 0, 6);
  clpSetColumnStatus(g.h, 0, -1);
  EXPECT_EQ(m->primalColumnSolution()[0], 2.0);
  clpSetColumnStatus(g.h, 0, CLP_BASIS_FIXED);
  EXPECT_EQ(clpGetColumnStatus(g.h, 0), CLP_BASIS_FIXED);
  EXPECT_EQ(m->primalColumnSolution()[0], 0.5);
  clpSetColumnStatus(g.h, 1, CLP_BASIS_AT_UPPER);
  EXPECT_EQ(m->primalColumnSolution()[1], m->columnUpper()[1]);
  clpSetColumnStatus(g.h, 1, CLP_BASIS_BASIC);
  EXPECT_EQ(clpGetColumnStatus(g.h, 1), CLP_BASIS_BASIC);
  clpSetRowStatus(g.h, 1, CLP_BASIS_AT_UPPER);
  EXPECT_EQ(clpGetRowStatus(g.h, 1), CLP_BASIS_AT_UPPER);
  EXPECT_EQ(m->primalRowSolution()[1], 9.0);
}

TEST(ClpHandle, RowsAddedAndDeletedAroundAColumnOnlyModel) {
  // The way presolve uses the layer: columns first, then two rows per feasibility test.
  HandleGuard g;
  clpSetOptimizationDirection(g.h, 0);
  const double lo[] = {0, 0, 0}, up[] = {1, 1, 0};
  const int32_t cstarts[] = {0, 0, 0, 0};
  clpAddColumns(g.h, 3, lo, up, nullptr, cstarts, nullptr, nullptr);
  const int32_t rstarts[] = {0, 2, 4};
  const int32_t cols[] = {0, 1, 0, 1};
  const double vals[] = {1, 1, 1, -1};
  // x + y >= 2.5 cannot hold with x, y <= 1.
  const double rlo[] = {2.5, -1e30}, rup[] = {1e30, 1e30};
  clpAddRows(g.h, 2, rlo, rup, rstarts, cols, vals);
  clpPrimal(g.h, 0);
  EXPECT_EQ(clpStatus(g.h), CLP_STATUS_PRIMAL_INFEASIBLE);
  const int32_t which[] = {0, 1};
  clpDeleteRows(g.h, 2, which);
  EXPECT_EQ(clpUnderlyingModel(g.h)->numberRows(), 0);
  const double rlo2[] = {1.5, -1e30};
  clpAddRows(g.h, 2, rlo2, rup, rstarts, cols, vals);
  clpPrimal(g.h, 0);
  EXPECT_EQ(clpStatus(g.h), CLP_STATUS_OPTIMAL);
  EXPECT_EQ(clpPendingError(g.h), 0);
}

TEST(ClpHandle, ReplacedMatrixChangesTheOptimum) {
  HandleGuard g;
  loadSmallLp(g.h);
  clpSetOptimizationDirection(g.h, -1);
  // x + y <= 4 becomes 2x + y <= 4: optimum moves to x = 0.6, y = 2.8 (value 7.4).
  const int32_t starts[] = {0, 2, 4};
  const int32_t rows[] = {0, 1, 0, 1};
  const double vals[] = {2, 1, 1, 3};
  ASSERT_EQ(clpReplaceMatrix(g.h, 2, 2, starts, rows, vals), 0);
  clpInitialDualSolve(g.h);
  ASSERT_EQ(clpStatus(g.h), CLP_STATUS_OPTIMAL);
  EXPECT_NEAR(clpObjectiveValue(g.h), 7.4, 1e-9);
  const double obj[] = {0, 1};
  clpChgObjCoefficients(g.h, obj);
  clpPrimal(g.h, 0);
  EXPECT_NEAR(clpObjectiveValue(g.h), 3.0, 1e-9);
}

TEST(ClpHandle, ExceptionsInsideASimplexBecomeReturnCodes) {
  struct Case {
    int kind;
    int expected;
  } cases[] = {{1, CLP_RC_NO_MEMORY}, {2, CLP_RC_EXCEPTION}};
  for (const Case &c : cases) {
    // The runs from the current basis only: Clp's initialSolve is not exception-safe and leaks
    // its own work objects when an exception unwinds through it.
    for (int method = 2; method < 4; ++method) {
      HandleGuard g;
      loadSmallLp(g.h);
      clpSetOptimizationDirection(g.h, -1);
      clpInjectSolveException(g.h, c.kind);
      int rc = method == 0 ? clpPrimalFromSlackBasis(g.h)
               : method == 1 ? clpInitialDualSolve(g.h)
               : method == 2 ? clpPrimal(g.h, 0)
                             : clpDual(g.h, 0);
      EXPECT_EQ(rc, c.expected) << "kind " << c.kind << " method " << method;
    }
  }
}

// Numbers Clp would keep as finite beyond the infinity, or cannot use at all, are refused before
// a simplex runs (Clp asserts on such a bound inside the simplex or its presolve and ends the
// process): equality rows at the size of a far-out gradient, a column lower bound above 1e20,
// an upper one below -1e20, a huge cost or matrix entry. Clp's limit on a cost is 1e25, on
// which it asserts too. The same model with sound numbers solves.
TEST(ClpHandle, NumbersBeyondClpsRangeAreRefusedBeforeASimplexRuns) {
  enum Where { kRowLower, kRowUpper, kColLower, kColUpper, kCost, kEntry };
  struct Case {
    Where where;
    double value;
  } cases[] = {{kRowLower, 4.2e170}, {kRowUpper, -4.2e170}, {kRowLower, 1e25}, {kRowUpper, -1e25},
               {kColLower, 1e21},     {kColUpper, -1e21},     {kCost, 1e35},     {kCost, 1e30},
               {kCost, 1e25},         {kCost, -2e27},         {kEntry, 1e35}};
  for (const Case &c : cases) {
    for (int method = 0; method < 4; ++method) {
      HandleGuard g;
      const int32_t starts[] = {0, 2, 4};
      const int32_t rows[] = {0, 1, 0, 1};
      double vals[] = {1, 1, 1, 3};
      double colLo[] = {0, 0}, colUp[] = {3, 1e30}, obj[] = {3, 2};
      double rowLo[] = {-1e30, -1e30}, rowUp[] = {4, 9};
      switch (c.where) {
        case kRowLower: rowLo[0] = rowUp[0] = c.value; break;
        case kRowUpper: rowLo[1] = rowUp[1] = c.value; break;
        case kColLower: colLo[1] = c.value; break;
        case kColUpper: colUp[1] = c.value; break;
        case kCost: obj[0] = c.value; break;
        case kEntry: vals[2] = c.value; break;
      }
      ASSERT_EQ(clpLoadProblem(g.h, 2, 2, starts, rows, vals, colLo, colUp, obj, rowLo, rowUp), 0);
      clpSetOptimizationDirection(g.h, -1);
      const int rc = method == 0 ? clpPrimalFromSlackBasis(g.h)
                     : method == 1 ? clpInitialDualSolve(g.h)
                     : method == 2 ? clpPrimal(g.h, 0)
                                   : clpDual(g.h, 0);
      EXPECT_EQ(rc, CLP_RC_EXCEPTION) << "case " << c.where << " method " << method;
      EXPECT_EQ(clpDualUnscaled(g.h), CLP_RC_EXCEPTION) << "case " << c.where;
    }
  }
  HandleGuard g;
  loadSmallLp(g.h);
  clpSetOptimizationDirection(g.h, -1);
  EXPECT_GE(clpInitialDualSolve(g.h), 0);
  EXPECT_EQ(clpStatus(g.h), CLP_STATUS_OPTIMAL);
}

// A raised stop flag ends a primal or dual run after its first iteration at most, and the initial
// dual solve (presolve, then the dual method) before any iteration, none of them as optimal; once
// lowered, the same handle (the handler stays installed) solves to the optimum.
TEST(ClpHandle, StopFlagEndsTheRunAfterAnIterationAndALoweredOneLetsItFinish) {
  enum { kPrimal, kDual, kInitialDual };
  const struct {
    int method;
    int maxStoppedIterations;
  } cases[] = {{kPrimal, 1}, {kDual, 1}, {kInitialDual, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    const auto run = [&](ClpHandle *h) {
      return c.method == kPrimal ? clpPrimal(h, 0) : c.method == kDual ? clpDual(h, 0) : clpInitialDualSolve(h);
    };
    HandleGuard g;
    loadAssignmentLp(g.h);
    int32_t flag = 1;
    clpSetStopFlag(g.h, &flag);
    const int stoppedRc = run(g.h);
    EXPECT_NE(stoppedRc, CLP_RC_EXCEPTION);
    EXPECT_NE(stoppedRc, CLP_RC_NO_MEMORY);
    EXPECT_NE(clpStatus(g.h), CLP_STATUS_OPTIMAL);
    EXPECT_LE(clpGetIterationCount(g.h), c.maxStoppedIterations);
    __atomic_store_n(&flag, 0, __ATOMIC_RELEASE);
    clpSetStopFlag(g.h, &flag);
    EXPECT_GE(run(g.h), 0);
    EXPECT_EQ(clpStatus(g.h), CLP_STATUS_OPTIMAL);
    if (c.method != kInitialDual) {
      EXPECT_GT(clpGetIterationCount(g.h), 1);
    }
  }
}

namespace {

// Raises the stop flag itself at the end of the presolved model's first iteration and passes
// every event on to (a copy of) the handle's own stop handler; counts the factorizations after
// the raise and the presolves the driver ran.
class RaiseAfterFirstIteration : public ClpEventHandler {
 public:
  RaiseAfterFirstIteration(const ClpEventHandler &stop, int32_t *flag, int *factorizationsAfter, int *presolves)
      : stop_(stop.clone()), flag_(flag), factorizationsAfter_(factorizationsAfter), presolves_(presolves) {}
  RaiseAfterFirstIteration(const RaiseAfterFirstIteration &other)
      : ClpEventHandler(other), stop_(other.stop_->clone()), flag_(other.flag_),
        factorizationsAfter_(other.factorizationsAfter_), presolves_(other.presolves_) {}
  RaiseAfterFirstIteration &operator=(const RaiseAfterFirstIteration &) = delete;
  ~RaiseAfterFirstIteration() override { delete stop_; }
  int event(Event whichEvent) override {
    const bool raised = __atomic_load_n(flag_, __ATOMIC_ACQUIRE) != 0;
    if (whichEvent == endOfIteration && !raised) __atomic_store_n(flag_, 1, __ATOMIC_RELEASE);
    if (whichEvent == endOfFactorization && raised) ++*factorizationsAfter_;
    if (whichEvent == presolveSize) ++*presolves_;
    return stop_->event(whichEvent);
  }
  ClpEventHandler *clone() const override { return new RaiseAfterFirstIteration(*this); }

 private:
  ClpEventHandler *stop_;
  int32_t *flag_;
  int *factorizationsAfter_, *presolves_;
};

}  // namespace

// A stop raised while the initial dual solve runs on its presolved model ends the solve there:
// no postsolve and no clean-up run on the original model (whose factorization the stop would
// only end after it was made). The solve is not optimal, and once the flag is lowered the same
// handle solves the LP to the optimum it finds without any stop.
TEST(ClpHandle, StopInsideThePresolvedSolveSkipsThePostsolveRun) {
  constexpr int kFixedColumns = 10;
  double optimum = 0.0;
  {
    HandleGuard plain;
    loadAssignmentLp(plain.h, kFixedColumns);
    ASSERT_GE(clpInitialDualSolve(plain.h), 0);
    ASSERT_EQ(clpStatus(plain.h), CLP_STATUS_OPTIMAL);
    optimum = clpObjectiveValue(plain.h);
  }
  HandleGuard g;
  loadAssignmentLp(g.h, kFixedColumns);
  int32_t flag = 0;
  clpSetStopFlag(g.h, &flag);
  int factorizationsAfter = 0, presolves = 0;
  ClpSimplex *m = clpUnderlyingModel(g.h);
  RaiseAfterFirstIteration raiser(*m->eventHandler(), &flag, &factorizationsAfter, &presolves);
  m->passInEventHandler(&raiser);
  const int rc = clpInitialDualSolve(g.h);
  EXPECT_NE(rc, CLP_RC_EXCEPTION);
  EXPECT_NE(rc, CLP_RC_NO_MEMORY);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(presolves, 1);  // the stopped run was that of the presolved model
  EXPECT_EQ(factorizationsAfter, 0);
  EXPECT_NE(clpStatus(g.h), CLP_STATUS_OPTIMAL);
  int32_t lowered = 0;
  clpSetStopFlag(g.h, &lowered);  // the handle's own handler again, on a flag nobody raises
  EXPECT_GE(clpInitialDualSolve(g.h), 0);
  EXPECT_EQ(clpStatus(g.h), CLP_STATUS_OPTIMAL);
  EXPECT_DOUBLE_EQ(clpObjectiveValue(g.h), optimum);
}

namespace {

// The entries (col, row, value) of a fixture LP in column-major form: column starts, rows and
// values in column order.
void packByColumn(int cols, int entries, const int *col, const int *row, const double *value,
                  std::vector<int32_t> *starts, std::vector<int32_t> *rows, std::vector<double> *values) {
  starts->assign(static_cast<size_t>(cols) + 1, 0);
  rows->clear();
  values->clear();
  for (int j = 0; j < cols; ++j) {
    for (int k = 0; k < entries; ++k)
      if (col[k] == j) {
        rows->push_back(row[k]);
        values->push_back(value[k]);
      }
    (*starts)[j + 1] = static_cast<int32_t>(rows->size());
  }
}

}  // namespace

// The unscaled dual run after a scaled model alone came out optimal finishes that LP and gives no
// verdict of its own. On an LP with a ray whose cost slope only the unscaled model shows it ended
// at once "optimal" with a free column held at -3e20 (primal tolerance 1e-6) or "dual
// infeasible" (1e-10, the node subproblems' tolerance); the active set's LP step then walked out
// to 3e20 and ended "infeasible", or the hybrid MINLP method pruned the node of the optimum.
// The scaled run's answer, optimal to the tolerances, stands: a point within every bound and
// row, of the objective the scaled run found.
TEST(ClpHandle, TheUnscaledFinishKeepsTheScaledAnswerAgainstARayBelowTheTolerance) {
  namespace lp = lp_ray_below_dual_tolerance;
  std::vector<int32_t> starts, rows;
  std::vector<double> values;
  packByColumn(lp::kCols, lp::kEntries, lp::kEntryCol, lp::kEntryRow, lp::kEntryValue, &starts, &rows, &values);
  for (double primalTolerance : {1e-6, 1e-10}) {
    SCOPED_TRACE(primalTolerance);
    HandleGuard g;
    ASSERT_EQ(clpLoadProblem(g.h, lp::kCols, lp::kRows, starts.data(), rows.data(), values.data(), lp::kColLower,
                             lp::kColUpper, lp::kCost, lp::kRowLower, lp::kRowUpper),
              0);
    clpSetPrimalTolerance(g.h, primalTolerance);
    clpSetDualTolerance(g.h, 1e-8);
    EXPECT_GE(clpInitialDualSolve(g.h), 0);
    ASSERT_EQ(clpStatus(g.h), CLP_STATUS_OPTIMAL);
    // The case under test: the unscaled model is dual infeasible.
    ASSERT_EQ(clpSecondaryStatus(g.h), 3);
    const double scaledObjective = clpObjectiveValue(g.h);
    EXPECT_GE(clpDualUnscaled(g.h), 0);
    ASSERT_EQ(clpStatus(g.h), CLP_STATUS_OPTIMAL);
    const double *x = clpPrimalColumnSolution(g.h);
    double cost = 0.0;
    for (int j = 0; j < lp::kCols; ++j) {
      EXPECT_GE(x[j], lp::kColLower[j] - 1e-9) << j;
      EXPECT_LE(x[j], lp::kColUpper[j] + 1e-9) << j;
      EXPECT_LT(std::abs(x[j]), 1e6) << j;
      cost += lp::kCost[j] * x[j];
    }
    std::vector<double> activity(lp::kRows, 0.0);
    for (int k = 0; k < lp::kEntries; ++k) activity[lp::kEntryRow[k]] += lp::kEntryValue[k] * x[lp::kEntryCol[k]];
    for (int i = 0; i < lp::kRows; ++i) {
      EXPECT_GE(activity[i], lp::kRowLower[i] - 1e-6) << i;
      EXPECT_LE(activity[i], lp::kRowUpper[i] + 1e-6) << i;
    }
    EXPECT_NEAR(cost, scaledObjective, 1e-9 * (1.0 + std::abs(scaledObjective)));
    EXPECT_NEAR(clpObjectiveValue(g.h), scaledObjective, 1e-9 * (1.0 + std::abs(scaledObjective)));
  }
}

// An "optimal" dual answer with a free column left far out, solved again by the primal method on
// the unscaled model (clpPrimalForAdriftColumns). lp_free_pair_unbounded has a ray along which
// the cost falls by 1.3e-8 per unit of its largest move, just past the dual tolerance: the dual
// method left x2 at -2.5e16, the primal method stopped at the vertex where the ray starts with a
// reduced cost of 1.26e-8 on x2 and called it optimal. The LP is unbounded: the answer must be
// "dual infeasible" at a feasible point. With the cost column bounded below at L there is no
// ray, and the optimum is L itself (the ray carries any feasible point down to it).
TEST(ClpHandle, APrimalVertexAtTheStartOfARayIsNoOptimum) {
  namespace lp = lp_free_pair_unbounded;
  const int costColumn = 7;
  const double costBound = 71.97673188556863;
  std::vector<int32_t> starts, rows;
  std::vector<double> values;
  packByColumn(lp::kCols, lp::kEntries, lp::kEntryCol, lp::kEntryRow, lp::kEntryValue, &starts, &rows, &values);
  for (bool bounded : {false, true}) {
    SCOPED_TRACE(bounded ? "cost column bounded below" : "unbounded");
    std::vector<double> colLower(lp::kColLower, lp::kColLower + lp::kCols);
    if (bounded) colLower[costColumn] = costBound;
    HandleGuard g;
    ASSERT_EQ(clpLoadProblem(g.h, lp::kCols, lp::kRows, starts.data(), rows.data(), values.data(), colLower.data(),
                             lp::kColUpper, lp::kCost, lp::kRowLower, lp::kRowUpper),
              0);
    clpSetPrimalTolerance(g.h, 1e-8);
    clpSetDualTolerance(g.h, 1e-8);
    EXPECT_GE(clpInitialDualSolve(g.h), 0);
    ASSERT_EQ(clpStatus(g.h), CLP_STATUS_OPTIMAL);
    if (!bounded) {
      // The case under test: the dual method's answer holds a free column far out.
      double farthest = 0.0;
      for (int j = 0; j < lp::kCols; ++j) farthest = std::max(farthest, std::abs(clpPrimalColumnSolution(g.h)[j]));
      ASSERT_GT(farthest, 1e10);
    }
    EXPECT_GE(clpPrimalForAdriftColumns(g.h), 0);
    ASSERT_EQ(clpStatus(g.h), bounded ? CLP_STATUS_OPTIMAL : CLP_STATUS_DUAL_INFEASIBLE);
    const double *x = clpPrimalColumnSolution(g.h);
    for (int j = 0; j < lp::kCols; ++j) {
      EXPECT_GE(x[j], colLower[j] - 1e-9) << j;
      EXPECT_LE(x[j], lp::kColUpper[j] + 1e-9) << j;
      // The ray's start, not a point out along it (any point of the ray at L is an optimum of
      // the bounded model).
      if (!bounded) {
        EXPECT_LT(std::abs(x[j]), 1e6) << j;
      }
    }
    std::vector<double> activity(lp::kRows, 0.0), terms(lp::kRows, 0.0);
    for (int k = 0; k < lp::kEntries; ++k) {
      activity[lp::kEntryRow[k]] += lp::kEntryValue[k] * x[lp::kEntryCol[k]];
      terms[lp::kEntryRow[k]] += std::abs(lp::kEntryValue[k] * x[lp::kEntryCol[k]]);
    }
    for (int i = 0; i < lp::kRows; ++i) {
      EXPECT_GE(activity[i], lp::kRowLower[i] - 1e-6 - 1e-14 * terms[i]) << i;
      EXPECT_LE(activity[i], lp::kRowUpper[i] + 1e-6 + 1e-14 * terms[i]) << i;
    }
    if (bounded) {
      EXPECT_NEAR(clpObjectiveValue(g.h), costBound, 1e-6 * costBound);
    }
  }
}

namespace {

// A small dense LP of `rows` rows over `cols` columns with entries from a fixed recurrence:
// rows below `equalities` are equalities at the activity of the point x = 1, the others
// two-sided around it, every column boxed in [0, 4]; the point x = 1 makes each LP feasible.
struct DenseLp {
  int rows = 0, cols = 0;
  std::vector<int32_t> starts, index;
  std::vector<double> values, colLo, colUp, obj, rowLo, rowUp;
};

DenseLp denseLp(int rows, int cols, int equalities, unsigned seed) {
  DenseLp lp;
  lp.rows = rows;
  lp.cols = cols;
  unsigned s = seed;
  const auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return static_cast<int>((s >> 16) % 19) - 9;  // -9 .. 9
  };
  std::vector<double> activity(static_cast<size_t>(rows), 0.0);
  for (int j = 0; j < cols; ++j) {
    lp.starts.push_back(static_cast<int32_t>(lp.index.size()));
    for (int i = 0; i < rows; ++i) {
      const int v = next();
      if (v == 0) continue;
      lp.index.push_back(i);
      lp.values.push_back(v);
      activity[static_cast<size_t>(i)] += v;
    }
    lp.colLo.push_back(0.0);
    lp.colUp.push_back(4.0);
    lp.obj.push_back(next() + 0.5);
  }
  lp.starts.push_back(static_cast<int32_t>(lp.index.size()));
  for (int i = 0; i < rows; ++i) {
    const double a = activity[static_cast<size_t>(i)];
    lp.rowLo.push_back(i < equalities ? a : a - 3.0);
    lp.rowUp.push_back(i < equalities ? a : a + 2.0);
  }
  return lp;
}

// The Klee-Minty cube of dimension n (max sum 2^(n-j) x_j, row i: 2 sum_{j<i} 2^(i-j) x_j + x_i
// <= 5^i): a long path of pivots for its few rows.
DenseLp kleeMinty(int n) {
  DenseLp lp;
  lp.rows = n;
  lp.cols = n;
  for (int j = 0; j < n; ++j) {
    lp.starts.push_back(static_cast<int32_t>(lp.index.size()));
    for (int i = j; i < n; ++i) {
      lp.index.push_back(i);
      lp.values.push_back(i == j ? 1.0 : std::ldexp(1.0, i - j + 1));
    }
    lp.colLo.push_back(0.0);
    lp.colUp.push_back(1e30);
    lp.obj.push_back(-std::ldexp(1.0, n - 1 - j));
  }
  lp.starts.push_back(static_cast<int32_t>(lp.index.size()));
  for (int i = 0; i < n; ++i) {
    lp.rowLo.push_back(-1e30);
    lp.rowUp.push_back(std::pow(5.0, i + 1));
  }
  return lp;
}

// Whether two Clp models hold the same answer, every number bit for bit.
void expectSameAnswer(ClpSimplex *a, ClpSimplex *b) {
  ASSERT_EQ(a->numberColumns(), b->numberColumns());
  ASSERT_EQ(a->numberRows(), b->numberRows());
  EXPECT_EQ(a->status(), b->status());
  EXPECT_EQ(a->secondaryStatus(), b->secondaryStatus());
  EXPECT_EQ(a->numberIterations(), b->numberIterations());
  const double objA = a->objectiveValue(), objB = b->objectiveValue();
  EXPECT_EQ(std::memcmp(&objA, &objB, sizeof(double)), 0) << objA << " " << objB;
  const auto same = [](const double *x, const double *y, int n) {
    return n == 0 || std::memcmp(x, y, sizeof(double) * static_cast<size_t>(n)) == 0;
  };
  const int nc = a->numberColumns(), nr = a->numberRows();
  EXPECT_TRUE(same(a->primalColumnSolution(), b->primalColumnSolution(), nc));
  EXPECT_TRUE(same(a->dualColumnSolution(), b->dualColumnSolution(), nc));
  EXPECT_TRUE(same(a->primalRowSolution(), b->primalRowSolution(), nr));
  EXPECT_TRUE(same(a->dualRowSolution(), b->dualRowSolution(), nr));
  EXPECT_EQ(std::memcmp(a->statusArray(), b->statusArray(), static_cast<size_t>(nc + nr)), 0);
}

}  // namespace

// Small models get factorization areas scaled to their size (Clp's own sizing reserves room for
// 20000 elements, about 1 MB, at every factorization). The room is one that the factorizations
// and updates never reach: each LP, solved through the handle and by a plain Clp model making
// the same calls, ends with the same answer bit for bit, through an initial dual solve, a dual
// run after a cost change and bound changes, and a primal run from the slack basis. The cases
// sit on both sides of the size limit (40 rows plus columns), include a long pivot path on few
// rows (Klee-Minty) and a model that grows beyond the limit by added rows, which then gets
// Clp's own areas back.
TEST(ClpHandle, ScaledFactorizationAreasLeaveEveryAnswerAsItIs) {
  const struct {
    const char *name;
    DenseLp lp;
    int addedRows;  // rows added after the first solve
  } cases[] = {
      {"one row, three columns", denseLp(1, 3, 1, 1u), 0},
      {"ten rows, thirty columns (at the limit)", denseLp(10, 30, 4, 2u), 0},
      {"ten rows, thirty-one columns (beyond it)", denseLp(10, 31, 4, 3u), 0},
      {"twenty square, all equalities", denseLp(20, 20, 20, 4u), 0},
      {"thirty-five rows, five columns", denseLp(35, 5, 0, 5u), 0},
      {"Klee-Minty cube of dimension 12", kleeMinty(12), 0},
      {"five rows, twenty columns, then twenty rows more", denseLp(5, 20, 2, 6u), 20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const DenseLp &lp = c.lp;
    HandleGuard g;
    ASSERT_NE(g.h, nullptr);
    ASSERT_EQ(clpLoadProblem(g.h, lp.cols, lp.rows, lp.starts.data(), lp.index.data(), lp.values.data(),
                             lp.colLo.data(), lp.colUp.data(), lp.obj.data(), lp.rowLo.data(), lp.rowUp.data()),
              0);
    ClpSimplex *a = clpUnderlyingModel(g.h);
    ClpSimplex plain;
    plain.messageHandler()->setLogLevel(0);
    plain.loadProblem(lp.cols, lp.rows, lp.starts.data(), lp.index.data(), lp.values.data(), lp.colLo.data(),
                      lp.colUp.data(), lp.obj.data(), lp.rowLo.data(), lp.rowUp.data());
    const auto initialDual = [](ClpSimplex *m) {
      ClpSolve options;
      options.setSolveType(ClpSolve::useDual);
      if (m->numberRows() + m->numberColumns() <= 40) options.setPresolveType(ClpSolve::presolveOff);
      return m->initialSolve(options);
    };
    EXPECT_EQ(clpInitialDualSolve(g.h), initialDual(&plain));
    expectSameAnswer(a, &plain);

    if (c.addedRows > 0) {
      const DenseLp more = denseLp(c.addedRows, lp.cols, 0, 7u);
      // The added rows by row: the column-major entries of `more` transposed.
      std::vector<int32_t> rowStarts(static_cast<size_t>(c.addedRows) + 1, 0), cols;
      std::vector<double> vals;
      for (int i = 0; i < c.addedRows; ++i) {
        for (int j = 0; j < lp.cols; ++j)
          for (int32_t k = more.starts[j]; k < more.starts[j + 1]; ++k)
            if (more.index[k] == i) {
              cols.push_back(j);
              vals.push_back(more.values[k]);
            }
        rowStarts[i + 1] = static_cast<int32_t>(cols.size());
      }
      clpAddRows(g.h, c.addedRows, more.rowLo.data(), more.rowUp.data(), rowStarts.data(), cols.data(), vals.data());
      plain.addRows(c.addedRows, more.rowLo.data(), more.rowUp.data(), rowStarts.data(), cols.data(), vals.data());
      ASSERT_EQ(clpPendingError(g.h), 0);
    }

    std::vector<double> obj(lp.obj), up(lp.colUp);
    for (int j = 0; j < lp.cols; ++j) {
      obj[j] = -obj[j] + 0.25 * (j % 3);
      if (j % 4 == 1 && up[j] < 1e20) up[j] = 2.0;
    }
    clpChgObjCoefficients(g.h, obj.data());
    clpChgColumnUpper(g.h, up.data());
    plain.chgObjCoefficients(obj.data());
    plain.chgColumnUpper(up.data());
    EXPECT_EQ(clpDual(g.h, 0), plain.dual(0, 0));
    expectSameAnswer(a, &plain);

    EXPECT_EQ(clpPrimalFromSlackBasis(g.h), (plain.allSlackBasis(true), plain.primal(0)));
    expectSameAnswer(a, &plain);
  }
}

namespace {

// Records the largest U area of the model's factorizations, read when each one is done.
class AreaProbe : public ClpEventHandler {
 public:
  explicit AreaProbe(int *largest) : largest_(largest) {}
  AreaProbe(const AreaProbe &other) = default;
  AreaProbe &operator=(const AreaProbe &other) = default;
  int event(Event whichEvent) override {
    if (whichEvent == endOfFactorization && model_->factorization()->coinFactorization() != nullptr)
      *largest_ = std::max(*largest_, model_->factorization()->coinFactorization()->lengthAreaU());
    return -1;
  }
  ClpEventHandler *clone() const override { return new AreaProbe(*this); }

 private:
  int *largest_;
};

}  // namespace

// The areas themselves, while a factorization is in use: a model of a few rows factorizes in
// areas of a few thousand elements per row, a model beyond the size limit in Clp's own (above
// its 20000 elements).
TEST(ClpHandle, SmallModelsFactorizeInAreasOfTheirSize) {
  const struct {
    DenseLp lp;
    bool small;
  } cases[] = {{denseLp(1, 3, 1, 1u), true}, {denseLp(4, 36, 2, 8u), true}, {denseLp(20, 40, 5, 9u), false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lp.rows + c.lp.cols);
    HandleGuard g;
    ASSERT_EQ(clpLoadProblem(g.h, c.lp.cols, c.lp.rows, c.lp.starts.data(), c.lp.index.data(), c.lp.values.data(),
                             c.lp.colLo.data(), c.lp.colUp.data(), c.lp.obj.data(), c.lp.rowLo.data(),
                             c.lp.rowUp.data()),
              0);
    int largest = 0;
    AreaProbe probe(&largest);
    clpUnderlyingModel(g.h)->passInEventHandler(&probe);
    // The dual method on the model itself (an initial solve of the larger model would factorize
    // its presolved copy).
    EXPECT_GE(clpDual(g.h, 0), 0);
    ASSERT_EQ(clpStatus(g.h), CLP_STATUS_OPTIMAL);
    ASSERT_GT(largest, 0);
    if (c.small) {
      EXPECT_LT(largest, 5000 * (c.lp.rows + 1));
    } else {
      EXPECT_GT(largest, 20000);
    }
  }
}
