// A system's analysis held compacted while its factorization is not needed
// (ma57CompactAnalysis): the next factorization, solve, analysis or release works as if it
// had never been compacted, and a state that must not be narrowed is left alone.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "context/memory.h"
#include "context/protocol.h"
#include "gtest/gtest.h"
#include "sparse_ldl/ldl_storage.h"
#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;

using Ctx = ldltest::SystemRun;

// What one factorization and solve leave: statuses, the counts of INFO, the used part of the
// factor arrays and the solution.
struct Outcome {
  int64_t factor = -99, solve = -99;
  std::vector<int64_t> info;
  std::vector<double> fact, x;
  std::vector<int64_t> ifact, keep;
};

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0);
}

void expectSame(const Outcome &o, const Outcome &r) {
  EXPECT_EQ(o.factor, r.factor);
  EXPECT_EQ(o.solve, r.solve);
  EXPECT_EQ(o.info, r.info);
  EXPECT_TRUE(sameBits(o.fact, r.fact));
  EXPECT_EQ(o.ifact, r.ifact);
  EXPECT_EQ(o.keep, r.keep);
  EXPECT_TRUE(sameBits(o.x, r.x));
}

// Factors the values now in the system's values array and solves with b. headOnly: of KEEP only
// the entries before the slots (a packed tail holds the rest in 32 bits).
Outcome factorAndSolve(QBX_context *ctx, int sys, const std::vector<double> &b, bool headOnly = false) {
  Outcome o;
  o.x = b;
  const int rc = runProtected(ctx, [&]() -> int {
    o.factor = ma57FactorSystem(ctx, sys);
    o.solve = ma57SolveSystem(ctx, sys, 1, 1, o.x.data());
    return 0;
  });
  EXPECT_EQ(rc, 0);
  const LDL_ma57Arrays &f = ctx->ldl.sys[sys].ma57;
  const int64_t *info = ldlSystemInfo(ctx, sys);
  o.info.assign(info, info + LDL_INFO_LEN);
  // the factors: the whole arrays (written by the factorization from both ends; what lies
  // between is never read) would compare stale memory, so the parts the solve reads
  const int64_t realUsed = std::min(info[14], f.LFACT), intUsed = std::min(info[15] + 2, f.LIFACT);
  o.fact.assign(f.FACT, f.FACT + realUsed);
  o.ifact.assign(f.IFACT, f.IFACT + intUsed);
  // KEEP up to the end of the permuted list (the rest was the analysis's work space)
  const int64_t keepUsed = headOnly ? 4 * f.N + 42 : 4 * f.N + 42 + std::max(f.N, f.NE) + f.KEEP[f.N + 1];
  o.keep.assign(f.KEEP, f.KEEP + keepUsed);
  return o;
}

void loadValues(QBX_context *ctx, int sys, const Coo &a, double scale) {
  LDL_ma57Arrays &f = ctx->ldl.sys[sys].ma57;
  for (int64_t k = 0; k < a.ne(); ++k) f.values[k] = scale * a.val[k];
}

int64_t analyse(QBX_context *ctx, int sys, const Coo &a) {
  int64_t st = -99;
  EXPECT_EQ(runProtected(ctx, [&]() -> int {
              st = ma57AnalyseSystem(ctx, sys, a.n, a.ne(), a.irn.data(), a.jcn.data());
              return 0;
            }),
            0);
  return st;
}

struct CompactCase {
  const char *name;
  int n, m;
  double density;
  bool extraEntries;  // a duplicate pair, a second diagonal copy and an out-of-range entry
  int64_t icntl7;
};

Coo caseMatrix(const CompactCase &c, unsigned seed) {
  std::mt19937 rng(seed);
  Coo a = ldltest::randomKkt(c.n, c.m, c.density, rng);
  if (c.extraEntries) {
    a.add(2, 1, 0.25);
    a.add(1, 2, -0.5);
    a.add(3, 3, 0.75);
    a.add(c.n + c.m + 4, 1, 9.0);
  }
  return a;
}

const CompactCase kCases[] = {
    {"kkt", 80, 30, 0.1, false, 1},
    {"kkt with duplicates and an ignored entry", 60, 25, 0.15, true, 1},
    {"dense-ish kkt", 40, 20, 0.5, false, 1},
    {"quasidefinite without pivoting", 70, 0, 0.1, false, 3},
};

