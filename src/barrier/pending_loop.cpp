// Weak stand-ins for the routines of pending_loop.h. A routine with a result, or one whose
// absence would leave the run without its outcome, reports what is missing and fails the run
// with -600 (solve state 5). Routines that only refine the iterate (cone scaling without cones,
// elastic variables, phase bookkeeping) do nothing. The real routines replace them all.
#include "barrier/pending_loop.h"

#include "context/context.h"
#include "context/messages.h"

namespace {

int failMissing(QBX_context *kc, const char *name) {
  printMessage(kc,
               "ERROR: Cannot run the algorithm: the interior-point barrier algorithm is not available in "
               "this build (%s is missing).\n",
               name);
  if (kc->returnCode >= 0) kc->returnCode = QB_RC_INTERNAL_FAILURE;  // an earlier failure stays
  kc->solveState = 5;
  kc->barIterate.terminateRun = 1;
  return QB_RC_INTERNAL_FAILURE;
}

}  // namespace

__attribute__((weak)) void computeLsMultipliers(QBX_context *kc) {
  failMissing(kc, "computeLsMultipliers");
}

__attribute__((weak)) void SOConeInv(QBX_context *kc, const double *x, double *out) {
  (void)x;
  (void)out;
  (void)kc;
}

__attribute__((weak)) void SOConeScalingPoint(QBX_context *kc) {
  (void)kc;
}

__attribute__((weak)) void checkTermination(QBX_context *kc, double *residual, double *rhs, double *candIteration, double *candFresh, double *augRhs, double *augWork1, double *augWork2, double *augWork3) {
  (void)residual;
  (void)rhs;
  (void)candIteration;
  (void)candFresh;
  (void)augRhs;
  (void)augWork1;
  (void)augWork2;
  (void)augWork3;
  failMissing(kc, "checkTermination");
}

__attribute__((weak)) void mapMultipliersToInternal(QBX_context *kc, const double *lambda, double *internalMult, const int32_t *conToBarRow, const double *xLo, const double *xUp, const int32_t *rowUpperSide, double *rowMultWork, const int32_t *varBndKind) {
  (void)lambda;
  (void)internalMult;
  (void)conToBarRow;
  (void)xLo;
  (void)xUp;
  (void)rowUpperSide;
  (void)rowMultWork;
  (void)varBndKind;
  failMissing(kc, "mapMultipliersToInternal");
}

__attribute__((weak)) void raiseBoundMultipliers(QBX_context *kc, double *lambda) {
  (void)lambda;
  (void)kc;
}

__attribute__((weak)) int updatefg(QBX_context *kc, int32_t *nBarVars, int32_t *nPrimal, int32_t *nDual, int32_t *nSlacks, double *mu, double *objValue, double *phiObjective, double *phi, double *grad, double *x) {
  (void)nBarVars;
  (void)nPrimal;
  (void)nDual;
  (void)nSlacks;
  (void)mu;
  (void)objValue;
  (void)phiObjective;
  (void)phi;
  (void)grad;
  (void)x;
  return failMissing(kc, "updatefg");
}

__attribute__((weak)) int formfc(QBX_context *kc, const double *x, double *phi, double *r) {
  (void)x;
  (void)phi;
  (void)r;
  return failMissing(kc, "formfc");
}

__attribute__((weak)) void formfcAtStart(QBX_context *kc, const double *x, const double *c, double *penalizedOut, double *phi, double *r, double mu, double f, double *gap, int32_t *violationCount) {
  (void)x;
  (void)c;
  (void)penalizedOut;
  (void)phi;
  (void)r;
  (void)mu;
  (void)f;
  (void)gap;
  (void)violationCount;
  failMissing(kc, "formfcAtStart");
}

__attribute__((weak)) int barrierDerivatives(QBX_context *kc, const double *x, double *g, double *gradMaxAbs, double *jvals, double *rowNorms) {
  (void)x;
  (void)g;
  (void)gradMaxAbs;
  (void)jvals;
  (void)rowNorms;
  return failMissing(kc, "barrierDerivatives");
}

