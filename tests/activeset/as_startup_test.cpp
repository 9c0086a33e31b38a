// Start-up of an active-set run: sizes, radii and rows of the start point against closed forms,
// the solver of the active-set systems, undefined values at the start point (-502 with its
// texts), a missing LP back end (-501), the stationary start point and its warning, limits at
// the start point, the crossover working set and first LP radius from a barrier point, and the
// first Clp model, made by the run's first LP.
#include <gtest/gtest.h>

#include <float.h>
#include <stdint.h>
#include <math.h>

#include <string>
#include <vector>

#include "activeset/as_startup.h"
#include "as_fixture.h"
#include "as_run_fixture.h"
#include "context/memory.h"
#include "context/reports.h"
#include "linalg/optimality_measures.h"
#include "lp/lp_model.h"
#include "problem_model.h"
#include "test_problem.h"

namespace {

using astest::ASRun;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(ActiveSetStartup, SizesRadiiAndRowsOfTheStartPoint) {
  // The problem of as_fixture.h at x = (1.5, -0.5, 2): c0 = 1.75 (= 1), c1 = 3.25 (in [-1, 2],
  // split into a lower row and an upper twin), c2 = 1.5 (>= 0.5); g = (5, -2, 13.5).
  ASRun r(astest::smallProblem());
  ASSERT_EQ(r.callResult, 0) << r.out;
  ASSERT_EQ(r.initResult, 1) << r.out;
  QBX_context *kc = r.kc;
  const AS_state &s = r.s();
  EXPECT_EQ(kc->solveState, 4);
  EXPECT_EQ(kc->returnCode, 0);
  EXPECT_EQ(s.mE, 1);
  EXPECT_EQ(s.mI, 3);
  EXPECT_EQ(s.lpPenaltyMode, 1);  // every row penalised: n + 2 mE + mI LP columns
  EXPECT_EQ(s.lpCols, 3 + 2 * 1 + 3);
  EXPECT_EQ(s.lpRows, 4);
  EXPECT_DOUBLE_EQ(s.Delta, sqrt(3.0) * kc->delta);
  EXPECT_DOUBLE_EQ(s.DeltaLP, 0.8 * s.Delta / sqrt(3.0));
  EXPECT_DOUBLE_EQ(s.nu, kc->initpenalty);
  EXPECT_DOUBLE_EQ(s.nuMax, 1e20);
  const double rows[4] = {1.75 - 1.0, 3.25 + 1.0, 1.5 - 0.5, 2.0 - 3.25};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.c[i], rows[i], 1e-14) << i;
  EXPECT_DOUBLE_EQ(s.gNormInfInit, 13.5);
  // Largest violation 1.25 (the upper side of c1): the feasibility scale.
  EXPECT_DOUBLE_EQ(s.feasScale, 1.25);
  EXPECT_NEAR(s.infeas, 0.75 + 1.25, 1e-14);
  EXPECT_NEAR(s.xNorm, sqrt(1.5 * 1.5 + 0.25 + 4.0), 1e-14);
  EXPECT_EQ(s.feasible, 0);
  EXPECT_EQ(s.lastStepAccepted, 1);
  // The iteration header of outlev 2.
  EXPECT_TRUE(contains(r.out, "  Iter      Objective      FeasError   OptError    ||Step||    CGits \n")) << r.out;
}

TEST(ActiveSetStartup, SolverOfTheActiveSetSystems) {
  struct Case {
    int linsolver, asCode, workingAfter;
  };
  const Case cases[] = {{2, 4, 2}, {7, 4, 2}, {8, 4, 2}, {3, 3, 3}, {5, 5, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.linsolver);
    ASRun r(astest::problemQ1({1, 1}), [&](QBX_context *kc) { kc->workingLinsolver = c.linsolver; });
    ASSERT_EQ(r.initResult, 1) << r.out;
    EXPECT_EQ(r.s().asLinsolver, c.asCode);
    EXPECT_EQ(r.kc->workingLinsolver, c.workingAfter);
  }
}

