// Sparse symmetric indefinite LDL^T engine behind the PARDISO and HSL stand-ins.
//
// The solver was written against two vendor factorisation libraries (a sparse direct solver of
// the vendor math library and the HSL solvers MA97/MA86 with the MC68 ordering). Neither exists
// on this platform; both stand-ins translate their calls into this engine, which runs MUMPS
// (sequential, symmetric indefinite) with METIS nested dissection where a fill-reducing order
// is asked for.
//
// What the engine guarantees to its two front ends:
// - the inertia of the factored matrix: negative pivots (MUMPS's negative-pivot count, which is
//   the number of negative eigenvalues), null pivots (|pivot| below a threshold relative to the
//   norm of the symmetrically scaled matrix; they are neither negative nor positive) and the rank n - null pivots;
// - out of memory reported as its own status, never as a crash; MUMPS's workspace shortfalls
//   (a forecast that proved too small) are retried with a larger relaxation first;
// - nothing printed, ever.
//
// MUMPS keeps module-level state (load-balancing and buffer modules) shared by all its
// instances, and METIS is not documented as reentrant: every call into either goes through one
// process-wide mutex. Engines themselves are independent objects; one engine must not be used
// from two threads at once (each linear system has its own).
//
// No function here jumps or throws; every failure is a status.
#pragma once

#include <stdint.h>

struct PLAT_ldl;

enum PLAT_ldlOrdering {
  PLAT_ORDER_GIVEN = 0,  // the caller's pivot order (1-based positions of each variable)
  PLAT_ORDER_AMD = 1,    // approximate minimum degree
  PLAT_ORDER_METIS = 2   // METIS nested dissection
};

enum PLAT_ldlStatus {
  PLAT_LDL_OK = 0,
  PLAT_LDL_BAD_INPUT = -1,      // sizes, indices or order out of range
  PLAT_LDL_NO_MEMORY = -2,      // allocation failed here or inside MUMPS
  PLAT_LDL_SEQUENCE = -3,       // factor before analysis, solve before factor
  PLAT_LDL_ORDER_FAILED = -4,   // the ordering or the analysis failed for another reason
  PLAT_LDL_FACTOR_FAILED = -5,  // the numerical factorization failed for another reason
  PLAT_LDL_SOLVE_FAILED = -6,   // the solve failed for another reason
  PLAT_LDL_TOO_LARGE = -7       // a count does not fit the 32-bit indices MUMPS uses here
};

// What the last analysis and factorization found.
struct PLAT_ldlStats {
  int64_t n;
  int64_t nnz;
  int64_t negPivots;         // negative eigenvalues of the factored matrix
  int64_t nullPivots;        // pivots detected as zero (replaced; the matrix is singular)
  int64_t rank;              // n - nullPivots
  int64_t factorEntriesEst;  // entries of the factors forecast by the analysis
  int64_t factorEntries;     // entries of the factors actually stored
  int64_t delayedPivots;     // pivots delayed by threshold pivoting
  int64_t refinementSteps;   // refinement steps of the last solve
  int64_t mumpsStatus;       // the last status MUMPS returned (0 = success), for diagnostics
  int32_t workspaceRetries;  // factorizations repeated for a larger workspace
};

// A new engine, or null when memory (or MUMPS's initialisation) fails.
PLAT_ldl *platLdlCreate(void);
void platLdlDestroy(PLAT_ldl *e);

// Symbolic analysis of the pattern of one triangle (or both; duplicates are summed) given as
// nnz 1-based coordinate pairs. The pattern is copied. ordering PLAT_ORDER_GIVEN reads order
// (1-based pivot position of each variable, a permutation); the others write the order they
// computed into order when it is not null. A previous analysis and factorization are dropped.
int platLdlAnalyse(PLAT_ldl *e, int64_t n, int64_t nnz, const int32_t *irn, const int32_t *jcn,
                   int ordering, int32_t *order);

// Numerical factorization of the values in the order of the analysed pattern (copied).
// The matrix is scaled symmetrically (a positive diagonal on both sides, which keeps the
// inertia) before it is factored. pivotTol: relative threshold for numerical pivoting
// (0 .. 0.5); nullTol: a pivot whose magnitude is at most nullTol times the norm of the scaled
// matrix is a null pivot (<= 0: the default).
// A singular matrix is a success with nullPivots > 0.
int platLdlFactor(PLAT_ldl *e, const double *values, double pivotTol, double nullTol);

// Solves in place for nrhs right-hand sides of leading dimension ldx (>= n) with the factors,
// with up to refineSteps steps of iterative refinement against the factored matrix (one
// right-hand side only).
int platLdlSolve(PLAT_ldl *e, double *x, int64_t nrhs, int64_t ldx, int refineSteps);

const PLAT_ldlStats *platLdlStats(const PLAT_ldl *e);

// Fill-reducing order of the pattern by METIS nested dissection alone, without an engine:
// order receives the 1-based pivot position of each variable. Used by the MC68 stand-in.
int platLdlNestedDissection(int64_t n, int64_t nnz, const int32_t *irn, const int32_t *jcn, int32_t *order);

// METIS nested dissection of a graph given as compressed adjacency lists (0-based: the
// neighbours of vertex v are adj[xadj[v] .. xadj[v+1]-1], both directions of every edge listed,
// no self loops), optionally with vertex weights (null: all 1). iperm receives the 0-based
// position of each vertex in the order. Returns PLAT_LDL_OK, PLAT_LDL_NO_MEMORY or
// PLAT_LDL_ORDER_FAILED. The call holds the process-wide MUMPS/METIS lock.
int platMetisNodeOrder(int32_t n, const int32_t *xadj, const int32_t *adj, const int32_t *vwgt, int32_t *iperm);

// Test hook for the calling thread: with fail set, platMetisNodeOrder returns
// PLAT_LDL_ORDER_FAILED without calling METIS, so that the callers' fall-backs can be reached.
void platMetisFailForTest(int fail);

// Test hook for the calling thread: the next factorizations run MUMPS under a working-memory
// limit of limitMB megabytes (0 lifts it), so that the out-of-memory paths can be reached.
void platLdlSetMemoryLimitForTest(int limitMB);
