/*
 * Keeps a growing set of linear rows as two bound arrays plus a list of (row, column, value)
 * triplets, and a chain of entry records that say where each cut's row and coefficients begin.
 * Rows arrive in blocks or one cut at a time, and leave as copies, as a product with a point, as a
 * text dump or through read-only pointers. Routines that store rows check the whole input first,
 * then reserve memory, then write, and raise the counts last, so a refused call changes nothing.
 * The counts say how much of each array is live. Triplets stay in arrival order, unsorted, with
 * duplicates unmerged.
 */
#include "minlp/lincons.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "linalg/row_hash.h"
#include "minlp/dump_text.h"
#include "model/grow.h"

// Serves as both the initial capacity of the entry block and the amount added at each growth.
static const int32_t kEntryStep = 100;

// Prints the refusal line(s) and returns code; nothing is changed.
static int refuse(QBX_context *ctx, int code, const char *format, ...) __attribute__((format(printf, 3, 4)));
static int refuse(QBX_context *ctx, int code, const char *format, ...) {
  // vsnprintf cuts a longer message at 511 characters plus the terminating zero, so the buffer
  // bounds the text whatever the arguments are.
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  printMessage(ctx, "ERROR: Linear row store: %s\n", line);
  return code;
}

// Checks a block of rows and nonzeros as LINCONSappendRows and LINCONSsetRows receive them:
// row indices minus base must lie in [0, r).
static int checkRows(const MINLP_lincons *store, int32_t r, int64_t base, const double *lower, const double *upper,
                     int64_t k, const int32_t *rowIdx, const int32_t *colIdx, const double *vals) {
  // The counts are tested first because the loops below rely on them. Null arrays are accepted
  // when their count is 0. Bounds may be infinite but not NaN, while coefficients must be finite.
  QBX_context *ctx = store->context;
  if (r < 0) return refuse(ctx, QB_RC_INVALID_COUNT, "negative row count %d.", r);
  if (k < 0) return refuse(ctx, QB_RC_INVALID_COUNT, "negative nonzero count %lld.", static_cast<long long>(k));
  if (r > 0 && (lower == nullptr || upper == nullptr))
    return refuse(ctx, QB_RC_NULL_ARGUMENT, "missing row bounds.");
  if (k > 0 && (rowIdx == nullptr || colIdx == nullptr || vals == nullptr))
    return refuse(ctx, QB_RC_NULL_ARGUMENT, "missing nonzero arrays.");
  for (int32_t i = 0; i < r; ++i)
    if (isnan(lower[i]) || isnan(upper[i]))
      return refuse(ctx, QB_RC_INVALID_CON_BOUND, "bound of row %d is undefined.", i);
  for (int64_t j = 0; j < k; ++j) {
    // The subtraction is done in 64 bits so that no pair of 32-bit values can wrap. With base 10
    // and r 3, index 12 gives row 2 and passes, while 13 gives 3 and is refused. When r is 0 no
    // index can pass, so nonzeros without rows are refused too. The message shows the index as the
    // caller gave it, not the shifted one.
    const int64_t row = static_cast<int64_t>(rowIdx[j]) - base;
    if (row < 0 || row >= r)
      return refuse(ctx, QB_RC_CON_INDEX_OUT_OF_RANGE, "row index %d of nonzero %lld is outside the %d rows given.",
                    rowIdx[j], static_cast<long long>(j), r);
    if (colIdx[j] < 0 || colIdx[j] >= store->numVars)
      return refuse(ctx, QB_RC_VAR_INDEX_OUT_OF_RANGE, "column index %d of nonzero %lld is outside [0, %d).",
                    colIdx[j], static_cast<long long>(j), store->numVars);
    if (!isfinite(vals[j]))
      return refuse(ctx, QB_RC_INVALID_CON_DATA, "coefficient %lld (row %d, column %d) is undefined.",
                    static_cast<long long>(j), rowIdx[j], colIdx[j]);
  }
  return 0;
}

