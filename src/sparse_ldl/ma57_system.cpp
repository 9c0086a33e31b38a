// The caller protocol of the MA57 form on a linear system held in the context: sizing after the
// analysis, and the growth loop around MA57BD (grow the array named by the status, move the
// suspended factorization with MA57ED, call again).
#include <malloc.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "context/context.h"
#include "context/memory.h"
#include "sparse_ldl/ma57.h"
#include "sparse_ldl/ma57_internal.h"
#include "sparse_ldl/ldl_storage.h"

namespace {

int64_t growDivisor(QBX_context *ctx) { return ctx->factorGrowDivisor > 0 ? ctx->factorGrowDivisor : 4; }

// The entries of KEEP that the factorization reads: up to the end of the permuted list.
int64_t keepUsedLength(const LDL_ma57Arrays &f) {
  const int64_t n = f.N, ne = f.NE;
  return 4 * n + 42 + (n > ne ? n : ne) + f.KEEP[n + 1];
}

// Gives back what ma57CompactAnalysis took: KEEP at its length with the same values, and
// IWORK (whose contents a fresh factorization writes before it reads them). The packed values
// are widened from the last to the first, so that none is overwritten before it is read.
void expandAnalysis(QBX_context *ctx, LDL_ma57Arrays &f) {
  if (f.keepPackedLen > 0 && f.KEEP == nullptr) {
    // a failed allocation took the block with it: the system refuses work (N < 1), as after a
    // failed analysis, until the next one
    f.keepPackedLen = 0;
    f.N = 0;
  }
  if (f.keepPackedLen > 0) {
    allocFactorIndexArray(ctx, &f.KEEP, static_cast<uint64_t>(ma57KeepBlockLength(f)));
    const unsigned char *packed = reinterpret_cast<const unsigned char *>(f.KEEP);
    for (int64_t k = f.keepPackedLen - 1; k >= 0; --k) {
      int32_t v;
      memcpy(&v, packed + 4 * k, sizeof v);
      f.KEEP[k] = v;
    }
    f.keepPackedLen = 0;
  }
  if (f.IWORK == nullptr) allocFactorIndexArray(ctx, &f.IWORK, static_cast<uint64_t>(f.N > 0 ? f.N : 1));
}

// Moves one factor block to a taker that has none and has never sized one.
template <class T>
bool handOverBlock(T *&from, T *&to, int64_t toLength) {
  if (from == nullptr || to != nullptr || toLength != 0) return false;
  to = from;
  from = nullptr;
  return true;
}

}  // namespace

bool ma57HandOverFactorBlocks(QBX_context *ctx, int fromSys, int toSys) {
  if (fromSys == toSys) return false;
  LDL_ma57Arrays &from = ctx->ldl.sys[fromSys].ma57, &to = ctx->ldl.sys[toSys].ma57;
  // LFACT and LIFACT stay 0, below any size an analysis asks for: the analysis resizes the
  // blocks (in place for a mapped block, its touched pages kept) before a factorization reads
  // them.
  const bool reals = handOverBlock(from.FACT, to.FACT, to.LFACT);
  const bool integers = handOverBlock(from.IFACT, to.IFACT, to.LIFACT);
  return reals || integers;
}

bool ma57CompactAnalysis(QBX_context *ctx, int sysIndex) {
  LDL_ma57Arrays &f = ctx->ldl.sys[sysIndex].ma57;
  if (f.keepPackedLen > 0) return true;
  if (f.KEEP == nullptr || f.N < 1 || f.keepTailPacked != 0) return false;
  if (f.KEEP[f.N + 2] > 0) return false;  // a suspended factorization's restart record
  const int64_t used = keepUsedLength(f);
  if (used > f.LKEEP) return false;
  for (int64_t k = 0; k < used; ++k)
    if (f.KEEP[k] < INT32_MIN || f.KEEP[k] > INT32_MAX) return false;
  // narrowed in place from the first to the last: entry k goes to bytes 4k..4k+3, below the
  // 8k where it was read and every entry not yet read
  unsigned char *packed = reinterpret_cast<unsigned char *>(f.KEEP);
  for (int64_t k = 0; k < used; ++k) {
    const int32_t v = static_cast<int32_t>(f.KEEP[k]);
    memcpy(packed + 4 * k, &v, sizeof v);
  }
  // marked before the shrink, whose failure ends the call with the block gone
  f.keepPackedLen = used;
  allocFactorIndexArray(ctx, &f.KEEP, static_cast<uint64_t>((used + 1) / 2));
  freeFactorIndexArray(&f.IWORK);
  return true;
}