// b[i] = base + step * (i mod period)
std::vector<double> periodicRhs(int64_t n, double base, double step, int64_t period) {
  std::vector<double> b(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) b[i] = base + step * static_cast<double>(i % period);
  return b;
}

// A context's system set up for one case: controls, analysis, values loaded.
bool analyseCase(QBX_context *ctx, int sys, const Coo &a, int64_t icntl7) {
  ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
  ma57SetCallerControls(ctx, sys, 1e-8, 0);
  ctx->ldl.sys[sys].ICNTL[6] = icntl7;
  if (analyse(ctx, sys, a) < 0) return false;
  loadValues(ctx, sys, a, 1.0);
  return true;
}

// The factorizations after a compaction equal those of a system that was never compacted:
// with the same values (what a released factor computed again needs), with new values, and
// the solve of factors still in place; KEEP comes back entry for entry.
TEST(Ma57CompactAnalysis, LaterFactorizationsAndSolvesAreUnchanged) {
  unsigned seed = 3;
  for (const CompactCase &c : kCases) {
    SCOPED_TRACE(c.name);
    const Coo a = caseMatrix(c, seed++);
    const std::vector<double> b = periodicRhs(a.n, 1.0, 0.1, 7);
    const int sys = LDL_SYS_BARRIER_AUG;
    Ctx plain, compacted;
    for (Ctx *h : {&plain, &compacted}) ASSERT_TRUE(analyseCase(h->ctx, sys, a, c.icntl7));
    const Outcome p1 = factorAndSolve(plain.ctx, sys, b);
    const Outcome c1 = factorAndSolve(compacted.ctx, sys, b);
    expectSame(p1, c1);
    ASSERT_EQ(p1.factor, 0);
    LDL_ma57Arrays &f = compacted.ctx->ldl.sys[sys].ma57;

    // solve with the factors in place after a compaction
    ASSERT_TRUE(ma57CompactAnalysis(compacted.ctx, sys));
    EXPECT_EQ(f.IWORK, nullptr);
    std::vector<double> xp = b, xc = b;
    int64_t sp = -1, sc = -1;
    ASSERT_EQ(runProtected(plain.ctx, [&]() -> int { return static_cast<int>(sp = ma57SolveSystem(plain.ctx, sys, 1, 1, xp.data())); }), 0);
    ASSERT_EQ(runProtected(compacted.ctx, [&]() -> int { return static_cast<int>(sc = ma57SolveSystem(compacted.ctx, sys, 1, 1, xc.data())); }), 0);
    EXPECT_EQ(sp, sc);
    EXPECT_TRUE(sameBits(xp, xc));

    // the same values again, after the factor arrays were released as a caller does
    ASSERT_TRUE(ma57CompactAnalysis(compacted.ctx, sys));
    ASSERT_TRUE(ma57CompactAnalysis(compacted.ctx, sys));  // a second call changes nothing
    freeDoubleArray(&f.FACT);
    freeFactorIndexArray(&f.IFACT);
    allocDoubleArray(compacted.ctx, &f.FACT, static_cast<uint64_t>(f.LFACT));
    allocFactorIndexArray(compacted.ctx, &f.IFACT, static_cast<uint64_t>(f.LIFACT));
    expectSame(factorAndSolve(plain.ctx, sys, b), factorAndSolve(compacted.ctx, sys, b));

    // new values
    ASSERT_TRUE(ma57CompactAnalysis(compacted.ctx, sys));
    loadValues(plain.ctx, sys, a, -2.5);
    loadValues(compacted.ctx, sys, a, -2.5);
    expectSame(factorAndSolve(plain.ctx, sys, b), factorAndSolve(compacted.ctx, sys, b));
    EXPECT_EQ(f.keepPackedLen, 0);
  }
}

