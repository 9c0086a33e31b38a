#include "barrier/multipliers.h"

#include <float.h>
#include <math.h>
#include <stdio.h>

#include "barrier/barrier_iterate.h"
#include "barrier/linsys/aug_system.h"
#include "cones/socone_kernels.h"
#include "context/context.h"
#include "barrier/debug_files.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/sort_utils.h"
#include "context/timers.h"
#include "linalg/sparse.h"

namespace {

// Positions of the barrier layout that the routines below walk.
struct Layout {
  int nBarVars, nEq, nIneq, nCone, nAux, nGen, nFixed, nBound, nPrimal, nDual;
  int boundRow(int k) const { return nGen + nFixed + k; }
  int ineqSlack(int k) const { return nBarVars + k; }
  int boundSlack(int k) const { return nBarVars + nIneq + nCone + k; }
  int coneRow0() const { return nEq + nIneq; }
  int coneSlack0() const { return nBarVars + nIneq; }
};

// approxEqual(lo, up, 2^-51) != 0 in line: the mapping below asks it of every variable. Its test
// divides by 2^51, which is the same exactly rounded scaling as multiplying by 2^-51.
inline bool equalWithinUlps(double lo, double up) {
  const double d = fabs(lo - up);
  return d <= fabs(lo) * 0x1p-51 || d <= fabs(up) * 0x1p-51;
}

Layout layoutOf(const QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  Layout L;
  L.nBarVars = b.nBarVars;
  L.nEq = b.nEqRows;
  L.nIneq = b.nIneqRows;
  L.nCone = kc->soConeData.nConeEntries;
  L.nAux = kc->soConeData.nConeQuadAux;
  L.nGen = b.nGenRows;
  L.nFixed = b.nFixedRows;
  L.nBound = b.nBoundRows;
  L.nPrimal = b.nPrimal;
  L.nDual = b.nDual;
  return L;
}

bool debugOn(const QBX_context *kc) { return kc->debug == 1; }

FILE *barrierDebugFile(const QBX_context *kc) {
  return (kc->debug == 1 && kc->ipDebugFiles != nullptr) ? kc->ipDebugFiles->files[QBX_IPDBG_BARRIER] : nullptr;
}

// Least-squares solution of Jᵀλ ≈ q through the dense QR of Jᵀ kept by the null-space path:
// Jᵀ P = Y R on the leading rank columns, so λ_P = R⁻¹ Yᵀ q and the rest is zero.
// scratch: nDual doubles.
void leastSquaresFromQR(const BAR_iterate &b, const double *q, double *lambda, double *scratch) {
  const int nP = b.nPrimal, nD = b.nDual;
  for (int i = 0; i < nD; ++i) lambda[i] = 0.0;
  const int r = b.qrRank < nD ? b.qrRank : nD;
  if (b.qrY == nullptr || b.qrR == nullptr || b.qrPivots == nullptr || r <= 0) return;
  double *y = scratch;
  for (int k = 0; k < r; ++k) {
    double s = 0.0;
    const double *col = b.qrY + (size_t)k * nP;
    for (int i = 0; i < nP; ++i) s += col[i] * q[i];
    y[k] = s;
  }
  for (int k = r - 1; k >= 0; --k) {
    double s = y[k];
    for (int j = k + 1; j < r; ++j) s -= b.qrR[(size_t)j * nP + k] * y[j];
    const double d = b.qrR[(size_t)k * nP + k];
    y[k] = d != 0.0 ? s / d : 0.0;
  }
  for (int k = 0; k < r; ++k) lambda[b.qrPivots[k] - 1] = y[k];
}

}  // namespace

void replaceNegByZero(QBX_context *kc, int nGenRows, int /*nPrimal*/, int /*nDual*/, int nSlacks, int nEqRows,
                      int nFixedRows, int nBoundRows, double *lambda, double * /*work*/) {
  const int nIneq = nSlacks - nBoundRows;
  const int nCone = kc->soConeData.nConeEntries;
  // In place: each pair entry is read only by its own test, and the cone projection reads and
  // writes the cone rows alone, which lie between the inequality and the bound rows.
  auto fix = [&](int row) {
    if (lambda[row] < 0.0) lambda[row] = 0.0;
    if (debugOn(kc) && lambda[row] < 0.0) printMessage(kc, "ERROR: negative lambda_positive (replaceNegByZero)!\n");
  };
  for (int k = 0; k < nIneq; ++k) fix(nEqRows + k);
  for (int k = 0; k < nBoundRows; ++k) fix(nGenRows + nFixedRows + k);
  if (nCone > 0 && kc->soConeData.nCones > 0) SOConeSetInfeasibleToZero(kc, lambda + nEqRows + nIneq);
}

