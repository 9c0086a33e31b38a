// The ordering of the MA57 form when the caller marks leading variables as pairwise unconnected
// (the primal block of a linear program's KKT matrix): one-neighbour trailing variables first,
// then the leading variables that are not dense, then the rest by minimum degree. Checked on the
// positions the analysis keeps, against the unmarked analysis, and against LAPACK's solution and
// inertia. Last, the analysis kept when such a system turns threshold pivoting on (same pattern).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "context/protocol.h"
#include "gtest/gtest.h"
#include "linalg/sparse_test_util.h"
#include "sparse_ldl/ldl_storage.h"
#include "sparse_ldl/ma57_harness.h"
#include "sparse_ldl/ma57_internal.h"

namespace {

using ldltest::Coo;
using qbtest::sameBits;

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
  EXPECT_TRUE(ma57LeadingIndependentOrder(h.ctx, a.n, a.ne(), a.irn.data(), a.jcn.data(), lead, HUGE_VAL, pos.data()));
  return pos;
}

struct Shape {
  const char *name;
  int nx, m, perRow, denseCol, freeVars;
  int nLong = 0, longLen = 0;  // long columns (withLongColumns, below)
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
  EXPECT_FALSE(ma57LeadingIndependentOrder(h.ctx, k.a.n, k.a.ne(), k.a.irn.data(), k.a.jcn.data(), k.nx, HUGE_VAL,
                                           pos.data()));
  Analysed plain = analyse(k.a, 0);
  Analysed marked = analyse(k.a, k.nx);
  EXPECT_FALSE(marked.kept);
  EXPECT_EQ(plain.pos, marked.pos);
}

// MA57AD's forecast of elimination operations (RINFO(2)) for the pivot positions pos as given.
double givenOrderOps(const Coo &a, const std::vector<int64_t> &pos) {
  int64_t icntl[LDL_ICNTL_LEN];
  double cntl[LDL_CNTL_LEN], rinfo[LDL_RINFO_LEN];
  int64_t info[LDL_INFO_LEN];
  MA57ID(cntl, icntl);
  icntl[5] = 1;
  const int64_t n = a.n, ne = a.ne(), lkeep = 6 * n + 2 * ne + 42;
  std::vector<int64_t> keep(static_cast<size_t>(lkeep), 0), iwork(static_cast<size_t>(5 * n), 0);
  std::copy(pos.begin(), pos.end(), keep.begin());
  std::vector<int32_t> irn = a.irn, jcn = a.jcn;
  MA57AD(&n, &ne, irn.data(), jcn.data(), &lkeep, keep.data(), iwork.data(), icntl, info, rinfo);
  EXPECT_GE(info[0], 0);
  return rinfo[1];
}

// A linear program's KKT matrix whose first nLong primal variables also appear in longLen
// constraint rows each (below the dense bound of the order): eliminated first, each makes its
// rows a clique, where minimum degree eliminates the short rows first (fit2p's shape).
LpKkt withLongColumns(LpKkt k, int nLong, int longLen, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<char> has(static_cast<size_t>(k.nx) * k.rows, 0);
  for (int64_t e = 0; e < k.a.ne(); ++e) {
    const int i = k.a.irn[e] - 1, j = k.a.jcn[e] - 1;
    if (i < k.nx && j >= k.nx && j < k.nx + k.rows) has[static_cast<size_t>(i) * k.rows + (j - k.nx)] = 1;
  }
  std::uniform_int_distribution<int> pick(0, k.rows - 1);
  for (int c = 0; c < nLong; ++c)
    for (int added = 0; added < longLen;) {
      const int r = pick(rng);
      if (has[static_cast<size_t>(c) * k.rows + r] != 0) continue;
      has[static_cast<size_t>(c) * k.rows + r] = 1;
      k.a.add(c + 1, k.nx + r + 1, 1.0);
      ++added;
    }
  return k;
}

