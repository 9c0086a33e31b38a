/*
 * Runs a dive's nested mixed-integer solve in a context of its own, so the parent's problem and
 * options stay untouched. The node's child supplies the problem, the parent the options and
 * integer types, and the guide point the start values. The solve goes through the public model
 * entries, and its point, multipliers and errors are copied out only when the code counts as
 * success. The dive context and work arrays are released before any jump to the parent that
 * follows their creation.
 */
#include "api/mip_dive.h"

#include <string.h>

#include "api/lifecycle.h"
#include "context/jump.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/options.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "minlp/minlp_run.h"
#include "model/child_context.h"

namespace {

// A null source or destination makes this a no-op, so optional result arrays need no test at the
// call.
void copyN(double *dst, const double *src, int count) {
  if (dst != nullptr && src != nullptr && count > 0) memcpy(dst, src, sizeof(double) * static_cast<size_t>(count));
}

// Options of the nested search: depth first with the guide-point rule, no cuts, no rounding and
// no heuristics of its own; the dive flag makes its branch and bound stop early.
void setDiveOptions(const QBX_context *parent, QBX_context *dive) {
  dive->mip_maxnodes = 0;
  dive->mip_selectrule = 1;
  dive->mip_branchrule = 4;
  dive->mip_mir = 0;
  dive->mip_knapsack = 0;
  dive->mip_rounding = 0;
  dive->mip_heuristic_feaspump = 0;
  dive->mip_heuristic_mpec = 0;
  dive->mip_heuristic_diving = 0;
  dive->mip_heuristic_strategy = parent->mip_heuristic_strategy;
  dive->mip_rootalg = 3;
  dive->mip_nodealg = 3;
  dive->outlev = 0;
  dive->mip_outlevel = 0;
  dive->mip_debug = 0;
  dive->out_csvinfo = 0;
  dive->mipDiveSolve = 1;
}

// Reads the dive's results into result (first n variables, m constraints of the model).
void readDiveResults(QBX_context *dive, int n, int m, HEURdiveResult *result, double *dx, double *dl, double *dc) {
  int status = 0;
  QB_get_solution(dive, &status, &result->obj, dx, dl);
  copyN(result->x, dx, n);
  const int dm = dive->numCons;
  if (result->lambda != nullptr) {
    // Constraint multipliers come first and variable multipliers start at the dive's own
    // constraint count. With n = 2, m = 3 and dm = 5, dl[5] and dl[6] go to lambda[3] and
    // lambda[4].
    copyN(result->lambda, dl, m);
    copyN(result->lambda + m, dl + dm, n);
  }
  if (result->c != nullptr && dm > 0 && QB_get_con_values_all(dive, dc) == 0) copyN(result->c, dc, m);
  QB_get_abs_feas_error(dive, &result->absFeasErr);
  QB_get_rel_feas_error(dive, &result->relFeasErr);
  QB_get_abs_opt_error(dive, &result->absOptErr);
  QB_get_rel_opt_error(dive, &result->relOptErr);
  result->evalTime = dive->timerRecord != nullptr ? dive->timerRecord->wallTotal[QBX_TIMER_EVAL_ALL] : 0.0f;
}

}  // namespace

int solveDiveSearch(QBX_context *parent, MINLP_node *node, const double *guidePoint, HEURdiveResult *result,
                    void *) {
  QBX_context *sub = node != nullptr ? node->childContext : nullptr;
  if (sub == nullptr) return MINLPmissingStep(parent, "The child context of the node to dive from");
  QBX_context *dive = newModelSubContext(nullptr, node->subproblem, QBX_SUBSOLVE_NODE);
  if (dive == nullptr) jumpBack(parent, QB_RC_NO_MEMORY);
  int rc = copyProblemToContext(sub, dive, 1);
  const int n = parent->numVars, m = parent->numCons;
  if (rc == 0) {
    copyParallelOptions(parent, dive);
    copyMipOptions(parent, dive);
    // Must follow copyMipOptions, which would otherwise overwrite the dive settings with the
    // parent's.
    setDiveOptions(parent, dive);
    for (int j = 0; j < n && j < dive->numVars && rc == 0; ++j) {
      const int type = parent->xTypes != nullptr ? parent->xTypes[j] : 0;
      if (type == 1 || type == 2) rc = QB_set_var_type(dive, j, type);
    }
  }
  const int dn = dive->numVars, dm = dive->numCons;
  double *dx = nullptr, *dl = nullptr, *dc = nullptr;
  // The dive's own jump point turns a failed allocation into a code here, so the cleanup below
  // still runs.
  if (rc == 0)
    rc = runProtected(dive, [&] {
      allocDoubleArray(dive, &dive->mipDiveGuide, static_cast<uint64_t>(dn));
      allocDoubleArray(dive, &dx, static_cast<uint64_t>(dn));
      allocDoubleArray(dive, &dl, static_cast<uint64_t>(dn) + static_cast<uint64_t>(dm));
      if (dm > 0) allocDoubleArray(dive, &dc, static_cast<uint64_t>(dm));
      return 0;
    });
  if (rc == 0) {
    copyN(dive->mipDiveGuide, guidePoint, n < dn ? n : dn);
    // dx carries the start point into the dive and later receives its solution.
    copyN(dx, dive->mipDiveGuide, dn);
    rc = QB_set_var_primal_init_values_all(dive, dx);
  }
  // Memory exhausted while the dive is prepared ends the whole solve; the dive's own solve only
  // reports no point.
  const bool prepared = rc == 0;
  if (prepared) {
    rc = QB_solve(dive);
    freeDoubleArray(&dive->mipDiveGuide);
    if (HEURdiveSucceeded(rc)) readDiveResults(dive, n, m, result, dx, dl, dc);
  }
  freeDoubleArray(&dx);
  freeDoubleArray(&dl);
  freeDoubleArray(&dc);
  QB_free(&dive);
  // This comes last because the jump skips whatever follows. A -503 from the dive's own solve has
  // prepared true and is simply returned.
  if (!prepared && rc == QB_RC_NO_MEMORY) jumpBack(parent, QB_RC_NO_MEMORY);
  return rc;
}

// Zero and negative codes pass unchanged, so mapping a code twice prints no second message.
int mipHostCode(QBX_context *ctx, int code) {
  if (code <= 0) return code;
  printMessage(ctx, "ERROR: The mixed-integer search ended with the unexpected code %d.\n", code);
  return QB_RC_INTERNAL_FAILURE;
}
