// The node log: headers per method and level, the node lines with their markers and special
// codes, the output interval, the run's own lines, the negative-gap warning (decided on the
// signed gap) and the framed copy in the debug file.
#include <float.h>

#include <string>

#include "context/scratch_dir.h"
#include "context/timers.h"
#include "minlp/node_log.h"
#include "minlp/run_fixture.h"

namespace qbtest {
namespace {

// Pins the exact text of the node log by calling its print routines directly, without running a
// solve. The fixture builds a small run and a tree whose root bound is known to be 1.0. Each test
// then sets output options on ctx, counts nodes, calls a print routine and compares the text
// collected in out. Since out accumulates, take() has to drain it between prints, or leftovers
// would end up in the next comparison. The two tests that change the objective sense or the debug
// options free the run and build a new one after setting them.
class NodeLogTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    startTimer(ctx->timerRecord, QBX_TIMER_MIP);  // the mixed-integer solve runs it
    setModel({1, 0}, {0, 0}, {5, 5});
    ASSERT_EQ(makeRun(), 0);
    makeTree();
    MINLP_node *root = TREEgetRoot(run->tree);
    root->boundKnown = 1;
    root->bound = 1.0;
  }
  // The objective is passed in independently of the fixed point (1, 1), so a test can place the
  // incumbent on either side of the root bound.
  void setIncumbent(double obj) {
    const double x[2] = {1, 1};
    MINLPupdateIncumbent(run, x, nullptr, nullptr, obj, 0, 0, 0, 0);
  }
  std::string take() {
    std::string s = out;
    out.clear();
    return s;
  }
};

TEST_F(NodeLogTest, HeadersPerMethodAndLevel) {
  MINLPprintHeader(ctx, 0);
  EXPECT_EQ(take(), "");
  MINLPprintHeader(ctx, 1);
  EXPECT_EQ(take(),
            "\n   Node    Left    Iinf     Objective         Best Relaxatn  Best Incumbent\n"
            "  ------  ------  ------  --------------     --------------  --------------\n");
  MINLPprintHeader(ctx, 2);
  EXPECT_EQ(take(),
            "\n                                            Best        Best     Cumulative\n"
            "   Node    Left    Iinf    Objective     Relaxation   Incumbent   Real Time\n"
            "  ------  ------  ------  ----------     ----------  ----------  ----------\n");
  ctx->mip_method = 3;
  MINLPprintHeader(ctx, 1);
  // The newline directly after ||StepI|| in the pattern also proves that level 1 has no time
  // column.
  EXPECT_NE(take().find("   Iter    fCount    Objective  FeasError   Incumbent  ||Step||  ||StepI||\n"),
            std::string::npos);
  MINLPprintHeader(ctx, 3);
  EXPECT_NE(take().find("||StepI||   Real Time\n"), std::string::npos);
}

TEST_F(NodeLogTest, NodeLinesCarryTheirMarkersAndCodes) {
  ctx->mip_outlevel = 1;
  ctx->mip_outinterval = 1;
  // Ten counted nodes give the 10 in counts.
  for (int k = 0; k < 10; ++k) MINLPcountNode(run);
  const std::string counts = "    10       0";
  // Without an incumbent its column is 16 blanks, the same width as the four blanks and twelve
  // digits of the 2.0 in withInc.
  const std::string noInc = "  1.000000e+00                ";
  const std::string withInc = "  1.000000e+00    2.000000e+00";
  struct Case {
    int iinf, rc, type;
    bool incumbent;
    std::string expected;
  };
  // cases without incumbent first: the incumbent, once set, stays
  const Case cases[] = {
      {0, 0, 0, false, "* " + counts + "       0    1.500000e+00     " + noInc + "\n"},
      {3, -101, 0, false, "  " + counts + "       3    1.500000e+00     " + noInc + "\n"},
      {-1, -300, 0, false, "  " + counts + "              UNBOUNDED      " + noInc + " \n"},
      {-1, -501, 0, false, "  " + counts + "             FAILED -501     " + noInc + " \n"},
      {-1, -999, 7, false, "  " + counts + "            NORELAX -999 ??  " + noInc + " \n"},
      {0, 0, 2, true, "* " + counts + "       0    1.500000e+00  f  " + withInc + "\n"},
      {-1, 0, 1, true, "  " + counts + "            1.500000e+00 pr  " + withInc + "\n"},
      {-1, -202, 1, true, "  " + counts + "             INFEASIBLE  pr  " + withInc + " \n"},
  };
  for (const Case &c : cases) {
    if (c.incumbent && !MINLPhasIncumbent(run)) setIncumbent(2.0);
    BBprintNodeLine(run, c.iinf, c.rc, c.type, 1.5);
    EXPECT_EQ(take(), c.expected) << c.rc;
  }
  // the special line of a failed solve shows the code in three columns
  BBprintNodeLine(run, -1, -501, 0, 0.0);
  EXPECT_NE(take().find("   FAILED -501"), std::string::npos);
}

TEST_F(NodeLogTest, OutputIntervalSkipsNodesUnlessIntegralOrForced) {
  ctx->mip_outlevel = 1;
  ctx->mip_outinterval = 5;
  for (int node = 1; node <= 5; ++node) {
    MINLPcountNode(run);
    BBprintNodeLine(run, 2, 0, 0, 1.5);
    // With an interval of 5, nodes 1 to 4 stay silent and node 5 prints.
    EXPECT_EQ(!take().empty(), node == 5) << node;
    BBprintNodeLine(run, -1, -200, 1, 0.0);  // infeasible, pruned
    std::string s = take();
    EXPECT_EQ(!s.empty(), node == 5) << node;
    if (node == 5) {
      EXPECT_NE(s.find("INFEASIBLE  pr"), std::string::npos);
    }
    BBprintNodeLine(run, 0, 0, 0, 1.5);  // integral: always
    EXPECT_EQ(take().substr(0, 1), "*");
    BBprintNodeLine(run, 2, 0, 3, 1.5);  // forced
    EXPECT_FALSE(take().empty());
  }
  // Level 0 silences even the integral line that the interval lets through.
  ctx->mip_outlevel = 0;
  BBprintNodeLine(run, 0, 0, 0, 1.5);
  EXPECT_EQ(take(), "");
}