void blendTowardCentral(QBX_context *kc, int nGenRows, int nDual, int nSlacks, int nEqRows, int nFixedRows,
                        double mu, double tau, int nBoundRows, const double *slacks, const double *src, double *dst,
                        int flag) {
  const int nIneq = nSlacks - nBoundRows;
  const int nCone = kc->soConeData.nConeEntries;
  const double fraction = flag != 0 ? tau : 1.0;
  const double floorValue = flag != 0 ? 0x1p-52 : 0.0;
  // pair p: dual row and position in the slack part
  auto pairRow = [&](int p) { return p < nIneq ? nEqRows + p : nGenRows + nFixedRows + (p - nIneq); };
  auto pairSlack = [&](int p) { return p < nIneq ? slacks[p] : slacks[nIneq + nCone + (p - nIneq)]; };

  double alpha = 1.0;
  for (int p = 0; p < nSlacks; ++p) {
    const double c = mu / pairSlack(p), l = src[pairRow(p)];
    if (l - c < 0.0) alpha = fmin(alpha, fraction * c / (c - l));
  }
  if (alpha < 0.0) {
    if (debugOn(kc)) printMessage(kc, "ERROR: negative alphaL=%e\n", alpha);
    alpha = 0.0;
  }
  for (int i = 0; i < nDual; ++i) dst[i] = src[i];
  if (alpha < 1.0) {
    for (int p = 0; p < nSlacks; ++p) {
      const int row = pairRow(p);
      const double c = mu / pairSlack(p);
      dst[row] = c + alpha * (src[row] - c);
    }
  }
  for (int p = 0; p < nSlacks; ++p) {
    const int row = pairRow(p);
    dst[row] = fmax(floorValue, dst[row]);
  }
  if (nCone > 0 && kc->soConeData.nCones > 0) SOConeShiftByMargin(kc, dst + nEqRows + nIneq, fmax(mu, floorValue));
}

void replaceNegByPrimal(QBX_context *kc, int nBarVars, int nEqRows, int nIneqRows, int nGenRows, int nFixedRows,
                        int nBoundRows, double mu, const double *x, double *lambda, double * /*work*/,
                        int /*attemptCount*/) {
  const SOCone_data &cd = kc->soConeData;
  const int nCone = cd.nConeEntries;
  const bool direct = kc->workingAlgorithm == 1;
  FILE *dbg = barrierDebugFile(kc);
  auto fix = [&](int row, double s) {
    const double c = mu / s;
    const double threshold = direct ? fmax(1e-15, 1e-5 * c) : 1e-15;
    if (lambda[row] < threshold) lambda[row] = c;
    if (dbg != nullptr && !(lambda[row] > 0.0))
      fprintf(dbg, "ERROR: non-positive lambda_positive[%d]=%e (replaceNegByPrimal)!\n", row, lambda[row]);
  };
  for (int k = 0; k < nIneqRows; ++k) fix(nEqRows + k, x[nBarVars + k]);
  for (int k = 0; k < nBoundRows; ++k) fix(nGenRows + nFixedRows + k, x[nBarVars + nIneqRows + nCone + k]);

  if (nCone > 0 && cd.nCones > 0 && cd.coneSize != nullptr && cd.coneStart != nullptr) {
    double *z = lambda + nEqRows + nIneqRows;
    const double *s = x + nBarVars + nIneqRows;
    for (int c = 0; c < cd.nCones; ++c) {
      const int at = cd.coneStart[c], k = cd.coneSize[c];
      double detS = s[at] * s[at], detZ = z[at] * z[at];
      for (int j = 1; j < k; ++j) {
        detS -= s[at + j] * s[at + j];
        detZ -= z[at + j] * z[at + j];
      }
      // a block with a positive determinant but a head at or below 0 lies in the negative cone:
      // it is as far outside as a block with a small determinant
      if (detS > 0.0 && (z[at] <= 0.0 || detZ < mu * mu / detS)) {
        const double f = mu / detS;
        z[at] = f * s[at];
        for (int j = 1; j < k; ++j) z[at + j] = -f * s[at + j];
      }
    }
    SOConeShiftByMargin(kc, z, fmax(1e-15, mu));
  }
}

