// End-to-end solves of the Hock-Schittkowski collection through the QB_ interface with the
// barrier algorithm in both variants (Direct and CG). Each solve must end with return code 0 at
// the published optimum; the multipliers reported for the bounds must carry the host's signs
// (lower bound <= 0, upper bound >= 0), and the point must satisfy the first-order conditions
// g + J^T lambda_c + lambda_x = 0 computed from the problem's own derivatives.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <utility>
#include <vector>

#include "context/memory.h"
#include "problem_model.h"
#include "test_problem.h"

namespace {

using qbtest::TestProblem;

// Problems with more than one local minimiser where the barrier, from the published start
// point, ends at another one (another solver from the same start ends there too): only the
// return code, feasibility and the first-order conditions are checked for them.
bool otherLocalMinimum(const std::string &name) { return name == "HS2" || name == "HS20"; }

struct SolveResult {
  int rc = 0;
  double obj = 0.0;
  std::vector<double> x, lambda;  // lambda: m constraint multipliers, then n bound multipliers
};

SolveResult solve(const TestProblem &p, int algorithm, int presolve) {
  SolveResult r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", presolve), 0);
  EXPECT_EQ(qbtest::buildProblemModel(kc, p), 0);
  r.rc = QB_solve(kc);
  r.x.assign(p.n, 0.0);
  r.lambda.assign(p.m + p.n, 0.0);
  int status = 0;
  EXPECT_EQ(QB_get_solution(kc, &status, &r.obj, r.x.data(), r.lambda.data()), 0);
  EXPECT_EQ(status, r.rc);
  QB_free(&kc);
  return r;
}

double maxViolation(const TestProblem &p, const std::vector<double> &x) {
  return qbtest::maxBoundViolation(p, x.data());
}

// Largest entry of g + J^T lambda_c + lambda_x, relative to the size of the terms.
double stationarity(const TestProblem &p, const SolveResult &r) {
  std::vector<double> g(p.n), jac(p.nnzJac()), term(p.n, 0.0);
  p.gradient(p, r.x.data(), g.data());
  if (p.m > 0) p.jacobian(p, r.x.data(), jac.data());
  std::vector<double> res(g);
  for (int j = 0; j < p.n; ++j) term[j] = fabs(g[j]);
  for (long k = 0; k < p.nnzJac(); ++k) {
    const double t = jac[k] * r.lambda[p.jacRows[k]];
    res[p.jacCols[k]] += t;
    term[p.jacCols[k]] += fabs(t);
  }
  double worst = 0.0;
  for (int j = 0; j < p.n; ++j) {
    res[j] += r.lambda[p.m + j];
    worst = fmax(worst, fabs(res[j]) / fmax(1.0, term[j] + fabs(r.lambda[p.m + j])));
  }
  return worst;
}

// (algorithm, presolve)
class HockSchittkowskiSolve : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(HockSchittkowskiSolve, EveryProblemEndsOptimal) {
  const int algorithm = GetParam().first, presolve = GetParam().second;
  // The CG variant stops on the same tolerances with a less exact final step.
  const double objTol = algorithm == 1 ? 1e-5 : 1e-4;
  for (const TestProblem &p : qbtest::hockSchittkowskiProblems()) {
    SCOPED_TRACE(p.name);
    const SolveResult r = solve(p, algorithm, presolve);
    ASSERT_EQ(r.rc, 0);
    EXPECT_LE(maxViolation(p, r.x), 1e-5);
    EXPECT_LE(stationarity(p, r), 1e-4);
    for (int j = 0; j < p.n; ++j) {
      const double lam = r.lambda[p.m + j];
      // Without an upper bound only the lower one can hold the variable (multiplier <= 0), and
      // the other way round.
      if (p.xu[j] >= qbtest::kInf) {
        EXPECT_LE(lam, 1e-6) << "variable " << j;
      }
      if (p.xl[j] <= -qbtest::kInf) {
        EXPECT_GE(lam, -1e-6) << "variable " << j;
      }
    }
    if (!otherLocalMinimum(p.name) && p.hasFStar) {
      EXPECT_NEAR(r.obj, p.fStar, objTol * fmax(1.0, fabs(p.fStar)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BarrierVariants, HockSchittkowskiSolve,
                         ::testing::Values(std::make_pair(1, 1), std::make_pair(1, 0), std::make_pair(2, 1),
                                           std::make_pair(2, 0)),
                         [](const ::testing::TestParamInfo<std::pair<int, int>> &i) {
                           return std::string(i.param.first == 1 ? "Direct" : "CG") +
                                  (i.param.second == 1 ? "Presolve" : "NoPresolve");
                         });

}  // namespace

namespace {

int captureOutput(const char *str, void *userParams) {
  static_cast<std::string *>(userParams)->append(str);
  return 0;
}

// The BLAS provider is set up at the start of every solve: a library that cannot be loaded is
// reported once and the solve runs on the library's own loops.
// The factor arrays of a small solve stay with the thread when its context is freed, and the next
// solve's arrays are made of them: its results must not depend on what they held. Each problem is
// solved on fresh blocks and then again right after the other problems' solves, bit for bit the
// same; the barrier (both variants), the active set and SQP each take their turn.
TEST(SolveKeptBlocks, ResultsDoNotDependOnTheBlocksAnEarlierSolveLeft) {
  const std::vector<TestProblem> &all = qbtest::hockSchittkowskiProblems();
  const char *names[] = {"HS71", "HS100", "HS118", "HS35"};
  std::vector<const TestProblem *> picked;
  for (const char *name : names)
    for (const TestProblem &p : all)
      if (p.name == name) picked.push_back(&p);
  ASSERT_EQ(picked.size(), 4u);
  for (int algorithm = 1; algorithm <= 4; ++algorithm) {
    std::vector<SolveResult> fresh;
    for (const TestProblem *p : picked) {
      dropKeptBlocks();
      fresh.push_back(solve(*p, algorithm, 1));
    }
    EXPECT_GT(keptBlockCount(), 0) << algorithm;
    for (int rep = 0; rep < 2; ++rep)
      for (size_t k = 0; k < picked.size(); ++k) {
        const SolveResult again = solve(*picked[k], algorithm, 1);
        EXPECT_EQ(again.rc, fresh[k].rc) << picked[k]->name << " algorithm " << algorithm;
        EXPECT_EQ(again.obj, fresh[k].obj) << picked[k]->name << " algorithm " << algorithm;
        EXPECT_EQ(again.x, fresh[k].x) << picked[k]->name << " algorithm " << algorithm;
        EXPECT_EQ(again.lambda, fresh[k].lambda) << picked[k]->name << " algorithm " << algorithm;
      }
  }
  dropKeptBlocks();
}

TEST(SolveBlasProvider, UnloadableLibraryFallsBackAndTheSolveStillEndsOptimal) {
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  std::string out;
  ASSERT_EQ(QB_set_puts_callback(kc, captureOutput, &out), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "blasoption", 2), 0);
  ASSERT_EQ(QB_set_char_param_by_name(kc, "blasoptionlib", "libquembra-no-such-blas.so"), 0);
  ASSERT_EQ(qbtest::buildProblemModel(kc, p), 0);
  EXPECT_EQ(QB_solve(kc), 0);
  const std::string warning = "WARNING: Failed to load BLAS library 'libquembra-no-such-blas.so'.\n";
  const size_t at = out.find(warning);
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(warning, at + 1), std::string::npos);
  double obj = 0.0;
  ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
  EXPECT_NEAR(obj, p.fStar, 1e-5 * fabs(p.fStar));
  QB_free(&kc);
}

}  // namespace

namespace {

// A QP loaded whole: its Hessian is constant, so at most one Hessian evaluation serves the
// solve (none reaches a host routine: the model holds the quadratic terms itself), and the
// solution is the one of the optimality conditions worked out by hand:
//   min x0^2 + x1^2 + x0  s.t.  x0 + x1 >= 1:  x = (1/4, 3/4), lambda = 3/2, f = 7/8.
TEST(SolveQuadraticProgram, OneHessianRequestAndTheAnalyticSolution) {
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  const double c[2] = {1.0, 0.0};
  const double clo[1] = {1.0}, cup[1] = {1e30};
  const int jr[2] = {0, 0}, jc[2] = {0, 1};
  const double jv[2] = {1.0, 1.0};
  const int h1[2] = {0, 1}, h2[2] = {0, 1};
  const double hv[2] = {1.0, 1.0};  // terms coef * x[i] * x[j]: x0^2 + x1^2
  ASSERT_EQ(QB_load_qp(kc, 2, c, nullptr, nullptr, 1, clo, cup, 2, jr, jc, jv, 2, h1, h2, hv), 0);
  EXPECT_EQ(QB_solve(kc), 0);
  double x[2], lambda[3], obj = 0.0;
  int status = 0;
  ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, lambda), 0);
  EXPECT_NEAR(x[0], 0.25, 1e-6);
  EXPECT_NEAR(x[1], 0.75, 1e-6);
  EXPECT_NEAR(obj, 0.875, 1e-6);
  EXPECT_NEAR(fabs(lambda[0]), 1.5, 1e-5);
  int numH = 0;
  ASSERT_EQ(QB_get_number_H_evals(kc, &numH), 0);
  EXPECT_LE(numH, 1);
  QB_free(&kc);
}

}  // namespace

