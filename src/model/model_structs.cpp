/*
 * Builds, copies, grows and frees the records that hold a model's linear, quadratic and L2-norm
 * terms. The linear and quadratic records own their flag and offset arrays, but their coefficient
 * and index pointers for constraint terms are views into the model's entry lists, so a copy points
 * them at the target model's lists and a free leaves them alone. The L2-norm records own all their
 * arrays. Growth reads the row count from the context and so has to run before that count is
 * raised. The linear and quadratic constructors return null on failure, while L2-norm creation
 * allocates through the context.
 */
#include "model/model_structs.h"

#include <stdlib.h>
#include <string.h>

#include "context/memory.h"
#include "model/grow.h"
#include "model/model.h"

// ---- linear terms

QB_linear_struct *createLinearStruct(QBX_context *ctx, QB_model *model) {
  // Zero-filled memory gives empty counts and null pointers, which later code reads as "no array
  // or view yet".
  QB_linear_struct *ls = static_cast<QB_linear_struct *>(calloc(1, sizeof(QB_linear_struct)));
  if (ls == nullptr) return nullptr;
  ls->context = ctx;
  ls->model = model;
  if (model != nullptr) model->linearStruct = ls;
  return ls;
}

// The views (conCoefs, rsdCoefs and their companions) are skipped because they point into the
// model's entry lists. model->linearStruct is not cleared, so it must not be used after this.
void freeLinearStruct(QB_linear_struct *ls) {
  if (ls == nullptr) return;
  freeDoubleArray(&ls->objCoefs);
  freeIntArray(&ls->objIndexVars);
  freeIntArray(&ls->objDelIndexVars);
  freeIntArray(&ls->conHasLinear);
  freeIntArray(&ls->conDelIndexCons);
  freeIntArray(&ls->conDelIndexVars);
  free(ls);
}

void copyLinearStruct(QBX_context *ctx, const QB_linear_struct *src, QB_linear_struct *dst) {
  if (src == nullptr || dst == nullptr) return;
  dst->objCount = src->objCount;
  copyModelArray(ctx, &dst->objCoefs, src->objCoefs, src->objCount, allocDoubleArray);
  copyModelArray(ctx, &dst->objIndexVars, src->objIndexVars, src->objCount, allocIntArray);
  dst->objHasLinear = src->objHasLinear;
  dst->objCountAtSolve = src->objCountAtSolve;
  dst->conCount = src->conCount;
  dst->conCountAtSolve = src->conCountAtSolve;
  // The length comes from ctx, not from src, so ctx->numCons must already equal the source's row
  // count.
  copyModelArray(ctx, &dst->conHasLinear, src->conHasLinear, ctx->numCons, allocIntArray);
  dst->rsdCount = src->rsdCount;
  // The target starts without pending deletions. Its views refer to its own model's entry
  // lists, which the model copy has filled with the linear and quadratic entries in the
  // source's merged order: a child never reads the parent's memory, which the parent may
  // release or move while the child runs.
  const QB_model *tm = dst->model;
  // A non-null view in the source is the sign that its list has been ordered; otherwise the
  // target's views stay as they were.
  if (tm != nullptr && src->conCoefs != nullptr) {
    dst->conCoefs = tm->jacEntryCoefs;
    dst->conIndexCons = tm->jacEntryCons;
    dst->conIndexVars = tm->jacEntryVars;
    dst->conJacPos = tm->jacEntryPos;
  }
  if (tm != nullptr && src->rsdCoefs != nullptr && ctx->isLeastSquares) {
    dst->rsdCoefs = tm->rsdJacEntryCoefs;
    dst->rsdIndexRsds = tm->rsdJacEntryRsds;
    dst->rsdIndexVars = tm->rsdJacEntryVars;
    dst->rsdJacPos = tm->rsdJacEntryPos;
  }
}

