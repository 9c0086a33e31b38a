// Netlib LPs read from MPS files and solved end to end by QB_solve with the barrier algorithm.
// The oracle is Clp's primal simplex on the same file; the barrier must reach its optimal
// objective to 1e-6 relative. The models come from the shared netlib data directory
// (compressed); the test is skipped when the directory is absent.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <ClpSimplex.hpp>

#include "support/netlib_files.h"
#include "xquembra.h"

namespace {

const char *kNetlibDir = "/work/shared/data/netlib";

// Decompresses dir/name.mps.gz into a temporary file; empty when the model is absent.
std::string unpack(const std::string &name) { return qbtest::unpackNetlibModel(kNetlibDir, name); }

double clpOptimum(const std::string &path, bool *ok) {
  ClpSimplex model;
  model.setLogLevel(0);
  *ok = model.readMps(path.c_str(), true, false) == 0;
  if (!*ok) return 0.0;
  model.primal();
  *ok = model.status() == 0;
  return model.objectiveValue();
}

TEST(NetlibSolve, BarrierReachesTheSimplexOptimum) {
  const char *models[] = {"afiro",   "adlittle", "blend", "sc50a",  "sc105",  "share2b", "kb2",
                          "israel",  "stocfor1", "boeing2", "scagr7", "recipe", "brandy", "lotfi",
                          "bandm"};
  int checked = 0;
  for (const char *name : models) {
    SCOPED_TRACE(name);
    const std::string path = unpack(name);
    if (path.empty()) continue;
    bool clpOk = false;
    const double ref = clpOptimum(path, &clpOk);
    ASSERT_TRUE(clpOk);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_load_mps_file(kc, path.c_str()), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    EXPECT_EQ(QB_solve(kc), 0);
    double obj = 0.0;
    ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
    EXPECT_NEAR(obj, ref, 1e-6 * std::fmax(1.0, std::fabs(ref)));
    QB_free(&kc);
    remove(path.c_str());
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "netlib data not present";
  EXPECT_EQ(checked, static_cast<int>(sizeof models / sizeof *models));  // none missing from the set
}

// Reads the model and asks for feasibility and optimality errors of 1e-9 (absolute), quietly.
void loadAtTightTolerances(QBX_context *kc, const std::string &path) {
  ASSERT_EQ(QB_load_mps_file(kc, path.c_str()), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  ASSERT_EQ(QB_set_double_param_by_name(kc, "feastol_abs", 1e-9), 0);
  ASSERT_EQ(QB_set_double_param_by_name(kc, "opttol_abs", 1e-9), 0);
}

// At tolerances the arithmetic can only just reach (1e-9 absolute), sierra comes within reach
// of them, then wanders off for hundreds of iterations. The run must end on the best point near
// the tolerances it found, not where it wandered to; cycle wanders too but converges later and
// must still be solved.
TEST(NetlibSolve, TightTolerancesEndOnTheBestPointNearThem) {
  struct Case {
    const char *name;
    bool mustSolve;
    double optimum;  // published optimal value (Clp's simplex is off by 2e-6 relative on cycle)
  } cases[] = {{"sierra", false, 1.5394362184e+07}, {"cycle", true, -5.2263930249}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = unpack(c.name);
    if (path.empty()) GTEST_SKIP() << "netlib data not present";
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    loadAtTightTolerances(kc, path);
    ASSERT_FALSE(HasFatalFailure());
    const int rc = QB_solve(kc);
    if (c.mustSolve) EXPECT_EQ(rc, 0);
    else EXPECT_TRUE(rc == 0 || rc == QB_RC_FEAS_DUAL_NOT_MET) << rc;
    double obj = 0.0, feas = 1.0, opt = 1.0;
    ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
    ASSERT_EQ(QB_get_abs_feas_error(kc, &feas), 0);
    ASSERT_EQ(QB_get_abs_opt_error(kc, &opt), 0);
    EXPECT_LE(feas, 1e-9);
    EXPECT_LE(opt, 1e-9);
    EXPECT_NEAR(obj, c.optimum, 1e-7 * std::fabs(c.optimum));
    QB_free(&kc);
    remove(path.c_str());
  }
}


// Iterates of a solve as the host sees them, through the new-point routine: the objective of
// each (from the costs the test gave the model) and, after the first iterate that came within
// 1e-9 of the optimum, the farthest any later one went from it.
struct DriftWatch {
  const std::vector<double> *cost;
  double optimum;
  bool reached;
  double worstAfter;
};

int watchIterate(QBX_context *, const double *x, const double *, void *user) {
  DriftWatch *w = static_cast<DriftWatch *>(user);
  double obj = 0.0;
  for (size_t j = 0; j < w->cost->size(); ++j) obj += (*w->cost)[j] * x[j];
  const double off = std::fabs(obj - w->optimum) / std::fabs(w->optimum);
  if (w->reached) w->worstAfter = std::max(w->worstAfter, off);
  if (off <= 1e-9) w->reached = true;
  return 0;
}

// Costs in the tens of millions make the internal objective a small multiple of the host's, and
// an absolute optimality tolerance of 1e-9 in host units then asks for an internal error below
// the rounding of the optimality measure. The run reaches the optimum early; it must end there
// as a point that cannot be improved, not carry on from it (the barrier parameter at its floor,
// the iterate wandered to objectives of 1e15 for hundreds of iterations before the stall test
// took the best point back).
// A copy of a fixed-format MPS file with the entries of its objective row (the first N row)
// multiplied by factor, in a temporary file; empty when it cannot be written.
std::string writeScaledCostCopy(const std::string &path, double factor) {
  FILE *in = fopen(path.c_str(), "r");
  if (in == nullptr) return std::string();
  char tmpl[] = "/tmp/qb_scaled_XXXXXX";
  const int fd = mkstemp(tmpl);
  FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (out == nullptr) {
    fclose(in);
    return std::string();
  }
  std::string section, objRow;
  char line[1024];
  while (fgets(line, sizeof line, in) != nullptr) {
    std::string text(line);
    if (!text.empty() && text[0] != ' ' && text[0] != '\t') {
      section = text.substr(0, text.find_first_of(" \t\r\n"));
      fputs(line, out);
      continue;
    }
    std::vector<std::string> tok;
    for (size_t at = 0;;) {
      const size_t b = text.find_first_not_of(" \t\r\n", at);
      if (b == std::string::npos) break;
      const size_t e = text.find_first_of(" \t\r\n", b);
      tok.push_back(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
      at = e;
      if (e == std::string::npos) break;
    }
    if (section == "ROWS" && tok.size() == 2 && tok[0] == "N" && objRow.empty()) objRow = tok[1];
    if (section != "COLUMNS" || tok.size() < 3 || text.find("MARKER") != std::string::npos) {
      fputs(line, out);
      continue;
    }
    fprintf(out, "    %-8s", tok[0].c_str());
    for (size_t k = 1; k + 1 < tok.size(); k += 2) {
      const double v = std::stod(tok[k + 1]) * (tok[k] == objRow ? factor : 1.0);
      fprintf(out, "  %-8s  %.17g", tok[k].c_str(), v);
    }
    fputc('\n', out);
  }
  fclose(in);
  fclose(out);
  return tmpl;
}

// A netlib model with its costs multiplied by factor: Clp holds the changed model (its simplex
// optimum is the oracle) and the context the same model read from the file with the cost
// raise added as objective terms (terms of one variable add up).
struct ScaledCostModel {
  ClpSimplex clp;
  std::vector<double> cost;
  double optimum = 0.0;
};

void loadWithScaledCosts(const std::string &path, double factor, ScaledCostModel *m, QBX_context *kc) {
  m->clp.setLogLevel(0);
  ASSERT_EQ(m->clp.readMps(path.c_str(), true, false), 0);
  const int n = m->clp.numberColumns();
  std::vector<int> idx;
  std::vector<double> added;
  m->cost.assign(m->clp.objective(), m->clp.objective() + n);
  for (int j = 0; j < n; ++j) {
    if (m->cost[j] == 0.0) continue;
    idx.push_back(j);
    added.push_back((factor - 1.0) * m->cost[j]);
    m->cost[j] += added.back();
    m->clp.setObjectiveCoefficient(j, m->cost[j]);
  }
  m->clp.primal();
  ASSERT_EQ(m->clp.status(), 0);
  m->optimum = m->clp.objectiveValue();
  loadAtTightTolerances(kc, path);
  if (::testing::Test::HasFatalFailure()) return;
  int nOurs = 0;
  ASSERT_EQ(QB_get_number_vars(kc, &nOurs), 0);
  ASSERT_EQ(nOurs, n);
  ASSERT_EQ(QB_add_obj_linear_struct(kc, static_cast<int>(idx.size()), idx.data(), added.data()), 0);
}

TEST(NetlibSolve, UnresolvableHostToleranceEndsAtTheOptimumWithoutDrifting) {
  const double kCostFactor = 1e7;
  for (const char *name : {"boeing2", "sctap1"}) {
    SCOPED_TRACE(name);
    const std::string path = unpack(name);
    if (path.empty()) GTEST_SKIP() << "netlib data not present";
    ScaledCostModel m;
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    loadWithScaledCosts(path, kCostFactor, &m, kc);
    if (HasFatalFailure()) {
      QB_free(&kc);
      return;
    }
    const double optimum = m.optimum;
    DriftWatch watch{&m.cost, optimum, false, 0.0};
    ASSERT_EQ(QB_set_newpt_callback(kc, watchIterate, &watch), 0);
    EXPECT_EQ(QB_solve(kc), QB_RC_FEAS_DUAL_NOT_MET);
    double obj = 0.0, feas = 1.0;
    ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
    ASSERT_EQ(QB_get_abs_feas_error(kc, &feas), 0);
    EXPECT_LE(feas, 1e-9);
    EXPECT_NEAR(obj, optimum, 1e-9 * std::fabs(optimum));
    EXPECT_TRUE(watch.reached);
    EXPECT_LE(watch.worstAfter, 1e-6);
    QB_free(&kc);
    remove(path.c_str());
  }
}


// A run that wanders off from a point near its tolerances ends on the point it kept, while the
// stop code was chosen on the iterate it wandered to. brandy with costs times 1e6 at 1e-9 came
// back to a kept point with feasibility error 9e-11 under -202, "Current infeasible solution
// estimate cannot be improved. Problem may be infeasible". The feasible or infeasible form of
// the code must describe the point returned.
TEST(NetlibSolve, StopCodeDescribesThePointTheRunReturns) {
  const std::string original = unpack("brandy");
  if (original.empty()) GTEST_SKIP() << "netlib data not present";
  const std::string path = writeScaledCostCopy(original, 1e6);
  remove(original.c_str());
  ASSERT_FALSE(path.empty());
  ClpSimplex clp;
  clp.setLogLevel(0);
  ASSERT_EQ(clp.readMps(path.c_str(), true, false), 0);
  clp.primal();
  ASSERT_EQ(clp.status(), 0);
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  loadAtTightTolerances(kc, path);
  ASSERT_FALSE(HasFatalFailure());
  const int rc = QB_solve(kc);
  double obj = 0.0, feas = 1.0;
  ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
  ASSERT_EQ(QB_get_abs_feas_error(kc, &feas), 0);
  const bool feasibleCode = rc == 0 || (rc <= QB_RC_FEAS_DUAL_NOT_MET && rc >= QB_RC_FEAS_OBJ_BELOW_FTOL);
  const bool infeasibleCode = rc <= QB_RC_INFEAS_CONVERGED && rc >= QB_RC_INFEAS_NO_PROGRESS;
  EXPECT_TRUE(feasibleCode || infeasibleCode) << rc;
  EXPECT_EQ(feasibleCode, feas <= 1e-9) << "code " << rc << " for a point with feasibility error " << feas;
  EXPECT_NEAR(obj, clp.objectiveValue(), 1e-8 * std::fabs(clp.objectiveValue()));
  QB_free(&kc);
  remove(path.c_str());
}

// Near its tolerances the run keeps its best point, but a later point up to ten times worse
// still replaced it; boeing2 with costs times 1e4 at 1e-9 found feasible points near the
// optimum and returned one with feasibility error 1.4e-9 after wandering. A feasible kept point
// is not given up for an infeasible one.
TEST(NetlibSolve, WanderingRunKeepsItsFeasiblePoint) {
  const std::string path = unpack("boeing2");
  if (path.empty()) GTEST_SKIP() << "netlib data not present";
  ScaledCostModel m;
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  loadWithScaledCosts(path, 1e4, &m, kc);
  if (HasFatalFailure()) {
    QB_free(&kc);
    return;
  }
  const int rc = QB_solve(kc);
  double obj = 0.0, feas = 1.0;
  ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
  ASSERT_EQ(QB_get_abs_feas_error(kc, &feas), 0);
  EXPECT_TRUE(rc == 0 || (rc <= QB_RC_FEAS_DUAL_NOT_MET && rc >= QB_RC_FEAS_OBJ_BELOW_FTOL)) << rc;
  EXPECT_LE(feas, 1e-9);
  EXPECT_NEAR(obj, m.optimum, 1e-9 * std::fabs(m.optimum));
  QB_free(&kc);
  remove(path.c_str());
}

// The form of the barrier's KKT system that keeps a row per variable bound (the default here)
// and the form that eliminates those rows onto the variables' diagonals give the same Newton
// steps, so they take about as many iterations. pilot4's first direct solve in the kept-rows
// form stays far off until MA57's pivot threshold is raised; the passes of that replaced solve
// still counted as inaccurate solves, enough to regularise every later assembly, and on the
// regularised bound rows of its variables boxed in [0, 1e-5] the two bound multipliers fell by
// about 500 per step from near 4e4: the run sat at an optimality error of 5e-6 for 80
// iterations (113 against the other form's 32). The oracle of the optimum is Clp's dual simplex.
struct FormRun {
  int rc = -1, iters = 0;
  double obj = 0.0;
};

void solveInForm(const std::string &path, int form, FormRun *run) {
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(QB_load_mps_file(kc, path.c_str()), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  if (form >= 0) {
    ASSERT_EQ(QB_set_int_param_by_name(kc, "bar_linsys", form), 0);
  }
  run->rc = QB_solve(kc);
  ASSERT_EQ(QB_get_number_iters(kc, &run->iters), 0);
  ASSERT_EQ(QB_get_obj_value(kc, &run->obj), 0);
  QB_free(&kc);
}

// Clp's dual simplex optimum of the model in the file.
void clpDualOptimum(const std::string &path, double *optimum) {
  ClpSimplex clp;
  clp.setLogLevel(0);
  ASSERT_EQ(clp.readMps(path.c_str(), true, false), 0);
  clp.dual();
  ASSERT_EQ(clp.status(), 0);
  *optimum = clp.objectiveValue();
}

TEST(NetlibSolve, DefaultFormTakesAboutTheIterationsOfTheBoundEliminatingForm) {
  const std::string path = unpack("pilot4");
  if (path.empty()) GTEST_SKIP() << "netlib data not present";
  double optimum = 0.0;
  clpDualOptimum(path, &optimum);
  ASSERT_FALSE(HasFatalFailure());
  FormRun byDefault, boundsEliminated;
  solveInForm(path, -1, &byDefault);
  solveInForm(path, 2, &boundsEliminated);
  remove(path.c_str());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(boundsEliminated.rc, 0);
  EXPECT_EQ(byDefault.rc, 0);
  EXPECT_LE(byDefault.iters, boundsEliminated.iters + boundsEliminated.iters / 4)
      << "bound-eliminating form: " << boundsEliminated.iters << " iterations";
  for (const FormRun *r : {&byDefault, &boundsEliminated})
    EXPECT_NEAR(r->obj, optimum, 1e-6 * std::fabs(optimum));
}

// finnis presolved (530 -> 522 columns) from several starts. The reduced model written out and
// solved alone from these starts takes 21 to 23 iterations. The presolved run took 78 from the
// computed start and 73 from x = 1: three passes of its first step's solves that refinement
// brought below the residual test counted as inaccurate solves, every later assembly was
// regularised, and the feasibility error sat at delta times the multipliers' change per step
// (4e-5) for 55 iterations. The oracle of the optimum is Clp's dual simplex.
TEST(NetlibSolve, PresolvedFinnisTakesAboutTheIterationsOfItsReducedModel) {
  const std::string path = unpack("finnis");
  if (path.empty()) GTEST_SKIP() << "netlib data not present";
  double optimum = 0.0;
  clpDualOptimum(path, &optimum);
  ASSERT_FALSE(HasFatalFailure());
  const double starts[] = {-1.0 /* computed by the solve */, 0.0, 0.5, 1.0, 2.0};
  for (const double start : starts) {
    SCOPED_TRACE(start);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_load_mps_file(kc, path.c_str()), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", 1), 0);
    if (start >= 0.0) {
      int n = 0;
      ASSERT_EQ(QB_get_number_vars(kc, &n), 0);
      std::vector<double> x0(static_cast<size_t>(n), start);
      ASSERT_EQ(QB_set_var_primal_init_values_all(kc, x0.data()), 0);
    }
    EXPECT_EQ(QB_solve(kc), 0);
    int iters = 0;
    double obj = 0.0;
    ASSERT_EQ(QB_get_number_iters(kc, &iters), 0);
    ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
    EXPECT_LE(iters, 30);
    EXPECT_NEAR(obj, optimum, 1e-6 * std::fabs(optimum));
    QB_free(&kc);
  }
  remove(path.c_str());
}

}  // namespace