namespace {

// Limits and infeasibility end the solve with their codes and EXIT lines.
TEST(SolveEndings, IterationLimitReportsWhetherThePointIsFeasible) {
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  std::string out;
  ASSERT_EQ(QB_set_puts_callback(kc, captureOutput, &out), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "maxit", 2), 0);
  ASSERT_EQ(qbtest::buildProblemModel(kc, p), 0);
  const int rc = QB_solve(kc);
  ASSERT_TRUE(rc == -400 || rc == -410) << rc;
  EXPECT_NE(out.find(rc == -400 ? "EXIT: Iteration limit reached. Current point is feasible."
                                : "EXIT: Iteration limit reached. Current point is infeasible."),
            std::string::npos)
      << out;
  int iters = 0;
  ASSERT_EQ(QB_get_number_iters(kc, &iters), 0);
  EXPECT_EQ(iters, 2);
  QB_free(&kc);
}

TEST(SolveEndings, InfeasibleModelEndsAtAnInfeasiblePoint) {
  // x0^2 + x1^2 <= -1 has no solution.
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  std::string out;
  ASSERT_EQ(QB_set_puts_callback(kc, captureOutput, &out), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  ASSERT_EQ(QB_add_cons(kc, 1, nullptr), 0);
  ASSERT_EQ(QB_set_con_upbnd(kc, 0, -1.0), 0);
  const int v[2] = {0, 1};
  const double q[2] = {1.0, 1.0};
  ASSERT_EQ(QB_add_con_quadratic_struct_one(kc, 2, 0, v, v, q), 0);
  const double x0[2] = {1.0, 2.0};
  ASSERT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
  const int rc = QB_solve(kc);
  ASSERT_TRUE(rc == -200 || rc == -202) << rc;
  // The model is a convex QCQP: the -200 line says the problem is infeasible, not only locally.
  EXPECT_NE(out.find(rc == -200 ? "EXIT: Convergence to an infeasible point. The problem is determined"
                                : "EXIT: Current infeasible solution estimate cannot be improved. Problem may"),
            std::string::npos)
      << out;
  QB_free(&kc);
}

}  // namespace

