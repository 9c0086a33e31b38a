// The KKT system of the barrier's Direct step: the primal-dual Newton matrix of the barrier
// problem, held in the KKT instance of BAR_linsys (ctx->barLinsys.sys[BAR_SYS_KKT]).
//
// Layout (see BAR_iterate): primal vector [x (n_x) | inequality slacks | cone entries | bound
// slacks], dual vector [equality | inequality | cone | reformulation | fixed | bound rows].
// Form kinds: 0 keeps every primal and dual line; 1 eliminates the slacks; 2 also the bound
// rows (their weights go onto the variables' diagonals); 3 also the short inequality rows,
// whose J_E^T D J_E joins the Hessian block.
//
// The matrix is the upper triangle in 1-based compressed rows. Within a primal row: the
// Hessian entries whose smaller index is the row (structure order), the added diagonal of a
// row whose structure lacks one, the appended complementarity entries (pair order), then the
// row's list entries (list order). PARDISO rows are sorted by column.
//
// All routines run inside a protected call of the context: allocation failures and fatal
// solver errors jump back with their code (-503, -522).
#pragma once

#include <stdint.h>

#include "context/context.h"

// Sizes the KKT system for its form kind and solver code (order, nnz, MA27/MA57 work lengths)
// and allocates its arrays. The entry count is the number of entries the structure places,
// counted row by row. With the working linsolver 3, or a working algorithm other than 1, only
// sets order and nnz to 0. Refuses (-600 through the jump point, with an ERROR line) a system
// whose order or entry count does not fit the 32-bit indices its solver takes.
void barrierKKTalloc(QBX_context *ctx);
// Sets the solver controls and builds the structure (rowStart, column and row indices or the
// sorted PARDISO columns with sortPerm, diagPos, the kind-3 arrays); with the host routine
// initialises the system with it (phase 0). Sets needsAnalysis.
void barrierKKTanalyze(QBX_context *ctx);
// Releases the PARDISO handle of the KKT system and every array made by the two above.
void barrierKKTfree(QBX_context *ctx);

// The barrier Jacobian's values before its slack entries (jacValues[0, nnz - slack entries))
// were written: the next fill writes the KKT matrix's list entries again instead of keeping
// those of the last fill. Every writer of those entries calls it (the slack entries, which the
// variables' rows never hold, need not).
void barrierKKTjacobianWritten(QBX_context *ctx);

// Fills the values at the current iterate. recompute 1 chooses the dual regularisation anew;
// 0 reuses the stored one of the current mode (KKT or AUG, by augUsesKkt).
void barrierKKTform(QBX_context *ctx, int recompute);
// Kind 3: the eliminated rows' weights and the values of J_E^T D J_E.
void barrierKKTformElim(QBX_context *ctx);

// Factors the formed matrix; the outcome is kktNegEigCount (order + 1 when no usable
// factorisation exists) and kktFactorStatus. expected: the caller's negative-eigenvalue count
// of a correct matrix (order + 1 for no limit).
void barrierKKTfactor(QBX_context *ctx, int64_t expected);

// PARDISO's pivot perturbation exponent for a pivot floor: ceil(-log10 floor), 8 when the floor
// has no logarithm (0, negative, not finite), kept within 1..16.
int64_t barrierKKTpardisoExponent(double floorv);

// Solves with the factorisation for one right-hand side in the full layout (nPrimal + nDual).
// On return rhs holds (dx, ds, y) and primalStep / dualStep the steps (dual = -y). The three
// work arrays hold at least max(order, nPrimal) doubles each. refineSteps: the caller's
// minimum; noWoodbury 1 skips the L-BFGS correction.
// Number of refinement steps a KKT solve takes after its first solution: the argument for the
// MA27 form and in AUG mode, else at least linsolver_maxitref; PARDISO refines twice when it
// perturbed pivots, the system was regularised or is in trouble, or (with nothing asked for)
// the largest |multiplier| (nLambda of them) or slack (nSlacks) exceeds 1e10.
int kktRefinementSteps(const QBX_context *ctx, int refineSteps, const double *lambda, int64_t nLambda,
                       const double *slacks, int64_t nSlacks);
void barrierKKTsolve(QBX_context *ctx, void *unused, double *primalStep, double *dualStep, double *rhs,
                     double *condensedWork, double *bestWork, double *solutionWork, int refineSteps,
                     int noWoodbury);
// The same solve for a caller that reads only primalStep / dualStep: rhs is left as scratch
// (its contents on return are unspecified), which saves writing the full solution back into it.
void barrierKKTsolveSteps(QBX_context *ctx, double *primalStep, double *dualStep, double *rhs,
                          double *condensedWork, double *bestWork, double *solutionWork, int refineSteps);
// b: the stored rows' right-hand side, and for form 2 the eliminated bound rows' past them (b
// holds nPrimal + nDual entries).
void barrierKKTcondenseRhs(QBX_context *ctx, const double *rhs, double *b);
// r = b - K x with the stored matrix (flag 0); returns the sum of the squares of r, in index order.
double barrierKKTcomputeResidual(QBX_context *ctx, int flag, int order, const double *b, const double *x, double *r);
// Turns the solution x of the stored rows into the full (dx, ds, y), in place (x holds at least
// nPrimal + nDual entries); scratch holds nPrimal doubles, savedRhs is the full right-hand side
// and condensedRhs what barrierKKTcondenseRhs made of it (form 2 keeps the eliminated bound rows'
// right-hand sides there, past the stored rows).
void barrierKKTexpandSolution(QBX_context *ctx, double *scratch, const double *savedRhs, const double *condensedRhs,
                              double *x);
// Dense null-space solve of [W J^T; J 0] (x, y) = (g, c) on the QR factorisation of J^T kept in
// the iterate; writes x and -y.
void barrierKKTnullSpaceSolve(QBX_context *ctx, int n, int m, int rank, double *work1, double *work2,
                              const double *Y, const double *Z, const double *R, const double *reducedFactor,
                              const double *g, const double *c, double *x, double *minusY);

// The negative-eigenvalue count of a correct KKT matrix of the current form kind: the dual
// rows it keeps, plus one per cone in the arrow form (each cone's two arrow rows add one
// negative and one positive eigenvalue).
int64_t barrierKKTexpectedNegEig(const QBX_context *ctx);

// Kind-3 elimination data of the iterate from its layout and Jacobian list (what the barrier's
// start-up builds): the eliminated rows (every bound row and each inequality row with at most
// max(100.1, min(0.1 n_x, 1.2 a)) entries, a their mean count), J_E and the pattern of
// J_E^T J_E. Released by barrierKKTfreeElimination.
void barrierKKTsetupElimination(QBX_context *ctx);
void barrierKKTfreeElimination(QBX_context *ctx);

// Row (0-based) of the stored KKT matrix, in the system's current form kind, that holds dual
// row r of the barrier layout; -1 when the form eliminates that row or no system is built.
int64_t barrierKKTmatrixRowOfDual(const QBX_context *ctx, int64_t r);
