// Calling the host's evaluation routines: results added at the records' positions, codes
// folded, missing routines reported, and host routines that call back into the context.
#include <math.h>
#include <omp.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "eval/callback_dispatch.h"
#include "eval_fixture.h"

namespace {

QB_eval_callback *const fn = hostRoutine;

// Objective part sum_j w_j x_j^2 and constraint i value (i + 1) * sum_j x_j, with derivatives.
void quadraticRecord(double w, const QB_eval_request *req, QB_eval_result *res, const QB_callback *cb, int n) {
  const double *x = req->x;
  double s = 0.0;
  for (int j = 0; j < n; ++j) s += x[j];
  if (res->obj != nullptr) {
    double f = 0.0;
    for (int j = 0; j < n; ++j) f += w * x[j] * x[j];
    res->obj[0] = f;
  }
  if (res->c != nullptr)
    for (int i = 0; i < cb->nC; ++i) res->c[i] = (cb->indexCons[i] + 1) * s;
  if (res->objGrad != nullptr)
    for (int k = 0; k < cb->nV; ++k) res->objGrad[k] = 2.0 * w * x[cb->objGradIndexVars[k]];
  if (res->jac != nullptr)
    for (int k = 0; k < cb->nnzJ; ++k) res->jac[k] = cb->indexCons[k / n] + 1;  // dense by row
}

}  // namespace

TEST_F(CallbackTest, NoRecordsMeansNothingToCall) {
  build(2, 1);
  double obj = 1.5, c[1] = {2.5};
  const double x[2] = {1, 2};
  EXPECT_EQ(callFuncCallbacks(kc, model(), x, &obj, c, nullptr, nullptr), 0);
  EXPECT_EQ(callGradCallbacks(kc, model(), x, nullptr, nullptr), 0);
  EXPECT_EQ(callHessCallbacks(kc, model(), EVALGA, x, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(callRsdCallbacks(kc, model(), x, nullptr), 0);
  EXPECT_EQ(callRsdJacCallbacks(kc, model(), x, nullptr), 0);
  EXPECT_EQ(obj, 1.5);
  EXPECT_EQ(c[0], 2.5);
}

TEST_F(CallbackTest, RecordsAddUpAndTheObjectiveOfOneRecordIsNeverAddedTwice) {
  const int n = 3, m = 4;
  build(n, m);
  Host h1, h2, h3;
  QB_callback *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;
  const int c1[2] = {1, 3}, c2[2] = {3, 0};
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 2, c1, fn, &r1), 0);
  ASSERT_EQ(QB_add_eval_callback(kc, 0, 2, c2, fn, &r2), 0);  // no objective: leaves obj untouched
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, &r3), 0);
  h1.fill = [&](const QB_eval_request *q, QB_eval_result *s) { quadraticRecord(1.0, q, s, r1, n); };
  h2.fill = [&](const QB_eval_request *q, QB_eval_result *s) { quadraticRecord(0.0, q, s, r2, n); };
  h3.fill = [&](const QB_eval_request *q, QB_eval_result *s) { quadraticRecord(10.0, q, s, r3, n); };
  QB_set_cb_user_params(kc, r1, &h1);
  QB_set_cb_user_params(kc, r2, &h2);
  QB_set_cb_user_params(kc, r3, &h3);
  const double x[n] = {0.5, -1.0, 2.0};
  double obj = 100.0;  // the caller's own part stays
  double c[m] = {1, 1, 1, 1};
  ASSERT_EQ(callFuncCallbacks(kc, model(), x, &obj, c, nullptr, nullptr), 0);
  // Oracle: the same functions written out.
  const double sq = 0.25 + 1.0 + 4.0, s = 1.5;
  EXPECT_DOUBLE_EQ(obj, 100.0 + 1.0 * sq + 10.0 * sq);
  EXPECT_DOUBLE_EQ(c[0], 1 + 1 * s);
  EXPECT_DOUBLE_EQ(c[1], 1 + 2 * s);
  EXPECT_DOUBLE_EQ(c[2], 1);
  EXPECT_DOUBLE_EQ(c[3], 1 + 4 * s + 4 * s);  // both records cover constraint 3
  EXPECT_EQ(h1.types, std::vector<int>({EVALFC}));
  EXPECT_FALSE(h1.objGradGiven[0]);

  // One record at a time.
  double one = 0.0, cc[m] = {0, 0, 0, 0};
  ASSERT_EQ(callFuncCallback(kc, r2, x, &one, cc), 0);
  EXPECT_EQ(one, 0.0);
  EXPECT_DOUBLE_EQ(cc[0], s);
  EXPECT_DOUBLE_EQ(cc[3], 4 * s);
}

