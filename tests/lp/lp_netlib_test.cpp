// Netlib LPs in plain form (equalities first, then ">=" rows) solved by the Clp back end and by
// both bindings over the fake libraries: the three agree on the optimal objective to 1e-9
// relative, and Clp's own solve of the original file is the oracle. Skipped when the shared
// netlib directory is absent.
#include <ClpSimplex.hpp>

#include "lp_test_util.h"

using qbtest::LpBackendTest;
using qbtest::PlainLp;

TEST_F(LpBackendTest, NetlibOptimaAgreeAcrossBackEnds) {
  const char *models[] = {"afiro", "adlittle", "blend", "sc50a", "sc50b", "sc105", "share2b", "kb2", "scagr7",
                          "stocfor1", "boeing2", "recipe"};
  int checked = 0;
  ctx->isLP = 1;
  for (const char *name : models) {
    SCOPED_TRACE(name);
    const std::string path = qbtest::unpackNetlib(name);
    if (path.empty()) continue;
    PlainLp lp;
    ASSERT_TRUE(qbtest::readPlainLp(path, &lp));
    double ref = 0.0;
    ASSERT_TRUE(qbtest::clpFileOptimum(path, &ref));
    remove(path.c_str());
    double values[3] = {0, 0, 0};
    for (int solver = 1; solver <= 3; ++solver) {
      SCOPED_TRACE(solver);
      ASSERT_EQ(useBackend(solver), 0);
      loadModel(lp);
      ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
      ASSERT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
      values[solver - 1] = ctx->lpModel.lpObjValue;
      EXPECT_NEAR(values[solver - 1], ref, 1e-9 * std::fmax(1.0, std::fabs(ref)));
    }
    const double scale = std::fmax(1.0, std::fabs(values[0]));
    EXPECT_NEAR(values[1], values[0], 1e-9 * scale);
    EXPECT_NEAR(values[2], values[0], 1e-9 * scale);
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "netlib data not present";
}
