// Records of the barrier's two sparse symmetric indefinite systems: the augmented system (AUG)
// of the projections and multiplier estimates, and the full primal-dual KKT system of the
// Direct step. Both are held in the context (QBX_context::barLinsys), with the state of the
// sparse direct solver and of the HSL solvers that serve them, the solver codes, the form
// kinds, and the control set-up each solver gets when a system is (re)built.
//
// The MA27-form and MA57-form arrays of a system (controls, keep, integer and real factors,
// work) are the system's entry in ctx->ldl (LDL_SYS_BARRIER_AUG / LDL_SYS_BARRIER_KKT), whose
// caller protocol grows and resumes them; this record keeps the work lengths the barrier sizes
// them with. The INFO/RINFO pair and the solve work array are shared by both systems there.
//
// Every array here belongs to the context: made through the typed allocators, released by
// freeBarrierLinsysArrays (or the context's release).
#pragma once

#include <stdint.h>

#include "platform/hsl.h"
#include "sparse_ldl/ldl_system.h"

struct QBX_context;

// Which solver factors and solves one system.
enum BAR_linsolverCode {
  BAR_LINSOLVER_CALLBACK = -1,  // the host's linear-solver routine
  BAR_LINSOLVER_INTERNAL = 1,   // "internal": served like the MA27 form
  BAR_LINSOLVER_DENSE_QR = 3,   // no sparse matrix: the dense QR / null-space path
  BAR_LINSOLVER_MA27 = 4,
  BAR_LINSOLVER_MA57 = 5,
  BAR_LINSOLVER_PARDISO = 6,
  BAR_LINSOLVER_MA97 = 7,
  BAR_LINSOLVER_MA86 = 8
};

// The working linsolver value that is no system code: resolved per system.
enum { BAR_LINSOLVER_HYBRID = 2 };

// What the system eliminates (the working value of option bar_linsys).
enum BAR_formKind {
  BAR_FORM_FULL = 0,    // one row per primal variable and one per constraint row
  BAR_FORM_SLACKS = 1,  // slacks eliminated
  BAR_FORM_BOUNDS = 2,  // also the bound rows
  BAR_FORM_INEQS = 3    // also the short inequality rows
};

enum BAR_systemId { BAR_SYS_AUG = 0, BAR_SYS_KKT = 1 };

// MA97 / MA86 / MC68 state of one system.
struct BAR_hsl {
  void *akeep;  // MA97 akeep; the MA86 keep uses the same slot
  void *fkeep;  // MA97 fkeep
  ma97_control_d ma97Control;
  ma97_info_d ma97Info;
  ma86_control_d ma86Control;
  ma86_info_d ma86Info;
  int32_t mc68Ordering;
  mc68_control_i mc68Control;
  mc68_info_i mc68Info;
};

