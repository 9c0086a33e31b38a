/*
 * Turns a return code, the run's counters and the final point into formatted text. printFinalStats
 * drives it: it prints the exit text first, then statistics whose rows depend on whether
 * mip_method is 3, then the optional vectors, and ends with the debug file's timing table and the
 * CSV record. Counts and gaps are read from the run, while switches, timers and names come from
 * the context. Console text goes through printMessage and the timing table through dumpWrite. The
 * gap values start at DBL_MAX and carry over from the statistics step to the CSV step.
 */
#include "minlp/mip_report.h"

#include <float.h>
#include <math.h>

#include "context/messages.h"
#include "context/reports.h"
#include "context/timers.h"
#include "cuts/node_round.h"
#include "minlp/dump_text.h"
#include "minlp/minlp_run.h"

namespace {

bool maximising(const QBX_context *ctx) { return ctx->objGoal == QB_OBJGOAL_MAXIMIZE; }

// Shared by two branches of MINLPprintExitText: -200 to -202 when the MISQP method did not run,
// and -203 to -205 for every method.
const char *const kInfeasibleText = "EXIT: Problem appears to be infeasible.\n";
// Printed under MISQP for -413 and also for -200 to -202, so those codes read as a completed
// method without a point.
const char *const kMisqpNoPointText = "EXIT: MISQP algorithm completed. No integer feasible point found.\n";

// Codes whose EXIT text is one fixed line.
struct ExitLine {
  int code;
  const char *text;
};
// Searched from the front before the code ranges are tested, so an entry here takes precedence
// over them. Codes whose wording depends on misqp or on a context setting stay out of the table
// and have their own branches.
const ExitLine kExitLines[] = {
    {-504, "EXIT: Termination by user.\n"},
    {-503, "EXIT: Not enough memory available to solve problem.\n"},
    {-502, "EXIT: Evaluation error.\n"},
    {-501, "EXIT: LP solver error.\n"},
    {-500, "EXIT: Callback function error.\n"},
    {-416, "EXIT: Node limit reached. No integer feasible point found.\n"},
    {-415, "EXIT: Subproblem solve limit reached. No integer feasible point found.\n"},
    {-412, "EXIT: Function evaluation limit reached. No integer feasible point found.\n"},
    {-411, "EXIT: Time limit reached. No integer feasible point found.\n"},
    {-410, "EXIT: Iteration limit reached. No integer feasible point found.\n"},
    {-406, "EXIT: Node limit reached. Integer feasible point found.\n"},
    {-405, "EXIT: Subproblem solve limit reached. Integer feasible point found.\n"},
    {-404, "EXIT: Terminating at first integer feasible point.\n"},
    {-402, "EXIT: Function evaluation limit reached. Integer feasible point found.\n"},
    {-401, "EXIT: Time limit reached. Integer feasible point found.\n"},
    {-400, "EXIT: Iteration limit reached. Integer feasible point found.\n"},
    {-300, "EXIT: Problem appears to be unbounded.\n"},
    {-102, "EXIT: MISQP feasible solution estimate cannot be improved.\n"},
};

// Without a timer record the time is reported as 0, so the report can still be printed; the two
// helpers below follow the same rule.
float cpuSeconds(const QBX_context *ctx) {
  return ctx->timerRecord != nullptr ? cpuTimerElapsed(ctx->timerRecord, QBX_CPU_TIMER_MIP) : 0.0f;
}
float wallSeconds(const QBX_context *ctx) {
  return ctx->timerRecord != nullptr ? timerElapsed(ctx->timerRecord, QBX_TIMER_MIP) : 0.0f;
}
// Reads the accumulated wall total of a slot directly, unlike the two helpers above, which ask the
// timer for its elapsed time.
float slotTotal(const QBX_context *ctx, int slot) {
  return ctx->timerRecord != nullptr ? ctx->timerRecord->wallTotal[slot] : 0.0f;
}

// Prints the cut block only when at least one family is switched on. A null s gives zero counts,
// but the enabled families still get their lines.
void printCounts(QBX_context *ctx, const CUTS_familyStats *s) {
  auto both = [s](int family) -> long long {
    return s != nullptr ? static_cast<long long>(s[family].rootCuts + s[family].nodeCuts) : 0;
  };
  // Rounding cuts are counted from nodeCuts alone, while the other families add rootCuts and
  // nodeCuts. The same number goes into the total and into the family's own line, which keeps the
  // two in agreement.
  const long long mirSeparated = s != nullptr ? static_cast<long long>(s[CUTS_FAMILY_MIR].nodeCuts) : 0;
  // The switches are coded differently: knapsack, zerohalf and clique count as on at 2 or 3, mixed
  // integer rounding at 1 or 2. A knapsack setting of 1 therefore prints no line.
  auto on = [](int value) { return value == 2 || value == 3; };
  const bool mir = ctx->mip_mir == 1 || ctx->mip_mir == 2;
  if (!on(ctx->mip_knapsack) && !on(ctx->mip_zerohalf) && !on(ctx->mip_clique) && !mir) return;
  // Sums all four families whatever their switches say. With 3 root and 4 node knapsack cuts, 2
  // node rounding cuts and nothing else, the total is 9.
  const long long total =
      both(CUTS_FAMILY_KNAPSACK) + both(CUTS_FAMILY_ZEROHALF) + both(CUTS_FAMILY_CLIQUE) + mirSeparated;
  printMessage(ctx, "# of cuts                           = %8lld\n", total);
  if (on(ctx->mip_knapsack))
    printMessage(ctx, "  # of knapsack cuts                = %8lld\n", both(CUTS_FAMILY_KNAPSACK));
  if (on(ctx->mip_zerohalf))
    printMessage(ctx, "  # of zerohalf cuts                = %8lld\n", both(CUTS_FAMILY_ZEROHALF));
  if (on(ctx->mip_clique))
    printMessage(ctx, "  # of clique cuts                  = %8lld\n", both(CUTS_FAMILY_CLIQUE));
  if (mir) printMessage(ctx, "  # of mixed integer rounding cuts  = %8lld\n", mirSeparated);
}

// Level 5 prints the solution vector alone and level 6 puts the constraint values before it. Other
// levels print nothing.
void printVectors(QBX_context *ctx, const double *x, const double *c) {
  if (ctx->outlev != 5 && ctx->outlev != 6) return;
  printMessage(ctx, "\n");
  const int n = ctx->numVars, m = ctx->numCons;
  if (ctx->outlev == 6 && m > 0 && c != nullptr) {
    printMessage(ctx, "Constraint Vector\n");
    printMessage(ctx, "-----------------\n");
    for (int i = 0; i < m; ++i) {
      // The fallback to an index is decided per entry, so named and unnamed rows can be mixed in
      // one listing. The variables below do the same.
      if (ctx->cNames != nullptr && ctx->cNames[i] != nullptr)
        printMessage(ctx, "%25s = %19.11e\n", ctx->cNames[i], c[i]);
      else
        printMessage(ctx, "c[%8d] = %19.11e\n", i, c[i]);
    }
    printMessage(ctx, "\n");
  }
  if (x == nullptr) return;
  printMessage(ctx, "Solution Vector\n");
  printMessage(ctx, "---------------\n");
  for (int j = 0; j < n; ++j) {
    // Without a type array every variable is treated as type 0 and gets no suffix.
    const int type = ctx->xTypes != nullptr ? ctx->xTypes[j] : 0;
    const char *kind = type == 1 ? "  (integer variable)" : type == 2 ? "  (binary variable)" : "";
    if (ctx->xNames != nullptr && ctx->xNames[j] != nullptr)
      printMessage(ctx, "%25s = %19.11e%s\n", ctx->xNames[j], x[j], kind);
    else
      printMessage(ctx, "x[%8d] = %19.11e%s\n", j, x[j], kind);
  }
}

// Needs mip_debug equal to 1 and a run with an open debug file; otherwise it returns before
// writing anything.
void writeTimingBlock(QBX_context *ctx, const MINLP_run *run) {
  FILE *f = run != nullptr ? run->debugFile : nullptr;
  if (ctx->mip_debug != 1 || f == nullptr) return;
  const double T = wallSeconds(ctx);
  // Each text passed here must hold exactly two floating-point conversions, seconds and then
  // percent. The share is taken of the total wall time: 5 s out of 20 s prints 25.0%. A total of
  // zero prints 0.0 instead of dividing by it.
  auto line = [&](const char *text, int slot) {
    const double t = slotTotal(ctx, slot);
    dumpWrite(ctx, f, text, t, T > 0 ? 100.0 * t / T : 0.0);
  };
  dumpWrite(ctx, f, "\n");
  dumpWrite(ctx, f, "Timing information for MINLP\n");
  dumpWrite(ctx, f, "----------------------------\n");
  dumpWrite(ctx, f, "Total program time (secs)           =  %12.5f (%10.3f CPU time)\n", T,
            static_cast<double>(cpuSeconds(ctx)));
  line("Time spent in all node subproblems  =  %12.5f ( %4.1f%% )\n", QBX_TIMER_MIP_NODES);
  line("  Root node subproblem              =  %12.5f ( %4.1f%% )\n", QBX_TIMER_MIP_ROOT);
  // Methods 1 and 2 have their own rows but read the same slot for fixed integer subproblems. Any
  // other method adds no rows here.
  if (ctx->mip_method == 1) {
    line("  Relaxed subproblems               =  %12.5f ( %4.1f%% )\n", QBX_TIMER_MIP_RELAXED);
    line("  Fixed int subproblems             =  %12.5f ( %4.1f%% )\n", QBX_TIMER_MIP_FIXED);
  } else if (ctx->mip_method == 2) {
    line("  HQG master subproblems            =  %12.5f ( %4.1f%% )\n", QBX_TIMER_MIP_MASTER);
    line("  HQG fixed int subproblems         =  %12.5f ( %4.1f%% )\n", QBX_TIMER_MIP_FIXED);
    line("  HQG feasibility subproblems       =  %12.5f ( %4.1f%% )\n", QBX_TIMER_MIP_FEASIBILITY);
  }
  line("Time spent in heuristic search      =  %12.5f ( %4.1f%% )\n", QBX_TIMER_MIP_HEURISTIC);
  line("Time spent in rounding              =  %12.5f ( %4.1f%% )\n", QBX_TIMER_MIP_ROUNDING);
  line("Time spent in strong branching      =  %12.5f ( %4.1f%% )\n", QBX_TIMER_MIP_STRONG_BRANCH);
  dumpWrite(ctx, f, "\n");
  dumpFlush(f);
}

}  // namespace

