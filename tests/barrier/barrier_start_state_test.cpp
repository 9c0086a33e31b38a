// Initial slacks against their defining formulas and the initial loop state of fresh runs and
// restarts.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "barrier/barrier_alloc.h"
#include "barrier/barrier_bounds.h"
#include "barrier/barrier_iterate.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "problem/internal_problem.h"
#include "xquembra.h"

namespace {

// Bounds at or beyond this magnitude count as absent; the same value goes into the internal
// problem, so the tests and the code under test agree on what is unbounded.
const double INF = 1e20;

// Owns one context set up for the slack and start-state tests. The tests either call start() to go
// from plain bounds to initial slacks, or fill the iterate by hand and call initBarrierState
// directly; the destructor undoes both uses.
struct Ctx {
  QBX_context *ctx = nullptr;
  Ctx() {
    EXPECT_EQ(QB_new(&ctx), 0);
    ctx->bar_relaxcons = 0;
    ctx->workingAlgorithm = 1;
    ctx->workingHessopt = 1;
    ctx->workingLinsolver = 2;
    ctx->workingMaxit = 20;
    ctx->internalProblem.inf = INF;
  }
  ~Ctx() {
    freeBarrierIterate(ctx);
    SOCone_data &cd = ctx->soConeData;
    // The cone arrays are locals of a test and were only lent to the context, so they are detached
    // rather than freed, and their counts go to zero with them, before QB_free runs.
    cd.coneQuadAuxStart = cd.coneQuadAuxCount = cd.coneQuadRow = nullptr;
    cd.coneQuadHeadFloor = nullptr;
    cd.nConeQuad = cd.nConeQuadAux = 0;
    QB_free(&ctx);
  }
  // Sets the internal problem (variable bounds, constraint kinds/bounds/values) and runs the
  // start-up steps up to the initial slacks, with x the variable part of barX.
  int start(const std::vector<double> &xlo, const std::vector<double> &xup, const std::vector<int> &kind,
            const std::vector<double> &clo, const std::vector<double> &cup, const std::vector<double> &c,
            const std::vector<double> &x, double push) {
    QBX_internalProblem &ip = ctx->internalProblem;
    BAR_iterate &b = ctx->barIterate;
    const int n = (int)xlo.size(), m = (int)kind.size();
    ip.nInternal = n;
    ip.mInternal = m;
    return runProtected(ctx, [&] {
      allocDoubleArray(ctx, &ip.xLoBndsInternal, n);
      allocDoubleArray(ctx, &ip.xUpBndsInternal, n);
      allocIntArray(ctx, &ip.varBoundKindInternal, n);
      allocIntArray(ctx, &ip.conBoundKindInternal, m);
      allocDoubleArray(ctx, &ip.cLoBndsInternal, m);
      allocDoubleArray(ctx, &ip.cUpBndsInternal, m);
      allocDoubleArray(ctx, &ip.cInternal, m);
      for (int i = 0; i < n; ++i) {
        ip.xLoBndsInternal[i] = xlo[i];
        ip.xUpBndsInternal[i] = xup[i];
        // Bit 1 marks a finite lower bound and bit 2 a finite upper one, so 0 is free and 3 is
        // boxed. A variable with lower -INF and upper 0 gets 2.
        ip.varBoundKindInternal[i] = (xlo[i] > -INF ? 1 : 0) + (xup[i] < INF ? 2 : 0);
      }
      for (int j = 0; j < m; ++j) {
        ip.conBoundKindInternal[j] = kind[j];
        ip.cLoBndsInternal[j] = clo[j];
        ip.cUpBndsInternal[j] = cup[j];
        ip.cInternal[j] = c[j];
      }
      initRelaxEqCons(ctx);
      initBarrierState(ctx);
      // The order matters from here: the sizes must be known before the iterate's arrays are
      // allocated, and setupBarrierBounds is handed those arrays to fill, so it has to come after
      // the allocation.
      computeBarrierSizes(ctx);
      allocBarrierIterate(ctx, 1, 1);
      setupBarrierBounds(ctx, ip.xLoBndsInternal, ip.xUpBndsInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                         b.fixedVarIdx, b.fixedVarValue, b.boundVarIdx, b.boundValue, b.boundIsLower,
                         b.rowUpperSide, b.conToBarRow, ip.conBoundKindInternal, b.genRowLo, b.genRowUp,
                         b.barVarLo, b.barVarUp);
      // Only the leading variable part of barX is set here. The entries behind it are slacks,
      // which initSlacks derives from the distances to the bounds, with push as the smallest value
      // a slack may start at.
      for (size_t i = 0; i < x.size(); ++i) b.barX[i] = x[i];
      initSlacks(push, ctx, ip.cInternal, ip.cLoBndsInternal, ip.cUpBndsInternal, ip.conBoundKindInternal,
                 b.boundVarIdx, b.boundIsLower, b.boundValue, b.barX);
      return 0;
    });
  }
  // The slacks sit directly behind the barrier variables in barX, at positions nBarVars up to
  // nPrimal: the row slacks first, then the bound slacks.
  std::vector<double> slacks() const {
    const BAR_iterate &b = ctx->barIterate;
    return std::vector<double>(b.barX + b.nBarVars, b.barX + b.nPrimal);
  }
};

}  // namespace

