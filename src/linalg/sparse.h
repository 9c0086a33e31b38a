// Sparse kernels: matrix-vector products, sums of sparse matrices, the upper triangle of AᵀA,
// coordinate-to-compressed-row conversion and the small sparse utilities.
//
// Shapes. A coordinate list is (count, rows, columns, values); compressed rows are (row
// pointers of nrows+1 entries, columns, values). Index arrays of one matrix are 0-based, or
// 1-based when the routine's one-based flag is set (then every index and row pointer is one
// greater). A symmetric matrix is stored as one triangle: an off-diagonal entry stands for
// both (i, j) and (j, i); in compressed rows it is the upper triangle (column >= row).
//
// Products. y is the output and x is never written. The loop kernels run over the stored
// entries in stored order, one accumulation per entry, so their results are reproducible bit
// for bit; the compressed-row products with 64-bit columns go through the platform's sparse
// handles when blasoption is 1, which give the same bits (see platform/mkl_sparse.h). With
// debug 1 every product is timed in its timer slot and counted (Av slot 34 avProductCount, Aᵀv
// slot 35 atvProductCount, Hv slot 36 hvProductCount, AᵀA slot 40 ataProductCount, the AᵀA
// count slot 41 ataCountCount).
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "platform/mkl_sparse.h"

// ---- products -----------------------------------------------------------------------------

// y = A x (y of nrows) and y = Aᵀx (y of ncols), compressed rows with 64-bit columns. With
// tempHandle 1 a handle is made over the arrays for this call (handle may be null); with 0 the
// handle *handle (made by the caller, never released here) is used. A failure of the handle
// path prints " ERROR: mkl_sparse_d_mv (Av)\n" (or "(ATv)") with debug 1 and falls back to the
// loop, so y is always the product.
void multiplyCsrAv(QBX_context *ctx, int oneBased, int tempHandle, int ncols, int nrows, int64_t nnz,
                   QBX_sparseHandle *handle, const double *values, const int64_t *rowPtr, const int64_t *cols,
                   const double *x, double *y);
void multiplyCsrATv(QBX_context *ctx, int oneBased, int tempHandle, int ncols, int nrows, int64_t nnz,
                    QBX_sparseHandle *handle, const double *values, const int64_t *rowPtr, const int64_t *cols,
                    const double *x, double *y);
// y = H x, H symmetric given by its upper triangle (n rows). The handle path (blasoption 1,
// more than one thread, rowPtr[n] >= 1,000,000) reads only the upper triangle; the loop reads
// every stored entry.
void multiplyCsrHv(QBX_context *ctx, int oneBased, int tempHandle, int n, QBX_sparseHandle *handle,
                   const double *values, const int64_t *rowPtr, const int64_t *cols, const double *x, double *y);

// multiplyCsrHv with 32-bit columns: they are widened (a copy of the row structure's size) only
// when the product goes through the handle; otherwise it is the loop of multiplyCsr32Hv.
void multiplyCsrHvCols32(QBX_context *ctx, int oneBased, int n, const double *values, const int64_t *rowPtr,
                         const int32_t *cols, const double *x, double *y);

// Loop-only products with 32-bit columns (nnz is not read).
void multiplyCsr32Av(QBX_context *ctx, int oneBased, int ncols, int nrows, int64_t nnz, const double *values,
                     const int64_t *rowPtr, const int32_t *cols, const double *x, double *y);
void multiplyCsr32ATv(QBX_context *ctx, int oneBased, int ncols, int nrows, int64_t nnz, const double *values,
                      const int64_t *rowPtr, const int32_t *cols, const double *x, double *y);
void multiplyCsr32Hv(QBX_context *ctx, int oneBased, int n, const double *values, const int64_t *rowPtr,
                     const int32_t *cols, const double *x, double *y);

// Coordinate products. Av and the two ATv skip entries whose row lies outside [0, nrows);
// ncols of multiplyCooAv is not read. Hv reads one triangle; accumulateCooHv adds H x to y
// (n is not read there).
void multiplyCooAv(QBX_context *ctx, int oneBased, int ncols, int nrows, int64_t nnz, const double *values,
                   const int32_t *rows, const int32_t *cols, const double *x, double *y);
void multiplyCooATv(QBX_context *ctx, int oneBased, int ncols, int nrows, int64_t nnz, const double *values,
                    const int32_t *rows, const int32_t *cols, const double *x, double *y);
