// The SQP iteration's QP subproblem solved by a nested instance of the library.
#include "activeset/nested_qp.h"

#include <math.h>
#include <string.h>

#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/options.h"
#include "context/protocol.h"
#include "context/run_stop.h"
#include "context/timers.h"
#include "linalg/quasi_newton.h"
#include "linalg/sparse.h"
#include "activeset/restarts_reports.h"

namespace {

constexpr double kQPInfinity = 1e20;
constexpr int kMisqpMaxNodes = 10000;
// A spent time budget still hands the nested solve a positive limit.

bool stopRequested(const QBX_context *parent) {
  return parent->stopRequested != 0 || parent->returnCode == QB_RC_STOPPED_BY_USER || runStopRaised(parent);
}

// Hx of the record's Hessian (or of the parent's L-BFGS matrix) at x.
void hessianProduct(AS_nestedQP *r, const double *x, double *hx) {
  QBX_context *p = r->parent;
  const int nQP = r->nQP;
  for (int j = 0; j < nQP; ++j) hx[j] = 0.0;
  if (r->feasibilityQP) return;
  if (p->workingHessopt == 6) {
    QN_state &qn = p->qnState;
    const int n = r->n < nQP ? r->n : nQP;
    lbfgsMultiply(p, n, p->lmsize, qn.factorLd, x, qn.S, qn.Y, qn.R, hx, qn.theta, qn.memCount, qn.head,
                  qn.lbfgsWork);
    for (int j = n; j < nQP; ++j) hx[j] = 0.0;
    return;
  }
  if (r->nnzH > 0) multiplyCooHv(p, 0, nQP, r->nnzH, r->hValues, r->hRows, r->hCols, x, hx);
}

double quadraticValue(const AS_nestedQP *r, const double *x, const double *hx) {
  double v = 0.0;
  for (int j = 0; j < r->nQP; ++j) v += x[j] * (0.5 * hx[j] + r->g[j]);
  return v;
}

int callbackGuard(void *user) {
  if (user == nullptr) return QB_RC_CALLBACK_FAILURE;
  if (stopRequested(static_cast<AS_nestedQP *>(user)->parent)) return QB_RC_STOPPED_BY_USER;
  return 0;
}

// Objective and gradient of the nested instance's current point, after its Hessian changed.
void refreshNestedObjective(AS_nestedQP *r, QBX_context *nested) {
  QBX_internalProblem &ip = nested->internalProblem;
  if (ip.nInternal == r->nQP && ip.xInternal != nullptr) {
    hessianProduct(r, ip.xInternal, r->hx);
    ip.objInternal = quadraticValue(r, ip.xInternal, r->hx);
    if (ip.objGradInternal != nullptr)
      for (int j = 0; j < r->nQP; ++j) ip.objGradInternal[j] = r->hx[j] + r->g[j];
    if (nested->workingAlgorithm == 1) nested->barIterate.objective = ip.objInternal;
  }
  AS_state &s = nested->activeSet;
  if (nested->workingAlgorithm == 3 && s.n == r->nQP && s.x != nullptr) {
    hessianProduct(r, s.x, r->hx);
    s.f = quadraticValue(r, s.x, r->hx);
    if (s.g != nullptr)
      for (int j = 0; j < r->nQP; ++j) s.g[j] = r->hx[j] + r->g[j];
  }
}

// The record's arrays and the solve's own (bounds and start point, row types, MISQP's variable
// types), all in one block made and released with the record, once per SQP iteration.
struct RecordArrays {
  static constexpr int kParts = 10;
  QBX_blockPart parts[kParts];
};

RecordArrays recordArrays(AS_nestedQP *r, double **work, int32_t **types, int32_t **xTypes, uint64_t nu,
                          uint64_t mu, uint64_t nA, uint64_t nH, bool misqp) {
  // work: bounds (2 nQP + 2 mQP), x (nQP), lambda (mQP + nQP); xTypes: the model's types of the
  // step components (continuous beyond n), then mQP function types.
  return {{blockPart(&r->hValues, nH), blockPart(&r->hBase, nH), blockPart(&r->hx, 2 * nu + 1),
           blockPart(work, 4 * nu + 3 * mu + 1), blockPart(&r->aRows, nA), blockPart(&r->aCols, nA),
           blockPart(&r->hRows, nH), blockPart(&r->hCols, nH), blockPart(types, mu + 1),
           blockPart(xTypes, misqp ? nu + mu + 1 : 0)}};
}

// Registers the callbacks on the nested instance: 1 when every registration worked.
int registerCallbacks(QBX_context *child) {
  if (QBX_set_func_callback64(child, nestedQPFuncCallback) != 0) return 0;
  if (QBX_set_grad_callback64(child, nestedQPGradCallback) != 0) return 0;
  if (QBX_set_hess_callback64(child, nestedQPHessCallback) != 0) return 0;
  if (QBX_set_newpt_callback64(child, nestedQPNewptCallback) != 0) return 0;
  return 1;
}

// A mixed-integer nested instance (MISQP mode): the parent's mixed-integer settings, searched
// by branch and bound without output, at most 10000 nodes.
void configureMisqpOptions(QBX_context *parent, QBX_context *child) {
  copyMipOptions(parent, child);
  child->mip_outlevel = 0;
  child->mip_debug = 0;
  child->mip_outsub = 0;
  child->mip_maxnodes = parent->mip_maxnodes < 1 || parent->mip_maxnodes > kMisqpMaxNodes ? kMisqpMaxNodes
                                                                                           : parent->mip_maxnodes;
  child->mip_method = 1;
  child->mip_relaxable = 1;
  child->mip_terminate = 0;
  child->convex = 0;
}

}  // namespace

