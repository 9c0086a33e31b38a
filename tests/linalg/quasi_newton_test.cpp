// Quasi-Newton approximations: the dense BFGS and SR1 updates against their defining properties
// (secant equation, action on the complement of s and y, skip rules), and the compact L-BFGS
// matrix against a dense θI − W M⁻¹ Wᵀ formed with LAPACK from the stored pairs and against the
// recursive BFGS updates of θI.
#include <cstring>
#include <numeric>

#include "linalg/quasi_newton.h"
#include "linalg_test_util.h"

extern "C" {
void dsysv_(const char *uplo, const int *n, const int *nrhs, double *a, const int *lda, int *ipiv,
            double *b, const int *ldb, double *work, const int *lwork, int *info, size_t uploLen);
}

namespace {

using qbtest::maxAbsDiff;
using qbtest::randomVector;
using Vec = std::vector<double>;
using Mat = std::vector<Vec>;  // row-major dense matrix, rows of Vec

const double kEps = 2.220446049250313e-16;

Mat unpackUpperByRows(const Vec &packed, int n) {
  Mat B(n, Vec(n, 0.0));
  size_t p = 0;
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j, ++p) B[i][j] = B[j][i] = packed[p];
  return B;
}

Vec matVec(const Mat &A, const Vec &v) {
  Vec out(A.size(), 0.0);
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t j = 0; j < v.size(); ++j) out[i] += A[i][j] * v[j];
  return out;
}

double dot(const Vec &a, const Vec &b) { return std::inner_product(a.begin(), a.end(), b.begin(), 0.0); }
double normInf(const Vec &a) {
  double m = 0.0;
  for (double v : a) m = std::max(m, std::fabs(v));
  return m;
}

// Dense BFGS update of B with (s, y).
void bfgsDense(Mat &B, const Vec &s, const Vec &y) {
  Vec Bs = matVec(B, s);
  double sBs = dot(s, Bs), sy = dot(s, y);
  for (size_t i = 0; i < B.size(); ++i)
    for (size_t j = 0; j < B.size(); ++j) B[i][j] += -Bs[i] * Bs[j] / sBs + y[i] * y[j] / sy;
}

class QuasiNewtonTest : public qbtest::LinalgTest {
 protected:
  void TearDown() override {
    ctx->internalProblem = QBX_internalProblem{};
    qbtest::LinalgTest::TearDown();
  }

  // Unconstrained internal problem with n variables; the previous gradient is zero, so the
  // Lagrangian-gradient change of the next update is the current gradient.
  void setUnconstrained(int n, int hessopt, int lmsize) {
    n_ = n;
    lmsize_ = lmsize;
    hessopt_ = hessopt;
    ctx->lmsize = lmsize;
    grad_.assign(n, 0.0);
    lambda_.assign(n, 0.0);
    hess_.assign(static_cast<size_t>(n) * (n + 1) / 2, -7.0);
    y_.assign(n, 0.0);
    Bs_.assign(n, 0.0);
    r_.assign(n, 0.0);
    QBX_internalProblem &ip = ctx->internalProblem;
    ip.nInternal = n;
    ip.mInternal = 0;
    ip.nnzJInternal = 0;
    ip.objGradInternal = grad_.data();
    ip.lambdaInternal = lambda_.data();
    ASSERT_EQ(runProtected(ctx, [&] {
      allocQuasiNewtonState(ctx, &ctx->qnState, hessopt, n, 0, lmsize);
      return 0;
    }), 0);
  }

  // One call of the driver at iteration c with step s and Lagrangian-gradient change yTarget.
  void update(int c, const Vec &s, const Vec &yTarget) {
    ctx->iterCount = c;
    std::fill(ctx->qnState.objGradOld, ctx->qnState.objGradOld + n_, 0.0);
    grad_ = yTarget;
    ctx->internalProblem.objGradInternal = grad_.data();
    QN_state *qn = &ctx->qnState;
    ASSERT_EQ(runProtected(ctx, [&] {
      updateQuasiNewton(ctx, n_, s.data(), y_.data(), Bs_.data(), r_.data(), hessopt_, qn,
                        hess_.data(), &ctx->iterCount, lmsize_, &qn->theta, &qn->pairCount);
      return 0;
    }), 0);
  }

  Vec lbfgsTimes(const Vec &v) {
    QN_state *qn = &ctx->qnState;
    Vec out(n_, 0.0), work(2 * lmsize_, 0.0);
    lbfgsMultiply(ctx, n_, lmsize_, qn->factorLd, v.data(), qn->S, qn->Y, qn->R, out.data(),
                  qn->theta, qn->memCount, qn->head, work.data());
    return out;
  }

  // Pair j in age order from the stored columns.
  Vec pairColumn(const double *store, int j) const {
    const QN_state *qn = &ctx->qnState;
    int slot = (qn->head - 1 + j) % lmsize_;
    Vec v(n_);
    for (int i = 0; i < n_; ++i) v[i] = store[static_cast<size_t>(i) * lmsize_ + slot];
    return v;
  }

