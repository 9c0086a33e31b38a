// The model record, model mode, call-state checks and the sticky error state.
#include <string.h>

#include <functional>
#include <string>

#include "model/callback_record.h"
#include "model/model_build.h"
#include "model/model_structs.h"
#include "model_fixture.h"

// Follows a model context from creation through refused calls, copying and locking to its release,
// checking internal fields along with return codes and printed text. A refusal can set errorFlag,
// after which model-building calls fail silently, so tests that provoke several refusals reset the
// flag in between. Code that allocates runs inside runProtected or lockedCall, which give a memory
// failure a place to return to. Tests that release or damage a context create their own, while the
// others use the fixture's kc.
TEST_F(ModelTest, NewContextStartsInModelModeWithNothingAdded) {
  EXPECT_EQ(kc->modelMode, 1);
  ASSERT_NE(kc->model, nullptr);
  EXPECT_EQ(kc->model->context, kc);
  EXPECT_NE(kc->model->linearStruct, nullptr);
  EXPECT_NE(kc->model->quadraticStruct, nullptr);
  EXPECT_EQ(kc->model->varsAdded + kc->model->consAdded + kc->model->objAdded + kc->model->rsdsAdded, 0);
  EXPECT_EQ(kc->problemInitialized, 1);
  EXPECT_EQ(kc->noPrimalInit, 1);
  EXPECT_EQ(kc->noDualInit, 1);
  EXPECT_EQ(kc->objType, -1);
  EXPECT_EQ(kc->objGoal, 0);
  EXPECT_EQ(kc->objScaleFactor, 1.0);
  EXPECT_EQ(kc->solvedState, 0);
  EXPECT_EQ(kc->errorFlag, 0);
  EXPECT_EQ(kc->isTopLevel, 1);
  EXPECT_EQ(*kc->model->objConstant, 0.0);
  // Model mode leaves the option defaults as the context constructor stored them.
  EXPECT_EQ(kc->outlev, 2);
  EXPECT_EQ(kc->feastol, 1e-6);
  EXPECT_EQ(kc->feastolabs, 1e-3);
  EXPECT_EQ(kc->fstopval, 1.7976931348623157e308);
  EXPECT_EQ(kc->par_numthreads, -1);
  int sepcons = 0;
  EXPECT_EQ(QBX_get_int_param(kc, 4005, &sepcons), 0);
  EXPECT_EQ(sepcons, 10000);
}

TEST(ModelLifecycle, FreeReportsNullHandlePointerAndNullsTheHandle) {
  // With no context there is no message callback either, so the warning is expected on standard
  // output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(QB_free(nullptr), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: QB_free() was passed a NULL handle (pointer to pointer).\n");

  QBX_context *kc = nullptr;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(QB_free(&kc), QB_RC_INVALID_CONTEXT);  // silent for a handle that holds null
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_NE(kc, nullptr);
  EXPECT_EQ(QB_free(&kc), 0);
  EXPECT_EQ(kc, nullptr);
  // Because the first free set the handle to null, a second one is refused instead of releasing
  // the context again.
  EXPECT_EQ(QB_free(&kc), QB_RC_INVALID_CONTEXT);
}

TEST(ModelLifecycle, FreeHandlesContextsWithoutModelAndModelsReleasedByQbxFree) {
  QBX_context *plain = QBX_new();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(QB_free(&plain), 0);  // no model record: released normally
  EXPECT_EQ(plain, nullptr);

  // A model context released through the older destructor loses nothing to leaks (checked by
  // the sanitizer build): the model record goes with the context.
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  // Variables and constraints are added so that there are model arrays to release, not just an
  // empty record.
  ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
  ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
  EXPECT_EQ(QBX_free(&kc), 0);
  EXPECT_EQ(kc, nullptr);
}

