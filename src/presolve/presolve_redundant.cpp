// Redundant linear rows: rows are grouped by min-hashing their column sets into small buckets,
// and rows within a bucket are compared: parallel rows, dominated rows and, at levels 2 and 3,
// two-row feasibility LPs solved by Clp.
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
const int32_t kNoRatio = 2147483647;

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

double rowScale(QBX_context *ctx, int i) {
  const QBX_internalProblem &p = ctx->internalProblem;
  double mx = 0;
  for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k)
    if (fabs(p.jacRowVal[k]) > mx) mx = fabs(p.jacRowVal[k]);
  return mx > 0 ? 1.0 / mx : 0.0;
}

bool belowInf(double v, double inf) { return v < inf; }
bool aboveMinusInf(double v, double inf) { return v > -inf; }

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
        const double rL = ctx->cLoBnds[r], rU = ctx->cUpBnds[r], sL = ctx->cLoBnds[s], sU = ctx->cUpBnds[s];
        const double rl = aboveMinusInf(rL, inf) ? rL * sr : -inf, ru = belowInf(rU, inf) ? rU * sr : inf;
        const double sl = aboveMinusInf(sL, inf) ? sL * ss : -inf, su = belowInf(sU, inf) ? sU * ss : inf;
        const int kr = ctx->conBoundType[r], ks = ctx->conBoundType[s];
        if (kr == 3 && ks == 3) {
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
            int row = ru <= su ? s : r;
            if (rec->redundantRows != nullptr) {
              recordRow(rec, marks, row, 1);
              ++found;
            }
          }
        }
      }
    }
  }
  return found;
}

// Rows with one-signed coefficients over non-negative variables: the upper side of s is implied
// by r when for every variable of s, ub(r) / a_r <= ub(s) / a_s.
int findDominatedRows(QBX_context *ctx, QBX_presolve *rec, const int32_t *rows, int size, int32_t *marks, double inf) {
  QBX_internalProblem &p = ctx->internalProblem;
  double *ratio = p.work.ratio;
  auto qualifies = [&](int i, int *sign) {
    if (ctx->conBoundType[i] == 3 || marks[i] != 0 || !liveRow(ctx, i)) return false;
    double u = ctx->cUpBnds[i];
    if (!(u < inf) || !finite(ctx, u) || fabs(u) <= kEps) return false;
    bool nonneg = true, nonpos = true;
    for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
      if (ctx->xLoBnds[p.jacRowCol[k]] < 0) return false;
      if (p.jacRowVal[k] < -kEps) nonneg = false;
      if (p.jacRowVal[k] > kEps) nonpos = false;
    }
    if (!nonneg && !nonpos) return false;
    *sign = nonneg ? 1 : -1;
    return true;
  };
  int found = 0;
  for (int a = 0; a < size; ++a) {
    int r = rows[a], sr;
    if (!qualifies(r, &sr)) continue;
    const double ur = ctx->cUpBnds[r];
    for (int64_t k = p.jacRowStart[r]; k < p.jacRowStart[r + 1]; ++k)
      if (p.jacRowVal[k] != 0.0) ratio[p.jacRowCol[k]] = ur / p.jacRowVal[k];
    for (int b = a + 1; b < size && marks[r] == 0; ++b) {
      int s = rows[b], ss;
      if (!qualifies(s, &ss) || ss != sr || sr != 1) continue;
      const double us = ctx->cUpBnds[s];
      if (!(ur > 0 && us > 0)) continue;
      bool implied = rowLength(ctx, s) > 0;
      for (int64_t k = p.jacRowStart[s]; k < p.jacRowStart[s + 1] && implied; ++k) {
        double c = p.jacRowVal[k];
        if (c == 0.0) {
          implied = false;
          break;
        }
        double rt = ratio[p.jacRowCol[k]];
        if (!(rt + kEps < 1e20) || rt > us / c + kEps) implied = false;
      }
      if (implied) recordRow(rec, marks, s, 1), ++found;
    }
    for (int64_t k = p.jacRowStart[r]; k < p.jacRowStart[r + 1]; ++k) ratio[p.jacRowCol[k]] = kNoRatio;
  }
  return found;
}

int solveRowPairLP(QBX_context *ctx, int r, int s, const double *bounds, int cmax) {
  QBX_internalProblem &p = ctx->internalProblem;
  QBX_presolveWork &w = p.work;
  int ncols = 0;
  for (int64_t k = p.jacRowStart[r]; k < p.jacRowStart[r + 1]; ++k) {
    int j = p.jacRowCol[k];
    if (w.lpColOfVar[j] >= 0) continue;
    w.lpColOfVar[j] = ncols;
    w.lpCols[ncols++] = j;
  }
  bool ok = true;
  for (int64_t k = p.jacRowStart[s]; k < p.jacRowStart[s + 1]; ++k) {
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
      w.lpLower[c] = c < ncols ? ctx->xLoBnds[w.lpCols[c]] : 0.0;
      w.lpUpper[c] = c < ncols ? ctx->xUpBnds[w.lpCols[c]] : 0.0;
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
    const double rowLo[2] = {bounds[0], bounds[2]}, rowUp[2] = {bounds[1], bounds[3]};
    clpAddRows(w.clp, 2, rowLo, rowUp, w.lpStarts, w.lpIdx, w.lpVals);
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
      const double rL = ctx->cLoBnds[r], rU = ctx->cUpBnds[r], sL = ctx->cLoBnds[s], sU = ctx->cUpBnds[s];
      struct Test {
        int row, side;
        double b[4];
        bool applies;
      } tests[4] = {
          {r, 1, {rU + kEps, inf, sL, sU}, rU < inf && finite(ctx, rU)},
          {s, 1, {rL, rU, sU + kEps, inf}, sU < inf && finite(ctx, sU)},
          {r, -1, {-inf, rL - kEps, sL, sU}, rL > -inf && finite(ctx, rL)},
          {s, -1, {rL, rU, -inf, sL - kEps}, sL > -inf && finite(ctx, sL)},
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
      int32_t best = kNoRatio;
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
  allocIntArray(ctx, &w.chainNext, static_cast<uint64_t>(cap) + 1);
  allocIntArray(ctx, &w.slotHead, static_cast<uint64_t>(cap) + 1);
  for (int i = 0; i < m; ++i) w.marks[i] = p.conEliminated[i];
  for (int j = 0; j < n; ++j) w.ratio[j] = kNoRatio;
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
    int32_t *starts = w.lpStarts;
    for (int c = 0; c < cmax; ++c) w.lpLower[c] = ctx->xLoBnds[c], w.lpUpper[c] = ctx->xUpBnds[c];
    // Column-only model: every column empty.
    int32_t *zeroStarts = w.lpCols;  // cmax + 1 zeros
    for (int c = 0; c <= cmax; ++c) zeroStarts[c] = 0;
    clpAddColumns(w.clp, cmax, w.lpLower, w.lpUpper, nullptr, zeroStarts, nullptr, nullptr);
    (void)starts;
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
