// Registration of host evaluation routines: records, patterns appended to the model's entry
// lists, and every refusal with its exact lines, its code and the error state it leaves.
#include <stdint.h>

#include <string>
#include <vector>

#include "eval_fixture.h"
#include "model/model_structs.h"

namespace {

// User parameter for the one test here that lets a solve run to the end and so really calls
// hostRoutine.
Host host;
// The same routine is passed for functions, gradients, Hessians and residuals, so the tests can
// check which field of a record received it, or that a field stayed null.
QB_eval_callback *const fn = hostRoutine;

// Turns index pairs into the full entries expected in the lists. The pair {4, 0} becomes (4, 0,
// 0.0, 3): coefficient zero, and 3 as the source value that entries from callback patterns carry.
std::vector<Entry> callbackEntries(std::vector<std::pair<int, int>> rc) {
  std::vector<Entry> e;
  for (auto &p : rc) e.emplace_back(p.first, p.second, 0.0, 3);
  return e;
}

}  // namespace

TEST_F(CallbackTest, RepeatedConstraintIndexRefusesAndLeavesTheErrorState) {
  build(3, 6);
  QB_callback *cb = nullptr;
  // The first 3 and the 1 are accepted; the repeat is found at the last position. That is why
  // constraints 3 and 1 are already marked below although the call as a whole fails.
  const int idx[3] = {3, 1, 3};
  // A repeated index shares its code with an index out of range, so the message text is what tells
  // the two apart.
  EXPECT_EQ(QB_add_eval_callback(kc, 0, 3, idx, fn, &cb), QB_RC_CON_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(take(),
            "ERROR: Constraint index 3 is specified more than once\n"
            "       in the array indexCons passed to QB_add_eval_callback().\n");
  // The record stays in the model, without constraints; the accepted ones are marked general.
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(model()->numCallbacks, 1);
  EXPECT_EQ(model()->callbacks[0], cb);
  // Count and list are reset together: a positive count with a null list would break code that
  // walks the record's constraints.
  EXPECT_EQ(cb->nC, 0);
  EXPECT_EQ(cb->indexCons, nullptr);
  EXPECT_EQ(kc->cTypes[3], 0);
  EXPECT_EQ(kc->cTypes[1], 0);
  // Constraint 0 was not in the list and keeps the mark it had before the call.
  EXPECT_EQ(kc->cTypes[0], -1);
  EXPECT_EQ(kc->errorFlag, 1);
  EXPECT_EQ(kc->returnCode, QB_RC_CON_INDEX_OUT_OF_RANGE);
  // The next call is refused silently.
  EXPECT_EQ(QB_set_cb_grad(kc, cb, 0, nullptr, 0, nullptr, nullptr, fn), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "");
}

// Goes through the ways to add a record on one model, so that the list positions checked at the
// end cover function and residual records together.
TEST_F(CallbackTest, RegistrationFillsTheRecordAndMarksItsItems) {
  // Four variables, six constraints and five residuals; the index checks and the counts of the
  // "all" forms below follow from these sizes.
  build(4, 6, 5);
  QB_callback *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr, *f = nullptr;
  const int cons[2] = {4, 2};
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 2, cons, fn, &a), 0);
  // Including the objective changes the model's objective type, just as listing a constraint
  // changes that constraint's type.
  EXPECT_EQ(kc->objType, 0);
  EXPECT_EQ(a->evalObj, 1);
  EXPECT_EQ(a->nC, 2);
  // The caller's order is kept, 4 before 2. Dense patterns are later expanded in this order, so
  // sorting the list would change them.
  EXPECT_EQ(a->indexCons[0], 4);
  EXPECT_EQ(a->indexCons[1], 2);
  EXPECT_EQ(a->funcCallback, fn);
  EXPECT_EQ(kc->cTypes[4], 0);
  EXPECT_EQ(kc->cTypes[2], 0);
  EXPECT_EQ(kc->cTypes[0], -1);

  // -1 is the one negative index this form accepts; it selects the objective and leaves the
  // constraint list empty.
  ASSERT_EQ(QB_add_eval_callback_one(kc, -1, fn, &b), 0);  // objective alone
  EXPECT_EQ(b->evalObj, 1);
  EXPECT_EQ(b->nC, 0);
  ASSERT_EQ(QB_add_eval_callback_one(kc, 5, fn, &c), 0);  // constraint 5 alone
  EXPECT_EQ(c->evalObj, 0);
  ASSERT_EQ(c->nC, 1);
  EXPECT_EQ(c->indexCons[0], 5);
  ASSERT_EQ(QB_add_eval_callback_all(kc, fn, &d), 0);
  // The "all" form writes out the constraint list as 0 to 5 instead of keeping a marker, so code
  // reading the record needs no special case.
  ASSERT_EQ(d->nC, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d->indexCons[i], i);

  const int rsds[2] = {3, 0};
  ASSERT_EQ(QB_add_lsq_eval_callback(kc, 2, rsds, fn, &e), 0);
  EXPECT_EQ(e->nR, 2);
  EXPECT_EQ(e->rsdCallback, fn);
  // A residual record keeps its routine in a separate field; the null here shows that it is not
  // mistaken for a function record.
  EXPECT_EQ(e->funcCallback, nullptr);
  EXPECT_EQ(kc->rsdTypes[3], 0);
  // Residual 1 is not in {3, 0}, so its type is untouched, in the same way as for unlisted
  // constraints.
  EXPECT_EQ(kc->rsdTypes[1], -1);
  ASSERT_EQ(QB_add_lsq_eval_callback_all(kc, fn, &f), 0);
  EXPECT_EQ(f->nR, 5);

  // Records sit at their positions in registration order.
  QB_callback *all[6] = {a, b, c, d, e, f};
  ASSERT_EQ(model()->numCallbacks, 6);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(model()->callbacks[k], all[k]);
    // listPos has to agree with the index in the model's array, whichever function created the
    // record.
    EXPECT_EQ(all[k]->listPos, k);
  }
  // A record covering nothing is accepted.
  QB_callback *g = nullptr;
  EXPECT_EQ(QB_add_eval_callback(kc, 0, 0, nullptr, fn, &g), 0);
  EXPECT_EQ(g->nC, 0);
  EXPECT_EQ(g->evalObj, 0);
  EXPECT_EQ(take(), "");
}

