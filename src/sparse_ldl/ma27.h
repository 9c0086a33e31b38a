// MA27 form: multifrontal LDL^T factorization of sparse symmetric indefinite matrices with
// 1x1 and 2x2 pivots.
//
// Entry points (every scalar by address, 64-bit integers except the 32-bit IRN/ICN; arrays are
// indexed from 1 in the comments, from 0 in C):
//   MA27ID  defaults of the controls
//   MA27AD  analysis: minimum-degree (or given) pivot order, assembly tree, storage forecasts
//   MA27BD  numerical factorization; grows the A/IW arrays of its linear system in the context
//           when the fronts do not fit
//   MA27CD  solves with the factors left in A/IW by the last MA27BD
// Status in INFO(1): 0 success, positive warning, negative error. Messages go to standard
// output under ICNTL(1..3); library callers switch them off.
#pragma once

#include <stdint.h>

struct QBX_context;

enum { MA27_ICNTL_LEN = 30, MA27_CNTL_LEN = 5, MA27_INFO_LEN = 15 };

void MA27ID(int64_t *ICNTL, double *CNTL);

void MA27AD(const int64_t *N, const int64_t *NZ, const int32_t *IRN, const int32_t *ICN,
            int64_t *IW, const int64_t *LIW, int64_t *IKEEP, int64_t *IW1, int64_t *NSTEPS,
            const int64_t *IFLAG, const int64_t *ICNTL, const double *CNTL, int64_t *INFO,
            double *OPS);

// sysIndex 1..4 names the linear system (1 barrier AUG, 2 barrier KKT, 3 active-set AUG,
// 4 active-set KKT) whose A/IW arrays in the context are grown when the fronts need more
// room; A and IW must then be that system's arrays. After a growth the context holds the valid
// addresses and lengths. With a null context or another index, or when A/IW are not the
// system's arrays, nothing can grow and a shortage ends the call with INFO(1) = -3 or -4.
void MA27BD(const int64_t *N, const int64_t *NZ, const int32_t *IRN, const int32_t *ICN, double *A,
            const int64_t *LA, int64_t *IW, const int64_t *LIW, const int64_t *IKEEP,
            const int64_t *NSTEPS, int64_t *MAXFRT, int64_t *IW1, int64_t *ICNTL,
            const double *CNTL, int64_t *INFO, QBX_context *ctx, int sysIndex);

void MA27CD(const int64_t *N, const double *A, const int64_t *LA, const int64_t *IW,
            const int64_t *LIW, double *W, const int64_t *MAXFRT, double *RHS, int64_t *IW1,
            const int64_t *NSTEPS, const int64_t *ICNTL, int64_t *INFO);

// MA27AD with IFLAG = 1 is refused with this code when IKEEP(.,1) is not a permutation of 1..N
// (INFO(2) = the first offending variable).
// MA27CD refuses with MA27_NO_FACTORS (RHS untouched) when A/IW do not hold factors that fit in
// LA/LIW and N: a factorization that failed after it started to rearrange A/IW marks IW(1)
// with MA27_NO_FACTORS_MARK so that a later solve cannot read its leftovers as factors.
enum { MA27_BAD_GIVEN_ORDER = -9, MA27_NO_FACTORS = -10 };
#define MA27_NO_FACTORS_MARK INT64_MIN

// --- caller protocol on the systems held in the context (ctx->ldl.sys[sysIndex], 0-based) ----
// These allocate through the context's allocators and must run inside a protected call: on
// exhausted memory they leave through the context's jump point with -503.

// MA27ID on the system's controls, then ICNTL(1) = ICNTL(2) = 0 (no messages) and
// CNTL(1) = max(pivotTol, 2^-52).
void ma27SetCallerControls(QBX_context *ctx, int sysIndex, double pivotTol);

// Copies the pattern into the system, sizes IKEEP/IW1/IW/A (LIW = max(1.5e, 1e5),
// LA = max(e, 1e5), e = 3N + 2NZ + 1), runs MA27AD with IFLAG = 0 and grows IW/A to the
// forecasts NIRNEC/NRLNEC with the context's margin. Returns INFO(1).
int64_t ma27AnalyseSystem(QBX_context *ctx, int sysIndex, int64_t n, int64_t nz,
                          const int32_t *irn, const int32_t *icn);

// Copies the NZ values into A and factors (MA27BD grows A/IW in the context when needed).
// Returns INFO(1).
int64_t ma27FactorSystem(QBX_context *ctx, int sysIndex, const double *values);

// Solves in place with the system's factors (the shared work array W grows to MAXFRT).
int64_t ma27SolveSystem(QBX_context *ctx, int sysIndex, double *rhs);