namespace {

// Analyses the pattern in arrays of its own with the pivot positions that makeOrder writes
// (it returns false when it has none); that analysis replaces the usual one in KEEP, IWORK,
// INFO and RINFO when better(info, rinfo) holds of its forecasts. The work arrays are taken
// without a jump; without them the usual order stays. Returns whether the order was kept.
template <class MakeOrder, class Better>
bool tryGivenOrder(QBX_context *ctx, LDL_system &sys, int64_t n, int64_t ne, int32_t *irn, int32_t *jcn,
                   int64_t *INFO, double *RINFO, MakeOrder makeOrder, Better better) {
  LDL_ma57Arrays &f = sys.ma57;
  void *keep = nullptr, *iwork = nullptr;
  bool kept = false;
  if (tryAllocZeroed(ctx, &keep, static_cast<uint64_t>(f.LKEEP), sizeof(int64_t)) == 0 &&
      tryAllocZeroed(ctx, &iwork, static_cast<uint64_t>(5 * n), sizeof(int64_t)) == 0) {
    int64_t *k2 = static_cast<int64_t *>(keep), *w2 = static_cast<int64_t *>(iwork);
    if (makeOrder(k2)) {
      // the pivot order is in KEEP(1..N): the analysis takes it as given
      int64_t icntl[LDL_ICNTL_LEN], info[LDL_INFO_LEN];
      double rinfo[LDL_RINFO_LEN];
      memcpy(icntl, sys.ICNTL, sizeof icntl);
      icntl[5] = 1;
      MA57AD(&n, &ne, irn, jcn, &f.LKEEP, k2, w2, icntl, info, rinfo);
      if (info[0] >= 0 && better(info, rinfo)) {
        kept = true;
        memcpy(f.KEEP, k2, sizeof(int64_t) * static_cast<size_t>(f.LKEEP));
        memcpy(f.IWORK, w2, sizeof(int64_t) * static_cast<size_t>(5 * n));
        memcpy(INFO, info, sizeof info);
        memcpy(RINFO, rinfo, sizeof rinfo);
      }
    }
  }
  freeBytes(&keep);
  freeBytes(&iwork);
  return kept;
}

// With leading variables marked as independent (see LDL_system), the analysis that eliminates
// them first (ma57_leading_order.cpp) replaces the usual one when it forecasts fewer operations
// and no front above kLeadingOrderLargestFront; the order is not made when a count known before
// its last step shows that it cannot forecast fewer. Otherwise the mark is dropped: later
// analyses of the system order as usual.
// The front bound: the marked systems factor without pivoting, whose elimination updates the
// fully summed rows pivot by pivot; in fronts of thousands that is slower than the blocked
// threshold elimination the usual order ends up in (dfl001, largest front 1298: 45% slower
// although the order forecasts 11% fewer operations).
constexpr int64_t kLeadingOrderLargestFront = 512;
// Whether an analysis with ordering choice 2 under the controls icntl tries that order.
bool leadingOrderDue(const LDL_system &sys, const int64_t *icntl) {
  return icntl[5] == 2 && icntl[6] == 3 && sys.leadingIndependent > 0;
}
// Returns whether the order was kept.
bool tryLeadingOrder(QBX_context *ctx, LDL_system &sys, int64_t n, int64_t ne, int32_t *irn, int32_t *jcn,
                     int64_t *INFO, double *RINFO) {
  const bool kept = tryGivenOrder(
      ctx, sys, n, ne, irn, jcn, INFO, RINFO,
      [&](int64_t *pos) {
        return ma57LeadingIndependentOrder(ctx, n, ne, irn, jcn, sys.leadingIndependent, RINFO[1], pos);
      },
      [&](const int64_t *info, const double *rinfo) {
        return rinfo[1] < RINFO[1] && info[6] <= kLeadingOrderLargestFront;
      });
  if (!kept) sys.leadingIndependent = 0;
  return kept;
}

// Nested dissection (ma57_dissection.cpp) in place of minimum degree on patterns whose
// minimum-degree factorization is expensive for their size (meshes); kept when it forecasts
// fewer operations and no more reals in the factors. The attempt (METIS and a second symbolic
// analysis) costs about as much as a few factorizations of such a pattern, and saves a fifth
// to a third of the operations of each: on the KKT matrix of a 2-D control problem with 1.5e6
// rows (1.1e4 forecast operations per entry) it took 2.7 s, of which METIS 1.9 s, and the
// factorizations of a whole solve (4 iterations) took 0.8 s less. Below the bound it pays back
// only after tens of factorizations of one pattern; a 3-D mesh passes it from about 2e4 rows.
constexpr double kDissectionOpsPerEntry = 3e4;
// Whether an analysis that may try nested dissection (canDissect) under the controls icntl tries
// it after a minimum-degree order of ne entries forecasting mdOps operations.
bool dissectionDue(const QBX_context *ctx, const int64_t *icntl, bool canDissect, int64_t ne, double mdOps) {
  const double bound = ctx->ldl.dissectionOpsPerEntry > 0.0 ? ctx->ldl.dissectionOpsPerEntry : kDissectionOpsPerEntry;
  return canDissect && icntl[5] == 2 && icntl[6] != 3 && ne > 0 && mdOps >= bound * static_cast<double>(ne);
}
// Returns whether the order was kept.
bool tryDissectionOrder(QBX_context *ctx, LDL_system &sys, int64_t n, int64_t ne, int32_t *irn, int32_t *jcn,
                        bool mergePairs, int64_t *INFO, double *RINFO) {
  const double mdOps = RINFO[1];
  const int64_t mdReals = INFO[4];
  return tryGivenOrder(
      ctx, sys, n, ne, irn, jcn, INFO, RINFO,
      [&](int64_t *pos) { return ma57DissectionOrder(ctx, n, ne, irn, jcn, mergePairs, pos); },
      [&](const int64_t *info, const double *rinfo) { return rinfo[1] < mdOps && info[4] <= mdReals; });
}

// Whether an analysis without a given order tries nested dissection, and on which graph (see
// ma57_dissection.cpp): a pattern whose rows are already paired is dissected as it is.
enum DissectionUse { kNoDissection, kDissection, kDissectionMergingPairs };

// The tail of KEEP that a fresh factorization alone reads, the slot of each entry and the
// permuted list (held entries 4N+42 on, N + NE words at least), narrowed to 32 bits in place
// (entry k to the bytes of word k/2, below every entry not yet read) and the block shortened to
// the head and the packed words: on a KKT pattern a quarter of the block. Nothing happens when
// a value does not fit.
void narrowKeepTail(QBX_context *ctx, LDL_ma57Arrays &f, int64_t held) {
  const int64_t head = 4 * f.N + 42, tail = held - head;
  if (tail <= 0) return;
  for (int64_t k = head; k < held; ++k)
    if (f.KEEP[k] < INT32_MIN || f.KEEP[k] > INT32_MAX) return;
  unsigned char *packed = reinterpret_cast<unsigned char *>(f.KEEP + head);
  for (int64_t k = 0; k < tail; ++k) {
    const int32_t v = static_cast<int32_t>(f.KEEP[head + k]);
    memcpy(packed + 4 * k, &v, sizeof v);
  }
  // marked before the shrink, which (as the trim before it) can only fail by the test switch that
  // fails the k-th allocation, ending the call with the block gone
  f.keepTailPacked = 1;
  f.keepHeld = head + (tail + 1) / 2;
  allocFactorIndexArray(ctx, &f.KEEP, static_cast<uint64_t>(f.keepHeld));
}

// Whether the analysis offered (LDL_ma57Offer) is what MA57AD would compute for this pattern and
// the system's controls now. The pattern is checked against the offer's entry map: entry k has a
// slot of the permuted list (0 when out of range) whose column's pivot variable and listed
// variable are its two indices; the same indices for every entry are the same pattern. The
// check's work arrays are taken without a jump; without them the offer does not fit.
bool offerFits(QBX_context *ctx, const LDL_system &sys, int64_t n, int64_t ne, const int32_t *irn,
               const int32_t *jcn) {
  const LDL_ma57Offer &o = ctx->ldl.offer;
  if (o.KEEP == nullptr || o.n != n || o.ne != ne || sys.ICNTL[5] != 2 || !ma57SameAnalysisControls(o.icntl, sys.ICNTL))
    return false;
  const int32_t *K = reinterpret_cast<const int32_t *>(o.KEEP);  // packed (ma57_analysis.cpp's layout)
  const int64_t sp = K[n + 1];
  const int32_t *pos = K, *lrow = K + n + 42, *slotOf = K + 4 * n + 42, *list = K + 4 * n + 42 + (n > ne ? n : ne);
  void *work = nullptr;
  if (sp < 0 || tryAllocZeroed(ctx, &work, static_cast<uint64_t>(n + sp), sizeof(int32_t)) != 0) return false;
  int32_t *pivotVar = static_cast<int32_t *>(work), *slotCol = pivotVar + n;
  for (int64_t i = 0; i < n; ++i) pivotVar[pos[i] - 1] = static_cast<int32_t>(i + 1);
  int64_t m = 0;
  for (int64_t c = 0; c < n && m <= sp; ++c)
    for (int64_t t = 0; t < lrow[c] && m < sp; ++t) slotCol[m++] = static_cast<int32_t>(c);
  bool fits = m == sp;
  for (int64_t k = 0; fits && k < ne; ++k) {
    const int32_t i = irn[k], j = jcn[k];
    const int64_t slot = slotOf[k];
    if ((i < j ? i : j) < 1 || (i > j ? i : j) > n) {
      fits = slot == 0;
      continue;
    }
    if (slot < 1 || slot > sp) {
      fits = false;
      break;
    }
    const int32_t a = pivotVar[slotCol[slot - 1]], b = list[slot - 1];
    fits = (i == a && j == b) || (i == b && j == a);
  }
  freeBytes(&work);
  return fits;
}

// Takes the offered analysis into the system's KEEP and IWORK (at the lengths MA57AD is given)
// and INFO/RINFO. Another system takes the blocks themselves and the offer ends (KEEP widened in
// place, from the last entry to the first, so that none is overwritten before it is read); the
// system that made the offer copies them, the offer staying for another.
void takeOffer(QBX_context *ctx, int sysIndex, int64_t n, int64_t *INFO, double *RINFO) {
  LDL_ma57Offer &o = ctx->ldl.offer;
  LDL_ma57Arrays &f = ctx->ldl.sys[sysIndex].ma57;
  o.taken += 1;
  memcpy(INFO, o.info, sizeof o.info);
  memcpy(RINFO, o.rinfo, sizeof o.rinfo);
  const int64_t keepLen = o.keepLen;
  if (o.owner != sysIndex) {
    freeFactorIndexArray(&f.KEEP);
    freeFactorIndexArray(&f.IWORK);
    f.KEEP = o.KEEP;
    f.IWORK = o.IWORK;
    o.KEEP = o.IWORK = nullptr;
    ma57DropOfferedAnalysis(ctx);
    allocFactorIndexArray(ctx, &f.KEEP, static_cast<uint64_t>(f.LKEEP));
    allocFactorIndexArray(ctx, &f.IWORK, static_cast<uint64_t>(5 * n));
    const unsigned char *packed = reinterpret_cast<const unsigned char *>(f.KEEP);
    for (int64_t k = keepLen - 1; k >= 0; --k) {
      int32_t v;
      memcpy(&v, packed + 4 * k, sizeof v);
      f.KEEP[k] = v;
    }
    return;
  }
  allocFactorIndexArray(ctx, &f.KEEP, static_cast<uint64_t>(f.LKEEP));
  allocFactorIndexArray(ctx, &f.IWORK, static_cast<uint64_t>(5 * n));
  const int32_t *packed = reinterpret_cast<const int32_t *>(o.KEEP);
  for (int64_t k = 0; k < keepLen; ++k) f.KEEP[k] = packed[k];
  memcpy(f.IWORK, o.IWORK, sizeof(int64_t) * static_cast<size_t>(n));
}

// FACT and IFACT sized from the forecasts INFO of an analysis of n rows and ne entries.
void sizeFactorArrays(QBX_context *ctx, LDL_ma57Arrays &f, int64_t n, int64_t ne, const int64_t *INFO) {
  int64_t e = 3 * n + 2 * ne + 1;
  int64_t lfact = e > 100000 ? e : 100000;
  int64_t lifact = e + e / 2 > 100000 ? e + e / 2 : 100000;
  if (lifact < INFO[9]) lifact = INFO[9] + INFO[9] / 4;
  if (lfact < INFO[8]) lfact = INFO[8] + INFO[8] / 4;
  // The factorization writes every entry of FACT and IFACT it reads, so they are taken without
  // the zero fill (at least 100000 entries each, most of a small solve's set-up otherwise).
  if (f.LFACT < lfact || f.FACT == nullptr) {
    allocDoubleArrayNoFill(ctx, &f.FACT, static_cast<uint64_t>(lfact));
    f.LFACT = lfact;
  }
  if (f.LIFACT < lifact || f.IFACT == nullptr) {
    allocFactorIndexArrayNoFill(ctx, &f.IFACT, static_cast<uint64_t>(lifact));
    f.LIFACT = lifact;
  }
}

// MA57AD on the given pattern with the system's KEEP and IWORK, then FACT and IFACT sized from
// the forecasts of the analysis. A minimum-degree analysis takes the analysis offered by another
// system when it fits (and drops one that does not).
int64_t analyse(QBX_context *ctx, int sysIndex, int64_t n, int64_t ne, int32_t *irn, int32_t *jcn,
                const int64_t *positions = nullptr, DissectionUse use = kDissectionMergingPairs) {
  LDL_system &sys = ctx->ldl.sys[sysIndex];
  LDL_ma57Arrays &f = sys.ma57;
  int64_t *INFO = ldlSystemInfo(ctx, sysIndex);
  double *RINFO = ldlSystemRinfo(ctx, sysIndex);
  f.keepPackedLen = 0;  // the analysis writes KEEP anew
  f.keepHeld = 0;
  ma57FreeFrontCache(&f.frontCache);  // the fronts of the last analysis
  f.keepTailPacked = 0;
  f.plainHeld = 0;
  f.LKEEP = 6 * n + 2 * ne + 42;
  bool offered = false;
  if (positions == nullptr && ctx->ldl.offer.KEEP != nullptr) {
    offered = !(ctx->ldl.offer.givenOrder != 0 && ctx->ldl.offer.owner == sysIndex) &&
              offerFits(ctx, sys, n, ne, irn, jcn);
    if (!offered && ctx->ldl.offer.owner != sysIndex) ma57DropOfferedAnalysis(ctx);
  }
  if (offered) {
    takeOffer(ctx, sysIndex, n, INFO, RINFO);
  } else {
    allocFactorIndexArray(ctx, &f.KEEP, static_cast<uint64_t>(f.LKEEP));
    allocFactorIndexArray(ctx, &f.IWORK, static_cast<uint64_t>(5 * (n > 0 ? n : 1)));
  }
  if (positions != nullptr) {
    // a given pivot order: ICNTL(6) = 1 for this analysis only
    for (int64_t i = 0; i < n; ++i) f.KEEP[i] = positions[i];
    const int64_t choice = sys.ICNTL[5];
    sys.ICNTL[5] = 1;
    MA57AD(&n, &ne, irn, jcn, &f.LKEEP, f.KEEP, f.IWORK, sys.ICNTL, INFO, RINFO);
    sys.ICNTL[5] = choice;
  } else {
    if (!offered) MA57AD(&n, &ne, irn, jcn, &f.LKEEP, f.KEEP, f.IWORK, sys.ICNTL, INFO, RINFO);
    const double mdOps = RINFO[1];
    const bool canDissect = use != kNoDissection;
    bool otherOrder = false;
    if (INFO[0] >= 0 && leadingOrderDue(sys, sys.ICNTL))
      otherOrder = tryLeadingOrder(ctx, sys, n, ne, irn, jcn, INFO, RINFO);
    if (INFO[0] >= 0 && dissectionDue(ctx, sys.ICNTL, canDissect, ne, mdOps))
      otherOrder = tryDissectionOrder(ctx, sys, n, ne, irn, jcn, use == kDissectionMergingPairs, INFO, RINFO);
    if (INFO[0] >= 0 && !otherOrder && sys.ICNTL[5] == 2) {
      f.plainHeld = 1;
      f.plainDissection = canDissect ? 1 : 0;
      f.plainOps = mdOps;
      memcpy(f.plainIcntl, sys.ICNTL, sizeof f.plainIcntl);
      memcpy(f.plainInfo, INFO, sizeof f.plainInfo);
      memcpy(f.plainRinfo, RINFO, sizeof f.plainRinfo);
    }
  }
  if (INFO[0] < 0) {
    // KEEP is unusable: a factorization or solve on this system reports N < 1 until the
    // next successful analysis
    f.N = 0;
    return INFO[0];
  }
  sizeFactorArrays(ctx, f, n, ne, INFO);
  // The work space is given up after FACT and IFACT are taken: of pages that the analysis
  // touched and freed, the factor's untouched part would otherwise hold some resident (a block
  // taken from a freed part of the heap), while given up last they are free for
  // ma57ReturnAnalysisWork.
  // The factorization and the solves use only the first N entries of IWORK (the pivot
  // sequence); the rest was the analysis's work space.
  allocFactorIndexArray(ctx, &f.IWORK, static_cast<uint64_t>(n > 0 ? n : 1));
  // Likewise KEEP beyond the permuted list: about a third of it on KKT patterns.
  f.N = n;
  f.NE = ne;
  const int64_t held = keepUsedLength(f);
  if (held > 0 && held < f.LKEEP) {
    allocFactorIndexArray(ctx, &f.KEEP, static_cast<uint64_t>(held));
    f.keepHeld = held;
  }
  if (sys.packKeepTail != 0 && held > 0 && held <= f.LKEEP) narrowKeepTail(ctx, f, held);
  return INFO[0];
}

void startAnalysis(LDL_ma57Arrays &f, int64_t n, int64_t ne) {
  f.N = n;
  f.NE = ne;
  f.retryCount = 0;
  f.factorIncomplete = 1;
  f.factorStamp = 0;
}

}  // namespace