// Makes the row arrays hold rows and the nonzero arrays nnz elements, keeping the live ones.
// A count beyond the store's index range counts as exhausted memory (-503, store unchanged).
static void reserveRows(MINLP_lincons *s, int64_t rows, int64_t nnz) {
  QBX_context *ctx = s->context;
  // Row numbers are stored as 32-bit integers, so the row total must fit that type before anything
  // is grown. The counts themselves are left to the callers, which raise them once the data is
  // written.
  if (rows > INT32_MAX || nnz < 0) abortOutOfMemory(ctx);
  growDoubles(ctx, &s->rowLower, static_cast<uint64_t>(s->numRows), static_cast<uint64_t>(rows));
  growDoubles(ctx, &s->rowUpper, static_cast<uint64_t>(s->numRows), static_cast<uint64_t>(rows));
  const uint64_t used = static_cast<uint64_t>(s->numNonzeros);
  growInts(ctx, &s->rowIndex, used, static_cast<uint64_t>(nnz));
  growInts(ctx, &s->colIndex, used, static_cast<uint64_t>(nnz));
  growDoubles(ctx, &s->values, used, static_cast<uint64_t>(nnz));
}

// Makes room for one more entry under the growth rule (capacity grows by the step once the
// entries reach capacity - 1); the block itself keeps geometric headroom.
static void reserveEntry(MINLP_lincons *s) {
  // One slot is kept spare: with capacity 100, entries 0 to 98 fit without growth, and the request
  // made at 99 entries raises the capacity to 200. After this call numEntries is below
  // entryCapacity - 1, so a second call before the next entry returns at once.
  if (s->numEntries < s->entryCapacity - 1) return;
  if (s->entryCapacity > INT32_MAX - s->entryGrowth) abortOutOfMemory(s->context);
  const int32_t capacity = s->entryCapacity + s->entryGrowth;
  growKeep<MINLP_linconsEntry>(s->context, &s->entries, static_cast<uint64_t>(s->numEntries),
                               static_cast<uint64_t>(capacity), allocRecord<MINLP_linconsEntry>,
                               freeRecord<MINLP_linconsEntry>);
  s->entryCapacity = capacity;
}

void LINCONScreate(int32_t n, int32_t m, QBX_context *ctx, MINLP_lincons **slot) {
  // The record is placed in the caller's slot before the entry block is allocated, so it can still
  // be reached through the slot if that second allocation fails. The row and nonzero counts and
  // the array pointers are not set here; later calls depend on the record arriving zeroed.
  allocRecord(ctx, slot);
  MINLP_lincons *s = *slot;
  s->context = ctx;
  s->numVars = n;
  s->numCons = m;
  s->entryGrowth = kEntryStep;
  // -1 marks an empty chain. The first entry copies it into its previous field, which ends a
  // backward walk.
  s->lastEntry = -1;
  allocRecord(ctx, &s->entries, static_cast<uint64_t>(kEntryStep));
  s->entryCapacity = kEntryStep;
}

void LINCONSfree(MINLP_lincons **slot) {
  if (slot == nullptr || *slot == nullptr) return;
  MINLP_lincons *s = *slot;
  // The arrays go first because their pointers live in the record released last.
  freeDoubleArray(&s->rowLower);
  freeDoubleArray(&s->rowUpper);
  freeIntArray(&s->rowIndex);
  freeIntArray(&s->colIndex);
  freeDoubleArray(&s->values);
  freeRecord(&s->entries);
  freeRecord(slot);
}

