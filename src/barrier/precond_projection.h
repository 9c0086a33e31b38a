// Set-up, factorisation, application and release of the constraint preconditioner of the
// projected conjugate-gradient iterations (its record: barrier/cg_projection.h).
#pragma once

#include <stdint.h>

#include "barrier/cg_projection.h"
#include "context/context.h"

// Symbolic set-up at barrier start-up. 0, or the non-zero code of a sparse routine (positive:
// out of memory, negative: internal), which the start-up turns into -503 or -600.
int setupPrecondProjection(QBX_context *ctx);
// Numeric factorisation at the current iterate. 0, or the negative status of the Gram QR (its
// message printed); factored is set either way, the application then refuses the dense part.
int factorPrecondProjection(QBX_context *ctx);
// v := M⁻¹v (G entries) in place. 0, or a negative code when no Gram factorisation is usable.
int precondQRsolve(QBX_context *ctx, double *v);
// out = P r (n entries each; out may be r). 0, or the code of precondQRsolve.
int applyPrecondProjection(QBX_context *ctx, const double *r, double *out);
// Releases every array (the context's release and the barrier's clean-up).
void freePrecondProjection(QBX_context *ctx);