TEST(BarrierInitSlacks, RowAndBoundSlacksFollowTheirDistances) {
  Ctx t;
  const double p = 0.01;
  // rows: lower-only (distance 0.5), equality (no slack), upper-only active (distance 0 -> p),
  // upper-only violated (-2 -> p), upper-only interior (distance 4)
  // variables: x0 = 1.5 in [1, 1 + 2^-50] (lower 0.5, upper negative -> p), x1 = -3 in (-inf, 0]
  // (upper 3), x2 fixed within 2^-51 (no bound slack)
  ASSERT_EQ(t.start({1.0, -INF, 2.0}, {1.0 + 0x1p-50, 0.0, 2.0 + 0x1p-51}, {1, 4, 2, 2, 2},
                    {-1.0, 2.0, -INF, -INF, -INF}, {INF, 2.0, 5.0, 5.0, 5.0}, {-0.5, 2.0, 5.0, 7.0, 1.0},
                    {1.5, -3.0, 2.0}, p),
            0);
  // The upper gap is 1 + 2^-50 - 1.5, about -0.5: x0 starts beyond its upper bound, so that slack
  // is expected at the floor p instead of a negative distance.
  const double lowerGap = 1.5 - 1.0, upperGap = 1.0 + 0x1p-50 - 1.5;
  EXPECT_LT(upperGap, 0.0);
  // Five rows less the equality give four row slacks, 0.5, 0.01, 0.01 and 4. Then come the lower
  // and upper slack of x0, 0.5 and 0.01, and the upper slack of x1, 3. The expected values use the
  // same subtractions as the formulas, which is why exact equality can be asked for.
  std::vector<double> want = {-0.5 - -1.0, p, p, 5.0 - 1.0, lowerGap, p, 0.0 - -3.0};
  EXPECT_EQ(t.slacks(), want);
  EXPECT_EQ(t.ctx->barIterate.nFixedRows, 1);
}

TEST(BarrierInitSlacks, ReformulatedConeSlackIsHeadSquareMinusTail) {
  // The wanted slack is y0^2 - y1^2, raised to the push of 0.01 where it is smaller: 0 - 0.09
  // gives 0.01, 4 - 1 gives 3, and 0.0025 - 0 gives 0.01.
  struct Case {
    double y0, y1, want;
  } cases[] = {{0.0, 0.3, 0.01}, {2.0, 1.0, 3.0}, {0.05, 0.0, 0.01}};
  for (const Case &c : cases) {
    Ctx t;
    // x0 >= 0 and one cone rewritten as a quadratic row with auxiliaries (y0, y1) at barrier
    // variables 1 and 2; the head auxiliary gets a lower bound 0 (the body has no constant entry).
    int32_t auxStart[1] = {1}, auxCount[1] = {2}, quadRow[1] = {0};
    double headFloor[1] = {0.0};
    SOCone_data &cd = t.ctx->soConeData;
    // The cone data has to be in place before start(), because the barrier sizes computed there
    // count the auxiliaries: one internal variable plus two auxiliaries make the three barrier
    // variables checked below.
    cd.nConeQuad = 1;
    cd.nConeQuadAux = 2;
    cd.coneQuadAuxStart = auxStart;
    cd.coneQuadAuxCount = auxCount;
    cd.coneQuadRow = quadRow;
    cd.coneQuadHeadFloor = headFloor;
    // The row value passed in is 0, so a wanted slack of 3 can only come from the auxiliaries in
    // barX and not from the constraint value.
    ASSERT_EQ(t.start({0.0}, {INF}, {6}, {-INF}, {0.0}, {0.0}, {0.5, c.y0, c.y1}, 0.01), 0);
    const BAR_iterate &b = t.ctx->barIterate;
    EXPECT_EQ(b.nBarVars, 3);
    // One bound row belongs to x0 >= 0 and one to the floor of the head auxiliary; the tail
    // auxiliary stays free and gets none.
    EXPECT_EQ(b.nBoundRows, 2);
    EXPECT_EQ(b.boundVarIdx[1], 1);
    EXPECT_EQ(b.barVarLo[1], 0.0);
    EXPECT_EQ(b.barVarLo[2], -INF);
    std::vector<double> s = t.slacks();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_DOUBLE_EQ(s[0], c.want);
    EXPECT_EQ(s[1], 0.5);             // x0 - 0
    EXPECT_EQ(s[2], c.y0 > 0.01 ? c.y0 : 0.01);  // head auxiliary - 0
  }
}

