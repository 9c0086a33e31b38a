// MA27 solve: forward pass (L^-1) over the factor blocks in elimination order, back pass
// (D^-1, then L^-T) in reverse order. The stored multipliers are negated, so both passes only
// add. Each block works either through its variable list on RHS or on a dense copy in W,
// chosen by the column-count thresholds ICNTL(6..25).
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>

#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ma27_internal.h"

namespace {

struct Block {
  int64_t ncols, nrows;
  const int64_t *vars;  // ncols variables (pivots first, first of each 2x2 pair negated)
};

Block readBlock(const int64_t *IW, int64_t ipos) {
  Block b;
  int64_t w = IW[ipos - 1];
  if (w < 0) {
    b.ncols = -w;
    b.nrows = 1;
    b.vars = &IW[ipos];
  } else {
    b.ncols = w;
    b.nrows = IW[ipos];
    b.vars = &IW[ipos + 1];
  }
  return b;
}

int64_t blockWords(const Block &b) { return b.nrows == 1 ? b.ncols + 1 : b.ncols + 2; }
int64_t blockReals(const Block &b) { return b.nrows * b.ncols - b.nrows * (b.nrows - 1) / 2; }

inline int64_t varAt(const Block &b, int64_t q) { return llabs(b.vars[q - 1]); }

// Forward pass. x(q) is the value of the block's q-th column (RHS or W). Returns the last
// position of A used.
template <class X>
void forwardRows(const Block &b, const double *A, int64_t apos, X &&x) {
  const int64_t nc = b.ncols;
  for (int64_t i = 1; i <= b.nrows;) {
    if (b.vars[i - 1] < 0 && i < b.nrows) {
      const double *r1 = &A[apos - 1];              // r1[c - i]
      const double *r2 = &A[apos - 1 + nc - i + 1];  // r2[c - i - 1]
      double y1 = x(i), y2 = x(i + 1);
      for (int64_t c = i + 2; c <= nc; ++c) x(c) += r1[c - i] * y1 + r2[c - i - 1] * y2;
      apos += (nc - i + 1) + (nc - i);
      i += 2;
    } else {
      const double *r = &A[apos - 1];
      double y = x(i);
      if (y != 0.0)
        for (int64_t c = i + 1; c <= nc; ++c) x(c) += r[c - i] * y;
      apos += nc - i + 1;
      i += 1;
    }
  }
}

// Back pass over a block whose reals start at apos.
template <class X>
void backRows(const Block &b, const double *A, int64_t apos, X &&x) {
  const int64_t nc = b.ncols;
  // Row start positions, found walking forward; rows are then taken last to first.
  int64_t i = b.nrows;
  auto rowPos = [&](int64_t row) { return apos + (row - 1) * nc - (row - 1) * (row - 2) / 2; };
  while (i >= 1) {
    if (i >= 2 && b.vars[i - 2] < 0) {
      const int64_t f = i - 1;
      const double *r1 = &A[rowPos(f) - 1];      // r1[c - f]
      const double *r2 = &A[rowPos(f + 1) - 1];  // r2[c - f - 1]
      double p = x(f), q = x(f + 1);
      double s1 = r1[0] * p + r1[1] * q;
      double s2 = r1[1] * p + r2[0] * q;
      for (int64_t c = f + 2; c <= nc; ++c) {
        double xc = x(c);
        s1 += r1[c - f] * xc;
        s2 += r2[c - f - 1] * xc;
      }
      x(f) = s1;
      x(f + 1) = s2;
      i -= 2;
    } else {
      const double *r = &A[rowPos(i) - 1];
      double s = r[0] * x(i);
      for (int64_t c = i + 1; c <= nc; ++c) s += r[c - i] * x(c);
      x(i) = s;
      i -= 1;
    }
  }
}

void forwardSolve(const double *A, const int64_t *IW, double *W, double *RHS, int64_t *IW1,
                  int64_t nblk, int64_t &lastA, const int64_t *ICNTL) {
  int64_t ipos = 2, apos = 1;
  for (int64_t bk = 1; bk <= nblk; ++bk) {
    IW1[bk - 1] = ipos;
    Block b = readBlock(IW, ipos);
    const int64_t m = std::min<int64_t>(b.nrows, 10);
    if (b.ncols >= ICNTL[4 + m]) {
      for (int64_t q = 1; q <= b.ncols; ++q) W[q - 1] = RHS[varAt(b, q) - 1];
      forwardRows(b, A, apos, [&](int64_t q) -> double & { return W[q - 1]; });
      for (int64_t q = 1; q <= b.ncols; ++q) RHS[varAt(b, q) - 1] = W[q - 1];
    } else {
      forwardRows(b, A, apos, [&](int64_t q) -> double & { return RHS[varAt(b, q) - 1]; });
    }
    apos += blockReals(b);
    ipos += blockWords(b);
  }
  lastA = apos - 1;
}

void backSolve(const double *A, const int64_t *IW, double *W, double *RHS, const int64_t *IW1,
               int64_t nblk, int64_t lastA, const int64_t *ICNTL) {
  int64_t aend = lastA;
  for (int64_t bk = nblk; bk >= 1; --bk) {
    Block b = readBlock(IW, IW1[bk - 1]);
    const int64_t apos = aend - blockReals(b) + 1;
    const int64_t m = std::min<int64_t>(b.nrows, 10);
    if (b.ncols >= ICNTL[14 + m]) {
      for (int64_t q = 1; q <= b.ncols; ++q) W[q - 1] = RHS[varAt(b, q) - 1];
      backRows(b, A, apos, [&](int64_t q) -> double & { return W[q - 1]; });
      for (int64_t q = 1; q <= b.ncols; ++q) RHS[varAt(b, q) - 1] = W[q - 1];
    } else {
      backRows(b, A, apos, [&](int64_t q) -> double & { return RHS[varAt(b, q) - 1]; });
    }
    aend = apos - 1;
  }
}

// Checks that IW/A hold nblk blocks within LIW/LA whose variables lie in 1..N.
bool factorsFit(int64_t n, int64_t la, const int64_t *IW, int64_t liw, int64_t nblk) {
  int64_t ipos = 2, apos = 1;
  for (int64_t bk = 1; bk <= nblk; ++bk) {
    if (ipos + 1 > liw) return false;
    int64_t w = IW[ipos - 1];
    int64_t ncols = w < 0 ? -w : w;
    if (w == 0 || w < -n || ncols > n) return false;
    int64_t nrows = w < 0 ? 1 : IW[ipos];
    if (nrows < 1 || nrows > ncols) return false;
    int64_t words = w < 0 ? ncols + 1 : ncols + 2;
    if (ipos - 1 + words > liw) return false;
    const int64_t *vars = &IW[ipos - 1 + (w < 0 ? 1 : 2)];
    for (int64_t q = 0; q < ncols; ++q)
      if (vars[q] == 0 || vars[q] < -n || vars[q] > n) return false;
    int64_t reals = nrows * ncols - nrows * (nrows - 1) / 2;
    if (apos - 1 + reals > la) return false;
    ipos += words;
    apos += reals;
  }
  return true;
}

void printRhs(int64_t n, const double *RHS, const int64_t *ICNTL) {
  int64_t k = ICNTL[2] >= 2 ? n : std::min<int64_t>(n, 10);
  ma27Print("RHS");
  for (int64_t i = 0; i < k; ++i) ma27Print(" %e", RHS[i]);
  ma27Print("\n");
}

}  // namespace

