#include "driver/solve_workspace.h"

#include "activeset/constraint_form.h"
#include "barrier/barrier_release.h"
#include "barrier/feas_phase.h"
#include "barrier/debug_files.h"
#include "context/memory.h"
#include "context/messages.h"
#include "lp/lp_release.h"
#include "model/comp_penalty.h"

// The internal problem's arrays that the reports and the complementarity kernels read.
static void freeInternalProblemArrays(QBX_context *ctx) {
  QBX_internalProblem &ip = ctx->internalProblem;
  freeDoubleArray(&ip.xLoBndsInternal);
  freeDoubleArray(&ip.xUpBndsInternal);
  freeDoubleArray(&ip.cLoBndsInternal);
  freeDoubleArray(&ip.cUpBndsInternal);
  freeDoubleArray(&ip.cInternal);
  freeDoubleArray(&ip.hessVectorInternal);
  freeDoubleArray(&ip.hessInternal);
  freeIntArray(&ip.cTypesInternal);
  freeIntArray(&ip.hessIndexRowsInternal);
  freeIntArray(&ip.hessIndexColsInternal);
  freeIntArray(&ip.internalComps1);
  freeIntArray(&ip.internalComps2);
  freeIntArray(&ip.internalCompPartner);
  ip.internalCompCount = 0;
  ip.nnzHInternal = 0;
  // Part of the internal problem is gone: the next solve must build it again.
  ip.isPresolved = 0;
}

void freeSolveWorkspace(QBX_context *ctx) {
  // the next solve on this thread takes the factor-size blocks freed here
  KeepFreedBlocks keep;
  // Debug files a run left open (it ended through a jump before its closing report).
  closeDebugFileSets(ctx);
  freeCompPenaltyArrays(ctx);
  freePhaseArrays(ctx);
  freeInternalProblemArrays(ctx);
  freeDoubleArray(&ctx->scaling.conScaleFactors);
  ctx->scaling.scalingDone = 0;
  freeLinearSolverData(ctx);
  freeAlgorithmData(ctx);
  releaseActiveSetState(ctx);
  freeLPModel(ctx);
  if (ctx->resolveMode == 1) return;
  closeCsvFile(ctx);
  closeLogFile(ctx);
}
