/*
 * Builds sparse symmetric matrices with a known structure and answers questions about them by
 * dense or direct means, so that a sparse factorization can be compared with independent results.
 * The generators store one triangle in 1-based coordinates, and the consumers mirror every
 * off-diagonal entry, so a pair entered in both triangles would count twice. The LAPACK routines
 * work on a fresh expansion from toDense, which they overwrite, leaving the coordinate matrix
 * intact. The residual goes through the sparse product instead and so does not depend on that
 * expansion. Random draws come from the caller's generator, so reordering them changes the matrix
 * a fixed seed yields.
 */
#include "sparse_ldl/ldl_oracles.h"

#include <math.h>
#include <omp.h>

#include <algorithm>

extern "C" {
void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda, double *w,
            double *work, const int *lwork, int *info);
void dsytrf_(const char *uplo, const int *n, double *a, const int *lda, int *ipiv, double *work,
             const int *lwork, int *info);
void dsytrs_(const char *uplo, const int *n, const int *nrhs, const double *a, const int *lda,
             const int *ipiv, double *b, const int *ldb, int *info);
}

namespace ldltest {

namespace {
// The dense oracles are small: run them on one thread, so that a loaded machine does not turn
// OpenMP barriers inside the BLAS into seconds of spinning.
struct OneThread {
  // Initialised before the constructor body lowers the count, so it holds the caller's setting;
  // the destructor restores it on every return path, including the early one in lapackSolve.
  int saved = omp_get_max_threads();
  OneThread() { omp_set_num_threads(1); }
  ~OneThread() { omp_set_num_threads(saved); }
};
}  // namespace

Coo randomKkt(int n, int m, double density, std::mt19937 &rng, int rankDeficiency) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_real_distribution<double> p(0.0, 1.0);
  Coo a;
  a.n = n + m;
  // H = B^T B-like: diagonally dominant with positive diagonal, symmetric sparse
  std::vector<double> rowSum(n, 0.0);
  std::vector<std::pair<int, int>> off;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (p(rng) < density) off.push_back({i, j});
  std::vector<double> offVal;
  for (auto &e : off) {
    double v = u(rng);
    offVal.push_back(v);
    rowSum[e.first] += fabs(v);
    rowSum[e.second] += fabs(v);
  }
  // Each diagonal exceeds the absolute sum of its row's off-diagonals by at least 0.5, which makes
  // H strictly diagonally dominant and hence positive definite.
  for (int i = 0; i < n; ++i) a.add(i + 1, i + 1, rowSum[i] + 0.5 + p(rng));
  for (size_t k = 0; k < off.size(); ++k) {
    // either triangle
    if (p(rng) < 0.5)
      a.add(off[k].first + 1, off[k].second + 1, offVal[k]);
    else
      a.add(off[k].second + 1, off[k].first + 1, offVal[k]);
  }
  // A: row r has a dominant entry at column r % n plus random others
  int independent = m - rankDeficiency;
  // Rows are collected before being emitted because the dependent ones are built from earlier
  // rows.
  std::vector<std::vector<std::pair<int, double>>> rows(m);
  for (int r = 0; r < independent; ++r) {
    // The column wraps round when r reaches n; more than n such rows cannot be independent, so
    // full row rank needs m - rankDeficiency <= n.
    rows[r].push_back({r % n, 2.0 + p(rng)});
    for (int j = 0; j < n; ++j)
      if (j != r % n && p(rng) < density) rows[r].push_back({j, u(rng)});
  }
  for (int r = independent; r < m; ++r) {
    // copy of an earlier row scaled
    int src = r % std::max(independent, 1);
    // Scaling by a power of two is exact in floating point, so the rows are truly dependent. With
    // 8 independent rows, row 9 is row 1 times -0.5.
    double f = (r % 2 == 0) ? 2.0 : -0.5;  // exact multiples
    for (auto &e : rows[src]) rows[r].push_back({e.first, f * e.second});
  }
  for (int r = 0; r < m; ++r)
    for (auto &e : rows[r]) a.add(n + r + 1, e.first + 1, e.second);
  return a;
}

Coo randomDominant(int n, double density, std::mt19937 &rng, int *negatives) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_real_distribution<double> p(0.0, 1.0);
  Coo a;
  a.n = n;
  std::vector<double> rowSum(n, 0.0);
  std::vector<std::pair<int, int>> off;
  std::vector<double> offVal;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (p(rng) < density) {
        off.push_back({i, j});
        double v = u(rng);
        offVal.push_back(v);
        rowSum[i] += fabs(v);
        rowSum[j] += fabs(v);
      }
  int neg = 0;
  for (int i = 0; i < n; ++i) {
    // The magnitude is at least 1.1 times the off-diagonal sum plus 0.1, so no Gershgorin disc
    // reaches zero and the count of negative diagonals is also the count of negative eigenvalues.
    // For a sum of 2 and a draw of 0.5, d is 3.3; negated, its disc is [-5.3, -1.3].
    double d = rowSum[i] * (1.1 + p(rng)) + 0.1;
    if (p(rng) < 0.5) {
      d = -d;
      ++neg;
    }
    a.add(i + 1, i + 1, d);
  }
  for (size_t k = 0; k < off.size(); ++k) a.add(off[k].second + 1, off[k].first + 1, offVal[k]);
  *negatives = neg;
  return a;
}

