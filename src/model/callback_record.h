// Host evaluation callback records of the model interface: one record per registration,
// owned by the model record (its `callbacks` table). Registration and the evaluation
// dispatchers build on this record.
#pragma once

#include <stdint.h>

#include "context/context.h"

struct QB_model;

// The five host routines of a record share the public evaluation-routine type.
typedef QB_eval_callback QB_callback_routine;

struct QB_callback {
  int32_t listPos;  // position in the model's callbacks table
  int32_t gradopt;  // 0 not set, 1 exact, 2/3 internal differences, 4/5 host differences
  int32_t evalObj;
  int32_t gradSet;
  int64_t nV;
  int32_t *objGradIndexVars;
  int32_t nC;
  int32_t *indexCons;
  int64_t nnzJ;
  int64_t *jacEntryPos;
  int64_t *jacMergedPos;
  int32_t nR;
  int32_t *indexRsds;
  int32_t rsdJacSet;
  int64_t rsdJacNnz;
  int64_t *rsdJacPos;
  int32_t hessSet;
  int64_t nnzH;
  int64_t *hessPos;
  int32_t *fdVarMask;      // numVars entries when present; new variables get 1
  double *relStepSizes;    // numVars entries when present; new variables get 0
  QB_callback_routine *funcCallback;
  QB_callback_routine *gradCallback;
  QB_callback_routine *hessCallback;
  QB_callback_routine *rsdCallback;
  QB_callback_routine *rsdJacCallback;
  void *userParams;
};

// True when cb is a record of ctx's model (a handle from another context, or a stale one, is
// not). Reads cb only after checking it is not null.
bool callbackBelongs(const QBX_context *ctx, const QB_callback *cb);

// A zeroed record with listPos = model's numCallbacks (not inserted). Jumps back on failure.
QB_callback *createCallback(QBX_context *ctx, QB_model *model);
// Frees every array of the record and the record; null does nothing.
void freeCallback(QB_callback *cb);
// Makes dst an independent copy of src (arrays freshly allocated); null src copies nothing.
void copyCallback(QBX_context *ctx, const QB_callback *src, QB_callback *dst);
