// Shared set-up of the CG-step tests: a hand-built barrier layout (the KKT fixture's small
// problem), the barrier work vectors the CG step uses, a dense Hessian chosen by the test and
// applied through the projected CG's product hook, and dense LAPACK oracles.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "barrier/cg_projection.h"
#include "barrier/kkt_fixture.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/projected_cg.h"
#include "context/timers.h"
#include "linalg/dense_qr.h"
#include "barrier/precond_projection.h"

namespace cgtest {

using kkttest::Problem;

// Projection kinds exercised.
enum Kind { KIND_AUG = 0, KIND_QR = 1, KIND_PRECOND = 2 };

// Holds a context together with the storage its barrier iterate points into. The constructor
// installs the problem and wires the work vectors, prepare() factors one kind of projection, and
// args() followed by run() drives the projected CG with the test's own Hessian. The dense oracles
// work from H and J alone, so they check the solver without sharing its factorizations. The
// context keeps raw pointers to the vectors and to out, so an object has to stay where it was
// built.
struct CgRun {
  QBX_context *ctx = nullptr;
  kkttest::LayoutStore store;
  Problem prob;
  std::string out;
  int nP = 0, nD = 0;
  std::vector<double> H;  // dense nP x nP row-major, applied by hessVec
  std::vector<double> J;  // dense nD x nP row-major from the Jacobian list
  std::vector<double> rowNorms, grad, tStep, tWork, hessD, hessV, gradPlusHv, normalStep, newton;
  std::vector<double> primalWork, dualWork2, kktWork, nsWork, stepDL, resid;
  // dense QR arrays (linsolver 3)
  std::vector<double> qrA, qrQ, qrWork;
  std::vector<int> qrPiv;
  int hvCalls = 0;
  int failHvAt = 0;  // the product of this call number fails (0: never)

  explicit CgRun(const Problem &p) : prob(p) {
    EXPECT_EQ(QB_new(&ctx), 0);
    // Solver output is appended to out instead of being printed; the user pointer carries the
    // address of that string into the capture-free callback.
    QB_set_puts_callback(
        ctx, [](const char *s, void *u) { *static_cast<std::string *>(u) += s; return 0; }, &out);
    kkttest::install(ctx, p, store);
    startTimer(ctx->timerRecord, QBX_TIMER_SOLVE);
    startCpuTimer(ctx->timerRecord, QBX_CPU_TIMER_SOLVE);
    BAR_iterate &b = ctx->barIterate;
    nP = b.nPrimal;
    nD = b.nDual;
    J.assign((size_t)nD * nP, 0.0);
    // Adding instead of assigning lets several list entries at the same position sum up, as is
    // usual for triplet matrices.
    for (int64_t t = 0; t < b.nnzBarJac; ++t) J[(size_t)b.jacRow[t] * nP + b.jacCol[t]] += b.jacValues[t];
    rowNorms.assign(nD, 0.0);
    for (int i = 0; i < nD; ++i) {
      double s = 0;
      for (int k = 0; k < nP; ++k) s += J[(size_t)i * nP + k] * J[(size_t)i * nP + k];
      rowNorms[i] = std::sqrt(s);
    }
    // A positive definite default Hessian: diagonal 1.5 + 0.25 i with a weak chain coupling.
    H.assign((size_t)nP * nP, 0.0);
    for (int i = 0; i < nP; ++i) {
      // The smallest gap between a diagonal entry and its off-diagonal sum is in row 1, 1.75 - 0.6
      // = 1.15, so by Gershgorin the eigenvalues stay at or above 1.15 and the matrix is positive
      // definite.
      H[(size_t)i * nP + i] = 1.5 + 0.25 * i;
      if (i + 1 < nP) H[(size_t)i * nP + i + 1] = H[(size_t)(i + 1) * nP + i] = -0.3;
    }
    tStep.assign(nP, 0.0);
    tWork.assign(nP, 0.0);
    hessD.assign(nP, 0.0);
    hessV.assign(nP, 0.0);
    gradPlusHv.assign(nP, 0.0);
    normalStep.assign(nP, 0.0);
    newton.assign(nP, 0.0);
    grad.assign(nP, 0.0);
    // The work arrays are blocks of equal slices: six of length nP here, five of length nD next,
    // then four of length nP + nD and four of length nP.
    primalWork.assign((size_t)6 * nP, 0.0);
    dualWork2.assign((size_t)5 * nD, 0.0);
    kktWork.assign((size_t)4 * (nP + nD), 0.0);
    nsWork.assign((size_t)4 * nP, 0.0);
    stepDL.assign(nD, 0.0);
    resid.assign(nD, 0.0);
    // From here on the iterate holds raw pointers into these vectors. They must not be resized
    // afterwards, since a reallocation would leave the pointers dangling; writing entries in place
    // is fine.
    b.jacRowNorms = rowNorms.data();
    b.tangentialStep = tStep.data();
    b.tangentialWork = tWork.data();
    b.hessD = hessD.data();
    b.hessV = hessV.data();
    b.gradPlusHv = gradPlusHv.data();
    b.normalStep = normalStep.data();
    b.normalNewtonStep = newton.data();
    b.barGrad = grad.data();
    b.primalWork = primalWork.data();
    b.dualWork2 = dualWork2.data();
    b.kktWork = kktWork.data();
    b.normalStepWork = nsWork.data();
    b.stepDL = stepDL.data();
    b.barResid = resid.data();
    b.boundaryFraction = 0.995;
    b.trustRadius = 1.0;
    ctx->workingAlgorithm = 2;
    ctx->cg_stoptol = 1e-12;
  }
  ~CgRun() {
    // The solver structures are released first, while the iterate still has its arrays. Both calls
    // are made whatever kind was prepared.
    runProtected(ctx, [&] {
      freeaug(ctx);
      freePrecondProjection(ctx);
      return 0;
    });
    BAR_iterate &b = ctx->barIterate;
    // These arrays belong to the vectors of this object, so the pointers are cleared before the
    // layout is uninstalled and the context freed.
    b.jacRowNorms = b.tangentialStep = b.tangentialWork = b.hessD = b.hessV = b.gradPlusHv = nullptr;
    b.normalStep = b.normalNewtonStep = b.barGrad = b.primalWork = b.dualWork2 = b.kktWork = nullptr;
    b.normalStepWork = b.stepDL = b.barResid = nullptr;
    b.qrMatrixA = b.qrMatrixQ = b.qrWork = nullptr;
    b.qrPivotWork = nullptr;
    b.qrR = b.qrY = b.qrZ = nullptr;
    b.qrPivots = nullptr;
    kkttest::uninstall(ctx);
    QB_free(&ctx);
  }

