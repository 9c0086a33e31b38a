// Allocation failures over whole solves: the k-th allocation of a solve fails, for every k. Each
// solve returns 0 or -503, and a second solve on the same context then gives the result of a
// solve that never failed (same status, same solution). Freeing leaves nothing behind (checked
// by the sanitizer build).
#include <gtest/gtest.h>

#include <stdint.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "problem_model.h"
#include "test_problem.h"

namespace {

struct Outcome {
  int rc = 1;
  int status = 1;
  double obj = NAN;
  std::vector<double> x, lambda;
};

Outcome solveAndRead(QBX_context *kc, int n, int m) {
  Outcome o;
  o.x.assign(static_cast<size_t>(n), NAN);
  o.lambda.assign(static_cast<size_t>(n + m), NAN);
  o.rc = QB_solve(kc);
  EXPECT_EQ(QB_get_solution(kc, &o.status, &o.obj, o.x.data(), o.lambda.data()), 0);
  return o;
}

// The solution of a solve after a failed one against the clean solve's.
void expectSameResult(const Outcome &got, const Outcome &want) {
  EXPECT_EQ(got.rc, want.rc);
  EXPECT_EQ(got.status, want.status);
  EXPECT_NEAR(got.obj, want.obj, 1e-9 * (1.0 + std::fabs(want.obj)));
  ASSERT_EQ(got.x.size(), want.x.size());
  for (size_t j = 0; j < want.x.size(); ++j) EXPECT_NEAR(got.x[j], want.x[j], 1e-9) << "x[" << j << "]";
  for (size_t i = 0; i < want.lambda.size(); ++i)
    EXPECT_NEAR(got.lambda[i], want.lambda[i], 1e-9 * (1.0 + std::fabs(want.lambda[i]))) << "lambda[" << i << "]";
}

struct SweepModel {
  const char *name;
  int n, m;
  std::function<int(QBX_context *)> build;
  double optimum;             // the known optimal objective, which the clean solve must reach
  bool solvedBefore = false;  // the swept solve is the second one on the context
};

// Tiny LP with the unique optimum x = (3, 1), objective -5:
//   min -x0 - 2 x1  s.t.  x0 + x1 <= 4,  x0 + 3 x1 <= 6,  x >= 0.
int buildTinyLp(QBX_context *kc) {
  const double c[] = {-1.0, -2.0}, xl[] = {0.0, 0.0}, xu[] = {1e20, 1e20};
  const double cl[] = {-1e20, -1e20}, cu[] = {4.0, 6.0};
  const int rows[] = {0, 0, 1, 1}, cols[] = {0, 1, 0, 1};
  const double a[] = {1.0, 1.0, 1.0, 3.0};
  return QB_load_lp(kc, 2, c, xl, xu, 2, cl, cu, 4, rows, cols, a);
}

// Tiny MILP: min -x0 - x1  s.t.  x0 + 2 x1 <= 3.5,  x0, x1 integer in [0, 3]. Of the integer
// points, only (3, 0) reaches x0 + x1 = 3 within the row (2 + 2 * 1 = 4 > 3.5): objective -3. The
// relaxation's optimum (3, 0.25) is fractional, so the search branches and holds a tree.
int buildTinyMilp(QBX_context *kc) {
  const double c[] = {-1.0, -1.0}, xl[] = {0.0, 0.0}, xu[] = {3.0, 3.0};
  const double cl[] = {-1e20}, cu[] = {3.5};
  const int rows[] = {0, 0}, cols[] = {0, 1};
  const double a[] = {1.0, 2.0};
  const int types[] = {QB_VARTYPE_INTEGER, QB_VARTYPE_INTEGER};
  int rc = QB_load_lp(kc, 2, c, xl, xu, 1, cl, cu, 2, rows, cols, a);
  if (rc == 0) rc = QB_set_var_types_all(kc, types);
  return rc;
}

// Least squares: r0 = x0 - 1 + x1^2 / 10, r1 = x1 - 2 (residual routine and its Jacobian);
// minimum 0 at (0.6, 2).
int residuals(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *) {
  return qbtest::smallLeastSquaresEval(req, res);
}

int buildLeastSquares(QBX_context *kc) { return qbtest::buildSmallLeastSquaresModel(kc, residuals, nullptr); }

// A second-order cone: min -x0 - x1 s.t. ||(x0, x1)|| <= 1, optimum -sqrt(2) at x0 = x1 = 1/sqrt(2).
int buildCone(QBX_context *kc) {
  const int coords[] = {0, 1}, vars[] = {0, 1};
  const double ones[] = {1.0, 1.0}, minusOnes[] = {-1.0, -1.0};
  int rc = QB_add_vars(kc, 2, nullptr);
  if (rc == 0) rc = QB_add_con(kc, nullptr);
  if (rc == 0) rc = QB_add_con_L2norm(kc, 0, 2, 2, coords, vars, ones, nullptr);
  if (rc == 0) rc = QB_set_con_upbnd(kc, 0, 1.0);
  if (rc == 0) rc = QB_add_obj_linear_struct(kc, 2, vars, minusOnes);
  return rc;
}

QBX_context *newContext(const SweepModel &model) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  if (QB_set_int_param_by_name(kc, "outlev", 0) != 0 || model.build(kc) != 0 ||
      (model.solvedBefore && QB_solve(kc) != 0))
    QB_free(&kc);
  return kc;
}

