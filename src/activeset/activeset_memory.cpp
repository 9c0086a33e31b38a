// Allocation, growth and release of the active-set state's arrays.
#include <stdint.h>
#include <string.h>

#include "activeset/activeset_state.h"
#include "activeset/as_linear_systems.h"
#include "activeset/constraint_form.h"
#include "activeset/lp_model_build.h"
#include "activeset/lp_step.h"
#include "context/context.h"
#include "context/memory.h"
#include "platform/pardiso.h"
#include "sparse_ldl/ldl_storage.h"

namespace {

// Zero and negative counts become 1, so an empty problem (no constraints, no Jacobian entries)
// still asks for arrays of length 1: -3 gives 1, 0 gives 1, 7 gives 7.
uint64_t atLeastOne(int64_t v) { return v > 0 ? static_cast<uint64_t>(v) : 1u; }

// a * b as an element count; a product beyond 64 bits is exhausted memory.
uint64_t product(QBX_context *ctx, uint64_t a, uint64_t b) {
  // The test divides before anything is multiplied, because an unsigned product wraps silently and
  // would yield a count that is too small. The a != 0 part guards the division; a zero factor
  // simply gives zero.
  if (a != 0 && b > UINT64_MAX / a) abortOutOfMemory(ctx);
  return a * b;
}

// The AUG system holds the identity block, the working-set Jacobian (constraint entries plus
// one per bound row) and one diagonal entry per working row. A working set may hold every row
// and every bound (a degenerate one holds more than n), so the rows are counted as mAS + n.
int64_t augEntryBound(const AS_state &s) {
  // Widened to 64 bits before adding, so large mAS and n cannot overflow int32_t. With n = 3, mAS
  // = 2 and nnzJAS = 4 there are 5 rows, and the bound is 3 + 4 + 3 + 5 = 15 entries.
  const int64_t rows = static_cast<int64_t>(s.mAS) + s.n;
  return static_cast<int64_t>(s.n) + s.nnzJAS + s.n + rows;
}

// The arrays of one system's matrix (at most e entries) in the storage of the solver code:
// values always, coordinates for the sparse forms (PARDISO's compressed rows are made from
// them), row starts and 64-bit columns for PARDISO.
void allocSystemArrays(QBX_context *ctx, int64_t e, double **values, int32_t **rows, int32_t **cols,
                       int64_t **rowStart, int64_t **cols64) {
  const AS_state &s = ctx->activeSet;
  const uint64_t count = atLeastOne(e);
  // Largest order of either system: n variables plus up to mAS + n working rows, each term raised
  // to at least 1.
  const uint64_t order = atLeastOne(s.n) + atLeastOne(s.mAS) + atLeastOne(s.n);
  allocDoubleArray(ctx, values, count);
  const int code = s.asLinsolver;
  // Code 3, the dense QR path, gets only the values here; its own matrices are made in
  // allocateActiveSetArrays.
  if (code == 1 || code == 2 || code == 4 || code == 5 || code == 6) {
    allocIntArray(ctx, rows, count);
    allocIntArray(ctx, cols, count);
  }
  if (code == 6) {
    // Compressed rows need one start more than there are rows, the last marking the end of the
    // final row.
    allocLongArray(ctx, rowStart, order + 1);
    allocLongArray(ctx, cols64, count);
  }
}

}  // namespace

