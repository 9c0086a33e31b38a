// The Tuner's option combinations: the default tuning sets, the numbering of combinations, the
// overflow check of their count (here and in the Tuner file reader), the algorithm class of a
// combination, the skip rules and the detection of duplicate combinations.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/tuner_file.h"
#include "parallel/tuner_set.h"

namespace {

std::vector<std::string> namesOf(const QBX_tunerSet *set) {
  std::vector<std::string> names;
  for (int i = 0; i < set->numEntries; ++i) names.push_back(set->entries[i].name);
  return names;
}

struct Ctx {
  QBX_context *kc = nullptr;
  Ctx() {
    QB_new(&kc);
    QB_set_int_param_by_name(kc, "outlev", 0);
  }
  ~Ctx() { QB_free(&kc); }
};

}  // namespace

// The default sets: which options enter for the parent's settings, in which order, with the
// algorithm last, and the number of combinations as the product of the value counts.
TEST(TunerCombinations, DefaultSetsFollowTheParentsSettings) {
  const struct {
    const char *what;
    int algorithm, directInterval, murule, feasible, penaltycons, switchrule, linsolver, honorbnds, gradopt, mip;
    std::vector<std::string> names;
    long long combinations;
  } cases[] = {
      {"every condition true for algorithm 1", 1, 10, 0, 0, -1, -1, 0, 2, 2, 0,
       {"bar_directinterval", "bar_murule", "bar_feasible", "bar_penaltycons", "bar_switchrule", "linsolver",
        "honorbnds", "findiff_relstepsize", "algorithm"},
       2LL * 3 * 3 * 2 * 2 * 4 * 3 * 2 * 1},
      {"defaults, exact gradients, not solved yet", 0, 0, 0, 0, -1, -1, 0, -1, 1, 0,
       {"bar_murule", "linsolver", "algorithm"}, 48},
      {"active set, linsolver 0", 3, 0, 0, 0, -1, -1, 0, -1, 1, 0, {"linsolver", "algorithm"}, 4},
      {"CG barrier: its own murule values", 2, 10, 0, 0, -1, -1, 1, -1, 1, 0,
       {"bar_murule", "bar_feasible", "bar_penaltycons", "bar_switchrule", "linsolver", "algorithm"}, 96},
      {"options set away from their defaults", 1, 0, 3, 1, 0, 0, 5, 0, 1, 0, {"algorithm"}, 1},
      {"mixed-integer defaults", 0, 0, 0, 0, -1, -1, 0, -1, 1, 1,
       {"mip_branchrule", "mip_heuristic", "mip_knapsack", "mip_selectrule"}, 36},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Ctx ctx;
    QBX_context *kc = ctx.kc;
    kc->algorithm = c.algorithm;
    kc->workingDirectinterval = c.directInterval;
    kc->bar_murule = c.murule;
    kc->bar_feasible = c.feasible;
    kc->bar_penaltycons = c.penaltycons;
    kc->bar_switchrule = c.switchrule;
    kc->linsolver = c.linsolver;
    kc->honorbnds = c.honorbnds;
    kc->gradopt = c.gradopt;
    kc->isMipProblem = c.mip;
    tunerBuildDefaultSet(kc);
    const QBX_tunerSet *set = kc->tunerSet;
    EXPECT_EQ(namesOf(set), c.names);
    EXPECT_EQ(set->numCombinations, c.combinations);
    EXPECT_EQ(set->algorithmFlag, c.mip ? 0 : 1);
    EXPECT_EQ(set->loaded, 0);
    long long product = 1;
    for (int i = 0; i < set->numEntries; ++i) {
      EXPECT_EQ(set->entries[i].stride, product);
      EXPECT_EQ(set->entries[i].type, strcmp(set->entries[i].name, "findiff_relstepsize") == 0 ? 2 : 1);
      product *= set->entries[i].numValues;
    }
  }
  // The mixed-integer set with every option set away: one combination, the parent's settings.
  Ctx ctx;
  ctx.kc->isMipProblem = 1;
  ctx.kc->mip_branchrule = 1;
  ctx.kc->mip_heuristic = 2;
  ctx.kc->mip_knapsack = 0;
  ctx.kc->mip_selectrule = 1;
  tunerBuildDefaultSet(ctx.kc);
  EXPECT_EQ(ctx.kc->tunerSet->numEntries, 0);
  EXPECT_EQ(ctx.kc->tunerSet->numCombinations, 1);
}