int64_t ma57AnalyseSystem(QBX_context *ctx, int sysIndex, int64_t n, int64_t ne, const int32_t *irn,
                          const int32_t *jcn) {
  LDL_ma57Arrays &f = ctx->ldl.sys[sysIndex].ma57;
  startAnalysis(f, n, ne);
  uint64_t cne = ne > 0 ? static_cast<uint64_t>(ne) : 0;
  allocIntArray(ctx, &f.IRN, cne);
  allocIntArray(ctx, &f.JCN, cne);
  allocDoubleArray(ctx, &f.values, cne);
  if (ne > 0) {
    memcpy(f.IRN, irn, sizeof(int32_t) * ne);
    memcpy(f.JCN, jcn, sizeof(int32_t) * ne);
  }
  return analyse(ctx, sysIndex, n, ne, f.IRN, f.JCN);
}

bool ma57ReuseAnalysisUnder(QBX_context *ctx, int sysIndex, const int64_t *icntl) {
  LDL_system &sys = ctx->ldl.sys[sysIndex];
  LDL_ma57Arrays &f = sys.ma57;
  // the blocks as a new analysis holds them: KEEP trimmed (and its tail packed as asked), none
  // compacted or suspended
  if (f.plainHeld == 0 || f.N < 1 || f.KEEP == nullptr || f.keepPackedLen != 0 || f.keepHeld <= 0 ||
      (f.keepTailPacked != 0) != (sys.packKeepTail != 0) || f.KEEP[f.N + 2] > 0)
    return false;
  // MA57AD computes the same, and no other order is tried after it
  if (!ma57SameAnalysisControls(f.plainIcntl, icntl) || leadingOrderDue(sys, icntl) ||
      dissectionDue(ctx, icntl, f.plainDissection != 0, f.NE, f.plainOps))
    return false;
  // what the analysis sets besides KEEP: the counts of the factorizations, the fronts, INFO and
  // RINFO, the factor arrays' sizes (the pivot positions in KEEP(1..N) are as it left them: a
  // completed factorization writes them back)
  startAnalysis(f, f.N, f.NE);
  ma57FreeFrontCache(&f.frontCache);
  memcpy(ldlSystemInfo(ctx, sysIndex), f.plainInfo, sizeof f.plainInfo);
  memcpy(ldlSystemRinfo(ctx, sysIndex), f.plainRinfo, sizeof f.plainRinfo);
  sizeFactorArrays(ctx, f, f.N, f.NE, f.plainInfo);
  return true;
}

