// The barrier algorithm's run: start-up, the state machine over stepState, the new-point
// action and the end of the run.
#pragma once

#include <stdint.h>

struct QBX_context;

// The work the loop hands to other parts of the algorithm, one entry per kind of work. A run
// uses the real routines; a context whose iterate points at a table (loopSteps) uses its
// non-null entries instead, so the loop can be driven by the hand-built steps of a small
// problem. Every entry takes the context; results and failures follow the real routine.
struct BAR_loopSteps {
  int (*startup)(QBX_context *);              // barrierStartup: 0 to run, negative to stop
  int (*factor)(QBX_context *);               // state 1: negative when the factorisation failed
  void (*multipliers)(QBX_context *);         // state 2: least-squares multipliers and cone scaling
  void (*terminationTest)(QBX_context *);
  int (*updateFg)(QBX_context *);             // barrier function and gradient at barX
  void (*updateMu)(QBX_context *);
  int (*decideRestart)(QBX_context *);        // 1 when a restart was decided
  int (*hessian)(QBX_context *, int request); // nonzero when the evaluation failed
  void (*directStep)(QBX_context *, int secondTry);
  void (*normalStep)(QBX_context *, int plain, int withCompRow);
  void (*scaleStep)(QBX_context *);           // plain normal step: keep the slacks inside their bound
  int (*hessVec)(QBX_context *, const double *v, double *hv);
  int (*tangentialStep)(QBX_context *);
  int (*acceptStep)(QBX_context *);           // negative when an evaluation failed
  int (*trialValues)(QBX_context *);          // function values at barXTrial (shifted slacks)
  int (*derivatives)(QBX_context *);          // first derivatives at the new point
  void (*trustRadius)(QBX_context *, int accepted);
  void (*mapMultipliers)(QBX_context *);      // barLambda to the internal multipliers
};

// The real routines of the loop (a table of a test may wrap them).
const BAR_loopSteps &barrierRealSteps();
// One barrier run (workingAlgorithm 1 or 2). Returns with returnCode set and solveState 5.
void barrierRun(QBX_context *ctx);
// The new-point action; nonzero when the run must end.
int barrierNewPoint(QBX_context *ctx);
// Last call of every run that got past its start-up.
void endBarrierRun(QBX_context *ctx);
// Per-iteration reset at the start of a new barrier iteration.
void beginBarrierIteration(QBX_context *ctx);
// Shifted-slack trial point from x, the step d, the multipliers and their step dl; mode 1 the
// primal part, 2 the dual part, 3 both. dualWork: nDual doubles.
void shiftedSlackStep(QBX_context *ctx, int32_t nBarVars, int32_t nGenRows, int32_t nPrimal, int32_t nDual,
                      int32_t nSlacks, int32_t nEqRows, int32_t nFixedRows, int32_t nBoundRows, double *xTrial,
                      const double *d, const double *dl, double *dualWork, double *lambdaTrial, const double *x,
                      int mode);
