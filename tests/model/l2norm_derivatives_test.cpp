// The derivative getters describe the host's constraints, L2-norm terms included: after a solve
// the Jacobian holds every (constraint, variable) pair of the linear and the norm parts once and
// the exact Hessian every pair of a norm term's variables, with the derivatives at the returned
// point (and multipliers), computed here from the model's data.
#include <math.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "model_fixture.h"

namespace {

struct LinearTerm {
  int con, var;
  double coef;
};
struct NormEntry {
  int coord, var;
  double coef;
};
struct QuadTerm {
  int var1, var2;
  double coef;  // coef * x_var1 * x_var2
};
struct ConeModelCase {
  const char *what;
  int n;
  std::vector<double> objective;  // linear, one per variable
  std::vector<QuadTerm> objQuad;
  std::vector<std::pair<double, double>> varBounds;
  std::vector<std::pair<double, double>> conBounds;
  std::vector<LinearTerm> linear;
  int normCon, nCoords;
  std::vector<NormEntry> norm;  // repeated (coord, var) pairs add up
  std::vector<double> constants;
  std::vector<double> apex;  // a point where A x + b = 0
};

std::vector<ConeModelCase> coneModelCases() {
  return {
      {"norm of two variables plus a linear term on a third", 3, {1, 1, 1}, {}, {{-1e20, 1e20}, {-1e20, 1e20}, {0.0, 1.0}},
       {{-1e20, 1.0}}, {{0, 2, 0.5}}, 0, 2,
       {{0, 0, 1.0}, {1, 1, 1.0}}, {}, {0.0, 0.0, 0.5}},
      {"norm row between linear rows, shifted, with a repeated entry and a linear term on a norm variable", 3,
       {1, -2, 1}, {{0, 0, 0.5}, {0, 2, 0.25}}, {{-1e20, 1e20}, {-1e20, 1e20}, {-1e20, 1e20}}, {{-3.0, 1e20}, {-1e20, 2.0}, {-1e20, 5.0}},
       {{0, 0, 1.0}, {0, 1, 1.0}, {0, 2, 1.0}, {1, 0, 0.3}, {2, 1, 1.0}, {2, 2, -1.0}}, 1, 3,
       {{0, 0, 2.0}, {0, 1, -1.0}, {1, 1, 1.0}, {1, 2, 0.5}, {2, 0, 0.5}, {2, 0, 0.5}}, {1.0, 0.0, 0.0},
       {0.0, 1.0, -2.0}},
      {"a constraint made of the norm alone", 2, {1, 1}, {}, {{-1e20, 1e20}, {-1e20, 1e20}}, {{-1e20, 1.0}}, {}, 0, 2,
       {{0, 0, 1.0}, {1, 1, 1.0}}, {}, {0.0, 0.0}},
  };
}

void buildModel(QBX_context *kc, const ConeModelCase &c) {
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  ASSERT_EQ(QB_add_vars(kc, c.n, nullptr), 0);
  for (int j = 0; j < c.n; ++j) {
    ASSERT_EQ(QB_add_obj_linear_term(kc, j, c.objective[j]), 0);
    ASSERT_EQ(QB_set_var_lobnd(kc, j, c.varBounds[j].first), 0);
    ASSERT_EQ(QB_set_var_upbnd(kc, j, c.varBounds[j].second), 0);
  }
  for (const QuadTerm &q : c.objQuad) ASSERT_EQ(QB_add_obj_quadratic_term(kc, q.var1, q.var2, q.coef), 0);
  ASSERT_EQ(QB_add_cons(kc, static_cast<int>(c.conBounds.size()), nullptr), 0);
  for (int i = 0; i < static_cast<int>(c.conBounds.size()); ++i) {
    ASSERT_EQ(QB_set_con_lobnd(kc, i, c.conBounds[i].first), 0);
    ASSERT_EQ(QB_set_con_upbnd(kc, i, c.conBounds[i].second), 0);
  }
  for (const LinearTerm &t : c.linear) ASSERT_EQ(QB_add_con_linear_term(kc, t.con, t.var, t.coef), 0);
  std::vector<int> coords, vars;
  std::vector<double> coefs;
  for (const NormEntry &e : c.norm) {
    coords.push_back(e.coord);
    vars.push_back(e.var);
    coefs.push_back(e.coef);
  }
  ASSERT_EQ(QB_add_con_L2norm(kc, c.normCon, c.nCoords, static_cast<int64_t>(c.norm.size()), coords.data(),
                              vars.data(), coefs.data(), c.constants.empty() ? nullptr : c.constants.data()),
            0);
}

// The Jacobian of the case's constraints at x, by (constraint, variable); a norm that is 0 at x
// contributes its subgradient 0.
std::map<std::pair<int, int>, double> expectedJacobian(const ConeModelCase &c, const std::vector<double> &x) {
  std::map<std::pair<int, int>, double> jac;
  for (const LinearTerm &t : c.linear) jac[{t.con, t.var}] += t.coef;
  std::vector<double> w(c.nCoords, 0.0);
  for (int i = 0; i < c.nCoords && !c.constants.empty(); ++i) w[i] = c.constants[i];
  for (const NormEntry &e : c.norm) w[e.coord] += e.coef * x[e.var];
  double norm = 0.0;
  for (double v : w) norm += v * v;
  norm = sqrt(norm);
  for (const NormEntry &e : c.norm) jac[{c.normCon, e.var}] += norm > 0.0 ? e.coef * w[e.coord] / norm : 0.0;
  return jac;
}

// Both getters against the expected Jacobian: each pair once, nothing missing, the same values
// from the older interface in the same order.
void checkGetters(QBX_context *kc, const ConeModelCase &c, const std::vector<double> &x, const char *where) {
  SCOPED_TRACE(where);
  const std::map<std::pair<int, int>, double> want = expectedJacobian(c, x);
  int64_t nnz = -1;
  ASSERT_EQ(QB_get_jacobian_nnz(kc, &nnz), 0);
  ASSERT_EQ(nnz, static_cast<int64_t>(want.size()));
  std::vector<int> cons(nnz), vars(nnz);
  std::vector<double> values(nnz), older(nnz);
  ASSERT_EQ(QB_get_jacobian_values(kc, cons.data(), vars.data(), values.data()), 0);
  ASSERT_EQ(QBX_get_jacobian_values(kc, older.data()), 0);
  std::set<std::pair<int, int>> seen;
  for (int64_t k = 0; k < nnz; ++k) {
    const std::pair<int, int> pair{cons[k], vars[k]};
    EXPECT_TRUE(seen.insert(pair).second) << "(" << cons[k] << ", " << vars[k] << ") twice";
    auto it = want.find(pair);
    ASSERT_NE(it, want.end()) << "(" << cons[k] << ", " << vars[k] << ") is not in the Jacobian";
    EXPECT_NEAR(values[k], it->second, 1e-12 * (1.0 + fabs(it->second))) << "(" << cons[k] << ", " << vars[k] << ")";
    EXPECT_EQ(older[k], values[k]) << "entry " << k;
  }
}

// Upper triangle of the Hessian of f + sum lambda_i c_i at x: the objective's quadratic terms
// and lambda[normCon] (A^T A / r - g g^T / r^3), w = A x + b, r = ||w||, g = A^T w; 0 where
// r = 0, the pairs of the norm's variables in the pattern all the same.
std::map<std::pair<int, int>, double> expectedHessian(const ConeModelCase &c, const std::vector<double> &x,
                                                      const std::vector<double> &lambda) {
  std::map<std::pair<int, int>, double> hess;
  for (const QuadTerm &q : c.objQuad)
    hess[{std::min(q.var1, q.var2), std::max(q.var1, q.var2)}] += q.var1 == q.var2 ? 2.0 * q.coef : q.coef;
  std::vector<double> w(c.nCoords, 0.0);
  for (int i = 0; i < c.nCoords && !c.constants.empty(); ++i) w[i] = c.constants[i];
  for (const NormEntry &e : c.norm) w[e.coord] += e.coef * x[e.var];
  double r = 0.0;
  for (double v : w) r += v * v;
  r = sqrt(r);
  // dense A and g over the variables
  std::vector<std::vector<double>> A(c.nCoords, std::vector<double>(c.n, 0.0));
  for (const NormEntry &e : c.norm) A[e.coord][e.var] += e.coef;
  std::vector<double> g(c.n, 0.0);
  std::set<int> normVars;
  for (const NormEntry &e : c.norm) normVars.insert(e.var);
  for (int j = 0; j < c.n; ++j)
    for (int q = 0; q < c.nCoords; ++q) g[j] += A[q][j] * w[q];
  const double lam = lambda[c.normCon];
  for (int i : normVars)
    for (int j : normVars) {
      if (j < i) continue;
      double ata = 0.0;
      for (int q = 0; q < c.nCoords; ++q) ata += A[q][i] * A[q][j];
      hess[{i, j}] += r > 0.0 ? lam * (ata / r - g[i] * g[j] / (r * r * r)) : 0.0;
    }
  return hess;
}

void checkHessianGetters(QBX_context *kc, const ConeModelCase &c, const std::vector<double> &x,
                         const std::vector<double> &lambda, const char *where) {
  SCOPED_TRACE(where);
  const std::map<std::pair<int, int>, double> want = expectedHessian(c, x, lambda);
  int64_t nnz = -1;
  ASSERT_EQ(QB_get_hessian_nnz(kc, &nnz), 0);
  ASSERT_EQ(nnz, static_cast<int64_t>(want.size()));
  std::vector<int> rows(nnz), cols(nnz);
  std::vector<double> values(nnz), older(nnz);
  ASSERT_EQ(QB_get_hessian_values(kc, rows.data(), cols.data(), values.data()), 0);
  ASSERT_EQ(QBX_get_hessian_values(kc, older.data()), 0);
  std::set<std::pair<int, int>> seen;
  for (int64_t k = 0; k < nnz; ++k) {
    const std::pair<int, int> pair{rows[k], cols[k]};
    EXPECT_LE(rows[k], cols[k]);
    EXPECT_TRUE(seen.insert(pair).second) << "(" << rows[k] << ", " << cols[k] << ") twice";
    auto it = want.find(pair);
    ASSERT_NE(it, want.end()) << "(" << rows[k] << ", " << cols[k] << ") is not in the Hessian";
    EXPECT_NEAR(values[k], it->second, 1e-9 * (1.0 + fabs(it->second))) << "(" << rows[k] << ", " << cols[k] << ")";
    EXPECT_EQ(older[k], values[k]) << "entry " << k;
  }
}

class L2normDerivatives : public ModelTest {};

TEST_F(L2normDerivatives, GettersHoldTheNormPartsAtTheReturnedPoint) {
  for (const ConeModelCase &c : coneModelCases()) {
    SCOPED_TRACE(c.what);
    QBX_context *k = nullptr;
    ASSERT_EQ(QB_new(&k), 0);
    buildModel(k, c);
    ASSERT_EQ(QB_solve(k), 0);
    std::vector<double> x(c.n), lambda(c.conBounds.size() + c.n);
    int status = 0;
    double obj = 0.0;
    ASSERT_EQ(QB_get_solution(k, &status, &obj, x.data(), lambda.data()), 0);
    checkGetters(k, c, x, "at the solution");
    checkHessianGetters(k, c, x, lambda, "at the solution");
    // The norm's curvature is weighted by the multiplier of its constraint, whatever it is.
    std::vector<double> weighted = lambda;
    weighted[c.normCon] = k->lambda[c.normCon] = 1.5;
    checkHessianGetters(k, c, x, weighted, "at the solution with multiplier 1.5");

    // Where A x + b is 0 the norm has no derivative: its entries stay in the pattern with the
    // subgradient 0, the linear parts keep their values.
    std::vector<double> w(c.nCoords, 0.0);
    for (int i = 0; i < c.nCoords && !c.constants.empty(); ++i) w[i] = c.constants[i];
    for (const NormEntry &e : c.norm) w[e.coord] += e.coef * c.apex[e.var];
    for (double v : w) ASSERT_EQ(v, 0.0);
    for (int j = 0; j < c.n; ++j) k->x[j] = c.apex[j];
    checkGetters(k, c, c.apex, "at the apex of the cone");
    checkHessianGetters(k, c, c.apex, weighted, "at the apex of the cone");
    QB_free(&k);
  }
}

}  // namespace
