// Direct solves of LPs with an optimum whose run (bar_feasible get) meets a feasible point, leaves
// it, and stalls at points off the rows. The feasible point met proves the LP feasible: the run
// must not end with an infeasibility verdict, and a point it calls feasible must meet the rows.
// Each model carries a feasible point p, checked here before the solves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "xquembra.h"

namespace {

const double kInf = QB_INFINITY;

struct Row {
  std::vector<std::pair<int, double>> a;
  double lo, up;
};

struct FeasibleLp {
  const char *name;
  std::vector<double> c, xl, xu;
  std::vector<Row> rows;
  std::vector<double> p;  // a feasible point
};

// Largest violation of the rows and bounds of m at x.
double violation(const FeasibleLp &m, const std::vector<double> &x) {
  double v = 0.0;
  for (size_t j = 0; j < x.size(); ++j) v = std::fmax(v, std::fmax(m.xl[j] - x[j], x[j] - m.xu[j]));
  for (const Row &r : m.rows) {
    double s = 0.0;
    for (auto &e : r.a) s += e.second * x[static_cast<size_t>(e.first)];
    v = std::fmax(v, std::fmax(r.lo - s, s - r.up));
  }
  return v;
}

// An LP of the random LP harness: with bar_feasible 2 and presolve off its run met a feasible
// point, left it, and stalled 5e-5 off an equality row, ending "infeasible, no progress" (-202).
const std::vector<FeasibleLp> &models() {
  static const std::vector<FeasibleLp> list = {
      {"lp_leaves_its_feasible_point",
       {-2.7108254505250202, 0, 2.0423069814868846, -9.5455524634087023, -4.5324254857177166, -2.9634504501191627,
        -7.5651037612084604, -5.6634146829503882},
       {-kInf, -kInf, -2, -5, -kInf, 0, 3.25, -0.5},
       {kInf, -1.5, kInf, -5, 0.25, 0, kInf, -0.5},
       {{{{4, 1.6719724557846014},
          {2, -0.9831005255027403},
          {6, 3.3626158478843511},
          {3, 2.9748006153923292},
          {0, 1.0},
          {7, 2.0}},
         -5.0013829866793298,
         -5.0013829866793298},
        {{{6, 2.0}}, 4.3982409391589083, 6.5},
        {{{7, -3.1573437563098579}, {2, 3.0}, {6, -1.0}}, 0.94562743379366232, 0.94562743379366232}},
       {4.2084883620922344, -4.3394563794133774, 0.87231851854624454, -5, -2.0375891789717193, 0, 3.25, -0.5}},
  };
  return list;
}

TEST(BarrierLpFeasibleKeptPoint, ModelsHaveAFeasiblePoint) {
  for (const FeasibleLp &m : models()) EXPECT_LE(violation(m, m.p), 1e-14) << m.name;
}

TEST(BarrierLpFeasibleKeptPoint, DirectGivesNoInfeasibilityVerdictOnAFeasibleLp) {
  for (const FeasibleLp &m : models())
    for (int presolve : {0, 1})
      for (int feasibleMode : {0, 2}) {
        QBX_context *kc = nullptr;
        ASSERT_EQ(QB_new(&kc), 0);
        QB_set_int_param_by_name(kc, "outlev", 0);
        QB_set_int_param_by_name(kc, "algorithm", 1);
        QB_set_int_param_by_name(kc, "presolve", presolve);
        QB_set_int_param_by_name(kc, "bar_feasible", feasibleMode);
        std::vector<double> rl, ru, a;
        std::vector<int> ri, ci;
        for (size_t i = 0; i < m.rows.size(); ++i) {
          rl.push_back(m.rows[i].lo);
          ru.push_back(m.rows[i].up);
          for (auto &e : m.rows[i].a) {
            ri.push_back(static_cast<int>(i));
            ci.push_back(e.first);
            a.push_back(e.second);
          }
        }
        const int n = static_cast<int>(m.c.size());
        ASSERT_EQ(QB_load_lp(kc, n, m.c.data(), m.xl.data(), m.xu.data(), static_cast<int>(m.rows.size()), rl.data(),
                             ru.data(), static_cast<int64_t>(a.size()), ri.data(), ci.data(), a.data()),
                  0);
        const int rc = QB_solve(kc);
        std::vector<double> x(static_cast<size_t>(n));
        QB_get_var_primal_values_all(kc, x.data());
        QB_free(&kc);
        const char *what = m.name;
        EXPECT_FALSE(rc <= QB_RC_INFEAS_CONVERGED && rc >= QB_RC_INFEAS_VAR_BOUNDS)
            << what << " presolve " << presolve << " bar_feasible " << feasibleMode << " rc " << rc;
        EXPECT_NE(rc, QB_RC_UNBOUNDED_OR_INFEASIBLE) << what;
        EXPECT_NE(rc, QB_RC_UNBOUNDED_DETECTED) << what;
        // Start error below 3 here: the feasibility tolerance is at most 3e-6.
        if (rc == 0 || (rc <= QB_RC_FEAS_DUAL_NOT_MET && rc >= QB_RC_FEAS_OBJ_BELOW_FTOL)) {
          EXPECT_LE(violation(m, x), 1e-5) << what << " presolve " << presolve << " bar_feasible " << feasibleMode;
        }
      }
}

}  // namespace
