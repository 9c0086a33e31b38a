// Native second-order cones in the barrier's KKT system, arrow form and dense form, through the
// solvers: structure counts, the assembled matrix against the condensed dense system, the
// inertia against LAPACK eigenvalues, and the step against a dense solve of the full
// primal-dual system in which each cone's slacks carry the inverse of its squared scaling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "barrier/kkt_fixture.h"

using namespace kkttest;

namespace {

struct Ctx {
  QBX_context *ctx = QBX_new();
  ~Ctx() { QBX_free(&ctx); }
};

// The small problem with native cones of the given sizes appended after its inequality rows.
// Each cone row has two Jacobian entries; the scaling points lie inside their cones.
Problem coneProblem(const std::vector<int> &sizes) {
  Problem p = smallProblem();
  p.coneSize = sizes;
  const int msoc = p.msoc();
  for (int q = 0; q < msoc; ++q) {
    const int row = p.mE + p.mI + q;
    p.aRow.push_back(row);
    p.aCol.push_back(q % p.n);
    p.aVal.push_back(1.0 + 0.1 * q);
    p.aRow.push_back(row);
    p.aCol.push_back((q + 2) % p.n);
    p.aVal.push_back(-0.4 + 0.05 * q);
  }
  for (int c = 0; c < p.nCones(); ++c)
    for (int k = 0; k < sizes[c]; ++k) p.coneW.push_back(k == 0 ? 1.5 + 0.2 * c : 0.3 * std::sin(1.0 + k + c));
  p.lambda.clear();
  for (int i = 0; i < p.mFull(); ++i) p.lambda.push_back(0.2 + 0.3 * ((i * 3) % 7));
  return p;
}

struct ConeRun {
  int rc = 0;
  int64_t order = 0, nnz = 0, negEig = -1, expected = -2;
  int32_t status = 0;
  std::vector<int64_t> rowLen;   // entries per stored row
  std::vector<double> assembled; // the stored matrix, dense symmetric (column-major)
  std::vector<double> sol;       // (dx, ds, -dual step) in the full layout
};

ConeRun runCones(QBX_context *ctx, const Problem &p, int code, int kind, bool arrow, const std::vector<double> &rhs,
                 DenseHost *host) {
  LayoutStore st;
  install(ctx, p, st);
  ctx->soConeData.coneArrowForm = arrow ? 1 : 0;
  const int N = p.nFull() + p.mFull();
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_KKT];
  if (host != nullptr) {
    ctx->linsolverCallback = denseHostRoutine;
    ctx->linsolverUserParams = host;
  }
  ctx->workingLinsolver = code == BAR_LINSOLVER_CALLBACK ? BAR_LINSOLVER_MA57 : code;
  s.solverCode = code;
  s.formKind = kind;
  ConeRun out;
  std::vector<double> work(rhs), primal(p.nFull()), dual(p.mFull()), w1(4 * N), w2(4 * N), w3(4 * N);
  out.rc = runProtected(ctx, [&]() {
    barrierKKTalloc(ctx);
    barrierKKTanalyze(ctx);
    barrierKKTform(ctx, 1);
    // the matrix as stored, before any factorization touches the values
    const int64_t n = s.order;
    out.order = n;
    out.nnz = s.nnz;
    out.assembled.assign((size_t)(n * n), 0.0);
    out.rowLen.assign((size_t)n, 0);
    for (int64_t i = 0; i < n; ++i) {
      out.rowLen[i] = s.rowStart[i + 1] - s.rowStart[i];
      for (int64_t q = s.rowStart[i] - 1; q < s.rowStart[i + 1] - 1; ++q) {
        const int64_t j = (code == BAR_LINSOLVER_PARDISO ? s.colIndex64[q] : s.colIndex[q]) - 1;
        out.assembled[(size_t)(j * n + i)] += s.values[q];
        if (j != i) out.assembled[(size_t)(i * n + j)] += s.values[q];
      }
    }
    out.expected = barrierKKTexpectedNegEig(ctx);
    barrierKKTfactor(ctx, out.expected);
    barrierKKTsolve(ctx, nullptr, primal.data(), dual.data(), work.data(), w1.data(), w2.data(), w3.data(), 0, 0);
    return 0;
  });
  out.negEig = ls.kktNegEigCount;
  out.status = ls.kktFactorStatus;
  out.sol.assign(N, 0.0);
  for (int i = 0; i < p.nFull(); ++i) out.sol[i] = primal[i];
  for (int r = 0; r < p.mFull(); ++r) out.sol[p.nFull() + r] = -dual[r];
  runProtected(ctx, [&]() {
    barrierKKTfree(ctx);
    return 0;
  });
  ctx->linsolverCallback = nullptr;
  uninstall(ctx);
  return out;
}

