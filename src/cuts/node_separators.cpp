/*
 * Turns a node round's candidate rows into input for the Cgl generators and puts the violated cuts
 * that come back into the node's pool. The MIR, clique and zero-half separators take the same
 * path: skip test, row filter and copy, generator call, conversion of the cuts to <= rows, then
 * CUTSaddNodeCuts. MIR and clique share a row list in doubles, while zero-half builds one in
 * integers. The working arrays live in a holder that withScratch empties before and after a run,
 * so what lasts between calls is the family statistics and the pool. With mip_skipfactor -1 the
 * outcome of a run also sets how many later calls of its family are skipped.
 */
#include "cuts/node_separators.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "context/memory.h"
#include "cuts/cgl_separation.h"
#include "cuts/cut_bridge.h"

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52

// The pointers are nulled after release, so the second release that withScratch makes at the end
// of a run does nothing.
void freeOutputs(CUTS_cglScratch *s) {
  free(s->outStarts);
  free(s->outLengths);
  free(s->outCols);
  free(s->outIntCoefs);
  free(s->outIntRhs);
  free(s->outCoefs);
  free(s->outRhs);
  free(s->outSenses);
  s->outStarts = s->outLengths = s->outCols = s->outIntCoefs = s->outIntRhs = nullptr;
  s->outCoefs = s->outRhs = nullptr;
  s->outSenses = nullptr;
}

bool isIntegerVar(const CUTS_nodeView *view, int32_t j) { return view->varTypes[j] == 1 || view->varTypes[j] == 2; }

// Skip test and the empty-candidates exit shared by the three separators; true when the
// separator should go on (its separations-run count then grows).
bool startSeparation(QBX_context *ctx, CUTS_familyStats &st, const MINLP_sepRows *rows) {
  // The skip test comes before the look at the rows, so a skipped call advances the counter even
  // when the round has no candidates.
  if (CUTSskipThisCall(&st)) return false;
  if (rows == nullptr || rows->count == 0) {
    // With -1 the limit adapts to results. A limit of 32 skips the calls that find the counter at
    // 0 to 31, and the 33rd call runs.
    if (ctx->mip_skipfactor == -1) st.skipLimit = 32;
    return false;
  }
  // Counted before the rows are filtered, so a run in which no row proves usable still counts.
  ++st.separationsRun;
  return true;
}

// Backs the family off after a fruitless run. For other values of mip_skipfactor the limit stays
// as CUTSinitStats set it.
void noCuts(QBX_context *ctx, CUTS_familyStats &st) {
  if (ctx->mip_skipfactor == -1) st.skipLimit = 32;
}

// Copies the first `limit` generator cuts (double form) into s->cuts and frees the outputs.
void receiveCuts(QBX_context *ctx, CUTS_cglScratch *s, int count, int limit) {
  // Cuts past the limit are dropped in generator order: 14 cuts with limit 10 keep the first 10.
  // The nonzeros are summed over the kept cuts alone, so the list is sized for them.
  const int keep = count < limit ? count : limit;
  int64_t nnz = 0;
  for (int k = 0; k < keep; ++k) nnz += s->outLengths[k];
  CUTSfreeRowList(&s->cuts);
  CUTSnewRowList(ctx, &s->cuts, keep, nnz, 0);
  int64_t p = 0;
  for (int k = 0; k < keep; ++k) {
    s->cuts.starts[k] = p;
    s->cuts.lengths[k] = s->outLengths[k];
    s->cuts.rhs[k] = s->outRhs[k];
    // Entries are read through outStarts but written back to back at p, so the generator's own
    // spacing of its cuts does not matter.
    for (int e = 0; e < s->outLengths[k]; ++e) {
      s->cuts.colIndices[p + e] = s->outCols[s->outStarts[k] + e];
      s->cuts.coefs[p + e] = s->outCoefs[s->outStarts[k] + e];
    }
    p += s->outLengths[k];
  }
  freeOutputs(s);
}

