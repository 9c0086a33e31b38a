// Timing and CPU reports written into the profile debug files at the end of an algorithm run;
// the algorithm reports then close every debug file of the run and free its record.
#include "context/c_locale_io.h"
#include "context/cpuinfo.h"
#include "context/debug_files.h"
#include "context/memory.h"
#include "context/timers.h"
#include "platform/mkl_service.h"

namespace {

// Stored wall-clock total of a slot, or 0 when the context has no timer record. A slot that is
// still running shows only what earlier stops added to wallTotal. The slot is used as an index
// without a range test, so pass a QBX_timerSlot value; they all lie in 0..49.
float slotTotal(const QBX_context *ctx, int slot) {
  return ctx->timerRecord != nullptr ? ctx->timerRecord->wallTotal[slot] : 0.0f;
}

// Share of value in total, times 100: 0.5 s out of 4 s gives 12.5. A total of 0 yields infinity or
// not-a-number, which fprintf prints as such.
double percent(double value, double total) { return 100.0 * value / total; }

// Closes the streams that are open among the first count entries. Null entries are skipped, and
// each closed handle is set to null so that a second pass over the array cannot close a stream
// twice.
void closeRecordFiles(FILE **files, int count) {
  for (int k = 0; k < count; ++k) {
    if (files[k] != nullptr) {
      fflush(files[k]);
      fclose(files[k]);
      files[k] = nullptr;
    }
  }
}

void writeCpuBlock(QBX_context *ctx, FILE *f) {
  // A record the context already holds is completed in place, so what is filled in stays available
  // to later readers of ctx->cpuInfo.
  if (ctx->cpuInfo != nullptr) {
    completeCpuInfo(ctx->cpuInfo);
    printCpuInfo(ctx, ctx->cpuInfo, f);
  } else {
    // Without a record, a zeroed one on the stack is filled and printed. Nothing is allocated and
    // ctx->cpuInfo stays null.
    QBX_cpuinfo info = {};
    fillCpuInfo(&info);
    printCpuInfo(ctx, &info, f);
  }
}

}  // namespace

// Writes the timing lines that the barrier and active-set reports have in common; a null stream
// writes nothing. It works in the middle of a solve too, since it reads the clocks and the stored
// totals without stopping or changing a timer.
void printTotalTiming(QBX_context *ctx, FILE *f) {
  if (f == nullptr) return;
  CLocaleScope cLocale;
  const QBX_timers *t = ctx->timerRecord;
  // Both times run from the stored start of the solve slots, so these must have been started; a
  // null record gives 0. tw is the denominator of every percentage below. tc adds up the CPU time
  // of all threads and may exceed tw: four threads busy for 2 s give about 8 s.
  double tw = timerElapsed(t, QBX_TIMER_SOLVE);
  double tc = cpuTimerElapsed(t, QBX_CPU_TIMER_SOLVE);
  double evalAll = slotTotal(ctx, QBX_TIMER_EVAL_ALL);
  double fc = slotTotal(ctx, QBX_TIMER_EVAL_FC);
  double ga = slotTotal(ctx, QBX_TIMER_EVAL_GA);
  double h = slotTotal(ctx, QBX_TIMER_EVAL_H);
  fprintf(f, "Total solution time (real) ............ %12.5f  (CPU time = %8.3f)\n", tw, tc);
  fprintf(f, "Total evaluation time ................. %12.5f           (%4.1f%% real time)\n", evalAll,
          percent(evalAll, tw));
  fprintf(f, "  Function/constraint eval time/count . %12.5f /%7d  (%4.1f%% )\n", fc, ctx->numFCEvals,
          percent(fc, tw));
  fprintf(f, "  Gradient/Jacobian eval time/count ... %12.5f / %6d  (%4.1f%% )\n", ga, ctx->numGAEvals,
          percent(ga, tw));
  // Hessian and Hessian-vector evaluations share one timer slot, so h is their combined time. A
  // row whose count is 0 shows 0 instead of the other row's time; when both counts are positive,
  // both rows show the same combined value.
  double hTime = ctx->numHEvals > 0 ? h : 0.0;
  fprintf(f, "  Hessian evaluation time/count ....... %12.5f / %6d  (%4.1f%% )\n", hTime, ctx->numHEvals,
          ctx->numHEvals > 0 ? percent(h, tw) : 0.0);
  double hvTime = ctx->numHVEvals > 0 ? h : 0.0;
  fprintf(f, "  Hessian-vector eval time/count ...... %12.5f / %6d  (%4.1f%% )\n", hvTime, ctx->numHVEvals,
          ctx->numHVEvals > 0 ? percent(h, tw) : 0.0);
  // The internal evaluation time here and the load time further down are printed for modelMode 1
  // only, so the number of lines in the report depends on the mode.
  if (ctx->modelMode == 1)
    fprintf(f, "Internal evaluation time .............. %12.5f\n", slotTotal(ctx, QBX_TIMER_EVAL_INTERNAL));
  double blas = slotTotal(ctx, QBX_TIMER_BLAS);
  fprintf(f, "Total BLAS calls time/count ........... %12.5f /%d  (%4.1f%% )\n", blas, ctx->blasCallCount,
          percent(blas, tw));
  double dense = slotTotal(ctx, QBX_TIMER_DENSE);
  fprintf(f, "Total LINPACK calls time/count ........ %12.5f /%7d  (%4.1f%% )\n", dense, ctx->denseKernelCount,
          percent(dense, tw));
  double pre = slotTotal(ctx, QBX_TIMER_PRESOLVE);
  fprintf(f, "Presolve time ......................... %12.5f /         (%4.1f%% )\n", pre, percent(pre, tw));
  if (ctx->modelMode == 1)
    fprintf(f, "Load time ............................. %12.5f\n", slotTotal(ctx, QBX_TIMER_LOAD));
  fprintf(f, "Setup time ............................ %12.5f\n", slotTotal(ctx, QBX_TIMER_SETUP));
  fflush(f);
}

