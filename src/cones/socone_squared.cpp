// Quadratic rows of cone shape in the termination test: kept in squared form, the list and the
// cone form of their multipliers; taken as native cones, their values in the cone's form.
#include "cones/socone_squared.h"

#include <math.h>

#include "cones/socone.h"
#include "cones/socone_identify.h"
#include "context/context.h"
#include "context/memory.h"
#include "linalg/optimality_measures.h"
#include "model/model.h"

namespace {

// Yields 1.0 when scaling is off or no factors exist, so callers can multiply or divide by the
// result without a test of their own.
double rowScaleFactor(const QBX_context *kc, int c) {
  return kc->scale != 0 && kc->scaling.conScaleFactors != nullptr ? kc->scaling.conScaleFactors[c] : 1.0;
}

// The entries u of listed row r at the internal point x (into u), and |ubar|^2.
double rowEntries(const SOCone_data &cd, int r, const double *x, double *u) {
  // The constants seed u and the terms are added on top, so an entry without terms keeps its
  // constant. u needs room for sqConeSize[r] values; the shared buffer sqConeEntries is sized for
  // the largest row.
  const double *constant = cd.sqConeConst + cd.sqConeConstStart[r];
  for (int e = 0; e < cd.sqConeSize[r]; ++e) u[e] = constant[e];
  for (int64_t t = cd.sqConeTermStart[r]; t < cd.sqConeTermStart[r + 1]; ++t)
    u[cd.sqConeEntry[t]] += cd.sqConeCoef[t] * x[cd.sqConeVar[t]];
  // Entry 0 is the head u0, so the sum starts at 1. The result is the square; callers that need
  // the length take the root.
  double body = 0.0;
  for (int e = 1; e < cd.sqConeSize[r]; ++e) body += u[e] * u[e];
  return body;
}

}  // namespace

