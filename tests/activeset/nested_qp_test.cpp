// The SQP iteration's QP subproblem through a nested instance: solutions against the library's
// own barrier solve of the same QP built through the model interface, what the nested instance
// is given (bounds, options, time limits), the Hessian shift of the new-point callback, the
// parent's jump point and the MISQP branch.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "activeset/nested_qp.h"
#include "api/nested_qp_ops.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "xquembra.h"

namespace {

constexpr double kInf = 1e30;

struct QP {
  const char *name;
  int n, m;
  std::vector<double> g, lo, up;
  std::vector<int32_t> hr, hc;  // 0-based, one triangle
  std::vector<double> hv;
  std::vector<int32_t> ar, ac;  // 0-based
  std::vector<double> av, clo, cup;
  int lpObjKind;  // 2: feasibility QP (linear objective)
};

const std::vector<QP> &qpTable() {
  static const std::vector<QP> t = {
      // min 0.5 |x|^2 - x0 - x1, x0 + x1 <= 1: (0.5, 0.5)
      {"one inequality", 2, 1, {-1, -1}, {-kInf, -kInf}, {kInf, kInf}, {0, 1}, {0, 1}, {1, 1}, {0, 0}, {0, 1},
       {1, 1}, {-kInf}, {1}, 1},
      // bounds only, coupled Hessian given partly in the lower triangle, one bound active
      {"bounds only", 3, 0, {-1, 2, -3}, {-1, -1, -1}, {1, 1, kInf}, {0, 1, 0, 2}, {0, 0, 1, 2}, {2, 0.5, 1, 3},
       {}, {}, {}, {}, {}, 1},
      // an equality and an inequality row, diagonal Hessian
      {"equality and range", 3, 2, {1, -1, 0.5}, {-2, -2, -2}, {2, 2, 2}, {0, 1, 2}, {0, 1, 2}, {1, 2, 3},
       {0, 0, 0, 1, 1}, {0, 1, 2, 0, 1}, {1, 1, 1, 1, -1}, {1, 0.2}, {1, 5}, 1},
      // a linear objective: the feasibility QP, min x0 + x1 with x0 + 2 x1 >= 2: (0, 1)
      {"feasibility QP", 2, 1, {1, 1}, {0, 0}, {10, 10}, {0, 1}, {0, 1}, {1, 1}, {0, 0}, {0, 1}, {1, 2}, {2},
       {kInf}, 2},
  };
  return t;
}

// The same QP solved by the library's barrier algorithm through the model interface.
std::vector<double> oracle(const QP &q) {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
  QB_set_int_param(kc, QB_PARAM_ALGORITHM, 1);
  QB_set_double_param(kc, QB_PARAM_FEASTOL, 1e-12);
  QB_set_double_param(kc, QB_PARAM_OPTTOL, 1e-12);
  QB_set_double_param(kc, QB_PARAM_FEASTOLABS, 1e-12);
  QB_set_double_param(kc, QB_PARAM_OPTTOLABS, 1e-12);
  std::vector<int> idx(static_cast<size_t>(q.n));
  EXPECT_EQ(QB_add_vars(kc, q.n, idx.data()), 0);
  EXPECT_EQ(QB_set_var_lobnds_all(kc, q.lo.data()), 0);
  EXPECT_EQ(QB_set_var_upbnds_all(kc, q.up.data()), 0);
  std::vector<int> gi;
  for (int j = 0; j < q.n; ++j) gi.push_back(j);
  EXPECT_EQ(QB_add_obj_linear_struct(kc, q.n, gi.data(), q.g.data()), 0);
  if (q.lpObjKind != 2) {
    // The model's quadratic terms carry no factor 1/2.
    std::vector<int> v1, v2;
    std::vector<double> cf;
    for (size_t k = 0; k < q.hv.size(); ++k) {
      v1.push_back(q.hr[k]);
      v2.push_back(q.hc[k]);
      cf.push_back(q.hr[k] == q.hc[k] ? 0.5 * q.hv[k] : q.hv[k]);
    }
    EXPECT_EQ(QB_add_obj_quadratic_struct(kc, static_cast<int64_t>(cf.size()), v1.data(), v2.data(), cf.data()), 0);
  }
  if (q.m > 0) {
    std::vector<int> ci(static_cast<size_t>(q.m));
    EXPECT_EQ(QB_add_cons(kc, q.m, ci.data()), 0);
    EXPECT_EQ(QB_set_con_lobnds_all(kc, q.clo.data()), 0);
    EXPECT_EQ(QB_set_con_upbnds_all(kc, q.cup.data()), 0);
    std::vector<int> r(q.ar.begin(), q.ar.end()), c(q.ac.begin(), q.ac.end());
    EXPECT_EQ(QB_add_con_linear_struct(kc, static_cast<int64_t>(q.av.size()), r.data(), c.data(), q.av.data()), 0);
  }
  const int rc = QB_solve(kc);
  EXPECT_EQ(rc, 0) << q.name;
  std::vector<double> x(static_cast<size_t>(q.n)), lambda(static_cast<size_t>(q.n + q.m));
  int status = 0;
  double obj = 0;
  EXPECT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
  QB_free(&kc);
  return x;
}

// A parent context as an SQP iteration leaves it before its QP solve.
struct Parent {
  QBX_context *kc = nullptr;
  std::string out;
  explicit Parent(int n) {
    EXPECT_EQ(QB_new(&kc), 0);
    kc->outlev = 0;
    kc->workingQpalg = 1;
    kc->workingHessopt = 1;
    kc->activeSet.n = n;
    startTimer(kc->timerRecord, QBX_TIMER_SOLVE);
    startCpuTimer(kc->timerRecord, QBX_CPU_TIMER_SOLVE);
  }
  ~Parent() { QB_free(&kc); }
};

struct Result {
  int rc = 0, iters = 0;
  double delta = -1;
  std::vector<double> d, rowMult, colMult;
  std::vector<int32_t> basis;
};

Result solveThroughNested(Parent &p, const QP &q, const AS_nestedQPOps *ops) {
  Result r;
  r.d.assign(static_cast<size_t>(q.n), 0.0);
  r.rowMult.assign(static_cast<size_t>(q.m) + 1, 7.0);
  r.colMult.assign(static_cast<size_t>(q.n), 7.0);
  r.basis.assign(static_cast<size_t>(q.n + q.m), 0);
  EXPECT_EQ(lockedCall(p.kc, "qp", [&] {
              r.rc = solveQPSubproblem(p.kc, ops, q.lpObjKind, q.n, q.g.data(), q.lo.data(), q.up.data(), q.m,
                                       q.clo.data(), q.cup.data(), static_cast<int64_t>(q.av.size()), q.ar.data(),
                                       q.ac.data(), q.av.data(), static_cast<int64_t>(q.hv.size()), q.hr.data(),
                                       q.hc.data(), q.hv.data(), r.basis.data(), &r.iters, r.d.data(),
                                       r.rowMult.data(), r.colMult.data(), &r.delta);
              return 0;
            }),
            0);
  return r;
}

TEST(NestedQP, ConvexQPsAgreeWithTheBarrierSolveOfTheSameQP) {
  for (const QP &q : qpTable()) {
    const std::vector<double> want = oracle(q);
    Parent p(q.n);
    const Result r = solveThroughNested(p, q, nestedQPOps());
    EXPECT_EQ(r.rc, 0) << q.name;
    EXPECT_GT(r.iters, 0) << q.name;
    EXPECT_EQ(r.delta, 0.0) << q.name;  // convex: no shift was needed
    for (int j = 0; j < q.n; ++j) EXPECT_NEAR(r.d[j], want[j], 1e-8) << q.name << " " << j;
    EXPECT_EQ(r.basis, std::vector<int32_t>(static_cast<size_t>(q.n + q.m), 3)) << q.name;
    // Stationarity with the multipliers handed back: H d + g = rowMult' A + colMult.
    std::vector<double> res(static_cast<size_t>(q.n), 0.0);
    for (int j = 0; j < q.n; ++j) res[j] = q.g[j];
    if (q.lpObjKind != 2)
      for (size_t k = 0; k < q.hv.size(); ++k) {
        res[q.hr[k]] += q.hv[k] * r.d[q.hc[k]];
        if (q.hr[k] != q.hc[k]) res[q.hc[k]] += q.hv[k] * r.d[q.hr[k]];
      }
    for (size_t k = 0; k < q.av.size(); ++k) res[q.ac[k]] -= r.rowMult[q.ar[k]] * q.av[k];
    for (int j = 0; j < q.n; ++j) EXPECT_NEAR(res[j] - r.colMult[j], 0.0, 1e-6) << q.name << " " << j;
  }
}

// An ops table that forwards to the real entries and records what the nested instance got.
struct Seen {
  std::vector<double> lo, up, clo, cup;
  int objType = -1, barLinsys = -1, outlev = -1, maxit = -1, isQp = -1, newpoint = -1;
  int64_t nnzH = -1;
  double maxtimecpu = -1;
  QBX_jumpFrame *parentJumpAtSolve = nullptr;
  bool clobberJump = false;
  int initResult = 0;
  int solves = 0;
  const int32_t *runStopFlag = nullptr;
} seen;

int recordingInit(QBX_context *ctx, int n, int goal, int objType, const double *lo, const double *up, int m,
                  const int *ct, const double *clo, const double *cup, int64_t nnzJ, const int *jv, const int *jc,
                  int64_t nnzH, const int *hr, const int *hc, const double *x0, const double *l0) {
  seen.lo.assign(lo, lo + n);
  seen.up.assign(up, up + n);
  seen.clo.assign(clo, clo + m);
  seen.cup.assign(cup, cup + m);
  seen.objType = objType;
  seen.nnzH = nnzH;
  if (seen.initResult != 0) return seen.initResult;
  return QBX_init_problem64(ctx, n, goal, objType, lo, up, m, ct, clo, cup, nnzJ, jv, jc, nnzH, hr, hc, x0, l0);
}

int recordingSolve(QBX_context *ctx, double *x, double *lambda, int es, double *obj, double *c, double *g,
                   double *jac, double *h, double *hv, void *user) {
  seen.barLinsys = ctx->bar_linsys;
  seen.outlev = ctx->outlev;
  seen.maxit = ctx->maxit;
  seen.isQp = ctx->isQpSubproblem;
  seen.newpoint = ctx->newpoint;
  seen.maxtimecpu = ctx->maxtimecpu;
  seen.runStopFlag = ctx->runStopFlag;
  ++seen.solves;
  QBX_context *parent = static_cast<AS_nestedQP *>(user)->parent;
  seen.parentJumpAtSolve = parent->jumpPoint;
  const int rc = QBX_solve(ctx, x, lambda, es, obj, c, g, jac, h, hv, user);
  // A nested entry that records its jump point in the parent's field leaves it dangling.
  if (seen.clobberJump) parent->jumpPoint = reinterpret_cast<QBX_jumpFrame *>(&seen);
  return rc;
}

const AS_nestedQPOps kRecording = {recordingInit, recordingSolve, QBX_free, nullptr, nullptr};

// The nested instance's function evaluations set the parent's evaluation-defined flag, which an
// undefined trial point of the parent had cleared.
TEST(NestedQP, FunctionEvaluationsSetTheParentsEvaluationDefinedFlag) {
  for (const QP &q : qpTable()) {
    Parent p(q.n);
    p.kc->eval.evalOk = 0;
    const Result r = solveThroughNested(p, q, nestedQPOps());
    EXPECT_EQ(r.rc, 0) << q.name;
    EXPECT_EQ(p.kc->eval.evalOk, 1) << q.name;
  }
}

TEST(NestedQP, WhatTheNestedInstanceIsGiven) {
  // 1e30 goes in as 1e20; rows give bar_linsys 1, no rows 2; forced output and iteration limit.
  for (const QP &q : qpTable()) {
    seen = Seen();
    Parent p(q.n);
    const Result r = solveThroughNested(p, q, &kRecording);
    EXPECT_EQ(r.rc, 0) << q.name;
    for (int j = 0; j < q.n; ++j) {
      EXPECT_EQ(seen.lo[j], q.lo[j] <= -1e20 ? -1e20 : q.lo[j]) << q.name;
      EXPECT_EQ(seen.up[j], q.up[j] >= 1e20 ? 1e20 : q.up[j]) << q.name;
    }
    for (int i = 0; i < q.m; ++i) {
      EXPECT_EQ(seen.clo[i], q.clo[i] <= -1e20 ? -1e20 : q.clo[i]) << q.name;
      EXPECT_EQ(seen.cup[i], q.cup[i] >= 1e20 ? 1e20 : q.cup[i]) << q.name;
    }
    EXPECT_EQ(seen.barLinsys, q.m > 0 ? 1 : 2) << q.name;
    EXPECT_EQ(seen.objType, q.lpObjKind == 2 ? 1 : 2) << q.name;
    EXPECT_EQ(seen.nnzH, q.lpObjKind == 2 ? 0 : static_cast<int64_t>(q.hv.size())) << q.name;
    EXPECT_EQ(seen.outlev, 4);
    EXPECT_EQ(seen.maxit, 100);
    EXPECT_EQ(seen.isQp, 1);
    EXPECT_EQ(seen.newpoint, 3);
    EXPECT_GT(seen.maxtimecpu, 0.0);
  }
}

// The parallel run the parent solves for: a lowered flag reaches the nested instance, which
// polls it in its own loops; a raised one ends the step before any nested instance is made.
TEST(NestedQP, RunStopFlagOfTheParentReachesTheNestedInstance) {
  const QP &q = qpTable()[2];
  for (int32_t raised : {0, 1}) {
    SCOPED_TRACE(raised);
    seen = Seen();
    Parent p(q.n);
    int32_t flag = raised;
    p.kc->runStopFlag = &flag;
    const Result r = solveThroughNested(p, q, &kRecording);
    if (raised) {
      EXPECT_EQ(r.rc, QB_RC_STOPPED_BY_USER);
      EXPECT_EQ(seen.solves, 0);
    } else {
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(seen.solves, 1);
      EXPECT_EQ(seen.runStopFlag, &flag);
    }
  }
}

// The nested instance's output goes to a routine that drops it, so it formats none: a routine
// put in its place on the nested context is never called, while the parent's own messages
// still reach the parent's host routine, and the solution is the same either way.
int nestedTexts = 0, nestedDiscards = -1;

int countingSolve(QBX_context *ctx, double *x, double *lambda, int es, double *obj, double *c, double *g,
                  double *jac, double *h, double *hv, void *user) {
  ctx->putsCallback = [](const char *, void *) {
    nestedTexts += 1;
    return 0;
  };
  const int rc = QBX_solve(ctx, x, lambda, es, obj, c, g, jac, h, hv, user);
  nestedDiscards = ctx->discardOutput;
  return rc;
}

TEST(NestedQP, NestedInstanceFormatsNoOutputWhileTheParentStillPrints) {
  const AS_nestedQPOps counting = {QBX_init_problem64, countingSolve, QBX_free, nullptr, nullptr};
  for (const QP &q : qpTable()) {
    Parent p(q.n);
    p.kc->outlev = 1;
    p.kc->putsCallback = [](const char *s, void *u) {
      *static_cast<std::string *>(u) += s;
      return 0;
    };
    p.kc->putsUserPtr = p.kc->modelPutsUserPtr = &p.out;
    nestedTexts = 0;
    nestedDiscards = -1;
    const Result r = solveThroughNested(p, q, &counting);
    EXPECT_EQ(r.rc, 0) << q.name;
    EXPECT_EQ(nestedDiscards, 1) << q.name;
    EXPECT_EQ(nestedTexts, 0) << q.name << ": texts the nested instance formatted and sent";
    EXPECT_EQ(p.kc->discardOutput, 0) << q.name;
    printMessage(p.kc, "parent line %d\n", 7);
    EXPECT_NE(p.out.find("parent line 7\n"), std::string::npos) << q.name;
    const Result plain = solveThroughNested(p, q, nestedQPOps());
    ASSERT_EQ(plain.d.size(), r.d.size());
    for (size_t j = 0; j < r.d.size(); ++j) EXPECT_EQ(plain.d[j], r.d[j]) << q.name << " " << j;
    p.kc->putsCallback = nullptr;
  }
}

TEST(NestedQP, ParentJumpPointIsTheSameAfterTheNestedSolve) {
  const QP &q = qpTable()[0];
  seen = Seen();
  seen.clobberJump = true;
  Parent p(q.n);
  QBX_jumpFrame *inside = nullptr, *after = nullptr;
  int rc = -1;
  ASSERT_EQ(lockedCall(p.kc, "qp", [&] {
              inside = p.kc->jumpPoint;
              std::vector<double> d(2, 0.0), rm(1), cm(2);
              std::vector<int32_t> basis(3);
              int iters = 0;
              double delta = 0;
              rc = solveQPSubproblem(p.kc, &kRecording, 1, q.n, q.g.data(), q.lo.data(), q.up.data(), q.m,
                                     q.clo.data(), q.cup.data(), 2, q.ar.data(), q.ac.data(), q.av.data(), 2,
                                     q.hr.data(), q.hc.data(), q.hv.data(), basis.data(), &iters, d.data(), rm.data(),
                                     cm.data(), &delta);
              after = p.kc->jumpPoint;
              return 0;
            }),
            0);
  EXPECT_EQ(rc, 0);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(seen.parentJumpAtSolve, inside);
  EXPECT_EQ(after, inside);
}

TEST(NestedQP, DefinitionFailureAndMisqpLeaveCleanly) {
  const QP &q = qpTable()[2];
  {
    seen = Seen();
    seen.initResult = QB_RC_INVALID_PROBLEM_DATA;
    Parent p(q.n);
    const Result r = solveThroughNested(p, q, &kRecording);
    EXPECT_EQ(r.rc, QB_RC_INVALID_PROBLEM_DATA);
  }
  {
    Parent p(q.n);
    p.kc->activeSet.misqpMode = 1;
    p.kc->outlev = 1;
    p.kc->putsCallback = [](const char *s, void *u) {
      *static_cast<std::string *>(u) += s;
      return 0;
    };
    p.kc->putsUserPtr = p.kc->modelPutsUserPtr = &p.out;
    // A table without the mixed-integer entries names what is missing.
    const AS_nestedQPOps noMip = {QBX_init_problem64, QBX_solve, QBX_free, nullptr, nullptr};
    const Result r = solveThroughNested(p, q, &noMip);
    EXPECT_EQ(r.rc, QB_RC_INTERNAL_FAILURE);
    EXPECT_NE(p.out.find("ERROR: "), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("QBX_mip_solve"), std::string::npos) << p.out;
    // The library's own table solves it through the mixed-integer solve entry.
    p.out.clear();
    const Result own = solveThroughNested(p, q, nestedQPOps());
    EXPECT_EQ(own.rc, 0) << p.out;
    EXPECT_EQ(p.out.find("ERROR: "), std::string::npos) << p.out;
    p.kc->putsCallback = nullptr;
  }
  {
    Parent p(q.n);
    const AS_nestedQPOps missing = {nullptr, QBX_solve, QBX_free, nullptr, nullptr};
    EXPECT_EQ(solveThroughNested(p, q, &missing).rc, QB_RC_INTERNAL_FAILURE);
  }
}

// MISQP mode: the nested instance is defined and solved through the mixed-integer entries, with
// the model's types for the step components and continuous elastic columns, the parent's
// mixed-integer options for a quiet branch and bound of at most 10000 nodes; the step comes back
// integral in the integer components.
struct MipSeen {
  std::vector<int> xTypes, cFnTypes;
  int objFnType = -1, maxnodes = -1, method = -1, outlevel = -1, relaxable = -1, terminate = -1, convex = -1;
  int branchrule = -1, honorbnds = -9;
} mipSeen;

int mipInitStandIn(QBX_context *ctx, int n, int goal, int objType, int objFnType, const int *xTypes,
                   const double *lo, const double *up, int m, const int *ct, const int *cFnTypes, const double *clo,
                   const double *cup, int64_t nnzJ, const int *jv, const int *jc, int64_t nnzH, const int *hr,
                   const int *hc, const double *x0, const double *l0) {
  mipSeen.xTypes.assign(xTypes, xTypes + n);
  mipSeen.cFnTypes.assign(cFnTypes, cFnTypes + m);
  mipSeen.objFnType = objFnType;
  // The QP is solved continuous here: the rounding afterwards is what is checked.
  return QBX_init_problem64(ctx, n, goal, objType, lo, up, m, ct, clo, cup, nnzJ, jv, jc, nnzH, hr, hc, x0, l0);
}

int mipSolveStandIn(QBX_context *ctx, double *x, double *lambda, int es, double *obj, double *c, double *g,
                    double *jac, double *h, double *hv, void *user) {
  mipSeen.maxnodes = ctx->mip_maxnodes;
  mipSeen.method = ctx->mip_method;
  mipSeen.outlevel = ctx->mip_outlevel;
  mipSeen.relaxable = ctx->mip_relaxable;
  mipSeen.terminate = ctx->mip_terminate;
  mipSeen.convex = ctx->convex;
  mipSeen.branchrule = ctx->mip_branchrule;
  mipSeen.honorbnds = ctx->honorbnds;
  return QBX_solve(ctx, x, lambda, es, obj, c, g, jac, h, hv, user);
}

TEST(NestedQP, MisqpModeSolvesAMixedIntegerQPAndRoundsTheStep) {
  const AS_nestedQPOps ops = {QBX_init_problem64, QBX_solve, QBX_free, mipInitStandIn, mipSolveStandIn};
  // min 0.5 (d0^2 + d1^2) - 0.9 d0 - 1.1 d1 + d2, d0 + d1 <= 1 with an elastic third column d2 >= 0:
  // (0.4, 0.6, 0) continuous; d0 integer comes back as 0.
  QP q = qpTable()[0];
  q.n = 3;
  q.g = {-0.9, -1.1, 1.0};
  q.lo.push_back(0.0);
  q.up.push_back(kInf);
  const struct {
    int parentMaxNodes, want;
  } cases[] = {{0, 10000}, {50000, 10000}, {300, 300}};
  for (const auto &k : cases) {
    mipSeen = MipSeen();
    Parent p(2);
    p.kc->activeSet.misqpMode = 1;
    p.kc->activeSet.iters = 3;  // after the first iteration: the warm-start settings stay off
    p.kc->mip_maxnodes = k.parentMaxNodes;
    p.kc->mip_branchrule = 3;
    p.kc->mip_outlevel = 2;
    ASSERT_EQ(runProtected(p.kc, [&] {
      allocIntArray(p.kc, &p.kc->internalProblem.xTypesInternal, 2);
      p.kc->internalProblem.xTypesInternal[0] = QBX_VARTYPE_INTEGER;
      p.kc->internalProblem.xTypesInternal[1] = QBX_VARTYPE_CONTINUOUS;
      return 0;
    }), 0);
    const Result r = solveThroughNested(p, q, &ops);
    freeIntArray(&p.kc->internalProblem.xTypesInternal);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(mipSeen.xTypes, (std::vector<int>{QBX_VARTYPE_INTEGER, QBX_VARTYPE_CONTINUOUS, 0}));
    EXPECT_EQ(mipSeen.cFnTypes, std::vector<int>{0});
    EXPECT_EQ(mipSeen.objFnType, 0);
    EXPECT_EQ(mipSeen.maxnodes, k.want);
    EXPECT_EQ(mipSeen.method, 1);
    EXPECT_EQ(mipSeen.outlevel, 0);
    EXPECT_EQ(mipSeen.relaxable, 1);
    EXPECT_EQ(mipSeen.terminate, 0);
    EXPECT_EQ(mipSeen.convex, 0);
    EXPECT_EQ(mipSeen.branchrule, 3);
    EXPECT_NE(mipSeen.honorbnds, 0);
    EXPECT_EQ(r.d[0], 0.0);
    EXPECT_NEAR(r.d[1], 0.6, 1e-6);
    EXPECT_NEAR(r.d[2], 0.0, 1e-6);
  }
}

TEST(NestedQP, ExhaustedParentMemoryLeavesThroughTheJumpPointWithNothingHeld) {
  // Every allocation of the record in turn fails: -503 through the parent's protected call, and
  // (under the sanitizer) nothing left allocated; then the solve works again.
  const QP &q = qpTable()[2];
  Parent p(q.n);
  std::vector<double> d(3, 0.0), rm(2), cm(3);
  std::vector<int32_t> basis(5);
  int iters = 0;
  double delta = 0;
  auto call = [&] {
    return lockedCall(p.kc, "qp", [&] {
      return solveQPSubproblem(p.kc, nestedQPOps(), 1, q.n, q.g.data(), q.lo.data(), q.up.data(), q.m, q.clo.data(),
                               q.cup.data(), 5, q.ar.data(), q.ac.data(), q.av.data(), 3, q.hr.data(), q.hc.data(),
                               q.hv.data(), basis.data(), &iters, d.data(), rm.data(), cm.data(), &delta);
    });
  };
  // The parent's allocations of a solve that works (the nested instance counts its own).
  setAllocFailAt(p.kc, INT64_MAX);
  ASSERT_EQ(call(), 0);
  const int64_t total = p.kc->allocCount;
  ASSERT_GE(total, 1);
  for (int64_t k = 1; k <= total; ++k) {
    setAllocFailAt(p.kc, k);
    EXPECT_EQ(call(), QB_RC_NO_MEMORY) << k;
  }
  setAllocFailAt(p.kc, 0);
  p.kc->returnCode = 0;
  p.kc->solveState = 0;
  EXPECT_EQ(call(), 0);
}

TEST(NestedQP, TimeLimitsAreRemaindersClampedPositive) {
  struct Case {
    double limit, used, want;
  };
  const Case cases[] = {{100, 30, 70}, {100, 0, 100}, {100, 100, 1e-3}, {100, 250, 1e-3}};
  for (const Case &c : cases) EXPECT_DOUBLE_EQ(nestedTimeLimit(c.limit, c.limit, c.used), c.want) << c.used;

  Parent p(2);
  QBX_context *child = newSubContext(nestedQPPuts, nullptr, QBX_SUBSOLVE_QP);
  ASSERT_NE(child, nullptr);
  p.kc->maxtimecpu = 100;
  p.kc->mip_maxtimecpu = 50;
  p.kc->maxtime_real = 10;
  p.kc->mip_maxtimereal = 1e8;
  configureNestedQPOptions(p.kc, child, 0, 30, 12);
  EXPECT_DOUBLE_EQ(child->maxtimecpu, 70);
  EXPECT_DOUBLE_EQ(child->mip_maxtimecpu, 50);
  EXPECT_GT(child->maxtime_real, 0.0);
  EXPECT_LT(child->maxtime_real, 0.01);
  EXPECT_EQ(child->bar_linsys, 2);
  configureNestedQPOptions(p.kc, child, 3, 0, 0);
  EXPECT_EQ(child->bar_linsys, 1);
  QBX_free(&child);
}

TEST(NestedQP, NewPointCallbackShiftsAndShrinksTheHessianDiagonal) {
  // Parent errors 1e-4; negative curvature on the first nested iteration gives 1e-4, an
  // iteration without it then 1e-5. The parent's diagonal entries move, the elastic column's
  // (column 2 of a parent with n = 2) and the off-diagonal ones stay.
  Parent p(2);
  p.kc->activeSet.feasError = 1e-4;
  p.kc->activeSet.optError = 5e-5;
  QBX_context *nested = newSubContext(nestedQPPuts, nullptr, QBX_SUBSOLVE_QP);
  ASSERT_NE(nested, nullptr);
  nested->workingAlgorithm = 1;
  std::vector<int32_t> hr = {0, 0, 1, 2}, hc = {0, 1, 1, 2};
  std::vector<double> base = {2, 0.5, 1, 1e-8}, vals = base, hx(8);
  const double g[3] = {0, 0, 0};
  AS_nestedQP r{};
  r.parent = p.kc;
  r.n = 2;
  r.nQP = 3;
  r.g = g;
  r.nnzH = 4;
  r.hRows = hr.data();
  r.hCols = hc.data();
  r.hValues = vals.data();
  r.hBase = base.data();
  r.hx = hx.data();
  r.decreaseFlag = 1;
  nested->barIterate.hessPerturbation = 1e-3;
  EXPECT_EQ(nestedQPNewptCallback(nested, 3, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, &r), 0);
  EXPECT_DOUBLE_EQ(r.deltaQP, 1e-4);
  EXPECT_EQ(r.regCounter, 1);
  EXPECT_EQ(r.decreaseFlag, 0);
  EXPECT_EQ(vals, (std::vector<double>{2 + 1e-4, 0.5, 1 + 1e-4, 1e-8}));
  nested->barIterate.hessPerturbation = 0.0;
  EXPECT_EQ(nestedQPNewptCallback(nested, 3, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, &r), 0);
  EXPECT_DOUBLE_EQ(r.deltaQP, 1e-5);
  EXPECT_EQ(r.decreaseFlag, 1);
  EXPECT_DOUBLE_EQ(vals[0], 2 + 1e-5);
  EXPECT_DOUBLE_EQ(vals[2], 1 + 1e-5);
  // A quasi-Newton parent Hessian is never shifted; a stop request of the parent stops.
  p.kc->workingHessopt = 6;
  nested->barIterate.hessPerturbation = 1e-3;
  EXPECT_EQ(nestedQPNewptCallback(nested, 3, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, &r), 0);
  EXPECT_DOUBLE_EQ(r.deltaQP, 1e-5);
  p.kc->stopRequested = 1;
  EXPECT_EQ(nestedQPNewptCallback(nested, 3, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, &r),
            QB_RC_STOPPED_BY_USER);
  EXPECT_EQ(nestedQPNewptCallback(nested, 3, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
            QB_RC_CALLBACK_FAILURE);
  QBX_free(&nested);
}

}  // namespace
