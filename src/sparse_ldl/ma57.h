// MA57 form: multifrontal LDL^T factorization of sparse symmetric indefinite matrices.
//
// Entry points (every scalar by address, 64-bit integers except the 32-bit IRN/JCN; arrays are
// indexed from 1 in the comments, from 0 in C):
//   MA57ID  defaults of the controls
//   MA57AD  analysis: pivot order, assembly tree, entry map, storage forecasts
//   MA57BD  numerical factorization (restartable when ICNTL(8) is nonzero)
//   MA57CD  solves with the factors (JOB 1 full, 2 L, 3 D, >= 4 L^T)
//   MA57ED  moves a suspended factorization into grown arrays
// Status in INFO(1): 0 success, positive warning (10/11: suspended for space), negative error.
#pragma once

#include <stdint.h>

struct LDL_ma57FrontCache;

struct QBX_context;

void MA57ID(double *CNTL, int64_t *ICNTL);

void MA57AD(const int64_t *N, const int64_t *NE, int32_t *IRN, int32_t *JCN, const int64_t *LKEEP,
            int64_t *KEEP, int64_t *IWORK, const int64_t *ICNTL, int64_t *INFO, double *RINFO);

// keepTailPacked: KEEP's slots and permuted list (from KEEP(4N+43)) are held as 32-bit integers,
// in the same places of a 32-bit array that starts there (LDL_ma57Arrays::keepTailPacked).
void MA57BD(const int64_t *N, const int64_t *NE, const double *A, double *FACT, const int64_t *LFACT,
            int64_t *IFACT, const int64_t *LIFACT, const int64_t *LKEEP, int64_t *KEEP,
            int64_t *IWORK, const int64_t *ICNTL, const double *CNTL, int64_t *INFO, double *RINFO,
            QBX_context *ctx, bool keepTailPacked = false, LDL_ma57FrontCache *frontCache = nullptr);

// Gives back what a front cache holds and clears it (ldl_system.h).
void ma57FreeFrontCache(LDL_ma57FrontCache *cache);

void MA57CD(const int64_t *JOB, const int64_t *N, const double *FACT, const int64_t *LFACT,
            const int64_t *IFACT, const int64_t *LIFACT, const int64_t *NRHS, double *RHS,
            const int64_t *LRHS, double *W, const int64_t *LW, int64_t *IW, const int64_t *ICNTL,
            int64_t *INFO, QBX_context *ctx);

void MA57ED(const int64_t *N, const int64_t *IC, int64_t *KEEP, double *FACT, const int64_t *LFACT,
            double *NEWFAC, const int64_t *LNEW, int64_t *IFACT, const int64_t *LIFACT,
            int64_t *NEWIFC, const int64_t *LINEW, int64_t *INFO);

// The frontal kernel that MA57BD runs (21 arguments).
void ma57od_(const int64_t *N, const int64_t *NORIG, double *FACT, const int64_t *LA, int64_t *IFACT,
             const int64_t *LIFACT, const int64_t *LROW, const int64_t *PERM, const int64_t *NSTEPS,
             const int64_t *NSTK, const int64_t *NODE, double *DIAG, double *DIAGMOD, int64_t *PPOS,
             const double *CNTL, const int64_t *ICNTL, int64_t *INFO, double *RINFO, int64_t *HOLD,
             const double *BIGA, QBX_context *ctx);

// Whether MA57AD, given the same pattern, computes the same analysis under the controls a and b
// (it reads ICNTL(6), ICNTL(12), ICNTL(14), ICNTL(15) and whether ICNTL(7) is 4).
bool ma57SameAnalysisControls(const int64_t *a, const int64_t *b);

// Smallest LKEEP that MA57AD and MA57BD accept: 5N + NE + max(N, NE) + 42.
int64_t ma57MinKeepLength(int64_t n, int64_t ne);

