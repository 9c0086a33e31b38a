// The run driver of a mixed-integer solve, driven from the start point through the real node
// routines (node models, child solves, branching rules) on small convex MINLPs: branch and bound
// and the hybrid method must both reach the optimum found by brute-force enumeration of the
// integer variables (each assignment solved as a continuous problem in a fresh context). Also
// the paths that end early (integral root, infeasible root, evaluation failure, wrong state,
// missing MISQP method) and what the driver gives back to the context after the solve (the cut
// options it switched off, the jump point and time limits around the MISQP method).
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "context/jump.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "minlp/bb_loop.h"
#include "minlp/hqg.h"
#include "minlp/minlp_driver.h"
#include "minlp/minlp_run.h"
#include "minlp/minlp_tree.h"
#include "minlp/lincons.h"
#include "cuts/cut_pool.h"
#include "minlp/node_callback.h"
#include "minlp/node_cuts.h"
#include "minlp/node_model.h"
#include "minlp/node_solve.h"
#include "minlp/node_solve_fixture.h"
#include "minlp/convex_minlp_cases.h"

namespace qbtest {
namespace {

const double kInf = 1e20;

using DriverCase = ConvexMinlpCase;

// The shared convex cases by name.
const DriverCase &caseNamed(const char *name) {
  for (const DriverCase &d : convexMinlpCases())
    if (std::string(d.name) == name) return d;
  ADD_FAILURE() << "no case " << name;
  return convexMinlpCases()[0];
}

// What the MISQP stand-ins saw and did.
struct MisqpProbe {
  int created = 0, ran = 0, freed = 0;
  QBX_jumpFrame *jumpSeen = nullptr;
};
MisqpProbe *gProbe = nullptr;
QBX_context *gProbeCtx = nullptr;

void *probeCreate(QBX_context *, int, FILE *, MINLP_run *, double *, double *) {
  ++gProbe->created;
  return gProbe;
}

// Behaves as a nested continuous solve on the same context that leaves its own (dead) jump
// frame and the MIP time limits behind.
int probeRun(void *record, double *, double *, int, double *obj, double *, double *, double *, double *, double *,
             void *) {
  MisqpProbe *p = static_cast<MisqpProbe *>(record);
  ++p->ran;
  QBX_context *ctx = gProbeCtx;
  p->jumpSeen = ctx->jumpPoint;
  static QBX_jumpFrame dead;
  ctx->jumpPoint = &dead;
  ctx->maxtimecpu = ctx->mip_maxtimecpu;
  ctx->maxtime_real = ctx->mip_maxtimereal;
  ctx->mipHaveIncumbent = 1;  // the method's incumbent updates set the context's flag
  *obj = 0.0;
  return 0;
}

void probeFree(void *record, QBX_context *) { ++static_cast<MisqpProbe *>(record)->freed; }

class DriverTest : public ::testing::Test {
 protected:
  static int capture(const char *text, void *user) {
    static_cast<std::string *>(user)->append(text);
    return 0;
  }
  void TearDown() override { release(); }
  static const MINLP_childOps *ops() { return searchChildOps(); }
  // With the cut selection of relaxations (root cuts reach the node models through the pools).
  static const MINLP_childOps *opsWithCuts() {
    static const MINLP_childOps o = [] {
      MINLP_childOps t = *ops();
      NODEsetCutRoutines(&t);
      return t;
    }();
    return &o;
  }
  void release() {
    MINLPfreeRun(run);
    run = nullptr;
    if (parent != nullptr) {
      EXPECT_EQ(QB_free(&parent), 0);
    }
    out.clear();
  }
  // The parent with the case's model prepared as the mixed-integer solve prepares it (a
  // continuous solve), the variable types and resolved options, and a run record.
  void prepare(const DriverCase &d, int method, const std::function<void(QBX_context *)> &options = nullptr) {
    model = toModel(d);
    ASSERT_EQ(QB_new(&parent), 0);
    ASSERT_EQ(QB_set_puts_callback(parent, capture, &out), 0);
    buildModel(parent, model, false, false);
    parent->outlev = 0;
    tightTolerances(parent);
    const int prepared = QB_solve(parent);
    if (infeasibleModel)
      ASSERT_TRUE(prepared <= -200 && prepared >= -299) << prepared;
    else
      ASSERT_EQ(prepared, 0);
    tightTolerances(parent);
    parent->outlev = 2;
    parent->mip_outlevel = 1;
    plainSearchOptions(parent, method);
    if (options) options(parent);
    n = parent->numVars;
    m = parent->numCons;
    markIntegersAndStartClocks(parent, d.types);
    if (HasFatalFailure()) return;
    // Start at the lower bounds.
    x = d.xLo;
    lambda.assign(static_cast<size_t>(n + m), 0.0);
    c.assign(static_cast<size_t>(m), 0.0);
    objGrad.assign(static_cast<size_t>(n), 0.0);
    jac.assign(static_cast<size_t>(parent->nnzJ) + 1, 0.0);
    bool linear = true;
    for (const Term &t : d.terms)
      if (t.v2 >= 0) linear = false;
    ASSERT_EQ(runProtected(parent, [&] {
      run = MINLPcreateRun(parent, linear ? 1 : 0, 1);
      run->nodeOps.solveRelaxation = NODEsolveRelaxation;
      run->nodeOps.callUserCallback = NODEcallUserCallback;
      run->nodeOps.dump = NODEdump;
      run->childOps = withCutRoutines ? opsWithCuts() : ops();
      MINLPsetDriverOps(run, &driverOps);
      return 0;
    }), 0);
  }
  int drive(int evalRequest = 0) {
    int rc = 0;
    const int prc = runProtected(parent, [&] {
      rc = MINLPrun(run, x.data(), lambda.data(), evalRequest, &obj, c.data(), objGrad.data(), jac.data(), nullptr,
                    nullptr, nullptr);
      return 0;
    });
    return prc != 0 ? prc : rc;
  }
  MinlpCase model{};
  bool infeasibleModel = false;
  bool withCutRoutines = false;  // the continuous model is infeasible (its preparing solve says so)
  QBX_context *parent = nullptr;
  std::string out;
  MINLP_run *run = nullptr;
  MINLP_driverOps driverOps{};
  std::vector<double> x, lambda, c, objGrad, jac;
  double obj = 0.0;
  int n = 0, m = 0;
};

bool has(const std::string &text, const char *line) { return text.find(line) != std::string::npos; }

TEST_F(DriverTest, BranchAndBoundAndHybridMethodReachTheBruteForceOptimum) {
  for (const DriverCase &d : convexMinlpCases()) {
    double best = 0.0;
    std::vector<double> bestX;
    ASSERT_TRUE(bruteForceOptimum(d, &best, &bestX)) << d.name;
    for (int method : {1, 2}) {
      SCOPED_TRACE(std::string(d.name) + (method == 1 ? " / branch and bound" : " / hybrid"));
      prepare(d, method);
      if (HasFatalFailure()) return;
      const int rc = drive();
      EXPECT_TRUE(rc == 0 || rc == -403) << rc << "\n" << out;
      ASSERT_TRUE(MINLPhasIncumbent(run)) << out;
      EXPECT_NEAR(MINLPgetIncumbentObj(run), best, 1e-6 * fmax(1.0, fabs(best))) << out;
      EXPECT_NEAR(obj, best, 1e-6 * fmax(1.0, fabs(best)));
      EXPECT_EQ(MINLPcountIntInfeas(parent, run->incumbentX), 0);
      EXPECT_TRUE(has(out, "Quembra solving root node relaxation\n")) << out;
      EXPECT_TRUE(has(out, method == 1 ? "Quembra using Branch and Bound method.\n"
                                       : "Quembra using Hybrid QG method.\n"))
          << out;
      EXPECT_EQ(run->state, 10);
      // Finished: no further call.
      out.clear();
      EXPECT_EQ(drive(), -600);
      EXPECT_TRUE(has(out, "*** ERROR Cannot call MINLPrun when state is 10\n")) << out;
      EXPECT_EQ(run->state, 11);
      if (method == 2) printf("[ hqg ] %-34s optimum %.8g nodes %d solves %d\n", d.name, best,
                              MINLPgetNumNodes(run), MINLPgetNumSolves(run));
      release();
    }
  }
}

// An integral root relaxation ends after its fixed-integer NLP: code 0, one node, no method.
TEST_F(DriverTest, IntegralRootEndsAfterTheFixedIntegerNlp) {
  // min (x0 - 2)^2 + (x1 - 1)^2 + y^2, x0 + x1 + y >= 1, x integer in [0, 5].
  const DriverCase d = {"integral root", 0, {1, 1, 0}, {0, 0, -2}, {5, 5, 2}, {1}, {kInf},
                        {{-1, 0, 0, 1}, {-1, 0, -1, -4}, {-1, 1, 1, 1}, {-1, 1, -1, -2}, {-1, 2, 2, 1},
                         {0, 0, -1, 1}, {0, 1, -1, 1}, {0, 2, -1, 1}}};
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    prepare(d, method);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(drive(), 0) << out;
    EXPECT_EQ(run->state, 10);
    EXPECT_EQ(MINLPgetNumNodes(run), 1);
    ASSERT_TRUE(MINLPhasIncumbent(run));
    EXPECT_NEAR(MINLPgetIncumbentObj(run), -5.0, 1e-6);  // objective constants are not modelled
    EXPECT_NEAR(x[0], 2.0, 1e-6);
    EXPECT_NEAR(x[1], 1.0, 1e-6);
    EXPECT_FALSE(has(out, "Quembra using")) << out;
    release();
  }
}

// An integral root whose relaxation ended short of optimality proves nothing: min 1.5 x1^2 -
// 4 x0 - x1 with x0 free is unbounded below; without presolve the root relaxation stalls far out
// (-102) at an integral point, and its fixed-integer NLP goes further still, below the root's
// bound. Neither method may call that solved (0 needs an incumbent within the gaps of the bound).
TEST(DriverIntegralRoot, AnUnprovenRootBoundIsNoOptimalityClaim) {
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
    ASSERT_EQ(QB_set_var_lobnd(kc, 1, -3.0), 0);
    ASSERT_EQ(QB_set_var_upbnd(kc, 1, 0.0), 0);
    ASSERT_EQ(QB_set_var_type(kc, 1, QB_VARTYPE_INTEGER), 0);
    ASSERT_EQ(QB_add_obj_quadratic_term(kc, 1, 1, 1.5), 0);
    ASSERT_EQ(QB_add_obj_linear_term(kc, 0, -4.0), 0);
    ASSERT_EQ(QB_add_obj_linear_term(kc, 1, -1.0), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "presolve", 0), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "mip_method", method), 0);
    EXPECT_NE(QB_solve(kc), 0);
    QB_free(&kc);
  }
}

