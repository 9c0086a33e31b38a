// Projected conjugate gradient on the small barrier layout, with each projection kind (the
// factored AUG system, the dense QR factor of Jᵀ, the constraint preconditioner), against the
// equality-constrained quadratic solved densely with LAPACK.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "barrier/cg_fixture.h"

namespace {

using cgtest::CgRun;
using cgtest::maxDiff;
using cgtest::norm;

const cgtest::Kind kKinds[] = {cgtest::KIND_AUG, cgtest::KIND_QR, cgtest::KIND_PRECOND};
const char *kKindNames[] = {"AUG", "dense QR", "preconditioned"};

void fillGradient(CgRun &run, int seed) {
  for (int i = 0; i < run.nP; ++i) run.gradPlusHv[i] = std::sin(0.7 * (i + 1) + seed) + 0.2 * ((i + seed) % 3);
}

TEST(ProjectedCG, InteriorSolutionMatchesTheDenseEqualityConstrainedQuadratic) {
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(kKindNames[k]);
    CgRun run(kkttest::smallProblem());
    run.prepare(kKinds[k]);
    fillGradient(run, k);
    // The preconditioned iteration measures rᵀz with r unprojected: √(rᵀz) cannot fall far
    // below √(‖r‖‖z‖), so its relative tolerance is looser.
    if (kKinds[k] == cgtest::KIND_PRECOND) run.ctx->cg_stoptol = 1e-6;
    PCG_args a = run.args(1e8);
    EXPECT_EQ(run.run(a), 0);
    EXPECT_EQ(run.ctx->barIterate.tangentialTermCode, PCG_EXCT);
    EXPECT_GE(run.ctx->barIterate.cgIterations, 1);
    std::vector<double> exact = run.eqpSolution(run.gradPlusHv.data());
    EXPECT_LT(maxDiff(run.tStep, exact), 1e-7 * (1 + norm(exact)));
    EXPECT_LT(norm(run.Jv(run.tStep.data())), 1e-9);
    if (kKinds[k] != cgtest::KIND_PRECOND) {
      // Tolerance: cg_stoptol times the norm of the first projected residual P(−b).
      std::vector<double> mb(run.nP);
      for (int i = 0; i < run.nP; ++i) mb[i] = -run.gradPlusHv[i];
      EXPECT_NEAR(run.ctx->barIterate.cgTolerance, 1e-12 * norm(run.nullProject(mb)), 1e-20);
    }
  }
}

TEST(ProjectedCG, FirstStepBeyondTheRadiusEndsOnTheBoundaryAlongTheProjectedGradient) {
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(kKindNames[k]);
    CgRun run(kkttest::smallProblem());
    run.prepare(kKinds[k]);
    fillGradient(run, 3);
    const double radius = 1e-3;
    PCG_args a = run.args(radius * radius);
    EXPECT_EQ(run.run(a), 0);
    EXPECT_EQ(run.ctx->barIterate.tangentialTermCode, PCG_TRGN);
    EXPECT_EQ(run.ctx->barIterate.cgIterations, 1);
    EXPECT_NEAR(norm(run.tStep), radius, 1e-12);
    EXPECT_LT(norm(run.Jv(run.tStep.data())), 1e-12);
    if (kKinds[k] != cgtest::KIND_PRECOND) {
      // Unpreconditioned: the first direction is the projected steepest descent.
      std::vector<double> mb(run.nP);
      for (int i = 0; i < run.nP; ++i) mb[i] = -run.gradPlusHv[i];
      std::vector<double> d = run.nullProject(mb);
      const double nd = norm(d);
      for (double &x : d) x *= radius / nd;
      EXPECT_LT(maxDiff(run.tStep, d), 1e-9 * radius);
    }
    // tC is the point of the only iteration.
    std::vector<double> tC(run.nsWork.begin() + 3 * run.nP, run.nsWork.begin() + 4 * run.nP);
    EXPECT_LT(maxDiff(tC, run.tStep), 1e-15);
  }
}

