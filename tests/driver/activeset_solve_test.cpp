// The active-set (algorithm 3) and SQP (algorithm 4) algorithms and crossover after the barrier,
// end to end through QB_solve: optimal solves with their log, LP models, the stationary start,
// an undefined start point, the limits and an infeasible model, crossover and the LP back-end
// options. Optima are analytic or published (Hock-Schittkowski).
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "problem_model.h"
#include "small_problem.h"
#include "support/temporary_file.h"
#include "test_problem.h"

namespace {

using qbtest::kInf;
using qbtest::TestProblem;
using namespace qbtest::small;

int appendOutput(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return 0;
}

int count(const std::string &text, const std::string &what) {
  int k = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++k;
  return k;
}

struct Solve {
  QBX_context *kc = nullptr;
  std::string out;
  int rc = 0;
  double obj = 0.0;
  std::vector<double> x;
  explicit Solve(const TestProblem &p) {
    EXPECT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_puts_callback(kc, appendOutput, &out), 0);
    EXPECT_EQ(qbtest::buildProblemModel(kc, p), 0);
    x.assign(p.n, 0.0);
  }
  ~Solve() { QB_free(&kc); }
  void set(const char *name, int v) { EXPECT_EQ(QB_set_int_param_by_name(kc, name, v), 0) << name; }
  void setd(const char *name, double v) { EXPECT_EQ(QB_set_double_param_by_name(kc, name, v), 0) << name; }
  int run() {
    rc = QB_solve(kc);
    int status = 0;
    EXPECT_EQ(QB_get_solution(kc, &status, &obj, x.data(), nullptr), 0);
    return rc;
  }
  int iterations() {
    int it = -1;
    EXPECT_EQ(QB_get_number_iters(kc, &it), 0);
    return it;
  }
};

// Iteration numbers of the iteration lines (after the header's dashes).
std::vector<int> iterationLines(const std::string &out) {
  std::vector<int> its;
  const size_t head = out.find("--------  ");
  if (head == std::string::npos) return its;
  std::istringstream in(out.substr(head));
  std::string line;
  std::getline(in, line);
  bool first = true;
  while (std::getline(in, line)) {
    if (line.size() < 10 || line[8] != ' ' || line[9] != ' ') break;
    int it = 0;
    if (sscanf(line.c_str(), "%d", &it) != 1) break;
    if (first) {
      first = false;  // the start point's line
      continue;
    }
    its.push_back(it);
  }
  return its;
}

// ---- small models

// min (x0 - 2)^2 + (x1 - 1)^2  s.t.  x0^2 - x1 <= 0,  x0 + x1 <= 2: optimum (1, 1), f = 1.
struct Circle {
  template <class T> static T f(const T *x) { return sq(x[0] - 2.0) + sq(x[1] - 1.0); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = sq(x[0]) - x[1];
    c[1] = x[0] + x[1];
  }
  static void describe(TestProblem &p) {
    p.name = "circle";
    p.cls = qbtest::ProblemClass::Inequalities;
    p.n = 2;
    p.m = 2;
    p.cl = {-kInf, -kInf};
    p.cu = {0.0, 2.0};
    p.x0 = {0.0, 0.0};
    p.hasFStar = true;
    p.fStar = 1.0;
    p.xStar = {1.0, 1.0};
  }
};

// An LP: min -x0 - 2 x1  s.t.  x0 + x1 <= 4,  x0 - x1 >= -2,  x >= 0: optimum (1, 3), f = -7.
struct SmallLP {
  template <class T> static T f(const T *x) { return -1.0 * x[0] - 2.0 * x[1]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] + x[1];
    c[1] = x[0] - x[1];
  }
  static void describe(TestProblem &p) {
    p.name = "smallLP";
    p.cls = qbtest::ProblemClass::Inequalities;
    p.n = 2;
    p.m = 2;
    p.xl = {0.0, 0.0};
    p.xu = {kInf, kInf};
    p.cl = {-kInf, -2.0};
    p.cu = {4.0, kInf};
    p.x0 = {0.0, 0.0};
    p.hasFStar = true;
    p.fStar = -7.0;
    p.xStar = {1.0, 3.0};
  }
};