__attribute__((weak)) int barrierDerivativesAtStart(QBX_context *kc, const double *x, const double *objGrad, const double *jac, double *g, double *jvals, double mu, double *gradMaxAbs) {
  (void)x;
  (void)objGrad;
  (void)jac;
  (void)g;
  (void)jvals;
  (void)mu;
  (void)gradMaxAbs;
  return failMissing(kc, "barrierDerivativesAtStart");
}

__attribute__((weak)) void buildBarrierJacobianStructure(QBX_context *kc, int32_t *rows, int32_t *cols, int32_t *colCount, int64_t *colStart) {
  (void)rows;
  (void)cols;
  (void)colCount;
  (void)colStart;
  failMissing(kc, "buildBarrierJacobianStructure");
}

__attribute__((weak)) void setupCondensedRows(QBX_context *kc) {
  (void)kc;
}

__attribute__((weak)) int evalBarrierHessian(QBX_context *kc, int request, const double *x, const double *lambda, double *hessValues, double *slackDiag) {
  (void)request;
  (void)x;
  (void)lambda;
  (void)hessValues;
  (void)slackDiag;
  return failMissing(kc, "evalBarrierHessian");
}

__attribute__((weak)) int computeHv(QBX_context *kc, int32_t nInternal, int32_t nSlacks, int64_t nnzH, const double *hessValues, const int32_t *hessRows, const int64_t *hessRowStart, const int32_t *hessCols, const double *slackHessDiag, const double *x, const double *lambda, const double *v, double *hv) {
  (void)nInternal;
  (void)nSlacks;
  (void)nnzH;
  (void)hessValues;
  (void)hessRows;
  (void)hessRowStart;
  (void)hessCols;
  (void)slackHessDiag;
  (void)x;
  (void)lambda;
  (void)v;
  (void)hv;
  return failMissing(kc, "computeHv");
}

__attribute__((weak)) void checkFeasibleMode(QBX_context *kc, const double *x, const double *lo, const double *up, const double *c, const double *cLo, const double *cUp, double margin, double tol, int honorMode, int modeActive, int32_t *ok, int32_t *boundsOk) {
  (void)x;
  (void)lo;
  (void)up;
  (void)c;
  (void)cLo;
  (void)cUp;
  (void)margin;
  (void)tol;
  (void)honorMode;
  (void)modeActive;
  (void)ok;
  (void)boundsOk;
  failMissing(kc, "checkFeasibleMode");
}

__attribute__((weak)) void initBarrierMu(QBX_context *kc) {
  failMissing(kc, "initBarrierMu");
}

__attribute__((weak)) void initMuFromInfeasibility(QBX_context *kc) {
  failMissing(kc, "initMuFromInfeasibility");
}

__attribute__((weak)) void updateBarrierMu(QBX_context *kc) {
  failMissing(kc, "updateBarrierMu");
}

__attribute__((weak)) void computeDirectStep(QBX_context *kc, int secondTry) {
  (void)secondTry;
  failMissing(kc, "computeDirectStep");
}

__attribute__((weak)) void computeNormalStep(QBX_context *kc, double *v, double *vNormSq, double *newtonPoint, double *normalCred, double *dualWork1, double *dualWork2, double *dualWork3, double *primalWork1, double *primalWork2, double *primalWork3, double *vN, double *vC, double *vI, double *kktWork1, double *kktWork2, double *kktWork3, double *kktWork4, int32_t *normalStepType, int withCompRow) {
  (void)v;
  (void)vNormSq;
  (void)newtonPoint;
  (void)normalCred;
  (void)dualWork1;
  (void)dualWork2;
  (void)dualWork3;
  (void)primalWork1;
  (void)primalWork2;
  (void)primalWork3;
  (void)vN;
  (void)vC;
  (void)vI;
  (void)kktWork1;
  (void)kktWork2;
  (void)kktWork3;
  (void)kktWork4;
  (void)normalStepType;
  (void)withCompRow;
  failMissing(kc, "computeNormalStep");
}

