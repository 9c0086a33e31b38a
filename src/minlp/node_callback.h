// Services around a processed node: the call of the host's MIP node routine, the diving test of
// the diving heuristic's nested solve, the node's guide value, the node dump and the statistics
// of a finished subproblem (both into the mixed-integer debug file).
#pragma once

#include <stdio.h>

#include "context/context.h"
#include "minlp/minlp_node.h"

// Calls the host's MIP node routine of parent (current or older interface) with the node's
// results: x (n entries) and the multipliers (m constraint multipliers, then n bound multipliers)
// in the parent's layout, whatever rows and variables the child problem added. A current-
// interface routine also gets the node's child context, guarded for the duration of the call
// (reads work, changes and releases are refused), or null without a child. 0 when no routine is
// registered or it returns 0 or more; -504 when it returns -504, -500 for another negative
// value: then parent's solve state is 5, its return code the result, and a message was printed.
int NODEcallUserCallback(QBX_context *parent, MINLP_node *node, void *hostUserData);

// 1 when the node's relaxation solve is to be skipped (its branch-and-bound loop branches it at
// once): only in the nested solve of the diving heuristic (parent->mipDiveSolve), with an integer
// or binary variable not fixed at the node, by mip_heuristic_strategy and the node's guide value.
// Otherwise 0 (strategies other than 1 to 3 also reset the guide value to 0). A variable is fixed
// when a node on the path fixes it or when its bounds at the node (rootLo, rootUp the search's
// global bounds) meet.
int NODEdiveStopTest(QBX_context *parent, MINLP_node *node, const double *rootLo, const double *rootUp);

void NODEsetGuideValue(MINLP_node *node, double value);
double NODEgetGuideValue(const MINLP_node *node);

// Writes the node's dump to file and flushes it; a null node or file writes nothing.
void NODEdump(FILE *file, const MINLP_node *node, const char *title);

// Writes the final errors and counts of the node's child context to file.
void NODEprintSubproblemStats(const MINLP_node *node, FILE *file);
