// Solver codes, work lengths, control set-up and release of the barrier's two linear systems
// (their records: barrier/linsys/linsys_records.h).
#pragma once

#include <stdint.h>

#include "barrier/linsys/linsys_records.h"
#include "context/context.h"

// ---- solver codes, work lengths and growth

// Solver code of one system at barrier start-up: a registered host routine gives the callback
// code to both; "hybrid" gives the KKT the MA57 form and the AUG the MA57 form when
// n + m > 9999, else the MA27 form; otherwise the working linsolver value itself.
int barResolveSolverCode(int callbackRegistered, int workingLinsolver, int systemId, int64_t nPlusM);

struct BAR_workLengths {
  int64_t keepLen, iworkLen, intFactorLen, realFactorLen;
};
// Floors of the MA27/MA57 work arrays for a system of this order and entry count (zeros for
// the other codes). Counts that overflow 64 bits are out of memory for the caller.
BAR_workLengths barWorkLengths(int solverCode, int64_t order, int64_t nnz);

// Length a factor array grows to when the solver asks for `required` entries: r + r/divisor.
int64_t barGrowLength(int64_t required, int32_t divisor);

// iparm[3] of the inexact (preconditioned iterative) mode for a stopping tolerance.
int64_t barPardisoInexactParam(double tol);

// iparm[1]: nested dissection (2) when the linear solver may use more than one thread.
int64_t barPardisoOrderingParam(int parLsNumThreads, int contextThreads);

// ---- control set-up

// Fills the solver controls of one system for its solver code, as its (re)build does: the
// MA27/MA57 controls in ctx->ldl, the PARDISO parameters (and initialises that handle), or the
// MA97 / MA86 / MC68 controls. lpOrQp: the problem was identified as an LP or a QP (the MA57
// form then runs without pivoting). The KKT system differs from the AUG in the PARDISO
// perturbation (1e-8 instead of 1e-12) and the MA57 ICNTL(9), and resets pardisoPivotFloor.
// Codes -1, 1 and 3 set nothing.
void barSetSolverControls(QBX_context *ctx, int systemId, int lpOrQp);

// ---- release

// Releases the solver handles of one system: PARDISO phase -1 when initDone is set (errors go
// to the PARDISO error check), the MA97 or MA86 handles when hslAnalysed is set.
void barReleaseSolverHandles(QBX_context *ctx, int systemId);

// Frees every array of one system (pointers nulled); lengths and controls are kept.
void freeBarrierLinsysArrays(BAR_linsys *sys);

// Context release: both systems' handles (errors ignored) and arrays, and pardisoX.
void freeBarrierLinsys(QBX_context *ctx);
