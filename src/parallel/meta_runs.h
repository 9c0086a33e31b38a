// The runs that solve one model many times in child contexts: the Tuner, the multi-algorithm run
// and multistart. The api room hands them to the continuous solve (driver/solve_driver.h),
// together with the public entries the runs need on their children (parallel/child_runs.h).
#pragma once

#include "driver/solve_driver.h"
#include "parallel/child_runs.h"

int runTuner(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams,
             const QBX_childOps *ops);
int runMultiAlgorithm(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams,
                      const QBX_childOps *ops);
int runMultistart(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams,
                  const QBX_childOps *ops);
