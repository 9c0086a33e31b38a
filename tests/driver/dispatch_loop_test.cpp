// The barrier loop and the algorithm dispatch driven end to end through QB_solve on a tiny
// separable quadratic, with hand-built steps in place of the evaluations, linear systems and
// step computations: the paths of the state machine, the counters the getters read, the
// iteration-line cadence, restarts, the host's stop, and the crossover rule.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "barrier/barrier_alloc.h"
#include "barrier/barrier_bounds.h"
#include "barrier/barrier_release.h"
#include "barrier/barrier_run.h"
#include "context/context.h"
#include "driver/algorithm_dispatch.h"
#include "problem_model.h"
#include "test_problem.h"

namespace {

// f = 1/2 sum (x_i - t_i)^2 with x0 >= -5 (one bound row, so the barrier problem has a dual
// row); its minimiser is t.
const double kTarget[2] = {1.0, -2.0};

double quadObjective(const qbtest::TestProblem &, const double *x) {
  return 0.5 * ((x[0] - kTarget[0]) * (x[0] - kTarget[0]) + (x[1] - kTarget[1]) * (x[1] - kTarget[1]));
}
void quadGradient(const qbtest::TestProblem &, const double *x, double *g) {
  g[0] = x[0] - kTarget[0];
  g[1] = x[1] - kTarget[1];
}
// There are no constraint terms, so the multipliers are ignored. The two values line up with the
// diagonal entries in hessRows and hessCols, and sigma alone scales them.
void quadHessian(const qbtest::TestProblem &, const double *, double sigma, const double *, double *v) {
  v[0] = sigma;
  v[1] = sigma;
}

// The bound of -5 on x0 is inactive at the minimiser, where x0 is 1, so kTarget is the solution of
// the bounded problem too.
qbtest::TestProblem tinyQuadratic(double x0, double x1) {
  qbtest::TestProblem p;
  p.name = "tinyQuadratic";
  p.n = 2;
  p.xl = {-5.0, -qbtest::kInf};
  p.xu = {qbtest::kInf, qbtest::kInf};
  p.x0 = {x0, x1};
  p.hessRows = {0, 1};
  p.hessCols = {0, 1};
  p.objective = quadObjective;
  p.gradient = quadGradient;
  p.hessian = quadHessian;
  return p;
}

// What the hand-built steps do and what they saw.
struct Script {
  // An accepted step multiplies the error by 1 - stepFraction: 0.5 halves it, while 0.01 leaves 99
  // percent and keeps a run going for as long as a test wants.
  double stepFraction = 0.5;   // each step covers this fraction of the distance to t
  double tol = 1e-9;           // the test converges when max |x - t| <= tol
  int convergeAtIter = -1;     // or when this many steps were accepted
  // Compared with the number of tinyAccept calls made before this one, so 4 rejects the fifth
  // attempt; -1 matches no attempt.
  int rejectAttempt = -1;      // this step attempt (0-based) is rejected
  bool rejectAfterRefinement = false;
  // Also an index into the tinyAccept calls, not into the Direct steps, so it lines up with
  // rejectAttempt.
  int nanAttempt = -1;         // the Direct step of this attempt holds a NaN
  // Compared with itersSinceRestart, so the count begins anew with each run; maxRestarts limits
  // the restarts, and its default of 0 allows none.
  int restartAtIter = -1;      // decide a restart once this many steps were accepted
  int maxRestarts = 0;
  bool socp = false;           // the run has a native cone and is an SOCP
  bool feasibleAtStop = false;
  // observations
  int startups = 0, tests = 0, directSteps = 0, tangentialSteps = 0, acceptCalls = 0, accepted = 0;
  int restarts = 0, factorCalls = 0;
  int newPointCalls = 0, stopAtNewPoint = -1;
};
// Global because the step functions take no user pointer. The LoopSolve constructor resets it, so
// a test must set its fields after constructing the LoopSolve.
Script gS;

double maxErr(const QBX_context *ctx) {
  const BAR_iterate &b = ctx->barIterate;
  return std::max(std::fabs(b.barX[0] - kTarget[0]), std::fabs(b.barX[1] - kTarget[1]));
}

// Called once per run, so a solve with two restarts comes here three times. The sizes are computed
// before the allocation, and barX is filled after it. The primal vector can be longer than the
// internal variables; those extra entries start at 1.0.
int tinyStartup(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  ctx->solveState = 4;
  gS.startups += 1;
  initRelaxEqCons(ctx);
  computeBarrierSizes(ctx);
  allocBarrierIterate(ctx, 1, 1);
  initBarrierState(ctx);
  for (int i = 0; i < ip.nInternal; ++i) b.barX[i] = ip.xInternal[i];
  for (int i = ip.nInternal; i < b.nPrimal; ++i) b.barX[i] = 1.0;
  b.objective = ip.objInternal;
  b.meritPenaltyTrial = b.meritPenalty;
  // tinyDecideRestart raises this flag to ask for another run; it is lowered here as that run
  // begins.
  b.isRestart = 0;
  b.barrierPhase = 2;
  // Just the count is set, with no cone data behind it. That is enough to steer the loop's choice
  // of step, and ~LoopSolve puts the count back to 0 before QB_free.
  ctx->soConeData.nCones = gS.socp ? 1 : 0;
  b.isSOCP = gS.socp ? 1 : 0;
  return 0;
}
int tinyFactor(QBX_context *) {
  gS.factorCalls += 1;
  return 0;
}
// Uses the distance to the known minimiser as the optimality error and reports convergence by
// setting terminateRun with return code 0. A start at the minimiser therefore ends before a step
// is tried.
void tinyTest(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  gS.tests += 1;
  const double err = maxErr(ctx);
  b.optError = b.kktError = err;
  b.feasError = 0.0;
  b.feasiblePointFound = gS.feasibleAtStop ? 1 : 0;
  if (err <= gS.tol || (gS.convergeAtIter >= 0 && b.iterationCount >= gS.convergeAtIter)) {
    b.terminateRun = 1;
    ctx->returnCode = 0;
  }
}
int tinyZero(QBX_context *) { return 0; }
void tinyNothing(QBX_context *) {}
int tinyHessian(QBX_context *, int) { return 0; }
// With restartAtIter 3 and maxRestarts 2, it asks for a restart after 3 accepted steps of the
// first run and again after 3 of the second; the third run then goes on to convergence.
int tinyDecideRestart(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  if (gS.restartAtIter >= 0 && gS.restarts < gS.maxRestarts && b.itersSinceRestart >= gS.restartAtIter) {
    gS.restarts += 1;
    b.isRestart = 1;
    return 1;
  }
  return 0;
}
// Clears the whole primal step first, so entries past the two variables do not move. From (3, 3)
// with fraction 0.5 the step is (-1, -2.5), which leads to (2, 0.5).
void towardTarget(const QBX_context *ctx, double *d) {
  const BAR_iterate &b = ctx->barIterate;
  for (int i = 0; i < b.nPrimal; ++i) d[i] = 0.0;
  for (int i = 0; i < 2; ++i) d[i] = gS.stepFraction * (kTarget[i] - b.barX[i]);
}
void tinyDirect(QBX_context *ctx, int) {
  BAR_iterate &b = ctx->barIterate;
  gS.directSteps += 1;
  towardTarget(ctx, b.stepD);
  // acceptCalls has not yet been raised for this attempt, so it equals the index tinyAccept will
  // give it. Once tinyAccept has run, the count moves on and later Direct steps are finite again.
  if (gS.acceptCalls == gS.nanAttempt) b.stepD[1] = std::nan("");
  b.directStepAccepted = 1;
}
// A zero normal step leaves all of the CG step's movement to tinyTangential.
void tinyNormal(QBX_context *ctx, int, int) {
  BAR_iterate &b = ctx->barIterate;
  for (int i = 0; i < b.nPrimal; ++i) b.normalStep[i] = 0.0;
  b.normalStepSqNorm = 0.0;
}
// Matches quadHessian with sigma 1: the identity on the two variables and zero on the remaining
// primal entries.
int tinyHessVec(QBX_context *ctx, const double *v, double *hv) {
  for (int i = 0; i < ctx->barIterate.nPrimal; ++i) hv[i] = i < 2 ? v[i] : 0.0;
  return 0;
}
// Offers the same movement as tinyDirect, so falling back to CG does not change the rate of
// convergence. The fixed count of 3 lets a test recognise these iterations in the solve's total.
int tinyTangential(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  gS.tangentialSteps += 1;
  towardTarget(ctx, b.tangentialStep);
  b.cgIterations = 3;
  return 0;
}
// Returns 0 for a rejected step as well, because the return value is not the verdict. Acceptance
// shows in stepState and stepOutcome, which a rejection leaves untouched along with the trial
// point and the objective.
int tinyAccept(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;
  const int attempt = gS.acceptCalls++;
  // The second condition turns down all attempts once a refinement has begun, whatever their
  // index.
  const bool reject = attempt == gS.rejectAttempt || (gS.rejectAfterRefinement && b.refineCount > 0);
  if (reject) return 0;
  for (int i = 0; i < b.nPrimal; ++i) b.barXTrial[i] = b.barX[i] + b.stepD[i];
  const double e0 = b.barXTrial[0] - kTarget[0], e1 = b.barXTrial[1] - kTarget[1];
  // The same formula as quadObjective, taken at the trial point, so that the objective belongs to
  // the point just accepted.
  ip.objInternal = 0.5 * (e0 * e0 + e1 * e1);
  b.stepState = 12;
  b.stepOutcome = 1;
  gS.accepted += 1;
  return 0;
}
void tinyRadius(QBX_context *, int) {}
void tinyMapMultipliers(QBX_context *) {}

// The entries are matched to BAR_loopSteps by position. Several share one signature, so swapping
// two of them, such as tinyFactor and tinyAccept, would still compile and run the wrong step.
const BAR_loopSteps kTinySteps = {tinyStartup, tinyFactor,  tinyNothing,    tinyTest,          tinyZero,
                                  tinyNothing, tinyDecideRestart, tinyHessian, tinyDirect,   tinyNormal,
                                  tinyNothing, tinyHessVec, tinyTangential, tinyAccept,        tinyZero,
                                  tinyZero,    tinyRadius,  tinyMapMultipliers};

// The user pointer is the LoopSolve's out string; the return value is the number of characters
// taken.
int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return static_cast<int>(std::string(s).size());
}

