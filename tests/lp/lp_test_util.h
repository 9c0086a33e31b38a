// Shared helpers of the LP back-end tests: a captured context whose QBX_lpmodel is filled with
// a plain LP (equality rows first, then ">=" rows), the fake CPLEX and Xpress libraries of
// tests/support/fakelp with their hooks, and the netlib models read through Clp's MPS reader.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <zlib.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <CoinMpsIO.hpp>

#include "context/context.h"
#include "context/context_fixture.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "lp/lp_backends.h"
#include "lp/lp_model.h"

namespace qbtest {

// An LP in the form the back ends take: min c'x, rows 0..mE-1 equal to rhs, the others >= rhs,
// column bounds (+-infinity as +-HUGE_VAL, replaced by the back end's infinity when loaded).
struct PlainLp {
  int n = 0, mE = 0, mI = 0;
  std::vector<int64_t> starts{0};
  std::vector<int32_t> rows;
  std::vector<double> values, obj, colLo, colUp, rhs;
  int m() const { return mE + mI; }
  void addColumn(double c, double lo, double up, std::vector<std::pair<int, double>> entries) {
    ++n;
    obj.push_back(c);
    colLo.push_back(lo);
    colUp.push_back(up);
    for (auto &e : entries) {
      rows.push_back(e.first);
      values.push_back(e.second);
    }
    starts.push_back(static_cast<int64_t>(rows.size()));
  }
};

inline double clampInf(double v, double inf) {
  if (v >= 1e30) return inf;
  if (v <= -1e30) return -inf;
  return v;
}

// Reads an MPS file through CoinMpsIO and rewrites it in plain form: equalities first, "<="
// rows negated, ranged rows split into two ">=" rows, free rows dropped. Returns false when the
// file cannot be read.
inline bool readPlainLp(const std::string &path, PlainLp *lp) {
  CoinMpsIO io;
  io.messageHandler()->setLogLevel(0);
  if (io.readMps(path.c_str(), "") != 0) return false;
  const int n = io.getNumCols(), m = io.getNumRows();
  const double *rl = io.getRowLower(), *ru = io.getRowUpper();
  const double inf = io.getInfinity();
  // Row pieces: (source row, sign, rhs)
  struct Piece { int row; double sign; double rhs; };
  std::vector<Piece> eq, ge;
  for (int i = 0; i < m; ++i) {
    const bool hasLo = rl[i] > -inf, hasUp = ru[i] < inf;
    if (hasLo && hasUp && rl[i] == ru[i]) eq.push_back({i, 1.0, rl[i]});
    else {
      if (hasLo) ge.push_back({i, 1.0, rl[i]});
      if (hasUp) ge.push_back({i, -1.0, -ru[i]});
    }
  }
  std::vector<std::vector<std::pair<int, double>>> pieceOf(static_cast<size_t>(m));
  int k = 0;
  for (auto &p : eq) pieceOf[p.row].push_back({k++, p.sign});
  for (auto &p : ge) pieceOf[p.row].push_back({k++, p.sign});
  lp->mE = static_cast<int>(eq.size());
  lp->mI = static_cast<int>(ge.size());
  for (auto &p : eq) lp->rhs.push_back(p.rhs);
  for (auto &p : ge) lp->rhs.push_back(p.rhs);
  const CoinPackedMatrix *a = io.getMatrixByCol();
  const double *cl = io.getColLower(), *cu = io.getColUpper(), *c = io.getObjCoefficients();
  for (int j = 0; j < n; ++j) {
    std::vector<std::pair<int, double>> entries;
    const CoinBigIndex b = a->getVectorStarts()[j];
    for (int t = 0; t < a->getVectorLengths()[j]; ++t) {
      const int r = a->getIndices()[b + t];
      const double v = a->getElements()[b + t];
      for (auto &pc : pieceOf[r]) entries.push_back({pc.first, pc.second * v});
    }
    lp->addColumn(c[j], cl[j] <= -inf ? -HUGE_VAL : cl[j], cu[j] >= inf ? HUGE_VAL : cu[j], entries);
  }
  return true;
}

// Decompresses a netlib model into a temporary file; empty when it is absent.
inline std::string unpackNetlib(const std::string &name) {
  const std::string src = "/work/shared/data/netlib/" + name + ".mps.gz";
  gzFile in = gzopen(src.c_str(), "rb");
  if (in == nullptr) return std::string();
  char tmpl[] = "/tmp/qb_lpnetlib_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) {
    gzclose(in);
    return std::string();
  }
  FILE *out = fdopen(fd, "wb");
  char buf[1 << 15];
  int got = 0;
  bool ok = out != nullptr;
  while (ok && (got = gzread(in, buf, sizeof buf)) > 0) ok = fwrite(buf, 1, (size_t)got, out) == (size_t)got;
  gzclose(in);
  if (out != nullptr) fclose(out);
  if (!ok || got < 0) {
    remove(tmpl);
    return std::string();
  }
  return tmpl;
}

