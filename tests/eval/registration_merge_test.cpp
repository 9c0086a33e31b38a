// Registration, merge and dispatch together: a host's derivative values must land in the merged
// slot of the (constraint, variable) or (row, column) pair it was registered for, at the first
// merge and after linear terms moved the merged positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "eval_fixture.h"
#include "eval/callback_dispatch.h"
#include "model/merged_structs.h"
#include "context/protocol.h"

namespace {

// The host's Jacobian value of pair (con, var) and Hessian value of (row, col): distinct numbers
// derived from the pair, so that a value in the wrong slot is seen.
double jacValueOf(int con, int var) { return 10.0 * (con + 1) + (var + 1); }
double hessValueOf(int r, int c) { return 100.0 + 10.0 * (r + 1) + (c + 1); }

struct Pattern {
  std::vector<int> jc, jv;  // Jacobian pattern
  std::vector<int> h1, h2;  // Hessian pattern as registered (may be lower triangle)
};

int gradRoutine(QBX_context *, QB_callback *, QB_eval_request *, QB_eval_result *res, void *user) {
  const Pattern *p = static_cast<const Pattern *>(user);
  for (size_t k = 0; k < p->jc.size(); ++k) res->jac[k] = jacValueOf(p->jc[k], p->jv[k]);
  return 0;
}

int hessRoutine(QBX_context *, QB_callback *, QB_eval_request *, QB_eval_result *res, void *user) {
  const Pattern *p = static_cast<const Pattern *>(user);
  for (size_t k = 0; k < p->h1.size(); ++k) {
    int r = std::min(p->h1[k], p->h2[k]), c = std::max(p->h1[k], p->h2[k]);
    res->hess[k] = hessValueOf(r, c);
  }
  return 0;
}

int funcRoutine(QBX_context *, QB_callback *, QB_eval_request *, QB_eval_result *, void *) { return 0; }

class RegistrationMerge : public CallbackTest {
 protected:
  int merge(int hessopt) {
    kc->workingHessopt = hessopt;
    return lockedCall(kc, "merge", [&] {
      buildMergedStructures(kc);
      commitStructureChanges(kc);
      kc->solvedState = -1;
      return 0;
    });
  }
  // Every slot of the merged Jacobian that belongs to a callback pair holds that pair's value;
  // every other slot holds 0.
  void expectJacobianSlots(const Pattern &p) {
    std::map<std::pair<int, int>, double> want;
    for (size_t k = 0; k < p.jc.size(); ++k) want[{p.jc[k], p.jv[k]}] += jacValueOf(p.jc[k], p.jv[k]);
    std::vector<double> jac(static_cast<size_t>(kc->nnzJ), 0.0);
    std::vector<double> grad(static_cast<size_t>(kc->numVars), 0.0);
    std::vector<double> x(static_cast<size_t>(kc->numVars), 0.5);
    ASSERT_EQ(callGradCallbacks(kc, kc->model, x.data(), grad.data(), jac.data()), 0);
    for (int64_t k = 0; k < kc->nnzJ; ++k) {
      auto it = want.find({kc->jacIndexCons[k], kc->jacIndexVars[k]});
      double expect = it == want.end() ? 0.0 : it->second;
      EXPECT_EQ(jac[static_cast<size_t>(k)], expect)
          << "slot " << k << " (" << kc->jacIndexCons[k] << "," << kc->jacIndexVars[k] << ")";
      if (it != want.end()) want.erase(it);
    }
    EXPECT_TRUE(want.empty()) << "callback pairs missing from the merged Jacobian";
  }
};

TEST_F(RegistrationMerge, HostValuesLandInTheirPairsSlotsBeforeAndAfterARebuild) {
  build(4, 3);
  // Linear terms share some pairs with the callback and add others.
  ASSERT_EQ(QB_add_con_linear_term(kc, 0, 0, 2.0), 0);
  ASSERT_EQ(QB_add_con_linear_term(kc, 2, 3, 1.0), 0);
  Pattern p;
  p.jc = {1, 0, 1, 0, 2};
  p.jv = {3, 2, 0, 0, 1};
  p.h1 = {0, 3, 2};
  p.h2 = {0, 1, 2};  // (3,1) is given in the lower triangle
  QB_callback *cb = nullptr;
  const int cons[] = {0, 1, 2};
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 3, cons, funcRoutine, &cb), 0);
  ASSERT_EQ(QB_set_cb_user_params(kc, cb, &p), 0);
  ASSERT_EQ(QB_set_cb_gradopt(kc, cb, 1), 0);
  const int objVars[] = {1, 3};
  ASSERT_EQ(QB_set_cb_grad(kc, cb, 2, objVars, static_cast<int64_t>(p.jc.size()), p.jc.data(), p.jv.data(),
                           gradRoutine),
            0);
  ASSERT_EQ(QB_set_cb_hess(kc, cb, static_cast<int64_t>(p.h1.size()), p.h1.data(), p.h2.data(), hessRoutine), 0);
  ASSERT_EQ(merge(1), 0);
  // (0,0) is shared by the linear term and the callback: one slot.
  EXPECT_EQ(kc->nnzJ, 6);
  expectJacobianSlots(p);

  // Hessian: each registered pair's value in its upper-triangle slot.
  std::vector<double> hess(static_cast<size_t>(kc->nnzH), 0.0);
  std::vector<double> x(4, 0.5), lambda(3, 1.0);
  const double sigma = 1.0;
  ASSERT_EQ(callHessCallbacks(kc, kc->model, EVALH, x.data(), lambda.data(), &sigma, nullptr, hess.data(), nullptr), 0);
  std::map<std::pair<int, int>, double> want = {{{0, 0}, hessValueOf(0, 0)}, {{1, 3}, hessValueOf(1, 3)},
                                                {{2, 2}, hessValueOf(2, 2)}};
  ASSERT_EQ(kc->nnzH, 3);
  for (int64_t k = 0; k < kc->nnzH; ++k) {
    std::pair<int, int> key{kc->hessIndexRows[k], kc->hessIndexCols[k]};
    ASSERT_TRUE(want.count(key)) << key.first << "," << key.second;
    EXPECT_EQ(hess[static_cast<size_t>(k)], want[key]);
  }

  // New linear pairs before and between the callback's pairs move every merged index.
  ASSERT_EQ(QB_add_con_linear_term(kc, 0, 1, 1.0), 0);
  ASSERT_EQ(QB_add_con_linear_term(kc, 1, 1, 1.0), 0);
  ASSERT_EQ(QB_del_con_linear_term(kc, 2, 3), 0);
  ASSERT_EQ(merge(1), 0);
  EXPECT_EQ(kc->nnzJ, 7);
  expectJacobianSlots(p);
}

}  // namespace