// Infeasible: x0^2 + x1^2 <= 1 and x0 + x1 >= 3.
struct Disjoint {
  template <class T> static T f(const T *x) { return sq(x[0]) + x[1]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = sq(x[0]) + sq(x[1]);
    c[1] = x[0] + x[1];
  }
  static void describe(TestProblem &p) {
    p.name = "disjoint";
    p.cls = qbtest::ProblemClass::Inequalities;
    p.n = 2;
    p.m = 2;
    p.cl = {-kInf, 3.0};
    p.cu = {1.0, kInf};
    p.x0 = {0.5, 0.5};
  }
};

// Stationary start: min (x0 - 1)^2 + (x1 + 1)^2 with x0 >= -5, started at its minimiser.
struct Bowl {
  template <class T> static T f(const T *x) { return sq(x[0] - 1.0) + sq(x[1] + 1.0); }
  template <class T> static void c(const T *x, T *c) { (void)x, (void)c; }
  static void describe(TestProblem &p) {
    p.name = "bowl";
    p.n = 2;
    p.m = 0;
    p.xl = {-5.0, -kInf};
    p.x0 = {1.0, -1.0};
    p.hasFStar = true;
    p.fStar = 0.0;
  }
};

// Rosenbrock's function without constraints or bounds: minimiser (1, 1), f = 0.
struct FreeRosenbrock {
  template <class T> static T f(const T *x) { return 100.0 * sq(x[1] - sq(x[0])) + sq(1.0 - x[0]); }
  template <class T> static void c(const T *x, T *c) { (void)x, (void)c; }
  static void describe(TestProblem &p) {
    p.name = "freeRosenbrock";
    p.n = 2;
    p.m = 0;
    p.x0 = {-1.2, 1.0};
    p.hasFStar = true;
    p.fStar = 0.0;
    p.xStar = {1.0, 1.0};
  }
};

// A model without constraints and bounds has no LP (or QP) phase: its steps are trust-region
// steps of the EQP phase, with the SQP algorithm too.
TEST(ActiveSetSolve, AnUnconstrainedModelTakesTrustRegionSteps) {
  const TestProblem p = Adapter<FreeRosenbrock>::make();
  for (int alg : {3, 4}) {
    SCOPED_TRACE(alg);
    Solve s(p);
    s.set("algorithm", alg);
    EXPECT_EQ(s.run(), 0) << s.out;
    EXPECT_NEAR(s.obj, 0.0, 1e-10) << s.out;
    EXPECT_NEAR(s.x[0], 1.0, 1e-5);
    EXPECT_NEAR(s.x[1], 1.0, 1e-5);
  }
}

TEST(ActiveSetSolve, SmallConstrainedModelsReachTheirOptimaWithBothAlgorithms) {
  const TestProblem problems[] = {Adapter<Circle>::make(), qbtest::hockSchittkowski("HS71"),
                                  qbtest::hockSchittkowski("HS35")};
  for (const TestProblem &p : problems) {
    for (int alg : {3, 4}) {
      SCOPED_TRACE(p.name + " algorithm " + std::to_string(alg));
      Solve s(p);
      s.set("algorithm", alg);
      s.set("outlev", 4);
      EXPECT_EQ(s.run(), 0) << s.out;
      EXPECT_NEAR(s.obj, p.fStar, 1e-6 * fmax(1.0, fabs(p.fStar))) << s.out;
      EXPECT_LE(qbtest::maxBoundViolation(p, s.x.data()), 1e-6);
      EXPECT_EQ(count(s.out, "EXIT: Locally optimal solution found."), 1) << s.out;
      EXPECT_EQ(count(s.out, "  Iter     fCount     Objective      FeasError   OptError    ||Step||    CGits \n"),
                1)
          << s.out;
      // The run's final errors reach the getters.
      double feasErr = -1.0, optErr = -1.0;
      ASSERT_EQ(QB_get_abs_feas_error(s.kc, &feasErr), 0);
      ASSERT_EQ(QB_get_abs_opt_error(s.kc, &optErr), 0);
      EXPECT_GE(feasErr, 0.0);
      EXPECT_LE(feasErr, 1e-6);
      EXPECT_GE(optErr, 0.0);
      EXPECT_LE(optErr, 1e-6);
    }
  }
}

