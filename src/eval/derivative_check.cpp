// Derivative checker: compares the host's first and second derivatives with finite differences
// of the host's own function values and reports every element whose difference exceeds the
// tolerance. The steps are the checker's own, independent of the finite-difference options.
#include <math.h>
#include <string.h>

#include "context/messages.h"
#include "context/sort_utils.h"
#include "eval/eval_drivers.h"
#include "eval/eval_internal.h"
#include "linalg/blas.h"
#include "model/model.h"
#include "eval/eval_state_reset.h"

namespace {

// Compares supplied gradients, Jacobian entries and Hessian values (or one Hessian-vector product)
// with differences taken at nearby points. runDerivativeCheck chooses the point and multipliers,
// allocates the work arrays and runs the first-derivative check, the second-derivative check or
// both. Each check evaluates the supplied derivatives once at the unperturbed point, then passes
// two sets of values and a signed divisor to a column routine, which compares, prints and keeps
// running maxima. First derivatives are tested against function values, second ones against
// Lagrangian gradients, so a wrong gradient also spoils the Hessian comparison. Because the
// scratch arrays belong to the context, two checks cannot share one context at once.
constexpr double kForwardStep = 1.4901161193847656e-8;  // 2^-26
// About the cube root of 2^-52. A central difference has truncation error of order h squared and
// rounding error of order 2^-52 / h, so its best step is larger than the square-root step of a
// forward difference.
constexpr double kCentralStep = 6.055527206397526e-6;
constexpr double kBoundTol = 4.440892098500626e-16;  // 2^-51
// Absolute threshold for entries absent from the sparsity pattern, where there is no supplied
// value to scale by.
constexpr double kTenEps = 2.220446049250313e-15;

const char *kRule = "-------------------------------------------------------------------------\n";

// The step grows with the variable but never drops below the base step: forward, xi = 0 gives
// 1.49e-8 and xi = -1000 gives 1.49e-5. It is always positive; direction is expressed by the
// callers through the divisor.
double stepFor(int type, double xi) { return (type == 2 ? kCentralStep : kForwardStep) * fmax(1.0, fabs(xi)); }

// Array lengths for one check. In least-squares mode residuals take the place of constraints as
// rows, and the multiplier count is the number of variables; otherwise multipliers cover the
// constraints plus the variables.
struct Sizes {
  int nv, rows;
  int64_t nnz;
  int multipliers;
};
Sizes checkSizes(const QBX_context *ctx) {
  if (lsqMode(ctx)) {
    const GN_hessian &gn = ctx->gnHessian;
    return {gn.rsdJacNumVars, gn.numRsds, gn.rsdJacTotalNnz, gn.rsdJacNumVars};
  }
  return {ctx->numVars, ctx->numCons, ctx->nnzJ, ctx->numVars + ctx->numCons};
}

// Null when there is no name table or no name for this index; the reports then print the index
// instead.
const char *varName(const QBX_context *ctx, int i) {
  return ctx->xNames != nullptr && ctx->xNames[i] != nullptr ? ctx->xNames[i] : nullptr;
}
const char *conName(const QBX_context *ctx, int j) {
  return ctx->cNames != nullptr && ctx->cNames[j] != nullptr ? ctx->cNames[j] : nullptr;
}

// s must be the same scale that decide used, otherwise the printed relative difference would not
// match the tolerance quoted just above it.
void valueLines(QBX_context *ctx, double a, double d, double e, double s) {
  printMessage(ctx, "     analytic (user-supplied) value = %20.12e,\n", a);
  printMessage(ctx, "     finite-difference value        = %20.12e,\n", d);
  printMessage(ctx, "     |rel diff| = %11.4e, |abs diff| = %11.4e\n", e / s, e);
}

// Which tolerance line a difference gets: 0 none (not reported), 1 relative, 2 absolute, 3 both.
int decide(int mode, double e, double s, double absTol, double relTol) {
  // The test is written as a product, so nothing is divided. With relTol 1e-3, a supplied 200
  // against a difference of 200.1 gives e = 0.1 and s = 200, and 0.1 is below 0.2, so it is not
  // reported; 0.01 against 0.02 gives e = 0.01 and s = 1, which is reported.
  const bool overRel = e > relTol * s;
  if (mode != 1) return overRel ? 1 : 0;
  const bool overAbs = e > absTol;
  if (overAbs && overRel) return 3;
  return 0;  // the older interface's check reports an element only when both thresholds are exceeded
}

void toleranceLine(QBX_context *ctx, int kind, double absTol, double relTol) {
  if (kind == 3)
    printMessage(ctx, "     exceeds the derivative check relative and absolute tolerances of %e / %e.\n", relTol,
                 absTol);
  else if (kind == 2)
    printMessage(ctx, "     exceeds the derivative check absolute tolerance of %e.\n", absTol);
  else
    printMessage(ctx, "     exceeds the derivative check relative tolerance of %e.\n", relTol);
}

// The Lagrangian gradient ∇f + Σ_k J_k λ_con(k) at the point the arrays were evaluated at.
void lagrangianGradient(const QBX_context *ctx, const double *g, const double *jac, const double *lambda, int nv,
                        double *out) {
  memcpy(out, g, static_cast<size_t>(nv) * sizeof(double));
  // Least-squares mode has no constraint term, so the objective gradient alone is the result; null
  // multipliers are treated the same way.
  if (lsqMode(ctx) || lambda == nullptr) return;
  for (int64_t k = 0; k < ctx->nnzJ; ++k) out[ctx->jacIndexVars[k]] += jac[k] * lambda[ctx->jacIndexCons[k]];
}

// Work block of the checks: carved from one context-owned array so that a jump out of a driver
// loses nothing (the next check or the release of the context frees it).
double *scratch(QBX_context *ctx, uint64_t count) {
  // Any block from an earlier call becomes invalid here, so a check takes one block and carves all
  // its arrays from it instead of calling this twice.
  freeDoubleArray(&ctx->eval.derivCheckScratch);
  allocDoubleArray(ctx, &ctx->eval.derivCheckScratch, count > 0 ? count : 1);
  return ctx->eval.derivCheckScratch;
}

// Returns cleared marks for the first count entries, or null when the array does not exist yet and
// cannot be made. It is allocated once and reused; the larger of rows and variables plus one is
// enough both for a Jacobian column (all rows) and for a Hessian column (rows 0 to i).
int32_t *flags(QBX_context *ctx, int count) {
  QBX_evalState &e = ctx->eval;
  if (e.derivCheckFlags == nullptr) {
    const int size = (ctx->numCons > ctx->numVars ? ctx->numCons : ctx->numVars) + 1;
    // An allocation may jump on exhausted memory, which must not happen inside a parallel region.
    // Callers take null as a signal to skip the sparsity test and still compare the listed
    // entries.
    if (inParallelRegion()) return nullptr;
    allocIntArray(ctx, &e.derivCheckFlags, static_cast<uint64_t>(size));
  }
  memset(e.derivCheckFlags, 0, static_cast<size_t>(count > 0 ? count : 0) * sizeof(int32_t));
  return e.derivCheckFlags;
}

// Frees before allocating, so arrays left behind by a jump are not lost. Each array gets at least
// one entry even when the problem has no rows or no nonzeros.
void allocWork(QBX_context *ctx, const Sizes &z) {
  QBX_evalState &e = ctx->eval;
  freeDoubleArray(&e.derivCheckWorkC);
  freeDoubleArray(&e.derivCheckWorkGrad);
  freeDoubleArray(&e.derivCheckWorkJac);
  allocDoubleArray(ctx, &e.derivCheckWorkC, static_cast<uint64_t>(z.rows > 0 ? z.rows : 1));
  allocDoubleArray(ctx, &e.derivCheckWorkGrad, static_cast<uint64_t>(z.nv > 0 ? z.nv : 1));
  allocDoubleArray(ctx, &e.derivCheckWorkJac, static_cast<uint64_t>(z.nnz > 0 ? z.nnz : 1));
}

}  // namespace

