// Defaults of the MA27 controls and the shared message helpers.
#include <stdarg.h>
#include <stdio.h>

#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ma27_internal.h"

void MA27ID(int64_t *ICNTL, double *CNTL) {
  // Block thresholds of the solve: a block of k pivot rows is processed on a dense copy when
  // its column count reaches ICNTL(5 + min(k,10)) (forward) or ICNTL(15 + min(k,10)) (back).
  static const int64_t defaults[MA27_ICNTL_LEN] = {
      6,     6,     0,     2139062143, 1,     32639, 32639, 32639, 32639, 14,
      9,     8,     8,     9,          10,    32639, 32639, 32639, 32689, 24,
      11,    9,     8,     9,          10,    0,     0,     0,     0,     0};
  for (int i = 0; i < MA27_ICNTL_LEN; ++i) ICNTL[i] = defaults[i];
  CNTL[0] = 0.1;
  CNTL[1] = 1.0;
  CNTL[2] = 0.0;
  CNTL[3] = 0.0;
  CNTL[4] = 0.0;
}

void ma27Print(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
}

void ma27PrintBlocks(const double *a, const int64_t *iw, int64_t icntl3, bool solveStyle) {
  int64_t nblk = iw[0] < 0 ? -iw[0] : iw[0];
  if (nblk == 0) return;
  int64_t shown = (icntl3 == 1 || nblk == 1) ? 1 : nblk;
  int64_t ipos = 2, apos = 1;
  for (int64_t b = 1; b <= shown; ++b) {
    int64_t ncols = iw[ipos - 1], nrows, vstart;
    if (ncols < 0) {
      ncols = -ncols;
      nrows = 1;
      vstart = ipos + 1;
    } else {
      nrows = iw[ipos];
      vstart = ipos + 2;
    }
    if (solveStyle) {
      ma27Print("BLOCK PIVOT = %lld NROWS = %lld NCOLS = %lld", (long long)b, (long long)nrows,
                (long long)ncols);
      ma27Print("\nCOLUMN INDICES =");
    } else {
      ma27Print("BLOCK PIVOT = %lld NROWS = %lld NCOLS = %lld\n", (long long)b, (long long)nrows,
                (long long)ncols);
      ma27Print("COLUMN INDICES\n");
    }
    for (int64_t k = 0; k < ncols; ++k) ma27Print(" %lld", (long long)iw[vstart - 1 + k]);
    ma27Print("\n");
    ma27Print("REAL ENTRIES .. EACH ROW STARTS ON A NEW LINE\n");
    for (int64_t i = 1; i <= nrows; ++i) {
      for (int64_t c = i; c <= ncols; ++c) ma27Print("%e ", a[(apos++) - 1]);
      ma27Print("\n");
    }
    ipos = vstart + ncols;
  }
}
