// Evaluation outcomes of formfc (bound honouring after an evaluation error, failures that end
// the run), the start-up form against the evaluating one, the strict-bound and stay-feasible
// tests, the trust-radius updates, the watchdog backup and the condensed rows of form 3.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "barrier/barrier_jacobian.h"
#include "barrier/linsys/kkt_system.h"
#include "barrier/barrier_trust.h"
#include "barrier/barrier_values.h"
#include "evals_fixture.h"

using evalstest::Harness;

namespace {

int runFormfc(Harness &h, const std::vector<double> &x, double *phi, std::vector<double> &r) {
  r.assign(static_cast<size_t>(h.b().nDual), 0.0);
  int rc = -1;
  std::vector<double> xc = x;
  h.call([&] {
    rc = formfc(h.kc, xc.data(), phi, r.data());
    return 0;
  });
  return rc;
}

}  // namespace

TEST(BarrierFormfc, EvaluationOutcomes) {
  // HS21: 2 <= x0 <= 50, -50 <= x1 <= 50. The iterate keeps x0 well inside and x1 within 1e-4
  // of its upper bound; the evaluated trial point is elsewhere.
  struct Case {
    int code, rc;
    bool honour;
  } cases[] = {{0, 0, false}, {-502, 0, true}, {-504, 1, false}, {-7, 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    Harness h(qbtest::hockSchittkowski("HS21"));
    ASSERT_TRUE(h.ready) << h.out;
    BAR_iterate &b = h.b();
    ASSERT_EQ(h.ip().varBoundKindInternal[0], 3);
    b.barX[0] = 10.0;
    b.barX[1] = 50.0 - 5e-5;
    std::vector<double> x(b.barX, b.barX + b.nPrimal);
    x[0] = 3.0;
    x[1] = 1.0;
    h.model.valueCode = c.code;
    const int workingBefore = h.kc->workingHonorbnds;
    const int32_t *hb = h.ip().honorBndsInternal;
    const int hostBefore = hb != nullptr ? hb[0] : 0;
    double phi = 0.0;
    std::vector<double> r;
    EXPECT_EQ(runFormfc(h, x, &phi, r), c.rc);
    EXPECT_EQ(h.kc->eval.evalOk, c.code == -502 ? 0 : 1);
    EXPECT_EQ(b.honorBndMark[0], c.honour ? 1 : 0);
    EXPECT_EQ(b.honorBndMark[1], 0);
    EXPECT_EQ(h.kc->workingHonorbnds, c.honour ? 1 : workingBefore);
    if (hb != nullptr) {
      EXPECT_EQ(hb[0], c.honour ? 1 : hostBefore);
    }
  }
}

TEST(BarrierFormfc, StartFormAgreesWithTheEvaluatingForm) {
  for (const char *name : {"HS71", "HS43", "HS118"}) {
    SCOPED_TRACE(name);
    Harness h(qbtest::hockSchittkowski(name));
    ASSERT_TRUE(h.ready) << h.out;
    BAR_iterate &b = h.b();
    std::vector<double> x(b.barX, b.barX + b.nPrimal), r1, r2(static_cast<size_t>(b.nDual));
    for (int i = 0; i < h.ip().nInternal; ++i) x[i] += 0.01 * (i + 1);
    double phi1 = 0.0, phi2 = 0.0, pen2 = 0.0;
    ASSERT_EQ(runFormfc(h, x, &phi1, r1), 0);
    const std::vector<double> gap1(b.rowGap, b.rowGap + b.nDual);
    const int count1 = b.boundViolationCount;
    const double pen1 = b.trialPenalizedObjective;
    std::vector<double> gap2(static_cast<size_t>(b.nDual), 0.0);
    int32_t count2 = -1;
    h.call([&] {
      formfcAtStart(h.kc, x.data(), h.ip().cInternal, &pen2, &phi2, r2.data(), b.barrierMu, h.ip().objInternal,
                    gap2.data(), &count2);
      return 0;
    });
    EXPECT_EQ(phi2, phi1);
    EXPECT_EQ(pen2, pen1);
    EXPECT_EQ(r2, r1);
    EXPECT_EQ(count2, count1);
    for (int i = b.nEqRows; i < b.nDual; ++i) EXPECT_EQ(gap2[i], gap1[i]);
  }
}

TEST(BarrierFormfc, StayFeasibleRequestTestsTheEvaluatedPoint) {
  // HS21's row 10 x0 - x1 >= 10: (3, 1) gives 29, (1.5, 5) gives 10 (x0 below its bound 2 too)
  struct Case {
    double x0, x1;
    int ready, boundsOk;
  } cases[] = {{3.0, 1.0, 1, 1}, {2.5, 15.0 - 1e-5, 0, 1}, {1.5, 5.0, 0, 0}};
  for (const Case &c : cases) {
    Harness h(qbtest::hockSchittkowski("HS21"));
    ASSERT_TRUE(h.ready);
    h.b().feasModeRequested = 1;
    std::vector<double> x(h.b().barX, h.b().barX + h.b().nPrimal), r;
    x[0] = c.x0;
    x[1] = c.x1;
    double phi = 0.0;
    ASSERT_EQ(runFormfc(h, x, &phi, r), 0);
    EXPECT_EQ(h.b().feasModeReady, c.ready) << c.x0;
    EXPECT_EQ(h.b().feasModeBoundsOk, c.boundsOk) << c.x0;
  }
}

TEST(BarrierStrictBounds, Table) {
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  BAR_iterate &b = kc->barIterate;
  const double lo[3] = {0.0, -1e20, 1.0}, up[3] = {2.0, 1e20, 1.0};
  const int32_t kind[3] = {3, 0, 4};
  struct Case {
    std::vector<double> x;  // 3 variables, then elastic entries
    double margin;
    bool stayFeasible;
    int ok, honoured;
  } cases[] = {
      {{1.0, 5e19, 7.0, 0.1}, 0.0, false, 1, 1},   // inside; fixed variable and infinite bounds not tested
      {{0.0, 0.0, 1.0, 0.1}, 0.0, false, 0, 1},    // on the lower bound, not honoured
      {{0.0, 0.0, 1.0, 0.1}, 0.0, true, 0, 0},     // the same while staying feasible
      {{2.5, 0.0, 1.0, 0.1}, 0.0, true, 0, 0},     // beyond the upper bound
      {{1.0, 0.0, 1.0, 0.0}, 0.0, false, 0, 0},    // elastic entry at 0
      {{0.3, 0.0, 1.0, 0.1}, 0.5, false, 0, 1},    // inside, but not by the margin
      {{1.0, -1e19, 1.0, 2.0}, 0.5, false, 1, 1},  // inside by more than the margin
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.x));
    b.feasModeRequested = b.feasModeActive = c.stayFeasible ? 1 : 0;
    int32_t ok1 = -1, ok2 = -1;
    checkStrictBounds(kc, 3, 4, c.x.data(), lo, up, c.margin, kind, &ok1, &ok2);
    EXPECT_EQ(ok1, c.ok);
    EXPECT_EQ(ok2, c.ok);
    EXPECT_EQ(b.honoredBoundsOk, c.honoured);
  }
  QB_free(&kc);
}

