/*
 * Treats each complementarity pair (i, j) as a penalty term w * x[i] * x[j] and supplies its
 * measures, multipliers, weight and second derivatives. setupCompHessStructure must run first: it
 * records where each pair's cross term lies in the Hessian, and addCompHessian later follows those
 * maps to write w into the row-wise values. addCompHessVec applies the same term without a matrix.
 * updateCompPenalty raises the weight between iterations, and both Hessian routines read it
 * through compPenaltyWeight, so they agree.
 */
#include "model/comp_penalty.h"

#include <math.h>

#include "context/memory.h"

namespace {

// Smallest value of a variable that computeCompMultipliers accepts as a divisor.
const double kTiny = 2.220446049250313e-16;  // 2^-52

bool hasPairs(const QBX_context *ctx) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  return ip.internalCompCount > 0 && ip.internalComps1 != nullptr && ip.internalComps2 != nullptr;
}

bool hessianModeUsesPairs(int hessopt) {
  return hessopt == 1 || hessopt == 2 || hessopt == 3 || hessopt == 6 || hessopt == 7;
}

}  // namespace

// While the feasibility phase is active the weight is fixed at 1.0 and mpecPenalty is left unused,
// though updateCompPenalty may still change it.
double compPenaltyWeight(const QBX_context *ctx) {
  return ctx->barIterate.feasPhaseActive != 0 ? 1.0 : ctx->mpecPenalty;
}

// Products keep their sign, so a slightly negative variable can cancel part of another pair's
// product.
double computeCompSum(QBX_context *ctx, const double *x) {
  if (!hasPairs(ctx)) return 0.0;
  const QBX_internalProblem &ip = ctx->internalProblem;
  double s = 0.0;
  for (int k = 0; k < ip.internalCompCount; ++k) s += x[ip.internalComps1[k]] * x[ip.internalComps2[k]];
  return s;
}

// A pair is violated by its smaller member: (3, 0.2) counts 0.2, and (3, -0.1) counts 0 because
// the maximum starts there.
double computeCompViolation(QBX_context *ctx, const double *x) {
  if (!hasPairs(ctx)) return 0.0;
  const QBX_internalProblem &ip = ctx->internalProblem;
  double v = 0.0;
  for (int k = 0; k < ip.internalCompCount; ++k) v = fmax(v, fmin(x[ip.internalComps1[k]], x[ip.internalComps2[k]]));
  return v;
}

double computeCompMaxProduct(QBX_context *ctx, const double *x) {
  if (!hasPairs(ctx)) return 0.0;
  const QBX_internalProblem &ip = ctx->internalProblem;
  double v = 0.0;
  for (int k = 0; k < ip.internalCompCount; ++k) v = fmax(v, x[ip.internalComps1[k]] * x[ip.internalComps2[k]]);
  return v;
}

// Changes g in place: each pair's multiplier terms are added to it, and the result is the largest
// absolute entry of the updated g. Without pairs g stays as it is and only that norm is returned.
double computeCompMultipliers(QBX_context *ctx, const double *x, double *multipliers, double *g) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  int count = ip.internalCompCount;
  int L = ctx->activeSetIterState.numMultipliers;
  // The pairs' multipliers are the last entries of a vector of L: without room for them there
  // is nothing to update.
  if (hasPairs(ctx) && L >= count) {
    // With 10 multipliers and 3 pairs, the pairs own entries 7 to 9.
    double *pairMult = multipliers + (L - count);
    // The multiplier is chosen to cancel the gradient entry of the smaller variable. With x = (2,
    // 0) and g = (1, -4) it becomes 4 / 2 = 2, and g turns into (1, 0). Equal values, or a larger
    // one not above kTiny, keep the previous multiplier. Pairs run in order on the same g, so a
    // variable in two pairs sees the first one's change.
    for (int k = 0; k < count; ++k) {
      int i = ip.internalComps1[k], j = ip.internalComps2[k];
      double c;
      if (x[i] > x[j] && x[i] > kTiny)
        c = -g[j] / x[i];
      else if (x[j] > x[i] && x[j] > kTiny)
        c = -g[i] / x[j];
      else
        c = pairMult[k];
      // A negative estimate is cut to 0, which leaves the gradient entry uncancelled and visible
      // in the returned norm.
      pairMult[k] = fmax(c, 0.0);
      g[i] += x[j] * pairMult[k];
      g[j] += x[i] * pairMult[k];
    }
  }
  double best = 0.0;
  for (int t = 0; t < ip.nInternal; ++t) best = fmax(best, fabs(g[t]));
  return best;
}

