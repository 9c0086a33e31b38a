// The approximate minimum degree ordering against a plain copy of its earlier form, which scans
// every variable list in full at each update. The current ordering keeps long lists (dense rows)
// aside to avoid that cost; its elimination tree (and so the pivot order) must not change on any
// pattern: random sparse patterns with dense rows and columns, chains, grids, arrows, a chain with
// a full row, with and without the dense-row threshold, with a roomy and with a tight graph area.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "sparse_ldl/ma57.h"
#include "sparse_ldl/ma57_internal.h"

namespace {

// ---- the earlier ordering, unchanged but for its names ----------------------------------------

constexpr int64_t kEmpty = -1;
inline int64_t flip(int64_t x) { return -x - 2; }

// Resets the marker counter when it would pass its bound.
int64_t clearFlag(int64_t wflg, int64_t wbig, int64_t *w, int64_t n) {
  if (wflg < 2 || wflg >= wbig) {
    for (int64_t x = 0; x < n; ++x)
      if (w[x] != 0) w[x] = 1;
    wflg = 2;
  }
  return wflg;
}


// Dense-row threshold from the first moments of a set of degrees (weights w, sums of w*d and
// w*d^2); n when there is none.
int64_t thresholdFromMoments(int64_t n, double weight, double sum, double sumsq) {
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
int64_t referenceDenseThreshold(int64_t n, const int64_t *len) {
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

int64_t referenceAmdOrder(int64_t n, int64_t *pe, int64_t *iw, int64_t *len, int64_t iwlen, int64_t pfree,
                     int64_t *nv, int64_t *next, int64_t *last, int64_t *head, int64_t *elen,
                     int64_t *degree, int64_t *w, int64_t denseThreshold, const int64_t *givenOrder,
                     int64_t *compressions) {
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
    if (threshold < n && (deg + 1 >= threshold || deg + 1 >= nonEmpty)) {
      degree[i] = deg + 1 >= nonEmpty ? kFull : n + 1 + deg;
      list = n - 1;
    }
    int64_t inext = head[list];
    if (inext != kEmpty) last[inext] = i;
    next[i] = inext;
    head[list] = i;
  }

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
    if (!forced) {
      int64_t list = degree[me] >= n ? n - 1 : degree[me];
      int64_t inext = next[me], ilast = last[me];
      if (inext != kEmpty) last[inext] = ilast;
      if (ilast != kEmpty)
        next[ilast] = inext;
      else
        head[list] = inext;
    }
    int64_t elenme = elen[me];
    int64_t nvpiv = nv[me];
    nel += nvpiv;

    // ---- construct the new element Lme
    nv[me] = -nvpiv;
    int64_t degme = 0, pme1, pme2;
    if (elenme == 0) {
      pme1 = pe[me];
      pme2 = pme1 - 1;
      for (int64_t p = pme1; p < pme1 + len[me]; ++p) {
        int64_t i = iw[p];
        int64_t nvi = nv[i];
        if (nvi > 0) {
          degme += nvi;
          nv[i] = -nvi;
          iw[++pme2] = i;
          if (forced) continue;
          int64_t list = degree[i] >= n ? n - 1 : degree[i];
          int64_t ilast = last[i], inext = next[i];
          if (inext != kEmpty) last[inext] = ilast;
          if (ilast != kEmpty)
            next[ilast] = inext;
          else
            head[list] = inext;
        }
      }
    } else {
      int64_t p = pe[me];
      pme1 = pfree;
      int64_t slenme = len[me] - elenme;
      for (int64_t knt1 = 1; knt1 <= elenme + 1; ++knt1) {
        int64_t e, pj, ln;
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
          int64_t nvi = nv[i];
          if (nvi <= 0) continue;
          if (pfree >= iwlen) {
            // The workspace is full: compact every list towards the front.
            pe[me] = p;
            len[me] -= knt1;
            if (len[me] == 0) pe[me] = kEmpty;
            pe[e] = pj;
            len[e] = ln - knt2;
            if (len[e] == 0) pe[e] = kEmpty;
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
            pj = pe[e];
            p = pe[me];
          }
          degme += nvi;
          nv[i] = -nvi;
          iw[pfree++] = i;
          if (forced) continue;
          int64_t list = degree[i] >= n ? n - 1 : degree[i];
          int64_t ilast = last[i], inext = next[i];
          if (inext != kEmpty) last[inext] = ilast;
          if (ilast != kEmpty)
            next[ilast] = inext;
          else
            head[list] = inext;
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

    // ---- |Le \ Lme| for every element e adjacent to a variable of Lme
    for (int64_t pme = pme1; pme <= pme2; ++pme) {
      int64_t i = iw[pme];
      int64_t eln = elen[i];
      if (eln <= 0) continue;
      int64_t nvi = -nv[i];
      int64_t wnvi = wflg - nvi;
      for (int64_t p = pe[i]; p <= pe[i] + eln - 1; ++p) {
        int64_t e = iw[p];
        int64_t we = w[e];
        if (we >= wflg) {
          we -= nvi;
        } else if (we != 0) {
          we = degree[e] + wnvi;
        }
        w[e] = we;
      }
    }

    // ---- degree update, element absorption and hashing
    for (int64_t pme = pme1; pme <= pme2; ++pme) {
      int64_t i = iw[pme];
      int64_t p1 = pe[i];
      int64_t p2 = p1 + elen[i] - 1;
      int64_t pn = p1;
      uint64_t hash = 0;
      int64_t deg = 0;
      for (int64_t p = p1; p <= p2; ++p) {
        int64_t e = iw[p];
        int64_t we = w[e];
        if (we == 0) continue;
        int64_t dext = we - wflg;
        if (dext > 0) {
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
      int64_t p4 = p1 + len[i];
      for (int64_t p = p2 + 1; p < p4; ++p) {
        int64_t j = iw[p];
        int64_t nvj = nv[j];
        if (nvj <= 0) continue;
        deg += nvj;
        iw[pn++] = j;
        hash += static_cast<uint64_t>(j);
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
        if (degree[i] < n && deg < degree[i]) degree[i] = deg;
        iw[pn] = iw[p3];
        iw[p3] = iw[p1];
        iw[p1] = me;
        len[i] = pn - p1 + 1;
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
        for (int64_t p = pe[i] + 1; p <= pe[i] + ln - 1; ++p) w[iw[p]] = wflg;
        int64_t jlast = i;
        j = next[i];
        while (j != kEmpty) {
          bool ok = len[j] == ln && elen[j] == eln;
          for (int64_t p = pe[j] + 1; ok && p <= pe[j] + ln - 1; ++p)
            if (w[iw[p]] != wflg) ok = false;
          if (ok) {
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
    }
    if (elenme != 0) pfree = p;
    elen[me] = flip(nvpiv + degme);
  }

  // Elements never absorbed are roots.
  for (int64_t e = 0; e < n; ++e)
    if (elen[e] <= -2 && pe[e] >= 0) pe[e] = kEmpty;
  if (compressions != nullptr) *compressions = ncmpa;
  return densePasses;
}

// ---- end of the earlier ordering ---------------------------------------------------------------

using Edges = std::vector<std::pair<int64_t, int64_t>>;

// The graph area as the analysis leaves it: both triangles, no diagonal, duplicates removed,
// each list filled from its end in entry order.
struct Graph {
  int64_t n = 0, pfree = 0;
  std::vector<int64_t> pe, len, iw;
};

Graph buildGraph(int64_t n, const Edges &edges) {
  Graph g;
  g.n = n;
  g.pe.assign(n, 0);
  g.len.assign(n, 0);
  std::vector<int64_t> cnt(n, 0);
  for (auto [i, j] : edges)
    if (i != j) ++cnt[i], ++cnt[j];
  std::vector<int64_t> endPos(n);
  int64_t pos = 0;
  for (int64_t i = 0; i < n; ++i) endPos[i] = (pos += cnt[i]);
  std::vector<int64_t> raw(pos);
  for (auto [i, j] : edges) {
    if (i == j) continue;
    raw[--endPos[i]] = j;
    raw[--endPos[j]] = i;
  }
  std::vector<int64_t> seen(n, -1);
  for (int64_t i = 0; i < n; ++i) {
    int64_t start = static_cast<int64_t>(g.iw.size());
    for (int64_t p = endPos[i]; p < endPos[i] + cnt[i]; ++p) {
      int64_t j = raw[p];
      if (seen[j] == i) continue;
      seen[j] = i;
      g.iw.push_back(j);
    }
    g.len[i] = static_cast<int64_t>(g.iw.size()) - start;
    g.pe[i] = g.len[i] > 0 ? start : -1;
  }
  g.pfree = static_cast<int64_t>(g.iw.size());
  return g;
}

// The elimination tree an ordering leaves (pe, elen, nv per variable), its pass count and, with
// a given order, the compressions of its workspace (which the analysis reports).
struct Tree {
  std::vector<int64_t> pe, elen, nv;
  int64_t passes = 0, compressions = 0;
};

// With a given order (the variable at each position; empty for none), which the ordering reads
// from the list-head array as the analysis passes it, or from an array of its own.
template <class Order>
Tree runOrdering(const Graph &g, int64_t iwlen, bool dense, Order order, const std::vector<int64_t> &given = {},
                 bool givenInHeads = true) {
  const int64_t n = g.n;
  std::vector<int64_t> pe = g.pe, len = g.len, iw(static_cast<size_t>(iwlen), 0);
  std::copy(g.iw.begin(), g.iw.end(), iw.begin());
  std::vector<int64_t> nv(n), next(n), last(n), head(n), elen(n), degree(n), w(n);
  int64_t threshold = dense && given.empty() ? referenceDenseThreshold(n, len.data()) : n;
  const int64_t *givenOrder = nullptr;
  if (!given.empty() && givenInHeads) {
    head = given;
    givenOrder = head.data();
  } else if (!given.empty()) {
    givenOrder = given.data();
  }
  Tree t;
  t.passes = order(n, pe.data(), iw.data(), len.data(), iwlen, g.pfree, nv.data(), next.data(), last.data(),
                   head.data(), elen.data(), degree.data(), w.data(), threshold, givenOrder, &t.compressions);
  t.pe = pe;
  t.elen = elen;
  t.nv = nv;
  return t;
}

// The pivot sequence an elimination tree stands for is fixed by the tree, so equal trees mean
// equal orders; the tree must also be complete: every variable a principal or merged.
void expectSameOrdering(int64_t n, const Edges &edges, const char *what) {
  Graph g = buildGraph(n, edges);
  ASSERT_EQ(ma57DenseThreshold(n, g.len.data()), referenceDenseThreshold(n, g.len.data()));
  for (bool dense : {false, true})
    for (int64_t iwlen : {g.pfree + n, g.pfree + 3 * n, 2 * g.pfree + 4 * n}) {
      Tree ref = runOrdering(g, iwlen, dense, referenceAmdOrder);
      Tree now = runOrdering(g, iwlen, dense, ma57AmdOrder);
      SCOPED_TRACE(::testing::Message() << what << " n=" << n << " dense=" << dense << " iwlen=" << iwlen);
      ASSERT_EQ(now.passes, ref.passes);
      ASSERT_EQ(now.elen, ref.elen);
      ASSERT_EQ(now.pe, ref.pe);
      ASSERT_EQ(now.nv, ref.nv);
      int64_t total = 0;
      for (int64_t i = 0; i < n; ++i) {
        ASSERT_TRUE(now.elen[i] == -1 || now.elen[i] <= -2);
        if (now.elen[i] <= -2) total += now.nv[i];
      }
      EXPECT_EQ(total, n);
    }
  // Given orders: natural, reversed, shortest lists first (long rows last, as the leading order
  // of an LP puts them) and a shuffle. The same tree; no more compressions (the long lists that
  // sit aside take no room in the graph area, so it fills no sooner).
  std::vector<int64_t> natural(static_cast<size_t>(n)), reversed(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) natural[i] = i, reversed[i] = n - 1 - i;
  std::vector<int64_t> shortFirst = natural, shuffled = natural;
  std::stable_sort(shortFirst.begin(), shortFirst.end(), [&](int64_t a, int64_t b) { return g.len[a] < g.len[b]; });
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(static_cast<uint64_t>(n) * 7919u + edges.size()));
  const std::pair<const char *, const std::vector<int64_t> *> givens[] = {
      {"natural", &natural}, {"reversed", &reversed}, {"short lists first", &shortFirst}, {"shuffled", &shuffled}};
  for (auto [name, given] : givens)
    for (int64_t iwlen : {g.pfree + n, g.pfree + 3 * n, 2 * g.pfree + 4 * n}) {
      Tree ref = runOrdering(g, iwlen, false, referenceAmdOrder, *given);
      Tree now = runOrdering(g, iwlen, false, ma57AmdOrder, *given);
      SCOPED_TRACE(::testing::Message() << what << " n=" << n << " given order: " << name
                                        << " iwlen=" << iwlen);
      ASSERT_LE(now.compressions, ref.compressions);
      ASSERT_EQ(now.elen, ref.elen);
      ASSERT_EQ(now.pe, ref.pe);
      ASSERT_EQ(now.nv, ref.nv);
    }
}

Edges chainEdges(int64_t n) {
  Edges e;
  for (int64_t k = 0; k + 1 < n; ++k) e.push_back({k, k + 1});
  return e;
}

void addFullRow(Edges &e, int64_t n, int64_t r) {
  for (int64_t k = 0; k < n; ++k)
    if (k != r) e.push_back({r, k});
}

Edges gridEdges(int64_t rows, int64_t cols) {
  Edges e;
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) {
      int64_t v = r * cols + c;
      if (c + 1 < cols) e.push_back({v, v + 1});
      if (r + 1 < rows) e.push_back({v, v + cols});
    }
  return e;
}

TEST(Ma57OrderingEquivalence, StructuredPatternsKeepTheirOrder) {
  for (int64_t n : {5, 70, 300, 1000}) {
    Edges chain = chainEdges(n);
    expectSameOrdering(n, chain, "chain");
    Edges full = chain;
    addFullRow(full, n, 0);
    expectSameOrdering(n, full, "chain + full first row");
    Edges fullMid = chain;
    addFullRow(fullMid, n, n / 2);
    expectSameOrdering(n, fullMid, "chain + full middle row");
    Edges three = chain;
    for (int64_t r : {int64_t(1), n / 3, n - 1}) addFullRow(three, n, r);
    expectSameOrdering(n, three, "chain + three full rows");
    Edges arrow;
    addFullRow(arrow, n, n - 1);
    expectSameOrdering(n, arrow, "arrow");
    // the KKT pattern of a chain with three-term constraints, and a sum constraint
    int64_t m = n > 2 ? n - 2 : 0;
    Edges kkt = chain;
    for (int64_t r = 0; r < m; ++r)
      for (int64_t j = 0; j < 3; ++j) kkt.push_back({r + j, n + r});
    expectSameOrdering(n + m, kkt, "chain KKT");
    for (int64_t k = 0; k < n; ++k) kkt.push_back({k, n + m});
    expectSameOrdering(n + m + 1, kkt, "chain KKT + sum row");
  }
  for (auto [rows, cols] : {std::pair<int64_t, int64_t>{3, 4}, {12, 15}, {30, 30}}) {
    int64_t n = rows * cols;
    Edges grid = gridEdges(rows, cols);
    expectSameOrdering(n, grid, "grid");
    addFullRow(grid, n, n / 2);
    expectSameOrdering(n, grid, "grid + full row");
    Edges halfRows = gridEdges(rows, cols);
    for (int64_t k = 0; k < n; k += 2) halfRows.push_back({0, k});
    for (int64_t k = 1; k < n; k += 3) halfRows.push_back({n - 1, k});
    expectSameOrdering(n, halfRows, "grid + two partial dense rows");
  }
}

TEST(Ma57OrderingEquivalence, RandomPatternsWithDenseRowsKeepTheirOrder) {
  std::mt19937_64 rng(20261217);
  for (int trial = 0; trial < 120; ++trial) {
    const int64_t n = std::uniform_int_distribution<int64_t>(2, trial < 60 ? 200 : 900)(rng);
    const double avg = std::uniform_real_distribution<double>(0.5, 6.0)(rng);
    Edges e;
    std::uniform_int_distribution<int64_t> any(0, n - 1);
    int64_t m = static_cast<int64_t>(avg * static_cast<double>(n) / 2.0);
    for (int64_t k = 0; k < m; ++k) e.push_back({any(rng), any(rng)});
    // dense rows of varied density, some sharing their columns
    int64_t denseRows = std::uniform_int_distribution<int64_t>(0, 6)(rng);
    for (int64_t d = 0; d < denseRows; ++d) {
      int64_t r = any(rng);
      double frac = std::uniform_real_distribution<double>(0.1, 1.0)(rng);
      for (int64_t k = 0; k < n; ++k)
        if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) < frac) e.push_back({r, k});
    }
    if (trial % 4 == 0) {
      // a chain through everything keeps the pattern connected
      Edges c = chainEdges(n);
      e.insert(e.end(), c.begin(), c.end());
    }
    if (trial % 5 == 1) {
      // a dense block: many medium-length lists that shrink as it is eliminated
      int64_t b = std::min<int64_t>(n, 120);
      for (int64_t i = 0; i < b; ++i)
        for (int64_t j = i + 1; j < b; ++j)
          if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) < 0.7) e.push_back({i, j});
    }
    expectSameOrdering(n, e, "random");
  }
}

// Rows just longer than the lists the ordering keeps aside become ordinary again while they are
// being eliminated, and twins (variables with the same neighbours) merge next to them: their list
// order and the sums kept for them decide ties.
TEST(Ma57OrderingEquivalence, RowsNearTheLongBoundAndTwinsKeepTheirOrder) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 150; ++trial) {
    const int64_t n = std::uniform_int_distribution<int64_t>(300, 1500)(rng);
    std::uniform_int_distribution<int64_t> any(0, n - 1);
    Edges e;
    if (trial % 3 == 0) {
      Edges c = chainEdges(n);
      e.insert(e.end(), c.begin(), c.end());
    } else {
      int64_t m = std::uniform_int_distribution<int64_t>(n / 2, 2 * n)(rng);
      for (int64_t k = 0; k < m; ++k) e.push_back({any(rng), any(rng)});
    }
    int64_t rows = std::uniform_int_distribution<int64_t>(1, 12)(rng);
    for (int64_t d = 0; d < rows; ++d) {
      int64_t r = any(rng);
      int64_t length = std::uniform_int_distribution<int64_t>(65, trial % 2 ? 200 : n)(rng);
      for (int64_t k = 0; k < length; ++k) e.push_back({r, any(rng)});
    }
    // twins of random variables (same neighbours, not adjacent to each other)
    int64_t twins = std::uniform_int_distribution<int64_t>(0, n / 4)(rng);
    Edges base = e;
    std::vector<std::vector<int64_t>> adj(n);
    for (auto [a, b] : base)
      if (a != b) adj[a].push_back(b), adj[b].push_back(a);
    std::vector<char> used(n, 0);
    for (int64_t t = 0; t < twins; ++t) {
      int64_t a = any(rng), b = any(rng);
      if (a == b || used[a] || used[b] || !adj[b].empty()) continue;
      used[a] = used[b] = 1;
      for (int64_t x : adj[a])
        if (x != b) e.push_back({b, x});
    }
    expectSameOrdering(n, e, "rows near the bound");
  }
}

