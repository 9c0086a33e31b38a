// Every mixed-integer method end to end through QB_solve on small models with complementarity
// pairs, from start points that are integral and inside the bounds and the row but break a pair
// (both variables of the pair positive), or that the first steps lead to such points. Such a
// point once became the first incumbent (branch and bound and the hybrid method: the start-point
// test; MISQP: the start of its SQP run and its incumbent update), and as its objective lies below
// every point that meets the pairs, no later point replaced it: the solve returned it as a
// solution. The point returned is checked against the model's data (bounds, integrality, row,
// pairs) and the optimum.
#include <gtest/gtest.h>
#include <math.h>

#include "xquembra.h"

namespace {

// min sum (x_j - t_j)^2 over n variables (at most 4), x0 integer, with bounds, the row
// x0 + ... + x_{n-1} <= rhs and complementarity pairs (first[p], second[p]).
struct PairModel {
  const char *name;
  int n;
  double lo[4], up[4], t[4], rhs;
  int pairs, first[2], second[2];
  double start[4];  // the host's start point
};

double objectiveOf(const PairModel &k, const double *x) {
  double f = 0.0;
  for (int j = 0; j < k.n; ++j) f += (x[j] - k.t[j]) * (x[j] - k.t[j]);
  return f;
}

QBX_context *build(const PairModel &k, int method) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "mip_method", method);
  QB_set_int_param_by_name(kc, "mip_maxnodes", 200);
  QB_set_double_param_by_name(kc, "mip_maxtime_real", 30.0);
  QB_add_vars(kc, k.n, nullptr);
  QB_set_var_type(kc, 0, QB_VARTYPE_INTEGER);
  QB_set_var_lobnds_all(kc, k.lo);
  QB_set_var_upbnds_all(kc, k.up);
  double constant = 0.0;
  for (int j = 0; j < k.n; ++j) {
    QB_add_obj_quadratic_term(kc, j, j, 1.0);
    QB_add_obj_linear_term(kc, j, -2.0 * k.t[j]);
    constant += k.t[j] * k.t[j];
  }
  QB_add_obj_constant(kc, constant);
  QB_add_cons(kc, 1, nullptr);
  for (int j = 0; j < k.n; ++j) QB_add_con_linear_term(kc, 0, j, 1.0);
  QB_set_con_upbnd(kc, 0, k.rhs);
  const int types[2] = {QB_CCTYPE_VAR, QB_CCTYPE_VAR};
  if (QB_set_compcons(kc, k.pairs, types, k.first, k.second) != 0 ||
      QB_set_var_primal_init_values_all(kc, k.start) != 0)
    QB_free(&kc);
  return kc;
}

// Branch and bound (mip_method 1) and the hybrid method (2) end with the codes of their search;
// MISQP (3) ends with the code of its SQP run at the point it returns, one of a feasible point.
bool solvedCode(int method, int rc) {
  if (method == 3) return rc == 0 || (rc <= QB_RC_FEAS_DUAL_NOT_MET && rc >= QB_RC_FEAS_OBJ_BELOW_FTOL);
  return rc == 0 || rc == QB_RC_MIP_EXHAUSTED_FEASIBLE;
}

// Solves the model and checks the point returned against the model's data: the host bounds, the
// pair members at 0 or above, integrality, the row, every pair met and the objective reported
// that of the point. Returns the objective (NaN when there is no solution).
double solveAndCheck(const PairModel &k, int method) {
  QBX_context *kc = build(k, method);
  EXPECT_NE(kc, nullptr);
  if (kc == nullptr) return NAN;
  const int rc = QB_solve(kc);
  EXPECT_TRUE(solvedCode(method, rc)) << "rc " << rc;
  double x[4] = {NAN, NAN, NAN, NAN}, obj = NAN;
  int status = 0;
  EXPECT_EQ(QB_get_solution(kc, &status, &obj, x, nullptr), 0);
  QB_free(&kc);
  double sum = 0.0;
  for (int j = 0; j < k.n; ++j) {
    EXPECT_GE(x[j], k.lo[j] - 1e-8) << "x" << j;
    EXPECT_LE(x[j], k.up[j] + 1e-8) << "x" << j;
    sum += x[j];
  }
  EXPECT_NEAR(x[0], round(x[0]), 1e-8);
  EXPECT_LE(sum, k.rhs + 1e-8);
  for (int p = 0; p < k.pairs; ++p) {
    const double a = x[k.first[p]], b = x[k.second[p]];
    EXPECT_GE(a, -1e-8) << "pair " << p;
    EXPECT_GE(b, -1e-8) << "pair " << p;
    EXPECT_LE(fmin(a, b), 1e-6) << "pair " << p << " = (" << a << ", " << b << ")";
  }
  EXPECT_NEAR(obj, objectiveOf(k, x), 1e-8);
  return obj;
}

// min (x0 - 1)^2 + (x1 - 1)^2 + (x2 - 1)^2 with x0 integer in [0, 3], x1 in [x1Lo, 2], x2 in
// [0, 2], x0 + x1 + x2 <= 4 and x1 complementary to x2 (the pair raises a negative x1Lo to 0).
// With x1 x2 = 0 one of the last two terms is at least 1: the optimum is 1, at (1, 1, 0) and
// (1, 0, 1).
PairModel threeVariables(const char *name, double x1Lo, double s0, double s1, double s2) {
  return {name, 3, {0.0, x1Lo, 0.0}, {3.0, 2.0, 2.0}, {1.0, 1.0, 1.0}, 4.0, 1, {1, 0}, {2, 0}, {s0, s1, s2}};
}