// A factorization abandoned because its negative pivots exceeded the context's negPivotLimit
// is not a success: MA57BD returns INFO(1) = MA57_STOPPED_AT_NEG_LIMIT with INFO(24) the count
// so far and INFO(2) the limit, and marks the factor arrays incomplete (IFACT(3) = -1), so that
// MA57CD refuses them with MA57_FACTORS_INCOMPLETE. The count in INFO(24) is what the inertia
// tests read; the factors themselves must not be used. Every other factorization that does not
// complete (errors, suspensions) leaves the same mark.
enum { MA57_STOPPED_AT_NEG_LIMIT = 5, MA57_FACTORS_INCOMPLETE = -19 };

// --- caller protocol on the systems held in the context (ctx->ldl.sys[sysIndex]) ------------

// MA57ID followed by the overrides every caller applies: ICNTL(1) = ICNTL(2) = -1,
// ICNTL(6) = 2, ICNTL(8) = 1, ICNTL(15) = ICNTL(16) = 0, CNTL(1) = pivotTol; ICNTL(7) = 3 when
// lpFlag (barrier systems of a linear program).
void ma57SetCallerControls(QBX_context *ctx, int sysIndex, double pivotTol, int lpFlag);

// Copies the pattern into the system, makes its values array (NE entries, for the caller to
// fill before each factorization), sizes KEEP/IWORK/FACT/IFACT as the callers do and runs
// MA57AD. Returns INFO(1) of the analysis. Allocation failures jump through the context (-503).
// With ordering choice 2 and threshold pivoting, a pattern whose minimum-degree order forecasts
// much work per entry (large meshes) is also ordered by nested dissection, and that analysis is
// kept when it forecasts fewer operations and no more reals (ma57_system.cpp).
int64_t ma57AnalyseSystem(QBX_context *ctx, int sysIndex, int64_t n, int64_t ne, const int32_t *irn,
                          const int32_t *jcn);

// For a caller about to analyse the pattern the system's analysis was made of again, in the same
// way (ma57AnalysePattern or ma57AnalyseSystem), after a change of controls to icntl: when that
// analysis would compute the one held (a minimum-degree order with no other order kept after it,
// the same controls of MA57AD, and under icntl neither the leading-variable order nor nested
// dissection tried), the system is left as it would leave it (KEEP, INFO, RINFO, the factor
// arrays' sizes, no factorization held) and the result is true; otherwise nothing changes and
// the caller analyses. A system whose pivoting alone changes (ICNTL(7) 3 to 1) is the case.
bool ma57ReuseAnalysisUnder(QBX_context *ctx, int sysIndex, const int64_t *icntl);

// Factors the system's current values (in its values array), growing FACT/IFACT as needed with
// MA57ED between the calls. The barrier AUG/KKT and active-set AUG systems apply the retry rules
// on real-space shortages (their retryCount: CNTL(1) lowered to 1e-10 at the second and 1e-12 at
// the fifth; at the tenth suspension restarts are switched off and static pivoting on; at the
// eleventh -3 static pivoting on), and the barrier systems turn threshold pivoting on when
// ICNTL(7) = 3 ends with -5 or -6. The caller sets ctx->negPivotLimit first.
// Returns the final INFO(1).
int64_t ma57FactorSystem(QBX_context *ctx, int sysIndex);

// The same two for a caller that keeps its own pattern and values (the barrier systems): the
// analysis runs on the caller's index arrays (which it does not change for in-range entries)
// and the system keeps no copy of them; the factorization reads the caller's NE values.
int64_t ma57AnalysePattern(QBX_context *ctx, int sysIndex, int64_t n, int64_t ne, int32_t *irn, int32_t *jcn);
int64_t ma57FactorValues(QBX_context *ctx, int sysIndex, const double *values);
// ma57AnalysePattern, then an order in which each row from firstPaired on (a constraint row of
// a saddle-point matrix) is paired with the row before firstPaired of its largest entry (one
// not yet taken): minimum degree on the matrix with every pair merged into one variable, each
// pair then given two consecutive positions, the primal row first. A constraint row with a zero
// diagonal thus meets its pivot partner in the same front instead of being delayed from front
// to front behind neighbours that give it only a tiny pivot. The paired order is kept when it
// forecasts at most growthLimit times the operations of the plain order (else the plain
// analysis is made again, with the array sizes it chose); the result is that of the analysis
// kept. values are the NE entries of the matrix the order is for.
int64_t ma57AnalysePairingRows(QBX_context *ctx, int sysIndex, int64_t n, int64_t ne, int32_t *irn, int32_t *jcn,
                               const double *values, int64_t firstPaired, double growthLimit);

