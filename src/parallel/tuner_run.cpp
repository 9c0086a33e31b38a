/*
 * Solves the parent's problem up to once for each combination of option values, spread over a team
 * of threads, and leaves the best result and per-value statistics. tunerSolve prepares the run
 * with tunerInit, then a parallel loop calls runCombination, which sets the options on the
 * thread's child, solves, and passes the outcome to tunerUpdateBest and perSolveStopRule. The run
 * record is shared, so its changes inside the loop sit in named critical sections; the stop flag
 * makes the remaining iterations do nothing. After the region tunerTerminate hands the best solve
 * to the parent and prints the result, and then the record is freed.
 */
#include "parallel/tuner_run.h"

#include <float.h>
#include <math.h>
#include <omp.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "context/c_locale_io.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/options.h"
#include "context/timers.h"
#include "driver/solve_workspace.h"
#include "parallel/meta_limits.h"
#include "parallel/tuner_set.h"

namespace {

constexpr int kRun = QBX_RUN_TUNER;

const char *const kLongDashes = "---------------------------------------------------------------------------------------\n";
const char *const kMipLongDashes =
    "--------------------------------------------------------------------------------------------------\n";

// Either limit is enough, CPU or real time; both clocks must be running before the first call.
bool timeLimitReached(QBX_context *ctx) {
  QBX_timers *t = ctx->timerRecord;
  return cpuTimeReached(t, QBX_CPU_TIMER_TUNER, ctx->tuner_maxtime_cpu) ||
         static_cast<double>(timerElapsed(t, QBX_TIMER_TUNER)) >= ctx->tuner_maxtime_real;
}

// Any value outside 1 to 3 becomes 0, under which no single solve ends the run by its outcome.
int terminateRule(const QBX_context *ctx) {
  const int t = ctx->tuner_terminate;
  return t == 1 || t == 2 || t == 3 ? t : 0;
}

// Per-solve stop rule (inside "tunersol").
void perSolveStopRule(QBX_context *ctx, TUNER_run *tr, QBX_regionFlags *flags) {
  bool end;
  switch (terminateRule(ctx)) {
    case 3: end = tr->completed >= 1; break;
    case 1: end = tr->optimalFound == 1; break;
    case 2: end = tr->feasibleFound == 1; break;
    default: end = false; break;
  }
  // A rule that is not met yet does not keep the run going past its last combination or its time
  // limits.
  if (!end) end = tr->completed >= tr->numCombinations || timeLimitReached(ctx);
  if (!end) return;
#pragma omp critical(runstate)
  __atomic_store_n(&ctx->solveState, 5, __ATOMIC_RELAXED);
  requestStop(ctx);
  // An OpenMP loop cannot be left early, so the flag makes runCombination return at once for the
  // iterations still to come.
  setFlag(&flags->stop);
}

// The best solve's options: the child's values, with the parent's strings (the child and its
// strings are gone when the report is printed; the Tuner never changes a string option).
void snapshotChildOptions(QBX_context *parent, QBX_context *child, QBX_paramset *s) {
  fillParamSet(child, s);
#define QB_OPT_INT(id, field, ...)
#define QB_OPT_DBL(id, field, ...)
#define QB_OPT_STR(id, field, ...) s->field = parent->field;
#include "context/option_list.h"
#undef QB_OPT_INT
#undef QB_OPT_DBL
#undef QB_OPT_STR
  // The run gives each child its share of the threads: no setting of the host's.
  s->par_numthreads = parent->par_numthreads;
}

// One row of statsStride slots per entry, as long as the longest value list: with stride 4, value
// 1 of entry 2 lands at index 2 * 4 + 1 = 9.
QBX_tunerStats &statsOf(TUNER_run *tr, int i, int64_t j) {
  return tr->stats[static_cast<int64_t>(i) * tr->statsStride + j];
}

// An option's value in the width of a table column: "%12d " or "%12.2e ".
void writeValueColumns(FILE *f, const QBX_tunerSet *set, int64_t k, bool csv) {
  for (int i = 0; i < set->numEntries; ++i) {
    const QBX_tunerEntry &e = set->entries[i];
    // Values are held as doubles for all types; k selects one value of each entry, the same slot
    // that tunerUpdateBest credits.
    const double v = e.values[tunerValueSlot(set, i, k)];
    if (e.type == 2)
      fprintfC(f, csv ? "%12.2e," : "%12.2e ", v);
    else
      fprintfC(f, csv ? "%d," : "%12d ", truncateToInt(v));
  }
  fprintfC(f, "\n");
  fflush(f);
}

// Thread 0 calls this while the others wait at a barrier, so the headings precede the first solve
// line. running is the real team size, which can be below the number asked for.
void printRegionHeader(QBX_context *ctx, TUNER_run *tr, int running, FILE *summary, FILE *csv) {
  const QBX_tunerSet *set = tr->set;
  if (set->loaded)
    printMessage(ctx, "\nQuembra Tuner using options file %s to tune.\n",
                 ctx->tuner_optionsfile != nullptr ? ctx->tuner_optionsfile : "");
  else
    printMessage(ctx, "\nQuembra Tuner using default tuning options.\n");
  printMessage(ctx, "Quembra Tuner will explore up to %lld option combinations.\n",
               static_cast<long long>(set->numCombinations));
  if (running == 1)
    printMessage(ctx, "Quembra running Tuner with 1 thread.\n\n");
  else
    printMessage(ctx, "Quembra running Tuner in parallel with %i threads.\n\n", running);
  const char *head, *dashes;
  if (tr->mipMode) {
    head = "  Solve   Status    Objective       Relaxation    Obj. gap    #Nodes    Real Time";
    dashes = "--------  ------ ---------------  -------------  ---------- ---------- ----------";
  } else {
    head = "  Solve   Status   Objective      FeasError   OptError  #FuncEvals  Real Time";
    dashes = "--------  ------ --------------  ----------  ---------- ---------- ----------";
  }
  printMessage(ctx, "%s\n", head);
  printMessage(ctx, "%s\n", dashes);
  if (summary != nullptr) {
    fprintfC(summary, "%s | ", head);
    // Names are cut and padded to 12 characters, the width of the value columns written below
    // them.
    for (int i = 0; i < set->numEntries; ++i) fprintfC(summary, "%12.12s ", set->entries[i].name);
    fprintfC(summary, "\n%s | ", dashes);
    for (int i = 0; i < set->numEntries; ++i) fprintfC(summary, "------------ ");
    fprintfC(summary, "\n");
    fflush(summary);
  }
  if (csv != nullptr) {
    fprintfC(csv, tr->mipMode ? "Solve,Status,Objective,Relaxation,IntGap,#Nodes,Realtime,"
                              : "Solve,Status,Objective,FeasError,OptError,#FuncEvals,Real Time,");
    for (int i = 0; i < set->numEntries; ++i) fprintfC(csv, "%s,", set->entries[i].name);
    fprintfC(csv, "\n");
    fflush(csv);
  }
}

// What a thread measured of its solve (the largest finite double when the run was stopping).
struct Measures {
  double F = DBL_MAX, Fr = DBL_MAX, O = DBL_MAX, Or = DBL_MAX, cpu = DBL_MAX, wall = DBL_MAX;
  double mipBound = DBL_MAX, mipRelGap = DBL_MAX;
  int mipNodes = 0;
  unsigned fcEvals = 0;
};

void printSolveLine(QBX_context *ctx, TUNER_run *tr, int64_t k, int status, double obj, const Measures &m,
                    FILE *summary, FILE *csv) {
  // Combinations count from 0 inside and from 1 in the output, so k = 0 is Solve 1.
  const long long number = static_cast<long long>(k + 1);
  char line[256];
  if (tr->mipMode)
    snprintfC(line, sizeof line, "%8lld  %6d  %14.6e  %13.6e  %10.3e %10d %10.3f", number, status, obj, m.mipBound,
              m.mipRelGap, m.mipNodes, m.wall);
  else
    snprintfC(line, sizeof line, "%8lld  %6d %14.6e %11.3e %11.3e %10u %10.3f", number, status, obj, m.F, m.O,
              m.fcEvals, m.wall);
  printMessage(ctx, "%s\n", line);
  if (summary != nullptr) {
    fprintfC(summary, "%s", line);
    writeValueColumns(summary, tr->set, k, false);
  }
  if (csv != nullptr) {
    if (tr->mipMode)
      fprintfC(csv, "%lld,%d,%14.6e,%14.6e,%11.3e,%u,%10.3f,", number, status, obj, m.mipBound, m.mipRelGap,
               static_cast<unsigned>(m.mipNodes), m.wall);
    else
      fprintfC(csv, "%lld,%d,%14.6e,%11.3e,%11.3e,%u,%10.3f,", number, status, obj, m.F, m.O, m.fcEvals, m.wall);
    writeValueColumns(csv, tr->set, k, true);
  }
}

// One instance serves the whole team. Solve lines go to the files inside the tunerprint section;
// the headings are written before the loop starts.
struct RegionShared {
  QBX_regionFlags flags;
  FILE *summary, *csv;
};

// One combination on the thread's child.
void runCombination(QBX_context *ctx, const QBX_childOps *ops, TUNER_run *tr, RegionShared *rs, QBX_threadVectors *w,
                    QBX_childSlot *slot, int nested, int64_t k) {
  QBX_regionFlags *flags = &rs->flags;
  if (flagIsSet(&flags->stop)) return;
  if (!readyChild(kRun, ctx, ops, slot, flags)) return;
  QBX_context *child = slot->child;
  QBX_childUserData *u = slot->userData;
  int algClass = 0;
  // A nonzero result passes over the combination: no solve, no output line and no step of
  // tr->completed.
  if (tunerApplyCombination(ctx, child, tr->set, k, nested, &algClass) == 0) {
    openChildLog(kRun, ctx, child, u, flags, static_cast<long long>(k + 1));
    if (ctx->outlev >= 2 && ctx->tuner_outsub == 2 && u->file != nullptr) {
      printMessage(child, "\n");
      printMessage(child, "Solving with Tuner option settings %lld <tuner>.\n\n", static_cast<long long>(k + 1));
    }
    // On failure, or a stop raised meanwhile, this exit releases the log and workspace just as the
    // normal way out does.
    if (restartChildFromParent(ctx, ops, child, flags, slot->solves) < 0 || flagIsSet(&flags->stop)) {
      closeChildLog(u);
      freeSolveWorkspace(child);
      return;
    }
    double obj, cpuTime, realTime;
    const int status = solveChild(ctx, ops, child, u, w->x, w->lambda, &obj, &cpuTime, &realTime);
    // Raised after the restart has used it, so a new child's first solve goes in with 0.
    ++slot->solves;
#pragma omp critical(tunercount)
    // The counts of a finished solve are added even if the run is stopping and its result is
    // dropped.
    addChildCounts(&tr->counts, child);

    Measures m;
    // Once a stop is requested the solve may have been cut short, so it is neither measured nor
    // printed.
    if (!stopIsRequested(ctx)) {
      m.F = QBX_get_abs_feas_error(child);
      m.Fr = QBX_get_rel_feas_error(child);
      m.O = QBX_get_abs_opt_error(child);
      m.Or = QBX_get_rel_opt_error(child);
      m.cpu = cpuTime;
      m.wall = realTime;
      m.fcEvals = static_cast<unsigned>(QBX_get_number_FC_evals(child));
      if (tr->mipMode) {
        m.mipNodes = QBX_get_mip_num_nodes(child);
        m.mipRelGap = QBX_get_mip_rel_gap(child);
        m.mipBound = child->mipRelaxBound;
      }
      if (lsqParent(ctx)) {
        if (child->gnHessian.rsdValues != nullptr && tr->best.m > 0)
          memcpy(w->c, child->gnHessian.rsdValues, sizeof(double) * static_cast<size_t>(tr->best.m));
      } else if (tr->best.m > 0) {
        QBX_get_constraint_values(child, w->c);
      }
#pragma omp critical(tunerprint)
      // One thread at a time, so that the message line and both file rows of a solve stay whole.
      printSolveLine(ctx, tr, k, status, obj, m, rs->summary, rs->csv);
    }
#pragma omp critical(tunersol)
    {
      // Tested again under the lock: another thread may have ended the run while this one waited,
      // and its chosen best must then stand.
      if (!flagIsSet(&flags->stop)) {
        if (!stopIsRequested(ctx))
          tunerUpdateBest(obj, m.F, m.Fr, m.O, m.Or, m.cpu, m.wall, ctx, child, k + 1, algClass, status, w->x,
                          w->lambda, w->c, tr);
        perSolveStopRule(ctx, tr, flags);
      }
    }
    closeChildLog(u);
  }
  // Reached with and without a solve, so the workspace is released between combinations while the
  // child is kept for the next.
  freeSolveWorkspace(child);
}

// One row of the continuous summary into buf: name, value, runs, percent optimal, averages.
void formatSummaryRow(char *buf, size_t size, const QBX_tunerEntry &e, double value, const QBX_tunerStats &s) {
  size_t len = 0;
  auto put = [&](const char *format, auto... args) {
    const int w = snprintfC(buf + len, size - len, format, args...);
    // The wanted length w can exceed the room left, so len is held at size - 1. With size 256, len
    // 250 and a 12-character piece it becomes 255, and size - len never reaches zero.
    if (w > 0) len = len + static_cast<size_t>(w) < size ? len + static_cast<size_t>(w) : size - 1;
  };
  if (e.type == 2)
    put("%20s  %10.2e", e.name, value);
  else
    put("%20s  %10d", e.name, truncateToInt(value));
  put("  %8d", s.runs);
  // A value that no solve has used gets dashes; dividing by its zero count would give no usable
  // number.
  if (s.runs > 0)
    put("  %7.2f", 100.0 * s.optimalRuns / s.runs);
  else
    put("   ------");
  // Averages divide by the optimal solves alone because tunerUpdateBest adds time, evaluations and
  // iterations for those alone. With 3 optimal solves out of 4 and 6 seconds in sum, the row shows
  // 75.00 percent and an average time of 2.000.
  if (s.optimalRuns > 0)
    put("  %10.1f  %10.1f  %10.3f\n", s.sumIters / s.optimalRuns, s.sumFcEvals / s.optimalRuns,
        s.sumTime / s.optimalRuns);
  else
    put("      ------      ------      ------\n");
}

void printContinuousSummary(QBX_context *ctx, TUNER_run *tr, FILE *summary, FILE *csv) {
  const QBX_tunerSet *set = tr->set;
  const char *head[] = {"Summary Statistics\n", kLongDashes,
                        "                                            Percent     Average     Average     Average\n",
                        "    Option Name          Value      #Runs   Optimal      #Iters  #FuncEvals        Time\n"};
  const char *separator = "--------------------  ----------  --------  -------  ----------  ----------  ----------\n";
  if (summary != nullptr) fprintfC(summary, "\n");
  for (const char *h : head) {
    printMessage(ctx, "%s", h);
    if (summary != nullptr) fprintfC(summary, "%s", h);
  }
  tunerCsvPrintf(csv, "\n");
  tunerCsvPrintf(csv, "Summary Statistics\n");
  tunerCsvPrintf(csv, "Option Name,Value,#Runs,Percent Optimal,Average #Iters,Average #FuncEvals,Average Time\n");
  for (int i = 0; i < set->numEntries; ++i) {
    const QBX_tunerEntry &e = set->entries[i];
    printMessage(ctx, "%s", separator);
    if (summary != nullptr) fprintfC(summary, "%s", separator);
    for (int64_t j = 0; j < e.numValues; ++j) {
      const QBX_tunerStats &s = statsOf(tr, i, j);
      const double v = e.values[j];
      char row[256];
      formatSummaryRow(row, sizeof row, e, v, s);
      // The row for linsolver value 1 is held back from the messages but still goes to both files.
      if (!(strcmp(e.name, "linsolver") == 0 && v == 1.0)) printMessage(ctx, "%s", row);
      if (summary != nullptr) fprintfC(summary, "%s", row);
      if (csv != nullptr) {
        if (e.type == 2)
          fprintfC(csv, "%s,%10.2e,", e.name, v);
        else
          fprintfC(csv, "%s,%d,", e.name, truncateToInt(v));
        fprintfC(csv, "%d,", s.runs);
        if (s.runs > 0)
          fprintfC(csv, "%7.2f,", 100.0 * s.optimalRuns / s.runs);
        else
          fprintfC(csv, ",");
        // Without an optimal solve the empty fields are still written, so each row keeps its seven
        // columns.
        if (s.optimalRuns > 0)
          fprintfC(csv, "%10.1f,%10.1f,%10.3f\n", s.sumIters / s.optimalRuns, s.sumFcEvals / s.optimalRuns,
                   s.sumTime / s.optimalRuns);
        else
          fprintfC(csv, ",,\n");
      }
    }
  }
  printMessage(ctx, "%s", kLongDashes);
  if (summary != nullptr) {
    fprintfC(summary, "%s", kLongDashes);
    fflush(summary);
  }
  if (csv != nullptr) fflush(csv);
}

void printBestOptions(QBX_context *ctx, TUNER_run *tr) {
  printMessage(ctx, "Tuner non-default option settings for this solve are:\n");
  printParamSetOptions(ctx, tr->bestOptions);
}

}  // namespace

