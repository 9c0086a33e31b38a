// Sorting and merging the model's entry lists into the merged derivative structures.
//
// The Jacobian and the Hessian are merged through packed 64-bit keys (second index, list index)
// in buckets of the first index: the buckets are small and sorted in cache, and the key arrays
// double as the position arrays afterwards, so no full permutation and no permuted copies of
// the lists are needed. When an index and a list index do not fit one key (lists beyond 2^32
// entries), a stable counting sort (sortTriplets) with a full permutation p[k] = sorted place of
// entry k serves instead; the residual Jacobian always takes that way. One pass over the sorted
// order gives each sorted place its merged index. Callback entries learn their merged indices
// through their list indices; the linear and quadratic entries are gathered to the front of
// the list, where the linear and quadratic structures view them.
#include "model/merged_structs.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "context/sort_utils.h"
#include "model/callback_record.h"
#include "model/grow.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "model/structure_build.h"

namespace {

// Runs body; a memory failure part-way leaves the lists half reordered, so it also sets the
// error state before the failure goes on to the caller's jump point. The work arrays go either
// way.
template <class Body>
void guarded(QBX_context *ctx, Body &&body) {
  QB_model *model = ctx->model;
  model->listsChanging = 0;
  int rc = runProtected(ctx, [&] {
    body();
    return 0;
  });
  freeLongArray(&model->mergePerm);
  freeLongArray(&model->mergeWork);
  freeIntArray(&model->mergeKeys);
  const bool halfDone = model->listsChanging != 0;
  model->listsChanging = 0;
  if (rc != 0) {
    // Memory that ran out before the lists were touched leaves the model as it was.
    if (halfDone || rc != QB_RC_NO_MEMORY) ctx->errorFlag = 1;
    ctx->solveState = 5;
    jumpBack(ctx, rc);
  }
}

// Called by a merge once every allocation it needs is made, right before it rewrites the lists.
void listsChangeFromHere(QB_model *model) { model->listsChanging = 1; }

// a[p[k]] = old a[k] for k < count, through the work buffer (count 64-bit slots). The
// iterations are independent, so the scattered stores overlap in memory instead of waiting on
// one another as a cycle-by-cycle walk would.
template <class T>
void permuteInPlace(T *a, const int64_t *p, int64_t count, int64_t *work) {
  if (count <= 0) return;  // an empty list may have no arrays at all
  static_assert(sizeof(T) <= sizeof(int64_t), "work slots hold one element");
  T *tmp = reinterpret_cast<T *>(work);
  for (int64_t k = 0; k < count; ++k) tmp[p[k]] = a[k];
  memcpy(a, tmp, static_cast<size_t>(count) * sizeof(T));
}

// Sorts the list (rows, cols) of count entries into model->mergePerm = sorted places.
void sortList(QBX_context *ctx, QB_model *model, int64_t count, int numRows, int numCols, int32_t *rows,
              int32_t *cols, double *values) {
  freeLongArray(&model->mergePerm);
  allocLongArray(ctx, &model->mergePerm, static_cast<uint64_t>(count > 0 ? count : 1));
  int64_t c = count;
  sortTriplets(ctx, 0, numRows, numCols, &c, rows, cols, values, model->mergePerm);
}

// Overwrites q (one entry per sorted place) with merged indices; returns the merged count and
// whether some pair repeated.
int64_t mergeSorted(int64_t count, const int32_t *rows, const int32_t *cols, int64_t *q, bool *repeated) {
  int64_t merged = -1;
  *repeated = false;
  for (int64_t s = 0; s < count; ++s) {
    if (s > 0 && rows[s] == rows[s - 1] && cols[s] == cols[s - 1]) {
      *repeated = true;
    } else {
      ++merged;
    }
    q[s] = merged;
  }
  return merged + 1;
}

void allocInts(QBX_context *ctx, int32_t **slot, int64_t count) {
  freeIntArray(slot);
  if (count > 0) allocIntArray(ctx, slot, static_cast<uint64_t>(count));
}
void allocLongs(QBX_context *ctx, int64_t **slot, int64_t count) {
  freeLongArray(slot);
  if (count > 0) allocLongArray(ctx, slot, static_cast<uint64_t>(count));
}
void allocDoubles(QBX_context *ctx, double **slot, int64_t count) {
  freeDoubleArray(slot);
  if (count > 0) allocDoubleArray(ctx, slot, static_cast<uint64_t>(count));
}

int64_t callbackJacTotal(const QB_model *model) {
  int64_t total = 0;
  for (int c = 0; c < model->numCallbacks; ++c) total += model->callbacks[c]->nnzJ > 0 ? model->callbacks[c]->nnzJ : 0;
  return total;
}

[[noreturn]] void listMismatch(QBX_context *ctx) {
  printMessage(ctx, "ERROR: The model's Jacobian entries do not match its linear, quadratic and callback parts.\n");
  jumpBack(ctx, QB_RC_INTERNAL_FAILURE);
}

// Lays the Jacobian list out again after a solve: the linear terms of that solve, the quadratic
// entries, the callback entries read back from the merged structure, the entries added since;
// then applies the pending deletions and gives every callback entry its new list index. The
// callbacks of the last merge have no list indices (the merge's trim dropped them); a callback
// registered since (after a first solve whose preparation failed past the merge) has its entries
// among those added since, with their list indices and source kinds. Such a first solve may also
// be followed by quadratic constraint terms and L2-norm constraints: with quadAgain the
// quadratic entries are made anew from the quadratic structure instead of kept.
void rebuildJacobianList(QBX_context *ctx, QB_model *model, bool quadAgain) {
  QB_linear_struct *ls = model->linearStruct;
  QB_quadratic_struct *qs = model->quadraticStruct;
  const int64_t lin = ls->conCountAtSolve;
  const int64_t quad = qs->quadJacCount;
  const int64_t atSolve = model->jacEntryCountAtSolve;
  int64_t merged = 0, since = 0;
  for (int c = 0; c < model->numCallbacks; ++c) {
    const QB_callback *cb = model->callbacks[c];
    if (cb->nnzJ > 0) (cb->jacEntryPos == nullptr ? merged : since) += cb->nnzJ;
  }
  if (lin + quad + merged != atSolve || atSolve + since > model->jacEntryCount) listMismatch(ctx);
  growJacEntryList(ctx, 0);  // every array holds jacEntryCount entries
  int32_t *cons = model->jacEntryCons, *vars = model->jacEntryVars, *src = model->jacEntrySource;
  for (int64_t k = 0; k < lin; ++k) src[k] = 1;
  const int64_t keptQuad = quadAgain ? 0 : quad;
  for (int64_t k = lin; k < lin + keptQuad; ++k) src[k] = 2;
  int64_t at = lin + keptQuad;
  for (int c = 0; c < model->numCallbacks; ++c) {
    QB_callback *cb = model->callbacks[c];
    if (cb->jacEntryPos != nullptr) continue;
    for (int64_t i = 0; i < cb->nnzJ; ++i, ++at) {
      int64_t pos = cb->jacMergedPos[i];
      if (pos < 0 || pos >= ctx->nnzJ) listMismatch(ctx);
      cons[at] = ctx->jacIndexCons[pos];
      vars[at] = ctx->jacIndexVars[pos];
      src[at] = 3;
    }
  }
  if (quadAgain) {
    // The entries added since close the gap the quadratic entries leave.
    for (int64_t k = atSolve; k < model->jacEntryCount; ++k) {
      const int64_t w = k - quad;
      cons[w] = cons[k];
      vars[w] = vars[k];
      src[w] = src[k];
      if (src[k] == 1) model->jacEntryCoefs[w] = model->jacEntryCoefs[k];
    }
    for (int c = 0; c < model->numCallbacks; ++c) {
      QB_callback *cb = model->callbacks[c];
      if (cb->jacEntryPos != nullptr)
        for (int64_t i = 0; i < cb->nnzJ; ++i) cb->jacEntryPos[i] -= quad;
    }
    model->jacEntryCount -= quad;
    model->jacEntryCountAtSolve -= quad;
    qs->quadJacCount = 0;
  }
  const int64_t before = model->jacEntryCount;
  setupLinearStruct(ls);
  // setupLinearStruct moved every entry behind the linear terms down by the number of deleted
  // terms.
  const int64_t dropped = before - model->jacEntryCount;
  at = lin - dropped + keptQuad;
  for (int c = 0; c < model->numCallbacks; ++c) {
    QB_callback *cb = model->callbacks[c];
    if (cb->nnzJ <= 0) continue;
    if (cb->jacEntryPos != nullptr) {
      for (int64_t i = 0; i < cb->nnzJ; ++i) cb->jacEntryPos[i] -= dropped;
      continue;
    }
    allocLongArray(ctx, &cb->jacEntryPos, static_cast<uint64_t>(cb->nnzJ));
    for (int64_t i = 0; i < cb->nnzJ; ++i) cb->jacEntryPos[i] = at++;
  }
  if (quadAgain) setupQuadraticStruct(qs);
}

// A first solve whose preparation failed past the Hessian merge may be followed by Hessian
// entries (quadratic terms, callback patterns); the list is then laid out again as before a merge
// and merged anew. The quadratic terms of the merge lead the list, the callback entries of the
// merge are read back from the merged pattern, the entries added since follow with their source
// kinds. A merge without the exact Hessian keeps no pattern to read them from, and needs none:
// the model is then never solved with the exact Hessian (keepHessianOfTheMerge), so nothing reads
// where its callback entries go, and they come back as entries on (0, 0).
void layHessianListOutAgain(QBX_context *ctx, QB_model *model) {
  const int m = ctx->numCons;
  const int64_t atMerge = model->hessEntryCountMerged, count = model->hessEntryCount;
  const bool exact = model->hessMergedInexact == 0;
  // Positions of the merge are merged indices or sorted places, below the merge's entry count;
  // those of a pattern set since are list indices behind it.
  auto mergedEntries = [&](const QB_callback *cb) { return cb->nnzH > 0 && cb->hessPos[0] < atMerge; };
  int64_t merged = 0;
  for (int c = 0; c < model->numCallbacks; ++c)
    if (mergedEntries(model->callbacks[c])) merged += model->callbacks[c]->nnzH;
  growHessEntryList(ctx, 0);  // every array holds hessEntryCount entries
  listsChangeFromHere(model);
  int32_t *v1 = model->hessEntryVars1, *v2 = model->hessEntryVars2, *owner = model->hessEntryOwner;
  int32_t *src = model->hessEntrySource;
  double *coefs = model->hessEntryCoefs;
  const int64_t kept = hessianTermsLaidOut(ctx, model).lead;
  if (kept < 0 || kept + merged > atMerge) listMismatch(ctx);
  for (int64_t k = 0; k < kept; ++k) src[k] = 2;
  int64_t at = kept;
  for (int c = 0; c < model->numCallbacks; ++c) {
    QB_callback *cb = model->callbacks[c];
    if (!mergedEntries(cb)) continue;
    for (int64_t i = 0; i < cb->nnzH; ++i, ++at) {
      const int64_t q = cb->hessPos[i];
      if (exact && (q < 0 || q >= ctx->nnzH)) listMismatch(ctx);
      v1[at] = exact ? ctx->hessIndexRows[q] : 0;
      v2[at] = exact ? ctx->hessIndexCols[q] : 0;
      coefs[at] = 0.0;
      owner[at] = m;
      src[at] = 3;
      cb->hessPos[i] = at;
    }
  }
  // The entries added since close the gap that the merge's repeated terms left.
  const int64_t gap = atMerge - at;
  for (int64_t k = atMerge; k < count; ++k) {
    v1[k - gap] = v1[k];
    v2[k - gap] = v2[k];
    coefs[k - gap] = coefs[k];
    owner[k - gap] = owner[k];
    src[k - gap] = src[k];
  }
  for (int c = 0; c < model->numCallbacks; ++c) {
    QB_callback *cb = model->callbacks[c];
    if (cb->nnzH > 0 && cb->hessPos[0] >= atMerge)
      for (int64_t i = 0; i < cb->nnzH; ++i) cb->hessPos[i] -= gap;
  }
  model->hessEntryCount = count - gap;
}

// The same for the residual Jacobian: its merge kept the linear terms at the front and the
// merged pattern the callback entries are read back from; the entries added since follow.
void layRsdJacobianListOutAgain(QBX_context *ctx, QB_model *model) {
  const GN_hessian &gn = ctx->gnHessian;
  const int64_t atMerge = model->rsdJacEntryCountAtSolve;
  auto mergedEntries = [&](const QB_callback *cb) { return cb->rsdJacNnz > 0 && cb->rsdJacPos[0] < atMerge; };
  int64_t merged = 0;
  for (int c = 0; c < model->numCallbacks; ++c)
    if (mergedEntries(model->callbacks[c])) merged += model->callbacks[c]->rsdJacNnz;
  const int64_t lin = atMerge - merged;
  if (lin < 0 || lin > model->linearStruct->rsdCount) listMismatch(ctx);
  growRsdJacEntryList(ctx, 0);  // every array holds rsdJacEntryCount entries
  listsChangeFromHere(model);
  int32_t *src = model->rsdJacEntrySource;
  for (int64_t k = 0; k < lin; ++k) src[k] = 1;
  int64_t at = lin;
  for (int c = 0; c < model->numCallbacks; ++c) {
    QB_callback *cb = model->callbacks[c];
    if (!mergedEntries(cb)) continue;
    for (int64_t i = 0; i < cb->rsdJacNnz; ++i, ++at) {
      const int64_t q = cb->rsdJacPos[i];
      if (q < 0 || q >= gn.rsdJacTotalNnz) listMismatch(ctx);
      model->rsdJacEntryRsds[at] = static_cast<int32_t>(gn.rsdJacRows[q]);
      model->rsdJacEntryVars[at] = static_cast<int32_t>(gn.rsdJacCols[q]);
      model->rsdJacEntryCoefs[at] = 0.0;
      src[at] = 3;
      cb->rsdJacPos[i] = at;
    }
  }
}

// Number of bits that hold the values 0..v (at least 1).
int bitsFor(uint64_t v) {
  int b = 1;
  while (b < 64 && (v >> b) != 0) ++b;
  return b;
}

// The merge through packed keys: every entry k of row r becomes the key (column, k, source kind)
// in r's bucket; sorting a bucket orders its entries by column and, for a repeated pair, by list
// index, which is the order of a stable sort by (row, column). The buckets are small and sorted
// in cache, the lists are read once in list order, and the work space is one key per entry:
// the key array then holds each sorted place's merged index and becomes the position array of
// the linear and quadratic entries, so no permutation array and no permuted copies are needed.
// The list arrays are refilled from the merged pairs through the positions, so no permuted
// copies of them are made either.
void mergeJacobianByKeys(QBX_context *ctx, QB_model *model, int kBits) {
  const int m = ctx->numCons;
  QB_linear_struct *ls = model->linearStruct;
  QB_quadratic_struct *qs = model->quadraticStruct;
  const int64_t count = model->jacEntryCount;
  const int64_t lin = ls->conCount, quad = qs->quadJacCount;
  int32_t *cons = model->jacEntryCons, *vars = model->jacEntryVars;
  double *coefs = model->jacEntryCoefs;
  const uint64_t kMask = (static_cast<uint64_t>(1) << kBits) - 1;

  // The structures of an earlier build go first (a rebuild has read what it needed of them),
  // so they are never alive beside the work space.
  freeLongArray(&model->jacEntryPos);
  ls->conJacPos = nullptr;
  qs->quadJacPos = nullptr;
  freeIntArray(&ctx->jacIndexCons);
  freeIntArray(&ctx->jacIndexVars);
  freeDoubleArray(&ctx->jacValues);
  ctx->nnzJ = 0;

  int64_t cbTotal = callbackJacTotal(model);
  // Row bounds (m + 2 slots), then (list index, merged index) of every callback entry.
  freeLongArray(&model->mergeWork);
  allocLongArray(ctx, &model->mergeWork, static_cast<uint64_t>(m) + 2 + 2 * static_cast<uint64_t>(cbTotal));
  int64_t *start = model->mergeWork;
  int64_t *pairs = start + m + 2;
  for (int64_t k = 0; k < count; ++k) ++start[cons[k] + 2];
  for (int r = 0; r < m; ++r) start[r + 2] += start[r + 1];
  freeLongArray(&model->mergePerm);
  allocLongArray(ctx, &model->mergePerm, static_cast<uint64_t>(count));
  uint64_t *key = reinterpret_cast<uint64_t *>(model->mergePerm);
  {
    const int32_t *src = model->jacEntrySource;
    for (int64_t k = 0; k < count; ++k)
      key[start[cons[k] + 1]++] = (static_cast<uint64_t>(vars[k]) << kBits) | (static_cast<uint64_t>(k) << 2) |
                                  static_cast<uint64_t>(src[k] & 3);
  }
  // start[r] .. start[r + 1] is row r's bucket now.
  for (int r = 0; r < m; ++r) std::sort(key + start[r], key + start[r + 1]);

  int64_t nnzJ = 0;
  for (int r = 0; r < m; ++r) {
    uint64_t prev = ~static_cast<uint64_t>(0);
    for (int64_t s = start[r]; s < start[r + 1]; ++s) {
      const uint64_t c = key[s] >> kBits;
      if (c != prev) ++nnzJ;
      prev = c;
    }
  }
  // Everything the rest needs is allocated before the lists change, so that running out of
  // memory leaves them as they were.
  freeIntArray(&model->mergeKeys);
  if (lin > 0) allocIntArray(ctx, &model->mergeKeys, 2 * static_cast<uint64_t>(lin));
  allocInts(ctx, &ctx->jacIndexCons, nnzJ);
  allocInts(ctx, &ctx->jacIndexVars, nnzJ);
  allocInts(ctx, &ctx->jacRowCount, m);
  allocLongs(ctx, &ctx->jacRowStart, static_cast<int64_t>(m) + 1);
  allocDoubles(ctx, &ctx->jacValues, nnzJ);
  for (int c = 0; c < model->numCallbacks; ++c) {
    QB_callback *cb = model->callbacks[c];
    if (cb->nnzJ > 0 && cb->jacMergedPos == nullptr)
      allocLongArray(ctx, &cb->jacMergedPos, static_cast<uint64_t>(cb->nnzJ));
  }
  listsChangeFromHere(model);
  freeIntArray(&model->jacEntrySource);  // the kinds travel in the keys

  // The linear coefficients in sorted order, through a work array.
  int64_t w = 0;
  if (lin > 0) {
    char *tmp = reinterpret_cast<char *>(model->mergeKeys);
    for (int64_t s = 0; s < count; ++s) {
      if ((key[s] & 3) != 1) continue;
      if (w == lin) listMismatch(ctx);
      memcpy(tmp + w * sizeof(double), &coefs[(key[s] & kMask) >> 2], sizeof(double));
      ++w;
    }
    memcpy(coefs, tmp, static_cast<size_t>(w) * sizeof(double));
    freeIntArray(&model->mergeKeys);
  }
  if (w != lin) listMismatch(ctx);

  // Sorted place s: row and column into the lists at s, its merged index (with the kind) into
  // its key; callback entries note their merged index by list index.
  int64_t q = -1, np = 0;
  for (int r = 0; r < m; ++r) {
    uint64_t prev = ~static_cast<uint64_t>(0);
    for (int64_t s = start[r]; s < start[r + 1]; ++s) {
      const uint64_t x = key[s];
      const uint64_t c = x >> kBits;
      if (c != prev) {
        ++q;
        ctx->jacIndexCons[q] = r;
        ctx->jacIndexVars[q] = static_cast<int32_t>(c);
        ++ctx->jacRowCount[r];
        prev = c;
      }
      if ((x & 3) == 3) {
        if (np == cbTotal) listMismatch(ctx);
        pairs[2 * np] = static_cast<int64_t>((x & kMask) >> 2);
        pairs[2 * np + 1] = q;
        ++np;
      }
      key[s] = (static_cast<uint64_t>(q) << 2) | (x & 3);
    }
  }
  ctx->jacRowStart[0] = 0;
  for (int r = 0; r < m; ++r) ctx->jacRowStart[r + 1] = ctx->jacRowStart[r] + ctx->jacRowCount[r];
  ctx->nnzJ = nnzJ;

  // Callback entries: merged index by list index, through the pairs ordered by list index.
  if (np != cbTotal) listMismatch(ctx);
  if (cbTotal > 0) {
    struct Pair {
      int64_t k, q;
    };
    static_assert(sizeof(Pair) == 2 * sizeof(int64_t), "pairs are two slots");
    Pair *pr = reinterpret_cast<Pair *>(pairs);
    std::sort(pr, pr + np, [](const Pair &a, const Pair &b) { return a.k < b.k; });
    for (int c = 0; c < model->numCallbacks; ++c) {
      QB_callback *cb = model->callbacks[c];
      if (cb->nnzJ <= 0) continue;
      for (int64_t i = 0; i < cb->nnzJ; ++i) {
        const int64_t k = cb->jacEntryPos[i];
        const Pair *at = std::lower_bound(pr, pr + np, k, [](const Pair &a, int64_t v) { return a.k < v; });
        if (at == pr + np || at->k != k) listMismatch(ctx);
        cb->jacMergedPos[i] = at->q;
      }
    }
  }
  freeLongArray(&model->mergeWork);

  // Linear places to the front, quadratic places behind them, both in sorted order. The list
  // arrays are free until they are refilled from the merged pairs, so the quadratic places wait
  // in them (low and high halves).
  int64_t t = 0;
  w = 0;
  for (int64_t s = 0; s < count; ++s) {
    const uint64_t x = key[s];
    if ((x & 3) == 1) {
      key[w++] = x >> 2;
    } else if ((x & 3) == 2) {
      if (t == quad) listMismatch(ctx);
      cons[t] = static_cast<int32_t>(static_cast<uint32_t>(x >> 2));
      vars[t] = static_cast<int32_t>(static_cast<uint32_t>(x >> 34));
      ++t;
    }
  }
  if (w != lin || t != quad) listMismatch(ctx);
  int64_t *pos = model->mergePerm;
  for (int64_t e = 0; e < quad; ++e)
    pos[lin + e] = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(vars[e])) << 32) |
                                        static_cast<uint32_t>(cons[e]));
  for (int64_t e = 0; e < lin + quad; ++e) {
    cons[e] = ctx->jacIndexCons[pos[e]];
    vars[e] = ctx->jacIndexVars[pos[e]];
  }
  model->jacEntryPos = pos;
  model->mergePerm = nullptr;
}