namespace {

int64_t analysePattern(QBX_context *ctx, int sysIndex, int64_t n, int64_t ne, int32_t *irn, int32_t *jcn,
                       DissectionUse use) {
  LDL_ma57Arrays &f = ctx->ldl.sys[sysIndex].ma57;
  startAnalysis(f, n, ne);
  // nothing of a copying analysis is needed any more
  freeIntArray(&f.IRN);
  freeIntArray(&f.JCN);
  freeDoubleArray(&f.values);
  return analyse(ctx, sysIndex, n, ne, irn, jcn, nullptr, use);
}

}  // namespace

int64_t ma57AnalysePattern(QBX_context *ctx, int sysIndex, int64_t n, int64_t ne, int32_t *irn, int32_t *jcn) {
  return analysePattern(ctx, sysIndex, n, ne, irn, jcn, kDissectionMergingPairs);
}

namespace {

// Whether the system's analysis can be offered: KEEP and IWORK held unpacked, the order and entry
// count and every used KEEP value within 32 bits (the offer holds KEEP as 32-bit integers).
// *held gets the used length of KEEP.
bool offerable(const LDL_ma57Arrays &f, int64_t *held) {
  if (f.KEEP == nullptr || f.IWORK == nullptr || f.keepTailPacked != 0 || f.keepPackedLen != 0) return false;
  if (f.N < 1 || f.N > INT32_MAX || f.NE < 0 || f.NE > INT32_MAX) return false;
  *held = keepUsedLength(f);
  for (int64_t k = 0; k < *held; ++k)
    if (f.KEEP[k] < INT32_MIN || f.KEEP[k] > INT32_MAX) return false;
  return true;
}

// The offer's description of the system's analysis (its arrays are set by the caller).
void describeOffer(QBX_context *ctx, int sysIndex, int64_t held, int32_t givenOrder) {
  const LDL_system &sys = ctx->ldl.sys[sysIndex];
  LDL_ma57Offer &o = ctx->ldl.offer;
  o.owner = sysIndex;
  o.givenOrder = givenOrder;
  o.n = sys.ma57.N;
  o.ne = sys.ma57.NE;
  o.keepLen = held;
  memcpy(o.icntl, sys.ICNTL, sizeof o.icntl);
  memcpy(o.info, ldlSystemInfo(ctx, sysIndex), sizeof o.info);
  memcpy(o.rinfo, ldlSystemRinfo(ctx, sysIndex), sizeof o.rinfo);
}

// Offers the system's analysis, just made by MA57AD alone with ordering choice 2 and about to be
// replaced, to the next analysis of another system: its KEEP and IWORK blocks move to the offer,
// KEEP narrowed to 32 bits in place (entry k to bytes 4k..4k+3, below every entry not yet read)
// and shortened to half (held while the system factors, it would raise the peak by its size).
// Nothing is offered when a value does not fit.
void offerAnalysis(QBX_context *ctx, int sysIndex) {
  LDL_system &sys = ctx->ldl.sys[sysIndex];
  LDL_ma57Arrays &f = sys.ma57;
  LDL_ma57Offer &o = ctx->ldl.offer;
  ma57DropOfferedAnalysis(ctx);
  // the leading-variable order is the only step after MA57AD of such an analysis
  if (sys.ICNTL[5] != 2 || (sys.ICNTL[6] == 3 && sys.leadingIndependent > 0)) return;
  int64_t held = 0;
  if (!offerable(f, &held)) return;
  describeOffer(ctx, sysIndex, held, 0);
  o.IWORK = f.IWORK;
  f.IWORK = nullptr;
  o.KEEP = f.KEEP;  // the offer stands while KEEP is held (a failed shrink takes the block)
  f.KEEP = nullptr;
  unsigned char *packed = reinterpret_cast<unsigned char *>(o.KEEP);
  for (int64_t k = 0; k < held; ++k) {
    const int32_t v = static_cast<int32_t>(o.KEEP[k]);
    memcpy(packed + 4 * k, &v, sizeof v);
  }
  allocFactorIndexArray(ctx, &o.KEEP, static_cast<uint64_t>((held + 1) / 2));
}

// Offers a copy of the system's paired analysis, just made and kept, in place of the plain one
// offered on the way (same layout: KEEP as 32-bit integers, the first N entries of IWORK): the
// other system's matrix of this pattern then factors in the order that forecasts less work
// without ordering it again. Nothing is offered (and the plain offer is dropped) when a value
// does not fit or a copy cannot be taken.
void offerKeptAnalysis(QBX_context *ctx, int sysIndex) {
  LDL_system &sys = ctx->ldl.sys[sysIndex];
  LDL_ma57Arrays &f = sys.ma57;
  LDL_ma57Offer &o = ctx->ldl.offer;
  ma57DropOfferedAnalysis(ctx);
  int64_t held = 0;
  if (!offerable(f, &held)) return;
  const int64_t n = f.N;
  void *keep = nullptr, *iwork = nullptr;
  if (tryAllocZeroed(ctx, &keep, static_cast<uint64_t>((held + 1) / 2), sizeof(int64_t)) != 0) return;
  if (tryAllocZeroed(ctx, &iwork, static_cast<uint64_t>(n), sizeof(int64_t)) != 0) {
    freeBytes(&keep);
    return;
  }
  int32_t *packed = static_cast<int32_t *>(keep);
  for (int64_t k = 0; k < held; ++k) packed[k] = static_cast<int32_t>(f.KEEP[k]);
  memcpy(iwork, f.IWORK, sizeof(int64_t) * static_cast<size_t>(n));
  describeOffer(ctx, sysIndex, held, 1);
  o.KEEP = static_cast<int64_t *>(keep);
  o.IWORK = static_cast<int64_t *>(iwork);
}

}  // namespace

