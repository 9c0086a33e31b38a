// MA57CD: solves with the factors of the MA57 form, A = P L D L^T P^T, for one or several
// right-hand sides: JOB <= 1 with A, 2 with P L P^T, 3 with P D P^T, >= 4 with P L^T P^T.
//
// Factor layout read here: IFACT(1) first 2x2 off-diagonal of D^-1 in FACT, IFACT(2) the last,
// IFACT(3) the number of blocks, block records from IFACT(4): NCOLS, NROWS, NCOLS variables
// (2x2 pivots negated). In FACT per block: the unit triangle packed by columns with D^-1 on its
// diagonal positions, then the rectangle (-L21) by columns with leading dimension NCOLS-NROWS.
// Large blocks (NROWS > 4 and NCOLS > ICNTL(13)) are gathered and go through dense kernels.
#include <math.h>
#include <string.h>

#include "context/context.h"
#include "context/memory.h"
#include "sparse_ldl/ma57.h"
#include "sparse_ldl/ma57_blas.h"

namespace {

inline int64_t iabs(int64_t a) { return a < 0 ? -a : a; }

struct Solve {
  const double *fact;
  const int64_t *ifact;
  int64_t nrhs, lrhs, ldw, icntl13;
  double *rhs, *w;
  int64_t *iw;
  QBX_context *ctx;
  const LDL_ma57Band *band;  // the factor's band copy, or nullptr (then every block is dense)
  bool bandFused;            // the band solves' triangle steps are fused (smallUpdatesFused)
  // the band values of block b, or nullptr when the block is solved dense
  const double *bandOf(int64_t b) const {
    return band != nullptr && band->offsets[b] >= 0 ? band->values + band->offsets[b] : nullptr;
  }
  bool blasPath(int64_t ncols, int64_t nrows) const { return nrows > 4 && ncols > icntl13; }
  const int64_t *vars(int64_t rec) const { return ifact + rec + 1; }  // rec is 1-based
  double &R(int64_t var, int64_t j) { return rhs[(var - 1) + j * lrhs]; }
  double &W(int64_t i, int64_t j) { return w[(i - 1) + j * ldw]; }
};

// Positions 1..nrows of a block are its pivots (negated in a 2x2 pivot); the rows after them
// are the front's variables that were not eliminated, never negated.
void gather(Solve &s, const int64_t *vars, int64_t nrows, int64_t to) {
  for (int64_t j = 0; j < s.nrhs; ++j) {
    const double *x = &s.R(1, j) - 1;  // x[var]: column j by variable
    double *w = &s.W(1, j);
    for (int64_t i = 0; i < nrows; ++i) w[i] = x[iabs(vars[i])];
    for (int64_t i = nrows; i < to; ++i) w[i] = x[vars[i]];
  }
}
void scatter(Solve &s, const int64_t *vars, int64_t nrows, int64_t to) {
  for (int64_t j = 0; j < s.nrhs; ++j) {
    double *x = &s.R(1, j) - 1;
    const double *w = &s.W(1, j);
    for (int64_t i = 0; i < nrows; ++i) x[iabs(vars[i])] = w[i];
    for (int64_t i = nrows; i < to; ++i) x[vars[i]] = w[i];
  }
}

// The variables of a block's pivots with their 2x2 signs taken off, which the loops below read
// several times each: found once per block into a small array for blocks of up to N pivots
// (PivotVars), or found where they are read for larger ones (PivotVarsRead).
template <int64_t N>
struct PivotVars {
  int64_t var[N];
  PivotVars(const int64_t *v, int64_t nrows) {
    for (int64_t p = 0; p < nrows; ++p) var[p] = iabs(v[p]);
  }
  int64_t operator[](int64_t p) const { return var[p]; }
};
struct PivotVarsRead {
  const int64_t *v;
  explicit PivotVarsRead(const int64_t *vars) : v(vars) {}
  int64_t operator[](int64_t p) const { return iabs(v[p]); }
};
constexpr int64_t kHeldPivots = 16;

// One right-hand side through a block that is not gathered (x is 1-based by variable): the
// operations, in the order, of the general loops below with NRHS = 1, without their per-entry
// column arithmetic. Most blocks of sparse problems have one or two pivots, where that
// arithmetic cost as much as the products. K > 0 is the block's pivot count known at compile
// time (the loops over the pivots then unroll; the operations stay the same), 0 the general case.
template <int64_t K, class Piv>
void forwardBlockOne(double *x, const int64_t *v, const Piv &piv, int64_t nrowsAny, int64_t nr,
                     const double *tri, const double *rect) {
  const int64_t nrows = K > 0 ? K : nrowsAny;
  if (nrows > 1) {
    const double *col = tri;
    for (int64_t p = 1; p <= nrows; ++p) {
      const int64_t len = nrows - p + 1;
      const double xp = x[piv[p - 1]];
      if (xp != 0.0)
        for (int64_t t = 1; t < len; ++t) x[piv[p - 1 + t]] -= xp * col[t];
      col += len;
    }
  }
  if (nr == 0) return;
  const int64_t *rows = v + nrows;
  int64_t p = 1;
  for (; p + 1 <= nrows; p += 2) {
    const double x1 = x[piv[p - 1]], x2 = x[piv[p]];
    const double *c1 = rect + (p - 1) * nr, *c2 = rect + p * nr;
    for (int64_t r = 0; r < nr; ++r) x[rows[r]] += x1 * c1[r] + x2 * c2[r];
  }
  if (p == nrows) {
    const double xp = x[piv[p - 1]];
    const double *c = rect + (p - 1) * nr;
    for (int64_t r = 0; r < nr; ++r) x[rows[r]] += xp * c[r];
  }
}

// forwardBlockOne with the pivot counts of most blocks known at compile time.
void forwardBlockOneSized(double *x, const int64_t *v, int64_t nrows, int64_t nr, const double *tri,
                          const double *rect) {
  switch (nrows) {
    case 1: forwardBlockOne<1>(x, v, PivotVars<1>(v, 1), nrows, nr, tri, rect); break;
    case 2: forwardBlockOne<2>(x, v, PivotVars<2>(v, 2), nrows, nr, tri, rect); break;
    case 3: forwardBlockOne<3>(x, v, PivotVars<3>(v, 3), nrows, nr, tri, rect); break;
    case 4: forwardBlockOne<4>(x, v, PivotVars<4>(v, 4), nrows, nr, tri, rect); break;
    default:
      if (nrows <= kHeldPivots)
        forwardBlockOne<0>(x, v, PivotVars<kHeldPivots>(v, nrows), nrows, nr, tri, rect);
      else
        forwardBlockOne<0>(x, v, PivotVarsRead(v), nrows, nr, tri, rect);
      break;
  }
}


// ---- band blocks ---------------------------------------------------------------------------
// A block of the dense (gathered) path with 1x1 pivots only, at most 16 of them, and at most one
// other row, whose triangle has zeros below its first subdiagonal and whose rectangle has zeros
// outside the last pivot's column: the blocks of a chain's amalgamated fronts. Its solves make
// the dense kernels' (dtpsv and dgemv as smallTriangleSolve, triangleForwardFused and
// smallGemvAdd run them) operations on the nonzero entries only. The products with the zeros
// that those kernels also make leave every value as it is when the values they meet are finite
// and not a negative zero, and the sums they fall into are not zero: the band solves check that
// and otherwise put the block's values back and take the dense path.
constexpr int64_t kBandPivots = 16;

bool isNegativeZero(double a) { return a == 0.0 && signbit(a); }

// Whether a block of nrows pivots v and nr other rows may be a band block (its record alone).
bool bandCandidate(const int64_t *v, int64_t nrows, int64_t nr) {
  if (nrows > kBandPivots || nr > 1) return false;
  for (int64_t p = 0; p < nrows; ++p)
    if (v[p] < 0) return false;
  return true;
}

// Whether candidate block (tri, rect) of nrows pivots and nr other rows is a band block.
bool bandShaped(int64_t nrows, int64_t nr, const double *tri, const double *rect) {
  const double *col = tri;
  for (int64_t p = 1; p <= nrows; ++p) {
    const int64_t len = nrows - p + 1;
    for (int64_t t = 2; t < len; ++t)
      if (col[t] != 0.0) return false;
    col += len;
  }
  for (int64_t k = 0; k < (nrows - 1) * nr; ++k)
    if (rect[k] != 0.0) return false;
  return true;
}

// Makes the band copy of the factor in s (for the blocks of the gathered path), or leaves it
// without one (band nullptr) when its arrays cannot be had.
void prepareBand(Solve &s) {
  LDL_ma57Band &band = s.ctx->ldl.ma57Band;
  if (band.fact == s.fact && band.ifact == s.ifact && band.generation == s.ctx->ldl.ma57FactorGeneration &&
      band.icntl13 == s.icntl13) {
    s.band = &band;
    return;
  }
  band.fact = nullptr;
  const int64_t nblk = s.ifact[2];
  // room for every candidate, counted from the block records (the factor is read once, below)
  int64_t count = 0;
  for (int64_t b = 0, rec = 4; b < nblk; ++b) {
    const int64_t ncols = s.ifact[rec - 1], nrows = s.ifact[rec];
    if (nrows > 0 && s.blasPath(ncols, nrows) && bandCandidate(s.vars(rec), nrows, ncols - nrows))
      count += nrows + ncols - 1;
    rec += ncols + 2;
  }
  if (count == 0) return;
  auto grow = [&](void **slot, uint64_t *cap, uint64_t need, size_t size) {
    if (*cap >= need) return true;
    freeBytes(slot);
    *cap = 0;
    if (tryAllocZeroed(s.ctx, slot, need, size) != 0) return false;
    *cap = need;
    return true;
  };
  if (!grow(reinterpret_cast<void **>(&band.offsets), &band.offsetsCap, static_cast<uint64_t>(nblk),
            sizeof(int64_t)) ||
      !grow(reinterpret_cast<void **>(&band.values), &band.valuesCap, static_cast<uint64_t>(count), sizeof(double)))
    return;
  int64_t rec = 4, fpos = 1, at = 0;
  for (int64_t b = 0; b < nblk; ++b) {
    const int64_t ncols = s.ifact[rec - 1], nrows = s.ifact[rec], nr = ncols - nrows;
    const double *tri = s.fact + (fpos - 1);
    const double *rect = tri + nrows * (nrows + 1) / 2;
    band.offsets[b] = -1;
    if (nrows > 0 && s.blasPath(ncols, nrows) && bandCandidate(s.vars(rec), nrows, nr) &&
        bandShaped(nrows, nr, tri, rect)) {
      band.offsets[b] = at;
      double *d = band.values + at, *sub = d + nrows, *last = sub + nrows - 1;
      const double *col = tri;
      for (int64_t p = 0; p < nrows; ++p) {
        d[p] = col[0];
        if (p + 1 < nrows) sub[p] = col[1];
        col += nrows - p;
      }
      for (int64_t r = 0; r < nr; ++r) last[r] = rect[(nrows - 1) * nr + r];
      at += 2 * nrows - 1 + nr;
    }
    fpos += nrows * (nrows + 1) / 2 + nrows * nr;
    rec += ncols + 2;
  }
  band.fact = s.fact;
  band.ifact = s.ifact;
  band.generation = s.ctx->ldl.ma57FactorGeneration;
  band.icntl13 = s.icntl13;
  s.band = &band;
}

// The band solves' fused steps are written as such: nothing else may be contracted into one.
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")

// The forward solve of band block bv (values: diagonal, subdiagonal, last column) on x (1-based
// by variable): the small triangle's updates (fused, or each product rounded before it is added,
// as fused says), then smallGemvAdd's sum for the other row, whose one nonzero product, rounded,
// is added to it. False, x as it was, where the dense kernels' products with the zeros would have
// changed a value.
__attribute__((target("fma"))) bool bandForward(double *x, const int64_t *v, int64_t nrows, int64_t nr,
                                                const double *bv, bool fused) {
  const double *sub = bv + nrows, *last = sub + nrows - 1;
  double held[kBandPivots];
  for (int64_t p = 0; p < nrows; ++p) held[p] = x[v[p]];
  // the pivots from the third on receive the products with the zeros above their subdiagonal
  for (int64_t p = 2; p < nrows; ++p)
    if (isNegativeZero(held[p])) return false;
  if (fused)
    for (int64_t p = 0; p + 1 < nrows; ++p) x[v[p + 1]] = __builtin_fma(-x[v[p]], sub[p], x[v[p + 1]]);
  else
    for (int64_t p = 0; p + 1 < nrows; ++p) x[v[p + 1]] += -x[v[p]] * sub[p];
  bool exact = true;
  for (int64_t p = 0; p < nrows; ++p) exact = exact && isfinite(x[v[p]]);
  const double prod = nr > 0 ? __builtin_fma(last[0], x[v[nrows - 1]], 0.0) : 0.0;
  // a zero product may take another sign in the dense sum
  if (nr > 0) exact = exact && prod != 0.0;
  if (!exact) {
    for (int64_t p = 0; p < nrows; ++p) x[v[p]] = held[p];
    return false;
  }
  if (nr > 0) x[v[nrows]] += prod;
  return true;
}

// The backward solve of band block bv with D^-1 first: the diagonal, smallGemvAdd's transposed
// product of the other row fused into the last pivot, then smallTriangleSolve's dot products, of
// which only the subdiagonal's term is not a product with zero (fused onto zero, or rounded and
// added to zero, as fused says: the two differ in the sign of a product that underflows). False,
// x as it was, where the dense kernels' products with the zeros would have changed a value.
__attribute__((target("fma"))) bool bandBackward(double *x, const int64_t *v, int64_t nrows, int64_t nr,
                                                 const double *bv, bool fused) {
  const double *sub = bv + nrows, *last = sub + nrows - 1;
  const int64_t *rows = v + nrows;
  double held[kBandPivots];
  for (int64_t p = 0; p < nrows; ++p) held[p] = x[v[p]];
  bool exact = true;
  if (nr > 0) exact = isfinite(x[rows[0]]);
  for (int64_t p = 0; p < nrows; ++p) {
    const double y = x[v[p]] * bv[p];
    x[v[p]] = y;
    // the pivots before the last receive the transposed products with the rectangle's zeros
    if (nr > 0 && p + 1 < nrows) exact = exact && !isNegativeZero(y);
  }
  if (exact) {
    if (nr > 0) x[v[nrows - 1]] = __builtin_fma(last[0], x[rows[0]], x[v[nrows - 1]]);
    for (int64_t p = nrows - 2; p >= 0; --p) {
      // the dot product of pivot p meets the values of the pivots after p + 1 with zeros
      if (p + 2 < nrows && !isfinite(x[v[p + 2]])) {
        exact = false;
        break;
      }
      const double dot = fused ? __builtin_fma(sub[p], x[v[p + 1]], 0.0) : 0.0 + sub[p] * x[v[p + 1]];
      // a zero dot product takes the sign of the zero products after it
      if (dot == 0.0 && p + 2 < nrows) {
        exact = false;
        break;
      }
      x[v[p]] -= dot;
    }
  }
  if (!exact) {
    for (int64_t p = 0; p < nrows; ++p) x[v[p]] = held[p];
    return false;
  }
  return true;
}

#pragma GCC pop_options

// Forward sweep with L (unit); records the block positions in IW.
void forward(Solve &s) {
  const int64_t nblk = s.ifact[2];
  int64_t rec = 4, fpos = 1;
  for (int64_t b = 0; b < nblk; ++b) {
    s.iw[b] = rec;
    int64_t ncols = s.ifact[rec - 1], nrows = s.ifact[rec];
    const int64_t *v = s.vars(rec);
    const double *tri = s.fact + (fpos - 1);
    const double *rect = tri + nrows * (nrows + 1) / 2;
    const int64_t nr = ncols - nrows;
    const double *bandValues = s.bandOf(b);
    if (bandValues != nullptr && bandForward(s.rhs - 1, v, nrows, nr, bandValues, s.bandFused)) {
      // the band block is done
    } else if (nrows > 0 && s.blasPath(ncols, nrows)) {
      gather(s, v, nrows, ncols);
      for (int64_t j = 0; j < s.nrhs; ++j)
        ma57blas::dtpsvLowerUnit(s.ctx, 1, static_cast<int32_t>(nrows), tri, &s.W(1, j));
      if (nr > 0) {
        if (s.nrhs == 1)
          ma57blas::dgemvAdd(s.ctx, 1, static_cast<int32_t>(nr), static_cast<int32_t>(nrows), rect,
                             static_cast<int32_t>(nr), &s.W(1, 0), &s.W(nrows + 1, 0));
        else
          ma57blas::dgemm(s.ctx, 1, 1, static_cast<int32_t>(nr), static_cast<int32_t>(s.nrhs),
                          static_cast<int32_t>(nrows), 1.0, rect, static_cast<int32_t>(nr), &s.W(1, 0),
                          static_cast<int32_t>(s.ldw), 1.0, &s.W(nrows + 1, 0), static_cast<int32_t>(s.ldw));
      }
      scatter(s, v, nrows, ncols);
    } else if (nrows > 0 && s.nrhs == 1) {
      forwardBlockOneSized(s.rhs - 1, v, nrows, nr, tri, rect);
    } else if (nrows > 0) {
      // indirect: triangle column by column, then the rectangle
      const double *col = tri;
      for (int64_t p = 1; p <= nrows; ++p) {
        int64_t len = nrows - p + 1;
        for (int64_t j = 0; j < s.nrhs; ++j) {
          double x = s.R(iabs(v[p - 1]), j);
          if (x == 0.0) continue;
          for (int64_t t = 1; t < len; ++t) s.R(iabs(v[p - 1 + t]), j) -= x * col[t];
        }
        col += len;
      }
      for (int64_t j = 0; j < s.nrhs; ++j) {
        int64_t p = 1;
        if (s.nrhs == 1) {
          for (; p + 1 <= nrows; p += 2) {
            double x1 = s.R(iabs(v[p - 1]), 0), x2 = s.R(iabs(v[p]), 0);
            const double *c1 = rect + (p - 1) * nr, *c2 = rect + p * nr;
            for (int64_t r = 0; r < nr; ++r) s.R(v[nrows + r], 0) += x1 * c1[r] + x2 * c2[r];
          }
        }
        for (; p <= nrows; ++p) {
          double x = s.R(iabs(v[p - 1]), j);
          const double *c = rect + (p - 1) * nr;
          for (int64_t r = 0; r < nr; ++r) s.R(v[nrows + r], j) += x * c[r];
        }
      }
    }
    fpos += nrows * (nrows + 1) / 2 + nrows * nr;
    rec += ncols + 2;
  }
}

// Applies D^-1 to the pivot rows of one block: values taken from and written to x(i, j) for
// pivot i = 1..nrows. twoPtr walks the 2x2 tail in the direction given.
template <class X>
void applyDiagonal(const double *tri, int64_t nrows, const int64_t *v, const double *fact, int64_t *twoPtr,
                   bool backward, int64_t nrhs, X x) {
  // diagonal position of pivot p in the column-packed triangle
  auto dpos = [&](int64_t p) { return (p - 1) * nrows - (p - 1) * (p - 2) / 2; };
  if (backward) {
    for (int64_t p = nrows; p >= 1;) {
      if (v[p - 1] < 0 && p >= 2 && v[p - 2] < 0) {
        int64_t a = p - 1, b = p;
        double e = fact[*twoPtr - 1];
        --*twoPtr;
        double da = tri[dpos(a)], db = tri[dpos(b)];
        for (int64_t j = 0; j < nrhs; ++j) {
          double xa = x(a, j), xb = x(b, j);
          x(a, j) = da * xa + e * xb;
          x(b, j) = e * xa + db * xb;
        }
        p -= 2;
      } else {
        double d = tri[dpos(p)];
        for (int64_t j = 0; j < nrhs; ++j) x(p, j) *= d;
        p -= 1;
      }
    }
  } else {
    for (int64_t p = 1; p <= nrows;) {
      if (v[p - 1] < 0 && p < nrows && v[p] < 0) {
        int64_t a = p, b = p + 1;
        double e = fact[*twoPtr - 1];
        ++*twoPtr;
        double da = tri[dpos(a)], db = tri[dpos(b)];
        for (int64_t j = 0; j < nrhs; ++j) {
          double xa = x(a, j), xb = x(b, j);
          x(a, j) = da * xa + e * xb;
          x(b, j) = e * xa + db * xb;
        }
        p += 2;
      } else {
        double d = tri[dpos(p)];
        for (int64_t j = 0; j < nrhs; ++j) x(p, j) *= d;
        p += 1;
      }
    }
  }
}

// applyDiagonal backwards for one right-hand side: the same operations in the same order, with
// the diagonal positions walked instead of recomputed and no loop over the columns.
template <class X>
void applyDiagonalBackwardOne(const double *tri, int64_t nrows, const int64_t *v, const double *fact,
                              int64_t *twoPtr, X x) {
  int64_t pos = nrows * (nrows + 1) / 2 - 1;  // diagonal of the last pivot
  for (int64_t p = nrows; p >= 1;) {
    if (v[p - 1] < 0 && p >= 2 && v[p - 2] < 0) {
      const int64_t posA = pos - (nrows - p + 2);  // diagonal of pivot p - 1
      double e = fact[*twoPtr - 1];
      --*twoPtr;
      double da = tri[posA], db = tri[pos];
      double xa = x(p - 1), xb = x(p);
      x(p - 1) = da * xa + e * xb;
      x(p) = e * xa + db * xb;
      pos = posA - (nrows - p + 3);
      p -= 2;
    } else {
      x(p) *= tri[pos];
      pos -= nrows - p + 2;
      p -= 1;
    }
  }
}

// The backward counterpart of forwardBlockOne (D^-1 first when withDiagonal).
template <int64_t K, class Piv>
void backwardBlockOne(double *x, const int64_t *v, const Piv &piv, int64_t nrowsAny, int64_t nr,
                      const double *tri, const double *rect, bool withDiagonal, const double *fact,
                      int64_t *twoPtr) {
  const int64_t nrows = K > 0 ? K : nrowsAny;
  if (withDiagonal) {
    if (nrows == 1)
      x[piv[0]] *= tri[0];
    else
      applyDiagonalBackwardOne(tri, nrows, v, fact, twoPtr, [&](int64_t i) -> double & { return x[piv[i - 1]]; });
  }
  if (nr > 0) {
    const int64_t *rows = v + nrows;
    int64_t p = 1;
    for (; p + 1 <= nrows; p += 2) {
      const double *c1 = rect + (p - 1) * nr, *c2 = rect + p * nr;
      double s1 = 0.0, s2 = 0.0;
      for (int64_t r = 0; r < nr; ++r) {
        const double xr = x[rows[r]];
        s1 += c1[r] * xr;
        s2 += c2[r] * xr;
      }
      x[piv[p - 1]] += s1;
      x[piv[p]] += s2;
    }
    if (p == nrows) {
      const double *c = rect + (p - 1) * nr;
      double sum = 0.0;
      for (int64_t r = 0; r < nr; ++r) sum += c[r] * x[rows[r]];
      x[piv[p - 1]] += sum;
    }
  }
  // the triangle transposed, pivots from last to first (the last pivot's column is empty: a
  // zero sum taken from x leaves it as it is)
  for (int64_t p = nrows - 1; p >= 1; --p) {
    const int64_t len = nrows - p + 1;
    const double *col = tri + ((p - 1) * nrows - (p - 1) * (p - 2) / 2);
    double sum = 0.0;
    for (int64_t t = 1; t < len; ++t) sum += col[t] * x[piv[p - 1 + t]];
    x[piv[p - 1]] -= sum;
  }
}

// backwardBlockOne with the pivot counts of most blocks known at compile time.
void backwardBlockOneSized(double *x, const int64_t *v, int64_t nrows, int64_t nr, const double *tri,
                           const double *rect, bool withDiagonal, const double *fact, int64_t *twoPtr) {
  switch (nrows) {
    case 1: backwardBlockOne<1>(x, v, PivotVars<1>(v, 1), nrows, nr, tri, rect, withDiagonal, fact, twoPtr); break;
    case 2: backwardBlockOne<2>(x, v, PivotVars<2>(v, 2), nrows, nr, tri, rect, withDiagonal, fact, twoPtr); break;
    case 3: backwardBlockOne<3>(x, v, PivotVars<3>(v, 3), nrows, nr, tri, rect, withDiagonal, fact, twoPtr); break;
    case 4: backwardBlockOne<4>(x, v, PivotVars<4>(v, 4), nrows, nr, tri, rect, withDiagonal, fact, twoPtr); break;
    default:
      if (nrows <= kHeldPivots)
        backwardBlockOne<0>(x, v, PivotVars<kHeldPivots>(v, nrows), nrows, nr, tri, rect, withDiagonal, fact,
                            twoPtr);
      else
        backwardBlockOne<0>(x, v, PivotVarsRead(v), nrows, nr, tri, rect, withDiagonal, fact, twoPtr);
      break;
  }
}

// Backward sweep with L^T, with D^-1 first when withDiagonal. Reads the block positions in IW.
void backward(Solve &s, bool withDiagonal) {
  const int64_t nblk = s.ifact[2];
  int64_t fpos = s.ifact[0];
  int64_t twoPtr = s.ifact[1];
  for (int64_t b = nblk - 1; b >= 0; --b) {
    int64_t rec = s.iw[b];
    int64_t ncols = s.ifact[rec - 1], nrows = s.ifact[rec];
    const int64_t *v = s.vars(rec);
    const int64_t nr = ncols - nrows;
    fpos -= nrows * nr;
    const double *rect = s.fact + (fpos - 1);
    fpos -= nrows * (nrows + 1) / 2;
    const double *tri = s.fact + (fpos - 1);
    if (nrows == 0) continue;
    const double *bandValues = withDiagonal ? s.bandOf(b) : nullptr;
    if (bandValues != nullptr && bandBackward(s.rhs - 1, v, nrows, nr, bandValues, s.bandFused)) {
      // the band block is done
    } else if (s.blasPath(ncols, nrows)) {
      gather(s, v, nrows, ncols);
      if (withDiagonal && s.nrhs == 1) {
        double *w1 = &s.W(1, 0) - 1;
        applyDiagonalBackwardOne(tri, nrows, v, s.fact, &twoPtr, [&](int64_t i) -> double & { return w1[i]; });
      } else if (withDiagonal) {
        applyDiagonal(tri, nrows, v, s.fact, &twoPtr, true, s.nrhs,
                      [&](int64_t i, int64_t j) -> double & { return s.W(i, j); });
      }
      if (nr > 0) {
        if (s.nrhs == 1)
          ma57blas::dgemvAdd(s.ctx, 2, static_cast<int32_t>(nr), static_cast<int32_t>(nrows), rect,
                             static_cast<int32_t>(nr), &s.W(nrows + 1, 0), &s.W(1, 0));
        else
          ma57blas::dgemm(s.ctx, 2, 1, static_cast<int32_t>(nrows), static_cast<int32_t>(s.nrhs),
                          static_cast<int32_t>(nr), 1.0, rect, static_cast<int32_t>(nr),
                          &s.W(nrows + 1, 0), static_cast<int32_t>(s.ldw), 1.0, &s.W(1, 0),
                          static_cast<int32_t>(s.ldw));
      }
      for (int64_t j = 0; j < s.nrhs; ++j)
        ma57blas::dtpsvLowerUnit(s.ctx, 2, static_cast<int32_t>(nrows), tri, &s.W(1, j));
      scatter(s, v, nrows, nrows);
    } else if (s.nrhs == 1) {
      backwardBlockOneSized(s.rhs - 1, v, nrows, nr, tri, rect, withDiagonal, s.fact, &twoPtr);
    } else {
      if (withDiagonal)
        applyDiagonal(tri, nrows, v, s.fact, &twoPtr, true, s.nrhs,
                      [&](int64_t i, int64_t j) -> double & { return s.R(iabs(v[i - 1]), j); });
      if (nr > 0) {
        for (int64_t j = 0; j < s.nrhs; ++j) {
          int64_t p = 1;
          if (s.nrhs == 1) {
            for (; p + 1 <= nrows; p += 2) {
              const double *c1 = rect + (p - 1) * nr, *c2 = rect + p * nr;
              double s1 = 0.0, s2 = 0.0;
              for (int64_t r = 0; r < nr; ++r) {
                double x = s.R(v[nrows + r], 0);
                s1 += c1[r] * x;
                s2 += c2[r] * x;
              }
              s.R(iabs(v[p - 1]), 0) += s1;
              s.R(iabs(v[p]), 0) += s2;
            }
          }
          for (; p <= nrows; ++p) {
            const double *c = rect + (p - 1) * nr;
            double sum = 0.0;
            for (int64_t r = 0; r < nr; ++r) sum += c[r] * s.R(v[nrows + r], j);
            s.R(iabs(v[p - 1]), j) += sum;
          }
        }
      }
      // triangle transpose, pivots from last to first
      for (int64_t p = nrows; p >= 1; --p) {
        int64_t len = nrows - p + 1;
        const double *col = tri + ((p - 1) * nrows - (p - 1) * (p - 2) / 2);
        for (int64_t j = 0; j < s.nrhs; ++j) {
          double sum = 0.0;
          for (int64_t t = 1; t < len; ++t) sum += col[t] * s.R(iabs(v[p - 1 + t]), j);
          s.R(iabs(v[p - 1]), j) -= sum;
        }
      }
    }
  }
}

void diagonalOnly(Solve &s) {
  const int64_t nblk = s.ifact[2];
  int64_t rec = 4, fpos = 1, twoPtr = s.ifact[0];
  for (int64_t b = 0; b < nblk; ++b) {
    int64_t ncols = s.ifact[rec - 1], nrows = s.ifact[rec];
    const int64_t *v = s.vars(rec);
    const double *tri = s.fact + (fpos - 1);
    if (nrows > 0) {
      if (s.blasPath(ncols, nrows)) {
        gather(s, v, nrows, nrows);
        applyDiagonal(tri, nrows, v, s.fact, &twoPtr, false, s.nrhs,
                      [&](int64_t i, int64_t j) -> double & { return s.W(i, j); });
        scatter(s, v, nrows, nrows);
      } else {
        applyDiagonal(tri, nrows, v, s.fact, &twoPtr, false, s.nrhs,
                      [&](int64_t i, int64_t j) -> double & { return s.R(iabs(v[i - 1]), j); });
      }
    }
    fpos += nrows * (nrows + 1) / 2 + nrows * (ncols - nrows);
    rec += ncols + 2;
  }
}

}  // namespace

