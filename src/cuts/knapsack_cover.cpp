/*
 * Turns the inequality rows of a node into 0-1 knapsacks and separates lifted cover cuts from
 * them. For each row CUTSseparateKnapsack gets items and capacity from CUTSknapsackFromRow, solves
 * a second knapsack to find a cover, strengthens it with CUTSliftCoverUp and then
 * CUTSliftCoverDown, undoes the complementing and hands the cut on. The steps share one
 * CUTS_knapsackWork, whose items array is refilled for each knapsack solve, so a result must be
 * read out before the next step starts.
 */
#include "cuts/knapsack_cover.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "context/memory.h"
#include "context/sort_utils.h"

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr double kBig = 1.7976931348623157e308;

double weightOf(int32_t v, int64_t rowItems, const int32_t *rowVars, const double *rowWeights) {
  for (int64_t k = 0; k < rowItems; ++k)
    if (rowVars[k] == v) return rowWeights[k];
  return 0.0;
}

bool inList(int32_t v, int64_t len, const int32_t *vars) {
  for (int64_t k = 0; k < len; ++k)
    if (vars[k] == v) return true;
  return false;
}

// max cut . y over the row's knapsack with the given capacity (lifting mode), or -1.
int64_t liftSolve(QBX_context *ctx, CUTS_knapsackWork *work, double capacity, int64_t len, const int32_t *vars,
                  const double *coefs, int64_t rowItems, const int32_t *rowVars, const double *rowWeights) {
  // Only the variables of the cut become items, with the cut coefficient as profit, since the
  // row's other variables add nothing to its left side.
  for (int64_t k = 0; k < len; ++k)
    work->items[k] = knapsackItem{coefs[k], weightOf(vars[k], rowItems, rowVars, rowWeights), -1,
                                  static_cast<int32_t>(k)};
  return knapsackSolve(ctx, work->items, len, 0, capacity, -1.0, 1e10, &work->buffers);
}

}  // namespace

void CUTSallocKnapsackWork(QBX_context *ctx, CUTS_knapsackWork *work, int64_t n) {
  memset(work, 0, sizeof *work);
  work->n = n;
  const uint64_t m = static_cast<uint64_t>(n > 0 ? n : 1);
  // CUTSfreeKnapsackWork repeats these lists, so a new array must be added in both functions.
  for (int32_t **p : {&work->itemVars, &work->itemComp, &work->marks, &work->spareFlags, &work->cutVars,
                      &work->cutVars2, &work->candVars, &work->candOpen, &work->redRowVars, &work->redCutVars})
    allocIntArray(ctx, p, m);
  for (double **p : {&work->itemWeights, &work->spareWeights, &work->xbar, &work->cutCoefs, &work->cutCoefs2,
                     &work->candCoefs, &work->redRowWeights, &work->redCutCoefs})
    allocDoubleArray(ctx, p, m);
  allocRecord(ctx, &work->items, m);
  CUTSnewRowList(ctx, &work->cut, 1, static_cast<int64_t>(m), 0);
}

void CUTSfreeKnapsackWork(CUTS_knapsackWork *work) {
  for (int32_t **p : {&work->itemVars, &work->itemComp, &work->marks, &work->spareFlags, &work->cutVars,
                      &work->cutVars2, &work->candVars, &work->candOpen, &work->redRowVars, &work->redCutVars})
    freeIntArray(p);
  for (double **p : {&work->itemWeights, &work->spareWeights, &work->xbar, &work->cutCoefs, &work->cutCoefs2,
                     &work->candCoefs, &work->redRowWeights, &work->redCutCoefs})
    freeDoubleArray(p);
  freeRecord(&work->items);
  CUTSfreeRowList(&work->cut);
  knapsackReleaseBuffers(&work->buffers);
  work->n = 0;
}