void tunerCsvPrintf(FILE *file, const char *format, ...) {
  if (file == nullptr) return;
  va_list args;
  va_start(args, format);
  vfprintfC(file, format, args);
  va_end(args);
}

// Also takes a run that tunerInit built only in part, which its zeroed allocation makes possible.
// The tuner set is not freed, as the run merely borrows it from the parent context.
void tunerFreeRun(TUNER_run **run) {
  TUNER_run *tr = *run;
  if (tr == nullptr) return;
  runBestFree(&tr->best);
  free(tr->bestOptions);
  free(tr->stats);
  free(tr);
  *run = nullptr;
}

// On failure *run stays null, with -1 for a refused set and -2 for lack of memory; tunerSolve then
// skips the region and returns the parent's code.
int tunerInit(QBX_context *ctx, TUNER_run **run) {
  *run = nullptr;
  // The set first: building it may jump out (no memory), and nothing of the run exists yet.
  if (ctx->tunerSet == nullptr || ctx->tunerSet->loaded != 1) tunerBuildDefaultSet(ctx);
  const QBX_tunerSet *set = ctx->tunerSet;
  if (tunerCheckCombinationCount(ctx, set) != 0) return -1;

  TUNER_run *tr = static_cast<TUNER_run *>(calloc(1, sizeof(TUNER_run)));
  const int stride = set->maxValues > 0 ? set->maxValues : 1;
  const int entries = set->numEntries > 0 ? set->numEntries : 1;
  bool ok = tr != nullptr;
  if (ok) {
    tr->statsStride = stride;
    tr->stats = static_cast<QBX_tunerStats *>(calloc(static_cast<size_t>(entries) * stride, sizeof(QBX_tunerStats)));
    tr->bestOptions = static_cast<QBX_paramset *>(calloc(1, sizeof(QBX_paramset)));
    // Evaluated left to right, so the best-solve record is made after both other allocations
    // succeeded. The status given here is the one the record carries until a solve is taken.
    ok = tr->stats != nullptr && tr->bestOptions != nullptr &&
         runBestInit(ctx, &tr->best, QB_RC_INFEAS_CONVERGED) == 0;
  }
  if (!ok) {
    tunerFreeRun(&tr);
    printMessage(ctx, "ERROR: Not enough memory.\n");
    ctx->returnCode = QB_RC_NO_MEMORY;
    return -2;
  }
  tr->state = 1;
  tr->set = set;
  tr->numCombinations = set->numCombinations > 1 ? set->numCombinations : 1;
  // An integer problem with mip_method 3 counts as continuous here: such a run uses the continuous
  // tables and error-based feasibility.
  tr->mipMode = ctx->isMipProblem && ctx->mip_method != 3 ? 1 : 0;
  tr->bestWallTime = -1.0;
  tr->bestSolveNumber = 0;
  tr->bestMipBound = tr->bestMipAbsGap = tr->bestMipRelGap = DBL_MAX;
  fillParamSet(ctx, tr->bestOptions);
  *run = tr;
  return 0;
}

