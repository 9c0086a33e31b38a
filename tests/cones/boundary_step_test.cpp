// Fraction to the boundary: the cone step length against the exact boundary crossing (the
// smallest positive root of det(v + a dv)), the centrality cut, the slack and multiplier ratio
// tests over their blocks of the barrier layout, and the honoured-bound limit folded into the
// Direct step's step lengths only when the call asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cones/boundary_step.h"
#include "cones/cone_fixture.h"

using namespace conetest;

namespace {

// Smallest a > 0 with det(v + a dv) = 0 (v strictly inside its cone), or +inf: the step at
// which v + a dv leaves the cone.
double exactBoundaryStep(const Vec &v, const Vec &dv) {
  const double A = detOf(dv);
  double B = v[0] * dv[0];
  for (size_t i = 1; i < v.size(); ++i) B -= v[i] * dv[i];
  const double C = detOf(v);
  double best = INFINITY;
  auto take = [&](double a) {
    if (a > 0.0 && a < best) best = a;
  };
  if (fabs(A) < 1e-300) {
    if (B != 0.0) take(-C / (2.0 * B));
  } else {
    double disc = B * B - A * C;
    if (disc < 0.0 && disc > -1e-12 * B * B) disc = 0.0;  // a double root (a cone of size 1)
    if (disc >= 0.0) {
      // roots of A a^2 + 2 B a + C, in the cancellation-free form
      const double q = -(B + copysign(sqrt(disc), B));
      take(q / A);
      if (q != 0.0) take(C / q);
    }
  }
  return best;
}

TEST(ConeStepLength, WorkedCases) {
  ConeCtx h({3});
  h.ctx->barIterate.boundaryFraction = 0.995;
  struct Case {
    Vec v, dv;
    double alpha;
  };
  const std::vector<Case> cases{
      {{1, 0, 0}, {0, 1, 0}, 0.995},
      {{1, 0, 0}, {-2, 0, 0}, 0.4975},
      {{2, 0, 0}, {1, 0, 0}, 1.0},
  };
  for (const Case &c : cases) {
    double a = -1;
    SOConeMaxSteplength(h.ctx, c.v.data(), c.dv.data(), &a);
    EXPECT_NEAR(a, c.alpha, 1e-15);
  }
}

TEST(ConeStepLength, RandomConesAgainstTheExactBoundaryStep) {
  std::vector<int> sizes;
  for (int k = 1; k <= 50; ++k) sizes.push_back(k);
  ConeCtx h(sizes);
  h.ctx->barIterate.boundaryFraction = 0.9;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> scale(0.1, 20.0);
  for (int round = 0; round < 40; ++round) {
    const Vec v = randomInterior(h, rng);
    Vec dv = randomVector(h.entries(), rng);
    const double sc = scale(rng);
    for (double &d : dv) d *= sc;
    // one cone at a time decides the result: the others get a zero direction
    const int only = round % h.cones();
    for (int c = 0; c < h.cones(); ++c)
      if (c != only)
        for (int p = 0; p < h.size[c]; ++p) dv[h.start[c] + p] = 0.0;
    const double exact = exactBoundaryStep(h.block(v, only), h.block(dv, only));
    double a = -1;
    SOConeMaxSteplength(h.ctx, v.data(), dv.data(), &a);
    const double want = std::min(1.0, 0.9 * exact);
    EXPECT_NEAR(a, want, 1e-12 * want) << "cone of size " << h.size[only];
    // the step found keeps the block inside, a step past the boundary would not
    Vec at = h.block(v, only), past = at;
    const Vec d = h.block(dv, only);
    for (size_t i = 0; i < at.size(); ++i) {
      at[i] += a * d[i];
      past[i] += 1.01 * exact * d[i];
    }
    EXPECT_GT(at[0], 0.0);
    EXPECT_GT(detOf(at), 0.0);
    if (exact < 1e300) {
      EXPECT_TRUE(detOf(past) < 0.0 || past[0] < 0.0);
    }
  }
  // all cones at once, in a team and serially: the same step
  const Vec v = randomInterior(h, rng), dv = randomVector(h.entries(), rng);
  double serial = -1, team = -2;
  SOConeMaxSteplength(h.ctx, v.data(), dv.data(), &serial);
  h.parallel(4);
  SOConeMaxSteplength(h.ctx, v.data(), dv.data(), &team);
  EXPECT_EQ(serial, team);
  double want = 1.0;
  for (int c = 0; c < h.cones(); ++c) want = std::min(want, 0.9 * exactBoundaryStep(h.block(v, c), h.block(dv, c)));
  EXPECT_NEAR(serial, want, 1e-12);
}

TEST(ConeCentralityCut, HalvesWhileTheConesLoseCentrality) {
  ConeCtx h({3});
  h.ctx->barIterate.barrierMu = 1.0;
  struct Case {
    Vec x, dx;
    double aP, aD, wantP, wantD;
  };
  // threshold 0.01 (1 - min(aP, aD)) mu; the cones' sqrt(det p det q) after the step:
  const std::vector<Case> cases{
      // full step 0.001 < 0.005, halved 0.5005: one halving
      {{1, 0, 0}, {-1.998, 0, 0}, 0.5, 0.8, 0.25, 0.4},
      // det 2e-5 whatever the step, sqrt 0.0045 < 0.005: two halvings, the second untested
      {{1, 0.99999, 0}, {0, 0, 0}, 0.5, 0.8, 0.125, 0.2},
      // unit step lengths: threshold 0, nothing changes
      {{1, 0.99999, 0}, {0, 0, 0}, 1.0, 1.0, 1.0, 1.0},
      // the primal block leaves its cone: the NaN of the test lets the step pass
      {{1, 0, 0}, {0, 3, 0}, 0.5, 0.8, 0.5, 0.8},
  };
  const Vec z{1, 0, 0}, dz{0, 0, 0};
  for (const Case &c : cases) {
    double aP = c.aP, aD = c.aD;
    SOConeSteplengthCenterCut(h.ctx, c.x.data(), c.dx.data(), &aP, z.data(), dz.data(), &aD);
    EXPECT_DOUBLE_EQ(aP, c.wantP);
    EXPECT_DOUBLE_EQ(aD, c.wantD);
  }
  ConeCtx none({});
  double aP = 0.5, aD = 0.8;
  SOConeSteplengthCenterCut(none.ctx, z.data(), dz.data(), &aP, z.data(), dz.data(), &aD);
  EXPECT_EQ(aP, 0.5);
  EXPECT_EQ(aD, 0.8);
}

// A barrier layout: V variables (the first nInternal internal, then nPenalty elastic), M
// inequality slacks, the given cones, S bound slacks; duals: nEq equalities, M inequalities,
// the cones, S bounds.
struct Layout {
  ConeCtx h;
  Vec lo, up;
  std::vector<int32_t> honor;
  int V, M, S, nEq;
  Layout(int nInternal, int nPenalty, int M_, int S_, int nEq_, const std::vector<int> &cones)
      : h(cones), V(nInternal + nPenalty), M(M_), S(S_), nEq(nEq_) {
    QBX_context *ctx = h.ctx;
    BAR_iterate &b = ctx->barIterate;
    ctx->internalProblem.nInternal = nInternal;
    b.nPenaltyVars = nPenalty;
    b.nBarVars = V;
    b.nIneqRows = M;
    b.nBoundRows = S;
    b.nEqRows = nEq;
    b.nDual = nEq + M + h.entries() + S;
    b.boundaryFraction = 0.995;
    lo.assign(V, -1e30);
    up.assign(V, 1e30);
    honor.assign(V, 0);
    b.barVarLo = lo.data();
    b.barVarUp = up.data();
    b.honorBndMark = honor.data();
  }
  ~Layout() {
    BAR_iterate &b = h.ctx->barIterate;
    b.barVarLo = b.barVarUp = nullptr;
    b.honorBndMark = nullptr;
    b.barX = nullptr;
  }
  int primal() const { return V + M + h.entries() + S; }
  int dual() const { return nEq + M + h.entries() + S; }
};

TEST(FractionToBoundary, SlackAndMultiplierBlocks) {
  Layout L(2, 0, 3, 2, 1, {});
  QBX_context *ctx = L.h.ctx;
  const double tau = 0.9;
  // variables and equality multipliers are not limited, whatever their steps
  Vec x(L.primal(), 1.0), dx{-50, -50, -0.5, 0.3, -4, 0.1, -0.2};
  Vec lam(L.dual(), 2.0), dlam{-90, -4, 1, -1, 0.5, -0.1};
  lam[2] = 0.5;
  double aMin = -1, aP = -1, aD = -1;
  fractionToBoundary(ctx, x.data(), dx.data(), lam.data(), dlam.data(), &aMin, tau, &aP, &aD, 0);
  EXPECT_DOUBLE_EQ(aP, tau / 4);                         // -tau/d over inequality and bound slacks
  EXPECT_DOUBLE_EQ(aD, std::min(tau * 2 / 4, 1.0));      // -tau lambda/dlambda: 0.45
  EXPECT_DOUBLE_EQ(aMin, std::min(aP, aD));
  // a bound slack's step limits alpha_P as well
  dx = {0, 0, 0, 0, 0, 0, -9};
  dlam = {0, 0, 0, 0, 0, -20};  // the bound multipliers follow the cone and fixed blocks
  fractionToBoundary(ctx, x.data(), dx.data(), lam.data(), dlam.data(), &aMin, tau, &aP, &aD, 0);
  EXPECT_DOUBLE_EQ(aP, tau / 9);
  EXPECT_DOUBLE_EQ(aD, tau * 2 / 20);
}

TEST(FractionToBoundary, ConesUseTheBoundaryFractionAndTheCentralityCut) {
  // one variable, one inequality slack, one cone of size 3, no bound rows, no equalities
  Layout L(1, 0, 1, 0, 0, {3});
  QBX_context *ctx = L.h.ctx;
  ctx->barIterate.barrierMu = 0.0;  // threshold 0: no centrality cut
  Vec x{5, 1, 1, 0, 0}, dx{-9, -1.5, -2, 0, 0};
  Vec lam{1, 2, 0, 0}, dlam{0, 0, 1, 0};
  double aMin, aP, aD;
  // the affine step passes tau = 1: slacks at 1/1.5, the cone at 0.995/2
  fractionToBoundary(ctx, x.data(), dx.data(), lam.data(), dlam.data(), &aMin, 1.0, &aP, &aD, 0);
  EXPECT_DOUBLE_EQ(aP, 0.4975);
  const double wantD = std::min(1.0, 0.995 * exactBoundaryStep({2, 0, 0}, {0, 1, 0}));
  EXPECT_NEAR(aD, wantD, 1e-15);
  EXPECT_EQ(aMin, std::min(aP, aD));

  // with mu = 1 and the dual cone block at the identity, the cut halves both: sqrt(det p det q)
  // is 0.005 after the step, below 0.01 (1 - 0.4975)
  ctx->barIterate.barrierMu = 1.0;
  Vec lam1{1, 1, 0, 0}, dlam0{0, 0, 0, 0};
  fractionToBoundary(ctx, x.data(), dx.data(), lam1.data(), dlam0.data(), &aMin, 1.0, &aP, &aD, 0);
  EXPECT_DOUBLE_EQ(aP, 0.4975 / 2);
  EXPECT_DOUBLE_EQ(aD, 0.5);
}

TEST(FractionToBoundary, HonouredBoundsFoldOnlyWhenAsked) {
  // variables: 0 honoured with bounds [0, inf), 1 not honoured, 2 honoured upper bound 3,
  // 3 an elastic variable with lower bound 0
  Layout L(3, 1, 0, 0, 0, {});
  QBX_context *ctx = L.h.ctx;
  BAR_iterate &b = ctx->barIterate;
  L.lo = {0, 0, -1e30, 0};
  L.up = {1e30, 1e30, 3, 1e30};
  L.honor = {1, 0, 1, 0};
  Vec x{1, 0.1, 2.5, 0.2};
  b.barX = x.data();
  const double tau = 0.99;
  Vec lam, dlam;
  struct Case {
    Vec dx;
    int feasible, penalty;
    double beta;
  };
  const std::vector<Case> cases{
      {{-2, -1, 0, 0}, 0, 0, 0.495},            // honoured lower bound: 0.99 * 1 / 2
      {{0, -1, 0, 0}, 0, 0, 1.0},               // unhonoured variable: no limit
      {{0, -1, 0, 0}, 1, 0, 0.099},             // feasible mode: every internal variable
      {{0, 0, 1, 0}, 0, 0, 0.495},              // honoured upper bound: 0.99 * 0.5 / 1
      {{0, 0, 0, -1}, 0, 1, 0.198},             // elastic block while the penalty phase is on
      {{0, 0, 0, -1}, 0, 0, 1.0},
  };
  for (const Case &c : cases) {
    b.feasModeRequested = b.feasModeActive = c.feasible;
    b.penaltyActive = c.penalty;
    double aMin, aP, aD;
    // the corrector and second-order-correction calls: the Direct step's fields stay as they are
    b.stepLengthMin = b.stepLengthPrimal = 0.75;
    b.stepLengthDual = 0.6;
    fractionToBoundary(ctx, x.data(), c.dx.data(), lam.data(), dlam.data(), &aMin, tau, &aP, &aD, 0);
    EXPECT_EQ(b.stepLengthMin, 0.75);
    EXPECT_EQ(b.stepLengthPrimal, 0.75);
    EXPECT_EQ(aP, 1.0);
    // the Direct step's own call: beta folded into its fields, the returned alphas without it
    b.stepLengthMin = b.stepLengthPrimal = 1.0;
    fractionToBoundary(ctx, x.data(), c.dx.data(), lam.data(), dlam.data(), &b.stepLengthMin, tau,
                       &b.stepLengthPrimal, &b.stepLengthDual, 1);
    EXPECT_DOUBLE_EQ(b.stepLengthPrimal, c.beta);
    EXPECT_DOUBLE_EQ(b.stepLengthMin, c.beta);
    EXPECT_EQ(b.stepLengthDual, 1.0);
    aP = -1;
    fractionToBoundary(ctx, x.data(), c.dx.data(), lam.data(), dlam.data(), &aMin, tau, &aP, &aD, 1);
    EXPECT_EQ(aP, 1.0);
    EXPECT_EQ(aMin, 1.0);
  }
}

}  // namespace