// Runs the sweep over one model; *total: the number of allocations a clean solve makes.
void sweep(const SweepModel &model, int64_t *total) {
  QBX_context *ref = newContext(model);
  ASSERT_NE(ref, nullptr);
  setAllocFailAt(ref, INT64_MAX);  // count, never fail
  const Outcome clean = solveAndRead(ref, model.n, model.m);
  *total = ref->allocCount;
  setAllocFailAt(ref, 0);
  EXPECT_EQ(QB_free(&ref), 0);
  ASSERT_EQ(clean.rc, 0) << model.name;
  ASSERT_NEAR(clean.obj, model.optimum, 1e-6 * (1.0 + std::fabs(model.optimum))) << model.name;

  int64_t failures = 0;
  for (int64_t k = 1; k <= *total; ++k) {
    SCOPED_TRACE(std::string(model.name) + ": failing allocation " + std::to_string(k));
    QBX_context *kc = newContext(model);
    ASSERT_NE(kc, nullptr);
    Outcome before;
    before.x.assign(static_cast<size_t>(model.n), NAN);
    ASSERT_EQ(QB_get_solution(kc, &before.status, &before.obj, before.x.data(), nullptr), 0);
    setAllocFailAt(kc, k);
    const Outcome first = solveAndRead(kc, model.n, model.m);
    setAllocFailAt(kc, 0);
    if (first.rc == 0) {
      expectSameResult(first, clean);  // a failure the solve could do without
    } else {
      ASSERT_EQ(first.rc, QB_RC_NO_MEMORY);
      EXPECT_EQ(first.status, QB_RC_NO_MEMORY);
      // The point is the start point again (here the point reported before the solve). The
      // objective is the one reported with it before the solve (a failure before the solve
      // began) or NaN, never the value of an iterate.
      for (int j = 0; j < model.n; ++j) EXPECT_EQ(first.x[j], before.x[j]) << "x[" << j << "]";
      EXPECT_TRUE(std::isnan(first.obj) || first.obj == before.obj) << first.obj << " before " << before.obj;
      ++failures;
      EXPECT_EQ(kc->lockHeld, 0);
      EXPECT_EQ(kc->errorFlag, 0);
      // QB_solve is over: an option setter takes its value (the one the context has).
      EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
      const Outcome again = solveAndRead(kc, model.n, model.m);
      expectSameResult(again, clean);
    }
    EXPECT_EQ(QB_free(&kc), 0);
    if (testing::Test::HasFailure()) break;  // one failing point tells enough
  }
  EXPECT_GT(failures, *total / 2);
}

qbtest::TestProblem &hs71() {
  static qbtest::TestProblem p = qbtest::hockSchittkowski("HS71");
  return p;
}

}  // namespace

TEST(SolveOutOfMemory, EveryFailingAllocationOfAnNlpSolveIsRecoverable) {
  SweepModel model{"HS71", hs71().n, hs71().m, [](QBX_context *kc) { return qbtest::buildProblemModel(kc, hs71()); },
                   hs71().fStar};
  int64_t total = 0;
  sweep(model, &total);
  EXPECT_GT(total, 100);
}

TEST(SolveOutOfMemory, EveryFailingAllocationOfAnLpSolveIsRecoverable) {
  SweepModel model{"tiny LP", 2, 2, buildTinyLp, -5.0};
  int64_t total = 0;
  sweep(model, &total);
  EXPECT_GT(total, 50);
}

TEST(SolveOutOfMemory, EveryFailingAllocationOfALeastSquaresSolveIsRecoverable) {
  SweepModel model{"least squares", 2, 0, buildLeastSquares, 0.0};
  int64_t total = 0;
  sweep(model, &total);
  EXPECT_GT(total, 50);
}

// A mixed-integer solve that runs out of memory releases its run (tree, node subproblems, incumbent,
// child contexts) once, and leaves the model as it was: the next QB_solve builds a new run on it.
TEST(SolveOutOfMemory, EveryFailingAllocationOfAMilpSolveIsRecoverable) {
  SweepModel model{"tiny MILP", 2, 1, buildTinyMilp, -3.0};
  int64_t total = 0;
  sweep(model, &total);
  EXPECT_GT(total, 50);
}

// The second solve of a solved model (warm start from the first one's solution, workspace of the
// first solve released).
TEST(SolveOutOfMemory, EveryFailingAllocationOfARepeatedSolveIsRecoverable) {
  SweepModel model{"HS71 again", hs71().n, hs71().m,
                   [](QBX_context *kc) { return qbtest::buildProblemModel(kc, hs71()); }, hs71().fStar, true};
  int64_t total = 0;
  sweep(model, &total);
  EXPECT_GT(total, 100);
}

// The cone barrier's function values hold the cones' determinants and inverses while they
// evaluate; a failure in between must release them (the sanitizer build finds what is left). A
// failure in the second try of a Direct step left that try's mark for the next solve, which then
// ended 5e-7 away from the clean solve.
TEST(SolveOutOfMemory, EveryFailingAllocationOfAConeSolveIsRecoverable) {
  SweepModel model{"cone", 2, 1, buildCone, -std::sqrt(2.0)};
  int64_t total = 0;
  sweep(model, &total);
  EXPECT_GT(total, 50);
}
