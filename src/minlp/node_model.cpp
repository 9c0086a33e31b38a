// The seven constructions of a node's child problem. They share one construction: flags and
// sizes, the child context, bounds, start values, the rows (model rows, the kind's rows, GUB
// rows, appended rows) and their definition through the older or the current interface, or the
// warm re-solve of a kept child; then the record is finished for the forwarding routines.
#include "minlp/node_model.h"

#include <float.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "eval/eval_drivers.h"
#include "minlp/lincons.h"
#include "minlp/node_branching.h"
#include "minlp/node_layout.h"
#include "model/callback_record.h"
#include "model/model.h"

namespace {

constexpr double kUnbounded = DBL_MAX;  // bound of the added variables (children clamp it)

enum NodeKind { RELAXATION, HQG, FIXED_INT, STRONG_BRANCH, FEASIBILITY, FEAS_PUMP, MPEC };

const char *initName(NodeKind kind) {
  switch (kind) {
    case RELAXATION:
      return "NODEinitAppRelaxation";
    case HQG:
      return "NODEinitHQGRelaxation";
    case FIXED_INT:
      return "NODEinitAppFixedInt";
    case STRONG_BRANCH:
      return "NODEinitSBranch";
    case FEASIBILITY:
      return "NODEinitFeasFixedInt";
    case FEAS_PUMP:
      return "NODEinitFeasPump";
    default:
      return "NODEinitMPEC";
  }
}

bool isNlpKind(NodeKind kind) { return kind != HQG; }
bool hasWarmPath(NodeKind kind) { return kind == RELAXATION || kind == FIXED_INT || kind == STRONG_BRANCH; }

// What one construction is given and builds. Arrays are owned by the parent's allocators and
// released by releaseWork on every way out.
struct Build {
  QBX_context *parent;
  MINLP_node *node;
  const MINLP_childOps *ops;
  NodeKind kind;
  MINLP_lincons *store;    // appended rows (the cut rows for the relaxation)
  MINLP_lincons *oaStore;  // outer-approximation rows (HQG)
  const double *xLower, *xUpper;
  const double *intValues;
  const double *startX, *target;
  int withCuts;
  double objVarLower, objVarUpper;  // bounds of the objective variable (HQG)

  int n, m;
  int32_t gubBranches;
  int64_t gubNonzeros;
  int addedVars, kindRows;
  int64_t kindNonzeros;
  int32_t storeRows;  // appended rows (cut rows for the relaxation)
  int64_t storeNonzeros;
  int childN, childM;
  int64_t childNnzJ, childNnzH;
  bool reuse;
  bool fromParentNodeSolution;  // the start point is the parent node's stored solution
  bool modelMode;

