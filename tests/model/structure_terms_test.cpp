// Adding, deleting and changing linear, quadratic and L2-norm terms, the objective and the
// residuals: stored data, types, messages, and refusals that change nothing.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "structs_fixture.h"

namespace {

// A coefficient holding either value is refused as undefined: NaN and infinity share one code and
// one wording in the table below.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfty = std::numeric_limits<double>::infinity();

// Gives each test a context with 6 variables (0 to 5) and 3 constraints (0 to 2) and no terms yet.
// The expected types, row starts and range messages rest on these sizes, so changing them means
// revisiting the numbers in the tests.
class TermsTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_EQ(QB_add_vars(kc, 6, nullptr), 0);
    ASSERT_EQ(QB_add_cons(kc, 3, nullptr), 0);
    // Drains the text captured so far, so that a later take() returns only what was printed after
    // this point.
    take();
  }
  QB_linear_struct *ls() { return kc->model->linearStruct; }
  QB_quadratic_struct *qs() { return kc->model->quadraticStruct; }
  int conType(int i) { return kc->cTypes[i]; }
};

// The two sides treat zero differently. Entry (1,3) with 0.0 leaves no trace, so constraint 1
// keeps type -1, while the objective's zero on variable 4 is stored and makes the objective linear
// (type 1).
TEST_F(TermsTest, ZeroConstraintCoefficientIsDroppedAndObjectiveZeroIsKept) {
  const int ic[] = {0, 1}, iv[] = {2, 3};
  const double a[] = {2.0, 0.0};
  ASSERT_EQ(QB_add_con_linear_struct(kc, 2, ic, iv, a), 0);
  EXPECT_EQ(ls()->conCount, 1);
  EXPECT_EQ(kc->model->jacEntryCount, 1);
  EXPECT_EQ(conType(0), 1);
  EXPECT_EQ(conType(1), -1);
  ASSERT_EQ(QB_add_obj_linear_term(kc, 4, 0.0), 0);
  EXPECT_EQ(ls()->objCount, 1);
  EXPECT_EQ(kc->objType, 1);
  // Nothing nonzero: nothing checked, nothing stored.
  const int bad[] = {99, 99};
  const double zeros[] = {0.0, 0.0};
  // Index 99 is out of range as variable and as constraint, yet the result is 0: zeros are
  // filtered out before the indices are looked at. Moving the range check ahead of the filter
  // would break this.
  EXPECT_EQ(QB_add_con_linear_struct(kc, 2, bad, bad, zeros), 0);
  EXPECT_EQ(QB_add_con_linear_term(kc, 77, -5, 0.0), 0);
  // Still the one entry (0,2) from the first call.
  EXPECT_EQ(ls()->conCount, 1);
}

// Each refusal prints its lines, sets the error state and stores nothing of the call.
struct Refusal {
  const char *label;
  int code;
  // The complete expected output, compared for equality, so an extra or missing line fails the
  // case as well.
  std::string text;
  // Runs on a context of its own that already holds one term, 4.0 at constraint 2, variable 2.
  std::function<int(QBX_context *)> call;
};