__attribute__((weak)) void computePlainNormalStep(QBX_context *kc, double *v, double *vNormSq, double *newtonPoint, double *normalCred, double *dualWork1, double *dualWork2, double *dualWork3, double *primalWork1, double *primalWork2, double *primalWork3, double *vN, double *vC, double *vI, double *kktWork1, double *kktWork2, double *kktWork3, double *kktWork4, int32_t *normalStepType) {
  (void)v;
  (void)vNormSq;
  (void)newtonPoint;
  (void)normalCred;
  (void)dualWork1;
  (void)dualWork2;
  (void)dualWork3;
  (void)primalWork1;
  (void)primalWork2;
  (void)primalWork3;
  (void)vN;
  (void)vC;
  (void)vI;
  (void)kktWork1;
  (void)kktWork2;
  (void)kktWork3;
  (void)kktWork4;
  (void)normalStepType;
  failMissing(kc, "computePlainNormalStep");
}

__attribute__((weak)) void scaleStepToSlackBound(QBX_context *kc, double *theta, double *d, double *v, double *t, double *vNormSq, double *normalCred, double *dualWork) {
  (void)theta;
  (void)d;
  (void)v;
  (void)t;
  (void)vNormSq;
  (void)normalCred;
  (void)dualWork;
  failMissing(kc, "scaleStepToSlackBound");
}

__attribute__((weak)) int computeTangentialStep(QBX_context *kc, double *hessD, double *hessV, double *primalWork1, double *primalWork2, double *primalWork3, double *primalWork4, double *primalWork5, double *primalWork6, double *dualWork1, double *dualWork2, double *dualWork3, double *kktWork1, double *kktWork2, double *kktWork3, double *kktWork4) {
  (void)hessD;
  (void)hessV;
  (void)primalWork1;
  (void)primalWork2;
  (void)primalWork3;
  (void)primalWork4;
  (void)primalWork5;
  (void)primalWork6;
  (void)dualWork1;
  (void)dualWork2;
  (void)dualWork3;
  (void)kktWork1;
  (void)kktWork2;
  (void)kktWork3;
  (void)kktWork4;
  return failMissing(kc, "computeTangentialStep");
}

__attribute__((weak)) int acceptStep(QBX_context *kc) {
  return failMissing(kc, "acceptStep");
}

__attribute__((weak)) void restoreIterateBackup(QBX_context *kc) {
  failMissing(kc, "restoreIterateBackup");
}

__attribute__((weak)) void enlargeTrustRadius(QBX_context *kc, double *ratio, double *trustRadius, int32_t *directStepAccepted, double stepNorm) {
  (void)ratio;
  (void)trustRadius;
  (void)directStepAccepted;
  (void)stepNorm;
  failMissing(kc, "enlargeTrustRadius");
}

__attribute__((weak)) void shrinkTrustRadius(QBX_context *kc, double *trustRadius, int stepKind, int rejectCount, double radiusStart, double stepNorm) {
  (void)trustRadius;
  (void)stepKind;
  (void)rejectCount;
  (void)radiusStart;
  (void)stepNorm;
  failMissing(kc, "shrinkTrustRadius");
}

__attribute__((weak)) void resetSlacks(QBX_context *kc, int nPrimal, int nDual, double *x, double *phi, double *r, double mu, double *gap, const double *rowLo, const double *rowUp, int nFixed, int nEq, int nBound, const int32_t *boundIsLower, int nVars, int nGen, const double *boundValue, const int32_t *boundVarIdx, int modeRequested, int modeActive, int meritTest) {
  (void)nPrimal;
  (void)nDual;
  (void)x;
  (void)phi;
  (void)r;
  (void)mu;
  (void)gap;
  (void)rowLo;
  (void)rowUp;
  (void)nFixed;
  (void)nEq;
  (void)nBound;
  (void)boundIsLower;
  (void)nVars;
  (void)nGen;
  (void)boundValue;
  (void)boundVarIdx;
  (void)modeRequested;
  (void)modeActive;
  (void)meritTest;
  failMissing(kc, "resetSlacks");
}