TEST(BarrierFeasibleMode, Table) {
  Harness h(qbtest::hockSchittkowski("HS21"));
  ASSERT_TRUE(h.ready);
  QBX_internalProblem &ip = h.ip();
  ASSERT_EQ(ip.mInternal, 1);
  ASSERT_EQ(ip.conBoundKindInternal[0], 1);
  const double cLo = ip.cLoBndsInternal[0], cUp = ip.cUpBndsInternal[0];
  struct Case {
    double x0, c, tol;
    int active, ok, boundsOk;
  } cases[] = {
      {3.0, cLo + 5.0, 1e-4, 0, 1, 1},   {3.0, cLo + 5e-5, 1e-4, 0, 0, 1}, {3.0, cLo + 5e-5, 0.0, 1, 1, 1},
      {3.0, cLo, 0.0, 1, 0, 1},          {2.0, cLo + 5.0, 1e-4, 0, 0, 0}, {2.0, cLo + 5.0, 0.0, 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x0);
    std::vector<double> x(h.b().barX, h.b().barX + h.b().nPrimal);
    x[0] = c.x0;
    x[1] = 0.0;
    int32_t ok = -1, boundsOk = -1;
    checkFeasibleMode(h.kc, x.data(), ip.xLoBndsInternal, ip.xUpBndsInternal, &c.c, &cLo, &cUp, 0.0, c.tol, 0,
                      c.active, &ok, &boundsOk);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(boundsOk, c.boundsOk);
  }
}

