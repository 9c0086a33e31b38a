// The front cache of the MA57 factorization (LDL_ma57FrontCache): a factorization that takes the
// fronts' lists and assembly positions from the records of earlier ones gives the factors, the
// counts and the statuses that the search from scratch gives, to the bit, also when the pivots
// delayed differ from one factorization to the next (the records of the changed steps are then
// not taken, and replaced).
#include <math.h>
#include <string.h>

#include <random>
#include <utility>
#include <vector>

#include "context/protocol.h"
#include "gtest/gtest.h"
#include "sparse_ldl/ldl_storage.h"
#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;
using ldltest::Ma57Run;
using ldltest::SystemRun;

// The pattern of a linear program's barrier KKT matrix [D A^T; A -delta I]: a diagonal primal
// block, each column of A with a few nonzeros; values are set per factorization.
Coo lpKktPattern(int n, int m, int perColumn, std::mt19937 &rng) {
  Coo a;
  a.n = n + m;
  std::uniform_int_distribution<int> row(0, m - 1);
  for (int j = 0; j < n; ++j) a.add(j + 1, j + 1, 1.0);
  for (int j = 0; j < n; ++j) {
    std::vector<int> used;
    for (int k = 0; k < perColumn; ++k) {
      int i = k == 0 ? j % m : row(rng);
      bool again = false;
      for (int u : used) again = again || u == i;
      if (again) continue;
      used.push_back(i);
      a.add(n + i + 1, j + 1, 1.0);
    }
  }
  for (int i = 0; i < m; ++i) a.add(n + i + 1, n + i + 1, 1.0);
  return a;
}

// Values of an interior-point iterate: primal diagonals spread over `spread` decades (the wider,
// the more pivots the threshold test delays), A's entries of order one, a tiny dual diagonal.
void setValues(Coo *a, int n, double spread, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (size_t k = 0; k < a->val.size(); ++k) {
    const int i = a->irn[k], j = a->jcn[k];
    if (i == j && i <= n)
      a->val[k] = pow(10.0, spread * u(rng));
    else if (i == j)
      a->val[k] = -1e-10;
    else
      a->val[k] = u(rng);
  }
}

struct Factors {
  std::vector<double> fact;
  std::vector<int64_t> ifact;
  int64_t info[40];
  double rinfo[20];
};

Factors factorOnce(Ma57Run &r, const std::vector<double> &values, LDL_ma57FrontCache *cache) {
  Factors f;
  f.fact.assign(static_cast<size_t>(r.LFACT), 0.0);
  f.ifact.assign(static_cast<size_t>(r.LIFACT), 0);
  memset(r.INFO, 0, sizeof r.INFO);
  memset(r.RINFO, 0, sizeof r.RINFO);
  MA57BD(&r.n, &r.ne, values.data(), f.fact.data(), &r.LFACT, f.ifact.data(), &r.LIFACT, &r.LKEEP, r.KEEP.data(),
         r.IWORK.data(), r.ICNTL, r.CNTL, r.INFO, r.RINFO, r.ctx, false, cache);
  memcpy(f.info, r.INFO, sizeof f.info);
  memcpy(f.rinfo, r.RINFO, sizeof f.rinfo);
  return f;
}

// The analysis of an LP KKT pattern factored twice per set of values: through a front cache, and
// from scratch. Room for any delays, so that every call completes.
struct CachedAndFresh {
  std::mt19937 rng;
  Coo a;
  Ma57Run withCache, without;
  LDL_ma57FrontCache cache;
  CachedAndFresh(int n, int m, int perColumn, unsigned seed)
      : rng(seed), a(lpKktPattern(n, m, perColumn, rng)), withCache(a), without(a) {
    memset(&cache, 0, sizeof cache);
  }
  ~CachedAndFresh() { ma57FreeFrontCache(&cache); }
  CachedAndFresh(const CachedAndFresh &) = delete;
  CachedAndFresh &operator=(const CachedAndFresh &) = delete;
  bool analyse() {
    for (Ma57Run *r : {&withCache, &without}) {
      if (r->analyse() != 0) return false;
      r->LFACT = 20 * r->INFO[8] + 1000;
      r->LIFACT = 20 * r->INFO[9] + 1000;
    }
    return true;
  }
  // Both factorizations of the values (through the cache first), expected the same to the bit.
  std::pair<Factors, Factors> factorBoth(const std::vector<double> &values) {
    Factors x = factorOnce(withCache, values, &cache);
    Factors y = factorOnce(without, values, nullptr);
    EXPECT_EQ(x.info[0], y.info[0]);
    EXPECT_EQ(memcmp(x.info, y.info, sizeof x.info), 0);
    EXPECT_EQ(memcmp(x.rinfo, y.rinfo, sizeof x.rinfo), 0);
    EXPECT_EQ(memcmp(x.fact.data(), y.fact.data(), sizeof(double) * x.fact.size()), 0);
    // the integer factors: IFACT(1..3) and the block records, INFO(16) entries from IFACT(4)
    // (above them lies the stack's scratch)
    const size_t held = static_cast<size_t>(x.info[15] + 3);
    EXPECT_LE(held, x.ifact.size());
    if (held <= x.ifact.size()) {
      EXPECT_EQ(memcmp(x.ifact.data(), y.ifact.data(), sizeof(int64_t) * held), 0);
    }
    return {x, y};
  }
};

