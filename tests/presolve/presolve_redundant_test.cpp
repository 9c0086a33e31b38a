// Redundant-row detection: parallel rows, dominated rows, the min-hash buckets and the two-row
// feasibility LPs. Every removal is checked against independent oracles: Clp maximises and
// minimises each removed row over the box and the rows kept, random points of the box that
// satisfy the kept rows satisfy the removed ones, and the LP keeps its optimum.
#include <algorithm>
#include <random>
#include <set>

#include "presolve_fixture.h"

namespace {

LpCase box(int n, int m, double lo, double up) {
  LpCase s;
  s.n = n;
  s.m = m;
  s.xlo.assign(n, lo);
  s.xup.assign(n, up);
  s.clo.assign(m, -kInf);
  s.cup.assign(m, kInf);
  s.obj.assign(n, 1.0);
  return s;
}

std::vector<int> removedRows(PresolveHarness &h) {
  std::vector<int> out;
  for (int i = 0; i < h.kc->numCons; ++i)
    if (h.ip().conEliminated[i] != 0 && h.ip().conElimKind[i] == 8) out.push_back(i);
  return out;
}

// Largest (sense 1) or smallest (sense 0) value of row i's linear part over the host box and
// the host rows outside `drop`, by Clp; NaN when Clp proves nothing.
double rowExtreme(const LpCase &lp, int i, int sense, const std::set<int> &drop) {
  std::vector<double> lo, up;
  linearPartBounds(lp, &lo, &up);
  std::vector<int> newIndex(lp.m, -1);
  std::vector<double> clo, cup;
  for (int r = 0; r < lp.m; ++r) {
    if (drop.count(r) != 0) continue;
    newIndex[r] = static_cast<int>(clo.size());
    clo.push_back(lo[r]);
    cup.push_back(up[r]);
  }
  std::vector<std::tuple<int, int, double>> A;
  std::vector<double> obj(lp.n, 0.0);
  for (auto &[r, j, a] : lp.A) {
    if (r == i) obj[j] += a;
    if (newIndex[r] >= 0) A.emplace_back(newIndex[r], j, a);
  }
  return clpOptimum(lp.n, static_cast<int>(clo.size()), lp.xlo, lp.xup, clo, cup, obj, A, sense);
}

// Every removed row is implied by the rows kept and the box: each finite side holds at the
// extreme of the row over them.
void expectRemovedRowsImplied(const LpCase &lp, const std::vector<int> &removed, const std::string &what) {
  std::set<int> drop(removed.begin(), removed.end());
  std::vector<double> lo, up;
  linearPartBounds(lp, &lo, &up);
  for (int i : removed) {
    if (up[i] < kInf) {
      double mx = rowExtreme(lp, i, 1, drop);
      ASSERT_FALSE(std::isnan(mx)) << what << " row " << i;
      EXPECT_LE(mx, up[i] + 1e-7 * std::max(1.0, std::fabs(up[i]))) << what << " upper side of row " << i;
    }
    if (lo[i] > -kInf) {
      double mn = rowExtreme(lp, i, 0, drop);
      ASSERT_FALSE(std::isnan(mn)) << what << " row " << i;
      EXPECT_GE(mn, lo[i] - 1e-7 * std::max(1.0, std::fabs(lo[i]))) << what << " lower side of row " << i;
    }
  }
}

// Brute force: random points of the (finite) box that satisfy every kept row satisfy every
// removed row. Returns the number of such points seen.
int checkRandomPoints(const LpCase &lp, const std::vector<int> &removed, std::mt19937 &gen, int samples,
                      const std::string &what) {
  std::vector<double> lo, up;
  linearPartBounds(lp, &lo, &up);
  std::vector<std::vector<std::pair<int, double>>> rows(lp.m);
  for (auto &[r, j, a] : lp.A) rows[r].emplace_back(j, a);
  std::vector<char> isRemoved(lp.m, 0);
  for (int i : removed) isRemoved[i] = 1;
  int seen = 0;
  std::vector<double> x(lp.n);
  for (int t = 0; t < samples; ++t) {
    for (int j = 0; j < lp.n; ++j) {
      // Half the coordinates at a bound: vertices and faces are where rows bind.
      std::uniform_real_distribution<double> u(lp.xlo[j], lp.xup[j]);
      int pick = static_cast<int>(gen() % 4);
      x[j] = pick == 0 ? lp.xlo[j] : (pick == 1 ? lp.xup[j] : u(gen));
    }
    auto value = [&](int i) {
      double v = 0;
      for (auto &[j, a] : rows[i]) v += a * x[j];
      return v;
    };
    bool keptOk = true;
    for (int i = 0; i < lp.m && keptOk; ++i) {
      if (isRemoved[i]) continue;
      double v = value(i);
      if (v < lo[i] - 1e-9 || v > up[i] + 1e-9) keptOk = false;
    }
    if (!keptOk) continue;
    ++seen;
    for (int i : removed) {
      double v = value(i);
      EXPECT_GE(v, lo[i] - 1e-7 * std::max(1.0, std::fabs(lo[i]))) << what << " row " << i;
      EXPECT_LE(v, up[i] + 1e-7 * std::max(1.0, std::fabs(up[i]))) << what << " row " << i;
    }
  }
  return seen;
}

}  // namespace