int count(const std::string &text, const std::string &part) {
  int k = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++k;
  return k;
}

// Iteration numbers of the iteration lines in the output: an iteration number, the objective
// with six decimals, three measures and a CG count.
std::vector<int> iterationLines(const std::string &text) {
  std::vector<int> its;
  std::istringstream lines(text);
  std::string l;
  while (std::getline(lines, l)) {
    std::istringstream in(l);
    std::vector<std::string> tok;
    for (std::string t; in >> t;) tok.push_back(t);
    if (tok.size() != 6 || tok[0].find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string &obj = tok[1];
    const size_t dot = obj.find('.'), e = obj.find('e');
    // Six decimals put the exponent letter seven places after the point: in 1.250000e+01 the point
    // is at index 1 and the e at index 8. This keeps other six-word lines from passing as
    // iteration lines.
    if (dot == std::string::npos || e == std::string::npos || e - dot != 7) continue;
    if (tok[5].find_first_not_of("0123456789") != std::string::npos) continue;
    its.push_back(std::stoi(tok[0]));
  }
  return its;
}

// Owns one context from QB_new to QB_free. The context holds the address of out for its output, so
// a LoopSolve has to stay where it was constructed.
struct LoopSolve {
  QBX_context *kc = nullptr;
  std::string out;
  qbtest::TestProblem prob;
  explicit LoopSolve(double x0 = 3.0, double x1 = 3.0, int outlev = 1) : prob(tinyQuadratic(x0, x1)) {
    gS = Script();
    EXPECT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", outlev), 0);
    // The steps compare barX directly with kTarget, so presolve and scaling are turned off to keep
    // the internal variables in the model's order and units.
    EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", 0), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "scale", 0), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", 1), 0);
    EXPECT_EQ(qbtest::buildProblemModel(kc, prob), 0);
    kc->barIterate.loopSteps = &kTinySteps;
  }
  ~LoopSolve() {
    kc->soConeData.nCones = 0;
    QB_free(&kc);
  }
  std::vector<double> solution() {
    // NAN makes a value that was never filled in fail the EXPECT_NEAR checks, since a comparison
    // with NaN is false.
    std::vector<double> x(2, NAN);
    EXPECT_EQ(QB_get_var_primal_values_all(kc, x.data()), 0);
    return x;
  }
};

}  // namespace

