// Multiplier estimates and safeguards of the barrier algorithm on hand-built layouts: the
// least-squares estimate through the factored AUG system against a dense least-squares solve
// (LAPACK), the pair safeguards against their closed forms, the raise of bound multipliers
// against a dense stationarity residual, and the map to the internal problem's sign
// convention.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "barrier/kkt_fixture.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/multipliers.h"
#include "barrier/termination.h"
#include "context/protocol.h"
#include "context/sort_utils.h"

extern "C" void dgels_(const char *trans, const int *m, const int *n, const int *nrhs, double *a, const int *lda,
                       double *b, const int *ldb, double *work, const int *lwork, int *info);

namespace {

using kkttest::Problem;

// The barrier vectors the routines read beside the layout the fixture installs.
struct Iterate {
  QBX_context *ctx = nullptr;
  kkttest::LayoutStore store;
  std::vector<double> grad, primalWork, dualWork, kktWork, hessV, trial, dualWork2;
  std::vector<int32_t> upperSide;

  explicit Iterate(const Problem &p) {
    EXPECT_EQ(QB_new(&ctx), 0);
    kkttest::install(ctx, p, store);
    BAR_iterate &b = ctx->barIterate;
    b.nSlacks = p.mI + p.mB();
    b.nGenRows = p.mE + p.mI + p.msoc();
    const int nP = b.nPrimal, nD = b.nDual;
    grad.assign(nP, 0.0);
    primalWork.assign(6 * (size_t)nP, 0.0);
    dualWork.assign(2 * (size_t)nD + 1, 0.0);
    dualWork2.assign(5 * (size_t)nD + 1, 0.0);
    kktWork.assign(4 * (size_t)(nP + nD), 0.0);
    hessV.assign(nP, 0.0);
    trial.assign(nD + 1, 0.0);
    upperSide.assign(nD + 1, 0);
    for (int j = 0; j < p.mB(); ++j) upperSide[b.nGenRows + j] = p.bSign[j] < 0 ? 1 : 0;
    b.barGrad = grad.data();
    b.primalWork = primalWork.data();
    b.dualWork = dualWork.data();
    b.dualWork2 = dualWork2.data();
    b.kktWork = kktWork.data();
    b.hessV = hessV.data();
    b.barLambdaTrial = trial.data();
    b.rowUpperSide = upperSide.data();
    b.stepAttempts = 3;
    b.iterationCount = 2;
  }
  ~Iterate() {
    runProtected(ctx, [&] {
      freeaug(ctx);
      freeTerminationArrays(ctx);
      return 0;
    });
    BAR_iterate &b = ctx->barIterate;
    b.barGrad = b.primalWork = b.dualWork = b.dualWork2 = b.kktWork = b.hessV = b.barLambdaTrial = nullptr;
    b.rowUpperSide = nullptr;
    kkttest::uninstall(ctx);
    QB_free(&ctx);
  }
  // J (nDual x nPrimal, column-major) from the installed list.
  std::vector<double> denseJ() const {
    const BAR_iterate &b = ctx->barIterate;
    std::vector<double> J((size_t)b.nDual * b.nPrimal, 0.0);
    for (int64_t k = 0; k < b.nnzBarJac; ++k) J[(size_t)b.jacCol[k] * b.nDual + b.jacRow[k]] += b.jacValues[k];
    return J;
  }
  // g - Jᵀλ densely.
  std::vector<double> residual(const double *lambda) const {
    const BAR_iterate &b = ctx->barIterate;
    std::vector<double> r(b.barGrad, b.barGrad + b.nPrimal);
    for (int64_t k = 0; k < b.nnzBarJac; ++k) r[b.jacCol[k]] -= b.jacValues[k] * lambda[b.jacRow[k]];
    return r;
  }
};

// min ‖q − Jᵀλ‖ by LAPACK.
std::vector<double> denseLeastSquares(std::vector<double> J, int nD, int nP, std::vector<double> q) {
  // Jᵀ is nP x nD column-major: entry (i, r) = J(r, i)
  std::vector<double> A((size_t)nP * nD);
  for (int r = 0; r < nD; ++r)
    for (int i = 0; i < nP; ++i) A[(size_t)r * nP + i] = J[(size_t)i * nD + r];
  int m = nP, n = nD, one = 1, info = 0, lwork = -1;
  double wq = 0;
  dgels_("N", &m, &n, &one, A.data(), &m, q.data(), &m, &wq, &lwork, &info);
  lwork = (int)wq;
  std::vector<double> work(lwork);
  dgels_("N", &m, &n, &one, A.data(), &m, q.data(), &m, work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  q.resize(nD);
  return q;
}

}  // namespace

TEST(BarrierMultipliers, LeastSquaresEstimateMatchesDenseLeastSquares) {
  for (int kind : {0, 1}) {
    Problem p = kkttest::smallProblem();
    Iterate it(p);
    QBX_context *ctx = it.ctx;
    BAR_iterate &b = ctx->barIterate;
    for (int i = 0; i < b.nPrimal; ++i) it.grad[i] = std::sin(1.7 * i + 0.3) + (i >= p.n ? -0.2 : 0.5);
    b.barrierMu = 0.01;
    BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_AUG];
    s.formKind = kind;
    s.solverCode = BAR_LINSOLVER_MA27;
    s.needsAnalysis = 1;
    ctx->workingLinsolver = BAR_LINSOLVER_MA27;
    ASSERT_EQ(runProtected(ctx, [&] {
                allocaug(ctx);
                analyzeaug(ctx);
                EXPECT_EQ(factoraug(ctx), 0);
                computeLsMultipliers(ctx);
                return 0;
              }),
              0);
    const std::vector<double> want = denseLeastSquares(it.denseJ(), b.nDual, b.nPrimal, it.grad);
    // lsMultipliers: the estimate with its negative pair entries set to zero
    for (int r = 0; r < b.nDual; ++r) {
      const bool pair = r >= b.nEqRows;
      const double expect = pair && want[r] < 0 ? 0.0 : want[r];
      EXPECT_NEAR(b.lsMultipliers[r], expect, 1e-9) << "kind " << kind << " row " << r;
    }
    // barLambdaTrial: equality rows untouched, pair rows at least the central value's share
    EXPECT_NEAR(it.trial[0], want[0], 1e-9);
    for (int o = 0; o < p.mI + p.mB(); ++o) {
      const double c = b.barrierMu / p.slack[o];
      EXPECT_GE(it.trial[p.slackRow(o)], std::fmax(1e-15, 1e-5 * c)) << o;
    }
  }
}

