// Incomplete Cholesky with shift search: factors checked against the dense matrix they must
// reproduce, the shift rules, limited fill, the triangular solves and the selection kernels.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "barrier/linsys/icf.h"

namespace {

// Symmetric matrix given densely; converted to the diagonal + strict lower by columns input.
struct LowerInput {
  int n = 0;
  std::vector<double> a, diag;
  std::vector<int64_t> colptr;
  std::vector<int32_t> row;
};

LowerInput toLower(const std::vector<double> &dense, int n) {
  LowerInput in;
  in.n = n;
  in.diag.resize(n);
  in.colptr.push_back(1);
  for (int j = 0; j < n; ++j) {
    in.diag[j] = dense[j * n + j];
    for (int i = j + 1; i < n; ++i)
      if (dense[i * n + j] != 0.0) {
        in.a.push_back(dense[i * n + j]);
        in.row.push_back(i + 1);
      }
    in.colptr.push_back(static_cast<int64_t>(in.a.size()) + 1);
  }
  return in;
}

struct Factor {
  std::vector<double> l, ldiag;
  std::vector<int64_t> lcolptr;
  std::vector<int32_t> lrow;
  double alpha = 0.0;
};

Factor factor(const LowerInput &in, int p, double alphaIn = 0.0) {
  const int n = in.n;
  const int64_t nnz = static_cast<int64_t>(in.a.size());
  Factor f;
  size_t cap = static_cast<size_t>(n) * p + nnz + 1;
  f.l.assign(cap, 0.0);
  f.lrow.assign(cap, 0);
  f.lcolptr.assign(n + 1, 0);
  f.ldiag.assign(n, 0.0);
  std::vector<int32_t> iwork(3 * n + 1);
  std::vector<double> w1(n + 1), w2(n + 1);
  f.alpha = alphaIn;
  icfFactor(n, nnz, in.a.data(), in.diag.data(), in.colptr.data(), in.row.data(), f.l.data(), f.ldiag.data(),
            f.lcolptr.data(), f.lrow.data(), p, &f.alpha, iwork.data(), w1.data(), w2.data());
  return f;
}

// Dense lower-triangular L from the factor.
std::vector<double> denseL(const Factor &f, int n) {
  std::vector<double> L(n * n, 0.0);
  for (int j = 0; j < n; ++j) {
    L[j * n + j] = f.ldiag[j];
    for (int64_t k = f.lcolptr[j] - 1; k < f.lcolptr[j + 1] - 1; ++k) L[(f.lrow[k] - 1) * n + j] = f.l[k];
  }
  return L;
}

// Column norms of the whole symmetric matrix: the scaling the factorisation works in.
std::vector<double> columnNorms(const std::vector<double> &dense, int n) {
  std::vector<double> c(n, 0.0);
  for (int j = 0; j < n; ++j) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += dense[i * n + j] * dense[i * n + j];
    c[j] = s > 0.0 ? sqrt(s) : 1.0;  // an empty column is not scaled
  }
  return c;
}

// max |L Lᵀ − (W + α·diag(norms))| relative to max |W|.
double reconstructionError(const Factor &f, const std::vector<double> &dense, int n) {
  std::vector<double> L = denseL(f, n), norms = columnNorms(dense, n);
  double err = 0.0, scale = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += L[i * n + k] * L[j * n + k];
      double target = dense[i * n + j] + (i == j ? f.alpha * norms[i] : 0.0);
      err = std::max(err, fabs(s - target));
      scale = std::max(scale, fabs(dense[i * n + j]));
    }
  return err / std::max(scale, 1.0);
}

std::vector<double> randomSparseSymmetric(int n, double density, double diagBoost, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), pick(0.0, 1.0);
  std::vector<double> d(n * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i)
      if (pick(gen) < density) d[i * n + j] = d[j * n + i] = u(gen);
  for (int i = 0; i < n; ++i) {
    double off = 0.0;
    for (int j = 0; j < n; ++j)
      if (j != i) off += fabs(d[i * n + j]);
    d[i * n + i] = off + diagBoost;
  }
  return d;
}

