// Sizes, allocation and release of the barrier iterate; Hessian rows of the KKT matrix; slack
// extremes.
#include "barrier/barrier_alloc.h"

#include <math.h>

#include "barrier/barrier_iterate.h"
#include "barrier/feas_phase.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/sort_utils.h"
#include "problem/internal_problem.h"

namespace {

const double kFixedTol = 0x1p-51;

bool isFiniteBound(double v, double range) { return v > -range && v < range; }

}  // namespace

void computeBarrierSizes(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const SOCone_data &cd = ctx->soConeData;
  const double range = ctx->bndrange;
  int32_t nEqCons = 0, nIneqCons = 0;
  for (int32_t j = 0; j < ip.mInternal; ++j) {
    if (ip.conBoundKindInternal[j] == 4)
      ++nEqCons;
    else
      ++nIneqCons;
  }
  int64_t nnzEq = 0, nnzIneq = 0;
  for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
    int32_t kind = ip.conBoundKindInternal[ip.jacIndexConsInternal[k]];
    if (kind == 4)
      ++nnzEq;
    else if (kind != 5 && kind != 6)  // cone rows and rewritten cone rows have their own blocks
      ++nnzIneq;
  }
  int32_t nFixed = 0, nVarBounds = 0;
  for (int32_t i = 0; i < ip.nInternal; ++i) {
    // the barrier bounds: relaxed by r on the bounded sides, as setupBarrierBounds does
    const int32_t kind = ip.varBoundKindInternal[i];
    double lo = ip.xLoBndsInternal[i], up = ip.xUpBndsInternal[i];
    if (kind == 1 || kind == 3) lo -= b.boundRelax;
    if (kind == 2 || kind == 3) up += b.boundRelax;
    bool fl = isFiniteBound(lo, range), fu = isFiniteBound(up, range);
    if (!fl && !fu) continue;
    if (approxEqual(lo, up, kFixedTol) != 0)
      ++nFixed;
    else
      nVarBounds += (fl ? 1 : 0) + (fu ? 1 : 0);
  }
  b.nEqRows = nEqCons;
  b.nIneqRows = nIneqCons - cd.nCones;
  b.firstRelaxEqVar = ip.nInternal + b.nPenaltyVars;
  b.nBarVars = ip.nInternal + b.nPenaltyVars + b.nRelaxEq + cd.nConeQuadAux;
  b.nGenRows = b.nEqRows + b.nIneqRows + cd.nConeEntries + cd.nConeQuadAux;
  b.nFixedRows = nFixed;
  b.nVarBounds = nVarBounds;
  b.nBoundRows = nVarBounds + b.nPenaltyVars + cd.nConeQuad + 2 * b.nRelaxEq;
  b.nSlacks = b.nIneqRows + b.nBoundRows;
  b.nPrimal = b.nBarVars + b.nSlacks + cd.nConeEntries;
  b.nDual = b.nGenRows + b.nFixedRows + b.nBoundRows;
  b.nOrigRows = nVarBounds + nFixed + nEqCons + cd.nConeEntries + nIneqCons;
  if (cd.nConeQuad > 0) b.nOrigRows += cd.nConeQuadAux + cd.nConeQuad;
  b.nnzJacEq = nnzEq;
  b.nnzJacIneq = nnzIneq;
  b.nnzBarJac = nnzEq + nnzIneq + b.nFixedRows + b.nBoundRows + b.nSlacks + b.nPenaltyIneq + b.nRelaxEq +
                cd.nConeEntries + cd.coneMapNnz + cd.coneQuadNnz + 2 * (int64_t)(b.nPenaltyEq + cd.nConeQuadAux);
  b.historyLength = ctx->workingMurule == 1 ? 1 : (ctx->workingMaxit + 10 < 100000 ? ctx->workingMaxit + 10 : 100000);
  if (b.historyLength < 1) b.historyLength = 1;
  if (ctx->workingAlgorithm == 1) {
    b.lbfgsPairs2 = 2 * ctx->lmsize;
    b.lbfgsRowLen = b.nPrimal + b.nDual;
  } else {
    b.lbfgsPairs2 = b.lbfgsRowLen = 1;
  }
}

