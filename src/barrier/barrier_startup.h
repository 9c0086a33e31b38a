// Start-up of one barrier run: cones, linear-system forms and storage, sizes and arrays of the
// iterate, bounds and structures, the initial point of the extra variables and slacks, the
// barrier functions and derivatives at the start, and the CG preconditioner.
#pragma once

#include <stdint.h>

struct QBX_context;
#include "cones/socone.h"

// 0 to run; -1 after a failure (returnCode and solveState 5 set, report printed); -507 or -204
// passed on from the cone identification or reformulation.
int barrierStartup(QBX_context *ctx);

// Clears the native-cone counts and releases the arrays of the given candidate records (the
// start-up passes none).
void resetSOConeCounts(QBX_context *ctx, SOCone_candidate *candidates, int32_t count);

// Makes ready the work of the preconditioned projection (cg_precond 1 under a barrier algorithm
// outside the feasibility phase): drops what a previous run left, so that the symbolic set-up
// sizes it for this run's barrier problem.
void allocPrecondProjection(QBX_context *ctx);

// Flags the barrier variables whose Hessian structure lacks a diagonal entry (hessDiagMissing,
// nBarVars flags) and counts them in nHessDiagMissing.
void fillHessDiagMissing(QBX_context *ctx);
