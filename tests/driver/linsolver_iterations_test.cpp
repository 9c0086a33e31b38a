// The PARDISO stand-in (linsolver 6) against the MA57 form (linsolver 5) on Hock-Schittkowski
// problems whose KKT matrices become badly scaled near the solution: both end at the published
// optimum, and the stand-in needs about as many iterations as the MA57 form. A stand-in that
// reports a wrong inertia or solves badly makes the barrier correct the Hessian or cut its steps
// again and again, which shows as many times the iterations.
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "problem_model.h"
#include "test_problem.h"

namespace {

struct SolveRun {
  int rc = -1;
  int iters = 0;
  double obj = NAN;
};

SolveRun solveWith(const qbtest::TestProblem &p, int linsolver) {
  SolveRun r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "linsolver", linsolver), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "par_numthreads", 1), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "maxit", 300), 0);
  EXPECT_EQ(qbtest::buildProblemModel(kc, p), 0);
  r.rc = QB_solve(kc);
  QB_get_obj_value(kc, &r.obj);
  QB_get_number_iters(kc, &r.iters);
  QB_free(&kc);
  return r;
}

TEST(PardisoStandInIterations, MatchTheMa57FormOnBadlyScaledProblems) {
  for (const char *name : {"HS15", "HS18", "HS21", "HS34", "HS64", "HS80", "HS100", "HS106", "HS118"}) {
    SCOPED_TRACE(name);
    const qbtest::TestProblem &p = qbtest::hockSchittkowski(name);
    SolveRun ma57 = solveWith(p, 5), pardiso = solveWith(p, 6);
    ASSERT_EQ(ma57.rc, 0);
    EXPECT_EQ(pardiso.rc, 0);
    EXPECT_NEAR(pardiso.obj, p.fStar, 1e-6 * fmax(1.0, fabs(p.fStar)));
    EXPECT_LE(pardiso.iters, 1.3 * ma57.iters + 2) << "MA57 form: " << ma57.iters << " iterations";
  }
}

}  // namespace
