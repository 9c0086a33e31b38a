// The model record of the QB_ interface and the call-state rules of model building.
#pragma once

#include <stdint.h>

#include "context/context.h"

struct QB_callback;
struct QB_L2norm_struct;
struct QB_linear_struct;
struct QB_quadratic_struct;

struct QB_model {
  QBX_context *context;
  QB_callback **callbacks;            // in the order added; null until the first
  QB_L2norm_struct **L2normCons;      // null until the first
  QB_linear_struct *linearStruct;
  QB_quadratic_struct *quadraticStruct;
  int32_t varsAdded, consAdded, objAdded, rsdsAdded;
  int32_t numModelVars, numModelCons;
  int32_t numModelRsds;
  int32_t numL2normCons;
  int32_t numCallbacks;
  int32_t finDiffKinds;               // bit set: 1 forward, 2 central
  int32_t exactGradientGiven;
  int32_t linConsChanged, linObjChanged, quadConsChanged, quadObjChanged;
  double *objConstant;
  double *pendingObjConstant;
  int32_t *objConstantDeleted;
  int32_t objGradNnz;
  int32_t *objGradVarMask;            // n entries
  double *pendingConConstants;        // m entries: constant additions given after a solve
  int32_t *deletedConConstants;       // m entries: 1 = remove the constant at the next solve
  // Jacobian entry list
  int64_t jacEntryCount, jacEntryCountAtSolve;
  int32_t *jacEntryCons;
  int32_t *jacEntryVars;
  double *jacEntryCoefs;
  int64_t *jacEntryPos;
  int32_t *jacEntrySource;            // 1 linear, 2 quadratic, 3 callback
  // residual-Jacobian entry list
  int64_t rsdJacEntryCount, rsdJacEntryCountAtSolve;
  int32_t *rsdJacEntryRsds;
  int32_t *rsdJacEntryVars;
  double *rsdJacEntryCoefs;
  int64_t *rsdJacEntryPos;
  int32_t *rsdJacEntrySource;
  // Hessian entry list
  int64_t hessEntryCount;
  int32_t *hessEntryVars1;
  int32_t *hessEntryVars2;
  double *hessEntryCoefs;
  int64_t *hessEntryPos;
  int32_t *hessEntrySource;           // 2 quadratic, 3 callback
  int32_t *hessEntryOwner;            // -1 objective, else the constraint; m for callbacks
  // m entries, null until needed: 1 for a quadratic row whose terms the last Hessian matrix
  // evaluation left out (the barrier solved it as a native cone, whose kernels hold that
  // curvature); the Hessian getters add them back with the host's multipliers.
  int32_t *hessRowsLeftOut;
  // Work arrays of the merges, released after each use; kept here so that a memory failure
  // part-way leaves them to freeModel instead of losing them.
  int64_t *mergePerm;
  int64_t *mergeWork;
  int32_t *mergeKeys;
  // Merges of a first solve's preparation that are done: a preparation that failed after them
  // (memory exhausted) leaves the merged lists in place, and the next attempt must not merge
  // them again as if they were fresh. Cleared when the preparation completes.
  int32_t quadJacSetUp;                // quadratic constraints' Jacobian entries are in the list
  int32_t hessMergedForSolve;
  int64_t hessEntryCountMerged;        // hessEntryCount when the Hessian was merged
  // The Hessian entries were merged for a solve without the exact Hessian: the merge keeps no
  // pattern for one, and it is not merged again, so later solves cannot use the exact Hessian.
  int32_t hessMergedInexact;
  int32_t jacMergedForSolve;
  int32_t rsdJacMergedForSolve;
  // Set by a merge once it starts to rewrite the entry lists: a failure from then on leaves
  // them half done, which only the sticky error state can report.
  int32_t listsChanging;
};

// Enters model mode: 0, or -1 when the model record cannot be made.
int initModelMode(QBX_context *ctx);
// Makes the record (plain allocation) and stores it in ctx->model; null when out of memory.
QB_model *createModel(QBX_context *ctx, QB_puts *putsFn, void *userParams);
void freeModel(QB_model *model);
// Copies src into the freshly created dst of a child context: 0, or 1 when a callback or
// L2-norm record could not be made. Allocation failures jump back with -503.
int copyModel(QBX_context *ctx, const QB_model *src, QB_model *dst);

// Call-state checks: 0 when the call may go on; otherwise the "ERROR: " lines are printed,
// the error is recorded (returnCode -515, solveState 5, errorFlag) and 1 is returned.
int checkModelComponents(QBX_context *ctx, int needVars, int needCons, int needObj, int needRsds,
                         const char *name);
int checkModelCreated(QBX_context *ctx, int needVars, int needCons, int needObj, int needRsds,
                      const char *name);
int checkNotYetSolved(QBX_context *ctx, const char *name);
int checkAlreadySolved(QBX_context *ctx, const char *name);
// The component check for getters: same messages, but only returnCode is set (a refused
// getter leaves the solve state and the error state alone).
int checkModelComponentsForGetter(QBX_context *ctx, int needVars, int needCons, const char *name);
int checkModelRsdsForGetter(QBX_context *ctx, const char *name);