TEST(ModelLifecycle, BadMagicIsRefusedWithTheFunctionName) {
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  // Only the magic number is spoilt; the rest of the context stays intact so that it can be
  // restored and released at the end.
  kc->magic = 0;
  // Which name each form gives the handle check: the plural's, except the _all forms of the
  // constraint and pair families, and the bound getters' own names.
  double d = 0;
  int i = 0;
  // The model has no variables and the arguments are placeholders, such as one double for a whole
  // array or a null name buffer. The handle check has to come before anything reads them.
  const struct {
    const char *name;
    std::function<int()> call;
  } cases[] = {
      {"QB_add_vars", [&] { return QB_add_var(kc, nullptr); }},
      {"QB_add_cons", [&] { return QB_add_con(kc, nullptr); }},
      {"QB_set_var_lobnds", [&] { return QB_set_var_lobnd(kc, 0, 1.0); }},
      {"QB_set_var_lobnds", [&] { return QB_set_var_lobnds_all(kc, &d); }},
      {"QB_set_mip_intvar_strategies", [&] { return QB_set_mip_intvar_strategies_all(kc, &i); }},
      {"QB_set_con_upbnds", [&] { return QB_set_con_upbnd(kc, 0, 1.0); }},
      {"QB_set_con_upbnds_all", [&] { return QB_set_con_upbnds_all(kc, &d); }},
      {"QB_chg_con_constants", [&] { return QB_chg_con_constant(kc, 0, 1.0); }},
      {"QB_set_compcon_names", [&] { return QB_set_compcon_name(kc, 0, "p"); }},
      {"QB_set_compcon_names_all", [&] { return QB_set_compcon_names_all(kc, nullptr); }},
      {"getVariablesBounds", [&] { return QB_get_var_upbnd(kc, 0, &d); }},
      {"getConstraintBounds", [&] { return QB_get_con_eqbnds_all(kc, &d); }},
      {"QB_get_var_names", [&] { return QB_get_var_name(kc, 0, 1, nullptr); }},
      {"QB_get_con_types_all", [&] { return QB_get_con_types_all(kc, &i); }},
      {"QB_get_con_types", [&] { return QB_get_con_type(kc, 0, &i); }},
  };
  for (const auto &c : cases) {
    // The text goes to standard error and not to a callback, since a context with a bad magic
    // number cannot be relied on to hold one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), QB_RC_INVALID_CONTEXT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Fatal: ") + c.name + "() passed quembra context pointer with bad magic number.\n");
  }
  // Makes the context valid again for its release.
  kc->magic = QBX_CONTEXT_MAGIC;
  EXPECT_EQ(QB_free(&kc), 0);
}

