// AUTO resolution of the working options and generated start points.
#include <gtest/gtest.h>

#include "context/context.h"
#include "context/sort_utils.h"
#include "driver/auto_options.h"
#include "driver/start_point.h"

namespace {

// Checks the driver's two preparatory steps without running a solve. The first group puts working
// options into a fresh context, sets the problem's class and sizes directly, runs
// resolveAutoOptions and compares the working values it leaves. The second generates start points
// from a seed and compares them with the bound formulas, using a separate random stream as oracle.
// Each Ctx owns one context for its scope, so resolved values do not leak from one case to the
// next.
struct Ctx {
  QBX_context *kc = nullptr;
  Ctx() {
    EXPECT_EQ(QB_new(&kc), 0);
    kc->outlev = 0;
  }
  ~Ctx() { QB_free(&kc); }
  // Every working value AUTO, as set-up leaves them for default options.
  void allAuto(int hessopt) {
    // AUTO is 0 for some options and -1 for others. For workingSwitchrule and
    // workingDirectinterval, for example, 0 is itself a result the tests expect, so it could not
    // mean unset.
    kc->workingAlgorithm = kc->workingMurule = kc->workingInitpt = kc->workingPenaltyrule = 0;
    kc->workingMaxit = kc->workingLinsolver = kc->workingQpalg = kc->workingLinesearch = 0;
    kc->workingPenaltycons = kc->workingSwitchrule = kc->workingLinsys = -1;
    kc->workingInitmu = kc->workingSlackboundpush = 0;
    kc->workingMaxcorrectors = kc->workingDirectinterval = -1;
    kc->xtol_iters = 0;
    kc->workingHessopt = hessopt;
  }
};

}  // namespace

TEST(AutoOptions, TableOfProblemClasses) {
  struct Row {
    // The first two lines are the inputs, the third the values expected after resolution.
    const char *name;
    int isQP, convex, bothBnd, hessopt, nInt, mInt, node;
    int alg, murule, initpt, directinterval, maxcorr, linsolver;
  } rows[] = {
      {"QP Hessian-free gets CG", 1, 0, 2, 5, 10, 2, 0, 2, 1, 3, 10, 1, 4},
      {"bounded convex QP exact gets Direct", 1, 1, 2, 1, 10, 2, 0, 1, 4, 1, 0, 5, 2},
      {"Direct size 4999", 0, 0, 2, 1, 4000, 999, 0, 1, 4, 3, 10, 1, 2},
      {"Direct size 5000", 0, 0, 2, 1, 4000, 1000, 0, 1, 4, 3, 10, 1, 5},
      {"node size 1999", 0, 0, 2, 1, 1000, 999, 1, 1, 4, 3, 10, 1, 4},
      {"node Hessian-free gets CG", 0, 0, 2, 5, 1000, 999, 1, 2, 1, 3, 10, 1, 4},
      {"node finite-difference products get CG", 0, 0, 2, 4, 1000, 999, 1, 2, 1, 3, 10, 1, 4},
  };
  for (const Row &r : rows) {
    Ctx c;
    c.allAuto(r.hessopt);
    QBX_internalProblem &p = c.kc->internalProblem;
    p.isQP = r.isQP, p.isConvex = r.convex, p.numBothBndVars = r.bothBnd;
    // Size here is nInternal + mInternal: 4000 + 999 = 4999 expects linsolver 2, and one more
    // constraint, 5000, expects 5.
    p.nInternal = r.nInt, p.mInternal = r.mInt, p.numIneqConsInternal = 1;
    c.kc->isNodeSubproblem = r.node;
    resolveAutoOptions(c.kc);
    EXPECT_EQ(c.kc->workingAlgorithm, r.alg) << r.name;
    EXPECT_EQ(c.kc->workingMurule, r.murule) << r.name;
    EXPECT_EQ(c.kc->workingInitpt, r.initpt) << r.name;
    EXPECT_EQ(c.kc->workingDirectinterval, r.directinterval) << r.name;
    EXPECT_EQ(c.kc->workingMaxcorrectors, r.maxcorr) << r.name;
    EXPECT_EQ(c.kc->workingLinsolver, r.linsolver) << r.name;
    EXPECT_EQ(c.kc->workingMaxit, r.node ? 3000 : 10000) << r.name;
    EXPECT_DOUBLE_EQ(c.kc->workingInitmu, 0.1) << r.name;
    EXPECT_EQ(c.kc->workingLinsys, 1) << r.name;
    EXPECT_EQ(c.kc->xtol_iters, 3) << r.name;
  }
}

