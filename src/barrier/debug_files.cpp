// Debug files of the barrier and active-set algorithms: opening, headers and iteration lines.
// Everything is written in the C locale and flushed before the writer returns.
#include "barrier/debug_files.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "context/c_locale_io.h"
#include "context/memory.h"
#include "context/memory_stats.h"
#include "context/messages.h"
#include "context/reports.h"
#include "linalg/blas.h"

// Writes fixed-width text logs for the barrier and active-set algorithms, one stream per topic,
// held in a record for each algorithm. The open functions create a record and its files when
// debugging is on, the header writers put file heads and a starting line, the iteration writers
// append a line per call, and closeDebugFileSets ends both sets. A stream's index ties together
// its file name, title, column header and the code that prints its rows, so these must change
// together. Writers do nothing without a record and skip streams that are null.
const char *const kBarrierDebugFileNames[QBX_IPDBG_COUNT] = {
    "qdbg_summIP.log", "qdbg_stepIP.log",   "qdbg_barrierIP.log", "qdbg_normalIP.log",
    "qdbg_tangIP.log", "qdbg_directIP.log", "qdbg_profileIP.log"};
// The order must follow the QBX_ASDBG slot numbers, since openSlots gives names[k] to files[k].
const char *const kActiveSetDebugFileNames[QBX_ASDBG_COUNT] = {"qdbg_summAS.log", "qdbg_stepAS.log",
                                                               "qdbg_lpAS.log",   "qdbg_eqpAS.log",
                                                               "qdbg_actsetAS.log", "qdbg_profileAS.log"};

