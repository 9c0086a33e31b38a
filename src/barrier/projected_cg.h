// Projected conjugate gradient: an approximate solution of
//
//   minimize bᵀt + ½·tᵀH t  subject to  J t = 0,  ‖t‖² ≤ r²
//
// by conjugate gradients in the null space of J. Every residual is projected onto that null
// space by a solve with the augmented matrix [I Jᵀ; J 0] (the factored AUG system, or a dense
// QR factor of Jᵀ), with iterative refinement, or by the constraint preconditioner.
//
// The solver knows nothing of the algorithm that calls it: the caller hands in the sizes, the
// Jacobian, the Hessian-vector product and the projection as routine pointers with their user
// data, the flags that change the iteration, and every vector. The barrier's CG step builds
// these arguments with initBarrierPcgArgs; the active-set EQP step builds its own.
#pragma once

#include <stdint.h>

struct QBX_context;

// Status codes of a solve (cgStatus).
enum PCG_status {
  PCG_RUNNING = 0,
  PCG_ZERO = 1,  // projected initial residual zero, negative or huge: t = 0
  PCG_EXCT = 2,  // converged
  PCG_NCRV = 3,  // non-positive curvature: t moved to the boundary along p
  PCG_TRGN = 4,  // the next iterate leaves the trust region: t on the boundary
  PCG_MXIT = 5,  // iteration limit
  PCG_ILCD = 6,  // ill-conditioned projection: t reset to the first iterate
  PCG_RESUME = 7,  // on entry only: continue an interrupted solve as the vectors hold it
  PCG_MXTM = 8   // time limit
};

// Debug-file label of a status ("" for 0 and 7).
const char *pcgStatusLabel(int status);

// hv = H v over np entries. 0, or non-zero when the product failed (the routine has reported).
typedef int PCG_hessVecFn(QBX_context *kc, void *user, const double *v, double *hv);
// Solves [I Jᵀ; J 0][z; y] = [rhsX; rhsL] (np and m entries). rhsL null means a zero block.
typedef void PCG_augSolveFn(QBX_context *kc, void *user, const double *rhsX, const double *rhsL, double *z,
                            double *y);
// Preconditioned projection of r into z (np entries) with multipliers y (m entries).
// 0, or non-zero when the projection could not be formed (no usable factorisation).
typedef int PCG_precondFn(QBX_context *kc, void *user, const double *r, double *z, double *y);

struct PCG_args {
  // ---- problem
  int32_t np;          // vector length
  int32_t m;           // rows of J
  int64_t nnzJ;        // Jacobian entries (coordinates)
  const double *jacValues;
  const int32_t *jacRow, *jacCol;
  int32_t oneBased;    // 1 when jacRow/jacCol are 1-based
  const double *rowNorms;  // [m] Euclidean norms of the rows of J
  const double *b;         // [np] linear term
  const double *lambda;    // [m] multipliers added as r = −b + Jᵀλ before the first projection; null: none
  double radiusSq;         // r²
  // ---- operators
  PCG_hessVecFn *hessVec;
  void *hessUser;
  PCG_augSolveFn *augSolve;  // used unless precond is set
  void *augUser;
  PCG_precondFn *precond;    // preconditioned projection (no refinement); null: off
  void *precondUser;
  // ---- behaviour
  int32_t maxit;             // cg_maxit (> 0: maxit − 1 iterations allowed; else the size rule)
  double stopTol;            // cg_stoptol
  int32_t directRule;        // iteration limit np − m instead of 2(np − m); single-iteration return
  int32_t singleIteration;   // return after the first iteration (with directRule)
  int32_t shiftedStart;      // shifted-slack start mode: no boundary move on negative curvature,
                             // residual kept unprojected, tighter tolerance
  int32_t markRefineTrouble; // a failed refinement sets *projectionTrouble (barrier callers)
  double pivotTol;           // pivot tolerance of the factorisation behind augSolve
  double maxTimeCpu, maxTimeReal;  // limits on the solve's timers (slot 0), in seconds
  int32_t *projectionTrouble;      // set to 1 on an unreliable projection (may be null)
  int32_t *augIllConditioned;      // set to 1 to ask for a larger pivot tolerance (may be null)
  // ---- results and state
  double *t;          // [np] in/out solution
  double *tC;         // [np] first iterate
  int32_t *status;    // in/out (7 on entry resumes)
  int32_t *iterations;
  double *tolerance;  // stopping tolerance of the solve
  double rz, rzOld;   // kept for a resumed solve
  // ---- work: np entries each
  double *o, *res, *u, *r, *z, *p, *hp;
  // m entries each (y receives the projection multipliers)
  double *dy, *jz, *y;
};

// One projection with refinement: z = projection of r, y its multipliers. u, res, o, dy and jz
// of the arguments are work. Returns 0, or the non-zero code of a failed preconditioned projection.
int projectResidual(QBX_context *kc, PCG_args *a, const double *r, double *z, double *y);

// Runs the solve. Returns 0; 1 when the Hessian-vector product failed, or when the
// preconditioned projection failed (then returnCode −600 and an "ERROR: " line); −1 at the time
// limit (status MXTM).
int projectedCG(QBX_context *kc, PCG_args *a);

// ---- the barrier's caller

// Fills a with the barrier's problem (the barrier Jacobian over nPrimal × nDual, its row norms,
// gradPlusHv as b, barLambda), the barrier Hessian-vector product, the projection the options
// and the linear solver select, the options, and the work vectors of the tangential step.
// t, tC, status, iterations and tolerance point into the iterate.
void initBarrierPcgArgs(QBX_context *kc, PCG_args *a, double radiusSq);

// H v with the barrier Hessian at the current iterate (the Hessian-vector product routine with
// the iterate's arrays). 0, or 1 when it failed.
int barrierHessVec(QBX_context *kc, const double *v, double *hv);
