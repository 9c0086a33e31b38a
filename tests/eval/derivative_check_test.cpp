// The derivative checker, the older interface's check by reverse communication, and the
// finite-difference error estimate with its termination test.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "eval_problems.h"
#include "context/memory.h"
#include "eval/eval_drivers.h"

namespace {

enum Planted { kNone, kGrad, kJac, kHess };

struct CheckRun {
  int rc;
  std::string out;
};

// Runs one complete check on problem P with at most one derivative falsified, and returns the code
// together with the captured output. The type argument is 1 for forward and 2 for central
// differences. A nonzero hessFail makes the host's Hessian evaluation fail instead of giving a
// wrong value.
template <class P>
CheckRun runCheck(Planted planted, int type, double relTol, int hessFail = 0) {
  TestHost host;
  bindProblem<P>(host);
  if (planted == kGrad) host.badGrad = P::n - 1;
  if (planted == kJac) {
    // With no constraints this would give row -1, so callers plant a Jacobian error only when P::m
    // > 0.
    host.badJacRow = P::m - 1;
    host.badJacCol = 0;
  }
  if (planted == kHess) {
    // Row 0 and the last column name an off-diagonal entry in the upper triangle whenever n > 1.
    host.badHessRow = 0;
    host.badHessCol = P::n - 1;
  }
  host.hessFailCode = hessFail;
  TestModel tm;
  tm.build(host, 1);
  tm.kc->derivcheck = 3;
  tm.kc->noDualInit = 1;
  std::vector<double> x(P::n);
  // The components are distinct and nonzero, for example 0.3, 0.75, 1.2, 1.65 for n = 4, so a
  // derivative taken for the wrong variable is unlikely to match by chance.
  for (int i = 0; i < P::n; ++i) x[i] = 0.3 + 0.45 * i;
  CheckRun r;
  r.rc = protectedCall(tm.kc, [&] { return runDerivativeCheck(tm.kc, x.data(), nullptr, type, nullptr, 1e-6, relTol); });
  r.out = tm.out;
  EXPECT_EQ(tm.kc->eval.derivCheckWorkC, nullptr);  // work arrays released
  return r;
}

bool has(const std::string &out, const char *text) { return out.find(text) != std::string::npos; }

// Runs the check once with correct derivatives and then once per kind of planted error. The return
// code tells the kinds apart: 0 for a pass, 1 for a wrong first derivative, 2 for a wrong Hessian.
// The EXPECT_FALSE lines make sure an error is not also blamed on a derivative that is correct.
template <class P>
void plantedErrorsAreFound(int type, double relTol) {
  SCOPED_TRACE(std::string(P::name()) + (type == 2 ? " central" : " forward"));
  CheckRun ok = runCheck<P>(kNone, type, relTol);
  EXPECT_EQ(ok.rc, 0) << ok.out;
  EXPECT_TRUE(has(ok.out, "Derivative check passed.\n"));
  EXPECT_FALSE(has(ok.out, "WARNING: The discrepancy"));

  CheckRun g = runCheck<P>(kGrad, type, relTol);
  EXPECT_EQ(g.rc, 1);
  EXPECT_TRUE(has(g.out, "WARNING: The discrepancy for the objective gradient element\n"));
  EXPECT_TRUE(has(g.out, "Derivative check failed.\n"));
  EXPECT_FALSE(has(g.out, "Hessian element"));

  if (P::m > 0) {
    CheckRun j = runCheck<P>(kJac, type, relTol);
    EXPECT_EQ(j.rc, 1);
    EXPECT_TRUE(has(j.out, "WARNING: The discrepancy for the Jacobian element corresponding to:\n"));
    EXPECT_FALSE(has(j.out, "objective gradient element"));
  }

  CheckRun h = runCheck<P>(kHess, type, relTol);
  EXPECT_EQ(h.rc, 2);
  EXPECT_TRUE(has(h.out, "WARNING: The discrepancy for the Hessian element\n"));
  EXPECT_FALSE(has(h.out, "objective gradient element"));
}

TEST(DerivativeCheck, FindsPlantedErrorsAndPassesCorrectDerivatives) {
  plantedErrorsAreFound<HS6>(2, 1e-6);
  plantedErrorsAreFound<HS40>(2, 1e-6);
  plantedErrorsAreFound<HS71>(2, 1e-6);
  plantedErrorsAreFound<TRIG5>(2, 1e-6);
  // Forward differences have a truncation error proportional to the step, central ones to its
  // square, so the forward runs need the looser relative tolerance.
  plantedErrorsAreFound<HS71>(1, 1e-4);
  plantedErrorsAreFound<TRIG5>(1, 1e-4);
}

TEST(DerivativeCheck, FailedHessianCheckIsNeverReportedAsPassed) {
  // Every derivative is correct here, so the negative result can come only from the failing
  // Hessian evaluation. Neither verdict may be printed, because the comparison was not completed.
  CheckRun r = runCheck<HS71>(kNone, 2, 1e-6, -500);
  EXPECT_LT(r.rc, 0);
  EXPECT_FALSE(has(r.out, "Derivative check passed."));
  EXPECT_FALSE(has(r.out, "Derivative check failed."));
}

TEST(DerivativeCheck, QuasiNewtonHessianSkipsTheSecondCheckAndPasses) {
  TestHost host;
  bindProblem<HS71>(host);
  TestModel tm;
  tm.build(host, 1);
  tm.kc->derivcheck = 2;
  // This setting, not a missing routine, is what makes the check skip the Hessian. The skip is
  // only a warning, so the result still rests on the first derivatives and is 0.
  tm.kc->workingHessopt = 2;
  std::vector<double> x = {1, 2, 3, 4};
  EXPECT_EQ(runDerivativeCheck(tm.kc, x.data(), nullptr, 1, nullptr, 1e-6, 1e-6), 0);
  EXPECT_TRUE(has(tm.out, "\nWARNING: Hessian derivative check requires user-supplied Hessian option.\n"
                          "         Skipping the Hessian derivative check.\n"));
  EXPECT_TRUE(has(tm.out, "Derivative check passed.\n"));
}

// ---- the older interface by reverse communication

struct Reverse {
  QBX_context *ctx = nullptr;
  std::string out;
  Reverse() {
    ctx = QBX_new_puts(captureOutput, &out);
    ctx->numVars = HS71::n;
    ctx->numCons = HS71::m;
    ctx->problemInitialized = 1;
    // The Jacobian is declared dense, 4 * 2 = 8 entries, stored row by row below.
    ctx->nnzJ = HS71::n * HS71::m;
    runProtected(ctx, [&] {
      allocIntArray(ctx, &ctx->jacIndexCons, static_cast<uint64_t>(ctx->nnzJ));
      allocIntArray(ctx, &ctx->jacIndexVars, static_cast<uint64_t>(ctx->nnzJ));
      return 0;
    });
    for (int j = 0; j < HS71::m; ++j)
      for (int i = 0; i < HS71::n; ++i) {
        // Entry k belongs to constraint k / n and variable k % n. exactAt's J is copied over
        // unchanged in run(), so both must use this order.
        ctx->jacIndexCons[j * HS71::n + i] = j;
        ctx->jacIndexVars[j * HS71::n + i] = i;
      }
  }
  ~Reverse() { QBX_free(&ctx); }
  // Runs a whole check; returns the number of calls, the final code in *rc.
  int run(int method, std::vector<double> &x, int *rc, int badJac = -1) {
    double obj = 0;
    std::vector<double> c(HS71::m), g(HS71::n), J(static_cast<size_t>(ctx->nnzJ));
    int calls = 0;
    // The opening call has no results to deliver yet. A positive return code names what to
    // evaluate next, while zero or a negative code ends the check.
    int code = QBX_check_first_ders(ctx, x.data(), method, 1e-6, 1e-6, 0, obj, c.data(), g.data(), J.data(), nullptr);
    ++calls;
    // The cap on calls turns a check that never finishes into a failed expectation instead of a
    // hang.
    while (code > 0 && calls < 100) {
      std::vector<double> zero(HS71::m, 0.0);
      // The point is read again on each pass because the checker perturbs x in place between its
      // requests.
      Exact e = exactAt<HS71>(x.data(), zero.data());
      if (code == EVALFC) {
        obj = e.f;
        c = e.c;
      } else {
        g = e.g;
        J = e.J;
        // The error is added on each derivative request, so it is present whichever one the
        // checker compares.
        if (badJac >= 0) J[static_cast<size_t>(badJac)] += 0.5;
      }
      // The answer goes back through the same arrays and with the same method and tolerances, and
      // the checker resumes from the state kept in the context.
      code = QBX_check_first_ders(ctx, x.data(), method, 1e-6, 1e-6, 0, obj, c.data(), g.data(), J.data(), nullptr);
      ++calls;
    }
    *rc = code;
    return calls;
  }
};

TEST(ReverseCommunicationCheck, CallCountsPointRestoredAndPlantedError) {
  for (int method : {1, 2}) {
    Reverse r;
    std::vector<double> x = {1, 5, 5, 1};
    const std::vector<double> x0 = x;
    int rc = 1;
    const int calls = r.run(method, x, &rc);
    EXPECT_EQ(rc, 0);
    // Every request is answered by one further call, so calls are requests plus one. With n = 4
    // that is 7 forward and 10 central. Central differences need two points per variable, forward
    // ones a single point and the value at x itself.
    EXPECT_EQ(calls, method == 1 ? HS71::n + 3 : 2 * HS71::n + 2);
    EXPECT_EQ(x, x0);
    EXPECT_FALSE(has(r.out, "WARNING: The discrepancy")) << r.out;
    // State 0 means no check is in progress, which lets the second run below reuse this context.
    EXPECT_EQ(r.ctx->eval.derivCheckState, 0);

    r.out.clear();
    r.run(method, x, &rc, 5);  // constraint 1, variable 1
    // Unlike runDerivativeCheck, this interface returns 0 even when a discrepancy is found; only
    // the printed warning shows it.
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(has(r.out, "\nWARNING: The discrepancy for Jacobian element jac[5]\n     corresponding to:\n")) << r.out;
    EXPECT_TRUE(has(r.out, "exceeds the derivative check relative and absolute tolerances of"));
  }
}

TEST(ReverseCommunicationCheck, AbandonedCheckStartsAfreshAndFailuresReset) {
  Reverse r;
  std::vector<double> x = {1, 5, 5, 1};
  double obj = 0;
  std::vector<double> c(2), g(4), J(8);
  // Start a forward check and leave it after its first request.
  EXPECT_EQ(QBX_check_first_ders(r.ctx, x.data(), 1, 1e-6, 1e-6, 0, obj, c.data(), g.data(), J.data(), nullptr), 1);
  // A central check from the same point starts from its own opening request.
  EXPECT_EQ(QBX_check_first_ders(r.ctx, x.data(), 2, 1e-6, 1e-6, 0, obj, c.data(), g.data(), J.data(), nullptr), 2);
  // A reported evaluation failure ends it with -502; a missing array with -517.
  EXPECT_EQ(QBX_check_first_ders(r.ctx, x.data(), 2, 1e-6, 1e-6, 1, obj, c.data(), g.data(), J.data(), nullptr), -502);
  // A failure must clear the state and release the work arrays, or the next call would be taken as
  // an answer to the old check.
  EXPECT_EQ(r.ctx->eval.derivCheckState, 0);
  EXPECT_EQ(r.ctx->eval.derivCheckWorkC, nullptr);
  EXPECT_EQ(QBX_check_first_ders(r.ctx, x.data(), 1, 1e-6, 1e-6, 0, obj, c.data(), g.data(), J.data(), nullptr), 1);
  EXPECT_EQ(QBX_check_first_ders(r.ctx, x.data(), 1, 1e-6, 1e-6, 0, obj, nullptr, g.data(), J.data(), nullptr), -517);
  EXPECT_EQ(QBX_check_first_ders(r.ctx, nullptr, 1, 1e-6, 1e-6, 0, obj, nullptr, nullptr, nullptr, nullptr), -515);
  EXPECT_EQ(QBX_check_first_ders(r.ctx, x.data(), 3, 1e-6, 1e-6, 0, obj, nullptr, nullptr, nullptr, nullptr), -515);
  EXPECT_TRUE(has(r.out, "ERROR: Bad value 3 for 'finiteDiffMethod' in QBX_check_first_ders.\n"));
  // An abandoned check leaves nothing behind when the context is released (sanitizers).
  EXPECT_EQ(QBX_check_first_ders(r.ctx, x.data(), 1, 1e-6, 1e-6, 0, obj, c.data(), g.data(), J.data(), nullptr), 1);
}

// ---- finite-difference error estimate and termination

int linearSum(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *) {
  *res->obj = req->x[0] + req->x[1];
  return 0;
}

// A two-variable model whose objective x0 + x1 gets its gradient from finite differences. The true
// gradient is (1, 1) and the second derivatives vanish, so the error bounds can be worked out by
// hand.
struct LinearModel {
  QBX_context *kc = nullptr;
  std::string out;
  LinearModel() {
    QB_new(&kc);
    QB_set_puts_callback(kc, captureOutput, &out);
    QB_add_vars(kc, 2, nullptr);
    QB_callback *cb = nullptr;
    QB_add_eval_callback_one(kc, -1, linearSum, &cb);
    QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, 0, nullptr, nullptr, nullptr);
    QB_set_cb_gradopt(kc, cb, 2);
    kc->gradopt = 2;
    // These steps prepare by hand the arrays that computeGradients and the recording use. The
    // structures are merged and committed before the recording is set up.
    lockedCall(kc, "prepare", [&] {
      buildMergedStructures(kc);
      commitStructureChanges(kc);
      allocIntArray(kc, &cb->fdVarMask, 2);
      cb->fdVarMask[0] = cb->fdVarMask[1] = 1;
      allocDoubleArray(kc, &kc->objGradValues, 2);
      setupFinDiffRecording(kc);
      return 0;
    });
    kc->model->finDiffKinds = 1;
  }
  ~LinearModel() { QB_free(&kc); }
  // Fills objGradValues and records the difference steps in the context, where terminateOnFDError
  // finds them. It must therefore run before any termination test.
  int gradients(const double *x) {
    double obj = 0, c = 0;
    return protectedCall(kc, [&] {
      return computeGradients(kc, x, nullptr, &obj, &c, kc->objGradValues, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
    });
  }
};

TEST(FiniteDifferenceErrorTermination, BoundsOfALinearFunctionAndTheDecision) {
  // Sequential and concurrent evaluation must record the same steps and lead to the same bounds.
  for (int concurrent : {0, 1}) {
    LinearModel lm;
    QBX_context *kc = lm.kc;
    kc->par_concurrent_evals = concurrent;
    const double x[2] = {0.0, 0.0};
    ASSERT_EQ(lm.gradients(x), 0);
    ASSERT_EQ(kc->eval.fdRecordOn, 1);
    // This is 2^-26, the square root of the double precision epsilon 2^-52. Being a power of two,
    // it can be compared exactly.
    EXPECT_EQ(kc->eval.fdSteps[0], 1.4901161193847656e-8);
    // Not the second small step yet: nothing is estimated.
    kc->eval.smallStepIters = 3;
    EXPECT_EQ(terminateOnFDError(kc, 1e-8, 0.0), 0);
    EXPECT_EQ(kc->eval.fdErrorEstimated, 0);
    kc->eval.smallStepIters = 2;
    EXPECT_EQ(terminateOnFDError(kc, 1e-8, 0.0), 0);  // |∇L| = 1 is far above the bounds
    ASSERT_EQ(kc->eval.fdErrorEstimated, 1);
    // Making the estimate resets the counter. The bounds stay valid, so the later calls decide
    // from them without a new trigger.
    EXPECT_EQ(kc->eval.smallStepIters, 0);
    // K = 0: each bound is 2^-51 / 2^-26 = 2^-25.
    EXPECT_EQ(kc->eval.fdErrorBounds[0], 2.9802322387695312e-8);
    EXPECT_EQ(kc->eval.fdErrorBounds[1], 2.9802322387695312e-8);
    // Overwrites the computed gradient with values inside the bounds: 1e-8 and 0 are both below
    // 2.98e-8, so the gradient can no longer be told from difference error.
    kc->objGradValues[0] = 1e-8;
    kc->objGradValues[1] = 0.0;
    EXPECT_EQ(terminateOnFDError(kc, 1e-8, 0.0), 1);
    EXPECT_EQ(terminateOnFDError(kc, 1e-8, 2e-8), 0);  // below the dual feasibility error
    // The gradient is still within its bounds, but the second argument, 1e-6, is now above
    // 2.98e-8, and that alone prevents termination.
    EXPECT_EQ(terminateOnFDError(kc, 1e-6, 0.0), 0);
  }
}

TEST(FiniteDifferenceErrorTermination, MirroredStepsGivePositiveBounds) {
  LinearModel lm;
  QBX_context *kc = lm.kc;
  ASSERT_EQ(protectedCall(kc, [&] {
              allocIntArray(kc, &kc->honorBnds, 2);
              return 0;
            }),
            0);
  // Only variable 0 has to stay within its bounds, so only its step is turned round.
  kc->honorBnds[0] = 1;
  kc->xUpBnds[0] = 0.0;  // at its upper bound: the forward step is mirrored
  const double x[2] = {0.0, 0.0};
  ASSERT_EQ(lm.gradients(x), 0);
  EXPECT_LT(kc->eval.fdSteps[0], 0.0);
  // Both the change in the objective and the step are negative, so their quotient is still +1.
  EXPECT_NEAR(kc->objGradValues[0], 1.0, 1e-7);
  // The estimate is triggered here by the counter of small objective changes rather than that of
  // small steps.
  kc->eval.smallObjChangeIters = 2;
  terminateOnFDError(kc, 1e-8, 0.0);
  ASSERT_EQ(kc->eval.fdErrorEstimated, 1);
  // The bound must use the size of the step: 2^-51 divided by the signed step -2^-26 would give
  // -2^-25, which no gradient magnitude could be below.
  EXPECT_EQ(kc->eval.fdErrorBounds[0], 2.9802322387695312e-8);
}

}  // namespace