// The start (3, 3) has errors 2 and 5, and the larger one decides: 5/2^32 is about 1.16e-9, still
// above the tolerance, and 5/2^33 is about 5.8e-10.
TEST(BarrierLoop, DirectStepsConvergeToTheMinimiserAndCountAcceptedSteps) {
  LoopSolve r;
  EXPECT_EQ(QB_solve(r.kc), 0) << r.out;
  const std::vector<double> x = r.solution();
  EXPECT_NEAR(x[0], kTarget[0], 1e-8);
  EXPECT_NEAR(x[1], kTarget[1], 1e-8);
  // Halving the distance 5 from 1e-9: ceil(log2(5e9)) = 33 accepted steps.
  EXPECT_EQ(gS.accepted, 33);
  EXPECT_EQ(r.kc->iterCount, gS.accepted);
  EXPECT_EQ(QBX_get_number_iters(r.kc), gS.accepted);
  EXPECT_EQ(r.kc->numMinorIters, gS.acceptCalls);
  EXPECT_EQ(QBX_get_number_cg_iters(r.kc), 0);
  EXPECT_EQ(gS.tangentialSteps, 0);
  // State 5 marks a finished run, which crossoverFollows requires.
  EXPECT_EQ(r.kc->solveState, 5);
}

TEST(BarrierLoop, RejectedAndUndefinedDirectStepsFallBackToTheCgStep) {
  struct Case {
    const char *name;
    int rejectAttempt, nanAttempt;
    const char *warning;  // printed with debug 1
  } cases[] = {{"rejected", 4, -1, nullptr}, {"NaN entry", -1, 4, "WARNING: primal step undefined (1 components)\n"}};
  for (const Case &c : cases) {
    LoopSolve r;
    gS.rejectAttempt = c.rejectAttempt;
    gS.nanAttempt = c.nanAttempt;
    ASSERT_EQ(QB_set_int_param_by_name(r.kc, "debug", 1), 0);
    EXPECT_EQ(QB_solve(r.kc), 0) << c.name << r.out;
    const std::vector<double> x = r.solution();
    EXPECT_NEAR(x[0], kTarget[0], 1e-8) << c.name;
    EXPECT_NEAR(x[1], kTarget[1], 1e-8) << c.name;
    // One CG step in the whole solve shows that the loop returns to Direct steps after the
    // fallback.
    EXPECT_EQ(gS.tangentialSteps, 1) << c.name;
    // The CG step's iterations reach the solve's count; a rejected attempt is a minor
    // iteration, not an accepted one.
    EXPECT_EQ(QBX_get_number_cg_iters(r.kc), 3) << c.name;
    EXPECT_EQ(r.kc->iterCount, gS.accepted) << c.name;
    EXPECT_EQ(r.kc->numMinorIters, gS.acceptCalls) << c.name;
    if (c.rejectAttempt >= 0) {
      EXPECT_EQ(r.kc->numMinorIters, gS.accepted + 1) << c.name;
    }
    if (c.warning != nullptr) {
      EXPECT_EQ(count(r.out, c.warning), 1) << c.name << r.out;
    }
  }
}