// With no constraints to list, the "all" form still succeeds: the record holds the objective, a
// zero count and a null list rather than an empty allocated one.
TEST_F(CallbackTest, ObjectiveOnlyModelRegistersTheObjectiveThroughTheAllForm) {
  build(2, 0);
  QB_callback *cb = nullptr;
  ASSERT_EQ(QB_add_eval_callback_all(kc, fn, &cb), 0);
  EXPECT_EQ(cb->evalObj, 1);
  EXPECT_EQ(cb->nC, 0);
  EXPECT_EQ(cb->indexCons, nullptr);
}

// Two records with the same constraints take the two dense orders, so both expansions stand next
// to each other in one entry list and can be compared.
TEST_F(CallbackTest, DensePatternsExpandInTheirOrderAndLowerEntriesAreStoredUpper) {
  build(3, 6, 4);
  QB_callback *cb = nullptr, *cb2 = nullptr, *lsq = nullptr, *lsq2 = nullptr;
  // Deliberately not ascending: an expansion that walked constraints by number would put 2 before
  // 4 and fail the comparison below.
  const int cons[2] = {4, 2};
  ASSERT_EQ(QB_add_eval_callback(kc, 0, 2, cons, fn, &cb), 0);
  ASSERT_EQ(QB_add_eval_callback(kc, 0, 2, cons, fn, &cb2), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, cb, 0, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, cb2, 0, nullptr, QB_CB_DENSE_BYCOL, nullptr, nullptr, fn), 0);
  // By row, one constraint runs through its variables before the next begins. By column, one
  // variable runs through the constraints 4, 2 before the next variable. Both give 2 x 3 = 6
  // entries.
  EXPECT_EQ(jacEntries(model()), callbackEntries({{4, 0}, {4, 1}, {4, 2}, {2, 0}, {2, 1}, {2, 2},  // by row
                                                  {4, 0}, {2, 0}, {4, 1}, {2, 1}, {4, 2}, {2, 2}}));
  ASSERT_EQ(cb2->nnzJ, 6);
  // Positions index the model's shared list, not the record's own pattern. The first record took 0
  // to 5, so the second one's six entries sit at 6 to 11.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(cb2->jacEntryPos[k], 6 + k);

  ASSERT_EQ(QB_set_cb_hess(kc, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_set_cb_hess(kc, cb2, QB_CB_DENSE_BYCOL, nullptr, nullptr, fn), 0);
  // Three variables give an upper triangle of 3 * 4 / 2 = 6 pairs. By row, (0,2) comes before
  // (1,1); by column, column 1 is finished with (1,1) before (0,2) starts column 2.
  EXPECT_EQ(hessEntries(model()), callbackEntries({{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2},  // by row
                                                   {0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}}));
  ASSERT_EQ(cb2->nnzH, 6);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(cb2->hessPos[k], 6 + k);
  for (int64_t k = 0; k < model()->hessEntryCount; ++k) EXPECT_EQ(model()->hessEntryOwner[k], 6);

  QB_callback *low = nullptr;
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, &low), 0);
  // The pairs are (2,0) and (1,1). The first lies below the diagonal and is stored as (0,2); the
  // second is on the diagonal and stays as it is.
  const int r[2] = {2, 1}, c[2] = {0, 1};
  ASSERT_EQ(QB_set_cb_hess(kc, low, 2, r, c, fn), 0);
  // The two dense patterns filled positions 0 to 11, so this record's pairs are at 12 and 13, in
  // the order given.
  EXPECT_EQ(std::get<0>(hessEntries(model())[12]), 0);
  EXPECT_EQ(std::get<1>(hessEntries(model())[12]), 2);
  EXPECT_EQ(std::get<0>(hessEntries(model())[13]), 1);
  EXPECT_EQ(std::get<1>(hessEntries(model())[13]), 1);

  const int rsds[2] = {3, 1};
  ASSERT_EQ(QB_add_lsq_eval_callback(kc, 2, rsds, fn, &lsq), 0);
  ASSERT_EQ(QB_add_lsq_eval_callback(kc, 2, rsds, fn, &lsq2), 0);
  ASSERT_EQ(QB_set_cb_rsd_jac(kc, lsq, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_set_cb_rsd_jac(kc, lsq2, QB_CB_DENSE_BYCOL, nullptr, nullptr, fn), 0);
  // Residual Jacobians follow the same rules as constraint Jacobians but go into a list of their
  // own, so the positions start at 0 again despite the entries added above.
  EXPECT_EQ(rsdJacEntries(model()), callbackEntries({{3, 0}, {3, 1}, {3, 2}, {1, 0}, {1, 1}, {1, 2},
                                                     {3, 0}, {1, 0}, {3, 1}, {1, 1}, {3, 2}, {1, 2}}));
  EXPECT_EQ(lsq2->rsdJacNnz, 6);
  // The last of the second record's six entries: 6 from the first record plus offset 5.
  EXPECT_EQ(lsq2->rsdJacPos[5], 11);
  EXPECT_EQ(lsq2->rsdJacCallback, fn);
}