void raiseBoundMultipliers(QBX_context *kc, double *lambda) {
  BAR_iterate &b = kc->barIterate;
  const Layout L = layoutOf(kc);
  if (L.nBound <= 0) return;
  // The first vector of primalWork: scratch that the termination test and the Direct step
  // touch anyway, and free at both callers (the end of the least-squares estimate, whose
  // right-hand side it held, and the accepted Direct step). hessV, which the Direct step
  // touches only while it tries correctors, stays untouched.
  double *w = b.primalWork;
  multiplyCooATv(kc, 0, L.nPrimal, L.nDual, b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol, lambda, w);
#pragma omp simd
  for (int i = 0; i < L.nPrimal; ++i) w[i] = b.barGrad[i] - w[i];
  const double mu = b.barrierMu;
  const bool first = b.iterationCount <= 0;
  // Upper-bound rows first, then the lower-bound rows, each in bound-list order. A row changes
  // only its own multiplier, its own slack's entry of w and its variable's entry, so only the
  // rows of one variable depend on each other: the order holds when each variable's upper row
  // comes before its lower row. The bound list gives a variable with two bounds its lower row
  // and then its upper row next to it (and every other variable one row), so one pass in list
  // order takes such a pair upper row first.
  auto raise = [&](int k, bool upper) {
    const int row = L.boundRow(k);
    const int v = b.boundVarIdx[k], sp = L.boundSlack(k);
    const double a = upper ? -1.0 : 1.0;  // coefficient of v in the bound row
    const double s = b.barX[sp], z = lambda[row];
    const double t = z + w[v] / a;  // the value that makes w_v zero
    const double c = mu / s;
    double nz = z;
    if (!first) {
      if (z < t && t > 1e-15) {
        if (c > t) nz = t;
        else if (c > z) nz = c;
      }
    } else {
      const double cand = fmin(t, 1e6 * c);
      if (cand > z) nz = cand;
    }
    if (nz != z) {
      const double delta = nz - z;
      lambda[row] = nz;
      w[v] -= a * delta;
      w[sp] = nz * s - mu;  // slack entry of the stationarity residual: s z - mu
    }
  };
  for (int k = 0; k < L.nBound; ++k) {
    const bool upper = b.rowUpperSide[L.boundRow(k)] != 0;
    if (!upper && k + 1 < L.nBound && b.boundVarIdx[k + 1] == b.boundVarIdx[k] &&
        b.rowUpperSide[L.boundRow(k + 1)] != 0) {
      raise(k + 1, true);
      raise(k, false);
      ++k;
      continue;
    }
    raise(k, upper);
  }
}

namespace {

// Whether the fixed-variable and bound lists of the iterate give, for every internal variable,
// the classification the bounds give in mapMultipliersToInternal (fixed: its fixed row; two
// bounds: its lower row and then its upper row; one bound: one row of that side; none: no row),
// the variables in order and ahead of every other bound row.
bool listMatchesBounds(const QBX_context *kc, int nInternal, int nFixedRows, const double *xLo, const double *xUp,
                       const int32_t *varBndKind) {
  const BAR_iterate &b = kc->barIterate;
  const double range = kc->bndrange;
  const int32_t *fixedIdx = b.fixedVarIdx, *boundIdx = b.boundVarIdx, *isLower = b.boundIsLower;
  const int nB = b.nBoundRows;
  if (nFixedRows > 0 && fixedIdx == nullptr) return false;
  if (nB > 0 && (boundIdx == nullptr || isLower == nullptr)) return false;
  int fp = 0, bp = 0;
  for (int i = 0; i < nInternal; ++i) {
    const bool fl = fabs(xLo[i]) < range, fu = fabs(xUp[i]) < range;
    const bool fixed = (fl || fu) && ((varBndKind != nullptr && varBndKind[i] == 4 && fl && fu) ||
                                      equalWithinUlps(xLo[i], xUp[i]));
    if (fixed) {
      if (fp >= nFixedRows || fixedIdx[fp] != i) return false;
      ++fp;
    } else if (fl && fu) {
      if (bp + 1 >= nB || boundIdx[bp] != i || isLower[bp] != 1 || boundIdx[bp + 1] != i || isLower[bp + 1] != 0)
        return false;
      bp += 2;
    } else if (fl || fu) {
      if (bp >= nB || boundIdx[bp] != i || (isLower[bp] != 0) != fl) return false;
      if (bp + 1 < nB && boundIdx[bp + 1] == i) return false;
      ++bp;
    }
  }
  return fp == nFixedRows && (bp == nB || boundIdx[bp] >= nInternal);
}

}  // namespace

