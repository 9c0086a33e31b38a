// Small sparse utilities: upper triangles, expansion of one triangle to the full symmetric
// pattern, printed and dumped matrices, and rotations of pointer ranges.
#include <charconv>
#include <cstring>

#include "context/memory.h"
#include "context/messages.h"
#include "linalg/blas.h"
#include "linalg/sparse.h"

namespace {

// A double in fixed notation with the given digits after the point, in the C locale whatever
// the host's locale (as "%1.<digits>f" prints it there).
struct Fixed {
  char text[400];
  Fixed(double v, int digits) {
    std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed, digits);
    *r.ptr = '\0';
  }
};

const char *const kRule = "========================================\n";

}  // namespace

void extractUpperTriangle(int unused, const double *values, const int64_t *rows, const int64_t *cols,
                          double *valuesOut, int32_t *rowsOut, int32_t *colsOut, int64_t nnz, int64_t *count) {
  (void)unused;
  int64_t c = 0;
  for (int64_t k = 0; k < nnz; ++k) {
    if (cols[k] < rows[k]) continue;
    valuesOut[c] = values[k];
    rowsOut[c] = static_cast<int32_t>(rows[k]);
    colsOut[c] = static_cast<int32_t>(cols[k]);
    ++c;
  }
  *count = c;
}

int64_t extractUpperTriangleCsr(int unused, int n, int unused2, const int64_t *rowPtr, const int64_t *cols,
                                int64_t *rowPtrOut, int32_t *colsOut, int64_t *count) {
  (void)unused;
  (void)unused2;
  int64_t kept = 0;
  rowPtrOut[0] = 1;
  for (int i = 0; i < n; ++i) {
    for (int64_t p = rowPtr[i] - 1; p < rowPtr[i + 1] - 1; ++p) {
      if (cols[p] - 1 < i) continue;
      colsOut[kept++] = static_cast<int32_t>(cols[p]);
    }
    rowPtrOut[i + 1] = kept + 1;
  }
  *count = kept;
  return kept + 1;
}

void extractUpperTriangleCsrValues(int unused, int n, int unused2, const int64_t *rowPtr, const int64_t *cols,
                                   const double *values, double *valuesOut) {
  (void)unused;
  (void)unused2;
  int64_t kept = 0;
  for (int i = 0; i < n; ++i)
    for (int64_t p = rowPtr[i] - 1; p < rowPtr[i + 1] - 1; ++p)
      if (cols[p] - 1 >= i) valuesOut[kept++] = values[p];
}

void expandSymmetricPattern(QBX_context *ctx, int n, const int32_t *triCounts, const int64_t *rowPtr,
                            const int32_t *cols, int32_t *fullCounts, int64_t *fullRowPtr, int32_t *fullCols) {
  if (n < 1) {
    fullRowPtr[0] = 0;
    return;
  }
  // Entries per column of the triangle, then the full row lengths (the diagonal counted once).
  BLASizero(ctx, n, 0, fullCounts, 1);
  for (int i = 0; i < n; ++i)
    for (int64_t p = rowPtr[i]; p < rowPtr[i + 1]; ++p) ++fullCounts[cols[p]];
  for (int i = 0; i < n; ++i) fullCounts[i] += triCounts[i] - 1;
  fullRowPtr[0] = 0;
  for (int i = 0; i < n; ++i) fullRowPtr[i + 1] = fullRowPtr[i] + fullCounts[i];
  // The lengths become fill positions and end as the lengths again.
  BLASizero(ctx, n, 0, fullCounts, 1);
  for (int i = 0; i < n; ++i)
    for (int64_t p = rowPtr[i]; p < rowPtr[i + 1]; ++p) {
      const int32_t j = cols[p];
      fullCols[fullRowPtr[i] + fullCounts[i]++] = j;
      if (j != i) fullCols[fullRowPtr[j] + fullCounts[j]++] = i;
    }
}

void expandSymmetricValues(QBX_context *ctx, int n, const int64_t *rowPtr, const int32_t *cols,
                           const double *values, const int64_t *fullRowPtr, double *fullValues) {
  if (n < 1) return;
  int32_t *fill = nullptr;
  allocIntArray(ctx, &fill, static_cast<uint64_t>(n));
  for (int i = 0; i < n; ++i)
    for (int64_t p = rowPtr[i]; p < rowPtr[i + 1]; ++p) {
      const int32_t j = cols[p];
      fullValues[fullRowPtr[i] + fill[i]++] = values[p];
      if (j != i) fullValues[fullRowPtr[j] + fill[j]++] = values[p];
    }
  freeIntArray(&fill);
}