// Prints the record as it stands and fills in nothing: writeCpuBlock has to complete or fill it
// first. A null stream or record prints nothing.
void printCpuInfo(QBX_context *ctx, const QBX_cpuinfo *info, FILE *f) {
  (void)ctx;
  if (f == nullptr || info == nullptr) return;
  CLocaleScope cLocale;
  fprintf(f, "CPU information\n");
  fprintf(f, "---------------------------------------\n");
  fprintf(f, "vendor: %s\n", info->cpuVendor);
  fprintf(f, "model:  %s\n", info->cpuModel);
  // The two vendor flags appear only when set, whereas the feature flags below are printed even
  // when 0.
  if (info->isIntel != 0) fprintf(f, "isIntel: %d\n", info->isIntel);
  if (info->isAMD != 0) fprintf(f, "isAMD:   %d\n", info->isAMD);
  fprintf(f, "Number of processors = %d\n", info->numProcs);
  fprintf(f, "Hyper threaded: %d\n", info->hasHTT);
  fprintf(f, "SSE:    %d\n", info->hasSSE);
  fprintf(f, "SSE2:   %d\n", info->hasSSE2);
  fprintf(f, "SSE3:   %d\n", info->hasSSE3);
  fprintf(f, "SSE41:  %d\n", info->hasSSE41);
  fprintf(f, "SSE42:  %d\n", info->hasSSE42);
  fprintf(f, "AVX:    %d\n", info->hasAVX);
  fprintf(f, "AVX2:   %d\n", info->hasAVX2);
  // Indexed directly by the branch number, so the order of the names matters: branch 10 prints
  // "branch: AVX2 (10)". Entry 0 only fills the place of number 0, which the range test below
  // keeps from being looked up.
  static const char *const kBranches[15] = {
      nullptr,       "off",        "auto",         "compatible", "SSE2",           "SSE3",
      "SSSE3",       "SSE41",      "SSE42",        "AVX",        "AVX2",           "AVX512_MIC",
      "AVX512",      "AVX512_MIC_E1", "AVX512_E1"};
  // The branch the reproducibility control reports: the one set for this process, else the
  // automatic choice.
  int branch = platformGetBranch();
  if (branch == 0) branch = platformAutoBranch();
  // A number outside 1..14 has no name in the table and is printed bare. When the table grows,
  // this upper bound must grow with it.
  if (branch >= 1 && branch <= 14)
    fprintf(f, "branch: %s (%d)\n", kBranches[branch], branch);
  else
    fprintf(f, "branch: %d\n", branch);
  fprintf(f, "\n");
}

