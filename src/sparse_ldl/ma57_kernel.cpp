// ma57od_: the multifrontal factorization of the MA57 form.
//
// The kernel walks the assembly tree in step order. FACT and IFACT are each managed as two
// regions growing towards each other: from the low end the factor blocks (and the current front
// in FACT, the current variable list in IFACT); from the high end a stack of contribution blocks
// below the sorted matrix entries not yet assembled (their values; their row variables are read
// from ROWS: the copy at the top of IFACT for ma57od_, else the analysis's permuted list, the
// copy's region then only reserved). When the regions meet the stack is slid up over the entries
// already assembled; if that is not enough the call either suspends (ICNTL(8) nonzero:
// INFO(1) = 10/11, state in HOLD, resumable after MA57ED) or reports the space needed.
//
// Positions below are 1-based, as stored in HOLD and shifted by MA57ED.
#include <immintrin.h>
#include <math.h>
#include <string.h>

#include "context/context.h"
#include "sparse_ldl/ma57.h"
#include "sparse_ldl/ma57_blas.h"
#include "sparse_ldl/ma57_cpu.h"
#include "sparse_ldl/ma57_front.h"
#include "sparse_ldl/ma57_internal.h"

void ma57CompressStackReal(double *a, int64_t *low, int64_t *boundary, int64_t next) {
  if (*boundary == next) return;
  int64_t moved = *boundary - 1 - *low;
  if (moved > 0) memmove(a + (next - 1 - moved), a + *low, sizeof(double) * moved);
  *boundary = next;
  *low = next - 1 - moved;
}

void ma57CompressStackInt(int64_t *a, int64_t *low, int64_t *boundary, int64_t next) {
  if (*boundary == next) return;
  int64_t moved = *boundary - 1 - *low;
  if (moved > 0) memmove(a + (next - 1 - moved), a + *low, sizeof(int64_t) * moved);
  *boundary = next;
  *low = next - 1 - moved;
}

// The triangles were stored with their signs (ma57StoreFactorBlock): what is left is to move
// the off-diagonal of each 2x2 pivot's inverse to the tail, where the solve reads it.
void ma57FinishFactors(double *FACT, int64_t *IFACT) {
  int64_t tail = IFACT[0];
  if (IFACT[1] < tail) return;  // no 2x2 pivot
  const int64_t nblk = IFACT[2];
  int64_t rec = 4, fpos = 1;
  for (int64_t b = 0; b < nblk; ++b) {
    int64_t ncols = IFACT[rec - 1], nrows = IFACT[rec];
    const int64_t *vars = IFACT + rec + 1;
    for (int64_t k = 1; k <= nrows; ++k) {
      double *col = FACT + (fpos - 1);
      if (vars[k - 1] < 0 && k < nrows && vars[k] < 0) {
        // first row of a 2x2 pivot; the second row has nothing to move
        FACT[tail - 1] = col[1];
        ++tail;
        col[1] = 0.0;
        fpos += nrows - k + 1;
        ++k;
      }
      fpos += nrows - k + 1;
    }
    fpos += nrows * (ncols - nrows);
    rec += ncols + 2;
  }
}

