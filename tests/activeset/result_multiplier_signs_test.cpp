// The multipliers an active-set (algorithm 3) or SQP (algorithm 4) run returns carry the host's
// signs: at the end of a run a row or bound multiplier never names a side that is not there
// (a row with only an upper bound has a multiplier >= 0, a variable with only a lower bound
// one <= 0), and they satisfy g + J^T lambda_c + lambda_b = 0 at the returned point. Each model
// below is small convex QP with integer data whose optimum and multipliers are worked out by
// hand in its comment; the algorithm named with it returned a multiplier of the wrong sign on it
// (a few 1e-9: the working-set multipliers keep values down to -opttol on inequalities, and the
// termination test's refinement leaves a bound multiplier of the wrong sign as it is). The
// barrier's multipliers are the reference for the convention: every model runs with algorithms
// 1, 3 and 4.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "problem_model.h"

namespace {

constexpr double kInf = QB_INFINITY;

struct HessEntry {
  int i, j;
  double coef;  // coef * x_i * x_j in the objective
};

// min sum coef x_i x_j + lin^T x  s.t.  xl <= x <= xu, cl <= A x <= cu (A dense, m x n). The
// multipliers that hold at xStar are base + t * ray for every t >= 0 (ray empty: base is the
// only one); t is read from entry rayEntry (where ray has a 1).
struct SignCase {
  const char *name;
  int n, m;
  std::vector<HessEntry> hess;
  std::vector<double> lin, xl, xu, A, cl, cu;
  std::vector<double> xStar;
  std::vector<double> base, ray;  // m row multipliers, then n bound multipliers
  int rayEntry;
};

const std::vector<SignCase> &signCases() {
  static const std::vector<SignCase> cases = {
      // min 1/2 (x0 + 2 x1)^2 + 15 (x0 + 2 x1)  s.t.  2 x0 + 2 x1 = -18, x0 >= -3.7, x1 >= -6.7.
      // g = (s + 15) (1, 2) with s = x0 + 2 x1 vanishes at s = -15; with x0 + x1 = -9 that is
      // x = (-3, -6), both bounds inactive. g = 0 and the row's gradient alone cancels nothing:
      // every multiplier is 0. The active set returned +5e-9 for the lower bound of x0.
      {"BoundOfAnInactiveVariable", 2, 1,
       {{0, 0, 0.5}, {0, 1, 2.0}, {1, 1, 2.0}},
       {15.0, 30.0},
       {-3.7, -6.7}, {kInf, kInf},
       {2.0, 2.0},
       {-18.0}, {-18.0},
       {-3.0, -6.0},
       {0.0, 0.0, 0.0}, {}, -1},
      // min 1/2 (x0 - 2 x1 + 2 x2)^2 + 14 x0 - 26 x1 + 24 x2  s.t.  -2 x0 + 2 x2 <= 12.5,
      // -x0 <= 6, 2 x0 - x1 - 2 x2 <= -14.5, x0 >= -6.7, x1 <= 3, x2 >= -0.7.
      // At x = (-6, 3, 0): s = -12, g = -12 (1, -2, 2) + (14, -26, 24) = (2, -2, 0). Active are
      // row 1 (-x0 = 6) and the upper bound of x1; rows 0 (12) and 2 (-15) are not. Stationarity:
      // 2 - lambda_1 = 0 and -2 + lambda_x1 = 0, so lambda_1 = 2, lambda_x1 = 2, the rest 0; a
      // feasible direction (a >= 0, b <= 0) has g.d = 2a - 2b > 0 unless it changes s, which
      // raises f: the optimum is unique. The active set returned -4e-9 for the inactive row 0.
      {"InactiveUpperRow", 3, 3,
       {{0, 0, 0.5}, {0, 1, -2.0}, {0, 2, 2.0}, {1, 1, 2.0}, {1, 2, -4.0}, {2, 2, 2.0}},
       {14.0, -26.0, 24.0},
       {-6.7, -kInf, -0.7}, {kInf, 3.0, kInf},
       {-2.0, 0.0, 2.0, -1.0, 0.0, 0.0, 2.0, -1.0, -2.0},
       {-kInf, -kInf, -kInf}, {12.5, 6.0, -14.5},
       {-6.0, 3.0, 0.0},
       {0.0, 2.0, 0.0, 0.0, 2.0, 0.0}, {}, -1},
      // min 1/2 (x0 - x1 + x2)^2 + 3 x0 - 2 x1 + 5 x2  s.t.  -12 <= 2 x2 <= -9, x0 - 2 x2 >= 9,
      // -5 <= x0 <= -3, x1 >= -6, x2 >= -6.7.
      // The rows leave x2 = -6 and x0 = -3 only; in x1, f = 1/2 (x1 + 9)^2 - 2 x1 + c rises from
      // x1 = -6 (derivative 1): x = (-3, -6, -6), g = -3 (1, -1, 1) + (3, -2, 5) = (0, 1, 2).
      // Active: both rows at their lower bounds, x0 at its upper and x1 at its lower bound.
      // Stationarity: lambda_1 + lambda_x0 = 0, 1 + lambda_x1 = 0, 2 + 2 lambda_0 - 2 lambda_1 = 0
      // with lambda_0, lambda_1, lambda_x1 <= 0 and lambda_x0 >= 0: lambda_1 = -t,
      // lambda_0 = -1 - t, lambda_x0 = t, lambda_x1 = -1 for t >= 0. SQP returned lambda_1 = +3e-10.
      {"LowerRowOfADegenerateVertex", 3, 2,
       {{0, 0, 0.5}, {0, 1, -1.0}, {0, 2, 1.0}, {1, 1, 0.5}, {1, 2, -1.0}, {2, 2, 0.5}},
       {3.0, -2.0, 5.0},
       {-5.0, -6.0, -6.7}, {-3.0, kInf, kInf},
       {0.0, 0.0, 2.0, 1.0, 0.0, -2.0},
       {-12.0, 9.0}, {-9.0, kInf},
       {-3.0, -6.0, -6.0},
       {-1.0, 0.0, 0.0, -1.0, 0.0}, {-1.0, -1.0, 1.0, 0.0, 0.0}, 2},
      // min 2.5 x0^2 + 2 x1^2 - 2 x1 x2 + 0.5 x2^2 + 16 x0 - 6 x1 + 5 x2  s.t.
      // -4 <= 2 x0 + x1 <= -1, 0 <= x0 - x1 + 2 x2 <= 3, -13 <= 2 x0 - 2 x1 <= -10, x2 <= 3.5,
      // 2 x1 <= 6.5, -5 <= x0 <= -3, x1 = 3, x2 <= 3.
      // With x1 = 3, row 1 asks x0 + 2 x2 >= 3 while x0 <= -3 and x2 <= 3: x = (-3, 3, 3) is the
      // only feasible point, g = (5 x0 + 16, 4 x1 - 2 x2 - 6, -2 x1 + x2 + 5) = (1, 0, 2). Active:
      // row 1 at its lower bound, the upper bounds of x0 and x2, the fixed x1. Stationarity:
      // 1 + lambda_1 + lambda_x0 = 0, -lambda_1 + lambda_x1 = 0, 2 + 2 lambda_1 + lambda_x2 = 0
      // with lambda_1 <= 0, lambda_x0 >= 0, lambda_x2 >= 0: lambda_1 = -1 - t, lambda_x0 = t,
      // lambda_x1 = -1 - t, lambda_x2 = 2 t for t >= 0. SQP returned lambda_x2 = -1e-9.
      {"UpperBoundOfADegenerateVertex", 3, 5,
       {{0, 0, 2.5}, {1, 1, 2.0}, {1, 2, -2.0}, {2, 2, 0.5}},
       {16.0, -6.0, 5.0},
       {-5.0, 3.0, -kInf}, {-3.0, 3.0, 3.0},
       {2.0, 1.0, 0.0, 1.0, -1.0, 2.0, 2.0, -2.0, 0.0, 0.0, 0.0, 1.0, 0.0, 2.0, 0.0},
       {-4.0, 0.0, -13.0, -kInf, -kInf}, {-1.0, 3.0, -10.0, 3.5, 6.5},
       {-3.0, 3.0, 3.0},
       {0.0, -1.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0}, {0.0, -1.0, 0.0, 0.0, 0.0, 1.0, -1.0, 2.0}, 5},
  };
  return cases;
}

qbtest::QuietSolve solveCase(const SignCase &c, int algorithm, int presolve) {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "algorithm", algorithm);
  QB_set_int_param_by_name(kc, "presolve", presolve);
  std::vector<int> hi, hj, jr, jc;
  std::vector<double> hv, jv;
  for (const HessEntry &e : c.hess) {
    hi.push_back(e.i);
    hj.push_back(e.j);
    hv.push_back(e.coef);
  }
  for (int i = 0; i < c.m; ++i)
    for (int j = 0; j < c.n; ++j)
      if (c.A[i * c.n + j] != 0.0) {
        jr.push_back(i);
        jc.push_back(j);
        jv.push_back(c.A[i * c.n + j]);
      }
  EXPECT_EQ(QB_load_qp(kc, c.n, c.lin.data(), c.xl.data(), c.xu.data(), c.m, c.cl.data(), c.cu.data(),
                       static_cast<int64_t>(jv.size()), jr.data(), jc.data(), jv.data(),
                       static_cast<int64_t>(hv.size()), hi.data(), hj.data(), hv.data()),
            0);
  const qbtest::QuietSolve r = qbtest::solveAndRead(kc);
  QB_free(&kc);
  return r;
}

