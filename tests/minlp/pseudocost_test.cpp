// Pseudo-costs: observations from branches and their averages, the fill of unobserved
// directions, branches that teach nothing, the score; and the strong-branching stepper driven
// with a stand-in node solve: its candidates, the candidate and stall limits, the solve limit,
// children proven infeasible and children only the local solver calls infeasible.
#include <float.h>
#include <math.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "minlp/node_branching.h"
#include "minlp/pseudo_cost.h"
#include "minlp/run_fixture.h"

namespace qbtest {
namespace {

// Checks the pseudo-cost table and the strong-branching stepper on small hand-made models, with no
// real node solve. The pseudo-cost tests link loose nodes to a parent, set stored objectives by
// hand and compare counts, values and the average with worked numbers. The strong-branching tests
// replace two of the run's node operations: a trial goes through standInInit, which recognises it
// from the moved bound, and then standInSolve, which logs it and returns the answer of the test's
// outcome function. These plain functions reach the fixture through gStandIn. SBinit has to come
// before SBstep, and prepare before both.
class PseudoCostTest : public RunTest {
 protected:
  // Releases both tables before the base class frees the run and the context they were made from.
  // Tests that make only one of the two pass null for the other.
  void TearDown() override {
    PSEUDOfree(pc);
    SBfree(sb);
    for (MINLP_node &node : bare) {
      node.storedX = nullptr;  // owned by the test's vectors
      NODEclear(&node, 0);
    }
    RunTest::TearDown();
  }
  void makePseudo() {
    ASSERT_EQ(runProtected(ctx, [&] {
      pc = PSEUDOcreate(ctx);
      return 0;
    }), 0);
  }
  void makeStrong() {
    ASSERT_EQ(runProtected(ctx, [&] {
      sb = SBcreate(ctx, 0, nullptr);
      return 0;
    }), 0);
  }
  // The node starts with no variable branch: index -1 and bounds as wide as a double allows. A
  // test adds a branch with NODEsetVarBranch when it needs one.
  MINLP_node *bareNode(MINLP_node *parent) {
    bare.emplace_back();
    MINLP_node *node = &bare.back();
    *node = MINLP_node{};
    node->parent = parent;
    node->branchVar = -1;
    node->branchGub = -1;
    node->branchLo = -DBL_MAX;
    node->branchUp = DBL_MAX;
    return node;
  }
  MINLP_pseudoCost *pc = nullptr;
  MINLP_strongBranch *sb = nullptr;
  // A deque keeps the addresses of its elements when it grows at the end, so the parent pointers
  // and the pointers held by a test stay valid as more nodes are added.
  std::deque<MINLP_node> bare;
};

TEST_F(PseudoCostTest, BranchObservationsAverageIntoTheValue) {
  setModel({1, 1}, {0, 0}, {5, 5});
  makePseudo();
  EXPECT_EQ(pc->average, -1.0);
  std::vector<double> px = {2.6, 1.4};
  MINLP_node *parent = bareNode(nullptr);
  parent->solutionStored = 1;
  parent->storedX = px.data();
  parent->storedObj = 10.0;
  MINLP_node *down = bareNode(parent);
  // Direction 1 is down, with the new upper bound 2. The observation is the objective change per
  // unit of distance: |13 - 10| / (2.6 - 2) = 3 / 0.6 = 5.
  ASSERT_EQ(NODEsetVarBranch(down, ctx, 0, 1, nullptr, nullptr, 0.0, 2.0, nullptr), 0);
  down->storedObj = 13.0;
  PSEUDOupdate(ctx, down, pc);
  EXPECT_EQ(PSEUDOcount(pc, 0, 1), 1);
  EXPECT_DOUBLE_EQ(pc->downValues[0], 3.0 / 0.6);
  // The second observation enters a running mean: (5 + 7) / 2 = 6.
  EXPECT_DOUBLE_EQ(PSEUDOsetObservation(ctx, 0, 1, pc, 7.0), 6.0);
  EXPECT_DOUBLE_EQ(pc->downValues[0], 6.0);
  // up: l - x = 3 - 2.6
  MINLP_node *up = bareNode(parent);
  ASSERT_EQ(NODEsetVarBranch(up, ctx, 0, 2, nullptr, nullptr, 3.0, 5.0, nullptr), 0);
  up->storedObj = 8.0;  // the change counts by magnitude
  PSEUDOupdate(ctx, up, pc);
  EXPECT_EQ(PSEUDOcount(pc, 0, 2), 1);
  EXPECT_DOUBLE_EQ(pc->upValues[0], 2.0 / 0.4);
  // The average is taken over the means of the observed directions, (6 + 5) / 2 = 5.5. Averaging
  // the three single observations 5, 7 and 5 would give about 5.67.
  EXPECT_DOUBLE_EQ(pc->average, (6.0 + 5.0) / 2);
}

// Each update below fails on a different condition, so the counts must still be zero at the end
// and the average must keep -1, its value before any observation.
TEST_F(PseudoCostTest, BranchesThatTeachNothing) {
  setModel({1}, {0}, {5});
  makePseudo();
  std::vector<double> px = {2.6};
  MINLP_node *parent = bareNode(nullptr);
  parent->storedX = px.data();
  parent->storedObj = 10.0;
  MINLP_node *down = bareNode(parent);
  ASSERT_EQ(NODEsetVarBranch(down, ctx, 0, 1, nullptr, nullptr, 0.0, 2.0, nullptr), 0);
  down->storedObj = 13.0;
  PSEUDOupdate(ctx, down, pc);  // the parent has no stored solution
  parent->solutionStored = 1;
  ctx->bndrange = 2.0;  // the branch bound counts as infinite
  PSEUDOupdate(ctx, down, pc);
  // Restored so that the calls that follow are turned down for their own reason and not for the
  // bound range.
  ctx->bndrange = 1e20;
  MINLP_node *orphan = bareNode(nullptr);
  ASSERT_EQ(NODEsetVarBranch(orphan, ctx, 0, 1, nullptr, nullptr, 0.0, 2.0, nullptr), 0);
  PSEUDOupdate(ctx, orphan, pc);  // no parent
  MINLP_node *plain = bareNode(parent);
  PSEUDOupdate(ctx, plain, pc);  // no variable branch
  MINLP_node *wrongSide = bareNode(parent);
  ASSERT_EQ(NODEsetVarBranch(wrongSide, ctx, 0, 1, nullptr, nullptr, 0.0, 3.0, nullptr), 0);
  PSEUDOupdate(ctx, wrongSide, pc);  // x - u <= 0
  EXPECT_EQ(PSEUDOcount(pc, 0, 1), 0);
  EXPECT_EQ(PSEUDOcount(pc, 0, 2), 0);
  EXPECT_EQ(pc->average, -1.0);
}

TEST_F(PseudoCostTest, GradientStartAndAverageFillOfUnobservedDirections) {
  setModel({1, 1, 2, 0}, {0, 0, 0, 0}, {5, 5, 1, 5});
  makePseudo();
  // The start value is the gradient's magnitude in both directions, so -2 gives 2. The last
  // variable is continuous and keeps -1 whatever its gradient is.
  const double g[4] = {1.0, -2.0, 3.0, 4.0};
  PSEUDOinitFromGradient(g, pc);
  EXPECT_EQ(pc->initialised, 1);
  const double startDown[4] = {1, 2, 3, -1};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(pc->downValues[j], startDown[j]);
    EXPECT_EQ(pc->upValues[j], startDown[j]);
  }
  PSEUDOsetObservation(ctx, 0, 1, pc, 4.0);
  // The call returns the average over the observed directions, (4 + 8) / 2 = 6, and not the
  // direction's own value 8. The same 6 then replaces the gradient start values in the unobserved
  // directions.
  EXPECT_EQ(PSEUDOsetObservation(ctx, 1, 2, pc, 8.0), 6.0);
  // observed directions keep their value; every other integer direction takes the average
  const double down[4] = {4, 6, 6, -1}, up[4] = {6, 8, 6, -1};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(pc->downValues[j], down[j]) << j;
    EXPECT_EQ(pc->upValues[j], up[j]) << j;
  }
}