void MA57CD(const int64_t *JOB, const int64_t *N, const double *FACT, const int64_t *LFACT,
            const int64_t *IFACT, const int64_t *LIFACT, const int64_t *NRHS, double *RHS,
            const int64_t *LRHS, double *W, const int64_t *LW, int64_t *IW, const int64_t *ICNTL,
            int64_t *INFO, QBX_context *ctx) {
  (void)LIFACT;
  INFO[0] = 0;
  const int64_t n = *N, nrhs = *NRHS, lrhs = *LRHS, lw = *LW, job = *JOB;
  if (n < 1) {
    INFO[0] = -1;
    INFO[1] = n;
    return;
  }
  if (nrhs < 1) {
    INFO[0] = -16;
    INFO[1] = nrhs;
    return;
  }
  if (lrhs < n) {
    INFO[0] = -11;
    INFO[1] = lrhs;
    return;
  }
  if (lw < n * nrhs) {
    INFO[0] = -17;
    INFO[1] = n * nrhs;
    return;
  }
  if (IFACT[2] < 0) {
    // the factorization that wrote these arrays did not complete
    INFO[0] = MA57_FACTORS_INCOMPLETE;
    INFO[1] = 0;
    return;
  }
  Solve s{FACT, IFACT, nrhs, lrhs, lw / nrhs, ICNTL[12], RHS, W, IW, ctx, nullptr, ma57blas::smallUpdatesFused()};
  // The band solves take one right-hand side through L and D; they give the dense kernels' bits
  // where those kernels are the library's own loops.
  if (ctx != nullptr && ctx->ldl.ma57BandOff == 0 && nrhs == 1 && job <= 2 &&
      blasInlineOpenBLAS(ma57blas::provider(ctx)) && ma57blas::bandSolvesInUse())
    prepareBand(s);
  const bool scaling = ICNTL[14] == 1;
  const double *scale = FACT + (*LFACT - n - 1);
  if (scaling) {
    for (int64_t i = 0; i < n; ++i) {
      double f = job < 4 ? scale[i] : 1.0 / scale[i];
      for (int64_t j = 0; j < nrhs; ++j) RHS[i + j * lrhs] *= f;
    }
  }
  if (job <= 2) {
    forward(s);
    if (job != 2) backward(s, true);
  } else if (job == 3) {
    diagonalOnly(s);
  } else {
    int64_t rec = 4;
    for (int64_t b = 0; b < IFACT[2]; ++b) {
      IW[b] = rec;
      rec += IFACT[rec - 1] + 2;
    }
    backward(s, false);
  }
  if (scaling) {
    for (int64_t i = 0; i < n; ++i) {
      double f = job == 2 ? 1.0 / scale[i] : scale[i];
      for (int64_t j = 0; j < nrhs; ++j) RHS[i + j * lrhs] *= f;
    }
  }
}