TEST(RedundantRows, LevelZeroLooksForNothing) {
  LpCase s = box(2, 2, 0, 10);
  s.clo = {1, 4};
  s.A = {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 2}};
  PresolveHarness h(s);
  h.kc->pre_redundancylevel = 0;
  ASSERT_EQ(h.run(), 0);
  EXPECT_EQ(h.rec()->redundantRows, nullptr);
  EXPECT_TRUE(removedRows(h).empty());
}

TEST(RedundantRows, SmallCasesRemoveExactlyTheImpliedRows) {
  struct Case {
    const char *what;
    int level;
    std::vector<double> xlo, xup, clo, cup, cconst;
    std::vector<std::tuple<int, int, double>> A;
    std::vector<int> removed;
  };
  const double I = kInf;
  std::vector<Case> cases = {
      // x + y >= 1 is implied by 2x + 2y >= 4.
      {"parallel", 1, {0, 0}, {10, 10}, {1, 4}, {I, I}, {}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 2}}, {0}},
      // Infinite sides are no sides: of x + y >= 1 and x + y >= 2 only the first goes (the
      // second's upper side is not 'implied' by an equal infinite one).
      {"parallel one-sided", 1, {0, 0}, {10, 10}, {1, 2}, {I, I}, {}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}, {0}},
      // Rows with constant terms are judged by their linear parts: x + y + 3 >= 4 is x + y >= 1,
      // and 2x + 2y + 10 >= 11 is the weaker x + y >= 0.5.
      {"parallel with constants", 1, {0, 0}, {10, 10}, {4, 11}, {I, I}, {3, 10},
       {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 2}}, {1}},
      // Two equal equalities: one goes.
      {"parallel equalities", 1, {0, 0, 0}, {10, 10, 10}, {3, 6}, {3, 6}, {},
       {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 2}, {1, 1, 2}, {1, 2, 2}}, {1}},
      // Inconsistent parallel equalities stay for the solver to see.
      {"inconsistent equalities", 1, {0, 0, 0}, {10, 10, 10}, {3, 7}, {3, 7}, {},
       {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 2}, {1, 1, 2}, {1, 2, 2}}, {}},
      // A ranged row parallel to an equality whose value lies in its range: 1 <= x + y <= 6
      // holds wherever 2x + 2y = 4 does, and goes (in either order of the two rows).
      {"equality inside a parallel ranged row", 1, {0, 0}, {10, 10}, {1, 4}, {6, 4}, {},
       {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 2}}, {0}},
      {"ranged row after the equality", 1, {0, 0}, {10, 10}, {4, 1}, {4, 6}, {},
       {{0, 0, 2}, {0, 1, 2}, {1, 0, 1}, {1, 1, 1}}, {1}},
      // ... at the end of its range: 1 <= x + y <= 6 with 2x + 2y = 2 (its slack has no interior).
      {"equality at a ranged row's bound", 1, {0, 0}, {10, 10}, {1, 2}, {6, 2}, {},
       {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 2}}, {0}},
      // An equality outside the parallel row's range: the pair is inconsistent and both stay.
      {"equality outside a parallel ranged row", 1, {0, 0}, {10, 10}, {1, 14}, {6, 14}, {},
       {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 2}}, {}},
      // Packing: x + y <= 5 is implied by x + 2y <= 4 over x, y >= 0.
      {"dominated packing", 1, {0, 0}, {10, 10}, {-I, -I}, {4, 5}, {}, {{0, 0, 1}, {0, 1, 2}, {1, 0, 1}, {1, 1, 1}},
       {1}},
      // Covering: 2x + y >= 3 is implied by x + y >= 4.
      {"dominated covering", 1, {0, 0}, {10, 10}, {4, 3}, {I, I}, {}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 1}},
       {1}},
      // Non-positive rows with negative upper bounds: -2x - y <= -3 is implied by -x - y <= -4.
      {"dominated non-positive", 1, {0, 0}, {10, 10}, {-I, -I}, {-4, -3}, {},
       {{0, 0, -1}, {0, 1, -1}, {1, 0, -2}, {1, 1, -1}}, {1}},
      // A covering side implies the upper side of a non-positive row. A lower-only and an
      // upper-only row meet in a bucket only through a first row with both sides (row 0,
      // itself implied by the box).
      {"dominated mixed signs", 1, {0, 0}, {10, 10}, {-100, 4, -I}, {100, I, -3}, {},
       {{0, 0, 1}, {0, 1, 3}, {1, 0, 1}, {1, 1, 1}, {2, 0, -2}, {2, 1, -1}}, {2}},
      // x + 3y <= 5 is not implied by x + y <= 4 (x = 0, y = 4), nor the reverse.
      {"not dominated", 1, {0, 0}, {10, 10}, {-I, -I}, {4, 5}, {}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 3}}, {}},
      // With x >= -1 the packing argument fails: x + y reaches 7 on x + 2y <= 4.
      {"negative lower bound", 1, {-1, 0}, {10, 10}, {-I, -I}, {4, 5}, {},
       {{0, 0, 1}, {0, 1, 2}, {1, 0, 1}, {1, 1, 1}}, {}},
      // A zero coefficient is no coefficient: x + y + 0z <= 1e10 does not bound z, so it does
      // not imply x + y + z <= 1e10 (z may reach 1e12).
      {"zero coefficient, large bounds", 1, {0, 0, 0}, {1e12, 1e12, 1e12}, {-I, -I}, {1e10, 1e10}, {},
       {{0, 0, 1}, {0, 1, 1}, {0, 2, 0}, {1, 0, 1}, {1, 1, 1}, {1, 2, 1}}, {}},
      // A covering row with a column the other lacks implies nothing of it.
      {"covering needs every column", 1, {0, 0, 0}, {10, 10, 10}, {4, 3}, {I, I}, {},
       {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 2}, {1, 1, 1}, {1, 2, 0}}, {}},
      // Mixed signs need the LP: x - y <= 9 follows from x + y <= 3 (x <= 3), found only at
      // levels 2 and 3.
      {"mixed signs, level 1", 1, {0, 0}, {10, 10}, {-I, -I}, {3, 9}, {},
       {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, -1}}, {}},
      {"mixed signs by LP", 2, {0, 0}, {10, 10}, {-I, -I}, {3, 9}, {}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, -1}},
       {1}},
      // The LP finds lower sides too: x - y >= -9 follows from -x - y >= -3 over the box.
      {"lower side by LP", 3, {0, 0}, {10, 10}, {-3, -9}, {I, I}, {}, {{0, 0, -1}, {0, 1, -1}, {1, 0, 1}, {1, 1, -1}},
       {1}},
      // ... judged by the rows' linear parts: x - y - 2 >= -4 is x - y >= -2, which (0, 3)
      // violates, while x - y >= -4 would be implied.
      {"LP with constants", 3, {0, 0}, {10, 10}, {-3, -4}, {I, I}, {0, -2},
       {{0, 0, -1}, {0, 1, -1}, {1, 0, 1}, {1, 1, -1}}, {}},
      // Not implied: x - y <= 2 is cut by (3, 0).
      {"LP proves nothing", 3, {0, 0}, {10, 10}, {-I, -I}, {3, 2}, {}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, -1}},
       {}},
  };
  for (const Case &c : cases) {
    LpCase s = box(static_cast<int>(c.xlo.size()), static_cast<int>(c.clo.size()), 0, 0);
    s.xlo = c.xlo;
    s.xup = c.xup;
    s.clo = c.clo;
    s.cup = c.cup;
    s.cconst = c.cconst;
    s.A = c.A;
    PresolveHarness h(s);
    h.kc->pre_redundancylevel = c.level;
    h.kc->presolveop_tighten = 0;
    ASSERT_EQ(h.run(), 0) << c.what << "\n" << h.out;
    std::vector<int> removed = removedRows(h);
    EXPECT_EQ(removed, c.removed) << c.what << "\n" << h.out;
    for (int i : removed) {
      std::string line = "Quembra presolve detected redundant constraint c[" + std::to_string(i) + "].\n";
      EXPECT_NE(h.out.find(line), std::string::npos) << c.what;
    }
    expectRemovedRowsImplied(s, removed, c.what);
    int st1 = -1, st2 = -1;
    double want = clpOptimum(s, &st1), got = presolvedOptimum(h, s, &st2);
    EXPECT_EQ(st1, st2) << c.what;
    if (st1 == 0) {
      EXPECT_NEAR(got, want, 1e-9) << c.what;
    }
  }
}