TEST_F(CallbackTest, GradientsGoToMergedPositionsOnlyForExactRecords) {
  const int n = 3, m = 2;
  build(n, m);
  Host h1, h2;
  QB_callback *r1 = nullptr, *r2 = nullptr;
  const int c1[1] = {1};
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 1, c1, fn, &r1), 0);
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 1, c1, fn, &r2), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, r1, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, r2, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  QB_set_cb_gradopt(kc, r1, 1);
  QB_set_cb_gradopt(kc, r2, 2);
  QB_set_cb_user_params(kc, r1, &h1);
  QB_set_cb_user_params(kc, r2, &h2);
  h1.fill = [&](const QB_eval_request *q, QB_eval_result *s) { quadraticRecord(1.0, q, s, r1, n); };
  h2.fill = [&](const QB_eval_request *q, QB_eval_result *s) { quadraticRecord(3.0, q, s, r2, n); };
  mergeInPlace(kc);
  // Both records' entries share merged positions 0..2, as repeated pairs do after the merge.
  for (int k = 0; k < 3; ++k) r2->jacMergedPos[k] = k;
  const double x[n] = {1.0, 2.0, -3.0};
  double g[n] = {0, 0, 0}, jac[3] = {7, 7, 7};
  ASSERT_EQ(callGradCallbacks(kc, model(), x, g, jac), 0);
  EXPECT_EQ(h1.types, std::vector<int>({EVALGA}));
  EXPECT_EQ(h2.calls, 0);  // its derivatives come from differences
  for (int j = 0; j < n; ++j) EXPECT_DOUBLE_EQ(g[j], 2.0 * x[j]);
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(jac[k], 7 + 2);

  // eval_fcga: the exact record gets values and first derivatives in one call, the other not.
  ASSERT_EQ(QB_set_int_param_by_name(kc, "eval_fcga", 1), 0);
  double obj = 0, c[m] = {0, 0}, g2[n] = {0, 0, 0}, jac2[3] = {0, 0, 0};
  ASSERT_EQ(callFuncCallbacks(kc, model(), x, &obj, c, g2, jac2), 0);
  EXPECT_EQ(h1.types.back(), EVALFCGA);
  EXPECT_TRUE(h1.objGradGiven.back());
  EXPECT_TRUE(h1.jacGiven.back());
  EXPECT_EQ(h2.types.back(), EVALFC);
  EXPECT_FALSE(h2.objGradGiven.back());
  EXPECT_FALSE(h2.jacGiven.back());
  EXPECT_DOUBLE_EQ(obj, (1.0 + 3.0) * 14.0);
  for (int j = 0; j < n; ++j) EXPECT_DOUBLE_EQ(g2[j], 2.0 * x[j]);
  EXPECT_DOUBLE_EQ(jac2[0], 2.0);
}

