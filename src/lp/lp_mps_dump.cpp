// MPS dump of an LP subproblem (act_lpdumpmps 1): the LP of ctx->lpModel in fixed-column MPS
// format, one file per LP solve, so that it can be solved again outside the library.
#include <stdio.h>

#include "context/c_locale_io.h"
#include "context/messages.h"
#include "lp/lp_backends.h"

// A name field: prefix letter and index, padded with blanks to 10 characters (at least three
// blanks after indices of six or more digits).
static void writeName(FILE *f, char letter, int index) {
  char name[16];
  const int len = snprintf(name, sizeof name, "%c%d", letter, index);
  const int pad = len <= 7 ? 10 - len : 3;
  fprintf(f, "%s%*s", name, pad, "");
}

void dumpLPSubproblemMPS(QBX_context *ctx, int iteration, int lpsSolved, int parametric, int mE) {
  const QBX_lpmodel &lpm = ctx->lpModel;
  char name[100];
  snprintf(name, sizeof name, "LP_%d_%d_%d.mps", iteration + 1, lpsSolved + 1, parametric);
  FILE *f = openOutputFile(ctx, name, 1, 0);
  if (f == nullptr) {
    printMessage(ctx, "*** Could not open '%s' for output.\n", name);
    return;
  }
  CLocaleScope cLocale;
  const int rows = lpm.lpNumRows;
  const int cols = lpm.lpNumCols;
  fprintf(f, "*   DUMP LP SUBPROBLEM IN MPS FORMAT\n");
  fprintf(f, "*   5         15        25             40        50\n");
  fprintf(f, "NAME          %s\n", name);
  fprintf(f, "ROWS\n");
  fprintf(f, " N  OBJ\n");
  for (int i = 0; i < rows; ++i) fprintf(f, i < mE ? " E  C%d\n" : " G  C%d\n", i);

  fprintf(f, "COLUMNS\n");
  for (int j = 0; j < cols; ++j) {
    fprintf(f, "    ");
    writeName(f, 'X', j);
    fprintf(f, "OBJ       %12g", lpm.lpObjective[j]);
    bool secondPair = true;  // the objective holds the first pair of the line
    for (int64_t k = lpm.lpColStarts[j]; k < lpm.lpColStarts[j + 1]; ++k) {
      if (secondPair) {
        fprintf(f, "   ");
        writeName(f, 'C', lpm.lpRowIndex[k]);
        fprintf(f, "%12g\n", lpm.lpValues[k]);
        secondPair = false;
      } else {
        fprintf(f, "    ");
        writeName(f, 'X', j);
        writeName(f, 'C', lpm.lpRowIndex[k]);
        fprintf(f, "%12g", lpm.lpValues[k]);
        secondPair = true;
      }
    }
    if (secondPair) fprintf(f, "\n");  // a line holding a single pair
  }

  fprintf(f, "RHS\n");
  for (int i = 0; i < rows; ++i) {
    if (i % 2 == 0) {
      fprintf(f, "    RHS       ");
      writeName(f, 'C', i);
      fprintf(f, "%12g", lpm.lpRowLower[i]);
      if (i + 1 == rows) fprintf(f, "\n");
    } else {
      fprintf(f, "   ");
      writeName(f, 'C', i);
      fprintf(f, "%12g\n", lpm.lpRowLower[i]);
    }
  }

  fprintf(f, "BOUNDS\n");
  // Step columns get both bounds, elastic columns only their lower bound.
  const int n = cols - 2 * lpm.lpNumPenalisedEq - lpm.lpNumPenalisedIneq;
  for (int j = 0; j < cols; ++j) {
    fprintf(f, " LO BND       ");
    writeName(f, 'X', j);
    fprintf(f, "%12g\n", lpm.lpColLower[j]);
    if (j < n) {
      fprintf(f, " UP BND       ");
      writeName(f, 'X', j);
      fprintf(f, "%12g\n", lpm.lpColUpper[j]);
    }
  }
  fprintf(f, "ENDATA\n");
  fclose(f);
}
