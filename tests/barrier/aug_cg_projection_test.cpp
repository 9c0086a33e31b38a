// The CG constraint preconditioner on hand-built barrier layouts: W = H + AᵀA assembled with the
// √(λ/s) row scaling (checked through a complete factor against W formed here from the problem
// data), and the application P r against the dense formula
// (LLᵀ)⁻¹r − (LLᵀ)⁻¹Jᴱᵀ M⁻¹ Jᴱ (LLᵀ)⁻¹r with M = Jᴱ(LLᵀ)⁻¹Jᴱᵀ solved by LAPACK.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "barrier/cg_projection.h"
#include "barrier/kkt_fixture.h"
#include "barrier/precond_projection.h"

namespace {

using kkttest::Problem;

// W = H + Σ_rows (λ/s) a aᵀ over the inequality and bound rows (dense, row-major n×n).
std::vector<double> denseW(const Problem &p) {
  const int n = p.n;
  std::vector<double> W(n * n, 0.0);
  for (size_t t = 0; t < p.hRow.size(); ++t) {
    W[p.hRow[t] * n + p.hCol[t]] += p.hVal[t];
    if (p.hRow[t] != p.hCol[t]) W[p.hCol[t] * n + p.hRow[t]] += p.hVal[t];
  }
  const int rows = p.mI + p.mB();
  std::vector<std::vector<double>> a(rows, std::vector<double>(n, 0.0));
  for (size_t t = 0; t < p.aRow.size(); ++t)
    if (p.aRow[t] >= p.mE) a[p.aRow[t] - p.mE][p.aCol[t]] += p.aVal[t];
  for (int j = 0; j < p.mB(); ++j) a[p.mI + j][p.bVar[j]] += p.bSign[j];
  for (int r = 0; r < rows; ++r) {
    double w = p.lambda[p.mE + r] / p.slack[r];
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k) W[i * n + k] += w * a[r][i] * a[r][k];
  }
  return W;
}

std::vector<double> denseL(const CG_preconditioner &P) {
  const int n = P.n;
  std::vector<double> L(n * n, 0.0);
  for (int j = 0; j < n; ++j) {
    L[j * n + j] = P.lDiag[j];
    for (int64_t k = P.lColPtr[j] - 1; k < P.lColPtr[j + 1] - 1; ++k) L[(P.lRow[k] - 1) * n + j] = P.lVal[k];
  }
  return L;
}

// (L Lᵀ)⁻¹ r by dense substitution.
std::vector<double> llSolve(const std::vector<double> &L, int n, std::vector<double> r) {
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < i; ++k) r[i] -= L[i * n + k] * r[k];
    r[i] /= L[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int k = i + 1; k < n; ++k) r[i] -= L[k * n + i] * r[k];
    r[i] /= L[i * n + i];
  }
  return r;
}

// Jᴱ as dense rows.
std::vector<std::vector<double>> equalityRows(const Problem &p) {
  std::vector<std::vector<double>> J(p.mE, std::vector<double>(p.n, 0.0));
  for (size_t t = 0; t < p.aRow.size(); ++t)
    if (p.aRow[t] < p.mE) J[p.aRow[t]][p.aCol[t]] += p.aVal[t];
  return J;
}

// (LLᵀ)⁻¹r − (LLᵀ)⁻¹Jᴱᵀ M⁻¹ Jᴱ (LLᵀ)⁻¹r with M = Jᴱ(LLᵀ)⁻¹Jᴱᵀ solved by LAPACK.
std::vector<double> denseFormula(const Problem &p, const std::vector<double> &L, const std::vector<double> &r) {
  const int n = p.n, G = p.mE;
  const std::vector<std::vector<double>> J = equalityRows(p);
  std::vector<double> z = llSolve(L, n, r), expected = z;
  if (G > 0) {
    std::vector<std::vector<double>> Y(G);
    for (int g = 0; g < G; ++g) Y[g] = llSolve(L, n, J[g]);
    std::vector<double> M(G * G), rhs(G);
    for (int a = 0; a < G; ++a) {
      for (int b2 = 0; b2 < G; ++b2) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += J[a][i] * Y[b2][i];
        M[b2 * G + a] = s;  // column-major for LAPACK
      }
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += J[a][i] * z[i];
      rhs[a] = s;
    }
    std::vector<double> y = kkttest::denseSolve(M, rhs);
    for (int g = 0; g < G; ++g)
      for (int i = 0; i < n; ++i) expected[i] -= Y[g][i] * y[g];
  }
  return expected;
}

