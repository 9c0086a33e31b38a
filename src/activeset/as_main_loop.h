// The iteration loop of the active-set algorithm (working algorithm 3, sequential linear-quadratic),
// of the SQP algorithm (working algorithm 4: an SQP iteration after an accepted step, an active-set
// iteration after a rejected one) and of crossover after a barrier run.
//
// The solve driver calls activeSetSolve with a prepared internal problem: the start point and
// its first evaluation in the internal problem, the options in their working copies; for
// crossover the barrier point, the barrier's multipliers, the raised merit penalty and the
// crossover mode of the barrier record. The routine leaves the return code, solve state 5 and
// the final point, its constraint values, multipliers and objective in the internal problem,
// from which the driver maps them to the host.
#pragma once

struct QBX_context;

int activeSetSolve(QBX_context *ctx);
