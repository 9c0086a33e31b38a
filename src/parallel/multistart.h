// Multistart: one problem solved from many start points in parallel child contexts, the best
// local solution handed back to the parent.
#pragma once

#include <stdint.h>

#include "driver/solve_driver.h"
#include "parallel/child_runs.h"
#include "parallel/ms_repository.h"
#include "parallel/run_common.h"

// The record of one multistart run.
struct MS_run {
  int32_t state;
  int32_t started;        // solves started ("trialctr")
  int32_t completed;      // solves taken into the best-solution rule
  int32_t feasibleCount;  // completed solves counted as feasible
  double *x0;             // the initial point (n)
  int32_t optimalFound, feasibleFound;
  double bestObj;
  double *bestX, *bestLambda, *bestC, *bestObjGrad;
  QBX_bestDerivatives bestDerivatives;
  double bestFeasError, bestFeasScale, bestOptError, bestOptScale;
  int32_t bestStatus;
  int32_t bestSolveNumber;  // solve number of the best solve (equal objectives keep the lower)
  int32_t failuresAtStop, maxFailures;
  QBX_childCounts counts;  // the children's counters and evaluation time
  float startEvalTime;
  MS_repository *repository;
  // Sizes: n variables; m constraints, or residuals of a least-squares model, whose
  // multipliers then number n (lambdaLen), else n + m.
  int32_t n, m, lambdaLen;
};

// The run: return code (also in returnCode); the parent's run state is 5 on return.
int parallelMultiStart(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams,
                       const QBX_childOps *ops);

// A start point into x (n) from the given random state; k consecutive failed start points so
// far. lambda (lambdaLen) is what the host's start-point routine receives as multipliers;
// solveNumber (deterministic mode, else 0) is the number that routine receives.
void msGenerateStartPoint(QBX_context *parent, MS_run *ms, int k, int *randomState, double *x, double *lambda,
                          int solveNumber);

// Best-solution rule for a completed solve (inside "mssol").
void msUpdateBest(double obj, double feasAbs, double feasRel, double optAbs, double optRel, QBX_context *parent,
                  QBX_context *child, int status, const double *x, const double *lambda, const double *c,
                  MS_run *ms, int solveNumber);

// End test: 1 when the run ends (the parent then holds its result), else 0.
int msTerminate(QBX_context *parent, MS_run *ms);
