// The child context of a node subproblem: the options forced for each kind, the time limits
// handed down, the output routing and banner, the reuse of a kept child, the forwarding
// routines of the older interface, the carried-over problem data, exhausted memory while a
// child is set up, and the guard on a child handed to the host.
#include <float.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "context/messages.h"
#include "context/options.h"
#include "context/timers.h"
#include "minlp/minlp_fixture.h"

namespace qbtest {
namespace {

std::string fileText(FILE *f) {
  rewind(f);
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof buf, f) != nullptr) text += buf;
  return text;
}

const std::string kStars(73, '*');
const std::string kBanner = "\n" + kStars + "\n**  Beginning solve of a continuous subproblem\n" + kStars + "\n";

int stubRoutine(int, int, int, int64_t, int64_t, const double *, const double *, double *, double *, double *,
                double *, double *, double *, void *) {
  return 0;
}

// A parent of the current interface (QB_new) with n variables and m constraints.
class SubproblemTest : public ::testing::Test {
 protected:
  static int capture(const char *text, void *user) {
    static_cast<std::string *>(user)->append(text);
    return 0;
  }
  void SetUp() override {
    ASSERT_EQ(QB_new(&parent), 0);
    ASSERT_EQ(QB_set_puts_callback(parent, capture, &out), 0);
  }
  void TearDown() override {
    NODEfree(node, 1, 0);
    NODEfree(root, 1, 0);
    if (debugFile != nullptr) fclose(debugFile);
    if (parent != nullptr) {
      EXPECT_EQ(QB_free(&parent), 0);
    }
  }
  void giveModel(int n, int m) {
    ASSERT_EQ(QB_add_vars(parent, n, nullptr), 0);
    if (m > 0) {
      std::vector<int> idx(static_cast<size_t>(m));
      ASSERT_EQ(QB_add_cons(parent, m, idx.data()), 0);
    }
    startTimer(parent->timerRecord, QBX_TIMER_MIP);
    startCpuTimer(parent->timerRecord, QBX_CPU_TIMER_MIP);
  }
  // The root and one node under it, both NLP subproblems.
  void makeNodes() {
    ASSERT_EQ(runProtected(parent, [&] {
      root = NODEcreate(parent, -1, 0, nullptr, 0);
      NODEinit(parent, root, nullptr, 0, parent->mip_outsub, 0);
      node = NODEcreate(parent, 0, 0, nullptr, 0);
      NODEinit(parent, node, root, 0, parent->mip_outsub, 0);
      return 0;
    }), 0);
    root->isNlpSubproblem = node->isNlpSubproblem = 1;
  }
  // Sets up n's child; the result of NODEsetupSubContext, or the code of a jump.
  int setup(MINLP_node *n, int childN, int childM, int echo = 0, int64_t nnzJ = 0,
            const MINLP_childOps *ops = testChildOps()) {
    int result = -1;
    int rc = runProtected(parent, [&] {
      result = NODEsetupSubContext(parent, childN, childM, nnzJ, 0, echo, n, ops);
      return 0;
    });
    return rc != 0 ? rc : result;
  }
  QBX_context *parent = nullptr;
  std::string out;
  MINLP_node *root = nullptr, *node = nullptr;
  FILE *debugFile = nullptr;
};

// A root relaxation with n + m below 3000 raises bar_maxcrossit to at least 5.
TEST_F(SubproblemTest, SmallRootRelaxationRaisesTheCrossoverLimit) {
  giveModel(3, 1);
  makeNodes();
  struct Case {
    int childN, childM, parentValue, want;
  } cases[] = {{2998, 1, 0, 5}, {2999, 1, 0, 0}, {2998, 1, 9, 9}, {10, 0, 2, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.childN + c.childM);
    parent->bar_maxcrossit = c.parentValue;
    ASSERT_EQ(setup(root, c.childN, c.childM), 1);
    EXPECT_EQ(root->childContext->bar_maxcrossit, c.want);
    EXPECT_EQ(root->childContext->isRootNode, 1);
    EXPECT_EQ(root->childContext->isNodeSubproblem, 1);
  }
  // Not at the root: the parent's value.
  parent->bar_maxcrossit = 0;
  ASSERT_EQ(setup(node, 5, 1), 1);
  EXPECT_EQ(node->childContext->bar_maxcrossit, 0);
  EXPECT_EQ(node->childContext->isRootNode, 0);
}