TEST(ProjectedCG, LaterBoundaryStepReducesTheModelOnTheSphere) {
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(kKindNames[k]);
    CgRun run(kkttest::smallProblem());
    run.prepare(kKinds[k]);
    fillGradient(run, 5);
    std::vector<double> exact = run.eqpSolution(run.gradPlusHv.data());
    const double radius = 0.8 * norm(exact);
    PCG_args a = run.args(radius * radius);
    EXPECT_EQ(run.run(a), 0);
    EXPECT_EQ(run.ctx->barIterate.tangentialTermCode, PCG_TRGN);
    EXPECT_NEAR(norm(run.tStep), radius, 1e-10 * radius);
    EXPECT_LT(norm(run.Jv(run.tStep.data())), 1e-9);
    std::vector<double> tC(run.nsWork.begin() + 3 * run.nP, run.nsWork.begin() + 4 * run.nP);
    const double *g = run.gradPlusHv.data();
    EXPECT_LE(run.model(g, run.tStep), run.model(g, tC) + 1e-14);
    EXPECT_LT(run.model(g, tC), 0.0);
    // Never better than the unconstrained-radius optimum.
    EXPECT_GE(run.model(g, run.tStep), run.model(g, exact) - 1e-12);
  }
}

TEST(ProjectedCG, NegativeCurvatureMovesToTheBoundaryAtTheFirstIteration) {
  CgRun run(kkttest::smallProblem());
  run.prepare(cgtest::KIND_AUG);
  for (double &h : run.H) h = -h;  // negative definite everywhere
  fillGradient(run, 1);
  const double radius = 2.0;
  PCG_args a = run.args(radius * radius);
  EXPECT_EQ(run.run(a), 0);
  EXPECT_EQ(run.ctx->barIterate.tangentialTermCode, PCG_NCRV);
  EXPECT_EQ(run.ctx->barIterate.cgIterations, 1);
  EXPECT_NEAR(norm(run.tStep), radius, 1e-12);
  std::vector<double> mb(run.nP);
  for (int i = 0; i < run.nP; ++i) mb[i] = -run.gradPlusHv[i];
  std::vector<double> d = run.nullProject(mb);
  const double nd = norm(d);
  for (double &x : d) x *= radius / nd;
  EXPECT_LT(maxDiff(run.tStep, d), 1e-9);
}

TEST(ProjectedCG, GradientInTheRangeOfJacobianTransposeGivesZero) {
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(kKindNames[k]);
    CgRun run(kkttest::smallProblem());
    run.prepare(kKinds[k]);
    std::vector<double> w(run.nD);
    for (int i = 0; i < run.nD; ++i) w[i] = 0.5 - 0.3 * i;
    std::vector<double> g = run.JTv(w.data());
    for (int i = 0; i < run.nP; ++i) run.gradPlusHv[i] = g[i];
    PCG_args a = run.args(1.0);
    EXPECT_EQ(run.run(a), 0);
    EXPECT_EQ(run.ctx->barIterate.tangentialTermCode, PCG_ZERO);
    EXPECT_EQ(run.ctx->barIterate.cgIterations, 0);
    EXPECT_EQ(norm(run.tStep), 0.0);
    EXPECT_EQ(run.hvCalls, 0);
  }
}

TEST(ProjectedCG, IterationLimitsAndFailedProduct) {
  struct Case {
    int maxit;
    int failAt;
    int rc, status, iters;
  } cases[] = {
      {1, 0, 0, PCG_MXIT, 1},  // cg_maxit 1: one iteration
      {2, 0, 0, PCG_MXIT, 2},
      {-1, 2, 1, PCG_RUNNING, 2},  // the second product fails
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.maxit);
    CgRun run(kkttest::smallProblem());
    run.prepare(cgtest::KIND_AUG);
    run.failHvAt = c.failAt;
    fillGradient(run, 2);
    run.ctx->cg_maxit = c.maxit;
    PCG_args a = run.args(1e8);
    EXPECT_EQ(run.run(a), c.rc);
    EXPECT_EQ(run.ctx->barIterate.tangentialTermCode, c.status);
    EXPECT_EQ(run.ctx->barIterate.cgIterations, c.iters);
    if (c.rc == 0) {
      // MXIT after k iterations: still inside the null space and a model decrease.
      EXPECT_LT(norm(run.Jv(run.tStep.data())), 1e-9);
      EXPECT_LT(run.model(run.gradPlusHv.data(), run.tStep), 0.0);
    }
  }
}

