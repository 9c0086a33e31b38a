// The ordering of the MA57 form when the caller marks leading variables as pairwise unconnected
// (the primal block of a linear program's KKT matrix): one-neighbour trailing variables first,
// then the leading variables that are not dense, then the rest by minimum degree. Checked on the
// positions the analysis keeps, against the unmarked analysis, and against LAPACK's solution and
// inertia.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "context/protocol.h"
#include "gtest/gtest.h"
#include "sparse_ldl/ldl_storage.h"
#include "sparse_ldl/ma57_harness.h"
#include "sparse_ldl/ma57_internal.h"

namespace {

using ldltest::Coo;

// [D A^T; A -E] of a linear program in the barrier's slack form: nx primal variables (diagonal
// d > 0, or 0 for a free variable), m constraint rows with a few entries each (diagonal -e),
// then one bound row per bounded variable (one entry, diagonal -s). denseCol > 0 makes primal
// variable 0 appear in that many constraint rows.
struct LpKkt {
  Coo a;
  int nx = 0, rows = 0, boundRows = 0;
};

LpKkt lpKkt(int nx, int m, int perRow, int denseCol, int freeVars, double rowDiag, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.5, 2.0);
  std::uniform_int_distribution<int> pick(0, nx - 1);
  LpKkt k;
  k.nx = nx;
  k.rows = m;
  std::vector<int> bounded;
  for (int j = 0; j < nx; ++j) {
    const bool isFree = j >= 1 && j <= freeVars;
    k.a.add(j + 1, j + 1, isFree ? 0.0 : u(rng));
    if (!isFree) bounded.push_back(j);
  }
  for (int r = 0; r < m; ++r) {
    const int row = nx + r + 1;
    std::vector<int> cols{r % nx};
    while (static_cast<int>(cols.size()) < perRow) {
      int c = pick(rng);
      if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
    }
    if (denseCol > 0 && r < denseCol && std::find(cols.begin(), cols.end(), 0) == cols.end()) cols.push_back(0);
    for (int c : cols) k.a.add(c + 1, row, (rng() % 2 ? 1.0 : -1.0) * u(rng));
    k.a.add(row, row, -rowDiag);
  }
  for (int j : bounded) {
    const int row = nx + m + k.boundRows + 1;
    k.a.add(j + 1, row, 1.0);
    k.a.add(row, row, -u(rng));
    ++k.boundRows;
  }
  k.a.n = nx + m + k.boundRows;
  return k;
}

using ldltest::SystemRun;

