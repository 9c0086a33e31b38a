// Scaling of MA57BD (ICNTL(15) = 1) from a maximum-product matching, checked against what such a
// scaling must satisfy: every scaled entry at most 1 in modulus, and a perfect matching of
// entries of modulus 1 (which certifies that the matching has the largest product); the factors
// 1/sqrt|a_ii| when the diagonal is that matching; inertia against LAPACK on the unscaled
// pattern (a diagonal scaling keeps the inertia); factors without a context.
#include <math.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;
using ldltest::Ma57Run;

const double *factorsOf(const Ma57Run &r) { return r.FACT.data() + (r.LFACT - r.n - 1); }

// D B D for the symmetric coordinate matrix B and the diagonal d.
Coo scaledCopy(const Coo &b, const std::vector<double> &d) {
  Coo a = b;
  for (int64_t k = 0; k < a.ne(); ++k) a.val[k] *= d[a.irn[k] - 1] * d[a.jcn[k] - 1];
  return a;
}

// Diagonal entries 10^x with x uniform in [-8, 8].
std::vector<double> wildScales(int64_t n, std::mt19937 &rng) {
  std::uniform_real_distribution<double> e(-8.0, 8.0);
  std::vector<double> d(static_cast<size_t>(n));
  for (auto &v : d) v = pow(10.0, e(rng));
  return d;
}

// The scaled matrix S A S (dense, both triangles, duplicates summed).
std::vector<double> scaledDense(const Coo &a, const double *s) {
  std::vector<double> m = ldltest::toDense(a);
  const int64_t n = a.n;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) m[i + j * n] *= s[i] * s[j];
  return m;
}

// Size of a largest matching of rows to columns over the entries with |m_ij| >= level.
int64_t matchingSize(const std::vector<double> &m, int64_t n, double level) {
  std::vector<int64_t> colMate(static_cast<size_t>(n), -1);
  std::vector<char> seen;
  std::function<bool(int64_t)> tryRow = [&](int64_t i) -> bool {
    for (int64_t j = 0; j < n; ++j) {
      if (fabs(m[i + j * n]) < level || seen[j]) continue;
      seen[j] = 1;
      if (colMate[j] < 0 || tryRow(colMate[j])) {
        colMate[j] = i;
        return true;
      }
    }
    return false;
  };
  int64_t size = 0;
  for (int64_t i = 0; i < n; ++i) {
    seen.assign(static_cast<size_t>(n), 0);
    if (tryRow(i)) ++size;
  }
  return size;
}

double largestAbs(const std::vector<double> &m) {
  double big = 0.0;
  for (double v : m) big = std::max(big, fabs(v));
  return big;
}

// Componentwise backward error max_i |b - A x|_i / (|A| |x| + |b|)_i: the relative change of each
// entry that makes x exact, which does not let the largest entries hide the smallest rows.
double componentwiseError(const Coo &a, const std::vector<double> &x, const std::vector<double> &b) {
  const int64_t n = a.n;
  std::vector<double> r(b), scale(b.size());
  for (int64_t i = 0; i < n; ++i) scale[i] = fabs(b[i]);
  for (int64_t k = 0; k < a.ne(); ++k) {
    const int64_t i = a.irn[k] - 1, j = a.jcn[k] - 1;
    if (i < 0 || j < 0 || i >= n || j >= n) continue;
    r[i] -= a.val[k] * x[j];
    scale[i] += fabs(a.val[k] * x[j]);
    if (i != j) {
      r[j] -= a.val[k] * x[i];
      scale[j] += fabs(a.val[k] * x[i]);
    }
  }
  double w = 0.0;
  for (int64_t i = 0; i < n; ++i)
    if (scale[i] > 0.0) w = std::max(w, fabs(r[i]) / scale[i]);
  return w;
}

std::vector<double> rhsOf(int64_t n) {
  std::vector<double> b(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) b[i] = 1.0 + static_cast<double>(i % 7) / 7.0;
  return b;
}

