// Optimality measures against direct dense computations: multiplier sign projection, the
// Lagrangian gradient, infeasibility and complementarity on random small cases with every kind
// of bound, the bound-multiplier refinement rules, the feasibility test with per-item
// tolerances and the best-point copies.
#include <cmath>
#include <cstring>
#include <limits>

#include "linalg/optimality_measures.h"
#include "linalg_test_util.h"

namespace {

using qbtest::maxAbsDiff;
using Vec = std::vector<double>;
// Marks an absent bound in the reference functions below. The library itself gets finite numbers
// such as 1e20 and compares them with ctx->bndrange.
const double kInf = std::numeric_limits<double>::infinity();

class MeasuresTest : public qbtest::LinalgTest {
 protected:
  // Clears the cone block before the base class tears the context down. The cone test stores
  // pointers to its own local arrays there, and those arrays no longer exist when this runs.
  void TearDown() override {
    ctx->soConeData = SOCone_data{};
    qbtest::LinalgTest::TearDown();
  }
};

// ---------------------------------------------------------------------------------------------
// Sign projection

TEST_F(MeasuresTest, SignProjectionByBoundType) {
  struct Item {
    int type;
    double lambda, v, l, u, expect;
  };
  // A negative multiplier belongs to the lower bound and a positive one to the upper. With only a
  // lower bound, +2 has no bound to belong to and becomes 0, while -2 stays. With two bounds the
  // nearer one decides: at v = 0.1 in [0, 1] the lower bound's rule applies, so +2 is cleared
  // although an upper bound exists.
  const Item items[] = {
      {0, 3.0, 0.0, -1.0, 1.0, 0.0},
      {1, 2.0, 0.0, -1.0, 1e20, 0.0},
      {1, -2.0, 0.0, -1.0, 1e20, -2.0},
      {2, -2.0, 0.0, -1e20, 1.0, 0.0},
      {2, 2.0, 0.0, -1e20, 1.0, 2.0},
      {3, 2.0, 0.1, 0.0, 1.0, 0.0},     // nearer the lower bound
      {3, -2.0, 0.1, 0.0, 1.0, -2.0},
      {3, -2.0, 0.9, 0.0, 1.0, 0.0},    // nearer the upper bound
      {3, 2.0, 0.9, 0.0, 1.0, 2.0},
      {3, 2.0, 0.5, 0.0, 1.0, 0.0},     // half-way: the lower bound's rule
      {3, -2.0, 0.5, 0.0, 1.0, -2.0},
      {4, 5.0, 1.0, 1.0, 1.0, 5.0},     // fixed: unchanged
      {7, -5.0, 0.0, 0.0, 1.0, -5.0},   // unknown type: unchanged
  };
  const int k = static_cast<int>(sizeof(items) / sizeof(items[0]));
  // The same items as constraints (first k multipliers) and as variables (next k).
  std::vector<int> types(k);
  Vec v(k), l(k), u(k), lambda(2 * k);
  for (int i = 0; i < k; ++i) {
    types[i] = items[i].type;
    v[i] = items[i].v;
    l[i] = items[i].l;
    u[i] = items[i].u;
    // Both halves start from the same multiplier and get the same types, bounds and values, so the
    // constraint pass and the variable pass must give the same result.
    lambda[i] = lambda[k + i] = items[i].lambda;
  }
  projectMultiplierSigns(ctx, k, types.data(), l.data(), u.data(), v.data(), k, types.data(),
                         l.data(), u.data(), v.data(), lambda.data());
  for (int i = 0; i < k; ++i) {
    // Exact comparison is right here because the projection either keeps the input value or sets
    // it to zero; nothing is rounded.
    EXPECT_EQ(lambda[i], items[i].expect) << "constraint item " << i;
    EXPECT_EQ(lambda[k + i], items[i].expect) << "variable item " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Lagrangian gradient

TEST_F(MeasuresTest, LagrangianGradientEqualsDenseProduct) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 5; ++trial) {
    // n runs from 2 to 6 while m cycles through 1, 2, 3, 1, 2, so the shapes include a single row
    // and more rows than a square case would need for small n.
    const int n = 2 + trial, m = 1 + trial % 3;
    std::uniform_int_distribution<int> pickVar(0, n - 1), pickCon(0, m - 1);
    std::vector<int> cons, vars;
    Vec jac;
    std::vector<Vec> J(m, Vec(n, 0.0));
    // The triplet arrays keep repeated coordinates as separate entries while J holds their sum.
    // Repeats are certain when m = 1: for n = 2, six entries fall on two positions.
    for (int e = 0; e < 3 * n; ++e) {  // repeated coordinates add up
      int c = pickCon(rng), v = pickVar(rng);
      double val = qbtest::randomVector(1, rng)[0];
      cons.push_back(c);
      vars.push_back(v);
      jac.push_back(val);
      J[c][v] += val;
    }
    // The multiplier vector holds the m constraint multipliers first and then the n bound
    // multipliers, which is why the check below reads lambda[m + i].
    Vec g = qbtest::randomVector(n, rng), lambda = qbtest::randomVector(n + m, rng), out(n);
    double norm = computeLagrangianGradient(n, m, static_cast<int64_t>(jac.size()), cons.data(),
                                            vars.data(), jac.data(), g.data(), lambda.data(), out.data());
    double expectNorm = 0.0;
    for (int i = 0; i < n; ++i) {
      // Component i of the gradient is g[i] plus the bound multiplier plus column i of J times the
      // constraint multipliers. The tolerance below allows for the terms being added in a
      // different order.
      double e = g[i] + lambda[m + i];
      for (int c = 0; c < m; ++c) e += J[c][i] * lambda[c];
      EXPECT_NEAR(out[i], e, 1e-14);
      expectNorm = std::max(expectNorm, std::fabs(e));
    }
    EXPECT_NEAR(norm, expectNorm, 1e-14);
  }
  // An empty problem has norm 0, and with all sizes zero none of the null arrays may be read.
  EXPECT_EQ(computeLagrangianGradient(0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Infeasibility and complementarity on random items with every kind of bound

struct Items {
  // Parallel arrays: index i describes one variable or one constraint in all five, so they must
  // grow together.
  Vec v, lo, up, lambda;
  std::vector<int> type;
};

// Bound kinds: 0 none (beyond the range), 1 lower, 2 upper, 3 both, 4 equal, 5 bounds exactly
// at ±bndrange (infinite), 6 lower at −bndrange with a finite upper.
Items randomItems(int count, double range, std::mt19937 &rng) {
  Items it;
  std::uniform_int_distribution<int> kind(0, 6);
  // Values are drawn from a wider interval than bounds, so points land inside the bounds as well
  // as beyond either side.
  std::uniform_real_distribution<double> val(-2.0, 2.0), bnd(-1.0, 1.0), mult(-3.0, 3.0);
  for (int i = 0; i < count; ++i) {
    int k = kind(rng);
    double a = bnd(rng), b = bnd(rng);
    // Sorting the two draws keeps lo <= up, so an item can never violate both of its bounds at
    // once.
    double lo = std::min(a, b), up = std::max(a, b);
    int type = 3;
    // Bounds that should be absent are placed relative to range, so they stay absent for small
    // ranges too. With range 1.5, kind 1 gets an upper bound of 3.0, and kind 5 gets exactly -1.5
    // and 1.5.
    switch (k) {
      case 0: lo = -10 * range; up = 10 * range; type = 0; break;
      case 1: up = range * 2; type = 1; break;
      case 2: lo = -range * 2; type = 2; break;
      case 3: break;
      case 4: up = lo; type = 4; break;
      case 5: lo = -range; up = range; type = 0; break;
      case 6: lo = -range; type = 2; break;
    }
    // Fixed items at even positions sit exactly on their bound and add no violation; those at odd
    // positions get a random value. The fixed value takes no draw from val, so changing this
    // condition shifts all later random numbers of the same seed.
    it.v.push_back(k == 4 && i % 2 == 0 ? lo : val(rng));
    it.lo.push_back(lo);
    it.up.push_back(up);
    it.lambda.push_back(mult(rng));
    it.type.push_back(type);
  }
  return it;
}

// Direct definitions: a bound at or beyond bndrange in magnitude is absent (±infinity).
double effLo(double l, double range) { return l <= -range ? -kInf : l; }
double effUp(double u, double range) { return u >= range ? kInf : u; }

// Reference for both infeasibility measures: the sum and the maximum of the bound violations. An
// empty set gives 0 for both.
void violations(const Items &it, double range, double *sum, double *mx) {
  *sum = 0.0;
  *mx = 0.0;
  for (size_t i = 0; i < it.v.size(); ++i) {
    // An absent upper bound makes the difference minus infinity, which max turns into 0, so no
    // separate test is needed. For v = 1.2 and an upper bound of 1.0 the violation is 0.2.
    double a = std::max(0.0, it.v[i] - effUp(it.up[i], range));
    double b = std::max(0.0, effLo(it.lo[i], range) - it.v[i]);
    *sum += a + b;
    *mx = std::max(*mx, std::max(a, b));
  }
}

// Reference for the complementarity error: the largest value over the items, where an item counts
// little if it is near its bound or its multiplier is small.
double complementarity(const Items &it, double range) {
  double e = 0.0;
  for (size_t i = 0; i < it.v.size(); ++i) {
    // A fixed item has no slack to trade against its multiplier, so a multiplier of any size is
    // accepted there.
    if (it.type[i] == 4) continue;
    double l = effLo(it.lo[i], range), u = effUp(it.up[i], range), lam = std::fabs(it.lambda[i]);
    // Distances are absolute, so a point outside its bound is as far from complementarity as one
    // equally far inside. Absent bounds give infinite distances, which the finiteness tests below
    // keep out of the result.
    double du = std::fabs(u - it.v[i]), dl = std::fabs(it.v[i] - l);
    double d;
    // With both bounds the multiplier's sign names its bound (< 0 the lower one).
    if (std::isfinite(l) && std::isfinite(u))
      d = it.lambda[i] < 0.0 ? dl : (it.lambda[i] > 0.0 ? du : std::min(du, dl));
    else if (std::isfinite(u))
      d = du;
    else if (std::isfinite(l))
      d = dl;
    else
      continue;
    // Taking the smallest of the three keeps large factors from inflating the error. With d = 0.2
    // and lam = 3 the item gives min(0.2, 3, 0.6) = 0.2; with d = 0.5 and lam = 0.5 the product
    // 0.25 wins.
    e = std::max(e, std::min({d, lam, lam * d}));
  }
  return e;
}

TEST_F(MeasuresTest, InfeasibilityAndComplementarityAgainstDirectDefinitions) {
  struct Case {
    int n, m;
    double bndrange;
    unsigned seed;
  };
  // The first two cases leave out the constraints or the variables entirely. The small ranges test
  // the cut-off itself: with bndrange 0.5 a drawn upper bound of 0.7 counts as absent, even where
  // the item's type says it has two bounds.
  const Case cases[] = {{1, 0, 1e20, 1}, {0, 3, 1e20, 2}, {6, 4, 1e20, 3},
                        {10, 10, 1.5, 4}, {25, 7, 1e20, 5}, {8, 8, 0.5, 6}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.seed);
    // The library reads the range from the context while the reference functions take it as an
    // argument; both must use the same value.
    ctx->bndrange = cs.bndrange;
    std::mt19937 rng(cs.seed);
    // Variables are drawn before constraints from one generator, so the order of these two
    // declarators is part of what the seed reproduces.
    Items vars = randomItems(cs.n, cs.bndrange, rng), cons = randomItems(cs.m, cs.bndrange, rng);
    double vSum, vMax, cSum, cMax;
    violations(vars, cs.bndrange, &vSum, &vMax);
    violations(cons, cs.bndrange, &cSum, &cMax);
    // No violation can be negative, so an output the call failed to write would show up as -1.
    double vp = -1, cp = -1;
    double l1 = computeInfeasL1(ctx, cs.n, cs.m, vars.v.data(), vars.lo.data(), vars.up.data(),
                                cons.v.data(), cons.lo.data(), cons.up.data(), &vp, &cp);
    // The sums get a tolerance because they may be accumulated in another order. The maxima below
    // are compared exactly, since a maximum is one of the computed violations and not an
    // accumulated value.
    EXPECT_NEAR(vp, vSum, 1e-13);
    EXPECT_NEAR(cp, cSum, 1e-13);
    EXPECT_NEAR(l1, vSum + cSum, 1e-13);
    double mx = computeInfeasMax(ctx, cs.n, cs.m, vars.v.data(), vars.lo.data(), vars.up.data(),
                                 cons.v.data(), cons.lo.data(), cons.up.data(), &vp, &cp);
    EXPECT_EQ(vp, vMax);
    EXPECT_EQ(cp, cMax);
    // The overall maximum is the larger of the two group maxima, unlike the L1 measure, which adds
    // its two parts.
    EXPECT_EQ(mx, std::max(vMax, cMax));
    // The one-pass form gives both results bit for bit.
    double l1Both = -1, mxBoth = -1;
    computeInfeasL1AndMax(ctx, cs.n, cs.m, vars.v.data(), vars.lo.data(), vars.up.data(), cons.v.data(),
                          cons.lo.data(), cons.up.data(), &l1Both, &mxBoth);
    // Comparing bytes is stricter than comparing values: it also tells 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(&l1Both, &l1, sizeof l1), 0);
    EXPECT_EQ(std::memcmp(&mxBoth, &mx, sizeof mx), 0);

    // Constraint multipliers must come first here, although the point and bound arguments of the
    // infeasibility calls start with the variables.
    Vec lambda(cons.lambda);
    lambda.insert(lambda.end(), vars.lambda.begin(), vars.lambda.end());
    double comp = computeComplementarityError(ctx, cs.n, cs.m, lambda.data(), cons.type.data(),
                                              cons.lo.data(), cons.up.data(), vars.type.data(),
                                              vars.lo.data(), vars.up.data(), vars.v.data(), cons.v.data());
    EXPECT_EQ(comp, std::max(complementarity(vars, cs.bndrange), complementarity(cons, cs.bndrange)));
  }
}

TEST_F(MeasuresTest, MeasuresOfFeasibleOrUnboundedItemsAreZero) {
  // Inside the bounds, or without finite bounds, nothing is violated; fixed items and items
  // without bounds add no complementarity error however large their multipliers.
  Vec x = {0.5, 1e6, 2.0}, xl = {0.0, -1e20, 2.0}, xu = {1.0, 1e20, 2.0};
  std::vector<int> types = {3, 0, 4};
  // With no constraints the three multipliers all belong to variables. The first variable has
  // finite bounds and room to both sides, so only its zero multiplier keeps the error at 0; the
  // other two carry 50 and must be ignored.
  Vec lambda = {0.0, 50.0, 50.0};
  double vp = 1, cp = 1;
  // The constraint arrays may be null when m = 0, and both part results must still be written:
  // they start at 1 and have to become 0.
  EXPECT_EQ(computeInfeasMax(ctx, 3, 0, x.data(), xl.data(), xu.data(), nullptr, nullptr, nullptr, &vp, &cp), 0.0);
  EXPECT_EQ(vp, 0.0);
  EXPECT_EQ(cp, 0.0);
  // The two part results are optional; null pointers leave only the returned total.
  EXPECT_EQ(computeInfeasL1(ctx, 3, 0, x.data(), xl.data(), xu.data(), nullptr, nullptr, nullptr, nullptr, nullptr), 0.0);
  EXPECT_EQ(computeComplementarityError(ctx, 3, 0, lambda.data(), nullptr, nullptr, nullptr,
                                        types.data(), xl.data(), xu.data(), x.data(), nullptr), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Bound-multiplier refinement

TEST_F(MeasuresTest, RefinementRulesOnOneVariable) {
  // mu is the incoming bound multiplier and r the gradient residual without it, so mu = -r would
  // cancel the residual. A flag of 1 reverses the sign convention of the multipliers.
  struct Case {
    const char *name;
    int type, flag;
    double x, l, u, mu, r, expectMu;
  };
  const double inf = 1e20;
  const Case cases[] = {
      {"residual smaller than multiplier", 1, 0, 0.5, 0.0, inf, -2.0, 1.0, -1.0},
      {"wrong-signed residual, zero multiplier kept", 1, 0, 0.5, 0.0, inf, 0.0, -1.0, 0.0},
      {"wrong-signed residual clears the multiplier", 1, 0, 0.5, 0.0, inf, -0.5, -1.0, 0.0},
      {"near bound takes the residual", 1, 0, 0.5, 0.0, inf, -1.0, 3.0, -3.0},
      {"far from bound keeps the multiplier", 1, 0, 2.0, 0.0, inf, -1.0, 3.0, -1.0},
      {"damped by the distance", 1, 0, 0.25, 0.0, inf, -0.5, 3.0, -3.0 / 1.25},
      {"damping not worth it", 1, 0, 0.5, 0.0, inf, -0.8, 1.0, -0.8},
      {"upper bound", 2, 0, 0.5, -inf, 1.0, 1.0, -2.0, 2.0},
      {"both, lower active", 3, 0, 0.2, 0.0, 1.0, -0.5, 0.3, -0.3},
      {"both, sign of the other bound: none", 3, 0, 0.2, 0.0, 1.0, 0.5, 0.3, 0.5},
      {"both, half-way: none", 3, 0, 0.5, 0.0, 1.0, -1.0, 0.3, -1.0},
      {"free", 0, 0, 0.5, -inf, inf, 4.0, 1.0, 4.0},
      {"fixed", 4, 0, 1.0, 1.0, 1.0, 4.0, 1.0, 4.0},
      {"reversed signs", 1, 1, 0.5, 0.0, inf, 0.5, -1.0, 1.0 / 1.5},
  };
  // Damping divides the cancelling value by one plus the distance to the bound. At distance 0.25
  // with r = 3, -3 becomes -2.4 and the residual falls from 2.5 to 0.6. In the case not worth it,
  // -1 / 1.5 would leave a residual of 0.333, but the old -0.8 leaves only 0.2, so it is kept.
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    int type = cs.type;
    // Without constraints or Jacobian entries the objective gradient alone is the residual, so r
    // can be passed as g directly.
    Vec x = {cs.x}, xl = {cs.l}, xu = {cs.u}, g = {cs.r}, lambda = {cs.mu}, res = {0.0};
    double stat = -1, comp = -1;
    double err = refineBoundMultipliers(ctx, cs.flag, 1, 0, 0, lambda.data(), nullptr, nullptr,
                                        nullptr, g.data(), nullptr, nullptr, nullptr, &type,
                                        xl.data(), xu.data(), x.data(), nullptr, res.data(), &stat, &comp);
    EXPECT_DOUBLE_EQ(lambda[0], cs.expectMu);
    // The residual returned must belong to the refined multiplier, not the incoming one. In the
    // first case that is -1 + 1 = 0, where the old multiplier would give -1.
    EXPECT_DOUBLE_EQ(res[0], cs.expectMu + cs.r);
    EXPECT_DOUBLE_EQ(stat, std::fabs(cs.expectMu + cs.r));
    // The reference can also serve the reversed-sign case: with a single finite bound it uses only
    // the size of the multiplier, not its sign.
    Items one{{cs.x}, {cs.l}, {cs.u}, {cs.expectMu}, {cs.type}};
    EXPECT_DOUBLE_EQ(comp, complementarity(one, ctx->bndrange));
    EXPECT_EQ(err, std::max(stat, comp));
  }
}

TEST_F(MeasuresTest, RefinementResidualIsTheLagrangianGradientOfTheRefinedMultipliers) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 6; ++trial) {
    const int n = 4 + trial, m = 3;
    Items vars = randomItems(n, 1e20, rng);
    Items cons = randomItems(m, 1e20, rng);
    // Only row 2 keeps a type that takes part in the gradient. Rows 0 and 1 still have Jacobian
    // entries, so the call has to leave them out by their type.
    cons.type[0] = 5;  // rows the barrier keeps out of its Jacobian
    cons.type[1] = 6;
    std::vector<int> conIdx, varIdx;
    Vec jac;
    // Row c touches the variables at multiples of c + 1, so the rows overlap without being equal:
    // row 0 is full, and row 2 reaches variables 0, 3, 6 and so on.
    for (int c = 0; c < m; ++c)
      for (int v = 0; v < n; v += 1 + c) {
        conIdx.push_back(c);
        varIdx.push_back(v);
        jac.push_back(qbtest::randomVector(1, rng)[0]);
      }
    Vec g = qbtest::randomVector(n, rng);
    Vec lambda(cons.lambda);
    lambda.insert(lambda.end(), vars.lambda.begin(), vars.lambda.end());
    Vec res(n);
    double stat, comp;
    double err = refineBoundMultipliers(ctx, 0, n, m, static_cast<int64_t>(jac.size()), lambda.data(),
                                        jac.data(), varIdx.data(), conIdx.data(), g.data(),
                                        cons.type.data(), cons.lo.data(), cons.up.data(),
                                        vars.type.data(), vars.lo.data(), vars.up.data(),
                                        vars.v.data(), cons.v.data(), res.data(), &stat, &comp);
    double expectStat = 0.0;
    for (int i = 0; i < n; ++i) {
      // lambda was overwritten by the call, so this builds the gradient from the refined bound
      // multipliers.
      double e = g[i] + lambda[m + i];
      for (size_t k = 0; k < jac.size(); ++k)
        if (varIdx[k] == i && conIdx[k] == 2) e += jac[k] * lambda[2];
      EXPECT_NEAR(res[i], e, 1e-14) << i;
      expectStat = std::max(expectStat, std::fabs(e));
      // Free and fixed variables have no bound to choose by distance, so their multipliers must
      // come back bit for bit as they went in.
      if (vars.type[i] == 0 || vars.type[i] == 4) {
        EXPECT_EQ(lambda[m + i], vars.lambda[i]);
      }
    }
    for (int c = 0; c < m; ++c) EXPECT_EQ(lambda[c], cons.lambda[c]);  // row multipliers untouched
    EXPECT_NEAR(stat, expectStat, 1e-14);
    // The reference reads multipliers from the items, so the refined values go back there before
    // the errors are compared.
    for (int i = 0; i < n; ++i) vars.lambda[i] = lambda[m + i];
    // Rows 0 and 1 are missing from the gradient but still count here, because the reference
    // judges them by their finite bounds and skips only type 4.
    EXPECT_EQ(comp, std::max(complementarity(vars, 1e20), complementarity(cons, 1e20)));
    EXPECT_EQ(err, std::max(stat, comp));
  }
}

TEST_F(MeasuresTest, RefinementSubtractsConeMultiplierTermsByAlgorithm) {
  // n = 2 free variables, m = 1 free row; cone multipliers follow at λ[n + m + index].
  const int n = 2, m = 1;
  int varTypes[2] = {0, 0}, conTypes[1] = {0};
  Vec xl = {-1e20, -1e20}, xu = {1e20, 1e20}, x = {0.0, 0.0}, cl = {-1e20}, cu = {1e20}, c = {0.0};
  Vec g = {1.0, 2.0};
  // This entry links cone multiplier 1 to variable 0 with coefficient 2, so it takes 2 * 0.25 =
  // 0.5 off the first residual component.
  int mapVar[1] = {0}, mapEntry[1] = {1};
  double mapCoef[1] = {2.0};
  // The first entry links cone multiplier 0 to variable 1 with coefficient 3 and takes off 3 * 0.5
  // = 1.5. The second would write past the end of res if its variable index were not checked
  // against n.
  int quadVar[2] = {1, 5}, quadAux[2] = {0, 1};  // variable 5 is not below n: ignored
  double quadCoef[2] = {3.0, 7.0};
  // The context only borrows these local arrays; the fixture's TearDown drops the pointers before
  // the context is released.
  SOCone_data &cone = ctx->soConeData;
  cone.coneMapNnz = 1;
  cone.coneMapVar = mapVar;
  cone.coneMapEntry = mapEntry;
  cone.coneMapCoef = mapCoef;
  cone.coneQuadNnz = 2;
  cone.coneQuadMapVar = quadVar;
  cone.coneQuadMapAux = quadAux;
  cone.coneQuadMapCoef = quadCoef;
  // Algorithm 1 subtracts both kinds of cone term, algorithm 2 only the quadratic one, and
  // algorithm 3 neither, so the residual is then the plain gradient.
  struct Case {
    int algorithm;
    double r0, r1;
  };
  // λ = (row, bound, bound, cone 0 = 0.5, cone 1 = 0.25)
  const Case cases[] = {{1, 1.0 - 2.0 * 0.25, 2.0 - 3.0 * 0.5},
                        {2, 1.0, 2.0 - 3.0 * 0.5},
                        {3, 1.0, 2.0}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.algorithm);
    ctx->workingAlgorithm = cs.algorithm;
    // Rebuilt for each case because the call may change multipliers. Row and bound multipliers are
    // zero, so the residual shows nothing but g and the cone terms.
    Vec lambda = {0.0, 0.0, 0.0, 0.5, 0.25};
    Vec res(n);
    refineBoundMultipliers(ctx, 0, n, m, 0, lambda.data(), nullptr, nullptr, nullptr, g.data(),
                           conTypes, cl.data(), cu.data(), varTypes, xl.data(), xu.data(), x.data(),
                           c.data(), res.data(), nullptr, nullptr);
    // Exact comparison works because the inputs, products and differences are all exact in binary:
    // 1 - 0.5 and 2 - 1.5.
    EXPECT_EQ(res[0], cs.r0);
    EXPECT_EQ(res[1], cs.r1);
  }
}

// ---------------------------------------------------------------------------------------------
// Feasibility test

TEST_F(MeasuresTest, FeasibilityWithoutPerItemTolerancesComparesTheErrorOnly) {
  // Violated bounds and per-item arrays present, but no per-item tolerances were set.
  Vec x = {5.0}, xl = {0.0}, xu = {1.0};
  ASSERT_EQ(runProtected(ctx, [&] {
    allocDoubleArray(ctx, &ctx->xFeasTols, 1);
    return 0;
  }), 0);
  // x lies 4 above its upper bound, which this tolerance would cover. With feastolsGiven at 0
  // neither fact matters, and only the passed error is compared with the common tolerance.
  ctx->xFeasTols[0] = 10.0;
  ctx->feastolsGiven = 0;
  EXPECT_EQ(isPointFeasible(ctx, 1, 0, x.data(), xl.data(), xu.data(), 1e-7, 1e-6, nullptr, nullptr, nullptr), 1);
  // An error equal to the tolerance still counts as feasible.
  EXPECT_EQ(isPointFeasible(ctx, 1, 0, x.data(), xl.data(), xu.data(), 1e-6, 1e-6, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(isPointFeasible(ctx, 1, 0, x.data(), xl.data(), xu.data(), 2e-6, 1e-6, nullptr, nullptr, nullptr), 0);
}

TEST_F(MeasuresTest, FeasibilityWithPerItemTolerances) {
  // Comparisons with NaN are false, so a test that only looks for a violation greater than the
  // tolerance would let this point through; the expected answer is infeasible.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *name;
    Vec x, xl, xu, c, cl, cu;
    // An own tolerance replaces the common 1e-3 only when positive. A violation of 0.1 passes with
    // 0.2, fails with 0.05 and fails with -1, which falls back to 1e-3. A pair is judged by its
    // smaller member: min(0.4, 0.5) = 0.4 passes under 0.45 but not under 1e-3.
    Vec xTols, cTols, ccTols;  // empty: the array is absent
    int expect;
  };
  // Two variables forming one complementarity pair (0, 1), one constraint; common tol 1e-3.
  const Case cases[] = {
      {"all within", {0.0, 0.5}, {0, 0}, {1, 1}, {0.5}, {0}, {1}, {}, {}, {}, 1},
      {"variable above by 0.1, no own tolerance", {0.0, 1.1}, {0, 0}, {1, 1}, {0.5}, {0}, {1}, {}, {}, {}, 0},
      {"own tolerance covers it", {0.0, 1.1}, {0, 0}, {1, 1}, {0.5}, {0}, {1}, {0.0, 0.2}, {}, {}, 1},
      {"own tolerance too small", {0.0, 1.1}, {0, 0}, {1, 1}, {0.5}, {0}, {1}, {0.0, 0.05}, {}, {}, 0},
      {"zero tolerance falls back", {0.0, 1.0005}, {0, 0}, {1, 1}, {0.5}, {0}, {1}, {0.0, 0.0}, {}, {}, 1},
      {"negative tolerance falls back", {0.0, 1.1}, {0, 0}, {1, 1}, {0.5}, {0}, {1}, {5.0, -1.0}, {}, {}, 0},
      {"bound at bndrange is absent", {0.0, 5e20}, {0, 0}, {1, 1e20}, {0.5}, {0}, {1}, {}, {}, {}, 1},
      {"constraint below its lower bound", {0.0, 0.5}, {0, 0}, {1, 1}, {-0.3}, {0}, {1}, {}, {}, {}, 0},
      {"constraint tolerance covers it", {0.0, 0.5}, {0, 0}, {1, 1}, {-0.3}, {0}, {1}, {}, {0.5}, {}, 1},
      {"constraint lower bound at -bndrange", {0.0, 0.5}, {0, 0}, {1, 1}, {-7.0}, {-1e20}, {1}, {}, {}, {}, 1},
      {"pair with both members positive", {0.4, 0.5}, {0, 0}, {1, 1}, {0.5}, {0}, {1}, {}, {}, {}, 0},
      {"pair tolerance covers the smaller member", {0.4, 0.5}, {0, 0}, {1, 1}, {0.5}, {0}, {1}, {}, {}, {0.45}, 1},
      {"pair tolerance 0 falls back", {0.4, 0.5}, {0, 0}, {1, 1}, {0.5}, {0}, {1}, {}, {}, {0.0}, 0},
      {"pair member within the common tolerance", {0.0005, 0.5}, {0, 0}, {1, 1}, {0.5}, {0}, {1}, {}, {}, {}, 1},
      {"not-a-number against a finite bound", {0.0, nan}, {0, 0}, {1, 1}, {0.5}, {0}, {1}, {}, {}, {}, 0},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    ASSERT_EQ(runProtected(ctx, [&] {
      // Arrays from the previous case go first, so a case with an empty list runs without that
      // array instead of with old tolerances.
      freeDoubleArray(&ctx->xFeasTols);
      freeDoubleArray(&ctx->cFeasTols);
      freeDoubleArray(&ctx->ccFeasTols);
      if (!cs.xTols.empty()) allocDoubleArray(ctx, &ctx->xFeasTols, cs.xTols.size());
      if (!cs.cTols.empty()) allocDoubleArray(ctx, &ctx->cFeasTols, cs.cTols.size());
      if (!cs.ccTols.empty()) allocDoubleArray(ctx, &ctx->ccFeasTols, cs.ccTols.size());
      allocIntArray(ctx, &ctx->indexComps1, 1);
      allocIntArray(ctx, &ctx->indexComps2, 1);
      return 0;
    }), 0);
    // Copying is tied to the same condition as the allocation, since there is no destination when
    // the list is empty.
    if (!cs.xTols.empty()) std::copy(cs.xTols.begin(), cs.xTols.end(), ctx->xFeasTols);
    if (!cs.cTols.empty()) std::copy(cs.cTols.begin(), cs.cTols.end(), ctx->cFeasTols);
    if (!cs.ccTols.empty()) std::copy(cs.ccTols.begin(), cs.ccTols.end(), ctx->ccFeasTols);
    ctx->indexComps1[0] = 0;
    ctx->indexComps2[0] = 1;
    ctx->numCompCons = 1;
    // Makes the per-item rules apply even in cases without own tolerances, where the common
    // tolerance then serves each item.
    ctx->feastolsGiven = 1;
    // feasError is not used with per-item tolerances: a huge value must not matter.
    EXPECT_EQ(isPointFeasible(ctx, 2, 1, cs.x.data(), cs.xl.data(), cs.xu.data(), 1e30, 1e-3,
                              cs.c.data(), cs.cl.data(), cs.cu.data()), cs.expect);
  }
  ctx->numCompCons = 0;
}

TEST_F(MeasuresTest, FeasibilitySkipsPairsOutsideThePoint) {
  // Both values are well above the tolerance of 1e-3, so only the index check can make this point
  // feasible.
  Vec x = {0.5, 0.5}, xl = {0, 0}, xu = {1, 1};
  ASSERT_EQ(runProtected(ctx, [&] {
    allocIntArray(ctx, &ctx->indexComps1, 1);
    allocIntArray(ctx, &ctx->indexComps2, 1);
    return 0;
  }), 0);
  ctx->indexComps1[0] = 0;
  // The point has two entries, so reading this member would go past the end of x; the pair has to
  // be skipped as a whole.
  ctx->indexComps2[0] = 7;  // a pair of a larger (host) problem
  ctx->numCompCons = 1;
  ctx->feastolsGiven = 1;
  EXPECT_EQ(isPointFeasible(ctx, 2, 0, x.data(), xl.data(), xu.data(), 0.0, 1e-3, nullptr, nullptr, nullptr), 1);
  ctx->numCompCons = 0;
}

// The host's feasibility error: the largest bound or row violation, at least |min(x_a, x_b)| of
// every pair (the bounds may let a member below 0), NaN with a NaN member.
TEST_F(MeasuresTest, HostFeasErrorTakesEveryPair) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *name;
    // Only the first pairs entries of the index arrays are used, so 0 switches the pairs off while
    // the arrays stay filled.
    int pairs;  // of (x0, x1), (x1, x2)
    Vec x, c;
    double expect;
  };
  // x in [-1, 2]^3, one row c0 <= 1.
  const Case cases[] = {
      {"pairs met, row above by 0.5", 2, {0.0, 0.3, 0.0}, {1.5}, 0.5},
      {"first pair missed by 0.4", 2, {0.4, 0.7, 0.0}, {0.0}, 0.4},
      {"second pair missed by more than the row", 2, {0.0, 0.7, 0.6}, {1.2}, 0.6},
      {"a member below 0 inside its bound", 2, {-0.3, 0.5, 0.0}, {0.0}, 0.3},
      {"a bound violated by more than the pairs", 2, {2.5, 0.0, 0.1}, {0.0}, 0.5},
      {"without pairs only bounds and rows", 0, {0.4, 0.7, 0.0}, {0.0}, 0.0},
      {"a member NaN", 2, {0.0, nan, 0.0}, {0.0}, nan},
  };
  // The lower bound of -1 allows a member of -0.3 without a bound violation, so the expected 0.3
  // in that case can come only from the pair.
  Vec xl = {-1, -1, -1}, xu = {2, 2, 2}, cl = {-1e20}, cu = {1.0};
  ASSERT_EQ(runProtected(ctx, [&] {
    allocIntArray(ctx, &ctx->indexComps1, 2);
    allocIntArray(ctx, &ctx->indexComps2, 2);
    return 0;
  }), 0);
  ctx->indexComps1[0] = 0;
  ctx->indexComps2[0] = 1;
  ctx->indexComps1[1] = 1;
  ctx->indexComps2[1] = 2;
  // computeHostFeasError takes bounds and sizes from the context, so the test swaps in its own.
  // The old pointers must be back before the context is released, or it would be left holding the
  // memory of local vectors.
  double *const saved[4] = {ctx->xLoBnds, ctx->xUpBnds, ctx->cLoBnds, ctx->cUpBnds};
  const int savedN = ctx->numVars, savedM = ctx->numCons;
  ctx->xLoBnds = xl.data();
  ctx->xUpBnds = xu.data();
  ctx->cLoBnds = cl.data();
  ctx->cUpBnds = cu.data();
  ctx->numVars = 3;
  ctx->numCons = 1;
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    ctx->numCompCons = cs.pairs;
    // In the third case the row is exceeded by 0.2 and the pairs give min(0, 0.7) = 0 and min(0.7,
    // 0.6) = 0.6, so the result is 0.6. The checks below do not leave the function on failure, so
    // the restore after the loop is still reached.
    const double e = computeHostFeasError(ctx, cs.x.data(), cs.c.data());
    // NaN is not equal to itself, so this case needs its own check.
    if (std::isnan(cs.expect))
      EXPECT_TRUE(std::isnan(e)) << e;
    else
      EXPECT_EQ(e, cs.expect);
  }
  ctx->numCompCons = 0;
  ctx->xLoBnds = saved[0];
  ctx->xUpBnds = saved[1];
  ctx->cLoBnds = saved[2];
  ctx->cUpBnds = saved[3];
  ctx->numVars = savedN;
  ctx->numCons = savedM;
}