void mapMultipliersToInternal(QBX_context *kc, int nInternal, int mInternal, int nGenRows, int nEqRows,
                              int nIneqRows, int nFixedRows, const double *lambda, double *internalMult,
                              const int32_t *conToBarRow, const double *xLo, const double *xUp,
                              const int32_t *rowUpperSide, double *rowMultWork, const int32_t *varBndKind) {
  const double range = kc->bndrange;
  for (int g = 0; g < nGenRows; ++g) {
    if (g < nEqRows) rowMultWork[g] = -lambda[g];
    else if (g < nEqRows + nIneqRows) rowMultWork[g] = rowUpperSide[g] != 0 ? lambda[g] : -lambda[g];
    else rowMultWork[g] = 0.0;
  }
  for (int j = 0; j < mInternal; ++j) internalMult[j] = rowMultWork[conToBarRow[j]];

  // The iterate's own bounds: once the bound list is known to give the classification of every
  // variable (checked on the first call of the run; the bounds and lists are fixed at start-up),
  // the multipliers are scattered along the lists, the same values without classifying the
  // bounds again.
  BAR_iterate &b = kc->barIterate;
  const bool own = xLo == b.barVarLo && xUp == b.barVarUp && nGenRows == b.nGenRows && nFixedRows == b.nFixedRows &&
                   nInternal == kc->internalProblem.nInternal && varBndKind == kc->internalProblem.varBoundKindInternal;
  if (own && b.multMapFromList == 1) {
    double *out = internalMult + mInternal;
    // The bound list names its variables in increasing order (listMatchesBounds checked it) and
    // none of them is fixed: the walk writes the variables without a bound row (the fixed ones
    // among them) 0 as it passes them, instead of a zero fill of all of them beforehand; the
    // fixed variables then get their rows' multipliers.
    const int32_t *boundIdx = b.boundVarIdx, *isLower = b.boundIsLower;
    const int nB = b.nBoundRows, row0 = nGenRows + nFixedRows;
    int next = 0;  // the first variable not written yet
    for (int k = 0; k < nB;) {
      const int v = boundIdx[k];
      if (v >= nInternal) break;
      for (; next < v; ++next) out[next] = 0.0;
      const int row = row0 + k;
      if (isLower[k] != 0 && k + 1 < nB && boundIdx[k + 1] == v) {
        out[v] = lambda[row + 1] - lambda[row];
        k += 2;
      } else {
        out[v] = isLower[k] != 0 ? -lambda[row] : lambda[row];
        k += 1;
      }
      next = v + 1;
    }
    for (; next < nInternal; ++next) out[next] = 0.0;
    for (int f = 0; f < nFixedRows; ++f) out[b.fixedVarIdx[f]] = -lambda[nGenRows + f];
    return;
  }

  int fixedRow = nGenRows, boundRow = nGenRows + nFixedRows;
  for (int i = 0; i < nInternal; ++i) {
    const bool fl = fabs(xLo[i]) < range, fu = fabs(xUp[i]) < range;
    double v = 0.0;
    const bool fixed = (fl || fu) && ((varBndKind != nullptr && varBndKind[i] == 4 && fl && fu) ||
                                      equalWithinUlps(xLo[i], xUp[i]));
    if (fixed) {
      v = -lambda[fixedRow++];
    } else if (fl && fu) {
      v = lambda[boundRow + 1] - lambda[boundRow];
      boundRow += 2;
    } else if (fl) {
      v = -lambda[boundRow++];
    } else if (fu) {
      v = lambda[boundRow++];
    }
    internalMult[mInternal + i] = v;
  }
  if (own && b.multMapFromList == 0)
    b.multMapFromList = listMatchesBounds(kc, nInternal, nFixedRows, xLo, xUp, varBndKind) ? 1 : -1;
}