void multiplyCoo64ATv(QBX_context *ctx, int oneBased, int ncols, int nrows, int64_t nnz, const double *values,
                      const int64_t *rows, const int64_t *cols, const double *x, double *y);
void multiplyCooHv(QBX_context *ctx, int oneBased, int n, int64_t nnz, const double *values, const int32_t *rows,
                   const int32_t *cols, const double *x, double *y);
void accumulateCooHv(QBX_context *ctx, int oneBased, int n, int64_t nnz, const double *values, const int32_t *rows,
                     const int32_t *cols, const double *x, double *y);

// g = Jᵀr of the least-squares model held in the context (g of rsdJacNumVars entries); entries
// whose residual lies outside [0, numRsds) are skipped. Counted as an Aᵀv product.
void computeLsqGradient(QBX_context *ctx, double *g);

// ---- sums of row-sorted coordinate lists ------------------------------------------------------

// Modes of the sums and of formATA.
enum { SPARSE_MODE_STRUCTURE = 0, SPARSE_MODE_VALUES = 1, SPARSE_MODE_BOTH = 2 };

// Entries of the union of the patterns of A and B (n x n, each sorted by row; columns below n).
void countSparseSumNnz(QBX_context *ctx, int n, int64_t nnzA, const int32_t *rowsA, const int32_t *colsA,
                       int64_t nnzB, const int32_t *rowsB, const int32_t *colsB, int64_t *nnzOut);
// S = A + B on the union pattern: per row, A's columns in A's order, then B's new columns in B's
// order; repeated columns merge into their first occurrence. Mode 0 writes the structure, 1 the
// values (nnzS of them) at the positions of mode 0, 2 both.
void addSparseMatricesCoo(QBX_context *ctx, int mode, int n, int64_t nnzA, const int32_t *rowsA,
                          const int32_t *colsA, const double *valuesA, int64_t nnzB, const int32_t *rowsB,
                          const int32_t *colsB, const double *valuesB, int64_t nnzS, int32_t *rowsS,
                          int32_t *colsS, double *valuesS);
void addSparseMatricesCsr(QBX_context *ctx, int mode, int n, int64_t nnzA, const int32_t *rowsA,
                          const int32_t *colsA, const double *valuesA, int64_t nnzB, const int32_t *rowsB,
                          const int32_t *colsB, const double *valuesB, int64_t nnzS, int64_t *rowPtrS,
                          int64_t *colsS, double *valuesS);

// ---- upper triangle of AᵀA (A in 0-based compressed rows) ------------------------------------
//
// The pattern is the one the platform's AᵀA product gives (rows in order, entries of a row in
// the order found, an empty column of A contributing no entry at all, not even a diagonal). It
// depends on the pattern of A only, so countATAnnz, formATA mode 0 and every formATA mode 1 on
// a matrix of the same pattern agree entry for entry. Status 0, 1 (out of memory) or -1.

// cols32 is not read.
int countATAnnz(QBX_context *ctx, int nrows, int ncols, int64_t nnz, const int64_t *rowPtr, const int32_t *cols32,
                const int64_t *cols, int64_t *count);
// Mode 0 writes rowsOut/colsOut, mode 1 valuesOut; each array must hold outCount entries and
// exactly outCount (the count of countATAnnz) are written: a product of another size writes
// nothing and gives -1. cols32 and weights are not read.
int formATA(QBX_context *ctx, int mode, int nrows, int ncols, int64_t nnz, const double *values,
            const int64_t *rowPtr, const int32_t *cols32, const int64_t *cols, const double *weights,
            int64_t outCount, int32_t *rowsOut, int32_t *colsOut, double *valuesOut);

// Without the platform's handles, from A by columns (64-bit column pointers, int32 row indices
// sorted within each column). Here every column has its diagonal entry, an empty column a zero
// one, and each output row starts with it. countATAnnzMerge and formATAStructureMerge find the
// pairs of columns whose row lists meet by merging them (time quadratic in ncols; slot 41);
// formATAInternal forms the structure (mode 0) or the values (mode 1, zero-filled over outCount
// first) through the transpose of A, writing at most outCount entries (slot 40).
void countATAnnzMerge(QBX_context *ctx, int nrows, int ncols, const int64_t *colPtr, const int32_t *rowIdx,
                      int64_t *count);
void formATAStructureMerge(QBX_context *ctx, int nrows, int ncols, const int64_t *colPtr, const int32_t *rowIdx,
                           int64_t outCount, int32_t *rowsOut, int32_t *colsOut);
