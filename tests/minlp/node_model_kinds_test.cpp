// The node-model kinds: GUB nodes, feasibility, feasibility pump, MPEC, the outer-approximation
// model, the fixed-integer model with its warm re-solve, strong branching, the error line, and
// exhausted memory during a construction.
#include <float.h>

#include <cmath>
#include <string>
#include <vector>

#include "minlp/node_model_fixture.h"
#include "minlp/node_test_problems.h"

namespace qbtest {
namespace {

class NodeKinds : public NodeModelTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool older() const { return GetParam(); }
};

// A node below two GUB branchings is solved as the model with the zero sets at 0 and the one set
// summing to 1. Children of either interface agree with that problem built by hand; in particular
// a child of the current interface keeps the GUB constraint's own bounds, which no forwarding
// routine replaces there.
TEST_P(NodeKinds, GubNodeRelaxationIsTheModelWithTheSetsFixed) {
  const TestProblem &p = gubModel();
  makeParent(p, older(), {2, 2, 2, 2, 0}, {1, 0});
  MINLP_node *root = newNode(nullptr);
  MINLP_node *far = branchGub(root, 0, {0, 1}, {2, 3});
  MINLP_node *near = branchGub(far, 0, {2}, {3});
  ASSERT_EQ(build([&] { return NODEinitAppRelaxation(parent, store, p.xl.data(), p.xu.data(), near, 0, nodeModelOps()); }),
            1);
  QBX_context *child = near->childContext;
  EXPECT_EQ(child->numCons, p.m + 4);
  EXPECT_EQ(child->cLoBnds[0], older() ? 0.0 : 1.0);
  EXPECT_EQ(child->cUpBnds[0], older() ? 0.0 : 1.0);
  std::vector<double> lo = p.xl, up = p.xu;
  up[0] = up[1] = up[2] = 0.0;
  lo[3] = 1.0;
  double objHand = 0.0, objNode = 0.0;
  std::vector<double> xHand, xNode;
  ASSERT_EQ(solveByHand(p, lo, up, &objHand, &xHand), 0);
  ASSERT_EQ(solveChild(near, &objNode, &xNode), 0) << out;
  EXPECT_NEAR(objNode, objHand, 1e-8 * std::max(1.0, fabs(objHand)));
  for (int j = 0; j < p.n; ++j) EXPECT_NEAR(xNode[static_cast<size_t>(j)], xHand[static_cast<size_t>(j)], 1e-6) << j;
}

// The feasibility problem of an assignment: 0 for a feasible one, positive for an infeasible
// one, for either interface (the current interface replaces the copied objective by the sum of
// the elastic variables).
TEST_P(NodeKinds, FeasibilityObjectiveIsZeroExactlyForFeasibleAssignments) {
  const TestProblem &p = rangeEqualityModel();
  struct Case {
    int value;
    bool feasible;
  } cases[] = {{1, true}, {3, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.value);
    makeParent(p, older(), {QBX_VARTYPE_INTEGER, 0, 0}, {0, 1, 0});
    MINLP_node *root = newNode(nullptr);
    const double values[3] = {static_cast<double>(k.value), 0, 0};
    ASSERT_EQ(build([&] { return NODEinitFeasFixedInt(parent, store, p.xl.data(), p.xu.data(), values, root, nodeModelOps()); }),
              1);
    EXPECT_EQ(root->childContext->numVars, p.n + 2 * p.m);
    double obj = 0.0;
    std::vector<double> x;
    const int rc = solveChild(root, &obj, &x);
    EXPECT_TRUE(rc <= 0 && rc >= -199) << rc << out;
    double elastic = 0.0;
    for (int j = p.n; j < p.n + 2 * p.m; ++j) elastic += x[static_cast<size_t>(j)];
    EXPECT_NEAR(obj, elastic, 1e-8);
    if (k.feasible) {
      EXPECT_NEAR(obj, 0.0, 1e-7);
    } else {
      EXPECT_GT(obj, 1.0);
    }
    releaseAll();
  }
}

// The pump's distance covers the general integers only: a model with binaries only adds nothing
// and has the constant objective 0; a general integer adds a pair and a row x - p + q = target.
TEST_P(NodeKinds, PumpDistanceCoversGeneralIntegersOnly) {
  const TestProblem &gub = gubModel();
  makeParent(gub, older(), {2, 2, 2, 2, 0}, {1, 0});
  MINLP_node *root = newNode(nullptr);
  const double target[5] = {1, 0, 0, 0, 0};
  ASSERT_EQ(build([&] {
    return NODEinitFeasPump(parent, store, gub.xl.data(), gub.xu.data(), gub.x0.data(), target, root, nodeModelOps());
  }),
            1);
  EXPECT_EQ(root->childContext->numVars, gub.n);
  EXPECT_EQ(root->childContext->numCons, gub.m);
  EXPECT_EQ(root->childContext->honorbnds, 1);
  EXPECT_EQ(root->childContext->ms_enable, 0);
  double obj = 1.0;
  std::vector<double> x;
  const int rc = solveChild(root, &obj, &x);
  EXPECT_TRUE(rc <= 0 && rc >= -199) << rc << out;
  EXPECT_EQ(obj, 0.0);
  releaseAll();

  const TestProblem &p = rangeEqualityModel();
  struct Case {
    double target;
    bool reachable;
  } cases[] = {{2.0, true}, {3.0, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.target);
    makeParent(p, older(), {QBX_VARTYPE_INTEGER, 0, 0}, {0, 1, 0});
    MINLP_node *node = newNode(nullptr);
    const double t[3] = {k.target, 0, 0};
    ASSERT_EQ(build([&] {
      return NODEinitFeasPump(parent, store, p.xl.data(), p.xu.data(), p.x0.data(), t, node, nodeModelOps());
    }),
              1);
    QBX_context *child = node->childContext;
    ASSERT_EQ(child->numVars, p.n + 2);
    ASSERT_EQ(child->numCons, p.m + 1);
    EXPECT_EQ(child->cLoBnds[p.m], k.target);
    EXPECT_EQ(child->cUpBnds[p.m], k.target);
    EXPECT_EQ(node->pumpTarget[0], k.target);
    const int crc = solveChild(node, &obj, &x);
    EXPECT_TRUE(crc <= 0 && crc >= -199) << crc << out;
    // The objective is the distance of x0 from the target at the solution.
    EXPECT_NEAR(obj, fabs(x[0] - k.target), 1e-6);
    if (k.reachable) {
      EXPECT_NEAR(obj, 0.0, 1e-7);
    } else {
      EXPECT_GT(obj, 1e-3);
    }
    releaseAll();
  }
}

// Every binary gets a complement y with x + y = 1 and the pair (x, y); a model without binaries
// gives the relaxation's problem and declares no pair.
TEST_P(NodeKinds, MpecPairsEveryBinaryWithItsComplement) {
  const TestProblem &gub = gubModel();
  makeParent(gub, older(), {2, 2, 2, 2, 0}, {1, 0});
  MINLP_node *root = newNode(nullptr);
  ASSERT_EQ(build([&] { return NODEinitMPEC(parent, store, gub.xl.data(), gub.xu.data(), root, nodeModelOps()); }), 1);
  QBX_context *child = root->childContext;
  ASSERT_EQ(child->numVars, gub.n + 4);
  ASSERT_EQ(child->numCons, gub.m + 4);
  ASSERT_EQ(child->numCompCons, 4);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(child->indexComps1[r], r);
    EXPECT_EQ(child->indexComps2[r], gub.n + r);
    EXPECT_EQ(child->cLoBnds[gub.m + r], 1.0);
    EXPECT_EQ(child->cUpBnds[gub.m + r], 1.0);
    EXPECT_EQ(child->xLoBnds[gub.n + r], 0.0);
    EXPECT_EQ(child->xUpBnds[gub.n + r], 1.0);
  }
  EXPECT_EQ(child->algorithm, 1);
  EXPECT_EQ(child->ms_enable, 1);
  releaseAll();