// Worked example: 3 x1 - 2 x2 + z <= 4 with binary x1 and x2, z in [1, 10] and no lower side.
// Moving z out at its smallest value leaves 3, and complementing x2 adds 2. The knapsack is 2 (1 -
// x2) + 3 x1 <= 5, before the tiny increase of the capacity at the end.
int CUTSknapsackFromRow(double bndrange, int64_t count, const int32_t *cols, const double *coefs,
                        const int32_t *varTypes, const double *varLower, const double *varUpper, double lower,
                        double upper, double *capacity, int64_t *numItems, int32_t *itemVars, double *itemWeights,
                        int32_t *itemComp, int32_t *marks, double *weights, int32_t *flags) {
  const double inf = bndrange;
  double a = lower, b = upper;
  auto finA = [&] { return a > -inf; };
  auto finB = [&] { return b < inf; };
  *numItems = 0;
  *capacity = 0.0;
  for (int64_t k = 0; k < count; ++k) {
    const int32_t j = cols[k];
    if (varTypes[j] == 2) continue;
    const double c = coefs[k], lj = varLower[j], uj = varUpper[j];
    const bool finL = lj > -inf, finU = uj < inf;
    if (c > 0) {
      // The upper side gives up the smallest value the term can take and the lower side the
      // largest, so the remaining row is implied by the original. If that value is infinite, the
      // side is lost.
      if (finB()) b = finL ? b - c * lj : kBig;
      if (finA()) a = finU ? a - c * uj : -kBig;
    } else {
      if (finB()) b = finU ? b - c * uj : kBig;
      if (finA()) a = finL ? a - c * lj : -kBig;
    }
  }
  if (!finA() && !finB()) return 0;
  for (int64_t k = 0; k < count; ++k) {
    const int32_t j = cols[k];
    marks[k] = 0;
    if (varTypes[j] != 2) continue;
    const double c = coefs[k];
    if (varLower[j] != varUpper[j]) {
      marks[k] = 1;
      // For negative c, c x equals |c| (1 - x) - |c|, which raises b by |c|. The lower side is
      // used negated, so there the positive coefficients are the ones to complement.
      if (finB() && c < 0) b -= c;
      if (finA() && c > 0) a -= c;
    } else if (approxEqual(varLower[j], 1.0, kEps) && approxEqual(varUpper[j], 1.0, kEps)) {
      if (finB()) b -= c;
      if (finA()) a -= c;
    }
  }
  if (!finA() && !finB()) return 0;
  if ((!finA() && b < 0) || (!finB() && a > 0) || (finA() && finB() && b < 0 && a > 0)) {
    *capacity = -1.0;
    return 1;
  }
  // The upper side needs a finite upper bound: an absent one would make an infinite capacity.
  const bool upperSide = finB() && b >= 0 && (a >= 0 || fabs(a) >= b);
  double cap;
  if (upperSide) {
    cap = b;
  } else {
    if (!finA()) return 0;
    cap = -a;
  }
  int64_t cand = 0;
  for (int64_t k = 0; k < count; ++k) {
    if (marks[k] != 1) continue;
    const double c = coefs[k];
    double w;
    int32_t comp;
    if (upperSide) {
      comp = c < 0 ? 1 : 0;
      w = c < 0 ? -c : c;
    } else {
      comp = c > 0 ? 1 : 0;
      w = c > 0 ? c : -c;
    }
    weights[cand] = w;
    flags[cand] = comp;
    marks[cand] = static_cast<int32_t>(k);  // candidate -> entry (cand <= k, so nothing unread is lost)
    ++cand;
  }
  // Ascending weight, equal weights in row order; weight-0 candidates are dropped.
  int32_t *perm = itemVars;  // candidate order, then overwritten in place by the items
  for (int64_t q = 0; q < cand; ++q) perm[q] = static_cast<int32_t>(q);
  std::stable_sort(perm, perm + cand, [weights](int32_t p, int32_t q) { return weights[p] < weights[q]; });
  int64_t items = 0;
  for (int64_t q = 0; q < cand; ++q) {
    const int32_t c = perm[q];
    if (weights[c] == 0.0) continue;
    itemWeights[items] = weights[c];
    itemComp[items] = flags[c];
    itemVars[items] = cols[marks[c]];  // items <= q: perm[q] was read first
    ++items;
  }
  // The increase, about 2.2e-15 of the capacity for ten items, slightly weakens the row. It helps
  // absorb rounding: a capacity just under an integer could otherwise be floored a whole unit
  // lower during separation.
  cap *= 1.0 + static_cast<double>(items) * kEps;
  if (!std::isfinite(cap) || cap >= inf || cap > static_cast<double>(INT32_MAX)) return 0;
  *capacity = cap;
  *numItems = items;
  return 1;
}

