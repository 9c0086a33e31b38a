// The barrier algorithm's record in the solver context. Only the run state that the shared
// kernels read is declared so far (the quasi-Newton update reads the phase and the objective
// weighting); the barrier itself adds the layout, the iterate and the work vectors.
#pragma once

#include <stdint.h>

struct BAR_loopSteps;

struct BAR_iterate {
  // Phase of the barrier run: 1 at solve set-up, 2 optimality run, 3 feasibility run,
  // 4 a feasibility run is requested, 5 an optimality run is requested.
  int32_t barrierPhase;
  int32_t itersInPhase2;    // accepted iterations of the current optimality run
  int32_t itersInPhase3;    // accepted iterations of the current feasibility run
  int32_t feasPhaseActive;  // 1 while the feasibility problem is solved (objective switched off)
  int32_t penaltyActive;    // 1 when elastic variables weight the objective
  double objectiveWeight;   // weight of the objective while penaltyActive is set

  // Rank tolerance of the barrier's own dense QR (set to 1e-14 when the iterate is initialised;
  // 0 until then, read as 1e-14 by the CG preconditioner's Gram QR).
  double qrRankTol;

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

  // ---- layout of the barrier problem as its linear systems read it. Primal vector (nPrimal):
  //      [barrier variables (nBarVars) | inequality slacks | cone entries | bound slacks]; dual
  //      vector (nDual): [equality | inequality | cone | reformulation | fixed-variable | bound rows].
  //      The cone and reformulation counts live in the cone data (nConeEntries, nConeQuadAux).
  int32_t nEqRows, nIneqRows, nFixedRows, nBoundRows;
  int32_t nSlacks;  // nIneqRows + nBoundRows
  int32_t nDual;
  int32_t nHessDiagMissing;  // barrier variables without a diagonal in the Hessian structure
  // Extended Jacobian list: nnzBarJac entries (dual row, primal column, value). Order: equality
  // rows' entries, inequality rows', the cone-map, elastic and fixed-variable entries, the
  // nBoundRows bound entries in bound-row order, then one slack entry per inequality and cone
  // row in row order, then one slack entry per bound row.
  int64_t nnzBarJac;
  int32_t *jacRow;
  int32_t *jacCol;
  double *jacValues;
  int32_t *jacColCount;  // [nPrimal] list entries per primal column
  int32_t *boundVarIdx;  // [nBoundRows] barrier variable of each bound row
  // Exemption of bound rows from the dual regularisation: the first nVarBounds bound rows belong
  // to the internal variables, the next nPenaltyVars to the elastic variables; a variable whose
  // honorBndMark is 1 keeps its bound rows unregularised, and so do the elastic bounds while
  // both elastic-mode flags (penaltyActive, elasticModeOn) are set.
  int32_t nVarBounds, nPenaltyVars;
  int32_t *honorBndMark;  // [nBarVars]
  int32_t elasticModeOn;
  // The iterate as the linear systems read it.
  double *barX;              // [nPrimal]; its slack part holds the slack values
  double *barLambda;         // [nDual]
  double *slackHessDiag;     // [nSlacks] barrier diagonal of the slacks (inequality, then bound)
  double *slackHessDiagInv;  // [nSlacks] its counterpart in the condensed systems: a^2 / Sigma
                             // for the slack entry value a of the row
  double optError;           // optimality error of the current iterate (feasError beside it)
  // Dual regularisation: the one in force (0 in feasible mode) and, per dual row, what the KKT
  // formation added to the row's diagonal.
  double regularization;
  double *rowRegularization;  // [nDual]
  int32_t feasibleItersStarted;  // feasible mode switched on (bar_feasible 1, 3 or 4)
  int32_t isUnconstrained;       // no constraints, no bounds, no complementarity
  int32_t isBoundConstrained;    // bounds only
  int32_t convexInertiaMismatch; // a model marked convex showed a wrong inertia
  // Kind-3 elimination data (built at start-up when a system eliminates short inequality rows):
  // per dual row the eliminated flag and the running count of eliminated rows before it; the
  // eliminated rows' Jacobian J_E in 0-based compressed rows over the nBarVars columns (one row
  // per eliminated row, in dual order), the J_E position of each list entry of an eliminated
  // row (-1 for others), and the upper triangle of J_E^T J_E (0-based coordinates, row-sorted).
  int32_t *elimRowFlag;   // [nDual]
  int32_t *elimRowRank;   // [nDual]
  int32_t nElim;
  int64_t nnzElim;
  int64_t *elimJacRowStart;  // [nElim + 1]
  int64_t *elimJacCols;      // [nnzElim]
  double *elimJacValues;     // [nnzElim]
  int64_t *elimJacPos;       // [nnzBarJac]
  int64_t nnzJTJ;
  int32_t *jtjRows, *jtjCols;
  double *jtjValues;
  // For each J_E entry p, from elimPairStart[p] on: the J_E^T J_E position of the pair (p, q)
  // for every q of the same row (in row order; -1 when the column of q precedes that of p).
  int64_t *elimPairStart;  // [nnzElim]
  int64_t *elimPairPos;
  // Dense null-space path (linsolver 3): the QR factorisation of J^T (n = nPrimal rows,
  // m = nDual columns) with Q = [Y Z] (column-major, leading dimension nPrimal), R (r x r,
  // leading dimension nPrimal), the 1-based column pivots, the numerical rank r, and the
  // Cholesky factor (upper, column-major) of the reduced Hessian Z^T W Z of order nPrimal - r.
  double *qrY, *qrZ, *qrR;
  int32_t *qrPivots;
  int32_t qrRank;
  double *reducedHessFactor;
  // ---- sizes of the barrier problem (filled by the start-up before allocBarrierIterate).
  int32_t nGenRows;        // nEqRows + nIneqRows + nConeEntries + nConeQuadAux
  int32_t nOrigRows;       // rows of the original problem the phase switching measures
  int32_t nRelaxEq;        // relaxed-equality variables (nEqCons when equalities are relaxed)
  int32_t relaxEqActive;
  int32_t firstRelaxEqVar; // nInternal + nPenaltyVars
  int32_t nPenaltyIneq, nPenaltyEq;
  int64_t nnzJacEq, nnzJacIneq;
  int32_t historyLength;
  int32_t lbfgsPairs2, lbfgsRowLen;
  int32_t phaseSwitching;  // phase switching enabled