// The order matters: the sizes and the solver code must be in the state before
// allocateActiveSetArrays, which reads them from there, and the map and the counts come after it
// because they write into the new arrays. A nonzero code from the row count returns before
// anything is allocated here, one from the map after it.
int setupActiveSetForm(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  s.n = ip.nInternal;
  s.m = ip.mInternal;
  // Pairs count only when both index arrays are present; otherwise numPairs is 0 and no pair rows
  // or entries are added.
  s.numPairs = (ip.internalComps1 != nullptr && ip.internalComps2 != nullptr) ? ip.internalCompCount : 0;
  s.nnzJHost = ip.nnzJInternal;
  s.nnzH = ip.nnzHInternal;
  int rc = countActiveSetRowsAS(ctx, s.m, ip.conBoundKindInternal, s.numPairs, &s.mE, &s.mI, &s.numRanges);
  if (rc != 0) return rc;
  s.mAS = s.mE + s.mI;
  // Entries of a range count twice, each pair adds two.
  int64_t rangeEntries = 0;
  for (int64_t k = 0; k < ip.nnzJInternal; ++k)
    if (ip.conBoundKindInternal[ip.jacIndexConsInternal[k]] == 3) ++rangeEntries;
  // For example, 10 host entries of which 3 lie in range constraints, with 2 pairs, give 10 + 3 +
  // 4 = 17.
  s.nnzJAS = ip.nnzJInternal + rangeEntries + 2 * static_cast<int64_t>(s.numPairs);
  // A code already set is kept. Otherwise working codes up to 1 and 2, 7 and 8 are chosen by size:
  // n = 9999 gives 1, n = 10000 gives 5. Codes such as 3 or 6 pass through unchanged.
  if (s.asLinsolver == 0) {
    const int ls = ctx->workingLinsolver;
    s.asLinsolver = (ls == 2 || ls == 7 || ls == 8 || ls <= 1) ? (s.n < 10000 ? 1 : 5) : ls;
  }
  allocateActiveSetArrays(ctx, s.n, s.m);
  rc = buildConstraintMapAS(ctx, s.m, s.mE, ip.conBoundKindInternal, s.hostToAS, s.asToHost, s.mAS);
  if (rc != 0) return rc;
  countJacobianEntriesAS(ctx, s.n, ip.nnzJInternal, ip.jacIndexVarsInternal, ip.jacIndexConsInternal,
                         ip.conBoundKindInternal, s.hostToAS, s.jacColCount, s.jacColStart, s.rowCount, s.mAS);
  // Without a kind array every variable is treated as free (kind 0).
  for (int j = 0; j < s.n; ++j) s.boundKind[j] = ip.varBoundKindInternal != nullptr ? ip.varBoundKindInternal[j] : 0;
  return 0;
}

