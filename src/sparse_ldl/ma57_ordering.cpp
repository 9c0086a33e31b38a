// Approximate minimum degree ordering on the quotient graph, run in caller-provided workspace.
//
// The graph (both triangles, no diagonal, no duplicates) sits in iw[0..pfree-1] with pe[i] the
// start and len[i] the length of variable i's list. The ordering keeps elements and
// supervariables in the same storage: a variable's list holds its adjacent elements first
// (elen[i] of them) and then its adjacent variables; an element's list holds its variables.
// Degrees are approximate external degrees; indistinguishable variables are merged by hashing;
// elements whose pattern lies inside the new element are absorbed (aggressive absorption).
//
// Results, for every variable i:
//   elen[i] <= -2  : i is the principal variable of an element; its front order is -elen[i]-2,
//                    nv[i] the number of variables eliminated with it, and pe[i] = -(parent)-2
//                    or -1 for a root of the elimination tree;
//   elen[i] == -1  : i was merged into another variable or element; pe[i] = -(that one)-2.
//
// Dense rows. With a threshold, a variable whose degree reaches it is parked in the last degree
// list (index n-1) and takes no part in the elimination: degree[i] == n marks one known to be
// full (adjacent to every other variable left), degree[i] > n one that is merely dense. When
// nothing but parked variables is left, either all of them are full and they are eliminated
// together as one last element, or a pass recomputes their degrees exactly within the remaining
// matrix: the full ones stay parked, the others return to the ordinary lists, a new threshold is
// taken from the new degrees and the elimination resumes. The return value counts the passes.
//
// Variables with very long lists keep them in a side region at the end of the graph area when
// there is room (see LongLists); the ordering is the same either way, only its cost differs.
//
// Variables whose degree is not kept (every variable under a given order, the parked ones
// otherwise) need the degree update's pass over their elements only to drop the absorbed ones;
// their lists lose just those (see Absorbed). The ordering is the same either way.
//
// Mean fill. On large patterns without dense rows (n >= kMeanFillMinOrder) the lists are keyed
// by an estimate of the fill that eliminating a variable creates, per variable of its
// supervariable, instead of by its degree: with external degree d, weight w and c the weight of
// the other variables of the newest element next to it (a clique already),
//   (d (d-1) - c (c-1)) / 2 / w.
// The degrees are kept as before (they feed the updates and the forecasts of the fronts); only
// the pivot choice differs. Minimum degree picks among equal degrees blindly, and on meshes its
// factorization work grows about as n^1.6; the fill estimate prefers the pivots whose neighbours
// are already joined. On the KKT matrix of a 2-D control problem it cuts the forecast operations
// by 18% at 1.5e5 rows and 28% at 1.5e6 (fewer than METIS nested dissection gives there), and the
// factor reals by 6% and 12%. Smaller patterns keep the degree order: their factorizations cost
// little next to the ordering, and their pivot sequences (and results) stay as they were.
#include "sparse_ldl/ma57_internal.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace {

constexpr int64_t kEmpty = -1;
inline int64_t flip(int64_t x) { return -x - 2; }

// Resets the marker counter when it would pass its bound.
template <class I>
int64_t clearFlag(int64_t wflg, int64_t wbig, I *w, int64_t n) {
  if (wflg < 2 || wflg >= wbig) {
    for (int64_t x = 0; x < n; ++x)
      if (w[x] != 0) w[x] = 1;
    wflg = 2;
  }
  return wflg;
}

// Long adjacency lists. A variable adjacent to a large share of the others (a dense row) sits in
// the new element of almost every pivot, and scanning its whole variable list at each of those
// pivots makes the ordering quadratic. Variables whose list is longer than a bound therefore keep
// their variable list in a side region (carved from the unused tail of the graph area), together
// with the sums that the degree update reads: the weight (sum of supervariable sizes) and the
// index sum of the variables still listed, and their count. The pairs that leave a long list when
// both ends join the new element are found from the other end (a short list, scanned anyway, or
// the list of long neighbours of a long variable), so the sums stay exact; the entries themselves
// are dropped lazily, when the list is next walked. The order of the list (its rotation at each
// update included) is kept by a circular start position, so every list reads exactly as it would
// if it had been kept in the graph area. In the graph area a long variable keeps its elements and
// the length its full list would have, so compactions see the same lengths.
struct LongLists {
  bool on = false;
  int64_t bound = 0;  // a live variable is long while its list length exceeds the bound
  int64_t count = 0;
  int64_t *ids = nullptr;      // [count] the long variables, increasing
  int64_t *first = nullptr;    // [count] region of the side list in buf
  int64_t *end = nullptr;      // [count]
  int64_t *start = nullptr;    // [count] first entry in list order (circular)
  int64_t *alive = nullptr;    // [count] slots not yet dropped
  int64_t *cnt = nullptr;      // [count] variables in the list
  int64_t *weight = nullptr;   // [count] sum of their supervariable sizes
  int64_t *idsum = nullptr;    // [count] sum of their indices (as unsigned, wrapping)
  int64_t *llFirst = nullptr;  // [count] list of long neighbours: start and count
  int64_t *llCount = nullptr;  // [count]
  int64_t *buf = nullptr;      // side lists, -1 marks a dropped slot
  int64_t *ll = nullptr;       // long-neighbour lists
  int64_t *slot = nullptr;     // [n] index in ids of each long variable (a block of its own)

  int64_t index(int64_t v) const { return slot[v]; }
  void dropPair(int64_t k, int64_t v, int64_t size) {
    weight[k] -= size;
    idsum[k] = static_cast<int64_t>(static_cast<uint64_t>(idsum[k]) - static_cast<uint64_t>(v));
    --cnt[k];
  }
  bool inLongNeighbours(int64_t k, int64_t v) const {
    for (int64_t q = llFirst[k]; q < llFirst[k] + llCount[k]; ++q)
      if (ll[q] == v) return true;
    return false;
  }
  void removeLongNeighbour(int64_t k, int64_t v) {
    for (int64_t q = llFirst[k]; q < llFirst[k] + llCount[k]; ++q)
      if (ll[q] == v) {
        ll[q] = ll[llFirst[k] + --llCount[k]];
        return;
      }
  }
  int64_t nextSlot(int64_t k, int64_t s) const { return s + 1 == end[k] ? first[k] : s + 1; }
};

