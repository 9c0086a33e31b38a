// Elimination data of the kind-3 KKT system: which rows are eliminated, their Jacobian J_E and
// the pattern of J_E^T J_E.
#include "barrier/linsys/kkt_internal.h"
#include "context/memory.h"

using namespace kkt;

// Zeroes the counts along with releasing the arrays, so no size outlives the data it describes.
// The setup calls this first, which lets it run again on a changed structure.
void barrierKKTfreeElimination(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  freeIntArray(&b.elimRowFlag);
  freeIntArray(&b.elimRowRank);
  freeLongArray(&b.elimJacRowStart);
  freeLongArray(&b.elimJacCols);
  freeDoubleArray(&b.elimJacValues);
  freeLongArray(&b.elimJacPos);
  freeIntArray(&b.jtjRows);
  freeIntArray(&b.jtjCols);
  freeDoubleArray(&b.jtjValues);
  freeLongArray(&b.elimPairStart);
  freeLongArray(&b.elimPairPos);
  b.nElim = 0;
  b.nnzElim = 0;
  b.nnzJTJ = 0;
}

// Works in dependency order: rows are chosen, J_E is laid out by rows, its transpose drives the
// search for the pattern of J_E^T J_E, and the pair table then points into that pattern. Values of
// J_E are copied here, while those of the product are only given storage.
void barrierKKTsetupElimination(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  barrierKKTfreeElimination(ctx);
  Layout L = readLayout(ctx, 3);
  const int64_t mfull = L.mfull, nx = L.nx;
  const uint64_t mAlloc = (uint64_t)(mfull > 0 ? mfull : 1);
  allocIntArray(ctx, &b.elimRowFlag, mAlloc);
  allocIntArray(ctx, &b.elimRowRank, mAlloc);
  allocLongArray(ctx, &b.elimJacPos, (uint64_t)(L.nnzJ > 0 ? L.nnzJ : 1));
  // entries per row among the non-slack list entries on variable columns
  int64_t *rowCount = nullptr;
  // The loop below increments without clearing first, so it needs this memory to arrive
  // zero-filled.
  allocLongArray(ctx, &rowCount, mAlloc);
  for (int64_t t = 0; t < L.slackBegin; ++t)
    if (b.jacCol[t] >= 0 && b.jacCol[t] < nx) rowCount[b.jacRow[t]] += 1;
  double mean = 0.0;
  if (L.mI > 0) {
    int64_t total = 0;
    for (int64_t r = L.mE; r < L.mE + L.mI; ++r) total += rowCount[r];
    mean = (double)total / (double)L.mI;
  }
  // Inequality rows count as sparse up to the smaller of a tenth of the columns and 1.2 times
  // their mean length, but never below 100.1. With nx = 5000 and a mean of 200 the limit is
  // min(500, 240) = 240; with a mean of 10 it rises from 12 to 100.1, so a row of 100 entries is
  // still eliminated.
  double limit = 0.1 * (double)nx < 1.2 * mean ? 0.1 * (double)nx : 1.2 * mean;
  if (limit < 100.1) limit = 100.1;
  int32_t running = 0;
  for (int64_t r = 0; r < mfull; ++r) {
    // Stored before row r itself is counted, so r minus this rank is the position of a kept row
    // among the kept ones.
    b.elimRowRank[r] = running;
    bool elim = false;
    // The last mB rows are eliminated whatever their length; equality rows ahead of them stay in
    // the system.
    if (r >= mfull - L.mB) elim = true;
    else if (r >= L.mE && r < L.mE + L.mI) elim = (double)rowCount[r] <= limit;
    b.elimRowFlag[r] = elim ? 1 : 0;
    if (elim) ++running;
  }
  b.nElim = running;
  // J_E in compressed rows (eliminated rows in dual order)
  int64_t *eIndex = nullptr;  // dual row -> J_E row
  allocLongArray(ctx, &eIndex, mAlloc);
  allocLongArray(ctx, &b.elimJacRowStart, (uint64_t)running + 1);
  int64_t k = 0;
  for (int64_t r = 0; r < mfull; ++r) {
    eIndex[r] = -1;
    if (b.elimRowFlag[r]) {
      eIndex[r] = k;
      b.elimJacRowStart[k + 1] = rowCount[r];
      ++k;
    }
  }
  // Lengths were stored one place ahead, so the running sum yields starts: lengths 2, 0, 3 become
  // 0, 2, 2, 5.
  for (int64_t i = 0; i < running; ++i) b.elimJacRowStart[i + 1] += b.elimJacRowStart[i];
  b.nnzElim = b.elimJacRowStart[running];
  const uint64_t eAlloc = (uint64_t)(b.nnzElim > 0 ? b.nnzElim : 1);
  allocLongArray(ctx, &b.elimJacCols, eAlloc);
  allocDoubleArray(ctx, &b.elimJacValues, eAlloc);
  int64_t *cursor = nullptr;
  allocLongArray(ctx, &cursor, (uint64_t)running + 1);
  for (int64_t i = 0; i < running; ++i) cursor[i] = b.elimJacRowStart[i];
  for (int64_t t = 0; t < L.nnzJ; ++t) {
    // Stays -1 for slack entries, columns outside the variables and kept rows.
    b.elimJacPos[t] = -1;
    if (t >= L.slackBegin) continue;
    const int64_t r = b.jacRow[t], c = b.jacCol[t];
    if (c < 0 || c >= nx || eIndex[r] < 0) continue;
    // Repeated entries of one row and column keep separate slots; they are not summed.
    const int64_t p = cursor[eIndex[r]]++;
    b.elimJacCols[p] = c;
    b.elimJacValues[p] = b.jacValues[t];
    b.elimJacPos[t] = p;
  }
  // pattern of J_E^T J_E (upper triangle), row by row through the columns of J_E
  int64_t *colStart = nullptr, *colRows = nullptr, *mark = nullptr, *jtjRowStart = nullptr;
  allocLongArray(ctx, &colStart, (uint64_t)nx + 1);
  for (int64_t p = 0; p < b.nnzElim; ++p) colStart[b.elimJacCols[p] + 1] += 1;
  for (int64_t j = 0; j < nx; ++j) colStart[j + 1] += colStart[j];
  allocLongArray(ctx, &colRows, eAlloc);
  freeLongArray(&cursor);
  allocLongArray(ctx, &cursor, (uint64_t)nx + 1);
  for (int64_t j = 0; j < nx; ++j) cursor[j] = colStart[j];
  for (int64_t i = 0; i < running; ++i)
    for (int64_t p = b.elimJacRowStart[i]; p < b.elimJacRowStart[i + 1]; ++p) colRows[cursor[b.elimJacCols[p]]++] = i;
  allocLongArray(ctx, &mark, (uint64_t)(nx > 0 ? nx : 1));
  allocLongArray(ctx, &jtjRowStart, (uint64_t)nx + 1);
  // The first pass only counts, which sizes the arrays that the second fills in the same order.
  for (int pass = 0; pass < 2; ++pass) {
    // Marks left by the first pass would make the second skip pairs it has yet to write.
    for (int64_t j = 0; j < nx; ++j) mark[j] = -1;
    int64_t count = 0;
    for (int64_t i = 0; i < nx; ++i) {
      if (pass == 1) jtjRowStart[i] = count;
      for (int64_t q = colStart[i]; q < colStart[i + 1]; ++q) {
        const int64_t er = colRows[q];
        for (int64_t p = b.elimJacRowStart[er]; p < b.elimJacRowStart[er + 1]; ++p) {
          const int64_t j = b.elimJacCols[p];
          // Keeps the upper triangle and takes each column once per row i, even if several
          // eliminated rows share the pair. Columns come in order of discovery, not sorted.
          if (j < i || mark[j] == i) continue;
          mark[j] = i;
          if (pass == 1) {
            b.jtjRows[count] = (int32_t)i;
            b.jtjCols[count] = (int32_t)j;
          }
          ++count;
        }
      }
    }
    if (pass == 0) {
      b.nnzJTJ = count;
      allocIntArray(ctx, &b.jtjRows, (uint64_t)(count > 0 ? count : 1));
      allocIntArray(ctx, &b.jtjCols, (uint64_t)(count > 0 ? count : 1));
      allocDoubleArray(ctx, &b.jtjValues, (uint64_t)(count > 0 ? count : 1));
    } else {
      jtjRowStart[nx] = count;
    }
  }
  // pair positions
  int64_t pairs = 0;
  for (int64_t i = 0; i < running; ++i) {
    const int64_t len = b.elimJacRowStart[i + 1] - b.elimJacRowStart[i];
    // The full square is reserved, so the pair of entries p and q of one row sits at
    // elimPairStart[p] plus the offset of q within the row.
    pairs += len * len;
  }
  allocLongArray(ctx, &b.elimPairStart, eAlloc);
  allocLongArray(ctx, &b.elimPairPos, (uint64_t)(pairs > 0 ? pairs : 1));
  int64_t at = 0;
  for (int64_t i = 0; i < running; ++i) {
    const int64_t p0 = b.elimJacRowStart[i], p1 = b.elimJacRowStart[i + 1];
    for (int64_t p = p0; p < p1; ++p) {
      b.elimPairStart[p] = at;
      for (int64_t q = p0; q < p1; ++q) {
        const int64_t ci = b.elimJacCols[p], cj = b.elimJacCols[q];
        int64_t pos = -1;
        if (ci <= cj)
          for (int64_t t = jtjRowStart[ci]; t < jtjRowStart[ci + 1]; ++t)
            if (b.jtjCols[t] == cj) {
              pos = t;
              break;
            }
        // A row with columns 4 and 7 stores positions for (4,4), (4,7) and (7,7), and -1 for
        // (7,4), whose mirror image already covers it.
        b.elimPairPos[at++] = pos;
      }
    }
  }
  freeLongArray(&rowCount);
  freeLongArray(&eIndex);
  freeLongArray(&cursor);
  freeLongArray(&colStart);
  freeLongArray(&colRows);
  freeLongArray(&mark);
  freeLongArray(&jtjRowStart);
}
