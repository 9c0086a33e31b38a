// Variables: adding them, setters and getters, with their messages and codes.
#include <math.h>
#include <string.h>

#include <limits>

#include "model/callback_record.h"
#include "model_fixture.h"

// Drives the variable calls of the model API on the fixture's context kc and checks three things:
// the return code, the arrays the context stores, and the message text. Variables get consecutive
// indexes from 0, and the later calls address them by those indexes, so adding comes before
// setting or reading. take() hands back the text collected since the previous take(), so the
// message checks depend on the order of the calls before them. Refused setters raise
// kc->errorFlag, while refused getters leave it at 0, and several tests end by checking which of
// the two happened.
TEST_F(ModelTest, AddVarsNumbersThemAndGivesDefaults) {
  // The -9 fillers can't be mistaken for real indexes, so a slot the call failed to write would
  // show up.
  int idx[3] = {-9, -9, -9};
  ASSERT_EQ(QB_add_vars(kc, 3, idx), 0);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[2], 2);
  // Numbering continues from the current count: three variables exist, so these two become 3 and
  // 4, and the single add below becomes 5.
  ASSERT_EQ(QB_add_vars(kc, 2, idx), 0);
  EXPECT_EQ(idx[0], 3);
  EXPECT_EQ(idx[1], 4);
  int single = -1;
  ASSERT_EQ(QB_add_var(kc, &single), 0);
  EXPECT_EQ(single, 5);
  int n = -1;
  ASSERT_EQ(QB_get_number_vars(kc, &n), 0);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(kc->model->numModelVars, 6);

  double lo[6], up[6];
  int types[6];
  ASSERT_EQ(QB_get_var_lobnds_all(kc, lo), 0);
  ASSERT_EQ(QB_get_var_upbnds_all(kc, up), 0);
  ASSERT_EQ(QB_get_var_types_all(kc, types), 0);
  // A new variable is unbounded on both sides, has type 0 and starts at 0.0.
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(lo[j], -kBig);
    EXPECT_EQ(up[j], kBig);
    EXPECT_EQ(types[j], 0);
    EXPECT_EQ(kc->x[j], 0.0);
  }
  EXPECT_EQ(kc->xNames, nullptr);  // on-demand arrays stay absent
  EXPECT_EQ(take(), "");
}

