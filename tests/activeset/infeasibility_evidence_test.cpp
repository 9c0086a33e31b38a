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

// HS64 (convex, feasible) from a start with x1 at its lower bound 1e-5, where the row's
// gradient is 4e10: the active-set run stopped "infeasible" (-200) while its infeasibility
// was falling by a third per iteration. The SQP run ended "infeasible" too: the row, scaled
// down by 1e-8, has coefficients of 1e-11 where the iterates end, below which Clp's absolute
// primal tolerance took a violation of 1e-3 in the host's units as none.
TEST(InfeasibilityEvidenceAS, Hs64FromThePoleIsNotInfeasible) {
  qbtest::TestProblem p = qbtest::hockSchittkowski("HS64");
  p.x0 = {1e-5, 0.088294361933394017, 2.5041322018238814};
  for (int algorithm = 3; algorithm <= 4; ++algorithm)
    for (int presolve = 0; presolve <= 1; ++presolve) {
      SCOPED_TRACE(testing::Message() << "algorithm " << algorithm << " presolve " << presolve);
      const qbtest::QuietSolve r = qbtest::solveQuietly(p, algorithm, presolve);
      EXPECT_FALSE(r.rc <= -200 && r.rc > -300) << "rc " << r.rc;
      EXPECT_LT(qbtest::maxBoundViolation(p, r.x.data()), 1e-6);
    }
}

}  // namespace
