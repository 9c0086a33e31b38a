// Evaluations of the active-set and SQP iterations.
#include "activeset/as_evaluations.h"

#include <math.h>

#include "activeset/constraint_form.h"
#include "barrier/barrier_hessian.h"
#include "barrier/barrier_hv.h"
#include "barrier/barrier_jacobian.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "eval/eval_drivers.h"
#include "linalg/quasi_newton.h"
#include "linalg/sparse.h"
#include "problem/problem_mapping.h"

double *hostConArray(QBX_context *ctx) { return lsqMode(ctx) ? ctx->gnHessian.rsdValues : ctx->conValues; }

namespace {

bool modelIsLP(const QBX_context *ctx) { return ctx->isLP != 0 || ctx->internalProblem.isLP != 0; }

double *hostJacArray(QBX_context *ctx) { return lsqMode(ctx) ? ctx->gnHessian.rsdJacValues : ctx->jacValues; }

void copyPoint(QBX_context *ctx, const double *x) {
  QBX_internalProblem &ip = ctx->internalProblem;
  if (x != ip.xInternal)
    for (int j = 0; j < ip.nInternal; ++j) ip.xInternal[j] = x[j];
}

int undefined(QBX_context *ctx) {
  if (ctx->outlev > 0) printMessage(ctx, "       No further progress can be made.\n");
  ctx->returnCode = QB_RC_EVALUATION_FAILURE;
  ctx->solveState = 5;
  return 1;
}

// First derivatives of the host at the point now in the internal problem. 0, or the driver's
// negative code.
int hostGradients(QBX_context *ctx) {
  mapIterateToUser(ctx, ctx->presolveRecord);
  return computeGradients(ctx, ctx->x, nullptr, &ctx->objValue, hostConArray(ctx), ctx->objGradValues,
                          hostJacArray(ctx), nullptr, nullptr, nullptr, nullptr, nullptr, ctx->userParams);
}

// The internal problem's objective gradient and Jacobian at x in the active-set form.
int convertDerivatives(QBX_context *ctx, const double *x, double *g, double *gNormInf, double *jacOut) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int n = ip.nInternal;
  bool ok = true;
  for (int j = 0; j < n; ++j) {
    if (isfinite(ip.objGradInternal[j])) continue;
    if (ctx->outlev >= 1) {
      printMessage(ctx, "\nERROR: Objective gradient undefined at current point.\n");
      printMessage(ctx, "       No further progress can be made.\n");
    }
    ok = false;
    break;
  }
  for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
    if (isfinite(ip.jacInternal[k])) continue;
    if (ctx->outlev >= 1) {
      printMessage(ctx, "\nERROR: Jacobian undefined at current point.\n");
      printMessage(ctx, "       No further progress can be made.\n");
    }
    ok = false;
    break;
  }
  if (!ok) {
    ctx->returnCode = QB_RC_EVALUATION_FAILURE;
    ctx->solveState = 5;
    return QB_RC_EVALUATION_FAILURE;
  }
  double gmax = 0.0;
  for (int j = 0; j < n; ++j) {
    g[j] = ip.objGradInternal[j];
    if (fabs(g[j]) > gmax) gmax = fabs(g[j]);
  }
  *gNormInf = gmax;
  fillJacobianAS(ctx, n, ip.nnzJInternal, ip.jacInternal, ip.jacIndexVarsInternal, ip.jacIndexConsInternal,
                 ip.conBoundKindInternal, s.hostToAS, s.jacColStart, s.jacColFill, s.jacRow, s.jacCol, jacOut, x,
                 s.mAS);
  return 0;
}

