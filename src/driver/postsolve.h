// Postsolve: completes the host's multipliers after a presolved solve. The mapping back from the
// internal problem has already set the kept rows' and variables' multipliers; postsolve walks
// the presolve actions from the last to the first and gives each removed row a multiplier and
// each eliminated variable a bound multiplier, so that g + Jᵀλ_c + λ_x = 0 holds for the
// removed parts too. Only ctx->lambda changes (the elimination marks are used as scratch and
// restored). The action stack is read, not consumed, so a repeated solve that reuses the
// presolve record postsolves again.
#pragma once

#include "context/context.h"

struct QBX_presolve;
struct PRE_singletonRow;
struct PRE_rowAction;
struct PRE_boundTightening;

// record may be null: then only the variables fixed in the opening step get their multipliers.
void postsolve(QBX_context *kc, QBX_presolve *record);

// One action each; lagGrad (n entries) is the Lagrangian gradient g + Jᵀλ_c + λ_x of the current
// lambda (m row multipliers, then n bound multipliers), kept current by every routine.
void postsolveBoundRow(QBX_context *kc, const PRE_singletonRow *action, double *lagGrad, double *lambda);
void postsolveRedundantRow(QBX_context *kc, const PRE_rowAction *action, double *lagGrad, double *lambda);
void postsolveDoubletonRow(QBX_context *kc, const PRE_boundTightening *action, QBX_presolve *record, double *lagGrad,
                           double *lambda);