namespace {

inline int64_t imax(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t iabs(int64_t a) { return a < 0 ? -a : a; }

// Order up to which a front is cleared in one piece.
constexpr int64_t kClearWhole = 16;

// Length up to which a row of a contribution block is moved to the stack by a loop, not a call.
constexpr int64_t kCopyShort = 16;

// Where the entries (a, b) of a front of order nf for one front position a lie: in the upper
// triangle, row min(a, b), column max(a, b), that is along row a for b >= a and down column a
// (row b) for b < a. The order of a and b follows no pattern, so the two offsets are formed
// and one is selected, without a branch.
struct UpperEntries {
  int64_t a, rowOff, colOff, nf;
  UpperEntries(int64_t aPos, int64_t nfront)
      : a(aPos), rowOff((aPos - 1) * nfront - 1), colOff(aPos - 1 - nfront), nf(nfront) {}
  int64_t at(int64_t b) const { return b >= a ? rowOff + b : colOff + b * nf; }
};

// Largest front whose list and assembly positions the cache records: the savings are per entry
// assembled, the cost of a larger front lies in its elimination.
constexpr int64_t kCacheFrontMax = 32;

// A step's record in the front cache: nfront, own (its pivots from the order), nass, the number
// of own entries, the record's length, its room (a later record of the step that fits there
// takes its place), 1 when no pivot of the children's subtrees had been delayed in the
// factorization that made the record (else 0); the nfront variables of the list; the front position of
// each own entry, in assembly order; then per child on the stack, in pop order, its record (m
// and its m variables) and either the position of its first entry when its variables lie in
// order on consecutive front positions (its rows then go along the front's diagonal) or -1
// followed by the position of each of its m(m+1)/2 entries. The front's list and positions are
// a function of the analysis and of the children's records alone (the gather starts from no
// positions set), so a step whose children left the records recorded has the recorded front.
// With no pivot delayed in the children's subtrees, their records hold what the analysis alone
// puts there, the same in every such factorization.
constexpr int64_t kStepHead = 7;

// Room for need more entries of data; false when there is none, and then nothing more is
// recorded in this factorization and the block grows before the next one (off 1). The kernel
// allocates nothing: a jump out of it would leave KEEP's head as the positions it works in.
bool reserveCache(LDL_ma57FrontCache *c, int64_t need) {
  if (c->used + need <= c->cap) return true;
  c->off = 1;
  return false;
}

// The child's entries one at a time, each front position through UpperEntries.
void assembleScatteredOneByOne(double *front, int64_t nfront, const int64_t *pos, int64_t m, const double *cb) {
  for (int64_t r = 0; r < m; ++r) {
    const UpperEntries entries(pos[r], nfront);
    for (int64_t c = r; c < m; ++c) front[entries.at(pos[c])] += *cb++;
  }
}

// UpperEntries::at of four positions b in lanes (below = a - 1).
__attribute__((target("avx2"))) inline __m256i upperOffsets(__m256i b, __m256i below, __m256i rowOff, __m256i colOff,
                                                            __m256i nf) {
  const __m256i down = _mm256_add_epi64(_mm256_mul_epu32(b, nf), colOff);
  return _mm256_blendv_epi8(down, _mm256_add_epi64(b, rowOff), _mm256_cmpgt_epi64(b, below));
}

// The child's entries four at a time: the four front positions formed in lanes without a branch
// (UpperEntries' two offsets, one selected by a compare), then the four sums made one by one,
// as assembleScatteredOneByOne makes them. A row's last one to three entries take the lanes of a
// mask, which loads no position past the row's end. The positions leave the lanes by extraction,
// not through memory: a load of part of a wide store waits for the store where it is not
// forwarded, once per row.
__attribute__((target("avx2"))) void assembleScatteredLanes(double *front, int64_t nfront, const int64_t *pos,
                                                            int64_t m, const double *cb) {
  const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
  const __m256i nf = _mm256_set1_epi64x(nfront);
  for (int64_t r = 0; r < m; ++r) {
    const int64_t a = pos[r];
    const __m256i below = _mm256_set1_epi64x(a - 1);  // b > a - 1: along row a
    const __m256i rowOff = _mm256_set1_epi64x((a - 1) * nfront - 1);
    const __m256i colOff = _mm256_set1_epi64x(a - 1 - nfront);
    int64_t c = r;
    for (; c + 4 <= m; c += 4) {
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pos + c));
      const __m256i at = upperOffsets(b, below, rowOff, colOff, nf);
      const __m128i lo = _mm256_castsi256_si128(at), hi = _mm256_extracti128_si256(at, 1);
      front[_mm_cvtsi128_si64(lo)] += cb[0];
      front[_mm_extract_epi64(lo, 1)] += cb[1];
      front[_mm_cvtsi128_si64(hi)] += cb[2];
      front[_mm_extract_epi64(hi, 1)] += cb[3];
      cb += 4;
    }
    const int64_t left = m - c;
    if (left > 0) {
      const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(left), lane);
      const __m256i b = _mm256_maskload_epi64(reinterpret_cast<const long long *>(pos + c), mask);
      const __m256i at = upperOffsets(b, below, rowOff, colOff, nf);
      const __m128i lo = _mm256_castsi256_si128(at);
      front[_mm_cvtsi128_si64(lo)] += cb[0];
      if (left > 1) front[_mm_extract_epi64(lo, 1)] += cb[1];
      if (left > 2) front[_mm_cvtsi128_si64(_mm256_extracti128_si256(at, 1))] += cb[2];
      cb += left;
    }
  }
}

}  // namespace

void ma57AssembleChildScattered(double *front, int64_t nfront, const int64_t *pos, int64_t m, const double *cb,
                                bool lanes) {
  // the lanes multiply the low 32 bits of the positions and of the front's order
  if (lanes && nfront <= INT32_MAX && ma57cpu::hasAvx2())
    assembleScatteredLanes(front, nfront, pos, m, cb);
  else
    assembleScatteredOneByOne(front, nfront, pos, m, cb);
}

LDL_ma57FrontCache *ma57PrepareFrontCache(QBX_context *ctx, LDL_ma57FrontCache *c, int64_t n, int64_t nsteps,
                                          int64_t sp) {
  if (c == nullptr || ctx == nullptr || n > INT32_MAX) return nullptr;
  if (c->stepAt != nullptr && (c->nsteps != nsteps || c->n != n)) ma57FreeFrontCache(c);
  if (c->stepAt == nullptr) {
    // the flags first: a cache with its steps' array has both
    allocIntArray(ctx, &c->clean, static_cast<uint64_t>(nsteps + 1));
    allocInt64Array(ctx, &c->stepAt, static_cast<uint64_t>(nsteps + 1));
    for (int64_t k = 0; k <= nsteps; ++k) c->stepAt[k] = -1;
    c->nsteps = nsteps;
    c->n = n;
    c->used = c->cap = 0;
    c->off = 0;
    c->budget = 16 * (sp + n) + 4096;
    if (c->budget > INT32_MAX) c->budget = INT32_MAX;
  }
  if (c->data == nullptr || (c->off != 0 && c->cap >= c->budget)) {
    // no block (or it failed to grow), or a full one: the records start afresh
    for (int64_t k = 0; k <= nsteps; ++k) c->stepAt[k] = -1;
    c->used = 0;
  }
  int64_t cap = c->cap;
  if (c->data == nullptr)
    cap = 4 * (sp + n) + 4096;  // about what the LP barrier's fronts take
  else if (c->off != 0)
    cap = 2 * c->cap;
  if (cap > c->budget) cap = c->budget;
  c->off = 0;
  if (cap != c->cap || c->data == nullptr) {
    // Should the block not be had, the allocator gives the old one back before it jumps: the
    // cache then holds no block, and the next call starts afresh.
    c->cap = 0;
    allocIntArray(ctx, &c->data, static_cast<uint64_t>(cap));  // keeps the records
    c->cap = cap;
  }
  return c;
}

void ma57FreeFrontCache(LDL_ma57FrontCache *c) {
  freeInt64Array(&c->stepAt);
  freeIntArray(&c->clean);
  freeIntArray(&c->data);
  memset(c, 0, sizeof *c);
}

