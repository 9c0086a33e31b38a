// Barrier Jacobian layout and values, barrier gradient, dense QR of the Jacobian for the dense
// linear solver, condensed rows of the form-3 systems.
#include "barrier/barrier_jacobian.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "barrier/barrier_iterate.h"
#include "barrier/barrier_values.h"
#include "barrier/linsys/kkt_system.h"
#include "cones/socone_kernels.h"
#include "cones/socone_setup.h"
#include "context/context.h"
#include "context/jump.h"
#include "context/memory.h"
#include "context/messages.h"
#include "problem/internal_problem.h"
#include "problem/problem_mapping.h"
#include "eval/eval_drivers.h"
#include "linalg/blas.h"
#include "linalg/dense_qr.h"
#include "linalg/sparse.h"
#include "model/comp_penalty.h"
#include "xquembra.h"

namespace {

// Walks the barrier Jacobian in its layout. emit(pos, row, col, value) receives every entry;
// with jac null the values are not formed (structure only, value 0). x is the primal point the
// slack and auxiliary values come from (null with jac null).
template <class Emit>
int64_t walkBarrierJacobian(QBX_context *kc, const double *x, const double *jac, Emit emit) {
  const BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  const SOCone_data &cd = kc->soConeData;
  const int32_t n = ip.nInternal, p = b.nPenaltyVars;
  const int32_t V = b.nBarVars, E = b.nEqRows, I = b.nIneqRows, K = cd.nConeEntries, a = cd.nConeQuadAux;
  const int32_t F = b.nFixedRows, B = b.nBoundRows, G = b.nGenRows;
  const int32_t *kind = ip.conBoundKindInternal;
  const bool values = jac != nullptr;

  // blocks 1 and 2: internal entries of equality rows, then of the inequality rows
  int64_t nEq = 0;
  for (int64_t k = 0; k < ip.nnzJInternal; ++k)
    if (kind[ip.jacIndexConsInternal[k]] == 4) ++nEq;
  int64_t pe = 0, pi = nEq;
  for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
    const int32_t j = ip.jacIndexConsInternal[k], kj = kind[j], row = b.conToBarRow[j];
    if (kj == 5 || kj == 6) continue;
    const double v = values ? jac[k] : 0.0;
    if (kj == 4)
      emit(pe++, row, ip.jacIndexVarsInternal[k], v);
    else
      emit(pi++, row, ip.jacIndexVarsInternal[k], b.rowUpperSide[row] == 1 ? -v : v);
  }
  int64_t pos = pi;
  // 3a: native cone map
  for (int64_t t = 0; t < cd.coneMapNnz && cd.nCones > 0; ++t)
    emit(pos++, E + I + cd.coneMapEntry[t], cd.coneMapVar[t], values ? cd.coneMapCoef[t] : 0.0);
  // 3b: auxiliaries of the cones rewritten as quadratic rows (2 y0, -2 y_i)
  for (int32_t q = 0; q < cd.nConeQuad; ++q) {
    const int32_t start = cd.coneQuadAuxStart[q];
    for (int32_t off = 0; off < cd.coneQuadAuxCount[q]; ++off) {
      double v = 0.0;
      if (values) v = off == 0 ? 2.0 * x[start] : -2.0 * x[start + off];
      emit(pos++, cd.coneQuadRow[q], start + off, v);
    }
  }
  // 4: reformulation map
  for (int64_t t = 0; t < cd.coneQuadNnz && cd.nConeQuad > 0; ++t)
    emit(pos++, E + I + cd.coneQuadMapAux[t], cd.coneQuadMapVar[t], values ? cd.coneQuadMapCoef[t] : 0.0);
  // 5: elastic variables of the penalised constraints
  const int32_t nPenCons = b.nPenaltyIneq + b.nPenaltyEq;
  for (int32_t t = 0, k = n; t < nPenCons && k < n + p; ++t) {
    const int32_t j = b.penaltyConList[t], row = b.conToBarRow[j];
    if (kind[j] == 4) {
      emit(pos++, row, k, values ? -1.0 : 0.0);
      emit(pos++, row, k + 1, values ? 1.0 : 0.0);
      k += 2;
    } else if (kind[j] != 5) {
      emit(pos++, row, k, values ? 1.0 : 0.0);
      k += 1;
    }
  }
  // 6: relaxed equalities
  if (b.nRelaxEq > 0)
    for (int32_t i = 0; i < E; ++i) emit(pos++, i, n + p + i, values ? -1.0 : 0.0);
  // 7: reformulation auxiliaries
  for (int32_t j = 0; j < a; ++j) emit(pos++, G - a + j, V - a + j, values ? -1.0 : 0.0);
  // 8: fixed variables
  for (int32_t j = 0; j < F; ++j) emit(pos++, G + j, b.fixedVarIdx[j], values ? 1.0 : 0.0);
  // 9: bound rows
  for (int32_t j = 0; j < B; ++j)
    emit(pos++, G + F + j, b.boundVarIdx[j], values ? (b.boundIsLower[j] != 0 ? 1.0 : -1.0) : 0.0);
  // 10: inequality slacks (scaled: -s) and cone entries (-1)
  for (int32_t i = E; i < E + I + K; ++i) {
    const int32_t col = V + (i - E);
    emit(pos++, i, col, values ? (i < E + I ? -x[col] : -1.0) : 0.0);
  }
  // 11: bound slacks
  for (int32_t j = 0; j < B; ++j) {
    const int32_t col = V + I + K + j;
    emit(pos++, G + F + j, col, values ? -x[col] : 0.0);
  }
  return pos;
}

