// Symmetric scaling of the MA57 form from a maximum-product weighted bipartite matching.
//
// From the permuted entry list the whole symmetric matrix is built (both triangles, duplicates
// summed). With m_j the largest absolute value of column j, every nonzero entry gets the cost
// c_ij = log(m_j) - log|a_ij| >= 0, and a matching of rows to columns with the smallest total
// cost (the largest product of |a_ij|) is found by shortest augmenting paths: one Dijkstra
// search per column, with a binary heap of rows keyed by their distance, over the reduced costs
// c_ij - u_i - v_j >= 0. The dual values u (rows) and v (columns) stay feasible throughout and
// are tight on the matched entries, so with U_i = u_i and V_j = v_j - log(m_j)
//     |a_ij| exp(U_i) exp(V_j) <= 1, with equality on the matched entries.
// The factor of variable i is sqrt(exp(U_i + V_i)). For a symmetric matrix the transposed
// matching is optimal as well, so both (i,j) and (j,i) of a matched pair are tight: the scaled
// matrix has every entry at most 1 in modulus and the entry of every matched pair equal to 1.
//
// Structurally singular matrices: a variable whose row or column is left unmatched has no
// dual values that mean anything. Such variables are taken after all matched ones, in index
// order, and each gets the largest factor that keeps the scaled entries of its row at most 1
// against the variables already scaled (its diagonal included): 1/sqrt|a_ii| and
// 1/(|a_ij| s_j); a variable constrained by nothing (an empty row, or neighbours that are all
// unmatched and come later) gets 1. So every scaled entry is at most 1 in modulus, and an
// unmatched row with a diagonal entry or an entry in a column scaled before it gets an entry of
// modulus 1.
//
// Entries whose value is zero, infinite or NaN take no part in the matching (a zero is not an
// entry of the product; a non-finite value would make every cost of its column meaningless).
//
// Work space (all inside the caller's minimum lengths; E <= 2s' - N entries, since every pivot
// column owns at least its reserved diagonal slot):
//   integers: column starts (N+1), row indices (E), row and column mates, path links, heap and
//             heap positions (5N)                                     = 5N + 1 + E <= 5N + 2s' + 1
//   reals:    values, then costs (E); u, v, distances, log column maxima (4N) <= 3N + 2s'
#include <math.h>
#include <string.h>

#include "sparse_ldl/ma57_internal.h"

namespace {

constexpr double kInf = HUGE_VAL;

// The whole symmetric matrix in compressed columns from the slot list, duplicates summed,
// entries that are zero or not finite dropped. mark (n) is scratch. Returns the entry count.
int64_t buildColumns(int64_t n, const double *slots, const int64_t *rows, const int64_t *lrow,
                     const int64_t *perm, int64_t *colptr, int64_t *rowidx, double *val,
                     int64_t *mark) {
  for (int64_t j = 0; j <= n; ++j) colptr[j] = 0;
  int64_t slot = 0;
  for (int64_t q = 0; q < n; ++q) {
    const int64_t v = perm[q] - 1;
    for (int64_t t = 0; t < lrow[q]; ++t, ++slot) {
      const int64_t r = rows[slot] - 1;
      ++colptr[v + 1];
      if (r != v) ++colptr[r + 1];
    }
  }
  for (int64_t j = 0; j < n; ++j) colptr[j + 1] += colptr[j];
  // fill with colptr[j] as the running position of column j, then shift back
  slot = 0;
  for (int64_t q = 0; q < n; ++q) {
    const int64_t v = perm[q] - 1;
    for (int64_t t = 0; t < lrow[q]; ++t, ++slot) {
      const int64_t r = rows[slot] - 1;
      const double a = slots[slot];
      int64_t p = colptr[v]++;
      rowidx[p] = r;
      val[p] = a;
      if (r != v) {
        p = colptr[r]++;
        rowidx[p] = v;
        val[p] = a;
      }
    }
  }
  for (int64_t j = n; j > 0; --j) colptr[j] = colptr[j - 1];
  colptr[0] = 0;
  // sum duplicates, compacting in place (a mark below the column's start is from another column)
  for (int64_t i = 0; i < n; ++i) mark[i] = -1;
  int64_t dst = 0;
  for (int64_t j = 0; j < n; ++j) {
    const int64_t start = dst, p0 = colptr[j], p1 = colptr[j + 1];
    for (int64_t p = p0; p < p1; ++p) {
      const int64_t r = rowidx[p];
      if (mark[r] >= start) {
        val[mark[r]] += val[p];
      } else {
        mark[r] = dst;
        rowidx[dst] = r;
        val[dst] = val[p];
        ++dst;
      }
    }
    colptr[j] = start;
  }
  colptr[n] = dst;
  // then drop what takes no part
  dst = 0;
  for (int64_t j = 0; j < n; ++j) {
    const int64_t p0 = colptr[j], p1 = colptr[j + 1];
    colptr[j] = dst;
    for (int64_t p = p0; p < p1; ++p) {
      if (val[p] != 0.0 && isfinite(val[p])) {
        rowidx[dst] = rowidx[p];
        val[dst] = val[p];
        ++dst;
      }
    }
  }
  colptr[n] = dst;
  return dst;
}

// Binary heap of rows keyed by dist; pos[i] is the heap index of row i, -1 when absent.
struct RowHeap {
  int64_t *q;
  int64_t *pos;
  const double *dist;
  int64_t len = 0;

