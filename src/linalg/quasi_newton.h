// Quasi-Newton approximations of the Hessian of the Lagrangian (working hessopt 2 BFGS, 3 SR1,
// 6 L-BFGS). The dense forms live in the caller's Hessian value array as the full upper
// triangle packed by rows (the lower triangle packed by columns); L-BFGS keeps the last lmsize
// pairs (s, y) in the compact form
//     B = θI − W M⁻¹ Wᵀ,   W = [Y θS],   M = [[−D, Lᵀ], [L, θSᵀS]],
// with M kept as Rᵀ R̃: R = [[D^½, −D^−½ Lᵀ], [0, Jᵀ]] (J the lower Cholesky factor of
// θSᵀS + L D⁻¹ Lᵀ) and R̃ equal to R with its first block row negated.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "linalg/quasi_newton_state.h"


// Solve set-up: inUse from hessopt; unless the context re-solves incrementally (resolveMode 2,
// which keeps the arrays of the previous solve) sets rowCount and factorLd and allocates the
// arrays (n, nnzJ; for L-BFGS also R, S, Y and the small matrices). pairCount and memCount
// start at 0. Allocation failures jump (-503).
void allocQuasiNewtonState(QBX_context *ctx, QN_state *qn, int hessopt, int n, int64_t nnzJ,
                           int lmsize);
// Releases every array of the block and clears it.
void freeQuasiNewtonState(QN_state *qn);

// One update per iteration, after the new iterate and its derivatives are known. The current
// objective gradient, Jacobian and multipliers are those of the context's internal problem
// (n must be its variable count); the previous ones are objGradOld and jacOld of qn. s is the
// step; y, Bs and r are the caller's scratch vectors of length n (y returns the possibly
// damped gradient change). At iteration 0 and at the first iteration of a barrier phase the
// approximation is reset (B = I, or an empty L-BFGS memory with θ = 1). theta and pairCount
// point at the θ and pair count the L-BFGS memory uses (normally qn->theta and qn->pairCount).
// The L-BFGS θ rules read the iteration counter from the context (iterCount), which is what
// iterCounter normally points at.
void updateQuasiNewton(QBX_context *ctx, int n, const double *s, double *y, double *Bs, double *r,
                       int hessopt, QN_state *qn, double *hessValues, const int *iterCounter,
                       int lmsize, double *theta, int *pairCount);

// Adds the pair (s, y) to the L-BFGS memory and refactors the middle matrix. Returns 0, or the
// failure index of the Cholesky factorisation, in which case every part of the memory (the
// slot columns, R, D, SS, L, the counters and θ) is restored exactly. -1 (nothing changed)
// when lmsize lies outside 1..QN_MAX_PAIRS or factorLd is below 2·lmsize.
int lbfgsUpdate(double sy, double yy, double ss, QBX_context *ctx, int n, int lmsize,
                int factorLd, const double *s, const double *y, double *S, double *Y, double *R,
                double *theta, int *pairCount, int *memCount, int *head, int *tail, double *D,
                double *SS, double *L);

// Powell damping: y := c·y + (1 − c)·Bs with c = 0.8·sBs/(sBs − sᵀy) (1 when the difference is
// below 1e-15); sᵀy becomes the damped value, floored at 2⁻⁵², and yᵀy is recomputed.
void dampQuasiNewtonPair(double sBs, QBX_context *ctx, int n, const double *Bs, double *y,
                         double *sy, double *yy);

// out = B v with the compact L-BFGS matrix (out = v without pairs; θ is not applied then).
// work holds 2·memCount doubles; out and v are distinct.
void lbfgsMultiply(QBX_context *ctx, int n, int lmsize, int factorLd, const double *v,
                   const double *S, const double *Y, double *R, double *out, double theta,
                   int memCount, int head, double *work);

// w (2k entries) := M⁻¹ w through the two triangular solves with Rᵀ and R̃. R is changed during
// the call and restored before it returns.
void lbfgsSolveMiddle(QBX_context *ctx, double *R, int factorLd, double *w, int k);
