// The quasi-Newton state kept in the solver context (see quasi_newton.h for the forms).
#pragma once

#include <stdint.h>

// Room of the small L-BFGS matrices (D, SᵀS, the strict lower part of SᵀY): 100 pairs whatever
// lmsize is; SS and L are row-major with this row length.
#define QN_MAX_PAIRS 100

struct QN_state {
  int32_t inUse;      // 1 when the working hessopt was 2, 3 or 6 at set-up
  int32_t rowCount;   // n for L-BFGS, 1 otherwise
  int32_t factorLd;   // leading dimension of R: 2·lmsize for L-BFGS, 1 otherwise
  int32_t pairCount;  // pairs accepted since the last reset (keeps counting when memory is full)
  int32_t memCount;   // pairs held: min(pairCount, lmsize)
  int32_t head;       // 1-based slot of the oldest pair held
  int32_t tail;       // 1-based slot of the newest pair
  double theta;       // θ of the L-BFGS matrix (B = θI without pairs)
  double *objGradOld;  // [n] objective gradient at the previous iterate (kept by the caller)
  double *jacOld;      // [nnzJ] Jacobian values at the previous iterate (kept by the caller)
  double *lagGradNew;  // [n] Lagrangian gradient at the new iterate
  double *lagGradOld;  // [n] Lagrangian gradient at the previous iterate, current multipliers
  // Pair j (1-based slot) is the column S[i·lmsize + j − 1], i = 0..n−1; likewise Y.
  double *S;  // [n·lmsize]
  double *Y;  // [n·lmsize]
  double *R;  // [factorLd²] column-major 2k×2k middle factor (k = memCount)
  double *D;  // [QN_MAX_PAIRS] D(j) = s_jᵀy_j, pairs in age order
  double *SS;  // [QN_MAX_PAIRS²] SᵀS, entries (i, j) with i <= j
  double *L;   // [QN_MAX_PAIRS²] L(i, j) = s_iᵀy_j for i > j
  // Scratch owned here: the 2k vector of the product inside the update, and the copies the
  // memory update keeps so that a failed factorisation restores the memory exactly.
  double *lbfgsWork;     // [2·lmsize]
  double *restoreWork;   // grown on demand
  uint64_t restoreWorkLen;
  // Woodbury correction of KKT solutions for L-BFGS (lbfgs_woodbury.h): capacitance matrix and
  // its LU factors (row-major, row length wLd), K^-1 U and V (kktOrder rows of wLd), the work
  // vector of the KKT solves, the pivots, and capSingular: the capacitance matrix of the last
  // forming was singular, so solutions are used uncorrected.
  int32_t wLd;
  int32_t kktOrder;
  double *capMatrix;     // [wLd * wLd]
  double *kinvW;         // [kktOrder * wLd]
  double *vMat;          // [kktOrder * wLd]
  double *woodburyWork;  // [kktOrder]
  double *woodburySolveWork;  // scratch of the KKT solves made while forming
  uint64_t woodburySolveWorkLen;
  int32_t capPivots[2 * QN_MAX_PAIRS];
  int32_t capSingular;
  int32_t woodburyCount;  // memCount the capacitance matrix was formed with
};
