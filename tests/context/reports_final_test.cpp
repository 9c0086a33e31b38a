// The final report and the CSV statistics file.
#include <locale.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/memory.h"
#include "context/messages.h"
#include "context/reports.h"
#include "gtest/gtest.h"
#include "scratch_dir.h"
#include "test_capture.h"

namespace {

// Copies the whole file through the stream buffer. A file that cannot be opened gives an empty
// string, so a CSV that was never written shows up in the callers as a row count of 0, not as an
// error here.
std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The directory takes the name of the running test, so the two CSV tests, which write the same
// file name, never see each other's rows. It has to be called from inside a test body, where
// current_test_info() is not null.
std::string freshDir() {
  const auto *info = testing::UnitTest::GetInstance()->current_test_info();
  return scratchDir(std::string("rep_") + info->name());
}

// A closing newline adds no empty last element: "a\nb\n" gives 2 rows. The row counts asserted
// below therefore equal the number of lines written.
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}

int countChar(const std::string &s, char c) {
  int n = 0;
  for (char x : s) n += x == c;
  return n;
}

// Prints the exit text for one code on a new context and returns it. The setup parameter is a
// plain function pointer, so only lambdas without captures can be passed. It runs after out_hints
// is cleared and just before printing, so whatever it sets is what the printer sees.
std::string exitText(int rc, void (*setup)(QBX_context *) = nullptr) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  // With the default setting a HINT block can follow the exit text, as the layout test below
  // shows. Turning hints off lets the tests compare the exit words exactly.
  ctx->out_hints = 0;
  if (setup != nullptr) setup(ctx);
  printExitMessage(ctx, rc);
  QBX_free(&ctx);
  return out.text();
}

}  // namespace

// Every return code the solve can end with, and its words.
TEST(FinalReport, ExitTextOfEveryReturnCode) {
  // The second line expected for codes that have no words of their own: -523, -532, -99 and 7.
  // Code -600 puts its request on the first line and so builds its own string. Both use
  // kSupportAddress, so a changed address does not break the table.
  const std::string notify = std::string("      Please notify ") + kSupportAddress + ".\n";
  struct Case {
    int rc;
    std::string text;
  } cases[] = {
      {0, "EXIT: Locally optimal solution found.\n"},
      {-100,
       "EXIT: Primal feasible solution estimate cannot be improved. It appears to be\n"
       "      optimal, but desired accuracy in dual feasibility could not be achieved.\n"},
      {-102,
       "EXIT: Primal feasible solution estimate cannot be improved; desired accuracy\n"
       "      in dual feasibility could not be achieved.\n"},
      {-103,
       "EXIT: Primal feasible solution; terminate because the relative change in\n"
       "      the objective function < 1.000000e-15 for 5 consecutive feasible iterations.\n"
       "      Decrease ftol or increase ftol_iters to try for more accuracy.\n"},
      {-200, "EXIT: The problem is determined to be infeasible.\n"},
      {-202,
       "EXIT: Current infeasible solution estimate cannot be improved. Problem may\n"
       "      be locally infeasible. If problem is believed to be feasible, try\n"
       "      multistart to search for feasible points.\n"},
      {-203, "MULTISTART: No primal feasible point found.\n"},
      {-204, "EXIT: Problem determined to be infeasible with respect to constraint bounds.\n"},
      {-205, "EXIT: Problem determined to be infeasible with respect to variable bounds.\n"},
      {-300,
       "EXIT: Problem appears to be unbounded. Iterate is feasible and objective\n"
       "      magnitude > objrange.\n"},
      {-301, "EXIT: Problem is unbounded or infeasible.\n"},
      {-400, "EXIT: Iteration limit reached. Current point is feasible.\n"},
      {-401, "EXIT: Time limit reached. Current point is feasible.\n"},
      {-402, "EXIT: Function evaluation limit reached. Current point is feasible.\n"},
      {-410, "EXIT: Iteration limit reached. Current point is infeasible.\n"},
      {-411, "EXIT: Time limit reached. Current point is infeasible.\n"},
      {-412, "EXIT: Function evaluation limit reached. Current point is infeasible.\n"},
      {-500, "EXIT: Callback function error.\n"},
      {-501, "EXIT: LP solver error.\n"},
      {-502, "EXIT: Evaluation error.\n"},
      {-503, "EXIT: Not enough memory available to solve problem.\n"},
      {-504, "EXIT: Termination by user.\n"},
      {-505, "EXIT: Fatal Error, QBX_RC = -505.  Please check the User Manual.\n"},
      {-515, "EXIT: Fatal Error, QBX_RC = -515.  Please check the User Manual.\n"},
      {-521, "EXIT: Fatal Error, QBX_RC = -521.  Please check the User Manual.\n"},
      {-522, "EXIT: Linear solver error.\n"},
      {-523, "EXIT: Unknown termination code -523.\n" + notify},
      {-532, "EXIT: Unknown termination code -532.\n" + notify},
      {-600, std::string("EXIT: Internal Error.  Please notify ") + kSupportAddress + ".\n"},
      {-99, "EXIT: Unknown termination code -99.\n" + notify},
      {7, "EXIT: Unknown termination code 7.\n" + notify},
  };
  // Each code gets its own context inside exitText, so no flag or text carries over from one row
  // to the next.
  for (const Case &c : cases) EXPECT_EQ(exitText(c.rc), c.text) << "code " << c.rc;
}

