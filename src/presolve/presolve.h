// Presolve: the reductions that turn the host's model into the internal problem, and the
// driver that builds the internal problem with its maps. Each function runs with the lock and
// a jump point held (memory exhaustion jumps back with -503).
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "presolve/presolve_record.h"

// ---- the record

// Makes a new record for the context's current sizes and options and stores it in
// ctx->presolveRecord (which must be empty). The optional lists exist only under their option
// conditions: bound tightenings when the working tightening is 1, coefficient changes when
// pre_improvecoefficients > 0, redundant rows when pre_redundancylevel > 0.
QBX_presolve *newPresolveRecord(QBX_context *ctx);
// Frees every array the record owns (any list that exists, whatever the options say now), then
// the record; null does nothing. The caller's pointer is not cleared.
void freePresolveRecord(QBX_context *ctx, QBX_presolve *record);
// Pushes the entry of the list of its kind at entryIndex; the stack grows by 1000 slots when
// full. Advances the list's counter.
void pushPresolveAction(QBX_presolve *record, int kind, int entryIndex);
// Frees the entry lists whose counters are 0 and sets nActions.
void finishPresolveRecord(QBX_presolve *record);

// The working bounds: copies of the host's variable bounds, before presolve tightens them.
void copyPresolveBounds(QBX_context *ctx);
// Sign bounds of the variables of L2-norm (conic) constraints' linear terms.
void tightenConicVarBounds(QBX_context *ctx);

// Resolves the working presolve options from presolve, presolve_level, presolve_initpt and
// presolveop_tighten (the solve drivers call it before presolveAnalyze).
void resolvePresolveWorkingOptions(QBX_context *ctx);
// The whole presolve: 1, or -204, -205, -300, -301.
int presolveAnalyze(QBX_context *ctx);

// ---- driver steps
void installInternalProblem(QBX_context *ctx);
void buildPresolveMaps(QBX_context *ctx, const double *cLo, const double *cUp);
void splitRangedConstraints(QBX_context *ctx);
void buildInternalHessianStructure(QBX_context *ctx);
// Least-squares models: the solver-side copy of the residual Jacobian in the Gauss-Newton block,
// in compressed rows (one per residual) over internal variable indices. Entries of eliminated
// variables are dropped; the others keep their host order within their residual. Without a
// stored residual-Jacobian pattern the internal entry count is the host's and no copy is made.
void buildInternalResidualJacobian(QBX_context *ctx);
void collectSubstitutionJacobian(QBX_context *ctx);
void classifyPresolvedProblem(QBX_context *ctx);
int refreshInternalVars(QBX_context *ctx);
void dumpProblemDefinition(QBX_context *ctx);

// ---- fixings, singleton rows, row activity, bound tightening
int presolveFixVariables(QBX_context *ctx, QBX_presolve *rec, int passIndex);
int presolveSingletonRows(QBX_context *ctx, QBX_presolve *rec);
int presolveRowActivity(QBX_context *ctx, QBX_presolve *rec);
int presolveCheckUnbounded(QBX_context *ctx, QBX_presolve *rec);
int presolveTightenBounds(QBX_context *ctx, QBX_presolve *rec);

// ---- column substitutions and coefficient improvement
int presolveFreeColumns(QBX_context *ctx, QBX_presolve *rec, int passNumber);
int presolveDoubletonRows(QBX_context *ctx, QBX_presolve *rec, int passNumber);
// Columns of two or more live entries parallel to a column that can take their share of the
// rows at no higher cost go to a bound (the fixing step then records them): the number put at
// a bound.
int presolveParallelColumns(QBX_context *ctx, QBX_presolve *rec);
int presolveImproveCoefficients(QBX_context *ctx, QBX_presolve *rec);

// ---- redundant linear rows
int presolveRedundantRows(QBX_context *ctx, QBX_presolve *rec);