namespace {

// Clearing each pointer after fclose makes a second call on the same array harmless.
void closeAll(FILE **files, int count) {
  for (int k = 0; k < count; ++k) {
    if (files[k] != nullptr) {
      fclose(files[k]);
      files[k] = nullptr;
    }
  }
}

// The null test matters: fflush on a null pointer would flush every open output stream of the
// process.
void flushAll(FILE **files, int count) {
  for (int k = 0; k < count; ++k)
    if (files[k] != nullptr) fflush(files[k]);
}

// Opens the slots in order; slot skip (or -1) stays empty. 1, or 0 with -505 stored.
int openSlots(QBX_context *ctx, FILE **files, const char *const *names, int count, int skip, int profileSlot) {
  // On a failure the files opened so far stay open in the record, and it is left to releaseFileSet
  // to close them.
  for (int k = 0; k < count; ++k) {
    if (k == skip) continue;
    // openOutputFile reports a failure on the standard error stream and writes the separator
    // line into a file it opened for appending.
    files[k] = openOutputFile(ctx, names[k], 1, 0);
    if (files[k] == nullptr) {
      ctx->returnCode = QB_RC_FILE_OPEN_FAILURE;
      return 0;
    }
    // The profile file gets its head at opening, because writeFileHeads covers only the first five
    // slots.
    if (k == profileSlot) printBuildInfo(files[k]);
    fflush(files[k]);
  }
  return 1;
}

void releaseText(char *buf, size_t size) { formatRelease(static_cast<int>(size), buf); }

// ---- barrier

const char *const kIpTitles[5] = {"Summary information", "Step information", "Barrier subproblem information",
                                  "Normal subproblem information", "Tangential subproblem information"};

// Entry k belongs to slot k. The column widths must agree with the format strings in
// writeBarrierDebugIter and with the shorter starting lines of writeBarrierDebugHeaders, or the
// rows drift away from their titles.
const char *const kIpHeaders[5] = {
    "  Iter    Res    Objective   PrimFeas  DualFeas    Comp     minComp   maxComp   aveComp"
    "  maxLmbda  minLmb_g  minSlack/ maxSlack   CGits      mu    Memory"
    "\n"
    "--------  --- ------------- --------- --------- --------- --------- --------- ---------"
    " --------- --------- ---------/--------- -------- --------- ------"
    "\n",
    "  Iter    Res    Objective   PrimFeas  DualFeas    Comp  "
    "    Delta   ||step||    ||v||    ||Zu||    ||SOC||   alphaS    alphaLS #bk #cr   pertH   regKKT  regAUG\n"
    "--------  --- ------------- --------- --------- ---------"
    " --------- --------- --------- --------- --------- --------- --------- --- ---  ------- ------- -------\n",
    "                 Barrier      Barrier   Barrier   Barrier\n"
    "  Iter    Res   Objective    PrimFeas  DualFeas     Comp "
    "   pi_obj    pi_con    nu_low      nu       a_red     a_cred      p_red     p_cred       mu      penErr\n"
    "--------  --- ------------- --------- --------- ---------"
    " --------- --------- --------- --------- ---------- ---------- ---------- ---------- --------- ---------\n",
    "  Iter    Res    ||v||    ||vC||    ||vI||    ||vN||     cred     ||c||  ||c+Av|| type\n"
    "--------  --- --------- --------- --------- --------- --------- -------- -------- ----\n",
    "                 Barrier      Barrier\n"
    "  Iter    Res   Objective    PrimFeas    CGits type\n"
    "--------  --- ------------- --------- -------- ----\n"};

// Largest absolute value, 0 for an empty vector. A NaN entry fails the comparison and is passed
// over, so it does not show in the result.
double maxAbsEntry(const double *v, int len) {
  double best = 0.0;
  for (int k = 0; k < len; ++k) {
    double a = v[k] < 0 ? -v[k] : v[k];
    if (a > best) best = a;
  }
  return best;
}

// The elastic block takes precedence: a problem that is also an MPEC then reports maxElastic, not
// compError. With neither, the column shows 0.
double penErr(const QBX_context *ctx) {
  const BAR_iterate &b = ctx->barIterate;
  if (b.hasElasticBlock != 0) return b.maxElastic;
  if (ctx->isMpec != 0) return b.compError;
  return 0.0;
}

// A vector that was not allocated prints as norm 0 instead of reaching the BLAS call.
double vecNorm(QBX_context *ctx, const double *v, int n) {
  if (v == nullptr || n < 1) return 0.0;
  return BLASdnrm2(ctx, n, v, 1);
}

// ---- active set

const char *const kAsTitles[5] = {"Summary information", "Step information", "LP subproblem information",
                                  "EQP subproblem information", "Active Set information"};

// The rows carry one more value than this header names: the algCode digit after nu.
const char *const kAsSummaryHeader =
    "  Iter    Res    Objective   PrimFeas  DualFeas    Comp     CGits "
    "     ared       pred     ||d||   ||lmbda||     nu\n"
    "--------  --- ------------- --------- --------- --------- --------"
    " ---------- ---------- --------- --------- ---------\n";
const char *const kAsStepHeader =
    "  Iter    Res    Objective   PrimFeas"
    "   DeltaLP   alphaLP   ||dLP||   ||dN||   DeltaEQP  alphaEQP  ||dEQP||"
    "    Delta     ||d||   ||dSOC||   tauPLP  type\n"
    "--------  --- ------------- ---------"
    " --------- --------- --------- --------- --------- --------- ---------"
    " --------- --------- --------- --------- -----\n";
// Replaces the step header when isMisqp is set; the rows then have fewer columns, so header and
// row format must be chosen by the same flag.
const char *const kAsMisqpStepHeader =
    "  Iter    Res    Objective   PrimFeas"
    "   DeltaC    DeltaI    ||d||     ||dI||   ||dSOC||\n"
    "--------  --- ------------- ---------"
    " --------- --------- --------- --------- ---------\n";
const char *const kAsLpHeader =
    "  Iter    Res    LPobj    LPinfeas   DeltaLP  ||dLP||  #LP #QP LPits status\n"
    "--------  --- ---------- --------- --------- --------- --- --- ----- ------\n";
const char *const kAsEqpHeader =
    "  Iter    Res    EQPobj   DeltaEQP  ||dEQP||     tol  "
    " #EQP CGits relCG status   tauEQP  type newViol  maxViol   distViol  alphaEQP\n"
    "--------  --- ---------- --------- --------- ---------"
    " ---- ----- ----- ------ --------- ---- ------- --------- --------- ---------\n";
// Seven counts, a bar and five more, in the order of setCounts[0] to setCounts[11].
const char *const kAsSetHeader =
    "  Iter     #work    #eq    #ineq   #bnds    #TR "
    " #ch(wk) #ch(TR)    #deg   #degEq  #degIn  #degBd  bnd=TR\n"
    "--------  ------  ------  ------  ------  ------"
    " ------- ------- | ------  ------  ------  ------  ------\n";

// Called for slots 0 to 4 only, so the default case stands for the active-set file.
const char *asHeader(const QBX_context *ctx, int slot) {
  switch (slot) {
    case QBX_ASDBG_SUMMARY: return kAsSummaryHeader;
    case QBX_ASDBG_STEP: return ctx->activeSetIterState.isMisqp != 0 ? kAsMisqpStepHeader : kAsStepHeader;
    case QBX_ASDBG_LP: return kAsLpHeader;
    case QBX_ASDBG_EQP: return kAsEqpHeader;
    default: return kAsSetHeader;
  }
}

// The first lines of the five iteration files: release, algorithm, file title, column header.
void writeFileHeads(FILE **fp, const char *algorithm, const char *const *titles, const char *const *headers) {
  // Slots past the fifth get no title or column header here. Titles and headers must therefore
  // have five entries each, indexed like the streams.
  char release[64];
  releaseText(release, sizeof release);
  for (int k = 0; k < 5; ++k) {
    if (fp[k] == nullptr) continue;
    fprintf(fp[k], "%s (%s)\n%s\n\n", release, algorithm, titles[k]);
    fputs(headers[k], fp[k]);
  }
}

// Every 20 minor iterations, at print level 3 and above, the column headers come again.
void repeatColumnHeaders(const QBX_context *ctx, FILE **fp, const char *const *headers) {
  // The test holds at counts 0, 20, 40 and so on. Files are opened from print level 1, so at
  // levels 1 and 2 the header stands only at the top.
  if (ctx->numMinorIters % 20 == 0 && ctx->outlev > 2) {
    for (int k = 0; k < 5; ++k)
      if (fp[k] != nullptr) fputs(headers[k], fp[k]);
  }
}

// The active-set column headers of the current run (the step file's depends on the method).
void activeSetHeaders(const QBX_context *ctx, const char *headers[5]) {
  for (int k = 0; k < 5; ++k) headers[k] = asHeader(ctx, k);
}

// Closes the streams of a file set and releases its record; an empty slot is left alone.
template <class R>
void releaseFileSet(R **slot, int count) {
  // The streams are closed before the record goes, since the record holds the pointers to them.
  if (*slot == nullptr) return;
  closeAll((*slot)->files, count);
  freeRecord(slot);
}

// A fresh record for a file set in *slot (a record left by a run that ended through a jump is
// closed first: its streams would leak), with its files opened. 1, or 0 with the error stored.
template <class R>
int openFileSet(QBX_context *ctx, R **slot, const char *const *names, int count, int skip, int profileSlot) {
  // Clearing the old record first also means that a repeated open call starts its files anew.
  releaseFileSet(slot, count);
  allocRecord(ctx, slot);
  if (*slot == nullptr) {
    fprintf(stderr, "Error allocating space for fpdebug struct.\n");
    ctx->returnCode = QB_RC_NO_MEMORY;
    return 0;
  }
  // Slots that are skipped or not reached must be null in the new record, because closing,
  // flushing and writing all decide by that test. When this returns 0 the record stays in its slot
  // for closeDebugFileSets.
  return openSlots(ctx, (*slot)->files, names, count, skip, profileSlot);
}

}  // namespace

