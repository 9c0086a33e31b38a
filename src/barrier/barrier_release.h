// Release of the data a solve's algorithms build. Each routine may run any number of times:
// what is absent is skipped, every pointer is nulled and every solver handle is marked released,
// so a second call (or the context's release after it) releases nothing twice.
#pragma once

struct QBX_context;

// Everything a barrier run built: the iterate's arrays, the AUG and KKT systems with their
// solver handles (the host's linear solver gets its release call), the CG preconditioner and
// the cone data of the run. The final KKT factorisation stays in place until this runs (the
// dispatch derives its tableau cuts before it), and it runs on a restart, before crossover,
// before a new solve's first run and when the solve's workspace is released.
void freeLinearSolverData(QBX_context *ctx);

// The active-set/SQP state and the LP back end's models.
void freeAlgorithmData(QBX_context *ctx);