// Diagonally dominant B (b_ii in [10, 20], |b_ij| <= 1): the diagonal is the only matching of
// largest product of B, and of D B D, so the factors are 1/sqrt|a_ii|, whatever the order of
// the variables. One diagonal is given in two pieces and one pair twice: their values add up.
TEST(Ma57Scaling, DiagonalMatchingGivesInverseSquareRootsAndFollowsThePermutation) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> off(-1.0, 1.0), dia(10.0, 20.0), p(0.0, 1.0);
  const int n = 120;
  Coo b;
  b.n = n;
  std::vector<double> diag(n);
  for (int i = 1; i <= n; ++i) {
    diag[i - 1] = (i % 3 == 0 ? -1.0 : 1.0) * dia(rng);
    if (i == 5) {
      b.add(5, 5, diag[4] * 0.25);
      b.add(5, 5, diag[4] * 0.75);
    } else {
      b.add(i, i, diag[i - 1]);
    }
    for (int j = 1; j < i; ++j)
      if (p(rng) < 0.05) b.add(i, j, off(rng));
  }
  b.add(2, 1, 0.3);  // one pair given in both triangles
  b.add(1, 2, 0.3);
  std::vector<double> d = wildScales(n, rng);
  Coo a = scaledCopy(b, d);

  std::vector<int32_t> perm(n);  // variable i of a becomes perm[i] of the permuted copy
  for (int i = 0; i < n; ++i) perm[i] = i + 1;
  std::shuffle(perm.begin(), perm.end(), rng);
  Coo pa = a;
  for (int64_t k = 0; k < pa.ne(); ++k) {
    pa.irn[k] = perm[a.irn[k] - 1];
    pa.jcn[k] = perm[a.jcn[k] - 1];
  }

  Ma57Run r(a), q(pa);
  r.ICNTL[14] = q.ICNTL[14] = 1;
  ASSERT_GE(r.analyse(), 0);
  ASSERT_GE(q.analyse(), 0);
  ASSERT_EQ(r.factorGrowing(), 0);
  ASSERT_EQ(q.factorGrowing(), 0);
  const double *s = factorsOf(r), *sp = factorsOf(q);
  double smin = HUGE_VAL, smax = 0.0;
  for (int i = 0; i < n; ++i) {
    const double expected = 1.0 / (d[i] * sqrt(fabs(diag[i])));
    EXPECT_NEAR(s[i] / expected, 1.0, 1e-12) << "variable " << i + 1;
    EXPECT_NEAR(sp[perm[i] - 1] / expected, 1.0, 1e-12) << "variable " << i + 1;
    smin = std::min(smin, s[i]);
    smax = std::max(smax, s[i]);
  }
  EXPECT_EQ(r.RINFO[15], smin);
  EXPECT_EQ(r.RINFO[16], smax);
  EXPECT_NEAR(r.FACT[r.LFACT - 1], 1.0, 1e-12);  // the largest scaled value: a diagonal
  EXPECT_LE(largestAbs(scaledDense(a, s)), 1.0 + 1e-12);

  // the two solutions are the same up to the permutation
  int pos = 0, neg = 0, zero = 0;
  ldltest::lapackInertia(b, &pos, &neg, &zero);
  EXPECT_EQ(r.INFO[23], neg);
  EXPECT_EQ(q.INFO[23], neg);
  std::vector<double> rhs = rhsOf(n), x = rhs, pr(n), px;
  for (int i = 0; i < n; ++i) pr[perm[i] - 1] = rhs[i];
  px = pr;
  ASSERT_EQ(r.solve(&x), 0);
  ASSERT_EQ(q.solve(&px), 0);
  EXPECT_LE(ldltest::relativeResidual(a, x.data(), rhs.data()), 1e-14);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(px[perm[i] - 1] / x[i], 1.0, 1e-9) << "variable " << i + 1;
}

// Indefinite KKT matrices D K D with scales from 1e-8 to 1e8, half of them with a Hessian block
// 1e-8 times smaller than the constraints: every scaled entry is at most 1 and the entries of
// modulus 1 hold a perfect matching; the inertia is that of K; the residual with scaling is at
// least as good as without, normwise and entry by entry (componentwise backward errors below
// 1e-11 count as rounding level). Without scaling, the smallest diagonals of the tiny-Hessian
// matrices fall below the zero tolerance of the pivots.
TEST(Ma57Scaling, BadlyScaledKktMatrices) {
  struct Shape {
    int n, m;
    double density;
  } shapes[] = {{30, 12, 0.2}, {80, 30, 0.08}, {150, 60, 0.04}};
  unsigned seed = 1;
  for (const Shape &sh : shapes) {
    for (int rep = 0; rep < 4; ++rep, ++seed) {
      SCOPED_TRACE(seed);
      std::mt19937 rng(seed);
      Coo k = ldltest::randomKkt(sh.n, sh.m, sh.density, rng);
      const bool tinyHessian = rep % 2 == 1;
      if (tinyHessian)
        for (int64_t t = 0; t < k.ne(); ++t)
          if (k.irn[t] <= sh.n && k.jcn[t] <= sh.n) k.val[t] *= 1e-8;
      Coo a = scaledCopy(k, wildScales(k.n, rng));
      int pos = 0, neg = 0, zero = 0;
      ldltest::lapackInertia(k, &pos, &neg, &zero);
      ASSERT_EQ(zero, 0);

      Ma57Run on(a), off(a);
      on.ICNTL[14] = 1;
      ASSERT_GE(on.analyse(), 0);
      ASSERT_EQ(on.factorGrowing(), 0);
      std::vector<double> m = scaledDense(a, factorsOf(on));
      EXPECT_LE(largestAbs(m), 1.0 + 1e-12);
      EXPECT_EQ(matchingSize(m, a.n, 1.0 - 1e-10), a.n);
      EXPECT_EQ(on.INFO[23], neg);
      EXPECT_EQ(on.INFO[24], a.n);

      ASSERT_GE(off.analyse(), 0);
      ASSERT_GE(off.factorGrowing(), 0);
      std::vector<double> b = rhsOf(a.n), xOn = b, xOff = b;
      ASSERT_EQ(on.solve(&xOn), 0);
      ASSERT_EQ(off.solve(&xOff), 0);
      const double resOn = ldltest::relativeResidual(a, xOn.data(), b.data());
      const double resOff = ldltest::relativeResidual(a, xOff.data(), b.data());
      EXPECT_LE(resOn, std::max(resOff, 1e-14));
      const double cwOn = componentwiseError(a, xOn, b), cwOff = componentwiseError(a, xOff, b);
      EXPECT_LE(cwOn, std::max(cwOff, 1e-11)) << "without scaling " << cwOff;
      if (tinyHessian) {
        EXPECT_LE(cwOn, 1e-11);
      }
    }
  }
}