// After an analysis the KEEP block holds only the entries up to the end of the permuted list:
// factorizations and solves from it equal those from a block of the full LKEEP whose tail (the
// analysis's work space) is overwritten with junk, so nothing reads beyond the held part.
TEST(Ma57AnalysisKeep, FactorizationReadsOnlyTheHeldEntries) {
  unsigned seed = 41;
  for (const CompactCase &c : kCases) {
    SCOPED_TRACE(c.name);
    const Coo a = caseMatrix(c, seed++);
    const std::vector<double> b = periodicRhs(a.n, 0.5, -0.05, 11);
    const int sys = LDL_SYS_BARRIER_KKT;
    Ctx held, full;
    for (Ctx *h : {&held, &full}) ASSERT_TRUE(analyseCase(h->ctx, sys, a, c.icntl7));
    const LDL_ma57Arrays &f = held.ctx->ldl.sys[sys].ma57;
    EXPECT_EQ(f.keepHeld, 4 * f.N + 42 + std::max(f.N, f.NE) + f.KEEP[f.N + 1]);
    EXPECT_LT(f.keepHeld, f.LKEEP);
    LDL_ma57Arrays &g = full.ctx->ldl.sys[sys].ma57;
    allocFactorIndexArray(full.ctx, &g.KEEP, static_cast<uint64_t>(g.LKEEP));
    for (int64_t k = g.keepHeld; k < g.LKEEP; ++k) g.KEEP[k] = -7777777;
    g.keepHeld = 0;
    expectSame(factorAndSolve(full.ctx, sys, b), factorAndSolve(held.ctx, sys, b));
    loadValues(held.ctx, sys, a, -0.75);
    loadValues(full.ctx, sys, a, -0.75);
    expectSame(factorAndSolve(full.ctx, sys, b), factorAndSolve(held.ctx, sys, b));
  }
}

// A system whose caller asks for it holds the slots and the permuted list of KEEP in 32 bits after
// its analysis: its factorizations and solves equal those of the wide block bit for bit, with the
// arrays the analysis sized, with new values, and when the real array is too short at first so
// that the factorization stops and starts again after growing it (reading the slots again);
// such a block is never compacted.
TEST(Ma57AnalysisKeep, PackedTailFactorsAndSolvesAsTheWideBlock) {
  unsigned seed = 71;
  for (const CompactCase &c : kCases)
    for (bool shortReal : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (shortReal ? ", real array too short" : ""));
      const Coo a = caseMatrix(c, seed++);
      const std::vector<double> b = periodicRhs(a.n, -0.25, 0.1, 7);
      const int sys = LDL_SYS_BARRIER_KKT;
      Ctx wide, packed;
      packed.ctx->ldl.sys[sys].packKeepTail = 1;
      for (Ctx *h : {&wide, &packed}) {
        h->ctx->factorGrowDivisor = 4;
        ASSERT_TRUE(analyseCase(h->ctx, sys, a, c.icntl7));
      }
      const LDL_ma57Arrays &w = wide.ctx->ldl.sys[sys].ma57, &p = packed.ctx->ldl.sys[sys].ma57;
      EXPECT_EQ(w.keepTailPacked, 0);
      ASSERT_EQ(p.keepTailPacked, 1);
      const int64_t head = 4 * w.N + 42, tail = w.keepHeld - head;
      EXPECT_EQ(p.keepHeld, head + (tail + 1) / 2);
      if (shortReal) {
        for (Ctx *h : {&wide, &packed}) {
          LDL_ma57Arrays &f = h->ctx->ldl.sys[sys].ma57;
          f.LFACT = f.KEEP[f.N + 1] + 40;
        }
      }
      expectSame(factorAndSolve(packed.ctx, sys, b, true), factorAndSolve(wide.ctx, sys, b, true));
      if (shortReal) {
        EXPECT_GT(p.LFACT, p.KEEP[p.N + 1] + 40);
      }
      EXPECT_FALSE(ma57CompactAnalysis(packed.ctx, sys));
      EXPECT_EQ(p.keepPackedLen, 0);
      for (Ctx *h : {&wide, &packed}) loadValues(h->ctx, sys, a, -0.75);
      expectSame(factorAndSolve(packed.ctx, sys, b, true), factorAndSolve(wide.ctx, sys, b, true));
    }
}

