// Pivot order for matrices whose leading variables form an independent set, such as the barrier's
// KKT matrix of a linear program: [D A^T; A -E] with D diagonal. Minimum degree on the whole
// matrix mixes variables of the two blocks and ends with more fill than eliminating the diagonal
// block first, which leaves the pattern of A D^-1 A^T on the other variables (and costs a front
// per column of A, each as small as its column). The order built here is:
//   1. trailing variables with at most one neighbour (a bound row, a one-entry row): eliminating
//      them only changes the diagonal of their neighbour;
//   2. the leading variables whose number of other trailing neighbours is at most the dense bound;
//   3. the rest (the other trailing variables and the dense leading ones) by the approximate
//      minimum degree ordering of the MA57 form on the graph left after steps 1 and 2.
// A leading variable adjacent to many trailing ones (a dense column of A) would make their
// product pattern dense; it stays in the graph of step 3, as minimum degree on the whole matrix
// would treat it.
//
// The caller keeps the order only when its analysis forecasts fewer elimination operations
// (RINFO(2)) than a bound it gives. That forecast is at least a count known before step 3 is
// ordered, and when the count reaches the bound the order is not made: on fit2p the ordering
// of step 3 and the analysis of the order took 520M instructions (22% of its solve) for a
// forecast of 6.5e7 operations against 2.5e6 by minimum degree, where the count (1.3e7) takes
// 9M. The count: MA57AD's forecast adds (f - i)^2 over the pivots i = 0 .. e-1 of each node of
// front f (its formula is that sum in closed form); a pivot's remaining front holds the pivot
// and every neighbour in the filled graph eliminated after it, and merging nodes only widens
// the fronts of the merged children. Under the given order a leading variable of step 2 is eliminated before each of
// its c trailing neighbours left after step 1 (none of them can be eliminated with an earlier
// pivot while it is adjacent to the leading variable): its pivot counts at least (1 + c)^2.
// Those neighbours are then pairwise adjacent, so the graph of step 3 (m variables, and me its
// edges plus m) lies in the filled graph of the order: over its m pivots each edge is counted
// once, by its endpoint eliminated first, and the m terms (1 + later neighbours)^2 add to at
// least me^2 / m (Cauchy-Schwarz). Up to kExactForecastOrder rows every term and partial sum of
// the forecast is an integer below 2^53 (6n^3 + 12n^2 < 2^53), computed exactly: the count is
// then a true lower bound of the forecast the caller compares.
#include <math.h>
#include <string.h>

#include "context/memory.h"
#include "sparse_ldl/ldl_system.h"
#include "sparse_ldl/ma57.h"
#include "sparse_ldl/ma57_internal.h"

