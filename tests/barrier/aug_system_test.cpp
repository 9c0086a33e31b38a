// The barrier's AUG system on hand-built layouts: every form kind through every solver against
// a dense LAPACK solve of the full augmented matrix assembled here from the problem data; the
// refinement rules through a host routine whose errors are controlled; the regularised retry of
// a singular matrix; the kind switch; and what happens without constraint rows.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "barrier/kkt_fixture.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/debug_files.h"
#include "context/memory.h"
#include "sparse_ldl/ldl_storage.h"
#include "sparse_ldl/ma57.h"

namespace {

using kkttest::Problem;

// The full augmented matrix [I Jᵀ; J 0] of the problem (column-major), built from its data.
std::vector<double> denseAug(const Problem &p) {
  const int nF = p.nFull(), N = nF + p.mFull();
  std::vector<double> K((size_t)N * N, 0.0);
  auto add = [&](int i, int j, double v) {
    K[(size_t)j * N + i] += v;
    if (i != j) K[(size_t)i * N + j] += v;
  };
  for (int i = 0; i < nF; ++i) add(i, i, 1.0);
  for (size_t t = 0; t < p.aRow.size(); ++t) add(p.aCol[t], nF + p.aRow[t], p.aVal[t]);
  for (int j = 0; j < p.mB(); ++j) add(p.bVar[j], nF + p.mE + p.mI + j, p.bSign[j]);
  for (int o = 0; o < p.mI + p.mB(); ++o) add(p.n + o, nF + p.mE + o, -p.slack[o]);
  return K;
}

// chainProblem(120) with its first inequality row made dense: too long to be eliminated in
// kind 3, so that kind keeps an inequality row beside the eliminated ones.
// A random sparse layout: a Hessian with some variables lacking a diagonal entry, equality rows
// of full rank (each has its own leading column), sparse inequality rows, one- and two-sided
// bounds, and positive slacks and multipliers.
Problem randomProblem(unsigned seed) {
  std::mt19937 gen(seed);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); };
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  Problem p;
  p.n = pick(6, 24);
  p.mE = pick(1, p.n / 3);
  p.mI = pick(0, p.n / 2);
  for (int i = 0; i < p.n; ++i) {
    if (pick(0, 4) != 0) {
      p.hRow.push_back(i);
      p.hCol.push_back(i);
      p.hVal.push_back(uni(0.5, 3.0));
    }
    for (int j = i + 1; j < p.n; ++j) {
      if (uni(0.0, 1.0) < 0.15) {
        p.hRow.push_back(i);
        p.hCol.push_back(j);
        p.hVal.push_back(uni(-1.0, 1.0));
      }
    }
  }
  for (int r = 0; r < p.mE; ++r) {
    const int lead = (r * p.n) / p.mE;  // distinct leading columns give full row rank
    for (int j = lead; j < p.n; ++j) {
      if (j == lead || uni(0.0, 1.0) < 0.2) {
        p.aRow.push_back(r);
        p.aCol.push_back(j);
        p.aVal.push_back(j == lead ? uni(1.0, 2.0) : uni(-0.5, 0.5));
      }
    }
  }
  for (int r = 0; r < p.mI; ++r) {
    std::vector<char> used(static_cast<size_t>(p.n), 0);
    const int k = pick(1, 3);
    for (int t = 0; t < k; ++t) {
      const int j = pick(0, p.n - 1);
      if (used[static_cast<size_t>(j)]) continue;
      used[static_cast<size_t>(j)] = 1;
      p.aRow.push_back(p.mE + r);
      p.aCol.push_back(j);
      p.aVal.push_back(uni(-2.0, 2.0));
    }
  }
  for (int j = 0; j < p.n; ++j) {
    const int kind = pick(0, 3);  // none, lower, upper, both
    if (kind == 1 || kind == 3) p.bVar.push_back(j), p.bSign.push_back(1.0);
    if (kind == 2 || kind == 3) p.bVar.push_back(j), p.bSign.push_back(-1.0);
  }
  for (int i = 0; i < p.mI + p.mB(); ++i) p.slack.push_back(uni(0.1, 2.0));
  for (int i = 0; i < p.mFull(); ++i) p.lambda.push_back(uni(0.1, 2.0));
  return p;
}

Problem denseRowProblem() {
  Problem p = kkttest::chainProblem(120);
  const int row = p.mE;
  std::vector<int> present(p.n, 0);
  for (size_t t = 0; t < p.aRow.size(); ++t)
    if (p.aRow[t] == row) present[p.aCol[t]] = 1;
  for (int j = 0; j < p.n; ++j)
    if (!present[j]) {
      p.aRow.push_back(row);
      p.aCol.push_back(j);
      p.aVal.push_back(0.01 * ((j * 13) % 7) - 0.03);
    }
  return p;
}

struct AugRun {
  QBX_context *ctx = nullptr;
  kkttest::LayoutStore store;
  kkttest::DenseHost host;
  std::string out;
  FILE *summary = nullptr;
  fpdebugIP files{};

  AugRun(const Problem &p, int kind, int code) {
    EXPECT_EQ(QB_new(&ctx), 0);
    QB_set_puts_callback(
        ctx, [](const char *s, void *u) { *static_cast<std::string *>(u) += s; return 0; }, &out);
    kkttest::install(ctx, p, store);
    BAR_linsysState &ls = ctx->barLinsys;
    BAR_linsys &s = ls.sys[BAR_SYS_AUG];
    s.formKind = kind;
    s.solverCode = code;
    s.needsAnalysis = 1;
    ctx->workingLinsolver = code == BAR_LINSOLVER_CALLBACK ? 5 : code;
    if (code == BAR_LINSOLVER_CALLBACK) QB_set_linsolver_callback(ctx, kkttest::denseHostRoutine, &host);
  }
  ~AugRun() {
    runProtected(ctx, [&] {
      freeaug(ctx);
      barrierKKTfreeElimination(ctx);
      return 0;
    });
    ctx->ipDebugFiles = nullptr;
    if (summary != nullptr) fclose(summary);
    kkttest::uninstall(ctx);
    QB_free(&ctx);
  }
  void debugToFile() {
    summary = tmpfile();
    files.files[QBX_IPDBG_SUMMARY] = summary;
    ctx->ipDebugFiles = &files;
    ctx->debug = 1;
    ctx->outlev = 1;
  }
  std::string summaryText() {
    std::string s;
    if (summary == nullptr) return s;
    fflush(summary);
    rewind(summary);
    char buf[512];
    while (fgets(buf, sizeof buf, summary) != nullptr) s += buf;
    return s;
  }
  // Start-up, then one factorisation.
  int setupAndFactor(int *factorResult) {
    return runProtected(ctx, [&] {
      if (ctx->barLinsys.sys[BAR_SYS_AUG].formKind == 3) barrierKKTsetupElimination(ctx);
      allocaug(ctx);
      analyzeaug(ctx);
      *factorResult = factoraug(ctx);
      return 0;
    });
  }
  // Solves for the full right-hand side rhs (nFull + mFull); returns [outX; outL].
  std::vector<double> solve(const std::vector<double> &rhs, int steps) {
    const BAR_iterate &b = ctx->barIterate;
    const int nF = b.nPrimal, mF = b.nDual;
    std::vector<double> out(nF + mF, 0.0), w1(nF + mF), w2(nF + mF), w3(nF + mF), w4(nF + mF);
    int rc = runProtected(ctx, [&] {
      solveaug(ctx, out.data(), out.data() + nF, rhs.data(), rhs.data() + nF, w1.data(), w2.data(), w3.data(),
               w4.data(), steps);
      return 0;
    });
    EXPECT_EQ(rc, 0);
    return out;
  }
};

