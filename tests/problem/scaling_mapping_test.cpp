// Scaling and the mapping around evaluation requests on random LPs (presolve off, so every host
// item is kept and each range row is split into two internal rows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "problem/problem_mapping.h"
#include "problem/scaling.h"
#include "presolve/presolve_fixture.h"

namespace {

LpCase randomLp(std::mt19937 &rng, int n, int m) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  LpCase lp;
  lp.n = n, lp.m = m;
  for (int j = 0; j < n; ++j) lp.xlo.push_back(-5.0 - j), lp.xup.push_back(3.0 + j), lp.obj.push_back(50 * u(rng));
  for (int i = 0; i < m; ++i) {
    lp.clo.push_back(-2.0 - i);
    lp.cup.push_back(i % 2 == 0 ? 4.0 + i : kInf);  // even rows are ranges
    for (int j = 0; j < n; ++j)
      if ((i + j) % 3 != 0) lp.A.emplace_back(i, j, std::ldexp(u(rng), (i * 7 + j) % 14));
  }
  return lp;
}

double relErr(double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); }

struct MappingCase : ::testing::TestWithParam<int> {};

// Fills the host's evaluation arrays with random values and maps the start-point request.
void mapStartPoint(PresolveHarness &h, std::mt19937 &rng, std::vector<double> &g) {
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  QBX_context *kc = h.kc;
  lockedCall(kc, "test", [&] {
    const int n = kc->numVars, m = kc->numCons;
    if (!kc->objGradValues) allocDoubleArray(kc, &kc->objGradValues, n);
    if (!kc->conValues) allocDoubleArray(kc, &kc->conValues, m);
    if (!kc->hessVecValues) allocDoubleArray(kc, &kc->hessVecValues, n);
    g.resize(n);
    for (int j = 0; j < n; ++j) kc->x[j] = u(rng), g[j] = kc->objGradValues[j] = 40 * u(rng);
    for (int i = 0; i < m; ++i) kc->conValues[i] = u(rng);
    for (int k = 0; k < n + m; ++k) kc->lambda[k] = u(rng);
    kc->objValue = u(rng);
    kc->solveState = 4;
    kc->scaling.scalingDone = 0;
    mapEvalResultsToInternal(kc, nullptr);
    return 0;
  });
}

}  // namespace