TEST(ActiveSetStartup, AnLPModelStartsWithAHugeRadius) {
  ASRun r(astest::problemQ1({1, 1}), nullptr, [](QBX_context *kc) { kc->internalProblem.isLP = 1; });
  ASSERT_EQ(r.initResult, 1) << r.out;
  EXPECT_EQ(r.s().Delta, 1e100);
  EXPECT_EQ(r.s().lpPenaltyMode, 0);  // an LP has no elastic columns
  EXPECT_EQ(r.s().lpCols, 2);
}

TEST(ActiveSetStartup, UndefinedValuesAtTheStartPointEndWith502) {
  struct Case {
    const char *what;
    bool named;
    bool objective;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"constraint without names", false, false,
       {"\nERROR: Constraint c[0] is undefined at the initial point.\n",
        "       Please choose an initial point where all functions are defined.\n"}},
      {"named constraint", true, false,
       {"\nERROR: Constraint sum_row is undefined at the initial point.\n",
        "       Please choose an initial point where all functions are defined.\n"}},
      {"objective", false, true,
       {"ERROR: Objective function undefined at the initial point.\n",
        "       Please choose an initial point where the objective is defined.\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASRun r(
        astest::problemQ1({1, 1}),
        [&](QBX_context *kc) {
          if (c.named) {
            ASSERT_EQ(QB_set_con_name(kc, 0, "sum_row"), 0);
          }
        },
        [&](QBX_context *kc) {
          if (c.objective)
            kc->internalProblem.objInternal = NAN;
          else
            kc->internalProblem.cInternal[0] = NAN;
        });
    ASSERT_EQ(r.callResult, 0) << r.out;
    EXPECT_EQ(r.initResult, 0);
    EXPECT_EQ(r.kc->returnCode, -502);
    EXPECT_EQ(r.kc->solveState, 5);
    for (const std::string &line : c.lines) EXPECT_TRUE(contains(r.out, line)) << r.out;
  }
}

TEST(ActiveSetStartup, MissingLPBackEndEndsWith501) {
  struct Case {
    int lpsolver;
    const char *text;
  };
  const Case cases[] = {{2, "ERROR: Failed to load CPLEX library"}, {3, "ERROR: Failed to load XPRESS library"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lpsolver);
    ASRun r(astest::problemQ1({1, 1}), [&](QBX_context *kc) { kc->act_lpsolver = c.lpsolver; });
    EXPECT_EQ(r.callResult, -501) << r.out;
    EXPECT_NE(r.initResult, 1);
    EXPECT_TRUE(contains(r.out, c.text)) << r.out;
  }
}