TEST_F(ModelTest, SetterBeforeVariablesPoisonsTheContext) {
  // The entry itself is well formed, so the missing variables are the only reason for the refusal.
  const int idx[1] = {0};
  const double lo[1] = {1.0};
  EXPECT_EQ(QB_set_var_lobnds(kc, 1, idx, lo), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "ERROR: QB_add_var*() must be called before QB_set_var_lobnds().\n");
  // The failure is recorded in three fields; errorFlag is the one other tests reset to continue.
  EXPECT_EQ(kc->errorFlag, 1);
  EXPECT_EQ(kc->solveState, 5);
  EXPECT_EQ(kc->returnCode, QB_RC_CALL_OUT_OF_ORDER);

  // Every later model-building call returns -515 at once, silently, touching nothing.
  EXPECT_EQ(QB_add_vars(kc, 3, nullptr), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(QB_add_cons(kc, 3, nullptr), QB_RC_CALL_OUT_OF_ORDER);
  // Even replacing the message callback is refused in the error state.
  EXPECT_EQ(QB_set_puts_callback(kc, captureMessage, &out), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "");
  // The refused additions changed neither the count nor the flag of the model record.
  EXPECT_EQ(kc->numVars, 0);
  EXPECT_EQ(kc->model->varsAdded, 0);
}

TEST_F(ModelTest, ComponentChecksNameTheMissingComponentInOrder) {
  // A context from QBX_new has no model record. All four components are asked for, but only the
  // missing model is reported, as it is checked first.
  QBX_context *plain = QBX_new();
  std::string plainOut;
  plain->putsCallback = captureMessage;
  plain->putsUserPtr = &plainOut;
  EXPECT_EQ(checkModelComponents(plain, 1, 1, 1, 1, "QB_f"), 1);
  EXPECT_EQ(plainOut, "ERROR: QB_new*() must be called before calling QB_f().\n");
  // The error state is kept in the context, so it can be set without a model record.
  EXPECT_EQ(plain->errorFlag, 1);
  EXPECT_EQ(QBX_free(&plain), 0);

  // Each row asks for one component, so the message can only come from that one.
  struct Case {
    int vars, cons, obj, rsds;
    const char *text;
  } cases[] = {
      {1, 0, 0, 0, "ERROR: QB_add_var*() must be called before QB_f().\n"},
      {0, 1, 0, 0, "ERROR: QB_add_con*() must be called before QB_f().\n"},
      {0, 0, 1, 0, "ERROR: QB_add_obj*() must be called before QB_f().\n"},
      {0, 0, 0, 1, "ERROR: QB_add_rsd*() must be called before QB_f().\n"},
  };
  for (const Case &c : cases) {
    // Reset for each row so that the 1 read below comes from this call and not from the row
    // before.
    kc->errorFlag = 0;
    EXPECT_EQ(checkModelComponents(kc, c.vars, c.cons, c.obj, c.rsds, "QB_f"), 1);
    EXPECT_EQ(take(), c.text);
    EXPECT_EQ(kc->errorFlag, 1);
  }
  kc->errorFlag = 0;
  // The flags are set by hand without adding anything. The first check passes although objective
  // and residuals are missing, because they are not asked for; the second asks for all four and
  // needs only the model record.
  kc->model->varsAdded = 1;
  kc->model->consAdded = 1;
  EXPECT_EQ(checkModelComponents(kc, 1, 1, 0, 0, "QB_f"), 0);
  EXPECT_EQ(checkModelCreated(kc, 1, 1, 1, 1, "QB_f"), 0);  // flags ignored
  EXPECT_EQ(take(), "");
}

TEST_F(ModelTest, SolveStateChecksPrintTheirTwoLines) {
  // For both checks 0 means the call may go on and 1 means it is refused. A new context passes the
  // first and fails the second.
  EXPECT_EQ(checkNotYetSolved(kc, "QB_f"), 0);
  EXPECT_EQ(checkAlreadySolved(kc, "QB_f"), 1);
  EXPECT_EQ(take(),
            "ERROR: QB_f() can only be called to modify the existing problem\n"
            "       after an initial solve has been performed.\n");
  kc->errorFlag = 0;
  // Either sign counts as solved; only 0 means that no solve has taken place.
  for (int state : {-1, 1}) {
    kc->solvedState = state;
    EXPECT_EQ(checkAlreadySolved(kc, "QB_f"), 0);
    EXPECT_EQ(checkNotYetSolved(kc, "QB_f"), 1);
    EXPECT_EQ(take(),
              "ERROR: QB_f() cannot be called to modify the existing problem\n"
              "       after a solve.\n");
  }
}

TEST_F(ModelTest, RefusedAfterSolveSetsErrorState) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  markSolved();
  // The single form reports under the plural name.
  EXPECT_EQ(QB_set_var_property(kc, 0, 1), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(),
            "ERROR: QB_set_var_properties() cannot be called to modify the existing problem\n"
            "       after a solve.\n");
  // The silence shows that the error state stops this call, since a refusal for the solved state
  // would print its two lines.
  EXPECT_EQ(QB_set_var_lobnd(kc, 0, 1.0), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(), "");
}

TEST_F(ModelTest, PutsCallbackReceivesTheModelUserPointer) {
  // The fixture already installed out as the target, so this call has to replace it.
  std::string other;
  ASSERT_EQ(QB_set_puts_callback(kc, captureMessage, &other), 0);
  EXPECT_EQ(kc->modelPutsUserPtr, &other);
  // The bad size is used only to provoke a message.
  QB_add_vars(kc, -1, nullptr);
  EXPECT_EQ(other, "ERROR: QB_add_vars given a bad problem size.\n");
  // Nothing may reach the earlier target: the new pointer replaces the old one and is not added
  // beside it.
  EXPECT_EQ(out, "");
  EXPECT_EQ(QB_set_puts_callback(nullptr, captureMessage, &other), QB_RC_INVALID_CONTEXT);
}