int LINCONSappendRows(int32_t r, const double *lower, const double *upper, int64_t k, const int32_t *rowIdx,
                      const int32_t *colIdx, const double *vals, MINLP_lincons *store) {
  if (store == nullptr) return QB_RC_NULL_ARGUMENT;
  // Base 0 means the block numbers its rows from 0, whatever the store already holds.
  int rc = checkRows(store, r, 0, lower, upper, k, rowIdx, colIdx, vals);
  if (rc != 0) return rc;
  // Tested by subtraction, since the sum itself could overflow before a comparison saw it.
  if (k > INT64_MAX - store->numNonzeros) abortOutOfMemory(store->context);
  reserveRows(store, static_cast<int64_t>(store->numRows) + r, store->numNonzeros + k);
  const int32_t rows = store->numRows;
  const int64_t nnz = store->numNonzeros;
  if (r > 0) {
    memcpy(store->rowLower + rows, lower, static_cast<size_t>(r) * sizeof(double));
    memcpy(store->rowUpper + rows, upper, static_cast<size_t>(r) * sizeof(double));
  }
  for (int64_t j = 0; j < k; ++j) {
    // Block-relative rows move behind the existing ones: with 5 rows stored, index 2 becomes row
    // 7.
    store->rowIndex[nnz + j] = rowIdx[j] + rows;
    store->colIndex[nnz + j] = colIdx[j];
    store->values[nnz + j] = vals[j];
  }
  store->numRows = rows + r;
  store->numNonzeros = nnz + k;
  return 0;
}

int LINCONSsetRows(int32_t r, int32_t firstRow, const double *lower, const double *upper, int64_t k,
                   const int32_t *rowIdx, const int32_t *colIdx, const double *vals, MINLP_lincons *store) {
  if (store == nullptr) return QB_RC_NULL_ARGUMENT;
  // Here the caller's row numbers start at firstRow, and the store keeps them from 0. The new
  // block replaces all rows instead of being added to them.
  int rc = checkRows(store, r, firstRow, lower, upper, k, rowIdx, colIdx, vals);
  if (rc != 0) return rc;
  // Arrays never shrink; they grow (keeping the old rows until the copy) only when needed.
  reserveRows(store, r > store->numRows ? r : store->numRows, k > store->numNonzeros ? k : store->numNonzeros);
  // memmove: a caller may hand back the store's own arrays.
  if (r > 0) {
    memmove(store->rowLower, lower, static_cast<size_t>(r) * sizeof(double));
    memmove(store->rowUpper, upper, static_cast<size_t>(r) * sizeof(double));
  }
  if (k > 0) {
    memmove(store->colIndex, colIdx, static_cast<size_t>(k) * sizeof(int32_t));
    memmove(store->values, vals, static_cast<size_t>(k) * sizeof(double));
  }
  // Each element is read before the same position is written, so this also works in place when
  // rowIdx is the store's own array. With firstRow 10, index 12 is stored as 2.
  for (int64_t j = 0; j < k; ++j) store->rowIndex[j] = static_cast<int32_t>(static_cast<int64_t>(rowIdx[j]) - firstRow);
  store->numRows = r;
  store->numNonzeros = k;
  return 0;
}

int32_t LINCONSnewRowEntry(MINLP_lincons *store, int32_t kind, int32_t length) {
  if (store == nullptr) return QB_RC_NULL_ARGUMENT;
  if (length < 0) return refuse(store->context, QB_RC_INVALID_COUNT, "negative cut length %d.", length);
  reserveEntry(store);
  MINLP_linconsEntry *e = &store->entries[store->numEntries];
  // The positions are the current counts, so the entry must be made before its row is written and
  // counted. One nonzero count serves all three starts because the row, column and value arrays
  // run in parallel. The length is taken from the caller; no coefficients are looked at here.
  e->firstRow = store->numRows;
  e->rowIndexStart = store->numNonzeros;
  e->columnStart = store->numNonzeros;
  e->valueStart = store->numNonzeros;
  e->length = length;
  e->kind = kind;
  e->previous = store->lastEntry;
  e->index = store->numEntries;
  // -1 stands for a key not computed yet; LINCONSsetRowHashKey replaces it.
  e->hashKey = -1;
  store->lastEntry = e->index;
  store->numEntries += 1;
  return e->index;
}

