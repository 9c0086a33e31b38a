/*
 * Derives knapsack cover, clique and zero-half cuts from the model's linear rows before the tree
 * search and hands them to the caller's row store through callbacks. The driver at the end runs
 * the families its options switch on, logs each count and decides whether the cut pools are
 * needed. Clique and zero-half share one gathering step, which copies the qualifying rows out of
 * the Jacobian triplets into compact arrays. Cliques pass those rows to a generator, while
 * zero-half halves one row at a time. The gathered arrays belong to the deriving function, which
 * must release them on every path, the time limit included.
 */
#include "cuts/root_cuts.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include <initializer_list>
#include <type_traits>

#include "context/memory.h"
#include "context/messages.h"
#include "cuts/cut_bridge.h"

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52
constexpr int64_t kMaxCandidates = 10000;

// Appends a row lower -DBL_MAX <= coefs . x <= rhs of the given kind unless all its coefficients
// are zero. 0 on success.
int appendRootRow(const CUTS_rootModel *md, int kind, int64_t count, const int32_t *cols, const double *coefs,
                  double rhs) {
  // An all-zero row returns 0 just like a stored one, so a caller's own tally can run ahead of the
  // store.
  bool any = false;
  for (int64_t k = 0; k < count; ++k)
    if (coefs[k] != 0.0) any = true;
  if (!any) return 0;
  if (md->appendRowOfKind != nullptr) return md->appendRowOfKind(md->user, kind, count, cols, coefs, -DBL_MAX, rhs);
  if (md->appendRow != nullptr) return md->appendRow(md->user, count, cols, coefs, -DBL_MAX, rhs);
  return -1;
}

// The two messages form one log line, since only the second ends in a newline. Singular and plural
// are chosen separately for cuts and constraints.
void report(QBX_context *ctx, const char *family, int64_t cuts, int64_t examined) {
  printMessage(ctx, "Quembra derived %d %s%s", static_cast<int>(cuts), family, cuts == 1 ? "" : "s");
  printMessage(ctx, examined == 1 ? " after examining %d constraint\n" : " after examining %d constraints\n",
               static_cast<int>(examined));
}

}  // namespace

// Euclid's algorithm on doubles: 6 and 4 leave remainder 2, then 4 and 2 leave 0, so the result is
// 2. Arguments in the other order cost one extra round that swaps them.
double CUTSgcd(double a, double b) {
  if (a < kEps && b < kEps) return 1.0;
  if (a < kEps) return b;
  if (b < kEps) return a;
  double x = a, y = b;
  for (;;) {
    const double r = fmod(x, y);
    if (r < kEps) return y;
    x = y;
    y = r;
  }
}

double CUTSgcdOfArray(const double *values, int64_t count) {
  if (count <= 0) return 1.0;
  if (count == 1) {
    const double v = fabs(values[0]);
    return v < kEps ? 1.0 : v;
  }
  // Zero means that no usable value has been seen yet. Zeros in the array are skipped, and an
  // array without usable values gives 1, so the result can always serve as a divisor.
  double g = 0.0;
  for (int64_t k = 0; k < count; ++k) {
    const double v = fabs(values[k]);
    if (v < kEps) continue;
    g = g < kEps ? v : CUTSgcd(g, v);
  }
  return g < kEps ? 1.0 : g;
}