// The elements the degree update absorbs (|Le \ Lme| = 0) and the variables of Lme whose
// element lists it must change although their degree is not kept. The |Le \ Lme| pass notes
// the elements whose count falls to zero and marks the lists holding an element absorbed
// before (w 0: walked in full). Once it ends the noted elements are absorbed at once (the
// degree update would absorb each at its first variable and pass over it at the others, adding
// nothing to their degrees and hashes) and the variables of each, all in Lme, are marked:
// their lists lose just the noted elements. An element stands at most once in a list (it
// enters the lists of its variables once, when it is made).
//
// Under a given order no degree or hash of the update is read: the counts serve only to find the
// elements that lie inside Lme, and on an LP with dense rows the pass over every element list of
// Lme (hundreds of elements each) is most of the ordering's cost. The pivots test instead the
// elements registered under the variables of Lme: each element is registered under one of its
// variables when it is made (the one with the fewest elements), and stays there until it is
// absorbed (no variables merge under a given order). An element lies inside Lme when none of its
// variables is outside (nv > 0), which is when its count would reach zero. The only absorbed
// elements in the lists of Lme are the pivot's own, absorbed while Lme is formed, and the lists
// that hold one are noted then (walked in full, as the pass would find them). So the notes, marks
// and lists are those of the pass; the counts it would leave in w for the other elements are not
// read again.
struct Absorbed {
  int64_t cap = 0;             // room for notes: n, or 0 without a block (every list walked)
  int64_t *emptied = nullptr;  // [cap] elements whose count fell to zero in this pass
  char *mark = nullptr;        // [cap] 0: list unchanged, 1: loses noted elements, 2: walked
  int64_t count = 0;
  bool overflow = false;  // more than cap notes (an element counted from zero twice): all walked
  int64_t *firstOf = nullptr;      // [cap] first element registered under each variable, or -1
  int64_t *nextOf = nullptr;       // [cap] next element registered under the same variable, or -1
  int64_t *metAbsorbed = nullptr;  // [cap] last pivot that absorbed an element of its list

  void registerElement(int64_t e, int64_t v) {
    nextOf[e] = firstOf[v];
    firstOf[v] = e;
  }
  // Notes the live elements registered under v that lie inside Lme, dropping the absorbed ones
  // (pe < 0) from v's registrations.
  template <class I>
  void noteInside(int64_t v, const I *pe, const I *len, const I *iw, const I *nv) {
    int64_t *link = &firstOf[v];
    while (*link != kEmpty) {
      const int64_t e = *link;
      if (pe[e] < 0) {
        *link = nextOf[e];
        continue;
      }
      const I *le = iw + pe[e];
      bool inside = true;
      for (int64_t q = 0; q < len[e] && inside; ++q) inside = nv[le[q]] <= 0;
      if (inside) emptied[count++] = e;
      link = &nextOf[e];
    }
  }

  // The |Le \ Lme| pass over the element list of one variable of Lme (weight nvi): w[e] loses
  // nvi (or starts from degree[e] - nvi), and an element whose count falls to zero is noted.
  // Returns whether the list holds an element absorbed before (w 0). Not inlined, and the notes'
  // state held in locals: inside the ordering the loop's values do not all fit in registers.
  template <class I>
  __attribute__((noinline)) bool countList(const I *list, int64_t eln, int64_t nvi, int64_t wflg, I *w,
                                           const I *degree) {
    const int64_t wnvi = wflg - nvi;
    int64_t *const notes = emptied;
    int64_t noted = count;
    bool over = overflow, deadSeen = false;
    for (int64_t p = 0; p < eln; ++p) {
      const int64_t e = list[p];
      int64_t we = w[e];
      bool zero = false;
      if (we >= wflg) {
        we -= nvi;
        zero = we <= wflg && we + nvi > wflg;
      } else if (we != 0) {
        we = degree[e] + wnvi;
        zero = we <= wflg;
      } else {
        deadSeen = true;
      }
      w[e] = we;
      if (zero) {
        if (noted < cap)
          notes[noted++] = e;
        else
          over = true;
      }
    }
    count = noted;
    overflow = over;
    return deadSeen;
  }
};

// Largest number of noted elements that a marked list drops by searching for each of them;
// more and the list is walked.
constexpr int64_t kAbsorbedBySearch = 4;
// Smallest mean length of the unkept element lists per variable of Lme for which a pivot
// tracks the absorbed elements (below it every list is walked).
constexpr int64_t kTrackedListLength = 16;

}  // namespace

// Dense-row threshold from the first moments of a set of degrees (weights w, sums of w*d and
// w*d^2); n when there is none.
static int64_t thresholdFromMoments(int64_t n, double weight, double sum, double sumsq) {
  if (weight <= 0.0) return n;
  double mu = sum / weight;
  double sigma = sqrt(fabs(sumsq / weight - mu * mu));
  if (mu >= sigma) return n;
  const double c = 0.009999999776482582;  // 0.01 held in single precision
  double r = sigma / (c + mu);
  double t = 9.0 * mu + 1.0 + 0.5 * sigma * r * sqrt(r) + 2.0 * mu * mu / (c + sigma);
  if (!(t < static_cast<double>(n))) return n;
  int64_t ti = static_cast<int64_t>(t);
  if (ti <= 0) return n;
  return ti;
}

// Dense-row threshold from the mean and spread of the list lengths of the non-empty variables;
// returns n when there is none.
int64_t ma57DenseThreshold(int64_t n, const int64_t *len) {
  double sum = 0.0, sumsq = 0.0, count = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    if (len[i] == 0) continue;
    double d = static_cast<double>(len[i]);
    sum += d;
    sumsq += d * d;
    count += 1.0;
  }
  return thresholdFromMoments(n, count, sum, sumsq);
}