inline std::string fakeLibPath(const char *name) {
  return std::string(QB_TEST_BINARY_DIR) + "/support/fakelp/lib" + name + ".so";
}

// A hook of a loaded fake library (the library stays loaded through the context).
template <class F>
F *fakeHook(const std::string &path, const char *name) {
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  F *f = reinterpret_cast<F *>(dlsym(h, name));
  dlclose(h);
  return f;
}

class LpBackendTest : public CapturedContextTest {
 protected:
  void SetUp() override {
    CapturedContextTest::SetUp();
    ctx->outlev = 1;
    startTimer(ctx->timerRecord, QBX_TIMER_SOLVE);
    startCpuTimer(ctx->timerRecord, QBX_CPU_TIMER_SOLVE);
  }

  // Chooses the back end: 1 Clp, 2 the fake CPLEX, 3 the fake Xpress (variant names the
  // library), and creates its models. Returns the code of the protected call.
  int useBackend(int solver, const char *variant = nullptr) {
    ctx->act_lpsolver = solver;
    if (solver == 2) {
      libPath = fakeLibPath(variant != nullptr ? variant : "qbfakecplex");
      setOwnedString(ctx, &ctx->cplexlibname, libPath.c_str());
    } else if (solver == 3) {
      libPath = fakeLibPath(variant != nullptr ? variant : "qbfakexpress");
      setOwnedString(ctx, &ctx->xpresslibname, libPath.c_str());
    }
    return runProtected(ctx, [&] { return createLPBackendModels(ctx, 64, 64, 64) == 0 ? 0 : ctx->returnCode; });
  }

  void resetFake() {
    auto reset = fakeHook<void()>(libPath, "fakelp_reset");
    ASSERT_NE(reset, nullptr);
    reset();
  }
  long fakeCalls(const char *name) {
    auto calls = fakeHook<long(const char *)>(libPath, "fakelp_calls");
    return calls != nullptr ? calls(name) : -1;
  }
  void fakeFail(const char *name, int skip = 0) {
    auto fail = fakeHook<void(const char *, int)>(libPath, "fakelp_fail");
    ASSERT_NE(fail, nullptr);
    fail(name, skip);
  }

