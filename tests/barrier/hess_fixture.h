// A Hock-Schittkowski model solved up to the algorithm (the internal problem is then in place)
// with the barrier iterate set up on it, for the Hessian and Hessian-vector tests. The model's
// one evaluation routine can be told to make a Hessian entry or a product entry undefined.
#pragma once

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "barrier/barrier_alloc.h"
#include "barrier/barrier_bounds.h"
#include "barrier/barrier_run.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "problem_model.h"
#include "support/barrier_stop.h"
#include "test_problem.h"
#include "xquembra.h"

namespace hesstest {

// Faults the evaluation routine injects (-1: none).
struct Faults {
  long nanHessEntry = -1;
  int nanProductEntry = -1;
  int nanGradEntry = -1;
  long nanJacEntry = -1;
  bool failHessian = false;
};

inline int evalWithFaults(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  auto *pair = static_cast<std::pair<const qbtest::TestProblem *, Faults *> *>(user);
  int rc = qbtest::problemEvalCallback(kc, cb, req, res, const_cast<qbtest::TestProblem *>(pair->first));
  if (rc != 0) return rc;
  const Faults &f = *pair->second;
  if ((req->type == EVALH || req->type == EVALH_NO_F) && f.failHessian) return QB_RC_EVALUATION_FAILURE;
  if ((req->type == EVALH || req->type == EVALH_NO_F) && f.nanHessEntry >= 0 && res->hess != nullptr)
    res->hess[f.nanHessEntry] = NAN;
  if ((req->type == EVALHV || req->type == EVALHV_NO_F) && f.nanProductEntry >= 0 && res->hessVec != nullptr)
    res->hessVec[f.nanProductEntry] = NAN;
  if ((req->type == EVALGA || req->type == EVALFCGA) && f.nanGradEntry >= 0 && res->objGrad != nullptr)
    res->objGrad[f.nanGradEntry] = NAN;
  if ((req->type == EVALGA || req->type == EVALFCGA) && f.nanJacEntry >= 0 && res->jac != nullptr)
    res->jac[f.nanJacEntry] = NAN;
  return 0;
}

inline int captureOut(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return static_cast<int>(strlen(s));
}

// Dense symmetric matrix (row-major) of the problem's Hessian of the Lagrangian.
inline std::vector<double> denseHessian(const qbtest::TestProblem &p, const double *x, double sigma,
                                        const std::vector<double> &lambda) {
  std::vector<double> vals(p.hessRows.size(), 0.0), H(static_cast<size_t>(p.n * p.n), 0.0);
  std::vector<double> lam = lambda;
  lam.resize(static_cast<size_t>(p.m), 0.0);
  p.hessian(p, x, sigma, lam.data(), vals.data());
  for (size_t k = 0; k < vals.size(); ++k) {
    const int i = p.hessRows[k], j = p.hessCols[k];
    H[i * p.n + j] += vals[k];
    if (i != j) H[j * p.n + i] += vals[k];
  }
  return H;
}

// The fixtures below solve up to the barrier start-up and build their iterate on the state it
// leaves: the internal problem installed and evaluated at the start point.
using qbtest::kStopBeforeStartup;

struct ModelFixture {
  QBX_context *kc = nullptr;
  qbtest::TestProblem prob;
  Faults faults;
  std::pair<const qbtest::TestProblem *, Faults *> user;
  std::string out;

  // varScale: the host's variable scaling factors (scaling on), or empty (scaling off).
  explicit ModelFixture(const std::string &name, const std::vector<double> &varScale = {})
      : prob(qbtest::hockSchittkowski(name)), user(&prob, &faults) {
    EXPECT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_puts_callback(kc, captureOut, &out), 0);
    EXPECT_EQ(build(), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", 0), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "scale", varScale.empty() ? 0 : 1), 0);
    if (!varScale.empty()) {
      EXPECT_EQ(QB_set_var_scalings_all(kc, varScale.data(), nullptr), 0);
    }
    EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", 1), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    kc->barIterate.loopSteps = &kStopBeforeStartup;
    EXPECT_EQ(QB_solve(kc), QB_RC_INTERNAL_FAILURE);
    kc->barIterate.loopSteps = nullptr;
    EXPECT_EQ(setupIterate(), 0);
    out.clear();
  }
  ~ModelFixture() { QB_free(&kc); }

  int build() {
    const qbtest::TestProblem &p = prob;
    return qbtest::buildProblemModelWith(kc, p, evalWithFaults, evalWithFaults, &user);
  }

  int setupIterate() {
    QBX_internalProblem &ip = kc->internalProblem;
    BAR_iterate &b = kc->barIterate;
    const qbtest::TestProblem &p = prob;
    return runProtected(kc, [&] {
      // Values and first derivatives at the start point, straight from the model (no presolve
      // and no scaling: the internal problem is the host's).
      if (ip.cInternal == nullptr) allocDoubleArray(kc, &ip.cInternal, (uint64_t)ip.mInternal + 1);
      if (ip.objGradInternal == nullptr) allocDoubleArray(kc, &ip.objGradInternal, (uint64_t)ip.nInternal);
      for (int i = 0; i < ip.nInternal; ++i)
        ip.xInternal[i] = p.x0[i] / (kc->scale != 0 && ip.xScaleInternal ? ip.xScaleInternal[i] : 1.0);
      if (p.m > 0) p.constraints(p, p.x0.data(), ip.cInternal);
      p.gradient(p, p.x0.data(), ip.objGradInternal);
      std::vector<double> jv(p.jacRows.size());
      if (p.m > 0) p.jacobian(p, p.x0.data(), jv.data());
      for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
        ip.jacInternal[k] = 0.0;
        for (size_t t = 0; t < jv.size(); ++t)
          if (p.jacRows[t] == ip.jacIndexConsInternal[k] && p.jacCols[t] == ip.jacIndexVarsInternal[k])
            ip.jacInternal[k] = jv[t];
      }
      // The working row and objective factors (all 1) as a running solve holds them.
      if (kc->scale != 0 && kc->scaling.conScaleFactors == nullptr) {
        allocDoubleArray(kc, &kc->scaling.conScaleFactors, (uint64_t)ip.mInternal + 1);
        for (int i = 0; i <= ip.mInternal; ++i) kc->scaling.conScaleFactors[i] = 1.0;
        kc->scaling.scalingDone = 1;
      }
      initRelaxEqCons(kc);
      initBarrierState(kc);
      computeBarrierSizes(kc);
      allocBarrierIterate(kc, 1, 1);
      // The slacks' inverse diagonal, which the start-up makes beside the iterate.
      if (b.slackHessDiagInv == nullptr) allocDoubleArray(kc, &b.slackHessDiagInv, (uint64_t)b.nSlacks + 1);
      setupBarrierBounds(kc, ip.xLoBndsInternal, ip.xUpBndsInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                         b.fixedVarIdx, b.fixedVarValue, b.boundVarIdx, b.boundValue, b.boundIsLower,
                         b.rowUpperSide, b.conToBarRow, ip.conBoundKindInternal, b.genRowLo, b.genRowUp,
                         b.barVarLo, b.barVarUp);
      for (int i = 0; i < ip.nInternal; ++i) b.barX[i] = ip.xInternal[i];
      initSlacks(0.01, kc, ip.cInternal, ip.cLoBndsInternal, ip.cUpBndsInternal, ip.conBoundKindInternal,
                 b.boundVarIdx, b.boundIsLower, b.boundValue, b.barX);
      return 0;
    });
  }

  int n() const { return kc->internalProblem.nInternal; }
};

}  // namespace hesstest
