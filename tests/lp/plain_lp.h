// Plain LPs for the LP back-end tests and benchmarks: an LP in the form the back ends take,
// read from (compressed) MPS files through Clp's MPS reader, copied into a context's QBX_lpmodel
// and solved there by the back end that act_lpsolver names. No test framework needed.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <ClpSimplex.hpp>
#include <CoinMpsIO.hpp>
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "context/context.h"
#include "lp/lp_backends.h"
#include "lp/lp_model.h"
#include "../support/netlib_files.h"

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

inline std::string unpackNetlib(const std::string &dir, const std::string &name) {
  return unpackNetlibModel(dir, name);
}
inline std::string unpackNetlib(const std::string &name) { return unpackNetlibModel(netlibDir(), name); }

// Oracle: c'x at Clp's optimum of an MPS file (the objective without any constant term);
// false when the file cannot be read or Clp finds no optimum.
inline bool clpFileOptimum(const std::string &path, double *value) {
  ClpSimplex m;
  m.setLogLevel(0);
  if (m.readMps(path.c_str(), true, false) != 0) return false;
  m.primal();
  if (m.status() != 0) return false;
  double v = 0.0;
  for (int j = 0; j < m.numberColumns(); ++j) v += m.objective()[j] * m.primalColumnSolution()[j];
  *value = v;
  return true;
}

// Copies lp into ctx->lpModel with the infinity of ctx's back end (inside a protected call:
// the arrays grow through the context's allocators).
inline void fillLPModel(QBX_context *ctx, const PlainLp &lp) {
  const double inf = lpInfinity(ctx);
  QBX_lpmodel &lpm = ctx->lpModel;
  const int64_t nnz = static_cast<int64_t>(lp.rows.size());
  reserveLPModel(ctx, lp.n, lp.m(), nnz > 0 ? nnz : 1);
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
}

// Solves the LP of ctx->lpModel (mE equality rows, n step columns) with the back end of
// act_lpsolver; range and slack hold at least lpNumRows entries (inside a protected call).
inline void solveFilledLPModel(QBX_context *ctx, int kind, int mE, int n, double *range, double *slack,
                               const QBX_lpSolveInfo *info) {
  QBX_lpmodel &l = ctx->lpModel;
  if (ctx->act_lpsolver == 1)
    solveLPClp(ctx, l.lpNumCols, l.lpNumRows, mE, &l.lpStatus, &l.lpObjValue, l.lpPrimal, l.lpDuals, l.lpReducedCosts,
               kind, l.lpRowLower, l.lpObjective, l.lpColStarts, l.lpRowIndex, l.lpValues, l.lpColLower, l.lpColUpper,
               l.lpRowUpper, l.lpNumNonzeros, l.lpBasis, &l.lpIterations, info);
  else if (ctx->act_lpsolver == 2)
    solveLPCplex(ctx, l.lpNumCols, l.lpNumRows, mE, &l.lpStatus, &l.lpObjValue, l.lpPrimal, l.lpDuals,
                 l.lpReducedCosts, kind, l.lpRowLower, l.lpObjective, l.lpColStarts, l.lpColCount, l.lpRowIndex,
                 l.lpValues, l.lpColLower, l.lpColUpper, range, l.lpNumNonzeros, l.lpBasis, &l.lpIterations,
                 l.lpColIndex, n, slack, info);
  else
    solveLPXpress(ctx, l.lpNumCols, l.lpNumRows, mE, &l.lpStatus, &l.lpObjValue, l.lpPrimal, l.lpDuals,
                  l.lpReducedCosts, kind, l.lpRowLower, l.lpObjective, l.lpColStarts, l.lpColCount, l.lpRowIndex,
                  l.lpValues, l.lpColLower, l.lpColUpper, range, l.lpNumNonzeros, l.lpBasis, &l.lpIterations,
                  l.lpColIndex, n, slack, info);
}

}  // namespace qbtest
