// The mapping between the host's arrays and the internal problem, unscaled, with every variable
// kept (the internal items are the host's) and with variables presolve removed: each kept item
// lands where varToInternal and jacToInternal say, in both directions.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "presolve/presolve_fixture.h"
#include "problem/problem_mapping.h"

namespace {

// The test compares fixVariable with kept < n, so a case must set it exactly when presolve is
// expected to drop a variable.
struct KeptCase {
  const char *name;
  bool fixVariable;  // variable 2 fixed by its bounds, so presolve removes it
  int presolve;
};

// Variable j has bounds [-4 - j, 6 + j]; fixing replaces the [-6, 8] of variable 2 with the single
// value 1.5.
LpCase smallLp(bool fixVariable) {
  LpCase lp;
  lp.n = 5, lp.m = 3;
  for (int j = 0; j < lp.n; ++j) lp.xlo.push_back(-4.0 - j), lp.xup.push_back(6.0 + j), lp.obj.push_back(1.0 + 0.5 * j);
  if (fixVariable) lp.xlo[2] = lp.xup[2] = 1.5;
  for (int i = 0; i < lp.m; ++i) {
    lp.clo.push_back(-20.0 - i);
    lp.cup.push_back(kInf);
    // Row 0 holds columns 0, 2 and 4, row 1 holds 1, 2 and 3; column 2 is in every row, so
    // removing it affects them all.
    for (int j = 0; j < lp.n; ++j)
      if ((i + j) % 2 == 0 || j == 2) lp.A.emplace_back(i, j, 1.0 + 0.25 * i + 0.125 * j);
  }
  return lp;
}

}  // namespace

TEST(Mapping, KeptItemsMapBothWaysWithAndWithoutRemovedVariables) {
  const KeptCase cases[] = {{"all kept, presolve off", false, 0},
                            {"all kept, presolve on", false, 1},
                            {"fixed variable removed", true, 1}};
  for (const KeptCase &c : cases) {
    SCOPED_TRACE(c.name);
    PresolveHarness h(smallLp(c.fixVariable));
    QBX_context *kc = h.kc;
    kc->presolve = c.presolve;
    // Must be set before the run: the checks below compare with EXPECT_EQ, which holds only if no
    // scale factor touches the values.
    kc->scale = 0;
    ASSERT_EQ(h.run(), 0);
    QBX_internalProblem &p = kc->internalProblem;
    const int n = kc->numVars, m = kc->numCons, mi = p.mInternal;
    int kept = 0;
    for (int j = 0; j < n; ++j) kept += p.varEliminated[j] == 0 ? 1 : 0;
    ASSERT_EQ(kept, p.nInternal);
    // Guards the case itself: without a removal the third case would only repeat the second.
    EXPECT_EQ(kept < n, c.fixVariable);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::vector<double> jac0;
    ASSERT_EQ(lockedCall(kc, "test", [&] {
                // The harness has only run presolve, so these arrays may still be null.
                if (!kc->objGradValues) allocDoubleArray(kc, &kc->objGradValues, n);
                if (!kc->conValues) allocDoubleArray(kc, &kc->conValues, m);
                for (int j = 0; j < n; ++j) kc->x[j] = u(rng), kc->objGradValues[j] = u(rng);
                for (int i = 0; i < m; ++i) kc->conValues[i] = u(rng);
                for (int k = 0; k < n + m; ++k) kc->lambda[k] = u(rng);
                for (int64_t k = 0; k < kc->nnzJ; ++k) kc->jacValues[k] = u(rng);
                // Copied before the mapping, so the later comparison does not depend on what the
                // call leaves in jacValues.
                jac0.assign(kc->jacValues, kc->jacValues + kc->nnzJ);
                kc->solveState = 4;
                mapEvalResultsToInternal(kc, nullptr);
                return 0;
              }),
              0);
    for (int j = 0; j < n; ++j) {
      const int i = p.varToInternal[j];
      if (p.varEliminated[j] != 0) {
        EXPECT_LT(i, 0);
        continue;
      }
      ASSERT_GE(i, 0);
      EXPECT_EQ(p.xInternal[i], kc->x[j]) << j;
      EXPECT_EQ(p.objGradInternal[i], kc->objGradValues[j]) << j;
      // Bound multipliers follow the row multipliers, so the offset is mi on the internal side but
      // m on the host side; the two differ once presolve drops rows.
      EXPECT_EQ(p.lambdaInternal[mi + i], kc->lambda[m + j]) << j;
    }
    for (int64_t k = 0; k < kc->nnzJ; ++k) {
      // A null jacToInternal means that entry k keeps its position; a negative target marks an
      // entry with no internal place.
      const int64_t t = p.jacToInternal != nullptr ? p.jacToInternal[k] : k;
      if (t >= 0) {
        EXPECT_EQ(p.jacInternal[t], jac0[k]) << k;
      }
    }
    // Back to the host: a new internal iterate.
    for (int i = 0; i < p.nInternal; ++i) p.xInternal[i] = 10.0 + i, p.lambdaInternal[mi + i] = -1.0 - i;
    // No expected value is -99, so a component the mapping fails to write shows up.
    for (int j = 0; j < n; ++j) kc->x[j] = -99.0;
    kc->solveState = 1;
    ASSERT_EQ(lockedCall(kc, "test", [&] {
                mapIterateToUser(kc, nullptr);
                return 0;
              }),
              0);
    for (int j = 0; j < n; ++j) {
      const int i = p.varToInternal[j];
      if (i >= 0) {
        EXPECT_EQ(kc->x[j], 10.0 + i) << j;
        EXPECT_EQ(kc->lambda[m + j], -1.0 - i) << j;
      } else if (j == 2) {
        EXPECT_EQ(kc->x[j], 1.5) << "a removed fixed variable sits at its value";
        // This multiplier was filled with a random number earlier, so the zero has to come from
        // the mapping.
        EXPECT_EQ(kc->lambda[m + j], 0.0);
      }
    }
  }
}
