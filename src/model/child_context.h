// Child contexts of the mixed-integer solver and the parallel meta-solvers, and the copy of a
// parent's whole problem into one.
#pragma once

#include "context/context.h"

// A child in model mode (kind: QBX_subsolveKind), with the output routine registered when one
// is given; null when it cannot be made (a partly made child is released first).
QBX_context *newModelSubContext(QB_puts *putsFn, void *userParams, int kind);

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
