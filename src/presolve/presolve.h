// Presolve: the reductions that turn the host's model into the internal problem, and the
// driver that builds the internal problem with its maps. Each function runs with the lock and
// a jump point held (memory exhaustion jumps back with -503).
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "presolve/presolve_record.h"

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
int presolveImproveCoefficients(QBX_context *ctx, QBX_presolve *rec);

// ---- redundant linear rows
int presolveRedundantRows(QBX_context *ctx, QBX_presolve *rec);