// Writes the whole barrier report to f and leaves it open; closing is left to printBarrierTiming.
// The release line and the CPU block come first, then the common timing lines, the barrier's own
// times and the iteration counters.
void writeBarrierTimingTo(QBX_context *ctx, FILE *f) {
  if (f == nullptr) return;
  // Lives until the function returns. printCpuInfo and printTotalTiming open scopes of their own
  // inside this one because they can also be called alone.
  CLocaleScope cLocale;
  char release[64];
  formatRelease(static_cast<int>(sizeof release), release);
  fprintf(f, "%s (Barrier Algorithm)\n\n", release);
  writeCpuBlock(ctx, f);
  fprintf(f, "Timing information\n");
  fprintf(f, "---------------------------------------\n");
  printTotalTiming(ctx, f);
  fprintf(f, "Time solving Normal subproblem ........ %12.5f\n", slotTotal(ctx, QBX_TIMER_BAR_NORMAL));
  fprintf(f, "Time solving Tangential subproblem .... %12.5f\n", slotTotal(ctx, QBX_TIMER_BAR_TANGENTIAL));
  fprintf(f, "Time computing LS multipliers ......... %12.5f\n", slotTotal(ctx, QBX_TIMER_LSQ_MULTIPLIERS));
  // One output line: its format, the timer slot and the matching counter. The format goes to
  // fprintf through a variable, so each one must take exactly a double and then an int, in that
  // order.
  struct Row {
    const char *format;
    int slot;
    int count;
  };
  const Row rows[] = {
      {"Av Product time/count ................. %12.5f / %6d\n", QBX_TIMER_AV, ctx->avProductCount},
      {"ATv Product time/count ................ %12.5f / %6d\n", QBX_TIMER_ATV, ctx->atvProductCount},
      {"ATA Product time/count ................ %12.5f / %6d\n", QBX_TIMER_ATA_FORM, ctx->ataProductCount},
      {"Hv Product time/count ................. %12.5f / %6d\n", QBX_TIMER_HV, ctx->hvProductCount},
      {"AUG Form time/count ................... %12.5f / %6d\n", QBX_TIMER_AUG_FORM, ctx->augFormCount},
      {"AUG Analyze time/count ................ %12.5f / %6d\n", QBX_TIMER_AUG_ANALYZE, ctx->augAnalyzeCount},
      {"AUG Factorization time/count .......... %12.5f / %6d\n", QBX_TIMER_AUG_FACTOR, ctx->augFactorCount},
      {"AUG Backsolve time/count .............. %12.5f / %6d\n", QBX_TIMER_AUG_SOLVE, ctx->augSolveCount},
      {"KKT Form time/count ................... %12.5f / %6d\n", QBX_TIMER_KKT_FORM, ctx->kktFormCount},
      {"KKT Analyze time/count ................ %12.5f / %6d\n", QBX_TIMER_KKT_ANALYZE, ctx->kktAnalyzeCount},
      {"KKT Factorization time/count .......... %12.5f / %6d\n", QBX_TIMER_KKT_FACTOR, ctx->kktFactorCount},
      {"KKT Backsolve time/count .............. %12.5f / %6d\n", QBX_TIMER_KKT_SOLVE, ctx->kktSolveCount},
  };
  for (const Row &r : rows) fprintf(f, r.format, static_cast<double>(slotTotal(ctx, r.slot)), r.count);

  const BAR_iterate &b = ctx->barIterate;
  // Ratios in single precision; a run without iterations gives not-a-number, printed as such.
  float major = static_cast<float>(b.iterationCount), minor = static_cast<float>(b.stepAttempts);
  float majorFixed = static_cast<float>(b.itersForcedMonotone) / major;
  float minorFixed = static_cast<float>(b.attemptsForcedMonotone) / minor;
  float restoration = static_cast<float>(b.restorationIters) / major;
  fprintf(f, "\nCounters\n");
  fprintf(f, "---------------------------------------\n");
  fprintf(f, "# Major Iterations (barrier) ...........%10d\n", b.iterationCount);
  fprintf(f, "# Minor Iterations (barrier) ...........%10d\n", b.stepAttempts);
  fprintf(f, "# Major Fixed Iterations (barrier) .....%10d\n", b.itersForcedMonotone);
  fprintf(f, "# Minor Fixed Iterations (barrier) .....%10d\n", b.attemptsForcedMonotone);
  fprintf(f, "%% Major Fixed Iterations (barrier) .....%6.2f\n", static_cast<double>(majorFixed));
  fprintf(f, "%% Minor Fixed Iterations (barrier) .....%6.2f\n", static_cast<double>(minorFixed));
  fprintf(f, "# Restoration Iterations (barrier) .....%10d\n", b.restorationIters);
  fprintf(f, "%% Restoration Iterations (barrier) .....%6.2f\n", static_cast<double>(restoration));
  fprintf(f, "---------------------------------------\n");
  fflush(f);
}

// Writes the report only with debug 1, a positive outlev and an existing debug-file record. When
// one of these is missing it returns at once, and then neither closes files nor frees the record.
void printBarrierTiming(QBX_context *ctx) {
  if (ctx->debug != 1 || ctx->outlev <= 0 || ctx->ipDebugFiles == nullptr) return;
  writeBarrierTimingTo(ctx, ctx->ipDebugFiles->files[QBX_IPDBG_PROFILE]);
  // The record holds the stream handles, so every file has to be closed before the record is
  // freed; the other way round the handles would be lost.
  closeRecordFiles(ctx->ipDebugFiles->files, QBX_IPDBG_COUNT);
  freeRecord(&ctx->ipDebugFiles);
}