namespace {

// The ordering on arrays of I. The graph area iw holds iwlen 64-bit words whatever I is (the
// side region of the long lists is carved from its last words, below which the iwlen entries of
// I lie).
template <class I>
int64_t amdOrder(int64_t n, I *pe, I *iw, I *len, int64_t iwlen, int64_t pfree, I *nv, I *next, I *last, I *head,
                 I *elen, I *degree, I *w, int64_t denseThreshold, const I *givenOrder, int64_t *compressions) {
  const int64_t hmod = n > 1 ? n - 1 : 1;
  const int64_t wbig = 2139062143 - n;
  const int64_t kFull = n;  // degree mark of a parked variable known to be full
  int64_t threshold = denseThreshold;
  int64_t wflg = 2, mindeg = 0, nel = 0, lemax = 0, ncmpa = 0, densePasses = 0;
  int64_t orderCursor = 0;  // next position of the given order (forced-order mode)
  // With a given order no degree lists and no supervariable detection are kept, so that the
  // order may live in the array of the list heads.
  const bool forced = givenOrder != nullptr;

  int64_t nonEmpty = 0;
  for (int64_t i = 0; i < n; ++i)
    if (len[i] > 0) ++nonEmpty;

  // The list of each variable under mean fill (see the head of the file); without the block the
  // degree order stays. Estimates of n/2 and more are compressed by a square root so that the
  // large ones (the last pivots) keep their order within the n lists.
  I *fillList = nullptr;
  if (!forced && threshold >= n && n >= kMeanFillMinOrder)
    fillList = static_cast<I *>(malloc(sizeof(I) * static_cast<size_t>(n)));
  // Degrees go unkept under a given order and for parked variables (a threshold below n).
  Absorbed absorbed;
  void *absorbedBlock = nullptr;
  if (forced || threshold < n) {
    // the notes, and under a given order the registrations
    const int64_t words = forced ? 4 : 1;
    absorbedBlock = malloc((sizeof(int64_t) * static_cast<size_t>(words) + 1) * static_cast<size_t>(n));
    if (absorbedBlock != nullptr) {
      absorbed.cap = n;
      absorbed.emptied = static_cast<int64_t *>(absorbedBlock);
      absorbed.mark = reinterpret_cast<char *>(absorbed.emptied + words * n);
      memset(absorbed.mark, 0, static_cast<size_t>(n));
      if (forced) {
        absorbed.firstOf = absorbed.emptied + n;
        absorbed.nextOf = absorbed.firstOf + n;
        absorbed.metAbsorbed = absorbed.nextOf + n;
        for (int64_t i = 0; i < n; ++i) absorbed.firstOf[i] = absorbed.metAbsorbed[i] = kEmpty;
      }
    }
  }
  const int64_t fillHalf = n / 2;
  auto meanFillList = [&](int64_t d, int64_t c, int64_t wgt) {
    if (c > d) c = d;
    const int64_t score = (d * (d - 1) - c * (c - 1)) / 2 / wgt;
    const int64_t list =
        score < fillHalf ? score : fillHalf + static_cast<int64_t>(sqrt(static_cast<double>(score - fillHalf)));
    return list < n - 1 ? list : n - 1;
  };

  for (int64_t i = 0; i < n; ++i) {
    if (!forced) head[i] = kEmpty;
    next[i] = kEmpty;
    last[i] = kEmpty;
    nv[i] = 1;
    w[i] = 1;
    elen[i] = 0;
    degree[i] = len[i];
  }
  // Empty variables are roots of their own; dense ones wait in the last list.
  for (int64_t i = 0; i < n; ++i) {
    if (len[i] == 0) {
      elen[i] = flip(1);
      pe[i] = kEmpty;
      w[i] = 0;
      ++nel;
      continue;
    }
    if (forced) continue;
    int64_t deg = len[i];
    int64_t list = deg;
    if (fillList != nullptr) list = fillList[i] = meanFillList(deg, 0, 1);
    if (threshold < n && (deg + 1 >= threshold || deg + 1 >= nonEmpty)) {
      degree[i] = deg + 1 >= nonEmpty ? kFull : n + 1 + deg;
      list = n - 1;
    }
    int64_t inext = head[list];
    if (inext != kEmpty) last[inext] = i;
    next[i] = inext;
    head[list] = i;
  }

  // ---- long lists
  LongLists lg;
  int64_t *sideRegion = nullptr;  // the side region when it is not carved from the graph area
  if (nonEmpty > 0) {
    int64_t avg = pfree / nonEmpty;
    lg.bound = avg * 16 > 64 ? avg * 16 : 64;
    int64_t total = 0, nll = 0;
    for (int64_t i = 0; i < n; ++i)
      if (len[i] > lg.bound) {
        ++lg.count;
        total += len[i];
        for (int64_t p = pe[i]; p < pe[i] + len[i]; ++p)
          if (len[iw[p]] > lg.bound) ++nll;
      }
    int64_t need = total + nll + 11 * lg.count;
    // the graph area keeps at least n free positions beyond the graph for the new elements
    int64_t room = iwlen - pfree - need;
    int64_t *q = nullptr;
    if (lg.count > 0) lg.slot = static_cast<int64_t *>(malloc(sizeof(int64_t) * static_cast<size_t>(n)));
    // With a given order the compressions of the graph area are reported, so the area keeps its
    // size: the side region is always a block of its own there.
    if (lg.slot != nullptr && room >= n && !forced) {
      iwlen -= need;  // the ordering's graph area ends where the side region begins
      q = reinterpret_cast<int64_t *>(iw) + iwlen;
    } else if (lg.slot != nullptr) {
      // No room in the tail (the caller's area is sized for the graph alone): the side region
      // gets a block of its own. Without it the rows of an LP with a few thousand entries
      // each (fit2d: 25 rows of 10500 columns) are scanned at every pivot, 5.5e9 steps for
      // an order of 10525; with it the ordering is the same, found in milliseconds.
      sideRegion = static_cast<int64_t *>(malloc(sizeof(int64_t) * static_cast<size_t>(need)));
      q = sideRegion;
    }
    if (q != nullptr) {
      int64_t *arrays[11];
      for (int a = 0; a < 11; ++a) {
        arrays[a] = q;
        q += lg.count;
      }
      lg.ids = arrays[0];
      lg.first = arrays[1];
      lg.end = arrays[2];
      lg.start = arrays[3];
      lg.alive = arrays[4];
      lg.cnt = arrays[5];
      lg.weight = arrays[6];
      lg.idsum = arrays[7];
      lg.llFirst = arrays[8];
      lg.llCount = arrays[9];
      lg.buf = q;
      lg.ll = q + total;
      int64_t k = 0, pos = 0, lpos = 0;
      for (int64_t i = 0; i < n; ++i) {
        if (len[i] <= lg.bound) continue;
        lg.ids[k] = i;
        lg.slot[i] = k;
        lg.first[k] = lg.start[k] = pos;
        uint64_t hs = 0;
        lg.llFirst[k] = lpos;
        for (int64_t p = pe[i]; p < pe[i] + len[i]; ++p) {
          int64_t j = iw[p];
          lg.buf[pos++] = j;
          hs += static_cast<uint64_t>(j);
          if (len[j] > lg.bound) lg.ll[lpos++] = j;
        }
        lg.end[k] = pos;
        lg.alive[k] = lg.cnt[k] = lg.weight[k] = len[i];
        lg.idsum[k] = static_cast<int64_t>(hs);
        lg.llCount[k] = lpos - lg.llFirst[k];
        ++k;
      }
      lg.on = true;
    } else {
      lg.count = 0;
    }
  }
  // Under a given order the elements are registered for the pivots that find them so (see
  // Absorbed), which track the absorbed elements (with long lists only).
  const bool registering = forced && absorbed.cap > 0 && lg.on;
  // Takes v out of the doubly linked list of its degree (degrees of n and more share the last),
  // or of its mean fill.
  auto unlinkFromDegreeList = [&](int64_t v) {
    const int64_t list = fillList != nullptr ? fillList[v] : degree[v] >= n ? n - 1 : degree[v];
    const int64_t inext = next[v], ilast = last[v];
    if (inext != kEmpty) last[inext] = ilast;
    if (ilast != kEmpty)
      next[ilast] = inext;
    else
      head[list] = inext;
  };
  auto isLong = [&](int64_t v) { return lg.on && elen[v] >= 0 && len[v] > lg.bound; };
  // Whether the entry v of the side list k still stands for an edge: v is a live variable outside
  // the new element, not yet joined to the long variable by an element (then the edge is gone
  // from v's own list too).
  auto effective = [&](int64_t k, int64_t v) {
    if (elen[v] < 0 || nv[v] <= 0) return false;
    if (isLong(v)) return lg.inLongNeighbours(k, v);
    const int64_t x = lg.ids[k];
    for (int64_t p = pe[v] + elen[v]; p < pe[v] + len[v]; ++p)
      if (iw[p] == x) return true;
    return false;
  };
  // Drops the entries that no longer stand for edges once most of a side list is stale, and
  // closes the gaps once most of it is dropped, keeping the list order.
  auto tidy = [&](int64_t k) {
    if (lg.cnt[k] * 2 < lg.alive[k]) {
      for (int64_t s = lg.first[k]; s < lg.end[k]; ++s)
        if (lg.buf[s] >= 0 && !effective(k, lg.buf[s])) {
          lg.buf[s] = -1;
          --lg.alive[k];
        }
    }
    if (lg.alive[k] * 2 < lg.end[k] - lg.first[k]) {
      int64_t *b = lg.buf;
      int64_t a = lg.first[k], s0 = lg.start[k], e = lg.end[k];
      // rotate so that the list starts at the region's front, then squeeze the gaps out
      int64_t m = s0 - a;
      for (int64_t x = a, y = e - 1; x < y; ++x, --y) std::swap(b[x], b[y]);
      for (int64_t x = a, y = e - m - 1; x < y; ++x, --y) std::swap(b[x], b[y]);
      for (int64_t x = e - m, y = e - 1; x < y; ++x, --y) std::swap(b[x], b[y]);
      int64_t d = a;
      for (int64_t s = a; s < e; ++s)
        if (b[s] >= 0) b[d++] = b[s];
      lg.end[k] = d;
      lg.start[k] = a;
    }
  };
  // Calls f(v) for every slot of side list k in list order (dropped slots skipped).
  auto forEachSlot = [&](int64_t k, auto &&f) {
    int64_t sz = lg.end[k] - lg.first[k];
    int64_t s = lg.start[k];
    for (int64_t t = 0; t < sz; ++t) {
      if (lg.buf[s] >= 0) f(lg.buf[s]);
      s = lg.nextSlot(k, s);
    }
  };

  while (nel < n) {
    // ---- select the pivot
    int64_t me = kEmpty;
    if (givenOrder != nullptr) {
      while (orderCursor < n) {
        int64_t v = givenOrder[orderCursor++];
        if (elen[v] >= 0 && nv[v] > 0) {
          me = v;
          break;
        }
      }
    } else {
      for (int64_t deg = mindeg; deg < n; ++deg) {
        me = head[deg];
        if (me != kEmpty) {
          mindeg = deg;
          break;
        }
      }
      // The last list may also hold an ordinary variable of degree n-1; it goes first.
      if (me != kEmpty && degree[me] >= n) {
        for (int64_t v = next[me]; v != kEmpty; v = next[v])
          if (degree[v] < n) {
            me = v;
            break;
          }
      }
    }
    if (me != kEmpty && givenOrder == nullptr && degree[me] >= n) {
      // Only parked variables are left. Unless all of them are known to be full, recompute
      // their degrees within the remaining matrix.
      bool allFull = true;
      for (int64_t v = head[n - 1]; v != kEmpty && allFull; v = next[v])
        if (degree[v] != kFull) allFull = false;
      if (!allFull) {
        ++densePasses;
        const int64_t nleft = n - nel;
        double weight = 0.0, sum = 0.0, sumsq = 0.0;
        int64_t returned = 0;
        for (int64_t v = 0; v < n; ++v) {
          if (elen[v] < 0 || nv[v] <= 0 || degree[v] < n) continue;
          wflg = clearFlag(wflg, wbig, w, n);
          w[v] = wflg;
          int64_t d = 0;
          auto count = [&](int64_t x) {
            if (elen[x] >= 0 && nv[x] > 0 && w[x] != wflg) {
              w[x] = wflg;
              d += nv[x];
            }
          };
          for (int64_t p = pe[v]; p < pe[v] + elen[v]; ++p) {
            int64_t e = iw[p];
            if (pe[e] < 0) continue;  // absorbed or empty
            for (int64_t q = pe[e]; q < pe[e] + len[e]; ++q) count(iw[q]);
          }
          if (isLong(v))
            forEachSlot(lg.index(v), count);
          else
            for (int64_t p = pe[v] + elen[v]; p < pe[v] + len[v]; ++p) count(iw[p]);
          ++wflg;
          int64_t dstat;
          if (d >= nleft - nv[v]) {
            degree[v] = kFull;
            dstat = nleft;
          } else {
            // back to the ordinary list of its degree
            int64_t inext = next[v], ilast = last[v];
            if (inext != kEmpty) last[inext] = ilast;
            if (ilast != kEmpty)
              next[ilast] = inext;
            else
              head[n - 1] = inext;
            degree[v] = d;
            inext = head[d];
            if (inext != kEmpty) last[inext] = v;
            next[v] = inext;
            last[v] = kEmpty;
            head[d] = v;
            if (d < mindeg) mindeg = d;
            ++returned;
            dstat = d;
          }
          double wv = static_cast<double>(nv[v]), dv = static_cast<double>(dstat);
          weight += wv;
          sum += wv * dv;
          sumsq += wv * dv * dv;
        }
        wflg = clearFlag(wflg, wbig, w, n);
        threshold = thresholdFromMoments(n, weight, sum, sumsq);
        if (threshold >= nleft) threshold = n;
        if (returned > 0) continue;
      }
    }
    if (me == kEmpty || (givenOrder == nullptr && degree[me] >= n)) {
      // Only dense variables are left (or nothing could be found): they are eliminated
      // together as one last element, the root of every element still alive.
      int64_t root = kEmpty, total = 0;
      for (int64_t v = 0; v < n; ++v) {
        if (elen[v] < 0 || nv[v] <= 0) continue;
        if (root == kEmpty) {
          root = v;
        } else {
          pe[v] = flip(root);
          elen[v] = kEmpty;
        }
        total += nv[v];
        if (v != root) nv[v] = 0;
      }
      if (root == kEmpty) break;
      for (int64_t e = 0; e < n; ++e)
        if (elen[e] <= -2 && pe[e] >= kEmpty && w[e] != 0) pe[e] = flip(root);
      nv[root] = total;
      elen[root] = flip(total);
      pe[root] = kEmpty;
      w[root] = 0;
      nel += total;
      break;
    }
    // remove me from its degree list
    if (!forced) unlinkFromDegreeList(me);
    int64_t elenme = elen[me];
    int64_t nvpiv = nv[me];
    nel += nvpiv;

    // ---- construct the new element Lme
    nv[me] = -nvpiv;
    int64_t degme = 0, pme1, pme2;
    const bool meLong = isLong(me);
    const int64_t meK = meLong ? lg.index(me) : -1;
    // an edge of the pivot's own list leaves the side list of a long neighbour
    auto pivotEdge = [&](int64_t i) {
      if (!meLong && nv[i] != 0 && isLong(i)) lg.dropPair(lg.index(i), me, nvpiv);
    };
    // The workspace is full: every live list moves towards the front (each list's head entry
    // marks its owner while it is moved), then the part of the new element gathered so far
    // (pme1 .. pfree-1) follows them. The callers set pe/len of the lists they are reading first.
    auto compactWorkspace = [&]() {
      ++ncmpa;
      for (int64_t j = 0; j < n; ++j) {
        int64_t pn = pe[j];
        if (pn >= 0) {
          pe[j] = iw[pn];
          iw[pn] = flip(j);
        }
      }
      int64_t psrc = 0, pdst = 0, pend = pme1 - 1;
      while (psrc <= pend) {
        int64_t j = flip(iw[psrc++]);
        if (j >= 0) {
          iw[pdst] = pe[j];
          pe[j] = pdst++;
          int64_t lenj = len[j];
          for (int64_t knt3 = 0; knt3 <= lenj - 2; ++knt3) iw[pdst++] = iw[psrc++];
        }
      }
      int64_t p1 = pdst;
      for (psrc = pme1; psrc <= pfree - 1; ++psrc) iw[pdst++] = iw[psrc];
      pme1 = p1;
      pfree = pdst;
    };
    if (elenme == 0 && meLong) {
      pme1 = pe[me];
      pme2 = pme1 - 1;
      forEachSlot(meK, [&](int64_t i) {
        if (elen[i] < 0) return;
        int64_t nvi = nv[i];
        if (nvi <= 0) return;
        degme += nvi;
        nv[i] = -nvi;
        iw[++pme2] = i;
        if (!forced) unlinkFromDegreeList(i);
      });
    } else if (elenme == 0) {
      pme1 = pe[me];
      pme2 = pme1 - 1;
      for (int64_t p = pme1; p < pme1 + len[me]; ++p) {
        int64_t i = iw[p];
        if (lg.on) pivotEdge(i);
        int64_t nvi = nv[i];
        if (nvi > 0) {
          degme += nvi;
          nv[i] = -nvi;
          iw[++pme2] = i;
          if (forced) continue;
          unlinkFromDegreeList(i);
        }
      }
    } else {
      int64_t p = pe[me];
      if (registering)
        // the variables whose lists hold an element absorbed here (see Absorbed)
        for (int64_t q = p; q < p + elenme; ++q)
          for (int64_t t = pe[iw[q]]; t < pe[iw[q]] + len[iw[q]]; ++t)
            if (nv[iw[t]] != 0) absorbed.metAbsorbed[iw[t]] = me;
      pme1 = pfree;
      int64_t slenme = len[me] - elenme;
      for (int64_t knt1 = 1; knt1 <= elenme + 1; ++knt1) {
        int64_t e, pj, ln;
        if (knt1 > elenme && meLong) {
          // the pivot's own variables come from its side list
          int64_t sz = lg.end[meK] - lg.first[meK];
          int64_t s = lg.start[meK];
          for (int64_t t = 0; t < sz; ++t, s = lg.nextSlot(meK, s)) {
            int64_t i = lg.buf[s];
            if (i < 0 || elen[i] < 0) continue;
            int64_t nvi = nv[i];
            if (nvi <= 0) continue;
            if (pfree >= iwlen) {
              // compact as below; the rest of the pivot's list is in the side region
              pe[me] = kEmpty;
              len[me] = 0;
              compactWorkspace();
            }
            degme += nvi;
            nv[i] = -nvi;
            iw[pfree++] = i;
            if (!forced) unlinkFromDegreeList(i);
          }
          continue;
        }
        if (knt1 > elenme) {
          e = me;
          pj = p;
          ln = slenme;
        } else {
          e = iw[p++];
          pj = pe[e];
          ln = len[e];
        }
        for (int64_t knt2 = 1; knt2 <= ln; ++knt2) {
          int64_t i = iw[pj++];
          if (e == me && lg.on) pivotEdge(i);
          int64_t nvi = nv[i];
          if (nvi <= 0) continue;
          if (pfree >= iwlen) {
            // The workspace is full: compact every list towards the front.
            pe[me] = p;
            len[me] = meLong ? elenme - knt1 : len[me] - knt1;
            if (len[me] == 0) pe[me] = kEmpty;
            pe[e] = pj;
            len[e] = ln - knt2;
            if (len[e] == 0) pe[e] = kEmpty;
            compactWorkspace();
            pj = pe[e];
            p = pe[me];
          }
          degme += nvi;
          nv[i] = -nvi;
          iw[pfree++] = i;
          if (forced) continue;
          unlinkFromDegreeList(i);
        }
        if (e != me) {
          pe[e] = flip(me);  // absorbed into the new element
          w[e] = 0;
        }
      }
      pme2 = pfree - 1;
    }
    degree[me] = degme;
    pe[me] = pme1;
    len[me] = pme2 - pme1 + 1;
    elen[me] = flip(nvpiv + degme);
    wflg = clearFlag(wflg, wbig, w, n);

    // ---- edges between variables of Lme leave the side lists of the long ones
    if (lg.on) {
      bool anyLong = false;
      for (int64_t pme = pme1; pme <= pme2 && !anyLong; ++pme) anyLong = isLong(iw[pme]);
      if (anyLong) {
        for (int64_t pme = pme1; pme <= pme2; ++pme) {
          int64_t v = iw[pme];
          if (isLong(v)) {
            int64_t k = lg.index(v);
            for (int64_t q = lg.llFirst[k]; q < lg.llFirst[k] + lg.llCount[k];) {
              int64_t y = lg.ll[q];
              if (y == me || nv[y] < 0) {
                lg.dropPair(k, y, -nv[y]);
                lg.ll[q] = lg.ll[lg.llFirst[k] + --lg.llCount[k]];
              } else {
                ++q;
              }
            }
          } else {
            for (int64_t p = pe[v] + elen[v]; p < pe[v] + len[v]; ++p) {
              int64_t x = iw[p];
              if (x != me && nv[x] < 0 && isLong(x)) lg.dropPair(lg.index(x), v, -nv[v]);
            }
          }
        }
      }
    }

    // ---- |Le \ Lme| for every element e adjacent to a variable of Lme
    // The absorbed elements are tracked only where the unkept lists are long enough to repay
    // the notes and marks.
    bool track = false;
    if (absorbed.cap > 0 && lg.on) {
      int64_t unkept = 0;
      for (int64_t pme = pme1; pme <= pme2; ++pme) {
        const int64_t i = iw[pme];
        if (forced || degree[i] >= n) unkept += elen[i];
      }
      track = unkept >= kTrackedListLength * (pme2 - pme1 + 1);
    }
    // under a given order the elements inside Lme are found by their registrations
    const bool byRegistration = track && registering;
    absorbed.count = 0;
    absorbed.overflow = false;
    auto countOutside = [&](auto tracking) {
      constexpr bool tracked = decltype(tracking)::value;
      for (int64_t pme = pme1; pme <= pme2; ++pme) {
        int64_t i = iw[pme];
        int64_t eln = elen[i];
        if (eln <= 0) continue;
        const I *list = iw + pe[i];  // read once: the stores to w leave pe alone
        int64_t nvi = -nv[i];
        if (tracked) {
          if (absorbed.countList(list, eln, nvi, wflg, w, degree)) absorbed.mark[i] = 2;
          continue;
        }
        int64_t wnvi = wflg - nvi;
        for (int64_t p = 0; p < eln; ++p) {
          int64_t e = list[p];
          int64_t we = w[e];
          if (we >= wflg)
            we -= nvi;
          else if (we != 0)
            we = degree[e] + wnvi;
          w[e] = we;
        }
      }
    };
    if (byRegistration) {
      for (int64_t pme = pme1; pme <= pme2; ++pme) {
        const int64_t i = iw[pme];
        if (absorbed.metAbsorbed[i] == me) absorbed.mark[i] = 2;
        absorbed.noteInside(i, pe, len, iw, nv);
      }
    } else if (track) {
      countOutside(std::true_type{});
    } else {
      countOutside(std::false_type{});
    }
    if (track && !absorbed.overflow) {
      int64_t kept = 0;
      for (int64_t k = 0; k < absorbed.count; ++k) {
        const int64_t e = absorbed.emptied[k];
        // counted from zero twice, or not emptied
        if (!byRegistration && (w[e] == 0 || w[e] - wflg > 0)) continue;
        absorbed.emptied[kept++] = e;
        for (int64_t q = pe[e]; q < pe[e] + len[e]; ++q) {
          const int64_t v = iw[q];
          if (v != me && nv[v] < 0 && absorbed.mark[v] == 0) absorbed.mark[v] = 1;
        }
        pe[e] = flip(me);  // aggressive absorption: Le lies inside Lme
        w[e] = 0;
      }
      absorbed.count = kept;
    }

    // ---- degree update, element absorption and hashing
    for (int64_t pme = pme1; pme <= pme2; ++pme) {
      int64_t i = iw[pme];
      int64_t p1 = pe[i];
      int64_t p2 = p1 + elen[i] - 1;
      int64_t pn = p1;
      uint64_t hash = 0;
      int64_t deg = 0;
      // A degree not kept: the list loses only the absorbed elements it holds.
      bool walkElements = true;
      if (track) {
        const char mark = absorbed.mark[i];
        absorbed.mark[i] = 0;
        if ((forced || degree[i] >= n) && !absorbed.overflow &&
            (mark == 0 || (mark == 1 && absorbed.count <= kAbsorbedBySearch))) {
          walkElements = false;
          pn = p2 + 1;
          for (int64_t k = 0; k < absorbed.count && mark == 1; ++k) {
            I *at = std::find(iw + p1, iw + pn, static_cast<I>(absorbed.emptied[k]));
            if (at == iw + pn) continue;
            memmove(at, at + 1, sizeof(I) * static_cast<size_t>(iw + pn - at - 1));
            --pn;
          }
        }
      }
      const int64_t walkEnd = walkElements ? p2 : p1 - 1;
      for (int64_t p = p1; p <= walkEnd; ++p) {
        int64_t e = iw[p];
        int64_t we = w[e];
        if (we == 0) continue;
        int64_t dext = we - wflg;
        if (dext > 0 || byRegistration) {  // (the counts are not kept then, nor the degree)
          deg += dext;
          iw[pn++] = e;
          hash += static_cast<uint64_t>(e);
        } else {
          pe[e] = flip(me);  // aggressive absorption: Le lies inside Lme
          w[e] = 0;
        }
      }
      elen[i] = pn - p1 + 1;
      int64_t p3 = pn;
      const bool iLong = isLong(i);
      if (iLong) {
        int64_t k = lg.index(i);
        deg += lg.weight[k];
        hash += static_cast<uint64_t>(lg.idsum[k]);
        pn += lg.cnt[k];  // where the list would end
      } else {
        int64_t p4 = p1 + len[i];
        for (int64_t p = p2 + 1; p < p4; ++p) {
          int64_t j = iw[p];
          int64_t nvj = nv[j];
          if (nvj <= 0) continue;
          deg += nvj;
          iw[pn++] = j;
          hash += static_cast<uint64_t>(j);
        }
      }
      if (elen[i] == 1 && p3 == pn) {
        // mass elimination: i is adjacent to me only
        pe[i] = flip(me);
        int64_t nvi = -nv[i];
        degme -= nvi;
        nvpiv += nvi;
        nel += nvi;
        nv[i] = 0;
        elen[i] = kEmpty;
      } else {
        if (walkElements && degree[i] < n && deg < degree[i]) degree[i] = deg;
        if (iLong) {
          // elements as below; the side list turns by one (its first variable goes last)
          int64_t k = lg.index(i);
          iw[p3] = iw[p1];
          iw[p1] = me;
          len[i] = pn - p1 + 1;
          if (lg.cnt[k] > 0) {
            tidy(k);
            int64_t s = lg.start[k];
            for (int64_t slots = lg.end[k] - lg.first[k]; slots > 0; --slots) {
              int64_t v = lg.buf[s];
              if (v >= 0 && effective(k, v)) break;
              if (v >= 0) {
                lg.buf[s] = -1;
                --lg.alive[k];
              }
              s = lg.nextSlot(k, s);
            }
            lg.start[k] = lg.nextSlot(k, s);
          }
          if (len[i] <= lg.bound) {
            // short again: its variables return to the graph area, in list order
            int64_t d = p3 + 1;
            forEachSlot(k, [&](int64_t v) {
              if (effective(k, v)) iw[d++] = v;
            });
            for (int64_t q = lg.llFirst[k]; q < lg.llFirst[k] + lg.llCount[k]; ++q)
              lg.removeLongNeighbour(lg.index(lg.ll[q]), i);
            lg.llCount[k] = 0;
          }
        } else {
          iw[pn] = iw[p3];
          iw[p3] = iw[p1];
          iw[p1] = me;
          len[i] = pn - p1 + 1;
        }
        int64_t hk = static_cast<int64_t>(hash % static_cast<uint64_t>(hmod));
        if (forced || degree[i] >= n) {
          last[i] = kEmpty - 1;  // no merging for dense variables (nor with a given order)
          next[i] = kEmpty;
          continue;
        }
        int64_t j = head[hk];
        if (j <= kEmpty) {
          next[i] = flip(j);
          head[hk] = flip(i);
        } else {
          next[i] = last[j];
          last[j] = i;
        }
        last[i] = hk;
      }
    }
    degree[me] = degme;
    if (degme > lemax) lemax = degme;
    wflg += lemax;
    wflg = clearFlag(wflg, wbig, w, n);

    // ---- supervariable detection
    // w = wflg over iw[from..to-1] (the bounds and the flag read once: the stores to w leave them)
    auto markRange = [&](int64_t from, int64_t to) {
      const int64_t flag = wflg;
      for (int64_t p = from; p < to; ++p) w[iw[p]] = flag;
    };
    for (int64_t pme = pme1; pme <= pme2; ++pme) {
      int64_t i = iw[pme];
      if (nv[i] >= 0) continue;
      int64_t hk = last[i];
      if (hk < 0) continue;  // dense
      int64_t j = head[hk];
      if (j == kEmpty) {
        i = kEmpty;
      } else if (j < kEmpty) {
        i = flip(j);
        head[hk] = kEmpty;
      } else {
        i = last[j];
        last[j] = kEmpty;
      }
      while (i != kEmpty && next[i] != kEmpty) {
        int64_t ln = len[i], eln = elen[i];
        if (!lg.on) {
          markRange(pe[i] + 1, pe[i] + ln);
        } else {
          bool candidate = false;
          for (j = next[i]; j != kEmpty && !candidate; j = next[j])
            candidate = len[j] == ln && elen[j] == eln;
          if (candidate) {
            markRange(pe[i] + 1, pe[i] + eln);
            if (isLong(i)) {
              int64_t k = lg.index(i);
              forEachSlot(k, [&](int64_t v) {
                if (effective(k, v)) w[v] = wflg;
              });
            } else {
              markRange(pe[i] + eln, pe[i] + ln);
            }
          }
        }
        int64_t jlast = i;
        j = next[i];
        while (j != kEmpty) {
          bool ok = len[j] == ln && elen[j] == eln;
          if (ok && lg.on && isLong(j)) {
            for (int64_t p = pe[j] + 1; ok && p <= pe[j] + eln - 1; ++p)
              if (w[iw[p]] != wflg) ok = false;
            int64_t k = lg.index(j);
            if (ok)
              forEachSlot(k, [&](int64_t v) {
                if (ok && effective(k, v) && w[v] != wflg) ok = false;
              });
          } else {
            for (int64_t p = pe[j] + 1; ok && p <= pe[j] + ln - 1; ++p)
              if (w[iw[p]] != wflg) ok = false;
          }
          if (ok) {
            if (lg.on) {
              // j leaves the lists of its long neighbours (i, with the same list, takes its size)
              if (isLong(j)) {
                int64_t k = lg.index(j);
                for (int64_t q = lg.llFirst[k]; q < lg.llFirst[k] + lg.llCount[k]; ++q) {
                  int64_t kx = lg.index(lg.ll[q]);
                  lg.dropPair(kx, j, 0);
                  lg.removeLongNeighbour(kx, j);
                }
                lg.llCount[k] = 0;
              } else {
                for (int64_t p = pe[j] + elen[j]; p < pe[j] + len[j]; ++p) {
                  int64_t x = iw[p];
                  if (nv[x] != 0 && isLong(x)) lg.dropPair(lg.index(x), j, 0);
                }
              }
            }
            pe[j] = flip(i);
            nv[i] += nv[j];
            nv[j] = 0;
            elen[j] = kEmpty;
            j = next[j];
            next[jlast] = j;
          } else {
            jlast = j;
            j = next[j];
          }
        }
        ++wflg;
        i = next[i];
      }
    }
    wflg = clearFlag(wflg, wbig, w, n);

    // ---- restore the degree lists and drop the merged variables from Lme
    int64_t p = pme1;
    int64_t nleft = n - nel;
    for (int64_t pme = pme1; pme <= pme2; ++pme) {
      int64_t i = iw[pme];
      int64_t nvi = -nv[i];
      if (nvi <= 0) continue;
      nv[i] = nvi;
      if (forced) {
        iw[p++] = i;
        continue;
      }
      int64_t list;
      if (degree[i] >= n) {
        list = n - 1;
      } else {
        int64_t deg = degree[i] + degme - nvi;
        if (deg > nleft - nvi) deg = nleft - nvi;
        if (deg < 0) deg = 0;
        if (threshold < n && nleft > nvi && (deg + 1 >= threshold || deg >= nleft - nvi)) {
          // dense again (or possibly adjacent to everything left): parked until a pass
          degree[i] = n + 1 + deg;
          list = n - 1;
        } else {
          degree[i] = deg;
          list = deg;
          if (fillList != nullptr) list = fillList[i] = meanFillList(deg, degme - nvi, nvi);
          if (list < mindeg) mindeg = list;
        }
      }
      int64_t inext = head[list];
      if (inext != kEmpty) last[inext] = i;
      next[i] = inext;
      last[i] = kEmpty;
      head[list] = i;
      iw[p++] = i;
    }

    // ---- finalize the new element
    nv[me] = nvpiv;
    len[me] = p - pme1;
    if (len[me] == 0) {
      pe[me] = kEmpty;
      w[me] = 0;
    } else if (registering) {
      // registered under its variable with the fewest elements, the least likely in a later Lme
      int64_t under = iw[pme1];
      for (int64_t q = pme1 + 1; q < p; ++q)
        if (elen[iw[q]] < elen[under]) under = iw[q];
      absorbed.registerElement(me, under);
    }
    if (elenme != 0) pfree = p;
    elen[me] = flip(nvpiv + degme);
  }

  // Elements never absorbed are roots.
  for (int64_t e = 0; e < n; ++e)
    if (elen[e] <= -2 && pe[e] >= 0) pe[e] = kEmpty;
  if (compressions != nullptr) *compressions = ncmpa;
  free(sideRegion);
  free(lg.slot);
  free(fillList);
  free(absorbedBlock);
  return densePasses;
}

// 32-bit entries from the 64-bit ones of the same block, in place: entry k moves to bytes
// 4k..4k+3, below the 8k where it was read and every entry not yet read.
int32_t *narrowInPlace(int64_t *a, int64_t count) {
  unsigned char *bytes = reinterpret_cast<unsigned char *>(a);
  for (int64_t k = 0; k < count; ++k) {
    const int32_t v = static_cast<int32_t>(a[k]);
    memcpy(bytes + 4 * k, &v, sizeof v);
  }
  return reinterpret_cast<int32_t *>(a);
}

// The reverse, from the last entry to the first, so that none is overwritten before it is read.
void widenInPlace(int64_t *a, int64_t count) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(a);
  for (int64_t k = count - 1; k >= 0; --k) {
    int32_t v;
    memcpy(&v, bytes + 4 * k, sizeof v);
    a[k] = v;
  }
}

