// Active-set solves of small feasible convex models that used to end "infeasible" (-200):
// - constraints that need multipliers far above the starting penalty. With too small a penalty
//   the l1 penalty function has its minimiser at an infeasible point; the LP steering must raise
//   the penalty even when the first LP already reduces the linearised infeasibility as far as
//   its radius allows, or the iterates creep towards that point with ever smaller radii;
// - a run whose LP radius has become small (BFGS Hessian): the feasibility LP's reduction is then
//   small because the radius is, which is no sign of local infeasibility;
// - a BFGS run whose quasi-Newton pairs took the penalty as the multiplier of rows that only the
//   linearisation violated: the matrix, and with it every step, went wrong by orders of magnitude;
// - quasi-Newton runs (SQP and active-set, BFGS and L-BFGS) whose gradient change y was taken
//   against gradient copies that were never kept: y was the whole Lagrangian gradient, not its
//   change along the step, and the runs stalled (-101, -102) or ended "infeasible" (-200).
//
// Each model is written out as data (it came from a random generator of convex models):
//   f(x) = 1/2 x'Qx + c'x + sum_k w_k exp(a_k'x + b_k),
// rows of three kinds, each convex on the side that is bounded:
//   linear a'x, quadratic ||B x - d||^2 (B has d.size() rows), exponential exp(a'x).
// The optimum they are checked against comes from the barrier algorithm on the same model.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"

