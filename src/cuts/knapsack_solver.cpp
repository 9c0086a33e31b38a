#include "cuts/knapsack_solver.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "context/memory.h"

namespace {

constexpr double kRelTol = 1e-10;
constexpr double kEps = 2.220446049250313e-16;

inline bool relGreater(double a, double b) {  // a exceeds b by more than the relative tolerance
  return a - b > kRelTol * std::max(fabs(a), fabs(b));
}
inline bool fits(double w, double c) { return w - c <= kRelTol * std::max(fabs(c), fabs(w)); }

// Grows both state buffers to hold at least need states (at most kKnapsackMaxStates).
// Returns 0, or -1 when the limit is passed or memory runs out (the buffers stay as they were).
int reserveStates(QBX_context *ctx, knapsackBuffers *buf, int64_t need) {
  if (need <= buf->capacity) return 0;
  if (need > kKnapsackMaxStates) return -1;
  int64_t cap = std::max<int64_t>(buf->capacity * 2, 1024);
  cap = std::min(std::max(cap, need), kKnapsackMaxStates);
  void *a = nullptr, *b = nullptr;
  if (tryAllocZeroed(ctx, &a, static_cast<uint64_t>(cap), sizeof(knapsackState)) != 0) return -1;
  if (tryAllocZeroed(ctx, &b, static_cast<uint64_t>(cap), sizeof(knapsackState)) != 0) {
    freeBytes(&a);
    return -1;
  }
  knapsackState *na = static_cast<knapsackState *>(a);
  if (buf->capacity > 0) memcpy(na, buf->states, static_cast<size_t>(buf->capacity) * sizeof(knapsackState));
  knapsackReleaseBuffers(buf);
  buf->states = na;
  buf->scratch = static_cast<knapsackState *>(b);
  buf->capacity = cap;
  return 0;
}

// The working record of one core solve over items[first..last].
struct Run {
  QBX_context *ctx;
  knapsackItem *it;
  knapsackBuffers *buf;
  int64_t first, last;
  int64_t b;      // break item
  int64_t s, t;   // next item to process on the left and on the right
  double c;
  double z, zWeight;  // incumbent profit and weight
  bool haveIncumbent;
  int64_t zs, zt;     // s and t when the incumbent was found
  double psumb, wsumb;
  int64_t count;      // states in buf->states, by ascending weight and profit
  int slot;           // last slot of the item memory used (0..63)
  int64_t memory[64];
  int64_t zMemory[64];
  uint64_t zDecisions;
  bool failed;
};

double coreSolve(QBX_context *ctx, knapsackItem *it, knapsackBuffers *buf, int64_t first, int64_t last, int define,
                 double c, double lb, double ub, bool *failed);

// Records the best fitting state as incumbent when it improves, then drops every state whose
// bound cannot beat the incumbent: a fitting state can still gain only through right items (at
// most the efficiency of t per unit of free capacity), an overfull one must shed weight through
// left items (at least the efficiency of s per unit).
void reduceSet(Run &r) {
  if (r.count == 0) return;
  knapsackState *st = r.buf->states;
  int64_t k = -1;
  for (int64_t i = 0; i < r.count && fits(st[i].weight, r.c); ++i) k = i;
  if (k >= 0 && relGreater(st[k].profit, r.z)) {
    r.z = st[k].profit;
    r.zWeight = st[k].weight;
    r.zDecisions = st[k].decisions;
    memcpy(r.zMemory, r.memory, sizeof r.memory);
    r.zs = r.s;
    r.zt = r.t;
    r.haveIncumbent = true;
  }
  const bool haveLeft = r.s >= r.first, haveRight = r.t <= r.last;
  const double ps = haveLeft ? r.it[r.s].profit : 0.0, ws = haveLeft ? r.it[r.s].weight : 0.0;
  const double pt = haveRight ? r.it[r.t].profit : 0.0, wt = haveRight ? r.it[r.t].weight : 0.0;
  const double zp = r.z + kRelTol;
  int64_t out = 0;
  for (int64_t i = 0; i < r.count; ++i) {
    const knapsackState &x = st[i];
    bool keep;
    if (i <= k)
      keep = haveRight && (x.profit - zp) * wt - (x.weight - r.c) * pt >= 0.0;
    else
      keep = haveLeft && (x.profit - zp) * ws - (x.weight - r.c) * ps >= 0.0;
    if (keep) st[out++] = x;
  }
  r.count = out;
}

// Multiplies item i into the state set: right items may go in (+p, +w), left items may come out
// (-p, -w). The result keeps only undominated states, by ascending weight.
void multiply(Run &r, int64_t i, bool right) {
  if (r.count == 0) return;
  if (reserveStates(r.ctx, r.buf, 2 * r.count) != 0) {
    r.failed = true;
    r.count = 0;
    return;
  }
  r.slot = (r.slot + 1) & 63;
  r.memory[r.slot] = i;
  const uint64_t bit = uint64_t{1} << r.slot;
  const double dp = right ? r.it[i].profit : -r.it[i].profit;
  const double dw = right ? r.it[i].weight : -r.it[i].weight;
  const knapsackState *old = r.buf->states;
  knapsackState *nw = r.buf->scratch;
  int64_t a = 0, b = 0, out = 0;
  // Both streams are sorted by weight; the changed one is shifted by dw.
  while (a < r.count || b < r.count) {
    knapsackState cand;
    if (b >= r.count || (a < r.count && old[a].weight <= old[b].weight + dw)) {
      cand = old[a++];
      cand.decisions &= ~bit;
    } else {
      cand = old[b++];
      cand.profit += dp;
      cand.weight += dw;
      cand.decisions |= bit;
    }
    if (out == 0) {
      nw[out++] = cand;
      continue;
    }
    const knapsackState &last = nw[out - 1];
    if (!relGreater(cand.profit, last.profit)) continue;  // dominated by a lighter state
    if (relGreater(cand.weight, last.weight))
      nw[out++] = cand;
    else
      nw[out - 1] = cand;
  }
  std::swap(r.buf->states, r.buf->scratch);
  r.count = out;
}

// Rebuilds the incumbent's solution in the chosen flags of [first, last].
void defineSolution(Run &r) {
  knapsackItem *it = r.it;
  for (int64_t i = r.first; i <= r.last; ++i) it[i].chosen = i < r.b ? 1 : 0;
  double P = r.z - r.psumb, W = r.zWeight - r.wsumb;
  int64_t f = r.zs, l = r.zt;
  for (int v = 0; v < 64; ++v) {
    const int64_t i = r.zMemory[v];
    if (i < 0) continue;
    const bool set = (r.zDecisions >> v) & 1u;
    if (i < r.b) {
      f = std::max(f, i);
      if (set) {
        it[i].chosen = 0;
        P += it[i].profit;
        W += it[i].weight;
      }
    } else {
      l = std::min(l, i);
      if (set) {
        it[i].chosen = 1;
        P -= it[i].profit;
        W -= it[i].weight;
      }
    }
  }
  const double ptol = 1e-9 * std::max(1.0, fabs(r.z)), wtol = 1e-9 * std::max(1.0, fabs(r.c));
  if (fabs(P) <= ptol && W >= -wtol) return;  // the break values of the inner items complete it
  if (l - f <= 1) {
    r.failed = true;  // a remainder with no item left to explain it
    return;
  }
  // Re-solve the inner items (f, l) for the profit and weight the incumbent leaves them.
  P = r.z;
  W = r.zWeight;
  double inner = 0.0;
  for (int64_t i = r.first; i <= r.last; ++i) {
    if (i > f && i < l) {
      inner += it[i].weight;
    } else if (it[i].chosen == 1) {
      P -= it[i].profit;
      W -= it[i].weight;
    }
  }
  if (inner <= W) {
    for (int64_t i = f + 1; i < l; ++i) it[i].chosen = 1;
    return;
  }
  if (W <= 0.0) {
    for (int64_t i = f + 1; i < l; ++i) it[i].chosen = 0;
    return;
  }
  bool failed = false;
  const double z = coreSolve(r.ctx, it, r.buf, f + 1, l - 1, 1, W, P - 1.0, P, &failed);
  if (failed || !(z > P - 1.0)) r.failed = true;
}

bool moreEfficient(const knapsackItem &a, const knapsackItem &b) {
  return a.profit / a.weight > b.profit / b.weight;
}

// Solves the items [first, last], which must weigh more than c together and have positive
// weights, and returns the incumbent (at least lb).
double coreSolve(QBX_context *ctx, knapsackItem *it, knapsackBuffers *buf, int64_t first, int64_t last, int define,
                 double c, double lb, double ub, bool *failed) {
  if (ub != 0.0 && fabs(lb - ub) <= kRelTol * std::max(fabs(lb), fabs(ub))) return lb;
  std::sort(it + first, it + last + 1, moreEfficient);
  Run r;
  r.ctx = ctx;
  r.it = it;
  r.buf = buf;
  r.first = first;
  r.last = last;
  r.c = c;
  r.z = lb;
  r.zWeight = 0.0;
  r.haveIncumbent = false;
  r.failed = false;
  r.psumb = 0.0;
  r.wsumb = 0.0;
  int64_t b = first;
  while (b <= last && r.wsumb + it[b].weight <= c) {
    r.psumb += it[b].profit;
    r.wsumb += it[b].weight;
    ++b;
  }
  if (b > last) {  // everything fits after all (rounding in the caller's sum)
    if (relGreater(r.psumb, lb) || r.psumb > lb) {
      if (define)
        for (int64_t i = first; i <= last; ++i) it[i].chosen = 1;
      return r.psumb;
    }
    return lb;
  }
  r.b = b;
  const double dantzig = r.psumb + (c - r.wsumb) * it[b].profit / it[b].weight;
  if (ub == 0.0) ub = dantzig;
  r.s = b - 1;
  r.t = b;
  r.slot = 63;
  for (int v = 0; v < 64; ++v) r.memory[v] = r.zMemory[v] = -1;
  r.zDecisions = 0;
  r.zs = r.s;
  r.zt = r.t;
  if (reserveStates(ctx, buf, 1) != 0) {
    *failed = true;
    return lb;
  }
  buf->states[0] = knapsackState{r.psumb, r.wsumb, 0};
  r.count = 1;
  reduceSet(r);
  const double pb = it[b].profit, wb = it[b].weight;
  while (r.count > 0 && !r.failed) {
    if (ub - r.z <= kRelTol * std::max(fabs(ub), fabs(r.z))) break;
    if (r.t <= last) {
      // Any solution holding t is bounded by the linear relaxation around the break item.
      if ((r.psumb + it[r.t].profit - r.z - kRelTol) * wb - (r.wsumb + it[r.t].weight - c) * pb >= 0.0)
        multiply(r, r.t, true);
      ++r.t;
    }
    reduceSet(r);
    if (r.s >= first) {
      if (r.count > 0 && (r.psumb - it[r.s].profit - r.z - kRelTol) * wb - (r.wsumb - it[r.s].weight - c) * pb >= 0.0)
        multiply(r, r.s, false);
      --r.s;
    }
    reduceSet(r);
  }
  if (r.failed) {
    *failed = true;
    return lb;
  }
  if (define && r.haveIncumbent && r.z > lb) {
    defineSolution(r);
    if (r.failed) *failed = true;
  }
  return r.z;
}

}  // namespace

