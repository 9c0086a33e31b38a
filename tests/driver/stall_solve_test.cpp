// Small problems on which the barrier used to converge linearly for hundreds of iterations: each
// must reach its published optimum in a number of iterations of the order a Newton method needs.
//
// HS46 has equality constraints only and no bounds (no slacks, so no barrier-parameter update):
// the merit penalty raised by trial points of the first iteration must not stay in force for the
// whole run, where it rejected every full Direct step near the solution.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "problem_model.h"
#include "stall_problems.h"
#include "test_problem.h"

namespace {

using qbtest::TestProblem;

struct StallCase {
  const char *name;
  int algorithm;
  int maxIters;  // far above what the run needs, far below the linear-convergence count
};

struct Outcome {
  int status = -999;
  double obj = 0.0;
  int iters = 0, cgIters = 0;
};

// Solves p with the CG algorithm and the preconditioned projection (cg_precond 1).
Outcome solvePreconditionedCg(const TestProblem &p) {
  Outcome o;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  if (kc == nullptr) return o;
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", 2), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "cg_precond", 1), 0);
  EXPECT_EQ(qbtest::buildProblemModel(kc, p), 0);
  o.status = QB_solve(kc);
  EXPECT_EQ(QB_get_obj_value(kc, &o.obj), 0);
  EXPECT_EQ(QB_get_number_iters(kc, &o.iters), 0);
  EXPECT_EQ(QB_get_number_cg_iters(kc, &o.cgIters), 0);
  QB_free(&kc);
  return o;
}

const TestProblem &problemNamed(const std::string &name) {
  static const TestProblem hs57 = qbtest::hs57();
  if (name == "HS57") return hs57;
  return qbtest::hockSchittkowski(name);
}

TEST(StalledSmallProblems, ReachThePublishedOptimumInFewIterations) {
  const StallCase cases[] = {
      {"HS46", 1, 60},
      {"HS46", 2, 60},
      {"HS57", 1, 60},
  };
  for (const StallCase &c : cases) {
    const TestProblem &p = problemNamed(c.name);
    SCOPED_TRACE(std::string(c.name) + (c.algorithm == 1 ? " Direct" : " CG"));
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", c.algorithm), 0);
    ASSERT_EQ(qbtest::buildProblemModel(kc, p), 0);
    EXPECT_EQ(QB_solve(kc), 0);
    double obj = 0.0;
    int iters = 0;
    ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
    ASSERT_EQ(QB_get_number_iters(kc, &iters), 0);
    EXPECT_NEAR(obj, p.fStar, 1e-6 * fmax(1.0, fabs(p.fStar)));
    EXPECT_LE(iters, c.maxIters);
    QB_free(&kc);
  }
}

// The CG algorithm with the incomplete-Cholesky preconditioned projection (cg_precond 1): the
// preconditioner approximates the reduced Hessian H + AᵀΣA, so each tangential step needs only a
// few CG iterations and the run as many iterations as the Newton-like steps need. It is set up
// before the first Hessian evaluation, and must take the Hessian's pattern from the start (a
// preconditioner of AᵀA alone made runs of thousands of iterations, and its later refill with
// the Hessian's entries overran its arrays).
TEST(StalledSmallProblems, PreconditionedProjectionKeepsTheCgStepsShort) {
  const TestProblem quartic = qbtest::boundedQuarticChain(300);
  const TestProblem dixmaanI = qbtest::dixmaan('I', 300);  // Hessian condition ~1e5
  struct Case {
    const TestProblem *p;
    int maxIters, maxCgIters;
  };
  const Case cases[] = {
      {&qbtest::hockSchittkowski("HS38"), 100, 400},
      {&qbtest::hockSchittkowski("HS106"), 100, 400},
      {&quartic, 100, 400},
      {&dixmaanI, 100, 400},
  };
  for (const Case &c : cases) {
    const TestProblem &p = *c.p;
    SCOPED_TRACE(p.name);
    const Outcome o = solvePreconditionedCg(p);
    EXPECT_EQ(o.status, 0);
    EXPECT_NEAR(o.obj, p.fStar, 1e-5 * fmax(1.0, fabs(p.fStar)));
    EXPECT_LE(o.iters, c.maxIters);
    EXPECT_LE(o.cgIters, c.maxCgIters);
  }
}

// The same preconditioner on problems with equality rows and a Hessian without curvature along
// some direction, no inequality rows to fill it in (HS52: convex, rank-deficient; HS9: linear
// row, indefinite objective). The projection through the Gram matrix of L⁻¹Jᴱᵀ returned steps
// far from the null space of the rows: HS52 ended "infeasible" (-202) after 205 iterations at
// twice the optimal objective, HS9 at -100.
TEST(StalledSmallProblems, PreconditionedProjectionKeepsStepsInTheNullSpace) {
  for (const char *name : {"HS52", "HS9"}) {
    const TestProblem &p = qbtest::hockSchittkowski(name);
    SCOPED_TRACE(name);
    const Outcome o = solvePreconditionedCg(p);
    EXPECT_EQ(o.status, 0);
    EXPECT_NEAR(o.obj, p.fStar, 1e-6 * fmax(1.0, fabs(p.fStar)));
    EXPECT_LE(o.iters, 30);
  }
}

// Hundreds of equality rows (ChainedRosenbrockEq: G = n - 2) put the preconditioner's equality
// part on its sparse augmented factorisation; the run must end as the dense part did, at a
// feasible first-order point after a Newton-like number of iterations.
TEST(StalledSmallProblems, PreconditionedProjectionWithManyEqualityRows) {
  const TestProblem p = qbtest::chainedRosenbrockEq(600);
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", 2), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "cg_precond", 1), 0);
  ASSERT_EQ(qbtest::buildProblemModel(kc, p), 0);
  EXPECT_EQ(QB_solve(kc), 0);
  int iters = 0;
  EXPECT_EQ(QB_get_number_iters(kc, &iters), 0);
  EXPECT_LE(iters, 30);
  std::vector<double> x(static_cast<size_t>(p.n)), c(static_cast<size_t>(p.m));
  EXPECT_EQ(QB_get_var_primal_values_all(kc, x.data()), 0);
  p.constraints(p, x.data(), c.data());
  for (int i = 0; i < p.m; ++i) EXPECT_NEAR(c[i], 0.0, 1e-6) << "row " << i;
  QB_free(&kc);
}

}  // namespace