  double *lo, *up;        // [childN]
  double *x0;             // [childN], or null: the child computes its own start point
  double *lambda0;        // [childM + childN], or null
  int32_t *rowTypes;      // [childM]
  double *rowLo, *rowUp;  // [childM]
  int32_t *jacCons, *jacVars;  // [childNnzJ]
  double *jacCoefs;            // [childNnzJ]: coefficients of the entries after the model's
  int32_t *indices;            // [max(childN, childM)] scratch
  int32_t *pairFirst;          // [binaries] first variables of the MPEC pairs
};

void releaseWork(Build &b) {
  freeDoubleArray(&b.lo);
  freeDoubleArray(&b.up);
  freeDoubleArray(&b.x0);
  freeDoubleArray(&b.lambda0);
  freeIntArray(&b.rowTypes);
  freeDoubleArray(&b.rowLo);
  freeDoubleArray(&b.rowUp);
  freeIntArray(&b.jacCons);
  freeIntArray(&b.jacVars);
  freeDoubleArray(&b.jacCoefs);
  freeIntArray(&b.indices);
  freeIntArray(&b.pairFirst);
}

uint64_t cnt(int64_t v) { return static_cast<uint64_t>(v > 0 ? v : 0); }

bool isIntegral(const QBX_context *parent, int j) {
  return parent->xTypes != nullptr &&
         (parent->xTypes[j] == QBX_VARTYPE_INTEGER || parent->xTypes[j] == QBX_VARTYPE_BINARY);
}

// 1. Flags (every one of the six, so that none of an earlier subproblem of the node survives).
void setFlags(MINLP_node *node, NodeKind kind) {
  node->isNlpSubproblem = isNlpKind(kind) ? 1 : 0;
  node->isFeasibilityNlp = kind == FEASIBILITY ? 1 : 0;
  node->isFixedInteger = kind == FIXED_INT || kind == FEASIBILITY ? 1 : 0;
  node->isFeasPump = kind == FEAS_PUMP ? 1 : 0;
  node->isStrongBranch = kind == STRONG_BRANCH ? 1 : 0;
  node->isMpec = kind == MPEC ? 1 : 0;
}

// 2. Sizes of the child.
void computeSizes(Build &b) {
  QBX_context *p = b.parent;
  b.n = p->numVars;
  b.m = p->numCons;
  NODEcountGubRows(b.node, &b.gubBranches, &b.gubNonzeros);
  b.addedVars = b.kindRows = 0;
  b.kindNonzeros = 0;
  switch (b.kind) {
    case FEASIBILITY:
      for (int i = 0; i < b.m; ++i) b.addedVars += NODEelasticCount(NODEconBoundKind(p, i));
      b.kindNonzeros = b.addedVars;
      break;
    case FEAS_PUMP: {
      const int k = NODEcountVarsOfType(p, QBX_VARTYPE_INTEGER);
      b.addedVars = 2 * k;
      b.kindRows = k;
      b.kindNonzeros = 3 * static_cast<int64_t>(k);
      break;
    }
    case MPEC: {
      const int k = NODEcountVarsOfType(p, QBX_VARTYPE_BINARY);
      b.addedVars = k;
      b.kindRows = k;
      b.kindNonzeros = 2 * static_cast<int64_t>(k);
      break;
    }
    case HQG:
      b.addedVars = 1;
      break;
    default:
      break;
  }
  if (b.kind != RELAXATION) {
    b.storeRows = LINCONSgetNumRows(b.store);
    b.storeNonzeros = LINCONSgetNumNonzeros(b.store);
  }
  b.childN = b.n + b.addedVars;
  if (b.kind == HQG) {
    b.childM = LINCONSgetNumRows(b.oaStore) + 2 * b.gubBranches + b.storeRows;
    b.childNnzJ = LINCONSgetNumNonzeros(b.oaStore) + b.gubNonzeros + b.storeNonzeros;
    b.childNnzH = 0;
  } else {
    b.childM = b.m + b.kindRows + 2 * b.gubBranches + b.storeRows;
    b.childNnzJ = p->nnzJ + b.kindNonzeros + b.gubNonzeros + b.storeNonzeros;
    b.childNnzH = p->nnzH;
  }
}

// Whether the node's kept child holds a problem of this construction's shape, so that a warm
// re-solve is sound. A kept child of another shape is replaced by a fresh one.
bool keptChildFits(const Build &b) {
  const MINLP_node *node = b.node;
  const MINLP_subproblem *sp = node->subproblem;
  if (!hasWarmPath(b.kind) || node->keepChildContext != 1 || node->childContext == nullptr || sp == nullptr)
    return false;
  return sp->isNlp == node->isNlpSubproblem && sp->isFeasibility == node->isFeasibilityNlp &&
         sp->isFixedInteger == node->isFixedInteger && sp->isFeasPump == node->isFeasPump &&
         sp->isMpec == node->isMpec && sp->childN == b.childN && sp->childM == b.childM &&
         sp->childNnzJ == b.childNnzJ && sp->childNnzH == b.childNnzH;
}

// 3. Variable bounds by kind.
void computeBounds(Build &b) {
  QBX_context *p = b.parent;
  allocDoubleArray(p, &b.lo, cnt(b.childN));
  allocDoubleArray(p, &b.up, cnt(b.childN));
  for (int j = 0; j < b.n; ++j) {
    b.lo[j] = b.xLower[j];
    b.up[j] = b.xUpper[j];
  }
  switch (b.kind) {
    case RELAXATION:
    case HQG:
    case STRONG_BRANCH:
      for (int j = 0; j < b.n; ++j) {
        b.lo[j] = NODEeffectiveLower(b.node, b.xLower, j);
        b.up[j] = NODEeffectiveUpper(b.node, b.xUpper, j);
      }
      break;
    case FIXED_INT:
    case FEASIBILITY:
      for (int j = 0; j < b.n; ++j)
        if (isIntegral(p, j)) b.lo[j] = b.up[j] = b.intValues[j];
      break;
    default:
      break;
  }
  for (int j = b.n; j < b.childN; ++j) {
    b.lo[j] = b.kind == MPEC ? 0.0 : (b.kind == HQG ? b.objVarLower : 0.0);
    b.up[j] = b.kind == MPEC ? 1.0 : (b.kind == HQG ? b.objVarUpper : kUnbounded);
  }
}

bool hasStoredSolution(const MINLP_node *node) {
  return node != nullptr && node->solutionStored && node->storedX != nullptr;
}

// Copies the parent's initial multipliers (m constraint, then n bound multipliers) into the
// child's layout (childM constraint, then childN bound multipliers).
void copyParentMultipliers(Build &b, bool constraintsOnly) {
  const QBX_context *p = b.parent;
  if (p->lambda == nullptr) return;
  for (int i = 0; i < b.m; ++i) b.lambda0[i] = p->lambda[i];
  if (!constraintsOnly)
    for (int j = 0; j < b.n; ++j) b.lambda0[b.childM + j] = p->lambda[b.m + j];
}

// 4. Start point and multipliers by kind.
void computeStart(Build &b) {
  QBX_context *p = b.parent;
  const bool supplied = p->noPrimalInit == 0 && p->x != nullptr;
  const MINLP_node *up = b.node->parent;
  const double *src = nullptr;
  bool useParentMultipliers = false, multipliers = true;
  b.fromParentNodeSolution = false;
  switch (b.kind) {
    case RELAXATION:
      if (hasStoredSolution(up)) {
        src = up->storedX;
        b.fromParentNodeSolution = true;
      } else {
        src = p->x;
        useParentMultipliers = supplied;
      }
      break;
    case HQG:
      src = supplied ? p->x : nullptr;
      multipliers = false;
      break;
    case FIXED_INT:
    case STRONG_BRANCH:
      if (hasStoredSolution(b.node)) {
        src = b.node->storedX;
      } else if (hasStoredSolution(up)) {
        src = up->storedX;
      } else if (supplied) {
        src = p->x;
        useParentMultipliers = true;
      }
      // else: a zero start point
      break;
    case FEASIBILITY:
      src = supplied ? p->x : nullptr;
      useParentMultipliers = supplied;
      break;
    case FEAS_PUMP:
      if (hasStoredSolution(b.node)) {
        src = b.node->storedX;
      } else {
        src = b.startX;
        useParentMultipliers = supplied;
      }
      break;
    case MPEC:
      if (hasStoredSolution(b.node)) {
        src = b.node->storedX;
      } else {
        src = p->x;
        useParentMultipliers = supplied;
      }
      break;
  }
  const bool zeroStart = (b.kind == FIXED_INT || b.kind == STRONG_BRANCH) && src == nullptr;
  if (src != nullptr || zeroStart) {
    allocDoubleArray(p, &b.x0, cnt(b.childN));
    if (src != nullptr)
      for (int j = 0; j < b.n; ++j) b.x0[j] = src[j];
    // A variable the node fixes (an integer of a fixed-integer subproblem, a branched variable)
    // starts at its value: the child's presolve removes it at that value.
    for (int j = 0; j < b.n; ++j)
      if (b.lo[j] == b.up[j]) b.x0[j] = b.lo[j];
  }
  if (multipliers) {
    allocDoubleArray(p, &b.lambda0, cnt(b.childM) + cnt(b.childN));
    if (useParentMultipliers) copyParentMultipliers(b, b.kind == FEASIBILITY);
  }
}

// The GUB rows at row r and entry k: for each GUB branching on the path, nearest first, the zero
// set in [0, 0] and the one set in [1, 1].
void writeGubRows(Build &b, int32_t r, int64_t k) {
  for (const MINLP_node *d = NODEnextGubNode(b.node); d != nullptr; d = NODEnextGubNode(d->parent)) {
    for (int side = 0; side < 2; ++side) {
      const int32_t count = side == 0 ? d->numZeroVars : d->numOneVars;
      const int32_t *vars = side == 0 ? d->zeroVars : d->oneVars;
      b.rowTypes[r] = 1;
      b.rowLo[r] = b.rowUp[r] = side == 0 ? 0.0 : 1.0;
      for (int32_t t = 0; t < count; ++t, ++k) {
        b.jacCons[k] = r;
        b.jacVars[k] = vars[t];
        b.jacCoefs[k] = 1.0;
      }
      ++r;
    }
  }
}

// The appended store's rows at row r and entry k.
int writeStoreRows(Build &b, const MINLP_lincons *store, int32_t r, int64_t k) {
  if (store == nullptr || LINCONSgetNumRows(store) == 0) return 0;
  int rc = LINCONScopyRowsTo(store, r, k, b.rowTypes, b.rowLo, b.rowUp, b.jacCons, b.jacVars);
  if (rc == 0) rc = LINCONScopyValuesTo(store, k, b.jacCoefs);
  return rc;
}

// 5.1, 5.2. Rows, bounds and Jacobian structure of a fresh child; for the relaxation with cuts
// also the cut rows, the singleton cuts' bounds and the cut store. 0 or a negative code.
int buildRows(Build &b) {
  QBX_context *p = b.parent;
  allocIntArray(p, &b.rowTypes, cnt(b.childM));
  allocDoubleArray(p, &b.rowLo, cnt(b.childM));
  allocDoubleArray(p, &b.rowUp, cnt(b.childM));
  allocIntArray(p, &b.jacCons, cnt(b.childNnzJ));
  allocIntArray(p, &b.jacVars, cnt(b.childNnzJ));
  allocDoubleArray(p, &b.jacCoefs, cnt(b.childNnzJ));
  int32_t r = 0;
  int64_t k = 0;
  if (b.kind == HQG) {
    int rc = writeStoreRows(b, b.oaStore, 0, 0);
    if (rc != 0) return rc;
    r = LINCONSgetNumRows(b.oaStore);
    k = LINCONSgetNumNonzeros(b.oaStore);
  } else {
    for (int i = 0; i < b.m; ++i) {
      b.rowTypes[i] = p->cTypes != nullptr && p->cTypes[i] >= 0 ? p->cTypes[i] : 0;
      b.rowLo[i] = p->cLoBnds[i];
      b.rowUp[i] = p->cUpBnds[i];
    }
    for (int64_t t = 0; t < p->nnzJ; ++t) {
      b.jacCons[t] = p->jacIndexCons[t];
      b.jacVars[t] = p->jacIndexVars[t];
    }
    r = b.m;
    k = p->nnzJ;
    // The kind's entries and rows.
    if (b.kind == FEASIBILITY) {
      int s = b.n;
      for (int i = 0; i < b.m; ++i) {
        const int kind = NODEconBoundKind(p, i);
        if (kind == 1) {
          b.jacCons[k] = i, b.jacVars[k] = s++, b.jacCoefs[k++] = 1.0;
        } else if (kind == 3 || kind == 4) {
          b.jacCons[k] = i, b.jacVars[k] = s++, b.jacCoefs[k++] = -1.0;
          b.jacCons[k] = i, b.jacVars[k] = s++, b.jacCoefs[k++] = 1.0;
        } else {
          b.jacCons[k] = i, b.jacVars[k] = s++, b.jacCoefs[k++] = -1.0;
        }
      }
    } else if (b.kind == FEAS_PUMP || b.kind == MPEC) {
      const int type = b.kind == FEAS_PUMP ? QBX_VARTYPE_INTEGER : QBX_VARTYPE_BINARY;
      int added = 0;
      for (int j = 0; j < b.n; ++j) {
        if (p->xTypes == nullptr || p->xTypes[j] != type) continue;
        b.rowTypes[r] = 1;
        b.jacCons[k] = r, b.jacVars[k] = j, b.jacCoefs[k++] = 1.0;
        if (b.kind == FEAS_PUMP) {
          const double t = b.target != nullptr ? b.target[j] : 0.0;
          b.rowLo[r] = b.rowUp[r] = t;
          b.jacCons[k] = r, b.jacVars[k] = b.n + added, b.jacCoefs[k++] = -1.0;
          b.jacCons[k] = r, b.jacVars[k] = b.n + added + 1, b.jacCoefs[k++] = 1.0;
          added += 2;
        } else {
          b.rowLo[r] = b.rowUp[r] = 1.0;
          b.jacCons[k] = r, b.jacVars[k] = b.n + added, b.jacCoefs[k++] = 1.0;
          added += 1;
        }
        ++r;
      }
    }
    // The GUB constraints of the branchings: a child of the older interface replaces them by the
    // GUB rows (its forwarding routines give them the value 0, so their bounds become [0, 0]); a
    // child of the current interface evaluates them as they are, so they keep their bounds.
    if (!b.modelMode)
      for (const MINLP_node *d = NODEnextGubNode(b.node); d != nullptr; d = NODEnextGubNode(d->parent))
        if (d->branchGubCon >= 0 && d->branchGubCon < b.m) b.rowLo[d->branchGubCon] = b.rowUp[d->branchGubCon] = 0.0;
  }
  writeGubRows(b, r, k);
  r += 2 * b.gubBranches;
  k += b.gubNonzeros;
  if (b.kind == RELAXATION) {
    if (b.storeRows > 0 || b.withCuts) {
      int32_t rows = 0;
      int64_t nonzeros = 0;
      int rc = b.ops->cutAppend(p, b.node, r, k, b.rowTypes, b.rowLo, b.rowUp, b.jacCons, b.jacVars, b.jacCoefs, b.lo,
                                b.up, &rows, &nonzeros);
      if (rc != 0) return rc;
      if (rows != b.storeRows || nonzeros != b.storeNonzeros) {
        printMessage(p, "ERROR: The cut rows written (%d rows, %lld entries) differ from those counted (%d, %lld).\n",
                     rows, static_cast<long long>(nonzeros), b.storeRows, static_cast<long long>(b.storeNonzeros));
        return QB_RC_INTERNAL_FAILURE;
      }
      // The cut rows go into the store, rebased to the first cut row: the forwarding routines
      // evaluate them as the appended rows.
      rc = LINCONSsetRows(rows, r, b.rowLo + r, b.rowUp + r, nonzeros, b.jacCons + k, b.jacVars + k, b.jacCoefs + k,
                          b.store);
      if (rc != 0) return rc;
    }
  } else {
    int rc = writeStoreRows(b, b.store, r, k);
    if (rc != 0) return rc;
  }
  return 0;
}

// The child's record of the model's variable types: the parent's types for the first n
// variables, continuous for the added ones (only where the set-up kept types, or for the pump).
void recordVarTypes(Build &b, QBX_context *child) {
  const bool wanted = b.kind == FEAS_PUMP || (child->mipVarTypes != nullptr && b.childN > b.n);
  if (!wanted || b.parent->xTypes == nullptr) return;
  int rc = runProtected(child, [&] {
    freeIntArray(&child->mipVarTypes);
    allocIntArray(child, &child->mipVarTypes, cnt(b.childN));
    memcpy(child->mipVarTypes, b.parent->xTypes, sizeof(int32_t) * cnt(b.n));
    return 0;
  });
  if (rc != 0) abortOutOfMemory(b.parent);
}

// The objective goal and type of the child by kind.
int childGoal(const Build &b) { return b.kind == FEASIBILITY || b.kind == FEAS_PUMP ? 0 : b.parent->objGoal; }
int childObjType(const Build &b) {
  return b.kind == FEASIBILITY || b.kind == FEAS_PUMP || b.kind == HQG ? 1 : b.parent->objType;
}

// The binaries and their complements of an MPEC child.
int declareMpecPairs(Build &b, QBX_context *child) {
  if (b.kind != MPEC || b.kindRows == 0) return 0;
  QBX_context *p = b.parent;
  allocIntArray(p, &b.pairFirst, cnt(b.kindRows));
  freeIntArray(&b.indices);
  allocIntArray(p, &b.indices, cnt(b.kindRows));
  int r = 0;
  for (int j = 0; j < b.n; ++j)
    if (p->xTypes[j] == QBX_VARTYPE_BINARY) {
      b.pairFirst[r] = j;
      b.indices[r] = b.n + r;
      ++r;
    }
  return QBX_addcompcons(child, b.kindRows, b.pairFirst, b.indices);
}

// 5.3 for a child of the older interface.
int defineOlderChild(Build &b, QBX_context *child) {
  QBX_context *p = b.parent;
  const bool nlp = isNlpKind(b.kind);
  const int64_t nnzH = nlp ? p->nnzH : 0;
  const int *hr = nlp ? p->hessIndexRows : nullptr, *hc = nlp ? p->hessIndexCols : nullptr;
  if (b.kind == HQG || b.kind == FEASIBILITY)
    return QBX_init_problem64(child, b.childN, childGoal(b), childObjType(b), b.lo, b.up, b.childM, b.rowTypes,
                              b.rowLo, b.rowUp, b.childNnzJ, b.jacVars, b.jacCons, nnzH, hr, hc, b.x0, b.lambda0);
  return NODEinitChildProblem(p, child, b.childN, childGoal(b), childObjType(b), b.lo, b.up, b.childM, b.rowTypes,
                              b.rowLo, b.rowUp, b.childNnzJ, b.jacVars, b.jacCons, nnzH, hr, hc, b.x0, b.lambda0);
}

int setStartValues(Build &b, QBX_context *child) {
  int rc = 0;
  if (b.x0 != nullptr) rc = QB_set_var_primal_init_values_all(child, b.x0);
  if (rc == 0 && b.lambda0 != nullptr && b.childM > 0) rc = QB_set_con_dual_init_values_all(child, b.lambda0);
  if (rc == 0 && b.lambda0 != nullptr) rc = QB_set_var_dual_init_values_all(child, b.lambda0 + b.childM);
  return rc;
}

// 5.3 for a child of the current interface (which holds a copy of the model for NLP kinds).
int defineModelChild(Build &b, QBX_context *child) {
  QBX_context *p = b.parent;
  const int firstVar = b.kind == HQG ? 0 : b.n;
  const int firstRow = b.kind == HQG ? 0 : b.m;
  const int64_t firstEntry = b.kind == HQG ? 0 : p->nnzJ;
  const int newVars = b.childN - firstVar, newRows = b.childM - firstRow;
  const int64_t newEntries = b.childNnzJ - firstEntry;
  allocIntArray(p, &b.indices, cnt(b.childN > b.childM ? b.childN : b.childM));
  int rc = 0;
  if (newVars > 0) rc = QB_add_vars(child, newVars, nullptr);
  if (rc == 0) rc = QB_set_var_lobnds_all(child, b.lo);
  if (rc == 0) rc = QB_set_var_upbnds_all(child, b.up);
  if (rc == 0 && newRows > 0) {
    rc = QB_add_cons(child, newRows, b.indices);
    if (rc == 0 && b.kind == HQG) {
      rc = QB_set_con_lobnds_all(child, b.rowLo);
      if (rc == 0) rc = QB_set_con_upbnds_all(child, b.rowUp);
    } else if (rc == 0) {
      for (int i = 0; i < newRows; ++i) b.indices[i] = firstRow + i;
      rc = QB_set_con_lobnds(child, newRows, b.indices, b.rowLo + firstRow);
      if (rc == 0) rc = QB_set_con_upbnds(child, newRows, b.indices, b.rowUp + firstRow);
    }
  }
  if (rc == 0 && newEntries > 0)
    rc = QB_add_con_linear_struct(child, newEntries, b.jacCons + firstEntry, b.jacVars + firstEntry,
                                  b.jacCoefs + firstEntry);
  if (rc == 0 && b.kind == HQG) {
    const int last = b.n;
    const double one = 1.0;
    rc = QB_add_obj_linear_struct(child, 1, &last, &one);
    if (rc == 0) rc = QB_set_obj_goal(child, p->objGoal);
  } else if (rc == 0 && (b.kind == FEASIBILITY || b.kind == FEAS_PUMP)) {
    rc = QB_set_obj_goal(child, 0);  // minimise the sum of the added variables (evalData)
  }
  if (rc == 0) rc = setStartValues(b, child);
  if (rc == 0) child->problemInitialized = 1;
  return rc;
}

// 6. Warm re-solve of a kept child: new start values and bounds, incremental presolve, and the
// statuses of the basis the start point came with.
int warmResolve(Build &b, QBX_context *child) {
  int rc;
  if (child->modelMode) {
    rc = setStartValues(b, child);
    if (rc == 0) rc = QB_set_var_lobnds_all(child, b.lo);
    if (rc == 0) rc = QB_set_var_upbnds_all(child, b.up);
  } else {
    if (b.ops->restartOlderChild == nullptr) {
      printMessage(b.parent, "ERROR: The warm re-solve of a node subproblem needs QBX_restart, which was not given.\n");
      return QB_RC_INTERNAL_FAILURE;
    }
    rc = b.ops->restartOlderChild(child, b.x0, b.lambda0);
    if (rc == 0) rc = QBX_chgvarbnds(child, b.lo, b.up);
  }
  if (rc != 0) return rc;
  setResolveMode(child, 2);
  const MINLP_node *source = nullptr;
  if (b.kind == RELAXATION && b.fromParentNodeSolution)
    source = b.node->parent;
  else if (b.kind == FIXED_INT && hasStoredSolution(b.node))
    source = b.node;
  if (source != nullptr) {
    if (source->storedVarStatus != nullptr)
      for (int j = 0; j < b.n && j < source->storedN && rc == 0; ++j)
        rc = QBX_setVarStatus(child, j, source->storedVarStatus[j]);
    if (source->storedConStatus != nullptr)
      for (int i = 0; i < b.m && i < source->storedM && rc == 0; ++i)
        rc = QBX_setConStatus(child, i, source->storedConStatus[i]);
  }
  return rc;
}

// 7. The record the forwarding routines (older interface) and the evaluation drivers (current
// interface) read.
void finishRecord(Build &b) {
  MINLP_node *node = b.node;
  MINLP_subproblem *sp = node->subproblem;
  sp->numGubRows = 2 * b.gubBranches;
  sp->numGubNonzeros = b.gubNonzeros;
  *sp->addedRowsSlot = b.kind == RELAXATION && !b.withCuts ? nullptr : b.store;
  if (isNlpKind(b.kind)) {
    sp->parentContext = b.parent;
    sp->parentXBuffer = node->parentX;
    sp->parentLambdaBuffer = node->parentLambda;
    if (b.kind == FEAS_PUMP) {
      sp->pumpTarget = node->pumpTarget;
      if (b.target != nullptr && node->pumpTarget != nullptr)
        memcpy(node->pumpTarget, b.target, sizeof(double) * cnt(b.n));
    }
    *sp->linearModelSlot = nullptr;
  } else {
    *sp->linearModelSlot = b.oaStore;
  }
  MINLP_childUserData &u = sp->evalData;
  u.replaceObjBySum = b.kind == FEASIBILITY || b.kind == FEAS_PUMP ? 1 : 0;
  u.replaceObjByDistance = 0;
  u.n0 = b.n;
  u.m0 = b.m;
  u.hessNnz = b.childNnzH;
  u.nEnd = b.childN;
  u.mipContext = b.parent;
  u.roundedTargets = nullptr;
  node->subSolvePending = 0;
}

// Whether the parent's derivatives come from differences: the older interface with forward
// differences, or a model with a callback whose derivatives are differenced.
bool parentDifferences(const Build &b) {
  const QBX_context *p = b.parent;
  if (!b.modelMode) return p->gradopt == 2;
  if (p->model == nullptr) return false;
  for (int k = 0; k < p->model->numCallbacks; ++k) {
    const QB_callback *cb = p->model->callbacks[k];
    if (cb != nullptr && (cb->gradopt == 2 || cb->gradopt == 3)) return true;
  }
  return false;
}

// Step 5: difference steps of the child respect the model's bounds for the model's variables
// (not the node's tighter ones) and the child's bounds for the variables it adds.
int copyModelBoundsForDifferences(Build &b, QBX_context *child) {
  if (!parentDifferences(b)) return 0;
  const int rc = copyFinDiffBounds(child, b.lo, b.up);
  if (rc != 0) return rc;
  const int n = b.n < b.childN ? b.n : b.childN;
  if (b.parent->xLoBnds != nullptr)
    memcpy(child->finDiffLoBnds, b.parent->xLoBnds, static_cast<size_t>(n) * sizeof(double));
  if (b.parent->xUpBnds != nullptr)
    memcpy(child->finDiffUpBnds, b.parent->xUpBnds, static_cast<size_t>(n) * sizeof(double));
  return 0;
}

// Steps 2 to 7 inside the parent's protected call. 1 or a negative code (not yet mapped).
int constructSteps(Build &b) {
  QBX_context *p = b.parent;
  MINLP_node *node = b.node;
  computeSizes(b);
  // A kept child is reused only for a problem of the same shape and kind.
  int keep = node->keepChildContext;
  b.reuse = keptChildFits(b);
  if (!b.reuse && keep == 1 && node->parent != nullptr) {
    // The node keeps a solver (the nodes of an MILP share the root's simplex child, strong
    // branching keeps the node's own) and needs a subproblem of another shape: it gets a child
    // of its own. A borrowed root solver is only forgotten (it holds the root's records and
    // every later node's); a child of the node's own is released, not dropped.
    NODEfreeSubproblem(node);
    keep = 0;
  }
  if (!b.reuse) node->keepChildContext = 0;
  const int echo = b.kind == RELAXATION && node->parent == nullptr ? 1 : 0;
  int ok = NODEsetupSubContext(p, b.childN, b.childM, b.childNnzJ, b.childNnzH, echo, node, b.ops);
  node->keepChildContext = keep;
  if (ok != 1) return QB_RC_INTERNAL_FAILURE;
  QBX_context *child = node->childContext;
  b.modelMode = child->modelMode != 0;
  computeBounds(b);
  computeStart(b);
  int rc;
  if (b.reuse) {
    rc = warmResolve(b, child);
  } else {
    rc = buildRows(b);
    if (rc == 0) recordVarTypes(b, child);
    if (rc == 0) rc = b.modelMode ? defineModelChild(b, child) : defineOlderChild(b, child);
    if (rc == 0) rc = declareMpecPairs(b, child);
  }
  if (rc == 0) rc = copyModelBoundsForDifferences(b, child);
  if (rc != 0) return rc;
  finishRecord(b);
  return 1;
}

int construct(Build &b) {
  QBX_context *p = b.parent;
  setFlags(b.node, b.kind);
  int result = QB_RC_INTERNAL_FAILURE;
  int rc = 0;
  if (b.kind == RELAXATION && b.withCuts) {
    if (b.ops == nullptr || b.ops->cutSetup == nullptr || b.ops->cutAppend == nullptr || b.store == nullptr) {
      printMessage(p, "ERROR: The relaxation with cuts needs the cut selection routines and a cut store.\n");
      rc = QB_RC_INTERNAL_FAILURE;
    } else {
      rc = runProtected(p, [&] { return b.ops->cutSetup(p, b.node, &b.storeRows, &b.storeNonzeros); });
    }
  }
  if (rc == 0) rc = runProtected(p, [&] {
      result = constructSteps(b);
      return 0;
    });
  releaseWork(b);
  if (rc != 0) result = rc;
  if (result == 1) return 1;
  if (b.node->debugOutput == 1)
    printMessage(p, "ERROR: %s: QBX_init_problem failed with status=%d.\n", initName(b.kind), result);
  // Nothing half made stays with the node.
  NODEfreeSubproblem(b.node);
  if (result == QB_RC_NO_MEMORY) return result;
  if (b.kind == RELAXATION && (result == QB_RC_INFEAS_CON_BOUNDS || result == QB_RC_INFEAS_VAR_BOUNDS)) return result;
  return QB_RC_INTERNAL_FAILURE;
}

Build makeBuild(QBX_context *parent, MINLP_node *node, const MINLP_childOps *ops, NodeKind kind,
                MINLP_lincons *store, const double *xLower, const double *xUpper) {
  Build b;
  memset(&b, 0, sizeof b);
  b.parent = parent;
  b.node = node;
  b.ops = ops;
  b.kind = kind;
  b.store = store;
  b.xLower = xLower;
  b.xUpper = xUpper;
  return b;
}

bool badArguments(QBX_context *parent, MINLP_node *node, const double *xLower, const double *xUpper) {
  if (parent == nullptr || node == nullptr) return true;
  if (parent->numVars > 0 && (xLower == nullptr || xUpper == nullptr)) {
    printMessage(parent, "ERROR: A node subproblem was asked for without variable bounds.\n");
    return true;
  }
  return false;
}

}  // namespace