[[noreturn]] void layoutMismatch(QBX_context *kc, int64_t filled) {
  printMessage(kc, "ERROR: The barrier Jacobian layout holds %lld entries; %lld were allocated.\n",
               (long long)filled, (long long)kc->barIterate.nnzBarJac);
  kc->returnCode = QB_RC_INTERNAL_FAILURE;
  kc->solveState = 5;
  jumpBack(kc, QB_RC_INTERNAL_FAILURE);
}

void printUndefined(QBX_context *kc, const char *what) {
  if (kc->outlev > 0) {
    printMessage(kc, "\nERROR: %s undefined at current point.\n", what);
    printMessage(kc, "       No further progress can be made.\n");
  }
}


// QR of J^T for the dense linear solver: the matrix is scattered row-major (nDual x nPrimal),
// which read column-major with leading dimension nPrimal is J^T; Q = [Y Z] and R stay in the
// iterate's dense work arrays.
void factorDenseJacobian(QBX_context *kc, const double *jvals, double mu) {
  BAR_iterate &b = kc->barIterate;
  const int32_t nP = b.nPrimal, nD = b.nDual;
  if (b.qrMatrixA == nullptr || b.qrMatrixQ == nullptr || b.qrWork == nullptr || b.qrPivotWork == nullptr) {
    printMessage(kc, "ERROR: The dense Jacobian factorisation has no work arrays.\n");
    kc->returnCode = QB_RC_INTERNAL_FAILURE;
    kc->solveState = 5;
    jumpBack(kc, QB_RC_INTERNAL_FAILURE);
  }
  const int64_t total = (int64_t)nP * nD;
  for (int64_t k = 0; k < total; ++k) b.qrMatrixA[k] = 0.0;
  for (int64_t t = 0; t < b.nnzBarJac; ++t) b.qrMatrixA[(int64_t)b.jacRow[t] * nP + b.jacCol[t]] += jvals[t];
  const double errs = b.feasError > b.optError ? b.feasError : b.optError;
  const double t = mu <= 0.0 ? errs : (mu < errs ? mu : errs);
  const double rankTol = 1e-8 * t < 1e-8 ? 1e-8 * t : 1e-8;
  const int32_t mx = nP > nD ? nP : nD;
  int rank = 0;
  factorJacobianQR(rankTol, kc, nP, nD, b.qrMatrixA, b.qrMatrixQ, nP, b.qrPivotWork, b.qrPivotWork + mx, b.qrWork,
                   &rank, b.qrWork + mx, 65 * mx + 64);
  b.qrRank = rank;
  b.qrPivots = b.qrPivotWork;
  b.qrR = b.qrMatrixA;
  b.qrY = b.qrMatrixQ;
  b.qrZ = b.qrMatrixQ + (int64_t)rank * nP;
}

