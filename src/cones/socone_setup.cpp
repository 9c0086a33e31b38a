// Set-up of the native second-order cones.
#include "cones/socone_setup.h"

#include <float.h>
#include <math.h>
#include <omp.h>

#include "context/memory.h"
#include "context/threads.h"
#include "problem/scaling.h"

namespace {

// Cones are run in a team by default only from this many on.
const int kParallelConeCount = 10000;

}  // namespace

// The index arrays and head coefficients belong to the candidate for every kind. The body's entry,
// coefficient and constant arrays are its own only when kind is not 3; for kind 3 the pointers are
// just cleared.
void releaseSOConeCandidate(SOCone_candidate &c) {
  freeIntArray(&c.headVar);
  freeIntArray(&c.bodyVar);
  freeDoubleArray(&c.headCoef);
  if (c.kind == 3) {
    // these belong to the model's L2-norm structure
    c.bodyEntry = nullptr;
    c.bodyCoef = nullptr;
    c.bodyConst = nullptr;
  } else {
    freeIntArray(&c.bodyEntry);
    freeDoubleArray(&c.bodyCoef);
    freeDoubleArray(&c.bodyConst);
  }
}

namespace {

// Drops a lower bound of exactly 0 and marks the variable in coneLbFreed; any other lower bound
// stays in force. A variable that heads two cones is changed once: the second call finds -DBL_MAX
// and leaves bound and mark alone.
void freeHeadBound(QBX_context *kc, int var) {
  QBX_internalProblem &ip = kc->internalProblem;
  if (var < 0 || var >= ip.nInternal) return;
  if (ip.xLoBndsInternal[var] == 0.0) {
    ip.xLoBndsInternal[var] = -DBL_MAX;
    kc->soConeData.coneLbFreed[var] = 1;
  }
}

// Returns 1 when the cones should use the arrow form in the KKT system, 0 for dense blocks,
// judging by the cone sizes alone. Two cones of size 3 give 0: the sum of squares is 18, against a
// limit of 3*6 + 4*2 = 26.
int arrowFormDecision(const SOCone_data &cd) {
  if (cd.nCones <= 0) return 0;
  int minSize = cd.coneSize[0], maxSize = cd.coneSize[0];
  int64_t sumSq = 0;
  for (int c = 0; c < cd.nCones; ++c) {
    const int k = cd.coneSize[c];
    if (k < minSize) minSize = k;
    if (k > maxSize) maxSize = k;
    // Widened before multiplying, since the square of a long cone's size can exceed 32 bits.
    sumSq += (int64_t)k * k;
  }
  if (minSize >= 4) return 1;
  // The division is an integer one. Sizes 3 and 6 give 12/6 + 3 = 5 < 6, so arrow form; sizes 3
  // and 5 give 2 + 3 = 5, not below 5, and fall through to the next test, where 34 > 32 selects it
  // after all.
  if (maxSize >= 4 && (6 * (int64_t)cd.nCones) / maxSize + 3 < maxSize) return 1;
  if (sumSq > 3 * (int64_t)cd.nConeEntries + 4 * (int64_t)cd.nCones) return 1;
  return 0;
}

}  // namespace