int NODEinitAppRelaxation(QBX_context *parent, MINLP_lincons *cutStore, const double *xLower, const double *xUpper,
                          MINLP_node *node, int withCuts, const MINLP_childOps *ops) {
  if (badArguments(parent, node, xLower, xUpper)) return QB_RC_INTERNAL_FAILURE;
  Build b = makeBuild(parent, node, ops, RELAXATION, cutStore, xLower, xUpper);
  b.withCuts = withCuts != 0 ? 1 : 0;
  return construct(b);
}

int NODEinitHQGRelaxation(QBX_context *parent, MINLP_lincons *oaStore, MINLP_lincons *appendedStore,
                          const double *xLower, const double *xUpper, MINLP_node *node, const MINLP_childOps *ops,
                          double objVarLower, double objVarUpper) {
  if (badArguments(parent, node, xLower, xUpper)) return QB_RC_INTERNAL_FAILURE;
  Build b = makeBuild(parent, node, ops, HQG, appendedStore, xLower, xUpper);
  b.oaStore = oaStore;
  b.objVarLower = objVarLower;
  b.objVarUpper = objVarUpper;
  // The outer-approximation model needs variables, rows and entries.
  setFlags(node, HQG);
  int32_t gubBranches = 0;
  int64_t gubNonzeros = 0;
  NODEcountGubRows(node, &gubBranches, &gubNonzeros);
  if (LINCONSgetNumRows(oaStore) + 2 * gubBranches + LINCONSgetNumRows(appendedStore) < 1 ||
      LINCONSgetNumNonzeros(oaStore) + gubNonzeros + LINCONSgetNumNonzeros(appendedStore) < 1) {
    if (node->debugOutput == 1)
      printMessage(parent, "ERROR: %s: QBX_init_problem failed with status=%d.\n", initName(HQG),
                   QB_RC_INTERNAL_FAILURE);
    return QB_RC_INTERNAL_FAILURE;
  }
  return construct(b);
}