TEST(ActiveSetSolve, OutlevTwoPrintsEveryTenthIterationAndTheLast) {
  // Rosenbrock from its usual start takes well over ten iterations.
  const TestProblem &p = qbtest::hockSchittkowski("HS1");
  for (int alg : {3, 4}) {
    SCOPED_TRACE(alg);
    Solve s(p);
    s.set("algorithm", alg);
    s.set("outlev", 2);
    EXPECT_EQ(s.run(), 0) << s.out;
    const int iters = s.iterations();
    ASSERT_GT(iters, 10) << s.out;
    std::vector<int> expected;
    for (int k = 10; k <= iters; k += 10) expected.push_back(k);
    if (iters % 10 != 0) expected.push_back(iters);
    EXPECT_EQ(iterationLines(s.out), expected) << s.out;
  }
}

// The small LP as an MPS model, so that the solve knows it is linear.
const char *kSmallLPMps =
    "NAME          SMALLLP\n"
    "ROWS\n"
    " N  COST\n"
    " L  R1\n"
    " G  R2\n"
    "COLUMNS\n"
    "    X0        COST      -1.0         R1        1.0\n"
    "    X0        R2        1.0\n"
    "    X1        COST      -2.0         R1        1.0\n"
    "    X1        R2        -1.0\n"
    "RHS\n"
    "    RHS       R1        4.0          R2        -2.0\n"
    "ENDATA\n";

TEST(ActiveSetSolve, AnLPTakesItsLPStepWhole) {
  const std::string file = writeTemporaryFile(kSmallLPMps, "asloop_lp");
  ASSERT_FALSE(file.empty());
  const char *path = file.c_str();
  for (int alg : {3, 4}) {
    SCOPED_TRACE(alg);
    QBX_context *kc = nullptr;
    std::string out;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, appendOutput, &out), 0);
    ASSERT_EQ(QB_load_mps_file(kc, path), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", alg), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 2), 0);
    EXPECT_EQ(QB_solve(kc), 0) << out;
    double obj = 0.0, x[2] = {0.0, 0.0};
    int status = 0, iters = -1;
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, nullptr), 0);
    ASSERT_EQ(QB_get_number_iters(kc, &iters), 0);
    EXPECT_NEAR(obj, -7.0, 1e-10);
    EXPECT_NEAR(x[0], 1.0, 1e-10);
    EXPECT_NEAR(x[1], 3.0, 1e-10);
    EXPECT_EQ(iters, 1) << out;
    EXPECT_EQ(count(out, "WARNING: The initial point is a stationary point"), 0) << out;
    QB_free(&kc);
  }
  remove(path);
}

// Solves the MPS model at path with algorithm alg (and presolve, unless it is negative);
// returns the code, the output in out.
int solveMps(const std::string &path, int alg, std::string &out, int presolve = -1) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return 1;
  QB_set_puts_callback(kc, appendOutput, &out);
  int rc = QB_load_mps_file(kc, path.c_str());
  if (rc == 0) {
    QB_set_int_param_by_name(kc, "algorithm", alg);
    if (presolve >= 0) QB_set_int_param_by_name(kc, "presolve", presolve);
    QB_set_int_param_by_name(kc, "outlev", 1);
    rc = QB_solve(kc);
  }
  QB_free(&kc);
  return rc;
}

// Feasible and unbounded (x3 >= 1 lowers the objective without limit and only helps R0). Its
// first LP step used to leave the start's infeasibility in place, when the primal simplex that
// confirms the dual's verdict started from the dual's basis; from the slack basis the step
// reaches a feasible point and the ray is reported as such.
const char *kUnboundedLPMps =
    "NAME          UNBDLP\n"
    "ROWS\n"
    " N  OBJ\n"
    " G  R0\n"
    " G  R1\n"
    " L  R2\n"
    "COLUMNS\n"
    "    X0  OBJ  5\n"
    "    X0  R2  2\n"
    "    X1  R0  2\n"
    "    X1  R1  3\n"
    "    X1  R2  2\n"
    "    X2  OBJ  -1\n"
    "    X2  R0  2\n"
    "    X2  R2  2\n"
    "    X3  OBJ  -6\n"
    "    X3  R0  3\n"
    "RHS\n"
    "    RHS  R0  16.5\n"
    "    RHS  R1  7.5\n"
    "    RHS  R2  10.5\n"
    "RANGES\n"
    "    RNG  R2  4\n"
    "BOUNDS\n"
    " LO BND  X0  1\n"
    " UP BND  X0  2\n"
    " UP BND  X2  2\n"
    " LO BND  X3  1\n"
    "ENDATA\n";