// A convex model whose root relaxation is infeasible ends with the relaxation's code.
TEST_F(DriverTest, InfeasibleRootOfAConvexModelEndsWithItsCode) {
  // min x0 + x1, x0 + x1 >= 11, x integer in [0, 5].
  const DriverCase d = {"infeasible", 0, {1, 1}, {0, 0}, {5, 5}, {11}, {kInf},
                        {{-1, 0, -1, 1}, {-1, 1, -1, 1}, {0, 0, -1, 1}, {0, 1, -1, 1}}};
  infeasibleModel = true;
  prepare(d, 1);
  ASSERT_FALSE(HasFatalFailure());
  const int rc = drive();
  EXPECT_LE(rc, -200) << out;
  EXPECT_GE(rc, -299) << out;
  EXPECT_EQ(run->state, 10);
  EXPECT_FALSE(MINLPhasIncumbent(run));
}

// The start point's evaluation reported failed: -502 with the two lines, state 11.
TEST_F(DriverTest, StartPointThatCannotBeEvaluatedFails) {
  prepare(caseNamed("integer points in a disc"), 1);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(drive(1), -502);
  EXPECT_TRUE(has(out, "ERROR: Could not evaluate objective or constraints at the initial point.\n")) << out;
  EXPECT_TRUE(has(out, "       Please choose an initial point where all functions are defined.\n")) << out;
  EXPECT_EQ(run->state, 11);
}