  // Dense θI − W M⁻¹ Wᵀ from the stored pairs: M assembled from inner products of the pairs and
  // solved with LAPACK's symmetric indefinite solver.
  Mat compactOracle() const {
    const QN_state *qn = &ctx->qnState;
    const int k = qn->memCount, n = n_;
    const double th = qn->theta;
    std::vector<Vec> S, Y;
    for (int j = 0; j < k; ++j) {
      S.push_back(pairColumn(qn->S, j));
      Y.push_back(pairColumn(qn->Y, j));
    }
    const int k2 = 2 * k;
    std::vector<double> M(static_cast<size_t>(k2) * k2, 0.0);  // column-major
    auto at = [&](int i, int j) -> double & { return M[static_cast<size_t>(j) * k2 + i]; };
    for (int i = 0; i < k; ++i) {
      at(i, i) = -dot(S[i], Y[i]);
      for (int j = 0; j < k; ++j) {
        if (i > j) {
          at(k + i, j) = dot(S[i], Y[j]);  // L
          at(j, k + i) = dot(S[i], Y[j]);  // Lᵀ
        }
        at(k + i, k + j) = th * dot(S[i], S[j]);
      }
    }
    // Wᵀ as a column-major 2k×n right-hand side.
    std::vector<double> X(static_cast<size_t>(k2) * n);
    for (int c = 0; c < n; ++c)
      for (int i = 0; i < k; ++i) {
        X[static_cast<size_t>(c) * k2 + i] = Y[i][c];
        X[static_cast<size_t>(c) * k2 + k + i] = th * S[i][c];
      }
    std::vector<int> piv(k2);
    int info = 0, lwork = 64 * k2;
    std::vector<double> work(static_cast<size_t>(lwork));
    dsysv_("U", &k2, &n, M.data(), &k2, piv.data(), X.data(), &k2, work.data(), &lwork, &info, 1);
    EXPECT_EQ(info, 0);
    Mat B(n, Vec(n, 0.0));
    for (int a = 0; a < n; ++a) {
      B[a][a] = th;
      for (int b = 0; b < n; ++b)
        for (int i = 0; i < k; ++i)
          B[a][b] -= Y[i][a] * X[static_cast<size_t>(b) * k2 + i] +
                     th * S[i][a] * X[static_cast<size_t>(b) * k2 + k + i];
    }
    return B;
  }

  // Recursive BFGS from θI over the stored pairs (the same matrix in its unrolled form).
  Mat recursiveOracle() const {
    const QN_state *qn = &ctx->qnState;
    Mat B(n_, Vec(n_, 0.0));
    for (int i = 0; i < n_; ++i) B[i][i] = qn->theta;
    for (int j = 0; j < qn->memCount; ++j) bfgsDense(B, pairColumn(qn->S, j), pairColumn(qn->Y, j));
    return B;
  }

  int n_ = 0, lmsize_ = 0, hessopt_ = 0;
  Vec grad_, lambda_, hess_, y_, Bs_, r_;
};

// ---------------------------------------------------------------------------------------------
// Dense BFGS