void ma57DropOfferedAnalysis(QBX_context *ctx) {
  LDL_ma57Offer &o = ctx->ldl.offer;
  freeFactorIndexArray(&o.KEEP);
  freeFactorIndexArray(&o.IWORK);
  o.n = o.ne = o.keepLen = 0;
}

namespace {

int64_t analysePairingRows(QBX_context *ctx, int sysIndex, int64_t n, int64_t ne, int32_t *irn, int32_t *jcn,
                           const double *values, int64_t firstPaired, double growthLimit) {
  // the plain order only sets the bound on the paired one's work; it is made again, dissection
  // tried, when the paired order is not kept (below)
  const int64_t status = analysePattern(ctx, sysIndex, n, ne, irn, jcn, kNoDissection);
  if (status < 0 || firstPaired <= 0 || firstPaired >= n || n > INT32_MAX) return status;
  LDL_system &sys = ctx->ldl.sys[sysIndex];
  LDL_ma57Arrays &f = sys.ma57;
  double *RINFO = ldlSystemRinfo(ctx, sysIndex);
  const double plainOps = RINFO[0] + RINFO[1];
  const int64_t plainLfact = f.LFACT, plainLifact = f.LIFACT;
  // work: partner, node, positions of the nodes, the new positions, the first position of each
  // node (N each), then the pattern of the paired matrix (two 32-bit indices per entry)
  allocFactorIndexArray(ctx, &f.orderWork, static_cast<uint64_t>(5 * n + ne + 1));
  int64_t *partner = f.orderWork, *node = partner + n, *nodePos = partner + 2 * n, *newPos = partner + 3 * n;
  int64_t *firstAt = partner + 4 * n;
  int32_t *pirn = reinterpret_cast<int32_t *>(partner + 5 * n), *pjcn = pirn + ne;
  for (int64_t i = 0; i < n; ++i) partner[i] = -1;
  // each constraint row takes its largest unpaired primal neighbour (rows in order, first
  // largest entry on ties)
  {
    double *best = reinterpret_cast<double *>(newPos);
    for (int64_t i = 0; i < n; ++i) best[i] = -1.0;
    int64_t *cand = nodePos;
    for (int64_t i = 0; i < n; ++i) cand[i] = -1;
    for (int64_t k = 0; k < ne; ++k) {
      const int64_t i = irn[k] - 1, j = jcn[k] - 1;
      if (i < 0 || j < 0 || i >= n || j >= n || (i >= firstPaired) == (j >= firstPaired)) continue;
      const int64_t row = i >= firstPaired ? i : j, col = i >= firstPaired ? j : i;
      const double v = fabs(values[k]);
      if (v > best[row]) {
        best[row] = v;
        cand[row] = col;
      }
    }
    // a primal row already taken passes the constraint row by: it stays unpaired
    for (int64_t r = firstPaired; r < n; ++r) {
      const int64_t c = cand[r];
      if (c < 0 || best[r] <= 0.0 || partner[c] >= 0) continue;
      partner[c] = r;
      partner[r] = c;
    }
  }
  int64_t nn = 0;
  for (int64_t i = 0; i < n; ++i)
    if (partner[i] < 0 || partner[i] > i) node[i] = nn++;
  for (int64_t i = 0; i < n; ++i)
    if (partner[i] >= 0 && partner[i] < i) node[i] = node[partner[i]];
  if (nn == n) {
    freeFactorIndexArray(&f.orderWork);
    return status;
  }
  for (int64_t k = 0; k < ne; ++k) {
    const int64_t i = irn[k] - 1, j = jcn[k] - 1;
    const bool in = i >= 0 && j >= 0 && i < n && j < n;
    pirn[k] = in ? static_cast<int32_t>(node[i] + 1) : 0;
    pjcn[k] = in ? static_cast<int32_t>(node[j] + 1) : 0;
  }
  // the plain analysis is replaced from here on
  if (sys.offerPlainAnalysis != 0) offerAnalysis(ctx, sysIndex);
  // minimum degree on the paired matrix (into this system's arrays, replaced below)
  int64_t pst = analysePattern(ctx, sysIndex, nn, ne, pirn, pjcn, kDissection);
  if (pst >= 0) {
    for (int64_t i = 0; i < nn; ++i) nodePos[i] = f.KEEP[i];
    // a pair takes two consecutive positions, the primal row first
    for (int64_t p = 0; p < nn; ++p) firstAt[p] = 0;
    for (int64_t i = 0; i < n; ++i) firstAt[nodePos[node[i]] - 1] += 1;
    int64_t run = 1;
    for (int64_t p = 0; p < nn; ++p) {
      const int64_t c = firstAt[p];
      firstAt[p] = run;
      run += c;
    }
    for (int64_t i = 0; i < n; ++i) {
      if (partner[i] >= 0 && i >= firstPaired) continue;
      newPos[i] = firstAt[nodePos[node[i]] - 1]++;
      if (partner[i] >= 0) newPos[partner[i]] = firstAt[nodePos[node[i]] - 1]++;
    }
    pst = analyse(ctx, sysIndex, n, ne, irn, jcn, newPos);
  }
  freeFactorIndexArray(&f.orderWork);
  f.N = n;
  f.NE = ne;
  if (pst >= 0 && RINFO[0] + RINFO[1] <= growthLimit * plainOps) {
    // the other system is offered the paired order where it forecasts less work than the plain
    if (sys.offerPlainAnalysis != 0 && RINFO[0] + RINFO[1] < plainOps) offerKeptAnalysis(ctx, sysIndex);
    return pst;
  }
  const int64_t again = ma57AnalysePattern(ctx, sysIndex, n, ne, irn, jcn);
  // the factor arrays as the minimum-degree analysis alone sized them
  if (f.LFACT != plainLfact) {
    allocDoubleArray(ctx, &f.FACT, static_cast<uint64_t>(plainLfact));
    f.LFACT = plainLfact;
  }
  if (f.LIFACT != plainLifact) {
    allocFactorIndexArray(ctx, &f.IFACT, static_cast<uint64_t>(plainLifact));
    f.LIFACT = plainLifact;
  }
  return again;
}

}  // namespace

