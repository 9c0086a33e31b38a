// The node log of the hybrid method: which line form each node event gets (infeasible, failed,
// unbounded, integral, fractional, the final line), the output interval that only integral
// points and the final line ignore, and the warning when the incumbent beats the bound that
// should limit it.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "context/protocol.h"
#include "minlp/hqg.h"
#include "minlp/minlp_driver.h"
#include "minlp/minlp_run.h"
#include "minlp/minlp_tree.h"
#include "minlp/node_solve.h"
#include "minlp/run_fixture.h"

namespace qbtest {
namespace {

class HqgLogTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    setModel({1, 0}, {0, 0}, {4, 4});
    ASSERT_EQ(makeRun(), 0);
    makeTree();
    MINLPsetDriverOps(run, nullptr);  // the run releases the method's record
    ASSERT_EQ(runProtected(ctx, [&] {
      hqg = HQGcreate(ctx, 0, nullptr, run, run->tree, nullptr, run->rootLo, run->rootUp);
      return 0;
    }), 0);
    NODEsetBound(TREEgetRoot(run->tree), 1.5);
    ctx->mip_outlevel = 1;
    ctx->mip_outinterval = 10;
  }
  std::string line(int nodes, int a, int b, int kind, double f) {
    out.clear();
    run->numNodes = nodes;
    HQGlogLine(hqg, a, b, kind, f);
    return out;
  }
  MINLP_hqg *hqg = nullptr;
};

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
  char buf[400];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

TEST_F(HqgLogTest, LineFormsAtOutputLevelOne) {
  const std::string P20 = "    20       0";
  const std::string G = "  1.500000e+00                ";
  const std::string S = "         ";
  struct Case {
    int nodes, a, b, kind;
    double f;
    std::string expect;
  };
  const char *p = P20.c_str(), *g = G.c_str(), *sp = S.c_str();
  const char *p7 = "     7       0";
  const std::vector<Case> cases = {
      {20, -1, -204, 1, 0.0, fmt("  %s %s   INFEASIBLE  %s  %s %s\n", p, sp, "pr", g, "")},
      {20, -1, -300, 0, 0.0, fmt("  %s %s    UNBOUNDED  %s  %s %s\n", p, sp, "  ", g, "")},
      {20, -1, -501, 0, 0.0, fmt("  %s %s   FAILED %3d %s  %s %s\n", p, sp, -501, "  ", g, "")},
      {20, -1, 0, 2, 2.5, fmt("  %s          %14.6e %s  %s\n", p, 2.5, " f", g)},
      {20, 0, 0, 3, 2.5, fmt("%c %s  %6d  %14.6e %s  %s\n", '*', p, 0, 2.5, "re", g)},
      {20, 0, -205, 4, 2.5, fmt("  %s %s   INFEASIBLE  %s  %s %s\n", p, sp, "ri", g, "")},
      {20, 3, 0, 0, 2.5, fmt("%c %s  %6d                 %s  %s\n", ' ', p, 3, "  ", g)},
      {20, 2, -250, 0, 2.5, fmt("  %s  %6d     INFEASIBLE  %s  %s %s\n", p, 2, "  ", g, "")},
      {20, 2, -300, 0, 2.5, fmt("  %s  %6d      UNBOUNDED  %s  %s %s\n", p, 2, "  ", g, "")},
      {20, 2, -99, 0, 2.5, fmt("  %s  %6d      FAILED %3d %s  %s %s\n", p, 2, -99, "  ", g, "")},
      // A feasible termination code (-100 .. -199) is not a failure.
      {20, -1, -105, 0, 2.5, fmt("  %s          %14.6e %s  %s\n", p, 2.5, "  ", g)},
      {0, -1, 0, 0, 2.5, fmt("  %s        %14.6e %s  %s\n", "     0       0", 2.5, "  ", g)},
      // Off the output interval: only integral points (a = 0) and the final line print.
      {7, 3, 0, 0, 2.5, ""},
      {7, -1, 0, 2, 2.5, ""},
      {7, 0, 0, 3, 2.5, fmt("%c %s  %6d  %14.6e %s  %s\n", '*', p7, 0, 2.5, "re", g)},
      {7, 3, 0, 5, 2.5, fmt("%c %s  %6d                 %s  %s\n", ' ', p7, 3, "  ", g)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.nodes) + " " + std::to_string(c.a) + " " + std::to_string(c.b) + " " +
                 std::to_string(c.kind));
    EXPECT_EQ(line(c.nodes, c.a, c.b, c.kind, c.f), c.expect);
  }
  ctx->mip_outlevel = 0;
  EXPECT_EQ(line(20, 0, 0, 3, 2.5), "");
}

TEST_F(HqgLogTest, HigherLevelsCarryTheTimeColumn) {
  ctx->mip_outlevel = 2;
  const std::string text = line(20, 0, 0, 3, 2.5);
  // marker, counts, a, objective, tag, bound column, then the time column.
  const std::string head = fmt("* %s  %6d  %10.2e re  %10.2e              ", "    20       0", 0, 2.5, 1.5);
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  double seconds = -1.0;
  EXPECT_EQ(sscanf(text.c_str() + head.size(), "%lf", &seconds), 1) << text;
  EXPECT_GE(seconds, 0.0);
  EXPECT_EQ(text.back(), '\n');
}

// An incumbent below the bound of a minimisation is a negative gap: the warning follows the line.
// The absolute gap is never negative, so only the signed gap can show it.
TEST_F(HqgLogTest, NegativeGapWarningFollowsTheLine) {
  const char *warning = "  WARNING -- integrality gap is negative\n";
  run->hasIncumbent = 1;
  run->incumbentObj = 1.0;  // bound 1.5
  EXPECT_NE(line(20, 0, 0, 3, 1.0).find(warning), std::string::npos);
  run->incumbentObj = 2.0;
  EXPECT_EQ(line(20, 0, 0, 3, 2.0).find(warning), std::string::npos);
  // Within the tolerance: no warning.
  run->incumbentObj = 1.5 - 0.5 * ctx->mip_integral_gap_abs;
  EXPECT_EQ(line(20, 0, 0, 3, 2.0).find(warning), std::string::npos);
}

}  // namespace
}  // namespace qbtest
