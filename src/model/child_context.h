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
// readParentArrays (a child of the multi-algorithm run, whose parent neither changes nor is
// released while its children live): the child reads the parent's variable and constraint
// bounds (the host's and the solve's), constraint types, constants and convexity marks and its merged Jacobian and Hessian
// patterns instead of copies (no solve of a run's child writes them: the merges and the bound
// and constant changes are the preparation of a host's solve, which a run's child skips). The
// child is marked problemBorrowed; its release leaves those arrays to the parent.
//
// Allocations go through the child, in a protected call of its own: the copy takes no lock,
// writes nothing of the parent and may run on any thread (one child per thread). Returns 0,
// or the code that ended the copy (-503 when memory ran out, also held in the child's
// returnCode); the child is then incomplete and must only be released.
int copyProblemToContext(QBX_context *parent, QBX_context *child, int keepIntegers,
                         bool readParentArrays = false);

// A child marked problemBorrowed lets go of the parent's arrays it reads (the slots become
// null, the mark 0), so that its release frees only what it owns. Any other context is left
// as it is.
void dropBorrowedProblem(QBX_context *ctx);

// Copies lo and up (n values each, either may be null) into the solve bounds of a child's
// solve, where those arrays exist.
void setSolveBounds(QBX_context *ctx, const double *lo, const double *up);
