// The internal problem (presolved, scaled, minimised) as the algorithms see it, with the maps
// between the host's items and the internal ones and the data presolve keeps per host item.
// Presolve installs it; the mapping between the host's and the internal problem keeps the
// value arrays current. Every array belongs to the context and is released by
// freeInternalProblem (also on QBX_free).
#pragma once

#include <stdint.h>

struct QBX_context;

// Temporaries of one presolve call. They hang off the context so that an out-of-memory jump
// part-way leaves nothing unowned; presolve frees them before it returns.
struct QBX_presolveWork {
  int32_t *rowLiveCount;     // [m] live entries per row
  int32_t *varLiveCount;     // [n] live entries per variable
  double *impliedVarLo, *impliedVarUp;  // [n]
  double *impliedRowLo, *impliedRowUp;  // [m]
  // [n] width of the range a fixing gave away: a variable fixed inside bounds that only nearly
  // coincide, or fixed by a row from such a variable, is known to that width only
  double *fixRoom;
  int32_t *varSingleRow;     // [n] row of a variable's single live entry, -1 otherwise
  double *varSingleCoef;     // [n] that entry's coefficient
  double *varObjCoef;        // [n] objective coefficient of a column singleton
  int32_t *intScratch;       // [max(n, m) + 1]
  double *dblScratch;        // [max(n, m) + 1]
  // the live rows' entries grouped by variable, for the fixing of nearly coincident bounds
  int64_t *colEntryStart;    // [n + 1]
  int64_t *colEntryPos;      // compressed-row position of each entry
  int32_t *colEntryRow;      // its row
  // columns of two or more live entries with their hash keys, for finding parallel columns
  int32_t *colKey;           // [n]
  int32_t *colOrder;         // [n]
  // redundant-row detection
  int32_t *signatures;       // [m * h]
  int32_t *buckets;          // [B * (h - 1)]
  int32_t *bucketSize;       // [B]
  int32_t *marks;            // [m]
  double *ratio;             // [n]
  int32_t *chainNext;        // [bucket rows]
  int32_t *slotHead;
  double *lpLower, *lpUpper;  // [cmax]
  int32_t *lpCols;           // [2 * cmax]
  int32_t *lpColOfVar;       // [n]
  double *lpVals;
  int32_t *lpIdx;
  int32_t *lpStarts;
  struct ClpHandle *clp;     // the feasibility-LP model while redundancy detection runs
};

struct QBX_internalProblem {
  int32_t nInternal;              // internal variables
  int32_t mInternal;              // internal constraints (ranged rows count twice)
  int64_t nnzJInternal;           // entries of the internal Jacobian
  double *objGradInternal;        // [nInternal] objective gradient at the current point
  double *jacInternal;            // [nnzJInternal] Jacobian values at the current point
  int32_t *jacIndexVarsInternal;  // [nnzJInternal] variable of each entry
  int32_t *jacIndexConsInternal;  // [nnzJInternal] constraint of each entry
  double *lambdaInternal;         // [mInternal + nInternal] row multipliers, then bound ones
  // evaluation copies kept current by the mapping between the host's and the internal problem
  double objInternal;             // objective at the current point (internal scale and sign)
  double *cInternal;              // [mInternal] row values at the current point
  double *hessVectorInternal;     // [nInternal] vector and Hessian-vector product

  // ---- internal variables
  int32_t objTypeInternal;        // -1 unspecified, 0 general, 1 linear, 2 quadratic
  int32_t numEqConsInternal;      // equality constraints
  int32_t numIneqConsInternal;    // inequality constraints
  int32_t numRsdsInternal;        // residuals of a least-squares model
  int64_t rsdJacNnzInternal;      // residual-Jacobian entries
  double *xInternal;              // [nInternal]
  int32_t *xTypesInternal;        // 0 continuous, 1 integer, 2 binary
  double *xLoBndsInternal, *xUpBndsInternal;
  int32_t *honorBndsInternal;
  int32_t *linearvarsInternal;    // only when the host set linear-variable marks
  double *xScaleInternal, *xShiftInternal;  // only when scale is on and the host gave them
  int32_t numContinuousVars, numBinaryVars, numIntegerVars;
  int32_t *varBoundKindInternal;  // 0 free, 1 lower, 2 upper, 3 both, 4 fixed