// The order is not made where a bound on its forecast shows that it cannot beat the given count
// of operations, and only there: for each bound, a refusal comes only where the order's own
// forecast is no less, and an order made is the one made without a bound. Both outcomes of the
// analysis occur, and the refusal is met at the analysis's own bound (the minimum-degree count).
TEST(Ma57LeadingOrder, OrderIsNotMadeOnlyWhereItCannotForecastFewerOperations) {
  const Shape shapes[] = {
      {"sparse", 60, 30, 4, 0, 0},
      {"wide rows", 40, 35, 12, 0, 0},
      {"few long columns", 400, 100, 3, 0, 0, 4, 40},
      {"long columns", 800, 120, 3, 0, 0, 12, 80},
      {"long columns, wide rows", 300, 80, 8, 0, 0, 6, 60},
  };
  int refusedAtPlain = 0, keptByAnalysis = 0;
  for (const Shape &c : shapes) {
    SCOPED_TRACE(c.name);
    LpKkt k = withLongColumns(
        lpKkt(c.nx, c.m, c.perRow, c.denseCol, c.freeVars, 1e-8, 11u + static_cast<unsigned>(c.nx)), c.nLong,
        c.longLen, 5u);
    const std::vector<int64_t> unbounded = leadingOrder(k.a, k.nx);
    const double ops = givenOrderOps(k.a, unbounded);
    const Analysed plain = analyse(k.a, 0), marked = analyse(k.a, k.nx);
    if (marked.kept) ++keptByAnalysis;
    const double bounds[] = {plain.flops, ops, std::nextafter(ops, HUGE_VAL), 2.0 * ops, 0.5 * ops, 1.0};
    for (double bound : bounds) {
      SCOPED_TRACE(bound);
      SystemRun h;
      std::vector<int64_t> pos(static_cast<size_t>(k.a.n), 0);
      const bool made =
          ma57LeadingIndependentOrder(h.ctx, k.a.n, k.a.ne(), k.a.irn.data(), k.a.jcn.data(), k.nx, bound, pos.data());
      if (made) {
        EXPECT_EQ(pos, unbounded);
      } else {
        EXPECT_GE(ops, bound);
        if (bound == plain.flops) ++refusedAtPlain;
      }
      if (ops < bound) {
        EXPECT_TRUE(made);
      }
    }
    // refused or rejected, the analysis is the minimum-degree one
    if (!marked.kept) {
      EXPECT_EQ(marked.pos, plain.pos);
      EXPECT_EQ(marked.flops, plain.flops);
    }
  }
  EXPECT_GT(refusedAtPlain, 0);
  EXPECT_GT(keptByAnalysis, 0);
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

// What a barrier system holds after a factorization without pivoting (ICNTL(7) = 3) when its
// pivoting is changed to ICNTL(7) = to and the matrix factored again, either analysed anew or
// keeping the analysis held where ma57ReuseAnalysisUnder allows (reuse): KEEP as held, INFO and
// RINFO after the analysis and after the factorization, the parts of the factors the solve
// reads, and a solution (with the statuses of the factorization and the solve).
struct Refactored {
  bool reused = false;
  std::vector<int64_t> heldKeep, heldInfo;  // the analysis made under ICNTL(7) = 3
  std::vector<int64_t> keep, info, factInfo, ifact;
  std::vector<double> rinfo, factRinfo, fact, x;
  int64_t keepHeld = 0, lfact = 0, lifact = 0, factorStatus = -1, solveStatus = -1;
};
Refactored refactorWithPivoting(const Coo &a, int64_t lead, int64_t to, double dissectionOpsPerEntry, bool reuse) {
  SystemRun h;
  const int sys = LDL_SYS_BARRIER_KKT;
  h.ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
  h.ctx->ldl.dissectionOpsPerEntry = dissectionOpsPerEntry;
  ma57SetCallerControls(h.ctx, sys, 1e-8, 1);
  LDL_system &ldl = h.ctx->ldl.sys[sys];
  ldl.leadingIndependent = lead;
  ldl.packKeepTail = 1;  // as the barrier's KKT system
  std::vector<int32_t> irn = a.irn, jcn = a.jcn;
  std::vector<double> b(static_cast<size_t>(a.n));
  for (int64_t i = 0; i < a.n; ++i) b[i] = 1.0 + 0.25 * static_cast<double>(i % 7);
  Refactored r;
  r.x = b;
  const int64_t *INFO = ldlSystemInfo(h.ctx, sys);
  const double *RINFO = ldlSystemRinfo(h.ctx, sys);
  const LDL_ma57Arrays &f = ldl.ma57;
  int rc = runProtected(h.ctx, [&]() -> int {
    EXPECT_EQ(ma57AnalysePattern(h.ctx, sys, a.n, a.ne(), irn.data(), jcn.data()), 0);
    r.heldKeep.assign(f.KEEP, f.KEEP + f.keepHeld);
    r.heldInfo.assign(INFO, INFO + LDL_INFO_LEN);
    EXPECT_EQ(ma57FactorValues(h.ctx, sys, a.val.data()), 0);
    EXPECT_EQ(ldl.ICNTL[6], 3);  // factored in order
    int64_t icntl[LDL_ICNTL_LEN];
    memcpy(icntl, ldl.ICNTL, sizeof icntl);
    icntl[6] = to;
    ldl.CNTL[0] = 1e-4;  // the raised threshold of the barrier's retry
    r.reused = reuse && ma57ReuseAnalysisUnder(h.ctx, sys, icntl);
    memcpy(ldl.ICNTL, icntl, sizeof icntl);
    if (!r.reused) {
      EXPECT_EQ(ma57AnalysePattern(h.ctx, sys, a.n, a.ne(), irn.data(), jcn.data()), 0);
    }
    r.keepHeld = f.keepHeld;
    r.lfact = f.LFACT;
    r.lifact = f.LIFACT;
    r.keep.assign(f.KEEP, f.KEEP + f.keepHeld);
    r.info.assign(INFO, INFO + LDL_INFO_LEN);
    r.rinfo.assign(RINFO, RINFO + LDL_RINFO_LEN);
    r.factorStatus = ma57FactorValues(h.ctx, sys, a.val.data());
    r.solveStatus = ma57SolveSystem(h.ctx, sys, 1, 1, r.x.data());
    return 0;
  });
  EXPECT_EQ(rc, 0);
  r.factInfo.assign(INFO, INFO + LDL_INFO_LEN);
  r.factRinfo.assign(RINFO, RINFO + LDL_RINFO_LEN);
  // the parts of the factors the solve reads (the rest is never written)
  r.fact.assign(f.FACT, f.FACT + std::min(INFO[14], f.LFACT));
  r.ifact.assign(f.IFACT, f.IFACT + std::min(INFO[15] + 2, f.LIFACT));
  // with threshold pivoting the indefinite matrix factors and solves
  if (to == 1) {
    EXPECT_EQ(r.factorStatus, 0);
    EXPECT_EQ(r.solveStatus, 0);
    EXPECT_LE(ldltest::relativeResidual(a, r.x.data(), b.data()), 1e-10);
  }
  return r;
}

// A factorization without pivoting that the barrier follows by one with threshold pivoting keeps
// its analysis only where analysing again would make the same one: then everything after it is
// the same bit for bit. Analysing again must not be skipped where the leading-variable order
// was kept (the new analysis orders by minimum degree), where nested dissection would be tried,
// or where ICNTL(7) becomes 4 (the analysis then sizes the factors for the modified diagonal).
TEST(Ma57LeadingOrder, PivotingTurnedOnKeepsTheAnalysisOnlyWhereAnalysingAgainMakesTheSame) {
  struct Case {
    const char *name;
    int shape;          // of kShapes
    bool marked;        // the primal block marked as independent
    int64_t to;         // the new ICNTL(7)
    double dissection;  // the operations per entry from which dissection is tried (0: the default)
    bool reused;
    bool differs;       // the new analysis is not the one held
  } cases[] = {
      {"usual order", 0, false, 1, 0.0, true, false},
      {"usual order, ICNTL(7) 2", 0, false, 2, 0.0, true, false},
      {"leading order rejected", 2, true, 1, 0.0, true, false},
      {"leading order kept", 0, true, 1, 0.0, false, true},
      {"dissection possible", 0, false, 1, 1e-30, false, false},
      {"ICNTL(7) 4", 0, false, 4, 0.0, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Shape &sh = kShapes[c.shape];
    LpKkt k = lpKkt(sh.nx, sh.m, sh.perRow, sh.denseCol, sh.freeVars, 1e-8, 7u + static_cast<unsigned>(sh.nx));
    const int64_t lead = c.marked ? k.nx : 0;
    const Refactored got = refactorWithPivoting(k.a, lead, c.to, c.dissection, true);
    const Refactored want = refactorWithPivoting(k.a, lead, c.to, c.dissection, false);
    EXPECT_EQ(got.reused, c.reused);
    EXPECT_FALSE(want.reused);
    EXPECT_EQ(want.keep != want.heldKeep || want.info != want.heldInfo, c.differs);
    // the sizes and statuses, then the arrays
    auto scalars = [](const Refactored &r) {
      return std::vector<int64_t>{r.keepHeld, r.lfact, r.lifact, r.factorStatus, r.solveStatus};
    };
    EXPECT_EQ(scalars(got), scalars(want));
    EXPECT_EQ(got.keep, want.keep);
    EXPECT_EQ(got.info, want.info);
    EXPECT_EQ(got.factInfo, want.factInfo);
    EXPECT_EQ(got.ifact, want.ifact);
    for (auto member : {&Refactored::rinfo, &Refactored::factRinfo, &Refactored::fact, &Refactored::x})
      EXPECT_TRUE(sameBits(got.*member, want.*member));
  }
}

}  // namespace
