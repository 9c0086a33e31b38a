// The mixed-integer solve entry end to end: convex MINLPs and an MILP through QB_solve (optimum
// against enumeration of the integer variables, each assignment solved as a continuous problem
// in a fresh context), the older interface's definition, solve, second solve and result getters,
// the host's options after the solve, exhausted memory anywhere in the solve, and the codes that
// reach the host (also for bounds beyond bndrange).
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "api/mip_dive.h"
#include "context/context.h"
#include "minlp/convex_minlp_cases.h"
#include "xquembra.h"

namespace qbtest {
namespace {

int capture(const char *text, void *user) {
  static_cast<std::string *>(user)->append(text);
  return 0;
}

class MipEntryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (kc != nullptr) {
      EXPECT_EQ(QB_free(&kc), 0);
    }
  }
  void make(const ConvexMinlpCase &c) {
    if (kc != nullptr) QB_free(&kc);
    out.clear();
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    buildModel(kc, toModel(c), true, false);
    tightTolerances(kc);
    // Node subproblems by the interior-point method.
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_MIP_NODEALG, 1), 0);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_MIP_LPALG, 1), 0);
  }
  bool logHas(const char *text) const { return out.find(text) != std::string::npos; }
  QBX_context *kc = nullptr;
  std::string out;
};

TEST_F(MipEntryTest, ConvexCasesReachTheEnumeratedOptimumThroughQBSolve) {
  for (const ConvexMinlpCase &c : convexMinlpCases()) {
    double best = 0.0;
    std::vector<double> bestX;
    ASSERT_TRUE(bruteForceOptimum(c, &best, &bestX)) << c.name;
    make(c);
    ASSERT_EQ(QB_solve(kc), 0) << c.name << out;
    int status = 1;
    double obj = 0.0;
    std::vector<double> x(c.types.size());
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), nullptr), 0);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(obj, best, 1e-6 * fmax(1.0, fabs(best))) << c.name << out;
    for (size_t j = 0; j < x.size(); ++j) {
      if (c.types[j] != 0) {
        EXPECT_NEAR(x[j], round(x[j]), 1e-6) << c.name << " x" << j;
      }
    }
    double inc = 0.0;
    EXPECT_EQ(QB_get_mip_incumbent_obj(kc, &inc), 0);
    EXPECT_NEAR(inc, best, 1e-6 * fmax(1.0, fabs(best))) << c.name;
    std::vector<double> xi(c.types.size(), -7.0);
    EXPECT_EQ(QBX_get_mip_incumbent_x(kc, xi.data()), 1);
    EXPECT_EQ(xi, x) << c.name;
    EXPECT_GE(QBX_get_mip_num_nodes(kc), 1) << c.name;
    EXPECT_TRUE(logHas("Quembra solving root node relaxation\n")) << c.name << out;
    EXPECT_TRUE(logHas("EXIT: Optimal solution found")) << c.name << out;
    EXPECT_TRUE(logHas("Final Statistics for MIP\n")) << c.name;
    EXPECT_TRUE(logHas("# of nodes processed                = ")) << c.name;
  }
}

// The objective gradient and the Jacobian of a case's terms at x, as the host computes them.
void termDerivatives(const ConvexMinlpCase &c, const std::vector<double> &x, std::vector<double> *grad,
                     std::vector<std::vector<double>> *jac) {
  grad->assign(x.size(), 0.0);
  jac->assign(c.cLo.size(), std::vector<double>(x.size(), 0.0));
  for (const Term &t : c.terms) {
    std::vector<double> &row = t.con < 0 ? *grad : (*jac)[static_cast<size_t>(t.con)];
    const size_t a = static_cast<size_t>(t.v1);
    if (t.v2 < 0) {
      row[a] += t.coef;
    } else {
      const size_t b = static_cast<size_t>(t.v2);
      row[a] += t.coef * x[b];
      row[b] += t.coef * x[a];
    }
  }
}

// The search evaluates derivatives at many points; what the getters report afterwards must be
// the derivatives at the point it returns, for each of the three methods.
TEST_F(MipEntryTest, DerivativeGettersDescribeTheReturnedPoint) {
  for (int method = 1; method <= 3; ++method) {
    for (const ConvexMinlpCase &c : convexMinlpCases()) {
      make(c);
      ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_MIP_METHOD, method), 0);
      const int rc = QB_solve(kc);
      double inc = 0.0;
      if (QB_get_mip_incumbent_obj(kc, &inc) != 0) continue;  // no point to describe
      const size_t n = c.types.size();
      int status = 0;
      double obj = 0.0;
      std::vector<double> x(n);
      ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), nullptr), 0);
      std::vector<double> grad;
      std::vector<std::vector<double>> jac;
      termDerivatives(c, x, &grad, &jac);
      std::vector<double> got(n, -7.0);
      ASSERT_EQ(QB_get_objgrad_values_all(kc, got.data()), 0);
      for (size_t j = 0; j < n; ++j)
        EXPECT_NEAR(got[j], grad[j], 1e-9 * fmax(1.0, fabs(grad[j])))
            << c.name << " method " << method << " rc " << rc << " objective gradient " << j;
      int64_t nnz = -1;
      ASSERT_EQ(QB_get_jacobian_nnz(kc, &nnz), 0);
      std::vector<int> rows(static_cast<size_t>(nnz) + 1), cols(static_cast<size_t>(nnz) + 1);
      std::vector<double> values(static_cast<size_t>(nnz) + 1, -7.0);
      ASSERT_EQ(QB_get_jacobian_values(kc, rows.data(), cols.data(), values.data()), 0);
      for (int64_t k = 0; k < nnz; ++k) {
        const double want = jac[static_cast<size_t>(rows[k])][static_cast<size_t>(cols[k])];
        EXPECT_NEAR(values[k], want, 1e-9 * fmax(1.0, fabs(want)))
            << c.name << " method " << method << " rc " << rc << " Jacobian (" << rows[k] << ", " << cols[k] << ")";
      }
    }
  }
}

