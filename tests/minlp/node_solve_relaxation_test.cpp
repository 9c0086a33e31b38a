// Node relaxations solved in their child contexts: for a table of small MINLPs, at the root and
// after two branchings, the parent-sized results of NODEsolveRelaxation (x, multipliers in the
// parent's layout, constraint values, objective) agree with the same continuous problem built by
// hand and solved by QB_solve; the banners of root and other nodes; exhausted memory inside the
// child; and a stored solution that outlives the child.
#include <float.h>
#include <math.h>

#include <string>
#include <vector>

#include "context/memory.h"
#include "context/options.h"
#include "context/timers.h"
#include "minlp/minlp_fixture.h"
#include "minlp/node_branching.h"
#include "minlp/node_solve.h"

namespace qbtest {
namespace {

struct Term {
  int con;  // -1: objective
  int v1, v2;  // v2 < 0: linear term
  double coef;
};

struct Branch {
  int var;
  double lo, up;
};

struct MinlpCase {
  const char *name;
  int goal;  // 0 minimise, 1 maximise
  std::vector<int> types;
  std::vector<double> xLo, xUp, cLo, cUp;
  std::vector<Term> terms;
  Branch first, second;
  // Analytic optimum of the relaxation at the root and after both branchings (empty: none).
  std::vector<double> rootX, deepX;
  // An extra linear row appended to the child problem (all coefficients 1 over these variables,
  // upper bound extraUp), as cut rows are: the multipliers must still come back in the parent's
  // layout.
  std::vector<int> extraVars;
  double extraUp;
};

const std::vector<MinlpCase> &cases() {
  static const std::vector<MinlpCase> table = {
      // min (x0 - 1.3)^2 + (x1 - 2.6)^2 + x2, x0 + x1 + x2 >= 1, plus the row x0 + x1 <= 4.5.
      {"separable",
       0,
       {1, 1, 0},
       {0, 0, 0},
       {5, 5, 10},
       {1},
       {1e20},
       {{-1, 0, 0, 1.0}, {-1, 0, -1, -2.6}, {-1, 1, 1, 1.0}, {-1, 1, -1, -5.2}, {-1, 2, -1, 1.0},
        {0, 0, -1, 1.0}, {0, 1, -1, 1.0}, {0, 2, -1, 1.0}},
       {0, 0.0, 1.0},
       {1, 3.0, 5.0},
       {1.3, 2.6, 0.0},
       {1.0, 3.0, 0.0},
       {0, 1},
       4.5},
      // max -x0^2 - x1^2 + 4 x0 + 6 x1, x0 + x1 <= 3.5, 2 x0 - x1 >= -1, x1 binary.
      {"maximise",
       1,
       {1, 2},
       {0, 0},
       {4, 1},
       {-1e20, -1},
       {3.5, 1e20},
       {{-1, 0, 0, -1.0}, {-1, 1, 1, -1.0}, {-1, 0, -1, 4.0}, {-1, 1, -1, 6.0},
        {0, 0, -1, 1.0}, {0, 1, -1, 1.0}, {1, 0, -1, 2.0}, {1, 1, -1, -1.0}},
       {0, 2.0, 4.0},
       {0, 2.0, 2.0},
       {2.0, 1.0},
       {2.0, 1.0},
       {},
       0.0},
      // min -x0 - x1, x0^2 + x1^2 <= 4.5.
      {"quadratic row",
       0,
       {1, 1},
       {0, 0},
       {3, 3},
       {-1e20},
       {4.5},
       {{-1, 0, -1, -1.0}, {-1, 1, -1, -1.0}, {0, 0, 0, 1.0}, {0, 1, 1, 1.0}},
       {0, 0.0, 1.0},
       {1, 0.0, 1.0},
       {1.5, 1.5},
       {1.0, 1.0},
       {},
       0.0},
  };
  return table;
}

// Builds the case's continuous model (and, with types, its variable types) in ctx.
void buildModel(QBX_context *ctx, const MinlpCase &c, bool withTypes, bool extraRow) {
  const int n = static_cast<int>(c.xLo.size()), m = static_cast<int>(c.cLo.size());
  ASSERT_EQ(QB_add_vars(ctx, n, nullptr), 0);
  std::vector<int> idx(static_cast<size_t>(m) + 1);
  ASSERT_EQ(QB_add_cons(ctx, m, idx.data()), 0);
  ASSERT_EQ(QB_set_var_lobnds_all(ctx, c.xLo.data()), 0);
  ASSERT_EQ(QB_set_var_upbnds_all(ctx, c.xUp.data()), 0);
  ASSERT_EQ(QB_set_con_lobnds_all(ctx, c.cLo.data()), 0);
  ASSERT_EQ(QB_set_con_upbnds_all(ctx, c.cUp.data()), 0);
  ASSERT_EQ(QB_set_obj_goal(ctx, c.goal), 0);
  for (const Term &t : c.terms) {
    if (t.con < 0)
      ASSERT_EQ(QB_add_obj_quadratic_term(ctx, t.v1, t.v2, t.coef), 0);
    else if (t.v2 < 0)
      ASSERT_EQ(QB_add_con_linear_struct(ctx, 1, &t.con, &t.v1, &t.coef), 0);
    else
      ASSERT_EQ(QB_add_con_quadratic_term(ctx, t.con, t.v1, t.v2, t.coef), 0);
  }
  if (withTypes) {
    ASSERT_EQ(QB_set_var_types_all(ctx, c.types.data()), 0);
  }
  if (extraRow && !c.extraVars.empty()) {
    int r = -1;
    ASSERT_EQ(QB_add_cons(ctx, 1, &r), 0);
    for (int v : c.extraVars) {
      double one = 1.0;
      ASSERT_EQ(QB_add_con_linear_struct(ctx, 1, &r, &v, &one), 0);
    }
    const double up = c.extraUp;
    ASSERT_EQ(QB_set_con_upbnds(ctx, 1, &r, &up), 0);
    const double lo = -1e20;
    ASSERT_EQ(QB_set_con_lobnds(ctx, 1, &r, &lo), 0);
  }
}

class NodeSolveTest : public ::testing::Test {
 protected:
  static int capture(const char *text, void *user) {
    static_cast<std::string *>(user)->append(text);
    return 0;
  }
  void SetUp() override {
    ASSERT_EQ(QB_new(&parent), 0);
    ASSERT_EQ(QB_set_puts_callback(parent, capture, &out), 0);
  }
  void TearDown() override {
    for (MINLP_node *n : {deep, mid, root}) NODEfree(n, 1, 0);
    for (QBX_context *o : oracles) QB_free(&o);
    if (parent != nullptr) {
      EXPECT_EQ(QB_free(&parent), 0);
    }
  }
  void makeModel(const MinlpCase &c) {
    // The parent is prepared the way a solve prepares its model (here by a continuous solve of
    // it), as the mixed-integer solve has done before any node exists: the children's copies
    // are made from the prepared structures.
    buildModel(parent, c, false, false);
    const int outlev = parent->outlev;
    parent->outlev = 0;
    ASSERT_EQ(QB_solve(parent), 0);
    parent->outlev = outlev;
    // Tight tolerances, which the children and the hand-built problems share: two solves of the
    // same problem from different start points then agree to 1e-8.
    parent->feastol = parent->opttol = 1e-11;
    parent->feastolabs = parent->opttolabs = 1e-11;
    n = parent->numVars;
    m = parent->numCons;
    parent->mip_outlevel = 3;  // the children's output is echoed here
    startTimer(parent->timerRecord, QBX_TIMER_MIP);
    startCpuTimer(parent->timerRecord, QBX_CPU_TIMER_MIP);
    ASSERT_EQ(runProtected(parent, [&] {
      root = NODEcreate(parent, -1, 0, nullptr, 0);
      NODEinit(parent, root, nullptr, c.goal, parent->mip_outsub, 0);
      mid = NODEcreate(parent, 0, 0, nullptr, 0);
      NODEinit(parent, mid, root, c.goal, parent->mip_outsub, 0);
      deep = NODEcreate(parent, 1, 0, nullptr, 0);
      NODEinit(parent, deep, mid, c.goal, parent->mip_outsub, 0);
      return 0;
    }), 0);
    for (MINLP_node *node : {root, mid, deep}) node->isNlpSubproblem = 1;
    cur = &c;
    ASSERT_EQ(NODEsetVarBranch(mid, parent, c.first.var, 1, c.xLo.data(), c.xUp.data(), c.first.lo, c.first.up,
                               nullptr),
              0);
    ASSERT_EQ(NODEsetVarBranch(deep, parent, c.second.var, 1, c.xLo.data(), c.xUp.data(), c.second.lo, c.second.up,
                               nullptr),
              0);
  }
  // The node's bounds along its path.
  void nodeBounds(const MINLP_node *node, std::vector<double> *lo, std::vector<double> *up) {
    lo->resize(static_cast<size_t>(n));
    up->resize(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
      (*lo)[static_cast<size_t>(j)] = NODEeffectiveLower(node, cur->xLo.data(), j);
      (*up)[static_cast<size_t>(j)] = NODEeffectiveUpper(node, cur->xUp.data(), j);
    }
  }
  // A node model made by hand: the child gets the parent's problem (continuous), the node's
  // bounds and, when asked, the extra row.
  void setUpChild(MINLP_node *node, const MinlpCase &c, bool extraRow) {
    const int childM = m + (extraRow && !c.extraVars.empty() ? 1 : 0);
    int result = -1;
    ASSERT_EQ(runProtected(parent, [&] {
      result = NODEsetupSubContext(parent, n, childM, 0, 0, 1, node, testChildOps());
      return 0;
    }), 0);
    ASSERT_EQ(result, 1);
    QBX_context *child = node->childContext;
    std::vector<double> lo, up;
    nodeBounds(node, &lo, &up);
    ASSERT_EQ(QB_set_var_lobnds_all(child, lo.data()), 0);
    ASSERT_EQ(QB_set_var_upbnds_all(child, up.data()), 0);
    if (childM > m) {
      int r = -1;
      ASSERT_EQ(QB_add_cons(child, 1, &r), 0);
      ASSERT_EQ(r, m);
      for (int v : c.extraVars) {
        double one = 1.0;
        ASSERT_EQ(QB_add_con_linear_struct(child, 1, &r, &v, &one), 0);
      }
      const double u = c.extraUp, l = -1e20;
      ASSERT_EQ(QB_set_con_upbnds(child, 1, &r, &u), 0);
      ASSERT_EQ(QB_set_con_lobnds(child, 1, &r, &l), 0);
    }
  }
  // The same continuous problem built by hand in a fresh context with the child's options.
  QBX_context *oracleFor(const MINLP_node *node, const MinlpCase &c, bool extraRow) {
    QBX_context *o = nullptr;
    EXPECT_EQ(QB_new(&o), 0);
    oracles.push_back(o);
    buildModel(o, c, false, extraRow);
    copyOptions(node->childContext, o);
    o->outlev = 0;
    std::vector<double> lo, up;
    nodeBounds(node, &lo, &up);
    EXPECT_EQ(QB_set_var_lobnds_all(o, lo.data()), 0);
    EXPECT_EQ(QB_set_var_upbnds_all(o, up.data()), 0);
    return o;
  }
  QBX_context *parent = nullptr;
  std::string out;
  MINLP_node *root = nullptr, *mid = nullptr, *deep = nullptr;
  std::vector<QBX_context *> oracles;
  const MinlpCase *cur = nullptr;
  int n = 0, m = 0;
};

TEST_F(NodeSolveTest, RelaxationsAgreeWithTheSameContinuousProblemAtTheRootAndAfterTwoBranchings) {
  for (const MinlpCase &c : cases()) {
    for (bool extraRow : {false, true}) {
      if (extraRow && c.extraVars.empty()) continue;
      SCOPED_TRACE(std::string(c.name) + (extraRow ? " with an extra row" : ""));
      TearDown();
      oracles.clear();
      root = mid = deep = nullptr;
      SetUp();
      makeModel(c);
      const MINLP_node *nodes[3] = {root, mid, deep};
      for (int k = 0; k < 3; ++k) {
        MINLP_node *node = const_cast<MINLP_node *>(nodes[k]);
        SCOPED_TRACE(k);
        setUpChild(node, c, extraRow);
        const int childM = node->subproblem->childM;
        std::vector<double> x(static_cast<size_t>(n), NAN), lambda(static_cast<size_t>(n + m), NAN),
            cv(static_cast<size_t>(m), NAN);
        double obj = NAN, absFeas = NAN, relFeas = NAN, absOpt = NAN, relOpt = NAN;
        int lpIters = -1;
        float evalTime = -1.0f;
        node->subSolvePending = 1;
        const int rc = NODEsolveRelaxation(node, x.data(), lambda.data(), 0, &obj, cv.data(), nullptr, &lpIters,
                                           &absFeas, &relFeas, &absOpt, &relOpt, &evalTime);
        ASSERT_EQ(rc, 0) << out;
        EXPECT_EQ(node->subSolvePending, 0);
        EXPECT_GE(lpIters, 0);
        EXPECT_GE(evalTime, 0.0f);

        QBX_context *o = oracleFor(node, c, extraRow);
        ASSERT_EQ(QB_solve(o), 0);
        int status = 0;
        double oObj = 0.0;
        std::vector<double> ox(static_cast<size_t>(n)), olam(static_cast<size_t>(n + childM)),
            oc(static_cast<size_t>(childM));
        ASSERT_EQ(QB_get_solution(o, &status, &oObj, ox.data(), olam.data()), 0);
        ASSERT_EQ(QB_get_con_values_all(o, oc.data()), 0);
        EXPECT_NEAR(obj, oObj, 1e-8);
        for (int j = 0; j < n; ++j) EXPECT_NEAR(x[static_cast<size_t>(j)], ox[static_cast<size_t>(j)], 1e-8) << j;
        // Multipliers: the child starts from the parent's point, the hand-built problem from its
        // own, so they agree to the solves' tolerance (a layout fault would be off by O(1)).
        for (int i = 0; i < m; ++i) {
          EXPECT_NEAR(lambda[static_cast<size_t>(i)], olam[static_cast<size_t>(i)], 1e-6) << i;
          EXPECT_NEAR(cv[static_cast<size_t>(i)], oc[static_cast<size_t>(i)], 1e-8) << i;
        }
        for (int j = 0; j < n; ++j)
          EXPECT_NEAR(lambda[static_cast<size_t>(m + j)], olam[static_cast<size_t>(childM + j)], 1e-6) << j;
        double v = 0.0;
        ASSERT_EQ(QB_get_abs_feas_error(o, &v), 0);
        EXPECT_NEAR(absFeas, v, 1e-8);
        ASSERT_EQ(QB_get_abs_opt_error(o, &v), 0);
        EXPECT_NEAR(absOpt, v, 1e-8);
        // The analytic optimum, where the case gives one.
        const std::vector<double> &want = k == 0 ? c.rootX : c.deepX;
        if (k != 1 && !want.empty()) {
          for (int j = 0; j < n; ++j) EXPECT_NEAR(x[static_cast<size_t>(j)], want[static_cast<size_t>(j)], 1e-6) << j;
        }
      }
      if (c.extraVars.empty() || extraRow) {
        // After two branchings the bound multipliers of the branched variables are active.
        bool anyBoundMultiplier = false;
        int status = 0;
        double obj = 0.0;
        std::vector<double> lam(static_cast<size_t>(n + deep->subproblem->childM));
        ASSERT_EQ(QB_get_solution(deep->childContext, &status, &obj, nullptr, lam.data()), 0);
        for (int j = 0; j < n; ++j)
          if (fabs(lam[static_cast<size_t>(deep->subproblem->childM + j)]) > 1e-6) anyBoundMultiplier = true;
        EXPECT_TRUE(anyBoundMultiplier);
      }
    }
  }
}

TEST_F(NodeSolveTest, RootAndOtherNodesPrintTheirClosingBanners) {
  makeModel(cases()[0]);
  const std::string stars(79, '*');
  double obj = 0.0;
  std::vector<double> x(static_cast<size_t>(n));
  setUpChild(root, cases()[0], false);
  out.clear();
  ASSERT_EQ(NODEsolveRelaxation(root, x.data(), nullptr, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(out.rfind("\n" + stars + "\n", 0), 0u) << out.substr(0, 200);
  const std::string rootEnd = "Quembra finished solve of root node relaxation\n" + stars + "\n\n";
  EXPECT_EQ(out.size() >= rootEnd.size() ? out.substr(out.size() - rootEnd.size()) : out, rootEnd);
  EXPECT_EQ(out.find("**  Ended solve of a continuous subproblem"), std::string::npos);

  setUpChild(mid, cases()[0], false);
  out.clear();
  ASSERT_EQ(NODEsolveRelaxation(mid, x.data(), nullptr, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            0);
  const std::string nodeEnd = stars + "\n**  Ended solve of a continuous subproblem\n" + stars + "\n\n";
  EXPECT_EQ(out.size() >= nodeEnd.size() ? out.substr(out.size() - nodeEnd.size()) : out, nodeEnd);
  EXPECT_EQ(out.find("Quembra finished solve of root node relaxation"), std::string::npos);
}

// An outer-approximation LP subproblem leaves the multiplier and constraint arrays alone.
TEST_F(NodeSolveTest, LinearOuterApproximationKindReturnsNoMultipliersOrRowValues) {
  makeModel(cases()[0]);
  setUpChild(root, cases()[0], false);
  root->isNlpSubproblem = 0;
  std::vector<double> x(static_cast<size_t>(n)), lambda(static_cast<size_t>(n + m), 7.0), cv(static_cast<size_t>(m), 7.0);
  double obj = 0.0;
  ASSERT_EQ(NODEsolveRelaxation(root, x.data(), lambda.data(), 0, &obj, cv.data(), nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            0);
  for (double v : lambda) EXPECT_EQ(v, 7.0);
  for (double v : cv) EXPECT_EQ(v, 7.0);
  EXPECT_NEAR(x[0], 1.3, 1e-6);
}

// The stored solution lives in the node's own arrays: it survives the release of the child.
TEST_F(NodeSolveTest, StoredSolutionOutlivesTheChildContext) {
  makeModel(cases()[0]);
  setUpChild(mid, cases()[0], false);
  std::vector<double> x(static_cast<size_t>(n));
  double obj = 0.0;
  ASSERT_EQ(NODEsolveRelaxation(mid, x.data(), nullptr, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
            0);
  std::vector<int> varStatus(static_cast<size_t>(n)), conStatus(static_cast<size_t>(m));
  for (int j = 0; j < n; ++j) varStatus[static_cast<size_t>(j)] = QBX_getVarStatus(mid->childContext, j);
  for (int i = 0; i < m; ++i) conStatus[static_cast<size_t>(i)] = QBX_getConStatus(mid->childContext, i);
  ASSERT_EQ(runProtected(parent, [&] {
    NODEstoreSolution(x.data(), mid, obj);
    return 0;
  }), 0);
  NODEfreeSubproblem(mid);
  ASSERT_EQ(mid->childContext, nullptr);
  std::vector<double> got(static_cast<size_t>(n), NAN);
  ASSERT_EQ(NODEgetStoredX(mid, got.data()), 1);
  EXPECT_EQ(got, x);
  EXPECT_EQ(NODEgetStoredObj(mid), obj);
  EXPECT_EQ(mid->storedN, n);
  EXPECT_EQ(mid->storedM, m);
  for (int j = 0; j < n; ++j) EXPECT_EQ(mid->storedVarStatus[j], varStatus[static_cast<size_t>(j)]);
  for (int i = 0; i < m; ++i) EXPECT_EQ(mid->storedConStatus[i], conStatus[static_cast<size_t>(i)]);
  EXPECT_EQ(NODEgetStoredX(deep, got.data()), 0);
}

// Exhausted memory inside the child: the child's code comes back unchanged (-503), the parent
// carries on, and nothing leaks (sanitized build).
TEST_F(NodeSolveTest, ExhaustedMemoryInsideTheChildIsReturnedUnchanged) {
  makeModel(cases()[0]);
  int failures = 0;
  for (int64_t k = 1; k < 400; k += 7) {
    setUpChild(root, cases()[0], false);
    std::vector<double> x(static_cast<size_t>(n));
    double obj = 0.0;
    setAllocFailAt(root->childContext, k);
    const int rc = NODEsolveRelaxation(root, x.data(), nullptr, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    setAllocFailAt(root->childContext, 0);
    ASSERT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY) << k << " " << rc;
    EXPECT_EQ(parent->returnCode, 0);
    if (rc == QB_RC_NO_MEMORY) ++failures;
    NODEfreeSubproblem(root);
    if (rc == 0) break;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace qbtest