// Texts that depend on the context: options, classification and stopping flags.
TEST(FinalReport, ExitTextVariantsFollowTheContext) {
  // In a convex problem a local optimum is also a global one, so the word "Locally" disappears
  // from the text for code 0.
  EXPECT_EQ(exitText(0, [](QBX_context *c) { c->problemIsConvex = 1; }), "EXIT: Optimal solution found.\n");
  // The goal decides the direction of the comparison: objGoal 1 is maximising, so the stopping
  // value is a lower limit and prints as ">= 2.500000e+00".
  EXPECT_EQ(exitText(0, [](QBX_context *c) {
              c->fstopReached = 1;
              c->fstopval = 2.5;
              c->objGoal = 1;
            }),
            "EXIT: Satisfactory solution found.\n"
            "      The solution estimate is feasible with objective >= 2.500000e+00\n");
  // Here fstopReached stays unset. Under multistart a chosen fstopval is enough to change the
  // text, which then names both possible outcomes.
  EXPECT_EQ(exitText(0, [](QBX_context *c) {
              c->ms_enable = 1;
              c->fstopval = 3.0;
            }),
            "EXIT: Optimal or satisfactory solution found.\n");
  // One iteration leaves out the count, while the case with 3 below adds "for 3 consecutive
  // iterations". Code -201 follows the same rule at an infeasible point.
  EXPECT_EQ(exitText(-101, [](QBX_context *c) { c->xtol_iters = 1; }),
            "EXIT: Primal feasible solution; terminate because the relative change in\n"
            "      solution estimate < xtol.\n");
  EXPECT_EQ(exitText(-101, [](QBX_context *c) { c->xtol_iters = 3; }),
            "EXIT: Primal feasible solution; terminate because the relative change in\n"
            "      solution estimate < xtol for 3 consecutive iterations.\n");
  EXPECT_EQ(exitText(-201, [](QBX_context *c) { c->xtol_iters = 3; }),
            "EXIT: Terminate at infeasible point because the relative change in solution\n"
            "      estimate < xtol for 3 consecutive iterations.\n");
  // The table above expects "determined to be infeasible" for -200 without this flag. With
  // presolveAnalysed set, the same code reports convergence to an infeasible point, which is only
  // local evidence, so the text suggests multistart.
  EXPECT_EQ(exitText(-200, [](QBX_context *c) { c->presolveAnalysed = 1; }),
            "EXIT: Convergence to an infeasible point. Problem appears to be locally\n"
            "      infeasible. If problem is believed to be feasible, try multistart \n"
            "      to search for feasible points, or decrease infeastol.\n");
  // Convexity removes the local caveat again: the text states infeasibility outright and drops the
  // advice to try other starting points.
  EXPECT_EQ(exitText(-200,
                     [](QBX_context *c) {
                       c->presolveAnalysed = 1;
                       c->problemIsConvex = 1;
                     }),
            "EXIT: Convergence to an infeasible point. The problem is determined\n"
            "      to be infeasible.\n");
  EXPECT_EQ(exitText(-202, [](QBX_context *c) { c->problemIsConvex = 1; }),
            "EXIT: Current infeasible solution estimate cannot be improved.\n");
  // Both fields are set together for the short form, which leaves out the remark about a feasible
  // iterate and objrange that the table expects for -300.
  EXPECT_EQ(exitText(-300,
                     [](QBX_context *c) {
                       c->isLP = 1;
                       c->workingAlgorithm = 3;
                     }),
            "EXIT: Problem appears to be unbounded.\n");
}

