/*
 * Runs one round of cut separation at a tree node and keeps the bookkeeping around it. The round
 * copies the model rows nearest to the point x, and below the root the pooled cuts too, into one
 * record that is passed to the separators in turn. Folding bounds into that record changes it in
 * place, so the order of the separators around that step decides which form of the rows each one
 * sees. Other helpers move violated rows into the cut pool and work out how often a cut family
 * should sit out a call.
 */
#include "cuts/node_round.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "context/memory.h"
#include "context/messages.h"
#include "context/sort_utils.h"
#include "cuts/knapsack_cover.h"

// Overwrites the record without freeing anything, so a filled list has to go through
// CUTSfreeRowList first.
void CUTSinitRowList(MINLP_cutRows *list) { memset(list, 0, sizeof *list); }

void CUTSnewRowList(QBX_context *ctx, MINLP_cutRows *list, int64_t rows, int64_t nonzeros, int64_t n) {
  CUTSinitRowList(list);
  list->rows = rows;
  list->nonzeros = nonzeros;
  allocInt64Array(ctx, &list->lengths, static_cast<uint64_t>(rows));
  allocInt64Array(ctx, &list->starts, static_cast<uint64_t>(rows));
  allocIntArray(ctx, &list->colIndices, static_cast<uint64_t>(nonzeros));
  allocDoubleArray(ctx, &list->coefs, static_cast<uint64_t>(nonzeros));
  allocDoubleArray(ctx, &list->rhs, static_cast<uint64_t>(rows));
  allocString(ctx, &list->senses, static_cast<uint64_t>(rows) + 1);
  for (int64_t i = 0; i < rows; ++i) list->senses[i] = 'L';
  // With n = 0 both bound arrays stay null from the initialisation, which marks a list without
  // column bounds.
  if (n > 0) {
    allocDoubleArray(ctx, &list->colUpper, static_cast<uint64_t>(n));
    allocDoubleArray(ctx, &list->colLower, static_cast<uint64_t>(n));
  }
}

void CUTSfreeRowList(MINLP_cutRows *list) {
  freeInt64Array(&list->lengths);
  freeInt64Array(&list->starts);
  freeIntArray(&list->colIndices);
  freeDoubleArray(&list->coefs);
  freeDoubleArray(&list->rhs);
  freeString(&list->senses);
  freeDoubleArray(&list->colUpper);
  freeDoubleArray(&list->colLower);
  list->rows = list->nonzeros = 0;
}

void CUTSinitStats(const QBX_context *ctx, CUTS_familyStats *stats) {
  memset(stats, 0, sizeof *stats);
  // A setting of -1 becomes limit 0, with which CUTSskipThisCall skips nothing.
  stats->skipLimit = ctx->mip_skipfactor == -1 ? 0 : ctx->mip_skipfactor;
}

int64_t CUTScountIntVars(const CUTS_nodeView *view) {
  int64_t k = 0;
  for (int64_t j = 0; j < view->numVars; ++j)
    if (view->varTypes[j] == 1 || view->varTypes[j] == 2) ++k;
  return k;
}

int64_t CUTScountIntInfeas(const CUTS_nodeView *view, const double *x) {
  int64_t k = 0;
  // Distance to the nearest integer decides: with a tolerance of 1e-6, 2.3 counts and 2.0000001
  // does not.
  for (int64_t j = 0; j < view->numVars; ++j)
    if ((view->varTypes[j] == 1 || view->varTypes[j] == 2) && fabs(x[j] - nearbyint(x[j])) > view->integerTol) ++k;
  return k;
}

