// The internal problem (presolved, scaled, minimised) as the algorithms see it. Only the fields
// that the shared kernels read are declared so far; presolve installs them and the mapping
// between the host's and the internal problem keeps them current.
#pragma once

#include <stdint.h>

struct QBX_internalProblem {
  int32_t nInternal;              // internal variables
  int32_t mInternal;              // internal constraints
  int64_t nnzJInternal;           // entries of the internal Jacobian
  double *objGradInternal;        // [nInternal] objective gradient at the current point
  double *jacInternal;            // [nnzJInternal] Jacobian values at the current point
  int32_t *jacIndexVarsInternal;  // [nnzJInternal] variable of each entry
  int32_t *jacIndexConsInternal;  // [nnzJInternal] constraint of each entry
  double *lambdaInternal;         // [mInternal + nInternal] row multipliers, then bound ones
};
