// The algorithm loop of a single solve (runAlgorithm, declared in solve_driver.h) and the rule
// that decides whether crossover follows a barrier run.
#pragma once

struct QBX_context;

// 1 when a finished barrier run hands its point to the active-set algorithm: the run ended
// (solveState 5) with return code 0 (in a node subproblem any code except a stop by the host, a
// limit or an error: -40x, -41x and -5xx), bar_maxcrossit is positive and the barrier problem
// has multipliers.
int crossoverFollows(const QBX_context *ctx);
