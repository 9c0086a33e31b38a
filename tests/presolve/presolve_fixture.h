// A small harness for presolve tests: builds a model through the QB_ interface, prepares it as
// a solve does (merged structures, values at the start point, working options, working bounds)
// and runs presolve; an independent Clp oracle solves the host LP and the presolved LP.
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <ClpSimplex.hpp>
#include <CoinMpsIO.hpp>
#include <CoinPackedMatrix.hpp>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "model/merged_structs.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "presolve/presolve.h"
#include "problem/internal_problem_ops.h"

constexpr double kInf = 1e20;

struct LpCase {
  int n = 0, m = 0;
  std::vector<double> xlo, xup, clo, cup, obj;
  std::vector<std::tuple<int, int, double>> A;  // (row, column, coefficient)
  int goal = 0;                                 // 0 minimise, 1 maximise
  std::vector<double> x0;                       // start point (none: not given)
  std::vector<double> cconst;                   // constant terms of the rows (none: all 0)
};

// An LP of n variables in [0, inf) and m free rows with a zero objective; tests fill in the rest.
inline LpCase lp(int n, int m) {
  LpCase s;
  s.n = n;
  s.m = m;
  s.xlo.assign(n, 0.0);
  s.xup.assign(n, kInf);
  s.clo.assign(m, -kInf);
  s.cup.assign(m, kInf);
  s.obj.assign(n, 0.0);
  return s;
}

// Reads an MPS file (compressed or not) with CoinMpsIO; offset (may be null) receives the
// objective offset of the file. False when the file cannot be read.
inline bool readMps(const std::string &path, LpCase *lp, double *offset = nullptr) {
  CoinMpsIO io;
  io.messageHandler()->setLogLevel(0);
  if (io.readMps(path.c_str(), "") != 0) return false;
  if (offset != nullptr) *offset = io.objectiveOffset();
  lp->n = io.getNumCols();
  lp->m = io.getNumRows();
  auto fin = [](double v) { return v >= 1e20 ? kInf : (v <= -1e20 ? -kInf : v); };
  for (int j = 0; j < lp->n; ++j) {
    lp->xlo.push_back(fin(io.getColLower()[j]));
    lp->xup.push_back(fin(io.getColUpper()[j]));
    lp->obj.push_back(io.getObjCoefficients()[j]);
  }
  for (int i = 0; i < lp->m; ++i) {
    lp->clo.push_back(fin(io.getRowLower()[i]));
    lp->cup.push_back(fin(io.getRowUpper()[i]));
  }
  const CoinPackedMatrix *mat = io.getMatrixByCol();
  for (int j = 0; j < lp->n; ++j) {
    const CoinShallowPackedVector col = mat->getVector(j);
    for (int k = 0; k < col.getNumElements(); ++k) lp->A.emplace_back(col.getIndices()[k], j, col.getElements()[k]);
  }
  return true;
}

struct PresolveHarness {
  QBX_context *kc = nullptr;
  std::string out;

  static int capture(const char *s, void *user) {
    static_cast<PresolveHarness *>(user)->out += s;
    return 0;
  }

  explicit PresolveHarness(const LpCase &lp) {
    EXPECT_EQ(QB_new(&kc), 0);
    QB_set_puts_callback(kc, &PresolveHarness::capture, this);
    if (lp.n > 0) {
      EXPECT_EQ(QB_add_vars(kc, lp.n, nullptr), 0);
    }
    if (lp.m > 0) {
      EXPECT_EQ(QB_add_cons(kc, lp.m, nullptr), 0);
    }
    if (lp.n > 0) {
      EXPECT_EQ(QB_set_var_lobnds_all(kc, lp.xlo.data()), 0);
      EXPECT_EQ(QB_set_var_upbnds_all(kc, lp.xup.data()), 0);
    }
    if (lp.m > 0) {
      EXPECT_EQ(QB_set_con_lobnds_all(kc, lp.clo.data()), 0);
      EXPECT_EQ(QB_set_con_upbnds_all(kc, lp.cup.data()), 0);
    }
    std::vector<int> ci, vi;
    std::vector<double> co;
    for (auto &[i, j, a] : lp.A) {
      ci.push_back(i);
      vi.push_back(j);
      co.push_back(a);
    }
    if (!ci.empty()) {
      EXPECT_EQ(QB_add_con_linear_struct(kc, static_cast<int64_t>(ci.size()), ci.data(), vi.data(), co.data()), 0);
    }
    std::vector<int> oi;
    std::vector<double> oc;
    for (int j = 0; j < lp.n; ++j)
      if (j < static_cast<int>(lp.obj.size()) && lp.obj[j] != 0) oi.push_back(j), oc.push_back(lp.obj[j]);
    if (!oi.empty()) { EXPECT_EQ(QB_add_obj_linear_struct(kc, static_cast<int>(oi.size()), oi.data(), oc.data()), 0); }
    EXPECT_EQ(QB_set_obj_goal(kc, lp.goal), 0);
    if (!lp.x0.empty()) { EXPECT_EQ(QB_set_var_primal_init_values_all(kc, lp.x0.data()), 0); }
    if (!lp.cconst.empty()) { EXPECT_EQ(QB_add_con_constants_all(kc, lp.cconst.data()), 0); }
  }
  ~PresolveHarness() { QB_free(&kc); }

