// SQP runs whose QP subproblem became unbounded (negative curvature of the Lagrangian that the
// regularisation of the nested solve did not remove). The nested solve's end point along the
// ray was taken as the step: the l1 merit function, unbounded below along it for these cubic
// and quartic objectives, accepted it, and the runs went from a point near the optimum to an
// infeasibility of 1e20 and more, ending -201. Such an iteration must fall back to the
// trust-region LP step.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"

namespace {

TEST(SqpUnboundedQP, RunReachesAKktPoint) {
  struct Case {
    const char *problem;
    std::vector<double> x0;
    bool atOptimum;  // the published optimum (HS40 from this start ends at another KKT point)
  };
  const Case cases[] = {
      {"HS29", {1.0384787420388446, -0.3966165351903892, 0.620187350782202}, true},
      {"HS29", {1.292307212631568, -0.43222800038717901, 1.314594533634168}, true},
      {"HS40", {0.93789872697578935, -0.84890774842766614, 1.1649988205781963, 1.3443982413906173}, false},
  };
  for (const Case &c : cases) {
    qbtest::TestProblem p = qbtest::hockSchittkowski(c.problem);
    p.x0 = c.x0;
    for (int presolve = 0; presolve <= 1; ++presolve) {
      SCOPED_TRACE(std::string(c.problem) + " presolve " + std::to_string(presolve));
      const qbtest::QuietSolve r = qbtest::solveQuietly(p, 4, presolve);
      EXPECT_EQ(r.rc, 0);
      EXPECT_LT(qbtest::maxBoundViolation(p, r.x.data()), 1e-6);
      if (c.atOptimum) {
        EXPECT_NEAR(p.objective(p, r.x.data()), p.fStar, 1e-6 * fmax(1.0, fabs(p.fStar)));
      }
    }
  }
}

}  // namespace
