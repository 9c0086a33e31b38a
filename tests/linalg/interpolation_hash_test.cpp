// Safeguarded interpolation steps (checked against analytic minimisers) and row hash keys.
#include "linalg/row_hash.h"
#include "linalg/step_interpolation.h"

#include <limits>

#include "linalg_test_util.h"

using namespace qbtest;

namespace {

TEST(StepInterpolation, QuadraticStep) {
  // f(t) = 1 - 2t + 4t², minimised at 0.25.
  auto f = [](double t) { return 1 - 2 * t + 4 * t * t; };
  EXPECT_DOUBLE_EQ(interpolateQuadraticStep(-2.0, f(0), f(1.0), 1.0), 0.25);
  // den <= 0 (the value at d lies on or below the tangent): half the step.
  EXPECT_EQ(interpolateQuadraticStep(-1.0, 0.0, -1.0, 1.0), 0.5);
  EXPECT_EQ(interpolateQuadraticStep(-1.0, 0.0, -2.0, 1.0), 0.5);
  // The safeguard bounds are inclusive: 0.01*d and 0.9*d are accepted.
  EXPECT_EQ(interpolateQuadraticStep(-1.0, 0.0, 4900.0, 100.0), 1.0);
  EXPECT_EQ(interpolateQuadraticStep(-9.0, 0.0, -40.0, 10.0), 9.0);
  // Just outside: a minimiser beyond 0.9*d or below 0.01*d gives half the step.
  EXPECT_EQ(interpolateQuadraticStep(-1.0, 0.0, -0.45, 1.0), 0.5);
  EXPECT_EQ(interpolateQuadraticStep(-1.0, 0.0, 1e6, 1.0), 0.5);
}

TEST(StepInterpolation, CubicStep) {
  // f(t) = t³ - t² - t + 1 has its local minimiser at t = 1.
  auto f = [](double t) { return t * t * t - t * t - t + 1; };
  EXPECT_NEAR(interpolateCubicStep(-1.0, f(0), f(1.5), 1.5, f(0.5), 0.5), 1.0, 1e-12);
  // Equal trial steps: no cubic, half the latest step.
  EXPECT_EQ(interpolateCubicStep(-1.0, 1.0, 2.0, 0.8, 3.0, 0.8), 0.4);
  // A negative discriminant gives half the step.
  auto g = [](double t) { return -t * t * t + t * t + 0.1 * t; };  // increasing at 0 (g0 > 0)
  EXPECT_EQ(interpolateCubicStep(0.1, g(0), g(1.0), 1.0, g(0.5), 0.5), 0.5);
}

TEST(StepInterpolation, CubicWithoutCubicTermTakesTheQuadraticMinimiser) {
  // f(t) = -t + 2t² through 0, 0.5 and 1: no cubic term; the minimiser is 0.25.
  auto f = [](double t) { return -t + 2 * t * t; };
  EXPECT_EQ(interpolateCubicStep(-1.0, f(0), f(1.0), 1.0, f(0.5), 0.5), 0.25);
  // A concave quadratic has no minimiser: half the step.
  auto h = [](double t) { return -t - 2 * t * t; };
  EXPECT_EQ(interpolateCubicStep(-1.0, h(0), h(1.0), 1.0, h(0.5), 0.5), 0.5);
}

TEST(StepInterpolation, NonFiniteDataGivesHalfTheStep) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(interpolateCubicStep(-1.0, 0.0, nan, 2.0, 1.0, 1.0), 1.0);
  EXPECT_EQ(interpolateQuadraticStep(nan, 0.0, 1.0, 2.0), 1.0);
}

