// The presolve driver: builds the internal problem from the host's model, runs the reductions,
// and installs the maps between host and internal items, the split ranged rows, the internal
// Hessian pattern and the problem class.
#include <float.h>
#include <math.h>
#include <string.h>

#include "context/memory.h"
#include "context/timers.h"
#include "eval/convexity.h"
#include "linalg/gauss_newton.h"
#include "linalg/optimality_measures.h"
#include "lp/clp_handle.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "platform/mkl_sparse.h"
#include "presolve/presolve.h"
#include "presolve/presolve_common.h"
#include "problem/internal_problem_ops.h"
#include "linalg/gauss_newton_hessian.h"

using namespace presolve;

namespace {

inline uint64_t cnt(int64_t v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

// Bound kinds of the host's variables and constraints, the number of ranged rows with their
// Jacobian entries and the number of linear rows.
void classifyHostBounds(QBX_context *ctx) {
  const int n = ctx->numVars, m = ctx->numCons;
  const double br = ctx->bndrange;
  auto kind = [br](double lo, double up) {
    bool lf = fabs(lo) < br, uf = fabs(up) < br;
    if (lf && uf) {
      double scale = fabs(lo) > fabs(up) ? fabs(lo) : fabs(up);
      if (fabs(up - lo) <= 4.44e-16 * scale) return 4;
      return 3;
    }
    return lf ? 1 : (uf ? 2 : 0);
  };
  if (n > 0) {
    allocIntArray(ctx, &ctx->varBoundType, cnt(n));
    for (int j = 0; j < n; ++j) ctx->varBoundType[j] = kind(ctx->xLoBnds[j], ctx->xUpBnds[j]);
  }
  ctx->numRangeCons = 0;
  ctx->rangeConsJacNnz = 0;
  ctx->numLinearCons = 0;
  if (m > 0) {
    allocIntArray(ctx, &ctx->conBoundType, cnt(m));
    for (int i = 0; i < m; ++i) {
      ctx->conBoundType[i] = kind(ctx->cLoBnds[i], ctx->cUpBnds[i]);
      if (ctx->conBoundType[i] == 3) {
        ctx->numRangeCons++;
        if (ctx->jacRowCount != nullptr) ctx->rangeConsJacNnz += ctx->jacRowCount[i];
      }
      if (ctx->cTypes[i] == 1) ctx->numLinearCons++;
    }
    // Without per-row counts (a pattern of the older interface, in the host's own order) the
    // entries of the ranged rows are counted from the pattern: the twins of those rows need room.
    if (ctx->jacRowCount == nullptr && ctx->numRangeCons > 0)
      for (int64_t k = 0; k < ctx->nnzJ; ++k) {
        const int i = ctx->jacIndexCons[k];
        if (i >= 0 && i < m && ctx->conBoundType[i] == 3) ctx->rangeConsJacNnz++;
      }
  }
}

void freeWork(QBX_context *ctx) {
  QBX_presolveWork &w = ctx->internalProblem.work;
  freeIntArray(&w.rowLiveCount);
  freeIntArray(&w.varLiveCount);
  freeDoubleArray(&w.impliedVarLo);
  freeDoubleArray(&w.impliedVarUp);
  freeDoubleArray(&w.impliedRowLo);
  freeDoubleArray(&w.impliedRowUp);
  freeDoubleArray(&w.fixRoom);
  freeIntArray(&w.varSingleRow);
  freeDoubleArray(&w.varSingleCoef);
  freeDoubleArray(&w.varObjCoef);
  freeIntArray(&w.intScratch);
  freeDoubleArray(&w.dblScratch);
  freeInt64Array(&w.colEntryStart);
  freeInt64Array(&w.colEntryPos);
  freeIntArray(&w.colEntryRow);
  freeIntArray(&w.colKey);
  freeIntArray(&w.colOrder);
  freeIntArray(&w.signatures);
  freeIntArray(&w.buckets);
  freeIntArray(&w.bucketSize);
  freeIntArray(&w.marks);
  freeDoubleArray(&w.ratio);
  freeIntArray(&w.chainNext);
  freeIntArray(&w.slotHead);
  freeDoubleArray(&w.lpLower);
  freeDoubleArray(&w.lpUpper);
  freeIntArray(&w.lpCols);
  freeIntArray(&w.lpColOfVar);
  freeDoubleArray(&w.lpVals);
  freeIntArray(&w.lpIdx);
  freeIntArray(&w.lpStarts);
  if (w.clp != nullptr) {
    clpDeleteModel(w.clp);
    w.clp = nullptr;
  }
}

// Index lists the internal problem shares with the host go back to being empty slots (never
// freed here: the host's records own them).
void releaseSharedJacobianLists(QBX_internalProblem &p) {
  if (p.jacRowsShared != 0) {
    p.jacRowStart = nullptr;
    p.jacRowCol = nullptr;
    p.jacRowsShared = 0;
  }
  if (p.jacIndexShared != 0) {
    p.jacIndexVarsInternal = nullptr;
    p.jacIndexConsInternal = nullptr;
    p.jacIndexShared = 0;
  }
}

// Whether the host's row starts describe its Jacobian list: each row's entries at
// jacRowStart[i] .. jacRowStart[i + 1] - 1.
bool hostRowStartsMatch(const QBX_context *ctx) {
  const int m = ctx->numCons;
  const int64_t nnz = ctx->nnzJ;
  const int64_t *start = ctx->jacRowStart;
  if (start == nullptr || ctx->jacIndexVars == nullptr || ctx->jacIndexCons == nullptr) return false;
  if (start[0] != 0 || start[m] != nnz) return false;
  for (int i = 0; i < m; ++i)
    if (start[i + 1] < start[i]) return false;
  for (int64_t k = 0; k < nnz; ++k) {
    const int i = ctx->jacIndexCons[k];
    if (i < 0 || i >= m || k < start[i] || k >= start[i + 1]) return false;
  }
  return true;
}

// The host Jacobian in compressed rows, entries of a row in their host order; jacRowPos keeps
// each entry's position in the host list.
void buildRowJacobian(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int m = ctx->numCons;
  const int64_t nnz = ctx->nnzJ;
  releaseSharedJacobianLists(p);
  // A host list already in row order (as the merged lists are) needs no position map.
  bool rowOrder = true;
  for (int64_t k = 1; k < nnz && rowOrder; ++k) rowOrder = ctx->jacIndexCons[k - 1] <= ctx->jacIndexCons[k];
  freeLongArray(&p.jacRowPos);
  if (nnz > 0) allocDoubleArray(ctx, &p.jacRowVal, cnt(nnz));
  // Row starts that describe the row-ordered host list make the compressed rows the host's own
  // lists: only the working values are presolve's.
  if (nnz > 0 && rowOrder && hostRowStartsMatch(ctx)) {
    freeLongArray(&p.jacRowStart);
    freeIntArray(&p.jacRowCol);
    p.jacRowStart = ctx->jacRowStart;
    p.jacRowCol = ctx->jacIndexVars;
    p.jacRowsShared = 1;
    for (int64_t k = 0; k < nnz; ++k) p.jacRowVal[k] = ctx->jacValues != nullptr ? ctx->jacValues[k] : 0.0;
    return;
  }
  allocLongArray(ctx, &p.jacRowStart, cnt(m) + 1);
  for (int i = 0; i <= m; ++i) p.jacRowStart[i] = 0;
  if (nnz > 0) {
    allocIntArray(ctx, &p.jacRowCol, cnt(nnz));
    if (!rowOrder) allocLongArray(ctx, &p.jacRowPos, cnt(nnz));
  }
  for (int64_t k = 0; k < nnz; ++k) p.jacRowStart[ctx->jacIndexCons[k] + 1]++;
  for (int i = 0; i < m; ++i) p.jacRowStart[i + 1] += p.jacRowStart[i];
  // Scatter with a running fill pointer per row kept in the start array shifted by one.
  for (int64_t k = 0; k < nnz; ++k) {
    int i = ctx->jacIndexCons[k];
    int64_t pos = p.jacRowStart[i]++;
    p.jacRowCol[pos] = ctx->jacIndexVars[k];
    p.jacRowVal[pos] = ctx->jacValues != nullptr ? ctx->jacValues[k] : 0.0;
    if (!rowOrder) p.jacRowPos[pos] = k;
  }
  for (int i = m; i > 0; --i) p.jacRowStart[i] = p.jacRowStart[i - 1];
  p.jacRowStart[0] = 0;
}

// The objective type as presolve may rely on it: an unspecified type counts as linear only in
// the current interface, where the model knows every part of the objective (unspecified then
// means the objective has no terms). In the older interface it may hide a nonlinear objective.
bool objectiveKnownLinear(QBX_context *ctx) {
  if (ctx->objType == 1) return true;
  if (ctx->objType == -1) return ctx->modelMode != 0;
  if (ctx->objType == 2) return ctx->modelMode != 0;
  return false;
}

void allocHostItemArrays(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int n = ctx->numVars, m = ctx->numCons;
  p.hostN = n;
  p.hostM = m;
  p.hostNnzJ = ctx->nnzJ;
  allocIntArray(ctx, &p.varEliminated, cnt(n) + 1);
  allocIntArray(ctx, &p.varElimKind, cnt(n) + 1);
  allocIntArray(ctx, &p.conEliminated, cnt(m) + 1);
  allocIntArray(ctx, &p.conElimKind, cnt(m) + 1);
  allocIntArray(ctx, &p.varToInternal, cnt(n) + 1);
  allocIntArray(ctx, &p.conToInternal, cnt(m) + 1);
  allocLongArray(ctx, &p.jacToInternal, cnt(ctx->nnzJ) + 1);
  allocIntArray(ctx, &p.objLinearVar, cnt(n) + 1);
  allocIntArray(ctx, &p.varConLinearity, cnt(n) + 1);
  allocIntArray(ctx, &p.conSplit, cnt(m) + 1);
  allocDoubleArray(ctx, &p.linRowConst, cnt(m) + 1);
  allocDoubleArray(ctx, &p.xLoPre, cnt(n) + 1);
  allocDoubleArray(ctx, &p.xUpPre, cnt(n) + 1);
  allocDoubleArray(ctx, &p.cLoPre, cnt(m) + 1);
  allocDoubleArray(ctx, &p.cUpPre, cnt(m) + 1);
  if (ctx->numCompCons > 0) allocIntArray(ctx, &p.compDropped, cnt(ctx->numCompCons));
}

// The internal variable arrays for nInternal live variables (sized for the host's n).
void allocInternalVarArrays(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  const uint64_t n = cnt(ctx->numVars) + 1;
  allocDoubleArray(ctx, &p.xInternal, n);
  allocIntArray(ctx, &p.xTypesInternal, n);
  allocDoubleArray(ctx, &p.xLoBndsInternal, n);
  allocDoubleArray(ctx, &p.xUpBndsInternal, n);
  allocIntArray(ctx, &p.honorBndsInternal, n);
  allocDoubleArray(ctx, &p.objGradInternal, n);
  if (ctx->xScaleFactors != nullptr) allocDoubleArray(ctx, &p.xScaleInternal, n);
  if (ctx->xScaleCenters != nullptr) allocDoubleArray(ctx, &p.xShiftInternal, n);
}

void fillInternalVar(QBX_context *ctx, int j, int k, double lo, double up) {
  QBX_internalProblem &p = ctx->internalProblem;
  p.xInternal[k] = ctx->x != nullptr ? ctx->x[j] : 0.0;
  int t = ctx->xTypes != nullptr ? ctx->xTypes[j] : 0;
  p.xTypesInternal[k] = t;
  if (t == 0) p.numContinuousVars++;
  else if (t == 2) p.numBinaryVars++;
  else p.numIntegerVars++;
  p.xLoBndsInternal[k] = lo;
  p.xUpBndsInternal[k] = up;
  p.honorBndsInternal[k] = ctx->honorBnds != nullptr ? ctx->honorBnds[j] : ctx->honorbnds;
  p.objGradInternal[k] = ctx->objGradValues != nullptr ? ctx->objGradValues[j] : 0.0;
  if (p.xScaleInternal != nullptr) p.xScaleInternal[k] = ctx->xScaleFactors[j];
  if (p.xShiftInternal != nullptr) p.xShiftInternal[k] = ctx->xScaleCenters[j];
}

// Internal bounds of a live host variable.
void internalVarBounds(QBX_context *ctx, int j, double *lo, double *up) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (!p.presolveRan) {
    *lo = ctx->xLoBnds[j];
    *up = ctx->xUpBnds[j];
  } else if (ctx->resolveMode == 2) {
    *lo = ctx->xLoBnds[j] > p.xLoPre[j] ? ctx->xLoBnds[j] : p.xLoPre[j];
    *up = ctx->xUpBnds[j] < p.xUpPre[j] ? ctx->xUpBnds[j] : p.xUpPre[j];
  } else {
    *lo = p.xLoPre[j];
    *up = p.xUpPre[j];
  }
  if (p.nodeVarTypes != nullptr && (p.nodeVarTypes[j] == 1 || p.nodeVarTypes[j] == 2)) {
    if (ctx->xLoBnds[j] > *lo) *lo = ctx->xLoBnds[j];
    if (ctx->xUpBnds[j] < *up) *up = ctx->xUpBnds[j];
  }
}

// Numbers the live host variables in order and fills their internal copies (value, type and
// its counts, bounds, flags, gradient, scaling, multiplier after the mInternal rows). Returns
// the number of internal variables.
int mapLiveVars(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int n = ctx->numVars, m = ctx->numCons;
  int ni = 0;
  p.numContinuousVars = p.numBinaryVars = p.numIntegerVars = 0;
  for (int j = 0; j < n; ++j) {
    if (p.varEliminated[j] != 0) {
      p.varToInternal[j] = -1;
      continue;
    }
    double lo, up;
    internalVarBounds(ctx, j, &lo, &up);
    p.varToInternal[j] = ni;
    fillInternalVar(ctx, j, ni, lo, up);
    if (p.lambdaInternal != nullptr) p.lambdaInternal[p.mInternal + ni] = ctx->lambda != nullptr ? ctx->lambda[m + j] : 0.0;
    ++ni;
  }
  return ni;
}

void printCountLine(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  int dv = ctx->numVars - p.nInternal;
  int dc = ctx->numCons - p.mInternal;
  if (dv == 1) printMessage(ctx, "Quembra presolve eliminated 1 variable ");
  else printMessage(ctx, "Quembra presolve eliminated %d variables ", dv);
  if (dc == 1) printMessage(ctx, "and 1 constraint.\n");
  else printMessage(ctx, "and %d constraints.\n", dc);
  printMessage(ctx, "\n");
}

int sumCounters(const QBX_presolve *rec) {
  return rec->nFixedVars + rec->nSingletonRows + rec->nRowActions + rec->nSubstitutions + rec->nBoundTightenings;
}

void absorbPresolvedBounds(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  for (int j = 0; j < ctx->numVars; ++j) {
    if (p.xLoPre[j] > p.xLoWork[j]) p.xLoWork[j] = p.xLoPre[j];
    if (p.xUpPre[j] < p.xUpWork[j]) p.xUpWork[j] = p.xUpPre[j];
  }
}

// Largest bound or constraint violation at the start point (for the complementarity threshold).
double startInfeasibility(QBX_context *ctx) {
  double worst = 0;
  const double br = ctx->bndrange;
  for (int j = 0; ctx->x != nullptr && j < ctx->numVars; ++j) {
    double x = ctx->x[j];
    if (fabs(ctx->xLoBnds[j]) < br && ctx->xLoBnds[j] - x > worst) worst = ctx->xLoBnds[j] - x;
    if (fabs(ctx->xUpBnds[j]) < br && x - ctx->xUpBnds[j] > worst) worst = x - ctx->xUpBnds[j];
  }
  for (int i = 0; ctx->conValues != nullptr && i < ctx->numCons; ++i) {
    double c = ctx->conValues[i];
    if (fabs(ctx->cLoBnds[i]) < br && ctx->cLoBnds[i] - c > worst) worst = ctx->cLoBnds[i] - c;
    if (fabs(ctx->cUpBnds[i]) < br && c - ctx->cUpBnds[i] > worst) worst = c - ctx->cUpBnds[i];
  }
  return worst;
}

void setupPasses(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  QBX_presolveWork &w = p.work;
  const uint64_t n = cnt(ctx->numVars) + 1, m = cnt(ctx->numCons) + 1;
  allocIntArray(ctx, &w.rowLiveCount, m);
  allocIntArray(ctx, &w.varLiveCount, n);
  allocDoubleArray(ctx, &w.impliedVarLo, n);
  allocDoubleArray(ctx, &w.impliedVarUp, n);
  allocDoubleArray(ctx, &w.impliedRowLo, m);
  allocDoubleArray(ctx, &w.impliedRowUp, m);
  allocDoubleArray(ctx, &w.fixRoom, n);
  allocIntArray(ctx, &w.varSingleRow, n);
  allocDoubleArray(ctx, &w.varSingleCoef, n);
  allocDoubleArray(ctx, &w.varObjCoef, n);
  for (int j = 0; j < ctx->numVars; ++j) {
    w.impliedVarLo[j] = -p.inf;
    w.impliedVarUp[j] = p.inf;
    w.fixRoom[j] = 0.0;
  }
  for (int i = 0; i < ctx->numCons; ++i) {
    w.impliedRowLo[i] = -p.inf;
    w.impliedRowUp[i] = p.inf;
  }
}

// Runs the reductions (step 7 to 13 of a full presolve): 0 or a negative code.
int runReductions(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int n = ctx->numVars, m = ctx->numCons;
  p.presolveRan = 1;
  for (int j = 0; j < n; ++j) {
    p.xLoPre[j] = ctx->xLoBnds[j];
    p.xUpPre[j] = ctx->xUpBnds[j];
  }
  for (int i = 0; i < m; ++i) {
    p.cLoPre[i] = ctx->cLoBnds[i];
    p.cUpPre[i] = ctx->cUpBnds[i];
  }
  if (ctx->modelMode != 0 && ctx->model != nullptr && ctx->model->numL2normCons > 0) {
    allocIntArray(ctx, &p.coneMark, cnt(n) + 1);
    for (int c = 0; c < ctx->model->numL2normCons; ++c) {
      const QB_L2norm_struct *l2 = ctx->model->L2normCons[c];
      if (l2 == nullptr) continue;
      for (int64_t k = 0; k < l2->nnz; ++k)
        if (l2->indexVars[k] >= 0 && l2->indexVars[k] < n) p.coneMark[l2->indexVars[k]] = 1;
    }
  }
  if (ctx->presolveRecord != nullptr) {
    freePresolveRecord(ctx, ctx->presolveRecord);
    ctx->presolveRecord = nullptr;
  }
  QBX_presolve *rec = newPresolveRecord(ctx);
  rec->varEliminated = p.varEliminated;
  double feasScaled = ctx->feastol * (startInfeasibility(ctx) > 1 ? startInfeasibility(ctx) : 1.0);
  p.compThreshold = feasScaled < ctx->feastolabs ? feasScaled : ctx->feastolabs;
  if (p.compThreshold < 1e-6) p.compThreshold = 1e-6;

  int fixed = presolveFixVariables(ctx, rec, -1);
  if (fixed < 0) return fixed;
  if (m == 0) {
    int rc = presolveCheckUnbounded(ctx, rec);
    if (rc < 0) return rc;
  }
  const bool isMip = ctx->hasIntegerVars != 0 || ctx->isMipProblem != 0;
  bool skipPasses = ctx->numLinearCons == 0;
  if (skipPasses && !isMip) {
    // Unless some variable is in no row, or in exactly one while used linearly.
    for (int j = 0; j < n && skipPasses; ++j) {
      if (!usedLinearly(ctx, j)) {
        if (p.varConLinearity[j] == -1) skipPasses = false;
        continue;
      }
      int count = 0;
      for (int64_t k = 0; k < ctx->nnzJ && count < 2; ++k)
        if (ctx->jacIndexVars[k] == j) ++count;
      if (count <= 1) skipPasses = false;
    }
  }
  if (!skipPasses) {
    setupPasses(ctx);
    const int level = p.presolveWorkLevel;
    const bool protect = isMip || p.protectIntegerVars != 0;
    int previous = 0;
    for (int k = 0; k < ctx->presolve_passes; ++k) {
      int rc;
      if (level >= 2) {
        rc = presolveSingletonRows(ctx, rec);
        if (rc < 0) return rc;
        if (!protect) {
          rc = presolveRowActivity(ctx, rec);
          if (rc < 0) return rc;
        }
      }
      absorbPresolvedBounds(ctx);
      if (level >= 2 && !protect) {
        rc = presolveFreeColumns(ctx, rec, k + 1);
        if (rc < 0) return rc;
      } else if (k == 0 && !isMip && ctx->numCompCons > 0 && ctx->numLinearCons > 0) {
        // Column data for the complementarity doubletons.
        QBX_presolveWork &w = p.work;
        for (int j = 0; j < n; ++j) w.varLiveCount[j] = 0, w.varSingleRow[j] = -1;
        for (int i = 0; i < m; ++i) {
          if (!liveRow(ctx, i)) continue;
          for (int64_t q = p.jacRowStart[i]; q < p.jacRowStart[i + 1]; ++q) {
            int j = p.jacRowCol[q];
            if (!liveVar(ctx, j)) continue;
            if (w.varLiveCount[j]++ == 0) w.varSingleRow[j] = i;
          }
        }
        rc = presolveDoubletonRows(ctx, rec, 1);
        if (rc < 0) return rc;
      }
      if (level >= 2) {
        rc = presolveFixVariables(ctx, rec, k);
        if (rc < 0) return rc;
      }
      int total = sumCounters(rec);
      // Parallel columns are looked for once the other reductions have nothing more to do, or in
      // the last pass: the search groups every column, which each pass would pay for again.
      if (level >= 2 && !protect && (total == previous || k + 1 == ctx->presolve_passes) &&
          presolveParallelColumns(ctx, rec) > 0) {
        rc = presolveFixVariables(ctx, rec, k);
        if (rc < 0) return rc;
        total = sumCounters(rec);
      }
      if (total == previous || ctx->presolve <= 0 || isMip) break;
      previous = total;
    }
    if (rec->nSubstitutions > 0) collectSubstitutionJacobian(ctx);
  }
  absorbPresolvedBounds(ctx);
  const bool continuous = !(ctx->hasIntegerVars != 0 || ctx->isMipProblem != 0);
  if (ctx->pre_redundancylevel > 0 && p.presolveWorkLevel > 1 && continuous && m > 0) presolveRedundantRows(ctx, rec);
  if (p.presolveWorkTighten == 1 && continuous) {
    int rc = presolveTightenBounds(ctx, rec);
    if (rc < 0) return rc;
  }
  if (p.presolveWorkLevel > 1) {
    if (ctx->pre_improvecoefficients > 0 && p.nodeVarTypes != nullptr) presolveImproveCoefficients(ctx, rec);
    int rc = presolveFixVariables(ctx, rec, 1);
    if (rc < 0) return rc;
  }
  finishPresolveRecord(rec);
  // Objective coefficients that no reduction changed are the host's gradient: nothing reads the
  // record's copy after the reductions, and it goes.
  const size_t gradBytes = sizeof(double) * static_cast<size_t>(n);
  if (rec->objCoefs != nullptr && ctx->objGradValues != nullptr && n > 0 &&
      memcmp(rec->objCoefs, ctx->objGradValues, gradBytes) == 0)
    freeDoubleArray(&rec->objCoefs);
  return 0;
}

// What only the reductions read (the presolved row bounds before the maps, the linearity marks)
// goes as soon as the internal problem is built: on large models it would otherwise stay through
// the whole solve. A new presolve allocates them again.
void releasePresolveOnlyArrays(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  freeDoubleArray(&p.cLoPre);
  freeDoubleArray(&p.cUpPre);
  freeIntArray(&p.objLinearVar);
  freeIntArray(&p.varConLinearity);
  // Working bounds that presolve left as the host gave them are a copy of the host's: their
  // readers after presolve (start point, postsolve) take the host's bounds when they are gone,
  // and the next solve copies them again.
  const size_t boundBytes = sizeof(double) * static_cast<size_t>(ctx->numVars);
  if (p.xLoWork != nullptr && p.xUpWork != nullptr && ctx->numVars > 0 &&
      memcmp(p.xLoWork, ctx->xLoBnds, boundBytes) == 0 && memcmp(p.xUpWork, ctx->xUpBnds, boundBytes) == 0) {
    freeDoubleArray(&p.xLoWork);
    freeDoubleArray(&p.xUpWork);
  }
  // The working copy of the row values: with the host's own row lists present, postsolve reads
  // those instead.
  if (ctx->jacRowStart != nullptr && ctx->jacIndexVars != nullptr && ctx->jacValues != nullptr)
    freeDoubleArray(&p.jacRowVal);
}

}  // namespace

