// Second-derivative driver (Hessian of the Lagrangian, Hessian-vector products, the Gauss-Newton
// Hessian of least-squares models) and the new-point notification.
#include <stdlib.h>
#include <string.h>

#include "context/messages.h"
#include "eval/callback_dispatch.h"
#include "eval/eval_drivers.h"
#include "eval/eval_internal.h"
#include "eval/legacy_routines.h"
#include "linalg/blas.h"
#include "eval/minlp_child.h"
#include "model/model.h"
#include "model/model_structs.h"

namespace {

const char *requestName(int request) {
  switch (request) {
    case EVALH:
      return "EVALH";
    case EVALHV:
      return "EVALHV";
    case EVALH_NO_F:
      return "EVALH_NO_F";
    case EVALHV_NO_F:
      return "EVALHV_NO_F";
    default:
      return nullptr;
  }
}

void debugRequest(QBX_context *ctx, int request) {
  const char *name = requestName(request);
  if (ctx->debug == 2 && name != nullptr) printMessage(ctx, "--- Debug: calling back, requesting %s\n", name);
}

bool isMatrixRequest(int request) { return request == EVALH || request == EVALH_NO_F; }

void countHessian(QBX_context *ctx, int request) {
  addCount(isMatrixRequest(request) ? &ctx->numHEvals : &ctx->numHVEvals, 1);
}

// A failed Hessian routine; routineCode: what the routine itself returned, which the message
// names. A stop request stops the solve as from any other routine.
int hessianFailure(QBX_context *ctx, int code, int routineCode) {
  if (code == QB_RC_STOPPED_BY_USER) {
    failSolve(ctx, code);
    return 0;
  }
  printMessage(ctx, "ERROR: User routine for hess_callback returned %d.\n",
               code == QB_RC_CALLBACK_FAILURE ? routineCode : code);
  printMessage(ctx, "       Could not evaluate second derivatives at the current point.\n");
  printMessage(ctx, "       No further progress can be made.\n");
  failSolve(ctx, code == QB_RC_EVALUATION_FAILURE ? QB_RC_EVALUATION_FAILURE : QB_RC_CALLBACK_FAILURE);
  return 0;
}

// Removal of the objective's part from the Hessian of a node subproblem whose objective the tree
// search replaced (by a linear one): the host's routines and the structured parts get the
// objective factor 0, which leaves exactly the constraints' part, whatever the multipliers'
// magnitude. With no nonlinear constraint carrying a multiplier the result is zero.
struct NodeRemoval {
  bool applies = false;
  bool anyRelevant = false;
  const MINLP_childUserData *u = nullptr;