// Covers patterns given as explicit pairs, and shows that registering a pattern neither sorts nor
// merges the list.
TEST_F(CallbackTest, SparsePatternsAppendAfterEarlierEntries) {
  build(4, 5);
  QB_callback *a = nullptr, *b = nullptr;
  const int ca[2] = {0, 3}, cbs[1] = {3};
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 2, ca, fn, &a), 0);
  ASSERT_EQ(QB_add_eval_callback(kc, 0, 1, cbs, fn, &b), 0);
  const int gv[2] = {3, 1};
  const int jc[3] = {3, 0, 3}, jv[3] = {2, 2, 2};  // a repeated pair is kept for the merge
  ASSERT_EQ(QB_set_cb_grad(kc, a, 2, gv, 3, jc, jv, fn), 0);
  EXPECT_EQ(a->nV, 2);
  // The objective-gradient variables stay in the caller's order, 3 then 1, and are held by the
  // record instead of being added to the Jacobian list.
  EXPECT_EQ(a->objGradIndexVars[0], 3);
  EXPECT_EQ(a->objGradIndexVars[1], 1);
  const int jc2[1] = {3}, jv2[1] = {0};
  // A pattern with a null routine is accepted: the record counts as having its gradient set, while
  // gradCallback stays null.
  ASSERT_EQ(QB_set_cb_grad(kc, b, 0, nullptr, 1, jc2, jv2, nullptr), 0);
  // The pair (3,2) is there twice and (3,0) from the second record comes last. Both records may
  // hold entries for constraint 3, as the lists do not require unique rows.
  EXPECT_EQ(jacEntries(model()), callbackEntries({{3, 2}, {0, 2}, {3, 2}, {3, 0}}));
  // Three entries of the first record, the repeated one included, precede it.
  EXPECT_EQ(b->jacEntryPos[0], 3);
  EXPECT_EQ(b->gradSet, 1);
  EXPECT_EQ(b->gradCallback, nullptr);

  // All variables as the objective-gradient list.
  QB_callback *o = nullptr;
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, &o), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, o, QB_CB_ALLVARS, nullptr, 0, nullptr, nullptr, fn), 0);
  // The marker value is expanded when the pattern is set: four variables give a count of 4 and the
  // explicit list 0 to 3.
  ASSERT_EQ(o->nV, 4);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(o->objGradIndexVars[j], j);
  // A second call with empty patterns only replaces the routine.
  ASSERT_EQ(QB_set_cb_grad(kc, o, 0, nullptr, 0, nullptr, nullptr, nullptr), 0);
  // Unlike a second pattern, which is refused, a call without one may follow the first. It stores
  // the new routine, here null, and keeps the four gradient variables.
  EXPECT_EQ(o->gradCallback, nullptr);
  EXPECT_EQ(o->nV, 4);
  EXPECT_EQ(take(), "");
}

// "Every variable" and the dense patterns cover the variables the model has when the pattern is
// set; variables added afterwards are not part of it.
TEST_F(CallbackTest, PatternsOverEveryVariableCoverTheVariablesWhenSet) {
  // Two variables at the time the patterns are set, five once QB_add_vars has run again. With
  // five, the counts below would be 5, 5 and 15 instead of 2, 2 and 3.
  build(2, 1);
  const int con0 = 0;
  QB_callback *cb = nullptr;
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 1, &con0, fn, &cb), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_set_cb_hess(kc, cb, QB_CB_DENSE_BYCOL, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
  int nV = 0;
  int64_t nnzJ = 0, nnzH = 0;
  // The counts are read back through the query functions, so this also pins that those report the
  // stored pattern and do not compute it from the current number of variables.
  ASSERT_EQ(QB_get_cb_objgrad_nnz(kc, cb, &nV), 0);
  ASSERT_EQ(QB_get_cb_jacobian_nnz(kc, cb, &nnzJ), 0);
  ASSERT_EQ(QB_get_cb_hessian_nnz(kc, cb, &nnzH), 0);
  EXPECT_EQ(nV, 2);
  EXPECT_EQ(nnzJ, 2);
  EXPECT_EQ(nnzH, 3);  // the upper triangle of 2 variables
  EXPECT_EQ(jacEntries(model()), callbackEntries({{0, 0}, {0, 1}}));
}

// Patterns for a part the record does not have are dropped and the call still returns 0. An
// explicit list earns a warning.
TEST_F(CallbackTest, PatternsOfMissingPartsWarnAndAreIgnored) {
  build(3, 2);
  QB_callback *cons = nullptr, *obj = nullptr;
  const int c[1] = {1};
  ASSERT_EQ(QB_add_eval_callback(kc, 0, 1, c, fn, &cons), 0);
  // nV = -1 on a record without objective is ignored without a word.
  EXPECT_EQ(QB_set_cb_grad(kc, cons, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  EXPECT_EQ(take(), "");
  QB_callback *cons2 = nullptr;
  ASSERT_EQ(QB_add_eval_callback(kc, 0, 1, c, fn, &cons2), 0);
  // Five indices for three variables, with repeats, would be refused on a record that has the
  // objective. Here the call returns 0, so the missing objective is looked at before the list is
  // validated.
  const int v[5] = {0, 1, 2, 0, 1};
  EXPECT_EQ(QB_set_cb_grad(kc, cons2, 5, v, 0, nullptr, nullptr, fn), 0);
  EXPECT_EQ(take(),
            "WARNING: The objective function is not part of the callback in QB_set_cb_grad() (evalObj is FALSE),\n"
            "         however nV is positive.  The objective gradient sparsity pattern will be ignored.\n");
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, &obj), 0);
  EXPECT_EQ(QB_set_cb_grad(kc, obj, 0, nullptr, 2, c, v, fn), 0);
  EXPECT_EQ(take(),
            "WARNING: The constraints are not part of the callback in QB_set_cb_grad() (nC <= 0),\n"
            "         however nnzJ is positive.  The Jacobian sparsity pattern will be ignored.\n");
  // Warnings, unlike refusals, leave the error flag clear, so later calls on this model still
  // work.
  EXPECT_EQ(kc->errorFlag, 0);
  // One constraint times three variables from the first dense pattern; the ignored patterns added
  // no entries.
  EXPECT_EQ(model()->jacEntryCount, 3);
}

