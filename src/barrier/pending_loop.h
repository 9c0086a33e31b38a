// Routines the barrier loop, its start-up and the algorithm dispatch call that other parts of
// the barrier algorithm (and the active-set algorithm, the cuts and postsolve) provide. Each has
// a weak stand-in in pending_loop.cpp that reports what is missing and, where the routine has
// a result, fails the run with -600, so a build without the real routine never makes up a
// result.
#pragma once

#include <stdint.h>

struct QBX_context;
struct QBX_presolve;

// ---- multipliers, cones and termination
void computeLsMultipliers(QBX_context *kc);
void SOConeInv(QBX_context *kc, const double *x, double *out);
void SOConeScalingPoint(QBX_context *kc);
void checkTermination(QBX_context *kc, double *residual, double *rhs, double *candIteration, double *candFresh,
                      double *augRhs, double *augWork1, double *augWork2, double *augWork3);
void mapMultipliersToInternal(QBX_context *kc, const double *lambda, double *internalMult,
                              const int32_t *conToBarRow, const double *xLo, const double *xUp,
                              const int32_t *rowUpperSide, double *rowMultWork, const int32_t *varBndKind);
void raiseBoundMultipliers(QBX_context *kc, double *lambda);

// ---- barrier function, derivatives, Hessian
int updatefg(QBX_context *kc, int32_t *nBarVars, int32_t *nPrimal, int32_t *nDual, int32_t *nSlacks, double *mu,
             double *objValue, double *phiObjective, double *phi, double *grad, double *x);
int formfc(QBX_context *kc, const double *x, double *phi, double *r);
void formfcAtStart(QBX_context *kc, const double *x, const double *c, double *penalizedOut, double *phi, double *r,
                   double mu, double f, double *gap, int32_t *violationCount);
int barrierDerivatives(QBX_context *kc, const double *x, double *g, double *gradMaxAbs, double *jvals,
                       double *rowNorms);
int barrierDerivativesAtStart(QBX_context *kc, const double *x, const double *objGrad, const double *jac, double *g,
                              double *jvals, double mu, double *gradMaxAbs);
void buildBarrierJacobianStructure(QBX_context *kc, int32_t *rows, int32_t *cols, int32_t *colCount,
                                   int64_t *colStart);
void setupCondensedRows(QBX_context *kc);
int evalBarrierHessian(QBX_context *kc, int request, const double *x, const double *lambda, double *hessValues,
                       double *slackDiag);
int computeHv(QBX_context *kc, int32_t nInternal, int32_t nSlacks, int64_t nnzH, const double *hessValues,
              const int32_t *hessRows, const int64_t *hessRowStart, const int32_t *hessCols,
              const double *slackHessDiag, const double *x, const double *lambda, const double *v, double *hv);
void checkFeasibleMode(QBX_context *kc, const double *x, const double *lo, const double *up, const double *c,
                       const double *cLo, const double *cUp, double margin, double tol, int honorMode,
                       int modeActive, int32_t *ok, int32_t *boundsOk);

// ---- barrier parameter
void initBarrierMu(QBX_context *kc);
void initMuFromInfeasibility(QBX_context *kc);
void updateBarrierMu(QBX_context *kc);

// ---- steps, acceptance, trust radius, slacks
void computeDirectStep(QBX_context *kc, int secondTry);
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
int acceptStep(QBX_context *kc);
void restoreIterateBackup(QBX_context *kc);
void enlargeTrustRadius(QBX_context *kc, double *ratio, double *trustRadius, int32_t *directStepAccepted,
                        double stepNorm);
void shrinkTrustRadius(QBX_context *kc, double *trustRadius, int stepKind, int rejectCount, double radiusStart,
                       double stepNorm);
void resetSlacks(QBX_context *kc, int nPrimal, int nDual, double *x, double *phi, double *r, double mu, double *gap,
                 const double *rowLo, const double *rowUp, int nFixed, int nEq, int nBound,
                 const int32_t *boundIsLower, int nVars, int nGen, const double *boundValue,
                 const int32_t *boundVarIdx, int modeRequested, int modeActive, int meritTest);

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
int identifySOCones(QBX_context *kc);
int reformSOConesAsQuadratics(QBX_context *kc);
void countSOConeKKTNonzeros(QBX_context *kc);
int initSOConeConsStuff(QBX_context *kc);
void initSOConeQuadAuxVars(QBX_context *kc, int randomFlag);
int undoSOConeIdentification(QBX_context *kc);
int undoSOConeQuadReform(QBX_context *kc);

// ---- after the barrier: active set, cuts, postsolve
int activeSetSolve(QBX_context *kc);
int CUTSderiveTableauMIR(QBX_context *kc);
void postsolve(QBX_context *kc, QBX_presolve *record);
