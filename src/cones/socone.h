// Second-order-cone data of the solver context: the native cones of a solve (sizes, the affine
// map from the variables to the cone entries, the scaling data the barrier's kernels keep per
// cone, the threading of the per-cone loops) and the block of cones rewritten as quadratic
// constraints. Every vector over cone entries holds one contiguous block per cone, head first:
// cone c occupies entries coneStart[c] .. coneStart[c] + coneSize[c] - 1.
#pragma once

#include <stdint.h>

struct SOCone_candidate;

// Temporaries of cone identification and of the rewrite. They hang off the context so that an
// out-of-memory jump part-way leaves nothing unowned; the release of solve data frees them.
struct SOCone_scratch {
  SOCone_candidate *cand;  // [nCand] candidates (zeroed); each owns its arrays
  int32_t nCand;
  int32_t *hostOf;         // [mInternal] host constraint of each internal row
  int32_t *linCount;       // [mInternal] live nonzero linear terms of each internal row
  int32_t *counts;         // [mInternal] L2-norm terms of each internal row
  int32_t *candOf;         // [mInternal] candidate of each internal row, -1 for none
  int32_t *liveNnz;        // [L2-norm terms] terms with a kept variable
  int64_t *headNext;       // [rewritten rows] next head triplet
  int64_t *rowEnd;         // [rewritten rows] end of the row's triplets
  int32_t *auxLinked;      // [rewritten auxiliaries] 1 for an entry linked to a kept variable
                           // that its bounds leave free
  double *auxFixed;        // [rewritten auxiliaries] the entry's terms of kept variables fixed by
                           // equal bounds, at the fixed values
  int32_t *ownEntry;       // body arrays of the L2-norm candidates (all candidates, one block)
  double *ownCoef;
  double *ownConst;
};

struct SOCone_data {
  // Native cones: entry coneMapEntry[t] of the cone block holds coneMapCoef[t]·x[coneMapVar[t]]
  // (plus coneConst of the entry). Per cone the head's triplets come first, then the body's.
  int64_t coneMapNnz;
  int32_t *coneMapVar;
  int32_t *coneMapEntry;
  double *coneMapCoef;
  // Cones rewritten as quadratic constraints: auxiliary coneQuadMapAux[t] is linked to
  // coneQuadMapCoef[t]·x[coneQuadMapVar[t]].
  int64_t coneQuadNnz;
  int32_t *coneQuadMapVar;
  int32_t *coneQuadMapAux;
  double *coneQuadMapCoef;
  // Cone constraints identified after presolve, native or reformulated (reset by the barrier
  // start-up).
  int32_t nConesIdentified;

  // ---- native cones as the barrier's linear systems read them: nCones cones of coneSize[c]
  //      entries starting at coneStart[c] within the cone block (nConeEntries entries in all;
  //      coneStart has nCones + 1 entries, the last one nConeEntries); the scaling point w
  //      (coneW, per entry) and its determinant (coneDetW, per cone: the scalar of the cone's
  //      KKT block); coneArrowForm 1 puts each cone into the KKT matrix as a diagonal plus two
  //      arrow rows instead of a dense triangle.
  int32_t nCones;
  int32_t nConeEntries;
  int32_t *coneSize;
  int32_t *coneStart;
  double *coneW;
  double *coneDetW;
  int32_t coneArrowForm;
  // ---- cones rewritten as quadratic constraints: cone q has coneQuadAuxCount[q] auxiliary
  //      variables from barrier variable coneQuadAuxStart[q] on (head first) and its constraint
  //      is barrier dual row coneQuadRow[q]. nConeQuadAux auxiliary variables in all.
  int32_t nConeQuad;
  int32_t nConeQuadAux;
  int32_t *coneQuadAuxStart;
  int32_t *coneQuadAuxCount;
  int32_t *coneQuadRow;
  // ---- the rewrite itself: reformulated constraint q is internal constraint coneQuadCon[q]
  //      (host constraint coneQuadUserCon[q]); its block of coneQuadSize[q] auxiliaries starts
  //      at auxiliary coneQuadStart[q] (nConeQuad + 1 entries); conConeQuad maps each internal
  //      constraint to its reformulation, -1 for none; auxiliary j is linked to its map plus
  //      coneQuadConst[j].
  int32_t *coneQuadCon;
  int32_t *coneQuadUserCon;
  int32_t *coneQuadSize;
  int32_t *coneQuadStart;
  int32_t *conConeQuad;
  double *coneQuadConst;
  // the head's lower bound of rewritten cone q: the norm of the body entries linked to no free variable
  // (constants, variables fixed by equal bounds), 0 without such entries or for a constant head
  double *coneQuadHeadFloor;