void CUTSaddNodeCuts(CUTS_familyStats *stats, MINLP_cutPool *pool, int32_t familyCode, const MINLP_cutRows *list,
                     const double *x) {
  if (pool == nullptr || list == nullptr) return;
  for (int64_t i = 0; i < list->rows; ++i) {
    const int64_t start = list->starts[i], len = list->lengths[i];
    double s = 0.0;
    for (int64_t k = 0; k < len; ++k) s += list->coefs[start + k] * x[list->colIndices[start + k]];
    // Keeps rows that x violates by more than 0.001: with right side 1, an activity of 1.002
    // passes and 1.0005 does not. The negated form also drops a NaN.
    if (!(list->rhs[i] - s < -0.001)) continue;
    int family = -1;
    switch (familyCode) {
      case CUTS_CODE_KNAPSACK: family = CUTS_FAMILY_KNAPSACK; break;
      case CUTS_CODE_ZEROHALF: family = CUTS_FAMILY_ZEROHALF; break;
      case CUTS_CODE_CLIQUE: family = CUTS_FAMILY_CLIQUE; break;
      case CUTS_CODE_MIR: family = CUTS_FAMILY_MIR; break;
      // An unknown code leaves family at -1; the cut still enters the pool but no family counts
      // it.
      default: break;
    }
    int64_t id;
    // Without a new slot the remaining rows are given up, while cuts already added stay.
    if (poolNewCut(pool, &id) != 0) return;
    if (poolSetCutRow(pool, len, id, list->colIndices + start, list->coefs + start, -DBL_MAX, list->rhs[i]) != 0)
      continue;  // a row outside the pool's columns stays a reserved, empty slot
    poolSetCutScope(pool, id, 1);
    poolSetCutFamily(pool, id, familyCode);
    if (stats != nullptr && family >= 0) ++stats[family].nodeCuts;
  }
}

// Returns how many calls to skip, from 0 to 32. The value is the number F of fractional integer
// variables divided by 15 D log10(N), rounded up, where D is the mean distance of x from the
// pooled cuts and N the number of integer variables. D = 0.1, N = 100 and F = 10 give 10 / 3,
// hence 4. Cuts far from x thus lead to fewer skips.
int64_t CUTSskipFactor(const CUTS_nodeView *view, const MINLP_cutPool *pool, const double *x) {
  double sum = 0.0;
  int64_t counted = 0;
  const int64_t m = poolGetNumCuts(pool);
  for (int64_t i = 0; i < m; ++i) {
    const int64_t len = poolGetCutLength(pool, i);
    if (len <= 0) continue;
    const int64_t start = pool->rowStarts[i];
    double s = 0.0, norm2 = 0.0;
    for (int64_t k = 0; k < len; ++k) {
      const double a = pool->coefs[start + k];
      s += a * x[pool->colIndices[start + k]];
      norm2 += a * a;
    }
    if (norm2 == 0.0) continue;  // a zero row has no distance
    // Euclidean distance from x to the hyperplane of the cut's upper side; slack and violation
    // count alike.
    sum += fabs(pool->upperBounds[i] - s) / sqrt(norm2);
    ++counted;
  }
  const double D = counted > 0 ? sum / static_cast<double>(counted) : -1.0;
  const int64_t N = CUTScountIntVars(view);
  // Without a usable mean distance or any integer variable the longest skip applies. This comes
  // before the test for F = 0, so an empty pool gives 32 even at an integral point.
  if (!(D > 0.0) || N < 1) return 32;
  const int64_t F = CUTScountIntInfeas(view, x);
  if (F == 0) return 0;
  const double denom = D * 15.0 * log10(static_cast<double>(N));
  // Catches N = 1, where the logarithm is 0 and the division would have no finite result.
  if (!(denom > 0.0)) return 32;
  const double v = fabs(ceil(static_cast<double>(F) / denom));
  return v >= 32.0 ? 32 : static_cast<int64_t>(v);
}

bool CUTSskipThisCall(CUTS_familyStats *family) {
  // A limit of 3 gives three skipped calls, then one that runs and restarts the count.
  if (family->skipCounter < family->skipLimit) {
    ++family->skipCounter;
    return true;
  }
  family->skipCounter = 0;
  return false;
}

// ---- the round

void CUTSfreeSepRows(MINLP_sepRows *rows) {
  freeInt64Array(&rows->starts);
  freeIntArray(&rows->cols);
  freeDoubleArray(&rows->coefs);
  freeDoubleArray(&rows->lower);
  freeDoubleArray(&rows->upper);
  freeDoubleArray(&rows->nearness);
  freeInt64Array(&rows->byNearness);
  rows->count = rows->nonzeros = 0;
}

