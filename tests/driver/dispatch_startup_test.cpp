// The barrier start-up through QB_solve, with the run stopped right after it: the linear-system
// forms, solver codes and storage it chooses, and out-of-memory sweeps over the solve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "barrier/feas_phase.h"
#include "context/context.h"
#include "problem_model.h"
#include "support/barrier_stop.h"
#include "test_problem.h"

namespace {

int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return static_cast<int>(std::string(s).size());
}

// min x0^2 + x1^2 + x2^2 s.t. x0 + x1 + x2 >= 1, x >= 0, x2 optionally fixed at 0.5.
double sumSq(const qbtest::TestProblem &, const double *x) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2]; }
void sumSqGrad(const qbtest::TestProblem &, const double *x, double *g) {
  for (int i = 0; i < 3; ++i) g[i] = 2.0 * x[i];
}
void rowSum(const qbtest::TestProblem &, const double *x, double *c) { c[0] = x[0] + x[1] + x[2]; }
void rowJac(const qbtest::TestProblem &, const double *, double *v) { v[0] = v[1] = v[2] = 1.0; }
void sumSqHess(const qbtest::TestProblem &, const double *, double sigma, const double *, double *v) {
  v[0] = v[1] = v[2] = 2.0 * sigma;
}

qbtest::TestProblem smallInequality(bool fixedVar) {
  qbtest::TestProblem p;
  p.name = "smallInequality";
  p.cls = qbtest::ProblemClass::Inequalities;
  p.n = 3;
  p.m = 1;
  p.xl = {0.0, 0.0, fixedVar ? 0.5 : 0.0};
  p.xu = {qbtest::kInf, qbtest::kInf, fixedVar ? 0.5 : qbtest::kInf};
  p.cl = {1.0};
  p.cu = {qbtest::kInf};
  p.x0 = {1.0, 1.0, 0.5};
  p.jacRows = {0, 0, 0};
  p.jacCols = {0, 1, 2};
  p.hessRows = {0, 1, 2};
  p.hessCols = {0, 1, 2};
  p.objective = sumSq;
  p.gradient = sumSqGrad;
  p.constraints = rowSum;
  p.jacobian = rowJac;
  p.hessian = sumSqHess;
  return p;
}

struct StartupSolve {
  QBX_context *kc = nullptr;
  std::string out;
  qbtest::TestProblem prob;
  explicit StartupSolve(const qbtest::TestProblem &p) : prob(p) {
    EXPECT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", 0), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", 1), 0);
    // A quasi-Newton Hessian: the start-up then does not look for cones.
    EXPECT_EQ(QB_set_int_param_by_name(kc, "hessopt", 2), 0);
    EXPECT_EQ(qbtest::buildProblemModel(kc, prob), 0);
  }
  ~StartupSolve() { QB_free(&kc); }
};

}  // namespace

TEST(BarrierStartup, ChoosesTheLinearSystemFormsSolversAndStorage) {
  struct Case {
    const char *name;
    bool fixedVar;
    int barLinsys, storage, linsolver;
    int form, share, augCode, kktCode;
  } cases[] = {
      {"AUTO on a small problem", false, -1, 2, 5, 1, 0, 5, 5},
      {"full", false, 0, 2, 5, 1, 0, 5, 5},
      {"bounds eliminated", false, 2, 2, 5, 2, 0, 5, 5},
      {"inequalities eliminated", false, 3, 2, 5, 3, 0, 5, 5},
      {"inequalities refused with a fixed variable", true, 3, 2, 5, 1, 0, 5, 5},
      {"low-memory storage shares the KKT factor", false, 0, 1, 5, 1, 1, 5, 5},
      {"no sharing with form 3", false, 3, 1, 5, 3, 0, 5, 5},
      {"hybrid: MA27 form for a small AUG, MA57 form for the KKT", false, 0, 2, 2, 1, 0, 4, 5},
  };
  for (const Case &c : cases) {
    StartupSolve s(smallInequality(c.fixedVar));
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "bar_linsys", c.barLinsys), 0) << c.name;
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "bar_linsys_storage", c.storage), 0) << c.name;
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "linsolver", c.linsolver), 0) << c.name;
    // The real start-up runs; the run stops before its first iteration, so what is checked is
    // what the start-up chose.
    s.kc->barIterate.loopSteps = &qbtest::kStopAfterStartup;
    EXPECT_EQ(QB_solve(s.kc), QB_RC_INTERNAL_FAILURE) << c.name << s.out;
    s.kc->barIterate.loopSteps = nullptr;
    EXPECT_EQ(s.kc->algorithmStarted, 1) << c.name;
    const BAR_linsysState &ls = s.kc->barLinsys;
    EXPECT_EQ(ls.sys[BAR_SYS_AUG].formKind, c.form) << c.name;
    EXPECT_EQ(ls.sys[BAR_SYS_KKT].formKind, c.form) << c.name;
    EXPECT_EQ(s.kc->workingLinsys, c.form) << c.name;
    EXPECT_EQ(ls.augSharesKkt, c.share) << c.name;
    EXPECT_EQ(ls.sys[BAR_SYS_AUG].solverCode, c.augCode) << c.name;
    EXPECT_EQ(ls.sys[BAR_SYS_KKT].solverCode, c.kktCode) << c.name;
    // Sizes of the barrier problem: 3 variables (one fixed or three bounded below), one
    // inequality row.
    const BAR_iterate &b = s.kc->barIterate;
    EXPECT_EQ(b.nIneqRows, 1) << c.name;
    EXPECT_EQ(b.nFixedRows, c.fixedVar ? 1 : 0) << c.name;
    EXPECT_EQ(b.nBoundRows, c.fixedVar ? 2 : 3) << c.name;
    EXPECT_EQ(s.kc->solveState, 5) << c.name;
    EXPECT_EQ(s.kc->isSolving, 0) << c.name;
  }
}