// Hv by differences of the gradients at x + h v and at x.
int finiteDifferenceProductAS(QBX_context *ctx, int n, const double *x, const double *y, const double *v,
                              double *Hv) {
  AS_state &s = ctx->activeSet;
  QBX_internalProblem &ip = ctx->internalProblem;
  ctx->solveState = 2;
  if (modelIsLP(ctx)) {
    for (int j = 0; j < n; ++j) Hv[j] = 0.0;
    return 0;
  }
  double *g0 = s.hvWork;
  for (int j = 0; j < n; ++j) g0[j] = ip.objGradInternal[j];
  for (int64_t k = 0; k < ip.nnzJInternal; ++k) s.jacSave[k] = ip.jacInternal[k];
  // The point has not moved: its derivatives come back once the perturbed ones are used.
  auto restore = [&] {
    for (int j = 0; j < n; ++j) ip.objGradInternal[j] = g0[j];
    for (int64_t k = 0; k < ip.nnzJInternal; ++k) ip.jacInternal[k] = s.jacSave[k];
    copyPoint(ctx, x);
  };
  double h = 0.0;
  perturbForFinDiffHV(ctx, n, x, v, ip.xInternal, &h);
  // A least-squares model's gradient J^T r needs the residuals at the perturbed point too: with
  // those of the iterate the difference keeps only (J(x + h v) - J(x))^T r(x) and loses J^T J v.
  // The residuals and the objective of the iterate come back afterwards.
  const bool lsq = lsqMode(ctx);
  const int nR = lsq ? ctx->gnHessian.numRsds : 0;
  const double savedObj = ctx->objValue;
  int rc = 0;
  if (lsq) {
    if (s.rsdWork == nullptr) allocDoubleArray(ctx, &s.rsdWork, (uint64_t)nR);
    double *r = hostConArray(ctx);
    for (int i = 0; i < nR; ++i) s.rsdWork[i] = r[i];
    mapIterateToUser(ctx, ctx->presolveRecord);
    rc = callbackForFC(ctx, 1, ctx->x, nullptr, &ctx->objValue, r, ctx->objGradValues, hostJacArray(ctx), nullptr,
                       nullptr, ctx->userParams);
  }
  if (rc == 0) rc = hostGradients(ctx);
  if (lsq) {
    double *r = hostConArray(ctx);
    for (int i = 0; i < nR; ++i) r[i] = s.rsdWork[i];
    ctx->objValue = savedObj;
  }
  ctx->solveState = 2;
  bool finite = true;
  if (rc == 0) {
    for (int j = 0; j < ctx->numVars && finite; ++j) {
      if (isfinite(ctx->objGradValues[j])) continue;
      if (ctx->outlev > 0)
        printMessage(ctx, "ERROR: Objective gradient element objGrad[%d] undefined at perturbed point.\n", j);
      finite = false;
    }
    const double *jac = hostJacArray(ctx);
    const int64_t nnz = evalJacCount(ctx);
    for (int64_t k = 0; k < nnz && finite && jac != nullptr; ++k) {
      if (isfinite(jac[k])) continue;
      if (ctx->outlev > 0)
        printMessage(ctx, "ERROR: Jacobian element jac[%d] undefined at perturbed point.\n", (int)k);
      finite = false;
    }
  }
  mapEvalResultsToInternal(ctx, ctx->presolveRecord);
  if (rc != 0 && s.crossover == 0) {
    restore();
    return 1;
  }
  if (!finite) {
    restore();
    return undefined(ctx);
  }
  // The perturbed Jacobian in the active-set form (same pattern, pair columns at x + h v).
  fillJacobianAS(ctx, n, ip.nnzJInternal, ip.jacInternal, ip.jacIndexVarsInternal, ip.jacIndexConsInternal,
                 ip.conBoundKindInternal, s.hostToAS, s.jacColStart, s.jacColFill, s.jacRow, s.jacCol, s.jacPert,
                 ip.xInternal, s.mAS);
  for (int j = 0; j < n; ++j) Hv[j] = ip.objGradInternal[j] - g0[j];
  // Every internal row enters with its own sign and multiplier: both rows of a range, and the
  // pair rows through their columns -x_j and -x_i.
  for (int64_t k = 0; k < s.nnzJAS; ++k)
    Hv[s.jacCol[k] - 1] -= (s.jacPert[k] - s.jacValues[k]) * y[s.jacRow[k] - 1];
  for (int j = 0; j < n; ++j) Hv[j] /= h;
  restore();
  return 0;
}

