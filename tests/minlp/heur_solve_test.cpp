// The heuristics with real subproblem solves in child contexts, on small MINLPs whose integer
// optimum is found by enumerating every integer point: rounding at nodes with its acceptance
// and repair by mip_rounding, the iterative heuristic going straight to the fixed-integer NLP,
// through the feasibility pump with a repeated rounded point, and through the MPEC subproblem;
// and the iterative heuristic's reading of the fixed-integer solve codes.
#include <float.h>
#include <math.h>

#include <string>
#include <vector>

#include "minlp/heuristics.h"
#include "minlp/minlp_run.h"
#include "minlp/node_solve_fixture.h"

namespace qbtest {
namespace {

double termValue(const std::vector<Term> &terms, int con, const double *x) {
  double v = 0.0;
  for (const Term &t : terms)
    if (t.con == con) v += t.v2 < 0 ? t.coef * x[t.v1] : t.coef * x[t.v1] * x[t.v2];
  return v;
}

// Brute force over the integer points of the box (every variable integral).
double bruteForceOptimum(const MinlpCase &c) {
  const int n = static_cast<int>(c.xLo.size()), m = static_cast<int>(c.cLo.size());
  std::vector<double> x(c.xLo);
  double best = DBL_MAX;
  for (;;) {
    bool ok = true;
    for (int i = 0; i < m; ++i) {
      const double v = termValue(c.terms, i, x.data());
      if (v < c.cLo[i] - 1e-9 || v > c.cUp[i] + 1e-9) ok = false;
    }
    if (ok) best = fmin(best, termValue(c.terms, -1, x.data()));
    int j = 0;
    while (j < n && x[j] >= c.xUp[j]) {
      x[j] = c.xLo[j];
      ++j;
    }
    if (j == n) break;
    x[j] += 1.0;
  }
  return best;
}

// A case with no branchings and no extra row (only the model matters here).
MinlpCase modelCase(const char *name, std::vector<int> types, std::vector<double> lo, std::vector<double> up,
                    double rowLo, double rowUp, std::vector<Term> terms) {
  MinlpCase c{};
  c.name = name;
  c.goal = 0;
  c.types = std::move(types);
  c.xLo = std::move(lo);
  c.xUp = std::move(up);
  c.cLo = {rowLo};
  c.cUp = {rowUp};
  c.terms = std::move(terms);
  return c;
}

class HeurSolveTest : public ::testing::Test {
 protected:
  static int capture(const char *text, void *user) {
    static_cast<std::string *>(user)->append(text);
    return 0;
  }
  void TearDown() override {
    HEURfree(heur, 0);
    heur = nullptr;
    ROUNDfree(rnd);
    rnd = nullptr;
    NODEfree(node, 1, 0);
    node = nullptr;
    MINLPfreeRun(run);
    run = nullptr;
    if (parent != nullptr) {
      EXPECT_EQ(QB_free(&parent), 0);
    }
  }
  void make(const MinlpCase &c) {
    ASSERT_EQ(QB_new(&parent), 0);
    ASSERT_EQ(QB_set_puts_callback(parent, capture, &out), 0);
    buildModel(parent, c, false, false);
    parent->outlev = 0;
    ASSERT_EQ(QB_solve(parent), 0);
    parent->outlev = 1;
    parent->feastol = parent->opttol = 1e-10;
    parent->feastolabs = parent->opttolabs = 1e-10;
    n = parent->numVars;
    m = parent->numCons;
    ASSERT_EQ(runProtected(parent, [&] {
      freeIntArray(&parent->xTypes);
      allocIntArray(parent, &parent->xTypes, c.types.size());
      for (size_t j = 0; j < c.types.size(); ++j) parent->xTypes[j] = c.types[j];
      return 0;
    }), 0);
    startTimer(parent->timerRecord, QBX_TIMER_MIP);
    startCpuTimer(parent->timerRecord, QBX_CPU_TIMER_MIP);
    ASSERT_EQ(runProtected(parent, [&] {
      run = MINLPcreateRun(parent, 0, 1);
      node = NODEcreate(parent, 0, 0, nullptr, 0);
      NODEinit(parent, node, nullptr, c.goal, parent->mip_outsub, 0);
      return 0;
    }), 0);
    run->childOps = nodeSolveOps();
    run->nodeOps.solveRelaxation = NODEsolveRelaxation;
    out.clear();
  }
  void makeHeur(const MinlpCase &c) {
    int numInt = 0, numBin = 0;
    for (int t : c.types) {
      numInt += t == 1;
      numBin += t == 2;
    }
    ASSERT_EQ(runProtected(parent, [&] {
      heur = HEURcreate(parent, 0, nullptr, 1, c.goal, 0, 0, numInt, numBin, 0);
      return 0;
    }), 0);
  }
  // Calls the iterative heuristic until it finds a point or gives up; its last result.
  int iterate(std::vector<double> *x, double *obj, int maxCalls) {
    lambda.assign(static_cast<size_t>(n + m), 0.0);
    cv.assign(static_cast<size_t>(m), 0.0);
    int rc = -1;
    for (int k = 0; k < maxCalls && rc == -1; ++k) {
      ++calls;
      rc = HEURstep(heur, run, nullptr, nullptr, x->data(), lambda.data(), 0, obj, cv.data(), nullptr, &absFeas,
                    &relFeas, &absOpt, &relOpt, &evalTime);
    }
    return rc;
  }
  void expectIntegerFeasible(const MinlpCase &c, const std::vector<double> &x, double obj) {
    for (int j = 0; j < n; ++j) {
      if (c.types[j] != 0) {
        EXPECT_NEAR(x[j], round(x[j]), 1e-9) << j;
      }
      EXPECT_GE(x[j], c.xLo[j] - 1e-9);
      EXPECT_LE(x[j], c.xUp[j] + 1e-9);
    }
    for (int i = 0; i < m; ++i) {
      const double v = termValue(c.terms, i, x.data());
      EXPECT_GE(v, c.cLo[i] - 1e-7) << i;
      EXPECT_LE(v, c.cUp[i] + 1e-7) << i;
    }
    EXPECT_NEAR(obj, termValue(c.terms, -1, x.data()), 1e-7);
  }
  QBX_context *parent = nullptr;
  std::string out;
  MINLP_run *run = nullptr;
  MINLP_node *node = nullptr;
  MINLP_heuristic *heur = nullptr;
  MINLP_rounding *rnd = nullptr;
  int n = 0, m = 0, calls = 0;
  std::vector<double> lambda, cv;
  double absFeas = NAN, relFeas = NAN, absOpt = NAN, relOpt = NAN;
  float evalTime = 0.0f;
};

// min (x0 - 2.5)^2 + (x1 - 0.5)^2 with x0 integer, x0 + x1 >= rowLo; the relaxed point is
// (2.5, 0.5). No row is nearly active there, so x0 rounds down to 2.
MinlpCase roundingCase(double rowLo) {
  return modelCase("rounding", {1, 0}, {0, 0}, {5, 5}, rowLo, 1e20,
                   {{-1, 0, 0, 1.0}, {-1, 0, -1, -5.0}, {-1, 1, 1, 1.0}, {-1, 1, -1, -1.0}, {0, 0, -1, 1.0}, {0, 1, -1, 1.0}});
}

TEST_F(HeurSolveTest, NodeRoundingAcceptsRejectsOrRepairsByMipRounding) {
  struct Case {
    double rowLo;
    int mode;
    int expectRc;
    int expectSolves;
    double expectX1;
  };
  // Violation after rounding to (2, 0.5): 1e-6 with rowLo 2.500001, none with rowLo 2.4.
  const Case table[] = {
      {2.500001, 2, -1, 0, 0.5},      // rejected
      {2.500001, 3, 0, 1, 2.500001 - 2.0},  // repaired by the fixed-integer NLP
      {2.500001, 4, 0, 1, 2.500001 - 2.0},
      {2.500001, 1, 0, 1, 2.500001 - 2.0},
      {2.4, 2, 0, 0, 0.5},            // accepted as it stands
      {2.4, 1, 0, 1, 0.5},            // feasible, but checked by the fixed-integer NLP
      {2.6, 3, -1, 0, 0.5},           // violation 0.1: too large to repair
  };
  for (const Case &t : table) {
    SCOPED_TRACE(std::to_string(t.rowLo) + " mode " + std::to_string(t.mode));
    TearDown();
    const MinlpCase c = roundingCase(t.rowLo);
    make(c);
    parent->mip_rounding = t.mode;
    ASSERT_EQ(runProtected(parent, [&] {
      rnd = ROUNDcreate(parent, 0, nullptr);
      return 0;
    }), 0);
    std::vector<double> x = {2.5, 0.5}, objGrad(2), jac(static_cast<size_t>(parent->nnzJ)), lam(3), c1(1);
    ROUNDsavePoint(rnd, x.data());
    double obj = NAN, e1 = NAN, e2 = NAN, e3 = NAN, e4 = NAN;
    float t1 = 0;
    const int rc = ROUNDrun(rnd, run, node, nullptr, x.data(), lam.data(), 0, &obj, c1.data(), objGrad.data(),
                            jac.data(), nullptr, &e1, &e2, &e3, &e4, &t1);
    EXPECT_EQ(rc, t.expectRc) << out;
    EXPECT_EQ(MINLPgetNumSolves(run), t.expectSolves);
    EXPECT_EQ(x[0], 2.0);
    if (rc == 0) {
      // the least x1 that satisfies the row (to the subproblem's tolerance)
      EXPECT_NEAR(x[1], t.expectX1, 1e-5);
      expectIntegerFeasible(c, x, obj);
    }
    if (rc == 0 && t.expectSolves == 0) {
      EXPECT_EQ(e3, DBL_MAX);
      EXPECT_EQ(e2, 0.0);
    }
    // A second call before the next saved point finds nothing.
    EXPECT_EQ(ROUNDrun(rnd, run, node, nullptr, x.data(), lam.data(), 0, &obj, c1.data(), objGrad.data(), jac.data(),
                       nullptr, &e1, &e2, &e3, &e4, &t1),
              -1);
    ROUNDrestorePoint(rnd, x.data());
    EXPECT_EQ(x[0], 2.5);
  }
}

// min -x0 - x1, x0^2 + x1^2 <= 4.5, integers in [0, 3]; relaxed optimum (1.5, 1.5).
MinlpCase circleCase() {
  return modelCase("circle", {1, 1}, {0, 0}, {3, 3}, -1e20, 4.5,
                   {{-1, 0, -1, -1.0}, {-1, 1, -1, -1.0}, {0, 0, 0, 1.0}, {0, 1, 1, 1.0}});
}

TEST_F(HeurSolveTest, FeasibleRoundingGoesStraightToTheFixedIntegerNlp) {
  const MinlpCase c = circleCase();
  make(c);
  parent->mip_heuristic_feaspump = 1;
  makeHeur(c);
  std::vector<double> x = {1.5, 1.5};
  double obj = NAN;
  EXPECT_EQ(iterate(&x, &obj, 1), 0) << out;
  EXPECT_EQ(MINLPgetNumSolves(run), 1);
  EXPECT_EQ(out.find("Heuristic Subproblem"), std::string::npos);
  EXPECT_NE(out.find("Quembra searching for integer feasible point using heuristic\n"), std::string::npos);
  EXPECT_NE(out.find("Quembra found integer feasible point in 1 heuristic iteration\n"), std::string::npos);
  expectIntegerFeasible(c, x, obj);
  EXPECT_NEAR(obj, bruteForceOptimum(c), 1e-7);
  EXPECT_EQ(heur->step, HEUR_STEP_DONE);
  EXPECT_EQ(HEURstep(heur, run, nullptr, nullptr, x.data(), nullptr, 0, &obj, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr),
            -1);
}

// min (x0 - 1.6)^2 + (x1 - 1.6)^2, x0^2 + x1^2 <= 5, integers in [0, 3]: the rounding (2, 2) of
// the relaxed point is infeasible, the pump's projection rounds to it again, and the
// perturbation leads to (1, 2) or (2, 1), the integer optimum.
MinlpCase pumpCase() {
  return modelCase("pump", {1, 1}, {0, 0}, {3, 3}, -1e20, 5.0,
                   {{-1, 0, 0, 1.0}, {-1, 0, -1, -3.2}, {-1, 1, 1, 1.0}, {-1, 1, -1, -3.2}, {0, 0, 0, 1.0}, {0, 1, 1, 1.0}});
}

TEST_F(HeurSolveTest, FeasibilityPumpWithARepeatedRoundingFindsTheIntegerOptimum) {
  const MinlpCase c = pumpCase();
  make(c);
  parent->mip_heuristic_feaspump = 1;
  makeHeur(c);
  std::vector<double> x = {sqrt(2.5), sqrt(2.5)};
  double obj = NAN;
  EXPECT_EQ(iterate(&x, &obj, 10), 0) << out;
  EXPECT_GE(MINLPgetNumSolves(run), 2);  // at least one pump subproblem and the fixed-integer NLP
  EXPECT_NE(out.find("   iter = "), std::string::npos);
  EXPECT_NE(out.find("*  iter = "), std::string::npos);
  EXPECT_GE(HEURgetIterations(heur), 2);
  expectIntegerFeasible(c, x, obj);
  EXPECT_NEAR(obj, bruteForceOptimum(c), 1e-7);
}

// Binaries: min (x0 - 0.6)^2 + (x1 - 0.6)^2, x0 + x1 <= 1.5; (1, 1) is infeasible.
MinlpCase mpecCase() {
  return modelCase("mpec", {2, 2}, {0, 0}, {1, 1}, -1e20, 1.5,
                   {{-1, 0, 0, 1.0}, {-1, 0, -1, -1.2}, {-1, 1, 1, 1.0}, {-1, 1, -1, -1.2}, {0, 0, -1, 1.0}, {0, 1, -1, 1.0}});
}

TEST_F(HeurSolveTest, MpecSubproblemOfABinaryModelLeadsToAnIntegerFeasiblePoint) {
  const MinlpCase c = mpecCase();
  make(c);
  parent->mip_heuristic_feaspump = 0;
  parent->mip_heuristic_mpec = 1;
  makeHeur(c);
  std::vector<double> x = {0.6, 0.6};
  double obj = NAN;
  EXPECT_EQ(iterate(&x, &obj, 10), 0) << out;
  EXPECT_GE(MINLPgetNumSolves(run), 2);  // the MPEC subproblem and the fixed-integer NLP
  expectIntegerFeasible(c, x, obj);
  EXPECT_GE(obj, bruteForceOptimum(c) - 1e-9);
}

// The solves of the iterative heuristic by kind, through the real node solve.
int pumpSolves = 0, fixedSolves = 0;
int countingSolve(MINLP_node *node, double *x, double *lambda, int evalStatus, double *obj, double *c, void *user,
                  int *iterations, double *absFeasErr, double *relFeasErr, double *absOptErr, double *relOptErr,
                  float *evalTime) {
  if (node->isFeasPump) ++pumpSolves;
  if (node->isFixedInteger) ++fixedSolves;
  return NODEsolveRelaxation(node, x, lambda, evalStatus, obj, c, user, iterations, absFeasErr, relFeasErr, absOptErr,
                             relOptErr, evalTime);
}

// Binaries only: min (y0 - 0.6)^2 + (y1 - 0.6)^2, 0.5 <= y0 + y1 <= 1.5. The relaxed point
// rounds to (1, 1), above the row; the pump has no general integer to measure, so its
// projection (objective 0) is the same problem whatever the target, and its rounding (0, 0) or
// (1, 1) is infeasible too. Only the perturbation of a repeated rounding reaches (1, 0) or (0, 1).
MinlpCase binaryPumpCase(double rowUp) {
  return modelCase("binary pump", {2, 2}, {0, 0}, {1, 1}, 0.5, rowUp,
                   {{-1, 0, 0, 1.0}, {-1, 0, -1, -1.2}, {-1, 1, 1, 1.0}, {-1, 1, -1, -1.2}, {0, 0, -1, 1.0}, {0, 1, -1, 1.0}});
}

TEST_F(HeurSolveTest, PumpWithoutGeneralIntegersIsSolvedOnceAndThePerturbationStillFindsThePoint) {
  // rowUp 1.5: (1, 0) and (0, 1) are feasible; rowUp 0.9 (with the row's lower side 0.5): no
  // binary point is feasible, the heuristic runs to its iteration count without a point.
  const struct {
    double rowUp;
    int expect;
  } table[] = {{1.5, 0}, {0.9, -1}};
  for (const auto &t : table) {
    SCOPED_TRACE(t.rowUp);
    TearDown();
    const MinlpCase c = binaryPumpCase(t.rowUp);
    make(c);
    parent->mip_heuristic_feaspump = 1;
    run->nodeOps.solveRelaxation = countingSolve;
    pumpSolves = fixedSolves = calls = 0;
    makeHeur(c);
    std::vector<double> x = {0.6, 0.6};
    if (t.rowUp < 1.2) x = {0.45, 0.45};  // the relaxed point of the tighter row
    double obj = NAN;
    const int rc = iterate(&x, &obj, 20);
    EXPECT_EQ(rc, t.expect) << out;
    EXPECT_EQ(pumpSolves, 1) << out;
    // The pump's rounding once, then only perturbed roundings that test feasible.
    EXPECT_LE(fixedSolves, 4);
    if (t.expect == 0) {
      expectIntegerFeasible(c, x, obj);
      EXPECT_NEAR(obj, bruteForceOptimum(c), 1e-7);
    } else {
      EXPECT_EQ(calls, 20);
    }
  }
}

TEST_F(HeurSolveTest, TheSubproblemSolveLimitEndsTheHeuristic) {
  const MinlpCase c = pumpCase();
  make(c);
  parent->mip_heuristic_feaspump = 1;
  parent->mip_maxsolves = 1;  // the pump subproblem only; no fixed-integer NLP
  makeHeur(c);
  std::vector<double> x = {sqrt(2.5), sqrt(2.5)};
  double obj = NAN;
  EXPECT_EQ(iterate(&x, &obj, 10), -2) << out;
  EXPECT_EQ(MINLPgetNumSolves(run), 1);
  EXPECT_EQ(heur->step, HEUR_STEP_DONE);
}

TEST_F(HeurSolveTest, WithoutPumpOrMpecAnInfeasibleRoundingEndsTheHeuristic) {
  const MinlpCase c = pumpCase();
  make(c);
  parent->mip_heuristic_feaspump = 0;
  parent->mip_heuristic_mpec = 1;  // the model has general integers: no MPEC
  makeHeur(c);
  std::vector<double> x = {sqrt(2.5), sqrt(2.5)};
  double obj = NAN;
  EXPECT_EQ(iterate(&x, &obj, 3), -2);
  EXPECT_EQ(calls, 1);
}

// The fixed-integer solve's code decides: a stand-in solve returns it.
int standInCode = 0;
int standInSolve(MINLP_node *, double *x, double *, int, double *obj, double *, void *, int *iterations,
                 double *absFeasErr, double *, double *, double *, float *) {
  x[0] = 1.0;
  x[1] = 1.0;
  *obj = -2.0;
  if (iterations != nullptr) *iterations = 0;
  if (absFeasErr != nullptr) *absFeasErr = 0.0;
  return standInCode;
}

TEST_F(HeurSolveTest, FixedIntegerSolveCodesDecideSuccessRetryOrFailure) {
  const struct {
    int code;
    int expect;
  } table[] = {{0, 0}, {-100, 0}, {-400, 0}, {-401, 0}, {-402, 0}, {-403, -1}, {-410, -1},
               {-204, -1}, {-300, -1}, {-500, -2}, {-503, -2}};
  for (const auto &t : table) {
    SCOPED_TRACE(t.code);
    TearDown();
    const MinlpCase c = circleCase();
    make(c);
    parent->mip_heuristic_terminate = 2;
    run->nodeOps.solveRelaxation = standInSolve;
    standInCode = t.code;
    makeHeur(c);
    std::vector<double> x = {1.5, 1.5}, l(3), cc(1);
    double obj = NAN;
    EXPECT_EQ(HEURstep(heur, run, nullptr, nullptr, x.data(), l.data(), 0, &obj, cc.data(), nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr),
              t.expect);
    EXPECT_EQ(heur->step, t.expect == -2 ? HEUR_STEP_DONE : HEUR_STEP_ROUND);
  }
}

}  // namespace
}  // namespace qbtest
