// Elastic variables of penalised constraints: selection, start values from a reference point,
// and the residual of the rows without their elastic terms (now and predicted after a step).
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "phases_fixture.h"

using phasetest::PhaseModel;

namespace {

// HS71: row 0 is c0 = x0 x1 x2 x3 - 25 >= 0 (lower kind), row 1 is c1 = |x|^2 - 40 = 0.
TEST(PhasesElastic, SelectionFollowsPenaltyOptionAndAlgorithm) {
  struct Case {
    int pc, algorithm, ineq, eq;
  } cases[] = {{0, 1, 0, 0}, {2, 1, 1, 1}, {3, 1, 0, 1}, {2, 2, 1, 1}, {2, 3, 0, 0}, {1, 1, 0, 0}};
  PhaseModel f;
  const int32_t kindEq = 4;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "penaltycons " << c.pc << " algorithm " << c.algorithm);
    BAR_iterate &b = f.kc->barIterate;
    f.kc->workingPenaltycons = c.pc;
    f.kc->workingAlgorithm = c.algorithm;
    ASSERT_EQ(runProtected(f.kc, [&] { selectPenalizedConstraints(f.kc); return 0; }), 0);
    EXPECT_EQ(b.nPenaltyIneq, c.ineq);
    EXPECT_EQ(b.nPenaltyEq, c.eq);
    EXPECT_EQ(b.nPenaltyVars, c.ineq + 2 * c.eq);
    EXPECT_EQ(b.penaltyActive, c.ineq + c.eq > 0 ? 1 : 0);
    EXPECT_EQ(b.nPenalized, c.ineq + c.eq);
    // the list is increasing and names exactly the selected kinds
    for (int t = 0; t < b.nPenalized; ++t) {
      const int j = b.penaltyConList[t];
      if (t > 0) {
        EXPECT_GT(j, b.penaltyConList[t - 1]);
      }
      if (c.pc == 3) {
        EXPECT_EQ(f.kc->internalProblem.conBoundKindInternal[j], kindEq);
      }
    }
  }
}

TEST(PhasesElastic, StartValuesSatisfyTheRelaxedRows) {
  PhaseModel f(2);
  BAR_iterate &b = f.kc->barIterate;
  ASSERT_EQ(b.nPenaltyVars, 3);
  const int n = f.n();
  const int ineqRow = 0;  // host row of the lower kind
  ASSERT_EQ(f.kc->internalProblem.conBoundKindInternal[ineqRow], 1);
  // Reference point: the proximal reference with its own layout (the same run here).
  std::vector<double> ref(b.barX, b.barX + b.nPrimal);
  ASSERT_EQ(runProtected(f.kc, [&] { enterFeasPhase(f.kc); return 0; }), 0);
  const int sIdx = b.nBarVars + (b.conToBarRow[ineqRow] - b.nEqRows);  // slack of the lower row
  const double lo = 0.0;
  struct Case {
    double c0, sref, c1, mu0;
  } cases[] = {
      {2.0, 3.5, 1.5, 0.1},        // s_ref - d >= 1e-8: slack kept, e = s_ref - d
      {2.0, 2.0 + 4e-9, -3.0, 1e-3},  // 0 <= s_ref - d < 1e-8
      {2.0, 0.5, 0.0, 1.0},        // s_ref below d: e = 1e-8
      {-1.0, 0.25, 7.0, 1e-6},     // a violated row
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(testing::Message() << "c0 " << cs.c0 << " sref " << cs.sref);
    b.proxRef[sIdx] = cs.sref;
    std::vector<double> c = {cs.c0, cs.c1}, cl = {lo, 0.0}, cu = {1e30, 0.0};
    std::vector<double> x(b.barX, b.barX + b.nPrimal);
    initElasticFromReference(f.kc, c.data(), cl.data(), cu.data(), x.data(), cs.mu0);
    // elastic order follows the list: row 0 (one variable), then row 1 (two)
    const double e = x[n], e1 = x[n + 1], e2 = x[n + 2], s = x[sIdx];
    EXPECT_GT(e, 0.0);
    EXPECT_GT(s, 0.0);
    EXPECT_NEAR(cs.c0 + e - lo - s, 0.0, 1e-12 * (1 + fabs(cs.c0)));  // relaxed lower row holds
    const double d = cs.c0 - lo;
    if (cs.sref - d >= 1e-8) {
      EXPECT_DOUBLE_EQ(s, cs.sref);
    } else if (cs.sref - d < 0.0) {
      EXPECT_DOUBLE_EQ(e, 1e-8);
    }
    // equality: e1 - e2 = c1 - lo and both positive, centred on mu0
    EXPECT_GT(e1, 0.0);
    EXPECT_GT(e2, 0.0);
    EXPECT_NEAR(e1 - e2, cs.c1, 1e-12 * (1 + fabs(cs.c1)));
    EXPECT_NEAR(e1 + e2, cs.mu0 + sqrt(cs.c1 * cs.c1 + cs.mu0 * cs.mu0), 1e-12 * (1 + fabs(cs.c1)));
  }
}

