/*
 * Keeps the bookkeeping for a presolve pass: a record of per-kind entry arrays plus a stack
 * listing the actions in the order they were applied. The record is built with arrays sized from
 * the model, each push ties a stack node to one array entry and raises that kind's count, and
 * finishing drops arrays whose count stayed zero. Separately, the variable bounds are copied into
 * work arrays, which must exist before the conic sign tightening can narrow them.
 */
#include "presolve/presolve_record.h"

#include "context/memory.h"
#include "model/model.h"
#include "model/model_structs.h"

// The context holds the new record and the caller gets the same pointer, not a second copy.
// Optional arrays stay null when their option is off or their dimension is zero, so test them
// before use.
QBX_presolve *newPresolveRecord(QBX_context *ctx) {
  const int n = ctx->numVars, m = ctx->numCons;
  const QBX_internalProblem *ip = &ctx->internalProblem;
  allocRecord(ctx, &ctx->presolveRecord);
  QBX_presolve *rec = ctx->presolveRecord;
  rec->n = n;
  rec->m = m;
  rec->nnzJ = ctx->nnzJ;
  rec->errorIndex = -1;

  allocRecord(ctx, &rec->stack);
  QBX_presolve_stack *stack = rec->stack;
  stack->context = ctx;
  stack->top = -1;
  // The sum is formed in 64 bits so that large n and m cannot overflow, and is capped before
  // narrowing to int. With n = 30 and m = 20 the stack starts at 100 slots; with n = 400 and m =
  // 200, 1200 is cut to 1000.
  int64_t cap = 2 * (static_cast<int64_t>(n) + m);
  int capacity = cap < 1000 ? static_cast<int>(cap) : 1000;
  if (capacity < 1) capacity = 1;
  // The slots start null; a node is made when an action is pushed into its slot (most models
  // push few of the up to 1000 actions the first block holds).
  allocRecord(ctx, &stack->nodes, static_cast<uint64_t>(capacity));
  stack->capacity = capacity;

  if (n > 0) allocRecord(ctx, &rec->fixedVars, static_cast<uint64_t>(n));
  if (m > 0) {
    allocRecord(ctx, &rec->singletonRows, static_cast<uint64_t>(m));
    allocRecord(ctx, &rec->rowActions, static_cast<uint64_t>(m));
    allocRecord(ctx, &rec->doubletons, static_cast<uint64_t>(m));
  }
  if (n > 0) allocRecord(ctx, &rec->substitutions, static_cast<uint64_t>(n));
  if (ip->presolveWorkTighten == 1 && n > 0) allocRecord(ctx, &rec->boundTightenings, 2 * static_cast<uint64_t>(n));
  if (ctx->pre_improvecoefficients > 0 && ctx->nnzJ > 0)
    allocRecord(ctx, &rec->coefChanges, static_cast<uint64_t>(ctx->nnzJ));
  if (ctx->pre_redundancylevel > 0 && m > 0) allocRecord(ctx, &rec->redundantRows, static_cast<uint64_t>(m));
  if (n > 0) {
    allocDoubleArray(ctx, &rec->objCoefs, static_cast<uint64_t>(n));
    if (ctx->objGradValues != nullptr)
      for (int j = 0; j < n; ++j) rec->objCoefs[j] = ctx->objGradValues[j];
  }
  return rec;
}

// Takes the pointer by value, so the caller's own copy still holds the old address afterwards and
// must not be used.
void freePresolveRecord(QBX_context *ctx, QBX_presolve *rec) {
  (void)ctx;
  if (rec == nullptr) return;
  if (rec->stack != nullptr) {
    if (rec->stack->nodes != nullptr) {
      // Runs to capacity rather than top, which works because slots never pushed to are null.
      for (int k = 0; k < rec->stack->capacity; ++k) freeRecord(&rec->stack->nodes[k]);
      freeRecord(&rec->stack->nodes);
    }
    freeRecord(&rec->stack);
  }
  freeRecord(&rec->fixedVars);
  freeRecord(&rec->singletonRows);
  freeRecord(&rec->rowActions);
  freeRecord(&rec->doubletons);
  if (rec->substitutions != nullptr) {
    // Each substitution owns its jacEntries, so these go before the array that holds their
    // pointers.
    for (int k = 0; k < rec->nSubstitutions; ++k) freeLongArray(&rec->substitutions[k].jacEntries);
    freeRecord(&rec->substitutions);
  }
  freeRecord(&rec->boundTightenings);
  // Released whenever they exist: the options that made them may have changed since.
  freeRecord(&rec->coefChanges);
  freeRecord(&rec->redundantRows);
  freeDoubleArray(&rec->objCoefs);
  freeRecord(&rec);
}

