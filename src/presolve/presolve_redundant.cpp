// Redundant linear rows: rows are grouped by min-hashing their column sets into small buckets,
// and rows within a bucket are compared: parallel rows, dominated rows and, at levels 2 and 3,
// two-row feasibility LPs solved by Clp.
#include <float.h>
#include <math.h>
#include <stdlib.h>

#include "context/memory.h"
#include "linalg/row_hash.h"
#include "lp/clp_handle.h"
#include "presolve/presolve.h"
#include "presolve/presolve_common.h"

using namespace presolve;

namespace {

const double kEps = 2.220446049250313e-16;  // 2^-52
const int32_t kNoSignature = 2147483647;

struct Level {
  int h;
  double threshold;
  double factor;
  int minimum;
};

Level levelParams(int level) {
  if (level >= 3) return Level{10, 0.9, 0.01, 40};
  return Level{5, 0.95, 0.001, 20};
}

// A private generator (the same sequence on every thread, no shared state).
uint32_t nextRandom(uint32_t *state) {
  *state = *state * 1103515245u + 12345u;
  return (*state >> 1) & 0x7fffffffu;
}

void recordRow(QBX_presolve *rec, int32_t *marks, int row, int side) {
  if (rec->redundantRows == nullptr || rec->nRedundantRows >= rec->m) return;
  rec->redundantRows[rec->nRedundantRows].row = row;
  rec->redundantRows[rec->nRedundantRows].side = side;
  rec->nRedundantRows++;
  marks[row] = 1;
}

int rowLength(QBX_context *ctx, int i) {
  const QBX_internalProblem &p = ctx->internalProblem;
  return static_cast<int>(p.jacRowStart[i + 1] - p.jacRowStart[i]);
}

// Bounds of the linear part a.x of row i: the row's bounds less its constant term, -inf/inf
// for an infinite side.
double rowLo(QBX_context *ctx, int i, double inf) {
  const double v = ctx->cLoBnds[i];
  if (!(v > -inf) || !finite(ctx, v)) return -inf;
  return v - ctx->internalProblem.linRowConst[i];
}
double rowUp(QBX_context *ctx, int i, double inf) {
  const double v = ctx->cUpBnds[i];
  if (!(v < inf) || !finite(ctx, v)) return inf;
  return v - ctx->internalProblem.linRowConst[i];
}

// The box the rows are judged over: the host's bounds intersected with the presolved ones.
// Every presolved bound of a variable that still occurs in a live row is a bound the internal
// problem keeps (or one that a kept row implies), so a row implied over this box stays implied
// in the presolved problem.
double boxLo(QBX_context *ctx, int j) {
  const double a = ctx->xLoBnds[j], b = ctx->internalProblem.xLoPre[j];
  return a > b ? a : b;
}
double boxUp(QBX_context *ctx, int j) {
  const double a = ctx->xUpBnds[j], b = ctx->internalProblem.xUpPre[j];
  return a < b ? a : b;
}

// Largest signed coefficient of row i scaled to 1: the factor 1/|largest magnitude| (0 for a
// row of zeros).
double rowScale(QBX_context *ctx, int i) {
  const QBX_internalProblem &p = ctx->internalProblem;
  double mx = 0;
  for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k)
    if (fabs(p.jacRowVal[k]) > mx) mx = fabs(p.jacRowVal[k]);
  return mx > 0 ? 1.0 / mx : 0.0;
}

bool belowInf(double v, double inf) { return v < inf; }
bool aboveMinusInf(double v, double inf) { return v > -inf; }

// Whether row i lists one column twice (stamp: an n-array of ints, left all -1).
bool hasRepeatedColumn(QBX_context *ctx, int i, int32_t *stamp) {
  const QBX_internalProblem &p = ctx->internalProblem;
  bool repeated = false;
  for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
    if (stamp[p.jacRowCol[k]] == i) repeated = true;
    stamp[p.jacRowCol[k]] = i;
  }
  for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) stamp[p.jacRowCol[k]] = -1;
  return repeated;
}