void tunerUpdateBest(double obj, double F, double Fr, double O, double Or, double, double wallTime,
                     QBX_context *parent, QBX_context *child, int64_t solveNumber, int algClass, int s,
                     const double *x, const double *lambda, const double *c, TUNER_run *tr) {
  // Counted before the choice, so completed == 1 marks the first solve, which is taken whatever
  // its quality.
  ++tr->completed;
  const QBX_solveJudgement j = judgeSolve(child, s, F, Fr, O, Or, !tr->mipMode);
  // Under mip_method 3 a feasible result of an integer problem already counts as optimal;
  // otherwise it takes status 0.
  const bool optimal = s == 0 || (j.feasible && parent->isMipProblem && parent->mip_method == 3);
  // Equal objectives go to the lower solve number, so that the result does not depend on the
  // order in which the threads finish.
  const bool tieWins = solveNumber < tr->bestSolveNumber;
  bool best;
  if (tr->completed == 1) {
    best = true;
  } else if (!tr->feasibleFound) {
    // No feasible solve so far: a feasible one wins at once, and among infeasible ones the smaller
    // absolute feasibility error wins.
    best = j.feasible || F < tr->best.feasError || (F == tr->best.feasError && tieWins);
  } else if (!tr->optimalFound) {
    // A first optimal solve wins even with a worse objective: when minimising, optimal at 7.0
    // replaces feasible at 5.0. Other feasible solves must improve the objective or win the tie.
    best = optimal || (j.feasible && (objectiveBetter(parent, obj, tr->best.obj) || (obj == tr->best.obj && tieWins)));
  } else {
    // From here speed decides and the objective no longer counts: an optimal 12.0 found in 0.8
    // seconds replaces an optimal 10.0 found in 1.5.
    best = optimal && (wallTime < tr->bestWallTime || (wallTime == tr->bestWallTime && tieWins));
  }
  if (best) {
    runBestTake(&tr->best, child, obj, j, F, O, s, x, lambda, c);
    tr->bestSolveNumber = solveNumber;
    tr->bestWallTime = wallTime;
    snapshotChildOptions(parent, child, tr->bestOptions);
    if (tr->mipMode) {
      tr->bestMipBound = child->mipRelaxBound;
      tr->bestMipAbsGap = QBX_get_mip_abs_gap(child);
      tr->bestMipRelGap = QBX_get_mip_rel_gap(child);
      tr->bestMipNodes = QBX_get_mip_num_nodes(child);
      tr->bestMipSolves = QBX_get_mip_num_solves(child);
    }
    if (parent->debug == 2) printMessage(parent, "--- Debug:   tuner making this the new best solution\n");
  } else if (parent->debug == 2) {
    printMessage(parent, "--- Debug:   tuner ignoring solution because it's no better\n");
  }
  // Raised after the choice, since the branches above need the state as it was before this solve.
  if (j.feasible) {
    tr->feasibleFound = 1;
    __atomic_store_n(&parent->tunerFeasibleFound, 1, __ATOMIC_RELEASE);
  }
  if (optimal) tr->optimalFound = 1;

  // Statistics of the value slots this combination used.
  const QBX_tunerSet *set = tr->set;
  const int64_t k = solveNumber - 1;
  const int nodes = tr->mipMode ? QBX_get_mip_num_nodes(child) : 0;
  const double gap = tr->mipMode ? QBX_get_mip_rel_gap(child) : 0.0;
  for (int i = 0; i < set->numEntries; ++i) {
    const QBX_tunerEntry &e = set->entries[i];
    const int64_t slot = tunerValueSlot(set, i, k);
    // Entries that tunerOptionSkipped rules out for this solve's algorithm class get no run
    // credited, so the #Runs of one entry need not add up to the number of solves.
    if (tunerOptionSkipped(e.name, algClass, e.values[slot], false)) continue;
    QBX_tunerStats &st = statsOf(tr, i, slot);
    ++st.runs;
    if (!tr->mipMode) {
      // These sums grow together with optimalRuns, the divisor of the continuous table.
      if (optimal) {
        st.optimalRuns += 1.0;
        st.sumTime += wallTime;
        st.sumFcEvals += QBX_get_number_FC_evals(child);
        st.sumIters += QBX_get_number_iters(child);
      }
    } else {
      // In the MIP table the divisor is feasibleRuns, so time, gap and nodes are summed for
      // feasible solves, while optimal ones are merely counted.
      if (j.feasible) {
        st.feasibleRuns += 1.0;
        st.sumTime += wallTime;
        st.sumGap += gap;
        st.sumNodes += nodes;
      }
      if (optimal) st.optimalRuns += 1.0;
    }
  }
}