// Tests everything that depends on variable i: the objective gradient element, the listed Jacobian
// entries of the column and the rows with no listed entry. objA and cA belong to the first point,
// objB and cB to the second, and divisor is the signed distance from first to second. Returns 1 if
// anything was printed. The maxima are updated for every compared element, reported or not, so
// they must start at zero and be carried across columns.
int checkFirstDerivColumn(QBX_context *ctx, int i, int mode, const double *grad, const double *cA, const double *cB,
                          double absTol, double relTol, double divisor, double objA, double objB, const double *jac,
                          double *maxG, double *maxJ) {
  const bool model = ctx->modelMode != 0;
  int reported = 0;
  {
    const double d = (objB - objA) / divisor, a = grad[i];
    // The scale is at least 1, so the difference is relative for large derivatives and absolute
    // for small ones, and a supplied zero causes no division by zero.
    const double e = fabs(d - a), s = fmax(1.0, fabs(a));
    *maxG = fmax(*maxG, e / s);
    const int kind = decide(mode, e, s, absTol, relTol);
    if (kind != 0) {
      reported = 1;
      if (model)
        printMessage(ctx, "\nWARNING: The discrepancy for the objective gradient element\n");
      else
        printMessage(ctx, "\nWARNING: The discrepancy for objective gradient element objGrad[%d]\n", i);
      if (varName(ctx, i) != nullptr)
        printMessage(ctx, "     corresponding to variable %s,\n", varName(ctx, i));
      else if (model)
        printMessage(ctx, "     corresponding to variable x[%d],\n", i);
      toleranceLine(ctx, kind, absTol, relTol);
      valueLines(ctx, a, d, e, s);
    }
  }
  // The index arrays used below describe the constraint Jacobian, so in least-squares mode only
  // the objective gradient is compared.
  if (lsqMode(ctx)) return reported;
  const int m = ctx->numCons;
  int32_t *seen = flags(ctx, m);
  // A full scan per variable means the coordinates need no particular order, at a cost of nnzJ
  // steps for each column.
  for (int64_t k = 0; k < ctx->nnzJ; ++k) {
    if (ctx->jacIndexVars[k] != i) continue;
    const int j = ctx->jacIndexCons[k];
    // Marked before the comparison, so that a listed entry with a wrong value is not reported
    // again as missing from the pattern.
    if (seen != nullptr) seen[j] = 1;
    const double d = (cB[j] - cA[j]) / divisor, a = jac[k];
    const double e = fabs(d - a), s = fmax(1.0, fabs(a));
    *maxJ = fmax(*maxJ, e / s);
    const int kind = decide(mode, e, s, absTol, relTol);
    if (kind == 0) continue;
    reported = 1;
    if (kind == 1) {
      if (model) {
        printMessage(ctx, "\nWARNING: The discrepancy for the Jacobian element corresponding to:\n");
      } else {
        printMessage(ctx, "\nWARNING: The discrepancy for Jacobian element jac[%lld]\n", static_cast<long long>(k));
        printMessage(ctx, "     corresponding to");
      }
      if (conName(ctx, j) != nullptr)
        printMessage(ctx, "     Constraint %s,", conName(ctx, j));
      else
        printMessage(ctx, "     Constraint c[%d],", j);
      if (varName(ctx, i) != nullptr)
        printMessage(ctx, " Variable %s,\n", varName(ctx, i));
      else
        printMessage(ctx, " Variable x[%d],\n", i);
    } else {
      if (model) {
        printMessage(ctx, "\nWARNING: The discrepancy for the Jacobian element corresponding to:\n");
      } else {
        printMessage(ctx, "\nWARNING: The discrepancy for Jacobian element jac[%lld]\n", static_cast<long long>(k));
        printMessage(ctx, "     corresponding to:\n");
      }
      if (conName(ctx, j) != nullptr)
        printMessage(ctx, "     Constraint %15s,", conName(ctx, j));
      else
        printMessage(ctx, "     Constraint %8d,", j);
      if (varName(ctx, i) != nullptr)
        printMessage(ctx, "  Variable   %15s,\n", varName(ctx, i));
      else
        printMessage(ctx, "  Variable   %8d,\n", i);
    }
    toleranceLine(ctx, kind, absTol, relTol);
    valueLines(ctx, a, d, e, s);
  }
  if (seen == nullptr) return reported;
  bool headed = false;
  for (int j = 0; j < m; ++j) {
    // Rows already compared are done, and rows of type 3 are left out of the sparsity test.
    if (seen[j] || (ctx->cTypes != nullptr && ctx->cTypes[j] == 3)) continue;
    const double d = (cB[j] - cA[j]) / divisor;
    // This threshold ignores the user's tolerances. It is very tight: a change of 2.2e-16 in a
    // value near 1, divided by a step of 1.49e-8, already gives 1.5e-8. A row that does not depend
    // on variable i normally returns the same value at both points, so d is exactly 0.
    if (!(fabs(d) > kTenEps)) continue;
    *maxJ = fmax(*maxJ, fabs(d));
    // The heading appears once per variable, followed by one line for each missing row.
    if (!headed) {
      headed = true;
      printMessage(ctx, "WARNING: Nonzero constraint derivative found with no Jacobian element.\n");
      printMessage(ctx, "         Sparsity pattern of Jacobian may be wrong.\n");
    }
    printMessage(ctx, "         @c[%d]/@x[%d] = %15.7e\n", j, i, d);
    reported = 1;
  }
  return reported;
}