// One system. Index arrays are 1-based once the structure is built.
struct BAR_linsys {
  int32_t formKind;
  int32_t order;       // rows (= columns)
  int64_t nnz;         // stored entries of the upper triangle, diagonal included
  int32_t solverCode;  // BAR_linsolverCode
  double *values;      // [nnz] row by row
  int64_t *rowStart;   // [order + 1]
  int32_t *colIndex;   // [nnz] every code but PARDISO
  int32_t *rowIndex;   // [nnz] MA27 and MA57 forms (coordinate form); the KKT system holds it
                       // only from its structure to its next analysis
  int64_t *colIndex64; // [nnz] PARDISO: columns sorted within each row
  int64_t *sortPerm;   // [nnz] PARDISO: pre-sort position of the entry moved to each place
  int32_t *rowFill;    // [order] entry counts, then fill cursors
  int32_t *hslColStart;  // [order + 1] MA97/MA86: rowStart narrowed to 32 bits
  int32_t *hslOrder;     // [order] MA97/MA86: elimination order
  double *elimWeight;  // kinds 2 and 3: weights of the eliminated rows
  double *elimRhs;     // kinds 2 and 3: reduced right-hand sides of the eliminated rows (the
                       // KKT system's kind 2 keeps them in the condensed right-hand side unless
                       // columns are stored past its kept rows)
  int64_t elimLen;     // entries of elimWeight and elimRhs
  // MA27/MA57 work lengths (arrays in ctx->ldl, see above)
  int64_t keepLen, iworkLen, intFactorLen, realFactorLen;
  double regValue;  // regularisation delta the matrix was last formed with
  // per-system solver state
  int32_t needsAnalysis;  // the next factorization analyses first
  int32_t regRetry;       // a regularised re-formation is under way
  int32_t hslAnalysed;    // MA97/MA86 handles exist and must be finalised
  BAR_hsl hsl;
  // KKT instance only
  int32_t walkInRowOrder;   // the entry walk places each entry at the next position: no rowFill
  int32_t diagOnlyRows;     // the last rows that hold their diagonal alone (the dual rows of a
                            // linear program's matrix), counted by the analysis; 0 before it
  int64_t *diagPos;         // position in values of each primal line's diagonal: [n_full] in
                            // the full form, [n_x] when the slack lines are condensed out
  int32_t *kind3NoDiag;     // [n_x] kind 3: the summed pattern lacks a diagonal in this row
  int32_t *kind3SumStart;   // [n_x + 1] kind 3: running count of the summed pattern per row
  int32_t *kind3ListCount;  // [n_x] kind 3: list entries of the row after the summed part
  int32_t *kind3SumCols;    // kind 3: column of each entry of the summed pattern, by rows
  double *kind3SumValues;   // kind 3: values of the summed pattern (H + J_E^T D J_E)
  int64_t *kind3HessPos;    // [nnz_H] kind 3: position in the summed pattern of each Hessian entry
  int64_t *kind3JtjPos;     // [nnz_JTJ] kind 3: position in the summed pattern of each J_E^T J_E entry
  // Walk indexes of the structure: the list entries of each primal column in list order, and
  // the Hessian entries of each row (smaller index) in structure order.
  int64_t *listColStart;    // [columns + 1]; null when the walk reads no list entry
  int64_t *listColEntries;
  int64_t *hessRowStartW;   // [n_x + 1]; null when the internal problem's row starts are these
  int64_t *hessRowEntries;  // null when the Hessian structure is in row order (the identity)
  // The fill that last wrote the list entries of the variables' rows (the Jacobian entries
  // before the slack entries): the values array, entry count and form kind it filled, the
  // Jacobian it read and that Jacobian's write count (BAR_linsysState::jacWrites) then. While
  // they are the same, those entries hold what a fill would write again. keptListValid 0: none.
  int32_t keptListValid;
  int32_t keptListKind;
  int64_t keptListNnz;
  const double *keptListFor;
  const double *keptListJac;
  uint64_t keptListJacWrites;
  // The entries outside the list (all but the variables' list entries) in walk order, recorded
  // by the last fill that walked the structure (the analysis makes the room, for LPs): two
  // numbers each, the position in values and the entry's index and kind (kkt_form.cpp). While
  // the list is kept the walk would visit these entries at these positions, so such fills write
  // them from the record instead of walking. keptWalkLen entries (0: none recorded), room for keptWalkCap.
  int64_t *keptWalk;
  int64_t keptWalkLen;
  int64_t keptWalkCap;
};

// Sparse direct solver state of both systems.
struct BAR_pardiso {
  void *pt[2][64];  // handle per system (BAR_systemId)
  int64_t mtype;    // -2: real symmetric indefinite
  int64_t nrhs, maxfct, mnum;
  int64_t error;    // error of the last call
  int64_t msglvl;   // 0: silent
  int64_t phase[2];
  int64_t initDone[2];  // the handle was initialised and must be released with phase -1
  int64_t iparm[2][64];
  double *pardisoX;  // [n_full + m_full] x argument of the solves
};

