// MIP branching priorities, integer-variable strategies and complementarity pairs.
#include "model/complementarity.h"
#include "model_fixture.h"

// Drives the public setters, then reads the context's arrays and counters directly and compares
// the text the fixture captured. The MIP tests share one four-variable model, while the pair tests
// start from a context without variables and add their own. take() empties the captured text, so a
// message has to be taken before the next call whose output is compared. Refusals that leave the
// context in its error state come last in a test, or the flag is cleared by hand, because later
// model-building calls would otherwise fail silently.
class MipTest : public ModelTest {
 protected:
  // The base SetUp has to run first, since it creates kc.
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_EQ(QB_add_vars(kc, 4, nullptr), 0);
    // Type 0 is continuous and type 2 binary, so variable 0 is the one entry that takes neither
    // priorities nor strategies.
    const int types[4] = {0, 1, 2, 1};
    ASSERT_EQ(QB_set_var_types_all(kc, types), 0);
  }
};

TEST_F(MipTest, PrioritiesKeptOnlyForPositiveIntegerEntries) {
  // Two entries are dropped for different reasons: 5 belongs to the continuous variable 0, and
  // variable 3 is integer but its priority is 0. That leaves 6 and 7, hence a count of 2.
  const int pri[4] = {5, 6, 7, 0};
  ASSERT_EQ(QB_set_mip_branching_priorities_all(kc, pri), 0);
  const int want[4] = {0, 6, 7, 0};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(kc->xPriorities[j], want[j]);
  EXPECT_EQ(kc->priorityCount, 2);

  // The count follows accepted positive settings, not variables that hold a priority: 2 so far, 3
  // after the 9, still 3 after the -2 that stores 0, then 4 and 5 for the same value set twice on
  // variable 1.
  const int idx[1] = {3};
  const int nine[1] = {9};
  ASSERT_EQ(QB_set_mip_branching_priorities(kc, 1, idx, nine), 0);
  EXPECT_EQ(kc->xPriorities[3], 9);
  ASSERT_EQ(QB_set_mip_branching_priority(kc, 3, -2), 0);
  EXPECT_EQ(kc->xPriorities[3], 0);
  EXPECT_EQ(kc->priorityCount, 3);  // never decreases
  ASSERT_EQ(QB_set_mip_branching_priority(kc, 1, 4), 0);
  ASSERT_EQ(QB_set_mip_branching_priority(kc, 1, 4), 0);
  EXPECT_EQ(kc->priorityCount, 5);
  // A priority for a continuous variable is dropped without a word, unlike a strategy, which draws
  // a warning.
  EXPECT_EQ(take(), "");
}

TEST_F(MipTest, StrategiesWarnForContinuousVariables) {
  // The ignored entry is not an error: the call returns 0, and the warning carries the plural name
  // although the single form was called.
  ASSERT_EQ(QB_set_mip_intvar_strategy(kc, 0, 1), 0);
  EXPECT_EQ(take(),
            "WARNING: Variable index 0 passed to QB_set_mip_intvar_strategies() does not\n"
            "         correspond to an integer variable, ignoring.\n");
  // -1 marks a variable without a strategy; the ignored call left variable 0 there as well.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(kc->xStrategies[j], -1);
  const int idx[3] = {1, 2, 3};
  // Code 7 is stored as given but raises neither counter; only codes 1 and 2 are counted.
  const int st[3] = {1, 2, 7};
  ASSERT_EQ(QB_set_mip_intvar_strategies(kc, 3, idx, st), 0);
  EXPECT_EQ(kc->xStrategies[1], 1);
  EXPECT_EQ(kc->xStrategies[2], 2);
  EXPECT_EQ(kc->xStrategies[3], 7);
  EXPECT_EQ(kc->relaxStrategyCount, 1);
  EXPECT_EQ(kc->mpecStrategyCount, 1);
}

