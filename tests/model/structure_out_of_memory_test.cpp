// Out-of-memory sweep over a small structured model: terms of every kind, callback patterns, the
// merge, changes after it and the rebuild. The k-th allocation fails, for every k: every call
// returns 0 or -503; a refused model-building call stored nothing and succeeds when repeated
// (so a quadratic adder never reports success for a linear term it did not store); a merge that
// runs out of memory leaves the model in the error state; freeing leaves nothing behind
// (sanitizer build).
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "structs_fixture.h"

namespace {

using Step = std::function<int(QBX_context *)>;

std::vector<Step> modelSteps() {
  std::vector<Step> s;
  s.push_back([](QBX_context *k) { return QB_add_vars(k, 12, nullptr); });
  s.push_back([](QBX_context *k) { return QB_add_cons(k, 5, nullptr); });
  s.push_back([](QBX_context *k) {
    const int ic[] = {0, 1, 1, 4, 2, 0}, iv[] = {0, 3, 3, 11, 5, 7};
    const double a[] = {1.0, 2.0, -1.0, 0.0, 4.0, 0.5};
    return QB_add_con_linear_struct(k, 6, ic, iv, a);
  });
  s.push_back([](QBX_context *k) { return QB_add_con_linear_struct_one(k, 3, 3, std::vector<int>{1, 2, 1}.data(),
                                                                         std::vector<double>{1, 2, 3}.data()); });
  s.push_back([](QBX_context *k) { return QB_add_obj_linear_struct(k, 3, std::vector<int>{0, 4, 0}.data(),
                                                                    std::vector<double>{1, 0, 2}.data()); });
  s.push_back([](QBX_context *k) {
    const int i1[] = {0, 2, 3, 5}, i2[] = {0, -1, 1, 5};
    const double a[] = {1.0, 2.0, 3.0, 0.0};
    return QB_add_obj_quadratic_struct(k, 4, i1, i2, a);
  });
  s.push_back([](QBX_context *k) {
    const int ic[] = {0, 2, 2, 4, 1}, i1[] = {1, 2, 6, 8, 9}, i2[] = {-1, 3, 2, 8, 10};
    const double a[] = {1.5, 2.0, 1.0, 3.0, -1.0};
    return QB_add_con_quadratic_struct(k, 5, ic, i1, i2, a);
  });
  s.push_back([](QBX_context *k) { return QB_add_con_quadratic_term(k, 3, 4, -1, 2.5); });
  s.push_back([](QBX_context *k) {
    const int rows[] = {0, 1, 1}, cols[] = {2, 3, 4};
    const double v[] = {1.0, 2.0, 3.0}, b[] = {1.0, 1.0};
    return QB_add_con_L2norm(k, 0, 2, 3, rows, cols, v, b);
  });
  s.push_back([](QBX_context *k) { return addPatternCallback(k, {{1, 3}, {4, 0}, {2, 2}}, {{0, 1}, {2, 3}}, {6}) ? 0 : k->returnCode; });
  s.push_back([](QBX_context *k) { return QB_add_obj_constant(k, 2.0); });
  s.push_back([](QBX_context *k) { return QB_set_obj_name(k, "objective"); });
  s.push_back([](QBX_context *k) { return mergeAsSolve(k, 1); });
  s.push_back([](QBX_context *k) { return QB_chg_con_linear_term(k, 1, 3, 6.0); });
  s.push_back([](QBX_context *k) { return QB_del_con_linear_struct_one(k, 2, 0, std::vector<int>{0, 7}.data()); });
  s.push_back([](QBX_context *k) { return QB_add_con_linear_term(k, 4, 2, 1.0); });
  s.push_back([](QBX_context *k) { return QB_chg_obj_linear_term(k, 0, 5.0); });
  s.push_back([](QBX_context *k) { return mergeAsSolve(k, 1); });
  return s;
}

bool isMerge(size_t step, size_t count) { return step == 12 || step + 1 == count; }
// The callback patterns are appended by this test's stand-in for registration, which makes no
// promise about memory failures.
const size_t kCallbackStep = 9;

// After a merge only the first lin + quad entries of the Jacobian list hold anything (the
// linear and quadratic entries); the callback entries live on in their merged positions.
Snapshot liveEntries(Snapshot s, const QBX_context *kc) {
  const size_t live = static_cast<size_t>(kc->model->linearStruct->conCount + kc->model->quadraticStruct->quadJacCount);
  for (const char *name : {"jacCons", "jacVars"})
    if (s[name].size() > live * sizeof(int32_t)) s[name].resize(live * sizeof(int32_t));
  if (s["jacCoefs"].size() > live * sizeof(double)) s["jacCoefs"].resize(live * sizeof(double));
  return s;
}

}  // namespace

