// Pseudo-costs of the branching rules 2 and 3: per variable and direction (1 down, 2 up) the
// average rise of the relaxation objective per unit of bound change, learned from the tree and
// from strong-branching trials; and the strong-branching stepper that solves candidate children
// tentatively at a node before it is branched.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"
#include "minlp/minlp_node.h"

struct MINLP_lincons;
struct MINLP_run;

struct MINLP_pseudoCost {
  QBX_context *context;
  int32_t initialised;
  double *downValues, *upValues;  // [n]
  double *downSums, *upSums;      // [n]
  int32_t *downCounts, *upCounts; // [n]
  double average;                 // -1.0 while nothing has been observed
};

struct MINLP_strongBranch {
  QBX_context *context;
  int32_t state;  // 0 next candidate, 1 set up, 2 solve, 3 finished
  int32_t debugOutput;
  FILE *debugFile;
  double nodeObj;
  double *nodeX;  // [n]
  int32_t boundsChanged;
  int32_t nodeInfeasible;
  double *scores;          // [2n]: 2j is variable j down, 2j + 1 variable j up
  int32_t *candVar;        // [2n]
  int32_t *candDir;        // [2n]
  int32_t *order;          // [2n] candidates by increasing score
  int32_t position;        // -1 at creation
  int32_t iterLimit;       // mip_strong_maxit at creation
  int32_t evaluated;
  int32_t candidateLimit;  // mip_strong_candlim at creation
  int32_t stallCount;
  int32_t stallLimit;      // 4
  double bestScore;        // -1.0 at creation
  // ---- beyond the fields above
  int32_t haveSolution;    // SBinit found the node's stored relaxed solution
  double *workLo, *workUp; // [n] the trial child's variable bounds
};

// The node-solve arguments SBstep hands to the node's relaxation solve: x (n), lambda (m + n or
// null) and c (m) receive the trial's results (the node's own solution stays in the state).
struct MINLP_sbSolveArgs {
  double *x;
  double *lambda;
  double *c;
  int evalStatus;
  void *userParams;
};

// A zeroed record with average -1.0. Memory exhaustion releases what was made and jumps (-503).
MINLP_pseudoCost *PSEUDOcreate(QBX_context *ctx);
void PSEUDOfree(MINLP_pseudoCost *pc);
void PSEUDOinitFromGradient(const double *gradient, MINLP_pseudoCost *pc);
void PSEUDOupdate(QBX_context *ctx, const MINLP_node *node, MINLP_pseudoCost *pc);
double PSEUDOsetObservation(QBX_context *ctx, int32_t j, int32_t dir, MINLP_pseudoCost *pc, double value);
int32_t PSEUDOcount(const MINLP_pseudoCost *pc, int32_t j, int32_t dir);
double PSEUDOscore(const MINLP_pseudoCost *pc, int32_t j, double up, double down);

// The strong-branching state (as the branch-and-bound loop makes it), with mip_strong_maxit and
// mip_strong_candlim taken now. Memory exhaustion releases what was made and jumps (-503).
MINLP_strongBranch *SBcreate(QBX_context *ctx, int debugOutput, FILE *debugFile);
void SBfree(MINLP_strongBranch *sb);
int SBinit(const MINLP_pseudoCost *pc, const MINLP_node *node, MINLP_strongBranch *sb);
int SBstep(MINLP_strongBranch *sb, MINLP_run *run, MINLP_pseudoCost *pc, MINLP_node *node, MINLP_lincons *rows,
           const MINLP_sbSolveArgs *args);
void SBcopySolution(const MINLP_strongBranch *sb, double *x);
int SBboundsChanged(const MINLP_strongBranch *sb);
int SBnodeInfeasible(const MINLP_strongBranch *sb);