  // ---- index lists and bounds
  int32_t *conToBarRow;     // [mInternal] barrier row of each internal constraint
  int32_t *rowUpperSide;    // [nDual] 1 when the row's slack measures the distance to an upper bound
  int32_t *penaltyConList;  // [mInternal]
  int32_t *fixedVarIdx;     // [nFixedRows]
  int32_t *boundIsLower;    // [nBoundRows]
  int64_t *jacColStart;     // [nPrimal + 1]
  int32_t *hessRowCount;    // [nPrimal] (Direct only)
  double *barVarLo, *barVarUp;  // [nBarVars]
  double *genRowLo, *genRowUp;  // [nGenRows]
  double *fixedVarValue;        // [nFixedRows]
  double *boundValue;           // [nBoundRows]
  int32_t *conBndKind;          // [mInternal] bound kind of each internal constraint as the barrier sees it

  // ---- primal vectors (nPrimal unless marked)
  double *barXTrial, *barGrad, *gradPlusHv, *hvRequestWork /* 2*nInternal */, *hessD;
  double *jacTLambdaWork, *affineStep, *centeringStep;
  double *normalNewtonStep, *tangentialWork, *stepDAlt, *hessV;
  double *primalWork;       // 6 vectors
  double *qnStepS;          // [nBarVars]
  double *compPenaltyGrad;
  // ---- dual vectors (nDual unless marked)
  double *rowGap, *barResid, *barResidTrial, *barLambdaTrial;
  double *dualWork;         // 2 vectors
  double *stepDL, *stepDLAlt, *affineDualStep, *centeringDualStep, *jacRowNorms;
  double *dualWork2;        // 5 vectors
  double *directKktWork, *barResidTrialSaved;
  // J^T lambda at the iterate (jacTLambdaWork, Direct only; see iterateJacTLambda): the
  // multipliers it was formed from (jacTLambdaMult, nDual) and the jacValuesStamp of the
  // Jacobian values it was formed with (jacTLambdaStamp; 0: none kept). jacValuesStamp counts
  // the writes of jacValues by the derivative evaluations (0: none yet).
  double *jacTLambdaMult;
  int64_t jacTLambdaStamp, jacValuesStamp;
  // ---- other arrays
  double *pairStepRatio;    // [nSlacks]
  double *kktWork;          // 4 (nPrimal + nDual) vectors
  double *lbfgsWork;        // L-BFGS blocks of the Direct step (see allocBarrierIterate)
  double *iterHistory;      // 2 historyLength
  void *iterateBlock;       // the block that holds most of the iterate's arrays (see barrier_alloc.cpp)
  double *compWork;         // 2 nInternal
  double *watchdogSave;     // 3 primal + 2 dual vectors
  int32_t *qrPivotWork;     // linsolver 3: pivot arrays of max(nPrimal, nDual)
  double *qrWork, *qrMatrixA, *qrMatrixQ, *qrBlocks;