TEST_F(CallbackTest, UnmergedJacobianPositionsEndTheDispatchAsInternalFailure) {
  build(2, 1);
  QB_callback *r = nullptr;
  Host h;
  const int c[1] = {0};
  ASSERT_EQ(QB_add_eval_callback(kc, 0, 1, c, fn, &r), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, r, 0, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  QB_set_cb_gradopt(kc, r, 1);
  QB_set_cb_user_params(kc, r, &h);
  take();
  const double x[2] = {0, 0};
  double jac[2] = {0, 0};
  EXPECT_EQ(callGradCallbacks(kc, model(), x, nullptr, jac), QB_RC_INTERNAL_FAILURE);
  EXPECT_EQ(h.calls, 0);
  EXPECT_EQ(take().rfind("ERROR: ", 0), 0u);
}

TEST_F(CallbackTest, HessianRequestsAddMatricesAndProducts) {
  const int n = 3;
  build(n, 1);
  Host h1, h2;
  QB_callback *r1 = nullptr, *r2 = nullptr;
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, &r1), 0);
  const int c0[1] = {0};
  ASSERT_EQ(QB_add_eval_callback(kc, 0, 1, c0, fn, &r2), 0);
  ASSERT_EQ(QB_set_cb_hess(kc, r1, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  const int a[1] = {2}, b[1] = {0};
  ASSERT_EQ(QB_set_cb_hess(kc, r2, 1, a, b, fn), 0);  // stored as (0, 2), position 6
  QB_set_cb_user_params(kc, r1, &h1);
  QB_set_cb_user_params(kc, r2, &h2);
  // Record 1: sigma * H1 with H1 = [[2,1,0],[1,4,1],[0,1,6]]; record 2: lambda_0 * (x0 x2).
  const double H1[3][3] = {{2, 1, 0}, {1, 4, 1}, {0, 1, 6}};
  h1.fill = [&](const QB_eval_request *q, QB_eval_result *s) {
    const double sg = *q->sigma;
    if (s->hess != nullptr) {
      int k = 0;
      for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) s->hess[k++] = sg * H1[i][j];
    }
    if (s->hessVec != nullptr)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) s->hessVec[i] += sg * H1[i][j] * q->vec[j];
  };
  h2.fill = [&](const QB_eval_request *q, QB_eval_result *s) {
    const double l = q->lambda[0];
    if (s->hess != nullptr) s->hess[0] = l;
    if (s->hessVec != nullptr) {
      s->hessVec[0] += l * q->vec[2];
      s->hessVec[2] += l * q->vec[0];
    }
  };
  const double x[n] = {1, 1, 1}, lambda[1 + n] = {0.5, 0, 0, 0}, sigma = 2.0, v[n] = {1, -2, 3};
  std::vector<double> hess(7, 0.0);
  ASSERT_EQ(callHessCallbacks(kc, model(), EVALH, x, lambda, &sigma, v, hess.data(), nullptr), 0);
  EXPECT_FALSE(h1.vecGiven.back());  // no vector in a matrix request
  const std::vector<double> want = {4, 2, 0, 8, 2, 12, 0.5};
  EXPECT_EQ(hess, want);
  double hv[n] = {0, 0, 0};
  ASSERT_EQ(callHessCallbacks(kc, model(), EVALHV, x, lambda, &sigma, v, nullptr, hv), 0);
  // Oracle: the full symmetric matrix times v.
  const double full[3][3] = {{4, 2, 0.5}, {2, 8, 2}, {0.5, 2, 12}};
  for (int i = 0; i < n; ++i) {
    double e = 0;
    for (int j = 0; j < n; ++j) e += full[i][j] * v[j];
    EXPECT_DOUBLE_EQ(hv[i], e);
  }
  EXPECT_EQ(h2.types, std::vector<int>({EVALH, EVALHV}));
  // Code 2 is not a Hessian request.
  const int calls = h1.calls;
  EXPECT_EQ(callHessCallbacks(kc, model(), EVALGA, x, lambda, &sigma, v, hess.data(), hv), QB_RC_CALLBACK_FAILURE);
  EXPECT_EQ(h1.calls, calls);
}

