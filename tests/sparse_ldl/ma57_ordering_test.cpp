// Pivot orders of MA57AD: choice 3 (the MA27 form's minimum degree on its pattern) against the
// MA27 analysis itself, and the dense-row passes of the approximate minimum degree ordering
// against eliminating the dense variables last, measured by a brute-force symbolic elimination.
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "ma27_harness.h"
#include "sparse_ldl/ma57_harness.h"
#include "sparse_ldl/ma57_internal.h"

namespace {

using ldltest::Coo;
using ldltest::Ma57Run;

// Entries of L (diagonal included) in the columns of the variables eliminated, in the given
// order (order[k] = 0-based variable eliminated k-th), by explicit elimination graphs.
int64_t symbolicFactorEntries(const Coo &a, const std::vector<int64_t> &order) {
  const int64_t n = a.n;
  std::vector<std::set<int64_t>> adj(static_cast<size_t>(n));
  for (int64_t k = 0; k < a.ne(); ++k) {
    int64_t i = a.irn[k] - 1, j = a.jcn[k] - 1;
    if (i < 0 || j < 0 || i >= n || j >= n || i == j) continue;
    adj[i].insert(j);
    adj[j].insert(i);
  }
  std::vector<char> gone(static_cast<size_t>(n), 0);
  int64_t entries = 0;
  for (int64_t v : order) {
    std::vector<int64_t> nb;
    for (int64_t x : adj[v])
      if (!gone[x]) nb.push_back(x);
    entries += 1 + static_cast<int64_t>(nb.size());
    for (size_t p = 0; p < nb.size(); ++p)
      for (size_t q = p + 1; q < nb.size(); ++q) {
        adj[nb[p]].insert(nb[q]);
        adj[nb[q]].insert(nb[p]);
      }
    gone[v] = 1;
  }
  return entries;
}

// The pivot sequence of an analysis (KEEP(1..N) holds positions).
std::vector<int64_t> pivotSequence(const Ma57Run &r) {
  std::vector<int64_t> order(static_cast<size_t>(r.n));
  for (int64_t i = 0; i < r.n; ++i) order[r.KEEP[i] - 1] = i;
  return order;
}

// The same sequence with the given variables (0-based) moved to the end, in their order.
std::vector<int64_t> withLast(const std::vector<int64_t> &order, const std::set<int64_t> &last) {
  std::vector<int64_t> out;
  for (int64_t v : order)
    if (!last.count(v)) out.push_back(v);
  for (int64_t v : order)
    if (last.count(v)) out.push_back(v);
  return out;
}

void expectSolvesLikeLapack(Ma57Run &r) {
  int pos = 0, neg = 0, zero = 0;
  ldltest::lapackInertia(r.a, &pos, &neg, &zero);
  ASSERT_EQ(zero, 0) << "test matrix unexpectedly singular";
  ASSERT_EQ(r.factorGrowing(), 0);
  EXPECT_EQ(r.INFO[23], neg);
  std::vector<double> b(static_cast<size_t>(r.n));
  for (int64_t i = 0; i < r.n; ++i) b[i] = 1.0 + static_cast<double>(i % 5);
  std::vector<double> x = b;
  ASSERT_EQ(r.solve(&x), 0);
  EXPECT_LE(ldltest::relativeResidual(r.a, x.data(), b.data()), 1e-10);
}

Ma27Pattern toPattern(const Coo &a) {
  Ma27Pattern p;
  p.n = a.n;
  p.irn = a.irn;
  p.icn = a.jcn;
  p.val = a.val;
  return p;
}

// ---- choice 3 ------------------------------------------------------------------------------

struct PatternCase {
  const char *name;
  Coo a;
};

std::vector<PatternCase> ma27Patterns() {
  std::vector<PatternCase> cases;
  std::mt19937 rng(31);
  cases.push_back({"kkt", ldltest::randomKkt(60, 25, 0.08, rng)});
  int neg = 0;
  cases.push_back({"dominant", ldltest::randomDominant(120, 0.04, rng, &neg)});
  {
    Coo a;  // arrow with two hubs
    a.n = 80;
    for (int i = 1; i <= 80; ++i) {
      a.add(i, i, 10.0);
      if (i != 7 && i != 50) {
        a.add(i, 7, 1.0);
        a.add(50, i, 1.0);
      }
    }
    cases.push_back({"arrow", a});
  }
  {
    Coo a;  // full pattern
    a.n = 9;
    for (int i = 1; i <= 9; ++i)
      for (int j = 1; j <= i; ++j) a.add(i, j, i == j ? 20.0 : 1.0);
    cases.push_back({"full", a});
  }
  {
    Coo a = ldltest::randomKkt(30, 10, 0.2, rng);  // out-of-range entries, duplicates, both triangles
    a.add(0, 3, 1.0);
    a.add(5, 41, 1.0);
    a.add(a.jcn[3], a.irn[3], 0.5);
    a.add(a.irn[3], a.jcn[3], 0.5);
    cases.push_back({"messy", a});
  }
  {
    Coo a = ldltest::randomDominant(50, 0.1, rng, &neg);  // a variable with no entry
    Coo b;
    b.n = a.n;
    for (int64_t k = 0; k < a.ne(); ++k)
      if (a.irn[k] != 20 && a.jcn[k] != 20) b.add(a.irn[k], a.jcn[k], a.val[k]);
    cases.push_back({"empty variable", b});
  }
  return cases;
}

TEST(Ma57OrderingChoice3, SameTreeAsTheMa27Analysis) {
  for (PatternCase &c : ma27Patterns()) {
    SCOPED_TRACE(c.name);
    Ma27Pattern p = toPattern(c.a);
    Ma27Run r27;
    r27.icntl[4] = 1;  // amalgamation only where a son's front fits exactly
    ASSERT_GE(r27.analyse(p), 0);
    Ma57Run r57(c.a);
    r57.ICNTL[5] = 3;
    r57.ICNTL[11] = 1;  // the same amalgamation rule
    ASSERT_GE(r57.analyse(), 0);
    const int64_t n = c.a.n;
    EXPECT_EQ(r57.INFO[35], 3);
    // warnings as the MA27 form gives them: out-of-range entries in INFO(2), no duplicate count
    EXPECT_EQ(r57.INFO[0], r27.info[0]);
    EXPECT_EQ(r57.INFO[1], r27.info[1]);
    EXPECT_EQ(r57.INFO[2], 0);
    EXPECT_EQ(r57.INFO[3], 0);
    // the same steps: each MA27 step is one MA57 node with the same variables, front and sons
    const int64_t nsteps = r27.nsteps;
    ASSERT_EQ(r57.KEEP[n], nsteps);
    EXPECT_EQ(r57.INFO[4], r27.info[6]);  // entries of the factors
    std::vector<int64_t> stepOfPosition;
    for (int64_t s = 0; s < nsteps; ++s)
      for (int64_t k = 0; k < r27.ikeep[n + s]; ++k) stepOfPosition.push_back(s);
    ASSERT_EQ(static_cast<int64_t>(stepOfPosition.size()), n);
    std::map<int64_t, int64_t> nodeOfStep;
    for (int64_t i = 0; i < n; ++i) {
      int64_t s = stepOfPosition[r27.ikeep[i] - 1];
      int64_t node = r57.KEEP[2 * n + 42 + i];
      auto it = nodeOfStep.emplace(s, node).first;
      EXPECT_EQ(it->second, node) << "variable " << i + 1 << " is in another node";
    }
    ASSERT_EQ(static_cast<int64_t>(nodeOfStep.size()), nsteps);
    const int64_t liw = r27.liw;
    for (auto [s, node] : nodeOfStep) {
      EXPECT_EQ(r57.IWORK[n + node - 1], r27.iw[liw - n + s]) << "front of step " << s + 1;
      EXPECT_EQ(r57.KEEP[3 * n + 42 + node - 1], r27.ikeep[2 * n + s]) << "sons of step " << s + 1;
    }
  }
}

TEST(Ma57OrderingChoice3, FactorsPassTheOraclesAndCompressionsDoNotChangeTheOrder) {
  std::mt19937 rng(8);
  for (int trial = 0; trial < 4; ++trial) {
    Coo a = ldltest::randomKkt(150 + 40 * trial, 60, 0.05, rng);
    Ma57Run wide(a);
    wide.ICNTL[5] = 3;
    wide.LKEEP = 4 * ma57MinKeepLength(wide.n, wide.ne);
    wide.KEEP.assign(static_cast<size_t>(wide.LKEEP), 0);
    wide.IWORK.assign(static_cast<size_t>(5 * wide.n), 0);
    MA57AD(&wide.n, &wide.ne, wide.a.irn.data(), wide.a.jcn.data(), &wide.LKEEP, wide.KEEP.data(),
           wide.IWORK.data(), wide.ICNTL, wide.INFO, wide.RINFO);
    ASSERT_EQ(wide.INFO[0], 0);
    EXPECT_EQ(wide.INFO[12], 0);  // room enough: no compression
    Ma57Run tight(a);
    tight.ICNTL[5] = 3;
    ASSERT_EQ(tight.analyse(), 0);
    EXPECT_GT(tight.INFO[12], 0) << "trial " << trial;
    EXPECT_TRUE(std::equal(tight.KEEP.begin(), tight.KEEP.begin() + tight.n, wide.KEEP.begin()));
    expectSolvesLikeLapack(tight);
  }
}

// ICNTL(14) from nothing dense to more than everything: the order stays a valid permutation and
// the factors pass the oracles (a ratio of 0 puts every variable into the dense set at once).
TEST(Ma57OrderingChoice3, AnyDenseRatioGivesAValidOrder) {
  // a star of 7 leaves around variable 1, the leaves joined in a path
  Coo a;
  a.n = 8;
  for (int i = 1; i <= 8; ++i) a.add(i, i, 10.0);
  for (int i = 2; i <= 8; ++i) a.add(i, 1, 1.0);
  for (int i = 2; i < 8; ++i) a.add(i + 1, i, 1.0);
  for (int64_t ratio : {0, 30, 50, 70, 100, 250}) {
    Ma57Run r(a);
    r.ICNTL[5] = 3;
    r.ICNTL[13] = ratio;
    ASSERT_EQ(r.analyse(), 0) << "ratio " << ratio;
    std::vector<int64_t> seen(8, 0);
    for (int64_t i = 0; i < 8; ++i) ++seen[r.KEEP[i] - 1];
    for (int64_t k = 0; k < 8; ++k) EXPECT_EQ(seen[k], 1);
    expectSolvesLikeLapack(r);
  }
}

// ---- dense-row passes ----------------------------------------------------------------------

// Factor entries of the choice-2 analysis against eliminating the dense variables together as
// one last front, after the other variables in the same sequence: the entries of the sparse
// columns by symbolic elimination plus k(k+1)/2 for the last front of the k dense variables.
// The analysis is measured both by symbolic elimination of its sequence and by its forecast
// (no amalgamation beyond exact fits, which adds no zeros).
struct DenseComparison {
  int64_t passes = 0;
  int64_t withPasses = 0, forecast = 0;
  int64_t denseLast = 0;
};

DenseComparison compareWithDenseLast(const Coo &a, const std::set<int64_t> &dense) {
  DenseComparison c;
  Ma57Run r(a);
  r.ICNTL[5] = 2;
  r.ICNTL[11] = 1;
  EXPECT_EQ(r.analyse(), 0);
  c.passes = r.INFO[12];
  c.forecast = r.INFO[4];
  std::vector<int64_t> order = pivotSequence(r);
  c.withPasses = symbolicFactorEntries(a, order);
  std::vector<int64_t> last = withLast(order, dense);
  const int64_t k = static_cast<int64_t>(dense.size());
  std::vector<int64_t> sparsePart(last.begin(), last.end() - k);
  c.denseLast = symbolicFactorEntries(a, sparsePart) + k * (k + 1) / 2;
  expectSolvesLikeLapack(r);
  return c;
}

// Rows full after the sparse part is gone: eliminating them last is what the passes keep.
TEST(Ma57DenseRows, FullDenseRowsCostNothingMore) {
  {
    // arrow matrix with three hubs, each joined to every variable
    Coo a;
    a.n = 300;
    const std::set<int64_t> hubs = {4, 150, 299};
    for (int i = 1; i <= a.n; ++i) {
      a.add(i, i, hubs.count(i - 1) ? 1000.0 : 4.0);
      for (int64_t h : hubs)
        if (i - 1 != h && !(hubs.count(i - 1) && i - 1 < h)) a.add(static_cast<int32_t>(h + 1), i, 1.0);
      if (i > 1 && !hubs.count(i - 1) && !hubs.count(i - 2)) a.add(i, i - 1, -1.0);
    }
    DenseComparison c = compareWithDenseLast(a, hubs);
    EXPECT_LE(c.withPasses, c.denseLast);
    EXPECT_LE(c.forecast, c.denseLast);
  }
  {
    // KKT system [H A^T; A 0]: H tridiagonal, A sparse rows plus one row linking every x
    const int nx = 250, m = 40;
    Coo a;
    a.n = nx + m;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.5, 1.5);
    for (int i = 1; i <= nx; ++i) {
      a.add(i, i, 4.0);
      if (i > 1) a.add(i, i - 1, -1.0);
    }
    for (int r = 1; r < m; ++r) {
      const int row = nx + r;
      for (int t = 0; t < 3; ++t) a.add(row, 1 + static_cast<int>((r * 6 + 2 * t) % nx), u(rng));
    }
    const int link = nx + m;
    for (int i = 1; i <= nx; ++i) a.add(link, i, u(rng));
    DenseComparison c = compareWithDenseLast(a, {link - 1});
    EXPECT_LE(c.withPasses, c.denseLast);
    EXPECT_LE(c.forecast, c.denseLast);
  }
}

