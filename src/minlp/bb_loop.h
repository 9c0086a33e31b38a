// The branch-and-bound method of the mixed-integer solve: a resumable state machine that takes
// the open nodes of the run's tree one by one, solves each node's continuous relaxation in its
// child context, prunes it (infeasible, bound not good enough, integral), solves the fixed-integer
// NLP of an integral node, tries the diving and rounding heuristics at fractional nodes, branches
// (by strong branching or the branching rules) and runs a cut round at the node, until the tree is
// empty or a gap test or a limit ends the search.
//
// States: 0 first call, 1 next node, 2 relaxation set-up, 3 relaxation solve, 4 integrality test,
// 5 fixed-integer NLP, 6 heuristics, 7 branching, 8 node cut round, 10 finished.
//
// The heuristics and the node cut round are reached through the hook table BB_hooks (installed by
// the solve entry); a missing diving, rounding or cut-round hook is skipped (each is optional).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"
#include "minlp/heuristics.h"
#include "minlp/minlp_node.h"
#include "minlp/minlp_run.h"
#include "minlp/minlp_tree.h"
#include "minlp/pseudo_cost.h"

struct MINLP_lincons;
struct BB_hookWork;

// Return codes of the search: the QB_RC_ names of the public header (time limit -401/-411, tree
// exhausted -403/-413, first integer point -404, node limit -406/-416).

// A point a heuristic found: x (n), lambda (m + n), c (m), obj and the four error measures.
struct BB_heurPoint {
  double *x, *lambda, *c;
  double obj;
  double absFeasErr, relFeasErr, absOptErr, relOptErr;
};

struct BB_record;

struct BB_hooks {
  // Diving from node: 1 with a point in *point, 0 none found, negative on failure.
  int (*dive)(BB_record *bb, MINLP_node *node, BB_heurPoint *point, void *userParams);
  // Rounding at node from x (the node's relaxed point, may be changed; it is restored after):
  // 0 with a point in *point, positive none found, negative on failure.
  int (*round)(BB_record *bb, MINLP_node *node, double *x, BB_heurPoint *point, void *userParams);
  // Cut round at node (its child context, x and multipliers): separates cuts into the node's
  // generated pool and sets the node's cut counts. 0 or a negative code.
  int (*cutRound)(BB_record *bb, MINLP_node *node, const double *x, const double *lambda, void *userParams);
};

struct BB_record {
  QBX_context *context;
  MINLP_run *run;
  int32_t state;
  int32_t debugOutput;
  FILE *debugFile;
  MINLP_tree *tree;
  MINLP_node *current;
  MINLP_lincons *lincons;
  MINLP_pseudoCost *pseudoCost;
  MINLP_strongBranch *strongState;
  MINLP_rounding *roundState;  // the rounding heuristic's saved point
  double *rootLo, *rootUp;
  int32_t roundingActive;
  int32_t iinf;
  int32_t strongActive, strongDone;
  int32_t useCutPools;
  int32_t leafCount;

  // ---- beyond the fields above
  BB_hooks hooks;
  double *intValues;   // [n] rounded integer values of an integral node
  double *heurX, *heurLambda, *heurC;  // [n], [m + n], [m] a heuristic's point
  double absFeasErr, relFeasErr, absOptErr, relOptErr;  // of the last node solve
  BB_hookWork *hookWork;  // working state of the default hooks (bb_hooks.h), or null
  // An unbounded relaxation's fixed-integer probe: 1 while it runs, with the point to branch on
  // ([n], the relaxation's point at the bound midpoints) kept in branchX.
  int32_t unboundedProbe;
  double *branchX;
};

// The record (zeroed, allocated through ctx; memory exhaustion jumps back to ctx's protected
// call); strong-branching state when mip_branchrule is 2 or 3; rounding state always.
BB_record *BBcreate(QBX_context *ctx, int debugOutput, FILE *debugFile, MINLP_run *run, MINLP_tree *tree,
                    MINLP_pseudoCost *pseudoCost, MINLP_lincons *lincons, double *rootLo, double *rootUp);
void BBfree(BB_record *bb, QBX_context *ctx);
void BBsetHooks(BB_record *bb, const BB_hooks *hooks);

// Runs the search from the record's state. x (n), lambda (m + n), c (m) and obj receive the
// incumbent when the search ends by the gap test or an empty tree. Codes: 0, -401/-411, -403/-413,
// -404, -405/-415, -406/-416, -503, -504, a failing set-up's code, -600 (a missing node routine, or
// a subproblem solve that answered with a positive code).
int BBrun(BB_record *bb, double *x, double *lambda, int evalRequest, double *obj, double *c, double *objGrad,
          double *jac, double *hess, double *hessVector, void *userParams);

// Sets every integer and binary variable of x to the middle of its bounds at node; an infinite
// side is replaced by x's own value (0 when that is not finite) clamped into the finite side, so
// no entry becomes infinite or NaN.
void BBsetMidpoints(QBX_context *ctx, const MINLP_node *node, const double *rootLo, const double *rootUp, double *x);

// Release routine of the run's method records for the branch-and-bound record (for
// MINLP_nodeOps.releaseMethodRecords): frees run->bbRecord when set.
void BBreleaseRunRecord(MINLP_run *run);