// An MPEC child runs multistart with one solve and algorithm 1 whatever the parent says.
TEST_F(SubproblemTest, MpecChildRunsOneMultistartSolveWithAlgorithmOne) {
  giveModel(3, 1);
  makeNodes();
  parent->algorithm = 2;
  parent->mip_nodealg = 3;
  parent->mip_rootalg = 3;
  parent->ms_maxsolves = 40;
  parent->maxit = 7;
  for (MINLP_node *n : {root, node}) {
    n->isMpec = 1;
    ASSERT_EQ(setup(n, 3, 1), 1);
    QBX_context *c = n->childContext;
    EXPECT_EQ(c->algorithm, 1);
    EXPECT_EQ(c->ms_enable, 1);
    EXPECT_EQ(c->ms_maxsolves, 1);
    EXPECT_EQ(c->ms_terminate, 2);
    EXPECT_EQ(c->maxit, 1000);
    EXPECT_EQ(c->convex, 0);
    EXPECT_EQ(c->bar_penaltycons, 0);
    EXPECT_EQ(c->presolveKeepIntegers, 0);
    EXPECT_EQ(c->mipVarTypes, nullptr);  // no record of the integer variables for an MPEC child
  }
  // Without MPEC the node algorithm option decides.
  node->isMpec = 0;
  ASSERT_EQ(setup(node, 3, 1), 1);
  EXPECT_EQ(node->childContext->algorithm, 3);
}

TEST_F(SubproblemTest, ForcedOptionsFollowTheKindOfSubproblem) {
  giveModel(3, 1);
  makeNodes();
  parent->mip_strong_maxit = 0;
  parent->restarts = 4;
  parent->datacheck = 1;
  parent->presolve = 1;
  node->isStrongBranch = 1;
  ASSERT_EQ(setup(node, 3, 1), 1);
  QBX_context *c = node->childContext;
  EXPECT_EQ(c->maxit, 1);  // max(1, mip_strong_maxit)
  EXPECT_EQ(c->simplex_maxit, 0);
  EXPECT_EQ(c->restarts, 0);  // kept only for the root relaxation
  EXPECT_EQ(c->bar_refinement, 1);
  EXPECT_EQ(c->datacheck, 0);
  EXPECT_EQ(c->out_csvinfo, 0);
  // A linear model's strong-branching trial: 10 iterations, the LP iteration limit from the
  // strong-branching option.
  node->isLinearModel = 1;
  parent->mip_strong_maxit = 25;
  ASSERT_EQ(setup(node, 3, 1), 1);
  EXPECT_EQ(node->childContext->maxit, 10);
  EXPECT_EQ(node->childContext->simplex_maxit, 25);
  EXPECT_EQ(node->childContext->presolve, 1);
  // The root relaxation keeps restarts and, for a linear model, the integer-aware presolve.
  root->isLinearModel = 1;
  ASSERT_EQ(setup(root, 3, 1), 1);
  EXPECT_EQ(root->childContext->restarts, 4);
  EXPECT_EQ(root->childContext->presolveKeepIntegers, 1);
  ASSERT_NE(root->childContext->mipVarTypes, nullptr);
}

// Time limits: the smaller of the parent's and what is left of the mixed-integer budget,
// never zero or below once the budget is spent.
TEST_F(SubproblemTest, TimeLimitsAreTheRemainderAndStayPositive) {
  giveModel(3, 1);
  makeNodes();
  parent->maxtimecpu = 50.0;
  parent->maxtime_real = 60.0;
  parent->ms_maxtime_cpu = 70.0;
  parent->mip_maxtimecpu = 1e8;
  parent->mip_maxtimereal = 1e8;
  ASSERT_EQ(setup(node, 3, 1), 1);
  EXPECT_EQ(node->childContext->maxtimecpu, 50.0);
  EXPECT_EQ(node->childContext->maxtime_real, 60.0);
  EXPECT_EQ(node->childContext->ms_maxtime_cpu, 70.0);
  // The budget is spent: the child gets a small positive limit, not a negative one.
  parent->mip_maxtimecpu = 0.0;
  parent->mip_maxtimereal = 0.0;
  ASSERT_EQ(setup(node, 3, 1), 1);
  for (double v : {node->childContext->maxtimecpu, node->childContext->maxtime_real,
                   node->childContext->ms_maxtime_cpu, node->childContext->ms_maxtime_real}) {
    EXPECT_GT(v, 0.0);
    EXPECT_LE(v, 1e-3);
  }
}

