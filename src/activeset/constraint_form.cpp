// The active-set constraint form and its maps.
#include "activeset/constraint_form.h"

#include <math.h>

#include "context/context.h"
#include "context/messages.h"
#include "linalg/optimality_measures.h"
#include "linalg/sparse.h"

namespace {

bool knownKind(int32_t k) { return k >= 1 && k <= 4; }

// Stores the failure in the context and also returns the code, so a caller can hand the result
// straight back. The message depends on outlev, but the stored code and the solve state do not.
int badKind(QBX_context *ctx, int k, int32_t kind) {
  if (ctx->outlev > 0) printMessage(ctx, "Bad value for conType[%d]=%d\n", k, kind);
  ctx->returnCode = QB_RC_INTERNAL_FAILURE;
  ctx->solveState = 5;
  return QB_RC_INTERNAL_FAILURE;
}

// Zero unless both index arrays exist, which keeps the pair loops below from reading a null array.
// The Jacobian routines place pair rows at mAS - pairs, so this count has to agree with the
// numPairs that was used when mAS was sized.
int pairCount(const QBX_context *ctx) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  return (ip.internalComps1 != nullptr && ip.internalComps2 != nullptr) ? ip.internalCompCount : 0;
}

}  // namespace

int countActiveSetRowsAS(QBX_context *ctx, int m, const int32_t *kinds, int numPairs, int32_t *mE, int32_t *mI,
                         int32_t *numRanges) {
  // Counted in locals so that the outputs stay untouched when an unknown kind ends the loop early.
  int32_t e = 0, i = 0, r = 0;
  for (int k = 0; k < m; ++k) {
    switch (kinds[k]) {
      case 4: ++e; break;
      case 1:
      case 2: ++i; break;
      case 3:
        i += 2;
        ++r;
        break;
      default: return badKind(ctx, k, kinds[k]);
    }
  }
  *mE = e;
  *mI = i + (numPairs > 0 ? numPairs : 0);
  if (numRanges != nullptr) *numRanges = r;
  return 0;
}

// Equalities fill rows from 0 and everything else from mE, each in host order. With kinds {3, 4,
// 1} and mE = 1, hostToAS becomes {2, 1, 4} and asToHost {1, 0, 0, 2}.
int buildConstraintMapAS(QBX_context *ctx, int m, int mE, const int32_t *kinds, int32_t *hostToAS,
                         int32_t *asToHost, int mAS) {
  // Pair rows follow the last constraint row and are not touched by the loop below, so they keep
  // -1; isPenalisedRowAS relies on that to recognise them.
  for (int r = 0; r < mAS; ++r) asToHost[r] = -1;
  int e = 0, i = mE;
  for (int k = 0; k < m; ++k) {
    const int32_t kind = kinds[k];
    if (!knownKind(kind)) return badKind(ctx, k, kind);
    if (kind == 4) {
      hostToAS[k] = e + 1;
      asToHost[e++] = k;
    } else {
      hostToAS[k] = i + 1;
      asToHost[i++] = k;
      // hostToAS records just the lower-side row of a range; the other routines find the upper
      // side at the next row, so the two must stay adjacent.
      if (kind == 3) asToHost[i++] = k;
    }
  }
  return 0;
}

// Walks the constraints with the same two counters as buildConstraintMapAS instead of reading the
// map, so a change to the row order must be made in both.
int computeInternalConsAS(QBX_context *ctx, int m, int mE, const double *c, const double *lo, const double *up,
                          const int32_t *kinds, double *out, const double *x) {
  int lastBad = -1;
  int e = 0, i = mE;
  for (int k = 0; k < m; ++k) {
    // A non-finite value does not stop the loop: the remaining rows are still filled, and a later
    // bad constraint replaces an earlier one.
    if (!isfinite(c[k])) lastBad = k;
    switch (kinds[k]) {
      case 4: out[e++] = c[k] - lo[k]; break;
      case 1: out[i++] = c[k] - lo[k]; break;
      case 2: out[i++] = up[k] - c[k]; break;
      case 3:
        out[i++] = c[k] - lo[k];
        out[i++] = up[k] - c[k];
        break;
      default: break;  // refused when the map was built
    }
  }
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int pairs = pairCount(ctx);
  // The row asks for -x_i x_j >= 0: values 2 and 3 give -6, a violation of 6, while a zero in
  // either variable satisfies it.
  for (int t = 0; t < pairs; ++t) out[i++] = -x[ip.internalComps1[t]] * x[ip.internalComps2[t]];
  return lastBad;
}

