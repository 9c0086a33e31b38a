// Hash keys of sparse rows, for finding duplicate rows quickly: the key does not depend on the
// order of the entries, and rows that are positive multiples of each other share it (values are
// compared by sign, binary exponent and the top 15 mantissa bits after scaling by the row's
// largest value). Different rows may share a key; callers compare the rows themselves.
#pragma once

#include <stdint.h>

// 32-bit key of one double: (top 15 mantissa bits with sign) << 16 | binary exponent.
uint32_t packDoubleKey(double x);

// Key of a row of n entries (column indices and values). An empty row gives 0. A row whose
// largest value is 0 (all zeros, or non-positive entries with a zero among them) gives all ones.
uint64_t hashCutRow(int n, const int32_t *cols, const double *values);

// The same key; *maxIsZero (when not null) is set to 1 for a row whose largest value is 0, else
// to 0, so that the caller can report it through its context's message routine.
uint64_t hashCutRowQuiet(int n, const int32_t *cols, const double *values, int *maxIsZero);