// Each case takes a fresh context, stores one term, photographs the structure, makes the bad call
// and compares code, text and structure. Several cases put valid entries ahead of the bad one,
// which catches an adder that stores entries while it is still checking.
TEST_F(TermsTest, RefusedCallsChangeNothing) {
  const std::vector<Refusal> cases = {
      {"NaN constraint coefficient", -507,
       "ERROR: Coefficient 1 corresponding to constraint 2 and variable 1.\n       is undefined.\n",
       [](QBX_context *k) {
         // Entry 0 is valid and entry 1 is not. The message gives the position in the arrays (1)
         // and then the pair found there, constraint 2 and variable 1.
         const int ic[] = {0, 2}, iv[] = {0, 1};
         const double a[] = {1.0, kNaN};
         return QB_add_con_linear_struct(k, 2, ic, iv, a);
       }},
      {"infinite constraint coefficient", -507,
       "ERROR: Coefficient 0 corresponding to constraint 1 and variable 5.\n       is undefined.\n",
       [](QBX_context *k) { return QB_add_con_linear_term(k, 1, 5, kInfty); }},
      {"bad variable reported before bad constraint", -528,
       "ERROR: Variable index 9 outside of range.\n       The index should be less than 6 and non-negative.\n",
       [](QBX_context *k) { return QB_add_con_linear_term(k, 7, 9, 1.0); }},
      {"bad constraint after good entries", -510,
       "ERROR: Constraint index 3 outside of range.\n       The index should be less than 3 and non-negative.\n",
       [](QBX_context *k) {
         // The pairs (0,0) and (1,1) would be accepted alone. Index 3 equals the constraint count,
         // the smallest value that is too large, and it must keep the first two out as well.
         const int ic[] = {0, 1, 3}, iv[] = {0, 1, 2};
         const double a[] = {1.0, 2.0, 3.0};
         return QB_add_con_linear_struct(k, 3, ic, iv, a);
       }},
      {"negative count", -526,
       "ERROR: The number of nonzero elements passed to QB_add_con_linear_struct_one() must be non-negative.\n",
       [](QBX_context *k) { return QB_add_con_linear_struct_one(k, -1, 0, nullptr, nullptr); }},
      {"null array named by the struct form", -517,
       "ERROR: Parameter indexVars passed to QB_add_con_linear_struct() is NULL.\n",
       [](QBX_context *k) {
         // The single-constraint form is called, but the expected text names
         // QB_add_con_linear_struct(). The negative count in the case above is reported under the
         // single form's own name.
         const double a[] = {1.0};
         return QB_add_con_linear_struct_one(k, 1, 0, nullptr, a);
       }},
      {"deletion before a solve", -515,
       "ERROR: QB_del_con_linear_struct() can only be called to modify the existing problem\n"
       "       after an initial solve has been performed.\n",
       [](QBX_context *k) {
         const int ic[] = {0}, iv[] = {0};
         return QB_del_con_linear_struct(k, 1, ic, iv);
       }},
      {"term deletion before a solve names the term function", -515,
       "ERROR: QB_del_con_linear_term() can only be called to modify the existing problem\n"
       "       after an initial solve has been performed.\n",
       [](QBX_context *k) { return QB_del_con_linear_term(k, 0, 0); }},
      {"objective term change before a solve names the term function", -515,
       "ERROR: QB_chg_obj_linear_term() can only be called to modify the existing problem\n"
       "       after an initial solve has been performed.\n",
       [](QBX_context *k) { return QB_chg_obj_linear_term(k, 0, 1.0); }},
      {"constraint term change before a solve names the term function", -515,
       "ERROR: QB_chg_con_linear_term() can only be called to modify the existing problem\n"
       "       after an initial solve has been performed.\n",
       [](QBX_context *k) { return QB_chg_con_linear_term(k, 0, 0, 1.0); }},
      {"NaN objective coefficient", -529,
       "ERROR: Objective coefficient 1 corresponding to variable 3.\n       is undefined.\n",
       [](QBX_context *k) {
         const int iv[] = {2, 3};
         const double a[] = {1.0, kNaN};
         return QB_add_obj_linear_struct(k, 2, iv, a);
       }},
      {"objective goal 2", -529, "ERROR: Bad value for objective goal.\n",
       [](QBX_context *k) { return QB_set_obj_goal(k, 2); }},
      {"objective property 128", -529,
       "ERROR: Bad value for parameter objProperty passed to QB_set_obj_property().\n"
       "       The value of objProperty should be less than 127 and non-negative.\n",
       [](QBX_context *k) { return QB_set_obj_property(k, 128); }},
      {"undefined objective constant", -529, "ERROR: Objective constant passed to QB_add_obj_constant() is undefined.\n",
       [](QBX_context *k) { return QB_add_obj_constant(k, kNaN); }},
      {"undefined scale factor", -529, "ERROR: objScaleFactor is undefined.\n",
       [](QBX_context *k) { return QB_set_obj_scaling(k, kNaN); }},
      {"quadratic: second variable n after a linear entry", -528,
       "ERROR: Variable index 6 in indexVars2[i] outside of range.\n       The index should be less than 6.\n",
       [](QBX_context *k) {
         // Entry 1 has -1 as its second variable and therefore counts as a linear term. When entry
         // 2 fails on variable 6, neither that linear term nor the quadratic entry (1,2) may
         // remain, so both structures have to wait until the whole input is checked.
         const int ic[] = {0, 1, 2}, i1[] = {1, 4, 0}, i2[] = {2, -1, 6};
         const double a[] = {1.0, 1.5, 2.0};
         return QB_add_con_quadratic_struct(k, 3, ic, i1, i2, a);
       }},
      {"quadratic objective: NaN", -529,
       "ERROR: Objective quadratic coefficient 1 corresponding to\n"
       "       variable1 index=3, variable2 index=-1 is undefined.\n",
       [](QBX_context *k) {
         // Here -1 is a legal second variable, so only the coefficient is at fault and the message
         // prints the index as -1.
         const int i1[] = {1, 3}, i2[] = {1, -1};
         const double a[] = {1.0, kNaN};
         return QB_add_obj_quadratic_struct(k, 2, i1, i2, a);
       }},
      {"quadratic constraint index", -510,
       "ERROR: Constraint index 5 in indexCons[0] outside of range.\n"
       "       The index should be less than 3 and non-negative.\n",
       [](QBX_context *k) { return QB_add_con_quadratic_term(k, 5, 0, 0, 1.0); }},
      {"L2 norm row out of range", -510,
       "ERROR: L2 norm matrix row/coordinate index 2 in indexCoords[1] outside of range.\n"
       "       The index should be less than 2 and non-negative.\n",
       [](QBX_context *k) {
         // With 2 coordinates the valid rows are 0 and 1, so the entry at position 1 is the one
         // refused.
         const int rows[] = {0, 2}, cols[] = {0, 1};
         const double v[] = {1.0, 1.0};
         return QB_add_con_L2norm(k, 0, 2, 2, rows, cols, v, nullptr);
       }},
      {"L2 norm empty matrix with NaN constant", -507,
       "WARNING: The matrix passed to QB_add_con_L2norm() is empty.  Adding constant structure.\n"
       "ERROR: L2 norm value constants[0] is undefined.\n",
       [](QBX_context *k) {
         // No matrix entries are passed, so the call turns to the constants. The warning comes out
         // before they are checked, which is why the expected text holds both lines.
         const double b[] = {kNaN, 1.0};
         return QB_add_con_L2norm(k, 0, 2, 0, nullptr, nullptr, nullptr, b);
       }},
      {"L2 norm nCoords 0", -526,
       "ERROR: The number of coordinates nCoords passed to QB_add_con_L2norm() must be positive.\n",
       [](QBX_context *k) { return QB_add_con_L2norm(k, 0, 0, 3, nullptr, nullptr, nullptr, nullptr); }},
      {"residual terms before residuals", -515, "ERROR: QB_add_rsd*() must be called before QB_add_rsd_linear_term().\n",
       [](QBX_context *k) { return QB_add_rsd_linear_term(k, 0, 0, 1.0); }},
  };
  for (const Refusal &r : cases) {
    SCOPED_TRACE(r.label);
    QBX_context *k = nullptr;
    std::string out;
    // A new context per case is needed because an error is sticky: a shared one would refuse every
    // case after the first that sets the error state.
    ASSERT_EQ(QB_new(&k), 0);
    ASSERT_EQ(QB_set_puts_callback(k, captureMessage, &out), 0);
    ASSERT_EQ(QB_add_vars(k, 6, nullptr), 0);
    ASSERT_EQ(QB_add_cons(k, 3, nullptr), 0);
    // With a term already present, the snapshot also shows damage to older data, not just
    // additions.
    ASSERT_EQ(QB_add_con_linear_term(k, 2, 2, 4.0), 0);  // something stored before
    Snapshot before = structSnapshot(k);
    out.clear();
    EXPECT_EQ(r.call(k), r.code);
    EXPECT_EQ(out, r.text);
    EXPECT_EQ(changedEntries(before, structSnapshot(k)), "");
    // Call-order refusals are left out of this check. After any other code even a valid call must
    // come back with -515.
    if (r.code != -515) {
      EXPECT_EQ(k->errorFlag, 1);
      EXPECT_EQ(QB_add_con_linear_term(k, 0, 0, 1.0), -515);  // sticky, silent
    }
    EXPECT_EQ(QB_free(&k), 0);
  }
}