// The KKT pattern of an LP with a few rows of some thousands of entries each, below the dense
// threshold (fit2d: 25 rows over 10500 columns), analysed with the smallest KEEP: the graph area
// has no tail for the long lists, which then take a block of their own. Scanning those rows in
// full at every pivot took 5.5e9 steps at fit2d's size (1.4 s, 60% of its solve) and takes
// seconds here, while the ordering itself is a matter of milliseconds. The bound is far above
// that, even under the sanitizers.
TEST(Ma57DenseRows, FewLongRowsInATightAreaAreNotScannedAtEveryPivot) {
  const int nx = 48000, m = 25;
  Coo a;
  a.n = nx + m;
  for (int j = 1; j <= nx; ++j) {
    a.add(j, j, 1.0);
    // each column in 8 to 14 distinct rows (steps of 2 modulo 25): every row gets about 21000
    // entries, under the dense threshold
    for (int t = 0; t < 8 + j % 7; ++t) a.add(nx + 1 + (j + 2 * t) % m, j, 1.0);
  }
  for (int r = 1; r <= m; ++r) a.add(nx + r, nx + r, -1e-8);
  Ma57Run run(a);
  run.ICNTL[5] = 2;  // minimum degree with dense-row detection
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_GE(run.analyse(), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(seconds, 3.0);
  std::vector<int64_t> seen(static_cast<size_t>(a.n), 0);
  for (int64_t i = 0; i < a.n; ++i) {
    ASSERT_GE(run.KEEP[i], 1);
    ASSERT_LE(run.KEEP[i], a.n);
    ++seen[run.KEEP[i] - 1];
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), a.n);
}