TEST(IncompleteCholesky, CompleteFillReproducesTheShiftedMatrix) {
  struct Case {
    const char *name;
    std::vector<double> dense;
    int n;
    double alphaMin, alphaMax;  // the shift that must come back
  };
  std::vector<Case> cases;
  cases.push_back({"diagonally dominant SPD", randomSparseSymmetric(12, 0.4, 0.5, 7), 12, 0.0, 0.0});
  // Symmetric indefinite saddle: the shift must grow until α² exceeds the off-diagonal.
  cases.push_back({"zero-diagonal saddle", {0, 1, 1, 0}, 2, 1e-3, 1e10});
  std::vector<double> neg = randomSparseSymmetric(10, 0.5, 0.5, 3);
  neg[4 * 10 + 4] = -2.0;
  cases.push_back({"negative diagonal", neg, 10, 1e-3, 1e10});
  for (const Case &c : cases) {
    LowerInput in = toLower(c.dense, c.n);
    Factor f = factor(in, c.n);
    EXPECT_GE(f.alpha, c.alphaMin) << c.name;
    EXPECT_LE(f.alpha, c.alphaMax) << c.name;
    EXPECT_LT(reconstructionError(f, c.dense, c.n), 1e-10) << c.name;
    for (int j = 0; j < c.n; ++j) EXPECT_GT(f.ldiag[j], 0.0) << c.name;
  }
}

TEST(IncompleteCholesky, ShiftBoundIsLoweredTwiceWhileTheFactorisationSucceeds) {
  // diag(0, 1, 4): the zero diagonal starts the search at the bound; every attempt succeeds, so
  // the bound is divided by 512 twice and the last attempt's shift comes back.
  std::vector<double> dense = {0, 0, 0, 0, 1, 0, 0, 0, 4};
  LowerInput in = toLower(dense, 3);
  struct Case {
    double hint, expected;
  } cases[] = {{0.0, 1e-3 / 512 / 512}, {-5.0, 1e-3 / 512 / 512}, {1e-2, 1e-2 / 512 / 512}};
  for (const Case &c : cases) {
    Factor f = factor(in, 3, c.hint);
    EXPECT_DOUBLE_EQ(f.alpha, c.expected) << c.hint;
    EXPECT_LT(reconstructionError(f, dense, 3), 1e-12);
  }
}

TEST(IncompleteCholesky, ZeroFillKeepsTheInputPatternAndIsExactWithoutFill) {
  // Tridiagonal SPD: its Cholesky factor has no fill, so p = 0 is already exact.
  const int n = 9;
  std::vector<double> tri(n * n, 0.0);
  for (int i = 0; i < n; ++i) {
    tri[i * n + i] = 4.0 + i;
    if (i + 1 < n) tri[i * n + i + 1] = tri[(i + 1) * n + i] = -1.0 - 0.1 * i;
  }
  Factor ft = factor(toLower(tri, n), 0);
  EXPECT_EQ(ft.alpha, 0.0);
  EXPECT_LT(reconstructionError(ft, tri, n), 1e-12);

  // A pattern with fill: column counts of L never exceed those of the input with p = 0, and
  // never exceed input + p otherwise.
  std::vector<double> dense = randomSparseSymmetric(30, 0.15, 0.1, 11);
  LowerInput in = toLower(dense, 30);
  for (int p : {0, 2}) {
    Factor f = factor(in, p);
    for (int j = 0; j < 30; ++j) {
      int64_t lcount = f.lcolptr[j + 1] - f.lcolptr[j];
      int64_t acount = in.colptr[j + 1] - in.colptr[j];
      EXPECT_LE(lcount, acount + p) << "column " << j << " p " << p;
      for (int64_t k = f.lcolptr[j] - 1; k + 1 < f.lcolptr[j + 1] - 1; ++k)
        EXPECT_LT(f.lrow[k], f.lrow[k + 1]) << "rows sorted in column " << j;
      for (int64_t k = f.lcolptr[j] - 1; k < f.lcolptr[j + 1] - 1; ++k) EXPECT_GT(f.lrow[k], j + 1);
    }
    EXPECT_EQ(f.lcolptr[0], 1);
  }
  // With p = n the factor is complete, however much fill there is.
  Factor full = factor(in, 30);
  EXPECT_LT(reconstructionError(full, dense, 30), 1e-10);
}