// Largest order and graph area that the ordering takes in 32-bit entries: every value it stores
// then fits (the marks stay below 2139062143, the degrees of parked variables below 2n + 2, the
// positions in the graph area and their flipped forms within the area's length).
constexpr int64_t kNarrowOrderMax = int64_t(1) << 29;
constexpr int64_t kNarrowAreaMax = INT32_MAX - 2;

}  // namespace

int64_t ma57AmdOrderWide(int64_t n, int64_t *pe, int64_t *iw, int64_t *len, int64_t iwlen, int64_t pfree,
                         int64_t *nv, int64_t *next, int64_t *last, int64_t *head, int64_t *elen, int64_t *degree,
                         int64_t *w, int64_t denseThreshold, const int64_t *givenOrder, int64_t *compressions) {
  return amdOrder<int64_t>(n, pe, iw, len, iwlen, pfree, nv, next, last, head, elen, degree, w, denseThreshold,
                           givenOrder, compressions);
}

// The ordering's time is mostly spent waiting for its scattered reads of the per-variable arrays
// and the graph: in 32-bit entries, narrowed in place, half as many cache lines hold them (on the
// KKT pattern of a 2-D control problem with 1.5e6 rows, 0.51 s instead of 0.57 s). The same
// steps are taken on the same values either way, so the order is the same.
int64_t ma57AmdOrder(int64_t n, int64_t *pe, int64_t *iw, int64_t *len, int64_t iwlen, int64_t pfree,
                     int64_t *nv, int64_t *next, int64_t *last, int64_t *head, int64_t *elen,
                     int64_t *degree, int64_t *w, int64_t denseThreshold, const int64_t *givenOrder,
                     int64_t *compressions) {
  // a given order in an array other than the list heads stays as the caller gave it
  if (n > kNarrowOrderMax || iwlen > kNarrowAreaMax || (givenOrder != nullptr && givenOrder != head))
    return ma57AmdOrderWide(n, pe, iw, len, iwlen, pfree, nv, next, last, head, elen, degree, w, denseThreshold,
                            givenOrder, compressions);
  int32_t *pe32 = narrowInPlace(pe, n), *iw32 = narrowInPlace(iw, pfree), *len32 = narrowInPlace(len, n);
  int32_t *head32 = givenOrder != nullptr ? narrowInPlace(head, n) : reinterpret_cast<int32_t *>(head);
  int32_t *nv32 = reinterpret_cast<int32_t *>(nv), *elen32 = reinterpret_cast<int32_t *>(elen);
  const int64_t passes = amdOrder<int32_t>(n, pe32, iw32, len32, iwlen, pfree, nv32, reinterpret_cast<int32_t *>(next),
                                           reinterpret_cast<int32_t *>(last), head32, elen32,
                                           reinterpret_cast<int32_t *>(degree), reinterpret_cast<int32_t *>(w),
                                           denseThreshold, givenOrder != nullptr ? head32 : nullptr, compressions);
  widenInPlace(pe, n);
  widenInPlace(elen, n);
  widenInPlace(nv, n);
  return passes;
}
