#include "problem/problem_mapping.h"

#include <cmath>
#include <cstring>

#include "context/memory.h"
#include "linalg/gauss_newton_hessian.h"
#include "problem/internal_problem_ops.h"
#include "problem/scaling.h"

namespace {

bool gradientRequest(const QBX_context *ctx) {
  return ctx->solveState == 2 || ctx->solveState == 4 || ctx->eval_fcga == 1;
}
bool hessianRequest(const QBX_context *ctx) {
  return (ctx->workingHessopt == 1 || ctx->workingHessopt == 7) && (ctx->solveState == 3 || ctx->solveState == 8);
}
bool productRequest(const QBX_context *ctx) {
  return ctx->workingHessopt == 5 && (ctx->solveState == 7 || ctx->solveState == 9);
}
bool scaleActive(const QBX_context *ctx) { return ctx->scale != 0 && ctx->scaling.conScaleFactors != nullptr; }
bool splitRow(const QBX_context *ctx, int k) {
  const QBX_internalProblem &p = ctx->internalProblem;
  return ctx->conBoundType[k] == 3 && p.conSplit != nullptr && p.conSplit[k] == 1 && p.conToInternal[k] >= 0 &&
         p.twinRow != nullptr && p.twinRow[p.conToInternal[k]] >= 0;
}
bool substituted(const QBX_context *ctx, int var) {
  const QBX_internalProblem &p = ctx->internalProblem;
  return p.varEliminated[var] != 0 && p.varElimKind[var] == 5;
}

// True when no host variable is eliminated: the internal variables are the host's, in order.
bool noVarEliminated(const QBX_context *ctx) {
  const QBX_internalProblem &p = ctx->internalProblem;
  if (p.nInternal != ctx->numVars) return false;
  // Block comparisons against zeros: this runs on every evaluation request.
  static const int32_t zeros[1024] = {};
  for (int j = 0; j < ctx->numVars; j += 1024) {
    const int len = ctx->numVars - j < 1024 ? ctx->numVars - j : 1024;
    if (memcmp(p.varEliminated + j, zeros, sizeof(int32_t) * (size_t)len) != 0) return false;
  }
  return true;
}

// The product vector is read only for Hessian-vector requests (the algorithms that make them
// allocate it too when it is missing): without them it would be a dead n-vector.
void ensureEvalCopies(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (p.cInternal == nullptr) allocDoubleArray(ctx, &p.cInternal, static_cast<uint64_t>(p.mInternal) + 1);
  if (p.hessVectorInternal == nullptr && productRequest(ctx))
    allocDoubleArray(ctx, &p.hessVectorInternal, static_cast<uint64_t>(p.nInternal) + 1);
}

// Puts a substituted variable's defining row exactly on its bound; the objective and the other
// rows that hold the variable follow linearly. True when the value changed.
bool rederiveSubstituted(QBX_context *ctx, const PRE_substitution &e, const double *cLo, const double *cUp,
                         const double *objGrad, const double *jac, double *c, double *obj, double *x) {
  const int con = e.row, var = e.var;
  const double rest = c[con] - e.coef * x[var];
  const double bound = ctx->conBoundType[con] == 2 ? cUp[con] : cLo[con];
  const double value = (bound - rest) / e.coef;
  if (value == x[var]) return false;
  const double delta = value - x[var];
  if (objGrad) *obj += delta * objGrad[var];
  if (jac)
    for (int t = 0; t < e.nJacEntries; ++t) {
      const int64_t k = e.jacEntries[t];
      const int r = ctx->jacIndexCons[k];
      if (r != con && ctx->jacIndexVars[k] == var) c[r] += delta * jac[k];
    }
  x[var] = value;
  c[con] = rest + value * e.coef;
  return true;
}

// Values of the internal copy of the residual Jacobian, which the matrix-free Gauss-Newton
// products J^T (J v) read: the host's entries of the kept variables in the order the copy was
// built (residual by residual, host order within a residual), each times its variable's scale
// factor (internal x = (x - shift) / factor), so that the products act in the internal variables.
void mapResidualJacobianToInternal(QBX_context *ctx) {
  GN_hessian &gn = ctx->gnHessian;
  const QBX_internalProblem &p = ctx->internalProblem;
  if (ctx->isLeastSquares == 0 || gn.gnMatrixFree == 0 || gn.rsdJacIntValues == nullptr ||
      gn.rsdJacIntRowPtr == nullptr || gn.rsdJacValues == nullptr || gn.rsdJacRows == nullptr ||
      gn.rsdJacCols == nullptr)
    return;
  const int nr = gn.rsdJacIntNumRsds;
  int64_t *next = nullptr;
  allocLongArray(ctx, &next, static_cast<uint64_t>(nr > 0 ? nr : 1));
  for (int r = 0; r < nr; ++r) next[r] = gn.rsdJacIntRowPtr[r];
  const double *s = ctx->scale != 0 ? p.xScaleInternal : nullptr;
  for (int64_t e = 0; e < gn.rsdJacTotalNnz; ++e) {
    const int j = p.varToInternal[gn.rsdJacCols[e]];
    const int64_t r = gn.rsdJacRows[e];
    if (j < 0 || r < 0 || r >= nr) continue;
    gn.rsdJacIntValues[next[r]++] = gn.rsdJacValues[e] * (s != nullptr ? s[j] : 1.0);
  }
  freeLongArray(&next);
}

// Scales the gathered evaluation results into the internal problem.
void scaleEvalResults(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (ctx->scaling.scalingDone == 0) computeScaleFactors(ctx);
  const double *f = ctx->scaling.conScaleFactors;
  const int mi = p.mInternal, ni = p.nInternal;
  const double *s = p.xScaleInternal;
  const double os = f[mi];
  const bool osActive = std::fabs(os - 1.0) >= QB_SCALE_UNIT_TOL;
  scaleX(ctx, ni, p.xScaleInternal, p.xShiftInternal, p.xInternal);
  p.objInternal *= os;
  for (int i = 0; i < mi; ++i) p.cInternal[i] *= f[i];
  if (gradientRequest(ctx)) {
    // Without variable scalings the factors are 1.0 * os and 1.0 * f[row], that is os and
    // f[row] exactly: the loops below skip the variable lookups.
    if (s != nullptr) {
      for (int j = 0; j < ni; ++j) p.objGradInternal[j] *= s[j] * os;
      for (int64_t k = 0; k < p.nnzJInternal; ++k)
        p.jacInternal[k] *= s[p.jacIndexVarsInternal[k]] * f[p.jacIndexConsInternal[k]];
    } else {
      for (int j = 0; j < ni; ++j) p.objGradInternal[j] *= os;
      for (int64_t k = 0; k < p.nnzJInternal; ++k) p.jacInternal[k] *= f[p.jacIndexConsInternal[k]];
    }
  }
  if (hessianRequest(ctx) && p.hessInternal)
    scaleHessianValues(ctx, s, mi, f, p.nnzHInternal, p.hessInternal, p.hessIndexRowsInternal,
                       p.hessIndexColsInternal);
  // The host multiplied the Hessian by the unscaled direction S v; the internal product is
  // os S H (S v).
  if (productRequest(ctx))
    for (int j = 0; j < ni; ++j) p.hessVectorInternal[j] *= (s ? s[j] : 1.0) * (osActive ? os : 1.0);
  for (int i = 0; i < mi; ++i) p.lambdaInternal[i] /= f[i];
  if (osActive)
    for (int i = 0; i < mi + ni; ++i) p.lambdaInternal[i] *= os;
}

}  // namespace