int64_t ma57AnalysePairingRows(QBX_context *ctx, int sysIndex, int64_t n, int64_t ne, int32_t *irn, int32_t *jcn,
                               const double *values, int64_t firstPaired, double growthLimit) {
  const int64_t status = analysePairingRows(ctx, sysIndex, n, ne, irn, jcn, values, firstPaired, growthLimit);
  // whichever order it kept depends on the values too: a new analysis is not decided by the
  // controls alone (ma57ReuseAnalysisUnder)
  ctx->ldl.sys[sysIndex].ma57.plainHeld = 0;
  return status;
}

int64_t ma57FactorSystem(QBX_context *ctx, int sysIndex) {
  return ma57FactorValues(ctx, sysIndex, ctx->ldl.sys[sysIndex].ma57.values);
}

int64_t ma57FactorValues(QBX_context *ctx, int sysIndex, const double *values) {
  const bool barrier = sysIndex == LDL_SYS_BARRIER_AUG || sysIndex == LDL_SYS_BARRIER_KKT;
  MA57_growthRules rules;
  // the active-set KKT system grows without the retry rules
  rules.retryRules = sysIndex != LDL_SYS_ACTIVE_KKT;
  rules.alwaysGrow = 0;
  rules.switchPivoting = barrier;
  rules.warningsComplete = 0;
  return ma57FactorGrowing(ctx, sysIndex, values, rules, nullptr);
}

