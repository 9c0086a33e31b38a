// Merged derivative structures: the model's three entry lists (linear terms, quadratic terms,
// callback patterns) sorted and merged into one Jacobian, one Hessian (exact Hessian only) and
// one residual-Jacobian structure in the context, with the merged position of every source
// entry handed back to its owner, and the dense objective gradient with its pattern.
#pragma once

#include "context/context.h"

struct QB_model;

// Each builder runs with the lock and a jump point held. When memory runs out part-way, the
// model's lists may be half reordered: the builder then sets the error state (so the model is
// never solved or merged again from that state) and jumps back with -503.
void buildHessianStructure(QBX_context *ctx, QB_model *model);
// recomputeCallbackPositions is 1 for the first build. A rebuild recomputes the callbacks'
// positions too, from the places their entries take in the rebuilt list, so that a host's
// derivative never lands in another pair's slot when added or deleted terms move merged indices.
void buildJacobianStructure(QBX_context *ctx, QB_model *model, int recomputeCallbackPositions);
void buildRsdJacobianStructure(QBX_context *ctx, QB_model *model);
void buildObjGradientStructure(QBX_context *ctx, QB_model *model);

// The merges a solve makes, in their order: at the first solve all four structures; after a
// change of linear terms (solvedState 1) the Jacobian and the objective gradient again; in node
// and modified-model children the Jacobian (second way) and the objective gradient. Nothing when
// the model is unchanged since the last solve. A first solve whose last preparation failed past
// some merges goes on from what they built; a list that got entries since its merge (callbacks,
// terms) is laid out again and merged anew.
void buildMergedStructures(QBX_context *ctx);
// What a solve records about the linear structure once it has prepared the model: the counts at
// this solve, no pending deletions, the entry counts at this solve (solvedState is the caller's).
void commitStructureChanges(QBX_context *ctx);

// Where the quadratic terms are in the Hessian list. Before its first merge they are the entries
// of source 2 (lead 0, since 0); a merge keeps its terms as the first `lead` entries, and the
// entries from `since` on (added after a first solve refused past the merge) carry their source
// kinds.
struct HessianTerms {
  int64_t lead, since;
};
HessianTerms hessianTermsLaidOut(const QBX_context *ctx, const QB_model *model);

// Releases the merged structures and the residual types and constants (QBX_free).
void freeMergedStructures(QBX_context *ctx);