void freeInternalProblem(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (ctx->presolveRecord != nullptr) ctx->presolveRecord->varEliminated = nullptr;
  freeWork(ctx);
  releaseSharedJacobianLists(p);
  double **doubles[] = {&p.objGradInternal, &p.jacInternal, &p.lambdaInternal, &p.xInternal, &p.xLoBndsInternal,
                        &p.xUpBndsInternal, &p.xScaleInternal, &p.xShiftInternal, &p.cLoBndsInternal, &p.cUpBndsInternal,
                        &p.cScaleInternal, &p.xLoWork, &p.xUpWork, &p.xLoPre, &p.xUpPre, &p.cLoPre, &p.cUpPre,
                        &p.linRowConst, &p.jacRowVal, &p.cInternal, &p.hessVectorInternal, &p.hessInternal};
  for (double **d : doubles) freeDoubleArray(d);
  // The working scale factors hold one entry per row of this internal problem (and the
  // objective's after them): a rebuilt problem needs its own.
  freeDoubleArray(&ctx->scaling.conScaleFactors);
  ctx->scaling.scalingDone = 0;
  int32_t **ints[] = {&p.jacIndexVarsInternal, &p.jacIndexConsInternal, &p.xTypesInternal, &p.honorBndsInternal,
                      &p.linearvarsInternal, &p.varBoundKindInternal, &p.cTypesInternal, &p.conSplit,
                      &p.twinRow, &p.conBoundKindInternal, &p.hessIndexRowsInternal, &p.hessIndexColsInternal,
                      &p.internalComps1, &p.internalComps2, &p.internalCompPartner, &p.compDropped,
                      &p.varEliminated, &p.varElimKind, &p.conEliminated, &p.conElimKind, &p.varToInternal, &p.conToInternal, &p.jacRowCol, &p.objLinearVar,
                      &p.varConLinearity, &p.coneMark, &p.nodeVarTypes};
  for (int32_t **i : ints) freeIntArray(i);
  freeLongArray(&p.jacToInternal);
  freeLongArray(&p.jacRowStart);
  freeLongArray(&p.jacRowPos);
  freeLongArray(&p.hessRowStartInternal);
  memset(&p, 0, sizeof(p));
}