void formATAInternal(QBX_context *ctx, int mode, int nrows, int ncols, int64_t nnz, const double *values,
                     const int32_t *rowIdx, const int64_t *colPtr, int64_t outCount, int32_t *rowsOut,
                     int32_t *colsOut, double *valuesOut);

// ---- conversion and utilities -----------------------------------------------------------------

// 0-based coordinates (64-bit arrays, values in the int range) to compressed rows. perm[p] is
// the input index of the entry stored at p; no entry is dropped or merged (*nnzOut = nnz).
// Entries of a row keep their input order unless sort is set: then every row's columns ascend,
// equal columns in input order. With dupCheck set, each pair of neighbouring equal columns in a
// row prints "TBD: Handle Duplicate entry!\n" (meaningful on sorted rows).
void convertCooToCsr(QBX_context *ctx, int sort, int dupCheck, int nrows, int ncols, int64_t nnz,
                     const int64_t *rows, const int64_t *cols, int64_t *nnzOut, int64_t *rowPtr, int32_t *colsOut,
                     int64_t *perm);

// Row (or column) 1-norms: sums[index[k]-1] += |values[k]|, 1-based indices. Nothing for n < 1.
// unused is not read.
void computeCooAbsSums(QBX_context *ctx, int n, int64_t nnz, const double *values, const int32_t *index,
                       int unused, double *sums);
// Euclidean norms of the rows (or columns) named by index (0- or 1-based). Nothing for n < 1.
void computeCooNorms(QBX_context *ctx, int oneBased, int n, int64_t nnz, const double *values,
                     const int32_t *index, int unused, double *norms);

// The same conversion by columns: rows of each column ascending with sort set; perm[p] is the
// input index of the entry at p.
void convertCooToCsc(QBX_context *ctx, int sort, int dupCheck, int nrows, int ncols, int64_t nnz,
                     const int64_t *rows, const int64_t *cols, int64_t *nnzOut, int32_t *rowsOut, int64_t *colPtr,
                     int64_t *perm);
// Conversions that sort every row (column) in one go by two stable counting passes, 32-bit input
// indices. posMap[k] = position of input entry k (the inverse of the permutation above).
// dupCheck reports neighbouring equal indices with "TBD: Add handling for duplicate entries
// (%d/%d)\n" (the two positions) and keeps them.
void convertCooToCsrSorted(QBX_context *ctx, int unused, int dupCheck, int nrows, int ncols, int64_t nnz,
                           const int32_t *rows, const int32_t *cols, int64_t *nnzOut, int64_t *rowPtr,
                           int32_t *colsOut, int64_t *posMap);
void convertCooToCscSorted(QBX_context *ctx, int unused, int dupCheck, int nrows, int ncols, int64_t nnz,
                           const int32_t *rows, const int32_t *cols, int64_t *nnzOut, int32_t *rowsOut,
                           int64_t *colPtr, int64_t *posMap);

// Entries with column >= row of a coordinate list, in input order; *count of them.
void extractUpperTriangle(int unused, const double *values, const int64_t *rows, const int64_t *cols,
                          double *valuesOut, int32_t *rowsOut, int32_t *colsOut, int64_t nnz, int64_t *count);
// The upper triangle (diagonal included) of 1-based compressed rows, as 1-based compressed rows;
// returns the count plus one (the last row pointer).
int64_t extractUpperTriangleCsr(int unused, int n, int unused2, const int64_t *rowPtr, const int64_t *cols,
                                int64_t *rowPtrOut, int32_t *colsOut, int64_t *count);
void extractUpperTriangleCsrValues(int unused, int n, int unused2, const int64_t *rowPtr, const int64_t *cols,
                                   const double *values, double *valuesOut);
// One stored triangle (every diagonal entry stored; 0-based compressed rows with triCounts[i]
// entries in row i) to the full symmetric pattern: fullCounts (row lengths), fullRowPtr and
// fullCols; expandSymmetricValues places the values at both positions.
void expandSymmetricPattern(QBX_context *ctx, int n, const int32_t *triCounts, const int64_t *rowPtr,
                            const int32_t *cols, int32_t *fullCounts, int64_t *fullRowPtr, int32_t *fullCols);
void expandSymmetricValues(QBX_context *ctx, int n, const int64_t *rowPtr, const int32_t *cols,
                           const double *values, const int64_t *fullRowPtr, double *fullValues);