// With offerPlainAnalysis set on the system (LDL_system), the minimum-degree analysis made first
// is offered to the next analysis of another system (LDL_ma57Offer): a minimum-degree analysis
// of the same pattern and controls takes it instead of running MA57AD, and any other analysis of
// another system drops it. When the paired order is kept and forecasts fewer operations than the
// plain one, a copy of the paired analysis is offered instead (taken the same way, by another
// system only). ma57DropOfferedAnalysis releases an offer that no analysis is to take.
void ma57DropOfferedAnalysis(QBX_context *ctx);

// The growth loop around MA57BD that both functions above run, with the rules that differ
// between callers: retryRules applies the retry counter and its control changes on real-space
// shortages; alwaysGrow grows a real array whose computed new length is not larger by one entry
// (without it, and with retryRules, the call is repeated with the changed controls); with
// switchPivoting a failure of ICNTL(7) = 3 (-5, -6) switches threshold pivoting on and factors
// again; warningsComplete counts every nonnegative status but the negative-pivot stop as usable
// factors (else only 0 and 4). calls (may be null) receives the number of MA57BD calls.
struct MA57_growthRules {
  int retryRules, alwaysGrow, switchPivoting, warningsComplete;
};
int64_t ma57FactorGrowing(QBX_context *ctx, int sysIndex, const double *values, const MA57_growthRules &rules,
                          int *calls);

// While a system's analysis is not needed (a caller that released its factor arrays to be
// computed again later, or one whose factors serve only solves until the next factorization),
// it is held in about half the space: the part of KEEP that the factorization reads as 32-bit
// integers, IWORK released. The next factorization gives both back unchanged; a solve reads
// neither (it takes IWORK again as its integer work, and KEEP stays compacted); a new analysis
// or a release of the arrays drops the compacted form. Returns false (nothing changed) when there is no analysis, a
// factorization is suspended (its restart record must stay) or a value would not fit.
bool ma57CompactAnalysis(QBX_context *ctx, int sysIndex);

// Moves the blocks of one system's factor (FACT, IFACT) to a system that has none and has
// never sized one (its first analysis is still to come), which then sizes them to its own
// need; each block moves on its own, when the giver holds it and the taker neither holds nor
// has sized one. A caller that gives a factor up just before another system's first
// factorization spares that one faulting in fresh pages of about the same size. Returns
// whether a block moved (false, nothing changed, from a system to itself).
bool ma57HandOverFactorBlocks(QBX_context *ctx, int fromSys, int toSys);

// The analysis works in blocks several times the size of what it keeps (KEEP at 6N + 2NE
// entries, IWORK at 5N, the minimum-degree graph) and frees most of them before it returns.
// Blocks of that size lie in the heap once glibc has raised its mapping threshold, and their
// freed pages stay resident; the factorizations and solves that follow do not take them all, so
// they stay in the peak (12 MiB of 186 on the chained Rosenbrock problem with equalities at
// n = 1e5). After an analysis of that size, and after the caller has freed what it gave the
// analysis alone, this hands the free pages of the heap back to the system (the few that later
// blocks take fault in again); after a small one it does nothing.
void ma57ReturnAnalysisWork(int64_t n, int64_t ne);

// Solves in place with nrhs right-hand sides of leading dimension n. Returns INFO(1).
int64_t ma57SolveSystem(QBX_context *ctx, int sysIndex, int64_t job, int64_t nrhs, double *rhs);