// Builds the cone arrays from n candidates and takes over their contents: each candidate is
// released before returning, so the caller must not use its arrays afterwards.
int setupSOConeData(QBX_context *kc, int n, SOCone_candidate *cand) {
  SOCone_data &cd = kc->soConeData;
  QBX_internalProblem &ip = kc->internalProblem;

  // Every array first: running out of memory part-way leaves the problem's kinds and bounds
  // as they were.
  int64_t nnz = 0, entries = 0;
  for (int j = 0; j < n; ++j) {
    nnz += (int64_t)cand[j].nHead + cand[j].nBody;
    entries += cand[j].size;
  }
  const uint64_t nc = (uint64_t)n;
  allocIntArray(kc, &cd.coneLbFreed, (uint64_t)(ip.nInternal > 0 ? ip.nInternal : 0));
  allocIntArray(kc, &cd.conCone, (uint64_t)(ip.mInternal > 0 ? ip.mInternal : 0));
  allocIntArray(kc, &cd.coneCon, nc);
  allocIntArray(kc, &cd.coneSize, nc);
  allocIntArray(kc, &cd.coneOrigin, nc);
  allocIntArray(kc, &cd.coneStart, nc + 1);
  allocIntArray(kc, &cd.coneMapVar, (uint64_t)nnz);
  allocIntArray(kc, &cd.coneMapEntry, (uint64_t)nnz);
  allocDoubleArray(kc, &cd.coneMapCoef, (uint64_t)nnz);
  allocDoubleArray(kc, &cd.coneConst, (uint64_t)entries);

  // Must precede the next loop, in which freeHeadBound sets marks in this array.
  for (int j = 0; j < ip.nInternal; ++j) cd.coneLbFreed[j] = 0;
  for (int i = 0; i < n; ++i) {
    const SOCone_candidate &c = cand[i];
    if (ip.cTypesInternal != nullptr) ip.cTypesInternal[c.con] = 3;
    if (ip.conBoundKindInternal != nullptr) ip.conBoundKindInternal[c.con] = 5;
    // For kind 3 the head is an affine expression, so a nonnegative head says nothing about the
    // sign of a single variable and the bounds stay.
    if (c.nHead >= 1 && c.kind <= 2) freeHeadBound(kc, c.headVar[0]);
    if (c.nHead >= 2 && c.kind == 2) freeHeadBound(kc, c.headVar[1]);
  }
  classifyInternalVarBounds(kc);

  // Set only after all allocations: releaseSOConeLeftovers recognises an interrupted set-up by
  // nCones still being 0.
  cd.nCones = n;
  for (int r = 0; r < ip.mInternal; ++r) cd.conCone[r] = -1;
  cd.coneStart[0] = 0;
  for (int j = 0; j < n; ++j) {
    const SOCone_candidate &c = cand[j];
    cd.conCone[c.con] = j;
    cd.coneCon[j] = c.con;
    cd.coneSize[j] = c.size;
    cd.coneOrigin[j] = c.kind;
    // Running sum with one extra element, so cone j occupies coneStart[j] up to but excluding
    // coneStart[j + 1]; sizes 3 and 4 give 0, 3, 7.
    cd.coneStart[j + 1] = cd.coneStart[j] + c.size;
  }
  cd.coneMapNnz = nnz;
  cd.nConeEntries = (int32_t)entries;

  const bool scaled = kc->scale != 0 && kc->scaling.conScaleFactors != nullptr;
  int64_t o = 0;
  for (int j = 0; j < n; ++j) {
    const SOCone_candidate &c = cand[j];
    const int h = cd.coneStart[j];
    const int64_t first = o;
    // Head triplets go before the body's, cone by cone; mapSOConeRowMultipliers walks the map once
    // and depends on this order.
    for (int k = 0; k < c.nHead; ++k, ++o) {
      cd.coneMapVar[o] = c.headVar[k];
      cd.coneMapCoef[o] = c.headCoef[k];
      cd.coneMapEntry[o] = h;
    }
    for (int k = 0; k < c.nBody; ++k, ++o) {
      cd.coneMapVar[o] = c.bodyVar[k];
      cd.coneMapCoef[o] = c.bodyCoef[k];
      // bodyEntry counts from 0 within the body, so entry 0 lands just behind the head.
      cd.coneMapEntry[o] = h + 1 + c.bodyEntry[k];
    }
    cd.coneConst[h] = c.headConst;
    for (int p = 1; p < c.size; ++p) cd.coneConst[h + p] = c.bodyConst != nullptr ? c.bodyConst[p - 1] : 0.0;
    if (scaled) {
      const double f = kc->scaling.conScaleFactors[c.con];
      // A quadratic row is of second degree in the cone's entries, so scaling the row by f scales
      // each entry by sqrt(f): f = 4 doubles them. A norm row is of first degree and takes f
      // itself.
      const double g = c.kind == 3 ? f : sqrt(f);
      for (int64_t t = first; t < o; ++t) cd.coneMapCoef[t] *= g;
      for (int p = 0; p < c.size; ++p) cd.coneConst[h + p] *= g;
    }
  }

  for (int i = 0; i < n; ++i) releaseSOConeCandidate(cand[i]);

  cd.coneArrowForm = arrowFormDecision(cd);
  return 0;
}

void countSOConeKKTNonzeros(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  int64_t nnz = 0;
  if (cd.coneArrowForm) {
    // The arrow form counts 2k + 3 per cone of size k, the dense one a triangle of k(k + 1)/2: for
    // k = 10 that is 23 against 55.
    nnz = 3 * (int64_t)cd.nCones + 2 * (int64_t)cd.nConeEntries;
  } else {
    for (int c = 0; c < cd.nCones; ++c) {
      const int64_t k = cd.coneSize[c];
      nnz += k * (k + 1) / 2;
    }
  }
  cd.coneKktNnz = nnz;
}

