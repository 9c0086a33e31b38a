// What the mixed-integer solver hands to the evaluation drivers of a node-subproblem child
// context through its user data.
#pragma once

#include <stdint.h>

struct QBX_context;

struct MINLP_childUserData {
  int32_t replaceObjBySum;       // 1: the objective is the sum of the auxiliary variables
  int32_t replaceObjByDistance;  // 1: that sum plus the distance of the binaries to their targets
  int32_t n0;                    // variables of the mixed-integer model
  int32_t m0;                    // constraints of the mixed-integer model
  int64_t hessNnz;               // Hessian entries of the subproblem that belong to the model
  int32_t nEnd;                  // variables n0 .. nEnd-1 are auxiliary variables of the subproblem
  QBX_context *mipContext;       // context of the mixed-integer model (objType, cTypes)
  double *roundedTargets;        // one per model variable
};
