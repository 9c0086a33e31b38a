// The older interface's first-derivative check (through the registered routines, or by reverse
// communication: the host evaluates each point it is handed and calls again) and its
// per-variable finite-difference steps.
#include <math.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "eval/eval_drivers.h"
#include "eval/eval_internal.h"
#include "linalg/blas.h"
#include "eval/eval_state_reset.h"

namespace {

// Compares the user's first derivatives with finite differences, one variable at a time, and
// stores per-variable relative step sizes. QBX_check_first_ders finishes the check in one call
// when a matching pair of routines is registered. With no routines it becomes a state machine in
// reverseStep: each call consumes the values the host computed, changes x in place and returns
// which evaluation it wants next. The progress lives in the context's evaluation state between
// calls, so the host must pass the same x and method until a code other than an evaluation request
// comes back.
constexpr double kForwardStep = 1.4901161193847656e-8;
constexpr double kCentralStep = 6.055527206397526e-6;

// Relative above 1 and absolute below: a forward step at -200 is about 2.98e-6, a central step at
// 0.5 about 6.06e-6.
double stepFor(int method, double xi) { return (method == 2 ? kCentralStep : kForwardStep) * fmax(1.0, fabs(xi)); }

// Ends a reverse-communication check: work arrays released, state idle, the code returned.
int endCheck(QBX_context *ctx, int code) {
  resetDerivCheckState(ctx);
  return code;
}

// At least one entry is requested for each array, so that a problem without constraints, variables
// or Jacobian entries does not ask for an empty one.
void allocCheckArrays(QBX_context *ctx) {
  QBX_evalState &e = ctx->eval;
  const int n = ctx->numVars, m = ctx->numCons;
  allocDoubleArray(ctx, &e.derivCheckWorkC, static_cast<uint64_t>(m > 0 ? m : 1));
  allocDoubleArray(ctx, &e.derivCheckWorkGrad, static_cast<uint64_t>(n > 0 ? n : 1));
  allocDoubleArray(ctx, &e.derivCheckWorkJac, static_cast<uint64_t>(ctx->nnzJ > 0 ? ctx->nnzJ : 1));
}

// Forward order: values at x, derivatives at x, then values at x + h for each variable. Central
// order: derivatives at x, then values at x + h and x - h for each variable. State 1 waits for the
// first answer, and states 2 and 3 have different meanings in the two methods.
int reverseStep(QBX_context *ctx, double *x, int method, double absThr, double relThr, int evalStatus, double obj,
                const double *c, const double *objGrad, const double *jac) {
  QBX_evalState &e = ctx->eval;
  const int n = ctx->numVars, m = ctx->numCons;
  const bool central = method == 2;
  // The first call brings no results, so evalStatus and the value arguments are not looked at; it
  // just asks for an evaluation at the unchanged x.
  if (e.derivCheckState == 0) {
    e.derivCheckState = 1;
    // Method and array address are remembered so that the entry can tell a continued check from a
    // new one.
    e.derivCheckMethod = method;
    e.derivCheckX = x;
    return central ? EVALGA : EVALFC;
  }
  if (evalStatus != 0) return endCheck(ctx, QB_RC_EVALUATION_FAILURE);
  auto needC = [&] { return c != nullptr; };
  // A null jac is accepted when the Jacobian has no entries; c has no such exception.
  auto needDerivs = [&] { return objGrad != nullptr && (jac != nullptr || ctx->nnzJ == 0); };
  // The derivatives are copied because they serve all later columns, while the host may reuse its
  // arrays between calls.
  auto keepDerivs = [&] {
    memcpy(e.derivCheckWorkGrad, objGrad, static_cast<size_t>(n) * sizeof(double));
    if (ctx->nnzJ > 0) memcpy(e.derivCheckWorkJac, jac, static_cast<size_t>(ctx->nnzJ) * sizeof(double));
  };
  auto keepValues = [&] {
    // The reference is the value at x for forward differences, kept for the whole check, but the
    // value at x + h for central ones, replaced for each variable.
    e.derivCheckRefObj = obj;
    if (m > 0) memcpy(e.derivCheckWorkC, c, static_cast<size_t>(m) * sizeof(double));
  };
  // Perturbs variable i forward by its own rule, or starts a central pair at +h.
  auto perturb = [&](int i) {
    e.derivCheckIndex = i;
    // The original value is saved so that it can be put back exactly; subtracting h again could
    // leave a rounding error.
    e.derivCheckSavedXi = x[i];
    const double h = stepFor(method, x[i]);
    x[i] += h;
    e.derivCheckStep = h;
  };
  double maxG = 0.0, maxJ = 0.0;
  switch (e.derivCheckState) {
    case 1:
      if (!central) {
        if (!needC()) return endCheck(ctx, QB_RC_NULL_ARGUMENT);
        keepValues();
        e.derivCheckState = 2;
        return EVALGA;
      }
      if (!needDerivs()) return endCheck(ctx, QB_RC_NULL_ARGUMENT);
      keepDerivs();
      // Without variables there is no column to compare, so the check ends successfully.
      if (n == 0) return endCheck(ctx, 0);
      perturb(0);
      e.derivCheckState = 2;
      return EVALFC;
    case 2:
      if (!central) {
        if (!needDerivs()) return endCheck(ctx, QB_RC_NULL_ARGUMENT);
        keepDerivs();
        if (n == 0) return endCheck(ctx, 0);
        perturb(0);
        e.derivCheckState = 3;
        return EVALFC;
      }
      if (!needC()) return endCheck(ctx, QB_RC_NULL_ARGUMENT);
      keepValues();
      {
        const int i = e.derivCheckIndex;
        // x[i] has already been moved, so the step is worked out again from the saved value; this
        // gives the same h as before.
        const double h = stepFor(method, e.derivCheckSavedXi);
        x[i] = e.derivCheckSavedXi - h;
        // The second point minus the first is -2h, which matches the later values at x - h minus
        // the reference at x + h. At x = 2 with h about 1.21e-5 the step is about -2.42e-5.
        e.derivCheckStep = -2.0 * h;
      }
      e.derivCheckState = 3;
      return EVALFC;
    default: {
      if (!needC()) return endCheck(ctx, QB_RC_NULL_ARGUMENT);
      // State 3: the last values needed for variable i have arrived, so its column is compared
      // with the stored derivatives.
      const int i = e.derivCheckIndex;
      checkFirstDerivColumn(ctx, i, 1, e.derivCheckWorkGrad, e.derivCheckWorkC, c, absThr, relThr, e.derivCheckStep,
                            e.derivCheckRefObj, obj, e.derivCheckWorkJac, &maxG, &maxJ);
      // The variable must be back at its original value before the next one is shifted, otherwise
      // the columns after it would be checked at another point.
      x[i] = e.derivCheckSavedXi;
      if (i + 1 == n) return endCheck(ctx, 0);
      perturb(i + 1);
      // A central check needs a new x + h reference for the next variable; a forward check stays
      // in state 3 and keeps its reference.
      if (central) e.derivCheckState = 2;
      return EVALFC;
    }
  }
}

}  // namespace