// Every combination number names a different tuple of value slots, option 0 changing fastest:
// the numbering is a bijection onto the product of the value counts.
TEST(TunerCombinations, CombinationNumbersEnumerateEveryTupleOnce) {
  Ctx ctx;
  QBX_tunerSet *set = nullptr;
  ctx.kc->tunerSet = nullptr;
  tunerBuildDefaultSet(ctx.kc);  // makes the record
  set = ctx.kc->tunerSet;
  memset(set, 0, sizeof *set);
  set->numCombinations = 1;
  const double v[5] = {0, 1, 2, 3, 4};
  ASSERT_TRUE(tunerSetAddEntry(ctx.kc, set, "bar_murule", 1, v, 2));
  ASSERT_TRUE(tunerSetAddEntry(ctx.kc, set, "linsolver", 1, v, 3));
  ASSERT_TRUE(tunerSetAddEntry(ctx.kc, set, "bar_feasible", 1, v, 5));
  ASSERT_EQ(set->numCombinations, 30);
  std::set<std::vector<int64_t>> seen;
  for (int64_t k = 0; k < 30; ++k) {
    std::vector<int64_t> t = {tunerValueSlot(set, 0, k), tunerValueSlot(set, 1, k), tunerValueSlot(set, 2, k)};
    EXPECT_EQ(t[0], k % 2);
    EXPECT_EQ(t[0] + 2 * t[1] + 6 * t[2], k);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 30u);
}

// A product beyond the 64-bit range is caught however it would wrap (100^10 wraps to a positive
// number), and the Tuner refuses the set with -525 and the two-line error.
TEST(TunerCombinations, OverflowingCountIsRefused) {
  Ctx ctx;
  std::string out;
  QB_set_puts_callback(
      ctx.kc,
      [](const char *s, void *up) {
        static_cast<std::string *>(up)->append(s);
        return 0;
      },
      &out);
  QB_set_int_param_by_name(ctx.kc, "outlev", 1);
  tunerBuildDefaultSet(ctx.kc);
  QBX_tunerSet *set = ctx.kc->tunerSet;
  memset(set, 0, sizeof *set);
  set->numCombinations = 1;
  std::vector<double> values(100);
  for (int i = 0; i < 100; ++i) values[i] = i;
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(tunerSetAddEntry(ctx.kc, set, "feastol", 2, values.data(), 100));
  EXPECT_EQ(tunerCheckCombinationCount(ctx.kc, set), 0);
  EXPECT_EQ(set->numCombinations, 1000000000000000000LL);
  tunerSetAddEntry(ctx.kc, set, "opttol", 2, values.data(), 100);
  EXPECT_EQ(set->overflowed, 1);
  EXPECT_GT(set->numCombinations, 0);  // what the plain product check would have trusted
  EXPECT_EQ(tunerCheckCombinationCount(ctx.kc, set), -1);
  EXPECT_EQ(ctx.kc->returnCode, QB_RC_TUNER_TOO_MANY_COMBINATIONS);
  EXPECT_NE(out.find("\nERROR: The number of tuner option combinations exceeds LONG_MAX=9223372036854775807.\n"
                     "       Please decrease the number of options for tuning.\n\n"),
            std::string::npos);
}