void mapIterateToUser(QBX_context *ctx, QBX_presolve *record, const double *point) {
  QBX_internalProblem &p = ctx->internalProblem;
  ensureEvalCopies(ctx);
  const int n = ctx->numVars, m = ctx->numCons, mi = p.mInternal, ni = p.nInternal;
  const bool product = productRequest(ctx);
  // Without variable factors or shifts the unscaling is x + 0.0 (without the working scaling
  // there is none); with every variable kept it is done in the pass that copies the point to the
  // host below, which also takes the caller's point into xInternal (nothing in between reads
  // either array).
  const bool allKept = noVarEliminated(ctx);
  const bool plainUnscale = scaleActive(ctx) && p.xScaleInternal == nullptr && p.xShiftInternal == nullptr;
  const bool unscaleInCopy = plainUnscale && allKept && ni == n;
  const bool pointInCopy = point != nullptr && allKept && ni == n && (unscaleInCopy || !scaleActive(ctx));
  if (point != nullptr && !pointInCopy)
    for (int i = 0; i < ni; ++i) p.xInternal[i] = point[i];
  if (scaleActive(ctx)) {
    const double *f = ctx->scaling.conScaleFactors;
    if (!unscaleInCopy) unscaleX(ctx, ni, p.xScaleInternal, p.xShiftInternal, p.xInternal);
    for (int i = 0; i < mi; ++i) p.lambdaInternal[i] *= f[i];
    const double os = f[mi];
    if (std::fabs(os - 1.0) >= QB_SCALE_UNIT_TOL)
      for (int i = 0; i < mi + ni; ++i) p.lambdaInternal[i] /= os;
  }
  if (ctx->objGoal == 1)
    for (int i = 0; i < mi + ni; ++i) p.lambdaInternal[i] = -p.lambdaInternal[i];
  double *lambda = ctx->lambda, *hv = ctx->hessVecValues;
  if (record != nullptr)
    for (int t = record->nSubstitutions - 1; t >= 0; --t) {
      const PRE_substitution &e = record->substitutions[t];
      if (!substituted(ctx, e.var)) continue;
      lambda[m + e.var] = 0.0;
      const int h = ctx->workingHessopt, rq = ctx->solveState;
      const bool noObjective = ((h == 1 || h == 7) && rq == 8) || (h == 5 && rq == 9);
      lambda[e.row] = noObjective ? 0.0 : -e.objCoef / e.coef;
      if (h == 5 && (rq == 7 || rq == 9) && hv) hv[e.var] = 0.0;
    }
  const double *s = p.xScaleInternal;
  if (allKept) {
    if (n > 0) {
      if (unscaleInCopy) {
        const double *from = pointInCopy ? point : p.xInternal;
        double *xi = p.xInternal, *xh = ctx->x;
        // Each entry is read and written at its own place only: a vector loop gives the same bits.
#pragma omp simd
        for (int j = 0; j < n; ++j) {
          const double v = from[j] + 0.0;
          xi[j] = v;
          xh[j] = v;
        }
      } else if (pointInCopy) {
        double *xi = p.xInternal, *xh = ctx->x;
#pragma omp simd
        for (int j = 0; j < n; ++j) {
          const double v = point[j];
          xi[j] = v;
          xh[j] = v;
        }
      } else {
        memmove(ctx->x, p.xInternal, sizeof(double) * (size_t)n);
      }
      memmove(lambda + m, p.lambdaInternal + mi, sizeof(double) * (size_t)n);
    }
    if (product && hv)
      for (int j = 0; j < n; ++j) hv[j] = p.hessVectorInternal[j] * (ctx->scale != 0 && s ? s[j] : 1.0);
  } else
  for (int j = 0, i = 0; j < n; ++j) {
    if (p.varEliminated[j] == 0) {
      ctx->x[j] = p.xInternal[i];
      lambda[m + j] = p.lambdaInternal[mi + i];
      // The host multiplies by the direction in its own variables.
      if (product && hv) hv[j] = p.hessVectorInternal[i] * (ctx->scale != 0 && s ? s[i] : 1.0);
      ++i;
    } else if (p.varElimKind[j] != 5) {
      // A variable presolve fixed (kinds 1 to 3) is evaluated at the value it was fixed at: the
      // internal problem counts it there, whatever start value the host gave it (the start point
      // may have been restored after presolve, and nothing else moves an eliminated variable).
      const int kind = p.varElimKind[j];
      if ((kind == 1 || kind == 2 || kind == 3) && p.xLoPre != nullptr) ctx->x[j] = p.xLoPre[j];
      lambda[m + j] = 0.0;
      if (product && hv) hv[j] = 0.0;
    }
  }
  for (int k = 0; k < m; ++k) {
    const int r = p.conToInternal[k];
    if (r >= 0) {
      lambda[k] = p.lambdaInternal[r];
      if (splitRow(ctx, k)) lambda[k] += p.lambdaInternal[p.twinRow[r]];
    } else if (p.conElimKind[k] != 6) {
      lambda[k] = 0.0;
    }
  }
}

