// The early end of a child of a multi-algorithm or Tuner run: once the run raises its stop flag,
// the child's solve ends at the next point its algorithm polls the flag (barrier iterations,
// the active-set loop, the SQP's nested QP, the LP back end), with -504, and not only at its
// next function evaluation. The solves here run on a plain context whose evaluations never
// refuse a point, so only the polling can end them early.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context/context.h"
#include "problem_model.h"
#include "test_problem.h"

namespace {

// Forwards to the shared evaluation routine and raises the run's flag at the raiseAt-th
// function evaluation (0: never).
struct Raiser {
  const qbtest::TestProblem *p;
  int32_t *flag;
  int raiseAt;
  int fcCount;
  int fcAtRaise;
};

int raisingEval(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  Raiser *r = static_cast<Raiser *>(user);
  if (req->type == EVALFC || req->type == EVALFCGA) {
    ++r->fcCount;
    if (r->raiseAt > 0 && r->fcCount == r->raiseAt) {
      __atomic_store_n(r->flag, 1, __ATOMIC_RELEASE);
      r->fcAtRaise = r->fcCount;
    }
  }
  return qbtest::problemEvalCallback(kc, cb, req, res, const_cast<qbtest::TestProblem *>(r->p));
}

struct Outcome {
  int rc, iterations, fcEvals;
};

// One solve of p with the algorithm; the context's run flag is `flag` (raised at raiseAt).
Outcome solveWithFlag(const qbtest::TestProblem &p, int algorithm, int32_t *flag, Raiser *r) {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(qbtest::buildProblemModelWith(kc, p, raisingEval, raisingEval, r), 0);
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "par_numthreads", 1);
  QB_set_int_param_by_name(kc, "algorithm", algorithm);
  kc->runStopFlag = flag;
  Outcome o;
  o.rc = QB_solve(kc);
  o.iterations = QBX_get_number_iters(kc);
  o.fcEvals = r->fcCount;
  QB_free(&kc);
  return o;
}

struct Case {
  const char *name;
  qbtest::TestProblem problem;
};

std::vector<Case> cases() {
  return {{"chained Rosenbrock with equalities", qbtest::chainedRosenbrockEq(40)},
          {"bound-constrained quartic chain", qbtest::boundedQuarticChain(40)},
          {"HS71", qbtest::hockSchittkowski("HS71")}};
}

}  // namespace

// For every algorithm on each problem: the solve without the flag (several iterations, rc 0);
// with the flag raised before the solve, it ends at its first poll with -504, before its first
// iteration is complete; with the flag raised half-way (by the host's routine, at a given
// function evaluation), it ends with -504 within the iteration at hand, after two further
// evaluations at most.
TEST(ChildStop, RaisedFlagEndsEveryAlgorithmAtItsNextPoll) {
  for (const Case &c : cases()) {
    for (int algorithm = 1; algorithm <= 4; ++algorithm) {
      SCOPED_TRACE(std::string(c.name) + ", algorithm " + std::to_string(algorithm));
      int32_t lowered = 0;
      Raiser free{&c.problem, &lowered, 0, 0, 0};
      const Outcome full = solveWithFlag(c.problem, algorithm, &lowered, &free);
      ASSERT_EQ(full.rc, 0);
      ASSERT_GE(full.iterations, 2);
      ASSERT_GE(full.fcEvals, 8);  // long enough a solve to stop half-way

      int32_t raised = 1;
      Raiser before{&c.problem, &raised, 0, 0, 0};
      const Outcome o = solveWithFlag(c.problem, algorithm, &raised, &before);
      EXPECT_EQ(o.rc, QB_RC_STOPPED_BY_USER);
      EXPECT_LE(o.iterations, 1);
      EXPECT_LT(o.fcEvals, full.fcEvals);

      int32_t flag = 0;
      Raiser halfWay{&c.problem, &flag, full.fcEvals / 2, 0, 0};
      const Outcome h = solveWithFlag(c.problem, algorithm, &flag, &halfWay);
      ASSERT_EQ(halfWay.fcAtRaise, full.fcEvals / 2);
      EXPECT_EQ(h.rc, QB_RC_STOPPED_BY_USER);
      EXPECT_LE(h.fcEvals - halfWay.fcAtRaise, 2);
      EXPECT_LE(h.iterations, full.iterations);
    }
  }
}