TEST_F(ModelTest, AddVarsCountRules) {
  ASSERT_EQ(QB_add_vars(kc, 0, nullptr), 0);
  EXPECT_EQ(QB_set_var_lobnds_all(kc, nullptr), 0);  // n = 0: nothing to look at
  int t = 0;
  // With zero variables, asking for one type already exceeds the allowed count, so the count is
  // refused before index 0 is looked at. The message names the plural getter although the single
  // form was called.
  EXPECT_EQ(QB_get_var_type(kc, 0, &t), QB_RC_INVALID_COUNT);
  EXPECT_EQ(take(), "ERROR: The number of variables passed to QB_get_var_types() must not exceed 0.\n");
  EXPECT_EQ(kc->errorFlag, 0);  // getter refusals set the return code only
  EXPECT_EQ(kc->returnCode, QB_RC_INVALID_COUNT);

  EXPECT_EQ(QB_add_vars(kc, -1, nullptr), QB_RC_INVALID_COUNT);
  EXPECT_EQ(take(), "ERROR: QB_add_vars given a bad problem size.\n");
  // After the refused add, further calls are turned away with the out-of-order code and print
  // nothing, which the empty take() below confirms.
  EXPECT_EQ(QB_set_var_lobnds_all(kc, nullptr), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(QB_add_var(kc, nullptr), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "");
}

TEST_F(ModelTest, OutOfRangeIndexStopsTheWalkAndKeepsEarlierEntries) {
  ASSERT_EQ(QB_add_vars(kc, 5, nullptr), 0);
  // The bad index sits in the middle on purpose: entry 0 is stored, 7 is refused because only 0 to
  // 4 exist, and the entry for variable 1 is never reached, so that variable keeps its default
  // bound.
  const int idx[3] = {0, 7, 1};
  const double lo[3] = {-1.0, -2.0, -3.0};
  EXPECT_EQ(QB_set_var_lobnds(kc, 3, idx, lo), QB_RC_VAR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(take(),
            "ERROR: Variable index 7 outside of range.\n"
            "       The index should be less than 5 and non-negative.\n");
  EXPECT_EQ(kc->xLoBnds[0], -1.0);
  EXPECT_EQ(kc->xLoBnds[1], -kBig);
  EXPECT_EQ(kc->errorFlag, 1);
}

TEST_F(ModelTest, BoundSettersRefuseUndefinedValuesButAcceptTheLargestDouble) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  EXPECT_EQ(QB_set_var_lobnd(kc, 1, -kBig), 0);
  EXPECT_EQ(QB_set_var_upbnd(kc, 1, kBig), 0);
  // Infinity counts as undefined, unlike kBig, which stands for no bound. The refusal leaves the
  // stored bound as it was.
  EXPECT_EQ(QB_set_var_lobnd(kc, 1, std::numeric_limits<double>::infinity()), QB_RC_INVALID_VAR_BOUND);
  EXPECT_EQ(take(), "ERROR: The lower bound specified for variable index 1 is undefined.\n");
  EXPECT_EQ(kc->xLoBnds[1], -kBig);
}

TEST_F(ModelTest, FixedBoundsAndTheirGetter) {
  ASSERT_EQ(QB_add_vars(kc, 1, nullptr), 0);
  ASSERT_EQ(QB_set_var_fxbnd(kc, 0, 2.5), 0);
  double v = 0;
  ASSERT_EQ(QB_get_var_fxbnd(kc, 0, &v), 0);
  EXPECT_EQ(v, 2.5);
  // Moving just the upper bound makes the two bounds differ (2.5 and 4.0). The fixed-bound getter
  // still succeeds and does not check that they agree.
  ASSERT_EQ(QB_set_var_upbnd(kc, 0, 4.0), 0);
  ASSERT_EQ(QB_get_var_fxbnd(kc, 0, &v), 0);
  EXPECT_EQ(v, 2.5);  // the lower bound, fixed or not
  ASSERT_EQ(QB_get_var_upbnd(kc, 0, &v), 0);
  EXPECT_EQ(v, 4.0);
}

TEST_F(ModelTest, VariableTypes) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  // Bounds of -5 and 7 are set first so that the change to 0 and 1 can be seen to come from the
  // binary type, which overwrites them.
  ASSERT_EQ(QB_set_var_lobnd(kc, 1, -5.0), 0);
  ASSERT_EQ(QB_set_var_upbnd(kc, 1, 7.0), 0);
  ASSERT_EQ(QB_set_var_type(kc, 1, QB_VARTYPE_BINARY), 0);
  EXPECT_EQ(kc->xLoBnds[1], 0.0);
  EXPECT_EQ(kc->xUpBnds[1], 1.0);

  EXPECT_EQ(QB_set_var_type(kc, 0, 3), QB_RC_INVALID_VAR_TYPE);
  EXPECT_EQ(take(), "ERROR: Bad value 3 for variable type (x[0]).\n");
  EXPECT_EQ(kc->lockHeld, 0);  // the lock is released on the refusal
  // A return of 0 means the mutex could be taken, so the refusal did not leave it locked. It must
  // be given back at once, before kc is used again.
  EXPECT_EQ(pthread_mutex_trylock(&kc->ctxLock), 0);
  pthread_mutex_unlock(&kc->ctxLock);
}

