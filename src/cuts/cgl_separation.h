// Separations of the Cgl cut generators on plain row arrays: mixed-integer rounding, cliques
// and zero-half cuts. The row arrays stay the caller's and are only read.
//
// The packaged Cgl keeps the MIR generator's preprocessing and separation and the clique
// generator's selection and searches private, so the MIR and clique separations load the rows
// into a read-only solver view (cut_solver_view.h) and run the generators' public cut
// generation on it. The zero-half separation runs the public 0-1/2 separator (Cgl012Cut)
// directly on the integer arrays. C++ exceptions (std::exception and CoinError alike) pass
// through to the caller, the cut-generator bridge.
#pragma once

class OsiCuts;
class CglClique;
class CglTreeInfo;

// Appends the MIR cuts of the rows at the solution to cuts. A column is integer when its type is
// 0 or more. Rows: starts/lengths over cols/coefs, right-hand sides and senses ('L', 'G', 'E',
// 'N').
void separateMirFromArrays(int m, int n, const int *starts, const int *lengths, const int *cols, const double *coefs,
                           const double *colLower, const double *colUpper, const double *rhs, const char *senses,
                           const double *x, const int *colTypes, OsiCuts &cuts);

// Makes a clique generator with the settings of the cut glue: set packing and the restriction to
// formulation rows off, minimum violation minViolation, row- and star-clique searches on,
// star-clique next node by largest value then degree, candidate thresholds 12, no reports.
// The caller owns the generator (delete).
CglClique *newCliqueGenerator(double minViolation);

// Appends the clique cuts of the rows at the solution. Columns of type 1 are binary; a binary
// takes part only when fracTol < x < 1 - fracTol. The rows are read as <= rhs (clique rows have
// right-hand side 1.0, no negative coefficient and coefficient 1.0 on every fractional binary).
void separateCliquesFromArrays(CglClique &gen, int m, int n, const int *starts, const int *lengths, double fracTol,
                               const int *cols, const double *coefs, const double *rhs, const double *x,
                               const int *colTypes, OsiCuts &cuts, const CglTreeInfo &info);

// Zero-half cuts of integer rows (senses 'L', 'G', 'E') at the solution. When at least one cut is
// found, writes the count, the nonzero count and six calloc'd arrays (starts, lengths, columns,
// coefficients, right-hand sides, senses 'L') and returns 1; otherwise writes nothing and returns
// 0. Any exception inside the separator also gives 0 with nothing written.
int separateZeroHalfFromArrays(int m, int n, int nnz, const int *starts, const int *lengths, const int *cols,
                               const int *coefs, const int *colLower, const int *colUpper, const int *rhs,
                               const char *senses, const double *x, int aggressive, int *cutCount, int *cutNnz,
                               int **cutStarts, int **cutLengths, int **cutCols, int **cutCoefs, int **cutRhs,
                               char **cutSenses);