// Returns 0 when nothing was reported, 1 when something was, or a negative code on failure. x is
// perturbed in place, one variable at a time, so the caller must pass a copy it can spare. cW
// comes from allocWork, which therefore has to run first.
int checkFirstDerivs(QBX_context *ctx, double *x, int type, int mode, double *maxG, double *maxJ, double absTol,
                     double relTol, void *userData) {
  const Sizes z = checkSizes(ctx);
  const uint64_t nr = static_cast<uint64_t>(z.rows > 0 ? z.rows : 1), nv = static_cast<uint64_t>(z.nv > 0 ? z.nv : 1);
  const uint64_t nj = static_cast<uint64_t>(z.nnz > 0 ? z.nnz : 1);
  double *block = scratch(ctx, nr + nv + nj);
  double *c0 = block, *g0 = block + nr, *J0 = block + nr + nv;
  double *cW = ctx->eval.derivCheckWorkC;
  double f0 = 0.0, f1 = 0.0;
  // Ends the check on a failed evaluation. The result is forced below zero, because zero or a
  // positive value would read as a finished check.
  auto failed = [&]() {
    const bool evalError = ctx->eval.evalOk == 0;
    printMessage(ctx, evalError ? "WARNING: Evaluation error in derivative check.\n"
                                : "WARNING: Error in derivative check.\n");
    printMessage(ctx, "         Terminating derivative check.\n");
    int code = evalError ? QB_RC_EVALUATION_FAILURE : ctx->returnCode;
    freeDoubleArray(&ctx->eval.derivCheckScratch);
    return code < 0 ? code : QB_RC_INTERNAL_FAILURE;
  };
  // g0 and J0 keep the supplied derivatives at the unperturbed point for the whole loop. f0 and c0
  // serve as the base values of forward differences, while central differences overwrite them.
  if (!callbackForFCGA(ctx, x, nullptr, &f0, c0, g0, J0, nullptr, nullptr, userData)) return failed();
  int any = 0;
  for (int i = 0; i < z.nv; ++i) {
    const double xi = x[i];
    const double h = stepFor(type, xi);
    double divisor;
    int rc;
    if (type == 2) {
      x[i] = xi + h;
      // The structured parts are added so that the values match the complete derivatives being
      // tested, not just the callback's share.
      rc = callbackForFC(ctx, 1, x, nullptr, &f0, c0, nullptr, nullptr, nullptr, nullptr, userData);
      if (rc >= 0) {
        x[i] = xi - h;
        rc = callbackForFC(ctx, 1, x, nullptr, &f1, cW, nullptr, nullptr, nullptr, nullptr, userData);
      }
      // The plus point is stored first, so second minus first runs backwards and the divisor is
      // negative. For f = x² at x = 3, f0 is about 9 + 6h and f1 about 9 - 6h, and -12h / (-2h) =
      // 6.
      divisor = -2.0 * h;
    } else {
      x[i] = xi + h;
      rc = callbackForFC(ctx, 1, x, nullptr, &f1, cW, nullptr, nullptr, nullptr, nullptr, userData);
      divisor = h;
    }
    // Restored from the saved value rather than by subtracting h, which could leave a rounding
    // error; done before the failure test so that every exit leaves x intact.
    x[i] = xi;
    // The function driver signals failure by a negative code, unlike the derivative drivers, which
    // return 0.
    if (rc < 0) return failed();
    if (checkFirstDerivColumn(ctx, i, mode, g0, c0, cW, absTol, relTol, divisor, f0, f1, J0, maxG, maxJ)) any = 1;
  }
  freeDoubleArray(&ctx->eval.derivCheckScratch);
  return any;
}