TEST_F(ModelTest, ValueRulesThatOnlyWarn) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  // The message carries two indexes: honorBnds[0] is the position in the values passed, and
  // variable 1 is the index in the model. The text says ERROR, yet the call returns 0 and stores
  // the default.
  EXPECT_EQ(QB_set_var_honorbnd(kc, 1, -1), 0);
  EXPECT_EQ(take(),
            "ERROR: A bad honorbnds value was specified for honorBnds[0] corresponding to variable 1.\n"
            "       This variable will be marked as QB_HONORBNDS_NO.\n");
  EXPECT_EQ(kc->honorBnds[1], 0);
  EXPECT_EQ(kc->honorBndsGiven, 1);

  EXPECT_EQ(QB_set_var_property(kc, 0, 2), 0);
  EXPECT_EQ(take(),
            "ERROR: A bad varProperties value was specified for variable 0.\n"
            "       This variable will use default properties.\n");
  EXPECT_EQ(kc->varProperties[0], 0);

  const int idx[2] = {0, 1};
  const double factors[2] = {0.0, 3.0};
  // A factor of 0.0 is replaced by 1.0 and the walk goes on, so variable 1 still gets its 3.0.
  EXPECT_EQ(QB_set_var_scalings(kc, 2, idx, factors, nullptr), 0);
  EXPECT_EQ(take(),
            "WARNING: xScaleFactors[0] corresponding to variable 0\n"
            "         is non-positive.  The default scaling will be used.\n");
  EXPECT_EQ(kc->xScaleFactors[0], 1.0);
  EXPECT_EQ(kc->xScaleFactors[1], 3.0);
  const double centers[2] = {5.0, 6.0};
  EXPECT_EQ(QB_set_var_scalings(kc, 2, idx, nullptr, centers), 0);  // only the centres change
  EXPECT_EQ(kc->xScaleFactors[1], 3.0);
  EXPECT_EQ(kc->xScaleCenters[1], 6.0);
  // One null array means leave that part alone, but two would leave nothing to set, so this is a
  // real refusal and raises errorFlag.
  EXPECT_EQ(QB_set_var_scalings(kc, 2, idx, nullptr, nullptr), QB_RC_NULL_ARGUMENT);
  EXPECT_EQ(take(),
            "ERROR: Both parameters xScaleFactors and xScaleCenters passed to QB_set_var_scalings() are NULL.\n");
  EXPECT_EQ(kc->errorFlag, 1);
}

TEST_F(ModelTest, InitialValuesSkipUndefinedEntries) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  // The undefined value is skipped with return code 0. The variable stays marked as not given and
  // noPrimalInit goes up; the valid value that follows sets the mark and clears noPrimalInit
  // again.
  EXPECT_EQ(QB_set_var_primal_init_value(kc, 1, NAN), 0);
  EXPECT_EQ(take(),
            "WARNING: Initial primal value x[1] is undefined.\n"
            "         Skip initializing this variable.\n");
  EXPECT_EQ(kc->xInitGiven[1], 0);
  EXPECT_EQ(kc->noPrimalInit, 1);
  EXPECT_EQ(QB_set_var_primal_init_value(kc, 1, 4.0), 0);
  EXPECT_EQ(kc->x[1], 4.0);
  EXPECT_EQ(kc->xInitGiven[1], 1);
  EXPECT_EQ(kc->noPrimalInit, 0);

  EXPECT_EQ(QB_set_var_dual_init_value(kc, 0, -INFINITY), 0);
  EXPECT_EQ(take(),
            "WARNING: Initial dual value corresponding to variable x[0] is undefined.\n"
            "         Skip initializing this dual variable.\n");
  EXPECT_EQ(kc->noDualInit, 1);
  EXPECT_EQ(QB_set_var_dual_init_value(kc, 0, 0.25), 0);
  // Multipliers of variables are stored after those of the constraints, hence the numCons offset.
  // No constraints exist here, so this is entry 0.
  EXPECT_EQ(kc->lambda[kc->numCons + 0], 0.25);
  EXPECT_EQ(kc->varLambdaInit[0], 0.25);
  EXPECT_EQ(kc->noDualInit, 0);
}

TEST_F(ModelTest, NamesRoundTripAndBufferLengthIsChecked) {
  ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
  char b0[16] = "untouched", b1[16] = "untouched";
  char *bufs[2] = {b0, b1};
  const int idx[2] = {0, 1};
  EXPECT_EQ(QB_get_var_names(kc, 2, idx, 16, bufs), 0);  // no name given yet: nothing written
  EXPECT_STREQ(b0, "untouched");

  const char *names[2] = {"a", "abcdef"};
  ASSERT_EQ(QB_set_var_names(kc, 2, idx, names), 0);
  EXPECT_EQ(kc->namesGiven, 1);
  EXPECT_EQ(QB_get_var_names(kc, 2, idx, 16, bufs), 0);
  EXPECT_STREQ(b0, "a");
  EXPECT_STREQ(b1, "abcdef");

  ASSERT_EQ(QB_set_var_name(kc, 2, "eightchr"), 0);
  // Eight characters need nine bytes with the terminator, so a buffer of 8 is refused and one of 9
  // is just enough.
  char small[8];
  EXPECT_EQ(QB_get_var_name(kc, 2, 8, small), QB_RC_INVALID_COUNT);
  EXPECT_EQ(take(), "ERROR: Length of variable name eightchr is greater than buffer size 8\n");
  char fits[9];
  EXPECT_EQ(QB_get_var_name(kc, 2, 9, fits), 0);
  EXPECT_STREQ(fits, "eightchr");
  EXPECT_EQ(kc->errorFlag, 0);
}

