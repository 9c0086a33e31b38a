// Small mixed-integer LPs given as data, solved end to end through QB_load_lp and QB_solve, and
// the check of a returned point against that data: bounds, rows, integrality and the optimum
// each model is built to have.
#pragma once

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

extern "C" {
#include "xquembra.h"
}

namespace milp_model {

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

struct Result {
  int rc = 1;
  double obj = 0.0;
  std::vector<double> x;
};

// Solves m with the integer parameter param set to value (and a 20 s MIP time limit).
inline Result solve(const Model &m, int param, int value) {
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
  QB_set_int_param(kc, param, value);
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

inline double rowSlack(double b) { return 1e-6 * fmax(1.0, fabs(b)); }

// The point keeps every bound (to 1e-6), every row (to 1e-6 relative) and integrality (to 1e-6),
// and its objective, computed here and as reported, is the model's optimum (to 1e-9 relative).
inline void expectOptimalPoint(const Model &m, const Result &r) {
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
    EXPECT_GE(a, row.lo - rowSlack(row.lo));
    EXPECT_LE(a, row.up + rowSlack(row.up));
  }
  double obj = 0.0;
  for (size_t j = 0; j < m.cost.size(); ++j) obj += m.cost[j] * r.x[j];
  EXPECT_NEAR(obj, m.optimum, 1e-9 * fmax(1.0, fabs(m.optimum)));
  EXPECT_NEAR(r.obj, m.optimum, 1e-9 * fmax(1.0, fabs(m.optimum)));
}

}  // namespace milp_model
