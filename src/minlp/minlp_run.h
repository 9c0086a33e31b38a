// The record of one mixed-integer solve: the incumbent (the best integer-feasible point found),
// the counters of nodes, subproblem solves and iterations, the bounds the search starts from, the
// records of the method in use, the MINLP debug file "qdbg_mip.log" and the JSON history of the
// solve. Its results go into the context whenever MINLPstoreResults runs, and finally when the
// record is released.
//
// Node operations that live with the node subproblems (their solve, their set-up for a strong-
// branching trial, the host's node routine, the node dump and the subproblem statistics) are
// reached through the table `nodeOps`, which the solve entry fills. A step that needs one that is
// missing ends with -600 and an "ERROR: " line naming it; nothing is made up.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"
#include "cuts/node_round.h"
#include "minlp/minlp_node.h"
#include "minlp/minlp_subproblem.h"
#include "minlp/minlp_tree.h"

struct MINLP_driverOps;
struct MINLP_gub;
struct MINLP_lincons;
struct MINLP_pseudoCost;
struct MINLP_run;

// Return codes of the solve limits counted here.
enum {
  MINLP_RC_MAXSOLVES_WITH_INCUMBENT = -405,
  MINLP_RC_MAXSOLVES_NO_INCUMBENT = -415,
  MINLP_RC_STEP_MISSING = -600
};

// The node operations the run's methods call (see above). Their types are those of the node
// subproblem routines NODEsolveRelaxation, NODEinitSBranch, NODEcallUserCallback, NODEdump and
// NODEprintSubproblemStats, which the solve entry installs; tests install stand-ins.
struct MINLP_nodeOps {
  // Solves the node's child problem: x (n), lambda (m + n, or null), c (m); returns the child
  // solve's code.
  int (*solveRelaxation)(MINLP_node *node, double *x, double *lambda, int evalStatus, double *obj, double *c,
                         void *userParams, int *iterations, double *absFeasErr, double *relFeasErr,
                         double *absOptErr, double *relOptErr, float *evalSeconds);
  // Sets up the node's strong-branching trial with the given variable bounds (tightened in
  // place) and the appended-row store: 1, or a failure code.
  int (*initStrongBranch)(QBX_context *parent, MINLP_lincons *rows, double *lo, double *up, MINLP_node *node,
                          const MINLP_childOps *ops);
  // The host's node routine for the node: 0, -500 or -504.
  int (*callUserCallback)(QBX_context *parent, MINLP_node *node, void *userData);
  // Writes the node's dump under title (null: no title) into file.
  void (*dump)(FILE *file, const MINLP_node *node, const char *title);
  // Writes the final statistics of the node's child into file.
  void (*printSubproblemStats)(const MINLP_node *node, FILE *file);
  // Releases the branch-and-bound, hybrid and MISQP records and the heuristic record of the run
  // (each owner installs its release here).
  void (*releaseMethodRecords)(MINLP_run *run);
};

struct MINLP_run {
  QBX_context *context;
  int32_t state;  // 0 new, 1 to 9 steps, 10 finished, 11 failed
  MINLP_tree *tree;
  void *bbRecord;
  void *hqgRecord;
  void *misqpRecord;
  int32_t numNodes;
  int32_t numBinary;
  int32_t numInteger;
  int32_t isLinear;
  int32_t isConvex;
  int32_t keepRootSolver;
  int32_t hasIncumbent;
  int32_t heuristicCreated;
  double incumbentObj;
  double *incumbentX;       // [n]
  double *incumbentLambda;  // [n + m]
  double *incumbentC;       // [m]
  double *rootX;            // [n]
  MINLP_gub *gub;
  MINLP_pseudoCost *pseudoCost;
  void *heuristic;
  MINLP_lincons *extraRows;
  MINLP_lincons *lincons;
  double *rootLo, *rootUp;  // [n] each: the variable bounds at the start
  int32_t debug;            // mip_debug while the debug file is open, else 0
  FILE *debugFile;
  int32_t numSolves;
  int32_t numIters;
  int32_t useCutPools;
  int32_t numBoundEntries;
  int32_t numSolutionEntries;

