// The active-set and SQP algorithms' iteration state as the reports read it: the iteration
// log, the active-set debug files and the timing report. The algorithm fills it as it goes.
#pragma once

#include <stdint.h>

#include "activeset/lp_step_state.h"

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

// The whole state of an active-set or SQP solve. The context embeds one record (outside its
// per-solve block, so the array slots are never wiped while they own memory): the start-up fills
// it, the iterations drive it, and releaseActiveSetState (reached from the release of a solve's
// workspace and from the context's release) frees every array and zeroes it again.
//
// Constraint form. The algorithms see the internal problem's m constraints as mAS one-sided
// rows: the mE equalities first (kind 4, value c - lo), then the mI inequalities c_i(x) >= 0:
// one per lower-only (kind 1, c - lo) or upper-only (kind 2, up - c) constraint, two per range
// (kind 3, lower side first), and one per complementarity pair (-x_i x_j) after all others.
// Internal Jacobian and working-set rows are 1-based; LP arrays are 0-based.
struct AS_state {
  // ---- sizes
  int32_t n, m;             // variables and constraints of the internal problem
  int32_t mAS, mE, mI;      // internal rows, equalities, inequalities (mAS = mE + mI)
  int32_t numRanges;        // constraints of kind 3
  int32_t numPairs;         // complementarity pairs (their rows are the last numPairs rows)
  int64_t nnzJHost;         // Jacobian entries of the internal problem
  int64_t nnzJAS;           // entries of the active-set Jacobian (ranges twice, 2 per pair)
  int64_t nnzH;             // Hessian entries (one triangle)
  int32_t nLen, mLen;       // lengths the arrays were made for (n-sized, constraint-sized)
  int32_t allocated;        // allocateActiveSetArrays ran for this solve

  // ---- flags
  int32_t misqpMode, crossover, crossoverFailed, sqpIter, qpStep, qpEnabled, qpPenalty;
  int32_t lpPenaltyMode, keepWorkingSet, parametric, lastStepAccepted, converged;
  int32_t feasible, prevFeasible;
  int32_t hostInitLambdaGiven;  // the host supplied initial multipliers
  int32_t retryLP;              // the iteration repeats the previous LP (arrays kept)
  int32_t multipleLP;           // multiple-LP switch of the state
  int32_t lpSolvesIter;         // LP phases run in this iteration
  int32_t modelGradsIter;       // model-gradient computations in this iteration
  int32_t lpSolvesTotal;        // LP solves of the whole solve (0 before the first)
  int32_t crossoverAttempts;

  // ---- LP sizes (mode 1)
  int32_t lpRows, lpCols, numPenalisedEq, numPenalisedIneq;
  AS_lpStep lpStep;      // LP step: steering, radius search, measures of the step

  // ---- constraint form and maps (Part of the constraint form)
  int32_t *hostToAS;    // [m] 1-based internal row (first row of a range)
  int32_t *asToHost;    // [mAS] host constraint of each row, -1 for pair rows
  int64_t *jacColStart; // [n + 1] 1-based column starts of the internal Jacobian
  int32_t *jacRow;      // [nnzJAS] 1-based rows
  int32_t *jacCol;      // [nnzJAS] 1-based columns
  double *jacValues;    // [nnzJAS]
  int32_t *jacColFill;  // [n] fill counters
  int32_t *jacColCount; // [n] entries per column
  int32_t *rowCount;    // [mAS] entries per row
  double *y;            // [mAS + n] internal multipliers, then bound multipliers
  double *yHost;        // [m + n] host-layout copy
  double *yHostPlain;   // [m + n] plain host multipliers
  double *yHostProj;    // [m + n] projected host multipliers
  double *ySecond;      // [mAS + n] second internal vector (projected form)
  int32_t *boundStatus; // [n] 0 inactive, -1 lower, 1 upper, -2/2 fixed
  int32_t *boundKind;   // [n] 0 free, 1 lower only, 2 upper only, 3 both, other fixed
  int32_t *violation;   // [mAS] violation marks

  // ---- working set
  int32_t *workingPos;   // [mAS] 0 outside, else 1-based position (equalities first)
  int32_t *prevWorking;  // [mAS] -1 for constraints put into the working set
  int32_t *trMarks;      // [n] trust-region marks
  int32_t numWorkEq, numWorkIneq, numActiveBounds, numWorking;
  int32_t numChanges, numTrChanges, numTrMarks;
  int32_t ndegEq, ndegIneq, ndegBnd, ndeg;
  int32_t stagnation;
  int64_t wsJacNnz;      // entries of the working-set Jacobian
  int32_t *wsJacRow;     // [nnzJAS + n]
  int32_t *wsJacCol;     // [nnzJAS + n]
  double *wsJacVal;      // [nnzJAS + n]
  double *linValues;     // [mAS] linearised values c + J d
  double *linWork;       // [mAS] second linearisation (EQP point / segment)
  double *segWork;       // [mAS] J times the segment
  int32_t *elasticCol;   // [mAS] LP column of a row's elastic variable (u for an equality), -1 none
  int32_t *rowLinear;    // [mAS] 1 for a row whose constraint is linear (the mode switch)
  int32_t elasticEqCount;  // W: penalised equalities of the layout in elasticCol (v = u + W)

