// Step acceptance of the barrier algorithms: trial points along the step, the strict-bound test,
// the merit test, backtracking (halving or cubic interpolation), the weak Wolfe search,
// second-order correction, stagnation acceptance and the start of the watchdog.
#pragma once

#include <stdint.h>

struct QBX_context;

// The evaluation routines the step acceptance calls. A context whose iterate carries a table
// (acceptServices) calls through it; entries left null, and a null table, use the barrier's own
// routines (formfc, checkStrictBounds, barrierDerivatives, saveIterateBackup).
struct BAR_acceptServices {
  int (*formfc)(QBX_context *kc, const double *x, double *phi, double *r);
  void (*checkStrictBounds)(QBX_context *kc, int32_t nVars, int32_t nEnd, const double *x, const double *lo,
                            const double *up, double margin, const int32_t *bndKind, int32_t *ok1, int32_t *ok2);
  int (*barrierDerivatives)(QBX_context *kc, const double *x, double *g, double *gradMaxAbs, double *jvals,
                            double *rowNorms);
  int (*saveIterateBackup)(QBX_context *kc);
};

// Judges the current step. 0 when the stage ended (accepted or not), -1 when an evaluation
// failed in a way that ends the run. An accepted trial leaves stepState 12 and stepOutcome 1;
// otherwise both are left as they were and barXTrial holds the last trial point.
int acceptStep(QBX_context *kc);
// The backtracking search (working linesearch other than 3) and the weak Wolfe search.
int acceptStepBacktrack(QBX_context *kc);
int acceptStepWolfe(QBX_context *kc);
// xTrial holds a copy of x on entry; adds the step d: variables move by d, slacks s by the
// factor (1 + d) with the floor slackFloor, cone entries by d and back inside their cones.
void formTrialPrimalPoint(QBX_context *kc, int nVars, int primalLength, const double *d, double *xTrial);
// Sets socInUse from the state of the rejected trial.
void decideSecondOrderCorrection(QBX_context *kc);
// The corrected step (stepDAlt, stepDLAlt) and its trial point; sets socFailed.
void computeSecondOrderCorrection(QBX_context *kc);
