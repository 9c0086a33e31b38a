// Feasibility and optimality phases of the barrier algorithm. With phase switching on, an
// optimality run that stops making progress toward feasibility is ended and restarted as a
// feasibility run (every general constraint relaxed by elastic variables, the objective replaced
// by a proximal term); the feasibility run ends and restarts as an optimality run once the rows
// without their elastic terms are nearly satisfied. This file holds the tests that decide a
// switch, the routines that change the state for the next phase, the start points of the
// restarted runs and the proximal term's contributions to the KKT matrix and to Hv.
//
// The host's options are never written: the phase changes bar_feasible and bar_relaxcons
// through working copies (phaseFeasibleSetting, phaseRelaxconsSetting) and the others through
// the solve's working options (workingPenaltycons, workingHonorbnds, workingMurule).
#pragma once

#include <stdint.h>

struct QBX_context;

// 1 when the feasibility phase must begin (after a step of an optimality run).
int enterFeasPhaseTest(QBX_context *kc);
// origResid = barResid without the elastic terms over the general, fixed-variable,
// variable-bound and reformulation-bound rows (in that order); origResidNorm = its 2-norm.
// barX holds the elastic values. The result is kept in the iterate (origResid, made here) for
// the prediction and the leave test, and copied to origResid when that is another array (of
// nGenRows + nFixedRows + nVarBounds + nConeQuad entries); origResid may be null.
void computeOrigResidual(QBX_context *kc, const double *barResid, const double *barX, double *origResid);
// *predNorm = ||origResid + J d|| over the rows of origResid, without the elastic and
// relaxed-equality columns of the barrier Jacobian.
void predictOrigResidual(QBX_context *kc, const double *stepD, double *predNorm);
// 1 when the feasibility run may end (after an accepted step of a feasibility run).
int leaveFeasPhaseTest(QBX_context *kc);
// Switch into / out of a feasibility run: saves or restores the working options and state and
// asks for a restart (isRestart, barrierPhase 4 or 5).
void enterFeasPhase(QBX_context *kc);
void leaveFeasPhase(QBX_context *kc);
// At every barrier start-up: 4 -> 3 (one more feasibility phase), 1 or 5 -> 2.
void advanceBarrierPhase(QBX_context *kc);
// Start points of a run restarted into a feasibility run (barrierPhase 4) and back into an
// optimality run (barrierPhase 5); they fill the extra variables and slacks of barX for the
// new layout from the saved points.
void initFeasPhasePoint(QBX_context *kc);
void initOptPhasePoint(QBX_context *kc);

// Proximal term: its Hessian diagonal added to the variables' diagonal entries of the KKT
// matrix (working hessopt 1 or 7) and to a Hessian-vector product (1, 5 or 7).
void addProxTermKKT(QBX_context *kc);
void addProxTermHv(QBX_context *kc, const double *v, double *Hv);
// y = alpha diag(D) x + beta y over n entries.
void scaleDiagProduct(QBX_context *kc, int n, double alpha, const double *D, const double *x, double beta,
                      double *y);

// The bar_feasible and bar_relaxcons values a run works with: the host's option, or the
// working copy while a feasibility phase has replaced it.
int phaseFeasibleSetting(const QBX_context *kc);
int phaseRelaxconsSetting(const QBX_context *kc);
// At solve set-up: barrierPhase 1, no phase or switch counted, the host's options in force
// again, the elastic history and the restart counters cleared, arrays of an earlier solve freed.
void resetPhaseSolveState(QBX_context *kc);
// Releases the proximal reference, the leave point, the proximal weights and work and the
// original residual (end of solve, context release; a restart keeps them).
void freePhaseArrays(QBX_context *kc);