// Writes two independent parts: the timing report to profile and the LP/IQP totals to lpFile.
// Either stream may be null, which leaves out just its part. Both stay open for the caller.
void writeActiveSetTimingTo(QBX_context *ctx, FILE *profile, FILE *lpFile) {
  CLocaleScope cLocale;
  const AS_iterState &a = ctx->activeSetIterState;
  float penalty = 0.0f, cauchy = 0.0f;
  // The ratios stay 0 when no LP iteration was made, which avoids a division by zero. They are
  // needed for lpFile only.
  if (a.lpItersTotal >= 1) {
    penalty = static_cast<float>(a.extraLpItersPenalty) / static_cast<float>(a.lpItersTotal);
    cauchy = static_cast<float>(a.extraLpItersCauchy) / static_cast<float>(a.lpItersTotal);
  }
  if (profile != nullptr) {
    char release[64];
    formatRelease(static_cast<int>(sizeof release), release);
    fprintf(profile, "%s (Active-Set Algorithm)\n\n", release);
    writeCpuBlock(ctx, profile);
    fprintf(profile, "Timing information\n");
    fprintf(profile, "---------------------------------------\n");
    // Taken separately from the reading inside printTotalTiming, which returns nothing. The
    // percentages of the LP, EQP and IQP rows therefore refer to a total read slightly before the
    // one printed above them.
    double t0 = timerElapsed(ctx->timerRecord, QBX_TIMER_SOLVE);
    printTotalTiming(ctx, profile);
    double lp = slotTotal(ctx, QBX_TIMER_LP_SUBPROBLEM);
    double eqp = slotTotal(ctx, QBX_TIMER_EQP_SUBPROBLEM);
    double iqp = slotTotal(ctx, QBX_TIMER_IQP_SUBPROBLEM);
    fprintf(profile, "LP solve time/count ................... %12.5f / %6d  (%4.1f%% )\n", lp, a.lpSolves,
            percent(lp, t0));
    fprintf(profile, "EQP solve time/count .................. %12.5f / %6d  (%4.1f%% )\n", eqp, a.eqpSolves,
            percent(eqp, t0));
    fprintf(profile, "IQP solve time/count .................. %12.5f / %6d  (%4.1f%% )\n", iqp, a.iqpSolves,
            percent(iqp, t0));
    fprintf(profile, "Analyze time/count (MA27AD) ........... %12.5f / %6d\n",
            static_cast<double>(slotTotal(ctx, QBX_TIMER_AUG_ANALYZE)), a.analyzeCount);
    fprintf(profile, "Factorization time/count (MA27BD) ..... %12.5f / %6d\n",
            static_cast<double>(slotTotal(ctx, QBX_TIMER_AUG_FACTOR)), a.factorCount);
    fprintf(profile, "Time computing LS multipliers ......... %12.5f\n",
            static_cast<double>(slotTotal(ctx, QBX_TIMER_LSQ_MULTIPLIERS)));
    fprintf(profile, "Line search time ...................... %12.5f\n",
            static_cast<double>(slotTotal(ctx, QBX_TIMER_LINESEARCH)));
    fprintf(profile, "---------------------------------------\n");
    fflush(profile);
  }
  if (lpFile != nullptr) {
    fprintf(lpFile, "\n-----------------------------------------------------\n");
    fprintf(lpFile, "Total IQP subproblems               %8d\n", a.iqpSolves);
    fprintf(lpFile, "Total IQP iterations                %8d\n", a.iqpIters);
    fprintf(lpFile, "Total LP subproblems                %8d\n", a.lpSolves);
    fprintf(lpFile, "Total LP iterations                 %8d\n", a.lpItersTotal);
    fprintf(lpFile, "Extra LP solves (penalty)           %8d\n", a.extraLpSolvesPenalty);
    fprintf(lpFile, "Extra LP iters  (penalty) / percent %8d / %6.2f\n", a.extraLpItersPenalty,
            static_cast<double>(penalty));
    fprintf(lpFile, "Extra LP solves (cauchy)            %8d\n", a.extraLpSolvesCauchy);
    fprintf(lpFile, "Extra LP iters  (cauchy)  / percent %8d / %6.2f\n", a.extraLpItersCauchy,
            static_cast<double>(cauchy));
    fprintf(lpFile, "-----------------------------------------------------\n");
    fflush(lpFile);
  }
}

// Counterpart of printBarrierTiming for the active-set record, under the same three conditions. It
// passes two of the record's streams to the writer, then closes all of the record's files, not
// just those two, before freeing the record.
void printActiveSetTiming(QBX_context *ctx) {
  if (ctx->debug != 1 || ctx->outlev <= 0 || ctx->asDebugFiles == nullptr) return;
  FILE **files = ctx->asDebugFiles->files;
  writeActiveSetTimingTo(ctx, files[QBX_ASDBG_PROFILE], files[QBX_ASDBG_LP]);
  closeRecordFiles(files, QBX_ASDBG_COUNT);
  freeRecord(&ctx->asDebugFiles);
}