TEST_F(ModelTest, GetterChecksAndNames) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  double v[3];
  const int idx[3] = {0, 1, 2};
  // Three entries for two variables pass the count check of the bounds getter; the walk writes
  // v[0] and v[1] and stops at index 2.
  EXPECT_EQ(QB_get_var_lobnds(kc, 3, idx, v), QB_RC_VAR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(v[1], -kBig);  // earlier entries written
  EXPECT_EQ(QB_get_var_lobnds(kc, -1, idx, v), QB_RC_INVALID_COUNT);
  EXPECT_EQ(QB_get_var_upbnds(kc, 1, idx, nullptr), QB_RC_NULL_ARGUMENT);
  EXPECT_EQ(QB_get_var_upbnd(kc, 9, nullptr), QB_RC_NULL_ARGUMENT);  // output pointer first
  // Four refusals are checked in one go, in call order; the index refusal takes two lines.
  EXPECT_EQ(take(),
            "ERROR: Variable index 2 outside of range.\n"
            "       The index should be less than 2 and non-negative.\n"
            "ERROR: The number of variables passed to getVariablesBounds() must be non-negative.\n"
            "ERROR: Parameter bounds passed to getVariablesBounds() is NULL.\n"
            "ERROR: Parameter bounds passed to getVariablesBounds() is NULL.\n");
  int t[3];
  // The types getter compares the count with the number of variables first, so the same three
  // indexes that gave an index error for the bounds give a count error here.
  EXPECT_EQ(QB_get_var_types(kc, 3, idx, t), QB_RC_INVALID_COUNT);
  EXPECT_EQ(take(), "ERROR: The number of variables passed to QB_get_var_types() must not exceed 2.\n");
  EXPECT_EQ(kc->errorFlag, 0);
  EXPECT_EQ(kc->solveState, 0);
}

TEST_F(ModelTest, AllFormsNameThemselvesOnlyInTheComponentCheck) {
  // No variables have been added, and that check comes before the one for the null array.
  EXPECT_EQ(QB_set_var_upbnds_all(kc, nullptr), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "ERROR: QB_add_var*() must be called before QB_set_var_upbnds_all().\n");
}

TEST_F(ModelTest, AllFormNullValuesNameThePluralForm) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  EXPECT_EQ(QB_set_var_types_all(kc, nullptr), QB_RC_NULL_ARGUMENT);
  EXPECT_EQ(take(), "ERROR: Parameter xTypes passed to QB_set_var_types() is NULL.\n");
  // The refusal leaves no temporary index list behind.
  EXPECT_EQ(kc->allIndexList, nullptr);
}

TEST_F(ModelTest, PluralFormsApplyEntriesInOrderLastWins) {
  ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
  // Variable 2 appears twice: it gets 1.0, then 3.0 overwrites it. Variable 0 gets 2.0 in between.
  const int idx[3] = {2, 0, 2};
  const double up[3] = {1.0, 2.0, 3.0};
  ASSERT_EQ(QB_set_var_upbnds(kc, 3, idx, up), 0);
  EXPECT_EQ(kc->xUpBnds[2], 3.0);
  EXPECT_EQ(kc->xUpBnds[0], 2.0);
  const double all[3] = {7.0, 8.0, 9.0};
  ASSERT_EQ(QB_set_var_lobnds_all(kc, all), 0);
  EXPECT_EQ(kc->xLoBnds[1], 8.0);
  EXPECT_EQ(kc->allIndexList, nullptr);  // the temporary list is gone after the call
}