void growLinearStruct(QB_linear_struct *ls, int count) {
  if (ls == nullptr || count < 1) return;
  QBX_context *ctx = ls->context;
  // The old row count: with 3 rows and count 2 the array grows from 3 to 5 entries, and entries 3
  // and 4 become 0.
  uint64_t m = static_cast<uint64_t>(ctx->numCons);
  growInts(ctx, &ls->conHasLinear, m, m + static_cast<uint64_t>(count));
  fillInts(ls->conHasLinear, m, m + static_cast<uint64_t>(count), 0);
}

// ---- quadratic terms

QB_quadratic_struct *createQuadraticStruct(QBX_context *ctx, QB_model *model) {
  QB_quadratic_struct *qs = static_cast<QB_quadratic_struct *>(calloc(1, sizeof(QB_quadratic_struct)));
  if (qs == nullptr) return nullptr;
  qs->objQuadRange = static_cast<int64_t *>(calloc(2, sizeof(int64_t)));
  // A model without rows still needs one offset, the 0 that the first added row starts from.
  qs->conQuadStart = static_cast<int64_t *>(calloc(1, sizeof(int64_t)));
  if (qs->objQuadRange == nullptr || qs->conQuadStart == nullptr) {
    // free accepts null, so this releases whichever of the two arrays was obtained.
    free(qs->objQuadRange);
    free(qs->conQuadStart);
    free(qs);
    return nullptr;
  }
  qs->context = ctx;
  qs->model = model;
  // Stored only once both arrays exist, so the model never points at a half-made record.
  if (model != nullptr) model->quadraticStruct = qs;
  return qs;
}

void freeQuadraticStruct(QB_quadratic_struct *qs) {
  if (qs == nullptr) return;
  freeLongArray(&qs->objQuadRange);
  freeLongArray(&qs->conQuadStart);
  freeLongArray(&qs->quadJacStart);
  freeIntArray(&qs->quadJacCounts);
  freeIntArray(&qs->conHasQuadratic);
  free(qs);
}

void copyQuadraticStruct(QBX_context *ctx, const QB_quadratic_struct *src, QB_quadratic_struct *dst) {
  if (src == nullptr || dst == nullptr) return;
  int64_t m = ctx->numCons;
  dst->quadCount = src->quadCount;
  dst->objQuadCount = src->objQuadCount;
  dst->conQuadCount = src->conQuadCount;
  if (src->objQuadRange != nullptr && dst->objQuadRange != nullptr) {
    dst->objQuadRange[0] = src->objQuadRange[0];
    dst->objQuadRange[1] = src->objQuadRange[1];
  }
  if (src->conQuadStart != nullptr) {
    // Creation made room for a single offset; the copy needs one per row plus the end.
    allocLongArray(ctx, &dst->conQuadStart, static_cast<uint64_t>(m + 1));
    memcpy(dst->conQuadStart, src->conQuadStart, static_cast<size_t>(m + 1) * sizeof(int64_t));
  }
  dst->quadJacCount = src->quadJacCount;
  copyModelArray(ctx, &dst->quadJacStart, src->quadJacStart, m + 1, allocLongArray);
  copyModelArray(ctx, &dst->quadJacCounts, src->quadJacCounts, m, allocIntArray);
  copyModelArray(ctx, &dst->conHasQuadratic, src->conHasQuadratic, m, allocIntArray);
  // Views into the target model's own lists (see copyLinearStruct).
  const QB_model *tm = dst->model;
  if (tm != nullptr && src->quadIndexVars1 != nullptr) {
    dst->quadCoefs = tm->hessEntryCoefs;
    dst->quadIndexCons = tm->hessEntryOwner;
    dst->quadIndexVars1 = tm->hessEntryVars1;
    dst->quadIndexVars2 = tm->hessEntryVars2;
    dst->quadHessPos = tm->hessEntryPos;
  }
  if (tm != nullptr && src->quadJacIndexCons != nullptr && tm->linearStruct != nullptr) {
    // The quadratic Jacobian entries lie directly behind the linear ones, so with conCount 4 they
    // begin at index 4. The target's linear record must therefore be copied before this one.
    int64_t lin = tm->linearStruct->conCount;
    dst->quadJacIndexCons = tm->jacEntryCons + lin;
    dst->quadJacIndexVars = tm->jacEntryVars + lin;
    dst->quadJacPos = tm->jacEntryPos + lin;
  }
}

