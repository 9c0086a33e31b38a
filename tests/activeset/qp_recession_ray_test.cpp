// The recession LP of a QP: a direction is returned exactly when one keeps every bound and row
// on its side, has H d = 0 and lowers the objective; each returned direction is checked on the
// case's data (the full symmetric H made from the stored triangle).
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "activeset/qp_recession_ray.h"
#include "as_manual_state.h"

namespace {

struct RecessionCase {
  const char *name;
  int n, mE, mI;
  std::vector<double> J;  // dense rows, mE equalities (J d = 0) then mI inequalities (J d >= 0)
  std::vector<int32_t> kinds;
  std::vector<int32_t> hr, hc;  // one triangle of H
  std::vector<double> hv;
  std::vector<double> g;
  bool ray;
};

void expectRayOfCase(const RecessionCase &q, const double *d) {
  double slope = 0.0, largest = 0.0;
  for (int j = 0; j < q.n; ++j) {
    slope += q.g[j] * d[j];
    largest = fmax(largest, fabs(d[j]));
    if (q.kinds[j] == 1 || q.kinds[j] >= 3) {
      EXPECT_GE(d[j], 0.0) << j;
    }
    if (q.kinds[j] == 2 || q.kinds[j] >= 3) {
      EXPECT_LE(d[j], 0.0) << j;
    }
  }
  EXPECT_LE(largest, 1.0);
  EXPECT_LT(slope, -0.1);
  std::vector<double> Hd(static_cast<size_t>(q.n), 0.0);
  for (size_t k = 0; k < q.hv.size(); ++k) {
    Hd[q.hr[k]] += q.hv[k] * d[q.hc[k]];
    if (q.hr[k] != q.hc[k]) Hd[q.hc[k]] += q.hv[k] * d[q.hr[k]];
  }
  for (int j = 0; j < q.n; ++j) EXPECT_NEAR(Hd[j], 0.0, 1e-12) << j;
  for (int r = 0; r < q.mE + q.mI; ++r) {
    double Jd = 0.0;
    for (int j = 0; j < q.n; ++j) Jd += q.J[static_cast<size_t>(r) * q.n + j] * d[j];
    if (r < q.mE) {
      EXPECT_NEAR(Jd, 0.0, 1e-12) << r;
    } else {
      EXPECT_GE(Jd, -1e-12) << r;
    }
  }
}

TEST(QpRecessionRay, FindsARayExactlyWhenTheConeHoldsOne) {
  const RecessionCase cases[] = {
      // x1 is flat and free, the objective falls as it goes down.
      {"free flat variable", 2, 0, 0, {}, {0, 0}, {0}, {0}, {1.0}, {0.0, 1.0}, true},
      // Its lower bound leaves only directions along which the objective rises.
      {"lower bound on the flat variable", 2, 0, 0, {}, {0, 1}, {0}, {0}, {1.0}, {0.0, 1.0}, false},
      // Both bounds (and a fixed variable) allow no move at all.
      {"two-sided and fixed", 2, 0, 0, {}, {3, 4}, {0}, {0}, {1.0}, {0.0, 1.0}, false},
      // An equality row ties the flat variable to the curved one, which cannot move.
      {"equality row to the curved variable", 2, 1, 0, {1.0, 1.0}, {0, 0}, {0}, {0}, {1.0}, {0.0, 1.0}, false},
      // An inequality row that the falling direction keeps: -x1 >= b.
      {"inequality row kept", 2, 0, 1, {0.0, -1.0}, {0, 0}, {0}, {0}, {1.0}, {0.0, 1.0}, true},
      // An inequality row that the falling direction would leave: x1 >= b.
      {"inequality row left", 2, 0, 1, {0.0, 1.0}, {0, 0}, {0}, {0}, {1.0}, {0.0, 1.0}, false},
      // (x0 + x1)^2 stored as one triangle: flat along (1, -1) only, and the objective falls
      // along (-1, 1); read from one triangle alone, H would have no flat direction but x0's.
      {"off-diagonal entry", 2, 0, 0, {}, {0, 0}, {0, 0, 1}, {0, 1, 1}, {2.0, 2.0, 2.0}, {1.0, 0.0}, true},
      // No Hessian entries: a bounded LP direction is still a ray when the cost falls along it.
      {"flat objective", 3, 1, 0, {1.0, -1.0, 0.0}, {1, 0, 2}, {}, {}, {}, {-1.0, -1.0, 0.5}, true},
  };
  for (const RecessionCase &q : cases) {
    SCOPED_TRACE(q.name);
    astest::State t(q.n, q.mE, q.mI, q.J, q.kinds);
    if (!q.hv.empty()) t.hessian(q.hr, q.hc, q.hv);
    for (int j = 0; j < q.n; ++j) t.s().g[j] = q.g[j];
    const double *d = nullptr;
    ASSERT_EQ(lockedCall(t.kc, "ray", [&] {
                d = qpRecessionRayLP(t.kc);
                return 0;
              }),
              0);
    EXPECT_EQ(d != nullptr, q.ray);
    if (d != nullptr) expectRayOfCase(q, d);
  }
}

}  // namespace
