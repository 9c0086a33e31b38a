/*
 * Scans the model's linear rows for 0-1 knapsacks and appends the rows they imply to a row store.
 * A first pass over the Jacobian entries qualifies and sizes the rows, a second gathers the
 * candidates' coefficients, and each candidate is then turned into items, stripped of those
 * heavier than the capacity and handed to the cover routine. That routine needs the items by
 * ascending weight, since it reasons from the lightest items of a range. The candidates share one
 * set of work arrays, released before any return that follows their allocation.
 */
#include "cuts/knapsack_root.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <type_traits>

#include "context/memory.h"
#include "context/messages.h"
#include "cuts/knapsack_cover.h"

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr double kBig = 1.7976931348623157e308;
constexpr int64_t kMaxCandidates = 10000;

// Appends the cover row "at most bound of items [from, n)": +1 for a plain item, -1 for a
// complemented one, upper bound minus the number of complemented items.
int appendCover(const CUTS_rootModel *model, int64_t from, int64_t n, const int32_t *vars, const int32_t *comp,
                double bound, int32_t *cols, double *coefs) {
  int64_t len = 0, complemented = 0;
  for (int64_t k = from; k < n; ++k) {
    cols[len] = vars[k];
    coefs[len] = comp[k] ? -1.0 : 1.0;
    complemented += comp[k] ? 1 : 0;
    ++len;
  }
  // A complemented item stands for 1 - x, so its constant moves to the right side: at most 2 of x,
  // 1 - y and z becomes x - y + z <= 1.
  return model->appendRow(model->user, len, cols, coefs, -kBig, bound - static_cast<double>(complemented));
}

}  // namespace

// Slides a window of p items over the sorted weights. If the p lightest items from s on exceed B,
// so do any p of them, and at most p - 1 fit. With weights 3, 4, 5, 6 and B = 10, p starts at 2
// and the first row allows 2 of all four items; 4 + 5 fits, 5 + 6 does not, so a second row allows
// 1 of the last two and the result is 2.
int64_t CUTSaddDependentSetCovers(int64_t n, const double *w, const int32_t *vars, const int32_t *comp, int debug,
                                  double B, FILE *debugFile, const CUTS_rootModel *model, int32_t *rowCols,
                                  double *rowCoefs) {
  const bool dbg = debug == 1 && debugFile != nullptr;
  int64_t p = 0;
  double sum = 0.0;
  while (p < n && sum + w[p] <= B) sum += w[p++];
  // If all items fit, the row restricts nothing. An empty list also ends here, before w[0] is
  // read.
  if (p == n || n == 0) {
    if (dbg) fprintf(debugFile, "  -- No useful knapsack cuts exist.\n");
    return 0;
  }
  const double r = B / w[0];
  // When B is p times the lightest weight, the knapsack row divided by w[0] already implies the
  // first cover: 2x + 2y + 3z <= 4 gives x + y + z <= 2. The tolerance absorbs the rounding of the
  // quotient.
  if (floor(r) == static_cast<double>(p) && r - floor(r) <= static_cast<double>(n) * kEps * r) {
    if (dbg) fprintf(debugFile, "  -- No useful knapsack cuts exist.\n");
    return 0;
  }
  if (appendCover(model, 0, n, vars, comp, static_cast<double>(p), rowCols, rowCoefs) != 0) return -1;
  if (dbg) fprintf(debugFile, "  -- Added an extended dependent set cover inequality. NumNnz = %i\n", static_cast<int>(n));
  int64_t added = 0, addedNnz = 0;
  int64_t pendingFrom = -1;
  double pendingBound = 0.0;
  bool prevOverflow = false;
  int64_t s = 1;
  // At p = 1 a window is a single item, and the caller has already removed the items that exceed B
  // alone.
  while (p >= 2 && s < n) {
    double t = 0.0;
    int64_t k = 0;
    bool overflow = false;
    while (k < p && s + k < n) {
      t += w[s + k];
      ++k;
      if (t > B) {
        overflow = true;
        break;
      }
    }
    // Fewer than p items are left and they fit together. Later starts leave even fewer, so no
    // further cover can arise.
    if (!overflow && k < p) break;  // exhausted
    if (!overflow) {
      prevOverflow = false;
      ++s;
      continue;
    }
    // A row pending from s - 1 allows p items. If the window at s overflows too, the new row
    // allows p - 1 and item s - 1 adds at most one, so the pending row is implied and gets
    // replaced. A fitting window in between breaks that chain, and the pending row is stored.
    if (pendingFrom >= 0 && !prevOverflow) {
      if (appendCover(model, pendingFrom, n, vars, comp, pendingBound, rowCols, rowCoefs) != 0) return -1;
      ++added;
      addedNnz += n - pendingFrom;
    }
    --p;
    pendingFrom = s;
    pendingBound = static_cast<double>(p);
    prevOverflow = true;
    ++s;
  }
  if (pendingFrom >= 0) {
    if (appendCover(model, pendingFrom, n, vars, comp, pendingBound, rowCols, rowCoefs) != 0) return -1;
    ++added;
    addedNnz += n - pendingFrom;
  }
  if (dbg)
    fprintf(debugFile, "  -- Added another %d dependent set covers. NumNnz = %i\n", static_cast<int>(added),
            static_cast<int>(addedNnz));
  return 1 + added;
}