// The KKT pattern of a linear program, [D A^T; A -E] with the columns first, where a few rows
// are dense: the dense rows are parked (or, under a given order, keep no degree), and the
// columns' elements absorb one another whenever a column's rows hold those of an earlier one.
// Nested columns absorb one element at a time, repeated columns several (more than the lists
// drop by searching), and columns with one row or none meet elements absorbed before.
TEST(Ma57OrderingEquivalence, LpKktPatternsWithDenseRowsKeepTheirOrder) {
  std::mt19937_64 rng(32);
  for (int trial = 0; trial < 60; ++trial) {
    const int64_t cols = std::uniform_int_distribution<int64_t>(20, trial < 30 ? 300 : 1200)(rng);
    const int64_t rows = std::uniform_int_distribution<int64_t>(4, 40)(rng);
    const int64_t dense = std::uniform_int_distribution<int64_t>(1, std::min<int64_t>(rows, 12))(rng);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int64_t> anyRow(0, rows - 1);
    Edges e;
    std::vector<int64_t> prev;
    for (int64_t c = 0; c < cols; ++c) {
      std::vector<int64_t> rs;
      const double kind = unit(rng);
      if (kind < 0.35 && !prev.empty()) {
        rs = prev;  // the previous column's rows and one more: nested
        rs.push_back(anyRow(rng));
      } else if (kind < 0.5 && !prev.empty()) {
        rs = prev;  // a repeated column
      } else if (kind < 0.6) {
        if (kind < 0.55) rs.push_back(anyRow(rng));  // one row (or none)
      } else {
        for (int64_t r = 0; r < dense; ++r)
          if (unit(rng) < 0.6) rs.push_back(r);
        const int64_t extra = std::uniform_int_distribution<int64_t>(0, 3)(rng);
        for (int64_t k = 0; k < extra; ++k) rs.push_back(anyRow(rng));
      }
      for (int64_t r : rs) e.push_back({c, cols + r});
      prev = rs;
    }
    // bound rows: one entry each, on some of the columns
    int64_t n = cols + rows;
    for (int64_t c = 0; c < cols; ++c)
      if (unit(rng) < 0.2) e.push_back({c, n++});
    expectSameOrdering(n, e, "LP KKT");
  }
}