  // Copies lp into ctx->lpModel with the back end's infinity.
  void loadModel(const PlainLp &lp) {
    const double inf = lpInfinity(ctx);
    QBX_lpmodel &lpm = ctx->lpModel;
    const int64_t nnz = static_cast<int64_t>(lp.rows.size());
    ASSERT_EQ(runProtected(ctx, [&] {
                reserveLPModel(ctx, lp.n, lp.m(), nnz > 0 ? nnz : 1);
                ensureWork(lp);
                return 0;
              }),
              0);
    lpm.lpNumCols = lpm.lpElasticEnd = lp.n;
    lpm.lpNumRows = lp.m();
    lpm.lpNumGeRows = lp.mI;
    lpm.lpNumNonzeros = nnz;
    for (int j = 0; j < lp.n; ++j) {
      lpm.lpColStarts[j] = lp.starts[j];
      lpm.lpColCount[j] = static_cast<int32_t>(lp.starts[j + 1] - lp.starts[j]);
      lpm.lpObjective[j] = lp.obj[j];
      lpm.lpColLower[j] = clampInf(lp.colLo[j], inf);
      lpm.lpColUpper[j] = clampInf(lp.colUp[j], inf);
      for (int64_t k = lp.starts[j]; k < lp.starts[j + 1]; ++k) lpm.lpColIndex[k] = j;
    }
    lpm.lpColStarts[lp.n] = nnz;
    for (int64_t k = 0; k < nnz; ++k) {
      lpm.lpRowIndex[k] = lp.rows[k];
      lpm.lpValues[k] = lp.values[k];
    }
    for (int i = 0; i < lp.m(); ++i) {
      lpm.lpRowLower[i] = lp.rhs[i];
      lpm.lpRowUpper[i] = i < lp.mE ? lp.rhs[i] : inf;
    }
    mE = lp.mE;
    nStep = lp.n;
  }
  void ensureWork(const PlainLp &lp) {
    slack.assign(static_cast<size_t>(lp.m()) + 1, 0.0);
    range.assign(static_cast<size_t>(lp.m()) + 1, 0.0);
  }

  // Solves the LP of ctx->lpModel with the chosen back end; the code of the protected call.
  int solve(int kind) {
    QBX_lpmodel &l = ctx->lpModel;
    return runProtected(ctx, [&] {
      if (ctx->act_lpsolver == 1)
        solveLPClp(ctx, l.lpNumCols, l.lpNumRows, mE, &l.lpStatus, &l.lpObjValue, l.lpPrimal, l.lpDuals,
                   l.lpReducedCosts, kind, l.lpRowLower, l.lpObjective, l.lpColStarts, l.lpRowIndex, l.lpValues,
                   l.lpColLower, l.lpColUpper, l.lpRowUpper, l.lpNumNonzeros, l.lpBasis, &l.lpIterations, &info);
      else if (ctx->act_lpsolver == 2)
        solveLPCplex(ctx, l.lpNumCols, l.lpNumRows, mE, &l.lpStatus, &l.lpObjValue, l.lpPrimal, l.lpDuals,
                     l.lpReducedCosts, kind, l.lpRowLower, l.lpObjective, l.lpColStarts, l.lpColCount,
                     l.lpRowIndex, l.lpValues, l.lpColLower, l.lpColUpper, range.data(), l.lpNumNonzeros,
                     l.lpBasis, &l.lpIterations, l.lpColIndex, nStep, slack.data(), &info);
      else
        solveLPXpress(ctx, l.lpNumCols, l.lpNumRows, mE, &l.lpStatus, &l.lpObjValue, l.lpPrimal, l.lpDuals,
                      l.lpReducedCosts, kind, l.lpRowLower, l.lpObjective, l.lpColStarts, l.lpColCount,
                      l.lpRowIndex, l.lpValues, l.lpColLower, l.lpColUpper, range.data(), l.lpNumNonzeros,
                      l.lpBasis, &l.lpIterations, l.lpColIndex, nStep, slack.data(), &info);
      return 0;
    });
  }

  std::string libPath;
  QBX_lpSolveInfo info{};
  int mE = 0, nStep = 0;
  std::vector<double> slack, range;
};

// min -x - 2y  s.t.  x + y = 4 (row 0),  x - y >= -2 (row 1),  0 <= x <= 3, 0 <= y <= 10.
// Optimum x = 1, y = 3 (the second row and the equality hold), value -7.
inline PlainLp smallLp() {
  PlainLp lp;
  lp.mE = 1;
  lp.mI = 1;
  lp.rhs = {4.0, -2.0};
  lp.addColumn(-1.0, 0.0, 3.0, {{0, 1.0}, {1, 1.0}});
  lp.addColumn(-2.0, 0.0, 10.0, {{0, 1.0}, {1, -1.0}});
  return lp;
}

}  // namespace qbtest
