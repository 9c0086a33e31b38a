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

// The same model with other routines: eval serves the values and first derivatives, hess the
// Hessian requests, and both get user as their user pointer.
int buildProblemModelWith(QBX_context *kc, const TestProblem &p, QB_eval_callback *eval, QB_eval_callback *hess,
                          void *user, QB_callback **cb = nullptr);

// A least-squares model of p: its variables with the start point, its residuals and one
// residual callback with the dense residual Jacobian (userParams is p, which must outlive the
// context). 0, or the first nonzero return code of the QB_ calls.
int buildLeastSquaresModel(QBX_context *kc, const LeastSquaresProblem &p);

}  // namespace qbtest
