// The augmented system (AUG) of the barrier algorithms,
//
//   [ D   Jᵀ ]
//   [ J  −Δ ]
//
// over the barrier's primal variables and constraint rows (J the extended Jacobian list, D the
// identity plus what eliminated rows contribute, Δ a small regularisation), held in the AUG
// instance of BAR_linsys (ctx->barLinsys.sys[BAR_SYS_AUG]). It serves the projections of the CG
// step, the normal step and the least-squares multipliers.
//
// Form kinds: 0 keeps every primal and dual line; 1 eliminates the slacks; 2 also the bound rows
// (weights 1/σ² on their variables' diagonals); 3 also the short inequality rows (the upper
// triangle of (S⁻¹J_E)ᵀ(S⁻¹J_E) joins D). The slack entry σ of a row carries the sign the
// barrier gives it (σ = −s), so that folding a slack out of the right-hand side adds s times
// its primal right-hand side.
//
// The matrix is the upper triangle in 1-based compressed rows; the MA27/MA57 forms also keep the
// coordinate rows, PARDISO sorted 64-bit columns with the permutation that sorted them. All
// routines run inside a protected call of the context: allocation failures and fatal solver
// errors jump back with their code (-503, -522).
#pragma once

#include <stdint.h>

#include "context/context.h"

// Sizes (order, nnz, the MA27/MA57 work lengths) and allocates the AUG arrays for its form kind
// and solver code. With the working linsolver 3 or an AUG served by the KKT storage: order and
// nnz 0, nothing allocated. Refuses (-600 with an ERROR line) a system whose entry count does
// not fit the 32-bit indices of its solver.
void allocaug(QBX_context *ctx);
// Solver controls, then the structure (rowStart, column / row indices, the PARDISO sort); with
// the host's routine, its initialisation call.
void analyzeaug(QBX_context *ctx);
// Values at the current iterate, with the regularisation chosen for this formation.
void formaug(QBX_context *ctx);
// Releases the AUG arrays (nothing with linsolver 3 or a shared AUG).
void freeaug(QBX_context *ctx);
// Rebuilds the AUG as the given form kind (free, alloc, analyse, new analysis due).
void resetaug(QBX_context *ctx, int kind);

// Brings the AUG to a factored state at the current iterate. Returns 0 when the AUG holds a
// usable factorisation (a singular one that could not be regularised included), or the
// negative status of the analysis or factorisation that failed; a failure clears
// augFactorCurrent and augFactored. Without constraint rows nothing is factored (0).
int factoraug(QBX_context *ctx);
// Frees the AUG's MA57-form factor arrays while another large factorization needs the memory,
// when the factorization they hold can be computed again bit for bit from the record of
// factoraug (one clean pass with the recorded values and controls) and is large (any size with
// augReleaseAnySize). Returns 1 when it released them. The structure (row starts, index
// arrays, values) and the analysis go with them when they can be made again bit for bit from
// the layout and the record; else the analysis is held compacted. An AUG factored by its
// diagonal form (no factor arrays) of at least 65,536 rows (any size with augReleaseAnySize)
// gives back its structure instead and keeps its values; 1 then too.
int releaseaugfactor(QBX_context *ctx);
// Computes a released AUG factor again from its record, so that the AUG holds what it held
// before the release (structure, analysis, factor, information arrays and controls), or makes
// the structure a diagonal AUG gave back again. Nothing when none is released. factoraug brings
// back a released structure and analysis itself.
void restoreaugfactor(QBX_context *ctx);

// Solves [D Jᵀ; J −Δ][outX; outL] = [rhsX; rhsL] in the full barrier space (n_full primal,
// m_full dual entries) with at most `steps` refinement solves after the first. w1..w4 hold
// n_full + m_full doubles each.
void solveaug(QBX_context *ctx, double *outX, double *outL, const double *rhsX, const double *rhsL, double *w1,
              double *w2, double *w3, double *w4, int steps);
// The reduced right-hand side b (at least n_x + m_full entries) of kinds 1 to 3, and elimRhs.
void reduceaugrhs(QBX_context *ctx, const double *rhsX, const double *rhsL, double *b);
// The full solution from the reduced one y (its dual part is overwritten).
void expandaugsol(QBX_context *ctx, double *y, const double *rhsX, const double *rhsL, double *outX, double *outL);