void MA27CD(const int64_t *N, const double *A, const int64_t *LA, const int64_t *IW,
            const int64_t *LIW, double *W, const int64_t *MAXFRT, double *RHS, int64_t *IW1,
            const int64_t *NSTEPS, const int64_t *ICNTL, int64_t *INFO) {
  const int64_t n = *N;
  const bool diag = ICNTL[2] >= 1 && ICNTL[1] >= 1;
  INFO[0] = 0;
  const int64_t first = *LIW >= 1 ? IW[0] : MA27_NO_FACTORS_MARK;
  if (first < -n || first > n || !factorsFit(n, *LA, IW, *LIW, first < 0 ? -first : first)) {
    INFO[0] = MA27_NO_FACTORS;
    return;
  }
  if (diag) {
    ma27Print("\n\nENTERING MA27CD WITH N=%lld LA=%lld LIW=%lld MAXFRT=%lld NSTEPS=%lld\n",
              (long long)n, (long long)*LA, (long long)*LIW, (long long)*MAXFRT,
              (long long)*NSTEPS);
    ma27PrintBlocks(A, IW, ICNTL[2], true);
    printRhs(n, RHS, ICNTL);
  }
  const int64_t nblk = llabs(IW[0]);
  if (nblk == 0) {
    for (int64_t i = 0; i < n; ++i) RHS[i] = 0.0;
  } else {
    int64_t lastA = 0;
    forwardSolve(A, IW, W, RHS, IW1, nblk, lastA, ICNTL);
    backSolve(A, IW, W, RHS, IW1, nblk, lastA, ICNTL);
  }
  if (diag) {
    ma27Print("\n\nLEAVING MA27CD WITH\n");
    if (n > 0) printRhs(n, RHS, ICNTL);
  }
}