namespace {

// The iterate's arrays that live from the start-up to the release, all zeroed and made once per
// run: one block (see allocArrayBlock). Those a routine grows or releases on its own (the
// penalised rows' list, the finite-difference work, the layout counts, the run's scratch, the
// history, the L-BFGS and dense QR work) keep their own blocks.
constexpr int kBlockParts = 46;

struct IterateParts {
  QBX_blockPart parts[kBlockParts];
};

IterateParts iterateBlockParts(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const SOCone_data &cd = ctx->soConeData;
  const uint64_t nP = (uint64_t)b.nPrimal, nD = (uint64_t)b.nDual, nS = (uint64_t)b.nSlacks;
  const uint64_t nV = (uint64_t)b.nBarVars, nJ = (uint64_t)b.nnzBarJac;
  const uint64_t nF = (uint64_t)b.nFixedRows, nB = (uint64_t)b.nBoundRows, nG = (uint64_t)b.nGenRows;
  const bool direct = ctx->workingAlgorithm == 1;
  const bool anySlack = b.nSlacks + cd.nConeEntries > 0;
  const uint64_t mI = (uint64_t)ip.mInternal, nI = (uint64_t)ip.nInternal;
  const uint64_t nPd = direct ? nP : 0, nDd = direct ? nD : 0;
  const QBX_blockPart parts[] = {
      // index lists and bounds
      blockPart(&b.conToBarRow, mI), blockPart(&b.conBndKind, mI), blockPart(&b.rowUpperSide, nD),
      blockPart(&b.fixedVarIdx, nF), blockPart(&b.boundVarIdx, nB), blockPart(&b.boundIsLower, nB),
      blockPart(&b.jacRow, nJ), blockPart(&b.jacCol, nJ), blockPart(&b.hessDiagMissing, nV),
      blockPart(&b.honorBndMark, nV), blockPart(&b.barVarLo, nV), blockPart(&b.barVarUp, nV),
      blockPart(&b.genRowLo, nG), blockPart(&b.genRowUp, nG), blockPart(&b.fixedVarValue, nF),
      blockPart(&b.boundValue, nB),
      // primal vectors: every one is sized by nPrimal, which counts the elastic variables
      blockPart(&b.barX, nP), blockPart(&b.barXTrial, nP), blockPart(&b.barGrad, nP), blockPart(&b.hessD, nP),
      blockPart(&b.jacTLambdaWork, nPd), blockPart(&b.affineStep, nPd), blockPart(&b.centeringStep, nPd),
      blockPart(&b.stepD, nP), blockPart(&b.stepDAlt, nP), blockPart(&b.hessV, nP),
      blockPart(&b.qnStepS, b.quasiNewtonActive != 0 ? nV : 0),
      blockPart(&b.compPenaltyGrad, ip.isMPEC != 0 && b.phaseSwitching != 0 ? nP : 0),
      // dual vectors
      blockPart(&b.rowGap, nD), blockPart(&b.barResid, nD), blockPart(&b.barResidTrial, nD),
      blockPart(&b.barLambda, nD), blockPart(&b.barLambdaTrial, nD), blockPart(&b.stepDL, nD),
      blockPart(&b.jacRowNorms, nD), blockPart(&b.barResidTrialSaved, anySlack ? nD : 0),
      blockPart(&b.stepDLAlt, nDd), blockPart(&b.affineDualStep, nDd), blockPart(&b.centeringDualStep, nDd),
      blockPart(&b.directKktWork, nDd), blockPart(&b.jacTLambdaMult, nDd),
      // other arrays
      blockPart(&b.slackHessDiag, nS), blockPart(&b.pairStepRatio, nS), blockPart(&b.jacValues, nJ),
      blockPart(&b.compWork, ip.isMPEC != 0 ? 2 * nI : 0),
      blockPart(&b.watchdogSave, ctx->bar_watchdog != 0 ? 3 * nP + 2 * nD : 0),
  };
  static_assert(sizeof parts / sizeof parts[0] == kBlockParts, "one entry per array of the block");
  IterateParts all;
  for (int k = 0; k < kBlockParts; ++k) all.parts[k] = parts[k];
  return all;
}

}  // namespace

