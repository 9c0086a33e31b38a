// Around the active-set iteration, outside the step: the internal restarts and their two
// triggers, the new-point report to the host, the MISQP log line and incumbent, rounding and
// clipping of points, a few measures, and the end of an active-set solve.
#pragma once

#include <stdint.h>

struct QBX_context;

// Restart: resets the penalty and the radii, keeps the point. Prints "Performing restart %d of
// %d..." with outlev > 1.
void performRestartAS(QBX_context *ctx);

// Trigger after the termination test (outside MISQP mode): fewer restarts than `restarts`,
// return code -200..-202, feasibility error above 1e-4 and nonlinear constraints present. On
// firing the return code and the converged flag are cleared, the solve state becomes 1 and the
// restart is performed. Clears the restart mark whenever another restart may follow. 1 fired.
int restartAfterTerminationAS(QBX_context *ctx);

// Trigger after the termination test, before the restarts (outside MISQP mode and crossover,
// once per run): with return code -200..-202 at a point at or next to the tip of a quadratic
// row of rotated cone shape whose body its bounds hold off 0 (moveOffSquaredConeTips), the
// verdict comes from the squared row's gradient, which vanishes in both heads there, not from
// the cone: the point moves off the tip (evaluated there, its derivatives too), the penalty and
// the radii are reset, the return code and the converged flag are cleared and the solve state
// becomes 1: 1. An undefined value at the moved point keeps the verdict, a failed evaluation
// ends the run with the driver's code: -1, the host's values then those of the moved point.
// 0 otherwise.
int leaveConeTipsAfterTerminationAS(QBX_context *ctx);

// Trigger after an accepted step and the penalty update (outside MISQP mode). lpSatisfiable:
// the LP layer found the linearised constraints satisfiable within its radius; I and D: the
// infeasibility and the LP's predicted infeasibility decrease. 1 fired (restart performed).
int restartAfterStepAS(QBX_context *ctx, int lpSatisfiable, double infeasI, double decreaseD);

// New-point report after an accepted step. 1 when the solve must stop.
int reportNewPointAS(QBX_context *ctx);

// MISQP iteration line (finished: the solve has ended).
void printMISQPIterLine(QBX_context *ctx, int finished);

// Host-space candidate (x, c, f) for the MISQP incumbent.
void updateMISQPIncumbent(QBX_context *ctx, const double *x, const double *c, double f);

// Bound and integrality violations of x (types 1 and 2 integral). With clip, x is moved onto the
// bounds and integral values (ties to the floor; the other neighbour when the chosen one leaves
// the bounds). Nonzero when x violated anything.
int enforceBoundsAndIntegrality(QBX_context *ctx, int clip, int n, const int32_t *types, const double *lb,
                                const double *ub, double *x);

// Largest violation of the internal rows whose host constraint is linear (0 when none).
double maxLinearConsViolation(QBX_context *ctx, const double *c);

// Largest |d_i| over integer and binary variables (0 when there is none).
double maxIntegerStep(QBX_context *ctx, const double *d);

// Objective of the host's sense for an internal objective value.
double hostObjectiveAS(const QBX_context *ctx, double fInternal);

// End of an active-set solve: MISQP incumbent restore and return-code map, timing report,
// solve state 5.
void finishActiveSetSolve(QBX_context *ctx);
