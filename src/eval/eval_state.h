// State of the evaluation layer kept in the solver context: the outcome of the last function
// evaluation, the derivatives delivered together with function values, the recording tables of
// finite differences with the error bounds estimated from them, and the work arrays and
// reverse-communication state of the derivative checks.
#pragma once

#include <stdint.h>

struct QBX_context;

struct QBX_evalState {
  int32_t evalOk;                // 1 while no function evaluation failed with an evaluation error
  int32_t currentPointFeasible;  // the evaluation limit reports -402 (set) or -412

  // eval_fcga: first derivatives that the last function evaluation delivered
  double *savedObjGrad;  // [n]
  double *savedJac;      // [nnzJ, or the residual-Jacobian count of a least-squares model]

  // finite differences
  int32_t fdThreadsReported;  // the thread line of the difference loop was printed (never cleared)
  int32_t fdNumThreads;       // threads of the last difference loop
  int32_t fdRecordOn;         // Lagrangian values at forward points are being recorded
  double *fdSavedX;           // [n] point of the last gradient request
  double *fdSavedLambda;      // [m] constraint multipliers of that request
  double *fdLagValues;        // [(n + 1) R] per record: L at x + h e_i (slot i), at x (slot n)
  double *fdSteps;            // [n R] per record: the step h_i used for variable i
  int32_t fdRecordCount;      // R, the number of record slots the two tables hold
  double *fdErrorBounds;      // [n] estimated error bound of each forward-difference component
  int32_t fdErrorEstimated;   // the bounds of the current run were estimated
  int32_t fdTerminated;       // the algorithm stopped on the finite-difference error test
  int32_t smallStepIters;     // consecutive iterations with a very small step
  int32_t smallObjChangeIters;  // consecutive iterations with a very small objective change

  // derivative checks
  double *derivCheckWorkC;     // [m, or the residual count]
  double *derivCheckWorkGrad;  // [n]
  double *derivCheckWorkJac;   // [nnzJ]
  int32_t derivCheckState;     // 0 idle; 1, 2, 3 the steps of a reverse-communication check
  int32_t derivCheckIndex;     // the variable being perturbed
  int32_t derivCheckMethod;    // 1 forward, 2 central: the method the check in progress uses
  double derivCheckRefObj;     // objective kept between calls
  double derivCheckSavedXi;    // unperturbed value of x at derivCheckIndex
  double derivCheckStep;       // divisor of the current difference
  const double *derivCheckX;   // the host's x of the check in progress
  double *derivCheckPoint;     // the point and multipliers of a solve's check (copies)
  double *derivCheckScratch;   // the checks' further work vectors (one block)
  int32_t *derivCheckFlags;    // [max(m, n)] rows seen in the column being compared
};
