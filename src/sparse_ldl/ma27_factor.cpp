// MA27 numerical factorization: the entries are sorted into pivot rows at the top of A/IW, then
// the fronts of the assembly tree are assembled, factorized with threshold 1x1/2x2 pivoting and
// stored as factor blocks from the bottom of A/IW, with the generated elements kept on two
// stacks in between. When a front does not fit even after compressing the stacks, the A or IW
// array of the linear system in the context is grown and the work carries on.
//
// Positions in comments are 1-based: A(k) is a[k-1], IW(k) is iw[k-1].
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "context/context.h"
#include "context/memory.h"
#include "sparse_ldl/ldl_system.h"
#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ma27_internal.h"

namespace {

struct FactorState {
  int64_t n;
  double *a;
  int64_t la;
  int64_t *iw;
  int64_t liw;
  // Pointers of the working layout (1-based positions).
  int64_t fa;        // first position of A after the stored factors
  int64_t zeroMark;  // A(fa..zeroMark) is known to hold zeros
  int64_t sa, ase;   // real stack: top, end (one past its last entry)
  int64_t ain;       // real input pointer: first unassembled matrix row
  int64_t si, ise;   // integer stack: top, end
  int64_t iin;       // integer input pointer
  int64_t blockPos;  // next factor block position in IW
  // Counters.
  int64_t nblk, npivTotal, ntwo, nneg, ncmpbr, ncmpbi, maxfrt;
  int64_t refSign;  // sign of the first pivot (definite case)
  int64_t stackCount;  // generated elements on the stacks
  // Growth through the context.
  QBX_context *ctx;
  int sysIndex;  // 0-based system, or -1 when nothing can grow
  int64_t *ICNTL;
  int64_t *INFO;

  double &A(int64_t k) { return a[k - 1]; }
  int64_t &IW(int64_t k) { return iw[k - 1]; }
};

int64_t growDivisor(const QBX_context *ctx) {
  return (ctx != nullptr && ctx->factorGrowDivisor > 0) ? ctx->factorGrowDivisor : 4;
}

// Moves the integer stack up against the unassembled rows.
void compressInt(FactorState &st) {
  if (st.ise == st.iin) return;
  int64_t shift = st.iin - st.ise;
  int64_t len = st.ise - st.si;
  if (len > 0) memmove(&st.IW(st.si + shift), &st.IW(st.si), sizeof(int64_t) * (size_t)len);
  st.si += shift;
  st.ise = st.iin;
  ++st.ncmpbi;
}

// Moves the real stack up against the unassembled rows.
void compressReal(FactorState &st) {
  if (st.ase == st.ain) return;
  int64_t shift = st.ain - st.ase;
  int64_t len = st.ase - st.sa;
  if (len > 0) memmove(&st.A(st.sa + shift), &st.A(st.sa), sizeof(double) * (size_t)len);
  st.sa += shift;
  st.ase = st.ain;
  ++st.ncmpbr;
}

// Grows IW to hold at least r entries (r + r/divisor). Returns false, with INFO(1) = -3 and
// INFO(2) = r, when the arrays are not the context's and cannot grow.
bool growInt(FactorState &st, int64_t r) {
  st.INFO[0] = -3;
  st.INFO[1] = r;
  st.ICNTL[28] = st.liw;
  st.ICNTL[29] = 1;
  if (st.sysIndex < 0) return false;
  LDL_ma27Arrays &sys = st.ctx->ldl.sys[st.sysIndex].ma27;
  const int64_t old = st.liw;
  const int64_t newLen = r + r / growDivisor(st.ctx);
  sys.LIW = 0;  // should the allocation fail, the system holds no IW rather than a stale length
  allocFactorIndexArray(st.ctx, &sys.IW, (uint64_t)newLen);
  st.iw = sys.IW;
  sys.LIW = newLen;
  st.liw = newLen;
  const int64_t g = newLen - old;
  // Move IW(SI..old) to the end, clearing what it leaves behind.
  memmove(&st.IW(st.si + g), &st.IW(st.si), sizeof(int64_t) * (size_t)(old - st.si + 1));
  for (int64_t k = st.si; k < st.si + g; ++k) st.IW(k) = 0;
  st.si += g;
  st.ise += g;
  st.iin += g;
  st.INFO[0] = 0;
  st.ICNTL[29] = 0;
  return true;
}

bool growReal(FactorState &st, int64_t r) {
  st.INFO[0] = -4;
  st.INFO[1] = r;
  st.ICNTL[28] = st.la;
  st.ICNTL[29] = 2;
  if (st.sysIndex < 0) return false;
  LDL_ma27Arrays &sys = st.ctx->ldl.sys[st.sysIndex].ma27;
  const int64_t old = st.la;
  const int64_t newLen = r + r / growDivisor(st.ctx);
  sys.LA = 0;  // likewise for A
  allocDoubleArray(st.ctx, &sys.A, (uint64_t)newLen);
  st.a = sys.A;
  sys.LA = newLen;
  st.la = newLen;
  const int64_t g = newLen - old;
  memmove(&st.A(st.sa + g), &st.A(st.sa), sizeof(double) * (size_t)(old - st.sa + 1));
  for (int64_t k = st.sa; k < st.sa + g; ++k) st.A(k) = 0.0;
  st.sa += g;
  st.ase += g;
  st.ain += g;
  st.INFO[0] = 0;
  st.ICNTL[29] = 0;
  return true;
}

// The packed upper triangle of a front of order nf from position fa, row by row.
struct Front {
  double *base;  // &A(fa)
  int64_t nf;
  int64_t *vars;  // &IW(first variable of the block)

