// One-call loaders: a whole linear, quadratic or quadratically constrained model into a newly
// created context, through the internal forms of the model-building calls under one lock and
// one jump point.
#include <stdint.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "model/model.h"
#include "model/model_build.h"
#include "model/structure_build.h"

namespace {

// Builds a complete model from the arrays of a single call. Each public loader packs its arguments
// into one record, which loadModel checks, locks and passes to loadWork under runProtected.
// loadWork adds variables and constraints before the bounds and terms that refer to them by index,
// and stops at the first error code. The index list it shares between steps lives in the context
// and is released by loadModel on success and failure alike.
struct QBX_loadData {
  int n;
  // The two bound arrays may be null, which skips their setter. objCoefs has no such test and is
  // passed on as it is, so walkAddObj refuses a null pointer when n is positive.
  const double *objCoefs, *xLoBnds, *xUpBnds;
  int m;
  const double *cLoBnds, *cUpBnds;
  int64_t nnzJ;
  const int *jacIndexCons, *jacIndexVars;
  const double *jacCoefs;
  int64_t nnzH;  // quadratic objective terms (-1: not a quadratic loader)
  const int *hessIndexVars1, *hessIndexVars2;
  const double *hessCoefs;
  int64_t nnzQ;  // quadratic constraint terms (-1: not the QCQP loader)
  const int *quadIndexCons, *quadIndexVars1, *quadIndexVars2;
  const double *quadCoefs;
};

int loadWork(QBX_context *ctx, const char *name, const QBX_loadData &d) {
  // Returns the code directly without failCall, unlike the missing bounds case below.
  if (ctx->numVars >= 1 || ctx->numCons >= 1 || ctx->gnHessian.numRsds >= 1) {
    printMessage(ctx, "ERROR: The function %s() can only be called on a newly created model.\n", name);
    printMessage(ctx, "       This model already has variables or constraints.\n");
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  int rc = addVarsLocked(ctx, d.n, nullptr);
  if (rc != 0) return rc;
  // Constraints need at least one of the two bound arrays; with m = 0 both may be null. The
  // variables have been added by now and loadWork does not take them back, so a new attempt on the
  // same context would fail the check at the top.
  if (d.m >= 1 && d.cLoBnds == nullptr && d.cUpBnds == nullptr) return failCall(ctx, QB_RC_INVALID_CON_DATA);
  rc = addConsLocked(ctx, d.m, nullptr);
  if (rc == 0) rc = setObjGoalLocked(ctx, 0);
  if (rc != 0) return rc;

  // One index list 0, 1, ... serves every _all-like call; it lives in the context so that a
  // jump back cannot lose it.
  const int count = d.n > d.m ? d.n : d.m;
  freeIntArray(&ctx->allIndexList);
  if (count > 0) {
    allocIntArray(ctx, &ctx->allIndexList, static_cast<uint64_t>(count));
    for (int k = 0; k < count; ++k) ctx->allIndexList[k] = k;
  }
  const int *list = ctx->allIndexList;
  if (d.xLoBnds != nullptr && (rc = setVarLoBndsLocked(ctx, d.n, list, d.xLoBnds)) != 0) return rc;
  if (d.xUpBnds != nullptr && (rc = setVarUpBndsLocked(ctx, d.n, list, d.xUpBnds)) != 0) return rc;
  if (d.cLoBnds != nullptr && (rc = setConLoBndsLocked(ctx, d.m, list, d.cLoBnds)) != 0) return rc;
  if (d.cUpBnds != nullptr && (rc = setConUpBndsLocked(ctx, d.m, list, d.cUpBnds)) != 0) return rc;
  // Passes all n coefficients, so each variable gets an objective entry even where its coefficient
  // is 0.
  rc = addObjLinearStructLocked(ctx, d.n, list, d.objCoefs);
  if (rc != 0) return rc;
  // A count of zero or less skips the step. For nnzH and nnzQ this is how the -1 of the simpler
  // loaders switches the quadratic parts off.
  if (d.nnzJ > 0 && (rc = addConLinearStructLocked(ctx, d.nnzJ, d.jacIndexCons, d.jacIndexVars, d.jacCoefs)) != 0)
    return rc;
  if (d.nnzH > 0 &&
      (rc = addObjQuadraticStructLocked(ctx, d.nnzH, d.hessIndexVars1, d.hessIndexVars2, d.hessCoefs)) != 0)
    return rc;
  if (d.nnzQ > 0 && (rc = addConQuadraticStructLocked(ctx, d.nnzQ, d.quadIndexCons, d.quadIndexVars1,
                                                      d.quadIndexVars2, d.quadCoefs)) != 0)
    return rc;
  return 0;
}

int loadModel(QBX_context *ctx, const char *name, const QBX_loadData &d) {
  // These checks run before the lock is taken, so their returns have nothing to release. The
  // context check leads because the next line reads ctx.
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkModelCreated(ctx, 0, 0, 0, 0, name) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkNotYetSolved(ctx, name) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  int rc = lockContext(ctx, name);
  if (rc != 0) return rc;
  // A jump out of a nested call ends in runProtected, so the two cleanup lines below run in that
  // case as well. Returning early from between lock and unlock would leave the context locked.
  rc = runProtected(ctx, [&] { return loadWork(ctx, name, d); });
  freeIntArray(&ctx->allIndexList);
  unlockContext(ctx);
  return rc;
}

}  // namespace

int QB_load_lp(QBX_context *ctx, int n, const double *objCoefs, const double *xLoBnds, const double *xUpBnds, int m,
               const double *cLoBnds, const double *cUpBnds, int64_t nnzJ, const int *jacIndexCons,
               const int *jacIndexVars, const double *jacCoefs) {
  // The record is filled by position, so the values must follow the field order of QBX_loadData
  // exactly. Many neighbours have the same pointer type, and swapping two of them would still
  // compile.
  const QBX_loadData d = {n,    objCoefs,     xLoBnds,      xUpBnds,  m,  cLoBnds, cUpBnds, nnzJ,    jacIndexCons,
                          jacIndexVars, jacCoefs, -1, nullptr, nullptr, nullptr, -1,      nullptr, nullptr,
                          nullptr, nullptr};
  return loadModel(ctx, "QB_load_lp", d);
}

int QB_load_qp(QBX_context *ctx, int n, const double *objCoefs, const double *xLoBnds, const double *xUpBnds, int m,
               const double *cLoBnds, const double *cUpBnds, int64_t nnzJ, const int *jacIndexCons,
               const int *jacIndexVars, const double *jacCoefs, int64_t nnzH, const int *hessIndexVars1,
               const int *hessIndexVars2, const double *hessCoefs) {
  // Only nnzQ is -1 here, with its four arrays null; the Hessian fields come from the caller.
  const QBX_loadData d = {n,       objCoefs,       xLoBnds,        xUpBnds,   m,  cLoBnds, cUpBnds,
                          nnzJ,    jacIndexCons,   jacIndexVars,   jacCoefs,  nnzH, hessIndexVars1,
                          hessIndexVars2, hessCoefs, -1,           nullptr,   nullptr, nullptr, nullptr};
  return loadModel(ctx, "QB_load_qp", d);
}

int QB_load_qcqp(QBX_context *ctx, int n, const double *objCoefs, const double *xLoBnds, const double *xUpBnds,
                 int m, const double *cLoBnds, const double *cUpBnds, int64_t nnzJ, const int *jacIndexCons,
                 const int *jacIndexVars, const double *jacCoefs, int64_t nnzH, const int *hessIndexVars1,
                 const int *hessIndexVars2, const double *hessCoefs, int64_t nnzQ, const int *quadIndexCons,
                 const int *quadIndexVars1, const int *quadIndexVars2, const double *quadCoefs) {
  // All twenty fields come from the caller. With nnzH and nnzQ both 0 this loads the same model as
  // QB_load_lp.
  const QBX_loadData d = {n,    objCoefs,       xLoBnds,        xUpBnds,   m,    cLoBnds,       cUpBnds,
                          nnzJ, jacIndexCons,   jacIndexVars,   jacCoefs,  nnzH, hessIndexVars1, hessIndexVars2,
                          hessCoefs, nnzQ,      quadIndexCons,  quadIndexVars1, quadIndexVars2, quadCoefs};
  return loadModel(ctx, "QB_load_qcqp", d);
}