// A feasible LP with a constant objective (the barrier finds a feasible point, below) whose
// first LP subproblem Clp's dual simplex calls primal infeasible; its primal simplex solves it.
const char *kDualSimplexMisjudgedLPMps =
    "NAME          DUALMISS\n"
    "ROWS\n"
    " N  OBJ\n"
    " E  R0\n"
    " L  R1\n"
    " E  R2\n"
    " G  R3\n"
    " L  R4\n"
    " L  R5\n"
    "COLUMNS\n"
    "    X0  R0  -1\n"
    "    X0  R2  -1\n"
    "    X0  R3  2\n"
    "    X0  R4  -5\n"
    "    X1  R0  5\n"
    "    X1  R1  3\n"
    "    X1  R2  -3\n"
    "    X1  R3  -2\n"
    "    X1  R4  3\n"
    "    X1  R5  2\n"
    "    X2  R0  5\n"
    "    X2  R1  4\n"
    "    X2  R2  -1\n"
    "    X2  R3  -4\n"
    "    X2  R4  -3\n"
    "    X2  R5  5\n"
    "    X3  R1  1\n"
    "    X3  R2  -1\n"
    "    X3  R3  5\n"
    "    X3  R4  4\n"
    "    X3  R5  -2\n"
    "    X4  R0  3\n"
    "    X4  R1  3\n"
    "    X4  R3  -1\n"
    "    X4  R5  1\n"
    "    X5  R0  -2\n"
    "    X5  R3  1\n"
    "    X5  R4  3\n"
    "    X5  R5  -3\n"
    "    X6  R0  -4\n"
    "    X6  R1  -3\n"
    "    X6  R2  1\n"
    "    X6  R5  2\n"
    "    X7  R0  2\n"
    "    X7  R1  -5\n"
    "    X7  R2  -3\n"
    "    X7  R3  -1\n"
    "    X7  R4  3\n"
    "    X7  R5  2\n"
    "RHS\n"
    "    RHS  R0  7\n"
    "    RHS  R1  -0.75\n"
    "    RHS  R2  -8.75\n"
    "    RHS  R3  -5\n"
    "    RHS  R4  -9.25\n"
    "    RHS  R5  8.25\n"
    "RANGES\n"
    "    RNG  R1  1\n"
    "BOUNDS\n"
    " FR BND  X0\n"
    " FX BND  X1  0\n"
    " FR BND  X3\n"
    " LO BND  X5  -2\n"
    " UP BND  X6  1\n"
    " FR BND  X7\n"
    "ENDATA\n";

// min -5 x0 - x1 + 2 x2 with x0 unbounded above and the one row helped by it: unbounded. Clp's
// initial-solve driver with the primal method called the first LP step "optimal" at zero, which
// ended the run as "feasible, no progress" at the start.
const char *kObviousRayLPMps =
    "NAME          RAYLP\n"
    "ROWS\n"
    " N  OBJ\n"
    " G  R0\n"
    "COLUMNS\n"
    "    X0  OBJ  -5\n"
    "    X0  R0  5\n"
    "    X1  OBJ  -1\n"
    "    X1  R0  2\n"
    "    X2  OBJ  2\n"
    "    X2  R0  1\n"
    "RHS\n"
    "    RHS  R0  5\n"
    "BOUNDS\n"
    " LO BND  X0  -1\n"
    " FR BND  X1\n"
    " MI BND  X2\n"
    " UP BND  X2  4\n"
    "ENDATA\n";

