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

