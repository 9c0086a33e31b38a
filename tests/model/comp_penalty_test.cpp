// Complementarity penalty kernels against direct dense computations.
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "context/memory.h"
#include "gtest/gtest.h"
#include "model/comp_penalty.h"

namespace {

// A context with N internal variables and the given pairs.
struct PairFixture {
  QBX_context *ctx;
  int N;
  std::vector<std::pair<int, int>> pairs;

  PairFixture(int n, const std::vector<std::pair<int, int>> &p) : N(n), pairs(p) {
    ctx = QBX_new();
    QBX_internalProblem &ip = ctx->internalProblem;
    ip.nInternal = n;
    ip.internalCompCount = static_cast<int>(p.size());
    allocIntArray(ctx, &ip.internalComps1, p.size() + 1);
    allocIntArray(ctx, &ip.internalComps2, p.size() + 1);
    for (size_t k = 0; k < p.size(); ++k) {
      ip.internalComps1[k] = p[k].first;
      ip.internalComps2[k] = p[k].second;
    }
    ctx->isMpec = p.empty() ? 0 : 1;
    ip.objTypeInternal = 0;
  }
  ~PairFixture() {
    freeSolveWorkspaceArrays();
    QBX_free(&ctx);
  }
  void freeSolveWorkspaceArrays() {
    QBX_internalProblem &ip = ctx->internalProblem;
    freeIntArray(&ip.internalComps1);
    freeIntArray(&ip.internalComps2);
    freeIntArray(&ip.hessIndexRowsInternal);
    freeIntArray(&ip.hessIndexColsInternal);
    freeCompPenaltyArrays(ctx);
  }
};

// Random disjoint pairs over n variables.
std::vector<std::pair<int, int>> randomPairs(std::mt19937 &rng, int n, int count) {
  std::vector<int> perm(n);
  for (int i = 0; i < n; ++i) perm[i] = i;
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<std::pair<int, int>> p;
  for (int k = 0; k < count; ++k) p.emplace_back(perm[2 * k], perm[2 * k + 1]);
  return p;
}

// Dense symmetric matrix of the penalty term's Hessian: w at (i, j) and (j, i) per pair.
std::vector<double> denseCompHessian(int N, const std::vector<std::pair<int, int>> &pairs, double w) {
  std::vector<double> H(static_cast<size_t>(N) * N, 0.0);
  for (auto [i, j] : pairs) {
    H[static_cast<size_t>(i) * N + j] += w;
    H[static_cast<size_t>(j) * N + i] += w;
  }
  return H;
}

}  // namespace

TEST(CompPenalty, SumAndViolationAgainstDirectComputation) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-2.0, 3.0);
  for (int trial = 0; trial < 20; ++trial) {
    int n = 4 + trial % 7, count = 1 + trial % (n / 2);
    PairFixture f(n, randomPairs(rng, n, count));
    std::vector<double> x(n);
    for (double &v : x) v = u(rng);
    double sum = 0, viol = 0;
    for (auto [i, j] : f.pairs) {
      sum += x[i] * x[j];
      viol = std::max(viol, std::min(x[i], x[j]));
    }
    EXPECT_NEAR(computeCompSum(f.ctx, x.data()), sum, 1e-14 * (1 + fabs(sum)));
    EXPECT_EQ(computeCompViolation(f.ctx, x.data()), viol);
  }
  PairFixture one(2, {{0, 1}});
  double x[2] = {-1.0, 5.0};
  EXPECT_EQ(computeCompViolation(one.ctx, x), 0.0);
  EXPECT_EQ(computeCompSum(one.ctx, x), -5.0);
  PairFixture none(3, {});
  EXPECT_EQ(computeCompSum(none.ctx, x), 0.0);
  EXPECT_EQ(computeCompViolation(none.ctx, x), 0.0);
}