// Works in two passes: the first detects cone-shaped rows into scratch candidates and counts rows,
// terms and entries, the second copies them into flat arrays of exactly that size. Row r owns the
// terms from sqConeTermStart[r] up to sqConeTermStart[r + 1]. For |(x1, x2)| <= x0 followed by a
// row of four terms, the term starts are 0, 3, 7.
void collectSquaredConeRows(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  // Comes before the early return below, so a run that does not qualify ends with an empty list
  // instead of the previous run's rows.
  releaseSquaredConeRows(kc);
  const QBX_internalProblem &ip = kc->internalProblem;
  const int m = ip.mInternal;
  if (kc->model == nullptr || kc->model->quadraticStruct == nullptr || cd.nCones > 0 || m <= 0) return;
  SOConeNumbering num;
  buildSOConeNumbering(kc, &num);
  SOCone_scratch &sc = kc->soConeData.scratch;
  // One slot per internal row is enough, since each row yields at most one candidate.
  allocRecord(kc, &sc.cand, (uint64_t)m);  // zeroed
  sc.nCand = m;
  int rows = 0;
  int64_t terms = 0, entries = 0;
  for (int c = 0; c < m; ++c) {
    const int host = quadConeRowHost(kc, num, c);
    // A rejected row does not advance rows, so the next one tried takes the same slot and the
    // accepted candidates stay contiguous.
    if (host < 0 || detectSOConeInQuadCon(kc, host, &sc.cand[rows], num.varMap, num.conMap) != 1) continue;
    // Detection works on the host index; the list needs the internal row index, because
    // multipliers and scale factors are looked up by it.
    sc.cand[rows].con = c;
    terms += sc.cand[rows].nHead + sc.cand[rows].nBody;
    entries += sc.cand[rows].size;
    ++rows;
  }
  if (rows > 0) {
    allocIntArray(kc, &cd.sqConeRow, (uint64_t)rows);
    allocIntArray(kc, &cd.sqConeSize, (uint64_t)rows);
    allocDoubleArray(kc, &cd.sqConeRowFactor, (uint64_t)rows);
    allocInt64Array(kc, &cd.sqConeTermStart, (uint64_t)rows + 1);
    allocIntArray(kc, &cd.sqConeVar, (uint64_t)terms);
    allocIntArray(kc, &cd.sqConeEntry, (uint64_t)terms);
    allocDoubleArray(kc, &cd.sqConeCoef, (uint64_t)terms);
    allocInt64Array(kc, &cd.sqConeConstStart, (uint64_t)rows + 1);
    allocDoubleArray(kc, &cd.sqConeConst, (uint64_t)entries);
    const uint64_t n = (uint64_t)(ip.nInternal > 0 ? ip.nInternal : 1);
    allocDoubleArray(kc, &cd.sqConeGrad, n);
    allocDoubleArray(kc, &cd.sqConeResid, n);
    // Room for the rows, the variable bounds and the auxiliary cone rows:
    // squaredConeRowsStationarity copies a whole multiplier vector in here.
    allocDoubleArray(kc, &cd.sqConeMult, n + (uint64_t)m + (uint64_t)cd.nConeQuadAux);
    int64_t t = 0;
    int maxSize = 1;
    for (int r = 0; r < rows; ++r) {
      const SOCone_candidate &cand = sc.cand[r];
      cd.sqConeRow[r] = cand.con;
      cd.sqConeSize[r] = cand.size;
      // the host row is |ubar|^2 - u0^2 of the candidate's entries
      cd.sqConeRowFactor[r] = rowScaleFactor(kc, cand.con);
      cd.sqConeTermStart[r] = t;
      cd.sqConeConstStart[r + 1] = cd.sqConeConstStart[r] + cand.size;
      double *constant = cd.sqConeConst + cd.sqConeConstStart[r];
      constant[0] = cand.headConst;
      // Body constants shift up by one because entry 0 is the head: for size 3, bodyConst[0] and
      // bodyConst[1] become entries 1 and 2.
      for (int e = 1; e < cand.size; ++e) constant[e] = cand.bodyConst != nullptr ? cand.bodyConst[e - 1] : 0.0;
      // Head terms must precede the body terms of a row: headTerms looks at the first two terms
      // alone, and squaredConeRowsGradient stops at the first term that is not a head term.
      for (int k = 0; k < cand.nHead; ++k, ++t) {
        cd.sqConeVar[t] = cand.headVar[k];
        cd.sqConeEntry[t] = 0;
        cd.sqConeCoef[t] = cand.headCoef[k];
      }
      // The candidate's term order is kept. leastBodySquared recognises an entry of several terms
      // by comparing neighbours, so terms of one entry have to stay adjacent.
      for (int k = 0; k < cand.nBody; ++k, ++t) {
        cd.sqConeVar[t] = cand.bodyVar[k];
        cd.sqConeEntry[t] = cand.bodyEntry[k] + 1;
        cd.sqConeCoef[t] = cand.bodyCoef[k];
      }
      if (cand.size > maxSize) maxSize = cand.size;
    }
    // Closes the last row's range; boundSquaredConeHeads also reads this value as the total number
    // of terms.
    cd.sqConeTermStart[rows] = t;
    allocDoubleArray(kc, &cd.sqConeEntries, (uint64_t)maxSize);
  }
  cd.nSqCones = rows;
  releaseSOConeScratch(kc);
}

// Drops the records of raised head bounds without undoing them, so restoreSquaredConeHeads has to
// run first; otherwise the raised bounds stay in the internal problem. collectSquaredConeRows
// calls this too, and the same order applies there.
void releaseSquaredConeRows(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  int32_t **ints[] = {&cd.sqConeRow, &cd.sqConeSize, &cd.sqConeVar, &cd.sqConeEntry};
  for (int32_t **p : ints) freeIntArray(p);
  freeInt64Array(&cd.sqConeTermStart);
  freeInt64Array(&cd.sqConeConstStart);
  double **dbls[] = {&cd.sqConeRowFactor, &cd.sqConeCoef, &cd.sqConeConst,   &cd.sqConeGrad,     &cd.sqConeResid,
                     &cd.sqConeMult,      &cd.sqConeEntries, &cd.sqConeHeadLo, &cd.sqConeHeadBound};
  for (double **p : dbls) freeDoubleArray(p);
  cd.nSqCones = 0;
}

