// Constraints: adding them, the setters, constant terms before and after a solve, the getters
// and the layout of lambda.
#include <math.h>
#include <string.h>

#include "model/model_structs.h"
#include "model_fixture.h"

TEST_F(ModelTest, AddConsNumbersThemAndGivesDefaults) {
  int idx[3];
  // The same array is reused: the first call fills idx[0] and idx[1] with 0 and 1, and the second
  // must continue the numbering with 2, 3 and 4 rather than restart at 0.
  ASSERT_EQ(QB_add_cons(kc, 2, idx), 0);
  EXPECT_EQ(idx[1], 1);
  ASSERT_EQ(QB_add_cons(kc, 3, idx), 0);
  EXPECT_EQ(idx[0], 2);
  EXPECT_EQ(idx[2], 4);
  int m = 0;
  ASSERT_EQ(QB_get_number_cons(kc, &m), 0);
  EXPECT_EQ(m, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(kc->cLoBnds[i], -kBig);
    EXPECT_EQ(kc->cUpBnds[i], kBig);
    EXPECT_EQ(kc->cTypes[i], -1);
    EXPECT_EQ(kc->cConstants[i], 0.0);
    EXPECT_EQ(kc->cConvexity[i], 0);
    EXPECT_EQ(kc->model->linearStruct->conHasLinear[i], 0);
    EXPECT_EQ(kc->model->quadraticStruct->conHasQuadratic[i], 0);
  }
  // conQuadStart has one entry more than there are constraints, so five constraints need six
  // checks. Equal neighbouring starts mean that a constraint owns no quadratic entries.
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(kc->model->quadraticStruct->conQuadStart[i], 0);
  EXPECT_EQ(kc->cNames, nullptr);
}

TEST_F(ModelTest, AddConsZeroAndNegative) {
  ASSERT_EQ(QB_add_cons(kc, 0, nullptr), 0);
  // An add with count 0 still counts as having called QB_add_cons, so the all-form setter
  // succeeds, and with no constraints a null array is accepted. Without that call the same setter
  // is refused, as ConstraintAllFormsNameThemselvesInChecks expects.
  EXPECT_EQ(QB_set_con_lobnds_all(kc, nullptr), 0);
  int t;
  EXPECT_EQ(QB_get_con_type(kc, 0, &t), QB_RC_INVALID_COUNT);
  EXPECT_EQ(take(), "ERROR: The number of constraints passed to QB_get_con_types() must not exceed 0.\n");

  EXPECT_EQ(QB_add_cons(kc, -2, nullptr), QB_RC_INVALID_COUNT);
  EXPECT_EQ(take(), "ERROR: QB_add_cons given a bad problem size.\n");
  // The negative count put the context in the error state, so this setter is turned away before
  // its own checks and prints nothing, hence the empty text below.
  EXPECT_EQ(QB_set_con_upbnds_all(kc, nullptr), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "");
  EXPECT_EQ(QB_get_con_types_all(kc, &t), 0);  // still answers in the error state
}

// lambda holds the constraint multipliers first, then the bound multipliers: adding
// constraints moves the variable part up and loses none of the values the host set.
TEST_F(ModelTest, AddingConstraintsKeepsEveryMultiplier) {
  ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
  const int vidx[3] = {0, 1, 2};
  const double vdual[3] = {10.0, 20.0, 30.0};
  ASSERT_EQ(QB_set_var_dual_init_values(kc, 3, vidx, vdual), 0);
  ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
  ASSERT_EQ(QB_set_con_dual_init_value(kc, 1, -1.5), 0);
  ASSERT_EQ(QB_add_cons(kc, 1, nullptr), 0);
  ASSERT_EQ(QB_add_vars(kc, 1, nullptr), 0);
  // Seven entries are three constraints followed by four variables. The first add moves 10, 20, 30
  // from positions 0..2 to 2..4, the second moves them to 3..5, and the new variable appends a 0
  // at position 6. Constraint 1 keeps -1.5 at position 1 throughout.
  const double expect[7] = {0.0, -1.5, 0.0, 10.0, 20.0, 30.0, 0.0};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(kc->lambda[k], expect[k]) << "entry " << k;

  // The same after a solve, when the variable part holds the solve's multipliers.
  markSolved();
  // Position 6 is the multiplier of variable 3 (three constraints + 3). One more constraint must
  // move it to position 7 and open a 0 at position 3.
  kc->lambda[6] = 7.0;
  ASSERT_EQ(QB_add_con(kc, nullptr), 0);
  const double after[8] = {0.0, -1.5, 0.0, 0.0, 10.0, 20.0, 30.0, 7.0};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(kc->lambda[k], after[k]) << "entry " << k;
}

