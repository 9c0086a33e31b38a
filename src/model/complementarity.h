// Complementarity pairs: the check a solve runs on the paired variables' lower bounds.
#pragma once

#include "context/context.h"

// Raises negative lower bounds of paired variables to 0 (in xLoBnds itself). Returns 1, or 0
// with the infeasibility lines when both variables of a pair must be strictly positive.
int checkCompBounds(QBX_context *ctx, double *xLoBnds);
