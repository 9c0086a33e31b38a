// The closing report of a mixed-integer solve: the EXIT line of every return code (tree methods
// and MISQP), the integrality-gap line in its two percentage forms and without incumbent, the
// node and subproblem counts, the cut counts by the cut switches, and the solution vector.
#include <gtest/gtest.h>

#include <float.h>

#include <string>
#include <vector>

#include "context/timers.h"
#include "cuts/node_round.h"
#include "minlp/mip_report.h"
#include "minlp/minlp_node.h"
#include "minlp/node_solve.h"
#include "minlp/run_fixture.h"

namespace qbtest {
namespace {

// Feeds return codes, bounds, counters and cut statistics to the report printers and checks the
// text that lands in the fixture's out buffer. The exit-text test walks a table of codes on a bare
// context. The other tests use a small run with a tree, set the fields the report reads, then
// render it through one helper that clears the buffer first. State has to be in place on the
// context or run before the print call, since few values are passed as arguments.
struct ExitCase {
  int code;
  // Selects between texts for the same code: -403 reads "All nodes have been explored" with 0 and
  // "MISQP algorithm completed" with 1.
  int misqp;
  int convexity;  // the detected convexity the report reads
  const char *text;
};

TEST_F(CapturedContextTest, ExitTextsOfTheReturnCodes) {
  const std::vector<ExitCase> table = {
      {0, 0, 1, "EXIT: Optimal solution found.\n"},
      {0, 0, 0, "EXIT: Optimal solution found (assuming convexity).\n"},
      {0, 0, -1,
       "EXIT: Satisfactory solution found.\n"
       "      The solution estimate is feasible and satisfies the integrality gap\n"
       "      tolerance. Optimality not verified since model is non-convex.\n"},
      {-504, 0, 1, "EXIT: Termination by user.\n"},
      {-503, 0, 1, "EXIT: Not enough memory available to solve problem.\n"},
      {-502, 0, 1, "EXIT: Evaluation error.\n"},
      {-501, 0, 1, "EXIT: LP solver error.\n"},
      {-500, 0, 1, "EXIT: Callback function error.\n"},
      {-416, 0, 1, "EXIT: Node limit reached. No integer feasible point found.\n"},
      {-415, 0, 1, "EXIT: Subproblem solve limit reached. No integer feasible point found.\n"},
      {-413, 0, 1, "EXIT: All nodes have been explored. No integer feasible point found.\n"},
      {-413, 1, 1, "EXIT: MISQP algorithm completed. No integer feasible point found.\n"},
      {-412, 0, 1, "EXIT: Function evaluation limit reached. No integer feasible point found.\n"},
      {-411, 0, 1, "EXIT: Time limit reached. No integer feasible point found.\n"},
      {-410, 0, 1, "EXIT: Iteration limit reached. No integer feasible point found.\n"},
      {-406, 0, 1, "EXIT: Node limit reached. Integer feasible point found.\n"},
      {-405, 0, 1, "EXIT: Subproblem solve limit reached. Integer feasible point found.\n"},
      {-404, 0, 1, "EXIT: Terminating at first integer feasible point.\n"},
      {-403, 0, 1, "EXIT: All nodes have been explored. Integer feasible point found.\n"},
      {-403, 1, 1, "EXIT: MISQP algorithm completed. Integer feasible point found.\n"},
      {-402, 0, 1, "EXIT: Function evaluation limit reached. Integer feasible point found.\n"},
      {-401, 0, 1, "EXIT: Time limit reached. Integer feasible point found.\n"},
      {-400, 0, 1, "EXIT: Iteration limit reached. Integer feasible point found.\n"},
      {-300, 0, 1, "EXIT: Problem appears to be unbounded.\n"},
      {-201, 0, 1, "EXIT: Problem appears to be infeasible.\n"},
      {-201, 1, 1, "EXIT: MISQP algorithm completed. No integer feasible point found.\n"},
      {-204, 1, 1, "EXIT: Problem appears to be infeasible.\n"},
      {-102, 1, 1, "EXIT: MISQP feasible solution estimate cannot be improved.\n"},
      {-101, 1, 1,
       "EXIT: MISQP converged to a feasible solution estimate; terminate because the\n"
       "      relative change in solution estimate < xtol for 3 consecutive iterations.\n"},
      {-103, 1, 1,
       "EXIT: MISQP converged to a feasible solution estimate; terminate because the\n"
       "      relative change in the objective function < 1.000000e-04 for 7 consecutive\n"
       "      feasible iterations.\n"},
      {-999, 0, 1, "EXIT: Termination code -999.\n      Quembra could not solve the problem.\n"},
  };
  // These three settings appear inside the expected texts: -101 prints the 3, while -103 prints
  // 1.000000e-04 and the 7. Changing one here means changing the table too.
  ctx->xtol_iters = 3;
  ctx->ftol = 1e-4;
  ctx->ftol_iters = 7;
  for (const ExitCase &e : table) {
    // The comparison below is on the whole text, so nothing from the previous row may remain.
    out.clear();
    // Convexity reaches the printer through the context, not as an argument. For code 0 without
    // MISQP it alone picks among three texts: 1 gives optimal, 0 adds the convexity assumption, -1
    // gives only a satisfactory solution.
    ctx->internalProblem.isConvex = e.convexity;
    MINLPprintExitText(ctx, e.code, e.misqp, 0.0);
    EXPECT_EQ(out, e.text) << "code " << e.code << " misqp " << e.misqp;
  }
  // MISQP with code 0 reports the objective it reached, not the stop value it was tested against.
  out.clear();
  // The stop value differs from the objective so that printing the wrong one would show
  // 2.500000e+00. The last table row left the convexity at 1, so the "Satisfactory" heading here
  // does not come from a non-convex model.
  ctx->fstopval = 2.5;
  MINLPprintExitText(ctx, 0, 1, 1.25);
  EXPECT_EQ(out,
            "EXIT: Satisfactory solution found.\n"
            "      The solution estimate is feasible with objective <= 1.250000e+00\n");
}

class MipReportTest : public RunTest {
 protected:
  // A run over two integer variables and a continuous one, its root bound and one incumbent.
  void prepare(double rootBound, double incumbent) {
    // The first list marks the integer variables; the solution vector test relies on x[0] being
    // integer and x[2] continuous.
    setModel({1, 1, 0}, {0, 0, 0}, {5, 5, 5});
    startTimer(ctx->timerRecord, QBX_TIMER_MIP);
    startCpuTimer(ctx->timerRecord, QBX_CPU_TIMER_MIP);
    // ASSERT_EQ returns from the enclosing function without a value, so prepare must stay void.
    ASSERT_EQ(makeRun(), 0);
    makeTree();
    // The bound is stored on the root node, so the tree has to be built first.
    NODEsetBound(TREEgetRoot(run->tree), rootBound);
    const std::vector<double> x = {1, 2, 0.5};
    // The incumbent's objective is handed over as a number, not computed here from x, which lets
    // each test choose its gap freely.
    MINLPupdateIncumbent(run, x.data(), nullptr, nullptr, incumbent, 0, 0, 0, 0);
  }
  std::string report(double obj, const CUTS_familyStats *stats = nullptr) {
    out.clear();
    const double x[3] = {1, 2, 0.5};
    printFinalStats(ctx, run, stats, 0, x, nullptr, nullptr, obj);
    return out;
  }
};

TEST_F(MipReportTest, GapLineInItsTwoFormsAndTheCounts) {
  // Incumbent 4 over bound 2: gap 2, relative 2 / 4 = 0.5.
  prepare(2.0, 4.0);
  // Different values for the two counters, so that a swap of the fields would be caught.
  run->numNodes = 7;
  run->numSolves = 11;
  std::string text = report(4.0);
  EXPECT_NE(text.find("Final Statistics for MIP\n------------------------\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Final integrality gap (abs / rel)   =  2.00e+00 /   5.00e-01 (50.00%)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("# of nodes processed                =        7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# of subproblems processed          =       11\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("# of LP iterations"), std::string::npos) << text;
  // No cut statistics were passed, so even the total line must be absent.
  EXPECT_EQ(text.find("# of cuts"), std::string::npos) << text;
  EXPECT_NE(text.find("===========================================================================\n"),
            std::string::npos);
}

TEST_F(MipReportTest, LargeRelativeGapUsesTheExponentForm) {
  // Incumbent 0.5 over bound -2e4: gap 20000.5, relative gap 20000.5 (above 10000).
  prepare(-2e4, 0.5);
  std::string text = report(0.5);
  // The divisor here is 1, not the incumbent's 0.5: 20000.5 / 1 is 2000050%, printed as 2.00e+06,
  // whereas dividing by 0.5 would give 4.00e+06.
  EXPECT_NE(text.find(" (  2.00e+06%)\n"), std::string::npos) << text;
}

TEST_F(MipReportTest, WithoutIncumbentTheGapIsInfinity) {
  setModel({1}, {0}, {1});
  ASSERT_EQ(makeRun(), 0);
  makeTree();
  // The objective passed is a finite 0.0, yet the gap must still be infinite: it depends on the
  // run having an incumbent, not on this argument.
  std::string text = report(0.0);
  EXPECT_NE(text.find("Final integrality gap (abs / rel)   =   Infinity\n"), std::string::npos) << text;
}

TEST_F(MipReportTest, CutCountsFollowTheCutSwitches) {
  prepare(2.0, 4.0);
  // Indexed by the family constants and zeroed, so a count not set below adds nothing to the
  // total.
  CUTS_familyStats stats[4] = {};
  stats[CUTS_FAMILY_KNAPSACK].rootCuts = 3;
  stats[CUTS_FAMILY_KNAPSACK].nodeCuts = 2;
  stats[CUTS_FAMILY_ZEROHALF].nodeCuts = 4;  // counted in the total whatever its switch
  stats[CUTS_FAMILY_CLIQUE].rootCuts = 1;
  stats[CUTS_FAMILY_MIR].rootCuts = 100;  // only separated MIR cuts count
  stats[CUTS_FAMILY_MIR].nodeCuts = 6;
  // Three different nonzero settings and one zero: any of the nonzero ones shows its family's
  // line.
  ctx->mip_knapsack = 2;
  ctx->mip_zerohalf = 0;
  ctx->mip_clique = 3;
  ctx->mip_mir = 1;
  std::string text = report(4.0, stats);
  // Knapsack 3 + 2, zerohalf 4, clique 1 and MIR 6 make 16; counting the MIR root cuts as well
  // would give 116.
  EXPECT_NE(text.find("# of cuts                           =       16\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  # of knapsack cuts                =        5\n"), std::string::npos) << text;
  // The switch at 0 hides only the family's own line; its 4 cuts are still in the 16 above.
  EXPECT_EQ(text.find("zerohalf"), std::string::npos) << text;
  EXPECT_NE(text.find("  # of clique cuts                  =        1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  # of mixed integer rounding cuts  =        6\n"), std::string::npos) << text;
}

TEST_F(MipReportTest, SolutionVectorMarksIntegerVariables) {
  prepare(2.0, 4.0);
  // Has to be set before the report is rendered, as the printer reads the output level from the
  // context.
  ctx->outlev = 5;
  std::string text = report(4.0);
  EXPECT_NE(text.find("Solution Vector\n---------------\n"), std::string::npos) << text;
  EXPECT_NE(text.find("x[       0] =   1.00000000000e+00  (integer variable)\n"), std::string::npos) << text;
  // The newline directly after the digits is part of the check: it proves that the continuous
  // variable carries no integer mark.
  EXPECT_NE(text.find("x[       2] =   5.00000000000e-01\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace qbtest