TEST(IncompleteCholesky, AttemptReportsTheFirstNonPositivePivot) {
  // [[1, 2], [2, 1]] unscaled: column 2's pivot becomes 1 - 4 < 0.
  std::vector<double> l = {2.0, 0.0, 0.0}, ldiag = {1.0, 1.0}, w(2);
  std::vector<int64_t> colptr = {1, 2, 2};
  std::vector<int32_t> row = {2, 0, 0}, i1(2), i2(2), i3(2);
  int32_t info = 99;
  icfFactorColumns(2, 1, l.data(), ldiag.data(), colptr.data(), row.data(), 1, &info, i1.data(), i2.data(),
                   i3.data(), w.data());
  EXPECT_EQ(info, -2);
  ldiag = {-1.0, 1.0};
  colptr = {1, 2, 2};
  l = {2.0, 0.0, 0.0};
  row = {2, 0, 0};
  icfFactorColumns(2, 1, l.data(), ldiag.data(), colptr.data(), row.data(), 1, &info, i1.data(), i2.data(),
                   i3.data(), w.data());
  EXPECT_EQ(info, -1);
}

TEST(IncompleteCholesky, TriangularSolvesMatchDenseSubstitution) {
  std::vector<double> dense = randomSparseSymmetric(15, 0.3, 1.0, 5);
  Factor f = factor(toLower(dense, 15), 3);
  std::vector<double> L = denseL(f, 15);
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> r(15);
  for (double &v : r) v = u(gen);
  // Mode 1: L x = r; mode 2: Lᵀ x = r. Check by multiplying back.
  for (int mode : {1, 2}) {
    std::vector<double> x = r;
    icfSolve(15, f.l.data(), f.ldiag.data(), f.lcolptr.data(), f.lrow.data(), x.data(), mode);
    for (int i = 0; i < 15; ++i) {
      double s = 0.0;
      for (int k = 0; k < 15; ++k) s += (mode == 1 ? L[i * 15 + k] : L[k * 15 + i]) * x[k];
      EXPECT_NEAR(s, r[i], 1e-12) << "mode " << mode << " row " << i;
    }
  }
  for (int mode : {0, 3, -1}) {
    std::vector<double> x = r;
    icfSolve(15, f.l.data(), f.ldiag.data(), f.lcolptr.data(), f.lrow.data(), x.data(), mode);
    EXPECT_EQ(x, r) << "mode " << mode;
  }
}

TEST(IncompleteCholesky, SelectionAndSortsAgreeWithAFullSort) {
  std::mt19937 gen(42);
  std::uniform_real_distribution<double> u(-10, 10);
  for (int count : {1, 2, 5, 21, 64, 200}) {
    std::vector<double> values(count);
    for (double &v : values) v = u(gen);
    if (count > 4) values[1] = values[3] = -values[2];  // ties in magnitude
    for (int k : {0, 1, count / 2, count - 1, count}) {
      std::vector<int32_t> ind(count);
      for (int i = 0; i < count; ++i) ind[i] = i + 1;
      std::shuffle(ind.begin(), ind.end(), gen);
      icfSelectLargest(count, values.data(), ind.data(), k);
      std::vector<double> mags(count);
      for (int i = 0; i < count; ++i) mags[i] = fabs(values[i]);
      std::vector<double> sorted = mags;
      std::sort(sorted.begin(), sorted.end());
      if (k > 0 && k < count) {
        double threshold = sorted[count - k];
        for (int t = count - k; t < count; ++t) EXPECT_GE(mags[ind[t] - 1], threshold);
        for (int t = 0; t < count - k; ++t) EXPECT_LE(mags[ind[t] - 1], threshold);
      }
      std::vector<int32_t> perm = ind;
      std::sort(perm.begin(), perm.end());
      for (int i = 0; i < count; ++i) ASSERT_EQ(perm[i], i + 1) << "still a permutation";
    }
    std::vector<int32_t> a(count), b;
    for (int32_t &v : a) v = static_cast<int32_t>(gen() % 1000);
    b = a;
    std::vector<int32_t> ref = a;
    std::sort(ref.begin(), ref.end());
    icfInsertionSort(count, a.data());
    icfHeapSort(count, b.data());
    EXPECT_EQ(a, ref);
    EXPECT_EQ(b, ref);
  }
}

}  // namespace
