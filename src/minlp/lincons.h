// The linear-row store of the mixed-integer solver: the rows it adds to the model (root cuts, the
// master rows of the hybrid method), each with a lower and an upper bound, their coefficients as
// a coordinate list, and beside them one entry per added cut that says where the cut's row and
// coefficients lie and carries its hash key. Entries form one chain from the newest back to the
// first. The store holds none of the model's own rows.
//
// Memory comes from the context's allocators. Every growth allocates the new block before it
// releases the old one, so a failure (-503, a jump to the context's protected call) leaves the
// store with its old rows, nonzeros and entries. Arrays keep geometric headroom, so appending one
// row at a time costs amortised constant time per row; the counts always give the live sizes.
//
// Changing operations validate their input before they change anything: a negative count gives
// -526, a missing array -517, a row index outside the rows given -510, a column outside [0, n)
// -528, a non-finite coefficient -507 and a NaN bound -513, each with an "ERROR: " line through
// the context's message routine; the store is then unchanged.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"

struct MINLP_linconsEntry {
  int64_t firstRow;       // the store's row count when the entry was made: the cut's row
  int64_t rowIndexStart;  // the store's nonzero count then (64-bit, like the count itself)
  int64_t columnStart;
  int64_t valueStart;
  int32_t length;         // the cut's nonzeros, as given
  int32_t kind;           // the cut family, as given (not interpreted)
  int32_t previous;       // the entry that was newest before this one, -1 for the first
  int32_t index;          // this entry's own index
  int64_t hashKey;        // -1 until LINCONSsetRowHashKey
};

struct MINLP_lincons {
  QBX_context *context;
  int32_t numCons;        // m of the model at creation
  int32_t numVars;        // n of the model at creation; every column lies in [0, n)
  int32_t numRows;
  int64_t numNonzeros;
  double *rowLower;       // [numRows]
  double *rowUpper;       // [numRows]
  int32_t *rowIndex;      // [numNonzeros], rows of the store
  int32_t *colIndex;      // [numNonzeros], variables of the model
  double *values;         // [numNonzeros]
  MINLP_linconsEntry *entries;  // entryCapacity entries
  int32_t entryCapacity;  // 100 at creation
  int32_t entryGrowth;    // 100
  int32_t numEntries;
  int32_t lastEntry;      // index of the newest entry, -1 while there is none
};

// Makes an empty store in *slot (which must be empty). The record is in *slot before its entry
// array is made, so after a jump for memory LINCONSfree(slot) releases whatever was made.
void LINCONScreate(int32_t n, int32_t m, QBX_context *ctx, MINLP_lincons **slot);
// Releases the store and nulls the slot; a null slot or store is ignored.
void LINCONSfree(MINLP_lincons **slot);

// Appends r rows (bounds lower/upper) and k nonzeros whose row indices count from the first new
// row. 0, or a refusal code with nothing changed.
int LINCONSappendRows(int32_t r, const double *lower, const double *upper, int64_t k, const int32_t *rowIdx,
                      const int32_t *colIdx, const double *vals, MINLP_lincons *store);
// Replaces every row and nonzero; stored row index = given index - firstRow (must lie in [0, r)).
// Entries stay as they are. 0, or a refusal code with nothing changed.
int LINCONSsetRows(int32_t r, int32_t firstRow, const double *lower, const double *upper, int64_t k,
                   const int32_t *rowIdx, const int32_t *colIdx, const double *vals, MINLP_lincons *store);
// Makes the entry of a cut about to be appended (length >= 0); returns its index, or -526.
int32_t LINCONSnewRowEntry(MINLP_lincons *store, int32_t kind, int32_t length);
// Sets the entry's hash key to the row hash of the coefficients. A row whose largest value is 0
// gets the key -1 and the line "ERROR : Max value in cut data is 0." through the message routine.
// 0, or -510 for an unknown entry, -526 for a negative length, -517 for a missing array.
int LINCONSsetRowHashKey(MINLP_lincons *store, int32_t entry, int32_t length, const int32_t *colIdx,
                         const double *vals);
// The whole calling order for one cut (entry, row, hash key), with every allocation made before
// anything changes: returns the entry index, or a refusal code with nothing changed.
int32_t LINCONSaddCut(MINLP_lincons *store, int32_t kind, int32_t length, const int32_t *colIdx, const double *vals,
                      double lower, double upper);

int32_t LINCONSgetNumRows(const MINLP_lincons *store);
int64_t LINCONSgetNumNonzeros(const MINLP_lincons *store);

// Writes the rows at row offset o and the nonzeros at nonzero offset p of the caller's arrays:
// type[o+i] = 1 (linear), lower/upper[o+i] the row's bounds, rowIdx[p+j] = o + row, colIdx[p+j]
// = column. 0, or -526 for a negative offset, -510 when o + rows exceeds the 32-bit range, -517
// for a missing array that would be written.
int LINCONScopyRowsTo(const MINLP_lincons *store, int32_t o, int64_t p, int32_t *types, double *lower,
                      double *upper, int32_t *rowIdx, int32_t *colIdx);
// out[p+j] = value j. 0, -526 or -517 as above.
int LINCONScopyValuesTo(const MINLP_lincons *store, int64_t p, double *out);
// activities[i] = row i times x, one pass, no allocation (safe for concurrent readers). 0 or -517.
int LINCONSmultiply(const MINLP_lincons *store, const double *x, double *activities);
// Writes the store as text to file, or through the context's message routine when file is null.
void LINCONSdump(FILE *file, const MINLP_lincons *store, const char *title);

const MINLP_linconsEntry *LINCONSgetLastEntry(const MINLP_lincons *store);
const MINLP_linconsEntry *LINCONSgetEntry(const MINLP_lincons *store, int32_t index);  // null when unknown
const double *LINCONSgetLowerBounds(const MINLP_lincons *store);
const double *LINCONSgetUpperBounds(const MINLP_lincons *store);
const int32_t *LINCONSgetColumns(const MINLP_lincons *store);
const double *LINCONSgetValues(const MINLP_lincons *store);

int64_t LINCONSentryRow(const MINLP_linconsEntry *entry);
int64_t LINCONSentryColumnStart(const MINLP_linconsEntry *entry);
int64_t LINCONSentryValueStart(const MINLP_linconsEntry *entry);
int32_t LINCONSentryLength(const MINLP_linconsEntry *entry);
int32_t LINCONSentryPrevious(const MINLP_linconsEntry *entry);
int64_t LINCONSentryHashKey(const MINLP_linconsEntry *entry);