void resolvePresolveWorkingOptions(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  int level = ctx->presolve_level == -1 ? (ctx->presolve != 0 ? 2 : 0) : ctx->presolve_level;
  int initpt = ctx->presolve_initpt == -1 ? 2 : ctx->presolve_initpt;
  int tighten = ctx->presolveop_tighten;
  if (tighten == -1) {
    if (ctx->algorithm == 3 || ctx->algorithm == 4 || ctx->presolve != 1) tighten = 0;
    else tighten = level > 1 ? 1 : 0;
  }
  if (ctx->presolve == 0) level = 0, tighten = 0;
  p.presolveWorkLevel = level;
  p.presolveWorkInitpt = initpt;
  p.presolveWorkTighten = tighten;
}

void installInternalProblem(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int n = ctx->numVars, m = ctx->numCons;
  const int64_t nnz = ctx->nnzJ;
  if (ctx->x != nullptr && ctx->lambda != nullptr && ctx->objGradValues != nullptr) {
    if (ctx->bestPoint.x == nullptr) allocBestPoint(ctx, &ctx->bestPoint, n, m, nnz);
    saveBestPoint(ctx, ctx->x, ctx->lambda, ctx->conValues, ctx->objGradValues, ctx->jacValues, 0.0, 0.0,
                  ctx->objValue);
  }
  p.inf = ctx->modelMode != 0 ? DBL_MAX : 1e20;
  p.nInternal = n;
  p.objTypeInternal = ctx->objType;
  p.objQuadFromSubstitution = 0;
  p.mInternal = m;  // the twins of ranged rows are counted when they are made
  for (int i = 0; i < m; ++i) p.conSplit[i] = ctx->conBoundType[i] == 3 ? 1 : 0;
  // Linear use of the variables.
  const bool linObj = objectiveKnownLinear(ctx);
  for (int j = 0; j < n; ++j) p.objLinearVar[j] = linObj ? 1 : 0;
  if (ctx->modelMode != 0 && ctx->model != nullptr && ctx->model->quadraticStruct != nullptr) {
    const QB_quadratic_struct *qs = ctx->model->quadraticStruct;
    for (int64_t k = 0; k < qs->quadCount; ++k) {
      p.objLinearVar[qs->quadIndexVars1[k]] = 0;
      p.objLinearVar[qs->quadIndexVars2[k]] = 0;
    }
  }
  for (int j = 0; j < n; ++j) p.varConLinearity[j] = -1;
  bool allLinear = true;
  for (int64_t k = 0; k < nnz; ++k) {
    int i = ctx->jacIndexCons[k], j = ctx->jacIndexVars[k];
    int t = ctx->cTypes[i];
    bool linearUse = t == 1 || t == -1 || (t == 2 && ctx->modelMode != 0);
    if (!linearUse) p.objLinearVar[j] = 0;
    if (t == 0 || t == 3) p.varConLinearity[j] = 0;
    else if (p.varConLinearity[j] != 0) {
      int tt = t == -1 ? 1 : t;
      if (tt > p.varConLinearity[j]) p.varConLinearity[j] = tt;
    }
  }
  for (int i = 0; i < m; ++i)
    if (ctx->cTypes[i] != 1 && ctx->cTypes[i] != -1) allLinear = false;
  p.objQuadLinearCons = ctx->objType == 2 && allLinear ? 1 : 0;
  for (int j = 0; j < n; ++j) {
    p.varEliminated[j] = 0;
    p.varElimKind[j] = 0;
    p.varToInternal[j] = j;
  }
  for (int i = 0; i < m; ++i) {
    p.conEliminated[i] = 0;
    p.conElimKind[i] = 0;
    p.conToInternal[i] = i;
  }
  for (int64_t k = 0; k < nnz; ++k) p.jacToInternal[k] = k;
  for (int k = 0; k < ctx->numCompCons; ++k) p.compDropped[k] = 0;
  buildRowJacobian(ctx);
  // Constant terms of the linear rows.
  for (int i = 0; i < m; ++i) {
    double c = 0;
    if (ctx->modelMode != 0) {
      c = ctx->cConstants != nullptr ? ctx->cConstants[i] : 0.0;
    } else if (ctx->cTypes[i] == 1 && ctx->conValues != nullptr && ctx->x != nullptr) {
      c = ctx->conValues[i];
      for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) c -= p.jacRowVal[k] * ctx->x[p.jacRowCol[k]];
    }
    p.linRowConst[i] = c;
  }
  p.presolveRan = 0;
}

