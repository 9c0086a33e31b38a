// The QB_ builder: every problem defined on a context reads back with its sizes, bounds and
// start point, its derivative patterns land in the model's entry lists, and requests sent
// through the library's evaluation dispatch return what the plain functions return.
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "problem_checks.h"
#include "problem_model.h"

#include "context/context.h"
#include "context/memory.h"
#include "eval/callback_dispatch.h"
#include "model/callback_record.h"
#include "model/model.h"

namespace qbtest {
namespace {

// Appends each piece of library output to the std::string behind user, so that string must outlive
// the context's use of the callback.
int collect(const char *text, void *user) {
  static_cast<std::string *>(user)->append(text);
  return 0;
}

// What the solve's merge leaves when no two entries share a position: each callback Jacobian
// entry keeps its entry-list position.
void mergeInPlace(QBX_context *kc) {
  // Stands in for the merge step because these tests dispatch without solving, and checkDispatch
  // reads jacMergedPos as an index. A callback that already has the array is left alone, so
  // calling this twice does not allocate again.
  QB_model *model = kc->model;
  for (int r = 0; r < model->numCallbacks; ++r) {
    QB_callback *cb = model->callbacks[r];
    if (cb->nnzJ > 0 && cb->jacMergedPos == nullptr) {
      allocLongArray(kc, &cb->jacMergedPos, static_cast<uint64_t>(cb->nnzJ));
      for (int64_t e = 0; e < cb->nnzJ; ++e) cb->jacMergedPos[e] = cb->jacEntryPos[e];
    }
  }
}

// Owns one context per test. SetUp creates it and routes its output to messages, build fills it
// and sets cb, and only then may checkDispatch run, since that reads both the model and the
// callback record.
class BuiltModel : public ::testing::Test {
 protected:
  QBX_context *kc = nullptr;
  QB_callback *cb = nullptr;
  std::string messages;

  void SetUp() override {
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, collect, &messages), 0);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no context to free.
    if (kc != nullptr) {
      EXPECT_EQ(QB_free(&kc), 0);
    }
  }
  void build(const TestProblem &p) {
    ASSERT_EQ(buildProblemModel(kc, p, &cb), 0) << messages;
    ASSERT_NE(cb, nullptr);
    mergeInPlace(kc);
  }

