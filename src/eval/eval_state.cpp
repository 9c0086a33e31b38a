/*
 * Releases the evaluation layer's arrays and puts the derivative check back to idle; the full
 * release goes through the check's reset first, and the no-jump depth lives here, one counter per
 * thread.
 */
#include "eval/eval_state.h"

#include "context/context.h"
#include "context/memory.h"
#include "eval/eval_drivers.h"
#include "eval/eval_internal.h"

thread_local int qbNoJumpDepth = 0;

void resetDerivCheckState(QBX_context *ctx) {
  QBX_evalState &e = ctx->eval;
  freeDoubleArray(&e.derivCheckWorkC);
  freeDoubleArray(&e.derivCheckWorkGrad);
  freeDoubleArray(&e.derivCheckWorkJac);
  freeDoubleArray(&e.derivCheckPoint);
  freeDoubleArray(&e.derivCheckScratch);
  freeIntArray(&e.derivCheckFlags);
  e.derivCheckState = 0;
  e.derivCheckIndex = 0;
  e.derivCheckMethod = 0;
  e.derivCheckRefObj = 0.0;
  e.derivCheckSavedXi = 0.0;
  e.derivCheckStep = 0.0;
  // Borrowed from the host, so the pointer is dropped and not freed.
  e.derivCheckX = nullptr;
}

void freeEvalState(QBX_context *ctx) {
  QBX_evalState &e = ctx->eval;
  resetDerivCheckState(ctx);
  freeFinDiffRecording(ctx);
  freeDoubleArray(&e.savedObjGrad);
  freeDoubleArray(&e.savedJac);
}