// Gradient and Jacobian values from the internal objective gradient and Jacobian: 0, or -502
// with the message when either holds a non-finite value.
// With rowNorms given (and jvals), the Euclidean norms of the barrier Jacobian's rows are taken
// in the same walk that forms the values: a row's entries come in list order, so each row's sum
// of squares adds the same terms in the same order as a pass over the finished list does.
// With constantRest (every entry but the slack entries is the same at every call of the run: an
// LP's derivatives in place, or no Jacobian entries of the internal rows and none that follow
// the point otherwise) the first call keeps, per slack entry, its row's sum of squares before
// that entry (the slack entries are the last ones the walk emits, one per row, so the sum of
// the other entries is complete there); later calls then form only the slack entries and their
// rows' norms, each norm the same sum in the same order as the walk forms it.
int formDerivatives(QBX_context *kc, const double *x, const double *objGrad, const double *jac, double *g,
                    double *jvals, double mu, double *gradMaxAbs, double *rowNorms = nullptr,
                    bool constantRest = false) {
  BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  const SOCone_data &cd = kc->soConeData;
  const int32_t n = ip.nInternal, p = b.nPenaltyVars;
  const int32_t V = b.nBarVars, I = b.nIneqRows, K = cd.nConeEntries, B = b.nBoundRows;
  const int32_t E = b.nEqRows, G = b.nGenRows, F = b.nFixedRows;
  const int64_t nSlackEntries = (int64_t)I + K + B, slackBegin = b.nnzBarJac - nSlackEntries;
  const bool slackSums = constantRest && jvals != nullptr && rowNorms != nullptr && b.nDual >= 1 &&
                         slackBegin >= 0 && kc->workingLinsolver != 3;
  const bool slackOnly = slackSums && b.lpJacSlackSumsKept != 0 && b.lpJacSlackSumsNnz == b.nnzBarJac &&
                         b.lpJacSlackSums != nullptr && b.lpJacSlackSumsLen >= nSlackEntries;
  // Any other walk may form other constant entries: the kept sums no longer describe them.
  if (jvals != nullptr && !slackSums) b.lpJacSlackSumsKept = 0;
  // A product kept with the values before this evaluation no longer describes them.
  if (jvals != nullptr) b.jacValuesStamp += 1;

  // The largest gradient entry is taken in the same pass (nothing below writes objGrad).
  double mx = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    if (!isfinite(objGrad[i])) {
      printUndefined(kc, "Objective gradient");
      return QB_RC_EVALUATION_FAILURE;
    }
    g[i] = objGrad[i];
    if (fabs(objGrad[i]) > mx) mx = fabs(objGrad[i]);
  }
  barrierObjectiveTerm(kc, x, 0.0, g);
  if (ip.isMPEC != 0 && ip.internalCompCount > 0) {
    const double rho = compPenaltyWeight(kc);
    if (b.phaseSwitching != 0 && b.compPenaltyGrad != nullptr)
      for (int32_t i = 0; i < b.nPrimal; ++i) b.compPenaltyGrad[i] = 0.0;
    for (int32_t t = 0; t < ip.internalCompCount; ++t) {
      const int32_t i = ip.internalComps1[t], j = ip.internalComps2[t];
      const double wi = rho * x[j], wj = rho * x[i];
      if (b.compWork != nullptr) {
        b.compWork[i] = wi;
        b.compWork[j] = wj;
      }
      g[i] += wi;
      g[j] += wj;
      if (b.phaseSwitching != 0 && b.compPenaltyGrad != nullptr) {
        b.compPenaltyGrad[i] = x[j];
        b.compPenaltyGrad[j] = x[i];
      }
    }
  }
  for (int32_t i = n; i < n + p; ++i) g[i] = b.penaltyParam;
  // The slack entries [V, V + I + K + B) are all written below; only the rest is zeroed.
  const int32_t slackEnd = V + I + K + B;
  for (int32_t i = n + p; i < std::min(V, b.nPrimal); ++i) g[i] = 0.0;
  for (int32_t i = std::max(n + p, slackEnd); i < b.nPrimal; ++i) g[i] = 0.0;

  if (slackOnly) {
    const double *keep = b.lpJacSlackSums;
    for (int32_t i = E; i < E + I + K; ++i) {
      const int32_t col = V + (i - E);
      const int64_t t = i - E;
      const double v = i < E + I ? -x[col] : -1.0;
      jvals[slackBegin + t] = v;
      rowNorms[i] = sqrt(keep[t] + v * v);
    }
    for (int32_t j = 0; j < B; ++j) {
      const int32_t col = V + I + K + j;
      const int64_t t = (int64_t)I + K + j;
      const double v = -x[col];
      jvals[slackBegin + t] = v;
      rowNorms[G + F + j] = sqrt(keep[t] + v * v);
    }
  } else if (jvals != nullptr) {
    barrierKKTjacobianWritten(kc);  // the KKT fill takes the entries anew
    // The row's kind is looked up only for a non-finite entry (cone rows do not count).
    for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
      if (isfinite(jac[k])) continue;
      const int32_t kj = ip.conBoundKindInternal[ip.jacIndexConsInternal[k]];
      if (kj != 5 && kj != 6) {
        printUndefined(kc, "Jacobian");
        for (int32_t i = std::max(n + p, V); i < std::min(slackEnd, b.nPrimal); ++i) g[i] = 0.0;
        return QB_RC_EVALUATION_FAILURE;
      }
    }
    if (slackSums) {
      // A later run of the context (a restart, the next solve) may have more slack entries.
      if (b.lpJacSlackSums == nullptr || b.lpJacSlackSumsLen < nSlackEntries + 1) {
        freeDoubleArray(&b.lpJacSlackSums);
        allocDoubleArray(kc, &b.lpJacSlackSums, (uint64_t)(nSlackEntries + 1));
        b.lpJacSlackSumsLen = nSlackEntries + 1;
      }
      double *keep = b.lpJacSlackSums;
      BLASdfill(kc, b.nDual, rowNorms, 1, 0.0);
      const int64_t filled = walkBarrierJacobian(kc, x, jac, [&](int64_t pos, int32_t row, int32_t, double v) {
        jvals[pos] = v;
        if (pos >= slackBegin && pos < slackBegin + nSlackEntries) keep[pos - slackBegin] = rowNorms[row];
        rowNorms[row] += v * v;
      });
      if (filled != b.nnzBarJac) layoutMismatch(kc, filled);
      for (int32_t i = 0; i < b.nDual; ++i) rowNorms[i] = sqrt(rowNorms[i]);
      b.lpJacSlackSumsKept = 1;
      b.lpJacSlackSumsNnz = b.nnzBarJac;
    } else if (rowNorms != nullptr && b.nDual >= 1) {
      BLASdfill(kc, b.nDual, rowNorms, 1, 0.0);
      const int64_t filled = walkBarrierJacobian(kc, x, jac, [&](int64_t pos, int32_t row, int32_t, double v) {
        jvals[pos] = v;
        rowNorms[row] += v * v;
      });
      if (filled != b.nnzBarJac) layoutMismatch(kc, filled);
      for (int32_t i = 0; i < b.nDual; ++i) rowNorms[i] = sqrt(rowNorms[i]);
    } else {
      const int64_t filled =
          walkBarrierJacobian(kc, x, jac, [&](int64_t pos, int32_t, int32_t, double v) { jvals[pos] = v; });
      if (filled != b.nnzBarJac) layoutMismatch(kc, filled);
    }
  }

  for (int32_t i = 0; i < I; ++i) g[V + i] = -mu;
  if (K > 0) {
    double *inv = nullptr;
    allocDoubleArray(kc, &inv, (uint64_t)K);
    SOConeInv(kc, x + V + I, inv);
    for (int32_t t = 0; t < K; ++t) g[V + I + t] = -mu * inv[t];
    freeDoubleArray(&inv);
  }
  for (int32_t i = 0; i < B; ++i) g[V + I + K + i] = -mu;

  *gradMaxAbs = mx;

  if (jvals != nullptr && kc->workingLinsolver == 3 && b.nDual > 0) factorDenseJacobian(kc, jvals, mu);
  return 0;
}

}  // namespace

