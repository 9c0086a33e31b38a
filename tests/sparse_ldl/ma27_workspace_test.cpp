// The MA27 form on the arrays of a linear system in the context: IW and A are workspace. A new
// block is not zero-filled and a block of an earlier pattern of the same system serves again, so
// neither what the arrays held before an analysis nor a kept block longer than the pattern needs
// may change a result, and the lengths the system reports stay those of the pattern.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "gtest/gtest.h"
#include "ldl_oracles.h"
#include "same_run.h"
#include "sparse_ldl/ldl_storage.h"
#include "sparse_ldl/ldl_system.h"
#include "sparse_ldl/ma27.h"

namespace {

using ldltest::Coo;

struct ContextHolder {
  QBX_context *ctx = QBX_new();
  static constexpr int sys = LDL_SYS_BARRIER_AUG;
  ContextHolder() {
    ctx->outlev = 0;
    ma27SetCallerControls(ctx, sys, 1e-8);
  }
  ~ContextHolder() { QBX_free(&ctx); }
  LDL_ma27Arrays &arrays() { return ctx->ldl.sys[sys].ma27; }
};

// What the work arrays hold when the factorization starts.
enum class Fill { Zero, AllOnes, NaN, AsLeft };

struct Outcome {
  int64_t analyse = 0, factor = 0, solve = 0;
  int64_t liw = 0, la = 0;
  int64_t negatives = -1;
  std::vector<double> x;
};

// Analysis, factorization and solve of a (one triangle, 1-based) with b = A * (1, 2, ..., n).
Outcome run(ContextHolder &h, const Coo &a, Fill fill) {
  Outcome o;
  std::vector<double> xs(static_cast<size_t>(a.n)), b(static_cast<size_t>(a.n));
  for (int64_t i = 0; i < a.n; ++i) xs[static_cast<size_t>(i)] = static_cast<double>(i + 1);
  ldltest::symMatVec(a, xs.data(), b.data());
  o.x = b;
  const int rc = runProtected(h.ctx, [&] {
    o.analyse = ma27AnalyseSystem(h.ctx, h.sys, a.n, a.ne(), a.irn.data(), a.jcn.data());
    if (o.analyse < 0) return 0;
    LDL_ma27Arrays &g = h.arrays();
    o.liw = g.LIW;
    o.la = g.LA;
    if (fill != Fill::AsLeft) {
      uint64_t bits = fill == Fill::Zero ? 0 : fill == Fill::AllOnes ? ~uint64_t{0} : 0x7ff8dead0000beefull;
      for (int64_t k = 0; k < g.LIW; ++k) memcpy(&g.IW[k], &bits, sizeof bits);
      for (int64_t k = 0; k < g.LA; ++k) memcpy(&g.A[k], &bits, sizeof bits);
    }
    o.factor = ma27FactorSystem(h.ctx, h.sys, a.val.data());
    if (o.factor < 0) return 0;
    o.negatives = ldlSystemInfo(h.ctx, h.sys)[14];
    o.solve = ma27SolveSystem(h.ctx, h.sys, o.x.data());
    return 0;
  });
  EXPECT_EQ(rc, 0);
  return o;
}

int64_t documentedLiw(const Coo &a) {
  const int64_t e = 3 * a.n + 2 * a.ne() + 1;
  return std::max<int64_t>(e + e / 2, 100000);
}

int64_t documentedLa(const Coo &a) { return std::max<int64_t>(3 * a.n + 2 * a.ne() + 1, 100000); }

// Banded symmetric indefinite matrix (lower triangle), large enough that its integer workspace
// is above the 100000-entry floor.
Coo banded(int n, int halfWidth, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Coo a;
  a.n = n;
  for (int i = 1; i <= n; ++i) {
    a.add(i, i, (i % 3 == 0 ? -1.0 : 1.0) * (2.0 * halfWidth + 1.0 + u(rng)));
    for (int d = 1; d <= halfWidth && i + d <= n; ++d) a.add(i + d, i, u(rng));
  }
  return a;
}

struct Case {
  const char *name;
  Coo a;
};

std::vector<Case> cases() {
  std::mt19937 rng(5);
  int negatives = 0;
  std::vector<Case> c;
  c.push_back({"kkt with a zero block (2x2 and delayed pivots)", ldltest::randomKkt(30, 12, 0.2, rng)});
  c.push_back({"rank-deficient kkt", ldltest::randomKkt(20, 10, 0.3, rng, 2)});
  c.push_back({"dominant indefinite", ldltest::randomDominant(60, 0.1, rng, &negatives)});
  c.push_back({"banded above the workspace floor", banded(6000, 4, rng)});
  c.push_back({"order one", banded(1, 0, rng)});
  return c;
}

// The reference: the arrays zero-filled, as a fresh zeroed block would hold them. Every other
// starting content gives the same bits; the reference itself solves the system (LAPACK inertia
// and the known solution as oracles).
TEST(Ma27SystemWorkspace, ResultsDoNotDependOnWhatTheWorkArraysHeld) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    ContextHolder ref;
    const Outcome r = run(ref, c.a, Fill::Zero);
    ASSERT_GE(r.analyse, 0);
    ASSERT_GE(r.factor, 0);
    EXPECT_EQ(r.liw, documentedLiw(c.a));
    EXPECT_EQ(r.la, documentedLa(c.a));
    if (r.factor == 0) {
      ASSERT_EQ(r.solve, 0);
      if (c.a.n <= 100) {
        int pos = 0, neg = 0, zero = 0;
        ldltest::lapackInertia(c.a, &pos, &neg, &zero);
        EXPECT_EQ(r.negatives, neg);
      }
      for (int64_t i = 0; i < c.a.n; ++i)
        EXPECT_NEAR(r.x[static_cast<size_t>(i)], static_cast<double>(i + 1), 1e-8 * static_cast<double>(c.a.n)) << i;
    }
    for (Fill fill : {Fill::AllOnes, Fill::NaN, Fill::AsLeft}) {
      ContextHolder h;
      const Outcome o = run(h, c.a, fill);
      SCOPED_TRACE(static_cast<int>(fill));
      ldltest::expectSameRun(o, r);
    }
  }
}

// One system through a sequence of patterns, large and small, each analysed on the blocks the
// previous one left (factors included): lengths and bits as in a context of its own.
TEST(Ma27SystemWorkspace, KeptBlocksOfAnEarlierPatternChangeNothing) {
  const std::vector<Case> all = cases();
  const int order[] = {3, 0, 2, 3, 4, 1, 0};
  ContextHolder seq;
  for (int k : order) {
    const Case &c = all[static_cast<size_t>(k)];
    SCOPED_TRACE(c.name);
    ContextHolder fresh;
    const Outcome r = run(fresh, c.a, Fill::Zero);
    const Outcome o = run(seq, c.a, Fill::AsLeft);
    EXPECT_EQ(o.liw, documentedLiw(c.a));
    EXPECT_EQ(o.la, documentedLa(c.a));
    ldltest::expectSameRun(o, r);
  }
}

}  // namespace