// The row list of the MIR and clique separators: the chosen rows with their exact zeros dropped,
// right-hand side the row's upper bound, column bounds the model's, column types as given.
void buildDoubleList(QBX_context *ctx, CUTS_cglScratch *s, const CUTS_nodeView *view, const MINLP_sepRows *rows,
                     int64_t chosen, int64_t nnz) {
  const int64_t n = view->numVars;
  // Expects s->chosen to be marked already, with chosen and nnz counted over exactly those rows;
  // the arrays are sized by the two counts and the loops below write without further checks.
  CUTSfreeRowList(&s->rows);
  CUTSnewRowList(ctx, &s->rows, chosen, nnz, n);
  freeIntArray(&s->starts32);
  freeIntArray(&s->lengths32);
  allocIntArray(ctx, &s->starts32, static_cast<uint64_t>(chosen));
  allocIntArray(ctx, &s->lengths32, static_cast<uint64_t>(chosen));
  int64_t r = 0, p = 0;
  for (int64_t i = 0; i < rows->count; ++i) {
    if (!s->chosen[i]) continue;
    s->rows.starts[r] = p;
    // The starts and lengths are kept twice because the generators take int arrays while the row
    // list holds 64-bit ones. The nonzero total therefore has to fit an int.
    s->starts32[r] = static_cast<int32_t>(p);
    for (int64_t q = rows->starts[i]; q < rows->starts[i + 1]; ++q) {
      if (rows->coefs[q] == 0.0) continue;
      s->rows.colIndices[p] = rows->cols[q];
      s->rows.coefs[p] = rows->coefs[q];
      ++p;
    }
    s->rows.lengths[r] = p - s->rows.starts[r];
    s->lengths32[r] = static_cast<int32_t>(s->rows.lengths[r]);
    // The lower side is not passed on. A ranged or equality row loses nothing by this, since
    // CUTSselectRows also supplies its mirror as a separate candidate.
    s->rows.rhs[r] = rows->upper[i];
    ++r;
  }
  for (int64_t j = 0; j < n; ++j) {
    s->rows.colLower[j] = view->modelVarLower[j];
    s->rows.colUpper[j] = view->modelVarUpper[j];
  }
}

// Must drop the same entries as the copy loop of buildDoubleList, or the list would be sized
// wrongly.
int64_t nonzerosOf(const MINLP_sepRows *rows, int64_t i) {
  int64_t k = 0;
  for (int64_t q = rows->starts[i]; q < rows->starts[i + 1]; ++q)
    if (rows->coefs[q] != 0.0) ++k;
  return k;
}

// Runs a separator body with the caller's holder or a local one.
template <class Body>
int withScratch(void *user, Body body) {
  CUTS_cglScratch local;
  // The release below frees whatever the pointers hold, so a local holder has to start zeroed.
  memset(&local, 0, sizeof local);
  CUTS_cglScratch *s = user != nullptr ? static_cast<CUTS_cglScratch *>(user) : &local;
  // Clears what an earlier call left in the caller's holder when an allocation jumped out of it
  // before the release at the end.
  CUTSfreeCglScratch(s);
  body(s);
  CUTSfreeCglScratch(s);
  return 0;
}

}  // namespace

// Two kinds of memory meet here: the context's arrays go back through its own helpers, the
// generator outputs through free. The holder must be zeroed or validly filled.
void CUTSfreeCglScratch(CUTS_cglScratch *s) {
  CUTSfreeRowList(&s->rows);
  CUTSfreeRowList(&s->cuts);
  for (int32_t **p : {&s->starts32, &s->lengths32, &s->colTypes, &s->chosen, &s->intCoefs, &s->intColLower,
                      &s->intColUpper, &s->intRhs})
    freeIntArray(p);
  freeString(&s->senses);
  freeOutputs(s);
}

// Example: with count 5000 and m 1000, rows 1000 to 2999 are left out and 3000 rows remain. With
// count 3000 the difference is exactly 2000, so every row passes.
int CUTSrowInWindow(int64_t count, int64_t m, int64_t i) {
  if (count - m > 2000 && i >= m && i < count - 2000) return 0;
  return 1;
}

