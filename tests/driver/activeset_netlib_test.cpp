// Small netlib LPs with the active-set algorithm (algorithm 3) and with crossover after the
// barrier. The oracle is Clp's dual simplex on the same file: the objective must match to 1e-8
// relative, and the point must be a basic solution (no more variables and rows strictly
// between their bounds than there are rows) with complementary multipliers.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cmath>
#include <string>
#include <vector>

#include <ClpSimplex.hpp>

#include "support/netlib_files.h"
#include "xquembra.h"

namespace {

struct Reference {
  bool ok = false;
  double obj = 0.0;
  int n = 0, m = 0;
  std::vector<double> colLo, colUp, rowLo, rowUp;
  ClpSimplex model;
};

void readReference(const std::string &path, Reference *r) {
  r->model.setLogLevel(0);
  r->ok = r->model.readMps(path.c_str(), true, false) == 0;
  if (!r->ok) return;
  r->model.dual();
  r->ok = r->model.status() == 0;
  r->obj = r->model.objectiveValue();
  r->n = r->model.numberColumns();
  r->m = r->model.numberRows();
  r->colLo.assign(r->model.columnLower(), r->model.columnLower() + r->n);
  r->colUp.assign(r->model.columnUpper(), r->model.columnUpper() + r->n);
  r->rowLo.assign(r->model.rowLower(), r->model.rowLower() + r->m);
  r->rowUp.assign(r->model.rowUpper(), r->model.rowUpper() + r->m);
}

// Items strictly inside their bounds (relative margin 1e-7).
int itemsOffBounds(int k, const double *v, const std::vector<double> &lo, const std::vector<double> &up) {
  int off = 0;
  for (int i = 0; i < k; ++i) {
    const double tol = 1e-7 * std::fmax(1.0, std::fabs(v[i]));
    const bool atLo = lo[i] > -1e20 && std::fabs(v[i] - lo[i]) <= tol;
    const bool atUp = up[i] < 1e20 && std::fabs(v[i] - up[i]) <= tol;
    if (!atLo && !atUp) ++off;
  }
  return off;
}

// Largest |multiplier x distance to the bound it belongs to| over rows and columns, relative to
// the size of the optimum (the host's multipliers: constraints first, then variables).
double complementarity(const Reference &r, const std::vector<double> &x, const std::vector<double> &c,
                       const std::vector<double> &lambda) {
  double worst = 0.0;
  auto term = [&](double v, double lo, double up, double mult) {
    if (mult < 0.0 && lo > -1e20) worst = std::fmax(worst, std::fabs(mult * (v - lo)));
    else if (mult > 0.0 && up < 1e20) worst = std::fmax(worst, std::fabs(mult * (up - v)));
    else if (mult != 0.0 && lo <= -1e20 && up >= 1e20) worst = std::fmax(worst, std::fabs(mult));
  };
  for (int i = 0; i < r.m; ++i) term(c[i], r.rowLo[i], r.rowUp[i], lambda[i]);
  for (int j = 0; j < r.n; ++j) term(x[j], r.colLo[j], r.colUp[j], lambda[r.m + j]);
  return worst / std::fmax(1.0, std::fabs(r.obj));
}

struct LpRun {
  int rc = 0;
  double obj = 0.0;
  std::vector<double> x, c, lambda;
};

LpRun solve(const std::string &path, const Reference &ref, int algorithm, int maxcrossit) {
  LpRun out;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(QB_load_mps_file(kc, path.c_str()), 0);
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "algorithm", algorithm);
  if (maxcrossit > 0) QB_set_int_param_by_name(kc, "bar_maxcrossit", maxcrossit);
  out.rc = QB_solve(kc);
  out.x.assign(ref.n, 0.0);
  out.c.assign(ref.m, 0.0);
  out.lambda.assign(ref.n + ref.m, 0.0);
  int status = 0;
  EXPECT_EQ(QB_get_solution(kc, &status, &out.obj, out.x.data(), out.lambda.data()), 0);
  EXPECT_EQ(QB_get_con_values_all(kc, out.c.data()), 0);
  QB_free(&kc);
  return out;
}

const std::vector<const char *> kModels = {"afiro", "sc50a",   "sc50b",   "adlittle", "blend",
                                          "sc105", "kb2",     "share2b", "stocfor1"};

// Models whose barrier point at the default tolerances is measurably off the optimum and where
// the first crossover step, on the working set taken from the barrier point, is the zero step:
// crossover has to go on with LP steps to reach the vertex.
const std::vector<const char *> kOffOptimumModels = {"etamacro", "scorpion"};

// Solves each model with the algorithm (and crossover limit) and checks the objective against
// Clp's and complementarity; basic additionally asks for a basic solution. The number of models
// found.
int checkModels(const std::vector<const char *> &models, int algorithm, int maxcrossit, bool basic) {
  int checked = 0;
  for (const char *name : models) {
    SCOPED_TRACE(name);
    const std::string path = qbtest::unpackNetlibModel(qbtest::netlibDir(), name);
    if (path.empty()) continue;
    Reference ref;
    readReference(path, &ref);
    EXPECT_TRUE(ref.ok);
    const LpRun r = solve(path, ref, algorithm, maxcrossit);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NEAR(r.obj, ref.obj, 1e-8 * std::fmax(1.0, std::fabs(ref.obj)));
    if (basic) {
      const int off = itemsOffBounds(ref.n, r.x.data(), ref.colLo, ref.colUp) +
                      itemsOffBounds(ref.m, r.c.data(), ref.rowLo, ref.rowUp);
      EXPECT_LE(off, ref.m) << "not a basic solution";
    }
    EXPECT_LE(complementarity(ref, r.x, r.c, r.lambda), 1e-9);
    remove(path.c_str());
    ++checked;
  }
  return checked;
}

TEST(ActiveSetNetlib, AlgorithmThreeEndsAtABasicOptimum) {
  if (checkModels(kModels, 3, 0, true) == 0) GTEST_SKIP() << "netlib data not present";
}

TEST(ActiveSetNetlib, CrossoverAfterTheBarrierEndsAtTheSameObjective) {
  if (checkModels(kModels, 1, 10, false) == 0) GTEST_SKIP() << "netlib data not present";
}

// The barrier stops short of the optimum here; crossover must still end at the vertex optimum
// and not hand back the interior point.
TEST(ActiveSetNetlib, CrossoverMovesABarrierPointOffTheOptimumToABasicOptimum) {
  if (checkModels(kOffOptimumModels, 1, 10, true) == 0) GTEST_SKIP() << "netlib data not present";
}

}  // namespace