TEST(Ma57FrontCache, FactorsEqualTheSearchFromScratch) {
  struct Case {
    int n, m, perColumn;
    unsigned seed;
    double spread;  // decades of the primal diagonal
  };
  const Case cases[] = {
      {60, 25, 3, 1, 0.5},    // few delays
      {120, 50, 3, 2, 8.0},   // many, varying
      {200, 90, 4, 3, 12.0},  // many, varying, 2x2 pivots
      {40, 38, 2, 4, 6.0},    // nearly square A
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seed);
    CachedAndFresh runs(c.n, c.m, c.perColumn, c.seed);
    ASSERT_TRUE(runs.analyse());
    int64_t delaysSeen = 0;
    for (int k = 0; k < 12; ++k) {
      SCOPED_TRACE(k);
      // every third factorization without spread: fewer delays than the ones around it
      setValues(&runs.a, c.n, k % 3 == 2 ? 0.0 : c.spread, runs.rng);
      if (runs.factorBoth(runs.a.val).first.info[22] > 0) ++delaysSeen;
    }
    EXPECT_GT(runs.cache.used, 0);  // the records were made (and, from the second call on, taken)
    if (c.spread > 1.0) {
      EXPECT_GT(delaysSeen, 0);
    }
  }
}

// A step's record made while no pivot of its children's subtrees had been delayed is taken
// without comparing the children's records with the stack when none of them has a delay in the
// factorization that takes it either; otherwise they are compared. Sequences of values on one
// pattern in which the delays come and go (the threshold test failing for 1x1 and 2x2
// candidates, zero rows and columns that give zero pivots) give, through one cache, the factors
// and the solutions of factorizations without one.
enum class Values { kCalm, kWide, kZeroRows };

void setValuesOf(Values v, Coo *a, int n, std::mt19937 &rng) {
  setValues(a, n, v == Values::kWide ? 12.0 : 0.0, rng);
  if (v != Values::kZeroRows) return;
  // every third primal diagonal zero, and every fifth primal variable's row and column zero
  for (size_t k = 0; k < a->val.size(); ++k) {
    const int i = a->irn[k], j = a->jcn[k];
    if ((i == j && i <= n && i % 3 == 0) || (j <= n && j % 5 == 0)) a->val[k] = 0.0;
  }
}

std::vector<double> solveWith(Ma57Run &r, const Factors &f) {
  std::vector<double> x(static_cast<size_t>(r.n)), w(static_cast<size_t>(r.n));
  std::vector<int64_t> iw(static_cast<size_t>(r.n));
  for (int64_t i = 0; i < r.n; ++i) x[static_cast<size_t>(i)] = 1.0 + 0.125 * static_cast<double>(i % 9);
  const int64_t job = 1, nrhs = 1;
  int64_t info[40];
  MA57CD(&job, &r.n, f.fact.data(), &r.LFACT, f.ifact.data(), &r.LIFACT, &nrhs, x.data(), &r.n, w.data(), &r.n,
         iw.data(), r.ICNTL, info, r.ctx);
  EXPECT_EQ(info[0], 0);
  return x;
}