  int64_t rowStart(int64_t r) const { return (r - 1) * (2 * nf - r + 2) / 2; }
  double &at(int64_t r, int64_t c) const { return base[rowStart(r) + (c - r)]; }
};

// Symmetric interchange of rows/columns i < j of the whole front, with the variable list.
void interchange(const Front &f, int64_t i, int64_t j) {
  if (i == j) return;
  if (i > j) std::swap(i, j);
  for (int64_t k = 1; k < i; ++k) std::swap(f.at(k, i), f.at(k, j));
  std::swap(f.at(i, i), f.at(j, j));
  for (int64_t k = i + 1; k < j; ++k) std::swap(f.at(i, k), f.at(k, j));
  for (int64_t k = j + 1; k <= f.nf; ++k) std::swap(f.at(i, k), f.at(j, k));
  std::swap(f.vars[i - 1], f.vars[j - 1]);
}

void eliminate1x1(FactorState &st, const Front &f, int64_t s) {
  const int64_t nf = f.nf;
  double dinv = 1.0 / f.at(s, s);
  f.at(s, s) = dinv;
  if (dinv < 0.0) ++st.nneg;
  double *prow = &f.at(s, s);  // prow[c - s] = F(s, c)
  for (int64_t c = s + 1; c <= nf; ++c) {
    double m = -prow[c - s] * dinv;
    if (m != 0.0) {
      double *crow = &f.at(c, c);
      const double *src = prow + (c - s);
      const int64_t len = nf - c + 1;
      // Rows c and s never overlap (c > s): the update vectorizes.
#pragma omp simd
      for (int64_t j = 0; j < len; ++j) crow[j] += m * src[j];
    }
    prow[c - s] = m;
  }
}

void eliminate2x2(FactorState &st, const Front &f, int64_t s) {
  const int64_t nf = f.nf;
  double a = f.at(s, s), e = f.at(s, s + 1), b = f.at(s + 1, s + 1);
  double det = a * b - e * e;
  if (det < 0.0)
    st.nneg += 1;
  else if (det > 0.0 && b < 0.0)
    st.nneg += 2;
  ++st.ntwo;
  double i11 = b / det, i12 = -e / det, i22 = a / det;
  f.at(s, s) = i11;
  f.at(s, s + 1) = i12;
  f.at(s + 1, s + 1) = i22;
  double *r1 = &f.at(s, s);          // r1[c - s] = F(s, c)
  double *r2 = &f.at(s + 1, s + 1);  // r2[c - s - 1] = F(s+1, c)
  for (int64_t c = s + 2; c <= nf; ++c) {
    double x1 = r1[c - s], x2 = r2[c - s - 1];
    double m1 = -(x1 * i11 + x2 * i12);
    double m2 = -(x1 * i12 + x2 * i22);
    double *crow = &f.at(c, c);
    const double *src1 = r1 + (c - s), *src2 = r2 + (c - s - 1);
    const int64_t len = nf - c + 1;
#pragma omp simd
    for (int64_t j = 0; j < len; ++j) crow[j] += m1 * src1[j] + m2 * src2[j];
    r1[c - s] = m1;
    r2[c - s - 1] = m2;
  }
  f.vars[s - 1] = -f.vars[s - 1];
}

// Pivoting over the nass fully summed rows of a front. Returns the number of pivot rows taken,
// or -1 when the definite case stops with -5/-6 (INFO set).
int64_t pivotFront(FactorState &st, const Front &f, int64_t nass, double u, double tolAbs) {
  const int64_t nf = f.nf;
  int64_t npiv = 0;
  if (u <= 0.0) {
    for (int64_t r = 1; r <= nass; ++r) {
      double d = f.at(r, r);
      int64_t pivotNo = st.npivTotal + 1;
      if (fabs(d) <= tolAbs || d == 0.0) {
        st.INFO[0] = -5;
        st.INFO[1] = pivotNo;
        if (st.ICNTL[0] > 0) {
          ma27Print("**** ERROR return from ma27bd() **** INFO(1)=%lld\n", (long long)st.INFO[0]);
          ma27Print("ZERO PIVOT AT STAGE %lld WHEN INPUT MATRIX DECLARED DEFINITE\n",
                    (long long)pivotNo);
        }
        return -1;
      }
      int64_t sign = d > 0.0 ? 1 : -1;
      if (st.refSign == 0) {
        st.refSign = sign;
      } else if (sign != st.refSign) {
        if (st.INFO[0] != 2) {
          st.INFO[0] = 2;
          st.INFO[1] = 1;
        } else {
          st.INFO[1] += 1;
        }
        if (st.ICNTL[1] > 0) {
          if (st.INFO[1] == 1) ma27Print("*** WARNING MESSAGE FROM SUBROUTINE MA27BD  *** INFO(1) = %lld\n", 2LL);
          if (st.INFO[1] <= 10)
            ma27Print("PIVOT %lld HAS DIFFERENT SIGN FROM THE PREVIOUS ONE)\n", (long long)pivotNo);
        }
        st.refSign = -st.refSign;
        if (u < 0.0) {
          st.INFO[0] = -6;
          st.INFO[1] = pivotNo;
          if (st.ICNTL[0] > 0) {
            ma27Print("**** ERROR return from ma27bd() **** INFO(1)=%lld\n", (long long)st.INFO[0]);
            ma27Print("CHANGE IN SIGN OF PIVOT ENCOUNTERED WHEN FACTORING ALLEGEDLY DEFINITE MATRIX\n");
          }
          return -1;
        }
      }
      eliminate1x1(st, f, r);
      ++npiv;
      ++st.npivTotal;
    }
    return npiv;
  }
  for (int64_t pass = 1; pass <= nass && npiv < nass; ++pass) {
    int64_t takenThisPass = 0;
    int64_t t = npiv + 1;
    while (t <= nass) {
      const int64_t r = t;
      const double a = f.at(r, r);
      double amax = 0.0, bigM = 0.0;
      int64_t jmax = 0;
      for (int64_t i = npiv + 1; i < r; ++i) bigM = std::max(bigM, fabs(f.at(i, r)));
      {
        const double *row = &f.at(r, r);
        for (int64_t j = r + 1; j <= nf; ++j) {
          double v = fabs(row[j - r]);
          if (j <= nass && v > amax) {
            amax = v;
            jmax = j;
          }
          if (v > bigM) bigM = v;
        }
      }
      if (fabs(a) > std::max(tolAbs, u * bigM)) {
        interchange(f, r, npiv + 1);
        eliminate1x1(st, f, npiv + 1);
        ++npiv;
        ++st.npivTotal;
        ++takenThisPass;
        t += 1;
        continue;
      }
      if (jmax != 0 && amax > tolAbs && amax > 0.0) {
        const int64_t j = jmax;
        const double b = f.at(j, j);
        const double e = f.at(r, j);
        const double det = a * b - e * e;
        const double theta = fabs(det) / (u * (amax + std::max(fabs(a), fabs(b))));
        double bigM2 = 0.0;
        for (int64_t i = npiv + 1; i <= nf; ++i) {
          if (i == j || i == r) continue;
          double v = (i < j) ? f.at(i, j) : f.at(j, i);
          bigM2 = std::max(bigM2, fabs(v));
        }
        if (theta > bigM && theta > bigM2) {
          interchange(f, r, npiv + 1);
          interchange(f, j, npiv + 2);
          eliminate2x2(st, f, npiv + 1);
          npiv += 2;
          st.npivTotal += 2;
          ++takenThisPass;
          t += 2;
          continue;
        }
      }
      t += 1;
    }
    if (takenThisPass == 0) break;
  }
  return npiv;
}

// Sorts the entries into pivot rows at the top of IW and A. Returns NNZ, or -1 on -3/-4.
int64_t sortEntries(int64_t n, int64_t nz, double *A, int64_t la, const int32_t *IRN,
                    const int32_t *ICN, int64_t *IW, int64_t liw, const int64_t *posOf,
                    int64_t *IW1, const int64_t *ICNTL, int64_t *INFO) {
  // Values move up by N; A(1..N) collects the diagonal sums by pivot position.
  memmove(A + n, A, sizeof(double) * (size_t)nz);
  for (int64_t p = 0; p < n; ++p) A[p] = 0.0;
  int64_t *rowEnd = IW1;       // counts, then bucket ends, by pivot position
  int64_t *rowNext = IW1 + n;  // bucket fill pointers, then the variable at each position
  for (int64_t p = 0; p < n; ++p) rowEnd[p] = 0;
  int64_t kept = 0;
  for (int64_t k = 1; k <= nz; ++k) {
    int64_t i = IRN[k - 1], j = ICN[k - 1];
    if (i < 1 || i > n || j < 1 || j > n) {
      INFO[0] = 1;
      INFO[1] += 1;
      if (ICNTL[1] > 0) {
        if (INFO[1] == 1) ma27Print("*** WARNING MESSAGE FROM SUBROUTINE MA27BD  *** INFO(1) = %lld", 1LL);
        if (INFO[1] <= 10)
          ma27Print("%lldTH NON-ZERO (IN ROW %d AND COLUMN %d) IGNORED\n", (long long)k, IRN[k - 1],
                    ICN[k - 1]);
      }
      continue;
    }
    double v = A[n + k - 1];
    if (i == j) {
      A[posOf[i - 1] - 1] += v;
      continue;
    }
    ++kept;
    A[n + kept - 1] = v;
    IW[kept - 1] = k;
    rowEnd[std::min(posOf[i - 1], posOf[j - 1]) - 1] += 1;
  }
  const int64_t nnz = n + kept;
  if (liw < nnz) {
    INFO[0] = -3;
    INFO[1] = nnz;
    return -1;
  }
  if (la < n + nnz) {
    INFO[0] = -4;
    INFO[1] = n + nnz;
    return -1;
  }
  // Bucket the kept entries by row in place (item t: A(N+t), IW(t)).
  int64_t start = 1;
  for (int64_t p = 0; p < n; ++p) {
    rowNext[p] = start;
    start += rowEnd[p];
    rowEnd[p] = start;
  }
  auto rowOf = [&](int64_t k) {
    return std::min(posOf[IRN[k - 1] - 1], posOf[ICN[k - 1] - 1]);
  };
  for (int64_t p = 1; p <= n; ++p) {
    while (rowNext[p - 1] < rowEnd[p - 1]) {
      int64_t t = rowNext[p - 1];
      int64_t r = rowOf(IW[t - 1]);
      if (r == p) {
        rowNext[p - 1] += 1;
        continue;
      }
      int64_t dst = rowNext[r - 1]++;
      std::swap(IW[t - 1], IW[dst - 1]);
      std::swap(A[n + t - 1], A[n + dst - 1]);
    }
  }
  for (int64_t v = 1; v <= n; ++v) rowNext[posOf[v - 1] - 1] = v;
  // Expand from the last row down to the final layout at the ends of the arrays.
  int64_t di = liw, da = la;
  for (int64_t p = n; p >= 1; --p) {
    const int64_t rv = rowNext[p - 1];
    const int64_t first = (p == 1) ? 1 : rowEnd[p - 2];
    for (int64_t t = rowEnd[p - 1] - 1; t >= first; --t) {
      int64_t k = IW[t - 1];
      int64_t c = (IRN[k - 1] == rv) ? ICN[k - 1] : IRN[k - 1];
      double v = A[n + t - 1];
      IW[di - 1] = c;
      A[da - 1] = v;
      --di;
      --da;
    }
    IW[di - 1] = -rv;
    A[da - 1] = A[p - 1];
    --di;
    --da;
  }
  return nnz;
}

// Processes the fronts. Returns false when the call ends with an error already in INFO.
bool factorFronts(FactorState &st, int64_t nnz, const int64_t *IKEEP, int64_t nsteps,
                  int64_t *IW1, const double *CNTL) {
  const int64_t n = st.n;
  const int64_t *posOf = IKEEP;
  const int64_t *elimOf = IKEEP + n;
  const int64_t *sonsOf = IKEEP + 2 * n;
  double u = std::min(0.5, std::max(-0.5, CNTL[0]));
  const double tolAbs = CNTL[2];
  for (int64_t i = 0; i < n; ++i) IW1[i] = 0;
  st.fa = 1;
  st.zeroMark = 0;
  st.blockPos = 2;
  st.iin = st.liw - nnz + 1;
  st.ain = st.la - nnz + 1;
  st.si = st.ise = st.iin;
  st.sa = st.ase = st.ain;
  int64_t rowsAssembled = 0;

  for (int64_t s = 1; s <= nsteps; ++s) {
    const int64_t ne = elimOf[s - 1];
    const int64_t ns = sonsOf[s - 1];
    if (ns > st.stackCount) {
      // The tree asks for more elements than were generated: the analysis data is not this
      // pattern's.
      st.INFO[0] = -7;
      return false;
    }
    st.stackCount -= ns;
    // Count the front's variables: the top ns elements and the next ne matrix rows.
    int64_t nf = 0, nd = 0;
    auto visitFrontVars = [&](auto &&fn) {
      int64_t ptr = st.si;
      for (int64_t e = 0; e < ns; ++e) {
        int64_t v = st.IW(ptr);
        for (int64_t t = 1; t <= v; ++t) fn(st.IW(ptr + t));
        ptr += v + 1;
      }
      ptr = st.iin;
      for (int64_t r = 0; r < ne && ptr <= st.liw; ++r) {
        fn(-st.IW(ptr));
        ++ptr;
        while (ptr <= st.liw && st.IW(ptr) > 0) fn(st.IW(ptr++));
      }
    };
    visitFrontVars([&](int64_t v) {
      if (IW1[v - 1] == 0) {
        IW1[v - 1] = 1;
        ++nf;
        if (posOf[v - 1] <= rowsAssembled) ++nd;
      }
    });
    const int64_t nass = ne + nd;
    const int64_t dsize = (ns > 0) ? nd * (2 * nf - nd + 1) / 2 : 0;

    // Integer space for the block.
    if (st.blockPos + 1 + nf >= st.si) {
      compressInt(st);
      if (st.blockPos + 1 + nf >= st.si) {
        if (!growInt(st, st.liw + (st.blockPos + nf + 2 - st.si))) return false;
      }
    }
    const int64_t p = st.blockPos;
    {
      int64_t q = p + 2;
      visitFrontVars([&](int64_t v) {
        if (IW1[v - 1] == 1) {
          IW1[v - 1] = 2;
          st.IW(q++) = v;
        }
      });
      std::sort(&st.IW(p + 2), &st.IW(p + 2) + nf,
                [&](int64_t x, int64_t y) { return posOf[x - 1] < posOf[y - 1]; });
      for (int64_t t = 1; t <= nf; ++t) IW1[st.IW(p + 1 + t) - 1] = t;
      st.IW(p) = nf;
    }
    st.maxfrt = std::max(st.maxfrt, nf);

    // Real space for the front (it may overlap the top element, assembled first).
    const int64_t flen = nf * (nf + 1) / 2;
    auto topLen = [&]() -> int64_t {
      if (ns == 0) return 1;
      int64_t v = st.IW(st.si);
      return v * (v + 1) / 2;
    };
    auto fits = [&]() {
      int64_t fe = st.fa + flen - 1;
      return st.sa >= st.fa + dsize && fe < topLen() + st.sa - 1;
    };
    if (!fits()) {
      compressReal(st);
      if (!fits()) {
        int64_t fe = st.fa + flen - 1;
        int64_t need = std::max(st.fa + dsize, fe - topLen() + 2) - st.sa;
        if (!growReal(st, st.la + need)) return false;
      }
    }
    const int64_t fe = st.fa + flen - 1;
    // Clear what is not known to be zero below the stack, then assemble.
    {
      int64_t from = std::max(st.zeroMark + 1, st.fa);
      int64_t to = std::min(fe, st.sa - 1);
      for (int64_t k = from; k <= to; ++k) st.A(k) = 0.0;
      st.zeroMark = fe;
    }
    Front f{&st.A(st.fa), nf, &st.IW(p + 2)};
    for (int64_t e = 0; e < ns; ++e) {
      const int64_t v = st.IW(st.si);
      const int64_t *ev = &st.IW(st.si + 1);
      int64_t src = st.sa;
      for (int64_t i = 0; i < v; ++i) {
        int64_t fi = IW1[ev[i] - 1];
        for (int64_t j = i; j < v; ++j) {
          int64_t fj = IW1[ev[j] - 1];
          double val = st.A(src);
          st.A(src) = 0.0;
          ++src;
          if (fi <= fj)
            f.at(fi, fj) += val;
          else
            f.at(fj, fi) += val;
        }
      }
      st.sa = src;
      st.si += v + 1;
    }
    for (int64_t r = 0; r < ne; ++r) {
      int64_t x = -st.IW(st.iin);
      int64_t fx = IW1[x - 1];
      f.at(fx, fx) += st.A(st.ain);
      ++st.iin;
      ++st.ain;
      while (st.iin <= st.liw && st.IW(st.iin) > 0) {
        int64_t fc = IW1[st.IW(st.iin) - 1];
        double val = st.A(st.ain);
        if (fx <= fc)
          f.at(fx, fc) += val;
        else
          f.at(fc, fx) += val;
        ++st.iin;
        ++st.ain;
      }
    }
    rowsAssembled += ne;
    for (int64_t t = 1; t <= nf; ++t) IW1[st.IW(p + 1 + t) - 1] = 0;

    // Pivots.
    const int64_t k = pivotFront(st, f, nass, u, tolAbs);
    if (k < 0) return false;
    int64_t nextPos = p;
    int64_t varStart = p + 2;  // first front variable after the block is stored
    if (k > 0) {
      if (k == 1) {
        st.IW(p) = -nf;
        memmove(&st.IW(p + 1), &st.IW(p + 2), sizeof(int64_t) * (size_t)nf);
        nextPos = p + nf + 1;
        varStart = p + 1;
      } else {
        st.IW(p + 1) = k;
        nextPos = p + nf + 2;
      }
      ++st.nblk;
    }
    st.blockPos = nextPos;
    st.fa += k * nf - k * (k - 1) / 2;

    // Push the generated element of the rows not pivoted.
    if (s != nsteps && k != nf) {
      const int64_t v = nf - k;
      if (st.blockPos + v >= st.si) {
        compressInt(st);
        if (st.blockPos + v >= st.si) {
          // Not expected after a compression; grow rather than overwrite.
          if (!growInt(st, st.liw + (st.blockPos + v + 1 - st.si))) return false;
        }
      }
      memmove(&st.IW(st.si - v), &st.IW(varStart + k), sizeof(int64_t) * (size_t)v);
      st.IW(st.si - v - 1) = v;
      st.si -= v + 1;
      ++st.stackCount;
      const int64_t len = v * (v + 1) / 2;
      if (fe != st.sa - 1) memmove(&st.A(st.sa - len), &st.A(st.fa), sizeof(double) * (size_t)len);
      st.sa -= len;
      int64_t to = std::min(fe, st.sa - 1);
      for (int64_t q = st.fa; q <= to; ++q) st.A(q) = 0.0;
      st.zeroMark = to;
    } else {
      st.zeroMark = std::min(st.zeroMark, st.sa - 1);
    }
  }
  return true;
}

void printBdEntry(int64_t n, int64_t nz, int64_t la, int64_t liw, int64_t nsteps, double u,
                  const double *A, const int32_t *IRN, const int32_t *ICN, const int64_t *IKEEP,
                  const int64_t *ICNTL) {
  ma27Print("\n\n Entering ma27bd() n=%lld nz=%lld la=%lld liw=%lld nsteps=%lld u=%e\n",
            (long long)n, (long long)nz, (long long)la, (long long)liw, (long long)nsteps, u);
  if (nz >= 1) {
    ma27Print("matrix non-zeros\n");
    int64_t shown = ICNTL[2] >= 2 ? nz : std::min<int64_t>(nz, 6);
    for (int64_t k = 0; k < shown; ++k) ma27Print("%e %d %d\n", A[k], IRN[k], ICN[k]);
  }
  if (n < 1) return;
  int64_t k = ICNTL[2] >= 2 ? n : std::min<int64_t>(n, 9);
  ma27Print("ikeep(.,1)");
  for (int64_t i = 0; i < k; ++i) ma27Print(" %lld", (long long)IKEEP[i]);
  ma27Print("\n");
  int64_t m = std::min(k, nsteps);
  if (m >= 1) {
    ma27Print("ikeep(.,2)");
    for (int64_t i = 0; i < m; ++i) ma27Print(" %lld", (long long)IKEEP[n + i]);
    ma27Print("\n");
    ma27Print("ikeep(.,3)");
    for (int64_t i = 0; i < m; ++i) ma27Print(" %lld", (long long)IKEEP[2 * n + i]);
    ma27Print("\n");
  }
}

}  // namespace