// Tries code 0 first, then the fixed table, then the codes with variable wording, and finally a
// generic line that shows the number, so every code prints something.
void MINLPprintExitText(QBX_context *ctx, int code, int misqp, double obj) {
  if (code == 0) {
    // Matters only without MISQP: 1 claims optimality, 0 claims it under the assumption of
    // convexity, and any other value claims only feasibility within the gap tolerance.
    const int convexity = ctx->internalProblem.isConvex;
    if (misqp) {
      // The objective reached: fstopval is only the threshold the run was tested against and may
      // lie far from the point returned.
      printMessage(ctx, "EXIT: Satisfactory solution found.\n");
      // The reached objective bounds the optimum from its worse side, hence >= when maximising and
      // <= when minimising.
      printMessage(ctx,
                   maximising(ctx) ? "      The solution estimate is feasible with objective >= %e\n"
                                   : "      The solution estimate is feasible with objective <= %e\n",
                   obj);
    } else if (convexity == 1) {
      printMessage(ctx, "EXIT: Optimal solution found.\n");
    } else if (convexity == 0) {
      printMessage(ctx, "EXIT: Optimal solution found (assuming convexity).\n");
    } else {
      printMessage(ctx, "EXIT: Satisfactory solution found.\n");
      printMessage(ctx, "      The solution estimate is feasible and satisfies the integrality gap\n");
      printMessage(ctx, "      tolerance. Optimality not verified since model is non-convex.\n");
    }
    return;
  }
  for (const ExitLine &e : kExitLines)
    if (e.code == code) {
      printMessage(ctx, "%s", e.text);
      return;
    }
  if (code == -413) {
    printMessage(ctx, "%s", misqp ? kMisqpNoPointText
                                  : "EXIT: All nodes have been explored. No integer feasible point found.\n");
  } else if (code == -403) {
    // The chosen text is itself the format string, which works because neither alternative
    // contains a percent sign.
    printMessage(ctx, misqp ? "EXIT: MISQP algorithm completed. Integer feasible point found.\n"
                            : "EXIT: All nodes have been explored. Integer feasible point found.\n");
  } else if (code <= -200 && code >= -202) {
    printMessage(ctx, "%s", misqp ? kMisqpNoPointText : kInfeasibleText);
  } else if (code <= -203 && code >= -205) {
    printMessage(ctx, "%s", kInfeasibleText);
  } else if (code == -103) {
    printMessage(ctx, "EXIT: MISQP converged to a feasible solution estimate; terminate because the\n");
    printMessage(ctx, "      relative change in the objective function < %e for %d consecutive\n", ctx->ftol,
                 ctx->ftol_iters);
    printMessage(ctx, "      feasible iterations.\n");
  } else if (code == -101) {
    printMessage(ctx, "EXIT: MISQP converged to a feasible solution estimate; terminate because the\n");
    // A count of 1 drops the "consecutive iterations" wording.
    if (ctx->xtol_iters == 1)
      printMessage(ctx, "      relative change in solution estimate < xtol.\n");
    else
      printMessage(ctx, "      relative change in solution estimate < xtol for %d consecutive iterations.\n",
                   ctx->xtol_iters);
  } else {
    printMessage(ctx, "EXIT: Termination code %d.\n", code);
    printMessage(ctx, "      Quembra could not solve the problem.\n");
  }
}

