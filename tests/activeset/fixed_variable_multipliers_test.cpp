// Active-set and SQP runs on a QP whose optimum is described only through fixed variables and a
// degenerate vertex: the row C2 (-2 x1 + x3 - 2 x5 <= -4) holds x5 at its upper bound 2 with
// x1 = x3 = 0 fixed, so at the optimum the bound of x5 and the row are both active, and the
// multipliers that show optimality need the row's multiplier and signed multipliers of the
// fixed variables. Without presolve (which removes the fixed variables and the empty row), the
// SQP run reached the optimum in one step and then stopped on small objective changes (-103)
// with an optimality error of 1: the last QP's multipliers, the only ones that describe this
// optimum, were taken with the magnitude of each reduced cost, which gives a fixed variable
// whose reduced cost has the other sign the opposite multiplier.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "as_run_fixture.h"
#include "lp/lp_backends.h"
#include "lp/lp_model.h"

namespace {

// maximise  3 - x0 - 1.5 x0^2 + 2 x1 - x1^2 + 2 x2 + x3 - 1.5 x3^2 - 5 x4 - 0.25 x4^2 + 3 x5 - x5^2
// s.t.      C0: -3 x0 - x2 <= 6.5,  C1: -2 <= (no terms) <= 2,  C2: -2 x1 + x3 - 2 x5 <= -4,
//           x0 <= 1, x1 = 0, -1 <= x2 <= 1, x3 = 0, x4 <= 0, x5 <= 2.
// Optimum: x0 and x4 where their own derivatives vanish (-1 - 3 x0 = 0, -5 - 0.5 x4 = 0),
// x2 at its upper bound (derivative 2 > 0), x5 = 2 (C2 with x1 = x3 = 0 asks x5 >= 2).
struct DegenerateQP {
  static constexpr int n = 6, m = 3;
  const double constant = 3.0;
  const std::vector<double> lin = {-1.0, 2.0, 2.0, 1.0, -5.0, 3.0};
  const std::vector<double> diag = {-1.5, -1.0, 0.0, -1.5, -0.25, -1.0};  // coef * x_j^2
  const std::vector<double> xl = {-QB_INFINITY, 0.0, -1.0, 0.0, -QB_INFINITY, -QB_INFINITY};
  const std::vector<double> xu = {1.0, 0.0, 1.0, 0.0, 0.0, 2.0};
  const std::vector<double> cl = {-QB_INFINITY, -2.0, -QB_INFINITY};
  const std::vector<double> cu = {6.5, 2.0, -4.0};
  const std::vector<int> jacCons = {0, 0, 2, 2, 2};
  const std::vector<int> jacVars = {0, 2, 1, 3, 5};
  const std::vector<double> jacCoefs = {-3.0, -1.0, -2.0, 1.0, -2.0};

  std::vector<double> optimum() const { return {-1.0 / 3.0, 0.0, 1.0, 0.0, -10.0, 2.0}; }
  double objective(const double *x) const {
    double f = constant;
    for (int j = 0; j < n; ++j) f += lin[j] * x[j] + diag[j] * x[j] * x[j];
    return f;
  }
  double rowValue(int i, const double *x) const {
    double v = 0.0;
    for (size_t k = 0; k < jacCons.size(); ++k)
      if (jacCons[k] == i) v += jacCoefs[k] * x[jacVars[k]];
    return v;
  }
  int load(QBX_context *kc) const {
    std::vector<int> hv;
    std::vector<double> hc;
    for (int j = 0; j < n; ++j)
      if (diag[j] != 0.0) {
        hv.push_back(j);
        hc.push_back(diag[j]);
      }
    int rc = QB_load_qp(kc, n, lin.data(), xl.data(), xu.data(), m, cl.data(), cu.data(),
                        static_cast<int64_t>(jacCoefs.size()), jacCons.data(), jacVars.data(), jacCoefs.data(),
                        static_cast<int64_t>(hc.size()), hv.data(), hv.data(), hc.data());
    if (rc == 0) rc = QB_add_obj_constant(kc, constant);
    if (rc == 0) rc = QB_set_obj_goal(kc, QB_OBJGOAL_MAXIMIZE);
    return rc;
  }
};

// Largest violation of the first-order conditions of a maximisation at (x, lambda) in the
// library's sign convention: grad f + J^T lambda_c + lambda_b = 0, a multiplier <= 0 at an
// active upper bound, >= 0 at an active lower bound, 0 where no bound is active (both signs
// for a fixed variable or a row with equal bounds).
double kktViolation(const DegenerateQP &q, const double *x, const double *lambda) {
  const double act = 1e-6;
  double worst = 0.0;
  auto sideSigns = [&](double value, double lo, double up, double mult) {
    const bool atLo = lo > -QB_INFINITY && fabs(value - lo) <= act * (1.0 + fabs(lo));
    const bool atUp = up < QB_INFINITY && fabs(value - up) <= act * (1.0 + fabs(up));
    if (atLo && atUp) return;
    if (atUp) worst = fmax(worst, mult);
    else if (atLo) worst = fmax(worst, -mult);
    else worst = fmax(worst, fabs(mult));
  };
  for (int j = 0; j < q.n; ++j) {
    double r = q.lin[j] + 2.0 * q.diag[j] * x[j] + lambda[q.m + j];
    for (size_t k = 0; k < q.jacCons.size(); ++k)
      if (q.jacVars[k] == j) r += q.jacCoefs[k] * lambda[q.jacCons[k]];
    worst = fmax(worst, fabs(r));
    sideSigns(x[j], q.xl[j], q.xu[j], lambda[q.m + j]);
  }
  for (int i = 0; i < q.m; ++i) sideSigns(q.rowValue(i, x), q.cl[i], q.cu[i], lambda[i]);
  return worst;
}

TEST(FixedVariableMultipliers, DegenerateOptimumIsReportedOptimal) {
  const DegenerateQP q;
  const std::vector<double> xStar = q.optimum();
  for (int algorithm : {3, 4}) {
    for (int presolve : {0, 1}) {
      SCOPED_TRACE("algorithm " + std::to_string(algorithm) + " presolve " + std::to_string(presolve));
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_OUTLEV, 0), 0);
      ASSERT_EQ(q.load(kc), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "presolve", presolve), 0);
      const int rc = QB_solve(kc);
      std::vector<double> x(q.n), lambda(q.n + q.m);
      int status = 0;
      double obj = 0.0, relOpt = 1.0;
      QB_get_solution(kc, &status, &obj, x.data(), lambda.data());
      QB_get_rel_opt_error(kc, &relOpt);
      QB_free(&kc);
      EXPECT_EQ(rc, 0);
      for (int j = 0; j < q.n; ++j) EXPECT_NEAR(x[j], xStar[j], 1e-6 * (1.0 + fabs(xStar[j]))) << "x" << j;
      EXPECT_NEAR(obj, q.objective(xStar.data()), 1e-8 * fabs(q.objective(xStar.data())));
      EXPECT_LT(kktViolation(q, x.data(), lambda.data()), 1e-5);
      EXPECT_LT(relOpt, 1e-5);
    }
  }
}

