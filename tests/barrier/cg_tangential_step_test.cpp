// The CG tangential step on a hand-built iterate: the radius left by the normal step, the cut to
// the slack limit chosen by model value (checked against the uncut conjugate-gradient solution
// and dense model values), the time limit, and the KKT mode's reuse of a kept step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "barrier/cg_fixture.h"
#include "barrier/cg_tangential_step.h"

namespace {

using cgtest::CgRun;
using cgtest::maxDiff;
using cgtest::norm;
using std::vector;

struct TangentialRun : CgRun {
  explicit TangentialRun(double gradScale) : CgRun(kkttest::smallProblem()) {
    prepare(cgtest::KIND_AUG);
    for (int i = 0; i < nP; ++i) gradPlusHv[i] = gradScale * (std::sin(0.9 * i + 0.4) + 0.3);
  }
  void setNormal(const vector<double> &v) {
    normalStep = v;
    ctx->barIterate.normalStep = normalStep.data();
    double s = 0;
    for (double x : v) s += x * x;
    ctx->barIterate.normalStepSqNorm = s;
  }
  int tangential() {
    PCG_args a = args(0.0);
    int rc = 99;
    EXPECT_EQ(runProtected(ctx, [&] {
                rc = computeTangentialStepWith(ctx, &a, hessV.data(), kktWork.data());
                return 0;
              }),
              0);
    return rc;
  }
  // The uncut conjugate-gradient solution and its first iterate in radius² rSq.
  void rawCg(double rSq, vector<double> &t, vector<double> &tC) {
    PCG_args a = args(rSq);
    EXPECT_EQ(run(a), 0);
    t = tStep;
    tC.assign(nsWork.begin() + 3 * nP, nsWork.begin() + 4 * nP);
  }
  vector<double> tC() const { return vector<double>(nsWork.begin() + 3 * nP, nsWork.begin() + 4 * nP); }
};

TEST(CgTangentialStep, RadiusLeftByTheNormalStep) {
  struct Case {
    double vNorm, expectRadius;
  } cases[] = {{0.6, 0.8}, {1.0, 0.0}, {1.3, 0.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.vNorm);
    TangentialRun run(10.0);  // the conjugate-gradient step reaches the boundary
    vector<double> v(run.nP, 0.0);
    v[0] = c.vNorm;
    run.setNormal(v);
    run.ctx->barIterate.plainNormalStep = 1;
    run.ctx->debug = 1;
    run.ctx->outlev = 1;
    EXPECT_EQ(run.tangential(), 0);
    EXPECT_EQ(run.ctx->barIterate.tangentialTermCode, PCG_TRGN);
    EXPECT_NEAR(norm(run.tStep), c.expectRadius, 1e-12);
    EXPECT_LT(norm(run.Jv(run.tStep.data())), 1e-10);
    const bool warned = run.out.find("ERROR: negative trust region radius for tangential step!\n") != std::string::npos;
    EXPECT_EQ(warned, c.vNorm > 1.0);
  }
}

// v with every slack entry at −0.9: a tangential step that lowers a slack entry by more than
// 0.095 crosses the limit −τ.
vector<double> nearLimitNormal(int nP, int nSlacks) {
  vector<double> v(nP, 0.0);
  for (int i = nP - nSlacks; i < nP; ++i) v[i] = -0.9;
  return v;
}

double limitFactor(const vector<double> &v, const vector<double> &x, int from) {
  double f = 1.0;
  for (size_t i = from; i < v.size(); ++i)
    if (v[i] + x[i] < -0.995) f = std::fmin(f, -(v[i] + 0.995) / x[i]);
  return f;
}

TEST(CgTangentialStep, SlackCutChoosesTheCandidateWithTheSmallerModelValue) {
  // One slack entry of v near −τ; the cases make each choice win: the cut first iterate,
  // the point between tC and t, and the θ-cut conjugate-gradient step.
  struct Case {
    double scale;
    int slack;
    double value;
    int expectType;
  } cases[] = {{1.0, 0, -0.99, TCUT_SLACK}, {0.5, 2, -0.95, TCUT_BETWEEN}, {1.0, 4, -0.9, TCUT_THETA}};
  for (const Case &k : cases) {
    const double scale = k.scale;
    SCOPED_TRACE(k.expectType);
    SCOPED_TRACE(scale);
    TangentialRun oracle(scale);
    const int nS = oracle.ctx->barIterate.nSlacks, nP = oracle.nP, from = nP - nS;
    vector<double> v(nP, 0.0);
    v[from + k.slack] = k.value;
    oracle.ctx->barIterate.trustRadius = 30.0;
    const double rSq = 900.0 - k.value * k.value;
    vector<double> tRaw, tC;
    oracle.rawCg(rSq, tRaw, tC);
    ASSERT_GT(oracle.ctx->barIterate.cgIterations, 1);
    const double theta = limitFactor(v, tRaw, from);
    ASSERT_LT(theta, 1.0) << "the case must cross the slack limit";
    // Candidate: the cut first iterate, or the point between tC and t at the limit.
    const double phi = limitFactor(v, tC, from);
    vector<double> cand(nP), cut(nP);
    int candType;
    if (phi < 1) {
      for (int i = 0; i < nP; ++i) cand[i] = phi * tC[i];
      candType = TCUT_SLACK;
    } else {
      double h = 1.0;
      for (int i = from; i < nP; ++i)
        if (v[i] + tRaw[i] < -0.995) h = std::fmin(h, (-0.995 - v[i] - tC[i]) / (tRaw[i] - tC[i]));
      for (int i = 0; i < nP; ++i) cand[i] = tC[i] + std::fmax(0.0, h) * (tRaw[i] - tC[i]);
      candType = TCUT_BETWEEN;
    }
    for (int i = 0; i < nP; ++i) cut[i] = theta * tRaw[i];
    const double *g = oracle.gradPlusHv.data();
    const bool takeCand = oracle.model(g, cut) > oracle.model(g, cand);

    TangentialRun run(scale);
    run.setNormal(v);
    run.ctx->barIterate.trustRadius = 30.0;
    EXPECT_EQ(run.tangential(), 0);
    EXPECT_EQ(run.ctx->barIterate.tangentialCutType, takeCand ? candType : TCUT_THETA);
    EXPECT_EQ(run.ctx->barIterate.tangentialCutType, k.expectType);
    EXPECT_LT(maxDiff(run.tStep, takeCand ? cand : cut), 1e-10);
    for (int i = from; i < nP; ++i) EXPECT_GE(v[i] + run.tStep[i], -0.995 - 1e-12) << i;
  }
}

TEST(CgTangentialStep, SingleIterationStepIsScaledToTheLimit) {
  TangentialRun oracle(3.0);
  const int nS = oracle.ctx->barIterate.nSlacks, nP = oracle.nP, from = nP - nS;
  vector<double> v = nearLimitNormal(nP, nS);
  oracle.ctx->cg_maxit = 1;
  oracle.ctx->barIterate.trustRadius = 30.0;
  vector<double> tRaw, tC;
  oracle.rawCg(900.0 - 0.81 * nS, tRaw, tC);
  const double psi = limitFactor(v, tRaw, from);
  ASSERT_LT(psi, 1.0);
  TangentialRun run(3.0);
  run.setNormal(v);
  run.ctx->cg_maxit = 1;
  run.ctx->barIterate.trustRadius = 30.0;
  EXPECT_EQ(run.tangential(), 0);
  EXPECT_EQ(run.ctx->barIterate.cgIterations, 1);
  EXPECT_EQ(run.ctx->barIterate.tangentialCutType, TCUT_SLACK);
  for (int i = 0; i < nP; ++i) EXPECT_NEAR(run.tStep[i], psi * tRaw[i], 1e-12);
}

TEST(CgTangentialStep, TimeLimitAndFailedProductEndTheStep) {
  struct Case {
    int feasibleFound, failHv, code;
  } cases[] = {{0, 0, -411}, {1, 0, -401}, {0, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    TangentialRun run(1.0);
    run.setNormal(vector<double>(run.nP, 0.0));
    run.ctx->barIterate.feasiblePointFound = c.feasibleFound;
    if (c.failHv)
      run.failHvAt = 1;
    else
      run.ctx->maxtime_real = 0.0;  // already reached
    EXPECT_EQ(run.tangential(), 1);
    EXPECT_EQ(run.ctx->returnCode, c.code);
    if (!c.failHv) {
      EXPECT_EQ(run.ctx->barIterate.tangentialTermCode, PCG_MXTM);
    }
  }
}

TEST(CgTangentialStep, KktModeReusesTheKeptStepWithinTheRadius) {
  TangentialRun run(1.0);
  BAR_iterate &b = run.ctx->barIterate;
  const int nP = run.nP;
  vector<double> v(nP, 0.0);
  v[1] = 0.6;
  run.setNormal(v);  // radius 0.8 left
  b.dualStepUsable = 1;
  b.reuseNormalStep = 1;
  b.plainNormalStep = 1;
  vector<double> w(nP), u(nP);
  for (int i = 0; i < nP; ++i) {
    w[i] = 0.7 * std::cos(0.5 * i);
    u[i] = 0.6 * std::sin(0.8 * i + 0.2);
  }
  ASSERT_GT(norm(w), 0.8);
  ASSERT_GT(norm(u), 0.8);
  run.tWork = w;
  b.tangentialWork = run.tWork.data();
  std::copy(u.begin(), u.end(), run.nsWork.begin() + 3 * nP);
  EXPECT_EQ(run.tangential(), 0);
  EXPECT_EQ(b.cgSingleIteration, 1);
  EXPECT_EQ(b.cgIterations, 0);
  // tC scaled onto the sphere; t the point of the segment from tC to the kept step on it.
  vector<double> tc(nP);
  for (int i = 0; i < nP; ++i) tc[i] = u[i] * 0.8 / norm(u);
  EXPECT_LT(maxDiff(run.tC(), tc), 1e-14);
  EXPECT_NEAR(norm(run.tStep), 0.8, 1e-12);
  // t − tc is parallel to w − tc with a factor in [0, 1).
  vector<double> e(nP);
  for (int i = 0; i < nP; ++i) e[i] = w[i] - tc[i];
  double num = 0, den = 0;
  for (int i = 0; i < nP; ++i) {
    num += (run.tStep[i] - tc[i]) * e[i];
    den += e[i] * e[i];
  }
  const double f = num / den;
  EXPECT_GE(f, 0.0);
  EXPECT_LT(f, 1.0);
  for (int i = 0; i < nP; ++i) EXPECT_NEAR(run.tStep[i], tc[i] + f * e[i], 1e-12);
}

}  // namespace

namespace {

// KKT mode after a Direct step: the tangential step and the dual step come from one solve with
// the factored KKT matrix, checked against the dense full primal-dual system.
TEST(CgTangentialStep, KktModeSolvesWithTheDirectFactorisation) {
  for (double radius : {100.0, 0.05}) {
    SCOPED_TRACE(radius);
    TangentialRun run(1.0);
    BAR_iterate &b = run.ctx->barIterate;
    const int nP = run.nP, nD = run.nD, N = nP + nD;
    const std::vector<double> K = kkttest::denseFull(run.prob, 0.0);
    for (int i = 0; i < nP; ++i)
      for (int k = 0; k < nP; ++k) run.H[(size_t)i * nP + k] = K[(size_t)k * N + i];  // the same Hessian
    BAR_linsysState &ls = run.ctx->barLinsys;
    ls.sys[BAR_SYS_KKT].solverCode = BAR_LINSOLVER_MA57;
    ls.sys[BAR_SYS_KKT].formKind = 0;
    run.ctx->workingAlgorithm = 1;  // the Direct algorithm left the factorisation
    ASSERT_EQ(runProtected(run.ctx, [&] {
                barrierKKTalloc(run.ctx);
                barrierKKTanalyze(run.ctx);
                barrierKKTform(run.ctx, 1);
                barrierKKTfactor(run.ctx, barrierKKTexpectedNegEig(run.ctx));
                return 0;
              }),
              0);
    std::vector<double> jtl = run.JTv(b.barLambda);
    b.jacTLambdaWork = jtl.data();
    run.setNormal(std::vector<double>(nP, 0.0));
    b.trustRadius = radius;
    b.dualStepUsable = 1;
    b.plainNormalStep = 1;
    EXPECT_EQ(run.tangential(), 0);
    // Dense: K (t, y) = (−(b − Jᵀλ), 0), dual step −y.
    std::vector<double> rhs(N, 0.0);
    for (int i = 0; i < nP; ++i) rhs[i] = -(run.gradPlusHv[i] - jtl[i]);
    std::vector<double> sol = kkttest::denseSolve(K, rhs);
    std::vector<double> t(sol.begin(), sol.begin() + nP), dl(nD);
    for (int r = 0; r < nD; ++r) dl[r] = -sol[nP + r];
    EXPECT_LT(maxDiff(run.tWork, t), 1e-9);  // kept for a reused normal step
    if (norm(t) <= radius) {
      EXPECT_LT(maxDiff(run.tStep, t), 1e-9);
    } else {
      EXPECT_NEAR(norm(run.tStep), radius, 1e-10);
    }
    // Dual step shortened so that no inequality or bound multiplier falls below (1 − τ) of itself.
    double beta = 1.0;
    for (int r = b.nEqRows; r < nD; ++r)
      if (dl[r] < 0) beta = std::fmin(beta, -0.995 * b.barLambda[r] / dl[r]);
    for (int r = 0; r < nD; ++r) EXPECT_NEAR(run.stepDL[r], beta * dl[r], 1e-9) << r;
    EXPECT_EQ(b.cgSingleIteration, 1);
    b.jacTLambdaWork = nullptr;
    runProtected(run.ctx, [&] {
      barrierKKTfree(run.ctx);
      return 0;
    });
  }
}

}  // namespace
