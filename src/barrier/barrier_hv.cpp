#include "barrier/barrier_hv.h"

#include <math.h>

#include "barrier/barrier_hessian.h"
#include "cones/socone_kernels.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "problem/problem_mapping.h"
#include "eval/eval_drivers.h"
#include "linalg/quasi_newton.h"
#include "linalg/sparse.h"
#include "model/comp_penalty.h"

namespace {

bool isLinearProgram(const QBX_context *kc) { return kc->isLP != 0 || kc->internalProblem.isLP != 0; }

bool proximalTermOn(const QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  return kc->bar_switchobj != 0 && b.feasPhaseActive != 0 && b.barrierPhase == 3;
}

int missingProximalTerm(QBX_context *kc) {
  printMessage(kc, "ERROR: The proximal term of the feasibility phase is not available.\n");
  kc->returnCode = QB_RC_INTERNAL_FAILURE;
  kc->solveState = 5;
  return 1;
}

bool proximalDataPresent(const QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  return b.proxRef != nullptr && (kc->bar_switchobj != 2 || b.proxDiag != nullptr);
}

// out += P (z - ref) for the proximal term's Hessian P: proxWeight proxScale^2 I (bar_switchobj
// 1) or proxWeight diag(proxDiag) (2); ref may be null (then z itself).
void addProximalProduct(const QBX_context *kc, int n, const double *z, const double *ref, double *out) {
  const BAR_iterate &b = kc->barIterate;
  const bool uniform = kc->bar_switchobj == 1;
  const double w = uniform ? b.proxWeight * b.proxScale * b.proxScale : b.proxWeight;
  for (int i = 0; i < n; ++i) {
    const double d = z[i] - (ref != nullptr ? ref[i] : 0.0);
    out[i] += w * (uniform ? d : b.proxDiag[i] * d);
  }
}

int undefinedElement(QBX_context *kc) {
  if (kc->outlev > 0) printMessage(kc, "       No further progress can be made.\n");
  kc->returnCode = QB_RC_EVALUATION_FAILURE;
  kc->solveState = 5;
  return 1;
}

// Product through the host's Hessian-vector routine.
int hostProduct(QBX_context *kc, int n, const double *x, const double *lambda, const double *v, double *Hv) {
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  if (ip.hessVectorInternal == nullptr) allocDoubleArray(kc, &ip.hessVectorInternal, (uint64_t)n + 1);
  for (int i = 0; i < n; ++i) ip.hessVectorInternal[i] = v[i];
  for (int i = 0; i < n; ++i) ip.xInternal[i] = x[i];
  mapBarrierMultipliers(kc, lambda);
  const int request = (kc->hessian_no_f == 1 && b.feasPhaseActive != 0) ? EVALHV_NO_F : EVALHV;
  kc->solveState = request;
  const bool weighted = b.penaltyActive != 0 && request == EVALHV;
  if (weighted)
    for (int i = 0; i < ip.mInternal + ip.nInternal; ++i) ip.lambdaInternal[i] /= b.objectiveWeight;
  if (kc->hessVecValues == nullptr) allocDoubleArray(kc, &kc->hessVecValues, (uint64_t)(kc->numVars > 0 ? kc->numVars : 1));
  mapIterateToUser(kc, kc->presolveRecord);
  if (!callbackForH(kc, request, kc->x, kc->lambda, nullptr, nullptr, nullptr, nullptr, nullptr, kc->hessVecValues,
                    kc->userParams))
    return 1;
  for (int j = 0; j < kc->numVars; ++j) {
    if (isfinite(kc->hessVecValues[j])) continue;
    if (kc->outlev > 0) printMessage(kc, "ERROR: Hessian-vector element Hv[%d] undefined at current point.\n", j);
    return undefinedElement(kc);
  }
  mapEvalResultsToInternal(kc, kc->presolveRecord);
  if (weighted && b.objectiveWeight != 1.0)
    for (int i = 0; i < n; ++i) ip.hessVectorInternal[i] *= b.objectiveWeight;
  for (int i = 0; i < n; ++i) Hv[i] = ip.hessVectorInternal[i];
  return 0;
}

// Product by finite differences of the gradients of the objective and the constraints.
int finiteDifferenceProduct(QBX_context *kc, int n, const double *x, const double *lambda, const double *v,
                            double *Hv) {
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  kc->solveState = 2;
  if (isLinearProgram(kc)) {
    for (int i = 0; i < n; ++i) Hv[i] = 0.0;
    return 0;
  }
  if (b.hvRequestWork == nullptr)
    allocDoubleArray(kc, &b.hvRequestWork,
                     2 * (uint64_t)(n > 0 ? n : 1) + (uint64_t)(kc->gnHessian.numRsds > 0 ? kc->gnHessian.numRsds : 0));
  double *gp = b.hvRequestWork, *saved = b.hvRequestWork + n;
  double h = 0.0;
  perturbForFinDiffHV(kc, n, x, v, ip.xInternal, &h);
  for (int i = 0; i < n; ++i) saved[i] = ip.objGradInternal[i];
  // The point has not moved: its objective gradient comes back from the saved copy and its
  // Jacobian from the barrier Jacobian (which holds the same entries, signed by their side).
  auto restore = [&] {
    for (int i = 0; i < n; ++i) ip.objGradInternal[i] = saved[i];
    int64_t eq = 0, other = b.nnzJacEq;
    for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
      const int row = b.conToBarRow[ip.jacIndexConsInternal[k]];
      const int64_t p = row < b.nEqRows ? eq++ : other++;
      ip.jacInternal[k] = b.rowUpperSide[row] == 1 ? -b.jacValues[p] : b.jacValues[p];
    }
  };