int64_t countJacobianEntriesAS(QBX_context *ctx, int n, int64_t nnz, const int32_t *vars, const int32_t *cons,
                               const int32_t *kinds, const int32_t *hostToAS, int32_t *colCount, int64_t *colStart,
                               int32_t *rowCount, int mAS) {
  for (int j = 0; j < n; ++j) colCount[j] = 0;
  if (rowCount != nullptr)
    for (int r = 0; r < mAS; ++r) rowCount[r] = 0;
  for (int64_t k = 0; k < nnz; ++k) {
    const int con = cons[k];
    const int32_t kind = kinds[con];
    // fillJacobianAS skips the same kinds, so counts and placed entries agree; the test also comes
    // before hostToAS is read for such a constraint.
    if (!knownKind(kind)) continue;
    const int twice = kind == 3 ? 2 : 1;
    colCount[vars[k]] += twice;
    if (rowCount != nullptr) {
      const int r = hostToAS[con] - 1;
      rowCount[r] += 1;
      if (twice == 2) rowCount[r + 1] += 1;
    }
  }
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int pairs = pairCount(ctx);
  for (int t = 0; t < pairs; ++t) {
    colCount[ip.internalComps1[t]] += 1;
    colCount[ip.internalComps2[t]] += 1;
    if (rowCount != nullptr) rowCount[mAS - pairs + t] += 2;
  }
  // Column counts {2, 0, 3} give starts {1, 3, 3, 6} and a return value of 5; an empty column has
  // the same start as the next one.
  colStart[0] = 1;
  for (int j = 0; j < n; ++j) colStart[j + 1] = colStart[j] + colCount[j];
  return colStart[n] - 1;
}

// Needs colStart from countJacobianEntriesAS for the same pattern, kinds and pairs, because
// nothing here checks that a column stays within its range. Entries within a column keep the order
// of the input, with pair entries last.
void fillJacobianAS(QBX_context *ctx, int n, int64_t nnz, const double *values, const int32_t *vars,
                    const int32_t *cons, const int32_t *kinds, const int32_t *hostToAS, const int64_t *colStart,
                    int32_t *colFill, int32_t *rows, int32_t *cols, double *vals, const double *x, int mAS) {
  for (int j = 0; j < n; ++j) colFill[j] = 0;
  // The column arrives 0-based and the row already 1-based; colStart is 1-based, hence the -1 to
  // reach the array slot.
  auto put = [&](int col, int row, double v) {
    const int64_t p = colStart[col] - 1 + colFill[col]++;
    rows[p] = row;
    cols[p] = col + 1;
    vals[p] = v;
  };
  for (int64_t k = 0; k < nnz; ++k) {
    const int con = cons[k], col = vars[k];
    const int r = hostToAS[con];
    switch (kinds[con]) {
      case 1:
      case 4: put(col, r, values[k]); break;
      // The internal row is up - c, so its derivative is the negated host entry.
      case 2: put(col, r, -values[k]); break;
      case 3:
        put(col, r, values[k]);
        put(col, r + 1, -values[k]);
        break;
      default: break;
    }
  }
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int pairs = pairCount(ctx);
  for (int t = 0; t < pairs; ++t) {
    const int i = ip.internalComps1[t], j = ip.internalComps2[t];
    const int row = mAS - pairs + t + 1;
    // The derivative of -x_i x_j by one variable is minus the other, so these entries change with
    // x and must be refilled at a new point.
    put(i, row, -x[j]);
    put(j, row, -x[i]);
  }
}