// Largest |g + A^T lambda_c + lambda_b| at x, g from the model's own data.
double stationarity(const SignCase &c, const qbtest::QuietSolve &r) {
  std::vector<double> res(c.lin);
  for (const HessEntry &e : c.hess) {
    res[e.i] += e.coef * r.x[e.j];
    res[e.j] += e.coef * r.x[e.i];
  }
  for (int i = 0; i < c.m; ++i)
    for (int j = 0; j < c.n; ++j) res[j] += c.A[i * c.n + j] * r.lambda[i];
  double worst = 0.0;
  for (int j = 0; j < c.n; ++j) worst = fmax(worst, fabs(res[j] + r.lambda[c.m + j]));
  return worst;
}

TEST(ResultMultiplierSigns, EveryAlgorithmReturnsTheHostSignsOnDegenerateQPs) {
  for (const SignCase &c : signCases()) {
    for (int algorithm : {1, 3, 4}) {
      SCOPED_TRACE(std::string(c.name) + ", algorithm " + std::to_string(algorithm));
      const qbtest::QuietSolve r = solveCase(c, algorithm, 0);
      ASSERT_EQ(r.rc, 0);
      for (int j = 0; j < c.n; ++j) EXPECT_NEAR(r.x[j], c.xStar[j], 1e-6) << "x" << j;
      // Signs, without a tolerance: a side without a bound holds nothing.
      for (int k = 0; k < c.m + c.n; ++k) {
        const bool row = k < c.m;
        const double lo = row ? c.cl[k] : c.xl[k - c.m], up = row ? c.cu[k] : c.xu[k - c.m];
        if (lo == up) continue;
        const std::string item = (row ? "row " : "bound of x") + std::to_string(row ? k : k - c.m);
        if (lo <= -kInf) {
          EXPECT_GE(r.lambda[k], 0.0) << item;
        }
        if (up >= kInf) {
          EXPECT_LE(r.lambda[k], 0.0) << item;
        }
      }
      EXPECT_LE(stationarity(c, r), 1e-6);
      // The hand-computed multipliers: base + t ray with t >= 0 (the barrier ends inside, with
      // multipliers of inactive items at its tolerance).
      const double t = c.ray.empty() ? 0.0 : r.lambda[c.rayEntry] - c.base[c.rayEntry];
      EXPECT_GE(t, -1e-9);
      for (int k = 0; k < c.m + c.n; ++k) {
        const double want = c.base[k] + (c.ray.empty() ? 0.0 : t * c.ray[k]);
        EXPECT_NEAR(r.lambda[k], want, 1e-5 * fmax(1.0, fabs(want))) << "multiplier " << k;
      }
    }
  }
}

}  // namespace