  mapIterateToUser(kc, kc->presolveRecord);
  // A least-squares model evaluates its residuals and their Jacobian, as the barrier's own
  // derivatives do (it has no constraint arrays).
  const bool lsq = lsqMode(kc);
  double *c = lsq ? kc->gnHessian.rsdValues : kc->conValues;
  double *jac = lsq ? kc->gnHessian.rsdJacValues : kc->jacValues;
  // Its gradient J^T r needs the residuals at the perturbed point too: with those of the
  // iterate the difference keeps only (J(x + h v) - J(x))^T r(x) and loses J^T J v. The
  // residuals and the objective of the iterate come back afterwards.
  const int nR = lsq ? kc->gnHessian.numRsds : 0;
  double *savedRsd = lsq ? b.hvRequestWork + 2 * static_cast<int64_t>(n) : nullptr;
  const double savedObj = kc->objValue;
  int rc = 0;
  if (lsq) {
    for (int i = 0; i < nR; ++i) savedRsd[i] = c[i];
    rc = callbackForFC(kc, 1, kc->x, nullptr, &kc->objValue, c, kc->objGradValues, jac, nullptr, nullptr,
                       kc->userParams);
  }
  if (rc == 0)
    rc = computeGradients(kc, kc->x, nullptr, &kc->objValue, c, kc->objGradValues, jac, nullptr, nullptr, nullptr,
                          nullptr, nullptr, kc->userParams);
  if (lsq) {
    for (int i = 0; i < nR; ++i) c[i] = savedRsd[i];
    kc->objValue = savedObj;
  }
  kc->solveState = 2;
  mapEvalResultsToInternal(kc, kc->presolveRecord);
  if (rc != 0 && b.crossoverMode == 0) {
    restore();
    return 1;
  }