// After a merge only the linear and quadratic entries lead the list and are read from it: the
// callback entries are read back from the merged structure when the list is laid out again
// (which also gives every callback entry its list index anew), and growth goes by each block's
// real size. The blocks keep just those entries, and the callbacks' list indices go.
void trimJacobianList(QB_model *model, int64_t lin, int64_t quad) {
  const uint64_t lead = static_cast<uint64_t>(lin + quad);
  shrinkKeep(&model->jacEntryCons, lead);
  shrinkKeep(&model->jacEntryVars, lead);
  shrinkKeep(&model->jacEntryCoefs, static_cast<uint64_t>(lin));
  shrinkKeep(&model->jacEntryPos, lead + 1);
  for (int c = 0; c < model->numCallbacks; ++c) freeLongArray(&model->callbacks[c]->jacEntryPos);
}

// The general merge: a stable counting sort of the list with a full permutation, which the
// lists then follow. Used only when a list index and a column do not fit one 64-bit key.
void mergeJacobianByPermutation(QBX_context *ctx, QB_model *model) {
  const int m = ctx->numCons, n = ctx->numVars;
  QB_linear_struct *ls = model->linearStruct;
  QB_quadratic_struct *qs = model->quadraticStruct;
  const int64_t count = model->jacEntryCount;
  int32_t *cons = model->jacEntryCons, *vars = model->jacEntryVars, *src = model->jacEntrySource;
  double *coefs = model->jacEntryCoefs;
  listsChangeFromHere(model);  // this rare path (lists beyond 2^32 entries) allocates as it goes
  sortList(ctx, model, count, m, n, cons, vars, nullptr);
  int64_t *p = model->mergePerm;
  allocLongArray(ctx, &model->mergeWork, static_cast<uint64_t>(count > 0 ? count : 1));
  permuteInPlace(src, p, count, model->mergeWork);
  if (ls->conCount > 0) permuteInPlace(coefs, p, count, model->mergeWork);
  freeLongArray(&model->mergeWork);
  for (int c = 0; c < model->numCallbacks; ++c) {
    QB_callback *cb = model->callbacks[c];
    if (cb->nnzJ <= 0) continue;
    if (cb->jacMergedPos == nullptr) allocLongArray(ctx, &cb->jacMergedPos, static_cast<uint64_t>(cb->nnzJ));
    for (int64_t i = 0; i < cb->nnzJ; ++i) cb->jacMergedPos[i] = p[cb->jacEntryPos[i]];
  }

  int64_t *q = p;
  bool repeated = false;
  const int64_t nnzJ = mergeSorted(count, cons, vars, q, &repeated);
  if (repeated)
    for (int c = 0; c < model->numCallbacks; ++c) {
      QB_callback *cb = model->callbacks[c];
      for (int64_t i = 0; i < cb->nnzJ; ++i) cb->jacMergedPos[i] = q[cb->jacMergedPos[i]];
    }
  allocInts(ctx, &ctx->jacIndexCons, nnzJ);
  allocInts(ctx, &ctx->jacIndexVars, nnzJ);
  allocInts(ctx, &ctx->jacRowCount, m);
  allocLongs(ctx, &ctx->jacRowStart, static_cast<int64_t>(m) + 1);
  allocDoubles(ctx, &ctx->jacValues, nnzJ);
  for (int64_t s = 0; s < count; ++s) {
    if (s > 0 && q[s] == q[s - 1]) continue;
    ctx->jacIndexCons[q[s]] = cons[s];
    ctx->jacIndexVars[q[s]] = vars[s];
    ++ctx->jacRowCount[cons[s]];
  }
  ctx->jacRowStart[0] = 0;
  for (int c = 0; c < m; ++c) ctx->jacRowStart[c + 1] = ctx->jacRowStart[c] + ctx->jacRowCount[c];
  ctx->nnzJ = nnzJ;

  // Linear entries to the front (still sorted), the quadratic ones right behind them.
  const int64_t lin = ls->conCount, quad = qs->quadJacCount;
  allocLongs(ctx, &model->jacEntryPos, lin + quad + 1);
  if (quad > 0) {
    allocLongArray(ctx, &model->mergeWork, static_cast<uint64_t>(quad));
    allocIntArray(ctx, &model->mergeKeys, static_cast<uint64_t>(2 * quad));
  }
  int64_t w = 0, t = 0;
  for (int64_t s = 0; s < count; ++s) {
    if (src[s] == 1) {
      cons[w] = cons[s];
      vars[w] = vars[s];
      coefs[w] = coefs[s];
      model->jacEntryPos[w] = q[s];
      ++w;
    } else if (src[s] == 2) {
      model->mergeKeys[2 * t] = cons[s];
      model->mergeKeys[2 * t + 1] = vars[s];
      model->mergeWork[t] = q[s];
      ++t;
    }
  }
  if (w != lin || t != quad) listMismatch(ctx);
  for (int64_t e = 0; e < quad; ++e) {
    cons[lin + e] = model->mergeKeys[2 * e];
    vars[lin + e] = model->mergeKeys[2 * e + 1];
    model->jacEntryPos[lin + e] = model->mergeWork[e];
  }
  freeIntArray(&model->jacEntrySource);
}

