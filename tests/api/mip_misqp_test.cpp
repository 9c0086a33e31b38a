// Mixed-integer SQP end to end through QB_solve: a model whose integers may not be relaxed
// (mip_relaxable 0) is solved by MISQP, returns an integral point at the enumerated optimum of a
// small convex model, and an integer-infeasible model ends with the mixed-integer code and its
// EXIT line instead of a continuous verdict.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "xquembra.h"

namespace {

int capture(const char *text, void *user) {
  static_cast<std::string *>(user)->append(text);
  return 0;
}

// min (x0 - 1.3)^2 + (x1 - 2.6)^2 + (y - 0.4)^2, x0 + x1 + y <= rhs, x0, x1 integer in [0, 4],
// y in [0, 4]; with integerOnlyRow the row is x0 + x1 = 2.5 instead (integer infeasible).
struct Model {
  QBX_context *kc = nullptr;
  std::string out;
  Model(double rhs, bool integerInfeasible) {
    EXPECT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    EXPECT_EQ(QB_add_vars(kc, 3, nullptr), 0);
    const double lo[3] = {0, 0, 0}, up[3] = {4, 4, 4};
    const int types[3] = {QB_VARTYPE_INTEGER, QB_VARTYPE_INTEGER, QB_VARTYPE_CONTINUOUS};
    EXPECT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
    EXPECT_EQ(QB_set_var_upbnds_all(kc, up), 0);
    EXPECT_EQ(QB_set_var_types_all(kc, types), 0);
    const int v[3] = {0, 1, 2};
    const double g[3] = {-2.6, -5.2, -0.8};
    EXPECT_EQ(QB_add_obj_linear_struct(kc, 3, v, g), 0);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(QB_add_obj_quadratic_term(kc, j, j, 1.0), 0);
    EXPECT_EQ(QB_add_obj_constant(kc, 1.3 * 1.3 + 2.6 * 2.6 + 0.4 * 0.4), 0);
    EXPECT_EQ(QB_add_cons(kc, 1, nullptr), 0);
    if (integerInfeasible) {
      const int r[2] = {0, 0}, c[2] = {0, 1};
      const double a[2] = {1, 1};
      EXPECT_EQ(QB_add_con_linear_struct(kc, 2, r, c, a), 0);
      const double b[1] = {2.5};
      EXPECT_EQ(QB_set_con_lobnds_all(kc, b), 0);
      EXPECT_EQ(QB_set_con_upbnds_all(kc, b), 0);
    } else {
      const int r[3] = {0, 0, 0}, c[3] = {0, 1, 2};
      const double a[3] = {1, 1, 1};
      EXPECT_EQ(QB_add_con_linear_struct(kc, 3, r, c, a), 0);
      const double b[1] = {rhs};
      EXPECT_EQ(QB_set_con_upbnds_all(kc, b), 0);
    }
    EXPECT_EQ(QB_set_int_param_by_name(kc, "mip_relaxable", 0), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
  }
  ~Model() { QB_free(&kc); }
};

// The optimum by enumeration of (x0, x1): y = min(0.4, rhs - x0 - x1) when that is >= 0.
double enumeratedOptimum(double rhs) {
  double best = INFINITY;
  for (int a = 0; a <= 4; ++a)
    for (int b = 0; b <= 4; ++b) {
      const double room = rhs - a - b;
      if (room < 0) continue;
      const double y = fmin(0.4, room);
      best = fmin(best, (a - 1.3) * (a - 1.3) + (b - 2.6) * (b - 2.6) + (y - 0.4) * (y - 0.4));
    }
  return best;
}

TEST(MisqpSolve, NonRelaxableIntegersAreSolvedByMisqpToAnIntegralOptimum) {
  for (double rhs : {10.0, 3.5, 2.2}) {
    SCOPED_TRACE("rhs " + std::to_string(rhs));
    Model m(rhs, false);
    const int rc = QB_solve(m.kc);
    EXPECT_NE(m.out.find("Quembra using Mixed-Integer Sequential Quadratic Programming (MISQP) method."),
              std::string::npos)
        << m.out;
    EXPECT_NE(m.out.find("The problem is identified as a convex MIQP.\n"), std::string::npos) << m.out;
    // MISQP is a local method: it ends optimal or with a feasible point it cannot improve
    EXPECT_TRUE(rc == 0 || (rc <= -100 && rc >= -109)) << rc << m.out;
    int status = 1;
    double obj = 0.0, x[3] = {0, 0, 0};
    ASSERT_EQ(QB_get_solution(m.kc, &status, &obj, x, nullptr), 0);
    EXPECT_NEAR(x[0], round(x[0]), 1e-9);
    EXPECT_NEAR(x[1], round(x[1]), 1e-9);
    EXPECT_LE(x[0] + x[1] + x[2], rhs + 1e-6);
    EXPECT_NEAR(obj, enumeratedOptimum(rhs), 1e-6) << m.out;
  }
}

TEST(MisqpSolve, IntegerInfeasibleModelEndsWithTheMixedIntegerCode) {
  Model m(0.0, true);
  const int rc = QB_solve(m.kc);
  EXPECT_EQ(rc, QB_RC_MIP_EXHAUSTED_INFEASIBLE) << m.out;
  EXPECT_NE(m.out.find("EXIT: MISQP algorithm completed. No integer feasible point found."), std::string::npos)
      << m.out;
}

// min -3 y, -4 x + 2 y = 2, x fixed at 0, both integer: presolve settles y = 1 from the row, so
// the presolved start is feasible and already optimal, whatever the host's start was. The run
// must return that point, not the host's (infeasible) start it saved before presolve.
TEST(MisqpSolve, AFeasibleStartAfterPresolveIsThePointReturned) {
  for (double start : {-1.0, 2.0, 3.0}) {
    SCOPED_TRACE("start " + std::to_string(start));
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    EXPECT_EQ(QB_add_vars(kc, 2, nullptr), 0);
    const double lo[2] = {0, 0}, up[2] = {0, 1e30};
    const int types[2] = {QB_VARTYPE_INTEGER, QB_VARTYPE_INTEGER};
    EXPECT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
    EXPECT_EQ(QB_set_var_upbnds_all(kc, up), 0);
    EXPECT_EQ(QB_set_var_types_all(kc, types), 0);
    const int v[1] = {1};
    const double g[1] = {-3};
    EXPECT_EQ(QB_add_obj_linear_struct(kc, 1, v, g), 0);
    EXPECT_EQ(QB_add_cons(kc, 1, nullptr), 0);
    const int r[2] = {0, 0}, c[2] = {0, 1};
    const double a[2] = {-4, 2}, b[1] = {2};
    EXPECT_EQ(QB_add_con_linear_struct(kc, 2, r, c, a), 0);
    EXPECT_EQ(QB_set_con_lobnds_all(kc, b), 0);
    EXPECT_EQ(QB_set_con_upbnds_all(kc, b), 0);
    if (start >= 0) {
      const double x0[2] = {0, start};
      EXPECT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
    }
    EXPECT_EQ(QB_set_int_param_by_name(kc, "mip_method", 3), 0);
    EXPECT_EQ(QB_solve(kc), 0);
    int status = 1;
    double obj = 0.0, x[2] = {0, 0};
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, nullptr), 0);
    EXPECT_DOUBLE_EQ(x[1], 1.0);
    EXPECT_DOUBLE_EQ(obj, -3.0);
    QB_free(&kc);
  }
}