  // The library's dispatch at x against the plain functions: values, first derivatives (both
  // the separate and the combined request) and the Hessian in matrix and product form.
  void checkDispatch(const TestProblem &p, const std::vector<double> &x, std::mt19937 &rng) {
    const int n = p.n, m = p.m;
    QB_model *model = kc->model;
    const long nnzJ = p.nnzJac(), nnzH = p.nnzHess();
    // Result arrays are sized by the model's entry lists, not by the problem's pattern, because
    // the callback's positions index those lists.
    const int64_t jacSlots = model->jacEntryCount, hessSlots = model->hessEntryCount;

    double obj = 0.0;
    std::vector<double> c(m, 0.0), cRef(m);
    ASSERT_EQ(callFuncCallbacks(kc, model, x.data(), &obj, c.data(), nullptr, nullptr), 0);
    p.constraints(p, x.data(), cRef.data());
    EXPECT_DOUBLE_EQ(obj, p.objective(p, x.data()));
    for (int i = 0; i < m; ++i) EXPECT_DOUBLE_EQ(c[i], cRef[i]) << "constraint " << i;

    std::vector<double> g(n, 0.0), gRef(n), jac(jacSlots, 0.0), jRef(nnzJ);
    ASSERT_EQ(callGradCallbacks(kc, model, x.data(), g.data(), jac.data()), 0);
    p.gradient(p, x.data(), gRef.data());
    p.jacobian(p, x.data(), jRef.data());
    for (int j = 0; j < n; ++j) EXPECT_DOUBLE_EQ(g[j], gRef[j]) << "gradient entry " << j;
    for (long k = 0; k < nnzJ; ++k) EXPECT_DOUBLE_EQ(jac[cb->jacMergedPos[k]], jRef[k]) << "Jacobian entry " << k;

    // With eval_fcga on, a function request also returns the gradient and Jacobian through the two
    // extra pointers. It is switched off again straight after, so that a second checkDispatch on
    // the same context starts with separate requests.
    ASSERT_EQ(QB_set_int_param_by_name(kc, "eval_fcga", 1), 0);
    double obj2 = 0.0;
    std::vector<double> c2(m, 0.0), g2(n, 0.0), jac2(jacSlots, 0.0);
    ASSERT_EQ(callFuncCallbacks(kc, model, x.data(), &obj2, c2.data(), g2.data(), jac2.data()), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "eval_fcga", 0), 0);
    // Exact equality is intended here: both routes evaluate at the same x, so merely close values
    // would mean that they differ.
    EXPECT_EQ(obj2, obj);
    EXPECT_EQ(c2, c);
    EXPECT_EQ(g2, g);
    EXPECT_EQ(jac2, jac);

    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // sigma lies between 1 and 2 and so never vanishes, which keeps the objective's part present
    // in the EVALH result.
    const double sigma = 1.0 + fabs(u(rng));
    std::vector<double> lambda(m + n), vec(n);
    for (double &l : lambda) l = u(rng);
    for (double &v : vec) v = u(rng);
    std::vector<double> hess(hessSlots, 0.0), hRef(nnzH), hNoF(hessSlots, 0.0), hNoFRef(nnzH);
    ASSERT_EQ(callHessCallbacks(kc, model, EVALH, x.data(), lambda.data(), &sigma, nullptr, hess.data(), nullptr), 0);
    // This request still passes the nonzero sigma, while its reference below is computed with 0.0,
    // so the check fails if the objective's part leaks into the constraint-only Hessian.
    ASSERT_EQ(callHessCallbacks(kc, model, EVALH_NO_F, x.data(), lambda.data(), &sigma, nullptr, hNoF.data(), nullptr),
              0);
    p.hessian(p, x.data(), sigma, lambda.data(), hRef.data());
    p.hessian(p, x.data(), 0.0, lambda.data(), hNoFRef.data());
    for (long k = 0; k < nnzH; ++k) {
      EXPECT_DOUBLE_EQ(hess[cb->hessPos[k]], hRef[k]) << "Hessian entry " << k;
      EXPECT_DOUBLE_EQ(hNoF[cb->hessPos[k]], hNoFRef[k]) << "constraint-part Hessian entry " << k;
    }
    // Product oracle: the full symmetric matrix of the plain values times vec.
    std::vector<double> hv(n, 0.0), hvRef(n, 0.0);
    ASSERT_EQ(callHessCallbacks(kc, model, EVALHV, x.data(), lambda.data(), &sigma, vec.data(), nullptr, hv.data()), 0);
    for (long k = 0; k < nnzH; ++k) {
      const int i = p.hessRows[k], j = p.hessCols[k];
      hvRef[i] += hRef[k] * vec[j];
      // Only the upper triangle is stored, so an off-diagonal entry acts twice and a diagonal one
      // once. An entry (0, 1) of value 3 with vec = (2, 5) adds 15 to hvRef[0] and 6 to hvRef[1].
      if (i != j) hvRef[j] += hRef[k] * vec[i];
    }
    // A relative tolerance is used because the library may add the terms in another order, which
    // changes the rounding.
    for (int j = 0; j < n; ++j) EXPECT_NEAR(hv[j], hvRef[j], 1e-12 * (1.0 + fabs(hvRef[j]))) << "product entry " << j;
  }
};

class BuiltProblem : public BuiltModel, public ::testing::WithParamInterface<int> {
 protected:
  const TestProblem &p = denseCheckProblems()[GetParam()];
};