// The ordering in 32-bit entries (narrowed in place) against the same ordering in 64-bit
// entries: the same tree, passes and compressions, on the patterns that take each of its paths:
// mean fill (a 2-D control problem's KKT pattern above kMeanFillMinOrder variables), dense rows
// parked and recounted, long lists kept aside in the graph area's tail or in a block of their own
// (a tight area), variables merged, a given order in the list heads and in an array of its own
// (which the 64-bit entries take), and tight areas that the ordering compacts.
TEST(Ma57OrderingEquivalence, NarrowEntriesGiveTheWideOrdering) {
  struct Case {
    const char *what;
    int64_t n;
    Edges edges;
  };
  std::vector<Case> cases;
  {
    // y, u and the constraint of each point of a K x K grid (the 5-point stencil)
    const int64_t K = 130, N = K * K;
    Edges e;
    for (int64_t k = 0; k < N; ++k) {
      const int64_t i = k / K, j = k % K, row = 2 * N + k;
      e.push_back({k, row});
      e.push_back({N + k, row});
      if (i > 0) e.push_back({k - K, row});
      if (i + 1 < K) e.push_back({k + K, row});
      if (j > 0) e.push_back({k - 1, row});
      if (j + 1 < K) e.push_back({k + 1, row});
    }
    ASSERT_GE(3 * N, kMeanFillMinOrder);
    cases.push_back({"2-D control KKT", 3 * N, e});
  }
  std::mt19937_64 rng(20261221);
  for (int trial = 0; trial < 12; ++trial) {
    const int64_t n = std::uniform_int_distribution<int64_t>(200, 3000)(rng);
    std::uniform_int_distribution<int64_t> any(0, n - 1);
    Edges e = chainEdges(n);
    const int64_t m = std::uniform_int_distribution<int64_t>(n / 2, 3 * n)(rng);
    for (int64_t k = 0; k < m; ++k) e.push_back({any(rng), any(rng)});
    const int64_t rows = std::uniform_int_distribution<int64_t>(1, 8)(rng);
    for (int64_t d = 0; d < rows; ++d) {
      const int64_t r = any(rng), length = std::uniform_int_distribution<int64_t>(65, n)(rng);
      for (int64_t k = 0; k < length; ++k) e.push_back({r, any(rng)});
    }
    // twins of the first variables: the same neighbours
    Edges twins;
    for (auto [a, b] : e)
      if (a < 20 && b != a + n / 2) twins.push_back({a + n / 2, b});
    e.insert(e.end(), twins.begin(), twins.end());
    cases.push_back({"random with long rows", n, e});
  }
  bool densePass = false, compacted = false;
  for (const Case &c : cases) {
    const Graph g = buildGraph(c.n, c.edges);
    std::vector<int64_t> reversed(static_cast<size_t>(c.n)), shuffled;
    for (int64_t i = 0; i < c.n; ++i) reversed[i] = c.n - 1 - i;
    shuffled = reversed;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const std::vector<int64_t> none;
    // (a shuffled order on the grid would fill it nearly dense)
    const std::pair<const char *, const std::vector<int64_t> *> orders[] = {
        {"minimum degree", &none}, {"reversed", &reversed}, {"shuffled", &shuffled}};
    for (auto [name, given] : orders) {
      if (given == &shuffled && c.n >= kMeanFillMinOrder) continue;
      for (bool dense : {false, true})
        for (bool inHeads : {true, false})
          for (int64_t iwlen : {g.pfree + c.n, g.pfree + 3 * c.n, 2 * g.pfree + 4 * c.n}) {
            if (given->empty() ? !inHeads : dense) continue;  // the heads hold no order; a given one has no threshold
            Tree wide = runOrdering(g, iwlen, dense, ma57AmdOrderWide, *given, inHeads);
            Tree narrow = runOrdering(g, iwlen, dense, ma57AmdOrder, *given, inHeads);
            SCOPED_TRACE(::testing::Message() << c.what << " n=" << c.n << " order: " << name << " dense=" << dense
                                              << " in heads=" << inHeads << " iwlen=" << iwlen);
            ASSERT_EQ(narrow.passes, wide.passes);
            ASSERT_EQ(narrow.compressions, wide.compressions);
            ASSERT_EQ(narrow.elen, wide.elen);
            ASSERT_EQ(narrow.pe, wide.pe);
            ASSERT_EQ(narrow.nv, wide.nv);
            densePass = densePass || wide.passes > 0;
            compacted = compacted || wide.compressions > 0;
          }
    }
  }
  // the cases reach the recounting of parked variables and the compaction of the graph area
  EXPECT_TRUE(densePass);
  EXPECT_TRUE(compacted);
}

