// The steps of QB_solve that other parts of the library reach (lock and jump point held).
#pragma once

#include "context/context.h"

struct QB_model;

// Applies the objective and constraint constant changes given since the last solve.
void applyConstantChanges(QBX_context *ctx, QB_model *model);
// Constraints without any structure: a constant within its bounds becomes a linear constraint
// without terms (with a warning); one outside them gives -204 with returnCode and solveState 5.
int checkConstantCons(QBX_context *ctx);
// Records that the model has been solved: no pending changes (start values given since the last
// solve become the start point), counts at this solve.
void commitModelChanges(QBX_context *ctx, QB_model *model);

// True while QB_solve on this thread is handing ctx, prepared, to QBX_solve or QBX_mip_solve.
// Otherwise those two entries take a model-mode context only when QB_solve has built its problem
// and the model has not changed since.
bool modelHandOverActive(const QBX_context *ctx);
// Starts the timers of a solve and of the parallel run (Tuner, multi-algorithm, multistart) its
// options ask for, with fresh totals. QB_solve does it before the hand-over.
void startSolveTimers(QBX_context *ctx);
// QBX_solve and QBX_mip_solve on a model-mode context that the host hands them itself (after
// QBX_restart): the solve's timers start, and the constant changes given since the last solve
// take effect, as at a QB_solve (lock held).
void startHostSolveOfModel(QBX_context *ctx);
