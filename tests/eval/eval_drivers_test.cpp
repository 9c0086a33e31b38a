// The evaluation drivers: evaluation limit, definedness, result codes of host failures in both
// interfaces, second derivatives with the node-subproblem objective removed, the new-point
// notification and the evaluation at the start point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "eval_problems.h"
#include "context/memory.h"
#include "eval/eval_drivers.h"
#include "eval/legacy_routines.h"
#include "eval/minlp_child.h"

namespace {

// The tests call the evaluation drivers directly on small contexts and compare the driver's
// result, the context's returnCode and solveState, and the captured messages with fixed
// expectations. For the model interface a scripted TestHost feeds a TestModel, whose callback
// record keeps a pointer to the host, so the host is declared first and outlives it. The tests of
// the older interface install plain routines in a Legacy context and script them through
// file-level variables. Derivatives are compared with exactAt, whose dual numbers do not involve
// the drivers.
struct FC {
  int rc;
  double obj;
  std::vector<double> c;
};

// Runs one function request at x. protectedCall catches a jump out of the driver and keeps the
// returnCode that the driver left, so rc and returnCode can be checked separately. c gets at least
// one element so that its data pointer is usable without constraints.
FC evalFC(TestModel &tm, const std::vector<double> &x) {
  FC r;
  r.c.assign(tm.m > 0 ? tm.m : 1, 0.0);
  r.obj = 0;
  r.rc = protectedCall(tm.kc, [&] {
    return callbackForFC(tm.kc, 1, x.data(), nullptr, &r.obj, r.c.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return r;
}

TEST(FunctionDriver, EvaluationLimitFiresAtTheThirdEvaluation) {
  // The limit's code depends on the current point: -402 when it is feasible, -412 when it is not.
  for (int feasible : {0, 1}) {
    TestHost host;
    bindProblem<HS71>(host);
    TestModel tm;
    tm.build(host, 1);
    // The limit acts when the count reaches it, not when it passes it: calls one and two return 0,
    // and the third is still counted but returns the limit's code.
    tm.kc->maxfevals = 3;
    tm.kc->eval.currentPointFeasible = feasible;
    const std::vector<double> x = {1, 5, 5, 1};
    EXPECT_EQ(evalFC(tm, x).rc, 0);
    EXPECT_EQ(evalFC(tm, x).rc, 0);
    FC third = evalFC(tm, x);
    EXPECT_EQ(third.rc, feasible ? -402 : -412);
    EXPECT_EQ(tm.kc->returnCode, feasible ? -402 : -412);
    int count = 0;
    ASSERT_EQ(QB_get_number_FC_evals(tm.kc, &count), 0);
    EXPECT_EQ(count, 3);
    // In a mixed-integer solve whose method is not 3 the parent context has no limit.
    tm.kc->hasIntegerVars = 1;
    tm.kc->mip_method = 1;
    // The count already stands at 3, so a limit still in force would make this call fail too.
    EXPECT_EQ(evalFC(tm, x).rc, 0);
  }
}

TEST(FunctionDriver, UndefinedValuesAreASoftEvaluationError) {
  for (int debug : {0, 1}) {
    TestHost host;
    bindProblem<HS71>(host);
    host.failAt = 1;
    // The routine returns 0 and only its objective is NaN, so the driver has to notice the
    // undefined value itself.
    host.failNaN = true;
    TestModel tm;
    tm.build(host, 1);
    tm.kc->debug = debug;
    tm.kc->returnCode = 0;
    FC r = evalFC(tm, {1, 5, 5, 1});
    EXPECT_EQ(r.rc, -502);
    EXPECT_EQ(tm.kc->eval.evalOk, 0);
    // Soft means that the solve is not marked as ended; the caller may try another point.
    EXPECT_EQ(tm.kc->solveState, 0);
    const bool warned = tm.out.find("WARNING: Evaluation error occurred in user routine for func_callback.\n") !=
                        std::string::npos;
    EXPECT_EQ(warned, debug == 1);
  }
}

TEST(FunctionDriver, StructuredPartsAreAddedToTheHostsValues) {
  TestHost host;
  bindProblem<HS6>(host);
  TestModel tm;
  // These terms have to be added before build merges the structures, hence the hook rather than
  // calls after build.
  tm.build(host, 1, true, [](QBX_context *kc) {
    ASSERT_EQ(QB_add_con_linear_term(kc, 0, 1, 3.0), 0);
    ASSERT_EQ(QB_add_con_constant(kc, 0, -2.0), 0);
  });
  const std::vector<double> x = {0.5, 2.0};
  FC r = evalFC(tm, x);
  ASSERT_EQ(r.rc, 0);
  double f, c;
  HS6::eval(x.data(), f, &c);
  EXPECT_DOUBLE_EQ(r.obj, f);
  // With x = (0.5, 2) the host's constraint is 10 * (2 - 0.25) = 17.5, and the structured parts
  // add 6 - 2, giving 21.5.
  EXPECT_DOUBLE_EQ(r.c[0], c + 3.0 * x[1] - 2.0);
}

// Host failures in the function driver of the model interface: the codes the solve sees.
TEST(FunctionDriver, HostCodesOfTheModelInterface) {
  struct Case {
    int hostCode, result, returnCode, solveState;
  };
  // Only -502 leaves the context untouched while still failing the request. -504 and -500 are kept
  // and end the solve, -503 is folded into -500, and a positive code such as 7 counts as success.
  const Case cases[] = {{-502, -502, 0, 0}, {-504, -504, -504, 5}, {-500, -500, -500, 5}, {-503, -500, -500, 5},
                        {7, 0, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hostCode);
    TestHost host;
    bindProblem<HS71>(host);
    host.failAt = 1;
    host.failCode = c.hostCode;
    TestModel tm;
    tm.build(host, 1);
    FC r = evalFC(tm, {1, 5, 5, 1});
    EXPECT_EQ(r.rc, c.result);
    EXPECT_EQ(tm.kc->returnCode, c.returnCode);
    EXPECT_EQ(tm.kc->solveState, c.solveState);
  }
}

// ---- the older interface's routines, installed in a context of that interface

struct Legacy {
  QBX_context *ctx = nullptr;
  std::string out;
  // Sets the sizes by hand instead of building a model. The context holds the address of out and
  // the destructor frees ctx, so an object of this type must not be copied.
  Legacy(int n, int m) {
    ctx = QBX_new_puts(captureOutput, &out);
    ctx->numVars = n;
    ctx->numCons = m;
    ctx->problemInitialized = 1;
  }
  // Members are destroyed after this body, so text printed while freeing still finds out alive.
  ~Legacy() { QBX_free(&ctx); }
};

int legacyFuncCode = 0;
// Writes valid values even when it returns an error code, so a failure seen by the driver can come
// from the code alone.
int legacyFunc(int, int, int, int, int, const double *x, const double *, double *obj, double *c, double *, double *,
               double *, double *, void *) {
  *obj = x[0] * x[0];
  c[0] = x[0];
  return legacyFuncCode;
}

TEST(LegacyFunctionDriver, AHostErrorCodeIsReportedAsAFailedRoutine) {
  // Different negative codes all become -500 here; only the message keeps the routine's own
  // number.
  for (int code : {-503, -1, -600}) {
    Legacy l(1, 1);
    // The context stores routines under one generic pointer type. The driver casts back before
    // calling, so the parameter list of legacyFunc must match that type exactly.
    l.ctx->funcRoutine = reinterpret_cast<QBX_hostRoutine *>(legacyFunc);
    legacyFuncCode = code;
    double x = 2, obj = 0, c = 0;
    int rc = callbackForFC(l.ctx, 1, &x, nullptr, &obj, &c, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, -500) << code;
    EXPECT_EQ(l.ctx->returnCode, -500);
    EXPECT_NE(l.out.find("ERROR: User routine for func_callback returned " + std::to_string(code) + ".\n"),
              std::string::npos);
  }
  legacyFuncCode = 0;
}

// Vector-form residuals: an early failing call is never hidden by later successes.
int vecFailAt = -1, vecFailCode = 0;
// Computes the single residual i as x[0] - i, so the driver calls it once per residual. A
// vecFailAt of -1 matches no index and lets all calls succeed.
int vecResidual(int, int, int, int64_t, const double *x, double *r, double *, int i, int64_t *, void *) {
  *r = x[0] - i;
  return i == vecFailAt ? vecFailCode : 0;
}

TEST(LegacyFunctionDriver, VectorResidualStatusesAreFolded) {
  struct Case {
    int failAt, code, result;
  };
  // With three residuals, a failure at index 0 or 1 leaves at least one later index that would
  // succeed and could overwrite the status. The last row is the run without a failure.
  const Case cases[] = {{0, -502, -502}, {0, -500, -500}, {1, -504, -504}, {-1, 0, 0}};
  for (const Case &c : cases) {
    Legacy l(1, 0);
    l.ctx->isLeastSquares = 1;
    l.ctx->gnHessian.numRsds = 3;
    l.ctx->lsqRsdRoutines[QBX_LSQ_VECTOR] = reinterpret_cast<QBX_hostRoutine *>(vecResidual);
    vecFailAt = c.failAt;
    vecFailCode = c.code;
    double x = 5, obj = 0, r[3];
    // The residual array goes into the argument that otherwise receives constraint values, so it
    // needs numRsds elements.
    int rc = callbackForFC(l.ctx, 1, &x, nullptr, &obj, r, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, c.result) << c.failAt << " " << c.code;
    if (c.result == 0) {
      // At x = 5 the residuals are 5, 4 and 3, and the objective is half their sum of squares, 25.
      EXPECT_DOUBLE_EQ(obj, 0.5 * (25 + 16 + 9));
    }
  }
}

// ---- second derivatives

TEST(HessianDriver, FailedHessianRoutineEndsTheSolve) {
  // A failed routine: -500, and the message names the routine's own code. A stop request: -504,
  // no error message.
  for (int code : {-7, -504}) {
    TestHost host;
    bindProblem<HS71>(host);
    // hostHess returns this code before it writes any value.
    host.hessFailCode = code;
    TestModel tm;
    tm.build(host, 1);
    // The multipliers take m + n = 6 entries, those of the constraints first.
    std::vector<double> x = {1, 5, 5, 1}, lambda(6, 1.0), hess(static_cast<size_t>(tm.kc->nnzH));
    int ok = protectedCall(tm.kc, [&] {
      return callbackForH(tm.kc, EVALH, x.data(), lambda.data(), nullptr, nullptr, nullptr, nullptr, hess.data(),
                          nullptr, nullptr);
    });
    // This driver reports success as 1 and failure as 0, the reverse of the function driver; the
    // reason is found in returnCode.
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(tm.kc->returnCode, code == -504 ? -504 : -500);
    EXPECT_EQ(tm.kc->solveState, 5);
    const std::string text = "ERROR: User routine for hess_callback returned " + std::to_string(code) +
                             ".\n"
                             "       Could not evaluate second derivatives at the current point.\n"
                             "       No further progress can be made.\n";
    if (code == -504)
      EXPECT_EQ(tm.out.find("ERROR:"), std::string::npos) << tm.out;
    else
      EXPECT_NE(tm.out.find(text), std::string::npos) << tm.out;
  }
}

// Hessian and Hessian-vector products of the Lagrangian, with and without the objective's part,
// against the dual-number Hessian.
TEST(HessianDriver, ProductsAndNoObjectiveRequests) {
  TestHost host;
  bindProblem<TRIG5>(host);
  TestModel tm;
  tm.build(host, 1);
  const int n = tm.n;
  std::vector<double> x = {0.3, -1.2, 0.7, 2.0, -0.4}, lambda = {1.5, -0.5, 0, 0, 0, 0, 0};
  std::vector<double> zero(2, 0.0), v = {1, 2, -1, 0.5, 3};
  // With zero multipliers exactAt yields the objective's Hessian alone, so subtracting it from the
  // full one leaves the constraints' part.
  Exact full = exactAt<TRIG5>(x.data(), lambda.data());
  Exact obj = exactAt<TRIG5>(x.data(), zero.data());
  for (int request : {EVALHV, EVALHV_NO_F}) {
    tm.kc->workingHessopt = 5;
    // hv carries the direction in and the product out, so each request needs a fresh copy of v.
    std::vector<double> hv = v;
    ASSERT_EQ(callbackForH(tm.kc, request, x.data(), lambda.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                           hv.data(), nullptr),
              1);
    for (int r = 0; r < n; ++r) {
      double want = 0;
      for (int c = 0; c < n; ++c) {
        double h = full.H[r * n + c] - (request == EVALHV_NO_F ? obj.H[r * n + c] : 0.0);
        want += h * v[c];
      }
      EXPECT_NEAR(hv[r], want, 1e-12 * (1 + std::fabs(want)));
    }
  }
  // Products with and without the objective's part are both counted.
  EXPECT_EQ(tm.kc->numHVEvals, 2);
}

// A node subproblem whose objective was replaced: the objective's part disappears from the
// Hessian and the caller's multipliers are left exactly as they were.
TEST(HessianDriver, NodeObjectiveRemovalKeepsTheMultipliers) {
  TestHost host;
  bindProblem<HS71>(host);
  TestModel tm;
  tm.build(host, 1);
  QBX_context *kc = tm.kc;
  kc->isNodeSubproblem = 1;
  kc->objType = 0;
  ASSERT_NE(kc->cTypes, nullptr);
  kc->cTypes[0] = kc->cTypes[1] = 0;
  MINLP_childUserData u = {};
  u.replaceObjBySum = 1;
  u.n0 = 4;
  u.m0 = 2;
  u.hessNnz = kc->nnzH;
  u.nEnd = 4;
  // One context plays both the node subproblem and the mixed-integer parent.
  u.mipContext = kc;
  std::vector<double> x = {1, 5, 5, 1}, lambda = {0.3, -1.7, 0, 0, 0, 0};
  const std::vector<double> lambdaBefore = lambda;
  std::vector<double> hess(static_cast<size_t>(kc->nnzH));
  ASSERT_EQ(callbackForH(kc, EVALH, x.data(), lambda.data(), nullptr, nullptr, nullptr, nullptr, hess.data(), nullptr,
                         &u),
            1);
  // Compared bit for bit: multipliers scaled and scaled back with a rounding difference would fail
  // as well.
  EXPECT_EQ(0, memcmp(lambda.data(), lambdaBefore.data(), lambda.size() * sizeof(double)));
  Exact withCons = exactAt<HS71>(x.data(), lambda.data());
  std::vector<double> zero(2, 0.0);
  Exact objOnly = exactAt<HS71>(x.data(), zero.data());
  for (int64_t k = 0; k < kc->nnzH; ++k) {
    int r = kc->hessIndexRows[k], c = kc->hessIndexCols[k];
    // Entry (0,0), for example: the objective contributes 2 and the second constraint -1.7 * 2, so
    // the full value is -1.4 and the expected one -3.4.
    double want = withCons.H[r * 4 + c] - objOnly.H[r * 4 + c];
    EXPECT_NEAR(hess[static_cast<size_t>(k)], want, 1e-12 * (1 + std::fabs(want))) << r << "," << c;
  }
  // No relevant nonzero multiplier: the result is zero.
  std::vector<double> none(6, 0.0);
  // hess still holds the values of the previous request, so a driver that returned early without
  // clearing it would be caught.
  ASSERT_EQ(callbackForH(kc, EVALH, x.data(), none.data(), nullptr, nullptr, nullptr, nullptr, hess.data(), nullptr,
                         &u),
            1);
  for (double h : hess) EXPECT_EQ(h, 0.0);
  // The replaced objective and its gradient.
  std::vector<double> c(2);
  double obj = 0;
  // The problem's own objective at this point is 1 * 1 * (1 + 5 + 5) + 5 = 16, so a zero shows
  // that it was really replaced.
  ASSERT_EQ(callbackForFC(kc, 1, x.data(), nullptr, &obj, c.data(), nullptr, nullptr, nullptr, nullptr, &u), 0);
  EXPECT_EQ(obj, 0.0);  // no auxiliary variables: the sum is empty
}

int newptCode = 0;
int newpt(QBX_context *, const double *, const double *, void *) { return newptCode; }

TEST(NewpointDriver, StopAndFailure) {
  TestHost host;
  bindProblem<HS6>(host);
  TestModel tm;
  tm.build(host, 1);
  ASSERT_EQ(QB_set_newpt_callback(tm.kc, newpt, nullptr), 0);
  double x[2] = {0, 0}, lambda[3] = {0, 0, 0};
  newptCode = -504;
  tm.kc->debug = 1;
  // The driver returns 0 for a stop request and for a failure alike, so the outcome has to be read
  // from returnCode: -504 is kept, while -3 becomes -500.
  EXPECT_EQ(callbackForNewpoint(tm.kc, tm.kc, x, lambda, 0.0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(tm.kc->returnCode, -504);
  EXPECT_NE(tm.out.find("\nEXIT: User routine for newptCallback returned -504.\n"), std::string::npos);
  newptCode = -3;
  EXPECT_EQ(callbackForNewpoint(tm.kc, tm.kc, x, lambda, 0.0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(tm.kc->returnCode, -500);
  EXPECT_NE(tm.out.find("ERROR: User routine for newptCallback returned -3.\n       User's newpoint operation failed.\n"),
            std::string::npos);
  // The code is shared file state, so it is put back for later users of newpt.
  newptCode = 0;
}

// ---- evaluation at the start point

TEST(StartPointEvaluation, UndefinedConstraintIsSoftAndSuccessSetsTheState) {
  TestHost host;
  bindProblem<HS71>(host);
  // hostFunc plants the NaN in the objective of its first call only, so the same request succeeds
  // when repeated.
  host.failAt = 1;
  host.failNaN = true;
  TestModel tm;
  tm.build(host, 1);
  QBX_context *kc = tm.kc;
  const double x0[4] = {1, 5, 5, 1};
  // The driver takes the start point from the context, not from an argument.
  memcpy(kc->x, x0, sizeof x0);
  // 7 is a marker: it must survive the failed evaluation, and success replaces it with 2.
  int32_t state = 7;
  EXPECT_EQ(protectedCall(kc, [&] { return callbackEvalFCGAatX0(kc, &state, 1); }), -2);
  EXPECT_EQ(state, 7);
  EXPECT_EQ(kc->eval.evalOk, 0);
  EXPECT_EQ(protectedCall(kc, [&] { return callbackEvalFCGAatX0(kc, &state, 1); }), 0);
  EXPECT_EQ(state, 2);
  std::vector<double> zero(2, 0.0);
  Exact e = exactAt<HS71>(x0, zero.data());
  // The results land in the context's own arrays, which build allocated.
  EXPECT_DOUBLE_EQ(kc->objValue, e.f);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(kc->objGradValues[i], e.g[i]);
}

}  // namespace