// Prints the best options once a feasible solve exists, then a table row per option value. Each
// row is built in pieces while the csv file gets the same numbers in its own format.
void tunerPrintMipSummary(QBX_context *ctx, TUNER_run *tr, FILE *csv) {
  if (tr->feasibleFound) {
    printMessage(ctx, "\nThe fastest locally %s solution was found by Solve %lld\n",
                 tr->optimalFound ? "optimal" : "feasible", static_cast<long long>(tr->bestSolveNumber));
    printBestOptions(ctx, tr);
    printMessage(ctx, "\n");
  }
  printMessage(ctx, "Summary Statistics\n");
  printMessage(ctx, "%s", kMipLongDashes);
  printMessage(ctx, "                                            Percent    Percent     Average     Average     Average\n");
  printMessage(ctx, "    Option Name          Value      #Runs   Optimal   Feasible      ObjGap      #Nodes        Time\n");
  tunerCsvPrintf(csv, "OptionName,Value,#Runs,PercentOptimal,PercentFeasible,AveIntGap,AveNumNodes,AveTime\n");
  const QBX_tunerSet *set = tr->set;
  for (int i = 0; i < set->numEntries; ++i) {
    const QBX_tunerEntry &e = set->entries[i];
    printMessage(ctx, "--------------------  ----------  --------  -------  ---------  ----------  ----------  ----------\n");
    for (int64_t j = 0; j < e.numValues; ++j) {
      const QBX_tunerStats &s = statsOf(tr, i, j);
      const double v = e.values[j];
      char row[256];
      size_t len = 0;
      auto put = [&](const char *format, auto... args) {
        const int w = snprintfC(row + len, sizeof row - len, format, args...);
        // Same bound as in formatSummaryRow: len stays at most 255, so an overlong row is cut off
        // at its end.
        if (w > 0) len = len + static_cast<size_t>(w) < sizeof row ? len + static_cast<size_t>(w) : sizeof row - 1;
      };
      if (e.type == 2) {
        put("%20s  %10.2e", e.name, v);
        tunerCsvPrintf(csv, "%s,%10.2e,", e.name, v);
      } else {
        put("%20s  %10d", e.name, truncateToInt(v));
        tunerCsvPrintf(csv, "%s,%d,", e.name, truncateToInt(v));
      }
      put("  %8d", s.runs);
      tunerCsvPrintf(csv, "%d,", s.runs);
      if (s.runs > 0) {
        put("  %7.2f", 100.0 * s.optimalRuns / s.runs);
        put("  %9.2f", 100.0 * s.feasibleRuns / s.runs);
        tunerCsvPrintf(csv, "%7.2f,%9.4f,", 100.0 * s.optimalRuns / s.runs, 100.0 * s.feasibleRuns / s.runs);
      } else {
        put("   ------");
        put("      ------");
        tunerCsvPrintf(csv, "0,0,");
      }
      if (s.feasibleRuns > 0) {
        put("  %10.3f  %10.1f  %10.3f\n", s.sumGap / s.feasibleRuns, s.sumNodes / s.feasibleRuns,
            s.sumTime / s.feasibleRuns);
        tunerCsvPrintf(csv, "%10.3f,%10.3f,%10.3f\n", s.sumGap / s.feasibleRuns, s.sumNodes / s.feasibleRuns,
                       s.sumTime / s.feasibleRuns);
      } else {
        // With no feasible solve there is nothing to average: the gap shows as inf, and in the csv
        // file as NA.
        put(" %10s      ------      ------\n", "inf");
        tunerCsvPrintf(csv, "NA,0,0\n");
      }
      printMessage(ctx, "%s", row);
    }
  }
  printMessage(ctx, "%s", kMipLongDashes);
  if (csv != nullptr) fflush(csv);
}

