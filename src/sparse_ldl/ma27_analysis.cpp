// MA27 analysis: pivot order (minimum degree on the quotient graph, or a given order), the
// assembly tree of the multifrontal factorization, and the storage and work forecasts.
//
// Everything happens inside IW (LIW), IW1 (2N) and IKEEP (3N). Positions in comments are
// 1-based. Layout of IW during the analysis, with G = LIW - 2N:
//   IW(1..G)        the graph region: adjacency lists, each a length word and its entries
//   IW(G+1..G+N)    duplicate marks of the graph construction, then size(i)
//   IW(G+N+1..LIW)  forward links of the degree lists, then front(s)
// IW1(1..N) holds link(i) (list position, or -parent / 0 once the variable leaves the graph);
// IW1(N+1..2N) running pointers and keys. IKEEP(.,1) holds flag(i) during the ordering.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ma27_internal.h"

namespace {

// A list being read while a new element is formed: the compaction keeps its unread part.
struct ListReader {
  int64_t owner;  // 0 when idle
  int64_t next;   // next position to read
  int64_t last;   // last position of the list
};

// Closes the gaps between the live lists (link > 0) of the graph region below `limit`, moves
// the partial list at newStart (header plus count entries) right after them and returns its new
// start. The lists being read keep only their unread parts.
int64_t compactGraph(Ma27OrderingArrays &w, int64_t limit, int64_t newStart, int64_t count,
                     ListReader *readers, int nreaders) {
  for (int r = 0; r < nreaders; ++r) {
    ListReader &rd = readers[r];
    if (rd.owner == 0) continue;
    int64_t hdr = rd.next - 1;
    w.pos(hdr) = rd.last - rd.next + 1;
    w.link(rd.owner) = hdr;
  }
  // Mark each live list's header with -owner, keeping its length in link(owner).
  for (int64_t i = 1; i <= w.n; ++i) {
    int64_t l = w.link(i);
    if (l > 0 && l < limit) {
      int64_t len = w.pos(l);
      w.pos(l) = -i;
      w.link(i) = len;
    }
  }
  int64_t np = 1;
  int64_t p = 1;
  while (p < limit) {
    if (w.pos(p) < 0) {
      int64_t i = -w.pos(p);
      int64_t len = w.link(i);
      w.link(i) = np;
      w.pos(np) = len;
      for (int64_t t = 1; t <= len; ++t) w.pos(np + t) = w.pos(p + t);
      np += len + 1;
      p += len + 1;
    } else {
      ++p;
    }
  }
  if (newStart != np) memmove(&w.pos(np), &w.pos(newStart), sizeof(int64_t) * (size_t)(count + 1));
  for (int r = 0; r < nreaders; ++r) {
    ListReader &rd = readers[r];
    if (rd.owner == 0) continue;
    rd.next = w.link(rd.owner) + 1;
    rd.last = w.link(rd.owner) + w.pos(w.link(rd.owner));
  }
  return np;
}

// The list under construction at the free position of the graph region.
struct NewList {
  int64_t start;  // header position
  int64_t count;
  int64_t freePos;
};

// Appends x to the new list, compacting the graph region when it is full. Returns false when
// even a compaction leaves no room (cannot happen with LIW as checked on entry).
bool appendNew(Ma27OrderingArrays &w, NewList &nl, int64_t x, ListReader *readers, int nreaders,
               int64_t &ncmpa) {
  if (nl.freePos > w.g) {
    nl.start = compactGraph(w, nl.start, nl.start, nl.count, readers, nreaders);
    nl.freePos = nl.start + 1 + nl.count;
    ++ncmpa;
    if (nl.freePos > w.g) return false;
  }
  w.pos(nl.freePos++) = x;
  ++nl.count;
  return true;
}

bool startNewList(Ma27OrderingArrays &w, NewList &nl, int64_t freePos, ListReader *readers,
                  int nreaders, int64_t &ncmpa) {
  nl.start = freePos;
  nl.count = 0;
  if (nl.start > w.g) {
    nl.start = compactGraph(w, freePos, freePos, -1, readers, nreaders);
    ++ncmpa;
    if (nl.start > w.g) return false;
  }
  nl.freePos = nl.start + 1;
  return true;
}

void warnIgnored(int64_t *INFO, const int64_t *ICNTL, int64_t k, int64_t i, int64_t j) {
  INFO[0] = 1;
  INFO[1] += 1;
  if (ICNTL[1] > 0) {
    if (INFO[1] == 1) ma27Print("*** WARNING MESSAGE FROM SUBROUTINE MA27AD  *** INFO(1) = %lld\n", 1LL);
    if (INFO[1] <= 10)
      ma27Print("%lldTH NON-ZERO (IN ROW %lld AND COLUMN %lld) IGNORED\n", (long long)k, (long long)i,
                (long long)j);
  }
}

// Adjacency lists of the pattern, both triangles, without diagonals and duplicates.
// Returns the free position of the graph region.
int64_t buildGraph(Ma27OrderingArrays &w, int64_t nz, const int32_t *IRN, const int32_t *ICN,
                   const int64_t *ICNTL, int64_t *INFO) {
  const int64_t n = w.n;
  for (int64_t i = 1; i <= n; ++i) w.aux(i) = 0;
  for (int64_t k = 1; k <= nz; ++k) {
    int64_t i = IRN[k - 1], j = ICN[k - 1];
    if (i < 1 || i > n || j < 1 || j > n) {
      warnIgnored(INFO, ICNTL, k, i, j);
      continue;
    }
    if (i == j) continue;
    w.aux(i) += 1;
    w.aux(j) += 1;
  }
  // Reserve count + 1 positions per variable with entries; aux becomes the running pointer.
  int64_t p = 1;
  for (int64_t i = 1; i <= n; ++i) {
    int64_t c = w.aux(i);
    if (c == 0) {
      w.link(i) = 0;
      continue;
    }
    w.link(i) = p;
    w.pos(p) = 0;
    w.aux(i) = p + 1;
    p += c + 1;
  }
  const int64_t freePos = p;
  for (int64_t q = 1; q < freePos; ++q) w.pos(q) = 0;
  for (int64_t i = 1; i <= n; ++i)
    if (w.link(i) > 0) w.pos(w.link(i)) = 0;
  // Each pair goes first into the list of its smaller index, in entry order.
  for (int64_t k = 1; k <= nz; ++k) {
    int64_t i = IRN[k - 1], j = ICN[k - 1];
    if (i < 1 || i > n || j < 1 || j > n || i == j) continue;
    int64_t lo = std::min(i, j), hi = std::max(i, j);
    w.pos(w.aux(lo)++) = hi;
    w.pos(w.link(lo)) += 1;
  }
  // Mates: walking i = 1..N, each larger neighbour j gets i appended; a repeated pair is a
  // duplicate and is zeroed (its mate is never appended).
  bool anyDuplicate = false;
  for (int64_t i = 1; i <= n; ++i) w.size(i) = 0;  // last lister of each variable
  for (int64_t i = 1; i <= n; ++i) {
    int64_t l = w.link(i);
    if (l == 0) continue;
    int64_t own = w.pos(l);
    for (int64_t t = 1; t <= own; ++t) {
      int64_t j = w.pos(l + t);
      if (j > i) {
        if (w.size(j) == i) {
          w.pos(l + t) = 0;
          anyDuplicate = true;
          continue;
        }
        w.size(j) = i;
        w.pos(w.aux(j)++) = i;
      }
    }
  }
  // Length words: own entries were counted; add the appended mates.
  for (int64_t i = 1; i <= n; ++i) {
    int64_t l = w.link(i);
    if (l > 0) w.pos(l) = w.aux(i) - l - 1;
  }
  if (!anyDuplicate) return freePos;
  // Compact from position 1 up, dropping the zeroed entries.
  int64_t np = 1;
  for (int64_t i = 1; i <= n; ++i) {
    int64_t l = w.link(i);
    if (l == 0) continue;
    int64_t len = w.pos(l);
    int64_t hdr = np++;
    int64_t kept = 0;
    for (int64_t t = 1; t <= len; ++t) {
      int64_t x = w.pos(l + t);
      if (x != 0) {
        w.pos(np++) = x;
        ++kept;
      }
    }
    w.pos(hdr) = kept;
    w.link(i) = hdr;
  }
  return np;
}

void degreeInsert(Ma27OrderingArrays &w, int64_t v, int64_t key) {
  int64_t h = w.head(key);
  w.fwd(v) = h;
  w.back(v) = 0;
  if (h != 0) w.back(h) = v;
  w.head(key) = v;
  w.aux(v) = key;
}

void degreeRemove(Ma27OrderingArrays &w, int64_t v) {
  int64_t f = w.fwd(v), b = w.back(v);
  if (b != 0)
    w.fwd(b) = f;
  else
    w.head(w.aux(v)) = f;
  if (f != 0) w.back(f) = b;
}

// Minimum degree on the quotient graph with supervariables and a dense set. Leaves the forest
// in size(i) and link(i). Returns false on an internal shortage of the graph region.
// flagBound is the reset value of the flags (ICNTL(4)); the dense threshold of a step is
// denseRatio times the variables not yet eliminated, truncated after adding 0.49, or rounded to
// the nearest integer when nearestThreshold is set.
bool minimumDegree(Ma27OrderingArrays &w, int64_t freePos, int64_t flagBound, double denseRatio,
                   bool nearestThreshold, int64_t &ncmpa) {
  const int64_t n = w.n;
  // Flags are compared against a counter that falls from this value; it must leave room for
  // element flags (-F, F >= 2) distinct from the dead mark -1.
  const int64_t bigFlag = std::max<int64_t>(flagBound, 3);
  int64_t F = bigFlag;
  int64_t m = 1, nelim = 0, rep = 0, denseW = 0;
  for (int64_t k = 1; k <= n; ++k) w.head(k) = 0;
  for (int64_t i = 1; i <= n; ++i) {
    w.size(i) = 1;
    w.flag(i) = bigFlag;
  }
  for (int64_t i = 1; i <= n; ++i) {
    if (w.link(i) == 0) {
      w.flag(i) = -1;
      nelim += 1;
    } else {
      degreeInsert(w, i, w.pos(w.link(i)) + 1);
    }
  }
  ListReader rd[2];
  NewList nl;
  while (nelim + denseW + 1 < n) {
    int64_t key = m;
    while (key <= n && w.head(key) == 0) ++key;
    if (key > n) break;
    m = key;
    const int64_t q = w.head(key);
    degreeRemove(w, q);
    w.flag(q) = -1;

    // The new element: variables of q's list and of the elements in it, each once.
    rd[0] = {q, w.link(q) + 1, w.link(q) + w.pos(w.link(q))};
    rd[1] = {0, 0, 0};
    if (!startNewList(w, nl, freePos, rd, 2, ncmpa)) return false;
    int64_t W = 0;
    auto addVar = [&](int64_t y) -> bool {
      if (w.flag(y) == -1 && rep != 0 && y != rep && w.link(y) == -rep) y = rep;
      if (w.flag(y) <= 0) return true;
      w.flag(y) = 0;
      if (y != rep) degreeRemove(w, y);
      W += w.size(y);
      return appendNew(w, nl, y, rd, 2, ncmpa);
    };
    while (rd[0].next <= rd[0].last) {
      int64_t x = w.pos(rd[0].next++);
      if (w.flag(x) <= -2) {
        rd[1] = {x, w.link(x) + 1, w.link(x) + w.pos(w.link(x))};
        while (rd[1].next <= rd[1].last) {
          int64_t y = w.pos(rd[1].next++);
          if (!addVar(y)) return false;
        }
        rd[1].owner = 0;
        w.link(x) = -q;
        w.flag(x) = -1;
      } else {
        if (!addVar(x)) return false;
      }
    }
    nelim += w.size(q);
    w.size(q) += W;
    if (nl.count == 0) {
      w.link(q) = 0;
      freePos = nl.start;
      continue;
    }
    w.link(q) = nl.start;
    w.pos(nl.start) = nl.count;
    freePos = nl.freePos;
    const double scaledLeft = (double)(n - nelim) * denseRatio;
    const int64_t T = nearestThreshold ? (int64_t)llround(scaledLeft) : (int64_t)(scaledLeft + 0.49);

    for (int64_t t = 1; t <= nl.count; ++t) {
      const int64_t v = w.pos(nl.start + t);
      if (v == rep || w.flag(v) != 0) continue;
      if (F <= 2) {
        F = bigFlag;
        for (int64_t i = 1; i <= n; ++i) {
          if (w.flag(i) > 0)
            w.flag(i) = bigFlag;
          else if (w.flag(i) < -1)
            w.flag(i) = -bigFlag;
        }
      }
      F -= 1;
      int64_t vkey = W;
      const int64_t L = w.link(v);
      const int64_t len = w.pos(L);
      // Elements first: count their variables not yet seen; absorb those inside q.
      for (int64_t s = 1; s <= len; ++s) {
        int64_t e = w.pos(L + s);
        if (w.flag(e) > -2) continue;
        int64_t added = 0;
        bool allInside = true;
        int64_t el = w.link(e);
        int64_t elen = w.pos(el);
        for (int64_t r = 1; r <= elen; ++r) {
          int64_t y = w.pos(el + r);
          if (w.flag(y) == -1 && rep != 0 && y != rep && w.link(y) == -rep) y = rep;
          int64_t fy = w.flag(y);
          if (fy > F) {
            vkey += w.size(y);
            added += w.size(y);
            w.flag(y) = F;
            allInside = false;
          } else if (fy == F) {
            allInside = false;
          }
        }
        if (added == 0 && allInside) {
          w.link(e) = -q;
          w.flag(e) = -1;
        } else {
          w.flag(e) = -F;
        }
      }
      // Then the variables; rewrite the list with what remains.
      int64_t kept = 0;
      for (int64_t s = 1; s <= len; ++s) {
        int64_t x = w.pos(L + s);
        int64_t fx = w.flag(x);
        if (fx <= -2) {
          w.pos(L + 1 + kept++) = x;
          continue;
        }
        if (fx == -1) {
          if (rep != 0 && x != rep && w.link(x) == -rep) {
            x = rep;
            fx = w.flag(rep);
          } else {
            continue;
          }
        }
        if (fx > F) {
          vkey += w.size(x);
          w.flag(x) = F;
          w.pos(L + 1 + kept++) = x;
        }
      }
      if (vkey >= T) {
        // v joins the dense set.
        w.pos(L) = kept;
        if (rep == 0) {
          rep = v;
          w.link(v) = 0;
        } else {
          w.link(v) = -rep;
          w.size(rep) += w.size(v);
          w.size(v) = 0;
          w.flag(v) = -1;
        }
        denseW = w.size(rep);
        continue;
      }
      if (kept < len) {
        memmove(&w.pos(L + 2), &w.pos(L + 1), sizeof(int64_t) * (size_t)kept);
        w.pos(L + 1) = q;
        w.pos(L) = kept + 1;
      } else {
        w.pos(L) = kept;  // no slot was freed (not expected): v keeps its list without q
      }
      // Look for a variable of the same key indistinguishable from v.
      bool merged = false;
      for (int64_t u = w.head(vkey); u != 0; u = w.fwd(u)) {
        int64_t Lu = w.link(u);
        int64_t ulen = w.pos(Lu);
        if (ulen < 1 || w.pos(Lu + 1) != q) break;
        bool same = true;
        for (int64_t r = 1; r <= ulen && same; ++r) {
          int64_t fu = w.flag(w.pos(Lu + r));
          if ((fu < 0 ? -fu : fu) > F) same = false;
        }
        if (!same) continue;
        // Merge u into v; v takes u's place in the degree list.
        int64_t f = w.fwd(u), b = w.back(u);
        w.fwd(v) = f;
        w.back(v) = b;
        if (b != 0)
          w.fwd(b) = v;
        else
          w.head(vkey) = v;
        if (f != 0) w.back(f) = v;
        w.aux(v) = vkey;
        w.link(u) = -v;
        w.size(v) += w.size(u);
        w.size(u) = 0;
        w.flag(u) = -1;
        merged = true;
        break;
      }
      if (!merged) {
        degreeInsert(w, v, vkey);
        if (vkey < m) m = vkey;
      }
    }
    // Keep only the variables that still carry weight; q becomes an element.
    int64_t kept = 0;
    for (int64_t t = 1; t <= nl.count; ++t) {
      int64_t v = w.pos(nl.start + t);
      if (w.size(v) > 0) {
        w.flag(v) = F;
        w.pos(nl.start + 1 + kept++) = v;
      }
    }
    w.pos(nl.start) = kept;
    w.flag(q) = -F;
    freePos = nl.start + 1 + kept;
  }
  // What is left joins the dense set; remaining elements hang below its representative.
  for (int64_t k = 1; k <= n; ++k) {
    for (int64_t u = w.head(k); u != 0; u = w.fwd(u)) {
      if (rep == 0) {
        rep = u;
        w.link(u) = 0;
        denseW = w.size(u);
      } else {
        w.link(u) = -rep;
        w.size(rep) += w.size(u);
        w.size(u) = 0;
        w.flag(u) = -1;
        denseW = w.size(rep);
      }
    }
  }
  for (int64_t i = 1; i <= n; ++i)
    if (w.flag(i) <= -2 && w.link(i) > 0) w.link(i) = (rep != 0) ? -rep : 0;
  if (rep != 0) w.size(rep) = denseW;
  return true;
}

// Lists for a given order: each entry once, in the list of whichever variable comes first.
int64_t graphFromOrder(Ma27OrderingArrays &w, int64_t nz, const int32_t *IRN, const int32_t *ICN,
                       const int64_t *ICNTL, int64_t *INFO) {
  const int64_t n = w.n;
  // flag(i) holds the given position of i; aux(i) counts.
  for (int64_t i = 1; i <= n; ++i) w.aux(i) = 0;
  for (int64_t k = 1; k <= nz; ++k) {
    int64_t i = IRN[k - 1], j = ICN[k - 1];
    if (i < 1 || i > n || j < 1 || j > n) {
      warnIgnored(INFO, ICNTL, k, i, j);
      continue;
    }
    if (i == j) continue;
    w.aux(w.flag(i) < w.flag(j) ? i : j) += 1;
  }
  int64_t p = 1, longest = 0;
  for (int64_t i = 1; i <= n; ++i) {
    int64_t c = w.aux(i);
    longest = std::max(longest, c);
    if (c == 0) {
      w.link(i) = 0;
      continue;
    }
    w.link(i) = p;
    w.pos(p) = 0;
    w.aux(i) = p + 1;
    p += c + 1;
  }
  int64_t freePos = p;
  for (int64_t k = 1; k <= nz; ++k) {
    int64_t i = IRN[k - 1], j = ICN[k - 1];
    if (i < 1 || i > n || j < 1 || j > n || i == j) continue;
    int64_t o = w.flag(i) < w.flag(j) ? i : j;
    int64_t other = (o == i) ? j : i;
    w.pos(w.aux(o)++) = other;
    w.pos(w.link(o)) += 1;
  }
  if (longest >= ICNTL[3]) {
    // Very long lists: rebuild them without duplicates.
    for (int64_t i = 1; i <= n; ++i) w.size(i) = 0;
    int64_t np = 1;
    for (int64_t i = 1; i <= n; ++i) {
      int64_t l = w.link(i);
      if (l == 0) continue;
      int64_t len = w.pos(l);
      int64_t hdr = np++;
      int64_t kept = 0;
      for (int64_t t = 1; t <= len; ++t) {
        int64_t x = w.pos(l + t);
        if (w.size(x) == i) continue;
        w.size(x) = i;
        w.pos(np++) = x;
        ++kept;
      }
      w.pos(hdr) = kept;
      w.link(i) = hdr;
    }
    freePos = np;
  }
  return freePos;
}

// Elimination in the given order, one variable per node; builds the forest in size/link.
bool treeFromOrder(Ma27OrderingArrays &w, int64_t freePos, int64_t &ncmpa) {
  const int64_t n = w.n;
  // back(k) = variable at position k; head(i) = first element attached to i; fwd(e) = next
  // element attached to the same variable; aux(i) = mark of the last step that took i.
  for (int64_t i = 1; i <= n; ++i) {
    w.back(w.flag(i)) = i;
    w.head(i) = 0;
    w.aux(i) = 0;
  }
  ListReader rd[2];
  NewList nl;
  for (int64_t k = 1; k <= n; ++k) {
    const int64_t v = w.back(k);
    rd[0] = {0, 0, 0};
    rd[1] = {0, 0, 0};
    if (w.link(v) > 0) rd[0] = {v, w.link(v) + 1, w.link(v) + w.pos(w.link(v))};
    if (!startNewList(w, nl, freePos, rd, 2, ncmpa)) return false;
    auto take = [&](int64_t y) -> bool {
      if (w.flag(y) <= k || w.aux(y) == k) return true;
      w.aux(y) = k;
      return appendNew(w, nl, y, rd, 2, ncmpa);
    };
    while (rd[0].owner != 0 && rd[0].next <= rd[0].last) {
      if (!take(w.pos(rd[0].next++))) return false;
    }
    rd[0].owner = 0;
    for (int64_t e = w.head(v); e != 0;) {
      int64_t nextE = w.fwd(e);
      rd[1] = {e, w.link(e) + 1, w.link(e) + w.pos(w.link(e))};
      while (rd[1].next <= rd[1].last) {
        if (!take(w.pos(rd[1].next++))) return false;
      }
      rd[1].owner = 0;
      w.link(e) = -v;
      e = nextE;
    }
    w.size(v) = 1 + nl.count;
    if (nl.count == 0) {
      w.link(v) = 0;
      freePos = nl.start;
      continue;
    }
    w.link(v) = nl.start;
    w.pos(nl.start) = nl.count;
    freePos = nl.freePos;
    int64_t first = 0;
    for (int64_t t = 1; t <= nl.count; ++t) {
      int64_t y = w.pos(nl.start + t);
      if (first == 0 || w.flag(y) < w.flag(first)) first = y;
    }
    w.fwd(v) = w.head(first);
    w.head(first) = v;
  }
  return true;
}

// Depth-first search of the forest: pivot positions, steps, amalgamation, NSTEPS.
int64_t assemblyTree(Ma27OrderingArrays &w, const int64_t *ICNTL) {
  const int64_t n = w.n;
  int64_t *eldest = w.graph;  // IW(1..N) of the graph region, free by now
  auto next = [&](int64_t i) -> int64_t & { return w.aux(i); };
  for (int64_t i = 1; i <= n; ++i) {
    eldest[i - 1] = 0;
    next(i) = 0;
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (int64_t i = 1; i <= n; ++i) {
      bool inGroup = (pass == 0) ? (w.size(i) == 0) : (w.size(i) > 0);
      if (!inGroup || w.link(i) >= 0) continue;
      int64_t f = -w.link(i);
      next(i) = eldest[f - 1];
      eldest[f - 1] = i;
    }
  }
  auto elim = [&](int64_t s) -> int64_t & { return w.backA[s - 1]; };
  auto sons = [&](int64_t s) -> int64_t & { return w.headA[s - 1]; };
  auto front = [&](int64_t s) -> int64_t & { return w.fwd(s); };
  int64_t k = 0, s = 1;
  elim(1) = 0;
  for (int64_t r = n; r >= 1; --r) {
    if (!(w.size(r) > 0 && w.link(r) == 0)) continue;
    int64_t node = r;
    while (eldest[node - 1] != 0) node = eldest[node - 1];
    for (;;) {
      w.flag(node) = ++k;
      elim(s) += 1;
      if (w.size(node) > 0) {
        int64_t ns = 0;
        for (int64_t c = eldest[node - 1]; c != 0; c = next(c))
          if (w.size(c) > 0) ++ns;
        sons(s) = ns;
        front(s) = w.size(node);
        bool merge = false;
        if (s > 1) {
          if (ns == 1 && front(s - 1) - elim(s - 1) == front(s)) merge = true;
          if (elim(s) < ICNTL[4] && ns != 0 && elim(s - 1) < ICNTL[4]) merge = true;
        }
        if (merge) {
          sons(s - 1) = sons(s - 1) + ns - 1;
          front(s - 1) = front(s) + elim(s - 1);
          elim(s - 1) += elim(s);
          elim(s) = 0;
        } else if (s < n) {
          ++s;
          elim(s) = 0;
        } else {
          ++s;
        }
      }
      if (node == r) break;
      if (next(node) != 0) {
        node = next(node);
        while (eldest[node - 1] != 0) node = eldest[node - 1];
      } else {
        node = -w.link(node);
      }
    }
  }
  return s - 1;
}

// Forecasts of the factorization by a simulation of its two stacks.
void storageEstimate(Ma27OrderingArrays &w, int64_t nz, const int32_t *IRN, const int32_t *ICN,
                     int64_t nsteps, int64_t *INFO, double *OPS) {
  const int64_t n = w.n;
  int64_t *rowCount = w.linkA;        // by pivot position
  int64_t *realLen = w.auxA;          // real stack entries
  int64_t *intLen = w.graph;          // integer stack entries
  const int64_t *posOf = w.flagA;     // IKEEP(.,1)
  for (int64_t i = 0; i < n; ++i) rowCount[i] = 1;
  int64_t e1 = n;
  for (int64_t k = 0; k < nz; ++k) {
    int64_t i = IRN[k], j = ICN[k];
    if (i < 1 || i > n || j < 1 || j > n || i == j) continue;
    int64_t r = std::min(posOf[i - 1], posOf[j - 1]);
    rowCount[r - 1] += 1;
    ++e1;
  }
  int64_t e2 = e1;
  int64_t si = 0, sr = 0, rf = 0, ifa = 1, top = 0;
  int64_t nrltot = e1, nirtot = e1, nrlnec = e2, nirnec = e2;
  double ops = 0.0;
  int64_t row = 0;
  for (int64_t s = 1; s <= nsteps; ++s) {
    const int64_t e = w.backA[s - 1];
    const int64_t f = w.fwd(s);
    const int64_t k = w.headA[s - 1];
    int64_t a = f * (f + 1) / 2;
    if (k > 0 && top > 0) a -= realLen[top - 1] - 1;
    nrltot = std::max(nrltot, rf + a + sr + e1);
    nirtot = std::max(nirtot, ifa + f + 2 + si + e1);
    nrlnec = std::max(nrlnec, rf + a + sr + e2);
    nirnec = std::max(nirnec, ifa + f + 2 + si + e2);
    for (int64_t t = 0; t < e; ++t) e2 -= rowCount[row + t];
    row += e;
    for (int64_t t = 0; t < k && top > 0; ++t) {
      --top;
      si -= intLen[top];
      sr -= realLen[top];
    }
    const double de = (double)e, df = (double)f;
    ops += 0.5 * (de * (df * (df + 1.0) - (2.0 * df + 1.0) * (de + 1.0) / 2.0) +
                  de * (de + 1.0) * (2.0 * de + 1.0) / 6.0);
    rf += e * (2 * f - e + 1) / 2;
    ifa += (e == 1) ? f + 1 : f + 2;
    if (s != nsteps && f != e) {
      int64_t v = f - e;
      realLen[top] = v * (v + 1) / 2;
      intLen[top] = v + 1;
      ++top;
      sr += v * (v + 1) / 2;
      si += v + 1;
      nirnec = std::max(nirnec, ifa + si + e2);
      nirtot = std::max(nirtot, ifa + si + e1);
    }
  }
  nrltot = std::max(nrltot, n + std::max(nz, e1));
  nrlnec = std::min(std::max(nrlnec, n + std::max(nz, e1)), nrltot);
  nirtot = std::max(nirtot, nz);
  nirnec = std::min(std::max(nirnec, nz), nirtot);
  INFO[2] = nrltot;
  INFO[3] = nirtot;
  INFO[4] = nrlnec;
  INFO[5] = nirnec;
  INFO[6] = rf;
  INFO[7] = ifa;
  *OPS = ops;
}

void printEntry(int64_t n, int64_t nz, const int32_t *IRN, const int32_t *ICN, int64_t liw,
                int64_t iflag, const int64_t *IKEEP, const int64_t *ICNTL) {
  ma27Print("\n\nENTERING MA27AD WITH N=%lld NZ=%lld LIW=%lld IFLAG=%lld\n", (long long)n,
            (long long)nz, (long long)liw, (long long)iflag);
  if (nz >= 1) {
    ma27Print("MATRIX NON-ZEROS\n");
    int64_t shown = ICNTL[2] >= 2 ? nz : std::min<int64_t>(nz, 8);
    for (int64_t k = 0; k < shown; ++k) ma27Print("%d %d\n", IRN[k], ICN[k]);
    ma27Print("\n");
  }
  if (iflag == 1 && n > 0) {
    ma27Print("IKEEP(.,1)=");
    int64_t shown = ICNTL[2] >= 2 ? n : std::min<int64_t>(n, 10);
    for (int64_t k = 0; k < shown; ++k) ma27Print(" %lld", (long long)IKEEP[k]);
    ma27Print("\n");
  }
}

void printExit(int64_t n, int64_t nsteps, const int64_t *IKEEP, const int64_t *ICNTL,
               const int64_t *INFO, double ops) {
  ma27Print(
      "\nLEAVING MA27AD WITH NSTEPS=%lld INFO(1)=%lld OPS=%e IERROR=%lld\nNRLTOT=%lld NIRTOT=%lld "
      "NRLNEC=%lld NIRNEC=%lld NRLADU=%lld\nNIRADU=%lld NCMPA=%lld\n",
      (long long)nsteps, (long long)INFO[0], ops, (long long)INFO[1], (long long)INFO[2],
      (long long)INFO[3], (long long)INFO[4], (long long)INFO[5], (long long)INFO[6],
      (long long)INFO[7], (long long)INFO[10]);
  int64_t k = ICNTL[2] >= 2 ? n : std::min<int64_t>(n, 9);
  ma27Print("IKEEP(.,1)=");
  for (int64_t i = 0; i < k; ++i) ma27Print(" %lld", (long long)IKEEP[i]);
  ma27Print("\n");
  int64_t m = std::min(k, nsteps);
  if (m >= 1) {
    ma27Print("IKEEP(.,2)=");
    for (int64_t i = 0; i < m; ++i) ma27Print("%lld\n", (long long)IKEEP[n + i]);
    ma27Print("\n");
    ma27Print("IKEEP(.,3)=");
    for (int64_t i = 0; i < m; ++i) ma27Print(" %lld", (long long)IKEEP[2 * n + i]);
    ma27Print("\n");
  }
}

}  // namespace

