// Checks of a point that a search returns for an entry of the mixed-integer table: integral in
// the integer variables, inside the variable bounds, feasible in every row, and carrying the
// model's objective there.
#pragma once

#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "minlp_table.h"

namespace qbtest {

inline void expectTablePointValid(const MinlpTableProblem &e, const std::vector<double> &x, double obj,
                                  double integralityTol = 1e-6) {
  ASSERT_EQ(x.size(), e.types.size());
  for (size_t j = 0; j < e.types.size(); ++j) {
    if (e.types[j] != 0) {
      EXPECT_NEAR(x[j], nearbyint(x[j]), integralityTol) << "variable " << j;
    }
    EXPECT_GE(x[j], e.xl[j] - 1e-9) << "variable " << j;
    EXPECT_LE(x[j], e.xu[j] + 1e-9) << "variable " << j;
  }
  std::vector<double> c(e.cl.size() + 1);
  minlpTableConstraints(e, x.data(), c.data());
  for (size_t i = 0; i < e.cl.size(); ++i) {
    EXPECT_GE(c[i], e.cl[i] - 1e-6) << "row " << i;
    EXPECT_LE(c[i], e.cu[i] + 1e-6) << "row " << i;
  }
  EXPECT_NEAR(minlpTableObjective(e, x.data()), obj, 1e-6 * fmax(1.0, fabs(obj)));
}

}  // namespace qbtest