void allocBarrierIterate(QBX_context *ctx, int64_t lbfgsSquare, int64_t lbfgsRect) {
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const uint64_t nP = (uint64_t)b.nPrimal, nD = (uint64_t)b.nDual;
  const uint64_t nPD = nP + nD;
  const bool direct = ctx->workingAlgorithm == 1;
  const uint64_t mI = (uint64_t)ip.mInternal, nI = (uint64_t)ip.nInternal;

  // The block's arrays are made afresh (a release comes before every run: this only guards it).
  const IterateParts block = iterateBlockParts(ctx);
  releaseArrayBlock(&b.iterateBlock, block.parts, kBlockParts);
  allocArrayBlock(ctx, &b.iterateBlock, block.parts, kBlockParts);

  // made (or grown) before: the penalised rows' list
  allocIntArray(ctx, &b.penaltyConList, mI);
  // the layout's counts and starts, released after the start-up
  allocIntArray(ctx, &b.jacColCount, nP);
  allocInt64Array(ctx, &b.jacColStart, nP + 1);
  if (direct) {
    allocIntArray(ctx, &b.hessRowCount, nP);
    allocInt64Array(ctx, &b.hessRowStart, nP + 1);
  }
  // finite-difference products: the perturbed gradient, the saved one and a least-squares
  // model's residuals at the iterate
  if (ctx->workingHessopt == 4) {
    const uint64_t nR = (uint64_t)(ctx->gnHessian.numRsds > 0 ? ctx->gnHessian.numRsds : 0);
    allocDoubleArray(ctx, &b.hvRequestWork, 2 * nI + nR);
  }
  // the run's scratch, released at the run's end
  allocDoubleArray(ctx, &b.primalWork, 6 * nP);
  allocDoubleArray(ctx, &b.dualWork, 2 * nD);
  allocDoubleArray(ctx, &b.dualWork2, 5 * nD);
  allocDoubleArray(ctx, &b.kktWork, 4 * nPD);
  b.jacTLambdaStamp = 0;
  // Three blocks of the square size and two of the rectangular one.
  if (direct && ctx->workingHessopt == 6)
    allocDoubleArray(ctx, &b.lbfgsWork, 3 * (uint64_t)lbfgsSquare + 2 * (uint64_t)lbfgsRect);
  // Up to 2 x 100000 entries whatever the problem's size, and nothing reads them before it writes:
  // no zero fill.
  allocDoubleArrayNoFill(ctx, &b.iterHistory, 2 * (uint64_t)b.historyLength);
  // The linear solvers keep their own work arrays; only the dense QR form needs the iterate's.
  if (ctx->workingLinsolver == 3) {
    uint64_t mx = nP > nD ? nP : nD;
    allocIntArray(ctx, &b.qrPivotWork, 2 * mx);
    allocDoubleArray(ctx, &b.qrWork, 66 * mx + 64);
    allocDoubleArray(ctx, &b.qrMatrixA, nD * nP);
    allocDoubleArray(ctx, &b.qrMatrixQ, nP * nP);
    if (direct) {
      int64_t gap = (int64_t)nP - (int64_t)nD;
      if (gap < 0) gap = 0;
      int64_t want = gap + (int64_t)nD / 4;
      if (want < 100) want = 100;
      uint64_t order = (uint64_t)want < nP ? (uint64_t)want : nP;
      allocDoubleArray(ctx, &b.qrBlocks, 2 * order * order);
    }
  }
}

void allocCgStepVectors(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const uint64_t nP = (uint64_t)b.nPrimal;
  allocDoubleArray(ctx, &b.gradPlusHv, nP);
  allocDoubleArray(ctx, &b.normalStep, nP);
  allocDoubleArray(ctx, &b.normalNewtonStep, nP);
  allocDoubleArray(ctx, &b.tangentialStep, nP);
  allocDoubleArray(ctx, &b.tangentialWork, nP);
  allocDoubleArray(ctx, &b.normalStepWork, 4 * nP);
  b.cgVectorsAllocated = 1;
}

void freeBarrierIterate(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const IterateParts block = iterateBlockParts(ctx);
  releaseArrayBlock(&b.iterateBlock, block.parts, kBlockParts);
  int32_t **ints[] = {&b.penaltyConList, &b.jacColCount, &b.hessRowCount, &b.qrPivotWork};
  for (int32_t **p : ints) freeIntArray(p);
  int64_t **longs[] = {&b.jacColStart, &b.hessRowStart};
  for (int64_t **p : longs) freeInt64Array(p);
  double **dbls[] = {&b.gradPlusHv, &b.hvRequestWork, &b.normalStep, &b.normalNewtonStep, &b.tangentialStep,
                     &b.tangentialWork, &b.primalWork, &b.normalStepWork, &b.dualWork, &b.dualWork2,
                     &b.kktWork, &b.lbfgsWork, &b.iterHistory, &b.qrWork, &b.qrMatrixA, &b.qrMatrixQ,
                     &b.qrBlocks, &b.lpJacSlackSums};
  for (double **p : dbls) freeDoubleArray(p);
  b.cgVectorsAllocated = 0;
  b.jacTLambdaStamp = 0;
  b.lpJacSlackSumsKept = 0;
  b.lpJacSlackSumsLen = 0;
  // The saved points of the phase switch carry over into the restarted run; any other release
  // frees them too.
  if (b.isRestart == 0) freePhaseArrays(ctx);
}

