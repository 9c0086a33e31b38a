// The forwarding routines of older-interface node children: what passes through from the host,
// the parts each kind adds (elastic variables, GUB rows, appended rows), the Hessian without the
// objective, and concurrent requests.
#include <omp.h>

#include <cmath>
#include <vector>

#include "minlp/node_model_fixture.h"
#include "minlp/node_test_problems.h"

namespace qbtest {
namespace {

class Forwarders : public NodeModelTest {
 protected:
  // Child arrays of the node's child sizes.
  struct Arrays {
    std::vector<double> x, lambda, c, grad, jac, hess, hv;
    double obj = 0.0;
  };
  Arrays arraysFor(const MINLP_node *node) {
    const MINLP_subproblem *sp = node->subproblem;
    Arrays a;
    a.x.assign(static_cast<size_t>(sp->childN), 0.0);
    a.lambda.assign(static_cast<size_t>(sp->childN + sp->childM), 0.0);
    a.c.assign(static_cast<size_t>(sp->childM), -99.0);
    a.grad.assign(static_cast<size_t>(sp->childN), -99.0);
    a.jac.assign(static_cast<size_t>(sp->childNnzJ), -99.0);
    a.hess.assign(static_cast<size_t>(sp->childNnzH > 0 ? sp->childNnzH : 1), -99.0);
    a.hv.assign(static_cast<size_t>(sp->childN), 0.0);
    return a;
  }
  int fc(MINLP_node *node, Arrays &a) {
    const MINLP_subproblem *sp = node->subproblem;
    return minlpCallbackFC(EVALFC, sp->childN, sp->childM, sp->childNnzJ, sp->childNnzH, a.x.data(), nullptr, &a.obj,
                           a.c.data(), a.grad.data(), a.jac.data(), nullptr, nullptr, node->subproblem);
  }
  int ga(MINLP_node *node, Arrays &a) {
    const MINLP_subproblem *sp = node->subproblem;
    return minlpCallbackGA(EVALGA, sp->childN, sp->childM, sp->childNnzJ, sp->childNnzH, a.x.data(), nullptr, &a.obj,
                           a.c.data(), a.grad.data(), a.jac.data(), nullptr, nullptr, node->subproblem);
  }
  int h(MINLP_node *node, Arrays &a, int request) {
    const MINLP_subproblem *sp = node->subproblem;
    return minlpCallbackH(request, sp->childN, sp->childM, sp->childNnzJ, sp->childNnzH, a.x.data(),
                          a.lambda.data(), &a.obj, a.c.data(), a.grad.data(), a.jac.data(), a.hess.data(), a.hv.data(),
                          node->subproblem);
  }
  // The feasibility child of the range-and-equality model for the assignment x0 = value.
  MINLP_node *feasibilityChild(int value) {
    const TestProblem &p = rangeEqualityModel();
    makeParent(p, true, {QBX_VARTYPE_INTEGER, 0, 0}, {0, 1, 0});
    MINLP_node *root = newNode(nullptr);
    const double values[3] = {static_cast<double>(value), 0, 0};
    EXPECT_EQ(build([&] { return NODEinitFeasFixedInt(parent, store, p.xl.data(), p.xu.data(), values, root, nodeModelOps()); }),
              1);
    root->subproblem->hostUserParams = &host;
    return root;
  }
};

// A model of ranges and equalities gets two elastic variables per constraint; the feasibility
// problem of a feasible assignment has optimal objective 0, that of an infeasible one does not.
TEST_F(Forwarders, FeasibilityChildOfRangesAndEqualities) {
  const TestProblem &p = rangeEqualityModel();
  struct Case {
    int value;
    bool feasible;
  } cases[] = {{1, true}, {3, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.value);
    MINLP_node *node = feasibilityChild(k.value);
    QBX_context *child = node->childContext;
    ASSERT_EQ(child->numVars, p.n + 2 * p.m);
    ASSERT_EQ(child->numCons, p.m);
    // The integer variable is fixed at its value; the elastic variables are nonnegative.
    EXPECT_EQ(child->xLoBnds[0], k.value);
    EXPECT_EQ(child->xUpBnds[0], k.value);
    for (int j = p.n; j < child->numVars; ++j) EXPECT_EQ(child->xLoBnds[j], 0.0);
    double obj = 0.0;
    std::vector<double> x;
    const int rc = solveChild(node, &obj, &x);
    ASSERT_GE(rc, -199) << out;
    ASSERT_LE(rc, 0);
    if (k.feasible) {
      EXPECT_NEAR(obj, 0.0, 1e-7);
    } else {
      EXPECT_GT(obj, 1.0);  // c2 = x1 x2 is off its range by far when x0 = 3
    }
    // The elastic variables restore every constraint at the solution.
    std::vector<double> c(static_cast<size_t>(p.m));
    p.constraints(p, x.data(), c.data());
    for (int i = 0, s = p.n; i < p.m; ++i, s += 2) {
      const double relaxed = c[static_cast<size_t>(i)] - x[static_cast<size_t>(s)] + x[static_cast<size_t>(s + 1)];
      EXPECT_GE(relaxed, p.cl[static_cast<size_t>(i)] - 1e-6);
      EXPECT_LE(relaxed, p.cu[static_cast<size_t>(i)] + 1e-6);
    }
    releaseAll();
  }
}

// An evaluation error of the host (-502) reaches the child after the added parts are filled; any
// other negative result becomes -500.
TEST_F(Forwarders, HostEvaluationErrorPassesThroughAfterTheAddedParts) {
  struct Case {
    int hostResult, want;
  } cases[] = {{0, 0}, {QB_RC_EVALUATION_FAILURE, QB_RC_EVALUATION_FAILURE}, {-7, QB_RC_CALLBACK_FAILURE}};
  const TestProblem &p = rangeEqualityModel();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.hostResult);
    MINLP_node *node = feasibilityChild(1);
    host.fcResult = k.hostResult;
    Arrays a = arraysFor(node);
    a.x = {1.0, 0.25, 0.5, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    ASSERT_EQ(fc(node, a), k.want);
    if (k.want != QB_RC_CALLBACK_FAILURE) {
      EXPECT_DOUBLE_EQ(a.obj, 0.1 + 0.2 + 0.3 + 0.4 + 0.5 + 0.6);
      std::vector<double> c(3);
      p.constraints(p, a.x.data(), c.data());
      for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(a.c[i], c[i] - a.x[3 + 2 * i] + a.x[4 + 2 * i]) << i;
      // The derivative parts that do not come from the host: objective gradient of the elastic
      // variables and their Jacobian entries after the model's seven.
      for (int j = 0; j < 3; ++j) EXPECT_EQ(a.grad[j], 0.0);
      for (int j = 3; j < 9; ++j) EXPECT_EQ(a.grad[j], 1.0);
      for (int k2 = 7; k2 < 13; ++k2) EXPECT_EQ(a.jac[k2], (k2 - 7) % 2 == 0 ? -1.0 : 1.0) << k2;
    }
    releaseAll();
  }
}

// A node under two GUB branchings has four GUB rows, nearest first: the zero set in [0, 0], the
// one set in [1, 1]; the GUB constraint itself has value 0 and no Jacobian entries.
TEST_F(Forwarders, TwoGubBranchingsGiveFourRowsNearestFirst) {
  const TestProblem &p = gubModel();
  makeParent(p, true, {2, 2, 2, 2, 0}, {1, 0});
  MINLP_node *root = newNode(nullptr);
  MINLP_node *far = branchGub(root, 0, {0, 1}, {2, 3});
  MINLP_node *near = branchGub(far, 0, {2}, {3});
  ASSERT_EQ(build([&] { return NODEinitAppRelaxation(parent, store, p.xl.data(), p.xu.data(), near, 0, nodeModelOps()); }),
            1);
  near->subproblem->hostUserParams = &host;
  QBX_context *child = near->childContext;
  ASSERT_EQ(child->numCons, p.m + 4);
  const double wantLo[] = {0, 1, 0, 1}, wantUp[] = {0, 1, 0, 1};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(child->cLoBnds[p.m + r], wantLo[r]) << r;
    EXPECT_EQ(child->cUpBnds[p.m + r], wantUp[r]) << r;
  }
  EXPECT_EQ(child->cLoBnds[0], 0.0);
  EXPECT_EQ(child->cUpBnds[0], 0.0);
  const std::vector<std::vector<int>> rowVars = {{2}, {3}, {0, 1}, {2, 3}};
  int64_t k = p.nnzJac();
  for (int r = 0; r < 4; ++r)
    for (int v : rowVars[static_cast<size_t>(r)]) {
      EXPECT_EQ(child->jacIndexCons[k], p.m + r);
      EXPECT_EQ(child->jacIndexVars[k], v);
      ++k;
    }
  Arrays a = arraysFor(near);
  a.x = {0.1, 0.2, 0.3, 0.4, 1.5};
  ASSERT_EQ(fc(near, a), 0);
  EXPECT_EQ(a.c[0], 0.0);
  EXPECT_DOUBLE_EQ(a.c[1], 1.5 * 1.5 + 0.4);
  EXPECT_DOUBLE_EQ(a.c[2], 0.3);
  EXPECT_DOUBLE_EQ(a.c[3], 0.4);
  EXPECT_DOUBLE_EQ(a.c[4], 0.1 + 0.2);
  EXPECT_DOUBLE_EQ(a.c[5], 0.3 + 0.4);
  ASSERT_EQ(ga(near, a), 0);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(a.jac[t], 0.0) << t;  // the GUB constraint's row
  EXPECT_EQ(a.jac[5], 2 * 1.5);
  for (int64_t t = p.nnzJac(); t < p.nnzJac() + 6; ++t) EXPECT_EQ(a.jac[t], 1.0) << t;
}