namespace {

// Raises the internal lower bound of the variable of head term t of listed row r to bound when
// that is above its bound and below its upper bound (integer variables keep their bounds), and
// the start to it. True when the start moved.
bool raiseHeadBound(QBX_context *kc, int64_t t, double bound) {
  SOCone_data &cd = kc->soConeData;
  QBX_internalProblem &ip = kc->internalProblem;
  const int head = cd.sqConeVar[t];
  const bool integer = ip.xTypesInternal != nullptr && ip.xTypesInternal[head] != 0;
  // The negated comparisons also turn away a NaN bound. A bound equal to the upper bound is
  // refused, so a raise does not fix the variable.
  if (integer || !(bound > ip.xLoBndsInternal[head]) || !(bound < ip.xUpBndsInternal[head])) return false;
  // The record is kept per term, not per variable, so a head shared by several rows has one old
  // and new pair for each raise and the raises can be undone one by one.
  cd.sqConeHeadLo[t] = ip.xLoBndsInternal[head];
  cd.sqConeHeadBound[t] = bound;
  ip.xLoBndsInternal[head] = bound;
  // False here says just that the start was already high enough; the bound has been raised all the
  // same.
  if (ip.xInternal == nullptr || !(ip.xInternal[head] < bound)) return false;
  ip.xInternal[head] = bound;
  return true;
}

// The squared least magnitude the bounds leave the body of listed row r: the sum over the body
// entries of the least |u_e| within the bounds of the entry's variable. An entry of one term
// (a constant, or a multiple of one variable) lies in [lo_e, hi_e], so |u_e| >= max(0, lo_e,
// -hi_e); an entry of more terms (a rotated cone's h (x_a - x_b)) counts 0.
double leastBodySquared(const QBX_context *kc, int r) {
  const SOCone_data &cd = kc->soConeData;
  const QBX_internalProblem &ip = kc->internalProblem;
  const double range = kc->bndrange;
  const int64_t from = cd.sqConeTermStart[r], to = cd.sqConeTermStart[r + 1];
  const double *constant = cd.sqConeConst + cd.sqConeConstStart[r];
  // Borrows the shared entry buffer, so values an earlier rowEntries call left there are lost.
  double *least = cd.sqConeEntries;
  for (int e = 0; e < cd.sqConeSize[r]; ++e) least[e] = fabs(constant[e]);
  for (int64_t t = from; t < to; ++t) {
    const int v = cd.sqConeVar[t], e = cd.sqConeEntry[t];
    if (e == 0) continue;
    if ((t > from && cd.sqConeEntry[t - 1] == e) || (t + 1 < to && cd.sqConeEntry[t + 1] == e)) {
      least[e] = 0.0;
      continue;
    }
    const double a = cd.sqConeCoef[t];
    // Bounds at or beyond bndrange count as infinite, which makes the affected side of the entry's
    // interval infinite and lets it add nothing to the floor.
    const double l = ip.xLoBndsInternal[v] > -range ? ip.xLoBndsInternal[v] : -INFINITY;
    const double u = ip.xUpBndsInternal[v] < range ? ip.xUpBndsInternal[v] : INFINITY;
    // A negative coefficient swaps the ends. With constant 1, a = -2 and x in [2, 3], lo = -5 and
    // hi = -3, so the least magnitude is 3.
    const double lo = constant[e] + (a > 0.0 ? a * l : a * u), hi = constant[e] + (a > 0.0 ? a * u : a * l);
    least[e] = fmax(0.0, fmax(lo, -hi));
  }
  double floorSq = 0.0;
  for (int e = 1; e < cd.sqConeSize[r]; ++e) floorSq += least[e] * least[e];
  return floorSq;
}

// The head terms of listed row r: 1 for a standard cone, 2 for a rotated one (h_a x_a + h_b x_b
// with x_a, x_b >= 0, the first body entry h_a x_a - h_b x_b); 0 for a head with a constant.
int headTerms(const SOCone_data &cd, int r) {
  // A head with a constant is turned away because the callers' bounds assume that u0 is purely the
  // sum of its head terms.
  const int64_t from = cd.sqConeTermStart[r], to = cd.sqConeTermStart[r + 1];
  if (from == to || cd.sqConeEntry[from] != 0 || cd.sqConeConst[cd.sqConeConstStart[r]] != 0.0) return 0;
  return to - from > 1 && cd.sqConeEntry[from + 1] == 0 ? 2 : 1;
}

}  // namespace

