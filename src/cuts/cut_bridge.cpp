/*
 * Turns plain row arrays into cutting planes and copies the ones worth keeping out of Osi objects
 * into flat C arrays. Each public entry packs its arguments into a struct on the stack and passes
 * it, with the matching callback, to one shared routine. That routine lets the callback fill a cut
 * set, counts the cuts that pass a filter, allocates to those counts and copies in a second pass.
 * The struct only borrows the caller's arrays and is used up within the call.
 */
#include "cuts/cut_bridge.h"

#include <stdlib.h>

#include <memory>

#include <CglClique.hpp>
#include <CglTreeInfo.hpp>
#include <OsiCuts.hpp>
#include <OsiRowCut.hpp>

#include "cuts/cgl_separation.h"

// data goes to run unchanged, so the two must agree on its real type. allocate must return memory
// that free can release, because the failure paths use free.
int CUTSbridgeRun(CUTS_separation run, void *data, double infBound, CUTS_calloc allocate, int *cutCount,
                  int *cutNnz, int **cutStarts, int **cutLengths, int **cutCols, double **cutCoefs, double **cutRhs,
                  char **cutSenses) {
  int *starts = nullptr, *lengths = nullptr, *cols = nullptr;
  double *coefs = nullptr, *rhs = nullptr;
  char *senses = nullptr;
  // free accepts null, so this works after any number of the six allocations. The pointers are
  // declared outside the try block so that the handler can reach them as well.
  auto release = [&] {
    free(starts);
    free(lengths);
    free(cols);
    free(coefs);
    free(rhs);
    free(senses);
  };
  try {
    OsiCuts cuts;
    run(data, cuts);
    const int c = cuts.sizeRowCuts();
    if (c == 0) {
      *cutCount = 0;
      return 0;
    }
    // Which cuts pass: finite right-hand side strictly inside the bound, at least one entry.
    int kept = 0;
    // Summed in 64 bits because the total can pass the int range even when each length fits.
    long long nnz = 0;
    for (int k = 0; k < c; ++k) {
      const OsiRowCut &cut = cuts.rowCut(k);
      const double r = cut.rhs();
      const int len = cut.row().getNumElements();
      // Both comparisons are false for a NaN right-hand side, so such a cut is dropped too.
      if (infBound > r && r > -infBound && len > 0) {
        ++kept;
        nnz += len;
      }
    }
    // Starts and the entry total are handed over as int, so a larger total cannot be expressed.
    // Nothing has been allocated yet.
    if (nnz > 0x7fffffffLL) return 0;
    const size_t K = static_cast<size_t>(kept), Z = static_cast<size_t>(nnz);
    // Zero-length arrays are still made (one element, so a null result always means failure).
    starts = static_cast<int *>(allocate(K > 0 ? K : 1, sizeof(int)));
    lengths = static_cast<int *>(allocate(K > 0 ? K : 1, sizeof(int)));
    rhs = static_cast<double *>(allocate(K > 0 ? K : 1, sizeof(double)));
    senses = static_cast<char *>(allocate(K > 0 ? K : 1, sizeof(char)));
    cols = static_cast<int *>(allocate(Z > 0 ? Z : 1, sizeof(int)));
    coefs = static_cast<double *>(allocate(Z > 0 ? Z : 1, sizeof(double)));
    if (starts == nullptr || lengths == nullptr || rhs == nullptr || senses == nullptr || cols == nullptr ||
        coefs == nullptr) {
      release();
      return 0;
    }
    int q = 0, p = 0;
    for (int k = 0; k < c; ++k) {
      const OsiRowCut &cut = cuts.rowCut(k);
      const double r = cut.rhs();
      const CoinPackedVector &row = cut.row();
      const int len = row.getNumElements();
      // Must stay the exact opposite of the counting test: a cut let through here but not counted
      // there would write past the arrays.
      if (!(infBound > r && r > -infBound && len > 0)) continue;
      // Kept cuts are packed without gaps: lengths 3 and 2 give starts 0 and 3.
      starts[q] = p;
      lengths[q] = len;
      rhs[q] = r;
      // The sense is not read from the cut, so the separation must deliver <= rows.
      senses[q] = 'L';
      const int *idx = row.getIndices();
      const double *val = row.getElements();
      for (int e = 0; e < len; ++e) {
        cols[p + e] = idx[e];
        coefs[p + e] = val[e];
      }
      p += len;
      ++q;
    }
    *cutCount = kept;
    *cutNnz = static_cast<int>(nnz);
    *cutStarts = starts;
    *cutLengths = lengths;
    *cutCols = cols;
    *cutCoefs = coefs;
    *cutRhs = rhs;
    *cutSenses = senses;
    // The caller owns the six arrays from here on, so this path must not call release.
    return 1;
  } catch (...) {
    release();
    return 0;
  }
}