double maxNegativePairMultiplier(QBX_context *kc, const double *lambda) {
  const Layout L = layoutOf(kc);
  double smallest = DBL_MAX;
  bool any = false;
  for (int k = 0; k < L.nIneq; ++k, any = true) smallest = fmin(smallest, lambda[L.nEq + k]);
  for (int k = 0; k < L.nBound; ++k, any = true) smallest = fmin(smallest, lambda[L.boundRow(k)]);
  return any ? fmax(0.0, -smallest) : 0.0;
}

double maxAbsLambda(QBX_context *kc, const double *lambda) {
  const int nD = kc->barIterate.nDual;
  double m = 0.0;
  for (int i = 0; i < nD; ++i) m = fmax(m, fabs(lambda[i]));
  return m;
}

double minLambdaG(QBX_context *kc, const double *lambda) {
  const Layout L = layoutOf(kc);
  if (L.nDual <= 0 || L.nIneq + L.nBound <= 0) return 0.0;
  double m = 1e99;
  for (int k = 0; k < L.nIneq; ++k) m = fmin(m, lambda[L.nEq + k]);
  for (int k = 0; k < L.nBound; ++k) m = fmin(m, lambda[L.boundRow(k)]);
  return m;
}

void computeLsMultipliers(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const Layout L = layoutOf(kc);
  if (b.shiftedSlackMode != 0 && kc->workingInitpt == 1 && b.stepAttempts == 1) return;
  if (L.nDual <= 0) return;
  const bool timed = kc->debug == 1 && kc->timerRecord != nullptr;
  if (timed) startTimer(kc->timerRecord, QBX_TIMER_LSQ_MULTIPLIERS);
  const bool cg = kc->workingAlgorithm == 2;
  const int nP = L.nPrimal, nD = L.nDual;

  // q = barGrad (CG: barGrad - Jᵀ barLambda), dual right-hand side 0.
  double *q = b.primalWork;            // first work vector
  double *outX = b.primalWork + nP;    // second
  double *rhsL = b.dualWork;           // first dual work vector
  double *lam = b.barLambdaTrial;
  if (cg) {
    multiplyCooATv(kc, 0, nP, nD, b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol, b.barLambda, q);
    for (int i = 0; i < nP; ++i) q[i] = b.barGrad[i] - q[i];
  } else {
    for (int i = 0; i < nP; ++i) q[i] = b.barGrad[i];
  }
  for (int i = 0; i < nD; ++i) rhsL[i] = 0.0;
  if (kc->workingLinsolver == 3) {
    leastSquaresFromQR(b, q, lam, b.dualWork + nD);
  } else {
    const size_t N = (size_t)nP + (size_t)nD;
    double *w = b.kktWork;
    solveaug(kc, outX, lam, q, rhsL, w, w + N, w + 2 * N, w + 3 * N, 5);
  }
  if (cg)
    for (int i = 0; i < nD; ++i) lam[i] += b.barLambda[i];

  // lsMultipliers: the estimate with negative pair entries set to 0.
  if (b.lsMultipliers == nullptr || b.lsMultipliersLen != nD) {
    allocDoubleArray(kc, &b.lsMultipliers, (uint64_t)nD);
    b.lsMultipliersLen = nD;
  }
  for (int i = 0; i < nD; ++i) b.lsMultipliers[i] = lam[i];
  // The zero right-hand side is spent: its vector serves as the work vector from here on.
  replaceNegByZero(kc, L.nGen, nP, nD, b.nSlacks, L.nEq, L.nFixed, L.nBound, b.lsMultipliers, rhsL);

  const double mu = b.barrierMu;
  replaceNegByPrimal(kc, L.nBarVars, L.nEq, L.nIneq, L.nGen, L.nFixed, L.nBound, mu, b.barX, lam, rhsL,
                     b.stepAttempts);
  if (b.stepAttempts == 0) {
    const double floorValue = kc->workingAlgorithm == 1 ? kc->workingSlackboundpush : 1e-15;
    auto clampPair = [&](int row) {
      lam[row] = fmin(1e10, fmax(floorValue, lam[row]));
      if (debugOn(kc) && lam[row] < 0.0) printMessage(kc, "ERROR: negative lambda_positive (replaceNegByPrimal)!\n");
    };
    for (int k = 0; k < L.nIneq; ++k) clampPair(L.nEq + k);
    for (int k = 0; k < L.nBound; ++k) clampPair(L.boundRow(k));
  }
  raiseBoundMultipliers(kc, lam);
  if (timed) stopTimer(kc->timerRecord, QBX_TIMER_LSQ_MULTIPLIERS);
}