// Kind 7 compares a whole Hessian-vector product and ignores i; other kinds compare column i of
// the Hessian. gA and gB are Lagrangian gradients at the first and second point, and divisor
// follows the same sign rule as in checkFirstDerivColumn.
int checkSecondDerivColumn(QBX_context *ctx, int i, int kind, const double *gA, const double *gB,
                           const double *values, double relTol, double divisor, double *maxH) {
  const bool model = ctx->modelMode != 0;
  int reported = 0;
  // Updates the maximum for every element and returns true only when the relative tolerance is
  // exceeded, in which case the caller prints the details.
  auto report = [&](double a, double d) {
    const double e = fabs(d - a), s = fmax(1.0, fabs(a));
    *maxH = fmax(*maxH, e / s);
    if (!(e > relTol * s)) return false;
    reported = 1;
    return true;
  };
  if (kind == 7) {
    for (int k = 0; k < ctx->numVars; ++k) {
      const double d = (gB[k] - gA[k]) / divisor, a = values[k];
      if (!report(a, d)) continue;
      if (model)
        printMessage(ctx, "\nWARNING: The discrepancy for the Hessian-vector product element\n");
      else
        printMessage(ctx, "\nWARNING: The discrepancy for Hessian-vector product element hessvec[%d]\n", k);
      printMessage(ctx, "     corresponding to");
      if (varName(ctx, k) != nullptr)
        printMessage(ctx, " Variable Index  %15s,\n", varName(ctx, k));
      else
        printMessage(ctx, " Variable Index  %8d,\n", k);
      toleranceLine(ctx, 1, 0.0, relTol);
      valueLines(ctx, a, d, fabs(d - a), fmax(1.0, fabs(a)));
    }
    return reported;
  }
  int32_t *seen = flags(ctx, i + 1);
  for (int64_t k = 0; k < ctx->nnzH; ++k) {
    if (ctx->hessIndexCols[k] != i) continue;
    const int r = ctx->hessIndexRows[k];
    // Only rows 0 to i were cleared and are examined below, so an index outside that range must
    // not be marked.
    if (seen != nullptr && r >= 0 && r <= i) seen[r] = 1;
    // The change of gradient component r when variable i moves is the Hessian element (r, i).
    const double d = (gB[r] - gA[r]) / divisor, a = values[k];
    if (!report(a, d)) continue;
    if (model)
      printMessage(ctx, "\nWARNING: The discrepancy for the Hessian element\n");
    else
      printMessage(ctx, "\nWARNING: The discrepancy for Hessian element hess[%lld]\n", static_cast<long long>(k));
    printMessage(ctx, "     corresponding to");
    if (varName(ctx, r) != nullptr)
      printMessage(ctx, "     Var1 Index    %15s,", varName(ctx, r));
    else
      printMessage(ctx, "     Var1 Index    %8d,", r);
    if (varName(ctx, i) != nullptr)
      printMessage(ctx, " Var2 Index  %15s,\n", varName(ctx, i));
    else
      printMessage(ctx, " Var2 Index  %8d,\n", i);
    toleranceLine(ctx, 1, 0.0, relTol);
    valueLines(ctx, a, d, fabs(d - a), fmax(1.0, fabs(a)));
  }
  if (seen == nullptr) return reported;
  bool headed = false;
  // Only the triangle up to the diagonal is searched, so a missing symmetric pair is reported
  // once: element (1, 3) turns up in column 3, while column 1 stops at row 1.
  for (int r = 0; r <= i; ++r) {
    if (seen[r]) continue;
    const double d = (gB[r] - gA[r]) / divisor;
    if (!(fabs(d) > kTenEps)) continue;
    *maxH = fmax(*maxH, fabs(d));
    if (!headed) {
      headed = true;
      printMessage(ctx, "WARNING: Nonzero second derivative found with no Hessian element.\n");
      printMessage(ctx, "         Sparsity pattern of Hessian may be wrong.\n");
    }
    printMessage(ctx, "         Hess[%d,%d] = %15.7e\n", r, i, d);
    reported = 1;
  }
  return reported;
}

