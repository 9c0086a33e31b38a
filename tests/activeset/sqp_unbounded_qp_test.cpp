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
#include "xquembra.h"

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

// A convex QP that is unbounded along a ray (x1 rises, the free x2 keeps row 0): the active set
// followed the ray to an objective of -1.5e29, where the rows' residuals were rounding noise of
// the point's magnitude (7e13 at 1.8e29) but above the feasibility tolerance, and the run ended
// "infeasible" (-200) without presolve.
TEST(SqpUnboundedQP, AConvexQpFollowedFarAlongItsRayEndsUnbounded) {
  const double cost[] = {0.0, -2.94, 0.0};
  const double colLower[] = {-1.0, -1.0, -QB_INFINITY}, colUpper[] = {QB_INFINITY, QB_INFINITY, QB_INFINITY};
  const double rowLower[] = {-0.8774999999999995, -5.228, 1.5065900000000005};
  const double rowUpper[] = {-0.8774999999999995, -2.2279999999999998, 1.5065900000000005};
  const int entryRow[] = {0, 0, 0, 1, 2}, entryCol[] = {0, 1, 2, 0, 0};
  const double entryValue[] = {1.5, 3.96, -1.0, -2.0, 1.0};
  const int hessRow[] = {0}, hessCol[] = {0};
  const double hessValue[] = {1.8};
  for (int presolve = 0; presolve <= 1; ++presolve) {
    SCOPED_TRACE(presolve != 0 ? "presolve" : "no presolve");
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    EXPECT_EQ(QB_load_qp(kc, 3, cost, colLower, colUpper, 3, rowLower, rowUpper, 5, entryRow, entryCol, entryValue, 1,
                         hessRow, hessCol, hessValue),
              0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", 3), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", presolve), 0);
    const int rc = QB_solve(kc);
    EXPECT_TRUE(rc == -300 || rc == -301) << "rc " << rc;
    QB_free(&kc);
  }
}

}  // namespace