// A least-squares model with an integer variable: r0 = exp(0.3 x0) - 2.1, r1 = x0 + x1 - 3.2,
// r2 = x1 - 0.4 x0, x0 integer in [0, 5], x1 in [-5, 5], all three residuals from one routine.
int mixedResiduals(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *) {
  if (rq->type != EVALRSD) return -1;
  const double *x = rq->x;
  rs->rsd[0] = exp(0.3 * x[0]) - 2.1;
  rs->rsd[1] = x[0] + x[1] - 3.2;
  rs->rsd[2] = x[1] - 0.4 * x[0];
  return 0;
}
void mixedResidualJacobian(const double *x, double *jac) {
  const double j[6] = {0.3 * exp(0.3 * x[0]), 0.0, 1.0, 1.0, -0.4, 1.0};
  memcpy(jac, j, sizeof j);
}
int mixedResidualJac(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *) {
  if (rq->type != EVALRSDJAC) return -1;
  mixedResidualJacobian(rq->x, rs->rsdJac);
  return 0;
}

// The heuristics of the tree methods evaluate rounded points of a least-squares model into
// arrays of its residuals (it has no constraints); every method reaches the enumerated optimum
// and the getters describe the returned point.
TEST(MipEntryLeastSquares, EveryMethodSolvesAnIntegerLeastSquaresModel) {
  // Oracle: for fixed x0, the best x1 of the two linear residuals is (3.2 - 0.6 x0) / 2.
  double best = DBL_MAX, bestX0 = -1;
  for (int v = 0; v <= 5; ++v) {
    const double x1 = (3.2 - 0.6 * v) / 2, r0 = exp(0.3 * v) - 2.1, r1 = v + x1 - 3.2, r2 = x1 - 0.4 * v;
    const double f = 0.5 * (r0 * r0 + r1 * r1 + r2 * r2);
    if (f < best) {
      best = f;
      bestX0 = v;
    }
  }
  for (int method = 1; method <= 3; ++method) {
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    std::string out;
    ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
    const double lo[2] = {0, -5}, up[2] = {5, 5};
    ASSERT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
    ASSERT_EQ(QB_set_var_upbnds_all(kc, up), 0);
    ASSERT_EQ(QB_set_var_type(kc, 0, QB_VARTYPE_INTEGER), 0);
    ASSERT_EQ(QB_add_rsds(kc, 3, nullptr), 0);
    QB_callback *cb = nullptr;
    ASSERT_EQ(QB_add_lsq_eval_callback_all(kc, mixedResiduals, &cb), 0);
    ASSERT_EQ(QB_set_cb_rsd_jac(kc, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, mixedResidualJac), 0);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_MIP_METHOD, method), 0);
    const int rc = QB_solve(kc);
    // MISQP may end at its step tolerance (-101) at the optimum.
    EXPECT_TRUE(rc == 0 || (method == 3 && rc == -101)) << "method " << method << " rc " << rc << out;
    int status = 0;
    double obj = 0.0, x[2] = {0, 0};
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, nullptr), 0);
    EXPECT_EQ(x[0], bestX0) << "method " << method;
    EXPECT_NEAR(obj, best, 1e-6) << "method " << method;
    double r[3], want[3], jac[6], wantJac[6];
    mixedResidualJacobian(x, wantJac);
    want[0] = exp(0.3 * x[0]) - 2.1;
    want[1] = x[0] + x[1] - 3.2;
    want[2] = x[1] - 0.4 * x[0];
    ASSERT_EQ(QB_get_rsd_values_all(kc, r), 0);
    ASSERT_EQ(QBX_lsq_get_jacobian_values(kc, jac), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], want[i], 1e-12) << "method " << method << " residual " << i;
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(jac[k], wantJac[k], 1e-12) << "method " << method << " entry " << k;
    EXPECT_NEAR(obj, 0.5 * (want[0] * want[0] + want[1] * want[1] + want[2] * want[2]), 1e-12) << "method " << method;
    QB_free(&kc);
  }
}

// A Tuner run of a mixed-integer model returns its best solve's point; the incumbent getters
// report that point, as after a plain solve.
TEST_F(MipEntryTest, TheTunerReturnsItsIncumbent) {
  for (const char *name : {"integer least squares", "facility choice"}) {
    const ConvexMinlpCase &c = convexMinlpCaseNamed(name);
    make(c);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_TUNER, 1), 0);
    ASSERT_EQ(QB_solve(kc), 0) << name << out;
    int status = 1;
    double obj = 0.0;
    std::vector<double> x(c.types.size());
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), nullptr), 0);
    double inc = 0.0;
    EXPECT_EQ(QB_get_mip_incumbent_obj(kc, &inc), 0) << name;
    EXPECT_EQ(inc, obj) << name;
    std::vector<double> xi(x.size(), -7.0);
    EXPECT_EQ(QB_get_mip_incumbent_x(kc, xi.data()), 0) << name;
    EXPECT_EQ(xi, x) << name;
  }
}