  // ---- beyond the fields above
  // The integrality gaps (mip_integral_gap_abs, mip_integral_gap_rel) the incumbent rule uses,
  // taken when the record is made.
  double savedGapAbs, savedGapRel;
  int32_t objSense;  // 0 minimise, 1 maximise
  // Guide points of the value branching rule: numGuidePoints points of n values each (a nested
  // solve started by the diving heuristic gets its dive point here). None: the root relaxation's
  // solution serves as the single guide point.
  int32_t numGuidePoints;
  double *guidePoints;
  MINLP_nodeOps nodeOps;
  // How child contexts are made and released (handed down by the solve entry; null until then).
  const MINLP_childOps *childOps;
  // Scratch of the branching rules (kept with the run, so a jump while branching leaks nothing).
  int32_t *branchWork;
  int32_t resultXSized;  // the context's incumbent array has been made with n entries
  // ---- the run driver (minlp_driver.h)
  const MINLP_driverOps *driverOps;  // the solve entry's table (it outlives the run), or null
  CUTS_familyStats cutStats[4];      // knapsack, zero-half, clique, MIR
  int32_t rootCutsDone;              // the root cutting-plane step was entered
  // The cut options the driver switched off when the root has no generated-cut pool; given back
  // when the method records are released.
  int32_t cutOptionsSaved;
  int32_t savedKnapsack, savedZerohalf, savedMir, savedClique;
  // The driver's work: rounded integers [n], and a heuristic's point [n], [n + m], [m].
  double *driverIntValues, *driverX, *driverLambda, *driverC;
  int32_t savedSolveState;  // the context's solve state before the start-point derivatives
};


// The record, zeroed, with its arrays, the root-bound copies and, when mip_debug > 0, the debug
// file. Memory exhaustion releases what was made and then jumps to ctx's protected call (-503).
MINLP_run *MINLPcreateRun(QBX_context *ctx, int isLinear, int isConvex);
// Stores the results (when the tree exists) and releases everything; null is ignored.
void MINLPfreeRun(MINLP_run *run);
// Writes the results into the context; with a node and a host node routine, calls it and returns
// its result when negative. Else 0.
int MINLPstoreResults(MINLP_run *run, MINLP_node *node);

void MINLPupdateIncumbent(MINLP_run *run, const double *x, const double *lambda, const double *c, double obj,
                          double absFeasErr, double relFeasErr, double absOptErr, double relOptErr);
int MINLPimprovesIncumbent(const MINLP_run *run, double obj);
int MINLPgetIncumbent(const MINLP_run *run, double *obj, double *x, double *lambda, double *c);
double MINLPgetIncumbentObj(const MINLP_run *run);
// |incumbent - root bound|, or DBL_MAX without incumbent or run.
double MINLPgetAbsGap(const MINLP_run *run);
// incumbent - root bound when minimising, root bound - incumbent when maximising (negative when
// the incumbent beats the bound that claims to limit it); DBL_MAX without incumbent or run.
double MINLPgetSignedGap(const MINLP_run *run);
MINLP_node *MINLPgetRootBound(const MINLP_run *run, double *bound);
// Announces a subproblem solve: 0, or -405 / -415 once mip_maxsolves solves have run.
int MINLPcountSolve(MINLP_run *run, const char *label);
void MINLPrecordSolve(int rc, MINLP_run *run, MINLP_node *node, int iterations, double obj, float evalSeconds);

int MINLPcountIntInfeas(QBX_context *ctx, const double *x);
int MINLPcountIntVars(QBX_context *ctx);
// The value MINLProundIntegers gives an integer or binary variable whose value is not integral.
constexpr double MINLP_NOT_INTEGRAL = -999999999.0;
// out[j]: 0 for a continuous variable, else the integer x[j] lies within mip_integer_tol of, or
// MINLP_NOT_INTEGRAL.
void MINLProundIntegers(QBX_context *ctx, const double *x, double *out);
// 1 with the four measures when x is integral and violates no bound, row or complementarity pair
// by more than 1e-8, else 0.
int MINLPcheckStartPointFeasible(MINLP_run *run, const double *x, const double *c, double *absFeasErr,
                                 double *relFeasErr, double *absOptErr, double *relOptErr);
void MINLPcomputeLinearConstants(QBX_context *ctx, const double *x, const double *c, double *out);
void MINLPaddBoundEntry(MINLP_run *run);

// Copies count guide points of n values each (count 0 clears them).
void MINLPsetGuidePoints(MINLP_run *run, int count, const double *points);

void MINLPcountNode(MINLP_run *run);
int MINLPgetNumNodes(const MINLP_run *run);
int MINLPgetNumSolves(const MINLP_run *run);
int MINLPgetNumIters(const MINLP_run *run);
int MINLPhasIncumbent(const MINLP_run *run);
int MINLPisLinear(const MINLP_run *run);
int MINLPkeepsRootSolver(const MINLP_run *run);
int MINLPusesCutPools(const MINLP_run *run);
double *MINLPgetRootLo(const MINLP_run *run);
double *MINLPgetRootUp(const MINLP_run *run);
FILE *MINLPgetDebugFile(const MINLP_run *run);

// Prints "ERROR: <what> is not available in this build.\n" and returns -600.
int MINLPmissingStep(QBX_context *ctx, const char *what);