TEST_F(PseudoCostTest, ScoreWeighsTheSmallerSideTwice) {
  setModel({1}, {0}, {5});
  makePseudo();
  struct Case {
    double down, up, u, d;
  };
  // First case: the down side gives 0.6 * 2 = 1.2 and the up side 0.4 * 5 = 2, so the score is 2 *
  // 1.2 + 2 = 4.4. In the fourth case the down side is zero and the score is just the up side,
  // 0.6.
  const Case cases[] = {{2, 5, 0.4, 0.6}, {5, 2, 0.4, 0.6}, {1, 1, 0.5, 0.5}, {0, 3, 0.2, 0.8}, {6, 6, 0.9, 0.1}};
  for (const Case &c : cases) {
    pc->downValues[0] = c.down;
    pc->upValues[0] = c.up;
    const double D = c.d * c.down, U = c.u * c.up;
    const double lo = D < U ? D : U, hi = D < U ? U : D;
    EXPECT_DOUBLE_EQ(PSEUDOscore(pc, 0, c.u, c.d), 2 * lo + hi);
  }
}

// ---- strong branching with a stand-in node solve

struct Trial {
  // dir is 1 for the down child and 2 for the up child, the same codes that PSEUDOcount and
  // NODEsetVarBranch take.
  int var, dir;
  double lo, up;
};

