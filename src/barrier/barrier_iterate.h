// The barrier algorithm's record in the solver context. Only the run state that the shared
// kernels read is declared so far (the quasi-Newton update reads the phase and the objective
// weighting); the barrier itself adds the layout, the iterate and the work vectors.
#pragma once

#include <stdint.h>

struct BAR_iterate {
  // Phase of the barrier run: 1 at solve set-up, 2 optimality run, 3 feasibility run,
  // 4 a feasibility run is requested, 5 an optimality run is requested.
  int32_t barrierPhase;
  int32_t itersInPhase2;    // accepted iterations of the current optimality run
  int32_t itersInPhase3;    // accepted iterations of the current feasibility run
  int32_t feasPhaseActive;  // 1 while the feasibility problem is solved (objective switched off)
  int32_t penaltyActive;    // 1 when elastic variables weight the objective
  double objectiveWeight;   // weight of the objective while penaltyActive is set

  // ---- iteration state read by the iteration log, the debug files and the timing report.
  //      The main loop fills it before it prints; zero until then.
  int32_t stepOutcome;         // 1 accepted, 2 rejected, 3 failed, 4 and 5 from the termination test
  int32_t stepKind;            // 1 and 3 CG steps, 2 Direct step
  int32_t normalStepType;      // 1..10 (ZERO .. Ntr)
  int32_t tangentialTermCode;  // 1..8 (ZERO .. MXTM)
  int32_t socComputed;         // a second-order correction was computed in this iteration
  int32_t monotoneModeCount;   // counter kept beside the temporary monotone barrier-parameter mode
  int32_t watchdogState;       // 0 nothing saved, 1 saved at this step, 2 may be restored
  int32_t cgItersLine;         // CG iterations of the iteration
  int32_t backtrackCount;      // line-search backtracks of the iteration
  int32_t lastCorrectorCount;  // corrector steps of the iteration
  int32_t fdGradErrorStop;     // the finite-difference gradient error stopped the solve
  double barrierMu;            // barrier parameter mu
  double meritPenalty;         // penalty parameter nu of the merit function
  double trustRadius;
  double alphaS, alphaLS;      // slack step length, line-search step length
  double hessPerturbation, regKKT, regAUG;
  double objective;            // internal objective at the iterate
  double feasError, dualFeasError, compError;  // errors of the iterate
  double barrierObj, barFeasError, barDualFeasError, barCompError;  // barrier subproblem
  double piObj, piCon, nuLow, aRed, aCred, pRed, pCred;
  double conNorm, linConNorm;  // ||c|| and ||c + Av|| of the normal step
  // Measures of the iterate for the summary debug table; the main loop computes them right
  // before it writes the table (the multiplier, complementarity, slack and elastic measures).
  double minComp, maxComp, aveComp, maxLambda, minLambdaG, minSlackValue, maxSlackValue;
  int32_t hasElasticBlock;     // the barrier problem has an elastic (relaxation) block
  double maxElastic;           // largest entry of that block
  // Step vectors of the iteration (nPrimal entries each; any may be null): the full step, the
  // normal and tangential steps of a CG step, the second-order correction, and vN, vC, vI (the
  // first three nPrimal-vectors of normalStepWork).
  int32_t nPrimal;
  double *stepD, *normalStep, *tangentialStep, *socStep, *normalStepWork;
  // Counters of the run (timing report): major and minor iterations, the iterations and
  // attempts of the forced monotone mode, restoration iterations.
  int32_t iterationCount, stepAttempts, itersForcedMonotone, attemptsForcedMonotone, restorationIters;
  // Termination-test values read by the complementarity penalty update.
  double compViolation;     // V: complementarity violation of the current iterate
  double feasScale;         // s: scale of the relative feasibility tolerance (at least 1)
  double muPow;             // barrier parameter to the power 0.4
  double feasTolEff;        // tau = min(s*feastol, feastol_abs)
  double primalFeasNoComp;  // F: primal feasibility error before V was folded in
  int32_t pointFeasible;    // the current point was judged feasible
  int32_t subproblemSolved; // B: the optimality test accepted the current barrier subproblem
  double subproblemError;   // E: max(barrier dual-feasibility error, barrier complementarity error)
  // The barrier's Hessian block in compressed rows (1-based 64-bit row starts over nPrimal rows,
  // values in row order) and the rows whose structure lacks a diagonal entry (nBarVars flags).
  int32_t nBarVars;
  int64_t *hessRowStart;
  double *hessCsrValues;
  int32_t *hessDiagMissing;
};