  // ---- iterate
  double *x, *c;         // [n], [mAS]
  double f;
  double *xTrial, *cTrial;
  double fTrial;
  double *g;             // [n]
  double gNormInf, gNormInfInit;
  double *lagGrad;       // [n] gradient of the Lagrangian (basis completion)
  double *sortKeys;      // [n] keys of the basis completion
  int32_t *sortIdx;      // [n]
  double *dLP, *dN, *dC, *dEQP, *dSeg, *dTrial;  // [n] step vectors
  double Delta, DeltaLP, radiusRatio, intRadius;
  double nu, nuStart, nuMax, nuRequired, linTol;
  double infeas, infeasTrial, feasError, optError, feasScale, optScale;
  double xNorm, stepNorm, alpha, alphaCP, tau;

  // ---- counters
  int32_t iters, attempts, crossIters, crossAttempts, itersSinceRestart, restarts;
  int32_t cgItersIter, cgItersTotal, regAugCount, penaltyDecreases, calmIters;
  int32_t smallRedUses1, smallRedUses2;

  // ---- MISQP incumbent
  double incumbentObj;
  int32_t hasIncumbent;
  double *incumbentX, *incumbentC;  // host space

  // ---- quasi-Newton gradient copies (objGradOld and jacOld of the context's QN_state, in the
  //      internal problem's layout that the update reads)
  int32_t keepGradCopies;
  // A step was accepted since the last quasi-Newton update: the pair (s, y) of that step is due.
  int32_t qnPairPending;

  // ---- evaluation work
  double *hvWork;        // [3 n] finite-difference products and quasi-Newton update scratch
  double *jacSave;       // [nnzJHost] the internal problem's Jacobian kept across a perturbed evaluation
  int32_t hostHessCalls; // host Hessian evaluations of this solve
  int32_t hessPenaltyForm;  // violated rows enter the Hessian multipliers as +-nu
  double *jacPert;       // [nnzJAS] Jacobian at the perturbed point
  double *rsdWork;       // [residuals] Gauss-Newton product work

  // ---- linear systems (AUG and KKT), by solver code
  int32_t asLinsolver;   // 1/4 MA27 form, 5 MA57 form, 6 PARDISO, 3 dense QR
  int64_t augNnzMax, kktNnzMax;  // E_AUG, E_KKT
  double *augValues;     // [E_AUG]
  int32_t *augRows, *augCols;    // [E_AUG] MA27/MA57 forms
  int64_t *augRowStart;  // [n + max(n, mAS) + 1] PARDISO
  int64_t *augCols64;    // [E_AUG] PARDISO
  double *augSolWork;    // [n + max(n, mAS)]
  int64_t augSolWorkLen;
  double *kktValues;     // [E_KKT] working algorithm 4
  int32_t *kktRows, *kktCols;
  int64_t *kktRowStart, *kktCols64;
  double *qrA;           // [n * max(n, mAS)] dense QR path
  double *qrQ;           // [n * n]
  int32_t *qrPiv;        // [max(n, mAS)]
  double *qrTau;         // [max(n, mAS)]
  double *qrWork;        // [qrWorkLen]
  int64_t qrWorkLen;
  int32_t *qrInvPerm;    // [max(n, mAS)]
  int32_t qrRank;        // rank of the last dense factorisation of J_W^T
  int32_t qrRows, qrCols;  // its shape (n x m_W)

  // ---- state of the AUG and KKT systems
  int32_t augOrder, augNc;  // order n_c + m_W and the variables in the system
  int64_t augNnz;
  int32_t kktOrder;
  int64_t kktNnz, kktHessNnz;
  double regValue;          // delta of the last formed AUG or KKT matrix
  int32_t regularizeAug, regNowAug, regularizeKkt, regNowKkt;
  int64_t negEigs;          // negative pivots of the last KKT factorisation
  double kktSigma;          // diagonal shift of the last KKT formation
  int32_t *hessNoDiag;      // [n] 1 for a variable without a diagonal Hessian entry
  double *refineWork;       // [4 order] copies of the refinement of the solves
  int64_t refineWorkLen;
  int32_t augControlsSet, kktControlsSet;  // the LDL controls of the two systems were set
  // PARDISO: a handle and parameter block per system (set up on first use, released with the
  // state)
  void *augPt[64];
  void *kktPt[64];
  int64_t augIparm[64];
  int64_t kktIparm[64];
  int32_t augPardisoReady, kktPardisoReady;

