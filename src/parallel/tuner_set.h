// The Tuner's option combinations: the default tuning sets, the combination count check, the
// value slots of a combination and the application of a combination to a child context.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "context/tuner_file.h"

// Value slot of option i in combination k: floor(k / stride_i) mod valueCount_i.
int64_t tunerValueSlot(const QBX_tunerSet *set, int i, int64_t k);

// Builds the default tuning set for the parent (continuous or mixed-integer) into its tunerSet,
// replacing what it held.
void tunerBuildDefaultSet(QBX_context *ctx);

// 0 when the set's number of combinations is representable, else -1 after the two-line error
// with the parent's return code -525.
int tunerCheckCombinationCount(QBX_context *ctx, const QBX_tunerSet *set);

// Algorithm class of combination k: with algorithm as the set's last option, the algorithm
// itself when its value is 1 to 4; 0 (no class) otherwise.
int tunerAlgorithmClass(const QBX_tunerSet *set, int64_t k);

// True when option `name` with `value` is left out under the algorithm class: "bar_" options
// for the classes 3 and 4, "act_" options for 1 and 2, linsolver 1, and (when applying a
// combination) hessopt 4 or 5 for the classes 1 and 4.
bool tunerOptionSkipped(const char *name, int algClass, double value, bool applying);

// Prepares the child for combination k (defaults, the parent's options, the time left on the
// Tuner's limits, the switch-offs, then the combination's values). 1 when k > 0 changes no
// option that is set against combination k - 1 (a duplicate, not to be solved), else 0.
// *algClass receives the algorithm class used by the skip rules.
int tunerApplyCombination(QBX_context *parent, QBX_context *child, const QBX_tunerSet *set, int64_t k, int nested,
                          int *algClass);