  const TestProblem &p = hockSchittkowski("HS65");
  makeParent(p, older(), {1, 1, 0});
  MINLP_node *node = newNode(nullptr);
  ASSERT_EQ(build([&] { return NODEinitMPEC(parent, store, p.xl.data(), p.xu.data(), node, nodeModelOps()); }), 1);
  EXPECT_EQ(node->childContext->numVars, p.n);
  EXPECT_EQ(node->childContext->numCons, p.m);
  EXPECT_EQ(node->childContext->numCompCons, 0);
}

// The outer-approximation model minimises its last variable over the store's rows: min z with
// z >= x0 + 2 x1, x0 + x1 >= 2, x0 in [2, 50], x1 in [0, 50] has its optimum 2 at (2, 0); below
// the branching x0 >= 3 it is 3 at (3, 0).
TEST_P(NodeKinds, OuterApproximationModelMinimisesItsLastVariable) {
  const TestProblem &p = hockSchittkowski("HS21");  // n = 2; only the sizes and bounds matter
  makeParent(p, older(), {1, 0});
  MINLP_lincons *oa = nullptr;
  ASSERT_EQ(runProtected(parent, [&] {
    LINCONScreate(p.n + 1, 0, parent, &oa);
    return 0;
  }), 0);
  // z - x0 - 2 x1 >= 0;  x0 + x1 >= 2
  const int32_t rows[] = {0, 0, 0, 1, 1}, cols[] = {2, 0, 1, 0, 1};
  const double vals[] = {1, -1, -2, 1, 1}, lo[] = {0, 2}, up[] = {1e20, 1e20};
  ASSERT_EQ(LINCONSappendRows(2, lo, up, 5, rows, cols, vals, oa), 0);
  const double xl[2] = {2, 0}, xu[2] = {50, 50};
  MINLP_node *root = newNode(nullptr);
  MINLP_node *up3 = branchVar(root, 0, 2, 3.0, 50.0);
  struct Case {
    MINLP_node *node;
    double want;
  } cases[] = {{root, 2.0}, {up3, 3.0}};
  for (const Case &k : cases) {
    ASSERT_EQ(build([&] { return NODEinitHQGRelaxation(parent, oa, nullptr, xl, xu, k.node, nodeModelOps()); }), 1);
    QBX_context *child = k.node->childContext;
    ASSERT_EQ(child->numVars, p.n + 1);
    ASSERT_EQ(child->numCons, 2);
    EXPECT_EQ(k.node->isNlpSubproblem, 0);
    double obj = 0.0;
    std::vector<double> x;
    const int rc = solveChild(k.node, &obj, &x);
    EXPECT_TRUE(rc <= 0 && rc >= -199) << rc << out;
    EXPECT_NEAR(obj, k.want, 1e-7);
    EXPECT_NEAR(x[2], x[0] + 2 * x[1], 1e-7);
  }
  // No rows at all: refused.
  MINLP_lincons *empty = nullptr;
  ASSERT_EQ(runProtected(parent, [&] {
    LINCONScreate(p.n + 1, 0, parent, &empty);
    return 0;
  }), 0);
  root->debugOutput = 1;
  out.clear();
  EXPECT_EQ(build([&] { return NODEinitHQGRelaxation(parent, empty, nullptr, xl, xu, root, nodeModelOps()); }),
            QB_RC_INTERNAL_FAILURE);
  EXPECT_NE(out.find("ERROR: NODEinitHQGRelaxation: QBX_init_problem failed with status=-600.\n"), std::string::npos);
  LINCONSfree(&empty);
  LINCONSfree(&oa);
}