TEST(CompPenalty, MultipliersMakeTheSmallerVariablesGradientVanish) {
  PairFixture f(2, {{0, 1}});
  f.ctx->activeSetIterState.numMultipliers = 3;
  double x[2] = {2.0, 0.0};
  double g[2] = {0.5, -3.0};
  double mult[3] = {9.0, 9.0, 0.0};
  EXPECT_EQ(computeCompMultipliers(f.ctx, x, mult, g), 0.5);
  EXPECT_EQ(mult[2], 1.5);
  EXPECT_EQ(g[0], 0.5);
  EXPECT_EQ(g[1], 0.0);
  EXPECT_EQ(mult[0], 9.0);  // other multipliers untouched

  // Both variables below 2^-52: the multiplier keeps its value, clipped at 0.
  double tiny[2] = {1e-17, 0.0};
  double g2[2] = {1.0, 1.0};
  double m2[3] = {0.0, 0.0, -4.0};
  computeCompMultipliers(f.ctx, tiny, m2, g2);
  EXPECT_EQ(m2[2], 0.0);

  // Random pairs: every unclipped multiplier zeroes the gradient entry of the smaller variable,
  // and g changes by exactly x_j·λ and x_i·λ.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0.0, 2.0), gu(-3.0, 3.0);
  int n = 12;
  PairFixture r(n, randomPairs(rng, n, 5));
  r.ctx->activeSetIterState.numMultipliers = 8;
  std::vector<double> xv(n), gv(n), g0, mv(8, 0.0);
  for (int i = 0; i < n; ++i) xv[i] = u(rng), gv[i] = gu(rng);
  g0 = gv;
  double best = computeCompMultipliers(r.ctx, xv.data(), mv.data(), gv.data());
  double maxAbs = 0;
  for (int k = 0; k < 5; ++k) {
    auto [i, j] = r.pairs[k];
    double lam = mv[3 + k];
    EXPECT_GE(lam, 0.0);
    EXPECT_NEAR(gv[i], g0[i] + xv[j] * lam, 1e-12);
    EXPECT_NEAR(gv[j], g0[j] + xv[i] * lam, 1e-12);
    int smaller = xv[i] > xv[j] ? j : i;
    if (lam > 0) {
      EXPECT_NEAR(gv[smaller], 0.0, 1e-12);
    }
  }
  for (double v : gv) maxAbs = std::max(maxAbs, fabs(v));
  EXPECT_EQ(best, maxAbs);
}

TEST(CompPenalty, ErrorAgainstDirectComputation) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 2.0);
  int n = 10;
  PairFixture f(n, randomPairs(rng, n, 4));
  f.ctx->activeSetIterState.numMultipliers = 6;
  std::vector<double> x(n), m(6);
  for (double &v : x) v = u(rng);
  for (double &v : m) v = u(rng);
  double expect = 0;
  for (int k = 0; k < 4; ++k) {
    auto [i, j] = f.pairs[k];
    double p = x[i] * x[j], lam = m[2 + k];
    expect = std::max(expect, std::min({fabs(lam * p), fabs(p), fabs(lam)}));
  }
  EXPECT_EQ(computeCompError(f.ctx, x.data(), m.data()), expect);
}

TEST(CompPenalty, PenaltyUpdateRaisesCapsAndWaits) {
  PairFixture f(2, {{0, 1}});
  double x[2] = {1.0, 1.0};
  BAR_iterate &b = f.ctx->barIterate;
  auto raiseConditions = [&] {
    b.iterationCount = 3;
    b.compViolation = 1.0;
    b.feasScale = 1.0;
    b.muPow = 0.1;
    b.subproblemSolved = 1;
    b.subproblemError = 1e-3;
    f.ctx->mpecPenaltyLevel = 1e300;
    f.ctx->mpecPenaltyLevelFloor = 1e-7;
  };
  raiseConditions();
  f.ctx->mpecPenalty = 1e19;
  updateCompPenalty(f.ctx, x);
  EXPECT_EQ(f.ctx->mpecPenalty, 1e20);
  EXPECT_EQ(f.ctx->mpecPenaltyIters, 0);
  EXPECT_EQ(f.ctx->mpecPenaltyLevel, 1e-3);
  EXPECT_EQ(f.ctx->compProductSum, 1.0);
  EXPECT_EQ(f.ctx->compProductSumPrev, 1.0);
  for (int call = 1; call <= 3; ++call) {
    updateCompPenalty(f.ctx, x);
    EXPECT_EQ(f.ctx->mpecPenalty, 1e20);
    EXPECT_EQ(f.ctx->mpecPenaltyIters, call);
  }
  // Never at the first iteration.
  raiseConditions();
  f.ctx->mpecPenalty = 10.0;
  f.ctx->mpecPenaltyIters = 0;
  b.iterationCount = 0;
  updateCompPenalty(f.ctx, x);
  EXPECT_EQ(f.ctx->mpecPenalty, 10.0);
  EXPECT_EQ(f.ctx->mpecPenaltyIters, 1);
  // Without an accepted subproblem: S must stay above 90 % of its previous value...
  raiseConditions();
  b.subproblemSolved = 0;
  f.ctx->compProductSumPrev = 2.0;  // S = 1 < 0.9 * 2
  updateCompPenalty(f.ctx, x);
  EXPECT_EQ(f.ctx->mpecPenalty, 10.0);
  f.ctx->compProductSumPrev = 1.0;  // S = 1 > 0.9
  b.subproblemError = 0.5;
  f.ctx->mpecPenaltyLevel = 0.1;  // ...and E must have come down to the recorded level
  updateCompPenalty(f.ctx, x);
  EXPECT_EQ(f.ctx->mpecPenalty, 10.0);
  b.subproblemError = 0.05;
  updateCompPenalty(f.ctx, x);
  EXPECT_EQ(f.ctx->mpecPenalty, 100.0);
  EXPECT_EQ(f.ctx->mpecPenaltyLevel, 0.05);
  // No objective: nothing changes.
  f.ctx->internalProblem.objTypeInternal = -1;
  int iters = f.ctx->mpecPenaltyIters;
  updateCompPenalty(f.ctx, x);
  EXPECT_EQ(f.ctx->mpecPenalty, 100.0);
  EXPECT_EQ(f.ctx->mpecPenaltyIters, iters);
}

