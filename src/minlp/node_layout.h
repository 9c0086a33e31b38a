// What the node-model constructions and the forwarding routines both read of a child problem's
// layout: the bound kind of a parent constraint (which fixes its elastic variables), the GUB
// branchings on the path to the root, and the counts of added variables and rows per kind.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "minlp/minlp_node.h"
#include "minlp/minlp_subproblem.h"

// Bound kind of the parent's constraint i: 0 no finite bound, 1 lower only, 2 upper only,
// 3 range, 4 equality (bounds at or beyond bndrange are absent).
int NODEconBoundKind(const QBX_context *parent, int i);
// Elastic variables of constraint i in a feasibility subproblem: 2 for kinds 3 and 4, else 1.
inline int NODEelasticCount(int kind) { return kind == 3 || kind == 4 ? 2 : 1; }

// Number of variables of the given type (1 integer, 2 binary) in the parent.
int NODEcountVarsOfType(const QBX_context *parent, int type);

// The next node on the path from node toward the root (node included) whose decision is a GUB
// branching, or null.
const MINLP_node *NODEnextGubNode(const MINLP_node *node);
// G (GUB branchings on the path) and g (their zero- and one-set entries together).
void NODEcountGubRows(const MINLP_node *node, int32_t *numBranches, int64_t *numNonzeros);
