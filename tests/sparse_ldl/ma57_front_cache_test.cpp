// The front cache of the MA57 factorization (LDL_ma57FrontCache): a factorization that takes the
// fronts' lists and assembly positions from the records of earlier ones gives the factors, the
// counts and the statuses that the search from scratch gives, to the bit, also when the pivots
// delayed differ from one factorization to the next (the records of the changed steps are then
// not taken, and replaced).
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;
using ldltest::Ma57Run;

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
    std::mt19937 rng(c.seed);
    Coo a = lpKktPattern(c.n, c.m, c.perColumn, rng);
    Ma57Run withCache(a), without(a);
    ASSERT_EQ(withCache.analyse(), 0);
    ASSERT_EQ(without.analyse(), 0);
    // room for any delays, so that every call completes
    for (Ma57Run *r : {&withCache, &without}) {
      r->LFACT = 20 * r->INFO[8] + 1000;
      r->LIFACT = 20 * r->INFO[9] + 1000;
    }
    LDL_ma57FrontCache cache;
    memset(&cache, 0, sizeof cache);
    int64_t delaysSeen = 0;
    for (int k = 0; k < 12; ++k) {
      SCOPED_TRACE(k);
      // every third factorization without spread: fewer delays than the ones around it
      setValues(&a, c.n, k % 3 == 2 ? 0.0 : c.spread, rng);
      Factors x = factorOnce(withCache, a.val, &cache);
      Factors y = factorOnce(without, a.val, nullptr);
      ASSERT_EQ(x.info[0], y.info[0]);
      EXPECT_EQ(memcmp(x.info, y.info, sizeof x.info), 0);
      EXPECT_EQ(memcmp(x.rinfo, y.rinfo, sizeof x.rinfo), 0);
      EXPECT_EQ(memcmp(x.fact.data(), y.fact.data(), sizeof(double) * x.fact.size()), 0);
      // the integer factors: IFACT(1..3) and the block records, INFO(16) entries from IFACT(4)
      // (above them lies the stack's scratch)
      const size_t held = static_cast<size_t>(x.info[15] + 3);
      ASSERT_LE(held, x.ifact.size());
      EXPECT_EQ(memcmp(x.ifact.data(), y.ifact.data(), sizeof(int64_t) * held), 0);
      if (x.info[22] > 0) ++delaysSeen;
    }
    EXPECT_GT(cache.used, 0);  // the records were made (and, from the second call on, taken)
    if (c.spread > 1.0) {
      EXPECT_GT(delaysSeen, 0);
    }
    ma57FreeFrontCache(&cache);
  }
}

}  // namespace