  // The gradient at the perturbed point, formed as the barrier gradient is: under the penalty
  // formulation the objective is weighted, or replaced in the feasibility phase (by the
  // proximal term in the feasibility run, else by nothing).
  if (b.penaltyActive == 0) {
    for (int i = 0; i < n; ++i) gp[i] = ip.objGradInternal[i];
  } else if (b.feasPhaseActive == 0) {
    for (int i = 0; i < n; ++i) gp[i] = b.objectiveWeight * ip.objGradInternal[i];
  } else if (proximalTermOn(kc) && (kc->bar_switchobj == 1 || kc->bar_switchobj == 2)) {
    if (!proximalDataPresent(kc)) {
      restore();
      return missingProximalTerm(kc);
    }
    for (int i = 0; i < n; ++i) gp[i] = 0.0;
    addProximalProduct(kc, n, ip.xInternal, b.proxRef, gp);
  } else {
    for (int i = 0; i < n; ++i) gp[i] = 0.0;
  }
  if ((kc->isMpec != 0 || ip.isMPEC != 0) && b.compWork != nullptr)
    for (int k = 0; k < ip.internalCompCount; ++k) {
      const int a = ip.internalComps1[k], c = ip.internalComps2[k];
      gp[a] += b.compWork[a];
      gp[c] += b.compWork[c];
    }

  for (int i = 0; i < n; ++i) {
    if (!isfinite(gp[i])) {
      if (kc->outlev > 0) printMessage(kc, "ERROR: Objective gradient element objGrad[%d] undefined at perturbed point.\n", i);
      restore();
      return undefinedElement(kc);
    }
    Hv[i] = gp[i] - b.barGrad[i];
  }
  // Constraint part: entries of equality rows sit first in the barrier Jacobian, those of every
  // other row from nnzJacEq on, both in entry order.
  int64_t posEq = 0, posOther = b.nnzJacEq;
  for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
    const double value = ip.jacInternal[k];
    const int con = ip.jacIndexConsInternal[k], j = ip.jacIndexVarsInternal[k];
    const int row = b.conToBarRow[con];
    const int64_t p = row < b.nEqRows ? posEq++ : posOther++;
    if (!isfinite(value)) {
      if (kc->outlev > 0) printMessage(kc, "ERROR: Jacobian element jac[%d] undefined at perturbed point.\n", (int)k);
      restore();
      return undefinedElement(kc);
    }
    const double signedValue = b.rowUpperSide[row] == 1 ? -value : value;
    Hv[j] -= lambda[row] * (signedValue - b.jacValues[p]);
  }
  for (int i = 0; i < n; ++i) Hv[i] /= h;
  restore();
  return 0;
}

}  // namespace

// y = H v with H one triangle in 0-based compressed rows. With blasoption 1 a large product goes
// through the platform's sparse handle (as multiplyCsrHv decides).
void storedProduct(QBX_context *kc, int n, const double *values, const int64_t *rowStart, const int32_t *cols,
                   const double *v, double *y) {
  if (n <= 0) return;
  if (values == nullptr || rowStart == nullptr || cols == nullptr) {
    for (int i = 0; i < n; ++i) y[i] = 0.0;
    return;
  }
  if (kc->blasoption == 1)
    multiplyCsrHvCols32(kc, 0, n, values, rowStart, cols, v, y);
  else
    multiplyCsr32Hv(kc, 0, n, values, rowStart, cols, v, y);
}

// J^T (J v) with the internal copy of the residual Jacobian (0-based compressed rows).
int gaussNewtonProduct(QBX_context *kc, int n, const double *v, double *Hv) {
  GN_hessian &gn = kc->gnHessian;
  if (gn.rsdJacIntValues == nullptr || gn.rsdJacIntRowPtr == nullptr || gn.rsdJacIntCols == nullptr) {
    printMessage(kc, "ERROR: The residual Jacobian of the internal problem is not available.\n");
    kc->returnCode = QB_RC_INTERNAL_FAILURE;
    kc->solveState = 5;
    return 1;
  }
  const int r = gn.rsdJacIntNumRsds;
  double *t = nullptr;
  allocDoubleArray(kc, &t, (uint64_t)(r > 0 ? r : 1));
  const int64_t nnz = gn.rsdJacIntNnz;
  QBX_sparseHandle *hJv = gn.rsdJacHandleJv != nullptr ? &gn.rsdJacHandleJv : nullptr;
  QBX_sparseHandle *hJtv = gn.rsdJacHandleJtv != nullptr ? &gn.rsdJacHandleJtv : nullptr;
  multiplyCsrAv(kc, 0, hJv == nullptr ? 1 : 0, n, r, nnz, hJv, gn.rsdJacIntValues, gn.rsdJacIntRowPtr,
                gn.rsdJacIntCols, v, t);
  multiplyCsrATv(kc, 0, hJtv == nullptr ? 1 : 0, n, r, nnz, hJtv, gn.rsdJacIntValues, gn.rsdJacIntRowPtr,
                 gn.rsdJacIntCols, t, Hv);
  freeDoubleArray(&t);
  return 0;
}

