// Child contexts of the mixed-integer solver and the parallel meta-solvers, and the copy of a
// parent's whole problem into one.
#pragma once

#include "context/context.h"

// Copies the parent's problem into the child: options, sizes, bounds, types, start values,
// merged structures, the solve preparation's classification and work arrays, per-item
// settings (no names in model mode) and the model record. keepIntegers 0 gives a continuous
// copy. Every array of the child is its own copy, so the parent may change or be released
// while the child lives.
//
// Allocations go through the child, in a protected call of its own: the copy takes no lock,
// touches nothing of the parent and may run on any thread (one child per thread). Returns 0,
// or the code that ended the copy (-503 when memory ran out, also held in the child's
// returnCode); the child is then incomplete and must only be released.
int copyProblemToContext(QBX_context *parent, QBX_context *child, int keepIntegers);

// Copies lo and up (n values each, either may be null) into the solve bounds of a child's
// solve, where those arrays exist.
void setSolveBounds(QBX_context *ctx, const double *lo, const double *up);
