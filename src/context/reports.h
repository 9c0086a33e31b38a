// Solve reports: the problem characteristics with the problem statistics, the iteration log,
// the final report and the CSV statistics file.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"

// Recomputes the 17 problem statistics of the context from the host problem (always, whatever
// outlev is: the algorithms and the CSV line read them).
void computeProblemStatistics(QBX_context *ctx);
// Recomputes the statistics and prints the "Problem Characteristics" block (nothing is printed
// when outlev is 0). Solve drivers call it once per solve, whatever outlev is.
void printProblemCharacteristics(QBX_context *ctx);

// The internal objective in the host's terms: divided by the objective's scaling factor when
// scale is nonzero (and the factor is there), negated when maximising.
double reportObjective(QBX_context *ctx, double internalObj);

// Iteration header and the iteration-0 line.
void printIterHeader(QBX_context *ctx, int outlev, int iter, double obj, double feasError);
// One iteration line; iterCount and fcEvalCount are the context's solve counters.
void printIterLine(QBX_context *ctx, int outlev, int iterCount, int fcEvalCount, unsigned cgIters, int outcome,
                   double obj, double feasError, double optError, double stepNorm);
// Trace line of conjugate-gradient sub-iterations into a trace file.
void printCgIterLine(FILE *f, int majorIter, int minorIter, int cgIter, int flag, double rNorm, double prNorm,
                     double rPr, double cosine);

// The final report of a continuous solve.
void printFinal(QBX_context *ctx, int csvFlag, int returnCode, int n, int m, const double *x, double objective,
                double feasError, double feasScale, double optError, double optScale, const double *c,
                const double *lambda, int printStats);
// The "EXIT: " lines of a return code (without the multistart line and the hints).
void printExitMessage(QBX_context *ctx, int returnCode);
// Build line: "Built <date> for Linux (x86 64-bit), gcc <major>.<minor>" and a newline.
void printBuildInfo(FILE *f);
// Support address printed after an unknown code or an internal error.
extern const char *const kSupportAddress;

// CSV statistics: the header line and one line per run. Both write only when the reporting
// context's CSV file is open; the header only into an empty file, so a file appended to by
// several solves keeps one header.
void writeCsvHeader(QBX_context *ctx);
void writeCsvLine(QBX_context *reportCtx, QBX_context *solveCtx, int returnCode, double objective,
                  double absFeasError, double relFeasError, double absOptError, double relOptError);
// Number of option columns of the CSV file (header and lines).
int csvOptionColumnCount(void);