TEST(RedundantRows, BucketsHoldAtMostHMinusOneRows) {
  // 100 rows x + y >= k, k = 1..100, all with one column set: they fall into the buckets in
  // order, h - 1 to a bucket, and in each bucket all rows but the one with the largest bound
  // are found parallel and removed. Level 1: 20 buckets of 4 rows take 80 rows and remove 60.
  // Level 3: 40 buckets of 9 rows take all 100 in 12 buckets and remove 100 - 12.
  struct Case {
    int level, removed;
  } cases[] = {{1, 60}, {2, 60}, {3, 88}};
  for (const Case &c : cases) {
    LpCase s = box(2, 100, 0, 1000);
    for (int i = 0; i < 100; ++i) {
      s.clo[i] = i + 1;
      s.A.emplace_back(i, 0, 1.0);
      s.A.emplace_back(i, 1, 1.0);
    }
    PresolveHarness h(s);
    h.kc->pre_redundancylevel = c.level;
    ASSERT_EQ(h.run(), 0);
    std::vector<int> removed = removedRows(h);
    EXPECT_EQ(static_cast<int>(removed.size()), c.removed) << "level " << c.level << ::testing::PrintToString(removed);
    EXPECT_EQ(h.ip().mInternal, 100 - c.removed);
    EXPECT_EQ(std::count(removed.begin(), removed.end(), 99), 0);  // the strongest row stays
    EXPECT_NEAR(presolvedOptimum(h, s), clpOptimum(s), 1e-9);
  }
}

