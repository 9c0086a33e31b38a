// Relaxed (penalised) constraints of the barrier algorithm: with the working bar_penaltycons 2
// (all) or 3 (equalities) every penalised one-sided constraint gets one elastic variable e >= 0
// and every penalised equality two; the barrier objective becomes W f + P sum(e). The penalty
// update drives P up and W down while the elastic variables stay large; at the cap the run is
// in effect solving a feasibility problem.
#pragma once

struct QBX_context;

// Fills penaltyConList, nPenalized, nPenaltyIneq, nPenaltyEq, nPenaltyVars and penaltyActive
// (nothing unless bar_penaltycons is 2 or 3 and the algorithm is a barrier one); makes
// penaltyConList (mInternal entries) when it selects.
void selectPenalizedConstraints(QBX_context *kc);
// Every elastic variable of x (a primal vector) = 0.1.
void initElasticVars(QBX_context *kc, double *x);
// Elastic values and the slacks of the penalised inequality rows for a restarted feasibility run:
// from the constraint values c and their bounds (per internal constraint), the reference slacks
// (the proximal reference point proxRef in its own layout) and mu0, so that every relaxed row
// holds at x. Values and slacks are at least 5e-16.
void initElasticFromReference(QBX_context *kc, const double *c, const double *cLo, const double *cUp, double *x,
                              double mu0);
// Once per iteration: raises, normalises or forces the penalty P and the objective weight W,
// keeps the cap, marks the feasibility problem at the cap, and in a node subproblem ends a
// stalled feasibility problem with -200 (returnCode, stepOutcome 3).
void updatePenaltyParameter(QBX_context *kc, const double *x, double *penaltyParam, double *objectiveWeight);
// Largest elastic variable of x; 0 without elastic variables.
double maxElasticVar(QBX_context *kc, const double *x);
