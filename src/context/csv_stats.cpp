// The CSV statistics file: the header line and one line per run. Fields are separated by ";"
// and every field, the last one included, is followed by one. Numbers are written in the C
// locale whatever the host set.
#include <string.h>

#include "context/c_locale_io.h"
#include "context/options.h"
#include "context/reports.h"
#include "context/timers.h"

namespace {

const char *const kFixedHeader =
    "qbx_version;os;minimize;pb_type;pb_obj;pb_n;pb_m;pb_nbb;pb_nba;pb_nbba;pb_nfixed;pb_nfree;pb_bin;pb_int;"
    "pb_mleq;pb_mqeq;pb_mnleq;pb_mlineq;pb_qineq;pb_mnlineq;pb_mrange;pb_mcomps;pb_nnzJ;pb_nnzH;pb_nres;"
    "pb_nnzResJ;pb_size;pb_densJ;pb_densH;slv_rc;slv_obj;slv_feas;slv_absfeas;slv_relfeas;slv_absopt;slv_relopt;"
    "slv_niter;slv_ncg;slv_feval;slv_gradeval;slv_hesseval;slv_hessveceval;slv_nodes;slv_realtime;slv_cputime;"
    "slv_evaltime;";

const int kFirstOptionId = 1001;
const int kLastOptionId = 3005;

// The option behind a column: every identifier 1001..3005 whose table row names an integer or
// double option held in the context.
const QBX_optionInfo *columnOption(int id) {
  const QBX_paramdef *row = paramRowById(id);
  if (row == nullptr || row->option == nullptr) return nullptr;
  if (row->type != QBX_OPTTYPE_INT && row->type != QBX_OPTTYPE_DOUBLE) return nullptr;
  if (row->option->type != row->type) return nullptr;
  return row->option;
}

// Options whose column holds the working value the solve resolved from the option.
int32_t workingValue(const QBX_context *ctx, const char *name, int32_t value) {
  struct Entry {
    const char *name;
    int32_t QBX_context::*field;
  };
  static const Entry kEntries[] = {
      {"algorithm", &QBX_context::workingAlgorithm},     {"bar_murule", &QBX_context::workingMurule},
      {"bar_initpt", &QBX_context::workingInitpt},       {"maxit", &QBX_context::workingMaxit},
      {"bar_penaltyrule", &QBX_context::workingPenaltyrule}, {"bar_penaltycons", &QBX_context::workingPenaltycons},
      {"linsolver", &QBX_context::workingLinsolver},     {"bar_switchrule", &QBX_context::workingSwitchrule},
      {"act_qpalg", &QBX_context::workingQpalg},         {"linesearch", &QBX_context::workingLinesearch},
  };
  for (const Entry &e : kEntries)
    if (strcmp(e.name, name) == 0) return ctx->*(e.field);
  return value;
}

const char *problemType(const QBX_context *ctx) {
  if (ctx->isLeastSquares != 0) return "lsq;";
  if (ctx->isLP != 0) return "lp;";
  if (ctx->isQP != 0) return "qp;";
  if (ctx->isQCQP != 0) return "qcqp;";
  if (ctx->numBinVars + ctx->numIntVars > 0) return "minlp;";
  return "nlp;";
}

}  // namespace

int csvOptionColumnCount(void) {
  int count = 0;
  for (int id = kFirstOptionId; id <= kLastOptionId; ++id)
    if (columnOption(id) != nullptr) ++count;
  return count;
}

void writeCsvHeader(QBX_context *ctx) {
  FILE *f = ctx->csvFile;
  if (f == nullptr) return;
  // A file kept across solves (outappend 1) already starts with the header: a second header
  // row in the middle of the data would break every reader of the file.
  if (fseek(f, 0, SEEK_END) == 0 && ftell(f) > 0) return;
  fputs(kFixedHeader, f);
  for (int id = kFirstOptionId; id <= kLastOptionId; ++id) {
    const QBX_optionInfo *o = columnOption(id);
    if (o != nullptr) fprintf(f, "opt_%s;", paramRowById(id)->name);
  }
  fputc('\n', f);
  fflush(f);
}

