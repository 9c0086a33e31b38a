// L2-norm terms of constraints: ||A x + b|| added to one constraint body, and its value kernel.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <new>
#include <unordered_map>
#include <vector>

#include "linalg/blas.h"
#include "model/families.h"
#include "model/grow.h"
#include "model/model.h"
#include "model/model_build.h"
#include "model/model_structs.h"
#include "model/structure_build.h"

namespace {

const char *const kName = "QB_add_con_L2norm";

int refuseConstant(QBX_context *ctx, int k) {
  printMessage(ctx, "ERROR: L2 norm value constants[%d] is undefined.\n", k);
  return failCall(ctx, QB_RC_INVALID_CON_DATA);
}

void allocTable(QBX_context *ctx, QB_L2norm_struct ***slot, uint64_t count) { allocRecord(ctx, slot, count); }
void freeTable(QB_L2norm_struct ***slot) { freeRecord(slot); }

// Checks every entry of the term; 0 or the refusal code.
int checkTerm(QBX_context *ctx, int nCoords, int64_t nnz, const int *rows, const int *cols, const double *vals,
              const double *constants) {
  for (int k = 0; constants != nullptr && k < nCoords; ++k)
    if (!isfinite(constants[k])) return refuseConstant(ctx, k);
  const int n = ctx->numVars;
  for (int64_t k = 0; k < nnz; ++k) {
    const long long kk = static_cast<long long>(k);
    if (rows[k] < 0 || rows[k] >= nCoords) {
      printMessage(ctx, "ERROR: L2 norm matrix row/coordinate index %d in indexCoords[%lld] outside of range.\n",
                   rows[k], kk);
      printMessage(ctx, "       The index should be less than %d and non-negative.\n", nCoords);
      return failCall(ctx, QB_RC_CON_INDEX_OUT_OF_RANGE);
    }
    if (cols[k] < 0 || cols[k] >= n) {
      printMessage(ctx, "ERROR: L2 norm matrix column/variable index %d in indexVars[%lld] outside of range.\n",
                   cols[k], kk);
      printMessage(ctx, "       The index should be less than %d and non-negative.\n", n);
      return failCall(ctx, QB_RC_VAR_INDEX_OUT_OF_RANGE);
    }
    if (!isfinite(vals[k])) {
      printMessage(ctx, "ERROR: L2 norm matrix coefficient %lld corresponding to\n", kk);
      printMessage(ctx, "       coordinate index=%d, variable index=%d, is undefined.\n", rows[k], cols[k]);
      return failCall(ctx, QB_RC_INVALID_CON_DATA);
    }
  }
  return 0;
}

// Stores the checked term. The record enters the list before its arrays are made; when memory
// runs out while making them it leaves the list again, so a failed call stores nothing.
int attachTerm(QBX_context *ctx, int indexCon, int nCoords, int64_t nnz, const int *rows, const int *cols,
               const double *vals, const double *constants) {
  QB_model *model = ctx->model;
  const int num = model->numL2normCons;
  growKeep<QB_L2norm_struct *>(ctx, &model->L2normCons, static_cast<uint64_t>(num), static_cast<uint64_t>(num) + 1,
                               allocTable, freeTable);
  QB_L2norm_struct *l2 = createL2normStruct(ctx, model, 0, 0);
  model->L2normCons[num] = l2;
  model->numL2normCons = num + 1;
  int rc = runProtected(ctx, [&] {
    allocIntArray(ctx, &l2->indexCoords, static_cast<uint64_t>(nnz));
    allocIntArray(ctx, &l2->indexVars, static_cast<uint64_t>(nnz));
    allocDoubleArray(ctx, &l2->coefs, static_cast<uint64_t>(nnz));
    allocDoubleArray(ctx, &l2->constants, static_cast<uint64_t>(nCoords));
    return 0;
  });
  if (rc != 0) {
    model->numL2normCons = num;
    model->L2normCons[num] = nullptr;
    freeL2normStruct(l2);
    jumpBack(ctx, rc);
  }
  for (int k = 0; k < nCoords; ++k) l2->constants[k] = constants != nullptr ? constants[k] : 0.0;
  for (int64_t k = 0; k < nnz; ++k) {
    l2->indexCoords[k] = rows[k];
    l2->indexVars[k] = cols[k];
    l2->coefs[k] = vals[k];
  }
  l2->nCoords = nCoords;
  l2->nnz = nnz;
  l2->indexCon = indexCon;
  ctx->cTypes[indexCon] = 3;
  return 0;
}

// The merged entries the context holds (first index, second index, value), copied to whichever
// of the host's arrays are given. False when there are entries but the context holds no
// complete set of them (no solve has described them yet): the norm parts then have nothing to
// follow.
bool copyHeldEntries(int64_t count, const int *first, const int *second, const double *held, int *toFirst,
                     int *toSecond, double *toValues) {
  for (int64_t k = 0; k < count; ++k) {
    if (toFirst != nullptr && first != nullptr) toFirst[k] = first[k];
    if (toSecond != nullptr && second != nullptr) toSecond[k] = second[k];
    if (toValues != nullptr && held != nullptr) toValues[k] = held[k];
  }
  return count == 0 || (first != nullptr && second != nullptr && held != nullptr);
}

}  // namespace

