// The LP evidence of local infeasibility in scaled rows. A row whose gradient is huge at the
// start point (near a pole of 1/x) is scaled down by up to 1e-8, and its infeasibility in the
// LP's units is then tiny while it is large in the host's: the predicted decrease is tiny as
// well, but it is still a large part of the infeasibility, which is progress, not a stationary
// point of the infeasibility.
#include <gtest/gtest.h>

#include <math.h>

#include <string.h>

#include <vector>

#include "activeset/as_termination.h"
#include "problem_model.h"
#include "test_problem.h"
#include "xquembra.h"

namespace {

AS_infeasInputs lpEvidence(double infeas, double decrease, double radius) {
  AS_infeasInputs in{};
  in.lpInfeas = infeas;
  in.lpDecrease = decrease;
  in.mAS = 1;
  in.infeastol = 1e-8;
  in.DeltaLP = radius;
  in.stepNorm = 1.0;
  in.xNorm = 1.0;
  in.nu = 10.0;
  in.feasError = 1.0;
  return in;
}

TEST(InfeasibilityEvidenceAS, DecreaseMeasuredAgainstTheInfeasibility) {
  struct Case {
    const char *what;
    double infeas, decrease, radius;
    int stationary;
  };
  const Case cases[] = {
      // the values of HS64's run from x1 at its lower bound, a quarter of I removed
      {"small scaled infeasibility, a quarter of it removed", 7.74e-8, 2.03e-8, 10.27, 0},
      {"small scaled infeasibility, a third of it removed", 1.2e-7, 4.5e-8, 1.47, 0},
      {"small scaled infeasibility, nothing removed", 7.74e-8, 0.0, 10.27, 1},
      {"small scaled infeasibility, a millionth of it removed", 7.74e-8, 7.74e-14, 10.27, 1},
      {"large infeasibility, no decrease", 1.5, 1e-12, 1e-3, 1},
      {"large infeasibility, a real decrease", 1.5, 0.5, 1e-3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const AS_infeasOutcome out = detectInfeasibilityAS(lpEvidence(c.infeas, c.decrease, c.radius));
    EXPECT_EQ(out.infeasibleStationary, c.stationary);
    EXPECT_EQ(out.penaltyRequest, 0);
  }
}

// HS64 (convex, feasible) from starts with x1 at its lower bound 1e-5, where the row's
// gradient is 4e10 and its scale factor 1e-8: the active-set run stopped "infeasible" (-200)
// while its infeasibility was falling by a third per iteration. The SQP run ended "infeasible"
// too: the row has coefficients of 1e-11 where the iterates end, below which Clp's absolute
// primal tolerance took a violation of 1e-3 in the host's units as none. From the second start
// the steering's absolute floor ((I + 1) 1e-8, I of order 1e-8 there) took the feasibility LP's
// decrease of 7e-9 for none, and the runs with quasi-Newton and finite-difference Hessians
// ended "infeasible" at a host violation of 3.
TEST(InfeasibilityEvidenceAS, Hs64FromThePoleIsNotInfeasible) {
  struct Case {
    std::vector<double> x0;
    int algorithm, hessopt;
  };
  const std::vector<double> start1 = {1e-5, 0.088294361933394017, 2.5041322018238814};
  const std::vector<double> start2 = {1e-5, 2.8091656265158402, 0.88911264980485361};
  const Case cases[] = {{start1, 3, 1}, {start1, 4, 1}, {start2, 3, 2}, {start2, 3, 3},
                        {start2, 3, 4}, {start2, 4, 4}, {start2, 3, 6}};
  qbtest::TestProblem p = qbtest::hockSchittkowski("HS64");
  for (const Case &c : cases)
    for (int presolve = 0; presolve <= 1; ++presolve) {
      SCOPED_TRACE(testing::Message() << "x0[1] " << c.x0[1] << " algorithm " << c.algorithm << " hessopt "
                                      << c.hessopt << " presolve " << presolve);
      p.x0 = c.x0;
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      ASSERT_EQ(qbtest::buildProblemModel(kc, p), 0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", c.algorithm), 0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "hessopt", c.hessopt), 0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", presolve), 0);
      const int rc = QB_solve(kc);
      EXPECT_FALSE(rc <= -200 && rc > -300) << "rc " << rc;
      std::vector<double> x(p.n), lambda(p.n + p.m);
      int status = 0;
      double obj = 0.0;
      EXPECT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
      EXPECT_LT(qbtest::maxBoundViolation(p, x.data()), 1e-6);
      QB_free(&kc);
    }
}

// The host's l1 infeasibility of p at x (rows and bounds).
double hostL1Infeasibility(const qbtest::TestProblem &p, const double *x) {
  std::vector<double> c(p.m);
  p.constraints(p, x, c.data());
  double v = 0.0;
  for (int i = 0; i < p.m; ++i) v += fmax(0.0, p.cl[i] - c[i]) + fmax(0.0, c[i] - p.cu[i]);
  for (int j = 0; j < p.n; ++j) v += fmax(0.0, p.xl[j] - x[j]) + fmax(0.0, x[j] - p.xu[j]);
  return v;
}

// The smallest host l1 infeasibility of p's rows linearised at x over the steps d with
// |d|_inf <= r inside the bounds, by an LP of its own (columns d, then the violations below
// and above each row's range): min sum s_lo + s_up, J d + s_lo >= cl - c, J d - s_up <= cu - c.
double linearisedL1Minimum(const qbtest::TestProblem &p, const double *x, double r) {
  std::vector<double> c(p.m), J(p.jacRows.size());
  p.constraints(p, x, c.data());
  p.jacobian(p, x, J.data());
  const int nv = p.n + 2 * p.m;
  std::vector<double> obj(nv, 1.0), lo(nv, 0.0), up(nv, 1e20), rl(2 * p.m, -1e20), ru(2 * p.m, 1e20);
  for (int j = 0; j < p.n; ++j) {
    obj[j] = 0.0;
    lo[j] = fmax(-r, p.xl[j] - x[j]);
    up[j] = fmax(lo[j], fmin(r, p.xu[j] - x[j]));
  }
  std::vector<int> rows, cols;
  std::vector<double> vals;
  for (int i = 0; i < p.m; ++i) {
    if (p.cl[i] > -1e19) rl[2 * i] = p.cl[i] - c[i];
    if (p.cu[i] < 1e19) ru[2 * i + 1] = p.cu[i] - c[i];
    rows.insert(rows.end(), {2 * i, 2 * i + 1});
    cols.insert(cols.end(), {p.n + i, p.n + p.m + i});
    vals.insert(vals.end(), {1.0, -1.0});
  }
  for (size_t k = 0; k < J.size(); ++k) {
    rows.insert(rows.end(), {2 * p.jacRows[k], 2 * p.jacRows[k] + 1});
    cols.insert(cols.end(), {p.jacCols[k], p.jacCols[k]});
    vals.insert(vals.end(), {J[k], J[k]});
  }
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(QB_load_lp(kc, nv, obj.data(), lo.data(), up.data(), 2 * p.m, rl.data(), ru.data(),
                       static_cast<int64_t>(vals.size()), rows.data(), cols.data(), vals.data()),
            0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", 0), 0);
  EXPECT_EQ(QB_set_double_param_by_name(kc, "feastol", 1e-12), 0);
  EXPECT_EQ(QB_set_double_param_by_name(kc, "opttol", 1e-12), 0);
  EXPECT_EQ(QB_solve(kc), 0);
  double best = 0.0;
  EXPECT_EQ(QB_get_obj_value(kc, &best), 0);
  QB_free(&kc);
  return best;
}

// Runs from the negated start: HS104's start, negated and moved onto the bounds 0.1, gives two
// rows the scale factor 0.094. The SQP run ended "converged to an infeasible point" (-200)
// where the scaled rows' infeasibility is stationary but the host's is not: raising x6 lowers
// the violation of the fourth row at 0.19 per unit (in the host's units) and costs the second
// only 0.034, which the row weight 0.094 turned into a loss. A -200 verdict must hold for the
// host's rows: at its point no step within a box of 0.01 reduces the host's linearised l1
// infeasibility by more than 1e-4 of the box (an LP of the test's own), and a run that gets
// feasible ends at the published optimum. HS20 and HS63 end at true local minimisers of their
// infeasibility and keep the verdict. Each solve gives the same bits when it is repeated from
// the same start in a new context.
TEST(InfeasibilityEvidenceAS, InfeasibleVerdictHoldsInTheHostUnits) {
  struct Case {
    const char *name;
    int algorithm, hessopt;  // hessopt 0: the default
    bool locallyInfeasible;  // the run ends at a local minimiser of the infeasibility
  };
  const Case cases[] = {{"HS104", 4, 0, false}, {"HS104", 4, 1, false}, {"HS20", 3, 0, true},
                        {"HS63", 4, 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " algorithm " << c.algorithm << " hessopt " << c.hessopt);
    qbtest::TestProblem p = qbtest::hockSchittkowski(c.name);
    for (double &v : p.x0) v = -v;
    int rc[2] = {0, 0};
    std::vector<double> x[2] = {std::vector<double>(p.n), std::vector<double>(p.n)};
    for (int k = 0; k < 2; ++k) {
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      ASSERT_EQ(qbtest::buildProblemModel(kc, p), 0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", c.algorithm), 0);
      if (c.hessopt != 0) {
        EXPECT_EQ(QB_set_int_param_by_name(kc, "hessopt", c.hessopt), 0);
      }
      rc[k] = QB_solve(kc);
      EXPECT_EQ(QB_get_var_primal_values_all(kc, x[k].data()), 0);
      QB_free(&kc);
    }
    EXPECT_EQ(rc[1], rc[0]);
    EXPECT_EQ(memcmp(x[0].data(), x[1].data(), sizeof(double) * static_cast<size_t>(p.n)), 0);
    const double infeas = hostL1Infeasibility(p, x[0].data());
    const double r = 0.01;
    const double decrease = infeas - linearisedL1Minimum(p, x[0].data(), r);
    if (rc[0] == QB_RC_INFEAS_CONVERGED) {
      EXPECT_LT(decrease, 1e-4 * r * fmax(1.0, infeas)) << "infeasibility " << infeas;
    }
    if (c.locallyInfeasible) {
      EXPECT_EQ(rc[0], QB_RC_INFEAS_CONVERGED);
    }
    // A run that gets feasible ends at the published optimum.
    if (infeas < 1e-6) {
      EXPECT_NEAR(p.objective(p, x[0].data()), p.fStar, 1e-6 * (1.0 + fabs(p.fStar)));
    }
  }
}

}  // namespace
