// The analysis that pairs the constraint rows of a saddle-point matrix with primal rows: on the
// least-squares matrix [I Jᵀ; J 0] of a 2-D control problem the plain minimum-degree order
// delays the zero-diagonal rows; the paired order factors without delays, with the inertia and
// the solution of the dense oracle, and a rejected pairing leaves the plain analysis.
#include <cmath>
#include <random>
#include <vector>

#include "context/protocol.h"
#include "gtest/gtest.h"
#include "sparse_ldl/ldl_oracles.h"
#include "sparse_ldl/ma57_harness.h"
#include "sparse_ldl/ldl_storage.h"
#include "sparse_ldl/ma57.h"

namespace {

using ldltest::Coo;

using ldltest::controlLeastSquares;

struct Outcome {
  int64_t analysis = -1, factor = -1, solve = -1;
  int64_t delayed = -1, negative = -1, rank = -1;
  double ops = 0.0;
  int64_t lfact = 0, lifact = 0;
  std::vector<double> x;
};

// A context whose AUG system takes any number of negative pivots, with the caller's controls.
QBX_context *newAugContext(int64_t n) {
  QBX_context *ctx = QBX_new();
  ctx->outlev = 0;
  ctx->negPivotLimit = static_cast<int32_t>(n + 1);
  ma57SetCallerControls(ctx, LDL_SYS_BARRIER_AUG, 1e-8, 0);
  return ctx;
}

// Analyses (paired when pair, with the given limit), factors and solves A x = b.
Outcome run(const Coo &a, bool pair, double limit, const std::vector<double> &b) {
  const int sys = LDL_SYS_BARRIER_AUG;
  QBX_context *ctx = newAugContext(a.n);
  std::vector<int32_t> irn = a.irn, jcn = a.jcn;
  Outcome o;
  o.x = b;
  const int64_t nPrimal = 2 * (a.n / 3);
  int rc = runProtected(ctx, [&]() -> int {
    o.analysis = pair ? ma57AnalysePairingRows(ctx, sys, a.n, a.ne(), irn.data(), jcn.data(), a.val.data(),
                                               nPrimal, limit)
                      : ma57AnalysePattern(ctx, sys, a.n, a.ne(), irn.data(), jcn.data());
    o.ops = ldlSystemRinfo(ctx, sys)[0] + ldlSystemRinfo(ctx, sys)[1];
    o.lfact = ctx->ldl.sys[sys].ma57.LFACT;
    o.lifact = ctx->ldl.sys[sys].ma57.LIFACT;
    o.factor = ma57FactorValues(ctx, sys, a.val.data());
    const int64_t *info = ldlSystemInfo(ctx, sys);
    o.delayed = info[22];
    o.negative = info[23];
    o.rank = info[24];
    o.solve = ma57SolveSystem(ctx, sys, 1, 1, o.x.data());
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ctx->ldl.sys[sys].ma57.orderWork, nullptr);  // released after the analysis
  QBX_free(&ctx);
  return o;
}

TEST(Ma57Pairing, ControlMatrixFactorsWithoutDelaysAndSolvesLikeLapack) {
  struct Case {
    int K;
    double h2;
  } cases[] = {{8, 1e-5}, {12, 1e-6}, {16, 1e-4}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "K=" << c.K << " h2=" << c.h2);
    const Coo a = controlLeastSquares(c.K, c.h2);
    std::vector<double> b(a.n);
    for (double &v : b) v = u(rng);
    int pos = 0, neg = 0, zero = 0;
    ldltest::lapackInertia(a, &pos, &neg, &zero);
    std::vector<double> ref;
    ASSERT_EQ(ldltest::lapackSolve(a, b, &ref), 0);

    const Outcome plain = run(a, false, 0.0, b);
    const Outcome paired = run(a, true, 1e30, b);
    ASSERT_EQ(paired.analysis, 0);
    ASSERT_EQ(paired.factor, 0);
    ASSERT_EQ(paired.solve, 0);
    EXPECT_GT(plain.delayed, 0);  // what the pairing is for
    EXPECT_EQ(paired.delayed, 0);
    EXPECT_EQ(paired.negative, neg);
    EXPECT_EQ(paired.rank, a.n);
    EXPECT_EQ(neg, a.n / 3);
    EXPECT_EQ(zero, 0);
    EXPECT_LT(ldltest::relativeResidual(a, paired.x.data(), b.data()), 1e-12);
    double err = 0.0, scale = 0.0;
    for (int64_t i = 0; i < a.n; ++i) {
      err = std::fmax(err, std::fabs(paired.x[i] - ref[i]));
      scale = std::fmax(scale, std::fabs(ref[i]));
    }
    EXPECT_LT(err, 1e-9 * scale);
  }
}

// A pairing whose forecast exceeds the limit is dropped: the analysis, the array sizes and the
// factors are those of the plain order, bit for bit.
TEST(Ma57Pairing, RejectedPairingLeavesThePlainAnalysis) {
  const Coo a = controlLeastSquares(10, 1e-3);
  std::vector<double> b(a.n, 1.0);
  b[3] = -2.0;
  const Outcome plain = run(a, false, 0.0, b);
  const Outcome rejected = run(a, true, 0.0, b);  // no order forecasts at most zero operations
  EXPECT_EQ(rejected.analysis, plain.analysis);
  EXPECT_EQ(rejected.ops, plain.ops);
  EXPECT_EQ(rejected.lfact, plain.lfact);
  EXPECT_EQ(rejected.lifact, plain.lifact);
  EXPECT_EQ(rejected.delayed, plain.delayed);
  ASSERT_EQ(rejected.x.size(), plain.x.size());
  for (size_t i = 0; i < plain.x.size(); ++i) EXPECT_EQ(rejected.x[i], plain.x[i]) << i;
}

// Rows that cannot be paired (no primal entry, or only zeros) keep their own place; the
// factorization of a random saddle-point matrix with such rows still matches the oracle.
TEST(Ma57Pairing, UnpairableRowsKeepAValidOrder) {
  std::mt19937 rng(11);
  Coo a = ldltest::randomKkt(60, 30, 0.1, rng);
  // one more constraint row coupled only to another constraint row, and one whose primal
  // entries are zero
  const int32_t lone = static_cast<int32_t>(a.n + 1), zeros = static_cast<int32_t>(a.n + 2);
  a.n += 2;
  a.add(lone, lone, -1.0);
  a.add(lone, 61, 0.5);
  a.add(zeros, zeros, 2.0);
  a.add(zeros, 1, 0.0);
  std::vector<double> b(a.n);
  for (int64_t i = 0; i < a.n; ++i) b[i] = std::sin(static_cast<double>(i + 1));
  const int sys = LDL_SYS_BARRIER_AUG;
  QBX_context *ctx = newAugContext(a.n);
  std::vector<int32_t> irn = a.irn, jcn = a.jcn;
  std::vector<double> x = b;
  int64_t st = -1, fst = -1, sst = -1;
  int rc = runProtected(ctx, [&]() -> int {
    st = ma57AnalysePairingRows(ctx, sys, a.n, a.ne(), irn.data(), jcn.data(), a.val.data(), 60, 1e30);
    fst = ma57FactorValues(ctx, sys, a.val.data());
    sst = ma57SolveSystem(ctx, sys, 1, 1, x.data());
    return 0;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(fst, 0);
  EXPECT_EQ(sst, 0);
  int pos = 0, neg = 0, zero = 0;
  ldltest::lapackInertia(a, &pos, &neg, &zero);
  EXPECT_EQ(ldlSystemInfo(ctx, sys)[23], neg);
  EXPECT_LT(ldltest::relativeResidual(a, x.data(), b.data()), 1e-10);
  QBX_free(&ctx);
}

}  // namespace