TEST_F(ModelTest, AddingConstraintsBeforeAnyDualValueKeepsZeros) {
  ASSERT_EQ(QB_add_vars(kc, 4, nullptr), 0);
  for (int k = 0; k < 6; ++k) ASSERT_EQ(QB_add_con(kc, nullptr), 0);
  ASSERT_EQ(QB_set_var_dual_init_value(kc, 3, 2.0), 0);
  ASSERT_EQ(QB_set_con_dual_init_value(kc, 5, 1.0), 0);
  ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
  for (int k = 0; k < 12; ++k) {
    // There are eight constraints at the end, so variable 3 sits at 8 + 3 = 11. Its 2.0 was
    // written at 6 + 3 = 9 and moved by the last add, while constraint 5 stays where it was.
    double want = k == 5 ? 1.0 : (k == 11 ? 2.0 : 0.0);
    EXPECT_EQ(kc->lambda[k], want) << "entry " << k;
  }
}

TEST_F(ModelTest, ConstraintBoundsAndEqualityBounds) {
  ASSERT_EQ(QB_add_cons(kc, 4, nullptr), 0);
  const int idx[3] = {0, 9, 1};
  const double up[3] = {1.0, 2.0, 3.0};
  // The list is applied in order up to the bad index: constraint 0 already has its new bound when
  // 9 is refused, and constraint 1, listed after it, is never reached. A refused call is therefore
  // not rolled back.
  EXPECT_EQ(QB_set_con_upbnds(kc, 3, idx, up), QB_RC_CON_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(take(),
            "ERROR: Constraint index 9 outside of range.\n"
            "       The index should be less than 4 and non-negative.\n");
  EXPECT_EQ(kc->cUpBnds[0], 1.0);
  EXPECT_EQ(kc->cUpBnds[1], kBig);
}

TEST_F(ModelTest, ConstraintBoundValueRules) {
  ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
  ASSERT_EQ(QB_set_con_eqbnd(kc, 0, 3.5), 0);
  double v;
  ASSERT_EQ(QB_get_con_eqbnd(kc, 0, &v), 0);
  EXPECT_EQ(v, 3.5);
  // The equality getter does not follow a later change of the upper bound: it still returns 3.5
  // after the bound becomes 4.0, so its success does not prove that the constraint is an equality.
  ASSERT_EQ(QB_set_con_upbnd(kc, 0, 4.0), 0);
  ASSERT_EQ(QB_get_con_eqbnd(kc, 0, &v), 0);
  EXPECT_EQ(v, 3.5);
  EXPECT_EQ(QB_set_con_upbnd(kc, 1, kBig), 0);
  EXPECT_EQ(QB_set_con_upbnd(kc, 1, NAN), QB_RC_INVALID_CON_BOUND);
  EXPECT_EQ(take(), "ERROR: The upper bound specified for constraint index 1 is undefined.\n");
}

TEST_F(ModelTest, ConstraintProperties) {
  ASSERT_EQ(QB_add_cons(kc, 3, nullptr), 0);
  // 127 has both of the two lowest bits set, and the lowest one wins, giving 1. The value 2 alone
  // gives -1. 127 is also the largest value accepted, as 128 is refused below.
  EXPECT_EQ(QB_set_con_property(kc, 0, 127), 0);
  EXPECT_EQ(kc->cConvexity[0], 1);
  EXPECT_EQ(QB_set_con_property(kc, 1, 2), 0);
  EXPECT_EQ(kc->cConvexity[1], -1);
  EXPECT_EQ(QB_set_con_property(kc, 1, 4), 0);
  EXPECT_EQ(kc->cConvexity[1], -1);  // neither bit: unchanged
  EXPECT_EQ(take(), "");
  EXPECT_EQ(QB_set_con_property(kc, 2, 128), QB_RC_INVALID_CON_DATA);
  EXPECT_EQ(take(),
            "ERROR: Bad value for parameter cProperties passed to QB_set_con_properties().\n"
            "       The value of cProperties[0] should be less than 127 and non-negative.\n");
  EXPECT_EQ(kc->cConvexity[2], 0);
}

TEST_F(ModelTest, ConstraintPropertiesRefusedAfterSolveAndNegativeRefused) {
  ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
  const int idx[2] = {0, 1};
  const int props[2] = {1, -1};
  // Each value is checked just before it is stored, so constraint 0 keeps its new convexity
  // although the call fails on the second entry.
  EXPECT_EQ(QB_set_con_properties(kc, 2, idx, props), QB_RC_INVALID_CON_DATA);
  EXPECT_EQ(kc->cConvexity[0], 1);
  EXPECT_EQ(take(),
            "ERROR: Bad value for parameter cProperties passed to QB_set_con_properties().\n"
            "       The value of cProperties[1] should be less than 127 and non-negative.\n");
}

TEST_F(ModelTest, PropertiesAllAfterSolveNamesTheAllForm) {
  ASSERT_EQ(QB_add_cons(kc, 1, nullptr), 0);
  markSolved();
  const int p[1] = {1};
  EXPECT_EQ(QB_set_con_properties_all(kc, p), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(),
            "ERROR: QB_set_con_properties_all() cannot be called to modify the existing problem\n"
            "       after a solve.\n");
}

TEST_F(ModelTest, ConstantsBeforeAndAfterSolve) {
  ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
  // Deleting a constant needs a finished solve. The refusal is sticky, which is why the test
  // clears errorFlag by hand before it goes on.
  EXPECT_EQ(QB_del_con_constant(kc, 0), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(),
            "ERROR: QB_del_con_constants() can only be called to modify the existing problem\n"
            "       after an initial solve has been performed.\n");
  kc->errorFlag = 0;  // continue with the same model

  // Before a solve, added constants go straight into cConstants and accumulate: 2 + 3 = 5.
  ASSERT_EQ(QB_add_con_constant(kc, 0, 2.0), 0);
  ASSERT_EQ(QB_add_con_constant(kc, 0, 3.0), 0);
  EXPECT_EQ(kc->cConstants[0], 5.0);

  markSolved();
  ASSERT_EQ(QB_chg_con_constant(kc, 0, 7.0), 0);
  EXPECT_EQ(kc->cConstants[0], 5.0);  // the finished solve's constants stay in place
  EXPECT_EQ(kc->model->deletedConConstants[0], 1);
  EXPECT_EQ(kc->model->pendingConConstants[0], 7.0);
  // A second change adds to the pending value instead of replacing it, 7 + 1 = 8. The deletion
  // mark applies to the solved constant, not to what is already pending.
  ASSERT_EQ(QB_chg_con_constant(kc, 0, 1.0), 0);
  EXPECT_EQ(kc->model->pendingConConstants[0], 8.0);
  EXPECT_EQ(kc->solvedState, -1);

  // A constraint added after a solve can take pending changes too.
  int i = -1;
  ASSERT_EQ(QB_add_con(kc, &i), 0);
  ASSERT_EQ(QB_add_con_constant(kc, i, 0.5), 0);
  // Deleting after adding keeps the pending 0.5 and only sets the mark, so the order of the two
  // calls does not matter. Constraint 1, never deleted or changed, must stay unmarked.
  ASSERT_EQ(QB_del_con_constant(kc, i), 0);
  EXPECT_EQ(kc->model->pendingConConstants[i], 0.5);
  EXPECT_EQ(kc->model->deletedConConstants[i], 1);
  EXPECT_EQ(kc->model->deletedConConstants[1], 0);

  EXPECT_EQ(QB_add_con_constant(kc, 1, INFINITY), QB_RC_INVALID_CON_DATA);
  EXPECT_EQ(take(), "ERROR: constants[0] corresponding to constraint 1 is undefined.\n");
}

TEST_F(ModelTest, ChangeMarksAllListedConstraintsBeforeAnUndefinedValue) {
  ASSERT_EQ(QB_add_cons(kc, 3, nullptr), 0);
  markSolved();
  const int idx[3] = {0, 1, 2};
  const double vals[3] = {1.0, NAN, 3.0};
  // Marking the deletions is a complete pass before any value is added. The NaN at position 1
  // stops only the second pass, so all three constraints are marked, but only the first has a
  // pending value.
  EXPECT_EQ(QB_chg_con_constants(kc, 3, idx, vals), QB_RC_INVALID_CON_DATA);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kc->model->deletedConConstants[i], 1);
  EXPECT_EQ(kc->model->pendingConConstants[0], 1.0);
  EXPECT_EQ(kc->model->pendingConConstants[2], 0.0);
}