int64_t ma57FactorGrowing(QBX_context *ctx, int sysIndex, const double *values, const MA57_growthRules &rules,
                          int *calls) {
  LDL_system &sys = ctx->ldl.sys[sysIndex];
  LDL_ma57Arrays &f = sys.ma57;
  int64_t *INFO = ldlSystemInfo(ctx, sysIndex);
  double *RINFO = ldlSystemRinfo(ctx, sysIndex);
  const int64_t div = growDivisor(ctx);
  expandAnalysis(ctx, f);
  f.factorIncomplete = 1;
  f.factorStamp = ++ctx->ldl.factorStampCounter;
  if (calls != nullptr) *calls = 0;
  for (;;) {
    if (calls != nullptr) ++*calls;
    MA57BD(&f.N, &f.NE, values, f.FACT, &f.LFACT, f.IFACT, &f.LIFACT, &f.LKEEP, f.KEEP, f.IWORK,
           sys.ICNTL, sys.CNTL, INFO, RINFO, ctx, f.keepTailPacked != 0, &f.frontCache);
    int64_t st = INFO[0];
    if (st == -3 || st == 10) {
      if (rules.retryRules) {
        ++f.retryCount;
        // repeated shortage: accept smaller pivots (less fill from delays), then static pivots
        if (f.retryCount == 2 && sys.CNTL[0] > 1e-10) sys.CNTL[0] = 1e-10;
        if (f.retryCount == 5 && sys.CNTL[0] > 1e-12) sys.CNTL[0] = 1e-12;
        if (st == 10 && f.retryCount == 10) {
          sys.ICNTL[7] = 0;
          sys.CNTL[3] = 1.1102230246251565e-16;
          continue;
        }
        if (st == -3 && f.retryCount == 11) {
          sys.CNTL[3] = 1.1102230246251565e-16;
          continue;
        }
      }
      int64_t m = f.LFACT;
      if (st == -3 && INFO[16] > m) m = INFO[16];
      int64_t lnew = m + m / div;
      if (lnew <= f.LFACT) {
        // nothing to grow: run again with the changed controls
        if (rules.retryRules && !rules.alwaysGrow) continue;
        lnew = f.LFACT + 1;
      }
      allocDoubleArray(ctx, &f.FACT, static_cast<uint64_t>(lnew));
      int64_t ic = 0, old = f.LFACT, dummy = 0;
      int64_t info2[40];
      MA57ED(&f.N, &ic, f.KEEP, f.FACT, &old, f.FACT, &lnew, f.IFACT, &f.LIFACT, f.IFACT, &dummy, info2);
      f.LFACT = lnew;
      continue;
    }
    if (st == -4 || st == 11) {
      int64_t m = f.LIFACT;
      if (st == -4 && INFO[17] > m) m = INFO[17];
      int64_t lnew = m + m / div;
      if (lnew <= f.LIFACT) lnew = f.LIFACT + 1;
      allocFactorIndexArray(ctx, &f.IFACT, static_cast<uint64_t>(lnew));
      int64_t ic = 1, old = f.LIFACT, dummy = 0;
      int64_t info2[40];
      MA57ED(&f.N, &ic, f.KEEP, f.FACT, &f.LFACT, f.FACT, &dummy, f.IFACT, &old, f.IFACT, &lnew, info2);
      f.LIFACT = lnew;
      continue;
    }
    if (rules.switchPivoting && sys.ICNTL[6] == 3 && (st == -5 || st == -6)) {
      // no pivoting failed on this matrix: switch threshold pivoting on and factor again
      sys.ICNTL[6] = 1;
      if (sys.CNTL[0] < 1e-15) sys.CNTL[0] = 1e-15;
      continue;
    }
    if (rules.warningsComplete)
      f.factorIncomplete = (st >= 0 && st != MA57_STOPPED_AT_NEG_LIMIT) ? 0 : 1;
    else
      f.factorIncomplete = (st == 0 || st == 4) ? 0 : 1;
    return st;
  }
}