namespace {

// The older interface's routines, raising the run's flag at the given function evaluation.
struct OlderRaiser {
  qbtest::OlderInterfaceHost host;
  int32_t *flag;
  int raiseAt, fcCount = 0;
};

int olderRaisingFunc(int request, int n, int m, int nnzJ, int nnzH, const double *x, const double *lambda,
                     double *obj, double *c, double *objGrad, double *jac, double *hess, double *hv, void *user) {
  OlderRaiser *r = static_cast<OlderRaiser *>(user);
  if (++r->fcCount == r->raiseAt) __atomic_store_n(r->flag, 1, __ATOMIC_RELEASE);
  return qbtest::olderInterfaceFunc(request, n, m, nnzJ, nnzH, x, lambda, obj, c, objGrad, jac, hess, hv, &r->host);
}
int olderGrad(int request, int n, int m, int nnzJ, int nnzH, const double *x, const double *lambda, double *obj,
              double *c, double *objGrad, double *jac, double *hess, double *hv, void *user) {
  return qbtest::olderInterfaceGrad(request, n, m, nnzJ, nnzH, x, lambda, obj, c, objGrad, jac, hess, hv,
                                    &static_cast<OlderRaiser *>(user)->host);
}
int olderHess(int request, int n, int m, int nnzJ, int nnzH, const double *x, const double *lambda, double *obj,
              double *c, double *objGrad, double *jac, double *hess, double *hv, void *user) {
  return qbtest::olderInterfaceHess(request, n, m, nnzJ, nnzH, x, lambda, obj, c, objGrad, jac, hess, hv,
                                    &static_cast<OlderRaiser *>(user)->host);
}

Outcome solveOlderWithFlag(const qbtest::TestProblem &p, int algorithm, int32_t *flag, int raiseAt) {
  OlderRaiser r{qbtest::makeOlderInterfaceHost(p), flag, raiseAt};
  QBX_context *ctx = QBX_new();
  EXPECT_NE(ctx, nullptr);
  QBX_set_int_param_by_name(ctx, "outlev", 0);
  QBX_set_int_param_by_name(ctx, "par_numthreads", 1);
  QBX_set_int_param_by_name(ctx, "algorithm", algorithm);
  std::vector<int> cTypes(static_cast<size_t>(p.m), 0);
  EXPECT_EQ(QBX_init_problem(ctx, p.n, 0, 0, p.xl.data(), p.xu.data(), p.m, cTypes.data(), p.cl.data(), p.cu.data(),
                             static_cast<int>(p.nnzJac()), r.host.jacVars.data(), r.host.jacCons.data(),
                             static_cast<int>(p.nnzHess()), r.host.hessRows.data(), r.host.hessCols.data(),
                             p.x0.data(), nullptr),
            0);
  QBX_set_func_callback(ctx, olderRaisingFunc);
  QBX_set_grad_callback(ctx, olderGrad);
  QBX_set_hess_callback(ctx, olderHess);
  ctx->runStopFlag = flag;
  std::vector<double> x(static_cast<size_t>(p.n)), lambda(static_cast<size_t>(p.n + p.m));
  double obj = 0.0;
  Outcome o;
  o.rc = QBX_solve(ctx, x.data(), lambda.data(), 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, &r);
  o.iterations = QBX_get_number_iters(ctx);
  o.fcEvals = r.fcCount;
  QBX_free(&ctx);
  return o;
}

}  // namespace

// The run's flag belongs to the context, not to one solve: the start of a solve through the older
// interface (which clears the per-solve state) keeps it, so a flag raised half-way ends that
// solve too, for every algorithm. (The nested QP solves of the SQP algorithm run this way.)
TEST(ChildStop, OlderInterfaceSolveKeepsTheRunFlag) {
  const qbtest::TestProblem p = qbtest::chainedRosenbrockEq(40);
  for (int algorithm = 1; algorithm <= 4; ++algorithm) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    int32_t lowered = 0;
    const Outcome full = solveOlderWithFlag(p, algorithm, &lowered, 0);
    ASSERT_EQ(full.rc, 0);
    ASSERT_GE(full.fcEvals, 8);
    int32_t flag = 0;
    const Outcome h = solveOlderWithFlag(p, algorithm, &flag, full.fcEvals / 2);
    EXPECT_EQ(h.rc, QB_RC_STOPPED_BY_USER);
    EXPECT_LE(h.fcEvals - full.fcEvals / 2, 2);
  }
}

