// An evaluation routine over a shared test problem that can spoil chosen results, for tests of
// the failure paths of the algorithms' evaluations, and counts the requests that reach it.
#pragma once

#include <math.h>

#include <vector>

#include "problem_model.h"
#include "test_problem.h"
#include "xquembra.h"

namespace qbtest {

// What the routine spoils: gradient entry gradNaN and Jacobian entry jacNaN (callback pattern
// positions) in first-derivative results, Hessian entry hessNaN in Hessian results; a nonzero
// valueCode is what value requests return.
struct Spoiler {
  TestProblem p;
  int gradNaN = -1, hessNaN = -1;
  long jacNaN = -1;
  int valueCode = 0;
  int gradRequests = 0;
  int hessRequests = 0;
  int productRequests = 0;
  std::vector<double> lastLambda;  // host multipliers of the last Hessian request
};

inline int spoilingCallback(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res,
                            void *user) {
  Spoiler &q = *static_cast<Spoiler *>(user);
  if (q.valueCode != 0 && (req->type == EVALFC || req->type == EVALFCGA)) return q.valueCode;
  if (req->type == EVALGA || req->type == EVALFCGA) ++q.gradRequests;
  if (req->type == EVALH || req->type == EVALH_NO_F) ++q.hessRequests;
  if (req->type == EVALHV || req->type == EVALHV_NO_F) ++q.productRequests;
  if (req->lambda != nullptr) q.lastLambda.assign(req->lambda, req->lambda + q.p.m);
  const int rc = problemEvalCallback(kc, cb, req, res, &q.p);
  if (rc != 0) return rc;
  if (req->type == EVALGA || req->type == EVALFCGA) {
    if (q.gradNaN >= 0 && res->objGrad != nullptr) res->objGrad[q.gradNaN] = NAN;
    if (q.jacNaN >= 0 && res->jac != nullptr) res->jac[q.jacNaN] = NAN;
  }
  if ((req->type == EVALH || req->type == EVALH_NO_F) && q.hessNaN >= 0 && res->hess != nullptr)
    res->hess[q.hessNaN] = NAN;
  return 0;
}

}  // namespace qbtest