TEST_F(DriverTest, UnknownStateFails) {
  prepare(caseNamed("integer points in a disc"), 1);
  ASSERT_FALSE(HasFatalFailure());
  run->state = 42;
  EXPECT_EQ(drive(), -600);
  EXPECT_TRUE(has(out, "*** Reached unknown state 42  <MINLPrun>.\n")) << out;
  EXPECT_EQ(run->state, 11);
}

// mip_method 3 builds no tree and evaluates nothing; without a continuous solve entry for its
// nested solve the method ends with -600 and a line naming what is missing.
TEST_F(DriverTest, MisqpWithoutAContinuousSolveEntryFailsClearly) {
  prepare(caseNamed("integer points in a disc"), 3);
  ASSERT_FALSE(HasFatalFailure());
  run->childOps = nullptr;
  EXPECT_EQ(drive(), -600);
  EXPECT_TRUE(has(out, "Quembra using Mixed-Integer Sequential Quadratic Programming (MISQP) method.\n")) << out;
  EXPECT_TRUE(has(out, "ERROR: The continuous solve entry of the MISQP method is not available in this build.\n"))
      << out;
  EXPECT_EQ(run->tree, nullptr);
  EXPECT_NE(run->misqpRecord, nullptr);
  EXPECT_EQ(run->state, 10);
}

