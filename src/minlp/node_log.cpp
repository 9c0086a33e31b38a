/*
 * Formats the progress table of the mixed-integer solve. Node lines are assembled from separately
 * formatted counts, bounds and time, then passed to MINLPlogLine, which prints them and copies
 * them to the debug file; a check for a negative gap follows each. Header and rounding lines go
 * straight to printMessage and so miss the debug file. Column widths are repeated by hand in the
 * formats, so a change to one must be carried through the others and the headers.
 */
#include "minlp/node_log.h"

#include <stdio.h>

#include "context/c_locale_io.h"
#include "context/messages.h"
#include "context/timers.h"
#include "minlp/dump_text.h"
#include "minlp/minlp_run.h"
#include "minlp/minlp_tree.h"

namespace {

const size_t kLineChars = 1000;

double mipSeconds(const QBX_context *ctx) { return static_cast<double>(timerElapsed(ctx->timerRecord, QBX_TIMER_MIP)); }

void formatCounts(const MINLP_run *run, int active, char *buf, size_t size) {
  snprintfC(buf, size, "%6d  %6d", run->numNodes, active);
}

// Without an incumbent its column is filled with blanks, so that what follows stays aligned: 16
// blanks replace the separator and number (2 + 14) at level 1.
void formatBounds(const MINLP_run *run, int outlevel, char *buf, size_t size) {
  double bound;
  MINLPgetRootBound(run, &bound);
  if (outlevel == 1) {
    if (run->hasIncumbent)
      snprintfC(buf, size, "%14.6e  %14.6e", bound, run->incumbentObj);
    else
      snprintfC(buf, size, "%14.6e                ", bound);
  } else {
    // Here the blank tail is 13 wide: 2 for the separator, 10 for the number and 1 for the closing
    // blank.
    if (run->hasIncumbent)
      snprintfC(buf, size, "%10.2e  %10.2e ", bound, run->incumbentObj);
    else
      snprintfC(buf, size, "%10.2e             ", bound);
  }
}

// Each marker is two characters wide, which the columns rely on. A forced line looks like a plain
// one, because forcing only overrides the print interval.
const char *kindMarker(int type) {
  switch (type) {
    case MINLP_LOG_PLAIN:
    case MINLP_LOG_FORCED:
      return "  ";
    case MINLP_LOG_PRUNED:
      return "pr";
    case MINLP_LOG_FIXED_INT:
      return " f";
    default:
      return "??";
  }
}

// Each text gets its own frame with the headings repeated, so a block can be read alone. Nothing
// is written unless the debug flag is positive and the file is open.
void writeFramed(MINLP_run *run, const char *text) {
  if (run->debug <= 0 || run->debugFile == nullptr) return;
  FILE *f = run->debugFile;
  QBX_context *ctx = run->context;
  dumpWrite(ctx, f, "----------------------------------------------------------------------------\n");
  dumpWrite(ctx, f, "   Node    Left    Iinf     Objective         Best relaxatn  Best incumbent\n");
  dumpWrite(ctx, f, "  ------  ------  ------  --------------     --------------  --------------\n");
  dumpWrite(ctx, f, "%s", text);
  dumpWrite(ctx, f, "----------------------------------------------------------------------------\n");
  dumpWrite(ctx, f, "\n");
  dumpFlush(f);
}

// The warning is decided on the signed gap: the absolute gap can never fall below zero.
void warnNegativeGap(MINLP_run *run) {
  // A small negative gap is tolerated: with a tolerance of 1e-6, -1e-7 stays silent and -1e-3
  // warns.
  if (MINLPgetSignedGap(run) < -run->context->mip_integral_gap_abs)
    MINLPlogLine(run, "  WARNING -- integrality gap is negative\n");
}

void printRunLine(MINLP_run *run, int outlevel, int iinf, double obj, char mark) {
  if (outlevel == 0) return;
  QBX_context *ctx = run->context;
  char counts[64], bounds[128], line[kLineChars];
  formatCounts(run, 0, counts, sizeof counts);
  formatBounds(run, outlevel, bounds, sizeof bounds);
  if (outlevel == 1)
    snprintfC(line, sizeof line, "%c %s  %6d  %14.6e %s  %s\n", mark, counts, iinf, obj, "  ", bounds);
  else
    snprintfC(line, sizeof line, "%c %s  %6d  %10.2e %s  %s %10.3f\n", mark, counts, iinf, obj, "  ", bounds,
              mipSeconds(ctx));
  MINLPlogLine(run, line);
  warnNegativeGap(run);
}

}  // namespace

// The text is passed as an argument, not as the format, so a percent sign in it prints as it
// stands.
void MINLPlogLine(MINLP_run *run, const char *text) {
  printMessage(run->context, "%s", text);
  writeFramed(run, text);
}

