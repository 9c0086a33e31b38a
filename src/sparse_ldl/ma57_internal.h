// Internal pieces of the MA57 form shared between its source files.
#pragma once

#include <stdint.h>

#include "context/memory.h"

struct QBX_context;

// Temporary blocks of an ordering step, taken without a jump (zeroed) and released together.
struct MA57_scratch {
  QBX_context *ctx;
  void *slots[12] = {};
  int used = 0;
  template <class T>
  T *get(uint64_t count) {
    void *p = nullptr;
    if (used == 12 || tryAllocZeroed(ctx, &p, count > 0 ? count : 1, sizeof(T)) != 0) return nullptr;
    slots[used++] = p;
    return static_cast<T *>(p);
  }
  void release() {
    for (int k = 0; k < used; ++k) freeBytes(&slots[k]);
    used = 0;
  }
};

// Dense-row threshold of the ordering (n when there is none), from the list lengths.
int64_t ma57DenseThreshold(int64_t n, const int64_t *len);

// Approximate minimum degree ordering in caller workspace (see ma57_ordering.cpp for the
// result encoding). givenOrder (0-based variables in pivot order) forces the pivot sequence;
// denseThreshold = n disables dense-row treatment. Returns the number of dense passes. From
// kMeanFillMinOrder variables on, a pattern without dense rows is ordered by mean fill. Besides
// pe, elen and nv (and a given order) every array is work space, left in no defined state.
constexpr int64_t kMeanFillMinOrder = 50000;
int64_t ma57AmdOrder(int64_t n, int64_t *pe, int64_t *iw, int64_t *len, int64_t iwlen, int64_t pfree,
                     int64_t *nv, int64_t *next, int64_t *last, int64_t *head, int64_t *elen,
                     int64_t *degree, int64_t *w, int64_t denseThreshold, const int64_t *givenOrder,
                     int64_t *compressions);
// The same ordering kept in 64-bit entries throughout, which ma57AmdOrder runs beyond the bounds
// of its 32-bit entries (orders above 2^29, graph areas near 2^31 entries) and with a given order
// held outside the list heads. ma57AmdOrder leaves the same results either way.
int64_t ma57AmdOrderWide(int64_t n, int64_t *pe, int64_t *iw, int64_t *len, int64_t iwlen, int64_t pfree,
                         int64_t *nv, int64_t *next, int64_t *last, int64_t *head, int64_t *elen, int64_t *degree,
                         int64_t *w, int64_t denseThreshold, const int64_t *givenOrder, int64_t *compressions);

// Moves the stack entries low+1 .. boundary-1 (1-based positions) up so that they end at
// next-1, then boundary = next and low = next-1-(number moved). Nothing when boundary == next.
void ma57CompressStackReal(double *a, int64_t *low, int64_t *boundary, int64_t next);
void ma57CompressStackInt(int64_t *a, int64_t *low, int64_t *boundary, int64_t next);

// ma57od_ (ma57.h) reading the row variables of the sorted entries from the permuted list of the
// analysis (rows, or rows32 when not null: the row of slot t+1 in entry t) instead of from their
// copy at the top of IFACT, which then need not be made. IFACT is laid out as for ma57od_ (the
// copy's region reserved), so the two compute the same factors and counts. A cache (may be null)
// keeps the fronts' lists and assembly positions from one factorization of the analysis for the
// next (LDL_ma57FrontCache): the same factors, with less search.
void ma57FactorFrontsFromList(const int64_t *N, const int64_t *NORIG, double *FACT, const int64_t *LA, int64_t *IFACT,
                              const int64_t *LIFACT, const int64_t *LROW, const int64_t *PERM, const int64_t *NSTEPS,
                              const int64_t *NSTK, const int64_t *NODE, double *DIAG, double *DIAGMOD, int64_t *PPOS,
                              const double *CNTL, const int64_t *ICNTL, int64_t *INFO, double *RINFO, int64_t *HOLD,
                              const double *BIGA, QBX_context *ctx, const int64_t *rows, const int32_t *rows32,
                              LDL_ma57FrontCache *cache = nullptr);

// Adds a child's contribution block to a front of order nfront: cb holds the child's upper
// triangle by rows, over its m variables, which lie at front positions pos[0..m-1] (1-based) in
// any order; entry (i, j) goes to the front's upper triangle (row min, column max of the two
// positions, front[(row - 1) * nfront + column - 1]). Each front entry receives at most one of
// the child's values, so the sums do not depend on the order they are made in. lanes forms the
// positions four at a time where the processor has AVX2 (the same sums); false makes them one
// at a time.
void ma57AssembleChildScattered(double *front, int64_t nfront, const int64_t *pos, int64_t m, const double *cb,
                                bool lanes);

