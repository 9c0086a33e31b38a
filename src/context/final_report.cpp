// The final report of a continuous solve: the CSV line, the "EXIT: " text of the return code,
// the hints, the final statistics and the solution vectors.
#include <math.h>
#include <stdlib.h>

#include "context/c_locale_io.h"
#include "context/messages.h"
#include "context/reports.h"
#include "context/timers.h"

// Turns a solve's return code, errors and counters into its closing output. Control enters at
// printFinal, which forms the relative errors, hands a row to writeCsvLine under a lock, and then,
// unless output is off, prints the exit text, hints and statistics in that order. The text goes
// through printMessage with the solving context, while the CSV row may go to a parent context's
// file. printExitMessage needs only the context and a code, and printBuildInfo stands apart,
// writing to a stream of the caller's choice. The address below ends the messages for internal
// errors and unknown codes.
const char *const kSupportAddress = "quembra-support@example.org";

namespace {

// fstopval counts as a target when its magnitude is below objrange.
bool fstopInEffect(const QBX_context *ctx) { return ctx->objrange > fabs(ctx->fstopval); }

// Children of multistart, the multi-algorithm run and the Tuner report into their parent's CSV
// file: the parent is the first field of the child's user data.
QBX_context *reportingContext(QBX_context *ctx) {
  // The cast is valid only while the user data of all three kinds of child begins with the parent
  // pointer; putting another field first would make this read a wrong address. A null pointer at
  // either level falls back to the context itself.
  if ((ctx->isMultistartRun || ctx->isMultiAlgRun || ctx->isTunerRun) && ctx->putsUserPtr != nullptr) {
    QBX_context *parent = *static_cast<QBX_context **>(ctx->putsUserPtr);
    if (parent != nullptr) return parent;
  }
  return ctx;
}

// Wording for return code 0, chosen by the first test that holds. Multistart with an fstopval
// target in effect comes first and names both outcomes. With objrange 1e20, an fstopval of 5 is in
// effect, while one of 1e20 is not, because the comparison is strict.
void printSolvedMessage(QBX_context *ctx) {
  if (ctx->ms_enable == 1 && fstopInEffect(ctx)) {
    printMessage(ctx, "EXIT: Optimal or satisfactory solution found.\n");
  } else if (ctx->fstopReached != 0) {
    printMessage(ctx, "EXIT: Satisfactory solution found.\n");
    // The direction of the bound follows the goal: a maximisation (objGoal 1) stops once the
    // objective has climbed to fstopval, a minimisation once it has fallen to it.
    if (ctx->objGoal == 1)
      printMessage(ctx, "      The solution estimate is feasible with objective >= %e\n", ctx->fstopval);
    else
      printMessage(ctx, "      The solution estimate is feasible with objective <= %e\n", ctx->fstopval);
  } else if (ctx->problemIsConvex == 1) {
    printMessage(ctx, "EXIT: Optimal solution found.\n");
  } else {
    printMessage(ctx, "EXIT: Locally optimal solution found.\n");
  }
}

// The hints are independent of each other, so one solve can print several. They only read the
// context and change no option.
void printHints(QBX_context *ctx) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  int cones = ctx->soConeData.nConesIdentified;
  // The barrier and active-set iterations keep separate stop flags, so both are checked whichever
  // algorithm ran.
  if (ctx->barIterate.fdGradErrorStop != 0 || ctx->activeSetIterState.fdGradErrorStop != 0) {
    printMessage(ctx, "\nHINT: Stopped because error in finite-difference gradient approximation exceeds\n");
    printMessage(ctx, "      optimality tolerance.  Use findiff_terminate option to control\n");
    printMessage(ctx, "      termination when using finite-differencing.\n");
  }
  if (cones > 0 && ctx->bar_conic_enable == 0) {
    printMessage(ctx, "\nHINT: Cone constraints were identified, but option bar_conic_enable=0.\n");
    printMessage(ctx, "      Setting bar_conic_enable=1 may improve performance.\n");
  }
  // Identified cones and complementarity problems are excluded, because a constant objective with
  // only equalities does not point to least squares when either is present.
  if (ip.objTypeInternal == -1 && ip.numIneqConsInternal == 0 && ip.numEqConsInternal >= 1 && ctx->isMpec == 0 &&
      cones == 0) {
    printMessage(ctx, "\nHINT: The problem seems to be a least-squares model (i.e. the objective\n");
    printMessage(ctx, "      function is constant and there are no general inequality constraints).\n");
    printMessage(ctx, "      Using the Quembra least-squares interface may improve performance.\n");
  }
  // The hint makes sense only while convex is -1, the automatic setting; a user who already chose
  // 0 or 1 has followed its advice. The null test also protects the direct read of wallTotal
  // below.
  if ((ctx->isQP != 0 || ctx->isQCQP != 0) && ctx->convex == -1 && ctx->timerRecord != nullptr) {
    float secs = ctx->timerRecord->wallTotal[QBX_TIMER_CONVEXITY];
    float total = timerElapsed(ctx->timerRecord, QBX_TIMER_SOLVE);
    // Percentage of the solve time: 0.5 s of checking in a 20 s solve gives 2.5 and prints the
    // hint, 0.1 s gives 0.5 and does not. If both times are zero the quotient is NaN, which fails
    // the comparison below, so nothing is printed.
    float share = 100.0f * secs / total;
    if (share >= 1.0f) {
      printMessage(ctx, "\nHINT: Quembra spent %5.1f%% of solution time (%f secs) checking model\n", share, secs);
      printMessage(ctx, "      convexity. To skip the automatic convexity checker for QPs and QCQPs,\n");
      printMessage(ctx, "      explicity set the user option convex=0 or convex=1.\n");
    }
  }
}