TEST_F(MipEntryTest, BranchAndBoundAndMilpMessages) {
  make(convexMinlpCaseNamed("binary knapsack"));
  ASSERT_EQ(QB_solve(kc), 0) << out;
  EXPECT_TRUE(logHas("The problem is identified as an MILP.\n")) << out;
  EXPECT_TRUE(logHas("Quembra changing mip_method from AUTO to 1.\n")) << out;
  EXPECT_TRUE(logHas("Quembra changing mip_selectrule from AUTO to 2.\n")) << out;
  EXPECT_TRUE(logHas("Quembra using Branch and Bound method.\n")) << out;
}

// The solve resolves AUTO values and switches options for its own use; the host keeps its own
// values, and a second solve of the same model does exactly what the first one did.
TEST_F(MipEntryTest, TheHostsOptionsAreRestoredAfterTheSolve) {
  make(convexMinlpCaseNamed("facility choice"));
  ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_MIP_KNAPSACK, 1), 0);
  ASSERT_EQ(QB_set_double_param(kc, QB_PARAM_MAXTIMECPU, 1e6), 0);
  ASSERT_EQ(QB_solve(kc), 0) << out;
  const std::string first = out;
  const struct {
    int id, value;
  } ints[] = {{QB_PARAM_MIP_METHOD, 0},    {QB_PARAM_MIP_BRANCHRULE, 0}, {QB_PARAM_MIP_SELECTRULE, 0},
              {QB_PARAM_MIP_ROUNDING, -1}, {QB_PARAM_MIP_ROOTALG, 0},    {QB_PARAM_MIP_LPALG, 1},
              {QB_PARAM_MIP_HEURISTIC, -1}, {QB_PARAM_MIP_KNAPSACK, 1},  {QB_PARAM_MIP_PSEUDOINIT, 0}};
  for (const auto &e : ints) {
    int v = -99;
    ASSERT_EQ(QB_get_int_param(kc, e.id, &v), 0);
    EXPECT_EQ(v, e.value) << "option " << e.id;
  }
  double t = 0.0;
  ASSERT_EQ(QB_get_double_param(kc, QB_PARAM_MAXTIMECPU, &t), 0);
  EXPECT_EQ(t, 1e6);
  out.clear();
  ASSERT_EQ(QB_solve(kc), 0) << out;
  EXPECT_NE(out.find("Quembra changing mip_method from AUTO to 1.\n"), std::string::npos) << out;
}

// Exhausted memory at any allocation of the solve gives -503 (or, where the solve can do without
// the allocation, the optimum), never a crash; under the
// sanitized build, every run must also leave nothing allocated (the run record, its tree and
// the node children are released on the jump path).
TEST_F(MipEntryTest, ExhaustedMemoryAnywhereInTheSolve) {
  const ConvexMinlpCase &c = convexMinlpCaseNamed("integer least squares");
  double best = 0.0;
  std::vector<double> bestX;
  ASSERT_TRUE(bruteForceOptimum(c, &best, &bestX));
  make(c);
  kc->outlev = 0;
  kc->allocCount = 0;
  kc->allocFailAt = INT64_MAX;  // counts the solve's allocations
  ASSERT_EQ(QB_solve(kc), 0);
  const int64_t total = kc->allocCount;
  kc->allocFailAt = 0;
  ASSERT_GT(total, 0);
  int memoryRuns = 0;
  const int64_t stride = total > 300 ? total / 300 : 1;
  for (int64_t k = 1; k <= total; k += stride) {
    make(c);
    kc->outlev = 0;
    kc->allocCount = 0;
    kc->allocFailAt = k;
    const int rc = QB_solve(kc);
    const int64_t made = kc->allocCount;
    kc->allocFailAt = 0;
    // A failed allocation that the solve could do without leaves the result as it is.
    if (made < k || rc == 0) {
      ASSERT_EQ(rc, 0) << "k " << k;
      int status = 1;
      double obj = 0.0;
      ASSERT_EQ(QB_get_solution(kc, &status, &obj, nullptr, nullptr), 0);
      EXPECT_NEAR(obj, best, 1e-6 * fmax(1.0, fabs(best))) << "k " << k;
      continue;
    }
    EXPECT_EQ(rc, QB_RC_NO_MEMORY) << "k " << k << out;
    ++memoryRuns;
  }
  EXPECT_GT(memoryRuns, 5);
}

// The incumbent getters answer for the last solve. After a variable is added, a solve that finds
// no incumbent (a continuous one, or one whose preparation runs out of memory) leaves none to
// copy: the earlier incumbent holds fewer values than the model's n.
TEST_F(MipEntryTest, IncumbentOfAnEarlierSolveIsNotCopiedAfterAVariableIsAdded) {
  const ConvexMinlpCase &c = convexMinlpCaseNamed("integer least squares");
  for (const bool preparationFails : {false, true}) {
    SCOPED_TRACE(preparationFails ? "failed preparation" : "continuous solve");
    make(c);
    kc->outlev = 0;
    ASSERT_EQ(QB_solve(kc), 0);
    int n = 0;
    ASSERT_EQ(QB_get_number_vars(kc, &n), 0);
    std::vector<double> x(static_cast<size_t>(n) + 1, NAN);
    ASSERT_EQ(QB_get_mip_incumbent_x(kc, x.data()), 0);  // the MIP solve's incumbent
    int added = -1;
    ASSERT_EQ(QB_add_var(kc, &added), 0);
    ASSERT_EQ(QB_set_var_lobnd(kc, added, 0.0), 0);
    ASSERT_EQ(QB_set_var_upbnd(kc, added, 1.0), 0);
    if (preparationFails) {
      kc->allocCount = 0;
      kc->allocFailAt = 1;
      EXPECT_EQ(QB_solve(kc), QB_RC_NO_MEMORY);
      kc->allocFailAt = 0;
    } else {
      std::vector<int> continuous(static_cast<size_t>(n) + 1, QB_VARTYPE_CONTINUOUS);
      ASSERT_EQ(QB_set_var_types_all(kc, continuous.data()), 0);
      ASSERT_EQ(QB_solve(kc), 0);
    }
    double obj = 0.0;
    EXPECT_EQ(QB_get_mip_incumbent_obj(kc, &obj), 1);
    EXPECT_EQ(QB_get_mip_incumbent_x(kc, x.data()), 1);
    EXPECT_EQ(QBX_get_mip_incumbent_x(kc, x.data()), 0);
  }
}