// The candidate rows of both derivations: linear rows none of whose nonzeros is excluded by
// `excluded(j, value)` and that have at least one counted nonzero; the first 10,000 in row order.
// Builds them (columns and Jacobian values) in arrays the caller releases. Returns the number of
// candidates, or -1 when the time limit was reached.
namespace {

// count, start and fill are indexed by model row; cols and vals hold the candidates' entries back
// to back. A start of -1 marks a row that is not a candidate.
struct RootRows {
  int64_t *count, *start, *fill;
  int32_t *cols, *rowOf;
  double *vals;
};

// Also runs when gathering stopped early, so the caller must start from a zeroed RootRows: slots
// not reached yet are then null.
void releaseRootRows(RootRows &r) {
  freeInt64Array(&r.count);
  freeInt64Array(&r.start);
  freeInt64Array(&r.fill);
  freeIntArray(&r.cols);
  freeIntArray(&r.rowOf);
  freeDoubleArray(&r.vals);
}

// Works in two passes over the triplets, which may come in any row order: the first counts each
// row's entries, the second copies them to the offsets made from those counts. On -1 the arrays
// built so far stay with the caller.
template <class Excluded>
int64_t gatherCandidates(QBX_context *ctx, const CUTS_rootModel *md, RootRows &r, int64_t *total, Excluded excluded) {
  const int64_t m = md->numCons;
  auto timeUp = [&] { return md->timeLimitReached != nullptr && md->timeLimitReached(md->user) != 0; };
  auto need = [&](auto **slot, uint64_t count) {
    void *p = nullptr;
    if (tryAllocZeroed(ctx, &p, count, sizeof **slot) != 0) {
      releaseRootRows(r);
      abortOutOfMemory(ctx);
    }
    *slot = static_cast<std::remove_reference_t<decltype(*slot)>>(p);
  };
  need(&r.count, static_cast<uint64_t>(m));
  for (int64_t e = 0; e < md->nonzeros; ++e) {
    if (timeUp()) return -1;
    const int32_t i = md->jacRows[e], j = md->jacCols[e];
    if (i < 0 || i >= m || j < 0 || j >= md->numVars) continue;
    // A count of -1 is final: one excluded entry rules out the row, whatever entries follow.
    if (md->conTypes[i] != 1 || r.count[i] < 0) continue;
    if (excluded(j, md->jacValues[e]))
      r.count[i] = -1;
    else
      ++r.count[i];
  }
  need(&r.start, static_cast<uint64_t>(m));
  int64_t k = 0, nz = 0;
  for (int64_t i = 0; i < m; ++i) {
    // Counts 2, -1, 3 give starts 0, -1, 2 and a total of 5. Rows beyond the candidate limit also
    // keep -1, so later loops need to test only start.
    r.start[i] = -1;
    if (r.count[i] > 0 && k < kMaxCandidates) {
      r.start[i] = nz;
      nz += r.count[i];
      ++k;
    }
  }
  *total = nz;
  if (k == 0) return 0;
  need(&r.cols, static_cast<uint64_t>(nz));
  need(&r.vals, static_cast<uint64_t>(nz));
  need(&r.fill, static_cast<uint64_t>(m));
  for (int64_t e = 0; e < md->nonzeros; ++e) {
    if (timeUp()) return -1;
    const int32_t i = md->jacRows[e], j = md->jacCols[e];
    // The index tests must match those of the first pass; an entry accepted only here would run
    // over into the next row's segment.
    if (i < 0 || i >= m || j < 0 || j >= md->numVars || r.start[i] < 0) continue;
    r.cols[r.start[i] + r.fill[i]] = j;
    r.vals[r.start[i] + r.fill[i]] = md->jacValues[e];
    ++r.fill[i];
  }
  return k;
}

bool isIntegerVar(const CUTS_rootModel *md, int32_t j) { return md->varTypes[j] == 1 || md->varTypes[j] == 2; }

// The row reads a.x + constant, so callers subtract this from a bound before using it as a
// right-hand side for a.x.
double rowConstant(const CUTS_rootModel *md, int64_t i) {
  return md->conConstants != nullptr ? md->conConstants[i] : 0.0;
}

}  // namespace

