/*
 * Refuses bounds that cannot be solved and derives the bound facts stored at initialisation.
 * checkProblemBounds walks the variables, then the constraints, and stops at the first refusal;
 * integer rounding comes last and only on request. The checks work on the arrays in the context
 * and may rewrite them: node subproblems get clamped bounds, integer variables get rounded ones.
 * The classification and counting functions take their arrays as arguments and only read them, so
 * they belong after the checks, once the bounds have their final values.
 */
#include "driver/bound_checks.h"

#include <math.h>

#include "context/messages.h"
#include "context/sort_utils.h"

namespace {

const double kInfBound = QBX_INFBOUND;

// A bound at or beyond the infinite-bound magnitude on the wrong side: prints the refusal for
// a variable ("Variable", "x") or a constraint ("Constraint", "c") and returns 1; else 0.
int reportBoundMagnitude(QBX_context *ctx, const char *kind, const char *prefix, int index, double lo, double up) {
  // The tests are strict on the side where infinity is legal: a lower bound of exactly -1e20 and
  // an upper bound of exactly 1e20 pass, while a lower bound of 1e20 is refused.
  const bool loTooLow = lo < -kInfBound, upTooHigh = up > kInfBound, loTooHigh = lo >= kInfBound;
  const bool upTooLow = up <= -kInfBound;
  if (!loTooLow && !upTooHigh && !loTooHigh && !upTooLow) return 0;
  // Both callers refuse crossed bounds first, so upTooLow stands alone only for lo == up == -1e20.
  // With lo = -3e20 and up = -2e20, loTooLow holds too and the general wording is printed.
  printMessage(ctx, upTooLow && !(loTooLow || upTooHigh || loTooHigh) ? "ERROR: %s bound magnitude too large and negative.\n"
                                                                     : "ERROR: %s bound magnitude too large.\n",
               kind);
  printMessage(ctx, "       %s: %s[%d]\n", kind, prefix, index);
  if (loTooLow) {
    printMessage(ctx, "       lower bound = %24.14e\n", lo);
  } else if (upTooHigh) {
    printMessage(ctx, "       upper bound = %24.14e\n", up);
  } else if (loTooHigh) {
    printMessage(ctx, "       lower bound = %24.14e\n", lo);
    printMessage(ctx, "       must be strictly less than %24.14e (QBX_INFBOUND)\n", kInfBound);
  } else {
    printMessage(ctx, "       upper bound = %24.14e\n", up);
    printMessage(ctx, "       must be strictly greater than %24.14e (-QBX_INFBOUND)\n", -kInfBound);
  }
  return 1;
}

int reportCrossedVarBounds(QBX_context *ctx, int j, double lo, double up) {
  printMessage(ctx, "ERROR: Infeasible variable bound specified.\n");
  printMessage(ctx, "       Variable: x[%d]\n", j);
  printMessage(ctx, "       upper bound = %24.14e is less than\n", up);
  printMessage(ctx, "       lower bound = %24.14e\n", lo);
  return QB_RC_INFEAS_VAR_BOUNDS;
}

// The crossing test comes first and applies in every mode. Model mode then accepts the rest, and a
// node subproblem is clamped instead of refused: through the references, a lower bound of -1e25 is
// stored back as -1e20.
int checkVariable(QBX_context *ctx, int j) {
  double &lo = ctx->xLoBnds[j];
  double &up = ctx->xUpBnds[j];
  if (lo > up) return reportCrossedVarBounds(ctx, j, lo, up);
  if (ctx->modelMode) return 0;
  if (ctx->isNodeSubproblem) {
    lo = fmin(fmax(lo, -kInfBound), kInfBound);
    up = fmin(fmax(up, -kInfBound), kInfBound);
    return 0;
  }
  if (reportBoundMagnitude(ctx, "Variable", "x", j, lo, up)) return QB_RC_INVALID_VAR_BOUND;
  return 0;
}

// Same order as checkVariable, with one more rule outside model mode and node subproblems: a
// constraint needs a finite bound on at least one side, whereas a variable may be free.
int checkConstraint(QBX_context *ctx, int i) {
  double &lo = ctx->cLoBnds[i];
  double &up = ctx->cUpBnds[i];
  if (lo > up) {
    printMessage(ctx, "ERROR: Infeasible constraint bound specified.\n");
    printMessage(ctx, "       Constraint: c[%d]\n", i);
    printMessage(ctx, "       upper bound = %24.14e is less than\n", up);
    printMessage(ctx, "       lower bound = %24.14e\n", lo);
    return QB_RC_INFEAS_CON_BOUNDS;
  }
  if (ctx->modelMode) return 0;
  if (ctx->isNodeSubproblem) {
    lo = fmin(fmax(lo, -kInfBound), kInfBound);
    up = fmin(fmax(up, -kInfBound), kInfBound);
    return 0;
  }
  // Tested before the magnitudes, so a row with bounds -1e25 and 1e25 is reported as unbounded and
  // not as too large. Both refusals return the same code.
  if (up >= kInfBound && lo <= -kInfBound) {
    printMessage(ctx, "ERROR: Unbounded constraint specification.\n");
    printMessage(ctx, "       Constraint c[%d] has infinite upper and lower bounds.\n", i);
    printMessage(ctx, "       At least one bound must be finite.\n");
    return QB_RC_INVALID_CON_BOUND;
  }
  if (reportBoundMagnitude(ctx, "Constraint", "c", i, lo, up)) return QB_RC_INVALID_CON_BOUND;
  return 0;
}

}  // namespace

