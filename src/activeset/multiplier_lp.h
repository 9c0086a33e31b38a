// The multiplier LP: constraint and bound multipliers that reproduce the objective gradient as
// closely as possible in the l1 sense while keeping complementarity small. One equality row per
// variable j,
//   sum_i J_ij lambda_i +- mu_j + p_j - q_j = g_j,
// with columns lambda (equalities free, inequalities >= 0, cost max(0, c_i)), mu (the bound
// multiplier on the side nearer to x_j, cost the distance to that bound; free for a fixed
// variable, [0, 0] for a variable without finite bounds) and the elastic pairs p, q (cost 1).
// It is built in the arrays of the LP subproblem and solved in the back end's second model.
//
// The host-units feasibility LP: the smallest l1 infeasibility of the linearised rows within
// the LP box, each row's violation weighed by the inverse of its scale factor (a violation in
// the host's units). One equality row per internal row r,
//   J_r d + p_r - q_r = -c_r,
// with the step columns d in the unit box within the bounds, p_r >= 0 (cost
// 1 / f_r) and q_r >= 0 (cost 1 / f_r for an equality, 0 for an inequality, whose q_r is its
// slack). It is built and solved like the multiplier LP; the LP subproblem is built again at
// the start of the next iteration.
#pragma once

struct QBX_context;

// Builds and solves the multiplier LP at the state's point and writes the side chosen for each
// variable into the bound statuses (-2 fixed, -1 lower, 1 upper, 0 no finite bound). Only an LP
// solved to optimality replaces the state's multipliers (constraints, then bounds); negative
// inequality and bound multipliers below -opttol become 0 (reported with debug 1). Returns 0
// when the multipliers were replaced, else the LP status (lp_model.h codes) of the failed solve
// and the multipliers stay as they were. scratch: at least n doubles (CPLEX's range values).
int solveLP2(QBX_context *ctx, double *scratch);

// Whether the state's point is stationary for the host's l1 infeasibility: 1 when no row is
// scaled (the LP layer's measures are the host's), when the host-units feasibility LP was not
// solved to optimality (nothing refutes the LP layer), or when its decrease D on the host's
// infeasibility I at the point is at most max(1, I) infeastol + 1e-10 sum_r 1 / f_r (the LP's
// tolerance in the host's units); else 0.
// The state is left as it was; the LP arrays hold the host-units LP afterwards.
int stationaryInHostUnitsAS(QBX_context *ctx);