void allocateActiveSetArrays(QBX_context *ctx, int nLen, int mLen) {
  AS_state &s = ctx->activeSet;
  // The caller may ask for longer arrays than the problem needs, but shorter requests are raised
  // to the current sizes.
  if (nLen < s.n) nLen = s.n;
  if (mLen < s.m) mLen = s.m;
  const uint64_t n = atLeastOne(nLen), m = atLeastOne(mLen), mAS = atLeastOne(s.mAS);
  const uint64_t nnzJ = atLeastOne(s.nnzJAS), nnzJHost = atLeastOne(s.nnzJHost);
  // One entry per variable beyond the Jacobian, since an active bound adds a row with a single
  // entry to the working set.
  const uint64_t wsJ = atLeastOne(s.nnzJAS + nLen);
  const uint64_t rows = mAS + n;  // working rows: every constraint row and every bound at most

  // constraint form
  allocIntArray(ctx, &s.hostToAS, m);
  allocIntArray(ctx, &s.asToHost, mAS);
  allocLongArray(ctx, &s.jacColStart, n + 1);
  allocIntArray(ctx, &s.jacRow, nnzJ);
  allocIntArray(ctx, &s.jacCol, nnzJ);
  allocDoubleArray(ctx, &s.jacValues, nnzJ);
  allocIntArray(ctx, &s.jacColFill, n);
  allocIntArray(ctx, &s.jacColCount, n);
  allocIntArray(ctx, &s.rowCount, mAS);
  allocDoubleArray(ctx, &s.y, mAS + n);
  allocDoubleArray(ctx, &s.yHost, m + n);
  allocDoubleArray(ctx, &s.yHostPlain, m + n);
  allocDoubleArray(ctx, &s.yHostProj, m + n);
  allocDoubleArray(ctx, &s.ySecond, mAS + n);
  allocIntArray(ctx, &s.boundStatus, n);
  allocIntArray(ctx, &s.boundKind, n);
  allocIntArray(ctx, &s.violation, mAS);

  // working set
  allocIntArray(ctx, &s.workingPos, mAS);
  allocIntArray(ctx, &s.prevWorking, mAS);
  allocIntArray(ctx, &s.trMarks, n);
  allocIntArray(ctx, &s.wsJacRow, wsJ);
  allocIntArray(ctx, &s.wsJacCol, wsJ);
  allocDoubleArray(ctx, &s.wsJacVal, wsJ);
  allocDoubleArray(ctx, &s.linValues, mAS);
  allocDoubleArray(ctx, &s.linWork, mAS);
  allocDoubleArray(ctx, &s.segWork, mAS);
  allocIntArray(ctx, &s.elasticCol, mAS);
  allocIntArray(ctx, &s.rowLinear, mAS);

  // iterate and steps
  allocDoubleArray(ctx, &s.x, n);
  allocDoubleArray(ctx, &s.c, mAS);
  allocDoubleArray(ctx, &s.xTrial, n);
  allocDoubleArray(ctx, &s.cTrial, mAS);
  allocDoubleArray(ctx, &s.g, n);
  allocDoubleArray(ctx, &s.lagGrad, n);
  allocDoubleArray(ctx, &s.sortKeys, n);
  allocIntArray(ctx, &s.sortIdx, n);
  // The table holds the addresses of the state's pointers, so the loop stores each new array in
  // the state itself.
  double **steps[] = {&s.dLP, &s.dN, &s.dC, &s.dEQP, &s.dSeg, &s.dTrial};
  for (double **p : steps) allocDoubleArray(ctx, p, n);

  // evaluation work
  allocDoubleArray(ctx, &s.hvWork, product(ctx, 3, n));
  allocDoubleArray(ctx, &s.jacSave, nnzJHost);
  allocDoubleArray(ctx, &s.jacPert, nnzJ);

  allocIntArray(ctx, &s.hessNoDiag, n);

  // AUG and KKT systems by solver code
  s.augNnzMax = augEntryBound(s);
  s.kktNnzMax = s.augNnzMax + s.nnzH + s.n;
  allocSystemArrays(ctx, s.augNnzMax, &s.augValues, &s.augRows, &s.augCols, &s.augRowStart, &s.augCols64);
  if (s.asLinsolver == 6) {
    allocDoubleArray(ctx, &s.augSolWork, n + rows);
    s.augSolWorkLen = static_cast<int64_t>(n + rows);
  }
  // The KKT arrays are made only for working algorithm 4; the helper works out its bound afresh,
  // so it does not depend on this function having run.
  if (ctx->workingAlgorithm == 4) allocateKKTArraysAS(ctx);
  if (ctx->workingLinsolver == 3) {
    // Dense storage grows with the product of the dimensions, so these sizes go through the
    // overflow check.
    allocDoubleArray(ctx, &s.qrA, product(ctx, n, rows));
    allocDoubleArray(ctx, &s.qrQ, product(ctx, n, n));
    allocIntArray(ctx, &s.qrPiv, rows);
    allocDoubleArray(ctx, &s.qrTau, rows);
    allocIntArray(ctx, &s.qrInvPerm, rows);
    // Five working rows, for example, give 66 * 5 + 64 = 394 doubles.
    s.qrWorkLen = static_cast<int64_t>(product(ctx, 66, rows)) + 64;
    allocDoubleArray(ctx, &s.qrWork, static_cast<uint64_t>(s.qrWorkLen));
  }
  // The LP layer, unless there is nothing to linearise: no constraints and only free variables.
  bool bounded = false;
  const int32_t *kinds = ctx->internalProblem.varBoundKindInternal;
  // The problem's own kinds are preferred because setupActiveSetForm fills boundKind only after
  // this function returns. The scan stops at the first variable that is not free.
  for (int j = 0; j < s.n && !bounded; ++j) bounded = (kinds != nullptr ? kinds[j] : s.boundKind[j]) != 0;
  if (s.mAS > 0 || bounded) allocateLPModelArrays(ctx);

  // Records the lengths after they were raised, so they describe the arrays as made, which may
  // exceed n and m.
  s.nLen = nLen;
  s.mLen = mLen;
  s.allocated = 1;
}

void allocateKKTArraysAS(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  // Adds the Hessian triangle and one further entry per variable to the AUG bound: with the bound
  // of 15 for n = 3 and nnzH = 3, the result is 21.
  s.kktNnzMax = augEntryBound(s) + s.nnzH + s.n;
  allocSystemArrays(ctx, s.kktNnzMax, &s.kktValues, &s.kktRows, &s.kktCols, &s.kktRowStart, &s.kktCols64);
}