TEST_F(NodeLogTest, WiderLevelsAndRunLines) {
  ctx->mip_outlevel = 2;
  ctx->mip_outinterval = 1;
  MINLPcountNode(run);
  BBprintNodeLine(run, 0, 0, 0, 1.5);
  // The elapsed time varies between runs, so the text before it is compared exactly and the time
  // only by its width.
  const std::string line = take();
  // "%c %s  %6d  %10.2e %s  %s %s\n": mark, counts, iinf, objective, kind, bounds, time
  const std::string head = std::string("* ") + "     1       0" + "  " + "     0" + "  " + "  1.50e+00" + " " + "  " +
                           "  " + "  1.00e+00             " + " ";
  ASSERT_GT(line.size(), head.size());
  EXPECT_EQ(line.substr(0, head.size()), head);
  EXPECT_EQ(line.size(), head.size() + 11) << "[" << line << "]";  // "%10.3f" and the newline
  // Even at level 2 this line keeps the wide six-decimal format and carries no time.
  MINLPprintNodeLine(run, 1, 4, 2.5);
  EXPECT_EQ(take(), std::string("  ") + "     1       0" + "  " + "     4" + "  " + "  2.500000e+00" + " " + "  " + "  " +
                        "  1.000000e+00" + std::string(16, ' ') + "\n");
  MINLPprintFinalLine(run, 1, 2.5);
  EXPECT_EQ(take().substr(0, 1), "*");
  // A second argument of 0 suppresses the line.
  MINLPprintNodeLine(run, 0, 4, 2.5);
  EXPECT_EQ(take(), "");
  // Only the node count, the nodes left and the incumbent column are filled; the 3.25 comes from
  // the argument, as no incumbent is set here.
  MINLPprintRoundingLine(run, 1, 3.25);
  EXPECT_EQ(take(), std::string("* ") + "     1" + "  " + "     0" + "  " + std::string(6, ' ') + "  " +
                        std::string(14, ' ') + "  r  " + std::string(14, ' ') + "  " + "  3.250000e+00\n");
}

TEST_F(NodeLogTest, NegativeGapWarningFollowsTheSignedGap) {
  ctx->mip_outlevel = 1;
  ctx->mip_outinterval = 1;
  ctx->mip_integral_gap_abs = 1e-6;
  const char *warning = "  WARNING -- integrality gap is negative\n";
  // Bound and incumbent lie on either side of each other per sense. Minimising with bound 1.0 and
  // incumbent 0.5 gives a gap of 0.5 - 1.0 = -0.5, and maximising with 3.0 and 3.5 gives 3.0 - 3.5
  // = -0.5; an absolute value would hide both.
  struct Case {
    int sense;
    double bound, incumbent;
    bool warns;
  };
  // minimising: the incumbent may not lie below the root bound; maximising: not above it
  const Case cases[] = {{0, 1.0, 2.0, false}, {0, 1.0, 0.5, true}, {1, 3.0, 2.0, false}, {1, 3.0, 3.5, true}};
  for (const Case &c : cases) {
    // The sense is set before makeRun, and a fresh run keeps the previous case's incumbent from
    // carrying over.
    MINLPfreeRun(run);
    run = nullptr;
    ctx->objGoal = c.sense;
    ASSERT_EQ(makeRun(), 0);
    makeTree();
    MINLP_node *root = TREEgetRoot(run->tree);
    root->boundKnown = 1;
    root->bound = c.bound;
    setIncumbent(c.incumbent);
    MINLPcountNode(run);
    // Discards anything printed during the setup, so the search below sees the node line's output
    // alone.
    take();
    BBprintNodeLine(run, 0, 0, 2, c.incumbent);
    EXPECT_EQ(take().find(warning) != std::string::npos, c.warns) << c.sense << " " << c.incumbent;
    MINLPprintFinalLine(run, 1, c.incumbent);
    EXPECT_EQ(take().find(warning) != std::string::npos, c.warns);
  }
}

TEST_F(NodeLogTest, DebugFileGetsTheLineInAFramedBlock) {
  MINLPfreeRun(run);
  run = nullptr;
  const std::string dir = scratchDir("node_log");
  setOwnedString(ctx, &ctx->outdir, (dir + "/").c_str());
  ctx->mip_debug = 1;
  ctx->mip_outlevel = 1;
  ASSERT_EQ(makeRun(), 0);
  makeTree();
  MINLPcountNode(run);
  // The interval is not set in this test; an iinf of 0 makes the line print whatever it is.
  BBprintNodeLine(run, 0, 0, 0, 1.5);
  const std::string printed = take();
  const std::string text = readFile(dir + "/qdbg_mip.log");
  const std::string dash = "----------------------------------------------------------------------------\n";
  // Comparing the whole file also proves that one node line writes exactly one block. The expected
  // line is the printed text itself, so the copy must match it byte for byte.
  EXPECT_EQ(text, dash + "   Node    Left    Iinf     Objective         Best relaxatn  Best incumbent\n" +
                      "  ------  ------  ------  --------------     --------------  --------------\n" + printed +
                      dash + "\n");
}

}  // namespace
}  // namespace qbtest