// One printFinal call covers the layout. The text is checked piece by piece, since the timing
// figures differ from run to run and rule out a comparison of the whole report.
TEST(FinalReport, LayoutStatisticsVectorsAndHints) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  ctx->outlev = 6;
  ctx->iterCount = 12;
  ctx->numFCEvals = 13;
  // The Hessian choice decides which counter is shown: with 1 the report has the line for Hessian
  // evaluations (4) and no line for Hessian-vector products.
  ctx->workingHessopt = 1;
  ctx->numHEvals = 4;
  // The hint needs both conditions: cones were identified and the option that would use them is 0.
  ctx->bar_conic_enable = 0;
  ctx->soConeData.nConesIdentified = 2;
  double x[2] = {1.0, -2.0};
  double lambda[2] = {0.5, 0.25};
  // The third argument is the return code, followed by n = 2 and m = 0. The absolute feasibility
  // error 1e-9 comes with the scale 2.0, so the relative error is 1e-9 / 2 = 5e-10, as the line
  // checked below shows.
  printFinal(ctx, 0, 0, 2, 0, x, 3.0, 1e-9, 2.0, 1e-7, 1.0, nullptr, lambda, 1);
  std::string t = out.text();
  // The 44 characters are the leading newline, the 37 of the exit line, two newlines and "HINT".
  // This fixes the blank line between them and shows that the hint comes directly after the exit
  // text.
  EXPECT_EQ(t.substr(0, 44), "\nEXIT: Locally optimal solution found.\n\nHINT");
  EXPECT_NE(t.find("\nHINT: Cone constraints were identified, but option bar_conic_enable=0.\n"
                   "      Setting bar_conic_enable=1 may improve performance.\n"),
            std::string::npos);
  EXPECT_NE(t.find("Final objective value               =   3.00000000000000e+00\n"), std::string::npos);
  EXPECT_NE(t.find("Final feasibility error (abs / rel) =   1.00e-09 / 5.00e-10\n"), std::string::npos);
  EXPECT_NE(t.find("# of iterations                     =         12 \n"), std::string::npos);
  EXPECT_NE(t.find("# of Hessian evaluations            =          4\n"), std::string::npos);
  EXPECT_EQ(t.find("Hessian-vector"), std::string::npos);
  // Only the label is compared, because the seconds after it vary.
  EXPECT_NE(t.find("Time spent in evaluations (secs)    =  "), std::string::npos);
  // m = 0: no constraint section; the variables' multipliers are numbered from m.
  EXPECT_EQ(t.find("Constraint Vector"), std::string::npos);
  EXPECT_NE(t.find("x[       1] =  -2.00000000000e+00,   lambda[       1] =   2.50000000000e-01\n"),
            std::string::npos);
  std::string ending = "\n\n" + std::string(79, '=') + "\n\n";
  // Stops the test on a text that is too short. Otherwise the unsigned subtraction below would
  // wrap to a huge position and substr would throw.
  ASSERT_GE(t.size(), ending.size());
  EXPECT_EQ(t.substr(t.size() - ending.size()), ending);
  QBX_free(&ctx);
}

