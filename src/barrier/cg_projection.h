// Constraint preconditioner of the projected conjugate-gradient iterations (cg_precond 1).
//
// With n the barrier variables (slacks not counted), G the equality rows and A the remaining
// constraint rows (inequality and bound rows; the barrier's cone, reformulation and fixed rows
// when present) scaled row by row by √(λ/s):
//   W = H + AᵀA ≈ L Lᵀ (incomplete Cholesky), T = L⁻¹Jᴱᵀ (n×G), M = TᵀT (G×G),
//   P r = (L Lᵀ)⁻¹ r − (L Lᵀ)⁻¹ Jᴱᵀ M⁻¹ Jᴱ (L Lᵀ)⁻¹ r = L⁻ᵀ (I − Q₁Q₁ᵀ) L⁻¹ r,
// with T Π = Q₁R the QR of T with column pivoting (M itself is never formed: its condition is
// the square of T's).
// Without equality entries P r = (L Lᵀ)⁻¹ r.
//
// The dense T costs n·G doubles, G sparse triangular solves and an O(n·G²) QR per factorisation,
// which is prohibitive once G is in the thousands. Beyond a small amount of dense work the same
// operator is applied through one sparse LDLᵀ factorisation of the augmented matrix of order
// 2n + G (unknowns w, x, y):
//   [ −I   Lᵀ   0  ] [w]   [0]
//   [  L   0    Jᴱᵀ] [x] = [r]      (w = Lᵀx, L Lᵀ x + Jᴱᵀ y = r, Jᴱ x = 0),
//   [  0   Jᴱ   0  ] [y]   [0]
// whose x is P r; its entries are those of L and Jᴱ, so nothing dense is formed.
//
// The symbolic work (A in compressed rows, the patterns of AᵀA and W, the storage of L) is done
// once per solve by the set-up; each factorisation refills values.
#pragma once

#include <stdint.h>

#include "linalg/qr_factor.h"

struct QBX_context;

struct CG_preconditioner {
  int32_t rowsA;
  int64_t nnzA;
  int64_t firstA;            // list position of A's first entry (the end of the equality block)
  int64_t *aPos;             // [nnzA] list position of each entry of A; null: firstA + k
  int32_t *aRow, *aCol;      // [nnzA] row (after the G equality rows) and variable
  int64_t *aRow64, *aCol64;  // [nnzA]
  int64_t *aRowPtr;          // [rowsA + 1] A in compressed rows
  int32_t *aColInd;          // [nnzA]
  int64_t *aPerm;            // [nnzA] entry of each compressed-row position
  int64_t *aColInd64;        // [nnzA]
  double *aSlackScaled;      // [nnzA] entry order: value / slack of its row
  double *aValues;           // [nnzA] compressed-row order: √(λ/s)·value
  int64_t nnzATA;
  int32_t *ataRow, *ataCol;
  double *ataVal;
  int64_t nnzW;
  int32_t *wRow, *wCol;
  double *wVal;
  int64_t *wColPtr;          // [n + 1] 1-based starts of W's strict lower triangle by columns
  int64_t *wToIcf;           // [nnzW] place of each off-diagonal entry of W in that layout, -1 diagonal
  double *icfA;              // [nnzW] W's strict lower triangle by columns
  int32_t *icfRow;           // [nnzW] its 1-based rows
  int64_t nnzOff;
  double *wDiag;             // [n]
  int32_t icfMem;            // fill allowance
  double icfShift;
  double *lVal;              // [n·p + nnzW]
  int32_t *lRow;
  int64_t *lColPtr;          // [n + 1]
  double *lDiag;             // [n]
  int32_t *icfIWork;         // [3n]
  double *icfWork1, *icfWork2;
  int32_t factored;
  int32_t eqCount;           // G
  int32_t nnzE;
  int32_t denseInUse;        // the equality rows have entries: T, M and its QR are in use
  int32_t *eqRow, *eqVar;    // [nnzE]
  int64_t *eqPos;            // [nnzE] list position of each equality entry; null: the first nnzE
  double *T;                 // [n·G] column-major: T, replaced by Q₁ when factored
  QR_factor gram;            // R of T's QR (G×G, upper triangle), pivots and rank
  int32_t gramStatus;        // 0, or the argument error the Gram QR reported
  double *gramRhs;           // [G]
  int32_t n;                 // variables the arrays were set up for
  // augmented-system variant (no caller): order n + G, analysis due
  int32_t augOrder;
  int32_t augNeedsAnalysis;
  int32_t augFactorCount, augSolveCount;
  // The sparse form of the equality part (see above); T, M and the Gram QR are then not made.
  int32_t pathRequest;       // 0: by the dense work n·G², 1: dense T and QR, 2: sparse (kept by set-up)
  int32_t sparseInUse;       // the equality part goes through the augmented factorisation
  int32_t sparseStatus;      // 0, or the negative status of its last factorisation
  int64_t sparseCap, sparseNe;
  int32_t *sparseIrn, *sparseJcn;  // [sparseCap] 1-based entries of the lower triangle
  double *sparseVal;         // [sparseCap]
  double *sparseRhs;         // [2 (2n + G)] right-hand side / solution and refinement residual
};
