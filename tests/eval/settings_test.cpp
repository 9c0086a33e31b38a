// Record settings, getters, routine setters, and the records themselves (create, copy, free).
#include <math.h>
#include <stdint.h>

#include <string>

#include "eval_fixture.h"

namespace {
// No test here runs a solve, so this routine and the dummies below serve as addresses to register
// and compare.
QB_eval_callback *const fn = hostRoutine;
int dummyLinsolver(QBX_context *, QB_linsolver_request *, QB_linsolver_result *, void *) { return 0; }
int dummyPoint(QBX_context *, const double *, const double *, void *) { return 0; }
int dummyStart(QBX_context *, int, double *, double *, void *) { return 0; }
}  // namespace

TEST_F(CallbackTest, GradoptAcceptsZeroToFive) {
  build(2, 0);
  QB_callback *cb = nullptr;
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, &cb), 0);
  for (int v = 0; v <= 5; ++v) {
    EXPECT_EQ(QB_set_cb_gradopt(kc, cb, v), 0);
    EXPECT_EQ(cb->gradopt, v);
  }
  EXPECT_EQ(take(), "");
  // Each bad value gets a fresh context, because a refusal leaves errorFlag at 1 and the second
  // value would otherwise meet a context already in the error state.
  for (int bad : {6, -1}) {
    SCOPED_TRACE(bad);
    QBX_context *k2 = nullptr;
    std::string o;
    ASSERT_EQ(QB_new(&k2), 0);
    QB_set_puts_callback(k2, captureText, &o);
    ASSERT_EQ(QB_add_vars(k2, 1, nullptr), 0);
    QB_callback *c2 = nullptr;
    ASSERT_EQ(QB_add_eval_callback(k2, 1, 0, nullptr, fn, &c2), 0);
    EXPECT_EQ(QB_set_cb_gradopt(k2, c2, bad), QB_RC_INVALID_PARAM_VALUE);
    EXPECT_EQ(o, "ERROR: Value gradopt=" + std::to_string(bad) + " passed to QB_set_cb_gradopt() is invalid.\n");
    // The refused value is not stored; the field keeps the 0 it had before the call.
    EXPECT_EQ(c2->gradopt, 0);
    EXPECT_EQ(k2->errorFlag, 1);
    QB_free(&k2);
  }
}

TEST_F(CallbackTest, RelativeStepsKeepEntriesBeforeARefusedOne) {
  build(4, 0);
  QB_callback *cb = nullptr;
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, &cb), 0);
  // An empty list returns at once, whatever the other arguments.
  EXPECT_EQ(QB_set_cb_relstepsizes(kc, nullptr, 0, nullptr, nullptr), 0);
  // The step array does not exist until a call has entries to store, so an empty list leaves the
  // pointer null.
  EXPECT_EQ(cb->relStepSizes, nullptr);
  // Entries are handled in list order: variable 2 takes 1e-3, variable 0 takes -2.0, then the
  // infinite step for variable 3 ends the call. There is no rollback, so the first two stay
  // stored.
  const int idx[3] = {2, 0, 3};
  const double steps[3] = {1e-3, -2.0, INFINITY};
  EXPECT_EQ(QB_set_cb_relstepsizes(kc, cb, 3, idx, steps), QB_RC_INVALID_PARAM_VALUE);
  // The number in brackets is the position in the list, not the variable: steps[2] belongs to
  // idx[2], which is variable 3.
  EXPECT_EQ(take(),
            "ERROR: Parameter xRelStepSizes[2] corresponding to variable 3.\n"
            "       is undefined.\n");
  ASSERT_NE(cb->relStepSizes, nullptr);
  // A negative step is kept as given, and 0.0 is what an entry holds when no step was set for it.
  EXPECT_EQ(cb->relStepSizes[0], -2.0);
  EXPECT_EQ(cb->relStepSizes[1], 0.0);
  EXPECT_EQ(cb->relStepSizes[2], 1e-3);
  EXPECT_EQ(cb->relStepSizes[3], 0.0);
  EXPECT_EQ(kc->errorFlag, 1);
}

