// The LP subproblem of the active-set algorithm as the context holds it: the LP in compressed
// columns (64-bit column starts, 0-based row indices), its bounds and objective, the basis and
// solution of the last solve, and the state of the back end that solves it (two Clp models, or
// two CPLEX environments and problems, or two Xpress problems: the first for the LP subproblem,
// the second for the multiplier LP), with the entry points of a CPLEX or Xpress library loaded
// at run time. Data only: the routines live in the lp room (lp_release.h and the back ends).
#pragma once

#include <stdint.h>

struct ClpHandle;

// LP status codes (lpStatus).
enum {
  QBX_LPSTAT_OPTIMAL = 0,
  QBX_LPSTAT_DUAL_INFEASIBLE = 1,
  QBX_LPSTAT_LIMIT = 2,
  QBX_LPSTAT_ERROR = 3,
  QBX_LPSTAT_PRIMAL_INFEASIBLE = 4,
  QBX_LPSTAT_UNBOUNDED = 5
};
// LP basis status codes (lpBasis: columns, then rows).
enum { QBX_LPBASIS_AT_LOWER = 0, QBX_LPBASIS_AT_UPPER = 1, QBX_LPBASIS_FREE = 2, QBX_LPBASIS_BASIC = 3 };
// What a solve hands to the back end: the whole LP, or the changes since the last solve.
enum {
  QBX_LPUPDATE_FULL = 0,             // load the whole LP
  QBX_LPUPDATE_OBJ_BOUNDS = 1,       // objective and column bounds
  QBX_LPUPDATE_OBJ = 2,              // objective only
  QBX_LPUPDATE_OBJ_BOUNDS_ROWS = 3   // objective, row and column bounds and matrix
};

// Entry points looked up in a CPLEX library (in lookup order) and in an Xpress library.
enum { QBX_CPLEX_NUM_ENTRIES = 19, QBX_XPRESS_NUM_ENTRIES = 24 };

struct QBX_lpmodel {
  // ---- formulation
  int32_t lpPenaltyMode;       // 0 no elastic columns, 1 every row penalised, 2 nonlinear rows only
  int32_t lpNumRows;           // mAS
  int32_t lpNumGeRows;         // mI: the ">=" rows after the mE equality rows
  int32_t lpNumPenalisedEq;    // equalities with two elastic columns
  int32_t lpNumPenalisedIneq;  // inequality rows with one elastic column
  int32_t lpElasticEnd;        // first column after the elastic block
  int32_t lpNumCols;
  int64_t lpNumNonzeros;
  int32_t lpObjectiveKind;     // 1 penalty LP, 2 feasibility LP

  // ---- matrix (compressed columns) and data
  int32_t *lpColCount;    // [lpNumCols]
  int64_t *lpColStarts;   // [lpNumCols + 1], lpColStarts[0] = 0
  int64_t *lpFill;        // [lpNumCols] fill counters while the matrix is built
  int32_t *lpRowIndex;    // [lpNumNonzeros] 0-based row of each entry
  int32_t *lpColIndex;    // [lpNumNonzeros] 0-based column of each entry
  double *lpValues;       // [lpNumNonzeros]
  double *lpObjective;    // [lpNumCols]
  double *lpColLower;     // [lpNumCols]
  double *lpColUpper;     // [lpNumCols]
  double *lpRowLower;     // [lpNumRows]
  double *lpRowUpper;     // [lpNumRows]

  // ---- basis, solution and outcome of the last solve
  int32_t *lpBasis;       // [lpNumCols + lpNumRows] columns first, then rows
  int32_t *lpSavedBasis;  // same length
  double *lpPrimal;       // [lpNumCols]; the first n entries are the LP step
  double *lpDuals;        // [lpNumRows + 1]
  double *lpReducedCosts; // [lpNumCols]
  double lpObjValue;
  int32_t lpStatus;
  int32_t lpIterations;
  int32_t lpUnboundedFlag;  // a back end found the LP of a model that is an LP unbounded
  int32_t lpMustReload;     // the next solve loads the whole LP into the back end

  // ---- room the arrays above were allocated for (the larger of the LP subproblem in mode 1
  //      and the multiplier LP)
  int32_t lpColCapacity;
  int32_t lpRowCapacity;
  int64_t lpNonzeroCapacity;

  // ---- dimensions of the LP last loaded whole into the first back-end model (0 before the
  //      first load); a solve that would only change data loads the whole LP when they differ
  int32_t lpLoadedCols;
  int32_t lpLoadedRows;

  // ---- back end: first model for the LP subproblem, second for the multiplier LP
  struct ClpHandle *clpModel;
  struct ClpHandle *clpModel2;
  void *cplexEnv;
  void *cplexLp;
  void *cplexEnv2;
  void *cplexLp2;
  void *xpressProb;
  void *xpressProb2;
  int32_t xpressInitialised;  // XPRSinit succeeded (XPRSfree is owed)

  // ---- work arrays of the CPLEX and Xpress calls
  int32_t *workIndex;      // [max(lpNumCols, lpNumRows)] 0, 1, 2, ...
  char *workSense;         // [lpNumRows] 'E' then 'G'
  char *workBoundKind;     // [n] 'L' or 'U'
  int64_t *workStarts64;   // [lpNumCols + 1] column starts handed to Xpress
  int32_t *workStarts32;   // [lpNumCols + 1] column starts handed to Clp
  int32_t workIndexLen, workSenseLen, workBoundKindLen, workStarts64Len, workStarts32Len;
  // Row equilibration of the LP handed to Clp (rows whose step coefficients are all tiny)
  double *clpRowFactor;    // [lpNumRows] factor of each row, 1 for rows left as they are
  double *clpRowValues;    // [lpNumNonzeros] the matrix with its rows multiplied by the factors
  double *clpRowBounds;    // [2 lpNumRows] lower bounds, then upper bounds, multiplied likewise
  int32_t clpRowFactorLen, clpRowValuesLen;

  // ---- libraries loaded at run time (the library stays open for the life of the process)
  void *cplexLibrary;                            // dlopen handle, null until loaded
  void *cplexEntries[QBX_CPLEX_NUM_ENTRIES];     // entry points, in lookup order
  int32_t cplexLoaded;                           // every entry point was found
  void *xpressLibrary;
  void *xpressEntries[QBX_XPRESS_NUM_ENTRIES];
  int32_t xpressLoaded;

  // ---- per-iteration state of the LP step, reset when the LP of an iteration is built
  int32_t lpStepSolves;         // solves made for this iteration's LP step
  int32_t lpStepIterations;     // simplex iterations of this iteration
  int32_t lpStepLPSolves;       // LP solves of this iteration
  int32_t lpStepQPSolves;       // QP solves of this iteration
  int32_t lpMultipleCount;      // multiple-LP counter (1 at the start of an iteration)
  int32_t lpMultipleContinue;   // the multiple-LP search may go on
  double lpRadiusRatio;         // radius ratio of the parametric search (1 at the start)
  double lpBestReduction;       // best achievable reduction (1e20 at the start)
  int32_t lpSteeringOutcome;    // outcome of the penalty steering (0 none)
  int32_t lpLocalInfeasible;    // the LP found the linearisation locally infeasible
  double lpInfeasAtX;           // l1 infeasibility at the point the LP linearises
};