int NODEinitAppFixedInt(QBX_context *parent, MINLP_lincons *appendedStore, const double *xLower,
                        const double *xUpper, const double *intValues, MINLP_node *node, const MINLP_childOps *ops) {
  if (badArguments(parent, node, xLower, xUpper) || (parent->numVars > 0 && intValues == nullptr))
    return QB_RC_INTERNAL_FAILURE;
  Build b = makeBuild(parent, node, ops, FIXED_INT, appendedStore, xLower, xUpper);
  b.intValues = intValues;
  return construct(b);
}

int NODEinitSBranch(QBX_context *parent, MINLP_lincons *appendedStore, double *xLower, double *xUpper,
                    MINLP_node *node, const MINLP_childOps *ops) {
  if (badArguments(parent, node, xLower, xUpper)) return QB_RC_INTERNAL_FAILURE;
  Build b = makeBuild(parent, node, ops, STRONG_BRANCH, appendedStore, xLower, xUpper);
  const int rc = construct(b);
  // The caller's bound arrays are tightened along the path too.
  for (int j = 0; j < parent->numVars; ++j) {
    const double lo = NODEeffectiveLower(node, xLower, j), up = NODEeffectiveUpper(node, xUpper, j);
    xLower[j] = lo;
    xUpper[j] = up;
  }
  return rc;
}