  // When above 0: the allocation of that number within presolve itself fails.
  int64_t failAt = 0;

  bool prepared = false;

  // What a solve does before presolve (once per model); then presolve itself, as a new solve
  // of the same model runs it.
  int run() {
    int result = lockedCall(kc, "presolveHarness", [&] {
      if (!prepared) {
        kc->workingHessopt = kc->hessopt == 0 ? 1 : kc->hessopt;
        buildMergedStructures(kc);
        commitStructureChanges(kc);
        if (kc->nnzJ > 0) {
          for (int64_t k = 0; k < kc->nnzJ; ++k) kc->jacValues[k] = 0.0;
          std::vector<double> g(static_cast<size_t>(kc->numVars), 0.0);
          evalLinearGA(kc->model->linearStruct, kc->x, g.data(), kc->jacValues);
        }
        prepared = true;
      }
      resolvePresolveWorkingOptions(kc);
      kc->internalProblem.isPresolved = 0;  // as QB_solve does
      freeDoubleArray(&kc->internalProblem.xLoWork);
      freeDoubleArray(&kc->internalProblem.xUpWork);
      copyPresolveBounds(kc);
      kc->allocCount = 0;
      kc->allocFailAt = failAt;
      int rc = presolveAnalyze(kc);
      return rc == 1 ? 0 : rc;
    });
    kc->allocFailAt = 0;  // also after a jump out of presolve
    return result;
  }

  QBX_internalProblem &ip() { return kc->internalProblem; }
  QBX_presolve *rec() { return kc->presolveRecord; }
};

// Optimal objective of an LP by Clp, or NaN when Clp does not prove optimality.
inline double clpOptimum(int n, int m, const std::vector<double> &xlo, const std::vector<double> &xup,
                         const std::vector<double> &clo, const std::vector<double> &cup, const std::vector<double> &obj,
                         const std::vector<std::tuple<int, int, double>> &A, int goal, int *status = nullptr) {
  std::vector<int> rows, cols;
  std::vector<double> vals;
  for (auto &[i, j, a] : A) rows.push_back(i), cols.push_back(j), vals.push_back(a);
  CoinPackedMatrix mat(true, rows.data(), cols.data(), vals.data(), static_cast<CoinBigIndex>(vals.size()));
  mat.setDimensions(m, n);
  ClpSimplex s;
  s.messageHandler()->setLogLevel(0);
  auto clamp = [](std::vector<double> v) {
    for (double &x : v) x = x >= 1e20 ? COIN_DBL_MAX : (x <= -1e20 ? -COIN_DBL_MAX : x);
    return v;
  };
  std::vector<double> a = clamp(xlo), b = clamp(xup), c = clamp(clo), d = clamp(cup);
  s.loadProblem(mat, a.data(), b.data(), obj.data(), c.data(), d.data());
  s.setOptimizationDirection(goal == 1 ? -1 : 1);
  s.initialSolve();
  if (status != nullptr) *status = s.status();
  if (s.status() != 0) return NAN;
  return s.objectiveValue();
}