// A factorization suspended for space keeps its restart record in KEEP: no compaction then, and
// the growth loop continues to the same factors as a system that was never offered one.
TEST(Ma57CompactAnalysis, SuspendedFactorizationIsLeftAlone) {
  std::mt19937 rng(17);
  const Coo a = ldltest::randomKkt(90, 40, 0.15, rng);
  std::vector<double> b(static_cast<size_t>(a.n), 1.0);
  const int sys = LDL_SYS_BARRIER_KKT;
  Ctx plain, offered;
  for (Ctx *h : {&plain, &offered}) {
    h->ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
    h->ctx->factorGrowDivisor = 4;
    ma57SetCallerControls(h->ctx, sys, 1e-8, 0);
    ASSERT_GE(analyse(h->ctx, sys, a), 0);
    loadValues(h->ctx, sys, a, 1.0);
  }
  LDL_ma57Arrays &f = offered.ctx->ldl.sys[sys].ma57;
  // one call by hand with far too little real space: suspended (ICNTL(8) = 1)
  for (Ctx *h : {&plain, &offered}) {
    LDL_system &s = h->ctx->ldl.sys[sys];
    LDL_ma57Arrays &g = s.ma57;
    g.LFACT = g.KEEP[a.n + 1] + 40;
    MA57BD(&g.N, &g.NE, g.values, g.FACT, &g.LFACT, g.IFACT, &g.LIFACT, &g.LKEEP, g.KEEP, g.IWORK, s.ICNTL, s.CNTL,
           ldlSystemInfo(h->ctx, sys), ldlSystemRinfo(h->ctx, sys), h->ctx);
    ASSERT_EQ(ldlSystemInfo(h->ctx, sys)[0], 10);
  }
  const std::vector<int64_t> keep(f.KEEP, f.KEEP + ma57KeepBlockLength(f)), iwork(f.IWORK, f.IWORK + f.N);
  EXPECT_FALSE(ma57CompactAnalysis(offered.ctx, sys));
  EXPECT_EQ(f.keepPackedLen, 0);
  EXPECT_EQ(std::vector<int64_t>(f.KEEP, f.KEEP + ma57KeepBlockLength(f)), keep);
  ASSERT_NE(f.IWORK, nullptr);
  EXPECT_EQ(std::vector<int64_t>(f.IWORK, f.IWORK + f.N), iwork);
}

// A KEEP value that does not fit 32 bits (planted in an entry of the restart record, which the
// factorization clears) stops the compaction before anything is changed.
TEST(Ma57CompactAnalysis, ValueBeyondThirtyTwoBitsIsLeftAlone) {
  std::mt19937 rng(19);
  const Coo a = ldltest::randomKkt(30, 10, 0.2, rng);
  const int sys = LDL_SYS_ACTIVE_KKT;
  Ctx h;
  ma57SetCallerControls(h.ctx, sys, 1e-8, 0);
  ASSERT_GE(analyse(h.ctx, sys, a), 0);
  LDL_ma57Arrays &f = h.ctx->ldl.sys[sys].ma57;
  for (int64_t big : {int64_t{INT32_MAX} + 1, int64_t{INT32_MIN} - 1}) {
    f.KEEP[a.n + 5] = big;
    const std::vector<int64_t> keep(f.KEEP, f.KEEP + ma57KeepBlockLength(f));
    EXPECT_FALSE(ma57CompactAnalysis(h.ctx, sys));
    EXPECT_EQ(f.keepPackedLen, 0);
    EXPECT_EQ(std::vector<int64_t>(f.KEEP, f.KEEP + ma57KeepBlockLength(f)), keep);
    EXPECT_NE(f.IWORK, nullptr);
  }
  f.KEEP[a.n + 5] = 0;
  EXPECT_TRUE(ma57CompactAnalysis(h.ctx, sys));
}