int findParallelRows(QBX_context *ctx, QBX_presolve *rec, const int32_t *rows, int size, int32_t *marks, double inf) {
  QBX_internalProblem &p = ctx->internalProblem;
  int32_t *head = p.work.slotHead, *next = p.work.chainNext;
  for (int s = 0; s < size; ++s) head[s] = -1, next[s] = -1;
  int32_t tail[16];
  for (int s = 0; s < size; ++s) tail[s] = -1;
  for (int b = 0; b < size; ++b) {
    int i = rows[b];
    if (marks[i] != 0 || !liveRow(ctx, i) || rowLength(ctx, i) == 0) continue;
    const int64_t st = p.jacRowStart[i];
    // A row whose largest signed value is 0 has no key (it is not scaled by its sign).
    double top = p.jacRowVal[st];
    for (int64_t k = st; k < p.jacRowStart[i + 1]; ++k)
      if (p.jacRowVal[k] > top) top = p.jacRowVal[k];
    if (top == 0.0) continue;
    uint64_t key = hashCutRow(rowLength(ctx, i), p.jacRowCol + st, p.jacRowVal + st);
    int slot = static_cast<int>(key % static_cast<uint64_t>(size));
    if (head[slot] < 0) head[slot] = b;
    else next[tail[slot]] = b;
    tail[slot] = b;
  }
  int found = 0;
  for (int slot = 0; slot < size; ++slot) {
    for (int a = head[slot]; a >= 0; a = next[a]) {
      int r = rows[a];
      for (int c = next[a]; c >= 0 && marks[r] == 0; c = next[c]) {
        int s = rows[c];
        if (marks[s] != 0 || rowLength(ctx, r) != rowLength(ctx, s)) continue;
        double sr = rowScale(ctx, r), ss = rowScale(ctx, s);
        if (sr == 0 || ss == 0) continue;
        bool parallel = true;
        for (int64_t k = 0; k < rowLength(ctx, r) && parallel; ++k) {
          int64_t kr = p.jacRowStart[r] + k, ks = p.jacRowStart[s] + k;
          if (p.jacRowCol[kr] != p.jacRowCol[ks] ||
              !approxEqual(p.jacRowVal[kr] * sr, p.jacRowVal[ks] * ss, kEps))
            parallel = false;
        }
        if (!parallel) continue;
        const double rL = rowLo(ctx, r, inf), rU = rowUp(ctx, r, inf), sL = rowLo(ctx, s, inf), sU = rowUp(ctx, s, inf);
        const double rl = aboveMinusInf(rL, inf) ? rL * sr : -inf, ru = belowInf(rU, inf) ? rU * sr : inf;
        const double sl = aboveMinusInf(sL, inf) ? sL * ss : -inf, su = belowInf(sU, inf) ? sU * ss : inf;
        const int kr = ctx->conBoundType[r], ks = ctx->conBoundType[s];
        // Two rows with both sides finite, at least one ranged: the row whose range holds the
        // other's is implied by it. An equality whose value lies in a parallel ranged row's range
        // leaves that row implied (its slack would have no interior); one whose value lies
        // outside it makes the pair inconsistent, and both stay.
        const bool rBoth = kr == 3 || kr == 4, sBoth = ks == 3 || ks == 4;
        if (rBoth && sBoth && (kr == 3 || ks == 3)) {
          if (rl >= sl && ru <= su) recordRow(rec, marks, s, 0), ++found;
          else if (sl >= rl && su <= ru) recordRow(rec, marks, r, 0), ++found;
        } else if (kr != 3 && ks != 3) {
          // Two equalities are compared only when they agree; otherwise the system is
          // inconsistent and both rows must stay for the solver to see it.
          if (kr == 4 && ks == 4 && !(rl == sl && ru == su)) continue;
          if (aboveMinusInf(rl, inf) && aboveMinusInf(sl, inf)) {
            recordRow(rec, marks, rl >= sl ? s : r, -1);
            ++found;
          }
          if (belowInf(ru, inf) && belowInf(su, inf)) {
            recordRow(rec, marks, ru <= su ? s : r, 1);
            ++found;
          }
        }
      }
    }
  }
  return found;
}

// One side of a row with one-signed coefficients over non-negative variables, written with
// non-negative coefficients sigma*a and a positive bound beta: a packing side sigma*a.x <= beta
// or a covering side sigma*a.x >= beta.
struct SignedSide {
  int side;      // the row side it is: 1 upper, -1 lower
  double sigma;  // 1 for a non-negative row, -1 for a non-positive one
  double beta;
};

