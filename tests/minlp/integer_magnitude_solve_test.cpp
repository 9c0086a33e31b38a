// Integer variables whose values lie beyond the 32-bit int range (1e10, 1e15, past 2^53), solved
// end to end through QB_solve by each mixed-integer method. A point returned with rc 0 must keep
// every bound, every row and integrality, checked here from the model data, and reach the
// optimum each model is built to have (MISQP may end on a feasible point with a step below
// xtol instead).
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

extern "C" {
#include "xquembra.h"
}

namespace {

struct Row {
  double lo, up;
  std::vector<int> vars;
  std::vector<double> coefs;
};

struct Model {
  const char *name;
  std::vector<double> cost, lo, up;
  std::vector<int> integer;  // 1 for an integer variable
  std::vector<Row> rows;
  double optimum;  // known from the construction
};

const double kInf = QB_INFINITY;
const double k2p53 = 9007199254740992.0;  // 2^53

// x >= 1e10 + 0.5 takes its optimum at the next integer, 1e10 + 1.
// x >= 1e10 with 1e15 x <= 1e25 leaves 1e10 as the only feasible point (cost 1e-15 x).
// x fixed at 1e15 (or at 2^53 + 2) while y >= 0.5, y integer in [0, 10], minimising y: y = 1.
// x >= 2^53 + 2, minimising x: every double from 2^52 on is an integer, x = 2^53 + 2.
const Model kModels[] = {
    {"lower_1e10_plus_half", {1.0}, {1e10 + 0.5}, {kInf}, {1}, {}, 1e10 + 1.0},
    {"lower_1e10_row", {1e-15}, {1e10}, {kInf}, {1}, {{-kInf, 1e25, {0}, {1e15}}}, 1e-5},
    {"fixed_1e15", {0.0, 1.0}, {1e15, 0.0}, {1e15, 10.0}, {1, 1}, {{0.5, kInf, {1}, {1.0}}}, 1.0},
    {"fixed_2p53_plus_2", {0.0, 1.0}, {k2p53 + 2.0, 0.0}, {k2p53 + 2.0, 10.0}, {1, 1},
     {{0.5, kInf, {1}, {1.0}}}, 1.0},
    {"lower_2p53_plus_2", {1.0}, {k2p53 + 2.0}, {kInf}, {1}, {}, k2p53 + 2.0},
};

struct Result {
  int rc = 1;
  double obj = 0.0;
  std::vector<double> x;
};

Result solve(const Model &m, int method) {
  Result r;
  const int n = static_cast<int>(m.cost.size()), rows = static_cast<int>(m.rows.size());
  std::vector<double> clo, cup, coefs;
  std::vector<int> cons, vars;
  for (int i = 0; i < rows; ++i) {
    clo.push_back(m.rows[i].lo);
    cup.push_back(m.rows[i].up);
    for (size_t k = 0; k < m.rows[i].vars.size(); ++k) {
      cons.push_back(i);
      vars.push_back(m.rows[i].vars[k]);
      coefs.push_back(m.rows[i].coefs[k]);
    }
  }
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return r;
  QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
  QB_set_int_param(kc, QB_PARAM_MIP_METHOD, method);
  QB_set_double_param_by_name(kc, "mip_maxtime_real", 20.0);
  r.x.assign(n, 0.0);
  if (QB_load_lp(kc, n, m.cost.data(), m.lo.data(), m.up.data(), rows, clo.data(), cup.data(),
                 static_cast<int64_t>(coefs.size()), cons.data(), vars.data(), coefs.data()) == 0) {
    for (int j = 0; j < n; ++j)
      if (m.integer[j]) QB_set_var_type(kc, j, QB_VARTYPE_INTEGER);
    r.rc = QB_solve(kc);
    QB_get_var_primal_values_all(kc, r.x.data());
    QB_get_obj_value(kc, &r.obj);
  }
  QB_free(&kc);
  return r;
}

double slack(double b) { return 1e-6 * fmax(1.0, fabs(b)); }

TEST(IntegerMagnitudeSolve, PointKeepsBoundsRowsAndIntegrality) {
  for (const Model &m : kModels) {
    for (int method : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << m.name << " mip_method " << method);
      const Result r = solve(m, method);
      // MISQP may stop on a step below xtol (-101): a step of one is small beside 1e10.
      const bool feasibleEnd = r.rc == 0 || (method == 3 && r.rc == QB_RC_FEAS_STEP_BELOW_XTOL);
      EXPECT_TRUE(feasibleEnd) << "rc " << r.rc;
      if (!feasibleEnd) continue;
      for (size_t j = 0; j < m.cost.size(); ++j) {
        EXPECT_GE(r.x[j], m.lo[j] - 1e-6) << "x[" << j << "]";
        EXPECT_LE(r.x[j], m.up[j] + 1e-6) << "x[" << j << "]";
        if (m.integer[j]) {
          EXPECT_LE(fabs(r.x[j] - nearbyint(r.x[j])), 1e-6) << "x[" << j << "] = " << r.x[j];
        }
      }
      for (const Row &row : m.rows) {
        double a = 0.0;
        for (size_t k = 0; k < row.vars.size(); ++k) a += row.coefs[k] * r.x[row.vars[k]];
        EXPECT_GE(a, row.lo - slack(row.lo));
        EXPECT_LE(a, row.up + slack(row.up));
      }
      double obj = 0.0;
      for (size_t j = 0; j < m.cost.size(); ++j) obj += m.cost[j] * r.x[j];
      EXPECT_NEAR(obj, m.optimum, 1e-9 * fmax(1.0, fabs(m.optimum)));
      EXPECT_NEAR(r.obj, m.optimum, 1e-9 * fmax(1.0, fabs(m.optimum)));
    }
  }
}

}  // namespace