// Schur complement of the dense symmetric K (order N) onto the indices `keep` (in that order),
// eliminating every other index: K_kk - K_ke K_ee^-1 K_ek.
std::vector<double> schur(const std::vector<double> &K, int N, const std::vector<int> &keep) {
  std::vector<char> kept(N, 0);
  for (int i : keep) kept[i] = 1;
  std::vector<int> elim;
  for (int i = 0; i < N; ++i)
    if (!kept[i]) elim.push_back(i);
  const int nk = (int)keep.size(), ne = (int)elim.size();
  std::vector<double> S((size_t)nk * nk);
  for (int b = 0; b < nk; ++b)
    for (int a = 0; a < nk; ++a) S[(size_t)b * nk + a] = K[(size_t)keep[b] * N + keep[a]];
  if (ne == 0) return S;
  std::vector<double> Kee((size_t)ne * ne), X((size_t)ne * nk);
  for (int b = 0; b < ne; ++b)
    for (int a = 0; a < ne; ++a) Kee[(size_t)b * ne + a] = K[(size_t)elim[b] * N + elim[a]];
  for (int b = 0; b < nk; ++b)
    for (int a = 0; a < ne; ++a) X[(size_t)b * ne + a] = K[(size_t)keep[b] * N + elim[a]];
  std::vector<int> piv(ne);
  int info = 0;
  dgesv_(&ne, &nk, Kee.data(), &ne, piv.data(), X.data(), &ne, &info);
  EXPECT_EQ(info, 0);
  for (int b = 0; b < nk; ++b)
    for (int a = 0; a < nk; ++a) {
      double sum = 0.0;
      for (int e = 0; e < ne; ++e) sum += K[(size_t)keep[a] * N + elim[e]] * X[(size_t)b * ne + e];
      S[(size_t)b * nk + a] -= sum;
    }
  return S;
}

double maxDiff(const std::vector<double> &a, const std::vector<double> &b) {
  double m = 0.0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

const int kCodes[] = {BAR_LINSOLVER_MA27, BAR_LINSOLVER_MA57, BAR_LINSOLVER_PARDISO,
                      BAR_LINSOLVER_MA97, BAR_LINSOLVER_MA86, BAR_LINSOLVER_CALLBACK};

}  // namespace