TEST(Ma57FrontCache, RecordsTakenUncheckedOnlyWithNoDelayGiveTheSearchFromScratch) {
  using V = Values;
  struct Case {
    int n, m, perColumn;
    unsigned seed;
    std::vector<Values> sequence;  // the values of the factorizations in turn
  };
  const Case cases[] = {
      {30, 14, 3, 11, {V::kCalm, V::kWide, V::kCalm, V::kCalm, V::kWide, V::kWide, V::kCalm}},
      {50, 22, 3, 12, {V::kWide, V::kCalm, V::kWide, V::kCalm, V::kZeroRows, V::kCalm, V::kZeroRows}},
      {24, 20, 2, 13, {V::kZeroRows, V::kCalm, V::kWide, V::kZeroRows, V::kWide, V::kCalm}},
  };
  int delayedAfterNone = 0, noneAfterDelayed = 0, twoByTwo = 0, zeroPivots = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seed);
    CachedAndFresh runs(c.n, c.m, c.perColumn, c.seed);
    ASSERT_TRUE(runs.analyse());
    int64_t delaysBefore = -1;
    for (size_t k = 0; k < c.sequence.size(); ++k) {
      SCOPED_TRACE(k);
      setValuesOf(c.sequence[k], &runs.a, c.n, runs.rng);
      const std::pair<Factors, Factors> both = runs.factorBoth(runs.a.val);
      const Factors &x = both.first, &y = both.second;
      ASSERT_GE(x.info[0], 0);
      const std::vector<double> sx = solveWith(runs.withCache, x), sy = solveWith(runs.without, y);
      EXPECT_EQ(memcmp(sx.data(), sy.data(), sizeof(double) * sx.size()), 0);
      const int64_t delays = x.info[22];
      delayedAfterNone += delaysBefore == 0 && delays > 0;
      noneAfterDelayed += delaysBefore > 0 && delays == 0;
      twoByTwo += x.info[21] > 0;
      zeroPivots += x.info[24] < c.n + c.m;
      delaysBefore = delays;
    }
    EXPECT_GT(runs.cache.used, 0);
  }
  // the sequences have what they are made for: delays that come and go, 2x2 pivots, zero pivots
  EXPECT_GT(delayedAfterNone, 0);
  EXPECT_GT(noneAfterDelayed, 0);
  EXPECT_GT(twoByTwo, 0);
  EXPECT_GT(zeroPivots, 0);
}

// A factorization that runs out of room with restarts on (ICNTL(8) = 1) is suspended (status
// 10 or 11), its arrays grown and moved by MA57ED, and resumed, until it completes. When the
// step it stops at took its front from the cache, the resumed call goes on without the cache
// from the state the gather leaves: the same factors as the same growth steps from scratch.
struct Grown {
  Factors f;
  int suspended = 0;
};

Grown factorSuspending(Ma57Run &r, const std::vector<double> &values, int64_t lfact, int64_t lifact,
                       LDL_ma57FrontCache *cache) {
  Grown g;
  r.LFACT = lfact;
  r.LIFACT = lifact;
  g.f.fact.assign(static_cast<size_t>(lfact), 0.0);
  g.f.ifact.assign(static_cast<size_t>(lifact), 0);
  for (int calls = 0; calls < 200; ++calls) {
    MA57BD(&r.n, &r.ne, values.data(), g.f.fact.data(), &r.LFACT, g.f.ifact.data(), &r.LIFACT, &r.LKEEP,
           r.KEEP.data(), r.IWORK.data(), r.ICNTL, r.CNTL, r.INFO, r.RINFO, r.ctx, false, cache);
    const int64_t st = r.INFO[0];
    if (st != 10 && st != 11) break;
    ++g.suspended;
    const bool real = st == 10;
    int64_t lnew = (real ? r.LFACT : r.LIFACT) + (real ? r.LFACT : r.LIFACT) / 8 + 1;
    int64_t ic = real ? 0 : 1, zero = 0, info2[40];
    if (real) {
      g.f.fact.resize(static_cast<size_t>(lnew));
      MA57ED(&r.n, &ic, r.KEEP.data(), g.f.fact.data(), &r.LFACT, g.f.fact.data(), &lnew, g.f.ifact.data(),
             &r.LIFACT, g.f.ifact.data(), &zero, info2);
      r.LFACT = lnew;
    } else {
      g.f.ifact.resize(static_cast<size_t>(lnew));
      MA57ED(&r.n, &ic, r.KEEP.data(), g.f.fact.data(), &r.LFACT, g.f.fact.data(), &zero, g.f.ifact.data(),
             &r.LIFACT, g.f.ifact.data(), &lnew, info2);
      r.LIFACT = lnew;
    }
  }
  memcpy(g.f.info, r.INFO, sizeof g.f.info);
  memcpy(g.f.rinfo, r.RINFO, sizeof g.f.rinfo);
  return g;
}