double relErr(const std::vector<double> &a, const std::vector<double> &b) {
  double d = 0.0, s = 1.0;
  for (size_t i = 0; i < a.size(); ++i) {
    d = std::max(d, std::fabs(a[i] - b[i]));
    s = std::max(s, std::fabs(b[i]));
  }
  return d / s;
}

TEST(BarrierAug, EveryKindAndSolverMatchesTheDenseAugmentedSystem) {
  struct Named {
    const char *name;
    Problem p;
  };
  std::vector<Named> problems = {{"small", kkttest::smallProblem()},
                                 {"chain", kkttest::chainProblem(16)},
                                 {"dense row", denseRowProblem()},
                                 {"random 1", randomProblem(1)},
                                 {"random 2", randomProblem(2)},
                                 {"random 3", randomProblem(3)},
                                 {"random 4", randomProblem(4)}};
  const int codes[] = {BAR_LINSOLVER_MA27, BAR_LINSOLVER_MA57, BAR_LINSOLVER_PARDISO, BAR_LINSOLVER_MA97,
                       BAR_LINSOLVER_MA86, BAR_LINSOLVER_CALLBACK};
  for (const Named &np : problems) {
    const Problem &p = np.p;
    const int N = p.nFull() + p.mFull();
    std::vector<double> K = denseAug(p);
    for (int seed : {1, 2}) {
      std::vector<double> rhs = kkttest::testRhs(N, seed);
      std::vector<double> exact = kkttest::denseSolve(K, rhs);
      for (int kind = 0; kind <= 3; ++kind) {
        for (int code : codes) {
          AugRun run(p, kind, code);
          int fr = 99;
          ASSERT_EQ(run.setupAndFactor(&fr), 0) << np.name << " kind " << kind << " code " << code << run.out;
          ASSERT_EQ(fr, 0) << np.name << " kind " << kind << " code " << code;
          if (kind == 3 && std::string(np.name) == "dense row") {
            EXPECT_EQ(run.ctx->barIterate.elimRowFlag[p.mE], 0) << "the dense row stays";
            EXPECT_EQ(run.ctx->barIterate.elimRowFlag[p.mE + 1], 1);
          }
          for (int steps : {0, 5}) {
            std::vector<double> got = run.solve(rhs, steps);
            EXPECT_LT(relErr(got, exact), 1e-10)
                << np.name << " kind " << kind << " code " << code << " steps " << steps << " seed " << seed;
          }
          EXPECT_EQ(run.ctx->barLinsys.augPoorRefinement, 0);
        }
      }
    }
  }
}

TEST(BarrierAug, PardisoRowsAreSortedWithTheirPermutation) {
  Problem p = kkttest::smallProblem();
  for (int kind = 0; kind <= 3; ++kind) {
    AugRun run(p, kind, BAR_LINSOLVER_PARDISO);
    int fr = 0;
    ASSERT_EQ(run.setupAndFactor(&fr), 0);
    const BAR_linsys &s = run.ctx->barLinsys.sys[BAR_SYS_AUG];
    for (int i = 0; i < s.order; ++i) {
      const int64_t at = s.rowStart[i] - 1, len = s.rowStart[i + 1] - s.rowStart[i];
      std::vector<int> seen(len, 0);
      for (int64_t t = 0; t < len; ++t) {
        if (t > 0) {
          EXPECT_LT(s.colIndex64[at + t - 1], s.colIndex64[at + t]) << "row " << i;
        }
        EXPECT_GT(s.colIndex64[at + t], i) << "upper triangle, 1-based";
        ASSERT_GE(s.sortPerm[at + t], 0);
        ASSERT_LT(s.sortPerm[at + t], len);
        seen[s.sortPerm[at + t]] += 1;
      }
      for (int64_t t = 0; t < len; ++t) EXPECT_EQ(seen[t], 1) << "row " << i;
    }
    EXPECT_EQ(s.rowStart[s.order], s.nnz + 1);
  }
}

// Host routine that solves exactly and then adds a chosen error: call p (from 1) returns
// A⁻¹v + t_p·nb·d/‖A d‖, so the relative residual after pass p is exactly t_p.
struct NoisyHost {
  kkttest::DenseHost dense;
  std::vector<double> t;
  int calls = 0;
  double nb = 1.0;
  std::vector<double> lastReturned;
};

int noisyHostRoutine(QBX_context *ctx, QB_linsolver_request *req, QB_linsolver_result *res, void *user) {
  NoisyHost &h = *static_cast<NoisyHost *>(user);
  int rc = kkttest::denseHostRoutine(ctx, req, res, &h.dense);
  if (req->phase != 3 || rc != 0) return rc;
  const int n = req->n;
  if (h.calls == 0) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += req->rhs[i] * req->rhs[i];
    h.nb = std::max(1.0, std::sqrt(s));
  }
  std::vector<double> d(n), Ad(n, 0.0);
  for (int i = 0; i < n; ++i) d[i] = std::cos(0.7 * i + 0.3);
  // A d with the stored upper triangle (the host kept the dense matrix's LU only, so rebuild).
  for (int i = 0; i < n; ++i)
    for (int64_t q = req->rowStart[i]; q < req->rowStart[i + 1]; ++q) {
      int j = req->colIndex[q];
      Ad[i] += req->values[q] * d[j];
      if (j != i) Ad[j] += req->values[q] * d[i];
    }
  double nAd = 0.0;
  for (double v : Ad) nAd += v * v;
  nAd = std::sqrt(nAd);
  double tp = h.calls < (int)h.t.size() ? h.t[h.calls] : 0.0;
  for (int i = 0; i < n; ++i) res->solution[i] += tp * h.nb * d[i] / nAd;
  h.calls += 1;
  return 0;
}

TEST(BarrierAug, RefinementKeepsTheBestSolutionAndFlagsPoorKindTwoSystems) {
  Problem p = kkttest::smallProblem();
  const int N = p.nFull() + p.mFull();
  std::vector<double> rhs = kkttest::testRhs(N, 3);
  std::vector<double> exact = kkttest::denseSolve(denseAug(p), rhs);
  struct Case {
    std::vector<double> t;
    int steps;
    int expectedCalls;
    int expectedFlag;
    double returnedError;  // relative residual of the solution returned
  } cases[] = {
      {{1e-3, 5e-4, 1e-7}, 5, 3, 1, 1e-7},
      {{1e-3, 1e-5, 1e-7}, 5, 3, 0, 1e-7},
      {{1e-3, 1e-2, 1e-1}, 2, 3, 1, 1e-3},
      {{1e-7}, 5, 1, 0, 1e-7},
      {{1e-3}, 0, 1, 0, 1e-3},
  };
  for (const Case &c : cases) {
    NoisyHost host;
    host.t = c.t;
    AugRun run(p, 2, BAR_LINSOLVER_CALLBACK);
    QB_set_linsolver_callback(run.ctx, noisyHostRoutine, &host);
    int fr = 0;
    ASSERT_EQ(run.setupAndFactor(&fr), 0);
    std::vector<double> got = run.solve(rhs, c.steps);
    EXPECT_EQ(host.calls, c.expectedCalls) << c.t[0] << " steps " << c.steps;
    EXPECT_EQ(run.ctx->barLinsys.augPoorRefinement, c.expectedFlag) << c.t.size() << " steps " << c.steps;
    // The error of the returned solution is of the size of the pass that was kept.
    double e = relErr(got, exact);
    EXPECT_GT(e, 0.05 * c.returnedError);
    EXPECT_LT(e, 50.0 * c.returnedError);
  }
}