void growQuadraticStruct(QB_quadratic_struct *qs, int count) {
  if (qs == nullptr || count < 1) return;
  QBX_context *ctx = qs->context;
  uint64_t m = static_cast<uint64_t>(ctx->numCons);
  uint64_t newM = m + static_cast<uint64_t>(count);
  growInts(ctx, &qs->conHasQuadratic, m, newM);
  fillInts(qs->conHasQuadratic, m, newM, 0);
  bool fresh = qs->conQuadStart == nullptr;
  // The offsets number one more than the rows, except that a null array has no old entries to
  // keep.
  growLongs(ctx, &qs->conQuadStart, fresh ? 0 : m + 1, newM + 1);
  if (fresh || m == 0) qs->conQuadStart[0] = 0;
  // Repeating the last offset makes the new rows empty: offsets 0, 3, 5 with count 2 become 0, 3,
  // 5, 5, 5.
  for (uint64_t c = m + 1; c <= newM; ++c) qs->conQuadStart[c] = qs->conQuadStart[m];
}

// ---- L2-norm terms

QB_L2norm_struct *createL2normStruct(QBX_context *ctx, QB_model *model, int nCoords, int64_t nnz) {
  QB_L2norm_struct *l2 = nullptr;
  allocRecord(ctx, &l2);
  // Null pointers let the record be freed even if only some of its arrays get made. nCoords and
  // nnz also stay 0 here, whatever sizes were passed, so the caller has to set them.
  memset(l2, 0, sizeof *l2);
  l2->context = ctx;
  l2->model = model;
  // 0 is a valid constraint index, so "not attached" needs a negative value.
  l2->indexCon = -1;
  // A failure while making the arrays loses the record itself; callers that must not leak on
  // that path create it with counts 0, store it, and then size its arrays.
  if (nnz > 0) {
    allocIntArray(ctx, &l2->indexCoords, static_cast<uint64_t>(nnz));
    allocIntArray(ctx, &l2->indexVars, static_cast<uint64_t>(nnz));
    allocDoubleArray(ctx, &l2->coefs, static_cast<uint64_t>(nnz));
  }
  if (nCoords > 0) allocDoubleArray(ctx, &l2->constants, static_cast<uint64_t>(nCoords));
  return l2;
}

void freeL2normStruct(QB_L2norm_struct *l2) {
  if (l2 == nullptr) return;
  freeIntArray(&l2->indexCoords);
  freeIntArray(&l2->indexVars);
  freeDoubleArray(&l2->coefs);
  freeDoubleArray(&l2->constants);
  // Only the local copy of the pointer is passed on; the caller's own pointer still holds the old
  // address.
  freeRecord(&l2);
}

void copyL2normStruct(QBX_context *ctx, const QB_L2norm_struct *src, QB_L2norm_struct *dst) {
  if (src == nullptr || dst == nullptr) return;
  // The counts are set before the arrays exist, so a copy broken off by a failed allocation is fit
  // only for freeing. context and model keep the target's own values.
  dst->nCoords = src->nCoords;
  dst->nnz = src->nnz;
  dst->indexCon = src->indexCon;
  copyModelArray(ctx, &dst->indexCoords, src->indexCoords, src->nnz, allocIntArray);
  copyModelArray(ctx, &dst->indexVars, src->indexVars, src->nnz, allocIntArray);
  copyModelArray(ctx, &dst->coefs, src->coefs, src->nnz, allocDoubleArray);
  copyModelArray(ctx, &dst->constants, src->constants, src->nCoords, allocDoubleArray);
}