// The MISQP method runs a nested continuous solve on the solve's own context, whose entry
// records its jump point and the MIP time limits there. The driver gives both back: a later
// failure must land in this solve's protected call, and the host's limits must stay.
TEST_F(DriverTest, MisqpRunLeavesTheJumpPointAndTimeLimitsAsTheyWere) {
  MisqpProbe probe;
  gProbe = &probe;
  driverOps.misqpCreate = probeCreate;
  driverOps.misqpRun = probeRun;
  driverOps.misqpFree = probeFree;
  prepare(caseNamed("integer points in a disc"), 3, [](QBX_context *ctx) {
    ctx->maxtimecpu = 500.0;
    ctx->maxtime_real = 600.0;
    ctx->mip_maxtimecpu = 7.0;
    ctx->mip_maxtimereal = 8.0;
  });
  ASSERT_FALSE(HasFatalFailure());
  gProbeCtx = parent;
  int rc = 1;
  QBX_jumpFrame *outer = nullptr;
  const int prc = runProtected(parent, [&] {
    outer = parent->jumpPoint;
    rc = MINLPrun(run, x.data(), lambda.data(), 0, &obj, c.data(), objGrad.data(), jac.data(), nullptr, nullptr,
                  nullptr);
    // A failure after the method must come back here, not into the method's dead frame (which
    // is never jumped to: the test would crash rather than fail).
    if (parent->jumpPoint != outer) return 1;
    jumpBack(parent, -503);
    return 0;
  });
  EXPECT_EQ(prc, -503);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(probe.created, 1);
  EXPECT_EQ(probe.ran, 1);
  EXPECT_EQ(probe.jumpSeen, outer);
  EXPECT_TRUE(MINLPhasIncumbent(run));
  EXPECT_EQ(parent->maxtimecpu, 500.0);
  EXPECT_EQ(parent->maxtime_real, 600.0);
  EXPECT_TRUE(has(out, "Quembra using Mixed-Integer Sequential Quadratic Programming (MISQP) method.\n")) << out;
  EXPECT_EQ(run->tree, nullptr);
  MINLPfreeRun(run);
  run = nullptr;
  EXPECT_EQ(probe.freed, 1);
  gProbe = nullptr;
  gProbeCtx = nullptr;
}

// Root cuts asked for while the root has no pool for generated cuts: the four cut families are
// switched off for the rest of the solve, and given back when the run is released.
TEST_F(DriverTest, CutOptionsSwitchedOffForTheSolveAreGivenBack) {
  prepare(caseNamed("integer points in a disc"), 1, [](QBX_context *ctx) {
    ctx->mip_knapsack = 1;
    ctx->mip_zerohalf = 0;
    ctx->mip_clique = 0;
    ctx->mip_mir = 0;
  });
  ASSERT_FALSE(HasFatalFailure());
  parent->mip_zerohalf = 2;  // node-only families and the MIR switch are switched off too
  parent->mip_clique = 2;
  const int rc = drive();
  EXPECT_TRUE(rc == 0 || rc == -403) << rc << out;
  ASSERT_EQ(MINLPusesCutPools(run), 0);
  EXPECT_EQ(parent->mip_knapsack, 0);
  EXPECT_EQ(parent->mip_zerohalf, 0);
  EXPECT_EQ(parent->mip_clique, 0);
  MINLPfreeRun(run);
  run = nullptr;
  EXPECT_EQ(parent->mip_knapsack, 1);
  EXPECT_EQ(parent->mip_zerohalf, 2);
  EXPECT_EQ(parent->mip_clique, 2);
  EXPECT_EQ(parent->mip_mir, 0);
}