// With out_csvinfo 1 the JSON summary gets a "Solution%d" entry per incumbent and the final
// "Solution" (the optimum) and "Bound" (the root's bound of a convex problem) entries, and the CSV
// file one line after its header.
TEST_F(MipEntryTest, SummaryAndCsvLineOfTheSolve) {
  const ConvexMinlpCase &c = convexMinlpCaseNamed("integer least squares");
  double best = 0.0;
  std::vector<double> bestX;
  ASSERT_TRUE(bruteForceOptimum(c, &best, &bestX));
  make(c);
  char dir[] = "/tmp/qb_mip_summary_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = std::string(dir) + "/run";
  ASSERT_EQ(QB_set_int_param_by_name(kc, "out_csvinfo", 1), 0);
  ASSERT_EQ(QB_set_char_param_by_name(kc, "out_csvname", base.c_str()), 0);
  ASSERT_EQ(QB_solve(kc), 0) << out;
  double bound = 0.0;
  ASSERT_EQ(QB_get_mip_relaxation_bnd(kc, &bound), 0);

  auto slurp = [](const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return text;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    fclose(f);
    return text;
  };
  const std::string json = slurp(base + ".json"), csv = slurp(base);
  remove((base + ".json").c_str());
  remove(base.c_str());
  rmdir(dir);
  cJSON *root = cJSON_Parse(json.c_str());
  ASSERT_NE(root, nullptr) << json;
  auto valueOf = [root](const char *key) -> std::string {
    const cJSON *entry = cJSON_GetObjectItemCaseSensitive(root, key);
    const cJSON *v = entry != nullptr ? cJSON_GetObjectItemCaseSensitive(entry, "Value") : nullptr;
    return v != nullptr && cJSON_IsString(v) ? v->valuestring : std::string();
  };
  EXPECT_NE(cJSON_GetObjectItemCaseSensitive(root, "Solution1"), nullptr) << json;
  EXPECT_NEAR(atof(valueOf("Solution").c_str()), best, 1e-6 * fmax(1.0, fabs(best))) << json;
  EXPECT_NEAR(atof(valueOf("Bound").c_str()), bound, 1e-6 * fmax(1.0, fabs(bound))) << json;
  EXPECT_LE(bound, best + 1e-9);
  cJSON_Delete(root);
  size_t lines = 0;
  for (char ch : csv) lines += ch == '\n';
  EXPECT_EQ(lines, 2u) << csv;
}

// ---- the older interface

struct OlderProblem {
  // min (x0 - 1.4)^2 + (x1 - 2.6)^2 + (x2 - 0.3)^2, x0 + x1 + x2 <= 3.5, x0, x1 integer in [0, 4],
  // x2 continuous in [0, 4] (optimum by enumeration: olderOptimum).
  static int func(int, int, int, int, int, const double *x, const double *, double *obj, double *c, double *,
                  double *, double *, double *, void *) {
    *obj = (x[0] - 1.4) * (x[0] - 1.4) + (x[1] - 2.6) * (x[1] - 2.6) + (x[2] - 0.3) * (x[2] - 0.3);
    c[0] = x[0] + x[1] + x[2];
    return 0;
  }
  static int grad(int, int, int, int, int, const double *x, const double *, double *, double *, double *g,
                  double *jac, double *, double *, void *) {
    g[0] = 2 * (x[0] - 1.4);
    g[1] = 2 * (x[1] - 2.6);
    g[2] = 2 * (x[2] - 0.3);
    jac[0] = jac[1] = jac[2] = 1.0;
    return 0;
  }
  static int hess(int request, int, int, int, int, const double *, const double *, double *, double *, double *,
                  double *, double *h, double *, void *) {
    const double s = request == EVALH ? 1.0 : 0.0;
    h[0] = h[1] = h[2] = 2.0 * s;
    return 0;
  }
};

// Enumeration by hand: with x2 free in [0, 4], the best for each (x0, x1) puts x2 at
// min(0.3, 3.5 - x0 - x1) when that is >= 0.
double olderOptimum() {
  double best = DBL_MAX;
  for (int a = 0; a <= 4; ++a)
    for (int b = 0; b <= 4; ++b) {
      const double room = 3.5 - a - b;
      if (room < 0) continue;
      const double z = fmin(0.3, room);
      best = fmin(best, (a - 1.4) * (a - 1.4) + (b - 2.6) * (b - 2.6) + (z - 0.3) * (z - 0.3));
    }
  return best;
}