int QBX_check_first_ders(QBX_context *ctx, double *x, int finiteDiffMethod, double absThreshold,
                                           double relThreshold, int evalStatus, double obj, double *c,
                                           double *objGrad, double *jac, void *userParams) {
  static const char *name = "QBX_check_first_ders";
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1 || ctx->problemInitialized == 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (ctx->isSolving) {
    printMessage(ctx, "WARNING: Cannot call QBX_check_first_ders while solving.\n");
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  int rc = lockContext(ctx, name);
  if (rc != 0) return rc;
  const int savedCode = ctx->returnCode;
  rc = runProtected(ctx, [&]() -> int {
    QBX_evalState &e = ctx->eval;
    // A check the host abandoned (another method, another point array) starts afresh.
    if (e.derivCheckState != 0 && (finiteDiffMethod != e.derivCheckMethod || x != e.derivCheckX))
      resetDerivCheckState(ctx);
    // Arguments are validated and the heading printed just when a check starts, not on the calls
    // that continue one.
    if (e.derivCheckState == 0) {
      if (x == nullptr) {
        printMessage(ctx, "ERROR: QBX_check_first_ders given a NULL pointer for x.\n");
        return QB_RC_CALL_OUT_OF_ORDER;
      }
      if (finiteDiffMethod != 1 && finiteDiffMethod != 2) {
        printMessage(ctx, "ERROR: Bad value %d for 'finiteDiffMethod' in QBX_check_first_ders.\n", finiteDiffMethod);
        return QB_RC_CALL_OUT_OF_ORDER;
      }
      char release[14];
      QBX_get_release(14, release);
      printMessage(ctx, "\n");
      printMessage(ctx, "-----------------------------------------------------\n");
      printMessage(ctx, "                 %s\n", release);
      printMessage(ctx, finiteDiffMethod == 1 ? "Check 1st Derivatives with Forward Finite Differences\n"
                                              : "Check 1st Derivatives with Central Finite Differences\n");
      printMessage(ctx, "    Print absolute differences > %12.4e\n", absThreshold);
      printMessage(ctx, "      and relative differences > %12.4e\n", relThreshold);
      printMessage(ctx, "-----------------------------------------------------\n\n");
      allocCheckArrays(ctx);
      // Both routines must be of the same kind: a plain function routine with a 64 gradient
      // routine is no pair and is refused below as partial.
      const bool pair = (ctx->funcRoutine != nullptr && ctx->gradRoutine != nullptr) ||
                        (ctx->funcRoutine64 != nullptr && ctx->gradRoutine64 != nullptr);
      const bool any = ctx->funcRoutine != nullptr || ctx->gradRoutine != nullptr || ctx->funcRoutine64 != nullptr ||
                       ctx->gradRoutine64 != nullptr;
      if (pair) {
        double maxG = 0.0, maxJ = 0.0;
        int r = checkFirstDerivs(ctx, x, finiteDiffMethod, 1, &maxG, &maxJ, absThreshold, relThreshold, userParams);
        resetDerivCheckState(ctx);
        // Positive results become 0, because the host would read a positive code as a request to
        // evaluate.
        return r < 0 ? r : 0;
      }
      if (any) {
        printMessage(ctx, "ERROR: QBX_check_first_ders cannot run with partial callbacks.\n");
        printMessage(ctx, "       Must set both func_callback and grad_callback, or neither.\n");
        resetDerivCheckState(ctx);
        return QB_RC_CALLBACK_FAILURE;
      }
    }
    return reverseStep(ctx, x, finiteDiffMethod, absThreshold, relThreshold, evalStatus, obj, c, objGrad, jac);
  });
  if (rc > 0) ctx->returnCode = savedCode;  // a request to evaluate is no failure
  unlockContext(ctx);
  return rc;
}

// Copies one relative step size per variable for the older interface, so the caller's array need
// not stay alive. A null array removes them, and a zero entry leaves that variable with the
// general step size.
int QBX_set_findiff_relstepsizes(QBX_context *ctx, const double *relStepSizes) {
  static const char *name = "QBX_set_findiff_relstepsizes";
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (ctx->problemInitialized == 0) {
    printMessage(ctx,
                 "ERROR: Cannot call QBX_set_findiff_relstepsizes before QBX_init_problem/QBX_mip_init_problem.\n");
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  if (ctx->isSolving) {
    printMessage(ctx, "ERROR: Cannot call QBX_set_findiff_relstepsizes while solving.\n");
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  return lockedCall(ctx, name, [&]() -> int {
    if (relStepSizes == nullptr) {
      freeDoubleArray(&ctx->findiffRelStepSizes);
      return 0;
    }
    allocDoubleArray(ctx, &ctx->findiffRelStepSizes, static_cast<uint64_t>(ctx->numVars));
    if (ctx->numVars > 0)
      memcpy(ctx->findiffRelStepSizes, relStepSizes, static_cast<size_t>(ctx->numVars) * sizeof(double));
    return 0;
  });
}