// Two equal equality rows: [I Jᵀ; J 0] is singular.
Problem dependentRowsProblem() {
  Problem p;
  p.n = 3;
  p.mE = 2;
  p.mI = 1;
  p.aRow = {0, 0, 1, 1, 2, 2};
  p.aCol = {0, 1, 0, 1, 1, 2};
  p.aVal = {1.0, 2.0, 1.0, 2.0, 1.0, -1.0};
  p.bVar = {2};
  p.bSign = {1.0};
  p.slack = {0.7, 1.2};
  p.lambda = {0.1, 0.1, 0.5, 0.6};
  return p;
}

TEST(BarrierAug, SingularMatrixIsReformedWithRegularisationInTheSameCall) {
  for (int code : {BAR_LINSOLVER_MA27, BAR_LINSOLVER_MA57, BAR_LINSOLVER_PARDISO}) {
    Problem p = dependentRowsProblem();
    AugRun run(p, 1, code);
    run.debugToFile();
    run.ctx->barIterate.feasError = 1e-2;
    run.ctx->barIterate.optError = 1e-3;
    int fr = 99;
    ASSERT_EQ(run.setupAndFactor(&fr), 0) << code;
    EXPECT_EQ(fr, 0) << code;
    const BAR_linsysState &ls = run.ctx->barLinsys;
    EXPECT_EQ(ls.regularize_aug, 1) << code;
    EXPECT_GT(ls.sys[BAR_SYS_AUG].regValue, 0.0) << code;
    EXPECT_LE(ls.sys[BAR_SYS_AUG].regValue, 1e-8) << code;
    EXPECT_EQ(run.ctx->augFactorCount, 2) << code;
    std::string text = run.summaryText();
    EXPECT_NE(text.find("*** Singular AUG matrix: pivot = "), std::string::npos) << code << text;
    EXPECT_NE(text.find(", regularize_aug = 1\n"), std::string::npos) << code << text;
    // The regularised system is solvable: a consistent right-hand side (from a known solution)
    // is reproduced in its constraint rows.
    const int nF = p.nFull(), N = nF + p.mFull();
    std::vector<double> sol(N);
    for (int i = 0; i < N; ++i) sol[i] = 0.3 * (i + 1);
    sol[nF + 1] = 0.0;  // the twin row's multiplier
    std::vector<double> K = denseAug(p), rhs(N, 0.0);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) rhs[i] += K[(size_t)j * N + i] * sol[j];
    std::vector<double> got = run.solve(rhs, 5);
    for (int i = 0; i < nF; ++i) EXPECT_NEAR(got[i], sol[i], 1e-6) << "primal " << i << " code " << code;
  }
}

TEST(BarrierAug, NothingIsFactoredWithoutConstraintRows) {
  Problem p;
  p.n = 3;
  p.hRow = {0};
  p.hCol = {0};
  p.hVal = {1.0};
  for (int code : {BAR_LINSOLVER_MA27, BAR_LINSOLVER_MA57, BAR_LINSOLVER_PARDISO}) {
    AugRun run(p, 1, code);
    run.debugToFile();
    int fr = 99;
    ASSERT_EQ(run.setupAndFactor(&fr), 0);
    EXPECT_EQ(fr, 0);
    EXPECT_EQ(run.ctx->augFactorCount, 0);
    EXPECT_EQ(run.ctx->augAnalyzeCount, 0);
    EXPECT_EQ(run.ctx->barLinsys.sys[BAR_SYS_AUG].order, 3) << "still sized";
  }
}

TEST(BarrierAug, PoorRefinementSwitchesKindTwoToKindOne) {
  Problem p = kkttest::smallProblem();
  AugRun run(p, 2, BAR_LINSOLVER_MA57);
  run.debugToFile();
  int fr = 0;
  ASSERT_EQ(run.setupAndFactor(&fr), 0);
  EXPECT_EQ(run.ctx->barLinsys.sys[BAR_SYS_AUG].order, p.n + p.mFull() - p.mB());
  run.ctx->barLinsys.cgProjectionTrouble = 1;
  ASSERT_EQ(runProtected(run.ctx, [&] { return factoraug(run.ctx); }), 0);
  const BAR_linsysState &ls = run.ctx->barLinsys;
  EXPECT_EQ(ls.sys[BAR_SYS_AUG].formKind, 1);
  EXPECT_EQ(ls.sys[BAR_SYS_AUG].order, p.n + p.mFull());
  EXPECT_EQ(ls.cgProjectionTrouble, 0);
  EXPECT_EQ(ls.augPoorRefinement, 0);
  EXPECT_NE(run.summaryText().find("***Updated AUG linear system...\n"), std::string::npos);
  const int N = p.nFull() + p.mFull();
  std::vector<double> rhs = kkttest::testRhs(N, 5);
  EXPECT_LT(relErr(run.solve(rhs, 0), kkttest::denseSolve(denseAug(p), rhs)), 1e-10);
}

TEST(BarrierAug, ZeroBoundSlackGivesTheCappedWeight) {
  Problem p = kkttest::smallProblem();
  AugRun run(p, 2, BAR_LINSOLVER_MA27);
  // bound row 1's slack entry (the list's last entries are the bound rows' slacks)
  BAR_iterate &b = run.ctx->barIterate;
  b.jacValues[b.nnzBarJac - p.mB() + 1] = 0.0;
  int fr = 0;
  ASSERT_EQ(run.setupAndFactor(&fr), 0);
  const BAR_linsys &s = run.ctx->barLinsys.sys[BAR_SYS_AUG];
  EXPECT_EQ(s.elimWeight[1], 1e20);
  EXPECT_GE(s.values[s.rowStart[p.bVar[1]] - 1], 1e20);
}

