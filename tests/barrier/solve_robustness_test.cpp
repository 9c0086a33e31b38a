// Whole barrier solves through the QB_ interface on models that used to crash, stop early or
// leave the bounds: honoured bounds and penalised constraints at start-up, a failing first
// gradient, evaluation errors at trial points, bad Hessian routines and huge objectives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"

namespace {

int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return static_cast<int>(std::string(s).size());
}

struct Solve {
  QBX_context *kc = nullptr;
  std::string out;
  qbtest::TestProblem prob;
  explicit Solve(const qbtest::TestProblem &p, int outlev = 0) : prob(p) {
    EXPECT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", outlev), 0);
    EXPECT_EQ(qbtest::buildProblemModel(kc, prob), 0);
  }
  ~Solve() { QB_free(&kc); }
  std::vector<double> x() {
    std::vector<double> v(static_cast<size_t>(prob.n));
    EXPECT_EQ(QB_get_var_primal_values_all(kc, v.data()), 0);
    return v;
  }
  double obj() {
    double f = 0;
    EXPECT_EQ(QB_get_obj_value(kc, &f), 0);
    return f;
  }
};

bool nearOptimum(double f, double fStar) { return std::fabs(f - fStar) <= 1e-6 * (1.0 + std::fabs(fStar)); }

// Largest violation of the variable bounds at x.
double boundViolation(const qbtest::TestProblem &p, const std::vector<double> &x) {
  double v = 0.0;
  for (int j = 0; j < p.n; ++j) {
    if (p.xl[j] > -qbtest::kInf) v = std::fmax(v, p.xl[j] - x[j]);
    if (p.xu[j] < qbtest::kInf) v = std::fmax(v, x[j] - p.xu[j]);
  }
  return v;
}

// ---- start-up with honoured bounds or penalised constraints ------------------------------------

enum class StartMode { HonorOption, HonorEveryVariable, PenaltyAll };

const char *modeName(StartMode m) {
  switch (m) {
    case StartMode::HonorOption: return "honorbnds 1";
    case StartMode::HonorEveryVariable: return "QB_HONORBNDS_ALWAYS on every variable";
    case StartMode::PenaltyAll: return "bar_penaltycons 2";
  }
  return "?";
}

TEST(BarrierSolveRobustness, HonouredBoundsAndPenalisedRowsStartOnModelsWithInequalities) {
  // Each model has variable bounds and at least one inequality row (HS71 also an equality).
  const char *models[] = {"HS71", "HS35", "HS21"};
  for (const char *name : models) {
    const qbtest::TestProblem &p = qbtest::hockSchittkowski(name);
    for (StartMode mode : {StartMode::HonorOption, StartMode::HonorEveryVariable, StartMode::PenaltyAll}) {
      for (int alg : {1, 2}) {
        SCOPED_TRACE(std::string(name) + ", " + modeName(mode) + ", algorithm " + std::to_string(alg));
        Solve s(p);
        ASSERT_EQ(QB_set_int_param_by_name(s.kc, "algorithm", alg), 0);
        if (mode == StartMode::HonorOption) {
          ASSERT_EQ(QB_set_int_param_by_name(s.kc, "honorbnds", 1), 0);
        }
        if (mode == StartMode::HonorEveryVariable) {
          std::vector<int> always(static_cast<size_t>(p.n), QB_HONORBNDS_ALWAYS);
          ASSERT_EQ(QB_set_var_honorbnds_all(s.kc, always.data()), 0);
        }
        if (mode == StartMode::PenaltyAll) {
          ASSERT_EQ(QB_set_int_param_by_name(s.kc, "bar_penaltycons", 2), 0);
        }
        EXPECT_EQ(QB_solve(s.kc), 0) << s.out;
        EXPECT_TRUE(nearOptimum(s.obj(), p.fStar)) << s.obj() << " vs " << p.fStar;
        if (mode != StartMode::PenaltyAll) {
          EXPECT_LE(boundViolation(p, s.x()), 0.0);
        }
      }
    }
  }
}

// Rows relaxed by elastic variables with a dense quasi-Newton Hessian, whose triangle spans only
// the model's variables, and the variable bounds folded onto the KKT diagonals: the elastic
// variables' bounds need diagonals of their own.
TEST(BarrierSolveRobustness, PenalisedRowsWithDenseQuasiNewtonAndFoldedBounds) {
  for (const char *name : {"HS71", "HS35", "HS21"}) {
    const qbtest::TestProblem &p = qbtest::hockSchittkowski(name);
    for (int hessopt : {2, 3}) {
      SCOPED_TRACE(std::string(name) + ", hessopt " + std::to_string(hessopt));
      Solve s(p);
      ASSERT_EQ(QB_set_int_param_by_name(s.kc, "hessopt", hessopt), 0);
      ASSERT_EQ(QB_set_int_param_by_name(s.kc, "bar_penaltycons", 2), 0);
      ASSERT_EQ(QB_set_int_param_by_name(s.kc, "bar_linsys", 2), 0);
      EXPECT_EQ(QB_solve(s.kc), 0) << s.out;
      EXPECT_TRUE(nearOptimum(s.obj(), p.fStar)) << s.obj() << " vs " << p.fStar;
    }
  }
}

