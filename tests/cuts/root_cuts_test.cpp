// Root derivation of clique and zero-half rows: the zero-half rounding of single rows, the
// candidate limit, the log lines, and the pools-needed flag.
#include <gtest/gtest.h>

#include <float.h>

#include <string>
#include <vector>

#include "context/protocol.h"
#include "cuts/root_cuts.h"
#include "cuts_fixture.h"

namespace {

// A row handed over by the derivation, kept as a one-sided row: the lower bound is checked on
// arrival and not stored. Each test fills a RootModel, runs derive, and then compares the
// collected rows, the log text, the statistics and the flag. The tests expect kind 3 for zero-half
// rows and 5 for cliques.
struct Row {
  std::vector<int32_t> cols;
  std::vector<double> coefs;
  double rhs;
  int kind;
};

// Owns the arrays that md points into. Rows and variables must all be added before finish, since a
// later push_back can reallocate a vector and leave md with a dangling pointer. The object must
// also stay where it is, because md.user holds its address.
struct RootModel {
  std::vector<int32_t> jacRows, jacCols, conTypes, varTypes;
  std::vector<double> jac, conLo, conUp, varLo, varUp;
  std::vector<Row> store;
  CUTS_familyStats stats[4] = {};
  CUTS_rootModel md = {};
  void addVar(int32_t type, double lo, double up) {
    varTypes.push_back(type);
    varLo.push_back(lo);
    varUp.push_back(up);
  }
  void addRow(std::vector<int32_t> c, std::vector<double> a, double lo, double up, int32_t type = 1) {
    // Taken before conTypes grows, so it is the index of the row being added. Entries are stored
    // as (row, column, value) triplets, and a column may occur twice in a row.
    const int32_t i = static_cast<int32_t>(conTypes.size());
    for (size_t k = 0; k < c.size(); ++k) {
      jacRows.push_back(i);
      jacCols.push_back(c[k]);
      jac.push_back(a[k]);
    }
    conTypes.push_back(type);
    conLo.push_back(lo);
    conUp.push_back(up);
  }
  CUTS_rootModel *finish() {
    md.numCons = static_cast<int64_t>(conTypes.size());
    md.numVars = static_cast<int64_t>(varTypes.size());
    md.nonzeros = static_cast<int64_t>(jac.size());
    md.jacRows = jacRows.data();
    md.jacCols = jacCols.data();
    md.jacValues = jac.data();
    md.conTypes = conTypes.data();
    md.conLower = conLo.data();
    md.conUpper = conUp.data();
    md.varTypes = varTypes.data();
    md.varLower = varLo.data();
    md.varUpper = varUp.data();
    // The lambda captures nothing, so that it converts to a plain function pointer; the model
    // comes back through user. The arrays are copied, so the stored row does not depend on the
    // caller's buffers.
    md.appendRowOfKind = [](void *user, int kind, int64_t count, const int32_t *cols, const double *coefs,
                            double lower, double upper) {
      // Derived rows mark a missing lower bound with -DBL_MAX, whereas the model's own rows use
      // -1e20.
      EXPECT_EQ(lower, -DBL_MAX);
      static_cast<RootModel *>(user)->store.push_back(
          {std::vector<int32_t>(cols, cols + count), std::vector<double>(coefs, coefs + count), upper, kind});
      return 0;
    };
    md.storeRows = [](void *user) { return static_cast<int64_t>(static_cast<RootModel *>(user)->store.size()); };
    md.user = this;
    md.stats = stats;
    return &md;
  }
};

class RootCutsTest : public qbtest::CutsContextTest {
 protected:
  void SetUp() override {
    qbtest::CutsContextTest::SetUp();
    // Every family starts switched off, so a test sees only the rows and log lines of those it
    // turns on. This must follow the base SetUp, whose settings it overrides.
    ctx->mip_knapsack = 0;
    ctx->mip_clique = 0;
    ctx->mip_zerohalf = 0;
    ctx->mip_mir = 0;
    ctx->bndrange = 1e20;
  }
  // Clears the flag first, so a 1 afterwards was set by the derivation.
  int derive(RootModel &rm, int *flag) {
    *flag = 0;
    CUTS_rootModel *md = rm.finish();
    return runProtected(ctx, [&] { return CUTSderiveRootCuts(ctx, md, 0, nullptr, nullptr, flag); });
  }
};

// Dividing 2x1+4x2 <= 5 by the common divisor 2 gives x1+2x2 <= 2.5, and whole coefficients allow
// rounding down to 2. With 6 or 9 on the right the quotient is 3 exactly, so nothing is gained and
// no row is expected. The mirrored side of the equality has -5/2 = -2.5, which rounds down to -3.
TEST_F(RootCutsTest, ZeroHalfRoundsSingleRows) {
  struct Case {
    const char *what;
    std::vector<double> a;
    double lo, up;
    std::vector<Row> expect;
  } cases[] = {
      {"2x1+4x2 <= 5", {2, 4}, -1e20, 5, {{{0, 1}, {1, 2}, 2, 3}}},
      {"2x1+4x2 <= 6", {2, 4}, -1e20, 6, {}},
      {"3x1+6x2 <= 9", {3, 6}, -1e20, 9, {}},
      // Both sides of an equality: x1+2x2 <= 2 and -x1-2x2 <= -3.
      {"2x1+4x2 = 5", {2, 4}, 5, 5, {{{0, 1}, {-1, -2}, -3, 3}, {{0, 1}, {1, 2}, 2, 3}}},
      // Coefficients within 1e-15 of an integer count as that integer.
      {"1.9999999999999998x1+4x2 <= 5", {1.9999999999999998, 4}, -1e20, 5, {{{0, 1}, {1, 2}, 2, 3}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RootModel rm;
    rm.addVar(1, 0, 10);
    rm.addVar(1, 0, 10);
    rm.addRow({0, 1}, c.a, c.lo, c.up);
    ctx->mip_zerohalf = 1;
    int flag;
    ASSERT_EQ(derive(rm, &flag), 0);
    ASSERT_EQ(rm.store.size(), c.expect.size());
    // Compares by position, so the order matters: for the equality the mirrored row comes first.
    for (size_t k = 0; k < c.expect.size(); ++k) {
      EXPECT_EQ(rm.store[k].cols, c.expect[k].cols);
      // An exact comparison: 1.9999999999999998 halved without rounding it to 2 first would not
      // equal 1.
      EXPECT_EQ(rm.store[k].coefs, c.expect[k].coefs);
      EXPECT_EQ(rm.store[k].rhs, c.expect[k].rhs);
      EXPECT_EQ(rm.store[k].kind, 3);
    }
    EXPECT_EQ(rm.stats[CUTS_FAMILY_ZEROHALF].rootCuts, static_cast<int64_t>(c.expect.size()));
  }
}

// Both rows have the right-hand side 5, which yields a cut for coefficients 2 and 4 on integer
// variables. The second row uses only the integer variable, twice, so 4.5 alone rules it out. The
// count of 0 examined constraints shows that such rows are not counted either.
TEST_F(RootCutsTest, RowsWithContinuousOrFractionalEntriesAreNotCandidates) {
  RootModel rm;
  rm.addVar(1, 0, 10);
  rm.addVar(0, 0, 10);
  rm.addRow({0, 1}, {2, 4}, -1e20, 5);    // continuous x2
  rm.addRow({0, 0}, {2, 4.5}, -1e20, 5);  // 4.5 is no integer
  ctx->mip_zerohalf = 1;
  int flag;
  ASSERT_EQ(derive(rm, &flag), 0);
  EXPECT_TRUE(rm.store.empty());
  EXPECT_NE(out.find("Quembra derived 0 zero-half cuts after examining 0 constraints\n"), std::string::npos) << out;
}

TEST_F(RootCutsTest, LogLinesSingularAndPlural) {
  RootModel rm;
  rm.addVar(1, 0, 10);
  rm.addVar(1, 0, 10);
  rm.addRow({0, 1}, {2, 4}, -1e20, 5);
  ctx->mip_zerohalf = 1;
  int flag;
  ASSERT_EQ(derive(rm, &flag), 0);
  EXPECT_NE(out.find("Quembra derived 1 zero-half cut after examining 1 constraint\n"), std::string::npos) << out;
  RootModel two;
  two.addVar(1, 0, 10);
  two.addVar(1, 0, 10);
  // An equality is one constraint but yields two cuts, so the two nouns take their plural
  // separately.
  two.addRow({0, 1}, {2, 4}, 5, 5);
  out.clear();
  ASSERT_EQ(derive(two, &flag), 0);
  EXPECT_NE(out.find("Quembra derived 2 zero-half cuts after examining 1 constraint\n"), std::string::npos) << out;
}

// Each pair of binaries excludes the other, so at most one of the three can be 1. The point (0.5,
// 0.5, 0.5) meets every pair row yet sums to 1.5, which the three-variable row cuts off.
TEST_F(RootCutsTest, CliquesOfConflictRows) {
  RootModel rm;
  for (int j = 0; j < 3; ++j) rm.addVar(2, 0, 1);
  rm.addRow({0, 1}, {1, 1}, -1e20, 1);
  rm.addRow({1, 2}, {1, 1}, -1e20, 1);
  rm.addRow({0, 2}, {1, 1}, -1e20, 1);
  ctx->mip_clique = 1;
  int flag;
  ASSERT_EQ(derive(rm, &flag), 0);
  bool triangle = false;
  for (const Row &r : rm.store) {
    EXPECT_EQ(r.kind, 5);
    EXPECT_EQ(r.rhs, 1.0);
    if (r.cols.size() == 3) triangle = true;
  }
  EXPECT_TRUE(triangle);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(rm.stats[CUTS_FAMILY_CLIQUE].rootCuts, static_cast<int64_t>(rm.store.size()));
  // The number of clique rows is left open, so the expected line is built from the rows stored.
  const std::string line = "Quembra derived " + std::to_string(rm.store.size()) +
                           (rm.store.size() == 1 ? " clique cut" : " clique cuts") + " after examining 3 constraints\n";
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

// Only the first 10,000 candidate rows are examined, by either derivation.
TEST_F(RootCutsTest, TheTenThousandAndFirstRowIsNotExamined) {
  RootModel rm;
  rm.addVar(2, 0, 1);
  rm.addVar(2, 0, 1);
  // These filler rows yield nothing: 1 and 3 have no common divisor above 1, and two binaries
  // reach at most 1 + 3 = 4, below 7, so there is no conflict.
  for (int i = 0; i < 10000; ++i) rm.addRow({0, 1}, {1, 3}, -1e20, 7);
  rm.addRow({0, 1}, {2, 4}, -1e20, 5);  // would give a zero-half cut
  ctx->mip_zerohalf = 1;
  ctx->mip_clique = 1;
  int flag;
  ASSERT_EQ(derive(rm, &flag), 0);
  EXPECT_TRUE(rm.store.empty());
  EXPECT_NE(out.find("Quembra derived 0 zero-half cuts after examining 10000 constraints\n"), std::string::npos);
  EXPECT_NE(out.find("Quembra derived 0 clique cuts after examining 10000 constraints\n"), std::string::npos);
}

// The pools-needed flag: zero-half rows set it (else the tree search may drop them), every
// family off with mip_mir 2 sets it, a node family on a model with linear rows sets it.
TEST_F(RootCutsTest, PoolsNeededFlag) {
  struct Case {
    const char *what;
    int zerohalf, mir, clique;
    bool cutRow;
    int flag;
  } cases[] = {{"zero-half rows only", 1, 0, 0, true, 1},
               {"zero-half without rows", 1, 0, 0, false, 0},
               {"all off, mip_mir 2", 0, 2, 0, false, 1},
               {"clique at nodes", 0, 0, 2, false, 1},
               {"all off", 0, 0, 0, true, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RootModel rm;
    rm.addVar(1, 0, 10);
    rm.addVar(1, 0, 10);
    // The right-hand side decides whether a zero-half row exists: 5/2 rounds down to 2, while 6/2
    // is already whole.
    rm.addRow({0, 1}, {2, 4}, -1e20, c.cutRow ? 5 : 6);
    ctx->mip_zerohalf = c.zerohalf;
    ctx->mip_mir = c.mir;
    ctx->mip_clique = c.clique;
    int flag;
    ASSERT_EQ(derive(rm, &flag), 0);
    EXPECT_EQ(flag, c.flag);
  }
}

// Zeros and signs do not affect the divisor: -4, 6, 0 and 10 give 2. With nothing to divide by, as
// for (0, 0), an empty array or a lone 1e-17, the result is 1, so dividing by it is harmless.
TEST(RootGcd, GreatestCommonDivisors) {
  EXPECT_EQ(CUTSgcd(12, 18), 6);
  EXPECT_EQ(CUTSgcd(0, 0), 1);
  EXPECT_EQ(CUTSgcd(0, 5), 5);
  EXPECT_EQ(CUTSgcd(7, 0), 7);
  const double v[] = {-4, 6, 0, 10};
  EXPECT_EQ(CUTSgcdOfArray(v, 4), 2);
  EXPECT_EQ(CUTSgcdOfArray(v, 0), 1);
  const double tiny[] = {1e-17};
  EXPECT_EQ(CUTSgcdOfArray(tiny, 1), 1);
}

}  // namespace