// The packing and covering sides of row i (0, 1 or 2 of them, returned in pack and cover).
// A row qualifies when it is live, unmarked, not ranged, lists no column twice, every variable
// has a lower bound of at least 0 on the box, and its coefficients are all >= 0 or all <= 0
// (an all-zero row qualifies for nothing).
void signedSides(QBX_context *ctx, int i, const int32_t *marks, double inf, int32_t *stamp, bool *hasPack,
                 SignedSide *pack, bool *hasCover, SignedSide *cover) {
  const QBX_internalProblem &p = ctx->internalProblem;
  *hasPack = *hasCover = false;
  if (ctx->conBoundType[i] == 3 || marks[i] != 0 || !liveRow(ctx, i) || rowLength(ctx, i) == 0) return;
  bool nonneg = true, nonpos = true, anyNonzero = false;
  for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
    if (!(boxLo(ctx, p.jacRowCol[k]) >= 0)) return;
    const double a = p.jacRowVal[k];
    if (a < 0) nonneg = false;
    if (a > 0) nonpos = false;
    if (a != 0) anyNonzero = true;
  }
  if (!anyNonzero || (!nonneg && !nonpos) || hasRepeatedColumn(ctx, i, stamp)) return;
  const double sigma = nonneg ? 1.0 : -1.0;
  const double L = rowLo(ctx, i, inf), U = rowUp(ctx, i, inf);
  // sigma*a.x <= beta: the upper side of a non-negative row, the lower side of a non-positive.
  const double packBound = nonneg ? U : -L;
  if (belowInf(packBound, inf) && packBound > kEps) *hasPack = true, *pack = SignedSide{nonneg ? 1 : -1, sigma, packBound};
  // sigma*a.x >= beta: the lower side of a non-negative row, the upper side of a non-positive.
  const double coverBound = nonneg ? L : -U;
  if (coverBound > kEps && coverBound < inf)
    *hasCover = true, *cover = SignedSide{nonneg ? -1 : 1, sigma, coverBound};
}

// Rows with one-signed coefficients over non-negative variables. With x >= 0 and every
// coefficient written non-negative and scaled by its side's bound (alpha for r, gamma for s):
// - packing sides alpha.x <= 1 and gamma.x <= 1: r implies s when gamma_k <= alpha_k for every
//   column of s (a column that r lacks has alpha 0), since then gamma.x <= alpha.x <= 1;
// - covering sides alpha.x >= 1 and gamma.x >= 1: r implies s when every column of r is in s
//   with gamma_k >= alpha_k, since then gamma.x >= alpha.x >= 1.
// The implied side of s is recorded and s takes no further part.
int findDominatedRows(QBX_context *ctx, QBX_presolve *rec, const int32_t *rows, int size, int32_t *marks, double inf) {
  QBX_internalProblem &p = ctx->internalProblem;
  double *alpha = p.work.ratio;      // [n], 0 outside r's columns
  int32_t *stamp = p.work.intScratch;  // [n], -1
  int found = 0;
  for (int form = 0; form < 2; ++form) {  // 0 packing sides, 1 covering sides
    for (int a = 0; a < size; ++a) {
      const int r = rows[a];
      bool hp, hc;
      SignedSide rp, rc;
      signedSides(ctx, r, marks, inf, stamp, &hp, &rp, &hc, &rc);
      if (form == 0 ? !hp : !hc) continue;
      const SignedSide rs = form == 0 ? rp : rc;
      int rPositive = 0;
      for (int64_t k = p.jacRowStart[r]; k < p.jacRowStart[r + 1]; ++k) {
        alpha[p.jacRowCol[k]] = rs.sigma * p.jacRowVal[k] / rs.beta;
        if (alpha[p.jacRowCol[k]] > 0) ++rPositive;
      }
      for (int b = 0; b < size && marks[r] == 0; ++b) {
        const int s = rows[b];
        if (s == r) continue;
        bool sp, sc;
        SignedSide spp, scc;
        signedSides(ctx, s, marks, inf, stamp, &sp, &spp, &sc, &scc);
        if (form == 0 ? !sp : !sc) continue;
        const SignedSide ss = form == 0 ? spp : scc;
        bool implied = true;
        int covered = 0;
        for (int64_t k = p.jacRowStart[s]; k < p.jacRowStart[s + 1] && implied; ++k) {
          const double g = ss.sigma * p.jacRowVal[k] / ss.beta;
          const double al = alpha[p.jacRowCol[k]];
          if (form == 0) {
            if (g > al) implied = false;
          } else if (al > 0) {
            if (g >= al) ++covered;
            else implied = false;
          }
        }
        if (form == 1 && covered != rPositive) implied = false;
        if (implied) recordRow(rec, marks, s, ss.side), ++found;
      }
      for (int64_t k = p.jacRowStart[r]; k < p.jacRowStart[r + 1]; ++k) alpha[p.jacRowCol[k]] = 0.0;
    }
  }
  return found;
}

