// The problems of a node's child context: the seven constructions that turn a node and the
// mixed-integer model (the parent) into a complete continuous problem in the node's child, and
// the forwarding evaluation routines through which a child of the older interface evaluates
// the parent's functions plus the parts its kind adds.
//
// Layout of every child problem (the forwarding routines rely on it):
//   variables: the parent's n, then the kind's added variables (feasibility: one or two elastic
//     variables per constraint in constraint order; feasibility pump: a pair (p, q) per general
//     integer variable; MPEC: one complement per binary; outer approximation: one objective
//     variable, the last);
//   rows: the parent's m (or the outer-approximation rows), the kind's added rows, two rows per
//     GUB branching on the path to the root (nearest first), then the appended store's rows;
//   Jacobian entries in the same order.
//
// Every construction returns 1 on success or a negative code (-503 memory, -600 any other
// failure; the relaxation also passes -204 and -205 from the problem definition), and prints its
// "ERROR: NODEinit...: QBX_init_problem failed with status=%d.\n" line through the parent only
// when the node's debugOutput is 1. The caller holds the parent's lock and a protected call on
// it, as for NODEsetupSubContext.
#pragma once

#include <float.h>
#include <stdint.h>

#include "context/context.h"
#include "minlp/minlp_node.h"
#include "minlp/minlp_subproblem.h"

struct MINLP_lincons;

// ---- forwarding routines (user data: the node's MINLP_subproblem) --------------------------
// 0, -502 (an evaluation error of the parent's routine, passed through after the added parts are
// filled) or -500.
int minlpCallbackFC(int evalRequestCode, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x,
                    const double *lambda, double *obj, double *c, double *objGrad, double *jac, double *hess,
                    double *hessVec, void *userParams);
int minlpCallbackGA(int evalRequestCode, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x,
                    const double *lambda, double *obj, double *c, double *objGrad, double *jac, double *hess,
                    double *hessVec, void *userParams);
int minlpCallbackH(int evalRequestCode, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x,
                   const double *lambda, double *obj, double *c, double *objGrad, double *jac, double *hess,
                   double *hessVec, void *userParams);

// Fills the three forwarder slots of a child-ops table with the routines above.
void NODEsetForwarders(MINLP_childOps *ops);

// ---- cut rows of a relaxation (ancestor cuts) -------------------------------------------
// The relaxation with its cuts flag set reaches the cut selection through two routines of the
// childOps table (cutSetup, cutAppend; see minlp_subproblem.h). When either is missing the
// relaxation with cuts fails with -600 and an "ERROR: " line naming it.
//
// cutSetup(parent, node, cutRows out, cutNonzeros out) -> 0 or negative: gives the node its
//   pools, loads the ancestors' cuts, copies the parent's variable types into the node's type
//   array, and counts the cut rows (and their nonzeros) the relaxation will take.
// cutAppend(parent, node, nextRow, nextNonzero, rowTypes, rowLower, rowUpper, jacRows, jacCols,
//   jacCoefs, xLower, xUpper, rowsWritten out, nonzerosWritten out) -> 0 or negative: writes the
//   taken cut rows at nextRow (types, bounds) and their entries at nextNonzero (row, column and
//   coefficient at the same positions), and tightens xLower/xUpper (the parent's n variables)
//   by the singleton cuts. The counts written equal those of cutSetup.

// ---- the constructions -----------------------------------------------------------------
// Bounds arrays are parent-sized (n). ops: the child-ops table of the solve entry.

// NLP relaxation: bounds tightened along the path to the root; with withCuts the node's cut rows
// (written into cutStore, which must exist then, rebased to start at the first cut row).
int NODEinitAppRelaxation(QBX_context *parent, MINLP_lincons *cutStore, const double *xLower, const double *xUpper,
                          MINLP_node *node, int withCuts, const MINLP_childOps *ops);
// Linear outer-approximation model of the hybrid Quesada-Grossman method: n + 1 variables (the
// last the objective variable), the rows of oaStore, GUB rows and the rows of appendedStore. The
// objective variable is free unless objVarLower / objVarUpper bound it.
int NODEinitHQGRelaxation(QBX_context *parent, MINLP_lincons *oaStore, MINLP_lincons *appendedStore,
                          const double *xLower, const double *xUpper, MINLP_node *node, const MINLP_childOps *ops,
                          double objVarLower = -DBL_MAX, double objVarUpper = DBL_MAX);
// Fixed-integer NLP: every integer and binary variable fixed at intValues[j].
int NODEinitAppFixedInt(QBX_context *parent, MINLP_lincons *appendedStore, const double *xLower,
                        const double *xUpper, const double *intValues, MINLP_node *node, const MINLP_childOps *ops);
// Strong-branching trial: xLower and xUpper are tightened in place along the path.
int NODEinitSBranch(QBX_context *parent, MINLP_lincons *appendedStore, double *xLower, double *xUpper,
                    MINLP_node *node, const MINLP_childOps *ops);
// Feasibility NLP of a fixed integer assignment: elastic variables, minimise their sum.
int NODEinitFeasFixedInt(QBX_context *parent, MINLP_lincons *appendedStore, const double *xLower,
                         const double *xUpper, const double *intValues, MINLP_node *node, const MINLP_childOps *ops);
// Feasibility-pump projection: l1 distance of the general integers to target (parent-sized).
int NODEinitFeasPump(QBX_context *parent, MINLP_lincons *appendedStore, const double *xLower,
                     const double *xUpper, const double *startX, const double *target, MINLP_node *node,
                     const MINLP_childOps *ops);
// MPEC reformulation: every binary x_j gets a complement y_j with x_j + y_j = 1, x_j y_j = 0.
int NODEinitMPEC(QBX_context *parent, MINLP_lincons *appendedStore, const double *xLower, const double *xUpper,
                 MINLP_node *node, const MINLP_childOps *ops);
