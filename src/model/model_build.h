// Internal forms of the model-building calls, for callers inside the library (the one-call
// loaders, the MPS reader, the problem copy into child contexts, change = delete + add).
//
// Each one makes the argument checks and does the work of its public function, with the same
// messages, codes and error-state rules, but runs no handle or call-state check and takes no
// lock: the caller holds the context's lock and a jump point (runProtected / lockedCall), so a
// host call takes them once however many of these it makes.
#pragma once

#include "context/context.h"

int addVarsLocked(QBX_context *ctx, int count, int *indexVars);
int setVarLoBndsLocked(QBX_context *ctx, int count, const int *idx, const double *xLoBnds);
int setVarUpBndsLocked(QBX_context *ctx, int count, const int *idx, const double *xUpBnds);
int setVarFxBndsLocked(QBX_context *ctx, int count, const int *idx, const double *xFxBnds);
int setVarTypesLocked(QBX_context *ctx, int count, const int *idx, const int *xTypes);
int setVarPropertiesLocked(QBX_context *ctx, int count, const int *idx, const int *varProperties);
int setVarFeasTolsLocked(QBX_context *ctx, int count, const int *idx, const double *xFeasTols);
int setVarScalingsLocked(QBX_context *ctx, int count, const int *idx, const double *xScaleFactors,
                         const double *xScaleCenters);
int setVarNamesLocked(QBX_context *ctx, int count, const int *idx, const char *const *xNames);
int setVarHonorBndsLocked(QBX_context *ctx, int count, const int *idx, const int *honorBnds);
int setVarDualInitValuesLocked(QBX_context *ctx, int count, const int *idx, const double *lambdaInitVals);
int setVarPrimalInitValuesLocked(QBX_context *ctx, int count, const int *idx, const double *xInitVals);

int setMipBranchingPrioritiesLocked(QBX_context *ctx, int count, const int *idx, const int *xPriorities);
int setMipIntvarStrategiesLocked(QBX_context *ctx, int count, const int *idx, const int *xStrategies);
// The per-variable strategies 1 (relax) and 2 (mpec) counted from the strategy array (either
// output may be null), and the context's two counters set from that count. A setter that stores
// strategies calls recountIntvarStrategies afterwards, so that a code overwritten by another (or
// given twice) is counted once, as it stands.
void countIntvarStrategies(const QBX_context *ctx, int32_t *relax, int32_t *mpec);
void recountIntvarStrategies(QBX_context *ctx);

int addConsLocked(QBX_context *ctx, int count, int *indexCons);
int setConLoBndsLocked(QBX_context *ctx, int count, const int *idx, const double *cLoBnds);
int setConUpBndsLocked(QBX_context *ctx, int count, const int *idx, const double *cUpBnds);
int setConEqBndsLocked(QBX_context *ctx, int count, const int *idx, const double *cEqBnds);
int setConPropertiesLocked(QBX_context *ctx, int count, const int *idx, const int *cProperties);
int addConConstantsLocked(QBX_context *ctx, int count, const int *idx, const double *constants);
int delConConstantsLocked(QBX_context *ctx, int count, const int *idx);
int chgConConstantsLocked(QBX_context *ctx, int count, const int *idx, const double *constants);
int setConFeasTolsLocked(QBX_context *ctx, int count, const int *idx, const double *cFeasTols);
int setConScalingsLocked(QBX_context *ctx, int count, const int *idx, const double *cScaleFactors);
int setConNamesLocked(QBX_context *ctx, int count, const int *idx, const char *const *cNames);
int setConDualInitValuesLocked(QBX_context *ctx, int count, const int *idx, const double *lambdaInitVals);

// Appends pairs as QBX_addcompcons does after its lock is taken (count and index checks,
// a variable used twice, growth, partners); no error state on any refusal.
int addCompConsLocked(QBX_context *ctx, int count, const int *indexList1, const int *indexList2);
int setCompconFeasTolsLocked(QBX_context *ctx, int count, const int *idx, const double *ccFeasTols);
int setCompconScalingsLocked(QBX_context *ctx, int count, const int *idx, const double *ccScaleFactors);
int setCompconNamesLocked(QBX_context *ctx, int count, const int *idx, const char *const *ccNames);