  // Sets *sigma to 0 when the objective's part has to go.
  void begin(QBX_context *ctx, const double *lambda, double *sigma, void *userData) {
    if (!ctx->isNodeSubproblem || userData == nullptr || *sigma == 0.0) return;
    u = static_cast<const MINLP_childUserData *>(userData);
    if (u->replaceObjBySum != 1 && u->replaceObjByDistance != 1) return;
    const QBX_context *mip = u->mipContext;
    if (mip == nullptr || mip->objType == 1) return;
    applies = true;
    *sigma = 0.0;
    for (int i = 0; i < u->m0 && lambda != nullptr; ++i)
      if (lambda[i] != 0.0 && (mip->cTypes == nullptr || mip->cTypes[i] != 1)) anyRelevant = true;
  }
  void end(int request, double *hess, double *hessVec) const {
    if (!applies || anyRelevant) return;
    double *v = isMatrixRequest(request) ? hess : hessVec;
    const int64_t count = isMatrixRequest(request) ? u->hessNnz : u->nEnd;
    if (v == nullptr) return;
    for (int64_t k = 0; k < count; ++k) v[k] = 0.0;
  }
};

// True when host constraint r is a quadratic row that the barrier solves as a native cone.
bool isNativeQuadCone(const QBX_context *ctx, int r) {
  const SOCone_data &cd = ctx->soConeData;
  const int32_t *toInternal = ctx->internalProblem.conToInternal;
  const int c = toInternal != nullptr ? toInternal[r] : r;
  if (c < 0 || c >= ctx->internalProblem.mInternal) return false;
  const int cone = cd.conCone[c];
  return cone >= 0 && cd.coneOrigin[cone] <= 2;
}

// The multipliers that weight the model's own second-derivative parts: those of the host, except
// that a quadratic row solved as a native cone weighs nothing. Its multiplier is the host's (so
// that the host's optimality conditions hold), while its curvature is the cone kernels' part of
// the barrier's matrix; weighting its terms as well would count that curvature twice. Null
// when no row is such a cone (the host's multipliers serve), else a copy the caller frees.
double *structureWeights(QBX_context *ctx, const double *lambda, bool *failed) {
  *failed = false;
  const SOCone_data &cd = ctx->soConeData;
  if (lambda == nullptr || cd.nCones <= 0 || cd.conCone == nullptr || cd.coneOrigin == nullptr) return nullptr;
  bool any = false;
  for (int c = 0; c < cd.nCones && !any; ++c) any = cd.coneOrigin[c] <= 2;
  if (!any) return nullptr;
  const int m = ctx->numCons;
  double *w = nullptr;
  if (tryAllocZeroed(ctx, reinterpret_cast<void **>(&w), static_cast<uint64_t>(m), sizeof(double)) != 0) {
    *failed = true;
    return nullptr;
  }
  for (int r = 0; r < m; ++r) w[r] = isNativeQuadCone(ctx, r) ? 0.0 : lambda[r];
  return w;
}

// Notes for the Hessian getters which quadratic rows a matrix evaluation left out (weights
// non-null), or drops the note when it left none out. false when the note cannot be made.
bool noteRowsLeftOut(QBX_context *ctx, QB_model *model, const double *weights) {
  free(model->hessRowsLeftOut);
  model->hessRowsLeftOut = nullptr;
  if (weights == nullptr) return true;
  // System allocation, freed with the model; made again at each evaluation, so that it always
  // has the constraints' count of the solve at hand.
  const int m = ctx->numCons;
  model->hessRowsLeftOut = static_cast<int32_t *>(calloc(static_cast<size_t>(m), sizeof(int32_t)));
  if (model->hessRowsLeftOut == nullptr) return false;
  for (int r = 0; r < m; ++r) model->hessRowsLeftOut[r] = isNativeQuadCone(ctx, r) ? 1 : 0;
  return true;
}

int modelH(QBX_context *ctx, int request, const double *x, const double *lambda, double *hess, double *hessVec,
           void *userData) {
  const int option = ctx->workingHessopt;
  if (option != 1 && option != 5) return 1;
  if (runStopCode(ctx, 0) != 0) return hessianFailure(ctx, QB_RC_STOPPED_BY_USER, QB_RC_STOPPED_BY_USER);
  double sigma = (request == EVALH_NO_F || request == EVALHV_NO_F) ? 0.0 : 1.0;
  bool failed = false;
  double *weights = structureWeights(ctx, lambda, &failed);
  if (failed) return noMemory(ctx) == 0;
  const double *structLam = weights != nullptr ? weights : lambda;
  QB_model *model = ctx->model;
  if (isMatrixRequest(request) && model != nullptr && !noteRowsLeftOut(ctx, model, weights)) {
    freeDoubleArray(&weights);
    return noMemory(ctx) == 0;
  }
  NodeRemoval removal;
  removal.begin(ctx, structLam, &sigma, userData);
  const double *lam = lambda;
  // Without the objective's part the host's routines are asked for the constraints' part alone.
  int hostRequest = request;
  if (removal.applies) hostRequest = request == EVALH ? EVALH_NO_F : (request == EVALHV ? EVALHV_NO_F : request);
  const int n = ctx->numVars;
  double *vec = nullptr;
  if (option == 1) {
    BLASdfill64(ctx, ctx->nnzH, hess, 1, 0.0);
  } else {
    if (tryAllocZeroed(ctx, reinterpret_cast<void **>(&vec), static_cast<uint64_t>(n), sizeof(double)) != 0) {
      freeDoubleArray(&weights);
      return noMemory(ctx) == 0;
    }
    BLASdcopy(ctx, n, hessVec, 1, vec, 1);
    BLASdfill(ctx, n, hessVec, 1, 0.0);
  }
  if (model != nullptr && model->numCallbacks > 0) {
    debugRequest(ctx, request);
    QBX_evalClock clock = startEvalClock();
    // A matrix request's Hessian has just been zero-filled above.
    const bool zeroed = option == 1;
    int code = inEvalsSection(
        ctx, [&] { return callHessCallbacks(ctx, model, hostRequest, x, lam, &sigma, vec, hess, hessVec, zeroed); });
    addEvalTime(ctx, QBX_TIMER_EVAL_H, clock);
    countHessian(ctx, request);
    code = runStopCode(ctx, code);
    if (code != 0) {
      freeDoubleArray(&vec);
      freeDoubleArray(&weights);
      if (code == QB_RC_NO_MEMORY) return noMemory(ctx) == 0;
      if (code == QB_RC_INTERNAL_FAILURE) {
        failSolve(ctx, code);
        return 0;
      }
      return hessianFailure(ctx, code, lastRoutineFailureCode());
    }
  }
  QBX_evalClock clock = startInternalClock(ctx);
  int rc = 0;
  if (model != nullptr && model->quadraticStruct != nullptr)
    rc = evalQuadraticH(ctx, model->quadraticStruct, hostRequest, x, structLam, sigma, vec, hess, hessVec);
  removal.end(request, hess, hessVec);
  stopInternalClock(ctx, clock);
  freeDoubleArray(&vec);
  freeDoubleArray(&weights);
  if (rc == QB_RC_NO_MEMORY) return noMemory(ctx) == 0;
  return 1;
}

int legacyH(QBX_context *ctx, int request, const double *x, const double *lambda, double *obj, double *c,
            double *objGrad, double *jac, double *hess, double *hessVec, void *userData) {
  debugRequest(ctx, request);
  const int option = ctx->workingHessopt;
  const bool exact = option == 1 || option == 5;
  if (exact && ctx->hessRoutine == nullptr && ctx->hessRoutine64 == nullptr) {
    printMessage(ctx, "ERROR: User routine for hess_callback undefined.\n");
    failSolve(ctx, QB_RC_CALLBACK_FAILURE);
    return 0;
  }
  countHessian(ctx, request);
  if (!exact) return 1;
  const int n = ctx->numVars, m = ctx->numCons;
  QBX_evalClock clock = startEvalClock();
  int code = callHost(ctx, [&] {
    if (ctx->hessRoutine != nullptr)
      return legacyRoutine<QBX_evalRoutine>(ctx->hessRoutine)(request, n, m, static_cast<int>(ctx->nnzJ),
                                                              static_cast<int>(ctx->nnzH), x, lambda, obj, c,
                                                              objGrad, jac, hess, hessVec, userData);
    return legacyRoutine<QBX_evalRoutine64>(ctx->hessRoutine64)(request, n, m, ctx->nnzJ, ctx->nnzH, x, lambda, obj,
                                                                c, objGrad, jac, hess, hessVec, userData);
  });
  addEvalTime(ctx, QBX_TIMER_EVAL_H, clock);
  if (code >= 0) return 1;
  return hessianFailure(ctx, code, code);
}

int newpointResult(QBX_context *ctx, int code) {
  if (code >= 0) return 1;
  ctx->solveState = 5;
  if (code == QB_RC_STOPPED_BY_USER) {
    if (ctx->debug == 1) printMessage(ctx, "\nEXIT: User routine for newptCallback returned %d.\n", code);
    ctx->returnCode = QB_RC_STOPPED_BY_USER;
    return 0;
  }
  printMessage(ctx, "ERROR: User routine for newptCallback returned %d.\n", code);
  printMessage(ctx, "       User's newpoint operation failed.\n");
  ctx->returnCode = QB_RC_CALLBACK_FAILURE;
  return 0;
}

}  // namespace