// The Hessian merge through packed keys. Every entry k with first index i becomes the key
// (second index, k) in i's bucket; sorting the buckets gives the order of a stable sort by both
// indices, and one walk over it gives each entry its merged index (exact Hessian) or its sorted
// place (otherwise), q. The same walk scatters (q, k) into owner buckets: objective terms, then
// constraint 0, 1, ..., callback entries last. Each owner bucket is then already ordered by pair
// and list index, so the lists are gathered once into their final order. Work space: two keys
// per entry; the second key array becomes the position array of the quadratic terms.
// On return the lists are in owner order, model->mergePerm holds q of every place, the callback
// entries have their positions, and the exact Hessian's pattern is in the context.
void mergeHessianByKeys(QBX_context *ctx, QB_model *model, int kBits, bool *repeated) {
  const int m = ctx->numCons, n = ctx->numVars;
  const int64_t count = model->hessEntryCount;
  const bool exact = ctx->workingHessopt == 1;
  int32_t *v1 = model->hessEntryVars1, *v2 = model->hessEntryVars2, *owner = model->hessEntryOwner;
  double *coefs = model->hessEntryCoefs;
  const uint64_t kMask = (static_cast<uint64_t>(1) << kBits) - 1;

  freeIntArray(&ctx->hessIndexRows);
  freeIntArray(&ctx->hessIndexCols);
  ctx->nnzH = 0;

  // First keys, then the bounds of the n first-index buckets, then the m + 3 owner buckets.
  const uint64_t slots = static_cast<uint64_t>(count) + static_cast<uint64_t>(n) + 2 + static_cast<uint64_t>(m) + 3;
  freeLongArray(&model->mergeWork);
  allocLongArray(ctx, &model->mergeWork, slots);
  uint64_t *key = reinterpret_cast<uint64_t *>(model->mergeWork);
  int64_t *start = model->mergeWork + count;
  int64_t *ownerStart = start + n + 2;
  for (int64_t k = 0; k < count; ++k) {
    if (v1[k] < 0 || v1[k] >= n || v2[k] < 0 || v2[k] >= n || owner[k] < -1 || owner[k] > m) listMismatch(ctx);
    ++start[v1[k] + 2];
    ++ownerStart[owner[k] + 2];
  }
  for (int r = 0; r < n; ++r) start[r + 2] += start[r + 1];
  for (int o = 0; o <= m; ++o) ownerStart[o + 2] += ownerStart[o + 1];
  for (int64_t k = 0; k < count; ++k)
    key[start[v1[k] + 1]++] = (static_cast<uint64_t>(v2[k]) << kBits) | static_cast<uint64_t>(k);
  // start[r] .. start[r + 1] is bucket r now.
  for (int r = 0; r < n; ++r)
    if (start[r + 1] - start[r] > 1) std::sort(key + start[r], key + start[r + 1]);

  // The exact Hessian's pattern is written in merged order during the walk, and later gives
  // the sorted lists their indices without a gather.
  int64_t nnzH = 0;
  if (exact) {
    for (int r = 0; r < n; ++r) {
      uint64_t prev = ~static_cast<uint64_t>(0);
      for (int64_t s = start[r]; s < start[r + 1]; ++s) {
        const uint64_t c = key[s] >> kBits;
        if (c != prev) ++nnzH;
        prev = c;
      }
    }
    allocInts(ctx, &ctx->hessIndexRows, nnzH);
    allocInts(ctx, &ctx->hessIndexCols, nnzH);
  }
  int32_t *rowsH = ctx->hessIndexRows, *colsH = ctx->hessIndexCols;
  freeLongArray(&model->mergePerm);
  allocLongArray(ctx, &model->mergePerm, static_cast<uint64_t>(count));
  allocDoubles(ctx, &ctx->hessValues, exact ? nnzH : 0);
  // Every allocation is made: from here on the lists change.
  listsChangeFromHere(model);
  freeIntArray(&model->hessEntrySource);  // callback entries are told apart by their owner m
  uint64_t *place = reinterpret_cast<uint64_t *>(model->mergePerm);
  int64_t q = -1;
  *repeated = false;
  for (int r = 0; r < n; ++r) {
    uint64_t prev = ~static_cast<uint64_t>(0);
    for (int64_t s = start[r]; s < start[r + 1]; ++s) {
      const uint64_t x = key[s];
      const uint64_t c = x >> kBits;
      if (c != prev) {
        ++q;
        prev = c;
        if (exact) {
          rowsH[q] = r;
          colsH[q] = static_cast<int32_t>(c);
        }
      } else {
        *repeated = true;
      }
      const uint64_t k = x & kMask;
      const uint64_t qq = exact ? static_cast<uint64_t>(q) : static_cast<uint64_t>(s);
      place[ownerStart[owner[k] + 1]++] = (qq << kBits) | k;
    }
  }
  if (exact && nnzH != q + 1) listMismatch(ctx);
  // ownerStart[o + 1] is where owner o's bucket ends now (owners -1 .. m); the callback entries
  // (owner m) are last.
  const int64_t cbFirst = ownerStart[m];

  // Callback entries: list index -> q, through a table indexed by list index in the free first
  // keys; every other list index holds a mark, so a position that names no callback entry is
  // caught.
  {
    const uint64_t none = ~static_cast<uint64_t>(0);  // q < 2^(64 - kBits) never is
    memset(key, 0xff, static_cast<size_t>(count) * sizeof(uint64_t));
    for (int64_t t = cbFirst; t < count; ++t) key[place[t] & kMask] = place[t] >> kBits;
    int64_t seen = 0;
    for (int c = 0; c < model->numCallbacks; ++c) {
      QB_callback *cb = model->callbacks[c];
      int64_t *pos = cb->hessPos;
      for (int64_t i = 0; i < cb->nnzH; ++i) {
        const int64_t k = pos[i];
        if (k < 0 || k >= count || key[k] == none) listMismatch(ctx);
        pos[i] = static_cast<int64_t>(key[k]);
      }
      if (cb->nnzH > 0) seen += cb->nnzH;
    }
    if (seen != count - cbFirst) listMismatch(ctx);
  }

  // The lists in their final order: the coefficients gathered through the free first keys; the
  // indices read from the merged pattern (exact Hessian) or gathered too; the owners from the
  // owner buckets.
  double *tmpDouble = reinterpret_cast<double *>(key);
  for (int64_t t = 0; t < count; ++t) tmpDouble[t] = coefs[place[t] & kMask];
  memcpy(coefs, tmpDouble, static_cast<size_t>(count) * sizeof(double));
  if (!exact) {
    int32_t *tmpInt = reinterpret_cast<int32_t *>(key);
    for (int32_t *list : {v1, v2}) {
      for (int64_t t = 0; t < count; ++t) tmpInt[t] = list[place[t] & kMask];
      memcpy(list, tmpInt, static_cast<size_t>(count) * sizeof(int32_t));
    }
  }
  for (int64_t o = -1, t = 0; o <= m; ++o)
    for (; t < ownerStart[o + 1]; ++t) owner[t] = static_cast<int32_t>(o);
  freeLongArray(&model->mergeWork);
  for (int64_t t = 0; t < count; ++t) place[t] >>= kBits;
  if (exact) {
    const int64_t *qAt = model->mergePerm;
    for (int64_t t = 0; t < count; ++t) {
      v1[t] = rowsH[qAt[t]];
      v2[t] = colsH[qAt[t]];
    }
    ctx->nnzH = nnzH;
  }
}

