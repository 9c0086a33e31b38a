// Whole barrier solves, presolve off, of LPs built around a fixed variable: min c*x0 with x0
// fixed, optionally a variable x1 in [0, 1] that enters no term, and optionally rows with no
// entries (0 >= lo, always satisfied). The fixed variable's row goes into the AUG system that
// shares the KKT storage; the termination test must solve with that factorization for fresh
// least-squares multipliers. When it took the shared factorization as stale it kept the
// iterate's multipliers: an empty row's multiplier (no Jacobian entry moves it) held the
// optimality error at 1e-1 and the run stopped on small objective changes (-103) at the optimum.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "xquembra.h"

namespace {

struct FixedVarCase {
  int emptyRows;  // rows 0 >= rowLo without entries
  bool unusedVar; // x1 in [0, 1] in no term
  double c;       // objective coefficient of x0
  double x0;      // fixed value of x0
  double rowLo;
};

const std::vector<FixedVarCase> &cases() {
  static const std::vector<FixedVarCase> list = {
      {1, true, 1.0, -4.0, -2.0},  {1, false, 1.0, -4.0, -2.0}, {0, true, 1.0, -4.0, -2.0},
      {2, true, 1.0, -4.0, -2.0},  {1, true, -1.0, -4.0, -2.0}, {1, true, 2.0, 3.0, -0.5},
      {3, true, 0.5, -4.0, -7.0},
  };
  return list;
}

TEST(FixedVarEmptyRowSolve, EndsOptimalAtTheFixedPoint) {
  for (int alg : {1, 2}) {
    for (const FixedVarCase &t : cases()) {
      SCOPED_TRACE(::testing::Message() << "alg " << alg << " rows " << t.emptyRows << " unused x1 "
                                        << t.unusedVar << " c " << t.c << " x0 " << t.x0);
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
      QB_set_int_param(kc, QB_PARAM_PRESOLVE, 0);
      QB_set_int_param(kc, QB_PARAM_ALGORITHM, alg);
      const int n = t.unusedVar ? 2 : 1;
      ASSERT_EQ(QB_add_vars(kc, n, nullptr), 0);
      ASSERT_EQ(QB_set_var_fxbnd(kc, 0, t.x0), 0);
      if (t.unusedVar) {
        ASSERT_EQ(QB_set_var_lobnd(kc, 1, 0.0), 0);
        ASSERT_EQ(QB_set_var_upbnd(kc, 1, 1.0), 0);
      }
      if (t.emptyRows > 0) {
        ASSERT_EQ(QB_add_cons(kc, t.emptyRows, nullptr), 0);
        for (int r = 0; r < t.emptyRows; ++r) ASSERT_EQ(QB_set_con_lobnd(kc, r, t.rowLo), 0);
      }
      ASSERT_EQ(QB_add_obj_linear_term(kc, 0, t.c), 0);
      EXPECT_EQ(QB_solve(kc), 0);
      int status = 1;
      double obj = 0.0, optErr = 1.0;
      std::vector<double> x(n), lambda(t.emptyRows + n);
      ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(x[0], t.x0);
      EXPECT_DOUBLE_EQ(obj, t.c * x[0]);
      if (t.unusedVar) {
        EXPECT_GE(x[1], 0.0);
        EXPECT_LE(x[1], 1.0);
      }
      ASSERT_EQ(QB_get_abs_opt_error(kc, &optErr), 0);
      EXPECT_LE(optErr, 1e-6);
      // An empty row's multiplier is not needed at the optimum; the reported one is ~0.
      for (int r = 0; r < t.emptyRows; ++r) EXPECT_LE(std::fabs(lambda[r]), 1e-6);
      QB_free(&kc);
    }
  }
}

}  // namespace