int checkProblemBounds(QBX_context *ctx, int integerBounds) {
  const int n = ctx->numVars, m = ctx->numCons;
  for (int j = 0; j < n; ++j) {
    int rc = checkVariable(ctx, j);
    if (rc != 0) return rc;
  }
  for (int i = 0; i < m; ++i) {
    int rc = checkConstraint(ctx, i);
    if (rc != 0) return rc;
  }
  // Rounding runs only after both loops have passed, so it starts from bounds that are not
  // crossed, and a crossing found there comes from the rounding itself.
  if (!integerBounds) return 0;
  return roundIntegerBounds(ctx);
}

int roundIntegerBounds(QBX_context *ctx) {
  const int n = ctx->numVars;
  if (ctx->xTypes == nullptr) return 0;
  // Every magnitude below 2^52, from where on every double is an integer: integer values are
  // carried in doubles. Left fractional beyond the int range (x >= 1e10 + 0.5), the bound kept
  // the integer optimum 1e10 + 1 off its bound with a nonzero multiplier, and MISQP, which
  // measures optimality by the multipliers, ended short of the optimal code there.
  const double kAllIntegral = 4503599627370496.0;  // 2^52
  for (int j = 0; j < n; ++j) {
    if (ctx->xTypes[j] != QBX_VARTYPE_INTEGER && ctx->xTypes[j] != QBX_VARTYPE_BINARY) continue;
    double &lo = ctx->xLoBnds[j];
    double &up = ctx->xUpBnds[j];
    // The magnitude test also keeps the infinite bounds of 1e20 out of the rounding. As an
    // example, [0.2, 3.7] becomes [1, 3].
    if (fabs(lo) < kAllIntegral && lo != ceil(lo)) {
      printMessage(ctx, "WARNING: Variable x[%d] lower bound is not an integer.\n", j);
      printMessage(ctx, "         Tightening from %24.16e to %24.16e\n", lo, ceil(lo));
      lo = ceil(lo);
    }
    if (fabs(up) < kAllIntegral && up != floor(up)) {
      printMessage(ctx, "WARNING: Variable x[%d] upper bound is not an integer.\n", j);
      printMessage(ctx, "         Tightening from %24.16e to %24.16e\n", up, floor(up));
      up = floor(up);
    }
    // Bounds that hold no integer ([-0.5, -0.5], [0.2, 0.8]) cross once rounded: the model has
    // no integer-feasible point. Left crossed, the search ran on them (MISQP ended -413).
    if (lo > up) return reportCrossedVarBounds(ctx, j, lo, up);
  }
  // The types are settled in a second loop because they depend on the rounded bounds: an integer
  // variable with [-0.5, 1.5] has become [0, 1] by now and turns binary. A binary variable fixed
  // at [0, 0] or [1, 1] keeps its type, and an integer variable fixed there stays integer.
  for (int j = 0; j < n; ++j) {
    const double lo = ctx->xLoBnds[j], up = ctx->xUpBnds[j];
    const bool zeroOne = (lo == 0.0 || lo == 1.0) && (up == 0.0 || up == 1.0);
    if (ctx->xTypes[j] == QBX_VARTYPE_BINARY && !zeroOne) {
      printMessage(ctx, "WARNING: Variable x[%d] passed with the wrong type.\n", j);
      printMessage(ctx, "         Changing from QBX_VARTYPE_BINARY to QBX_VARTYPE_INTEGER\n");
      ctx->xTypes[j] = QBX_VARTYPE_INTEGER;
    } else if (ctx->xTypes[j] == QBX_VARTYPE_INTEGER && lo == 0.0 && up == 1.0) {
      ctx->xTypes[j] = QBX_VARTYPE_BINARY;
    }
  }
  return 0;
}

void classifyBounds(QBX_context *ctx, int n, int m, const double *xLoBnds, const double *xUpBnds,
                    const double *cLoBnds, const double *cUpBnds, int32_t *conBoundType, int32_t *varBoundType) {
  const double range = ctx->bndrange;
  const double tol = 4.440892098500626e-16;
  // Both comparisons are strict: with bndrange at 1e10, [-1e10, 5] has no lower bound and gives
  // kind 2. The equality test is reached only when both sides are finite, so two absent bounds
  // never count as equal.
  auto kind = [&](double lo, double up) {
    const bool hasLo = lo > -range, hasUp = up < range;
    if (hasLo && hasUp) return approxEqual(lo, up, tol) ? 4 : 3;
    if (hasLo) return 1;
    if (hasUp) return 2;
    return 0;
  };
  for (int i = 0; i < m; ++i) conBoundType[i] = kind(cLoBnds[i], cUpBnds[i]);
  for (int j = 0; j < n; ++j) varBoundType[j] = kind(xLoBnds[j], xUpBnds[j]);
}

void countRangeCons(QBX_context *, int m, const int32_t *conBoundType, int64_t nnzJ, const int32_t *,
                    const int32_t *jacIndexCons, int32_t *numRangeCons, int64_t *rangeConsJacNnz) {
  int32_t count = 0;
  for (int i = 0; i < m; ++i) count += conBoundType[i] == 3 ? 1 : 0;
  int64_t entries = 0;
  for (int64_t k = 0; k < nnzJ; ++k) {
    const int32_t c = jacIndexCons[k];
    // The index is tested before it is used because initProblem checks the pattern only when
    // datacheck is on. An entry outside the rows is skipped, not counted.
    if (c >= 0 && c < m && conBoundType[c] == 3) ++entries;
  }
  *numRangeCons = count;
  *rangeConsJacNnz = entries;
}

int countLinearCons(QBX_context *, int m, const int32_t *cTypes) {
  int count = 0;
  for (int i = 0; i < m; ++i) count += cTypes[i] == 1 ? 1 : 0;
  return count;
}