namespace {

constexpr int64_t kExactForecastOrder = 100000;

bool buildOrder(MA57_scratch &sc, int64_t n, int64_t ne, const int32_t *irn, const int32_t *jcn, int64_t lead,
                double opsToBeat, int64_t *position) {
  for (int64_t k = 0; k < ne; ++k) {
    const int64_t i = irn[k], j = jcn[k];
    if (i >= 1 && j >= 1 && i != j && i <= lead && j <= lead) return false;  // not an independent set
  }
  int64_t *start = nullptr, *adj = nullptr, *fill = nullptr;
  if (!ma57AdjacencyLists(sc, n, ne, irn, jcn, &start, &adj, &fill)) return false;
  int64_t *mark = sc.get<int64_t>(static_cast<uint64_t>(n));
  int64_t *map = sc.get<int64_t>(static_cast<uint64_t>(n));
  if (mark == nullptr || map == nullptr) return false;
  // distinct neighbours: trailing variables with at most one are eliminated first (map = -1)
  for (int64_t v = 0; v < n; ++v) mark[v] = -1;
  int64_t pos = 0;
  for (int64_t v = lead; v < n; ++v) {
    int64_t deg = 0;
    for (int64_t p = start[v]; p < start[v + 1]; ++p)
      if (mark[adj[p]] != v) {
        mark[adj[p]] = v;
        ++deg;
      }
    map[v] = deg <= 1 ? -1 : 0;
    if (deg <= 1) position[v] = ++pos;
  }
  // leading variables: count of the other trailing neighbours against the dense bound
  int64_t rest = 0;
  for (int64_t v = lead; v < n; ++v) rest += map[v] == 0;
  const int64_t dense = static_cast<int64_t>(10.0 * sqrt(static_cast<double>(rest))) > 16
                            ? static_cast<int64_t>(10.0 * sqrt(static_cast<double>(rest)))
                            : 16;
  for (int64_t v = 0; v < n; ++v) mark[v] = -1;
  double leadingOps = 0.0;  // the pivots of step 2 in the forecast: at least (1 + c)^2 each
  for (int64_t x = 0; x < lead; ++x) {
    int64_t c = 0;
    for (int64_t p = start[x]; p < start[x + 1]; ++p) {
      int64_t r = adj[p];
      if (map[r] == 0 && mark[r] != x) {
        mark[r] = x;
        ++c;
      }
    }
    if (c <= dense) {
      map[x] = -1;
      position[x] = ++pos;
      leadingOps += static_cast<double>((1 + c) * (1 + c));
    } else {
      map[x] = 0;
    }
  }
  // the graph left: numbers 1..m for the variables still in it
  int64_t m = 0;
  for (int64_t v = 0; v < n; ++v)
    if (map[v] == 0) map[v] = ++m;
  // its edges (upper triangle, with the diagonal): a trailing pair that shares an eliminated
  // leading neighbour, and the original edges between the variables left; counted, then listed
  auto walk = [&](auto &&emit) {
    for (int64_t v = 0; v < n; ++v) mark[v] = -1;
    for (int64_t v = 0; v < n; ++v) {
      if (map[v] <= 0) continue;
      emit(map[v], map[v]);
      mark[v] = v;
      for (int64_t p = start[v]; p < start[v + 1]; ++p) {
        int64_t u = adj[p];
        if (map[u] > 0) {
          if (mark[u] != v) {
            mark[u] = v;
            if (u > v) emit(map[v], map[u]);
          }
        } else if (u < lead) {
          // an eliminated leading variable: its trailing neighbours left
          for (int64_t q = start[u]; q < start[u + 1]; ++q) {
            int64_t w = adj[q];
            if (map[w] > 0 && mark[w] != v) {
              mark[w] = v;
              if (w > v) emit(map[v], map[w]);
            }
          }
        }
      }
    }
  };
  int64_t me = 0;
  if (m > 0) walk([&](int64_t, int64_t) { ++me; });
  if (me > INT32_MAX) return false;
  if (n <= kExactForecastOrder) {
    // floor(me^2 / m) without overflow (me <= m(m+1)/2, m <= n)
    const int64_t restOps = m > 0 ? (me / m) * me + (me % m) * me / m : 0;
    if (leadingOps + static_cast<double>(restOps) >= opsToBeat) return false;
  }
  if (m == 0) return true;
  int32_t *ri = sc.get<int32_t>(static_cast<uint64_t>(me));
  int32_t *rj = sc.get<int32_t>(static_cast<uint64_t>(me));
  const int64_t lkeep = 6 * m + 2 * me + 42;
  int64_t *keep = sc.get<int64_t>(static_cast<uint64_t>(lkeep));
  int64_t *iwork = sc.get<int64_t>(static_cast<uint64_t>(5 * m));
  if (ri == nullptr || rj == nullptr || keep == nullptr || iwork == nullptr) return false;
  int64_t k = 0;
  walk([&](int64_t a, int64_t b) {
    ri[k] = static_cast<int32_t>(a);
    rj[k] = static_cast<int32_t>(b);
    ++k;
  });
  int64_t icntl[LDL_ICNTL_LEN];
  double cntl[LDL_CNTL_LEN];
  MA57ID(cntl, icntl);
  icntl[5] = 2;
  int64_t info[LDL_INFO_LEN];
  double rinfo[LDL_RINFO_LEN];
  MA57AD(&m, &me, ri, rj, &lkeep, keep, iwork, icntl, info, rinfo);
  if (info[0] < 0) return false;
  for (int64_t v = 0; v < n; ++v)
    if (map[v] > 0) position[v] = pos + keep[map[v] - 1];
  return true;
}

}  // namespace

bool ma57LeadingIndependentOrder(QBX_context *ctx, int64_t n, int64_t ne, const int32_t *irn, const int32_t *jcn,
                                 int64_t lead, double opsToBeat, int64_t *position) {
  if (lead <= 0 || lead >= n) return false;
  MA57_scratch sc{ctx};
  bool ok = buildOrder(sc, n, ne, irn, jcn, lead, opsToBeat, position);
  sc.release();
  return ok;
}