TEST(RowHash, PackDoubleKeyOfKnownValues) {
  EXPECT_EQ(packDoubleKey(0.0), 0u);
  EXPECT_EQ(packDoubleKey(1.0), (16384u << 16) | 1u);      // 0.5 * 2^1
  EXPECT_EQ(packDoubleKey(-0.75), (static_cast<uint32_t>(-24576) << 16) | 0u);
  EXPECT_EQ(packDoubleKey(0.1), (static_cast<uint32_t>(26214) << 16) | static_cast<uint16_t>(-3));
  // Non-finite values get keys without undefined conversions.
  EXPECT_NE(packDoubleKey(std::numeric_limits<double>::infinity()),
            packDoubleKey(-std::numeric_limits<double>::infinity()));
  (void)packDoubleKey(std::numeric_limits<double>::quiet_NaN());
}

TEST(RowHash, KeyIgnoresOrderAndPositiveScaling) {
  const int32_t cols[] = {4, 0, 17, 9};
  const double vals[] = {1.5, -2.25, 0.3, 7.0};
  uint64_t key = hashCutRow(4, cols, vals);
  double twice[4], half[4], third[4];
  for (int k = 0; k < 4; ++k) {
    twice[k] = 2 * vals[k];
    half[k] = 0.5 * vals[k];
    third[k] = vals[k] / 3.0;
  }
  EXPECT_EQ(hashCutRow(4, cols, twice), key);
  EXPECT_EQ(hashCutRow(4, cols, half), key);
  EXPECT_EQ(hashCutRow(4, cols, third), key);
  const int32_t pcols[] = {9, 17, 4, 0};
  const double pvals[] = {7.0, 0.3, 1.5, -2.25};
  EXPECT_EQ(hashCutRow(4, pcols, pvals), key);

  // A different value, a different column or a negative multiple changes the key.
  const double other[] = {1.5, -2.25, 0.6, 7.0};
  EXPECT_NE(hashCutRow(4, cols, other), key);
  const int32_t ocols[] = {4, 1, 17, 9};
  EXPECT_NE(hashCutRow(4, ocols, vals), key);
  double negated[4];
  for (int k = 0; k < 4; ++k) negated[k] = -vals[k];
  EXPECT_NE(hashCutRow(4, cols, negated), key);
}

TEST(RowHash, KeyMatchesTheFormulaForOneEntry) {
  // One entry of value 3 in column 5: scaled to 1.0, packed as (16384 << 16) | 1.
  const int32_t col = 5;
  const double v = 3.0;
  uint64_t packed = (16384u << 16) | 1u;
  uint64_t expect = 1 + (((5 + 0xe5fcc163aef32782ULL) * (packed + 0xd37e9a1ce2148403ULL)) >> 32);
  EXPECT_EQ(hashCutRow(1, &col, &v), expect);
}

TEST(RowHash, EmptyAndZeroRows) {
  EXPECT_EQ(hashCutRow(0, nullptr, nullptr), 0u);
  const int32_t cols[] = {0, 1, 2};
  const double zeros[] = {0.0, 0.0, 0.0};
  const double nonPositive[] = {-1.0, 0.0, -3.0};
  // A zero maximum is flagged for the caller's own message routine; nothing reaches stdout.
  for (const double *row : {zeros, nonPositive}) {
    testing::internal::CaptureStdout();
    int maxIsZero = 0;
    const uint64_t key = hashCutRowQuiet(3, cols, row, &maxIsZero);
    EXPECT_EQ(hashCutRow(3, cols, row), key);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(key, ~uint64_t(0));
    EXPECT_EQ(maxIsZero, 1);
  }
  // All-negative rows have a nonzero maximum and hash normally.
  const double negative[] = {-1.0, -2.0, -3.0};
  int maxIsZero = 1;
  EXPECT_NE(hashCutRowQuiet(3, cols, negative, &maxIsZero), ~uint64_t(0));
  EXPECT_EQ(maxIsZero, 0);
}

class PrintVectorTest : public LinalgTest {};

TEST_F(PrintVectorTest, PrintsEachEntry) {
  const double x[] = {1.0, -2.5, 1.0 / 3.0};
  printVector(ctx, x, 3);
  EXPECT_EQ(out, "v=\n1.000000\n-2.500000\n0.333333\n");
}

}  // namespace