void configureNestedQPOptions(QBX_context *parent, QBX_context *child, int mQP, double cpuUsed, double wallUsed) {
  const AS_state &s = parent->activeSet;
  child->blasoption = parent->blasoption;
  child->linsolver = parent->linsolver;
  child->par_numthreads = parent->par_numthreads;
  child->par_blasnumthreads = parent->par_blasnumthreads;
  child->par_lsnumthreads = parent->par_lsnumthreads;

  child->maxtimecpu = nestedTimeLimit(parent->maxtimecpu, parent->maxtimecpu, cpuUsed);
  child->mip_maxtimecpu = fmin(parent->mip_maxtimecpu, child->maxtimecpu);
  child->maxtime_real = nestedTimeLimit(parent->maxtime_real, parent->maxtime_real, wallUsed);
  child->mip_maxtimereal = fmin(parent->mip_maxtimereal, child->maxtime_real);

  child->outlev = 4;  // into nestedQPPuts, which discards it
  child->datacheck = 0;
  child->derivcheck = 0;
  child->hessian_no_f = 1;
  child->algorithm = parent->workingQpalg;
  child->hessopt = parent->workingHessopt == 6 ? 5 : 1;
  child->feastol = 1e-8;
  child->feastolabs = 1e-8;
  child->opttolabs = fmax(1e-8, fmin(1e-6, 0.1 * fmax(s.feasError, s.optError)));
  child->scale = 0;
  child->bar_refinement = 1;
  child->maxit = 100;
  child->bar_maxcrossit = 1;
  child->bar_linsys = mQP > 0 ? 1 : 2;
  if (s.qpPenalty != 0) child->bar_switchrule = 0;
  child->convex = 0;
  if (s.iters > 0 && s.misqpMode == 0) {
    child->honorbnds = 0;
    child->bar_initpt = 2;
    child->strat_warm_start = 1;
  }
  child->newpoint = 3;
  if (s.misqpMode != 0) configureMisqpOptions(parent, child);
}

int nestedQPPuts(const char *, void *) { return 0; }

int nestedQPFuncCallback(int, int, int, int64_t, int64_t, const double *x, const double *, double *obj, double *c,
                         double *, double *, double *, double *, void *user) {
  const int guard = callbackGuard(user);
  if (guard != 0) return guard;
  AS_nestedQP *r = static_cast<AS_nestedQP *>(user);
  // The QP's functions are defined everywhere: the parent's evaluation-defined flag is set, as
  // any evaluation that succeeds sets it (an undefined trial point may have cleared it).
  r->parent->eval.evalOk = 1;
  hessianProduct(r, x, r->hx);
  *obj = quadraticValue(r, x, r->hx);
  if (r->mQP > 0) multiplyCooAv(r->parent, 0, r->nQP, r->mQP, r->nnzA, r->aValues, r->aRows, r->aCols, x, c);
  return 0;
}