TEST(Ma57FrontCache, SuspendedAndResumedFactorsEqualTheSearchFromScratch) {
  struct Case {
    int n, m, perColumn;
    unsigned seed;
    double spread;
    bool shortReal;   // the array that runs out: FACT (status 10) or IFACT (status 11)
    double fraction;  // of the forecast length the factorization starts from
  };
  const Case cases[] = {
      {120, 50, 3, 2, 0.5, true, 0.3},  {120, 50, 3, 2, 0.5, true, 0.7},  {200, 90, 4, 3, 8.0, true, 0.5},
      {120, 50, 3, 2, 0.5, false, 0.6}, {200, 90, 4, 3, 8.0, false, 0.8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << (c.shortReal ? " FACT " : " IFACT ") << c.fraction);
    std::mt19937 rng(c.seed);
    Coo a = lpKktPattern(c.n, c.m, c.perColumn, rng);
    Ma57Run withCache(a), without(a);
    ASSERT_EQ(withCache.analyse(), 0);
    ASSERT_EQ(without.analyse(), 0);
    const int64_t sp = withCache.KEEP[withCache.n + 1];
    const int64_t roomyReal = 20 * withCache.INFO[8] + 1000, roomyInt = 20 * withCache.INFO[9] + 1000;
    for (Ma57Run *r : {&withCache, &without}) {
      r->ICNTL[7] = 1;  // restarts: suspend and resume rather than report -3/-4
      r->LFACT = roomyReal;
      r->LIFACT = roomyInt;
    }
    LDL_ma57FrontCache cache;
    memset(&cache, 0, sizeof cache);
    int suspendedAtAll = 0;
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      setValues(&a, c.n, k == 2 ? 0.0 : c.spread, rng);
      // room for everything: every step recorded (and, from the second call on, taken)
      Factors x = factorOnce(withCache, a.val, &cache);
      ASSERT_EQ(x.info[0], 0);
      ASSERT_EQ(factorOnce(without, a.val, nullptr).info[0], 0);
      // the same values from short arrays, grown step by step
      // (from the least the call accepts, sp + 2 reals and n + sp + 5 integers, to the forecast)
      const int64_t minReal = sp + 2, minInt = withCache.n + sp + 5;
      const int64_t lfact =
          c.shortReal ? minReal + static_cast<int64_t>(c.fraction * (x.info[16] - minReal)) : roomyReal;
      const int64_t lifact =
          c.shortReal ? roomyInt : minInt + static_cast<int64_t>(c.fraction * (x.info[17] - minInt));
      Grown y = factorSuspending(withCache, a.val, lfact, lifact, &cache);
      Grown z = factorSuspending(without, a.val, lfact, lifact, nullptr);
      ASSERT_EQ(y.f.info[0], 0);
      ASSERT_EQ(z.f.info[0], 0);
      EXPECT_EQ(y.suspended, z.suspended);
      suspendedAtAll += y.suspended;
      EXPECT_EQ(memcmp(y.f.info, z.f.info, sizeof y.f.info), 0);
      EXPECT_EQ(memcmp(y.f.rinfo, z.f.rinfo, sizeof y.f.rinfo), 0);
      ASSERT_EQ(y.f.fact.size(), z.f.fact.size());
      EXPECT_EQ(memcmp(y.f.fact.data(), z.f.fact.data(), sizeof(double) * static_cast<size_t>(y.f.info[14])), 0);
      const size_t held = static_cast<size_t>(y.f.info[15] + 3);
      ASSERT_LE(held, y.f.ifact.size());
      EXPECT_EQ(memcmp(y.f.ifact.data(), z.f.ifact.data(), sizeof(int64_t) * held), 0);
      // and the factors of the roomy arrays, with the same solutions
      EXPECT_EQ(memcmp(y.f.fact.data(), x.fact.data(), sizeof(double) * static_cast<size_t>(x.info[14])), 0);
      withCache.LFACT = roomyReal;
      withCache.LIFACT = roomyInt;
      without.LFACT = roomyReal;
      without.LIFACT = roomyInt;
    }
    EXPECT_GT(suspendedAtAll, 0);  // the case stops and resumes
    ma57FreeFrontCache(&cache);
  }
}

