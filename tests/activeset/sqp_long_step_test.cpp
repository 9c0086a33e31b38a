// SQP steps far beyond the trust radius. The QP subproblem has no trust region, and with a
// quasi-Newton Hessian its step can be a thousand times longer than the radius of the iteration
// before. On HS56, whose objective -x1 x2 x3 falls without bound off the constraints, such a step
// raised the constraint violation 1500-fold while the objective fell by 1e8: the l1 merit function
// accepted it, the next ones too, and the run ended "infeasible" (-202) at a violation of 1e20.
// HS78 with SR1 ended -201 the same way. From these starts every run must end optimal (HS78 from
// its start at another KKT point than the published one).
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"
#include "xquembra.h"

namespace {

TEST(SqpLongStep, QuasiNewtonRunReachesTheOptimum) {
  struct Case {
    const char *problem;
    int hessopt;
    std::vector<double> x0;
    bool atOptimum;
  };
  const Case cases[] = {
      {"HS56", 2,
       {2.8898114469400169, 2.3256326810310268, 0.41155344590532716, -0.8243798603172503, 1.0974415512020923,
        0.59784008898602103, 2.6762434447771186},
       true},
      {"HS56", 2,
       {-0.062045972192173338, 1.0443522421282769, 0.46694701883487366, -0.11893820643323616,
        0.42649669519168387, 0.54059544753898103, 2.1871905057224739},
       true},
      {"HS78", 3,
       {0.75896248724032311, -0.2020282646156244, 1.7370536553207141, -1.1352455302646483, -1.0873185261724498},
       false},
  };
  for (const Case &c : cases) {
    qbtest::TestProblem p = qbtest::hockSchittkowski(c.problem);
    p.x0 = c.x0;
    for (int presolve = 0; presolve <= 1; ++presolve) {
      SCOPED_TRACE(std::string(c.problem) + " hessopt " + std::to_string(c.hessopt) + " presolve " +
                   std::to_string(presolve));
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      ASSERT_EQ(qbtest::buildProblemModel(kc, p), 0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", 4), 0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "hessopt", c.hessopt), 0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", presolve), 0);
      EXPECT_EQ(QB_solve(kc), 0);
      std::vector<double> x(p.n), lambda(p.n + p.m);
      int status = 0;
      double obj = 0.0;
      EXPECT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
      EXPECT_LT(qbtest::maxBoundViolation(p, x.data()), 1e-6);
      if (c.atOptimum) {
        EXPECT_NEAR(p.objective(p, x.data()), p.fStar, 1e-6 * fmax(1.0, fabs(p.fStar)));
      }
      QB_free(&kc);
    }
  }
}

}  // namespace