int initSOConeConsStuff(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  BAR_iterate &b = kc->barIterate;
  const uint64_t E = (uint64_t)cd.nConeEntries, nc = (uint64_t)cd.nCones;

  // Both pointers are views into the iterate's vectors, behind the variables and inequality
  // entries here and behind the equality and inequality rows below. They own nothing and are never
  // freed through the cone data.
  cd.xCone = b.barX != nullptr ? b.barX + b.nBarVars + b.nIneqRows : nullptr;
  cd.lambdaCone = b.barLambda != nullptr ? b.barLambda + b.nEqRows + b.nIneqRows : nullptr;

  allocDoubleArray(kc, &cd.coneW, E);
  allocDoubleArray(kc, &cd.coneDetW, nc);
  allocDoubleArray(kc, &cd.coneIdentity, E);
  allocDoubleArray(kc, &cd.coneSqrtX, E);
  allocDoubleArray(kc, &cd.coneSqrtW, E);

  for (uint64_t i = 0; i < E; ++i) cd.coneIdentity[i] = 0.0;
  for (int c = 0; c < cd.nCones; ++c) cd.coneIdentity[cd.coneStart[c]] = 1.0;
  // Starts primal and dual blocks at the identity (1, 0, ..., 0), which is strictly inside the
  // cone with determinant 1.
  for (uint64_t i = 0; i < E; ++i) {
    if (cd.xCone != nullptr) cd.xCone[i] = cd.coneIdentity[i];
    if (cd.lambdaCone != nullptr) cd.lambdaCone[i] = cd.coneIdentity[i];
  }

  cd.coneCorrectorOn = 1;
  cd.coneParallel = 0;
  cd.coneThreads = 1;
  cd.coneMklThreads = 1;

  // The default team size, as a parallel region opened here gets it (1 when the runtime does
  // not fork).
  const int T = getNumThreads();
  const int P = kc->par_conicnumthreads;
  // An explicit count above 1 is taken whatever the number of cones, but inside a running parallel
  // region only if a second active level is allowed. With 0 the team is used from
  // kParallelConeCount cones on; a count of 1 stays serial.
  if (P > 1 && (omp_in_parallel() == 0 || omp_get_max_active_levels() >= 2)) {
    cd.coneParallel = 1;
    cd.coneThreads = P;
  } else if (P == 0 && cd.nCones >= kParallelConeCount && T > 1) {
    cd.coneParallel = 1;
    cd.coneThreads = T;
  }

  // Working options of a conic solve.
  if (kc->workingDirectinterval == 10) kc->workingDirectinterval = 0;
  // soc 1 (maybe) counts as 0 (no) for this run; the host's option keeps its value.
  cd.coneSocOff = kc->soc == 1 ? 1 : 0;
  if (kc->workingSwitchrule == 3) kc->workingSwitchrule = 2;
  // The host's option is only read; the choice goes into the working copy, and only where the host
  // left the rule at 0.
  if (kc->bar_murule == 0) kc->workingMurule = 5;
  if (kc->bar_maxcorrectors < 0) kc->workingMaxcorrectors = 5;
  return 0;
}

// Gives the linear part of the cone map only, without coneConst. Triplets that share an entry add
// up, and out needs room for nConeEntries values.
void evalSOConeValues(QBX_context *kc, const double *x, double *out) {
  const SOCone_data &cd = kc->soConeData;
  for (int i = 0; i < cd.nConeEntries; ++i) out[i] = 0.0;
  for (int64_t t = 0; t < cd.coneMapNnz; ++t) out[cd.coneMapEntry[t]] += cd.coneMapCoef[t] * x[cd.coneMapVar[t]];
}

void releaseSOConeArrays(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  int32_t **ints[] = {&cd.coneLbFreed, &cd.conCone, &cd.coneCon, &cd.coneSize, &cd.coneOrigin,
                      &cd.coneStart, &cd.coneMapVar, &cd.coneMapEntry};
  for (int32_t **p : ints) freeIntArray(p);
  double **dbls[] = {&cd.coneDetW, &cd.coneMapCoef, &cd.coneConst, &cd.coneW,
                     &cd.coneIdentity, &cd.coneSqrtX, &cd.coneSqrtW, &cd.coneFormHost,
                     &cd.coneFormInternal, &cd.coneFormEntries};
  for (double **p : dbls) freeDoubleArray(p);
  // Cleared rather than freed, because the memory belongs to the barrier iterate.
  cd.xCone = nullptr;
  cd.lambdaCone = nullptr;
  cd.coneSocOff = 0;
  cd.nCones = 0;
  cd.nConeEntries = 0;
  cd.coneMapNnz = 0;
  cd.coneKktNnz = 0;
}