namespace {

// Filled by position in CUTSgenerateMir. Neighbouring fields share a type, so reordering them here
// alone would still compile and swap arrays silently.
struct MirInput {
  int m, n;
  const int *starts, *lengths, *cols;
  const double *coefs, *colLower, *colUpper, *rhs;
  const char *senses;
  const double *x;
  const int *colTypes;
};

void runMir(void *data, OsiCuts &cuts) {
  const MirInput &in = *static_cast<const MirInput *>(data);
  separateMirFromArrays(in.m, in.n, in.starts, in.lengths, in.cols, in.coefs, in.colLower, in.colUpper, in.rhs,
                        in.senses, in.x, in.colTypes, cuts);
}

struct CliqueInput {
  int m, n;
  const int *starts, *lengths, *cols;
  double fracTol, minViolation;
  const double *coefs, *rhs, *x;
  const int *colTypes;
};

void runClique(void *data, OsiCuts &cuts) {
  const CliqueInput &in = *static_cast<const CliqueInput *>(data);
  // Owned by a smart pointer so that the generator is also freed when the separation throws.
  std::unique_ptr<CglClique> gen(newCliqueGenerator(in.minViolation));
  CglTreeInfo info;  // level -1, pass -1, formulation rows -1, options 0, not in the tree
  separateCliquesFromArrays(*gen, in.m, in.n, in.starts, in.lengths, in.fracTol, in.cols, in.coefs, in.rhs, in.x,
                            in.colTypes, cuts, info);
}

}  // namespace

int CUTSgenerateMir(int m, int n, int, const int *starts, const int *lengths, const int *cols, double infBound,
                    const double *coefs, const double *colLower, const double *colUpper, const double *rhs,
                    const char *senses, const double *x, const int *colTypes, int, int *cutCount, int *cutNnz,
                    int **cutStarts, int **cutLengths, int **cutCols, double **cutCoefs, double **cutRhs,
                    char **cutSenses) {
  MirInput in = {m, n, starts, lengths, cols, coefs, colLower, colUpper, rhs, senses, x, colTypes};
  return CUTSbridgeRun(runMir, &in, infBound, calloc, cutCount, cutNnz, cutStarts, cutLengths, cutCols, cutCoefs,
                       cutRhs, cutSenses);
}

int CUTSgenerateClique(int m, int n, int, const int *starts, const int *lengths, const int *cols, double fracTol,
                       double infBound, double minViolation, const double *coefs, const double *, const double *,
                       const double *rhs, const char *, const double *x, const int *colTypes, int, int *cutCount,
                       int *cutNnz, int **cutStarts, int **cutLengths, int **cutCols, double **cutCoefs,
                       double **cutRhs, char **cutSenses) {
  // Unlike the MIR entry, no column bounds or senses are passed on. fracTol and minViolation are
  // adjacent doubles, so their order must match CliqueInput.
  CliqueInput in = {m, n, starts, lengths, cols, fracTol, minViolation, coefs, rhs, x, colTypes};
  return CUTSbridgeRun(runClique, &in, infBound, calloc, cutCount, cutNnz, cutStarts, cutLengths, cutCols, cutCoefs,
                       cutRhs, cutSenses);
}