// A bound as Clp reads it: infinite sides as the largest double.
double clpBound(QBX_context *ctx, double v) {
  if (finite(ctx, v)) return v;
  return v < 0 ? -DBL_MAX : DBL_MAX;
}

int solveRowPairLP(QBX_context *ctx, int r, int s, const double *bounds, int cmax) {
  QBX_internalProblem &p = ctx->internalProblem;
  QBX_presolveWork &w = p.work;
  int ncols = 0;
  bool ok = !hasRepeatedColumn(ctx, r, w.intScratch) && !hasRepeatedColumn(ctx, s, w.intScratch);
  for (int64_t k = p.jacRowStart[r]; ok && k < p.jacRowStart[r + 1]; ++k) {
    int j = p.jacRowCol[k];
    if (w.lpColOfVar[j] >= 0) continue;
    if (ncols >= cmax) {
      ok = false;
      break;
    }
    w.lpColOfVar[j] = ncols;
    w.lpCols[ncols++] = j;
  }
  for (int64_t k = p.jacRowStart[s]; ok && k < p.jacRowStart[s + 1]; ++k) {
    int j = p.jacRowCol[k];
    if (w.lpColOfVar[j] >= 0) continue;
    if (ncols >= cmax) {
      ok = false;
      break;
    }
    w.lpColOfVar[j] = ncols;
    w.lpCols[ncols++] = j;
  }
  int result = 0;
  if (ok) {
    for (int c = 0; c < cmax; ++c) {
      w.lpLower[c] = c < ncols ? clpBound(ctx, boxLo(ctx, w.lpCols[c])) : 0.0;
      w.lpUpper[c] = c < ncols ? clpBound(ctx, boxUp(ctx, w.lpCols[c])) : 0.0;
    }
    clpChgColumnLower(w.clp, w.lpLower);
    clpChgColumnUpper(w.clp, w.lpUpper);
    int e = 0;
    w.lpStarts[0] = 0;
    for (int pass = 0; pass < 2; ++pass) {
      int row = pass == 0 ? r : s;
      for (int64_t k = p.jacRowStart[row]; k < p.jacRowStart[row + 1]; ++k) {
        w.lpIdx[e] = w.lpColOfVar[p.jacRowCol[k]];
        w.lpVals[e++] = p.jacRowVal[k];
      }
      w.lpStarts[pass + 1] = e;
    }
    const double rowLo2[2] = {clpBound(ctx, bounds[0]), clpBound(ctx, bounds[2])};
    const double rowUp2[2] = {clpBound(ctx, bounds[1]), clpBound(ctx, bounds[3])};
    clpAddRows(w.clp, 2, rowLo2, rowUp2, w.lpStarts, w.lpIdx, w.lpVals);
    int rc = clpPrimal(w.clp, 0);
    if (rc == CLP_RC_NO_MEMORY) abortOutOfMemory(ctx);
    result = rc >= 0 && clpStatus(w.clp) == CLP_STATUS_PRIMAL_INFEASIBLE ? 1 : 0;
    const int32_t which[2] = {0, 1};
    clpDeleteRows(w.clp, 2, which);
  }
  for (int c = 0; c < ncols; ++c) w.lpColOfVar[w.lpCols[c]] = -1;
  return result;
}