// Hv through the host's Hessian-vector routine.
int hostProductAS(QBX_context *ctx, int request, int n, const double *x, const double *y, const double *v,
                  double *Hv) {
  AS_state &s = ctx->activeSet;
  QBX_internalProblem &ip = ctx->internalProblem;
  ctx->solveState = request;
  if (ip.hessVectorInternal == nullptr) allocDoubleArray(ctx, &ip.hessVectorInternal, (uint64_t)n + 1);
  if (ctx->hessVecValues == nullptr)
    allocDoubleArray(ctx, &ctx->hessVecValues, (uint64_t)(ctx->numVars > 0 ? ctx->numVars : 1));
  for (int j = 0; j < n; ++j) ip.hessVectorInternal[j] = v[j];
  copyPoint(ctx, x);
  setHessianMultipliersAS(ctx, y, s.hessPenaltyForm);
  mapIterateToUser(ctx, ctx->presolveRecord);
  const int ok = callbackForH(ctx, request, ctx->x, ctx->lambda, nullptr, nullptr, nullptr, nullptr, nullptr,
                              ctx->hessVecValues, ctx->userParams);
  if (ok) {
    for (int j = 0; j < ctx->numVars; ++j) {
      if (isfinite(ctx->hessVecValues[j])) continue;
      if (ctx->outlev > 0) printMessage(ctx, "ERROR: Hessian-vector element Hv[%d] undefined at current point.\n", j);
      mapEvalResultsToInternal(ctx, ctx->presolveRecord);
      return undefined(ctx);
    }
  }
  mapEvalResultsToInternal(ctx, ctx->presolveRecord);
  if (!ok) return 1;
  for (int j = 0; j < n; ++j) Hv[j] = ip.hessVectorInternal[j];
  return 0;
}

// Curvature of the complementarity rows -x_i x_j with their multipliers.
void addPairCurvature(QBX_context *ctx, const double *y, const double *v, double *Hv) {
  const AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  if (ip.internalComps1 == nullptr || ip.internalComps2 == nullptr) return;
  const int pairs = ip.internalCompCount;
  for (int t = 0; t < pairs; ++t) {
    const int i = ip.internalComps1[t], j = ip.internalComps2[t];
    const double mu = y[s.mAS - pairs + t];
    Hv[i] += mu * v[j];
    Hv[j] += mu * v[i];
  }
}

}  // namespace


int evalFunctionsAtTrialAS(QBX_context *ctx, const double *x, double *f, double *c) {
  AS_state &s = ctx->activeSet;
  QBX_internalProblem &ip = ctx->internalProblem;
  ctx->eval.evalOk = 1;
  ctx->solveState = EVALFC;
  copyPoint(ctx, x);
  mapIterateToUser(ctx, ctx->presolveRecord);
  const int rc = callbackForFC(ctx, 1, ctx->x, nullptr, &ctx->objValue, hostConArray(ctx), ctx->objGradValues,
                               hostJacArray(ctx), nullptr, nullptr, ctx->userParams);
  mapEvalResultsToInternal(ctx, ctx->presolveRecord);
  if (rc != 0 && rc != QB_RC_EVALUATION_FAILURE && rc != -402 && rc != -412) return 1;
  *f = ip.objInternal;
  if (!isfinite(*f)) ctx->eval.evalOk = 0;
  const int bad = computeInternalConsAS(ctx, s.m, s.mE, ip.cInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                                        ip.conBoundKindInternal, c, x);
  if (bad >= 0) ctx->eval.evalOk = 0;
  return 0;
}

int evalMovedStartAS(QBX_context *ctx, const double *x) {
  double f = 0.0;
  if (evalFunctionsAtTrialAS(ctx, x, &f, ctx->activeSet.c) != 0) return 1;
  ctx->solveState = EVALGA;
  const int rc = hostGradients(ctx);
  mapEvalResultsToInternal(ctx, ctx->presolveRecord);
  if (rc != 0) return 1;
  ctx->solveState = 4;
  return 0;
}

int convertStartDerivativesAS(QBX_context *ctx, const double *x, double *g, double *gNormInf, double *jacOut) {
  return convertDerivatives(ctx, x, g, gNormInf, jacOut);
}

int evalFirstDerivativesAS(QBX_context *ctx, const double *x, double *g, double *gNormInf, double *jacOut) {
  ctx->solveState = EVALGA;
  // An LP's derivatives are constant: the first evaluation's values stay in place.
  if (!(modelIsLP(ctx) && ctx->numGAEvals > 0)) {
    copyPoint(ctx, x);
    const int rc = hostGradients(ctx);
    if (rc != 0 && ctx->activeSet.crossover == 0) {
      mapEvalResultsToInternal(ctx, ctx->presolveRecord);
      return 1;
    }
    const bool finite = rc != 0 || hostDerivativesFinite(ctx, ctx->objGradValues, hostJacArray(ctx));
    mapEvalResultsToInternal(ctx, ctx->presolveRecord);
    if (!finite) {
      ctx->returnCode = QB_RC_EVALUATION_FAILURE;
      ctx->solveState = 5;
      return 1;
    }
  }
  if (ctx->returnCode < 0) return 1;
  if (convertDerivatives(ctx, x, g, gNormInf, jacOut) != 0) return 1;
  ctx->returnCode = 0;
  return 0;
}

