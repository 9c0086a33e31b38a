// Elimination of one frontal matrix of the MA57 form (used by the multifrontal kernel).
#pragma once

#include <stdint.h>

struct QBX_context;

// Controls and counters that persist across the fronts of one factorization.
struct Ma57FrontState {
  // controls
  double cntl1, cntl2, cntl4;
  int64_t icntl7, icntl11;
  double biga;
  int staticArmed;
  int64_t negLimit;
  double *diag;     // ICNTL(7) = 4: predicted diagonal per variable
  double *diagmod;  // ICNTL(7) = 4: gamma, tau, mu, running max, running min
  // counters
  int64_t negCount, twoByTwo, staticCount, signChanges, firstSign, firstModified, phase;
  int64_t pivotsSoFar;  // pivots of the earlier fronts (for error indices)
  double rinfo4, rinfo5, rinfo14, rinfo15;
  int64_t status, statusDetail;
  // where the zero-pivot tests record their margins: [0] the largest magnitude found not above
  // cntl2, [1] the smallest found above it
  double *zeroTest;
  // The inline kernels the fronts take, fixed for a context: asked at the first front of the
  // factorization (kernelsKnown 0 until then) instead of at every front.
  int kernelsKnown;
  bool smallInline, avxRows, narrowInline;
};

// Chooses and eliminates the pivots of the front. Returns 0 normally, 1 when the negative-pivot
// count passed the limit (the factorization must stop), -5 or -6 for the errors of the
// no-pivoting modes (status/statusDetail set). *npiv receives the pivots eliminated.
int ma57EliminateFront(double *front, int64_t nfront, int64_t nass, int64_t *list, Ma57FrontState *st,
                       QBX_context *ctx, int64_t *npiv);

// Forms the multipliers of the contribution columns and updates the contribution block. The
// multipliers stay in the scratch part, where ma57StoreFactorBlock reads them.
void ma57FrontFinalUpdate(double *front, int64_t nfront, int64_t nass, int64_t npiv, const int64_t *list,
                          Ma57FrontState *st, QBX_context *ctx);

// Whether the small products of the fronts run inline (see ma57_front.cpp); fixed for a context.
bool ma57SmallProductInline(const QBX_context *ctx);

// The fronts with one pivot and no children (a leaf of the assembly tree whose pivot passed):
// ma57FrontFinalUpdate with NPIV = NASS = 1 for a front whose contribution rows were not
// assembled (they hold nothing but the pivot's products), when the small products run inline
// and the front has at most kLeafFrontMax rows. The same operations in the same order, without
// the clearing and the blocked-product set-up.
constexpr int64_t kLeafFrontMax = 512;
void ma57LeafFinalUpdate(double *front, int64_t nfront, Ma57FrontState *st);

// Zero entries of the stored factor blocks: in the triangles, in the rectangles, and rectangle
// rows (contribution columns) without a nonzero.
struct Ma57ZeroCounts {
  int64_t triangle, rectangle, rows;
};

// Stores the factor block of an eliminated front with npiv pivots at out, which lies below the
// front (it may overlap the front's first rows): the npiv x npiv triangle by columns, each from
// its diagonal (the pivot's inverse, then the entries of L, the multipliers negated), then the
// npiv x (nfront - npiv) rectangle of the multipliers of the contribution columns by pivot rows,
// npiv * (npiv + 1) / 2 + npiv * (nfront - npiv) entries. The first row of a 2x2 pivot keeps the
// inverse's off-diagonal next to its diagonal. Adds the block's zero entries to zeros. Reads
// the scratch part of every row of the front, so it runs before the contribution block is
// moved out.
void ma57StoreFactorBlock(const double *front, int64_t nfront, int64_t npiv, const int64_t *list, double *out,
                          Ma57ZeroCounts *zeros);