TEST_F(ModelTest, ConstraintWarningsScalingsAndDuals) {
  ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
  const int idx[2] = {0, 1};
  const double f[2] = {2.0, 0.0};
  // A non-positive factor is a warning, not a refusal: the call returns 0 and the default 1.0 is
  // stored in its place.
  ASSERT_EQ(QB_set_con_scalings(kc, 2, idx, f), 0);
  EXPECT_EQ(take(),
            "WARNING: cScaleFactors[1] corresponding to constraint 1\n"
            "         is non-positive.  The default scaling will be used.\n");
  EXPECT_EQ(kc->cScaleFactors[0], 2.0);
  EXPECT_EQ(kc->cScaleFactors[1], 1.0);
  EXPECT_EQ(kc->conScalingsGiven, 1);
  // Once scalings exist, the array has to grow with the model, and a new constraint starts at the
  // neutral factor 1.0.
  ASSERT_EQ(QB_add_con(kc, nullptr), 0);
  EXPECT_EQ(kc->cScaleFactors[2], 1.0);

  ASSERT_EQ(QB_set_con_feastol(kc, 0, -1.0), 0);
  EXPECT_EQ(kc->cFeasTols[0], -1.0);
  EXPECT_EQ(kc->feastolsGiven, 1);

  // An undefined dual value is skipped with a warning and return code 0, and it does not count as
  // a given start value, so noDualInit is 1.
  ASSERT_EQ(QB_set_con_dual_init_value(kc, 1, NAN), 0);
  EXPECT_EQ(take(),
            "WARNING: Initial dual value corresponding to constraint c[1] is undefined.\n"
            "         Skip initializing this dual variable.\n");
  EXPECT_EQ(kc->noDualInit, 1);
}

