/*
 * Reads parts of a child problem's layout from the parent's bounds and types and from the
 * branching decisions on the node path.
 */
#include "minlp/node_layout.h"

#include "driver/bound_checks.h"

int NODEconBoundKind(const QBX_context *parent, int i) {
  int32_t kind = 0;
  classifyBounds(const_cast<QBX_context *>(parent), 0, 1, nullptr, nullptr, parent->cLoBnds + i,
                 parent->cUpBnds + i, &kind, nullptr);
  return kind;
}

int NODEcountVarsOfType(const QBX_context *parent, int type) {
  // Without a type array the count is 0 for whatever type is asked.
  if (parent->xTypes == nullptr) return 0;
  int count = 0;
  for (int j = 0; j < parent->numVars; ++j) count += parent->xTypes[j] == type ? 1 : 0;
  return count;
}

const MINLP_node *NODEnextGubNode(const MINLP_node *node) {
  while (node != nullptr && node->nBranchDecType != MINLP_BRANCH_GUB) node = node->parent;
  return node;
}

void NODEcountGubRows(const MINLP_node *node, int32_t *numBranches, int64_t *numNonzeros) {
  int32_t branches = 0;
  int64_t nonzeros = 0;
  // The search includes its own start node, so it must resume at d->parent; resuming at d would
  // loop forever.
  for (const MINLP_node *d = NODEnextGubNode(node); d != nullptr; d = NODEnextGubNode(d->parent)) {
    ++branches;
    // A count of zero or below adds nothing: 3 and -1 add 3.
    nonzeros += (d->numZeroVars > 0 ? d->numZeroVars : 0) + (d->numOneVars > 0 ? d->numOneVars : 0);
  }
  *numBranches = branches;
  *numNonzeros = nonzeros;
}