// The error is 0 at the first convergence test, so the run ends with tinyAccept never called.
TEST(BarrierLoop, StartAtTheMinimiserPrintsTheStationaryPointWarningAndTakesNoStep) {
  LoopSolve r(kTarget[0], kTarget[1]);
  EXPECT_EQ(QB_solve(r.kc), 0) << r.out;
  EXPECT_EQ(count(r.out, "\nWARNING: The initial point is a stationary point and only the first order\n"
                         "         optimality conditions have been verified.\n"),
            1)
      << r.out;
  EXPECT_EQ(gS.acceptCalls, 0);
  EXPECT_EQ(r.kc->iterCount, 0);
}

TEST(BarrierLoop, IterationLinesEveryTenthAtOutlevTwoWithTheLastOneAtTheEnd) {
  struct Case {
    int outlev, maxcrossit, iters;
    std::vector<int> lines;
  } cases[] = {
      {2, 0, 23, {10, 20, 23}},
      {2, 0, 20, {10, 20}},
      {2, 1, 23, {10, 20}},  // crossover follows: no closing line of the barrier, crossover's own
      {3, 0, 4, {1, 2, 3, 4}},
  };
  // The row with 20 iterations checks that a last iteration which already falls on the cadence is
  // not printed twice.
  for (const Case &c : cases) {
    LoopSolve r(3.0, 3.0, c.outlev);
    gS.convergeAtIter = c.iters;
    // A tolerance of 0 leaves the iteration count to end the run. With steps of 0.01 the error
    // after 23 iterations is still about 4.0, so the distance cannot end it first.
    gS.tol = 0.0;
    gS.stepFraction = 0.01;
    ASSERT_EQ(QB_set_int_param_by_name(r.kc, "bar_maxcrossit", c.maxcrossit), 0);
    EXPECT_EQ(QB_solve(r.kc), 0) << r.out;
    std::vector<int> lines = c.lines;
    if (c.maxcrossit > 0) {
      // Crossover continues the count and closes with its last line.
      EXPECT_GT(r.kc->iterCount, c.iters);
      if (r.kc->iterCount % 10 != 0) lines.push_back(r.kc->iterCount);
    }
    EXPECT_EQ(iterationLines(r.out), lines) << "outlev " << c.outlev << " iters " << c.iters << "\n" << r.out;
  }
}

