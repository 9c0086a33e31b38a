// A node relaxation with cuts, built by the node-model construction with the cut routines and
// solved by NODEsolveRelaxation, agrees with the same continuous problem built by hand: the
// ancestor's local cut as a row, the global singleton cut as a bound. Parents of both interfaces.
#include <algorithm>
#include <string>
#include <vector>

#include "cuts/cut_pool.h"
#include "linalg/row_hash.h"
#include "minlp/node_cuts.h"
#include "minlp/node_model_fixture.h"
#include "minlp/node_solve.h"

namespace qbtest {
namespace {

class CutRelaxation : public NodeModelTest, public ::testing::WithParamInterface<bool> {
 protected:
  void addCut(MINLP_cutPool *pool, int32_t scope, std::vector<int32_t> cols, std::vector<double> coefs, double lo,
              double up) {
    ASSERT_EQ(runProtected(parent, [&] {
      int64_t id = -1;
      const int len = static_cast<int>(cols.size());
      poolAddCutHashed(pool, &id, hashCutRow(len, cols.data(), coefs.data()));
      poolSetCutScope(pool, id, scope);
      return poolSetCutRow(pool, len, id, cols.data(), coefs.data(), lo, up);
    }), 0);
  }
};

// HS21: min 0.01 x0^2 + x1^2 - 100, 10 x0 - x1 >= 10, 2 <= x0 <= 50, -50 <= x1 <= 50. The root's
// pool holds the local cut x0 + x1 >= 3 (a row at the root's descendants) and the global singleton
// cut 2 x0 <= 5 (the bound x0 <= 2.5 everywhere). Relaxed optimum: x0 = 2.5, x1 = 0.5.
TEST_P(CutRelaxation, AncestorCutRowAndSingletonBoundMatchTheProblemBuiltByHand) {
  const bool older = GetParam();
  const TestProblem &p = hockSchittkowski("HS21");
  makeParent(p, older, std::vector<int>(static_cast<size_t>(p.n), QBX_VARTYPE_INTEGER));
  MINLP_node *root = newNode(nullptr);
  ASSERT_EQ(runProtected(parent, [&] {
    poolCreate(parent, &root->genPool, root, 2, 10, p.n);
    return 0;
  }), 0);
  addCut(root->genPool, 1, {0, 1}, {1.0, 1.0}, 3.0, 1e20);
  addCut(root->genPool, 2, {0}, {2.0}, -1e20, 5.0);
  MINLP_node *node = branchVar(root, 1, 2, -10.0, 50.0);
  MINLP_childOps ops = *nodeModelOps();
  NODEsetCutRoutines(&ops);
  ASSERT_EQ(build([&] { return NODEinitAppRelaxation(parent, store, p.xl.data(), p.xu.data(), node, 1, &ops); }), 1)
      << out;
  EXPECT_EQ(node->childContext->numCons, p.m + 1);
  std::vector<double> x(static_cast<size_t>(p.n)), lambda(static_cast<size_t>(p.n + p.m));
  double obj = 0.0;
  ASSERT_EQ(NODEsolveRelaxation(node, x.data(), lambda.data(), 0, &obj, nullptr, &host, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            0)
      << out;

  // By hand: the model with x0 <= 2.5, x1 >= -10 and the row x0 + x1 >= 3.
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(buildProblemModel(kc, p), 0);
  std::vector<double> lo = p.xl, up = p.xu;
  up[0] = 2.5;
  lo[1] = -10.0;
  ASSERT_EQ(QB_set_var_lobnds_all(kc, lo.data()), 0);
  ASSERT_EQ(QB_set_var_upbnds_all(kc, up.data()), 0);
  int r = -1;
  ASSERT_EQ(QB_add_cons(kc, 1, &r), 0);
  const int cons[2] = {r, r}, vars[2] = {0, 1};
  const double coefs[2] = {1.0, 1.0}, three = 3.0;
  ASSERT_EQ(QB_add_con_linear_struct(kc, 2, cons, vars, coefs), 0);
  ASSERT_EQ(QB_set_con_lobnds(kc, 1, &r, &three), 0);
  ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_OUTLEV, 0), 0);
  tightTolerances(kc);
  ASSERT_EQ(QB_solve(kc), 0);
  int status = 0;
  double objHand = 0.0;
  std::vector<double> xHand(static_cast<size_t>(p.n));
  ASSERT_EQ(QB_get_solution(kc, &status, &objHand, xHand.data(), nullptr), 0);
  QB_free(&kc);

  EXPECT_NEAR(obj, objHand, 1e-8);
  for (int j = 0; j < p.n; ++j) EXPECT_NEAR(x[static_cast<size_t>(j)], xHand[static_cast<size_t>(j)], 1e-8) << j;
  EXPECT_NEAR(x[0], 2.5, 1e-6);
  EXPECT_NEAR(x[1], 0.5, 1e-6);
  // The local cut was loaded into the node's own pool; the global one stayed in the root's.
  EXPECT_EQ(poolGetNumCuts(node->localPool), 1);
  EXPECT_EQ(poolGetNumGlobalCuts(node->localPool), 0);
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, CutRelaxation, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Older" : "Current"; });

}  // namespace
}  // namespace qbtest