TEST_F(CallbackTest, RelativeStepsAllAndOneAndVariablesAddedLater) {
  build(3, 0);
  QB_callback *cb = nullptr;
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, &cb), 0);
  const double all[3] = {1e-4, 2e-4, 3e-4};
  ASSERT_EQ(QB_set_cb_relstepsizes_all(kc, cb, all), 0);
  // Overwrites one entry of an existing array: variable 1 goes from 2e-4 to 5e-2 while its
  // neighbours keep their values.
  ASSERT_EQ(QB_set_cb_relstepsize(kc, cb, 1, 5e-2), 0);
  EXPECT_EQ(cb->relStepSizes[0], 1e-4);
  EXPECT_EQ(cb->relStepSizes[1], 5e-2);
  EXPECT_EQ(cb->relStepSizes[2], 3e-4);
  // The step array has to grow with the model. The new variables 3 and 4 must read as unset, and
  // without the growth the next two checks would read past the end of a three-entry array.
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  EXPECT_EQ(cb->relStepSizes[3], 0.0);
  EXPECT_EQ(cb->relStepSizes[4], 0.0);
  EXPECT_EQ(take(), "");
  // The limit follows the current number of variables, 3 + 2 = 5, so 5 is the first index refused.
  EXPECT_EQ(QB_set_cb_relstepsize(kc, cb, 5, 1.0), QB_RC_VAR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(take(), "ERROR: Variable index 5 outside of range.\n       The index should be less than 5 and non-negative.\n");
}

TEST_F(CallbackTest, RelativeStepRefusalsInTheirOrder) {
  build(2, 0);
  QB_callback *cb = nullptr;
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, &cb), 0);
  struct Case {
    int nV;
    QB_callback *rec;
    const int *idx;
    const double *steps;
    int rc;
    std::string text;
  };
  const int twice[2] = {1, 1};
  const double s[2] = {0.1, 0.2};
  // The first two rows are wrong in several arguments at once and still report the count, so nV is
  // checked before any pointer. The later rows have one fault each; those with nV = 1 use just the
  // first entry of twice, so its duplicate matters only in the last row.
  const Case cases[] = {
      {-1, nullptr, nullptr, nullptr, -526,
       "ERROR: The number of elements nV passed to QB_set_cb_relstepsizes() must be non-negative.\n"},
      {3, nullptr, nullptr, nullptr, -526,
       "ERROR: The number of elements nV passed to QB_set_cb_relstepsizes() cannot be greater than 2.\n"},
      {1, nullptr, twice, s, -517, "ERROR: Callback structure cb passed to QB_set_cb_relstepsizes() is NULL.\n"},
      {1, cb, nullptr, s, -517, "ERROR: Parameter indexVars passed to QB_set_cb_relstepsizes() is NULL.\n"},
      {1, cb, twice, nullptr, -517, "ERROR: Parameter xRelStepSizes passed to QB_set_cb_relstepsizes() is NULL.\n"},
      {2, cb, twice, s, -528,
       "ERROR: Variable index 1 is specified more than once\n"
       "       in the array indexVars passed to QB_set_cb_relstepsizes().\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    kc->errorFlag = 0;  // each case on its own
    EXPECT_EQ(QB_set_cb_relstepsizes(kc, c.rec, c.nV, c.idx, c.steps), c.rc);
    EXPECT_EQ(take(), c.text);
    EXPECT_EQ(kc->errorFlag, 1);
  }
}