TEST(CallbackRecord, CreateCopyAndFree) {
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
  QB_model *model = kc->model;
  // A new record takes the current count as its list position, so 3 makes the position
  // recognisable without three real records.
  model->numCallbacks = 3;
  int rc = runProtected(kc, [&] {
    QB_callback *cb = createCallback(kc, model);
    EXPECT_EQ(cb->listPos, 3);
    EXPECT_EQ(cb->hessPos, nullptr);
    // nC has to agree with the length of indexCons, while relStepSizes has one entry for each of
    // the three variables.
    cb->nC = 2;
    allocIntArray(kc, &cb->indexCons, 2);
    cb->indexCons[0] = 4;
    cb->indexCons[1] = 7;
    allocDoubleArray(kc, &cb->relStepSizes, 3);
    cb->relStepSizes[2] = 0.5;
    // The address of rc serves as a recognisable pointer only; nothing reads through it.
    cb->userParams = &rc;

    QB_callback *copy = createCallback(kc, model);
    copyCallback(kc, cb, copy);
    EXPECT_EQ(copy->listPos, 3);
    EXPECT_EQ(copy->nC, 2);
    EXPECT_NE(copy->indexCons, cb->indexCons);
    // Writing to the copy and then reading the original, which must still hold 4, proves that the
    // arrays are not shared.
    copy->indexCons[0] = 9;
    EXPECT_EQ(cb->indexCons[0], 4);  // independent arrays
    EXPECT_EQ(copy->indexCons[1], 7);
    EXPECT_EQ(copy->relStepSizes[2], 0.5);
    EXPECT_EQ(copy->hessPos, nullptr);
    EXPECT_EQ(copy->nnzH, 0);
    EXPECT_EQ(copy->userParams, &rc);
    freeCallback(cb);
    freeCallback(copy);
    // Null is accepted, so callers may free a record that was never created.
    freeCallback(nullptr);
    return 0;
  });
  EXPECT_EQ(rc, 0);
  // The records were never entered in the model's list, so the count goes back to 0 before the
  // model is released.
  model->numCallbacks = 0;
  EXPECT_EQ(QB_free(&kc), 0);
}

// Copying a model into another context: the counts, structures and callback records come
// across; the callback entries of the entry list do not.
TEST(ModelCopy, CopiesCountsStructuresAndCallbacks) {
  QBX_context *src = nullptr, *dst = nullptr;
  ASSERT_EQ(QB_new(&src), 0);
  ASSERT_EQ(QB_new(&dst), 0);
  ASSERT_EQ(QB_add_vars(src, 4, nullptr), 0);
  ASSERT_EQ(QB_add_cons(src, 2, nullptr), 0);
  ASSERT_EQ(QB_add_vars(dst, 4, nullptr), 0);
  ASSERT_EQ(QB_add_cons(dst, 2, nullptr), 0);
  QB_model *sm = src->model;
  *sm->objConstant = 2.5;
  int rc = runProtected(src, [&] {
    // Room for three records, of which two are filled.
    allocRecord(src, &sm->callbacks, 3);
    for (int k = 0; k < 2; ++k) {
      QB_callback *cb = createCallback(src, sm);
      sm->callbacks[k] = cb;
      // The count is raised after each record is stored, so the next createCallback sees 1 and the
      // second record gets list position 1.
      sm->numCallbacks = k + 1;
      // The pointer itself is compared after the copy, so the copy must carry the address over and
      // not what it points to.
      cb->userParams = &sm;
    }
    // Two linear Jacobian entries followed by one callback entry.
    sm->jacEntryCount = 3;
    allocIntArray(src, &sm->jacEntryCons, 3);
    allocIntArray(src, &sm->jacEntryVars, 3);
    allocDoubleArray(src, &sm->jacEntryCoefs, 3);
    allocLongArray(src, &sm->jacEntryPos, 3);
    allocIntArray(src, &sm->jacEntrySource, 3);
    // The entries are (0, 1) with 1.5, (1, 2) with 3.0 and (0, 3) with 4.5. Source 1 marks a
    // linear entry and 3 a callback entry.
    for (int k = 0; k < 3; ++k) {
      sm->jacEntryCons[k] = k % 2;
      sm->jacEntryVars[k] = k + 1;
      sm->jacEntryCoefs[k] = 1.5 * (k + 1);
      sm->jacEntrySource[k] = k < 2 ? 1 : 3;
    }
    sm->linearStruct->conCount = 2;
    return 0;
  });
  ASSERT_EQ(rc, 0);
  // The copy allocates for the destination, so it runs under the destination's jump point and a
  // memory failure returns there.
  rc = runProtected(dst, [&] { return copyModel(dst, sm, dst->model); });
  EXPECT_EQ(rc, 0);
  QB_model *dm = dst->model;
  EXPECT_EQ(dm->numCallbacks, 2);
  EXPECT_EQ(dm->callbacks[1]->userParams, &sm);
  // Each copied record keeps its place in the list.
  EXPECT_EQ(dm->callbacks[1]->listPos, 1);
  EXPECT_EQ(*dm->objConstant, 2.5);
  EXPECT_EQ(dm->numModelVars, 4);
  EXPECT_EQ(dm->jacEntryCount, 3);
  EXPECT_EQ(dm->jacEntryCoefs[1], 3.0);
  EXPECT_EQ(dm->jacEntryVars[1], 2);
  EXPECT_EQ(dm->jacEntrySource, nullptr);  // rebuilt by the next merge
  EXPECT_EQ(dm->linearStruct->conCount, 2);
  // No linear terms were added, so the entry is 0, but the array must exist in the copy to be
  // read.
  EXPECT_EQ(dm->linearStruct->conHasLinear[1], 0);
  // Both contexts are released in full, so an array shared between them would be freed twice here.
  EXPECT_EQ(QB_free(&src), 0);
  EXPECT_EQ(QB_free(&dst), 0);
}