Coo controlLeastSquares(int K, double h2) {
  const int N = K * K, nPrimal = 2 * N;
  Coo a;
  a.n = nPrimal + N;
  for (int i = 1; i <= nPrimal; ++i) a.add(i, i, 1.0);
  for (int k = 0; k < N; ++k) {
    // Grid point (i, j) has state column k + 1 and control column N + k + 1. For K = 3 and k = 4,
    // row 23 holds 4 in column 5, -1 in columns 2, 8, 4 and 6, and -h2 in column 14. Neighbours
    // beyond the grid edge are dropped.
    const int r = nPrimal + k + 1, i = k / K, j = k % K;
    a.add(r, k + 1, 4.0);
    if (i > 0) a.add(r, k - K + 1, -1.0);
    if (i + 1 < K) a.add(r, k + K + 1, -1.0);
    if (j > 0) a.add(r, k, -1.0);
    if (j + 1 < K) a.add(r, k + 2, -1.0);
    a.add(r, N + k + 1, -h2);
  }
  return a;
}

std::vector<double> toDense(const Coo &a) {
  // 64-bit indices keep n * n and the column offsets from overflowing the 32-bit type of the
  // coordinates.
  int64_t n = a.n;
  std::vector<double> d(static_cast<size_t>(n * n), 0.0);
  for (int64_t k = 0; k < a.ne(); ++k) {
    int64_t i = a.irn[k], j = a.jcn[k];
    if (i < 1 || j < 1 || i > n || j > n) continue;
    d[(i - 1) + (j - 1) * n] += a.val[k];
    if (i != j) d[(j - 1) + (i - 1) * n] += a.val[k];
  }
  return d;
}

void symMatVec(const Coo &a, const double *x, double *y) {
  // y is cleared before x is read, so the two must not overlap.
  for (int64_t i = 0; i < a.n; ++i) y[i] = 0.0;
  for (int64_t k = 0; k < a.ne(); ++k) {
    int64_t i = a.irn[k], j = a.jcn[k];
    if (i < 1 || j < 1 || i > a.n || j > a.n) continue;
    y[i - 1] += a.val[k] * x[j - 1];
    if (i != j) y[j - 1] += a.val[k] * x[i - 1];
  }
}

void lapackInertia(const Coo &a, int *pos, int *neg, int *zero, double tol) {
  OneThread guard;
  int n = static_cast<int>(a.n);
  std::vector<double> d = toDense(a), w(n);
  int lwork = -1, info = 0;
  double q;
  // With lwork = -1 this call only reports the best workspace size in q; the matrix is still
  // intact for the real call.
  dsyev_("N", "L", &n, d.data(), &n, w.data(), &q, &lwork, &info);
  lwork = static_cast<int>(q);
  std::vector<double> work(lwork);
  dsyev_("N", "L", &n, d.data(), &n, w.data(), work.data(), &lwork, &info);
  double mx = 0.0;
  for (double v : w) mx = std::max(mx, fabs(v));
  *pos = *neg = *zero = 0;
  for (double v : w) {
    // The threshold is relative to the largest magnitude: tol 1e-10 and a maximum of 1000 give
    // 1e-7. The <= makes a zero matrix count entirely as zero eigenvalues.
    if (fabs(v) <= tol * mx)
      ++*zero;
    else if (v > 0)
      ++*pos;
    else
      ++*neg;
  }
}

int lapackSolve(const Coo &a, const std::vector<double> &b, std::vector<double> *x) {
  OneThread guard;
  int n = static_cast<int>(a.n);
  std::vector<double> d = toDense(a);
  std::vector<int> ipiv(n);
  int lwork = -1, info = 0;
  double q;
  dsytrf_("L", &n, d.data(), &n, ipiv.data(), &q, &lwork, &info);
  lwork = std::max(1, static_cast<int>(q));
  std::vector<double> work(lwork);
  dsytrf_("L", &n, d.data(), &n, ipiv.data(), work.data(), &lwork, &info);
  // A positive info means an exactly zero pivot block, so no solve is possible; *x is left
  // untouched.
  if (info != 0) return info;
  *x = b;
  int one = 1;
  dsytrs_("L", &n, &one, d.data(), &n, ipiv.data(), x->data(), &n, &info);
  return info;
}

double relativeResidual(const Coo &a, const double *x, const double *b) {
  std::vector<double> y(a.n);
  symMatVec(a, x, y.data());
  // Row sums of absolute values give the infinity norm. Duplicates are added by magnitude, so 3
  // and -1 at one position count as 4, not 2, and the norm becomes an upper bound.
  std::vector<double> rowAbs(a.n, 0.0);
  for (int64_t k = 0; k < a.ne(); ++k) {
    int64_t i = a.irn[k], j = a.jcn[k];
    if (i < 1 || j < 1 || i > a.n || j > a.n) continue;
    rowAbs[i - 1] += fabs(a.val[k]);
    if (i != j) rowAbs[j - 1] += fabs(a.val[k]);
  }
  double r = 0, an = 0, xn = 0, bn = 0;
  for (int64_t i = 0; i < a.n; ++i) {
    r = std::max(r, fabs(y[i] - b[i]));
    an = std::max(an, rowAbs[i]);
    xn = std::max(xn, fabs(x[i]));
    bn = std::max(bn, fabs(b[i]));
  }
  return r / (an * xn + bn);
}

}  // namespace ldltest