// The preconditioned projection splits the barrier Jacobian into the equality rows and the rest.
// Penalised or relaxed equality rows have entries of their elastic variables further down the
// entry list than the leading equality block; they belong to the equality part all the same.
TEST(BarrierSolveRobustness, PreconditionedProjectionWithElasticEqualityEntries) {
  struct Case {
    const char *option;
    int value;
  };
  const Case kCases[] = {{"bar_penaltycons", 2}, {"bar_penaltycons", 3}, {"bar_relaxcons", 1}, {"bar_relaxcons", 3}};
  for (const char *name : {"HS71", "HS6", "HS28"}) {
    const qbtest::TestProblem &p = qbtest::hockSchittkowski(name);
    for (const Case &c : kCases) {
      for (int alg : {1, 2}) {
        SCOPED_TRACE(std::string(name) + ", " + c.option + " " + std::to_string(c.value) + ", algorithm " +
                     std::to_string(alg));
        Solve s(p);
        ASSERT_EQ(QB_set_int_param_by_name(s.kc, "algorithm", alg), 0);
        ASSERT_EQ(QB_set_int_param_by_name(s.kc, "cg_precond", 1), 0);
        ASSERT_EQ(QB_set_int_param_by_name(s.kc, c.option, c.value), 0);
        EXPECT_EQ(QB_solve(s.kc), 0) << s.out;
        EXPECT_TRUE(nearOptimum(s.obj(), p.fStar)) << s.obj() << " vs " << p.fStar;
      }
    }
  }
}

// ---- a gradient routine that fails at its first call ----------------------------------------------

int gGradCalls = 0;
void gradientFailingFirst(const qbtest::TestProblem &p, const double *x, double *g) {
  qbtest::hockSchittkowski(p.name).gradient(p, x, g);
  if (gGradCalls++ == 0) g[0] = std::numeric_limits<double>::quiet_NaN();
}

TEST(BarrierSolveRobustness, FirstGradientFailureOnModelWithBoundsInequalityAndEquality) {
  // HS71: 1 <= x <= 5, one inequality and one equality. The failed first gradient makes the
  // solve honour the bounds from then on.
  qbtest::TestProblem p = qbtest::hockSchittkowski("HS71");
  p.gradient = gradientFailingFirst;
  for (int alg : {1, 2}) {
    SCOPED_TRACE("algorithm " + std::to_string(alg));
    gGradCalls = 0;
    Solve s(p);
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "algorithm", alg), 0);
    EXPECT_EQ(QB_solve(s.kc), 0) << s.out;
    EXPECT_GT(gGradCalls, 1);
    EXPECT_TRUE(nearOptimum(s.obj(), p.fStar)) << s.obj() << " vs " << p.fStar;
    EXPECT_LE(boundViolation(p, s.x()), 0.0);
  }
}

}  // namespace

// ---- "optimal" means optimal for the host's problem -----------------------------------------------

// Host-space first-order error at x with the default absolute tolerance in mind: the gradient
// entry of a free variable; at a finite bound the entry may push against it (its multiplier),
// so there the error is the smaller of the entry and the distance to the bound.
double hostStationarity(const qbtest::TestProblem &p, const std::vector<double> &x) {
  std::vector<double> g(static_cast<size_t>(p.n));
  p.gradient(p, x.data(), g.data());
  double e = 0.0;
  for (int j = 0; j < p.n; ++j) {
    double ej = std::fabs(g[j]);
    if (g[j] < 0 && p.xu[j] < qbtest::kInf) ej = std::fmin(ej, p.xu[j] - x[j]);
    if (g[j] > 0 && p.xl[j] > -qbtest::kInf) ej = std::fmin(ej, x[j] - p.xl[j]);
    e = std::fmax(e, ej);
  }
  return e;
}

TEST(BarrierSolveRobustness, OptimalOnHugeObjectivesMeansTheHostGradientVanishes) {
  // Start objectives 4.9e8 (CLIFF, CLIFFB) and 8.3e7 (DENSCHND): the objective is scaled by
  // about 1e-7 internally. A solve that reports success must meet the default optimality
  // tolerance (opttol_abs 1e-3) in the host's units. Both algorithms solve all three: the CG
  // step must not take an internal gradient of a few 1e-11 (a host gradient of 1e-3) for zero.
  // The Direct algorithm also reaches the published optimum; CG may stop earlier on the flat
  // valley of CLIFF, where the objective is within 1e-3 of it.
  for (const qbtest::TestProblem &p : qbtest::cuteProblems()) {
    for (int alg : {1, 2}) {
      SCOPED_TRACE(p.name + ", algorithm " + std::to_string(alg));
      Solve s(p, 1);
      ASSERT_EQ(QB_set_int_param_by_name(s.kc, "algorithm", alg), 0);
      const int rc = QB_solve(s.kc);
      EXPECT_EQ(rc, 0) << s.out;
      if (alg == 1) {
        EXPECT_NEAR(s.obj(), p.fStar, 1e-4 * (1.0 + std::fabs(p.fStar)));
      } else {
        EXPECT_NEAR(s.obj(), p.fStar, 1e-3 * (1.0 + std::fabs(p.fStar)));
      }
      if (rc == 0) {
        EXPECT_NE(s.out.find("EXIT: Locally optimal solution found."), std::string::npos) << s.out;
        EXPECT_LE(hostStationarity(p, s.x()), 1e-3) << "f = " << s.obj() << "\n" << s.out;
      }
    }
  }
}