bool boundSquaredConeHeads(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  QBX_internalProblem &ip = kc->internalProblem;
  if (cd.nSqCones <= 0) return false;
  const uint64_t terms = (uint64_t)cd.sqConeTermStart[cd.nSqCones];
  allocDoubleArray(kc, &cd.sqConeHeadLo, terms > 0 ? terms : 1);
  allocDoubleArray(kc, &cd.sqConeHeadBound, terms > 0 ? terms : 1);
  // NaN marks a term whose bound was not raised; restoreSquaredConeHeads skips those.
  for (uint64_t t = 0; t < terms; ++t) cd.sqConeHeadLo[t] = cd.sqConeHeadBound[t] = NAN;
  const double range = kc->bndrange;
  bool moved = false;
  for (int r = 0; r < cd.nSqCones; ++r) {
    const int heads = headTerms(cd, r);
    if (heads == 0) continue;
    const int64_t from = cd.sqConeTermStart[r];
    // Reads the current bounds, including those raised for earlier rows, so a head that is a body
    // variable of a later row passes its new floor on.
    const double floorSq = leastBodySquared(kc, r);
    if (heads == 1) {
      const double h = cd.sqConeCoef[from];
      // From h x >= sqrt(floorSq): with floorSq = 25 and h = 2 the head gets the bound 2.5. A
      // floor of 0 still lifts a negative lower bound to 0, as u0 >= 0 requires.
      if (h > 0.0 && raiseHeadBound(kc, from, sqrt(floorSq) / h)) moved = true;
      continue;
    }
    // u0 = h_a x_a + h_b x_b and the first body entry h_a x_a - h_b x_b: the row holds only
    // where 4 h_a h_b x_a x_b >= |rest of the body|^2 >= floorSq, with x_a, x_b >= 0
    const double ha = cd.sqConeCoef[from], hb = cd.sqConeCoef[from + 1];
    // The entry h_a x_a - h_b x_b has two terms and counted 0, so floorSq covers just the rest of
    // the body. Without a positive floor the product inequality bounds neither head.
    if (!(floorSq > 0.0) || !(ha > 0.0) || !(hb > 0.0)) continue;
    for (int k = 0; k < 2; ++k) {
      // The index from + 1 - k picks the other head. With h_a = h_b = 0.5, floorSq = 4 and an
      // upper bound of 8 on the other head, this head gets 4 / (4 · 0.25 · 8) = 0.5.
      const double otherUp = ip.xUpBndsInternal[cd.sqConeVar[from + 1 - k]];
      if (otherUp < range && otherUp > 0.0 && raiseHeadBound(kc, from + k, floorSq / (4.0 * ha * hb * otherUp)))
        moved = true;
    }
  }
  // Runs after all raises, because they may already have moved the start and the test needs the
  // final point and bounds.
  if (ip.xInternal != nullptr && moveOffSquaredConeTips(kc, ip.xInternal)) moved = true;
  return moved;
}

bool moveOffSquaredConeTips(QBX_context *kc, double *x) {
  const SOCone_data &cd = kc->soConeData;
  const QBX_internalProblem &ip = kc->internalProblem;
  bool moved = false;
  for (int r = 0; r < cd.nSqCones; ++r) {
    if (headTerms(cd, r) != 2) continue;
    const int64_t from = cd.sqConeTermStart[r];
    const double ha = cd.sqConeCoef[from], hb = cd.sqConeCoef[from + 1];
    const double floorSq = leastBodySquared(kc, r);
    const int a = cd.sqConeVar[from], b = cd.sqConeVar[from + 1];
    // Skips a point whose head product already covers the floor; with floorSq = 0 and nonnegative
    // heads nothing moves.
    if (!(ha > 0.0) || !(hb > 0.0) || !(4.0 * ha * x[a] * hb * x[b] < floorSq)) continue;
    for (int k = 0; k < 2; ++k) {
      const int v = cd.sqConeVar[from + k];
      if (ip.xTypesInternal != nullptr && ip.xTypesInternal[v] != 0) continue;
      // Both heads at this value meet the product exactly: for floorSq = 4 and h = 0.5 each goes
      // to 2, and 4 · 0.5 · 2 · 0.5 · 2 = 4. A head already above it is left there.
      const double want = fmin(sqrt(floorSq) / (2.0 * cd.sqConeCoef[from + k]), ip.xUpBndsInternal[v]);
      if (x[v] < want) {
        x[v] = want;
        moved = true;
      }
    }
  }
  return moved;
}

