#include "minlp/branch_rules.h"

#include <float.h>
#include <math.h>

#include "context/memory.h"
#include "context/sort_utils.h"
#include "minlp/dump_text.h"
#include "minlp/gub.h"
#include "minlp/minlp_run.h"
#include "minlp/minlp_tree.h"
#include "minlp/node_branching.h"
#include "minlp/pseudo_cost.h"

namespace {

// An integer or binary variable whose range at the node is more than a point. Bounds that meet
// (by the node's branches or by the root's own bounds) leave nothing to split: a branch on such a
// variable would make no child, and the node, dropped, would never be solved while other integers
// are free.
bool isCandidate(const MINLP_run *run, const MINLP_node *node, int32_t j) {
  const QBX_context *ctx = run->context;
  if (ctx->xTypes == nullptr || (ctx->xTypes[j] != 1 && ctx->xTypes[j] != 2)) return false;
  return NODEeffectiveLower(node, run->rootLo, j) < NODEeffectiveUpper(node, run->rootUp, j);
}

bool nearInteger(double tol, double v) {
  double k;
  return nearestIntegralValue(&k, tol, v) != 0;
}

int32_t priorityOf(const QBX_context *ctx, int32_t j) { return ctx->xPriorities != nullptr ? ctx->xPriorities[j] : 0; }

// Sum over the guide points of |p[j] - v|; the root relaxation's solution when none are given.
double guideDistance(const MINLP_run *run, int32_t j, double v) {
  const int n = run->context->numVars;
  if (run->numGuidePoints <= 0 || run->guidePoints == nullptr) return run->rootX != nullptr ? fabs(run->rootX[j] - v) : 0.0;
  double t = 0.0;
  for (int p = 0; p < run->numGuidePoints; ++p) t += fabs(run->guidePoints[static_cast<size_t>(p) * n + j] - v);
  return t;
}

void writeDebug(MINLP_run *run, const char *text) {
  if (run->debug > 0 && run->debugFile != nullptr) dumpWrite(run->context, run->debugFile, "%s", text);
}

void dumpChildren(MINLP_run *run, MINLP_node *node) {
  if (run->debug <= 0 || run->debugFile == nullptr) return;
  MINLP_node *children[3] = {NODEgetChild1(node), NODEgetChild2(node), NODEgetChild3(node)};
  static const char *const titles[3] = {"New child 1", "New child 2", "New child 3"};
  for (int k = 0; k < 3; ++k) {
    if (children[k] == nullptr)
      dumpWrite(run->context, run->debugFile, "%s: none.\n", titles[k]);
    else if (run->nodeOps.dump != nullptr)
      run->nodeOps.dump(run->debugFile, children[k], titles[k]);
  }
  dumpFlush(run->debugFile);
}

// A child of a variable branch: made, registered as the node's child `slot`, given its record
// and added to the tree.
MINLP_node *makeVarChild(MINLP_run *run, MINLP_node *node, int slot, int32_t j, int32_t dir, double lo, double up) {
  QBX_context *ctx = run->context;
  MINLP_node *child = TREEnewNode(run->tree, node, run->useCutPools);
  if (slot == 1) NODEsetChild1(child, node);
  if (slot == 2) NODEsetChild2(child, node);
  if (slot == 3) NODEsetChild3(child, node);
  NODEsetVarBranch(child, ctx, j, dir, run->rootLo, run->rootUp, lo, up, run->gub);
  return child;
}

// Value branching: the pair (variable, value) closest to the guide points, binaries first. The
// pair is looked for twice at most: first without the value 0, then, only when that found none,
// with it.
void branchByValue(MINLP_run *run, MINLP_node *node) {
  QBX_context *ctx = run->context;
  const int n = ctx->numVars;
  int32_t bestVar = -1;
  double bestValue = 0.0, bestDist = 0.0;
  for (int pass = 0; pass < 2 && bestVar < 0; ++pass) {
    for (int32_t j = 0; j < n; ++j) {
      if (!isCandidate(run, node, j)) continue;
      const double lo = NODEeffectiveLower(node, run->rootLo, j), up = NODEeffectiveUpper(node, run->rootUp, j);
      const double L = ceil(lo - 1e-5);
      const double K = floor(up + 1e-5);
      auto consider = [&](double v) {
        // 0 is not tried in the first pass (its children come from the other values' ranges); an
        // infinite bound never is. A variable whose guide value rounds to 0 and whose other side
        // is open has no other value: without the second pass the node would get no child.
        if (v < L || v > K || (v == 0.0 && pass == 0) || fabs(v) >= ctx->bndrange || !isfinite(v)) return;
        const double t = guideDistance(run, j, v);
        bool replace = bestVar < 0;
        if (!replace) {
          const int bestType = ctx->xTypes[bestVar], type = ctx->xTypes[j];
          if (bestType == 1 && type == 2)
            replace = true;
          else if (bestType == type && t < bestDist)
            replace = true;
        }
        if (replace) {
          bestVar = j;
          bestValue = v;
          bestDist = t;
        }
      };
      if (K - L <= 8) {
        for (double v = L; v <= K; v += 1.0) consider(v);
      } else {
        if (run->numGuidePoints > 0 && run->guidePoints != nullptr) {
          for (int p = 0; p < run->numGuidePoints; ++p) {
            const double g = run->guidePoints[static_cast<size_t>(p) * n + j];
            consider(ceil(g - 1e-5));
            consider(floor(g + 1e-5));
          }
        } else if (run->rootX != nullptr) {
          consider(ceil(run->rootX[j] - 1e-5));
          consider(floor(run->rootX[j] + 1e-5));
        }
        consider(L);
        consider(K);
      }
    }
  }
  if (bestVar >= 0) BRANCHcreateChildren(run, bestVar, node, bestValue);
}

}  // namespace