// ---- tolerances outside their range ----------------------------------------------------------

TEST(BarrierSolveRobustness, NanAndNegativeTolerancesFromTheSettersAreReplacedBeforeTheSolve) {
  struct Tolerance {
    const char *name;
    int id;
  };
  const Tolerance tolerances[] = {{"opttol", 1027}, {"feastol", 1022}, {"opttol_abs", 1028}, {"feastol_abs", 1023}};
  const qbtest::TestProblem &p = qbtest::hockSchittkowski("HS71");
  for (const Tolerance &t : tolerances) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), -1.0}) {
      for (bool byName : {true, false}) {
        SCOPED_TRACE(std::string(t.name) + " = " + std::to_string(bad) + (byName ? " by name" : " by id"));
        Solve s(p, 1);
        if (byName) {
          ASSERT_EQ(QB_set_double_param_by_name(s.kc, t.name, bad), 0);
        } else {
          ASSERT_EQ(QB_set_double_param(s.kc, t.id, bad), 0);
        }
        const int rc = QB_solve(s.kc);
        const std::string from = std::isnan(bad) ? "nan" : "-1";
        EXPECT_NE(s.out.find("WARNING:  Detected an illegal value for a user option.\n          Changing '" +
                             std::string(t.name) + "' from " + from + " to 0.\n"),
                  std::string::npos)
            << s.out;
        double now = -2.0;
        ASSERT_EQ(QB_get_double_param_by_name(s.kc, t.name, &now), 0);
        EXPECT_EQ(now, 0.0);
        if (rc == 0) {
          EXPECT_TRUE(nearOptimum(s.obj(), p.fStar)) << s.obj();
        }
      }
    }
  }
}

// ---- evaluation errors at trial points -------------------------------------------------------------

// f = x0 - 2 sqrt(x0) + (x1 - 1)^2, undefined for x0 < 0; minimiser (1, 1), f* = -1. From x0 = 5
// the Newton step in x0 is about -12.4: the full and the half step lie where the objective is
// undefined, a quarter step does not.
double sqrtObjective(const qbtest::TestProblem &, const double *x) {
  return x[0] - 2.0 * std::sqrt(x[0]) + (x[1] - 1.0) * (x[1] - 1.0);
}
void sqrtGradient(const qbtest::TestProblem &, const double *x, double *g) {
  g[0] = 1.0 - 1.0 / std::sqrt(x[0]);
  g[1] = 2.0 * (x[1] - 1.0);
}
void sqrtHessian(const qbtest::TestProblem &, const double *x, double sigma, const double *, double *h) {
  h[0] = sigma * 0.5 / (x[0] * std::sqrt(x[0]));
  h[1] = sigma * 2.0;
}
// Optional row: x0 + x1 >= 0.5 (inactive at the minimiser).
void sumRow(const qbtest::TestProblem &, const double *x, double *c) { c[0] = x[0] + x[1]; }
void sumRowJacobian(const qbtest::TestProblem &, const double *, double *v) { v[0] = v[1] = 1.0; }

qbtest::TestProblem sqrtProblem(bool withRow) {
  qbtest::TestProblem p;
  p.name = withRow ? "sqrt valley with a row" : "sqrt valley";
  p.n = 2;
  p.m = withRow ? 1 : 0;
  p.cls = withRow ? qbtest::ProblemClass::Inequalities : qbtest::ProblemClass::BoundsOnly;
  p.xl.assign(2, -qbtest::kInf);
  p.xu.assign(2, qbtest::kInf);
  p.x0 = {5.0, 3.0};
  p.hasFStar = true;
  p.fStar = -1.0;
  p.xStar = {1.0, 1.0};
  p.hessRows = {0, 1};
  p.hessCols = {0, 1};
  p.objective = sqrtObjective;
  p.gradient = sqrtGradient;
  p.hessian = sqrtHessian;
  if (withRow) {
    p.cl = {0.5};
    p.cu = {qbtest::kInf};
    p.jacRows = {0, 0};
    p.jacCols = {0, 1};
    p.constraints = sumRow;
    p.jacobian = sumRowJacobian;
  }
  return p;
}

