// MA57AD: analysis of the MA57 form. From the pattern alone it chooses a pivot order, builds the
// assembly tree, maps every given entry to a slot of the permuted entry list and forecasts the
// storage and work of the factorization. Everything runs inside KEEP and IWORK.
//
// KEEP layout left for the factorization (1-based, P = 4N + 43 + max(N, NE)):
//   KEEP(1..N)            position of each variable in the pivot sequence
//   KEEP(N+1)             NSTEPS
//   KEEP(N+2)             number of slots of the permuted entry list
//   KEEP(N+3..N+42)       restart record (0 in KEEP(N+3): nothing suspended)
//   KEEP(N+43..2N+42)     slot count of each pivot position
//   KEEP(2N+43..3N+42)    tree node of each variable
//   KEEP(3N+43..4N+42)    children count of each node
//   KEEP(4N+43..4N+42+NE) slot of each given entry (0 when ignored)
//   KEEP(P..)             the permuted list: row variable of each slot
#include <string.h>

#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ma27_internal.h"
#include "sparse_ldl/ma57.h"
#include "sparse_ldl/ma57_internal.h"

namespace {

inline int64_t flip(int64_t x) { return -x - 2; }

// Builds the adjacency lists of the graph (both triangles, no diagonal, duplicates removed) in
// iw, with pe/len per variable and flags as marker work. Returns the next free position.
int64_t buildGraph(int64_t n, int64_t ne, const int32_t *irn, const int32_t *jcn, int64_t *pe,
                   int64_t *len, int64_t *flags, int64_t *iw, int64_t *info) {
  memset(len, 0, sizeof(int64_t) * n);
  for (int64_t k = 0; k < ne; ++k) {
    int64_t i = irn[k], j = jcn[k];
    if ((i < j ? i : j) < 1 || (i > j ? i : j) > n) {
      ++info[2];
      info[0] = 1;
      continue;
    }
    if (i == j) continue;
    ++len[i - 1];
    ++len[j - 1];
  }
  // pe[i] = end of list i (exclusive); lists are filled from their ends.
  int64_t pos = 0;
  for (int64_t i = 0; i < n; ++i) {
    pos += len[i];
    pe[i] = pos;
  }
  for (int64_t k = 0; k < ne; ++k) {
    int64_t i = irn[k], j = jcn[k];
    if ((i < j ? i : j) < 1 || (i > j ? i : j) > n || i == j) continue;
    iw[--pe[i - 1]] = j - 1;
    iw[--pe[j - 1]] = i - 1;
  }
  // Remove duplicates, compacting from the front.
  for (int64_t i = 0; i < n; ++i) flags[i] = -1;
  int64_t dst = 0;
  for (int64_t i = 0; i < n; ++i) {
    int64_t src = pe[i], end = pe[i] + len[i];
    int64_t start = dst;
    for (int64_t p = src; p < end; ++p) {
      int64_t j = iw[p];
      if (flags[j] == i) {
        if (i < j) ++info[3];
        continue;
      }
      flags[j] = i;
      iw[dst++] = j;
    }
    len[i] = dst - start;
    pe[i] = len[i] > 0 ? start : -1;
  }
  if (info[3] > 0) info[0] += 2;
  return dst;
}

// Pivot order of choice 3: the MA27 form's pattern build and minimum-degree ordering, with the
// dense threshold ratio/100 of the variables left (rounded to the nearest integer). The graph
// region is KEEP(2N+43..LKEEP); the ordering's eight per-variable arrays are KEEP(1..N),
// KEEP(N+43..2N+42) and the five blocks of IWORK. The forest it leaves is rewritten in the form
// the tree step reads: pe = KEEP(N+43..), elen = KEEP(2N+43..), nv = IWORK(4N+1..).
// Out-of-range entries are counted in INFO(2) with INFO(1) = 1; INFO(13) is the number of
// compressions of the graph region. Returns false when the region could not hold the ordering.
bool orderLikeMa27(int64_t n, int64_t ne, const int32_t *irn, const int32_t *jcn, int64_t lkeep,
                   int64_t *KEEP, int64_t *IWORK, int64_t ratioPercent, int64_t *INFO) {
  const int64_t flagBound = 2139062143;
  int64_t quiet[MA27_ICNTL_LEN] = {0};  // the MA57 form prints nothing
  quiet[3] = flagBound;
  int64_t *pe = KEEP + n + 42, *elen = KEEP + 2 * n + 42, *nv = IWORK + 4 * n;
  Ma27OrderingArrays w{n,          lkeep - 2 * n - 42, KEEP + 2 * n + 42, IWORK + n, IWORK + 3 * n,
                       IWORK,      IWORK + 4 * n,      KEEP,              pe,        IWORK + 2 * n};
  int64_t freePos = ma27OrderingBuildGraph(w, ne, irn, jcn, quiet, INFO);
  int64_t ncmpa = 0;
  if (!ma27OrderingMinimumDegree(w, freePos, flagBound, static_cast<double>(ratioPercent) / 100.0,
                                 true, &ncmpa))
    return false;
  INFO[12] = ncmpa;
  // size(i) in IWORK(N+1..2N), link(i) in IWORK(1..N); the graph region and the back links are
  // free now.
  const int64_t *size = IWORK + n, *link = IWORK;
  for (int64_t i = 0; i < n; ++i) {
    int64_t parent = link[i] < 0 ? -link[i] - 1 : -1;  // 0-based, -1 for a root
    elen[i] = size[i] > 0 ? flip(size[i]) : -1;
    pe[i] = parent >= 0 ? flip(parent) : -1;
  }
  // nv: the number of variables eliminated at each principal (itself and those merged into it)
  for (int64_t i = 0; i < n; ++i) nv[i] = 0;
  for (int64_t i = 0; i < n; ++i) {
    int64_t r = i;
    while (elen[r] == -1) r = flip(pe[r]);
    ++nv[r];
  }
  return true;
}

}  // namespace