// Appended rows follow the kind's rows directly when no GUB branching lies on the path, and are
// evaluated from the store.
TEST_F(Forwarders, AppendedRowsFollowTheModelRows) {
  const TestProblem &p = gubModel();
  makeParent(p, true, {2, 2, 2, 2, 0}, {1, 0});
  const int32_t rows[] = {0, 0, 1}, cols[] = {0, 4, 2};
  const double vals[] = {2.0, -1.0, 3.0}, lo[] = {-1, 0}, up[] = {1, 2};
  ASSERT_EQ(LINCONSappendRows(2, lo, up, 3, rows, cols, vals, store), 0);
  MINLP_node *root = newNode(nullptr);
  const double values[5] = {1, 0, 0, 0, 0};
  ASSERT_EQ(build([&] { return NODEinitAppFixedInt(parent, store, p.xl.data(), p.xu.data(), values, root, nodeModelOps()); }),
            1);
  root->subproblem->hostUserParams = &host;
  QBX_context *child = root->childContext;
  ASSERT_EQ(child->numCons, p.m + 2);
  EXPECT_EQ(child->cLoBnds[p.m], -1.0);
  EXPECT_EQ(child->cUpBnds[p.m + 1], 2.0);
  Arrays a = arraysFor(root);
  a.x = {1, 0, 0.5, 0, 3};
  ASSERT_EQ(fc(root, a), 0);
  EXPECT_DOUBLE_EQ(a.c[2], 2.0 * 1 - 3);
  EXPECT_DOUBLE_EQ(a.c[3], 3.0 * 0.5);
  ASSERT_EQ(ga(root, a), 0);
  EXPECT_EQ(a.jac[p.nnzJac()], 2.0);
  EXPECT_EQ(a.jac[p.nnzJac() + 1], -1.0);
  EXPECT_EQ(a.jac[p.nnzJac() + 2], 3.0);
}