int LINCONSsetRowHashKey(MINLP_lincons *store, int32_t entry, int32_t length, const int32_t *colIdx,
                         const double *vals) {
  if (store == nullptr) return QB_RC_NULL_ARGUMENT;
  QBX_context *ctx = store->context;
  if (entry < 0 || entry >= store->numEntries)
    return refuse(ctx, QB_RC_CON_INDEX_OUT_OF_RANGE, "no entry %d (there are %d).", entry, store->numEntries);
  if (length < 0) return refuse(ctx, QB_RC_INVALID_COUNT, "negative cut length %d.", length);
  if (length > 0 && (colIdx == nullptr || vals == nullptr))
    return refuse(ctx, QB_RC_NULL_ARGUMENT, "missing cut coefficients.");
  int maxIsZero = 0;
  // The key is computed from the arrays passed in, not from the stored coefficients, so the caller
  // must hand over the data that belongs to this entry. A zero maximum only prints a message: the
  // key is still stored and the call still succeeds.
  const uint64_t key = hashCutRowQuiet(length, colIdx, vals, &maxIsZero);
  if (maxIsZero) printMessage(ctx, "ERROR : Max value in cut data is 0.\n");
  store->entries[entry].hashKey = static_cast<int64_t>(key);
  return 0;
}

int32_t LINCONSaddCut(MINLP_lincons *store, int32_t kind, int32_t length, const int32_t *colIdx, const double *vals,
                      double lower, double upper) {
  if (store == nullptr) return QB_RC_NULL_ARGUMENT;
  if (length < 0) return refuse(store->context, QB_RC_INVALID_COUNT, "negative cut length %d.", length);
  if (length > 0 && (colIdx == nullptr || vals == nullptr))
    return refuse(store->context, QB_RC_NULL_ARGUMENT, "missing cut coefficients.");
  // The row's indices are all 0: check them as the append will, without a scratch array.
  for (int32_t j = 0; j < length; ++j) {
    if (colIdx[j] < 0 || colIdx[j] >= store->numVars)
      return refuse(store->context, QB_RC_VAR_INDEX_OUT_OF_RANGE, "column index %d of nonzero %d is outside [0, %d).",
                    colIdx[j], j, store->numVars);
    if (!isfinite(vals[j]))
      return refuse(store->context, QB_RC_INVALID_CON_DATA, "coefficient %d (column %d) is undefined.", j, colIdx[j]);
  }
  if (isnan(lower) || isnan(upper)) return refuse(store->context, QB_RC_INVALID_CON_BOUND, "cut bound is undefined.");
  // From here on the input is accepted. As an example, take a store of 5 rows and 12 nonzeros and
  // a cut of length 3: the entry gets first row 5 and start 12, the coefficients fill positions 12
  // to 14, and the counts end at 6 and 15. A cut of length 0 still adds a row with bounds but no
  // coefficients.
  if (store->numNonzeros > INT64_MAX - length) abortOutOfMemory(store->context);
  reserveRows(store, static_cast<int64_t>(store->numRows) + 1, store->numNonzeros + length);
  // Reserved ahead of LINCONSnewRowEntry, whose own reservation then finds room. Running out of
  // memory inside that call, after other state had changed, could leave an entry and its row out
  // of step.
  reserveEntry(store);
  // Nothing below allocates.
  const int32_t id = LINCONSnewRowEntry(store, kind, length);
  // Both counts still have the values the entry has just recorded, so the row lands where the
  // entry points.
  const int32_t row = store->numRows;
  const int64_t nnz = store->numNonzeros;
  store->rowLower[row] = lower;
  store->rowUpper[row] = upper;
  for (int32_t j = 0; j < length; ++j) {
    store->rowIndex[nnz + j] = row;
    store->colIndex[nnz + j] = colIdx[j];
    store->values[nnz + j] = vals[j];
  }
  store->numRows = row + 1;
  store->numNonzeros = nnz + length;
  // The result can be ignored: the entry was just made, and the length and arrays were checked
  // above.
  LINCONSsetRowHashKey(store, id, length, colIdx, vals);
  return id;
}