  // ---- internal constraints (live rows in host order, then the twins of split ranged rows)
  int32_t *cTypesInternal;
  double *cLoBndsInternal, *cUpBndsInternal;
  double *cScaleInternal;
  int32_t *conSplit;              // [m] 1 when the host row is ranged and split
  int32_t *twinRow;               // [mInternal] the other half of a split row, -1 otherwise
  int32_t *conBoundKindInternal;
  int64_t jacInternalCapacity;
  int32_t jacIndexShared;         // the two index lists above are the host's jacIndexVars and
                                  // jacIndexCons (nothing removed, no split rows): not owned here

  // ---- internal Hessian pattern (grouped by first index)
  int64_t nnzHInternal;
  int32_t *hessIndexRowsInternal, *hessIndexColsInternal;
  int64_t *hessRowStartInternal;  // [nInternal + 1] (exact Hessian patterns)
  double *hessInternal;           // [nnzHInternal] Hessian values at the current point

  // ---- complementarity pairs of the internal problem
  int32_t internalCompCount;
  int32_t *internalComps1, *internalComps2;
  int32_t *internalCompPartner;   // [nInternal]
  int32_t *compDropped;           // [host pairs] 1 when a member was eliminated

  // ---- problem class of the internal problem
  int32_t isLP, isQP, isQCQP, isMPEC, isUnconstrained, isBoundConstrained, isLinearLsq;
  int32_t moreEqualitiesThanVars, isConvex, convexCheckFlag;
  int32_t allConsLinear;
  int32_t numFixedVars, numBothBndVars, numOneBndVars, numFreeVars;
  int32_t numLinEq, numLinIneq, numNonlinEq, numNonlinIneq, numRangedCons;
  int64_t nnzEqRows, nnzIneqRows;
  int32_t objQuadFromSubstitution;  // a linear objective became quadratic by a substitution

  // ---- presolve's per-host-item data
  int32_t hostN, hostM;           // sizes the per-item arrays were made for
  int64_t hostNnzJ;
  int32_t *varEliminated;         // 0 live, 1 eliminated, -1 fixed in the opening step
  int32_t *varElimKind;           // 1 equal bounds, 2 via a row, 3 forcing row, 5 substituted, 6 comp
  int32_t *conEliminated;
  int32_t *conElimKind;           // 0 free, 1 singleton, 2/3 forcing, 4 implied, 5 emptied,
                                  // 6 substitution, 7 comp doubleton, 8 redundant
  int32_t *varToInternal, *conToInternal;
  int64_t *jacToInternal;         // null: every host entry kept, entry k is internal entry k
  double *xLoWork, *xUpWork;      // working bounds
  double *xLoPre, *xUpPre;        // presolved bounds
  double *cLoPre, *cUpPre;        // presolved constraint bounds (presolve only; null after it)
  double *linRowConst;            // [m] constant term of each linear row
  int64_t *jacRowStart;           // [m + 1] host Jacobian in compressed rows
  int32_t *jacRowCol;
  double *jacRowVal;              // presolve's working values (null after it when the host's
                                  // row lists exist)
  int64_t *jacRowPos;             // host list position of each compressed-row entry (null: the
                                  // host list is in row order, entry t is host entry t)
  int32_t jacRowsShared;          // jacRowStart and jacRowCol are the host's jacRowStart and
                                  // jacIndexVars (a row-ordered host list): not owned here
  int32_t *objLinearVar;          // 1: objective and every constraint use the variable linearly (presolve only)
  int32_t *varConLinearity;       // -1 in no row, 0 in a general row, else the largest row type (presolve only)
  int32_t *coneMark;              // 1 for variables of L2-norm terms
  int32_t objQuadLinearCons;      // the objective is quadratic and every row linear or unspecified

  // ---- presolve state
  int32_t isPresolved, modelChanged;
  int32_t presolveWorkLevel, presolveWorkInitpt, presolveWorkTighten;
  int32_t presolveRan;            // the reductions ran (presolved bounds exist)
  int32_t protectIntegerVars;     // node subproblem: integer variables are never fixed
  int32_t *nodeVarTypes;          // [n] the parent's variable types in a node subproblem
  double compThreshold;           // value above which a fixed pair member zeroes its partner
  double inf;                     // the value written for an infinite bound
  QBX_presolveWork work;
};
