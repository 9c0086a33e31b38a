// Slack reset on hand-built trial points: raising, lowering under the merit test, enlarging a
// slack that blocked the step, the exact resets of honoured bounds and the stay-feasible mode,
// and the cone reset; every change is checked against the barrier value, residual and running
// norm computed by hand.
#include <gtest/gtest.h>

#include <math.h>

#include "accept_fixture.h"
#include "barrier/slack_reset.h"

using accepttest::Iterate;

namespace {

// One variable x0 and one inequality row with a finite lower bound (row gap g, slack h at index
// 1), the only row. The residual is g - h, as the function values leave it.
struct OneRow : Iterate {
  double mu = 0.1, phi0 = 5.0, phi;
  OneRow(double g, double h) : Iterate(1, 0, 1, 0) {
    genRowLo[0] = 0.0;
    rowGap[0] = g;
    barXTrial[1] = h;
    barX[1] = h;
    barResidTrial[0] = g - h;
    phi = phi0;
  }
  void run(int meritTest) {
    BAR_iterate &bi = b();
    prepareTrialResidNorm(ctx, barResidTrial.data());
    resetSlacks(ctx, nP, nD, barXTrial.data(), &phi, barResidTrial.data(), mu, rowGap.data(), genRowLo.data(),
                genRowUp.data(), 0, 0, B, boundIsLower.data(), V, bi.nGenRows, boundValue.data(),
                boundVarIdx.data(), 0, 0, meritTest);
  }
};

TEST(SlackReset, SlackBelowItsDistanceIsAlwaysRaised) {
  for (int meritTest : {0, 1}) {
    OneRow t(2.0, 0.5);
    t.run(meritTest);
    EXPECT_DOUBLE_EQ(t.barXTrial[1], 2.0);
    EXPECT_DOUBLE_EQ(t.barResidTrial[0], 0.0);
    EXPECT_NEAR(t.phi, t.phi0 + t.mu * log(0.5) - t.mu * log(2.0), 1e-15);
    EXPECT_DOUBLE_EQ(t.b().trialResidSqNorm, 0.0);
  }
}

TEST(SlackReset, LoweringNeedsTheMeritTestAndALowerMerit) {
  struct Case {
    int meritTest;
    double nu;
    double barXSlack;  // current iterate's slack: (1 - tau) times it bounds the target
    double ratio;      // pairStepRatio
    bool lowered;
  } cases[] = {
      {0, 1.0, 1.0, 1.0, false},   // never without the merit test
      {1, 1.0, 1.0, 1.0, true},    // -mu log 3 + 2 >= -mu log 1 + 0
      {1, 0.0, 1.0, 1.0, false},   // -mu log 3 < 0: the merit would rise
      {1, 1.0, 200.0, 1.0, false}, // target below (1 - tau) * 200 = 2
      {1, 1.0, 1.0, 0.5, false},   // slack limited the last step
  };
  for (const Case &c : cases) {
    OneRow t(1.0, 3.0);
    t.b().meritPenalty = c.nu;
    t.barX[1] = c.barXSlack;
    t.pairStepRatio[0] = c.ratio;
    t.run(c.meritTest);
    if (c.lowered) {
      EXPECT_DOUBLE_EQ(t.barXTrial[1], 1.0);
      EXPECT_DOUBLE_EQ(t.barResidTrial[0], 0.0);
      EXPECT_NEAR(t.phi, t.phi0 + t.mu * log(3.0), 1e-15);
    } else {
      EXPECT_DOUBLE_EQ(t.barXTrial[1], 3.0) << c.meritTest << " " << c.nu << " " << c.barXSlack;
      EXPECT_DOUBLE_EQ(t.barResidTrial[0], -2.0);
      EXPECT_DOUBLE_EQ(t.phi, t.phi0);
    }
  }
}

// With a single row, L = f h is taken when mu log f >= nu (f - 1) h (residual grows from h - g
// to L - g): c = nu h / mu decides which factors pass.
TEST(SlackReset, BlockingSlackIsEnlargedByTheFirstFactorThatLowersTheMerit) {
  struct Case {
    double ratio, c, factor;  // pairStepRatio, nu h / mu, expected factor (1: unchanged)
  } cases[] = {
      {0.005, 0.3, 2.0},     // 200 and 20 fail, 2 passes
      {0.005, 0.9, 1.0},     // 2 fails too (log 2 < 0.9), and nothing below 2 is tried
      {0.001, 0.1, 10.0},    // 1000 and 100 fail, 10 passes
      {1e-9, 1e-6, 1e6},     // the first factor is capped at 1e6
      {0.02, 1e-6, 1.0},     // a ratio of 0.01 or more never enlarges
  };
  for (const Case &c : cases) {
    const double g = 0.5, h = 1.0, mu = 1.0;
    OneRow t(g, h);
    t.mu = mu;
    t.b().meritPenalty = c.c * mu / h;
    t.b().feasiblePointFound = 0;
    t.pairStepRatio[0] = c.ratio;
    t.run(0);
    const double L = c.factor * h;
    EXPECT_NEAR(t.barXTrial[1], L, 1e-9 * L) << c.ratio << " " << c.c;
    EXPECT_NEAR(t.barResidTrial[0], g - L, 1e-9 * L);
    EXPECT_NEAR(t.b().trialResidSqNorm, (g - L) * (g - L), 1e-9 * L * L);
    EXPECT_NEAR(t.phi, t.phi0 + mu * log(h) - mu * log(L), 1e-12);
  }
  // Enlarging is off once a feasible point was found.
  OneRow t(0.5, 1.0);
  t.mu = 1.0;
  t.b().meritPenalty = 0.3;
  t.pairStepRatio[0] = 0.005;
  t.run(0);
  EXPECT_DOUBLE_EQ(t.barXTrial[1], 1.0);
}

// x0 = 3 with a lower bound 1 (bound row 0) and an upper bound 5 (bound row 1), both honoured.
TEST(SlackReset, HonouredBoundSlacksBecomeTheExactDistance) {
  Iterate t(1, 0, 0, 2);
  t.boundIsLower = {1, 0};
  t.boundValue = {1.0, 5.0};
  t.boundVarIdx = {0, 0};
  BAR_iterate &b = t.b();
  b.boundIsLower = t.boundIsLower.data();
  b.boundValue = t.boundValue.data();
  b.boundVarIdx = t.boundVarIdx.data();
  t.honorBndMark[0] = 1;
  t.barXTrial = {3.0, 0.5, 4.0};
  t.barResidTrial = {1.0, -3.0};
  double phi = 2.0;
  const double mu = 0.2;
  prepareTrialResidNorm(t.ctx, t.barResidTrial.data());
  const double normBefore = b.trialResidSqNorm;
  resetSlacks(t.ctx, t.nP, t.nD, t.barXTrial.data(), &phi, t.barResidTrial.data(), mu, t.rowGap.data(),
              t.genRowLo.data(), t.genRowUp.data(), 0, 0, 2, b.boundIsLower, 1, 0, b.boundValue, b.boundVarIdx, 0, 0,
              0);
  EXPECT_DOUBLE_EQ(t.barXTrial[1], 2.0);
  EXPECT_DOUBLE_EQ(t.barXTrial[2], 2.0);
  EXPECT_DOUBLE_EQ(t.rowGap[0], 2.0);
  EXPECT_DOUBLE_EQ(t.rowGap[1], -2.0);
  EXPECT_DOUBLE_EQ(t.barResidTrial[0], 0.0);
  EXPECT_DOUBLE_EQ(t.barResidTrial[1], 0.0);
  EXPECT_NEAR(phi, 2.0 + mu * (log(0.5) + log(4.0)) - 2 * mu * log(2.0), 1e-15);
  EXPECT_DOUBLE_EQ(b.trialResidSqNorm, normBefore);  // the running norm is left alone
}

TEST(SlackReset, StayFeasibleModeTakesTheDistanceOfAnUpperOnlyRow) {
  Iterate t(1, 0, 1, 0);
  t.genRowUp[0] = 4.0;  // upper bound only: the gap is c - 4
  t.rowGap[0] = -1.5;
  t.barXTrial[1] = 0.25;
  t.barResidTrial[0] = 1.25;
  double phi = 0.0;
  const double mu = 0.5;
  BAR_iterate &b = t.b();
  prepareTrialResidNorm(t.ctx, t.barResidTrial.data());
  resetSlacks(t.ctx, t.nP, t.nD, t.barXTrial.data(), &phi, t.barResidTrial.data(), mu, t.rowGap.data(),
              t.genRowLo.data(), t.genRowUp.data(), 0, 0, 0, b.boundIsLower, 1, 1, b.boundValue, b.boundVarIdx, 1, 1,
              0);
  EXPECT_DOUBLE_EQ(t.barXTrial[1], 1.5);
  EXPECT_DOUBLE_EQ(t.barResidTrial[0], 0.0);
  EXPECT_NEAR(phi, mu * log(0.25) - mu * log(1.5), 1e-15);
}

TEST(SlackReset, ConeSlackTakesTheMappedValueOnlyWhenItsDeterminantIsLarger) {
  struct Case {
    double gap[3], slack[3];
    bool reset;
  } cases[] = {
      {{5, 3, 0}, {2, 1, 1}, true},     // det 16 > det 2
      {{5, 3, 0}, {10, 1, 1}, false},   // det 16 < det 98
      {{3, 3, 1}, {2, 1, 1}, false},    // mapped value outside the cone
  };
  for (const Case &c : cases) {
    Iterate t(1, 0, 0, 0, {3});
    for (int k = 0; k < 3; ++k) {
      t.rowGap[k] = c.gap[k];
      t.barXTrial[1 + k] = c.slack[k];
      t.barResidTrial[k] = 0.5;
    }
    BAR_iterate &b = t.b();
    double phi = 1.0;
    const double mu = 0.3;
    prepareTrialResidNorm(t.ctx, t.barResidTrial.data());
    resetSlacks(t.ctx, t.nP, t.nD, t.barXTrial.data(), &phi, t.barResidTrial.data(), mu, t.rowGap.data(),
                t.genRowLo.data(), t.genRowUp.data(), 0, 0, 0, b.boundIsLower, 1, 3, b.boundValue, b.boundVarIdx,
                0, 0, 0);
    const double detS = c.slack[0] * c.slack[0] - c.slack[1] * c.slack[1] - c.slack[2] * c.slack[2];
    const double detG = c.gap[0] * c.gap[0] - c.gap[1] * c.gap[1] - c.gap[2] * c.gap[2];
    for (int k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(t.barXTrial[1 + k], c.reset ? c.gap[k] : c.slack[k]);
      EXPECT_DOUBLE_EQ(t.barResidTrial[k], c.reset ? 0.0 : 0.5);
    }
    EXPECT_NEAR(phi, c.reset ? 1.0 + 0.5 * mu * (log(detS) - log(detG)) : 1.0, 1e-15);
    EXPECT_NEAR(b.trialResidSqNorm, c.reset ? 0.0 : 0.75, 1e-15);
  }
}

}  // namespace