namespace {

// mapHessianToInternal; allKept: noVarEliminated(ctx), which the caller has at hand.
void mapHessianValues(QBX_context *ctx, bool allKept) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int h = ctx->workingHessopt;
  const QBX_hessianSource src = hessianSourceOfSolve(ctx);
  if (!(h == 1 || h == 2 || h == 3 || h == 7) || src.values == nullptr || p.hessRowStartInternal == nullptr) return;
  if (p.hessInternal == nullptr && p.nnzHInternal > 0)
    allocDoubleArray(ctx, &p.hessInternal, static_cast<uint64_t>(p.nnzHInternal));
  if (p.hessInternal == nullptr || p.nInternal <= 0) return;
  // Each kept entry goes to its row's start plus the number of kept entries of that row before
  // it: the internal structure holds the kept entries row by row, each row in host order
  // (buildInternalHessianStructure). When the host's kept entries come in nondecreasing internal
  // row, as a row-wise pattern has them, those positions are taken one after the other: a row's
  // first entry at the position where the one before ended, each row's entries within the row.
  // The walk below places them so while that holds and needs no fill counts; where it does not,
  // the fill counts place every entry (those placed already at the same positions again).
  const int64_t *start = p.hessRowStartInternal;
  // With no variable eliminated every entry is kept in its own row, so the walk below places
  // entry k at position k exactly when each entry lies in its row's range of positions
  // (start[a] <= k < start[a + 1]; the ranges follow each other, so the rows are then
  // nondecreasing and each row's first entry is where the one before ended). The values are
  // then copied in one block; the test reads the rows alone and has no exit per entry.
  if (allKept) {
    bool identity = true;
    const int64_t kBlock = 1024;
    for (int64_t at = 0; at < src.nnz && identity; at += kBlock) {
      const int64_t end = src.nnz - at < kBlock ? src.nnz : at + kBlock;
      bool outside = false;
      for (int64_t k = at; k < end; ++k) {
        const int a = src.rows[k];
        outside |= (start[a] > k) | (k >= start[a + 1]);
      }
      identity = !outside;
    }
    if (identity) {
      if (src.nnz > 0) memcpy(p.hessInternal, src.values, sizeof(double) * (size_t)src.nnz);
      return;
    }
  }
  int64_t pos = 0, rowEnd = 0;
  int row = -1;
  bool inOrder = true;
  for (int64_t k = 0; k < src.nnz && inOrder; ++k) {
    const int a = p.varToInternal[src.rows[k]], b = p.varToInternal[src.cols[k]];
    if (a < 0 || b < 0) continue;
    if (a != row) {
      inOrder = a > row && pos == start[a];
      row = a;
      rowEnd = start[a + 1];
    }
    inOrder = inOrder && pos < rowEnd;
    if (inOrder) p.hessInternal[pos++] = src.values[k];
  }
  if (inOrder) return;
  // Nothing below can jump while the block is held.
  int64_t *fill = nullptr;
  allocLongArray(ctx, &fill, static_cast<uint64_t>(p.nInternal));
  for (int64_t k = 0; k < src.nnz; ++k) {
    const int a = p.varToInternal[src.rows[k]], b = p.varToInternal[src.cols[k]];
    if (a < 0 || b < 0) continue;
    p.hessInternal[start[a] + fill[a]++] = src.values[k];
  }
  freeLongArray(&fill);
}

}  // namespace