// ---------------------------------------------------------------------------------------------
// Refusals: one fresh model per case (3 variables, 6 constraints, 4 residuals) with a record for
// constraints {4, 2} and the objective (`cb`) and a record for residuals {3, 1} (`lsq`).

namespace {

// One row of the table: prep must succeed and sets up what the refusal depends on, call is the
// refused one, and rc and text are what it has to return and print. The function arguments are the
// context, `cb` and `lsq`.
struct Refusal {
  const char *what;
  std::function<int(QBX_context *, QB_callback *, QB_callback *)> prep;  // before the snapshot
  std::function<int(QBX_context *, QB_callback *, QB_callback *)> call;
  int rc;
  const char *text;
};

// The same arrays build the records and serve as valid arguments in many rows, so that a row is
// wrong in just the respect it names.
const int kCons[2] = {4, 2};
const int kRsds[2] = {3, 1};
// At namespace scope so that the captureless lambdas in the table can read them. They are read
// when a lambda runs, so the test has to fill them before it runs the rows.
QBX_context *otherContext = nullptr;
QB_callback *foreignRecord = nullptr;

// The texts are compared in full, line breaks and indentation included, so changing a message in
// the library means changing its row here. The limits quoted in them follow from the model sizes:
// 3, 6 and 4.
std::vector<Refusal> refusals() {
  using C = QBX_context *;
  using R = QB_callback *;
  // For rows that need no state beyond the common model.
  auto none = [](C, R, R) { return 0; };
  std::vector<Refusal> t = {
      {"nC negative", none, [](C k, R, R) { QB_callback *o; return QB_add_eval_callback(k, 0, -1, kCons, fn, &o); },
       -526, "ERROR: The number of elements nC passed to QB_add_eval_callback() must be non-negative.\n"},
      {"nC too large", none, [](C k, R, R) { QB_callback *o; return QB_add_eval_callback(k, 0, 7, kCons, fn, &o); },
       -526, "ERROR: The number of elements nC passed to QB_add_eval_callback() cannot be greater than 6.\n"},
      {"indexCons null", none,
       [](C k, R, R) { QB_callback *o; return QB_add_eval_callback(k, 0, 2, nullptr, fn, &o); }, -517,
       "ERROR: Parameter indexCons passed to QB_add_eval_callback() is NULL.\n"},
      {"constraint out of range", none,
       [](C k, R, R) { QB_callback *o; const int i[2] = {1, 6}; return QB_add_eval_callback(k, 0, 2, i, fn, &o); },
       -510,
       "ERROR: Constraint index 6 outside of range.\n       The index should be less than 6 and non-negative.\n"},
      {"funcCallback null", none,
       [](C k, R, R) { QB_callback *o; return QB_add_eval_callback(k, 1, 2, kCons, nullptr, &o); }, -517,
       "ERROR: Function callback pointer funcCallback passed to QB_add_eval_callback() is NULL.\n"},
      {"one: index -2", none, [](C k, R, R) { QB_callback *o; return QB_add_eval_callback_one(k, -2, fn, &o); },
       -510,
       "ERROR: Index -2 passed to QB_add_eval_callback_one() outside of range.\n"
       "       The index should be less than 6 and greater than or equal to -1.\n"},
      {"one: index m", none, [](C k, R, R) { QB_callback *o; return QB_add_eval_callback_one(k, 6, fn, &o); }, -510,
       "ERROR: Index 6 passed to QB_add_eval_callback_one() outside of range.\n"
       "       The index should be less than 6 and greater than or equal to -1.\n"},
      {"nR negative", none,
       [](C k, R, R) { QB_callback *o; return QB_add_lsq_eval_callback(k, -3, kRsds, fn, &o); }, -526,
       "ERROR: The number of elements nR passed to QB_add_lsq_eval_callback() must be non-negative.\n"},
      {"nR too large", none, [](C k, R, R) { QB_callback *o; return QB_add_lsq_eval_callback(k, 5, kRsds, fn, &o); },
       -526, "ERROR: The number of elements nR passed to QB_add_lsq_eval_callback() cannot be greater than 4.\n"},
      {"indexRsds null", none,
       [](C k, R, R) { QB_callback *o; return QB_add_lsq_eval_callback(k, 1, nullptr, fn, &o); }, -517,
       "ERROR: Parameter indexRsds passed to QB_add_lsq_eval_callback() is NULL.\n"},
      {"residual repeated", none,
       [](C k, R, R) { QB_callback *o; const int i[3] = {0, 2, 2}; return QB_add_lsq_eval_callback(k, 3, i, fn, &o); },
       -532,
       "ERROR: Residual index 2 is specified more than once\n"
       "       in the array indexRsds passed to QB_add_lsq_eval_callback().\n"},
      {"residual out of range", none,
       [](C k, R, R) { QB_callback *o; const int i[1] = {-1}; return QB_add_lsq_eval_callback(k, 1, i, fn, &o); },
       -532, "ERROR: Residual index -1 outside of range.\n       The index should be less than 4 and non-negative.\n"},
      {"rsdCallback null", none,
       [](C k, R, R) { QB_callback *o; return QB_add_lsq_eval_callback(k, 2, kRsds, nullptr, &o); }, -517,
       "ERROR: Function callback pointer rsdCallback passed to QB_add_lsq_eval_callback() is NULL.\n"},
      {"lsq one: index r", none,
       [](C k, R, R) { QB_callback *o; return QB_add_lsq_eval_callback_one(k, 4, fn, &o); }, -532,
       "ERROR: Index 4 passed to QB_add_lsq_eval_callback_one() outside of range.\n"
       "       The index should be less than 4 and non-negative.\n"},
      {"grad: null record", none,
       [](C k, R, R) { return QB_set_cb_grad(k, nullptr, 0, nullptr, 0, nullptr, nullptr, fn); }, -517,
       "ERROR: Callback structure cb passed to QB_set_cb_grad() is NULL.\n"
       "       First call QB_add_eval_callback() to define a callback structure.\n"},
      {"grad: record of another context", none,
       [](C k, R, R) { return QB_set_cb_grad(k, foreignRecord, 0, nullptr, 0, nullptr, nullptr, fn); }, -517,
       "ERROR: Callback structure cb passed to QB_set_cb_grad() does not belong to this model.\n"
       "       First call QB_add_eval_callback() to define a callback structure.\n"},
      {"grad: nV negative", none,
       [](C k, R c, R) { return QB_set_cb_grad(k, c, -2, nullptr, 0, nullptr, nullptr, fn); }, -526,
       "ERROR: The number of elements nV passed to QB_set_cb_grad() must be non-negative.\n"},
      {"grad: nV too large", none,
       [](C k, R c, R) { const int v[4] = {0, 1, 2, 0}; return QB_set_cb_grad(k, c, 4, v, 0, nullptr, nullptr, fn); },
       -526, "ERROR: The number of elements nV passed to QB_set_cb_grad() cannot be greater than 3.\n"},
      {"grad: objGradIndexVars null", none,
       [](C k, R c, R) { return QB_set_cb_grad(k, c, 2, nullptr, 0, nullptr, nullptr, fn); }, -517,
       "ERROR: Parameter objGradIndexVars passed to QB_set_cb_grad() is NULL.\n"},
      {"grad: gradient variable out of range", none,
       [](C k, R c, R) { const int v[2] = {0, 3}; return QB_set_cb_grad(k, c, 2, v, 0, nullptr, nullptr, fn); },
       -528, "ERROR: Variable index 3 outside of range.\n       The index should be less than 3 and non-negative.\n"},
      {"grad: gradient variable repeated", none,
       [](C k, R c, R) { const int v[2] = {1, 1}; return QB_set_cb_grad(k, c, 2, v, 0, nullptr, nullptr, fn); },
       -528, "ERROR: Variable index 1 is specified more than once\n"},
      {"grad: nnzJ negative", none,
       [](C k, R c, R) { return QB_set_cb_grad(k, c, 0, nullptr, -4, nullptr, nullptr, fn); }, -526,
       "ERROR: The number of nonzero elements nnzJ passed to QB_set_cb_grad() must be non-negative.\n"},
      {"grad: jacIndexCons null", none,
       [](C k, R c, R) { const int v[1] = {0}; return QB_set_cb_grad(k, c, 0, nullptr, 1, nullptr, v, fn); }, -517,
       "ERROR: Parameter jacIndexCons passed to QB_set_cb_grad() is NULL, but nnzJ is positive\n"},
      {"grad: jacIndexVars null", none,
       [](C k, R c, R) { return QB_set_cb_grad(k, c, 0, nullptr, 1, kCons, nullptr, fn); }, -517,
       "ERROR: Parameter jacIndexVars passed to QB_set_cb_grad() is NULL, but nnzJ is positive\n"},
      {"grad: Jacobian variable out of range in the middle", none,
       [](C k, R c, R) {
         // Element 0, the pair (4,0), is valid and element 1 has variable 5. Code that appended
         // entries while still checking would leave element 0 behind, which the comparison of the
         // entry lists would catch.
         const int jc[3] = {4, 2, 4}, jv[3] = {0, 5, 1};
         return QB_set_cb_grad(k, c, 0, nullptr, 3, jc, jv, fn);
       },
       -528,
       "ERROR: Variable index 5 for sparse Jacobian element 1 outside of range.\n"
       "       The index should be less than 3 and non-negative.\n"},
      {"grad: Jacobian constraint out of range", none,
       [](C k, R c, R) {
         // Constraint 9 is beyond the model's six, so this gets the range message, not the one
         // about constraints missing from the record.
         const int jc[2] = {4, 9}, jv[2] = {0, 1};
         return QB_set_cb_grad(k, c, 0, nullptr, 2, jc, jv, fn);
       },
       -510,
       "ERROR: Constraint index 9 for sparse Jacobian element 1 outside of range.\n"
       "       The index should be less than 6 and non-negative.\n"},
      {"grad: Jacobian constraint not in the record", none,
       [](C k, R c, R) {
         // Constraint 3 exists in the model but is not among the record's {4, 2}. The code is the
         // same as for the range error; the text differs. Elements 0 and 1 are valid, so the check
         // must reach element 2.
         const int jc[3] = {2, 4, 3}, jv[3] = {0, 1, 2};
         return QB_set_cb_grad(k, c, 0, nullptr, 3, jc, jv, fn);
       },
       -510,
       "ERROR: Constraint index 3 for sparse Jacobian element 2 was not set\n"
       "       as part of the callback through parameter indexCons passed to QB_add_eval_callback().\n"},
      {"grad: second pattern",
       [](C k, R c, R) { return QB_set_cb_grad(k, c, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn); },
       [](C k, R c, R) { return QB_set_cb_grad(k, c, 0, nullptr, QB_CB_DENSE_BYCOL, nullptr, nullptr, fn); }, -515,
       "ERROR: QB_set_cb_grad() has already been called for this callback structure,\n"
       "       and should only be called once.\n"},
      {"hess: null record", none, [](C k, R, R) { return QB_set_cb_hess(k, nullptr, 0, nullptr, nullptr, fn); }, -517,
       "ERROR: Callback structure cb passed to QB_set_cb_hess() is NULL.\n"
       "       First call QB_add_eval_callback() to define a callback structure.\n"},
      {"hess: nnzH negative", none, [](C k, R c, R) { return QB_set_cb_hess(k, c, -1, nullptr, nullptr, fn); }, -526,
       "ERROR: The number of nonzero elements nnzH passed to QB_set_cb_hess() must be non-negative.\n"},
      {"hess: first list null", none, [](C k, R c, R) { return QB_set_cb_hess(k, c, 1, nullptr, nullptr, fn); }, -517,
       "ERROR: Parameter hessIndexVars1 passed to QB_set_cb_hess() is NULL, but nnzH is positive.\n"},
      {"hess: second list null", none, [](C k, R c, R) { return QB_set_cb_hess(k, c, 1, kRsds, nullptr, fn); }, -517,
       "ERROR: Parameter hessIndexVars2 passed to QB_set_cb_hess() is NULL, but nnzH is positive.\n"},
      {"hess: first index out of range in the middle", none,
       [](C k, R c, R) {
         // The message names the list as well as the element, since either index of a Hessian pair
         // can be wrong. Index 3 equals the number of variables, the smallest value that is too
         // large.
         const int a[3] = {0, 3, 1}, b[3] = {0, 1, 1};
         return QB_set_cb_hess(k, c, 3, a, b, fn);
       },
       -528,
       "ERROR: Variable index 3 in hessIndexVars1[1] outside of range.\n"
       "       The index should be less than 3 and non-negative.\n"},
      {"hess: second index out of range", none,
       [](C k, R c, R) {
         // Covers the lower end of the range and the second list; the first list is valid
         // throughout, so the check has to look at both.
         const int a[2] = {0, 1}, b[2] = {2, -1};
         return QB_set_cb_hess(k, c, 2, a, b, fn);
       },
       -528,
       "ERROR: Variable index -1 in hessIndexVars2[1] outside of range.\n"
       "       The index should be less than 3 and non-negative.\n"},
      {"hess: second pattern",
       [](C k, R c, R) { return QB_set_cb_hess(k, c, QB_CB_DENSE_BYROW, nullptr, nullptr, fn); },
       [](C k, R c, R) {
         // The pair (0,1) is valid by itself, so the refusal can come only from the dense pattern
         // set in prep. Those six entries are in the snapshot and must survive.
         const int a[1] = {0}, b[1] = {1};
         return QB_set_cb_hess(k, c, 1, a, b, fn);
       },
       -515,
       "ERROR: QB_set_cb_hess() has already been called for this callback structure,\n"
       "       and should only be called once.\n"},
      {"rsd jac: null record", none,
       [](C k, R, R) { return QB_set_cb_rsd_jac(k, nullptr, 0, nullptr, nullptr, fn); }, -517,
       "ERROR: Callback structure cb passed to QB_set_cb_rsd_jac() is NULL.\n"
       "       First call QB_add_lsq_eval_callback() to define a callback structure.\n"},
      {"rsd jac: negative", none, [](C k, R, R l) { return QB_set_cb_rsd_jac(k, l, -1, nullptr, nullptr, fn); }, -526,
       "ERROR: The number of nonzero Jacobian elements passed to QB_set_cb_rsd_jac() must be non-negative.\n"},
      {"rsd jac: residual list null", none,
       [](C k, R, R l) { return QB_set_cb_rsd_jac(k, l, 1, nullptr, kRsds, fn); }, -517,
       "ERROR: Parameter jacIndexRsds passed to QB_set_cb_rsd_jac() is NULL, but nnzJ is positive.\n"},
      {"rsd jac: variable list null", none,
       [](C k, R, R l) { return QB_set_cb_rsd_jac(k, l, 1, kRsds, nullptr, fn); }, -517,
       "ERROR: Parameter jacIndexVars passed to QB_set_cb_rsd_jac() is NULL, but nnzJ is positive.\n"},
      {"rsd jac: variable out of range", none,
       [](C k, R, R l) {
         // The residuals 3 and 1 are both in the record, which leaves variable 3 at element 1 as
         // the one fault.
         const int r[2] = {3, 1}, v[2] = {0, 3};
         return QB_set_cb_rsd_jac(k, l, 2, r, v, fn);
       },
       -528,
       "ERROR: Variable index 3 for sparse Jacobian element 1 outside of range.\n"
       "       The index should be less than 3 and non-negative.\n"},
      {"rsd jac: residual out of range", none,
       [](C k, R, R l) {
         // Residual 4 is one past the last of the four and gets the range message; its variable 2
         // is valid.
         const int r[2] = {3, 4}, v[2] = {0, 2};
         return QB_set_cb_rsd_jac(k, l, 2, r, v, fn);
       },
       -532,
       "ERROR: Residual index 4 for sparse Jacobian element 1 outside of range.\n"
       "       The index should be less than 4 and non-negative.\n"},
      {"rsd jac: residual not in the record", none,
       [](C k, R, R l) {
         // Residual 0 exists in the model, but the record covers {3, 1}. The very first element
         // fails here, so the message must report element 0.
         const int r[2] = {0, 1}, v[2] = {0, 2};
         return QB_set_cb_rsd_jac(k, l, 2, r, v, fn);
       },
       -532,
       "ERROR: Residual index 0 for sparse Jacobian element 0 was not set\n"
       "       as part of the callback through parameter indexRsds passed to QB_add_lsq_eval_callback().\n"},
      {"rsd jac: second pattern",
       [](C k, R, R l) { return QB_set_cb_rsd_jac(k, l, QB_CB_DENSE_BYROW, nullptr, nullptr, fn); },
       [](C k, R, R l) { return QB_set_cb_rsd_jac(k, l, QB_CB_DENSE_BYCOL, nullptr, nullptr, fn); }, -515,
       "ERROR: QB_set_cb_rsd_jac() has already been called for this callback structure,\n"
       "       and should only be called once.\n"},
      {"after a solve",
       [](C k, R, R) {
         // Sets the field directly, so the row needs no complete solve. The call that follows
         // would otherwise be accepted, as it adds a plain objective record.
         k->solvedState = -1;
         return 0;
       },
       [](C k, R, R) { QB_callback *o; return QB_add_eval_callback(k, 1, 0, nullptr, fn, &o); }, -515,
       "ERROR: QB_add_eval_callback() cannot be called to modify the existing problem\n       after a solve.\n"},
  };
  return t;
}

}  // namespace