Problem withoutEqualities(Problem p) {
  Problem q = p;
  q.mE = 0;
  q.aRow.clear();
  q.aCol.clear();
  q.aVal.clear();
  for (size_t t = 0; t < p.aRow.size(); ++t)
    if (p.aRow[t] >= p.mE) {
      q.aRow.push_back(p.aRow[t] - p.mE);
      q.aCol.push_back(p.aCol[t]);
      q.aVal.push_back(p.aVal[t]);
    }
  q.lambda.erase(q.lambda.begin(), q.lambda.begin() + p.mE);
  return q;
}

struct PrecondRun {
  QBX_context *ctx = nullptr;
  kkttest::LayoutStore store;
  // path: 0 chosen by the dense work, 1 the dense T and its QR, 2 the sparse augmented matrix.
  PrecondRun(const Problem &p, int pmem, int path = 0) {
    EXPECT_EQ(QB_new(&ctx), 0);
    kkttest::install(ctx, p, store);
    ctx->cg_pmem = pmem;
    ctx->cgPrecond.pathRequest = path;
  }
  ~PrecondRun() {
    freePrecondProjection(ctx);
    kkttest::uninstall(ctx);
    QB_free(&ctx);
  }
  int setupAndFactor() {
    int st = 99;
    int rc = runProtected(ctx, [&] {
      st = setupPrecondProjection(ctx);
      if (st == 0) st = factorPrecondProjection(ctx);
      return 0;
    });
    EXPECT_EQ(rc, 0);
    return st;
  }
};

// P r through the library; st receives its status.
std::vector<double> applyP(PrecondRun &run, const std::vector<double> &r, int *st) {
  std::vector<double> got(r.size());
  *st = -9;
  EXPECT_EQ(runProtected(run.ctx, [&] {
              *st = applyPrecondProjection(run.ctx, r.data(), got.data());
              return 0;
            }),
            0);
  return got;
}

// max |got - expected| over max(floor, max |expected|).
double relativeError(const std::vector<double> &got, const std::vector<double> &expected, double floor) {
  double err = 0.0, scale = floor;
  for (size_t i = 0; i < got.size(); ++i) {
    err = std::max(err, std::fabs(got[i] - expected[i]));
    scale = std::max(scale, std::fabs(expected[i]));
  }
  return err / scale;
}

TEST(CgPreconditioner, CompleteFactorReproducesTheScaledNormalMatrix) {
  for (const Problem &p : {kkttest::smallProblem(), kkttest::chainProblem(14)}) {
    PrecondRun run(p, p.n);
    ASSERT_EQ(run.setupAndFactor(), 0);
    const CG_preconditioner &P = run.ctx->cgPrecond;
    const int n = p.n;
    std::vector<double> W = denseW(p), L = denseL(P);
    // L Lᵀ = W + α·diag(column norms of W) for a complete factor.
    double err = 0.0, scale = 1.0;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k) {
        double s = 0.0;
        for (int t = 0; t < n; ++t) s += L[i * n + t] * L[k * n + t];
        double target = W[i * n + k];
        if (i == k) {
          double c = 0.0;
          for (int t = 0; t < n; ++t) c += W[t * n + i] * W[t * n + i];
          c = std::sqrt(c);
          target += P.icfShift * (c > 0 ? c : 1.0);
        }
        err = std::max(err, std::fabs(s - target));
        scale = std::max(scale, std::fabs(W[i * n + k]));
      }
    EXPECT_LT(err / scale, 1e-10) << "n " << n;
  }
}

