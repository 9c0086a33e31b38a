/*
 * Treats a set of options, each with a list of values, as a mixed-radix number: combination k has
 * one digit per option, and that digit picks the option's value. The default set is built from the
 * parent's current settings, and its combination count is checked before k is used. Applying k to
 * a child then reads the digits, drops options that don't suit the algorithm class, and compares
 * the rest with k - 1 to detect repeats.
 */
#include "parallel/tuner_set.h"

#include <limits.h>
#include <math.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "context/memory.h"
#include "context/messages.h"
#include "context/options.h"
#include "parallel/child_runs.h"

// With stride 3 and 2 values, k = 7 gives 7 / 3 = 2 and 2 % 2 = 0, so slot 0. A stride or value
// count below 1 also yields slot 0, which avoids dividing by zero.
int64_t tunerValueSlot(const QBX_tunerSet *set, int i, int64_t k) {
  const QBX_tunerEntry &e = set->entries[i];
  if (e.stride < 1 || e.numValues < 1) return 0;
  return (k / e.stride) % e.numValues;
}

void tunerBuildDefaultSet(QBX_context *ctx) {
  if (ctx->tunerSet == nullptr) allocRecord(ctx, &ctx->tunerSet);
  QBX_tunerSet *set = ctx->tunerSet;
  memset(set, 0, sizeof *set);
  set->numCombinations = 1;
  auto add = [&](const char *name, int type, std::initializer_list<double> values) {
    tunerSetAddEntry(ctx, set, name, type, values.begin(), static_cast<int>(values.size()));
  };
  const int A = ctx->algorithm;
  if (ctx->isMipProblem) {
    if (ctx->mip_branchrule == 0) add("mip_branchrule", 1, {1, 2, 3});
    if (ctx->mip_heuristic == -1) add("mip_heuristic", 1, {2, 3});
    if (ctx->mip_knapsack == 1) add("mip_knapsack", 1, {0, 1});
    if (ctx->mip_selectrule == 0) add("mip_selectrule", 1, {1, 2, 3});
    if (ctx->mip_method == 3 && (ctx->gradopt == 2 || ctx->gradopt == 3) && ctx->findiff_relstepsize == 0.0)
      add("findiff_relstepsize", 2, {0, 0.001});
    // Leaves algorithmFlag at 0 from the memset, so mixed-integer combinations have class 0.
    return;
  }
  const bool barrierAny = A == 0 || A == 1 || A == 5;
  const bool barrier12 = A == 1 || A == 2;
  if (ctx->workingDirectinterval == 10 && barrierAny) add("bar_directinterval", 1, {0, 10});
  if (ctx->bar_murule == 0 && barrierAny) add("bar_murule", 1, {1, 4, 5});
  // Excludes the previous case, since barrierAny is false for A == 2; bar_murule is added at most
  // once.
  if (ctx->bar_murule == 0 && A == 2) add("bar_murule", 1, {1, 2});
  if (ctx->bar_feasible == 0 && barrier12) add("bar_feasible", 1, {0, 1, 2});
  if (barrier12 && ctx->bar_penaltycons == -1) add("bar_penaltycons", 1, {0, 2});
  if (barrier12 && ctx->bar_switchrule == -1) add("bar_switchrule", 1, {0, 2});
  if (ctx->linsolver == 0 || ctx->linsolver == 1) add("linsolver", 1, {2, 4, 5, 6});
  if (ctx->honorbnds == 2 && barrier12) add("honorbnds", 1, {0, 1, 2});
  if ((ctx->gradopt == 2 || ctx->gradopt == 3) && ctx->findiff_relstepsize == 0.0)
    add("findiff_relstepsize", 2, {0, 0.001});
  // Must stay the last entry added, because tunerAlgorithmClass reads the class from there. A
  // fixed algorithm still gets a one-value entry so that its class is known.
  if (A == 0 || A == 5)
    add("algorithm", 1, {1, 2, 3, 4});
  else
    add("algorithm", 1, {static_cast<double>(A >= 1 && A <= 4 ? A : 1)});
  set->algorithmFlag = 1;
}

int tunerCheckCombinationCount(QBX_context *ctx, const QBX_tunerSet *set) {
  if (!set->overflowed && set->numCombinations > 0) return 0;
  printMessage(ctx, "\nERROR: The number of tuner option combinations exceeds LONG_MAX=%lld.\n",
               static_cast<long long>(LLONG_MAX));
  printMessage(ctx, "       Please decrease the number of options for tuning.\n\n");
  ctx->returnCode = QB_RC_TUNER_TOO_MANY_COMBINATIONS;
  return -1;
}

int tunerAlgorithmClass(const QBX_tunerSet *set, int64_t k) {
  if (set->algorithmFlag != 1 || set->numEntries < 1) return 0;
  const int last = set->numEntries - 1;
  const double v = set->entries[last].values[tunerValueSlot(set, last, k)];
  // Only whole values from 1 to 4 become a class; 2.5 or 5 gives 0.
  return v >= 1.0 && v <= 4.0 && v == floor(v) ? static_cast<int>(v) : 0;
}

// Class 0 matches none of the class rules, so only the linsolver test can skip an option then.
bool tunerOptionSkipped(const char *name, int c, double value, bool applying) {
  if ((c == 3 || c == 4) && strncmp(name, "bar_", 4) == 0) return true;
  if ((c == 1 || c == 2) && strncmp(name, "act_", 4) == 0) return true;
  if (applying && strcasecmp(name, "hessopt") == 0 && (c == 1 || c == 4) && (value == 4.0 || value == 5.0))
    return true;
  return strcmp(name, "linsolver") == 0 && value == 1.0;
}

int tunerApplyCombination(QBX_context *parent, QBX_context *child, const QBX_tunerSet *set, int64_t k, int nested,
                          int *algClass) {
  // Has to come first, so that the combination's values override the options prepared here.
  prepareChildOptions(QBX_RUN_TUNER, parent, child, nested);
  const int c = tunerAlgorithmClass(set, k);
  *algClass = c;
  bool changed = false;
  for (int i = 0; i < set->numEntries; ++i) {
    const QBX_tunerEntry &e = set->entries[i];
    const int64_t j = tunerValueSlot(set, i, k);
    const double value = e.values[j];
    // Skipped options don't count as changes: under class 4, a step that moves only bar_murule is
    // a duplicate.
    if (tunerOptionSkipped(e.name, c, value, true)) continue;
    if (e.type == 2)
      QBX_set_double_param_by_name(child, e.name, value);
    else
      QBX_set_int_param_by_name(child, e.name, truncateToInt(value));
    if (k > 0 && tunerValueSlot(set, i, k - 1) != j) changed = true;
  }
  return k > 0 && !changed ? 1 : 0;
}