// Fills the record with model rows (type 1), pooled cuts (type 2) or both (type 3). One pass over
// the sorted rows counts, a second copies; both must accept the same rows in the same order, or
// the arrays sized by the first no longer match the second. Returns 0, or -1 with an emptied
// record when time runs out.
int CUTSselectRows(QBX_context *ctx, const CUTS_nodeView *view, MINLP_sepRows *rows, const MINLP_cutPool *pool,
                   const double *x, int type) {
  const double inf = ctx->bndrange;
  const int64_t maxRows = ctx->mip_maxsepcons;
  const int64_t m = view->numCons;
  CUTSfreeSepRows(rows);
  // Every array lives in the record, so a jump for memory leaves nothing unreachable.
  double *&near = rows->nearness;
  int64_t *&idx = rows->byNearness;
  int64_t k = 0, nz = 0;
  const bool withRows = type == 1 || type == 3, withPool = type == 2 || type == 3;
  auto bothFinite = [&](int64_t j) { return view->conUpper[j] < inf && view->conLower[j] > -inf; };
  if (withRows && m > 0) {
    allocDoubleArray(ctx, &near, static_cast<uint64_t>(m));
    allocInt64Array(ctx, &idx, static_cast<uint64_t>(m));
    for (int64_t j = 0; j < m; ++j) {
      // The value starts as a.x at the node's point; the MINLP context's value replaces it when
      // the getter reports one. A failing getter changes nothing else.
      double c = 0.0;
      for (int64_t q = view->rowStarts[j]; q < view->rowStarts[j + 1]; ++q) c += view->rowCoefs[q] * x[view->rowCols[q]];
      double v;
      if (view->conValue != nullptr && view->conValue(view->user, j, &v) == 0) c = v;
      const double d = std::min(fabs(c - view->conUpper[j]), fabs(c - view->conLower[j]));
      // A NaN would break the ordering that the sort relies on, so such a row goes to the end.
      near[j] = std::isnan(d) ? HUGE_VAL : d;
      idx[j] = j;
    }
    // The stable sort keeps equally near rows in index order, so the selection is reproducible.
    std::stable_sort(idx, idx + m, [near](int64_t a, int64_t b) { return near[a] < near[b]; });
    // The limit is tested before a row is added, so a ranged row may pass it by one: with a limit
    // of 5 and 4 rows taken, it makes 6. Pooled cuts do not count towards it.
    for (int64_t t = 0; t < m && k < maxRows; ++t) {
      const int64_t j = idx[t];
      if (view->conTypes[j] != 1) continue;
      const int64_t len = view->rowStarts[j + 1] - view->rowStarts[j];
      const int64_t add = bothFinite(j) ? 2 : 1;
      k += add;
      nz += add * len;
    }
  }
  const int64_t poolCuts = withPool ? poolGetNumCuts(pool) : 0;
  if (withPool)
    for (int64_t i = 0; i < poolCuts; ++i) nz += poolGetCutLength(pool, i);
  const int64_t total = (withRows ? k : 0) + poolCuts;
  rows->count = total;
  rows->nonzeros = nz;
  allocInt64Array(ctx, &rows->starts, static_cast<uint64_t>(total) + 1);
  allocIntArray(ctx, &rows->cols, static_cast<uint64_t>(nz));
  allocDoubleArray(ctx, &rows->coefs, static_cast<uint64_t>(nz));
  allocDoubleArray(ctx, &rows->lower, static_cast<uint64_t>(total));
  allocDoubleArray(ctx, &rows->upper, static_cast<uint64_t>(total));
  int64_t r = 0, pos = 0;
  auto timeUp = [&] { return view->timeLimitReached != nullptr && view->timeLimitReached(view->user) != 0; };
  auto fail = [&] {
    CUTSfreeSepRows(rows);
    return -1;
  };
  if (withRows) {
    int64_t kk = 0;
    for (int64_t t = 0; t < m && kk < maxRows; ++t) {
      const int64_t j = idx[t];
      if (view->conTypes[j] != 1) continue;
      if (timeUp()) return fail();
      const int64_t s = view->rowStarts[j], len = view->rowStarts[j + 1] - s;
      const bool ranged = bothFinite(j);
      kk += ranged ? 2 : 1;
      double lo = view->conLower[j], up = view->conUpper[j];
      double sign = 1.0;
      // Turns x - y >= 2 into -x + y <= -2, so that a one-sided row has its finite side on top.
      // The new upper bound must be taken before lo is overwritten.
      if (!ranged && up >= inf && lo > -inf) {  // only a lower bound: reverse the row
        sign = -1.0;
        up = -lo;
        lo = -inf;
      }
      rows->starts[r] = pos;
      for (int64_t q = 0; q < len; ++q) {
        rows->cols[pos + q] = view->rowCols[s + q];
        rows->coefs[pos + q] = sign * view->rowCoefs[s + q];
      }
      pos += len;
      rows->lower[r] = lo;
      rows->upper[r] = up;
      ++r;
      // 1 <= x + y <= 3 is stored as it stands and again as -x - y <= -1, which offers its lower
      // side as an upper one as well.
      if (ranged) {  // the mirror: -a.x <= -lower
        rows->starts[r] = pos;
        for (int64_t q = 0; q < len; ++q) {
          rows->cols[pos + q] = view->rowCols[s + q];
          rows->coefs[pos + q] = -view->rowCoefs[s + q];
        }
        pos += len;
        rows->lower[r] = -inf;
        rows->upper[r] = -view->conLower[j];
        ++r;
      }
    }
  }
  if (withPool) {
    for (int64_t i = 0; i < poolCuts; ++i) {
      if (timeUp()) return fail();
      const int64_t len = poolGetCutLength(pool, i);
      // An empty cut still takes a row, with equal start and end, which keeps r in step with the
      // count.
      rows->starts[r] = pos;
      if (len > 0) {
        const int64_t s = poolGetCutStarts(pool)[i];
        memcpy(rows->cols + pos, poolGetCutColIndices(pool) + s, static_cast<size_t>(len) * sizeof(int32_t));
        memcpy(rows->coefs + pos, poolGetCutCoefs(pool) + s, static_cast<size_t>(len) * sizeof(double));
      }
      pos += len;
      rows->lower[r] = poolGetCutLoBnd(pool, i);
      rows->upper[r] = poolGetCutUpBnd(pool, i);
      ++r;
    }
  }
  // The closing entry lets the end of the last row be read as starts[r + 1].
  rows->starts[r] = pos;
  freeDoubleArray(&rows->nearness);
  freeInt64Array(&rows->byNearness);
  return 0;
}

