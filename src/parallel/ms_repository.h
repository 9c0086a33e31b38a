// The multistart repository: up to ms_num_to_save distinct feasible points of a multistart run,
// the best by objective, rewritten to "quembra_mspoints.log" (best first) after every insertion.
#pragma once

#include <stdint.h>

#include "context/context.h"

struct MS_repository {
  int32_t capacity;   // points that can be kept; lowered to count when memory runs out
  double tolerance;   // duplicate tolerance (negative acts as 0)
  int32_t writeFile;  // 1: rewrite the points file after every insertion
  int32_t objGoal;    // 0 minimise, 1 maximise, other: feasibility only
  int32_t n, m;       // variables; constraints (residuals of a least-squares model)
  int32_t lambdaLen;  // multipliers per point: n + m, or n for a least-squares model
  int32_t count;
  double *obj, *feasErrorAbs, *feasErrorRel, *optErrorAbs, *optErrorRel;
  int32_t *status, *solveNumber, *written;
  double **x, **lambda;
};

// Null when capacity is negative, n < 1, m < 0 or memory is short. lambdaLen is the length of
// the multiplier vectors offered (n + m, or n for a least-squares model). Never jumps.
MS_repository *msRepositoryNew(QBX_context *ctx, int capacity, int writeFile, int objGoal, int n, int m,
                               int lambdaLen, double tolerance);
// Offers a point (called inside the section "mssol" only).
void msRepositoryAdd(MS_repository *rep, QBX_context *ctx, const double *x, const double *lambda, int status,
                     int solveNumber, double obj, double feasAbs, double feasRel, double optAbs, double optRel);
void msRepositoryWrite(MS_repository *rep, QBX_context *ctx);
void msRepositoryFree(MS_repository *rep);