TEST_F(QuasiNewtonTest, BfgsResetGivesIdentityThenUpdatesSatisfySecant) {
  const int n = 6;
  setUnconstrained(n, 2, 10);
  std::mt19937 rng(11);
  update(0, Vec(n, 0.0), Vec(n, 0.0));
  Mat B = unpackUpperByRows(hess_, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(B[i][j], i == j ? 1.0 : 0.0);

  // Curvature pairs y = A s of a fixed SPD matrix: no damping, every update accepted.
  Mat A(n, Vec(n, 0.0));
  for (int i = 0; i < n; ++i) {
    A[i][i] = 2.0 + i;
    if (i + 1 < n) A[i][i + 1] = A[i + 1][i] = 0.5;
  }
  for (int c = 2; c < 8; ++c) {
    Vec s = randomVector(n, rng);
    Vec y = matVec(A, s);
    Mat before = unpackUpperByRows(hess_, n);
    update(c, s, y);
    Mat after = unpackUpperByRows(hess_, n);
    EXPECT_LE(maxAbsDiff(matVec(after, s), y), 1e-12 * std::max(1.0, normInf(y))) << "iteration " << c;
    bfgsDense(before, s, y);
    for (int i = 0; i < n; ++i) EXPECT_LE(maxAbsDiff(after[i], before[i]), 1e-12) << "row " << i;
    EXPECT_EQ(maxAbsDiff(y_, y), 0.0);  // undamped: y is the gradient change
  }
}

TEST_F(QuasiNewtonTest, BfgsFirstUpdateScalesTheIdentity) {
  const int n = 5;
  for (int scaling : {0, 1, 2}) {
    SCOPED_TRACE(scaling);
    setUnconstrained(n, 2, 10);
    ctx->bfgs_scaling = scaling;
    Vec s = {1.0, 0.0, 0.0, 0.0, 0.0};
    Vec y = {0.5, 0.2, 0.0, 0.0, 0.0};
    update(0, s, y);
    update(1, s, y);
    double sy = dot(s, y), yy = dot(y, y), ss = dot(s, s);
    double gamma = scaling == 1 ? std::min(1.0, yy / sy) : std::min(1.0, sy / ss);
    Mat B = unpackUpperByRows(hess_, n);
    EXPECT_LE(maxAbsDiff(matVec(B, s), y), 1e-12);
    // On the complement of s and y, B acts as γI.
    for (int e = 2; e < n; ++e) {
      Vec z(n, 0.0);
      z[e] = 1.0;
      Vec Bz = matVec(B, z);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(Bz[i], i == e ? gamma : 0.0, 1e-14);
    }
  }
}

TEST_F(QuasiNewtonTest, DampingBelowOneFifthOfTheModelCurvature) {
  // After the reset B = I (dense) or the empty memory (L-BFGS): Bs = s, sᵀBs = 6.25.
  // y = ρ·s + w with w orthogonal to s, so sᵀy = ρ·sᵀBs.
  const int n = 4;
  const Vec s = {1.0, 2.0, -1.0, 0.5}, w = {2.0, -1.0, 0.0, 0.0};
  const double sBs = 6.25;
  for (int hessopt : {2, 6}) {
    for (double rho : {-0.08, 0.15, 0.199, 0.201, 0.25}) {
      SCOPED_TRACE(testing::Message() << "hessopt " << hessopt << " rho " << rho);
      setUnconstrained(n, hessopt, 5);
      update(0, Vec(n, 0.0), Vec(n, 0.0));
      Vec y(n);
      for (int i = 0; i < n; ++i) y[i] = rho * s[i] + w[i];
      update(3, s, y);
      if (rho < 0.2) {
        double sy = rho * sBs, c = 0.8 * sBs / (sBs - sy);
        Vec yd(n);
        for (int i = 0; i < n; ++i) yd[i] = c * y[i] + (1.0 - c) * s[i];
        EXPECT_LE(maxAbsDiff(y_, yd), 1e-14);
        EXPECT_NEAR(dot(s, y_), 0.2 * sBs, 1e-13);
      } else {
        EXPECT_EQ(y_, y);
      }
      // The (damped) pair is accepted and satisfies the secant equation.
      Vec Bs = hessopt == 2 ? matVec(unpackUpperByRows(hess_, n), s) : lbfgsTimes(s);
      EXPECT_LE(maxAbsDiff(Bs, y_), 1e-12);
    }
  }
}

TEST_F(QuasiNewtonTest, DampingFloorsTheCurvatureAndWarnsOnlyUnderDebug) {
  // sBs == sᵀy within 1e-15: c = 1, y and sᵀy are kept, then sᵀy is floored at 2⁻⁵².
  Vec Bs = {1.0, 0.0};
  Vec y = {-1e-17, 0.0};
  double sy = -1e-17, yy = 0.0;
  dampQuasiNewtonPair(-1e-17 + 1e-16, ctx, 2, Bs.data(), y.data(), &sy, &yy);
  EXPECT_EQ(y[0], -1e-17);
  EXPECT_EQ(sy, kEps);
  EXPECT_DOUBLE_EQ(yy, -1e-17 * -1e-17);
  EXPECT_EQ(out.find("negative ys"), std::string::npos);

  // A damped value below −2⁻⁵² is reported with debug 1 and then floored.
  ctx->debug = 1;
  Vec Bs2 = {-1.0, 0.0};
  Vec y2 = {1.0, 0.0};
  double sy2 = 1.0, yy2 = 1.0;
  // sBs = −1: c = 0.8·(−1)/(−2) = 0.4; sᵀy = 0.6·(−1) + 0.4·1 = −0.2.
  dampQuasiNewtonPair(-1.0, ctx, 2, Bs2.data(), y2.data(), &sy2, &yy2);
  EXPECT_NE(out.find("WARNING: negative ys after damping! ys = -2.000000e-01\n"), std::string::npos);
  EXPECT_EQ(sy2, kEps);
  EXPECT_DOUBLE_EQ(y2[0], 0.4 - 0.6);
  EXPECT_DOUBLE_EQ(yy2, y2[0] * y2[0]);
}

TEST_F(QuasiNewtonTest, BfgsRefusedPairsLeaveTheMatrixUnchanged) {
  const int n = 3;
  struct Case {
    const char *name;
    Vec s, y;
  };
  const Case cases[] = {
      {"zero step", {0.0, 0.0, 0.0}, {1.0, 2.0, 3.0}},
      // sᵀy = 0.3 ≥ 0.2·sᵀBs (no damping) but below 2⁻⁵²·‖y‖·‖s‖.
      {"curvature lost in the norms", {1.0, 0.0, 0.0}, {0.3, 1e17, 0.0}},
      // sᵀBs of order 1e-18: no curvature can be measured along s. Damping towards Bs would
      // give sᵀy = 0.2·sᵀBs, and with sᵀBs raised to 2⁻⁵² the update adds y yᵀ / 4.4e-17 with
      // |y| = 8e-4: entries of 1e10 from one step, 1e25 after a few.
      {"step too short to measure curvature", {1e-9, 0.0, 0.0}, {0.0, 1e-3, 0.0}},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    setUnconstrained(n, 2, 10);
    update(0, Vec(n, 0.0), Vec(n, 0.0));
    update(2, {1.0, 0.5, 0.0}, {2.0, 1.0, 0.3});  // one ordinary update first
    Vec before = hess_;
    update(3, cs.s, cs.y);
    EXPECT_EQ(std::memcmp(before.data(), hess_.data(), before.size() * sizeof(double)), 0);
  }
}

TEST_F(QuasiNewtonTest, ResetAtPhaseStartOnlyWhileTheBarrierRuns) {
  const int n = 3;
  struct Case {
    int algorithm, phase, iters2, iters3;
    bool reset;
  };
  const Case cases[] = {
      {1, 3, 7, 0, true},   // first iteration of a feasibility run
      {2, 2, 0, 4, true},   // first iteration of an optimality run
      {1, 2, 5, 0, false},  // later iteration of the optimality run
      {1, 1, 0, 0, false},  // phase of the set-up: no phase counter applies
      {3, 2, 0, 0, false},  // active-set run: the barrier's phase does not apply
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.algorithm << "/" << cs.phase);
    setUnconstrained(n, 2, 10);
    update(0, Vec(n, 0.0), Vec(n, 0.0));
    update(2, {1.0, 0.5, 0.0}, {2.0, 1.0, 0.3});
    ctx->workingAlgorithm = cs.algorithm;
    ctx->barIterate.barrierPhase = cs.phase;
    ctx->barIterate.itersInPhase2 = cs.iters2;
    ctx->barIterate.itersInPhase3 = cs.iters3;
    Vec s = {0.2, -0.1, 1.0}, y = {0.5, 0.1, 2.0};
    update(5, s, y);
    Mat B = unpackUpperByRows(hess_, n);
    if (cs.reset) {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(B[i][j], i == j ? 1.0 : 0.0);
    } else {
      EXPECT_LE(maxAbsDiff(matVec(B, s), y), 1e-12);
    }
    ctx->barIterate = BAR_iterate{};
    ctx->workingAlgorithm = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Gradient change from the internal problem

TEST_F(QuasiNewtonTest, GradientChangeUsesCurrentMultipliersAndObjectiveWeight) {
  // n = 3, m = 2, Jacobian entries (con, var): (0,0) (0,2) (1,1) (1,2) (0,0) — a repeated entry.
  const int n = 3, m = 2;
  std::vector<int> cons = {0, 0, 1, 1, 0}, vars = {0, 2, 1, 2, 0};
  Vec jNew = {1.0, -2.0, 0.5, 3.0, 0.25}, jOld = {0.5, -1.0, 0.5, 2.0, 0.0};
  Vec gNew = {1.0, 2.0, -1.0}, gOld = {0.5, 1.0, 1.0};
  Vec lambda = {0.7, -1.3, 9.0, 9.0, 9.0};  // bound multipliers cancel in the change
  struct Case {
    int penaltyActive, feasPhase;
    double weight, expectWeight;
  };
  const Case cases[] = {{0, 0, 5.0, 1.0}, {1, 0, 5.0, 5.0}, {1, 1, 5.0, 0.0}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.expectWeight);
    lmsize_ = 10;
    n_ = n;
    hessopt_ = 3;  // SR1 does not damp: y returns the change itself
    y_.assign(n, 0.0);
    Bs_.assign(n, 0.0);
    r_.assign(n, 0.0);
    hess_.assign(6, 0.0);
    QBX_internalProblem &ip = ctx->internalProblem;
    ip.nInternal = n;
    ip.mInternal = m;
    ip.nnzJInternal = static_cast<int64_t>(cons.size());
    ip.objGradInternal = gNew.data();
    ip.jacInternal = jNew.data();
    ip.jacIndexConsInternal = cons.data();
    ip.jacIndexVarsInternal = vars.data();
    ip.lambdaInternal = lambda.data();
    ASSERT_EQ(runProtected(ctx, [&] {
      allocQuasiNewtonState(ctx, &ctx->qnState, 3, n, static_cast<int64_t>(cons.size()), 10);
      return 0;
    }), 0);
    std::copy(gOld.begin(), gOld.end(), ctx->qnState.objGradOld);
    std::copy(jOld.begin(), jOld.end(), ctx->qnState.jacOld);
    ctx->barIterate.penaltyActive = cs.penaltyActive;
    ctx->barIterate.feasPhaseActive = cs.feasPhase;
    ctx->barIterate.objectiveWeight = cs.weight;
    ctx->iterCount = 4;
    Vec s = {1.0, 0.0, 0.0};
    updateQuasiNewton(ctx, n, s.data(), y_.data(), Bs_.data(), r_.data(), 3, &ctx->qnState,
                      hess_.data(), &ctx->iterCount, 10, &ctx->qnState.theta, &ctx->qnState.pairCount);
    // Oracle: dense Jacobians.
    double Jn[2][3] = {}, Jo[2][3] = {};
    for (size_t e = 0; e < cons.size(); ++e) {
      Jn[cons[e]][vars[e]] += jNew[e];
      Jo[cons[e]][vars[e]] += jOld[e];
    }
    for (int i = 0; i < n; ++i) {
      double expect = cs.expectWeight * (gNew[i] - gOld[i]);
      for (int k = 0; k < m; ++k) expect += (Jn[k][i] - Jo[k][i]) * lambda[k];
      EXPECT_NEAR(y_[i], expect, 1e-14) << i;
      double lagNew = cs.expectWeight * gNew[i] + lambda[m + i];
      for (int k = 0; k < m; ++k) lagNew += Jn[k][i] * lambda[k];
      EXPECT_NEAR(ctx->qnState.lagGradNew[i], lagNew, 1e-14) << i;
    }
    ctx->barIterate = BAR_iterate{};
  }
}

// ---------------------------------------------------------------------------------------------
// SR1

TEST_F(QuasiNewtonTest, Sr1UpdatesOnlyWhenTheDenominatorIsSafe) {
  const int n = 3;
  struct Case {
    const char *name;
    Vec s, y;
    bool updated;
  };
  // B = I after the reset, so r = y − s.
  const Case cases[] = {
      {"ordinary pair", {1.0, 0.0, 0.5}, {2.0, 0.3, -0.4}, true},
      {"negative curvature is kept", {1.0, 0.0, 0.0}, {-1.0, 0.5, 0.0}, true},
      // r = (0, 1, 0) is orthogonal to s: |rᵀs| below 1e-4·‖r‖·‖s‖.
      {"r orthogonal to s", {1.0, 0.0, 0.0}, {1.0, 1.0, 0.0}, false},
      // |rᵀs| / (‖r‖‖s‖) = 5e-5 < 1e-4.
      {"r nearly orthogonal", {1.0, 0.0, 0.0}, {1.0 + 5e-5, 1.0, 0.0}, false},
      // relative size 1 but |rᵀs| = 4e-16 < 1e-15.
      {"tiny denominator", {2e-8, 0.0, 0.0}, {4e-8, 0.0, 0.0}, false},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    setUnconstrained(n, 3, 10);
    update(0, Vec(n, 0.0), Vec(n, 0.0));
    Vec before = hess_;
    update(3, cs.s, cs.y);
    Mat B = unpackUpperByRows(hess_, n);
    if (cs.updated) {
      EXPECT_LE(maxAbsDiff(matVec(B, cs.s), cs.y), 1e-13);
    } else {
      EXPECT_EQ(std::memcmp(before.data(), hess_.data(), before.size() * sizeof(double)), 0);
    }
  }
}

TEST_F(QuasiNewtonTest, UndefinedMethodPrintsOnlyUnderDebug) {
  setUnconstrained(2, 2, 10);
  Vec s = {1.0, 0.0}, y(2), Bs(2), r(2), h = {3.0, 4.0, 5.0};
  int c = 2;
  updateQuasiNewton(ctx, 2, s.data(), y.data(), Bs.data(), r.data(), 4, &ctx->qnState, h.data(), &c,
                    10, &ctx->qnState.theta, &ctx->qnState.pairCount);
  EXPECT_EQ(out, "");
  ctx->debug = 1;
  updateQuasiNewton(ctx, 2, s.data(), y.data(), Bs.data(), r.data(), 4, &ctx->qnState, h.data(), &c,
                    10, &ctx->qnState.theta, &ctx->qnState.pairCount);
  EXPECT_EQ(out, "ERROR: undefined Quasi-Newton method!\n");
  EXPECT_EQ(h, (Vec{3.0, 4.0, 5.0}));
}

// ---------------------------------------------------------------------------------------------
// L-BFGS

TEST_F(QuasiNewtonTest, LbfgsEmptyMemoryIsTheIdentity) {
  const int n = 4;
  setUnconstrained(n, 6, 3);
  ctx->qnState.theta = 5.0;  // the reset sets θ = 1; without pairs θ is not applied anyway
  update(0, Vec(n, 0.0), Vec(n, 0.0));
  EXPECT_EQ(ctx->qnState.memCount, 0);
  EXPECT_EQ(ctx->qnState.pairCount, 0);
  EXPECT_EQ(ctx->qnState.theta, 1.0);
  Vec v = {1.0, -2.0, 3.0, 0.5};
  EXPECT_EQ(lbfgsTimes(v), v);
}

TEST_F(QuasiNewtonTest, LbfgsProductEqualsDenseCompactFormThroughWrapAround) {
  struct Case {
    int n, lmsize, scaling, updates;
  };
  const Case cases[] = {{5, 3, 0, 14}, {6, 4, 1, 9}, {4, 1, 0, 4}, {7, 5, 2, 13}, {3, 6, 0, 4}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << cs.n << " lmsize=" << cs.lmsize << " scaling=" << cs.scaling);
    setUnconstrained(cs.n, 6, cs.lmsize);
    ctx->bfgs_scaling = cs.scaling;
    std::mt19937 rng(100 + cs.n * 7 + cs.lmsize);
    update(0, Vec(cs.n, 0.0), Vec(cs.n, 0.0));
    // y = A s with A SPD and varied scale, so θ changes from pair to pair.
    for (int c = 1; c <= cs.updates; ++c) {
      Vec s = randomVector(cs.n, rng);
      Vec y(cs.n);
      for (int i = 0; i < cs.n; ++i) y[i] = (1.0 + 0.7 * i + 0.3 * (c % 4)) * s[i] + 0.1 * s[(i + 1) % cs.n];
      if (c == 5) y = Vec(cs.n, 0.0), y[0] = -s[0];  // negative curvature: damped pair
      int before = ctx->qnState.pairCount;
      update(c, s, y);
      ASSERT_EQ(ctx->qnState.pairCount, before + 1) << "update " << c;
      // Latest secant equation B s = y (y_ holds the possibly damped change).
      EXPECT_LE(maxAbsDiff(lbfgsTimes(s), y_), 1e-10 * std::max(1.0, normInf(y_))) << "update " << c;

      const QN_state *qn = &ctx->qnState;
      EXPECT_EQ(qn->memCount, std::min(c, cs.lmsize));
      EXPECT_EQ(qn->tail, (c - 1) % cs.lmsize + 1);
      EXPECT_EQ(qn->head, c > cs.lmsize ? c % cs.lmsize + 1 : 1);
      Mat dense = compactOracle();
      Mat recursive = recursiveOracle();
      for (int trial = 0; trial < 3; ++trial) {
        Vec v = randomVector(cs.n, rng);
        Vec Bv = lbfgsTimes(v);
        double scale = std::max(1.0, normInf(Bv));
        EXPECT_LE(maxAbsDiff(Bv, matVec(dense, v)), 1e-10 * scale) << "update " << c;
        EXPECT_LE(maxAbsDiff(Bv, matVec(recursive, v)), 1e-9 * scale) << "update " << c;
      }
    }
  }
}