// Prints one entry of a solution or constraint vector, with its multiplier if asked. The
// multiplier has its own index because variables and constraints share one lambda array, so it can
// differ from j.
void printVectorLine(QBX_context *ctx, char **names, const char *prefix, int j, double value, bool withLambda,
                     int lambdaIndex, double lambdaValue) {
  // Names are decided entry by entry: a null name inside an existing table falls back to the
  // prefix and index, such as x[       3], for that entry alone.
  bool named = names != nullptr && names[j] != nullptr;
  if (!withLambda) {
    if (named)
      printMessage(ctx, "%15s = %19.11e\n", names[j], value);
    else
      printMessage(ctx, "%s[%8d] = %19.11e\n", prefix, j, value);
    return;
  }
  if (named)
    printMessage(ctx, "%15s = %19.11e,  lambda[%8d] = %19.11e\n", names[j], value, lambdaIndex, lambdaValue);
  else
    printMessage(ctx, "%s[%8d] = %19.11e,   lambda[%8d] = %19.11e\n", prefix, j, value, lambdaIndex, lambdaValue);
}

// When the vectors are printed, x must hold n entries, c must hold m, and lambda must hold m + n
// with the constraint multipliers first. The error arguments arrive already scaled, so nothing is
// recomputed here.
void printStatistics(QBX_context *ctx, int n, int m, const double *x, double objective, double feasError,
                     double relFeas, double optError, double relOpt, const double *c, const double *lambda) {
  printMessage(ctx, "\n");
  printMessage(ctx, "Final Statistics\n");
  printMessage(ctx, "----------------\n");
  printMessage(ctx, "Final objective value               = %22.14e\n", objective);
  printMessage(ctx, "Final feasibility error (abs / rel) =   %8.2e / %8.2e\n", feasError, relFeas);
  printMessage(ctx, "Final optimality error  (abs / rel) =   %8.2e / %8.2e\n", optError, relOpt);
  printMessage(ctx, "# of iterations                     = %10d \n", ctx->iterCount);
  printMessage(ctx, "# of CG iterations                  = %10d \n", ctx->numCGIters);
  // A least-squares solve uses the same two counters; only the labels change, to residuals and
  // Jacobians.
  if (ctx->isLeastSquares != 0) {
    printMessage(ctx, "# of residual evaluations           = %10d\n", ctx->numFCEvals);
    printMessage(ctx, "# of Jacobian evaluations           = %10d\n", ctx->numGAEvals);
  } else {
    printMessage(ctx, "# of function evaluations           = %10d\n", ctx->numFCEvals);
    printMessage(ctx, "# of gradient evaluations           = %10d\n", ctx->numGAEvals);
  }
  // Second-derivative counts appear only for the Hessian modes that use them: mode 1 shows
  // Hessians, mode 5 shows Hessian-vector products, and other modes show neither line.
  if (ctx->workingHessopt == 1) printMessage(ctx, "# of Hessian evaluations            = %10d\n", ctx->numHEvals);
  if (ctx->workingHessopt == 5) printMessage(ctx, "# of Hessian-vector product evals   = %10d\n", ctx->numHVEvals);

  const QBX_timers *t = ctx->timerRecord;
  // The total comes from the timer of the outermost run: multistart is tested first, then the
  // multi-algorithm run (algorithm 5), then a plain solve. Evaluation time is given only for the
  // plain solve.
  if (ctx->ms_enable == 1) {
    printMessage(ctx, "Total program time (secs)           =  %12.5f (%10.3f CPU time)\n",
                 timerElapsed(t, QBX_TIMER_MULTISTART), cpuTimerElapsed(t, QBX_CPU_TIMER_MULTISTART));
  } else if (ctx->workingAlgorithm == 5) {
    printMessage(ctx, "Total program time (secs)           =  %12.5f (%10.3f CPU time)\n",
                 timerElapsed(t, QBX_TIMER_MULTIALG), cpuTimerElapsed(t, QBX_CPU_TIMER_MULTIALG));
  } else {
    printMessage(ctx, "Total program time (secs)           =  %12.5f (%10.3f CPU time)\n",
                 timerElapsed(t, QBX_TIMER_SOLVE), cpuTimerElapsed(t, QBX_CPU_TIMER_SOLVE));
    printMessage(ctx, "Time spent in evaluations (secs)    =  %12.5f\n",
                 t != nullptr ? t->wallTotal[QBX_TIMER_EVAL_ALL] : 0.0f);
  }

  // Level 5 lists x alone. Level 6 and above lists constraints and variables with their
  // multipliers; lower levels print no vectors.
  if (ctx->outlev == 5 && x != nullptr) {
    printMessage(ctx, "\n");
    printMessage(ctx, "Solution Vector\n");
    printMessage(ctx, "---------------\n");
    for (int j = 0; j < n; ++j) printVectorLine(ctx, ctx->xNames, "x", j, x[j], false, 0, 0.0);
  } else if (ctx->outlev >= 6) {
    // An unconstrained problem has no constraint table, so the heading is skipped along with the
    // rows.
    if (m > 0 && c != nullptr && lambda != nullptr) {
      printMessage(ctx, "\n");
      printMessage(ctx, "Constraint Vector \t\t     Lagrange Multipliers\n");
      printMessage(ctx, "----------------- \t\t     ---------------------\n");
      for (int i = 0; i < m; ++i) printVectorLine(ctx, ctx->cNames, "c", i, c[i], true, i, lambda[i]);
    }
    if (x != nullptr && lambda != nullptr) {
      printMessage(ctx, "\n");
      printMessage(ctx, "Solution Vector\n");
      printMessage(ctx, "---------------\n");
      // Variable multipliers follow the m constraint multipliers: with m = 3, x[2] is paired with
      // lambda[5].
      for (int j = 0; j < n; ++j) printVectorLine(ctx, ctx->xNames, "x", j, x[j], true, m + j, lambda[m + j]);
    }
  }
}

}  // namespace

