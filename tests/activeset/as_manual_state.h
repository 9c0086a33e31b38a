// A context with a hand-made active-set state: n variables, mE equality and mI inequality rows
// with a dense internal Jacobian, and bound kinds; the rows have no constraint behind them
// unless a test gives their linearity.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "activeset/activeset_state.h"
#include "activeset/constraint_form.h"
#include "activeset/working_set.h"
#include "context/context.h"
#include "context/protocol.h"
#include "xquembra.h"

namespace astest {

// A context whose active-set state has n variables and the given rows, with the internal
// Jacobian given as dense rows (mAS x n). Rows have no constraint behind them (asToHost -1), so
// every row counts as nonlinear.
struct State {
  QBX_context *kc = nullptr;
  State(int n, int mE, int mI, const std::vector<double> &Jdense, const std::vector<int32_t> &boundKind) {
    EXPECT_EQ(QB_new(&kc), 0);
    kc->outlev = 0;
    AS_state &s = kc->activeSet;
    s.n = n;
    s.m = 0;
    s.mE = mE;
    s.mI = mI;
    s.mAS = mE + mI;
    int64_t nnz = 0;
    for (double v : Jdense) nnz += v != 0.0 ? 1 : 0;
    s.nnzJAS = nnz;
    EXPECT_EQ(lockedCall(kc, "state", [&] {
                allocateActiveSetArrays(kc, n, 0);
                return 0;
              }),
              0);
    int64_t k = 0;
    for (int j = 0; j < n; ++j) s.jacColCount[j] = 0;
    for (int j = 0; j < n; ++j)  // column by column, as the form stores it
      for (int r = 0; r < s.mAS; ++r) {
        const double v = Jdense[static_cast<size_t>(r) * n + j];
        if (v == 0.0) continue;
        s.jacColCount[j] += 1;
        s.jacRow[k] = r + 1;
        s.jacCol[k] = j + 1;
        s.jacValues[k] = v;
        ++k;
      }
    for (int r = 0; r < s.mAS; ++r) s.asToHost[r] = -1;
    for (int j = 0; j < n; ++j) s.boundKind[j] = boundKind[j];
  }
  // Constraint types t (1 linear, others nonlinear) of the constraints behind the rows: row r
  // belongs to constraint hosts[r] (-1 none), or to constraint r when hosts is empty.
  std::vector<int32_t> types;
  void linearity(const std::vector<int32_t> &t, const std::vector<int32_t> &hosts = {}) {
    types = t;
    for (int r = 0; r < s().mAS; ++r)
      s().asToHost[r] = !hosts.empty() ? hosts[r] : (r < static_cast<int>(t.size()) ? r : -1);
    kc->internalProblem.cTypesInternal = types.data();
  }
  // Variable bounds and types of the internal problem (owned by the test).
  std::vector<double> lbv, ubv;
  std::vector<int32_t> xtypes;
  void bounds(const std::vector<double> &lb, const std::vector<double> &ub) {
    lbv = lb;
    ubv = ub;
    kc->internalProblem.xLoBndsInternal = lbv.data();
    kc->internalProblem.xUpBndsInternal = ubv.data();
  }
  void varTypes(const std::vector<int32_t> &t) {
    xtypes = t;
    kc->internalProblem.xTypesInternal = xtypes.data();
  }
  // A Hessian of the internal problem (one triangle, 0-based), held by the state.
  std::vector<int32_t> hessRows, hessCols;
  std::vector<double> hessValues;
  void hessian(const std::vector<int32_t> &r, const std::vector<int32_t> &c, const std::vector<double> &v) {
    hessRows = r;
    hessCols = c;
    hessValues = v;
    QBX_internalProblem &ip = kc->internalProblem;
    ip.nnzHInternal = static_cast<int64_t>(hessValues.size());
    ip.hessInternal = hessValues.data();
    ip.hessIndexRowsInternal = hessRows.data();
    ip.hessIndexColsInternal = hessCols.data();
  }
  // Working set: the positions of the rows (0 outside) and the bound statuses; builds J_W.
  void workingSet(const std::vector<int32_t> &pos, const std::vector<int32_t> &status) {
    AS_state &st = s();
    st.numWorkEq = st.numWorkIneq = st.numActiveBounds = 0;
    for (int i = 0; i < st.mAS; ++i) {
      st.workingPos[i] = pos[i];
      if (pos[i] != 0) (i < st.mE ? st.numWorkEq : st.numWorkIneq)++;
    }
    for (int j = 0; j < st.n; ++j) {
      st.boundStatus[j] = status[j];
      if (status[j] != 0) st.numActiveBounds++;
    }
    st.numWorking = st.numWorkEq + st.numWorkIneq + st.numActiveBounds;
    st.wsJacNnz = buildWorkingSetJacobian(st.n, st.mAS, st.numWorkEq, st.numWorkIneq, st.nnzJAS, st.jacRow,
                                          st.jacCol, st.jacValues, st.boundStatus, st.workingPos, st.wsJacRow,
                                          st.wsJacCol, st.wsJacVal);
  }
  ~State() {
    if (!hessValues.empty()) {
      QBX_internalProblem &ip = kc->internalProblem;
      ip.hessInternal = nullptr;
      ip.hessIndexRowsInternal = ip.hessIndexColsInternal = nullptr;
      ip.nnzHInternal = 0;
    }
    kc->internalProblem.cTypesInternal = nullptr;
    kc->internalProblem.xLoBndsInternal = kc->internalProblem.xUpBndsInternal = nullptr;
    kc->internalProblem.xTypesInternal = nullptr;
    QB_free(&kc);
  }
  AS_state &s() { return kc->activeSet; }
  void compute(int lpCols, const std::vector<int32_t> &basis, const std::vector<double> &d, double DeltaLP,
               const std::vector<double> &x, const std::vector<double> &lb, const std::vector<double> &ub,
               const std::vector<double> &c) {
    std::vector<double> lin(static_cast<size_t>(s().mAS) + 1);
    computeWorkingSetFromLP(kc, s().n, s().mAS, lpCols, basis.data(), d.data(), DeltaLP, x.data(), lb.data(),
                            ub.data(), c.data(), lin.data());
  }
  std::vector<int32_t> positions() { return std::vector<int32_t>(s().workingPos, s().workingPos + s().mAS); }
};

}  // namespace astest
