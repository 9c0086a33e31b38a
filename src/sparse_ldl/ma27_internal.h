// Internal pieces of the MA27 form shared by its analysis, factorization and solve.
#pragma once

#include <stdint.h>

// Messages of the form go straight to standard output (not through the context's message
// routine): the controls ICNTL(1..3) alone decide whether they appear.
void ma27Print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Diagnostic listing of the factor blocks held in IW/A (C arrays: iw[0] is IW(1)).
// solveStyle selects the header form of the solve's listing.
void ma27PrintBlocks(const double *a, const int64_t *iw, int64_t icntl3, bool solveStyle);