TEST(BarrierSolveRobustness, EvaluationErrorAtATrialPointShortensTheStep) {
  // Backtracking (the automatic choice) and, on the unconstrained model, the weak Wolfe search.
  for (int variant = 0; variant < 3; ++variant) {
    const bool withRow = variant > 0;
    qbtest::TestProblem p = sqrtProblem(withRow);
    if (variant == 2) {  // bounds well away from the iterates: an evaluation error makes them honoured
      p.name += " and bounds";
      p.xl.assign(2, -50.0);
      p.xu.assign(2, 50.0);
    }
    for (int alg : {1, 2}) {
      for (int search : {0, 3}) {
        if (withRow && search == 3) continue;
        SCOPED_TRACE(p.name + ", algorithm " + std::to_string(alg) + ", linesearch " + std::to_string(search));
        Solve s(p, 3);
        ASSERT_EQ(QB_set_int_param_by_name(s.kc, "algorithm", alg), 0);
        ASSERT_EQ(QB_set_int_param_by_name(s.kc, "linesearch", search), 0);
        EXPECT_EQ(QB_solve(s.kc), 0) << s.out;
        EXPECT_TRUE(nearOptimum(s.obj(), p.fStar)) << s.obj();
      }
    }
  }
}

// ---- a Hessian routine that reports success with unusable values ----------------------------------

enum class BadHessian { NaN, Zero };
BadHessian gBadHessian = BadHessian::NaN;

// The library's evaluation routine, with the Hessian values replaced afterwards.
int badHessianCallback(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  const int rc = qbtest::problemEvalCallback(kc, cb, req, res, user);
  if ((req->type == EVALH || req->type == EVALH_NO_F) && res->hess != nullptr) {
    const auto &p = *static_cast<const qbtest::TestProblem *>(user);
    for (long k = 0; k < p.nnzHess(); ++k)
      res->hess[k] = gBadHessian == BadHessian::NaN ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    return 0;
  }
  return rc;
}

// The problem as the library's builder defines it, with another Hessian routine.
int buildWithHessian(QBX_context *kc, const qbtest::TestProblem &p, QB_eval_callback *hess) {
  return qbtest::buildProblemModelWith(kc, p, qbtest::problemEvalCallback, hess,
                                       const_cast<qbtest::TestProblem *>(&p));
}

TEST(BarrierSolveRobustness, UnusableHessianValuesWarnAndKeepHonouredBounds) {
  // Non-finite entries are set to 0 and, with outlev above 3, reported one by one; zeros are
  // taken as they come. With honorbnds 1 every iterate, the last one included, stays inside
  // the variable bounds whatever the Hessian. HS71 starts on its bounds (1, 5, 5, 1).
  for (const char *name : {"HS71", "HS38"}) {
    const qbtest::TestProblem &p = qbtest::hockSchittkowski(name);
    for (BadHessian bad : {BadHessian::NaN, BadHessian::Zero}) {
      for (int alg : {1, 2}) {
        SCOPED_TRACE(std::string(name) + (bad == BadHessian::NaN ? ", NaN" : ", zero") + " Hessian, algorithm " +
                     std::to_string(alg));
        gBadHessian = bad;
        QBX_context *kc = nullptr;
        std::string out;
        ASSERT_EQ(QB_new(&kc), 0);
        ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
        ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 4), 0);
        ASSERT_EQ(QB_set_int_param_by_name(kc, "honorbnds", 1), 0);
        ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", alg), 0);
        ASSERT_EQ(QB_set_int_param_by_name(kc, "maxit", 500), 0);
        ASSERT_EQ(buildWithHessian(kc, p, badHessianCallback), 0);
        QB_solve(kc);
        std::vector<double> x(static_cast<size_t>(p.n));
        ASSERT_EQ(QB_get_var_primal_values_all(kc, x.data()), 0);
        EXPECT_LE(boundViolation(p, x), 0.0);
        const std::string warning =
            "\nWARNING: Hessian element hess[0] corresponding to\n"
            "       Row Index           0, Column Index         0,\n"
            "       is undefined at the current point.\n"
            "       Setting this Hessian component to 0.\n";
        if (bad == BadHessian::NaN) {
          EXPECT_NE(out.find(warning), std::string::npos);
        } else {
          EXPECT_EQ(out.find("is undefined at the current point"), std::string::npos);
        }
        QB_free(&kc);
      }
    }
  }
}

// ---- phase switching: the feasibility run's proximal objective ---------------------------------