int testRowPairsByLP(QBX_context *ctx, QBX_presolve *rec, const int32_t *rows, int size, int32_t *marks, double inf,
                     int cmax) {
  int found = 0;
  for (int a = 0; a < size; ++a) {
    int r = rows[a];
    if (ctx->conBoundType[r] == 3 || rowLength(ctx, r) > cmax || !liveRow(ctx, r)) continue;
    for (int b = a + 1; b < size; ++b) {
      if (marks[r] != 0) break;
      int s = rows[b];
      if (ctx->conBoundType[s] == 3 || rowLength(ctx, s) > cmax || marks[s] != 0 || !liveRow(ctx, s)) continue;
      const double rL = rowLo(ctx, r, inf), rU = rowUp(ctx, r, inf), sL = rowLo(ctx, s, inf), sU = rowUp(ctx, s, inf);
      struct Test {
        int row, side;
        double b[4];
        bool applies;
      } tests[4] = {
          {r, 1, {rU + kEps, inf, sL, sU}, rU < inf},
          {s, 1, {rL, rU, sU + kEps, inf}, sU < inf},
          {r, -1, {-inf, rL - kEps, sL, sU}, rL > -inf},
          {s, -1, {rL, rU, -inf, sL - kEps}, sL > -inf},
      };
      for (const Test &t : tests) {
        if (marks[r] != 0 || marks[s] != 0 || !t.applies) continue;
        if (solveRowPairLP(ctx, r, s, t.b, cmax)) recordRow(rec, marks, t.row, t.side), ++found;
      }
    }
  }
  return found;
}

}  // namespace