// First non-finite host objective-gradient and Jacobian entries, each reported once.
bool hostDerivativesFinite(QBX_context *kc, const double *objGrad, const double *jac) {
  bool ok = true;
  const bool show = kc->outlev > 0;
  if (objGrad != nullptr)
    for (int32_t i = 0; i < kc->numVars; ++i) {
      if (isfinite(objGrad[i])) continue;
      kc->returnCode = QB_RC_EVALUATION_FAILURE;
      if (show) {
        printMessage(kc, "\nERROR: Objective gradient element objGrad[%d]\n", i);
        if (kc->xNames != nullptr && kc->xNames[i] != nullptr)
          printMessage(kc, "       (corresponding to named variable %s)\n", kc->xNames[i]);
        printMessage(kc, "       is undefined at the current point.\n");
        printMessage(kc, "       No further progress can be made.\n");
      }
      ok = false;
      break;
    }
  const bool lsq = lsqMode(kc);
  const int64_t nnz = evalJacCount(kc);
  if (jac != nullptr)
    for (int64_t k = 0; k < nnz; ++k) {
      if (isfinite(jac[k])) continue;
      kc->returnCode = QB_RC_EVALUATION_FAILURE;
      if (show) {
        const int64_t row = lsq ? kc->gnHessian.rsdJacRows[k] : kc->jacIndexCons[k];
        const int64_t col = lsq ? kc->gnHessian.rsdJacCols[k] : kc->jacIndexVars[k];
        printMessage(kc, "\nERROR: Jacobian element jac[%d] corresponding to\n", (int)k);
        if (!lsq && kc->cNames != nullptr && kc->cNames[row] != nullptr)
          printMessage(kc, "       Row Index    %15s,", kc->cNames[row]);
        else
          printMessage(kc, "       Row Index    %8d,", (int)row);
        if (kc->xNames != nullptr && kc->xNames[col] != nullptr)
          printMessage(kc, " Column Index  %15s,\n", kc->xNames[col]);
        else
          printMessage(kc, " Column Index  %8d,\n", (int)col);
        printMessage(kc, "       is undefined at the current point.\n");
        printMessage(kc, "       No further progress can be made.\n");
      }
      ok = false;
      break;
    }
  return ok;
}

