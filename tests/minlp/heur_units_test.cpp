// The parts of the heuristics that need no subproblem solve: rounding of points, the
// perturbation of a repeated rounded point, rounding at nodes steered by nearly active rows,
// the codes a dive counts as success, a dive through a stand-in nested search, and exhausted
// memory while the records are made.
#include <float.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "minlp/heuristics.h"
#include "minlp/run_fixture.h"

namespace qbtest {
namespace {

// These tests call the rounding, perturbation, node rounding and dive functions directly on models
// of a few variables and compare the results with values worked out by hand. A test that needs a
// model sets it first, then makes the record it needs through makeHeur or makeRounding, since both
// build from ctx. The record stays in heur or rnd, where the test can write its fields before the
// call. Creation goes through runProtected, so a failed allocation comes back as a return code
// that the test can check.
class HeurUnitTest : public RunTest {
 protected:
  // The records go before the base class tears down, while the context they were created from is
  // still there. A test that frees a record itself must set the pointer back to null, or it would
  // be freed a second time here.
  void TearDown() override {
    HEURfree(heur, 0);
    ROUNDfree(rnd);
    RunTest::TearDown();
  }
  // The lambda returns only 0, so any other code comes from runProtected. In that case the
  // assignment did not happen and heur keeps its former value.
  int makeHeur(int numInt, int numBin) {
    return runProtected(ctx, [&] {
      heur = HEURcreate(ctx, 0, nullptr, 0, 0, 0, 0, numInt, numBin, 0);
      return 0;
    });
  }
  int makeRounding() {
    return runProtected(ctx, [&] {
      rnd = ROUNDcreate(ctx, 0, nullptr);
      return 0;
    });
  }
  // Gives the context a Jacobian pattern: entries (row, var) in this order.
  void setJacobian(const std::vector<std::pair<int, int>> &entries) {
    // A failed ASSERT in a helper returns from the helper only, so the calling test would still go
    // on.
    ASSERT_EQ(runProtected(ctx, [&] {
      ctx->nnzJ = static_cast<int64_t>(entries.size());
      allocIntArray(ctx, &ctx->jacIndexCons, entries.size());
      allocIntArray(ctx, &ctx->jacIndexVars, entries.size());
      // Entry k of the pattern belongs to element k of the jac array given to ROUNDcomputePoint,
      // so tests must list both in the same order.
      for (size_t k = 0; k < entries.size(); ++k) {
        ctx->jacIndexCons[k] = entries[k].first;
        ctx->jacIndexVars[k] = entries[k].second;
      }
      return 0;
    }), 0);
  }
  MINLP_heuristic *heur = nullptr;
  MINLP_rounding *rnd = nullptr;
};

TEST_F(HeurUnitTest, RoundingTakesTheNearerIntegerFloorOnTiesAndClampsIntoBounds) {
  // The lists are types (0 continuous, 1 integer, 2 binary), lower bounds and upper bounds.
  setModel({1, 1, 2, 0, 1, 1}, {0, 0, 0, 0, 0, 1}, {5, 5, 1, 5, 2, 5});
  const std::vector<double> p = {2.5, 2.7, 0.4, 1.234, 3.6, 0.2};
  std::vector<double> r(p.size());
  HEURroundPoint(ctx, p.data(), r.data());
  EXPECT_EQ(r[0], 2.0);      // tie: floor
  EXPECT_EQ(r[1], 3.0);
  EXPECT_EQ(r[2], 0.0);
  EXPECT_EQ(r[3], 1.234);    // continuous: kept
  EXPECT_EQ(r[4], 2.0);      // 4 clamped to the upper bound
  EXPECT_EQ(r[5], 1.0);      // 0 clamped to the lower bound
}

// The perturbation on random points of a fixed seed, against the rule written out here: every
// repetition found changes exactly one integer variable, in increasing order of |current - flip|,
// and continuous variables never change.
TEST_F(HeurUnitTest, PerturbationFlipsOneIntegerVariablePerRepetitionInScoreOrder) {
  const std::vector<int32_t> types = {1, 0, 2, 1, 2, 0, 1, 2};
  const std::vector<double> lo = {0, 0, 0, -3, 0, 0, 0, 0}, up = {4, 9, 1, 3, 1, 9, 0, 1};
  setModel(types, lo, up);
  // The counts must agree with types: integers at 0, 3 and 6, binaries at 2, 4 and 7.
  ASSERT_EQ(makeHeur(3, 3), 0);
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    const int n = static_cast<int>(types.size());
    // Selects rounded[0] as the point that HEURperturb changes.
    heur->roundedIndex = 0;
    ASSERT_EQ(runProtected(ctx, [&] {
      allocDoubleArray(ctx, &heur->rounded[0], static_cast<uint64_t>(n));
      return 0;
    }), 0);
    for (int j = 0; j < n; ++j) heur->current[j] = lo[j] + (up[j] - lo[j]) * unit(gen);
    HEURroundPoint(ctx, heur->current, heur->rounded[0]);
    // A copy is needed because HEURperturb changes rounded[0] in place, while the expected flips
    // derive from the point as first rounded.
    const std::vector<double> before(heur->rounded[0], heur->rounded[0] + n);
    // The expected order: flip values and scores of the integer variables, stable by index.
    std::vector<std::pair<double, int>> expect;
    std::vector<double> flip(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
      const double r = before[j];
      // The flip is the neighbour on the other side of the current value, unless a bound forbids
      // it. With bounds [0, 4], current 2.7 rounds to 3 and flips to 2, score 0.7; current 3.8
      // rounds to 4 and can only flip to 3, score 0.8. The lower bound is tested first, so
      // variable 6, fixed at 0, is expected to flip to 1.
      flip[j] = r - 1 < lo[j] ? r + 1 : (r + 1 > up[j] ? r - 1 : (heur->current[j] >= r ? r + 1 : r - 1));
      if (types[j] != 0) expect.push_back({fabs(heur->current[j] - flip[j]), j});
    }
    std::stable_sort(expect.begin(), expect.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // HEURperturb keeps its place in the score order here between calls, so it starts at 0 for
    // each new rounded point.
    int position = 0;
    std::vector<double> now = before;
    for (size_t k = 0; k < expect.size(); ++k) {
      const int j = HEURperturb(heur, &position);
      ASSERT_GE(j, 0);
      ASSERT_NE(types[j], 0);
      // Ties in score may come in either order; the score must be the k-th smallest.
      EXPECT_DOUBLE_EQ(fabs(heur->current[j] - flip[j]), expect[k].first);
      // Flips add up: after k calls, k variables differ from the first rounding, and the whole
      // point is compared each time.
      now[j] = flip[j];
      for (int i = 0; i < n; ++i) EXPECT_EQ(heur->rounded[0][i], now[i]) << i;
    }
    // All six integer variables have been flipped, so no candidate is left.
    EXPECT_EQ(HEURperturb(heur, &position), -1);
  }
}

TEST_F(HeurUnitTest, BinariesFlipBetweenZeroAndOne) {
  setModel({2, 2}, {0, 0}, {1, 1});
  ASSERT_EQ(makeHeur(0, 2), 0);
  ASSERT_EQ(runProtected(ctx, [&] {
    allocDoubleArray(ctx, &heur->rounded[0], 2);
    return 0;
  }), 0);
  heur->roundedIndex = 0;
  // The scores are |0.2 - 1| = 0.8 and |0.7 - 0| = 0.7. Two calls must flip both variables; the
  // order is not checked here.
  heur->current[0] = 0.2;
  heur->current[1] = 0.7;
  heur->rounded[0][0] = 0.0;
  heur->rounded[0][1] = 1.0;
  int position = 0;
  EXPECT_GE(HEURperturb(heur, &position), 0);
  EXPECT_GE(HEURperturb(heur, &position), 0);
  EXPECT_EQ(heur->rounded[0][0], 1.0);
  EXPECT_EQ(heur->rounded[0][1], 0.0);
}

// Rounding at a node: one row c = x0 + x1 (and one on x0 alone); the relaxed x0 = 2.5.
TEST_F(HeurUnitTest, NodeRoundingFollowsNearlyActiveRows) {
  struct Case {
    const char *name;
    double rowLo, rowUp, c;
    double expect;
  };
  // The row value 3.0 is x0 + x1 = 2.5 + 0.5. Against the bound 3.02 the gap 0.02 is about 0.7%,
  // so the row counts as active; against 2.9 the gap 0.1 is about 3.4% and it does not. With
  // coefficient +1, raising x0 moves the row away from its lower bound, hence the ceiling there
  // and the floor at an upper bound.
  const Case table[] = {
      {"no active row: floor on the tie", -1e20, 1e20, 3.0, 2.0},
      {"row far from its bounds", 0.0, 10.0, 3.0, 2.0},
      {"active lower bound: positive score, ceiling", 3.0, 1e20, 3.0, 3.0},
      {"lower bound within 1%", 3.02, 1e20, 3.0, 3.0},
      {"lower bound beyond 1%", 2.9, 1e20, 3.0, 2.0},
      {"active upper bound: negative score, floor", -1e20, 3.0, 3.0, 2.0},
  };
  for (const Case &t : table) {
    SCOPED_TRACE(t.name);
    // Each case has a model of its own, so the run, the record and the context's arrays of the
    // last one are released before setModel and setJacobian fill them again.
    MINLPfreeRun(run);
    run = nullptr;
    ROUNDfree(rnd);
    rnd = nullptr;
    freeIntArray(&ctx->jacIndexCons);
    freeIntArray(&ctx->jacIndexVars);
    freeIntArray(&ctx->cTypes);
    freeDoubleArray(&ctx->cLoBnds);
    freeDoubleArray(&ctx->cUpBnds);
    freeIntArray(&ctx->xTypes);
    freeDoubleArray(&ctx->xLoBnds);
    freeDoubleArray(&ctx->xUpBnds);
    setModel({1, 0}, {0, 0}, {5, 5}, {t.rowLo}, {t.rowUp});
    setJacobian({{0, 0}, {0, 1}});
    ASSERT_EQ(makeRounding(), 0);
    const double relaxed[2] = {2.5, 0.5};
    // ROUNDcomputePoint takes no relaxed point as an argument; it works from the one saved here,
    // so this call must come first.
    ROUNDsavePoint(rnd, relaxed);
    const double c[1] = {t.c};
    const double jac[2] = {1.0, 1.0};
    // NaN compares unequal to everything, so an entry left unwritten fails the checks below.
    double x[2] = {NAN, NAN};
    ROUNDcomputePoint(rnd, c, jac, x);
    EXPECT_EQ(x[0], t.expect);
    EXPECT_EQ(x[1], 0.5);
  }
}

TEST_F(HeurUnitTest, NodeRoundingKeepsNearlyIntegralValuesAndClamps) {
  setModel({1, 1, 1}, {0, 0, 0}, {5, 5, 2}, {0.0}, {0.0});
  setJacobian({{0, 0}, {0, 1}, {0, 2}});
  ASSERT_EQ(makeRounding(), 0);
  // A nearly active row with positive coefficients would push every value up.
  const double relaxed[3] = {1.995, 3.0 + 1e-9, 2.4};
  ROUNDsavePoint(rnd, relaxed);
  // The row value sits exactly on both of its bounds, 0. Pushed up, x1 = 3 + 1e-9 would become 4,
  // which shows that the integrality check has to come before the score.
  const double c[1] = {0.0};
  const double jac[3] = {1.0, 2.0, 0.0};
  double x[3];
  ROUNDcomputePoint(rnd, c, jac, x);
  EXPECT_EQ(x[0], 2.0);  // within 0.01 of an integer
  EXPECT_EQ(x[1], 3.0);  // integral within mip_integer_tol
  EXPECT_EQ(x[2], 2.0);  // zero score: nearer integer (2), within bounds
}

TEST_F(HeurUnitTest, RoundingAtNodesIsOffWithZero) {
  setModel({1}, {0}, {5});
  ASSERT_EQ(makeRounding(), 0);
  ASSERT_EQ(makeRun(), 0);
  ctx->mip_rounding = 0;
  double x[1] = {2.5};
  ROUNDsavePoint(rnd, x);
  // With rounding switched off the call must report -1 and leave x alone, even though nearly every
  // other argument is null.
  EXPECT_EQ(ROUNDrun(rnd, run, nullptr, nullptr, x, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr),
            -1);
  EXPECT_EQ(x[0], 2.5);
}

// ---- diving ---------------------------------------------------------------------------------

TEST_F(HeurUnitTest, DiveSuccessCodesIncludeFeasibleTerminationsAndLimitsWithAPoint) {
  // The entries sit on both sides of the range ends: 109, -109 and -409 still count as success,
  // while 110, -110 and -410 do not.
  const struct {
    int rc;
    int success;
  } table[] = {{0, 1},     {100, 1},  {105, 1},  {109, 1},  {110, 0},  {-100, 1}, {-103, 1}, {-109, 1},
               {-110, 0},  {-200, 0}, {-204, 0}, {-300, 0}, {-400, 1}, {-403, 1}, {-404, 1}, {-406, 1},
               {-409, 1},  {-410, 0}, {-415, 0}, {-501, 0}, {-503, 0}, {-600, 0}, {1, 0},    {-1, 0}};
  for (const auto &t : table) EXPECT_EQ(HEURdiveSucceeded(t.rc), t.success) << t.rc;
}

// Reaches standInDive through the user pointer of HEURdive: rc is the code to return, while guide
// and calls record what the dive passed in.
struct DiveStandIn {
  int rc = 0;
  std::vector<double> guide;
  int calls = 0;
};

// Fills the whole result whatever rc is, so a failure code shows whether HEURdive holds the values
// back. Each output gets its own numbers, so swapped fields would show: with one row and two
// variables lambda is 7, 8, 9.
int standInDive(QBX_context *parent, MINLP_node *, const double *guide, HEURdiveResult *result, void *user) {
  DiveStandIn *d = static_cast<DiveStandIn *>(user);
  d->calls++;
  d->guide.assign(guide, guide + parent->numVars);
  for (int j = 0; j < parent->numVars; ++j) result->x[j] = floor(guide[j]);
  for (int i = 0; i < parent->numCons + parent->numVars; ++i) result->lambda[i] = 7.0 + i;
  for (int i = 0; i < parent->numCons; ++i) result->c[i] = -1.0 - i;
  result->obj = 42.0;
  result->absFeasErr = 1e-9;
  result->relFeasErr = 2e-9;
  result->absOptErr = 3e-9;
  result->relOptErr = 4e-9;
  result->evalTime = 0.5f;
  return d->rc;
}

TEST_F(HeurUnitTest, DiveReportsThePointOfEverySuccessCodeAndNothingOtherwise) {
  setModel({1, 0}, {0, 0}, {5, 5}, {0.0}, {10.0});
  MINLP_node *node = nullptr;
  ASSERT_EQ(runProtected(ctx, [&] {
    node = NODEcreate(ctx, 0, 0, nullptr, 0);
    NODEinit(ctx, node, nullptr, 0, 0, 0);
    return 0;
  }), 0);
  const std::vector<double> relaxed = {2.6, 1.5};
  ASSERT_EQ(runProtected(ctx, [&] {
    allocDoubleArray(ctx, &node->storedX, 2);
    return 0;
  }), 0);
  node->storedX[0] = relaxed[0];
  node->storedX[1] = relaxed[1];
  // The length and the flag mark storedX as a usable solution; the dive must pass exactly this
  // point on as the guide.
  node->storedN = 2;
  node->solutionStored = 1;
  node->isNlpSubproblem = 1;
  const HEURdiveOps ops = {standInDive};
  for (int rc : {0, 104, -102, -403, -404, -200, -410, -503}) {
    SCOPED_TRACE(rc);
    DiveStandIn d;
    d.rc = rc;
    // The outputs start as NaN, so after a failure code the checks can tell that x and obj were
    // not touched.
    std::vector<double> x = {NAN, NAN}, lambda(3, NAN), c(1, NAN);
    double obj = NAN, e1 = NAN, e2 = NAN, e3 = NAN, e4 = NAN;
    float t = -1.0f;
    const int found = HEURdive(ctx, node, &ops, x.data(), lambda.data(), &obj, c.data(), &d, &e1, &e2, &e3, &e4, &t);
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.guide, relaxed);
    EXPECT_EQ(found, HEURdiveSucceeded(rc));
    if (found) {
      EXPECT_EQ(x[0], 2.0);
      EXPECT_EQ(x[1], 1.0);
      EXPECT_EQ(obj, 42.0);
      EXPECT_EQ(lambda[0], 7.0);
      EXPECT_EQ(lambda[2], 9.0);
      EXPECT_EQ(c[0], -1.0);
      EXPECT_EQ(e4, 4e-9);
      EXPECT_EQ(t, 0.5f);
    } else {
      EXPECT_TRUE(isnan(x[0]));
      EXPECT_TRUE(isnan(obj));
    }
  }
  EXPECT_NE(out.find("Quembra running diving heuristic\n"), std::string::npos);
  // No nested search installed: -600 and an ERROR line.
  out.clear();
  double x[2], obj;
  EXPECT_EQ(HEURdive(ctx, node, nullptr, x, nullptr, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr),
            -600);
  EXPECT_NE(out.find("ERROR: "), std::string::npos);
  // The node is held by this test alone, not by a fixture member, so TearDown would not release
  // it.
  NODEfree(node, 1, 0);
}

// ---- memory -----------------------------------------------------------------------------------

TEST_F(HeurUnitTest, ExhaustedMemoryWhileMakingTheRecordsReleasesWhatWasMade) {
  setModel({1, 2, 0}, {0, 0, 0}, {5, 1, 5}, {0.0, 1.0}, {4.0, 9.0});
  int failures = 0, successes = 0;
  // The limit must exceed the number of allocations both creations make together, or no round
  // succeeds in full and the last check fails. Raise it if the records come to need more arrays.
  for (int k = 1; k <= 30; ++k) {
    setAllocFailAt(ctx, k);
    const int a = makeHeur(1, 1);
    const int b = makeRounding();
    // Switches the forced failure off before anything else runs in this round.
    setAllocFailAt(ctx, 0);
    EXPECT_TRUE(a == 0 || a == -503) << k;
    EXPECT_TRUE(b == 0 || b == -503) << k;
    failures += (a == -503) + (b == -503);
    successes += (a == 0 && b == 0);
    // After a failed creation the pointer is still null, so this call frees complete records only.
    // The reset to null keeps the next round and TearDown from freeing them again.
    HEURfree(heur, 0);
    heur = nullptr;
    ROUNDfree(rnd);
    rnd = nullptr;
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

}  // namespace
}  // namespace qbtest