int callbackForH(QBX_context *ctx, int request, const double *x, const double *lambda, double *obj, double *c,
                 double *objGrad, double *jac, double *hess, double *hessVec, void *userData) {
  if (ctx->workingHessopt == 7) {
    if (ctx->gnHessian.gnMatrixFree) return 1;
    if (formGaussNewtonInto(ctx, hess) != 0) {
      printMessage(ctx, "ERROR: Could not evaluate Gauss-Newton Hessian at the current point.\n");
      printMessage(ctx, "       No further progress can be made.\n");
      failSolve(ctx, QB_RC_EVALUATION_FAILURE);
      return 0;
    }
    return 1;
  }
  if (ctx->modelMode) return modelH(ctx, request, x, lambda, hess, hessVec, userData);
  return legacyH(ctx, request, x, lambda, obj, c, objGrad, jac, hess, hessVec, userData);
}

int callbackForNewpoint(QBX_context *ctx, QBX_context *handle, const double *x, const double *lambda, double obj,
                        const double *c, const double *objGrad, const double *jac, void *userParams) {
  if (ctx->modelMode) {
    if (ctx->newptCallback == nullptr) return 1;
    if (ctx->debug == 2) printMessage(ctx, "--- Debug: calling back, requesting user NEWPOINT routine\n");
    int code = callHost(ctx, [&] { return ctx->newptCallback(handle, x, lambda, ctx->newptUserParams); });
    return newpointResult(ctx, code);
  }
  if (ctx->debug == 2) printMessage(ctx, "--- Debug: calling back, requesting user NEWPOINT routine\n");
  if (ctx->newptRoutine == nullptr && ctx->newptRoutine64 == nullptr && ctx->newpointRoutine == nullptr) {
    printMessage(ctx, "ERROR: User routine for newpt_callback undefined.\n");
    failSolve(ctx, QB_RC_CALLBACK_FAILURE);
    return 0;
  }
  const int n = ctx->numVars, m = ctx->numCons;
  int code;
  if (ctx->newptRoutine != nullptr) {
    code = callHost(ctx, [&] {
      return legacyRoutine<QBX_newptRoutine>(ctx->newptRoutine)(handle, n, m, static_cast<int>(ctx->nnzJ), x, lambda,
                                                                obj, c, objGrad, jac, userParams);
    });
  } else if (ctx->newptRoutine64 != nullptr) {
    code = callHost(ctx, [&] {
      return legacyRoutine<QBX_newptRoutine64>(ctx->newptRoutine64)(handle, n, m, ctx->nnzJ, x, lambda, obj, c,
                                                                    objGrad, jac, userParams);
    });
  } else {
    // The combined routine gets copies, so that the host cannot change the solver's values.
    double objCopy = obj;
    double *cCopy = nullptr;
    if (tryAllocZeroed(ctx, reinterpret_cast<void **>(&cCopy), static_cast<uint64_t>(m), sizeof(double)) != 0)
      return noMemory(ctx) == 0;
    if (m > 0 && c != nullptr) memcpy(cCopy, c, static_cast<size_t>(m) * sizeof(double));
    code = callHost(ctx, [&] {
      return legacyRoutine<QBX_evalRoutine>(ctx->newpointRoutine)(QBX_EVAL_NEWPOINT, n, m, static_cast<int>(ctx->nnzJ),
                                                                  static_cast<int>(ctx->nnzH), x, lambda, &objCopy,
                                                                  cCopy, nullptr, nullptr, nullptr, nullptr,
                                                                  userParams);
    });
    freeDoubleArray(&cCopy);
  }
  return newpointResult(ctx, code);
}
