// Out-of-memory sweep: the k-th allocation of a model build fails, for every k. Each call
// returns 0 or -503, nothing stored is lost, the failed call can be repeated, and the model then
// ends exactly as a build without failures; freeing leaves nothing behind (sanitizer build).
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "model_snapshot.h"

namespace {

// Replays one model build as a fixed list of steps and breaks it at one allocation after another.
// A reference build without failures supplies the number of allocations and the wanted snapshot.
// Each later round takes a fresh context, lets one allocation fail, checks the context right after
// the refused step, repeats that step, finishes the build and compares it with the reference. The
// last test looks closely at renames. Messages are collected in a string owned by the test, which
// has to outlive the contexts that print into it.
const int kVars = 50, kCons = 30;

struct Names {
  std::vector<std::string> text;
  std::vector<const char *> ptrs;
  // Pointers are taken in a second pass because a growing vector moves its strings, and short ones
  // hold their characters inside the object. For the same reason a copy of Names would point into
  // its source. Indices divisible by 7 get a longer text: "x7_long_name" beside "x8".
  Names(const char *prefix, int count) {
    for (int k = 0; k < count; ++k) text.push_back(prefix + std::to_string(k) + (k % 7 == 0 ? "_long_name" : ""));
    for (const std::string &t : text) ptrs.push_back(t.c_str());
  }
};

// The steps of a model build with names, on-demand arrays and growth after they exist.
std::vector<std::function<int(QBX_context *)>> buildSteps() {
  // Static storage lets the captureless lambdas use these objects and keeps the data alive after
  // this function returns, when the steps run.
  static Names varNames("x", kVars + 5), conNames("c", kCons + 5), pairNames("p", 5);
  static std::vector<double> lo, up, tol, scale, init;
  static std::vector<int> types, ones, pri;
  // Filled once; a second call would otherwise append another set.
  if (lo.empty()) {
    for (int k = 0; k < kVars + 5; ++k) {
      // Bounds widen with the index: variable 2 gets -2 and 3. The 55 entries cover the variables
      // after growth, and constraints and pairs reuse the front of the same arrays.
      lo.push_back(-k);
      up.push_back(k + 1.0);
      tol.push_back(1e-6 * (k + 1));
      scale.push_back(0.5 + k);
      init.push_back(0.25 * k);
      types.push_back(k % 3 == 0 ? 1 : 0);
      ones.push_back(1);
      pri.push_back(k + 1);
    }
  }
  std::vector<std::function<int(QBX_context *)>> s;
  s.push_back([](QBX_context *kc) { return QB_add_vars(kc, kVars, nullptr); });
  s.push_back([](QBX_context *kc) { return QB_set_var_lobnds_all(kc, lo.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_var_upbnds_all(kc, up.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_var_types_all(kc, types.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_var_names_all(kc, varNames.ptrs.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_var_feastols_all(kc, tol.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_var_scalings_all(kc, scale.data(), tol.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_var_honorbnds_all(kc, ones.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_var_properties_all(kc, ones.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_var_primal_init_values_all(kc, init.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_var_dual_init_values_all(kc, init.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_mip_branching_priorities_all(kc, pri.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_mip_intvar_strategies_all(kc, ones.data()); });
  // 25 constraints in bulk and then five single ones make 30, so both ways of growing meet failing
  // allocations.
  s.push_back([](QBX_context *kc) { return QB_add_cons(kc, kCons - 5, nullptr); });
  for (int k = 0; k < 5; ++k) s.push_back([](QBX_context *kc) { return QB_add_con(kc, nullptr); });
  s.push_back([](QBX_context *kc) { return QB_set_con_lobnds_all(kc, lo.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_con_upbnds_all(kc, up.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_con_names_all(kc, conNames.ptrs.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_con_scalings_all(kc, scale.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_con_feastols_all(kc, tol.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_con_dual_init_values_all(kc, init.data()); });
  s.push_back([](QBX_context *kc) { return QB_add_con_constants_all(kc, init.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_con_properties_all(kc, ones.data()); });
  s.push_back([](QBX_context *kc) {
    // The pairs are (1,2), (3,4) up to (9,10), so no variable belongs to two of them.
    const int t[5] = {0, 0, 0, 0, 0}, a[5] = {1, 3, 5, 7, 9}, b[5] = {2, 4, 6, 8, 10};
    return QB_set_compcons(kc, 5, t, a, b);
  });
  s.push_back([](QBX_context *kc) { return QB_set_compcon_names_all(kc, pairNames.ptrs.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_compcon_scalings_all(kc, scale.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_compcon_feastols_all(kc, tol.data()); });
  // Growth once every on-demand array exists.
  for (int k = 0; k < 5; ++k) s.push_back([](QBX_context *kc) { return QB_add_var(kc, nullptr); });
  s.push_back([](QBX_context *kc) { return QB_add_cons(kc, 5, nullptr); });
  // Named a second time so that the items added since the first call, variables 50 to 54 and
  // constraints 30 to 34, get names as well.
  s.push_back([](QBX_context *kc) { return QB_set_var_names_all(kc, varNames.ptrs.data()); });
  s.push_back([](QBX_context *kc) { return QB_set_con_names_all(kc, conNames.ptrs.data()); });
  return s;
}

QBX_context *newModel(std::string *out) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  QB_set_puts_callback(kc, captureMessage, out);
  return kc;
}

}  // namespace

TEST(OutOfMemory, EveryFailingAllocationDuringABuildIsRecoverable) {
  auto steps = buildSteps();

  // Reference build, counting the allocations.
  std::string out;
  QBX_context *ref = newModel(&out);
  ASSERT_NE(ref, nullptr);
  // A position the build does not reach, so the steps succeed while allocCount grows.
  setAllocFailAt(ref, INT64_MAX);
  for (auto &step : steps) ASSERT_EQ(step(ref), 0);
  const int64_t total = ref->allocCount;
  Snapshot want = snapshot(ref);
  ASSERT_EQ(ref->numVars, kVars + 5);
  ASSERT_EQ(ref->numCons, kCons + 5);
  ASSERT_EQ(QB_free(&ref), 0);
  // Guards the sweep against a count so low that it would test next to nothing.
  ASSERT_GT(total, 50);

  int failures = 0;
  for (int64_t k = 1; k <= total; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    out.clear();
    QBX_context *kc = newModel(&out);
    ASSERT_NE(kc, nullptr);
    setAllocFailAt(kc, k);
    for (size_t s = 0; s < steps.size(); ++s) {
      // Taken before every step because it is not known which one will meet the failing
      // allocation.
      Snapshot before = snapshot(kc);
      int rc = steps[s](kc);
      if (rc == 0) continue;
      ASSERT_EQ(rc, QB_RC_NO_MEMORY) << "step " << s;
      ++failures;
      EXPECT_NE(out.find("ERROR: Not enough memory.\n"), std::string::npos);
      EXPECT_EQ(kc->errorFlag, 0);  // a memory failure does not poison the model
      EXPECT_EQ(kc->lockHeld, 0);
      EXPECT_EQ(kc->allIndexList, nullptr);
      // Sizes never run ahead of the arrays: the counts are those from before the call.
      EXPECT_EQ(kc->numVars, std::stoi(before["n"]));
      EXPECT_EQ(kc->numCons, std::stoi(before["m"]));
      // Switches the failure off, so the repeated step and those after it are expected to succeed.
      setAllocFailAt(kc, 0);
      ASSERT_EQ(steps[s](kc), 0) << "repeating step " << s;
    }
    // An empty text means that no entry differs from the reference, so neither the failed call nor
    // its repetition left a trace in the snapshot.
    EXPECT_EQ(changedEntries(snapshot(kc), want), "");
    EXPECT_EQ(QB_free(&kc), 0);
  }
  // Shows that the failures really reached the steps: with a total of 100, at least 51 rounds must
  // have had a refused call.
  EXPECT_GT(failures, total / 2);
}

// Renaming resizes each name buffer; when that fails, the names stored before are still there
// (the variable, constraint and pair names alike).
TEST(OutOfMemory, FailedRenameKeepsTheOldNames) {
  std::string out;
  QBX_context *kc = newModel(&out);
  ASSERT_NE(kc, nullptr);
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  ASSERT_EQ(QB_add_cons(kc, 1, nullptr), 0);
  const int t[1] = {0}, a[1] = {0}, b[1] = {1};
  ASSERT_EQ(QB_set_compcons(kc, 1, t, a, b), 0);
  ASSERT_EQ(QB_set_var_name(kc, 0, "v0"), 0);
  ASSERT_EQ(QB_set_con_name(kc, 0, "c0"), 0);
  ASSERT_EQ(QB_set_compcon_name(kc, 0, "p0"), 0);

  // Armed again before each rename, so that each one fails at its own first allocation.
  setAllocFailAt(kc, 1);
  EXPECT_EQ(QB_set_var_name(kc, 0, "a_much_longer_variable_name"), QB_RC_NO_MEMORY);
  setAllocFailAt(kc, 1);
  EXPECT_EQ(QB_set_con_name(kc, 0, "a_much_longer_constraint_name"), QB_RC_NO_MEMORY);
  setAllocFailAt(kc, 1);
  EXPECT_EQ(QB_set_compcon_name(kc, 0, "a_much_longer_pair_name"), QB_RC_NO_MEMORY);
  setAllocFailAt(kc, 0);
  // Reads the context's arrays directly, so the check does not depend on a name getter.
  ASSERT_NE(kc->xNames[0], nullptr);
  ASSERT_NE(kc->cNames[0], nullptr);
  ASSERT_NE(kc->ccNames[0], nullptr);
  EXPECT_STREQ(kc->xNames[0], "v0");
  EXPECT_STREQ(kc->cNames[0], "c0");
  EXPECT_STREQ(kc->ccNames[0], "p0");
  EXPECT_EQ(kc->errorFlag, 0);
  EXPECT_EQ(QB_free(&kc), 0);
}