// The general Hessian merge: a stable counting sort of the list with a full permutation, then
// a second, stable, counting sort by owner. Used only when a list index and an index or a merged
// index do not fit one 64-bit key. Leaves the same results as mergeHessianByKeys.
void mergeHessianByPermutation(QBX_context *ctx, QB_model *model, bool *repeated) {
  QB_quadratic_struct *qs = model->quadraticStruct;
  const int m = ctx->numCons, n = ctx->numVars;
  const int64_t count = model->hessEntryCount;
  int32_t *v1 = model->hessEntryVars1, *v2 = model->hessEntryVars2, *owner = model->hessEntryOwner;
  int32_t *src = model->hessEntrySource;
  double *coefs = model->hessEntryCoefs;

  sortList(ctx, model, count, n, n, v1, v2, nullptr);
  int64_t *p = model->mergePerm;
  const int64_t buckets = static_cast<int64_t>(m) + 2;
  allocLongArray(ctx, &model->mergeWork, static_cast<uint64_t>(2 * count + buckets));
  int64_t *work = model->mergeWork + count + buckets;
  permuteInPlace(src, p, count, work);
  permuteInPlace(owner, p, count, work);
  permuteInPlace(coefs, p, count, work);
  for (int c = 0; c < model->numCallbacks; ++c) {
    QB_callback *cb = model->callbacks[c];
    for (int64_t i = 0; i < cb->nnzH; ++i) cb->hessPos[i] = p[cb->hessPos[i]];
  }

  // p becomes q: sorted place -> merged index (exact Hessian), else the place itself.
  int64_t *q = p;
  *repeated = false;
  if (ctx->workingHessopt == 1) {
    int64_t nnzH = mergeSorted(count, v1, v2, q, repeated);
    allocInts(ctx, &ctx->hessIndexRows, nnzH);
    allocInts(ctx, &ctx->hessIndexCols, nnzH);
    for (int64_t s = 0; s < count; ++s) {
      ctx->hessIndexRows[q[s]] = v1[s];
      ctx->hessIndexCols[q[s]] = v2[s];
    }
    ctx->nnzH = nnzH;
    if (*repeated)
      for (int c = 0; c < model->numCallbacks; ++c) {
        QB_callback *cb = model->callbacks[c];
        for (int64_t i = 0; i < cb->nnzH; ++i) cb->hessPos[i] = q[cb->hessPos[i]];
      }
  } else {
    for (int64_t s = 0; s < count; ++s) q[s] = s;
    freeIntArray(&ctx->hessIndexRows);
    freeIntArray(&ctx->hessIndexCols);
    ctx->nnzH = 0;
  }
  freeIntArray(&model->hessEntrySource);

  if (qs->quadCount > 0) {
    // Stable order by owner: objective terms, then constraint 0, 1, ..., callback entries last.
    int64_t *dest = model->mergeWork;
    int64_t *start = dest + count;
    for (int64_t b = 0; b < buckets; ++b) start[b] = 0;
    for (int64_t s = 0; s < count; ++s) ++start[owner[s] + 1];
    int64_t run = 0;
    for (int64_t b = 0; b < buckets; ++b) {
      int64_t c = start[b];
      start[b] = run;
      run += c;
    }
    for (int64_t s = 0; s < count; ++s) dest[s] = start[owner[s] + 1]++;
    permuteInPlace(v1, dest, count, work);
    permuteInPlace(v2, dest, count, work);
    permuteInPlace(coefs, dest, count, work);
    permuteInPlace(owner, dest, count, work);
    permuteInPlace(q, dest, count, work);
  }
  freeLongArray(&model->mergeWork);
}