void buildPresolveMaps(QBX_context *ctx, const double *cLo, const double *cUp) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int n = ctx->numVars, m = ctx->numCons;
  const int64_t nnz = ctx->nnzJ;
  const uint64_t mCap = cnt(m) + cnt(ctx->numRangeCons) + 1;
  allocIntArray(ctx, &p.cTypesInternal, mCap);
  allocDoubleArray(ctx, &p.cLoBndsInternal, mCap);
  allocDoubleArray(ctx, &p.cUpBndsInternal, mCap);
  allocDoubleArray(ctx, &p.cScaleInternal, mCap);
  allocIntArray(ctx, &p.twinRow, mCap);
  allocDoubleArray(ctx, &p.lambdaInternal, mCap + cnt(n));
  allocInternalVarArrays(ctx);
  int mi = 0;
  for (int i = 0; i < m; ++i) {
    if (p.conEliminated[i] != 0) {
      p.conToInternal[i] = -1;
      continue;
    }
    p.conToInternal[i] = mi;
    p.cTypesInternal[mi] = ctx->cTypes[i];
    p.cLoBndsInternal[mi] = cLo[i];
    p.cUpBndsInternal[mi] = cUp[i];
    p.cScaleInternal[mi] = ctx->cScaleFactors != nullptr ? ctx->cScaleFactors[i] : 1.0;
    p.twinRow[mi] = -1;
    p.lambdaInternal[mi] = ctx->lambda != nullptr ? ctx->lambda[i] : 0.0;
    ++mi;
  }
  p.mInternal = mi;
  // Keep at least one internal variable.
  int live = 0;
  for (int j = 0; j < n; ++j)
    if (p.varEliminated[j] == 0) ++live;
  if (live == 0 && n > 0) {
    int first = -1;
    for (int j = 0; j < n && first < 0; ++j)
      if (p.varEliminated[j] != 0) first = j;
    p.varEliminated[first] = 0;
    p.varElimKind[first] = 0;
  }
  const int ni = mapLiveVars(ctx);
  p.nInternal = ni;
  // Jacobian, with room for the twins of ranged rows. With every row and variable kept and no
  // ranged row to split, the internal index lists equal the host's and are not copied.
  const uint64_t jCap = cnt(nnz) + cnt(ctx->rangeConsJacNnz) + 1;
  if (p.jacIndexShared != 0) {
    p.jacIndexVarsInternal = p.jacIndexConsInternal = nullptr;
    p.jacIndexShared = 0;
  }
  const bool shareIndices = mi == m && ni == n && ctx->numRangeCons == 0 && nnz > 0;
  if (shareIndices) {
    freeIntArray(&p.jacIndexVarsInternal);
    freeIntArray(&p.jacIndexConsInternal);
    p.jacIndexVarsInternal = ctx->jacIndexVars;
    p.jacIndexConsInternal = ctx->jacIndexCons;
    p.jacIndexShared = 1;
  } else {
    allocIntArray(ctx, &p.jacIndexVarsInternal, jCap);
    allocIntArray(ctx, &p.jacIndexConsInternal, jCap);
  }
  allocDoubleArray(ctx, &p.jacInternal, jCap);
  p.jacInternalCapacity = static_cast<int64_t>(jCap);
  int64_t ki = 0;
  if (p.jacToInternal == nullptr) allocLongArray(ctx, &p.jacToInternal, cnt(nnz) + 1);
  for (int64_t k = 0; k < nnz; ++k) {
    int i = ctx->jacIndexCons[k], j = ctx->jacIndexVars[k];
    if (p.conToInternal[i] < 0 || p.varToInternal[j] < 0) {
      p.jacToInternal[k] = -1;
      continue;
    }
    p.jacToInternal[k] = ki;
    if (!shareIndices) {
      p.jacIndexConsInternal[ki] = p.conToInternal[i];
      p.jacIndexVarsInternal[ki] = p.varToInternal[j];
    }
    p.jacInternal[ki] = ctx->jacValues != nullptr ? ctx->jacValues[k] : 0.0;
    ++ki;
  }
  p.nnzJInternal = ki;
  // Every entry kept, in order: the map is the identity and need not be stored.
  if (ki == nnz) freeLongArray(&p.jacToInternal);
  // Complementarity pairs.
  p.internalCompCount = 0;
  if (ctx->numCompCons > 0) {
    allocIntArray(ctx, &p.internalComps1, cnt(ctx->numCompCons));
    allocIntArray(ctx, &p.internalComps2, cnt(ctx->numCompCons));
    allocIntArray(ctx, &p.internalCompPartner, cnt(n) + 1);
    for (int k = 0; k < ni; ++k) p.internalCompPartner[k] = -1;
    for (int k = 0; k < ctx->numCompCons; ++k) {
      int a = ctx->indexComps1[k], b = ctx->indexComps2[k];
      if (p.varEliminated[a] != 0 || p.varEliminated[b] != 0) {
        p.compDropped[k] = 1;
        continue;
      }
      int ia = p.varToInternal[a], ib = p.varToInternal[b];
      p.internalComps1[p.internalCompCount] = ia;
      p.internalComps2[p.internalCompCount] = ib;
      p.internalCompCount++;
      p.internalCompPartner[ia] = ib;
      p.internalCompPartner[ib] = ia;
    }
  }
}

