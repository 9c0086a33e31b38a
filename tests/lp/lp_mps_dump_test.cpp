// MPS dumps of LP subproblems: file name, fixed-column layout, appending, the open failure, and
// the round trip through Clp's MPS reader to the same optimum.
#include <stdlib.h>
#include <sys/stat.h>

#include <ClpSimplex.hpp>
#include <fstream>
#include <sstream>

#include "lp_test_util.h"

using qbtest::LpBackendTest;
using qbtest::PlainLp;

namespace {

// Gives each test a new directory of its own as the output directory, so dumps of the same name
// from different tests cannot mix and append counts start from no file.
class LpDumpTest : public LpBackendTest {
 protected:
  void SetUp() override {
    LpBackendTest::SetUp();
    std::string tmpl = std::string(QB_TEST_BINARY_DIR) + "/work_lp/dumpXXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // buffer. It creates the last path component only: work_lp must already exist.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir = buf.data();
    setOwnedString(ctx, &ctx->outdir, (dir + "/").c_str());  // as the solve leaves it
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir + "'";
    // When mkdtemp fails, the assertion leaves SetUp before dir is assigned, yet TearDown still
    // runs; the empty name then skips the removal.
    if (!dir.empty()) {
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
    LpBackendTest::TearDown();
  }
  // A file that cannot be opened reads as an empty string, so a missing dump shows up as a failed
  // text comparison in the caller.
  std::string read(const std::string &name) {
    std::ifstream in(dir + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir;
};


// x0 has three matrix entries, x1 one, x2 none (an elastic column in the row-1 position).
PlainLp layoutLp() {
  // Counting the cost, x0 fills four name and value pairs, x1 two and x2 one, which covers full
  // lines, a second line and a half-filled line.
  PlainLp lp;
  lp.mE = 1;
  lp.mI = 2;
  lp.rhs = {4.0, -2.0, 0.5};
  lp.addColumn(1.0, 0.0, 3.0, {{0, 2.0}, {1, 3.0}, {2, 4.0}});
  lp.addColumn(-2.5, -1.0, 10.0, {{1, -1.0}});
  lp.addColumn(7.0, 0.0, HUGE_VAL, {});
  return lp;
}

}  // namespace

TEST_F(LpDumpTest, FileNameAndFixedColumnLayout) {
  ctx->act_lpsolver = 1;
  loadModel(layoutLp());
  ctx->lpModel.lpNumPenalisedIneq = 1;  // the last column is elastic: no UP line
  // The first two numbers are counted from zero and appear in the name plus one, the third as
  // given: 4, 2, 1 becomes LP_5_3_1. The last argument is the number of equality rows, here making
  // C0 an E row and the other two G rows.
  dumpLPSubproblemMPS(ctx, 4, 2, 1, 1);
  const std::string text = read("LP_5_3_1.mps");
  const std::string expected =
      "*   DUMP LP SUBPROBLEM IN MPS FORMAT\n"
      "*   5         15        25             40        50\n"
      "NAME          LP_5_3_1.mps\n"
      "ROWS\n"
      " N  OBJ\n"
      " E  C0\n"
      " G  C1\n"
      " G  C2\n"
      "COLUMNS\n"
      "    X0        OBJ                  1   C0                   2\n"
      "    X0        C1                   3   C2                   4\n"
      "    X1        OBJ               -2.5   C1                  -1\n"
      "    X2        OBJ                  7\n"
      "RHS\n"
      "    RHS       C0                   4   C1                  -2\n"
      "    RHS       C2                 0.5\n"
      "BOUNDS\n"
      " LO BND       X0                   0\n"
      " UP BND       X0                   3\n"
      " LO BND       X1                  -1\n"
      " UP BND       X1                  10\n"
      " LO BND       X2                   0\n"
      "ENDATA\n";
  EXPECT_EQ(text, expected);
}

TEST_F(LpDumpTest, NameFieldsKeepTheirColumnsUpToFiveDigits) {
  PlainLp lp;
  lp.mI = 1;
  lp.rhs = {0.0};
  // Names run from X0 to X100000. With five digits the name field is padded by four blanks, with
  // six by three, so OBJ stays in column 15. The empty columns with zero cost must still get an
  // OBJ line.
  for (int j = 0; j < 100001; ++j) lp.addColumn(0.0, 0.0, 1.0, {});
  ctx->act_lpsolver = 2;
  loadModel(lp);
  dumpLPSubproblemMPS(ctx, 0, 0, 1, 0);
  const std::string text = read("LP_1_1_1.mps");
  EXPECT_NE(text.find("\n    X99999    OBJ                  0\n"), std::string::npos);
  EXPECT_NE(text.find("\n    X100000   OBJ                  0\n"), std::string::npos);
  EXPECT_NE(text.find("\n UP BND       X7                   1\n"), std::string::npos);
}

// The dump reads back through Clp's MPS reader to the optimum the back end finds, with Clp's
// infinity (DBL_MAX) and with CPLEX's (1e20) in the file.
TEST_F(LpDumpTest, DumpReadsBackToTheSameOptimum) {
  PlainLp lp = qbtest::smallLp();
  lp.addColumn(10.0, 0.0, HUGE_VAL, {{0, -1.0}});   // elastic u0
  lp.addColumn(10.0, 0.0, HUGE_VAL, {{0, 1.0}});    // elastic v0
  lp.addColumn(10.0, 0.0, HUGE_VAL, {{1, 1.0}});    // elastic w1
  // Infinite bounds on the two ordinary columns as well, so that the file's treatment of infinity
  // is tested on more than the elastic ones.
  lp.colUp[1] = HUGE_VAL;
  lp.colLo[0] = -HUGE_VAL;
  for (int solver : {1, 2}) {
    SCOPED_TRACE(solver);
    ASSERT_EQ(useBackend(solver), 0);
    loadModel(lp);
    // The counts must agree with the columns added above: the penalised equality has the pair u0
    // and v0, the penalised inequality the single w1.
    ctx->lpModel.lpNumPenalisedEq = 1;
    ctx->lpModel.lpNumPenalisedIneq = 1;
    ctx->lpModel.lpPenaltyMode = 1;
    // Passing solver as the second number gives each back end its own file, LP_1_2_1.mps and
    // LP_1_3_1.mps.
    dumpLPSubproblemMPS(ctx, 0, solver, 1, lp.mE);
    ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
    ASSERT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
    double fromFile = 0.0;
    ASSERT_TRUE(qbtest::clpFileOptimum(dir + "/LP_1_" + std::to_string(solver + 1) + "_1.mps", &fromFile));
    // Relative tolerance with a floor: an optimum of 200 may differ by 2e-7, one of 0.5 by 1e-9.
    EXPECT_NEAR(fromFile, ctx->lpModel.lpObjValue, 1e-9 * std::fmax(1.0, std::fabs(fromFile)));
  }
}

TEST_F(LpDumpTest, NetlibDumpReadsBackToTheSameOptimum) {
  const std::string path = qbtest::unpackNetlib("afiro");
  if (path.empty()) GTEST_SKIP() << "netlib data not present";
  PlainLp lp;
  ASSERT_TRUE(qbtest::readPlainLp(path, &lp));
  remove(path.c_str());
  // Every number of afiro survives "%12g" exactly, so the optima must agree closely.
  for (double v : lp.values) {
    // The format keeps six significant digits, so a coefficient such as 1234567 would come back as
    // 1234570 and stop the test here, before a rounded matrix could blur the comparison of optima.
    char buf[32];
    snprintf(buf, sizeof buf, "%12g", v);
    ASSERT_EQ(strtod(buf, nullptr), v);
  }
  ASSERT_EQ(useBackend(1), 0);
  ctx->isLP = 1;
  loadModel(lp);
  dumpLPSubproblemMPS(ctx, 0, 0, 1, lp.mE);
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  ASSERT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
  double fromFile = 0.0;
  ASSERT_TRUE(qbtest::clpFileOptimum(dir + "/LP_1_1_1.mps", &fromFile));
  EXPECT_NEAR(fromFile, ctx->lpModel.lpObjValue, 1e-9 * std::fabs(fromFile));
}

TEST_F(LpDumpTest, AppendModeAndOpenFailure) {
  ctx->act_lpsolver = 1;
  loadModel(qbtest::smallLp());
  ctx->outappend = 1;
  dumpLPSubproblemMPS(ctx, 0, 0, 1, 1);
  dumpLPSubproblemMPS(ctx, 0, 0, 1, 1);
  const std::string text = read("LP_1_1_1.mps");
  size_t count = 0;
  for (size_t p = text.find("ENDATA"); p != std::string::npos; p = text.find("ENDATA", p + 1)) ++count;
  EXPECT_EQ(count, 2u);
  ctx->outappend = 0;
  dumpLPSubproblemMPS(ctx, 0, 0, 1, 1);
  // Without append mode the third dump replaces the two before it. The first and last ENDATA then
  // coincide, whereas any leftover dump would set them apart.
  EXPECT_EQ(read("LP_1_1_1.mps").find("ENDATA"), read("LP_1_1_1.mps").rfind("ENDATA"));

  setOwnedString(ctx, &ctx->outdir, (dir + "/no/such/dir/").c_str());
  // Drops earlier output so that the message found below must come from this dump. It names the
  // file without its directory.
  out.clear();
  dumpLPSubproblemMPS(ctx, 1, 0, 2, 1);
  EXPECT_NE(out.find("*** Could not open 'LP_2_1_2.mps' for output.\n"), std::string::npos) << out;
}