// The Hessian list is merged once per model: afterwards only its leading quadratic terms are
// read (the callback entries live on in the merged pattern and their records' positions), so
// the blocks keep just those, and the quadratic views follow the blocks.
void trimHessianList(QB_model *model, int64_t kept) {
  const uint64_t lead = static_cast<uint64_t>(kept);
  shrinkKeep(&model->hessEntryOwner, lead);
  shrinkKeep(&model->hessEntryVars1, lead);
  shrinkKeep(&model->hessEntryVars2, lead);
  shrinkKeep(&model->hessEntryCoefs, lead);
  shrinkKeep(&model->hessEntryPos, lead);
  QB_quadratic_struct *qs = model->quadraticStruct;
  if (kept > 0) {
    qs->quadIndexVars1 = model->hessEntryVars1;
    qs->quadIndexVars2 = model->hessEntryVars2;
    qs->quadCoefs = model->hessEntryCoefs;
    qs->quadHessPos = model->hessEntryPos;
    qs->quadIndexCons = model->hessEntryOwner;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

HessianTerms hessianTermsLaidOut(const QBX_context *ctx, const QB_model *model) {
  const int64_t terms = model->quadraticStruct->quadCount;
  const int32_t *src = model->hessEntrySource;
  // A list without source kinds holds the terms of a merge alone (a child's copy too).
  if (src == nullptr) return {terms, model->hessEntryCount};
  if (ctx->solvedState == 0 && model->hessMergedForSolve == 0) return {0, 0};
  const int64_t since = model->hessEntryCountMerged;
  int64_t added = 0;
  for (int64_t k = since; k < model->hessEntryCount; ++k) added += src[k] == 2 ? 1 : 0;
  return {terms - added, since};
}

void buildHessianStructure(QBX_context *ctx, QB_model *model) {
  QB_quadratic_struct *qs = model->quadraticStruct;
  const int64_t count = model->hessEntryCount;
  if (count == 0) {
    ctx->nnzH = 0;
    return;
  }
  guarded(ctx, [&] {
    const int m = ctx->numCons, n = ctx->numVars;
    growHessEntryList(ctx, 0);  // owners and coefficients cover the callback entries too
    int32_t *v1 = model->hessEntryVars1, *v2 = model->hessEntryVars2, *owner = model->hessEntryOwner;
    const int32_t *src = model->hessEntrySource;
    double *coefs = model->hessEntryCoefs;
    for (int64_t k = 0; k < count; ++k)
      if (src[k] == 3) owner[k] = m;

    const int kBits = bitsFor(static_cast<uint64_t>(count - 1));
    const int vBits = bitsFor(static_cast<uint64_t>(n > 0 ? n - 1 : 0));
    bool repeated = false;
    const bool byKeys = kBits + vBits <= 64 && 2 * kBits <= 64;
    if (byKeys) {
      mergeHessianByKeys(ctx, model, kBits, &repeated);
    } else {
      listsChangeFromHere(model);  // this rare path (lists beyond 2^32 entries) allocates as it goes
      mergeHessianByPermutation(ctx, model, &repeated);
    }
    // The lists are in owner order now, and q (model->mergePerm) holds each place's merged
    // index (exact Hessian) or its sorted place.
    int64_t *q = model->mergePerm;

    const int64_t terms = qs->quadCount;
    if (terms > 0) {
      // Terms of one owner on one pair merge when the exact Hessian merged their pair.
      int64_t kept = terms;
      if (ctx->workingHessopt == 1 && repeated) {
        int64_t w = 0;
        for (int64_t t = 1; t < terms; ++t) {
          if (owner[t] == owner[w] && v1[t] == v1[w] && v2[t] == v2[w]) {
            coefs[w] += coefs[t];
          } else {
            ++w;
            owner[w] = owner[t];
            v1[w] = v1[t];
            v2[w] = v2[t];
            coefs[w] = coefs[t];
            q[w] = q[t];
          }
        }
        kept = w + 1;
      }
      // The place array becomes the terms' position array (its first kept entries).
      freeLongArray(&model->hessEntryPos);
      model->hessEntryPos = q;
      model->mergePerm = nullptr;
      int64_t objTerms = 0;
      while (objTerms < kept && owner[objTerms] < 0) ++objTerms;
      qs->quadCount = kept;
      qs->objQuadCount = objTerms;
      qs->conQuadCount = kept - objTerms;
      qs->quadIndexVars1 = v1;
      qs->quadIndexVars2 = v2;
      qs->quadCoefs = coefs;
      qs->quadHessPos = model->hessEntryPos;
      qs->quadIndexCons = owner;
      qs->objQuadRange[0] = 0;
      qs->objQuadRange[1] = objTerms;
      int64_t t = 0;
      for (int c = 0; c <= m; ++c) {
        while (t < kept && owner[t] < c) ++t;
        qs->conQuadStart[c] = t;
      }
    }
    trimHessianList(model, terms > 0 ? qs->quadCount : 0);
    if (!byKeys) allocDoubles(ctx, &ctx->hessValues, ctx->nnzH);
  });
}

void buildJacobianStructure(QBX_context *ctx, QB_model *model, int recomputeCallbackPositions) {
  const int m = ctx->numCons, n = ctx->numVars;
  if (m == 0) {
    ctx->nnzJ = 0;
    return;
  }
  QB_linear_struct *ls = model->linearStruct;
  QB_quadratic_struct *qs = model->quadraticStruct;
  const bool child = ctx->isNodeSubproblem != 0 || ctx->isRelaxModel != 0;
  const bool firstBuild = recomputeCallbackPositions == 1 && !child && ctx->solvedState == 0;
  guarded(ctx, [&] {
    if (firstBuild) {
      // The quadratic constraints' entries join the list once, even when a preparation that
      // failed later is run again.
      if (model->quadJacSetUp == 0) setupQuadraticStruct(qs);
      model->quadJacSetUp = 1;
    } else {
      listsChangeFromHere(model);
      // A first solve again (its last preparation failed past this merge): quadratic terms and
      // L2-norm constraints may have come since.
      rebuildJacobianList(ctx, model, ctx->solvedState == 0 && !child);
    }
    growJacEntryList(ctx, 0);
    allocInts(ctx, &qs->quadJacCounts, m);
    allocLongs(ctx, &qs->quadJacStart, static_cast<int64_t>(m) + 1);
    const int64_t count = model->jacEntryCount;
    int32_t *cons = model->jacEntryCons, *vars = model->jacEntryVars;
    double *coefs = model->jacEntryCoefs;

    const int kBits = bitsFor(static_cast<uint64_t>(count > 0 ? count - 1 : 0)) + 2;
    const int cBits = bitsFor(static_cast<uint64_t>(n > 0 ? n - 1 : 0));
    if (count > 0 && kBits + cBits <= 64)
      mergeJacobianByKeys(ctx, model, kBits);
    else
      mergeJacobianByPermutation(ctx, model);
    const int64_t lin = ls->conCount, quad = qs->quadJacCount;
    trimJacobianList(model, lin, quad);
    cons = model->jacEntryCons;
    vars = model->jacEntryVars;
    coefs = model->jacEntryCoefs;

    ls->conCoefs = coefs;
    ls->conIndexCons = cons;
    ls->conIndexVars = vars;
    ls->conJacPos = model->jacEntryPos;
    qs->quadJacIndexCons = cons + lin;
    qs->quadJacIndexVars = vars + lin;
    qs->quadJacPos = model->jacEntryPos + lin;

    for (int64_t e = 0; e < quad; ++e) ++qs->quadJacCounts[qs->quadJacIndexCons[e]];
    qs->quadJacStart[0] = 0;
    for (int c = 0; c < m; ++c) qs->quadJacStart[c + 1] = qs->quadJacStart[c] + qs->quadJacCounts[c];

    // The pending deletions are applied: the list now describes this build, so a build made
    // again before the solve commits sees no stale deletions.
    ls->conCountAtSolve = ls->conCount;
    model->jacEntryCountAtSolve = model->jacEntryCount;
    ls->conDelCount = 0;
    freeIntArray(&ls->conDelIndexCons);
    freeIntArray(&ls->conDelIndexVars);
  });
}

void buildRsdJacobianStructure(QBX_context *ctx, QB_model *model) {
  GN_hessian &gn = ctx->gnHessian;
  gn.rsdJacNumVars = ctx->numVars;  // the columns of J: every variable of the model
  if (gn.numRsds == 0) {
    gn.rsdJacTotalNnz = 0;
    return;
  }
  QB_linear_struct *ls = model->linearStruct;
  guarded(ctx, [&] {
    growRsdJacEntryList(ctx, 0);
    const int64_t count = model->rsdJacEntryCount;
    int32_t *rsds = model->rsdJacEntryRsds, *vars = model->rsdJacEntryVars, *src = model->rsdJacEntrySource;
    double *coefs = model->rsdJacEntryCoefs;
    int64_t nnz = 0;
    if (count > 0) {
      // Everything is allocated before the lists change (the merged count is at most the
      // entry count), so that running out of memory leaves them as they were.
      const int64_t lin = ls->rsdCount;
      freeLongArray(&model->mergeWork);
      allocLongArray(ctx, &model->mergeWork, static_cast<uint64_t>(count));
      allocLongs(ctx, &gn.rsdJacRows, count);
      allocLongs(ctx, &gn.rsdJacCols, count);
      allocLongs(ctx, &model->rsdJacEntryPos, lin + 1);
      allocDoubles(ctx, &gn.rsdJacValues, count);
      // The sort makes its own work space before it reorders anything.
      sortList(ctx, model, count, gn.numRsds, ctx->numVars, rsds, vars, coefs);
      listsChangeFromHere(model);
      int64_t *p = model->mergePerm;
      permuteInPlace(src, p, count, model->mergeWork);
      freeLongArray(&model->mergeWork);
      for (int c = 0; c < model->numCallbacks; ++c) {
        QB_callback *cb = model->callbacks[c];
        for (int64_t i = 0; i < cb->rsdJacNnz; ++i) cb->rsdJacPos[i] = p[cb->rsdJacPos[i]];
      }
      int64_t *q = p;
      bool repeated = false;
      nnz = mergeSorted(count, rsds, vars, q, &repeated);
      for (int c = 0; c < model->numCallbacks; ++c) {
        QB_callback *cb = model->callbacks[c];
        for (int64_t i = 0; i < cb->rsdJacNnz; ++i) cb->rsdJacPos[i] = q[cb->rsdJacPos[i]];
      }
      for (int64_t s = 0; s < count; ++s) {
        gn.rsdJacRows[q[s]] = rsds[s];
        gn.rsdJacCols[q[s]] = vars[s];
      }
      int64_t w = 0;
      for (int64_t s = 0; s < count; ++s) {
        if (src[s] != 1) continue;
        rsds[w] = rsds[s];
        vars[w] = vars[s];
        coefs[w] = coefs[s];
        model->rsdJacEntryPos[w] = q[s];
        ++w;
      }
      if (w != lin) listMismatch(ctx);
      freeIntArray(&model->rsdJacEntrySource);
      ls->rsdCoefs = coefs;
      ls->rsdIndexRsds = rsds;
      ls->rsdIndexVars = vars;
      ls->rsdJacPos = model->rsdJacEntryPos;
    }
    gn.rsdJacTotalNnz = nnz;
    if (count == 0) allocDoubles(ctx, &gn.rsdJacValues, 0);
    for (int64_t k = 0; k < nnz; ++k) gn.rsdJacValues[k] = 1.0;
    model->rsdJacEntryCountAtSolve = model->rsdJacEntryCount;
  });
}

void buildObjGradientStructure(QBX_context *ctx, QB_model *model) {
  QB_linear_struct *ls = model->linearStruct;
  QB_quadratic_struct *qs = model->quadraticStruct;
  const int n = ctx->numVars;
  guarded(ctx, [&] {
    allocInts(ctx, &model->objGradVarMask, n);
    listsChangeFromHere(model);
    int32_t *mask = model->objGradVarMask;
    for (int j = 0; j < n; ++j) ctx->objGradValues[j] = 0.0;

    if (ls->objDelCount > 0) {
      // Remove every term of the last solve whose variable is listed; keep the order of the
      // others and move the terms added since down behind them.
      for (int64_t d = 0; d < ls->objDelCount; ++d) mask[ls->objDelIndexVars[d]] = 1;
      int64_t w = 0;
      for (int64_t k = 0; k < ls->objCount; ++k) {
        if (k < ls->objCountAtSolve && mask[ls->objIndexVars[k]]) continue;
        ls->objIndexVars[w] = ls->objIndexVars[k];
        ls->objCoefs[w] = ls->objCoefs[k];
        ++w;
      }
      ls->objCount = w;
      for (int64_t d = 0; d < ls->objDelCount; ++d) mask[ls->objDelIndexVars[d]] = 0;
      ls->objDelCount = 0;
      freeIntArray(&ls->objDelIndexVars);
      ls->objCountAtSolve = ls->objCount;
    }
    ls->objHasLinear = ls->objCount >= 1 ? 1 : 0;
    for (int64_t k = 0; k < ls->objCount; ++k) {
      mask[ls->objIndexVars[k]] = 1;
      ctx->objGradValues[ls->objIndexVars[k]] += ls->objCoefs[k];
    }
    if (qs->objQuadCount > 0 && qs->quadIndexVars1 != nullptr)
      for (int64_t k = qs->objQuadRange[0]; k < qs->objQuadRange[1]; ++k)
        mask[qs->quadIndexVars1[k]] = mask[qs->quadIndexVars2[k]] = 1;
    for (int c = 0; c < model->numCallbacks; ++c) {
      const QB_callback *cb = model->callbacks[c];
      if (cb->objGradIndexVars != nullptr) {
        for (int64_t k = 0; k < cb->nV; ++k) mask[cb->objGradIndexVars[k]] = 1;
      } else if (cb->evalObj && cb->nV < 0) {
        for (int j = 0; j < n; ++j) mask[j] = 1;
      }
    }
    int count = 0;
    for (int j = 0; j < n; ++j) count += mask[j];
    model->objGradNnz = count;
    if (ctx->objType == 1 && ls->objHasLinear == 0) ctx->objType = -1;
  });
}

void buildMergedStructures(QBX_context *ctx) {
  QB_model *model = ctx->model;
  const bool child = ctx->isNodeSubproblem != 0 || ctx->isRelaxModel != 0;
  const int state = ctx->solvedState;
  if (state != 0 && state != 1) return;
  // A first solve whose preparation failed after some of these merges (memory exhausted, a
  // refused model) keeps what they built; the next attempt goes on from there, as a solve after
  // changes would. A list that got entries since its merge is laid out again and merged anew.
  if (state == 0 && !child) {
    if (model->hessMergedForSolve == 1 && model->hessEntryCount != model->hessEntryCountMerged) {
      guarded(ctx, [&] { layHessianListOutAgain(ctx, model); });
      model->hessMergedForSolve = 0;
    }
    if (model->hessMergedForSolve == 0) {
      model->hessMergedInexact = model->hessEntryCount > 0 && ctx->workingHessopt != 1 ? 1 : 0;
      buildHessianStructure(ctx, model);
      model->hessMergedForSolve = 1;
      model->hessEntryCountMerged = model->hessEntryCount;
    }
  }
  buildJacobianStructure(ctx, model, state == 0 && !child && model->jacMergedForSolve == 0 ? 1 : 0);
  if (state == 0 && !child) model->jacMergedForSolve = 1;
  if (ctx->isLeastSquares && !child && state == 0) {
    if (model->rsdJacMergedForSolve == 1 && model->rsdJacEntryCount != model->rsdJacEntryCountAtSolve) {
      guarded(ctx, [&] { layRsdJacobianListOutAgain(ctx, model); });
      model->rsdJacMergedForSolve = 0;
    }
    if (model->rsdJacMergedForSolve == 0) {
      buildRsdJacobianStructure(ctx, model);
      model->rsdJacMergedForSolve = 1;
    }
  }
  if (!ctx->isLeastSquares) buildObjGradientStructure(ctx, model);
}

void commitStructureChanges(QBX_context *ctx) {
  QB_model *model = ctx->model;
  QB_linear_struct *ls = model->linearStruct;
  ls->objCountAtSolve = ls->objCount;
  ls->conCountAtSolve = ls->conCount;
  ls->objDelCount = 0;
  ls->conDelCount = 0;
  freeIntArray(&ls->objDelIndexVars);
  freeIntArray(&ls->conDelIndexCons);
  freeIntArray(&ls->conDelIndexVars);
  model->jacEntryCountAtSolve = model->jacEntryCount;
  model->rsdJacEntryCountAtSolve = model->rsdJacEntryCount;
}

void freeMergedStructures(QBX_context *ctx) {
  freeMergedJacHess(ctx);
  freeIntArray(&ctx->rsdTypes);
  freeDoubleArray(&ctx->rsdConstants);
  ctx->nnzJ = 0;
  ctx->nnzH = 0;
}