namespace {

// The kernel, reading the row variable of sorted entry idx (idx from LIFACT-NORIG+1 to LIFACT, as
// the copy at the top of IFACT numbers them) from ROWS[idx - (LIFACT-NORIG+1)].
template <class Row>
void factorFronts(const int64_t *N, const int64_t *NORIG, double *FACT, const int64_t *LA, int64_t *IFACT,
                  const int64_t *LIFACT, const int64_t *LROW, const int64_t *PERM, const int64_t *NSTEPS,
                  const int64_t *NSTK, const int64_t *NODE, double *DIAG, double *DIAGMOD, int64_t *PPOS,
                  const double *CNTL, const int64_t *ICNTL, int64_t *INFO, double *RINFO, int64_t *HOLD,
                  const double *BIGA, QBX_context *ctx, const Row *ROWS, LDL_ma57FrontCache *cache) {
  const int64_t n = *N, norig = *NORIG, la = *LA, lifact = *LIFACT, nsteps = *NSTEPS;
  const int64_t rowBase = lifact - norig + 1;  // ROWS[idx - rowBase]: the row variable of entry idx
  const int64_t icntl7 = ICNTL[6], icntl8 = ICNTL[7];
#define FA(p) FACT[(p) - 1]
#define IA(p) IFACT[(p) - 1]

  Ma57FrontState st;
  memset(&st, 0, sizeof st);
  st.cntl1 = CNTL[0];
  st.cntl2 = CNTL[1];
  st.cntl4 = CNTL[3];
  st.icntl7 = icntl7;
  st.icntl11 = ICNTL[10];
  st.biga = *BIGA;
  st.diag = DIAG;
  st.diagmod = DIAGMOD;
  st.negLimit = ctx != nullptr ? ctx->negPivotLimit : n + 1;
  double zeroTestLocal[2];
  st.zeroTest = ctx != nullptr ? ctx->ldl.zeroTest : zeroTestLocal;
  st.zeroTest[0] = -1.0;
  st.zeroTest[1] = HUGE_VAL;

  // state
  int64_t nblk = 0, ndelay = 0, maxfront = 0, iwpos = 6, apos = 1, posfac = 1;
  int64_t realBoundary, intBoundary, intTop, realTop, nextIdx, nextEntry;
  int64_t intForecast, realForecast, intForecastNC, realForecastNC;
  int64_t rank = 0, posConsumed = 0, own = 0, nfront = 0, nass = 0, npiv = 0, s = 1;
  int64_t intComp = 0, realComp = 0;
  bool counting = false;
  int64_t state = HOLD[0];
  const bool smallInline = ma57SmallProductInline(ctx);
  // A resumed call continues without the cache: its step in progress has the positions of the
  // gather in PPOS (a front from the cache sets them before the call is suspended).
  LDL_ma57FrontCache *fc =
      state > 0 || cache == nullptr || cache->data == nullptr || cache->nsteps != nsteps || cache->n != n ? nullptr
                                                                                                          : cache;
  const int32_t *cached = nullptr;  // this step's record, when the cache gave the front
  int32_t *record = nullptr;        // this step's record, when it is being written
  // Whether step s's record describes the front this factorization is about to gather: its own
  // pivots from the order with their entries, and the children's records on the stack. A record
  // made with no delay in the children's subtrees fits unchecked when there is none here either.
  // Beside the stack of the children's records, fc->clean holds per record whether no pivot of
  // its subtree was delayed (cleanDepth of them).
  int64_t cleanDepth = 0;
  bool childrenClean = false;
  auto cachedStepFits = [&](const int32_t *r) {
    if (childrenClean && r[6] != 0) return true;
    const int64_t ownHere = r[1];
    if (posConsumed + ownHere > n) return false;
    int64_t entries = 0;
    for (int64_t q = posConsumed; q < posConsumed + ownHere; ++q) {
      if (iabs(NODE[PERM[q] - 1]) > s) return false;
      entries += LROW[q];
    }
    if (posConsumed + ownHere < n && iabs(NODE[PERM[posConsumed + ownHere] - 1]) <= s) return false;
    if (entries != r[3]) return false;
    const int32_t *c = r + kStepHead + r[0] + r[3], *end = r + r[4];
    int64_t rec = intTop + 1;
    for (int64_t k = 0; k < NSTK[s - 1]; ++k) {
      const int64_t m = IA(rec);
      if (c >= end || c[0] != m || c + m + 2 > end) return false;
      for (int64_t t = 1; t <= m; ++t)
        if (c[t] != IA(rec + t)) return false;
      c += c[m + 1] >= 0 ? m + 2 : m + 2 + m * (m + 1) / 2;
      rec += m + 1;
    }
    return c == end;
  };

  auto armStatic = [&]() {
    st.staticArmed = CNTL[3] > 0.0 && (CNTL[4] == 0.0 || static_cast<double>(ndelay) > CNTL[4] * n);
  };
  auto save = [&](int64_t resumeAt) {
    HOLD[0] = resumeAt;
    HOLD[1] = nblk;
    HOLD[2] = st.twoByTwo;
    HOLD[3] = ndelay;
    HOLD[4] = intComp;
    HOLD[5] = st.negCount;
    HOLD[6] = maxfront;
    HOLD[7] = iwpos;
    HOLD[8] = apos;
    HOLD[9] = posfac;
    HOLD[10] = (la - nextEntry + 1) + (realBoundary - 1 - realTop);
    HOLD[11] = (lifact - nextIdx + 1) + (intBoundary - 1 - intTop);
    HOLD[12] = realBoundary;
    HOLD[13] = intBoundary;
    HOLD[14] = intTop;
    HOLD[15] = realTop;
    HOLD[16] = intForecast;
    HOLD[17] = realForecast;
    HOLD[18] = nextIdx;
    HOLD[19] = nextEntry;
    HOLD[20] = rank;
    HOLD[21] = posConsumed;
    HOLD[22] = own;
    HOLD[23] = nfront;
    HOLD[24] = nass;
    HOLD[26] = resumeAt == 2 ? npiv : (s <= nsteps ? NSTK[s - 1] : 0);
    HOLD[27] = s;
    HOLD[28] = intForecastNC;
    HOLD[29] = realForecastNC;
    HOLD[30] = norig + (realBoundary - 1 - realTop);
    HOLD[31] = norig + (intBoundary - 1 - intTop);
    HOLD[32] = realBoundary - 1 - realTop;
    HOLD[33] = intBoundary - 1 - intTop;
    HOLD[34] = st.firstSign;
    HOLD[35] = st.phase;
    HOLD[36] = INFO[31];
    HOLD[37] = INFO[32];
    HOLD[38] = INFO[33];
    HOLD[39] = st.staticCount;
    RINFO[3] = st.rinfo4;
    RINFO[4] = st.rinfo5;
    INFO[34] = st.staticCount;
    INFO[21] = st.twoByTwo;
    INFO[22] = ndelay;
    INFO[23] = st.negCount;
    INFO[24] = rank;
    INFO[25] = st.signChanges;
    INFO[26] = st.firstModified;
    INFO[16] = realForecast;
    INFO[17] = intForecast;
    INFO[18] = realForecastNC;
    INFO[19] = intForecastNC;
    INFO[20] = maxfront;
    INFO[27] = realComp;
    INFO[28] = intComp;
    IFACT[2] = -1;  // the factors are not usable until the call completes
  };
  auto liveReal = [&]() { return (la - nextEntry + 1) + (realBoundary - 1 - realTop); };
  auto liveInt = [&]() { return (lifact - nextIdx + 1) + (intBoundary - 1 - intTop); };
  auto stackedReal = [&]() { return realBoundary - 1 - realTop; };
  auto stackedInt = [&]() { return intBoundary - 1 - intTop; };
  // Ends the call early (errors, the negative-pivot limit): counters out, factors unusable.
  auto publishCounts = [&]() {
    INFO[20] = maxfront;
    INFO[21] = st.twoByTwo;
    INFO[22] = ndelay;
    INFO[23] = st.negCount;
    INFO[24] = rank;
    INFO[25] = st.signChanges;
    INFO[26] = st.firstModified;
    INFO[27] = realComp;
    INFO[28] = intComp;
    INFO[30] = nblk;
    INFO[34] = st.staticCount;
    RINFO[3] = st.rinfo4;
    RINFO[4] = st.rinfo5;
    if (icntl7 == 4) {
      RINFO[13] = st.rinfo14;
      RINFO[14] = st.rinfo15;
    }
  };

  if (state > 0) {
    INFO[0] = 0;
    nblk = HOLD[1];
    st.twoByTwo = HOLD[2];
    ndelay = HOLD[3];
    intComp = 0;
    st.negCount = HOLD[5];
    maxfront = HOLD[6];
    iwpos = HOLD[7];
    apos = HOLD[8];
    posfac = HOLD[9];
    realBoundary = HOLD[12];
    intBoundary = HOLD[13];
    intTop = HOLD[14];
    realTop = HOLD[15];
    intForecast = HOLD[16];
    realForecast = HOLD[17];
    nextIdx = HOLD[18];
    nextEntry = HOLD[19];
    rank = HOLD[20];
    posConsumed = HOLD[21];
    own = HOLD[22];
    nfront = HOLD[23];
    nass = HOLD[24];
    s = HOLD[27];
    intForecastNC = HOLD[28];
    realForecastNC = HOLD[29];
    st.firstSign = HOLD[34];
    st.phase = HOLD[35];
    INFO[31] = HOLD[36];
    INFO[32] = HOLD[37];
    INFO[33] = HOLD[38];
    st.staticCount = HOLD[39];
    st.signChanges = INFO[25];
    st.firstModified = INFO[26];
    st.rinfo4 = RINFO[3];
    st.rinfo5 = RINFO[4];
    st.rinfo14 = RINFO[13];
    st.rinfo15 = RINFO[14];
    if (state == 2) npiv = HOLD[26];
    HOLD[0] = 0;
    armStatic();
    st.pivotsSoFar = rank;
    if (state == 1) goto placeFront;
    if (state == 2) goto pushRecord;
    goto finalPhase;
  }

  // ---- fresh start
  INFO[0] = 0;
  INFO[1] = 0;
  for (int k = 13; k <= 28; ++k) INFO[k] = 0;
  for (int k = 30; k <= 34; ++k) INFO[k] = 0;
  INFO[39] = 0;
  RINFO[2] = RINFO[3] = RINFO[4] = RINFO[13] = RINFO[14] = 0.0;
  for (int64_t v = 0; v < n; ++v) PPOS[v] = n + 1;
  for (int64_t p = 1; p <= 5 && p <= lifact; ++p) IA(p) = 0;
  realTop = la - norig;
  realBoundary = nextEntry = la - norig + 1;
  intTop = lifact - norig;
  intBoundary = nextIdx = lifact - norig + 1;
  realForecast = realForecastNC = norig;
  intForecast = intForecastNC = norig + 5 + n;
  if (icntl7 == 4) {
    for (int64_t v = 0; v < n; ++v) DIAG[v] = 0.0;
    int64_t slot = nextEntry;
    int64_t idx = nextIdx;
    for (int64_t q = 1; q <= n; ++q) {
      int64_t v = PERM[q - 1];
      for (int64_t t = 0; t < LROW[q - 1]; ++t, ++slot, ++idx)
        if (ROWS[idx - rowBase] == v) DIAG[v - 1] += FA(slot);
    }
    double gmax = 1.0, dmin = 0.0;
    for (int64_t v = 0; v < n; ++v) {
      if (fabs(DIAG[v]) > gmax) gmax = fabs(DIAG[v]);
      if (DIAG[v] < dmin) dmin = DIAG[v];
    }
    DIAGMOD[0] = gmax;
    DIAGMOD[1] = cbrt(2.220446049250313e-16);
    DIAGMOD[2] = 0.10000000149011612;
    DIAGMOD[3] = gmax;
    DIAGMOD[4] = dmin;
    st.rinfo15 = 1.79769313486231571e308;
    st.phase = 1;
  }
  armStatic();

  for (s = 1; s <= nsteps; ++s) {
    cached = nullptr;
    record = nullptr;
    if (fc != nullptr) {
      childrenClean = true;
      for (int64_t k = cleanDepth - NSTK[s - 1]; k < cleanDepth; ++k)
        childrenClean = childrenClean && fc->clean[k] != 0;
    }
    if (fc != nullptr && fc->stepAt[s] >= 0 && cachedStepFits(fc->data + fc->stepAt[s]))
      cached = fc->data + fc->stepAt[s];
    if (cached != nullptr) {
      // ---- the front's variables as the cache recorded them
      nfront = cached[0];
      own = cached[1];
      int64_t *lst = IFACT + (iwpos - 1);
      const int32_t *vars = cached + kStepHead;
      for (int64_t t = 0; t < nfront; ++t) lst[t] = vars[t];
      posConsumed += own;
      nass = cached[2];
      if (nfront > maxfront) maxfront = nfront;
    } else {
      // ---- gather the front's variables
      nfront = 0;
      int64_t *lst = IFACT + (iwpos - 1);
      own = 0;
      while (posConsumed < n && iabs(NODE[PERM[posConsumed] - 1]) <= s) {
        int64_t v = PERM[posConsumed++];
        lst[nfront++] = v;
        PPOS[v - 1] = nfront;
        ++own;
      }
      // delayed variables of the children. The steps are in post-order, so a child's record
      // holds variables of this step's ancestors (and its own, listed already) unless a pivot
      // of an earlier step was delayed: with no delay so far there is nothing to find.
      int64_t rec = intTop + 1;
      if (ndelay > 0) {
        for (int64_t c = 0; c < NSTK[s - 1]; ++c) {
          int64_t m = IA(rec);
          for (int64_t t = 1; t <= m; ++t) {
            int64_t v = IA(rec + t);
            if (NODE[v - 1] <= s && PPOS[v - 1] == n + 1) {
              lst[nfront++] = v;
              PPOS[v - 1] = nfront;
            }
          }
          rec += m + 1;
        }
      }
      nass = nfront;
      // the other variables: from the own rows, then from the children
      int64_t idx = nextIdx;
      for (int64_t q = posConsumed - own; q < posConsumed; ++q) {
        for (int64_t t = 0; t < LROW[q]; ++t, ++idx) {
          int64_t v = ROWS[idx - rowBase];
          if (PPOS[v - 1] == n + 1) {
            lst[nfront++] = v;
            PPOS[v - 1] = nfront;
          }
        }
      }
      rec = intTop + 1;
      for (int64_t c = 0; c < NSTK[s - 1]; ++c) {
        int64_t m = IA(rec);
        for (int64_t t = 1; t <= m; ++t) {
          int64_t v = IA(rec + t);
          if (PPOS[v - 1] == n + 1) {
            lst[nfront++] = v;
            PPOS[v - 1] = nfront;
          }
        }
        rec += m + 1;
      }
      if (nfront > maxfront) maxfront = nfront;
      // ---- the front recorded (in place of a record its children's records no longer match)
      if (fc != nullptr && fc->off == 0 && nfront <= kCacheFrontMax) {
        int64_t entries = 0;
        for (int64_t q = posConsumed - own; q < posConsumed; ++q) entries += LROW[q];
        int64_t need = kStepHead + nfront + entries;
        rec = intTop + 1;
        for (int64_t c = 0; c < NSTK[s - 1]; ++c) {
          const int64_t m = IA(rec);
          need += 2 + m + m * (m + 1) / 2;
          rec += m + 1;
        }
        const int64_t was = fc->stepAt[s];
        if (was >= 0 && fc->data[was + 5] >= need) {
          record = fc->data + was;
          fc->stepAt[s] = -1;  // until the record is complete
        } else if (reserveCache(fc, need)) {
          record = fc->data + fc->used;
          record[5] = static_cast<int32_t>(need);
        }
        if (record != nullptr) {
          record[0] = static_cast<int32_t>(nfront);
          record[1] = static_cast<int32_t>(own);
          record[2] = static_cast<int32_t>(nass);
          record[3] = static_cast<int32_t>(entries);
          record[4] = 0;
          record[6] = childrenClean;
          for (int64_t t = 0; t < nfront; ++t) record[kStepHead + t] = static_cast<int32_t>(lst[t]);
        }
      }
    }
  placeFront : {
    apos = counting ? 1 : posfac + nass * (nass + 1) / 2;
    if (apos - 1 + nfront * nfront > realTop) {
      ma57CompressStackReal(FACT, &realTop, &realBoundary, nextEntry);
      ++realComp;
      if (apos - 1 + nfront * nfront > realTop) {
        if (icntl8 != 0) {
          for (int64_t p = posfac; p <= realTop; ++p) FA(p) = 0.0;
          // The resumed call assembles this front by the positions of the gather in PPOS, which
          // a front from the cache did not set: set as the gather leaves them.
          if (cached != nullptr)
            for (int64_t t = 0; t < nfront; ++t) PPOS[IA(iwpos + t) - 1] = t + 1;
          save(1);
          INFO[0] = 10;
          INFO[1] = la;
          return;
        }
        if (!counting) {
          counting = true;
          INFO[0] = -3;
          INFO[39] += posfac - 1;  // the blocks stored so far; the gap is counted per front
          posfac = apos = 1;
        }
        if (nfront * nfront > realTop) {
          realForecast = imax(realForecast, INFO[39] + nass * (nass + 1) / 2 + nfront * nfront + liveReal());
          INFO[16] = imax(INFO[16], realForecast + (icntl7 == 4 ? n : 0));
          INFO[1] = la;
          publishCounts();
          IFACT[2] = -1;
          return;
        }
      }
    }
    {
      // the space this front needs with every earlier block stored (in counting mode the
      // blocks are only counted in INFO(40), the gap below the front too)
      int64_t low = counting ? INFO[39] + nass * (nass + 1) / 2 : apos - 1;
      realForecast = imax(realForecast, low + nfront * nfront + liveReal());
      realForecastNC = imax(realForecastNC, low + nfront * nfront + norig + stackedReal());
    }

    // ---- assemble
    double *front = FACT + (apos - 1);
    // Only the upper triangle (row i, columns i..nfront) holds front data; the entries below
    // the diagonal are scratch that the elimination writes before it reads.
    // A leaf with one fully summed variable has its own row only, and the pivot choice reads no
    // other row: the contribution rows get the pivot's products alone, written whole by
    // ma57LeafFinalUpdate instead of being cleared (or cleared afterwards if the pivot is delayed).
    const bool leafOne = nass == 1 && NSTK[s - 1] == 0 && smallInline && nfront <= kLeafFrontMax;
    // A small front is cleared whole, scratch included, in one call: its rows one call each
    // cost more than the stores.
    const int64_t clearRows = leafOne ? 1 : nfront;
    if (!leafOne && nfront <= kClearWhole)
      memset(front, 0, sizeof(double) * static_cast<size_t>(nfront * nfront));
    else
      for (int64_t r = 0; r < clearRows; ++r) memset(front + r * nfront + r, 0, sizeof(double) * static_cast<size_t>(nfront - r));
    // Entry (a, b) of the front goes to the upper triangle (UpperEntries). The cursors into
    // the entry lists and the operation count are locals (the lambdas above hold the others by
    // reference, which would keep them in memory through the loops).
    double assembled = RINFO[2];
    {
      const Row *rowIdx = ROWS + (nextIdx - rowBase);
      const double *rowVal = FACT + (nextEntry - 1);
      int64_t taken = 0;
      if (cached != nullptr) {
        const int32_t *at = cached + kStepHead + nfront;
        for (int64_t q = posConsumed - own; q < posConsumed; ++q) {
          const int64_t len = LROW[q];
          for (int64_t t = 0; t < len; ++t) front[at[t]] += rowVal[t];
          at += len;
          rowVal += len;
          taken += len;
          assembled += static_cast<double>(len);
        }
      } else {
        int32_t *at = record != nullptr ? record + kStepHead + nfront : nullptr;
        for (int64_t q = posConsumed - own; q < posConsumed; ++q) {
          const UpperEntries entries(PPOS[PERM[q] - 1], nfront);
          const int64_t len = LROW[q];
          for (int64_t t = 0; t < len; ++t) front[entries.at(PPOS[rowIdx[t] - 1])] += rowVal[t];
          if (at != nullptr) {
            for (int64_t t = 0; t < len; ++t) at[t] = static_cast<int32_t>(entries.at(PPOS[rowIdx[t] - 1]));
            at += len;
          }
          rowIdx += len;
          rowVal += len;
          taken += len;
          assembled += static_cast<double>(len);
        }
      }
      nextIdx += taken;
      nextEntry += taken;
    }
    const int32_t *childAt = cached != nullptr ? cached + kStepHead + nfront + cached[3] : nullptr;
    int32_t *childRec = record != nullptr ? record + kStepHead + nfront + record[3] : nullptr;
    for (int64_t c = 0; c < NSTK[s - 1]; ++c) {
      const int64_t m = IA(intTop + 1);
      if (childAt != nullptr) {
        // the positions as recorded: the same sums into the same entries in the same order
        const double *cb = &FA(realTop + 1);
        const int64_t start = childAt[m + 1];
        const int64_t size = m * (m + 1) / 2;
        if (start >= 0) {
          double *dst = front + start;
          for (int64_t r = 0; r < m; ++r) {
            const int64_t len = m - r;
            for (int64_t t = 0; t < len; ++t) dst[t] += cb[t];
            cb += len;
            dst += nfront + 1;
          }
          childAt += m + 2;
        } else {
          const int32_t *at = childAt + m + 2;
          for (int64_t k = 0; k < size; ++k) front[at[k]] += cb[k];
          childAt += m + 2 + size;
        }
        assembled += static_cast<double>(size);
        realTop += size;
        intTop += m + 1;
        continue;
      }
      // the record is popped below: its variables are replaced by their front positions
      int64_t *vars = IFACT + intTop + 1;  // vars[t] = IA(intTop + 2 + t)
      if (childRec != nullptr) {
        childRec[0] = static_cast<int32_t>(m);
        for (int64_t r = 0; r < m; ++r) childRec[1 + r] = static_cast<int32_t>(vars[r]);
        childRec += m + 1;
      }
      bool increasing = true;
      for (int64_t r = 0; r < m; ++r) {
        vars[r] = PPOS[vars[r] - 1];
        if (r > 0 && vars[r] < vars[r - 1]) increasing = false;
      }
      const double *cb = &FA(realTop + 1);
      // Each entry of the front receives at most one value of a child, so the child's entries
      // may go in any order. When the child's variables keep their order in the front (often,
      // as the list appends them in the child's order), row r of the block lies in the upper
      // triangle, along front row vars[r]: contiguous there when the positions are too.
      const bool diagonalRun = increasing && m > 0 && vars[m - 1] - vars[0] == m - 1;
      if (childRec != nullptr) {
        *childRec++ = diagonalRun ? static_cast<int32_t>((vars[0] - 1) * (nfront + 1)) : -1;
        if (!diagonalRun) {
          for (int64_t r = 0; r < m; ++r) {
            const UpperEntries entries(vars[r], nfront);
            for (int64_t c2 = r; c2 < m; ++c2) *childRec++ = static_cast<int32_t>(entries.at(vars[c2]));
          }
        }
      }
      if (diagonalRun) {
        for (int64_t r = 0; r < m; ++r) {
          double *dst = front + (vars[r] - 1) * (nfront + 1);
          const int64_t len = m - r;
          for (int64_t t = 0; t < len; ++t) dst[t] += cb[t];
          cb += len;
        }
      } else if (increasing) {
        for (int64_t r = 0; r < m; ++r) {
          double *row = front + (vars[r] - 1) * nfront - 1;  // row[b] = F(vars[r], b)
          for (int64_t c2 = r; c2 < m; ++c2) row[vars[c2]] += *cb++;
        }
      } else {
        ma57AssembleChildScattered(front, nfront, vars, m, cb, true);
      }
      const int64_t size = m * (m + 1) / 2;
      assembled += static_cast<double>(size);
      realTop += size;
      intTop += m + 1;
    }
    RINFO[2] = assembled;
    if (record != nullptr) {
      const int64_t len = childRec - record;
      record[4] = static_cast<int32_t>(len);
      if (record == fc->data + fc->used) fc->used += record[5];
      fc->stepAt[s] = record - fc->data;
    }

    // ---- eliminate
    int64_t *lst = IFACT + (iwpos - 1);
    st.pivotsSoFar = rank;
    int rc = ma57EliminateFront(front, nfront, nass, lst, &st, ctx, &npiv);
    if (rc != 0) {
      rank += npiv;
      if (rc == 1) {
        // stopped at the negative-pivot limit: the factors are incomplete
        publishCounts();
        INFO[0] = MA57_STOPPED_AT_NEG_LIMIT;
        INFO[1] = st.negLimit;
      } else {
        publishCounts();
        INFO[0] = st.status;
        INFO[1] = st.statusDetail;
      }
      IFACT[2] = -1;
      return;
    }
    rank += npiv;
    if (s != nsteps) {
      ndelay += nass - npiv;
      armStatic();
    }
    if (leafOne && npiv == 1) {
      ma57LeafFinalUpdate(front, nfront, &st);
    } else if (leafOne) {
      for (int64_t r = 1; r < nfront; ++r)
        memset(front + r * nfront + r, 0, sizeof(double) * static_cast<size_t>(nfront - r));
    } else {
      ma57FrontFinalUpdate(front, nfront, nass, npiv, lst, &st, ctx);
    }

    // ---- the factor block's values, stored before the contribution block is pushed: the push
    // may overwrite the front's last rows, whose scratch part holds multipliers
    if (npiv > 0 && !counting) {
      Ma57ZeroCounts zeros = {INFO[31], INFO[32], INFO[33]};
      ma57StoreFactorBlock(front, nfront, npiv, lst, &FA(posfac), &zeros);
      INFO[31] = zeros.triangle;
      INFO[32] = zeros.rectangle;
      INFO[33] = zeros.rows;
    }

    // ---- push the contribution block's values (upper triangle by rows, last row first). The
    // packed rows after a row take no more room than the front's rows after it, and the front
    // ends below the stack's top: each row moves up (or stays), so copying it from its last entry
    // down is safe where it overlaps itself. The short rows are copied so, without the call.
    {
      const int64_t m = nfront - npiv;
      const int64_t size = m * (m + 1) / 2;
      double *dst = &FA(realTop + 1);
      for (int64_t len = 1; len <= m; ++len) {
        dst -= len;
        const double *src = front + (nfront - len) * (nfront + 1);  // the row's diagonal entry
        if (len <= kCopyShort)
          for (int64_t t = len - 1; t >= 0; --t) dst[t] = src[t];
        else
          memmove(dst, src, sizeof(double) * static_cast<size_t>(len));
      }
      realTop -= size;
    }
  }
  pushRecord : {
    int64_t m = nfront - npiv;
    const int64_t *lst = IFACT + (iwpos - 1);
    if (s != nsteps) {
      int64_t need = (iwpos + nfront) + n - rank + 1 + (m + 1);
      if (intTop < need) {
        ma57CompressStackInt(IFACT, &intTop, &intBoundary, nextIdx);
        ++intComp;
        if (intTop < need) {
          if (icntl8 != 0) {
            save(2);
            INFO[0] = 11;
            INFO[1] = lifact;
            return;
          }
          // the array must hold the low region up to need plus the live top data
          intForecast = imax(intForecast, need + liveInt());
          publishCounts();
          INFO[0] = -4;
          INFO[1] = lifact;
          INFO[17] = intForecast;
          IFACT[2] = -1;
          return;
        }
      }
      IA(intTop - m) = m;
      for (int64_t t = 1; t <= m; ++t) IA(intTop - m + t) = lst[npiv + t - 1];
      intTop -= m + 1;
      if (fc != nullptr) {
        cleanDepth -= NSTK[s - 1];
        fc->clean[cleanDepth++] = childrenClean && npiv == nass;
      }
      intForecast = imax(intForecast, (iwpos + nfront) + liveInt() + n - rank + 1);
      intForecastNC = imax(intForecastNC, (iwpos + nfront) + norig + stackedInt() + n - rank + 1);
    } else {
      intForecast = imax(intForecast, (iwpos + nfront) - 1 + liveInt());
      intForecastNC = imax(intForecastNC, (iwpos + nfront) - 1 + norig + stackedInt());
    }
    if (cached == nullptr)  // a front from the cache set no positions
      for (int64_t t = 0; t < nfront; ++t) PPOS[iabs(lst[t]) - 1] = n + 1;

    // ---- the factor block (its values are in place, or only counted)
    if (npiv > 0) {
      IA(iwpos - 2) = nfront;
      IA(iwpos - 1) = npiv;
      ++nblk;
      const int64_t entries = npiv * (npiv + 1) / 2 + npiv * (nfront - npiv);
      if (counting)
        INFO[39] += entries;
      else
        posfac += entries;
      iwpos += nfront + 2;
    }
    if (iwpos - 1 <= intTop) {
      IA(iwpos - 2) = 0;
      IA(iwpos - 1) = 0;
    }
  }
  }

  // ---- after the last step
  INFO[34] = st.staticCount;
  if (counting) {
    INFO[16] = imax(INFO[16], realForecast + (icntl7 == 4 ? n : 0));
    INFO[1] = la;
    publishCounts();
    IFACT[2] = -1;
    return;
  }
finalPhase : {
  INFO[0] = rank < n ? 4 : 0;
  int64_t needInt = 3 * (n - rank) - 3 + iwpos;
  int64_t needReal = st.twoByTwo + (posfac - 1) + (n - rank);
  if (lifact < needInt || la < needReal) {
    if (icntl8 != 0) {
      int code = la < needReal ? 10 : 11;
      save(3);
      INFO[0] = code;
      INFO[1] = code == 10 ? la : lifact;
      return;
    }
    publishCounts();
    if (lifact < needInt) {
      INFO[0] = -4;
      INFO[1] = lifact;
      INFO[17] = imax(needInt, intForecast);
    } else {
      INFO[0] = -3;
      INFO[1] = la;
      INFO[16] = imax(INFO[16], imax(realForecast + (icntl7 == 4 ? n : 0), needReal));
    }
    IFACT[2] = -1;
    return;
  }
  // variables listed in no block get a unit block of their own
  if (rank < n) {
    for (int64_t v = 0; v < n; ++v) PPOS[v] = n + 1;
    int64_t rec = 4;
    for (int64_t b = 0; b < nblk; ++b) {
      int64_t nc = IA(rec);
      for (int64_t t = 0; t < nc; ++t) PPOS[iabs(IA(rec + 2 + t)) - 1] = 0;
      rec += nc + 2;
    }
    for (int64_t v = 1; v <= n; ++v) {
      if (PPOS[v - 1] == 0) continue;
      IA(iwpos - 2) = 1;
      IA(iwpos - 1) = 1;
      IA(iwpos) = v;
      iwpos += 3;
      FA(posfac) = 1.0;
      ++posfac;
      ++nblk;
    }
  }
  IA(1) = posfac;
  IA(2) = posfac - 1 + st.twoByTwo;
  IA(3) = nblk;
  ma57FinishFactors(FACT, IFACT);
  realForecast = imax(realForecast, needReal);
  intForecast = imax(intForecast, needInt);
  publishCounts();
  INFO[13] = posfac - 1;
  INFO[14] = IA(2);
  INFO[15] = iwpos - 3;
  INFO[16] = imax(INFO[16], realForecast);
  INFO[17] = imax(INFO[17], intForecast);
  INFO[18] = imax(INFO[18], realForecastNC);
  INFO[19] = imax(INFO[19], intForecastNC);
  INFO[30] = nblk;
}
#undef FA
#undef IA
}

}  // namespace

