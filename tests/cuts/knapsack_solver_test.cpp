// The exact 0-1 knapsack solver against independent oracles: full enumeration on small random
// instances and a plain dynamic program over the capacity on large ones; the documented special
// cases; and failures inside a solve giving -1 instead of ending the caller's solve.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <random>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "cuts/knapsack_solver.h"
#include "xquembra.h"

namespace {

class KnapsackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = QBX_new_puts([](const char *, void *) { return 0; }, nullptr);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    knapsackReleaseBuffers(&buffers);
    if (ctx != nullptr) {
      EXPECT_EQ(QBX_free(&ctx), 0);
    }
  }
  QBX_context *ctx = nullptr;
  knapsackBuffers buffers = {nullptr, nullptr, 0};
};

std::vector<knapsackItem> makeItems(const std::vector<double> &p, const std::vector<double> &w) {
  std::vector<knapsackItem> it(p.size());
  for (size_t i = 0; i < p.size(); ++i) it[i] = knapsackItem{p[i], w[i], -1, static_cast<int32_t>(i)};
  return it;
}

// Best profit over all subsets (Gray-code walk), with the same fit test as a caller would use.
double bruteForce(const std::vector<double> &p, const std::vector<double> &w, double c) {
  const size_t n = p.size();
  double best = 0.0, P = 0.0, W = 0.0;
  std::vector<char> in(n, 0);
  for (uint64_t k = 1; k < (uint64_t{1} << n); ++k) {
    const int j = __builtin_ctzll(k);
    if (in[j]) {
      P -= p[j];
      W -= w[j];
    } else {
      P += p[j];
      W += w[j];
    }
    in[j] ^= 1;
    if (W <= c + 1e-9 && P > best) best = P;
  }
  return best;
}

// Checks the chosen flags of a defined solution: they fit and reach the optimum.
void expectDefined(const std::vector<knapsackItem> &it, double c, double optimum, const char *what) {
  double P = 0.0, W = 0.0;
  for (const auto &x : it) {
    ASSERT_TRUE(x.chosen == 0 || x.chosen == 1) << what;
    if (x.chosen == 1) {
      P += x.profit;
      W += x.weight;
    }
  }
  EXPECT_LE(W, c + 1e-9 * std::max(1.0, c)) << what;
  EXPECT_NEAR(P, optimum, 1e-7 * std::max(1.0, optimum)) << what;
}

TEST_F(KnapsackTest, MatchesEnumerationOnTenThousandSmallInstances) {
  std::mt19937_64 rng(20261217);
  for (int inst = 0; inst < 10000; ++inst) {
    const int n = static_cast<int>(rng() % 21);
    const int kind = inst % 5;  // integer, correlated, real, with zero weights/profits, heavy items
    std::vector<double> p(n), w(n);
    double wsum = 0.0;
    for (int j = 0; j < n; ++j) {
      switch (kind) {
        case 0: w[j] = 1 + rng() % 20; p[j] = 1 + rng() % 20; break;
        case 1: w[j] = 10 + rng() % 90; p[j] = w[j] + 10; break;
        case 2: w[j] = 0.5 + (rng() % 100000) / 1000.0; p[j] = (rng() % 1000000) / 997.0; break;
        case 3: w[j] = rng() % 4 == 0 ? 0.0 : 1 + rng() % 9; p[j] = rng() % 5 == 0 ? 0.0 : 1 + rng() % 30; break;
        default: w[j] = 1 + rng() % 60; p[j] = 1 + rng() % 1000000; break;
      }
      wsum += w[j];
    }
    double c = std::max(1.0, std::floor(wsum * (0.1 + 0.8 * (rng() % 1000) / 1000.0)));
    if (kind == 2) c += 0.37;
    const double opt = bruteForce(p, w, c);
    for (int define = 0; define <= 1; ++define) {
      auto it = makeItems(p, w);
      const int64_t z = knapsackSolve(ctx, it.data(), n, define, c, -1.0, 1e10, define ? &buffers : nullptr);
      ASSERT_EQ(z, static_cast<int64_t>(opt + 1e-9 * std::max(1.0, opt)))
          << "instance " << inst << " kind " << kind << " n " << n << " define " << define;
      if (define) expectDefined(it, c, opt, "defined solution");
    }
  }
}

// Plain dynamic program over integer capacities: best[k] = best profit within weight k.
int64_t dynamicProgram(const std::vector<int64_t> &p, const std::vector<int64_t> &w, int64_t c) {
  std::vector<int64_t> best(static_cast<size_t>(c) + 1, 0);
  for (size_t j = 0; j < p.size(); ++j)
    for (int64_t k = c; k >= w[j]; --k) best[k] = std::max(best[k], best[k - w[j]] + p[j]);
  return best[c];
}

TEST_F(KnapsackTest, MatchesDynamicProgramUpToTenThousandItems) {
  std::mt19937_64 rng(7);
  struct Case { int n; int kind; };
  const Case cases[] = {{100, 0}, {1000, 0}, {1000, 1}, {1000, 2}, {10000, 0}, {10000, 1}, {10000, 2}};
  for (const Case &cs : cases) {
    std::vector<int64_t> p(cs.n), w(cs.n);
    int64_t wsum = 0;
    for (int j = 0; j < cs.n; ++j) {
      w[j] = 1 + static_cast<int64_t>(rng() % 30);
      if (cs.kind == 0) p[j] = 1 + static_cast<int64_t>(rng() % 30);          // uncorrelated
      else if (cs.kind == 1) p[j] = w[j] + 5;                                  // strongly correlated
      else p[j] = w[j] + static_cast<int64_t>(rng() % 7);                      // weakly correlated
      wsum += w[j];
    }
    const int64_t c = wsum / 2 + 1;
    const int64_t opt = dynamicProgram(p, w, c);
    std::vector<double> pd(p.begin(), p.end()), wd(w.begin(), w.end());
    for (int define = 0; define <= 1; ++define) {
      auto it = makeItems(pd, wd);
      const int64_t z = knapsackSolve(ctx, it.data(), cs.n, define, static_cast<double>(c), -1.0, 1e10, &buffers);
      ASSERT_EQ(z, opt) << "n " << cs.n << " kind " << cs.kind << " define " << define;
      if (define) expectDefined(it, static_cast<double>(c), static_cast<double>(opt), "large instance");
    }
  }
}

