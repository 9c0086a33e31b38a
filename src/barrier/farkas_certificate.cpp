// A Farkas certificate of an LP's infeasibility read from its barrier iterate.
#include "barrier/farkas_certificate.h"

#include <float.h>
#include <math.h>

#include "barrier/barrier_iterate.h"
#include "barrier/bound_kinds.h"
#include "context/context.h"
#include "context/memory.h"
#include "linalg/dense_qr.h"
#include "problem/internal_problem.h"

namespace {

// The certificate's margin, relative to the terms of its two sums: far above their rounding
// (some 1e-16 of the terms per entry), so that no feasible LP can pass on rounding alone.
const double kMarginTol = 1e-9;
// A column whose sign asks for an infinite bound counts as one of zero weight only when (A'y)_j
// is within this relative size of its terms, the rounding of that sum.
const double kColumnTol = 1e-13;
// The projection that clears such columns is a dense QR of the rows in use by the columns to
// clear; it is made only while that matrix stays this small (rows times rows plus columns).
const int64_t kProjectionSize = 250000;
// Rounds of projection (each may drop rows whose weight changed sign onto an infinite side).
const int kProjectionRounds = 6;

// Sets to 0 the weights whose sign asks for an infinite side of their row (y_i > 0 reads the
// lower side, y_i < 0 the upper one); returns whether any weight is left.
bool dropInfiniteSides(const QBX_internalProblem &ip, double *y) {
  bool any = false;
  for (int i = 0; i < ip.mInternal; ++i) {
    if (y[i] > 0.0 && !lowerFinite(ip.conBoundKindInternal[i])) y[i] = 0.0;
    if (y[i] < 0.0 && !upperFinite(ip.conBoundKindInternal[i])) y[i] = 0.0;
    any = any || y[i] != 0.0;
  }
  return any;
}

// Whether column j, with (A'y)_j = g and terms t, asks for an infinite bound beyond the rounding.
bool columnUnbounded(const QBX_internalProblem &ip, int j, double g, double t) {
  if (g == 0.0 || fabs(g) <= kColumnTol * t) return false;
  return g > 0.0 ? !upperFinite(ip.varBoundKindInternal[j]) : !lowerFinite(ip.varBoundKindInternal[j]);
}

// The test for the row weights y (mInternal entries, infinite sides already dropped). Row i
// reads l_i - k_i <= a_i x <= u_i - k_i with k_i = offset[i] (the constant part of its value;
// offsetTerms[i] the size of the sums that measured it). g and terms (nInternal entries)
// receive A'y and the sums of |y_i a_ij|.
bool certifies(const QBX_internalProblem &ip, const double *y, const double *offset, const double *offsetTerms,
               double *g, double *terms) {
  const int n = ip.nInternal, m = ip.mInternal;
  // Smallest value of y's over the rows' sides.
  double rowMin = 0.0, rowTerms = 0.0;
  bool any = false;
  for (int i = 0; i < m; ++i) {
    if (y[i] == 0.0) continue;
    any = true;
    const double side = y[i] > 0.0 ? ip.cLoBndsInternal[i] : ip.cUpBndsInternal[i];
    rowMin += y[i] * (side - offset[i]);
    rowTerms += fabs(y[i]) * (fabs(side) + fabs(offset[i]) + offsetTerms[i]);
  }
  for (int j = 0; j < n; ++j) g[j] = terms[j] = 0.0;
  for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
    const double v = ip.jacInternal[k] * y[ip.jacIndexConsInternal[k]];
    g[ip.jacIndexVarsInternal[k]] += v;
    terms[ip.jacIndexVarsInternal[k]] += fabs(v);
  }
  if (!any) return false;
  // Largest value of y'Ax over the box: g_j > 0 takes the upper bound, g_j < 0 the lower.
  double colMax = 0.0, colTerms = 0.0;
  for (int j = 0; j < n; ++j) {
    if (g[j] == 0.0) continue;
    const bool up = g[j] > 0.0;
    const bool finite = up ? upperFinite(ip.varBoundKindInternal[j]) : lowerFinite(ip.varBoundKindInternal[j]);
    if (!finite) {
      if (columnUnbounded(ip, j, g[j], terms[j])) return false;
      continue;
    }
    const double bound = up ? ip.xUpBndsInternal[j] : ip.xLoBndsInternal[j];
    colMax += g[j] * bound;
    colTerms += terms[j] * fabs(bound);
  }
  const double margin = kMarginTol * (rowTerms + colTerms);
  return isfinite(rowMin) && isfinite(colMax) && margin > 0.0 && colMax < rowMin - margin;
}

// Scratch of one call: g and terms (nInternal each), the columns to clear and the rows in use
// (positions, -1 when out).
struct Scratch {
  double *offset = nullptr, *offsetTerms = nullptr;
  double *g = nullptr, *terms = nullptr, *yRows = nullptr, *yOut = nullptr;
  int32_t *colPos = nullptr, *rowPos = nullptr;
};