TEST(BarrierKktCones, ArrowAndDenseConesMatchTheDenseSystemThroughEverySolver) {
  const std::vector<std::vector<int>> coneSets = {{1}, {3, 1}, {2, 4}};
  for (const std::vector<int> &sizes : coneSets) {
    const Problem p = coneProblem(sizes);
    const int nF = p.nFull(), N = nF + p.mFull();
    const std::vector<double> K = denseFull(p, 0.0);
    ASSERT_EQ(denseNegEig(K, N), p.mFull()) << "the test problem itself must have the barrier inertia";
    const std::vector<double> rhs = testRhs(N, 5);
    const std::vector<double> ref = denseSolve(K, rhs);
    int nodiag = 0;
    {
      std::vector<int> hasDiag(p.n, 0);
      for (size_t t = 0; t < p.hRow.size(); ++t)
        if (p.hRow[t] == p.hCol[t]) hasDiag[p.hRow[t]] = 1;
      for (int v = 0; v < p.n; ++v) nodiag += hasDiag[v] == 0;
    }
    const int64_t nnzJ = (int64_t)p.aRow.size() + p.mB() + p.mI + p.msoc() + p.mB();
    for (int kind : {1, 2})
      for (bool arrow : {false, true}) {
        // rows the condensed system keeps, in stored order, as indices of the full system
        std::vector<int> keep;
        for (int v = 0; v < p.n; ++v) keep.push_back(v);
        const int keptDual = p.mFull() - (kind == 2 ? p.mB() : 0);
        for (int r = 0; r < keptDual; ++r) keep.push_back(nF + r);
        const std::vector<double> condensed = schur(K, N, keep);
        const int nk = (int)keep.size();
        int64_t nnzCone = 0;
        for (int k : sizes) nnzCone += arrow ? 3 + 2 * k : k * (k + 1) / 2;
        const int64_t wantNnz = nodiag + (int64_t)p.hRow.size() + nnzJ - (p.msoc() - nnzCone) + p.mE -
                                (kind == 2 ? 2 * p.mB() : 0);
        const int64_t wantOrder = nk + (arrow ? 2 * p.nCones() : 0);
        for (int code : kCodes) {
          SCOPED_TRACE("cones " + std::to_string(sizes.size()) + " first size " + std::to_string(sizes[0]) +
                       " kind " + std::to_string(kind) + " arrow " + std::to_string(arrow) + " code " +
                       std::to_string(code));
          Ctx h;
          DenseHost host;
          ConeRun o = runCones(h.ctx, p, code, kind, arrow, rhs, code == BAR_LINSOLVER_CALLBACK ? &host : nullptr);
          ASSERT_EQ(o.rc, 0);
          EXPECT_EQ(o.status, 0);
          ASSERT_EQ(o.order, wantOrder);
          EXPECT_EQ(o.nnz, wantNnz);
          // cone rows: arrow form head 3 entries, others 2, each arrow row 1; dense form the
          // upper triangle of the block
          for (int c = 0; c < p.nCones(); ++c)
            for (int q = 0; q < sizes[c]; ++q) {
              const int row = p.n + p.mE + p.mI + p.coneFirst(c) + q;
              EXPECT_EQ(o.rowLen[row], arrow ? (q == 0 ? 3 : 2) : sizes[c] - q) << "cone " << c << " entry " << q;
            }
          if (arrow) {
            for (int64_t i = o.order - 2 * p.nCones(); i < o.order; ++i) EXPECT_EQ(o.rowLen[i], 1) << "arrow row " << i;
          }
          // the stored matrix, with the arrow rows eliminated, is the condensed full system
          std::vector<int> rows;
          for (int i = 0; i < nk; ++i) rows.push_back(i);
          const std::vector<double> stored = schur(o.assembled, (int)o.order, rows);
          EXPECT_LT(maxDiff(stored, condensed), 1e-12);
          // inertia of the stored matrix: one negative eigenvalue per kept dual row, and one
          // more per cone in the arrow form (its two arrow rows add one of each sign)
          const int neg = denseNegEig(o.assembled, (int)o.order);
          EXPECT_EQ(neg, keptDual + (arrow ? p.nCones() : 0));
          EXPECT_EQ(o.expected, neg);
          EXPECT_EQ(o.negEig, neg);
          EXPECT_LT(maxDiff(o.sol, ref), 1e-10);
        }
      }
  }
}

// y = P(w) x cone by cone, P = gamma*R + 2 w w^T, against the dense product.
void SOConeMultiplyToP2Inv(QBX_context *ctx, const double *x, double *y);

TEST(BarrierKktCones, ConeScalingProductIsTheDenseSquaredScaling) {
  const Problem p = coneProblem({3, 1, 4});
  Ctx h;
  LayoutStore st;
  install(h.ctx, p, st);
  const int msoc = p.msoc();
  std::vector<double> x(msoc), y(msoc, 0.0), want(msoc, 0.0);
  for (int q = 0; q < msoc; ++q) x[q] = std::cos(0.9 * q + 0.2);
  SOConeMultiplyToP2Inv(h.ctx, x.data(), y.data());
  for (int c = 0; c < p.nCones(); ++c) {
    const int k = p.coneSize[c], at = p.coneFirst(c);
    const std::vector<double> P = coneScaling(p, c);
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j) want[at + i] += P[(size_t)j * k + i] * x[at + j];
  }
  uninstall(h.ctx);
  EXPECT_LT(maxDiff(y, want), 1e-14);
}