// Follows four terms from storage through the merge to values, gradient, Jacobian and Hessian,
// with results small enough to work out by hand.
TEST_F(TermsTest, QuadraticTermsMatchTheirAnalyticContributions) {
  ASSERT_EQ(QB_add_obj_quadratic_term(kc, 2, 2, 3.0), 0);
  ASSERT_EQ(QB_add_con_quadratic_term(kc, 0, 5, 1, 2.0), 0);
  ASSERT_EQ(QB_add_con_quadratic_term(kc, 1, 4, -1, 1.5), 0);  // the linear term 1.5 x4
  ASSERT_EQ(QB_add_con_quadratic_term(kc, 2, 3, 3, 0.0), 0);   // dropped
  EXPECT_EQ(kc->model->hessEntryVars1[0], 2);
  // The list holds second derivatives: 3 x2^2 gives 6 on the diagonal. The pair passed as (5,1) is
  // stored as (1,5), smaller index first.
  EXPECT_EQ(kc->model->hessEntryCoefs[0], 6.0);
  EXPECT_EQ(kc->model->hessEntryVars1[1], 1);
  EXPECT_EQ(kc->model->hessEntryVars2[1], 5);
  EXPECT_EQ(kc->objType, 2);
  EXPECT_EQ(conType(0), 2);
  EXPECT_EQ(conType(1), 1);
  EXPECT_EQ(conType(2), -1);
  // The only linear entry is the term whose second variable was -1; that is also why constraint 1
  // has type 1 and not 2.
  EXPECT_EQ(ls()->conCount, 1);
  ASSERT_EQ(mergeAsSolve(kc, 1), 0);

  // Declared after the merge because nnzJ, which sizes the Jacobian array, is settled there.
  std::vector<double> x = {0.0, 3.0, 1.0, 0.0, 2.0, 4.0}, c(3, 0.0), g(6, 0.0), jac(kc->nnzJ, 0.0);
  double f = 0.0;
  // Both evaluators work on the same f and c. c[1] comes from the linear call and must survive the
  // quadratic one, which supplies f and c[0].
  evalLinearFC(ls(), x.data(), &f, c.data());
  evalQuadraticFC(qs(), x.data(), &f, c.data());
  EXPECT_EQ(f, 3.0);        // 3 x2^2 at x2 = 1
  EXPECT_EQ(c[0], 24.0);    // 2 x1 x5 at 3, 4
  EXPECT_EQ(c[1], 3.0);     // 1.5 x4 at 2
  evalLinearGA(ls(), x.data(), g.data(), jac.data());
  ASSERT_EQ(evalQuadraticGA(kc, qs(), x.data(), g.data(), jac.data()), 0);
  // The derivative of 3 x2^2 is 6 x2, which is 6 at x2 = 1.
  EXPECT_EQ(g[2], 6.0);
  // Constraint 0: d/dx1 = 2 x5 = 8, d/dx5 = 2 x1 = 6; constraint 1: 1.5 at x4.
  ASSERT_EQ(kc->nnzJ, 3);
  EXPECT_EQ(jac[0], 8.0);
  EXPECT_EQ(jac[1], 6.0);
  EXPECT_EQ(jac[2], 1.5);
  // The merged Hessian is ordered by variable pair, not by insertion: (1,5) comes first although
  // the objective's (2,2) was added earlier. Constraint 0 enters with its multiplier, 2.0 * 0.5 =
  // 1, and the objective with factor 1.
  std::vector<double> hess(kc->nnzH, 0.0), lambda = {0.5, 0.0, 0.0};
  ASSERT_EQ(evalQuadraticH(kc, qs(), QBX_EVALH, nullptr, lambda.data(), 1.0, nullptr, hess.data(), nullptr), 0);
  ASSERT_EQ(kc->nnzH, 2);
  EXPECT_EQ(hess[0], 2.0 * 0.5);  // (1,5)
  EXPECT_EQ(hess[1], 6.0);        // (2,2)
  // Cleared so that the 6.0 left by the first evaluation cannot be mistaken for a result of the
  // second, which must leave the objective out.
  std::fill(hess.begin(), hess.end(), 0.0);
  ASSERT_EQ(evalQuadraticH(kc, qs(), QBX_EVALH_NO_F, nullptr, lambda.data(), 0.0, nullptr, hess.data(), nullptr), 0);
  EXPECT_EQ(hess[1], 0.0);
  // Any quadratic adder after a solve.
  take();
  EXPECT_EQ(QB_add_obj_quadratic_term(kc, 0, 0, 1.0), -515);
  EXPECT_EQ(take(), "ERROR: QB_add_obj_quadratic_term() cannot be called to modify the existing problem\n"
                    "       after a solve.\n");
}