namespace {

// Raises the run's flag at the first Hessian request, which an SQP iteration makes before its
// QP subproblem: the QP then finds the run ended.
struct HessianRaiser {
  const qbtest::TestProblem *p;
  int32_t *flag;
  int hessRequests;
};

int raisingAtHessian(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  HessianRaiser *r = static_cast<HessianRaiser *>(user);
  if (req->type == EVALH || req->type == EVALH_NO_F) {
    if (++r->hessRequests == 1) __atomic_store_n(r->flag, 1, __ATOMIC_RELEASE);
  }
  return qbtest::problemEvalCallback(kc, cb, req, res, const_cast<qbtest::TestProblem *>(r->p));
}

}  // namespace

// An SQP iteration whose QP subproblem was cut short by the end of the run ends there, with
// -504: it does not judge the missing QP step and solve the iteration's LP in its place (an LP
// that nobody reads, and on a small problem the longest part of the loser's way out).
TEST(ChildStop, SqpIterationWithStoppedQpSolvesNoLp) {
  for (const char *name : {"HS71", "HS78", "HS61"}) {
    SCOPED_TRACE(name);
    const qbtest::TestProblem &p = qbtest::hockSchittkowski(name);
    int32_t flag = 0;
    HessianRaiser r{&p, &flag, 0};
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(qbtest::buildProblemModelWith(kc, p, raisingAtHessian, raisingAtHessian, &r), 0);
    QB_set_int_param_by_name(kc, "outlev", 0);
    QB_set_int_param_by_name(kc, "par_numthreads", 1);
    QB_set_int_param_by_name(kc, "algorithm", 4);
    kc->runStopFlag = &flag;
    const int rc = QB_solve(kc);
    EXPECT_GE(r.hessRequests, 1);
    EXPECT_EQ(rc, QB_RC_STOPPED_BY_USER);
    EXPECT_EQ(kc->activeSet.lpSolvesTotal, 0);
    QB_free(&kc);
  }
}

// A barrier solve (either algorithm) whose run has its result before it starts runs no presolve,
// builds no linear system and takes no factorization at all, neither of the KKT system nor of the least-squares
// multipliers' system: on a large problem their orderings and factors are most of the first
// iteration, which the test at its end would otherwise wait for.
TEST(ChildStop, BarrierWithTheRunEndedTakesNoFactorization) {
  const qbtest::TestProblem p = qbtest::chainedRosenbrockEq(60);
  for (int algorithm : {1, 2}) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    for (int32_t raised : {0, 1}) {
      int32_t flag = raised;
      Raiser r{&p, &flag, 0, 0, 0};
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      ASSERT_EQ(qbtest::buildProblemModelWith(kc, p, raisingEval, raisingEval, &r), 0);
      QB_set_int_param_by_name(kc, "outlev", 0);
      QB_set_int_param_by_name(kc, "par_numthreads", 1);
      QB_set_int_param_by_name(kc, "algorithm", algorithm);
      kc->runStopFlag = &flag;
      const int rc = QB_solve(kc);
      const BAR_linsys &aug = kc->barLinsys.sys[BAR_SYS_AUG];
      if (raised) {
        EXPECT_EQ(rc, QB_RC_STOPPED_BY_USER);
        EXPECT_EQ(kc->ldl.factorStampCounter, 0);
        EXPECT_EQ(aug.nnz, 0);  // no linear system was built
        EXPECT_EQ(kc->presolveAnalysed, 0);  // nor the presolve run
      } else {
        EXPECT_EQ(rc, 0);
        EXPECT_GT(kc->ldl.factorStampCounter, 0);
        EXPECT_GT(aug.nnz, 0);
        EXPECT_EQ(kc->presolveAnalysed, 1);
      }
      QB_free(&kc);
    }
  }
}

namespace {

// The host's linear solver that declines every system (the barrier's own solver takes it); at
// the first analysis of the AUG system it raises the run's flag first. Counts its calls by phase.
struct DecliningRaiser {
  int32_t *flag;
  int calls[5];
};

int raiseAtAugAnalysis(QBX_context *, QB_linsolver_request *req, QB_linsolver_result *, void *user) {
  DecliningRaiser *d = static_cast<DecliningRaiser *>(user);
  if (req->phase >= 0 && req->phase < 5) ++d->calls[req->phase];
  if (req->phase == 1 && req->linsysID == 0) __atomic_store_n(d->flag, 1, __ATOMIC_RELEASE);
  return req->phase == 1 ? QB_RC_LINSOLVER_FAILURE : 0;
}

}  // namespace