TEST_F(QuasiNewtonTest, MiddleSolveInvertsMAndRestoresTheFactor) {
  const int n = 5, lmsize = 4;
  setUnconstrained(n, 6, lmsize);
  std::mt19937 rng(5);
  update(0, Vec(n, 0.0), Vec(n, 0.0));
  for (int c = 1; c <= 6; ++c) {
    Vec s = randomVector(n, rng), y(n);
    for (int i = 0; i < n; ++i) y[i] = (2.0 + i) * s[i];
    update(c, s, y);
  }
  const QN_state *qn = &ctx->qnState;
  const int k = qn->memCount;
  ASSERT_EQ(k, lmsize);
  // M from the pairs.
  std::vector<Vec> S, Y;
  for (int j = 0; j < k; ++j) {
    S.push_back(pairColumn(qn->S, j));
    Y.push_back(pairColumn(qn->Y, j));
  }
  Mat M(2 * k, Vec(2 * k, 0.0));
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) {
      if (i == j) M[i][i] = -dot(S[i], Y[i]);
      if (i > j) M[k + i][j] = M[j][k + i] = dot(S[i], Y[j]);
      M[k + i][k + j] = qn->theta * dot(S[i], S[j]);
    }
  Vec w = randomVector(2 * k, rng), x = w;
  std::vector<double> Rcopy(qn->R, qn->R + static_cast<size_t>(qn->factorLd) * qn->factorLd);
  lbfgsSolveMiddle(ctx, qn->R, qn->factorLd, x.data(), k);
  EXPECT_LE(maxAbsDiff(matVec(M, x), w), 1e-11 * std::max(1.0, normInf(w)));
  EXPECT_EQ(std::memcmp(Rcopy.data(), qn->R, Rcopy.size() * sizeof(double)), 0);
}