void BRANCHcreateChildren(MINLP_run *run, int32_t j, MINLP_node *node, double v) {
  QBX_context *ctx = run->context;
  const double a = NODEeffectiveLower(node, run->rootLo, j);
  const double b = NODEeffectiveUpper(node, run->rootUp, j);
  if (!(a < b)) return;
  if (ctx->mip_branchrule == 4) {
    const double base = node->guideValue;
    if (a <= v - 1) {
      MINLP_node *c = makeVarChild(run, node, 1, j, 1, a, v - 1);
      c->guideValue = base + guideDistance(run, j, v - 1);
      TREEaddActive(c, run->tree);
    }
    if (b >= v + 1) {
      MINLP_node *c = makeVarChild(run, node, 2, j, 2, v + 1, b);
      c->guideValue = base + guideDistance(run, j, v + 1);
      TREEaddActive(c, run->tree);
    }
    MINLP_node *c = makeVarChild(run, node, 3, j, 2, v, v);
    c->guideValue = base + guideDistance(run, j, v);
    TREEaddActive(c, run->tree);
    return;
  }
  double downLo, downUp, upLo, upUp;
  // A value outside the node's bounds (a point from a failed solve) is taken at the nearer
  // bound, so the two children always split [a, b]; a NaN is taken at a.
  const double w = fmin(b, fmax(a, v));
  const double lo = fmax(a, floor(w)), hi = fmin(b, ceil(w));
  if (lo == hi) {
    if (lo == a) {
      downLo = a, downUp = a, upLo = fmin(b, a + 1), upUp = b;
    } else if (hi == b) {
      downLo = a, downUp = b - 1, upLo = b, upUp = b;
    } else {
      downLo = a, downUp = lo, upLo = lo + 1, upUp = b;
    }
  } else {
    downLo = a, downUp = lo, upLo = hi, upUp = b;
  }
  if (ctx->mip_selectdir == 0) {
    TREEaddActive(makeVarChild(run, node, 2, j, 2, upLo, upUp), run->tree);
    TREEaddActive(makeVarChild(run, node, 1, j, 1, downLo, downUp), run->tree);
  } else {
    TREEaddActive(makeVarChild(run, node, 1, j, 1, downLo, downUp), run->tree);
    TREEaddActive(makeVarChild(run, node, 2, j, 2, upLo, upUp), run->tree);
  }
  if (run->debug > 0 && run->debugFile != nullptr) {
    writeDebug(run, "Added two new child nodes.\n");
    dumpChildren(run, node);
  }
}

