// The mixed-integer SQP method: the SQP algorithm in MISQP mode on the mixed-integer solve's own
// context, through the continuous solve entry.
#include "minlp/misqp.h"

#include <math.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "eval/eval_drivers.h"
#include "linalg/optimality_measures.h"
#include "minlp/minlp_run.h"
#include "minlp/minlp_subproblem.h"

namespace {

// Codes that hand the host an integer-feasible point.
bool endWithPoint(int rc) {
  return rc == 0 || (rc <= QB_RC_FEAS_DUAL_NOT_MET && rc >= -109) || (rc <= QB_RC_ITER_LIMIT_FEASIBLE && rc >= -406);
}

// The tolerance of a value held to lo <= v <= up: feastolabs, or feastol relative to the size
// of the bound it breaks when that is larger (a row of size 1e6 met to 1e-8 relative is met).
double allowance(const QBX_context *ctx, double lo, double up, double v) {
  const double bound = v < lo ? lo : up;
  return fmax(ctx->feastolabs, ctx->feastol * fmax(1.0, fabs(bound)));
}

bool within(const QBX_context *ctx, double lo, double up, double v) {
  return (v >= lo && v <= up) || fmax(lo - v, v - up) <= allowance(ctx, lo, up, v);
}

// Whether x keeps the model's bounds, rows (c: the row values at x), complementarity pairs and
// integrality to within those tolerances (feastolabs for pairs, mip_integer_tol for integrality).
bool keepsModel(QBX_context *ctx, const double *x, const double *c) {
  const double tol = ctx->feastolabs;
  const int n = ctx->numVars, m = ctx->numCons;
  for (int j = 0; j < n; ++j)
    if (!within(ctx, ctx->xLoBnds[j], ctx->xUpBnds[j], x[j])) return false;
  for (int i = 0; i < m && c != nullptr; ++i)
    if (!within(ctx, ctx->cLoBnds[i], ctx->cUpBnds[i], c[i])) return false;
  if (ctx->numCompCons > 0 && ctx->indexComps1 != nullptr && ctx->indexComps2 != nullptr)
    for (int k = 0; k < ctx->numCompCons; ++k)
      if (!(fmin(x[ctx->indexComps1[k]], x[ctx->indexComps2[k]]) <= tol)) return false;
  return MINLPcountIntInfeas(ctx, x) == 0;
}

// Each multiplier of the host's rows and bounds on the side its bound kind allows at x (c: the
// row values at x).
void projectHostMultipliers(QBX_context *ctx, const double *x, const double *c, double *lambda) {
  const int n = ctx->numVars, m = ctx->numCons;
  if (ctx->varBoundType == nullptr || (m > 0 && (ctx->conBoundType == nullptr || c == nullptr))) return;
  projectMultiplierSigns(ctx, m, ctx->conBoundType, ctx->cLoBnds, ctx->cUpBnds, c, n, ctx->varBoundType, ctx->xLoBnds,
                         ctx->xUpBnds, x, lambda);
}

}  // namespace

MISQP_record *MISQPcreate(QBX_context *ctx, int debugOutput, FILE *debugFile, MINLP_run *run, double *rootLo,
                          double *rootUp) {
  MISQP_record *record = nullptr;
  allocRecord(ctx, &record);
  record->context = ctx;
  record->run = run;
  record->debugOutput = debugOutput;
  record->debugFile = debugFile;
  record->rootLo = rootLo;
  record->rootUp = rootUp;
  record->unused = -1;
  return record;
}

void MISQPfree(MISQP_record *record, QBX_context *) {
  if (record == nullptr) return;
  freeRecord(&record);
}

