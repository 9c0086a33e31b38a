// What QB_solve returns when a host routine fails: each failure code and each undefined value
// (NaN, infinity), from each kind of routine (function, gradient, Hessian, residual), at its
// first call, at one later call and at every call.
//
// The codes: a stop request (-504) stops the solve and comes back as -504 from every routine; an
// evaluation error (-502, or an undefined value) of a function or residual evaluation is soft
// (a perturbed start point is tried, a trial step is shortened) and ends the solve with -502
// only when it persists; an evaluation error of a derivative ends the solve with -502; an
// undefined Hessian entry is replaced by 0 and the solve goes on; any other negative code is a
// failed routine, -500, and the error message names the code the routine returned.
#include <gtest/gtest.h>

#include <math.h>

#include <limits>
#include <string>

#include "problem_model.h"
#include "test_problem.h"

namespace {

enum class Kind { Function, Gradient, Hessian, Residual };
enum class When { First, Later, Every, FromSecond };

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kUndefined = 1;  // the routine succeeds but writes a NaN or an infinity
constexpr int kLaterCall = 3;  // "one later call": the third call of that kind

const char *kindName(Kind k) {
  switch (k) {
    case Kind::Function:
      return "function";
    case Kind::Gradient:
      return "gradient";
    case Kind::Hessian:
      return "Hessian";
    default:
      return "residual";
  }
}
const char *whenName(When w) { return w == When::First ? "first" : w == When::Later ? "later" : "every"; }

// The name the error message gives the routine of each kind.
const char *messageName(Kind k) {
  switch (k) {
    case Kind::Gradient:
      return "grad_callback";
    case Kind::Hessian:
      return "hess_callback";
    default:
      return "func_callback";
  }
}

struct Fault {
  Kind kind;
  When when;
  int code;             // the routine's result, or kUndefined
  double value = 0.0;   // the undefined value written with kUndefined
  int calls = 0;        // calls of this kind so far
  int lastCall = 0;     // When::FromSecond: the last call that fails
  const qbtest::TestProblem *problem = nullptr;

  bool firesNow() {
    ++calls;
    return when == When::Every || (when == When::First && calls == 1) || (when == When::Later && calls == kLaterCall) ||
           (when == When::FromSecond && calls >= 2 && calls <= lastCall);
  }
};

Kind kindOf(int request) {
  switch (request) {
    case EVALFC:
    case EVALFCGA:
      return Kind::Function;
    case EVALGA:
      return Kind::Gradient;
    case EVALRSD:
      return Kind::Residual;
    default:
      return Kind::Hessian;
  }
}

// The NLP routine: the test problem's own evaluation, with the fault injected.
int faultyRoutine(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  Fault &f = *static_cast<Fault *>(user);
  const int rc = qbtest::problemEvalCallback(kc, cb, req, res, const_cast<qbtest::TestProblem *>(f.problem));
  if (kindOf(req->type) != f.kind || !f.firesNow()) return rc;
  if (f.code != kUndefined) return f.code;
  double *target = res->obj != nullptr ? res->obj
                   : res->objGrad != nullptr ? res->objGrad
                   : res->hess != nullptr ? res->hess
                                          : res->hessVec;
  target[0] = f.value;
  return rc;
}

// Least squares: r0 = x0 - 1 + x1^2 / 10, r1 = x1 - 2; minimum 0 at (0.6, 2).
int leastSquaresRoutine(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *user) {
  Fault &f = *static_cast<Fault *>(user);
  const int rc = qbtest::smallLeastSquaresEval(req, res);
  if (rc != 0 || req->type != EVALRSD) return rc;
  if (!f.firesNow()) return 0;
  if (f.code != kUndefined) return f.code;
  res->rsd[0] = f.value;
  return 0;
}

qbtest::TestProblem &hs71() {
  static qbtest::TestProblem p = qbtest::hockSchittkowski("HS71");
  return p;
}

int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return static_cast<int>(std::string(s).size());
}

int buildNlp(QBX_context *kc, Fault *f) {
  const qbtest::TestProblem &p = hs71();
  f->problem = &p;
  return qbtest::buildProblemModelWith(kc, p, faultyRoutine, faultyRoutine, f, 0);
}

int buildLeastSquares(QBX_context *kc, Fault *f) {
  return qbtest::buildSmallLeastSquaresModel(kc, leastSquaresRoutine, f);
}

struct Row {
  Kind kind;
  When when;
  int code;
  double value;
  int expected;
};