void splitRangedConstraints(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int m = ctx->numCons;
  if (ctx->numRangeCons == 0) return;
  const int mLive = p.mInternal;
  int twins = 0;
  for (int i = 0; i < m; ++i) {
    int r = p.conToInternal[i];
    if (r < 0 || p.conSplit[i] == 0) continue;
    if (!finite(ctx, p.cLoBndsInternal[r]) || !finite(ctx, p.cUpBndsInternal[r])) {
      p.conSplit[i] = 0;
      continue;
    }
    ++twins;
  }
  if (twins == 0) return;
  // Bound multipliers move behind the twins.
  for (int k = p.nInternal - 1; k >= 0; --k) p.lambdaInternal[mLive + twins + k] = p.lambdaInternal[mLive + k];
  int t = mLive;
  for (int i = 0; i < m; ++i) {
    int r = p.conToInternal[i];
    if (r < 0 || p.conSplit[i] == 0) continue;
    p.cTypesInternal[t] = p.cTypesInternal[r];
    p.cScaleInternal[t] = p.cScaleInternal[r];
    p.cLoBndsInternal[t] = -p.inf;
    p.cUpBndsInternal[t] = p.cUpBndsInternal[r];
    p.cUpBndsInternal[r] = p.inf;
    p.twinRow[t] = r;
    p.twinRow[r] = t;
    p.lambdaInternal[t] = 0.0;
    for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
      int64_t ki = jacHostToInternal(p, jacRowHostPos(p, k));
      if (ki < 0) continue;
      int64_t nk = p.nnzJInternal++;
      p.jacIndexConsInternal[nk] = t;
      p.jacIndexVarsInternal[nk] = p.jacIndexVarsInternal[ki];
      p.jacInternal[nk] = p.jacInternal[ki];
    }
    ++t;
  }
  p.mInternal = t;
}

