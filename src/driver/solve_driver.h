// The continuous solve driver: QBX_solve's steps from the checks to the final report, the
// single solve with its set-up and start-point evaluation, and the pieces they share.
#pragma once

#include "context/context.h"

// State of one continuous solve that lives from the call to its return: start-up progress, the
// measures of the start point and what is still to be evaluated there. Plain data (it sits in
// the frame of QBX_solve, which a jump may cut short).
struct QBX_solveRun {
  int presolvePhase;       // 2 evaluating for presolve, 4 presolve next, 5 done, 6 regenerated, 7 ready
  int x0EvalState;         // 0 nothing evaluated at x, 1 values evaluated, 3 first derivatives too
  int quietStart;          // suppresses the option list and the problem characteristics
  int noStartPoint;        // the host gave no start value
  int startEvalStatus, newStartEvalStatus;
  int feasiblePointFound;
  int terminateRun;
  int startMeasured;       // feasError and feasiblePointFound describe a point of this solve
  int solveTimerStopped;   // wall and CPU slot 0 have been stopped for this solve
  double feasError, feasTolerance, optError;
  double objAtStart, feasErrorAtStart;
  int32_t solveStateWord;  // request word the start-point evaluation writes
  double *startPoint;      // x (n) and lambda (n + m) as the solve found them; put back when
                           // memory runs out, so that the next solve starts where this one did
  double *startConValues;  // the start point's constraint values while the evaluation for
                           // presolve runs (put back when it fails or is cut off)
};

// 1 when every host bound lies within (-bndrange, bndrange) on its own side, else 0 with
// returnCode -514 (variables), -513 (constraints) or -200 in a node subproblem. checkBoundRange
// first checks the bounds of the complementarity pairs' variables (-514), checkHostBoundRange
// only the magnitudes (the mixed-integer run's check of the host's bounds, before any node).
int checkBoundRange(QBX_context *ctx, const double *xLo, const double *xUp, const double *cLo, const double *cUp);
int checkHostBoundRange(QBX_context *ctx, const double *xLo, const double *xUp, const double *cLo, const double *cUp);

// 1 when the solve must stop at the current start point (objective target met, evaluation limit
// reached), with returnCode and solveState set and the EXIT lines printed; else 0.
int checkEarlyStop(QBX_context *ctx, QBX_solveRun *run);

// Working copies, AUTO resolution, honour-bounds rules and the start point's placement. 0.
int setupSolve(QBX_context *ctx, QBX_solveRun *run);

// The solve's CPU total (slot 0) is taken at its end for the getters. Two kinds of solve have no
// reader of it: an SQP iteration's nested QP (released right after its solve) and a child of the
// multi-algorithm run (the run compares and reports its children by wall time, and its own CPU
// time is the parent's slot). They end without a reading of the process's CPU clock, a system
// call that sums every thread of the process: on the way from the winner's end to the run's
// result, and on the way out of every stopped loser, which the run's end waits for.
inline bool solveCpuTotalRead(const QBX_context *ctx) { return ctx->isQpSubproblem == 0 && ctx->isMultiAlgRun == 0; }

// One algorithm run from the current start point: 0 when the run ended (outcome in returnCode),
// -1 when it could not run or was cut off.
int solveSingle(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj);

// The final point (n values) and multipliers (n + m) to the host's arrays; with debug 2 a copy
// that changed the context itself is reported.
void copyResultsToHost(QBX_context *ctx, double *x, double *lambda);

// The algorithm loop (barrier, active-set, crossover). 1 when the run ended, 0 on a fatal failure.
int runAlgorithm(QBX_context *ctx);

// The runs that solve a model many times, in rooms above the driver: the continuous solve hands
// them the prepared context (start point evaluated, presolve done) instead of the single solve.
// Each returns the run's return code (also in returnCode).
typedef int QBX_metaRun(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj,
                        void *userParams);
struct QBX_metaRuns {
  QBX_metaRun *tuner;           // option tuner 1
  QBX_metaRun *multiAlgorithm;  // algorithm 5
  QBX_metaRun *multistart;      // ms_enable 1, except in a multistart run's own children
};

// Steps 4 to 26 of the continuous solve (QBX_solve), with the lock and the jump point held:
// set-up, start point, presolve, the dispatch to the single solve or one of metaRuns, and the
// final report. The return code, also in returnCode.
int continuousSolve(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams,
                    const QBX_metaRuns *metaRuns);

// True when the host gave no start value for any variable.
bool noStartValueGiven(const QBX_context *ctx);

// A copy of the context's x (n) and lambda (n + m) as a solve finds them, or null when the
// context has none (allocated through the jump-back allocators).
double *keepStartPoint(QBX_context *ctx);
// Ends a solve's hold on its kept start point (null: none). When the solve ran out of memory
// (-503 in returnCode), x and lambda go back to it: exhausted memory is no outcome of the
// problem, and a later solve runs as this one would have. The objective the solve kept belongs
// to some iterate, and that point's value is not known: NaN.
void putBackStartPoint(QBX_context *ctx, double *start);
// Whether the derivative check of a solve can run on the host's routines, and if not, why not.
enum {
  QBX_DERIVCHECK_RUNS = 0,              // every derivative comes from the host's routines
  QBX_DERIVCHECK_SOME_DERIVATIVES = 1,  // current interface: some callback is differenced
  QBX_DERIVCHECK_NO_GRADIENT = 2,       // a value routine without its derivative routine
  QBX_DERIVCHECK_NO_FUNCTION = 3        // no value routine at all
};
int derivativeCheckRoutines(const QBX_context *ctx);
// The derivative check of a solve's start (derivcheck on): runs it, or says why it is skipped.
// 0 to go on; -523 when the check failed, -524 when derivcheck_terminate 2 ends the solve after
// it (each with its "EXIT: " line).
int checkDerivativesAtStart(QBX_context *ctx, int noStartPoint);
// A single solve that failed with this code leaves the context usable (no sticky error state):
// memory ran out, or the host's routine asked to stop or failed.
bool solveEndKeepsContextUsable(int code);

// Prints "The problem is identified as a [convex |non-convex ]<prefix>QP." (and the QCQP line)
// for a quadratic problem of convexity conv (1 convex, -1 non-convex, else unknown); prefix is
// "" for a continuous problem and "MI" for a mixed-integer one.
// An older-interface solve: keeps the host's user data, prints the deprecation lines, and
// refuses (error state set, false) when an evaluation routine is missing.
bool acceptOlderInterfaceSolve(QBX_context *ctx, void *userParams);

void printQuadraticClassLine(QBX_context *ctx, int isQP, int isQCQP, int conv, const char *prefix);