double computeCompError(QBX_context *ctx, const double *x, const double *multipliers) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  int count = ip.internalCompCount;
  int L = ctx->activeSetIterState.numMultipliers;
  if (!hasPairs(ctx) || L < count) return 0.0;
  const double *pairMult = multipliers + (L - count);
  double err = 0.0;
  for (int k = 0; k < count; ++k) {
    double p = x[ip.internalComps1[k]] * x[ip.internalComps2[k]];
    double lam = pairMult[k];
    // A pair counts as satisfied once either its product or its multiplier is small: product 0.001
    // with multiplier 100 gives min(0.1, 0.001, 100) = 0.001.
    err = fmax(err, fmin(fmin(fabs(lam * p), fabs(p)), fabs(lam)));
  }
  return err;
}

void updateCompPenalty(QBX_context *ctx, const double *x) {
  if (ctx->internalProblem.objTypeInternal == -1) return;
  const BAR_iterate &b = ctx->barIterate;
  double S = computeCompSum(ctx, x);
  ctx->compProductSum = S;
  double P = ctx->mpecPenalty;
  int k = b.iterationCount;
  // A raise is considered only when complementarity lags behind the barrier parameter, or when the
  // other constraints are met but the point is not yet feasible. The subproblem must also be
  // solved, or the product sum must have stalled: 0.95 after 1.0 exceeds the 0.9 limit.
  bool candidate = (b.compViolation > b.feasScale * b.muPow ||
                    (b.primalFeasNoComp <= b.feasTolEff && b.pointFeasible == 0)) &&
                   P < QB_MPEC_PENALTY_MAX && k > 0 &&
                   (b.subproblemSolved == 1 || (k > 1 && S > 0.9 * fabs(ctx->compProductSumPrev)));
  if (candidate) {
    // An unsolved subproblem whose error is still above the level postpones the raise; the call is
    // only counted.
    if (b.subproblemSolved == 0 && b.subproblemError > ctx->mpecPenaltyLevel) {
      ctx->mpecPenaltyIters += 1;
    } else {
      // After a raise the counter restarts, and the current error, held above its floor, becomes
      // the level for the next postponement.
      ctx->mpecPenalty = fmin(10.0 * P, QB_MPEC_PENALTY_MAX);
      ctx->mpecPenaltyIters = 0;
      ctx->mpecPenaltyLevel = fmax(b.subproblemError, ctx->mpecPenaltyLevelFloor);
    }
  } else {
    ctx->mpecPenaltyIters += 1;
  }
  // Stored last, because the stall test above needs the sum from the preceding call.
  ctx->compProductSumPrev = S;
}

