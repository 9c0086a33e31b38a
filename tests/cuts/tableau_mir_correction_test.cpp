// Corrections of the tableau multipliers: an active nonlinear row whose linearization belongs to
// the basis (the multipliers are corrected so that it drops out of the combination, which then
// zeroes the other basic variables), and more active linear rows than basic variables (the
// rows that the factorization finds dependent drop out). The expected cuts are derived by hand
// from the vertex's tableau; validity is checked by enumeration.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "context/memory.h"
#include "context/protocol.h"
#include "cuts/tableau_mir.h"
#include "cuts/tableau_mir_fixture.h"

namespace qbtest {
namespace {

std::vector<double> denseCut(const MilpCut &cut, int n) {
  std::vector<double> a(static_cast<size_t>(n), 0.0);
  for (size_t p = 0; p < cut.index.size(); p++) a[static_cast<size_t>(cut.index[p])] = cut.coef[p];
  return a;
}

// True when the cut equals a.x <= rhs after scaling both to the same right-hand side.
bool sameCut(const std::vector<double> &cut, double cutRhs, const std::vector<double> &a, double rhs) {
  if (!(fabs(cutRhs) > 1e-9) || !(fabs(rhs) > 1e-9)) return false;
  const double f = rhs / cutRhs;
  if (!(f > 0.0)) return false;
  for (size_t j = 0; j < a.size(); j++)
    if (fabs(cut[j] * f - a[j]) > 1e-5 * (1.0 + fabs(a[j]))) return false;
  return true;
}

// Solves kc to 1e-12 (so that the final iterate's multipliers and pivots are the vertex's) and
// checks that its point x is the given vertex.
void solveToVertex(QBX_context *kc, const std::string &out, const std::vector<double> &vertex, double *x) {
  for (const char *tol : {"feastol", "opttol", "feastol_abs", "opttol_abs"})
    ASSERT_EQ(QB_set_double_param_by_name(kc, tol, 1e-12), 0) << tol;
  ASSERT_EQ(QB_solve(kc), 0) << out;
  ASSERT_EQ(QB_get_var_primal_values_all(kc, x), 0);
  for (size_t j = 0; j < vertex.size(); j++) ASSERT_NEAR(x[j], vertex[j], 1e-5) << j;
}

std::string show(const std::vector<double> &a, double rhs) {
  std::string s;
  for (double v : a) s += std::to_string(v) + " ";
  return s + "<= " + std::to_string(rhs);
}

// Integer variables v0, v1, v2 in [0, 5]:
//   v0^2 - v1 = 1.05            (nonlinear, equality)
//   v2 + v0 + v1 <= 5           (L1)
//   v2 - v0 + 2 v1 <= 3.2       (L2)
// minimizing -3 v0 - 2 v1 - 2 v2. The relaxation's optimum is the vertex (1.5, 1.2, 2.3) with
// multipliers (1, 1, 1), all three variables basic. With the nonlinear row's linearization in
// the basis, the combination of L1 and L2 that keeps v2 and zeroes the other basic variable in
// the null direction of the linear rows, (3, -1, -2) in (v2, v0, v1), is 2 L1 - L2:
// v2 + 3 v0 + 2 s1 - s2 = 6.8, whose rounding (f0 = 0.8) is -0.8 v2 - 2.4 v0 - 2 s1 <= -5.6, with
// s1 = 5 - v2 - v0 - v1: 1.2 v2 - 0.4 v0 + 2 v1 <= 4.4 (violated at the vertex: 4.56). For v1 the
// combination is L2 - L1: -2 v0 + v1 - s1 + s2 = -1.8, giving 0.4 v0 - 0.2 v1 - s2 <= 0.2, i.e.
// -0.6 v0 + 1.8 v1 + v2 <= 3.4 (at the vertex 3.56). Without the correction the multipliers of
// the full basis weigh L1 and L2 5 and -4 for v2, a combination whose rounding the vertex
// satisfies. The relaxation is solved to 1e-12 so that the multipliers match the vertex's.
TEST_F(TableauMirSolveTest, ActiveNonlinearRowDropsOutOfTheTableauCombination) {
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
  ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
  const double lo[3] = {0, 0, 0}, up[3] = {5, 5, 5};
  ASSERT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
  ASSERT_EQ(QB_set_var_upbnds_all(kc, up), 0);
  ASSERT_EQ(QB_add_cons(kc, 3, nullptr), 0);
  const double clo[3] = {1.05, -QB_INFINITY, -QB_INFINITY}, cup[3] = {1.05, 5.0, 3.2};
  ASSERT_EQ(QB_set_con_lobnds_all(kc, clo), 0);
  ASSERT_EQ(QB_set_con_upbnds_all(kc, cup), 0);
  const int qc[1] = {0}, q1[1] = {0}, q2[1] = {0};
  const double qa[1] = {1.0};
  ASSERT_EQ(QB_add_con_quadratic_struct(kc, 1, qc, q1, q2, qa), 0);
  const int lc[7] = {0, 1, 1, 1, 2, 2, 2}, lv[7] = {1, 2, 0, 1, 2, 0, 1};
  const double la[7] = {-1.0, 1.0, 1.0, 1.0, 1.0, -1.0, 2.0};
  ASSERT_EQ(QB_add_con_linear_struct(kc, 7, lc, lv, la), 0);
  const int ov[3] = {0, 1, 2};
  const double oc[3] = {-3.0, -2.0, -2.0};
  ASSERT_EQ(QB_add_obj_linear_struct(kc, 3, ov, oc), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", 1), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  double x[3];
  solveToVertex(kc, out, {1.5, 1.2, 2.3}, x);
  if (HasFatalFailure()) return;
  // The derivation on the solved context, with the integer types handed over as the
  // mixed-integer solver does for a node.
  int code = 0;
  ASSERT_EQ(runProtected(kc, [&] {
    allocIntArray(kc, &kc->internalProblem.nodeVarTypes, 3);
    for (int j = 0; j < 3; j++) kc->internalProblem.nodeVarTypes[j] = 1;
    code = CUTSderiveTableauMIR(kc);
    return 0;
  }), 0);
  EXPECT_EQ(code, CUTS_TABLEAU_STORED);
  const std::vector<MilpCut> cuts = storedCuts();
  // Validity over the linear rows and the integrality (the nonlinear row only shrinks the set).
  for (const MilpCut &cut : cuts) {
    const std::vector<double> a = denseCut(cut, 3);
    for (int v0 = 0; v0 <= 5; v0++)
      for (int v1 = 0; v1 <= 5; v1++)
        for (int v2 = 0; v2 <= 5; v2++) {
          if (v2 + v0 + v1 > 5.0 + 1e-12 || v2 - v0 + 2.0 * v1 > 3.2 + 1e-12) continue;
          EXPECT_LE(a[0] * v0 + a[1] * v1 + a[2] * v2, cut.rhs + 1e-7) << "at (" << v0 << ", " << v1 << ", " << v2
                                                                         << ")";
        }
  }
  const std::vector<double> forV2 = {-0.4, 2.0, 1.2}, forV1 = {-0.6, 1.8, 1.0};
  bool foundV2 = false, foundV1 = false;
  std::string all;
  for (const MilpCut &cut : cuts) {
    const std::vector<double> a = denseCut(cut, 3);
    all += show(a, cut.rhs) + "\n";
    foundV2 = foundV2 || sameCut(a, cut.rhs, forV2, 4.4);
    foundV1 = foundV1 || sameCut(a, cut.rhs, forV1, 3.4);
  }
  EXPECT_TRUE(foundV2) << all;
  EXPECT_TRUE(foundV1) << all;
  // Both cut off the relaxation's vertex.
  for (const MilpCut &cut : cuts) {
    const std::vector<double> a = denseCut(cut, 3);
    if (sameCut(a, cut.rhs, forV2, 4.4) || sameCut(a, cut.rhs, forV1, 3.4)) {
      EXPECT_GT(a[0] * x[0] + a[1] * x[1] + a[2] * x[2] - cut.rhs, 1e-3);
    }
  }
}

// x0 integer and y continuous in [0, 5], maximizing y subject to
//   x0 + y <= 3, -x0 + y <= 0, y <= 1.5,
// all three active at the vertex (1.5, 1.5) with positive multipliers on a face of the dual
// optimum: three active rows for two basic variables, one of them dependent (rows 1 + 2 = 2 row
// 3). The tableau row of x0 over two of the rows is x0 + c1 s1 + c2 s2 + c3 s3 = 1.5 with
// c = (0.5 + a, -0.5 + a, -2 a); no c is nonnegative, as (1, 0) is outside the cone of the rows.
// Dropping row 3 (a = 0) gives -0.5 x0 - 0.5 s1 <= -1, i.e. y <= 1; dropping row 1 (a = -0.5)
// -0.5 x0 - s3 <= -1, i.e. -0.5 x0 + y <= 0.5; dropping row 2 (a = 0.5) -0.5 x0 - s1 <= -1, i.e.
// 0.5 x0 + y <= 2. Multipliers spread over all three rows (a strictly between) give other cuts,
// a x0 + (0.5 - a) y <= 0.5 for a in (-0.5, 0), for example. Solved with the MA57 form (the one
// whose pivots show the dependent rows) to 1e-12, so that those pivots are small.
MilpInstance dependentRows() {
  MilpInstance t;
  t.name = t.family = "dependent-rows";
  t.n = 2;
  t.m = 3;
  t.obj = {0.0, -1.0};
  t.varType = {1, 0};
  t.colLower = {0.0, 0.0};
  t.colUpper = {5.0, 5.0};
  const double rows[3][2] = {{1.0, 1.0}, {-1.0, 1.0}, {0.0, 1.0}};
  const double rhs[3] = {3.0, 0.0, 1.5};
  t.rowStart = {0};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 2; j++) {
      t.dense.push_back(rows[i][j]);
      if (rows[i][j] == 0.0) continue;
      t.colIndex.push_back(j);
      t.value.push_back(rows[i][j]);
    }
    t.rowStart.push_back(static_cast<int>(t.colIndex.size()));
    t.rowLower.push_back(-kMilpInf);
    t.rowUpper.push_back(rhs[i]);
  }
  return t;
}

TEST_F(TableauMirSolveTest, DependentActiveRowsDropOutOfTheTableauCombination) {
  const MilpInstance inst = dependentRows();
  build(inst);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "presolve", 0), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "linsolver", 5), 0);
  double x[2];
  solveToVertex(kc, out, {1.5, 1.5}, x);
  if (HasFatalFailure()) return;
  ASSERT_EQ(kc->tableauMirResult, CUTS_TABLEAU_STORED) << out;
  const std::vector<MilpCut> cuts = storedCuts();
  ASSERT_EQ(cuts.size(), 1u);
  const std::vector<CutCheck> checks = checkCutsValidity(inst, cuts);
  EXPECT_TRUE(checks[0].valid) << checks[0].worstViolation;
  const std::vector<double> a = denseCut(cuts[0], 2);
  EXPECT_TRUE(sameCut(a, cuts[0].rhs, {0.0, 1.0}, 1.0) || sameCut(a, cuts[0].rhs, {-0.5, 1.0}, 0.5) ||
              sameCut(a, cuts[0].rhs, {0.5, 1.0}, 2.0))
      << show(a, cuts[0].rhs);
  // Every one of them cuts off the relaxation's vertex.
  EXPECT_GT(a[0] * x[0] + a[1] * x[1] - cuts[0].rhs, 1e-3) << show(a, cuts[0].rhs);
}

}  // namespace
}  // namespace qbtest
