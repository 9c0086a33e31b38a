// The LP evidence of local infeasibility in scaled rows. A row whose gradient is huge at the
// start point (near a pole of 1/x) is scaled down by up to 1e-8, and its infeasibility in the
// LP's units is then tiny while it is large in the host's: the predicted decrease is tiny as
// well, but it is still a large part of the infeasibility, which is progress, not a stationary
// point of the infeasibility.
#include <gtest/gtest.h>

#include <math.h>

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

}  // namespace