// Output: mip_outsub 0 silences every child except the echoed root relaxation at
// mip_outlevel 3, whose output (after the fresh child's banner) goes to the parent.
TEST_F(SubproblemTest, OutputRoutingAndBanner) {
  giveModel(3, 1);
  makeNodes();
  parent->outlev = 2;
  parent->mip_outsub = 0;
  parent->mip_outlevel = 3;
  ASSERT_EQ(setup(node, 3, 1), 1);
  EXPECT_EQ(node->childContext->outlev, 0);
  EXPECT_EQ(node->childContext->printSubproblemInfo, 0);
  out.clear();
  ASSERT_EQ(setup(root, 3, 1, 1), 1);
  EXPECT_EQ(root->childContext->outlev, 2);
  EXPECT_EQ(root->childContext->debug, 0);
  EXPECT_EQ(root->childContext->printSubproblemInfo, 1);
  EXPECT_EQ(out, "");  // the fresh child's banner is not echoed
  printMessage(root->childContext, "child line\n");
  EXPECT_EQ(out, "child line\n");
  // A kept child: only options, limits and output are applied again, and the banner is
  // printed again (now echoed).
  QBX_context *kept = root->childContext;
  double *subX = root->subX;
  root->keepChildContext = 1;
  out.clear();
  ASSERT_EQ(setup(root, 3, 1, 1), 1);
  EXPECT_EQ(root->childContext, kept);
  EXPECT_EQ(root->subX, subX);
  EXPECT_EQ(out, kBanner);
  // At mip_outlevel 2 the root's output is not echoed, and the child is silent.
  parent->mip_outlevel = 2;
  root->keepChildContext = 0;
  out.clear();
  ASSERT_EQ(setup(root, 3, 1, 1), 1);
  EXPECT_EQ(root->childContext->outlev, 0);
  EXPECT_EQ(out, "");
}

// With the MINLP debug file in use and mip_outsub set, the child's output goes there.
TEST_F(SubproblemTest, ChildOutputGoesToTheDebugFile) {
  giveModel(3, 1);
  parent->mip_outsub = 1;
  parent->outlev = 1;
  debugFile = tmpfile();
  ASSERT_NE(debugFile, nullptr);
  ASSERT_EQ(runProtected(parent, [&] {
    node = NODEcreate(parent, 0, 1, debugFile, 0);
    NODEinit(parent, node, nullptr, 0, 1, 0);
    return 0;
  }), 0);
  node->isNlpSubproblem = 1;
  ASSERT_EQ(setup(node, 3, 1), 1);
  printMessage(node->childContext, "%s", "100% plain text\n");
  EXPECT_EQ(fileText(debugFile), kBanner + "100% plain text\n");
}

// Memory runs out while the child is set up (the parent's records, or the child's arrays): the
// code reaches the parent's protected call as -503, the node holds nothing, nothing leaks.
TEST_F(SubproblemTest, ExhaustedMemoryReachesTheParentsProtectedCall) {
  giveModel(3, 1);
  makeNodes();
  // The child's Jacobian array cannot be made.
  EXPECT_EQ(setup(node, 3, 1, 0, int64_t{1} << 61), QB_RC_NO_MEMORY);
  EXPECT_EQ(node->childContext, nullptr);
  EXPECT_EQ(node->subproblem, nullptr);
  EXPECT_EQ(node->subX, nullptr);
  // Each of the parent's allocations fails in turn.
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    setAllocFailAt(parent, k);
    int rc = setup(node, 3, 1);
    setAllocFailAt(parent, 0);
    if (rc == 1) break;
    ASSERT_EQ(rc, QB_RC_NO_MEMORY);
    EXPECT_EQ(node->childContext, nullptr);
    ASSERT_LT(k, 100);
  }
  EXPECT_NE(node->childContext, nullptr);
}