int QB_add_con_L2norm(QBX_context *ctx, int indexCon, int nCoords, int64_t nnz, const int *indexCoords,
                      const int *indexVars, const double *coefs, const double *constants) {
  if (checkContext(ctx, 0, kName) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkModelComponents(ctx, 1, 1, 0, 0, kName) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkNotYetSolved(ctx, kName) != 0) return QB_RC_CALL_OUT_OF_ORDER;

  if (nnz == 0) {
    // An empty matrix: the term is the constant ||b||.
    if (nCoords < 1 || constants == nullptr) return 0;
    printMessage(ctx, "WARNING: The matrix passed to %s() is empty.  Adding constant structure.\n", kName);
    double sum = 0.0;
    for (int k = 0; k < nCoords; ++k) {
      if (!isfinite(constants[k])) return refuseConstant(ctx, k);
      sum += constants[k] * constants[k];
    }
    double norm = sqrt(sum);
    return lockedCall(ctx, "QB_add_con_constants",
                      [&] { return addConConstantsLocked(ctx, 1, &indexCon, &norm); });
  }
  if (nnz < 0) {
    printMessage(ctx, "ERROR: The number of nonzero elements passed to %s() must be non-negative.\n", kName);
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  if (nCoords < 1) {
    printMessage(ctx, "ERROR: The number of coordinates nCoords passed to %s() must be positive.\n", kName);
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  if (indexCon < 0 || indexCon >= ctx->numCons) {
    printMessage(ctx, "ERROR: Constraint index %d passed to %s() outside of range.\n", indexCon, kName);
    printMessage(ctx, "       The index should be less than %d and non-negative.\n", ctx->numCons);
    return failCall(ctx, QB_RC_CON_INDEX_OUT_OF_RANGE);
  }
  if (indexCoords == nullptr) return refuseNullParam(ctx, "indexCoords", kName);
  if (indexVars == nullptr) return refuseNullParam(ctx, "indexVars", kName);
  if (coefs == nullptr) return refuseNullParam(ctx, "coefs", kName);
  if (ctx->cTypes[indexCon] != -1 && ctx->cTypes[indexCon] != 1) {
    printMessage(ctx, "ERROR: Currently L2 norm structure may only be added to constraints\n");
    printMessage(ctx, "       with linear or constant structure.\n");
    return failCall(ctx, QB_RC_INVALID_CON_DATA);
  }
  return lockedCall(ctx, kName, [&] {
    int rc = checkTerm(ctx, nCoords, nnz, indexCoords, indexVars, coefs, constants);
    if (rc != 0) return rc;
    return attachTerm(ctx, indexCon, nCoords, nnz, indexCoords, indexVars, coefs, constants);
  });
}

int evalL2normCons(QBX_context *ctx, const double *x, double *, double *c) {
  QB_model *model = ctx->model;
  if (model == nullptr || model->numL2normCons == 0) return 0;
  int most = 0;
  for (int t = 0; t < model->numL2normCons; ++t)
    if (model->L2normCons[t]->nCoords > most) most = model->L2normCons[t]->nCoords;
  // System allocation: this kernel may run inside parallel evaluations, where no jump back is
  // allowed; the caller turns -503 into its own failure.
  double *w = static_cast<double *>(malloc(static_cast<size_t>(most > 0 ? most : 1) * sizeof(double)));
  if (w == nullptr) return QB_RC_NO_MEMORY;
  for (int t = 0; t < model->numL2normCons; ++t) {
    const QB_L2norm_struct *l2 = model->L2normCons[t];
    if (l2->indexCon < 0) continue;
    for (int k = 0; k < l2->nCoords; ++k) w[k] = l2->constants != nullptr ? l2->constants[k] : 0.0;
    for (int64_t k = 0; k < l2->nnz; ++k) w[l2->indexCoords[k]] += l2->coefs[k] * x[l2->indexVars[k]];
    c[l2->indexCon] += sqrt(BLASddot(ctx, l2->nCoords, w, 1, w, 1));
  }
  free(w);
  return 0;
}

int evalL2normGA(QBX_context *ctx, const double *x, double *jacValues) {
  QB_model *model = ctx->model;
  const QB_quadratic_struct *qs = model != nullptr ? model->quadraticStruct : nullptr;
  if (model == nullptr || model->numL2normCons == 0 || qs == nullptr || qs->quadJacStart == nullptr) return 0;
  int most = 1;
  for (int t = 0; t < model->numL2normCons; ++t)
    if (model->L2normCons[t]->nCoords > most) most = model->L2normCons[t]->nCoords;
  // System allocation, as for the values: no jump back inside parallel evaluations.
  const int n = ctx->numVars;
  double *w = static_cast<double *>(malloc(static_cast<size_t>(most) * sizeof(double)));
  double *g = static_cast<double *>(calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(double)));
  if (w == nullptr || g == nullptr) {
    free(w);
    free(g);
    return QB_RC_NO_MEMORY;
  }
  for (int t = 0; t < model->numL2normCons; ++t) {
    const QB_L2norm_struct *l2 = model->L2normCons[t];
    const int c = l2->indexCon;
    if (c < 0 || c >= ctx->numCons || l2->nnz <= 0) continue;
    for (int k = 0; k < l2->nCoords; ++k) w[k] = l2->constants != nullptr ? l2->constants[k] : 0.0;
    for (int64_t k = 0; k < l2->nnz; ++k) w[l2->indexCoords[k]] += l2->coefs[k] * x[l2->indexVars[k]];
    const double norm = sqrt(BLASddot(ctx, l2->nCoords, w, 1, w, 1));
    // At the apex the norm has no derivative; its part is the subgradient 0.
    if (!(norm > 0.0)) continue;
    for (int64_t k = 0; k < l2->nnz; ++k) g[l2->indexVars[k]] += l2->coefs[k] * (w[l2->indexCoords[k]] / norm);
    for (int64_t e = qs->quadJacStart[c]; e < qs->quadJacStart[c + 1]; ++e) {
      const int j = qs->quadJacIndexVars[e];
      jacValues[qs->quadJacPos[e]] += g[j];
      g[j] = 0.0;
    }
  }
  free(w);
  free(g);
  return 0;
}

int hostJacobianWithL2norm(QBX_context *ctx, const double *x, int64_t *count, int *cons, int *vars,
                           double *values) {
  const int64_t nnzJ = ctx->nnzJ > 0 ? ctx->nnzJ : 0;
  *count = nnzJ;
  if (!copyHeldEntries(nnzJ, ctx->jacIndexCons, ctx->jacIndexVars, ctx->jacValues, cons, vars, values)) return 0;
  const QB_model *model = ctx->model;
  // Before the first solve there are no derivatives to describe; the norm parts go behind the
  // merged entries of their rows, which must be known.
  if (ctx->modelMode == 0 || model == nullptr || model->numL2normCons == 0 || x == nullptr ||
      ctx->solvedState == 0 || (nnzJ > 0 && ctx->jacRowStart == nullptr))
    return 0;
  const int n = ctx->numVars;
  int most = 1;
  for (int t = 0; t < model->numL2normCons; ++t)
    if (model->L2normCons[t]->nCoords > most) most = model->L2normCons[t]->nCoords;
  // where[j]: the entry of variable j in the row at hand, -1 when it has none yet
  int64_t *where = static_cast<int64_t *>(malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(int64_t)));
  double *w = static_cast<double *>(malloc(static_cast<size_t>(most) * sizeof(double)));
  if (where == nullptr || w == nullptr) {
    free(where);
    free(w);
    return QB_RC_NO_MEMORY;
  }
  for (int j = 0; j < n; ++j) where[j] = -1;
  const bool rowsKnown = nnzJ > 0;
  // The held values of a norm row carry its norm part at the point of their evaluation: the row
  // (linear and norm parts only) is made again here, its linear part from the terms of the solve.
  const QB_linear_struct *ls = model->linearStruct;
  if (values != nullptr && rowsKnown) {
    for (int c = 0; c < ctx->numCons; ++c)
      if (ctx->cTypes[c] == 3)
        for (int64_t p = ctx->jacRowStart[c]; p < ctx->jacRowStart[c + 1]; ++p) values[p] = 0.0;
    for (int64_t k = 0; ls != nullptr && ls->conJacPos != nullptr && k < ls->conCountAtSolve; ++k) {
      const int c = ls->conIndexCons[k];
      if (c >= 0 && c < ctx->numCons && ctx->cTypes[c] == 3) values[ls->conJacPos[k]] += ls->conCoefs[k];
    }
  }
  int64_t total = nnzJ;
  for (int t = 0; t < model->numL2normCons; ++t) {
    const QB_L2norm_struct *l2 = model->L2normCons[t];
    const int c = l2->indexCon;
    if (c < 0 || c >= ctx->numCons || l2->nnz <= 0) continue;
    const int64_t rowBegin = rowsKnown ? ctx->jacRowStart[c] : 0, rowEnd = rowsKnown ? ctx->jacRowStart[c + 1] : 0;
    for (int64_t p = rowBegin; p < rowEnd; ++p) where[ctx->jacIndexVars[p]] = p;
    for (int64_t k = 0; k < l2->nnz; ++k) {
      const int j = l2->indexVars[k];
      if (where[j] >= 0) continue;
      where[j] = total;
      if (cons != nullptr) cons[total] = c;
      if (vars != nullptr) vars[total] = j;
      if (values != nullptr) values[total] = 0.0;
      ++total;
    }
    if (values != nullptr) {
      for (int i = 0; i < l2->nCoords; ++i) w[i] = l2->constants != nullptr ? l2->constants[i] : 0.0;
      for (int64_t k = 0; k < l2->nnz; ++k) w[l2->indexCoords[k]] += l2->coefs[k] * x[l2->indexVars[k]];
      const double norm = sqrt(BLASddot(ctx, l2->nCoords, w, 1, w, 1));
      if (norm > 0.0)
        for (int64_t k = 0; k < l2->nnz; ++k)
          values[where[l2->indexVars[k]]] += l2->coefs[k] * (w[l2->indexCoords[k]] / norm);
    }
    for (int64_t p = rowBegin; p < rowEnd; ++p) where[ctx->jacIndexVars[p]] = -1;
    for (int64_t k = 0; k < l2->nnz; ++k) where[l2->indexVars[k]] = -1;
  }
  free(where);
  free(w);
  *count = total;
  return 0;
}