int setupCompHessStructure(QBX_context *ctx, int64_t diagAppended) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  int hessopt = ctx->workingHessopt;
  int64_t N = ip.nInternal > 0 ? ip.nInternal : 0;
  int64_t nnzH = ip.nnzHInternal > 0 ? ip.nnzHInternal : 0;
  int count = hasPairs(ctx) ? ip.internalCompCount : 0;
  bool dense = hessopt == 2 || hessopt == 3;

  // compHessPos: one entry per internal variable (a pair set never has more pairs than that),
  // and at least one per pair.
  int64_t posLen = N > count ? N : count;
  if (posLen > 0) {
    allocInt64Array(ctx, &ctx->compHessPos, static_cast<uint64_t>(posLen));
    ctx->compHessPosLen = posLen;
  }
  // hessEntryPair: one entry per structure entry; a dense quasi-Newton Hessian is addressed as
  // the packed upper triangle of N(N+1)/2 entries, which the internal structure count need not
  // cover (it is often 0 then).
  if (hessopt != 6) {
    int64_t pairLen = nnzH;
    if (dense && N * (N + 1) / 2 > pairLen) pairLen = N * (N + 1) / 2;
    if (pairLen > 0) {
      allocIntArray(ctx, &ctx->hessEntryPair, static_cast<uint64_t>(pairLen));
      ctx->hessEntryPairLen = pairLen;
    }
  }

  // -1 means no pair. addCompHessian tests for it, so every entry has to be reset before the pairs
  // are placed.
  for (int64_t t = 0; t < ctx->hessEntryPairLen && ctx->hessEntryPair != nullptr; ++t) ctx->hessEntryPair[t] = -1;
  for (int64_t t = 0; t < ctx->compHessPosLen && ctx->compHessPos != nullptr; ++t) ctx->compHessPos[t] = -1;
  ctx->compHessAppended = 0;

  for (int k = 0; k < count; ++k) {
    int i = ip.internalComps1[k], j = ip.internalComps2[k];
    if (dense) {
      int64_t r = i < j ? i : j, c = i < j ? j : i;
      // Offset in the triangle packed by rows: for N = 4, r = 1, c = 3 it is 4 - 0 + 2 = 6, after
      // the four entries of row 0.
      int64_t pos = r * N - r * (r - 1) / 2 + (c - r);
      ctx->compHessPos[k] = pos;
      if (pos >= 0 && pos < ctx->hessEntryPairLen) ctx->hessEntryPair[pos] = k;
    } else if (hessopt == 6) {
      // No existing entry is searched here; pairs are numbered straight after the appended
      // diagonals, so with 2 of those they get 2, 3 and so on.
      ctx->compHessPos[k] = diagAppended + ctx->compHessAppended;
      ctx->compHessAppended += 1;
    } else {
      // Looks for an entry the pair can share, in either index order, and takes the first match.
      int64_t found = -1;
      for (int64_t t = 0; t < nnzH && ip.hessIndexRowsInternal != nullptr && ip.hessIndexColsInternal != nullptr;
           ++t) {
        int r = ip.hessIndexRowsInternal[t], c = ip.hessIndexColsInternal[t];
        if ((r == i && c == j) || (r == j && c == i)) {
          found = t;
          break;
        }
      }
      if (found >= 0) {
        ctx->compHessPos[k] = found;
        if (found < ctx->hessEntryPairLen) ctx->hessEntryPair[found] = k;
      } else {
        // A position of nnzH or more marks an appended entry, which is how addCompHessian tells it
        // from a shared one. With nnzH = 5 and 2 diagonals, the second appended pair gets 8.
        ctx->compHessPos[k] = nnzH + diagAppended + ctx->compHessAppended;
        ctx->compHessAppended += 1;
      }
    }
  }
  return 0;
}