// A kept child of a fixed-integer subproblem is solved again with new bounds and start values
// only: the same context, incremental presolve, and the optimum of the new assignment.
TEST_P(NodeKinds, FixedIntegerWarmResolveChangesOnlyBoundsAndStart) {
  const TestProblem &p = hockSchittkowski("HS65");
  makeParent(p, older(), {1, 1, 0});
  MINLP_node *root = newNode(nullptr);
  const double first[3] = {3, 3, 0}, second[3] = {2, 4, 0};
  ASSERT_EQ(build([&] { return NODEinitAppFixedInt(parent, store, p.xl.data(), p.xu.data(), first, root, nodeModelOps()); }),
            1);
  QBX_context *child = root->childContext;
  double obj = 0.0;
  std::vector<double> x;
  ASSERT_EQ(solveChild(root, &obj, &x), 0) << out;
  NODEsetKeepChildContext(root, 1);
  ASSERT_EQ(build([&] { return NODEinitAppFixedInt(parent, store, p.xl.data(), p.xu.data(), second, root, nodeModelOps()); }),
            1);
  EXPECT_EQ(root->childContext, child);
  EXPECT_EQ(child->resolveMode, 2);
  EXPECT_EQ(child->xLoBnds[0], 2.0);
  EXPECT_EQ(child->xUpBnds[1], 4.0);
  ASSERT_EQ(solveChild(root, &obj, &x), 0) << out;
  std::vector<double> lo = p.xl, up = p.xu, xHand;
  lo[0] = up[0] = 2.0;
  lo[1] = up[1] = 4.0;
  double objHand = 0.0;
  ASSERT_EQ(solveByHand(p, lo, up, &objHand, &xHand), 0);
  EXPECT_NEAR(obj, objHand, 1e-8 * std::max(1.0, fabs(objHand)));
  EXPECT_NEAR(x[2], xHand[2], 1e-6);
}