bool ma57SameAnalysisControls(const int64_t *a, const int64_t *b) {
  // every control MA57AD reads (keep in step with it); of ICNTL(7) only whether it is 4
  return a[5] == b[5] && (a[6] == 4) == (b[6] == 4) && a[11] == b[11] && a[13] == b[13] && a[14] == b[14];
}

void MA57AD(const int64_t *N, const int64_t *NE, int32_t *IRN, int32_t *JCN, const int64_t *LKEEP,
            int64_t *KEEP, int64_t *IWORK, const int64_t *ICNTL, int64_t *INFO, double *RINFO) {
  memset(INFO, 0, sizeof(int64_t) * 40);
  memset(RINFO, 0, sizeof(double) * 20);
  const int64_t n = *N, ne = *NE;
  if (n < 1) {
    INFO[0] = -1;
    INFO[1] = n;
    return;
  }
  if (ne < 0) {
    INFO[0] = -2;
    INFO[1] = ne;
    return;
  }
  if (*LKEEP < ma57MinKeepLength(n, ne)) {
    INFO[0] = -15;
    INFO[1] = *LKEEP;
    return;
  }
  int64_t choice = ICNTL[5];
  const int64_t reported = choice;
  if (choice > 5) choice = 5;
  int64_t *pos = KEEP;                 // KEEP(1..N)
  int64_t *B = KEEP + n + 42;          // KEEP(N+43..)
  int64_t *C = KEEP + 2 * n + 42;      // KEEP(2N+43..)
  int64_t *D = KEEP + 3 * n + 42;      // KEEP(3N+43..)
  int64_t *graph = KEEP + 4 * n + 42;  // KEEP(4N+43..LKEEP)
  const int64_t iwlen = *LKEEP - 4 * n - 42;
  int64_t *E = IWORK, *F = IWORK + n, *G = IWORK + 2 * n, *H = IWORK + 3 * n, *I5 = IWORK + 4 * n;

  if (choice == 1) {
    // The given positions must be a permutation of 1..N.
    for (int64_t i = 0; i < n; ++i) G[i] = 0;
    for (int64_t i = 0; i < n; ++i) {
      int64_t p = pos[i];
      if (p < 1 || p > n || G[p - 1] != 0) {
        INFO[0] = -9;
        INFO[1] = i + 1;
        return;
      }
      G[p - 1] = 1;
    }
  }
  KEEP[n + 2] = 0;  // nothing suspended
  if (choice == 4) {
    INFO[0] = -18;
    INFO[1] = 0;
    return;
  }
  if (choice == 5 || choice < 0) choice = 2;

  // ---- pivot order
  if (choice == 1) {
    // entries out of range are zeroed in the caller's arrays
    for (int64_t k = 0; k < ne; ++k) {
      int64_t i = IRN[k], j = JCN[k];
      if ((i < j ? i : j) < 1 || (i > j ? i : j) > n) IRN[k] = JCN[k] = 0;
    }
  }
  if (choice == 3) {
    if (!orderLikeMa27(n, ne, IRN, JCN, *LKEEP, KEEP, IWORK, ICNTL[13], INFO)) {
      // not reached: the graph region is larger than the MA27 form's own minimum
      INFO[0] = -15;
      INFO[1] = *LKEEP;
      return;
    }
  } else {
    int64_t pfree = buildGraph(n, ne, IRN, JCN, B, D, C, graph, INFO);
    int64_t *givenOrder = nullptr;
    if (choice == 1) {
      // the variable at each given position, in the list-head array (unused with a given order)
      givenOrder = F;
      for (int64_t i = 0; i < n; ++i) givenOrder[pos[i] - 1] = i;
    }
    int64_t threshold = choice == 2 ? ma57DenseThreshold(n, D) : n;
    int64_t compressions = 0;
    int64_t passes = ma57AmdOrder(n, B, graph, D, iwlen, pfree, I5, G, H, F, C, E, pos,
                                  threshold, givenOrder, &compressions);
    INFO[12] = choice == 1 ? compressions : passes;
  }
  // pe = B, elen = C, nv = I5. A principal (elen <= -2) has front order -elen-2.

  // ---- assembly tree
  // 1. principal of every merged variable (A = pos used as scratch) and the merge chains:
  //    F = chain head, G = chain link, H = chain tail.
  for (int64_t i = 0; i < n; ++i) {
    F[i] = -1;
    G[i] = -1;
    H[i] = -1;
  }
  for (int64_t i = 0; i < n; ++i) {
    if (C[i] != -1) {
      pos[i] = i;
      continue;
    }
    int64_t r = flip(B[i]);
    while (C[r] == -1) r = flip(B[r]);
    pos[i] = r;
  }
  for (int64_t i = 0; i < n; ++i) {
    if (C[i] != -1) continue;
    int64_t r = pos[i];
    if (H[r] == -1)
      F[r] = i;
    else
      G[H[r]] = i;
    H[r] = i;
  }
  // 2. children lists: E = eldest child, D = next sibling; roots stacked (last met first).
  for (int64_t i = 0; i < n; ++i) {
    E[i] = -1;
    D[i] = -1;
  }
  int64_t rootHead = -1;
  for (int64_t i = 0; i < n; ++i) {
    if (C[i] > -2) continue;
    if (B[i] == -1) {
      D[i] = rootHead;
      rootHead = i;
    } else {
      int64_t par = flip(B[i]);
      D[i] = E[par];
      E[par] = i;
    }
  }
  // 3. depth-first walk: one bubble pass per family (largest front last), post-order list of
  //    principals into the graph area (free after the ordering), stack in pos.
  int64_t *post = graph;
  int64_t npost = 0;
  auto frontOf = [&](int64_t v) { return -C[v] - 2; };
  auto bubble = [&](int64_t *headSlot) {
    // one pass from the eldest to the youngest: a larger front moves towards the end
    int64_t *link = headSlot;
    while (*link != -1 && D[*link] != -1) {
      int64_t cur = *link, nxt = D[cur];
      if (frontOf(nxt) < frontOf(cur)) {
        D[cur] = D[nxt];
        D[nxt] = cur;
        *link = nxt;
        link = &D[nxt];
      } else {
        link = &D[cur];
      }
    }
  };
  {
    int64_t *stack = pos;  // pos is rebuilt below
    for (int64_t r = rootHead; r != -1;) {
      int64_t nextRoot = D[r];
      int64_t top = 0;
      stack[top++] = r;
      bubble(&E[r]);
      // H is reused as "next child to visit"
      H[r] = E[r];
      while (top > 0) {
        int64_t v = stack[top - 1];
        int64_t c = H[v];
        if (c != -1) {
          H[v] = D[c];
          bubble(&E[c]);
          H[c] = E[c];
          stack[top++] = c;
        } else {
          post[npost++] = v;
          --top;
        }
      }
      r = nextRoot;
    }
  }
  // 4. nodes in post-order with amalgamation. H = closed children count per principal,
  //    E = number eliminated per node, graph area after post = front per node, D = children
  //    count per node (NSTK), C = node of each variable, pos = pivot position.
  const int64_t nemin = ICNTL[11];
  int64_t *nodeFront = graph + n;
  for (int64_t i = 0; i < n; ++i) H[i] = 0;
  int64_t nsteps = 0, nextPos = 1;
  for (int64_t idx = 0; idx < npost; ++idx) {
    int64_t p = post[idx];
    int64_t nelim = I5[p];
    int64_t front = frontOf(p);
    int64_t nchild = H[p];
    int64_t parent = B[p] == -1 ? -1 : flip(B[p]);
    int64_t node;
    bool merge = false;
    if (nchild >= 1 && nsteps >= 1) {
      int64_t k1 = nsteps - 1;
      if (nchild == 1 && nodeFront[k1] - E[k1] == front) merge = true;
      if (nelim < nemin && E[k1] < nemin) merge = true;
    }
    if (merge) {
      node = nsteps - 1;
      D[node] = D[node] + nchild - 1;
      nodeFront[node] = front + E[node];
      E[node] += nelim;
    } else {
      node = nsteps++;
      D[node] = nchild;
      nodeFront[node] = front;
      E[node] = nelim;
    }
    // the principal first, then its merged variables in chain order
    int64_t v = p;
    int64_t link = F[p];
    while (v != -1) {
      pos[v] = nextPos++;
      C[v] = node + 1;
      v = link;
      if (link != -1) link = G[link];
    }
    if (parent != -1) ++H[parent];
  }
  KEEP[n] = nsteps;
  // keep the per-node numbers for the forecasts: E = eliminated, F = front order
  for (int64_t k = 0; k < nsteps; ++k) F[k] = nodeFront[k];

  // ---- entry map. G = diagonal slots per position, H = given-diagonal flag / cursors.
  int64_t *lrow = B;
  int64_t *slotOf = graph;  // KEEP(4N+43..4N+42+NE)
  const int64_t P0 = 4 * n + 42 + (n > ne ? n : ne);  // 0-based start of the permuted list
  int64_t *list = KEEP + P0;
  for (int64_t k = 0; k < n; ++k) {
    lrow[k] = 1;
    G[k] = 1;
    H[k] = 0;
  }
  for (int64_t k = 0; k < ne; ++k) {
    int64_t i = IRN[k], j = JCN[k];
    if ((i < j ? i : j) < 1 || (i > j ? i : j) > n) continue;
    if (i == j) {
      int64_t pi = pos[i - 1] - 1;
      if (H[pi] == 0) {
        H[pi] = 1;
      } else {
        ++lrow[pi];
        ++G[pi];
      }
    } else {
      int64_t pi = pos[i - 1], pj = pos[j - 1];
      ++lrow[(pi < pj ? pi : pj) - 1];
    }
  }
  // starts (1-based slot of the first slot of each column) into I5; cursors: H = next diagonal
  // slot from the end of the diagonal part, I5 = next off-diagonal slot from the column end.
  int64_t total = 0;
  for (int64_t k = 0; k < n; ++k) {
    int64_t start = total + 1;
    total += lrow[k];
    H[k] = start + G[k] - 1;  // last diagonal slot
    I5[k] = total;            // last slot of the column
  }
  // the pivot variable of each position, for the reserved diagonal slots
  for (int64_t i = 0; i < n; ++i) G[pos[i] - 1] = i + 1;
  {
    // every diagonal slot holds the pivot variable itself
    int64_t start = 1;
    for (int64_t k = 0; k < n; ++k) {
      for (int64_t s = start; s <= H[k]; ++s) list[s - 1] = G[k];
      start += lrow[k];
    }
  }
  for (int64_t k = 0; k < ne; ++k) {
    int64_t i = IRN[k], j = JCN[k];
    if ((i < j ? i : j) < 1 || (i > j ? i : j) > n) {
      slotOf[k] = 0;
      continue;
    }
    int64_t slot;
    if (i == j) {
      int64_t pi = pos[i - 1] - 1;
      slot = H[pi]--;
      list[slot - 1] = i;
    } else {
      int64_t pi = pos[i - 1], pj = pos[j - 1];
      int64_t col = (pi < pj ? pi : pj) - 1;
      slot = I5[col]--;
      list[slot - 1] = pi < pj ? j : i;
    }
    slotOf[k] = slot;
  }
  KEEP[n + 1] = total;

  // ---- forecasts: simulate the stack over the nodes. G/H hold the stack of contribution
  //      blocks (reals, integers).
  {
    const int64_t s = total;
    int64_t o = s, F_ = 0, S = 0, T = 0, I = 3;
    int64_t g = s, h = s, cc = n + s + 5, cn = n + s + 5;
    int64_t largest = 0, top = 0, done = 0;
    double assembly = 0.0, elimination = 0.0;
    int64_t posCursor = 0;
    for (int64_t k = 0; k < nsteps; ++k) {
      int64_t e = E[k], f = F[k], c = D[k];
      int64_t tri = e * (e + 1) / 2;
      if (f * f + tri + o + F_ + S > g) g = f * f + tri + o + F_ + S;
      if (s + f * f + tri + F_ + S > h) h = s + f * f + tri + F_ + S;
      for (int64_t q = 0; q < e; ++q) {
        o -= lrow[posCursor + q];
        assembly += static_cast<double>(lrow[posCursor + q]);
      }
      posCursor += e;
      for (int64_t q = 0; q < c && top > 0; ++q) {
        --top;
        S -= G[top];
        assembly += static_cast<double>(G[top]);
        T -= H[top];
      }
      double fd = static_cast<double>(f), ed = static_cast<double>(e);
      elimination += ((6 * fd + 12) * fd - (1 + ed) * (6 * fd + 6 - 1 - 2 * ed)) * ed / 6 + ed;
      int64_t b = f - e;
      if (b > 0) {
        G[top] = b * (b + 1) / 2;
        H[top] = b + 1;
        S += G[top];
        T += H[top];
        ++top;
      }
      done += e;
      I += f + 2;
      int64_t c1 = o + I + T, c2 = s + I + T;
      if (k != nsteps - 1) {
        c1 += n - done + 2;
        c2 += n - done + 2;
      }
      if (c1 > cc) cc = c1;
      if (c2 > cn) cn = c2;
      F_ += tri + e * b;
      if (f > largest) largest = f;
    }
    INFO[4] = F_;
    INFO[5] = I;
    INFO[6] = largest;
    INFO[7] = nsteps;
    INFO[8] = h;
    INFO[9] = cn;
    INFO[10] = g;
    INFO[11] = cc;
    RINFO[0] = assembly;
    RINFO[1] = elimination;
  }

  // ---- final sizes
  INFO[35] = reported < 0 ? reported : choice;
  {
    const int64_t sp = total;
    int64_t q = (ICNTL[6] == 4 ? n + 6 : 1) + (ICNTL[14] == 1 ? n : 0);
    auto mx = [](int64_t a, int64_t b) { return a > b ? a : b; };
    INFO[8] = mx(INFO[8] + q, sp + q + 1);
    INFO[10] = mx(INFO[10] + q, sp + q + 1);
    INFO[9] = mx(INFO[9], n + sp + 5);
    INFO[11] = mx(INFO[11], n + sp + 5);
    if (ICNTL[14] == 1) {
      INFO[8] = mx(INFO[8], 3 * sp + 3 * n + q);
      INFO[10] = mx(INFO[10], 3 * sp + 3 * n + q);
      INFO[9] = mx(INFO[9], 5 * n + 3 * sp + 1);
      INFO[11] = mx(INFO[11], 5 * n + 3 * sp + 1);
    }
  }
  // the restart record starts empty
  for (int64_t k = n + 2; k < n + 42; ++k) KEEP[k] = 0;
}
