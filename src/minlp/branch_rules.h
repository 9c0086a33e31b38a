// Branching of a node whose relaxed solution x is not integral: a split of a GUB when
// mip_gub_branch is on and a suitable GUB exists, else a variable chosen by the host's branching
// priorities, else by the rule of mip_branchrule (1 most fractional, 2 and 3 pseudo-costs, 4
// value branching into three children guided by distances to guide points). Children are made
// through the run's tree, registered with the node and added to the active list.
#pragma once

#include <stdint.h>

#include "minlp/minlp_node.h"

struct MINLP_run;

// 1 when an integer or binary variable's range at the node is more than a point (a candidate for
// branching), else 0.
int BRANCHhasCandidate(const MINLP_run *run, const MINLP_node *node);
// Creates the node's children (two or three), or none when no variable is a candidate. 0.
int BRANCHnode(MINLP_run *run, const double *x, MINLP_node *node);
// 1 when it created the two children of a GUB split, else 0.
int BRANCHgub(MINLP_run *run, const double *x, MINLP_node *node);
// The children of a branch on variable j at value v (none when j's range at the node is a point).
void BRANCHcreateChildren(MINLP_run *run, int32_t j, MINLP_node *node, double v);