// The output arrays may be the input ones and need room for all row items. Example: three cover
// items of weight 3 at capacity 7 have right-hand side 2. A candidate of weight 6 leaves capacity
// 1, where the cut reaches 0, so it gets coefficient 2; one of weight 3 leaves 4, where the cut
// reaches 1, so it gets 1.
void CUTSliftCoverUp(QBX_context *ctx, CUTS_knapsackWork *work, double capacity, double rhs, int64_t rowItems,
                     const int32_t *rowVars, const double *rowWeights, int64_t cutLen, const int32_t *cutVars,
                     const double *cutCoefs, const double *x, double *outRhs, int64_t *outLen, int32_t *outVars,
                     double *outCoefs) {
  int64_t len = cutLen;
  if (outVars != cutVars) memmove(outVars, cutVars, static_cast<size_t>(cutLen) * sizeof(int32_t));
  if (outCoefs != cutCoefs) memmove(outCoefs, cutCoefs, static_cast<size_t>(cutLen) * sizeof(double));
  *outRhs = rhs;
  int64_t nc = 0;
  for (int64_t k = 0; k < rowItems; ++k) {
    if (inList(rowVars[k], cutLen, cutVars)) continue;
    work->candVars[nc] = rowVars[k];
    work->candOpen[nc] = 1;
    ++nc;
  }
  int64_t open = nc;
  // Coefficients are recomputed in every pass, because each variable added can raise what the cut
  // reaches and so lower what the others may get.
  while (open > 0) {
    int64_t best = -1;
    double bestProd = -1.0;
    for (int64_t q = 0; q < nc; ++q) {
      if (!work->candOpen[q]) continue;
      const int32_t v = work->candVars[q];
      const double wv = weightOf(v, rowItems, rowVars, rowWeights);
      const int64_t z = liftSolve(ctx, work, capacity - wv, len, outVars, outCoefs, rowItems, rowVars, rowWeights);
      const double alpha = z == -1 ? -1.0 : rhs - static_cast<double>(z);
      work->candCoefs[q] = alpha;
      // The candidate can be closed for good: adding positive terms to the cut never lowers its
      // maximum, so the coefficient would not become positive later.
      if (alpha <= 0.0) {
        work->candOpen[q] = 0;
        --open;
        continue;
      }
      const double prod = x[v] * alpha;
      if (prod > bestProd) {
        bestProd = prod;
        best = q;
      }
    }
    if (best < 0) break;
    outVars[len] = work->candVars[best];
    outCoefs[len] = work->candCoefs[best];
    ++len;
    work->candOpen[best] = 0;
    --open;
  }
  *outLen = len;
}