int presolveRedundantRows(QBX_context *ctx, QBX_presolve *rec) {
  QBX_internalProblem &p = ctx->internalProblem;
  QBX_presolveWork &w = p.work;
  const int n = ctx->numVars, m = ctx->numCons;
  if (rec->redundantRows == nullptr || m == 0) return 0;
  const Level lv = levelParams(ctx->pre_redundancylevel);
  const int h = lv.h, cap = h - 1;
  const double inf = p.inf;
  int B = static_cast<int>(ceil(lv.factor * m));
  if (B < lv.minimum) B = lv.minimum;
  int cmax = static_cast<int>(lv.factor * n);
  if (cmax < lv.minimum) cmax = lv.minimum;
  if (cmax > n) cmax = n;

  // Hash functions and row signatures.
  uint64_t A[10], Bk[10];
  uint32_t state = 0;
  for (int k = 0; k < h; ++k) {
    uint32_t seed = static_cast<uint32_t>(h) * nextRandom(&state) + 32u;
    int64_t sext = static_cast<int32_t>(seed);
    A[k] = static_cast<uint64_t>(sext) * 0xe5fcc163aef32782ull;
    Bk[k] = static_cast<uint64_t>(sext) + 0xd37e9a1ce2148403ull;
  }
  allocIntArray(ctx, &w.signatures, static_cast<uint64_t>(m) * h);
  for (int i = 0; i < m; ++i) {
    for (int k = 0; k < h; ++k) {
      int32_t best = kNoSignature;
      for (int64_t e = p.jacRowStart[i]; e < p.jacRowStart[i + 1]; ++e) {
        uint64_t v = A[k] + Bk[k] * static_cast<uint64_t>(p.jacRowCol[e]) + 0x2242847847607e86ull;
        int32_t hv = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
        if (hv < best) best = hv;
      }
      w.signatures[static_cast<int64_t>(i) * h + k] = best;
    }
  }
  allocIntArray(ctx, &w.buckets, static_cast<uint64_t>(B) * cap);
  allocIntArray(ctx, &w.bucketSize, static_cast<uint64_t>(B));
  allocIntArray(ctx, &w.marks, static_cast<uint64_t>(m));
  allocDoubleArray(ctx, &w.ratio, static_cast<uint64_t>(n) + 1);
  allocIntArray(ctx, &w.intScratch, static_cast<uint64_t>(n) + 1);
  allocIntArray(ctx, &w.chainNext, static_cast<uint64_t>(cap) + 1);
  allocIntArray(ctx, &w.slotHead, static_cast<uint64_t>(cap) + 1);
  for (int i = 0; i < m; ++i) w.marks[i] = p.conEliminated[i];
  for (int j = 0; j < n; ++j) w.ratio[j] = 0.0, w.intScratch[j] = -1;
  for (int i = 0; i < m; ++i) {
    if (!linearRow(ctx, i)) continue;
    for (int b = 0; b < B; ++b) {
      int sz = w.bucketSize[b];
      if (sz >= cap) continue;
      if (sz == 0) {
        w.buckets[static_cast<int64_t>(b) * cap] = i;
        w.bucketSize[b] = 1;
        break;
      }
      int f = w.buckets[static_cast<int64_t>(b) * cap];
      bool comparable = (ctx->cLoBnds[f] > -inf && ctx->cLoBnds[i] > -inf && finite(ctx, ctx->cLoBnds[f]) &&
                         finite(ctx, ctx->cLoBnds[i])) ||
                        (ctx->cUpBnds[f] < inf && ctx->cUpBnds[i] < inf && finite(ctx, ctx->cUpBnds[f]) &&
                         finite(ctx, ctx->cUpBnds[i]));
      if (!comparable) continue;
      int same = 0;
      for (int k = 0; k < h; ++k)
        if (w.signatures[static_cast<int64_t>(f) * h + k] == w.signatures[static_cast<int64_t>(i) * h + k]) ++same;
      if (static_cast<double>(same) / h > lv.threshold) {
        w.buckets[static_cast<int64_t>(b) * cap + sz] = i;
        w.bucketSize[b] = sz + 1;
        break;
      }
    }
  }
  int found = 0;
  for (int b = 0; b < B; ++b)
    found += findParallelRows(ctx, rec, w.buckets + static_cast<int64_t>(b) * cap, w.bucketSize[b], w.marks, inf);
  for (int b = 0; b < B; ++b)
    found += findDominatedRows(ctx, rec, w.buckets + static_cast<int64_t>(b) * cap, w.bucketSize[b], w.marks, inf);
  if (ctx->pre_redundancylevel >= 2 && cmax > 0) {
    w.clp = clpNewModel();
    if (w.clp == nullptr) {
      if (ctx->outlev > 0) printMessage(ctx, "Not enough memory (LP solver).\n");
      ctx->solveState = 5;
      jumpBack(ctx, -503);
    }
    clpSetMaximumSeconds(w.clp, 0.1);
    clpSetOptimizationDirection(w.clp, 0);
    clpSetLogLevel(w.clp, 0);
    allocDoubleArray(ctx, &w.lpLower, static_cast<uint64_t>(cmax));
    allocDoubleArray(ctx, &w.lpUpper, static_cast<uint64_t>(cmax));
    allocIntArray(ctx, &w.lpCols, 2 * static_cast<uint64_t>(cmax) + 2);
    allocIntArray(ctx, &w.lpColOfVar, static_cast<uint64_t>(n) + 1);
    allocDoubleArray(ctx, &w.lpVals, 2 * static_cast<uint64_t>(cmax) + 2);
    allocIntArray(ctx, &w.lpIdx, 2 * static_cast<uint64_t>(cmax) + 2);
    allocIntArray(ctx, &w.lpStarts, 4);
    for (int j = 0; j < n; ++j) w.lpColOfVar[j] = -1;
    for (int c = 0; c < cmax; ++c) w.lpLower[c] = clpBound(ctx, boxLo(ctx, c)), w.lpUpper[c] = clpBound(ctx, boxUp(ctx, c));
    // Column-only model: every column empty.
    int32_t *zeroStarts = w.lpCols;  // cmax + 1 zeros
    for (int c = 0; c <= cmax; ++c) zeroStarts[c] = 0;
    clpAddColumns(w.clp, cmax, w.lpLower, w.lpUpper, nullptr, zeroStarts, nullptr, nullptr);
    for (int b = 0; b < B; ++b)
      found += testRowPairsByLP(ctx, rec, w.buckets + static_cast<int64_t>(b) * cap, w.bucketSize[b], w.marks, inf,
                                cmax);
    clpDeleteModel(w.clp);
    w.clp = nullptr;
  }
  // Remove the recorded rows. A ranged row or an equality stays unless its whole row, or both
  // of its sides, were found redundant.
  for (int e = 0; e < rec->nRedundantRows; ++e) {
    const int i = rec->redundantRows[e].row, side = rec->redundantRows[e].side;
    if (p.conEliminated[i] != 0) continue;
    const int kind = ctx->conBoundType[i];
    bool remove = side == 0 || (kind != 3 && kind != 4);
    if (!remove) {
      bool lower = false, upper = false;
      for (int f = 0; f < rec->nRedundantRows; ++f) {
        if (rec->redundantRows[f].row != i) continue;
        if (rec->redundantRows[f].side == -1) lower = true;
        if (rec->redundantRows[f].side == 1) upper = true;
      }
      remove = lower && upper;
    }
    if (!remove) continue;
    eliminateRow(ctx, i, 8);
    printConName(ctx, "Quembra presolve detected redundant constraint ", i, ".\n");
  }
  return found;
}