int NODEinitFeasFixedInt(QBX_context *parent, MINLP_lincons *appendedStore, const double *xLower,
                         const double *xUpper, const double *intValues, MINLP_node *node, const MINLP_childOps *ops) {
  if (badArguments(parent, node, xLower, xUpper) || (parent->numVars > 0 && intValues == nullptr))
    return QB_RC_INTERNAL_FAILURE;
  Build b = makeBuild(parent, node, ops, FEASIBILITY, appendedStore, xLower, xUpper);
  b.intValues = intValues;
  return construct(b);
}

int NODEinitFeasPump(QBX_context *parent, MINLP_lincons *appendedStore, const double *xLower,
                     const double *xUpper, const double *startX, const double *target, MINLP_node *node,
                     const MINLP_childOps *ops) {
  if (badArguments(parent, node, xLower, xUpper)) return QB_RC_INTERNAL_FAILURE;
  Build b = makeBuild(parent, node, ops, FEAS_PUMP, appendedStore, xLower, xUpper);
  b.startX = startX;
  b.target = target;
  return construct(b);
}

int NODEinitMPEC(QBX_context *parent, MINLP_lincons *appendedStore, const double *xLower, const double *xUpper,
                 MINLP_node *node, const MINLP_childOps *ops) {
  if (badArguments(parent, node, xLower, xUpper)) return QB_RC_INTERNAL_FAILURE;
  Build b = makeBuild(parent, node, ops, MPEC, appendedStore, xLower, xUpper);
  return construct(b);
}