// The row bounds of the linear parts a.x: the bounds less the rows' constant terms.
inline void linearPartBounds(const LpCase &lp, std::vector<double> *lo, std::vector<double> *up) {
  *lo = lp.clo;
  *up = lp.cup;
  for (size_t i = 0; i < lp.cconst.size(); ++i) {
    if (std::fabs((*lo)[i]) < kInf) (*lo)[i] -= lp.cconst[i];
    if (std::fabs((*up)[i]) < kInf) (*up)[i] -= lp.cconst[i];
  }
}

inline double clpOptimum(const LpCase &lp, int *status = nullptr) {
  std::vector<double> lo, up;
  linearPartBounds(lp, &lo, &up);
  return clpOptimum(lp.n, lp.m, lp.xlo, lp.xup, lo, up, lp.obj, lp.A, lp.goal, status);
}

// The presolved LP as the internal problem describes it, solved by Clp, plus the objective
// constant that the eliminated variables and the substitutions leave behind.
inline double presolvedOptimum(PresolveHarness &h, const LpCase &lp, int *status = nullptr) {
  QBX_context *kc = h.kc;
  QBX_internalProblem &p = kc->internalProblem;
  QBX_presolve *rec = kc->presolveRecord;
  const int n = kc->numVars;
  std::vector<double> cost(n, 0.0);
  for (int j = 0; j < n; ++j) cost[j] = rec != nullptr && rec->objCoefs != nullptr ? rec->objCoefs[j] : lp.obj[j];
  std::vector<int> substituted(n, 0);
  double constant = 0;
  if (rec != nullptr)
    for (int s = 0; s < rec->nSubstitutions; ++s) {
      const PRE_substitution &e = rec->substitutions[s];
      if (p.varElimKind[e.var] != 5) continue;
      substituted[e.var] = 1;
      int kind = kc->conBoundType[e.row];
      double b = kind == 2 ? kc->cUpBnds[e.row] : kc->cLoBnds[e.row];
      constant += e.objCoef * (b - p.linRowConst[e.row]) / e.coef;
    }
  std::vector<double> fixedValue(n, 0.0);
  for (int j = 0; j < n; ++j) {
    if (p.varToInternal[j] >= 0 || substituted[j]) continue;
    fixedValue[j] = p.xLoPre[j];
    constant += cost[j] * p.xLoPre[j];
  }
  const int ni = p.nInternal, mi = p.mInternal;
  std::vector<double> xlo(ni), xup(ni), obj(ni), clo(mi), cup(mi);
  for (int j = 0; j < n; ++j) {
    int k = p.varToInternal[j];
    if (k < 0) continue;
    xlo[k] = p.xLoBndsInternal[k];
    xup[k] = p.xUpBndsInternal[k];
    obj[k] = cost[j];
  }
  std::vector<double> shift(mi, 0.0);
  for (int i = 0; i < kc->numCons; ++i) {  // the rows' constant terms
    int r = p.conToInternal[i];
    if (r < 0) continue;
    shift[r] += p.linRowConst[i];
    if (p.twinRow[r] >= 0) shift[p.twinRow[r]] += p.linRowConst[i];
  }
  for (int64_t e = 0; e < kc->nnzJ; ++e) {
    int i = kc->jacIndexCons[e], j = kc->jacIndexVars[e];
    int r = p.conToInternal[i];
    if (r < 0 || p.varToInternal[j] >= 0) continue;
    double v = kc->jacValues[e] * fixedValue[j];
    shift[r] += v;
    if (p.twinRow[r] >= 0) shift[p.twinRow[r]] += v;
  }
  for (int r = 0; r < mi; ++r) {
    clo[r] = p.cLoBndsInternal[r] >= 1e20 || p.cLoBndsInternal[r] <= -1e20 ? p.cLoBndsInternal[r] : p.cLoBndsInternal[r] - shift[r];
    cup[r] = p.cUpBndsInternal[r] >= 1e20 || p.cUpBndsInternal[r] <= -1e20 ? p.cUpBndsInternal[r] : p.cUpBndsInternal[r] - shift[r];
  }
  std::vector<std::tuple<int, int, double>> A;
  for (int64_t e = 0; e < p.nnzJInternal; ++e)
    A.emplace_back(p.jacIndexConsInternal[e], p.jacIndexVarsInternal[e], p.jacInternal[e]);
  double v = clpOptimum(ni, mi, xlo, xup, clo, cup, obj, A, lp.goal, status);
  return v + constant;
}
