// The linear systems of the active-set iterations, kept apart from the barrier's:
//
//   AUG  [ I    J_W^T ] [ r ]   [ b1 ]        KKT  [ H + sigma I  J_W^T ] [ d ]   [ -g   ]
//        [ J_W  -delta I ] [ y ] = [ b2 ]          [ J_W       -delta I ] [ y ] = [ -c_W ]
//
// J_W is the working-set Jacobian of the state (wsJac*, constraint rows then one signed unit row
// per active bound). Only the upper triangle is stored, variables first. The solver code of the
// state decides the form: 1 or 4 the MA27 form, 5 the MA57 form (both in 1-based coordinates on
// the context's active-set LDL systems), 6 PARDISO (1-based compressed rows with sorted columns,
// a handle per system), and the working linsolver 3 replaces the sparse systems by a dense QR
// factorisation of J_W^T. PARDISO failures other than a singular matrix end the call through
// checkPardisoError (-503 or -522).
//
// delta is 0 normally; after a singular factorisation, or once more than two consecutive
// factorisations needed it, delta = min(1e-8 max(feasibility error, optimality error), 1e-8)
// (1e-8 at iteration 0 when that is below 1e-15). A singular matrix is re-formed and factored
// once with delta; one that stays singular is reported to the caller (-522), which must not
// solve with it.
#pragma once

#include <stdint.h>

struct QBX_context;

// Fills the AUG matrix of the working set (n variables, m_W rows) in the storage form of the
// solver code and sets its order and delta. mode 1 (MISQP) leaves integer and binary variables
// out and renumbers the continuous ones. Nothing for the working linsolver 3.
void formaugAS(QBX_context *ctx, int mode, int n, int mW);

// Analyses and factors the AUG matrix last formed, with one regularised retry; with the working
// linsolver 3 it factors J_W^T densely instead. 0, or -522 when the matrix stays singular after
// the retry (or is singular once the retries are used up); the factors must not be solved with.
int factoraugAS(QBX_context *ctx, int mode);

// Dense QR factorisation of J_W^T (n x m_W) with rank tolerance min(1e-8 max(errors), 1e-8).
void factorWorkingJacobianQR(QBX_context *ctx);

// Solves the factored AUG system in place (rhs of its order). With maxRefine >= 1 the residual
// is corrected up to maxRefine times (relative to max(1, ||b||)) until it is at most 1e-6; the
// best iterate is returned. Non-finite solution entries become 0. 0.
int solveaugAS(QBX_context *ctx, double *rhs, int maxRefine);

// The KKT matrix arrays for the sizes in the state (made with the other arrays for working
// algorithm 4, and on first use otherwise).
void allocateKKTArraysAS(QBX_context *ctx);

// Fills the KKT matrix: the Hessian of the Lagrangian of the internal problem (either triangle,
// 0-based) with sigma on the diagonal (and a sigma entry for every variable without a diagonal
// entry when the working hessopt is 1 or 7), then, unless hessianOnly, the working-set
// Jacobian and -delta. zeroBased (with hessianOnly) keeps the Hessian indices 0-based.
void formKKTAS(QBX_context *ctx, int hessianOnly, int zeroBased, double sigma);

// Analyses and factors the KKT matrix with one regularised retry and records the number of
// negative pivots. 0, or -522 as factoraugAS when the matrix stays singular.
int factorKKTAS(QBX_context *ctx);

// Solves the factored KKT system in place, refined as solveaugAS. 0.
int solveKKTAS(QBX_context *ctx, double *rhs, int maxRefine);

// Least-squares multipliers of the working set into mult (mAS rows, then n bound multipliers):
// the solution y of J_W^T y ~ g scattered to the working constraints and active bounds;
// inequality and bound multipliers below -tol become 0 (not those of fixed variables). work has
// the AUG order. Returns the position of the largest |multiplier| (first on ties) and its value
// in *maxAbs.
int computeLSMultipliersAS(QBX_context *ctx, double tol, double *work, double *mult, const double *g,
                           double *maxAbs);