// A node solve that answers with a positive code (a request neither method can serve) ends the
// run with -600 and an ERROR line, in the root solve of the driver and in the methods' node
// solves; it is never taken for a result.
int gSolveCalls = 0;
int gPositiveAfter = 0;
int positiveAfter(MINLP_node *node, double *x, double *lambda, int evalStatus, double *obj, double *c, void *user,
                  int *iters, double *afe, double *rfe, double *aoe, double *roe, float *seconds) {
  if (gSolveCalls++ >= gPositiveAfter) {
    *obj = 0.0;
    return 3;
  }
  return NODEsolveRelaxation(node, x, lambda, evalStatus, obj, c, user, iters, afe, rfe, aoe, roe, seconds);
}

TEST_F(DriverTest, PositiveNodeSolveCodeIsNeverAResult) {
  struct Row {
    int method, after;
  };
  // Solve 0 is the fixed-integer NLP of the integral start point, 1 the root relaxation, 2 the
  // first node solve of the method.
  for (const Row &r : std::vector<Row>{{1, 1}, {1, 2}, {2, 1}, {2, 2}}) {
    SCOPED_TRACE(std::to_string(r.method) + " / " + std::to_string(r.after));
    prepare(caseNamed("integer points in a disc"), r.method);
    ASSERT_FALSE(HasFatalFailure());
    gSolveCalls = 0;
    gPositiveAfter = r.after;
    run->nodeOps.solveRelaxation = positiveAfter;
    EXPECT_EQ(drive(), -600);
    EXPECT_TRUE(has(out, "ERROR: node subproblem solve returned 3.\n")) << out;
    EXPECT_EQ(gSolveCalls, r.after + 1);
    EXPECT_EQ(run->state, r.after == 1 ? 11 : 10);
    release();
  }
}

// A node solver that keeps failing (neither a solution nor infeasibility) ends the hybrid method
// as a subproblem solve limit, with an ERROR line naming the failed code: that code itself (an
// iteration limit here, -301 from an unbounded master elsewhere) does not describe the model.
// The model's integers have no upper bound, so branching on the unchanged point could go on
// without end; the node limit only stops a run that never gives up.
int gFailAfter = 0;
int failsAfter(MINLP_node *node, double *x, double *lambda, int evalStatus, double *obj, double *c, void *user,
               int *iters, double *afe, double *rfe, double *aoe, double *roe, float *seconds) {
  if (gSolveCalls++ >= gFailAfter) {
    *obj = 0.0;
    return QB_RC_ITER_LIMIT_INFEASIBLE;
  }
  return NODEsolveRelaxation(node, x, lambda, evalStatus, obj, c, user, iters, afe, rfe, aoe, roe, seconds);
}

TEST_F(DriverTest, HybridMethodGivesUpOnANodeSolverThatKeepsFailing) {
  DriverCase d = caseNamed("integer points in a disc");
  d.xUp = {kCaseInf, kCaseInf};
  prepare(d, 2, [](QBX_context *ctx) { ctx->mip_maxnodes = 5000; });
  ASSERT_FALSE(HasFatalFailure());
  gSolveCalls = 0;
  gFailAfter = 2;  // the start point's NLP and the root relaxation are solved
  run->nodeOps.solveRelaxation = failsAfter;
  const int code = drive();
  EXPECT_EQ(code, MINLPhasIncumbent(run) ? MINLP_RC_MAXSOLVES_WITH_INCUMBENT : MINLP_RC_MAXSOLVES_NO_INCUMBENT) << out;
  EXPECT_TRUE(has(out, "node subproblem solves in a row failed; the last returned -410.\n")) << out;
  EXPECT_LT(MINLPgetNumNodes(run), 5000);
  release();
}

