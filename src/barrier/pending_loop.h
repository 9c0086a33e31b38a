// Routines the barrier start-up, the release of solve data and the algorithm dispatch call that
// this build does not have yet: the active-set algorithm and the tableau cuts. Each has a weak stand-in
// in pending_loop.cpp that reports what is missing and, where the routine has a result, fails
// the run with -600, so a build without the real routine never makes up a result.
#pragma once

#include <stdint.h>

struct QBX_context;


// ---- after the barrier: active set, cuts, postsolve
int activeSetSolve(QBX_context *kc);
int CUTSderiveTableauMIR(QBX_context *kc);