TEST(AutoOptions, UnconstrainedAndFullyGivenOptions) {
  Ctx c;
  c.allAuto(1);
  c.kc->internalProblem.isUnconstrained = 1;
  resolveAutoOptions(c.kc);
  EXPECT_EQ(c.kc->workingSwitchrule, 0);
  EXPECT_EQ(c.kc->workingLinesearch, 2);

  // Everything given except the line search: the last rule still resolves it.
  Ctx d;
  d.allAuto(1);
  QBX_context *k = d.kc;
  k->workingAlgorithm = 1, k->workingMurule = 4, k->workingInitpt = 3, k->workingPenaltyrule = 2;
  k->workingMaxit = 50, k->workingLinsolver = 1, k->workingQpalg = 1, k->workingPenaltycons = 0;
  k->workingSwitchrule = 0, k->workingInitmu = 0.5, k->workingSlackboundpush = 0.1;
  k->workingMaxcorrectors = 1, k->workingDirectinterval = 10, k->xtol_iters = 3;
  resolveAutoOptions(k);
  EXPECT_EQ(k->workingLinesearch, 1);
  // With the line search given too, linsolver 1 stays 1.
  k->workingLinsolver = 1;
  // workingLinesearch still holds the 1 resolved by the previous call, which is what makes it
  // given here.
  resolveAutoOptions(k);
  EXPECT_EQ(k->workingLinsolver, 1);
}

TEST(StartPoint, RepeatableAndInsideTheBoundsByTheBarrierRules) {
  Ctx c;
  ASSERT_EQ(QB_add_vars(c.kc, 3, nullptr), 0);
  double lo[3] = {0.0, -1e20, 5.0}, up[3] = {4.0, 1e20, 1e20};
  double x1[3] = {0, 0, 0}, x2[3] = {0, 0, 0};
  // The generator advances the seed through its pointer, so each stream needs its own copy of 17.
  int s1 = 17, s2 = 17, sOracle = 17;
  generateInitialPoint(c.kc, &s1, 1, 1, 2, lo, up, x1);
  generateInitialPoint(c.kc, &s2, 1, 1, 2, lo, up, x2);
  // One draw per variable, in index order; the checks below pair a0, a1 and a2 with x1[0], x1[1]
  // and x1[2].
  double a0 = portableRandom(&sOracle), a1 = portableRandom(&sOracle), a2 = portableRandom(&sOracle);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(x1[i], x2[i]);
  // A draw of 0.25 gives 1.5. Draws in [0, 1) keep the point in the middle half of the interval,
  // [1, 3).
  EXPECT_DOUBLE_EQ(x1[0], 2.0 + 2.0 * (a0 - 0.5));  // [0, 4]: width 4, centre 2
  EXPECT_GE(x1[0], 1.0);
  EXPECT_LT(x1[0], 3.0);
  EXPECT_NEAR(x1[1], 0.0, 1e-6);  // free, mode 2
  EXPECT_DOUBLE_EQ(x1[1], (a1 - 0.5) * 2e-6);
  // With a2 = 0.25 this is max(5.5, 6.75) = 6.75; for a draw below 1 the second term exceeds 6 and
  // wins.
  EXPECT_DOUBLE_EQ(x1[2], std::max(1.1 * 5.0, 5.0 + 2.0 - a2));  // lower bound 5 only, mode 2
}