// Each run continues from the point the previous one reached, so the total stays at the 33 steps
// of an uninterrupted solve.
TEST(BarrierLoop, RestartsRunAgainAndKeepTheSolveCounters) {
  LoopSolve r;
  gS.restartAtIter = 3;
  gS.maxRestarts = 2;
  ASSERT_EQ(QB_set_int_param_by_name(r.kc, "debug", 2), 0);
  EXPECT_EQ(QB_solve(r.kc), 0) << r.out;
  EXPECT_EQ(gS.restarts, 2);
  EXPECT_EQ(gS.startups, 3);
  // One start line per run, with the solve state the run starts in.
  EXPECT_EQ(count(r.out, "--- Debug: start barrier alg (status="), 3) << r.out;
  EXPECT_EQ(count(r.out, "--- Debug: start barrier alg (status=4)\n"), 3) << r.out;
  const std::vector<double> x = r.solution();
  EXPECT_NEAR(x[0], kTarget[0], 1e-8);
  EXPECT_NEAR(x[1], kTarget[1], 1e-8);
  // Accepted steps and attempts over all runs of the solve.
  EXPECT_EQ(gS.accepted, 33);
  EXPECT_EQ(r.kc->iterCount, 33);
  EXPECT_EQ(r.kc->numMinorIters, gS.acceptCalls);
  // Two runs of 3 accepted steps came before the last restart, which leaves 27 for the final run.
  EXPECT_EQ(r.kc->barIterate.itersSinceRestart, 33 - 6);
}

namespace {
// Not part of Script, so constructing a LoopSolve does not reset it; the test sets it to 0 itself.
int gNewPointCalls = 0;
int stopAtThird(QBX_context *, const double *, const double *, void *) {
  return ++gNewPointCalls >= 3 ? QB_RC_STOPPED_BY_USER : 0;
}
}  // namespace