TEST_F(CallbackTest, ReturnCodesFold) {
  build(1, 0);
  struct Case {
    std::vector<int> codes;
    int want;
  };
  const Case cases[] = {
      {{0, 0}, 0},
      {{7, 0}, 0},  // positive is success
      {{-502}, -502},
      {{-502, -504}, -504},
      {{-504, -502}, -504},
      {{-502, -500}, -500},
      {{-502, -3}, -500},  // any other negative value is a failure
      {{-500, -504}, -504},
      {{-522, 0, -502}, -500},
  };
  for (const Case &c : cases) {
    QBX_context *k2 = nullptr;
    ASSERT_EQ(QB_new(&k2), 0);
    ASSERT_EQ(QB_add_vars(k2, 1, nullptr), 0);
    std::vector<Host> hosts(c.codes.size());
    for (size_t i = 0; i < c.codes.size(); ++i) {
      QB_callback *r = nullptr;
      ASSERT_EQ(QB_add_eval_callback(k2, 1, 0, nullptr, fn, &r), 0);
      hosts[i].rc = c.codes[i];
      hosts[i].fill = [i](const QB_eval_request *, QB_eval_result *s) { s->obj[0] = static_cast<double>(i + 1); };
      QB_set_cb_user_params(k2, r, &hosts[i]);
    }
    const double x[1] = {0};
    double obj = 0;
    EXPECT_EQ(callFuncCallbacks(k2, k2->model, x, &obj, nullptr, nullptr, nullptr), c.want);
    // Every record is called and its value added, whatever the others returned.
    double sum = 0;
    for (size_t i = 0; i < c.codes.size(); ++i) {
      EXPECT_EQ(hosts[i].calls, 1);
      sum += static_cast<double>(i + 1);
    }
    EXPECT_EQ(obj, sum);
    QB_free(&k2);
  }
}

TEST_F(CallbackTest, MissingRoutineIsReportedOnceAndTheOthersStillRun) {
  build(2, 3);
  Host h1, h3;
  QB_callback *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;
  const int ca[1] = {0}, cb[1] = {1}, cc[1] = {2};
  ASSERT_EQ(QB_add_eval_callback(kc, 0, 1, ca, fn, &r1), 0);
  ASSERT_EQ(QB_add_eval_callback(kc, 0, 1, cb, fn, &r2), 0);
  ASSERT_EQ(QB_add_eval_callback(kc, 0, 1, cc, fn, &r3), 0);
  r2->funcCallback = nullptr;  // a copied record can lack it
  QB_set_cb_user_params(kc, r1, &h1);
  QB_set_cb_user_params(kc, r3, &h3);
  h1.fill = [](const QB_eval_request *, QB_eval_result *s) { s->c[0] = 4.0; };
  h3.fill = [](const QB_eval_request *, QB_eval_result *s) { s->c[0] = 5.0; };
  take();
  const double x[2] = {0, 0};
  double obj = 0, c[3] = {0, 0, 0};
  EXPECT_EQ(callFuncCallbacks(kc, model(), x, &obj, c, nullptr, nullptr), QB_RC_CALLBACK_FAILURE);
  EXPECT_EQ(take(), "ERROR: User routine for funcCallback undefined.\n");
  EXPECT_EQ(c[0], 4.0);
  EXPECT_EQ(c[1], 0.0);
  EXPECT_EQ(c[2], 5.0);
  // The other requests name their routines.
  double r[1] = {0};
  EXPECT_EQ(callHessCallbacks(kc, model(), EVALH, x, c, &obj, nullptr, r, nullptr), QB_RC_CALLBACK_FAILURE);
  const std::string line = "ERROR: User routine for hess_callback undefined.\n";
  EXPECT_EQ(take(), line + line + line);
}