struct StandIn {
  std::vector<Trial> trials;
  const std::vector<double> *nodeX = nullptr;
  // code, objective and absolute feasibility error of a trial
  std::function<void(const Trial &, int *, double *, double *)> outcome;
  // Hands the trial from standInInit to standInSolve, whose own arguments do not name the
  // variable.
  Trial pending{};
};
// The node operations are plain function pointers and cannot capture the fixture. SetUp points
// this at the fixture's member and TearDown clears it before that member is gone.
StandIn *gStandIn = nullptr;

int standInInit(QBX_context *, MINLP_lincons *, double *lo, double *up, MINLP_node *, const MINLP_childOps *) {
  // the trial is the one variable whose bounds the stepper moved off the node's value
  const std::vector<double> &x = *gStandIn->nodeX;
  // With x = 2.5, an upper bound of 2 reads as a down trial and a lower bound of 3 as an up trial.
  // A later match overwrites an earlier one, so this relies on one variable being moved per trial.
  for (size_t j = 0; j < x.size(); ++j) {
    if (up[j] < x[j]) gStandIn->pending = {static_cast<int>(j), 1, lo[j], up[j]};
    if (lo[j] > x[j]) gStandIn->pending = {static_cast<int>(j), 2, lo[j], up[j]};
  }
  return 1;
}

// Writes just the objective, the absolute feasibility error and the iteration count; the other
// outputs stay as the stepper left them. The test must set outcome before a step gets this far,
// since calling an empty std::function throws.
int standInSolve(MINLP_node *, double *, double *, int, double *obj, double *, void *, int *iters, double *absFeas,
                 double *, double *, double *, float *) {
  gStandIn->trials.push_back(gStandIn->pending);
  int rc = 0;
  gStandIn->outcome(gStandIn->pending, &rc, obj, absFeas);
  *iters = 1;
  return rc;
}