// Types count from 1, so type 4 gives kCodes[3], "Ccut". Each code has four characters to fill the
// last column of the normal-step file; anything outside 1 to 10 gives "UNKN".
const char *normalStepTypeCode(int type) {
  static const char *const kCodes[10] = {"ZERO", "Z-  ", "C   ", "Ccut", "C-  ",
                                         "I   ", "Icut", "N   ", "Ncut", "Ntr "};
  return type >= 1 && type <= 10 ? kCodes[type - 1] : "UNKN";
}

// Codes count from 1: code 4 gives "TRGN". The active-set EQP line uses the same table for its
// type column.
const char *tangentialTermCode(int code) {
  static const char *const kCodes[8] = {"ZERO", "EXCT", "NCRV", "TRGN", "MXIT", "ILCD", "UNKN", "MXTM"};
  return code >= 1 && code <= 8 ? kCodes[code - 1] : "UNKN";
}

// The same number reads differently by solver: type 2 is "CGCHY" from CG and "DCHY " from a direct
// solve. Types 5 and 6 exist only in the direct table. Codes are padded to five characters so that
// the flag printed after them stays in line.
const char *eqpStepTypeCode(int byCG, int type) {
  if (byCG != 0) {
    static const char *const kCg[4] = {"CGNWT", "CGCHY", "CGSOC", "CGLS "};
    return type >= 1 && type <= 4 ? kCg[type - 1] : "UNK  ";
  }
  static const char *const kDirect[6] = {"DNWT ", "DCHY ", "DSOC ", "DLS  ", "DIQP ", "DLS  "};
  return type >= 1 && type <= 6 ? kDirect[type - 1] : "UNK  ";
}