// One context serves three reports, so the capture is cleared and the flags are reset between
// them.
TEST(FinalReport, MixedIntegerAndMultistartLines) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  ctx->isMipProblem = ctx->hasIntegerVars = 1;
  // For a mixed-integer problem with code 0 the whole output of this call is a single newline,
  // without an EXIT line.
  printFinal(ctx, 0, 0, 0, 0, nullptr, 0.0, 0.0, 1.0, 0.0, 1.0, nullptr, nullptr, 1);
  EXPECT_EQ(out.text(), "\n");
  out.clear();
  ctx->isMipProblem = ctx->hasIntegerVars = 0;
  ctx->ms_enable = 1;
  printFinal(ctx, 0, -400, 0, 0, nullptr, 0.0, 0.0, 1.0, 0.0, 1.0, nullptr, nullptr, 0);
  EXPECT_EQ(out.text().substr(0, 49), "\nMULTISTART: Least infeasible point is returned.\n");
  out.clear();
  printFinal(ctx, 0, 0, 0, 0, nullptr, 0.0, 0.0, 1.0, 0.0, 1.0, nullptr, nullptr, 0);
  // Searching for both lines as one string checks that the multistart line stands immediately
  // before the normal exit text.
  EXPECT_NE(out.text().find("MULTISTART: Best locally optimal solution is returned.\n"
                            "EXIT: Locally optimal solution found.\n"),
            std::string::npos);
  QBX_free(&ctx);
}

// With outlev 0 nothing is printed, yet the CSV line is written.
TEST(CsvStatistics, OutlevZeroWritesTheLineSilently) {
  std::string dir = freshDir();
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  // The directory is passed with its trailing slash, and the test later reads the file as the
  // directory, a slash and quembra_solve.csv.
  setOwnedString(ctx, &ctx->outdir, (dir + "/").c_str());
  ctx->outlev = 0;
  ctx->out_csvinfo = 1;
  // The order matters: the file is opened, the header is written, printFinal adds the row, and the
  // file is closed before it is read back, so no buffered output is missed. The second argument of
  // printFinal is 1 in the CSV tests and 0 in the report tests.
  openCsvFile(ctx);
  writeCsvHeader(ctx);
  printFinal(ctx, 1, -400, 0, 0, nullptr, 1.0, 0.0, 1.0, 0.0, 1.0, nullptr, nullptr, 1);
  closeCsvFile(ctx);
  EXPECT_EQ(out.text(), "");
  std::vector<std::string> rows = splitLines(readFile(dir + "/quembra_solve.csv"));
  ASSERT_EQ(rows.size(), 2u);
  QBX_free(&ctx);
}

