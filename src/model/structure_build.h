// Internal forms of the structure-building calls (linear, quadratic and L2-norm terms, objective
// and residuals), for callers inside the library that hold the lock and a jump point: the
// one-call loaders, the MPS reader, change = delete + add, the quadratic adders' linear terms.
// Each makes the argument checks of its public function, with the same messages, codes and
// error-state rules, under the name given, but runs no handle or call-state check.
#pragma once

#include <stdint.h>

#include "context/context.h"

int addConLinearStructLocked(QBX_context *ctx, int64_t nnz, const int *indexCons, const int *indexVars,
                             const double *coefs);
int delConLinearStructLocked(QBX_context *ctx, int64_t nnz, const int *indexCons, const int *indexVars);
int chgConLinearStructLocked(QBX_context *ctx, int64_t nnz, const int *indexCons, const int *indexVars,
                             const double *coefs);
int addObjLinearStructLocked(QBX_context *ctx, int nnz, const int *indexVars, const double *coefs);
int delObjLinearStructLocked(QBX_context *ctx, int nnz, const int *indexVars);
int chgObjLinearStructLocked(QBX_context *ctx, int nnz, const int *indexVars, const double *coefs);
int addRsdLinearStructLocked(QBX_context *ctx, int64_t nnz, const int *indexRsds, const int *indexVars,
                             const double *coefs);

int addObjQuadraticStructLocked(QBX_context *ctx, int64_t nnz, const int *indexVars1, const int *indexVars2,
                                const double *coefs);
int addConQuadraticStructLocked(QBX_context *ctx, int64_t nnz, const int *indexCons, const int *indexVars1,
                                const int *indexVars2, const double *coefs);

int setObjGoalLocked(QBX_context *ctx, int objGoal);
int addObjConstantLocked(QBX_context *ctx, double constant);
int addRsdsLocked(QBX_context *ctx, int count, int *indexRsds);
int addRsdConstantsLocked(QBX_context *ctx, int count, const int *indexRsds, const double *constants);

// Storing terms that passed every check of their call, so that a refused call stores nothing:
// the grow functions make room (a memory failure jumps back with nothing changed), the push
// functions store one term in the room made, with the type, flag and solved-state changes of
// their adders, and cannot fail.
//
// Grows the Jacobian entry list by `extra` entries (constraint, variable, coefficient and source
// arrays), keeping every entry that is there, and re-points the linear views at the new arrays.
void growJacEntryList(QBX_context *ctx, int64_t extra);
void growObjLinearTerms(QBX_context *ctx, int64_t extra);
void growHessEntryList(QBX_context *ctx, int64_t extra);
void growRsdJacEntryList(QBX_context *ctx, int64_t extra);
void pushConLinearTerm(QBX_context *ctx, int con, int var, double coef);
void pushObjLinearTerm(QBX_context *ctx, int var, double coef);
