/*
 * Hands a processed node's results to the host's node routine, decides whether a diving solve may
 * skip a node's relaxation, and prints nodes for debugging. For the callback, readChildResults
 * first pulls the solution out of the child context and reshapes it to the parent's layout, then
 * the routine runs between enterHostRoutine and leaveHostRoutine, and a negative result is turned
 * into the parent's solve state and return code. The diving test combines the branching queries
 * with the guide value stored in the node, which it also resets. The printing functions only read
 * the node and its child.
 */
#include "minlp/node_callback.h"

#include <limits.h>
#include <string.h>

#include "context/messages.h"
#include "context/protocol.h"
#include "minlp/dump_text.h"
#include "minlp/minlp_subproblem.h"
#include "minlp/node_branching.h"
#include "xquembra.h"

namespace {

// The 32-bit routine takes int counts, so a larger one is capped instead of wrapping: 3000000000
// is passed as 2147483647.
int clampToInt(int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// Reads the child's final point, multipliers, objective and constraint values into the node's
// arrays, and returns x and the multipliers in the parent's layout (the first n entries of x;
// the first m constraint multipliers, then the bound multipliers of the first n variables) in
// the node's parent-sized buffers. Without those buffers the child's arrays are returned.
void readChildResults(MINLP_node *node, double *obj, const double **x, const double **lambda) {
  // Needs a node with a child context; the caller tests for that first.
  QBX_context *child = node->childContext;
  const MINLP_subproblem *sp = node->subproblem;
  int status = 0;
  QBX_get_solution(child, &status, obj, node->subX, node->subLambda);
  // The constraint array is optional, so these values are fetched only when the node has room for
  // them.
  if (node->subC != nullptr) QBX_get_constraint_values(child, node->subC);
  *x = node->subX;
  *lambda = node->subLambda;
  if (sp == nullptr || node->parentX == nullptr || node->parentLambda == nullptr || node->subX == nullptr ||
      node->subLambda == nullptr)
    return;
  // The child may have more rows and variables than the parent, so the copies below are sized by
  // the parent's counts.
  const size_t n = static_cast<size_t>(sp->parentN), m = static_cast<size_t>(sp->parentM);
  memcpy(node->parentX, node->subX, sizeof(double) * n);
  if (m > 0) memcpy(node->parentLambda, node->subLambda, sizeof(double) * m);
  // The child's bound multipliers start after its own childM rows, not after the parent's m. With
  // m = 2, n = 3 and childM = 4, entries 0 to 1 are copied first, then entries 4 to 6 land in
  // positions 2 to 4.
  memcpy(node->parentLambda + m, node->subLambda + sp->childM, sizeof(double) * n);
  *x = node->parentX;
  *lambda = node->parentLambda;
}

// Each text finishes a line that NODEdump has already begun, hence the leading space and the
// newline. Null tells the caller to print the raw number instead.
const char *childStatusText(int32_t status) {
  switch (status) {
    case 0: return " NONE (not defined yet)\n";
    case 1: return " BRANCHED\n";
    case 2: return " INTEGER FEASIBLE\n";
    case 3: return " RELAXATION BOUND NOT GOOD ENOUGH\n";
    case 4: return " INFEASIBLE\n";
    case 5: return " QUEMBRA ERROR ON SUBPROBLEM\n";
    default: return nullptr;
  }
}

// Unlike childStatusText, this returns complete lines; null again means an unknown value.
const char *nodeStatusText(int32_t status) {
  switch (status) {
    case 0: return "  Node status = NONE (not finished yet)\n";
    case 1: return "  Node status = BRANCHED\n";
    case 2: return "  Node status = INTEGER FEASIBLE\n";
    case 3: return "  Node status = RELAXATION BOUND NOT GOOD ENOUGH\n";
    case 4: return "  Node status = INFEASIBLE\n";
    case 5: return "  Node status = QUEMBRA ERROR ON SUBPROBLEM\n";
    default: return nullptr;
  }
}

}  // namespace

int NODEcallUserCallback(QBX_context *parent, MINLP_node *node, void *hostUserData) {
  QBX_context *child = node->childContext;
  int result = 0;
  // The parent's mode picks the interface: a model-mode routine receives the child context itself,
  // the older ones only arrays and counts.
  if (parent->modelMode) {
    QB_mip_node_callback *routine = parent->mipNodeCallback;
    if (routine == nullptr) return 0;
    QBX_hostRoutineScope scope;
    // With no child there is nothing to read or guard, so the routine gets the node's own arrays
    // as they stand.
    if (child == nullptr) {
      enterHostRoutine(&scope, parent);
      result = routine(nullptr, node->subX, node->subLambda, parent->mipNodeUserParams);
      leaveHostRoutine(&scope);
    } else {
      double obj = 0.0;
      const double *x = nullptr, *lambda = nullptr;
      // x and lambda may point into the node's buffers, so the host sees values that last only as
      // long as those buffers do.
      readChildResults(node, &obj, &x, &lambda);
      // The host may read the child through the getters while it has it, never change or free it.
      NODEguardChildForHost(child, 1);
      enterHostRoutine(&scope, parent);
      result = routine(child, x, lambda, parent->mipNodeUserParams);
      leaveHostRoutine(&scope);
      // The guard is lifted as soon as the routine returns, whatever its result, so that the
      // solver can change or release the child again.
      NODEguardChildForHost(child, 0);
    }
  } else {
    QBX_eval_routine *routine32 = reinterpret_cast<QBX_eval_routine *>(parent->nodeRoutine);
    QBX_eval_routine64 *routine64 = reinterpret_cast<QBX_eval_routine64 *>(parent->nodeRoutine64);
    // If both are registered, the 32-bit routine is called and the 64-bit one is not.
    if (routine32 == nullptr && routine64 == nullptr) return 0;
    // This objective serves only a node without a child, with 0 when no solution is stored;
    // otherwise readChildResults overwrites it.
    double obj = node->solutionStored ? node->storedObj : 0.0;
    const double *x = node->subX, *lambda = node->subLambda;
    if (child != nullptr) readChildResults(node, &obj, &x, &lambda);
    QBX_hostRoutineScope scope;
    enterHostRoutine(&scope, parent);
    if (routine32 != nullptr)
      result = routine32(10, parent->numVars, parent->numCons, clampToInt(parent->nnzJ), clampToInt(parent->nnzH), x,
                         lambda, &obj, node->subC, nullptr, nullptr, nullptr, nullptr, hostUserData);
    else
      result = routine64(10, parent->numVars, parent->numCons, parent->nnzJ, parent->nnzH, x, lambda, &obj,
                         node->subC, nullptr, nullptr, nullptr, nullptr, hostUserData);
    leaveHostRoutine(&scope);
  }
  // Positive results count as success too and are not passed on.
  if (result >= 0) return 0;
  parent->solveState = 5;
  // A requested stop keeps its own code, while any other negative result is folded into one
  // failure code: for -7 the message shows -7, but the caller gets QB_RC_CALLBACK_FAILURE.
  if (result == QB_RC_STOPPED_BY_USER) {
    printMessage(parent, "\nEXIT: User routine for node_callback returned %d.\n", result);
    parent->returnCode = QB_RC_STOPPED_BY_USER;
    return QB_RC_STOPPED_BY_USER;
  }
  printMessage(parent, "\nERROR: User routine for node_callback returned %d.\n", result);
  printMessage(parent, "       User's node operation apparently failed.\n");
  parent->returnCode = QB_RC_CALLBACK_FAILURE;
  return QB_RC_CALLBACK_FAILURE;
}

// The first integer or binary variable that is still free settles the answer; later ones are not
// looked at. If none is free, the node is a leaf of the dive and must be solved, so the result is
// 0 and the guide value stays untouched.
int NODEdiveStopTest(QBX_context *parent, MINLP_node *node, const double *rootLo, const double *rootUp) {
  if (!parent->mipDiveSolve || parent->xTypes == nullptr) return 0;
  for (int32_t j = 0; j < parent->numVars; ++j) {
    // Continuous variables do not matter here, since they are not branched on.
    if (parent->xTypes[j] != 1 && parent->xTypes[j] != 2) continue;
    if (NODEisVarFixed(node, j)) continue;
    // Fixed by the model's own bounds, or by bounds of two different nodes: value branching never
    // fixes such a variable (its single value gives no children), and counting it as free would
    // skip every node's solve down to a leaf that never comes.
    if (rootLo != nullptr && rootUp != nullptr &&
        NODEeffectiveLower(node, rootLo, j) >= NODEeffectiveUpper(node, rootUp, j))
      continue;
    // Strategy 1 skips the solve while a free variable remains; strategies 2 and 3 skip only below
    // their threshold. Under strategy 2 a guide value of 1.5 skips the solve, while 2.5 leaves the
    // switch and lets it run.
    switch (parent->mip_heuristic_strategy) {
      case 1:
        return 1;
      case 2:
        if (node->guideValue < 2.0) return 1;
        break;
      case 3:
        if (node->guideValue < 0.33) return 1;
        break;
      default:
        break;
    }
    // Reached when the relaxation will be solved; resetting the value means the next test under
    // strategy 2 or 3 skips again unless NODEsetGuideValue has raised it meanwhile.
    node->guideValue = 0.0;
    return 0;
  }
  return 0;
}

// The value steers NODEdiveStopTest, which compares it with 2.0 or 0.33 depending on the strategy.
// The node must not be null in either accessor.
void NODEsetGuideValue(MINLP_node *node, double value) { node->guideValue = value; }
double NODEgetGuideValue(const MINLP_node *node) { return node->guideValue; }

void NODEdump(FILE *file, const MINLP_node *node, const char *title) {
  if (node == nullptr || file == nullptr) return;
  dumpWrite(nullptr, file, "--- BEGIN DUMP of MINLP node -------------------------\n");
  // A null or empty title leaves no blank line in the dump.
  if (title != nullptr && title[0] != '\0') dumpWrite(nullptr, file, "%s\n", title);
  dumpWrite(nullptr, file, "  Node address = %p.\n", static_cast<const void *>(node));
  dumpWrite(nullptr, file, "  Node is unused = %d.\n", node->isFree);
  if (node->parent != nullptr)
    dumpWrite(nullptr, file, "  Parent node address = %p.\n", static_cast<const void *>(node->parent));
  else
    dumpWrite(nullptr, file, "  Parent node is NULL (must be root node).\n");
  const MINLP_node *children[3] = {node->child1, node->child2, node->child3};
  const int32_t childStatus[3] = {node->child1Status, node->child2Status, node->child3Status};
  for (int k = 0; k < 3; ++k) {
    // A living child can be dumped by itself, so its address is enough; the status kept in this
    // node is printed only when the pointer is null.
    if (children[k] != nullptr) {
      dumpWrite(nullptr, file, "    Child %d address = %p.\n", k + 1, static_cast<const void *>(children[k]));
      continue;
    }
    dumpWrite(nullptr, file, "    Child %d is NULL, status = ", k + 1);
    const char *text = childStatusText(childStatus[k]);
    if (text != nullptr)
      dumpWrite(nullptr, file, "%s", text);
    else
      dumpWrite(nullptr, file, " *** unknown value %d\n", childStatus[k]);
  }
  const char *statusText = nodeStatusText(node->status);
  if (statusText != nullptr)
    dumpWrite(nullptr, file, "%s", statusText);
  else
    dumpWrite(nullptr, file, "  *** Node status = unknown value %d\n", node->status);
  dumpWrite(nullptr, file, "  Node level = %d\n", node->level);
  if (node->objSense == 0)
    dumpWrite(nullptr, file, "  Objective: MINIMIZE.\n");
  else if (node->objSense == 1)
    dumpWrite(nullptr, file, "  Objective: MAXIMIZE.\n");
  else
    dumpWrite(nullptr, file, "  Objective: UNKNOWN! (%d)\n", node->objSense);
  // The line is left open so that the NLP-F flag can follow on it; the separate newline below
  // closes it in both cases.
  dumpWrite(nullptr, file, "  Is current subproblem NLP (vs HQG LP) = %d.", node->isNlpSubproblem);
  if (node->isNlpSubproblem == 1) dumpWrite(nullptr, file, "  NLP-F = %d.", node->isFeasibilityNlp);
  dumpWrite(nullptr, file, "\n");
  if (node->solutionStored)
    dumpWrite(nullptr, file, "  Relaxed subproblem solution is stored, obj = %24.16e.\n", node->storedObj);
  else
    dumpWrite(nullptr, file, "  Relaxed subproblem solution not found yet.\n");
  if (node->boundKnown) {
    // Sixteen decimals in exponent form give 17 significant digits, enough to recover the exact
    // double from the dump.
    dumpWrite(nullptr, file, "  Relaxation bound = %24.16e.\n", node->bound);
  } else {
    dumpWrite(nullptr, file, "  No relaxation bound yet");
    // Without a bound of its own, the node shows its parent's for orientation; the root has none
    // to show.
    if (node->parent != nullptr)
      dumpWrite(nullptr, file, ", parent bound = %24.16e\n", NODEgetBound(node->parent));
    else
      dumpWrite(nullptr, file, ".\n");
  }
  switch (node->nBranchDecType) {
    case MINLP_BRANCH_NONE:
      dumpWrite(nullptr, file, "  No branching decision defined.\n");
      break;
    case MINLP_BRANCH_VAR:
      // Bounds are printed with one decimal, so 2.04 appears as 2.0; do not judge near-integral
      // values by this output.
      dumpWrite(nullptr, file, "  Branching on var %6.1f <= x[%d] <= %6.1f\n", node->branchLo, node->branchVar,
                node->branchUp);
      break;
    case MINLP_BRANCH_GUB:
      dumpWrite(nullptr, file, "  Branching on GUB %d (constraint %d)\n", node->branchGub, node->branchGubCon);
      dumpWrite(nullptr, file, "    Vars that sum to zero: ");
      // The pointer test keeps the dump usable on a node whose count is set but whose list is
      // absent.
      for (int32_t k = 0; k < node->numZeroVars && node->zeroVars != nullptr; ++k)
        dumpWrite(nullptr, file, " %2d", node->zeroVars[k]);
      dumpWrite(nullptr, file, "\n");
      dumpWrite(nullptr, file, "    Vars that sum to one:  ");
      for (int32_t k = 0; k < node->numOneVars && node->oneVars != nullptr; ++k)
        dumpWrite(nullptr, file, " %2d", node->oneVars[k]);
      dumpWrite(nullptr, file, "\n");
      break;
    default:
      dumpWrite(nullptr, file, "  *** Unknown value nBranchDecType = %d\n", node->nBranchDecType);
      break;
  }
  // Matches the bound queries, which also disregard both lists while the node has no decision.
  if (node->nBranchDecType != MINLP_BRANCH_NONE) {
    if (node->numFixed > 0 && node->fixedIdx != nullptr && node->fixedVal != nullptr) {
      dumpWrite(nullptr, file, "  Additional fixed variables: (allocated space for %d)\n", node->fixedCap);
      for (int32_t k = 0; k < node->numFixed; ++k)
        dumpWrite(nullptr, file, "    %8lld.  x[%d] = %6.1f\n", static_cast<long long>(k), node->fixedIdx[k],
                  node->fixedVal[k]);
    }
    if (node->numBounds > 0 && node->boundIdx != nullptr && node->boundKind != nullptr && node->boundVal != nullptr) {
      dumpWrite(nullptr, file, "  Additional variable bounds: (allocated space for %d)\n", node->boundsCap);
      for (int32_t k = 0; k < node->numBounds; ++k) {
        // An entry of any other kind prints nothing, just as ownBounds gives it no effect.
        if (node->boundKind[k] == 1)
          dumpWrite(nullptr, file, "    %8lld.  xLoBnd[%d] = %6.1f\n", static_cast<long long>(k), node->boundIdx[k],
                    node->boundVal[k]);
        else if (node->boundKind[k] == 2)
          dumpWrite(nullptr, file, "    %8lld.  xUpBnd[%d] = %6.1f\n", static_cast<long long>(k), node->boundIdx[k],
                    node->boundVal[k]);
      }
    }
  }
  dumpWrite(nullptr, file, "---   END DUMP of MINLP node -------------------------\n");
  // Flushing here gets the dump out of the stream's buffer even if the run ends abruptly
  // afterwards.
  dumpFlush(file);
}

void NODEprintSubproblemStats(const MINLP_node *node, FILE *file) {
  // The figures are read from the child context, so this must run before the child is released;
  // without one nothing is written.
  if (node == nullptr || file == nullptr || node->childContext == nullptr) return;
  QBX_context *child = node->childContext;
  dumpWrite(nullptr, file, "  Final abs feas error = %10.5e\n", QBX_get_abs_feas_error(child));
  dumpWrite(nullptr, file, "  Final abs opt error  = %10.5e\n", QBX_get_abs_opt_error(child));
  dumpWrite(nullptr, file, "  # of iterations      = %8d\n", QBX_get_number_major_iters(child));
  dumpWrite(nullptr, file, "  # of function evals  = %8d\n", QBX_get_number_FC_evals(child));
  dumpWrite(nullptr, file, "  # of gradient evals  = %8d\n", QBX_get_number_GA_evals(child));
  dumpWrite(nullptr, file, "  # of Hessian evals   = %8d\n", QBX_get_number_H_evals(child));
  dumpWrite(nullptr, file, "  # of Hessian-vector  = %8d\n", QBX_get_number_HV_evals(child));
  dumpFlush(file);
}