// With the moderate or aggressive switch rule the barrier may leave an optimality run that makes
// no progress toward feasibility and solve a feasibility problem whose objective is a proximal
// term around the point where it switched. Every proximal choice must run through the Direct
// step's KKT matrix, never end the solve as unavailable, and the problems must still solve.
TEST(BarrierSolveRobustness, FeasibilityRunsWithAProximalObjectiveSolveThroughTheKktMatrix) {
  // x0^2 + x1^2 <= 1 and x0 + x1 >= 3 cannot both hold: the run must end infeasible.
  qbtest::TestProblem infeasible;
  infeasible.name = "disc-and-halfplane";
  infeasible.cls = qbtest::ProblemClass::Inequalities;
  infeasible.n = 2;
  infeasible.m = 2;
  infeasible.xl = {-qbtest::kInf, -qbtest::kInf};
  infeasible.xu = {qbtest::kInf, qbtest::kInf};
  infeasible.cl = {-qbtest::kInf, 3.0};
  infeasible.cu = {1.0, qbtest::kInf};
  infeasible.x0 = {0.1, 0.2};
  infeasible.jacRows = {0, 0, 1, 1};
  infeasible.jacCols = {0, 1, 0, 1};
  infeasible.hessRows = {0, 1};
  infeasible.hessCols = {0, 1};
  infeasible.objective = [](const qbtest::TestProblem &, const double *x) { return (x[0] - 2) * (x[0] - 2) + x[1]; };
  infeasible.gradient = [](const qbtest::TestProblem &, const double *x, double *g) {
    g[0] = 2 * (x[0] - 2);
    g[1] = 1.0;
  };
  infeasible.constraints = [](const qbtest::TestProblem &, const double *x, double *c) {
    c[0] = x[0] * x[0] + x[1] * x[1];
    c[1] = x[0] + x[1];
  };
  infeasible.jacobian = [](const qbtest::TestProblem &, const double *x, double *v) {
    v[0] = 2 * x[0];
    v[1] = 2 * x[1];
    v[2] = 1.0;
    v[3] = 1.0;
  };
  infeasible.hessian = [](const qbtest::TestProblem &, const double *, double sigma, const double *lambda,
                          double *v) {
    v[0] = 2 * sigma + 2 * lambda[0];
    v[1] = 2 * lambda[0];
  };
  for (int rule : {2, 3}) {
    for (int obj : {1, 2}) {
      SCOPED_TRACE("bar_switchrule " + std::to_string(rule) + ", bar_switchobj " + std::to_string(obj));
      Solve s(infeasible, 1);
      ASSERT_EQ(QB_set_int_param_by_name(s.kc, "bar_switchrule", rule), 0);
      ASSERT_EQ(QB_set_int_param_by_name(s.kc, "bar_switchobj", obj), 0);
      const int rc = QB_solve(s.kc);
      EXPECT_TRUE(rc <= -200 && rc >= -299) << rc << "\n" << s.out;
      EXPECT_EQ(s.out.find("not available"), std::string::npos) << s.out;
    }
  }
  // The constrained HS problems still reach their published optima with phase switching allowed.
  int solved = 0, tried = 0;
  std::string failures;
  for (const qbtest::TestProblem &p : qbtest::hockSchittkowskiProblems()) {
    if (p.m == 0 || !p.hasFStar) continue;
    Solve s(p, 1);
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "bar_switchrule", 3), 0);
    const int rc = QB_solve(s.kc);
    ++tried;
    EXPECT_EQ(s.out.find("not available"), std::string::npos) << p.name << "\n" << s.out;
    if (rc == 0 && nearOptimum(s.obj(), p.fStar)) {
      ++solved;
    } else {
      failures += " " + p.name + "(" + std::to_string(rc) + ")";
    }
  }
  EXPECT_GE(solved, tried - 6) << "failures:" << failures;
}

// ---- the results belong to the returned point ------------------------------------------------

TEST(BarrierSolveRobustness, ReportedObjectiveAndRowValuesAreThoseOfTheReturnedPoint) {
  // With the objective scaled down by the host (1e-6), a run may end on an earlier point than its
  // last iterate (its best point near the tolerances). The objective and the row values the
  // getters report must then be those of the point they return, not of the last iterate (HS71:
  // reported objective 17.0140544 with f(x) = 17.0140173, row value 3.4e-5 with c(x) = -4e-9).
  int compared = 0;
  for (const qbtest::TestProblem &p : qbtest::hockSchittkowskiProblems()) {
    for (int alg : {1, 2}) {
      SCOPED_TRACE(p.name + ", algorithm " + std::to_string(alg));
      Solve s(p);
      ASSERT_EQ(QB_set_int_param_by_name(s.kc, "algorithm", alg), 0);
      ASSERT_EQ(QB_set_obj_scaling(s.kc, 1e-6), 0);
      const int rc = QB_solve(s.kc);
      if (rc <= -500) continue;
      ++compared;
      const std::vector<double> x = s.x();
      const double f = p.objective(p, x.data());
      EXPECT_NEAR(s.obj(), f, 1e-9 * (1.0 + std::fabs(f))) << "rc " << rc;
      if (p.m == 0) continue;
      std::vector<double> c(static_cast<size_t>(p.m)), reported(c.size());
      p.constraints(p, x.data(), c.data());
      ASSERT_EQ(QB_get_con_values_all(s.kc, reported.data()), 0);
      for (int i = 0; i < p.m; ++i) EXPECT_NEAR(reported[i], c[i], 1e-9 * (1.0 + std::fabs(c[i]))) << "row " << i;
    }
  }
  EXPECT_GE(compared, 2 * static_cast<int>(qbtest::hockSchittkowskiProblems().size()) - 4);
}