void buildBarrierJacobianStructure(QBX_context *kc, int32_t *rows, int32_t *cols, int32_t *colCount,
                                   int64_t *colStart) {
  const BAR_iterate &b = kc->barIterate;
  const int32_t nP = b.nPrimal;
  for (int32_t c = 0; c < nP; ++c) colCount[c] = 0;
  const int64_t filled = walkBarrierJacobian(kc, nullptr, nullptr, [&](int64_t pos, int32_t row, int32_t col, double) {
    if (pos < b.nnzBarJac) {
      rows[pos] = row;
      cols[pos] = col;
    }
    colCount[col] += 1;
  });
  if (filled != b.nnzBarJac) layoutMismatch(kc, filled);
  colStart[0] = 0;
  for (int32_t c = 0; c < nP; ++c) colStart[c + 1] = colStart[c] + colCount[c];
}

int barrierDerivatives(QBX_context *kc, const double *x, double *g, double *gradMaxAbs, double *jvals,
                       double *rowNorms) {
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  kc->solveState = 2;
  // An LP's derivatives are constant: those of the start point stay in place.
  const bool lpInPlace = kc->isLP != 0 && (kc->numGAEvals > 0 || b.lpDerivativesInPlace != 0);
  if (!lpInPlace) {
    const bool lsq = lsqMode(kc);
    double *c = lsq ? kc->gnHessian.rsdValues : kc->conValues;
    double *jac = lsq ? kc->gnHessian.rsdJacValues : kc->jacValues;
    mapIterateToUser(kc, kc->presolveRecord, x);  // the point goes into xInternal there
    const int rc = computeGradients(kc, kc->x, nullptr, &kc->objValue, c, kc->objGradValues, jac, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, kc->userParams);
    bool ok = rc == 0;
    if (ok) ok = hostDerivativesFinite(kc, kc->objGradValues, jac);
    mapEvalResultsToInternal(kc, kc->presolveRecord);
    if (!ok) return 1;
    if (kc->isLP != 0) b.lpDerivativesInPlace = 1;
  }
  // Without Jacobian entries of the internal rows, cones, cone rows, penalty or complementarity
  // terms, every entry of the barrier Jacobian but the slacks' is a constant of the layout.
  const SOCone_data &cd = kc->soConeData;
  const bool noPointEntries = ip.nnzJInternal == 0 && cd.nCones == 0 && cd.nConeQuad == 0 && cd.nConeEntries == 0 &&
                              b.nPenaltyVars == 0 && ip.isMPEC == 0;
  const bool constantRest = (kc->isLP != 0 && (lpInPlace || b.lpDerivativesInPlace != 0)) || noPointEntries;
  const int rc = formDerivatives(kc, x, ip.objGradInternal, ip.jacInternal, g, jvals, b.barrierMu, gradMaxAbs,
                                 rowNorms, constantRest);
  if (rc != 0) {
    kc->returnCode = rc;
    return 1;
  }
  kc->returnCode = 0;
  return 0;
}