// Runs the table with a new context per row, because a refusal leaves the context in an error
// state that would block the next row.
TEST(CallbackRefusals, EachRefusalPrintsItsLinesKeepsTheEntryListsAndSetsTheErrorState) {
  ASSERT_EQ(QB_new(&otherContext), 0);
  ASSERT_EQ(QB_add_vars(otherContext, 3, nullptr), 0);
  // A real record of a second context: its pointer is valid, so the row using it shows that
  // ownership is checked and not just null.
  ASSERT_EQ(QB_add_eval_callback(otherContext, 1, 0, nullptr, fn, &foreignRecord), 0);
  for (const Refusal &r : refusals()) {
    SCOPED_TRACE(r.what);
    QBX_context *kc = nullptr;
    // Declared inside the loop but released after QB_free at the end of the body, so the output
    // callback's target outlives the context.
    std::string out;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, captureText, &out), 0);
    ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
    ASSERT_EQ(QB_add_cons(kc, 6, nullptr), 0);
    addTestResiduals(kc, 4);
    QB_callback *cb = nullptr, *lsq = nullptr;
    ASSERT_EQ(QB_add_eval_callback(kc, 1, 2, kCons, fn, &cb), 0);
    ASSERT_EQ(QB_add_lsq_eval_callback(kc, 2, kRsds, fn, &lsq), 0);
    // Earlier entries the refused call must not disturb.
    const int jc[1] = {2}, jv[1] = {1};
    QB_callback *early = nullptr;
    // jc doubles as the record's constraint list and as the Jacobian row, giving the entry (2,1)
    // for a constraint that `cb` covers as well.
    ASSERT_EQ(QB_add_eval_callback(kc, 0, 1, jc, fn, &early), 0);
    ASSERT_EQ(QB_set_cb_grad(kc, early, 0, nullptr, 1, jc, jv, fn), 0);
    // Passing jv for both lists gives the single diagonal pair (1,1).
    ASSERT_EQ(QB_set_cb_hess(kc, early, 1, jv, jv, fn), 0);
    // Runs before the snapshot and the clearing of the output, so that entries it adds count as
    // earlier ones and its text does not mix with the refusal's.
    ASSERT_EQ(r.prep(kc, cb, lsq), 0);
    out.clear();
    const EntryLists before = entryLists(kc);
    const int numRecords = kc->model->numCallbacks;
    // Compared afterwards to show that a refused QB_set_cb_grad does not install the new routine.
    const QB_eval_callback *gradBefore = cb->gradCallback;

    EXPECT_EQ(r.call(kc, cb, lsq), r.rc);
    EXPECT_EQ(out, r.text);
    EXPECT_TRUE(entryLists(kc) == before);
    EXPECT_EQ(cb->gradCallback, gradBefore);
    EXPECT_EQ(kc->errorFlag, 1);
    EXPECT_EQ(kc->returnCode, r.rc);
    EXPECT_EQ(kc->solveState, 5);
    // A refused add may leave its empty record in the model, as the test of the repeated
    // constraint index shows, so one more is allowed but not required.
    EXPECT_LE(kc->model->numCallbacks, numRecords + 1);
    // An index list that was refused is not kept half-filled.
    for (int k = 0; k < kc->model->numCallbacks; ++k) {
      const QB_callback *c = kc->model->callbacks[k];
      // Holds for the records of both kinds, the one a refused add may have left included: a list
      // is null exactly when its count is zero.
      EXPECT_EQ(c->indexCons == nullptr, c->nC == 0);
      EXPECT_EQ(c->indexRsds == nullptr, c->nR == 0);
      EXPECT_EQ(c->objGradIndexVars == nullptr, c->nV == 0);
    }
    // From here on every changing call is refused without a message.
    out.clear();
    QB_callback *more = nullptr;
    // The arguments of these three calls are valid, so the code comes from the error state alone.
    // Setting user parameters counts as a changing call too.
    EXPECT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, &more), QB_RC_CALL_OUT_OF_ORDER);
    EXPECT_EQ(QB_set_cb_hess(kc, cb, 0, nullptr, nullptr, fn), QB_RC_CALL_OUT_OF_ORDER);
    EXPECT_EQ(QB_set_cb_user_params(kc, cb, &out), QB_RC_CALL_OUT_OF_ORDER);
    EXPECT_EQ(out, "");
    ASSERT_EQ(QB_free(&kc), 0);
  }
  // Freed after the loop, since the foreign record has to stay alive while the rows run.
  ASSERT_EQ(QB_free(&otherContext), 0);
}

