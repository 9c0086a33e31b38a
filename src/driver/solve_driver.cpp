// The continuous solve: QBX_solve from the handle check to the final report, and the single
// solve with its set-up. Everything between the call and the algorithm lives here.
#include "driver/solve_driver.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "barrier/feas_phase.h"
#include "context/callback_check.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/options_validate.h"
#include "context/protocol.h"
#include "context/reports.h"
#include "context/run_stop.h"
#include "context/sort_utils.h"
#include "context/threads.h"
#include "context/timers.h"
#include "driver/auto_options.h"
#include "driver/start_point.h"
#include "eval/eval_drivers.h"
#include "linalg/gauss_newton.h"
#include "linalg/optimality_measures.h"
#include "linalg/blas.h"
#include "linalg/quasi_newton.h"
#include "model/complementarity.h"
#include "model/model.h"
#include "driver/solve_workspace.h"
#include "presolve/presolve.h"
#include "presolve/presolve_record.h"
#include "problem/scaling.h"
#include "linalg/gauss_newton_hessian.h"

namespace {

bool maximising(const QBX_context *ctx) { return ctx->objGoal == QB_OBJGOAL_MAXIMIZE; }

double *hostConValues(QBX_context *ctx) {
  return (ctx->isLeastSquares && ctx->gnHessian.rsdValues != nullptr) ? ctx->gnHessian.rsdValues : ctx->conValues;
}

// Feasibility error of x against the host's bounds, with the constraint values of the context.
double measureInfeas(QBX_context *ctx) {
  return computeInfeasMax(ctx, ctx->numVars, ctx->numCons, ctx->x, ctx->xLoBnds, ctx->xUpBnds, ctx->conValues,
                          ctx->cLoBnds, ctx->cUpBnds, nullptr, nullptr);
}

void measureStartPoint(QBX_context *ctx, QBX_solveRun *run) {
  run->startMeasured = 1;
  ctx->feasScale = run->feasError > 1.0 ? run->feasError : 1.0;
  const double rel = ctx->feastol * ctx->feasScale;
  run->feasTolerance = rel < ctx->feastolabs ? rel : ctx->feastolabs;
  run->feasiblePointFound = isPointFeasible(ctx, ctx->numVars, ctx->numCons, ctx->x, ctx->xLoBnds, ctx->xUpBnds,
                                            run->feasError, run->feasTolerance, ctx->conValues, ctx->cLoBnds,
                                            ctx->cUpBnds);
}

// A solve refused by the bound check ends before any evaluation, yet its final feasibility
// error is read (a node subproblem's -200 tells branch and bound by that error whether the node
// is proven infeasible): it is the error of the point as it stands against what can be judged
// without the functions, the variable bounds and the complementarity pairs (both variables of
// a pair above 0 by min of the two). Left unset, the getters gave the previous solve's error,
// or 0.
void measureBoundCheckPoint(QBX_context *ctx, QBX_solveRun *run) {
  const int n = ctx->numVars;
  if (ctx->x == nullptr || ctx->xLoBnds == nullptr || ctx->xUpBnds == nullptr || n <= 0) return;
  double e = computeInfeasMax(ctx, n, 0, ctx->x, ctx->xLoBnds, ctx->xUpBnds, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
  if (ctx->indexComps1 != nullptr && ctx->indexComps2 != nullptr)
    for (int k = 0; k < ctx->numCompCons; ++k)
      e = fmax(e, fmin(fmax(ctx->x[ctx->indexComps1[k]], 0.0), fmax(ctx->x[ctx->indexComps2[k]], 0.0)));
  run->feasError = e;
  run->feasiblePointFound = 0;
  run->startMeasured = 1;
  ctx->feasScale = e > 1.0 ? e : 1.0;
}

// The objective target of fstopval: met by a feasible point at or beyond it.
bool targetMet(const QBX_context *ctx, const QBX_solveRun *run, double obj) {
  if (!run->feasiblePointFound || !(fabs(ctx->fstopval) < ctx->objrange)) return false;
  return maximising(ctx) ? obj >= ctx->fstopval : obj <= ctx->fstopval;
}

void printShiftCount(QBX_context *ctx, const char *what, int k) {
  if (k == 1) printMessage(ctx, "Quembra shifted start point %s (1 variable).\n", what);
  else printMessage(ctx, "Quembra shifted start point %s (%d variables).\n", what, k);
}

// An evaluation of the start point whose routine asked to stop, or failed outright, ends the
// solve with the code the evaluation driver stored. Evaluation errors (-502) do not: other
// points are tried. Neither do the evaluation limits, which the solve checks itself.
bool startEvaluationEndsSolve(int status) {
  return status == QB_RC_STOPPED_BY_USER || status == QB_RC_CALLBACK_FAILURE || status == QB_RC_INTERNAL_FAILURE;
}

void copyOut(double *dst, const double *src, int count) {
  if (dst != nullptr && src != nullptr && dst != src && count > 0) memcpy(dst, src, sizeof(double) * count);
}

// The algorithms measure the optimality error on the internal problem, whose objective is os
// times the host's (os down to 1e-8 for a huge start gradient): the host's absolute error is
// that error / os. The relative error stays the one the termination test judged, so its scale
// is divided by os too. An error never measured (the largest double) stays as it is.
void hostOptimalityError(QBX_context *ctx, double *optError, double *optScale) {
  const double os = objectiveScaleFactor(ctx);
  if (ctx->algorithmStarted == 0 || !(*optError < DBL_MAX) || !(os > 0.0) || os == 1.0) return;
  *optError /= os;
  *optScale /= os;
}

// After a barrier run the final errors and the feasibility verdict are those of its last
// termination test, not the start point's.
void takeAlgorithmMeasures(QBX_context *ctx, QBX_solveRun *run) {
  const bool barrier = ctx->workingAlgorithm == 1 || ctx->workingAlgorithm == 2;
  if (ctx->workingAlgorithm == 3 || ctx->workingAlgorithm == 4) {
    // Active-set and SQP runs (crossover included) leave their measures in their own state.
    const AS_state &s = ctx->activeSet;
    if (s.n <= 0 || (s.crossover != 0 && s.crossoverFailed != 0)) {
      if (s.crossover != 0) {
        run->feasError = ctx->barIterate.feasError;
        run->optError = ctx->barIterate.optError;
        run->feasiblePointFound = ctx->barIterate.feasiblePointFound;
      }
      return;
    }
    run->feasError = s.feasError;
    run->optError = s.optError;
    run->feasiblePointFound = s.feasible;
    return;
  }
  if (ctx->algorithmStarted == 0 || !barrier) return;
  const BAR_iterate &b = ctx->barIterate;
  run->feasError = b.feasError;
  run->optError = b.optError;
  run->feasiblePointFound = b.feasiblePointFound;
}

}  // namespace

int checkBoundRange(QBX_context *ctx, const double *xLo, const double *xUp, const double *cLo, const double *cUp) {
  if (xLo != nullptr && checkCompBounds(ctx, const_cast<double *>(xLo)) == 0) {
    ctx->returnCode = -514;
    if (ctx->isNodeSubproblem) ctx->returnCode = -200;
    else ctx->errorFlag = 1;
    return 0;
  }
  return checkHostBoundRange(ctx, xLo, xUp, cLo, cUp);
}

int checkHostBoundRange(QBX_context *ctx, const double *xLo, const double *xUp, const double *cLo, const double *cUp) {
  const double r = ctx->bndrange;
  int code = 0;
  for (int j = 0; j < ctx->numVars && code == 0; ++j) {
    const bool lo = xLo && xLo[j] >= r, up = xUp && xUp[j] <= -r;
    if (!lo && !up) continue;
    printMessage(ctx, "ERROR: Infeasible problem specification.\n");
    const char *nm = (ctx->xNames && ctx->xNames[j]) ? ctx->xNames[j] : nullptr;
    if (lo && nm) printMessage(ctx, "       Lower bound on variable %s=%e, which is >= bndrange.\n", nm, xLo[j]);
    else if (lo) printMessage(ctx, "       Lower bound on variable x[%d]=%e, which is >= bndrange.\n", j, xLo[j]);
    else if (nm) printMessage(ctx, "       Upper bound on variable %s=%e, which is <= -bndrange.\n", nm, xUp[j]);
    else printMessage(ctx, "       Upper bound on variable x[%d]=%e, which is <= -bndrange.\n", j, xUp[j]);
    code = -514;
  }
  for (int i = 0; i < ctx->numCons && code == 0; ++i) {
    const bool lo = cLo && cLo[i] >= r, up = cUp && cUp[i] <= -r;
    if (!lo && !up) continue;
    printMessage(ctx, "ERROR: Infeasible problem specification.\n");
    const char *nm = (ctx->cNames && ctx->cNames[i]) ? ctx->cNames[i] : nullptr;
    if (lo && nm) printMessage(ctx, "       Lower bound on constraint %s=%e, which is >= bndrange.\n", nm, cLo[i]);
    else if (lo) printMessage(ctx, "       Lower bound on constraint c[%d]=%e, which is >= bndrange.\n", i, cLo[i]);
    else if (nm) printMessage(ctx, "       Upper bound on constraint %s=%e, which is <= -bndrange.\n", nm, cUp[i]);
    else printMessage(ctx, "       Upper bound on constraint c[%d]=%e, which is <= -bndrange.\n", i, cUp[i]);
    code = -513;
  }
  if (code == 0) return 1;
  if (ctx->isNodeSubproblem) {
    ctx->returnCode = -200;
  } else {
    ctx->returnCode = code;
    ctx->errorFlag = 1;
  }
  return 0;
}

int checkEarlyStop(QBX_context *ctx, QBX_solveRun *run) {
  if (targetMet(ctx, run, ctx->objValue)) {
    run->terminateRun = 1;
    ctx->fstopReached = 1;
    ctx->solveState = 5;
    ctx->returnCode = 0;
    printMessage(ctx, "EXIT: Satisfactory solution found.\n");
    if (maximising(ctx))
      printMessage(ctx, "      The solution estimate is feasible with objective >= %e\n", ctx->fstopval);
    else
      printMessage(ctx, "      The solution estimate is feasible with objective <= %e\n", ctx->fstopval);
    return 1;
  }
  if (ctx->maxfevals > 0 && ctx->numFCEvals >= ctx->maxfevals) {
    if (run->feasiblePointFound) {
      ctx->returnCode = -402;
      printMessage(ctx, "EXIT: Function evaluation limit reached. Current point is feasible.\n");
    } else {
      ctx->returnCode = -412;
      printMessage(ctx, "EXIT: Function evaluation limit reached. Current point is infeasible.\n");
    }
    ctx->solveState = 5;
    return 1;
  }
  return 0;
}

int setupSolve(QBX_context *ctx, QBX_solveRun *run) {
  QBX_internalProblem &p = ctx->internalProblem;
  const bool talk = !run->quietStart && ctx->outlev > 0 && ctx->discardOutput == 0;
  ctx->returnCode = 0;
  run->terminateRun = 0;
  ctx->fstopReached = 0;
  ctx->algorithmStarted = 0;
  run->optError = DBL_MAX;
  ctx->optScale = 1.0;
  if (ctx->debug == 1 && ctx->timerRecord != nullptr) {
    // The set-up time of this solve: measured from here to the end of the algorithm's start-up.
    ctx->timerRecord->wallTotal[QBX_TIMER_SETUP] = 0.0f;
    startTimer(ctx->timerRecord, QBX_TIMER_SETUP);
  }

  validateOptions(ctx);
  if (talk) printNonDefaultOptions(ctx);

  // Working copies: the options keep the host's values.
  ctx->workingAlgorithm = ctx->algorithm;
  ctx->workingQpalg = ctx->act_qpalg;
  ctx->workingInitpt = ctx->bar_initpt;
  ctx->workingMurule = ctx->bar_murule;
  ctx->workingInitmu = ctx->bar_initmu;
  ctx->workingPenaltyrule = ctx->bar_penaltyrule;
  ctx->workingPenaltycons = ctx->bar_penaltycons;
  if (ctx->workingPenaltycons == 3 && p.numEqConsInternal <= 0) ctx->workingPenaltycons = 0;
  if (ctx->workingPenaltycons == 2 && p.mInternal <= 0) ctx->workingPenaltycons = 0;
  ctx->workingLinesearch = ctx->linesearch;
  ctx->workingSwitchrule = ctx->bar_switchrule;
  ctx->workingLinsolver = ctx->linsolver;
  ctx->workingMaxit = ctx->maxit;
  ctx->workingMaxcorrectors = ctx->bar_maxcorrectors;
  ctx->workingDirectinterval = ctx->bar_directinterval;
  ctx->workingSlackboundpush = ctx->bar_slackboundpush;
  ctx->workingLinsys = ctx->bar_linsys;
  ctx->workingDouble = ctx->initpenalty;
  resetPhaseSolveState(ctx);
  checkOptionCompatibility(ctx);

  if (talk) {
    const int conv = p.isConvex;
    if (p.isLP) printMessage(ctx, "The problem is identified as an LP.\n");
    if (p.isLP && ctx->workingHessopt != 1)
      printMessage(ctx, "Quembra changing hessopt to exact (because the problem is an LP).\n");
    printQuadraticClassLine(ctx, p.isQP, p.isQCQP, conv, "");
    if (p.isMPEC) printMessage(ctx, "The problem is identified as an MPEC.\n");
    if (p.isBoundConstrained)
      printMessage(ctx, p.isLinearLsq       ? "The problem is identified as bound constrained linear least-squares.\n"
                        : ctx->isLeastSquares ? "The problem is identified as bound constrained least-squares.\n"
                                              : "The problem is identified as bound constrained only.\n");
    if (p.isUnconstrained)
      printMessage(ctx, p.isLinearLsq       ? "The problem is identified as unconstrained linear least-squares.\n"
                        : ctx->isLeastSquares ? "The problem is identified as unconstrained least-squares.\n"
                                              : "The problem is identified as unconstrained.\n");
  }
  if (p.isLP && ctx->workingHessopt != 1) {
    ctx->workingHessopt = 1;
    p.nnzHInternal = 0;
  }

  resolveAutoOptions(ctx);

  if (!run->quietStart && ctx->outlev >= 4) {
    if (ctx->algorithm == 0) printMessage(ctx, "Quembra changing algorithm from AUTO to %d.\n", ctx->workingAlgorithm);
    const bool activeSet = ctx->workingAlgorithm == 3 || ctx->workingAlgorithm == 4;
    const bool barrier = ctx->workingAlgorithm == 1 || ctx->workingAlgorithm == 2;
    if (activeSet && ctx->act_qpalg == 0)
      printMessage(ctx, "Quembra changing act_qpalg from AUTO to %d.\n", ctx->workingQpalg);
    if (barrier) {
      if (ctx->bar_initpt == 0) printMessage(ctx, "Quembra changing bar_initpt from AUTO to %d.\n", ctx->workingInitpt);
      if (ctx->bar_murule == 0) printMessage(ctx, "Quembra changing bar_murule from AUTO to %d.\n", ctx->workingMurule);
      if (ctx->bar_penaltycons == -1)
        printMessage(ctx, "Quembra changing bar_penaltycons from AUTO to %d.\n", ctx->workingPenaltycons);
      if (ctx->bar_penaltyrule == 0)
        printMessage(ctx, "Quembra changing bar_penaltyrule from AUTO to %d.\n", ctx->workingPenaltyrule);
      if (ctx->bar_switchrule == -1)
        printMessage(ctx, "Quembra changing bar_switchrule from AUTO to %d.\n", ctx->workingSwitchrule);
    }
    if (ctx->hessopt == 0) printMessage(ctx, "Quembra changing hessopt from AUTO to %d.\n", ctx->workingHessopt);
    // honorbnds is reported after its own resolution below.
    if (ctx->linesearch == 0) printMessage(ctx, "Quembra changing linesearch from AUTO to %d.\n", ctx->workingLinesearch);
    if (ctx->linsolver == 0) printMessage(ctx, "Quembra changing linsolver from AUTO to %d.\n", ctx->workingLinsolver);
    else if (ctx->linsolver == 1)
      printMessage(ctx, "Quembra changing linsolver from INTERNAL to %d.\n", ctx->workingLinsolver);
  }

  const int nVarBounds = p.numBothBndVars + p.numOneBndVars;
  if (ctx->workingMurule != 1 && nVarBounds + p.numIneqConsInternal == 0) {
    ctx->workingMurule = 1;
  } else if (ctx->workingAlgorithm == 2 && ctx->workingMurule > 2) {
    if (!run->quietStart) {
      printMessage(ctx, "WARNING: Option bar_murule=%d not valid for Interior/CG algorithm.\n", ctx->workingMurule);
      printMessage(ctx, "         Switching to bar_murule=%d.\n", 1);
    }
    ctx->workingMurule = 1;
  }
  if (ctx->workingLinesearch == 3 && !p.isUnconstrained) {
    printMessage(ctx, "WARNING:  The weak Wolfe linesearch option is currently only available for\n");
    printMessage(ctx, "          unconstrained models. Changing 'linesearch' from %d to AUTO.\n", ctx->linesearch);
    ctx->workingLinesearch = 0;
  }
  if (ctx->workingLinesearch == 3 && ctx->workingAlgorithm != 1) {
    printMessage(ctx, "WARNING:  The weak Wolfe linesearch option is currently only available for\n");
    printMessage(ctx, "          the Interior/Direct algorithm. Changing 'linesearch' from %d to AUTO.\n", ctx->linesearch);
    ctx->workingLinesearch = 0;
  }

  const bool barrier = ctx->workingAlgorithm == 1 || ctx->workingAlgorithm == 2;
  if (barrier && ctx->strat_warm_start == 1) {
    if (ctx->bar_initpt == 0) ctx->workingInitpt = 2;
    if (ctx->bar_initmu <= 0) ctx->workingInitmu = fmin(0.1, fmax(1e-6, run->feasError));
    if (ctx->bar_slackboundpush <= 0) ctx->workingSlackboundpush = fmin(0.1, ctx->workingInitmu);
    if (ctx->honorbnds == -1 && ctx->workingHonorbnds != 1) ctx->workingHonorbnds = 0;
  }

  // Honour-bounds rules.
  const int n = ctx->numVars;
  if (ctx->workingHonorbnds != 0 && p.numFixedVars + nVarBounds == 0 && ctx->workingPenaltycons == 0) {
    ctx->workingHonorbnds = 0;
    if (ctx->honorBnds != nullptr)
      for (int j = 0; j < n; ++j) ctx->honorBnds[j] = 0;
  }
  if (ctx->workingHonorbnds == -1) ctx->workingHonorbnds = run->feasiblePointFound ? 0 : 2;
  if (ctx->honorBnds != nullptr)
    for (int j = 0; j < n; ++j)
      if (ctx->honorBnds[j] == -1) ctx->honorBnds[j] = ctx->workingHonorbnds;
  if (!run->quietStart && ctx->outlev >= 4 && ctx->honorbnds == -1)
    printMessage(ctx, "Quembra changing honorbnds from AUTO to %d.\n", ctx->workingHonorbnds);

  // Quasi-Newton storage over the internal problem (kept as it is when re-solving in mode 2).
  allocQuasiNewtonState(ctx, &ctx->qnState, ctx->workingHessopt, p.nInternal, p.nnzJInternal, ctx->lmsize);
  // The barrier updates the approximation after every accepted step; the dense BFGS and SR1
  // forms keep it in the internal Hessian values over the dense upper-triangle pattern.
  const int hq = ctx->workingHessopt;
  ctx->barIterate.quasiNewtonActive = (hq == 2 || hq == 3 || hq == 6) ? 1 : 0;
  if ((hq == 2 || hq == 3) && p.hessInternal == nullptr && p.nnzHInternal > 0)
    allocDoubleArray(ctx, &p.hessInternal, static_cast<uint64_t>(p.nnzHInternal));

  // Start point and bounds.
  const double *lo = p.xLoWork ? p.xLoWork : ctx->xLoBnds;
  const double *up = p.xUpWork ? p.xUpWork : ctx->xUpBnds;
  bool inside = true;
  for (int j = 0; j < n && inside; ++j) inside = ctx->x[j] >= ctx->xLoBnds[j] && ctx->x[j] <= ctx->xUpBnds[j];
  const bool presolveOn = ctx->presolve != 0;
  if (ctx->workingAlgorithm == 3 || ctx->workingAlgorithm == 4) {
    const double *pl = presolveOn ? lo : ctx->xLoBnds, *pu = presolveOn ? up : ctx->xUpBnds;
    int k = 0;
    for (int j = 0; j < n; ++j) {
      const double v = fmax(pl[j], fmin(pu[j], ctx->x[j]));
      if (v != ctx->x[j]) ctx->x[j] = v, ++k;
    }
    if (k > 0) {
      run->x0EvalState = 0;
      if (!run->quietStart)
        printShiftCount(ctx, presolveOn ? "to satisfy presolved bounds" : "to satisfy bounds", k);
    }
  } else if ((ctx->honorbnds == -1 && !run->feasiblePointFound) || ctx->workingHonorbnds == 1 ||
             ctx->workingHonorbnds == 2 || p.isMPEC) {
    const int k = shiftStartPointIntoBounds(ctx, n, ctx->x, lo, up, ctx->honorBnds);
    if (k > 0) {
      run->x0EvalState = 0;
      if (ctx->honorbnds == -1 && !p.isMPEC && ctx->workingHonorbnds != 1) {
        // Evaluates the start as it now stands; false when that ends the solve.
        auto evaluateStart = [&](double *infeas) {
          run->startEvalStatus = callbackForFC(ctx, 1, ctx->x, nullptr, &ctx->objValue, hostConValues(ctx),
                                               nullptr, nullptr, nullptr, nullptr, ctx->userParams);
          if (startEvaluationEndsSolve(run->startEvalStatus)) return false;
          *infeas = run->startEvalStatus == 0 ? measureInfeas(ctx) : DBL_MAX;
          return true;
        };
        double e = DBL_MAX;
        if (!evaluateStart(&e)) return -1;
        if (run->startEvalStatus == 0 && e - run->feasError < 0.001 * fmax(1.0, run->feasError)) {
          run->x0EvalState = 1;
        } else {
          restoreBestPoint(ctx, &run->feasError, &run->optError, &ctx->objValue, ctx->x, ctx->lambda,
                           ctx->conValues, nullptr, nullptr);
          run->x0EvalState = 0;
          // Variables that presolve fixed keep their fixed values: the presolved problem was
          // formed with them, and a host value elsewhere makes every evaluation disagree with it
          // (a feasible model then ended "infeasible" without a step).
          int fixedMoves = 0;
          for (int j = 0; j < n; ++j)
            if (lo[j] == up[j] && ctx->x[j] != lo[j]) ctx->x[j] = lo[j], ++fixedMoves;
          if (fixedMoves > 0 && !evaluateStart(&run->feasError)) return -1;
        }
        saveBestPoint(ctx, ctx->x, ctx->lambda, ctx->conValues, nullptr, nullptr, run->feasError, run->optError,
                      ctx->objValue);
        run->feasiblePointFound = isPointFeasible(ctx, n, ctx->numCons, ctx->x, ctx->xLoBnds, ctx->xUpBnds,
                                                  run->feasError, run->feasTolerance, ctx->conValues,
                                                  ctx->cLoBnds, ctx->cUpBnds);
      }
      if (!run->quietStart) {
        if (!inside) printShiftCount(ctx, presolveOn ? "to satisfy presolved bounds" : "to satisfy bounds", k);
        else printShiftCount(ctx, presolveOn ? "further inside presolved bounds" : "further inside bounds", k);
      }
    }
  }

  // Variables presolve fixed (by equal bounds, a singleton row or a forcing row) take their
  // fixed values. The presolved problem was formed with them; a host start value left in place
  // enters every evaluation of the full model, the barrier never moves it, and the objective
  // reported at the end was then that of a point other than the one returned.
  if (presolveOn && p.varEliminated != nullptr && p.varElimKind != nullptr && p.xLoWork != nullptr &&
      p.hostN == n) {
    int fixed = 0, moved = 0;
    for (int j = 0; j < n; ++j) {
      const int kind = p.varElimKind[j];
      if (p.varEliminated[j] == 0 || kind < 1 || kind > 3) continue;
      ++fixed;
      if (ctx->x[j] != p.xLoWork[j]) ctx->x[j] = p.xLoWork[j], ++moved;
    }
    if (fixed > 0 && !run->quietStart) {
      if (fixed == 1) printMessage(ctx, "Quembra fixing 1 variable eliminated from the presolve.\n");
      else printMessage(ctx, "Quembra fixing %d variables eliminated from the presolve.\n", fixed);
    }
    if (moved > 0) run->x0EvalState = 0;
  }
  return 0;
}

int solveSingle(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj) {
  const int n = ctx->numVars, m = ctx->numCons;
  const char *missing = x == nullptr ? "x" : lambda == nullptr ? "lambda" : obj == nullptr ? "obj" : nullptr;
  if (missing != nullptr) {
    printMessage(ctx, "ERROR: QBX_solve given a null pointer for '%s'.\n", missing);
    ctx->returnCode = -517;
    ctx->solveState = 5;
    return -1;
  }
  const double savedFeas = run->feasError;
  const int savedFound = run->feasiblePointFound;
  if (ctx->resolveMode == 0) resetSolveBlock(ctx);
  run->feasError = savedFeas;
  run->feasiblePointFound = savedFound;
  if (setupSolve(ctx, run) < 0) {
    ctx->solveState = 5;
    return -1;
  }

  ctx->solveState = 4;
  int r = 0;
  if (run->x0EvalState != 3) r = callbackEvalFCGAatX0(ctx, &run->solveStateWord, run->x0EvalState == 0 ? 1 : 0);
  if (r == -2 || (r != 0 && ctx->returnCode == -502)) {
    printMessage(ctx, r == -2 ? "WARNING: Could not evaluate objective or constraints at the initial point.\n"
                              : "WARNING: Could not evaluate first derivatives at the initial point.\n");
    printMessage(ctx, "         Trying perturbed initial points.\n");
    const QBX_internalProblem &p = ctx->internalProblem;
    const double *lo = p.xLoWork ? p.xLoWork : ctx->xLoBnds, *up = p.xUpWork ? p.xUpWork : ctx->xUpBnds;
    for (int attempt = 0; attempt < 10 && r != 0; ++attempt) {
      generateInitialPoint(ctx, &ctx->workingSeed, 0, 1, 3, lo, up, ctx->x);
      ctx->solveState = 4;
      ctx->returnCode = 0;
      r = callbackEvalFCGAatX0(ctx, &run->solveStateWord, 1);
    }
  }
  run->x0EvalState = 3;

  if (r == -2) {
    printMessage(ctx, "ERROR: Could not evaluate objective or constraints at the initial point.\n");
    if (!isfinite(ctx->objValue)) {
      printMessage(ctx, "       Objective function undefined at the initial point.\n");
      ctx->objValue = maximising(ctx) ? -DBL_MAX : DBL_MAX;
    }
    const double *c = hostConValues(ctx);
    for (int i = 0; c != nullptr && i < m && !ctx->isLeastSquares; ++i)
      if (!isfinite(c[i])) {
        if (ctx->cNames && ctx->cNames[i])
          printMessage(ctx, "       Constraint %s is undefined at the initial point.\n", ctx->cNames[i]);
        else
          printMessage(ctx, "       Constraint c[%d] is undefined at the initial point.\n", i);
        run->feasError = DBL_MAX;
      }
    printMessage(ctx, "       Please try a different initial point.\n");
    ctx->solveState = 5;
    ctx->returnCode = -502;
    copyOut(x, ctx->x, n);
    *obj = ctx->objValue;
    return 0;
  }

  run->feasError = measureInfeas(ctx);
  measureStartPoint(ctx, run);
  copyOut(x, ctx->x, n);
  *obj = ctx->objValue;
  if (r == 0 && targetMet(ctx, run, ctx->objValue)) {
    run->terminateRun = 1;
    ctx->fstopReached = 1;
    ctx->solveState = 5;
    ctx->returnCode = 0;
    return 0;
  }
  if (ctx->maxfevals > 0 && ctx->numFCEvals >= ctx->maxfevals) {
    ctx->returnCode = run->feasiblePointFound ? -402 : -412;
    ctx->solveState = 5;
    return 0;
  }
  if (r < 0) {
    ctx->solveState = 5;
    return ctx->returnCode == -502 ? 0 : -1;
  }

  if (!run->quietStart && ctx->outlev > 0) {
    printProblemCharacteristics(ctx);
    static const char *const names[] = {"AUTO algorithm option.\n",
                                        "Interior-Point/Barrier Direct algorithm.\n",
                                        "Interior-Point/Barrier Conjugate Gradient algorithm.\n",
                                        "Active-Set Conjugate Gradient algorithm.\n",
                                        "Sequential Quadratic Programming (SQP) algorithm.\n",
                                        "Multi-Algorithm approach.\n"};
    const int a = ctx->workingAlgorithm;
    printMessage(ctx, "\nQuembra using the %s", names[(a >= 1 && a <= 5) ? a : 0]);
  }
  const int ran = runAlgorithm(ctx);
  takeAlgorithmMeasures(ctx, run);
  if (ran == 0) return -1;
  copyResultsToHost(ctx, x, lambda);
  return 0;
}

void copyResultsToHost(QBX_context *ctx, double *x, double *lambda) {
  const int n = ctx->numVars, m = ctx->numCons;
  // With debug 2 a copy that changes the context itself (host arrays shorter than the solve
  // writes, overlapping the context) is reported.
  const int before = ctx->debug == 2 ? computeContextChecksum(ctx) : 0;
  copyOut(x, ctx->x, n);
  copyOut(lambda, ctx->lambda, n + m);
  if (ctx->debug == 2 && computeContextChecksum(ctx) != before) {
    printMessage(ctx, "---   WARNING: QBX_context corrupted by application!\n");
    printMessage(ctx, "---            Check the allocated length of x, lambda, and hessVector.\n");
  }
}

double *keepStartPoint(QBX_context *ctx) {
  if (ctx->x == nullptr || ctx->lambda == nullptr) return nullptr;
  const size_t n = static_cast<size_t>(ctx->numVars), m = static_cast<size_t>(ctx->numCons);
  double *start = nullptr;
  allocDoubleArray(ctx, &start, 2 * static_cast<uint64_t>(n) + m);
  memcpy(start, ctx->x, sizeof(double) * n);
  memcpy(start + n, ctx->lambda, sizeof(double) * (n + m));
  return start;
}

void putBackStartPoint(QBX_context *ctx, double *start) {
  if (start == nullptr) return;
  if (ctx->returnCode == QB_RC_NO_MEMORY) {
    const size_t n = static_cast<size_t>(ctx->numVars), m = static_cast<size_t>(ctx->numCons);
    memcpy(ctx->x, start, sizeof(double) * n);
    memcpy(ctx->lambda, start + n, sizeof(double) * (n + m));
    ctx->objValue = NAN;
  }
  freeDoubleArray(&start);
}

namespace {

// Ends the solve before the dispatch: finished, not solving, lock released by the caller.
int stopSolve(QBX_context *ctx) {
  ctx->solveState = 5;
  ctx->isSolving = 0;
  return ctx->returnCode;
}

}  // namespace

// Steps 4 to 26 of the continuous solve, with the lock and the jump point held.
int continuousSolve(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams,
                    const QBX_metaRuns *metaRuns) {
  const int n = ctx->numVars, m = ctx->numCons;
  QBX_timers *t = ctx->timerRecord;
  run->startPoint = keepStartPoint(ctx);
  // A child of the multi-algorithm run comes to every solve with an empty workspace: the run
  // makes the child for its first solve and releases the workspace after each solve that the
  // run goes on from. The release walks every array of every room even when they are all absent,
  // and this one would stand between the run's start and its winner's algorithm.
  if (ctx->resolveMode == 1 && !ctx->isSolving && ctx->isMultiAlgRun == 0) freeSolveWorkspace(ctx);
  if (ctx->modelMode) {
    ctx->isSolving = 1;
  } else {
    startSolveCpuTimer(t);
    startTimer(t, QBX_TIMER_SOLVE);
    ctx->isSolving = 1;
    if (!acceptOlderInterfaceSolve(ctx, userParams)) {
      ctx->returnCode = -515;
      return stopSolve(ctx);
    }
  }
  if (ctx->isLeastSquares && ctx->gnHessian.numRsds > 0 && ctx->gnHessian.rsdValues == nullptr) {
    printMessage(ctx, "ERROR: Cannot solve: the least-squares residual arrays are not set up.\n");
    ctx->returnCode = QB_RC_INTERNAL_FAILURE;
    return stopSolve(ctx);
  }
  if (ctx->isLeastSquares) {
    // The Gauss-Newton structure of this solve (or the matrix-free form).
    const int status = setupGaussNewtonHessian(ctx, &ctx->gnHessian.gnMatrixFree);
    if (status != 0) {
      ctx->isSolving = 0;
      ctx->solveState = 5;
      if (status == 1) {
        ctx->returnCode = QB_RC_NO_MEMORY;
        jumpBack(ctx, QB_RC_NO_MEMORY);
      }
      ctx->returnCode = QB_RC_INTERNAL_FAILURE;
      return QB_RC_INTERNAL_FAILURE;
    }
  }
  ctx->numFCEvals = ctx->numGAEvals = ctx->numHEvals = ctx->numHVEvals = 0;

  if (!checkBoundRange(ctx, ctx->xLoBnds, ctx->xUpBnds, ctx->cLoBnds, ctx->cUpBnds)) {
    measureBoundCheckPoint(ctx, run);
    return stopSolve(ctx);
  }

  const struct {
    double value;
    const char *line;
  } tolerances[] = {
      {ctx->feastol, "         Setting feastol=0, enforces a zero feasibility error tolerance.\n\n"},
      {ctx->feastolabs, "         Setting feastol_abs=0, enforces a zero feasibility error tolerance.\n\n"},
      {ctx->opttol, "         Setting opttol=0, enforces a zero optimality error tolerance.\n\n"},
      {ctx->opttolabs, "         Setting opttol_abs=0, enforces a zero optimality error tolerance.\n\n"},
  };
  for (const auto &tol : tolerances)
    if (tol.value == 0.0) {
      printMessage(ctx, "WARNING: Quembra termination test changed in version 9.0.\n");
      printMessage(ctx, "%s", tol.line);
    }
  if (!ctx->modelMode && ctx->gradopt != 1 && ctx->nnzJ == 0 && m > 0) {
    printMessage(ctx, "WARNING: Using finite-difference gradient option %d, but nnzJ=0 (i.e. no\n", ctx->gradopt);
    printMessage(ctx, "         sparsity structure given). Note that a sparsity pattern must be\n");
    printMessage(ctx, "         provided even for finite-difference gradients. To automatically use\n");
    printMessage(ctx, "         a full/dense sparsity pattern set nnzJ<0.\n\n");
  }

  resolveHonorBounds(ctx);
  copyPresolveBounds(ctx);
  initThreading(ctx, &ctx->threadsInitialized);
  // The BLAS provider of this solve (a library named by blasoptionlib is loaded here, once).
  BLASloadLibrary(ctx, &ctx->blasoption, ctx->blasoptionlib, &ctx->blasLibReady, &ctx->blasLib);

  if (run->noStartPoint && !ctx->isMipProblem) {
    if (ctx->outlev > 1) printMessage(ctx, "No start point provided -- Quembra computing one.\n\n");
    const QBX_internalProblem &p = ctx->internalProblem;
    generateInitialPoint(ctx, &ctx->workingSeed, 1, 1, (ctx->bar_initpt == 1 || ctx->bar_initpt == 2) ? 1 : 3,
                         p.xLoWork ? p.xLoWork : ctx->xLoBnds, p.xUpWork ? p.xUpWork : ctx->xUpBnds, ctx->x);
  }
  for (int j = 0; j < n; ++j)
    if (ctx->honorBnds != nullptr && ctx->honorBnds[j] == 1)
      ctx->x[j] = fmax(ctx->xLoBnds[j], fmin(ctx->xUpBnds[j], ctx->x[j]));

  if (const int check = checkDerivativesAtStart(ctx, run->noStartPoint); check != 0) {
    ctx->returnCode = check;
    return stopSolve(ctx);
  }

  // First evaluation at the start point.
  run->x0EvalState = 0;
  run->startEvalStatus = callbackForFC(ctx, 1, ctx->x, nullptr, &ctx->objValue, hostConValues(ctx), nullptr, nullptr,
                                       nullptr, nullptr, ctx->userParams);
  if (startEvaluationEndsSolve(run->startEvalStatus)) return stopSolve(ctx);
  if (run->startEvalStatus == 0) run->x0EvalState = 1;
  run->objAtStart = ctx->objValue;
  run->feasError = measureInfeas(ctx);
  if (obj != nullptr) *obj = ctx->objValue;
  measureStartPoint(ctx, run);

  if (checkEarlyStop(ctx, run)) {
    ctx->isSolving = 0;
    return ctx->returnCode;
  }

  run->feasErrorAtStart = run->feasError;
  resolvePresolveWorkingOptions(ctx);
  const QBX_internalProblem &p = ctx->internalProblem;
  if (!ctx->isMipProblem &&
      (p.presolveWorkLevel > 1 || (ctx->numCompCons > 0 && ctx->numLinearCons > 0))) {
    run->presolvePhase = 2;
    // The start point's values, put back when this evaluation fails or is cut off: it writes into
    // the context's arrays, and a stop there returned the start point with the objective 0.
    double *c = ctx->conValues;
    const double objBefore = ctx->objValue;
    if (c != nullptr && m > 0) {
      allocDoubleArray(ctx, &run->startConValues, static_cast<uint64_t>(m));
      memcpy(run->startConValues, c, sizeof(double) * static_cast<size_t>(m));
    }
    const int r = callbackEvalFCGAatX0(ctx, &run->solveStateWord, 1);
    if (r < 0) {
      ctx->objValue = objBefore;
      if (obj != nullptr) *obj = objBefore;
      if (run->startConValues != nullptr) memcpy(c, run->startConValues, sizeof(double) * static_cast<size_t>(m));
    }
    freeDoubleArray(&run->startConValues);
    if (r < 0 && (ctx->returnCode == -402 || ctx->returnCode == -412)) return stopSolve(ctx);
    if (r < 0 && ctx->returnCode == QB_RC_STOPPED_BY_USER) return stopSolve(ctx);
    if (r < 0) {
      printMessage(ctx, "WARNING: Evaluation error in Quembra presolver.\n");
      printMessage(ctx, "         No presolve will be applied.\n");
      ctx->presolve = 0;
      ctx->workingHonorbnds = 1;
      ctx->returnCode = 0;
      ctx->solveState = 0;
      // The failed evaluation may have left part of its values in the context's arrays: the
      // solve evaluates the functions at its start point again instead of taking them as they
      // stand (a routine that failed once gave the barrier an objective of 0 where it is 10, and
      // the run ended at once "cannot be improved"; one that keeps failing now ends with -500).
      run->x0EvalState = 0;
    } else {
      run->x0EvalState = 3;
    }
  }
  run->presolvePhase = 4;
  // A solve whose parallel run already has its result (a nested QP of a losing SQP run, say)
  // ends before its presolve.
  if (runStopRaised(ctx)) {
    ctx->returnCode = QB_RC_STOPPED_BY_USER;
    return stopSolve(ctx);
  }

  allocBestPoint(ctx, &ctx->bestPoint, n, m, ctx->nnzJ);
  saveBestPoint(ctx, ctx->x, ctx->lambda, ctx->conValues, ctx->objGradValues, ctx->jacValues, run->feasError,
                run->optError, ctx->objValue);

  const int pr = presolveAnalyze(ctx);
  if (pr != 1) {
    ctx->returnCode = pr;
    ctx->solveState = 5;
    const double feas = measureInfeas(ctx);
    ctx->isSolving = 0;
    if (ctx->out_csvinfo) {
      openCsvFile(ctx);
      writeCsvHeader(ctx);
    }
    // The parallel drivers write their own CSV lines.
    const bool parallelDriver =
        ctx->tuner == 1 || ctx->algorithm == 5 || (ctx->ms_enable == 1 && !ctx->isMultistartRun);
    run->feasError = feas;
    run->optError = DBL_MAX;
    ctx->lastPointFeasible = run->feasiblePointFound;
    if (!ctx->isMipProblem)
      printFinal(ctx, parallelDriver ? 0 : 1, pr, n, m, ctx->x, ctx->objValue, feas, ctx->feasScale, DBL_MAX, 1.0,
                 ctx->conValues, ctx->lambda, 0);
    if (ctx->out_csvinfo) closeCsvFile(ctx);
    return pr;
  }
  run->presolvePhase = 5;

  // Without a host start point, one is built again inside the presolved bounds; the host-side
  // point built before presolve stays when it is better by the merit 1e6 x feasibility error
  // + objective (- objective when maximising).
  if (run->noStartPoint && !ctx->isMipProblem && run->presolvePhase == 5) {
    ctx->workingSeed = ctx->ms_seed > 0 ? ctx->ms_seed : 0;
    run->presolvePhase = 6;
    const QBX_internalProblem &ip = ctx->internalProblem;
    const bool simpleStart = ip.isLP || ip.isQP || ctx->bar_initpt == 1 || ctx->bar_initpt == 2;
    const double oldFeas = run->feasError, oldObj = ctx->objValue;
    generateInitialPoint(ctx, &ctx->workingSeed, 1, 1, simpleStart ? 1 : 2, ip.xLoWork ? ip.xLoWork : ctx->xLoBnds,
                         ip.xUpWork ? ip.xUpWork : ctx->xUpBnds, ctx->x);
    run->newStartEvalStatus = callbackForFC(ctx, 1, ctx->x, nullptr, &ctx->objValue, hostConValues(ctx), nullptr,
                                            nullptr, nullptr, nullptr, ctx->userParams);
    if (startEvaluationEndsSolve(run->newStartEvalStatus)) return stopSolve(ctx);
    if (run->newStartEvalStatus == 0) run->x0EvalState = 1;
    run->feasError = measureInfeas(ctx);
    if (run->startEvalStatus == 0 && !simpleStart) {
      const double sign = maximising(ctx) ? -1.0 : 1.0;
      const double newMerit = 1e6 * run->feasError + sign * ctx->objValue;
      const double oldMerit = 1e6 * oldFeas + sign * oldObj;
      if (run->newStartEvalStatus != 0 || newMerit > oldMerit) {
        restoreBestPoint(ctx, &run->feasError, &run->optError, &ctx->objValue, ctx->x, ctx->lambda, ctx->conValues,
                         ctx->objGradValues, ctx->jacValues);
        run->x0EvalState = 0;
      }
    }
    saveBestPoint(ctx, ctx->x, ctx->lambda, ctx->conValues, ctx->objGradValues, ctx->jacValues, run->feasError,
                  run->optError, ctx->objValue);
    measureStartPoint(ctx, run);
    copyOut(x, ctx->x, n);
    if (obj != nullptr) *obj = ctx->objValue;
    if (checkEarlyStop(ctx, run)) {
      ctx->isSolving = 0;
      return ctx->returnCode;
    }
  }
  run->presolvePhase = 7;
  ctx->solveState = 0;
  if (ctx->out_csvinfo) {
    openCsvFile(ctx);
    writeCsvHeader(ctx);
  }

  int rc;
  if (ctx->tuner == 1) {
    rc = metaRuns->tuner(ctx, run, x, lambda, obj, userParams);
  } else if (ctx->algorithm == 5) {
    ctx->workingAlgorithm = 5;
    rc = metaRuns->multiAlgorithm(ctx, run, x, lambda, obj, userParams);
  } else if (ctx->ms_enable == 1 && !ctx->isMultistartRun) {
    rc = metaRuns->multistart(ctx, run, x, lambda, obj, userParams);
  } else {
    rc = solveSingle(ctx, run, x, lambda, obj);
    ctx->solveState = 5;
    // Exhausted memory leaves the model intact, whether it arrived by a jump or (from a parallel
    // region) by a code: the context stays usable for another solve. So does a stop the host's
    // routine asked for, or its failure, at the start point: nothing in the context is broken,
    // and the host may restart from another point.
    if (rc < 0 && !solveEndKeepsContextUsable(ctx->returnCode)) ctx->errorFlag = 1;
    if (obj != nullptr) *obj = ctx->objValue;
    // Slot 0 was started by this call (older interface) or by QB_solve (model interface).
    if (solveCpuTotalRead(ctx)) stopCpuTimer(t, QBX_CPU_TIMER_SOLVE);
    stopTimer(t, QBX_TIMER_SOLVE);
    run->solveTimerStopped = 1;
    ctx->lastPointFeasible = run->feasiblePointFound;
    if (!ctx->isMipProblem) {
      double optError = run->optError, optScale = ctx->optScale;
      hostOptimalityError(ctx, &optError, &optScale);
      printFinal(ctx, 1, ctx->returnCode, n, m, ctx->x, ctx->objValue, run->feasError, ctx->feasScale, optError,
                 optScale, ctx->conValues, ctx->lambda, ctx->algorithmStarted);
    }
  }
  ctx->solveState = 5;
  ctx->isSolving = 0;
  if (ctx->debug == 2) ctx->ctxChecksum = computeContextChecksum(ctx);
  return ctx->returnCode;
}

int checkDerivativesAtStart(QBX_context *ctx, int noStartPoint) {
  if (ctx->derivcheck == 0) return 0;
  const int routines = derivativeCheckRoutines(ctx);
  if (routines == QBX_DERIVCHECK_RUNS) {
    if (runDerivativeCheck(ctx, noStartPoint ? nullptr : ctx->x, ctx->lambda, ctx->derivcheck_type, ctx->userParams,
                           1e-6, ctx->derivcheck_tol) != 0) {
      printMessage(ctx, "EXIT: Derivative check failed.\n");
      return -523;
    }
  } else {
    if (routines == QBX_DERIVCHECK_SOME_DERIVATIVES) {
      printMessage(ctx, "WARNING: Quembra derivative checker currently only works when ALL derivatives\n");
      printMessage(ctx, "         are user provided. Some derivatives are not user provided.\n");
    } else {
      printMessage(ctx, "WARNING: Quembra derivative checker enabled, but no callback routine\n");
      printMessage(ctx, routines == QBX_DERIVCHECK_NO_GRADIENT
                            ? "         was provided for gradient (first derivative) evaluations.\n"
                            : "         was provided for function evaluations.\n");
    }
    printMessage(ctx, "         Skipping the derivative check.\n");
  }
  if (ctx->derivcheck_terminate == 2) {
    printMessage(ctx, "EXIT: Derivative check finished.\n");
    return -524;
  }
  return 0;
}

int derivativeCheckRoutines(const QBX_context *ctx) {
  if (ctx->modelMode) {
    const QB_model *model = ctx->model;
    if (model == nullptr || model->numCallbacks == 0) return QBX_DERIVCHECK_NO_FUNCTION;
    return model->finDiffKinds == 0 ? QBX_DERIVCHECK_RUNS : QBX_DERIVCHECK_SOME_DERIVATIVES;
  }
  // The older interface: a value routine and its derivative routine of one count form.
  bool pair = (ctx->funcRoutine != nullptr && ctx->gradRoutine != nullptr) ||
              (ctx->funcRoutine64 != nullptr && ctx->gradRoutine64 != nullptr);
  bool values = ctx->funcRoutine != nullptr || ctx->funcRoutine64 != nullptr;
  for (int k = 0; k < 3; ++k) {
    pair = pair || (ctx->lsqRsdRoutines[k] != nullptr && ctx->lsqRsdJacRoutines[k] != nullptr);
    values = values || ctx->lsqRsdRoutines[k] != nullptr;
  }
  if (pair) return QBX_DERIVCHECK_RUNS;
  return values ? QBX_DERIVCHECK_NO_GRADIENT : QBX_DERIVCHECK_NO_FUNCTION;
}

bool solveEndKeepsContextUsable(int code) {
  return code == QB_RC_NO_MEMORY || code == QB_RC_STOPPED_BY_USER || code == QB_RC_CALLBACK_FAILURE;
}

bool noStartValueGiven(const QBX_context *ctx) {
  if (ctx->xInitGiven == nullptr) return true;
  for (int j = 0; j < ctx->numVars; ++j)
    if (ctx->xInitGiven[j]) return false;
  return true;
}


void printQuadraticClassLine(QBX_context *ctx, int isQP, int isQCQP, int conv, const char *prefix) {
  const char *kind = conv == 1 ? "convex " : conv == -1 ? "non-convex " : "";
  if (isQP) printMessage(ctx, "The problem is identified as a %s%sQP.\n", kind, prefix);
  if (isQCQP) printMessage(ctx, "The problem is identified as a %s%sQCQP.\n", kind, prefix);
}

bool acceptOlderInterfaceSolve(QBX_context *ctx, void *userParams) {
  ctx->userParams = userParams;
  printMessage(ctx, "WARNING: The Quembra 10.x and earlier QBX API has been deprecated and will be\n");
  printMessage(ctx, "         dropped in the next major release. Please upgrade to the latest Quembra\n");
  printMessage(ctx, "         callable library API.\n\n");
  if (hasRequiredCallbacks(ctx)) return true;
  printMessage(ctx, "ERROR: The reverse communication API for Quembra has been deprecated.\n");
  printMessage(ctx, "       Please provide all necessary callbacks for evaluations.\n\n");
  ctx->errorFlag = 1;
  return false;
}