// Dense quasi-Newton Hessian: positions in the packed upper triangle, even when the internal
// structure count is 0, and the map is large enough for the largest one.
TEST(CompPenalty, DenseQuasiNewtonPositionsStayInsideThePackedTriangle) {
  for (int hessopt : {2, 3}) {
    int N = 6;
    PairFixture f(N, {{5, 4}, {0, 1}, {3, 2}});
    f.ctx->workingHessopt = hessopt;
    f.ctx->internalProblem.nnzHInternal = 0;
    EXPECT_EQ(setupCompHessStructure(f.ctx, 0), 0);
    ASSERT_GE(f.ctx->hessEntryPairLen, N * (N + 1) / 2);
    // Packed row-major positions by enumeration.
    std::vector<std::vector<int64_t>> pos(N, std::vector<int64_t>(N, -1));
    int64_t t = 0;
    for (int r = 0; r < N; ++r)
      for (int c = r; c < N; ++c) pos[r][c] = t++;
    for (size_t k = 0; k < f.pairs.size(); ++k) {
      auto [i, j] = f.pairs[k];
      int64_t expect = pos[std::min(i, j)][std::max(i, j)];
      EXPECT_EQ(f.ctx->compHessPos[k], expect);
      EXPECT_EQ(f.ctx->hessEntryPair[expect], static_cast<int>(k));
    }
    EXPECT_EQ(f.ctx->compHessPos[0], N * (N + 1) / 2 - 2);  // the largest pair position
    EXPECT_EQ(f.ctx->compHessAppended, 0);
  }
}

