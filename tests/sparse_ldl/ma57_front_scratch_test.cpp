// The frontal kernel clears only the upper triangle of each front: the entries below the
// diagonal are scratch written before they are read. Factor space filled with NaN beforehand
// must therefore give the factors of zero-filled space, bit for bit, on every pivoting mode.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;
using ldltest::Ma57Run;

TEST(Ma57FrontScratch, StaleFactorSpaceNeverReachesTheFactors) {
  int factored = 0;
  for (int64_t icntl7 : {1, 3, 4}) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
      std::mt19937 rng(seed);
      std::vector<Coo> mats;
      mats.push_back(ldltest::randomKkt(80, 30, 0.08, rng));
      int neg = 0;
      mats.push_back(ldltest::randomDominant(90, 0.1, rng, &neg));
      for (const Coo &a : mats) {
        Ma57Run run(a);
        run.ICNTL[6] = icntl7;
        ASSERT_GE(run.analyse(), 0);
        const int64_t lfact = 2 * run.INFO[8] + 100, lifact = 2 * run.INFO[9] + 100;
        const int64_t st = run.factor(lfact, lifact);
        const std::vector<int64_t> cleanInfo(run.INFO, run.INFO + 40);
        std::vector<double> x(static_cast<size_t>(run.n), 1.0);
        if (st >= 0) run.solve(&x);
        // the same factorization on space full of NaN
        run.FACT.assign(static_cast<size_t>(lfact), NAN);
        run.IFACT.assign(static_cast<size_t>(lifact), 0);
        EXPECT_EQ(run.refactor(), st) << "seed " << seed << " icntl7 " << icntl7;
        EXPECT_EQ(std::vector<int64_t>(run.INFO, run.INFO + 40), cleanInfo);
        if (st < 0) continue;
        ++factored;
        std::vector<double> y(static_cast<size_t>(run.n), 1.0);
        run.solve(&y);
        EXPECT_EQ(memcmp(x.data(), y.data(), x.size() * sizeof(double)), 0) << "seed " << seed << " icntl7 " << icntl7;
        for (double v : y) ASSERT_TRUE(isfinite(v)) << "seed " << seed << " icntl7 " << icntl7;
      }
    }
  }
  EXPECT_GT(factored, 20);
}

}  // namespace