// The Hessian of a feasibility child is the constraints' part of the parent's Lagrangian,
// requested without the objective: exact for any multiplier magnitude (no scaling), zero when
// only linear constraints carry multipliers, and zero in the rows of the elastic variables.
TEST_F(Forwarders, FeasibilityHessianIsTheConstraintPartWithoutScaling) {
  MINLP_node *node = feasibilityChild(1);
  struct Case {
    double l0, l1, l2;
  } cases[] = {{2.0, 0.0, 3.0}, {1e300, 5.0, -1e300}, {0.0, 7.0, 0.0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.l0);
    Arrays a = arraysFor(node);
    a.x = {1.0, 0.25, 0.5, 0, 0, 0, 0, 0, 0};
    a.lambda[0] = k.l0;
    a.lambda[1] = k.l1;
    a.lambda[2] = k.l2;
    const int before = host.hessianRequests.load();
    ASSERT_EQ(h(node, a, EVALH), 0);
    const bool relevant = k.l0 != 0.0 || k.l2 != 0.0;
    EXPECT_EQ(host.hessianRequests.load() - before, relevant ? 1 : 0);
    if (relevant) {
      EXPECT_EQ(host.lastHessianRequest.load(), EVALH_NO_F);
    }
    const double want[] = {2 * k.l0, 0.0, 0.0, k.l2};
    for (int t = 0; t < 4; ++t) EXPECT_EQ(a.hess[static_cast<size_t>(t)], want[t]) << t;
    // The product: v = (1, 2, 3, 7, ..., 7); H v on the model's variables, 0 on the elastic ones.
    for (size_t j = 0; j < a.hv.size(); ++j) a.hv[j] = j < 3 ? static_cast<double>(j + 1) : 7.0;
    ASSERT_EQ(h(node, a, EVALHV), 0);
    if (relevant) {
      EXPECT_EQ(host.lastHessianRequest.load(), EVALHV_NO_F);
    }
    EXPECT_EQ(a.hv[0], 2 * k.l0 * 1);
    EXPECT_EQ(a.hv[1], k.l2 * 3);
    EXPECT_EQ(a.hv[2], k.l2 * 2);
    for (size_t j = 3; j < a.hv.size(); ++j) EXPECT_EQ(a.hv[j], 0.0) << j;
  }
}