TEST(StructureOutOfMemory, EveryFailingAllocationIsRefusedCleanly) {
  auto steps = modelSteps();
  std::string out;
  QBX_context *ref = nullptr;
  ASSERT_EQ(QB_new(&ref), 0);
  setAllocFailAt(ref, INT64_MAX);
  for (size_t s = 0; s < steps.size(); ++s) ASSERT_EQ(steps[s](ref), 0) << s;
  const int64_t total = ref->allocCount;
  Snapshot want = structSnapshot(ref);
  const int64_t nnzJ = ref->nnzJ, nnzH = ref->nnzH;
  ASSERT_EQ(QB_free(&ref), 0);

  int failures = 0, mergeFailures = 0, recoveredMerges = 0;
  for (int64_t k = 1; k <= total; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    QB_set_puts_callback(kc, captureMessage, &out);
    setAllocFailAt(kc, k);
    bool complete = true;
    for (size_t s = 0; s < steps.size(); ++s) {
      Snapshot before = structSnapshot(kc);
      int rc = steps[s](kc);
      if (rc == 0) continue;
      ASSERT_EQ(rc, QB_RC_NO_MEMORY) << "step " << s;
      ++failures;
      EXPECT_EQ(kc->lockHeld, 0);
      if (s == kCallbackStep) {
        complete = false;
        break;
      }
      if (isMerge(s, steps.size()) && kc->errorFlag == 1) {
        // The lists were half rewritten: they are never merged or solved again.
        ++mergeFailures;
        EXPECT_EQ(QB_add_obj_constant(kc, 1.0), QB_RC_CALL_OUT_OF_ORDER);
        complete = false;
        break;
      }
      // Any other failure, a merge's before it touched the lists included, leaves the model as
      // it was: the step is repeated and the build ends as one without failures.
      if (isMerge(s, steps.size())) ++recoveredMerges;
      EXPECT_EQ(kc->errorFlag, 0);
      // (Adding variables and constraints may leave grown, still unused arrays behind.)
      // A merge step that failed after an earlier merge of the same step completed keeps what
      // that one merged; the repeated step goes on from there (the final check below holds).
      if (s >= 2 && !isMerge(s, steps.size())) {
        EXPECT_EQ(changedEntries(before, structSnapshot(kc)), "") << "step " << s;
      }
      setAllocFailAt(kc, 0);
      ASSERT_EQ(steps[s](kc), 0) << "repeating step " << s;
    }
    if (complete) {
      EXPECT_EQ(changedEntries(liveEntries(structSnapshot(kc), kc), liveEntries(want, kc)), "");
      EXPECT_EQ(kc->nnzJ, nnzJ);
      EXPECT_EQ(kc->nnzH, nnzH);
    }
    EXPECT_EQ(QB_free(&kc), 0);
    out.clear();
  }
  EXPECT_GT(failures, total / 2);
  EXPECT_GT(mergeFailures, 0);
  EXPECT_GT(recoveredMerges, 0);
}