// A host callback running inside a solve holds the context's lock on its own thread; a changing
// call from it is refused with an "ERROR: " line instead of waiting for itself.
TEST_F(ModelTest, ChangingCallFromTheThreadHoldingTheLockIsRefused) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  // The test thread takes the lock itself, as the thread of a running solve would hold it.
  ASSERT_EQ(lockContext(kc, "QB_solve"), 0);
  EXPECT_EQ(QB_set_var_lobnd(kc, 0, 1.0), QB_RC_CALL_OUT_OF_ORDER);
  // The null array is not what gets reported; the lock is refused before the arguments matter.
  EXPECT_EQ(QB_set_var_lobnds_all(kc, nullptr), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(QB_add_cons(kc, 1, nullptr), QB_RC_CALL_OUT_OF_ORDER);
  // Holds the text of all three refusals, so only its beginning and one function name are checked.
  std::string text = take();
  EXPECT_EQ(text.compare(0, 7, "ERROR: "), 0) << text;
  EXPECT_NE(text.find("QB_set_var_lobnds()"), std::string::npos) << text;
  double v = 0.0;
  EXPECT_EQ(QB_get_var_lobnd(kc, 0, &v), 0);  // getters take no lock
  unlockContext(kc);
  // The lower bound still has its default, and no constraint was added.
  EXPECT_EQ(kc->xLoBnds[0], -kBig);
  EXPECT_EQ(kc->numCons, 0);
  // The same call now succeeds, so being refused for the lock does not put the context in its
  // error state.
  EXPECT_EQ(QB_set_var_lobnd(kc, 0, 1.0), 0);
}

// The internal forms let a caller inside the library build a model under one lock and one
// jump point; a memory failure in any of them lands in that caller's protected call.
TEST_F(ModelTest, InternalFormsBuildUnderOneLockAndJumpPoint) {
  // The same values serve as variable lower bounds and, for the first two entries, as constraint
  // upper bounds, so constraint 1 gets -2.
  const int idx[3] = {0, 1, 2};
  const double lo[3] = {-1, -2, -3};
  const char *names[3] = {"a", "b", "c"};
  // The internal forms do not take the lock. The public setters would be refused here, because
  // this thread already holds it. Each step runs only if the one before returned 0, and the first
  // failure becomes the result.
  int rc = lockedCall(kc, "loader", [&] {
    int r = addVarsLocked(kc, 3, nullptr);
    if (r == 0) r = setVarLoBndsLocked(kc, 3, idx, lo);
    if (r == 0) r = addConsLocked(kc, 2, nullptr);
    if (r == 0) r = setConUpBndsLocked(kc, 2, idx, lo);
    return r;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(kc->xLoBnds[2], -3.0);
  EXPECT_EQ(kc->cUpBnds[1], -2.0);

  // Makes the second allocation from here fail, in the middle of the building steps.
  setAllocFailAt(kc, 2);
  // The failure leaves the lambda by a jump, so its return is not reached; lockedCall itself has
  // to supply the code, release the lock and restore the jump point.
  rc = lockedCall(kc, "loader", [&] {
    int r = setVarNamesLocked(kc, 3, idx, names);
    if (r == 0) r = addVarsLocked(kc, 1, nullptr);
    return r;
  });
  EXPECT_EQ(rc, QB_RC_NO_MEMORY);
  EXPECT_EQ(kc->lockHeld, 0);
  EXPECT_EQ(kc->jumpPoint, nullptr);  // the chain is back where it was
  // 0 switches the forced failure off again.
  setAllocFailAt(kc, 0);
  // A memory failure leaves the context usable, so adding a variable works once allocation
  // succeeds.
  EXPECT_EQ(QB_add_var(kc, nullptr), 0);
}
