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

  // ---- what the reports read of the internal problem
  int32_t objTypeInternal;        // -1 constant (no terms), 1 linear, 2 quadratic, else general
  int32_t numEqConsInternal;      // equality constraints
  int32_t numIneqConsInternal;    // inequality constraints
  double *xLoBndsInternal;        // [nInternal]
  double *xUpBndsInternal;        // [nInternal]
  double *cLoBndsInternal;        // [mInternal]
  double *cUpBndsInternal;        // [mInternal]
  int32_t *cTypesInternal;        // [mInternal] as cTypes
  int32_t numRsdsInternal;        // residuals of a least-squares model
  int64_t rsdJacNnzInternal;      // residual-Jacobian entries
  int64_t nnzHInternal;           // Hessian structure entries (upper triangle)
  int32_t *hessIndexRowsInternal; // [nnzHInternal]
  int32_t *hessIndexColsInternal; // [nnzHInternal]
  // Complementarity pairs in internal numbering (each variable in at most one pair).
  int32_t internalCompCount;
  int32_t *internalComps1;        // [internalCompCount]
  int32_t *internalComps2;        // [internalCompCount]
  int32_t *internalCompPartner;   // [nInternal] the other variable of the pair, or -1
};