namespace {

// The CG variant names itself, counts its projected-CG iterations, and refuses the Mehrotra
// rule with its warning; the Direct variant on the same problem takes no CG iteration.
TEST(SolveCgVariant, BannerIterationCountAndMuRuleWarning) {
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  for (int algorithm : {1, 2}) {
    SCOPED_TRACE(algorithm);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    std::string out;
    ASSERT_EQ(QB_set_puts_callback(kc, captureOutput, &out), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 2), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "bar_murule", 4), 0);
    ASSERT_EQ(qbtest::buildProblemModel(kc, p), 0);
    EXPECT_EQ(QB_solve(kc), 0);
    int cgIters = -1;
    ASSERT_EQ(QB_get_number_cg_iters(kc, &cgIters), 0);
    if (algorithm == 2) {
      EXPECT_NE(out.find("Quembra using the Interior-Point/Barrier Conjugate Gradient algorithm."), std::string::npos);
      EXPECT_NE(out.find("WARNING: Option bar_murule=4 not valid for Interior/CG algorithm."), std::string::npos);
      EXPECT_NE(out.find("         Switching to bar_murule=1."), std::string::npos);
      EXPECT_GT(cgIters, 0);
    } else {
      EXPECT_NE(out.find("Quembra using the Interior-Point/Barrier Direct algorithm."), std::string::npos);
      EXPECT_EQ(out.find("not valid for Interior/CG"), std::string::npos);
    }
    int murule = 0;
    ASSERT_EQ(QB_get_int_param_by_name(kc, "bar_murule", &murule), 0);
    EXPECT_EQ(murule, 4);  // the host's option is untouched
    QB_free(&kc);
  }
}

}  // namespace