// Either set may be absent; releaseFileSet leaves an empty slot alone.
void closeDebugFileSets(QBX_context *ctx) {
  releaseFileSet(&ctx->ipDebugFiles, QBX_IPDBG_COUNT);
  releaseFileSet(&ctx->asDebugFiles, QBX_ASDBG_COUNT);
}

// Returns 1 when debugging is off as well, since having no files is not an error; 0 means an open
// or allocation failure with returnCode set.
int openBarrierDebugFiles(QBX_context *ctx) {
  if (ctx->debug != 1 || ctx->outlev <= 0) return 1;
  // The direct-solve file is opened only for working algorithm 1; for the others its slot is
  // skipped and no file is created.
  int skip = ctx->workingAlgorithm == 1 ? -1 : QBX_IPDBG_DIRECT;
  return openFileSet(ctx, &ctx->ipDebugFiles, kBarrierDebugFileNames, QBX_IPDBG_COUNT, skip, QBX_IPDBG_PROFILE);
}

// Follows the same conditions as the barrier set, but leaves no slot out.
int openActiveSetDebugFiles(QBX_context *ctx) {
  if (ctx->debug != 1 || ctx->outlev <= 0) return 1;
  return openFileSet(ctx, &ctx->asDebugFiles, kActiveSetDebugFileNames, QBX_ASDBG_COUNT, -1, QBX_ASDBG_PROFILE);
}

// Writes the heads and then one line for the starting point, with dashes in the result column
// because no step has been judged yet. Quantities that exist only after a step are left blank by
// tabs and spaces.
void writeBarrierDebugHeaders(QBX_context *ctx, fpdebugIP *rec, int iter, double obj, double feasError, double mu,
                              double trustRadius, double nu, double barrierObj, const double *barResid,
                              int residLen) {
  if (rec == nullptr) return;
  // Holds until the function returns, so every number below gets a decimal point whatever locale
  // the host program has set.
  CLocaleScope cLocale;
  FILE **fp = rec->files;
  writeFileHeads(fp, "Barrier Algorithm", kIpTitles, kIpHeaders);
  // The summary and step files show the objective as converted by reportObjective; the barrier and
  // tangential files show barrierObj unconverted.
  double hostObj = reportObjective(ctx, obj);
  // A missing or empty residual gives 0, so the lines below can print it without a further test.
  double resid = barResid != nullptr && residLen > 0 ? maxAbsEntry(barResid, residLen) : 0.0;
  if (fp[QBX_IPDBG_SUMMARY] != nullptr) {
    fprintf(fp[QBX_IPDBG_SUMMARY], "%8d  --- %13.5e %9.2e  \t\t\t\t\t\t\t\t\t\t\t\t         %9.2e ", iter, hostObj,
            feasError, mu);
    fprintf(fp[QBX_IPDBG_SUMMARY], "%6zu\n", static_cast<size_t>(getResidentMemoryMB()));
  }
  if (fp[QBX_IPDBG_STEP] != nullptr)
    fprintf(fp[QBX_IPDBG_STEP], "%8d  --- %13.5e %9.2e                     %9.2e\n", iter, hostObj, feasError,
            trustRadius);
  if (fp[QBX_IPDBG_BARRIER] != nullptr)
    fprintf(fp[QBX_IPDBG_BARRIER],
            "%8d  --- %13.5e %9.2e  \t\t\t\t\t\t        %9.2e \t\t\t\t              %9.2e %9.2e\n", iter, barrierObj,
            resid, nu, mu, penErr(ctx));
  if (fp[QBX_IPDBG_NORMAL] != nullptr) fprintf(fp[QBX_IPDBG_NORMAL], "%8d  ---\n", iter);
  if (fp[QBX_IPDBG_TANGENTIAL] != nullptr)
    fprintf(fp[QBX_IPDBG_TANGENTIAL], "%8d  --- %13.5e %9.2e\n", iter, barrierObj, resid);
  // Flushing at the end of each writer keeps the finished lines in the files even if the process
  // later stops without closing them.
  flushAll(fp, QBX_IPDBG_COUNT);
}

