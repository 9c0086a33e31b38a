// The rounding of one tableau row into a mixed-integer rounding cut, and the removal of tiny
// cut coefficients, checked against hand-derived cuts and exhaustive enumeration.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "cuts/milp_instances.h"
#include "cuts/tableau_mir.h"

namespace qbtest {
namespace {

constexpr double kInf = 1e20;

struct RowCase {
  const char *what;
  std::vector<double> row;
  double rhs;
  std::vector<double> lower, upper;
  std::vector<int32_t> isInt;
  int result;
  std::vector<double> cut;  // expected, when result is 0
  double cutRhs;
};

TEST(TableauMirRounding, RowsGiveTheHandDerivedCutsOrNone) {
  const RowCase cases[] = {
      {"0.5 x1 + y = 2.5, x1 in [0,10] integer, y >= 0", {0.5, 1.0}, 2.5, {0, 0}, {10, kInf}, {1, 0}, 0,
       {-0.5, -1.0}, -1.5},
      // x1 = 1 + x', b = 2.5 - 0.5 = 2: no fractional part, no cut.
      {"shift by a lower bound of 1 leaves an integral right-hand side", {0.5, 1.0}, 2.5, {1, 0}, {10, kInf},
       {1, 0}, 1, {}, 0},
      // x1 = 2 + x': b = 2.5 - 1.0 = 1.5, f0 = 0.5, cut on x' and y: -0.5 x' - y <= -1; back: -0.5 x1 - y <= -2.
      {"shift by a lower bound of 2", {0.5, 1.0}, 2.5, {2, 0}, {10, kInf}, {1, 0}, 0, {-0.5, -1.0}, -2.0},
      {"an integer bound computed 1e-7 above 2 counts as 2", {0.5, 1.0}, 2.5, {2 + 1e-7, 0}, {10, kInf}, {1, 0}, 0,
       {-0.5, -1.0}, -2.0},
      // x1 only bounded above by 4: x1 = 4 - x', row -0.5 x' + y = 0.5; a' = -0.5, f' = 0.5, floor -1:
      // g = -(0.5 + (-1)(0.5)) = 0 on x', -1 on y, rhs -ceil(0.5)(0.5) = -0.5; back: coefficient on x1 is 0.
      {"complemented integer column", {0.5, 1.0}, 2.5, {-kInf, 0}, {4, kInf}, {1, 0}, 0, {0.0, -1.0}, -0.5},
      {"no integer column", {0.5, 1.0}, 2.5, {0, 0}, {10, kInf}, {0, 0}, 1, {}, 0},
      {"free column in the row", {0.5, 1.0, 2.0}, 2.5, {0, 0, -kInf}, {10, kInf, kInf}, {1, 0, 0}, 1, {}, 0},
      {"free column with a zero coefficient takes no part", {0.5, 1.0, 0.0}, 2.5, {0, 0, -kInf}, {10, kInf, kInf},
       {1, 0, 0}, 0, {-0.5, -1.0, 0.0}, -1.5},
  };
  for (const RowCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> cut(c.row.size(), 99.0);
    double rhs = 99.0;
    const int r = CUTSmirFromTableauRow(static_cast<int64_t>(c.row.size()), c.row.data(), c.rhs, c.lower.data(),
                                        c.upper.data(), c.isInt.data(), kInf, cut.data(), &rhs);
    ASSERT_EQ(r, c.result);
    if (r != 0) continue;
    for (size_t j = 0; j < cut.size(); j++) EXPECT_NEAR(cut[j], c.cut[j], 1e-15) << "column " << j;
    EXPECT_NEAR(rhs, c.cutRhs, 1e-15);
  }
}

// Small deterministic stream for the random rows.
struct Lcg {
  uint64_t s;
  double unit() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  }
};

// Random rows over three bounded integer columns (some only bounded above) and two continuous
// columns y >= 0 and z <= 3: every cut must hold at every point of the row's mixed-integer set.
// The continuous part is a one-row LP: the largest cut value over {c.y = t} with y >= 0, z <= 3
// is found at a vertex (one continuous column carries the row) or is unbounded along the row;
// the integer points are enumerated over their boxes (x2, unbounded below, over a window of 7).
TEST(TableauMirRounding, RandomRowsGiveCutsValidOnTheWholeMixedIntegerSet) {
  Lcg rng{12345};
  int formed = 0;
  for (int trial = 0; trial < 400; trial++) {
    double row[5], lo[5], up[5];
    const int32_t isInt[5] = {1, 1, 1, 0, 0};
    for (int j = 0; j < 5; j++) row[j] = std::floor((rng.unit() * 8.0 - 4.0) * 4.0) / 4.0 + 0.1 * rng.unit();
    lo[0] = 0, up[0] = 3;
    lo[1] = -2, up[1] = 2;
    lo[2] = -kInf, up[2] = 1 + std::floor(rng.unit() * 3);
    lo[3] = 0, up[3] = kInf;
    lo[4] = -kInf, up[4] = 3;
    // A right-hand side reached by some integer point, so the set is not empty.
    const double b = row[0] * 1 + row[1] * (-1) + row[2] * 0 + row[3] * 0.7 + row[4] * 1.3;
    double cut[5], cutRhs;
    if (CUTSmirFromTableauRow(5, row, b, lo, up, isInt, kInf, cut, &cutRhs) != 0) continue;
    formed++;
    for (int x0 = 0; x0 <= 3; x0++)
      for (int x1 = -2; x1 <= 2; x1++)
        for (int x2 = static_cast<int>(up[2]) - 6; x2 <= up[2]; x2++) {
          const double t = b - row[0] * x0 - row[1] * x1 - row[2] * x2;  // to be met by row[3] y + row[4] z
          const double intPart = cut[0] * x0 + cut[1] * x1 + cut[2] * x2;
          // Vertices: z = 3 with y carrying the rest, or y = 0 with z carrying it (each when feasible).
          double worst = -HUGE_VAL;
          if (row[3] != 0.0) {
            const double y = (t - row[4] * 3.0) / row[3];
            if (y >= 0) worst = std::max(worst, cut[3] * y + cut[4] * 3.0);
          }
          if (row[4] != 0.0) {
            const double z = t / row[4];
            if (z <= 3) worst = std::max(worst, cut[4] * z);
          }
          // Unbounded directions of the continuous part along the row: (y, z) moving with
          // row[3] dy + row[4] dz = 0, dy >= 0, dz <= 0.
          if (worst > -HUGE_VAL && row[3] != 0.0 && row[4] != 0.0 && row[3] * row[4] > 0.0) {
            const double dy = 1.0, dz = -row[3] / row[4];
            ASSERT_LE(cut[3] * dy + cut[4] * dz, 1e-9) << "trial " << trial;
          }
          if (worst == -HUGE_VAL) continue;
          ASSERT_LE(intPart + worst, cutRhs + 1e-9 * (1.0 + std::fabs(cutRhs)))
              << "trial " << trial << " at (" << x0 << ", " << x1 << ", " << x2 << ")";
        }
  }
  EXPECT_GE(formed, 200);
}

// A cut with a tiny coefficient on a variable far from zero: dropping the coefficient without
// moving its term at the relaxing bound into the right-hand side cuts off feasible points.
TEST(TableauMirRounding, DroppedTinyCoefficientMovesItsTermAtTheBoundIntoTheRightHandSide) {
  struct Case {
    const char *what;
    double coef, lowestX;  // x integer in [lowestX, lowestX + 3], y binary
  };
  const Case cases[] = {
      {"positive coefficient, relaxes at a negative lower bound", 5e-9, -1e7},
      {"negative coefficient, relaxes at a positive upper bound", -5e-9, 1e7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MilpInstance t;
    t.name = t.family = "tiny-coefficient";
    t.n = 2;
    t.obj = {0.0, 0.0};
    t.varType = {1, 2};
    t.colLower = {c.lowestX, 0.0};
    t.colUpper = {c.lowestX + 3, 1.0};
    t.rowStart = {0};
    // The tight cut c x + y <= max (c x + y).
    const double rhs = c.coef * (c.coef > 0 ? c.lowestX + 3 : c.lowestX) + 1.0;
    ASSERT_TRUE(checkCutValidity(t, MilpCut{{0, 1}, {c.coef, 1.0}, rhs}).valid);
    EXPECT_FALSE(checkCutValidity(t, MilpCut{{1}, {1.0}, rhs}).valid) << "the plain removal";
    std::vector<double> cut = {c.coef, 1.0};
    double adjusted = rhs;
    EXPECT_EQ(CUTSdropTinyCoefs(2, cut.data(), &adjusted, t.colLower.data(), t.colUpper.data(), 1e20, 1e-8), 1);
    EXPECT_EQ(cut[0], 0.0);
    EXPECT_EQ(cut[1], 1.0);
    EXPECT_NEAR(adjusted, rhs - c.coef * (c.coef > 0 ? c.lowestX : c.lowestX + 3), 1e-12);
    EXPECT_TRUE(checkCutValidity(t, MilpCut{{1}, {1.0}, adjusted}).valid);
  }
  // Without a finite relaxing bound the coefficient stays; coefficients of 1e-8 and more stay.
  const double lower[2] = {-1e20, 0.0}, upper[2] = {1e20, 1.0};
  std::vector<double> keep = {5e-9, 1e-8};
  double keepRhs = 1.0;
  EXPECT_EQ(CUTSdropTinyCoefs(2, keep.data(), &keepRhs, lower, upper, 1e20, 1e-8), 0);
  EXPECT_EQ(keep[0], 5e-9);
  EXPECT_EQ(keep[1], 1e-8);
  EXPECT_EQ(keepRhs, 1.0);
}

}  // namespace
}  // namespace qbtest
