// Sherman-Morrison-Woodbury correction of KKT solutions for the L-BFGS Hessian. The KKT matrix K
// is factored with theta*I in its Hessian block; the true matrix is K_B = K + U V^T with
// U = W = [Y theta*S] and V = -W M^-1 (both extended by zero rows to the KKT order N). After each
// factorization the capacitance matrix I + V^T K^-1 U (order 2k, k = memCount) is formed and
// LU-factored; each solve then costs one small LU solve and one product.
#pragma once

#include "context/context.h"
#include "linalg/quasi_newton_state.h"

// Sizes the Woodbury arrays of qn for a KKT order N (wLd = 2 lmsize). Jumps on exhausted memory.
void lbfgsAllocWoodbury(QBX_context *ctx, QN_state *qn, int N, int lmsize);

// Forms K^-1 U (2k KKT solves with the current factorization, or the closed form theta^-1 U when
// the problem has no constraints, no finite bounds and no complementarity), V, and the LU
// factors of the capacitance matrix. A singular capacitance matrix (a zero pivot or a non-finite
// entry) sets qn->capSingular: the correction is then skipped rather than filling the step with
// NaN. Nothing happens without stored pairs.
void lbfgsFormWoodbury(QBX_context *ctx, int n, int lmsize, int factorLd, int wLd, int N, const double *S,
                       const double *Y, double *R, double *capMatrix, double *kinvW, double *vMat,
                       double *woodburyWork, double theta, int memCount, int head);

// x holds K^-1 b on entry and K_B^-1 b on return (unchanged when the capacitance matrix was
// singular or no pairs are stored).
void lbfgsApplyWoodbury(QBX_context *ctx, int wLd, int N, const double *capMatrix, const double *kinvW,
                        const double *vMat, double *x, int memCount);