// A child handed to the host refuses to be released or changed; its results can be read.
TEST_F(SubproblemTest, GuardedChildRefusesReleaseAndSetters) {
  giveModel(3, 1);
  makeNodes();
  ASSERT_EQ(setup(node, 3, 1), 1);
  QBX_context *child = node->childContext;
  NODEguardChildForHost(child, 1);
  QBX_context *handle = child;
  EXPECT_EQ(QB_free(&handle), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(handle, child);
  EXPECT_EQ(QBX_free(&handle), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(QB_set_int_param(child, QB_PARAM_OUTLEV, 3), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(QBX_get_number_iters(child), 0);
  NODEguardChildForHost(child, 0);
  EXPECT_EQ(QB_set_int_param(child, QB_PARAM_OUTLEV, 3), 0);
  // The node still releases it (also while guarded).
  NODEguardChildForHost(child, 1);
  NODEfreeSubproblem(node);
  EXPECT_EQ(node->childContext, nullptr);
}

// The root's solver kept by the tree and handed to later nodes is released once, with the
// root, however many records hold it.
TEST_F(SubproblemTest, KeptRootSolverIsReleasedOnceWithTheTree) {
  giveModel(3, 1);
  MINLP_tree *tree = nullptr;
  ASSERT_EQ(runProtected(parent, [&] {
    tree = TREEcreate(parent, 1, 0, nullptr, 0, 0, 1, 0, 0);
    return 0;
  }), 0);
  MINLP_node *treeRoot = TREEgetRoot(tree);
  treeRoot->isNlpSubproblem = 1;
  ASSERT_EQ(setup(treeRoot, 3, 1), 1);
  TREEkeepRootSolver(treeRoot, tree);
  EXPECT_EQ(TREEgetKeptChildContext(tree), treeRoot->childContext);
  EXPECT_EQ(TREEgetKeptSubX(tree), treeRoot->subX);
  EXPECT_EQ(TREEgetKeptParentLambda(tree), treeRoot->parentLambda);
  for (int k = 0; k < 3; ++k) {
    MINLP_node *n = nullptr;
    ASSERT_EQ(runProtected(parent, [&] {
      n = TREEnewNode(tree, treeRoot, 0);
      return 0;
    }), 0);
    n->childContext = TREEgetKeptChildContext(tree);
    n->subproblem = TREEgetKeptSubproblem(tree);
    n->subX = TREEgetKeptSubX(tree);
    n->subLambda = TREEgetKeptSubLambda(tree);
    n->subObjGrad = TREEgetKeptSubObjGrad(tree);
    n->subHessVec = TREEgetKeptSubHessVec(tree);
    n->parentX = TREEgetKeptParentX(tree);
    n->parentLambda = TREEgetKeptParentLambda(tree);
  }
  // A node with a child of its own releases it.
  MINLP_node *own = nullptr;
  ASSERT_EQ(runProtected(parent, [&] {
    own = TREEnewNode(tree, treeRoot, 0);
    return 0;
  }), 0);
  own->isNlpSubproblem = 1;
  ASSERT_EQ(setup(own, 3, 1), 1);
  TREEfree(tree, 0);  // a double or missed release shows under the sanitizers
}

// A parent of the older interface: its child gets the forwarding routines for the routines the
// parent has; a forwarder this build lacks fails the set-up with a line naming it.
class OlderSubproblemTest : public SubproblemTest {
 protected:
  void SetUp() override {
    parent = QBX_new_puts(capture, &out);
    ASSERT_NE(parent, nullptr);
    const double lo[2] = {0, 0}, up[2] = {1, 1}, clo[1] = {-1e20}, cup[1] = {1};
    const int ctypes[1] = {0};
    const int jv[2] = {0, 1}, jc[2] = {0, 0};
    ASSERT_EQ(QBX_init_problem64(parent, 2, 0, 0, lo, up, 1, ctypes, clo, cup, 2, jv, jc, 0, nullptr, nullptr,
                                 nullptr, nullptr), 0);
    ASSERT_EQ(QBX_set_func_callback64(parent, stubRoutine), 0);
    startTimer(parent->timerRecord, QBX_TIMER_MIP);
    startCpuTimer(parent->timerRecord, QBX_CPU_TIMER_MIP);
    makeNodes();
  }
  void TearDown() override {
    NODEfree(node, 1, 0);
    NODEfree(root, 1, 0);
    node = root = nullptr;
    if (parent != nullptr) {
      EXPECT_EQ(QBX_free(&parent), 0);
    }
  }
};

TEST_F(OlderSubproblemTest, ChildGetsTheForwardersOfTheParentsRoutines) {
  parent->outlev = 1;
  out.clear();
  EXPECT_EQ(setup(node, 2, 1), 0);
  EXPECT_NE(out.find("ERROR: The node subproblem needs the forwarding routine minlpCallbackFC"), std::string::npos)
      << out;
  MINLP_childOps ops = *testChildOps();
  ops.forwardFC = stubRoutine;
  ASSERT_EQ(setup(node, 2, 1, 0, 0, &ops), 1);
  EXPECT_EQ(reinterpret_cast<void *>(node->childContext->funcRoutine64), reinterpret_cast<void *>(stubRoutine));
  EXPECT_EQ(node->childContext->gradRoutine64, nullptr);  // the parent has none
  EXPECT_EQ(node->childContext->userParams, node->subproblem);
  EXPECT_EQ(node->childContext->mipNodeLink, node);
}

// The child's problem is larger than the parent's (added rows and variables): the parent's
// per-item data fills the first entries, the rest keep the defaults.
TEST_F(OlderSubproblemTest, ChildProblemCarriesTheParentsExtraData) {
  const double ftc[1] = {1e-4}, ftx[2] = {1e-5, 2e-5};
  ASSERT_EQ(QBX_set_feastols(parent, ftc, ftx, nullptr), 0);
  const double sf[2] = {2.0, 3.0}, sc[2] = {0.5, 0.25};
  ASSERT_EQ(QBX_set_var_scalings(parent, sf, sc), 0);
  ASSERT_EQ(QBX_set_obj_scaling(parent, 4.0), 0);
  const int i1[1] = {0}, i2[1] = {1};
  ASSERT_EQ(QBX_addcompcons(parent, 1, i1, i2), 0);
  MINLP_childOps ops = *testChildOps();
  ops.forwardFC = stubRoutine;
  ASSERT_EQ(setup(node, 4, 2, 0, 0, &ops), 1);
  QBX_context *c = node->childContext;
  const double lo[4] = {0, 0, 0, 0}, up[4] = {1, 1, 1, 1}, clo[2] = {-1e20, -1e20}, cup[2] = {1, 1};
  const int ctypes[2] = {0, 0};
  const int jv[3] = {0, 1, 3}, jc[3] = {0, 0, 1};
  ASSERT_EQ(NODEinitChildProblem(parent, c, 4, 0, 0, lo, up, 2, ctypes, clo, cup, 3, jv, jc, 0, nullptr, nullptr,
                                 nullptr, nullptr), 0);
  EXPECT_EQ(c->numCompCons, 1);
  ASSERT_NE(c->xFeasTols, nullptr);
  EXPECT_EQ(c->xFeasTols[1], 2e-5);
  EXPECT_EQ(c->xFeasTols[3], -1.0);
  ASSERT_NE(c->cFeasTols, nullptr);
  EXPECT_EQ(c->cFeasTols[0], 1e-4);
  EXPECT_EQ(c->cFeasTols[1], -1.0);
  ASSERT_NE(c->xScaleCenters, nullptr);
  EXPECT_EQ(c->xScaleCenters[1], 0.25);
  EXPECT_EQ(c->xScaleCenters[3], 0.0);
  EXPECT_EQ(c->xScaleFactors[0], 2.0);
  EXPECT_EQ(c->objScaleFactor, 4.0);
  // A refused definition is passed on at once.
  EXPECT_NE(NODEinitChildProblem(parent, c, 4, 0, 0, lo, up, 2, ctypes, clo, cup, 3, jv, jc, 0, nullptr, nullptr,
                                 nullptr, nullptr), 0);
}

}  // namespace
}  // namespace qbtest
