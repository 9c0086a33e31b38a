// Restart decision of the barrier run: after a step attempt that did not terminate the run,
// decides whether the run ends and starts again from its current point with fresh linear
// systems (an infeasible stop or a stalled feasibility phase on a problem with nonlinear
// equalities, five stalled steps in a row, or restarts_maxit accepted steps since the last
// restart), at most `restarts` times per solve.
//
// The nonlinear-equality count is the one the problem-characteristics report leaves in the
// context (numNonlinearEqCons). The report counts only while it prints (outlev > 0 and not
// quiet), so with outlev 0 the count is 0 and the two nonlinear-equality cases never restart.
#pragma once

struct QBX_context;

// 1 when a restart was decided and prepared (return code 0, isRestart, restartPending,
// restartCount + 1, itersSinceRestart 0; "Performing restart %d of %d..." with outlev > 1).
int decideRestart(QBX_context *kc);