void hostToInternalMultipliersAS(QBX_context *ctx, int n, int m, int mAS, const int32_t *kinds,
                                 const int32_t *hostToAS, const double *hostLambda, double *y) {
  (void)ctx;
  for (int r = 0; r < mAS; ++r) y[r] = 0.0;
  for (int k = 0; k < m; ++k) {
    const int r = hostToAS[k] - 1;
    const double l = hostLambda[k];
    switch (kinds[k]) {
      case 4:
      case 1: y[r] = -l; break;
      case 2: y[r] = l; break;
      case 3:
        // Splitting in halves lets the map back, y[r + 1] - y[r], restore the value: 4 becomes -2
        // and 2, and 2 - (-2) is 4.
        y[r] = -0.5 * l;
        y[r + 1] = 0.5 * l;
        break;
      default: break;
    }
  }
  // The side is lost here; mapMultipliersToHostAS takes the sign from boundStatus instead.
  for (int j = 0; j < n; ++j) y[mAS + j] = fabs(hostLambda[m + j]);
}

void projectResultMultipliersAS(QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  QBX_internalProblem &ip = ctx->internalProblem;
  if (ip.lambdaInternal == nullptr || ip.varBoundKindInternal == nullptr || s.x == nullptr) return;
  // The constraint arrays may be null when there are no constraints, so they are required only for
  // m > 0.
  if (s.m > 0 && (ip.conBoundKindInternal == nullptr || ip.cInternal == nullptr)) return;
  projectMultiplierSigns(ctx, s.m, ip.conBoundKindInternal, ip.cLoBndsInternal, ip.cUpBndsInternal, ip.cInternal,
                         s.n, ip.varBoundKindInternal, ip.xLoBndsInternal, ip.xUpBndsInternal, s.x,
                         ip.lambdaInternal);
}

// The plain value undoes the sign change of the internal rows. The Lagrangian value starts from it
// but gives way to the penalty's slope on violated rows, and the projected value is built from w
// and v, clipped to the sign the row or bound side allows.
void mapMultipliersToHostAS(QBX_context *ctx, const AS_multiplierMap &in, double *lagOut, double *plainOut,
                            double *projOut) {
  (void)ctx;
  const double *y = in.y, *w = in.w;
  const int32_t *M = in.marks;
  const double nu = in.nu;
  for (int k = 0; k < in.m; ++k) {
    const int r = in.hostToAS[k] - 1;
    const int32_t kind = in.kinds[k];
    double plain = 0.0, pen = 0.0, proj = 0.0;
    bool marked = false;
    switch (kind) {
      case 4:
        plain = -y[r];
        marked = M[r] == 1 || M[r] == -1;
        // An equality can be violated both ways, so its mark carries a sign; inequality marks
        // count only when 1. The signs of nu match those in computePenaltyGradientAS.
        pen = M[r] == 1 ? nu : (M[r] == -1 ? -nu : plain);
        if (w) proj = -w[r];
        break;
      case 1:
        plain = -y[r];
        marked = M[r] == 1;
        pen = marked ? -nu : plain;
        if (w) proj = fmin(0.0, -w[r]);
        break;
      case 2:
        plain = y[r];
        marked = M[r] == 1;
        pen = marked ? nu : plain;
        if (w) proj = fmax(0.0, w[r]);
        break;
      case 3:
        // Internal values {3, 0} give -3, the lower side, and {0, 3} give 3, the upper side.
        plain = y[r + 1] - y[r];
        marked = M[r] == 1 || M[r + 1] == 1;
        pen = M[r] == 1 ? -nu : (M[r + 1] == 1 ? nu : plain);
        if (w) proj = w[r + 1] - w[r];
        break;
      default: break;
    }
    // Affects lagOut alone; the plain and projected values of a violated row are kept.
    if (!in.penaltyForm && marked) pen = 0.0;
    if (lagOut) lagOut[k] = pen;
    if (plainOut) plainOut[k] = plain;
    if (projOut) projOut[k] = proj;
  }
  for (int j = 0; j < in.n; ++j) {
    const double yb = y[in.mAS + j];
    const double v = in.v ? in.v[j] : 0.0;
    const int32_t s = in.boundStatus[j];
    double plain = 0.0, proj = 0.0;
    if (s < 0) {
      plain = -yb;
      // Only statuses -1 and 1 are clipped to their side's sign; other nonzero statuses let -v
      // through with either sign.
      proj = s == -1 ? fmin(0.0, -v) : -v;
    } else if (s > 0) {
      plain = yb;
      proj = s == 1 ? fmax(0.0, -v) : -v;
    } else {
      switch (in.boundKind[j]) {
        case 0: proj = 0.0; break;
        case 1: proj = -fmax(0.0, v); break;
        case 2: proj = fmax(0.0, -v); break;
        case 3:
          // With two bounds the nearer one decides the permitted sign, a tie going to the lower.
          // For x = 1 in [0, 4], v = 2 gives -2 and v = -2 gives 0.
          if (in.x[j] - in.lb[j] <= in.ub[j] - in.x[j])
            proj = v < 0.0 ? 0.0 : -v;
          else
            proj = v > 0.0 ? 0.0 : -v;
          break;
        default: proj = -v; break;
      }
    }
    // Bounds have no penalty term, so the Lagrangian output takes the plain multiplier.
    if (lagOut) lagOut[in.m + j] = plain;
    if (plainOut) plainOut[in.m + j] = plain;
    if (projOut) projOut[in.m + j] = proj;
  }
}

