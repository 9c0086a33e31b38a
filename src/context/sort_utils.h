// Sorting and numeric utilities used across the solver: quicksorts with an optional companion
// array, stable counting sorts that report their permutation, the sort of coordinate triples
// that builds merged derivative structures, tolerance comparisons, the integrality test, the
// portable random generator and a bounded int stack.
#pragma once

#include <stdint.h>

#include "context/context.h"

// ---- quicksorts: ascending, in place, unstable, on the inclusive range lo..hi (lo > hi or a
//      single entry sorts nothing). Companions (the *Idx forms) move with their keys.
//      Stack depth stays logarithmic and time O(n log n) whatever the input.
void quickSortDoubleIdx(double *keys, int *idx, int lo, int hi);
void quickSortIntIdx(int *keys, int *idx, int lo, int hi);
void quickSortDouble(double *keys, int lo, int hi);
void quickSortInt(int *keys, int lo, int hi);

// One partition step with pivot keys[lo] (lo < hi): afterwards every key of lo..split is <= the
// pivot and every key of split+1..hi is >= it; lo <= split < hi.
int partitionDoubleIdx(double *keys, int *idx, int lo, int hi);
int partitionIntIdx(int *keys, int *idx, int lo, int hi);
int partitionDouble(double *keys, int lo, int hi);
int partitionInt(int *keys, int lo, int hi);

// ---- counting sorts: stable. sorted[t] is the t-th key in ascending order and perm[t] the
//      input index of that key; counts is caller work space of nb entries. Keys must lie in
//      1..nb (OneBased, Long) or 0..nb-1 (Int, IntLong).
void countingSortLong(QBX_context *ctx, const int64_t *keys, int64_t *sorted, int64_t *perm, int64_t *counts,
                      int64_t nb, int64_t n);
void countingSortIntOneBased(QBX_context *ctx, const int *keys, int *sorted, int *perm, int *counts, int nb, int n);
void countingSortInt(const int *keys, int *sorted, int *perm, int *counts, int nb, int n);
// perm may be null: then only the sorted keys are written.
void countingSortIntLong(const int *keys, int *sorted, int64_t *perm, int64_t *counts, int64_t nb, int64_t n);

// ---- coordinate triples: order by row, then column; triples with equal row and column keep
//      their input order. perm[i] receives the sorted position of input triple i. With merge
//      set, triples with equal row and column are summed into the first (values required to
//      sum; without values the duplicates are only dropped) and *count becomes the number kept;
//      perm still refers to the positions before merging. Work space comes from the context's
//      allocators (a failure jumps back with -503).
void sortTriplets(QBX_context *ctx, int merge, int numRows, int numCols, int64_t *count, int *rows, int *cols,
                  double *values, int64_t *perm);
// The same ordered by column, then row.
void sortTripletsByColumn(QBX_context *ctx, int merge, int numRows, int numCols, int64_t *count, int *rows,
                          int *cols, double *values, int64_t *perm);

// ---- tests and numbers
int isSortedInt(int count, const int *values);           // 1 when non-decreasing
int isSortedLong(int64_t count, const int64_t *values);
// Number (0, 1 or 2) of the tests |a-b| <= |a|*t and |a-b| <= |b|*t that hold, t = max(tol,
// 2^-52); nonzero means equal within tol. NaN in a or b gives 0.
int approxEqual(double a, double b, double tol);
// The same with max(1,|a|) and max(1,|b|) in place of |a| and |b|.
int approxEqualFloor1(double a, double b, double tol);
// 1 and the integer in *result when x lies within tol of floor(x) (tested first) or ceil(x);
// 0 otherwise, *result untouched. The integer is held in a double: integer variables may take
// values far beyond the int range (every double from 2^52 on is an integer).
int nearestIntegralValue(double *result, double tol, double x);
// The same with the integer as an int: values whose integer does not fit an int give 0.
int nearestIntegerWithin(int *result, double tol, double x);
// x rounded to the nearest integer (ties to even); saturates at the int range, NaN gives 0.
int roundToInt(double x);
// state <- (state * 31415821 + 1) mod 100000000; returns state / 1e8, in [0, 1). The same seed
// gives the same sequence everywhere. A negative state is first taken modulo 1e8.
double portableRandom(int *state);
// y[i] = d[i] * x[i] for i < n.
void multiplyDiagonal(QBX_context *ctx, int n, const double *d, const double *x, double *y);

// ---- bounded int stack
struct QBX_intStack {
  QBX_context *owner;
  int *values;
  int capacity;
  int top;  // index of the top entry, -1 when empty
};
QBX_intStack *newIntStack(QBX_context *ctx, int capacity);  // allocates; a failure jumps back
void freeIntStack(QBX_intStack *stack);                      // null does nothing
int pushIntStack(int value, QBX_intStack *stack);            // 0; -1 when full; -2 for null
int popIntStack(QBX_intStack *stack);                        // top value; -1 when empty; -2 for null
int intStackSize(const QBX_intStack *stack);                 // entries held (0 for null)
