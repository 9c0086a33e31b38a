// Sparse inspector-executor handles over compressed-row matrices.
//
// The solver was designed against a vendor library whose sparse layer wraps the caller's
// compressed-row arrays in an opaque handle, takes usage hints, optimises the handle, and then
// multiplies with it; it also forms the product AᵀA as a new handle whose arrays can be
// exported. This platform has no such library, so this layer provides the operations the solver
// uses, with the vendor library's status codes, operation codes and descriptors.
//
// What it guarantees:
//   - Products with alpha 1 and beta 0 give exactly (bit for bit) the y of the plain loops over
//     the stored entries in stored order: y[i] = sum over row i for A x, and for Aᵀx and the
//     symmetric product the contributions to each y[j] are added in row order. Threads are used
//     only where that order can be kept: A x runs in parallel over rows; Aᵀx and the symmetric
//     product run in parallel only on a handle optimised for them (the optimisation builds a
//     transposed copy of the entries); otherwise they run the sequential loop.
//   - AᵀA is the upper triangle (row <= column) in row order, its pattern computed from the
//     pattern of A alone (never from values), so the count stage and every full stage on
//     matrices of one pattern give the same entries in the same order. Within a row the entries
//     come in the order they are found; an empty column of A yields no entry at all (not even a
//     diagonal).
//   - Status 2 (allocation failed) when memory runs out; no call leaves memory behind on a
//     failure. Large work blocks are kept for reuse by later products (as the vendor library
//     keeps buffers) until platformSparseFreeBuffers.
//
// Handles read the caller's arrays in place and never copy or change them, except that an
// optimised handle keeps copies of the values it transposed: after the caller changes the
// values, build a new handle (as the solver does after each evaluation).
//
// Indices are not validated by the products (the arrays must describe a valid matrix); the
// AᵀA product checks its columns and reports status 3 for one out of range.
//
// Handles are not shared between threads while one of them optimises or destroys the handle;
// products on one handle from several threads at once are safe.
#pragma once

#include <stdint.h>

// Status codes, as the vendor library numbers them.
enum QBX_sparseStatus {
  QBX_SPARSE_SUCCESS = 0,
  QBX_SPARSE_NOT_INITIALIZED = 1,
  QBX_SPARSE_ALLOC_FAILED = 2,
  QBX_SPARSE_INVALID_VALUE = 3,
  QBX_SPARSE_EXECUTION_FAILED = 4,
  QBX_SPARSE_INTERNAL_ERROR = 5,
  QBX_SPARSE_NOT_SUPPORTED = 6
};

// Operations.
enum QBX_sparseOperation { QBX_SPARSE_OP_NON_TRANSPOSE = 10, QBX_SPARSE_OP_TRANSPOSE = 11 };

// Descriptor fields.
enum QBX_sparseMatrixType {
  QBX_SPARSE_MATRIX_GENERAL = 20,
  QBX_SPARSE_MATRIX_SYMMETRIC = 21,
  QBX_SPARSE_MATRIX_DIAGONAL = 24
};
enum QBX_sparseFillMode { QBX_SPARSE_FILL_LOWER = 40, QBX_SPARSE_FILL_UPPER = 41 };
enum QBX_sparseDiagType { QBX_SPARSE_DIAG_NON_UNIT = 50, QBX_SPARSE_DIAG_UNIT = 51 };

// Stages of the AᵀA product: the full product, or the entry count (row pointers only).
enum QBX_sparseStage { QBX_SPARSE_STAGE_FULL_MULT = 90, QBX_SPARSE_STAGE_NNZ_COUNT = 91 };

struct QBX_sparseDescr {
  int type;  // QBX_sparseMatrixType
  int mode;  // QBX_sparseFillMode (symmetric matrices)
  int diag;  // QBX_sparseDiagType
};

typedef struct QBX_sparseMatrix *QBX_sparseHandle;

// Wraps compressed rows: row i holds the entries rowsStart[i] .. rowsEnd[i]-1 (each minus
// indexBase, 0 or 1); column indices are likewise 0- or 1-based. values may be null when only
// the pattern is used (the count stage of AᵀA). *A is null after a failure.
int platformSparseCreateCsr(QBX_sparseHandle *A, int indexBase, int64_t rows, int64_t cols,
                            const int64_t *rowsStart, const int64_t *rowsEnd, const int64_t *colIndx,
                            const double *values);

// Records that the handle will be multiplied expectedCalls times with this operation and
// descriptor. Only a hint: products work without one.
int platformSparseSetMvHint(QBX_sparseHandle A, int operation, QBX_sparseDescr descr, int64_t expectedCalls);

// Prepares the handle for the hinted products. A hint for more than one transposed product of
// a general matrix builds a transposed copy (so Aᵀx runs in parallel); a hint for more than one
// product with a symmetric upper-triangle descriptor builds the transposed copy of the strictly
// upper entries. Hints for a single call build nothing.
int platformSparseOptimize(QBX_sparseHandle A);

// y = alpha op(A) x + beta y. Supported: alpha 1, beta 0; a general descriptor with either
// operation, or a symmetric descriptor with the upper fill mode and a non-unit diagonal (only
// the entries with column >= row are read; either operation gives the same product). Anything
// else returns QBX_SPARSE_NOT_SUPPORTED and leaves y alone.
int platformSparseMv(int operation, double alpha, QBX_sparseHandle A, QBX_sparseDescr descr, const double *x,
                     double beta, double *y);

// The symmetric triple product of the vendor routine, C = op(A) B op(A)ᵀ, for the one case the
// solver uses: op transpose and B the identity (B null with a diagonal, unit-diagonal
// descriptor). C is the upper triangle of AᵀA, an ncols x ncols handle that owns its arrays
// (same index base as A; A may hold at most 2^31-1 rows and columns). stage QBX_SPARSE_STAGE_NNZ_COUNT computes
// only the row pointers; QBX_SPARSE_STAGE_FULL_MULT the columns and values too (A must have
// values). Other operations or B matrices give QBX_SPARSE_NOT_SUPPORTED.
int platformSparseSypr(int operation, QBX_sparseHandle A, QBX_sparseHandle B, QBX_sparseDescr descrB,
                       QBX_sparseHandle *C, int stage);

// The values of the full stage of platformSparseSypr (AᵀA of A, upper triangle) written straight
// into values, which holds count entries: the same values in the same order, bit for bit, with
// no handle made, for a caller that already has the structure. *entries is the product's entry
// count, or count+1 when it has more than count; values are written only within count (all of
// them after a success with *entries == count, possibly some when the counts differ).
int platformSparseSyprValues(QBX_sparseHandle A, double *values, int64_t count, int64_t *entries);

// The arrays of a handle (the caller's arrays, or those a product owns): row starts and ends,
// columns and values (null when the handle has none, e.g. after the count stage).
int platformSparseExportCsr(QBX_sparseHandle A, int *indexBase, int64_t *rows, int64_t *cols, int64_t **rowsStart,
                            int64_t **rowsEnd, int64_t **colIndx, double **values);

// Releases the handle and everything it owns (never the caller's arrays). A null handle gives
// QBX_SPARSE_NOT_INITIALIZED.
int platformSparseDestroy(QBX_sparseHandle A);

// Releases the work blocks the layer keeps for reuse between products (every block a finished
// product released). Safe at any time: blocks in use are not among them.
void platformSparseFreeBuffers(void);

// Test hook: the k-th allocation (k >= 1) made by this layer from now on fails, in whichever
// thread it happens; 0 disarms. Process-wide: meant for single-threaded test programs.
void platformSparseFailAllocAt(int64_t k);
