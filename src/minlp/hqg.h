// The hybrid Quesada-Grossmann method of the mixed-integer solve (mip_method 2): a tree search
// whose node relaxations are linear programs over the outer-approximation master (oa_master.h)
// instead of the nonlinear relaxation. At a node whose master solution is integral the model is
// solved with the integers fixed there (the NLP in y_k); its solution adds linearisations to the
// master and may become the incumbent, and the node goes back into the tree to be solved again
// over the refined master. When that NLP is infeasible, a feasibility NLP is solved and the
// constraints it violates are linearised. Fractional master solutions are branched as in branch
// and bound.
//
// HQGrun is resumable: it keeps its position in the record's state and continues from there.
// States: 0 build the master, 1-2 evaluate at the root point and linearise, 3 select a node,
// 4-5 master LP set-up and solve, 6 integrality, 7 NLP in y_k, 8-9 linearise at its solution,
// 10 feasibility NLP, 11-12 linearise at its solution, 14 rounding, 15 branch, 16 continue,
// 17 finished.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"
#include "minlp/heuristics.h"
#include "minlp/minlp_node.h"
#include "minlp/minlp_run.h"
#include "minlp/minlp_tree.h"

struct MINLP_lincons;

struct MINLP_hqg {
  QBX_context *context;
  MINLP_run *run;
  int32_t state;
  int32_t debugOutput;
  FILE *debugFile;
  MINLP_tree *tree;
  MINLP_node *current;
  MINLP_lincons *cutStore;
  MINLP_rounding *roundState;
  double *rootLo, *rootUp;
  int32_t roundingActive;
  int32_t iinf;  // fractional integer variables of the last master solution; -1 until known
  MINLP_lincons *master;
  int32_t numNonlinearCons;
  int32_t numNonlinearNonzeros;
  int32_t nlpImproved;
  int32_t useCutPools;

  // ---- beyond the fields above
  double *intValues;                   // [n] rounded integers of an integral master point
  double *heurX, *heurLambda, *heurC;  // [n], [m + n], [m] a rounding point
  double *anchor;                      // [n] the point the master was built at
  double absFeasErr, relFeasErr, absOptErr, relOptErr;  // of the last node solve
  int32_t failedInARow;  // node solves in a row that gave neither a solution nor infeasibility
  int32_t masterBounded;  // retries of the current node's master: 1 eta bounded, 2 also by barrier
  double masterBound;     // that bound: the node's inherited relaxation bound
  int32_t masterFlat;     // 1 when the last master's value did not rise above its inherited bound
  double masterValue;     // the last master's value
  // An unbounded master's fixed-integer probe: 1 while its NLP runs, with the master's point to
  // branch on kept in branchX ([n]).
  int32_t unboundedProbe;
  double *branchX;
  // The point of the last solved master when it was integral (masterX, [n]; masterPointKept 1),
  // and the lifts of a master that came back to integers whose NLP lies above it (liftNode, the
  // node they were made for, and their count).
  int32_t masterPointKept;
  double *masterX;
  const MINLP_node *liftNode;
  int32_t lifts;
};

// The record (zeroed, state 0, iinf -1) with its rounding state. Memory exhaustion jumps to ctx's
// protected call; the record is then reachable from run->hqgRecord for release.
MINLP_hqg *HQGcreate(QBX_context *ctx, int debugOutput, FILE *debugFile, MINLP_run *run, MINLP_tree *tree,
                     MINLP_lincons *cutStore, double *rootLo, double *rootUp);
// Releases the rounding state, the master and the record; null is ignored.
void HQGfree(MINLP_hqg *hqg);

// Runs the method from the record's state. x (n), lambda (m + n), c (m), objGrad (n) and jac
// (nnzJ) are the run's work arrays. Codes: 0 (gap small enough), -401/-411, -403/-413, -404,
// -405/-415, -406/-416, -502 (evaluation error at a linearisation point), -503, -504, a failing
// set-up's code, -600 (a missing node routine, or a node solve that answered with a positive
// code, which is never taken for a result).
int HQGrun(MINLP_hqg *hqg, double *x, double *lambda, int evalRequest, double *obj, double *c, double *objGrad,
           double *jac, double *hess, double *hessVector, void *userParams);

// One line of the node log: a the integer infeasibilities (-1 unknown, 0 integral), b the code
// of the node's last solve, kind 0 plain, 1 infeasible in the master, 2 fathomed, 3 master
// refined and node queued again, 4 NLP in y_k infeasible, 5 final line.
void HQGlogLine(MINLP_hqg *hqg, int a, int b, int kind, double obj);