__attribute__((weak)) int decideRestart(QBX_context *kc) {
  return failMissing(kc, "decideRestart");
}

__attribute__((weak)) void advanceBarrierPhase(QBX_context *kc) {
  (void)kc;
}

__attribute__((weak)) int enterFeasPhaseTest(QBX_context *kc) {
  return failMissing(kc, "enterFeasPhaseTest");
}

__attribute__((weak)) void enterFeasPhase(QBX_context *kc) {
  failMissing(kc, "enterFeasPhase");
}

__attribute__((weak)) int leaveFeasPhaseTest(QBX_context *kc) {
  return failMissing(kc, "leaveFeasPhaseTest");
}

__attribute__((weak)) void leaveFeasPhase(QBX_context *kc) {
  failMissing(kc, "leaveFeasPhase");
}

__attribute__((weak)) void computeOrigResidual(QBX_context *kc, const double *barResid, const double *barX, double *origResid) {
  (void)barResid;
  (void)barX;
  (void)origResid;
  (void)kc;
}

__attribute__((weak)) void predictOrigResidual(QBX_context *kc, const double *stepD, double *predOrigResidNorm) {
  (void)stepD;
  (void)predOrigResidNorm;
  (void)kc;
}

__attribute__((weak)) void initFeasPhasePoint(QBX_context *kc) {
  failMissing(kc, "initFeasPhasePoint");
}

__attribute__((weak)) void initOptPhasePoint(QBX_context *kc) {
  failMissing(kc, "initOptPhasePoint");
}

__attribute__((weak)) void selectPenalizedConstraints(QBX_context *kc) {
  (void)kc;
}

__attribute__((weak)) void initElasticVars(QBX_context *kc, double *x) {
  (void)x;
  (void)kc;
}

__attribute__((weak)) void updatePenaltyParameter(QBX_context *kc, const double *x, double *penaltyParam, double *objectiveWeight) {
  (void)x;
  (void)penaltyParam;
  (void)objectiveWeight;
  (void)kc;
}

__attribute__((weak)) int identifySOCones(QBX_context *kc) {
  return failMissing(kc, "identifySOCones");
}

__attribute__((weak)) int reformSOConesAsQuadratics(QBX_context *kc) {
  return failMissing(kc, "reformSOConesAsQuadratics");
}

__attribute__((weak)) void countSOConeKKTNonzeros(QBX_context *kc) {
  (void)kc;
}

__attribute__((weak)) int initSOConeConsStuff(QBX_context *kc) {
  return failMissing(kc, "initSOConeConsStuff");
}

__attribute__((weak)) void initSOConeQuadAuxVars(QBX_context *kc, int randomFlag) {
  (void)randomFlag;
  (void)kc;
}

__attribute__((weak)) int undoSOConeIdentification(QBX_context *kc) {
  return failMissing(kc, "undoSOConeIdentification");
}

__attribute__((weak)) int undoSOConeQuadReform(QBX_context *kc) {
  return failMissing(kc, "undoSOConeQuadReform");
}

__attribute__((weak)) int activeSetSolve(QBX_context *kc) {
  return failMissing(kc, "activeSetSolve");
}

__attribute__((weak)) int CUTSderiveTableauMIR(QBX_context *kc) {
  return failMissing(kc, "CUTSderiveTableauMIR");
}

__attribute__((weak)) void postsolve(QBX_context *kc, QBX_presolve *record) {
  (void)record;
  failMissing(kc, "postsolve");
}