// A problem whose only rows are bounds gives a diagonal kind-2 AUG (1 plus the bound weights),
// which the MA57 form factors and solves in closed form. Every solve must give the bits of an
// MA57 analysis, factorization and solve of the same matrix (made here on another system).
TEST(BarrierAug, DiagonalBoundOnlyAugSolvesAsTheMa57Factorization) {
  struct Case {
    const char *name;
    int n;
    unsigned seed;
    double slackLo, slackHi;
    bool zeroSlack;  // one bound slack 0: the capped weight 1e20
  };
  const Case cases[] = {
      {"small mixed bounds", 7, 1u, 0.1, 2.0, false},
      {"tiny slacks, huge weights", 300, 2u, 1e-9, 1e-6, false},
      {"large slacks, weights near 0", 300, 3u, 1e3, 1e6, false},
      {"wide range with a zero slack", 2000, 4u, 1e-8, 1e4, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 gen(c.seed);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); };
    Problem p;
    p.n = c.n;
    for (int j = 0; j < p.n; ++j) {
      p.hRow.push_back(j), p.hCol.push_back(j), p.hVal.push_back(1.0);
      const int kind = j % 4;  // none, lower, upper, both
      if (kind == 1 || kind == 3) p.bVar.push_back(j), p.bSign.push_back(1.0);
      if (kind == 2 || kind == 3) p.bVar.push_back(j), p.bSign.push_back(-1.0);
    }
    for (int i = 0; i < p.mB(); ++i) p.slack.push_back(std::exp(uni(std::log(c.slackLo), std::log(c.slackHi))));
    for (int i = 0; i < p.mFull(); ++i) p.lambda.push_back(uni(0.1, 2.0));
    AugRun run(p, 2, BAR_LINSOLVER_MA57);
    QBX_context *ctx = run.ctx;
    BAR_iterate &b = ctx->barIterate;
    if (c.zeroSlack) b.jacValues[b.nnzBarJac - p.mB()] = 0.0;
    int fr = -1;
    ASSERT_EQ(run.setupAndFactor(&fr), 0);
    ASSERT_EQ(fr, 0);
    const BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_AUG];
    ASSERT_EQ(s.nnz, s.order);
    // the closed form ran: the AUG's own MA57 system was never analysed
    EXPECT_EQ(ctx->ldl.sys[LDL_SYS_BARRIER_AUG].ma57.N, 0);

    // The general path on the KKT system's MA57 storage, with the AUG's controls.
    const int ref = LDL_SYS_BARRIER_KKT;
    const int64_t n = s.order;
    std::vector<int32_t> irn(s.rowIndex, s.rowIndex + s.nnz), jcn(s.colIndex, s.colIndex + s.nnz);
    std::vector<double> vals(s.values, s.values + s.nnz);
    const int nF = b.nPrimal, mF = b.nDual;
    for (int t = 0; t < 3; ++t) {
      std::vector<double> rhs(nF + mF);
      for (double &v : rhs) v = uni(-1.0, 1.0) * std::exp(uni(-20.0, 20.0));
      if (t == 2) rhs[0] = -0.0;
      const std::vector<double> fast = run.solve(rhs, 0);
      std::vector<double> y(n + mF + nF), outRef(nF + mF, 0.0);
      ASSERT_EQ(runProtected(ctx, [&] {
                  if (t == 0) {
                    ma57SetCallerControls(ctx, ref, ctx->linsolver_pivottol, 0);
                    memcpy(ctx->ldl.sys[ref].ICNTL, ctx->ldl.sys[LDL_SYS_BARRIER_AUG].ICNTL,
                           sizeof ctx->ldl.sys[ref].ICNTL);
                    memcpy(ctx->ldl.sys[ref].CNTL, ctx->ldl.sys[LDL_SYS_BARRIER_AUG].CNTL,
                           sizeof ctx->ldl.sys[ref].CNTL);
                    EXPECT_GE(ma57AnalysePattern(ctx, ref, n, s.nnz, irn.data(), jcn.data()), 0);
                    ctx->negPivotLimit = static_cast<int32_t>(n + 1);
                    EXPECT_EQ(ma57FactorValues(ctx, ref, vals.data()), 0);
                  }
                  reduceaugrhs(ctx, rhs.data(), rhs.data() + nF, y.data());
                  EXPECT_EQ(ma57SolveSystem(ctx, ref, 1, 1, y.data()), 0);
                  expandaugsol(ctx, y.data(), rhs.data(), rhs.data() + nF, outRef.data(), outRef.data() + nF);
                  return 0;
                }),
                0);
      ASSERT_EQ(fast.size(), outRef.size());
      EXPECT_EQ(memcmp(fast.data(), outRef.data(), sizeof(double) * fast.size()), 0) << "solve " << t;
    }
    runProtected(ctx, [&] {
      freeLdlSystemArrays(ctx, ref);
      return 0;
    });
  }
}

TEST(BarrierAug, FailedFactorisationIsReportedAndLeavesNoSolution) {
  // A factorisation that finds no analysis to work from fails: the failure reaches the caller,
  // the barrier's note that the AUG is factored is cleared, and a solve gives zeros instead of
  // reading factors that do not exist.
  for (int code : {BAR_LINSOLVER_MA27, BAR_LINSOLVER_MA57}) {
    Problem p = kkttest::smallProblem();
    AugRun run(p, 1, code);
    run.ctx->barLinsys.augFactorCurrent = 1;
    int fr = 0;
    ASSERT_EQ(runProtected(run.ctx, [&] {
                allocaug(run.ctx);
                analyzeaug(run.ctx);
                run.ctx->barLinsys.sys[BAR_SYS_AUG].needsAnalysis = 0;  // as if analysed
                fr = factoraug(run.ctx);
                return 0;
              }),
              0)
        << code;
    EXPECT_LT(fr, 0) << code;
    EXPECT_EQ(run.ctx->barLinsys.augFactorStatus, fr) << code;
    EXPECT_EQ(run.ctx->barLinsys.augFactorCurrent, 0) << code;
    EXPECT_EQ(run.ctx->barLinsys.augFactored, 0) << code;
    const int N = p.nFull() + p.mFull();
    std::vector<double> got = run.solve(kkttest::testRhs(N, 1), 3);
    for (double v : got) EXPECT_TRUE(std::isfinite(v)) << code;
  }
}

}  // namespace

