// The cut-generator bridge and the raw-array separations: hand-over format, the right-hand-side
// filter, the clique generator's tolerances (fractionality and minimum violation separately),
// zero-half cuts of integer rows, and the failure paths (exceptions of any type, allocations that
// fail: result 0, nothing written, nothing leaked).
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#include <CoinError.hpp>
#include <OsiCuts.hpp>
#include <OsiRowCut.hpp>

#include "cuts/cgl_separation.h"
#include "cuts/cut_bridge.h"

namespace {

// Rows of a small problem in the bridge's format.
struct Rows {
  std::vector<int> starts, lengths, cols;
  std::vector<double> coefs, rhs;
  std::vector<char> senses;
  void add(std::vector<int> c, std::vector<double> a, double r, char s = 'L') {
    starts.push_back(static_cast<int>(cols.size()));
    lengths.push_back(static_cast<int>(c.size()));
    cols.insert(cols.end(), c.begin(), c.end());
    coefs.insert(coefs.end(), a.begin(), a.end());
    rhs.push_back(r);
    senses.push_back(s);
  }
  int m() const { return static_cast<int>(rhs.size()); }
  int nnz() const { return static_cast<int>(cols.size()); }
};

struct Out {
  int count = -7, nnz = -7;
  int *starts = nullptr, *lengths = nullptr, *cols = nullptr;
  double *coefs = nullptr, *rhs = nullptr;
  char *senses = nullptr;
  ~Out() { release(); }
  void release() {
    free(starts);
    free(lengths);
    free(cols);
    free(coefs);
    free(rhs);
    free(senses);
    starts = lengths = cols = nullptr;
    coefs = rhs = nullptr;
    senses = nullptr;
  }
  bool untouched() const {
    return nnz == -7 && starts == nullptr && lengths == nullptr && cols == nullptr && coefs == nullptr &&
           rhs == nullptr && senses == nullptr;
  }
  // Cut k as a sorted set of (column, coefficient).
  std::vector<std::pair<int, double>> cut(int k) const {
    std::vector<std::pair<int, double>> v;
    for (int p = starts[k]; p < starts[k] + lengths[k]; ++p) v.emplace_back(cols[p], coefs[p]);
    std::sort(v.begin(), v.end());
    return v;
  }
};

int clique(const Rows &r, const std::vector<double> &x, const std::vector<int> &types, double minViol, Out &o,
           double fracTol = 0x1p-52, double inf = 1e20) {
  const int n = static_cast<int>(x.size());
  std::vector<double> lo(static_cast<size_t>(n), 0.0), up(static_cast<size_t>(n), 1.0);
  return CUTSgenerateClique(r.m(), n, r.nnz(), r.starts.data(), r.lengths.data(), r.cols.data(), fracTol, inf,
                            minViol, r.coefs.data(), lo.data(), up.data(), r.rhs.data(), r.senses.data(), x.data(),
                            types.data(), 0, &o.count, &o.nnz, &o.starts, &o.lengths, &o.cols, &o.coefs, &o.rhs,
                            &o.senses);
}

Rows triangle() {
  Rows r;
  r.add({0, 1}, {1, 1}, 1);
  r.add({1, 2}, {1, 1}, 1);
  r.add({0, 2}, {1, 1}, 1);
  return r;
}

bool hasCutOver(const Out &o, std::set<int> cols) {
  for (int k = 0; k < o.count; ++k) {
    std::set<int> c;
    for (const auto &e : o.cut(k)) c.insert(e.first);
    if (c == cols) return true;
  }
  return false;
}

TEST(CliqueBridge, TriangleGivesTheCliqueCutAtHalves) {
  Out o;
  ASSERT_EQ(clique(triangle(), {0.5, 0.5, 0.5}, {1, 1, 1}, 0.001, o), 1);
  ASSERT_GE(o.count, 1);
  EXPECT_TRUE(hasCutOver(o, {0, 1, 2}));
  for (int k = 0; k < o.count; ++k) {
    EXPECT_EQ(o.rhs[k], 1.0);
    EXPECT_EQ(o.senses[k], 'L');
    for (const auto &e : o.cut(k)) EXPECT_EQ(e.second, 1.0);
  }
  // Starts are the running sums of the lengths.
  int p = 0;
  for (int k = 0; k < o.count; ++k) {
    EXPECT_EQ(o.starts[k], p);
    p += o.lengths[k];
  }
  EXPECT_EQ(o.nnz, p);
}

// The minimum violation decides alone which cliques become cuts: 0.3335 * 3 = 1.0005 reaches
// 1 + (-1) but not 1.001; 0.334 * 3 = 1.002 reaches both.
TEST(CliqueBridge, MinimumViolationIsUsedUnchanged) {
  struct Case {
    double xv, minViol;
    bool cut;
  } cases[] = {{0.3335, 0.001, false}, {0.3335, -1.0, true}, {0.334, 0.001, true}, {0.334, -1.0, true},
               {0.2, -1.0, true}, {0.2, 0.001, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.xv << " minViol " << c.minViol);
    Out o;
    const int r = clique(triangle(), {c.xv, c.xv, c.xv}, {1, 1, 1}, c.minViol, o);
    EXPECT_EQ(r == 1 && hasCutOver(o, {0, 1, 2}), c.cut);
  }
}

// Fractionality is judged with the tolerance passed in, not with the minimum violation: a binary
// at 1 - 2^-53 is not fractional and takes part in no clique; one at 0.5 does.
TEST(CliqueBridge, FractionalityToleranceIsSeparateFromViolation) {
  Out o;
  clique(triangle(), {1.0 - 0x1p-53, 0.5, 0.5}, {1, 1, 1}, -1.0, o);
  for (int k = 0; k < (o.count > 0 ? o.count : 0); ++k)
    for (const auto &e : o.cut(k)) EXPECT_NE(e.first, 0);
  // A binary at 0.0005 is fractional under 2^-52 even though it is below the minimum violation.
  Out o2;
  ASSERT_EQ(clique(triangle(), {0.0005, 0.5, 0.501}, {1, 1, 1}, 0.001, o2), 1);
  EXPECT_TRUE(hasCutOver(o2, {0, 1, 2}));
}

// Rows that are not clique rows give no clique over their columns.
TEST(CliqueBridge, NonCliqueRowsAreNotUsed) {
  struct Case {
    const char *what;
    double rhs, coef;
  } cases[] = {{"rhs 0.999999", 0.999999, 1.0}, {"coefficient -1", 1.0, -1.0}, {"coefficient 2", 1.0, 2.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Rows r;
    r.add({0, 1}, {1, 1}, 1);
    r.add({1, 2}, {1, 1}, 1);
    r.add({0, 2}, {c.coef, 1}, c.rhs);
    Out o;
    clique(r, {0.5, 0.5, 0.5}, {1, 1, 1}, -1.0, o);
    EXPECT_FALSE(o.count > 0 && hasCutOver(o, {0, 1, 2}));
  }
}

TEST(CliqueBridge, EqualCliquesEnterOnce) {
  Rows r = triangle();
  r.add({0, 1, 2}, {1, 1, 1}, 1);  // the clique is a row too: row and star searches both find it
  Out o;
  ASSERT_EQ(clique(r, {0.5, 0.5, 0.5}, {1, 1, 1}, -1.0, o), 1);
  std::set<std::vector<std::pair<int, double>>> seen;
  for (int k = 0; k < o.count; ++k) EXPECT_TRUE(seen.insert(o.cut(k)).second) << "cut " << k << " repeated";
}

TEST(CliqueBridge, NoCliqueLeavesOutputsUntouched) {
  Rows r;
  r.add({0, 1}, {1, 1}, 1);
  Out o;
  EXPECT_EQ(clique(r, {0.0, 0.0}, {1, 1}, 0.001, o), 0);
  EXPECT_EQ(o.count, 0);
  EXPECT_TRUE(o.untouched());
}

// The right-hand-side filter: a clique cut (rhs 1) passes any bound above 1 and is dropped at 1
// (strict comparison); every cut dropped still gives 1 and six zero-length arrays.
TEST(CliqueBridge, InfiniteBoundFilter) {
  struct Case {
    double inf;
    bool kept;
  } cases[] = {{1e20, true}, {1.0000001, true}, {1.0, false}, {0.5, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.inf);
    Out o;
    ASSERT_EQ(clique(triangle(), {0.5, 0.5, 0.5}, {1, 1, 1}, 0.001, o, 0x1p-52, c.inf), 1);
    if (c.kept) {
      EXPECT_GE(o.count, 1);
    } else {
      EXPECT_EQ(o.count, 0);
      EXPECT_EQ(o.nnz, 0);
      EXPECT_NE(o.starts, nullptr);
      EXPECT_NE(o.lengths, nullptr);
      EXPECT_NE(o.cols, nullptr);
      EXPECT_NE(o.coefs, nullptr);
      EXPECT_NE(o.rhs, nullptr);
      EXPECT_NE(o.senses, nullptr);
    }
  }
}

// ---- zero-half separation on integer rows

struct IntOut {
  int count = 0, nnz = -7;
  int *starts = nullptr, *lengths = nullptr, *cols = nullptr, *coefs = nullptr, *rhs = nullptr;
  char *senses = nullptr;
  ~IntOut() {
    free(starts);
    free(lengths);
    free(cols);
    free(coefs);
    free(rhs);
    free(senses);
  }
};

int zeroHalfTriangle(const std::vector<double> &x, IntOut &o) {
  const int starts[3] = {0, 2, 4}, lengths[3] = {2, 2, 2}, cols[6] = {0, 1, 1, 2, 0, 2}, coefs[6] = {1, 1, 1, 1, 1, 1};
  const int lo[3] = {0, 0, 0}, up[3] = {1, 1, 1}, rhs[3] = {1, 1, 1};
  const char senses[3] = {'L', 'L', 'L'};
  return separateZeroHalfFromArrays(3, 3, 6, starts, lengths, cols, coefs, lo, up, rhs, senses, x.data(), 0, &o.count,
                                    &o.nnz, &o.starts, &o.lengths, &o.cols, &o.coefs, &o.rhs, &o.senses);
}

// The odd cycle of the triangle gives x0 + x1 + x2 <= 1; an integral point gives nothing and
// leaves the preset count at 0 and every other output as it was.
TEST(ZeroHalfSeparation, OddCycleAndNoCut) {
  IntOut o;
  ASSERT_EQ(zeroHalfTriangle({0.5, 0.5, 0.5}, o), 1);
  ASSERT_GE(o.count, 1);
  bool triangle = false;
  for (int k = 0; k < o.count; ++k) {
    EXPECT_EQ(o.senses[k], 'L');
    if (o.lengths[k] == 3 && o.rhs[k] == 1) {
      triangle = true;
      for (int p = o.starts[k]; p < o.starts[k] + 3; ++p) EXPECT_EQ(o.coefs[p], 1);
    }
  }
  EXPECT_TRUE(triangle);
  IntOut none;
  EXPECT_EQ(zeroHalfTriangle({0.0, 1.0, 0.0}, none), 0);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.nnz, -7);
  EXPECT_EQ(none.starts, nullptr);
  EXPECT_EQ(none.senses, nullptr);
}

// ---- failure paths of the common bridge steps

void addTwoCuts(OsiCuts &cuts) {
  for (int k = 0; k < 2; ++k) {
    OsiRowCut c;
    const int idx[2] = {0, 1};
    const double val[2] = {1.0, static_cast<double>(k + 1)};
    c.setRow(2, idx, val);
    c.setLb(-DBL_MAX);
    c.setUb(3.0 + k);
    cuts.insert(c);
  }
}

void throwsBadAlloc(void *, OsiCuts &cuts) {
  addTwoCuts(cuts);
  throw std::bad_alloc();
}
void throwsRuntime(void *, OsiCuts &) { throw std::runtime_error("inside"); }
void throwsCoinError(void *, OsiCuts &) { throw CoinError("bad index", "appendRow", "CoinPackedMatrix"); }
void throwsInt(void *, OsiCuts &) { throw 7; }
void twoCuts(void *, OsiCuts &cuts) { addTwoCuts(cuts); }

int failAt = -1, calls = 0;
void *countingCalloc(size_t n, size_t s) {
  if (calls++ == failAt) return nullptr;
  return calloc(n, s);
}

TEST(BridgeFailures, AnyExceptionGivesZeroAndNoOutput) {
  for (CUTS_separation sep : {throwsBadAlloc, throwsRuntime, throwsCoinError, throwsInt}) {
    Out o;
    EXPECT_EQ(CUTSbridgeRun(sep, nullptr, 1e20, calloc, &o.count, &o.nnz, &o.starts, &o.lengths, &o.cols, &o.coefs,
                            &o.rhs, &o.senses),
              0);
    EXPECT_EQ(o.count, -7);
    EXPECT_TRUE(o.untouched());
  }
}

// Each of the six allocations failing in turn: result 0, nothing written, the others released
// (the sanitized build checks the release).
TEST(BridgeFailures, EachFailedAllocationGivesZeroAndReleasesTheRest) {
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    failAt = k;
    calls = 0;
    Out o;
    EXPECT_EQ(CUTSbridgeRun(twoCuts, nullptr, 1e20, countingCalloc, &o.count, &o.nnz, &o.starts, &o.lengths, &o.cols,
                            &o.coefs, &o.rhs, &o.senses),
              0);
    EXPECT_EQ(o.count, -7);
    EXPECT_TRUE(o.untouched());
  }
  failAt = -1;
  calls = 0;
  Out o;
  ASSERT_EQ(CUTSbridgeRun(twoCuts, nullptr, 1e20, countingCalloc, &o.count, &o.nnz, &o.starts, &o.lengths, &o.cols,
                          &o.coefs, &o.rhs, &o.senses),
            1);
  EXPECT_EQ(calls, 6);
  ASSERT_EQ(o.count, 2);
  EXPECT_EQ(o.nnz, 4);
  EXPECT_EQ(o.starts[1], 2);
  EXPECT_EQ(o.rhs[0], 3.0);
  EXPECT_EQ(o.rhs[1], 4.0);
  EXPECT_EQ(o.coefs[3], 2.0);
}

// A column index outside the columns makes the packed-matrix routines raise CoinError, which is
// not a std::exception: the entries still give 0 and write nothing.
TEST(BridgeFailures, BadColumnIndexGivesZero) {
  Rows r;
  r.add({0, 5}, {1, 1}, 1);
  r.add({0, 1}, {1, 1}, 1);
  Out o;
  EXPECT_EQ(clique(r, {0.5, 0.5}, {1, 1}, -1.0, o), 0);
  EXPECT_TRUE(o.untouched());
  std::vector<double> lo{0, 0}, up{1, 1}, x{0.5, 0.5};
  std::vector<int> types{0, 0};
  Out o2;
  EXPECT_EQ(CUTSgenerateMir(r.m(), 2, r.nnz(), r.starts.data(), r.lengths.data(), r.cols.data(), 1e20,
                            r.coefs.data(), lo.data(), up.data(), r.rhs.data(), r.senses.data(), x.data(),
                            types.data(), 0, &o2.count, &o2.nnz, &o2.starts, &o2.lengths, &o2.cols, &o2.coefs,
                            &o2.rhs, &o2.senses),
            0);
  EXPECT_TRUE(o2.untouched());
}

}  // namespace