TEST(BarrierLoop, HostStopInTheNewPointCallbackEndsWithMinus504) {
  LoopSolve r;
  gNewPointCalls = 0;
  ASSERT_EQ(QB_set_newpt_callback(r.kc, stopAtThird, nullptr), 0);
  // Crossover is allowed here, so its absence has to come from the stop and not from a limit of 0.
  ASSERT_EQ(QB_set_int_param_by_name(r.kc, "bar_maxcrossit", 5), 0);
  ASSERT_EQ(QB_set_int_param_by_name(r.kc, "debug", 1), 0);
  EXPECT_EQ(QB_solve(r.kc), QB_RC_STOPPED_BY_USER) << r.out;
  EXPECT_EQ(gNewPointCalls, 3);
  EXPECT_EQ(gS.accepted, 3);
  EXPECT_NE(r.out.find("EXIT: Termination by user."), std::string::npos) << r.out;
  // A stop by the host is never followed by crossover.
  EXPECT_EQ(count(r.out, "Crossover skipped"), 0) << r.out;
  EXPECT_EQ(count(r.out, "Starting crossover mode..."), 0) << r.out;
}

// The error first meets 1e-6 after 23 steps (5/2^23 is about 6.0e-7). Refinement then starts and
// its attempt is rejected. Unlike a rejection in the normal course, this brings no CG attempt, and
// the solve still returns 0 for the point already converged.
TEST(BarrierLoop, RejectedStepAfterARefinementStartEndsAsConverged) {
  LoopSolve r(3.0, 3.0, 2);
  gS.tol = 1e-6;
  gS.rejectAfterRefinement = true;
  ASSERT_EQ(QB_set_int_param_by_name(r.kc, "bar_refinement", 1), 0);
  EXPECT_EQ(QB_solve(r.kc), 0) << r.out;
  EXPECT_EQ(r.kc->barIterate.refineCount, 1);
  EXPECT_EQ(count(r.out, "Attempting refinement of barrier solution...\n"), 1) << r.out;
  // The refinement's only attempt was rejected.
  EXPECT_EQ(gS.acceptCalls, gS.accepted + 1);
}

// A rejected Direct step would normally lead to the CG step. For an SOCP the run ends instead, and
// feasiblePointFound, set by tinyTest, selects between the two return codes.
TEST(BarrierLoop, CgStepNeededWithNativeConesFailsAnSocp) {
  for (bool feasible : {false, true}) {
    LoopSolve r;
    gS.socp = true;
    gS.feasibleAtStop = feasible;
    gS.rejectAttempt = 0;  // the first step: no accepted point needs the cone scaling
    EXPECT_EQ(QB_solve(r.kc), feasible ? -102 : -202) << r.out;
    EXPECT_EQ(gS.tangentialSteps, 0);
    EXPECT_EQ(r.kc->solveState, 5);
  }
}

// Sets the fields the rule reads by hand, without a solve. A finished state, a positive
// bar_maxcrossit and at least one dual row are all needed. Outside a node subproblem the failure
// codes listed rule crossover out; inside one, -100, -200, -201 and -300 let it follow, while the
// -4xx and -50x codes do not.
TEST(BarrierDispatch, CrossoverFollowsOnlyAFinishedRunWithMultipliers) {
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  struct Case {
    int solveState, returnCode, maxcrossit, nDual, node, follows;
  } cases[] = {
      {5, 0, 1, 1, 0, 1},     {5, 0, 0, 1, 0, 0},     {5, 0, 1, 0, 0, 0},     {4, 0, 1, 1, 0, 0},
      {5, -200, 1, 1, 0, 0},  {5, -200, 1, 1, 1, 1},  {5, -201, 5, 3, 1, 1},  {5, -504, 1, 1, 1, 0},
      {5, -400, 1, 1, 1, 0},  {5, -410, 1, 1, 1, 0},  {5, -412, 1, 1, 1, 0},  {5, -502, 1, 1, 1, 0},
      {5, -503, 1, 1, 1, 0},  {5, -504, 1, 1, 0, 0},  {5, -100, 1, 1, 1, 1},  {5, -300, 1, 1, 1, 1},
  };
  for (const Case &c : cases) {
    kc->solveState = c.solveState;
    kc->returnCode = c.returnCode;
    kc->bar_maxcrossit = c.maxcrossit;
    kc->barIterate.nDual = c.nDual;
    kc->isNodeSubproblem = c.node;
    EXPECT_EQ(crossoverFollows(kc), c.follows) << "rc " << c.returnCode << " node " << c.node;
  }
  // nDual was set with no arrays allocated to match, so it goes back to 0 before the context is
  // freed.
  kc->barIterate.nDual = 0;
  kc->isNodeSubproblem = 0;
  QB_free(&kc);
}

