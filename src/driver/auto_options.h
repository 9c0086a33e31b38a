// Resolution of the AUTO values among the working copies of the algorithm options, from the
// problem class presolve found, the internal sizes and the kind of context.
#pragma once

#include "context/context.h"

// Replaces every AUTO working value (and the xtol_iters option itself) by a concrete value.
// Values that are not AUTO when their rule runs are left as they are. Rules that end the
// resolution early may leave workingLinsys at -1: its readers treat -1 as 1 (slacks).
void resolveAutoOptions(QBX_context *ctx);