void keepQuasiNewtonGradientsAS(QBX_context *ctx) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  QN_state &qn = ctx->qnState;
  if (qn.inUse == 0) return;
  if (qn.objGradOld != nullptr && ip.objGradInternal != nullptr)
    for (int j = 0; j < ip.nInternal; ++j) qn.objGradOld[j] = ip.objGradInternal[j];
  if (qn.jacOld != nullptr && ip.jacInternal != nullptr)
    for (int64_t k = 0; k < ip.nnzJInternal; ++k) qn.jacOld[k] = ip.jacInternal[k];
}

void setHessianMultipliersAS(QBX_context *ctx, const double *y, int penaltyForm) {
  AS_state &s = ctx->activeSet;
  QBX_internalProblem &ip = ctx->internalProblem;
  AS_multiplierMap in = stateMultiplierMapAS(ctx, y, ip.xInternal, ip.xLoBndsInternal, ip.xUpBndsInternal);
  in.penaltyForm = penaltyForm;
  if (penaltyForm)
    mapMultipliersToHostAS(ctx, in, s.yHost, nullptr, nullptr);
  else
    mapMultipliersToHostAS(ctx, in, nullptr, s.yHost, nullptr);
  for (int i = 0; i < s.m + s.n; ++i) ip.lambdaInternal[i] = s.yHost[i];
}

int evalHessianAS(QBX_context *ctx, int sqpStart, int request, const double *x, const double *y) {
  AS_state &s = ctx->activeSet;
  QBX_internalProblem &ip = ctx->internalProblem;
  const int h = ctx->workingHessopt;
  ctx->solveState = request;
  copyPoint(ctx, x);

  if (!sqpStart) {
    // The penalty form gives every row that the linearisation at the normal step violates the
    // penalty as its multiplier: the curvature of the l1 model at x. A quasi-Newton pair instead
    // measures the curvature along the step taken, between two points at which such a row need
    // not be violated, and the matrix keeps what it learns: the penalty (1e3 and more) on a
    // satisfied convex row grew a BFGS matrix fourfold per iteration, the Cauchy steps and the
    // LP radius shrank with it, and feasible models ended "infeasible". The pair takes the plain
    // multipliers, as it does at the start of an SQP iteration.
    const bool quasiNewton = h == 2 || h == 3 || h == 6;
    setHessianMultipliersAS(ctx, y, quasiNewton ? 0 : 1);
    if (modelIsLP(ctx)) return 0;
    if (s.lastStepAccepted == 0 && s.m == 0) return 0;
    // A repeated pass in the same iteration keeps the Hessian it has.
    if (s.lpSolvesIter > 1 || s.modelGradsIter > 1) return 0;
    // In an SQP iteration the Hessian was evaluated at the iteration start.
    if (s.sqpIter != 0) return 0;
  } else {
    setHessianMultipliersAS(ctx, y, 0);
    // First SQP iteration without the host's multipliers: one-sided rows enter with at least
    // unit curvature weight of the sign their bound allows.
    if (s.iters == 0 && s.hostInitLambdaGiven == 0)
      for (int k = 0; k < s.m; ++k) {
        const int32_t kind = ip.conBoundKindInternal[k];
        if (kind == 1) ip.lambdaInternal[k] = fmin(ip.lambdaInternal[k], -1.0);
        else if (kind == 2) ip.lambdaInternal[k] = fmax(ip.lambdaInternal[k], 1.0);
      }
  }

  if (h == 2 || h == 3 || h == 6) {
    QN_state &qn = ctx->qnState;
    // One pair per accepted step: s is that step and y the change of the Lagrangian gradient
    // between its two end points. A pass at a point that was not new (after a rejected step,
    // or the repeated SLQP pass of an abandoned SQP step) has no such pair: the trial step is
    // not x - x_prev, and the gradients have not moved.
    if (qn.inUse != 0 && (s.iters == 0 || s.qnPairPending != 0)) {
      const int n = ip.nInternal;
      double *w = s.hvWork;
      updateQuasiNewton(ctx, n, s.dTrial, w, w + n, w + 2 * n, h, &qn, ip.hessInternal, &s.iters, ctx->lmsize,
                        &qn.theta, &qn.pairCount);
      if (s.qnPairPending != 0) keepQuasiNewtonGradientsAS(ctx);
      s.qnPairPending = 0;
    }
    return 0;
  }
  if (h != 1 && h != 7) return 0;

  // A constant Hessian already known is not evaluated again.
  if ((modelIsLP(ctx) && ctx->numHEvals > 0) || (ip.isLinearLsq != 0 && s.hostHessCalls > 0)) return 0;
  if (ctx->hessValues == nullptr && ctx->nnzH > 0) allocDoubleArray(ctx, &ctx->hessValues, (uint64_t)ctx->nnzH);
  mapIterateToUser(ctx, ctx->presolveRecord);
  // The Gauss-Newton matrix has its own pattern; its values reach the mapping by another road.
  double *hessOut = h == 7 ? nullptr : ctx->hessValues;
  const int ok = callbackForH(ctx, request, ctx->x, ctx->lambda, nullptr, nullptr, nullptr, nullptr, hessOut,
                              ctx->hessVecValues, ctx->userParams);
  if (!ok) {
    mapEvalResultsToInternal(ctx, ctx->presolveRecord);
    return 1;
  }
  s.hostHessCalls += 1;
  for (int64_t k = 0; k < ctx->nnzH && hessOut != nullptr; ++k) {
    if (isfinite(hessOut[k])) continue;
    hessOut[k] = 0.0;
    if (!sqpStart && ctx->outlev > 3) reportUndefinedHessianEntry(ctx, k);
  }
  mapEvalResultsToInternal(ctx, ctx->presolveRecord);
  return 0;
}

