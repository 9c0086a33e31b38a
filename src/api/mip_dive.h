// Services of the mixed-integer solve entry that reach the public entries of a context: the
// nested search of the diving heuristic and the Tuner of a mixed-integer problem.
#pragma once

#include "context/context.h"
#include "minlp/heuristics.h"
#include "minlp/minlp_node.h"

// The nested mixed-integer search of a dive from node (HEURdiveOps::solveDive): a dive context of
// the current interface with the problem of the node's child, the mixed-integer model's variable
// types, the dive options and the context's internal dive flag; guidePoint (n) is its only guide
// point and its start point. Fills result on success and releases the context in every case.
// Returns the nested solve's code. Memory exhausted while the dive is prepared jumps to parent's
// protected call (-503).
int solveDiveSearch(QBX_context *parent, MINLP_node *node, const double *guidePoint, HEURdiveResult *result,
                    void *userParams);

// The code the host receives for a code of the search: positive codes (never a result) become
// -600 with an "ERROR: " line; others pass.
int mipHostCode(QBX_context *ctx, int code);

// The Tuner over a mixed-integer problem (lock and jump point held): its code.
int mipTunerRun(QBX_context *ctx, double *x, double *lambda, double *obj, void *userParams);