class StrongBranchTest : public PseudoCostTest {
 protected:
  void SetUp() override {
    PseudoCostTest::SetUp();
    gStandIn = &standIn;
  }
  void TearDown() override {
    gStandIn = nullptr;
    PseudoCostTest::TearDown();
  }
  // n integer variables in [0, 5] at the given relaxed values; the root holds the solution.
  void prepare(const std::vector<double> &x, int rule) {
    nodeX = x;
    std::vector<int32_t> types(x.size(), 1);
    setModel(types, std::vector<double>(x.size(), 0.0), std::vector<double>(x.size(), 5.0));
    ctx->mip_branchrule = rule;
    ASSERT_EQ(makeRun(), 0);
    makeTree();
    storeRootSolution(x, 10.0);
    makePseudo();
    makeStrong();
    // Equal gradients give all directions the same start value 1, so differences in the first
    // scores come from the fractional parts alone.
    std::vector<double> g(x.size(), 1.0);
    PSEUDOinitFromGradient(g.data(), pc);
    // The operations belong to the run, so they are replaced after makeRun and again for each new
    // run.
    run->nodeOps.initStrongBranch = standInInit;
    run->nodeOps.solveRelaxation = standInSolve;
    standIn.nodeX = &nodeX;
    // args keeps a raw pointer into work, so work must not be resized once args is filled.
    work.assign(x.size(), 0.0);
    args = {work.data(), nullptr, nullptr, 0, nullptr};
  }
  // Counts the steps that return 0; the non-zero return that ends the stepping is not counted. The
  // limit keeps a stepper that does not stop from hanging the test.
  int runSteps(int limit = 10000) {
    MINLP_node *root = TREEgetRoot(run->tree);
    int steps = 0;
    while (steps < limit && SBstep(sb, run, pc, root, nullptr, &args) == 0) steps++;
    return steps;
  }
  StandIn standIn;
  std::vector<double> nodeX, work;
  MINLP_sbSolveArgs args{};
};

TEST_F(StrongBranchTest, CandidatesAreTheFractionalFreeIntegerDirections) {
  prepare({2.5, 3.00005, 1.2, 0.7}, 3);
  ctx->xTypes[2] = 0;  // continuous
  MINLP_node *root = TREEgetRoot(run->tree);
  ASSERT_EQ(SBinit(pc, root, sb), 1);
  // Entry 2j of scores is the down direction of variable j and entry 2j + 1 the up direction; a
  // negative score marks a direction that is no candidate. Variable 1 is out because 3.00005
  // counts as integral, variable 2 because it is now continuous.
  for (int j = 0; j < 4; ++j) {
    const bool candidate = j == 0 || j == 3;
    EXPECT_EQ(sb->scores[2 * j] >= 0, candidate) << j;
    EXPECT_EQ(sb->scores[2 * j + 1] >= 0, candidate) << j;
  }
  // The order is ascending, so the best direction sits in the last of the eight slots, which is
  // where position starts.
  for (int k = 1; k < 8; ++k) EXPECT_LE(sb->scores[sb->order[k - 1]], sb->scores[sb->order[k]]);
  EXPECT_EQ(sb->position, 7);
  // rule 2: a direction observed already is not tried again
  ctx->mip_branchrule = 2;
  PSEUDOsetObservation(ctx, 0, 1, pc, 1.0);
  ASSERT_EQ(SBinit(pc, root, sb), 1);
  EXPECT_LT(sb->scores[0], 0);
  EXPECT_GE(sb->scores[1], 0);
  // the node's solution comes back unchanged
  std::vector<double> back(4, -1.0);
  SBcopySolution(sb, back.data());
  EXPECT_EQ(back, nodeX);
  // no stored solution: nothing to do
  root->solutionStored = 0;
  EXPECT_EQ(SBinit(pc, root, sb), 0);
  EXPECT_EQ(SBstep(sb, run, pc, root, nullptr, &args), -1);
}