// θ after one memory update, by iteration count and bfgs_scaling.
TEST_F(QuasiNewtonTest, LbfgsThetaRules) {
  const int n = 2, lmsize = 3;
  struct Case {
    int iter, scaling;
    double thetaOld, sy, yy, ss, expect;
  };
  // a = sᵀy/sᵀs, b = yᵀy/sᵀy
  const Case cases[] = {
      {2, 0, 0.3, 2.0, 8.0, 4.0, 0.5},      // c <= lmsize: min(1, a)
      {3, 2, 0.3, 8.0, 8.0, 4.0, 1.0},      // min(1, a) capped at 1
      {3, 1, 0.3, 2.0, 1.0, 4.0, 0.5},      // min(1, b)
      {4, 0, 0.3, 2.0, 8.0, 4.0, 0.5},      // min(a, b) = 0.5 >= θ_old
      {10, 0, 0.9, 2.0, 8.0, 4.0, 0.5},     // below θ_old at a multiple of 10: min(a, b)
      {11, 0, 0.9, 2.0, 8.0, 4.0, 0.9},     // otherwise min(b, θ_old)
      {11, 0, 6.0, 2.0, 8.0, 4.0, 4.0},     // min(b, θ_old) = b
      {11, 0, 0.9, 2.0, 8.0, 1e-16, 1.0},   // |sᵀs| < 1e-15: a = 1, m = 1 >= 0.9
      {7, 2, 0.3, 8.0, 8.0, 4.0, 2.0},      // c > lmsize, scaling 2: a, no cap
      {7, 1, 0.3, 2.0, 9.0, 4.0, 4.5},      // c > lmsize, scaling 1: b
      {7, 1, 0.3, 1e-16, 9.0, 4.0, 1.0},    // |sᵀy| < 1e-15: b = 1
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(testing::Message() << "iter " << cs.iter << " scaling " << cs.scaling << " θold " << cs.thetaOld);
    setUnconstrained(n, 6, lmsize);
    QN_state *qn = &ctx->qnState;
    ctx->iterCount = cs.iter;
    ctx->bfgs_scaling = cs.scaling;
    qn->theta = cs.thetaOld;
    Vec s = {1.0, 0.5}, y = {2.0, 1.0};
    int rc = lbfgsUpdate(cs.sy, cs.yy, cs.ss, ctx, n, lmsize, qn->factorLd, s.data(), y.data(), qn->S,
                         qn->Y, qn->R, &qn->theta, &qn->pairCount, &qn->memCount, &qn->head,
                         &qn->tail, qn->D, qn->SS, qn->L);
    ASSERT_EQ(rc, 0);
    EXPECT_DOUBLE_EQ(qn->theta, cs.expect);
    EXPECT_EQ(qn->D[0], std::max(cs.sy, kEps));
  }
}