TEST(BarrierMultipliers, FirstEstimateIsClampedToThePushAndTheCap) {
  Problem p = kkttest::smallProblem();
  Iterate it(p);
  QBX_context *ctx = it.ctx;
  BAR_iterate &b = ctx->barIterate;
  for (int i = 0; i < b.nPrimal; ++i) it.grad[i] = (i % 2 == 0 ? 1e12 : -3.0);
  b.barrierMu = 0.1;
  b.stepAttempts = 0;
  b.iterationCount = 0;
  ctx->workingSlackboundpush = 0.1;
  BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_AUG];
  s.formKind = 1;
  s.solverCode = BAR_LINSOLVER_MA27;
  s.needsAnalysis = 1;
  ctx->workingLinsolver = BAR_LINSOLVER_MA27;
  ASSERT_EQ(runProtected(ctx, [&] {
              allocaug(ctx);
              analyzeaug(ctx);
              factoraug(ctx);
              computeLsMultipliers(ctx);
              return 0;
            }),
            0);
  // Before the raise of the bound multipliers every pair lies in [push, 1e10]; the raise at
  // iteration 0 goes at most to 1e6 mu/s.
  for (int o = 0; o < p.mI + p.mB(); ++o) {
    const double v = it.trial[p.slackRow(o)];
    EXPECT_GE(v, 0.1) << o;
    EXPECT_LE(v, std::fmax(1e10, 1e6 * b.barrierMu / p.slack[o])) << o;
  }
}

TEST(BarrierMultipliers, RaiseBoundMultipliersTowardStationarity) {
  // One variable with one bound row (lower: coefficient +1, upper: -1) and slack s; g = (gx, -mu).
  struct Case {
    double sign;  // +1 lower bound, -1 upper bound
    double gx, z, mu, s;
    int iteration;
    double want;
  };
  const Case cases[] = {
      {+1, 2.0, 0.5, 1.0, 0.25, 3, 2.0},    // mu/s = 4 above t = 2: z = t
      {+1, 2.0, 0.5, 0.1, 1.0, 3, 0.5},     // mu/s = 0.1 below z: unchanged
      {+1, 2.0, 0.05, 0.1, 1.0, 3, 0.1},    // z < mu/s < t: z = mu/s
      {+1, -1.0, 0.5, 1.0, 1.0, 3, 0.5},    // t < z: never lowered
      {+1, 5.0, 0.0, 1e-9, 1.0, 0, 1e-3},   // iteration 0: at most 1e6 mu/s
      {+1, 5.0, 0.0, 1.0, 1.0, 0, 5.0},     // iteration 0: t when below the cap
      {-1, -2.0, 0.5, 1.0, 0.25, 3, 2.0},   // upper bound: t = z - w = -gx
  };
  for (const Case &k : cases) {
    Problem p;
    p.n = 1;
    p.bVar = {0};
    p.bSign = {k.sign};
    p.slack = {k.s};
    p.lambda = {k.z};
    Iterate it(p);
    BAR_iterate &b = it.ctx->barIterate;
    b.barrierMu = k.mu;
    b.iterationCount = k.iteration;
    it.grad = {k.gx, -k.mu};
    b.barGrad = it.grad.data();
    std::vector<double> lambda = {k.z};
    ASSERT_EQ(runProtected(it.ctx, [&] {
                raiseBoundMultipliers(it.ctx, lambda.data());
                return 0;
              }),
              0);
    EXPECT_DOUBLE_EQ(lambda[0], k.want) << k.sign << " " << k.gx << " " << k.z;
    // the first vector of primalWork keeps the stationarity residual of the new multipliers
    const std::vector<double> r = it.residual(lambda.data());
    EXPECT_NEAR(it.primalWork[0], r[0], 1e-14);
    EXPECT_NEAR(it.primalWork[1], r[1], 1e-14);
  }
}