int BRANCHgub(MINLP_run *run, const double *x, MINLP_node *node) {
  QBX_context *ctx = run->context;
  const MINLP_gub *gub = run->gub;
  if (ctx->mip_gub_branch != 1 || gub == nullptr) return 0;
  const int32_t count = GUBgetCount(gub);
  if (count <= 0) return 0;
  const double tol = ctx->mip_integer_tol;
  const bool debug = run->debug > 0 && run->debugFile != nullptr;
  // scratch: free, fractional and priority per GUB, then the two sets
  int32_t longest = 0;
  for (int32_t g = 0; g < count; ++g) longest = GUBgetLength(gub, g) > longest ? GUBgetLength(gub, g) : longest;
  allocIntArray(ctx, &run->branchWork, 3 * static_cast<uint64_t>(count) + 2 * static_cast<uint64_t>(longest));
  int32_t *numFree = run->branchWork, *numFrac = numFree + count, *prio = numFrac + count;
  int32_t *s1 = prio + count, *s2 = s1 + longest;
  int32_t maxPriority = 0;
  int32_t pos = -1;
  for (int32_t g = GUBnextInOrder(gub, &pos); g >= 0; g = GUBnextInOrder(gub, &pos)) {
    numFree[g] = numFrac[g] = prio[g] = 0;
    if (debug) dumpWrite(ctx, run->debugFile, "TBD counting GUB %d\n", g);
    if (GUBisEquality(gub, g) == 0) continue;
    int32_t cursor = -1;
    for (int32_t k = GUBnextVariable(gub, g, &cursor); k >= 0; k = GUBnextVariable(gub, g, &cursor)) {
      if (debug) dumpWrite(ctx, run->debugFile, "TBD   testing var %d\n", k);
      if (NODEisVarFixed(node, k) != 0 || NODEgubSide(node, g, k) == 0) continue;
      if (debug) dumpWrite(ctx, run->debugFile, "TBD     yes its included (var %d)\n", k);
      numFree[g]++;
      if (!nearInteger(tol, x[k])) {
        numFrac[g]++;
        const int32_t p = priorityOf(ctx, k);
        if (p > prio[g]) prio[g] = p;
        if (p > maxPriority) maxPriority = p;
      }
    }
  }
  int32_t chosen = -1;
  for (int32_t g = 0; g < count; ++g) {
    if (debug)
      dumpWrite(ctx, run->debugFile, "TBD considering GUB %d, num frac %d, length %d\n", g, numFrac[g], numFree[g]);
    if (numFrac[g] < 2) continue;
    if (chosen < 0) {
      chosen = g;
    } else if (maxPriority < 1) {
      if (numFree[g] > numFree[chosen] || (numFree[g] == numFree[chosen] && numFrac[g] > numFrac[chosen])) chosen = g;
    } else if (prio[g] > prio[chosen]) {
      chosen = g;
    }
  }
  if (chosen < 0 || numFree[chosen] <= 3) return 0;
  int32_t n1 = 0, n2 = 0, fracPlaced = 0;
  int32_t cursor = -1;
  for (int32_t k = GUBnextVariable(gub, chosen, &cursor); k >= 0; k = GUBnextVariable(gub, chosen, &cursor)) {
    if (NODEisVarFixed(node, k) != 0 || NODEgubSide(node, chosen, k) == 0) continue;
    const bool frac = !nearInteger(tol, x[k]);
    if (frac && fracPlaced == 0) {
      s1[n1++] = k;
      fracPlaced = 1;
    } else if (frac && fracPlaced == 1) {
      s2[n2++] = k;
      fracPlaced = 2;
    } else if (n2 < n1) {
      s2[n2++] = k;
    } else {
      s1[n1++] = k;
    }
  }
  const int32_t con = GUBgetConstraint(gub, chosen);
  MINLP_node *second = TREEnewNode(run->tree, node, run->useCutPools);
  NODEsetChild2(second, node);
  NODEsetGubBranch(second, ctx, chosen, con, n2, s2, n1, s1);
  TREEaddActive(second, run->tree);
  MINLP_node *first = TREEnewNode(run->tree, node, run->useCutPools);
  NODEsetChild1(first, node);
  NODEsetGubBranch(first, ctx, chosen, con, n1, s1, n2, s2);
  TREEaddActive(first, run->tree);
  if (debug) {
    writeDebug(run, "Added two new child nodes using GUB rule.\n");
    dumpChildren(run, node);
  }
  return 1;
}

int BRANCHhasCandidate(const MINLP_run *run, const MINLP_node *node) {
  for (int32_t j = 0; j < run->context->numVars; ++j)
    if (isCandidate(run, node, j)) return 1;
  return 0;
}

int BRANCHnode(MINLP_run *run, const double *x, MINLP_node *node) {
  QBX_context *ctx = run->context;
  const int n = ctx->numVars;
  if (BRANCHgub(run, x, node) == 1) return 0;
  if (ctx->xPriorities != nullptr) {
    int32_t best = -1;
    for (int32_t j = 0; j < n; ++j) {
      const int32_t p = priorityOf(ctx, j);
      if (p <= 0 || !isCandidate(run, node, j) || nearInteger(ctx->mip_integer_tol, x[j])) continue;
      if (best < 0 || p > priorityOf(ctx, best)) best = j;
    }
    if (best >= 0) {
      BRANCHcreateChildren(run, best, node, x[best]);
      return 0;
    }
  }
  const int rule = ctx->mip_branchrule;
  if (rule == 4) {
    branchByValue(run, node);
    return 0;
  }
  if ((rule == 2 || rule == 3) && run->pseudoCost != nullptr) {
    int32_t best = -1;
    double bestScore = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      if (!isCandidate(run, node, j)) continue;
      const double f = floor(x[j]), c = ceil(x[j]);
      if (x[j] - f <= 1e-4 || c - x[j] <= 1e-4) continue;
      const double s = PSEUDOscore(run->pseudoCost, j, c - x[j], x[j] - f);
      if (best < 0 || s > bestScore) {
        best = j;
        bestScore = s;
      }
    }
    if (best >= 0) {
      BRANCHcreateChildren(run, best, node, x[best]);
      return 0;
    }
  }
  int32_t best = -1;
  double bestFrac = -1.0;
  for (int32_t j = 0; j < n; ++j) {
    if (!isCandidate(run, node, j)) continue;
    const double frac = fmin(x[j] - floor(x[j]), ceil(x[j]) - x[j]);
    // Equal fractionalities tie (to the first) even when rounding made them differ in the last
    // bits, as 1 - 0.7 does against 0.3.
    if (best < 0 || frac > bestFrac + 1e-12) {
      best = j;
      bestFrac = frac;
    }
  }
  if (best >= 0) BRANCHcreateChildren(run, best, node, x[best]);
  return 0;
}