// The first master solve of each child of the root, when its point is fractional, answers as an LP
// that both simplex methods found dual infeasible from an infeasible point: the active-set
// methods' -200 with the LP back end's mark set (a ray; the LP is unbounded if feasible).
std::vector<const MINLP_node *> gRayNodes;
QBX_context *gRayParent = nullptr;
int rayOnFirstMasterBelowTheRoot(MINLP_node *node, double *x, double *lambda, int evalStatus, double *obj,
                                 double *c, void *user, int *iters, double *afe, double *rfe, double *aoe,
                                 double *roe, float *seconds) {
  const int rc = NODEsolveRelaxation(node, x, lambda, evalStatus, obj, c, user, iters, afe, rfe, aoe, roe, seconds);
  if (rc != 0 || node->isNlpSubproblem != 0 || node->level != 1 || node->childContext == nullptr) return rc;
  for (const MINLP_node *seen : gRayNodes)
    if (seen == node) return rc;
  gRayNodes.push_back(node);
  if (MINLPcountIntInfeas(gRayParent, x) == 0) return rc;
  node->childContext->lpModel.lpUnboundedFlag = 1;
  if (afe != nullptr) *afe = 1.0;
  return -200;
}

// Such a master proves nothing about the node's feasibility: the hybrid method pruned it as
// infeasible and lost the integer points below it.
TEST_F(DriverTest, HybridMethodDoesNotPruneAMasterWithARayFromAnInfeasibleStart) {
  for (const DriverCase &d : convexMinlpCases()) {
    double best = 0.0;
    std::vector<double> bestX;
    ASSERT_TRUE(bruteForceOptimum(d, &best, &bestX)) << d.name;
    SCOPED_TRACE(d.name);
    prepare(d, 2);
    if (HasFatalFailure()) return;
    gRayNodes.clear();
    gRayParent = parent;
    run->nodeOps.solveRelaxation = rayOnFirstMasterBelowTheRoot;
    const int rc = drive();
    EXPECT_TRUE(rc == 0 || rc == -403) << rc << "\n" << out;
    ASSERT_TRUE(MINLPhasIncumbent(run)) << out;
    EXPECT_NEAR(MINLPgetIncumbentObj(run), best, 1e-6 * fmax(1.0, fabs(best))) << out;
    release();
  }
}

// Root cuts of a knapsack model (knapsack covers derived before the tree) go into the root's pool
// and from there into the relaxations; both methods still reach the optimum.
TEST_F(DriverTest, RootKnapsackCutsKeepTheOptimum) {
  const DriverCase &d = caseNamed("binary knapsack");
  double best = 0.0;
  std::vector<double> bestX;
  ASSERT_TRUE(bruteForceOptimum(d, &best, &bestX));
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    withCutRoutines = true;
    prepare(d, method, [](QBX_context *ctx) { ctx->mip_knapsack = 1; });
    ASSERT_FALSE(HasFatalFailure());
    const int rc = drive();
    EXPECT_TRUE(rc == 0 || rc == -403) << rc << "\n" << out;
    ASSERT_GT(LINCONSgetNumRows(run->lincons), 0) << out;
    EXPECT_EQ(MINLPusesCutPools(run), 1);
    EXPECT_GE(poolGetNumGlobalCuts(NODEgetGenCutPool(TREEgetRoot(run->tree))), 1);
    ASSERT_TRUE(MINLPhasIncumbent(run));
    EXPECT_NEAR(MINLPgetIncumbentObj(run), best, 1e-6 * fmax(1.0, fabs(best)));
    EXPECT_EQ(parent->mip_knapsack, 1);
    release();
  }
}