// Strong branching tightens the caller's bound arrays along the path.
TEST_P(NodeKinds, StrongBranchingTightensTheCallersBounds) {
  const TestProblem &p = hockSchittkowski("HS65");
  makeParent(p, older(), {1, 1, 0});
  MINLP_node *root = newNode(nullptr);
  MINLP_node *one = branchVar(root, 0, 2, 1.0, 4.5);
  MINLP_node *two = branchVar(one, 2, 1, -5.0, 3.0);
  std::vector<double> lo = p.xl, up = p.xu;
  ASSERT_EQ(build([&] { return NODEinitSBranch(parent, store, lo.data(), up.data(), two, nodeModelOps()); }), 1);
  EXPECT_EQ(lo[0], 1.0);
  EXPECT_EQ(up[2], 3.0);
  EXPECT_EQ(lo[1], p.xl[1]);
  EXPECT_EQ(two->isStrongBranch, 1);
  EXPECT_EQ(two->childContext->xLoBnds[0], 1.0);
}

// Exhausted memory anywhere in a construction gives -503 and leaves no half-made child; every
// other run builds the child.
TEST_P(NodeKinds, ExhaustedMemoryGivesNoMemoryAndNoHalfMadeChild) {
  const TestProblem &p = gubModel();
  makeParent(p, older(), {2, 2, 2, 2, 0}, {1, 0});
  MINLP_node *root = newNode(nullptr);
  MINLP_node *node = branchGub(root, 0, {0, 1}, {2, 3});
  const double values[5] = {0, 0, 1, 0, 0};
  const double target[5] = {0, 0, 1, 0, 0};
  int sawFailure = 0;
  for (int kind = 0; kind < 4; ++kind) {
    for (int64_t k = 1; k < 200; ++k) {
      parent->allocCount = 0;
      parent->allocFailAt = k;
      const int rc = build([&] {
        switch (kind) {
          case 0:
            return NODEinitAppRelaxation(parent, store, p.xl.data(), p.xu.data(), node, 0, nodeModelOps());
          case 1:
            return NODEinitFeasFixedInt(parent, store, p.xl.data(), p.xu.data(), values, node, nodeModelOps());
          case 2:
            return NODEinitFeasPump(parent, store, p.xl.data(), p.xu.data(), p.x0.data(), target, node, nodeModelOps());
          default:
            return NODEinitMPEC(parent, store, p.xl.data(), p.xu.data(), node, nodeModelOps());
        }
      });
      parent->allocFailAt = 0;
      ASSERT_TRUE(rc == 1 || rc == QB_RC_NO_MEMORY) << "kind " << kind << " k " << k << " rc " << rc;
      if (rc == QB_RC_NO_MEMORY) {
        ++sawFailure;
        EXPECT_EQ(node->childContext, nullptr);
        EXPECT_EQ(node->subproblem, nullptr);
      }
      if (rc == 1 && parent->allocCount < k) break;  // the failure point lies past the construction
    }
  }
  EXPECT_GT(sawFailure, 4);
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, NodeKinds, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Older" : "Current"; });

}  // namespace
}  // namespace qbtest