  // ---- quadratic rows of cone shape that a run without native cones keeps as quadratic rows
  //      (socone_squared.h): row sqConeRow[r] (internal) is sqConeRowFactor[r] (the row's
  //      scale factor) times |ubar|^2 - u0^2 for the sqConeSize[r] entries u of its terms
  //      sqConeTermStart[r] .. sqConeTermStart[r + 1] - 1 (entry sqConeEntry[t] gets
  //      sqConeCoef[t]·x[sqConeVar[t]]; the head's terms, entry 0, first) plus the constants
  //      sqConeConst[sqConeConstStart[r] + e] (the entries of variables presolve fixed);
  //      sqConeGrad and sqConeResid ([nInternal]),
  //      sqConeMult (the internal multipliers with the cone rows appended) and sqConeEntries
  //      (the largest size) are work; an active-set or SQP run that bounds the variable of head
  //      term t from below (boundSquaredConeHeads) keeps the variable's own lower bound in
  //      sqConeHeadLo[t] and the bound it set in sqConeHeadBound[t] (NaN for a term it left;
  //      both arrays over all the terms).
  int32_t nSqCones;
  int32_t *sqConeRow;
  int32_t *sqConeSize;
  double *sqConeRowFactor;
  int64_t *sqConeTermStart;
  int32_t *sqConeVar;
  int32_t *sqConeEntry;
  double *sqConeCoef;
  int64_t *sqConeConstStart;
  double *sqConeConst;
  double *sqConeGrad;
  double *sqConeResid;
  double *sqConeMult;
  double *sqConeEntries;
  double *sqConeHeadLo;
  double *sqConeHeadBound;

  // ---- native cones from quadratic rows: the row values with those rows in the cone's form
  //      (socone_squared.h), host ([numCons]) and internal ([mInternal]), and the cone
  //      entries at the point (work)
  double *coneFormHost;
  double *coneFormInternal;
  double *coneFormEntries;

  // ---- native cones: origin and map
  int64_t coneKktNnz;     // nonzeros of the cone blocks in the KKT matrix
  int32_t *coneOrigin;    // [nCones] kind of the candidate the cone came from (0..3)
  int32_t *coneCon;       // [nCones] internal constraint of the cone
  int32_t *conCone;       // [mInternal] cone of each internal constraint, -1 for none
  double *coneConst;      // [nConeEntries] constant of each entry
  double *coneIdentity;   // [nConeEntries] 1 at every head, 0 elsewhere
  int32_t *coneLbFreed;   // [nInternal] 1 where the set-up removed a lower bound of 0
  // ---- the iterate's cone blocks (views into the barrier iterate, never freed here) and the
  //      scaling data of the kernels
  double *xCone;          // primal cone block s (after the variables and inequality slacks)
  double *lambdaCone;     // dual cone block z (after the equality and inequality multipliers)
  double *coneSqrtX;      // [nConeEntries] s^(1/2)
  double *coneSqrtW;      // [nConeEntries] w^(1/2)
  int32_t coneCorrectorOn;  // the Direct step's corrector decision reads it with cones present
  int32_t coneSocOff;       // 1: the run treats the option soc=1 (maybe) as 0 (no)
  // ---- threading of the kernels' per-cone loops
  int32_t coneParallel;     // 1: the loops run in an OpenMP team of coneThreads
  int32_t coneThreads;
  int32_t coneMklThreads;   // math-library thread count inside those loops (always 1)
  SOCone_scratch scratch;
};

// One cone as identification found it. The candidate owns its arrays (typed allocators of the
// context) except, for kind 3, bodyEntry, bodyCoef and bodyConst, which belong to the model's
// L2-norm structure.
struct SOCone_candidate {
  int32_t kind;     // 0 quadratic, unit coefficients; 1 quadratic, others; 2 rotated; 3 L2-norm
  int32_t con;      // internal constraint
  int32_t size;     // entries (head plus body)
  int32_t nBody;    // body terms
  int32_t nHead;    // head terms
  int32_t *headVar;    // [nHead] internal variables
  int32_t *bodyVar;    // [nBody] internal variables
  int32_t *bodyEntry;  // [nBody] body position of each term (0 = first body entry)
  double *bodyCoef;    // [nBody]
  double *bodyConst;   // [size - 1] constants of the body entries, or null (all 0)
  double *headCoef;    // [nHead]
  double headConst;
};
