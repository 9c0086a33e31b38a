// Test matrices and dense LAPACK oracles for the sparse symmetric indefinite stand-ins.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
void dsytrf_(const char *uplo, const int *n, double *a, const int *lda, int *ipiv, double *work, const int *lwork,
             int *info);
void dsytrs_(const char *uplo, const int *n, const int *nrhs, const double *a, const int *lda, const int *ipiv,
             double *b, const int *ldb, int *info);
void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda, double *w, double *work,
            const int *lwork, int *info);
}

namespace symtest {

// A symmetric matrix held as its upper triangle by rows (0-based, columns sorted in each row).
struct UpperCsr {
  int n = 0;
  std::vector<int64_t> rowStart;  // n + 1
  std::vector<int64_t> col;
  std::vector<double> val;
};

// Deterministic generator (the tests must not depend on the platform's rand).
struct Lcg {
  uint64_t s;
  explicit Lcg(uint64_t seed) : s(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  double uniform() {  // [0, 1)
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  }
  double sym() { return 2.0 * uniform() - 1.0; }
};

// Dense (column-major, full) copy of the matrix.
inline std::vector<double> dense(const UpperCsr &a) {
  std::vector<double> d(static_cast<size_t>(a.n) * a.n, 0.0);
  for (int i = 0; i < a.n; ++i)
    for (int64_t k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k) {
      int j = static_cast<int>(a.col[k]);
      d[static_cast<size_t>(j) * a.n + i] += a.val[k];
      if (i != j) d[static_cast<size_t>(i) * a.n + j] += a.val[k];
    }
  return d;
}

// Builds the rows from a dense symmetric matrix, keeping the entries flagged in mask.
inline UpperCsr fromDense(int n, const std::vector<double> &d, const std::vector<char> &mask) {
  UpperCsr a;
  a.n = n;
  a.rowStart.push_back(0);
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j)
      if (mask[static_cast<size_t>(j) * n + i]) {
        a.col.push_back(j);
        a.val.push_back(d[static_cast<size_t>(j) * n + i]);
      }
    a.rowStart.push_back(static_cast<int64_t>(a.col.size()));
  }
  return a;
}