// The algorithm class is the algorithm itself (1 to 4), not its place in the list: a file that
// lists algorithm 3 4 tunes the active-set and SQP algorithms, whose runs leave the "bar_"
// options out, so that combinations differing only in them are duplicates.
TEST(TunerCombinations, AlgorithmClassIsTheAlgorithm) {
  Ctx parent, child;
  tunerBuildDefaultSet(parent.kc);
  QBX_tunerSet *set = parent.kc->tunerSet;
  memset(set, 0, sizeof *set);
  set->numCombinations = 1;
  const double murule[2] = {1, 4}, algs[2] = {3, 4};
  ASSERT_TRUE(tunerSetAddEntry(parent.kc, set, "bar_murule", 1, murule, 2));
  ASSERT_TRUE(tunerSetAddEntry(parent.kc, set, "algorithm", 1, algs, 2));
  set->algorithmFlag = 1;
  const int expectedClass[4] = {3, 3, 4, 4};
  const int duplicate[4] = {0, 1, 0, 1};
  for (int64_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    int cls = -1;
    EXPECT_EQ(tunerApplyCombination(parent.kc, child.kc, set, k, 1, &cls), duplicate[k]);
    EXPECT_EQ(cls, expectedClass[k]);
    EXPECT_EQ(child.kc->algorithm, algs[k / 2]);
    EXPECT_EQ(child.kc->bar_murule, 0);  // never set for the active-set classes
  }
  // Other orders and values: algorithm 2 3 gives the classes 2 and 3; values outside 1 to 4 none.
  const struct {
    std::vector<double> values;
    std::vector<int> classes;
  } lists[] = {{{2, 3}, {2, 3}}, {{4, 1}, {4, 1}}, {{0, 5}, {0, 0}}};
  for (const auto &l : lists) {
    set->numEntries = 0;
    set->numCombinations = 1;
    ASSERT_TRUE(tunerSetAddEntry(parent.kc, set, "algorithm", 1, l.values.data(), 2));
    for (int64_t k = 0; k < 2; ++k) EXPECT_EQ(tunerAlgorithmClass(set, k), l.classes[k]);
  }
  set->algorithmFlag = 0;
  EXPECT_EQ(tunerAlgorithmClass(set, 0), 0);
}

// Skip rules and duplicates under each class: "act_" options for the barrier classes, "bar_"
// options for the active-set classes, linsolver 1 always, hessopt 4 and 5 for the classes 1 and 4.
// A combination whose set options equal those of its predecessor is a duplicate; the values
// that are set reach the child.
TEST(TunerCombinations, SkipRulesAndDuplicates) {
  Ctx parent, child;
  tunerBuildDefaultSet(parent.kc);
  QBX_tunerSet *set = parent.kc->tunerSet;
  memset(set, 0, sizeof *set);
  set->numCombinations = 1;
  const double act[2] = {0, 1}, lins[2] = {1, 2}, algs[2] = {1, 3};
  ASSERT_TRUE(tunerSetAddEntry(parent.kc, set, "act_lpalg", 1, act, 2));
  ASSERT_TRUE(tunerSetAddEntry(parent.kc, set, "linsolver", 1, lins, 2));
  ASSERT_TRUE(tunerSetAddEntry(parent.kc, set, "algorithm", 1, algs, 2));
  set->algorithmFlag = 1;
  // k: act slot k % 2, linsolver slot (k / 2) % 2, algorithm slot k / 4.
  const int duplicate[8] = {0, 1, 0, 1, 0, 0, 0, 0};
  for (int64_t k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    int cls = 0;
    EXPECT_EQ(tunerApplyCombination(parent.kc, child.kc, set, k, 1, &cls), duplicate[k]);
    const bool barrier = k < 4;
    EXPECT_EQ(child.kc->act_lpalg, barrier ? 0 : static_cast<int>(act[k % 2]));
    EXPECT_EQ(child.kc->linsolver, (k / 2) % 2 == 0 ? 0 : 2);  // linsolver 1 is never set
    EXPECT_EQ(child.kc->algorithm, barrier ? 1 : 3);
    EXPECT_EQ(child.kc->tuner, 0);
    EXPECT_EQ(child.kc->tuner_outsub, 0);
  }
  const struct {
    const char *name;
    int cls;
    double value;
    bool applying, skipped;
  } rules[] = {
      {"bar_murule", 3, 1, true, true},  {"bar_murule", 4, 1, true, true},  {"bar_murule", 2, 1, true, false},
      {"act_lpalg", 1, 1, true, true},   {"act_lpalg", 2, 1, true, true},   {"act_lpalg", 3, 1, true, false},
      {"HessOpt", 1, 4, true, true},     {"hessopt", 4, 5, true, true},     {"hessopt", 2, 4, true, false},
      {"hessopt", 1, 4, false, false},   {"hessopt", 1, 2, true, false},    {"linsolver", 0, 1, false, true},
      {"linsolver", 0, 2, true, false},  {"bar_murule", 0, 1, true, false},
  };
  for (const auto &r : rules) {
    SCOPED_TRACE(r.name);
    SCOPED_TRACE(r.cls);
    EXPECT_EQ(tunerOptionSkipped(r.name, r.cls, r.value, r.applying), r.skipped);
  }
}