// Exact and L-BFGS Hessians: the values added to the barrier's Hessian block equal the dense
// penalty Hessian, for pairs found in the structure and for appended ones.
TEST(CompPenalty, HessianValuesAgainstDenseMatrix) {
  std::mt19937 rng(5);
  for (int hessopt : {1, 6, 2}) {
    for (int trial = 0; trial < 6; ++trial) {
      int N = 8;
      PairFixture f(N, randomPairs(rng, N, 3));
      f.ctx->workingHessopt = hessopt;
      f.ctx->mpecPenalty = 7.0;
      QBX_internalProblem &ip = f.ctx->internalProblem;
      // Structure: the diagonal of even variables, the first pair's cross term (unless L-BFGS,
      // which has no structure) and a few other upper entries.
      std::vector<std::pair<int, int>> entries;
      if (hessopt == 2) {
        for (int r = 0; r < N; ++r)
          for (int c = r; c < N; ++c) entries.emplace_back(r, c);
      } else if (hessopt == 1) {
        for (int r = 0; r < N; r += 2) entries.emplace_back(r, r);
        auto [i, j] = f.pairs[0];
        entries.emplace_back(std::max(i, j), std::min(i, j));  // lower form: found either way
        entries.emplace_back(0, N - 1);
      }
      ip.nnzHInternal = static_cast<int64_t>(entries.size());
      if (!entries.empty()) {
        allocIntArray(f.ctx, &ip.hessIndexRowsInternal, entries.size());
        allocIntArray(f.ctx, &ip.hessIndexColsInternal, entries.size());
        for (size_t t = 0; t < entries.size(); ++t) {
          ip.hessIndexRowsInternal[t] = entries[t].first;
          ip.hessIndexColsInternal[t] = entries[t].second;
        }
      }
      // Rows without a diagonal entry get one appended (not for dense quasi-Newton).
      std::vector<int32_t> diagMissing(N, 0);
      int64_t D = 0;
      if (hessopt != 2) {
        std::vector<int> hasDiag(N, 0);
        for (auto [r, c] : entries)
          if (r == c) hasDiag[r] = 1;
        for (int r = 0; r < N; ++r) diagMissing[r] = !hasDiag[r], D += !hasDiag[r];
      }
      setupCompHessStructure(f.ctx, D);
      int64_t appended = f.ctx->compHessAppended;
      // The barrier's compressed rows: structure entries in structure order, then the appended
      // diagonal, then the appended pairs in pair order; each entry remembers its (row, col).
      std::vector<std::vector<std::pair<int, int>>> rows(N);
      for (auto [r, c] : entries) rows[std::min(r, c)].emplace_back(std::min(r, c), std::max(r, c));
      for (int r = 0; r < N; ++r)
        if (diagMissing[r]) rows[r].emplace_back(r, r);
      int64_t appendedSeen = 0;
      for (size_t k = 0; k < f.pairs.size(); ++k) {
        if (f.ctx->compHessPos[k] < ip.nnzHInternal || hessopt == 2) continue;
        auto [i, j] = f.pairs[k];
        rows[std::min(i, j)].emplace_back(std::min(i, j), std::max(i, j));
        ++appendedSeen;
      }
      EXPECT_EQ(appendedSeen, appended);
      std::vector<int64_t> start(N + 1, 1);
      std::vector<std::pair<int, int>> where;
      for (int r = 0; r < N; ++r) {
        start[r + 1] = start[r] + static_cast<int64_t>(rows[r].size());
        for (auto e : rows[r]) where.push_back(e);
      }
      // Existing values: 1.0 everywhere, so a stored (appended) entry and an added one differ.
      std::vector<double> values(where.size(), 1.0);
      BAR_iterate &b = f.ctx->barIterate;
      b.nPrimal = N;
      b.nBarVars = N;
      b.hessRowStart = start.data();
      b.hessCsrValues = values.data();
      b.hessDiagMissing = diagMissing.data();
      addCompHessian(f.ctx);
      // Oracle: dense upper triangle of the penalty Hessian plus the old values.
      std::vector<double> H = denseCompHessian(N, f.pairs, 7.0);
      std::vector<int> seen(static_cast<size_t>(N) * N, 0);
      for (size_t t = 0; t < where.size(); ++t) {
        auto [r, c] = where[t];
        bool isAppendedPair = false;
        for (size_t k = 0; k < f.pairs.size(); ++k) {
          auto [i, j] = f.pairs[k];
          if (std::min(i, j) == r && std::max(i, j) == c && hessopt != 2 && f.ctx->compHessPos[k] >= ip.nnzHInternal)
            isAppendedPair = true;
        }
        double old = 1.0;
        double w = seen[r * N + c]++ == 0 ? H[static_cast<size_t>(r) * N + c] : 0.0;
        double expect = isAppendedPair ? w : old + w;
        EXPECT_EQ(values[t], expect) << "hessopt " << hessopt << " entry (" << r << "," << c << ")";
      }
      b.hessRowStart = nullptr;
      b.hessCsrValues = nullptr;
      b.hessDiagMissing = nullptr;
    }
  }
}

// The product term against a finite difference of the penalty gradient w·(x_j, x_i), which
// is linear, so the difference quotient is exact up to rounding.
TEST(CompPenalty, HessianVectorProductAgainstFiniteDifferenceAndDense) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int hessopt : {1, 2, 3, 4, 5, 6, 7}) {
    int N = 9;
    PairFixture f(N, randomPairs(rng, N, 4));
    f.ctx->workingHessopt = hessopt;
    f.ctx->mpecPenalty = 3.0;
    f.ctx->barIterate.feasPhaseActive = hessopt == 7 ? 1 : 0;  // feasibility mode: weight 1
    double w = hessopt == 7 ? 1.0 : 3.0;
    std::vector<double> x(N), v(N), Hv(N, 0.5);
    for (int i = 0; i < N; ++i) x[i] = u(rng), v[i] = u(rng);
    addCompHessVec(f.ctx, v.data(), Hv.data());
    auto grad = [&](const std::vector<double> &p) {
      std::vector<double> g(N, 0.0);
      for (auto [i, j] : f.pairs) g[i] += w * p[j], g[j] += w * p[i];
      return g;
    };
    double h = 1e-3;
    std::vector<double> xp(N);
    for (int i = 0; i < N; ++i) xp[i] = x[i] + h * v[i];
    std::vector<double> g0 = grad(x), g1 = grad(xp);
    std::vector<double> H = denseCompHessian(N, f.pairs, w);
    for (int i = 0; i < N; ++i) {
      double dense = 0;
      for (int j = 0; j < N; ++j) dense += H[static_cast<size_t>(i) * N + j] * v[j];
      if (hessopt == 4) {
        EXPECT_EQ(Hv[i], 0.5);  // finite-difference products carry the term themselves
      } else {
        EXPECT_NEAR(Hv[i] - 0.5, (g1[i] - g0[i]) / h, 1e-9);
        EXPECT_NEAR(Hv[i] - 0.5, dense, 1e-14);
      }
    }
  }
}
