// Debug files of the algorithms and the timing reports that close them.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/cpuinfo.h"
#include "barrier/debug_files.h"
#include "context/timers.h"
#include "context/memory.h"
#include "gtest/gtest.h"
#include "scratch_dir.h"
#include "test_capture.h"

namespace {

// A path that can't be opened yields an empty string rather than an error, because the failed
// stream inserts nothing. Size and substring checks on a missing file therefore see empty text.
std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Must be called inside a running test, since the name comes from gtest's current test info, which
// is null otherwise. Two calls in the same test ask for the same name, so a test needing several
// directories has to add its own suffix.
std::string freshDir() {
  const auto *info = testing::UnitTest::GetInstance()->current_test_info();
  return scratchDir(std::string("dbg_") + info->name());
}

// Gives the expected header text from the library's own formatter, so the header checks don't
// depend on a hard-coded release string.
std::string release() {
  char buf[64];
  formatRelease(sizeof buf, buf);
  return buf;
}

// Blank lines are kept as empty strings, so an index into the result equals the line's zero-based
// position in the file. A final newline adds no extra element.
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}

// Sets up a context that may write debug files into an existing directory; it doesn't create the
// directory. The destructor body runs before the members are destroyed, so ctx is released while
// the output capture it came from is still alive.
struct DebugContext {
  CapturedOutput out;
  QBX_context *ctx;
  std::string dir;
  explicit DebugContext(const std::string &d, int algorithm = 1) : dir(d) {
    ctx = out.newContext();
    ctx->debug = 1;
    ctx->outlev = 2;
    ctx->workingAlgorithm = algorithm;
    // The outdir option carries the trailing slash, so file names can be appended to it directly.
    // The dir member has none, which is why file() adds its own.
    setOwnedString(ctx, &ctx->outdir, (dir + "/").c_str());
  }
  ~DebugContext() { QBX_free(&ctx); }
  std::string file(const char *name) const { return readFile(dir + "/" + name); }
};

}  // namespace

// Opening returns 1 even when the settings call for no files, so the return value alone doesn't
// show that a set exists; the null record does. With debug 1 and output on, algorithm 1 yields
// seven files and algorithm 2 yields six, the difference being the direct-step log.
TEST(DebugFiles, BarrierFilesOpenOnlyWithDebugOneAndOutputOn) {
  struct Case {
    int debug, outlev, algorithm;
    int expectedFiles;
    bool direct;
  } cases[] = {{1, 2, 1, 7, true}, {1, 2, 2, 6, false}, {1, 0, 1, 0, false}, {2, 3, 1, 0, false},
               {0, 3, 1, 0, false}};
  int k = 0;
  for (const Case &c : cases) {
    // A numbered suffix gives each case its own directory, and clearing it first keeps files of an
    // earlier run out of the count.
    std::string dir = freshDir() + "_" + std::to_string(k++);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    DebugContext d(dir, c.algorithm);
    d.ctx->debug = c.debug;
    d.ctx->outlev = c.outlev;
    EXPECT_EQ(openBarrierDebugFiles(d.ctx), 1);
    int count = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) count += e.is_regular_file();
    EXPECT_EQ(count, c.expectedFiles) << "debug " << c.debug << " outlev " << c.outlev;
    EXPECT_EQ(std::filesystem::exists(dir + "/qdbg_directIP.log"), c.direct);
    if (c.expectedFiles > 0) {
      EXPECT_TRUE(std::filesystem::exists(dir + "/qdbg_summIP.log"));
      // The profile is read while the set is still open, so its build line has to reach the disk
      // during opening, not at close.
      std::string profile = d.file("qdbg_profileIP.log");
      EXPECT_EQ(profile.substr(0, 6), "Built ");
      EXPECT_NE(profile.find(" for Linux (x86 64-bit)"), std::string::npos);
    } else {
      EXPECT_EQ(d.ctx->ipDebugFiles, nullptr);
    }
    // Also runs for the cases without files, so the closing report has to accept a null record.
    printBarrierTiming(d.ctx);
  }
}