  void up(int64_t k) {
    const int64_t i = q[k];
    const double d = dist[i];
    while (k > 0) {
      int64_t parent = (k - 1) / 2;
      if (dist[q[parent]] <= d) break;
      q[k] = q[parent];
      pos[q[k]] = k;
      k = parent;
    }
    q[k] = i;
    pos[i] = k;
  }
  void down(int64_t k) {
    const int64_t i = q[k];
    const double d = dist[i];
    for (;;) {
      int64_t c = 2 * k + 1;
      if (c >= len) break;
      if (c + 1 < len && dist[q[c + 1]] < dist[q[c]]) ++c;
      if (dist[q[c]] >= d) break;
      q[k] = q[c];
      pos[q[k]] = k;
      k = c;
    }
    q[k] = i;
    pos[i] = k;
  }
  void pushOrDecrease(int64_t i) {
    if (pos[i] < 0) {
      q[len] = i;
      pos[i] = len;
      ++len;
    }
    up(pos[i]);
  }
  int64_t pop() {
    const int64_t top = q[0];
    pos[top] = -1;
    --len;
    if (len > 0) {
      q[0] = q[len];
      pos[q[0]] = 0;
      down(0);
    }
    return top;
  }
};

struct Matching {
  int64_t n;
  const int64_t *colptr, *rowidx;
  const double *cost;
  double *u, *v, *dist;
  int64_t *rowMate, *colMate, *pathCol, *heapQ, *heapPos;
};

// One shortest augmenting path from the free column j0. Rows whose distance is final are kept
// at the tail of heapQ (the heap grows from the front; a row is in at most one of the two).
// Returns false when no free row can be reached (the column stays unmatched).
bool augment(Matching &m, int64_t j0) {
  const int64_t n = m.n;
  RowHeap heap{m.heapQ, m.heapPos, m.dist};
  int64_t nfinal = 0;
  double best = kInf;
  int64_t bestRow = -1;
  auto relax = [&](int64_t j, double dj) {
    for (int64_t p = m.colptr[j]; p < m.colptr[j + 1]; ++p) {
      const int64_t i = m.rowidx[p];
      if (m.heapPos[i] == -2) continue;  // final
      double r = m.cost[p] - m.u[i] - m.v[j];
      if (r < 0.0) r = 0.0;  // rounding
      const double di = dj + r;
      if (!(di < best)) continue;
      if (m.rowMate[i] < 0) {
        // a free row ends a path; only the shortest one is kept (free rows get no distance)
        best = di;
        bestRow = i;
        m.pathCol[i] = j;
      } else if (di < m.dist[i]) {
        m.dist[i] = di;
        m.pathCol[i] = j;
        heap.pushOrDecrease(i);
      }
    }
  };
  relax(j0, 0.0);
  while (heap.len > 0 && m.dist[m.heapQ[0]] < best) {
    const int64_t i = heap.pop();
    m.heapPos[i] = -2;
    m.heapQ[n - 1 - nfinal++] = i;
    relax(m.rowMate[i], m.dist[i]);
  }
  const bool found = bestRow >= 0;
  if (found) {
    // Duals from the distances capped at the path length L (shifted by L, which leaves every
    // u_i + v_j alone): u_i -= L - d_i for the rows whose distance d_i < L is final, and
    // v_j += L - d_j for the columns reached (j0 at 0, the mate of each final row at its d_i).
    // Every reduced cost stays >= 0 and the matched entries and the new path become tight.
    const double L = best;
    for (int64_t k = 0; k < nfinal; ++k) {
      const int64_t i = m.heapQ[n - 1 - k];
      const double gain = L - m.dist[i];
      m.u[i] -= gain;
      m.v[m.rowMate[i]] += gain;
    }
    m.v[j0] += L;
    // flip the path
    int64_t i = bestRow;
    for (;;) {
      const int64_t j = m.pathCol[i];
      const int64_t previous = m.colMate[j];
      m.colMate[j] = i;
      m.rowMate[i] = j;
      if (j == j0) break;
      i = previous;
    }
  }
  // reset every row touched: the final ones, those left in the heap, the free rows relaxed
  for (int64_t k = 0; k < nfinal; ++k) {
    const int64_t i = m.heapQ[n - 1 - k];
    m.dist[i] = kInf;
    m.heapPos[i] = -1;
  }
  for (int64_t k = 0; k < heap.len; ++k) {
    m.dist[m.heapQ[k]] = kInf;
    m.heapPos[m.heapQ[k]] = -1;
  }
  return found;
}

}  // namespace

