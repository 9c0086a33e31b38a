// Storage of the sparse symmetric indefinite linear systems held in the solver context.
//
// Four linear systems can be factored by the MA27 or the MA57 form: the barrier AUG and KKT
// systems and the active-set AUG and KKT systems. Each owns its control arrays (shared by the
// two forms, since a system uses one form at a time) and the arrays of each form. The two
// barrier systems share one INFO/RINFO pair, the two active-set systems another.
//
// Arrays below are 0-based in C: ICNTL[0] is ICNTL(1) and so on. Every array is made, grown and
// released through the context's typed allocators (context/memory.h); lengths are element
// counts. Integers of the forms are 64-bit except the 32-bit entry index arrays.
#pragma once

#include <stdint.h>

struct QBX_context;

enum LDL_systemIndex {
  LDL_SYS_BARRIER_AUG = 0,
  LDL_SYS_BARRIER_KKT = 1,
  LDL_SYS_ACTIVE_AUG = 2,
  LDL_SYS_ACTIVE_KKT = 3,
  // the augmented matrix of the CG constraint preconditioner (its INFO/RINFO are the active-set
  // pair: the barrier factors it while no active-set system is in use)
  LDL_SYS_CG_PRECOND = 4,
  LDL_NUM_SYSTEMS = 5
};

enum { LDL_ICNTL_LEN = 30, LDL_CNTL_LEN = 5, LDL_INFO_LEN = 40, LDL_RINFO_LEN = 20 };

// What the MA57 form's factorization of one analysis keeps for the next (ma57_kernel.cpp): per
// step, the front's variable list and the position in the front of every entry it assembles,
// with the children's records they came from (the analysis and those records decide them). A
// later factorization whose children leave the same records takes them instead of searching
// the rows and the records again; the LP barrier's fronts have about one pivot each, where that
// search cost as much as the elimination. Grown within a budget of entries, given back at the
// next analysis and when the system is released.
struct LDL_ma57FrontCache {
  int64_t *stepAt;  // nsteps + 1 entries: start of step s's record in data (index s), -1 none
  int64_t nsteps, n;
  int32_t *data;    // the step records
  int32_t *clean;   // nsteps + 1 entries: the factorization's flags beside its stack of records
  int64_t used, cap, budget;
  int32_t off;      // 1: the block ran out of room in the last factorization (grown before the next)
};

// Arrays of the MA57 form for one system.
struct LDL_ma57Arrays {
  int64_t N;         // order given to the last analysis
  int64_t NE;        // number of entries given to the last analysis
  int32_t *IRN;      // NE row indices (1-based)
  int32_t *JCN;      // NE column indices (1-based)
  double *values;    // NE values in the order of IRN/JCN
  // Analysis results and the restart record. LKEEP is the length the analysis was given (and
  // the factorization checks); after a successful analysis the block holds only its first
  // keepHeld entries, those the factorization and the solves read (the rest was the analysis's
  // work space).
  int64_t *KEEP;
  int64_t LKEEP;
  int64_t keepHeld;
  int64_t *IWORK;    // 5N work entries (analysis; pivot sequence during factorization)
  double *FACT;      // real factors
  int64_t LFACT;
  int64_t *IFACT;    // integer factors
  int64_t LIFACT;
  int32_t retryCount;  // growth retries since the system's analysis set-up
  int32_t factorIncomplete;  // 1 when the last factorization stopped early (see ma57.h)
  // Identifies the factorization held in FACT/IFACT: a fresh number from the storage's counter
  // at every factorization, 0 when none is held (after an analysis or a release).
  int64_t factorStamp;
  int64_t *orderWork;  // work of an analysis that builds its own pivot order (released after it)
  // While the analysis is held compacted (ma57CompactAnalysis): the number of leading KEEP
  // entries that it holds as 32-bit integers in a block of half their size; 0 otherwise.
  int64_t keepPackedLen;
  // 1 when the analysis holds the tail of KEEP that only a fresh factorization reads, the slot
  // of each entry and the permuted list (KEEP(4N+43..keepUsed)), as 32-bit integers: keepHeld
  // then counts the 64-bit head and the packed tail's 64-bit words (ma57_system.cpp).
  int32_t keepTailPacked;
  LDL_ma57FrontCache frontCache;
  // 1 when the analysis held is MA57AD's own order (ordering choice 2, by ma57AnalysePattern or
  // ma57AnalyseSystem) with no other order kept after it; then the controls it was made under,
  // whether it could try nested dissection, the operations its order forecast and the INFO and
  // RINFO it gave (ma57ReuseAnalysisUnder reads them). 0 otherwise.
  int32_t plainHeld;
  int32_t plainDissection;
  double plainOps;
  int64_t plainIcntl[LDL_ICNTL_LEN];
  int64_t plainInfo[LDL_INFO_LEN];
  double plainRinfo[LDL_RINFO_LEN];
};