// Rebuilds the position of each entry by replaying the order in which a row is filled: structure
// entries, missing diagonals, then appended pairs. Shared entries are added to, so a second call
// on the same values would count the weight twice.
void addCompHessian(QBX_context *ctx) {
  if (ctx->isMpec == 0 || !hessianModeUsesPairs(ctx->workingHessopt) || !hasPairs(ctx)) return;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const BAR_iterate &b = ctx->barIterate;
  if (b.hessRowStart == nullptr || b.hessCsrValues == nullptr || ctx->compHessPos == nullptr) return;
  int rows = b.nPrimal;
  if (rows <= 0) return;
  int hessopt = ctx->workingHessopt;
  double w = compPenaltyWeight(ctx);
  int64_t nnzH = ip.nnzHInternal > 0 ? ip.nnzHInternal : 0;
  // Row starts count from 1: starts 1, 4, 6 for two rows mean 5 entries.
  int64_t total = b.hessRowStart[rows] - 1;  // entries held in the value array

  allocInt64Array(ctx, &ctx->compRowFill, static_cast<uint64_t>(rows));
  ctx->compRowFillLen = rows;
  int64_t *fill = ctx->compRowFill;
  for (int r = 0; r < rows; ++r) fill[r] = 0;

  // Positions never leave the value array, whatever the maps hold.
  auto addAt = [&](int r, bool store) {
    int64_t pos = b.hessRowStart[r] - 1 + fill[r];
    if (pos >= 0 && pos < total) {
      if (store)
        b.hessCsrValues[pos] = w;
      else
        b.hessCsrValues[pos] += w;
    }
  };

  auto walkEntry = [&](int64_t t, int row) {
    if (row < 0 || row >= rows) return;
    if (ctx->hessEntryPair != nullptr && t < ctx->hessEntryPairLen && ctx->hessEntryPair[t] >= 0) addAt(row, false);
    // Entries without a pair also take up a place in the row, so the count advances for them too.
    fill[row] += 1;
  };
  if (hessopt == 2 || hessopt == 3) {
    // A dense quasi-Newton Hessian holds the whole upper triangle, packed by rows.
    int64_t N = ip.nInternal, t = 0;
    for (int64_t r = 0; r < N; ++r)
      for (int64_t c = r; c < N; ++c) walkEntry(t++, static_cast<int>(r));
  } else if (ip.hessIndexRowsInternal != nullptr && ip.hessIndexColsInternal != nullptr) {
    for (int64_t t = 0; t < nnzH; ++t) {
      int r = ip.hessIndexRowsInternal[t], c = ip.hessIndexColsInternal[t];
      // Entries are held in the row of the smaller index, whichever way round the structure lists
      // them.
      walkEntry(t, r < c ? r : c);
    }
  }
  if (hessopt != 2 && hessopt != 3 && b.hessDiagMissing != nullptr) {
    for (int r = 0; r < b.nBarVars && r < rows; ++r)
      if (b.hessDiagMissing[r] != 0) fill[r] += 1;
  }
  for (int k = 0; k < ip.internalCompCount && k < ctx->compHessPosLen; ++k) {
    // Dense triangles and shared entries already received the weight in the walk above.
    if (hessopt == 2 || hessopt == 3 || ctx->compHessPos[k] < nnzH) continue;
    int i = ip.internalComps1[k], j = ip.internalComps2[k];
    int row = i < j ? i : j;
    if (row < 0 || row >= rows) continue;
    // Stored rather than added: an appended slot holds nothing but the pair's weight, so its old
    // content must not survive.
    addAt(row, true);
    fill[row] += 1;
  }
}

// The product needs both halves of the symmetric term: w = 10 and v = (1, 2) add 20 to Hv[i] and
// 10 to Hv[j]. Mode 5 is served here although addCompHessian skips it.
void addCompHessVec(QBX_context *ctx, const double *v, double *Hv) {
  int hessopt = ctx->workingHessopt;
  if (ctx->isMpec == 0 || !hasPairs(ctx)) return;
  if (!(hessopt == 1 || hessopt == 2 || hessopt == 3 || hessopt == 5 || hessopt == 6 || hessopt == 7)) return;
  const QBX_internalProblem &ip = ctx->internalProblem;
  double w = compPenaltyWeight(ctx);
  for (int k = 0; k < ip.internalCompCount; ++k) {
    int i = ip.internalComps1[k], j = ip.internalComps2[k];
    Hv[i] += w * v[j];
    Hv[j] += w * v[i];
  }
}

void freeCompPenaltyArrays(QBX_context *ctx) {
  freeInt64Array(&ctx->compHessPos);
  freeIntArray(&ctx->hessEntryPair);
  freeInt64Array(&ctx->compRowFill);
  // The lengths bound the loops over these arrays, so they have to drop to 0 together with them.
  ctx->compHessPosLen = ctx->hessEntryPairLen = ctx->compRowFillLen = 0;
  ctx->compHessAppended = 0;
}