// Only the upper side of each row is used. Both counts are zeroed first, so a caller that ignores
// a -1 still reads 0 cuts from 0 rows.
int CUTSderiveRootCliques(QBX_context *ctx, const CUTS_rootModel *md, int64_t *examined, int64_t *cuts) {
  *examined = 0;
  *cuts = 0;
  const int64_t m = md->numCons, n = md->numVars;
  if (m <= 0) return -1;
  RootRows r = {};
  int64_t nz = 0;
  const int64_t k = gatherCandidates(ctx, md, r, &nz, [&](int32_t j, double) { return !isIntegerVar(md, j); });
  if (k <= 0) {
    releaseRootRows(r);
    return k < 0 ? -1 : 0;
  }
  // The row list: candidate rows in row order, right-hand side the upper bound (less the row's
  // constant), sense 'L'; column types 1 for 0-1 columns; the point 0.5 on them.
  int32_t *starts = nullptr, *lengths = nullptr, *types = nullptr;
  double *rhs = nullptr, *x = nullptr, *lo = nullptr, *up = nullptr;
  char *senses = nullptr;
  int *oStarts = nullptr, *oLengths = nullptr, *oCols = nullptr;
  double *oCoefs = nullptr, *oRhs = nullptr;
  char *oSenses = nullptr;
  // Two kinds of ownership meet here: arrays made through the context go back through its helpers,
  // while the generator's output arrays are released with plain free.
  auto release = [&] {
    releaseRootRows(r);
    for (int32_t **p : {&starts, &lengths, &types}) freeIntArray(p);
    for (double **p : {&rhs, &x, &lo, &up}) freeDoubleArray(p);
    freeString(&senses);
    free(oStarts);
    free(oLengths);
    free(oCols);
    free(oCoefs);
    free(oRhs);
    free(oSenses);
  };
  auto need = [&](auto **slot, uint64_t count) {
    void *p = nullptr;
    if (tryAllocZeroed(ctx, &p, count, sizeof **slot) != 0) {
      release();
      abortOutOfMemory(ctx);
    }
    *slot = static_cast<std::remove_reference_t<decltype(*slot)>>(p);
  };
  need(&starts, static_cast<uint64_t>(k));
  need(&lengths, static_cast<uint64_t>(k));
  need(&rhs, static_cast<uint64_t>(k));
  // The extra zeroed element keeps the senses terminated as a string.
  need(&senses, static_cast<uint64_t>(k) + 1);
  need(&types, static_cast<uint64_t>(n));
  need(&x, static_cast<uint64_t>(n));
  need(&lo, static_cast<uint64_t>(n));
  need(&up, static_cast<uint64_t>(n));
  int64_t q = 0;
  for (int64_t i = 0; i < m; ++i) {
    if (r.start[i] < 0) continue;
    // q numbers the candidates without gaps, whereas r.start still has an entry for every model
    // row.
    starts[q] = static_cast<int32_t>(r.start[i]);
    lengths[q] = static_cast<int32_t>(r.fill[i]);
    const double u = md->conUpper[i];
    // An infinite bound is passed on unchanged, because subtracting a positive constant could
    // bring it below bndrange and make it look finite.
    rhs[q] = u < ctx->bndrange ? u - rowConstant(md, i) : u;
    senses[q] = 'L';
    ++q;
  }
  for (int64_t j = 0; j < n; ++j) {
    // Type 2 counts as 0-1 whatever its bounds; type 1 does so only when its bounds lie within [0,
    // 1].
    const bool zeroOne = md->varTypes[j] == 2 || (md->varTypes[j] == 1 && md->varLower[j] >= 0.0 && md->varUpper[j] <= 1.0);
    types[j] = zeroOne ? 1 : md->varTypes[j] - 1;
    x[j] = zeroOne ? 0.5 : md->varUpper[j];
    lo[j] = md->varLower[j];
    up[j] = md->varUpper[j];
  }
  *examined = k;
  const int64_t before = md->storeRows != nullptr ? md->storeRows(md->user) : 0;
  int count = 0, cnz = 0;
  const int res = CUTSgenerateClique(static_cast<int>(k), static_cast<int>(n), static_cast<int>(nz), starts, lengths,
                                     r.cols, kEps, ctx->bndrange, -1.0, r.vals, lo, up, rhs, senses, x, types, 0,
                                     &count, &cnz, &oStarts, &oLengths, &oCols, &oCoefs, &oRhs, &oSenses);
  int64_t added = 0;
  if (res == 1 && count > 0) {
    for (int c = 0; c < count; ++c) {
      if (appendRootRow(md, 5, oLengths[c], oCols + oStarts[c], oCoefs + oStarts[c], oRhs[c]) != 0) break;
      ++added;
    }
  }
  // The growth of the store replaces the local tally when it can be read, so rows that were
  // skipped as all zero are not counted.
  if (md->storeRows != nullptr) added = md->storeRows(md->user) - before;
  *cuts = added;
  if (md->stats != nullptr) md->stats[CUTS_FAMILY_CLIQUE].rootCuts = added;
  release();
  return 0;
}

