// The multi-algorithm run (algorithm 5): the problem solved with the four algorithms at once,
// one child context each, the best result handed back to the parent.
#pragma once

#include <stdint.h>

#include "driver/solve_driver.h"
#include "parallel/child_runs.h"
#include "parallel/run_common.h"

struct MA_run {
  int32_t state;
  int32_t completed;    // solves taken into the best-solution rule
  int32_t optimalFound, feasibleFound;
  int32_t bestAlgorithm;  // algorithm of the best solve; equal objectives go to the lower one
  QBX_runBest best;
  QBX_childCounts counts;
};

// The run: return code (also in returnCode); the parent's run state is 5 on return.
int multiAlgSolve(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams,
                  const QBX_childOps *ops);

// Best-solution rule for the completed solve of algorithm `algorithm` (inside "masol"). A failed
// solve is judged like any other (the first completed solve is the best until a better one).
void maUpdateBest(double obj, double feasAbs, double feasRel, double optAbs, double optRel, QBX_context *parent,
                  QBX_context *child, int status, const double *x, const double *lambda, const double *c, MA_run *ma,
                  int algorithm);

// End test: 1 when the run ends (the parent then holds its result), else 0.
int maTerminate(QBX_context *parent, MA_run *ma);