TEST(BarrierMultipliers, PairSafeguardsFollowTheirClosedForms) {
  // Two inequality rows and one bound row after one equality row.
  Problem p;
  p.n = 2;
  p.mE = 1;
  p.mI = 2;
  p.aRow = {0, 0, 1, 2};
  p.aCol = {0, 1, 0, 1};
  p.aVal = {1, 1, 1, 1};
  p.bVar = {0};
  p.bSign = {1};
  p.slack = {2.0, 0.5, 4.0};
  p.lambda = {7.0, 1.0, 1.0, 1.0};
  Iterate it(p);
  QBX_context *ctx = it.ctx;
  BAR_iterate &b = ctx->barIterate;
  const int rows[] = {1, 2, 3};

  // replaceNegByPrimal: -3 with s = 2, mu = 0.1 becomes 0.05 (Direct); 1e-7 < 5e-7 too.
  {
    std::vector<double> l = {-9.0, -3.0, 1e-7, 1e-20};
    ctx->workingAlgorithm = 1;
    replaceNegByPrimal(ctx, b.nBarVars, 1, 2, b.nGenRows, 0, 1, 0.1, b.barX, l.data(), nullptr, 1);
    EXPECT_DOUBLE_EQ(l[0], -9.0) << "equality rows are left alone";
    EXPECT_DOUBLE_EQ(l[1], 0.05);
    EXPECT_DOUBLE_EQ(l[2], 0.2);
    EXPECT_DOUBLE_EQ(l[3], 0.025);
    std::vector<double> c = {-9.0, -3.0, 1e-7, 1e-20};
    ctx->workingAlgorithm = 2;  // CG: threshold 1e-15 only
    replaceNegByPrimal(ctx, b.nBarVars, 1, 2, b.nGenRows, 0, 1, 0.1, b.barX, c.data(), nullptr, 1);
    EXPECT_DOUBLE_EQ(c[2], 1e-7);
    EXPECT_DOUBLE_EQ(c[3], 0.025);
  }
  // replaceNegByZero
  {
    std::vector<double> l = {-1.0, -2.0, 3.0, -0.5}, work(4);
    replaceNegByZero(ctx, b.nGenRows, b.nPrimal, b.nDual, b.nSlacks, 1, 0, 1, l.data(), work.data());
    EXPECT_EQ(l, (std::vector<double>{-1.0, 0.0, 3.0, 0.0}));
  }
  // blendTowardCentral (flag 0): sources above mu/s unchanged; one source at -mu/s gives alpha
  // 0.5, which puts that pair exactly on 0 and blends the others halfway to mu/s.
  {
    const double mu = 0.2;
    const double *slacks = b.barX + b.nBarVars;
    std::vector<double> src = {5.0, 1.0, 1.0, 1.0}, dst(4);
    blendTowardCentral(ctx, b.nGenRows, b.nDual, b.nSlacks, 1, 0, mu, 0.0, 1, slacks, src.data(), dst.data(), 0);
    EXPECT_EQ(dst, src);
    src = {5.0, -mu / p.slack[0], 2.0, 0.3};
    blendTowardCentral(ctx, b.nGenRows, b.nDual, b.nSlacks, 1, 0, mu, 0.0, 1, slacks, src.data(), dst.data(), 0);
    EXPECT_DOUBLE_EQ(dst[0], 5.0);
    for (int o = 0; o < 3; ++o) {
      const double c = mu / p.slack[o];
      EXPECT_NEAR(dst[rows[o]], c + 0.5 * (src[rows[o]] - c), 1e-15) << o;
    }
    EXPECT_NEAR(dst[1], 0.0, 1e-15);
  }
  // measures
  {
    std::vector<double> l = {-7.0, 2.0, -0.25, 0.5};
    EXPECT_DOUBLE_EQ(maxNegativePairMultiplier(ctx, l.data()), 0.25);
    EXPECT_DOUBLE_EQ(maxAbsLambda(ctx, l.data()), 7.0);
    EXPECT_DOUBLE_EQ(minLambdaG(ctx, l.data()), -0.25);
  }
}