// Returns the same kinds of result as checkFirstDerivs. The multipliers stay fixed throughout, so
// the gradient differences contain only the change caused by x. In Hessian form x is perturbed in
// place and restored; in product form it is left untouched.
int checkSecondDerivs(QBX_context *ctx, double *x, const double *lambda, int type, double *maxH, void *userData,
                      double relTol) {
  const Sizes z = checkSizes(ctx);
  const int n = ctx->numVars;
  const bool vectorForm = ctx->workingHessopt == 5;
  const uint64_t un = static_cast<uint64_t>(n > 0 ? n : 1);
  const uint64_t nr = static_cast<uint64_t>(z.rows > 0 ? z.rows : 1), nj = static_cast<uint64_t>(z.nnz > 0 ? z.nnz : 1);
  const uint64_t nh = vectorForm ? un : static_cast<uint64_t>(ctx->nnzH > 0 ? ctx->nnzH : 1);
  // values (Hessian or product), v, its copy, G_A, G_B, objective gradient, point, c, J
  double *block = scratch(ctx, nh + 6 * un + nr + nj);
  // The nine arrays lie end to end in the block, so a change to any length here must also be made
  // in the size requested above.
  double *values = block, *v = values + nh, *vCopy = v + un, *gA = vCopy + un, *gB = gA + un, *g = gB + un;
  double *xp = g + un, *c = xp + un, *J = c + nr;
  double f = 0.0;
  auto finish = [&](int rc) {
    freeDoubleArray(&ctx->eval.derivCheckScratch);
    return rc;
  };
  int request = EVALH;
  if (vectorForm) {
    int state = 0;
    // One random direction tests the whole product at once instead of column by column.
    for (int i = 0; i < n; ++i) v[i] = portableRandom(&state);
    // The product driver overwrites the vector it is given with the result, so the direction
    // needed for the steps below is kept in a separate copy.
    memcpy(vCopy, v, static_cast<size_t>(n) * sizeof(double));
    memcpy(values, v, static_cast<size_t>(n) * sizeof(double));
    request = EVALHV;
  }
  if (!callbackForH(ctx, request, x, lambda, &f, c, g, J, vectorForm ? nullptr : values, vectorForm ? values : nullptr,
                    userData))
    return finish(ctx->returnCode < 0 ? ctx->returnCode : QB_RC_INTERNAL_FAILURE);
  // Lagrangian gradient at a point into out; false on failure.
  auto gradientAt = [&](const double *point, double *out) {
    // Each call overwrites f, c, g and J. The supplied second derivatives live in values, which
    // stays untouched.
    if (!callbackForFCGA(ctx, point, nullptr, &f, c, g, J, nullptr, nullptr, userData)) return false;
    lagrangianGradient(ctx, g, J, lambda, n, out);
    return true;
  };
  auto failure = [&]() {
    int code = ctx->eval.evalOk == 0 ? QB_RC_EVALUATION_FAILURE : ctx->returnCode;
    return finish(code < 0 ? code : QB_RC_INTERNAL_FAILURE);
  };
  int any = 0;
  if (vectorForm) {
    // One step length serves the whole direction, scaled by the size of the point: x = (3, 4) has
    // norm 5, so the scale is 6 and the forward step about 8.9e-8.
    const double scale = 1.0 + BLASdnrm2(ctx, n, x, 1);
    double h, divisor;
    if (type == 2) {
      h = scale * kCentralStep;
      // All variables move together along the direction, so (gradient at x + hv minus gradient at
      // x) / h approximates the product Hv with just two gradient evaluations.
      for (int i = 0; i < n; ++i) xp[i] = x[i] + h * vCopy[i];
      if (!gradientAt(xp, gA)) return failure();
      for (int i = 0; i < n; ++i) xp[i] = x[i] - h * vCopy[i];
      if (!gradientAt(xp, gB)) return failure();
      divisor = -2.0 * h;
    } else {
      h = scale * kForwardStep;
      if (!gradientAt(x, gA)) return failure();
      for (int i = 0; i < n; ++i) xp[i] = x[i] + h * vCopy[i];
      if (!gradientAt(xp, gB)) return failure();
      divisor = h;
    }
    any = checkSecondDerivColumn(ctx, 0, 7, gA, gB, values, relTol, divisor, maxH);
    return finish(any);
  }
  // Forward differences share this one base gradient across all columns, n + 1 evaluations in
  // total; central differences refill gA for every variable and need 2n.
  if (type != 2 && !gradientAt(x, gA)) return failure();
  for (int i = 0; i < n; ++i) {
    const double xi = x[i];
    const double h = stepFor(type, xi);
    double divisor;
    bool ok;
    if (type == 2) {
      x[i] = xi + h;
      ok = gradientAt(x, gA);
      x[i] = xi - h;
      ok = ok && gradientAt(x, gB);
      divisor = -2.0 * h;
    } else {
      x[i] = xi + h;
      ok = gradientAt(x, gB);
      divisor = h;
    }
    // Undone before the failure test, so the next column starts from the original point.
    x[i] = xi;
    if (!ok) return failure();
    if (checkSecondDerivColumn(ctx, i, 3, gA, gB, values, relTol, divisor, maxH)) any = 1;
  }
  return finish(any);
}