int nestedQPGradCallback(int, int, int, int64_t, int64_t, const double *x, const double *, double *, double *,
                         double *objGrad, double *jac, double *, double *, void *user) {
  const int guard = callbackGuard(user);
  if (guard != 0) return guard;
  AS_nestedQP *r = static_cast<AS_nestedQP *>(user);
  hessianProduct(r, x, r->hx);
  for (int j = 0; j < r->nQP; ++j) objGrad[j] = r->hx[j] + r->g[j];
  for (int64_t k = 0; k < r->nnzA; ++k) jac[k] = r->aValues[k];
  return 0;
}

int nestedQPHessCallback(int request, int, int, int64_t, int64_t, const double *, const double *, double *, double *,
                         double *, double *, double *hess, double *hessVec, void *user) {
  const int guard = callbackGuard(user);
  if (guard != 0) return guard;
  AS_nestedQP *r = static_cast<AS_nestedQP *>(user);
  switch (request) {
    case EVALH:
      for (int64_t k = 0; k < r->nnzH; ++k) hess[k] = r->feasibilityQP ? 0.0 : r->hValues[k];
      return 0;
    case EVALH_NO_F:
      for (int64_t k = 0; k < r->nnzH; ++k) hess[k] = 0.0;
      return 0;
    case EVALHV:
    case EVALHV_NO_F: {
      // The vector comes in hessVec and the product replaces it.
      double *v = r->hx + r->nQP;
      for (int j = 0; j < r->nQP; ++j) v[j] = hessVec[j];
      if (request == EVALHV)
        hessianProduct(r, v, hessVec);
      else
        for (int j = 0; j < r->nQP; ++j) hessVec[j] = 0.0;
      return 0;
    }
    default: return 0;
  }
}

int nestedQPNewptCallback(QBX_context *nested, int, int, int64_t, const double *, const double *, double,
                          const double *, const double *, const double *, void *user) {
  if (user == nullptr) return QB_RC_CALLBACK_FAILURE;
  AS_nestedQP *r = static_cast<AS_nestedQP *>(user);
  QBX_context *p = r->parent;
  if (stopRequested(p)) return QB_RC_STOPPED_BY_USER;
  const int32_t savedCode = p->returnCode, savedState = p->solveState;
  // Quasi-Newton Hessians are positive definite already.
  if (p->workingHessopt == 2 || p->workingHessopt == 6) return 0;

  const int alg = nested != nullptr ? nested->workingAlgorithm : 0;
  const double shift = nested != nullptr ? nested->barIterate.hessPerturbation : 0.0;
  const bool negativeCurvature =
      (alg == 1 && shift > 0.0) || (alg == 3 && nested != nullptr && nested->activeSet.cgReason == 3);
  if (negativeCurvature) {
    const double e = fmax(p->activeSet.feasError, p->activeSet.optError);
    if (e < 1e-3 && r->regCounter == 0)
      r->deltaQP = fmax(e, 1e-15);
    else if (alg == 1 && shift > 0.0)
      r->deltaQP += shift;
    else if (r->deltaQP <= 1e-15)
      r->deltaQP = 1e-4;
    else
      r->deltaQP *= 6.0;
    if (r->decreaseFlag) r->regCounter += 1;
    r->decreaseFlag = 0;
  } else {
    if (!(r->deltaQP > 0.0) || r->regCounter > 6) {
      r->decreaseFlag = 0;
      return 0;
    }
    r->deltaQP *= 0.1;
    r->decreaseFlag = 1;
  }
  if (!r->feasibilityQP) {
    // Diagonal entries of the parent's variables; the elastic columns keep their own.
    for (int64_t k = 0; k < r->nnzH; ++k)
      r->hValues[k] = r->hBase[k] + (r->hRows[k] == r->hCols[k] && r->hRows[k] < r->n ? r->deltaQP : 0.0);
    if (nested != nullptr) refreshNestedObjective(r, nested);
  }
  const bool stopped = p->returnCode == QB_RC_STOPPED_BY_USER;
  p->returnCode = savedCode;
  p->solveState = savedState;
  return stopped ? QB_RC_STOPPED_BY_USER : 0;
}