void writeCsvLine(QBX_context *reportCtx, QBX_context *solveCtx, int returnCode, double objective,
                  double absFeasError, double relFeasError, double absOptError, double relOptError) {
  FILE *f = reportCtx->csvFile;
  if (f == nullptr) return;
  QBX_context *s = solveCtx;
  CLocaleScope cLocale;

  // Release number: the text after "Quembra ", at most 7 characters.
  char release[64];
  formatRelease(static_cast<int>(sizeof release), release);
  const char *number = strncmp(release, "Quembra ", 8) == 0 ? release + 8 : release;
  fprintf(f, "%.7s;", number);
  fputs("linux;", f);
  fputs(s->objGoal == 1 ? "-1;" : "1;", f);
  fputs(problemType(s), f);
  fprintf(f, "%d;", s->objType);
  int n = s->numVars, m = s->numCons;
  fprintf(f, "%d;%d;", n, m);
  fprintf(f, "%d;%d;%d;%d;%d;%d;%d;", s->numVarsLowerOnly, s->numVarsUpperOnly, s->numVarsBoxed, s->numVarsFixed,
          s->numVarsFree, s->numBinVars, s->numIntVars);
  fprintf(f, "%d;%d;%d;%d;%d;%d;%d;%d;", s->numLinearEqCons, s->numQuadEqCons, s->numGenEqCons,
          s->numLinearIneqCons, s->numQuadIneqCons, s->numGenIneqCons, s->numTwoSidedCons, s->numCompCons);
  fprintf(f, "%lld;%lld;", static_cast<long long>(s->nnzJ), static_cast<long long>(s->nnzH));
  if (s->isLeastSquares != 0)
    fprintf(f, "%d;%lld;", s->gnHessian.numRsds, static_cast<long long>(s->gnHessian.rsdJacTotalNnz));
  else
    fputs("0;0;", f);
  fprintf(f, "%d;", n + m);
  // Densities from single-precision copies of the counts, as the statistics always were.
  double fJ = static_cast<float>(s->nnzJ), fH = static_cast<float>(s->nnzH);
  double fn = static_cast<float>(n), fm = static_cast<float>(m), fn1 = static_cast<float>(n + 1);
  fprintf(f, "%12.5f;%12.5f;", fJ / (fn * fm), fH / (fn * fn1 / 2.0));
  fprintf(f, "%d;", returnCode);
  fprintf(f, "%22.14e;", objective);
  bool mip = s->numBinVars + s->numIntVars > 0;
  fprintf(f, "%d;", mip ? (s->mipHaveIncumbent != 0 ? 1 : 0) : (s->lastPointFeasible != 0 ? 1 : 0));
  fprintf(f, "%8.2e;%8.2e;", absFeasError, relFeasError);
  fprintf(f, "%8.2e;%8.2e;", absOptError, relOptError);
  fprintf(f, "%d;%d;%d;%d;%d;%d;", s->iterCount, s->numCGIters, s->numFCEvals, s->numGAEvals, s->numHEvals,
          s->numHVEvals);
  fprintf(f, "%d;", mip ? s->mipNumNodes : 0);
  const QBX_timers *t = s->timerRecord;
  fprintf(f, "%12.5f;%10.3f;%12.5f;", timerElapsed(t, QBX_TIMER_SOLVE), cpuTimerElapsed(t, QBX_CPU_TIMER_SOLVE),
          t != nullptr ? t->wallTotal[QBX_TIMER_EVAL_ALL] : 0.0f);

  for (int id = kFirstOptionId; id <= kLastOptionId; ++id) {
    const QBX_optionInfo *o = columnOption(id);
    if (o == nullptr) continue;
    if (o->type == QBX_OPTTYPE_DOUBLE)
      fprintf(f, "%e;", *optionDblSlot(s, o));
    else
      fprintf(f, "%d;", workingValue(s, paramRowById(id)->name, *optionIntSlot(s, o)));
  }
  fputc('\n', f);
  fflush(f);
}