// A CG barrier solve (the projections factor the AUG system by its own routine) whose run gets
// its result while the AUG system's symbolic analysis runs (the barrier's own, after the host's
// routine declined the system) takes no factors after that analysis: the solve ends with -504
// at the termination test that follows, without a single factorization. With the flag never
// raised the same solve factors and converges.
TEST(ChildStop, CgBarrierStoppedDuringAnAnalysisTakesNoFactors) {
  const qbtest::TestProblem p = qbtest::chainedRosenbrockEq(60);
  for (bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "raised at the analysis" : "never raised");
    int32_t flag = 0, never = 0;
    DecliningRaiser d{raise ? &flag : &never, {0, 0, 0, 0, 0}};
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(qbtest::buildProblemModel(kc, p), 0);
    QB_set_int_param_by_name(kc, "outlev", 0);
    QB_set_int_param_by_name(kc, "par_numthreads", 1);
    QB_set_int_param_by_name(kc, "algorithm", 2);
    ASSERT_EQ(QB_set_linsolver_callback(kc, raiseAtAugAnalysis, &d), 0);
    kc->runStopFlag = &flag;
    const int rc = QB_solve(kc);
    EXPECT_GE(d.calls[1], 1);  // the AUG's analysis was offered to the host
    if (raise) {
      EXPECT_EQ(rc, QB_RC_STOPPED_BY_USER);
      EXPECT_EQ(kc->ldl.factorStampCounter, 0);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_GT(kc->ldl.factorStampCounter, 0);
    }
    QB_free(&kc);
  }
}

namespace {

// Raises the run's flag at the first Hessian request, which an active-set iteration makes after
// its LP and working-set systems, before its Cauchy and EQP steps; counts the function
// evaluations after the raise.
struct AfterLpRaiser {
  const qbtest::TestProblem *p;
  int32_t *flag;
  int hessRequests, fcAfterRaise;
};

int raisingAfterLp(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  AfterLpRaiser *r = static_cast<AfterLpRaiser *>(user);
  if ((req->type == EVALFC || req->type == EVALFCGA) && r->hessRequests > 0) ++r->fcAfterRaise;
  if ((req->type == EVALH || req->type == EVALH_NO_F) && ++r->hessRequests == 1)
    __atomic_store_n(r->flag, 1, __ATOMIC_RELEASE);
  return qbtest::problemEvalCallback(kc, cb, req, res, const_cast<qbtest::TestProblem *>(r->p));
}

}  // namespace

// An active-set iteration whose run gets its result after the LP phase ends before its EQP
// step: no CG iteration, no line search and no evaluation at a trial point, with -504. A
// multi-algorithm run on the same problems, where the losing active-set solves stop this way,
// still returns the winner's result: rc 0 and the point of one of the four algorithms' own
// solves, bit for bit.
TEST(ChildStop, ActiveSetIterationStoppedAfterItsLpTakesNoEqpStep) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    int32_t flag = 0;
    AfterLpRaiser r{&c.problem, &flag, 0, 0};
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(qbtest::buildProblemModelWith(kc, c.problem, raisingAfterLp, raisingAfterLp, &r), 0);
    QB_set_int_param_by_name(kc, "outlev", 0);
    QB_set_int_param_by_name(kc, "par_numthreads", 1);
    QB_set_int_param_by_name(kc, "algorithm", 3);
    kc->runStopFlag = &flag;
    EXPECT_EQ(QB_solve(kc), QB_RC_STOPPED_BY_USER);
    EXPECT_EQ(r.hessRequests, 1);
    EXPECT_EQ(r.fcAfterRaise, 0);
    EXPECT_EQ(kc->activeSet.cgItersTotal, 0);
    QB_free(&kc);

    const int n = c.problem.n;
    std::vector<std::vector<double>> alone;
    for (int algorithm = 1; algorithm <= 5; ++algorithm) {
      const int runs = algorithm == 5 ? 20 : 1;
      for (int k = 0; k < runs; ++k) {
        QBX_context *mc = nullptr;
        ASSERT_EQ(QB_new(&mc), 0);
        ASSERT_EQ(qbtest::buildProblemModel(mc, c.problem), 0);
        QB_set_int_param_by_name(mc, "outlev", 0);
        QB_set_int_param_by_name(mc, "par_numthreads", algorithm == 5 ? 4 : 1);
        QB_set_int_param_by_name(mc, "algorithm", algorithm);
        const int rc = QB_solve(mc);
        int status = 0;
        double obj = 0.0;
        std::vector<double> x(static_cast<size_t>(n)), lambda(static_cast<size_t>(n + c.problem.m));
        QB_get_solution(mc, &status, &obj, x.data(), lambda.data());
        QB_free(&mc);
        EXPECT_EQ(rc, 0) << "algorithm " << algorithm;
        if (algorithm < 5) {
          alone.push_back(x);
          continue;
        }
        bool asAlone = false;
        for (const std::vector<double> &a : alone)
          asAlone = asAlone || memcmp(a.data(), x.data(), sizeof(double) * n) == 0;
        EXPECT_TRUE(asAlone) << "run " << k;
      }
    }
  }
}