TEST(BarrierMultipliers, MinLambdaGWithOnlyEqualityRowsIsZero) {
  Problem p;
  p.n = 2;
  p.mE = 1;
  p.aRow = {0, 0};
  p.aCol = {0, 1};
  p.aVal = {1, 1};
  p.lambda = {-4.0};
  Iterate it(p);
  std::vector<double> l = {-4.0};
  EXPECT_EQ(minLambdaG(it.ctx, l.data()), 0.0);
  EXPECT_EQ(maxNegativePairMultiplier(it.ctx, l.data()), 0.0);
}

TEST(BarrierMultipliers, MapToInternalFollowsTheSignConvention) {
  // Internal variables: 0 lower only, 1 both bounds, 2 fixed, 3 upper only, 4 free. Rows: an
  // equality, an inequality measured from its lower side, one from its upper side.
  QBX_context *ctx = nullptr;
  ASSERT_EQ(QB_new(&ctx), 0);
  const double inf = 1e30;
  const std::vector<double> lo = {0.0, -1.0, 2.0, -inf, -inf}, up = {inf, 1.0, 2.0, 5.0, inf};
  // barrier rows: eq 0, ineq 1 (lower side), ineq 2 (upper side), fixed 3, bounds: v0 lower 4,
  // v1 lower 5, v1 upper 6, v3 upper 7
  const std::vector<double> lambda = {1.5, 2.0, 3.0, 0.7, 0.4, 0.25, 0.75, 0.9};
  const std::vector<int32_t> upperSide = {0, 0, 1, 0, 0, 0, 1, 1};
  const std::vector<int32_t> conToBar = {2, 0, 1};
  const std::vector<int32_t> kind = {1, 3, 4, 2, 0};
  std::vector<double> out(3 + 5), work(3);
  mapMultipliersToInternal(ctx, 5, 3, 3, 1, 2, 1, lambda.data(), out.data(), conToBar.data(), lo.data(), up.data(),
                           upperSide.data(), work.data(), kind.data());
  const std::vector<double> want = {3.0, -1.5, -2.0, -0.4, 0.75 - 0.25, -0.7, 0.9, 0.0};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(out[i], want[i]) << i;
  QB_free(&ctx);
}

TEST(BarrierMultipliers, MapToInternalTakesTwoBoundsWithin2ToTheMinus51AsAFixedVariable) {
  // Variables with two finite bounds of kind 3 (not marked fixed): a pair of bounds counts as a
  // fixed variable exactly when the library's approxEqual(lo, up, 2^-51) says so. Fixed
  // variables take the next fixed row, the others their two bound rows.
  QBX_context *ctx = nullptr;
  ASSERT_EQ(QB_new(&ctx), 0);
  const double e = 0x1p-52;
  const std::vector<double> lo = {1.0, 1.0, 3.0, -2.0, 1e-300, 0.0, 7.0, -5.0, 1e6};
  const std::vector<double> up = {1.0 + e, 1.0 + 4 * e, 3.0 * (1.0 + e), -2.0 * (1.0 - e), 1e-300 * (1.0 + 1e-15),
                                  0.0, 7.0 + 1e-12, -5.0, 1e6 * (1.0 + 2 * e)};
  const int n = static_cast<int>(lo.size());
  std::vector<bool> fixed(static_cast<size_t>(n));
  int nFixed = 0, nBoundRows = 0;
  for (int i = 0; i < n; ++i) {
    fixed[i] = approxEqual(lo[i], up[i], 0x1p-51) != 0;
    nFixed += fixed[i] ? 1 : 0;
    nBoundRows += fixed[i] ? 0 : 2;
  }
  ASSERT_GT(nFixed, 2);
  ASSERT_GT(nBoundRows, 4);
  std::vector<double> lambda(static_cast<size_t>(nFixed + nBoundRows));
  for (size_t r = 0; r < lambda.size(); ++r) lambda[r] = 0.5 + 1.25 * static_cast<double>(r * r % 7);
  const std::vector<int32_t> kind(static_cast<size_t>(n), 3);
  std::vector<double> out(static_cast<size_t>(n)), work(1);
  mapMultipliersToInternal(ctx, n, 0, 0, 0, 0, nFixed, lambda.data(), out.data(), nullptr, lo.data(), up.data(),
                           nullptr, work.data(), kind.data());
  int fixedRow = 0, boundRow = nFixed;
  for (int i = 0; i < n; ++i) {
    double want;
    if (fixed[i]) {
      want = -lambda[fixedRow++];
    } else {
      want = lambda[boundRow + 1] - lambda[boundRow];
      boundRow += 2;
    }
    EXPECT_EQ(out[i], want) << "variable " << i << (fixed[i] ? " (fixed)" : " (two bounds)");
  }
  QB_free(&ctx);
}