TEST_F(StrongBranchTest, TrialsObserveAndRespectTheCandidateLimit) {
  std::vector<double> x(30);
  for (size_t j = 0; j < x.size(); ++j) x[j] = 1.25 + 0.01 * j;
  prepare(x, 3);
  ctx->mip_strong_candlim = 10;
  // prepare has already made a stepper, so it is made again with the new limit in place. The
  // pointer is cleared first so that a failed creation cannot lead to a second release in
  // TearDown.
  SBfree(sb);
  sb = nullptr;
  makeStrong();
  // every trial beats the last one: the stall limit never ends the stepping
  int k = 0;
  standIn.outcome = [&k](const Trial &, int *rc, double *obj, double *feas) {
    *rc = 0;
    *obj = 10.0 + 100.0 * ++k;
    *feas = 0;
  };
  ASSERT_EQ(SBinit(pc, TREEgetRoot(run->tree), sb), 1);
  runSteps();
  // All 30 variables are fractional, which gives 60 directions; a limit of 10 ends the stepping
  // after 20 solves.
  EXPECT_EQ(standIn.trials.size(), 20u);
  EXPECT_EQ(MINLPgetNumSolves(run), 20);
  // each trial moved its variable's bound to the side it tries and observed the change
  for (const Trial &t : standIn.trials) {
    if (t.dir == 1) {
      EXPECT_EQ(t.up, floor(x[t.var]));
    } else {
      EXPECT_EQ(t.lo, ceil(x[t.var]));
    }
    EXPECT_GE(PSEUDOcount(pc, t.var, t.dir), 1);
  }
  EXPECT_EQ(sb->state, 3);
}

TEST_F(StrongBranchTest, FourTrialsWithoutABetterScoreEndStrongBranching) {
  std::vector<double> x(12, 2.5);
  prepare(x, 3);
  // Far above the 12 variables, so the candidate limit cannot be what ends the stepping.
  ctx->mip_strong_candlim = 1000;
  SBfree(sb);
  sb = nullptr;
  makeStrong();
  standIn.outcome = [](const Trial &, int *rc, double *obj, double *feas) {
    *rc = 0;
    *obj = 11.0;  // the same change everywhere: no score beats the first one
    *feas = 0;
  };
  ASSERT_EQ(SBinit(pc, TREEgetRoot(run->tree), sb), 1);
  runSteps();
  EXPECT_EQ(sb->stallCount, 4);
  EXPECT_LT(standIn.trials.size(), 24u);
  // replay: count, after each trial, the trials with both directions of the variable observed
  std::vector<int> down(12, 0), up(12, 0);
  int stall = 0, counted = 0;
  for (const Trial &t : standIn.trials) {
    (t.dir == 1 ? down : up)[t.var]++;
    if (down[t.var] > 0 && up[t.var] > 0) {
      // The post-increment leaves the first complete trial out: five such trials give a stall
      // count of 4.
      if (counted++ > 0) stall++;  // the first such trial sets the best score
    }
  }
  EXPECT_EQ(stall, 4);
}

TEST_F(StrongBranchTest, BothChildrenInfeasibleMakeTheNodeInfeasible) {
  prepare({2.5}, 3);
  standIn.outcome = [](const Trial &, int *rc, double *obj, double *feas) {
    *rc = -200;
    *obj = 0;
    *feas = 1.0;  // clearly infeasible
  };
  ASSERT_EQ(SBinit(pc, TREEgetRoot(run->tree), sb), 1);
  runSteps();
  EXPECT_EQ(standIn.trials.size(), 2u);
  EXPECT_EQ(SBboundsChanged(sb), 1);
  EXPECT_EQ(SBnodeInfeasible(sb), 1);
  MINLP_node *root = TREEgetRoot(run->tree);
  // Excluding the down child lifts the lower bound to 3 and excluding the up child drops the upper
  // bound to 2, which leaves an empty interval.
  EXPECT_LT(NODEeffectiveUpper(root, run->rootUp, 0), NODEeffectiveLower(root, run->rootLo, 0));
}

TEST_F(StrongBranchTest, OneInfeasibleChildTightensTheNode) {
  prepare({2.5}, 3);
  standIn.outcome = [](const Trial &t, int *rc, double *obj, double *feas) {
    *rc = t.dir == 1 ? -200 : 0;
    *obj = 12.0;
    *feas = t.dir == 1 ? 1.0 : 0.0;
  };
  ASSERT_EQ(SBinit(pc, TREEgetRoot(run->tree), sb), 1);
  runSteps();
  MINLP_node *root = TREEgetRoot(run->tree);
  EXPECT_EQ(SBboundsChanged(sb), 1);
  EXPECT_EQ(SBnodeInfeasible(sb), 0);
  EXPECT_EQ(NODEeffectiveLower(root, run->rootLo, 0), 3.0);  // the down side is excluded
  EXPECT_EQ(NODEeffectiveUpper(root, run->rootUp, 0), 5.0);
}

