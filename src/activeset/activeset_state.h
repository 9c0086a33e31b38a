// The active-set and SQP algorithms' iteration state as the reports read it: the iteration
// log, the active-set debug files and the timing report. The algorithm fills it as it goes.
#pragma once

#include <stdint.h>

struct AS_iterState {
  int32_t stepAccepted;     // the step of the iteration was accepted
  int32_t isMisqp;          // the solve runs the MISQP iteration
  int32_t eqpSolvedByCG;    // the EQP step was solved by CG (else directly)
  int32_t eqpStepType;      // direct 1..6, CG 1..4
  int32_t eqpTermCode;      // 1..8
  int32_t stepFlagged;      // printed as " F"
  int32_t misqpRestart, misqpRescale, misqpRelaxRound;  // MISQP events of the iteration
  int32_t fdGradErrorStop;  // the finite-difference gradient error stopped the solve
  int32_t numMultipliers;   // L: length of the multiplier vector (pairs' multipliers last)
  int32_t algCode;          // one-digit code of the algorithm in the summary file
  // summary
  double objective, primFeas, dualFeas, comp;
  int32_t cgIters;
  double ared, pred, dNorm, lambdaNorm, nu;
  // step (active-set and SQP)
  double deltaLP, alphaLP, dLPNorm, dNNorm, deltaEQP, alphaEQP, dEQPNorm, delta, dSOCNorm, tauPLP;
  // step (MISQP)
  double deltaC, deltaI, dINorm;
  // LP subproblem
  double lpObj, lpInfeas;
  int32_t lpCount, qpCount, lpIters, lpStatus;
  // EQP subproblem
  double eqpObj, eqpTol, tauEQP, maxViol, distViol;
  int32_t eqpCount, eqpCgIters, eqpStatus, newViol;
  // active set: #work #eq #ineq #bnds #TR #ch(wk) #ch(TR) | #deg #degEq #degIn #degBd bnd=TR
  int32_t setCounts[12];
  // counters of the run (timing report)
  int32_t lpSolves, eqpSolves, iqpSolves, iqpIters, lpItersTotal;
  int32_t extraLpSolvesPenalty, extraLpItersPenalty, extraLpSolvesCauchy, extraLpItersCauchy;
  int32_t analyzeCount, factorCount;
};