void ma57od_(const int64_t *N, const int64_t *NORIG, double *FACT, const int64_t *LA, int64_t *IFACT,
             const int64_t *LIFACT, const int64_t *LROW, const int64_t *PERM, const int64_t *NSTEPS,
             const int64_t *NSTK, const int64_t *NODE, double *DIAG, double *DIAGMOD, int64_t *PPOS,
             const double *CNTL, const int64_t *ICNTL, int64_t *INFO, double *RINFO, int64_t *HOLD,
             const double *BIGA, QBX_context *ctx) {
  factorFronts<int64_t>(N, NORIG, FACT, LA, IFACT, LIFACT, LROW, PERM, NSTEPS, NSTK, NODE, DIAG, DIAGMOD, PPOS, CNTL,
                        ICNTL, INFO, RINFO, HOLD, BIGA, ctx, IFACT + (*LIFACT - *NORIG), nullptr);
}

void ma57FactorFrontsFromList(const int64_t *N, const int64_t *NORIG, double *FACT, const int64_t *LA, int64_t *IFACT,
                              const int64_t *LIFACT, const int64_t *LROW, const int64_t *PERM, const int64_t *NSTEPS,
                              const int64_t *NSTK, const int64_t *NODE, double *DIAG, double *DIAGMOD, int64_t *PPOS,
                              const double *CNTL, const int64_t *ICNTL, int64_t *INFO, double *RINFO, int64_t *HOLD,
                              const double *BIGA, QBX_context *ctx, const int64_t *rows, const int32_t *rows32,
                              LDL_ma57FrontCache *cache) {
  if (rows32 != nullptr)
    factorFronts<int32_t>(N, NORIG, FACT, LA, IFACT, LIFACT, LROW, PERM, NSTEPS, NSTK, NODE, DIAG, DIAGMOD, PPOS, CNTL,
                          ICNTL, INFO, RINFO, HOLD, BIGA, ctx, rows32, cache);
  else
    factorFronts<int64_t>(N, NORIG, FACT, LA, IFACT, LIFACT, LROW, PERM, NSTEPS, NSTK, NODE, DIAG, DIAGMOD, PPOS, CNTL,
                          ICNTL, INFO, RINFO, HOLD, BIGA, ctx, rows, cache);
}