TEST(BarrierTrustRadius, EnlargeAfterAcceptedSteps) {
  const double floor = QB_BAR_TRUST_RADIUS_FLOOR;
  struct Case {
    int direct;
    double rho, s, delta, want;
  } cases[] = {
      {1, 0.0, 0.3, 5.0, 0.6},          // Direct: twice the step, even below the radius
      {1, 0.0, 0.0, 5.0, 5.0},          // zero-length Direct step keeps the radius
      {1, 0.0, 0.0, 0.0, floor},        // ... and never leaves it at zero
      {1, 0.0, 1e-12, 1e-14, floor},    // ... nor below the floor
      {0, 0.95, 1.0, 2.0, 7.0},         // very good ratio: 7 s
      {0, 0.95, 0.1, 2.0, 2.0},         // ... but never smaller
      {0, 0.5, 0.4, 1.0, 1.0},          // good ratio, 2 s <= radius: unchanged
      {0, 0.5, 1.0, 1.0, 2.0},          // good ratio: 2 s
      {0, 0.1, 10.0, 1.0, 1.0},         // poor ratio: unchanged
      {0, 0.95, 1e308, 1.0, DBL_MAX},   // capped at the largest double
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    double radius = c.delta, rho = c.rho;
    int32_t direct = c.direct;
    enlargeTrustRadius(nullptr, &rho, &radius, &direct, c.s);
    EXPECT_EQ(radius, c.want);
  }
}

TEST(BarrierTrustRadius, ShrinkAfterRejectedCgStepsOnly) {
  struct Case {
    int kind, rejects;
    double start, s, want;
  } cases[] = {
      {1, 1, 4.0, 2.0, 1.0}, {3, 6, 1.0, 2.0, 0.5}, {1, 7, 4.0, 2.0, 0.5}, {1, 8, 4.0, 2.0, 0.25}, {2, 9, 4.0, 2.0, 3.0},
  };
  for (const Case &c : cases) {
    double radius = 3.0;
    shrinkTrustRadius(nullptr, &radius, c.kind, c.rejects, c.start, c.s);
    EXPECT_EQ(radius, c.want) << c.kind << " " << c.rejects;
  }
}

TEST(BarrierTrustRadius, ZeroLengthDirectStepLeavesARadiusALaterCgStepCanUse) {
  // A Direct step accepted with zero length, then the Direct step fails and CG takes over: the
  // CG step needs a positive radius, and an accepted CG step must be able to grow it again.
  double radius = 0.0, rho = 0.0;
  int32_t direct = 1;
  enlargeTrustRadius(nullptr, &rho, &radius, &direct, 0.0);
  EXPECT_GT(radius, 0.0);
  direct = 0;
  rho = 0.95;
  const double cgStep = radius;  // a CG step that used the whole radius
  enlargeTrustRadius(nullptr, &rho, &radius, &direct, cgStep);
  EXPECT_EQ(radius, 7.0 * cgStep);
}