  // ---- control words and scalars of the main loop
  int32_t stepsThisIter, acceptedThisIter, lastOutcome, stepState;
  int32_t prevStepRejected, rejectCount, reuseNormalStep, directStepAccepted, factoredThisIter;
  int32_t shiftedSlackMode, plainNormalStep, iterLinePending, newPointDone, refineCount;
  int32_t restartPending, stallCount, restartCount, stepsSinceBackup, backupSaves;
  int32_t watchdogRestored, cgVectorsAllocated, lastStepType;
  int32_t monotoneFallback, monotoneFallbackIters, feasModeRequested, getFeasible;
  int32_t forcePenaltyUpdate, meritStepUsable, feasModeActive, leavePhaseRequest;
  int32_t consecutiveCgSteps, lineSearchCount, socTried, socInUse, forceMultiplierRefresh;
  int32_t startingFeasibleMode, isRestart, quasiNewtonActive;
  // Set once the derivatives of an LP were evaluated in this barrier run: they are constant and
  // stay in place (the evaluation counters do not advance on every evaluation path, for example
  // the model's own linear structure, so they cannot tell).
  int32_t lpDerivativesInPlace;
  // The constant part of the barrier Jacobian in place (an LP's, or one without point-dependent
  // entries besides the slacks; see formDerivatives): with lpJacSlackSumsKept set, jacValues and
  // jacRowNorms hold the values of this layout (lpJacSlackSumsNnz entries) apart from the slack
  // entries, and lpJacSlackSums holds, per slack entry, its row's sum of squares before that
  // entry's square is added.
  int32_t lpJacSlackSumsKept;
  int64_t lpJacSlackSumsNnz;
  double *lpJacSlackSums;       // [nIneqRows + cone entries + nBoundRows]
  int64_t lpJacSlackSumsLen;    // entries allocated in lpJacSlackSums
  int32_t plainCutCount;  // consecutive accepted plain CG steps cut hard to the slack bound
  // An accepted Direct step scaled to its step lengths with its non-finite entries zeroed in the
  // same pass (computeDirectStep): the counts of those entries and the sum of squares of the
  // primal step, which stateDirect and the norm of the full product take instead of passes of
  // their own. directStepCleaned holds only from that call to stateDirect; stepSqNormKnown only
  // from there to the product.
  int32_t directStepCleaned, directStepBadPrimal, directStepBadDual, stepSqNormKnown;
  // The barrier function and gradient of the iterate were formed by the termination test's
  // update at barrierMu = fgAtIterateMu (no penalty, complementarity or feasibility-phase terms);
  // set there and read only by the next-iteration block that directly follows.
  int32_t fgAtIterate;
  // Whether the bound list gives the variable part of mapMultipliersToInternal in this run: 0
  // not yet checked (the first call checks it against the bounds), 1 yes, -1 no.
  int32_t multMapFromList;
  double fgAtIterateMu;
  double directStepSqNorm;
  double trustRadiusStart, stepScale, stepNorm, scaledStepNorm, scaledStepNormX;
  double barrierMuMin, slackFloor;
  double meritPenaltyLow, flexPenaltyCandidate, meritPenaltyHigh, meritPenaltyGuess, meritPenaltySaved;
  double savedPhasePenalty, savedPhasePenaltyLow;  // saved by the phase switch
  double boundRelax;        // r: bound relaxation
  double ineqRelax;         // w: inequality relaxation
  double relaxEqHalfWidth;  // e: relaxed-equality half-width