int CUTSliftCoverDown(QBX_context *ctx, CUTS_knapsackWork *work, double capacity, double rhs, int64_t rowItems,
                      const int32_t *rowVars, const double *rowWeights, int64_t cutLen, const int32_t *cutVars,
                      const double *cutCoefs, const double *x, double *outRhs, int64_t *outLen, int32_t *outVars,
                      double *outCoefs) {
  int64_t star = -1;
  double bestProd = -1.0;
  for (int64_t k = 0; k < cutLen; ++k) {
    const double prod = x[cutVars[k]] * weightOf(cutVars[k], rowItems, rowVars, rowWeights);
    if (prod > bestProd) {
      bestProd = prod;
      star = k;
    }
  }
  if (star < 0) return -1;
  const int32_t vStar = cutVars[star];
  const double wStar = weightOf(vStar, rowItems, rowVars, rowWeights);
  int64_t rl = 0, cl = 0;
  for (int64_t k = 0; k < rowItems; ++k) {
    if (rowVars[k] == vStar) continue;
    work->redRowVars[rl] = rowVars[k];
    work->redRowWeights[rl] = rowWeights[k];
    ++rl;
  }
  for (int64_t k = 0; k < cutLen; ++k) {
    if (k == star) continue;
    work->redCutVars[cl] = cutVars[k];
    work->redCutCoefs[cl] = cutCoefs[k];
    ++cl;
  }
  // A variable fixed at one uses up its coefficient and weight: from three items of weight 3,
  // capacity 7 and right-hand side 2, there remain two items, capacity 4 and right-hand side 1.
  const double redRhs = std::max(0.0, rhs - cutCoefs[star]);
  const double redCap = std::max(0.0, capacity - wStar);
  double r = 0.0;
  int64_t len = 0;
  // The result goes to the second pair of arrays, since outVars and outCoefs may be the input cut,
  // which has to survive if the solve below fails.
  CUTSliftCoverUp(ctx, work, redCap, redRhs, rl, work->redRowVars, work->redRowWeights, cl, work->redCutVars,
                  work->redCutCoefs, x, &r, &len, work->cutVars2, work->cutCoefs2);
  // Lifting the fixed variable back needs the exact value over the full capacity; without it the
  // reduced cut holds only where the variable is one.
  const int64_t z = liftSolve(ctx, work, capacity, len, work->cutVars2, work->cutCoefs2, rowItems, rowVars, rowWeights);
  if (z == -1) return -1;
  // With the variable at zero the rest can reach z, with it at one only r; a coefficient gamma and
  // right-hand side r + gamma cover both cases. In the example above z is 2 and r is 1, so gamma
  // is 1 and the original cover cut returns.
  const double gamma = static_cast<double>(z) - r;
  memmove(outVars, work->cutVars2, static_cast<size_t>(len) * sizeof(int32_t));
  memmove(outCoefs, work->cutCoefs2, static_cast<size_t>(len) * sizeof(double));
  if (gamma > 0.0) {
    outVars[len] = vStar;
    outCoefs[len] = gamma;
    ++len;
    r += gamma;
  }
  *outRhs = r;
  *outLen = len;
  return 0;
}