int32_t LINCONSgetNumRows(const MINLP_lincons *store) { return store != nullptr ? store->numRows : 0; }
int64_t LINCONSgetNumNonzeros(const MINLP_lincons *store) { return store != nullptr ? store->numNonzeros : 0; }

// Checks the offsets and arrays of a copy out of the store.
static int checkCopy(const MINLP_lincons *store, int64_t o, int64_t p, bool rowsMissing, bool nonzerosMissing) {
  QBX_context *ctx = store->context;
  if (o < 0 || p < 0) return refuse(ctx, QB_RC_INVALID_COUNT, "negative copy offset.");
  // The sum is 64-bit. Keeping it within INT32_MAX means that every shifted row number written by
  // the copy fits a 32-bit integer.
  if (o + store->numRows > INT32_MAX)
    return refuse(ctx, QB_RC_CON_INDEX_OUT_OF_RANGE, "row offset %lld leaves the 32-bit index range.",
                  static_cast<long long>(o));
  if ((store->numRows > 0 && rowsMissing) || (store->numNonzeros > 0 && nonzerosMissing))
    return refuse(ctx, QB_RC_NULL_ARGUMENT, "missing output array.");
  return 0;
}

int LINCONScopyRowsTo(const MINLP_lincons *store, int32_t o, int64_t p, int32_t *types, double *lower,
                      double *upper, int32_t *rowIdx, int32_t *colIdx) {
  if (store == nullptr) return QB_RC_NULL_ARGUMENT;
  int rc = checkCopy(store, o, p, types == nullptr || lower == nullptr || upper == nullptr,
                     rowIdx == nullptr || colIdx == nullptr);
  if (rc != 0) return rc;
  // The caller's arrays need room for o plus the row count and p plus the nonzero count.
  for (int32_t i = 0; i < store->numRows; ++i) {
    lower[o + i] = store->rowLower[i];
    upper[o + i] = store->rowUpper[i];
    types[o + i] = 1;
  }
  for (int64_t j = 0; j < store->numNonzeros; ++j) {
    // Row numbers shift by o while positions shift by p: with o = 4 and p = 20, a first nonzero in
    // row 2 is written to position 20 as row 6. Columns stay as they are, since they refer to the
    // same variables.
    rowIdx[p + j] = o + store->rowIndex[j];
    colIdx[p + j] = store->colIndex[j];
  }
  return 0;
}

int LINCONScopyValuesTo(const MINLP_lincons *store, int64_t p, double *out) {
  if (store == nullptr) return QB_RC_NULL_ARGUMENT;
  // No row array takes part, so the row offset is 0 and no row output can be missing. Called with
  // the p given to LINCONScopyRowsTo, the values line up with the indices written there.
  int rc = checkCopy(store, 0, p, false, out == nullptr);
  if (rc != 0) return rc;
  if (store->numNonzeros > 0) memcpy(out + p, store->values, static_cast<size_t>(store->numNonzeros) * sizeof(double));
  return 0;
}

int LINCONSmultiply(const MINLP_lincons *store, const double *x, double *activities) {
  if (store == nullptr) return QB_RC_NULL_ARGUMENT;
  if ((store->numRows > 0 && activities == nullptr) || (store->numNonzeros > 0 && x == nullptr))
    return QB_RC_NULL_ARGUMENT;  // read-only and called from evaluations: no message
  // Clearing first gives rows without nonzeros the activity 0 and lets the triplets be summed in
  // any order. Duplicates add up: 2 and 3 at the same row and column with x = 4 contribute 20.
  for (int32_t i = 0; i < store->numRows; ++i) activities[i] = 0.0;
  for (int64_t j = 0; j < store->numNonzeros; ++j) activities[store->rowIndex[j]] += store->values[j] * x[store->colIndex[j]];
  return 0;
}