  // Prepares the projection of the given kind at the current iterate.
  void prepare(Kind kind) {
    BAR_iterate &b = ctx->barIterate;
    if (kind == KIND_AUG) {
      BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_AUG];
      s.formKind = 0;
      s.solverCode = BAR_LINSOLVER_MA57;
      s.needsAnalysis = 1;
      ctx->workingLinsolver = 5;
      // The start value 99 differs from success, so the check below also fails if the
      // factorization was never reached.
      int fr = 99;
      ASSERT_EQ(runProtected(ctx, [&] {
                  allocaug(ctx);
                  analyzeaug(ctx);
                  fr = factoraug(ctx);
                  return 0;
                }),
                0);
      ASSERT_EQ(fr, 0);
    } else if (kind == KIND_QR) {
      ctx->workingLinsolver = 3;
      // The pivot and work arrays are sized by the larger dimension, so they fit whichever of nP
      // and nD is greater.
      const int mx = nP > nD ? nP : nD;
      qrA.assign((size_t)nP * nD, 0.0);
      // Constraint i fills the stretch starting at i * nP, so in column-major order this is the
      // transposed Jacobian, nP by nD with leading dimension nP.
      for (int64_t t = 0; t < b.nnzBarJac; ++t) qrA[(size_t)b.jacRow[t] * nP + b.jacCol[t]] += b.jacValues[t];
      qrQ.assign((size_t)nP * nP, 0.0);
      qrWork.assign((size_t)66 * mx + 64, 0.0);
      // Two integer slices of length mx. The double array is split likewise into mx entries and a
      // workspace of 65 * mx + 64, which add up to the 66 * mx + 64 allocated above.
      qrPiv.assign((size_t)2 * mx, 0);
      b.qrMatrixA = qrA.data();
      b.qrMatrixQ = qrQ.data();
      b.qrWork = qrWork.data();
      b.qrPivotWork = qrPiv.data();
      int rank = 0;
      ASSERT_EQ(runProtected(ctx, [&] {
                  factorJacobianQR(1e-12, ctx, nP, nD, b.qrMatrixA, b.qrMatrixQ, nP, b.qrPivotWork,
                                   b.qrPivotWork + mx, b.qrWork, &rank, b.qrWork + mx, 65 * mx + 64);
                  return 0;
                }),
                0);
      b.qrRank = rank;
      // The factor R overwrites the input matrix. The first rank columns of Q span the range of
      // the transposed Jacobian, and the columns behind them span the null space of the Jacobian.
      b.qrR = b.qrMatrixA;
      b.qrY = b.qrMatrixQ;
      b.qrZ = b.qrMatrixQ + (size_t)rank * nP;
      b.qrPivots = b.qrPivotWork;
    } else {
      ctx->workingLinsolver = 5;
      ctx->cg_precond = 1;
      ctx->cg_pmem = nP;
      int st = 99;
      ASSERT_EQ(runProtected(ctx, [&] {
                  st = setupPrecondProjection(ctx);
                  // The factorization runs only after a successful set-up, so st reports the first
                  // step that failed.
                  if (st == 0) st = factorPrecondProjection(ctx);
                  return 0;
                }),
                0);
      ASSERT_EQ(st, 0);
    }
  }

