// The continuous subproblem of a node, solved in a child context that the node owns: the record
// that travels with the child (user data of its message routine and of its evaluation
// routines), the creation or reuse of the child with the options it inherits and the options
// forced for each kind of subproblem, the arrays that receive the child's results, and their
// release.
//
// What a host routine receives: the node routine (and any routine of the mixed-integer solver
// that hands a node's child context to the host) gets the child context itself, an internal
// context made by the library. It is valid only for the duration of that call. While it is
// handed out it is guarded (NODEguardChildForHost): reading its results through the getters
// works, but every function that changes or releases a context (the setters, QB_free,
// QBX_free, the solves) refuses it with -515 and an "ERROR: " line. The library releases the
// child itself.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"
#include "eval/minlp_child.h"
#include "minlp/minlp_node.h"

struct MINLP_lincons;

// How the mixed-integer solver makes and releases its child contexts. The constructors and
// destructors of a context live in the top room; the solve entry hands this table down.
struct MINLP_childOps {
  // A child of the current interface with its model record (kind QBX_subsolveKind), or null.
  QBX_context *(*newModelChild)(QB_puts *putsFn, void *userParams, int kind);
  int (*freeModelChild)(QBX_context **child);  // release of a child of the current interface
  int (*freeOlderChild)(QBX_context **child);  // release of a child of the older interface
  // The forwarding routines a child of the older interface evaluates through (its user data
  // is the subproblem record). A child whose parent has a routine without its forwarder here is
  // not set up: the set-up reports the missing routine and fails.
  QBX_eval_routine64 *forwardFC, *forwardGA, *forwardH;
  // The cut selection of a relaxation with cuts (node_model.h says what each does). A relaxation
  // with its cuts flag set fails with -600 when either is missing.
  int (*cutSetup)(QBX_context *parent, MINLP_node *node, int32_t *cutRows, int64_t *cutNonzeros);
  int (*cutAppend)(QBX_context *parent, MINLP_node *node, int32_t nextRow, int64_t nextNonzero, int32_t *rowTypes,
                   double *rowLower, double *rowUpper, int32_t *jacRows, int32_t *jacCols, double *jacCoefs,
                   double *xLower, double *xUpper, int32_t *rowsWritten, int64_t *nonzerosWritten);
  // QBX_restart, for the warm re-solve of a child of the older interface.
  int (*restartOlderChild)(QBX_context *child, const double *x, const double *lambda);
  // The solves of a node's child (NODEsolveRelaxation): QB_solve for a child of the current
  // interface, QBX_solve for one of the older interface. The MISQP method runs solveOlderChild
  // (QBX_solve) on the mixed-integer solve's own context (misqp.h).
  int (*solveModelChild)(QBX_context *child);
  int (*solveOlderChild)(QBX_context *child, double *x, double *lambda, int evalStatus, double *obj, double *c,
                         double *objGrad, double *jac, double *hess, double *hessVec, void *userParams);
  // QBX_mip_init_problem64 and QBX_mip_solve: the integer-variable strategy model defines and
  // solves its child of the older interface with them (intvar_strategy.h).
  int (*mipInitOlderChild)(QBX_context *child, int n, int objGoal, int objType, int objFnType, const int *xTypes,
                           const double *xLoBnds, const double *xUpBnds, int m, const int *cTypes,
                           const int *cFnTypes, const double *cLoBnds, const double *cUpBnds, int64_t nnzJ,
                           const int *jacIndexVars, const int *jacIndexCons, int64_t nnzH, const int *hessIndexRows,
                           const int *hessIndexCols, const double *xInitial, const double *lambdaInitial);
  int (*mipSolveOlderChild)(QBX_context *child, double *x, double *lambda, int evalStatus, double *obj, double *c,
                            double *objGrad, double *jac, double *hess, double *hessVec, void *userParams);
};

struct MINLP_subproblem {
  int32_t isNlp, isFeasibility, isFixedInteger, isFeasPump, isMpec;
  int32_t parentN, parentM;
  int64_t parentNnzJ, parentNnzH;
  int32_t childN, childM;
  int64_t childNnzJ, childNnzH;
  int32_t numGubRows;  // rows added for GUB branchings on the path to the root (2 per branch)
  int64_t numGubNonzeros;
  MINLP_node **nodeSlot;  // slot holding the owning node
  QBX_context *parentContext;  // stored at the end of the set-up (the banner is not echoed)
  double *parentXBuffer, *parentLambdaBuffer;
  double *pumpTarget;
  MINLP_lincons **linearModelSlot;  // outer-approximation rows (hybrid Quesada-Grossman model)
  MINLP_lincons **addedRowsSlot;    // linear rows appended after the model's rows
  int32_t debugOutput, subOutputMode;
  int32_t mipOutlevel;
  int32_t echoToParent;  // root relaxation only: the child's output goes to the parent's too
  FILE *debugFile;
  void *hostUserParams;
  // The release routine of the interface the child was made with.
  int (*releaseChild)(QBX_context **child);
  // What the evaluation drivers of a child of the current interface receive as user data (the
  // child's userParams): whether its objective is replaced by the sum of the added variables.
  MINLP_childUserData evalData;
  // The child-ops table of the last set-up (the solve reaches the child's solve entry through it).
  const MINLP_childOps *ops;
};

// Makes or reuses the node's child context for a subproblem of childN variables and childM
// constraints (the node's kind flags set before). 1 on success, 0 when no context could be
// made or a callback registration failed (the caller turns 0 into -600). Memory exhaustion
// jumps to the parent's protected call with -503; the node then holds nothing half made.
// The caller holds parent's lock and a protected call on it (armed before any node exists), and
// the mixed-integer solve's timers (wall and CPU) run: the child's time limits are what is left
// of mip_maxtimecpu and mip_maxtimereal, at least 1e-3 seconds.
int NODEsetupSubContext(QBX_context *parent, int childN, int childM, int64_t childNnzJ, int64_t childNnzH,
                        int echo, MINLP_node *node, const MINLP_childOps *ops);

// Defines the problem of a child of the older interface and carries the parent's extra problem
// data over (complementarity pairs, step sizes, feasibility tolerances, scalings, linear
// variables). 0, or the first failing code.
int NODEinitChildProblem(QBX_context *parent, QBX_context *child, int n, int objGoal, int objType,
                         const double *xLoBnds, const double *xUpBnds, int m, const int *cTypes,
                         const double *cLoBnds, const double *cUpBnds, int64_t nnzJ, const int *jacIndexVars,
                         const int *jacIndexCons, int64_t nnzH, const int *hessIndexRows, const int *hessIndexCols,
                         const double *xInitial, const double *lambdaInitial);

// Forgets the node's child context, subproblem record and arrays without releasing them (another
// owner holds them); with withPools and a parent, the node gets a new generated-cut pool.
void NODEresetSubproblem(QBX_context *parent, MINLP_node *node, int withPools);

// Releases the child context, the subproblem record with its slots and the node's nine arrays.
void NODEfreeSubproblem(MINLP_node *node);

// The child's message routine (user data: the subproblem record). Returns 0.
int minlpPutsCallback(const char *text, void *subproblem);

// Guards (on 1) or unguards (on 0) an internal child while it is handed to a host routine.
void NODEguardChildForHost(QBX_context *child, int on);