TEST(RedundantRows, RowsWithDifferentColumnsShareNoBucket) {
  // Rows on {x0, x1} and rows on {x2, x3} alternate; the bucket's first row decides, so the
  // two families never meet, and each family keeps its strongest row.
  LpCase s = box(4, 8, 0, 100);
  for (int i = 0; i < 8; ++i) {
    int base = i % 2 == 0 ? 0 : 2;
    s.clo[i] = i + 1;
    s.A.emplace_back(i, base, 1.0);
    s.A.emplace_back(i, base + 1, 1.0);
  }
  PresolveHarness h(s);
  h.kc->pre_redundancylevel = 1;
  ASSERT_EQ(h.run(), 0);
  EXPECT_EQ(removedRows(h), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_NEAR(presolvedOptimum(h, s), clpOptimum(s), 1e-9);
}

TEST(RedundantRows, LpColumnLimit) {
  // n = 50: at levels 1 and 2 the LP has 20 columns, at level 3 it has 40. Rows over k columns
  // (all in [0, 100]): s = sum x <= 5 and r = (first half) - (second half) <= 100; r is implied
  // by s only through an LP, which is solved when the pair's columns fit.
  struct Case {
    int level, k;
    bool removed;
  } cases[] = {{1, 20, false}, {2, 20, true}, {2, 21, false}, {3, 21, true}, {3, 40, true}, {3, 41, false}};
  for (const Case &c : cases) {
    LpCase s = box(50, 2, 0, 100);
    s.cup = {5, 100};
    for (int j = 0; j < c.k; ++j) {
      s.A.emplace_back(0, j, 1.0);
      s.A.emplace_back(1, j, j < c.k / 2 ? 1.0 : -1.0);
    }
    PresolveHarness h(s);
    h.kc->pre_redundancylevel = c.level;
    h.kc->presolveop_tighten = 0;
    ASSERT_EQ(h.run(), 0);
    std::vector<int> removed = removedRows(h);
    EXPECT_EQ(removed == std::vector<int>{1}, c.removed) << c.level << " " << c.k;
    if (c.removed) expectRemovedRowsImplied(s, removed, "column limit");
  }
}

TEST(RedundantRows, RandomModelsAgainstOracles) {
  // Random LPs built around a feasible point, with rows derived from others so that some are
  // implied: scaled copies with looser bounds, packing and covering rows over non-negative
  // variables, rows bounded by their maximum over the model, and rows with constant terms.
  int removedTotal[4] = {0, 0, 0, 0};
  int pointsSeen = 0;
  for (int seed = 1; seed <= 40; ++seed) {
    std::mt19937 gen(static_cast<unsigned>(seed));
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); };
    auto coin = [&](double p) { return uni(0, 1) < p; };
    LpCase s;
    s.n = 5 + static_cast<int>(gen() % 5);
    const bool nonnegBox = coin(0.7);
    for (int j = 0; j < s.n; ++j) {
      s.xlo.push_back(nonnegBox ? 0.0 : (coin(0.5) ? -2.0 : 0.0));
      s.xup.push_back(coin(0.5) ? 5.0 : 10.0);
      s.obj.push_back(std::round(uni(-3, 3)));
    }
    std::vector<double> xs(s.n);
    for (int j = 0; j < s.n; ++j) xs[j] = uni(s.xlo[j], s.xup[j]);
    std::vector<std::vector<double>> rows;  // dense linear parts
    std::vector<double> lo, up;
    auto act = [&](const std::vector<double> &a) {
      double v = 0;
      for (int j = 0; j < s.n; ++j) v += a[j] * xs[j];
      return v;
    };
    const int base = 3 + static_cast<int>(gen() % 4);
    for (int r = 0; r < base; ++r) {
      std::vector<double> a(s.n, 0.0);
      const bool oneSigned = coin(0.5);
      for (int j = 0; j < s.n; ++j)
        if (coin(0.6)) a[j] = oneSigned ? std::round(uni(1, 4)) : std::round(uni(-3, 3));
      double v = act(a);
      int kind = static_cast<int>(gen() % 3);  // 0 lower, 1 upper, 2 ranged
      lo.push_back(kind == 1 ? -kInf : v - uni(0, 3));
      up.push_back(kind == 0 ? kInf : v + uni(0, 3));
      rows.push_back(a);
    }
    const int derived = 3 + static_cast<int>(gen() % 5);
    for (int d = 0; d < derived; ++d) {
      int k = static_cast<int>(gen() % base);
      std::vector<double> a = rows[k];
      double l = -kInf, u = kInf;
      switch (gen() % 4) {
        case 0: {  // a scaled copy, looser or tighter
          double t = coin(0.5) ? 2.0 : 0.5, slack = coin(0.5) ? 0.0 : uni(-1, 2);
          for (double &v : a) v *= t;
          if (lo[k] > -kInf) l = t * lo[k] - slack;
          else u = t * up[k] + slack;
          break;
        }
        case 1: {  // larger coefficients on a covering side, smaller on a packing side
          bool cover = lo[k] > -kInf;
          for (double &v : a)
            if (v != 0) v *= cover == (v > 0) ? uni(1, 2) : uni(0.3, 1);
          if (cover) l = lo[k] * uni(0.5, 1);
          else u = up[k] * uni(1, 1.5);
          break;
        }
        case 2: {  // a random row bounded by its extreme over the model so far
          for (int j = 0; j < s.n; ++j) a[j] = coin(0.6) ? std::round(uni(-3, 3)) : 0.0;
          LpCase part = s;
          part.m = static_cast<int>(rows.size());
          part.clo = lo;
          part.cup = up;
          part.A.clear();
          for (int r = 0; r < part.m; ++r)
            for (int j = 0; j < s.n; ++j)
              if (rows[r][j] != 0) part.A.emplace_back(r, j, rows[r][j]);
          part.obj = a;
          part.goal = 1;
          int st = -1;
          double mx = clpOptimum(part, &st);
          if (st != 0) continue;
          u = mx + (coin(0.5) ? 0.0 : uni(0, 1));
          break;
        }
        default: {  // a row the model does not imply
          for (int j = 0; j < s.n; ++j) a[j] = coin(0.6) ? std::round(uni(-3, 3)) : 0.0;
          u = act(a) + uni(0, 1);
          break;
        }
      }
      // Every row holds at the point the model was built around: the model stays feasible.
      if (l > -kInf) l = std::min(l, act(a));
      if (u < kInf) u = std::max(u, act(a));
      rows.push_back(a);
      lo.push_back(l);
      up.push_back(u);
    }
    // Shuffle the rows and give some of them constant terms.
    std::vector<int> order(rows.size());
    for (size_t r = 0; r < order.size(); ++r) order[r] = static_cast<int>(r);
    std::shuffle(order.begin(), order.end(), gen);
    s.m = static_cast<int>(rows.size());
    s.cconst.assign(s.m, 0.0);
    for (int r = 0; r < s.m; ++r) {
      const int q = order[r];
      double c = coin(0.3) ? std::round(uni(-5, 5)) : 0.0;
      s.cconst[r] = c;
      s.clo.push_back(lo[q] > -kInf ? lo[q] + c : -kInf);
      s.cup.push_back(up[q] < kInf ? up[q] + c : kInf);
      for (int j = 0; j < s.n; ++j)
        if (rows[q][j] != 0) s.A.emplace_back(r, j, rows[q][j]);
    }
    for (int level = 1; level <= 3; ++level) {
      const std::string what = "seed " + std::to_string(seed) + " level " + std::to_string(level);
      PresolveHarness h(s);
      h.kc->pre_redundancylevel = level;
      ASSERT_EQ(h.run(), 0) << what << "\n" << h.out;
      int st = -1;
      double want = clpOptimum(s, &st);
      ASSERT_EQ(st, 0) << what;
      std::vector<int> removed = removedRows(h);
      removedTotal[level] += static_cast<int>(removed.size());
      expectRemovedRowsImplied(s, removed, what);
      pointsSeen += checkRandomPoints(s, removed, gen, 400, what);
      int st2 = -1;
      double got = presolvedOptimum(h, s, &st2);
      ASSERT_EQ(st2, 0) << what;
      EXPECT_NEAR(got, want, 1e-7 * std::max(1.0, std::fabs(want))) << what;
    }
  }
  // The models do exercise the detection, and the random points do reach the feasible sets.
  EXPECT_GT(removedTotal[1], 0);
  EXPECT_GT(removedTotal[3], removedTotal[1]);
  EXPECT_GT(pointsSeen, 0);
}