void buildInternalResidualJacobian(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  GN_hessian &gn = ctx->gnHessian;
  // The handles over an earlier copy read its arrays: they go first.
  if (gn.rsdJacHandleJv != nullptr) platformSparseDestroy(gn.rsdJacHandleJv);
  if (gn.rsdJacHandleJtv != nullptr) platformSparseDestroy(gn.rsdJacHandleJtv);
  gn.rsdJacHandleJv = nullptr;
  gn.rsdJacHandleJtv = nullptr;
  freeDoubleArray(&gn.rsdJacIntValues);
  freeLongArray(&gn.rsdJacIntRowPtr);
  freeLongArray(&gn.rsdJacIntCols);
  gn.rsdJacIntNumRsds = 0;
  gn.rsdJacIntNnz = 0;
  p.rsdJacNnzInternal = 0;
  if (ctx->isLeastSquares == 0 || gn.numRsds <= 0) return;
  const int nr = gn.numRsds;
  const int64_t nnz = gn.rsdJacTotalNnz;
  if (gn.rsdJacRows == nullptr || gn.rsdJacCols == nullptr) {
    p.rsdJacNnzInternal = nnz;
    return;
  }
  // Counts at start[r + 2], then start[r + 1] runs through residual r's entries as they are
  // placed, which leaves start[r] at residual r's first entry (one spare slot at the end).
  allocLongArray(ctx, &gn.rsdJacIntRowPtr, static_cast<uint64_t>(nr) + 2);
  int64_t *start = gn.rsdJacIntRowPtr;
  for (int64_t e = 0; e < nnz; ++e)
    if (p.varToInternal[gn.rsdJacCols[e]] >= 0) ++start[gn.rsdJacRows[e] + 2];
  for (int r = 0; r < nr; ++r) start[r + 2] += start[r + 1];
  const int64_t kept = start[nr + 1];
  allocLongArray(ctx, &gn.rsdJacIntCols, static_cast<uint64_t>(kept > 0 ? kept : 1));
  allocDoubleArray(ctx, &gn.rsdJacIntValues, static_cast<uint64_t>(kept > 0 ? kept : 1));
  for (int64_t e = 0; e < nnz; ++e) {
    const int j = p.varToInternal[gn.rsdJacCols[e]];
    if (j >= 0) gn.rsdJacIntCols[start[gn.rsdJacRows[e] + 1]++] = j;
  }
  start[nr + 1] = 0;
  gn.rsdJacIntNumRsds = nr;
  gn.rsdJacIntNnz = kept;
  p.rsdJacNnzInternal = kept;
}

void buildInternalHessianStructure(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int hessopt = ctx->workingHessopt != 0 ? ctx->workingHessopt : ctx->hessopt;
  const int ni = p.nInternal;
  freeIntArray(&p.hessIndexRowsInternal);
  freeIntArray(&p.hessIndexColsInternal);
  freeLongArray(&p.hessRowStartInternal);
  p.nnzHInternal = 0;
  if (hessopt == 0 || hessopt == 1 || hessopt == 7) {
    const QBX_hessianSource h = hessianSourceOfSolve(ctx);
    int64_t count = 0;
    for (int64_t k = 0; k < h.nnz; ++k)
      if (p.varToInternal[h.rows[k]] >= 0 && p.varToInternal[h.cols[k]] >= 0) ++count;
    allocLongArray(ctx, &p.hessRowStartInternal, cnt(ni) + 1);
    for (int r = 0; r <= ni; ++r) p.hessRowStartInternal[r] = 0;
    if (count > 0) {
      allocIntArray(ctx, &p.hessIndexRowsInternal, cnt(count));
      allocIntArray(ctx, &p.hessIndexColsInternal, cnt(count));
    }
    for (int64_t k = 0; k < h.nnz; ++k) {
      int a = p.varToInternal[h.rows[k]], b = p.varToInternal[h.cols[k]];
      if (a >= 0 && b >= 0) p.hessRowStartInternal[a + 1]++;
    }
    for (int r = 0; r < ni; ++r) p.hessRowStartInternal[r + 1] += p.hessRowStartInternal[r];
    for (int64_t k = 0; k < h.nnz; ++k) {
      int a = p.varToInternal[h.rows[k]], b = p.varToInternal[h.cols[k]];
      if (a < 0 || b < 0) continue;
      int64_t pos = p.hessRowStartInternal[a]++;
      p.hessIndexRowsInternal[pos] = a;
      p.hessIndexColsInternal[pos] = b;
    }
    for (int r = ni; r > 0; --r) p.hessRowStartInternal[r] = p.hessRowStartInternal[r - 1];
    p.hessRowStartInternal[0] = 0;
    p.nnzHInternal = count;
  } else if (hessopt == 2 || hessopt == 3) {
    int64_t count = static_cast<int64_t>(ni) * (ni + 1) / 2;
    allocIntArray(ctx, &p.hessIndexRowsInternal, cnt(count));
    allocIntArray(ctx, &p.hessIndexColsInternal, cnt(count));
    allocLongArray(ctx, &p.hessRowStartInternal, cnt(ni) + 1);
    int64_t k = 0;
    for (int r = 0; r < ni; ++r) {
      p.hessRowStartInternal[r] = k;
      for (int c = r; c < ni; ++c) p.hessIndexRowsInternal[k] = r, p.hessIndexColsInternal[k++] = c;
    }
    p.hessRowStartInternal[ni] = k;
    p.nnzHInternal = count;
  }
}

void collectSubstitutionJacobian(QBX_context *ctx) {
  QBX_presolve *rec = ctx->presolveRecord;
  if (rec == nullptr || rec->substitutions == nullptr) return;
  const int n = ctx->numVars;
  // One pass over the Jacobian for all entries: the substitution of each variable (a variable
  // is substituted at most once), then the entries counted and listed in host order.
  QBX_presolveWork &w = ctx->internalProblem.work;
  allocIntArray(ctx, &w.intScratch, cnt(n) + 1);
  for (int j = 0; j < n; ++j) w.intScratch[j] = -1;
  for (int s = 0; s < rec->nSubstitutions; ++s) {
    PRE_substitution &e = rec->substitutions[s];
    freeLongArray(&e.jacEntries);
    e.nJacEntries = 0;
    if (e.var >= 0 && e.var < n) w.intScratch[e.var] = s;
  }
  for (int64_t k = 0; k < ctx->nnzJ; ++k) {
    int s = w.intScratch[ctx->jacIndexVars[k]];
    if (s >= 0) rec->substitutions[s].nJacEntries++;
  }
  for (int s = 0; s < rec->nSubstitutions; ++s) {
    PRE_substitution &e = rec->substitutions[s];
    if (e.nJacEntries > 0 && w.intScratch[e.var] == s) allocLongArray(ctx, &e.jacEntries, cnt(e.nJacEntries));
    else e.nJacEntries = 0;
  }
  for (int s = 0; s < rec->nSubstitutions; ++s) rec->substitutions[s].nJacEntries = 0;
  for (int64_t k = 0; k < ctx->nnzJ; ++k) {
    int s = w.intScratch[ctx->jacIndexVars[k]];
    if (s < 0) continue;
    PRE_substitution &e = rec->substitutions[s];
    if (e.jacEntries != nullptr) e.jacEntries[e.nJacEntries++] = k;
  }
  // A variable with an earlier entry as well (a complementarity mark before its substitution)
  // gets the same list there.
  for (int s = 0; s < rec->nSubstitutions; ++s) {
    PRE_substitution &e = rec->substitutions[s];
    const int owner = e.var >= 0 && e.var < n ? w.intScratch[e.var] : -1;
    if (owner < 0 || owner == s || rec->substitutions[owner].nJacEntries == 0) continue;
    const PRE_substitution &o = rec->substitutions[owner];
    allocLongArray(ctx, &e.jacEntries, cnt(o.nJacEntries));
    for (int c = 0; c < o.nJacEntries; ++c) e.jacEntries[c] = o.jacEntries[c];
    e.nJacEntries = o.nJacEntries;
  }
  freeIntArray(&w.intScratch);
}

