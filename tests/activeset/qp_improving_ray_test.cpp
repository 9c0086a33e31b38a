// Convex QPs unbounded along a ray d (H d = 0, c'd < 0, every row keeps its value along d). The
// active-set runs went out along the ray, 7 times farther each iteration, until the rounding of
// the quadratic's terms (of size |H| |x|^2 eps) swamped the objective's fall and that of the
// rows' sums read as infeasibility: they ended "infeasible" (-200) or stalled (-101) with the
// objective near -1e18, short of objrange, or walked on with capped steps to the iteration
// limit. The accepted step along the ray, taken to a feasible
// point while objective and rows were still exact, proves the QP unbounded. Where the steps
// also moved along bounded directions (a curved part settling towards its own minimum while the
// run headed out), no step showed the ray to the rounding, and the run stalled at a feasible
// point: the recession LP of the QP finds the ray there.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "xquembra.h"

namespace {

constexpr double kInf = QB_INFINITY;

struct RayQp {
  const char *name;
  std::vector<double> c, xl, xu, rl, ru;
  std::vector<int> jr, jc;
  std::vector<double> jv;
  std::vector<int> hr, hc;  // objective entries coef x_i x_j
  std::vector<double> hv;
  std::vector<double> x0, d;  // a feasible point and the ray
  std::vector<int> presolves;
};

// The ray of the case, checked on its data: x0 feasible, d keeps every row and bound, the
// objective's quadratic part is flat along d and its slope c'd + 2 x0'H d is negative.
void expectImprovingRay(const RayQp &q) {
  const size_t n = q.c.size();
  double slope = 0.0, curvature = 0.0;
  for (size_t j = 0; j < n; ++j) {
    slope += q.c[j] * q.d[j];
    EXPECT_GE(q.x0[j], q.xl[j]);
    EXPECT_LE(q.x0[j], q.xu[j]);
    if (q.xl[j] > -kInf) {
      EXPECT_GE(q.d[j], 0.0);
    }
    if (q.xu[j] < kInf) {
      EXPECT_LE(q.d[j], 0.0);
    }
  }
  for (size_t k = 0; k < q.hv.size(); ++k) {
    const int i = q.hr[k], j = q.hc[k];
    curvature += q.hv[k] * q.d[i] * q.d[j];
    slope += q.hv[k] * (q.x0[i] * q.d[j] + q.d[i] * q.x0[j]);
  }
  EXPECT_EQ(curvature, 0.0);
  EXPECT_LT(slope, 0.0);
  std::vector<double> ax(q.rl.size(), 0.0), ad(q.rl.size(), 0.0);
  for (size_t k = 0; k < q.jv.size(); ++k) {
    ax[q.jr[k]] += q.jv[k] * q.x0[q.jc[k]];
    ad[q.jr[k]] += q.jv[k] * q.d[q.jc[k]];
  }
  for (size_t i = 0; i < q.rl.size(); ++i) {
    EXPECT_NEAR(ad[i], 0.0, 1e-15);
    EXPECT_GE(ax[i], q.rl[i] - 1e-12);
    EXPECT_LE(ax[i], q.ru[i] + 1e-12);
  }
}

TEST(QpImprovingRay, RunsFarOutAlongTheRayEndUnbounded) {
  const RayQp cases[] = {
      // -200 without presolve: x0 and x2 move along the equality row, x1 alone is curved.
      {"equality row",
       {0.16322361333790575, 0.0, -2.4704029516672383},
       {-kInf, -kInf, -kInf},
       {kInf, kInf, kInf},
       {-21.665},
       {-21.665},
       {0, 0},
       {0, 2},
       {-1.75, -14.0},
       {1},
       {1},
       {0.0625},
       {-1.22, -2.16, 1.7},
       {-4.0, 0.0, 0.5},
       {0}},
      // -101 without presolve: no rows, the curved part (0.75 x0 + 0.75 x2)^2.
      {"no rows",
       {-6.8500125079640073, 0.84010006371206258, -8.7449874920359925},
       {-kInf, -kInf, -kInf},
       {kInf, kInf, kInf},
       {},
       {},
       {},
       {},
       {},
       {0, 0, 2},
       {0, 2, 2},
       {0.5625, 1.125, 0.5625},
       {0.42, -4.43, -0.76},
       {0.5, -4.0, -0.5},
       {0}},
      // -200 with and without presolve: a range row; presolve fixes x0 and leaves no Hessian.
      {"range row, fixed curved variable",
       {0.0, 0.01798278234211903, 2.4960086088289404},
       {3.8, -kInf, -kInf},
       {3.8, kInf, kInf},
       {4.96125},
       {7.36125},
       {0, 0},
       {1, 2},
       {-2.625, -5.25},
       {0},
       {0},
       {0.390625},
       {3.8, 4.81, -3.35},
       {0.0, 1.0, -0.5},
       {0, 1}},
      // -101 without presolve: each step along the ray also crosses the valley of the curved
      // part, there and back in turn, and no single step is a ray; the run stalls near 1e7.
      {"zigzag steps",
       {0.0, 17.65533224808501, -2.2176545153198557, 0.045664496170035825, 0.0, 1.3},
       {-kInf, -kInf, -kInf, -kInf, -kInf, -kInf},
       {kInf, kInf, kInf, kInf, -1.6, kInf},
       {-8.46875, 10.53},
       {-8.46875, 10.53},
       {0, 0, 1, 1},
       {0, 5, 4, 5},
       {-3.125, 2.5, -2.625, 2.75},
       {0, 1, 1, 3, 1, 2},
       {0, 1, 3, 3, 2, 2},
       {1.265625, 50.5625, -1.5625, 0.390625, -12.25, 0.765625},
       {3.07, -4.32, -0.22, 0.35, -3.54, 0.45},
       {0.0, -0.5, -4.0, -1.0, 0.0, 0.0},
       {0}},
      // -410 without presolve: steps capped at 1e15 walk on along the free x0, objrange out of
      // reach within the iteration limit.
      {"iteration limit",
       {0.012145362571620823, 0.0, 0.0, 0.0, 1.17},
       {-kInf, 1.09, -kInf, -kInf, -kInf},
       {kInf, kInf, kInf, kInf, 1.86},
       {16.71125, -9.4425, 12.0325},
       {kInf, -9.4425, kInf},
       {0, 0, 1, 1, 2, 2},
       {1, 2, 2, 4, 1, 3},
       {2.375, 3.25, -2.25, 0.5, 0.25, 3.375},
       {1, 1, 3},
       {1, 3, 3},
       {1.265625, 2.53125, 1.265625},
       {2.82, 1.09, 4.61, 3.92, 1.86},
       {-4.0, 0.0, 0.0, 0.0, 0.0},
       {0}},
      // -101 with presolve: the curved part in x0..x3 settles while the run heads out along
      // x0, x1 and x4; every step misses the ray by what that part still moves.
      {"curved part settling, range rows",
       {-5.07928892424318, -1.2753443030272997, 0.0, -23.665625, -0.012844303027297999, 1.37},
       {-kInf, -kInf, -kInf, -kInf, -kInf, -kInf},
       {kInf, kInf, kInf, kInf, kInf, kInf},
       {14.841250000000006, 6.58875, -kInf, -8.901250000000001},
       {37.34125, 6.58875, 9.237499999999997, kInf},
       {0, 0, 0, 0, 0, 1, 1, 2, 2, 2, 3},
       {0, 1, 2, 3, 4, 2, 5, 0, 1, 5, 5},
       {5.5, 1.0, -1.375, 0.625, 0.375, -0.75, -2.125, -2.375, -0.59375, -3.75, 2.625},
       {0, 0, 0, 0, 1, 1, 1, 2, 2, 3},
       {0, 1, 2, 3, 1, 2, 3, 2, 3, 3},
       {14.75, 7.375, -4.5, 6.0, 0.921875, -1.125, 1.5, 2.25, -6.0, 4.0625},
       {4.96, 0.96, -0.03, -0.34, -1.94, -3.09},
       {-0.5, 2.0, 0.0, 0.0, 2.0, 0.0},
       {0, 1}},
      // -101 without presolve: no rows; the curved parts settle while the run heads out along
      // x11, x13 and x15.
      {"curved part settling, bounds only",
       {0.0, 2.5, 0.0, -13.42, 0.0, -2.0, 0.0, 0.0, 1.9, 14.829999999999998, 0.0, -14.194034780679925, -2.69,
        -1.3116228262075047, 0.0, -117.44324565241502},
       {-kInf, -kInf, -kInf, -kInf, -kInf, -3.59, -kInf, -1.69, -0.58, -kInf, -kInf, -kInf, -4.66, -kInf,
        -1.6600000000000001, -3.01},
       {kInf, kInf, kInf, kInf, kInf, kInf, 5.9399999999999995, kInf, kInf, kInf, kInf, kInf, -2.31, kInf, kInf,
        kInf},
       {},
       {},
       {},
       {},
       {},
       {3, 3, 3, 3, 5, 7, 7, 9, 9, 9, 11, 11, 12, 15},
       {3, 9, 11, 15, 5, 7, 12, 9, 11, 15, 11, 15, 12, 15},
       {1.890625, -3.4375, 4.125, 33.0, 1.5625, 0.0625, 0.9375, 1.5625, -3.75, -30.0, 2.25, 36.0, 3.515625, 144.0},
       {-0.64, 2.03, -1.91, -4.31, -0.22, -3.59, 3.94, -1.69, -0.58, 0.14, 0.86, 3.87, -3.27, 0.37, 2.08, 0.7},
       {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -4.0, 0.0, 0.25, 0.0, 0.5},
       {0, 1}},
  };
  for (const RayQp &q : cases) {
    SCOPED_TRACE(q.name);
    expectImprovingRay(q);
    for (int presolve : q.presolves) {
      SCOPED_TRACE("presolve " + std::to_string(presolve));
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
      const int n = static_cast<int>(q.c.size()), m = static_cast<int>(q.rl.size());
      EXPECT_EQ(QB_load_qp(kc, n, q.c.data(), q.xl.data(), q.xu.data(), m, q.rl.data(), q.ru.data(),
                           static_cast<int64_t>(q.jv.size()), q.jr.data(), q.jc.data(), q.jv.data(),
                           static_cast<int64_t>(q.hv.size()), q.hr.data(), q.hc.data(), q.hv.data()),
                0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", 3), 0);
      EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", presolve), 0);
      EXPECT_EQ(QB_solve(kc), -300);
      QB_free(&kc);
    }
  }
}

}  // namespace