TEST_F(QuasiNewtonTest, LbfgsSingleSlotReplacesThePair) {
  const int n = 3;
  setUnconstrained(n, 6, 1);
  update(0, Vec(n, 0.0), Vec(n, 0.0));
  update(1, {1.0, 0.0, 0.0}, {2.0, 0.0, 0.0});
  update(2, {0.0, 1.0, 1.0}, {0.0, 3.0, 1.0});
  const QN_state *qn = &ctx->qnState;
  EXPECT_EQ(qn->pairCount, 2);
  EXPECT_EQ(qn->memCount, 1);
  EXPECT_EQ(qn->head, 1);
  EXPECT_EQ(qn->tail, 1);
  EXPECT_EQ(pairColumn(qn->S, 0), (Vec{0.0, 1.0, 1.0}));
  EXPECT_EQ(pairColumn(qn->Y, 0), (Vec{0.0, 3.0, 1.0}));
  EXPECT_EQ(qn->D[0], 4.0);
  EXPECT_EQ(qn->SS[0], 2.0);
}

TEST_F(QuasiNewtonTest, LbfgsStepTooShortToMeasureCurvatureStoresNoPair) {
  // As for BFGS: sᵀBs of order 1e-18 with a gradient change across s. Stored, the pair would
  // have sᵀy = 0.2·2⁻⁵² and a product B v of order |y|² / sᵀy.
  const int n = 3;
  setUnconstrained(n, 6, 4);
  update(0, Vec(n, 0.0), Vec(n, 0.0));
  update(1, {1.0, 0.5, 0.0}, {2.0, 1.0, 0.3});
  const int pairs = ctx->qnState.memCount;
  const Vec probe = {0.0, 1.0, 0.0};
  const Vec before = lbfgsTimes(probe);
  update(2, {1e-9, 0.0, 0.0}, {0.0, 1e-3, 0.0});
  EXPECT_EQ(ctx->qnState.memCount, pairs);
  EXPECT_LE(maxAbsDiff(lbfgsTimes(probe), before), 1e-12);
}