// The pairs (1,2) and (2,1) name the same product. With option 1 they become one entry of 1.0 +
// 0.5 = 1.5; with option 2 there is no Hessian pattern and both entries stay in the list.
TEST_F(TermsTest, RepeatedQuadraticPairsMergeOnlyForTheExactHessian) {
  for (int hessopt : {1, 2}) {
    QBX_context *k = nullptr;
    ASSERT_EQ(QB_new(&k), 0);
    ASSERT_EQ(QB_add_vars(k, 3, nullptr), 0);
    ASSERT_EQ(QB_add_cons(k, 1, nullptr), 0);
    ASSERT_EQ(QB_add_con_quadratic_term(k, 0, 1, 2, 1.0), 0);
    ASSERT_EQ(QB_add_con_quadratic_term(k, 0, 2, 1, 0.5), 0);
    ASSERT_EQ(mergeAsSolve(k, hessopt), 0);
    QB_quadratic_struct *q = k->model->quadraticStruct;
    if (hessopt == 1) {
      ASSERT_EQ(k->nnzH, 1);
      ASSERT_EQ(q->quadCount, 1);
      EXPECT_EQ(q->quadCoefs[0], 1.5);
    } else {
      EXPECT_EQ(k->nnzH, 0);
      ASSERT_EQ(q->quadCount, 2);
      // Only the sum is checked, so the test does not depend on the order of the two entries.
      EXPECT_EQ(q->quadCoefs[0] + q->quadCoefs[1], 1.5);
    }
    std::vector<double> x = {0.0, 2.0, 3.0}, c(1, 0.0);
    double f = 0.0;
    evalQuadraticFC(q, x.data(), &f, c.data());
    // 1.5 * 2 * 3 = 9 under either option: merging must not change the function value.
    EXPECT_EQ(c[0], 9.0);
    EXPECT_EQ(QB_free(&k), 0);
  }
}