int64_t CUTSbuildRowList(QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *rows, const double *x,
                         int family, CUTS_cglScratch *s) {
  const double inf = ctx->bndrange;
  freeIntArray(&s->chosen);
  // Later passes test this array for every row, but the loop below writes just the 1s, so it
  // relies on the allocation being zero-filled.
  allocIntArray(ctx, &s->chosen, static_cast<uint64_t>(rows->count));
  int64_t chosen = 0, nnz = 0;
  for (int64_t i = 0; i < rows->count; ++i) {
    // Written as a negated comparison so that a NaN bound is rejected along with an infinite one.
    if (!(rows->upper[i] < inf) || !CUTSrowInWindow(rows->count, view->numCons, i) ||
        !CUTSrowUsable(view, rows, x, i))
      continue;
    const int64_t len = nonzerosOf(rows, i);
    // For cliques, x1 + x2 <= 1 passes and so does its mirror with -1, while x1 + x2 + x3 <= 2 is
    // dropped.
    if (family == CUTS_FAMILY_CLIQUE && (len < 2 || !(fabs(rows->upper[i]) <= 1.0))) continue;
    s->chosen[i] = 1;
    ++chosen;
    nnz += len;
  }
  // The row list and column types are not built in this case, so callers must stop on 0.
  if (chosen == 0) return 0;
  buildDoubleList(ctx, s, view, rows, chosen, nnz);
  const int64_t n = view->numVars;
  freeIntArray(&s->colTypes);
  allocIntArray(ctx, &s->colTypes, static_cast<uint64_t>(n));
  for (int64_t j = 0; j < n; ++j) {
    const bool zeroOne = view->varTypes[j] == 2 ||
                         (view->varTypes[j] == 1 && view->modelVarLower[j] >= 0.0 && view->modelVarUpper[j] <= 1.0);
    // Shifts the types 0, 1, 2 to -1, 0, 1 for continuous, integer and binary. For cliques an
    // integer variable with model bounds inside [0, 1] is passed as binary too; for MIR it stays
    // 0.
    s->colTypes[j] = family == CUTS_FAMILY_CLIQUE && zeroOne ? 1 : view->varTypes[j] - 1;
  }
  return chosen;
}

int CUTSseparateMIR(void *user, QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *rows,
                    const double *x) {
  CUTS_familyStats &st = view->stats[CUTS_FAMILY_MIR];
  if (!startSeparation(ctx, st, rows)) return 0;
  return withScratch(user, [&](CUTS_cglScratch *s) {
    const int64_t chosen = CUTSbuildRowList(ctx, view, rows, x, CUTS_FAMILY_MIR, s);
    // noCuts returns nothing, so this return just ends the body; withScratch still releases the
    // holder and the separator returns 0.
    if (chosen == 0) return noCuts(ctx, st);
    int count = 0, cnz = 0;
    const int r = CUTSgenerateMir(static_cast<int>(chosen), static_cast<int>(view->numVars),
                                  static_cast<int>(s->rows.nonzeros), s->starts32, s->lengths32, s->rows.colIndices,
                                  ctx->bndrange, s->rows.coefs, s->rows.colLower, s->rows.colUpper, s->rows.rhs,
                                  s->rows.senses, x, s->colTypes, 0, &count, &cnz, &s->outStarts, &s->outLengths,
                                  &s->outCols, &s->outCoefs, &s->outRhs, &s->outSenses);
    // Any outputs are left to the release in withScratch.
    if (r == 0) return noCuts(ctx, st);
    // Passing count as the limit keeps every cut; the adder then stores those that x violates by
    // more than 0.001.
    receiveCuts(ctx, s, count, count);
    CUTSaddNodeCuts(view->stats, view->genPool, CUTS_CODE_MIR, &s->cuts, x);
    // Has to follow the adder, because the factor is computed from the pool and should take the
    // new cuts into account.
    if (ctx->mip_skipfactor == -1) st.skipLimit = CUTSskipFactor(view, view->genPool, x);
  });
}

int CUTSseparateCliques(void *user, QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *rows,
                        const double *x) {
  CUTS_familyStats &st = view->stats[CUTS_FAMILY_CLIQUE];
  if (!startSeparation(ctx, st, rows)) return 0;
  return withScratch(user, [&](CUTS_cglScratch *s) {
    const int64_t chosen = CUTSbuildRowList(ctx, view, rows, x, CUTS_FAMILY_CLIQUE, s);
    if (chosen == 0) return noCuts(ctx, st);
    int count = 0, cnz = 0;
    const int r = CUTSgenerateClique(static_cast<int>(chosen), static_cast<int>(view->numVars),
                                     static_cast<int>(s->rows.nonzeros), s->starts32, s->lengths32,
                                     s->rows.colIndices, kEps, ctx->bndrange, 0.001, s->rows.coefs, s->rows.colLower,
                                     s->rows.colUpper, s->rows.rhs, s->rows.senses, x, s->colTypes, 0, &count, &cnz,
                                     &s->outStarts, &s->outLengths, &s->outCols, &s->outCoefs, &s->outRhs,
                                     &s->outSenses);
    // Both the result code and the count must report success before the outputs are read.
    if (r != 1 || count < 1) {
      freeOutputs(s);
      return noCuts(ctx, st);
    }
    // At most ten cliques per run are taken, the first ones in generator order.
    receiveCuts(ctx, s, count, 10);
    CUTSaddNodeCuts(view->stats, view->genPool, CUTS_CODE_CLIQUE, &s->cuts, x);
    if (ctx->mip_skipfactor == -1) st.skipLimit = CUTSskipFactor(view, view->genPool, x);
  });
}

