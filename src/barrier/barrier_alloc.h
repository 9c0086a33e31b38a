// Allocation and release of the barrier run's arrays, the Hessian-row count of the KKT matrix
// and the slack extremes read by the debug table, the barrier-parameter rules and the KKT solve.
#pragma once

#include <stdint.h>

struct QBX_context;

// Derives the sizes block of the barrier iterate from the internal problem, the cone data and
// the penalty/relaxation counts already stored in the iterate (nPenaltyVars, nPenaltyIneq,
// nPenaltyEq, nRelaxEq) and the bound relaxation; counts fixed variables and finite bounds as
// setupBarrierBounds will list them.
void computeBarrierSizes(QBX_context *ctx);

// Allocates (zeroed) every array of the barrier iterate whose condition holds, from the sizes
// block: most of them together in one block (iterateBlock), the others (the penalised rows'
// list, made before and resized here, and those that other routines grow or release early) on
// their own. lbfgsSquare = lbfgsPairs2^2, lbfgsRect = lbfgsPairs2 * lbfgsRowLen.
void allocBarrierIterate(QBX_context *ctx, int64_t lbfgsSquare, int64_t lbfgsRect);
// The vectors of the CG step (normal, Newton, tangential, its work, gradient plus Hv, the four
// normal-step vectors); allocated before the first CG step of a run.
void allocCgStepVectors(QBX_context *ctx);
// Releases every array of the barrier iterate and nulls its pointer; never jumps.
void freeBarrierIterate(QBX_context *ctx);
// Releases the work blocks whose contents no routine keeps from one call to the next (kktWork,
// primalWork, dualWork, dualWork2) and nulls their pointers; never jumps. The end of a barrier
// run calls it, so that they are given back before the result's mapping and the postsolve make
// their own arrays; the next run's start-up makes them again.
void releaseRunScratch(QBX_context *ctx);
// Releases the Jacobian's column counts and starts and the KKT Hessian's row counts and starts,
// which only lay out the structures at the start-up; never jumps.
void releaseLayoutCounts(QBX_context *ctx);

// Per-row counts and 0-based row starts of the Hessian block of the KKT matrix (Direct only).
// hessRows/hessCols: the internal Hessian structure (nnzH entries; overwritten with the full
// upper triangle under dense quasi-Newton); compRows/compCols: the complementarity pairs.
void countKktHessRows(QBX_context *ctx, int32_t *hessRows, int32_t *hessCols, int64_t nnzH,
                      const int32_t *compRows, const int32_t *compCols, int32_t nComp,
                      const int64_t *compHessPos, const int32_t *hessDiagMissing, int32_t *hessRowCount,
                      int64_t *hessRowStart);

// Largest of 0 and the ordinary slacks and cone entries of the slack part of a primal vector.
double maxSlack(const QBX_context *ctx, const double *slackPart);
// Smallest inequality slack, bound slack or cone head; 0 when there are neither slacks nor cones.
double minSlack(const QBX_context *ctx, const double *slackPart);