// The root cutting-plane loop separates through the default cut round of the branch-and-bound
// hooks (with node knapsack covers, or root covers for the hybrid method) and keeps the optimum.
TEST_F(DriverTest, RootCuttingPlaneLoopKeepsTheOptimum) {
  const DriverCase &d = caseNamed("binary knapsack");
  double best = 0.0;
  std::vector<double> bestX;
  ASSERT_TRUE(bruteForceOptimum(d, &best, &bestX));
  struct Row {
    int method, knapsack;
  };
  for (const Row &r : std::vector<Row>{{1, 2}, {1, 3}, {2, 1}}) {
    SCOPED_TRACE(std::to_string(r.method) + " / " + std::to_string(r.knapsack));
    withCutRoutines = true;
    prepare(d, r.method, [&](QBX_context *ctx) {
      ctx->mip_knapsack = r.knapsack;
      ctx->mip_cutting_plane = 1;
    });
    ASSERT_FALSE(HasFatalFailure());
    const int rc = drive();
    EXPECT_TRUE(rc == 0 || rc == -403) << rc << "\n" << out;
    EXPECT_TRUE(has(out, "Quembra performing root node cutting plane algorithm\n")) << out;
    EXPECT_TRUE(has(out, "Root node cutting plane deduced ")) << out;
    ASSERT_TRUE(MINLPhasIncumbent(run));
    EXPECT_NEAR(MINLPgetIncumbentObj(run), best, 1e-6 * fmax(1.0, fabs(best)));
    if (r.method == 2) {
      EXPECT_EQ(run->bbRecord, nullptr);
    }
    int deduced = -1, rounds = -1;
    const size_t at = out.find("Root node cutting plane deduced ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(sscanf(out.c_str() + at, "Root node cutting plane deduced %d cuts in %d iterations", &deduced, &rounds), 2);
    if (r.method == 1) {
      EXPECT_GE(deduced, 1);  // node knapsack covers of the knapsack rows
      EXPECT_GE(rounds, 1);
    }
    release();
  }
}

// The heuristics before the method (feasibility pump, and MPEC on a model with binaries only)
// run through the driver; the method then still reaches the optimum.
TEST_F(DriverTest, HeuristicsBeforeTheMethodKeepTheOptimum) {
  struct Row {
    const char *name;
    int method, pump, mpec, terminate;
  };
  const std::vector<Row> rows = {
      {"integer least squares", 1, 1, 0, 1},
      {"integer least squares", 2, 1, 0, 2},
      {"binary knapsack", 1, 0, 1, 1},
      {"facility choice", 2, 1, 0, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.name) + " / " + std::to_string(r.method));
    const DriverCase &d = caseNamed(r.name);
    double best = 0.0;
    std::vector<double> bestX;
    ASSERT_TRUE(bruteForceOptimum(d, &best, &bestX));
    prepare(d, r.method, [&](QBX_context *ctx) {
      ctx->mip_heuristic_feaspump = r.pump;
      ctx->mip_heuristic_mpec = r.mpec;
      ctx->mip_heuristic_terminate = r.terminate;
      ctx->mip_heuristic_maxit = 20;
    });
    ASSERT_FALSE(HasFatalFailure());
    // Start away from every integer point the start-point test would take.
    for (size_t j = 0; j < x.size(); ++j) x[j] = 0.5 * (d.xLo[j] + d.xUp[j]) + 0.25;
    const int rc = drive();
    EXPECT_TRUE(rc == 0 || rc == -403) << rc << "\n" << out;
    EXPECT_TRUE(has(out, "Quembra searching for integer feasible point using heuristic\n")) << out;
    ASSERT_TRUE(MINLPhasIncumbent(run));
    EXPECT_NEAR(MINLPgetIncumbentObj(run), best, 1e-6 * fmax(1.0, fabs(best)));
    EXPECT_EQ(run->heuristic, nullptr);  // released after the phase
    release();
  }
}

// With mip_terminate 1 the first integer point of the heuristics ends the run (-404).
TEST_F(DriverTest, FirstHeuristicPointEndsTheRunWhenAskedTo) {
  const DriverCase &d = caseNamed("integer least squares");
  prepare(d, 1, [](QBX_context *ctx) {
    ctx->mip_heuristic_feaspump = 1;
    ctx->mip_terminate = 1;
  });
  ASSERT_FALSE(HasFatalFailure());
  for (size_t j = 0; j < x.size(); ++j) x[j] = 0.5 * (d.xLo[j] + d.xUp[j]) + 0.25;
  const int rc = drive();
  ASSERT_TRUE(MINLPhasIncumbent(run));
  EXPECT_EQ(MINLPcountIntInfeas(parent, run->incumbentX), 0);
  EXPECT_EQ(run->state, 10);
  EXPECT_EQ(rc, -404) << out;
  EXPECT_TRUE(has(out, "Quembra searching for integer feasible point using heuristic\n")) << out;
  EXPECT_FALSE(has(out, "Quembra using Branch and Bound method.\n")) << out;
}

}  // namespace
}  // namespace qbtest
