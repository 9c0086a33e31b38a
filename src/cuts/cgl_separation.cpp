#include "cuts/cgl_separation.h"

#include <float.h>
#include <stdlib.h>

#include <vector>

#include <Cgl012cut.hpp>
#include <CglClique.hpp>
#include <CglMixedIntegerRounding.hpp>
#include <CglTreeInfo.hpp>
#include <OsiCuts.hpp>
#include <OsiRowCut.hpp>

#include "cuts/cut_solver_view.h"

void separateMirFromArrays(int m, int n, const int *starts, const int *lengths, const int *cols, const double *coefs,
                           const double *colLower, const double *colUpper, const double *rhs, const char *senses,
                           const double *x, const int *colTypes, OsiCuts &cuts) {
  std::vector<int> integer(static_cast<size_t>(n > 0 ? n : 0));
  for (int j = 0; j < n; ++j) integer[static_cast<size_t>(j)] = colTypes[j] >= 0 ? 1 : 0;
  OsiQuembraCutSolverInterface view;
  view.loadRowArrays(m, n, starts, lengths, cols, coefs, colLower, colUpper, rhs, senses, x, integer.data());
  // Maximum aggregation 1, multiply on, criterion 1, automatic preprocessing: the generator's
  // defaults, stated so that a changed default does not change our cuts.
  CglMixedIntegerRounding gen(1, true, 1, -1);
  gen.generateCuts(view, cuts, CglTreeInfo());
}

CglClique *newCliqueGenerator(double minViolation) {
  CglClique *gen = new CglClique(false, false);
  gen->setMinViolation(minViolation);
  gen->setDoRowClique(true);
  gen->setDoStarClique(true);
  gen->setStarCliqueNextNodeMethod(CglClique::SCL_MAX_XJ_MAX_DEG);
  gen->setStarCliqueCandidateLengthThreshold(12);
  gen->setRowCliqueCandidateLengthThreshold(12);
  gen->setStarCliqueReport(false);
  gen->setRowCliqueReport(false);
  return gen;
}

void separateCliquesFromArrays(CglClique &gen, int m, int n, const int *starts, const int *lengths, double fracTol,
                               const int *cols, const double *coefs, const double *rhs, const double *x,
                               const int *colTypes, OsiCuts &cuts, const CglTreeInfo &info) {
  // The generator takes a binary column when the solver calls it integer with bounds 0 and 1, and
  // judges fractionality with its minimum violation. The view calls integer only the binaries
  // that are fractional under fracTol, so the fractionality test is fracTol's and the violation
  // test the minimum violation's. Column bounds and senses of the caller play no part.
  const size_t nn = static_cast<size_t>(n > 0 ? n : 0), mm = static_cast<size_t>(m > 0 ? m : 0);
  std::vector<int> integer(nn);
  std::vector<double> lo(nn, -DBL_MAX), up(nn, DBL_MAX);
  for (int j = 0; j < n; ++j) {
    if (colTypes[j] != 1) continue;
    lo[static_cast<size_t>(j)] = 0.0;
    up[static_cast<size_t>(j)] = 1.0;
    if (fracTol < x[j] && x[j] < 1.0 - fracTol) integer[static_cast<size_t>(j)] = 1;
  }
  // Rows are <= rows; the generator reads a row's right-hand side and sense.
  std::vector<char> sense(mm, 'L');
  OsiQuembraCutSolverInterface view;
  view.loadRowArrays(m, n, starts, lengths, cols, coefs, lo.data(), up.data(), rhs, sense.data(), x, integer.data());
  // The packaged generator has one tolerance for both tests: a binary counts as fractional only
  // when tol < x < 1 - tol, and a clique becomes a cut when its values exceed 1 + tol. With
  // tol = min(minViolation, fracTol) its fractionality test never excludes what fracTol admits
  // (the view already excluded the rest); cliques then reach the cut set only when their values
  // exceed 1 + minViolation, checked below on the cuts the generator adds.
  const double v = gen.getMinViolation();
  const double tol = v < fracTol ? v : fracTol;
  gen.setMinViolation(tol);
  // An unset (-1) tolerance is taken from the solver's primal tolerance: report the same value
  // there so that it is used unchanged.
  view.setDblParam(OsiPrimalTolerance, tol);
  OsiCuts found;
  try {
    gen.generateCuts(view, found, info);
  } catch (...) {
    gen.setMinViolation(v);
    throw;
  }
  gen.setMinViolation(v);
  for (int k = 0; k < found.sizeRowCuts(); ++k) {
    const OsiRowCut &cut = found.rowCut(k);
    if (tol < v) {
      const CoinPackedVector &row = cut.row();
      double s = 0.0;
      for (int e = 0; e < row.getNumElements(); ++e) s += row.getElements()[e] * x[row.getIndices()[e]];
      if (!(s > 1.0 + v)) continue;
    }
    OsiRowCut copy(cut);
    cuts.insertIfNotDuplicate(copy);
  }
}

int separateZeroHalfFromArrays(int m, int n, int nnz, const int *starts, const int *lengths, const int *cols,
                               const int *coefs, const int *colLower, const int *colUpper, const int *rhs,
                               const char *senses, const double *x, int aggressive, int *cutCount, int *cutNnz,
                               int **cutStarts, int **cutLengths, int **cutCols, int **cutCoefs, int **cutRhs,
                               char **cutSenses) {
  // The separator reads the arrays in place and never writes or releases them; it allocates its
  // outputs itself (freeing whatever non-null pointer it is given), so it gets empty slots.
  int cnum = 0, cnz = 0;
  int *cbeg = nullptr, *ccnt = nullptr, *cind = nullptr, *cval = nullptr, *crhs = nullptr;
  char *csense = nullptr;
  auto release = [&] {
    free(cbeg);
    free(ccnt);
    free(cind);
    free(cval);
    free(crhs);
    free(csense);
  };
  try {
    Cgl012Cut sep;
    sep.ilp_load(m, n, nnz, const_cast<int *>(starts), const_cast<int *>(lengths), const_cast<int *>(cols),
                 const_cast<int *>(coefs), const_cast<int *>(colLower), const_cast<int *>(colUpper),
                 const_cast<int *>(rhs), const_cast<char *>(senses));
    sep.alloc_parity_ilp(m, n, nnz);
    sep.initialize_log_var();
    sep.sep_012_cut(m, n, nnz, const_cast<int *>(starts), const_cast<int *>(lengths), const_cast<int *>(cols),
                    const_cast<int *>(coefs), const_cast<int *>(colLower), const_cast<int *>(colUpper),
                    const_cast<int *>(rhs), const_cast<char *>(senses), x, aggressive != 0, &cnum, &cnz, &cbeg, &ccnt,
                    &cind, &cval, &crhs, &csense);
    sep.free_log_var();
    sep.free_parity_ilp();
    sep.free_ilp();
  } catch (...) {
    release();
    return 0;
  }
  if (cnum <= 0 || cbeg == nullptr || ccnt == nullptr || crhs == nullptr || csense == nullptr ||
      (cnz > 0 && (cind == nullptr || cval == nullptr))) {
    release();
    return 0;
  }
  *cutCount = cnum;
  *cutNnz = cnz;
  *cutStarts = cbeg;
  *cutLengths = ccnt;
  *cutCols = cind;
  *cutCoefs = cval;
  *cutRhs = crhs;
  *cutSenses = csense;
  return 1;
}