class StartPointPairSolve : public testing::TestWithParam<int> {};

TEST_P(StartPointPairSolve, APointBreakingThePairIsNoIncumbent) {
  const PairModel cases[] = {
      threeVariables("both members 1", 0.0, 1.0, 1.0, 1.0),
      threeVariables("one member barely positive", 0.0, 1.0, 1e-3, 1.0),
      threeVariables("both positive, negative host bound", -1.0, 1.0, 0.5, 1.0),
      // MISQP's steps from here (objective 1) went through (1, 0.8, 0.6), both members positive,
      // objective 0.2: a later point, not the start, became the incumbent.
      threeVariables("both positive, x1 at its upper bound", 0.0, 1.0, 2.0, 1.0),
      // The start point meets the pair and is optimal: it may stay the incumbent.
      threeVariables("pair met at the start", 0.0, 1.0, 0.0, 1.0),
  };
  for (const PairModel &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_NEAR(solveAndCheck(k, GetParam()), 1.0, 1e-6);
  }
}

// The optimum by enumeration: every integer value of x0 and every choice of the member of each
// pair that is 0; what is left is the projection of t onto a box and the row, which is t - y/2
// clipped into the box for the row's multiplier y >= 0 (found by bisection when the row binds).
double enumeratedOptimum(const PairModel &k) {
  double best = INFINITY;
  for (double v0 = ceil(k.lo[0]); v0 <= k.up[0]; v0 += 1.0)
    for (int mask = 0; mask < (1 << k.pairs); ++mask) {
      double lo[4], up[4];
      for (int j = 0; j < k.n; ++j) {
        lo[j] = k.lo[j];
        up[j] = k.up[j];
      }
      lo[0] = up[0] = v0;
      for (int p = 0; p < k.pairs; ++p) {
        lo[k.first[p]] = fmax(lo[k.first[p]], 0.0);
        lo[k.second[p]] = fmax(lo[k.second[p]], 0.0);
        const int zero = ((mask >> p) & 1) != 0 ? k.second[p] : k.first[p];
        up[zero] = fmin(up[zero], 0.0);
      }
      bool empty = false;
      double lowest = 0.0;
      for (int j = 0; j < k.n; ++j) {
        empty = empty || lo[j] > up[j];
        lowest += lo[j];
      }
      if (empty || lowest > k.rhs) continue;
      double x[4];
      auto rowAt = [&](double y) {
        double sum = 0.0;
        for (int j = 0; j < k.n; ++j) {
          x[j] = fmin(up[j], fmax(lo[j], k.t[j] - 0.5 * y));
          sum += x[j];
        }
        return sum;
      };
      if (rowAt(0.0) > k.rhs) {
        double a = 0.0, b = 1.0;
        while (rowAt(b) > k.rhs) b *= 2.0;
        for (int it = 0; it < 200; ++it) {
          const double mid = 0.5 * (a + b);
          if (rowAt(mid) > k.rhs)
            a = mid;
          else
            b = mid;
        }
        rowAt(b);
      }
      best = fmin(best, objectiveOf(k, x));
    }
  return best;
}

// Four variables with one or two pairs (one of them may hold the integer x0). From these start
// points MISQP returned points with a pair broken: the first pair, the second one, or the pair of
// the integer. The methods are local on such models: the point returned must meet every pair,
// and so its objective cannot lie below the optimum (a broken pair went below it).
TEST_P(StartPointPairSolve, EveryPairHoldsAtThePointReturned) {
  const PairModel cases[] = {
      {"second pair broken", 4, {0, 0, 0, 0}, {3, 4, 4, 2}, {1.5, 0.5, 2.2, 1.0}, 3.3, 2, {0, 2}, {1, 3},
       {0.0, 2.8, 3.2, 1.3}},
      {"the integer's pair broken", 4, {0, -1, 0, 0}, {4, 4, 2, 3}, {1.3, 0.6, 1.3, 0.25}, 3.4, 1, {0, 0}, {1, 0},
       {2.0, 0.07, 0.5, 2.3}},
      {"negative host bounds", 4, {0, -1, -1, 0}, {2, 4, 2, 2}, {1.1, 0.6, 0.4, 1.5}, 3.4, 2, {0, 2}, {1, 3},
       {0.0, 2.6, 1.1, 1.8}},
      {"pairs (x1, x2) and (x3, x0)", 4, {0, -1, 0, -1}, {4, 4, 3, 2}, {0.7, 0.7, 0.7, 2.1}, 3.6, 2, {1, 3}, {2, 0},
       {0.0, 2.7, 1.9, -0.4}},
  };
  // The enumeration finds the optimum worked out by hand for the three-variable model.
  EXPECT_NEAR(enumeratedOptimum(threeVariables("hand-computed", -1.0, 1.0, 1.0, 1.0)), 1.0, 1e-12);
  for (const PairModel &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_GE(solveAndCheck(k, GetParam()), enumeratedOptimum(k) - 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, StartPointPairSolve, testing::Values(1, 2, 3));

}  // namespace
