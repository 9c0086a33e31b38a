// Routines the barrier loop, its start-up and the algorithm dispatch call that other parts of
// the barrier algorithm (and the active-set algorithm, the cuts and postsolve) provide. Each has
// a weak stand-in in pending_loop.cpp that reports what is missing and, where the routine has
// a result, fails the run with -600, so a build without the real routine never makes up a
// result.
#pragma once

#include <stdint.h>

struct QBX_context;


// ---- steps, acceptance, trust radius, slacks
void computeNormalStep(QBX_context *kc, double *v, double *vNormSq, double *newtonPoint, double *normalCred,
                       double *dualWork1, double *dualWork2, double *dualWork3, double *primalWork1,
                       double *primalWork2, double *primalWork3, double *vN, double *vC, double *vI,
                       double *kktWork1, double *kktWork2, double *kktWork3, double *kktWork4,
                       int32_t *normalStepType, int withCompRow);
void computePlainNormalStep(QBX_context *kc, double *v, double *vNormSq, double *newtonPoint, double *normalCred,
                            double *dualWork1, double *dualWork2, double *dualWork3, double *primalWork1,
                            double *primalWork2, double *primalWork3, double *vN, double *vC, double *vI,
                            double *kktWork1, double *kktWork2, double *kktWork3, double *kktWork4,
                            int32_t *normalStepType);
void scaleStepToSlackBound(QBX_context *kc, double *theta, double *d, double *v, double *t, double *vNormSq,
                           double *normalCred, double *dualWork);
int computeTangentialStep(QBX_context *kc, double *hessD, double *hessV, double *primalWork1, double *primalWork2,
                          double *primalWork3, double *primalWork4, double *primalWork5, double *primalWork6,
                          double *dualWork1, double *dualWork2, double *dualWork3, double *kktWork1,
                          double *kktWork2, double *kktWork3, double *kktWork4);

// ---- restarts, phases, relaxed constraints
int decideRestart(QBX_context *kc);
void advanceBarrierPhase(QBX_context *kc);
int enterFeasPhaseTest(QBX_context *kc);
void enterFeasPhase(QBX_context *kc);
int leaveFeasPhaseTest(QBX_context *kc);
void leaveFeasPhase(QBX_context *kc);
void computeOrigResidual(QBX_context *kc, const double *barResid, const double *barX, double *origResid);
void predictOrigResidual(QBX_context *kc, const double *stepD, double *predOrigResidNorm);
void initFeasPhasePoint(QBX_context *kc);
void initOptPhasePoint(QBX_context *kc);
void selectPenalizedConstraints(QBX_context *kc);
void initElasticVars(QBX_context *kc, double *x);
void updatePenaltyParameter(QBX_context *kc, const double *x, double *penaltyParam, double *objectiveWeight);

// ---- cones
void initSOConeQuadAuxVars(QBX_context *kc, int randomFlag);
int undoSOConeIdentification(QBX_context *kc);
int undoSOConeQuadReform(QBX_context *kc);

// ---- after the barrier: active set, cuts, postsolve
int activeSetSolve(QBX_context *kc);
int CUTSderiveTableauMIR(QBX_context *kc);