// Snapshot of every part of the L-BFGS memory.
struct LbfgsSnapshot {
  std::vector<double> S, Y, R, D, SS, L;
  int pairCount, memCount, head, tail;
  double theta;
  LbfgsSnapshot(const QN_state *qn, int n, int lmsize)
      : S(qn->S, qn->S + n * lmsize), Y(qn->Y, qn->Y + n * lmsize),
        R(qn->R, qn->R + qn->factorLd * qn->factorLd), D(qn->D, qn->D + QN_MAX_PAIRS),
        SS(qn->SS, qn->SS + QN_MAX_PAIRS * QN_MAX_PAIRS), L(qn->L, qn->L + QN_MAX_PAIRS * QN_MAX_PAIRS),
        pairCount(qn->pairCount), memCount(qn->memCount), head(qn->head), tail(qn->tail), theta(qn->theta) {}
  static bool same(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  }
  void expectEqual(const LbfgsSnapshot &o) const {
    EXPECT_TRUE(same(S, o.S));
    EXPECT_TRUE(same(Y, o.Y));
    EXPECT_TRUE(same(R, o.R));
    EXPECT_TRUE(same(D, o.D));
    EXPECT_TRUE(same(SS, o.SS));
    EXPECT_TRUE(same(L, o.L));
    EXPECT_EQ(pairCount, o.pairCount);
    EXPECT_EQ(memCount, o.memCount);
    EXPECT_EQ(head, o.head);
    EXPECT_EQ(tail, o.tail);
    EXPECT_EQ(std::memcmp(&theta, &o.theta, sizeof(double)), 0);
  }
};

TEST_F(QuasiNewtonTest, CholeskyFailureInTheDriverRestoresTheMemoryAndReports) {
  const int n = 3, lmsize = 4;
  setUnconstrained(n, 6, lmsize);
  ctx->debug = 1;
  update(0, Vec(n, 0.0), Vec(n, 0.0));
  update(1, {1.0, 0.5, -0.25}, {2.0, 1.0, 0.0});
  ASSERT_EQ(ctx->qnState.pairCount, 1);
  LbfgsSnapshot before(&ctx->qnState, n, lmsize);
  Vec probe = {0.3, -1.0, 2.0};
  Vec productBefore = lbfgsTimes(probe);
  out.clear();
  // A step whose squares underflow: sᵀs = 0 makes θSᵀS + L D⁻¹ Lᵀ singular, while sᵀy, ‖s‖
  // and ‖y‖ still pass every acceptance test.
  update(2, {1e-170, 1e-170, 1e-170}, {1e150, 1e150, 1e150});
  EXPECT_EQ(out, "Cholesky info = 2\nSkipping L-BFGS update: Cholesky=2\n");
  LbfgsSnapshot after(&ctx->qnState, n, lmsize);
  after.expectEqual(before);
  EXPECT_EQ(lbfgsTimes(probe), productBefore);

  // Without debug output the failure is silent and still restores the memory.
  ctx->debug = 0;
  out.clear();
  update(2, {1e-170, 1e-170, 1e-170}, {1e150, 1e150, 1e150});
  EXPECT_EQ(out, "");
  LbfgsSnapshot again(&ctx->qnState, n, lmsize);
  again.expectEqual(before);
}