// The pivot order MA57AD leaves for a chain with a full row is a permutation, the full row last.
TEST(Ma57OrderingEquivalence, AnalysisOfChainWithFullRowGivesAPermutation) {
  for (int64_t n : {200, 5000}) {
    std::vector<int32_t> irn, jcn;
    for (int64_t k = 0; k < n; ++k) {
      irn.push_back(static_cast<int32_t>(k + 1));
      jcn.push_back(static_cast<int32_t>(k + 1));
      if (k + 1 < n) {
        irn.push_back(static_cast<int32_t>(k + 1));
        jcn.push_back(static_cast<int32_t>(k + 2));
      }
      if (k >= 2) {
        irn.push_back(1);
        jcn.push_back(static_cast<int32_t>(k + 1));
      }
    }
    int64_t ne = static_cast<int64_t>(irn.size());
    int64_t lkeep = 6 * n + 2 * ne + 42;
    std::vector<int64_t> keep(lkeep), iwork(5 * n), icntl(20, 0), info(40);
    std::vector<double> rinfo(20);
    icntl[5] = 2;
    icntl[11] = 16;
    MA57AD(&n, &ne, irn.data(), jcn.data(), &lkeep, keep.data(), iwork.data(), icntl.data(), info.data(),
           rinfo.data());
    ASSERT_EQ(info[0], 0);
    std::vector<char> seen(n, 0);
    for (int64_t i = 0; i < n; ++i) {
      ASSERT_GE(keep[i], 1);
      ASSERT_LE(keep[i], n);
      ASSERT_FALSE(seen[keep[i] - 1]);
      seen[keep[i] - 1] = 1;
    }
    EXPECT_GE(keep[0], n - 1);  // the full row among the last two (it merges with the chain end)
  }
}

}  // namespace
