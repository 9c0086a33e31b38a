// The multiplier LP: constraint and bound multipliers that reproduce the objective gradient as
// closely as possible in the l1 sense while keeping complementarity small. One equality row per
// variable j,
//   sum_i J_ij lambda_i +- mu_j + p_j - q_j = g_j,
// with columns lambda (equalities free, inequalities >= 0, cost max(0, c_i)), mu (the bound
// multiplier on the side nearer to x_j, cost the distance to that bound; free for a fixed
// variable, [0, 0] for a variable without finite bounds) and the elastic pairs p, q (cost 1).
// It is built in the arrays of the LP subproblem and solved in the back end's second model.
#pragma once

struct QBX_context;

// Builds and solves the multiplier LP at the state's point and writes the side chosen for each
// variable into the bound statuses (-2 fixed, -1 lower, 1 upper, 0 no finite bound). Only an LP
// solved to optimality replaces the state's multipliers (constraints, then bounds); negative
// inequality and bound multipliers below -opttol become 0 (reported with debug 1). Returns 0
// when the multipliers were replaced, else the LP status (lp_model.h codes) of the failed solve
// and the multipliers stay as they were. scratch: at least n doubles (CPLEX's range values).
int solveLP2(QBX_context *ctx, double *scratch);