// Two linear terms and a callback element all name constraint 1, variable 4. The merge gives them
// one Jacobian position, so their contributions have to be added there, not assigned.
TEST_F(TermsTest, LinearTermAndCallbackElementShareOnePosition) {
  ASSERT_EQ(QB_add_con_linear_term(kc, 1, 4, 2.5), 0);
  ASSERT_EQ(QB_add_con_linear_term(kc, 1, 4, 0.5), 0);
  QB_callback *cb = addPatternCallback(kc, {{1, 4}, {0, 0}}, {}, {});
  ASSERT_NE(cb, nullptr);
  ASSERT_EQ(mergeAsSolve(kc, 2), 0);
  ASSERT_EQ(kc->nnzJ, 2);
  // Row starts have one more element than there are constraints; element 3 closes the empty row 2
  // and equals the total.
  EXPECT_EQ(kc->jacRowStart[3], kc->nnzJ);
  EXPECT_EQ(ls()->conJacPos[0], cb->jacMergedPos[0]);
  EXPECT_EQ(ls()->conJacPos[1], cb->jacMergedPos[0]);
  std::vector<double> jac(2, 0.0), g(6, 0.0);
  jac[cb->jacMergedPos[0]] = 1.0;  // the host's part
  // The derivatives of linear terms do not depend on the point, so x may be null here. The result
  // is 1.0 from the callback plus 2.5 and 0.5, which makes 4.0.
  evalLinearGA(ls(), nullptr, g.data(), jac.data());
  EXPECT_EQ(jac[cb->jacMergedPos[0]], 4.0);
  EXPECT_EQ(jac[cb->jacMergedPos[1]], 0.0);
}