// Removes fixed integer variables and all continuous ones from the rows by moving their
// contribution into the bounds. Their coefficients become 0 but keep their places, so starts
// remains valid. Integer variables that are not fixed stay.
void CUTSfoldBounds(QBX_context *ctx, const CUTS_nodeView *view, MINLP_sepRows *rows, const double *x) {
  const double inf = ctx->bndrange;
  const double tol = 2.220446049250313e-16;
  for (int64_t r = 0; r < rows->count; ++r) {
    double &lo = rows->lower[r], &up = rows->upper[r];
    if (!(up < inf) && !(lo > -inf)) continue;
    for (int64_t q = rows->starts[r]; q < rows->starts[r + 1]; ++q) {
      const int32_t j = rows->cols[q];
      const double a = rows->coefs[q];
      if (a == 0.0) continue;
      if (view->varTypes[j] == 1 || view->varTypes[j] == 2) {
        const double l = view->varLower[j], u = view->varUpper[j];
        // The variable must be fixed and x must sit at that value. With coefficient 3 and value 1,
        // an upper bound of 7 drops to 4.
        if (!approxEqual(l, u, tol) || !approxEqual(x[j], u, tol)) continue;
        if (lo > -inf) lo -= a * x[j];
        if (up < inf) up -= a * x[j];
      } else {
        const double l = view->modelVarLower[j], u = view->modelVarUpper[j];
        // Each side takes the bound that weakens it most, so the shorter row still holds for any
        // value of the variable. For 5 <= 2y + 3z <= 10 with z in [1, 4], the upper side becomes
        // 2y <= 10 - 3 = 7 and the lower 2y >= 5 - 12 = -7.
        const double forUp = a > 0 ? l : u, forLo = a > 0 ? u : l;
        // If the needed bound is infinite, this side can no longer restrict the rest and is given
        // up; later entries then leave it alone.
        if (up < inf) up = (a > 0 ? forUp <= -inf : forUp >= inf) ? inf : up - a * forUp;
        if (lo > -inf) lo = (a > 0 ? forLo >= inf : forLo <= -inf) ? -inf : lo - a * forLo;
      }
      rows->coefs[q] = 0.0;
    }
  }
}