// Random sparse symmetric indefinite matrix: every diagonal entry stored (some zero when the row
// has off-diagonal entries), off-diagonal entries with the given density.
inline UpperCsr randomIndefinite(int n, double density, uint64_t seed) {
  Lcg g(seed);
  std::vector<double> d(static_cast<size_t>(n) * n, 0.0);
  std::vector<char> mask(d.size(), 0);
  std::vector<int> offCount(n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (g.uniform() < density) {
        double v = g.sym();
        d[static_cast<size_t>(j) * n + i] = d[static_cast<size_t>(i) * n + j] = v;
        mask[static_cast<size_t>(j) * n + i] = 1;
        ++offCount[i];
        ++offCount[j];
      }
  for (int i = 0; i < n; ++i) {
    double v = 2.0 * g.sym();
    if (offCount[i] > 0 && g.uniform() < 0.25) v = 0.0;
    d[static_cast<size_t>(i) * n + i] = v;
    mask[static_cast<size_t>(i) * n + i] = 1;
  }
  return fromDense(n, d, mask);
}

// Barrier-like saddle matrix [H J^T; J 0]: H a tridiagonal SPD block of order nx, J my rows
// each with the unit entry of a distinct variable plus a few random entries (full row rank).
// With dependentRow >= 0, row my - 1 repeats that row (the matrix is singular).
inline UpperCsr saddle(int nx, int my, uint64_t seed, int dependentRow = -1) {
  Lcg g(seed);
  int n = nx + my;
  std::vector<double> d(static_cast<size_t>(n) * n, 0.0);
  std::vector<char> mask(d.size(), 0);
  auto set = [&](int i, int j, double v) {
    if (i > j) std::swap(i, j);
    d[static_cast<size_t>(j) * n + i] = d[static_cast<size_t>(i) * n + j] = v;
    mask[static_cast<size_t>(j) * n + i] = 1;
  };
  for (int i = 0; i < nx; ++i) {
    set(i, i, 4.0 + g.uniform());
    if (i + 1 < nx) set(i, i + 1, -1.0);
  }
  std::vector<std::vector<std::pair<int, double>>> rows(my);
  for (int r = 0; r < my; ++r) {
    if (dependentRow >= 0 && r == my - 1) {
      rows[r] = rows[dependentRow];
    } else {
      rows[r].push_back({(r * 7) % nx, 1.0 + g.uniform()});
      for (int k = 0; k < 3; ++k) rows[r].push_back({static_cast<int>(g.uniform() * nx), 0.3 * g.sym()});
    }
    for (auto &e : rows[r]) {
      size_t pos = static_cast<size_t>(nx + r) * n + e.first;  // (e.first, nx + r), upper
      d[pos] += e.second;  // repeated columns of one row add up
      d[static_cast<size_t>(e.first) * n + nx + r] = d[pos];
      mask[pos] = 1;
    }
    set(nx + r, nx + r, 0.0);
  }
  return fromDense(n, d, mask);
}

// Inertia (negative count) by the Bunch-Kaufman factorization of LAPACK (Sylvester's law).
inline int lapackNegatives(const UpperCsr &a) {
  int n = a.n;
  if (n == 0) return 0;
  std::vector<double> d = dense(a);
  std::vector<int> ipiv(n);
  int lwork = 64 * n, info = 0;
  std::vector<double> work(lwork);
  dsytrf_("L", &n, d.data(), &n, ipiv.data(), work.data(), &lwork, &info);
  int neg = 0;
  for (int k = 0; k < n;) {
    double a11 = d[static_cast<size_t>(k) * n + k];
    if (ipiv[k] > 0) {
      if (a11 < 0) ++neg;
      ++k;
    } else {
      double a21 = d[static_cast<size_t>(k) * n + k + 1], a22 = d[static_cast<size_t>(k + 1) * n + k + 1];
      double det = a11 * a22 - a21 * a21;
      if (det < 0)
        ++neg;
      else if (a11 + a22 < 0)
        neg += 2;
      k += 2;
    }
  }
  return neg;
}

// Eigenvalues by LAPACK (ascending).
inline std::vector<double> eigenvalues(const UpperCsr &a) {
  int n = a.n;
  std::vector<double> d = dense(a), w(n);
  int lwork = 64 * n + 64, info = 0;
  std::vector<double> work(lwork);
  dsyev_("N", "L", &n, d.data(), &n, w.data(), work.data(), &lwork, &info);
  return w;
}

// Solution of A x = b by LAPACK dsytrf/dsytrs.
inline std::vector<double> lapackSolve(const UpperCsr &a, const std::vector<double> &b) {
  int n = a.n, one = 1, info = 0;
  std::vector<double> d = dense(a), x = b;
  std::vector<int> ipiv(n);
  int lwork = 64 * n;
  std::vector<double> work(lwork);
  dsytrf_("L", &n, d.data(), &n, ipiv.data(), work.data(), &lwork, &info);
  dsytrs_("L", &n, &one, d.data(), &n, ipiv.data(), x.data(), &n, &info);
  return x;
}

// Normwise backward error ||b - A x|| / (||A||_F ||x|| + ||b||).
inline double backwardError(const UpperCsr &a, const std::vector<double> &x, const std::vector<double> &b) {
  std::vector<double> r = b;
  double anorm = 0;
  for (int i = 0; i < a.n; ++i)
    for (int64_t k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k) {
      int j = static_cast<int>(a.col[k]);
      r[i] -= a.val[k] * x[j];
      anorm += a.val[k] * a.val[k];
      if (i != j) {
        r[j] -= a.val[k] * x[i];
        anorm += a.val[k] * a.val[k];
      }
    }
  auto nrm = [](const std::vector<double> &v) {
    double s = 0;
    for (double e : v) s += e * e;
    return std::sqrt(s);
  };
  return nrm(r) / (std::sqrt(anorm) * nrm(x) + nrm(b));
}

inline double relativeDiff(const std::vector<double> &x, const std::vector<double> &y) {
  double num = 0, den = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    num += (x[i] - y[i]) * (x[i] - y[i]);
    den += y[i] * y[i];
  }
  return std::sqrt(num) / std::max(std::sqrt(den), 1e-300);
}

inline std::vector<double> rhsFor(int n, uint64_t seed) {
  Lcg g(seed);
  std::vector<double> b(n);
  for (double &e : b) e = g.sym();
  return b;
}

// 5-point Laplacian of a k x k grid (SPD, order k^2), upper triangle by rows.
inline UpperCsr laplacian2d(int k) {
  UpperCsr a;
  a.n = k * k;
  a.rowStart.push_back(0);
  for (int i = 0; i < a.n; ++i) {
    int x = i % k, y = i / k;
    a.col.push_back(i);
    a.val.push_back(4.0);
    if (x + 1 < k) {
      a.col.push_back(i + 1);
      a.val.push_back(-1.0);
    }
    if (y + 1 < k) {
      a.col.push_back(i + k);
      a.val.push_back(-1.0);
    }
    a.rowStart.push_back(static_cast<int64_t>(a.col.size()));
  }
  return a;
}

}  // namespace symtest