void MA27AD(const int64_t *N, const int64_t *NZ, const int32_t *IRN, const int32_t *ICN,
            int64_t *IW, const int64_t *LIW, int64_t *IKEEP, int64_t *IW1, int64_t *NSTEPS,
            const int64_t *IFLAG, const int64_t *ICNTL, const double *CNTL, int64_t *INFO,
            double *OPS) {
  const int64_t n = *N, nz = *NZ, liw = *LIW, iflag = *IFLAG;
  const bool diag = ICNTL[2] >= 1 && ICNTL[1] >= 1;
  INFO[0] = 0;
  if (diag) printEntry(n, nz, IRN, ICN, liw, iflag, IKEEP, ICNTL);
  if (n < 1 || n > ICNTL[3]) {
    INFO[0] = -1;
    if (ICNTL[0] > 0) {
      ma27Print("**** ERROR RETURN FROM MA27AD **** INFO(1)= %lld", (long long)INFO[0]);
      ma27Print("VALUE OF N OUT OF RANGE ... = %lld", (long long)n);
    }
    return;
  }
  if (nz < 0) {
    INFO[0] = -2;
    if (ICNTL[0] > 0) {
      ma27Print("**** ERROR RETURN FROM MA27AD **** INFO(1)=%lld\n", (long long)INFO[0]);
      ma27Print("VALUE OF NZ OUT OF RANGE .. = %lld\n", (long long)nz);
    }
    return;
  }
  // Sizes beyond what 64-bit words can address are refused like any too-small LIW.
  const int64_t need = (iflag == 1) ? 3 * n + nz : 3 * n + 2 * nz;
  if (liw <= need) {
    INFO[0] = -3;
    INFO[1] = need + 1;
    if (ICNTL[0] > 0) {
      ma27Print("**** ERROR RETURN FROM MA27AD **** INFO(1)=%lld\n", (long long)INFO[0]);
      ma27Print("LIW TOO SMALL, MUST BE INCREASED FROM %lld TO AT LEAST %lld)", (long long)liw,
                (long long)INFO[1]);
    }
    return;
  }
  INFO[1] = 0;
  INFO[10] = 0;
  const int64_t g = liw - 2 * n;
  Ma27OrderingArrays w{n, g, IW, IW + g, IW + g + n, IW1, IW1 + n, IKEEP, IKEEP + n, IKEEP + 2 * n};
  int64_t ncmpa = 0;
  bool ok;
  if (iflag == 1) {
    // The given order must be a permutation of 1..N.
    for (int64_t i = 1; i <= n; ++i) w.head(i) = 0;
    for (int64_t i = 1; i <= n; ++i) {
      int64_t p = w.flag(i);
      if (p < 1 || p > n || w.head(p) != 0) {
        INFO[0] = MA27_BAD_GIVEN_ORDER;
        INFO[1] = i;
        return;
      }
      w.head(p) = i;
    }
    int64_t freePos = graphFromOrder(w, nz, IRN, ICN, ICNTL, INFO);
    ok = treeFromOrder(w, freePos, ncmpa);
  } else {
    int64_t freePos = buildGraph(w, nz, IRN, ICN, ICNTL, INFO);
    ok = minimumDegree(w, freePos, ICNTL[3], CNTL[1], false, ncmpa);
  }
  if (!ok) {
    // The graph region could not hold the elimination (not expected with LIW as checked).
    INFO[0] = -3;
    INFO[1] = liw + n;
    return;
  }
  INFO[10] = ncmpa;
  *NSTEPS = assemblyTree(w, ICNTL);
  for (int64_t s = *NSTEPS + 1; s <= n; ++s) IKEEP[n + s - 1] = IKEEP[2 * n + s - 1] = 0;
  storageEstimate(w, nz, IRN, ICN, *NSTEPS, INFO, OPS);
  if (diag && INFO[0] >= 0) printExit(n, *NSTEPS, IKEEP, ICNTL, INFO, *OPS);
}

int64_t ma27OrderingBuildGraph(Ma27OrderingArrays &w, int64_t nz, const int32_t *IRN,
                               const int32_t *ICN, const int64_t *ICNTL, int64_t *INFO) {
  return buildGraph(w, nz, IRN, ICN, ICNTL, INFO);
}

bool ma27OrderingMinimumDegree(Ma27OrderingArrays &w, int64_t freePos, int64_t flagBound,
                               double denseRatio, bool nearestThreshold, int64_t *ncmpa) {
  return minimumDegree(w, freePos, flagBound, denseRatio, nearestThreshold, *ncmpa);
}