int CUTSrowUsable(const CUTS_nodeView *view, const MINLP_sepRows *rows, const double *x, int64_t r) {
  const double eps = 2.220446049250313e-16;
  const int64_t s = rows->starts[r], e = rows->starts[r + 1];
  bool any = false;
  double act = 0.0;
  for (int64_t q = s; q < e; ++q) {
    if (rows->coefs[q] != 0.0) any = true;
    act += rows->coefs[q] * x[rows->cols[q]];
  }
  if (!any) return 0;
  // A row that x already violates is turned away.
  if (act < rows->lower[r] - eps || act > rows->upper[r] + eps) return 0;
  // An empty row has returned above, so entry s exists.
  const double a0 = rows->coefs[s];
  const int32_t j0 = rows->cols[s];
  if (a0 >= 0.0 && a0 <= eps && view->modelVarLower[j0] >= 0.0 && view->modelVarUpper[j0] <= eps &&
      rows->upper[r] >= -eps)
    return 0;
  return 1;
}

// Returns 0 after a full round, -1 when no round took place (no family besides knapsack is on, all
// three sit out, or time ran out) and -600 when a requested separator is absent. Knapsack
// separation comes first and does not affect the result.
int CUTSseparateNode(QBX_context *ctx, const CUTS_nodeView *view, CUTS_knapsackWork *work,
                     const CUTS_separators *seps, const double *x) {
  if ((ctx->mip_knapsack == 2 || ctx->mip_knapsack == 3) && work != nullptr)
    CUTSseparateKnapsack(ctx, view, work, x);
  const bool zeroHalf = ctx->mip_zerohalf == 2 || ctx->mip_zerohalf == 3;
  const bool clique = ctx->mip_clique == 2 || ctx->mip_clique == 3;
  const bool mir = ctx->mip_mir == 1, tableau = ctx->mip_mir == 2;
  if (!zeroHalf && !mir && !tableau && !clique) return -1;
  CUTS_familyStats *st = view->stats;
  // When all three families would skip, the sorting and copying of rows is saved, and their
  // counters advance here in place of CUTSskipThisCall. With limits of 2 and counters 1, 0, 1 the
  // call is skipped; at 2, 1, 2 the round goes on and no counter moves here.
  if (zeroHalf && mir && clique && st[CUTS_FAMILY_ZEROHALF].skipCounter < st[CUTS_FAMILY_ZEROHALF].skipLimit &&
      st[CUTS_FAMILY_MIR].skipCounter < st[CUTS_FAMILY_MIR].skipLimit &&
      st[CUTS_FAMILY_CLIQUE].skipCounter < st[CUTS_FAMILY_CLIQUE].skipLimit) {
    ++st[CUTS_FAMILY_ZEROHALF].skipCounter;
    ++st[CUTS_FAMILY_MIR].skipCounter;
    ++st[CUTS_FAMILY_CLIQUE].skipCounter;
    return -1;
  }
  const CUTS_separators none = {nullptr, nullptr, nullptr, nullptr, nullptr};
  const CUTS_separators *sp = seps != nullptr ? seps : &none;
  // Checked before any row is gathered, so the error return has nothing to release. The first
  // missing separator in this order is the one reported.
  const char *missing = mir && sp->mir == nullptr             ? "MIR"
                        : zeroHalf && sp->zeroHalf == nullptr ? "zero-half"
                        : clique && sp->clique == nullptr     ? "clique"
                        : tableau && sp->tableauMir == nullptr ? "tableau MIR"
                                                                : nullptr;
  if (missing != nullptr) {
    printMessage(ctx, "ERROR: %s cut separation at nodes is not available in this build.\n", missing);
    return -600;
  }
  MINLP_sepRows local = {};
  // A record supplied by the caller keeps the arrays reachable if an allocation jumps out of this
  // function.
  MINLP_sepRows &rows = view->roundRows != nullptr ? *view->roundRows : local;
  if (CUTSselectRows(ctx, view, &rows, view->genPool, x, view->isRoot ? 1 : 3) != 0) return -1;
  // MIR must run before the folding, as it would otherwise find the continuous coefficients
  // already zeroed. The separators below work on the folded rows.
  if (mir) sp->mir(sp->user, ctx, view, &rows, x);
  CUTSfoldBounds(ctx, view, &rows, x);
  if (zeroHalf) sp->zeroHalf(sp->user, ctx, view, &rows, x);
  if (clique) sp->clique(sp->user, ctx, view, &rows, x);
  if (tableau && view->tableauRequested && view->tableauResult == 0) sp->tableauMir(sp->user, ctx, view, &rows, x);
  CUTSfreeSepRows(&rows);
  return 0;
}