// Edits made after a solve are collected and take effect at the next merge. A deletion looks only
// at the terms of the last merge, so the order of edits between two merges matters.
TEST_F(TermsTest, ChangesAfterASolveAccumulateAndDeletionsActOnTheLastSolve) {
  ASSERT_EQ(QB_add_obj_linear_term(kc, 1, 2.0), 0);
  ASSERT_EQ(QB_add_con_linear_term(kc, 0, 3, 1.0), 0);
  ASSERT_EQ(QB_add_con_linear_term(kc, 0, 3, 1.0), 0);
  ASSERT_EQ(mergeAsSolve(kc), 0);
  // Two changes of one objective pair add up; a pair present twice goes twice.
  ASSERT_EQ(QB_chg_obj_linear_term(kc, 1, 3.0), 0);
  ASSERT_EQ(QB_chg_obj_linear_term(kc, 1, 4.0), 0);
  // Removes both copies of (0,3), which leaves constraint 0 without any term.
  ASSERT_EQ(QB_del_con_linear_term(kc, 0, 3), 0);
  ASSERT_EQ(QB_add_con_linear_term(kc, 2, 5, 9.0), 0);
  ASSERT_EQ(QB_del_con_linear_term(kc, 2, 5), 0);  // added since the solve: stays
  EXPECT_EQ(kc->solvedState, 1);
  ASSERT_EQ(mergeAsSolve(kc), 0);
  // The original 2.0 was removed once and the two new values were added: 3 + 4 = 7.
  EXPECT_EQ(kc->objGradValues[1], 7.0);
  ASSERT_EQ(ls()->conCount, 1);
  EXPECT_EQ(ls()->conIndexCons[0], 2);
  EXPECT_EQ(conType(0), -1);  // its only structure is gone
  EXPECT_EQ(conType(2), 1);
  // A change with coefficient 0 only deletes.
  ASSERT_EQ(QB_chg_con_linear_term(kc, 2, 5, 0.0), 0);
  ASSERT_EQ(mergeAsSolve(kc), 0);
  EXPECT_EQ(ls()->conCount, 0);
  EXPECT_EQ(kc->nnzJ, 0);
  EXPECT_EQ(kc->jacRowStart[3], 0);
  // All objective terms deleted: empty gradient pattern, constant objective.
  ASSERT_EQ(QB_del_obj_linear_term(kc, 1), 0);
  ASSERT_EQ(mergeAsSolve(kc), 0);
  EXPECT_EQ(kc->model->objGradNnz, 0);
  EXPECT_EQ(kc->objType, -1);
}

TEST_F(TermsTest, ObjectiveConstantScalingAndResiduals) {
  ASSERT_EQ(QB_add_obj_constant(kc, 2.5), 0);
  ASSERT_EQ(QB_add_obj_constant(kc, 1.5), 0);
  EXPECT_EQ(*kc->model->objConstant, 4.0);
  ASSERT_EQ(QB_set_obj_scaling(kc, 2.0), 0);
  EXPECT_EQ(kc->objScalingGiven, 1);
  take();
  // A non-positive factor is not an error: the call returns 0, but it resets the factor to 1.0 and
  // withdraws the 2.0 given before.
  ASSERT_EQ(QB_set_obj_scaling(kc, -1.0), 0);
  EXPECT_EQ(take(), "WARNING: objScaleFactor is non-positive.  The default scaling will be used.\n");
  EXPECT_EQ(kc->objScaleFactor, 1.0);
  EXPECT_EQ(kc->objScalingGiven, 0);
  ASSERT_EQ(QB_set_obj_property(kc, 3), 0);
  EXPECT_EQ(kc->objConvexity, 1);
  ASSERT_EQ(QB_set_obj_property(kc, 4), 0);
  EXPECT_EQ(kc->objConvexity, 1);
  ASSERT_EQ(QB_set_obj_name(kc, "cost"), 0);
  // A null name is accepted and leaves the earlier name in place.
  ASSERT_EQ(QB_set_obj_name(kc, nullptr), 0);
  EXPECT_STREQ(kc->objName, "cost");

  int idx[3];
  ASSERT_EQ(QB_add_rsds(kc, 3, idx), 0);
  // Numbering continues from the first call, so the new residuals are 3 and 4. Only the first two
  // elements of idx are checked.
  ASSERT_EQ(QB_add_rsds(kc, 2, idx), 0);
  EXPECT_EQ(idx[0], 3);
  EXPECT_EQ(idx[1], 4);
  const int ri[] = {1, 1};
  const double rv[] = {0.5, 0.25};
  // Both entries name residual 1, and repeated indices add up: 0.5 + 0.25 = 0.75.
  ASSERT_EQ(QB_add_rsd_constants(kc, 2, ri, rv), 0);
  EXPECT_EQ(kc->rsdConstants[1], 0.75);
  EXPECT_EQ(kc->rsdTypes[4], -1);
  // A zero residual coefficient counts, as in the objective and unlike in a constraint: the type
  // goes from -1 to 1.
  ASSERT_EQ(QB_add_rsd_linear_term(kc, 4, 0, 0.0), 0);
  EXPECT_EQ(kc->rsdTypes[4], 1);
  take();
  EXPECT_EQ(QB_add_rsd_constant(kc, 5, 1.0), -532);
  EXPECT_EQ(take(), "ERROR: Residual index 5 outside of range.\n       The index should be less than 5 and non-negative.\n");

  // After a solve: constant changes wait for the next solve; goal and residuals are refused.
  QBX_context *k = nullptr;
  ASSERT_EQ(QB_new(&k), 0);
  ASSERT_EQ(QB_add_vars(k, 1, nullptr), 0);
  ASSERT_EQ(QB_add_obj_constant(k, 1.0), 0);
  ASSERT_EQ(mergeAsSolve(k), 0);
  // The value in use stays 1.0, the new one is parked in pendingObjConstant, and
  // objConstantDeleted records that the old one is to be dropped.
  ASSERT_EQ(QB_chg_obj_constant(k, 7.0), 0);
  EXPECT_EQ(*k->model->objConstant, 1.0);
  EXPECT_EQ(*k->model->pendingObjConstant, 7.0);
  EXPECT_EQ(*k->model->objConstantDeleted, 1);
  EXPECT_EQ(QB_set_obj_goal(k, 1), -515);
  EXPECT_EQ(QB_free(&k), 0);
}