// Requests of one child made at the same time from several threads each get their own parent
// point, with concurrent evaluations allowed or not.
TEST_F(Forwarders, ConcurrentRequestsOfOneChildKeepTheirOwnPoints) {
  const TestProblem &p = hockSchittkowski("HS65");
  for (int concurrent : {1, 0}) {
    SCOPED_TRACE(concurrent);
    makeParent(p, true, {1, 1, 1});
    parent->par_concurrent_evals = concurrent;
    MINLP_node *root = newNode(nullptr);
    ASSERT_EQ(build([&] { return NODEinitAppRelaxation(parent, store, p.xl.data(), p.xu.data(), root, 0, nodeModelOps()); }),
              1);
    root->subproblem->hostUserParams = &host;
    const MINLP_subproblem *sp = root->subproblem;
    const int requests = 400;
    std::vector<int> wrong(requests, 0);
#pragma omp parallel for num_threads(4) schedule(dynamic)
    for (int r = 0; r < requests; ++r) {
      double x[3] = {0.01 * r, -0.02 * r, 0.5 + 0.001 * r}, obj = 0.0, c[1] = {0.0};
      double grad[3], jac[3], lambda[4] = {0.5 * r, 0, 0, 0}, hess[6], hv[3] = {0, 0, 0};
      int rc = minlpCallbackFC(EVALFC, sp->childN, sp->childM, sp->childNnzJ, sp->childNnzH, x, nullptr, &obj, c,
                               nullptr, nullptr, nullptr, nullptr, root->subproblem);
      double cWant = 0.0;
      p.constraints(p, x, &cWant);
      if (rc != 0 || obj != p.objective(p, x) || c[0] != cWant) wrong[static_cast<size_t>(r)] = 1;
      rc = minlpCallbackGA(EVALGA, sp->childN, sp->childM, sp->childNnzJ, sp->childNnzH, x, nullptr, &obj, c, grad, jac,
                           nullptr, nullptr, root->subproblem);
      double gWant[3];
      p.gradient(p, x, gWant);
      if (rc != 0 || grad[0] != gWant[0] || grad[2] != gWant[2]) wrong[static_cast<size_t>(r)] = 1;
      rc = minlpCallbackH(EVALH, sp->childN, sp->childM, sp->childNnzJ, sp->childNnzH, x, lambda, &obj, c, grad, jac,
                          hess, hv, root->subproblem);
      std::vector<double> hWant(p.hessRows.size());
      p.hessian(p, x, 1.0, lambda, hWant.data());
      for (size_t t = 0; t < hWant.size(); ++t)
        if (rc != 0 || hess[t] != hWant[t]) wrong[static_cast<size_t>(r)] = 1;
    }
    int count = 0;
    for (int w : wrong) count += w;
    EXPECT_EQ(count, 0);
    releaseAll();
  }
}

// A record that is missing, or a Hessian request of the linear kind, is refused with -500.
TEST_F(Forwarders, MissingRecordIsRefused) {
  double x[2] = {0, 0}, obj = 0, c[1], g[2], j[2], hs[1], hv[2];
  EXPECT_EQ(minlpCallbackFC(EVALFC, 2, 1, 2, 1, x, nullptr, &obj, c, g, j, hs, hv, nullptr), QB_RC_CALLBACK_FAILURE);
  EXPECT_EQ(minlpCallbackGA(EVALGA, 2, 1, 2, 1, x, nullptr, &obj, c, g, j, hs, hv, nullptr), QB_RC_CALLBACK_FAILURE);
  EXPECT_EQ(minlpCallbackH(EVALH, 2, 1, 2, 1, x, nullptr, &obj, c, g, j, hs, hv, nullptr), QB_RC_CALLBACK_FAILURE);
}

}  // namespace
}  // namespace qbtest
