#include "barrier/barrier_release.h"

#include "barrier/barrier_alloc.h"
#include "barrier/cg_projection.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/linsys/kkt_system.h"
#include "barrier/linsys/linsys_records.h"
#include "cones/socone_identify.h"
#include "cones/socone_reform.h"
#include "cones/socone_squared.h"
#include "barrier/barrier_restart.h"
#include "barrier/cg_normal_step.h"
#include "barrier/cg_tangential_step.h"
#include "barrier/feas_phase.h"
#include "barrier/relaxed_cons.h"
#include "barrier/termination.h"
#include "context/context.h"
#include "context/memory.h"
#include "eval/linsolver_callback.h"
#include "sparse_ldl/ldl_system.h"
#include "barrier/linsys/linsys_controls.h"
#include "barrier/precond_projection.h"
#include "sparse_ldl/ldl_storage.h"

namespace {

// Arrays of the barrier record outside the iterate's own table: the start-up's copies, the
// condensed slack diagonal. The phase-switching points survive restarts and are released by
// the phase routines. The dense QR's factors are views into the iterate's QR work (freed with
// it): only the views are dropped.
void freeRunArrays(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  double **dbls[] = {&b.cIterate, &b.slackHessDiagInv};
  for (double **p : dbls) freeDoubleArray(p);
  b.qrY = b.qrZ = b.qrR = nullptr;
  b.qrPivots = nullptr;
  b.qrRank = 0;
  barrierKKTfreeElimination(ctx);
  freeTerminationArrays(ctx);
}

}  // namespace

void freeLinearSolverData(QBX_context *ctx) {
  // The factor-size blocks freed here serve the next factorizations on this thread: the next
  // barrier run of the context (each nested QP of SQP starts its run with this release), the
  // crossover, or the next solve.
  KeepFreedBlocks keep;
  BAR_iterate &b = ctx->barIterate;
  BAR_linsysState &ls = ctx->barLinsys;
  const bool direct = ctx->workingAlgorithm == 1;

  // 1: the barrier record's arrays
  freeBarrierIterate(ctx);
  freeRunArrays(ctx);

  // 2: the AUG and KKT systems
  freeaug(ctx);
  barrierKKTfree(ctx);

  // 3: the host's linear solver releases what it holds for the systems it served
  if (ctx->linsolverCallback != nullptr) {
    const bool augCb = ls.sys[BAR_SYS_AUG].solverCode == BAR_LINSOLVER_CALLBACK;
    const bool kktCb = ls.sys[BAR_SYS_KKT].solverCode == BAR_LINSOLVER_CALLBACK;
    if (augCb || kktCb) {
      callbackForLinsolver(ctx, 0, 4, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (direct && ls.augSharesKkt == 0 && kktCb)
        callbackForLinsolver(ctx, 1, 4, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // Released: a later release must not call again.
    ls.sys[BAR_SYS_AUG].solverCode = ls.sys[BAR_SYS_KKT].solverCode = 0;
  }

  // 4: the outside solvers' handles (each marked released, so this happens once) and the rest
  //    of the systems' arrays and scratch
  barReleaseSolverHandles(ctx, BAR_SYS_AUG);
  barReleaseSolverHandles(ctx, BAR_SYS_KKT);
  freeBarrierLinsys(ctx);
  freeLdlSystemArrays(ctx, LDL_SYS_BARRIER_AUG);
  freeLdlSystemArrays(ctx, LDL_SYS_BARRIER_KKT);
  ls.augFactored = ls.kktFactored = 0;
  ls.augFactorCurrent = 0;
  ls.augFactorReleased = 0;

  // 5: the CG preconditioner (nothing when it was never set up)
  freePrecondProjection(ctx);

  // 6: the run's cone handling
  if (ctx->soConeData.nCones > 0) undoSOConeIdentification(ctx);
  if (ctx->soConeData.nConeQuad > 0) undoSOConeQuadReform(ctx);
  releaseSOConeLeftovers(ctx);
  releaseSquaredConeRows(ctx);

  // 7
  b.cgVectorsAllocated = 0;
}

void freeAlgorithmData(QBX_context *ctx) {
  // The active-set and SQP algorithms keep no arrays and no LP models in the context yet; their
  // iteration record holds plain values only. Nothing to release.
  (void)ctx;
}