  // ---- merit models, acceptance, radii and restarts
  double pred;             // predicted reduction as the ratio uses it (clipped outside crossover)
  double predRaw;          // the same reduction unclipped (the SQP tests judge by it)
  double ared, rho;
  double dNormInf;         // infinity norm of the trial step
  double cauchyLength;     // length of the Cauchy step
  double maxIntStep;       // largest integer-variable step (MISQP)
  double plaWidth;         // width of the piecewise-linear model
  int32_t penaltyIncrease; // the penalty must grow at the end of the iteration
  int32_t penaltyCounter3; // third penalty counter (cleared by a restart)
  int32_t lastAcceptedKind;  // 1 after an active-set step, 2 after an SQP step
  int32_t trialPending;    // a trial point is set and not yet judged
  int32_t restartMark;     // a restart happened (cleared when another may follow)
  int32_t coneTipMoves;    // moves off a squared cone row's tip after a verdict (restarts_reports.h)
  // ---- EQP step (its vectors belong to the caller: the state releases no array of these)
  int32_t directKKT;       // the EQP step takes the direct KKT path (SQP iterations)
  int32_t kktFailed;       // no shift gave the KKT matrix the right inertia
  double kktSigmaLast;     // last shift that gave the right inertia
  int32_t cgReason, cgIters, augRegularized;
  double qCauchy, qEQP, linModelEQP;  // model values at the Cauchy point and the chosen point
  double eqpTau, eqpAlpha;
  // ---- termination test and final multipliers (convergence_test.h)
  double presolvedFeasError;   // feasibility error on the internal problem (= feasError without presolve)
  double optErrorStat, optErrorComp;  // the two parts of the optimality error
  double objHistory[100];      // last objectives in the host's sense, newest first
  int32_t objHistoryCount;     // new points put into the history
  int32_t xtolCount, ftolCount, feasibleCount;  // consecutive small steps, small changes, feasible points
  int32_t fdXtolCount, fdFtolCount;  // the same with the finite-difference tolerances
  int32_t multiplierSource;    // QBX_ASMULT_* of convergence_test.h
  int32_t fstopMark;           // the objective reached fstopval
  int32_t infeasibleStationary;  // the last test found an infeasible stationary point
  int32_t qpRayFound;          // an accepted step of this QP run reached a feasible point on an improving ray
  int32_t feasibleSeen;        // a point of this run met the feasibility tolerance
  int32_t rayLastStepKept;     // rayLastStep holds an accepted step of this run
  int32_t qpRayLPTried;        // the recession LP of this QP run was solved (once per solve)
  int32_t gradRetryAllowed;    // once per solve: least-squares multipliers from rebuilt gradients
  int32_t finalLPRetryAllowed; // once per iteration (the loop sets it at the head of each): multiplier LP
  int32_t misqpRestartPending, misqpRescaleDone, misqpTries, misqpWorse;
  double misqpTryObj;          // objective at the previous MISQP try
  int32_t forceAccept;         // accept the next step whatever its ratio (MISQP try)
  int32_t misqpUnitMoves;      // MISQP searches of integer unit moves made without an incumbent
  int32_t misqpNestedTried;    // the MISQP search has solved its linearisation as a mixed-integer LP
  int32_t lpEvidenceStale;     // the point was reached by a MISQP unit move: the last LP was made elsewhere
  double *termLambda;          // [m + n] candidate multipliers in the host layout
  double *termLagGrad;         // [n] Lagrangian gradient of the optimality error
  double *termCons;            // [m] internal constraint values of the point
  double *termY;               // [mAS + n] candidate multipliers in the active-set form
  double *termAugWork;         // [n + max(n, mAS)] least-squares multiplier work
  double *termPairGrad;        // [n] objective gradient with the pairs' rows (models with pairs only)
  double *rayLastStep;         // [2 n] QP runs: an earlier accepted step, then the sum of it and the last one
  int32_t *rayLpIdx;           // the recession LP's index arrays and
  double *rayLpVal;            // its values, bounds and solution (qp_recession_ray.h)
  // The main loop's work block and the barrier point a crossover starts from: held here, not in
  // the loop's frame, so that a jump out of the solve (out of memory) still releases them.
  double *loopWork;
  double *crossX, *crossLambda, *crossC, *crossHostC;
  double *eqpScratch;          // work of the EQP line search
  uint64_t eqpScratchLen;
};