void classifyPresolvedProblem(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int ni = p.nInternal, mi = p.mInternal;
  auto kind = [ctx](double lo, double up) {
    bool lf = finite(ctx, lo), uf = finite(ctx, up);
    if (lf && uf) {
      double s = fabs(lo) > fabs(up) ? fabs(lo) : fabs(up);
      return fabs(up - lo) <= 4.44e-16 * s ? 4 : 3;
    }
    return lf ? 1 : (uf ? 2 : 0);
  };
  allocIntArray(ctx, &p.varBoundKindInternal, cnt(ctx->numVars) + 1);
  allocIntArray(ctx, &p.conBoundKindInternal, cnt(ctx->numCons) + cnt(ctx->numRangeCons) + 1);
  p.numFixedVars = p.numBothBndVars = p.numOneBndVars = p.numFreeVars = 0;
  bool allFree = true;
  for (int k = 0; k < ni; ++k) {
    int b = kind(p.xLoBndsInternal[k], p.xUpBndsInternal[k]);
    p.varBoundKindInternal[k] = b;
    if (b == 4) p.numFixedVars++;
    else if (b == 3) p.numBothBndVars++;
    else if (b == 0) p.numFreeVars++;
    else p.numOneBndVars++;
    if (b != 0) allFree = false;
  }
  p.numLinEq = p.numLinIneq = p.numNonlinEq = p.numNonlinIneq = p.numRangedCons = 0;
  p.nnzEqRows = p.nnzIneqRows = 0;
  bool allLinear = true, linOrQuad = true;
  for (int r = 0; r < mi; ++r) {
    int b = kind(p.cLoBndsInternal[r], p.cUpBndsInternal[r]);
    p.conBoundKindInternal[r] = b;
    int t = p.cTypesInternal[r];
    bool lin = t == 1 || t == -1;
    if (!lin) allLinear = false;
    if (!(lin || t == 2)) linOrQuad = false;
    if (b == 4) (lin ? p.numLinEq : p.numNonlinEq)++;
    else (lin ? p.numLinIneq : p.numNonlinIneq)++;
    if (b == 3) p.numRangedCons++;
  }
  for (int64_t k = 0; k < p.nnzJInternal; ++k) {
    if (p.conBoundKindInternal[p.jacIndexConsInternal[k]] == 4) p.nnzEqRows++;
    else p.nnzIneqRows++;
  }
  p.allConsLinear = allLinear ? 1 : 0;
  p.numEqConsInternal = p.numLinEq + p.numNonlinEq;
  p.numIneqConsInternal = mi - p.numEqConsInternal;
  p.numRsdsInternal = ctx->isLeastSquares != 0 ? ctx->gnHessian.numRsds : 0;
  const int ot = p.objTypeInternal;
  p.isLP = allLinear && (ot == 1 || ot == -1);
  p.isQP = allLinear && ot == 2;
  p.isQCQP = !allLinear && linOrQuad && (ot == 1 || ot == 2 || ot == -1);
  p.isMPEC = p.internalCompCount > 0;
  if (p.isMPEC) p.isLP = p.isQP = p.isQCQP = 0;
  p.isUnconstrained = p.isBoundConstrained = 0;
  if (mi == 0 && p.internalCompCount == 0) {
    if (allFree) p.isUnconstrained = 1;
    else p.isBoundConstrained = 1;
  }
  p.moreEqualitiesThanVars = ni < p.numLinEq + p.numNonlinEq + p.numFixedVars;
  p.isLinearLsq = 0;
  if (ctx->modelMode != 0 && ctx->isLeastSquares != 0 && ctx->rsdTypes != nullptr) {
    bool lin = true;
    for (int r = 0; r < ctx->gnHessian.numRsds; ++r)
      if (ctx->rsdTypes[r] != 1 && ctx->rsdTypes[r] != -1) lin = false;
    p.isLinearLsq = lin;
  }
  ctx->isLP = p.isLP;
  // The kernels of the complementarity penalty act only while this flag is set.
  ctx->isMpec = p.isMPEC ? 1 : 0;
  ctx->isQP = p.isQP;
  ctx->isQCQP = p.isQCQP;
  // An LP is convex, an MPEC never is. A QP (or a QCQP of a model) is tested automatically
  // unless the host declared its convexity.
  p.isConvex = (p.isLP || ctx->convex == 1) ? 1 : 0;
  if (ctx->convex == -1 && (p.isQP || (p.isQCQP && ctx->modelMode != 0))) {
    if (ctx->debug == 1) printMessage(ctx, "Starting convexity check...");
    if (ctx->timerRecord != nullptr) startTimer(ctx->timerRecord, QBX_TIMER_CONVEXITY);
    int verdict = checkConvexity(ctx, 0);
    if (ctx->timerRecord != nullptr) stopTimer(ctx->timerRecord, QBX_TIMER_CONVEXITY);
    if (ctx->debug == 1) printMessage(ctx, "finished.\n");
    p.isConvex = verdict == 1 && ctx->numCompCons == 0 ? 1 : 0;
  }
  if (p.isMPEC) p.isConvex = 0;
  ctx->problemIsConvex = p.isConvex;
}

int refreshInternalVars(QBX_context *ctx) {
  allocInternalVarArrays(ctx);
  return mapLiveVars(ctx);
}

void dumpProblemDefinition(QBX_context *ctx) {
  const int n = ctx->numVars, m = ctx->numCons;
  printMessage(ctx, "--- -- Application problem definition --\n");
  printMessage(ctx, "--- ------------------------------------\n");
  char typeLetter = ctx->objType == 1 ? 'L' : (ctx->objType == 2 ? 'Q' : 'G');
  const char *goal = ctx->objGoal == 1 ? "Maximize" : "Minimize";
  if (ctx->objName != nullptr) printMessage(ctx, "--- %s, objName=%s, objType=%c\n", goal, ctx->objName, typeLetter);
  else printMessage(ctx, "--- %s, objType=%c\n", goal, typeLetter);
  int nf = 0, nl = 0, nu = 0, nb = 0;
  for (int j = 0; j < n; ++j) {
    bool lf = finite(ctx, ctx->xLoBnds[j]), uf = finite(ctx, ctx->xUpBnds[j]);
    if (lf && uf) ++nb;
    else if (lf) ++nl;
    else if (uf) ++nu;
    else ++nf;
  }
  printMessage(ctx, "--- %d vars:  %d free, %d lo bnd, %d up bnd, %d both bnds\n", n, nf, nl, nu, nb);
  char buf[32];
  for (int j = 0; j < n; ++j) {
    const char *name = ctx->xNames != nullptr && ctx->xNames[j] != nullptr ? ctx->xNames[j] : nullptr;
    if (name == nullptr) snprintf(buf, sizeof buf, "x[%8d]", j), name = buf;
    bool lf = finite(ctx, ctx->xLoBnds[j]), uf = finite(ctx, ctx->xUpBnds[j]);
    if (lf && uf) printMessage(ctx, "---   %19.11e <= %15s <= %19.11e\n", ctx->xLoBnds[j], name, ctx->xUpBnds[j]);
    else if (lf) printMessage(ctx, "---   %19.11e <= %15s\n", ctx->xLoBnds[j], name);
    else if (uf) printMessage(ctx, "---                          %15s <= %19.11e\n", name, ctx->xUpBnds[j]);
    else printMessage(ctx, "---                          %15s\n", name);
  }
  printMessage(ctx, "--- %d constraints\n", m);
  for (int i = 0; i < m; ++i) {
    const char *name = ctx->cNames != nullptr && ctx->cNames[i] != nullptr ? ctx->cNames[i] : nullptr;
    if (name == nullptr) snprintf(buf, sizeof buf, "c[%8d]", i), name = buf;
    int t = ctx->cTypes[i];
    char tl = t == 1 ? 'L' : (t == 2 ? 'Q' : (t == 3 ? 'C' : 'G'));
    bool lf = finite(ctx, ctx->cLoBnds[i]), uf = finite(ctx, ctx->cUpBnds[i]);
    if (lf && uf) printMessage(ctx, "---   (%c) %19.11e <= %15s <= %19.11e\n", tl, ctx->cLoBnds[i], name, ctx->cUpBnds[i]);
    else if (lf) printMessage(ctx, "---   (%c) %19.11e <= %15s\n", tl, ctx->cLoBnds[i], name);
    else if (uf) printMessage(ctx, "---   (%c)                     %15s <= %19.11e\n", tl, name, ctx->cUpBnds[i]);
    else printMessage(ctx, "---   (%c)                     %15s\n", tl, name);
  }
  printMessage(ctx, "--- %d Jacobian nonzeroes\n", static_cast<int>(ctx->nnzJ));
  printMessage(ctx, "--- %d Hessian nonzeroes (hessopt=%d)\n", static_cast<int>(ctx->nnzH), ctx->hessopt);
  printMessage(ctx, "--- %d complementarity constraints\n", ctx->numCompCons);
  for (int k = 0; k < ctx->numCompCons; ++k) {
    char b1[32], b2[32];
    int a = ctx->indexComps1[k], b = ctx->indexComps2[k];
    const char *n1 = ctx->xNames != nullptr && ctx->xNames[a] != nullptr ? ctx->xNames[a] : nullptr;
    const char *n2 = ctx->xNames != nullptr && ctx->xNames[b] != nullptr ? ctx->xNames[b] : nullptr;
    if (n1 == nullptr) snprintf(b1, sizeof b1, "x[%8d]", a), n1 = b1;
    if (n2 == nullptr) snprintf(b2, sizeof b2, "x[%8d]", b), n2 = b2;
    printMessage(ctx, "---   0 <= %15s comp %15s >= 0\n", n1, n2);
  }
  printMessage(ctx, "--- \n");
}