int solveQPSubproblem(QBX_context *ctx, const AS_nestedQPOps *ops, int lpObjKind, int nQP, const double *g,
                      const double *dLo, const double *dUp, int mQP, const double *cLo, const double *cUp,
                      int64_t nnzA, const int32_t *aRows, const int32_t *aCols, const double *aValues, int64_t nnzH,
                      const int32_t *hRows, const int32_t *hCols, const double *hValues, int32_t *basis,
                      int *iters, double *d, double *rowMult, double *colMult, double *deltaQP) {
  *deltaQP = 0.0;
  if (iters != nullptr) *iters = 0;
  const bool misqp = ctx->activeSet.misqpMode != 0;
  if (ops == nullptr || ops->freeContext == nullptr) return QB_RC_INTERNAL_FAILURE;
  if (misqp && (ops->mipInitProblem64 == nullptr || ops->mipSolve == nullptr)) {
    printMessage(ctx,
                 "ERROR: The MISQP subproblem needs the mixed-integer solve entry QBX_mip_solve, which is not "
                 "available.\n");
    return QB_RC_INTERNAL_FAILURE;
  }
  if (!misqp && (ops->initProblem64 == nullptr || ops->solve == nullptr)) return QB_RC_INTERNAL_FAILURE;
  // No nested instance for a run that already has its result.
  if (runStopRaised(ctx)) return QB_RC_STOPPED_BY_USER;

  // The record, in the parent's memory, made before the nested instance exists.
  AS_nestedQP r;
  memset(&r, 0, sizeof r);
  r.parent = ctx;
  r.debug = ctx->debug;
  r.outlev = ctx->outlev;
  r.n = ctx->activeSet.n;
  r.nQP = nQP;
  r.mQP = mQP;
  r.feasibilityQP = lpObjKind == 2 ? 1 : 0;
  r.g = g;
  r.nnzA = nnzA;
  r.aValues = aValues;
  r.nnzH = r.feasibilityQP ? 0 : nnzH;
  r.regCounter = 0;
  r.decreaseFlag = 1;
  const uint64_t nu = static_cast<uint64_t>(nQP), mu = static_cast<uint64_t>(mQP);
  const uint64_t nA = static_cast<uint64_t>(nnzA > 0 ? nnzA : 1), nH = static_cast<uint64_t>(nnzH > 0 ? nnzH : 1);
  double *work = nullptr;
  int32_t *types = nullptr, *xTypes = nullptr;
  const RecordArrays arrays = recordArrays(&r, &work, &types, &xTypes, nu, mu, nA, nH, misqp);
  void *block = nullptr;
  // An exhausted allocator leaves through the parent's jump point with nothing made.
  allocArrayBlock(ctx, &block, arrays.parts, RecordArrays::kParts);
  for (int64_t k = 0; k < nnzA; ++k) {
    r.aRows[k] = aRows[k];
    r.aCols[k] = aCols[k];
  }
  for (int64_t k = 0; k < nnzH; ++k) {
    // One triangle, stored with row <= column as the older interface wants it.
    r.hRows[k] = hRows[k] < hCols[k] ? hRows[k] : hCols[k];
    r.hCols[k] = hRows[k] < hCols[k] ? hCols[k] : hRows[k];
    r.hValues[k] = r.hBase[k] = hValues[k];
  }
  double *lo = work, *up = lo + nQP, *clo = up + nQP, *cup = clo + mQP, *x = cup + mQP, *lambda = x + nQP;
  for (int j = 0; j < nQP; ++j) {
    lo[j] = fmax(dLo[j], -kQPInfinity);
    up[j] = fmin(dUp[j], kQPInfinity);
    x[j] = d[j];
  }
  for (int i = 0; i < mQP; ++i) {
    clo[i] = fmax(cLo[i], -kQPInfinity);
    cup[i] = fmin(cUp[i], kQPInfinity);
    types[i] = 1;
  }

  if (misqp) {
    const int32_t *modelTypes = ctx->internalProblem.xTypesInternal;
    for (int j = 0; j < nQP; ++j)
      xTypes[j] = modelTypes != nullptr && j < r.n ? modelTypes[j] : QBX_VARTYPE_CONTINUOUS;
    for (int i = 0; i < mQP; ++i) xTypes[nQP + i] = 0;
  }
  auto finish = [&](int code) {
    releaseArrayBlock(&block, arrays.parts, RecordArrays::kParts);
    return code;
  };

  QBX_context *child = newSubContext(nestedQPPuts, &r, QBX_SUBSOLVE_QP);
  if (child == nullptr) return finish(QB_RC_INTERNAL_FAILURE);
  // The nested solve's own loops end as soon as the parallel run the parent solves for does.
  child->runStopFlag = ctx->runStopFlag;
  child->discardOutput = 1;  // nestedQPPuts drops every text: none is formatted
  // The CPU time used counts only against a limit in reach (a read of the process's CPU clock
  // per QP otherwise, on the way out of a stopped SQP loser too).
  const double cpuUsed =
      ctx->maxtimecpu < kUnreachableSeconds ? cpuTimerElapsed(ctx->timerRecord, QBX_CPU_TIMER_SOLVE) : 0.0;
  configureNestedQPOptions(ctx, child, mQP, cpuUsed, timerElapsed(ctx->timerRecord, QBX_TIMER_SOLVE));
  if (registerCallbacks(child) == 0) {
    ops->freeContext(&child);
    return finish(QB_RC_INTERNAL_FAILURE);
  }
  const int objType = r.feasibilityQP ? 1 : 2;
  int rc;
  if (misqp) {
    // Linear rows of function type 0; the objective's function type 0 too.
    rc = ops->mipInitProblem64(child, nQP, 0, objType, 0, xTypes, lo, up, mQP, types, xTypes + nQP, clo, cup, nnzA,
                               r.aCols, r.aRows, r.nnzH, r.hRows, r.hCols, x, nullptr);
  } else {
    rc = ops->initProblem64(child, nQP, 0, objType, lo, up, mQP, types, clo, cup, nnzA, r.aCols, r.aRows, r.nnzH,
                            r.hRows, r.hCols, x, nullptr);
  }
  if (rc != 0) {
    ops->freeContext(&child);
    return finish(rc);
  }

  // The nested solve runs protected calls of its own; whatever it does, the parent keeps the
  // jump point of its own protected call.
  QBX_jumpFrame *const savedJump = ctx->jumpPoint;
  const int32_t savedJumpCode = ctx->jumpCode;
  double obj = 0.0;
  rc = (misqp ? ops->mipSolve : ops->solve)(child, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            &r);
  ctx->jumpPoint = savedJump;
  ctx->jumpCode = savedJumpCode;
  if (iters != nullptr) *iters = QBX_get_number_iters(child);
  // The step keeps the integer variables integral and inside the step bounds.
  if (misqp) enforceBoundsAndIntegrality(ctx, 1, nQP, xTypes, lo, up, x);

  // An unbounded QP (negative curvature that the regularisation did not remove) ends at some
  // point along its ray, which is no step: taken whole it threw HS29's SQP run from a feasible
  // point near the optimum to an infeasibility of 1e20, and the l1 merit function, unbounded
  // below along the ray, accepted it. Outside MISQP mode the step and multipliers are zero
  // instead: the merit function's slope along it is then 0 and the iteration solves the LP
  // inside its trust region.
  const bool unbounded = !misqp && (rc == QB_RC_UNBOUNDED_DETECTED || rc == QB_RC_UNBOUNDED_OR_INFEASIBLE);
  for (int j = 0; j < nQP; ++j) d[j] = unbounded ? 0.0 : x[j];
  for (int i = 0; i < mQP; ++i) rowMult[i] = unbounded ? 0.0 : -lambda[i];
  for (int j = 0; j < nQP; ++j) colMult[j] = unbounded ? 0.0 : -lambda[mQP + j];
  for (int k = 0; k < nQP + mQP; ++k) basis[k] = 3;
  *deltaQP = r.deltaQP;
  ops->freeContext(&child);
  return finish(rc);
}