// Returns 0 when nothing was found or there was nothing to check, 1 for first-derivative
// discrepancies, 2 for second-derivative ones, 3 for both, or a negative code when a check failed.
// Discrepancies also set returnCode to -523.
int runDerivativeCheck(QBX_context *ctx, const double *x, const double *lambda, int type, void *userData,
                       double absTol, double relTol) {
  // Without supplied first derivatives there is nothing to compare, and the Hessian check would
  // have no gradients to difference, so the call ends before anything is printed.
  if (ctx->modelMode) {
    if (ctx->model == nullptr || ctx->model->exactGradientGiven == 0) return 0;
  } else if (ctx->gradopt != 1) {
    return 0;
  }
  const Sizes z = checkSizes(ctx);
  const int level = ctx->derivcheck;
  const char *kind = type == 2 ? "central" : "forward";
  printMessage(ctx, "%s", kRule);
  printMessage(ctx, "Quembra Derivative Check Information\n\n");
  if (level == 1)
    printMessage(ctx, "Checking 1st derivatives with %s finite differences.\n", kind);
  else if (level == 2)
    printMessage(ctx, "Checking 2nd derivatives (Hessian) with %s finite differences.\n", kind);
  else
    printMessage(ctx, "Checking all derivatives with %s finite differences.\n", kind);
  printMessage(ctx, x != nullptr ? "Derivative check performed at user-supplied initial 'x' point.\n"
                                 : "Derivative check performed at randomly generated 'x' point.\n");
  if (level == 2 || level == 3)
    printMessage(ctx, ctx->noDualInit ? "Derivative check performed at randomly generated 'lambda'.\n"
                                      : "Derivative check performed at user-supplied initial 'lambda'.\n");
  printMessage(ctx, "Printing relative differences > %12.4e.\n", relTol);

  QBX_evalState &e = ctx->eval;
  resetDerivCheckState(ctx);
  // checkFirstDerivs writes its second set of constraint values into an array made here, so this
  // must come before the checks.
  allocWork(ctx, z);
  // The point and the multipliers the checks use: copies (the checks perturb the point), held
  // by the context so that a jump out of a driver loses nothing.
  const uint64_t np = static_cast<uint64_t>(z.nv > 0 ? z.nv : 1);
  const uint64_t nm = static_cast<uint64_t>(z.multipliers > 0 ? z.multipliers : 1);
  allocDoubleArray(ctx, &e.derivCheckPoint, np + nm);
  // The multipliers follow the point in the same array, starting after np entries.
  double *point = e.derivCheckPoint, *mult = e.derivCheckPoint + np;
  if (x != nullptr) {
    memcpy(point, x, static_cast<size_t>(z.nv) * sizeof(double));
  } else {
    int state = 0;
    for (int i = 0; i < z.nv; ++i) {
      const double l = ctx->xLoBnds != nullptr ? ctx->xLoBnds[i] : -QBX_INFBOUND;
      const double u = ctx->xUpBnds != nullptr ? ctx->xUpBnds[i] : QBX_INFBOUND;
      // A bound counts as present only when its magnitude is below bndrange.
      const bool hasL = fabs(l) < ctx->bndrange, hasU = fabs(u) < ctx->bndrange;
      // A variable whose bounds coincide is placed on its bound, and no random number is drawn for
      // it.
      if (approxEqual(l, u, kBoundTol)) {
        point[i] = u;
        continue;
      }
      const double r = portableRandom(&state);
      // Keeps the random point within the bounds. With r = 0.25: bounds 2 and 6 give 3; only a
      // lower bound of -5 gives 0.25 and of 10 gives 10.25; only an upper bound of 8 gives 0.25
      // and of -3 gives -3.25.
      if (hasL && hasU)
        point[i] = l + r * (u - l);
      else if (hasL)
        point[i] = l < r ? r : l + r;
      else if (hasU)
        point[i] = r >= u ? u - r : r;
      else
        point[i] = r;
    }
  }
  double maxG = 0.0, maxJ = 0.0, maxH = 0.0;
  int r1 = 0, r2 = 0;
  bool hessSkipped = false;
  if (level == 1 || level == 3) {
    // Mode 0 selects the purely relative test in decide.
    r1 = checkFirstDerivs(ctx, point, type, 0, &maxG, &maxJ, absTol, relTol, userData);
  }
  if (level == 2 || level == 3) {
    // Value 1 compares Hessian elements and value 5 a Hessian-vector product; under other settings
    // there are no supplied second derivatives to test.
    if (ctx->workingHessopt == 1 || ctx->workingHessopt == 5) {
      if (lambda != nullptr && !ctx->noDualInit) {
        memcpy(mult, lambda, static_cast<size_t>(z.multipliers) * sizeof(double));
      } else {
        int state = 0;
        // A zero multiplier would drop its constraint from the Lagrangian and hide errors in that
        // constraint's second derivatives, so the draw is shifted by one: 0.25 becomes 1.25.
        for (int k = 0; k < z.multipliers; ++k) mult[k] = portableRandom(&state) + 1.0;
      }
      if (x != nullptr)
        memcpy(point, x, static_cast<size_t>(z.nv) * sizeof(double));
      r2 = checkSecondDerivs(ctx, point, mult, type, &maxH, userData, relTol);
    } else {
      printMessage(ctx, "\nWARNING: Hessian derivative check requires user-supplied Hessian option.\n");
      printMessage(ctx, "         Skipping the Hessian derivative check.\n");
      // A skipped check shares the negative range with real errors, so hessSkipped is needed to
      // tell the two apart afterwards.
      r2 = -1;
      hessSkipped = true;
    }
  }
  // Maxima are printed only for a check that ran to its end, whether or not any element exceeded
  // the tolerance.
  if ((level == 1 || level == 3) && r1 >= 0) {
    printMessage(ctx, "\nMaximum relative difference in the objective gradient = %12.4e.\n", maxG);
    if (z.rows > 0) printMessage(ctx, "Maximum relative difference in the Jacobian           = %12.4e.\n", maxJ);
  }
  if ((level == 2 || level == 3) && r2 >= 0) {
    if (level == 2) printMessage(ctx, "\n");
    if (ctx->workingHessopt == 1)
      printMessage(ctx, "Maximum relative difference in the Hessian            = %12.4e.\n", maxH);
    else
      printMessage(ctx, "Maximum relative difference in the Hessian product    = %12.4e.\n", maxH);
  }
  const bool hessFailed = r2 < 0 && !hessSkipped;  // the Hessian check ended on an error
  if (r1 > 0 || r2 > 0) {
    ctx->returnCode = -523;
    printMessage(ctx, "Derivative check failed.\n");
  } else if (r1 == 0 && !hessFailed) {
    printMessage(ctx, "Derivative check passed.\n");
  }
  printMessage(ctx, "%s", kRule);
  printMessage(ctx, "\n");
  resetDerivCheckState(ctx);
  // An error takes precedence over discrepancies, and an error of the first check over one of the
  // second.
  if (r1 < 0) return r1;
  if (hessFailed) return r2;
  // r1 is 0 or 1 at this point, so adding 2 for the Hessian keeps the two outcomes separable.
  return r1 + (r2 > 0 ? 2 : 0);
}
