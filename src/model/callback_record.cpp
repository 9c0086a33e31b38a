/*
 * Makes, checks, frees and deep-copies the records that hold the host's evaluation routines. A
 * record is tied to its model by listPos, the index at which the model's callbacks table must hold
 * that same pointer. The counts nV, nC, nnzJ, nR, rsdJacNnz and nnzH are the lengths of the index
 * arrays beside them, so count and array must change together.
 */
#include "model/callback_record.h"

#include <string.h>

#include "context/memory.h"
#include "context/protocol.h"
#include "model/grow.h"
#include "model/model.h"

QB_callback *createCallback(QBX_context *ctx, QB_model *model) {
  QB_callback *cb = nullptr;
  allocRecord(ctx, &cb);
  memset(cb, 0, sizeof *cb);
  // The next free position: until the caller stores the record there and raises numCallbacks,
  // callbackBelongs returns false for it.
  cb->listPos = model != nullptr ? model->numCallbacks : 0;
  return cb;
}

bool callbackBelongs(const QBX_context *ctx, const QB_callback *cb) {
  if (cb == nullptr || ctx->modelMode == 0 || ctx->model == nullptr) return false;
  const QB_model *model = ctx->model;
  int32_t pos = cb->listPos;
  return pos >= 0 && pos < model->numCallbacks && model->callbacks[pos] == cb;
}

void freeCallback(QB_callback *cb) {
  if (cb == nullptr) return;
  freeIntArray(&cb->objGradIndexVars);
  freeIntArray(&cb->indexCons);
  freeLongArray(&cb->jacEntryPos);
  freeLongArray(&cb->jacMergedPos);
  freeIntArray(&cb->indexRsds);
  freeLongArray(&cb->rsdJacPos);
  freeLongArray(&cb->hessPos);
  freeIntArray(&cb->fdVarMask);
  freeDoubleArray(&cb->relStepSizes);
  freeRecord(&cb);
}

void copyCallback(QBX_context *ctx, const QB_callback *src, QB_callback *dst) {
  if (src == nullptr || dst == nullptr) return;
  // The position is copied too, so dst has to sit at the same index of its own model's table.
  dst->listPos = src->listPos;
  dst->gradopt = src->gradopt;
  dst->evalObj = src->evalObj;
  dst->gradSet = src->gradSet;
  dst->nV = src->nV;
  copyModelArray(ctx, &dst->objGradIndexVars, src->objGradIndexVars, src->nV, allocIntArray);
  dst->nC = src->nC;
  copyModelArray(ctx, &dst->indexCons, src->indexCons, src->nC, allocIntArray);
  dst->nnzJ = src->nnzJ;
  copyModelArray(ctx, &dst->jacEntryPos, src->jacEntryPos, src->nnzJ, allocLongArray);
  copyModelArray(ctx, &dst->jacMergedPos, src->jacMergedPos, src->nnzJ, allocLongArray);
  dst->nR = src->nR;
  copyModelArray(ctx, &dst->indexRsds, src->indexRsds, src->nR, allocIntArray);
  dst->rsdJacSet = src->rsdJacSet;
  dst->rsdJacNnz = src->rsdJacNnz;
  copyModelArray(ctx, &dst->rsdJacPos, src->rsdJacPos, src->rsdJacNnz, allocLongArray);
  dst->hessSet = src->hessSet;
  dst->nnzH = src->nnzH;
  copyModelArray(ctx, &dst->hessPos, src->hessPos, src->nnzH, allocLongArray);
  // These two arrays are sized by ctx, not by the record, so ctx->numVars must be set before the
  // call.
  copyModelArray(ctx, &dst->fdVarMask, src->fdVarMask, ctx->numVars, allocIntArray);
  copyModelArray(ctx, &dst->relStepSizes, src->relStepSizes, ctx->numVars, allocDoubleArray);
  dst->funcCallback = src->funcCallback;
  dst->gradCallback = src->gradCallback;
  dst->hessCallback = src->hessCallback;
  dst->rsdCallback = src->rsdCallback;
  dst->rsdJacCallback = src->rsdJacCallback;
  // Copied as a plain pointer: both records hand the host the same user data.
  dst->userParams = src->userParams;
}