// Takes each finite side of a row as a.x <= R with integer a. If every coefficient is even and R
// is odd, halving and rounding down cuts off fractional points: 2x + 2y <= 3 becomes x + y <= 1,
// which all integer points of the row satisfy.
void CUTSderiveRootZeroHalf(QBX_context *ctx, const CUTS_rootModel *md, int64_t *examined, int64_t *cuts) {
  *examined = 0;
  *cuts = 0;
  const int64_t m = md->numCons;
  if (m <= 0) return;
  auto timeUp = [&] { return md->timeLimitReached != nullptr && md->timeLimitReached(md->user) != 0; };
  RootRows r = {};
  int64_t nz = 0;
  // A row qualifies when every coefficient lies within 1e-15 of an integer on an integer
  // variable; the nearest integer is the coefficient used below.
  const int64_t k = gatherCandidates(ctx, md, r, &nz, [&](int32_t j, double v) {
    // Written as a negated comparison so that a NaN coefficient excludes the row as well.
    return !isIntegerVar(md, j) || !(fabs(v - nearbyint(v)) <= 1e-15);
  });
  if (k <= 0) {
    releaseRootRows(r);
    return;
  }
  *examined = k;
  const double inf = ctx->bndrange;
  const int64_t before = md->storeRows != nullptr ? md->storeRows(md->user) : 0;
  // One buffer of the longest candidate's length serves all rows and is refilled for each side.
  int64_t longest = 1;
  for (int64_t i = 0; i < m; ++i)
    if (r.start[i] >= 0 && r.fill[i] > longest) longest = r.fill[i];
  double *row = nullptr;
  if (tryAllocZeroed(ctx, reinterpret_cast<void **>(&row), static_cast<uint64_t>(longest), sizeof(double)) != 0) {
    releaseRootRows(r);
    abortOutOfMemory(ctx);
  }
  int64_t added = 0;
  bool stop = false;
  for (int64_t i = 0; i < m && !stop; ++i) {
    if (r.start[i] < 0) continue;
    // Running out of time here keeps the cuts already appended, unlike a timeout during gathering,
    // which yields none.
    if (timeUp()) break;
    const int64_t len = r.fill[i], s = r.start[i];
    const double c0 = rowConstant(md, i);
    for (int side = 0; side < 2 && !stop; ++side) {
      double R, sign;
      if (side == 0) {
        if (!(md->conLower[i] > -inf)) continue;
        sign = -1.0;
        // The lower side is negated into <= form: 2x >= 3 becomes -2x <= -3, and halving gives -x
        // <= floor(-1.5) = -2, that is x >= 2. Rounding R up can only loosen the row, so it stays
        // valid.
        R = ceil(-(md->conLower[i] - c0));
      } else {
        if (!(md->conUpper[i] < inf)) continue;
        sign = 1.0;
        R = ceil(md->conUpper[i] - c0);
      }
      for (int64_t q = 0; q < len; ++q) row[q] = sign * nearbyint(r.vals[s + q]);
      // The divisor takes |R|: with R itself a negative right-hand side (every lower side of a
      // row with a positive lower bound) would count as absent and the side could never cut.
      const double g = CUTSgcd(CUTSgcdOfArray(row, len), fabs(R));
      // Dividing by the common divisor can expose an odd right-hand side: 4x + 4y <= 6 has divisor
      // 2 and becomes 2x + 2y <= 3. With R = 0 the divisor comes from the coefficients alone and R
      // stays 0.
      if (g > 1.0) {
        for (int64_t q = 0; q < len; ++q) row[q] /= g;
        R /= g;
      }
      // With an even R, halving leaves nothing to round off, so the result would only repeat the
      // row.
      if (!(fabs(fmod(R, 2.0)) > kEps)) continue;
      bool even = true;
      for (int64_t q = 0; q < len; ++q)
        if (!(fabs(fmod(row[q], 2.0)) < kEps)) even = false;
      if (!even) continue;
      double biggest = 0.0;
      for (int64_t q = 0; q < len; ++q) {
        row[q] /= 2.0;
        biggest = fmax(biggest, fabs(row[q]));
      }
      // Stored zeros can make up a whole candidate row; it would pass the parity test but is no
      // cut.
      if (biggest == 0.0) continue;
      // A failed append ends both loops, and the cuts stored before it still count.
      if (appendRootRow(md, 3, len, r.cols + s, row, floor(R / 2.0)) != 0) stop = true;
      else ++added;
    }
  }
  freeDoubleArray(&row);
  releaseRootRows(r);
  if (md->storeRows != nullptr) added = md->storeRows(md->user) - before;
  *cuts = added;
  if (md->stats != nullptr) md->stats[CUTS_FAMILY_ZEROHALF].rootCuts = added;
}

