/*
 * Collects the values and bounds reported for a solve as entries of the cJSON tree at
 * ctx->jsonRoot, and prints that tree to a file when the solve ends. An entry is an object holding
 * a Value and a Time, the time being read from the solve timer when the entry is added. The
 * mixed-integer functions add theirs while the tree exists; the writer adds the continuous entries
 * itself. The writer also frees the tree and clears jsonRoot, so it has to run last, and with a
 * null root nothing is added or written.
 */
#include "model/solve_summary.h"

#include <float.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "context/messages.h"
#include "context/timers.h"

namespace {

const size_t kTextSize = 100;

// Numbers in the file never depend on the host's locale: formatting runs under the C locale
// for this thread only (the host's process-wide locale is left alone).
locale_t cNumericLocale() {
  // Created once, on the first call, and kept for the life of the process; a failed creation is
  // kept too, as a zero handle.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

struct CLocaleScope {
  locale_t previous;
  CLocaleScope() {
    locale_t c = cNumericLocale();
    // A zero `previous` means that no switch took place, so the destructor has nothing to restore.
    previous = c != static_cast<locale_t>(0) ? uselocale(c) : static_cast<locale_t>(0);
  }
  ~CLocaleScope() {
    if (previous != static_cast<locale_t>(0)) uselocale(previous);
  }
};

// With %e, 1234.5 becomes "1.234500e+03".
void formatValue(char *buf, double v) { snprintf(buf, kTextSize, "%e", v); }

const char *worstText(int goal) { return goal == 1 ? "-inf" : "+inf"; }  // no point found
const char *openText(int goal) { return goal == 1 ? "+inf" : "-inf"; }   // nothing proven

double elapsed(const QBX_context *ctx) { return static_cast<double>(timerElapsed(ctx->timerRecord, QBX_TIMER_SOLVE)); }

// Takes ownership of `value`: it ends up in the tree or is deleted here.
void addEntry(QBX_context *ctx, const char *key, cJSON *value, double time) {
  cJSON *entry = cJSON_CreateObject();
  if (entry == nullptr) {
    cJSON_Delete(value);
    return;
  }
  cJSON_AddItemToObject(entry, "Value", value);
  cJSON_AddItemToObject(entry, "Time", cJSON_CreateNumber(time));
  cJSON_AddItemToObject(ctx->jsonRoot, key, entry);
}

}  // namespace

void continuousSummaryTexts(const QBX_context *ctx, char *s, char *b) {
  CLocaleScope c;
  int rc = ctx->returnCode;
  int goal = ctx->objGoal;
  s[0] = b[0] = '\0';
  if (rc == 0) {
    formatValue(s, ctx->objValue);
    // Only a convex problem turns the solution value into a bound: 2.5 gives "2.500000e+00" twice,
    // while a non-convex problem with goal 1 gets the bound "+inf".
    if (ctx->problemIsConvex == 1)
      formatValue(b, ctx->objValue);
    else
      snprintf(b, kTextSize, "%s", openText(goal));
  } else if ((rc <= -100 && rc >= -103) || (rc <= -400 && rc >= -402)) {
    formatValue(s, ctx->objValue);
    snprintf(b, kTextSize, "%s", openText(goal));
  } else if (rc == -200 && (ctx->presolveAnalysed == 0 || ctx->problemIsConvex == 1)) {
    // Here the bound is as conclusive as the solution, so both texts are the same infinity.
    snprintf(s, kTextSize, "%s", worstText(goal));
    snprintf(b, kTextSize, "%s", worstText(goal));
  } else if (rc == -200 || (rc <= -201 && rc >= -205) || (rc <= -410 && rc >= -412)) {
    snprintf(s, kTextSize, "%s", worstText(goal));
    snprintf(b, kTextSize, "%s", openText(goal));
  }
}

void addSolveSummaryHistory(QBX_context *ctx, const char *kind, int k, double value) {
  if (ctx->jsonRoot == nullptr) return;
  char key[64];
  snprintf(key, sizeof key, "%s%d", kind, k);
  addEntry(ctx, key, cJSON_CreateNumber(value), elapsed(ctx));
}

void addSolveSummaryMipFinal(QBX_context *ctx) {
  if (ctx->jsonRoot == nullptr) return;
  CLocaleScope c;
  char s[kTextSize], b[kTextSize];
  // The two extreme doubles mark a missing incumbent; %e would print them as ordinary numbers.
  if (ctx->mipIncumbentObj == DBL_MAX)
    snprintf(s, sizeof s, "+inf");
  else if (ctx->mipIncumbentObj == -DBL_MAX)
    snprintf(s, sizeof s, "-inf");
  else
    formatValue(s, ctx->mipIncumbentObj);
  if (ctx->returnCode == -413)
    snprintf(b, sizeof b, "%s", ctx->objGoal == 1 ? "-inf" : "+inf");
  else if (ctx->problemIsConvex == 1)
    formatValue(b, ctx->mipRelaxBound);
  else
    snprintf(b, sizeof b, "%s", ctx->objGoal == 1 ? "+inf" : "-inf");
  double t = elapsed(ctx);
  addEntry(ctx, "Solution", cJSON_CreateString(s), t);
  addEntry(ctx, "Bound", cJSON_CreateString(b), t);
}

void writeSolveSummaryJson(QBX_context *ctx) {
  cJSON *root = ctx->jsonRoot;
  if (root == nullptr) return;
  if (ctx->isTopLevel != 1) {
    cJSON_Delete(root);
    ctx->jsonRoot = nullptr;
    return;
  }
  if (ctx->isMipProblem == 0) {
    char s[kTextSize], b[kTextSize];
    continuousSummaryTexts(ctx, s, b);
    double t = elapsed(ctx);
    addEntry(ctx, "Solution1", cJSON_CreateString(s), t);
    addEntry(ctx, "Bound1", cJSON_CreateString(b), t);
    addEntry(ctx, "Solution", cJSON_CreateString(s), t);
    addEntry(ctx, "Bound", cJSON_CreateString(b), t);
  }
  char *text;
  {
    // Numeric entries become text only at this point, so the locale has to be switched here as
    // well.
    CLocaleScope c;
    text = cJSON_Print(root);
  }
  const char *base = ctx->out_csvname;
  // Six is ".json" plus the terminator; 19 is the default name's 18 characters plus its
  // terminator.
  size_t len = base != nullptr ? strlen(base) + 6 : 19;
  char *name = static_cast<char *>(malloc(len));
  if (name != nullptr) {
    if (base != nullptr)
      snprintf(name, len, "%s.json", base);
    else
      snprintf(name, len, "quembra_solve.json");
  }
  if (text != nullptr && name != nullptr) {
    FILE *f = fopen(name, "w");
    bool ok = f != nullptr;
    if (ok) {
      size_t n = strlen(text);
      ok = fwrite(text, 1, n, f) == n;
      // fclose comes first in the test so that the file is closed after a short write too;
      // buffered data may fail only at that point.
      ok = fclose(f) == 0 && ok;
    }
    // The solve's result stands; the host still learns that its summary is missing.
    if (!ok) printMessage(ctx, "WARNING: Quembra could not write the solve summary '%s'.\n", name);
  }
  free(name);
  if (text != nullptr) cJSON_free(text);
  cJSON_Delete(root);
  ctx->jsonRoot = nullptr;
}