  // ---- state of the main loop, start-up and dispatch
  //      (fields of this group follow)
  const struct BAR_loopSteps *loopSteps;  // replacement steps of the loop (tests); null: the real ones
  int32_t cgItersTotal;         // CG iterations of the solve
  int32_t regularizeAugCount;   // accepted steps whose AUG factorisation was regularised
  int32_t precondFresh;         // the CG preconditioner was factored at this point
  int32_t feasModePrinted;      // "Starting feasible mode..." was printed in this solve
  int32_t isSOCP;               // the problem was identified as a second-order cone program
  int32_t isSOCPWithoutNativeCones;  // an SOCP whose cones the run keeps as quadratic rows
  int32_t nRelaxEqStart;        // relaxed-equality count at the start of the solve
  int32_t lastEvalOk;           // 0 after the start point failed to evaluate
  double barXNorm, barResidNorm, barResidNormPrev, infeasL1;
  double startInfeas;           // infeasibility of the host's start point
  double *cIterate;             // [mInternal] constraint values of the iterate


  // ---- state of the function values, Jacobian, barrier gradient and trust radius
  //      (fields of this group follow)
  double barrierObjValue, barrierObjValueTrial;  // barrier function phi at the iterate / trial point
  // Objective part of phi (weighted objective or proximal term, elastic and complementarity
  // terms, no logarithms) at the iterate and at the point formfc evaluated last.
  double penalizedObjective, trialPenalizedObjective;
  double compSum, compSumTrial;  // sum of x_i x_j over the complementarity pairs (iterate, trial)
  double compPenaltyTerm;        // the complementarity term added to phi
  int32_t boundViolationCount;   // inequality and bound rows on or beyond their bound at the last point
  int32_t feasModeReady;         // the last strict test of a point passed
  int32_t feasModeBoundsOk;      // ... and none of its variable bound tests failed
  int32_t honoredBoundsOk;       // no honoured variable on or beyond a bound, no non-positive elastic
  double objGradMaxAbs;          // largest |objective gradient entry| at the last derivative evaluation
  // Elastic penalty and the proximal objective of the feasibility phase, as the function values
  // and the barrier gradient read them: penalty on each elastic variable; proximal weight,
  // scale, per-variable weights [nInternal] and reference point [nInternal].
  double penaltyParam;
  double proxWeight, proxScale;
  double *proxDiag, *proxRef;
  // Scalars of the watchdog backup slot (the vectors are in watchdogSave): phi, ||c||, primal
  // step length, merit penalty, trust radius, step norm, previous Hessian perturbation, step kind.
  double watchdogScalars[8];