// A compacted analysis is dropped by a new analysis (of another pattern, which then factors as
// in a fresh context) and by the release of the system's arrays; a system with no analysis
// cannot be compacted.
TEST(Ma57CompactAnalysis, NewAnalysisAndReleaseDropTheCompactedForm) {
  std::mt19937 rng(23);
  const Coo first = ldltest::randomKkt(50, 20, 0.2, rng);
  const Coo second = ldltest::randomKkt(70, 15, 0.1, rng);
  std::vector<double> b(static_cast<size_t>(second.n), 0.5);
  const int sys = LDL_SYS_ACTIVE_AUG;
  Ctx h, fresh;
  EXPECT_FALSE(ma57CompactAnalysis(h.ctx, sys));
  for (Ctx *c : {&h, &fresh}) {
    c->ctx->negPivotLimit = static_cast<int32_t>(second.n + 1);
    ma57SetCallerControls(c->ctx, sys, 1e-8, 0);
  }
  ASSERT_GE(analyse(h.ctx, sys, first), 0);
  ASSERT_TRUE(ma57CompactAnalysis(h.ctx, sys));
  ASSERT_GE(analyse(h.ctx, sys, second), 0);
  ASSERT_GE(analyse(fresh.ctx, sys, second), 0);
  EXPECT_EQ(h.ctx->ldl.sys[sys].ma57.keepPackedLen, 0);
  loadValues(h.ctx, sys, second, 1.0);
  loadValues(fresh.ctx, sys, second, 1.0);
  expectSame(factorAndSolve(fresh.ctx, sys, b), factorAndSolve(h.ctx, sys, b));

  ASSERT_TRUE(ma57CompactAnalysis(h.ctx, sys));
  freeLdlSystemArrays(h.ctx, sys);
  const LDL_ma57Arrays &f = h.ctx->ldl.sys[sys].ma57;
  EXPECT_EQ(f.keepPackedLen, 0);
  EXPECT_EQ(f.KEEP, nullptr);
  EXPECT_FALSE(ma57CompactAnalysis(h.ctx, sys));
}

// An allocation that fails while the analysis is compacted (its shrink) or given back (its
// growth) ends the call as out of memory, and the allocator takes the block with it: the
// system then refuses work as after a failed analysis (N < 1) instead of factoring from a lost
// KEEP, and a new analysis makes it whole.
TEST(Ma57CompactAnalysis, FailedAllocationLeavesTheSystemRefusingWork) {
  std::mt19937 rng(29);
  const Coo a = ldltest::randomKkt(40, 15, 0.2, rng);
  std::vector<double> b(static_cast<size_t>(a.n), 1.0);
  const int sys = LDL_SYS_BARRIER_AUG;
  Ctx plain;
  plain.ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
  ma57SetCallerControls(plain.ctx, sys, 1e-8, 0);
  ASSERT_GE(analyse(plain.ctx, sys, a), 0);
  loadValues(plain.ctx, sys, a, 1.0);
  const Outcome expected = factorAndSolve(plain.ctx, sys, b);
  ASSERT_EQ(expected.factor, 0);
  for (bool inCompaction : {true, false}) {
    SCOPED_TRACE(inCompaction ? "shrink fails" : "growth fails");
    Ctx h;
    h.ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
    ma57SetCallerControls(h.ctx, sys, 1e-8, 0);
    ASSERT_GE(analyse(h.ctx, sys, a), 0);
    loadValues(h.ctx, sys, a, 1.0);
    ASSERT_EQ(factorAndSolve(h.ctx, sys, b).factor, 0);
    if (!inCompaction) {
      ASSERT_TRUE(ma57CompactAnalysis(h.ctx, sys));
    }
    setAllocFailAt(h.ctx, 1);
    const int rc = runProtected(h.ctx, [&]() -> int {
      if (inCompaction)
        ma57CompactAnalysis(h.ctx, sys);
      else
        ma57FactorSystem(h.ctx, sys);
      return 0;
    });
    setAllocFailAt(h.ctx, 0);
    EXPECT_NE(rc, 0);
    int64_t factor = 0, solve = 0;
    std::vector<double> x = b;
    EXPECT_EQ(runProtected(h.ctx, [&]() -> int {
                factor = ma57FactorSystem(h.ctx, sys);
                solve = ma57SolveSystem(h.ctx, sys, 1, 1, x.data());
                return 0;
              }),
              0);
    EXPECT_EQ(factor, -1);
    EXPECT_EQ(solve, -1);
    ASSERT_GE(analyse(h.ctx, sys, a), 0);
    loadValues(h.ctx, sys, a, 1.0);
    expectSame(expected, factorAndSolve(h.ctx, sys, b));
  }
}