int barrierDerivativesAtStart(QBX_context *kc, const double *x, const double *objGrad, const double *jac, double *g,
                              double *jvals, double mu, double *gradMaxAbs) {
  return formDerivatives(kc, x, objGrad, jac, g, jvals, mu, gradMaxAbs);
}

void setupCondensedRows(QBX_context *kc) { barrierKKTsetupElimination(kc); }

const double *iterateJacTLambda(QBX_context *kc, double *scratch) {
  BAR_iterate &b = kc->barIterate;
  const int nP = b.nPrimal, nD = b.nDual;
  const size_t multBytes = sizeof(double) * (size_t)(nD > 0 ? nD : 0);
  const bool keep = b.jacTLambdaWork != nullptr && b.jacTLambdaMult != nullptr;
  if (keep && b.jacTLambdaStamp != 0 && b.jacTLambdaStamp == b.jacValuesStamp &&
      memcmp(b.jacTLambdaMult, b.barLambda, multBytes) == 0)
    return b.jacTLambdaWork;
  double *out = keep ? b.jacTLambdaWork : scratch;
  multiplyCooATv(kc, 0, nP, nD, b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol, b.barLambda, out);
  if (keep) {
    memcpy(b.jacTLambdaMult, b.barLambda, multBytes);
    b.jacTLambdaStamp = b.jacValuesStamp;
  }
  return out;
}