// ---- staying feasible with penalised rows ----------------------------------------------------

TEST(BarrierSolveRobustness, SmallStepsAtAFeasiblePointOfAPenaltyRunKeepIterating) {
  // bar_feasible 3 penalises the rows until the point is feasible. A small step there asked the
  // penalty update again at every trial, which changes nothing at a feasible point: the run
  // retried the same point forever (HS10 at iteration 7, trust radius 0) and only a limit on the
  // evaluations could stop it. Runs must make iterations, not trials of one point.
  struct Case {
    const char *name;
    bool solves;  // reaches the published optimum
  };
  const Case cases[] = {{"HS10", false}, {"HS14", true}, {"HS19", false}, {"HS22", true}};
  for (const Case &cs : cases) {
    const qbtest::TestProblem &p = qbtest::hockSchittkowski(cs.name);
    SCOPED_TRACE(p.name);
    Solve s(p);
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "algorithm", 1), 0);
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "bar_feasible", 3), 0);
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "maxfevals", 4000), 0);
    const int rc = QB_solve(s.kc);
    int iters = 0, fc = 0;
    ASSERT_EQ(QB_get_number_iters(s.kc, &iters), 0);
    ASSERT_EQ(QB_get_number_FC_evals(s.kc, &fc), 0);
    EXPECT_LE(fc, 50 * (iters + 1)) << "rc " << rc << ", " << iters << " iterations";
    if (cs.solves) {
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(nearOptimum(s.obj(), p.fStar)) << s.obj() << " vs " << p.fStar;
    }
    EXPECT_LE(boundViolation(p, s.x()), 0.0);
  }
}

TEST(BarrierSolveRobustness, EnteringTheStayFeasibleModeKeepsTheRowSlacksOfTheTrialPoint) {
  // Entering the stay-feasible mode at a trial point resets the slacks of the inequality rows to
  // their distances at that point. The reset read distances nobody had written, so the slacks
  // became zero: mu/s turned infinite in the multiplier estimate of the CG algorithm and the
  // Hessian routine received -inf multipliers (-502). Both algorithms, both staying modes.
  // HS10 with the Direct algorithm and bar_feasible 3 stops short of the optimum for another
  // reason (the test above); it is left out here.
  for (const char *name : {"HS10", "HS14"}) {
    const qbtest::TestProblem &p = qbtest::hockSchittkowski(name);
    for (int alg : {1, 2}) {
      for (int feasible : {1, 3}) {
        if (std::string(name) == "HS10" && alg == 1 && feasible == 3) continue;
        SCOPED_TRACE(std::string(name) + ", algorithm " + std::to_string(alg) + ", bar_feasible " +
                     std::to_string(feasible));
        Solve s(p);
        ASSERT_EQ(QB_set_int_param_by_name(s.kc, "algorithm", alg), 0);
        ASSERT_EQ(QB_set_int_param_by_name(s.kc, "bar_feasible", feasible), 0);
        EXPECT_EQ(QB_solve(s.kc), 0);
        EXPECT_TRUE(nearOptimum(s.obj(), p.fStar)) << s.obj() << " vs " << p.fStar;
        std::vector<double> lambda(static_cast<size_t>(p.m + p.n));
        ASSERT_EQ(QB_get_con_dual_values_all(s.kc, lambda.data()), 0);
        for (int i = 0; i < p.m; ++i) EXPECT_TRUE(std::isfinite(lambda[i])) << "row " << i;
      }
    }
  }
}