// Appends one line to each of the five iteration files from the state in barIterate, so it has to
// be called after the step has been judged and its norms and reductions stored.
void writeBarrierDebugIter(QBX_context *ctx, fpdebugIP *rec) {
  if (rec == nullptr) return;
  CLocaleScope cLocale;
  const BAR_iterate &b = ctx->barIterate;
  FILE **fp = rec->files;

  repeatColumnHeaders(ctx, fp, kIpHeaders);
  // Outcomes 1 and 4 count as accepted, 2 as rejected, and any other value prints as "Err".
  bool accepted = b.stepOutcome == 1 || b.stepOutcome == 4;
  const char *res = accepted ? "Acc" : (b.stepOutcome == 2 ? "Rej" : "Err");
  char prefix[32];
  // Only accepted steps show the iteration number. The others get ten blanks, the width of "%8d
  // ", so repeated tries stand under the iteration they follow.
  if (accepted)
    snprintf(prefix, sizeof prefix, "%8d  ", ctx->iterCount);
  else
    snprintf(prefix, sizeof prefix, "          ");

  double hostObj = reportObjective(ctx, b.objective);
  int n = b.nPrimal;
  // Step kinds 1 and 3 are the ones with separate normal and tangential parts; for other kinds
  // those columns get dashes, zeros or "UNKN" instead of values left from an earlier step.
  bool cgStep = b.stepKind == 1 || b.stepKind == 3;

  if (FILE *f = fp[QBX_IPDBG_SUMMARY]) {
    fputs(prefix, f);
    fprintf(f, "%3s %13.5e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e/%9.2e %8d %9.2e ", res, hostObj,
            b.feasError, b.dualFeasError, b.compError, b.minComp, b.maxComp, b.aveComp, b.maxLambda, b.minLambdaG,
            b.minSlackValue, b.maxSlackValue, b.cgItersLine, b.barrierMu);
    fprintf(f, "%6zu ", static_cast<size_t>(getResidentMemoryMB()));
    // Three marker positions, each a blank when its condition is off, so a given letter keeps its
    // column.
    fprintf(f, "%1s %1s %1s", b.monotoneModeCount >= 2 ? "*" : " ", b.barrierPhase == 3 ? "F" : " ",
            b.watchdogState == 1 ? "W" : " ");
    fputc('\n', f);
  }
  if (FILE *f = fp[QBX_IPDBG_STEP]) {
    fputs(prefix, f);
    fprintf(f, "%3s %13.5e %9.2e %9.2e %9.2e %9.2e %9.2e", res, hostObj, b.feasError, b.dualFeasError, b.compError,
            b.trustRadius, vecNorm(ctx, b.stepD, n));
    if (cgStep)
      fprintf(f, " %9.2e %9.2e", vecNorm(ctx, b.normalStep, n), vecNorm(ctx, b.tangentialStep, n));
    else
      fputs("  --------  --------", f);
    // Without a second-order correction the norm column is filled with dashes; the remaining
    // values are the same in both branches.
    if (b.socComputed != 0)
      fprintf(f, " %9.2e %9.2e %9.2e %3d %3d  %7.1e %7.1e %7.1e\n", vecNorm(ctx, b.socStep, n), b.alphaS,
              b.alphaLS, b.backtrackCount, b.lastCorrectorCount, b.hessPerturbation, b.regKKT, b.regAUG);
    else
      fprintf(f, "  -------- %9.2e %9.2e %3d %3d  %7.1e %7.1e %7.1e\n", b.alphaS, b.alphaLS, b.backtrackCount,
              b.lastCorrectorCount, b.hessPerturbation, b.regKKT, b.regAUG);
  }
  if (FILE *f = fp[QBX_IPDBG_BARRIER]) {
    fputs(prefix, f);
    fprintf(f, "%3s %13.5e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %10.2e %10.2e %10.2e %10.2e %9.2e %9.2e %1s\n",
            res, b.barrierObj, b.barFeasError, b.barDualFeasError, b.barCompError, b.piObj, b.piCon, b.nuLow,
            b.meritPenalty, b.aRed, b.aCred, b.pRed, b.pCred, b.barrierMu, penErr(ctx),
            b.watchdogState == 1 ? "W" : " ");
  }
  if (FILE *f = fp[QBX_IPDBG_NORMAL]) {
    double v = 0, vC = 0, vI = 0, vN = 0;
    const char *type = "UNKN";
    if (cgStep) {
      v = vecNorm(ctx, b.normalStep, n);
      // normalStepWork holds three vectors of length n one after the other: the one printed as vN,
      // then vC, then vI. They stay 0 in the line when the array is absent.
      if (b.normalStepWork != nullptr) {
        vN = vecNorm(ctx, b.normalStepWork, n);
        vC = vecNorm(ctx, b.normalStepWork + n, n);
        // The offset is computed in 64 bits, as 2·n could exceed the int range for a large n.
        vI = vecNorm(ctx, b.normalStepWork + 2 * static_cast<int64_t>(n), n);
      }
      type = normalStepTypeCode(b.normalStepType);
    }
    fputs(prefix, f);
    fprintf(f, "%3s %9.2e %9.2e %9.2e %9.2e %9.2e %8.2e %8.2e %4s\n", res, v, vC, vI, vN, b.pCred, b.conNorm,
            b.linConNorm, type);
  }
  if (FILE *f = fp[QBX_IPDBG_TANGENTIAL]) {
    fputs(prefix, f);
    fprintf(f, "%3s %13.5e %9.2e %8d %4s\n", res, b.barrierObj, b.barFeasError, b.cgItersLine,
            cgStep ? tangentialTermCode(b.tangentialTermCode) : "UNKN");
  }
  flushAll(fp, QBX_IPDBG_COUNT);
}