namespace {

uint64_t pairKey(int i, int j) {
  if (i > j) {
    const int t = i;
    i = j;
    j = t;
  }
  return (static_cast<uint64_t>(static_cast<uint32_t>(i)) << 32) | static_cast<uint32_t>(j);
}

// hostHessianWithL2norm behind its allocation guard: std containers for the pair positions
// and the term's columns; any exception is turned into -503 by the caller.
int appendL2normHessian(QBX_context *ctx, const double *x, const double *lambda, int64_t *count, int *rows,
                        int *cols, double *values) {
  const QB_model *model = ctx->model;
  const int64_t nnzH = *count;
  std::unordered_map<uint64_t, int64_t> pos;
  pos.reserve(static_cast<size_t>(nnzH));
  for (int64_t k = 0; k < nnzH; ++k) pos.emplace(pairKey(ctx->hessIndexRows[k], ctx->hessIndexCols[k]), k);
  std::vector<int> local(static_cast<size_t>(ctx->numVars), -1);
  std::vector<int> termVars;     // the term's distinct variables, in the order they first occur
  std::vector<double> g, w;      // A^T w over termVars; w = A x + b
  std::vector<int64_t> byCoord;  // the term's entries grouped by coordinate
  std::vector<int64_t> coordStart;
  int64_t total = nnzH;
  for (int t = 0; t < model->numL2normCons; ++t) {
    const QB_L2norm_struct *l2 = model->L2normCons[t];
    const int c = l2->indexCon;
    if (c < 0 || c >= ctx->numCons || l2->nnz <= 0) continue;
    termVars.clear();
    for (int64_t k = 0; k < l2->nnz; ++k) {
      const int j = l2->indexVars[k];
      if (local[j] >= 0) continue;
      local[j] = static_cast<int>(termVars.size());
      termVars.push_back(j);
    }
    const size_t nv = termVars.size();
    for (size_t a = 0; a < nv; ++a)
      for (size_t b = a; b < nv; ++b) {
        const int i = termVars[a], j = termVars[b];
        auto placed = pos.emplace(pairKey(i, j), total);
        if (!placed.second) continue;
        if (rows != nullptr) rows[total] = i < j ? i : j;
        if (cols != nullptr) cols[total] = i < j ? j : i;
        if (values != nullptr) values[total] = 0.0;
        ++total;
      }
    if (values != nullptr && lambda[c] != 0.0) {
      w.assign(static_cast<size_t>(l2->nCoords), 0.0);
      for (int q = 0; q < l2->nCoords && l2->constants != nullptr; ++q) w[q] = l2->constants[q];
      for (int64_t k = 0; k < l2->nnz; ++k) w[l2->indexCoords[k]] += l2->coefs[k] * x[l2->indexVars[k]];
      const double r = sqrt(BLASddot(ctx, l2->nCoords, w.data(), 1, w.data(), 1));
      if (r > 0.0) {
        const double scale = lambda[c] / r;
        // A^T A, one coordinate at a time: every pair of entries of a coordinate meets once.
        coordStart.assign(static_cast<size_t>(l2->nCoords) + 1, 0);
        for (int64_t k = 0; k < l2->nnz; ++k) ++coordStart[l2->indexCoords[k] + 1];
        for (int q = 0; q < l2->nCoords; ++q) coordStart[q + 1] += coordStart[q];
        byCoord.assign(static_cast<size_t>(l2->nnz), 0);
        std::vector<int64_t> next(coordStart.begin(), coordStart.end() - 1);
        for (int64_t k = 0; k < l2->nnz; ++k) byCoord[next[l2->indexCoords[k]]++] = k;
        for (int q = 0; q < l2->nCoords; ++q)
          for (int64_t u = coordStart[q]; u < coordStart[q + 1]; ++u)
            for (int64_t v = u; v < coordStart[q + 1]; ++v) {
              const int64_t ku = byCoord[u], kv = byCoord[v];
              const int i = l2->indexVars[ku], j = l2->indexVars[kv];
              // two entries of the same variable meet as (u, v) and (v, u) in the full product
              const double twice = (u != v && i == j) ? 2.0 : 1.0;
              values[pos[pairKey(i, j)]] += scale * twice * l2->coefs[ku] * l2->coefs[kv];
            }
        g.assign(nv, 0.0);
        for (int64_t k = 0; k < l2->nnz; ++k) g[local[l2->indexVars[k]]] += l2->coefs[k] * w[l2->indexCoords[k]];
        for (size_t a = 0; a < nv; ++a)
          for (size_t b = a; b < nv; ++b)
            values[pos[pairKey(termVars[a], termVars[b])]] -= scale * (g[a] / r) * (g[b] / r);
      }
    }
    for (int j : termVars) local[j] = -1;
  }
  *count = total;
  return 0;
}

}  // namespace