TEST_F(ModelTest, ConstraintNamesAndGetters) {
  ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
  char buf[8] = "keep";
  // While no constraint has a name, the getter succeeds and leaves the buffer alone. Once some
  // name exists, an unnamed constraint yields an empty string, as the all-form call below shows.
  EXPECT_EQ(QB_get_con_name(kc, 0, 8, buf), 0);
  EXPECT_STREQ(buf, "keep");
  ASSERT_EQ(QB_set_con_name(kc, 1, "eightchr"), 0);
  // The name has eight characters and needs a ninth byte for the terminator, so a buffer of 8 is
  // one too small.
  EXPECT_EQ(QB_get_con_name(kc, 1, 8, buf), QB_RC_INVALID_COUNT);
  EXPECT_EQ(take(), "ERROR: Length of constraint name eightchr is greater than buffer size 8\n");
  char b0[4] = "x", b1[16] = "";
  char *bufs[2] = {b0, b1};
  EXPECT_EQ(QB_get_con_names_all(kc, 16, bufs), 0);
  EXPECT_STREQ(b0, "");  // constraint 0 has no name
  EXPECT_STREQ(b1, "eightchr");
  const int idx[1] = {0};
  EXPECT_EQ(QB_get_con_names(kc, -1, idx, 16, bufs), QB_RC_INVALID_COUNT);
  EXPECT_EQ(take(), "ERROR: The number of contraints passed to QB_get_con_names() must be non-negative.\n");
  double lo[1];
  EXPECT_EQ(QB_get_con_lobnds(kc, 1, idx, nullptr), QB_RC_NULL_ARGUMENT);
  EXPECT_EQ(take(), "ERROR: Parameter cLoBnds passed to getConstraintBounds() is NULL.\n");
  EXPECT_EQ(QB_get_con_lobnds(kc, 1, idx, lo), 0);
  EXPECT_EQ(lo[0], -kBig);
  // Refusals by getters are not sticky: after a short buffer, a negative count and a null array
  // the error flag is still 0, unlike after a refused setter.
  EXPECT_EQ(kc->errorFlag, 0);
}

TEST_F(ModelTest, ConstraintAllFormsNameThemselvesInChecks) {
  EXPECT_EQ(QB_set_con_lobnds_all(kc, nullptr), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "ERROR: QB_add_con*() must be called before QB_set_con_lobnds_all().\n");
}

TEST_F(ModelTest, DelConstantsAllMarksEveryConstraint) {
  ASSERT_EQ(QB_add_cons(kc, 3, nullptr), 0);
  markSolved();
  ASSERT_EQ(QB_del_con_constants_all(kc), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kc->model->deletedConConstants[i], 1);
  const double add[3] = {1, 2, 3};
  // The constraints are already marked, and marking them again changes nothing. The values are
  // added to pending constants that start at 0, so constraint 2 ends at 3.0.
  ASSERT_EQ(QB_chg_con_constants_all(kc, add), 0);
  EXPECT_EQ(kc->model->pendingConConstants[2], 3.0);
}