void printCooMatrix(QBX_context *ctx, int64_t nnz, const double *values, const int32_t *rows, const int32_t *cols) {
  printMessage(ctx, "%s", kRule);
  for (int64_t k = 0; k < nnz; ++k)
    printMessage(ctx, "row=%d, col=%d, val=%s\n", rows[k], cols[k], Fixed(values[k], 6).text);
  printMessage(ctx, "%s", kRule);
}

void printDenseMatrix(QBX_context *ctx, int64_t total, int rowLength, const double *values) {
  printMessage(ctx, "%s", kRule);
  if (rowLength > 0) {
    for (int64_t k = 0; k < total; ++k) {
      printMessage(ctx, "%s ", Fixed(values[k], 6).text);
      if ((k + 1) % rowLength == 0 || k + 1 == total) printMessage(ctx, "\n");
    }
  }
  printMessage(ctx, "%s", kRule);
}

namespace {

// One compressed row or column: "<head> %d, (%d, %d), \n", then the entries as " (%d, %s) ; ",
// the last as "(%d, %s)\n".
void writeCompressed(FILE *f, const char *head, int count, const double *values, const int32_t *index,
                     const int32_t *ptr, int b) {
  for (int c = 0; c < count; ++c) {
    const int start = ptr[c] - b, end = ptr[c + 1] - b;
    fprintf(f, "%s %d, (%d, %d), \n", head, c, start, end);
    for (int p = start; p < end; ++p)
      fprintf(f, p + 1 < end ? " (%d, %s) ; " : "(%d, %s)\n", index[p] - b, Fixed(values[p], 12).text);
  }
}

// Opens path for writing and, with a 0 or 1 base, lets body write the entries; nothing is written
// when the file does not open.
template <class Body>
void writeMatrixFile(const char *path, int oneBased, Body &&body) {
  FILE *f = fopen(path, "w");
  if (f == nullptr) return;
  if (oneBased == 0 || oneBased == 1) body(f);
  fclose(f);
}

}  // namespace

void writeCscMatrixFile(QBX_context *ctx, int unused1, int unused2, int unused3, int ncols, const double *values,
                        const int32_t *rows, const int32_t *colPtr, const char *path, int oneBased) {
  (void)ctx;
  (void)unused1;
  (void)unused2;
  (void)unused3;
  writeMatrixFile(path, oneBased,
                  [&](FILE *f) { writeCompressed(f, "Column", ncols, values, rows, colPtr, oneBased); });
}

void writeCsrMatrixFile(QBX_context *ctx, int unused1, int unused2, int nrows, int unused3, const double *values,
                        const int32_t *rowPtr, const int32_t *cols, const char *path, int oneBased) {
  (void)ctx;
  (void)unused1;
  (void)unused2;
  (void)unused3;
  writeMatrixFile(path, oneBased, [&](FILE *f) { writeCompressed(f, "Row", nrows, values, cols, rowPtr, oneBased); });
}

void writeCooMatrixFile(QBX_context *ctx, int unused1, int64_t nnz, int unused2, int unused3, const double *values,
                        const int32_t *rows, const int32_t *cols, const char *path, int oneBased) {
  (void)ctx;
  (void)unused1;
  (void)unused2;
  (void)unused3;
  writeMatrixFile(path, oneBased, [&](FILE *f) {
    for (int64_t k = 0; k < nnz; ++k)
      fprintf(f, "%d ; %d ; %s\n", rows[k] - oneBased, cols[k] - oneBased, Fixed(values[k], 12).text);
  });
}

void writeVectorFile(QBX_context *ctx, int unused, int n, const double *values, const char *path) {
  (void)ctx;
  (void)unused;
  FILE *f = fopen(path, "w");
  if (f == nullptr) return;
  for (int i = 0; i < n; ++i) fprintf(f, "%d ; %s\n", i, Fixed(values[i], 12).text);
  fclose(f);
}

void rotatePtrRangeRight(int64_t first, int64_t last, void **items) {
  if (first >= last) return;
  void *moved = items[last];
  memmove(items + first + 1, items + first, static_cast<size_t>(last - first) * sizeof(void *));
  items[first] = moved;
}

void rotatePtrRangeLeft(int64_t first, int64_t last, void **items) {
  if (first >= last || first < 1) return;  // nothing lies before position 0
  // The item just before first moves to just before last; the items between shift down.
  void *moved = items[first - 1];
  memmove(items + first - 1, items + first, static_cast<size_t>(last - first) * sizeof(void *));
  items[last - 1] = moved;
}
