// Mixed-integer rounding, zero-half and clique separation at the nodes of the tree search, run
// by the node round on its candidate rows through the Cgl generators, and the installation of
// these separators into the round's hooks.
#pragma once

#include "context/context.h"
#include "cuts/node_round.h"

// Arrays of the separators that must stay reachable when an allocation jumps out of a
// separator: the row list handed to a generator and the cuts received. The holder is the
// caller's; every call releases the previous contents first, and CUTSfreeCglScratch releases
// the rest when the solve ends.
struct CUTS_cglScratch {
  MINLP_cutRows rows;   // the row list handed to a generator
  MINLP_cutRows cuts;   // the cuts received, as <= rows
  int32_t *starts32, *lengths32, *colTypes, *chosen;
  int32_t *intCoefs, *intColLower, *intColUpper, *intRhs;
  char *senses;
  // Generator outputs (calloc'd by the generator side, released with free).
  int *outStarts, *outLengths, *outCols, *outIntCoefs, *outIntRhs;
  double *outCoefs, *outRhs;
  char *outSenses;
};
void CUTSfreeCglScratch(CUTS_cglScratch *scratch);

// The three separators, with the CUTS_separator signature; user is a CUTS_cglScratch (or null:
// the arrays are then the call's own and a jump for memory leaves them behind). Each returns 0.
int CUTSseparateMIR(void *user, QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *rows,
                    const double *x);
int CUTSseparateZeroHalf(void *user, QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *rows,
                         const double *x);
int CUTSseparateCliques(void *user, QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *rows,
                        const double *x);

// The round's hooks with the MIR, zero-half and clique separators installed; the tableau MIR
// hook is passed through. scratch becomes the separators' user data.
CUTS_separators CUTSnodeSeparators(CUTS_cglScratch *scratch, CUTS_separator tableauMir);

// The row list of the MIR (family CUTS_FAMILY_MIR) or clique (CUTS_FAMILY_CLIQUE) separator in
// s->rows (exact zeros dropped, right-hand side the row's upper bound, the model's column bounds),
// with int starts and lengths in s->starts32/lengths32 and the column types in s->colTypes.
// Chosen rows: finite upper bound, the window filter, usable at x; clique rows also have at least
// two nonzeros and |upper| <= 1. Returns the number of rows chosen (s->chosen marks them).
int64_t CUTSbuildRowList(QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *rows, const double *x,
                         int family, CUTS_cglScratch *s);
// The integer row list of the zero-half separator: s->starts32, s->lengths32, s->colTypes (the
// columns), s->intCoefs (nearest integers), s->intRhs, s->senses ('L', 'G', 'E'), the column
// bounds s->intColLower/intColUpper; s->rows.rows and .nonzeros hold the counts. Returns the
// number of rows chosen.
int64_t CUTSbuildZeroHalfList(QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *rows,
                              const double *x, CUTS_cglScratch *s);

// The common row filter: with count - m > 2000, rows m .. count - 2001 are left out, so at most
// the first m and the last 2000 rows reach a generator. 1 when row i passes.
int CUTSrowInWindow(int64_t count, int64_t m, int64_t i);