int64_t CUTSbuildZeroHalfList(QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *rows,
                            const double *x, CUTS_cglScratch *s) {
  // Sides at or beyond this size count as absent. It lies below the int32 maximum of 2147483647,
  // so coefficients and column bounds that pass the tests against it can be cast.
  const double big = 1e9;
  freeIntArray(&s->chosen);
  allocIntArray(ctx, &s->chosen, static_cast<uint64_t>(rows->count));
  int64_t chosen = 0, nnz = 0;
  for (int64_t i = 0; i < rows->count; ++i) {
    const double lo = rows->lower[i], up = rows->upper[i];
    const bool hasUp = up < big, hasLo = lo > -big;
    if (!hasUp && !hasLo) continue;
    // With lo <= up this lets through just the rows whose sides are the same integer: 3 and 3
    // pass, while 1 and 3, or 2.5 and 2.5, are dropped.
    if (hasUp && hasLo && ceil(up) != floor(lo)) continue;
    // Every entry on an integer variable with a coefficient within 1e-15 of an integer (its
    // nearest integer is the value used: flooring 2.9999999999999996 would give a row that
    // integer points violate). Coefficients must fit the generator's int arrays.
    bool ok = true;
    double act = 0.0;
    int64_t len = 0;
    for (int64_t q = rows->starts[i]; q < rows->starts[i + 1] && ok; ++q) {
      const int32_t j = rows->cols[q];
      const double c = rows->coefs[q], r = nearbyint(c);
      if (!isIntegerVar(view, j) || !(fabs(c - r) <= 1e-15) || !(fabs(r) <= big)) ok = false;
      // A variable with one large or infinite bound is accepted; the row is dropped when both
      // bounds are beyond the limit.
      if (fabs(view->modelVarLower[j]) > big && fabs(view->modelVarUpper[j]) > big) ok = false;
      act += r * x[j];
      // Counts entries after rounding. A coefficient of 1e-16 rounds to 0 and is left out here and
      // in the copy below, which keeps the array sizes right.
      if (r != 0.0) ++len;
    }
    if (!ok || len == 0) continue;
    if (!CUTSrowInWindow(rows->count, view->numCons, i) || !CUTSrowUsable(view, rows, x, i)) continue;
    // CUTSrowUsable judges the row with its original coefficients; this repeats the test at x with
    // the rounded ones that the generator will see, and on both sides.
    if (act < lo - kEps || act > up + kEps) continue;
    s->chosen[i] = 1;
    ++chosen;
    nnz += len;
  }
  if (chosen == 0) return 0;
  const int64_t n = view->numVars;
  // withScratch has emptied the holder before the separator gets here, so these pointers hold
  // nothing that needs releasing first.
  for (int32_t **p : {&s->starts32, &s->lengths32, &s->intRhs}) allocIntArray(ctx, p, static_cast<uint64_t>(chosen));
  allocString(ctx, &s->senses, static_cast<uint64_t>(chosen) + 1);
  allocIntArray(ctx, &s->intCoefs, static_cast<uint64_t>(nnz));
  // Here the array has one column index per nonzero, whereas CUTSbuildRowList fills it with one
  // type per variable. The two uses must not be mixed.
  allocIntArray(ctx, &s->colTypes, static_cast<uint64_t>(nnz));  // the columns
  allocIntArray(ctx, &s->intColLower, static_cast<uint64_t>(n));
  allocIntArray(ctx, &s->intColUpper, static_cast<uint64_t>(n));
  int64_t r = 0, p = 0;
  for (int64_t i = 0; i < rows->count; ++i) {
    if (!s->chosen[i]) continue;
    s->starts32[r] = static_cast<int32_t>(p);
    for (int64_t q = rows->starts[i]; q < rows->starts[i + 1]; ++q) {
      const double c = nearbyint(rows->coefs[q]);
      if (c == 0.0) continue;
      s->colTypes[p] = rows->cols[q];
      s->intCoefs[p] = static_cast<int32_t>(c);
      ++p;
    }
    s->lengths32[r] = static_cast<int32_t>(p - s->starts32[r]);
    const double lo = rows->lower[i], up = rows->upper[i];
    // Sides are rounded outward, which can loosen a row but not cut off a point: up 4.5 alone
    // gives 'L' with 5, lo 2.5 alone gives 'G' with 2. The last branch has both sides, equal after
    // rounding by the filter above, so 3 and 3 give 'E' with 3.
    if (up < big && lo <= -big) {
      s->intRhs[r] = static_cast<int32_t>(ceil(up));
      s->senses[r] = 'L';
    } else if (lo > -big && up >= big) {
      s->intRhs[r] = static_cast<int32_t>(floor(lo));
      s->senses[r] = 'G';
    } else {
      s->intRhs[r] = static_cast<int32_t>(ceil(up));
      s->senses[r] = 'E';
    }
    ++r;
  }
  for (int64_t j = 0; j < n; ++j) {
    const double lo = view->modelVarLower[j], up = view->modelVarUpper[j];
    // Bounds are widened to integers as well: a lower bound of 0.5 becomes 0, and an infinite
    // upper bound becomes 1000000000.
    s->intColLower[j] = fabs(lo) <= big ? static_cast<int32_t>(floor(lo)) : static_cast<int32_t>(-big);
    s->intColUpper[j] = fabs(up) <= big ? static_cast<int32_t>(ceil(up)) : static_cast<int32_t>(big);
  }
  // Just the two counts of this list are used here; the rows themselves are in the integer arrays.
  s->rows.rows = chosen;
  s->rows.nonzeros = nnz;
  return chosen;
}

