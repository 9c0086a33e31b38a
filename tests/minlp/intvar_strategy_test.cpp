// The integer-variable strategy model: the child's layout for relaxed and converted variables,
// the messages, the forwarding routines, and solves whose results reach the host at the
// parent's sizes (checked against the analytic optimum of each integer assignment).
#include <math.h>

#include <string>
#include <vector>

#include "driver/legacy_init.h"
#include "minlp/intvar_strategy.h"
#include "minlp/node_model_fixture.h"
#include "model/model_build.h"

namespace qbtest {
namespace {

// min (x0 - 0.3)^2 + (x1 - 2)^2 + (x2 - 1.6)^2 + (x3 - 0.8)^2
//   c0 = x0 + x1 <= 2.5 (linear),  c1 = x1^2 + x2 <= 9,
//   x0, x3 in [0, 1] (binary in the tests), x1 in [0, 5], x2 in [0, 4].
// Relaxed (all continuous): the unconstrained minimiser (0.3, 2, 1.6, 0.8) is feasible, so it
// is the optimum, with objective 0.
double stratF(const TestProblem &, const double *x) {
  return (x[0] - 0.3) * (x[0] - 0.3) + (x[1] - 2) * (x[1] - 2) + (x[2] - 1.6) * (x[2] - 1.6) +
         (x[3] - 0.8) * (x[3] - 0.8);
}
void stratG(const TestProblem &, const double *x, double *g) {
  g[0] = 2 * (x[0] - 0.3);
  g[1] = 2 * (x[1] - 2);
  g[2] = 2 * (x[2] - 1.6);
  g[3] = 2 * (x[3] - 0.8);
}
void stratC(const TestProblem &, const double *x, double *c) {
  c[0] = x[0] + x[1];
  c[1] = x[1] * x[1] + x[2];
}
// pattern (0,0) (0,1) (1,1) (1,2)
void stratJ(const TestProblem &, const double *x, double *v) {
  v[0] = 1;
  v[1] = 1;
  v[2] = 2 * x[1];
  v[3] = 1;
}
// pattern (0,0) (1,1) (2,2) (3,3)
void stratH(const TestProblem &, const double *, double sigma, const double *lambda, double *v) {
  v[0] = 2 * sigma;
  v[1] = 2 * sigma + 2 * lambda[1];
  v[2] = 2 * sigma;
  v[3] = 2 * sigma;
}

const TestProblem &strategyModel() {
  static const TestProblem p = [] {
    TestProblem t;
    t.name = "strategy";
    t.cls = ProblemClass::Inequalities;
    t.n = 4;
    t.m = 2;
    t.xl = {0, 0, 0, 0};
    t.xu = {1, 5, 4, 1};
    t.cl = {-1e20, -1e20};
    t.cu = {2.5, 9};
    t.x0 = {0.2, 1, 1, 0.6};
    t.jacRows = {0, 0, 1, 1};
    t.jacCols = {0, 1, 1, 2};
    t.hessRows = {0, 1, 2, 3};
    t.hessCols = {0, 1, 2, 3};
    t.objective = stratF;
    t.gradient = stratG;
    t.constraints = stratC;
    t.jacobian = stratJ;
    t.hessian = stratH;
    return t;
  }();
  return p;
}

// The mixed-integer entries the strategy model defines and solves its child with, as the
// public layer hands them down; the children of these tests end up continuous, which the
// mixed-integer solve entry hands to the continuous solve.
int mipInitStandIn(QBX_context *ctx, int n, int objGoal, int objType, int objFnType, const int *xTypes,
                   const double *xLo, const double *xUp, int m, const int *cTypes, const int *cFnTypes,
                   const double *cLo, const double *cUp, int64_t nnzJ, const int *jacVars, const int *jacCons,
                   int64_t nnzH, const int *hessRows, const int *hessCols, const double *x0, const double *lambda0) {
  int mip = 0;
  for (int j = 0; j < n; ++j) mip |= xTypes[j] == 1 || xTypes[j] == 2;
  return lockedCall(ctx, "QBX_mip_init_problem64", [&] {
    return initProblem(ctx, mip, n, objGoal, objType, objFnType, xTypes, xLo, xUp, m, cTypes, cFnTypes, cLo, cUp,
                       nnzJ, jacVars, jacCons, nnzH, hessRows, hessCols, x0, lambda0);
  });
}
int mipSolveStandIn(QBX_context *ctx, double *x, double *lambda, int evalStatus, double *obj, double *c,
                    double *objGrad, double *jac, double *hess, double *hessVec, void *user) {
  if (ctx->isMipProblem) {
    ADD_FAILURE() << "the child still has integer variables";
    return QB_RC_INTERNAL_FAILURE;
  }
  return QBX_solve(ctx, x, lambda, evalStatus, obj, c, objGrad, jac, hess, hessVec, user);
}

const MINLP_childOps *strategyOps() {
  static const MINLP_childOps ops = {newModelSubContext, QB_free,   QBX_free,      nullptr,        nullptr,
                                     nullptr,            nullptr,   nullptr,       QBX_restart,    QB_solve,
                                     QBX_solve,          mipInitStandIn, mipSolveStandIn};
  return &ops;
}

class IntvarStrategy : public NodeModelTest {
 protected:
  void TearDown() override {
    release();
    NodeModelTest::TearDown();
  }
  void release() {
    MINLPfreeIntvarModel(model);
    MINLPdeleteIntvarModel(model);
    model = nullptr;
  }
  // The strategy model's parent: the test model with the given types, option and codes.
  void parentWith(bool older, const std::vector<int> &types, int option, const std::vector<int> &codes = {}) {
    makeParent(strategyModel(), older, types);
    parent->mip_intvar_strategy = option;
    if (!codes.empty()) {
      ASSERT_EQ(runProtected(parent, [&] {
        std::vector<int> idx;
        for (int j = 0; j < static_cast<int>(codes.size()); ++j) idx.push_back(j);
        return setMipIntvarStrategiesLocked(parent, static_cast<int>(codes.size()), idx.data(), codes.data());
      }), 0);
    }
    parent->userParams = &host;
    out.clear();
  }
  // MINLPnewIntvarModel and MINLPbuildIntvarModel as the mixed-integer solve calls them (the
  // lock and a protected call of the parent held).
  int buildModel() {
    model = MINLPnewIntvarModel(parent, strategyOps());
    EXPECT_NE(model, nullptr);
    int rc = 0;
    EXPECT_EQ(lockContext(parent, "test"), 0);
    const int jump = runProtected(parent, [&] {
      rc = MINLPbuildIntvarModel(parent, model);
      return 0;
    });
    unlockContext(parent);
    return jump != 0 ? jump : rc;
  }
  int solveModel(std::vector<double> *x, std::vector<double> *lambda, double *obj) {
    int rc = 0;
    EXPECT_EQ(lockContext(parent, "test"), 0);
    runProtected(parent, [&] {
      rc = MINLPsolveIntvarModel(model, x->data(), lambda->data(), obj, &host);
      return 0;
    });
    unlockContext(parent);
    return rc;
  }