namespace {

using qbtest::kInf;
using qbtest::TestProblem;

struct ExpTerm {
  double w, b;
  std::vector<double> a;
};

enum RowKind { kLinear = 0, kQuadratic = 1, kExponential = 2 };

struct Row {
  RowKind kind;
  double cl, cu;
  std::vector<double> a;     // linear and exponential rows
  std::vector<double> B, d;  // quadratic rows: B row-major, d.size() x n
};

struct SolveRun {
  int algorithm;  // 3 active-set, 4 SQP
  int hessopt;    // 0 the default
};

struct ConvexModel {
  const char *name;
  std::vector<SolveRun> runs;  // each checked against the barrier's optimum
  int n;
  std::vector<double> Q, c;  // Q n x n row-major
  std::vector<ExpTerm> exps;
  std::vector<double> xl, xu, x0;
  std::vector<Row> rows;
};

const std::vector<ConvexModel> &models() {
  static const std::vector<ConvexModel> table = {
      // The exponential row 3 needs a multiplier of about 426 at the optimum, while the penalty
      // stays at 100: the run crept to (1.93, 0.12, -2.68) and ended -200 there.
      {"convex535",
       {{3, 0}},
       3,
       {10.5, 4, 7, 4, 8.5, 2, 7, 2, 5.5},
       {2, -2, 3},
       {{0.5, 0.5, {0, 0, 1}}},
       {-kInf, -1, -3},
       {kInf, 1, -2},
       {-0.30119915904444761, 1, 0},
       {{kQuadratic, -kInf, 34.5, {}, {0, -2, 0, 2, -1, 0}, {1, -2}},
        {kExponential, -kInf, 16.14263188418817, {0, 0, -1}, {}, {}},
        {kLinear, 3, 3, {-4, 0, -4}, {}, {}},
        {kExponential, -kInf, 0.06392786120670757, {0, 0, 1}, {}, {}},
        {kLinear, 0, 0, {0, 0, 0}, {}, {}}}},
      // The Cauchy steps shrink the LP radius tenfold per iteration at a stationary point of the
      // penalty function with penalty 100; the run ended -200 after five iterations.
      {"convex1057",
       {{3, 0}},
       3,
       {13, 3, 9, 3, 14, 1, 9, 1, 13},
       {-3, 4, -5},
       {{1.5, -0.5, {1, 1, 0.5}}},
       {0, -3, 0},
       {2, 2, 2},
       {0.5, 0, 0},
       {{kLinear, 1, 3, {-3, -1, 0}, {}, {}},
        {kExponential, -kInf, 0.023517745856009107, {-0.5, 1, -1}, {}, {}},
        {kLinear, -kInf, 2.5, {0, 0, 3}, {}, {}},
        {kLinear, -kInf, 0, {-1, 0, 0}, {}, {}}}},
      // With BFGS the LP radius shrank to 1e-8 while the run approached the optimum; the
      // feasibility LP's reduction, of the radius's order, was taken for local infeasibility.
      {"convex2634",
       {{3, 2}},
       3,
       {11, -13, -6, -13, 19, 8, -6, 8, 6},
       {0, -5, 4},
       {{2, -0.5, {0, 0, 0}}, {0.5, 0.5, {-1, 1, 0.5}}, {1.5, 0.5, {0, -1, -0.5}}},
       {0, 1, -3},
       {kInf, 6, 2},
       {0, 0, -1.9681305187739451},
       {{kExponential, -kInf, 0.00033546262790251185, {-1, -1, 0}, {}, {}},
        {kLinear, 12.5, 15.5, {0, 2, -3}, {}, {}},
        {kQuadratic, -kInf, 21.75, {}, {0, 0, 2, 2, 0, -1}, {2, 1}},
        {kLinear, -2, kInf, {-1, 0, 0}, {}, {}}}},
      // The linearisation at the normal step violates the quadratic row 4, which stays
      // satisfied; the BFGS pair took the penalty (1e3) as its multiplier and the matrix grew to
      // 1e8, so that the Cauchy steps and the LP radius shrank to 1e-9 (-200).
      {"convex775",
       {{3, 2}},
       3,
       {0.30000000000000004, 0, 0, 0, 0.30000000000000004, 0, 0, 0, 0.30000000000000004},
       {3, -1, -2},
       {},
       {0, -kInf, -kInf},
       {kInf, kInf, kInf},
       {2.7568058517792804, 0, 0},
       {{kExponential, -kInf, 0.006737946999085467, {-1, 0, -1}, {}, {}},
        {kLinear, -kInf, 0, {0, 0, 0}, {}, {}},
        {kLinear, -kInf, 3, {0, 1, 3}, {}, {}},
        {kLinear, 0.5, 2.5, {0, 3, 1}, {}, {}},
        {kQuadratic, -kInf, 9, {}, {0, -1, -2}, {1}}}},
      // A bound-constrained QP. With y the whole gradient the SQP runs ended -101 at f = 29.4
      // (BFGS) and -102 at f = 10.3 (L-BFGS); the optimum is -1.07.
      {"convex3",
       {{4, 2}, {4, 6}},
       4,
       {13, 7, 3, 6, 7, 19, 12, 15, 3, 12, 18, 6, 6, 15, 6, 13},
       {-5, -4, -1, 2},
       {},
       {0, -kInf, -kInf, 0},
       {kInf, kInf, 2, kInf},
       {0.86230805017905687, 0, 2, 4},
       {}},
      // The BFGS matrix grew about fivefold per iteration until the LP radius was 1e-9 (-200);
      // L-BFGS stalled (-102).
      {"convex6108",
       {{3, 2}, {3, 6}},
       5,
       {0.30000000000000004, 0, 0, 0, 0, 0, 0.30000000000000004, 0, 0, 0, 0, 0, 0.30000000000000004, 0, 0, 0, 0,
        0, 0.30000000000000004, 0, 0, 0, 0, 0, 0.30000000000000004},
       {2, 4, 2, -5, 1},
       {{1, 0.5, {-0.5, 0.5, -1, 0, 0}}, {2, 0.5, {0.5, 0, 0.5, 0.5, 1}}},
       {-2, -kInf, -2, -kInf, -2},
       {-1, 1, -1, kInf, kInf},
       {0, 1, 0, -1.0204534073763776, 0},
       {{kExponential, -kInf, 0.36787944117144233, {0, -1, 0, 0, 0}, {}, {}},
        {kLinear, -4, -4, {2, -1, 0, 0, -1}, {}, {}},
        {kQuadratic, -kInf, 11.25, {}, {0, 0, 1, 0, 0, 1, -1, 1, 0, -2}, {1, -1}},
        {kExponential, -kInf, 0.60653065971263342, {0, 0, 1, 0.5, 0}, {}, {}},
        {kQuadratic, -kInf, 17.5, {}, {-1, 0, 0, -1, -2, 0, 0, 1, 1, 1, -1, 1, -2, -2, 0, 0, 0, 0, -2, -1},
         {-1, 2, 1, 1}}}},
  };
  return table;
}

const ConvexModel &modelOf(const TestProblem &p) {
  for (const ConvexModel &m : models())
    if (p.name == m.name) return m;
  return models().front();
}

// The sums run in the order of the generator the models came from: the runs are sensitive to
// the last bits of the values.
double expArgument(int n, double b, const std::vector<double> &a, const double *x) {
  double s = b;
  for (int i = 0; i < n; ++i) s += a[i] * x[i];
  return s;
}

// Residual t of a quadratic row: (B x - d)_t.
double residual(const ConvexModel &m, const Row &r, int t, const double *x) {
  double v = -r.d[t];
  for (int i = 0; i < m.n; ++i) v += r.B[static_cast<size_t>(t) * m.n + i] * x[i];
  return v;
}

double rowValue(const ConvexModel &m, const Row &row, const double *x) {
  if (row.kind != kQuadratic) {
    const double s = expArgument(m.n, 0.0, row.a, x);
    return row.kind == kLinear ? s : exp(s);
  }
  double s = 0.0;
  for (size_t t = 0; t < row.d.size(); ++t) {
    const double v = residual(m, row, static_cast<int>(t), x);
    s += v * v;
  }
  return s;
}

double objective(const TestProblem &p, const double *x) {
  const ConvexModel &m = modelOf(p);
  double f = 0.0;
  for (int i = 0; i < m.n; ++i) {
    f += m.c[i] * x[i];
    for (int j = 0; j < m.n; ++j) f += 0.5 * x[i] * m.Q[static_cast<size_t>(i) * m.n + j] * x[j];
  }
  for (const ExpTerm &e : m.exps) f += e.w * exp(expArgument(m.n, e.b, e.a, x));
  return f;
}

void gradient(const TestProblem &p, const double *x, double *g) {
  const ConvexModel &m = modelOf(p);
  for (int i = 0; i < m.n; ++i) {
    g[i] = m.c[i];
    for (int j = 0; j < m.n; ++j) g[i] += m.Q[static_cast<size_t>(i) * m.n + j] * x[j];
  }
  for (const ExpTerm &e : m.exps) {
    const double v = e.w * exp(expArgument(m.n, e.b, e.a, x));
    for (int i = 0; i < m.n; ++i) g[i] += v * e.a[i];
  }
}

void constraints(const TestProblem &p, const double *x, double *c) {
  const ConvexModel &m = modelOf(p);
  for (size_t r = 0; r < m.rows.size(); ++r) c[r] = rowValue(m, m.rows[r], x);
}

// Dense Jacobian, row by row (the pattern lists every entry).
void jacobian(const TestProblem &p, const double *x, double *v) {
  const ConvexModel &m = modelOf(p);
  for (size_t r = 0; r < m.rows.size(); ++r) {
    const Row &row = m.rows[r];
    double *out = v + r * m.n;
    if (row.kind == kQuadratic) {
      for (int i = 0; i < m.n; ++i) out[i] = 0.0;
      for (size_t t = 0; t < row.d.size(); ++t) {
        const double res = residual(m, row, static_cast<int>(t), x);
        for (int i = 0; i < m.n; ++i) out[i] += 2 * res * row.B[t * m.n + i];
      }
    } else if (row.kind == kLinear) {
      for (int i = 0; i < m.n; ++i) out[i] = row.a[i];
    } else {
      const double e = rowValue(m, row, x);
      for (int i = 0; i < m.n; ++i) out[i] = e * row.a[i];
    }
  }
}

// Upper triangle of sigma Hess f + sum_r lambda_r Hess c_r, row by row.
void hessian(const TestProblem &p, const double *x, double sigma, const double *lambda, double *v) {
  const ConvexModel &m = modelOf(p);
  const int n = m.n;
  std::vector<double> H(static_cast<size_t>(n) * n, 0.0);
  for (int k = 0; k < n * n; ++k) H[k] = sigma * m.Q[k];
  for (const ExpTerm &e : m.exps) {
    const double s = sigma * e.w * exp(expArgument(n, e.b, e.a, x));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) H[i * n + j] += s * e.a[i] * e.a[j];
  }
  for (size_t r = 0; r < m.rows.size(); ++r) {
    const Row &row = m.rows[r];
    if (row.kind == kLinear) continue;
    if (row.kind == kExponential) {
      const double s = lambda[r] * rowValue(m, row, x);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) H[i * n + j] += s * row.a[i] * row.a[j];
    } else {
      for (size_t t = 0; t < row.d.size(); ++t)
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) H[i * n + j] += 2 * lambda[r] * row.B[t * n + i] * row.B[t * n + j];
    }
  }
  int k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) v[k++] = H[i * n + j];
}