int MISQPrun(MISQP_record *record, double *x, double *lambda, int, double *obj, double *c, double *, double *,
             double *, double *, void *userParams) {
  if (record == nullptr || record->context == nullptr) return QB_RC_INTERNAL_FAILURE;
  QBX_context *ctx = record->context;
  auto solve = record->solve;
  if (solve == nullptr && record->run != nullptr && record->run->childOps != nullptr)
    solve = record->run->childOps->solveOlderChild;
  if (solve == nullptr) return MINLPmissingStep(ctx, "The continuous solve entry of the MISQP method");

  // 1, 2. The SQP algorithm on the whole problem, under the MIP time limits (which stay).
  const int32_t algorithm = ctx->algorithm, datacheck = ctx->datacheck, derivcheck = ctx->derivcheck;
  const int32_t presolve = ctx->presolve;
  ctx->algorithm = 4;
  ctx->datacheck = 0;
  ctx->derivcheck = 0;
  ctx->maxtimecpu = ctx->mip_maxtimecpu;
  ctx->maxtime_real = ctx->mip_maxtimereal;

  // 3. A fresh continuous solve on this context.
  const int32_t wasSolving = ctx->isSolving;
  ctx->isSolving = 0;
  ctx->solveState = 0;

  // 4. The nested entry takes the lock and pushes its own jump frame; whatever it leaves behind,
  // this call keeps the jump point of its caller's protected call.
  QBX_jumpFrame *const savedJump = ctx->jumpPoint;
  const int32_t savedJumpCode = ctx->jumpCode;
  unlockContext(ctx);
  const int rc = solve(ctx, x, lambda, 0, obj, nullptr, nullptr, nullptr, nullptr, nullptr, userParams);
  const int relock = lockContext(ctx, "MISQPrun");
  ctx->jumpPoint = savedJump;
  ctx->jumpCode = savedJumpCode;

  // 5.
  ctx->algorithm = algorithm;
  ctx->datacheck = datacheck;
  ctx->derivcheck = derivcheck;
  ctx->presolve = presolve;
  ctx->isSolving = wasSolving;
  if (relock != 0) return relock;

  // 6, 7. An SQP run that converged to an infeasible point without ever meeting an integer-
  // feasible one has completed the method without an integer feasible point: the host gets the
  // mixed-integer code of that outcome (whose report line the final report prints for both).
  if (c != nullptr) QBX_get_constraint_values(ctx, c);
  const bool infeasibleEnd = rc >= QB_RC_INFEAS_NO_PROGRESS && rc <= QB_RC_INFEAS_CONVERGED;
  if (infeasibleEnd && ctx->mipHaveIncumbent == 0) {
    ctx->returnCode = QB_RC_MIP_EXHAUSTED_INFEASIBLE;
    return QB_RC_MIP_EXHAUSTED_INFEASIBLE;
  }
  // An end that comes with an integer-feasible point (solved, a feasible point not improved
  // further, the limits and "no node left" with a point) whose point breaks a row, a bound, a
  // complementarity pair or integrality beyond feastolabs has no such point: on -2 x2 + 4 x3 = 1
  // with x2 complementary to the integer x3, which no point meets, the run ended -403 at
  // x = 0. The host gets the end of a run that met no integer-feasible point.
  // The rows are evaluated at x here: the values the run keeps belong to its last iterate.
  bool broken = false;
  if (x != nullptr && endWithPoint(rc)) {
    double *rows = nullptr, f = 0.0;
    int er = 0;
    if (ctx->numCons > 0) {
      allocDoubleArray(ctx, &rows, static_cast<uint64_t>(ctx->numCons));
      er = callbackForFC(ctx, 1, x, nullptr, &f, rows, nullptr, nullptr, nullptr, nullptr, userParams);
    }
    broken = er >= 0 && !keepsModel(ctx, x, rows);
    // The run ends at its incumbent with the multipliers saved with it, as the iteration had
    // them (a few 1e-10 on a side without a bound): they get the host's signs at that point, as
    // a continuous run's result does.
    if (!broken && lambda != nullptr) projectHostMultipliers(ctx, x, er >= 0 ? rows : ctx->conValues, lambda);
    freeDoubleArray(&rows);
  }
  if (broken) {
    ctx->mipHaveIncumbent = 0;
    ctx->returnCode = QB_RC_MIP_EXHAUSTED_INFEASIBLE;
    return QB_RC_MIP_EXHAUSTED_INFEASIBLE;
  }
  // When presolve solved the whole model the SQP loop never ran, so nothing was offered as an
  // incumbent: an optimal point that is integral is one (min x with x binary ended "no integer
  // feasible point found" at x = 0).
  if (rc == 0 && ctx->mipHaveIncumbent == 0 && x != nullptr && MINLPcountIntInfeas(ctx, x) == 0) {
    ctx->mipHaveIncumbent = 1;
    ctx->mipIncumbentObj = obj != nullptr ? *obj : ctx->objValue;
    if (ctx->mipIncumbentX != nullptr)
      memcpy(ctx->mipIncumbentX, x, sizeof(double) * static_cast<size_t>(ctx->numVars));
  }
  return rc;
}