TEST_F(MipTest, NegativeIndexStopsAfterEarlierEntriesAndPoisons) {
  // Entries are applied in order with no rollback, so variable 1 keeps its priority 3 although the
  // call as a whole fails on the -1.
  const int idx[2] = {1, -1};
  const int pri[2] = {3, 3};
  EXPECT_EQ(QB_set_mip_branching_priorities(kc, 2, idx, pri), QB_RC_VAR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(take(),
            "ERROR: Variable index -1 outside of range.\n"
            "       The index should be less than 4 and non-negative.\n");
  EXPECT_EQ(kc->xPriorities[1], 3);
  // The arguments are valid here; the refusal and its silence come from the error state the bad
  // index left behind.
  EXPECT_EQ(QB_set_mip_intvar_strategy(kc, 1, 1), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "");
}

TEST_F(ModelTest, CompconsAreDefinedOnce) {
  ASSERT_EQ(QB_add_vars(kc, 4, nullptr), 0);
  // Pairs are read across the two lists, giving (0, 1) and (2, 3).
  const int types[2] = {0, 0}, i1[2] = {0, 2}, i2[2] = {1, 3};
  ASSERT_EQ(QB_set_compcons(kc, 2, types, i1, i2), 0);
  int count = -1;
  ASSERT_EQ(QB_get_number_compcons(kc, &count), 0);
  EXPECT_EQ(count, 2);
  // The partner relation is stored in both directions: 0 points to 1 and 1 back to 0.
  const int partner[4] = {1, 0, 3, 2};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(kc->compPartner[j], partner[j]);
  EXPECT_EQ(kc->compConsChanged, 1);

  EXPECT_EQ(QB_set_compcons(kc, 2, types, i1, i2), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "ERROR: Can only call QB_set_compcons once to set all complementarities.\n");
  EXPECT_EQ(kc->errorFlag, 0);  // the model stays usable
  // Pair 1 can still take a tolerance, which the error state would have prevented.
  EXPECT_EQ(QB_set_compcon_feastol(kc, 1, 1e-3), 0);
}

TEST_F(ModelTest, CompconsWithAVariableTwiceAddNothing) {
  ASSERT_EQ(QB_add_vars(kc, 4, nullptr), 0);
  // The pairs are (0, 1) and (1, 2). The first is valid alone, so its partners may already be set
  // when variable 1 turns up again, and they have to be taken back.
  const int types[2] = {0, 0}, i1[2] = {0, 1}, i2[2] = {1, 2};
  EXPECT_EQ(QB_set_compcons(kc, 2, types, i1, i2), QB_RC_CON_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(take(),
            "ERROR: Quembra only allows a variable to appear once in a complementarity constraint.\n"
            "Variable 1 appears more than once.  Please reformulate.\n");
  int count = -1;
  ASSERT_EQ(QB_get_number_compcons(kc, &count), 0);
  EXPECT_EQ(count, 0);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(kc->compPartner[j], -1);  // partners undone
  EXPECT_EQ(kc->errorFlag, 0);

  // A variable paired with itself counts as appearing twice.
  const int same1[1] = {2}, same2[1] = {2};
  EXPECT_EQ(QB_set_compcons(kc, 1, types, same1, same2), QB_RC_CON_INDEX_OUT_OF_RANGE);
  EXPECT_NE(take().find("Variable 2 appears more than once."), std::string::npos);

  // This works only because the failed calls left the pair count at 0; a leftover pair would
  // trigger the rule that pairs are set once.
  const int ok1[2] = {0, 3}, ok2[2] = {1, 2};
  EXPECT_EQ(QB_set_compcons(kc, 2, types, ok1, ok2), 0);  // a corrected call succeeds
  ASSERT_EQ(QB_get_number_compcons(kc, &count), 0);
  EXPECT_EQ(count, 2);
}

TEST_F(ModelTest, CompconsArgumentRefusals) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  // Three pairs exceed the two variables. The size is refused silently and with its own code, even
  // though the lists also repeat variables.
  const int types3[3] = {0, 0, 0}, a[3] = {0, 1, 0}, b[3] = {1, 0, 1};
  EXPECT_EQ(QB_set_compcons(kc, 3, types3, a, b), QB_RC_INVALID_CON_DATA);  // more pairs than n
  EXPECT_EQ(take(), "");

  const int bad[1] = {1};
  const int p1[1] = {0}, p2[1] = {2};
  // Variable 0 is paired with itself here too, yet the invalid type is what gets reported.
  EXPECT_EQ(QB_set_compcons(kc, 1, bad, p1, p1), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(),
            "ERROR: The current version of Quembra only supports complementarity constraints\n"
            "       of type QB_CCTYPE_VAR (two non-negative variables). ccTypes[0] is\n"
            "       marked as an invalid type.\n");
  EXPECT_EQ(kc->errorFlag, 0);
  // Index 2 is the first one past the end of a two-variable model.
  EXPECT_EQ(QB_set_compcons(kc, 1, types3, p1, p2), QB_RC_CON_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(take(),
            "ERROR: Variable index passed to QB_set_compcons() is out of bounds.\n"
            "       indexComps2[0]=2 (must be less than 2).\n");
  const int neg[1] = {-3};
  EXPECT_EQ(QB_set_compcons(kc, 1, types3, neg, p1), QB_RC_CON_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(take(),
            "ERROR: A negative variable index was passed to QB_set_compcons().\n"
            "       indexComps1[0]=-3.\n");
  EXPECT_EQ(kc->errorFlag, 0);

  // A null list is the one refusal in this test that sets errorFlag, so it has to come last.
  EXPECT_EQ(QB_set_compcons(kc, 1, types3, nullptr, p1), QB_RC_NULL_ARGUMENT);
  EXPECT_EQ(take(), "ERROR: Parameter indexComps1 passed to QB_set_compcons() is NULL.\n");
  EXPECT_EQ(kc->errorFlag, 1);
}

TEST_F(ModelTest, CompconsBeforeVariablesAndAfterSolve) {
  const int t[1] = {0}, a[1] = {0}, b[1] = {1};
  EXPECT_EQ(QB_set_compcons(kc, 1, t, a, b), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "ERROR: QB_add_var*() must be called before QB_set_compcons().\n");

  // A second context with its own text keeps the solved case apart from the refusal above.
  QBX_context *solved = nullptr;
  ASSERT_EQ(QB_new(&solved), 0);
  std::string text;
  ASSERT_EQ(QB_set_puts_callback(solved, captureMessage, &text), 0);
  ASSERT_EQ(QB_add_vars(solved, 2, nullptr), 0);
  // Set by hand to stand for a finished solve, since markSolved() acts on the fixture's context
  // only.
  solved->solvedState = -1;
  EXPECT_EQ(QB_set_compcons(solved, 1, t, a, b), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(text,
            "ERROR: QB_set_compcons() cannot be called to modify the existing problem\n"
            "       after a solve.\n");
  EXPECT_EQ(solved->errorFlag, 1);
  EXPECT_EQ(solved->numCompCons, 0);
  EXPECT_EQ(QB_free(&solved), 0);
}

TEST_F(ModelTest, PairFamilies) {
  ASSERT_EQ(QB_add_vars(kc, 4, nullptr), 0);
  // Without pairs even index 0 is refused, by the count and not by the index, and this refusal
  // does set errorFlag.
  EXPECT_EQ(QB_set_compcon_feastol(kc, 0, 1.0), QB_RC_INVALID_COUNT);
  EXPECT_EQ(take(),
            "ERROR: There are currently no complementarity constraints in the model.\n"
            "       First call QB_set_compcons() before calling QB_set_compcon_feastols().\n");
  EXPECT_EQ(kc->errorFlag, 1);
}

TEST_F(ModelTest, PairSettingsAndPairsAddedLater) {
  ASSERT_EQ(QB_add_vars(kc, 6, nullptr), 0);
  const int t[1] = {0}, a[1] = {0}, b[1] = {1};
  ASSERT_EQ(QB_set_compcons(kc, 1, t, a, b), 0);
  // A non-positive factor is replaced by 1.0 with a warning, and the call still returns 0.
  EXPECT_EQ(QB_set_compcon_scaling(kc, 0, 0.0), 0);
  EXPECT_EQ(take(),
            "WARNING: ccScaleFactors[0] corresponding to complementarity constraint 0\n"
            "         is non-positive.  The default scaling will be used.\n");
  EXPECT_EQ(kc->ccScaleFactors[0], 1.0);
  // These settings of pair 0 are read again after the append below, to show that growing the
  // arrays keeps them.
  ASSERT_EQ(QB_set_compcon_feastol(kc, 0, 0.5), 0);
  ASSERT_EQ(QB_set_compcon_name(kc, 0, "cc0"), 0);

  // Two settings are more than the single pair in the model, so the count is refused.
  const int idx[2] = {0, 1};
  const double two[2] = {1.0, 1.0};
  EXPECT_EQ(QB_set_compcon_feastols(kc, 2, idx, two), QB_RC_INVALID_COUNT);
  EXPECT_EQ(take(),
            "ERROR: The number of complementarity constraints passed to QB_set_compcon_feastols()\n"
            "       exceeds the number of complementarity constraints in the model.\n");
  // Cleared so that the check of errorFlag at the end speaks for the older entry points alone.
  kc->errorFlag = 0;

  // Pairs appended through the older entry point get default settings.
  const int c[2] = {2, 4}, d[2] = {3, 5};
  // Pairs (2, 3) and (4, 5) become numbers 1 and 2 behind the existing pair 0.
  ASSERT_EQ(QBX_addcompcons(kc, 2, c, d), 0);
  EXPECT_EQ(kc->numCompCons, 3);
  EXPECT_EQ(kc->ccFeasTols[0], 0.5);
  EXPECT_EQ(kc->ccFeasTols[2], 0.0);
  EXPECT_EQ(kc->ccScaleFactors[1], 1.0);
  EXPECT_STREQ(kc->ccNames[0], "cc0");
  EXPECT_EQ(kc->ccNames[2], nullptr);
  EXPECT_EQ(kc->compPartner[5], 4);
  // The setting form is refused once pairs exist, while the adding form may extend them.
  EXPECT_EQ(QBX_set_compcons(kc, 1, c, d), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "ERROR: Can only call QBX_set_compcons once to set all complementarities.\n");

  // Index 6 is one past the six variables. The message gives the position in the list passed, 0,
  // not the number the pair would have had.
  const int e[1] = {0}, f[1] = {6};
  EXPECT_EQ(QBX_addcompcons(kc, 1, e, f), QB_RC_CON_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(take(),
            "ERROR: Variable index passed to QBX_addcompcons is out of bounds.\n"
            "       indexList2[0]=6 (must be less than 6).\n");
  // The refusal path has to release the lock as well.
  EXPECT_EQ(kc->lockHeld, 0);
  EXPECT_EQ(kc->errorFlag, 0);
}

TEST(CompconsOlderInterface, RefusedBeforeAProblemExists) {
  QBX_context *kc = QBX_new();
  std::string out;
  // The capture is written straight into the context's fields, which works before any problem
  // exists.
  kc->putsCallback = captureMessage;
  kc->putsUserPtr = &out;
  const int a[1] = {0}, b[1] = {1};
  EXPECT_EQ(QBX_addcompcons(kc, 1, a, b), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(out, "ERROR: Cannot call QBX_addcompcons before QBX_init_problem.\n");
  EXPECT_EQ(kc->errorFlag, 0);
  EXPECT_EQ(QBX_free(&kc), 0);
}

TEST_F(ModelTest, OlderEntryPointRefusalsLeaveTheModelUsable) {
  ASSERT_EQ(QB_add_vars(kc, 4, nullptr), 0);
  const int a[1] = {0}, b[1] = {1};
  // Raised by hand to imitate a call made during a solve.
  kc->isSolving = 1;
  EXPECT_EQ(QBX_addcompcons(kc, 1, a, b), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "ERROR: Cannot call QBX_addcompcons while solving.\n");
  kc->isSolving = 0;
  // The lists hold one entry each, so a count of 5 has to be refused before they are read.
  EXPECT_EQ(QBX_addcompcons(kc, -1, a, b), QB_RC_INVALID_CON_DATA);
  EXPECT_EQ(QBX_addcompcons(kc, 5, a, b), QB_RC_INVALID_CON_DATA);  // more pairs than variables
  const int neg[1] = {-2};
  EXPECT_EQ(QBX_set_compcons(kc, 1, a, neg), QB_RC_CON_INDEX_OUT_OF_RANGE);
  // The setting form reports this index error under the name of the adding form.
  EXPECT_EQ(take(),
            "ERROR: A negative variable index was passed to QBX_addcompcons.\n"
            "       indexList2[0]=-2.\n");
  EXPECT_EQ(kc->numCompCons, 0);
  EXPECT_EQ(kc->errorFlag, 0);
  EXPECT_EQ(kc->lockHeld, 0);
  // No refused call left a pair behind, so setting pairs for the first time is still allowed.
  EXPECT_EQ(QBX_set_compcons(kc, 1, a, b), 0);
  EXPECT_EQ(kc->compPartner[1], 0);
}

TEST_F(ModelTest, CheckCompBoundsRaisesNegativeLowerBounds) {
  ASSERT_EQ(QB_add_vars(kc, 4, nullptr), 0);
  const int t[2] = {0, 0}, a[2] = {0, 2}, b[2] = {1, 3};
  ASSERT_EQ(QB_set_compcons(kc, 2, t, a, b), 0);
  // In the pair (0, 1) the bound -5 is raised to 0. The 3 on variable 1 may stay, because variable
  // 0 can still be 0; the result 1 means the pairs can be satisfied.
  const double lo[4] = {-5.0, 3.0, 0.0, 0.0};
  ASSERT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
  EXPECT_EQ(checkCompBounds(kc, kc->xLoBnds), 1);
  EXPECT_EQ(take(), "Quembra modified bounds for complementarity constraints.\n");
  double v = -1;
  ASSERT_EQ(QB_get_var_lobnd(kc, 0, &v), 0);
  EXPECT_EQ(v, 0.0);

  // Lower bounds 1 and 2 keep both members of pair (0, 1) above 0, so neither can vanish and the
  // result is 0.
  const double lo2[4] = {1.0, 2.0, -1.0, 0.0};
  ASSERT_EQ(QB_set_var_lobnds_all(kc, lo2), 0);
  const char *names[4] = {"u", "v", "w", "z"};
  EXPECT_EQ(checkCompBounds(kc, kc->xLoBnds), 0);
  EXPECT_EQ(take(),
            "ERROR: Infeasible problem specification.\n"
            "       Variables x[0] and x[1] are complementary but\n"
            "       constrained to be strictly positive.  At least one\n"
            "       of these variables must be 0 at the solution.\n");
  // Once names are set, the message uses them in place of x[0] and x[1].
  ASSERT_EQ(QB_set_var_names_all(kc, names), 0);
  EXPECT_EQ(checkCompBounds(kc, kc->xLoBnds), 0);
  EXPECT_NE(take().find("       Variables u and v are complementary but\n"), std::string::npos);
}

// The counts of per-variable strategies 1 and 2 follow the array: a code given twice counts
// once, and a code overwritten by another (or by 0) no longer counts, so that the mixed-integer
// solve does not take a model without strategies for one that has them.
TEST_F(MipTest, StrategyCountsFollowTheArray) {
  // The steps run on one context, so each row's counts include what earlier rows left. In the
  // fourth row x1 goes from 1 to 2: relax drops from 1 to 0 and mpec rises from 1 to 2.
  const struct {
    int var, strategy;
    int relax, mpec;
  } steps[] = {
      {1, 1, 1, 0},  // relax
      {1, 1, 1, 0},  // the same again
      {2, 2, 1, 1},  // mpec on the binary
      {1, 2, 0, 2},  // the relaxed one becomes mpec
      {2, 0, 0, 1},  // mpec withdrawn
      {1, 0, 0, 0},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(testing::Message() << "x" << s.var << " := " << s.strategy);
    ASSERT_EQ(QB_set_mip_intvar_strategy(kc, s.var, s.strategy), 0);
    EXPECT_EQ(kc->relaxStrategyCount, s.relax);
    EXPECT_EQ(kc->mpecStrategyCount, s.mpec);
  }
  // The _all form replaces every code at once.
  const int all[4] = {0, 2, 2, 1};
  // The counts come from the new codes alone: one 1, on variable 3, and two 2s, on variables 1 and
  // 2.
  ASSERT_EQ(QB_set_mip_intvar_strategies_all(kc, all), 0);
  // Drops whatever was printed, since the text is not under test here.
  take();
  EXPECT_EQ(kc->relaxStrategyCount, 1);
  EXPECT_EQ(kc->mpecStrategyCount, 2);
}