// bar_feasible 2 without presolve on LPs with a row that the others hold at its bound (x2 = -2
// and -3 x2 <= 6; an empty row <= 0). The first iteration's forced update put the penalty of
// the elastic variables at its cap, 1e6, and the first feasible point only raised the weight of
// the objective back to 1: with the penalty 1e6 times that weight the monotone rule lowered mu
// at every iteration, the elastic variables fell to the rounding and the steps jammed
// (-101 near the optimum). Each run must end rc 0 at the optimum worked out by hand.
TEST(BarrierSolveRobustness, GettingFeasibleFirstLeavesThePenaltyWhereItWas) {
  const double inf = QB_INFINITY;
  struct Row {
    std::vector<std::pair<int, double>> a;
    double lo, up;
  };
  struct Case {
    const char *name;
    std::vector<double> c, xl, xu;
    std::vector<Row> rows;
    double optimum;
  } cases[] = {
      // min 12 x1: x1 >= 17, x2 = -2 from the equality; x0 and x2 do not count.
      {"held_row", {0, 12, 0}, {-inf, -inf, -inf}, {inf, inf, inf},
       {{{{2, 3.0}}, -6.0, -6.0}, {{{2, -3.0}}, -inf, 6.0}, {{{1, 1.0}}, 17.0, inf}}, 204.0},
      // min -14 x1 - 20 x2: x1 <= 9, x2 <= 32.
      {"empty_row_at_bound", {0, -14, -20, 0}, {-inf, -inf, -inf, -inf}, {inf, inf, inf, -5},
       {{{{1, 1.0}}, -inf, 9.0}, {{{0, 1.0}}, -49.0, -49.0}, {{{2, -1.0}}, -32.0, inf}, {{}, -inf, 0.0}},
       -766.0},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    const int n = static_cast<int>(cs.c.size()), m = static_cast<int>(cs.rows.size());
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", 1), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "presolve", 0), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "bar_feasible", 2), 0);
    ASSERT_EQ(QB_add_vars(kc, n, nullptr), 0);
    for (int j = 0; j < n; ++j) {
      if (cs.xl[j] > -inf) {
        ASSERT_EQ(QB_set_var_lobnd(kc, j, cs.xl[j]), 0);
      }
      if (cs.xu[j] < inf) {
        ASSERT_EQ(QB_set_var_upbnd(kc, j, cs.xu[j]), 0);
      }
      if (cs.c[j] != 0.0) {
        ASSERT_EQ(QB_add_obj_linear_term(kc, j, cs.c[j]), 0);
      }
    }
    ASSERT_EQ(QB_add_cons(kc, m, nullptr), 0);
    for (int i = 0; i < m; ++i) {
      if (cs.rows[i].lo > -inf) {
        ASSERT_EQ(QB_set_con_lobnd(kc, i, cs.rows[i].lo), 0);
      }
      if (cs.rows[i].up < inf) {
        ASSERT_EQ(QB_set_con_upbnd(kc, i, cs.rows[i].up), 0);
      }
      for (const auto &e : cs.rows[i].a) ASSERT_EQ(QB_add_con_linear_term(kc, i, e.first, e.second), 0);
    }
    EXPECT_EQ(QB_solve(kc), 0);
    double obj = 0.0;
    ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
    EXPECT_NEAR(obj, cs.optimum, 1e-6 * std::fabs(cs.optimum));
    QB_free(&kc);
  }
}

// A constraint constant of the largest double makes the start residual of a conic row undefined
// (the barrier sees Inf and NaN entries). Before, every CG step at that point was rejected without
// ever becoming small: no iteration was counted, so maxit never ended the run and it ran for
// minutes (found by a random call sequence). The run must end at once with the verdict on the
// infeasible point; the time limit is only the test's bound, so a regression fails with -411
// instead of hanging. The constant 1e300 takes the same road.
TEST(BarrierSolveRobustness, UndefinedStartResidualEndsTheRunInsteadOfRejectingStepsForEver) {
  const double kConstants[] = {1.7976931348623157e308, 1e300};
  for (double constant : kConstants) {
    SCOPED_TRACE(constant);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_int_param(kc, QB_PARAM_OUTLEV, 0), 0);
    EXPECT_EQ(QB_set_int_param(kc, QB_PARAM_MAXIT, 60), 0);
    EXPECT_EQ(QB_set_double_param(kc, QB_PARAM_MAXTIME_REAL, 5.0), 0);
    EXPECT_EQ(QB_add_vars(kc, 4, nullptr), 0);
    EXPECT_EQ(QB_add_cons(kc, 2, nullptr), 0);
    const double lo[4] = {-5, -5, -6, -6}, up[4] = {5, 6, 5, 6}, q[4] = {1.5, 0.5, 2.5, 1.5}, lin[4] = {1, 0, -2, 2};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(QB_set_var_lobnd(kc, i, lo[i]), 0);
      EXPECT_EQ(QB_set_var_upbnd(kc, i, up[i]), 0);
      EXPECT_EQ(QB_add_obj_quadratic_term(kc, i, i, q[i]), 0);
      EXPECT_EQ(QB_add_obj_linear_term(kc, i, lin[i]), 0);
    }
    EXPECT_EQ(QB_add_con_linear_term(kc, 0, 0, 2.0), 0);
    EXPECT_EQ(QB_set_con_upbnd(kc, 0, 5.0), 0);
    EXPECT_EQ(QB_add_con_linear_term(kc, 1, 3, 2.0), 0);
    EXPECT_EQ(QB_set_con_upbnd(kc, 1, 5.0), 0);
    const int coords[2] = {0, 1}, vars[2] = {2, 3};
    const double coefs[2] = {1, -1}, consts[3] = {1, 0, 1};
    EXPECT_EQ(QB_add_con_L2norm(kc, 1, 3, 2, coords, vars, coefs, consts), 0);
    EXPECT_EQ(QB_add_vars(kc, 2, nullptr), 0);
    const int ids[2] = {1, 3};
    const double lows[2] = {-0.79, -6.4};
    EXPECT_EQ(QB_set_var_lobnds(kc, 2, ids, lows), 0);
    EXPECT_EQ(QB_solve(kc), 0);
    EXPECT_EQ(QB_set_con_lobnd(kc, 0, 1.03), 0);
    EXPECT_EQ(QB_set_var_primal_init_value(kc, 2, -4.28), 0);
    EXPECT_EQ(QB_chg_con_constant(kc, 1, constant), 0);
    EXPECT_EQ(QB_solve(kc), QB_RC_INFEAS_NO_PROGRESS);
    int iters = -1, cgIters = -1;
    EXPECT_EQ(QB_get_number_iters(kc, &iters), 0);
    EXPECT_EQ(QB_get_number_cg_iters(kc, &cgIters), 0);
    EXPECT_LE(iters, 60);
    EXPECT_LT(cgIters, 1000);  // the hang made about 10^5 CG iterations a second
    QB_free(&kc);
  }
}