// The multipliers of the last LP at a point where a fixed variable's bound is in the working
// set: min (x0 - a)^2 + (x1 + 2)^2, x0 = 0 fixed, x1 in [0, 10], at the minimiser (0, 0). The
// LP's reduced costs are the gradient (2 (0 - a), 4); the host multipliers that make the point
// stationary are their negatives whichever side of the fixed variable the working set names
// and whichever sign its reduced cost has.
TEST(FixedVariableMultipliers, LastLPMultipliersKeepTheSignOfAFixedVariable) {
  struct Case {
    double a;        // the objective's shift in x0: the sign of the fixed variable's reduced cost
    int32_t status;  // the side of the fixed variable in the working set
  };
  const Case cases[] = {{1.0, -2}, {-1.0, -2}, {1.0, 2}, {-1.0, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE("a " + std::to_string(c.a) + " status " + std::to_string(c.status));
    qbtest::TestProblem p = astest::twoVarProblem({0, 0}, 0, c.a, 0, 0, 10);
    p.xStar = {c.a, -2};
    p.xl = {0, 0};
    p.xu = {0, 10};
    astest::ASRun r(p);
    ASSERT_GE(r.initResult, 0) << r.out;
    AS_state &s = r.s();
    ASSERT_EQ(s.mAS, 0);
    // One accepted step of an iteration has led here; the iteration's own multipliers are 0.
    s.attempts = 1;
    s.iters = 1;
    s.lastStepAccepted = 1;
    s.stepNorm = 1.0;
    for (int j = 0; j < s.n; ++j) s.dTrial[j] = 1.0;
    for (int k = 0; k < s.mAS + s.n; ++k) s.y[k] = 0.0;
    for (int k = 0; k < s.m + s.n; ++k) s.yHost[k] = 0.0;
    s.boundStatus[0] = c.status;
    s.boundStatus[1] = -1;
    const double g[2] = {2.0 * (0.0 - c.a), 4.0};
    QBX_lpmodel &lpm = r.kc->lpModel;
    ASSERT_EQ(r.call([&] { reserveLPModel(r.kc, s.n, 1, 1); }), 0);
    lpm.lpNumRows = s.mAS;
    lpm.lpNumCols = s.n;
    lpm.lpStatus = QBX_LPSTAT_OPTIMAL;
    for (int j = 0; j < s.n; ++j) lpm.lpReducedCosts[j] = g[j];
    s.lpSolvesTotal = 1;
    r.check();
    EXPECT_EQ(s.multiplierSource, QBX_ASMULT_LP);
    EXPECT_LT(s.optError, 1e-12);
    for (int j = 0; j < s.n; ++j) EXPECT_NEAR(s.yHost[s.m + j], -g[j], 1e-12) << "x" << j;
    EXPECT_EQ(s.converged, 1);
  }
}

}  // namespace