TEST(RedundantRows, OutOfMemoryAnywhereLeavesAUsableContext) {
  // The k-th allocation of presolve fails: every run ends with 0 or -503, and a later run
  // without the failure gives the same rows removed as an undisturbed one.
  LpCase s = box(4, 6, 0, 10);
  s.clo = {1, 4, -kInf, -kInf, 2, -kInf};
  s.cup = {kInf, kInf, 3, 9, kInf, 7};
  s.A = {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 2}, {2, 2, 1}, {2, 3, 2}, {3, 2, 1},
         {3, 3, -1}, {4, 0, 1}, {4, 3, 1}, {5, 0, 1}, {5, 1, 1}, {5, 3, 1}};
  std::vector<int> expected;
  {
    PresolveHarness h(s);
    h.kc->pre_redundancylevel = 3;
    ASSERT_EQ(h.run(), 0);
    expected = removedRows(h);
  }
  ASSERT_FALSE(expected.empty());
  bool finished = false;
  for (int64_t k = 1; k < 2000 && !finished; ++k) {
    PresolveHarness h(s);
    h.kc->pre_redundancylevel = 3;
    h.failAt = k;
    int rc = h.run();
    ASSERT_TRUE(rc == 0 || rc == -503) << "k=" << k << " rc=" << rc;
    if (rc == 0) {
      finished = true;
      EXPECT_EQ(removedRows(h), expected);
      continue;
    }
    h.failAt = 0;
    ASSERT_EQ(h.run(), 0) << "k=" << k << "\n" << h.out;
    EXPECT_EQ(removedRows(h), expected) << "k=" << k;
  }
  EXPECT_TRUE(finished);
}