// After a merge the linear and quadratic structures view the first entries of the lists. A list
// that grows after it (here after a first solve refused past the merges) and runs out of memory
// part-way, on its second array or later, leaves every view on the arrays the list holds then.
TEST(StructureOutOfMemory, ListGrowthThatFailsPartWayLeavesTheViewsOnTheLists) {
  struct Case {
    const char *what;
    std::function<void(QBX_context *)> build;
    std::function<int(QBX_context *)> grow;
    std::function<bool(const QBX_context *)> viewsOnLists;
  };
  const std::vector<int> rows(40, 1), vars = [] {
    std::vector<int> v(40);
    for (int k = 0; k < 40; ++k) v[static_cast<size_t>(k)] = k % 6;
    return v;
  }();
  const std::vector<double> coefs(40, 1.5);
  const std::vector<Case> cases = {
      {"Jacobian list",
       [](QBX_context *k) {
         ASSERT_EQ(QB_add_cons(k, 2, nullptr), 0);
         ASSERT_EQ(QB_add_con_linear_term(k, 0, 1, 1.0), 0);
         ASSERT_EQ(QB_add_con_quadratic_term(k, 1, 2, 3, 1.0), 0);
       },
       [&](QBX_context *k) { return QB_add_con_linear_struct(k, 40, rows.data(), vars.data(), coefs.data()); },
       [](const QBX_context *k) {
         const QB_model *m = k->model;
         const QB_linear_struct *ls = m->linearStruct;
         const QB_quadratic_struct *qs = m->quadraticStruct;
         return ls->conCoefs == m->jacEntryCoefs && ls->conIndexCons == m->jacEntryCons &&
                ls->conIndexVars == m->jacEntryVars && qs->quadJacIndexCons == m->jacEntryCons + 1 &&
                qs->quadJacIndexVars == m->jacEntryVars + 1;
       }},
      {"residual Jacobian list",
       [](QBX_context *k) {
         ASSERT_EQ(QB_add_rsds(k, 2, nullptr), 0);
         ASSERT_EQ(QB_add_rsd_linear_term(k, 0, 1, 1.0), 0);
       },
       [&](QBX_context *k) { return QB_add_rsd_linear_struct(k, 40, rows.data(), vars.data(), coefs.data()); },
       [](const QBX_context *k) {
         const QB_model *m = k->model;
         const QB_linear_struct *ls = m->linearStruct;
         return ls->rsdCoefs == m->rsdJacEntryCoefs && ls->rsdIndexRsds == m->rsdJacEntryRsds &&
                ls->rsdIndexVars == m->rsdJacEntryVars;
       }},
      {"Hessian list",
       [](QBX_context *k) { ASSERT_EQ(QB_add_obj_quadratic_term(k, 0, 0, 1.0), 0); },
       [&](QBX_context *k) { return QB_add_obj_quadratic_struct(k, 40, vars.data(), vars.data(), coefs.data()); },
       [](const QBX_context *k) {
         const QB_model *m = k->model;
         const QB_quadratic_struct *qs = m->quadraticStruct;
         return qs->quadIndexVars1 == m->hessEntryVars1 && qs->quadIndexVars2 == m->hessEntryVars2 &&
                qs->quadCoefs == m->hessEntryCoefs && qs->quadIndexCons == m->hessEntryOwner;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int failures = 0;
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE("failing allocation " + std::to_string(k));
      std::string out;
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      QB_set_puts_callback(kc, captureMessage, &out);
      ASSERT_EQ(QB_add_vars(kc, 6, nullptr), 0);
      c.build(kc);
      ASSERT_EQ(QB_set_var_lobnd(kc, 0, 2.0), 0);
      ASSERT_EQ(QB_set_var_upbnd(kc, 0, 1.0), 0);
      ASSERT_EQ(QB_solve(kc), QB_RC_INFEAS_VAR_BOUNDS);
      ASSERT_TRUE(c.viewsOnLists(kc));
      setAllocFailAt(kc, k);
      const int rc = c.grow(kc);
      setAllocFailAt(kc, 0);
      EXPECT_TRUE(c.viewsOnLists(kc));
      ASSERT_EQ(QB_free(&kc), 0);
      if (rc == 0) break;
      ASSERT_EQ(rc, QB_RC_NO_MEMORY);
      ++failures;
    }
    EXPECT_GE(failures, 3);  // the second and later arrays failed too
  }
}
