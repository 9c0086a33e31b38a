// Node children of a parent of the current interface whose model has quadratic and linear
// structure (no callbacks): relaxations with GUB rows and appended rows, and the feasibility child
// whose objective the evaluation drivers replace.
#include <cmath>
#include <string>
#include <vector>

#include "eval/eval_drivers.h"
#include "minlp/node_model_fixture.h"

namespace qbtest {
namespace {

// min (x0 - 0.2)^2 + (x1 - 0.7)^2 + x2^2 + (x3 - 0.4)^2 - y
// s.t. x0 + x1 + x2 + x3 = 1                     (linear; a GUB)
//      x0^2 + x1^2 + y^2 + x3 <= 2               (quadratic)
// x0..x3 binary, y in [-3, 3].
class StructuredParent : public NodeModelTest {
 protected:
  void buildModel(QBX_context *kc, const std::vector<double> &lo, const std::vector<double> &up) {
    ASSERT_EQ(QB_add_vars(kc, 5, nullptr), 0);
    ASSERT_EQ(QB_set_var_lobnds_all(kc, lo.data()), 0);
    ASSERT_EQ(QB_set_var_upbnds_all(kc, up.data()), 0);
    int idx[2];
    ASSERT_EQ(QB_add_cons(kc, 2, idx), 0);
    const double clo[2] = {1, -1e20}, cup[2] = {1, 2};
    ASSERT_EQ(QB_set_con_lobnds_all(kc, clo), 0);
    ASSERT_EQ(QB_set_con_upbnds_all(kc, cup), 0);
    const int lc[5] = {0, 0, 0, 0, 1}, lv[5] = {0, 1, 2, 3, 3};
    const double la[5] = {1, 1, 1, 1, 1};
    ASSERT_EQ(QB_add_con_linear_struct(kc, 5, lc, lv, la), 0);
    const int qc[3] = {1, 1, 1}, q1[3] = {0, 1, 4}, q2[3] = {0, 1, 4};
    const double qa[3] = {1, 1, 1};
    ASSERT_EQ(QB_add_con_quadratic_struct(kc, 3, qc, q1, q2, qa), 0);
    const int o1[4] = {0, 1, 2, 3}, o2[4] = {0, 1, 2, 3};
    const double oa[4] = {1, 1, 1, 1};
    ASSERT_EQ(QB_add_obj_quadratic_struct(kc, 4, o1, o2, oa), 0);
    const int ov[4] = {0, 1, 3, 4};
    const double og[4] = {-0.4, -1.4, -0.8, -1.0};
    ASSERT_EQ(QB_add_obj_linear_struct(kc, 4, ov, og), 0);
    const double x0[5] = {0.25, 0.25, 0.25, 0.25, 0.0};
    ASSERT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
    tightTolerances(kc);
  }
  void makeStructuredParent() {
    ASSERT_EQ(QB_new(&parent), 0);
    ASSERT_EQ(QB_set_puts_callback(parent, capture, &out), 0);
    buildModel(parent, lo0, up0);
    EXPECT_EQ(QB_solve(parent), 0);  // prepared and committed, as the mixed-integer solve has it
    const double x0[5] = {0.25, 0.25, 0.25, 0.25, 0.0};
    ASSERT_EQ(QB_set_var_primal_init_values_all(parent, x0), 0);
    readyParent({2, 2, 2, 2, 0});
    out.clear();
  }
  int solveByHandStructured(const std::vector<double> &lo, const std::vector<double> &up, double *obj) {
    QBX_context *kc = nullptr;
    EXPECT_EQ(QB_new(&kc), 0);
    buildModel(kc, lo, up);
    QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
    const int rc = QB_solve(kc);
    int status = 0;
    std::vector<double> x(5), lambda(7);
    QB_get_solution(kc, &status, obj, x.data(), lambda.data());
    QB_free(&kc);
    return rc;
  }
  const std::vector<double> lo0 = {0, 0, 0, 0, -3}, up0 = {1, 1, 1, 1, 3};
};

// The relaxation of a node below a GUB branching, and of the root with an appended row, agree
// with the problems built by hand.
TEST_F(StructuredParent, RelaxationsWithAddedRowsMatchTheProblemsBuiltByHand) {
  makeStructuredParent();
  MINLP_node *root = newNode(nullptr);
  MINLP_node *gub = branchGub(root, 0, {0, 2}, {1, 3});
  ASSERT_EQ(build([&] { return NODEinitAppRelaxation(parent, store, lo0.data(), up0.data(), gub, 0, nodeModelOps()); }), 1);
  double objNode = 0.0, objHand = 0.0;
  std::vector<double> x;
  ASSERT_EQ(solveChild(gub, &objNode, &x), 0) << out;
  std::vector<double> lo = lo0, up = up0;
  up[0] = up[2] = 0.0;
  ASSERT_EQ(solveByHandStructured(lo, up, &objHand), 0);
  EXPECT_NEAR(objNode, objHand, 1e-8 * std::max(1.0, fabs(objHand)));

  // An appended row x1 - x3 >= 0.5 on a fixed-integer child of the root.
  const int32_t rows[] = {0, 0}, cols[] = {1, 3};
  const double vals[] = {1.0, -1.0}, rlo[] = {0.5}, rup[] = {1e20};
  ASSERT_EQ(LINCONSappendRows(1, rlo, rup, 2, rows, cols, vals, store), 0);
  const double values[5] = {0, 1, 0, 0, 0};
  ASSERT_EQ(build([&] { return NODEinitAppFixedInt(parent, store, lo0.data(), up0.data(), values, root, nodeModelOps()); }),
            1);
  ASSERT_EQ(solveChild(root, &objNode, &x), 0) << out;
  lo = lo0, up = up0;
  for (int j = 0; j < 4; ++j) lo[static_cast<size_t>(j)] = up[static_cast<size_t>(j)] = values[j];
  ASSERT_EQ(solveByHandStructured(lo, up, &objHand), 0);
  EXPECT_NEAR(objNode, objHand, 1e-8 * std::max(1.0, fabs(objHand)));
}

// The Hessian of a feasibility child of the current interface is the constraints' part only,
// exact for any multiplier magnitude.
TEST_F(StructuredParent, FeasibilityChildHessianIsTheConstraintPartForAnyMultiplier) {
  makeStructuredParent();
  MINLP_node *root = newNode(nullptr);
  const double values[5] = {0, 1, 0, 0, 0};
  ASSERT_EQ(build([&] { return NODEinitFeasFixedInt(parent, store, lo0.data(), up0.data(), values, root, nodeModelOps()); }),
            1);
  double obj = 1.0;
  std::vector<double> xs;
  const int rc = solveChild(root, &obj, &xs);
  ASSERT_TRUE(rc <= 0 && rc >= -199) << rc << out;
  EXPECT_NEAR(obj, 0.0, 1e-7);  // x1 = 1, y = 0 is feasible
  QBX_context *child = root->childContext;
  ASSERT_GT(child->nnzH, 0);
  const int n = child->numVars, m = child->numCons;
  for (double big : {1.0, 1e300}) {
    SCOPED_TRACE(big);
    std::vector<double> x(static_cast<size_t>(n), 0.5), lambda(static_cast<size_t>(n + m), 0.0);
    lambda[1] = big;  // the quadratic constraint
    std::vector<double> hess(static_cast<size_t>(child->nnzH), -1.0), hv(static_cast<size_t>(n), 0.0);
    ASSERT_EQ(runProtected(child, [&] {
      return callbackForH(child, EVALH, x.data(), lambda.data(), nullptr, nullptr, nullptr, nullptr, hess.data(),
                          hv.data(), child->userParams) == 1
                 ? 0
                 : -1;
    }), 0);
    // lambda_1 times the quadratic constraint's Hessian: 2 lambda_1 on x0, x1 and y; nothing from
    // the objective.
    for (int64_t k = 0; k < child->nnzH; ++k) {
      const int r = child->hessIndexRows[k], c = child->hessIndexCols[k];
      const double want = r == c && (r == 0 || r == 1 || r == 4) ? 2 * big : 0.0;
      EXPECT_EQ(hess[static_cast<size_t>(k)], want) << r << "," << c;
    }
  }
}

}  // namespace
}  // namespace qbtest