namespace {

TEST(BarrierAug, LinearProgramStartsWithoutPivotingAndSwitchesItOn) {
  // The MA57 form of an LP's AUG starts without pivoting (ICNTL(7) = 3) and with δ ≥ 1e-15. An
  // equality row without entries leaves the pivot -δ, below the small-pivot threshold: the
  // same call turns threshold pivoting on, analyses again and reports the switch.
  Problem p = kkttest::smallProblem();
  p.mE = 2;
  for (int &r : p.aRow)
    if (r >= 1) r += 1;
  p.lambda.insert(p.lambda.begin() + 1, 0.0);
  AugRun run(p, 1, BAR_LINSOLVER_MA57);
  run.debugToFile();
  run.ctx->isLP = 1;
  run.ctx->barIterate.feasError = 1.0;  // small-pivot threshold min(1e-8 * 1, 1e-12)
  int fr = 99;
  ASSERT_EQ(run.setupAndFactor(&fr), 0);
  EXPECT_EQ(fr, 0);
  const LDL_system &ldl = run.ctx->ldl.sys[LDL_SYS_BARRIER_AUG];
  EXPECT_EQ(ldl.ICNTL[6], 1);
  EXPECT_GE(ldl.CNTL[0], 1e-15);
  EXPECT_GE(run.ctx->barLinsys.sys[BAR_SYS_AUG].regValue, 1e-15) << "no pivoting puts a floor on the regularisation";
  EXPECT_EQ(run.ctx->augAnalyzeCount, 2);
  EXPECT_NE(run.summaryText().find("Enable pivoting for AA: # of sign changes="), std::string::npos)
      << run.summaryText();
  EXPECT_NE(run.summaryText().find(", status=-5, pivot="), std::string::npos) << run.summaryText();
}

TEST(BarrierAug, SharedKktStorageServesTheAugSolve) {
  Problem p = kkttest::smallProblem();
  const int N = p.nFull() + p.mFull();
  std::vector<double> rhs = kkttest::testRhs(N, 6);
  std::vector<double> exact = kkttest::denseSolve(denseAug(p), rhs);
  for (int code : {BAR_LINSOLVER_MA57, BAR_LINSOLVER_PARDISO}) {
    for (int kind : {1, 2}) {
      AugRun run(p, kind, code);
      BAR_linsysState &ls = run.ctx->barLinsys;
      ls.augSharesKkt = 1;
      ls.augUsesKkt = 1;
      ls.sys[BAR_SYS_KKT].solverCode = code;
      ls.sys[BAR_SYS_KKT].formKind = kind;
      ASSERT_EQ(runProtected(run.ctx, [&] {
                  allocaug(run.ctx);  // sized 0: the AUG has no storage of its own
                  barrierKKTalloc(run.ctx);
                  barrierKKTanalyze(run.ctx);
                  barrierKKTform(run.ctx, 1);
                  barrierKKTfactor(run.ctx, ls.sys[BAR_SYS_KKT].order + 1);
                  return 0;
                }),
                0);
      EXPECT_EQ(ls.sys[BAR_SYS_AUG].order, 0);
      std::vector<double> got = run.solve(rhs, 0);
      EXPECT_LT(relErr(got, exact), 1e-8) << "code " << code << " kind " << kind;
      runProtected(run.ctx, [&] {
        barrierKKTfree(run.ctx);
        return 0;
      });
    }
  }
}

TEST(BarrierAug, SharedStorageHoldingTheKktFactorIsFactoredAgainForTheAugSolve) {
  // A Direct step forms and factors the KKT matrix in the shared storage; a CG step at the
  // same point (after the Direct step was rejected) then solves with the AUG again.
  Problem p = kkttest::smallProblem();
  const int N = p.nFull() + p.mFull();
  std::vector<double> rhs = kkttest::testRhs(N, 6);
  std::vector<double> exact = kkttest::denseSolve(denseAug(p), rhs);
  for (int code : {BAR_LINSOLVER_MA57, BAR_LINSOLVER_MA27}) {
    for (int kind : {1, 2}) {
      SCOPED_TRACE("code " + std::to_string(code) + " kind " + std::to_string(kind));
      AugRun run(p, kind, code);
      BAR_linsysState &ls = run.ctx->barLinsys;
      ls.augSharesKkt = 1;
      ls.augUsesKkt = 1;
      ls.sys[BAR_SYS_KKT].solverCode = code;
      ls.sys[BAR_SYS_KKT].formKind = kind;
      ASSERT_EQ(runProtected(run.ctx, [&] {
                  allocaug(run.ctx);
                  barrierKKTalloc(run.ctx);
                  barrierKKTanalyze(run.ctx);
                  barrierKKTform(run.ctx, 1);
                  barrierKKTfactor(run.ctx, ls.sys[BAR_SYS_KKT].order + 1);
                  ls.augUsesKkt = 0;  // the Direct step's KKT factor replaces the AUG factor
                  barrierKKTform(run.ctx, 1);
                  barrierKKTfactor(run.ctx, ls.sys[BAR_SYS_KKT].order + 1);
                  return 0;
                }),
                0);
      std::vector<double> got = run.solve(rhs, 0);
      EXPECT_LT(relErr(got, exact), 1e-8);
      EXPECT_EQ(ls.augUsesKkt, 1);
      runProtected(run.ctx, [&] {
        barrierKKTfree(run.ctx);
        return 0;
      });
    }
  }
}

}  // namespace

namespace {

// A layout with every row group kinds 0 to 2 handle: equality, inequality (slack -s), cone
// (slack entry -1), fixed-variable and bound rows (slack -s); built here with its dense oracle.
struct FullLayout {
  int nx = 6, mE = 1, mI = 2, msoc = 2, mF = 1, mB = 2;
  std::vector<int32_t> row, col, colCount, boundVar;
  std::vector<double> val, x, lambda;
  int nfull() const { return nx + mI + msoc + mB; }
  int mfull() const { return mE + mI + msoc + mF + mB; }
  FullLayout() {
    auto add = [&](int r, int c, double v) {
      row.push_back(r);
      col.push_back(c);
      val.push_back(v);
    };
    // equality and inequality rows, then the cone map and the fixed-variable row
    add(0, 0, 1.0), add(0, 2, -2.0), add(0, 5, 0.5);
    add(1, 1, 1.5), add(1, 3, 1.0);
    add(2, 0, -1.0), add(2, 4, 2.0), add(2, 5, 1.0);
    add(3, 1, 0.7), add(3, 2, 0.3);
    add(4, 3, -0.4), add(4, 5, 1.1);
    add(5, 4, 1.0);  // fixed row (dual row G = mE + mI + msoc = 5)
    // bound rows on variables 0 and 3
    boundVar = {0, 3};
    add(6, 0, 1.0);
    add(7, 3, -1.0);
    x.assign(nfull(), 0.0);
    const double slacks[] = {0.6, 1.4};
    for (int i = 0; i < mI; ++i) {
      x[nx + i] = slacks[i];
      add(mE + i, nx + i, -slacks[i]);
    }
    for (int c = 0; c < msoc; ++c) add(mE + mI + c, nx + mI + c, -1.0);
    const double bslacks[] = {0.9, 0.35};
    for (int k = 0; k < mB; ++k) {
      x[nx + mI + msoc + k] = bslacks[k];
      add(mfull() - mB + k, nx + mI + msoc + k, -bslacks[k]);
    }
    colCount.assign(nfull(), 0);
    for (int c : col) colCount[c] += 1;
    lambda.assign(mfull(), 0.5);
  }
  void install(QBX_context *ctx) {
    BAR_iterate &b = ctx->barIterate;
    b.nBarVars = nx;
    b.nEqRows = mE;
    b.nIneqRows = mI;
    b.nFixedRows = mF;
    b.nBoundRows = mB;
    b.nSlacks = mI + mB;
    b.nPrimal = nfull();
    b.nDual = mfull();
    b.nnzBarJac = static_cast<int64_t>(val.size());
    b.jacRow = row.data();
    b.jacCol = col.data();
    b.jacValues = val.data();
    b.jacColCount = colCount.data();
    b.boundVarIdx = boundVar.data();
    b.nVarBounds = mB;
    b.barX = x.data();
    b.barLambda = lambda.data();
    ctx->soConeData.nConeEntries = msoc;
    ctx->workingHessopt = 1;
    ctx->workingAlgorithm = 2;
  }
  std::vector<double> dense() const {
    const int nF = nfull(), N = nF + mfull();
    std::vector<double> K((size_t)N * N, 0.0);
    for (int i = 0; i < nF; ++i) K[(size_t)i * N + i] = 1.0;
    for (size_t t = 0; t < val.size(); ++t) {
      int i = col[t], j = nF + row[t];
      K[(size_t)j * N + i] += val[t];
      K[(size_t)i * N + j] += val[t];
    }
    return K;
  }
};

TEST(BarrierAug, ConeAndFixedRowsAgreeAcrossKindsAndSolvers) {
  FullLayout lay;
  const int N = lay.nfull() + lay.mfull();
  std::vector<double> rhs = kkttest::testRhs(N, 8);
  std::vector<double> exact = kkttest::denseSolve(lay.dense(), rhs);
  const int codes[] = {BAR_LINSOLVER_MA27, BAR_LINSOLVER_MA57, BAR_LINSOLVER_PARDISO, BAR_LINSOLVER_MA97,
                       BAR_LINSOLVER_MA86, BAR_LINSOLVER_CALLBACK};
  for (int kind = 0; kind <= 2; ++kind) {
    for (int code : codes) {
      QBX_context *ctx = nullptr;
      ASSERT_EQ(QB_new(&ctx), 0);
      kkttest::DenseHost host;
      lay.install(ctx);
      BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_AUG];
      s.formKind = kind;
      s.solverCode = code;
      s.needsAnalysis = 1;
      ctx->workingLinsolver = code == BAR_LINSOLVER_CALLBACK ? 5 : code;
      if (code == BAR_LINSOLVER_CALLBACK) QB_set_linsolver_callback(ctx, kkttest::denseHostRoutine, &host);
      std::vector<double> out(N), w1(N), w2(N), w3(N), w4(N);
      int fr = 99;
      ASSERT_EQ(runProtected(ctx, [&] {
                  allocaug(ctx);
                  analyzeaug(ctx);
                  fr = factoraug(ctx);
                  solveaug(ctx, out.data(), out.data() + lay.nfull(), rhs.data(), rhs.data() + lay.nfull(), w1.data(),
                           w2.data(), w3.data(), w4.data(), 2);
                  freeaug(ctx);
                  return 0;
                }),
                0);
      EXPECT_EQ(fr, 0);
      EXPECT_LT(relErr(out, exact), 1e-10) << "kind " << kind << " code " << code;
      BAR_iterate &b = ctx->barIterate;
      b.jacRow = b.jacCol = nullptr;
      b.jacValues = nullptr;
      b.jacColCount = b.boundVarIdx = nullptr;
      b.barX = b.barLambda = nullptr;
      QB_free(&ctx);
    }
  }
}

}  // namespace

