// Dense QR with column pivoting (LAPACK dgeqp3/dorgqr/dormqr) and the solves built on it. The
// matrix factored is, as a rule, the transposed constraint Jacobian Jᵀ (rows = variables,
// columns = constraints), column-major with leading dimension equal to the row count. From one
// factorisation: least-squares solutions, minimum-norm solutions of J x = b, projections onto
// the null space of J, and solves with J Jᵀ on the leading rank block.
//
// The routines that need a temporary vector allocate it through the context, so they run inside
// a protected call (running out of memory jumps with -503).
#pragma once

#include "context/context.h"
#include "linalg/qr_factor.h"

// Sizes (and zero-fills on first use) the arrays of qr for a rows x columns matrix.
void allocQRFactor(QBX_context *ctx, QR_factor *qr, int rows, int columns);
void freeQRFactor(QR_factor *qr);

// Factors the m x n matrix A (overwritten by R and the reflectors), forms the full m x m Q,
// the pivots, the inverse pivots and the rank (leading |R_ii| > rankTol, stopping at the first
// that is not). Returns the info of dorgqr, or the negative info of dgeqp3 when it refused its
// arguments (rank 0 and identity pivots then).
int factorJacobianQR(double rankTol, QBX_context *ctx, int m, int n, double *A, double *Q, int lda,
                     int *jpvt, int *invperm, double *tau, int *rank, double *work, int lwork);

// Least-squares solution of A x ≈ b (b has m entries, x n) with the columns beyond the rank set
// to zero. Returns the info of dormqr; on an argument error x is untouched.
int solveLeastSquaresQR(QBX_context *ctx, int m, int n, int rank, const double *R, int lda,
                        const int *jpvt, const double *tau, double *work, int lwork,
                        const double *b, double *x);

// With A = Jᵀ: x (m entries) solves J x = b (n entries) with the least norm when J has full
// row rank; components beyond the rank are dropped. Returns 0.
int solveMinNormQR(QBX_context *ctx, int m, int n, int rank, const double *R, const double *Q,
                   int lda, const int *invperm, const double *b, double *x);

// With A = Jᵀ: out = projection of v onto the null space of J (the last m - rank columns of Q).
void projectNullSpaceQR(QBX_context *ctx, int m, int rank, const double *Q, int lda,
                        const double *v, double *out);

// Solves (RᵀR) x = b on the leading rank block (J Jᵀ in pivoted order; the caller applies the
// permutation); x beyond the rank is 0.
void solveNormalEquationsQR(QBX_context *ctx, int m, int n, int rank, const double *R, int lda,
                            const double *b, double *x);