TEST(DebugFiles, OpenFailureReportsFileOpenCode) {
  std::string dir = freshDir();
  // The subdirectory is never created, which makes the very first open fail. The algorithm stays
  // at its default of 1, so opening the active-set files doesn't depend on algorithm 3 being
  // selected.
  DebugContext d(dir + "/missing");
  testing::internal::CaptureStderr();
  EXPECT_EQ(openActiveSetDebugFiles(d.ctx), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error opening " + dir + "/missing/qdbg_summAS.log.\n"), std::string::npos);
  EXPECT_EQ(d.ctx->returnCode, QB_RC_FILE_OPEN_FAILURE);
}

TEST(DebugFiles, BarrierHeadersAndIterationLines) {
  std::string dir = freshDir();
  DebugContext d(dir, 2);
  d.ctx->outlev = 3;
  ASSERT_EQ(openBarrierDebugFiles(d.ctx), 1);
  // The logs report the largest absolute entry of this vector: |-4.0| gives 4.00e+00, whereas the
  // Euclidean norm would print about 4.15. The negative sign makes a missing absolute value show
  // up.
  double resid[3] = {0.5, -4.0, 1.0};
  writeBarrierDebugHeaders(d.ctx, d.ctx->ipDebugFiles, 0, 2.0, 1e-3, 0.1, 5.0, 10.0, 7.0, resid, 3);

  BAR_iterate &b = d.ctx->barIterate;
  double stepVec[2] = {3.0, 4.0};  // norm 5
  b.nPrimal = 2;
  b.stepD = stepVec;
  b.stepOutcome = 1;
  b.stepKind = 2;  // Direct: no normal-step norms, both codes UNKN
  b.objective = 1.5;
  b.cgItersLine = 3;
  b.barrierPhase = 3;
  b.watchdogState = 1;
  b.monotoneModeCount = 2;
  d.ctx->iterCount = 4;
  d.ctx->numMinorIters = 1;
  writeBarrierDebugIter(d.ctx, d.ctx->ipDebugFiles);
  b.stepOutcome = 2;  // rejected
  // Multiples matter here: count 20 triggers the repeated header, while 21 below must follow on
  // directly without one.
  d.ctx->numMinorIters = 20;  // headers again at outlev 3
  writeBarrierDebugIter(d.ctx, d.ctx->ipDebugFiles);
  b.stepOutcome = 3;
  d.ctx->numMinorIters = 21;
  writeBarrierDebugIter(d.ctx, d.ctx->ipDebugFiles);
  b.stepD = nullptr;  // the step lives on this stack, not with the context that releases its iterate

  // The logs are read before the closing report, so each row must already be on disk once its
  // write call returns.
  std::vector<std::string> summary = splitLines(d.file("qdbg_summIP.log"));
  ASSERT_GE(summary.size(), 10u);
  EXPECT_EQ(summary[0], release() + " (Barrier Algorithm)");
  EXPECT_EQ(summary[1], "Summary information");
  EXPECT_EQ(summary[3].substr(0, 26), "  Iter    Res    Objective");
  EXPECT_EQ(summary[5].substr(0, 39), "       0  ---   2.00000e+00  1.00e-03  ");
  EXPECT_EQ(summary[6].substr(0, 27), "       4  Acc   1.50000e+00");
  EXPECT_EQ(summary[6].substr(summary[6].size() - 5), "* F W");
  // A header takes two lines, at 3 and 4 and again at 7 and 8, which puts the rejected row at
  // index 9 and the error row right after it at 10.
  EXPECT_EQ(summary[7], summary[3]);  // header repeated at minor count 20
  // Only the accepted row shows the iteration number. The other outcomes leave that column blank
  // although iterCount is still 4.
  EXPECT_EQ(summary[9].substr(0, 13), "          Rej");
  EXPECT_EQ(summary[10].substr(0, 13), "          Err");

  std::vector<std::string> step = splitLines(d.file("qdbg_stepIP.log"));
  // Iteration 0 has no step yet, so the step norm column stays blank between the second value and
  // the 5.00e+00 passed to the header call.
  EXPECT_EQ(step[5], "       0  ---   2.00000e+00  1.00e-03                      5.00e+00");
  // ||step|| is the Euclidean norm of the step vector; a Direct step has no CG norms.
  EXPECT_NE(step[6].find(" 5.00e+00  --------  --------  -------- "), std::string::npos);

  std::vector<std::string> barrier = splitLines(d.file("qdbg_barrierIP.log"));
  // The barrier and tangential tables begin one line later than the summary and step tables, so
  // iteration 0 is at index 6 here instead of 5.
  EXPECT_EQ(barrier[6].substr(0, 37), "       0  ---   7.00000e+00  4.00e+00");

  std::vector<std::string> normal = splitLines(d.file("qdbg_normalIP.log"));
  EXPECT_EQ(normal[5], "       0  ---");
  EXPECT_EQ(normal[6].substr(normal[6].size() - 4), "UNKN");
  std::vector<std::string> tang = splitLines(d.file("qdbg_tangIP.log"));
  EXPECT_EQ(tang[6], "       0  ---   7.00000e+00  4.00e+00");
  // The 3 is cgItersLine as set above.
  EXPECT_EQ(tang[7], "       4  Acc   0.00000e+00  0.00e+00        3 UNKN");

  printBarrierTiming(d.ctx);
  // The closing report also closes the files and clears the pointer, which is what makes the
  // repeated call below harmless.
  EXPECT_EQ(d.ctx->ipDebugFiles, nullptr);
  std::string profile = d.file("qdbg_profileIP.log");
  EXPECT_NE(profile.find("CPU information\n---------------------------------------\nvendor: "), std::string::npos);
  EXPECT_NE(profile.find("Timing information\n"), std::string::npos);
  EXPECT_NE(profile.find("AUG Factorization time/count .......... "), std::string::npos);
  // No iterations: the ratios are not-a-number, and the report still completes.
  EXPECT_NE(profile.find("% Major Fixed Iterations (barrier) ....."), std::string::npos);
  // Searching for the bare word also accepts a negative sign, which printf may put before a
  // not-a-number value.
  EXPECT_NE(profile.find("nan"), std::string::npos);
  EXPECT_EQ(profile.substr(profile.size() - 40), "---------------------------------------\n");
  // A second report finds no record and writes nothing.
  size_t size = profile.size();
  printBarrierTiming(d.ctx);
  EXPECT_EQ(d.file("qdbg_profileIP.log").size(), size);
}

// Each loop runs one past the last known code as well as covering 0, so the fallback text is
// checked at both ends. The trailing blanks are part of the codes: they keep the log columns at a
// fixed width.
TEST(DebugFiles, CodeTables) {
  const char *normal[] = {"UNKN", "ZERO", "Z-  ", "C   ", "Ccut", "C-  ", "I   ", "Icut", "N   ", "Ncut", "Ntr ", "UNKN"};
  for (int k = 0; k <= 11; ++k) EXPECT_STREQ(normalStepTypeCode(k), normal[k]) << k;
  // Code 7 is a gap inside the range and must fall back to UNKN, though 8 is valid again.
  const char *tang[] = {"UNKN", "ZERO", "EXCT", "NCRV", "TRGN", "MXIT", "ILCD", "UNKN", "MXTM", "UNKN"};
  for (int k = 0; k <= 9; ++k) EXPECT_STREQ(tangentialTermCode(k), tang[k]) << k;
  // Two codes, 4 and 6, share the text DLS. The first argument selects the table: 5 is DIQP here
  // but unknown in the CG table below.
  const char *direct[] = {"UNK  ", "DNWT ", "DCHY ", "DSOC ", "DLS  ", "DIQP ", "DLS  ", "UNK  "};
  for (int k = 0; k <= 7; ++k) EXPECT_STREQ(eqpStepTypeCode(0, k), direct[k]) << k;
  const char *cg[] = {"UNK  ", "CGNWT", "CGCHY", "CGSOC", "CGLS ", "UNK  "};
  for (int k = 0; k <= 5; ++k) EXPECT_STREQ(eqpStepTypeCode(1, k), cg[k]) << k;
}

TEST(DebugFiles, ActiveSetFilesLinesAndClosingReport) {
  std::string dir = freshDir();
  DebugContext d(dir, 3);
  d.ctx->outappend = 1;
  ASSERT_EQ(openActiveSetDebugFiles(d.ctx), 1);
  // In append mode a separator is written at opening, even into a new file. It takes two lines, so
  // the release header lands at index 2 instead of 0.
  EXPECT_EQ(d.file("qdbg_stepAS.log"), "\n======================================================================\n");
  writeActiveSetDebugHeaders(d.ctx, d.ctx->asDebugFiles, 0, 1.0, 2e-2, 3.0);
  AS_iterState &a = d.ctx->activeSetIterState;
  a.stepAccepted = 0;
  a.eqpStepType = 5;
  a.stepFlagged = 1;
  a.eqpCount = 4;
  a.eqpCgIters = 6;
  // Each count equals its own index, so a swapped or dropped column shows in the printed row.
  for (int k = 0; k < 12; ++k) a.setCounts[k] = k;
  d.ctx->numMinorIters = 1;
  writeActiveSetDebugIter(d.ctx, d.ctx->asDebugFiles);
  // These totals feed the closing report, so they must be set before it is printed: 2 extra
  // iterations out of 8 give the 0.25 checked below.
  a.lpItersTotal = 8;
  a.extraLpItersPenalty = 2;
  printActiveSetTiming(d.ctx);
  EXPECT_EQ(d.ctx->asDebugFiles, nullptr);

  std::vector<std::string> step = splitLines(d.file("qdbg_stepAS.log"));
  ASSERT_GE(step.size(), 9u);
  EXPECT_EQ(step[2], release() + " (Active-Set Algorithm)");
  EXPECT_EQ(step[3], "Step information");
  EXPECT_EQ(step[7], "       0  ---   1.00000e+00  2.00e-02");
  EXPECT_EQ(step[8].substr(0, 13), "          Rej");
  EXPECT_EQ(step[8].substr(step[8].size() - 7), "DIQP  F");
  std::vector<std::string> eqp = splitLines(d.file("qdbg_eqpAS.log"));
  // The average is CG iterations per EQP: 6 / 4 = 1.50. Using the last line also shows that the
  // closing report adds nothing to this file.
  EXPECT_NE(eqp.back().find("    4     6  1.50 "), std::string::npos);
  std::vector<std::string> set = splitLines(d.file("qdbg_actsetAS.log"));
  EXPECT_EQ(set.back(), "               0       1       2       3       4       5       6 |      7       8       9      10      11");
  std::string lp = d.file("qdbg_lpAS.log");
  EXPECT_NE(lp.find("Extra LP iters  (penalty) / percent        2 /   0.25\n"), std::string::npos);
  std::string profile = d.file("qdbg_profileAS.log");
  EXPECT_NE(profile.find("(Active-Set Algorithm)\n\nCPU information\n"), std::string::npos);
  EXPECT_NE(profile.find("LP solve time/count ................... "), std::string::npos);
}

TEST(TimingReport, CommonLinesFollowModelModeAndEvaluationCounts) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  ctx->numHEvals = 0;
  ctx->numHVEvals = 3;
  // Both Hessian lines draw on this one timer. With no Hessian evaluations and three
  // Hessian-vector products, the 2 seconds must appear on the product line and zero on the other.
  ctx->timerRecord->wallTotal[QBX_TIMER_EVAL_H] = 2.0f;
  printTotalTiming(ctx, f);
  // The report leaves the stream open for its caller. Repositioning is required when switching
  // from writing to reading on the same stream.
  rewind(f);
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  fclose(f);
  EXPECT_NE(text.find("  Hessian evaluation time/count .......      0.00000 /      0  ( 0.0% )\n"),
            std::string::npos);
  EXPECT_NE(text.find("  Hessian-vector eval time/count ......      2.00000 /      3  ("), std::string::npos);
  EXPECT_EQ(text.find("Internal evaluation time"), std::string::npos);
  EXPECT_EQ(text.find("Load time"), std::string::npos);
  EXPECT_NE(text.find("Setup time ............................ "), std::string::npos);
  QBX_free(&ctx);
}