TEST_F(CallbackTest, StateChecksComeBeforeArguments) {
  // Without variables: the model check names the function; the handle check comes first.
  QB_callback *cb = nullptr;
  // nC is negative and the routine is null as well, yet the missing variables are what gets
  // reported. No record is created, so cb stays null.
  EXPECT_EQ(QB_add_eval_callback(kc, 1, -5, nullptr, nullptr, &cb), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "ERROR: QB_add_var*() must be called before QB_add_eval_callback().\n");
  EXPECT_EQ(cb, nullptr);
  // Without a context there is no place to print or to store an error, so the return code is the
  // whole answer.
  EXPECT_EQ(QB_add_eval_callback(nullptr, 1, 0, nullptr, fn, &cb), QB_RC_INVALID_CONTEXT);
}

// The "all" form for residuals is refused on a model that has none, whereas the "all" form for
// constraints falls back to the objective alone.
TEST_F(CallbackTest, LeastSquaresFormsNeedResiduals) {
  build(2, 0);
  QB_callback *cb = nullptr;
  EXPECT_EQ(QB_add_lsq_eval_callback_all(kc, fn, &cb), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "ERROR: QB_add_rsd*() must be called before QB_add_lsq_eval_callback_all().\n");
  // Being called out of order also sets the error state, so adding residuals afterwards would not
  // rescue this context.
  EXPECT_EQ(kc->errorFlag, 1);
}