void knapsackReleaseBuffers(knapsackBuffers *buffers) {
  if (buffers == nullptr) return;
  void *a = buffers->states, *b = buffers->scratch;
  freeBytes(&a);
  freeBytes(&b);
  buffers->states = nullptr;
  buffers->scratch = nullptr;
  buffers->capacity = 0;
}

int64_t knapsackSolve(QBX_context *ctx, knapsackItem *items, int64_t n, int define, double c, double lb, double ub,
                      knapsackBuffers *buffers) {
  if (!(c > 0.0)) return -1;
  if (n < 0 || (n > 0 && items == nullptr)) return -1;
  // Pre-assignment: items that cannot matter leave the active range [0, active).
  int64_t active = n;
  double fixedProfit = 0.0;
  int64_t i = 0;
  while (i < active) {
    knapsackItem &x = items[i];
    if (!(x.weight >= 0.0) || !(x.profit >= 0.0) || !std::isfinite(x.weight) || !std::isfinite(x.profit))
      return -1;
    int flag = -1;
    if (x.profit == 0.0)
      flag = 0;
    else if (x.weight - c > kRelTol * std::max(fabs(c), fabs(x.weight)))
      flag = 0;
    else if (x.weight == 0.0) {
      flag = 1;
      fixedProfit += x.profit;  // weighs nothing, so it is in every optimal solution
    }
    if (flag < 0) {
      ++i;
      continue;
    }
    x.chosen = flag;
    std::swap(items[i], items[active - 1]);
    --active;
  }
  double wsum = 0.0, psum = 0.0;
  for (int64_t k = 0; k < active; ++k) {
    wsum += items[k].weight;
    psum += items[k].profit;
  }
  double z;
  if (wsum <= c) {
    for (int64_t k = 0; k < active; ++k) items[k].chosen = 1;
    z = psum;
  } else {
    knapsackBuffers local = {nullptr, nullptr, 0};
    knapsackBuffers *buf = buffers != nullptr ? buffers : &local;
    bool failed = false;
    // The bounds the caller gives include the fixed items' profit; the core sees the rest.
    const double coreLb = lb - fixedProfit;
    const double coreUb = ub == 0.0 ? 0.0 : ub - fixedProfit;
    z = coreSolve(ctx, items, buf, 0, active - 1, define, c, coreLb, coreUb, &failed);
    if (buffers == nullptr) knapsackReleaseBuffers(&local);
    if (failed) {
      for (int64_t k = 0; k < n; ++k) items[k].chosen = 1;
      return -1;
    }
    double chosenWeight = 0.0;
    for (int64_t k = 0; k < n; ++k)
      if (items[k].chosen == 1) chosenWeight += items[k].weight;
    if (chosenWeight - c > kEps * std::max(fabs(c), fabs(chosenWeight))) {
      for (int64_t k = 0; k < n; ++k) items[k].chosen = 1;
      return -1;
    }
  }
  z += fixedProfit;
  if (!(z < 9.2e18)) return -1;
  return static_cast<int64_t>(z);
}