int hostHessianWithL2norm(QBX_context *ctx, const double *x, const double *lambda, int64_t *count, int *rows,
                          int *cols, double *values) {
  const int64_t nnzH = ctx->nnzH > 0 ? ctx->nnzH : 0;
  *count = nnzH;
  if (!copyHeldEntries(nnzH, ctx->hessIndexRows, ctx->hessIndexCols, ctx->hessValues, rows, cols, values)) return 0;
  const QB_model *model = ctx->model;
  // The quadratic rows that the last evaluation left out (native cones) count with the host's
  // multipliers, as in the Hessian of the host's Lagrangian.
  const QB_quadratic_struct *qs = model != nullptr ? model->quadraticStruct : nullptr;
  if (values != nullptr && lambda != nullptr && qs != nullptr && model->hessRowsLeftOut != nullptr &&
      qs->conQuadCount > 0)
    for (int r = 0; r < ctx->numCons; ++r)
      if (model->hessRowsLeftOut[r] != 0)
        for (int64_t k = qs->conQuadStart[r]; k < qs->conQuadStart[r + 1]; ++k)
          values[qs->quadHessPos[k]] += lambda[r] * qs->quadCoefs[k];
  // Only the exact Hessian is the host's; before the first solve there is nothing to describe.
  if (ctx->modelMode == 0 || model == nullptr || model->numL2normCons == 0 || ctx->workingHessopt != 1 ||
      x == nullptr || lambda == nullptr || ctx->solvedState == 0)
    return 0;
  try {
    return appendL2normHessian(ctx, x, lambda, count, rows, cols, values);
  } catch (const std::bad_alloc &) {
    *count = nnzH;
    return QB_RC_NO_MEMORY;
  }
}