void LINCONSdump(FILE *file, const MINLP_lincons *store, const char *title) {
  if (store == nullptr) return;
  QBX_context *ctx = store->context;
  // A bound at or beyond this magnitude counts as absent. A row with no lower bound takes the last
  // form below, even if its upper bound is absent too.
  const double inf = ctx->bndrange;
  dumpWrite(ctx, file, "--- BEGIN DUMP of MINLP linear constraints -----------\n");
  if (title != nullptr && title[0] != '\0') dumpWrite(ctx, file, "%s\n", title);
  dumpWrite(ctx, file, "  Number of variables   = %d\n", store->numVars);
  dumpWrite(ctx, file, "  Number of constraints = %d\n", store->numRows);
  for (int32_t i = 0; i < store->numRows; ++i) {
    const double lo = store->rowLower[i], up = store->rowUpper[i];
    const long long row = i;
    if (lo > -inf && up < inf)
      dumpWrite(ctx, file, "  %24.16e <= c[%lld] <= %24.16e\n", lo, row, up);
    else if (lo > -inf)
      dumpWrite(ctx, file, "  %24.16e <= c[%lld]\n", lo, row);
    else
      dumpWrite(ctx, file, "                              c[%lld] <= %24.16e\n", row, up);
  }
  dumpWrite(ctx, file, "  Number of nonzeroes = %lld\n", static_cast<long long>(store->numNonzeros));
  for (int64_t j = 0; j < store->numNonzeros; ++j)
    dumpWrite(ctx, file, "  jac[%4d,%4d] = %24.16e\n", store->rowIndex[j], store->colIndex[j], store->values[j]);
  dumpWrite(ctx, file, "---   END DUMP of MINLP linear constraints -----------\n");
  dumpFlush(file);
}

// The result points into the entry block, which may move when it grows, so it should not be kept
// across a call that adds an entry.
const MINLP_linconsEntry *LINCONSgetLastEntry(const MINLP_lincons *store) {
  if (store == nullptr || store->lastEntry < 0) return nullptr;
  return &store->entries[store->lastEntry];
}
// An index of -1 gives null, so a backward walk can feed LINCONSentryPrevious straight into this
// function and stop on null.
const MINLP_linconsEntry *LINCONSgetEntry(const MINLP_lincons *store, int32_t index) {
  if (store == nullptr || index < 0 || index >= store->numEntries) return nullptr;
  return &store->entries[index];
}
// These four return the store's own arrays, which a later append or replacement may move. The live
// lengths come from LINCONSgetNumRows and LINCONSgetNumNonzeros.
const double *LINCONSgetLowerBounds(const MINLP_lincons *store) { return store != nullptr ? store->rowLower : nullptr; }
const double *LINCONSgetUpperBounds(const MINLP_lincons *store) { return store != nullptr ? store->rowUpper : nullptr; }
const int32_t *LINCONSgetColumns(const MINLP_lincons *store) { return store != nullptr ? store->colIndex : nullptr; }
const double *LINCONSgetValues(const MINLP_lincons *store) { return store != nullptr ? store->values : nullptr; }

// The entry accessors need a non-null entry, so test the result of the two lookups above first.
// The row indexes the bound arrays; the column and value starts index the nonzero arrays.
int64_t LINCONSentryRow(const MINLP_linconsEntry *entry) { return entry->firstRow; }
int64_t LINCONSentryColumnStart(const MINLP_linconsEntry *entry) { return entry->columnStart; }
int64_t LINCONSentryValueStart(const MINLP_linconsEntry *entry) { return entry->valueStart; }
int32_t LINCONSentryLength(const MINLP_linconsEntry *entry) { return entry->length; }
int32_t LINCONSentryPrevious(const MINLP_linconsEntry *entry) { return entry->previous; }
int64_t LINCONSentryHashKey(const MINLP_linconsEntry *entry) { return entry->hashKey; }