void computePenaltyGradientAS(QBX_context *ctx, int n, int mAS, int64_t nnz, const double *vals, double nu,
                              const int32_t *rows, const int32_t *cols, const double *g, double *out,
                              const int32_t *marks, int mE, int mI, double *work) {
  // Satisfied rows have mark 0 and drop out. With nu = 10, an inequality marked 1 whose Jacobian
  // row is (1, 0) adds (-10, 0) to the gradient.
  for (int i = 0; i < mE; ++i) work[i] = marks[i] * nu;
  for (int i = mE; i < mE + mI; ++i) work[i] = -marks[i] * nu;
  multiplyCooATv(ctx, 1, n, mAS, nnz, vals, rows, cols, work, out);
  for (int j = 0; j < n; ++j) out[j] += g[j];
}

bool isPenalisedRowAS(int mode, int r, const int32_t *asToHost, const int32_t *cTypes) {
  if (mode == 0) return false;
  if (mode == 1) return true;
  const int host = asToHost[r];
  if (host < 0) return true;
  // Without constraint types no row can be recognised as linear, so all are penalised.
  return cTypes == nullptr || cTypes[host] != 1;
}

int elasticColumnsAS(int mode, int n, int mE, int mAS, const int32_t *asToHost, const int32_t *cTypes,
                     int32_t *elasticCol, int32_t *numIneq) {
  int W = 0;
  // W must be known before the main pass, since the inequality columns start after both equality
  // blocks. With n = 3, two equalities and two inequalities, all penalised, u takes columns 3 and
  // 4, v 5 and 6, and w 7 and 8.
  for (int r = 0; r < mE; ++r) W += isPenalisedRowAS(mode, r, asToHost, cTypes) ? 1 : 0;
  int eq = 0, ineq = 0;
  for (int r = 0; r < mAS; ++r) {
    if (!isPenalisedRowAS(mode, r, asToHost, cTypes)) {
      elasticCol[r] = -1;
    } else if (r < mE) {
      elasticCol[r] = n + eq++;
    } else {
      elasticCol[r] = n + 2 * W + ineq++;
    }
  }
  if (numIneq != nullptr) *numIneq = ineq;
  return W;
}

AS_multiplierMap stateMultiplierMapAS(QBX_context *ctx, const double *y, const double *x, const double *lb,
                                      const double *ub) {
  const AS_state &s = ctx->activeSet;
  // Zero initialisation leaves w and v null and penaltyForm 0, so a caller that wants projected
  // multipliers or nu on violated rows must set them afterwards. The arrays are borrowed from the
  // state and the arguments, and must outlive the map.
  AS_multiplierMap in{};
  in.n = s.n;
  in.m = s.m;
  in.mAS = s.mAS;
  in.kinds = ctx->internalProblem.conBoundKindInternal;
  in.hostToAS = s.hostToAS;
  in.marks = s.violation;
  in.boundStatus = s.boundStatus;
  in.boundKind = s.boundKind;
  in.x = x;
  in.lb = lb;
  in.ub = ub;
  in.y = y;
  in.nu = s.nu;
  return in;
}