// Analysis of a through a barrier system with the given mark: the pivot positions, the forecast
// operation count, and whether the mark was kept.
struct Analysed {
  std::vector<int64_t> pos;
  double flops = 0.0;
  bool kept = false;
};
Analysed analyse(const Coo &a, int64_t lead) {
  SystemRun h;
  const int sys = LDL_SYS_BARRIER_KKT;
  ma57SetCallerControls(h.ctx, sys, 1e-8, 1);
  h.ctx->ldl.sys[sys].leadingIndependent = lead;
  Analysed r;
  int rc = runProtected(h.ctx, [&]() -> int {
    EXPECT_EQ(ma57AnalyseSystem(h.ctx, sys, a.n, a.ne(), a.irn.data(), a.jcn.data()), 0);
    const int64_t *keep = h.ctx->ldl.sys[sys].ma57.KEEP;
    r.pos.assign(keep, keep + a.n);
    r.flops = ldlSystemRinfo(h.ctx, sys)[1];
    r.kept = h.ctx->ldl.sys[sys].leadingIndependent > 0;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  return r;
}

std::vector<int64_t> leadingOrder(const Coo &a, int64_t lead) {
  SystemRun h;
  std::vector<int64_t> pos(static_cast<size_t>(a.n), 0);
  EXPECT_TRUE(ma57LeadingIndependentOrder(h.ctx, a.n, a.ne(), a.irn.data(), a.jcn.data(), lead, pos.data()));
  return pos;
}

struct Shape {
  const char *name;
  int nx, m, perRow, denseCol, freeVars;
};
const Shape kShapes[] = {
    {"sparse", 60, 30, 4, 0, 0},
    {"free variables", 60, 30, 4, 0, 5},
    {"dense column", 400, 300, 3, 300, 0},
    {"wide rows", 40, 35, 12, 0, 2},
};

TEST(Ma57LeadingOrder, OneNeighbourRowsFirstThenSparseLeadingVariablesThenTheRest) {
  for (const Shape &c : kShapes) {
    SCOPED_TRACE(c.name);
    LpKkt k = lpKkt(c.nx, c.m, c.perRow, c.denseCol, c.freeVars, 1e-8, 7u + static_cast<unsigned>(c.nx));
    std::vector<int64_t> pos = leadingOrder(k.a, k.nx);
    std::vector<int64_t> sorted = pos;
    std::sort(sorted.begin(), sorted.end());
    for (int64_t i = 0; i < k.a.n; ++i) ASSERT_EQ(sorted[i], i + 1);  // a permutation
    int64_t lastBound = 0, firstSparseX = k.a.n + 1, lastSparseX = 0, firstRow = k.a.n + 1;
    for (int j = 0; j < k.nx; ++j) {
      if (c.denseCol > 0 && j == 0) continue;
      firstSparseX = std::min(firstSparseX, pos[j]);
      lastSparseX = std::max(lastSparseX, pos[j]);
    }
    for (int r = 0; r < k.rows; ++r) firstRow = std::min(firstRow, pos[k.nx + r]);
    for (int b = 0; b < k.boundRows; ++b) lastBound = std::max(lastBound, pos[k.nx + k.rows + b]);
    EXPECT_LT(lastBound, firstSparseX);
    EXPECT_LT(lastSparseX, firstRow);
    if (c.denseCol > 0) {
      EXPECT_GT(pos[0], lastSparseX);  // a dense column stays with the rows
    }
  }
}

TEST(Ma57LeadingOrder, AnalysisKeepsTheLeadingOrderOnlyWhenItForecastsFewerOperations) {
  int keptCount = 0;
  for (const Shape &c : kShapes) {
    SCOPED_TRACE(c.name);
    LpKkt k = lpKkt(c.nx, c.m, c.perRow, c.denseCol, c.freeVars, 1e-8, 7u + static_cast<unsigned>(c.nx));
    Analysed plain = analyse(k.a, 0);
    Analysed marked = analyse(k.a, k.nx);
    EXPECT_FALSE(plain.kept);
    if (marked.kept) {
      ++keptCount;
      EXPECT_LT(marked.flops, plain.flops);
      EXPECT_NE(marked.pos, plain.pos);
    } else {
      EXPECT_EQ(marked.pos, plain.pos);
      EXPECT_EQ(marked.flops, plain.flops);
    }
    // a sparse linear program: eliminating the diagonal block first is the cheaper order
    if (c.denseCol == 0 && c.perRow <= 4) {
      EXPECT_TRUE(marked.kept);
    }
  }
  EXPECT_GT(keptCount, 0);
}

TEST(Ma57LeadingOrder, EntryBetweenLeadingVariablesKeepsTheUsualOrder) {
  LpKkt k = lpKkt(30, 15, 3, 0, 0, 1e-8, 3u);
  k.a.add(2, 5, 0.5);  // a Hessian entry: the leading variables are not independent any more
  SystemRun h;
  std::vector<int64_t> pos(static_cast<size_t>(k.a.n), 0);
  EXPECT_FALSE(ma57LeadingIndependentOrder(h.ctx, k.a.n, k.a.ne(), k.a.irn.data(), k.a.jcn.data(), k.nx, pos.data()));
  Analysed plain = analyse(k.a, 0);
  Analysed marked = analyse(k.a, k.nx);
  EXPECT_FALSE(marked.kept);
  EXPECT_EQ(plain.pos, marked.pos);
}

TEST(Ma57LeadingOrder, FactorsSolveAndCountNegativePivotsLikeLapack) {
  struct Case {
    const char *name;
    int nx, m, perRow, denseCol, freeVars;
    double rowDiag;
  };
  const Case cases[] = {
      {"regularised rows", 50, 25, 4, 0, 0, 1e-6},
      {"free variables", 50, 25, 4, 0, 4, 1e-6},
      {"dense column", 120, 60, 3, 60, 0, 1e-4},
      {"no row regularisation", 40, 20, 3, 0, 0, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpKkt k = lpKkt(c.nx, c.m, c.perRow, c.denseCol, c.freeVars, c.rowDiag, 11u + static_cast<unsigned>(c.m));
    const Coo &a = k.a;
    int pos = 0, neg = 0, zero = 0;
    ldltest::lapackInertia(a, &pos, &neg, &zero);
    ASSERT_EQ(zero, 0);
    std::vector<double> b(a.n);
    for (int64_t i = 0; i < a.n; ++i) b[i] = std::sin(1.0 + static_cast<double>(i));
    std::vector<double> xRef;
    ASSERT_EQ(ldltest::lapackSolve(a, b, &xRef), 0);
    SystemRun h;
    const int sys = LDL_SYS_BARRIER_KKT;
    h.ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
    ma57SetCallerControls(h.ctx, sys, 1e-8, 1);  // no pivoting first, as for the barrier's LPs
    h.ctx->ldl.sys[sys].leadingIndependent = k.nx;
    std::vector<double> x = b;
    int64_t st = -1, solveSt = -1;
    int rc = runProtected(h.ctx, [&]() -> int {
      EXPECT_EQ(ma57AnalyseSystem(h.ctx, sys, a.n, a.ne(), a.irn.data(), a.jcn.data()), 0);
      LDL_ma57Arrays &f = h.ctx->ldl.sys[sys].ma57;
      for (int64_t q = 0; q < a.ne(); ++q) f.values[q] = a.val[q];
      st = ma57FactorSystem(h.ctx, sys);
      solveSt = ma57SolveSystem(h.ctx, sys, 1, 1, x.data());
      return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(solveSt, 0);
    EXPECT_EQ(ldlSystemInfo(h.ctx, sys)[23], neg);
    double scale = 0.0, err = 0.0;
    for (int64_t i = 0; i < a.n; ++i) {
      scale = std::max(scale, std::fabs(xRef[i]));
      err = std::max(err, std::fabs(x[i] - xRef[i]));
    }
    EXPECT_LE(err, 1e-8 * std::max(1.0, scale));
    EXPECT_LE(ldltest::relativeResidual(a, x.data(), b.data()), 1e-12);
  }
}

}  // namespace