int CUTSseparateKnapsack(QBX_context *ctx, const CUTS_nodeView *view, CUTS_knapsackWork *work, const double *x) {
  CUTS_familyStats *fam = &view->stats[CUTS_FAMILY_KNAPSACK];
  if (CUTSskipThisCall(fam)) return 0;
  const int64_t before = fam->nodeCuts;
  const double inf = ctx->bndrange;
  for (int64_t d = 0; d < view->numCons; ++d) {
    if (view->conTypes[d] != 1 || view->conLower[d] == view->conUpper[d]) continue;
    const int64_t start = view->rowStarts[d], count = view->rowStarts[d + 1] - start;
    if (count <= 0 || count > work->n) continue;
    double cap;
    int64_t ni;
    if (!CUTSknapsackFromRow(inf, count, view->rowCols + start, view->rowCoefs + start, view->varTypes,
                             view->varLower, view->varUpper, view->conLower[d], view->conUpper[d], &cap, &ni,
                             work->itemVars, work->itemWeights, work->itemComp, work->marks, work->spareWeights,
                             work->spareFlags))
      continue;
    if (cap < 0 || ni < 1) continue;
    double wsum = 0.0;
    for (int64_t k = 0; k < ni; ++k) {
      const int32_t v = work->itemVars[k];
      work->xbar[k] = work->itemComp[k] ? 1.0 - x[v] : x[v];
      wsum += work->itemWeights[k];
    }
    // Separation: items kept out of the cover maximise their slack 1 - y within total weight
    // sum w - floor(capacity) - 1, so the cover left behind weighs more than the capacity.
    for (int64_t k = 0; k < ni; ++k)
      work->items[k] = knapsackItem{floor((1.0 - work->xbar[k]) * 1000000.0), work->itemWeights[k], -1,
                                    static_cast<int32_t>(k)};
    // Weights 3, 3, 3 and 2 with capacity 7 sum to 11 and leave 3 for the items kept out, so the
    // cover weighs at least 8.
    const double sepCap = wsum - floor(cap) - 1.0;
    if (sepCap < 0.0) continue;  // the whole row fits: no cover
    if (sepCap == 0.0) {
      for (int64_t k = 0; k < ni; ++k) work->items[k].chosen = 0;  // only the whole row is a cover
    } else if (knapsackSolve(ctx, work->items, ni, 1, sepCap, -1.0, 1e10, &work->buffers) == -1) {
      continue;
    }
    // The cover is read out here because the lifting solves reuse items. Going through reference
    // makes this independent of the order in which the solver leaves them.
    int64_t cl = 0;
    double coverWeight = 0.0;
    for (int64_t k = 0; k < ni; ++k) {
      if (work->items[k].chosen != 0) continue;
      const int32_t item = work->items[k].reference;
      work->cutVars[cl] = work->itemVars[item];
      work->cutCoefs[cl] = 1.0;
      coverWeight += work->itemWeights[item];
      ++cl;
    }
    // The right-hand side cl - 1 holds only if the items together exceed the capacity, so their
    // weight is checked again.
    if (cl == 0 || !(coverWeight > cap)) continue;
    double rhs = static_cast<double>(cl - 1), r1 = 0.0, r2 = 0.0;
    int64_t len1 = 0, len2 = 0;
    CUTSliftCoverUp(ctx, work, cap, rhs, ni, work->itemVars, work->itemWeights, cl, work->cutVars, work->cutCoefs, x,
                    &r1, &len1, work->cutVars, work->cutCoefs);
    if (len1 < 1) continue;
    // A failed down-lift has written nothing, so cutVars and cutCoefs still hold the up-lifted
    // cut, which is then used with r1 and len1.
    if (CUTSliftCoverDown(ctx, work, cap, r1, ni, work->itemVars, work->itemWeights, len1, work->cutVars,
                          work->cutCoefs, x, &r2, &len2, work->cutVars, work->cutCoefs) != 0) {
      r2 = r1;
      len2 = len1;
    }
    if (len2 < 1) continue;
    // Back to the variables: alpha (1 - x_v) for a complemented item.
    for (int64_t k = 0; k < len2; ++k) {
      const int32_t v = work->cutVars[k];
      for (int64_t q = 0; q < ni; ++q) {
        if (work->itemVars[q] != v) continue;
        if (work->itemComp[q]) {
          // Since alpha (1 - x) <= r becomes -alpha x <= r - alpha, the right-hand side has to
          // change before the sign flips. For example, x1 + (1 - x2) <= 1 becomes x1 - x2 <= 0.
          r2 -= work->cutCoefs[k];
          work->cutCoefs[k] = -work->cutCoefs[k];
        }
        break;
      }
    }
    MINLP_cutRows &list = work->cut;
    list.rows = 1;
    list.nonzeros = len2;
    list.starts[0] = 0;
    list.lengths[0] = len2;
    memcpy(list.colIndices, work->cutVars, static_cast<size_t>(len2) * sizeof(int32_t));
    memcpy(list.coefs, work->cutCoefs, static_cast<size_t>(len2) * sizeof(double));
    list.rhs[0] = r2;
    CUTSaddNodeCuts(view->stats, view->genPool, CUTS_CODE_KNAPSACK, &list, x);
  }
  // The skip limit adapts only with this setting: a round that leaves the family's cut count
  // unchanged sets it to 32, otherwise CUTSskipFactor decides.
  if (ctx->mip_skipfactor == -1)
    fam->skipLimit = fam->nodeCuts > before ? CUTSskipFactor(view, view->genPool, x) : 32;
  return 0;
}