// Debug prints through the message routine.
void printCooMatrix(QBX_context *ctx, int64_t nnz, const double *values, const int32_t *rows, const int32_t *cols);
void printDenseMatrix(QBX_context *ctx, int64_t total, int rowLength, const double *values);
// Text dumps (the file is created or truncated; nothing happens when it cannot be opened). With
// oneBased 0 or 1 the stored indices are printed 0-based; any other value leaves the file empty.
// Numbers are written in the C locale.
void writeCscMatrixFile(QBX_context *ctx, int unused1, int unused2, int unused3, int ncols, const double *values,
                        const int32_t *rows, const int32_t *colPtr, const char *path, int oneBased);
void writeCsrMatrixFile(QBX_context *ctx, int unused1, int unused2, int nrows, int unused3, const double *values,
                        const int32_t *rowPtr, const int32_t *cols, const char *path, int oneBased);
void writeCooMatrixFile(QBX_context *ctx, int unused1, int64_t nnz, int unused2, int unused3, const double *values,
                        const int32_t *rows, const int32_t *cols, const char *path, int oneBased);
void writeVectorFile(QBX_context *ctx, int unused, int n, const double *values, const char *path);

// Rotations of items[first..last]: Right moves the last item to first and the others up by one;
// Left moves the item just before first to just before last and the items between down by one.
// Nothing happens unless first < last (and, for Left, first > 0).
void rotatePtrRangeRight(int64_t first, int64_t last, void **items);
void rotatePtrRangeLeft(int64_t first, int64_t last, void **items);

// ---- Krylov solvers -----------------------------------------------------------------------------

// MINRES for (A - shift I) x = b, A symmetric (possibly indefinite) given by one triangle in
// 0-based coordinates; no preconditioning (a set precon flag prints "MINRES Preconditioner not
// implemented yet!" on the standard output and the solve goes on without one). Every argument
// by address; r1, r2, v, w, w1, w2, y are work vectors of n. x starts at zero. With checkA the
// symmetry of A is tested first (istop 6 on failure). istop: -1 the second Lanczos vector
// vanished at the first step, 1 rnorm <= rtol*Anorm*ynorm, 2 rnorm <= eps*Anorm*ynorm, 3 beta1
// <= eps*Anorm*ynorm, 4 Acond >= 0.1/eps, 5 itn >= itnlim, 6 a Lanczos beta^2 < 0 (or checkA
// failed), 8 b'b < 0; 0 when b = 0.
void solveMinres(const int *n, const double *b, double *r1, double *r2, double *v, double *w, double *w1, double *w2,
                 double *x, double *y, const int64_t *nnz, const double *values, const int32_t *rows,
                 const int32_t *cols, const void *unused1, const void *unused2, const void *unused3,
                 const void *unused4, const int *checkA, const int *precon, const double *shift,
                 const void *unused5, const int *itnlim, const double *rtol, int *istop, int *itn, double *Anorm,
                 double *Acond, double *rnorm, double *ynorm, QBX_context *ctx);

// Parameters and results of the symmetric QMR solver.
struct SQMR_params {
  int debugLevel;          // trace level of the solver's own lines
  int maxIter;             // iteration limit, over all restarts
  double rnormTol;         // > 0: stop when ||b - A x|| falls below it
  double tnormTol;         // used when rnormTol <= 0: stop when the updated residual's norm does
  double sigma_tiny;       // breakdown threshold for |sigma|
  double rho_tiny;         // breakdown threshold for |rho|
  int maxSigmaBreakdowns;  // restarts while fewer sigma breakdowns occurred
  int maxRhoBreakdowns;    // likewise for rho
  int iterations;          // out
  int sigmaBreakdowns;     // out
  int rhoBreakdowns;       // out
  double rnorm;            // out: last true residual norm (0 when rnormTol <= 0)
  double tnorm;            // out: last norm of the updated residual
};
// debugLevel 0, maxIter 1000, rnormTol -1e-6, tnormTol 1e-6, sigma_tiny and rho_tiny 1e-20, three
// breakdowns of each kind; results zero.
void initSqmrParams(SQMR_params *p);
// Symmetric QMR without preconditioning for A x = b, A square in 0-based compressed rows, from the
// x given. Returns 0 converged, -1 iteration limit, -10 / -11 after too many sigma / rho
// breakdowns (each breakdown restarts from the current x until its limit is reached).
int solveSqmr(QBX_context *ctx, SQMR_params *p, int n, const double *values, const int32_t *cols,
              const int64_t *rowPtr, const double *b, double *x);