namespace qbtest {
namespace {

// Cut selection stand-ins: two cut rows (x0 + x1 <= 1.5 and x1 - x2 >= -1) and a singleton cut
// x2 <= 0.5 given as a bound.
int stubCutSetup(QBX_context *, MINLP_node *, int32_t *rows, int64_t *nonzeros) {
  *rows = 2;
  *nonzeros = 4;
  return 0;
}
int stubCutAppend(QBX_context *, MINLP_node *, int32_t r, int64_t k, int32_t *types, double *lo, double *up,
                  int32_t *jr, int32_t *jc, double *coef, double *, double *xUp, int32_t *rowsOut, int64_t *nzOut) {
  const int32_t cols[4] = {0, 1, 1, 2};
  const double vals[4] = {1, 1, 1, -1};
  for (int t = 0; t < 2; ++t) {
    types[r + t] = 1;
    lo[r + t] = t == 0 ? -1e20 : -1.0;
    up[r + t] = t == 0 ? 1.5 : 1e20;
  }
  for (int t = 0; t < 4; ++t) {
    jr[k + t] = r + t / 2;
    jc[k + t] = cols[t];
    coef[k + t] = vals[t];
  }
  xUp[2] = 0.5;
  *rowsOut = 2;
  *nzOut = 4;
  return 0;
}

// A relaxation with cuts takes the selected rows after the GUB rows, keeps them (rebased) in its
// store, and applies singleton cuts to the bounds; without the selection routines it fails.
TEST_P(NodeKinds, RelaxationWithCutsAppendsTheSelectedRows) {
  const TestProblem &p = hockSchittkowski("HS35");  // n = 3, x >= 0, x0 + x1 + 2 x2 <= 3
  makeParent(p, older(), {1, 1, 1});
  MINLP_node *root = newNode(nullptr);
  MINLP_childOps ops = *nodeModelOps();
  root->debugOutput = 1;
  EXPECT_EQ(build([&] { return NODEinitAppRelaxation(parent, store, p.xl.data(), p.xu.data(), root, 1, &ops); }),
            QB_RC_INTERNAL_FAILURE);
  EXPECT_NE(out.find("ERROR: NODEinitAppRelaxation: QBX_init_problem failed with status=-600.\n"), std::string::npos);
  ops.cutSetup = stubCutSetup;
  ops.cutAppend = stubCutAppend;
  ASSERT_EQ(build([&] { return NODEinitAppRelaxation(parent, store, p.xl.data(), p.xu.data(), root, 1, &ops); }), 1);
  QBX_context *child = root->childContext;
  ASSERT_EQ(child->numCons, p.m + 2);
  EXPECT_EQ(child->cUpBnds[p.m], 1.5);
  EXPECT_EQ(child->cLoBnds[p.m + 1], -1.0);
  EXPECT_EQ(child->xUpBnds[2], 0.5);
  ASSERT_EQ(LINCONSgetNumRows(store), 2);
  EXPECT_EQ(store->rowIndex[0], 0);
  EXPECT_EQ(store->rowIndex[3], 1);
  double obj = 0.0;
  std::vector<double> x;
  ASSERT_EQ(solveChild(root, &obj, &x), 0) << out;
  // The same problem by hand: the model, the two rows and the bound x2 <= 0.5.
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(buildProblemModel(kc, p), 0);
  int idx[2];
  ASSERT_EQ(QB_add_cons(kc, 2, idx), 0);
  const double clo[2] = {-1e20, -1.0}, cup[2] = {1.5, 1e20};
  ASSERT_EQ(QB_set_con_lobnds(kc, 2, idx, clo), 0);
  ASSERT_EQ(QB_set_con_upbnds(kc, 2, idx, cup), 0);
  const int rc4[4] = {idx[0], idx[0], idx[1], idx[1]}, vc4[4] = {0, 1, 1, 2};
  const double a4[4] = {1, 1, 1, -1};
  ASSERT_EQ(QB_add_con_linear_struct(kc, 4, rc4, vc4, a4), 0);
  ASSERT_EQ(QB_set_var_upbnd(kc, 2, 0.5), 0);
  ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_OUTLEV, 0), 0);
  tightTolerances(kc);
  ASSERT_EQ(QB_solve(kc), 0);
  int status = 0;
  double objHand = 0.0;
  std::vector<double> xHand(3), lambda(3 + p.m + 2);
  ASSERT_EQ(QB_get_solution(kc, &status, &objHand, xHand.data(), lambda.data()), 0);
  QB_free(&kc);
  EXPECT_NEAR(obj, objHand, 1e-8 * std::max(1.0, fabs(objHand)));
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[static_cast<size_t>(j)], xHand[static_cast<size_t>(j)], 1e-6) << j;
  // The cut rows matter: the model's optimum (4/3, 7/9, 4/9) violates x0 + x1 <= 1.5.
  EXPECT_LE(x[0] + x[1], 1.5 + 1e-7);
}

}  // namespace
}  // namespace qbtest
