// Dense operations of the MA57 form, on the solver's BLAS layer (context first, transposition
// codes 1 none / 2 transpose, 32-bit sizes). Counts beyond 32 bits are split into pieces. A null
// context runs the library's own loops.
#pragma once

#include <stdint.h>

#include "linalg/blas.h"

// A context record with every field zero, for calls made without a solver context: its BLAS
// provider is the library's own loops (blasLibReady 0), it profiles nothing (debug 0) and prints
// nothing (outlev 0). The BLAS layer only reads it, so all threads may share it.
QBX_context *ma57OwnLoopsContext();

namespace ma57blas {

// The context whose provider runs a product: the caller's, or the own loops when there is none.
inline QBX_context *provider(QBX_context *ctx) { return ctx != nullptr ? ctx : ma57OwnLoopsContext(); }

inline void dgemm(QBX_context *ctx, int transa, int transb, int32_t m, int32_t n, int32_t k, double alpha,
                  const double *a, int32_t lda, const double *b, int32_t ldb, double beta, double *c,
                  int32_t ldc) {
  BLASdgemm(provider(ctx), transa, transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
}

// y += A x (trans 1) or y += Aᵀ x (trans 2) with unit strides, the product of a small block
// of the solve, without OpenBLAS's call where the loop gives its bits; false (y unchanged)
// otherwise. OpenBLAS's kernels differ between processor cores: the loop follows those of the
// cores it was checked against, compared with cblas_dgemv by a test.
bool smallGemvAdd(int trans, int32_t m, int32_t n, const double *a, int32_t lda, const double *x, double *y);

inline void dgemvAdd(QBX_context *ctx, int trans, int32_t m, int32_t n, const double *a, int32_t lda,
                     const double *x, double *y) {
  QBX_context *p = provider(ctx);
  if (blasInlineOpenBLAS(p) && smallGemvAdd(trans, m, n, a, lda, x, y)) return;
  double one = 1.0;
  int32_t inc = 1;
  BLASdgemv(p, trans, &m, &n, &one, a, &lda, x, &inc, &one, y, &inc);
}

// Whether smallTriangleSolve, triangleForwardFused and smallGemvAdd run their own loops on this
// machine (where the library's BLAS is the inline OpenBLAS): the band solves of ma57_solve.cpp
// give their bits and are taken only then.
bool smallKernelsInUse();

// Order up to which smallTriangleSolve takes a triangle.
constexpr int32_t kSmallTriangle = 16;

// The packed unit lower triangular solve (trans 1: L x = b, 2: Lᵀ x = b) of a triangle of order
// up to kSmallTriangle, on the OpenBLAS cores whose kernels it follows; false (x unchanged)
// otherwise. OpenBLAS's call costs ten times the arithmetic of such a triangle (its buffer
// set-up, then one axpy or dot product call per column). The loop makes the same operations in
// the same order as the SkylakeX and Cooperlake kernels do at these orders: columns as fused axpy
// updates, rows as sequential fused dot products, each subtracted once; the Haswell kernels make
// the same steps with every product rounded before it is added. So the solutions are the same to
// the bit, zeros and infinities included (a test compares them with cblas_dtpsv); only a NaN may
// carry another sign or payload. Other cores sum their dot products in another order, so there
// the triangles go to OpenBLAS.
bool smallTriangleSolve(int trans, int32_t n, const double *ap, double *x);

// smallTriangleSolve of a triangle of any order below kHaswellTriangleEnd on the Haswell core,
// whose dtpsv makes one axpy or dot product call per column, with kernels that take the first
// multiple of sixteen entries fused and in lanes, the others as at the small orders; false (x
// unchanged) on other cores. A test compares the solutions with cblas_dtpsv up to the end (the
// dot products' kernel runs on one thread there).
constexpr int32_t kHaswellTriangleEnd = 2048;
bool triangleSolveHaswell(int trans, int32_t n, const double *ap, double *x);

// Whether the band solves of ma57_solve.cpp give the dense solves' bits on this machine: where
// the small kernels are in use, and on the Haswell core, whose small triangles smallTriangleSolve
// follows and whose dgemv kernels round the band blocks' one-row products as smallGemvAdd does.
bool bandSolvesInUse();
// Whether OpenBLAS's dgemm forms each entry of a product of at most kNarrowProductRows rows, at
// any depth up to kNarrowProductDepth, as the sum of its products by fused steps from zero in
// order, then adds the sum (the Haswell core, checked against cblas_dgemm): the fronts' narrow
// contribution blocks (a chain's fronts have one row) may then take such products inline at
// every depth.
constexpr int32_t kNarrowProductRows = 3;
constexpr int32_t kNarrowProductDepth = 256;
bool narrowProductsSequential();
// Whether the forward updates of those small triangles are fused (otherwise each product is
// rounded before it is added).
bool smallUpdatesFused();

// The forward solve L x = b of a packed unit lower triangle of any order, with the loop of
// smallTriangleSolve, on the cores whose OpenBLAS axpy kernels fuse every update (so dtpsv's
// one axpy per column gives the same bits at every order); false (x unchanged) otherwise.
bool triangleForwardFused(int32_t n, const double *ap, double *x);

// Packed lower triangle with unit diagonal, column-packed; one right-hand side.
inline void dtpsvLowerUnit(QBX_context *ctx, int trans, int32_t n, const double *ap, double *x) {
  QBX_context *p = provider(ctx);
  if (blasInlineOpenBLAS(p) &&
      ((trans == 1 && triangleForwardFused(n, ap, x)) || smallTriangleSolve(trans, n, ap, x) ||
       triangleSolveHaswell(trans, n, ap, x)))
    return;
  int32_t one = 1;
  BLASdtpsv(p, BLAS_LOWER, trans, BLAS_UNIT, &n, ap, x, &one);
}

// Clears n doubles; the fill takes a 32-bit count, so very large fronts are cleared in pieces.
inline void dfillZero(QBX_context *ctx, int64_t n, double *x) {
  const int64_t piece = 1 << 30;
  while (n > 0) {
    int32_t c = static_cast<int32_t>(n < piece ? n : piece);
    BLASdfill(provider(ctx), c, x, 1, 0.0);
    x += c;
    n -= c;
  }
}

}  // namespace ma57blas