void releaseRunScratch(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  double **dbls[] = {&b.kktWork, &b.primalWork, &b.dualWork, &b.dualWork2};
  for (double **p : dbls) freeDoubleArray(p);
  b.trialResidRowSq = nullptr;  // a view of dualWork
}

void releaseLayoutCounts(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  freeIntArray(&b.jacColCount);
  freeInt64Array(&b.jacColStart);
  freeIntArray(&b.hessRowCount);
  // The row starts go too: nothing reads them after the layout (the Hessian products walk the
  // internal problem's own row starts), and they are nP + 1 64-bit entries, as much memory as two
  // of the iterate's primal vectors.
  freeInt64Array(&b.hessRowStart);
}

void countKktHessRows(QBX_context *ctx, int32_t *hessRows, int32_t *hessCols, int64_t nnzH,
                      const int32_t *compRows, const int32_t *compCols, int32_t nComp,
                      const int64_t *compHessPos, const int32_t *hessDiagMissing, int32_t *hessRowCount,
                      int64_t *hessRowStart) {
  const BAR_iterate &b = ctx->barIterate;
  const int32_t hessopt = ctx->workingHessopt;
  const bool hasComp = nComp > 0;
  for (int32_t i = 0; i < b.nPrimal; ++i) hessRowCount[i] = 0;
  if (hessopt == 2 || hessopt == 3) {
    // dense quasi-Newton: the structure becomes the full upper triangle, row-major
    int64_t k = 0;
    const int32_t n = ctx->internalProblem.nInternal;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = i; j < n; ++j, ++k) {
        hessRows[k] = i;
        hessCols[k] = j;
      }
    nnzH = k;
  }
  for (int64_t k = 0; k < nnzH; ++k) {
    int32_t r = hessRows[k] < hessCols[k] ? hessRows[k] : hessCols[k];
    ++hessRowCount[r];
  }
  if (hessDiagMissing != nullptr &&
      (hessopt == 1 || hessopt == 2 || hessopt == 3 || hessopt == 7 || (hessopt == 6 && hasComp)))
    for (int32_t i = 0; i < b.nBarVars; ++i)
      if (hessDiagMissing[i] != 0) ++hessRowCount[i];
  if (hasComp && compHessPos != nullptr && (hessopt == 1 || hessopt == 6 || hessopt == 7))
    for (int32_t p = 0; p < nComp; ++p) {
      int32_t i = compRows[p], j = compCols[p];
      if (compHessPos[i] >= nnzH) ++hessRowCount[i < j ? i : j];
    }
  for (int32_t i = b.nBarVars; i < b.nPrimal; ++i) hessRowCount[i] = 1;
  hessRowStart[0] = 0;
  for (int32_t i = 0; i < b.nPrimal; ++i) hessRowStart[i + 1] = hessRowStart[i] + hessRowCount[i];
}

double maxSlack(const QBX_context *ctx, const double *s) {
  const int32_t n = ctx->barIterate.nSlacks + ctx->soConeData.nConeEntries;
  double mx = 0.0;
  for (int32_t i = 0; i < n; ++i)
    if (s[i] > mx) mx = s[i];
  return mx;
}

double minSlack(const QBX_context *ctx, const double *s) {
  const BAR_iterate &b = ctx->barIterate;
  const SOCone_data &cd = ctx->soConeData;
  if (b.nSlacks + cd.nConeEntries < 1) return 0.0;
  double mn = INFINITY;
  for (int32_t i = 0; i < b.nIneqRows; ++i)
    if (s[i] < mn) mn = s[i];
  const double *cone = s + b.nIneqRows;
  for (int32_t c = 0; c < cd.nCones; ++c)
    if (cone[cd.coneStart[c]] < mn) mn = cone[cd.coneStart[c]];
  const double *bnd = cone + cd.nConeEntries;
  for (int32_t i = 0; i < b.nBoundRows; ++i)
    if (bnd[i] < mn) mn = bnd[i];
  return mn;
}