// The code each case must end with.
int expectedCode(Kind kind, When when, int code) {
  if (code == QB_RC_STOPPED_BY_USER) return QB_RC_STOPPED_BY_USER;
  const bool evalError = code == QB_RC_EVALUATION_FAILURE || code == kUndefined;
  if (kind == Kind::Function || kind == Kind::Residual) {
    if (evalError) return when == When::Every ? QB_RC_EVALUATION_FAILURE : 0;
    return QB_RC_CALLBACK_FAILURE;
  }
  if (kind == Kind::Hessian && code == kUndefined) return 0;  // the entry becomes 0
  // A gradient routine failing at its first call only (the start-point evaluation for presolve)
  // switches presolve off, and the solve goes on.
  // That evaluation is not checked for undefined values; the barrier evaluates again.
  if (kind == Kind::Gradient && when == When::First) return 0;
  return evalError ? QB_RC_EVALUATION_FAILURE : QB_RC_CALLBACK_FAILURE;
}

}  // namespace

TEST(CallbackResults, EveryFailureOfEveryRoutineEndsWithItsCode) {
  const Kind kinds[] = {Kind::Function, Kind::Gradient, Kind::Hessian, Kind::Residual};
  const When whens[] = {When::First, When::Later, When::Every};
  struct Result {
    int code;
    double value;
  } results[] = {{-1, 0.0},
                 {QB_RC_CALLBACK_FAILURE, 0.0},
                 {QB_RC_EVALUATION_FAILURE, 0.0},
                 {QB_RC_NO_MEMORY, 0.0},  // the host's own -503 is a failed routine, not our memory
                 {QB_RC_STOPPED_BY_USER, 0.0},
                 {-77, 0.0},
                 {kUndefined, kNaN},
                 {kUndefined, kInf},
                 {kUndefined, -kInf}};
  std::string mismatches;
  for (Kind kind : kinds)
    for (When when : whens)
      for (const Result &r : results) {
        const std::string label = std::string(kindName(kind)) + " routine, " + whenName(when) + " call, " +
                                  (r.code == kUndefined ? "value " + std::to_string(r.value)
                                                        : "code " + std::to_string(r.code));
        Fault fault{kind, when, r.code, r.value};
        std::string out;
        QBX_context *kc = nullptr;
        ASSERT_EQ(QB_new(&kc), 0);
        ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
        ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
        ASSERT_EQ(kind == Kind::Residual ? buildLeastSquares(kc, &fault) : buildNlp(kc, &fault), 0);
        const int rc = QB_solve(kc);
        const int want = expectedCode(kind, when, r.code);
        int status = 1;
        double obj = 0.0, x[4], lambda[6];
        EXPECT_EQ(QB_get_solution(kc, &status, &obj, x, lambda), 0);
        std::string wrong;
        if (fault.calls < (when == When::Later ? kLaterCall : 1)) wrong += " routine called too rarely;";
        if (rc != want) wrong += " returned " + std::to_string(rc) + " instead of " + std::to_string(want) + ";";
        if (status != rc) wrong += " status " + std::to_string(status) + ";";
        // A solve that ends well reaches the optimum all the same.
        const double fStar = kind == Kind::Residual ? 0.0 : hs71().fStar;
        if (rc == 0 && !(fabs(obj - fStar) <= 1e-5 * (1.0 + fabs(fStar))))
          wrong += " objective " + std::to_string(obj) + ";";
        if (want == QB_RC_CALLBACK_FAILURE) {
          const std::string line =
              std::string("ERROR: User routine for ") + messageName(kind) + " returned " + std::to_string(r.code) + ".\n";
          if (out.find(line) == std::string::npos) wrong += " no line \"" + line.substr(0, line.size() - 1) + "\";";
        }
        if (!wrong.empty()) mismatches += label + ":" + wrong + "\n";
        QB_free(&kc);
      }
  EXPECT_EQ(mismatches, "");
}