namespace {

// The kinds of request a host's routine serves: function values (with or without first
// derivatives), first derivatives alone, second derivatives (matrix or product).
enum RequestKind { kValues = 0, kFirstDerivatives = 1, kSecondDerivatives = 2 };

RequestKind kindOf(int type) {
  if (type == EVALFC || type == EVALFCGA) return kValues;
  if (type == EVALGA) return kFirstDerivatives;
  return kSecondDerivatives;
}

// Raises the run's flag inside the host's routine at its raiseAt-th request of one kind (0:
// never) and counts the requests of each kind, and every request after the raising one.
struct KindRaiser {
  const qbtest::TestProblem *p;
  int32_t *flag;
  RequestKind kind;
  int raiseAt;
  int requests[3];
  int afterRaise;
  bool raised;
};

int raisingAtKind(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  KindRaiser *r = static_cast<KindRaiser *>(user);
  const RequestKind k = kindOf(req->type);
  if (r->raised) ++r->afterRaise;
  if (++r->requests[k] == r->raiseAt && k == r->kind && !r->raised) {
    __atomic_store_n(r->flag, 1, __ATOMIC_RELEASE);
    r->raised = true;
  }
  return qbtest::problemEvalCallback(kc, cb, req, res, const_cast<qbtest::TestProblem *>(r->p));
}

int solveRaisingAtKind(KindRaiser *r, int algorithm) {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(qbtest::buildProblemModelWith(kc, *r->p, raisingAtKind, raisingAtKind, r), 0);
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "par_numthreads", 1);
  QB_set_int_param_by_name(kc, "algorithm", algorithm);
  kc->runStopFlag = r->flag;
  const int rc = QB_solve(kc);
  QB_free(&kc);
  return rc;
}

}  // namespace

// A solve whose run gets its result while the host's routine evaluates (a function, gradient or
// Hessian request half-way through the solve) asks the host for nothing more: the evaluation
// that the stop overtook ends the solve with -504, and so does any later one, instead of its
// algorithm going on to the next point it polls the flag (a Hessian, a factorization and a
// trial point further on the barrier; the EQP step and line search of an active-set iteration).
TEST(ChildStop, EvaluationOvertakenByTheRunsStopEndsTheSolve) {
  for (const Case &c : cases()) {
    for (int algorithm = 1; algorithm <= 4; ++algorithm) {
      int32_t lowered = 0;
      KindRaiser full{&c.problem, &lowered, kValues, 0, {0, 0, 0}, 0, false};
      ASSERT_EQ(solveRaisingAtKind(&full, algorithm), 0) << c.name << ", algorithm " << algorithm;
      int kindsStopped = 0;
      for (RequestKind kind : {kValues, kFirstDerivatives, kSecondDerivatives}) {
        SCOPED_TRACE(std::string(c.name) + ", algorithm " + std::to_string(algorithm) + ", request kind " +
                     std::to_string(kind));
        // Kinds the solve never asks for (first derivatives served with the values) have no case.
        if (full.requests[kind] < 2) continue;
        int32_t flag = 0;
        KindRaiser r{&c.problem, &flag, kind, full.requests[kind] / 2, {0, 0, 0}, 0, false};
        EXPECT_EQ(solveRaisingAtKind(&r, algorithm), QB_RC_STOPPED_BY_USER);
        ASSERT_TRUE(r.raised);
        EXPECT_EQ(r.afterRaise, 0);
        ++kindsStopped;
      }
      // Every solve asks for function values and second derivatives many times.
      EXPECT_GE(kindsStopped, 2) << c.name << ", algorithm " << algorithm;
    }
  }
}
