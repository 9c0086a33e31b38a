// Start-up of an active-set or SQP solve: the sizes of the constraint form and of the LP, the
// LP back-end models, the arrays, the constants of the run, the start point in the active-set
// form with its first convergence test; and, for crossover after a barrier run, the working set
// and the first LP radius taken from the barrier point.
#pragma once

struct QBX_context;

// Prepares the run on the context's internal problem, whose start point has been evaluated.
// 1 when the solve may go on (it may already be finished: solve state 5, e.g. a stationary
// start point), 0 on failure with the return code stored and solve state 5 (-501 no LP back
// end, -502 objective or a constraint undefined at the start point, -600 an unknown constraint
// kind). Memory exhaustion and a CPLEX or Xpress library that cannot be loaded leave through the
// jump point. In crossover (the barrier's crossoverMode 1) the run starts from the barrier point
// with the barrier's merit penalty.
int initActiveSet(QBX_context *ctx);

// Crossover: the working set of the barrier point from its constraint values, multipliers and
// bound distances (equalities first; at most n members).
void initWorkingSetFromPoint(QBX_context *ctx);

// Crossover: the first LP radius, the largest that keeps the constraints and bounds outside the
// working set satisfied (0.9 of their slack over the row's 1-norm), clamped into [1e-10, 1e12],
// and at least 1.2 times the barrier's last step.
double crossoverInitialRadius(QBX_context *ctx);
