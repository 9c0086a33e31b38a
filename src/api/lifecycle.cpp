// The lifecycle of a context as the host and the library's own child solves see it: the model
// interface's constructor and destructor, child contexts in model mode, and the release of a
// context with every room's records.
#include "api/lifecycle.h"

#include <stdio.h>
#include <stdlib.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "context/reports.h"
#include "cuts/tableau_mir.h"
#include "driver/solve_workspace.h"
#include "eval/convexity.h"
#include "eval/eval_state_reset.h"
#include "linalg/blas.h"
#include "linalg/gauss_newton_hessian.h"
#include "linalg/optimality_measures.h"
#include "linalg/quasi_newton.h"
#include "model/child_context.h"
#include "model/merged_structs.h"
#include "model/model.h"
#include "platform/mkl_service.h"
#include "presolve/presolve.h"
#include "problem/internal_problem_ops.h"
#include "sparse_ldl/ldl_storage.h"

// ---------------------------------------------------------------------------------------------
// Release

int QBX_free(QBX_context **handle) {
  if (handle == nullptr) {
    printf("WARNING: QB_free()/QBX_free() was passed a NULL handle (pointer to pointer).\n");
    return QB_RC_INVALID_CONTEXT;
  }
  QBX_context *ctx = *handle;
  if (checkContext(ctx, 1, "QBX_free") != 0) return QB_RC_INVALID_CONTEXT;
  if (lockContext(ctx, "QBX_free") != 0) return QB_RC_CALL_OUT_OF_ORDER;
  // A child that reads its parent's problem arrays leaves them to the parent.
  dropBorrowedProblem(ctx);

  {
    // The next context's solve on this thread takes the factor-size blocks freed here. The
    // scope ends before the model's and the context's own arrays: inside it every release asks
    // the allocator for the block's size, and those hundred-odd arrays are the problem's (none
    // of the solve's factor or history blocks). The solve workspace's release takes the
    // barrier's iterate, systems and preconditioner with the linear solvers' data.
    KeepFreedBlocks keep;
    freeSolveWorkspace(ctx);
    freeLdlStorage(ctx);
    freeConvexityWork(ctx);
  }
  closeCsvFile(ctx);
  closeLogFile(ctx);

  freeString(&ctx->cplexlibname);
  freeString(&ctx->xpresslibname);
  freeString(&ctx->blasoptionlib);
  BLASfreeLibrary(&ctx->blasLib);
  freeString(&ctx->tuner_optionsfile);
  freeRecord(&ctx->cpuInfo);
  freeRecord(&ctx->tunerSet);

  if (ctx->presolveRecord != nullptr) {
    freePresolveRecord(ctx, ctx->presolveRecord);
    ctx->presolveRecord = nullptr;
  }
  freeInternalProblem(ctx);

  // Residual data and Gauss-Newton structures (all null unless the model is least squares).
  freeGaussNewtonData(ctx);
  // Merged derivative structures and residual types and constants.
  freeMergedStructures(ctx);
  freeQuasiNewtonState(&ctx->qnState);
  freeBestPoint(&ctx->bestPoint);
  freeEvalState(ctx);

  // A model record still attached (the host released a QB_new context with QBX_free) goes too.
  if (ctx->model != nullptr) {
    freeModel(ctx->model);
    ctx->model = nullptr;
  }

  freeDoubleArray(&ctx->x);
  freeDoubleArray(&ctx->lambda);
  freeIntArray(&ctx->xTypes);
  freeIntArray(&ctx->honorBnds);
  freeIntArray(&ctx->addedVarFlags);
  freeDoubleArray(&ctx->solveLoBnds);
  freeDoubleArray(&ctx->solveUpBnds);
  if (ctx->xNames != nullptr) {
    for (int j = 0; j < ctx->numVars; ++j) freeString(&ctx->xNames[j]);
    freeRecord(&ctx->xNames);
  }
  freeDoubleArray(&ctx->xLoBnds);
  freeDoubleArray(&ctx->xUpBnds);
  freeIntArray(&ctx->xInitGiven);
  freeDoubleArray(&ctx->pendingXInit);
  freeDoubleArray(&ctx->pendingLambdaInit);
  freeDoubleArray(&ctx->varLambdaInit);
  freeDoubleArray(&ctx->objGradValues);
  freeDoubleArray(&ctx->hessVecValues);
  freeIntArray(&ctx->varProperties);
  freeDoubleArray(&ctx->xFeasTols);
  freeDoubleArray(&ctx->xScaleFactors);
  freeDoubleArray(&ctx->xScaleCenters);
  freeIntArray(&ctx->xPriorities);
  freeIntArray(&ctx->xStrategies);
  freeDoubleArray(&ctx->mipDiveGuide);
  freeDoubleArray(&ctx->cLoBnds);
  freeDoubleArray(&ctx->cUpBnds);
  freeIntArray(&ctx->cTypes);
  freeIntArray(&ctx->rsdTypes);
  freeIntArray(&ctx->cConvexity);
  freeDoubleArray(&ctx->cConstants);
  freeDoubleArray(&ctx->conValues);
  freeDoubleArray(&ctx->cFeasTols);
  freeDoubleArray(&ctx->cScaleFactors);
  if (ctx->cNames != nullptr) {
    for (int i = 0; i < ctx->numCons; ++i) freeString(&ctx->cNames[i]);
    freeRecord(&ctx->cNames);
  }
  freeString(&ctx->objName);
  freeIntArray(&ctx->indexComps1);
  freeIntArray(&ctx->indexComps2);
  freeIntArray(&ctx->compPartner);
  freeDoubleArray(&ctx->ccFeasTols);
  freeDoubleArray(&ctx->ccScaleFactors);
  if (ctx->ccNames != nullptr) {
    for (int k = 0; k < ctx->numCompCons; ++k) freeString(&ctx->ccNames[k]);
    freeRecord(&ctx->ccNames);
  }
  freeIntArray(&ctx->allIndexList);
  freeIntArray(&ctx->mipVarTypes);
  releaseSolveResults(ctx);

  // Only contexts the host made release the math library's buffers: a child's parent and
  // siblings may still be using them.
  if (ctx->isTopLevel == 1) platformFreeBuffers();

  free(ctx->timerRecord);
  ctx->timerRecord = nullptr;
  freeString(&ctx->outname);
  freeString(&ctx->outdir);
  freeString(&ctx->out_csvname);

  ctx->magic = 0;
  unlockContext(ctx);
  pthread_mutex_destroy(&ctx->ctxLock);
  free(ctx);
  *handle = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The model interface's constructor and destructor

int QB_new(QBX_context **handle) {
  if (handle == nullptr) return QB_RC_NULL_ARGUMENT;
  int status = 0;
  QBX_context *ctx = newSolverContext(nullptr, nullptr, &status);
  *handle = ctx;
  if (ctx == nullptr) return status != 0 ? status : QB_RC_NO_MEMORY;
  // The cut derivation a node subproblem's solve may ask for lives above the driver.
  ctx->tableauMirDerive = CUTStableauMirHook;
  if (initModelMode(ctx) == 0) return 0;
  if (checkContext(ctx, 1, "QB_free") == 0) {
    freeModel(ctx->model);
    ctx->model = nullptr;
    QBX_free(handle);
  }
  *handle = nullptr;
  return QB_RC_NO_MEMORY;
}

int QB_free(QBX_context **handle) {
  if (handle == nullptr) {
    printf("WARNING: QB_free() was passed a NULL handle (pointer to pointer).\n");
    fflush(stdout);
    return QB_RC_INVALID_CONTEXT;
  }
  QBX_context *ctx = *handle;
  if (checkContext(ctx, 1, "QB_free") != 0) return QB_RC_INVALID_CONTEXT;
  // Refuse (rather than free a model under a running solve) when called from a callback.
  if (lockContext(ctx, "QB_free") != 0) return QB_RC_CALL_OUT_OF_ORDER;
  freeModel(ctx->model);
  ctx->model = nullptr;
  unlockContext(ctx);
  return QBX_free(handle);
}

// ---------------------------------------------------------------------------------------------
// Child contexts

QBX_context *newModelSubContext(QB_puts *putsFn, void *userParams, int kind) {
  QBX_context *child = newSubContext(putsFn, userParams, kind);
  if (child == nullptr) return nullptr;
  bool ok = initModelMode(child) == 0;
  if (ok && putsFn != nullptr) ok = QB_set_puts_callback(child, putsFn, userParams) == 0;
  if (!ok) {
    if (checkContext(child, 1, "QB_free") == 0) {
      freeModel(child->model);
      child->model = nullptr;
      QBX_free(&child);
    }
    return nullptr;
  }
  return child;
}