TEST_F(CallbackTest, ResidualRequests) {
  const int n = 2;
  build(n, 0, 3);
  Host h;
  QB_callback *r = nullptr;
  const int rs[2] = {2, 0};
  ASSERT_EQ(QB_add_lsq_eval_callback(kc, 2, rs, fn, &r), 0);
  ASSERT_EQ(QB_set_cb_rsd_jac(kc, r, QB_CB_DENSE_BYCOL, nullptr, nullptr, fn), 0);
  QB_set_cb_user_params(kc, r, &h);
  QB_set_cb_gradopt(kc, r, 1);
  // r_2 = x0 - 1, r_0 = 3 x1; Jacobian by column: d/dx0 (r2, r0), d/dx1 (r2, r0).
  h.fill = [](const QB_eval_request *q, QB_eval_result *s) {
    if (s->rsd != nullptr) {
      s->rsd[0] = q->x[0] - 1;
      s->rsd[1] = 3 * q->x[1];
    }
    if (s->rsdJac != nullptr) {
      const double J[4] = {1, 0, 0, 3};
      for (int k = 0; k < 4; ++k) s->rsdJac[k] = J[k];
    }
  };
  const double x[n] = {4, 5};
  double rsd[3] = {0, 0, 0}, jac[4] = {0, 0, 0, 0};
  ASSERT_EQ(callRsdCallbacks(kc, model(), x, rsd), 0);
  EXPECT_EQ(rsd[0], 15.0);
  EXPECT_EQ(rsd[1], 0.0);
  EXPECT_EQ(rsd[2], 3.0);
  ASSERT_EQ(callRsdJacCallbacks(kc, model(), x, jac), 0);
  EXPECT_EQ(h.types, std::vector<int>({EVALRSD, EVALRSDJAC}));
  EXPECT_EQ(jac[3], 3.0);
  EXPECT_EQ(jac[0], 1.0);
  double one[3] = {0, 0, 0};
  ASSERT_EQ(callRsdCallback(kc, r, x, one), 0);
  EXPECT_EQ(one[2], 3.0);
  r->rsdCallback = nullptr;
  take();
  EXPECT_EQ(callRsdCallback(kc, r, x, one), QB_RC_CALLBACK_FAILURE);
  EXPECT_EQ(take(), "ERROR: User routine for rsdCallback undefined.\n");
}

// ---- host routines that call back into the context

TEST_F(CallbackTest, ChangingCallsFromAHostRoutineAreRefusedNotDeadlocked) {
  build(2, 1);
  Host h;
  QB_callback *r = nullptr;
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, &r), 0);
  QB_set_cb_user_params(kc, r, &h);
  h.during = [&h](QBX_context *k, QB_callback *cb) {
    h.duringRc = QB_set_cb_hess(k, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, fn);
  };
  take();
  const double x[2] = {0, 0};
  double obj = 0;
  // As inside a solve: the solving thread holds the lock while it dispatches.
  ASSERT_EQ(lockContext(kc, "test"), 0);
  EXPECT_EQ(callFuncCallbacks(kc, model(), x, &obj, nullptr, nullptr, nullptr), 0);
  unlockContext(kc);
  EXPECT_EQ(h.duringRc, QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(take(),
            "ERROR: QB_set_cb_hess() cannot be called on a context that is busy (for example from a\n"
            "       callback of the solve running on it).\n");
  EXPECT_EQ(r->hessSet, 0);
  EXPECT_EQ(kc->errorFlag, 0);
}

TEST_F(CallbackTest, HostRoutinesOnWorkerThreadsAreRefusedToo) {
  build(2, 0);
  QB_callback *r = nullptr;
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, fn, &r), 0);
  std::atomic<int> refused{0}, ids{0};
  Host h;
  // Count distinct thread numbers and the refusals, from every thread of the region.
  struct Shared {
    std::atomic<int> *refused, *ids;
  } shared{&refused, &ids};
  auto routine = [](QBX_context *k, QB_callback *cb, QB_eval_request *q, QB_eval_result *, void *u) {
    Shared *s = static_cast<Shared *>(u);
    if (QB_set_cb_gradopt(k, cb, 2) == QB_RC_CALL_OUT_OF_ORDER) s->refused->fetch_add(1);
    s->ids->fetch_or(1 << (q->threadID & 15));
    return 0;
  };
  r->funcCallback = routine;
  r->userParams = &shared;
  kc->outlev = 0;
  ASSERT_EQ(lockContext(kc, "test"), 0);
  int calls = 0;
