// State of the LP step of the active-set iterations (lp_step.h): the penalty steering, the
// parametric search over the LP radius, the measures of the returned step and the counters of
// the whole solve. AS_state embeds one record; its arrays are released with the state. The
// per-iteration counters that the LP model's rebuild resets live in QBX_lpmodel (lpStepSolves,
// lpMultipleCount as the parametric counter, lpMultipleContinue as the continue flag,
// lpRadiusRatio, lpBestReduction, lpSteeringOutcome, lpLocalInfeasible, lpInfeasAtX).
#pragma once

#include <stdint.h>

struct AS_nestedQPOps;

struct AS_lpStep {
  // ---- set by the caller
  // Entries of the nested QP solve of SQP iterations, installed by the room that owns them
  // (null: an SQP iteration's QP cannot be solved and the LP step ends the solve with -600).
  const AS_nestedQPOps *qpOps;
  // The convergence test marked a MISQP restart: the steering is skipped for the next LP step.
  int32_t misqpRestartPending;

  // ---- measures of the step returned by computeLPStep
  int32_t linFeasible;       // the step satisfies the linearised constraints (to 1e-8, SQP 1e-6, times max(1, rows))
  double linInfeas;          // linearised l1 infeasibility at the step
  double reduction;          // infeasibility at x minus linInfeas
  double predObjDecrease;    // -(g'd), in an SQP iteration -(g'd + 1/2 d'Hd)
  double recordedInfeas;     // linInfeas of the returned step (of the first LP after a feasibility LP)
  double dNorm2, dNormInf;   // norms of the LP step
  double alpha;              // min(1, Delta / ||d||_2) (uncapped in an SQP iteration; 1 when d = 0)

  // ---- steering
  int32_t repeat;            // the steering asks for another LP
  int32_t lastFeasibilityLP; // the last solve was a feasibility LP
  double firstInfeas;        // linInfeas of the first LP of the iteration
  double firstReduction;     // reduction of the first LP of the iteration
  double firstPredObjDecrease;  // predObjDecrease of the first LP of the iteration
  double savedInfeas;        // linInfeas of the step saved last
  double bestInfeas;         // best achievable infeasibility (feasibility LP)
  double *savedStep;         // [n] step saved by the steering (its basis: lpSavedBasis)

  // ---- parametric search over Delta_LP
  int32_t direction;         // -1 shrinking, +1 enlarging
  double m0;                 // model value at d = 0: penalty times infeasibility at x
  double linModel;           // L at the first LP step (the Cauchy step reports it)
  double quadModel;          // Q at the first LP step
  double bestQ, bestRatio, bestDeltaLP;
  double *bestStep;          // [n]
  int32_t *bestBasis;        // [LP columns + rows]
  double insideQ, insideRatio, insideDeltaLP;  // insideQ DBL_MAX while empty
  double *insideStep;        // [n]
  int32_t *insideBasis;      // [LP columns + rows]

  // ---- back-end bookkeeping
  int32_t lastSolveSQP;      // the last solve was an SQP QP (the next LP reloads rows and matrix)
  int32_t updateKind;        // update kind handed to the back end by the last solve
  int32_t backendCalls;      // back-end solves made in this solve (LP dispatch count)
  double *xPrev;             // [n] point of the previous iteration (updateRadiusAfterStep)

  // ---- counters of the whole solve
  int32_t lpSolves, lpIters;             // every LP
  int32_t extraLpSolves, extraLpIters;   // LPs after the first of an iteration
  int32_t paramLpSolves, paramLpIters;   // LPs of the radius search
  int32_t qpSolves, qpIters;             // QP subproblems of SQP iterations

  // ---- SQP iterations
  double qpShift;            // diagonal shift delta_QP in force at the end of the last nested QP solve

  // ---- work arrays and their lengths
  double *rowWork;           // [rows + 1]
  double *colWork;           // [n]
  double *modelWork;         // [2 n + 3 mAS + 1] model searches of the Cauchy step
  double *qpColLo, *qpColUp; // [cols] QP column bounds
  double *qpMult;            // [cols] QP column multipliers
  int32_t *qpHRows, *qpHCols;  // QP Hessian pattern (0-based)
  double *qpHVals;
  double *cplexWork;         // [2 (rows + 1)] CPLEX and Xpress range values and slacks
  int64_t qpHLen, modelWorkLen;
  int32_t nLen, rowLen, basisLen, qpLen, cplexLen;
};
