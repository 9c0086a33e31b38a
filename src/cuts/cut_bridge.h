// The cut-generator bridge: MIR and clique cuts of plain row arrays, returned as newly allocated
// flat arrays (the cut hand-over arrays). Each call makes its own generator and cut set and
// releases both before it returns. The entries take no solver context: they print nothing,
// never jump, and let no exception out. A failure of any kind (an exception of any type inside
// the generator, an allocation that fails) gives 0 with no output written and nothing left
// allocated.
//
// Output on success (1): *cutCount cuts with *cutNnz entries; cut k is
//   sum_{p in [starts[k], starts[k]+lengths[k])} coefs[p] x[cols[p]] <= rhs[k], sense 'L'.
// The six arrays come from calloc, sized by the final counts (also when they are 0), and the
// caller releases them with free. Cuts with a right-hand side at or beyond +-infBound, or with no
// entry, are dropped; the result stays 1 when every cut was dropped (counts 0). When the
// separation yields no cut, the result is 0, *cutCount is 0 and the other outputs are untouched.
#pragma once

#include <stddef.h>

class OsiCuts;


int CUTSgenerateMir(int m, int n, int nnz, const int *starts, const int *lengths, const int *cols, double infBound,
                    const double *coefs, const double *colLower, const double *colUpper, const double *rhs,
                    const char *senses, const double *x, const int *colTypes, int flag, int *cutCount, int *cutNnz,
                    int **cutStarts, int **cutLengths, int **cutCols, double **cutCoefs, double **cutRhs,
                    char **cutSenses);

// Binaries are the columns of type 1; one takes part when fracTol < x < 1 - fracTol. A clique
// becomes a cut when its members' values exceed 1 + minViolation (-1: every clique found).
int CUTSgenerateClique(int m, int n, int nnz, const int *starts, const int *lengths, const int *cols, double fracTol,
                       double infBound, double minViolation, const double *coefs, const double *colLower,
                       const double *colUpper, const double *rhs, const char *senses, const double *x,
                       const int *colTypes, int flag, int *cutCount, int *cutNnz, int **cutStarts, int **cutLengths,
                       int **cutCols, double **cutCoefs, double **cutRhs, char **cutSenses);

// The common steps of both entries, with the separation and the allocator passed in (the tests
// use them to make a separation throw or an allocation fail).
typedef void (*CUTS_separation)(void *data, OsiCuts &cuts);
typedef void *(*CUTS_calloc)(size_t count, size_t size);
int CUTSbridgeRun(CUTS_separation run, void *data, double infBound, CUTS_calloc allocate, int *cutCount,
                  int *cutNnz, int **cutStarts, int **cutLengths, int **cutCols, double **cutCoefs, double **cutRhs,
                  char **cutSenses);
