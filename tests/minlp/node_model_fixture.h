// Parents of node subproblems for the node-model and forwarding tests: a shared test problem as
// the mixed-integer model, given through the older interface (host routines that evaluate the
// problem's formulas) or through the current one, and nodes with branchings below the root.
#pragma once

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "api/lifecycle.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "minlp/lincons.h"
#include "minlp/minlp_node.h"
#include "minlp/minlp_subproblem.h"
#include "minlp/node_branching.h"
#include "minlp/node_model.h"
#include "problem_model.h"
#include "test_problem.h"
#include "xquembra.h"

namespace qbtest {

// What the older interface's host routines of a parent evaluate, and what they saw.
struct OlderHost {
  const TestProblem *problem = nullptr;
  int fcResult = 0;  // returned by the function routine after it filled its values
  std::atomic<int> hessianRequests{0};
  std::atomic<int> lastHessianRequest{0};
  std::atomic<int> functionCalls{0};
};

// Hessian of sigma f + sum lambda_i c_i of p in its pattern order; for a product request the
// product with hessVec (which holds the vector on entry).
inline void hostHessian(const TestProblem &p, int request, const double *x, const double *lambda, double *hess,
                        double *hessVec) {
  const double sigma = request == EVALH_NO_F || request == EVALHV_NO_F ? 0.0 : 1.0;
  std::vector<double> values(p.hessRows.size());
  if (!values.empty()) p.hessian(p, x, sigma, lambda, values.data());
  if (request == EVALH || request == EVALH_NO_F) {
    std::copy(values.begin(), values.end(), hess);
    return;
  }
  std::vector<double> v(hessVec, hessVec + p.n), out(static_cast<size_t>(p.n), 0.0);
  for (size_t k = 0; k < values.size(); ++k) {
    const int r = p.hessRows[k], c = p.hessCols[k];
    out[r] += values[k] * v[c];
    if (r != c) out[c] += values[k] * v[r];
  }
  std::copy(out.begin(), out.end(), hessVec);
}

inline int olderFunction(int, int, int, int64_t, int64_t, const double *x, const double *, double *obj, double *c,
                         double *, double *, double *, double *, void *user) {
  OlderHost *h = static_cast<OlderHost *>(user);
  const TestProblem &p = *h->problem;
  h->functionCalls.fetch_add(1);
  *obj = p.objective(p, x);
  if (p.m > 0) p.constraints(p, x, c);
  return h->fcResult;
}

inline int olderGradient(int, int, int, int64_t, int64_t, const double *x, const double *, double *, double *,
                         double *objGrad, double *jac, double *, double *, void *user) {
  const TestProblem &p = *static_cast<OlderHost *>(user)->problem;
  p.gradient(p, x, objGrad);
  if (p.m > 0) p.jacobian(p, x, jac);
  return 0;
}

inline int olderHessian(int request, int, int, int64_t, int64_t, const double *x, const double *lambda, double *,
                        double *, double *, double *, double *hess, double *hessVec, void *user) {
  OlderHost *h = static_cast<OlderHost *>(user);
  h->hessianRequests.fetch_add(1);
  h->lastHessianRequest.store(request);
  hostHessian(*h->problem, request, x, lambda, hess, hessVec);
  return 0;
}

inline const MINLP_childOps *nodeModelOps() {
  static const MINLP_childOps ops = {newModelSubContext, QB_free,   QBX_free, minlpCallbackFC, minlpCallbackGA,
                                     minlpCallbackH,     nullptr,   nullptr,  QBX_restart,
                                     QB_solve,           QBX_solve, nullptr, nullptr};
  return &ops;
}

// Tight tolerances, so that two solves of the same continuous problem agree closely.
inline void tightTolerances(QBX_context *ctx) {
  ctx->feastol = ctx->opttol = 1e-12;
  ctx->feastolabs = ctx->opttolabs = 1e-11;
}

// The model's variable types: integer for each variable listed (binary where its bounds are
// [0, 1]).
inline void giveTypes(QBX_context *ctx, const std::vector<int> &types) {
  ASSERT_EQ(runProtected(ctx, [&] {
    freeIntArray(&ctx->xTypes);
    allocIntArray(ctx, &ctx->xTypes, types.size());
    for (size_t j = 0; j < types.size(); ++j) ctx->xTypes[j] = types[j];
    return 0;
  }), 0);
}

class NodeModelTest : public ::testing::Test {
 protected:
  static int capture(const char *text, void *user) {
    static_cast<std::string *>(user)->append(text);
    return 0;
  }
  void TearDown() override { releaseAll(); }
  void releaseAll() {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) NODEfree(*it, 1, 0);
    nodes.clear();
    LINCONSfree(&store);
    if (parent != nullptr) {
      EXPECT_EQ(parent->modelMode ? QB_free(&parent) : QBX_free(&parent), 0);
    }
  }
  // The mixed-integer model p in a parent of the older interface (its host routines evaluate
  // p's formulas) or of the current interface.
  void makeParent(const TestProblem &p, bool older, const std::vector<int> &types,
                  std::vector<int> conTypes = std::vector<int>()) {
    host.problem = &p;
    if (conTypes.empty()) conTypes.assign(static_cast<size_t>(p.m), 0);
    if (older) {
      parent = QBX_new_puts(capture, &out);
      ASSERT_NE(parent, nullptr);
      ASSERT_EQ(QBX_init_problem64(parent, p.n, 0, 0, p.xl.data(), p.xu.data(), p.m, conTypes.data(),
                                   p.cl.data(), p.cu.data(), p.nnzJac(), p.jacCols.data(), p.jacRows.data(),
                                   p.nnzHess(), p.hessRows.data(), p.hessCols.data(), p.x0.data(), nullptr),
                0);
      ASSERT_EQ(QBX_set_func_callback64(parent, olderFunction), 0);
      ASSERT_EQ(QBX_set_grad_callback64(parent, olderGradient), 0);
      ASSERT_EQ(QBX_set_hess_callback64(parent, olderHessian), 0);
      // The mixed-integer solve resolves the working options before the tree runs.
      parent->workingHessopt = parent->hessopt == 0 ? 1 : parent->hessopt;
    } else {
      ASSERT_EQ(QB_new(&parent), 0);
      ASSERT_EQ(QB_set_puts_callback(parent, capture, &out), 0);
      ASSERT_EQ(buildProblemModel(parent, p), 0);
      // The mixed-integer solve runs on a prepared model (QB_solve prepares and commits it before
      // the tree runs); a continuous solve of the model does the same here.
      tightTolerances(parent);
      EXPECT_EQ(QB_solve(parent), 0);
      // As in the mixed-integer solve, the parent's point is the host's start point.
      ASSERT_EQ(QB_set_var_primal_init_values_all(parent, p.x0.data()), 0);
      out.clear();
    }
    tightTolerances(parent);
    if (getenv("QB_NODE_DEBUG") != nullptr) {
      parent->mip_outsub = 2;
      parent->mip_outlevel = 3;
    }
    readyParent(types);
  }
  // The variable types, the mixed-integer solve's timers and an empty appended-rows store.
  void readyParent(const std::vector<int> &types) {
    giveTypes(parent, types);
    startTimer(parent->timerRecord, QBX_TIMER_MIP);
    startCpuTimer(parent->timerRecord, QBX_CPU_TIMER_MIP);
    ASSERT_EQ(runProtected(parent, [&] {
      LINCONScreate(parent->numVars, parent->numCons, parent, &store);
      return 0;
    }), 0);
  }
  // A node under up (null: the root).
  MINLP_node *newNode(MINLP_node *up) {
    MINLP_node *node = nullptr;
    EXPECT_EQ(runProtected(parent, [&] {
      node = NODEcreate(parent, up == nullptr ? -1 : static_cast<int>(nodes.size()), 0, nullptr, 0);
      NODEinit(parent, node, up, 0, parent->mip_outsub, 0);
      return 0;
    }), 0);
    nodes.push_back(node);
    return node;
  }
  MINLP_node *branchVar(MINLP_node *up, int j, int dir, double lo, double hi) {
    MINLP_node *node = newNode(up);
    EXPECT_EQ(NODEsetVarBranch(node, parent, j, dir, parent->xLoBnds, parent->xUpBnds, lo, hi, nullptr), 0);
    return node;
  }
  MINLP_node *branchGub(MINLP_node *up, int con, const std::vector<int32_t> &zero, const std::vector<int32_t> &one) {
    MINLP_node *node = newNode(up);
    EXPECT_EQ(NODEsetGubBranch(node, parent, 0, con, static_cast<int32_t>(zero.size()), zero.data(),
                               static_cast<int32_t>(one.size()), one.data()),
              0);
    return node;
  }
  // Runs a construction as the mixed-integer solve does: inside a protected call of the parent.
  template <class F>
  int build(F &&f) {
    int result = 0;
    int rc = runProtected(parent, [&] {
      result = f();
      return 0;
    });
    return rc != 0 ? rc : result;
  }
  // Solves the node's child; its objective and point into obj and x. The solve's code.
  int solveChild(MINLP_node *node, double *obj, std::vector<double> *x) {
    QBX_context *child = node->childContext;
    int rc;
    if (child->modelMode) {
      if (getenv("QB_NODE_DEBUG") != nullptr) node->subproblem->echoToParent = 1;
      rc = QB_solve(child);
      int status = 0;
      x->assign(static_cast<size_t>(child->numVars), 0.0);
      std::vector<double> lambda(static_cast<size_t>(child->numVars + child->numCons));
      EXPECT_EQ(QB_get_solution(child, &status, obj, x->data(), lambda.data()), 0);
    } else {
      node->subproblem->hostUserParams = &host;
      if (getenv("QB_NODE_DEBUG") != nullptr) node->subproblem->echoToParent = 1;
      rc = QBX_solve(child, node->subX, node->subLambda, 0, obj, node->subC, node->subObjGrad, node->subJac,
                     node->subHess, node->subHessVec, node->subproblem);
      x->assign(node->subX, node->subX + child->numVars);
    }
    return rc;
  }

  QBX_context *parent = nullptr;
  OlderHost host;
  std::string out;
  std::vector<MINLP_node *> nodes;
  MINLP_lincons *store = nullptr;
};

// The continuous problem p with the bounds lo, up built by hand through the QB_ interface and
// solved by QB_solve: its code, objective and point.
inline int solveByHand(const TestProblem &p, const std::vector<double> &lo, const std::vector<double> &up,
                       double *obj, std::vector<double> *x) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return -1;
  int rc = buildProblemModel(kc, p);
  if (rc == 0) rc = QB_set_var_lobnds_all(kc, lo.data());
  if (rc == 0) rc = QB_set_var_upbnds_all(kc, up.data());
  if (rc == 0) rc = QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
  tightTolerances(kc);
  if (rc == 0) rc = QB_solve(kc);
  int status = 0;
  x->assign(static_cast<size_t>(p.n), 0.0);
  std::vector<double> lambda(static_cast<size_t>(p.n + p.m));
  QB_get_solution(kc, &status, obj, x->data(), lambda.data());
  QB_free(&kc);
  return rc;
}

}  // namespace qbtest