TEST_F(CallbackTest, GettersReportSizesAndRefuseBadRecordsWithoutTheErrorState) {
  build(3, 4, 2);
  QB_callback *cb = nullptr, *lsq = nullptr;
  const int cons[2] = {1, 3};
  // One record covers the objective and constraints 1 and 3, so its sizes below count two
  // constraints, not the model's four.
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 2, cons, fn, &cb), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_set_cb_hess(kc, cb, QB_CB_DENSE_BYCOL, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_add_lsq_eval_callback_one(kc, 1, fn, &lsq), 0);
  ASSERT_EQ(QB_set_cb_rsd_jac(kc, lsq, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  int i32 = -1;
  int64_t i64 = -1;
  EXPECT_EQ(QB_get_cb_number_cons(kc, cb, &i32), 0);
  EXPECT_EQ(i32, 2);
  EXPECT_EQ(QB_get_cb_objgrad_nnz(kc, cb, &i32), 0);
  EXPECT_EQ(i32, 3);
  EXPECT_EQ(QB_get_cb_jacobian_nnz(kc, cb, &i64), 0);
  // Dense by row: 2 constraints times 3 variables.
  EXPECT_EQ(i64, 6);
  EXPECT_EQ(QB_get_cb_hessian_nnz(kc, cb, &i64), 0);
  // The dense Hessian counts one triangle with its diagonal, 3 * 4 / 2 = 6; that it equals the
  // Jacobian's 6 is a coincidence.
  EXPECT_EQ(i64, 6);
  EXPECT_EQ(QB_get_cb_number_rsds(kc, lsq, &i32), 0);
  EXPECT_EQ(i32, 1);
  EXPECT_EQ(QB_get_cb_rsd_jacobian_nnz(kc, lsq, &i64), 0);
  // One residual times 3 variables.
  EXPECT_EQ(i64, 3);
  // Empties the captured text, so that the next comparison sees the refusal's message alone.
  take();

  EXPECT_EQ(QB_get_cb_number_cons(kc, nullptr, &i32), QB_RC_NULL_ARGUMENT);
  EXPECT_EQ(take(), "ERROR: Callback structure cb passed to QB_get_cb_number_cons() is NULL.\n");
  // Unlike a refused setter, a refused getter leaves the error state alone, which is why the
  // registration below still succeeds.
  EXPECT_EQ(kc->errorFlag, 0);
  EXPECT_EQ(kc->returnCode, 0);
  QB_callback *next = nullptr;
  EXPECT_EQ(QB_add_eval_callback_one(kc, 0, fn, &next), 0);  // still usable
}

TEST_F(CallbackTest, SettingsStayAllowedAfterASolveWhileRegistrationIsRefused) {
  build(2, 1);
  QB_callback *cb = nullptr;
  ASSERT_EQ(QB_add_eval_callback_all(kc, fn, &cb), 0);
  // Written directly, so the test needs no real solve to reach the state after one.
  kc->solvedState = -1;
  int marker = 0;
  EXPECT_EQ(QB_set_cb_user_params(kc, cb, &marker), 0);
  EXPECT_EQ(cb->userParams, &marker);
  EXPECT_EQ(QB_set_cb_gradopt(kc, cb, 3), 0);
  EXPECT_EQ(QB_set_cb_relstepsize(kc, cb, 0, 1e-5), 0);
  EXPECT_EQ(take(), "");
  // A null pointer is accepted with a warning: the call returns 0 and sets no error state.
  EXPECT_EQ(QB_set_cb_user_params(kc, cb, nullptr), 0);
  EXPECT_EQ(take(), "WARNING: userParams structure passed to QB_set_cb_user_params() is NULL.\n");
  EXPECT_EQ(kc->errorFlag, 0);
  EXPECT_EQ(QB_set_cb_hess(kc, cb, 0, nullptr, nullptr, fn), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "ERROR: QB_set_cb_hess() cannot be called to modify the existing problem\n       after a solve.\n");
}

TEST(RoutineSetters, StoreAndClearWithoutAModel) {
  QBX_context *kc = QBX_new();  // older interface: no model at all
  ASSERT_NE(kc, nullptr);
  int u = 0;
  EXPECT_EQ(QB_set_linsolver_callback(kc, dummyLinsolver, &u), 0);
  EXPECT_EQ(kc->linsolverCallback, dummyLinsolver);
  EXPECT_EQ(kc->linsolverUserParams, &u);
  // A null routine clears the stored user pointer as well as the routine.
  EXPECT_EQ(QB_set_linsolver_callback(kc, nullptr, nullptr), 0);
  EXPECT_EQ(kc->linsolverCallback, nullptr);
  EXPECT_EQ(kc->linsolverUserParams, nullptr);
  EXPECT_EQ(QB_set_newpt_callback(kc, dummyPoint, &u), 0);
  EXPECT_EQ(QB_set_mip_node_callback(kc, dummyPoint, &u), 0);
  EXPECT_EQ(QB_set_ms_process_callback(kc, dummyPoint, &u), 0);
  EXPECT_EQ(QB_set_ms_initpt_callback(kc, dummyStart, &u), 0);
  // Checked after all four setters have run, so a later one cannot have cleared an earlier one's
  // field unnoticed.
  EXPECT_EQ(kc->newptCallback, dummyPoint);
  EXPECT_EQ(kc->mipNodeCallback, dummyPoint);
  EXPECT_EQ(kc->msProcessCallback, dummyPoint);
  EXPECT_EQ(kc->msInitPtCallback, dummyStart);
  EXPECT_EQ(kc->msInitPtUserParams, &u);
  EXPECT_EQ(QB_set_newpt_callback(nullptr, dummyPoint, &u), QB_RC_INVALID_CONTEXT);
  // In the error state even a request to clear is refused, and the routine stored earlier stays.
  kc->errorFlag = 1;
  EXPECT_EQ(QB_set_ms_process_callback(kc, nullptr, nullptr), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(kc->msProcessCallback, dummyPoint);
  // A record getter on a context without a model refuses every record.
  int n = 0;
  // errorFlag is still 1 here, yet the getter answers with the null-argument code, not the
  // out-of-order one.
  EXPECT_EQ(QB_get_cb_number_cons(kc, nullptr, &n), QB_RC_NULL_ARGUMENT);
  QBX_free(&kc);
}

// ---- the records

TEST_F(CallbackTest, RecordCopiesAreIndependentAndKeepTheirPositions) {
  build(3, 3);
  QB_callback *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
  // Index -1 registers the objective alone, so this record has no constraint list; its copy is
  // checked for that below.
  ASSERT_EQ(QB_add_eval_callback_one(kc, -1, fn, &a), 0);
  ASSERT_EQ(QB_add_eval_callback_one(kc, 0, fn, &b), 0);
  ASSERT_EQ(QB_add_eval_callback_one(kc, 1, fn, &c), 0);
  ASSERT_EQ(QB_add_eval_callback_all(kc, fn, &d), 0);
  EXPECT_EQ(d->listPos, 3);
  // Gives d 3 * 3 = 9 Jacobian entries and no Hessian pattern, the sizes expected of the copy.
  ASSERT_EQ(QB_set_cb_grad(kc, d, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_set_cb_relstepsize(kc, d, 2, 1e-3), 0);
  ASSERT_EQ(QB_set_cb_gradopt(kc, d, 2), 0);
  int user = 0;
  ASSERT_EQ(QB_set_cb_user_params(kc, d, &user), 0);
  // Done before the copy, so that d has merged positions for the copy to carry over.
  mergeInPlace(kc);

  // A record made for a model with three records sits at position 3.
  QB_model tmp = {};
  tmp.numCallbacks = 3;
  // The position comes from the model's numCallbacks. The record is not registered with any model,
  // so the test frees it itself.
  QB_callback *fresh = createCallback(kc, &tmp);
  EXPECT_EQ(fresh->listPos, 3);
  copyCallback(kc, d, fresh);
  EXPECT_EQ(fresh->listPos, 3);
  EXPECT_EQ(fresh->gradopt, 2);
  EXPECT_EQ(fresh->nC, 3);
  EXPECT_EQ(fresh->nnzJ, 9);
  EXPECT_EQ(fresh->nnzH, 0);
  EXPECT_EQ(fresh->hessPos, nullptr);
  EXPECT_EQ(fresh->fdVarMask, nullptr);
  ASSERT_NE(fresh->relStepSizes, nullptr);
  EXPECT_EQ(fresh->relStepSizes[0], 0.0);
  EXPECT_EQ(fresh->relStepSizes[2], 1e-3);
  EXPECT_EQ(fresh->funcCallback, fn);
  // The host's data is shared: the copy holds the same address.
  EXPECT_EQ(fresh->userParams, &user);
  ASSERT_NE(fresh->jacMergedPos, nullptr);
  // The arrays must be separate, or writing through one record would change the other and freeing
  // both would release the same memory twice.
  EXPECT_NE(fresh->indexCons, d->indexCons);
  fresh->indexCons[0] = 2;
  fresh->jacEntryPos[0] = 99;
  EXPECT_EQ(d->indexCons[0], 0);
  EXPECT_NE(d->jacEntryPos[0], 99);

  // A record whose steps were never set copies none.
  QB_callback *fresh2 = createCallback(kc, &tmp);
  copyCallback(kc, a, fresh2);
  EXPECT_EQ(fresh2->relStepSizes, nullptr);
  EXPECT_EQ(fresh2->indexCons, nullptr);
  copyCallback(kc, nullptr, fresh2);  // nothing
  freeCallback(fresh);
  freeCallback(fresh2);
  freeCallback(nullptr);
}

TEST_F(CallbackTest, ChildModelCopyKeepsEveryRecordInPlace) {
  build(2, 2);
  QB_callback *a = nullptr, *b = nullptr;
  ASSERT_EQ(QB_add_eval_callback_all(kc, fn, &a), 0);
  ASSERT_EQ(QB_add_eval_callback_one(kc, 1, fn, &b), 0);
  QBX_context *child = nullptr;
  ASSERT_EQ(QB_new(&child), 0);
  // The child gets as many variables as the parent before the copy.
  ASSERT_EQ(QB_add_vars(child, 2, nullptr), 0);
  ASSERT_EQ(copyModel(child, model(), child->model), 0);
  ASSERT_EQ(child->model->numCallbacks, 2);
  for (int k = 0; k < 2; ++k) {
    // Position and index in the list must agree in the child too, though the records themselves
    // are new objects.
    EXPECT_EQ(child->model->callbacks[k]->listPos, k);
    EXPECT_NE(child->model->callbacks[k], model()->callbacks[k]);
  }
  EXPECT_EQ(child->model->callbacks[1]->indexCons[0], 1);
  // The parent's records are not the child's.
  int nC = 0;
  // A record is recognised by belonging to the context's own model. The parent's record is valid,
  // but the child refuses it with the code used for a null one.
  EXPECT_EQ(QB_get_cb_number_cons(child, a, &nC), QB_RC_NULL_ARGUMENT);
  EXPECT_EQ(QB_get_cb_number_cons(child, child->model->callbacks[0], &nC), 0);
  EXPECT_EQ(nC, 2);
  QB_free(&child);
}