void MINLPprintHeader(QBX_context *ctx, int outlevel) {
  if (outlevel == 0) return;
  printMessage(ctx, "\n");
  // Method 3 has a table of its own, whose time column starts at level 3; the other table has one
  // from level 2.
  if (ctx->mip_method == 3) {
    if (outlevel <= 2) {
      printMessage(ctx, "                                              Best\n");
      printMessage(ctx, "   Iter    fCount    Objective  FeasError   Incumbent  ||Step||  ||StepI||\n");
      printMessage(ctx, "  ------  --------  ----------  ---------  ----------  --------  ---------\n");
    } else {
      printMessage(ctx, "                                              Best                          Cumulative\n");
      printMessage(ctx, "   Iter    fCount    Objective  FeasError   Incumbent  ||Step||  ||StepI||   Real Time\n");
      printMessage(ctx, "  ------  --------  ----------  ---------  ----------  --------  ---------  ----------\n");
    }
  } else if (outlevel == 1) {
    printMessage(ctx, "   Node    Left    Iinf     Objective         Best Relaxatn  Best Incumbent\n");
    printMessage(ctx, "  ------  ------  ------  --------------     --------------  --------------\n");
  } else {
    printMessage(ctx, "                                            Best        Best     Cumulative\n");
    printMessage(ctx, "   Node    Left    Iinf    Objective     Relaxation   Incumbent   Real Time\n");
    printMessage(ctx, "  ------  ------  ------  ----------     ----------  ----------  ----------\n");
  }
}

void MINLPprintNodeLine(MINLP_run *run, int outlevel, int iinf, double obj) {
  printRunLine(run, outlevel, iinf, obj, iinf == 0 ? '*' : ' ');
}

void MINLPprintFinalLine(MINLP_run *run, int outlevel, double obj) { printRunLine(run, outlevel, 0, obj, '*'); }

void BBprintNodeLine(MINLP_run *run, int iinf, int rc, int type, double obj) {
  QBX_context *ctx = run->context;
  const int outlevel = ctx->mip_outlevel;
  if (outlevel == 0) return;
  // An interval of zero or below becomes 1, which also keeps the modulo below from dividing by
  // zero.
  const int interval = ctx->mip_outinterval > 0 ? ctx->mip_outinterval : 1;
  // With interval 10, node 7 with iinf 3 is skipped unless forced, while node 20, or an iinf of 0,
  // prints. A skipped node also skips the gap warning.
  if (run->numNodes % interval != 0 && iinf != 0 && type != MINLP_LOG_FORCED) return;
  const char mark = iinf == 0 ? '*' : ' ';
  char counts[64], bounds[128], timeText[32], line[kLineChars];
  formatCounts(run, run->tree != nullptr ? TREEgetNumActive(run->tree) : 0, counts, sizeof counts);
  formatBounds(run, outlevel, bounds, sizeof bounds);
  if (outlevel == 1)
    timeText[0] = '\0';
  else
    snprintfC(timeText, sizeof timeText, "%10.3f", mipSeconds(ctx));
  // Pads the status words to the width of the columns they replace. At level 1, iinf and objective
  // take 25 characters before the kind marker, and INFEASIBLE with its blanks takes 16, leaving 9;
  // at level 2 it is 21 - 16 = 5.
  const char *pad = outlevel == 1 ? "         " : "     ";
  const char *kind = kindMarker(type);
  // Codes from -199 to -100 count as solved like 0, so the objective is shown; -200 already falls
  // to the infeasible branch.
  const bool solved = rc == 0 || (rc >= -199 && rc <= -100);
  // A negative iinf means not counted: the next branch leaves ten blanks (2 + 6 + 2) in its place.
  if (solved && iinf >= 0) {
    if (outlevel == 1)
      snprintfC(line, sizeof line, "%c %s  %6d  %14.6e %s  %s\n", mark, counts, iinf, obj, kind, bounds);
    else
      snprintfC(line, sizeof line, "%c %s  %6d  %10.2e %s  %s %s\n", mark, counts, iinf, obj, kind, bounds, timeText);
  } else if (solved) {
    if (outlevel == 1)
      snprintfC(line, sizeof line, "%c %s          %14.6e %s  %s\n", mark, counts, obj, kind, bounds);
    else
      snprintfC(line, sizeof line, "%c %s          %10.2e %s  %s %s\n", mark, counts, obj, kind, bounds, timeText);
  } else if (rc >= -299 && rc <= -200) {
    snprintfC(line, sizeof line, "  %s %s   INFEASIBLE  %s  %s %s\n", counts, pad, kind, bounds, timeText);
  } else if (rc == -300) {
    snprintfC(line, sizeof line, "  %s %s    UNBOUNDED  %s  %s %s\n", counts, pad, kind, bounds, timeText);
  } else if (rc == -999) {
    snprintfC(line, sizeof line, "  %s %s  NORELAX %3d %s  %s %s\n", counts, pad, rc, kind, bounds, timeText);
  } else {
    // Takes the codes no branch above claimed, positive ones included, and prints the number.
    snprintfC(line, sizeof line, "  %s %s   FAILED %3d %s  %s %s\n", counts, pad, rc, kind, bounds, timeText);
  }
  // The warning must come after the line it refers to.
  MINLPlogLine(run, line);
  warnNegativeGap(run);
}

// Ignores the print interval and makes no gap check. The empty strings only fill their field
// widths, so the objective lands in the incumbent column and the r in the marker column.
void MINLPprintRoundingLine(MINLP_run *run, int outlevel, double obj) {
  if (outlevel == 0) return;
  QBX_context *ctx = run->context;
  const int active = run->tree != nullptr ? TREEgetNumActive(run->tree) : 0;
  if (outlevel == 1)
    printMessage(ctx, "* %6d  %6d  %6s  %14s  r  %14s  %14.6e\n", run->numNodes, active, "", "", "", obj);
  else
    printMessage(ctx, "* %6d  %6d  %6s  %10s  r  %10s  %10.2e  %10.3f\n", run->numNodes, active, "", "", "", obj,
                 mipSeconds(ctx));
}
