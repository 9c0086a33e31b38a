// The variable part of the barrier-to-internal multiplier map: once the first call of a run has
// found that the bound list gives the classification of every variable, later calls scatter
// along the list. That path must give the bits of the classification by the bounds.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "barrier/multipliers.h"
#include "evals_fixture.h"

using evalstest::Harness;

namespace {

// Maps lambda with the iterate's own bounds and lists.
std::vector<double> mapped(Harness &h, const std::vector<double> &lambda) {
  BAR_iterate &b = h.b();
  QBX_internalProblem &ip = h.kc->internalProblem;
  std::vector<double> out(static_cast<size_t>(ip.mInternal + ip.nInternal), -7.0);
  std::vector<double> rowWork(static_cast<size_t>(b.nGenRows) + 1, 0.0);
  mapMultipliersToInternal(h.kc, ip.nInternal, ip.mInternal, b.nGenRows, b.nEqRows, b.nIneqRows, b.nFixedRows,
                           lambda.data(), out.data(), b.conToBarRow, b.barVarLo, b.barVarUp, b.rowUpperSide,
                           rowWork.data(), ip.varBoundKindInternal);
  return out;
}

}  // namespace

TEST(BarrierMultiplierMap, BoundListPathGivesTheBitsOfTheBoundClassification) {
  // The chain's variables are bounded below, above, on both sides or not at all; two of them
  // are made fixed.
  qbtest::TestProblem p = qbtest::boundedQuarticChain(24);
  p.xl[5] = p.xu[5] = 0.5;
  p.xl[17] = p.xu[17] = 0.5;
  Harness h(p);
  ASSERT_TRUE(h.ready) << h.out;
  BAR_iterate &b = h.b();
  ASSERT_GT(b.nFixedRows, 0);
  ASSERT_GT(b.nBoundRows, 0);
  const struct {
    const char *what;
    double scale;
    bool specials;
  } cases[] = {{"plain", 1.0, false}, {"tiny", 1e-300, false}, {"signed zeros and NaN", 3.0, true}};
  for (const auto &c : cases) {
    std::vector<double> lambda(static_cast<size_t>(b.nDual));
    for (size_t k = 0; k < lambda.size(); ++k) lambda[k] = c.scale * (k % 3 == 0 ? -1.0 : 1.0) * (0.37 + 0.11 * k);
    if (c.specials) {
      lambda[0] = -0.0;
      lambda[lambda.size() / 2] = NAN;
      lambda[lambda.size() - 1] = 0.0;
    }
    b.multMapFromList = 0;
    const std::vector<double> general = mapped(h, lambda);
    ASSERT_EQ(b.multMapFromList, 1) << c.what;
    const std::vector<double> fromList = mapped(h, lambda);
    EXPECT_EQ(memcmp(general.data(), fromList.data(), general.size() * sizeof(double)), 0) << c.what;
  }
}
