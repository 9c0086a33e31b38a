// Builds a test problem into a context through the public QB_ interface: its variables with
// bounds and start point, its constraints with bounds, and one evaluation callback for the
// objective and every constraint with exact gradient, Jacobian and Hessian routines.
//
// The callback reads the problem through its user pointer: the problem must outlive the
// context (or at least every evaluation through it).
#pragma once

extern "C" {
#include "xquembra.h"
}
#include <vector>

#include "stall_problems.h"
#include "test_problem.h"

namespace qbtest {

// The evaluation routine the builder registers (values, first derivatives and Hessian requests
// alike); userParams is the TestProblem. Non-finite results give QB_RC_EVALUATION_FAILURE.
int problemEvalCallback(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res,
                        void *userParams);

// 0, or the first nonzero return code of the QB_ calls. cb (when not null) receives the
// callback structure.
int buildProblemModel(QBX_context *kc, const TestProblem &p, QB_callback **cb = nullptr);

// A new context with the model of p, printing nothing and set to the given algorithm; 0, or the
// first nonzero return code of the QB_ calls (*kc is then freed and null).
int newQuietModel(QBX_context **kc, const TestProblem &p, int algorithm);

// One quiet solve of p's model with the given algorithm and presolve option: the return code of
// QB_solve (or of the model's set-up) and the point and multipliers QB_get_solution hands out.
struct QuietSolve {
  int rc = 0;
  double obj = 0.0;
  std::vector<double> x;       // n
  std::vector<double> lambda;  // m constraint multipliers, then n bound multipliers
};
QuietSolve solveQuietly(const TestProblem &p, int algorithm, int presolve);
// QB_solve on the model kc holds and what QB_get_solution then hands out (the context stays).
QuietSolve solveAndRead(QBX_context *kc);

// The same model with other routines: eval serves the values and first derivatives, hess the
// Hessian requests, and both get user as their user pointer. gradopt is the callback's gradient
// option; 0 leaves it unset, for the solve to choose.
int buildProblemModelWith(QBX_context *kc, const TestProblem &p, QB_eval_callback *eval, QB_eval_callback *hess,
                          void *user, int gradopt = 1, QB_callback **cb = nullptr);

// Largest violation of p's variable bounds and constraint bounds at x (n entries), from the
// problem's own constraint functions; 0 when x is feasible. Bounds at kInf are no bounds.
double maxBoundViolation(const TestProblem &p, const double *x);

// A small least-squares problem: r0 = x0 - 1 + x1^2 / 10, r1 = x1 - 2, start (-1, 1), minimum 0
// at (0.6, 2). The evaluation serves EVALRSD and EVALRSDJAC (0) and fails any other request.
int smallLeastSquaresEval(const QB_eval_request *req, QB_eval_result *res);
// Its model with routine as the residual and residual-Jacobian routine; user (when not null)
// becomes the callback's user pointer. 0, or the first nonzero return code of the QB_ calls.
int buildSmallLeastSquaresModel(QBX_context *kc, QB_eval_callback *routine, void *user);

// A least-squares model of p: its variables with the start point, its residuals and one
// residual callback with the dense residual Jacobian (userParams is p, which must outlive the
// context). 0, or the first nonzero return code of the QB_ calls.
int buildLeastSquaresModel(QBX_context *kc, const LeastSquaresProblem &p);

// A test problem as the older interface sees it: the Jacobian and Hessian patterns sorted by
// (row, column), as QBX_init_problem takes them, with the map from each sorted entry back to the
// problem's own entry. The three routines below serve QBX_set_func_callback,
// QBX_set_grad_callback and QBX_set_hess_callback with the host as their user pointer (the host
// must outlive the solve).
struct OlderInterfaceHost {
  const TestProblem *p = nullptr;
  std::vector<int> jacCons, jacVars, hessRows, hessCols;
  std::vector<long> jacFrom, hessFrom;
  std::vector<double> work;
};
OlderInterfaceHost makeOlderInterfaceHost(const TestProblem &p);
int olderInterfaceFunc(int, int, int, int, int, const double *x, const double *, double *obj, double *c, double *,
                       double *, double *, double *, void *user);
int olderInterfaceGrad(int, int, int, int, int, const double *x, const double *, double *, double *, double *objGrad,
                       double *jac, double *, double *, void *user);
int olderInterfaceHess(int request, int, int, int, int, const double *x, const double *lambda, double *, double *,
                       double *, double *, double *hess, double *, void *user);

// Cone models with analytic optima (coneModelOptimum), built through L2-norm constraints:
// 0: cones of sizes 4 and 3 coupled by one row: min t1 + t2 s.t. ||x - a|| <= t1,
//    ||y - b|| <= t2, x1 + y1 = 0, a = (1, 2, 2), b = (3, 4): optimum |a1 + b1| = 4.
// 1: min t s.t. ||(x1 - 1, x2 - 1)|| <= t, x1 + x2 = 4: optimum sqrt(2).
int buildConeModel(QBX_context *kc, int which);
double coneModelOptimum(int which);

}  // namespace qbtest