// Called before the region with null files and again after it. On the first call completed is 0
// and state is 1, so only an exhausted time limit can end the run there; a return of 0 lets the
// region start.
int tunerTerminate(QBX_context *ctx, TUNER_run *tr, FILE *summary, FILE *csv) {
  const bool talk = ctx->outlev >= 2;
  const int rule = terminateRule(ctx);
  if (rule == 3 && tr->completed >= 1) {
    if (talk) printMessage(ctx, "Tuner stopping after first completed solve.\n");
  } else if (rule == 1 && tr->optimalFound) {
    if (talk) printMessage(ctx, "Tuner stopping, found local optimal solution.\n");
  } else if (rule == 2 && tr->feasibleFound) {
    if (talk) printMessage(ctx, "Tuner stopping, found feasible solution estimate.\n");
  } else if (tr->completed >= tr->numCombinations || tr->state == 2) {
    if (talk) printMessage(ctx, "Tuner stopping, all solves have completed.\n");
  } else if (timeLimitReached(ctx)) {
    if (tr->best.status != 0)
      tr->best.status = ctx->tunerFeasibleFound ? QB_RC_TIME_LIMIT_FEASIBLE : QB_RC_TIME_LIMIT_INFEASIBLE;
    if (talk) printMessage(ctx, "Tuner stopping, reached time limit.\n");
  } else {
    return 0;
  }

  // Must come before tunerSolve's last step, because handRunToHost reads the parent and the run
  // record is freed by then.
  runBestHandOver(ctx, &tr->best);
  childCountsToParent(ctx, &tr->counts);
  if (tr->mipMode) {
    // The shared best-solve record has no integer results, so their bound, gaps and counts are
    // copied here.
    ctx->mipRelaxBound = tr->bestMipBound;
    ctx->mipAbsGap = tr->bestMipAbsGap;
    ctx->mipRelGap = tr->bestMipRelGap;
    ctx->mipNumNodes = tr->bestMipNodes;
    ctx->mipNumSolves = tr->bestMipSolves;
  }
  QBX_timers *t = ctx->timerRecord;
  printMessage(ctx, "Tuner total time (secs) =  %12.5f (%10.3f CPU time)\n", timerElapsed(t, QBX_TIMER_TUNER),
               cpuTimerElapsed(t, QBX_CPU_TIMER_TUNER));
  const long long best = static_cast<long long>(tr->bestSolveNumber);
  if (rule == 3 && tr->completed >= 1) {
    printMessage(ctx, "\nThe first completed optimization was performed by Solve %lld\n", best);
    printBestOptions(ctx, tr);
  } else if (rule == 1 && tr->optimalFound) {
    printMessage(ctx, "\nThe first locally optimal solution was found by Solve %lld\n", best);
    printBestOptions(ctx, tr);
  } else if (rule == 2 && tr->feasibleFound && !tr->mipMode) {
    printMessage(ctx, "\nThe first feasible solution estimate was found by Solve %lld\n", best);
    printBestOptions(ctx, tr);
  } else if (rule == 0 && tr->mipMode && tr->feasibleFound) {
    tunerPrintMipSummary(ctx, tr, csv);
  } else if (rule == 0 && tr->optimalFound) {
    printMessage(ctx, "\nThe fastest locally optimal solution was found by Solve %lld\n", best);
    printBestOptions(ctx, tr);
    printMessage(ctx, "\n");
    printContinuousSummary(ctx, tr, summary, csv);
  } else {
    printMessage(ctx, "\nTuner was unable to find a locally optimal solution.\n");
  }
  printMessage(ctx, "\n===============================================================================\n");
  return 1;
}