void mapHessianToInternal(QBX_context *ctx) { mapHessianValues(ctx, noVarEliminated(ctx)); }

void mapEvalResultsToInternal(QBX_context *ctx, QBX_presolve *record) {
  QBX_internalProblem &p = ctx->internalProblem;
  ensureEvalCopies(ctx);
  const int n = ctx->numVars, m = ctx->numCons, mi = p.mInternal, ni = p.nInternal;
  const bool gradient = gradientRequest(ctx), product = productRequest(ctx);
  double *x = ctx->x, *c = ctx->conValues, *g = ctx->objGradValues, *jac = ctx->jacValues;
  p.objInternal = ctx->objValue;
  if (gradient && jac) {
    // e counts the kept entries: the twins of split rows follow them.
    int64_t e = 0;
    if (p.jacToInternal == nullptr) {
      if (ctx->nnzJ > 0) memmove(p.jacInternal, jac, sizeof(double) * (size_t)ctx->nnzJ);
      e = ctx->nnzJ;
    } else {
      for (int64_t k = 0; k < ctx->nnzJ; ++k) {
        const int64_t to = p.jacToInternal[k];
        if (to >= 0) {
          p.jacInternal[to] = jac[k];
          ++e;
        }
      }
    }
    // The twins of split rows repeat their rows' entries, rows in host order.
    for (int k = 0; k < m; ++k) {
      if (!splitRow(ctx, k)) continue;
      for (int64_t t = p.jacRowStart[k]; t < p.jacRowStart[k + 1]; ++t) {
        const int64_t hostPos = jacRowHostPos(p, t);
        if (jacHostToInternal(p, hostPos) >= 0) p.jacInternal[e++] = jac[hostPos];
      }
    }
  }
  if (record != nullptr)
    for (int t = record->nSubstitutions - 1; t >= 0; --t) {
      const PRE_substitution &e = record->substitutions[t];
      if (substituted(ctx, e.var)) rederiveSubstituted(ctx, e, ctx->cLoBnds, ctx->cUpBnds, g, jac, c, &ctx->objValue, x);
    }
  p.objInternal = ctx->objValue;
  const double *hv = ctx->hessVecValues;
  const bool copyGradient = gradient && g != nullptr;
  // Read once: it compares the n elimination flags with zeros, which is not free at scale.
  const bool allKept = noVarEliminated(ctx);
  if (allKept) {
    if (n > 0) {
      memmove(p.xInternal, x, sizeof(double) * (size_t)n);
      if (copyGradient) memmove(p.objGradInternal, g, sizeof(double) * (size_t)n);
      if (product && hv) memmove(p.hessVectorInternal, hv, sizeof(double) * (size_t)n);
      memmove(p.lambdaInternal + mi, ctx->lambda + m, sizeof(double) * (size_t)n);
    }
  } else
  for (int j = 0, i = 0; j < n; ++j) {
    if (p.varEliminated[j] != 0) continue;
    p.xInternal[i] = x[j];
    if (copyGradient) p.objGradInternal[i] = g[j];
    if (product && hv) p.hessVectorInternal[i] = hv[j];
    p.lambdaInternal[mi + i] = ctx->lambda[m + j];
    ++i;
  }
  // A substituted variable's objective term moves onto the other variables of its defining row
  // (those that remain in the internal problem).
  if (copyGradient && record != nullptr)
    for (int t = 0; t < record->nSubstitutions; ++t) {
      const PRE_substitution &e = record->substitutions[t];
      if (!substituted(ctx, e.var)) continue;
      for (int64_t k = p.jacRowStart[e.row]; k < p.jacRowStart[e.row + 1]; ++k) {
        const int v = p.jacRowCol[k];
        const int iv = p.varToInternal[v];
        if (v != e.var && iv >= 0) p.objGradInternal[iv] -= jac[jacRowHostPos(p, k)] * e.objCoef / e.coef;
      }
    }
  for (int k = 0; k < m; ++k) {
    const int r = p.conToInternal[k];
    if (r < 0) continue;
    p.cInternal[r] = c ? c[k] : 0.0;
    // A split row's two multipliers stay as the algorithm left them: the host holds only their
    // sum.
    if (splitRow(ctx, k)) p.cInternal[p.twinRow[r]] = p.cInternal[r];
    else p.lambdaInternal[r] = ctx->lambda[k];
  }
  if (record != nullptr && record->coefChanges != nullptr)
    for (int t = 0; t < record->nCoefChanges; ++t) {
      const PRE_coefChange &cc = record->coefChanges[t];
      const int64_t hostPos = jacRowHostPos(p, cc.entry);
      if (ctx->cTypes[ctx->jacIndexCons[hostPos]] != 1) continue;
      const int64_t pos = jacHostToInternal(p, hostPos);
      if (pos < 0) continue;
      p.cInternal[p.jacIndexConsInternal[pos]] -= cc.delta * p.xInternal[p.jacIndexVarsInternal[pos]];
      if (gradient) p.jacInternal[pos] -= cc.delta;
    }
  if (hessianRequest(ctx)) mapHessianValues(ctx, allKept);
  if (ctx->objGoal == 1) {
    p.objInternal = -p.objInternal;
    if (gradient)
      for (int j = 0; j < ni; ++j) p.objGradInternal[j] = -p.objGradInternal[j];
    if (hessianRequest(ctx) && p.hessInternal)
      for (int64_t k = 0; k < p.nnzHInternal; ++k) p.hessInternal[k] = -p.hessInternal[k];
    else if (product)
      for (int j = 0; j < ni; ++j) p.hessVectorInternal[j] = -p.hessVectorInternal[j];
    for (int i = 0; i < mi + ni; ++i) p.lambdaInternal[i] = -p.lambdaInternal[i];
  }
  if (ctx->scale != 0) scaleEvalResults(ctx);
  if (gradient) mapResidualJacobianToInternal(ctx);
}

int reinitEliminatedVars(QBX_context *ctx, QBX_presolve *record, int beforeFirstEvaluation, int clampIntoBounds,
                         double margin, const double *cLoBnds, const double *cUpBnds, double *objGrad, double *c,
                         double *obj, double *x) {
  (void)clampIntoBounds;
  (void)margin;
  if (!(ctx->presolve != 0 || (ctx->numCompCons > 0 && ctx->numLinearCons > 0))) return 0;
  if (record == nullptr || record->nSubstitutions == 0) return 0;
  int changed = 0;
  // The variables defined by complementarity rows are not produced by this presolve; only the
  // substitutions through equality rows are re-derived (after the first evaluation).
  if (beforeFirstEvaluation) return 0;
  for (int t = record->nSubstitutions - 1; t >= 0; --t) {
    const PRE_substitution &e = record->substitutions[t];
    if (!substituted(ctx, e.var)) continue;
    if (rederiveSubstituted(ctx, e, cLoBnds, cUpBnds, objGrad, ctx->jacValues, c, obj, x)) ++changed;
  }
  return changed;
}