TEST(BarrierDispatch, CrossoverFollowsAFinishedRunAndKeepsItsMinimiser) {
  struct Case {
    int maxcrossit, outlev;
    bool crossover, message;
  } cases[] = {{1, 2, true, true}, {1, 1, true, false}, {0, 2, false, false}};
  for (const Case &c : cases) {
    LoopSolve r(3.0, 3.0, c.outlev);
    ASSERT_EQ(QB_set_int_param_by_name(r.kc, "bar_maxcrossit", c.maxcrossit), 0);
    EXPECT_EQ(QB_solve(r.kc), 0) << r.out;
    EXPECT_EQ(count(r.out, "Starting crossover mode...\n"), c.message ? 1 : 0) << r.out;
    EXPECT_EQ(count(r.out, "Crossover skipped"), 0) << r.out;
    // Crossover hands the solve to algorithm 3, and workingAlgorithm keeps that value afterwards.
    // The row with outlev 1 shows that crossover runs even when its message is not printed.
    EXPECT_EQ(r.kc->workingAlgorithm, c.crossover ? 3 : 1);
    EXPECT_EQ(r.kc->activeSet.crossover, c.crossover ? 1 : 0);
    const std::vector<double> x = r.solution();
    EXPECT_NEAR(x[0], kTarget[0], 1e-8);
    EXPECT_NEAR(x[1], kTarget[1], 1e-8);
  }
}

TEST(BarrierDispatch, RepeatedSolvesAndRestartsReleaseEverythingOnce) {
  LoopSolve r;
  for (int k = 0; k < 3; ++k) {
    gS.restartAtIter = 2;
    gS.maxRestarts = 1;
    // gS is reset once per LoopSolve, not per solve. Without this line the limit of one restart
    // would be used up in the first solve, and the later ones would not restart.
    gS.restarts = 0;
    EXPECT_EQ(QB_solve(r.kc), 0) << r.out;
    const BAR_iterate &b = r.kc->barIterate;
    EXPECT_NE(b.barX, nullptr);  // the last run's data stays until the next release
  }
  freeLinearSolverData(r.kc);
  freeLinearSolverData(r.kc);  // a second release finds nothing to release
  EXPECT_EQ(r.kc->barIterate.barX, nullptr);
  EXPECT_EQ(r.kc->barIterate.cIterate, nullptr);
  EXPECT_EQ(r.kc->barIterate.lambdaReported, nullptr);
}

// The scripted steps are still installed, so a startup count of 0 shows that the barrier loop was
// not entered. These algorithms work from the problem's own objective, gradient and Hessian
// callbacks.
TEST(BarrierDispatch, ActiveSetAlgorithmRunsWithoutTheBarrier) {
  for (int alg : {3, 4}) {
    LoopSolve r;
    ASSERT_EQ(QB_set_int_param_by_name(r.kc, "algorithm", alg), 0);
    EXPECT_EQ(QB_solve(r.kc), 0) << r.out;
    EXPECT_EQ(gS.startups, 0);
    // Within the default optimality tolerance (1e-6) of the minimiser.
    const std::vector<double> x = r.solution();
    EXPECT_NEAR(x[0], kTarget[0], 1e-6);
    EXPECT_NEAR(x[1], kTarget[1], 1e-6);
  }
}