#pragma omp parallel num_threads(4) reduction(+ : calls)
  {
    const double x[2] = {0, 0};
    double obj = 0;
    if (callFuncCallbacks(kc, model(), x, &obj, nullptr, nullptr, nullptr) == 0) calls += 1;
  }
  unlockContext(kc);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(refused.load(), calls);
  EXPECT_EQ(r->gradopt, 0);
  (void)h;
  // Outside a host routine the same call goes through.
  EXPECT_EQ(QB_set_cb_gradopt(kc, r, 2), 0);
}

// A record whose entries are the leading places of the caller's objective gradient, Jacobian or
// Hessian: whatever the caller's array holds (zeros, a negative zero, earlier sums), the routine
// sees a zeroed result array and the caller gets its old values plus what the routine wrote, bit
// for bit as IEEE addition gives them (entries the routine leaves alone included).
TEST_F(CallbackTest, LeadingRecordsAddExactlyWhateverTheCallersArrayHolds) {
  const int n = 2, m = 2;
  build(n, m);
  Host h;
  QB_callback *r = nullptr;
  const int cons[2] = {0, 1};
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 2, cons, fn, &r), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, r, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_set_cb_hess(kc, r, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  QB_set_cb_gradopt(kc, r, 1);
  QB_set_cb_user_params(kc, r, &h);
  mergeInPlace(kc);
  ASSERT_EQ(r->nV, n);
  ASSERT_EQ(r->nnzJ, 4);
  ASSERT_EQ(r->nnzH, 3);
  for (int64_t k = 0; k < r->nnzJ; ++k) ASSERT_EQ(r->jacMergedPos[k], k);
  for (int64_t k = 0; k < r->nnzH; ++k) ASSERT_EQ(r->hessPos[k], k);
  // Jacobian entry 1 is never written, entry 2 gets a negative zero; the gradient's entry 0 gets
  // a negative zero, its entry 1 is never written.
  const std::vector<double> jacWrites = {1.5, 0.0, -0.0, -4.0}, hessWrites = {-0.0, 2.5, 0.0};
  const double gradWrite = -0.0;
  bool sawNonzero = false;
  h.fill = [&](const QB_eval_request *, QB_eval_result *s) {
    if (s->objGrad != nullptr) {
      for (int k = 0; k < n; ++k) sawNonzero = sawNonzero || s->objGrad[k] != 0.0 || signbit(s->objGrad[k]);
      s->objGrad[0] = gradWrite;
    }
    if (s->jac != nullptr) {
      for (int k = 0; k < 4; ++k) sawNonzero = sawNonzero || s->jac[k] != 0.0 || signbit(s->jac[k]);
      for (int k : {0, 2, 3}) s->jac[k] = jacWrites[k];
    }
    if (s->hess != nullptr) {
      for (int k = 0; k < 3; ++k) sawNonzero = sawNonzero || s->hess[k] != 0.0 || signbit(s->hess[k]);
      for (int k : {0, 1}) s->hess[k] = hessWrites[k];
    }
  };
  auto sameBits = [](double a, double b) { return memcmp(&a, &b, sizeof a) == 0; };
  const std::vector<std::vector<double>> starts = {{0.0, 0.0, 0.0, 0.0}, {0.0, -0.0, 0.0, 0.0}, {7.0, 7.0, -1.5, 7.0}};
  const double x[n] = {1.0, 2.0}, lambda[m + n] = {1, 1, 0, 0}, sigma = 1.0;
  for (const std::vector<double> &start : starts) {
    std::vector<double> jac = start, grad(start.begin(), start.begin() + n), hess(start.begin(), start.begin() + 3);
    ASSERT_EQ(callGradCallbacks(kc, model(), x, grad.data(), jac.data()), 0);
    ASSERT_EQ(callHessCallbacks(kc, model(), EVALH, x, lambda, &sigma, nullptr, hess.data(), nullptr), 0);
    for (int k = 0; k < 4; ++k) {
      const double want = start[k] + (k == 1 ? 0.0 : jacWrites[k]);
      EXPECT_TRUE(sameBits(jac[k], want)) << "jac " << k << ": " << jac[k] << " vs " << want;
    }
    for (int k = 0; k < 3; ++k) {
      const double want = start[k] + (k == 2 ? 0.0 : hessWrites[k]);
      EXPECT_TRUE(sameBits(hess[k], want)) << "hess " << k << ": " << hess[k] << " vs " << want;
    }
    for (int k = 0; k < n; ++k) {
      const double want = start[k] + (k == 1 ? 0.0 : gradWrite);
      EXPECT_TRUE(sameBits(grad[k], want)) << "grad " << k << ": " << grad[k] << " vs " << want;
    }
  }
  EXPECT_FALSE(sawNonzero);
}