  MINLP_intvarModel *model = nullptr;
};

// Which variables are relaxed and which binaries converted, what the child then looks like and
// what the parent prints, for the option and per-variable codes.
TEST_F(IntvarStrategy, ChildLayoutAndMessages) {
  const struct Case {
    const char *name;
    std::vector<int> types;
    int option;
    std::vector<int> codes;
    int relaxed, converted;
    std::vector<int> childTypes;
    std::string text;
  } cases[] = {
      {"mpec option: the binaries converted, the integer kept",
       {2, 0, 1, 2}, 2, {}, 0, 2, {0, 0, 1, 0, 0, 0},
       "\nModel with integer variables has been modified.\n"
       "Option 'mip_intvar_strategy' is set to 'mpec'.\n"
       "Transforming 2 binary variables to complementarity constraints.\n"},
      {"relax option: all relaxed",
       {2, 0, 1, 2}, 1, {}, 3, 0, {0, 0, 0, 0},
       "\nModel with integer variables has been modified.\n"
       "Option 'mip_intvar_strategy' is set to 'relax'.\n"
       "Relaxing 3 integer variables.\n"},
      {"code 1 on one binary under the mpec option",
       {2, 0, 1, 2}, 2, {1, -1, -1, -1}, 1, 1, {0, 0, 1, 0, 0},
       "\nModel with integer variables has been modified.\n"
       "Option 'mip_intvar_strategy' is set to 'mpec'.\n"
       "Relaxing 1 integer variable.\n"
       "Transforming 1 binary variable to a complementarity constraint.\n"},
      {"codes only, option none; code 2 on an integer has no effect",
       {2, 0, 1, 0}, 0, {2, -1, 2, -1}, 0, 1, {0, 0, 1, 0, 0},
       "\nModel with integer variables has been modified.\n"
       "Transforming 1 binary variable to a complementarity constraint.\n"},
      {"mpec option on integers only: nothing changes, nothing printed",
       {0, 0, 1, 0}, 2, {}, 0, 0, {0, 0, 1, 0}, ""},
  };
  const TestProblem &p = strategyModel();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    parentWith(true, k.types, k.option, k.codes);
    ASSERT_EQ(buildModel(), 0);
    EXPECT_EQ(model->numRelaxed, k.relaxed);
    EXPECT_EQ(model->numConverted, k.converted);
    EXPECT_EQ(out, k.text);
    QBX_context *child = model->child;
    const int nb = k.converted;
    ASSERT_EQ(child->numVars, p.n + nb);
    ASSERT_EQ(child->numCons, p.m + nb);
    ASSERT_EQ(child->nnzJ, p.nnzJac() + 2 * nb);
    EXPECT_EQ(child->numCompCons, nb);
    EXPECT_EQ(child->mip_intvar_strategy, 0);
    for (int j = 0; j < child->numVars; ++j) EXPECT_EQ(child->xTypes[j], k.childTypes[j]) << "variable " << j;
    // The k-th converted binary (in index order) is paired with variable n+k in row m+k.
    int pair = 0;
    for (int i = 0; i < p.n; ++i) {
      if (model->strategy[i] != MINLP_INTVAR_MPEC) continue;
      const int y = p.n + pair, row = p.m + pair;
      EXPECT_EQ(child->xLoBnds[y], 0.0);
      EXPECT_EQ(child->xUpBnds[y], 1.0);
      EXPECT_EQ(child->cLoBnds[row], 1.0);
      EXPECT_EQ(child->cUpBnds[row], 1.0);
      EXPECT_EQ(child->cTypes[row], 1);
      EXPECT_EQ(child->jacIndexCons[p.nnzJac() + 2 * pair], row);
      EXPECT_EQ(child->jacIndexVars[p.nnzJac() + 2 * pair], i);
      EXPECT_EQ(child->jacIndexCons[p.nnzJac() + 2 * pair + 1], row);
      EXPECT_EQ(child->jacIndexVars[p.nnzJac() + 2 * pair + 1], y);
      EXPECT_EQ(child->indexComps1[pair], i);
      EXPECT_EQ(child->indexComps2[pair], y);
      // The partner starts at 1 - its binary's start value.
      EXPECT_DOUBLE_EQ(child->x[y], 1.0 - p.x0[i]);
      ++pair;
    }
    EXPECT_EQ(pair, nb);
    // The parent's own part is the parent's.
    for (int64_t e = 0; e < p.nnzJac(); ++e) {
      EXPECT_EQ(child->jacIndexCons[e], p.jacRows[static_cast<size_t>(e)]);
      EXPECT_EQ(child->jacIndexVars[e], p.jacCols[static_cast<size_t>(e)]);
    }
    EXPECT_EQ(child->nnzH, p.nnzHess());
    release();
    releaseAll();
    out.clear();
  }
}

// A code once set and then withdrawn no longer counts, and the model is built from what the
// array holds: no variable is touched and nothing is printed.
TEST_F(IntvarStrategy, WithdrawnCodeConvertsNothing) {
  parentWith(true, {2, 0, 0, 2}, 0, {2, -1, -1, 2});
  ASSERT_EQ(runProtected(parent, [&] {
    const int idx[2] = {0, 3};
    const int none[2] = {0, 0};
    return setMipIntvarStrategiesLocked(parent, 2, idx, none);
  }), 0);
  int32_t relax = -1, mpec = -1;
  MINLPcountIntvarStrategies(parent, &relax, &mpec);
  EXPECT_EQ(relax, 0);
  EXPECT_EQ(mpec, 0);
  EXPECT_EQ(parent->mpecStrategyCount, 0);
  EXPECT_EQ(parent->relaxStrategyCount, 0);
  ASSERT_EQ(buildModel(), 0);
  EXPECT_EQ(model->numConverted, 0);
  EXPECT_EQ(model->child->numVars, 4);
  EXPECT_EQ(out, "");
}

// Start multipliers: the parent's m constraint multipliers, nb zeros, the parent's n bound
// multipliers and nb zeros.
TEST_F(IntvarStrategy, StartMultipliersInTheChildLayout) {
  parentWith(true, {2, 0, 0, 0}, 2);
  const double given[6] = {0.5, 0.25, -1, -2, -3, -4};
  for (int k = 0; k < 6; ++k) parent->lambda[k] = given[k];
  parent->noDualInit = 0;
  ASSERT_EQ(buildModel(), 0);
  const double want[8] = {0.5, 0.25, 0, -1, -2, -3, -4, 0};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(model->child->lambda[k], want[k]) << k;
}

// The forwarding routines evaluate the parent's problem at the first n values and add the rows
// x_i + y_k; the added variables have no objective gradient and no second derivatives.
TEST_F(IntvarStrategy, ForwardingRoutinesAddTheComplementRows) {
  parentWith(true, {2, 0, 0, 0}, 2);
  ASSERT_EQ(buildModel(), 0);
  const TestProblem &p = strategyModel();
  void *user = model->userData;
  const double x[5] = {0.7, 1.25, 2.5, 0.1, 0.4};
  double obj = 0, c[3] = {-9, -9, -9}, grad[5] = {-9, -9, -9, -9, -9}, jac[6], hv[5] = {1, 2, 3, 4, 5};
  for (double &v : jac) v = -9;
  ASSERT_EQ(modelCallbackFC(EVALFC, 5, 3, 6, 4, x, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr, user), 0);
  double pc[2];
  p.constraints(p, x, pc);
  EXPECT_DOUBLE_EQ(obj, p.objective(p, x));
  EXPECT_DOUBLE_EQ(c[0], pc[0]);
  EXPECT_DOUBLE_EQ(c[1], pc[1]);
  EXPECT_DOUBLE_EQ(c[2], x[0] + x[4]);
  ASSERT_EQ(modelCallbackGA(EVALGA, 5, 3, 6, 4, x, nullptr, &obj, c, grad, jac, nullptr, nullptr, user), 0);
  double pg[4], pj[4];
  p.gradient(p, x, pg);
  p.jacobian(p, x, pj);
  for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(grad[j], pg[j]);
  EXPECT_EQ(grad[4], 0.0);
  for (int e = 0; e < 4; ++e) EXPECT_DOUBLE_EQ(jac[e], pj[e]);
  EXPECT_EQ(jac[4], 1.0);
  EXPECT_EQ(jac[5], 1.0);
  // Hessian-vector product with multipliers in the child's layout (m' = 3 constraint entries).
  const double lambda[8] = {0, 0.5, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(modelCallbackH(EVALHV, 5, 3, 6, 4, x, lambda, &obj, c, grad, jac, nullptr, hv, user), 0);
  EXPECT_DOUBLE_EQ(hv[0], 2 * 1);
  EXPECT_DOUBLE_EQ(hv[1], (2 + 2 * 0.5) * 2);
  EXPECT_DOUBLE_EQ(hv[2], 2 * 3);
  EXPECT_DOUBLE_EQ(hv[3], 2 * 4);
  EXPECT_EQ(hv[4], 0.0);
  // No user data: a callback failure.
  EXPECT_EQ(modelCallbackFC(EVALFC, 5, 3, 6, 4, x, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr, nullptr),
            QB_RC_CALLBACK_FAILURE);
  EXPECT_EQ(modelCallbackGA(EVALGA, 5, 3, 6, 4, x, nullptr, &obj, c, grad, jac, nullptr, nullptr, nullptr),
            QB_RC_CALLBACK_FAILURE);
}

// The MIP node routine of the parent sees the parent's sizes and the child's current point
// (copied into the parent first), with request code 10; its result is passed on.
struct NodeSeen {
  int request = -1, n = -1, m = -1, calls = 0;
  std::vector<double> x;
  void *user = nullptr;
} nodeSeen;

int hostNodeRoutine(int request, int n, int m, int64_t, int64_t, const double *x, const double *, double *, double *,
                    double *, double *, double *, double *, void *user) {
  nodeSeen.calls += 1;
  nodeSeen.request = request;
  nodeSeen.n = n;
  nodeSeen.m = m;
  nodeSeen.x.assign(x, x + n);
  nodeSeen.user = user;
  return -504;
}

TEST_F(IntvarStrategy, NodeRoutineSeesTheParentLayout) {
  parentWith(true, {2, 0, 0, 0}, 2);
  ASSERT_EQ(QBX_set_mip_node_callback64(parent, hostNodeRoutine), 0);
  ASSERT_EQ(buildModel(), 0);
  QBX_context *child = model->child;
  for (int j = 0; j < child->numVars; ++j) child->x[j] = 0.25 * (j + 1);
  nodeSeen = NodeSeen();
  EXPECT_EQ(modelCallbackMipNode(0, 5, 3, 6, 4, child->x, child->lambda, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, model->userData),
            -504);
  EXPECT_EQ(nodeSeen.calls, 1);
  EXPECT_EQ(nodeSeen.request, 10);
  EXPECT_EQ(nodeSeen.n, 4);
  EXPECT_EQ(nodeSeen.m, 2);
  EXPECT_EQ(nodeSeen.x, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
  EXPECT_EQ(nodeSeen.user, &host);
  EXPECT_EQ(parent->x[3], 1.0);
  EXPECT_EQ(modelCallbackMipNode(0, 5, 3, 6, 4, child->x, child->lambda, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
            QB_RC_CALLBACK_FAILURE);
}

// A solve through the strategy model, both interfaces and both strategies: the host sees the
// parent's sizes only (nothing written beyond n values of x and m + n multipliers), the parent
// holds the child's results, and the relaxed model reaches its analytic optimum.
TEST_F(IntvarStrategy, SolveReturnsParentSizedResults) {
  const struct Case {
    const char *name;
    bool older;
    int option;
  } cases[] = {{"older interface, mpec", true, 2},
               {"older interface, relax", true, 1},
               {"current interface, mpec", false, 2},
               {"current interface, relax", false, 1}};
  const TestProblem &p = strategyModel();
  const double sentinel = 12345.0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    parentWith(k.older, {2, 0, 0, 2}, k.option);
    ASSERT_EQ(buildModel(), 0);
    std::vector<double> x(static_cast<size_t>(p.n) + 2, sentinel);
    std::vector<double> lambda(static_cast<size_t>(p.n + p.m) + 2, sentinel);
    double obj = 0.0;
    const int rc = solveModel(&x, &lambda, &obj);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(parent->numVars, p.n);
    EXPECT_EQ(parent->numCons, p.m);
    EXPECT_EQ(x[4], sentinel);
    EXPECT_EQ(x[5], sentinel);
    EXPECT_EQ(lambda[6], sentinel);
    EXPECT_EQ(lambda[7], sentinel);
    EXPECT_LE(maxBoundViolation(p, x.data()), 1e-6);
    if (k.option == 2) {
      // The rows x_i + y_k = 1 hold at the child's solution. (Whether x_i ends at 0 or 1 is the
      // continuous solver's handling of complementarity pairs, not the strategy model's.)
      QBX_context *child = model->child;
      ASSERT_EQ(child->numVars, p.n + 2);
      EXPECT_EQ(child->numCompCons, 2);
      EXPECT_NEAR(child->x[0] + child->x[4], 1.0, 1e-6);
      EXPECT_NEAR(child->x[3] + child->x[5], 1.0, 1e-6);
      EXPECT_NEAR(obj, p.objective(p, x.data()), 1e-12);
    } else {
      EXPECT_NEAR(x[0], 0.3, 1e-5);
      EXPECT_NEAR(x[3], 0.8, 1e-5);
      EXPECT_NEAR(obj, 0.0, 1e-8);
    }
    EXPECT_NEAR(x[2], 1.6, 1e-5);
    // The parent holds the same results, and the child's counts.
    EXPECT_EQ(parent->returnCode, rc);
    EXPECT_DOUBLE_EQ(parent->objValue, obj);
    for (int j = 0; j < p.n; ++j) EXPECT_DOUBLE_EQ(parent->x[j], x[static_cast<size_t>(j)]);
    EXPECT_EQ(parent->numFCEvals, model->child->numFCEvals);
    EXPECT_GT(parent->numFCEvals, 0);
    release();
    releaseAll();
    out.clear();
  }
}

// Exhausted memory while the record and its user data are made: no record, or -503 from the
// build; either way nothing is left allocated (checked under the sanitizer) and a later build
// works.
TEST_F(IntvarStrategy, ExhaustedParentMemoryDuringTheBuild) {
  parentWith(true, {2, 0, 0, 2}, 2);
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    setAllocFailAt(parent, k);
    model = MINLPnewIntvarModel(parent, strategyOps());
    if (model == nullptr) {
      EXPECT_EQ(k, 1);
      continue;
    }
    EXPECT_EQ(MINLPbuildIntvarModel(parent, model), QB_RC_NO_MEMORY);
    release();
  }
  setAllocFailAt(parent, 0);
  out.clear();
  ASSERT_EQ(buildModel(), 0);
  EXPECT_EQ(model->numConverted, 2);
}

// Without ops for the older interface's mixed-integer entries, the build says what is missing.
TEST_F(IntvarStrategy, MissingEntriesEndWithInternalFailure) {
  parentWith(true, {2, 0, 0, 2}, 2);
  MINLP_childOps ops = *strategyOps();
  ops.mipInitOlderChild = nullptr;
  model = MINLPnewIntvarModel(parent, &ops);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(MINLPbuildIntvarModel(parent, model), QB_RC_INTERNAL_FAILURE);
  EXPECT_NE(out.find("ERROR: The integer-variable strategy model needs QBX_mip_init_problem64"), std::string::npos);
}

}  // namespace
}  // namespace qbtest
