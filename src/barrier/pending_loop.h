// Routines the barrier start-up, the release of solve data and the algorithm dispatch call that
// this build does not have yet: the active-set algorithm. It has a weak stand-in
// in pending_loop.cpp that reports what is missing and, where the routine has a result, fails
// the run with -600, so a build without the real routine never makes up a result.
#pragma once

#include <stdint.h>

struct QBX_context;


// ---- after the barrier: the active-set algorithm (crossover)
int activeSetSolve(QBX_context *kc);