TEST_F(ModelTest, NewVariablesExtendEveryOnDemandArrayWithDefaults) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  const int idx[2] = {0, 1};
  const int ints[2] = {1, 1};
  const double dbl[2] = {0.5, 0.5};
  const char *names[2] = {"p", "q"};
  // These setters bring the on-demand arrays into being while there are two variables, so that the
  // later add has existing arrays to extend.
  ASSERT_EQ(QB_set_var_types(kc, 2, idx, ints), 0);
  ASSERT_EQ(QB_set_var_properties(kc, 2, idx, ints), 0);
  ASSERT_EQ(QB_set_var_feastols(kc, 2, idx, dbl), 0);
  ASSERT_EQ(QB_set_var_scalings(kc, 2, idx, dbl, dbl), 0);
  ASSERT_EQ(QB_set_var_names(kc, 2, idx, names), 0);
  ASSERT_EQ(QB_set_var_honorbnds(kc, 2, idx, ints), 0);
  ASSERT_EQ(QB_set_mip_branching_priorities(kc, 2, idx, ints), 0);
  ASSERT_EQ(QB_set_mip_intvar_strategies(kc, 2, idx, ints), 0);
  // Pairs variable 0 with variable 1, which is why compPartner[0] must still be 1 after the arrays
  // grow.
  const int pairs1[1] = {0}, pairs2[1] = {1}, types[1] = {0};
  ASSERT_EQ(QB_set_compcons(kc, 1, types, pairs1, pairs2), 0);
  // No solve runs in this test, so the solve bounds are allocated by hand at the current length of
  // two.
  int rc = runProtected(kc, [&] {
    allocDoubleArray(kc, &kc->solveLoBnds, 2);
    allocDoubleArray(kc, &kc->solveUpBnds, 2);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  // Two callback records, both with relative step sizes.
  QB_model *model = kc->model;
  rc = runProtected(kc, [&] {
    allocRecord(kc, &model->callbacks, 2);
    for (int k = 0; k < 2; ++k) {
      QB_callback *cb = createCallback(kc, model);
      model->callbacks[k] = cb;
      // The count rises only after the record is stored, so it never covers an empty slot.
      model->numCallbacks = k + 1;
      allocDoubleArray(kc, &cb->relStepSizes, 2);
      allocIntArray(kc, &cb->fdVarMask, 2);
    }
    return 0;
  });
  ASSERT_EQ(rc, 0);

  // Grows the model from two to five variables; indexes 2 to 4 are the new ones. Several defaults
  // are not zero (scale factor 1, strategy and partner -1, mask 1), so zero-filling the new tail
  // would not be enough.
  ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
  for (int j = 2; j < 5; ++j) {
    EXPECT_EQ(kc->varProperties[j], 0);
    EXPECT_EQ(kc->xFeasTols[j], 0.0);
    EXPECT_EQ(kc->xScaleFactors[j], 1.0);
    EXPECT_EQ(kc->xScaleCenters[j], 0.0);
    EXPECT_EQ(kc->xNames[j], nullptr);
    EXPECT_EQ(kc->honorBnds[j], 0);
    EXPECT_EQ(kc->xPriorities[j], 0);
    EXPECT_EQ(kc->xStrategies[j], -1);
    EXPECT_EQ(kc->compPartner[j], -1);
    EXPECT_EQ(kc->solveLoBnds[j], -kBig);
    EXPECT_EQ(kc->solveUpBnds[j], kBig);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(model->callbacks[k]->relStepSizes[j], 0.0);
      EXPECT_EQ(model->callbacks[k]->fdVarMask[j], 1);
    }
  }
  // The entries set before the growth must survive it.
  EXPECT_EQ(kc->compPartner[0], 1);
  EXPECT_STREQ(kc->xNames[1], "q");
  EXPECT_EQ(kc->xScaleFactors[1], 0.5);
}

TEST_F(ModelTest, CountsBeyondTheIndexRangeAreOutOfMemory) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  ASSERT_EQ(QB_add_cons(kc, 1, nullptr), 0);
  // The count is the largest int, so adding it to the two existing variables would overflow the
  // int index range. The constraint add below overflows too, with one existing constraint.
  EXPECT_EQ(QB_add_vars(kc, 2147483647, nullptr), QB_RC_NO_MEMORY);
  EXPECT_EQ(QB_add_cons(kc, 2147483647, nullptr), QB_RC_NO_MEMORY);
  EXPECT_EQ(take(), "ERROR: Not enough memory.\nERROR: Not enough memory.\n");
  EXPECT_EQ(kc->numVars, 2);
  EXPECT_EQ(kc->numCons, 1);
  EXPECT_EQ(kc->errorFlag, 0);
  // Unlike the negative count tested earlier, this failure leaves the counts unchanged and the
  // context usable, so a normal add still succeeds.
  EXPECT_EQ(QB_add_var(kc, nullptr), 0);
}
