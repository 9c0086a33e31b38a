// Growing the model's entry lists and storing checked linear terms in them.
//
// The arrays of one list do not all have the same length: the coefficient array may hold
// fewer entries than the list when its last entries carry none (callback patterns), and after
// a merge the list's arrays hold the entries in merged order. Growth therefore keeps only what
// each array really holds (never reading past its block) and re-points the views that the
// linear and quadratic structures keep into the lists as soon as an array moved.
#include <malloc.h>
#include <stdint.h>

#include <initializer_list>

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

// Grows a list's index arrays, its coefficients and its source kinds, one after the other;
// repoint re-points the views into the list after each array that a view reads, so that a memory
// failure on a later array leaves no view on a released block.
template <class Repoint>
void growListArrays(QBX_context *ctx, uint64_t used, uint64_t need, std::initializer_list<int32_t **> indices,
                    double **coefs, int32_t **source, Repoint repoint) {
  for (int32_t **list : indices) {
    growEntries<int32_t>(ctx, list, used, need, allocIntArray, freeIntArray);
    repoint();
  }
  growEntries<double>(ctx, coefs, used, need, allocDoubleArray, freeDoubleArray);
  repoint();
  growEntries<int32_t>(ctx, source, used, need, allocIntArray, freeIntArray);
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
  const bool quadViews = qs != nullptr && qs->quadJacIndexCons != nullptr;
  const int64_t quadOffset = quadViews ? qs->quadJacIndexCons - model->jacEntryCons : 0;
  growListArrays(ctx, used, need, {&model->jacEntryCons, &model->jacEntryVars}, &model->jacEntryCoefs,
                 &model->jacEntrySource, [&] {
                   repointLinearViews(model->linearStruct);
                   if (!quadViews) return;
                   qs->quadJacIndexCons = model->jacEntryCons + quadOffset;
                   qs->quadJacIndexVars = model->jacEntryVars + quadOffset;
                   qs->quadJacPos = model->jacEntryPos + quadOffset;
                 });
}

void growRsdJacEntryList(QBX_context *ctx, int64_t extra) {
  QB_model *model = ctx->model;
  uint64_t used = static_cast<uint64_t>(model->rsdJacEntryCount);
  uint64_t need = checkedNeed(ctx, model->rsdJacEntryCount, extra);
  QB_linear_struct *ls = model->linearStruct;
  growListArrays(ctx, used, need, {&model->rsdJacEntryRsds, &model->rsdJacEntryVars}, &model->rsdJacEntryCoefs,
                 &model->rsdJacEntrySource, [&] {
                   if (ls->rsdCoefs == nullptr) return;  // no merge yet: the views stay null
                   ls->rsdCoefs = model->rsdJacEntryCoefs;
                   ls->rsdIndexRsds = model->rsdJacEntryRsds;
                   ls->rsdIndexVars = model->rsdJacEntryVars;
                   ls->rsdJacPos = model->rsdJacEntryPos;
                 });
}

void growHessEntryList(QBX_context *ctx, int64_t extra) {
  QB_model *model = ctx->model;
  uint64_t used = static_cast<uint64_t>(model->hessEntryCount);
  uint64_t need = checkedNeed(ctx, model->hessEntryCount, extra);
  // After a merge the quadratic structure views the list's first entries (trimHessianList).
  QB_quadratic_struct *qs = model->quadraticStruct;
  growListArrays(ctx, used, need, {&model->hessEntryOwner, &model->hessEntryVars1, &model->hessEntryVars2},
                 &model->hessEntryCoefs, &model->hessEntrySource, [&] {
                   if (qs == nullptr || qs->quadIndexVars1 == nullptr) return;
                   qs->quadIndexCons = model->hessEntryOwner;
                   qs->quadIndexVars1 = model->hessEntryVars1;
                   qs->quadIndexVars2 = model->hessEntryVars2;
                   qs->quadCoefs = model->hessEntryCoefs;
                 });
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
