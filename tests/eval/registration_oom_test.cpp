// Out-of-memory sweep over registration: the k-th allocation fails, for every k. Each call returns
// 0 or -503, a call that ran out of memory leaves the model's entry lists as they were, and the
// dispatch then still works on what was registered; freeing leaves nothing behind (sanitizer build).
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "eval/callback_dispatch.h"
#include "eval_fixture.h"

namespace {

// The step lists are written against these sizes: variable indices reach 5, constraint indices 4
// and residual indices 3, so shrinking a count makes a step fail with an index refusal instead of
// an allocation failure.
const int kVars = 6, kCons = 5, kRsds = 4;

// Handles that the add steps write through their out argument and later steps read. A fresh one
// goes with each model, since a record belongs to the context that created it.
struct Built {
  QB_callback *obj = nullptr, *cons = nullptr, *one = nullptr, *all = nullptr, *lsq = nullptr, *lsqAll = nullptr;
};

using Step = std::function<int(QBX_context *, Built &)>;

// Order matters: a step that sets a pattern or step sizes reads a handle stored by an earlier
// step. The index arrays are static, so the lambdas refer to them directly and they outlive this
// function.
std::vector<Step> steps() {
  static const int cons[3] = {4, 1, 2};
  static const int gv[3] = {5, 0, 3};
  // Gives the pairs (1,0), (4,5), (2,2), (1,3); the constraints must belong to cons above, or
  // QB_set_cb_grad refuses the pattern.
  static const int jc[4] = {1, 4, 2, 1}, jv[4] = {0, 5, 2, 3};
  static const int h1[3] = {5, 0, 2}, h2[3] = {1, 0, 2};
  static const int rs[2] = {3, 0}, rv[2] = {1, 4};
  static const int sv[2] = {4, 1};
  static const double ss[2] = {1e-3, 2e-3};
  QB_eval_callback *fn = hostRoutine;
  return {
      [=](QBX_context *k, Built &b) { return QB_add_eval_callback(k, 1, 0, nullptr, fn, &b.obj); },
      [=](QBX_context *k, Built &b) { return QB_set_cb_grad(k, b.obj, 3, gv, 0, nullptr, nullptr, fn); },
      [=](QBX_context *k, Built &b) { return QB_set_cb_hess(k, b.obj, 3, h1, h2, fn); },
      [=](QBX_context *k, Built &b) { return QB_add_eval_callback(k, 0, 3, cons, fn, &b.cons); },
      [=](QBX_context *k, Built &b) { return QB_set_cb_grad(k, b.cons, 0, nullptr, 4, jc, jv, fn); },
      [=](QBX_context *k, Built &b) { return QB_set_cb_hess(k, b.cons, QB_CB_DENSE_BYCOL, nullptr, nullptr, fn); },
      [=](QBX_context *k, Built &b) { return QB_add_eval_callback_one(k, 3, fn, &b.one); },
      [=](QBX_context *k, Built &b) {
        return QB_set_cb_grad(k, b.one, 0, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn);
      },
      [=](QBX_context *k, Built &b) { return QB_add_eval_callback_all(k, fn, &b.all); },
      [=](QBX_context *k, Built &b) {
        return QB_set_cb_grad(k, b.all, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYCOL, nullptr, nullptr, fn);
      },
      [=](QBX_context *k, Built &b) { return QB_set_cb_relstepsizes(k, b.all, 2, sv, ss); },
      [=](QBX_context *k, Built &b) { return QB_add_lsq_eval_callback(k, 2, rs, fn, &b.lsq); },
      [=](QBX_context *k, Built &b) { return QB_set_cb_rsd_jac(k, b.lsq, 2, rs, rv, fn); },
      [=](QBX_context *k, Built &b) { return QB_add_lsq_eval_callback_all(k, fn, &b.lsqAll); },
      [=](QBX_context *k, Built &b) {
        return QB_set_cb_rsd_jac(k, b.lsqAll, QB_CB_DENSE_BYROW, nullptr, nullptr, fn);
      },
  };
}

// The tests arm the failure injection after this returns, so building the model is not part of the
// sweep. out is handed to the output callback and has to outlive the context.
QBX_context *newModel(std::string *out) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  QB_set_puts_callback(kc, captureText, out);
  QB_add_vars(kc, kVars, nullptr);
  QB_add_cons(kc, kCons, nullptr);
  addTestResiduals(kc, kRsds);
  return kc;
}

}  // namespace