// Writes a single line in pieces. The date is the day this source was compiled, so it can be older
// than the rest of the program after a partial rebuild. A null stream is ignored, and the flush
// pushes the line out at once.
void printBuildInfo(FILE *f) {
  if (f == nullptr) return;
  fprintfC(f, "Built %s", __DATE__);
  fprintfC(f, " for Linux (x86 64-bit)");
#if defined(__GNUC__)
  fprintfC(f, ", gcc %d.%d", __GNUC__, __GNUC_MINOR__);
#endif
  fprintfC(f, "\n");
  fflush(f);
}

// Maps a return code to its text. Each listed case returns by itself, so only unlisted codes reach
// the range test after the switch; a new case must return too, or it would print a second message.
void printExitMessage(QBX_context *ctx, int rc) {
  switch (rc) {
    case 0: printSolvedMessage(ctx); return;
    case -100:
      printMessage(ctx, "EXIT: Primal feasible solution estimate cannot be improved. It appears to be\n");
      printMessage(ctx, "      optimal, but desired accuracy in dual feasibility could not be achieved.\n");
      return;
    case -101:
      printMessage(ctx, "EXIT: Primal feasible solution; terminate because the relative change in\n");
      // The singular case has its own text so that a limit of 1 does not read as "1 consecutive
      // iterations".
      if (ctx->xtol_iters == 1)
        printMessage(ctx, "      solution estimate < xtol.\n");
      else
        printMessage(ctx, "      solution estimate < xtol for %d consecutive iterations.\n", ctx->xtol_iters);
      return;
    case -102:
      printMessage(ctx, "EXIT: Primal feasible solution estimate cannot be improved; desired accuracy\n");
      printMessage(ctx, "      in dual feasibility could not be achieved.\n");
      return;
    case -103:
      printMessage(ctx, "EXIT: Primal feasible solution; terminate because the relative change in\n");
      printMessage(ctx, "      the objective function < %e for %d consecutive feasible iterations.\n", ctx->ftol,
                   ctx->ftol_iters);
      printMessage(ctx, "      Decrease ftol or increase ftol_iters to try for more accuracy.\n");
      return;
    case -200:
      // Without the presolve analysis the verdict is stated flatly. With it, only a convex problem
      // is called infeasible outright; otherwise the point may be just locally infeasible, so the
      // text suggests multistart.
      if (ctx->presolveAnalysed == 1) {
        if (ctx->problemIsConvex == 1) {
          printMessage(ctx, "EXIT: Convergence to an infeasible point. The problem is determined\n");
          printMessage(ctx, "      to be infeasible.\n");
        } else {
          printMessage(ctx, "EXIT: Convergence to an infeasible point. Problem appears to be locally\n");
          printMessage(ctx, "      infeasible. If problem is believed to be feasible, try multistart \n");
          printMessage(ctx, "      to search for feasible points, or decrease infeastol.\n");
        }
      } else {
        printMessage(ctx, "EXIT: The problem is determined to be infeasible.\n");
      }
      return;
    case -201:
      printMessage(ctx, "EXIT: Terminate at infeasible point because the relative change in solution\n");
      if (ctx->xtol_iters == 1)
        printMessage(ctx, "      estimate < xtol.\n");
      else
        printMessage(ctx, "      estimate < xtol for %d consecutive iterations.\n", ctx->xtol_iters);
      return;
    case -202:
      if (ctx->problemIsConvex == 1) {
        printMessage(ctx, "EXIT: Current infeasible solution estimate cannot be improved.\n");
      } else {
        printMessage(ctx, "EXIT: Current infeasible solution estimate cannot be improved. Problem may\n");
        printMessage(ctx, "      be locally infeasible. If problem is believed to be feasible, try\n");
        printMessage(ctx, "      multistart to search for feasible points.\n");
      }
      return;
    case -203: printMessage(ctx, "MULTISTART: No primal feasible point found.\n"); return;
    case -204: printMessage(ctx, "EXIT: Problem determined to be infeasible with respect to constraint bounds.\n"); return;
    case -205: printMessage(ctx, "EXIT: Problem determined to be infeasible with respect to variable bounds.\n"); return;
    case -300:
      // For an LP solved by algorithm 3 or 4 the text makes no claim about a feasible iterate or
      // objrange; the other solves report both.
      if (ctx->isLP != 0 && (ctx->workingAlgorithm == 3 || ctx->workingAlgorithm == 4)) {
        printMessage(ctx, "EXIT: Problem appears to be unbounded.\n");
      } else {
        printMessage(ctx, "EXIT: Problem appears to be unbounded. Iterate is feasible and objective\n");
        printMessage(ctx, "      magnitude > objrange.\n");
      }
      return;
    case -301: printMessage(ctx, "EXIT: Problem is unbounded or infeasible.\n"); return;
    case -400: printMessage(ctx, "EXIT: Iteration limit reached. Current point is feasible.\n"); return;
    case -401: printMessage(ctx, "EXIT: Time limit reached. Current point is feasible.\n"); return;
    case -402: printMessage(ctx, "EXIT: Function evaluation limit reached. Current point is feasible.\n"); return;
    case -410: printMessage(ctx, "EXIT: Iteration limit reached. Current point is infeasible.\n"); return;
    case -411: printMessage(ctx, "EXIT: Time limit reached. Current point is infeasible.\n"); return;
    case -412: printMessage(ctx, "EXIT: Function evaluation limit reached. Current point is infeasible.\n"); return;
    case -500: printMessage(ctx, "EXIT: Callback function error.\n"); return;
    case -501: printMessage(ctx, "EXIT: LP solver error.\n"); return;
    case -502: printMessage(ctx, "EXIT: Evaluation error.\n"); return;
    case -503: printMessage(ctx, "EXIT: Not enough memory available to solve problem.\n"); return;
    case -504: printMessage(ctx, "EXIT: Termination by user.\n"); return;
    // A failed linear solver is a defined outcome of a solve, not an unknown code.
    case -522: printMessage(ctx, "EXIT: Linear solver error.\n"); return;
    case -600: printMessage(ctx, "EXIT: Internal Error.  Please notify %s.\n", kSupportAddress); return;
    default: break;
  }
  // Covers the unlisted codes from -505 down to -521, so -510 is a fatal error. Codes outside it,
  // such as -523 or a positive 7, fall through to the unknown-code text.
  if (rc <= -505 && rc >= -521) {
    printMessage(ctx, "EXIT: Fatal Error, QBX_RC = %d.  Please check the User Manual.\n", rc);
    return;
  }
  printMessage(ctx, "EXIT: Unknown termination code %d.\n", rc);
  printMessage(ctx, "      Please notify %s.\n", kSupportAddress);
}

