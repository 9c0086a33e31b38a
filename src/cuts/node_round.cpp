#include "cuts/node_round.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "context/memory.h"

void CUTSinitRowList(MINLP_cutRows *list) { memset(list, 0, sizeof *list); }

void CUTSnewRowList(QBX_context *ctx, MINLP_cutRows *list, int64_t rows, int64_t nonzeros, int64_t n) {
  CUTSinitRowList(list);
  list->rows = rows;
  list->nonzeros = nonzeros;
  allocInt64Array(ctx, &list->lengths, static_cast<uint64_t>(rows));
  allocInt64Array(ctx, &list->starts, static_cast<uint64_t>(rows));
  allocIntArray(ctx, &list->colIndices, static_cast<uint64_t>(nonzeros));
  allocDoubleArray(ctx, &list->coefs, static_cast<uint64_t>(nonzeros));
  allocDoubleArray(ctx, &list->rhs, static_cast<uint64_t>(rows));
  allocString(ctx, &list->senses, static_cast<uint64_t>(rows) + 1);
  for (int64_t i = 0; i < rows; ++i) list->senses[i] = 'L';
  if (n > 0) {
    allocDoubleArray(ctx, &list->colUpper, static_cast<uint64_t>(n));
    allocDoubleArray(ctx, &list->colLower, static_cast<uint64_t>(n));
  }
}

void CUTSfreeRowList(MINLP_cutRows *list) {
  freeInt64Array(&list->lengths);
  freeInt64Array(&list->starts);
  freeIntArray(&list->colIndices);
  freeDoubleArray(&list->coefs);
  freeDoubleArray(&list->rhs);
  freeString(&list->senses);
  freeDoubleArray(&list->colUpper);
  freeDoubleArray(&list->colLower);
  list->rows = list->nonzeros = 0;
}

void CUTSinitStats(const QBX_context *ctx, CUTS_familyStats *stats) {
  memset(stats, 0, sizeof *stats);
  stats->skipLimit = ctx->mip_skipfactor == -1 ? 0 : ctx->mip_skipfactor;
}

int64_t CUTScountIntVars(const CUTS_nodeView *view) {
  int64_t k = 0;
  for (int64_t j = 0; j < view->numVars; ++j)
    if (view->varTypes[j] == 1 || view->varTypes[j] == 2) ++k;
  return k;
}

int64_t CUTScountIntInfeas(const CUTS_nodeView *view, const double *x) {
  int64_t k = 0;
  for (int64_t j = 0; j < view->numVars; ++j)
    if ((view->varTypes[j] == 1 || view->varTypes[j] == 2) && fabs(x[j] - nearbyint(x[j])) > view->integerTol) ++k;
  return k;
}

void CUTSaddNodeCuts(CUTS_familyStats *stats, MINLP_cutPool *pool, int32_t familyCode, const MINLP_cutRows *list,
                     const double *x) {
  if (pool == nullptr || list == nullptr) return;
  for (int64_t i = 0; i < list->rows; ++i) {
    const int64_t start = list->starts[i], len = list->lengths[i];
    double s = 0.0;
    for (int64_t k = 0; k < len; ++k) s += list->coefs[start + k] * x[list->colIndices[start + k]];
    if (!(list->rhs[i] - s < -0.001)) continue;
    int family = -1;
    switch (familyCode) {
      case CUTS_CODE_KNAPSACK: family = CUTS_FAMILY_KNAPSACK; break;
      case CUTS_CODE_ZEROHALF: family = CUTS_FAMILY_ZEROHALF; break;
      case CUTS_CODE_CLIQUE: family = CUTS_FAMILY_CLIQUE; break;
      case CUTS_CODE_MIR: family = CUTS_FAMILY_MIR; break;
      default: break;
    }
    int64_t id;
    if (poolNewCut(pool, &id) != 0) return;
    if (poolSetCutRow(pool, len, id, list->colIndices + start, list->coefs + start, -DBL_MAX, list->rhs[i]) != 0)
      continue;  // a row outside the pool's columns stays a reserved, empty slot
    poolSetCutScope(pool, id, 1);
    poolSetCutFamily(pool, id, familyCode);
    if (stats != nullptr && family >= 0) ++stats[family].nodeCuts;
  }
}

int64_t CUTSskipFactor(const CUTS_nodeView *view, const MINLP_cutPool *pool, const double *x) {
  double sum = 0.0;
  int64_t counted = 0;
  const int64_t m = poolGetNumCuts(pool);
  for (int64_t i = 0; i < m; ++i) {
    const int64_t len = poolGetCutLength(pool, i);
    if (len <= 0) continue;
    const int64_t start = pool->rowStarts[i];
    double s = 0.0, norm2 = 0.0;
    for (int64_t k = 0; k < len; ++k) {
      const double a = pool->coefs[start + k];
      s += a * x[pool->colIndices[start + k]];
      norm2 += a * a;
    }
    if (norm2 == 0.0) continue;  // a zero row has no distance
    sum += fabs(pool->upperBounds[i] - s) / sqrt(norm2);
    ++counted;
  }
  const double D = counted > 0 ? sum / static_cast<double>(counted) : -1.0;
  const int64_t N = CUTScountIntVars(view);
  if (!(D > 0.0) || N < 1) return 32;
  const int64_t F = CUTScountIntInfeas(view, x);
  if (F == 0) return 0;
  const double denom = D * 15.0 * log10(static_cast<double>(N));
  if (!(denom > 0.0)) return 32;
  const double v = fabs(ceil(static_cast<double>(F) / denom));
  return v >= 32.0 ? 32 : static_cast<int64_t>(v);
}

bool CUTSskipThisCall(CUTS_familyStats *family) {
  if (family->skipCounter < family->skipLimit) {
    ++family->skipCounter;
    return true;
  }
  family->skipCounter = 0;
  return false;
}
