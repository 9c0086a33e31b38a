// Node relaxations solved in their child contexts: for a table of small MINLPs, at the root and
// after two branchings, the parent-sized results of NODEsolveRelaxation (x, multipliers in the
// parent's layout, constraint values, objective) agree with the same continuous problem built by
// hand and solved by QB_solve; the banners of root and other nodes; exhausted memory inside the
// child; and a stored solution that outlives the child.
#include "minlp/node_solve_fixture.h"

namespace qbtest {
namespace {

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

namespace qbtest {
namespace {

// A child set up without the solve routines of the solve entry is not solved: -600 and an
// "ERROR: " line, never a made-up result.
TEST_F(NodeSolveTest, MissingSolveRoutineIsReportedNotFaked) {
  makeModel(cases()[0]);
  int result = -1;
  ASSERT_EQ(runProtected(parent, [&] {
    result = NODEsetupSubContext(parent, n, m, 0, 0, 1, root, testChildOps());
    return 0;
  }), 0);
  ASSERT_EQ(result, 1);
  std::vector<double> x(static_cast<size_t>(n), 7.0);
  double obj = 7.0;
  out.clear();
  EXPECT_EQ(NODEsolveRelaxation(root, x.data(), nullptr, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            QB_RC_INTERNAL_FAILURE);
  EXPECT_NE(out.find("ERROR: No solve routine for the child contexts of node subproblems was given.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(x[0], 7.0);
  EXPECT_EQ(obj, 7.0);
}

}  // namespace
}  // namespace qbtest