void printFinalStats(QBX_context *ctx, const MINLP_run *run, const CUTS_familyStats *cutStats, int code,
                     const double *x, const double *, const double *c, double obj) {
  const bool misqp = ctx->mip_method == 3;
  printMessage(ctx, "\n");
  MINLPprintExitText(ctx, code, misqp ? 1 : 0, obj);

  printMessage(ctx, "\n");
  printMessage(ctx, "Final Statistics for MIP\n");
  printMessage(ctx, "------------------------\n");
  printMessage(ctx, "Final objective value               = %22.14e\n", obj);
  // Both gaps keep DBL_MAX under MISQP or without an incumbent, and that value is what the CSV
  // line then receives.
  double absGap = DBL_MAX, relGap = DBL_MAX;
  if (misqp) {
    printMessage(ctx, "Final feasibility error (abs / rel) =   %8.2e / %8.2e\n", ctx->absFeasError,
                 QBX_get_rel_feas_error(ctx));
    printMessage(ctx, "# of iterations                     = %10d\n", QBX_get_number_iters(ctx));
    printMessage(ctx, "# of function evaluations           = %10d\n", QBX_get_number_FC_evals(ctx));
  } else {
    // The line is left open here; each branch below must supply the rest and the newline.
    printMessage(ctx, "Final integrality gap (abs / rel)   =");
    if (run != nullptr && run->hasIncumbent) {
      absGap = MINLPgetAbsGap(run);
      // The divisor is at least 1, so an objective near zero does not inflate the ratio. A gap of
      // 4 at objective 200 gives 0.02, printed as 2.00%; a gap of 0.05 at objective 0.1 stays
      // 0.05.
      relGap = absGap / fmax(1.0, fabs(obj));
      printMessage(ctx, "%10.2e / %10.2e", absGap, relGap);
      // Percentages beyond one million switch to exponent form, which keeps the line short.
      if (fabs(100.0 * relGap) <= 1000000.0)
        printMessage(ctx, " (%5.2f%%)\n", 100.0 * relGap);
      else
        printMessage(ctx, " (%10.2e%%)\n", 100.0 * relGap);
    } else {
      printMessage(ctx, "   Infinity\n");
    }
    printMessage(ctx, "# of nodes processed                = %8d\n", MINLPgetNumNodes(run));
    printMessage(ctx, "# of subproblems processed          = %8d\n", MINLPgetNumSolves(run));
    if (run != nullptr && run->isLinear)
      printMessage(ctx, "# of LP iterations                  = %8d\n", MINLPgetNumIters(run));
    printCounts(ctx, cutStats);
  }
  printMessage(ctx, "Total program time (secs)           =  %12.5f (%10.3f CPU time)\n",
               static_cast<double>(wallSeconds(ctx)), static_cast<double>(cpuSeconds(ctx)));
  printMessage(ctx, "Time spent in evaluations (secs)    =  %12.5f\n",
               static_cast<double>(slotTotal(ctx, QBX_TIMER_EVAL_ALL)));
  printVectors(ctx, x, c);
  printMessage(ctx, "\n");
  printMessage(ctx, "===========================================================================\n");
  printMessage(ctx, "\n");

  writeTimingBlock(ctx, run);

  if (ctx->out_csvinfo != 0) {
#pragma omp critical(csvprint)
    {
      // Opening, header, line and closing sit in one named critical section, so concurrent solves
      // on threads of this process cannot interleave their CSV output. Moving any of these calls
      // outside would break that.
      openCsvFile(ctx);
      writeCsvHeader(ctx);
      writeCsvLine(ctx, ctx, code, obj, DBL_MAX, DBL_MAX, absGap, relGap);
      closeCsvFile(ctx);
    }
  }
}