// What a usable first-pass MA27- or MA57-form factorization of the AUG was made with and what
// it reported, so that a later formation with the same values and controls keeps that factor
// instead of computing it again.
struct BAR_augFactorRecord {
  int64_t stamp;  // factorStamp of the AUG's arrays of that form it describes; 0: no record
  int32_t solverCode;
  double *values;  // the values it factored
  uint64_t valuesLen;
  int64_t LA, LIW;  // MA27 form: the array lengths it ran with
  int64_t ICNTL[LDL_ICNTL_LEN];
  double CNTL[LDL_CNTL_LEN];
  int64_t negPivotLimit;
  double zeroTest[2];  // the range of CNTL(2) that takes the same pivot decisions
  int64_t INFO[LDL_INFO_LEN];
  double RINFO[LDL_RINFO_LEN];
  int64_t reuses;  // factorizations saved by the record during this context's life
  // What computes the MA57-form factor held by the AUG's arrays again after a release: the
  // values above and the array lengths, growth count and controls its factorization started
  // with (the growth loop then repeats step by step).
  int64_t restoreStamp;  // factorStamp it describes; 0: none
  int64_t startLFACT, startLIFACT;
  int32_t startRetryCount;
  int64_t startICNTL[LDL_ICNTL_LEN];
  double startCNTL[LDL_CNTL_LEN];
  // The analysis that factorization used ran in the same pass, on the recorded values and with
  // the start controls above, so it can be made again from them (after a release of the
  // analysis); analysisHash fingerprints the KEEP block it left.
  int32_t analysisWithValues;
  uint64_t analysisHash;
};

// Everything the context holds for the barrier's linear systems.
struct BAR_linsysState {
  BAR_linsys sys[2];  // BAR_SYS_AUG, BAR_SYS_KKT
  BAR_pardiso pardiso;
  int32_t inexactPardiso;  // linsolver_inexact: the AUG is factored and solved in one call
  int32_t augSharesKkt;    // low-memory storage: the AUG is served by the KKT storage
  int32_t augUsesKkt;      // the AUG is currently formed in the KKT storage
  int32_t augFactorCurrent;
  int32_t augPoorRefinement;
  int32_t kktPoorRefinement;
  int32_t cgProjectionTrouble;
  int32_t regularize_aug, regularize_kkt, kktSecondRetryCount;
  int64_t kktNegEigCount;
  int32_t augFactored;      // 1 while the AUG storage holds a usable factorization
  int32_t augFactorStatus;  // 0 after a usable factorization of the AUG, else the failure
  // Scratch of the AUG formation and solves (a row's values while they are sorted; the
  // eliminated rows' part of a right-hand side or solution), owned here so that a fatal exit
  // leaves nothing behind.
  double *augScratch;
  uint64_t augScratchLen;
  int32_t kktFactorStatus;  // 0 after a usable factorization of the KKT storage, else the failure
  int32_t kktFactored;      // 1 while the KKT storage holds a usable factorization
  // Scratch of the KKT solves (saved right-hand side and solution; the cone part of condensing),
  // kept here so that a fatal exit from a solver leaves nothing behind.
  double *solveScratch;
  uint64_t solveScratchLen;
  double *condenseScratch;
  uint64_t condenseScratchLen;
  double pardisoPivotFloor;
  BAR_augFactorRecord augRecord;
  // The AUG's MA57-form factor arrays were released while the KKT system was factored; the
  // record computes them again on the next use (releaseaugfactor / restoreaugfactor).
  int32_t augFactorReleased;
  int32_t augReleaseAnySize;  // release factors of any size (else only large ones)
  int64_t augReleases, augRestores;  // counts over this context's life
  // With a released factor the AUG's structure (row starts, index arrays, fill cursors, values)
  // and its MA57-form analysis may be given back too, and are made again from the pattern and
  // the record on the next use. 0: held; 1: released; 2: a rebuild was cut short by a jump;
  // 3: released with the values kept (a diagonal AUG, whose factor is its values).
  int32_t augStructureReleased;
  int32_t augAnalysisReleased;
  uint64_t augPatternHash;  // fingerprint of the released structure
  // Rank (INFO(25)) that the MA57-form factorization held in the KKT storage reported, and the
  // factorStamp of that factorization (the INFO pair is shared with the AUG, so it is kept here).
  int64_t kktMa57Rank;
  int64_t kktMa57RankStamp;
  // Writes of the barrier Jacobian's values other than the slack entries over this context's
  // life (barrierKKTjacobianWritten).
  uint64_t jacWrites;
};