TEST(RegistrationOutOfMemory, EveryFailingAllocationLeavesTheEntryListsAsTheyWere) {
  const auto all = steps();
  std::string out;
  QBX_context *ref = newModel(&out);
  ASSERT_NE(ref, nullptr);
  // A position far out of reach: the reference run must succeed in full, and it yields the number
  // of allocations to sweep.
  setAllocFailAt(ref, INT64_MAX);
  Built rb;
  for (auto &s : all) ASSERT_EQ(s(ref, rb), 0);
  // Has to be read before QB_free, which destroys the context.
  const int64_t total = ref->allocCount;
  ASSERT_EQ(QB_free(&ref), 0);
  ASSERT_GT(total, 20);

  int failures = 0;
  for (int64_t k = 1; k <= total; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    out.clear();
    QBX_context *kc = newModel(&out);
    ASSERT_NE(kc, nullptr);
    setAllocFailAt(kc, k);
    Built b;
    for (size_t s = 0; s < all.size(); ++s) {
      // Taken ahead of each step because it is not known beforehand which one will hit allocation
      // k.
      const EntryLists before = entryLists(kc);
      int rc = all[s](kc, b);
      if (rc == 0) continue;
      ASSERT_EQ(rc, QB_RC_NO_MEMORY) << "step " << s;
      ++failures;
      EXPECT_TRUE(entryLists(kc) == before) << "step " << s;
      EXPECT_EQ(kc->allIndexList, nullptr);
      // Invariant of every record: a list is present exactly when its count is positive, and
      // its positions point at entries of the lists.
      for (int r = 0; r < kc->model->numCallbacks; ++r) {
        const QB_callback *cb = kc->model->callbacks[r];
        // Checking the last position is enough as long as a record's positions ascend. The zero
        // test comes first so that a null list is not indexed.
        EXPECT_TRUE(cb->nnzJ == 0 || cb->jacEntryPos[cb->nnzJ - 1] < kc->model->jacEntryCount);
        EXPECT_TRUE(cb->nnzH == 0 || cb->hessPos[cb->nnzH - 1] < kc->model->hessEntryCount);
        EXPECT_EQ(cb->hessPos == nullptr, cb->nnzH == 0);
        EXPECT_EQ(cb->jacEntryPos == nullptr, cb->nnzJ == 0);
        EXPECT_EQ(cb->rsdJacPos == nullptr, cb->rsdJacNnz == 0);
      }
      break;  // the handles the later steps need may not exist
    }
    // k starts at 1, so position 0 disarms the injection for the merge and the dispatch below.
    setAllocFailAt(kc, 0);
    // What was registered can still be evaluated.
    mergeInPlace(kc);
    Host host;
    for (int r = 0; r < kc->model->numCallbacks; ++r) kc->model->callbacks[r]->userParams = &host;
    std::vector<double> x(kVars, 1.0), c(kCons, 0.0);
    double obj = 0;
    kc->outlev = 0;
    int rc = callFuncCallbacks(kc, kc->model, x.data(), &obj, c.data(), nullptr, nullptr);
    EXPECT_TRUE(rc == 0 || rc == QB_RC_CALLBACK_FAILURE);
    ASSERT_EQ(QB_free(&kc), 0);
  }
  // Guards against a sweep that passes because the injection did not fire.
  EXPECT_GT(failures, 0);
}