// Dense rows that do not end up full: each linking variable a_b is joined to every variable of
// its own block (a tridiagonal chain) and to the linking variables of the neighbouring blocks.
// Once the blocks are gone the a_b form a path: no one of them is full, the passes return them
// to the ordinary lists and they are eliminated in fronts of two or three instead of one front
// of all of them.
TEST(Ma57DenseRows, RowsThatAreNotFullReturnToTheOrdinaryLists) {
  const int blocks = 10, size = 100;
  Coo a;
  a.n = blocks * (size + 1);
  std::set<int64_t> dense;
  for (int b = 0; b < blocks; ++b) {
    const int first = b * (size + 1) + 1;  // block variables first .. first+size-1, then a_b
    const int head = first + size;
    dense.insert(head - 1);
    for (int i = first; i < head; ++i) {
      a.add(i, i, 4.0);
      if (i > first) a.add(i, i - 1, -1.0);
      a.add(head, i, 0.5);
    }
    a.add(head, head, 60.0);
    if (b > 0) a.add(head, head - (size + 1), 1.0);
  }
  DenseComparison c = compareWithDenseLast(a, dense);
  EXPECT_GE(c.passes, 1);
  EXPECT_LT(c.withPasses, c.denseLast);
  EXPECT_LT(c.forecast, c.denseLast);
}

}  // namespace

