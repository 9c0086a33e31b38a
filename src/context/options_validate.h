// Option validation before a solve, compatibility of option combinations, and the printouts of
// the options that differ from their defaults.
#pragma once

#include "context/context.h"

// Brings every option back into its legal range (as a rule by its default), with a two-line
// warning per replacement; lowers the single-solve time limits to the limits of an enclosing
// multi-algorithm run, Tuner run or multistart run without a warning. A NaN real counts as a
// value below its range.
void validateOptions(QBX_context *ctx);

// The range checks behind validateOptions. Each replaces the value in slot when it lies beyond
// the bound (a value equal to the bound is legal) or, for the two real checks, is NaN, and prints
// the warning; checkDoubleMax is silent for "maxtime_cpu" and "maxtime_real".
void checkIntMin(QBX_context *ctx, const char *name, int lowest, int replacement, int32_t *slot);
void checkIntMax(QBX_context *ctx, const char *name, int highest, int replacement, int32_t *slot);
void checkDoubleMin(QBX_context *ctx, const char *name, double *slot, double lowest, double replacement);
void checkDoubleMax(QBX_context *ctx, const char *name, double *slot, double highest, double replacement);

// The one compatibility rule of the mixed-integer solve (mip_mir 2 needs mip_rootalg 1).
void checkMipMirOption(QBX_context *ctx);

// The options whose values differ from their defaults, one line each.
void printNonDefaultOptions(QBX_context *ctx);
void printNonDefaultMipOptions(QBX_context *ctx);