// The families run in a fixed order on the same store, and each measures its own growth, so the
// counts do not overlap. e and k are reused from one family to the next. The flag is only ever
// raised here, hence the caller must clear it.
int CUTSderiveRootCuts(QBX_context *ctx, const CUTS_rootModel *md, int debug, FILE *debugFile,
                       void (*dump)(void *user, FILE *file, const char *title), int *poolsNeeded) {
  const bool dumping = debug == 1 && dump != nullptr;
  int64_t e = 0, k = 0;
  if (ctx->mip_knapsack == 1 || ctx->mip_knapsack == 3) {
    CUTSaddKnapsack(ctx, md, debug, debugFile, &e, &k);
    if (k > 0) *poolsNeeded = 1;
    report(ctx, "knapsack cover", k, e);
    if (dumping) dump(md->user, debugFile, "Cuts after knapsack");
  }
  if (ctx->mip_clique == 1 || ctx->mip_clique == 3) {
    CUTSderiveRootCliques(ctx, md, &e, &k);
    if (k > 0) *poolsNeeded = 1;
    report(ctx, "clique cut", k, e);
    if (dumping) dump(md->user, debugFile, "Cuts after clique");
  }
  if (ctx->mip_zerohalf == 1 || ctx->mip_zerohalf == 3) {
    CUTSderiveRootZeroHalf(ctx, md, &e, &k);
    // Zero-half rows set the flag too: without it the tree search may leave the rows it logged
    // unused when they are the only root cuts.
    if (k > 0) *poolsNeeded = 1;
    report(ctx, "zero-half cut", k, e);
    if (dumping) dump(md->user, debugFile, "Cuts after ZeroHalf");
  }
  // For the three family options, 2 means at nodes only and 3 means root and nodes; for mip_mir
  // the value 1 counts as work at nodes.
  const bool atNodes = ctx->mip_zerohalf == 2 || ctx->mip_zerohalf == 3 || ctx->mip_knapsack == 2 ||
                       ctx->mip_knapsack == 3 || ctx->mip_mir == 1 || ctx->mip_clique == 2 || ctx->mip_clique == 3;
  if (atNodes && *poolsNeeded == 0) {
    bool linear = false;
    // The scan stops at the first linear row, and it is skipped altogether once a root family has
    // raised the flag.
    for (int64_t i = 0; i < md->numCons && !linear; ++i) linear = md->conTypes[i] == 1;
    if (linear) {
      *poolsNeeded = 1;
      return 0;
    }
  }
  // This setting needs the pools even when the model has no linear row.
  if (ctx->mip_mir == 2) *poolsNeeded = 1;
  return 0;
}