TEST(ProjectedCG, TimeLimitStopsAfterAnIteration) {
  CgRun run(kkttest::smallProblem());
  run.prepare(cgtest::KIND_AUG);
  fillGradient(run, 2);
  PCG_args a = run.args(1e8);
  a.maxTimeReal = 0.0;  // already reached
  EXPECT_EQ(run.run(a), -1);
  EXPECT_EQ(run.ctx->barIterate.tangentialTermCode, PCG_MXTM);
  EXPECT_EQ(run.ctx->barIterate.cgIterations, 1);
  std::vector<double> tC(run.nsWork.begin() + 3 * run.nP, run.nsWork.begin() + 4 * run.nP);
  EXPECT_LT(maxDiff(tC, run.tStep), 1e-15);
}

TEST(ProjectedCG, ZeroRadiusStaysAtTheOrigin) {
  CgRun run(kkttest::smallProblem());
  run.prepare(cgtest::KIND_QR);
  fillGradient(run, 4);
  PCG_args a = run.args(0.0);
  EXPECT_EQ(run.run(a), 0);
  EXPECT_EQ(run.ctx->barIterate.tangentialTermCode, PCG_TRGN);
  EXPECT_EQ(norm(run.tStep), 0.0);
}

// Undefined values (a Hessian or gradient entry that is not a number) must end the solve at once
// and leave a defined step inside the region: every test of the iteration is false on a NaN, so
// before, the solve ran to its iteration limit and handed back NaN or full-length entries that
// ignored the radius.
TEST(ProjectedCG, UndefinedValuesEndTheSolveInsideTheRegion) {
  struct Case {
    const char *what;
    bool nanHessian, nanGradient;
    double radiusSq;
    int status, iters;
  } cases[] = {
      {"NaN Hessian entry, radius 0", true, false, 0.0, PCG_NCRV, 1},
      {"NaN Hessian entry, wide radius", true, false, 1e8, PCG_NCRV, 1},
      {"NaN gradient entry", false, true, 1.0, PCG_ZERO, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CgRun run(kkttest::smallProblem());
    run.prepare(cgtest::KIND_AUG);
    fillGradient(run, 2);
    if (c.nanHessian) run.H[0] = NAN;
    if (c.nanGradient) run.gradPlusHv[0] = NAN;
    PCG_args a = run.args(c.radiusSq);
    EXPECT_EQ(run.run(a), 0);
    EXPECT_EQ(run.ctx->barIterate.tangentialTermCode, c.status);
    EXPECT_EQ(run.ctx->barIterate.cgIterations, c.iters);
    double tt = 0.0;
    for (double x : run.tStep) tt += x * x;
    // A NaN entry makes tt a NaN and fails this test too.
    EXPECT_LE(tt, c.radiusSq * (1 + 1e-12));
  }
}

TEST(ProjectedCG, FailedPreconditionedProjectionEndsWithAnInternalFailure) {
  CgRun run(kkttest::smallProblem());
  run.prepare(cgtest::KIND_PRECOND);
  ASSERT_NE(run.ctx->cgPrecond.denseInUse, 0);
  run.ctx->cgPrecond.gramStatus = -3;  // the Gram QR refused its arguments
  run.ctx->outlev = 1;
  fillGradient(run, 0);
  PCG_args a = run.args(1e8);
  EXPECT_EQ(run.run(a), 1);
  EXPECT_EQ(run.ctx->returnCode, QB_RC_INTERNAL_FAILURE);
  EXPECT_NE(run.out.find("ERROR: "), std::string::npos);
  EXPECT_EQ(run.hvCalls, 0);
}

TEST(ProjectedCG, NearZeroJacobianRowMarksTheProjectionUnreliable) {
  kkttest::Problem p = kkttest::smallProblem();
  CgRun run(p);
  run.prepare(cgtest::KIND_AUG);
  run.rowNorms[0] = 1e-16;  // reported as a vanishing row: the error test cannot pass
  fillGradient(run, 6);
  run.ctx->barLinsys.cgProjectionTrouble = 0;
  PCG_args a = run.args(1e8);
  a.maxit = 1;
  EXPECT_EQ(run.run(a), 0);
  EXPECT_EQ(run.ctx->barLinsys.cgProjectionTrouble, 1);
}

}  // namespace