TEST(BarrierInitialState, FreshRunsAndRestarts) {
  // Each row gives the settings and the state before the call, then the state wanted after it. The
  // radius is delta times the square root of nBarVars, so n = 4 with nBarVars = 9 and delta 1
  // gives 3; the LP row wants 1e10 whatever its delta, and a restart outside phase 4 keeps its old
  // radius.
  struct Case {
    const char *name;
    int isLP, n, nBarVars, restart, phase, penaltyRule, barFeasible, relaxcons;
    double feastol, delta, radiusBefore, penaltyBefore, lowBefore;
    double wantRadius, wantPenalty, wantLow, wantHigh, wantGuess, wantE, wantW;
    int wantForce;
  } cases[] = {
      {"LP fresh", 1, 4, 4, 0, 1, 1, 0, 3, 1e-6, 5.0, 0, 0, 0, 1e10, 10, 10, 10, 10, 1e-10, 1e-10, 0},
      {"NLP fresh, rule 2", 0, 4, 4, 0, 1, 2, 0, 1, 1e-6, 0.5, 0, 0, 0, 1.0, 10, 1e-5, 1, 10, 1e-10, 0, 0},
      {"tiny feastol", 0, 9, 9, 0, 1, 1, 1, 3, 1e-14, 1.0, 0, 0, 0, 3.0, 10, 10, 10, 10, 0x1p-52, 0, 0},
      {"restart into feasibility", 0, 4, 9, 1, 4, 2, 0, 2, 1e-6, 1.0, 2.0, 0.2, 1e-9, 3.0, 1, 1e-6, 1, 1, 0,
       1e-10, 1},
      {"other restart keeps penalties", 0, 4, 4, 1, 2, 2, 0, 0, 1e-6, 1.0, 2.0, 0.2, 1e-9, 2.0, 0.2, 1e-9, 7, 7,
       0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Ctx t;
    BAR_iterate &b = t.ctx->barIterate;
    t.ctx->isLP = c.isLP;
    t.ctx->internalProblem.nInternal = c.n;
    b.nBarVars = c.nBarVars;
    b.isRestart = c.restart;
    b.barrierPhase = c.phase;
    t.ctx->workingPenaltyrule = c.penaltyRule;
    t.ctx->bar_feasible = c.barFeasible;
    // Bit 1 of relaxcons turns on the equality half-width and bit 2 the inequality relaxation,
    // which the row with bar_feasible set still wants at 0. A feastol of 1e-6 gives 1e-10, while
    // 1e-14 would give far less and is held at 2^-52.
    t.ctx->bar_relaxcons = c.relaxcons;
    t.ctx->feastol = c.feastol;
    t.ctx->feastolabs = 1e-3;
    t.ctx->delta = c.delta;
    t.ctx->initpenalty = 10.0;
    b.trustRadius = c.radiusBefore;
    b.meritPenalty = c.penaltyBefore;
    b.meritPenaltyLow = c.lowBefore;
    // The value 7 is a marker that no reset produces: where the last row still wants 7, the call
    // must have left both fields alone.
    b.meritPenaltyHigh = b.meritPenaltyGuess = 7;
    b.stallCount = b.restartCount = 3;
    initBarrierState(t.ctx);
    EXPECT_DOUBLE_EQ(b.trustRadius, c.wantRadius);
    EXPECT_EQ(b.meritPenalty, c.wantPenalty);
    EXPECT_DOUBLE_EQ(b.meritPenaltyLow, c.wantLow);
    EXPECT_EQ(b.meritPenaltyHigh, c.wantHigh);
    EXPECT_EQ(b.meritPenaltyGuess, c.wantGuess);
    EXPECT_EQ(b.relaxEqHalfWidth, c.wantE);
    EXPECT_EQ(b.ineqRelax, c.wantW);
    EXPECT_EQ(b.forcePenaltyUpdate, c.wantForce);
    EXPECT_EQ(b.stallCount, 0);
    // The stall count is cleared for fresh runs and restarts alike, but the restart count must
    // survive a restart, or the number of restarts made so far would be lost.
    EXPECT_EQ(b.restartCount, c.restart ? 3 : 0);
    EXPECT_EQ(b.stepKind, 2);
    EXPECT_EQ(b.stepScale, 1.0);
    EXPECT_EQ(b.barrierMuMin, 3e-16);
    EXPECT_EQ(b.boundRelax, 0.0);
  }
}