// Work of about 8 MiB and more: below it the heap's top is trimmed by glibc as it is.
constexpr uint64_t kReturnAnalysisWorkBytes = 8u << 20;

void ma57ReturnAnalysisWork(int64_t n, int64_t ne) {
  const uint64_t words = 11 * static_cast<uint64_t>(n > 0 ? n : 0) + 2 * static_cast<uint64_t>(ne > 0 ? ne : 0);
  if (words * sizeof(int64_t) >= kReturnAnalysisWorkBytes) malloc_trim(0);
}

int64_t ma57SolveSystem(QBX_context *ctx, int sysIndex, int64_t job, int64_t nrhs, double *rhs) {
  LDL_system &sys = ctx->ldl.sys[sysIndex];
  LDL_ma57Arrays &f = sys.ma57;
  int64_t *INFO = ldlSystemInfo(ctx, sysIndex);
  // The solve reads the factors alone: an analysis held compacted stays so, and IWORK is only
  // its integer work.
  if (f.keepPackedLen > 0 && f.KEEP == nullptr) expandAnalysis(ctx, f);  // refuses the solve
  if (f.IWORK == nullptr) allocFactorIndexArray(ctx, &f.IWORK, static_cast<uint64_t>(f.N > 0 ? f.N : 1));
  int64_t lw = f.N * (nrhs > 0 ? nrhs : 1);
  if (ctx->ldl.LW < lw) {
    allocDoubleArray(ctx, &ctx->ldl.W, static_cast<uint64_t>(lw));
    ctx->ldl.LW = lw;
  }
  MA57CD(&job, &f.N, f.FACT, &f.LFACT, f.IFACT, &f.LIFACT, &nrhs, rhs, &f.N, ctx->ldl.W, &ctx->ldl.LW,
         f.IWORK, sys.ICNTL, INFO, ctx);
  return INFO[0];
}