TEST(ActiveSetSolve, LPVerdictsOfTheBackEndAreNotTurnedIntoInfeasibility) {
  const std::string unbounded = writeTemporaryFile(kUnboundedLPMps, "asloop_lp");
  const std::string misjudged = writeTemporaryFile(kDualSimplexMisjudgedLPMps, "asloop_lp");
  const std::string ray = writeTemporaryFile(kObviousRayLPMps, "asloop_lp");
  ASSERT_FALSE(ray.empty());
  ASSERT_FALSE(unbounded.empty());
  ASSERT_FALSE(misjudged.empty());
  for (int alg : {3, 4}) {
    SCOPED_TRACE(alg);
    std::string out;
    EXPECT_EQ(solveMps(unbounded, alg, out), QB_RC_UNBOUNDED_DETECTED) << out;
    EXPECT_NE(out.find("EXIT: Problem appears to be unbounded."), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(solveMps(ray, alg, out), QB_RC_UNBOUNDED_DETECTED) << out;
    out.clear();
    EXPECT_EQ(solveMps(misjudged, alg, out), 0) << out;
  }
  // The barrier agrees that the second model is feasible.
  std::string out;
  EXPECT_EQ(solveMps(misjudged, 1, out), 0) << out;
  remove(unbounded.c_str());
  remove(misjudged.c_str());
  remove(ray.c_str());
}

// A node LP of the hybrid method (min t over five linearization rows), whose rows carry
// gradient noise of 1e-14..7e-12 beside entries of order 1..59. Clp's scaled model came out
// "optimal" at once with the unscaled one dual infeasible; the LP step then went nowhere and
// the run ended "feasible, no progress" (-102) at 0.128, which the tree search took for the
// node's bound and pruned the node of the MINLP's optimum. The barrier is the reference.
const char *kNoisyLinearizationLPMps =
    "NAME          NOISYLP\n"
    "ROWS\n"
    " N  OBJ\n"
    " L  R2\n"
    " L  R3\n"
    " L  R25\n"
    " L  R46\n"
    " L  R48\n"
    "COLUMNS\n"
    "    X0  R2  2\n"
    "    X0  R3  -7.1e-12\n"
    "    X0  R25  59\n"
    "    X0  R46  -1.3\n"
    "    X0  R48  -1\n"
    "    X1  R3  -1.7\n"
    "    X1  R25  8.5\n"
    "    X1  R46  -2.8\n"
    "    X2  R3  -1.7\n"
    "    X2  R25  19\n"
    "    X2  R46  -1.6\n"
    "    X3  R2  -3\n"
    "    X3  R3  9.2e-14\n"
    "    X3  R25  59\n"
    "    X3  R46  2\n"
    "    X4  R2  1\n"
    "    X4  R3  7.8e-14\n"
    "    X4  R25  49\n"
    "    X4  R46  -3\n"
    "    X5  R2  2\n"
    "    X5  R3  5.1e-14\n"
    "    X5  R25  -1.9\n"
    "    X5  R46  -1.8e-15\n"
    "    X5  R48  7.4\n"
    "    X6  R3  9.8e-14\n"
    "    X6  R25  37\n"
    "    X6  R46  -9.4\n"
    "    X7  R2  2\n"
    "    X7  R3  -8.1e-14\n"
    "    X7  R25  -59\n"
    "    X7  R46  0.7\n"
    "    X8  OBJ  1\n"
    "    X8  R3  -1\n"
    "    X8  R25  -1\n"
    "    X8  R46  -1\n"
    "RHS\n"
    "    RHS  R2  2.5\n"
    "    RHS  R3  24\n"
    "    RHS  R25  3.7e+02\n"
    "    RHS  R46  40\n"
    "    RHS  R48  13\n"
    "BOUNDS\n"
    " LO BND  X0  0\n"
    " UP BND  X0  0\n"
    " LO BND  X1  -4\n"
    " UP BND  X1  0\n"
    " LO BND  X2  -3\n"
    " UP BND  X2  0\n"
    " MI BND  X3\n"
    " UP BND  X3  0\n"
    " MI BND  X4\n"
    " UP BND  X4  0\n"
    " FR BND  X5\n"
    " LO BND  X6  -2\n"
    " MI BND  X7\n"
    " UP BND  X7  -3\n"
    " FR BND  X8\n"
    "ENDATA\n"
;

TEST(ActiveSetSolve, AnLPWhoseScaledModelAloneIsOptimalIsSolved) {
  const std::string path = writeTemporaryFile(kNoisyLinearizationLPMps, "asloop_lp");
  ASSERT_FALSE(path.empty());
  auto objectiveOf = [&](int alg, int *rc) {
    QBX_context *kc = nullptr;
    double obj = 0.0;
    *rc = 1;
    if (QB_new(&kc) != 0) return obj;
    QB_set_int_param_by_name(kc, "outlev", 0);
    if (QB_load_mps_file(kc, path.c_str()) == 0) {
      QB_set_int_param_by_name(kc, "algorithm", alg);
      *rc = QB_solve(kc);
      QB_get_obj_value(kc, &obj);
    }
    QB_free(&kc);
    return obj;
  };
  int rc = 1;
  const double reference = objectiveOf(1, &rc);
  ASSERT_EQ(rc, 0);
  for (int alg : {3, 4}) {
    SCOPED_TRACE(alg);
    const double obj = objectiveOf(alg, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NEAR(obj, reference, 1e-6 * (1.0 + fabs(reference)));
  }
  remove(path.c_str());
}

// max -5 x0 + 5 x1 with 3 x0 + 2 x1 + 4 x2 >= 16.5: x0 falls without limit while x2 keeps the
// row (the ray (-1, 0, 3/4)). At |x| ~ 1e18 the row's value is lost to cancellation and the
// run ended "infeasible, no progress" (-202).
const char *kCancellingRayLp =
    "NAME          CANCELRAY\n"
    "OBJSENSE\n"
    "    MAX\n"
    "ROWS\n"
    " N  OBJ\n"
    " G  R0\n"
    "COLUMNS\n"
    "    X0  OBJ  -5\n"
    "    X0  R0  3\n"
    "    X1  OBJ  5\n"
    "    X1  R0  2\n"
    "    X2  R0  4\n"
    "RHS\n"
    "    RHS  R0  16.5\n"
    "BOUNDS\n"
    " MI BND  X0\n"
    " UP BND  X0  1\n"
    " LO BND  X1  1\n"
    " UP BND  X1  3\n"
    "ENDATA\n";

// min 6 x0 - 6 x1 - 3 x2 - x3 with -x0 - x1 - 2 x2 + x3 = -1.25: x1 and x3 grow together.
const char *kEqualityRayLp =
    "NAME          EQRAY\n"
    "ROWS\n"
    " N  OBJ\n"
    " E  R0\n"
    "COLUMNS\n"
    "    X0  OBJ  6\n"
    "    X0  R0  -1\n"
    "    X1  OBJ  -6\n"
    "    X1  R0  -1\n"
    "    X2  OBJ  -3\n"
    "    X2  R0  -2\n"
    "    X3  OBJ  -1\n"
    "    X3  R0  1\n"
    "RHS\n"
    "    RHS  R0  -1.25\n"
    "BOUNDS\n"
    " LO BND  X0  4\n"
    " LO BND  X2  -3\n"
    " UP BND  X2  3\n"
    " LO BND  X3  1\n"
    "ENDATA\n";

// The barrier on unbounded LPs: the run walks out along the ray, and the point where it stops
// must not be taken for evidence of infeasibility.
TEST(BarrierLpVerdicts, UnboundedLpsEndAsUnboundedWithAndWithoutPresolve) {
  for (const char *mps : {kCancellingRayLp, kEqualityRayLp}) {
    const std::string path = writeTemporaryFile(mps, "asloop_lp");
    ASSERT_FALSE(path.empty());
    for (int presolve : {1, 0}) {
      SCOPED_TRACE(std::string(mps).substr(14, 9) + " presolve " + std::to_string(presolve));
      std::string out;
      EXPECT_EQ(solveMps(path, 1, out, presolve), QB_RC_UNBOUNDED_DETECTED) << out;
      EXPECT_NE(out.find("EXIT: Problem appears to be unbounded."), std::string::npos) << out;
    }
    remove(path.c_str());
  }
}

TEST(ActiveSetSolve, AStationaryStartIsReportedAndNotMoved) {
  const TestProblem p = Adapter<Bowl>::make();
  for (int alg : {3, 4}) {
    Solve s(p);
    s.set("algorithm", alg);
    s.set("outlev", 2);
    EXPECT_EQ(s.run(), 0) << s.out;
    EXPECT_EQ(count(s.out, "\nWARNING: The initial point is a stationary point and only the first order\n"
                           "         optimality conditions have been verified.\n"),
              1)
        << s.out;
    EXPECT_EQ(s.iterations(), 0);
    EXPECT_EQ(s.x[0], 1.0);
    EXPECT_EQ(s.x[1], -1.0);
  }
}

// Evaluation routine of the circle model whose first constraint is undefined (NaN).
int nanAtStart(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  const int rc = qbtest::problemEvalCallback(kc, cb, req, res, user);
  if (req->type == EVALFC && res->c != nullptr) res->c[0] = NAN;
  return rc;
}

TEST(ActiveSetSolve, AnUndefinedConstraintAtTheStartEndsWithMinus502) {
  const TestProblem p = Adapter<Circle>::make();
  for (int alg : {3, 4}) {
    QBX_context *kc = nullptr;
    std::string out;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, appendOutput, &out), 0);
    ASSERT_EQ(qbtest::buildProblemModelWith(kc, p, nanAtStart, nanAtStart, const_cast<TestProblem *>(&p)), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", alg), 0);
    EXPECT_EQ(QB_solve(kc), -502) << out;
    EXPECT_NE(out.find("c[0] is undefined at the initial point.\n"), std::string::npos) << out;
    QB_free(&kc);
  }
}

TEST(ActiveSetSolve, LimitsAndInfeasibilityEndWithTheirCodes) {
  const TestProblem hs = qbtest::hockSchittkowski("HS71");
  for (int alg : {3, 4}) {
    SCOPED_TRACE(alg);
    {
      Solve s(hs);
      s.set("algorithm", alg);
      s.set("maxit", 1);
      const int rc = s.run();
      EXPECT_TRUE(rc == -400 || rc == -410) << rc << s.out;
      EXPECT_EQ(s.iterations(), 1);
    }
    {
      Solve s(hs);
      s.set("algorithm", alg);
      s.set("maxfevals", 3);
      const int rc = s.run();
      EXPECT_TRUE(rc == -402 || rc == -412) << rc << s.out;
    }
    {
      Solve s(hs);
      s.set("algorithm", alg);
      s.setd("maxtime_real", 1e-9);
      const int rc = s.run();
      EXPECT_TRUE(rc == -401 || rc == -411) << rc << s.out;
    }
    {
      const TestProblem disjoint = Adapter<Disjoint>::make();
      Solve s(disjoint);
      s.set("algorithm", alg);
      const int rc = s.run();
      EXPECT_TRUE(rc == -200 || rc == -201 || rc == -202) << rc << s.out;
    }
  }
}

// A step whose LP keeps violating a linear constraint because the penalty is still too small
// (HS36, HS37: the objective's gradient is large at the box's corner) must not end as an
// infeasible point: the penalty grows until the LP step reduces the violation.
TEST(ActiveSetSolve, PenaltyGrowsUntilTheLPStepReducesTheInfeasibility) {
  struct Case {
    const char *name;
    int alg;
  } cases[] = {{"HS36", 3}, {"HS37", 3}, {"HS106", 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " algorithm " + std::to_string(c.alg));
    const TestProblem &p = qbtest::hockSchittkowski(c.name);
    Solve s(p);
    s.set("algorithm", c.alg);
    EXPECT_EQ(s.run(), 0) << s.out;
    EXPECT_NEAR(s.obj, p.fStar, 1e-6 * fabs(p.fStar)) << s.out;
  }
}

TEST(ActiveSetSolve, CrossoverAfterTheBarrierStartsAndEndsAtTheOptimum) {
  const TestProblem problems[] = {Adapter<Circle>::make(), qbtest::hockSchittkowski("HS71"),
                                  Adapter<SmallLP>::make()};
  for (const TestProblem &p : problems) {
    for (int maxcross : {1, 5}) {
      SCOPED_TRACE(p.name + " bar_maxcrossit " + std::to_string(maxcross));
      Solve s(p);
      s.set("algorithm", 1);
      s.set("outlev", 2);
      s.set("bar_maxcrossit", maxcross);
      EXPECT_EQ(s.run(), 0) << s.out;
      EXPECT_EQ(count(s.out, "Starting crossover mode...\n"), 1) << s.out;
      const bool unable = s.out.find("Crossover mode unable to improve solution") != std::string::npos;
      const bool optimal = s.out.find("EXIT: Locally optimal solution found.") != std::string::npos;
      EXPECT_TRUE(unable || optimal) << s.out;
      EXPECT_NEAR(s.obj, p.fStar, 1e-6 * fmax(1.0, fabs(p.fStar))) << s.out;
    }
  }
}

TEST(ActiveSetSolve, LPBackEndOptions) {
  const TestProblem p = Adapter<Circle>::make();
  {
    // No CPLEX library on this system: the start-up fails.
    Solve s(p);
    s.set("algorithm", 3);
    s.set("act_lpsolver", 2);
    EXPECT_EQ(s.run(), -501) << s.out;
  }
  {
    char dir[] = "/tmp/asloop_mpsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Solve s(p);
    s.set("algorithm", 3);
    s.set("act_lpdumpmps", 1);
    ASSERT_EQ(QB_set_char_param_by_name(s.kc, "outdir", dir), 0);
    EXPECT_EQ(s.run(), 0) << s.out;
    const std::string first = std::string(dir) + "/LP_1_1_1.mps";
    FILE *f = fopen(first.c_str(), "r");
    EXPECT_NE(f, nullptr) << first;
    if (f != nullptr) fclose(f);
    std::string cmd = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
}

}  // namespace