// The out argument is checked before a record is made, hence the count of zero. A record without a
// handle could not be reached by the host to set its patterns.
TEST_F(CallbackTest, NullOutArgumentIsRefused) {
  build(2, 1);
  EXPECT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, nullptr), QB_RC_NULL_ARGUMENT);
  EXPECT_EQ(take(), "ERROR: Parameter cb passed to QB_add_eval_callback() is NULL.\n");
  EXPECT_EQ(model()->numCallbacks, 0);
}

// A first solve whose preparation merged the Jacobian and then refused the bounds leaves the
// list's blocks holding only the linear entries (the merge trims them), while the count still
// covers the callback entries. A callback added then gets its pattern from QB_set_cb_grad or, at
// the next solve, the dense default: the list grows from what its blocks hold (no read past
// them), the linear views follow the new blocks, and the next solve merges the new entries.
TEST_F(CallbackTest, PatternAddedAfterAFailedSolveGrowsTheTrimmedList) {
  for (bool hostSetsPattern : {true, false}) {
    SCOPED_TRACE(hostSetsPattern ? "QB_set_cb_grad" : "default pattern at QB_solve");
    // The first pass uses the fixture's context. QB_free at the end of the pass leaves kc null, so
    // the second pass creates its own and connects the output capture again.
    if (kc == nullptr) {
      ASSERT_EQ(QB_new(&kc), 0);
      ASSERT_EQ(QB_set_puts_callback(kc, captureText, &out), 0);
    }
    build(3, 2);
    // The linear terms (0,0) and (1,2) are the entries that the trimmed blocks still hold after
    // the failed solve. Without them the growth would start from an empty list.
    ASSERT_EQ(QB_add_con_linear_term(kc, 0, 0, 1.0), 0);
    ASSERT_EQ(QB_add_con_linear_term(kc, 1, 2, 1.0), 0);
    // Variables and not literals, because the add calls take a pointer to a list, here of length
    // one.
    const int con0 = 0, con1 = 1;
    QB_callback *first = nullptr, *second = nullptr;
    ASSERT_EQ(QB_add_eval_callback(kc, 1, 1, &con0, fn, &first), 0);
    ASSERT_EQ(QB_set_cb_grad(kc, first, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, nullptr), 0);
    // The lower bound 2 above the upper bound 1 on variable 1 makes the first solve end with the
    // bounds error.
    ASSERT_EQ(QB_set_var_lobnd(kc, 1, 2.0), 0);
    ASSERT_EQ(QB_set_var_upbnd(kc, 1, 1.0), 0);
    ASSERT_EQ(QB_solve(kc), QB_RC_INFEAS_VAR_BOUNDS);
    QB_model *m = model();
    ASSERT_EQ(m->jacEntryCount, 5);  // two linear terms and the first callback's three entries

    ASSERT_EQ(QB_add_eval_callback(kc, 0, 1, &con1, fn, &second), 0);
    if (hostSetsPattern) {
      ASSERT_EQ(QB_set_cb_grad(kc, second, 0, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, nullptr), 0);
      // 5 entries counted before plus 1 constraint times 3 variables. The new positions continue
      // from the count, 5 to 7, and not from the two entries left in the blocks.
      EXPECT_EQ(m->jacEntryCount, 8);
      ASSERT_EQ(second->nnzJ, 3);
      for (int v = 0; v < 3; ++v) {
        const int64_t k = second->jacEntryPos[v];
        EXPECT_EQ(k, 5 + v);
        // Checks the contents as well as the positions: wrong growth could give the right count
        // and still leave other values in the new slots.
        EXPECT_EQ(m->jacEntryCons[k], con1);
        EXPECT_EQ(m->jacEntryVars[k], v);
        EXPECT_EQ(m->jacEntrySource[k], 3);
      }
    } else {
      // The solve evaluates both structures: the new one's entries join the merge.
      ASSERT_EQ(QB_set_cb_user_params(kc, first, &host), 0);
      ASSERT_EQ(QB_set_cb_user_params(kc, second, &host), 0);
      // Variable 1 now has the range 0 to 1, so the second solve gets past the bounds check that
      // stopped the first.
      ASSERT_EQ(QB_set_var_lobnd(kc, 1, 0.0), 0);
      // The captured output is added to the failure message, so a wrong return code shows what the
      // solver printed.
      EXPECT_EQ(QB_solve(kc), 0) << take();
      // The host set no pattern for this record, so the solve gave it the dense default: its one
      // constraint times three variables.
      EXPECT_EQ(second->nnzJ, 3);
    }
    const QB_linear_struct *ls = m->linearStruct;
    // The linear structure points into the same arrays instead of owning copies. Growing the list
    // can move them, so its three pointers must be set again or they would refer to released
    // memory.
    EXPECT_EQ(ls->conIndexCons, m->jacEntryCons);
    EXPECT_EQ(ls->conIndexVars, m->jacEntryVars);
    EXPECT_EQ(ls->conCoefs, m->jacEntryCoefs);
    // Also resets kc for the next pass, which tests it for null.
    ASSERT_EQ(QB_free(&kc), 0);
  }
}