TEST(CgPreconditioner, ApplicationEqualsTheDenseFormula) {
  struct Case {
    Problem p;
    int pmem;
  };
  std::vector<Case> cases = {{kkttest::smallProblem(), 0},         {kkttest::smallProblem(), 4},
                             {kkttest::chainProblem(16), 0},       {kkttest::chainProblem(16), 3},
                             {withoutEqualities(kkttest::smallProblem()), 2},
                             {withoutEqualities(kkttest::chainProblem(12)), 0}};
  for (const Case &c : cases)
  for (int path : {1, 2}) {
    const Problem &p = c.p;
    PrecondRun run(p, c.pmem, path);
    ASSERT_EQ(run.setupAndFactor(), 0);
    const CG_preconditioner &P = run.ctx->cgPrecond;
    const int n = p.n, G = p.mE;
    EXPECT_EQ(P.denseInUse, G > 0 ? 1 : 0);
    EXPECT_EQ(P.sparseInUse, G > 0 && path == 2 ? 1 : 0);
    std::vector<double> r(n);
    for (int i = 0; i < n; ++i) r[i] = std::sin(0.9 * i + 0.2);
    const std::vector<double> expected = denseFormula(p, denseL(P), r);
    const std::vector<std::vector<double>> J = equalityRows(p);
    int st = -9;
    const std::vector<double> got = applyP(run, r, &st);
    EXPECT_EQ(st, 0);
    EXPECT_LT(relativeError(got, expected, 1.0), 1e-10) << "n " << n << " G " << G << " p " << c.pmem << " path " << path;
    if (G > 0) {
      // The projection property: Jᴱ P r = 0.
      for (int g = 0; g < G; ++g) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += J[g][i] * got[i];
        EXPECT_NEAR(s, 0.0, 1e-10) << g << " path " << path;
      }
    }
  }
}

// Many equality rows and no inequality or bound row, as in a discretised control problem: G = n/2
// banded rows 4 x_2g − 2e-3 x_2g+1 − x_2g+2 = 0 (the last wraps onto x_0) and a diagonal Hessian
// whose entries alternate between 1e-3 and 1e-9 (a state and a cheap control), so that L's
// entries are orders of magnitude below the rows' and the augmented matrix is badly scaled.
Problem manyEqualitiesProblem(int n) {
  Problem p;
  p.n = n;
  p.mE = n / 2;
  for (int i = 0; i < n; ++i) {
    p.hRow.push_back(i);
    p.hCol.push_back(i);
    p.hVal.push_back((i % 2 == 0 ? 1e-3 : 1e-9) * (1.0 + 0.01 * i));
  }
  for (int g = 0; g < p.mE; ++g) {
    const int cols[3] = {2 * g, 2 * g + 1, (2 * g + 2) % n};
    const double vals[3] = {4.0, -2e-3, -1.0};
    for (int t = 0; t < 3; ++t) {
      p.aRow.push_back(g);
      p.aCol.push_back(cols[t]);
      p.aVal.push_back(vals[t]);
    }
  }
  p.lambda.assign(p.mE, 0.5);
  return p;
}

// With G in the hundreds the dense part (n·G doubles for T, an O(n·G²) QR per factorisation)
// is replaced by the sparse augmented factorisation: no n·G block is held, and the application
// is the same operator as the dense formula, in the null space of Jᴱ.
TEST(CgPreconditioner, ManyEqualityRowsGoThroughTheSparseAugmentedMatrix) {
  for (int n : {240, 400}) {
    const Problem p = manyEqualitiesProblem(n);
    PrecondRun run(p, 2);
    ASSERT_EQ(run.setupAndFactor(), 0);
    const CG_preconditioner &P = run.ctx->cgPrecond;
    ASSERT_EQ(P.denseInUse, 1);
    EXPECT_EQ(P.sparseInUse, 1);
    EXPECT_EQ(P.T, nullptr);
    const std::vector<std::vector<double>> J = equalityRows(p);
    for (int trial = 0; trial < 2; ++trial) {
      std::vector<double> r(n);
      for (int i = 0; i < n; ++i) r[i] = std::cos(0.37 * i + trial) * (i % 3 == 0 ? 1e-3 : 1.0);
      const std::vector<double> expected = denseFormula(p, denseL(P), r);
      int st = -9;
      const std::vector<double> got = applyP(run, r, &st);
      ASSERT_EQ(st, 0);
      double scale = 0.0;
      for (double e : expected) scale = std::max(scale, std::fabs(e));
      ASSERT_GT(scale, 0.0);
      EXPECT_LT(relativeError(got, expected, 0.0), 1e-9) << "n " << n << " trial " << trial;
      for (int g = 0; g < p.mE; ++g) {
        double s = 0.0, rowScale = 0.0;
        for (int i = 0; i < n; ++i) {
          s += J[g][i] * got[i];
          rowScale += std::fabs(J[g][i] * got[i]);
        }
        EXPECT_LE(std::fabs(s), 1e-9 * std::max(rowScale, scale)) << "row " << g << " n " << n;
      }
    }
  }
}