  // ---- state of the Hessian, barrier parameter and Hessian-vector products
  //      (fields of this group follow)
  double barrierMuPrev;      // mu at the start of the iteration; reference of the mu clamps
  double barrierMuTarget;    // predictor-corrector target of the Direct step
  double barrierMuActive;    // mu seen by the subproblem's termination test and merit function
  double boundaryFraction;   // tau, the fraction to the boundary (0.995 at start-up)
  // Measures of the current iterate the termination test leaves for the mu rules: largest
  // absolute constraint residual, largest absolute Lagrangian-gradient entry over the
  // variables, the complementarity part of the optimality error, and the number of final
  // decreases of mu the test has made.
  double barrierPrimalInf, barrierStationarity, complementarityError;
  int32_t finalMuDecreases;
  // Restarts: the kind of the pending restart (4 from the infeasibility, 5 from a saved mu),
  // the mu values saved for the two kinds, and how many kind-4 restarts were made.
  int32_t restartKind, restartKind4Count;
  double restartMuKind4, restartMuKind5;
  int32_t crossoverMode;     // evaluations serve crossover: a failed perturbed gradient is ignored


  // ---- state of the Direct step
  //      (fields of this group follow)
  // The Hessian-block perturbation of the current step is hessPerturbation (read by the KKT
  // formation); the one of the previous Direct step is kept here.
  double prevHessianPerturbation;
  int32_t inertiaOkLastStep;     // the last inertia loop ended with the right inertia
  int32_t predictorCorrectorOn;  // this step runs a predictor-corrector rule
  int32_t directCorrectorCount;  // second solves made by this step (one less for probing)
  int32_t dualStepUsable;        // this step's dual step may update the multipliers
  int32_t directSecondTry;       // the next Direct step reuses this iteration's factorization
  int32_t directFactorTries;     // factorizations made by the last inertia loop
  char directStepLabel[12];      // outcome label of the last Direct step ("TRY_FULL ", ...)
  double stepLengthPrimal, stepLengthDual, stepLengthMin;  // alpha_P, alpha_D, min of the two
  int64_t reducedHessBlockLen;   // doubles in qrBlocks while it holds reducedHessBlockPtr
  const double *reducedHessBlockPtr;
  // Read or written by the Direct step and owned by the tangential and projected CG steps;
  // declared here until their owners' declarations are merged.
  int32_t projCgNegCurvature;    // the projected CG met negative curvature


  // ---- state of the slack reset, merit function and step acceptance
  //      (fields of this group follow)
  int32_t socFailed;              // the last second-order correction was dropped
  // The trial just evaluated meets every condition of a stagnation acceptance except the ratio
  // test (set before its ratio is computed; the flexible penalty rule reads it).
  int32_t stagnationTrial;
  // Merit function phi = f_mu + nu ||c||_2 and its model along the step.
  double meritPenaltyTrial;       // nu chosen for the current step
  double predObjReduction, predConReduction, predReduction;
  double meritSlope;              // directional derivative of phi along the unscaled step
  double meritValue, meritValueTrial;
  double objReduction, conReduction;
  double actualReduction, actualReductionLow, actualReductionHigh, actualReductionSingle;
  double reductionRatio, reductionRatioLow, reductionRatioHigh, reductionRatioSingle;
  double conNormTrial;            // ||barResidTrial||_2 after the slack reset
  double trialResidSqNorm;        // running squared residual norm during the slack reset
  double *trialResidRowSq;        // [nDual] view of a dual work vector: squared residual per row
  double trialInfeasL1;           // L1 infeasibility of the last trial point
  int32_t flexNegReductionCount;
  double flexNegReductionSum;
  double flexNegReductionStart;   // constraint norm before the first step of the current count
  int32_t tinyReductionCount;     // tiny ared and pred taken as ratio 1 in this run (at most 5)
  double cgNormalConReduction;    // linearised constraint reduction of the CG normal step
  double normalStepSqNorm;        // squared norm of the CG normal step
  // Routines the step acceptance evaluates through (null: the barrier's own routines).
  const struct BAR_acceptServices *acceptServices;
  // Read by the step acceptance and the merit function; filled by the phase switching and the
  // start-up (startFeasError: feasibility error of the start point).
  double startFeasError;
  int32_t phaseSwitchingOn, nElasticVars, phaseSwitchCount, itersSinceSwitch;
  int32_t problemConvexity;