// A second factorisation of an unchanged AUG keeps the factor in hand: the solves with it are
// bit for bit those of a fresh factorisation. A changed value or pivot tolerance factors again.
TEST(BarrierAug, UnchangedMatrixKeepsItsFactorAndSolvesLikeAFreshOne) {
  struct Named {
    const char *name;
    Problem p;
  };
  std::vector<Named> problems = {{"chain", kkttest::chainProblem(16)},
                                 {"dense row", denseRowProblem()},
                                 {"random 1", randomProblem(1)},
                                 {"random 2", randomProblem(2)},
                                 {"random 3", randomProblem(3)}};
  auto factorAgain = [](AugRun &run) {
    int fr = 99;
    EXPECT_EQ(runProtected(run.ctx, [&] { return fr = factoraug(run.ctx); }), 0);
    return fr;
  };
  auto sameBits = [](const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  for (const Named &np : problems) {
    const Problem &p = np.p;
    const int N = p.nFull() + p.mFull();
    const std::vector<double> rhs = kkttest::testRhs(N, 7);
    for (int kind = 1; kind <= 2; ++kind) {
      for (int code : {BAR_LINSOLVER_MA27, BAR_LINSOLVER_MA57}) {
        SCOPED_TRACE(std::string(np.name) + " kind " + std::to_string(kind) + " code " + std::to_string(code));
        AugRun run(p, kind, code);
        run.ctx->barIterate.feasError = 1e-2;
        run.ctx->barIterate.optError = 1e-3;
        int fr = 99;
        ASSERT_EQ(run.setupAndFactor(&fr), 0);
        ASSERT_EQ(fr, 0);
        const BAR_augFactorRecord &rec = run.ctx->barLinsys.augRecord;
        const int64_t reuses = rec.reuses;
        const std::vector<double> first = run.solve(rhs, 0), firstRefined = run.solve(rhs, 5);

        // unchanged: kept, same solutions
        EXPECT_EQ(factorAgain(run), 0);
        EXPECT_EQ(rec.reuses, reuses + 1);
        EXPECT_EQ(run.ctx->barLinsys.augFactored, 1);
        EXPECT_TRUE(sameBits(run.solve(rhs, 0), first));
        EXPECT_TRUE(sameBits(run.solve(rhs, 5), firstRefined));

        // the same matrix factored afresh gives the same solutions
        run.ctx->barLinsys.augRecord.stamp = 0;
        EXPECT_EQ(factorAgain(run), 0);
        EXPECT_EQ(rec.reuses, reuses + 1);
        EXPECT_TRUE(sameBits(run.solve(rhs, 0), first));
        EXPECT_TRUE(sameBits(run.solve(rhs, 5), firstRefined));

        // a larger pivot tolerance (as the projections ask for) factors again
        run.ctx->ldl.sys[LDL_SYS_BARRIER_AUG].CNTL[0] = 0.5;
        EXPECT_EQ(factorAgain(run), 0);
        EXPECT_EQ(rec.reuses, reuses + 1);

        // regularised values (δ on the equality rows) factor again, and then are kept
        run.ctx->barLinsys.regularize_aug = 3;
        EXPECT_EQ(factorAgain(run), 0);
        EXPECT_GT(run.ctx->barLinsys.sys[BAR_SYS_AUG].regValue, 0.0);
        EXPECT_EQ(rec.reuses, reuses + 1);
        const std::vector<double> reg = run.solve(rhs, 0);
        EXPECT_FALSE(sameBits(reg, first));
        EXPECT_EQ(factorAgain(run), 0);
        EXPECT_EQ(rec.reuses, reuses + 2);
        EXPECT_TRUE(sameBits(run.solve(rhs, 0), reg));
      }
    }
  }
}

TEST(BarrierAug, ReleasedFactorIsComputedAgainOnDemandWithTheSameSolutions) {
  std::vector<Problem> problems = {kkttest::chainProblem(16), denseRowProblem(), randomProblem(1), randomProblem(2)};
  auto sameBits = [](const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  for (size_t k = 0; k < problems.size(); ++k) {
    const Problem &p = problems[k];
    const std::vector<double> rhs = kkttest::testRhs(p.nFull() + p.mFull(), 11);
    for (int kind = 1; kind <= 2; ++kind) {
      SCOPED_TRACE("problem " + std::to_string(k) + " kind " + std::to_string(kind));
      AugRun run(p, kind, BAR_LINSOLVER_MA57);
      run.ctx->barIterate.feasError = 1e-2;
      run.ctx->barIterate.optError = 1e-3;
      BAR_linsysState &ls = run.ctx->barLinsys;
      const LDL_ma57Arrays &f = run.ctx->ldl.sys[LDL_SYS_BARRIER_AUG].ma57;
      int fr = 99;
      ASSERT_EQ(run.setupAndFactor(&fr), 0);
      ASSERT_EQ(fr, 0);
      const std::vector<double> first = run.solve(rhs, 0), firstRefined = run.solve(rhs, 5);
      const int64_t *INFO = ldlSystemInfo(run.ctx, LDL_SYS_BARRIER_AUG);
      std::vector<int64_t> info(INFO, INFO + LDL_INFO_LEN);
      auto release = [&] {
        int r = -1;
        EXPECT_EQ(runProtected(run.ctx, [&] {
                    r = releaseaugfactor(run.ctx);
                    return 0;
                  }),
                  0);
        return r;
      };

      // a small factor is kept unless every size is released
      EXPECT_EQ(release(), 0);
      EXPECT_NE(f.FACT, nullptr);
      ls.augReleaseAnySize = 1;

      // released: the arrays are gone; a solve computes the factor again and solves alike
      ASSERT_EQ(release(), 1);
      EXPECT_EQ(f.FACT, nullptr);
      EXPECT_EQ(f.IFACT, nullptr);
      EXPECT_EQ(release(), 0);  // nothing left to release
      const int64_t restores = ls.augRestores;
      EXPECT_TRUE(sameBits(run.solve(rhs, 0), first));
      EXPECT_EQ(ls.augRestores, restores + 1);
      EXPECT_EQ(ls.augFactorReleased, 0);
      EXPECT_TRUE(sameBits(run.solve(rhs, 5), firstRefined));
      EXPECT_EQ(ls.augRestores, restores + 1);
      const int64_t *INFO2 = ldlSystemInfo(run.ctx, LDL_SYS_BARRIER_AUG);
      EXPECT_EQ(INFO2[9], info[9]);  // the factorization's own reports are those of the first one

      // released, then factored at the same matrix: the record keeps it (computed again once)
      const int64_t reuses = ls.augRecord.reuses;
      ASSERT_EQ(release(), 1);
      EXPECT_EQ(runProtected(run.ctx, [&] { return fr = factoraug(run.ctx); }), 0);
      EXPECT_EQ(ls.augRecord.reuses, reuses + 1);
      EXPECT_EQ(ls.augRestores, restores + 2);
      EXPECT_TRUE(sameBits(run.solve(rhs, 0), first));

      // released, then factored at other values: a fresh factorization in new arrays, no restore
      ASSERT_EQ(release(), 1);
      ls.regularize_aug = 3;
      EXPECT_EQ(runProtected(run.ctx, [&] { return fr = factoraug(run.ctx); }), 0);
      EXPECT_EQ(fr, 0);
      EXPECT_NE(f.FACT, nullptr);
      EXPECT_EQ(ls.augRestores, restores + 2);
      const std::vector<double> reg = run.solve(rhs, 0);
      EXPECT_FALSE(sameBits(reg, first));

      // a factorization that grew its arrays (changing its controls on the way) is computed
      // again through the same growth steps
      LDL_system &sys = run.ctx->ldl.sys[LDL_SYS_BARRIER_AUG];
      sys.ma57.LFACT = 10;  // the array is larger; this is what the factorization may use
      sys.ma57.LIFACT = 10;
      const int32_t retries = sys.ma57.retryCount;
      ls.augRecord.stamp = 0;
      EXPECT_EQ(runProtected(run.ctx, [&] { return fr = factoraug(run.ctx); }), 0);
      EXPECT_EQ(fr, 0);
      EXPECT_GE(sys.ma57.retryCount, retries + 2);
      EXPECT_GT(sys.ma57.LFACT, 10);
      const std::vector<double> grown = run.solve(rhs, 0);
      const int64_t lfact = sys.ma57.LFACT, lifact = sys.ma57.LIFACT;
      const int32_t grownRetries = sys.ma57.retryCount;
      std::vector<double> cntl(sys.CNTL, sys.CNTL + LDL_CNTL_LEN);
      sys.CNTL[0] = 0.25;  // a later change of the controls (the projections ask for larger pivots)
      ASSERT_EQ(release(), 1);
      EXPECT_TRUE(sameBits(run.solve(rhs, 0), grown));
      EXPECT_EQ(ls.augRestores, restores + 3);
      EXPECT_EQ(sys.ma57.LFACT, lfact);
      EXPECT_EQ(sys.ma57.LIFACT, lifact);
      EXPECT_EQ(sys.ma57.retryCount, grownRetries);
      EXPECT_EQ(sys.CNTL[0], 0.25);
      EXPECT_EQ(sys.CNTL[3], cntl[3]);

      // released and then freed with the rest of the AUG: nothing to restore, nothing leaks
      ASSERT_EQ(release(), 1);
      EXPECT_EQ(runProtected(run.ctx, [&] {
                  freeaug(run.ctx);
                  return 0;
                }),
                0);
      EXPECT_EQ(ls.augFactorReleased, 0);
    }
  }
}

// A long band of equality rows (x_j and x_j+1) with some lower bounds: an AUG of order above
// 10000, whose MA57-form analysis pairs the constraint rows with primal rows by their values.
Problem bandProblem(int n) {
  Problem p;
  p.n = n;
  p.mE = n - 1;
  for (int i = 0; i < n; ++i) {
    p.hRow.push_back(i);
    p.hCol.push_back(i);
    p.hVal.push_back(1.0);
  }
  for (int j = 0; j < p.mE; ++j) {
    p.aRow.push_back(j);
    p.aCol.push_back(j);
    p.aVal.push_back(0.8 + 0.1 * (j % 4));
    p.aRow.push_back(j);
    p.aCol.push_back(j + 1);
    p.aVal.push_back(-1.1 + 0.05 * (j % 3));
  }
  for (int j = 0; j < n; j += 3) {
    p.bVar.push_back(j);
    p.bSign.push_back(1.0);
  }
  for (int i = 0; i < p.mI + p.mB(); ++i) p.slack.push_back(0.2 + 0.3 * ((i * 7) % 5));
  for (int i = 0; i < p.mFull(); ++i) p.lambda.push_back(0.1 + 0.25 * ((i * 3) % 7));
  return p;
}

// With its factor released, the AUG gives back its structure and, when that analysis ran on
// the recorded values, its MA57-form analysis too; both are made again on the next use. A
// context that releases before every step follows one that never releases to the bit: the
// solves, the values and the regularisation, whether the next step keeps the recorded factor,
// factors new values on the rebuilt analysis, or analyses afresh.
TEST(BarrierAug, ReleasedStructureAndAnalysisComeBackAsIfNeverReleased) {
  enum Step { kSame, kNewValues, kRegularise, kPivotTolerance, kNewAnalysis, kRecordDropped };
  struct Script {
    const char *name;
    std::vector<Step> steps;
  };
  const std::vector<Script> scripts = {
      {"solves only", {}},
      {"same matrix twice", {kSame, kSame}},
      {"new values on the rebuilt analysis", {kNewValues, kSame, kNewValues}},
      {"regularised, then new values", {kRegularise, kNewValues}},
      {"larger pivots, then a new analysis", {kPivotTolerance, kNewAnalysis, kSame, kNewValues}},
      {"record dropped", {kRecordDropped, kNewValues}},
  };
  struct Named {
    const char *name;
    Problem p;
  };
  const std::vector<Named> problems = {{"chain", kkttest::chainProblem(16)},
                                       {"dense row", denseRowProblem()},
                                       {"random 1", randomProblem(1)},
                                       {"random 2", randomProblem(2)},
                                       {"band", bandProblem(6000)}};
  auto sameBits = [](const double *a, const double *b, int64_t n) {
    return n >= 0 && (n == 0 || memcmp(a, b, sizeof(double) * static_cast<size_t>(n)) == 0);
  };
  int analysesReleased = 0, analysesCompacted = 0;
  for (const Named &np : problems) {
    const Problem &p = np.p;
    const std::vector<double> rhs = kkttest::testRhs(p.nFull() + p.mFull(), 5);
    for (int kind = 0; kind <= 3; ++kind) {
      for (const Script &sc : scripts) {
        SCOPED_TRACE(std::string(np.name) + " kind " + std::to_string(kind) + ": " + sc.name);
        AugRun kept(p, kind, BAR_LINSOLVER_MA57), rel(p, kind, BAR_LINSOLVER_MA57);
        for (AugRun *run : {&kept, &rel}) {
          run->ctx->barIterate.feasError = 1e-2;
          run->ctx->barIterate.optError = 1e-3;
          int fr = 99;
          ASSERT_EQ(run->setupAndFactor(&fr), 0);
          ASSERT_EQ(fr, 0);
        }
        BAR_linsysState &ls = rel.ctx->barLinsys;
        const BAR_linsys &s = ls.sys[BAR_SYS_AUG], &sk = kept.ctx->barLinsys.sys[BAR_SYS_AUG];
        const LDL_ma57Arrays &f = rel.ctx->ldl.sys[LDL_SYS_BARRIER_AUG].ma57;
        ls.augReleaseAnySize = 1;
        auto release = [&] {
          const bool analysisAgain = ls.augRecord.analysisWithValues != 0;
          int r = -1;
          EXPECT_EQ(runProtected(rel.ctx, [&] { return r = releaseaugfactor(rel.ctx), 0; }), 0);
          ASSERT_EQ(r, 1);
          EXPECT_EQ(f.FACT, nullptr);
          EXPECT_EQ(ls.augStructureReleased, 1);
          EXPECT_EQ(s.values, nullptr);
          EXPECT_EQ(s.rowStart, nullptr);
          EXPECT_EQ(s.colIndex, nullptr);
          EXPECT_EQ(s.rowIndex, nullptr);
          EXPECT_EQ(s.rowFill, nullptr);
          EXPECT_EQ(ls.augAnalysisReleased, analysisAgain ? 1 : 0);
          if (analysisAgain) {
            EXPECT_EQ(f.KEEP, nullptr);
            EXPECT_EQ(f.IWORK, nullptr);
            ++analysesReleased;
          } else {
            EXPECT_GT(f.keepPackedLen, 0);  // held compacted: it ran on other values
            ++analysesCompacted;
          }
        };
        auto compare = [&](const char *after) {
          SCOPED_TRACE(after);
          for (int steps : {0, 5}) {
            const std::vector<double> a = kept.solve(rhs, steps), b = rel.solve(rhs, steps);
            EXPECT_TRUE(sameBits(a.data(), b.data(), static_cast<int64_t>(a.size())));
          }
          EXPECT_EQ(ls.augStructureReleased, 0);
          EXPECT_EQ(ls.augAnalysisReleased, 0);
          ASSERT_EQ(s.nnz, sk.nnz);
          EXPECT_TRUE(sameBits(s.values, sk.values, s.nnz));
          EXPECT_EQ(memcmp(&s.regValue, &sk.regValue, sizeof(double)), 0);
          EXPECT_EQ(ls.augFactored, kept.ctx->barLinsys.augFactored);
        };
        release();
        compare("the first solve");
        for (Step st : sc.steps) {
          release();
          for (AugRun *run : {&kept, &rel}) {
            QBX_context *c = run->ctx;
            switch (st) {
              case kSame: break;
              case kNewValues:
                // unevenly, so that a constraint row's largest entry may move to another column
                for (int64_t k = 0; k < c->barIterate.nnzBarJac; ++k)
                  c->barIterate.jacValues[k] *= 1.0 + 0.25 * static_cast<double>((k * 7) % 3);
                break;
              case kRegularise: c->barLinsys.regularize_aug = 3; break;
              case kPivotTolerance: c->ldl.sys[LDL_SYS_BARRIER_AUG].CNTL[0] = 0.5; break;
              case kNewAnalysis: c->barLinsys.sys[BAR_SYS_AUG].needsAnalysis = 1; break;
              case kRecordDropped: c->barLinsys.augRecord.stamp = 0; break;
            }
            int fr = 99;
            EXPECT_EQ(runProtected(c, [&] { return fr = factoraug(c), 0; }), 0);
            EXPECT_EQ(fr, 0);
          }
          EXPECT_EQ(ls.augRecord.reuses, kept.ctx->barLinsys.augRecord.reuses);
          compare("a step");
        }
      }
    }
  }
  // both ways of holding the idle analysis were taken
  EXPECT_GT(analysesReleased, 0);
  EXPECT_GT(analysesCompacted, 0);
}

// An allocation failure while a released structure, analysis or factor is made again ends the
// call with -503 and leaves nothing half made in use: the next factorization at the same
// matrix solves as a context that never released does.
TEST(BarrierAug, AllocationFailureWhileRebuildingLeavesAUsableSystem) {
  const Problem p = kkttest::chainProblem(16);
  const std::vector<double> rhs = kkttest::testRhs(p.nFull() + p.mFull(), 9);
  int failures = 0;
  for (int kind = 1; kind <= 3; kind += 2) {
    AugRun kept(p, kind, BAR_LINSOLVER_MA57);
    int fr = 99;
    ASSERT_EQ(kept.setupAndFactor(&fr), 0);
    const std::vector<double> want = kept.solve(rhs, 5);
    bool completed = false;
    for (int64_t k = 1; k < 200 && !completed; ++k) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " allocation " + std::to_string(k));
      AugRun rel(p, kind, BAR_LINSOLVER_MA57);
      ASSERT_EQ(rel.setupAndFactor(&fr), 0);
      QBX_context *c = rel.ctx;
      c->barLinsys.augReleaseAnySize = 1;
      ASSERT_EQ(runProtected(c, [&] { return releaseaugfactor(c), 0; }), 0);
      ASSERT_EQ(c->barLinsys.augAnalysisReleased, 1);
      const BAR_iterate &b = c->barIterate;
      std::vector<double> out(b.nPrimal + b.nDual), w1(out.size()), w2(out.size()), w3(out.size()),
          w4(out.size());
      c->allocCount = 0;
      c->allocFailAt = k;
      const int rc = runProtected(c, [&] {
        solveaug(c, out.data(), out.data() + b.nPrimal, rhs.data(), rhs.data() + b.nPrimal, w1.data(), w2.data(),
                 w3.data(), w4.data(), 5);
        return 0;
      });
      c->allocFailAt = 0;
      if (rc == 0) {
        completed = true;
        EXPECT_EQ(memcmp(out.data(), want.data(), sizeof(double) * want.size()), 0);
        continue;
      }
      EXPECT_EQ(rc, QB_RC_NO_MEMORY);
      ++failures;
      // a new call factors at the same matrix, then solves
      EXPECT_EQ(runProtected(c, [&] { return fr = factoraug(c), 0; }), 0);
      EXPECT_EQ(fr, 0);
      const std::vector<double> got = rel.solve(rhs, 5);
      EXPECT_EQ(memcmp(got.data(), want.data(), sizeof(double) * want.size()), 0);
    }
    EXPECT_TRUE(completed);
  }
  EXPECT_GT(failures, 5);  // failures inside the structure, the analysis and the factor
}