// With phase switching, the point saved on entering the feasibility phase and the one saved on
// leaving it take the whole primal vector of the run's barrier problem, as the start-up sized it.
TEST(BarrierStartup, PhaseSwitchingPointsHoldAWholePrimalVector) {
  StartupSolve s(smallInequality(false));
  ASSERT_EQ(QB_set_int_param_by_name(s.kc, "bar_switchrule", 2), 0);
  s.kc->barIterate.loopSteps = &qbtest::kStopAfterStartup;
  EXPECT_EQ(QB_solve(s.kc), QB_RC_INTERNAL_FAILURE) << s.out;
  s.kc->barIterate.loopSteps = nullptr;
  BAR_iterate &b = s.kc->barIterate;
  ASSERT_EQ(b.phaseSwitchingOn, 1);
  // 3 variables, 1 inequality slack, 3 bound slacks.
  ASSERT_EQ(b.nPrimal, 7);
  ASSERT_NE(b.barX, nullptr);
  enterFeasPhase(s.kc);
  leaveFeasPhase(s.kc);
  ASSERT_NE(b.proxRef, nullptr);
  ASSERT_NE(b.leavePoint, nullptr);
  EXPECT_GE(b.proxRefLen, b.nPrimal);
  EXPECT_GE(b.leavePointLen, b.nPrimal);
  for (int i = 0; i < b.nPrimal; ++i) {
    EXPECT_EQ(b.proxRef[i], b.barX[i]) << i;
    EXPECT_EQ(b.leavePoint[i], b.barX[i]) << i;
  }
  // Every entry can take barX (AddressSanitizer checks the extent).
  for (int i = 0; i < b.nPrimal; ++i) b.proxRef[i] = b.leavePoint[i] = b.barX[i];
}

// Every allocation of a whole solve (set-up, start-up and the barrier iterations) is made to
// fail in turn: each failure ends the solve with -503 (AddressSanitizer checks that everything is
// released), and once the sweep passes the last allocation the solve ends as an unfailed one.
TEST(BarrierStartup, OutOfMemoryAnywhereGivesMinus503AndReleasesEverything) {
  int unfailed = 0;
  {
    StartupSolve s(smallInequality(true));
    unfailed = QB_solve(s.kc);
    ASSERT_NE(unfailed, QB_RC_NO_MEMORY) << s.out;
    ASSERT_NE(unfailed, QB_RC_INTERNAL_FAILURE) << s.out;
  }
  int sawMemory = 0, k = 1;
  for (; k < 5000; ++k) {
    StartupSolve s(smallInequality(true));
    s.kc->allocCount = 0;
    s.kc->allocFailAt = k;
    const int rc = QB_solve(s.kc);
    const int64_t made = s.kc->allocCount;
    s.kc->allocFailAt = 0;
    if (made < k) {  // every allocation of the solve was passed
      EXPECT_EQ(rc, unfailed) << "k " << k << s.out;
      break;
    }
    ASSERT_EQ(rc, QB_RC_NO_MEMORY) << "k " << k << s.out;
    ++sawMemory;
  }
  EXPECT_LT(k, 5000);
  EXPECT_GT(sawMemory, 10);
}