void multiplyStoredHessian(QBX_context *ctx, int n, int64_t nnz, const double *values, const int32_t *rows,
                           const int64_t *rowStarts, const int32_t *cols, const double *yInternal, const double *v,
                           double *Hv) {
  if (rowStarts == nullptr) {
    if (values == nullptr || rows == nullptr || cols == nullptr) {
      for (int j = 0; j < n; ++j) Hv[j] = 0.0;
    } else {
      multiplyCooHv(ctx, 0, n, nnz, values, rows, cols, v, Hv);
    }
  } else {
    storedProduct(ctx, n, values, rowStarts, cols, v, Hv);
  }
  const int h = ctx->workingHessopt;
  if ((h == 1 || h == 7) && yInternal != nullptr) addPairCurvature(ctx, yInternal, v, Hv);
}

int evalHessVecProduct(QBX_context *ctx, int request, int n, int64_t nnzH, const double *hessValues,
                       const int32_t *rows, const int64_t *rowStarts, const int32_t *cols, const double *x,
                       const double *y, const double *v, double *Hv) {
  switch (ctx->workingHessopt) {
    case 4: return finiteDifferenceProductAS(ctx, n, x, y, v, Hv);
    case 5:
      if (hostProductAS(ctx, request, n, x, y, v, Hv) != 0) return 1;
      // The host's routine knows nothing of the complementarity rows of the internal form.
      addPairCurvature(ctx, y, v, Hv);
      return 0;
    case 6: {
      QN_state &qn = ctx->qnState;
      lbfgsMultiply(ctx, n, ctx->lmsize, qn.factorLd, v, qn.S, qn.Y, qn.R, Hv, qn.theta, qn.memCount, qn.head,
                    qn.lbfgsWork);
      return 0;
    }
    case 7:
      if (ctx->gnHessian.gnMatrixFree != 0) return gaussNewtonProduct(ctx, n, v, Hv);
      multiplyStoredHessian(ctx, n, nnzH, hessValues, rows, rowStarts, cols, y, v, Hv);
      return 0;
    case 1:
    case 2:
    case 3:
      multiplyStoredHessian(ctx, n, nnzH, hessValues, rows, rowStarts, cols, y, v, Hv);
      return 0;
    default: return 0;
  }
}

int addHessVecProductAS(QBX_context *ctx, int n, const double *x, const double *y, const double *v, const double *a,
                        double *out) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int rc = evalHessVecProduct(ctx, EVALHV, n, ip.nnzHInternal, ip.hessInternal, ip.hessIndexRowsInternal,
                                    ip.hessRowStartInternal, ip.hessIndexColsInternal, x, y, v, out);
  if (rc != 0) return rc;
  for (int j = 0; j < n; ++j) out[j] += a[j];
  return 0;
}