void restoreSquaredConeHeads(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  QBX_internalProblem &ip = kc->internalProblem;
  if (cd.nSqCones <= 0 || cd.sqConeHeadLo == nullptr) return;
  const int m = ip.mInternal;
  double *lambda = ip.lambdaInternal, *u = cd.sqConeEntries;
  // backwards, so that a head shared by rows gets back the bound it had before the first
  for (int r = cd.nSqCones - 1; r >= 0; --r) {
    const int64_t from = cd.sqConeTermStart[r], to = cd.sqConeTermStart[r + 1];
    // Backwards within the row as well. If row 0 raised a head from 0 to 1 and row 1 from 1 to 3,
    // the undoing goes 3 to 1, then 1 to 0, and the comparison with the recorded bound holds at
    // each step.
    for (int64_t k = to - 1; k >= from; --k) {
      if (cd.sqConeEntry[k] != 0 || isnan(cd.sqConeHeadBound[k])) continue;
      const int head = cd.sqConeVar[k];
      if (ip.xLoBndsInternal[head] != cd.sqConeHeadBound[k]) continue;
      ip.xLoBndsInternal[head] = cd.sqConeHeadLo[k];
      // lambda holds the m row multipliers first, then one per variable bound; a negative one
      // belongs to a lower bound. After a transfer it is 0, so a second record of the same head
      // moves nothing more.
      if (lambda == nullptr || ip.xInternal == nullptr || !(lambda[m + head] < 0.0)) continue;
      // the row's gradient: its scale factor times 2 u_e a for a body term, -2 u0 a for a head
      // term, summed over the terms of a variable (a rotated cone's heads have two)
      rowEntries(cd, r, ip.xInternal, u);
      const double f = 2.0 * cd.sqConeRowFactor[r];
      double dHead = 0.0;
      for (int64_t t = from; t < to; ++t)
        if (cd.sqConeVar[t] == head)
          dHead += f * (cd.sqConeEntry[t] == 0 ? -u[0] : u[cd.sqConeEntry[t]]) * cd.sqConeCoef[t];
      // A row whose gradient in the head vanishes or has the wrong sign cannot take over the
      // multiplier, which then stays on the bound.
      if (!(dHead < 0.0)) continue;
      // Both numbers are negative, so the row's multiplier grows. With lambda = -3 and dHead = -6
      // the row gains 0.5, and 0.5 · (-6) = -3 replaces the bound's share of the head's
      // stationarity.
      const double moved = lambda[m + head] / dHead;
      lambda[cd.sqConeRow[r]] += moved;
      for (int64_t t = from; t < to; ++t) {
        if (cd.sqConeVar[t] == head) continue;
        const int e = cd.sqConeEntry[t];
        // Subtracts what the larger row multiplier adds to this variable's stationarity, so the
        // sum for each variable is unchanged.
        lambda[m + cd.sqConeVar[t]] -= moved * f * (e == 0 ? -u[0] : u[e]) * cd.sqConeCoef[t];
      }
      lambda[m + head] = 0.0;
    }
  }
  freeDoubleArray(&cd.sqConeHeadLo);
  freeDoubleArray(&cd.sqConeHeadBound);
}