bool ma57MatchingScaling(int64_t n, double *slots, const int64_t *rows, const int64_t *lrow,
                         const int64_t *perm, double *factors, double *rwork, int64_t lrwork,
                         int64_t *iwork, int64_t liwork) {
  // entries of the whole matrix before duplicates are summed
  int64_t emax = 0, slot = 0;
  for (int64_t q = 0; q < n; ++q) {
    const int64_t v = perm[q];
    for (int64_t t = 0; t < lrow[q]; ++t, ++slot) emax += rows[slot] == v ? 1 : 2;
  }
  if (emax > lrwork - 4 * n || emax > liwork - 6 * n - 1) {
    // not reached with the lengths MA57BD checks (E <= 2s' - N)
    for (int64_t i = 0; i < n; ++i) factors[i] = 1.0;
    return false;
  }
  int64_t *colptr = iwork, *rowidx = iwork + n + 1;
  int64_t *rowMate = rowidx + emax, *colMate = rowMate + n, *pathCol = colMate + n;
  int64_t *heapQ = pathCol + n, *heapPos = heapQ + n;
  double *val = rwork;  // values, then costs
  double *u = rwork + emax, *v = u + n, *dist = v + n, *logMax = dist + n;

  buildColumns(n, slots, rows, lrow, perm, colptr, rowidx, val, rowMate);
  for (int64_t j = 0; j < n; ++j) {
    double big = 0.0;
    for (int64_t p = colptr[j]; p < colptr[j + 1]; ++p)
      if (fabs(val[p]) > big) big = fabs(val[p]);
    logMax[j] = big > 0.0 ? log(big) : 0.0;
    for (int64_t p = colptr[j]; p < colptr[j + 1]; ++p) val[p] = logMax[j] - log(fabs(val[p]));
  }
  const double *cost = val;
  for (int64_t i = 0; i < n; ++i) {
    u[i] = kInf;
    v[i] = 0.0;
    dist[i] = kInf;
    rowMate[i] = colMate[i] = -1;
    heapPos[i] = -1;
  }
  for (int64_t j = 0; j < n; ++j)
    for (int64_t p = colptr[j]; p < colptr[j + 1]; ++p)
      if (cost[p] < u[rowidx[p]]) u[rowidx[p]] = cost[p];
  for (int64_t i = 0; i < n; ++i)
    if (u[i] == kInf) u[i] = 0.0;  // an empty row
  // cheap start: each column takes a free row on a tight entry
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t p = colptr[j]; p < colptr[j + 1]; ++p) {
      const int64_t i = rowidx[p];
      if (rowMate[i] < 0 && cost[p] - u[i] == 0.0) {
        rowMate[i] = j;
        colMate[j] = i;
        break;
      }
    }
  }
  Matching m{n, colptr, rowidx, cost, u, v, dist, rowMate, colMate, pathCol, heapQ, heapPos};
  for (int64_t j = 0; j < n; ++j)
    if (colMate[j] < 0 && colptr[j + 1] > colptr[j]) augment(m, j);

  // factors of the variables whose row and column are both matched; 0 marks the others
  for (int64_t i = 0; i < n; ++i)
    factors[i] = rowMate[i] >= 0 && colMate[i] >= 0 ? exp(0.5 * (u[i] + v[i] - logMax[i])) : 0.0;

  // the others, in index order, against the values (the costs are rebuilt into values)
  bool anyUnmatched = false;
  for (int64_t i = 0; i < n; ++i)
    if (factors[i] == 0.0) anyUnmatched = true;
  if (anyUnmatched) {
    buildColumns(n, slots, rows, lrow, perm, colptr, rowidx, val, rowMate);
    for (int64_t i = 0; i < n; ++i) {
      if (factors[i] != 0.0) continue;
      double bound = kInf;
      for (int64_t p = colptr[i]; p < colptr[i + 1]; ++p) {
        const int64_t k = rowidx[p];
        const double a = fabs(val[p]);
        double b = kInf;
        if (k == i)
          b = 1.0 / sqrt(a);
        else if (factors[k] > 0.0)
          b = 1.0 / (a * factors[k]);
        if (b < bound) bound = b;
      }
      factors[i] = bound > 0.0 && bound < kInf ? bound : 1.0;
    }
  }

  slot = 0;
  for (int64_t q = 0; q < n; ++q) {
    const double fv = factors[perm[q] - 1];
    for (int64_t t = 0; t < lrow[q]; ++t, ++slot) slots[slot] *= fv * factors[rows[slot] - 1];
  }
  return true;
}
