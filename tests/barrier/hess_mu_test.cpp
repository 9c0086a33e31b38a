// Barrier-parameter rules on hand-built iterates, against the rules computed independently.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "barrier/barrier_mu.h"
#include "context/context.h"
#include "xquembra.h"

namespace {

// A barrier iterate over vectors owned by the test: V variables, E equality rows, I inequality
// rows, B bound rows, optional native cones (sizes), no fixed rows.
struct MuCtx {
  QBX_context *kc = nullptr;
  std::vector<double> x, lambda, resid, grad, jac;
  std::vector<int32_t> jacRow, jacCol, coneSize, coneStart;
  int V, E, I, B, K;

  MuCtx(int v, int e, int i, int bnd, std::vector<int32_t> cones = {}) : V(v), E(e), I(i), B(bnd) {
    EXPECT_EQ(QB_new(&kc), 0);
    coneSize = cones;
    K = 0;
    for (int32_t s : cones) {
      coneStart.push_back(K);
      K += s;
    }
    BAR_iterate &b = kc->barIterate;
    b.nBarVars = V;
    b.nEqRows = E;
    b.nIneqRows = I;
    b.nBoundRows = B;
    b.nSlacks = I + B;
    b.nPrimal = V + I + K + B;
    b.nDual = E + I + K + B;
    SOCone_data &cd = kc->soConeData;
    cd.nCones = static_cast<int32_t>(cones.size());
    cd.nConeEntries = K;
    cd.coneSize = coneSize.empty() ? nullptr : coneSize.data();
    cd.coneStart = coneStart.empty() ? nullptr : coneStart.data();
    x.assign(static_cast<size_t>(b.nPrimal), 0.0);
    lambda.assign(static_cast<size_t>(b.nDual), 0.0);
    resid.assign(static_cast<size_t>(b.nDual), 0.0);
    grad.assign(static_cast<size_t>(b.nPrimal), 0.0);
    b.barX = x.data();
    b.barLambda = lambda.data();
    b.barResid = resid.data();
    b.barGrad = grad.data();
    kc->workingMurule = 2;
    kc->workingHessopt = 1;
  }
  ~MuCtx() {
    BAR_iterate &b = kc->barIterate;
    b.barX = b.barLambda = b.barResid = b.barGrad = b.jacValues = nullptr;
    b.jacRow = b.jacCol = nullptr;
    // the cone layout points at the fixture's vectors: the context's release must not free it
    SOCone_data &cd = kc->soConeData;
    cd.nCones = cd.nConeEntries = 0;
    cd.coneSize = cd.coneStart = nullptr;
    kc->soConeData.coneSize = kc->soConeData.coneStart = nullptr;
    QB_free(&kc);
  }
  BAR_iterate &b() { return kc->barIterate; }
  // Pair k: the k-th inequality slack, then the bound slacks (after the cone entries).
  void setPair(int k, double s, double l) {
    if (k < I) {
      x[V + k] = s;
      lambda[E + k] = l;
    } else {
      x[V + I + K + (k - I)] = s;
      lambda[E + I + K + (k - I)] = l;
    }
  }
};

// Products the way the rules define them, written out for the oracle.
struct Products {
  std::vector<double> p;
};

TEST(BarrierCompMeasures, PairsAndConesPlainAndCapped) {
  MuCtx t(2, 1, 2, 2, {3});
  const double pairs[4][2] = {{0.5, 4.0}, {-1.0, 3.0}, {2.0, -1.0}, {0.25, 0.5}};
  for (int k = 0; k < 4; ++k) t.setPair(k, pairs[k][0], pairs[k][1]);
  // cone block: primal (2, 1, 0.5), dual (3, -1, 2): dot 6 - 1 + 1 = 6
  const double cx[3] = {2.0, 1.0, 0.5}, cl[3] = {3.0, -1.0, 2.0};
  for (int j = 0; j < 3; ++j) {
    t.x[t.V + t.I + j] = cx[j];
    t.lambda[t.E + t.I + j] = cl[j];
  }
  for (int capped = 0; capped <= 1; ++capped) {
    std::vector<double> prods;
    for (auto &pr : pairs) {
      double s = std::max(pr[0], 0.0), q = s * std::max(pr[1], 0.0);
      prods.push_back(capped ? std::min(q, s) : q);
    }
    prods.push_back(capped ? std::min(6.0, 2.0) : 6.0);
    double sum = 0.0;
    for (double q : prods) sum += q;
    double mn = 0, mx = 0, avg = 0;
    const double got = computeCompMeasures(t.kc, t.x.data(), t.lambda.data(), capped, &mn, &mx, &avg);
    EXPECT_DOUBLE_EQ(got, sum) << capped;
    EXPECT_DOUBLE_EQ(mn, *std::min_element(prods.begin(), prods.end()));
    EXPECT_DOUBLE_EQ(mx, *std::max_element(prods.begin(), prods.end()));
    EXPECT_DOUBLE_EQ(avg, sum / 5.0);
  }
  // A cone whose dual head is not positive counts 0.
  t.lambda[t.E + t.I] = -3.0;
  double mn = 1, mx = 0, avg = 0;
  const double got = computeCompMeasuresPlain(t.kc, t.x.data(), t.lambda.data(), &mn, &mx, &avg);
  EXPECT_DOUBLE_EQ(got, 2.0 + 0.125);
  EXPECT_EQ(mn, 0.0);
}

TEST(BarrierCompMeasures, NoPairsNoConesGiveZeroAndStartMuZero) {
  MuCtx t(3, 2, 0, 0);
  double mn = 7, mx = 7, avg = 7;
  EXPECT_EQ(computeCompMeasures(t.kc, t.x.data(), t.lambda.data(), 0, &mn, &mx, &avg), 0.0);
  EXPECT_EQ(mn, 0.0);
  EXPECT_EQ(mx, 0.0);
  EXPECT_EQ(avg, 0.0);
  t.kc->workingInitmu = 0.1;
  initBarrierMu(t.kc);
  EXPECT_EQ(t.b().barrierMu, 0.0);
  EXPECT_EQ(t.b().barrierMuPrev, 0.0);
  EXPECT_EQ(t.b().barrierMuActive, std::min(t.kc->opttol, t.kc->feastol));
  EXPECT_EQ(t.b().boundaryFraction, 0.995);
  // The rules then keep returning the floor.
  t.kc->workingMurule = 1;
  updateBarrierMu(t.kc);
  EXPECT_EQ(t.b().barrierMu, BAR_MU_LOWEST);
}

TEST(BarrierMuFloor, FinalModesAndInfeasibilityLevels) {
  struct Case {
    int murule, finalDecreases, mpec, hessopt;
    double stationarity, primalInf, want;
  } cases[] = {
      {1, 0, 0, 1, 1.0, 1.0, 3e-16},        // monotone rule
      {2, 2, 0, 1, 1.0, 1.0, 3e-16},        // two final decreases
      {2, 0, 1, 6, 1.0, 1.0, 3e-16},        // complementarity model with a quasi-Newton Hessian
      {2, 0, 1, 1, 1.0, 1.0, 1e-8},         // ... but not with the exact Hessian
      {2, 0, 0, 1, 0.02, 0.0, 1e-8},        // m > 0.01
      {2, 0, 0, 1, 0.0, 1e-4, 1e-10},       // 1e-6 m
      {2, 0, 0, 1, 1e-12, 1e-13, 3e-16},    // floor of 3e-16
      {2, 0, 0, 1, 0.009, 0.0, 9e-9},
  };
  for (const Case &c : cases) {
    MuCtx t(1, 0, 1, 0);
    t.kc->workingMurule = c.murule;
    t.kc->workingHessopt = c.hessopt;
    t.kc->isMpec = c.mpec;
    t.b().finalMuDecreases = c.finalDecreases;
    t.b().barrierStationarity = c.stationarity;
    t.b().barrierPrimalInf = c.primalInf;
    EXPECT_DOUBLE_EQ(applyMuFloor(t.kc, 0.0), c.want) << c.murule << " " << c.stationarity;
    EXPECT_EQ(applyMuFloor(t.kc, 0.5), 0.5);
  }
}

TEST(BarrierMuTau, FollowsMuUnlessTheKktErrorIsLarge) {
  MuCtx t(1, 0, 1, 0);
  t.b().feasError = 1e-6;
  t.b().optError = 1e-5;
  EXPECT_DOUBLE_EQ(tauFromMu(t.kc, 1e-4), 1.0 - 1e-4);
  EXPECT_DOUBLE_EQ(tauFromMu(t.kc, 1e-7), 1.0 - 1e-5);
  t.b().optError = 0.006;
  EXPECT_EQ(tauFromMu(t.kc, 1e-9), 0.995);
  EXPECT_EQ(tauFromMu(t.kc, 0.5), 0.995);
}

TEST(BarrierMuClamp, BoundsAroundTheReference) {
  const double refs[] = {1e-3, 0.5, 10.0, 1e12};
  for (double r : refs) {
    const double lo = std::max(3e-16, std::min(1e-8 * r, r * r)), up = std::min(1e16, std::max(sqrt(r), 1e8 * r));
    EXPECT_EQ(clampMuAround(0.0, r), lo);
    EXPECT_EQ(clampMuAround(1e300, r), up);
    EXPECT_EQ(clampMuAround(0.5 * (lo + up), r), 0.5 * (lo + up));
  }
}

TEST(BarrierMuAdaptive, CentredSkewedAndGeneralPoints) {
  struct Case {
    std::vector<double> s, l;
  } cases[] = {
      {{1.0, 2.0, 0.5}, {0.2, 0.1, 0.4}},  // perfectly centred: xi = 1, f = 0
      {{1.0, 0.0, 0.5}, {0.2, 0.3, 0.4}},  // one zero product: xi = 0, f = 2
      {{1.0, 3.0, 0.5}, {0.2, 0.3, 0.01}}, // general
  };
  for (const Case &c : cases) {
    MuCtx t(1, 0, 1, 2);
    for (int k = 0; k < 3; ++k) t.setPair(k, c.s[k], c.l[k]);
    const double muRef = 0.3;
    t.b().barrierMuPrev = muRef;
    t.b().barrierStationarity = 1.0;  // floor 1e-8
    std::vector<double> p;
    for (int k = 0; k < 3; ++k) p.push_back(c.s[k] * c.l[k]);
    const double avg = (p[0] + p[1] + p[2]) / 3.0, mn = *std::min_element(p.begin(), p.end());
    const double xi = mn / avg;
    const double f = xi < 1e-15 ? 2.0 : std::min(2.0, 0.05 * (1 - xi) / xi);
    double want = 0.1 * f * f * f * avg;
    want = std::min(std::max(want, std::max(3e-16, std::min(1e-8 * muRef, muRef * muRef))),
                    std::min(1e16, std::max(sqrt(muRef), 1e8 * muRef)));
    want = std::max(want, 1e-8);
    double mu = -1;
    adaptiveMuRule(t.kc, t.x.data(), t.lambda.data(), &mu, muRef);
    EXPECT_DOUBLE_EQ(mu, want);
  }
  // Centred: 0 before the clamp, so the result is the clamp's lower end (above the floor here).
  MuCtx t(1, 0, 2, 0);
  t.setPair(0, 1.0, 2.0);
  t.setPair(1, 4.0, 0.5);
  t.kc->workingMurule = 1;
  double mu = 0;
  adaptiveMuRule(t.kc, t.x.data(), t.lambda.data(), &mu, 1e-3);
  EXPECT_DOUBLE_EQ(mu, std::min(1e-8 * 1e-3, 1e-3 * 1e-3));
}

TEST(BarrierMuUpdate, MonotoneFactorsFinalModeAndFallback) {
  struct Case {
    int murule, steps, refine, finalDec, fallback, fallbackIters;
    double want;  // mu after the update from mu = 0.1, before the floor (floor 3e-16 here)
  } cases[] = {
      {1, 2, 0, 0, 0, 0, 0.1 * 0.01},
      {1, 3, 0, 0, 0, 0, 0.1 * 0.2},
      {2, 1, 0, 0, 1, 2, 0.1 * 0.01},   // monotone fallback after its first iteration
      {1, 2, 1, 0, 0, 0, 3e-16},        // refinement: final value
      {2, 2, 0, 2, 0, 0, 3e-16},        // two final decreases
      {4, 2, 0, 0, 0, 0, 0.1},          // the Direct step's rules leave mu
  };
  for (const Case &c : cases) {
    MuCtx t(1, 0, 1, 1);
    t.setPair(0, 1.0, 0.5);
    t.setPair(1, 2.0, 0.5);
    t.kc->workingMurule = c.murule;
    BAR_iterate &b = t.b();
    b.barrierMu = 0.1;
    b.stepsThisIter = c.steps;
    b.refineCount = c.refine;
    b.finalMuDecreases = c.finalDec;
    b.monotoneFallback = c.fallback;
    b.monotoneFallbackIters = c.fallbackIters;
    b.barrierStationarity = b.barrierPrimalInf = 0.0;
    b.feasError = b.optError = 1.0;  // tau stays 0.995
    updateBarrierMu(t.kc);
    EXPECT_DOUBLE_EQ(b.barrierMu, c.want) << c.murule << " " << c.steps;
    EXPECT_EQ(b.barrierMuActive, b.barrierMu);
    EXPECT_DOUBLE_EQ(b.muPow, pow(b.barrierMu, 0.4));
    EXPECT_EQ(b.boundaryFraction, 0.995);
    if (c.murule != 4) {
      EXPECT_EQ(b.barrierMuPrev, 0.1);
    }
  }
  // With refinement the result is max(3e-16, barrierMuMin).
  MuCtx t(1, 0, 1, 0);
  t.kc->workingMurule = 1;
  t.b().barrierMu = 0.1;
  t.b().refineCount = 1;
  t.b().barrierMuMin = 1e-12;
  updateBarrierMu(t.kc);
  EXPECT_EQ(t.b().barrierMu, 1e-12);
}

TEST(BarrierMuUpdate, FallbackFirstIterationUsesAverageAndComplementarityError) {
  for (double compErr : {1e-3, 10.0}) {
    MuCtx t(1, 0, 2, 0);
    t.setPair(0, 1.0, 0.5);
    t.setPair(1, 2.0, 1.0);
    const double avg = (0.5 + 2.0) / 2.0;
    BAR_iterate &b = t.b();
    b.barrierMu = 0.1;
    b.barrierMuPrev = 0.7;
    b.monotoneFallback = 1;
    b.monotoneFallbackIters = 1;
    b.complementarityError = compErr;
    b.barrierStationarity = 1.0;  // floor 1e-8
    updateBarrierMu(t.kc);
    EXPECT_DOUBLE_EQ(b.barrierMu, std::max(1e-8, 0.8 * std::min(avg, compErr)));
    EXPECT_EQ(b.barrierMuPrev, 0.7);
  }
}

TEST(BarrierMuStart, RestartKindsPickTheirSavedValues) {
  struct Case {
    int isRestart, kind, kind4Count;
    double want;
  } cases[] = {{0, 0, 0, 0.1}, {1, 5, 0, 0.05}, {1, 4, 1, 0.02}, {1, 4, 0, 0.1}, {0, 5, 0, 0.1}};
  for (const Case &c : cases) {
    MuCtx t(1, 0, 1, 0);
    t.kc->workingInitmu = 0.1;
    BAR_iterate &b = t.b();
    b.isRestart = c.isRestart;
    b.restartKind = c.kind;
    b.restartKind4Count = c.kind4Count;
    b.restartMuKind5 = 0.05;
    b.restartMuKind4 = 0.02;
    initBarrierMu(t.kc);
    EXPECT_EQ(b.barrierMu, c.want);
    EXPECT_EQ(b.barrierMuActive, c.want);
    EXPECT_EQ(b.barrierMuPrev, c.want);
    EXPECT_DOUBLE_EQ(b.muPow, pow(c.want, 0.4));
  }
}

TEST(BarrierMuStart, InfeasibilityRestartUsesLargestResidual) {
  MuCtx t(1, 1, 1, 0);
  t.resid = {-0.3, 0.2};
  t.b().barResid = t.resid.data();
  t.b().restartMuKind5 = 0.1;
  t.b().barrierStationarity = 1.0;
  initMuFromInfeasibility(t.kc);
  EXPECT_EQ(t.b().barrierMu, 0.3);
  EXPECT_EQ(t.b().barrierMuActive, 0.3);
  t.b().restartMuKind5 = 2e16;
  initMuFromInfeasibility(t.kc);
  EXPECT_EQ(t.b().barrierMu, 1e16);
}

TEST(BarrierMuStart, AfterShiftedSlacksFromTheDualResidual) {
  // 2 variables, rows: one equality, one inequality with its slack; one bound row with its slack.
  MuCtx t(2, 1, 1, 1);
  BAR_iterate &b = t.b();
  // primal: x0 x1 | s_ineq | s_bound ; dual: eq, ineq, bound
  t.x = {1.0, 2.0, 0.5, 3.0};
  t.lambda = {2.0, 0.4, 0.1};
  t.grad = {1.0, -4.0, 7.0, 7.0};  // slack entries of g are not read
  // J (dual x primal): eq row [1 1 0 0]; ineq row [2 -1 -0.5 0]; bound row [1 0 0 -3]
  t.jacRow = {0, 0, 1, 1, 1, 2, 2};
  t.jacCol = {0, 1, 0, 1, 2, 0, 3};
  t.jac = {1.0, 1.0, 2.0, -1.0, -0.5, 1.0, -3.0};
  b.barX = t.x.data();
  b.barLambda = t.lambda.data();
  b.barGrad = t.grad.data();
  b.jacRow = t.jacRow.data();
  b.jacCol = t.jacCol.data();
  b.jacValues = t.jac.data();
  b.nnzBarJac = 7;
  b.barrierPrimalInf = 0.25;
  b.barrierStationarity = 1.0;  // floor 1e-8
  b.barrierMu = 0.5;
  // dense oracle: r = [g_x, 0, 0] - J^T lambda
  double JT[4] = {0, 0, 0, 0};
  for (int k = 0; k < 7; ++k) JT[t.jacCol[k]] += t.jac[k] * t.lambda[t.jacRow[k]];
  const double r[4] = {1.0 - JT[0], -4.0 - JT[1], -JT[2], -JT[3]};
  const double h = std::max(fabs(r[0]), fabs(r[1]));
  const double a = (fabs(r[2]) + fabs(r[3])) / 2.0;
  for (int initpt : {0, 1}) {
    b.barrierMu = 0.5;
    t.kc->workingInitpt = initpt;
    initMuAfterShiftedSlacks(t.kc);
    const double want = initpt == 1 ? std::max(std::max(a, h), 0.25) : 0.5;
    EXPECT_DOUBLE_EQ(b.barrierMu, want);
    EXPECT_DOUBLE_EQ(b.barrierMuActive, 0.1 * want);
  }
  // Through the update: the shifted-slack mode is cleared and the previous mu follows.
  b.shiftedSlackMode = 1;
  b.barrierMu = 0.5;
  b.boundaryFraction = 0.42;
  t.kc->workingInitpt = 1;
  updateBarrierMu(t.kc);
  EXPECT_EQ(b.shiftedSlackMode, 0);
  EXPECT_EQ(b.barrierMuPrev, b.barrierMu);
  EXPECT_EQ(b.boundaryFraction, 0.42);
}

TEST(BarrierMuMehrotra, ZeroAffineStepTargetsTheAverage) {
  // With a zero affine step the affine point is the current point whatever the step lengths,
  // so the target is the average product (clamped and floored).
  MuCtx t(2, 0, 2, 1);
  t.setPair(0, 1.0, 0.02);
  t.setPair(1, 0.5, 0.1);
  t.setPair(2, 2.0, 0.03);
  std::vector<double> d(t.x.size(), 0.0), dl(t.lambda.size(), 0.0);
  double mn = 0, mx = 0, avg = 0;
  const double sum = computeCompMeasuresPlain(t.kc, t.x.data(), t.lambda.data(), &mn, &mx, &avg);
  t.b().barrierStationarity = 1.0;
  double target = -1, aP = -1, aD = -1;
  const double muRef = 0.04;
  mehrotraMuRule(t.kc, sum, t.x.data(), t.lambda.data(), d.data(), dl.data(), &target, muRef, &aP, &aD);
  EXPECT_DOUBLE_EQ(target, std::max(clampMuAround(avg, muRef), 1e-8));
  EXPECT_EQ(t.b().barrierMuTarget, target);
  // No complementarity at all: target 0 before the clamp.
  const double zeroSum = 0.0;
  mehrotraMuRule(t.kc, zeroSum, t.x.data(), t.lambda.data(), d.data(), dl.data(), &target, muRef, &aP, &aD);
  EXPECT_DOUBLE_EQ(target, std::max(clampMuAround(0.0, muRef), 1e-8));
}

// The predictor target on iterates laid out as the barrier lays them out (dual rows: equality,
// inequality, fixed, bound), against the rule written out: the affine point steps each slack
// relatively and each multiplier by the step lengths the rule reports, cuts both at zero, and
// target = sum (sumAff / sum)^3 / pairs, clamped around muRef and floored.
TEST(BarrierMuMehrotra, AffineTargetOverEveryPairLayout) {
  struct Layout {
    int V, E, I, F, B;
  };
  const Layout layouts[] = {{3, 0, 0, 0, 4}, {2, 1, 3, 0, 2}, {2, 1, 2, 2, 3}, {1, 0, 4, 0, 0}, {4, 2, 0, 1, 5}};
  for (const Layout &L : layouts) {
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    BAR_iterate &b = kc->barIterate;
    const int nP = L.V + L.I + L.B, nD = L.E + L.I + L.F + L.B, pairs = L.I + L.B;
    b.nBarVars = L.V;
    b.nEqRows = L.E;
    b.nIneqRows = L.I;
    b.nFixedRows = L.F;
    b.nBoundRows = L.B;
    b.nSlacks = pairs;
    b.nGenRows = L.E + L.I;
    b.nPrimal = nP;
    b.nDual = nD;
    b.barrierStationarity = 1.0;
    kc->workingMurule = 2;
    kc->workingHessopt = 1;
    // Every entry set, the non-pair ones too (the rule must leave them aside); steps of both
    // signs, some pushing a slack or a multiplier to its boundary.
    std::vector<double> x(nP), d(nP), lambda(nD), dl(nD);
    for (int i = 0; i < nP; ++i) {
      x[i] = 0.3 + 0.17 * ((i * 7) % 5);
      d[i] = ((i * 5) % 3 == 0 ? -1.0 : 0.6) * (0.4 + 0.1 * (i % 4));
    }
    for (int r = 0; r < nD; ++r) {
      lambda[r] = 0.05 + 0.11 * ((r * 3) % 4);
      dl[r] = ((r * 2) % 3 == 1 ? -0.9 : 0.3) * lambda[r] * (1.0 + 0.5 * (r % 3));
    }
    // Pair k: (slack position, dual row).
    std::vector<std::pair<int, int>> pairPos;
    for (int k = 0; k < L.I; ++k) pairPos.push_back({L.V + k, L.E + k});
    for (int k = 0; k < L.B; ++k) pairPos.push_back({L.V + L.I + k, L.E + L.I + L.F + k});
    double sum = 0.0;
    for (const auto &pp : pairPos) sum += x[pp.first] * lambda[pp.second];
    const std::vector<double> x0 = x, d0 = d, l0 = lambda, dl0 = dl;
    double target = -1, aP = -1, aD = -1;
    const double muRef = 0.2;
    mehrotraMuRule(kc, sum, x.data(), lambda.data(), d.data(), dl.data(), &target, muRef, &aP, &aD);
    double sumAff = 0.0;
    for (const auto &pp : pairPos) {
      const double s = std::max(0.0, x[pp.first] * (1.0 + aP * d[pp.first]));
      const double l = std::max(0.0, lambda[pp.second] + aD * dl[pp.second]);
      sumAff += s * l;
    }
    const double ratio = sumAff / sum;
    const double raw = sum * ratio * ratio * ratio / pairs;
    const double expected = std::max(clampMuAround(raw, muRef), 1e-8);
    const std::string at = "V" + std::to_string(L.V) + " E" + std::to_string(L.E) + " I" + std::to_string(L.I) +
                           " F" + std::to_string(L.F) + " B" + std::to_string(L.B);
    EXPECT_DOUBLE_EQ(target, expected) << at;
    EXPECT_EQ(b.barrierMuTarget, target) << at;
    // The case tells the sums apart: some step is cut short, the affine sum is not 0 and the
    // target is the rule's value itself (neither clamp nor floor).
    EXPECT_LT(std::min(aP, aD), 1.0) << at;
    EXPECT_GT(ratio, 0.0) << at;
    EXPECT_EQ(expected, raw) << at;
    // The rule reads its vectors only.
    EXPECT_EQ(x, x0) << at;
    EXPECT_EQ(d, d0) << at;
    EXPECT_EQ(lambda, l0) << at;
    EXPECT_EQ(dl, dl0) << at;
    QB_free(&kc);
  }
}

}  // namespace
