// The run driver of one mixed-integer solve: from the start point to the end of the chosen
// method. It evaluates the start point and its first derivatives, detects the GUB rows, derives
// the root cuts into the linear-row store, makes the tree, offers an integral start point as the
// first incumbent, solves the root relaxation with the root cutting-plane loop, runs the
// heuristics and then hands over to branch and bound (mip_method 1), the hybrid method (2) or
// MISQP (3).
//
// MINLPrun is resumable: the run's state says which step comes next (0 new, 1-9 steps, 10
// finished, 11 failed), and a call with a state between 1 and 9 continues there.
//
// What lives above this room reaches the driver through MINLP_driverOps, which the solve entry
// installs with MINLPsetDriverOps (together with the run's nodeOps and childOps):
//  - a cut round at the root (null: the cut round of the branch-and-bound hooks);
//  - hooks of the branch-and-bound loop (all null: the default hooks of bb_hooks.h, with the
//    dive search below and the run's cut statistics);
//  - the nested search of the diving heuristic (at the root and in the default hooks);
//  - a replacement of the MISQP method (misqp.h, used when the table has none), which solves on
//    the solve's own context through the continuous solve entry of run->childOps.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"
#include "minlp/bb_loop.h"
#include "minlp/heuristics.h"
#include "minlp/minlp_node.h"
#include "minlp/minlp_run.h"

struct MINLP_driverOps {
  // One cut separation round at the root (its child context, x and multipliers): separates into
  // the root's generated pool and counts into run->cutStats. 0 or a negative code. Null: the
  // branch-and-bound hooks' cut round.
  int (*rootCutRound)(MINLP_run *run, MINLP_node *root, const double *x, const double *lambda, void *userParams);
  // Hooks the branch-and-bound record gets when the driver makes it (all null: the defaults).
  BB_hooks bbHooks;
  // The nested search of the diving heuristic at the root (mip_heuristic_diving).
  HEURdiveOps dive;
  // A replacement of the MISQP method (both misqpCreate and misqpRun set; null: MISQPcreate,
  // MISQPrun and MISQPfree): make its record (stored in run->misqpRecord by the driver), run it,
  // free it. The record is opaque here.
  void *(*misqpCreate)(QBX_context *ctx, int debugOutput, FILE *debugFile, MINLP_run *run, double *rootLo,
                       double *rootUp);
  int (*misqpRun)(void *record, double *x, double *lambda, int evalRequest, double *obj, double *c, double *objGrad,
                  double *jac, double *hess, double *hessVector, void *userParams);
  void (*misqpFree)(void *record, QBX_context *ctx);
};

// Installs ops (copied; null clears them) and the driver's release routine of the method
// records (MINLPreleaseMethodRecords) when the run has none.
void MINLPsetDriverOps(MINLP_run *run, const MINLP_driverOps *ops);

// Drives the solve (see above). x (n): start point on entry, best point on return; lambda
// (n + m); c (m, or the residuals of a least-squares model); objGrad (n); jac (nnzJ). Returns 0
// or the method's code; -600 when called in state 10 or 11 or an unknown state; -502 when the
// start point cannot be evaluated.
int MINLPrun(MINLP_run *run, double *x, double *lambda, int evalRequest, double *obj, double *c, double *objGrad,
             double *jac, double *hess, double *hessVector, void *userParams);

// Imports the root cuts of run->lincons into the root's generated-cut pool, oldest first, as
// global cuts; a row equal to a pool cut is not added, it only lowers that cut's upper bound when
// its own is smaller. Only when root cuts are asked for (mip_knapsack, mip_zerohalf or
// mip_clique 1 or 3); when the root has no such pool, the four cut families are switched off for
// the rest of the solve instead (given back by MINLPreleaseMethodRecords).
void MINLPimportRootCuts(MINLP_run *run, MINLP_node *root);

// Releases the method records the driver made (branch and bound, hybrid, MISQP, heuristic) and
// gives back the cut options the driver switched off for the solve (mip_knapsack, mip_zerohalf,
// mip_mir, mip_clique). For run->nodeOps.releaseMethodRecords: MINLPfreeRun calls it, also on the
// solve's failure path.
void MINLPreleaseMethodRecords(MINLP_run *run);