// [0 B; B^T 0] with B of 30 x 12 (structural rank 24) and one variable without entries: the
// unmatched variables still get positive finite factors that keep every scaled entry at most 1;
// the empty variable gets 1; rank and inertia are those of the unscaled matrix.
TEST(Ma57Scaling, StructurallySingularMatricesKeepEntriesBounded) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0);
  const int rows = 30, cols = 12, n = rows + cols + 1;
  Coo b;
  b.n = n;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j)
      if (p(rng) < 0.5 || i == j) b.add(rows + j, i, u(rng));
  std::vector<double> d = wildScales(n, rng);
  Coo a = scaledCopy(b, d);
  Ma57Run r(a);
  r.ICNTL[14] = 1;
  ASSERT_GE(r.analyse(), 0);
  EXPECT_EQ(r.factorGrowing(), 4);
  int pos = 0, neg = 0, zero = 0;
  ldltest::lapackInertia(b, &pos, &neg, &zero);
  EXPECT_EQ(r.INFO[24], pos + neg);
  EXPECT_EQ(r.INFO[23], neg);
  const double *s = factorsOf(r);
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(s[i] > 0.0 && isfinite(s[i])) << "variable " << i + 1;
  }
  EXPECT_EQ(s[n - 1], 1.0);
  std::vector<double> m = scaledDense(a, s);
  EXPECT_LE(largestAbs(m), 1.0 + 1e-12);
  // the scaled pattern still holds a matching as large as the structural rank
  EXPECT_EQ(matchingSize(m, n, 1e-300), 2 * cols);
}

// A scaled factorization suspended for space continues after growth: the factors of the
// variables move with the tail of FACT, and the factors and solution are those of one call.
TEST(Ma57Scaling, SuspendedScaledFactorizationContinues) {
  std::mt19937 rng(12);
  Coo k = ldltest::randomKkt(120, 50, 0.06, rng);
  Coo a = scaledCopy(k, wildScales(k.n, rng));
  Ma57Run big(a), r(a);
  big.ICNTL[14] = r.ICNTL[14] = 1;
  r.ICNTL[7] = 1;  // suspend instead of failing
  ASSERT_EQ(big.analyse(), 0);
  ASSERT_EQ(big.factor(4 * big.INFO[8], 4 * big.INFO[9]), 0);
  ASSERT_EQ(r.analyse(), 0);
  const int64_t n = r.n, sp = r.KEEP[n + 1];
  EXPECT_EQ(r.factor(1 + n + 3 * n + 3 * sp + 10, 5 * n + 3 * sp + 1 + 10), 10);
  ASSERT_EQ(r.factorGrowing(), 0);
  EXPECT_GT(r.LFACT, 1 + n + 3 * n + 3 * sp + 10);
  for (int64_t i = 0; i < n; ++i) EXPECT_EQ(factorsOf(r)[i], factorsOf(big)[i]);
  EXPECT_EQ(r.FACT[r.LFACT - 1], big.FACT[big.LFACT - 1]);
  std::vector<double> b = rhsOf(n), x1 = b, x2 = b;
  ASSERT_EQ(big.solve(&x1), 0);
  ASSERT_EQ(r.solve(&x2), 0);
  EXPECT_EQ(x1, x2);
}

// Without a context the factorization and the solve run the library's own loops: the factors and
// the solution are those of a context whose BLAS provider is the own loops.
TEST(Ma57Scaling, NullContextRunsTheOwnLoops) {
  std::mt19937 rng(77);
  Coo a = ldltest::randomKkt(200, 90, 0.5, rng);
  for (int64_t scaling : {0, 1}) {
    Ma57Run withCtx(a), without(a);
    withCtx.ICNTL[14] = without.ICNTL[14] = scaling;
    ASSERT_EQ(withCtx.analyse(), 0);
    ASSERT_EQ(without.analyse(), 0);
    ASSERT_EQ(withCtx.factorGrowing(), 0);
    QBX_context *saved = without.ctx;
    without.ctx = nullptr;
    ASSERT_EQ(without.factorGrowing(), 0);
    EXPECT_EQ(without.FACT, withCtx.FACT);
    EXPECT_EQ(without.IFACT, withCtx.IFACT);
    std::vector<double> b = rhsOf(a.n), x1 = b, x2 = b;
    ASSERT_EQ(withCtx.solve(&x1), 0);
    ASSERT_EQ(without.solve(&x2), 0);
    EXPECT_EQ(x1, x2);
    EXPECT_LE(ldltest::relativeResidual(a, x2.data(), b.data()), 1e-10);
    without.ctx = saved;
  }
}

}  // namespace