TEST(ActiveSetStartup, StationaryStartPointEndsTheRunWithAWarning) {
  const std::string warning =
      "\nWARNING: The initial point is a stationary point and only the first order\n"
      "         optimality conditions have been verified.\n";
  struct Case {
    const char *what;
    qbtest::TestProblem p;
    bool markLP;
    bool stationary, warned;
  };
  const Case cases[] = {
      {"minimiser on two lower bounds", astest::problemB1(), false, true, true},
      {"unconstrained minimiser", astest::problemU1(), false, true, true},
      {"LP at its optimal vertex: no warning", astest::problemL1(), true, true, false},
      {"feasible point that is not stationary", astest::problemQ1({1, 1}), false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASRun r(c.p, nullptr, [&](QBX_context *kc) {
      if (c.markLP) kc->internalProblem.isLP = 1;
    });
    ASSERT_EQ(r.callResult, 0) << r.out;
    ASSERT_EQ(r.initResult, 1) << r.out;
    EXPECT_EQ(r.kc->returnCode, 0);
    EXPECT_EQ(r.kc->solveState, c.stationary ? 5 : 4);
    EXPECT_EQ(r.s().converged, c.stationary ? 1 : 0);
    EXPECT_EQ(contains(r.out, warning), c.warned) << r.out;
    if (c.stationary) {
      EXPECT_EQ(r.s().multiplierSource, QBX_ASMULT_START);
      r.out.clear();
      printExitMessage(r.kc, r.kc->returnCode);
      EXPECT_EQ(r.out, "EXIT: Locally optimal solution found.\n");
    }
  }
}

TEST(ActiveSetStartup, LimitsEndTheRunAtTheStartPoint) {
  // At the start point only optimality, fstopval and the limits end the run; an LP layer's
  // infeasibility mark does not count before an iteration.
  struct Case {
    const char *what;
    std::vector<double> x0;
    std::function<void(QBX_context *)> set;
    int code, state;
  };
  const Case cases[] = {
      {"iteration limit 0, feasible", {1, 1}, [](QBX_context *kc) { kc->workingMaxit = 0; }, -400, 5},
      {"iteration limit 0, infeasible", {0, 0}, [](QBX_context *kc) { kc->workingMaxit = 0; }, -410, 5},
      {"LP layer's mark before any iteration", {0, 0}, [](QBX_context *kc) { kc->lpModel.lpLocalInfeasible = 1; }, 0, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASRun r(astest::problemQ1(c.x0), nullptr, c.set);
    ASSERT_EQ(r.initResult, 1) << r.out;
    EXPECT_EQ(r.kc->returnCode, c.code);
    EXPECT_EQ(r.kc->solveState, c.state);
  }
}

TEST(ActiveSetStartup, RaisedRunFlagEndsTheStartBeforeTheLPModels) {
  // A child of a parallel run whose run has its result by the time the active-set or SQP
  // start-up begins (after the start point's evaluation) ends the start-up with -504; with the
  // run's flag clear the start-up is the one of a solve outside a run. Neither builds a Clp
  // model: each is made at its first solve.
  for (int algorithm = 3; algorithm <= 4; ++algorithm) {
    SCOPED_TRACE(algorithm);
    const auto withAlgorithm = [&](QBX_context *kc) { kc->workingAlgorithm = algorithm; };
    int32_t raised = 1, clear = 0;
    ASRun stopped(astest::problemQ1({1, 1}), withAlgorithm, [&](QBX_context *kc) { kc->runStopFlag = &raised; });
    ASSERT_EQ(stopped.callResult, 0) << stopped.out;
    EXPECT_EQ(stopped.initResult, 0);
    EXPECT_EQ(stopped.kc->returnCode, QB_RC_STOPPED_BY_USER);
    EXPECT_EQ(stopped.kc->solveState, 5);
    EXPECT_EQ(stopped.kc->lpModel.clpModel, nullptr);
    EXPECT_EQ(stopped.kc->lpModel.clpModel2, nullptr);

    ASRun alone(astest::problemQ1({1, 1}), withAlgorithm);
    ASRun inRun(astest::problemQ1({1, 1}), withAlgorithm, [&](QBX_context *kc) { kc->runStopFlag = &clear; });
    ASSERT_EQ(alone.initResult, 1) << alone.out;
    ASSERT_EQ(inRun.initResult, 1) << inRun.out;
    EXPECT_EQ(inRun.kc->lpModel.clpModel, nullptr);
    EXPECT_EQ(alone.kc->lpModel.clpModel, nullptr);
    EXPECT_EQ(inRun.kc->lpModel.clpModel2, nullptr);
    EXPECT_EQ(alone.kc->lpModel.clpModel2, nullptr);
    EXPECT_EQ(inRun.kc->returnCode, alone.kc->returnCode);
    EXPECT_EQ(inRun.kc->solveState, alone.kc->solveState);
    EXPECT_EQ(inRun.out, alone.out);
    const AS_state &a = alone.s(), &b = inRun.s();
    ASSERT_EQ(b.n, a.n);
    ASSERT_EQ(b.mAS, a.mAS);
    EXPECT_EQ(b.lpPenaltyMode, a.lpPenaltyMode);
    EXPECT_EQ(b.nu, a.nu);
    EXPECT_EQ(b.Delta, a.Delta);
    EXPECT_EQ(b.DeltaLP, a.DeltaLP);
    EXPECT_EQ(b.f, a.f);
    EXPECT_EQ(b.infeas, a.infeas);
    for (int j = 0; j < a.n; ++j) EXPECT_EQ(b.x[j], a.x[j]);
    for (int j = 0; j < a.n; ++j) EXPECT_EQ(b.g[j], a.g[j]);
  }
}

namespace {

struct ClpLifeCase {
  const char *name;
  const char *problem;
  int algorithm;
  int maxCrossIterations;  // bar_maxcrossit of the barrier runs
  bool solvesLP;           // whether the run solves an LP subproblem
};

// Whether a solve of the case's problem ends with its first Clp model made; its return code.
bool clpModelAfterSolve(const ClpLifeCase &c, int *rc) {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(qbtest::buildProblemModel(kc, qbtest::hockSchittkowski(c.problem)), 0);
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "par_numthreads", 1);
  QB_set_int_param_by_name(kc, "algorithm", c.algorithm);
  QB_set_int_param_by_name(kc, "bar_maxcrossit", c.maxCrossIterations);
  *rc = QB_solve(kc);
  const bool made = kc->lpModel.clpModel != nullptr;
  QB_free(&kc);
  return made;
}

}  // namespace

// The first Clp model is made by the run's first LP: a run that solves none makes none (a
// crossover of at most one iteration keeps the barrier's working set, as each QP of an SQP run
// does; the SQP run of HS28 takes QP steps only).
TEST(ActiveSetStartup, ClpModelIsMadeByTheFirstLP) {
  const ClpLifeCase cases[] = {
      {"active set", "HS71", 3, 0, true},
      {"SQP", "HS28", 4, 0, false},
      {"barrier crossover keeping the working set", "HS71", 1, 1, false},
  };
  for (const ClpLifeCase &c : cases) {
    SCOPED_TRACE(c.name);
    int rc = -1;
    EXPECT_EQ(clpModelAfterSolve(c, &rc), c.solvesLP);
    EXPECT_EQ(rc, 0);
  }
}

TEST(ActiveSetStartup, CrossoverWorkingSetAndFirstRadiusFromTheBarrierPoint) {
  // Q1 at (1, 1): the row x0 + x1 - 1 = 1 has 1-norm 2, the bounds have slack 11 and 9, all
  // multipliers 0: the working set is empty, and the radius is 0.9 * 1 / 2 = 0.45, or 1.2 times
  // the barrier's last step when that is larger.
  struct Case {
    double lastStep, radius;
  };
  const Case cases[] = {{0.0, 0.45}, {1.0, 1.2}};
  for (const Case &c : cases) {
    ASRun r(astest::problemQ1({1, 1}));
    ASSERT_EQ(r.initResult, 1) << r.out;
    AS_state &s = r.s();
    s.stepNorm = c.lastStep;
    double radius = 0.0;
    ASSERT_EQ(r.call([&] {
                initWorkingSetFromPoint(r.kc);
                radius = crossoverInitialRadius(r.kc);
              }),
              0);
    EXPECT_EQ(s.numWorking, 0);
    EXPECT_EQ(s.workingPos[0], 0);
    EXPECT_EQ(s.boundStatus[0], 0);
    EXPECT_EQ(s.boundStatus[1], 0);
    EXPECT_DOUBLE_EQ(radius, c.radius);
  }
  // A multiplier above 1e-3 puts the row into the working set, a bound within 1e-4 puts the
  // variable at it; the radius then comes from the other bound.
  ASRun r(astest::problemQ1({1, -10}));
  ASSERT_EQ(r.initResult, 1) << r.out;
  AS_state &s = r.s();
  s.yHost[0] = -0.5;
  double radius = 0.0;
  ASSERT_EQ(r.call([&] {
              initWorkingSetFromPoint(r.kc);
              radius = crossoverInitialRadius(r.kc);
            }),
            0);
  EXPECT_EQ(s.workingPos[0], 1);
  EXPECT_EQ(s.numWorkIneq, 1);
  EXPECT_EQ(s.boundStatus[0], 0);
  EXPECT_EQ(s.boundStatus[1], -1);
  EXPECT_EQ(s.numActiveBounds, 1);
  EXPECT_EQ(s.numWorking, 2);
  EXPECT_DOUBLE_EQ(radius, 0.9 * 9.0);  // x0 = 1: upper slack 9 is the smaller one
}

// Crossover after a barrier run ending at (1, 1) of Q1, with the barrier's merit penalty and
// last step: the run starts from that point without a test at it, keeps its (empty) working set
// for the first iteration and takes its radii from the point.
struct CrossoverStart {
  ASRun r{astest::problemQ1({1, 1}), nullptr, [](QBX_context *kc) {
            kc->barIterate.crossoverMode = 1;
            kc->barIterate.meritPenalty = 123.0;
            kc->crossoverStepNorm = 0.25;
            kc->barrierReturnCode = 0;
            kc->bar_maxcrossit = 3;
            allocBestPoint(kc, &kc->bestPoint, kc->numVars, kc->numCons, kc->nnzJ);
          }};
};

TEST(ActiveSetStartup, CrossoverStartsFromTheBarrierPoint) {
  CrossoverStart t;
  ASSERT_EQ(t.r.callResult, 0) << t.r.out;
  ASSERT_EQ(t.r.initResult, 1) << t.r.out;
  const AS_state &s = t.r.s();
  EXPECT_EQ(s.crossover, 1);
  EXPECT_EQ(t.r.kc->solveState, 4);
  EXPECT_DOUBLE_EQ(s.nu, 123.0);
  EXPECT_DOUBLE_EQ(s.stepNorm, 0.25);
  EXPECT_EQ(s.keepWorkingSet, 1);
  EXPECT_EQ(s.numWorking, 0);
  EXPECT_DOUBLE_EQ(s.DeltaLP, 0.45);  // 0.9 * slack 1 / row norm 2, above 1.2 * 0.25
  EXPECT_DOUBLE_EQ(s.Delta, sqrt(2.0) * 0.45 / 0.8);
  EXPECT_FALSE(contains(t.r.out, "  Iter")) << t.r.out;  // crossover prints no header of its own
  EXPECT_EQ(t.r.kc->bestPoint.x[0], 1.0);               // the barrier point is kept
  EXPECT_EQ(t.r.kc->bestPoint.x[1], 1.0);
}

TEST(ActiveSetStartup, CrossoverThatCannotImproveEndsWithTheBarriersResult) {
  CrossoverStart t;
  ASSERT_EQ(t.r.initResult, 1) << t.r.out;
  AS_state &s = t.r.s();
  // Three crossover iterations later the point has moved and the limit is reached.
  s.attempts = s.iters = s.crossIters = 3;
  s.x[0] = 2.0;
  s.x[1] = 0.5;
  ASSERT_EQ(t.r.call([&] { endIterationAS(t.r.kc); }), 0);
  EXPECT_EQ(t.r.kc->returnCode, 0);  // the barrier run's code
  EXPECT_EQ(t.r.kc->solveState, 5);
  EXPECT_EQ(s.crossoverFailed, 1);
  EXPECT_EQ(s.x[0], 1.0);
  EXPECT_EQ(s.x[1], 1.0);
  EXPECT_DOUBLE_EQ(s.f, 5.0);  // (1 - 3)^2 + 1^2
}

TEST(ActiveSetStartup, OutOfMemoryAtEveryAllocationLeavesNothingBehind) {
  // Count the start-up's allocations, then fail each one in turn: the call ends with -503 and
  // the context's release frees whatever was made (AddressSanitizer reports a leak).
  int64_t total = 0;
  {
    ASRun r(astest::problemQ1({1, 1}), nullptr, [](QBX_context *kc) { setAllocFailAt(kc, INT64_MAX); });
    ASSERT_EQ(r.initResult, 1) << r.out;
    total = r.kc->allocCount;
    setAllocFailAt(r.kc, 0);
  }
  ASSERT_GT(total, 10);
  for (int64_t k = 1; k <= total; ++k) {
    ASRun r(astest::problemQ1({1, 1}), [](QBX_context *kc) { kc->outlev = 0; },
            [k](QBX_context *kc) { setAllocFailAt(kc, k); });
    EXPECT_EQ(r.callResult, QB_RC_NO_MEMORY) << "allocation " << k;
    setAllocFailAt(r.kc, 0);
  }
}

TEST(ActiveSetStartup, ErrorsOfTheStartPointAreTheHostsWithScalingOn) {
  // With the working scale factors the internal rows and objective are scaled; the feasibility
  // error stays the host's largest violation (1.25, the upper side of c1), and measuring it
  // leaves the host's point where it was.
  ASRun r(astest::smallProblem(), [](QBX_context *kc) {
    kc->scale = 1;
    const double factors[3] = {10.0, 0.1, 3.0};
    ASSERT_EQ(QB_set_con_scalings_all(kc, factors), 0);
    ASSERT_EQ(QB_set_obj_scaling(kc, 0.5), 0);
  });
  ASSERT_EQ(r.callResult, 0) << r.out;
  ASSERT_EQ(r.initResult, 1) << r.out;
  const AS_state &s = r.s();
  // The internal form is scaled: the equality row is 10 (c0 - 1), the objective half the host's.
  EXPECT_NEAR(s.c[0], 10.0 * 0.75, 1e-12);
  EXPECT_NEAR(s.f, 0.5 * astest::objF(r.p.x0.data()), 1e-12);
  EXPECT_NEAR(s.feasError, 1.25, 1e-12);
  EXPECT_NEAR(s.feasScale, 1.25, 1e-12);
  const double x0[3] = {1.5, -0.5, 2.0};
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(r.kc->x[j], x0[j], 1e-14) << j;
    EXPECT_NEAR(r.kc->internalProblem.xInternal[j], s.x[j], 0.0) << j;
  }
  EXPECT_NEAR(r.kc->conValues[1], 3.25, 1e-14);
}

