// The MISQP method: the nested continuous solve on the mixed-integer solve's own context (the
// settings it runs under, what it restores, the lock and the jump point around it).
#include <string>
#include <vector>

#include "context/context_fixture.h"
#include "context/protocol.h"
#include "minlp/minlp_run.h"
#include "minlp/misqp.h"

namespace qbtest {
namespace {

// What the nested solve saw of the context.
struct NestedSeen {
  int calls = 0;
  int algorithm = -1, datacheck = -1, derivcheck = -1, isSolving = -1, solveState = -1, relock = -1;
  double maxtimecpu = -1, maxtimeReal = -1;
  void *user = nullptr;
  QBX_context *ctx = nullptr;
} nestedSeen;

QBX_jumpFrame strayFrame;

// A continuous solve entry as the public layer's: it takes the lock itself, pushes its own jump
// frame (and, like an entry that records its frame in the context's field, leaves it behind),
// switches presolve off on the way and leaves constraint values.
int recordingSolve(QBX_context *ctx, double *, double *, int, double *obj, double *, double *, double *, double *,
                   double *, void *user) {
  NestedSeen &s = nestedSeen;
  s.calls += 1;
  s.ctx = ctx;
  s.algorithm = ctx->algorithm;
  s.datacheck = ctx->datacheck;
  s.derivcheck = ctx->derivcheck;
  s.isSolving = ctx->isSolving;
  s.solveState = ctx->solveState;
  s.maxtimecpu = ctx->maxtimecpu;
  s.maxtimeReal = ctx->maxtime_real;
  s.user = user;
  s.relock = lockContext(ctx, "QBX_solve");
  if (s.relock == 0) unlockContext(ctx);
  ctx->jumpPoint = &strayFrame;
  ctx->jumpCode = -42;
  ctx->presolve = 0;
  ctx->isSolving = 0;
  ctx->solveState = 5;
  for (int i = 0; i < ctx->numCons; ++i) ctx->conValues[i] = 10.0 + i;
  *obj = 3.5;
  ctx->returnCode = QB_RC_MIP_EXHAUSTED_INFEASIBLE;
  return QB_RC_MIP_EXHAUSTED_INFEASIBLE;
}

int oneVarFunction(int, int, int, int64_t, int64_t, const double *x, const double *, double *obj, double *c, double *,
                   double *, double *, double *, void *) {
  *obj = (x[0] - 1.5) * (x[0] - 1.5);
  c[0] = x[0];
  return 0;
}
int oneVarGradient(int, int, int, int64_t, int64_t, const double *x, const double *, double *, double *,
                   double *objGrad, double *jac, double *, double *, void *) {
  objGrad[0] = 2 * (x[0] - 1.5);
  jac[0] = 1;
  return 0;
}

class Misqp : public CapturedContextTest {
 protected:
  // min (x - 1.5)^2, 0 <= x <= 3, one linear row x <= 2.6, through the older interface, as a
  // mixed-integer solve holds its context when the method runs.
  void defineProblem() {
    const double lo[1] = {0}, up[1] = {3}, clo[1] = {-1e20}, cup[1] = {2.6}, x0[1] = {0.5};
    const int ct[1] = {1}, jv[1] = {0}, jc[1] = {0};
    ASSERT_EQ(QBX_init_problem64(ctx, 1, 0, 0, lo, up, 1, ct, clo, cup, 1, jv, jc, 0, nullptr, nullptr, x0, nullptr),
              0);
    ASSERT_EQ(QBX_set_func_callback64(ctx, oneVarFunction), 0);
    ASSERT_EQ(QBX_set_grad_callback64(ctx, oneVarGradient), 0);
    ctx->algorithm = 1;
    ctx->datacheck = 1;
    ctx->derivcheck = 1;
    ctx->presolve = 1;
    ctx->maxtimecpu = 1e8;
    ctx->maxtime_real = 1e8;
    ctx->mip_maxtimecpu = 50;
    ctx->mip_maxtimereal = 60;
    ctx->isSolving = 1;
    ctx->solveState = 3;
  }
  // MISQPrun under the lock and a protected call; the frame of that call in *frame.
  int run(MISQP_record *record, std::vector<double> *c, QBX_jumpFrame **frame, QBX_jumpFrame **after) {
    int rc = 0;
    EXPECT_EQ(lockContext(ctx, "QBX_mip_solve"), 0);
    runProtected(ctx, [&] {
      *frame = ctx->jumpPoint;
      std::vector<double> x(1, 0.5), lambda(2, 0.0);
      double obj = 0;
      rc = MISQPrun(record, x.data(), lambda.data(), 0, &obj, c->data(), nullptr, nullptr, nullptr, nullptr, &user);
      *after = ctx->jumpPoint;
      EXPECT_TRUE(lockHeldByCaller(ctx));
      return 0;
    });
    unlockContext(ctx);
    return rc;
  }
  MISQP_record *create(MINLP_run *runRecord) {
    MISQP_record *r = nullptr;
    EXPECT_EQ(runProtected(ctx, [&] {
      r = MISQPcreate(ctx, 0, nullptr, runRecord, nullptr, nullptr);
      return 0;
    }), 0);
    return r;
  }
  int user = 0;
};

// The nested solve runs the SQP algorithm without data and derivative checks under the MIP time
// limits, on a context that is unlocked and not marked solving; afterwards algorithm, datacheck,
// derivcheck and presolve are back, the time limits keep the MIP values, the context is locked
// and marked solving again, its jump point is its caller's, and c holds the constraint values.
TEST_F(Misqp, NestedSolveSettingsAndWhatIsRestored) {
  defineProblem();
  nestedSeen = NestedSeen();
  MISQP_record *record = create(nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->unused, -1);
  record->solve = recordingSolve;
  std::vector<double> c(1, 0.0);
  QBX_jumpFrame *frame = nullptr, *after = nullptr;
  EXPECT_EQ(run(record, &c, &frame, &after), QB_RC_MIP_EXHAUSTED_INFEASIBLE);
  EXPECT_EQ(nestedSeen.calls, 1);
  EXPECT_EQ(nestedSeen.algorithm, 4);
  EXPECT_EQ(nestedSeen.datacheck, 0);
  EXPECT_EQ(nestedSeen.derivcheck, 0);
  EXPECT_EQ(nestedSeen.isSolving, 0);
  EXPECT_EQ(nestedSeen.solveState, 0);
  EXPECT_EQ(nestedSeen.relock, 0);  // the nested entry could take the lock
  EXPECT_EQ(nestedSeen.maxtimecpu, 50);
  EXPECT_EQ(nestedSeen.maxtimeReal, 60);
  EXPECT_EQ(nestedSeen.user, &user);
  EXPECT_EQ(ctx->algorithm, 1);
  EXPECT_EQ(ctx->datacheck, 1);
  EXPECT_EQ(ctx->derivcheck, 1);
  EXPECT_EQ(ctx->presolve, 1);
  EXPECT_EQ(ctx->maxtimecpu, 50);
  EXPECT_EQ(ctx->maxtime_real, 60);
  EXPECT_EQ(ctx->isSolving, 1);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(after, frame);
  EXPECT_EQ(c[0], 10.0);
  MISQPfree(record, ctx);
  MISQPfree(nullptr, ctx);
  ctx->isSolving = 0;
}

// Without its own entry the method takes the run's continuous solve entry; with neither it ends
// with -600 and says what is missing.
TEST_F(Misqp, SolveEntryFromTheRunOrMissing) {
  defineProblem();
  MINLP_childOps ops;
  memset(&ops, 0, sizeof ops);
  ops.solveOlderChild = recordingSolve;
  MINLP_run runRecord;
  memset(&runRecord, 0, sizeof runRecord);
  runRecord.childOps = &ops;
  nestedSeen = NestedSeen();
  MISQP_record *record = create(&runRecord);
  std::vector<double> c(1, 0.0);
  QBX_jumpFrame *frame = nullptr, *after = nullptr;
  EXPECT_EQ(run(record, &c, &frame, &after), QB_RC_MIP_EXHAUSTED_INFEASIBLE);
  EXPECT_EQ(nestedSeen.calls, 1);
  MISQPfree(record, ctx);

  runRecord.childOps = nullptr;
  record = create(&runRecord);
  out.clear();
  EXPECT_EQ(run(record, &c, &frame, &after), QB_RC_INTERNAL_FAILURE);
  EXPECT_EQ(nestedSeen.calls, 1);
  EXPECT_NE(out.find("ERROR: The continuous solve entry of the MISQP method is not available"), std::string::npos)
      << out;
  MISQPfree(record, ctx);
  ctx->isSolving = 0;
}

// The public continuous entry on the context itself: whatever it returns, the context comes
// back locked with its caller's jump point and its settings restored, and the code is the one
// the entry stored.
TEST_F(Misqp, RealContinuousEntryOnTheOwnContext) {
  ctx->hessopt = 2;  // quasi-Newton: no Hessian routine needed
  defineProblem();
  MISQP_record *record = create(nullptr);
  record->solve = QBX_solve;
  std::vector<double> c(1, -1.0);
  QBX_jumpFrame *frame = nullptr, *after = nullptr;
  const int rc = run(record, &c, &frame, &after);
  EXPECT_EQ(rc, ctx->returnCode);
  EXPECT_EQ(after, frame);
  EXPECT_EQ(ctx->algorithm, 1);
  EXPECT_EQ(ctx->datacheck, 1);
  EXPECT_EQ(ctx->derivcheck, 1);
  EXPECT_EQ(ctx->presolve, 1);
  EXPECT_EQ(ctx->solveState, 5) << rc << out;  // the nested solve ran to its end
  MISQPfree(record, ctx);
  ctx->isSolving = 0;
}

}  // namespace
}  // namespace qbtest