void MA57ED(const int64_t *N, const int64_t *IC, int64_t *KEEP, double *FACT, const int64_t *LFACT,
            double *NEWFAC, const int64_t *LNEW, int64_t *IFACT, const int64_t *LIFACT,
            int64_t *NEWIFC, const int64_t *LINEW, int64_t *INFO) {
  INFO[0] = 0;
  INFO[1] = 0;
  const int64_t n = *N, ic = *IC;
  int64_t *K = KEEP + n - 1;  // K[j] = KEEP(N + j)
  if (ic >= 1) {
    if (*LINEW <= *LIFACT) {
      INFO[0] = -7;
      INFO[1] = *LINEW;
      return;
    }
    // Nothing is suspended after a completed or failed factorization: the next call starts
    // afresh and recopies everything, so there is no top region to move.
    if (K[3] <= 0) {
      if (ic == 1) return;
      goto realArray;
    }
    int64_t istk = K[17], move = *LINEW - *LIFACT;
    if (*LIFACT > istk) memmove(NEWIFC + istk + move, IFACT + istk, sizeof(int64_t) * (*LIFACT - istk));
    K[16] += move;
    K[21] += move;
    K[17] = istk + move;
    if (ic == 1) return;
  }
realArray:
  if (*LNEW <= *LFACT) {
    INFO[0] = -7;
    INFO[1] = *LNEW;
    return;
  }
  if (K[3] <= 0) return;
  int64_t astk = K[18], move = *LNEW - *LFACT;
  if (*LFACT > astk) memmove(NEWFAC + astk + move, FACT + astk, sizeof(double) * (*LFACT - astk));
  K[15] += move;
  K[22] += move;
  K[18] = astk + move;
}