// The caller picks entryIndex within the array for that kind; it is not range-checked here. Each
// call counts one more action, even if the same index is pushed twice.
void pushPresolveAction(QBX_presolve *rec, int kind, int entryIndex) {
  QBX_presolve_stack *stack = rec->stack;
  QBX_context *ctx = stack->context;
  // With capacity 100 and top 99 the next push grows the table to 1100 slots.
  if (stack->top + 1 >= stack->capacity) {
    int old = stack->capacity;
    int grown = old + 1000;
    allocRecord(ctx, &stack->nodes, static_cast<uint64_t>(grown));
    // The tail is not zeroed by a resize: the new slots are cleared, to be made when pushed to.
    for (int k = old; k < grown; ++k) stack->nodes[k] = nullptr;
    stack->capacity = grown;
  }
  if (stack->nodes[stack->top + 1] == nullptr) allocRecord(ctx, &stack->nodes[stack->top + 1]);
  void *entry = nullptr;
  switch (kind) {
    case PRE_ACTION_FIXED:
      entry = &rec->fixedVars[entryIndex];
      rec->nFixedVars++;
      break;
    case PRE_ACTION_SINGLETON:
      entry = &rec->singletonRows[entryIndex];
      rec->nSingletonRows++;
      break;
    case PRE_ACTION_ROW:
      entry = &rec->rowActions[entryIndex];
      rec->nRowActions++;
      break;
    case PRE_ACTION_SUBSTITUTION:
    // Both kinds share the substitutions array and its count, so their indices must not collide.
    case PRE_ACTION_COMP_DOUBLETON:
      entry = &rec->substitutions[entryIndex];
      rec->nSubstitutions++;
      break;
    case PRE_ACTION_TIGHTENING:
      entry = &rec->boundTightenings[entryIndex];
      rec->nBoundTightenings++;
      break;
    default:
      break;
  }
  QBX_presolve_action *node = stack->nodes[stack->top + 1];
  node->position = stack->top + 1;
  node->kind = kind;
  node->entryIndex = entryIndex;
  // This points into the record's array, so that array must not be moved or freed while the node
  // is in use. An unlisted kind leaves it null and raises no count.
  node->entry = entry;
  stack->top++;
}

// Call after the last push, since a later push of a dropped kind would index a null array.
void finishPresolveRecord(QBX_presolve *rec) {
  if (rec->nFixedVars == 0) freeRecord(&rec->fixedVars);
  if (rec->nSingletonRows == 0) freeRecord(&rec->singletonRows);
  if (rec->nRowActions == 0) freeRecord(&rec->rowActions);
  if (rec->nDoubletons == 0) freeRecord(&rec->doubletons);
  if (rec->nSubstitutions == 0) freeRecord(&rec->substitutions);
  if (rec->nBoundTightenings == 0) freeRecord(&rec->boundTightenings);
  if (rec->nCoefChanges == 0) freeRecord(&rec->coefChanges);
  if (rec->nRedundantRows == 0) freeRecord(&rec->redundantRows);
  // Coefficient changes and redundant rows are left out of this total.
  rec->nActions = rec->nFixedVars + rec->nSingletonRows + rec->nRowActions + rec->nDoubletons + rec->nSubstitutions +
                  rec->nBoundTightenings;
}

void copyPresolveBounds(QBX_context *ctx) {
  const int n = ctx->numVars;
  QBX_internalProblem *ip = &ctx->internalProblem;
  if (n <= 0) return;
  allocDoubleArray(ctx, &ip->xLoWork, static_cast<uint64_t>(n));
  allocDoubleArray(ctx, &ip->xUpWork, static_cast<uint64_t>(n));
  for (int j = 0; j < n; ++j) {
    ip->xLoWork[j] = ctx->xLoBnds[j];
    ip->xUpWork[j] = ctx->xUpBnds[j];
  }
}

// Narrows the work bounds only, leaving the context's bounds as they were; does nothing if
// copyPresolveBounds has not allocated them.
void tightenConicVarBounds(QBX_context *ctx) {
  QB_model *model = ctx->model;
  QBX_internalProblem *ip = &ctx->internalProblem;
  if (model == nullptr || model->linearStruct == nullptr || ip->xLoWork == nullptr) return;
  const QB_linear_struct *ls = model->linearStruct;
  for (int64_t k = 0; k < ls->conCount; ++k) {
    int i = ls->conIndexCons[k], j = ls->conIndexVars[k];
    if (i < 0 || i >= ctx->numCons || j < 0 || j >= ctx->numVars || ctx->cTypes[i] != 3) continue;
    double a = ls->conCoefs[k];
    // Bounds only ever tighten: from [-5, 10], a = -1 gives [0, 10] and a = 2 gives [-5, 0]. A
    // variable met with both signs ends at [0, 0], and a zero coefficient changes nothing.
    if (a < 0) {
      if (ip->xLoWork[j] < 0) ip->xLoWork[j] = 0;
    } else if (a > 0) {
      if (ip->xUpWork[j] > 0) ip->xUpWork[j] = 0;
    }
  }
}
