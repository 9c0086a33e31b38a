// The branch-and-bound loop on small convex MINLPs, run through the real node routines (node
// models, child solves, branching rules): the optimum it reaches is checked against brute-force
// enumeration of the integer variables, each assignment solved as a continuous problem in a fresh
// context. Also the node limit, the midpoints of unreliable nodes with infinite bounds and the
// handling of positive subproblem codes.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "context/memory.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "minlp/bb_loop.h"
#include "minlp/lincons.h"
#include "minlp/minlp_run.h"
#include "minlp/minlp_tree.h"
#include "minlp/node_callback.h"
#include "minlp/node_model.h"
#include "minlp/node_solve.h"
#include "minlp/pseudo_cost.h"
#include "minlp/node_solve_fixture.h"
#include "minlp/convex_minlp_cases.h"

namespace qbtest {
namespace {

using BbCase = ConvexMinlpCase;
const std::vector<BbCase> &bbCases() { return convexMinlpCases(); }

// Objective constant terms are not modelled: oracle and search see the same function.
class BbLoopTest : public ::testing::Test {
 protected:
  static int capture(const char *text, void *user) {
    static_cast<std::string *>(user)->append(text);
    return 0;
  }
  void TearDown() override {
    MINLPfreeRun(run);
    run = nullptr;
    if (parent != nullptr) {
      EXPECT_EQ(QB_free(&parent), 0);
    }
  }
  static const MINLP_childOps *ops() { return searchChildOps(); }
  static void tight(QBX_context *ctx) {
    ctx->feastol = ctx->opttol = 1e-10;
    ctx->feastolabs = ctx->opttolabs = 1e-10;
  }
  // The parent with the case's model prepared as the mixed-integer solve prepares it, a run with
  // its tree, the root's relaxation solved and queued, and the branch-and-bound record.
  void release() {
    MINLPfreeRun(run);
    run = nullptr;
    bb = nullptr;
    EXPECT_EQ(QB_free(&parent), 0);
    out.clear();
  }
  void prepare(const BbCase &b, const std::function<void(QBX_context *)> &options = nullptr,
               bool withPseudoCosts = false, int selectRule = 2) {
    model = toModel(b);
    ASSERT_EQ(QB_new(&parent), 0);
    ASSERT_EQ(QB_set_puts_callback(parent, capture, &out), 0);
    buildModel(parent, model, false, false);
    parent->outlev = 0;
    tight(parent);
    ASSERT_EQ(QB_solve(parent), 0);
    tight(parent);
    parent->mip_outlevel = 0;
    if (options) options(parent);
    n = parent->numVars;
    m = parent->numCons;
    markIntegersAndStartClocks(parent, b.types);
    if (HasFatalFailure()) return;
    x.assign(static_cast<size_t>(n), 0.0);
    lambda.assign(static_cast<size_t>(n + m), 0.0);
    c.assign(static_cast<size_t>(m), 0.0);
    int rootRc = 1;
    ASSERT_EQ(runProtected(parent, [&] {
      run = MINLPcreateRun(parent, 0, 1);
      run->tree = TREEcreate(parent, selectRule, 0, nullptr, run->objSense, 0, 0, 0, 0);
      LINCONScreate(n, m, parent, &run->lincons);
      run->nodeOps.solveRelaxation = NODEsolveRelaxation;
      run->nodeOps.callUserCallback = NODEcallUserCallback;
      run->nodeOps.dump = NODEdump;
      run->nodeOps.releaseMethodRecords = BBreleaseRunRecord;
      run->childOps = ops();
      MINLP_node *root = TREEgetRoot(run->tree);
      rootRc = NODEinitAppRelaxation(parent, run->lincons, run->rootLo, run->rootUp, root, 0, ops());
      if (rootRc != 1) return 0;
      rootRc = NODEsolveRelaxation(root, x.data(), lambda.data(), 0, &obj, c.data(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
      if (rootRc != 0) return 0;
      NODEstoreSolution(x.data(), root, obj);
      NODEsetBound(root, obj);
      for (int j = 0; j < n; ++j) run->rootX[j] = x[static_cast<size_t>(j)];
      TREEaddActive(root, run->tree);
      if (withPseudoCosts) run->pseudoCost = PSEUDOcreate(parent);
      bb = BBcreate(parent, 0, nullptr, run, run->tree, run->pseudoCost, run->lincons, run->rootLo, run->rootUp);
      return 0;
    }), 0);
    ASSERT_EQ(rootRc, 0) << b.name;
    // The root is branched at once: the cases are chosen so that its relaxation is fractional.
    ASSERT_GT(MINLPcountIntInfeas(parent, x.data()), 0) << b.name;
  }
  int runSearch() {
    int rc = 0;
    const int prc = runProtected(parent, [&] {
      rc = BBrun(bb, x.data(), lambda.data(), 0, &obj, c.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
      return 0;
    });
    return prc != 0 ? prc : rc;
  }
  static bool bruteForce(const BbCase &b, double *best, std::vector<double> *bestX) {
    return bruteForceOptimum(b, best, bestX);
  }
  MinlpCase model{};
  QBX_context *parent = nullptr;
  std::string out;
  MINLP_run *run = nullptr;
  BB_record *bb = nullptr;
  std::vector<double> x, lambda, c;
  double obj = 0.0;
  int n = 0, m = 0;
};

// Branching rules and selection rules under which the search must reach the optimum.
struct SearchConfig {
  const char *name;
  int branchRule;  // 2 and 3 with pseudo-costs (3: strong branching)
  int selectRule;
};

TEST_F(BbLoopTest, ReachesTheBruteForceOptimumOnEveryCase) {
  const std::vector<SearchConfig> configs = {
      {"most fractional, best bound", 1, 2},
      {"most fractional, depth first", 1, 1},
      {"pseudo-costs, best bound", 2, 2},
      {"strong branching, best bound", 3, 2},
  };
  for (const BbCase &b : bbCases()) {
    double best = 0.0;
    std::vector<double> bestX;
    ASSERT_TRUE(bruteForce(b, &best, &bestX)) << b.name;
    for (const SearchConfig &cfg : configs) {
      SCOPED_TRACE(std::string(b.name) + " / " + cfg.name);
      prepare(b, [&](QBX_context *ctx) {
        // Gaps far below the accuracy checked, so the gap test cannot stop at a near-optimal point.
        ctx->mip_integral_gap_abs = 1e-9;
        ctx->mip_integral_gap_rel = 1e-10;
        ctx->mip_branchrule = cfg.branchRule;
        ctx->mip_selectrule = cfg.selectRule;
      }, cfg.branchRule >= 2, cfg.selectRule);
      if (HasFatalFailure()) return;
      const int rc = runSearch();
      EXPECT_TRUE(rc == 0 || rc == -403) << rc << "\n" << out;
      ASSERT_TRUE(MINLPhasIncumbent(run));
      EXPECT_NEAR(obj, best, 1e-6 * fmax(1.0, fabs(best)));
      EXPECT_EQ(MINLPcountIntInfeas(parent, x.data()), 0);
      EXPECT_EQ(bb->state, 10);
      // Finished: a further call changes nothing.
      EXPECT_EQ(runSearch(), 0);
      if (cfg.branchRule == 1 && cfg.selectRule == 2)
        printf("[ bb ] %-32s optimum %.8g nodes %d\n", b.name, best, MINLPgetNumNodes(run));
      release();
    }
  }
}

TEST_F(BbLoopTest, TerminateOnFirstIntegerPointEndsWithAFeasibleIncumbent) {
  for (const BbCase &b : bbCases()) {
    SCOPED_TRACE(b.name);
    double best = 0.0;
    std::vector<double> bestX;
    ASSERT_TRUE(bruteForce(b, &best, &bestX));
    prepare(b, [](QBX_context *ctx) { ctx->mip_terminate = 1; });
    if (HasFatalFailure()) return;
    const int rc = runSearch();
    if (rc == -404) {
      ASSERT_TRUE(MINLPhasIncumbent(run));
      const double inc = MINLPgetIncumbentObj(run);
      // Integer feasible: never better than the optimum.
      if (b.goal == 1)
        EXPECT_LE(inc, best + 1e-6 * fmax(1.0, fabs(best)));
      else
        EXPECT_GE(inc, best - 1e-6 * fmax(1.0, fabs(best)));
      EXPECT_EQ(MINLPcountIntInfeas(parent, run->incumbentX), 0);
    } else {
      // Ended by the gap test before any fixed-integer solve of a non-root node: the optimum.
      EXPECT_EQ(rc, 0) << out;
      EXPECT_NEAR(obj, best, 1e-4 * fmax(1.0, fabs(best)));
    }
    release();
  }
}

// A stand-in rounding heuristic that offers a given point at the first fractional node.
struct OfferedPoint {
  std::vector<double> x;
  double obj;
  int calls;
};
OfferedPoint *gOffered = nullptr;

int offerPoint(BB_record *bb, MINLP_node *, double *x, BB_heurPoint *point, void *) {
  ++gOffered->calls;
  const int n = bb->context->numVars;
  for (int j = 0; j < n; ++j) {
    point->x[j] = gOffered->x[static_cast<size_t>(j)];
    x[j] = -12345.0;  // the loop restores its own point afterwards
  }
  point->obj = gOffered->obj;
  return 0;
}

// A rounding point at the first fractional node becomes the incumbent: with mip_terminate 1 the
// search ends there (-404); otherwise it prunes the rest and the optimum stays.
TEST_F(BbLoopTest, RoundingPointBecomesTheIncumbent) {
  const BbCase &b = bbCases()[1];
  double best = 0.0;
  std::vector<double> bestX;
  ASSERT_TRUE(bruteForce(b, &best, &bestX));
  for (int terminate : {1, 0}) {
    SCOPED_TRACE(terminate);
    OfferedPoint offered = {bestX, best, 0};
    gOffered = &offered;
    prepare(b, [terminate](QBX_context *ctx) {
      ctx->mip_terminate = terminate;
      ctx->mip_rounding = 1;
    });
    BB_hooks hooks = {nullptr, offerPoint, nullptr};
    BBsetHooks(bb, &hooks);
    const int rc = runSearch();
    ASSERT_TRUE(MINLPhasIncumbent(run));
    if (terminate == 1) {
      EXPECT_EQ(rc, -404);
      EXPECT_EQ(offered.calls, 1);
      EXPECT_DOUBLE_EQ(MINLPgetIncumbentObj(run), best);
      for (int j = 0; j < n; ++j) EXPECT_NE(x[static_cast<size_t>(j)], -12345.0);
    } else {
      EXPECT_TRUE(rc == 0 || rc == -403) << rc;
      EXPECT_GE(offered.calls, 1);
      EXPECT_NEAR(obj, best, 1e-6 * fmax(1.0, fabs(best)));
    }
    gOffered = nullptr;
    release();
  }
}

// A stand-in cut round that separates nothing; it counts its calls by the loop state that made them
// (3: the node cut loop after a relaxation solve, 8: the cut round after branching).
int gCutCalls[2] = {0, 0};
int countCutRound(BB_record *bb, MINLP_node *, const double *x, const double *, void *) {
  EXPECT_NE(x, nullptr);
  if (bb->state == 3) ++gCutCalls[0];
  if (bb->state == 8) ++gCutCalls[1];
  return 0;
}

// The node cut loop runs only with mip_cutting_plane 2 and only at nodes whose relaxation
// objective, truncated to an integer, is not 0; the cut round after branching runs at every
// branched or integer-feasible node. Neither changes the optimum when it separates nothing.
TEST_F(BbLoopTest, NodeCutLoopRunsOnlyForObjectivesOfMagnitudeOneOrMore) {
  struct Row {
    double scale;  // of the knapsack's objective
    int cuttingPlane;
    bool loopRuns;
  };
  for (const Row &r : std::vector<Row>{{1.0, 2, true}, {0.05, 2, false}, {1.0, 0, false}}) {
    SCOPED_TRACE(std::to_string(r.scale) + " / " + std::to_string(r.cuttingPlane));
    BbCase b = bbCases()[0];
    for (Term &t : b.terms)
      if (t.con < 0) t.coef *= r.scale;
    double best = 0.0;
    std::vector<double> bestX;
    ASSERT_TRUE(bruteForce(b, &best, &bestX));
    gCutCalls[0] = gCutCalls[1] = 0;
    prepare(b, [&](QBX_context *ctx) {
      ctx->mip_cutting_plane = r.cuttingPlane;
      ctx->mip_integral_gap_abs = 1e-9;
      ctx->mip_integral_gap_rel = 1e-10;
    });
    BB_hooks hooks = {nullptr, nullptr, countCutRound};
    BBsetHooks(bb, &hooks);
    const int rc = runSearch();
    EXPECT_TRUE(rc == 0 || rc == -403) << rc;
    EXPECT_NEAR(obj, best, 1e-6 * fmax(1.0, fabs(best)));
    if (r.loopRuns)
      EXPECT_GT(gCutCalls[0], 0);
    else
      EXPECT_EQ(gCutCalls[0], 0);
    EXPECT_GT(gCutCalls[1], 0);
    release();
  }
}

TEST_F(BbLoopTest, NodeLimitEndsTheSearchAfterTheFirstSelectedNode) {
  prepare(bbCases()[1], [](QBX_context *ctx) { ctx->mip_maxnodes = 1; });
  ASSERT_FALSE(HasFatalFailure());
  const int rc = runSearch();
  EXPECT_EQ(rc, MINLPhasIncumbent(run) ? -406 : -416);
  EXPECT_EQ(MINLPgetNumNodes(run), 1);
  EXPECT_EQ(bb->state, 10);
}

TEST_F(BbLoopTest, TimeLimitsEndTheSearchBeforeAnyNode) {
  for (int wall : {0, 1}) {
    SCOPED_TRACE(wall);
    // Set after the root solve, whose child gets what is left of the limits.
    prepare(bbCases()[1]);
    ASSERT_FALSE(HasFatalFailure());
    if (wall)
      parent->mip_maxtimereal = 0.0;
    else
      parent->mip_maxtimecpu = 0.0;
    EXPECT_EQ(runSearch(), -411);  // no incumbent yet
    EXPECT_EQ(MINLPgetNumNodes(run), 0);
    EXPECT_EQ(bb->state, 10);
    release();
  }
}

// A stand-in relaxation solve that answers with a positive code (a request the loop cannot serve).
int answersPositive(MINLP_node *, double *, double *, int, double *obj, double *, void *, int *, double *, double *,
                    double *, double *, float *) {
  *obj = 0.0;
  return 3;
}

TEST_F(BbLoopTest, PositiveSubproblemCodeIsNeverReturnedAsAResult) {
  prepare(bbCases()[2]);
  ASSERT_FALSE(HasFatalFailure());
  run->nodeOps.solveRelaxation = answersPositive;
  parent->outlev = 2;
  EXPECT_EQ(runSearch(), -600);
  EXPECT_EQ(bb->state, 10);
  EXPECT_NE(out.find("ERROR: node subproblem solve returned 3."), std::string::npos) << out;
}

TEST_F(BbLoopTest, MissingRelaxationSolveEndsWithAnError) {
  prepare(bbCases()[2]);
  ASSERT_FALSE(HasFatalFailure());
  run->nodeOps.solveRelaxation = nullptr;
  parent->outlev = 2;
  EXPECT_EQ(runSearch(), -600);
  EXPECT_NE(out.find("ERROR: "), std::string::npos);
}

// Midpoints of an unreliable node: finite on both sides the middle, an infinite side never gives
// an infinite or NaN value (x's own value clamped into the finite side, 0 when x has none).
// The node solve of the children of the root answers as an LP that both simplex methods found
// dual infeasible from an infeasible point: the active-set methods' -200 with the LP back end's
// mark set (a ray of improvement; the LP is unbounded if feasible).
int rayFromInfeasibleStartBelowTheRoot(MINLP_node *node, double *x, double *lambda, int evalStatus, double *obj,
                                       double *c, void *user, int *iters, double *absFeas, double *relFeas,
                                       double *absOpt, double *relOpt, float *evalTime) {
  const int rc = NODEsolveRelaxation(node, x, lambda, evalStatus, obj, c, user, iters, absFeas, relFeas, absOpt,
                                     relOpt, evalTime);
  if (node->level != 1 || node->isFixedInteger || node->childContext == nullptr) return rc;
  node->childContext->lpModel.lpUnboundedFlag = 1;
  if (absFeas != nullptr) *absFeas = 1.0;
  return -200;
}

// Such a verdict proves nothing about the node's feasibility: pruning the children of the root
// as infeasible lost every integer point below them.
TEST_F(BbLoopTest, RelaxationWithARayFromAnInfeasibleStartIsNotPruned) {
  for (const BbCase &b : bbCases()) {
    double best = 0.0;
    std::vector<double> bestX;
    ASSERT_TRUE(bruteForce(b, &best, &bestX)) << b.name;
    SCOPED_TRACE(b.name);
    prepare(b, [&](QBX_context *ctx) {
      ctx->mip_integral_gap_abs = 1e-9;
      ctx->mip_integral_gap_rel = 1e-10;
      ctx->mip_rounding = 0;
      ctx->mip_heuristic = 0;
    });
    if (HasFatalFailure()) return;
    run->nodeOps.solveRelaxation = rayFromInfeasibleStartBelowTheRoot;
    const int rc = runSearch();
    EXPECT_TRUE(rc == 0 || rc == -403) << rc << "\n" << out;
    ASSERT_TRUE(MINLPhasIncumbent(run)) << rc;
    EXPECT_NEAR(obj, best, 1e-6 * fmax(1.0, fabs(best)));
    release();
  }
}

TEST_F(BbLoopTest, MidpointsWithInfiniteBoundsStayFinite) {
  prepare(bbCases()[1]);
  ASSERT_FALSE(HasFatalFailure());
  const double inf = INFINITY;
  struct Row {
    double lo, up, in, expect;
  };
  const std::vector<Row> rows = {
      {0, 4, 3.3, 2.0},           // both finite
      {2, inf, 7.5, 7.5},         // upper infinite: x kept
      {2, 1e20, NAN, 2.0},        // NaN x clamped to the finite lower side
      {-inf, 1.5, 9.0, 1.5},      // lower infinite: clamped to the upper side
      {-DBL_MAX, DBL_MAX, NAN, 0.0},  // both infinite, no usable x
      {-1e20, inf, -4.0, -4.0},
  };
  for (const Row &r : rows) {
    std::vector<double> lo(static_cast<size_t>(n), r.lo), up(static_cast<size_t>(n), r.up);
    std::vector<double> xs(static_cast<size_t>(n), r.in);
    BBsetMidpoints(parent, TREEgetRoot(run->tree), lo.data(), up.data(), xs.data());
    for (int j = 0; j < n; ++j) {
      EXPECT_TRUE(isfinite(xs[static_cast<size_t>(j)])) << r.lo << " " << r.up;
      EXPECT_DOUBLE_EQ(xs[static_cast<size_t>(j)], r.expect) << r.lo << " " << r.up;
    }
  }
}

}  // namespace
}  // namespace qbtest