int computeHv(QBX_context *kc, int nInternal, int nSlacks, int64_t nnzH, const double *hessValues,
              const int32_t *hessRows, const int64_t *hessRowStart, const int32_t *hessCols, const double *slackDiag,
              const double *x, const double *lambda, const double *v, double *Hv) {
  (void)nnzH;
  (void)hessRows;
  BAR_iterate &b = kc->barIterate;
  const SOCone_data &cd = kc->soConeData;
  const int n = nInternal;
  const int h = kc->workingHessopt;

  // 1. Variable block.
  switch (h) {
    case 1:
    case 2:
    case 3:
      storedProduct(kc, n, hessValues, hessRowStart, hessCols, v, Hv);
      break;
    case 4:
      if (finiteDifferenceProduct(kc, n, x, lambda, v, Hv) != 0) return 1;
      break;
    case 5:
      if (hostProduct(kc, n, x, lambda, v, Hv) != 0) return 1;
      break;
    case 6: {
      QN_state &qn = kc->qnState;
      lbfgsMultiply(kc, n, kc->lmsize, qn.factorLd, v, qn.S, qn.Y, qn.R, Hv, qn.theta, qn.memCount, qn.head,
                    qn.lbfgsWork);
      break;
    }
    case 7:
      if (kc->gnHessian.gnMatrixFree != 0) {
        if (gaussNewtonProduct(kc, n, v, Hv) != 0) return 1;
      } else {
        storedProduct(kc, n, hessValues, hessRowStart, hessCols, v, Hv);
      }
      break;
    default:
      return 0;
  }

  // 2. Complementarity penalty (it decides itself for which hessopt) and the proximal term.
  if (h != 4) addCompHessVec(kc, v, Hv);
  if ((h == 1 || h == 5 || h == 7) && proximalTermOn(kc) && (kc->bar_switchobj == 1 || kc->bar_switchobj == 2)) {
    if (!proximalDataPresent(kc)) return missingProximalTerm(kc);
    addProximalProduct(kc, n, v, nullptr, Hv);
  }

  // 3. Barrier tail.
  const int V = b.nBarVars, I = b.nIneqRows, K = cd.nConeEntries;
  for (int i = n; i < V; ++i) Hv[i] = 0.0;
  const int firstBound = nSlacks < I ? nSlacks : I;
  for (int k = 0; k < firstBound; ++k) Hv[V + k] = slackDiag[k] * v[V + k];
  for (int k = I; k < nSlacks; ++k) {
    const int i = V + I + K + (k - I);
    Hv[i] = slackDiag[k] * v[i];
  }
  if (cd.nCones > 0) {
    for (int k = 0; k < K; ++k) Hv[V + I + k] = 0.0;
    SOConeMultiplyToP2(kc, v + V + I, Hv + V + I);
  }
  for (int q = 0; q < cd.nConeQuad; ++q) {
    const double mu = lambda[cd.coneQuadRow[q]];
    const int a0 = cd.coneQuadAuxStart[q];
    for (int j = 0; j < cd.coneQuadAuxCount[q]; ++j) Hv[a0 + j] = (j == 0 ? -2.0 : 2.0) * mu * v[a0 + j];
  }
  return 0;
}