  // ---- state of the multipliers, termination and end of run
  //      (fields of this group follow)
  // Arrays (context-owned, made on demand by the multiplier and termination routines):
  double *lsMultipliers;      // [nDual] least-squares estimate with negative pair entries set to 0
  double *chosenMultipliers;  // [nDual] barrier multipliers of the last choice
  double *lambdaReported;     // [mInternal + nInternal + cone rows] internal multipliers reported
  double *lagGradInternal;    // [nInternal] Lagrangian gradient of the internal problem
  double *kktGradWork;        // [nInternal] working objective gradient of the KKT evaluation
  double *muFilterObj, *muFilterFeas;  // [muFilterCapacity] filter of the adaptive barrier rules
  int64_t lsMultipliersLen, chosenMultipliersLen, lambdaReportedLen, lagGradInternalLen;
  int64_t kktGradWorkLen, muFilterCapacity;
  int32_t muFilterSize, filterRejections;
  int32_t muResetCount;       // barrier resets after a small step
  // KKT measures of the current iterate (internal problem unless marked).
  double feasErrorInternal, prevFeasError, bestFeasError;
  double stationarityError, initialStationarityError;  // complementarityError: see above
  double feasTolerance;
  double barrierComplementarity, barrierDualInf, barrierError;  // barrierPrimalInf, barrierStationarity: see above
  double kktError, prevKktError;
  int32_t multiplierChoice;   // 0 fresh estimate, 1 previous choice, 2 the iteration's estimate
  double feasPhaseStationarity, feasPhaseResidual;
  int32_t feasiblePointFound, wasFeasible, everFeasible, feasibleCount;
  // 1 once an SOCP's run met a feasible iterate (the host's test) along an improving ray
  // (iterateAlongImprovingRay).
  int32_t coneRayMet;
  int32_t xtolCount, ftolCount, infeastolCount, xtolCountFD, ftolCountFD, infeasStationaryCount;
  // On an LP, after a stationary point of the infeasibility: the smallest ||r||_2 since then and
  // the accepted infeasible steps in a row that have not lowered it (termination.cpp).
  double infeasStationaryNorm;
  int32_t infeasStationaryHold;
  // On an LP that has met no feasible point: the accepted infeasible steps in a row that left
  // the infeasibility within a relative 1e-3 (termination.cpp, the Farkas certificate's schedule).
  int32_t infeasStallSteps;
  int32_t infeasRayCount;  // consecutive accepted steps at an infeasible LP point on an improving ray
  // the same count with the iterate only near such a ray (iterateNearImprovingRay) or on it
  int32_t infeasNearRayCount;
  // 1 when the last Direct step of an LP ran off along an improving ray (stepAlongImprovingRay)
  // before the run met a feasible point the rounding resolves, and gave way to the feasibility
  // step (stepRunsOffUnresolved).
  int32_t stepRanOffAlongRay;
  double infeasGradNorm, weightedInfeas;
  // 1 while infeasGradNorm still has to be formed for the last accepted step (termination.cpp).
  int32_t infeasGradNormDue;
  // Endgame record: the smallest max(feasError, optError) among the points within 1e3 of the
  // tolerances and its iteration (termination.cpp).
  double endgameBestKkt;
  int32_t endgameBestIter;
  int32_t endgameKeptEarlier;  // 1 while the point kept for the end precedes the current iterate
  double objHistory[100];     // internal objective values, newest first
  double objHistoryMax;
  int32_t muDecreaseReady, muUpdateRequest, terminateRun, fdTermResult;
  double *slackLogPairs;      // [2 (nPrimal - nBarVars)] slack values and their logarithms (barrier_values.h)
  int64_t slackLogPairsLen;
  // Cap of the elastic penalty parameter and the cap base of a node subproblem (read by the
  // small-step test beside penaltyParam).
  double penaltyCap, penaltyCapNodeBase;