int CUTSseparateZeroHalf(void *user, QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *rows,
                         const double *x) {
  CUTS_familyStats &st = view->stats[CUTS_FAMILY_ZEROHALF];
  if (!startSeparation(ctx, st, rows)) return 0;
  return withScratch(user, [&](CUTS_cglScratch *s) {
    const int64_t chosen = CUTSbuildZeroHalfList(ctx, view, rows, x, s);
    if (chosen == 0) return noCuts(ctx, st);
    const int64_t n = view->numVars, nnz = s->rows.nonzeros;
    int count = 0, cnz = 0;
    separateZeroHalfFromArrays(static_cast<int>(chosen), static_cast<int>(n), static_cast<int>(nnz), s->starts32,
                               s->lengths32, s->colTypes, s->intCoefs, s->intColLower, s->intColUpper, s->intRhs,
                               s->senses, x, 0, &count, &cnz, &s->outStarts, &s->outLengths, &s->outCols,
                               &s->outIntCoefs, &s->outIntRhs, &s->outSenses);
    if (count < 1) {
      freeOutputs(s);
      return noCuts(ctx, st);
    }
    // Integer cuts become <= rows in doubles; a cut of another sense is negated.
    CUTSfreeRowList(&s->cuts);
    CUTSnewRowList(ctx, &s->cuts, count, cnz, 0);
    int64_t pos = 0;
    for (int k = 0; k < count; ++k) {
      // CUTSaddNodeCuts reads every row as <=, so a cut x1 + x2 >= 1 has to be stored as -x1 - x2
      // <= -1, with coefficients and right-hand side negated together.
      const double sign = s->outSenses[k] == 'L' ? 1.0 : -1.0;
      s->cuts.starts[k] = pos;
      s->cuts.lengths[k] = s->outLengths[k];
      s->cuts.rhs[k] = sign * s->outIntRhs[k];
      for (int e = 0; e < s->outLengths[k]; ++e) {
        s->cuts.colIndices[pos + e] = s->outCols[s->outStarts[k] + e];
        s->cuts.coefs[pos + e] = sign * s->outIntCoefs[s->outStarts[k] + e];
      }
      pos += s->outLengths[k];
    }
    freeOutputs(s);
    CUTSaddNodeCuts(view->stats, view->genPool, CUTS_CODE_ZEROHALF, &s->cuts, x);
    // As for the other families, the limit is taken from the pool after the new cuts are in it.
    if (ctx->mip_skipfactor == -1) st.skipLimit = CUTSskipFactor(view, view->genPool, x);
  });
}

// The hooks have a single user pointer, so one scratch serves all three separators. They can share
// it because each run empties it on entry and at the end.
CUTS_separators CUTSnodeSeparators(CUTS_cglScratch *scratch, CUTS_separator tableauMir) {
  CUTS_separators s;
  s.mir = CUTSseparateMIR;
  s.zeroHalf = CUTSseparateZeroHalf;
  s.clique = CUTSseparateCliques;
  s.tableauMir = tableauMir;
  s.user = scratch;
  return s;
}