void MA27BD(const int64_t *N, const int64_t *NZ, const int32_t *IRN, const int32_t *ICN, double *A,
            const int64_t *LA, int64_t *IW, const int64_t *LIW, const int64_t *IKEEP,
            const int64_t *NSTEPS, int64_t *MAXFRT, int64_t *IW1, int64_t *ICNTL,
            const double *CNTL, int64_t *INFO, QBX_context *ctx, int sysIndex) {
  const int64_t n = *N, nz = *NZ, la = *LA, liw = *LIW, nsteps = *NSTEPS;
  const bool diag = ICNTL[2] >= 1 && ICNTL[1] >= 1;
  INFO[0] = 0;
  ICNTL[29] = 0;  // growth is only ever in progress inside one call
  if (diag) printBdEntry(n, nz, la, liw, nsteps, CNTL[0], A, IRN, ICN, IKEEP, ICNTL);
  auto error = [&](int64_t code) {
    INFO[0] = code;
    if (ICNTL[0] > 0) ma27Print("**** ERROR return from ma27bd() **** INFO(1)=%lld\n", (long long)code);
  };
  if (n < 1 || n > ICNTL[3]) {
    error(-1);
    if (ICNTL[0] > 0) ma27Print("VALUE OF N OUT OF RANGE ... = %lld\n", (long long)n);
    return;
  }
  if (nz < 0) {
    error(-2);
    if (ICNTL[0] > 0) ma27Print("VALUE OF NZ OUT OF RANGE .. = %lld\n", (long long)nz);
    return;
  }
  if (liw < nz) {
    error(-3);
    INFO[1] = nz;
    if (ICNTL[0] > 0)
      ma27Print("LIW TOO SMALL, MUST BE INCREASED FROM %lld TO AT LEAST %lld\n", (long long)liw,
                (long long)nz);
    return;
  }
  if (la < n + nz) {
    error(-4);
    INFO[1] = n + nz;
    if (ICNTL[0] > 0)
      ma27Print("LA TOO SMALL, MUST BE INCREASED FROM %lld TO AT LEAST %lld\n", (long long)la,
                (long long)(n + nz));
    return;
  }
  if (nsteps < 1 || nsteps > n) {
    error(-7);
    if (ICNTL[0] > 0) ma27Print("NSTEPS is out of range\n");
    return;
  }
  // The analysis data must describe a valid tree: a pivot order that is a permutation and
  // steps eliminating N variables in all. Anything else would address outside the arrays.
  {
    for (int64_t i = 0; i < n; ++i) IW1[i] = 0;
    bool valid = true;
    for (int64_t i = 0; i < n && valid; ++i) {
      int64_t p = IKEEP[i];
      if (p < 1 || p > n || IW1[p - 1] != 0)
        valid = false;
      else
        IW1[p - 1] = 1;
    }
    int64_t total = 0;
    for (int64_t s = 0; s < nsteps && valid; ++s) {
      if (IKEEP[n + s] < 0 || IKEEP[2 * n + s] < 0 || IKEEP[n + s] > n) valid = false;
      total += IKEEP[n + s];
    }
    if (!valid || total != n) {
      error(-7);
      if (ICNTL[0] > 0) ma27Print("NSTEPS is out of range\n");
      return;
    }
  }
  INFO[1] = 0;
  const int64_t nnz = sortEntries(n, nz, A, la, IRN, ICN, IW, liw, IKEEP, IW1, ICNTL, INFO);
  if (nnz < 0) {
    IW[0] = MA27_NO_FACTORS_MARK;
    if (ICNTL[0] > 0) {
      ma27Print("**** ERROR return from ma27bd() **** INFO(1)=%lld\n", (long long)INFO[0]);
      if (INFO[0] == -3)
        ma27Print("LIW TOO SMALL, MUST BE INCREASED FROM %lld TO AT LEAST %lld\n", (long long)liw,
                  (long long)INFO[1]);
      else
        ma27Print("LA TOO SMALL, MUST BE INCREASED FROM %lld TO AT LEAST %lld\n", (long long)la,
                  (long long)INFO[1]);
    }
    return;
  }

  FactorState st{};
  st.n = n;
  st.a = A;
  st.la = la;
  st.iw = IW;
  st.liw = liw;
  st.ctx = ctx;
  st.ICNTL = ICNTL;
  st.INFO = INFO;
  st.sysIndex = -1;
  if (ctx != nullptr && sysIndex >= 1 && sysIndex <= LDL_NUM_SYSTEMS) {
    const LDL_ma27Arrays &sys = ctx->ldl.sys[sysIndex - 1].ma27;
    if (sys.A == A && sys.IW == IW && sys.LA == la && sys.LIW == liw) st.sysIndex = sysIndex - 1;
  }
  const bool ok = factorFronts(st, nnz, IKEEP, nsteps, IW1, CNTL);
  *MAXFRT = st.maxfrt;
  INFO[11] = st.ncmpbr;
  INFO[12] = st.ncmpbi;
  INFO[13] = st.ntwo;
  INFO[14] = st.nneg;
  ICNTL[29] = 0;
  if (!ok) {
    INFO[8] = INFO[9] = 0;
    st.IW(1) = MA27_NO_FACTORS_MARK;
    if ((INFO[0] == -3 || INFO[0] == -4) && ICNTL[0] > 0) {
      ma27Print("**** ERROR return from ma27bd() **** INFO(1)=%lld\n", (long long)INFO[0]);
      ma27Print("%s TOO SMALL, MUST BE INCREASED FROM %lld TO AT LEAST %lld\n",
                INFO[0] == -3 ? "LIW" : "LA", (long long)(INFO[0] == -3 ? st.liw : st.la),
                (long long)INFO[1]);
    }
    return;
  }
  st.IW(1) = st.ntwo > 0 ? -st.nblk : st.nblk;
  INFO[8] = st.fa - 1;
  INFO[9] = st.blockPos - 1;
  if (st.npivTotal < n) {
    INFO[0] = 3;
    INFO[1] = st.npivTotal;
    if (ICNTL[2] >= 1)
      ma27Print("*** warning message from ma27b() ***\ninfo(1) = %lld matrix is singular rank=%lld ",
                (long long)INFO[0], (long long)INFO[1]);
  }
  if (diag) {
    ma27Print(
        "\n LEAVING MA27BD WITH MAXFRT=%lld INFO(1)=%lld NRLBDU=%lld NIRBDU=%lld NCMPBR=%lld "
        "NCMPBI=%lld NTWO=%lld IERROR=%lld\n",
        (long long)st.maxfrt, (long long)INFO[0], (long long)INFO[8], (long long)INFO[9],
        (long long)INFO[11], (long long)INFO[12], (long long)INFO[13], (long long)INFO[1]);
    ma27PrintBlocks(st.a, st.iw, ICNTL[2], false);
  }
}