  // ---- state of the CG normal and tangential steps and projected CG
  //      (fields of this group follow)
  int32_t cgIterations;       // iterations of the last projected-CG solve (its status is tangentialTermCode)
  double cgTolerance;         // stopping tolerance of that solve
  int32_t augIllConditioned;  // the projections ask the next AUG factorisation for a larger pivot tolerance
  int32_t cgSingleIteration;  // the tangential step's KKT mode asks the projected CG for one iteration
  int32_t tangentialCutType;  // 0 none, 1 cut to the slack limit / cut first iterate, 2 theta-cut CG step, 3 between tC and t
  // ||c|| and ||c + Jv|| of the normal step with the complementarity row (the plain ones are
  // conNorm/linConNorm; the reduction is cgNormalConReduction)
  double residNormComp, linResidNormComp;


  // ---- state of the feasibility phases, relaxed constraints and restarts
  //      (fields of this group follow)
  // Phase switching: consecutive iterations that met the entry test and the count needed to
  // enter the feasibility phase (1000000 without switching), feasibility phases started in this
  // solve, consecutive feasibility-run iterations without progress, the proximal term switch.
  int32_t switchLevel, switchCount, feasPhaseCount, leaveStallCount, proxTermOn;
  int32_t itersSinceRestart;       // accepted steps since the last restart (zeroed by a restart)
  // Residual of the rows without the elastic terms (general, fixed-variable, variable-bound and
  // reformulation-bound rows) and its norms; predicted norms after the step.
  double *origResid;               // [origResidLen]
  int64_t origResidLen;            // entries allocated
  int32_t nOrigResid;              // entries in use
  double origResidNorm, origResidPrevNorm, predOrigResidNorm, predResidNorm;
  double origCompSum;              // complementarity sum stored with origResid
  double infeasHistory[3];         // internal infeasibility of the last three accepted points
  double feasErrorAtPhaseStart;
  // The iterate when the feasibility phase began (proximal reference) and when it ended, each
  // with the layout of the run it came from: nBarVars, nIneqRows, nConeEntries, nVarBounds,
  // nBoundRows, nPrimal, nConeQuad. Both grow with nPrimal; they survive restarts and are freed
  // by freePhaseArrays (end of solve, context release).
  double *leavePoint;
  int64_t proxRefLen, leavePointLen, proxDiagLen, proxWorkLen;
  int32_t proxRefLayout[7], leavePointLayout[7];
  double *proxWork;                // [nInternal] work of the proximal objective
  // Working copies of the options a feasibility phase changes (the host's options are never
  // written): valid while phaseOptionsSaved is set; and the values saved at phase entry.
  int32_t phaseOptionsSaved;
  int32_t workingFeasible, workingRelaxcons;
  int32_t savedFeasible, savedRelaxcons, savedPenaltycons, savedHonorbnds, savedMurule, savedLinsys;
  double feasPhaseEntryMu;         // barrier parameter at phase entry
  int32_t relaxEqAtLeave;          // relaxed equalities when the feasibility phase ended
  // Elastic variables: penalised constraints, the sums of the last 100 penalty updates (newest
  // first; elasticSumCount of them taken), consecutive updates at the cap, and the merit
  // penalty and barrier parameter saved when the cap was first reached, and the penalty a forced
  // update raised to the cap (0: none), to which the first feasible point returns it.
  int32_t nPenalized;
  double elasticSumHistory[100];
  int32_t elasticSumCount, feasPhaseIters;
  double capSavedMeritPenalty, capSavedMu, penaltyBeforeForcing;

};
