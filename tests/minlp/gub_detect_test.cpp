// GUB detection: which rows are GUBs (exact coefficient and bound tests), the variable lists in
// Jacobian order, the order by length (against the plain swap pass), iterators, the dump text,
// malformed structures and exhausted memory.
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/context_fixture.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "minlp/gub.h"
#include "minlp/gub_model.h"
#include "xquembra.h"

namespace {

using qbtest::CapturedContextTest;
using qbtest::GubTestModel;

const double kInf = 1e20;

class GubTest : public CapturedContextTest {
 protected:
  void TearDown() override {
    GUBfree(&gub);
    CapturedContextTest::TearDown();
  }
  void detect(const GubTestModel &md) { ASSERT_EQ(qbtest::detectGubTestModel(ctx, md, &gub), 0); }
  std::vector<int32_t> varsOf(int32_t g) {
    std::vector<int32_t> v;
    int32_t cursor = -1;
    for (int32_t x; (x = GUBnextVariable(gub, g, &cursor)) >= 0;) v.push_back(x);
    return v;
  }
  MINLP_gub *gub = nullptr;
};

// One row over variables 0..3 (binaries unless the case says otherwise).
TEST_F(GubTest, WhichRowsAreGubs) {
  struct Case {
    const char *what;
    std::vector<double> coefs;  // on variables 0, 1, ...
    double lo, up, constant;
    int32_t conType, type3;     // constraint type; type of variable 3
    int32_t kind;               // -1 no GUB, 0 equality, 1 inequality
  } cases[] = {
      {"x1+x2+x3 <= 1, lower -inf", {1, 1, 1}, -kInf, 1, 0, 1, 2, 1},
      {"x1+x2+x3 <= 1, lower 0", {1, 1, 1}, 0, 1, 0, 1, 2, 1},
      {"x1+x2+x3 = 1", {1, 1, 1}, 1, 1, 0, 1, 2, 0},
      {"x1+x2+x3 in [0.5, 1]", {1, 1, 1}, 0.5, 1, 0, 1, 2, -1},
      {"-x1-x2 >= -1, upper inf", {-1, -1}, -1, kInf, 0, 1, 2, 1},
      {"-x1-x2 in [-1, 0]", {-1, -1}, -1, 0, 0, 1, 2, 1},
      {"-x1-x2 = -1", {-1, -1}, -1, -1, 0, 1, 2, 0},
      {"-x1-x2 <= 1", {-1, -1}, -kInf, 1, 0, 1, 2, -1},
      {"x1+x2 <= 2 with constant 1", {1, 1}, -kInf, 2, 1, 1, 2, 1},
      {"x1+x2 = 2 with constant 1", {1, 1}, 2, 2, 1, 1, 2, 0},
      {"coefficient 2", {1, 2, 1}, -kInf, 1, 0, 1, 2, -1},
      {"integer variable", {1, 1, 1, 1}, -kInf, 1, 0, 1, 1, -1},
      {"continuous variable", {1, 1, 1, 1}, -kInf, 1, 0, 1, 0, -1},
      {"both signs", {1, -1, 1}, -kInf, 1, 0, 1, 2, -1},
      {"one variable", {1}, -kInf, 1, 0, 1, 2, -1},
      {"upper 1 + 1e-12", {1, 1}, -kInf, 1 + 1e-12, 0, 1, 2, -1},
      {"coefficient 1 - 1e-15", {1, 1 - 1e-15}, -kInf, 1, 0, 1, 2, -1},
      {"nonlinear row", {1, 1, 1}, -kInf, 1, 0, 0, 2, -1},
      {"NaN coefficient", {1, NAN, 1}, -kInf, 1, 0, 1, 2, -1},
      {"NaN upper bound", {1, 1}, -kInf, NAN, 0, 1, 2, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    GUBfree(&gub);
    GubTestModel md;
    md.varTypes = {2, 2, 2, c.type3};
    md.conTypes = {c.conType};
    md.lo = {c.lo};
    md.up = {c.up};
    md.constants = {c.constant};
    for (int32_t j = 0; j < static_cast<int32_t>(c.coefs.size()); ++j) md.jac.push_back({0, j, c.coefs[j]});
    detect(md);
    if (c.kind < 0) {
      EXPECT_EQ(GUBgetCount(gub), 0);
      EXPECT_EQ(gub->start[0], 0);
    } else {
      ASSERT_EQ(GUBgetCount(gub), 1);
      EXPECT_EQ(GUBisEquality(gub, 0), c.kind == 0 ? 1 : 0);
      EXPECT_EQ(GUBgetConstraint(gub, 0), 0);
      EXPECT_EQ(GUBgetLength(gub, 0), static_cast<int32_t>(c.coefs.size()));
    }
  }
}

// Rows 1 and 3 are GUBs of lengths 3 and 2 with their nonzeros interleaved with other rows'.
TEST_F(GubTest, VariableListsFollowTheJacobianOrder) {
  GubTestModel md;
  md.varTypes = {2, 2, 2, 2, 2, 0};
  md.conTypes = {1, 1, 0, 1};
  md.lo = {-kInf, 1, -kInf, 0};
  md.up = {3, 1, 1, 1};
  md.jac = {{1, 4, 1}, {0, 5, 1}, {3, 2, 1}, {1, 0, 1}, {2, 1, 1}, {3, 3, 1}, {1, 2, 1}, {0, 1, 1}};
  detect(md);
  ASSERT_EQ(GUBgetCount(gub), 2);
  EXPECT_EQ(GUBgetConstraint(gub, 0), 1);
  EXPECT_EQ(GUBgetConstraint(gub, 1), 3);
  EXPECT_EQ(varsOf(0), (std::vector<int32_t>{4, 0, 2}));
  EXPECT_EQ(varsOf(1), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(gub->start[2], 5);
  // Iterators: by order, by variable, and the end of the variable cursor.
  int32_t pos = -1;
  EXPECT_EQ(GUBnextInOrder(gub, &pos), 0);
  EXPECT_EQ(GUBnextInOrder(gub, &pos), 1);
  EXPECT_EQ(GUBnextInOrder(gub, &pos), -1);
  EXPECT_EQ(GUBnextInOrder(gub, &pos), -1);
  pos = -1;
  EXPECT_EQ(GUBnextContaining(gub, 2, &pos), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(GUBnextContaining(gub, 2, &pos), 1);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(GUBnextContaining(gub, 2, &pos), -1);
  EXPECT_EQ(pos, 2);
  pos = -1;
  EXPECT_EQ(GUBnextContaining(gub, 5, &pos), -1);
  EXPECT_EQ(pos, 2);
  int32_t cursor = -1;
  EXPECT_EQ(GUBnextVariable(gub, 7, &cursor), -1);
  EXPECT_EQ(GUBnextVariable(gub, -1, &cursor), -1);
}

// Plain transcription of the ordering pass, as the oracle of the sped-up one.
std::vector<int32_t> orderOracle(const std::vector<int32_t> &len) {
  std::vector<int32_t> order(len.size());
  for (size_t g = 0; g < len.size(); ++g) order[g] = static_cast<int32_t>(g);
  for (size_t j = 0; j < len.size(); ++j)
    for (size_t k = j + 1; k < len.size(); ++k)
      if (len[order[k]] > len[order[j]]) std::swap(order[j], order[k]);
  return order;
}

GubTestModel modelWithLengths(const std::vector<int32_t> &lengths) {
  GubTestModel md;
  int32_t n = 0;
  for (int32_t L : lengths) n = std::max(n, L);
  md.varTypes.assign(n, 2);
  for (size_t i = 0; i < lengths.size(); ++i) {
    md.conTypes.push_back(1);
    md.lo.push_back(i % 2 == 0 ? 1 : -kInf);
    md.up.push_back(1);
    for (int32_t j = 0; j < lengths[i]; ++j) md.jac.push_back({static_cast<int32_t>(i), j, 1.0});
  }
  return md;
}

TEST_F(GubTest, OrderListsLongerGubsFirst) {
  detect(modelWithLengths({2, 5, 3, 5}));
  ASSERT_EQ(GUBgetCount(gub), 4);
  std::vector<int32_t> order;
  int32_t pos = -1;
  for (int32_t g; (g = GUBnextInOrder(gub, &pos)) >= 0;) order.push_back(g);
  EXPECT_EQ(order, (std::vector<int32_t>{1, 3, 2, 0}));
  // Random lengths with many ties (and growth past 10 and 60 GUBs) against the plain pass.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 30; ++trial) {
    std::vector<int32_t> len(1 + rng() % 120);
    for (int32_t &L : len) L = 2 + static_cast<int32_t>(rng() % (trial % 3 == 0 ? 2 : 9));
    GUBfree(&gub);
    detect(modelWithLengths(len));
    ASSERT_EQ(GUBgetCount(gub), static_cast<int32_t>(len.size()));
    EXPECT_EQ(std::vector<int32_t>(gub->order, gub->order + gub->count), orderOracle(len)) << "trial " << trial;
  }
}

TEST_F(GubTest, DumpText) {
  GubTestModel md = modelWithLengths({2, 3});
  md.varTypes.push_back(2);
  md.jac[4].var = 3;  // GUB 1 is over variables 0, 1, 3
  detect(md);
  out.clear();
  GUBdump(nullptr, gub, "GUBs in the application");
  EXPECT_EQ(out,
            "--- BEGIN DUMP of MINLP GUB -------------------------\n"
            "GUBs in the application\n"
            "  Number of GUB constraints = 2\n"
            "  [ 0] (ordered as [ 1]) is constraint 0, EQ\n"
            "    num vars = 2, stored internally from 0 thru 1\n"
            "    [ 0] contains var    0\n"
            "    [ 1] contains var    1\n"
            "  [ 1] (ordered as [ 0]) is constraint 1, INEQ\n"
            "    num vars = 3, stored internally from 2 thru 4\n"
            "    [ 2] contains var    0\n"
            "    [ 3] contains var    1\n"
            "    [ 4] contains var    3\n"
            "---   END DUMP of MINLP GUB -------------------------\n");
}

TEST_F(GubTest, MalformedStructureIsNoCrash) {
  GubTestModel md;
  md.varTypes = {2, 2, 2};
  md.conTypes = {1, 1, 1};
  md.lo = {-kInf, -kInf, -kInf};
  md.up = {1, 1, 1};
  // Row 0 has a variable outside the model (not a GUB); a nonzero of constraint 7 is ignored;
  // row 2 is a GUB despite that stray nonzero.
  md.jac = {{0, 0, 1}, {0, 9, 1}, {7, 1, 1}, {-1, 0, 1}, {1, -4, 1}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}};
  detect(md);
  ASSERT_EQ(GUBgetCount(gub), 1);
  EXPECT_EQ(GUBgetConstraint(gub, 0), 2);
  EXPECT_EQ(varsOf(0), (std::vector<int32_t>{1, 2}));
  // No values to read: no GUBs.
  GUBfree(&gub);
  ASSERT_EQ(runProtected(ctx, [&] {
    GUBdetect(ctx, nullptr, &gub);
    return 0;
  }), 0);
  EXPECT_EQ(GUBgetCount(gub), 0);
  EXPECT_EQ(GUBisEquality(gub, 0), 0);
  EXPECT_EQ(GUBgetConstraint(gub, 3), -1);
  GUBdump(nullptr, nullptr, "x");
  GUBfree(nullptr);
  EXPECT_EQ(GUBgetCount(nullptr), 0);
}

// The k-th allocation fails during the detection of 70 GUBs (the per-GUB arrays grow twice):
// every run ends with 0 or -503 and GUBfree releases everything (sanitized build).
TEST(GubOutOfMemory, EveryFailureIsClean) {
  QBX_context *ctx = QBX_new_puts([](const char *, void *) { return 0; }, nullptr);
  ASSERT_NE(ctx, nullptr);
  std::vector<int32_t> lengths;
  for (int i = 0; i < 70; ++i) lengths.push_back(2 + i % 4);
  const GubTestModel md = modelWithLengths(lengths);
  qbtest::installGubTestModel(ctx, md);
  const std::vector<double> v = md.values();
  bool finished = false;
  for (int64_t k = 1; k < 200 && !finished; ++k) {
    MINLP_gub *gub = nullptr;
    setAllocFailAt(ctx, k);
    const int rc = runProtected(ctx, [&] {
      GUBdetect(ctx, v.data(), &gub);
      return 0;
    });
    setAllocFailAt(ctx, 0);
    ASSERT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY) << k;
    if (rc == 0) {
      finished = true;
      EXPECT_EQ(GUBgetCount(gub), 70);
    }
    GUBfree(&gub);
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(QBX_free(&ctx), 0);
}

}  // namespace
