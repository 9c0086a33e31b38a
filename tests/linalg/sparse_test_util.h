// Random sparse matrices in coordinate and compressed-row form, with a dense copy as the oracle.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <vector>

namespace qbtest {

// How a random matrix is drawn.
struct SparseShape {
  const char *name;
  int nrows, ncols;
  double density;     // chance of each (i, j) being stored
  int emptyRowEvery;  // every k-th row left empty (0: none)
  int emptyColEvery;  // every k-th column left empty (0: none)
  double dupRate;     // chance that a stored entry is stored a second time
  bool shuffleRows;   // entries of a row in random column order (else ascending)
};

inline const std::vector<SparseShape> &sparseShapes() {
  static const std::vector<SparseShape> shapes = {
      {"single entry", 1, 1, 1.0, 0, 0, 0.0, false},
      {"one row", 1, 7, 0.6, 0, 0, 0.0, false},
      {"one column", 9, 1, 0.7, 0, 0, 0.0, false},
      {"square sorted", 12, 12, 0.3, 0, 0, 0.0, false},
      {"tall shuffled", 40, 9, 0.25, 0, 0, 0.0, true},
      {"wide shuffled", 8, 50, 0.2, 0, 0, 0.0, true},
      {"empty rows and columns", 30, 25, 0.3, 3, 4, 0.0, true},
      {"duplicates", 20, 15, 0.3, 0, 0, 0.3, true},
      {"duplicates sorted", 20, 15, 0.3, 0, 0, 0.3, false},
      {"everything", 60, 45, 0.15, 5, 7, 0.2, true},
      {"all empty", 5, 6, 0.0, 0, 0, 0.0, false},
      {"dense", 10, 10, 1.0, 0, 0, 0.0, true},
  };
  return shapes;
}

// A matrix as a coordinate list in row order (rows ascending; within a row, as drawn), with
// its compressed-row form over the same entry order and its dense sum.
struct RandomSparse {
  int nrows = 0, ncols = 0;
  std::vector<int64_t> rows, cols;  // 0-based, row order
  std::vector<double> vals;
  std::vector<int64_t> rowPtr;  // 0-based
  std::vector<double> dense;    // nrows x ncols, row-major, duplicates summed

  int64_t nnz() const { return static_cast<int64_t>(vals.size()); }
  double at(int i, int j) const { return dense[static_cast<size_t>(i) * ncols + j]; }

  // Index arrays shifted by base and narrowed to T.
  template <class T>
  std::vector<T> rowsAs(int base) const {
    std::vector<T> v(rows.size());
    for (size_t k = 0; k < rows.size(); ++k) v[k] = static_cast<T>(rows[k] + base);
    return v;
  }
  template <class T>
  std::vector<T> colsAs(int base) const {
    std::vector<T> v(cols.size());
    for (size_t k = 0; k < cols.size(); ++k) v[k] = static_cast<T>(cols[k] + base);
    return v;
  }
  std::vector<int64_t> rowPtrAs(int base) const {
    std::vector<int64_t> v(rowPtr);
    for (auto &p : v) p += base;
    return v;
  }
};

inline RandomSparse randomSparse(const SparseShape &s, std::mt19937 &rng) {
  RandomSparse m;
  m.nrows = s.nrows;
  m.ncols = s.ncols;
  m.dense.assign(static_cast<size_t>(s.nrows) * s.ncols, 0.0);
  std::uniform_real_distribution<double> u(0.0, 1.0), v(-2.0, 2.0);
  m.rowPtr.push_back(0);
  for (int i = 0; i < s.nrows; ++i) {
    std::vector<std::pair<int64_t, double>> row;
    if (!(s.emptyRowEvery > 0 && i % s.emptyRowEvery == 1)) {
      for (int j = 0; j < s.ncols; ++j) {
        if (s.emptyColEvery > 0 && j % s.emptyColEvery == 2) continue;
        if (u(rng) >= s.density) continue;
        row.push_back({j, v(rng)});
        if (u(rng) < s.dupRate) row.push_back({j, v(rng)});
      }
    }
    if (s.shuffleRows) std::shuffle(row.begin(), row.end(), rng);
    for (auto &e : row) {
      m.rows.push_back(i);
      m.cols.push_back(e.first);
      m.vals.push_back(e.second);
      m.dense[static_cast<size_t>(i) * s.ncols + e.first] += e.second;
    }
    m.rowPtr.push_back(static_cast<int64_t>(m.vals.size()));
  }
  return m;
}

// The upper triangle (with every diagonal entry stored) of a random symmetric matrix, in row
// order, as a RandomSparse whose dense copy is the full symmetric matrix.
inline RandomSparse randomSymmetricUpper(int n, double density, double dupRate, bool shuffle, std::mt19937 &rng) {
  RandomSparse m;
  m.nrows = m.ncols = n;
  m.dense.assign(static_cast<size_t>(n) * n, 0.0);
  std::uniform_real_distribution<double> u(0.0, 1.0), v(-2.0, 2.0);
  m.rowPtr.push_back(0);
  for (int i = 0; i < n; ++i) {
    std::vector<std::pair<int64_t, double>> row;
    for (int j = i; j < n; ++j) {
      if (j != i && u(rng) >= density) continue;
      row.push_back({j, v(rng)});
      if (u(rng) < dupRate) row.push_back({j, v(rng)});
    }
    if (shuffle) std::shuffle(row.begin(), row.end(), rng);
    for (auto &e : row) {
      m.rows.push_back(i);
      m.cols.push_back(e.first);
      m.vals.push_back(e.second);
      m.dense[static_cast<size_t>(i) * n + e.first] += e.second;
      if (e.first != i) m.dense[static_cast<size_t>(e.first) * n + i] += e.second;
    }
    m.rowPtr.push_back(static_cast<int64_t>(m.vals.size()));
  }
  return m;
}

// Dense products in long double (an order-free reference for tolerance checks).
inline std::vector<double> denseAv(const RandomSparse &m, const std::vector<double> &x) {
  std::vector<double> y(static_cast<size_t>(m.nrows));
  for (int i = 0; i < m.nrows; ++i) {
    long double s = 0;
    for (int j = 0; j < m.ncols; ++j) s += static_cast<long double>(m.at(i, j)) * x[static_cast<size_t>(j)];
    y[static_cast<size_t>(i)] = static_cast<double>(s);
  }
  return y;
}

inline std::vector<double> denseATv(const RandomSparse &m, const std::vector<double> &x) {
  std::vector<double> y(static_cast<size_t>(m.ncols));
  for (int j = 0; j < m.ncols; ++j) {
    long double s = 0;
    for (int i = 0; i < m.nrows; ++i) s += static_cast<long double>(m.at(i, j)) * x[static_cast<size_t>(i)];
    y[static_cast<size_t>(j)] = static_cast<double>(s);
  }
  return y;
}

// Largest |a - b| relative to max(1, |b|).
inline double maxRelDiff(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return 1e300;
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]) / std::max(1.0, std::abs(b[i])));
  return m;
}

// Bitwise equality of two double vectors (so that -0.0 and 0.0 differ and NaNs compare).
inline bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
  return true;
}

}  // namespace qbtest
