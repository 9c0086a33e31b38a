// The recession cone of a QP searched for an improving ray by an LP.
#include "activeset/qp_recession_ray.h"

#include <float.h>
#include <stdint.h>

#include <algorithm>

#include "activeset/activeset_state.h"
#include "activeset/working_set.h"
#include "context/context.h"
#include "context/memory.h"
#include "lp/clp_handle.h"
#include "lp/lp_backends.h"
#include "problem/internal_problem.h"

const double *qpRecessionRayLP(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int n = s.n, mAS = s.mAS;
  const int64_t nnzH = ip.hessInternal != nullptr ? ip.nnzHInternal : 0;
  if (n <= 0 || (nnzH > 0 && (ip.hessIndexRowsInternal == nullptr || ip.hessIndexColsInternal == nullptr)))
    return nullptr;
  const int32_t *hr = ip.hessIndexRowsInternal, *hc = ip.hessIndexColsInternal;

  // Entries of the LP: the full symmetric H (an off-diagonal entry of the stored triangle in
  // both its row and its column) and the internal Jacobian.
  int64_t nnz = s.nnzJAS;
  for (int64_t k = 0; k < nnzH; ++k)
    if (ip.hessInternal[k] != 0.0) nnz += hr[k] == hc[k] ? 1 : 2;
  if (nnz > INT32_MAX) return nullptr;

  // Integer block: column starts (n + 1), fill positions (n + 1), the LP row of each row of H
  // (n; -1 for an empty row), row indices (nnz). Double block: values (nnz), column lower and
  // upper bounds and costs (3 n), row bounds (2 (n + mAS)), the direction (n).
  const uint64_t rowsMax = static_cast<uint64_t>(n) + static_cast<uint64_t>(mAS);
  allocIntArray(ctx, &s.rayLpIdx, 3 * static_cast<uint64_t>(n) + 2 + static_cast<uint64_t>(nnz));
  allocDoubleArray(ctx, &s.rayLpVal, static_cast<uint64_t>(nnz) + 4 * static_cast<uint64_t>(n) + 2 * rowsMax);
  int32_t *starts = s.rayLpIdx, *fill = starts + n + 1, *hRow = fill + n + 1, *rowIdx = hRow + n;
  double *val = s.rayLpVal, *colLo = val + nnz, *colUp = colLo + n, *cost = colUp + n, *rowLo = cost + n;
  double *rowUp = rowLo + rowsMax, *dir = rowUp + rowsMax;

  for (int j = 0; j < n; ++j) hRow[j] = -1;
  for (int64_t k = 0; k < nnzH; ++k)
    if (ip.hessInternal[k] != 0.0) hRow[hr[k]] = hRow[hc[k]] = 0;
  int rows = 0;
  for (int j = 0; j < n; ++j)
    if (hRow[j] >= 0) hRow[j] = rows++;
  const int hRows = rows;
  rows += mAS;

  for (int j = 0; j <= n; ++j) starts[j] = 0;
  for (int64_t k = 0; k < nnzH; ++k) {
    if (ip.hessInternal[k] == 0.0) continue;
    starts[hc[k] + 1] += 1;
    if (hr[k] != hc[k]) starts[hr[k] + 1] += 1;
  }
  for (int64_t k = 0; k < s.nnzJAS; ++k) starts[s.jacCol[k]] += 1;
  for (int j = 0; j < n; ++j) starts[j + 1] += starts[j];
  for (int j = 0; j <= n; ++j) fill[j] = starts[j];
  auto put = [&](int col, int row, double v) {
    rowIdx[fill[col]] = row;
    val[fill[col]] = v;
    fill[col] += 1;
  };
  for (int64_t k = 0; k < nnzH; ++k) {
    const double v = ip.hessInternal[k];
    if (v == 0.0) continue;
    put(hc[k], hRow[hr[k]], v);
    if (hr[k] != hc[k]) put(hr[k], hRow[hc[k]], v);
  }
  for (int64_t k = 0; k < s.nnzJAS; ++k) put(s.jacCol[k] - 1, hRows + s.jacRow[k] - 1, s.jacValues[k]);

  for (int j = 0; j < n; ++j) {
    colLo[j] = hasLowerBoundAS(s.boundKind[j]) ? 0.0 : -1.0;
    colUp[j] = hasUpperBoundAS(s.boundKind[j]) ? 0.0 : 1.0;
    cost[j] = s.g[j];
  }
  for (int i = 0; i < rows; ++i) {
    const bool inequality = i >= hRows + s.mE;
    rowLo[i] = 0.0;
    rowUp[i] = inequality ? DBL_MAX : 0.0;
  }

  // The LP has its own model: those of the run keep their warm starts.
  ClpHandle *h = clpNewModel();
  if (h == nullptr) abortOutOfMemory(ctx);
  const int64_t size = static_cast<int64_t>(n) + rows;
  clpSetMaximumIterations(h, static_cast<int>(std::min<int64_t>(std::max<int64_t>(100, 2 * size), INT32_MAX)));
  clpSetPrimalTolerance(h, 1e-10);
  clpSetDualTolerance(h, 1e-10);
  clpSetMaximumSeconds(h, lpSecondsLeft(ctx));
  clpSetStopFlag(h, ctx->runStopFlag);
  int rc = clpLoadProblem(h, n, rows, starts, rowIdx, val, colLo, colUp, cost, rowLo, rowUp);
  if (rc == 0) rc = clpDual(h, 0);
  const bool found = rc == 0 && clpStatus(h) == CLP_STATUS_OPTIMAL && clpObjectiveValue(h) < 0.0;
  if (found) std::copy(clpPrimalColumnSolution(h), clpPrimalColumnSolution(h) + n, dir);
  clpDeleteModel(h);
  if (rc == CLP_RC_NO_MEMORY) abortOutOfMemory(ctx);
  return found ? dir : nullptr;
}