TEST_F(QuasiNewtonTest, CholeskyFailureWithFullMemoryRestoresShiftedMatrices) {
  const int n = 4, lmsize = 2;
  setUnconstrained(n, 6, lmsize);
  QN_state *qn = &ctx->qnState;
  std::mt19937 rng(21);
  auto call = [&](const Vec &s, const Vec &y) {
    return lbfgsUpdate(dot(s, y), dot(y, y), dot(s, s), ctx, n, lmsize, qn->factorLd, s.data(),
                       y.data(), qn->S, qn->Y, qn->R, &qn->theta, &qn->pairCount, &qn->memCount,
                       &qn->head, &qn->tail, qn->D, qn->SS, qn->L);
  };
  qn->theta = 1.0;
  for (int c = 1; c <= 3; ++c) {  // three pairs into two slots: head has moved
    ctx->iterCount = c;
    Vec s = randomVector(n, rng), y(n);
    for (int i = 0; i < n; ++i) y[i] = (1.5 + i) * s[i];
    ASSERT_EQ(call(s, y), 0);
  }
  ASSERT_EQ(qn->head, 2);
  LbfgsSnapshot before(qn, n, lmsize);
  ctx->iterCount = 4;
  EXPECT_EQ(call(Vec(n, 0.0), {1.0, 0.0, 0.0, 0.0}), 2);  // s = 0: the new row of SᵀS vanishes
  LbfgsSnapshot after(qn, n, lmsize);
  after.expectEqual(before);
  EXPECT_EQ(out, "");  // debug 0: nothing printed
}

TEST_F(QuasiNewtonTest, CallsThatDoNotMatchTheSetUpChangeNothing) {
  const int n = 3;
  setUnconstrained(n, 6, 2);
  update(0, Vec(n, 0.0), Vec(n, 0.0));
  update(1, {1.0, 0.0, 0.0}, {2.0, 0.0, 0.0});
  LbfgsSnapshot before(&ctx->qnState, n, 2);
  QN_state *qn = &ctx->qnState;
  Vec s = {0.0, 1.0, 0.0}, y = {0.0, 3.0, 0.0};
  // A larger lmsize than the arrays were made for.
  ctx->iterCount = 2;
  updateQuasiNewton(ctx, n, s.data(), y_.data(), Bs_.data(), r_.data(), 6, qn, hess_.data(),
                    &ctx->iterCount, 5, &qn->theta, &qn->pairCount);
  // More variables than the internal problem has.
  Vec big(n + 2, 1.0), by(n + 2), bBs(n + 2), br(n + 2);
  updateQuasiNewton(ctx, n + 2, big.data(), by.data(), bBs.data(), br.data(), 6, qn, hess_.data(),
                    &ctx->iterCount, 2, &qn->theta, &qn->pairCount);
  LbfgsSnapshot after(qn, n, 2);
  after.expectEqual(before);
  // The memory update refuses a size its small matrices cannot hold.
  EXPECT_EQ(lbfgsUpdate(3.0, 9.0, 1.0, ctx, n, 0, qn->factorLd, s.data(), y.data(), qn->S, qn->Y,
                        qn->R, &qn->theta, &qn->pairCount, &qn->memCount, &qn->head, &qn->tail,
                        qn->D, qn->SS, qn->L), -1);
  EXPECT_EQ(lbfgsUpdate(3.0, 9.0, 1.0, ctx, n, 2, 3, s.data(), y.data(), qn->S, qn->Y, qn->R,
                        &qn->theta, &qn->pairCount, &qn->memCount, &qn->head, &qn->tail, qn->D,
                        qn->SS, qn->L), -1);
  LbfgsSnapshot last(qn, n, 2);
  last.expectEqual(before);
}

TEST_F(QuasiNewtonTest, StateIsReleasedWithTheContext) {
  setUnconstrained(6, 6, 5);
  ASSERT_NE(ctx->qnState.S, nullptr);
  ASSERT_NE(ctx->qnState.SS, nullptr);
  // Released by QBX_free in TearDown; AddressSanitizer reports a leak otherwise. An explicit
  // release clears the block and a second one is harmless.
  freeQuasiNewtonState(&ctx->qnState);
  EXPECT_EQ(ctx->qnState.S, nullptr);
  EXPECT_EQ(ctx->qnState.inUse, 0);
  freeQuasiNewtonState(&ctx->qnState);
}

}  // namespace
