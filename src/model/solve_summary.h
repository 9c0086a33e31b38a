// The JSON solve summary (out_csvinfo 1): the values of the solutions found and the bounds
// proven during a solve, each with the wall-clock time at which it was known.
#pragma once

#include "context/context.h"

// Completes the summary of the solve just ended and writes it to out_csvname with ".json"
// appended, or to "quembra_solve.json", in the current directory; then releases jsonRoot.
// Only contexts made by the host write the file: a child context (a MINLP node, a multistart,
// multi-algorithm or Tuner run) only releases its tree, so parallel children never write
// over one another's file or the parent's.
void writeSolveSummaryJson(QBX_context *ctx);

// Entries that the mixed-integer solve adds while it runs: "Solution<k>" or "Bound<k>" with
// a numeric value, k counted from 1 per solve by the caller.
void addSolveSummaryHistory(QBX_context *ctx, const char *kind, int k, double value);
// The final "Solution" and "Bound" entries of a mixed-integer solve, from the incumbent, the
// relaxation bound and the return code.
void addSolveSummaryMipFinal(QBX_context *ctx);

// The texts of the final entries of a continuous solve (each buffer of 100 characters);
// empty for return codes that define none.
void continuousSummaryTexts(const QBX_context *ctx, char *solution, char *bound);