TEST_P(BuiltProblem, ReadsBackAndDispatchesLikeThePlainFunctions) {
  build(p);
  const int n = p.n, m = p.m;
  // The counts start at -1, a value no real count can take, so a getter that reports success
  // without writing its result is caught.
  int nV = -1, nC = -1, cbCons = -1, objGradNnz = -1;
  int64_t jacNnz = -1, hessNnz = -1;
  ASSERT_EQ(QB_get_number_vars(kc, &nV), 0);
  ASSERT_EQ(QB_get_number_cons(kc, &nC), 0);
  EXPECT_EQ(nV, n);
  EXPECT_EQ(nC, m);
  std::vector<double> lo(n), up(n);
  ASSERT_EQ(QB_get_var_lobnds_all(kc, lo.data()), 0);
  ASSERT_EQ(QB_get_var_upbnds_all(kc, up.data()), 0);
  // Bounds are compared exactly, so an infinite bound has to read back as the very value the
  // problem holds.
  EXPECT_EQ(lo, p.xl);
  EXPECT_EQ(up, p.xu);
  if (m > 0) {
    std::vector<double> clo(m), cup(m);
    ASSERT_EQ(QB_get_con_lobnds_all(kc, clo.data()), 0);
    ASSERT_EQ(QB_get_con_upbnds_all(kc, cup.data()), 0);
    EXPECT_EQ(clo, p.cl);
    EXPECT_EQ(cup, p.cu);
  }
  for (int j = 0; j < n; ++j) {
    EXPECT_EQ(kc->x[j], p.x0[j]) << "start value of x" << j;
    EXPECT_EQ(kc->xInitGiven[j], 1);
  }
  ASSERT_EQ(QB_get_cb_number_cons(kc, cb, &cbCons), 0);
  ASSERT_EQ(QB_get_cb_objgrad_nnz(kc, cb, &objGradNnz), 0);
  ASSERT_EQ(QB_get_cb_jacobian_nnz(kc, cb, &jacNnz), 0);
  ASSERT_EQ(QB_get_cb_hessian_nnz(kc, cb, &hessNnz), 0);
  EXPECT_EQ(cbCons, m);
  // The objective gradient is expected to be registered dense, with n entries even if the
  // objective skips some variables.
  EXPECT_EQ(objGradNnz, n);
  EXPECT_EQ(jacNnz, p.nnzJac());
  EXPECT_EQ(hessNnz, p.nnzHess());
  // The patterns as the model stores them.
  const QB_model *model = kc->model;
  // The k-th callback entry may sit anywhere in the model's list; jacEntryPos gives its place, and
  // hessPos does the same for the Hessian.
  for (long k = 0; k < p.nnzJac(); ++k) {
    EXPECT_EQ(model->jacEntryCons[cb->jacEntryPos[k]], p.jacRows[k]);
    EXPECT_EQ(model->jacEntryVars[cb->jacEntryPos[k]], p.jacCols[k]);
  }
  for (long k = 0; k < p.nnzHess(); ++k) {
    EXPECT_EQ(model->hessEntryVars1[cb->hessPos[k]], p.hessRows[k]);
    EXPECT_EQ(model->hessEntryVars2[cb->hessPos[k]], p.hessCols[k]);
  }

  // The seed depends only on the problem's index, so a failing random point comes back on the next
  // run.
  std::mt19937 rng(99u + static_cast<unsigned>(GetParam()));
  {
    SCOPED_TRACE("at x0");
    checkDispatch(p, p.x0, rng);
  }
  {
    SCOPED_TRACE("at a random point");
    checkDispatch(p, randomPointNear(p, rng), rng);
  }
  // Neither building nor evaluating may print anything; messages has been collecting since SetUp.
  EXPECT_EQ(messages, "");
}

// Instances are indices into denseCheckProblems(), so a problem added to that list is tested here
// without further edits.
INSTANTIATE_TEST_SUITE_P(AllProblems, BuiltProblem, ::testing::Range(0, static_cast<int>(denseCheckProblems().size())),
                         [](const ::testing::TestParamInfo<int> &info) { return problemName(info.param); });

// With 100000 variables a dense Hessian would need 10^10 entries, so this passes only while
// builder, dispatch and checks all work on the sparse patterns.
TEST_F(BuiltModel, LargestScalableInstanceBuildsAndEvaluates) {
  const TestProblem p = chainedRosenbrockEq(100000);
  build(p);
  std::mt19937 rng(7u);
  checkDispatch(p, randomPointNear(p, rng), rng);
}

// A point outside a problem's domain is an evaluation error for the solve, not a value.
TEST_F(BuiltModel, NonFiniteValuesAreEvaluationErrors) {
  const TestProblem &p = hockSchittkowski("HS110");  // log(x - 2) and log(10 - x)
  build(p);
  // At x = 1 the term log(x - 2) is log(-1), which is NaN, so both the value and the gradient
  // request must report failure.
  std::vector<double> x(p.n, 1.0);
  double obj = 0.0;
  EXPECT_EQ(callFuncCallbacks(kc, kc->model, x.data(), &obj, nullptr, nullptr, nullptr), QB_RC_EVALUATION_FAILURE);
  std::vector<double> g(p.n, 0.0);
  EXPECT_EQ(callGradCallbacks(kc, kc->model, x.data(), g.data(), nullptr), QB_RC_EVALUATION_FAILURE);
  // x = 9 lies inside the domain (2, 10), with logarithms of 7 and 1. Success here also shows that
  // an earlier failure does not stick to the context.
  x.assign(p.n, 9.0);
  EXPECT_EQ(callFuncCallbacks(kc, kc->model, x.data(), &obj, nullptr, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace qbtest