const double *squaredConeRowsGradient(QBX_context *kc, const double *x, const double *mult, const double *grad) {
  SOCone_data &cd = kc->soConeData;
  if (cd.nSqCones <= 0 || x == nullptr) return grad;
  const int n = kc->internalProblem.nInternal;
  // The result lives in a shared array that the next call overwrites.
  double *out = cd.sqConeGrad, *u = cd.sqConeEntries;
  for (int i = 0; i < n; ++i) out[i] = grad[i];
  for (int r = 0; r < cd.nSqCones; ++r) {
    const int64_t from = cd.sqConeTermStart[r], to = cd.sqConeTermStart[r + 1];
    const double outside = sqrt(rowEntries(cd, r, x, u)) - u[0];
    // A row inside or on its cone adds nothing.
    if (!(outside > 0.0)) continue;
    // The cone form with the same body part has the gradient 2 l |ubar| · (ubar / |ubar|, -1). Its
    // body part equals that of the squared row, and its head part is -2 l |ubar| instead of -2 l
    // u0, so the difference -2 l (|ubar| - u0) is all that must be added.
    const double w = -2.0 * cd.sqConeRowFactor[r] * mult[cd.sqConeRow[r]] * outside;
    for (int64_t t = from; t < to && cd.sqConeEntry[t] == 0; ++t) out[cd.sqConeVar[t]] += w * cd.sqConeCoef[t];
  }
  return out;
}

double squaredConeRowsStationarity(QBX_context *kc, const double *x, const double *c, const int *conTypes,
                                   const double *mult, int64_t multLen, const double *grad) {
  SOCone_data &cd = kc->soConeData;
  if (cd.nSqCones <= 0 || x == nullptr) return 0.0;
  const QBX_internalProblem &ip = kc->internalProblem;
  // The refinement works on this copy, leaving the caller's multipliers as they are. multLen must
  // not exceed the length allocated in collectSquaredConeRows.
  for (int64_t i = 0; i < multLen; ++i) cd.sqConeMult[i] = mult[i];
  double s = 0.0;
  refineBoundMultipliers(kc, 0, ip.nInternal, ip.mInternal, ip.nnzJInternal, cd.sqConeMult, ip.jacInternal,
                         ip.jacIndexVarsInternal, ip.jacIndexConsInternal, squaredConeRowsGradient(kc, x, mult, grad),
                         conTypes, ip.cLoBndsInternal, ip.cUpBndsInternal, ip.varBoundKindInternal,
                         ip.xLoBndsInternal, ip.xUpBndsInternal, x, c, cd.sqConeResid, &s, nullptr);
  return s;
}

double squaredConeRowsComplementarity(const QBX_context *kc, const double *x, const double *mult, double scale) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nSqCones <= 0 || x == nullptr) return 0.0;
  double *u = cd.sqConeEntries, err = 0.0;
  for (int r = 0; r < cd.nSqCones; ++r) {
    const double l = fabs(mult[cd.sqConeRow[r]]);
    if (l == 0.0) continue;
    const double body = rowEntries(cd, r, x, u);
    const double value = cd.sqConeRowFactor[r] * fabs(body - u[0] * u[0]);
    // Outside the cone d is 0, so the row adds nothing here; squaredConeRowsOutside measures that
    // case.
    const double d = fmax(0.0, u[0] - sqrt(body));
    // With u0 = 1e-3, ubar = 0, l = 10 and both factors 1, the candidates are 10, 10 · 1e-6 = 1e-5
    // and 1e-3, and the row counts 1e-5.
    err = fmax(err, fmin(fmin(l, l * value), scale * d));
  }
  return err;
}

double squaredConeRowsOutside(const QBX_context *kc, const double *x, bool internalUnits) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nSqCones <= 0 || x == nullptr) return 0.0;
  double *u = cd.sqConeEntries, outside = 0.0;
  for (int r = 0; r < cd.nSqCones; ++r) {
    const double d = fmax(0.0, sqrt(rowEntries(cd, r, x, u)) - u[0]);
    // For d = 1e-4 a scale factor of 50 gives 5e-3, while a factor of 0.1 leaves 1e-4.
    outside = fmax(outside, internalUnits ? fmax(d, cd.sqConeRowFactor[r] * d) : d);
  }
  return outside;
}

bool squaredConeRowsAreAllQuadraticRows(const QBX_context *kc) {
  const SOCone_data &cd = kc->soConeData;
  const QBX_internalProblem &ip = kc->internalProblem;
  if (cd.nSqCones <= 0 || ip.cTypesInternal == nullptr) return false;
  int quadratic = 0;
  for (int c = 0; c < ip.mInternal; ++c)
    if (ip.cTypesInternal[c] == 2) ++quadratic;
  // Comparing counts suffices because collectSquaredConeRows lists a row at most once.
  return quadratic == cd.nSqCones;
}