// Arrays of the MA27 form for one system.
struct LDL_ma27Arrays {
  int64_t N;         // order given to the last analysis
  int64_t NZ;        // number of entries given to the last analysis
  int32_t *IRN;      // NZ row indices (1-based)
  int32_t *ICN;      // NZ column indices (1-based)
  double *A;         // values, then factors
  int64_t LA;
  int64_t *IW;       // integer work and factor structure
  int64_t LIW;
  int64_t *IKEEP;    // 3N
  int64_t *IW1;      // 2N
  int64_t NSTEPS;
  int64_t MAXFRT;
  int64_t factorStamp;  // as the MA57 form's: the factorization held in A/IW (0: none)
};

struct LDL_system {
  int64_t ICNTL[LDL_ICNTL_LEN];  // shared by the two forms (MA57 reads the first 20)
  double CNTL[LDL_CNTL_LEN];
  LDL_ma57Arrays ma57;
  LDL_ma27Arrays ma27;
  // MA57 form, ordering choice 2 without pivoting (ICNTL(7) = 3): the number of leading
  // variables that the caller knows to be pairwise unconnected (the diagonal block of a linear
  // program's KKT matrix); the analysis then eliminates them first (ma57_leading_order.cpp).
  // 0: no such knowledge.
  int64_t leadingIndependent;
  // MA57 form: the caller asks that the minimum-degree analysis that ma57AnalysePairingRows
  // makes on the way to its paired order be offered to the next analysis of another system
  // (LDL_ma57Offer), which on the same pattern takes it instead of ordering again; a kept
  // paired order that forecasts less work is offered in its place.
  int32_t offerPlainAnalysis;
  // MA57 form: the caller asks that each analysis hold the tail of KEEP packed (keepTailPacked)
  // when its values fit 32 bits; such a system is factored through ma57FactorValues and never
  // compacted (ma57CompactAnalysis declines it).
  int32_t packKeepTail;
};

// The results of one minimum-degree MA57AD (ordering choice 2) of a system, held for the next
// analysis of another system: the barrier's AUG and KKT matrices of a problem with a diagonal
// Hessian have one pattern, in one entry order. A later analysis of the same order, entries
// (each entry as an unordered pair: MA57AD reads (i, j) and (j, i) alike) and controls that
// MA57AD reads takes these results, which are those MA57AD would compute (ma57_system.cpp).
struct LDL_ma57Offer {
  int32_t owner;      // system that made it
  int64_t n, ne;
  int64_t icntl[LDL_ICNTL_LEN];
  // The first keepLen entries of KEEP as MA57AD left them, as 32-bit integers in a block of
  // (keepLen + 1) / 2 entries; null: nothing offered.
  int64_t *KEEP;
  int64_t keepLen;
  int64_t *IWORK;     // the first N entries of IWORK
  int64_t info[LDL_INFO_LEN];
  double rinfo[LDL_RINFO_LEN];
  int64_t taken;      // analyses that took an offer (a count for the tests)
  // 1: the analysis of a given order (ma57AnalysePairingRows's paired one, kept by its system),
  // taken only by another system
  int32_t givenOrder;
};

// The band copy of an MA57 factor (ma57_solve.cpp): for each factor block whose triangle has
// no entry below its first subdiagonal and whose rectangle (at most one row) has an entry in the
// last pivot's column only (the blocks that amalgamated fronts of a chain make), the pivots'
// diagonal, the subdiagonal and that entry, packed; the solves of one factorization read them in place of the
// block's dense triangle and rectangle, a fifth of their size.
struct LDL_ma57Band {
  double *values;
  uint64_t valuesCap;
  int64_t *offsets;  // per block: its first value, -1 for a block kept dense
  uint64_t offsetsCap;
  const double *fact;     // the factor it was made from (nullptr: none)
  const int64_t *ifact;
  int64_t generation;     // LDL_storage::ma57FactorGeneration when it was made
  int64_t icntl13;        // ICNTL(13) it was made with (which blocks are gathered)
};

struct LDL_storage {
  LDL_system sys[LDL_NUM_SYSTEMS];
  int64_t INFO[2][LDL_INFO_LEN];     // [0] barrier systems, [1] active-set systems
  double RINFO[2][LDL_RINFO_LEN];
  double *W;         // real work array of the solves (MA57 form; MA27 form of the barrier systems)
  int64_t LW;
  // Of the last MA57BD call (written by its kernel): [0] the largest magnitude that the
  // zero-pivot tests found not above CNTL(2) (-1 when none), [1] the smallest found above it
  // (+inf when none). Any CNTL(2) in [zeroTest[0], zeroTest[1]) takes every one of those
  // decisions the same way, so the same matrix and controls factor to the same result.
  double zeroTest[2];
  int64_t factorStampCounter;  // last number given to a factorization (factorStamp)
  int64_t ma57FactorGeneration;  // MA57BD calls so far: a band copy is valid for one of them
  LDL_ma57Band ma57Band;
  int ma57BandOff;  // tests: 1 solves the band blocks dense as well, to compare the two
  // MA57 form: the forecast operations per given entry of the minimum-degree order from which
  // an analysis also tries nested dissection (ma57_system.cpp); 0 is the built-in bound. Tests
  // lower it to reach the dissection on small matrices.
  double dissectionOpsPerEntry;
  LDL_ma57Offer offer;
};
