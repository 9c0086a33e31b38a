// Searches for integer-feasible points of a mixed-integer model:
//  - the iterative heuristic (HEURstep): round the current point; when the rounded point is not
//    feasible, solve a feasibility-pump or MPEC subproblem in the heuristic's own node and round
//    again; an integral point leads to a fixed-integer NLP whose success gives a point;
//  - the diving heuristic (HEURdive): a depth-first nested mixed-integer search guided by a
//    node's relaxed solution, run in a separate context by the routine in the dive-ops table;
//  - rounding at nodes (ROUNDrun): round the node's relaxed solution in the direction that keeps
//    nearly active constraints satisfied, and check or repair the rounded point.
// Every point found comes with its objective, constraint values and the four error measures
// (absolute and relative feasibility, absolute and relative optimality); the caller offers it
// as incumbent.
//
// Subproblem solves go through run->nodeOps.solveRelaxation and their set-up through
// run->childOps; a missing solve routine ends the heuristic with an "ERROR: " line.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"
#include "minlp/minlp_node.h"

struct MINLP_lincons;
struct MINLP_run;

enum { HEUR_RING_SIZE = 100 };

// Steps of the iterative heuristic.
enum {
  HEUR_STEP_NEW = 0,
  HEUR_STEP_ROUND = 1,
  HEUR_STEP_TEST = 2,
  HEUR_STEP_SETUP_SUB = 3,
  HEUR_STEP_SOLVE_SUB = 4,
  HEUR_STEP_SETUP_FIXED = 5,
  HEUR_STEP_SOLVE_FIXED = 6,
  HEUR_STEP_DONE = 7
};

struct MINLP_heuristic {
  QBX_context *context;
  int32_t step;
  double *current;                   // [n]
  double *rounded[HEUR_RING_SIZE];   // ring of rounded points, [n] each, made on first use
  int32_t roundedIndex;              // latest entry; -1 before the first
  int32_t ringSize;
  double *conValues;                 // [m]
  double objValue;
  int32_t numIntVars, numBinVars;
  int32_t iinf;
  int32_t iterations;
  MINLP_node *node;
  int32_t outLevel;
  int32_t debugOutput;
  FILE *debugFile;
  int32_t objGoal, subOutputMode, withPools;
  // work of the perturbation and of the fixed-integer set-up
  double *scores;      // [n]
  int32_t *order;      // [n]
  double *intValues;   // [n]
  int32_t lastSubWasPump;  // the latest reformulated subproblem was a feasibility pump (else MPEC)
  // A pump subproblem without general integer variables was solved: it has no distance terms,
  // so it does not depend on the target and a further solve would repeat this one.
  int32_t targetFreePumpSolved;
};

// The record with its node (slot id -1, no parent). Memory exhaustion releases what was made and
// jumps to ctx's protected call (-503).
MINLP_heuristic *HEURcreate(QBX_context *ctx, int debugOutput, FILE *debugFile, int outLevel, int objGoal,
                            int subOutputMode, int isLinearModel, int numIntVars, int numBinVars, int withPools);
// Releases the node with its child context, every array and the record; null is ignored.
void HEURfree(MINLP_heuristic *heur, int withPools);
MINLP_node *HEURgetNode(const MINLP_heuristic *heur);
int HEURgetIterations(const MINLP_heuristic *heur);

// One call of the iterative heuristic: 0 when a point was found (x and the outputs hold it), -1
// when this call found none, -2 when the heuristic failed and must not be called again. lambda
// (m + n) and c (m) may be null.
int HEURstep(MINLP_heuristic *heur, MINLP_run *run, MINLP_node *node, MINLP_lincons *rows, double *x,
             double *lambda, int evalStatus, double *obj, double *c, void *userParams, double *absFeasErr,
             double *relFeasErr, double *absOptErr, double *relOptErr, float *evalTime);

// Writes the rounding of point into out: integral values (within mip_integer_tol) keep their
// integer, others take the nearer of floor and ceiling (the floor on ties); then clamped into
// the variable's bounds. Continuous variables are copied.
void HEURroundPoint(const QBX_context *ctx, const double *point, double *out);

// The latest rounded point repeated an earlier one: changes exactly one integer or binary value
// of it (the first in increasing order of score from *position on) and advances *position past
// it. Returns the variable changed, or -1 when none is left.
int HEURperturb(MINLP_heuristic *heur, int *position);

// ---- diving -------------------------------------------------------------------------------

// What the nested search of a dive gives back.
struct HEURdiveResult {
  double obj;
  double *x;       // [n] (the dive model's first n variables)
  double *lambda;  // [m + n] constraint multipliers then bound multipliers, or null
  double *c;       // [m], or null
  double absFeasErr, relFeasErr, absOptErr, relOptErr;
  float evalTime;
};

// The nested mixed-integer search of a dive, installed by the solve entry: it makes the dive
// context from the node's child (problem, options, the mixed-integer model's variable types, the
// dive options with the context's internal dive flag), gives it guidePoint as its only guide
// point and start point, solves it, fills result and releases the context in every case. It
// returns the nested solve's code.
struct HEURdiveOps {
  int (*solveDive)(QBX_context *parent, MINLP_node *node, const double *guidePoint, HEURdiveResult *result,
                   void *userParams);
};

// 1 when a dive's return code carries an integer-feasible point: 0, the feasible terminations
// -100 to -109, the limits that stop with a feasible point -400 to -409, and 100 to 109.
int HEURdiveSucceeded(int rc);

// Dives from the node's relaxed solution. 1 with x and the outputs filled when the dive found a
// point, 0 when it found none, -600 (with an "ERROR: " line) when no nested search is
// installed. lambda (m + n) and c (m) may be null.
int HEURdive(QBX_context *ctx, MINLP_node *node, const HEURdiveOps *ops, double *x, double *lambda, double *obj,
             double *c, void *userParams, double *absFeasErr, double *relFeasErr, double *absOptErr,
             double *relOptErr, float *evalTime);

// ---- rounding at nodes ---------------------------------------------------------------------

struct MINLP_rounding {
  QBX_context *context;
  int32_t step;  // 0 to 5
  int32_t debugOutput;
  FILE *debugFile;
  double *savedX;   // [n]
  int32_t iinf;
  double *scores;   // [n]
  double *rowNorms; // [m]
  double *intValues;   // [n]
};

MINLP_rounding *ROUNDcreate(QBX_context *ctx, int debugOutput, FILE *debugFile);
void ROUNDfree(MINLP_rounding *r);
// Saves x (the node's relaxed solution) and readies the next ROUNDrun.
void ROUNDsavePoint(MINLP_rounding *r, const double *x);
void ROUNDrestorePoint(const MINLP_rounding *r, double *x);
// Writes the rounding of savedX into x, steered by the constraints within 1% of a bound at the
// constraint values c and the Jacobian values jac (the context's Jacobian layout).
void ROUNDcomputePoint(MINLP_rounding *r, const double *c, const double *jac, double *x);
// 0 when a point was found (x and the outputs hold it), else -1. objGrad (n) and jac (nnzJ) are
// work arrays. lambda and c as in HEURstep (c must hold m values).
int ROUNDrun(MINLP_rounding *r, MINLP_run *run, MINLP_node *node, MINLP_lincons *rows, double *x, double *lambda,
             int evalStatus, double *obj, double *c, double *objGrad, double *jac, void *userParams,
             double *absFeasErr, double *relFeasErr, double *absOptErr, double *relOptErr, float *evalTime);