TEST_F(StrongBranchTest, InfeasibilityNearFeasibleExcludesNothing) {
  // A local solver that stops close to feasibility proves nothing; codes -204 and -205 do.
  struct Case {
    int rc;
    double feas;
    bool excludes;
  };
  // The cases with code -200 or -201 depend on the error: 5e-5 excludes nothing and 1e-3 does.
  // Codes -204 and -205 exclude even at errors of 0 and 1e-6.
  const Case cases[] = {{-200, 1e-6, false}, {-201, 5e-5, false}, {-200, 1e-3, true}, {-205, 1e-6, true}, {-204, 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rc);
    // Each case starts from a new run and a new root, because bounds tightened by an earlier case
    // would remain in the old tree.
    PSEUDOfree(pc);
    pc = nullptr;
    SBfree(sb);
    sb = nullptr;
    MINLPfreeRun(run);
    run = nullptr;
    standIn.trials.clear();
    prepare({2.5}, 3);
    standIn.outcome = [&c](const Trial &, int *rc, double *obj, double *feas) {
      *rc = c.rc;
      *obj = 0;
      *feas = c.feas;
    };
    ASSERT_EQ(SBinit(pc, TREEgetRoot(run->tree), sb), 1);
    runSteps();
    // Both children get the same answer, so an exclusion hits both sides and the node becomes
    // infeasible along with the bound change.
    EXPECT_EQ(SBboundsChanged(sb), c.excludes ? 1 : 0);
    EXPECT_EQ(SBnodeInfeasible(sb), c.excludes ? 1 : 0);
  }
}

TEST_F(StrongBranchTest, SolveLimitRuleOneAndMissingStepsEndIt) {
  prepare({2.5, 1.5}, 3);
  standIn.outcome = [](const Trial &, int *rc, double *obj, double *feas) {
    *rc = 0;
    *obj = 11;
    *feas = 0;
  };
  MINLP_node *root = TREEgetRoot(run->tree);
  ctx->mip_maxsolves = 1;
  ASSERT_EQ(SBinit(pc, root, sb), 1);
  // The first step uses up the one allowed solve; the next one is refused and ends the loop
  // without a second trial.
  EXPECT_EQ(runSteps(), 1);
  EXPECT_EQ(standIn.trials.size(), 1u);
  ctx->mip_maxsolves = 0;
  ctx->mip_branchrule = 1;
  ASSERT_EQ(SBinit(pc, root, sb), 1);
  EXPECT_EQ(SBstep(sb, run, pc, root, nullptr, &args), -1);
  // Back to rule 3, so that the -1 below comes from the missing solve operation and not from the
  // rule.
  ctx->mip_branchrule = 3;
  run->nodeOps.solveRelaxation = nullptr;
  ASSERT_EQ(SBinit(pc, root, sb), 1);
  EXPECT_EQ(SBstep(sb, run, pc, root, nullptr, &args), -1);
  EXPECT_NE(out.find("ERROR: "), std::string::npos);
}

TEST_F(PseudoCostTest, ExhaustedMemoryWhileCreatingLeavesNothingBehind) {
  setModel({1, 1, 0}, {0, 0, 0}, {5, 5, 5});
  int failures = 0;
  for (int k = 1; k <= 10; ++k) {
    // Makes the k-th allocation fail. When it falls into SBcreate, pc is already set and still has
    // to be released below.
    setAllocFailAt(ctx, k);
    int rc = runProtected(ctx, [&] {
      pc = PSEUDOcreate(ctx);
      sb = SBcreate(ctx, 0, nullptr);
      return 0;
    });
    setAllocFailAt(ctx, 0);
    EXPECT_TRUE(rc == 0 || rc == -503);
    failures += rc == -503;
    PSEUDOfree(pc);
    pc = nullptr;
    SBfree(sb);
    sb = nullptr;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace qbtest