TEST(PhasesElastic, OriginalResidualDropsTheElasticTerms) {
  PhaseModel f(2);
  BAR_iterate &b = f.kc->barIterate;
  QBX_internalProblem &ip = f.kc->internalProblem;
  const int n = f.n();
  b.barX[n] = 0.7;
  b.barX[n + 1] = 0.3;
  b.barX[n + 2] = 1.9;
  f.residual();
  std::vector<double> out(static_cast<size_t>(b.nGenRows + b.nFixedRows + b.nVarBounds), -1.0);
  ASSERT_EQ(runProtected(f.kc, [&] { computeOrigResidual(f.kc, b.barResid, b.barX, out.data()); return 0; }), 0);
  ASSERT_EQ(b.nOrigResid, static_cast<int>(out.size()));
  // Oracle from the definitions: equality row c1 - 0; lower row c0 - lo - s (lo the barrier's
  // row bound, relaxed by bar_relaxcons); bound rows
  // x - lo - s (lower) and up - x - s (upper).
  const std::vector<double> c = f.cons(ip.xInternal);
  const int eqRow = b.conToBarRow[1], inRow = b.conToBarRow[0];
  EXPECT_NEAR(out[eqRow], c[1], 1e-12);
  EXPECT_NEAR(out[inRow], c[0] - b.genRowLo[inRow] - b.barX[b.nBarVars + inRow - b.nEqRows], 1e-12);
  const int bnd0 = b.nBarVars + b.nIneqRows;
  for (int t = 0; t < b.nVarBounds; ++t) {
    const int v = b.boundVarIdx[t];
    const double want = b.boundIsLower[t] ? b.barX[v] - b.boundValue[t] - b.barX[bnd0 + t]
                                          : b.boundValue[t] - b.barX[v] - b.barX[bnd0 + t];
    EXPECT_NEAR(out[b.nGenRows + b.nFixedRows + t], want, 1e-12) << "bound row " << t;
  }
  EXPECT_NEAR(b.origResidNorm, phasetest::norm2(out), 1e-12);
}

TEST(PhasesElastic, PredictedResidualIgnoresElasticColumns) {
  PhaseModel f(2);
  BAR_iterate &b = f.kc->barIterate;
  QBX_internalProblem &ip = f.kc->internalProblem;
  const int n = f.n();
  ASSERT_EQ(runProtected(f.kc, [&] { computeOrigResidual(f.kc, b.barResid, b.barX, nullptr); return 0; }), 0);
  std::vector<double> d(static_cast<size_t>(b.nPrimal), 0.0);
  const double dx[4] = {0.1, -0.2, 0.05, 0.3};
  for (int i = 0; i < n; ++i) d[i] = dx[i];
  for (int i = n; i < n + b.nPenaltyVars; ++i) d[i] = 5.0;  // must not count
  double pred = -1.0;
  ASSERT_EQ(runProtected(f.kc, [&] { predictOrigResidual(f.kc, d.data(), &pred); return 0; }), 0);
  // Oracle: origResid + (dense host Jacobian) dx on the general rows, +-dx on the bound rows.
  std::vector<double> y(b.origResid, b.origResid + b.nOrigResid);
  const std::vector<double> J = f.denseJac(ip.xInternal);
  for (int j = 0; j < ip.mInternal; ++j)
    for (int i = 0; i < n; ++i) y[b.conToBarRow[j]] += J[j * n + i] * dx[i];
  for (int t = 0; t < b.nVarBounds; ++t)
    y[b.nGenRows + b.nFixedRows + t] += (b.boundIsLower[t] ? 1.0 : -1.0) * dx[b.boundVarIdx[t]];
  EXPECT_NEAR(pred, phasetest::norm2(y), 1e-12);
}

TEST(PhasesElastic, MaxElasticVar) {
  PhaseModel f0(0), f2(2);
  EXPECT_EQ(maxElasticVar(f0.kc, f0.kc->barIterate.barX), 0.0);
  BAR_iterate &b = f2.kc->barIterate;
  const int n = f2.n();
  b.barX[n] = -3.0;
  b.barX[n + 1] = -1.0;
  b.barX[n + 2] = -2.0;
  EXPECT_EQ(maxElasticVar(f2.kc, b.barX), -1.0);
}

}  // namespace