// Moves y, over the rows in use, onto the null space of those rows' part of the columns marked
// in colPos (those whose sign asked for an infinite bound), so that (A'y)_j = 0 there up to
// rounding; then drops the weights that changed sign onto an infinite side. Returns false when
// the projection is too large or nothing is left.
bool projectOffColumns(QBX_context *kc, double *y, int nCols, Scratch &s) {
  const QBX_internalProblem &ip = kc->internalProblem;
  const int m = ip.mInternal;
  int nRows = 0;
  for (int i = 0; i < m; ++i) s.rowPos[i] = y[i] != 0.0 ? nRows++ : -1;
  if (nRows == 0 || (int64_t)nRows * (nRows + nCols) > kProjectionSize) return false;
  QR_factor qr{};
  allocQRFactor(kc, &qr, nRows, nCols);
  double largest = 0.0;
  for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
    const int r = s.rowPos[ip.jacIndexConsInternal[k]], c = s.colPos[ip.jacIndexVarsInternal[k]];
    if (r < 0 || c < 0) continue;
    qr.R[r + (int64_t)c * nRows] += ip.jacInternal[k];
    largest = fmax(largest, fabs(ip.jacInternal[k]));
  }
  int rank = 0;
  factorJacobianQR(1e-12 * largest * nRows, kc, nRows, nCols, qr.R, qr.Q, nRows, qr.jpvt, qr.invperm, qr.tau, &rank,
                   qr.work, qr.lwork);
  for (int i = 0; i < m; ++i)
    if (s.rowPos[i] >= 0) s.yRows[s.rowPos[i]] = y[i];
  projectNullSpaceQR(kc, nRows, rank, qr.Q, nRows, s.yRows, s.yOut);
  for (int i = 0; i < m; ++i)
    if (s.rowPos[i] >= 0) y[i] = s.yOut[s.rowPos[i]];
  freeQRFactor(&qr);
  return dropInfiniteSides(ip, y);
}

// The test for y, with up to kProjectionRounds projections that clear the columns asking for
// an infinite bound (the set only grows, so each round clears those of all rounds before).
bool certifiesAfterProjection(QBX_context *kc, double *y, Scratch &s, bool project) {
  const QBX_internalProblem &ip = kc->internalProblem;
  const int n = ip.nInternal;
  if (!dropInfiniteSides(ip, y)) return false;
  for (int j = 0; j < n; ++j) s.colPos[j] = -1;
  int nCols = 0;
  for (int round = 0;; ++round) {
    if (certifies(ip, y, s.offset, s.offsetTerms, s.g, s.terms)) return true;
    if (!project || round == kProjectionRounds) return false;
    const int before = nCols;
    for (int j = 0; j < n; ++j)
      if (s.colPos[j] < 0 && columnUnbounded(ip, j, s.g[j], s.terms[j])) s.colPos[j] = nCols++;
    if (nCols == before || !projectOffColumns(kc, y, nCols, s)) return false;
  }
}

}  // namespace

bool lpFarkasCertificateHolds(QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  const int n = ip.nInternal, m = ip.mInternal;
  if ((kc->isLP == 0 && ip.isLP == 0) || n <= 0 || m <= 0 || ip.nnzJInternal <= 0 || ip.jacInternal == nullptr ||
      ip.cInternal == nullptr || ip.cLoBndsInternal == nullptr || ip.cUpBndsInternal == nullptr ||
      ip.xLoBndsInternal == nullptr || ip.xUpBndsInternal == nullptr || ip.conBoundKindInternal == nullptr ||
      ip.varBoundKindInternal == nullptr || b.barX == nullptr || b.nBarVars < n)
    return false;
  double *y = nullptr, *work = nullptr;
  int32_t *positions = nullptr;
  allocDoubleArray(kc, &y, (uint64_t)m);
  allocDoubleArray(kc, &work, 2 * (uint64_t)n + 4 * (uint64_t)m);
  allocIntArray(kc, &positions, (uint64_t)n + (uint64_t)m);
  Scratch s;
  s.g = work;
  s.terms = work + n;
  s.yRows = work + 2 * n;
  s.yOut = work + 2 * n + m;
  s.offset = work + 2 * n + 2 * m;
  s.offsetTerms = work + 2 * n + 3 * m;
  s.colPos = positions;
  s.rowPos = positions + n;
  // The constant part of each row's value (what a presolve's removed columns contribute): the
  // value at the iterate less the Jacobian's part of it.
  for (int i = 0; i < m; ++i) s.offset[i] = s.offsetTerms[i] = 0.0;
  for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
    const double v = ip.jacInternal[k] * b.barX[ip.jacIndexVarsInternal[k]];
    s.offset[ip.jacIndexConsInternal[k]] -= v;
    s.offsetTerms[ip.jacIndexConsInternal[k]] += fabs(v);
  }
  for (int i = 0; i < m; ++i) {
    s.offset[i] += ip.cInternal[i];
    s.offsetTerms[i] += fabs(ip.cInternal[i]);
  }
  // The rows' residuals at the iterate, negated (a row above its upper side weighs negative,
  // one below its lower side positive): at a least infeasible point A'y vanishes on the free
  // columns, near one the projection clears them.
  for (int i = 0; i < m; ++i) {
    const double c = ip.cInternal[i];
    const double lo = lowerFinite(ip.conBoundKindInternal[i]) ? ip.cLoBndsInternal[i] : -DBL_MAX;
    const double up = upperFinite(ip.conBoundKindInternal[i]) ? ip.cUpBndsInternal[i] : DBL_MAX;
    y[i] = c > up ? up - c : (c < lo ? lo - c : 0.0);
  }
  bool holds = certifiesAfterProjection(kc, y, s, true);
  // The reported row multipliers, in either sign, as they stand.
  const double *lam = b.lambdaReported;
  for (int sign = 1; !holds && lam != nullptr && b.lambdaReportedLen >= m && sign >= -1; sign -= 2) {
    for (int i = 0; i < m; ++i) y[i] = sign * lam[i];
    holds = certifiesAfterProjection(kc, y, s, false);
  }
  freeIntArray(&positions);
  freeDoubleArray(&work);
  freeDoubleArray(&y);
  return holds;
}