TEST_P(MappingCase, ScaleThenUnscaleReturnsTheHostsValuesAndFactorsFollowTheDerivatives) {
  std::mt19937 rng(1234 + GetParam());
  const int n = 4 + GetParam() % 3, m = 3 + GetParam() % 4;
  LpCase lp = randomLp(rng, n, m);
  PresolveHarness h(lp);
  QBX_context *kc = h.kc;
  kc->presolve = 0;
  kc->scale = 1;
  kc->objGoal = GetParam() % 2;  // maximisations too
  std::vector<double> sf(n), sc(n);
  std::uniform_real_distribution<double> u(0.5, 4.0);
  for (int j = 0; j < n; ++j) sf[j] = u(rng), sc[j] = u(rng) - 2.0;
  ASSERT_EQ(QB_set_var_scalings_all(kc, sf.data(), sc.data()), 0);
  ASSERT_EQ(h.run(), 0);
  std::vector<double> g;
  mapStartPoint(h, rng, g);
  QBX_internalProblem &p = kc->internalProblem;
  const double *f = kc->scaling.conScaleFactors;
  ASSERT_NE(f, nullptr);
  // Oracle for the working factors: the largest |J_ij| per host row, largest |g_j|.
  for (int i = 0; i < m; ++i) {
    double big = 0;
    for (auto &[r, j, a] : lp.A)
      if (r == i) big = std::max(big, std::fabs(a));
    double expect = big < 4.440892098500626e-16 ? 1.0 : std::max(1e-8, std::min(1.0, 100.0 / big));
    EXPECT_DOUBLE_EQ(f[p.conToInternal[i]], expect) << "row " << i;
  }
  double gbig = 0;
  for (double v : g) gbig = std::max(gbig, std::fabs(v));
  const double os = std::max(1e-8, std::min(1.0, 100.0 / gbig));
  EXPECT_DOUBLE_EQ(f[p.mInternal], os);
  // Internal values against the formulas.
  const double sign = kc->objGoal == 1 ? -1.0 : 1.0;
  EXPECT_NEAR(p.objInternal, sign * os * kc->objValue, 1e-14);
  for (int j = 0; j < n; ++j) {
    EXPECT_NEAR(p.xInternal[j], (kc->x[j] - sc[j]) / sf[j], 1e-14);
    EXPECT_NEAR(p.objGradInternal[j], sign * os * sf[j] * g[j], 1e-12);
  }
  // Round trip: copy the internal iterate and map it back to the host.
  std::vector<double> x0(kc->x, kc->x + n), l0(kc->lambda, kc->lambda + n + m);
  std::fill(kc->x, kc->x + n, 0.0);
  kc->solveState = 1;
  mapIterateToUser(kc, nullptr);
  for (int j = 0; j < n; ++j) {
    EXPECT_LE(relErr(kc->x[j], x0[j]), 1e-15) << j;
    EXPECT_LE(relErr(kc->lambda[m + j], l0[m + j]), 1e-15) << j;
  }
  for (int i = 0; i < m; ++i)
    if (kc->conBoundType[i] != 3) {
      EXPECT_LE(relErr(kc->lambda[i], l0[i]), 1e-15) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(RandomModels, MappingCase, ::testing::Range(0, 8));

TEST(Mapping, SplitRangeMultipliersAreNeverOverwrittenFromTheHostsSum) {
  std::mt19937 rng(99);
  LpCase lp = randomLp(rng, 4, 3);
  PresolveHarness h(lp);
  QBX_context *kc = h.kc;
  kc->presolve = 0;
  kc->scale = 1;
  ASSERT_EQ(h.run(), 0);
  std::vector<double> g;
  mapStartPoint(h, rng, g);
  QBX_internalProblem &p = kc->internalProblem;
  const int r = p.conToInternal[0], t = p.twinRow[r];
  ASSERT_GE(t, 0);
  p.lambdaInternal[r] = -0.75;  // lower side
  p.lambdaInternal[t] = 0.5;    // upper side
  kc->solveState = 1;
  mapIterateToUser(kc, nullptr);
  const double cs = kc->scaling.conScaleFactors[r], os = kc->scaling.conScaleFactors[p.mInternal];
  EXPECT_NEAR(kc->lambda[0], (-0.75 + 0.5) * cs / os, 1e-14);
  kc->lambda[0] = 123.0;  // whatever the host side holds
  mapEvalResultsToInternal(kc, nullptr);
  EXPECT_NEAR(p.lambdaInternal[r], -0.75, 1e-15);
  EXPECT_NEAR(p.lambdaInternal[t], 0.5, 1e-15);
}

TEST(Mapping, HessianVectorProductsWithHostVariableScalings) {
  std::mt19937 rng(7);
  const int n = 5;
  LpCase lp = randomLp(rng, n, 2);
  PresolveHarness h(lp);
  QBX_context *kc = h.kc;
  kc->presolve = 0;
  kc->scale = 1;
  std::vector<double> sf = {0.5, 2.0, 3.0, 1.0, 0.25}, sc(n, 0.0);
  ASSERT_EQ(QB_set_var_scalings_all(kc, sf.data(), sc.data()), 0);
  ASSERT_EQ(h.run(), 0);
  std::vector<double> g;
  mapStartPoint(h, rng, g);
  QBX_internalProblem &p = kc->internalProblem;
  // A dense symmetric host Hessian as the oracle.
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> H(n * n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) H[a * n + b] = H[b * n + a] = u(rng);
  // The algorithm's direction, in the vector it makes when the mapping has none yet.
  std::vector<double> v(n);
  if (p.hessVectorInternal == nullptr) allocDoubleArray(kc, &p.hessVectorInternal, static_cast<uint64_t>(n) + 1);
  for (int j = 0; j < n; ++j) v[j] = p.hessVectorInternal[j] = u(rng);
  kc->workingHessopt = 5;
  kc->solveState = 7;
  mapIterateToUser(kc, nullptr);
  std::vector<double> hostV(kc->hessVecValues, kc->hessVecValues + n);
  for (int a = 0; a < n; ++a) {
    double s = 0;
    for (int b = 0; b < n; ++b) s += H[a * n + b] * hostV[b];
    kc->hessVecValues[a] = s;
  }
  mapEvalResultsToInternal(kc, nullptr);
  const double os = kc->scaling.conScaleFactors[p.mInternal];
  for (int a = 0; a < n; ++a) {
    double s = 0;
    for (int b = 0; b < n; ++b) s += sf[a] * H[a * n + b] * sf[b] * v[b];
    EXPECT_NEAR(p.hessVectorInternal[a], os * s, 1e-13) << a;
  }
}

TEST(Scaling, ScaleTwoKeepsUnitFactorsAndBoundsAtBndrangeStayInfinite) {
  std::mt19937 rng(3);
  LpCase lp = randomLp(rng, 3, 2);
  lp.xup[0] = 1e20;
  PresolveHarness h(lp);
  QBX_context *kc = h.kc;
  kc->presolve = 0;
  kc->scale = 2;
  std::vector<double> sf = {2.0, 4.0, 8.0}, sc(3, 1.0);
  ASSERT_EQ(QB_set_var_scalings_all(kc, sf.data(), sc.data()), 0);
  ASSERT_EQ(h.run(), 0);
  std::vector<double> g;
  mapStartPoint(h, rng, g);
  QBX_internalProblem &p = kc->internalProblem;
  for (int i = 0; i <= p.mInternal; ++i) EXPECT_EQ(kc->scaling.conScaleFactors[i], 1.0);
  EXPECT_GE(p.xUpBndsInternal[0], kc->bndrange);
  EXPECT_DOUBLE_EQ(p.xLoBndsInternal[0], (lp.xlo[0] - 1.0) / 2.0);
  classifyInternalVarBounds(kc);
  EXPECT_EQ(p.varBoundKindInternal[0], 1);
  EXPECT_EQ(p.varBoundKindInternal[1], 3);
}

TEST(Scaling, VariablesWithoutFactorsOrShiftsScaleAsWithUnitFactorsAndZeroShifts) {
  // The arrays are absent when the host gave no variable scalings: both directions must give,
  // bit for bit, what unit factors and zero shifts give (scaling leaves every value, the
  // unscaling x * 1 + 0 turns -0.0 into +0.0).
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  kc->scale = 1;
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values = {-0.0, 0.0, 1.5, -3.25e-310, 7e300, -inf, inf, 0x1p-1074, -1.0 / 3.0};
  const int n = static_cast<int>(values.size());
  const std::vector<double> ones(values.size(), 1.0), zeros(values.size(), 0.0);
  auto bits = [](const std::vector<double> &v) {
    std::vector<uint64_t> b(v.size());
    std::memcpy(b.data(), v.data(), sizeof(double) * v.size());
    return b;
  };
  for (int direction = 0; direction < 2; ++direction) {
    SCOPED_TRACE(direction == 0 ? "scale" : "unscale");
    std::vector<double> bare(values), unit(values);
    auto apply = direction == 0 ? scaleX : unscaleX;
    apply(kc, n, nullptr, nullptr, bare.data());
    apply(kc, n, ones.data(), zeros.data(), unit.data());
    EXPECT_EQ(bits(bare), bits(unit));
  }
  QB_free(&kc);
}

TEST(Mapping, IteratePassedToTheHostIsTheUnscaledPointBitForBit) {
  // Without host variable scalings the unscaling x + 0.0 (without the working scaling none) is
  // done in the copy to the host, and a point the caller hands over is taken into xInternal in
  // that copy; with variable scalings each runs on its own. Every way, the host and the internal
  // copy get unscaleX's bits of the point (a negative zero turned into +0.0 where it applies).
  const struct {
    const char *what;
    int scale;
    bool hostScalings, pointGiven;
  } cases[] = {{"no variable scalings", 1, false, false}, {"no variable scalings, point", 1, false, true},
               {"variable scalings", 1, true, false},     {"variable scalings, point", 1, true, true},
               {"no scaling, point", 0, false, true}};
  for (const auto &c : cases) {
    std::mt19937 rng(5);
    const int n = 5;
    LpCase lp = randomLp(rng, n, 3);
    PresolveHarness h(lp);
    QBX_context *kc = h.kc;
    kc->presolve = 0;
    kc->scale = c.scale;
    std::vector<double> sf = {0.5, 2.0, 3.0, 1.0, 0.25}, sc = {0.0, 1.5, -2.0, 0.0, 0.75};
    if (c.hostScalings) {
      ASSERT_EQ(QB_set_var_scalings_all(kc, sf.data(), sc.data()), 0);
    }
    ASSERT_EQ(h.run(), 0);
    std::vector<double> g;
    mapStartPoint(h, rng, g);
    QBX_internalProblem &p = kc->internalProblem;
    ASSERT_EQ(p.xScaleInternal == nullptr && p.xShiftInternal == nullptr, !c.hostScalings) << c.what;
    const double internal[n] = {-0.0, 0.0, -1.25, 3e-300, -7.5};
    std::vector<double> want(internal, internal + n);
    unscaleX(kc, n, p.xScaleInternal, p.xShiftInternal, want.data());
    if (c.pointGiven)
      std::fill(p.xInternal, p.xInternal + n, 42.0);
    else
      std::copy(internal, internal + n, p.xInternal);
    std::fill(kc->x, kc->x + n, 42.0);
    kc->solveState = 1;
    mapIterateToUser(kc, nullptr, c.pointGiven ? internal : nullptr);
    EXPECT_EQ(std::memcmp(kc->x, want.data(), sizeof(double) * n), 0) << c.what;
    EXPECT_EQ(std::memcmp(p.xInternal, want.data(), sizeof(double) * n), 0) << c.what;
  }
}