TEST(BarrierBackup, SaveRulesAndRoundTrip) {
  auto setup = [](QBX_context *kc) { kc->bar_watchdog = 1; };
  Harness h(qbtest::hockSchittkowski("HS71"), 2, setup);
  ASSERT_TRUE(h.ready) << h.out;
  BAR_iterate &b = h.b();
  ASSERT_NE(b.watchdogSave, nullptr);
  ASSERT_EQ(h.ip().allConsLinear, 0);
  auto arm = [&] {
    b.directStepAccepted = 1;
    b.stepsSinceBackup = 5;
    b.iterationCount = 3;
  };
  struct Case {
    const char *what;
    void (*spoil)(BAR_iterate &, QBX_internalProblem &);
  } refusals[] = {
      {"no Direct step", [](BAR_iterate &bb, QBX_internalProblem &) { bb.directStepAccepted = 0; }},
      {"too recent", [](BAR_iterate &bb, QBX_internalProblem &) { bb.stepsSinceBackup = 4; }},
      {"first iteration", [](BAR_iterate &bb, QBX_internalProblem &) { bb.iterationCount = 0; }},
      {"linear constraints", [](BAR_iterate &, QBX_internalProblem &ip) { ip.allConsLinear = 1; }},
  };
  for (const Case &c : refusals) {
    arm();
    h.ip().allConsLinear = 0;
    c.spoil(b, h.ip());
    EXPECT_EQ(saveIterateBackup(h.kc), 0) << c.what;
    EXPECT_EQ(b.backupSaves, 0) << c.what;
  }
  h.ip().allConsLinear = 0;

  // round trip
  const int nP = b.nPrimal, nD = b.nDual;
  auto fill = [&](double base) {
    for (int i = 0; i < nP; ++i) b.barX[i] = base + i, b.barGrad[i] = base - i, b.hessD[i] = 2 * base + i,
                                 b.stepD[i] = 3 * base + i;
    for (int i = 0; i < nD; ++i) b.barLambda[i] = base * i, b.barResid[i] = base + 0.5 * i, b.stepDL[i] = base - 7 * i;
    b.barrierObjValue = base;
    b.conNorm = base + 1;
    b.meritPenalty = base + 2;
    b.trustRadius = base + 3;
    b.stepNorm = base + 4;
    b.stepKind = 3;
  };
  fill(1.0);
  arm();
  const std::vector<double> x(b.barX, b.barX + nP), g(b.barGrad, b.barGrad + nP), hd(b.hessD, b.hessD + nP),
      d(b.stepD, b.stepD + nP), lam(b.barLambda, b.barLambda + nD), res(b.barResid, b.barResid + nD),
      dl(b.stepDL, b.stepDL + nD);
  ASSERT_EQ(saveIterateBackup(h.kc), 1);
  EXPECT_EQ(b.backupSaves, 1);
  EXPECT_EQ(b.stepsSinceBackup, 0);
  fill(-40.0);
  b.stepKind = 2;
  b.directStepAccepted = 0;
  b.stepScale = 0.25;
  restoreIterateBackup(h.kc);
  EXPECT_EQ(std::vector<double>(b.barX, b.barX + nP), x);
  EXPECT_EQ(std::vector<double>(b.barGrad, b.barGrad + nP), g);
  EXPECT_EQ(std::vector<double>(b.hessD, b.hessD + nP), hd);
  EXPECT_EQ(std::vector<double>(b.stepD, b.stepD + nP), d);
  EXPECT_EQ(std::vector<double>(b.barLambda, b.barLambda + nD), lam);
  EXPECT_EQ(std::vector<double>(b.barResid, b.barResid + nD), res);
  EXPECT_EQ(std::vector<double>(b.stepDL, b.stepDL + nD), dl);
  EXPECT_EQ(b.barrierObjValue, 1.0);
  EXPECT_EQ(b.conNorm, 2.0);
  EXPECT_EQ(b.meritPenalty, 3.0);
  EXPECT_EQ(b.trustRadius, 4.0);
  EXPECT_EQ(b.stepNorm, 5.0);
  EXPECT_EQ(b.stepKind, 3);
  EXPECT_EQ(b.directStepAccepted, 1);
  EXPECT_EQ(b.stepScale, 1.0);

  // at most ten backups in a run
  int saved = 1;
  for (int k = 0; k < 12; ++k) {
    arm();
    saved += saveIterateBackup(h.kc);
  }
  EXPECT_EQ(saved, 10);
  EXPECT_EQ(b.backupSaves, 10);
}

TEST(BarrierCondensedRows, ShortInequalityAndBoundRowsWithTheirNormalPattern) {
  for (const char *name : {"HS43", "HS118", "HS76"}) {
    SCOPED_TRACE(name);
    Harness h(qbtest::hockSchittkowski(name));
    ASSERT_TRUE(h.ready) << h.out;
    BAR_iterate &b = h.b();
    ASSERT_EQ(b.nFixedRows, 0);
    ASSERT_EQ(h.call([&] {
      setupCondensedRows(h.kc);
      return 0;
    }), 0);
    const int E = b.nEqRows, I = b.nIneqRows, nx = b.nBarVars;
    // every inequality row is short here (at most max(100.1, ...) entries), every bound row taken
    EXPECT_EQ(b.nElim, I + b.nBoundRows);
    for (int r = 0; r < b.nDual; ++r) EXPECT_EQ(b.elimRowFlag[r], r >= E ? 1 : 0) << r;
    // the pattern of the upper triangle of A^T A over the selected rows, from the dense rows
    std::set<std::pair<int, int>> want, got;
    std::vector<std::vector<int>> rowsCols(static_cast<size_t>(b.nDual));
    for (int64_t t = 0; t < b.nnzBarJac; ++t)
      if (b.jacCol[t] < nx && b.jacRow[t] >= E) rowsCols[b.jacRow[t]].push_back(b.jacCol[t]);
    for (const auto &cols : rowsCols)
      for (int a : cols)
        for (int c : cols)
          if (a <= c) want.insert({a, c});
    for (int64_t k = 0; k < b.nnzJTJ; ++k) got.insert({b.jtjRows[k], b.jtjCols[k]});
    EXPECT_EQ(got, want);
    barrierKKTfreeElimination(h.kc);  // the linear systems' release does this in a run
  }
}