// The start point's evaluation for presolve is the function routine's second call. A failure
// there turns presolve off; the solve then evaluates its start point again rather than taking
// the values the failed call left behind: a routine that failed once reaches the optimum, one
// that keeps failing ends with -500. (Before, the barrier started from the objective 0 that the
// failed call left, where it is 10, and the run ended at once with -102 or -101.)
namespace {

struct FailingQuadratic {
  int calls = 0;
  int lastFailing = 0;  // calls 2..lastFailing of the function routine return failCode
  int failCode = -7;
};

// (x0 - 3)^2 + x1^2, minimum 0 at (3, 0); the start point (0, 1).
int failingQuadratic(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *user) {
  FailingQuadratic &q = *static_cast<FailingQuadratic *>(user);
  const double *x = req->x;
  if (req->type == EVALFC) {
    ++q.calls;
    if (q.calls >= 2 && q.calls <= q.lastFailing) return q.failCode;
    *res->obj = (x[0] - 3) * (x[0] - 3) + x[1] * x[1];
    return 0;
  }
  if (req->type == EVALGA) {
    res->objGrad[0] = 2 * (x[0] - 3);
    res->objGrad[1] = 2 * x[1];
    return 0;
  }
  return -1;
}

}  // namespace

TEST(CallbackResults, AFunctionFailureAtThePresolveEvaluationIsEvaluatedAgain) {
  struct Case {
    int lastFailing;
    int algorithm;
    int expected;
  } cases[] = {{2, 1, 0}, {2, 2, 0}, {2, 3, 0}, {2, 4, 0}, {1000, 1, QB_RC_CALLBACK_FAILURE},
               {1000, 3, QB_RC_CALLBACK_FAILURE}};
  for (const Case &k : cases) {
    SCOPED_TRACE("failing calls 2.." + std::to_string(k.lastFailing) + ", algorithm " + std::to_string(k.algorithm));
    FailingQuadratic q;
    q.lastFailing = k.lastFailing;
    std::string out;
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", k.algorithm), 0);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_HESSOPT, QB_HESSOPT_BFGS), 0);
    ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
    const double x0[2] = {0.0, 1.0};
    ASSERT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
    QB_callback *cb = nullptr;
    ASSERT_EQ(QB_add_eval_callback_one(kc, -1, failingQuadratic, &cb), 0);
    ASSERT_EQ(QB_set_cb_user_params(kc, cb, &q), 0);
    ASSERT_EQ(QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, 0, nullptr, nullptr, failingQuadratic), 0);
    EXPECT_EQ(QB_solve(kc), k.expected);
    EXPECT_NE(out.find("WARNING: Evaluation error in Quembra presolver.\n"), std::string::npos);
    EXPECT_NE(out.find("ERROR: User routine for func_callback returned -7.\n"), std::string::npos);
    if (k.expected == 0) {
      int status = 1;
      double obj = 1.0, x[2], lambda[2];
      EXPECT_EQ(QB_get_solution(kc, &status, &obj, x, lambda), 0);
      EXPECT_NEAR(obj, 0.0, 1e-8);
      EXPECT_NEAR(x[0], 3.0, 1e-4);
    }
    QB_free(&kc);
  }
}

// A stop (-504) asked for at that evaluation ends the solve at the start point with the start
// point's own values: before, the getters gave the objective 0 (and the constraint value 0) that
// the cut-off evaluation had left, beside x0.
TEST(CallbackResults, AStopAtThePresolveEvaluationReturnsTheStartPointsValues) {
  FailingQuadratic q;
  q.lastFailing = 2;
  q.failCode = QB_RC_STOPPED_BY_USER;
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  const double x0[2] = {0.0, 1.0};
  ASSERT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
  ASSERT_EQ(QB_add_cons(kc, 1, nullptr), 0);
  ASSERT_EQ(QB_set_con_upbnd(kc, 0, 10.0), 0);
  ASSERT_EQ(QB_add_con_linear_term(kc, 0, 0, 1.0), 0);
  ASSERT_EQ(QB_add_con_linear_term(kc, 0, 1, 2.0), 0);
  QB_callback *cb = nullptr;
  ASSERT_EQ(QB_add_eval_callback_one(kc, -1, failingQuadratic, &cb), 0);
  ASSERT_EQ(QB_set_cb_user_params(kc, cb, &q), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, 0, nullptr, nullptr, failingQuadratic), 0);
  EXPECT_EQ(QB_solve(kc), QB_RC_STOPPED_BY_USER);
  EXPECT_EQ(q.calls, 2);
  int status = 0;
  double obj = 0.0, x[2], lambda[3], c = 0.0;
  EXPECT_EQ(QB_get_solution(kc, &status, &obj, x, lambda), 0);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 1.0);
  EXPECT_EQ(obj, 10.0);  // (0 - 3)^2 + 1^2
  EXPECT_EQ(QB_get_con_values_all(kc, &c), 0);
  EXPECT_EQ(c, 2.0);  // 0 + 2 * 1
  QB_free(&kc);
}
