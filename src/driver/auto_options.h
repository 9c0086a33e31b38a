// Resolution of the AUTO values among the working copies of the algorithm options, from the
// problem class presolve found, the internal sizes and the kind of context.
#pragma once

#include "context/context.h"

// Replaces every AUTO working value (and the xtol_iters option itself) by a concrete value.
// Values that are not AUTO when their rule runs are left as they are. Rules that end the
// resolution early may leave workingLinsys at -1: its readers treat -1 as 1 (slacks).
void resolveAutoOptions(QBX_context *ctx);

// Corrects combinations of algorithm, Hessian option, linear solver, gradients and model
// structure in the working fields (filled from the options, AUTO not yet resolved) and warns
// about options without effect.
void checkOptionCompatibility(QBX_context *ctx);