// A convex objective without curvature along one direction and equality rows only (HS52: no
// inequality or bound rows add AᵀA to H): the incomplete factor of the singular W has a pivot
// near zero, L⁻¹Jᴱᵀ entries of 1e8, and its Gram matrix TᵀT loses every digit of its small part.
// The application must still land in the null space of Jᴱ, also when an equality row repeats
// another (a Gram matrix of deficient rank).
Problem singularCurvatureProblem(bool repeatRow) {
  Problem p;
  p.n = 5;
  p.mE = repeatRow ? 4 : 3;
  p.mI = 0;
  // Hessian of (4x1 - x2)² + (x2 + x3 - 2)² + (x4 - 1)² + (x5 - 1)² (rank 4).
  p.hRow = {0, 0, 1, 1, 2, 3, 4};
  p.hCol = {0, 1, 1, 2, 2, 3, 4};
  p.hVal = {32.0, -8.0, 4.0, 2.0, 2.0, 2.0, 2.0};
  // x1 + 3x2 = 0, x3 + x4 - 2x5 = 0, x2 - x5 = 0 (and x1 + 3x2 = 0 again).
  p.aRow = {0, 0, 1, 1, 1, 2, 2};
  p.aCol = {0, 1, 2, 3, 4, 1, 4};
  p.aVal = {1.0, 3.0, 1.0, 1.0, -2.0, 1.0, -1.0};
  if (repeatRow) {
    p.aRow.insert(p.aRow.end(), {3, 3});
    p.aCol.insert(p.aCol.end(), {0, 1});
    p.aVal.insert(p.aVal.end(), {1.0, 3.0});
  }
  p.lambda.assign(p.mE, 0.5);
  return p;
}

TEST(CgPreconditioner, ApplicationStaysInTheNullSpaceWhenTheHessianIsSingular) {
  for (bool repeatRow : {false, true})
  for (int path : {1, 2}) {
    const Problem p = singularCurvatureProblem(repeatRow);
    PrecondRun run(p, 0, path);
    ASSERT_EQ(run.setupAndFactor(), 0);
    const int n = p.n, G = p.mE;
    std::vector<std::vector<double>> J(G, std::vector<double>(n, 0.0));
    for (size_t t = 0; t < p.aRow.size(); ++t) J[p.aRow[t]][p.aCol[t]] += p.aVal[t];
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<double> r(n), got(n);
      for (int i = 0; i < n; ++i) r[i] = std::cos(1.3 * i + 0.7 * trial) * (1.0 + 10.0 * trial);
      int st = -9;
      ASSERT_EQ(runProtected(run.ctx, [&] {
                  st = applyPrecondProjection(run.ctx, r.data(), got.data());
                  return 0;
                }),
                0);
      ASSERT_EQ(st, 0);
      double norm = 0.0;
      for (double v : got) norm = std::max(norm, std::fabs(v));
      ASSERT_GT(norm, 0.0);  // the null space of Jᴱ has dimension 2: P r is not trivially 0
      for (int g = 0; g < G; ++g) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += J[g][i] * got[i];
        EXPECT_LE(std::fabs(s), 1e-6 * norm) << "row " << g << " repeat " << repeatRow << " trial " << trial << " path " << path;
      }
    }
  }
}

TEST(CgPreconditioner, GramSolveRefusesWithoutAFactorisation) {
  PrecondRun run(kkttest::smallProblem(), 2);
  std::vector<double> v(1, 1.0);
  int st = 0;
  ASSERT_EQ(runProtected(run.ctx, [&] {
              st = precondQRsolve(run.ctx, v.data());
              return 0;
            }),
            0);
  EXPECT_LT(st, 0);
  ASSERT_EQ(run.setupAndFactor(), 0);
  ASSERT_EQ(runProtected(run.ctx, [&] {
              st = precondQRsolve(run.ctx, v.data());
              return 0;
            }),
            0);
  EXPECT_EQ(st, 0);
}

}  // namespace