// ---- mean fill (large patterns) ----------------------------------------------------------------

namespace {

// The 5-point Laplacian of a K x K grid, one triangle (positive definite).
Coo gridLaplacian(int K) {
  Coo a;
  a.n = K * K;
  for (int k = 0; k < K * K; ++k) {
    const int i = k / K, j = k % K;
    a.add(k + 1, k + 1, 4.5);
    if (i + 1 < K) a.add(k + K + 1, k + 1, -1.0);
    if (j + 1 < K) a.add(k + 2, k + 1, -1.0);
  }
  return a;
}

}  // namespace

// Above kMeanFillMinOrder the ordering keys its lists by mean fill. Its order must be a complete
// pivot sequence whose factors solve, with the inertia known for the matrix (the control
// problem's saddle point: one negative pivot per constraint), and it must forecast no more work
// than minimum degree (choice 3, the MA27 form's own ordering): a variable that the lists lose
// would only be eliminated with the last element, a front of everything left.
TEST(Ma57MeanFill, LargeMeshPatternsFactorAndSolveInTheMeanFillOrder) {
  const int kControl = 130, kGrid = 230;
  static_assert(3 * kControl * kControl >= kMeanFillMinOrder && kGrid * kGrid >= kMeanFillMinOrder,
                "the cases must reach the mean-fill ordering");
  struct Case {
    const char *name;
    Coo a;
    int64_t negatives;
  } cases[] = {{"control saddle point", ldltest::controlLeastSquares(kControl, 1e-4), kControl * kControl},
               {"grid Laplacian", gridLaplacian(kGrid), 0}};
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Ma57Run r(c.a);
    ASSERT_GE(r.analyse(), 0);
    std::vector<int64_t> pos(r.KEEP.begin(), r.KEEP.begin() + r.n);
    std::sort(pos.begin(), pos.end());
    for (int64_t i = 0; i < r.n; ++i) ASSERT_EQ(pos[i], i + 1);
    Ma57Run md(c.a);
    md.ICNTL[5] = 3;
    ASSERT_GE(md.analyse(), 0);
    EXPECT_LE(r.RINFO[1], md.RINFO[1]);
    EXPECT_LE(r.INFO[4], md.INFO[4]);
    ASSERT_EQ(r.factorGrowing(), 0);
    EXPECT_EQ(r.INFO[23], c.negatives);
    EXPECT_EQ(r.INFO[24], r.n);
    std::vector<double> b(static_cast<size_t>(r.n));
    for (int64_t i = 0; i < r.n; ++i) b[i] = 1.0 + static_cast<double>(i % 7);
    std::vector<double> x = b;
    ASSERT_EQ(r.solve(&x), 0);
    EXPECT_LE(ldltest::relativeResidual(r.a, x.data(), b.data()), 1e-12);
  }
}