TEST_F(KnapsackTest, SpecialCases) {
  {  // (3,2), (4,3), c = 4: result 4, only the second chosen
    auto it = makeItems({3, 4}, {2, 3});
    EXPECT_EQ(knapsackSolve(ctx, it.data(), 2, 1, 4.0, -1.0, 1e10, nullptr), 4);
    for (const auto &x : it) EXPECT_EQ(x.chosen, x.reference == 1 ? 1 : 0);
  }
  {  // c = 0: -1 and the items untouched
    auto it = makeItems({3, 4}, {2, 3});
    EXPECT_EQ(knapsackSolve(ctx, it.data(), 2, 1, 0.0, -1.0, 1e10, nullptr), -1);
    EXPECT_EQ(it[0].reference, 0);
    EXPECT_EQ(it[0].chosen, -1);
    EXPECT_EQ(it[1].chosen, -1);
  }
  {  // everything fits: all chosen, truncated profit sum
    auto it = makeItems({1.5, 2.25}, {1, 2});
    EXPECT_EQ(knapsackSolve(ctx, it.data(), 2, 0, 10.0, -1.0, 1e10, nullptr), 3);
    EXPECT_EQ(it[0].chosen, 1);
    EXPECT_EQ(it[1].chosen, 1);
  }
  {  // profits 2.5 and 1.25, weights 1 and 1, c = 1: 2
    auto it = makeItems({2.5, 1.25}, {1, 1});
    EXPECT_EQ(knapsackSolve(ctx, it.data(), 2, 1, 1.0, -1.0, 1e10, nullptr), 2);
  }
  {  // a negative profit anywhere, a NaN weight: -1
    auto it = makeItems({2, -1, 3}, {1, 1, 1});
    EXPECT_EQ(knapsackSolve(ctx, it.data(), 3, 1, 1.0, -1.0, 1e10, nullptr), -1);
    auto it2 = makeItems({2, 1}, {NAN, 1});
    EXPECT_EQ(knapsackSolve(ctx, it2.data(), 2, 1, 1.0, -1.0, 1e10, nullptr), -1);
  }
  {  // no items
    EXPECT_EQ(knapsackSolve(ctx, nullptr, 0, 1, 5.0, -1.0, 1e10, nullptr), 0);
  }
  {  // profit 0 never chosen, weight above c never chosen
    auto it = makeItems({0, 5, 4}, {1, 7, 2});
    EXPECT_EQ(knapsackSolve(ctx, it.data(), 3, 1, 3.0, -1.0, 1e10, nullptr), 4);
    for (const auto &x : it) EXPECT_EQ(x.chosen, x.reference == 2 ? 1 : 0);
  }
}

// An item of weight 0 belongs to every optimal solution, so its profit counts in the optimum;
// otherwise a lifting coefficient computed from the value would be too large.
TEST_F(KnapsackTest, ZeroWeightItemAddsItsProfit) {
  for (int define = 0; define <= 1; ++define) {
    auto it = makeItems({7, 3, 4, 5}, {0, 2, 3, 4});
    EXPECT_EQ(knapsackSolve(ctx, it.data(), 4, define, 5.0, -1.0, 1e10, nullptr), 7 + 7);
    EXPECT_EQ(it[3].chosen, 1);  // moved to the back by the pre-assignment
    EXPECT_EQ(it[3].reference, 0);
  }
}

// Reused buffers: a second solve of the same size allocates nothing, and a failed allocation
// inside a solve gives -1 (no cut) rather than ending the caller's solve through its jump point.
TEST_F(KnapsackTest, BuffersAreReusedAndAllocationFailureGivesMinusOne) {
  std::mt19937_64 rng(3);
  std::vector<double> p(400), w(400);
  double wsum = 0.0;
  for (int j = 0; j < 400; ++j) {
    w[j] = 10 + rng() % 90;
    p[j] = w[j] + 10;
    wsum += w[j];
  }
  auto it = makeItems(p, w);
  const int64_t z = knapsackSolve(ctx, it.data(), 400, 1, std::floor(wsum / 2), -1.0, 1e10, &buffers);
  ASSERT_GT(z, 0);
  setAllocFailAt(ctx, 1);
  auto again = makeItems(p, w);
  EXPECT_EQ(knapsackSolve(ctx, again.data(), 400, 1, std::floor(wsum / 2), -1.0, 1e10, &buffers), z);
  setAllocFailAt(ctx, 0);

  knapsackBuffers fresh = {nullptr, nullptr, 0};
  auto third = makeItems(p, w);
  ctx->allocCount = 0;
  setAllocFailAt(ctx, 1);
  const int rc = runProtected(ctx, [&] {
    EXPECT_EQ(knapsackSolve(ctx, third.data(), 400, 1, std::floor(wsum / 2), -1.0, 1e10, &fresh), -1);
    return 0;
  });
  setAllocFailAt(ctx, 0);
  EXPECT_EQ(rc, 0);
  for (const auto &x : third) EXPECT_EQ(x.chosen, 1);  // a caller reading unchosen items finds none
  knapsackReleaseBuffers(&fresh);
}

}  // namespace