// Defines OlderProblem through the older interface, with its routines.
void defineOlderProblem(QBX_context *ctx) {
  const int xTypes[3] = {1, 1, 0}, cTypes[1] = {1}, cFn[1] = {1};
  const double xLo[3] = {0, 0, 0}, xUp[3] = {4, 4, 4}, cLo[1] = {-1e20}, cUp[1] = {3.5};
  const int jv[3] = {0, 1, 2}, jc[3] = {0, 0, 0}, hr[3] = {0, 1, 2}, hc[3] = {0, 1, 2};
  const double x0[3] = {0, 0, 0};
  ASSERT_EQ(QBX_mip_init_problem(ctx, 3, 0, 2, 1, xTypes, xLo, xUp, 1, cTypes, cFn, cLo, cUp, 3, jv, jc, 3, hr, hc,
                                 x0, nullptr),
            0);
  ASSERT_EQ(QBX_set_func_callback(ctx, OlderProblem::func), 0);
  ASSERT_EQ(QBX_set_grad_callback(ctx, OlderProblem::grad), 0);
  ASSERT_EQ(QBX_set_hess_callback(ctx, OlderProblem::hess), 0);
  tightTolerances(ctx);
}

TEST(MipEntryOlder, SolveSecondSolveAndGetters) {
  std::string out;
  QBX_context *ctx = QBX_new_puts(capture, &out);
  ASSERT_NE(ctx, nullptr);
  // Before the definition: the setters refuse.
  EXPECT_EQ(QBX_mip_set_intvar_strategy(ctx, 0, 1), QB_RC_CALL_OUT_OF_ORDER);
  defineOlderProblem(ctx);
  // Bad strategy arguments, then no incumbent before the solve.
  EXPECT_EQ(QBX_mip_set_intvar_strategy(ctx, -1, 1), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(QBX_mip_set_intvar_strategy(ctx, 3, 1), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(QBX_mip_set_intvar_strategy(ctx, 0, 3), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_NE(out.find("       xIndex=3 (must be less than 3).\n"), std::string::npos) << out;
  double untouched[3] = {9, 9, 9};
  EXPECT_EQ(QBX_get_mip_incumbent_x(ctx, untouched), 0);
  EXPECT_EQ(untouched[0], 9.0);

  double x[3], lambda[4], obj = 0.0;
  ASSERT_EQ(QBX_mip_solve(ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0) << out;
  EXPECT_NEAR(obj, olderOptimum(), 1e-6);
  EXPECT_NEAR(x[0], 1.0, 1e-6);
  EXPECT_NEAR(x[1], 2.0, 1e-6);
  EXPECT_NE(out.find("WARNING: The Quembra 10.x and earlier QBX API has been deprecated"), std::string::npos);
  EXPECT_NEAR(QBX_get_mip_incumbent_obj(ctx), olderOptimum(), 1e-6);
  EXPECT_GE(QBX_get_mip_num_solves(ctx), 1);
  EXPECT_LE(QBX_get_mip_rel_gap(ctx), 1e-4);
  double xi[3];
  EXPECT_EQ(QBX_get_mip_incumbent_x(ctx, xi), 1);
  EXPECT_NEAR(xi[1], 2.0, 1e-6);
  EXPECT_EQ(QBX_get_mip_incumbent_x(ctx, nullptr), QB_RC_NULL_ARGUMENT);
  // A finished context answers 5 and does nothing.
  const std::string before = out;
  EXPECT_EQ(QBX_mip_solve(ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 5);
  EXPECT_EQ(out, before);
  // After a restart from another point the same problem is solved again.
  const double x1[3] = {4, 0, 2};
  ASSERT_EQ(QBX_restart(ctx, x1, nullptr), 0);
  obj = 0.0;
  ASSERT_EQ(QBX_mip_solve(ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0) << out;
  EXPECT_NEAR(obj, olderOptimum(), 1e-6);
  EXPECT_EQ(QBX_free(&ctx), 0);
}

// Exhausted memory leaves a context of the older interface in its error state (QB_solve's host,
// by contrast, may solve again): the restart and a second solve refuse it. Every failing
// allocation of the solve in turn.
TEST(MipEntryOlder, ExhaustedMemoryLeavesTheContextInItsErrorState) {
  int memoryRuns = 0;
  for (int64_t k = 1; k < 100000; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    std::string out;
    QBX_context *ctx = QBX_new_puts(capture, &out);
    ASSERT_NE(ctx, nullptr);
    defineOlderProblem(ctx);
    ctx->outlev = 0;
    ctx->allocCount = 0;
    ctx->allocFailAt = k;
    double x[3], lambda[4], obj = 0.0;
    const int rc = QBX_mip_solve(ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const bool failed = ctx->allocCount >= k;
    ctx->allocFailAt = 0;
    if (rc == QB_RC_NO_MEMORY) {
      ++memoryRuns;
      EXPECT_EQ(ctx->errorFlag, 1);
      EXPECT_EQ(QBX_restart(ctx, nullptr, nullptr), QB_RC_CALL_OUT_OF_ORDER);
      EXPECT_EQ(QBX_mip_solve(ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                QB_RC_CALL_OUT_OF_ORDER);
    } else {
      EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(QBX_free(&ctx), 0);
    if (!failed || testing::Test::HasFailure()) break;  // the solve made fewer allocations than k
  }
  EXPECT_GT(memoryRuns, 5);
}

// Without integer variables the mixed-integer entry hands the problem to the continuous solve.
TEST(MipEntryOlder, NoIntegerVariablesSolveContinuously) {
  std::string out;
  QBX_context *ctx = QBX_new_puts(capture, &out);
  ASSERT_NE(ctx, nullptr);
  const int xTypes[3] = {0, 0, 0}, cTypes[1] = {1};
  const double xLo[3] = {0, 0, 0}, xUp[3] = {4, 4, 4}, cLo[1] = {-1e20}, cUp[1] = {3.5};
  const int jv[3] = {0, 1, 2}, jc[3] = {0, 0, 0}, hr[3] = {0, 1, 2}, hc[3] = {0, 1, 2};
  const double x0[3] = {0, 0, 0};
  ASSERT_EQ(QBX_mip_init_problem(ctx, 3, 0, 2, 1, xTypes, xLo, xUp, 1, cTypes, nullptr, cLo, cUp, 3, jv, jc, 3, hr,
                                 hc, x0, nullptr),
            0);
  EXPECT_NE(out.find("WARNING: There are no integer variables.  Switching to continuous solver.\n"),
            std::string::npos);
  ASSERT_EQ(QBX_set_func_callback(ctx, OlderProblem::func), 0);
  ASSERT_EQ(QBX_set_grad_callback(ctx, OlderProblem::grad), 0);
  ASSERT_EQ(QBX_set_hess_callback(ctx, OlderProblem::hess), 0);
  tightTolerances(ctx);
  double x[3], lambda[4], obj = 0.0;
  ASSERT_EQ(QBX_mip_solve(ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0) << out;
  // The continuous optimum (1.4, 2.6, 0.3) violates the row; its projection onto it is the
  // minimiser: x - t (1, 1, 1) with t = (4.3 - 3.5) / 3.
  const double t = (4.3 - 3.5) / 3.0;
  EXPECT_NEAR(x[0], 1.4 - t, 1e-6);
  EXPECT_NEAR(x[1], 2.6 - t, 1e-6);
  EXPECT_NEAR(x[2], 0.3 - t, 1e-6);
  EXPECT_EQ(out.find("Final Statistics for MIP"), std::string::npos);
  EXPECT_EQ(QBX_free(&ctx), 0);
}

TEST(MipEntryOlder, BadHandles) {
  EXPECT_EQ(QBX_mip_solve(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(QBX_get_mip_num_nodes(nullptr), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(QBX_get_mip_num_solves(nullptr), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(QBX_get_mip_incumbent_x(nullptr, nullptr), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(QBX_mip_set_branching_priorities(nullptr, nullptr), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(QBX_mip_set_intvar_strategy(nullptr, 0, 0), QB_RC_INVALID_CONTEXT);
  for (double (*getter)(QBX_context *) : {QBX_get_mip_abs_gap, QBX_get_mip_rel_gap, QBX_get_mip_incumbent_obj,
                                          QBX_get_mip_relaxation_bnd, QBX_get_mip_lastnode_obj})
    EXPECT_EQ(getter(nullptr), -516.0);
}

TEST(MipEntryOlder, PrioritiesCountOnlyIntegerVariablesWithPriorityOneOrMore) {
  QBX_context *ctx = QBX_new();
  ASSERT_NE(ctx, nullptr);
  const int xTypes[3] = {1, 0, 2};
  const double xLo[3] = {0, 0, 0}, xUp[3] = {4, 4, 1};
  ASSERT_EQ(QBX_mip_init_problem(ctx, 3, 0, 1, 1, xTypes, xLo, xUp, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                 nullptr, 0, nullptr, nullptr, nullptr, nullptr),
            0);
  const int pr[3] = {5, 7, 0};
  ASSERT_EQ(QBX_mip_set_branching_priorities(ctx, pr), 0);
  EXPECT_EQ(ctx->priorityCount, 1);
  EXPECT_EQ(ctx->xPriorities[0], 5);
  EXPECT_EQ(ctx->xPriorities[1], 0);
  EXPECT_EQ(ctx->xPriorities[2], 0);
  ASSERT_EQ(QBX_mip_set_branching_priorities(ctx, nullptr), 0);
  EXPECT_EQ(ctx->xPriorities, nullptr);
  EXPECT_EQ(QBX_free(&ctx), 0);
}

// A code above 0 from the search is never handed to the host as a result.
TEST(MipEntryCodes, PositiveCodesBecomeAFailure) {
  std::string out;
  QBX_context *ctx = QBX_new_puts(capture, &out);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(mipHostCode(ctx, 0), 0);
  EXPECT_EQ(mipHostCode(ctx, -403), -403);
  EXPECT_EQ(mipHostCode(ctx, 2), QB_RC_INTERNAL_FAILURE);
  EXPECT_NE(out.find("ERROR: "), std::string::npos);
  EXPECT_EQ(QBX_free(&ctx), 0);
}

// A host bound at or beyond bndrange on its wrong side (a lower bound at or above +bndrange, an
// upper bound at or below -bndrange) of a variable or a constraint: the model with an integer
// variable fails as the continuous solve of the same model does, -514 for a variable and -513
// for a constraint, with the refusal's message (the node solves ended -200 on such a bound and
// the search as infeasible).
TEST(MipEntryCodes, BoundsBeyondBndrangeFailAsInTheContinuousSolve) {
  struct Case {
    const char *what;
    bool onVariable, lower;
    int code;
  };
  const Case cases[] = {{"variable lower bound 1e20", true, true, QB_RC_INVALID_VAR_BOUND},
                        {"variable upper bound -1e20", true, false, QB_RC_INVALID_VAR_BOUND},
                        {"constraint lower bound 1e20", false, true, QB_RC_INVALID_CON_BOUND},
                        {"constraint upper bound -1e20", false, false, QB_RC_INVALID_CON_BOUND}};
  for (const Case &c : cases)
    for (bool integer : {false, true}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(integer ? "integer" : "continuous");
      double cost[] = {1.0, 1.0}, lo[] = {0.0, 0.0}, up[] = {3.0, 3.0}, clo[] = {1.0}, cup[] = {QB_INFINITY};
      const int cons[] = {0, 0}, vars[] = {0, 1};
      const double coefs[] = {1.0, 1.0};
      double *bound = c.onVariable ? (c.lower ? &lo[1] : &up[1]) : (c.lower ? &clo[0] : &cup[0]);
      double *other = c.onVariable ? (c.lower ? &up[1] : &lo[1]) : (c.lower ? &cup[0] : &clo[0]);
      *bound = c.lower ? 1e20 : -1e20;
      *other = c.lower ? QB_INFINITY : -QB_INFINITY;
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      std::string out;
      QB_set_puts_callback(kc, capture, &out);
      ASSERT_EQ(QB_load_lp(kc, 2, cost, lo, up, 1, clo, cup, 2, cons, vars, coefs), 0);
      if (integer) {
        ASSERT_EQ(QB_set_var_type(kc, 0, QB_VARTYPE_INTEGER), 0);
      }
      EXPECT_EQ(QB_solve(kc), c.code) << out;
      EXPECT_NE(out.find("ERROR: Infeasible problem specification.\n"), std::string::npos);
      EXPECT_EQ(QB_free(&kc), 0);
    }
}

// min x0^2 + x1^2 - 0.4 x1 with x0 integer in [lo, up], x1 in [-1, 1]: bounds holding no integer
// ([-0.5, -0.5], [0.2, 0.8]) make the model infeasible (-205 with the crossed-bounds lines) under
// every method, given to QB_solve or to a second solve of the older interface after
// QBX_chgvarbnds; fractional bounds holding integers are rounded inwards on either road, so that
// the optimum is the nearest integer to 0 inside them (x1 = 0.2). Before, the rounded bounds were
// left crossed (MISQP ended -413), and the older interface never rounded bounds changed after the
// problem was made (MISQP returned 0 at x0 = -0.5).
int integerBoundsEval(int req, int, int, int, int, const double *x, const double *, double *obj, double *,
                      double *g, double *, double *h, double *, void *) {
  if (req == EVALFC) *obj = x[0] * x[0] + x[1] * x[1] - 0.4 * x[1];
  if (req == EVALGA) {
    g[0] = 2 * x[0];
    g[1] = 2 * x[1] - 0.4;
  }
  if (req == EVALH) h[0] = h[1] = 2.0;
  return 0;
}

TEST(MipEntryCodes, IntegerBoundsHoldingNoIntegerAreInfeasibleOnBothInterfaces) {
  struct Case {
    const char *what;
    double lo, up;
    int code;
    double x0;  // the optimum's x0 when code is 0
  };
  const Case cases[] = {{"[-0.5, -0.5]", -0.5, -0.5, QB_RC_INFEAS_VAR_BOUNDS, 0.0},
                        {"[0.2, 0.8]", 0.2, 0.8, QB_RC_INFEAS_VAR_BOUNDS, 0.0},
                        {"[-1.5, -0.5]", -1.5, -0.5, 0, -1.0},
                        {"[0.5, 2.5]", 0.5, 2.5, 0, 1.0},
                        {"[-0.5, 0.5]", -0.5, 0.5, 0, 0.0}};
  for (const Case &c : cases)
    for (int method : {1, 2, 3})
      for (bool older : {false, true}) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE("mip_method " + std::to_string(method) + (older ? ", older interface" : ", QB_solve"));
        std::string out;
        QBX_context *kc = nullptr;
        double x[2] = {7.0, 7.0}, lambda[2], obj = 0.0;
        int rc = 0;
        if (older) {
          kc = QBX_new_puts(capture, &out);
          ASSERT_NE(kc, nullptr);
          ASSERT_EQ(QBX_set_int_param(kc, QB_PARAM_MIP_METHOD, method), 0);
          int types[] = {1, 0}, hr[] = {0, 1}, hc[] = {0, 1};
          double lo[] = {-3, -1}, up[] = {3, 1};
          ASSERT_EQ(QBX_mip_init_problem(kc, 2, 0, 0, 0, types, lo, up, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                         nullptr, nullptr, 2, hr, hc, nullptr, nullptr),
                    0);
          QBX_set_func_callback(kc, integerBoundsEval);
          QBX_set_grad_callback(kc, integerBoundsEval);
          QBX_set_hess_callback(kc, integerBoundsEval);
          ASSERT_EQ(QBX_mip_solve(kc, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0)
              << out;
          double lo2[] = {c.lo, -1}, up2[] = {c.up, 1};
          ASSERT_EQ(QBX_chgvarbnds(kc, lo2, up2), 0);
          ASSERT_EQ(QBX_restart(kc, nullptr, nullptr), 0);
          out.clear();
          rc = QBX_mip_solve(kc, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        } else {
          ASSERT_EQ(QB_new(&kc), 0);
          QB_set_puts_callback(kc, capture, &out);
          ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_MIP_METHOD, method), 0);
          ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
          ASSERT_EQ(QB_set_var_type(kc, 0, QB_VARTYPE_INTEGER), 0);
          ASSERT_EQ(QB_set_var_lobnd(kc, 0, c.lo), 0);
          ASSERT_EQ(QB_set_var_upbnd(kc, 0, c.up), 0);
          ASSERT_EQ(QB_set_var_lobnd(kc, 1, -1.0), 0);
          ASSERT_EQ(QB_set_var_upbnd(kc, 1, 1.0), 0);
          const int qi[] = {0, 1}, qj[] = {0, 1};
          const double qv[] = {1.0, 1.0};
          ASSERT_EQ(QB_add_obj_quadratic_struct(kc, 2, qi, qj, qv), 0);
          ASSERT_EQ(QB_add_obj_linear_term(kc, 1, -0.4), 0);
          rc = QB_solve(kc);
          int status = 1;
          ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, nullptr), 0);
        }
        EXPECT_EQ(rc, c.code) << out;
        if (c.code == QB_RC_INFEAS_VAR_BOUNDS) {
          EXPECT_NE(out.find("ERROR: Infeasible variable bound specified.\n"), std::string::npos) << out;
        } else {
          EXPECT_EQ(x[0], c.x0) << out;
          EXPECT_NEAR(x[1], 0.2, 1e-6);
          EXPECT_NEAR(obj, c.x0 * c.x0 - 0.04, 1e-8);
        }
        if (older) {
          EXPECT_EQ(QBX_free(&kc), 0);
        } else {
          EXPECT_EQ(QB_free(&kc), 0);
        }
      }
}

// A model with both refusals at once: a variable with both bounds at 1e20 and an integer one in
// [0.2, 0.8], which holds no integer. Each entry refuses it in the order its own checks run (the
// bound's index does not matter). The older interface's problem definition tests the magnitude
// of every variable's bounds before it rounds integer bounds: -514. QBX_chgvarbnds tests crossed
// bounds, then magnitudes, variable by variable, and does not round: -514. QB_solve does not
// refuse a bound beyond bndrange itself (it warns); it rounds the integer bounds, which cross:
// -205, before the solve whose magnitude test would give -514.
TEST(MipEntryCodes, BothRefusalsAtOnceFollowTheOrderOfEachEntry) {
  enum Entry { kQbSolve, kMipInit, kChgvarbnds };
  struct Case {
    const char *what;
    Entry entry;
    int code;
    const char *line;
  };
  const Case cases[] = {
      {"QB_solve", kQbSolve, QB_RC_INFEAS_VAR_BOUNDS, "ERROR: Infeasible variable bound "},
      {"QBX_mip_init_problem", kMipInit, QB_RC_INVALID_VAR_BOUND, "must be strictly less than"},
      {"QBX_chgvarbnds", kChgvarbnds, QB_RC_INVALID_VAR_BOUND, "must be strictly less than"},
  };
  for (const Case &c : cases)
    for (int big : {0, 1}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE("bounds 1e20 on x" + std::to_string(big));
      const int frac = 1 - big;
      double lo[2], up[2];
      int types[2] = {0, 0};
      lo[big] = up[big] = 1e20;
      lo[frac] = 0.2;
      up[frac] = 0.8;
      types[frac] = QB_VARTYPE_INTEGER;
      std::string out;
      int rc = 0;
      if (c.entry == kQbSolve) {
        QBX_context *kc = nullptr;
        ASSERT_EQ(QB_new(&kc), 0);
        QB_set_puts_callback(kc, capture, &out);
        ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
        ASSERT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
        ASSERT_EQ(QB_set_var_upbnds_all(kc, up), 0);
        ASSERT_EQ(QB_set_var_types_all(kc, types), 0);
        ASSERT_EQ(QB_add_obj_linear_term(kc, 0, 1.0), 0);
        rc = QB_solve(kc);
        EXPECT_EQ(QB_free(&kc), 0);
      } else {
        QBX_context *kc = QBX_new_puts(capture, &out);
        ASSERT_NE(kc, nullptr);
        int hr[] = {0, 1}, hc[] = {0, 1};
        const bool atInit = c.entry == kMipInit;
        double goodLo[] = {-3, -1}, goodUp[] = {3, 1};
        rc = QBX_mip_init_problem(kc, 2, 0, 0, 0, types, atInit ? lo : goodLo, atInit ? up : goodUp, 0, nullptr,
                                  nullptr, nullptr, nullptr, 0, nullptr, nullptr, 2, hr, hc, nullptr, nullptr);
        if (!atInit) {
          ASSERT_EQ(rc, 0) << out;
          out.clear();
          rc = QBX_chgvarbnds(kc, lo, up);
        }
        EXPECT_EQ(QBX_free(&kc), 0);
      }
      EXPECT_EQ(rc, c.code) << out;
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

// Nothing of a solve goes to standard output when the host has an output routine, also not the
// nested search of the diving heuristic.
TEST_F(MipEntryTest, NothingReachesStandardOutput) {
  make(convexMinlpCaseNamed("facility choice"));
  ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_MIP_HEURISTIC, 4), 0);  // diving
  char path[] = "/tmp/qb_mip_stdout_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  fflush(stdout);
  const int saved = dup(1);
  ASSERT_GE(saved, 0);
  dup2(fd, 1);
  const int rc = QB_solve(kc);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  const off_t size = lseek(fd, 0, SEEK_END);
  close(fd);
  unlink(path);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(size, 0);
  EXPECT_NE(out.find("Quembra running diving heuristic\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace qbtest