// Everything the state owns must be released before the final memset, which wipes the pointers and
// the PARDISO handles. An array added to the state has to join one of these lists, or its memory
// is lost at that point. The lists also cover arrays that allocateActiveSetArrays does not make,
// such as rayLpIdx and termLambda.
void releaseActiveSetState(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  int32_t **ints[] = {&s.hostToAS,  &s.asToHost,  &s.jacRow,   &s.jacCol,     &s.jacColFill, &s.jacColCount,
                      &s.rowCount,  &s.boundStatus, &s.boundKind, &s.violation, &s.workingPos, &s.prevWorking,
                      &s.trMarks,   &s.wsJacRow,  &s.wsJacCol, &s.sortIdx,    &s.augRows,    &s.augCols,
                      &s.kktRows,   &s.kktCols,   &s.qrPiv,      &s.elasticCol, &s.rowLinear, &s.qrInvPerm,
                      &s.hessNoDiag, &s.rayLpIdx};
  for (int32_t **p : ints) freeIntArray(p);
  int64_t **longs[] = {&s.jacColStart, &s.augRowStart, &s.augCols64, &s.kktRowStart, &s.kktCols64};
  for (int64_t **p : longs) freeLongArray(p);
  double **dbls[] = {&s.jacValues, &s.y,       &s.yHost,    &s.yHostPlain, &s.yHostProj, &s.ySecond,
                     &s.wsJacVal,  &s.linValues, &s.linWork, &s.segWork, &s.x,          &s.c,         &s.xTrial,
                     &s.cTrial,    &s.g,       &s.lagGrad,  &s.sortKeys,   &s.dLP,       &s.dN,
                     &s.dC,        &s.dEQP,    &s.dSeg,     &s.dTrial,     &s.incumbentX, &s.incumbentC,
                     &s.hvWork,    &s.jacPert, &s.jacSave,  &s.rsdWork,   &s.augValues,
                     &s.augSolWork, &s.kktValues, &s.qrA,   &s.qrQ,        &s.qrTau,     &s.qrWork,
                     &s.refineWork, &s.termLambda, &s.termLagGrad, &s.termCons, &s.termY, &s.termAugWork, &s.termPairGrad, &s.rayLastStep,
                     &s.rayLpVal,
                     &s.loopWork,  &s.crossX,  &s.crossLambda, &s.crossC, &s.crossHostC, &s.eqpScratch};
  s.eqpScratchLen = 0;
  for (double **p : dbls) freeDoubleArray(p);
  // PARDISO keeps memory of its own behind a live handle.
  const int64_t release = -1, one = 1, mtype = -2, msglvl = 0, zero = 0;
  void **handles[2] = {s.augPt, s.kktPt};
  int64_t *iparms[2] = {s.augIparm, s.kktIparm};
  for (int h = 0; h < 2; ++h) {
    bool live = false;
    // PARDISO starts from an all-null handle and fills it on use, so one non-null slot among the
    // 64 marks a handle that holds memory. A system that was never set up is skipped.
    for (int k = 0; k < 64 && !live; ++k) live = handles[h][k] != nullptr;
    if (!live) continue;
    int64_t error = 0;
    // Phase -1 releases all internal memory of the handle. The matrix, permutation and vector
    // arguments are not needed for it, so it does not matter that the matrix arrays were freed
    // above.
    pardiso_64(handles[h], &one, &one, &mtype, &release, &zero, nullptr, nullptr, nullptr, nullptr, &one, iparms[h],
               &msglvl, nullptr, nullptr, &error);
  }
  freeLdlSystemArrays(ctx, LDL_SYS_ACTIVE_AUG);
  freeLdlSystemArrays(ctx, LDL_SYS_ACTIVE_KKT);
  releaseLPStepArrays(ctx);
  // Comes last because it also clears the sizes, the solver code and the allocated mark. With
  // asLinsolver back at 0, the next setup chooses a solver again unless one is set first.
  memset(&s, 0, sizeof s);
}