// Models presolve settles on its own, so that the SQP loop never runs: an integer column that
// a row fixes at 2.5 makes the model infeasible (it was accepted at 2.5 with code 0), and the
// optimum of min x with x binary is an incumbent (it ended "no integer feasible point").
TEST(MisqpSolve, ModelsPresolveSettlesKeepTheirIntegerVerdicts) {
  {
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    EXPECT_EQ(QB_add_vars(kc, 2, nullptr), 0);
    const int types[2] = {QB_VARTYPE_CONTINUOUS, QB_VARTYPE_INTEGER};
    EXPECT_EQ(QB_set_var_types_all(kc, types), 0);
    EXPECT_EQ(QB_add_obj_quadratic_term(kc, 0, 0, 4.0), 0);
    EXPECT_EQ(QB_add_obj_linear_term(kc, 0, -1.0), 0);
    EXPECT_EQ(QB_add_cons(kc, 1, nullptr), 0);
    EXPECT_EQ(QB_add_con_linear_term(kc, 0, 1, 2.0), 0);
    EXPECT_EQ(QB_set_con_eqbnd(kc, 0, 5.0), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "mip_method", 3), 0);
    EXPECT_EQ(QB_solve(kc), QB_RC_INFEAS_VAR_BOUNDS);
    QB_free(&kc);
  }
  {
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    EXPECT_EQ(QB_add_vars(kc, 1, nullptr), 0);
    EXPECT_EQ(QB_set_var_type(kc, 0, QB_VARTYPE_BINARY), 0);
    EXPECT_EQ(QB_add_obj_linear_term(kc, 0, 1.0), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "mip_method", 3), 0);
    EXPECT_EQ(QB_solve(kc), 0);
    double x = -1.0;
    EXPECT_EQ(QB_get_mip_incumbent_x(kc, &x), 0);
    EXPECT_EQ(x, 0.0);
    QB_free(&kc);
  }
}

}  // namespace

