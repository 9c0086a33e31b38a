// The Tuner: the problem solved once for every combination of the tuning set in parallel child
// contexts, one table line per solve, the best solve (for a locally optimal result the fastest)
// handed to the parent, and summary statistics per option value on the log and in
// "quembra_tuner_summary.log" and "quembra_tuner_summary.csv".
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/tuner_file.h"
#include "driver/solve_driver.h"
#include "parallel/child_runs.h"
#include "parallel/run_common.h"

// Statistics of one value slot of the tuning set: runs and sums of the solves that used it.
struct QBX_tunerStats {
  double sumTime, sumFcEvals, sumIters, optimalRuns, feasibleRuns, sumGap;
  int32_t runs, sumNodes;
};

struct TUNER_run {
  int32_t state;  // 1 running, 2 once the parallel region has finished
  int64_t numCombinations;
  int64_t completed;    // solves taken into the best-solution rule
  int32_t optimalFound, feasibleFound;
  int32_t mipMode;  // mixed-integer problem with mip_method other than 3
  QBX_runBest best;
  double bestWallTime;
  int64_t bestSolveNumber;
  QBX_paramset *bestOptions;  // the parent's options, then the best solve's
  QBX_childCounts counts;
  double bestMipBound, bestMipAbsGap, bestMipRelGap;
  int32_t bestMipNodes, bestMipSolves;
  const QBX_tunerSet *set;
  QBX_tunerStats *stats;  // slot j of option i at i * statsStride + j
  int32_t statsStride;
};

// Allocates the run, builds the default set when no Tuner options file was loaded, checks the
// number of combinations and clears the statistics. 0, -1 after the overflow error (returnCode
// -525), -2 when memory ran out (returnCode -503). *run is null on failure.
int tunerInit(QBX_context *parent, TUNER_run **run);
void tunerFreeRun(TUNER_run **run);

// The run: return code (also in returnCode); the parent's run state is 5 on return.
int tunerSolve(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams,
               const QBX_childOps *ops);

// Best-solution rule and statistics for the completed solve number solveNumber (= k + 1) of the
// algorithm class algClass (inside "tunersol"). A failed solve is judged and counted in the
// statistics like any other.
void tunerUpdateBest(double obj, double feasAbs, double feasRel, double optAbs, double optRel, double cpuTime,
                     double wallTime, QBX_context *parent, QBX_context *child, int64_t solveNumber, int algClass,
                     int status, const double *x, const double *lambda, const double *c, TUNER_run *tr);

// End test: 1 when the run ends (the parent then holds the result and the summaries are
// printed), else 0.
int tunerTerminate(QBX_context *parent, TUNER_run *tr, FILE *summary, FILE *csv);

void tunerPrintMipSummary(QBX_context *parent, TUNER_run *tr, FILE *csv);
// printf into file, only when it is not null.
void tunerCsvPrintf(FILE *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