// Entry point of the report. The two scales are divisors, so an absolute error of 1e-4 with scale
// 100 is reported as 1e-6 relative. csvFlag and printStats switch the row and the statistics
// separately.
void printFinal(QBX_context *ctx, int csvFlag, int returnCode, int n, int m, const double *x, double objective,
                double feasError, double feasScale, double optError, double optScale, const double *c,
                const double *lambda, int printStats) {
  double relFeas = feasError / feasScale;
  double relOpt = optError / optScale;

  // The row comes before the output-level test, so a silent solve still gets its line in the
  // statistics file.
  if (csvFlag != 0) {
    QBX_context *report = reportingContext(ctx);
    // The setting is read from the context that owns the file, so a child's row depends on its
    // parent's out_csvinfo and not its own.
    if (report->out_csvinfo != 0) {
#pragma omp critical(csvprint)
      // A row is built from many separate writes, and children running in parallel can share one
      // parent's file. The named critical section keeps their rows from mixing. The file comes
      // from report, the figures from ctx.
      writeCsvLine(report, ctx, returnCode, objective, feasError, relFeas, optError, relOpt);
    }
  }
  // A context whose output is dropped unformatted (an SQP iteration's nested QP) formats none of
  // the report either: its statistics would read the process's CPU clock, a system call that
  // sums every thread of the process, once per QP, on the way out of a stopped SQP loser too.
  if (ctx->outlev == 0 || ctx->discardOutput != 0) return;
  printMessage(ctx, "\n");

  if (ctx->ms_enable == 1) {
    // Code 0 describes the best optimum found. For other codes msFeasibleFound decides whether the
    // returned point is called feasible or merely least infeasible.
    if (returnCode == 0)
      printMessage(ctx, fstopInEffect(ctx) ? "MULTISTART: Best optimal or satisfactory solution is returned.\n"
                                           : "MULTISTART: Best locally optimal solution is returned.\n");
    else
      printMessage(ctx, ctx->msFeasibleFound != 0 ? "MULTISTART: Best feasible solution estimate is returned.\n"
                                                  : "MULTISTART: Least infeasible point is returned.\n");
  }
  // Problems with integer variables stop here, after the CSV row and any multistart line, without
  // the exit text, hints, statistics or closing rule of a continuous solve.
  if (ctx->isMipProblem != 0 && ctx->hasIntegerVars != 0) return;

  printExitMessage(ctx, returnCode);
  if (ctx->out_hints == 1) printHints(ctx);
  if (printStats != 0)
    printStatistics(ctx, n, m, x, objective, feasError, relFeas, optError, relOpt, c, lambda);

  printMessage(ctx, "\n");
  printMessage(ctx, "===============================================================================\n");
  printMessage(ctx, "\n");
}