// A caller that has just zero-filled its arrays says so, and the first record in identity order
// then writes in place without the arrays being compared with zeros. A second record whose
// Hessian entries are the same places (records may share places: the dispatch adds, never
// assigns) finds them written and must add its part: both records' values reach the caller,
// as when nothing is said about the arrays.
TEST_F(CallbackTest, SecondRecordOnTheSamePlacesAddsAfterAZeroFillTheCallerReported) {
  const int n = 2, m = 2;
  build(n, m);
  Host first, second;
  QB_callback *a = nullptr, *b = nullptr;
  const int con0[1] = {0}, con1[1] = {1};
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 1, con0, fn, &a), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, a, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_set_cb_hess(kc, a, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_add_eval_callback(kc, 0, 1, con1, fn, &b), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, b, 0, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  ASSERT_EQ(QB_set_cb_hess(kc, b, QB_CB_DENSE_BYROW, nullptr, nullptr, fn), 0);
  for (QB_callback *r : {a, b}) QB_set_cb_gradopt(kc, r, 1);
  QB_set_cb_user_params(kc, a, &first);
  QB_set_cb_user_params(kc, b, &second);
  mergeInPlace(kc);
  ASSERT_EQ(b->nnzH, 3);
  for (int64_t k = 0; k < b->nnzH; ++k) ASSERT_EQ(a->hessPos[k], k);
  for (int64_t k = 0; k < b->nnzH; ++k) b->hessPos[k] = k;
  const std::vector<double> gradA = {1.0, 2.0}, jacA = {3.0, 4.0}, jacB = {5.0, 6.0};
  const std::vector<double> hessA = {1.0, 2.0, 3.0}, hessB = {10.0, 20.0, 30.0};
  auto writer = [](const std::vector<double> *g, const std::vector<double> *j, const std::vector<double> *h) {
    return [=](const QB_eval_request *, QB_eval_result *s) {
      if (s->objGrad != nullptr) std::copy(g->begin(), g->end(), s->objGrad);
      if (s->jac != nullptr) std::copy(j->begin(), j->end(), s->jac);
      if (s->hess != nullptr) std::copy(h->begin(), h->end(), s->hess);
    };
  };
  first.fill = writer(&gradA, &jacA, &hessA);
  second.fill = writer(&gradA, &jacB, &hessB);
  const double x[n] = {1.0, 2.0}, lambda[m + n] = {1, 1, 0, 0}, sigma = 1.0;
  for (bool zeroed : {false, true}) {
    SCOPED_TRACE(zeroed ? "zero fill reported" : "nothing reported");
    std::vector<double> grad(n, 0.0), jac(4, 0.0), hess(3, 0.0);
    ASSERT_EQ(callGradCallbacks(kc, model(), x, grad.data(), jac.data(), zeroed), 0);
    ASSERT_EQ(callHessCallbacks(kc, model(), EVALH, x, lambda, &sigma, nullptr, hess.data(), nullptr, zeroed), 0);
    EXPECT_EQ(grad, gradA);
    EXPECT_EQ(jac, (std::vector<double>{3.0, 4.0, 5.0, 6.0}));
    EXPECT_EQ(hess, (std::vector<double>{11.0, 22.0, 33.0}));
  }
}