// A system held in the context keeps its records from one factorization to the next of the same
// analysis only: after a new analysis (here also of the same pattern renumbered, with the same
// steps and the same counts per step, whose old records would pass every check but list other
// variables) and after the system is given back, its factorizations and solutions are those of
// a fresh system that analyses and factors the same matrix once.
struct SystemSolve {
  int64_t status = -1;
  std::vector<double> fact, x;
};

SystemSolve factorAndSolveOn(QBX_context *ctx, bool analyseFirst, const Coo &a) {
  const int sys = LDL_SYS_BARRIER_AUG;
  SystemSolve r;
  ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
  ma57SetCallerControls(ctx, sys, 1e-8, 0);
  r.x.assign(static_cast<size_t>(a.n), 0.0);
  for (int64_t i = 0; i < a.n; ++i) r.x[static_cast<size_t>(i)] = 1.0 + 0.25 * static_cast<double>(i % 7);
  const int rc = runProtected(ctx, [&]() -> int {
    if (analyseFirst && ma57AnalyseSystem(ctx, sys, a.n, a.ne(), a.irn.data(), a.jcn.data()) < 0) return 1;
    LDL_ma57Arrays &f = ctx->ldl.sys[sys].ma57;
    for (int64_t k = 0; k < a.ne(); ++k) f.values[k] = a.val[static_cast<size_t>(k)];
    r.status = ma57FactorSystem(ctx, sys);
    if (r.status == 0) {
      const int64_t len = ldlSystemInfo(ctx, sys)[14];
      r.fact.assign(f.FACT, f.FACT + len);
      ma57SolveSystem(ctx, sys, 1, 1, r.x.data());
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
  return r;
}

TEST(Ma57FrontCache, SystemFactorsAcrossAnalysesEqualAFreshSystem) {
  std::mt19937 rng(7);
  const int n = 90, m = 40;
  Coo p = lpKktPattern(n, m, 3, rng);
  // the same pattern with its primal and its dual variables each renumbered in reverse
  Coo q = p;
  for (size_t k = 0; k < q.irn.size(); ++k)
    for (int32_t *v : {&q.irn[k], &q.jcn[k]}) *v = *v <= n ? n + 1 - *v : n + (n + m + 1 - *v);
  Coo other = lpKktPattern(n, m, 4, rng);
  struct Step {
    const Coo *pattern;
    bool analyse, giveBack;  // analyse first; the system given back (and analysed) first
    const char *what;
  };
  const Step steps[] = {
      {&p, true, false, "first"},          {&p, false, false, "same analysis"},
      {&q, true, false, "renumbered"},     {&q, false, false, "renumbered again"},
      {&p, true, false, "first again"},    {&other, true, false, "other pattern"},
      {&p, true, true, "after release"},   {&p, false, false, "after release again"},
  };
  SystemRun held;
  int taken = 0, heldSteps = 0;
  for (const Step &st : steps) {
    SCOPED_TRACE(st.what);
    Coo a = *st.pattern;
    setValues(&a, n, 1.0, rng);
    if (st.giveBack) freeLdlSystemArrays(held.ctx, LDL_SYS_BARRIER_AUG);
    const LDL_ma57FrontCache &cache = held.ctx->ldl.sys[LDL_SYS_BARRIER_AUG].ma57.frontCache;
    const bool recordsBefore = cache.used > 0;
    SystemSolve x = factorAndSolveOn(held.ctx, st.analyse || st.giveBack, a);
    SystemRun fresh;
    SystemSolve y = factorAndSolveOn(fresh.ctx, true, a);
    ASSERT_EQ(x.status, 0);
    ASSERT_EQ(y.status, 0);
    ASSERT_EQ(x.fact.size(), y.fact.size());
    EXPECT_EQ(memcmp(x.fact.data(), y.fact.data(), sizeof(double) * x.fact.size()), 0);
    EXPECT_EQ(memcmp(x.x.data(), y.x.data(), sizeof(double) * x.x.size()), 0);
    const bool sameAnalysis = !st.analyse && !st.giveBack;
    heldSteps += sameAnalysis;
    taken += sameAnalysis && recordsBefore;
  }
  EXPECT_EQ(taken, heldSteps);  // the factorizations of a held analysis had records to take
}

}  // namespace