  // The product hook is static and finds its run through the user pointer. Calls are counted from
  // 1, so failHvAt = 3 fails the third product alone; a failing call returns 1 and leaves hv
  // unwritten.
  static int hessVecHook(QBX_context *, void *user, const double *v, double *hv) {
    CgRun &r = *static_cast<CgRun *>(user);
    r.hvCalls += 1;
    if (r.failHvAt > 0 && r.hvCalls == r.failHvAt) return 1;
    for (int i = 0; i < r.nP; ++i) {
      double s = 0;
      for (int k = 0; k < r.nP; ++k) s += r.H[(size_t)i * r.nP + k] * v[k];
      hv[i] = s;
    }
    return 0;
  }

  // The barrier's arguments with the test's Hessian.
  PCG_args args(double radiusSq) {
    PCG_args a;
    // The barrier's own defaults are filled in first and the product hook is replaced afterwards;
    // the other order would lose the test's Hessian.
    initBarrierPcgArgs(ctx, &a, radiusSq);
    a.hessVec = hessVecHook;
    a.hessUser = this;
    return a;
  }

  // A return of 99 means that projectedCG never finished, because rc is assigned only when it
  // returns normally.
  int run(PCG_args &a) {
    int rc = 99;
    EXPECT_EQ(runProtected(ctx, [&] {
                rc = projectedCG(ctx, &a);
                return 0;
              }),
              0);
    return rc;
  }

  // ---- dense oracles
  std::vector<double> Hv(const std::vector<double> &v) const {
    std::vector<double> y(nP, 0.0);
    for (int i = 0; i < nP; ++i)
      for (int k = 0; k < nP; ++k) y[i] += H[(size_t)i * nP + k] * v[k];
    return y;
  }
  std::vector<double> Jv(const double *v) const {
    std::vector<double> y(nD, 0.0);
    for (int i = 0; i < nD; ++i)
      for (int k = 0; k < nP; ++k) y[i] += J[(size_t)i * nP + k] * v[k];
    return y;
  }
  std::vector<double> JTv(const double *w) const {
    std::vector<double> y(nP, 0.0);
    for (int i = 0; i < nD; ++i)
      for (int k = 0; k < nP; ++k) y[k] += J[(size_t)i * nP + k] * w[i];
    return y;
  }
  // Minimiser of bᵀt + ½tᵀHt subject to J t = 0 from the dense KKT system.
  std::vector<double> eqpSolution(const double *bvec) const {
    const int N = nP + nD;
    std::vector<double> K((size_t)N * N, 0.0), rhs(N, 0.0);
    for (int i = 0; i < nP; ++i)
      for (int k = 0; k < nP; ++k) K[(size_t)k * N + i] = H[(size_t)i * nP + k];
    for (int i = 0; i < nD; ++i)
      for (int k = 0; k < nP; ++k) {
        // The Jacobian goes below the Hessian block and its transpose to the right of it, and the
        // lower right block stays zero. The system is solvable only if the rows of J are
        // independent and H is definite on their null space.
        K[(size_t)(nP + i) * N + k] = J[(size_t)i * nP + k];
        K[(size_t)k * N + nP + i] = J[(size_t)i * nP + k];
      }
    for (int i = 0; i < nP; ++i) rhs[i] = -bvec[i];
    std::vector<double> sol = kkttest::denseSolve(K, rhs);
    // The solution holds the step followed by the multipliers; shrinking the vector keeps the
    // step.
    sol.resize(nP);
    return sol;
  }
  // (I − Jᵀ(JJᵀ)⁻¹J) v.
  std::vector<double> nullProject(const std::vector<double> &v) const {
    std::vector<double> JJt((size_t)nD * nD, 0.0);
    for (int i = 0; i < nD; ++i)
      for (int j = 0; j < nD; ++j)
        for (int k = 0; k < nP; ++k) JJt[(size_t)j * nD + i] += J[(size_t)i * nP + k] * J[(size_t)j * nP + k];
    // Solves (J Jᵀ) w = J v, so that Jᵀw is the part of v in the row space of J; taking it away
    // leaves a vector that J maps to zero. The rows of J must be independent.
    std::vector<double> w = kkttest::denseSolve(JJt, Jv(v.data()));
    std::vector<double> out = v, jt = JTv(w.data());
    for (int i = 0; i < nP; ++i) out[i] -= jt[i];
    return out;
  }
  double model(const double *bvec, const std::vector<double> &t) const {
    std::vector<double> ht = Hv(t);
    double q = 0;
    for (int i = 0; i < nP; ++i) q += bvec[i] * t[i] + 0.5 * t[i] * ht[i];
    return q;
  }
};

inline double norm(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}
// The loop runs over the length of a, so b must be at least as long.
inline double maxDiff(const std::vector<double> &a, const std::vector<double> &b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::fmax(d, std::fabs(a[i] - b[i]));
  return d;
}

}  // namespace cgtest