TEST_F(TermsTest, L2NormTermsAndTheirValues) {
  const double b[] = {3.0, 4.0};
  // Without matrix entries the norm is that of the constants alone, sqrt(9 + 16) = 5, and it goes
  // into the constraint's constant.
  ASSERT_EQ(QB_add_con_L2norm(kc, 0, 2, 0, nullptr, nullptr, nullptr, b), 0);
  EXPECT_EQ(take(), "WARNING: The matrix passed to QB_add_con_L2norm() is empty.  Adding constant structure.\n");
  EXPECT_EQ(kc->cConstants[0], 5.0);
  // With the constants null too there is nothing to add, so the call succeeds without the warning.
  EXPECT_EQ(QB_add_con_L2norm(kc, 0, 2, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(take(), "");

  // The element (0,0) appears twice and its values add up to 2, so the first coordinate is 2 * 1.5
  // = 3. The second is 5 - 1 = 4 and the norm is 5.
  const int rows[] = {0, 1, 0}, cols[] = {0, 1, 0};
  const double v[] = {1.0, 1.0, 1.0}, shift[] = {0.0, -1.0};
  ASSERT_EQ(QB_add_con_L2norm(kc, 1, 2, 3, rows, cols, v, shift), 0);
  EXPECT_EQ(conType(1), 3);
  // c[1] starts at 0.5 to show that the evaluator adds to it, giving 5.5. c[0] stays 0 because the
  // constant 5 of constraint 0 is not this evaluator's to add.
  std::vector<double> x = {1.5, 5.0, 0, 0, 0, 0}, c = {0.0, 0.5, 0.0};
  ASSERT_EQ(evalL2normCons(kc, x.data(), nullptr, c.data()), 0);
  EXPECT_DOUBLE_EQ(c[1], 0.5 + std::hypot(2.0 * 1.5, 5.0 - 1.0));
  EXPECT_EQ(c[0], 0.0);
  // The same arguments were accepted before; now constraint 1 has type 3, and a second norm on it
  // is refused.
  EXPECT_EQ(QB_add_con_L2norm(kc, 1, 2, 3, rows, cols, v, shift), -507);
  EXPECT_EQ(take(), "ERROR: Currently L2 norm structure may only be added to constraints\n"
                    "       with linear or constant structure.\n");
}

}  // namespace