// Two solves appending to one file: one header, two lines, every row as wide as the header;
// numbers in the C locale whatever the host set.
TEST(CsvStatistics, SecondSolveAppendsUnderOneHeaderWithHeaderWidth) {
  std::string dir = freshDir();
  const char *previous = setlocale(LC_ALL, nullptr);
  // The pointer returned by setlocale may be overwritten by the next call, so the name is copied
  // before the locale changes.
  std::string saved = previous != nullptr ? previous : "C";
  // Systems spell this locale in two ways, and the second is tried only if the first fails. If
  // both fail the locale stays as it was and the remaining checks still hold.
  bool german = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr || setlocale(LC_ALL, "de_DE.utf8") != nullptr;
  for (int solve = 0; solve < 2; ++solve) {
    CapturedOutput out;
    QBX_context *ctx = out.newContext();
    setOwnedString(ctx, &ctx->outdir, (dir + "/").c_str());
    ctx->out_csvinfo = 1;
    // Keeps the first solve's rows when the second opens the file. The second pass calls
    // writeCsvHeader as well, and the file must still end up with 1 header and 2 rows.
    ctx->outappend = 1;
    ctx->outlev = 0;
    // The option and the working value differ on purpose, so the check of opt_algorithm below can
    // tell which of them was written.
    ctx->algorithm = 0;
    ctx->workingAlgorithm = 1;
    ctx->numVars = 3;
    ctx->numCons = 0;
    ctx->nnzH = 2;
    ctx->objGoal = 1;
    openCsvFile(ctx);
    writeCsvHeader(ctx);
    printFinal(ctx, 1, 0, 3, 0, nullptr, 1.25 + solve, 1e-8, 1.0, 1e-9, 1.0, nullptr, nullptr, 1);
    closeCsvFile(ctx);
    QBX_free(&ctx);
  }
  // Restored before the first ASSERT, which returns from the test when it fails and would
  // otherwise leave the German locale on for later tests.
  setlocale(LC_ALL, saved.c_str());
  std::vector<std::string> rows = splitLines(readFile(dir + "/quembra_solve.csv"));
  ASSERT_EQ(rows.size(), 3u);
  const std::string fixed =
      "qbx_version;os;minimize;pb_type;pb_obj;pb_n;pb_m;pb_nbb;pb_nba;pb_nbba;pb_nfixed;pb_nfree;pb_bin;pb_int;"
      "pb_mleq;pb_mqeq;pb_mnleq;pb_mlineq;pb_qineq;pb_mnlineq;pb_mrange;pb_mcomps;pb_nnzJ;pb_nnzH;pb_nres;"
      "pb_nnzResJ;pb_size;pb_densJ;pb_densH;slv_rc;slv_obj;slv_feas;slv_absfeas;slv_relfeas;slv_absopt;"
      "slv_relopt;slv_niter;slv_ncg;slv_feval;slv_gradeval;slv_hesseval;slv_hessveceval;slv_nodes;"
      "slv_realtime;slv_cputime;slv_evaltime;";
  EXPECT_EQ(rows[0].substr(0, fixed.size()), fixed);
  // Every name ends with a semicolon, so the count equals the number of columns: the 46 in the
  // fixed string above plus 162 option columns.
  EXPECT_EQ(countChar(rows[0], ';'), 46 + 162);
  EXPECT_EQ(rows[0].substr(fixed.size(), 13), "opt_newpoint;");
  EXPECT_EQ(rows[0].substr(rows[0].size() - 21), "opt_par_msnumthreads;");
  EXPECT_NE(rows[0].find(";opt_blasoption;"), std::string::npos);
  EXPECT_EQ(rows[0].find("opt_par_conicnumthreads"), std::string::npos);
  for (int r = 1; r <= 2; ++r) {
    EXPECT_EQ(countChar(rows[r], ';'), countChar(rows[0], ';')) << "row " << r;
    EXPECT_EQ(rows[r].back(), ';');
    EXPECT_EQ(rows[r].find(','), std::string::npos) << "a decimal comma in row " << r;
  }
  // Column by column: the fields of the first line under their header names.
  std::vector<std::string> names, values;
  {
    // Splitting at semicolons keeps empty cells in the middle, and the semicolon at the end of the
    // row adds no extra cell, so names and values line up by index.
    std::stringstream h(rows[0]), v(rows[1]);
    std::string cell;
    while (std::getline(h, cell, ';')) names.push_back(cell);
    while (std::getline(v, cell, ';')) values.push_back(cell);
  }
  ASSERT_EQ(names.size(), values.size());
  // Looks a value up by its column name. A column that does not exist gives "<missing>", which
  // fails the comparisons below with a readable text; its 9 characters also break the limit of 7
  // set for qbx_version.
  auto field = [&](const std::string &name) {
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return values[k];
    return std::string("<missing>");
  };
  EXPECT_EQ(field("os"), "linux");
  EXPECT_EQ(field("minimize"), "-1");
  EXPECT_EQ(field("pb_type"), "nlp");
  EXPECT_EQ(field("pb_n"), "3");
  EXPECT_EQ(field("pb_nres"), "0");
  EXPECT_LE(field("qbx_version").size(), 7u);
  // Cells keep the padding of their number format: 20 characters of number in a field 22 wide,
  // hence the two leading blanks.
  EXPECT_EQ(field("slv_obj"), "  1.25000000000000e+00");
  EXPECT_NE(field("pb_densJ").find("nan"), std::string::npos);  // no constraints: 0 / 0
  // pb_densH = 2 / (3 * 4 / 2)
  EXPECT_EQ(field("pb_densH"), "     0.33333");
  // The algorithm column holds the working value the solve chose.
  EXPECT_EQ(field("opt_algorithm"), "1");
  EXPECT_EQ(field("opt_feastol"), "1.000000e-06");
  // Logged instead of skipped, because the header, width and column checks have run in any case.
  if (!german) GTEST_LOG_(INFO) << "de_DE locale not installed: the locale part ran in the C locale";
}