double squaredConeRowsRecessionOutside(const QBX_context *kc, const double *v, double scale) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nSqCones <= 0 || v == nullptr || !(scale > 0.0)) return 0.0;
  double *u = cd.sqConeEntries, outside = 0.0;
  for (int r = 0; r < cd.nSqCones; ++r) {
    for (int e = 0; e < cd.sqConeSize[r]; ++e) u[e] = 0.0;
    double terms = 0.0;
    for (int64_t t = cd.sqConeTermStart[r]; t < cd.sqConeTermStart[r + 1]; ++t) {
      const double term = cd.sqConeCoef[t] * (v[cd.sqConeVar[t]] / scale);
      u[cd.sqConeEntry[t]] += term;
      terms += fabs(term);
    }
    double body = 0.0;
    for (int e = 1; e < cd.sqConeSize[r]; ++e) body += u[e] * u[e];
    const double d = fmax(0.0, sqrt(body) - u[0]);
    // A positive d needs at least one nonzero term, so the division is by a positive number. For a
    // direction with head 0 and body 3, 4 and unit coefficients this is 5 / 7; since d is at most
    // the sum of the magnitudes, the ratio stays within 1.
    if (d > 0.0) outside = fmax(outside, d / terms);
  }
  return outside;
}

const double *coneFormRowValues(QBX_context *kc, const double *x, const double *c, bool hostRows) {
  SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0 || cd.coneOrigin == nullptr || x == nullptr || c == nullptr) return c;
  bool any = false;
  // Cones of an origin above 2 keep their row values from c; if there are no others, c goes back
  // uncopied.
  for (int j = 0; j < cd.nCones && !any; ++j) any = cd.coneOrigin[j] <= 2;
  if (!any) return c;
  const QBX_internalProblem &ip = kc->internalProblem;
  const int rows = hostRows ? kc->numCons : ip.mInternal;
  // Host and internal values have separate arrays, so a caller can hold both at once; a later call
  // of the same kind overwrites its own.
  double **slot = hostRows ? &cd.coneFormHost : &cd.coneFormInternal;
  allocDoubleArray(kc, slot, (uint64_t)(rows > 0 ? rows : 1));
  allocDoubleArray(kc, &cd.coneFormEntries, (uint64_t)(cd.nConeEntries > 0 ? cd.nConeEntries : 1));
  double *out = *slot, *u = cd.coneFormEntries;
  for (int i = 0; i < rows; ++i) out[i] = c[i];
  // Evaluates the entries of all cones in one pass over the map, starting from the constants.
  for (int e = 0; e < cd.nConeEntries; ++e) u[e] = cd.coneConst[e];
  for (int64_t t = 0; t < cd.coneMapNnz; ++t) u[cd.coneMapEntry[t]] += cd.coneMapCoef[t] * x[cd.coneMapVar[t]];
  // each cone's value in the row's host units goes to its head entry
  for (int j = 0; j < cd.nCones; ++j) {
    if (cd.coneOrigin[j] > 2) continue;
    const int at = cd.coneStart[j];
    double body = 0.0;
    for (int e = at + 1; e < at + cd.coneSize[j]; ++e) body += u[e] * u[e];
    // the map carries the square root of the row's scale factor
    u[at] = (sqrt(body) - u[at]) / sqrt(rowScaleFactor(kc, cd.coneCon[j]));
  }
  for (int i = 0; i < rows; ++i) {
    // A host row can map to no valid internal row; the range test below then leaves its value as
    // given.
    const int con = !hostRows ? i : (ip.conToInternal != nullptr ? ip.conToInternal[i] : i);
    const int j = con >= 0 && con < ip.mInternal ? cd.conCone[con] : -1;
    if (j < 0 || cd.coneOrigin[j] > 2) continue;
    const double v = u[cd.coneStart[j]];
    // With scale factor 4 the map carries 2: mapped lengths |ubar| = 10 and u0 = 6 give (10 - 6) /
    // 2 = 2 in host units, and the internal row gets 4 · 2 = 8.
    out[i] = hostRows ? v : rowScaleFactor(kc, con) * v;
  }
  return out;
}