// min x0^2 + x1^2 with m rows x0 + (k + 1) x1 >= -1000 (k = 0..m-1), all inactive at (1, 1).
qbtest::TestProblem manyRows(int m) {
  qbtest::TestProblem p = astest::twoVarProblem({1, 1}, 0.0, 0.0, 0, -10, 10);
  p.m = m;
  p.cl.assign(static_cast<size_t>(m), -1000.0);
  p.cu.assign(static_cast<size_t>(m), qbtest::kInf);
  for (int k = 0; k < m; ++k) {
    p.jacRows.insert(p.jacRows.end(), {k, k});
    p.jacCols.insert(p.jacCols.end(), {0, 1});
  }
  p.constraints = [](const qbtest::TestProblem &q, const double *x, double *c) {
    for (int k = 0; k < q.m; ++k) c[k] = x[0] + (k + 1) * x[1];
  };
  p.jacobian = [](const qbtest::TestProblem &q, const double *, double *v) {
    for (int k = 0; k < q.m; ++k) {
      v[2 * k] = 1.0;
      v[2 * k + 1] = k + 1.0;
    }
  };
  return p;
}

TEST(ActiveSetStartup, QPSubproblemsWithoutElasticColumnsAboveNineHundredNinetyNineRows) {
  struct Case {
    int m, qppenalty, mode;
  };
  const Case cases[] = {{1000, -1, 0}, {999, -1, 1}, {3, 0, 0}, {3, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.m);
    ASRun r(manyRows(c.m), [&](QBX_context *kc) {
      kc->workingAlgorithm = 4;
      kc->act_qppenalty = c.qppenalty;
    });
    ASSERT_EQ(r.initResult, 1) << r.out;
    EXPECT_EQ(r.s().qpPenalty, c.mode);
    EXPECT_EQ(r.s().lpPenaltyMode, c.mode);
    EXPECT_EQ(r.s().lpCols, 2 + (c.mode == 1 ? c.m : 0));  // one elastic column per inequality
  }
}

}  // namespace