// Convex QPs whose n equality rows fix all n variables inside the box [-3, 3]: the only feasible
// point is the planted x*. The Direct barrier reached it at the second iteration, after which no
// step moves the primal, and the dual step alone took the optimality error down 12% an
// iteration: the xtol stop ended the runs "step below xtol" (-101) at an error of 0.09 and 0.34.
// A least-squares multiplier estimate at that point is exact: each run must end rc 0 at x*, with
// multipliers that make the host's Lagrangian gradient c + 2 H x + A'l + z vanish.
TEST(BarrierSolveRobustness, APinnedPrimalStillGetsConvergedMultipliers) {
  struct Model {
    std::vector<double> c, xs, a, h;  // a row by row (n x n), h the diagonal of H
  };
  const Model models[] = {
      {{0.54633010035468899, -0.98390610219618191, 0.91520748296812449, -0.36343114342567251,
        -0.55749011992522857},
       {0.74085536955813169, -0.38052813888108117, 0.026233423604627104, 0.078399877699147913,
        0.61296271890468179},
       {0.84225462692206499,  0.038888844253377464, -0.49412621022986081, 0.17315247774855758,
        -0.28997573437659074, 0.43255759246985115,  0.87424474380568828,  0.25241892412103129,
        0.26313899765410109,  0.37049946095233177,  -0.38988881904822498, -0.19990802040020839,
        0.97490576650003768,  0.17293672168626717,  -0.24240756278524334, 0.20115132143176107,
        0.1570000616176106,   -0.31799224106011015, 0.82206299358943125,  0.38753745196629363,
        -0.41665083542866366, 0.24656412448426812,  -0.43764995201221557, 0.23148112323024561,
        1.2425113557566592},
       {0.44474948832040212, 0.79482979760925576, 0.47128237788891153, 0.31392712350702967,
        0.41097588389943068}},
      {{0.077241859540957414, 0.22051444797468434, -0.57107600229358146, 0.14418905175578556},
       {0.023795970067333805, -0.014022034351394375, -0.51203997242920685, 0.54525732597245713},
       {0.81062794752252598, -0.095916824890984576, 0.096800045014824199, -0.25856523250898444,
        0.405719840170503, 0.65921183426905861, 0.088663682287003276, -0.23802843338208352,
        0.37633972136402905, 0.41907543577818607, 0.60497290179494323, 0.47068111547163261,
        -0.45657263763288958, -0.46595614909864286, 0.032580870058834477, 0.52745454422278648},
       {0.40249820407941928, 0.31600157338984147, 0.36120800850074597, 0.78612394151612841}},
  };
  for (const Model &md : models) {
    const int n = static_cast<int>(md.c.size());
    SCOPED_TRACE(::testing::Message() << "n " << n);
    std::vector<double> lo(n, -3.0), up(n, 3.0), rhs(n, 0.0);
    std::vector<int> ci, vi, hi;
    for (int i = 0; i < n; ++i) {
      hi.push_back(i);
      for (int j = 0; j < n; ++j) {
        ci.push_back(i);
        vi.push_back(j);
        rhs[i] += md.a[i * n + j] * md.xs[j];
      }
    }
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_load_qp(kc, n, md.c.data(), lo.data(), up.data(), n, rhs.data(), rhs.data(),
                         static_cast<int64_t>(md.a.size()), ci.data(), vi.data(), md.a.data(),
                         static_cast<int64_t>(n), hi.data(), hi.data(), md.h.data()),
              0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", 1), 0);
    EXPECT_EQ(QB_solve(kc), 0);
    std::vector<double> x(n), l(n), z(n);
    ASSERT_EQ(QB_get_var_primal_values_all(kc, x.data()), 0);
    ASSERT_EQ(QB_get_con_dual_values_all(kc, l.data()), 0);
    ASSERT_EQ(QB_get_var_dual_values_all(kc, z.data()), 0);
    QB_free(&kc);
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(x[j], md.xs[j], 1e-8) << "j " << j;
      double r = md.c[j] + 2.0 * md.h[j] * x[j] + z[j];
      for (int i = 0; i < n; ++i) r += md.a[i * n + j] * l[i];
      EXPECT_LE(std::fabs(r), 1e-6) << "j " << j;
    }
  }
}
