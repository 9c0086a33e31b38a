// Nested-dissection pivot order for large sparse patterns, which the analysis of linear systems
// compares with its minimum-degree order. On the graphs of 2-D and 3-D meshes minimum degree
// leaves a factorization whose work grows like n^1.6 or faster, nested dissection like n^1.5
// (2-D). The order built here is:
//   1. variables with at most one neighbour, in index order: eliminating them first creates no
//      fill (only the diagonal of the neighbour changes), and they would double the graph that
//      METIS partitions on a control problem (one control per state);
//   2. with mergePairs, each variable left, in index order, merged with its first neighbour left
//      that is not merged yet: on a saddle-point matrix of a mesh (a state and a constraint row
//      per point) the pairs form the mesh again at half the size, which halves the time of
//      METIS without changing the quality of the order (1.5e6 rows of a 2-D control problem:
//      1.9 s instead of 4.9 s, the same forecast operations); on a plain mesh the pairs coarsen
//      it and the order is worse (nearly twice the operations on a 2-D grid), so a pattern
//      already paired by its caller is dissected without merging;
//   3. the rest (pairs and single variables) by METIS nested dissection, whose own compression
//      merges variables with identical neighbour lists; a pair takes two consecutive positions.
// The graph is built once, in temporary blocks taken without a jump, with 32-bit indices as
// METIS takes them.
#include <stdint.h>

#include "platform/ldl_engine.h"
#include "sparse_ldl/ma57_internal.h"

namespace {

bool buildOrder(MA57_scratch &sc, int64_t n, int64_t ne, const int32_t *irn, const int32_t *jcn, bool pairs,
                int64_t *position) {
  int64_t *start = nullptr, *fill = nullptr;
  int32_t *adj = nullptr;
  if (!ma57AdjacencyLists(sc, n, ne, irn, jcn, &start, &adj, &fill)) return false;
  int32_t *map = sc.get<int32_t>(static_cast<uint64_t>(n));
  if (map == nullptr) return false;
  // distinct neighbours, compacted in place (fill[v] becomes the list's end); map marks them
  for (int64_t v = 0; v < n; ++v) map[v] = -1;
  int64_t out = 0;
  for (int64_t v = 0; v < n; ++v) {
    const int64_t b = start[v], e = start[v + 1];
    start[v] = out;
    for (int64_t p = b; p < e; ++p) {
      const int32_t u = adj[p];
      if (map[u] == v) continue;
      map[u] = static_cast<int32_t>(v);
      adj[out++] = u;
    }
    fill[v] = out;
  }
  // step 1: variables with at most one neighbour first (map -1)
  int64_t pos = 0, m = 0;
  for (int64_t v = 0; v < n; ++v) {
    if (fill[v] - start[v] <= 1) {
      map[v] = -1;
      position[v] = ++pos;
    } else {
      map[v] = static_cast<int32_t>(m++);
    }
  }
  if (m == 0) return true;
  // step 2: pairs of neighbours (weight 2 for METIS), numbered with the single variables
  int32_t *partner = sc.get<int32_t>(static_cast<uint64_t>(n));
  if (partner == nullptr) return false;
  int64_t mc = 0, bound = 0;
  for (int64_t v = 0; v < n; ++v) partner[v] = -1;
  for (int64_t v = 0; v < n; ++v) {
    if (map[v] < 0 || partner[v] >= 0) continue;
    bound += fill[v] - start[v];
    for (int64_t p = start[v]; p < fill[v] && pairs; ++p) {
      const int32_t w = adj[p];
      if (map[w] >= 0 && partner[w] < 0) {
        partner[v] = w;
        partner[w] = static_cast<int32_t>(v);
        bound += fill[w] - start[w];
        map[w] = static_cast<int32_t>(mc);
        break;
      }
    }
    map[v] = static_cast<int32_t>(mc++);
  }
  int32_t *xadj = sc.get<int32_t>(static_cast<uint64_t>(mc + 1));
  int32_t *cadj = sc.get<int32_t>(static_cast<uint64_t>(bound));
  int32_t *vwgt = sc.get<int32_t>(static_cast<uint64_t>(mc));
  int32_t *rep = sc.get<int32_t>(static_cast<uint64_t>(mc));
  int32_t *iperm = sc.get<int32_t>(static_cast<uint64_t>(mc));
  int32_t *mark = sc.get<int32_t>(static_cast<uint64_t>(mc));
  if (xadj == nullptr || cadj == nullptr || vwgt == nullptr || rep == nullptr || iperm == nullptr || mark == nullptr)
    return false;
  for (int64_t c = 0; c < mc; ++c) mark[c] = -1;
  int64_t edges = 0;
  for (int64_t v = 0; v < n; ++v) {
    if (map[v] < 0 || (partner[v] >= 0 && partner[v] < v)) continue;
    const int32_t c = map[v];
    rep[c] = static_cast<int32_t>(v);
    vwgt[c] = partner[v] >= 0 ? 2 : 1;
    xadj[c] = static_cast<int32_t>(edges);
    mark[c] = c;
    for (int k = 0; k < 2; ++k) {
      const int64_t u = k == 0 ? v : partner[v];
      if (u < 0) break;
      for (int64_t p = start[u]; p < fill[u]; ++p) {
        const int32_t d = map[adj[p]];
        if (d < 0 || mark[d] == c) continue;
        mark[d] = c;
        cadj[edges++] = d;
      }
    }
  }
  if (edges > INT32_MAX) return false;
  xadj[mc] = static_cast<int32_t>(edges);
  if (edges == 0) {
    for (int64_t p = 0; p < mc; ++p) iperm[p] = static_cast<int32_t>(p);
  } else {
    if (platMetisNodeOrder(static_cast<int32_t>(mc), xadj, cadj, vwgt, iperm) != PLAT_LDL_OK) return false;
  }
  // the pairs and single variables in the order METIS gave them (mark: the one at each position)
  for (int64_t c = 0; c < mc; ++c) mark[iperm[c]] = static_cast<int32_t>(c);
  for (int64_t p = 0; p < mc; ++p) {
    const int32_t v = rep[mark[p]];
    position[v] = ++pos;
    if (partner[v] >= 0) position[partner[v]] = ++pos;
  }
  return true;
}

}  // namespace

bool ma57DissectionOrder(QBX_context *ctx, int64_t n, int64_t ne, const int32_t *irn, const int32_t *jcn,
                         bool mergePairs, int64_t *position) {
  if (n < 1 || n >= INT32_MAX || ne < 0) return false;
  MA57_scratch sc{ctx};
  const bool ok = buildOrder(sc, n, ne, irn, jcn, mergePairs, position);
  sc.release();
  return ok;
}
