// Growing the model's entry lists and storing checked linear terms in them.
//
// The arrays of one list do not all have the same length: the coefficient array may hold
// fewer entries than the list when its last entries carry none (callback patterns), and after
// a merge the list's arrays hold the entries in merged order. Growth therefore keeps only what
// each array really holds (never reading past its block) and re-points the views that the
// linear structure keeps into the list.
#include <malloc.h>
#include <stdint.h>

#include "model/grow.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "model/structure_build.h"

namespace {

template <class T>
void growEntries(QBX_context *ctx, T **slot, uint64_t used, uint64_t need, QBX_allocFn<T> allocFn,
                 QBX_freeFn<T> freeFn) {
  if (*slot == nullptr) {
    used = 0;
  } else {
    uint64_t held = malloc_usable_size(*slot) / sizeof(T);
    if (used > held) used = held;
  }
  growKeep<T>(ctx, slot, used, need, allocFn, freeFn);
}

uint64_t checkedNeed(QBX_context *ctx, int64_t used, int64_t extra) {
  if (extra < 0 || used > INT64_MAX - extra) abortOutOfMemory(ctx);
  return static_cast<uint64_t>(used + extra);
}

}  // namespace

void growJacEntryList(QBX_context *ctx, int64_t extra) {
  QB_model *model = ctx->model;
  uint64_t used = static_cast<uint64_t>(model->jacEntryCount);
  uint64_t need = checkedNeed(ctx, model->jacEntryCount, extra);
  // The quadratic Jacobian views sit behind the linear entries of the last merge.
  QB_quadratic_struct *qs = model->quadraticStruct;
  int64_t quadOffset = qs != nullptr && qs->quadJacIndexCons != nullptr ? qs->quadJacIndexCons - model->jacEntryCons : 0;
  growEntries<int32_t>(ctx, &model->jacEntryCons, used, need, allocIntArray, freeIntArray);
  growEntries<int32_t>(ctx, &model->jacEntryVars, used, need, allocIntArray, freeIntArray);
  growEntries<double>(ctx, &model->jacEntryCoefs, used, need, allocDoubleArray, freeDoubleArray);
  growEntries<int32_t>(ctx, &model->jacEntrySource, used, need, allocIntArray, freeIntArray);
  repointLinearViews(model->linearStruct);
  if (qs != nullptr && qs->quadJacIndexCons != nullptr) {
    qs->quadJacIndexCons = model->jacEntryCons + quadOffset;
    qs->quadJacIndexVars = model->jacEntryVars + quadOffset;
    qs->quadJacPos = model->jacEntryPos + quadOffset;
  }
}

void growRsdJacEntryList(QBX_context *ctx, int64_t extra) {
  QB_model *model = ctx->model;
  uint64_t used = static_cast<uint64_t>(model->rsdJacEntryCount);
  uint64_t need = checkedNeed(ctx, model->rsdJacEntryCount, extra);
  growEntries<int32_t>(ctx, &model->rsdJacEntryRsds, used, need, allocIntArray, freeIntArray);
  growEntries<int32_t>(ctx, &model->rsdJacEntryVars, used, need, allocIntArray, freeIntArray);
  growEntries<double>(ctx, &model->rsdJacEntryCoefs, used, need, allocDoubleArray, freeDoubleArray);
  growEntries<int32_t>(ctx, &model->rsdJacEntrySource, used, need, allocIntArray, freeIntArray);
  QB_linear_struct *ls = model->linearStruct;
  if (ls->rsdCoefs != nullptr) {
    ls->rsdCoefs = model->rsdJacEntryCoefs;
    ls->rsdIndexRsds = model->rsdJacEntryRsds;
    ls->rsdIndexVars = model->rsdJacEntryVars;
    ls->rsdJacPos = model->rsdJacEntryPos;
  }
}

void growHessEntryList(QBX_context *ctx, int64_t extra) {
  QB_model *model = ctx->model;
  uint64_t used = static_cast<uint64_t>(model->hessEntryCount);
  uint64_t need = checkedNeed(ctx, model->hessEntryCount, extra);
  growEntries<int32_t>(ctx, &model->hessEntryOwner, used, need, allocIntArray, freeIntArray);
  growEntries<int32_t>(ctx, &model->hessEntryVars1, used, need, allocIntArray, freeIntArray);
  growEntries<int32_t>(ctx, &model->hessEntryVars2, used, need, allocIntArray, freeIntArray);
  growEntries<double>(ctx, &model->hessEntryCoefs, used, need, allocDoubleArray, freeDoubleArray);
  growEntries<int32_t>(ctx, &model->hessEntrySource, used, need, allocIntArray, freeIntArray);
}

void growObjLinearTerms(QBX_context *ctx, int64_t extra) {
  QB_linear_struct *ls = ctx->model->linearStruct;
  uint64_t used = static_cast<uint64_t>(ls->objCount);
  uint64_t need = checkedNeed(ctx, ls->objCount, extra);
  growEntries<double>(ctx, &ls->objCoefs, used, need, allocDoubleArray, freeDoubleArray);
  growEntries<int32_t>(ctx, &ls->objIndexVars, used, need, allocIntArray, freeIntArray);
}

void pushConLinearTerm(QBX_context *ctx, int con, int var, double coef) {
  QB_model *model = ctx->model;
  QB_linear_struct *ls = model->linearStruct;
  int64_t k = model->jacEntryCount;
  model->jacEntryCons[k] = con;
  model->jacEntryVars[k] = var;
  model->jacEntryCoefs[k] = coef;
  model->jacEntrySource[k] = 1;
  model->jacEntryCount = k + 1;
  ls->conCount += 1;
  ls->conHasLinear[con] = 1;
  if (ctx->cTypes[con] == -1) ctx->cTypes[con] = 1;
  if (ctx->solvedState == -1) ctx->solvedState = 1;
  model->linConsChanged = 1;
}

void pushObjLinearTerm(QBX_context *ctx, int var, double coef) {
  QB_model *model = ctx->model;
  QB_linear_struct *ls = model->linearStruct;
  ls->objCoefs[ls->objCount] = coef;
  ls->objIndexVars[ls->objCount] = var;
  ls->objCount += 1;
  model->linObjChanged = 1;
  if (ctx->objType == -1) ctx->objType = 1;
  if (ctx->solvedState == -1) ctx->solvedState = 1;
}

void repointLinearViews(QB_linear_struct *ls) {
  if (ls == nullptr || ls->conCoefs == nullptr) return;  // no merge yet: the views stay null
  QB_model *model = ls->model;
  ls->conCoefs = model->jacEntryCoefs;
  ls->conIndexCons = model->jacEntryCons;
  ls->conIndexVars = model->jacEntryVars;
  ls->conJacPos = model->jacEntryPos;
}