void CUTSaddKnapsack(QBX_context *ctx, const CUTS_rootModel *md, int debug, FILE *debugFile, int64_t *candidates,
                     int64_t *cuts) {
  *candidates = 0;
  *cuts = 0;
  const int64_t m = md->numCons;
  if (m <= 0) return;
  const double inf = ctx->bndrange;
  const bool dbg = debug == 1 && debugFile != nullptr;
  auto timeUp = [&] { return md->timeLimitReached != nullptr && md->timeLimitReached(md->user) != 0; };
  int64_t *entries = nullptr, *flag = nullptr, *start = nullptr, *fill = nullptr;
  int32_t *cols = nullptr, *itemVars = nullptr, *itemComp = nullptr, *marks = nullptr, *spareFlags = nullptr;
  double *coefs = nullptr, *itemWeights = nullptr, *spareWeights = nullptr;
  int32_t *rowCols = nullptr;
  double *rowCoefs = nullptr;
  auto release = [&] {
    freeInt64Array(&entries);
    freeInt64Array(&flag);
    freeInt64Array(&start);
    freeInt64Array(&fill);
    for (int32_t **q : {&cols, &itemVars, &itemComp, &marks, &spareFlags, &rowCols}) freeIntArray(q);
    for (double **q : {&coefs, &itemWeights, &spareWeights, &rowCoefs}) freeDoubleArray(q);
  };
  // Work arrays are made without jumping: on exhausted memory everything made so far is released
  // first, then the allocators' out-of-memory exit is taken.
  auto need = [&](auto **slot, uint64_t count) {
    void *p = nullptr;
    if (tryAllocZeroed(ctx, &p, count, sizeof **slot) != 0) {
      release();
      abortOutOfMemory(ctx);
    }
    *slot = static_cast<std::remove_reference_t<decltype(*slot)>>(p);
  };
  need(&entries, static_cast<uint64_t>(m));
  need(&flag, static_cast<uint64_t>(m));
  for (int64_t e = 0; e < md->nonzeros; ++e) {
    if (timeUp()) return release();
    const int32_t i = md->jacRows[e], j = md->jacCols[e];
    if (i < 0 || i >= m || j < 0 || j >= md->numVars) continue;
    // flag[i] counts the binaries of row i. A variable without a bound on either side sets it to
    // -1, which rules the row out for good; one finite bound is enough to stay in.
    if (md->conTypes[i] != 1 || flag[i] == -1) continue;
    if (md->varTypes[j] == 2) {
      ++flag[i];
      ++entries[i];
    } else if (md->varLower[j] > -inf || md->varUpper[j] < inf) {
      ++entries[i];
    } else {
      flag[i] = -1;
    }
  }
  // Candidates in index order, at most 10,000; start[i] = offset of candidate row i, or -1.
  need(&start, static_cast<uint64_t>(m) + 1);
  int64_t k = 0, total = 0, longest = 0;
  for (int64_t i = 0; i < m; ++i) {
    start[i] = -1;
    if (flag[i] > 0 && k < kMaxCandidates) {
      start[i] = total;
      total += entries[i];
      longest = std::max(longest, entries[i]);
      ++k;
    }
  }
  if (k == 0) return release();
  need(&cols, static_cast<uint64_t>(total));
  need(&coefs, static_cast<uint64_t>(total));
  need(&fill, static_cast<uint64_t>(m));
  for (int64_t e = 0; e < md->nonzeros; ++e) {
    if (timeUp()) return release();
    const int32_t i = md->jacRows[e], j = md->jacCols[e];
    if (i < 0 || i >= m || j < 0 || j >= md->numVars || start[i] < 0) continue;
    // Same test as in the counting pass, so the fill of a row stays within the slice sized from
    // entries[i].
    if (md->varTypes[j] != 2 && !(md->varLower[j] > -inf || md->varUpper[j] < inf)) continue;
    cols[start[i] + fill[i]] = j;
    coefs[start[i] + fill[i]] = md->jacValues[e];
    ++fill[i];
  }
  *candidates = k;
  if (dbg) fprintf(debugFile, "CUTSaddKnapsack is considering %d candidate constraints.\n", static_cast<int>(k));
  const uint64_t L = static_cast<uint64_t>(std::max<int64_t>(longest, 1));
  for (int32_t **q : {&itemVars, &itemComp, &marks, &spareFlags, &rowCols}) need(q, L);
  for (double **q : {&itemWeights, &spareWeights, &rowCoefs}) need(q, L);
  for (int64_t i = 0; i < m; ++i) {
    if (start[i] < 0) continue;
    if (timeUp()) return release();
    const double c0 = md->conConstants != nullptr ? md->conConstants[i] : 0.0;
    // Moves the row's constant into its bounds: 1 <= a.x + 3 <= 8 becomes -2 <= a.x <= 5. Infinite
    // sides are left as they are.
    const double a = md->conLower[i] > -inf ? md->conLower[i] - c0 : md->conLower[i];
    const double b = md->conUpper[i] < inf ? md->conUpper[i] - c0 : md->conUpper[i];
    double cap;
    int64_t ni;
    if (!CUTSknapsackFromRow(inf, fill[i], cols + start[i], coefs + start[i], md->varTypes, md->varLower,
                             md->varUpper, a, b, &cap, &ni, itemVars, itemWeights, itemComp, marks, spareWeights,
                             spareFlags)) {
      if (dbg) fprintf(debugFile, "  -- Candidate is not a knapsack constraint.\n");
      continue;
    }
    // Ends the whole derivation, not just this candidate; rows appended earlier stay in the store.
    if (cap < 0) {
      printMessage(ctx, "WARNING -- constraint %d may be unsatisfiable, continuing.\n", static_cast<int>(i));
      printMessage(ctx, "  Knapsack cut analysis detected infeasibility.\n");
      return release();
    }
    if (cap == 0) continue;
    if (ni < 2) {
      if (dbg) fprintf(debugFile, "  -- Candidate ignored, too short.\n");
      continue;
    }
    const int64_t before = md->storeRows(md->user);
    // The heaviest items are last, so the loop can stop at the first one that fits. An item above
    // the capacity must be 0, which means x = 0 for a plain item and x = 1 for a complemented one.
    // With capacity 10 and weights 4, 7, 12 the last is fixed and two items go on to the covers.
    while (ni > 0 && itemWeights[ni - 1] > cap) {
      const double fixed = itemComp[ni - 1] ? 1.0 : 0.0;
      const double one = 1.0;
      if (md->appendRow(md->user, 1, &itemVars[ni - 1], &one, fixed, fixed) != 0) return release();
      --ni;
    }
    if (CUTSaddDependentSetCovers(ni, itemWeights, itemVars, itemComp, debug, cap, debugFile, md, rowCols,
                                  rowCoefs) < 0)
      return release();
    *cuts += md->storeRows(md->user) - before;
    // Written after each candidate, so an early return leaves the statistics in step with *cuts.
    if (md->stats != nullptr) md->stats[CUTS_FAMILY_KNAPSACK].rootCuts = *cuts;
  }
  release();
}
