// A child's contribution block added to a front whose positions for the child's variables are
// in no order (ma57AssembleChildScattered): with the positions formed in lanes and one at a
// time, against the placement worked out here from its definition (entry (i, j) of the child's
// upper triangle by rows to row min, column max of the two front positions), bit for bit over
// the whole front, its lower part included (it must stay as it was). Children of 1 to 21
// variables (every remainder of a row's length by four), in fronts of their own order to 12
// beyond, positions shuffled, in order and reversed; values with signed zeros, subnormals,
// infinities and NaN.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "sparse_ldl/ma57_internal.h"

namespace {

enum class Order { Shuffled, Increasing, Decreasing };

double anyValue(std::mt19937_64 &rng) {
  static const double odd[] = {0.0, -0.0, 4.9e-324, -2.2e-308, 1e300, -1e300, HUGE_VAL, -HUGE_VAL, NAN};
  std::uniform_int_distribution<int> pick(0, 15);
  const int k = pick(rng);
  if (k < 9) return odd[k];
  return std::uniform_real_distribution<double>(-4.0, 4.0)(rng);
}

// front[(row - 1) * nf + col - 1] += value for the child's entry (i, j), i <= j, at its
// positions' row min and column max.
void placeByDefinition(std::vector<double> &front, int64_t nf, const std::vector<int64_t> &pos,
                       const std::vector<double> &cb) {
  const int64_t m = static_cast<int64_t>(pos.size());
  size_t k = 0;
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = i; j < m; ++j) {
      const int64_t row = std::min(pos[i], pos[j]), col = std::max(pos[i], pos[j]);
      front[(row - 1) * nf + col - 1] += cb[k++];
    }
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

TEST(Ma57ChildAssembly, PositionsInAnyOrderGiveTheDefinedSumsInLanesAndOneByOne) {
  std::mt19937_64 rng(20261221);
  int cases = 0;
  for (Order order : {Order::Shuffled, Order::Increasing, Order::Decreasing})
    for (int64_t m = 1; m <= 21; ++m)
      for (int64_t extra : {0, 1, 5, 12})
        for (int rep = 0; rep < 3; ++rep) {
          const int64_t nf = m + extra;
          std::vector<int64_t> all(nf);
          std::iota(all.begin(), all.end(), 1);
          std::shuffle(all.begin(), all.end(), rng);
          std::vector<int64_t> pos(all.begin(), all.begin() + m);
          if (order == Order::Increasing) std::sort(pos.begin(), pos.end());
          if (order == Order::Decreasing) std::sort(pos.rbegin(), pos.rend());
          std::vector<double> cb(m * (m + 1) / 2);
          for (double &v : cb) v = anyValue(rng);
          std::vector<double> front(nf * nf);
          for (double &v : front) v = anyValue(rng);

          std::vector<double> expected = front, lanes = front, oneByOne = front;
          placeByDefinition(expected, nf, pos, cb);
          ma57AssembleChildScattered(lanes.data(), nf, pos.data(), m, cb.data(), true);
          ma57AssembleChildScattered(oneByOne.data(), nf, pos.data(), m, cb.data(), false);
          EXPECT_TRUE(sameBits(lanes, expected)) << "lanes, m " << m << " nfront " << nf << " rep " << rep;
          EXPECT_TRUE(sameBits(oneByOne, expected)) << "one by one, m " << m << " nfront " << nf << " rep " << rep;
          ++cases;
        }
  EXPECT_EQ(cases, 3 * 21 * 4 * 3);
}

}  // namespace