int tunerSolve(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *,
               const QBX_childOps *ops) {
  const int n = ctx->numVars;
  if (!ctx->modelMode) {
    // The model interface's solve entry starts the run's clocks; the older interface's here.
    startCpuTimer(ctx->timerRecord, QBX_CPU_TIMER_TUNER);
    startTimer(ctx->timerRecord, QBX_TIMER_TUNER);
  }
  TUNER_run *tr = nullptr;
  const int N = ctx->numThreads > 0 ? ctx->numThreads : 1;
  QBX_threadVectors *work = nullptr;
  if (tunerInit(ctx, &tr) == 0) {
    // N sets are made even if the runtime later grants fewer threads; their sizes come from the
    // record tunerInit just built.
    work = allocThreadVectors(ctx, N, tr->best);
    if (work == nullptr) {
      printMessage(ctx, "ERROR: Not enough memory.\n");
      ctx->returnCode = QB_RC_NO_MEMORY;
      // Sets tr to null, which skips the region and leads straight to the hand-over with the
      // no-memory code.
      tunerFreeRun(&tr);
    }
  }
  if (tr != nullptr) {
    ctx->returnCode = 0;
    // Cleared before the region; a stop left over from an earlier run would otherwise make the
    // solves drop their results.
    __atomic_store_n(&ctx->stopRequested, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&ctx->tunerFeasibleFound, 0, __ATOMIC_RELEASE);
    if (!tunerTerminate(ctx, tr, nullptr, nullptr)) {
      RegionShared rs;
      memset(&rs, 0, sizeof rs);
      if (ctx->tuner_outsub != 0 && ctx->outlev != 0) {
        const char *names[2] = {"quembra_tuner_summary.log", "quembra_tuner_summary.csv"};
        FILE **files[2] = {&rs.summary, &rs.csv};
        for (int f = 0; f < 2; ++f) {
          *files[f] = openOutputFile(ctx, names[f], 1, 0);
          if (*files[f] == nullptr) printMessage(ctx, "*** Could not open '%s' for output.\n", names[f]);
        }
        if (rs.summary != nullptr) fprintfC(rs.summary, "Quembra Tuner Summary\n--------------------\n\n");
        if (rs.csv != nullptr) fprintfC(rs.csv, "Quembra Tuner Summary\n\n");
      }
      const int64_t count = tr->numCombinations;
#pragma omp parallel num_threads(N)
      {
        const int tid = omp_get_thread_num();
        const int running = omp_get_num_threads();
        const int nested = nestedThreadCount(N, running, tid);
        if (tid == 0) printRegionHeader(ctx, tr, running, rs.summary, rs.csv);
#pragma omp barrier
        QBX_threadVectors *w = &work[tid];
        // The slot is local to the thread, so its child is reused over the iterations and has to
        // be closed inside the region.
        QBX_childSlot slot;
        memset(&slot, 0, sizeof slot);
        // A failed factory call sets the stop flag, and the thread still walks through the loop
        // and the barriers with the others.
        if (readyChild(kRun, ctx, ops, &slot, &rs.flags))
          memcpy(w->x, ctx->x, sizeof(double) * static_cast<size_t>(n));
#pragma omp for schedule(dynamic, 1)
        // Handed out one at a time because solve times can differ widely between combinations; a
        // fixed split could leave threads idle.
        for (int64_t k = 0; k < count; ++k) runCombination(ctx, ops, tr, &rs, w, &slot, nested, k);
#pragma omp barrier
#pragma omp single
        {
        }
        closeChild(kRun, ctx, ops, &slot.userData, &slot.timer, &slot.child);
      }
      // Tells tunerTerminate that the loop is over even when completed is below the number of
      // combinations, as skipped ones are not counted.
      tr->state = 2;
      finishRunLogs(kRun, ctx, &rs.flags);
      // After an internal failure no result is handed over, because that would overwrite the
      // parent's return code.
      if (ctx->returnCode != QB_RC_INTERNAL_FAILURE) tunerTerminate(ctx, tr, rs.summary, rs.csv);
      if (rs.summary != nullptr) fclose(rs.summary);
      if (rs.csv != nullptr) fclose(rs.csv);
    }
  }
  // Both calls accept null, so a failed set-up takes the same way out.
  freeThreadVectors(work, N);
  tunerFreeRun(&tr);

  // The result to the host's arrays; the Tuner prints no final report of its own.
  return handRunToHost(ctx, run, x, lambda, obj, ctx->tunerFeasibleFound, false, 0);
}