// Whether the variables the last full presolve fixed are still fixed there by the host's bounds
// (fixed by their own bounds: the bounds still equal the value; fixed through a row: the value
// still lies within the bounds). A re-solve that moved such bounds (a node that fixes an integer
// at another value, or frees a branched variable) needs a full presolve.
static bool fixingsStillHold(const QBX_context *ctx) {
  const QBX_internalProblem &p = ctx->internalProblem;
  if (p.xLoPre == nullptr || p.varElimKind == nullptr) return true;
  for (int j = 0; j < ctx->numVars; ++j) {
    if (p.varEliminated[j] == 0) continue;
    const int kind = p.varElimKind[j];
    const double v = p.xLoPre[j], lo = ctx->xLoBnds[j], up = ctx->xUpBnds[j];
    if (kind == 1 && (lo != v || up != v)) return false;
    if ((kind == 2 || kind == 3) && (v < lo || v > up)) return false;
  }
  return true;
}

// A node subproblem's child solves a continuous problem but records the model's variable types
// (one per variable of the child; the variables it adds are continuous). With the integer-aware
// flag its presolve keeps those variables integral: without it the root child of a
// mixed-integer linear model, which later nodes reuse with their own bounds, had its integer
// columns substituted out, and those nodes came back infeasible.
static void takeNodeVariableTypes(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (ctx->presolveKeepIntegers == 0 || ctx->mipVarTypes == nullptr || ctx->numVars <= 0) return;
  p.protectIntegerVars = 1;
  freeIntArray(&p.nodeVarTypes);
  allocIntArray(ctx, &p.nodeVarTypes, static_cast<uint64_t>(ctx->numVars));
  memcpy(p.nodeVarTypes, ctx->mipVarTypes, sizeof(int32_t) * static_cast<size_t>(ctx->numVars));
}

int presolveAnalyze(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (ctx->debug == 2) printMessage(ctx, "--- Debug: entered presolveAnalyze\n");
  // Index lists shared with the host whose records have since been rebuilt elsewhere cannot be
  // reused: a full presolve follows.
  const bool sharedMoved =
      (p.jacIndexShared != 0 &&
       (p.jacIndexVarsInternal != ctx->jacIndexVars || p.jacIndexConsInternal != ctx->jacIndexCons)) ||
      (p.jacRowsShared != 0 && (p.jacRowStart != ctx->jacRowStart || p.jacRowCol != ctx->jacIndexVars));
  if (sharedMoved) p.isPresolved = 0;
  // The incremental path reuses the maps and rows of the last full presolve, so it needs one that
  // finished and is still whole: a presolve that failed part way (an infeasible node) leaves the
  // eliminations without the internal rows, and the release of a solve's workspace frees those
  // rows. Both leave isPresolved 0, and a full presolve follows.
  if (!sharedMoved && ctx->resolveMode == 2 && p.isPresolved != 0 && p.varEliminated != nullptr &&
      p.hostN == ctx->numVars) {
    if (fixingsStillHold(ctx)) {
      refreshInternalVars(ctx);
      classifyPresolvedProblem(ctx);
      p.isPresolved = 1;
      return 1;
    }
    p.isPresolved = 0;  // the fixings moved: a full presolve follows
  }
  if (p.isPresolved != 0 && p.modelChanged == 0 && ctx->compConsChanged == 0) return 1;
  if (ctx->presolve_dbg == 2) dumpProblemDefinition(ctx);

  // A fresh start for the per-item data of this model.
  double *xLoWork = p.xLoWork, *xUpWork = p.xUpWork;
  p.xLoWork = p.xUpWork = nullptr;
  int32_t *nodeTypes = p.nodeVarTypes;
  p.nodeVarTypes = nullptr;
  int level = p.presolveWorkLevel, initpt = p.presolveWorkInitpt, tighten = p.presolveWorkTighten;
  int protect = p.protectIntegerVars;
  freeInternalProblem(ctx);
  p.xLoWork = xLoWork;
  p.xUpWork = xUpWork;
  p.nodeVarTypes = nodeTypes;
  p.presolveWorkLevel = level, p.presolveWorkInitpt = initpt, p.presolveWorkTighten = tighten;
  p.protectIntegerVars = protect;
  takeNodeVariableTypes(ctx);
  if (p.xLoWork == nullptr) copyPresolveBounds(ctx);

  classifyHostBounds(ctx);
  allocHostItemArrays(ctx);
  installInternalProblem(ctx);
  bool anyFree = false;
  for (int i = 0; i < ctx->numCons; ++i) {
    if (ctx->conBoundType[i] == 0) {
      p.conEliminated[i] = 1;
      p.conElimKind[i] = 0;
      p.mInternal--;
      anyFree = true;
    }
  }
  if (anyFree) buildPresolveMaps(ctx, ctx->cLoBnds, ctx->cUpBnds);

  const bool reduce = ctx->presolve != 0 || (ctx->numCompCons > 0 && ctx->numLinearCons > 0);
  if (reduce) {
    int rc = runReductions(ctx);
    freeWork(ctx);
    if (rc < 0) return rc;
    buildPresolveMaps(ctx, p.cLoPre, p.cUpPre);
    if (ctx->presolve != 0) printCountLine(ctx);
  } else {
    // Nothing was looked for: no finding of an earlier presolve stays readable.
    if (ctx->presolveRecord != nullptr) {
      freePresolveRecord(ctx, ctx->presolveRecord);
      ctx->presolveRecord = nullptr;
    }
    buildPresolveMaps(ctx, ctx->cLoBnds, ctx->cUpBnds);
  }
  splitRangedConstraints(ctx);
  buildInternalHessianStructure(ctx);
  buildInternalResidualJacobian(ctx);
  classifyPresolvedProblem(ctx);
  releasePresolveOnlyArrays(ctx);
  p.modelChanged = 0;
  p.isPresolved = 1;
  ctx->presolveAnalysed = 1;
  return 1;
}