// A factor's blocks of reals and integers handed to a system that has never sized them: that
// system's analysis resizes them (larger and smaller than the giver's) and its factorization
// and solve equal those on fresh blocks, whatever the giver's factorization left in them. A
// system that has a block, or has sized one, takes none; nor does a system from itself or from
// nothing.
TEST(Ma57FactorHandOver, TheReceiverFactorsAsOnFreshBlocks) {
  const int giver = LDL_SYS_BARRIER_AUG, taker = LDL_SYS_BARRIER_KKT;
  unsigned seed = 71;
  const Coo small = caseMatrix(kCases[3], seed++);
  for (const CompactCase &c : kCases) {
    SCOPED_TRACE(c.name);
    const Coo a = caseMatrix(c, seed++);
    const std::vector<double> b = periodicRhs(a.n, -0.5, 0.2, 5);
    Ctx plain;
    ASSERT_TRUE(analyseCase(plain.ctx, taker, a, c.icntl7));
    const Outcome expected = factorAndSolve(plain.ctx, taker, b);
    ASSERT_EQ(expected.factor, 0);
    const LDL_ma57Arrays &pf = plain.ctx->ldl.sys[taker].ma57;
    // the giver's factor larger (a case factored twice over) and smaller (the small case)
    for (int givenBy : {0, 1}) {
      SCOPED_TRACE(givenBy == 0 ? "larger giver" : "smaller giver");
      Ctx h;
      const Coo &g = givenBy == 0 ? a : small;
      ASSERT_TRUE(analyseCase(h.ctx, giver, g, givenBy == 0 ? c.icntl7 : kCases[3].icntl7));
      LDL_ma57Arrays &gf = h.ctx->ldl.sys[giver].ma57, &tf = h.ctx->ldl.sys[taker].ma57;
      if (givenBy == 0) {
        // twice the room the analysis asked for, filled by the factorization
        allocDoubleArray(h.ctx, &gf.FACT, static_cast<uint64_t>(2 * gf.LFACT));
        gf.LFACT *= 2;
        allocFactorIndexArray(h.ctx, &gf.IFACT, static_cast<uint64_t>(2 * gf.LIFACT));
        gf.LIFACT *= 2;
      }
      ASSERT_EQ(factorAndSolve(h.ctx, giver, periodicRhs(g.n, 1.0, 0.1, 3)).factor, 0);
      double *reals = gf.FACT;
      int64_t *integers = gf.IFACT;
      EXPECT_FALSE(ma57HandOverFactorBlocks(h.ctx, giver, giver));
      ASSERT_TRUE(ma57HandOverFactorBlocks(h.ctx, giver, taker));
      EXPECT_EQ(gf.FACT, nullptr);
      EXPECT_EQ(gf.IFACT, nullptr);
      EXPECT_EQ(tf.FACT, reals);
      EXPECT_EQ(tf.IFACT, integers);
      EXPECT_EQ(tf.LFACT, 0);
      EXPECT_EQ(tf.LIFACT, 0);
      EXPECT_FALSE(ma57HandOverFactorBlocks(h.ctx, giver, taker));  // nothing left to give
      ASSERT_TRUE(analyseCase(h.ctx, taker, a, c.icntl7));
      EXPECT_EQ(tf.LFACT, pf.LFACT);
      EXPECT_EQ(tf.LIFACT, pf.LIFACT);
      expectSame(expected, factorAndSolve(h.ctx, taker, b));
      // the giver factors again on blocks of its own; the taker, which has them, takes none
      allocDoubleArray(h.ctx, &gf.FACT, static_cast<uint64_t>(gf.LFACT));
      allocFactorIndexArray(h.ctx, &gf.IFACT, static_cast<uint64_t>(gf.LIFACT));
      double *taken = tf.FACT;
      int64_t *takenIntegers = tf.IFACT;
      EXPECT_FALSE(ma57HandOverFactorBlocks(h.ctx, giver, taker));
      EXPECT_EQ(tf.FACT, taken);
      EXPECT_EQ(tf.IFACT, takenIntegers);
      EXPECT_NE(gf.FACT, nullptr);
      EXPECT_NE(gf.IFACT, nullptr);
      // a taker that sized blocks before (released since) takes none either
      freeDoubleArray(&tf.FACT);
      freeFactorIndexArray(&tf.IFACT);
      EXPECT_FALSE(ma57HandOverFactorBlocks(h.ctx, giver, taker));
      EXPECT_EQ(tf.FACT, nullptr);
      EXPECT_EQ(tf.IFACT, nullptr);
    }
  }
}

}  // namespace