TestProblem problemOf(const ConvexModel &m) {
  TestProblem p;
  p.name = m.name;
  p.cls = qbtest::ProblemClass::Inequalities;
  p.n = m.n;
  p.m = static_cast<int>(m.rows.size());
  p.xl = m.xl;
  p.xu = m.xu;
  p.x0 = m.x0;
  for (int r = 0; r < p.m; ++r) {
    p.cl.push_back(m.rows[r].cl);
    p.cu.push_back(m.rows[r].cu);
    for (int j = 0; j < m.n; ++j) {
      p.jacRows.push_back(r);
      p.jacCols.push_back(j);
    }
  }
  for (int i = 0; i < m.n; ++i)
    for (int j = i; j < m.n; ++j) {
      p.hessRows.push_back(i);
      p.hessCols.push_back(j);
    }
  p.objective = objective;
  p.gradient = gradient;
  p.constraints = constraints;
  p.jacobian = jacobian;
  p.hessian = hessian;
  return p;
}

struct Result {
  int rc = -1;
  double obj = 0.0;
  std::vector<double> x;
};

Result solve(const TestProblem &p, int algorithm, int hessopt) {
  Result r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(qbtest::newQuietModel(&kc, p, algorithm), 0);
  if (kc == nullptr) return r;
  if (hessopt != 0) {
    EXPECT_EQ(QB_set_int_param_by_name(kc, "hessopt", hessopt), 0);
  }
  // Tight tolerances: the exponential rows' large multipliers turn a feasibility error of
  // 1e-6 into an objective error of 1e-4.
  EXPECT_EQ(QB_set_double_param_by_name(kc, "feastol", 1e-10), 0);
  EXPECT_EQ(QB_set_double_param_by_name(kc, "opttol", 1e-10), 0);
  r.rc = QB_solve(kc);
  r.x.assign(static_cast<size_t>(p.n), 0.0);
  std::vector<double> lambda(static_cast<size_t>(p.m + p.n));
  int status = 0;
  EXPECT_EQ(QB_get_solution(kc, &status, &r.obj, r.x.data(), lambda.data()), 0);
  QB_free(&kc);
  return r;
}

TEST(ActiveSetConvexSolve, FeasibleModelsEndAtTheBarrierOptimum) {
  for (const ConvexModel &m : models()) {
    SCOPED_TRACE(m.name);
    const TestProblem p = problemOf(m);
    const Result barrier = solve(p, 1, 0);
    ASSERT_EQ(barrier.rc, 0);
    ASSERT_LE(qbtest::maxBoundViolation(p, barrier.x.data()), 1e-6);
    for (const SolveRun &run : m.runs) {
      SCOPED_TRACE("algorithm " + std::to_string(run.algorithm) + " hessopt " + std::to_string(run.hessopt));
      const Result as = solve(p, run.algorithm, run.hessopt);
      EXPECT_EQ(as.rc, 0);
      EXPECT_LE(qbtest::maxBoundViolation(p, as.x.data()), 1e-6);
      EXPECT_NEAR(objective(p, as.x.data()), barrier.obj, 1e-6 * fmax(1.0, fabs(barrier.obj)));
    }
  }
}

}  // namespace
