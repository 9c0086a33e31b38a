#include "cones/socone_identify.h"

#include "context/context.h"
#include "context/messages.h"
#include "model/model.h"

namespace {

void clearConeCounts(QBX_context *kc) {
  SOCone_data &d = kc->soConeData;
  d.nCones = 0;
  d.nConeEntries = 0;
  d.coneMapNnz = 0;
  d.coneKktNnz = 0;
  d.nConesIdentified = 0;
}

bool hasL2normCons(const QBX_context *kc) { return kc->model != nullptr && kc->model->numL2normCons > 0; }

int refuseL2norm(QBX_context *kc) {
  printMessage(kc,
               "ERROR: Cannot run the algorithm: L2-norm constraints need the cone identification, which is "
               "not available in this build.\n");
  if (kc->returnCode >= 0) kc->returnCode = QB_RC_INTERNAL_FAILURE;
  kc->solveState = 5;
  return QB_RC_INTERNAL_FAILURE;
}

}  // namespace

int identifySOCones(QBX_context *kc) {
  clearConeCounts(kc);
  if (kc->model == nullptr) return -1;
  if (hasL2normCons(kc)) return refuseL2norm(kc);
  return 0;
}

int reformSOConesAsQuadratics(QBX_context *kc) {
  if (hasL2normCons(kc)) return refuseL2norm(kc);
  return 0;
}