TEST(TimingReport, CpuBlockShowsVendorFlagsOnlyWhenSet) {
  // The record starts zeroed, so the vendor flags are off whatever machine runs the test.
  QBX_cpuinfo info = {};
  snprintf(info.cpuVendor, sizeof info.cpuVendor, "OtherVendor");
  snprintf(info.cpuModel, sizeof info.cpuModel, "Model X");
  info.numProcs = 4;
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  printCpuInfo(nullptr, &info, f);
  rewind(f);
  char buf[4096] = {};
  size_t got = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  std::string text(buf, got);
  // The 92 characters are 16 for the title, 40 for the rule, 20 for the vendor line and 16 for the
  // model line, newlines included.
  EXPECT_EQ(text.substr(0, 92),
            "CPU information\n---------------------------------------\nvendor: OtherVendor\nmodel:  Model X\n");
  EXPECT_EQ(text.find("isIntel"), std::string::npos);
  EXPECT_EQ(text.find("isAMD"), std::string::npos);
  EXPECT_NE(text.find("Number of processors = 4\n"), std::string::npos);
  EXPECT_NE(text.find("branch: compatible (3)\n\n"), std::string::npos);
}

// A run that ended through a jump leaves its files open: releasing the solve's work closes
// them, and a new run's opening never leaks the old set.
TEST(DebugFiles, LeftOpenSetsAreClosedByTheNextOpeningAndByRelease) {
  std::string dir = freshDir();
  DebugContext d(dir, 1);
  ASSERT_EQ(openBarrierDebugFiles(d.ctx), 1);
  // Opening again while a set is pending must release the old one before its pointer is
  // overwritten.
  ASSERT_EQ(openBarrierDebugFiles(d.ctx), 1);
  // The two kinds of set have separate pointers and can be open together, so the close call below
  // has to handle both.
  ASSERT_EQ(openActiveSetDebugFiles(d.ctx), 1);
  closeDebugFileSets(d.ctx);
  EXPECT_EQ(d.ctx->ipDebugFiles, nullptr);
  EXPECT_EQ(d.ctx->asDebugFiles, nullptr);
  ASSERT_EQ(openBarrierDebugFiles(d.ctx), 1);  // QBX_free releases this one
}
