// The branching decision a node carries (a bound change on one variable or a split of a GUB),
// the fixings that follow from it (implications) and the bounds strong branching adds, and the
// bound queries that combine the model's bounds with every decision on the path to the root.
// Nodes never store whole bound vectors: a query walks to the root, which costs the depth times
// the length of the nodes' short lists.
//
// A node's own bounds on variable j come from its variable branch on j, its fixed-variable
// entries for j and its additional bounds on j; a node with no decision (nBranchDecType 0)
// mentions nothing. GUB zero and one sets do not enter these bounds.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "minlp/gub.h"
#include "minlp/minlp_node.h"

// Records a variable branch (type 1: variable j, direction 1 down or 2 up, bounds [lo, up]) and,
// when mip_implications is 1 and lo = up, the fixings it implies through the GUBs containing j.
// 0; or, with nothing recorded and an "ERROR: " line: -517 for a missing node or (when
// implications run) missing global bounds, -528 for j outside [0, n), -521 for another
// direction, -514 for a NaN bound. Growth of the fixed list may jump (-503).
int NODEsetVarBranch(MINLP_node *node, QBX_context *ctx, int32_t j, int32_t dir, const double *globalLo,
                     const double *globalUp, double lo, double up, const MINLP_gub *gub);
// Records a GUB branch (type 2) with copies of the zero and one sets. 0; or -517, -526 for a
// negative count, -528 for a listed variable outside [0, n), with nothing recorded.
int NODEsetGubBranch(MINLP_node *node, QBX_context *ctx, int32_t g, int32_t con, int32_t numZero,
                     const int32_t *zeroVars, int32_t numOne, const int32_t *oneVars);
// Appends an additional bound (kind 1 lower, 2 upper) and returns value; a refused bound (no
// node, variable outside [0, n), another kind, NaN value) adds nothing, prints an "ERROR: " line
// and returns NaN.
double NODEaddBound(MINLP_node *node, QBX_context *ctx, int32_t var, int32_t kind, double value);
// Makes the additional bounds count on a node without a decision (type 0 becomes 3).
void NODEmarkBounds(MINLP_node *node);

// Of a variable branch: variable, direction, lower and upper bound; -1, -1, -DBL_MAX, DBL_MAX
// for any other node.
int32_t NODEbranchVar(const MINLP_node *node);
int32_t NODEbranchDir(const MINLP_node *node);
double NODEbranchLower(const MINLP_node *node);
double NODEbranchUpper(const MINLP_node *node);

// The node's own bounds on variable j (DBL_MAX / -DBL_MAX when it mentions none).
double NODEownUpper(const MINLP_node *node, int32_t j);
double NODEownLower(const MINLP_node *node, int32_t j);
// The bound of j at the node: the global bound tightened by every node on the path that
// mentions j (the node included). A negative j has no bounds (DBL_MAX / -DBL_MAX).
double NODEeffectiveUpper(const MINLP_node *node, const double *globalUp, int32_t j);
double NODEeffectiveLower(const MINLP_node *node, const double *globalLo, int32_t j);
// 1 when the point x (n entries) lies in the node's region: within the effective bounds of every
// variable, with the zero set of each GUB branching on the path summing to 0 and its one set to
// 1; else 0.
int32_t NODEholdsPoint(const MINLP_node *node, const double *globalLo, const double *globalUp, const double *x,
                       int32_t n);
// 1 when some node on the path holds equal own lower and upper bounds on j, else 0.
int32_t NODEisVarFixed(const MINLP_node *node, int32_t j);
// 0 or 1 when the nearest GUB branch on g toward the root lists j in its zero or one set; -1
// when no GUB branch on g on the path lists j.
int32_t NODEgubSide(const MINLP_node *node, int32_t g, int32_t j);

// Hands a child context the tree keeps for re-use, with its subproblem record and work arrays,
// to the node, and marks the node to keep it (its subproblem is then set up in that context).
void NODEadoptContext(QBX_context *child, MINLP_subproblem *subproblem, double *subX, double *subLambda,
                      double *subC, double *subObjGrad, double *subJac, double *subHess, double *subHessVec,
                      double *parentX, double *parentLambda, MINLP_node *node);

