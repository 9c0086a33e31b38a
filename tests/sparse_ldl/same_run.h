// Two runs of one factorization agree bit for bit: the statuses of analysis, factorization and
// solve, the number of negative pivots and the solution.
#pragma once
#include <string.h>

#include "gtest/gtest.h"

namespace ldltest {

template <class Outcome>
void expectSameRun(const Outcome &o, const Outcome &r) {
  EXPECT_EQ(o.analyse, r.analyse);
  EXPECT_EQ(o.factor, r.factor);
  EXPECT_EQ(o.negatives, r.negatives);
  EXPECT_EQ(o.solve, r.solve);
  ASSERT_EQ(o.x.size(), r.x.size());
  EXPECT_EQ(memcmp(o.x.data(), r.x.data(), sizeof(double) * o.x.size()), 0);
}

}  // namespace ldltest
