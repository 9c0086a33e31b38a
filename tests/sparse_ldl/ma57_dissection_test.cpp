// The nested-dissection order of the MA57 form's analysis: a permutation with the variables of at
// most one neighbour first; factors in that order that solve and count negative pivots like
// LAPACK (the zero-diagonal rows of a control problem's saddle-point matrix need 2x2 pivots);
// and the analysis of a system keeps it only where its forecast beats minimum degree, falling
// back to the minimum-degree analysis, unchanged, when it does not or when METIS fails.
#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "context/protocol.h"
#include "gtest/gtest.h"
#include "platform/ldl_engine.h"
#include "sparse_ldl/ldl_oracles.h"
#include "sparse_ldl/ldl_storage.h"
#include "sparse_ldl/ma57_harness.h"
#include "sparse_ldl/ma57_internal.h"

namespace {

using ldltest::Coo;

// The 5-point Laplacian of a K x K grid shifted by -shift (indefinite for a shift inside its
// spectrum (0, 8)), one triangle.
Coo shiftedLaplacian(int K, double shift) {
  Coo a;
  a.n = K * K;
  for (int k = 0; k < K * K; ++k) {
    const int i = k / K, j = k % K;
    a.add(k + 1, k + 1, 4.0 - shift);
    if (i + 1 < K) a.add(k + K + 1, k + 1, -1.0);
    if (j + 1 < K) a.add(k + 2, k + 1, -1.0);
  }
  return a;
}

// The 7-point Laplacian of a K x K x K grid, one triangle (positive definite).
Coo laplacian3d(int K) {
  Coo a;
  a.n = K * K * K;
  for (int k = 0; k < K * K * K; ++k) {
    const int i = k / (K * K), j = (k / K) % K, l = k % K;
    a.add(k + 1, k + 1, 6.0);
    if (i + 1 < K) a.add(k + K * K + 1, k + 1, -1.0);
    if (j + 1 < K) a.add(k + K + 1, k + 1, -1.0);
    if (l + 1 < K) a.add(k + 2, k + 1, -1.0);
  }
  return a;
}

// A grid with what the graph build must survive: entries of both triangles, a repeated entry,
// an entry out of range, variables with no neighbour and with one.
Coo untidyGrid() {
  Coo a = shiftedLaplacian(9, 0.5);
  const int32_t base = static_cast<int32_t>(a.n);
  a.add(1, 10, -1.0);  // the other triangle of an entry given
  a.add(12, 3, 0.25);  // a new entry given in the upper triangle
  a.add(5, 6, 0.5);    // a duplicate (summed)
  a.add(0, 7, 1.0);    // out of range: ignored
  for (int v = 1; v <= 3; ++v) a.add(base + v, base + v, 2.0);  // no neighbours
  a.add(base + 4, base + 4, 3.0);
  a.add(base + 4, 40, 1.0);  // one neighbour
  a.n = base + 4;
  return a;
}

struct Fixture {
  const char *name;
  Coo a;
};

std::vector<Fixture> fixtures() {
  return {{"control matrix K=12", ldltest::controlLeastSquares(12, 1e-4)},
          {"control matrix K=17", ldltest::controlLeastSquares(17, 1e-6)},
          {"shifted Laplacian K=30", shiftedLaplacian(30, 0.3)},
          {"untidy grid", untidyGrid()}};
}

// Distinct neighbours of each variable (diagonal and out-of-range entries left out).
std::vector<std::set<int>> neighbours(const Coo &a) {
  std::vector<std::set<int>> nb(static_cast<size_t>(a.n));
  for (int64_t k = 0; k < a.ne(); ++k) {
    const int i = a.irn[k] - 1, j = a.jcn[k] - 1;
    if (i < 0 || j < 0 || i >= a.n || j >= a.n || i == j) continue;
    nb[i].insert(j);
    nb[j].insert(i);
  }
  return nb;
}

struct Ctx {
  QBX_context *ctx = QBX_new();
  Ctx() { ctx->outlev = 0; }
  ~Ctx() { QBX_free(&ctx); }
};

std::vector<int64_t> dissectionOrder(const Coo &a, bool mergePairs) {
  Ctx h;
  std::vector<int64_t> pos(static_cast<size_t>(a.n), 0);
  EXPECT_TRUE(ma57DissectionOrder(h.ctx, a.n, a.ne(), a.irn.data(), a.jcn.data(), mergePairs, pos.data()));
  return pos;
}

TEST(Ma57Dissection, OrderIsAPermutationWithOneNeighbourVariablesFirst) {
  for (const Fixture &f : fixtures()) {
    for (bool merge : {false, true}) {
      SCOPED_TRACE(testing::Message() << f.name << (merge ? " merging pairs" : ""));
      const std::vector<int64_t> pos = dissectionOrder(f.a, merge);
      std::vector<int64_t> sorted = pos;
      std::sort(sorted.begin(), sorted.end());
      for (int64_t i = 0; i < f.a.n; ++i) ASSERT_EQ(sorted[i], i + 1);
      const std::vector<std::set<int>> nb = neighbours(f.a);
      int64_t leaves = 0;
      for (const std::set<int> &s : nb) leaves += s.size() <= 1;
      for (int64_t v = 0; v < f.a.n; ++v) EXPECT_EQ(pos[v] <= leaves, nb[v].size() <= 1) << "variable " << v;
    }
  }
}

// MA57AD on r's matrix with the given pivot positions (choice 1). Returns INFO(1).
int64_t analyseGiven(ldltest::Ma57Run &r, const std::vector<int64_t> &pos) {
  r.ICNTL[5] = 1;
  r.LKEEP = ma57MinKeepLength(r.n, r.ne);
  r.KEEP.assign(static_cast<size_t>(r.LKEEP), 0);
  r.IWORK.assign(static_cast<size_t>(5 * r.n), 0);
  std::copy(pos.begin(), pos.end(), r.KEEP.begin());
  MA57AD(&r.n, &r.ne, r.a.irn.data(), r.a.jcn.data(), &r.LKEEP, r.KEEP.data(), r.IWORK.data(), r.ICNTL, r.INFO,
         r.RINFO);
  return r.INFO[0];
}

// max |x - ref| relative to max |ref|.
double relativeError(const std::vector<double> &x, const std::vector<double> &ref) {
  double err = 0.0, scale = 0.0;
  for (size_t i = 0; i < ref.size(); ++i) {
    err = std::fmax(err, std::fabs(x[i] - ref[i]));
    scale = std::fmax(scale, std::fabs(ref[i]));
  }
  return err / scale;
}

// The inertia and solution of LAPACK from the factors of a given order (the analysis's choice 1).
void expectFactorsLikeLapack(const Coo &a, const std::vector<int64_t> &pos) {
  int npos = 0, neg = 0, zero = 0;
  ldltest::lapackInertia(a, &npos, &neg, &zero);
  ASSERT_EQ(zero, 0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> b(static_cast<size_t>(a.n)), ref;
  for (double &v : b) v = u(rng);
  ASSERT_EQ(ldltest::lapackSolve(a, b, &ref), 0);

  ldltest::Ma57Run r(a);  // the default threshold 0.01
  ASSERT_GE(analyseGiven(r, pos), 0);
  ASSERT_GE(r.factorGrowing(), 0);
  EXPECT_EQ(r.INFO[23], neg);
  EXPECT_EQ(r.INFO[24], a.n);  // full rank
  std::vector<double> x = b;
  ASSERT_EQ(r.solve(&x), 0);
  EXPECT_LT(ldltest::relativeResidual(a, x.data(), b.data()), 1e-12);
  EXPECT_LT(relativeError(x, ref), 1e-9);
}

TEST(Ma57Dissection, FactorsInTheDissectionOrderSolveAndCountLikeLapack) {
  for (const Fixture &f : fixtures()) {
    for (bool merge : {false, true}) {
      SCOPED_TRACE(testing::Message() << f.name << (merge ? " merging pairs" : ""));
      expectFactorsLikeLapack(f.a, dissectionOrder(f.a, merge));
    }
  }
}

// The analysis of a barrier system with the given bound on the operations per entry from which
// dissection is tried, METIS failing when told to.
struct Analysed {
  int64_t status = -1;
  std::vector<int64_t> keep, info;
  std::vector<double> rinfo;
};
Analysed systemAnalysis(const Coo &a, double opsPerEntry, bool metisFails = false) {
  Ctx h;
  const int sys = LDL_SYS_BARRIER_KKT;
  ma57SetCallerControls(h.ctx, sys, 1e-8, 0);
  h.ctx->ldl.dissectionOpsPerEntry = opsPerEntry;
  std::vector<int32_t> irn = a.irn, jcn = a.jcn;
  Analysed r;
  platMetisFailForTest(metisFails);
  const int rc = runProtected(h.ctx, [&]() -> int {
    r.status = ma57AnalysePattern(h.ctx, sys, a.n, a.ne(), irn.data(), jcn.data());
    const LDL_ma57Arrays &f = h.ctx->ldl.sys[sys].ma57;
    r.keep.assign(f.KEEP, f.KEEP + ma57KeepBlockLength(f));
    r.info.assign(ldlSystemInfo(h.ctx, sys), ldlSystemInfo(h.ctx, sys) + LDL_INFO_LEN);
    r.rinfo.assign(ldlSystemRinfo(h.ctx, sys), ldlSystemRinfo(h.ctx, sys) + LDL_RINFO_LEN);
    return 0;
  });
  platMetisFailForTest(0);
  EXPECT_EQ(rc, 0);
  return r;
}

constexpr double kAlwaysTry = 1e-300, kNeverTry = 1e300;

// A random sparse pattern (about four neighbours per variable): no small separators, so
// dissection forecasts more work than minimum degree.
Coo randomPattern(int n, int perRow, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(1, n);
  Coo a;
  a.n = n;
  for (int k = 1; k <= n; ++k) {
    a.add(k, k, 10.0);
    for (int d = 0; d < perRow; ++d) {
      const int j = pick(rng);
      if (j != k) a.add(std::max(j, k), std::min(j, k), 1.0);
    }
  }
  return a;
}

TEST(Ma57Dissection, AnalysisKeepsTheDissectionOrderOnlyWhereItForecastsLess) {
  struct Case {
    const char *name;
    Coo a;
    bool better;
  } cases[] = {{"3-D grid", laplacian3d(24), true},
                {"shifted Laplacian", shiftedLaplacian(60, 0.0), false},
                {"random pattern", randomPattern(2000, 2, 3u), false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Analysed plain = systemAnalysis(c.a, kNeverTry);
    const Analysed tried = systemAnalysis(c.a, kAlwaysTry);
    ASSERT_GE(plain.status, 0);
    ASSERT_EQ(tried.status, plain.status);
    // the analysis of the dissection order given to the analysis
    ldltest::Ma57Run r(c.a);
    ASSERT_GE(analyseGiven(r, dissectionOrder(c.a, true)), 0);
    if (!c.better) {
      EXPECT_TRUE(r.RINFO[1] >= plain.rinfo[1] || r.INFO[4] > plain.info[4]);  // what the case is for
      EXPECT_EQ(tried.keep, plain.keep);
      EXPECT_EQ(tried.info, plain.info);
      EXPECT_EQ(tried.rinfo, plain.rinfo);
      continue;
    }
    EXPECT_LT(tried.rinfo[1], plain.rinfo[1]);
    EXPECT_LE(tried.info[4], plain.info[4]);
    EXPECT_EQ(tried.rinfo[1], r.RINFO[1]);
    EXPECT_TRUE(std::equal(r.KEEP.begin(), r.KEEP.begin() + r.n, tried.keep.begin()));
  }
}

TEST(Ma57Dissection, FailedOrUntriedDissectionLeavesTheMinimumDegreeAnalysis) {
  const Coo grid = laplacian3d(24);  // where a dissection that works is kept (above)
  const Analysed plain = systemAnalysis(grid, kNeverTry);
  struct Case {
    const char *name;
    double opsPerEntry;
    bool metisFails;
  } cases[] = {{"METIS fails", kAlwaysTry, true}, {"below the built-in bound", 0.0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Analysed r = systemAnalysis(grid, c.opsPerEntry, c.metisFails);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.keep, plain.keep);
    EXPECT_EQ(r.info, plain.info);
    EXPECT_EQ(r.rinfo, plain.rinfo);
  }
}

// The AUG form through the analysis that pairs constraint rows, with dissection tried on the
// paired matrix: no delayed pivots, the inertia and the solution of LAPACK.
TEST(Ma57Dissection, PairedAugFactorsWithDissectionSolveLikeLapack) {
  const int sys = LDL_SYS_BARRIER_AUG;
  for (int K : {14, 20}) {
    SCOPED_TRACE(testing::Message() << "K=" << K);
    const Coo a = ldltest::controlLeastSquares(K, 1e-5);
    int npos = 0, neg = 0, zero = 0;
    ldltest::lapackInertia(a, &npos, &neg, &zero);
    std::vector<double> b(static_cast<size_t>(a.n)), ref;
    for (int64_t i = 0; i < a.n; ++i) b[i] = std::cos(0.3 * static_cast<double>(i));
    ASSERT_EQ(ldltest::lapackSolve(a, b, &ref), 0);
    Ctx h;
    h.ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
    ma57SetCallerControls(h.ctx, sys, 1e-8, 0);
    h.ctx->ldl.dissectionOpsPerEntry = kAlwaysTry;
    std::vector<int32_t> irn = a.irn, jcn = a.jcn;
    std::vector<double> x = b;
    int64_t delayed = -1, negative = -1;
    const int rc = runProtected(h.ctx, [&]() -> int {
      EXPECT_EQ(ma57AnalysePairingRows(h.ctx, sys, a.n, a.ne(), irn.data(), jcn.data(), a.val.data(), 2 * K * K, 1e30),
                0);
      EXPECT_EQ(ma57FactorValues(h.ctx, sys, a.val.data()), 0);
      delayed = ldlSystemInfo(h.ctx, sys)[22];
      negative = ldlSystemInfo(h.ctx, sys)[23];
      EXPECT_EQ(ma57SolveSystem(h.ctx, sys, 1, 1, x.data()), 0);
      return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(delayed, 0);
    EXPECT_EQ(negative, neg);
    EXPECT_LT(ldltest::relativeResidual(a, x.data(), b.data()), 1e-12);
    EXPECT_LT(relativeError(x, ref), 1e-9);
  }
}

}  // namespace