// Makes a front cache ready for a fresh factorization of an analysis with n variables, nsteps
// steps and sp entries (or gives null: no context, or an order beyond 32 bits): the records of
// another analysis go, a block that ran out of room grows within the budget (or, at the budget,
// its records start afresh). May jump when memory runs out, so it runs before the kernel works
// in KEEP.
LDL_ma57FrontCache *ma57PrepareFrontCache(QBX_context *ctx, LDL_ma57FrontCache *cache, int64_t n, int64_t nsteps,
                                          int64_t sp);

// Final pass over the factor blocks (2x2 off-diagonals to the tail).
void ma57FinishFactors(double *FACT, int64_t *IFACT);

// Symmetric scaling from a maximum-product matching (see ma57_scaling.cpp). The slot list of
// the permuted entries (values slots, row variables rows, lrow slots per pivot position, perm
// the variable at each position, all 1-based variables) is multiplied in place by the factors
// of its row and column; factors (n) receives them. rwork (lrwork reals) and iwork (liwork
// integers) are scratch: 3N + 2s' reals and 5N + 2s' + 1 integers always suffice. Returns
// false (all factors 1, nothing scaled) when the scratch is too short.
bool ma57MatchingScaling(int64_t n, double *slots, const int64_t *rows, const int64_t *lrow,
                         const int64_t *perm, double *factors, double *rwork, int64_t lrwork,
                         int64_t *iwork, int64_t liwork);

// Pivot positions (1-based, into position[0..n-1]) for a pattern whose first lead variables are
// pairwise unconnected: see ma57_leading_order.cpp. False (position then holds no order) when
// they are not, when its temporary memory is not available, or when MA57AD's forecast of
// elimination operations (RINFO(2)) for that order as given is sure to be no less than
// opsToBeat (HUGE_VAL: no bound); the caller then orders as usual.
bool ma57LeadingIndependentOrder(QBX_context *ctx, int64_t n, int64_t ne, const int32_t *irn, const int32_t *jcn,
                                 int64_t lead, double opsToBeat, int64_t *position);

// Adjacency lists of both triangles of a pattern (1-based IRN/JCN; diagonal and out-of-range
// entries left out, repeated entries kept): the neighbours (0-based) of variable v are
// adj[start[v] .. start[v+1]-1]. start (n+1 entries), adj and fill (n entries, the list
// lengths) are taken from sc; false when they are not available.
template <class Index>
bool ma57AdjacencyLists(MA57_scratch &sc, int64_t n, int64_t ne, const int32_t *irn, const int32_t *jcn,
                        int64_t **startOut, Index **adjOut, int64_t **fillOut) {
  int64_t *start = sc.get<int64_t>(static_cast<uint64_t>(n + 1));
  if (start == nullptr) return false;
  for (int64_t k = 0; k < ne; ++k) {
    const int64_t i = irn[k], j = jcn[k];
    if (i < 1 || j < 1 || i > n || j > n || i == j) continue;
    ++start[i];
    ++start[j];
  }
  for (int64_t v = 0; v < n; ++v) start[v + 1] += start[v];
  Index *adj = sc.get<Index>(static_cast<uint64_t>(start[n]));
  int64_t *fill = sc.get<int64_t>(static_cast<uint64_t>(n));
  if (adj == nullptr || fill == nullptr) return false;
  for (int64_t k = 0; k < ne; ++k) {
    const int64_t i = irn[k] - 1, j = jcn[k] - 1;
    if (i < 0 || j < 0 || i >= n || j >= n || i == j) continue;
    adj[start[i] + fill[i]++] = static_cast<Index>(j);
    adj[start[j] + fill[j]++] = static_cast<Index>(i);
  }
  *startOut = start;
  *adjOut = adj;
  *fillOut = fill;
  return true;
}

// Pivot positions (1-based, into position[0..n-1]) by nested dissection of the pattern's graph
// (METIS), with pairs of neighbours merged first when mergePairs: see ma57_dissection.cpp.
// False (position unspecified) when the graph is too large for 32-bit indices, METIS fails or
// the temporary memory is not available.
bool ma57DissectionOrder(QBX_context *ctx, int64_t n, int64_t ne, const int32_t *irn, const int32_t *jcn,
                         bool mergePairs, int64_t *position);