namespace {

uint64_t bitsOf(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

}  // namespace

// The fast ratio test against the rule taken one candidate at a time, bit for bit. Named cases
// put the deciding entry in every lane and in the scalar tail; then a fixed-seed sweep draws
// steps and numerators from a small set of awkward values (both zeros, NaN, infinities,
// subnormals whose ratio overflows, negatives, repeated values), so that ties between lanes,
// a zero of either sign as the minimum and a NaN offered as a candidate all occur often.
TEST(FractionToBoundary, FastRatioTestMatchesTheRuleBitForBit) {
  const double nan = NAN, inf = INFINITY, sub = 4.9e-322;
  struct Case {
    const char *what;
    Vec num, d;
    double negTau, a;
  };
  std::vector<Case> cases = {
      {"empty block", {}, {}, -0.9, 1.0},
      {"no step negative", {1, 2, 3, 4, 5}, {0, 1, 0, 2, -0.0}, -0.9, 1.0},
      {"NaN steps are no candidates", {1, 1, 1, 1, 1}, {nan, -nan, nan, nan, -4}, -0.9, 1.0},
      {"a NaN candidate is never taken", {nan, 1, nan, nan, 1}, {-1, -8, -1, -1, -2}, -0.9, 1.0},
      {"zero multipliers of both signs, last one decides", {0.0, -0.0, 0.0, -0.0, 3}, {-1, -1, -1, -1, -1}, -0.9, 1.0},
      {"zero multipliers, +0 last", {-0.0, 0.0, -0.0, 1, 0.0}, {-1, -2, -3, -1, -5}, -0.9, 1.0},
      {"tau zero gives +0 candidates", {}, {-1, 2, -3, -4, -5, -6}, -0.0, 1.0},
      {"-0 start and a +0 candidate", {0.0, 1, 2, 3}, {-1, -1, -1, -1}, -0.9, -0.0},
      {"overflowing ratio", {}, {-sub, -sub, -sub, -sub, -sub}, -0.9, 1.0},
      {"infinite step", {}, {-inf, -inf, 1, -inf}, -0.9, 1.0},
      {"infinite multiplier", {inf, -inf, 1, inf, 2}, {-1, -1, -1, -1, -1}, -0.9, 1.0},
      {"negative multiplier wins", {1, 1, 1, -2, 1, 1, 1}, {-3, -3, -3, -3, -3, -3, -3}, -0.9, 1.0},
      {"equal candidates in every lane", {2, 2, 2, 2, 2, 2, 2, 2, 2}, {-4, -4, -4, -4, -4, -4, -4, -4, -4}, -0.9, 1.0},
      {"a above every candidate", {1, 1, 1, 1}, {-0.5, -0.25, -1, -2}, -0.9, 0.1},
  };
  // the deciding entry in each position of blocks of 1..11 (each lane, then the tail)
  for (int n = 1; n <= 11; ++n)
    for (int at = 0; at < n; ++at) {
      Case c{"one decisive entry", Vec(n, 1.0), Vec(n, -1.0), -0.9, 1.0};
      c.d[at] = -7.0;
      cases.push_back(c);
      c.what = "one decisive -0 multiplier among +0";
      c.num.assign(n, 0.0);
      c.num[at] = -0.0;
      cases.push_back(c);
    }
  const double pool[] = {1.0, 0.5, -0.5, 2.0, -2.0, 0.0, -0.0, nan, inf, -inf, sub, -sub, 1e300, -1e-300};
  const int P = sizeof pool / sizeof pool[0];
  uint64_t seed = 12345;
  auto draw = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return pool[(seed >> 33) % P];
  };
  for (int k = 0; k < 4000; ++k) {
    const int n = 1 + k % 13;
    Case c{"drawn", Vec(n), Vec(n), k % 5 == 0 ? -0.0 : -0.9, k % 7 == 0 ? 0.0 : 1.0};
    for (int i = 0; i < n; ++i) {
      c.num[i] = draw();
      c.d[i] = draw();
    }
    cases.push_back(c);
  }
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case &c = cases[k];
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << c.what);
    const int64_t n = (int64_t)c.d.size();
    {  // the slack form (no numerators)
      const double want = ratioTestMinScalar(nullptr, c.d.data(), n, c.negTau, c.a);
      const double got = ratioTestMin(nullptr, c.d.data(), n, c.negTau, c.a);
      EXPECT_EQ(bitsOf(got), bitsOf(want)) << "slack form: " << got << " vs " << want;
    }
    if (!c.num.empty()) {
      const double want = ratioTestMinScalar(c.num.data(), c.d.data(), n, c.negTau, c.a);
      const double got = ratioTestMin(c.num.data(), c.d.data(), n, c.negTau, c.a);
      EXPECT_EQ(bitsOf(got), bitsOf(want)) << "multiplier form: " << got << " vs " << want;
    }
  }
}