// The multipliers MISQP hands back belong to its incumbent, saved when an iteration reached it;
// later iterations that stay there do not replace it, and the end of the run restores it. They
// carry the host's signs (a row with only an upper bound >= 0; a variable with both bounds by the
// nearer one) without a tolerance. Each model has one integer x0 and a continuous x1 whose
// optimum is worked out by hand in its comment; items that are not active hold no multiplier.
struct IncumbentSignCase {
  const char *name;
  double q00, q01, q11, g0, g1;  // q00 x0^2 + q01 x0 x1 + q11 x1^2 + g0 x0 + g1 x1
  double xl[2], xu[2];
  double A[2][2], cu[2];  // A x <= cu, no lower row bounds
  double start[2];
  double xStar[2], fStar;
};

TEST(MisqpSolve, TheIncumbentsMultipliersCarryTheHostSigns) {
  const IncumbentSignCase cases[] = {
      // min x0^2 + x0 x1 + 1.5 x1^2 - 2 x0 - 1.63 x1, 3 x0 - 2 x1 <= -2.5, 3 x0 - 3 x1 <= 3.5,
      // x0 in [-6, 0] integer, x1 in [-3, 2]. At x0 = 0 the first row asks x1 >= 1.25 and
      // 1.5 x1^2 - 1.63 x1 rises from there: f = 0.30625; at x0 = -1, f >= 3 - 2.63^2 / 6 > 1.8,
      // and further down f grows. From the start (-5, 1) the run meets the incumbent, stays there and
      // restores it; the first row is active and its multiplier was -4e-9.
      {"ActiveUpperRow", 1.0, 1.0, 1.5, -2.0, -1.63, {-6, -3}, {0, 2}, {{3, -2}, {3, -3}}, {-2.5, 3.5},
       {-5.0, 1.0}, {0.0, 1.25}, 0.30625},
  };
  for (const IncumbentSignCase &c : cases) {
    SCOPED_TRACE(c.name);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    EXPECT_EQ(QB_add_vars(kc, 2, nullptr), 0);
    const int types[2] = {QB_VARTYPE_INTEGER, QB_VARTYPE_CONTINUOUS};
    EXPECT_EQ(QB_set_var_lobnds_all(kc, c.xl), 0);
    EXPECT_EQ(QB_set_var_upbnds_all(kc, c.xu), 0);
    EXPECT_EQ(QB_set_var_types_all(kc, types), 0);
    EXPECT_EQ(QB_add_obj_quadratic_term(kc, 0, 0, c.q00), 0);
    EXPECT_EQ(QB_add_obj_linear_term(kc, 0, c.g0), 0);
    EXPECT_EQ(QB_add_obj_quadratic_term(kc, 1, 1, c.q11), 0);
    EXPECT_EQ(QB_add_obj_linear_term(kc, 1, c.g1), 0);
    EXPECT_EQ(QB_add_obj_quadratic_term(kc, 0, 1, c.q01), 0);
    EXPECT_EQ(QB_add_cons(kc, 2, nullptr), 0);
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) {
        if (c.A[i][j] != 0.0) {
          EXPECT_EQ(QB_add_con_linear_term(kc, i, j, c.A[i][j]), 0);
        }
      }
      EXPECT_EQ(QB_set_con_upbnd(kc, i, c.cu[i]), 0);
    }
    EXPECT_EQ(QB_set_var_primal_init_values_all(kc, c.start), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "mip_method", 3), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "mip_relaxable", 0), 0);
    const int rc = QB_solve(kc);
    EXPECT_TRUE(rc == 0 || (rc <= -100 && rc >= -109)) << rc;
    int status = 1;
    double obj = 0.0, x[2] = {0, 0}, lambda[4] = {0, 0, 0, 0}, rows[2] = {0, 0};
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, lambda), 0);
    ASSERT_EQ(QB_get_con_values_all(kc, rows), 0);
    EXPECT_NEAR(x[0], c.xStar[0], 1e-9);
    EXPECT_NEAR(x[1], c.xStar[1], 1e-7);
    EXPECT_NEAR(obj, c.fStar, 1e-7);
    for (int i = 0; i < 2; ++i) {
      EXPECT_GE(lambda[i], 0.0) << "row " << i;
      if (rows[i] < c.cu[i] - 1e-7) {
        EXPECT_NEAR(lambda[i], 0.0, 1e-9) << "row " << i;
      }
    }
    for (int j = 0; j < 2; ++j) {
      const double v = lambda[2 + j];
      if (x[j] > c.xl[j] + 1e-7 && x[j] < c.xu[j] - 1e-7) {
        EXPECT_NEAR(v, 0.0, 1e-9) << "bound of x" << j;
      }
      if (fabs(x[j] - c.xl[j]) <= fabs(c.xu[j] - x[j])) {
        EXPECT_LE(v, 0.0) << "bound of x" << j;
      } else {
        EXPECT_GE(v, 0.0) << "bound of x" << j;
      }
    }
    QB_free(&kc);
  }
}