// ---------------------------------------------------------------------------------------------
// Best point

TEST_F(MeasuresTest, BestPointRoundTripAndSkippedArrays) {
  const int n = 3, m = 2;
  const int64_t nnz = 4;
  for (int provider : {0, 1}) {
    SCOPED_TRACE(provider);
    useProvider(provider);
    ASSERT_EQ(runProtected(ctx, [&] {
      allocBestPoint(ctx, &ctx->bestPoint, n, m, nnz);
      return 0;
    }), 0);
    // All entries differ, so an array copied into the wrong slot or with the wrong length shows
    // up. lambda needs n + m = 5 entries.
    Vec x = {1, 2, 3}, lambda = {4, 5, 6, 7, 8}, c = {9, 10}, g = {11, 12, 13}, jac = {14, 15, 16, 17};
    saveBestPoint(ctx, x.data(), lambda.data(), c.data(), g.data(), jac.data(), 0.5, 0.25, -3.0);
    // A second save with absent arrays changes only the scalars and the given arrays.
    Vec x2 = {-1, -2, -3};
    saveBestPoint(ctx, x2.data(), nullptr, nullptr, nullptr, nullptr, 0.125, 0.0625, -4.0);

    Vec rx(n, 0), rl(n + m, 0), rc(m, 0), rg(n, 0), rj(nnz, 0);
    double fe = 0, oe = 0, obj = 0;
    restoreBestPoint(ctx, &fe, &oe, &obj, rx.data(), rl.data(), rc.data(), rg.data(), rj.data());
    // Only x was given in the second save, so it shows the new values while the other four arrays
    // must still hold those of the first.
    EXPECT_EQ(rx, x2);
    EXPECT_EQ(rl, lambda);
    EXPECT_EQ(rc, c);
    EXPECT_EQ(rg, g);
    EXPECT_EQ(rj, jac);
    EXPECT_EQ(fe, 0.125);
    EXPECT_EQ(oe, 0.0625);
    EXPECT_EQ(obj, -4.0);

    // Absent destinations are left alone.
    Vec keep = {7, 7, 7};
    // Every destination but obj and the gradient is null, so the call must test each pointer on
    // its own rather than all together.
    restoreBestPoint(ctx, nullptr, nullptr, &obj, nullptr, nullptr, nullptr, keep.data(), nullptr);
    EXPECT_EQ(keep, g);
    // Releases the arrays before the next provider allocates them again, and sets up the check
    // below for a best point without storage.
    freeBestPoint(&ctx->bestPoint);
    // Without slots only the scalars travel.
    saveBestPoint(ctx, x.data(), lambda.data(), c.data(), g.data(), jac.data(), 1.0, 2.0, 3.0);
    Vec untouched = {0, 0, 0};
    // The destination is present but there is no stored array to copy from, so its zeros must
    // survive while the three scalars still arrive.
    restoreBestPoint(ctx, &fe, &oe, &obj, untouched.data(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(untouched, (Vec{0, 0, 0}));
    EXPECT_EQ(fe, 1.0);
    EXPECT_EQ(oe, 2.0);
    EXPECT_EQ(obj, 3.0);
  }
}

}  // namespace