// Only the summary and step files get a starting line; the other three begin with their column
// headers alone.
void writeActiveSetDebugHeaders(QBX_context *ctx, fpdebugAS *rec, int iter, double obj, double feasError,
                                double nu) {
  if (rec == nullptr) return;
  CLocaleScope cLocale;
  FILE **fp = rec->files;
  const char *headers[5];
  activeSetHeaders(ctx, headers);
  writeFileHeads(fp, "Active-Set Algorithm", kAsTitles, headers);
  double hostObj = reportObjective(ctx, obj);
  if (fp[QBX_ASDBG_SUMMARY] != nullptr)
    fprintf(fp[QBX_ASDBG_SUMMARY], "%8d  --- %13.5e %9.2e  \t\t\t\t\t\t\t\t\t     %9.2e\n", iter, hostObj, feasError,
            nu);
  if (fp[QBX_ASDBG_STEP] != nullptr)
    fprintf(fp[QBX_ASDBG_STEP], "%8d  --- %13.5e %9.2e\n", iter, hostObj, feasError);
  flushAll(fp, QBX_ASDBG_COUNT);
}

// Appends one line per file from activeSetIterState. The headers are looked up again on each call,
// so a repeated step header agrees with the current isMisqp.
void writeActiveSetDebugIter(QBX_context *ctx, fpdebugAS *rec) {
  if (rec == nullptr) return;
  CLocaleScope cLocale;
  const AS_iterState &a = ctx->activeSetIterState;
  FILE **fp = rec->files;
  const char *headers[5];
  activeSetHeaders(ctx, headers);
  repeatColumnHeaders(ctx, fp, headers);
  // There are just two results here: a step that is not accepted prints as "Rej", whatever the
  // cause.
  const char *res = a.stepAccepted != 0 ? "Acc" : "Rej";
  char prefix[32];
  if (a.stepAccepted != 0)
    snprintf(prefix, sizeof prefix, "%8d  ", ctx->iterCount);
  else
    snprintf(prefix, sizeof prefix, "          ");
  double hostObj = reportObjective(ctx, a.objective);

  if (FILE *f = fp[QBX_ASDBG_SUMMARY]) {
    fputs(prefix, f);
    fprintf(f, "%3s %13.5e %9.2e %9.2e %9.2e %8d %10.2e %10.2e %9.2e %9.2e %9.2e %1d\n", res, hostObj, a.primFeas,
            a.dualFeas, a.comp, a.cgIters, a.ared, a.pred, a.dNorm, a.lambdaNorm, a.nu, a.algCode);
  }
  if (FILE *f = fp[QBX_ASDBG_STEP]) {
    fputs(prefix, f);
    if (a.isMisqp != 0) {
      fprintf(f, "%3s %13.5e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e\n", res, hostObj, a.primFeas, a.deltaC, a.deltaI,
              a.dNorm, a.dINorm, a.dSOCNorm);
      // The row has already ended, so a note takes a line of its own. At most one is written, a
      // restart before a rescale before a relaxation.
      if (a.misqpRestart != 0)
        fputs("*Restart from better X\n", f);
      else if (a.misqpRescale != 0)
        fputs("*Rescale Hessian\n", f);
      else if (a.misqpRelaxRound != 0)
        fputs("*Relax MIQP and Round\n", f);
    } else {
      // The row is left open after the type code, so that the flag can follow on the same line
      // before the newline.
      fprintf(f, "%3s %13.5e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %5s", res,
              hostObj, a.primFeas, a.deltaLP, a.alphaLP, a.dLPNorm, a.dNNorm, a.deltaEQP, a.alphaEQP, a.dEQPNorm,
              a.delta, a.dNorm, a.dSOCNorm, a.tauPLP, eqpStepTypeCode(a.eqpSolvedByCG, a.eqpStepType));
      if (a.stepFlagged != 0) fputs(" F", f);
      fputc('\n', f);
    }
  }
  if (FILE *f = fp[QBX_ASDBG_LP]) {
    fputs(prefix, f);
    fprintf(f, "%3s %10.2e %9.2e %9.2e %9.2e %3d %3d %5d    %3d\n", res, a.lpObj, a.lpInfeas, a.deltaLP, a.dLPNorm,
            a.lpCount, a.qpCount, a.lpIters, a.lpStatus);
  }
  if (FILE *f = fp[QBX_ASDBG_EQP]) {
    // Average CG iterations per EQP solve: 7 iterations over 2 solves print as 3.50. With no solve
    // the value is 0, which avoids a division by zero.
    double relCG = a.eqpCount != 0 ? static_cast<double>(a.eqpCgIters) / a.eqpCount : 0.0;
    fputs(prefix, f);
    fprintf(f, "%3s %10.2e %9.2e %9.2e %9.2e %4d %5d %5.2f     %2d %9.2e %4s %7d %9.2e %9.2e %9.2e\n", res, a.eqpObj,
            a.deltaEQP, a.dEQPNorm, a.eqpTol, a.eqpCount, a.eqpCgIters, relCG, a.eqpStatus, a.tauEQP,
            tangentialTermCode(a.eqpTermCode), a.newViol, a.maxViol, a.distViol, a.alphaEQP);
  }
  if (FILE *f = fp[QBX_ASDBG_ACTSET]) {
    fputs(prefix, f);
    // The bar in the format falls between c[6] and c[7], as it does in the header's dashed line.
    const int32_t *c = a.setCounts;
    fprintf(f, "%6d  %6d  %6d  %6d  %6d  %6d  %6d | %6d  %6d  %6d  %6d  %6d\n", c[0], c[1], c[2], c[3], c[4], c[5],
            c[6], c[7], c[8], c[9], c[10], c[11]);
  }
  flushAll(fp, QBX_ASDBG_COUNT);
}
