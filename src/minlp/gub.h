// Generalised upper bounds (GUBs) of a model: linear constraints that let at most one (inequality
// GUB) or exactly one (equality GUB) of a set of binary variables be 1, i.e. rows of +1 (or of -1)
// coefficients over binaries whose bounds, less the constant term, are exactly [-inf or 0, 1] or
// [1, 1] (mirrored for -1 rows). Found once per mixed-integer run and then read-only.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"

struct MINLP_gub {
  QBX_context *context;
  int32_t count;        // GUBs found
  int32_t capacity;     // room in the three per-GUB arrays (10 at the first GUB, then +50)
  int32_t *kind;        // [count] 0 equality (sum = 1), 1 inequality (sum <= 1)
  int32_t *constraint;  // [count] the model constraint
  int32_t *length;      // [count] number of variables
  int32_t *order;       // [count] GUBs by decreasing length
  int32_t *start;       // [count + 1] where each GUB's variables begin; start[count] is the total
  int32_t *variables;   // [start[count]] the variables of GUB g at start[g] .. start[g+1] - 1
  // scratch of the detection (m entries each, and one per possible length); released before it
  // returns, and by GUBfree after a jump
  int32_t *work[3];
};

// Detects the GUBs of the context's model from its Jacobian structure and the given values (one
// per nonzero, the coefficients for linear constraints) into *slot, which must be empty. The
// record is in *slot before anything else is made, so after a jump for memory GUBfree(slot)
// releases all. Nonzeros whose constraint lies outside the model are ignored; one whose variable
// lies outside it, or whose value is not exactly +-1, disqualifies its constraint. A model
// without GUBs (or without values to read) gives count 0 and start = {0}.
void GUBdetect(QBX_context *ctx, const double *jacValues, MINLP_gub **slot);
// Releases the record and nulls the slot; a null slot or record is ignored.
void GUBfree(MINLP_gub **slot);

int32_t GUBgetCount(const MINLP_gub *gub);
int32_t GUBisEquality(const MINLP_gub *gub, int32_t g);      // 0 for an unknown GUB
int32_t GUBgetConstraint(const MINLP_gub *gub, int32_t g);   // -1 for an unknown GUB
int32_t GUBgetLength(const MINLP_gub *gub, int32_t g);       // 0 for an unknown GUB
// Advances *pos (start at -1) and returns the GUB at that place of the order, or -1 once *pos
// has reached count.
int32_t GUBnextInOrder(const MINLP_gub *gub, int32_t *pos);
// The first GUB after place *pos of the order that contains variable v, with *pos set to its
// place; -1 with *pos = count when there is none.
int32_t GUBnextContaining(const MINLP_gub *gub, int32_t v, int32_t *pos);
// Steps *cursor through GUB g's variables (start it at -1); -1 once they are exhausted or for an
// unknown GUB.
int32_t GUBnextVariable(const MINLP_gub *gub, int32_t g, int32_t *cursor);
// 1 when variable v belongs to GUB g, else 0.
int32_t GUBcontains(const MINLP_gub *gub, int32_t g, int32_t v);
// Writes the record as text to file, or through the context's message routine when file is null.
void GUBdump(FILE *file, const MINLP_gub *gub, const char *title);
