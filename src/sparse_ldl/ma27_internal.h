// Internal pieces of the MA27 form shared by its analysis, factorization and solve.
#pragma once

#include <stdint.h>

// Messages of the form go straight to standard output (not through the context's message
// routine): the controls ICNTL(1..3) alone decide whether they appear.
void ma27Print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Diagnostic listing of the factor blocks held in IW/A (C arrays: iw[0] is IW(1)).
// solveStyle selects the header form of the solve's listing.
void ma27PrintBlocks(const double *a, const int64_t *iw, int64_t icntl3, bool solveStyle);

// The MA27 form's pattern build and minimum-degree ordering, on arrays the caller places where
// it likes (the MA27 analysis passes slices of IW, IW1 and IKEEP; the MA57 analysis orders the
// same way in its own KEEP and IWORK). Positions and variables are 1-based as in the analysis.
struct Ma27OrderingArrays {
  int64_t n;
  int64_t g;  // length of the graph region
  int64_t *graph;  // the graph region: adjacency lists, each a length word and its entries
  int64_t *sizeA;  // N: duplicate marks of the graph build, then size(i)
  int64_t *fwdA;   // N: forward links of the degree lists
  int64_t *linkA;  // N: list position, or -parent / 0 once the variable leaves the graph
  int64_t *auxA;   // N: running pointers and keys
  int64_t *flagA;  // N: flag(i)
  int64_t *backA;  // N: backward links of the degree lists
  int64_t *headA;  // N: heads of the degree lists by key

  int64_t &pos(int64_t k) { return graph[k - 1]; }
  int64_t &link(int64_t i) { return linkA[i - 1]; }
  int64_t &aux(int64_t i) { return auxA[i - 1]; }
  int64_t &size(int64_t i) { return sizeA[i - 1]; }
  int64_t &fwd(int64_t i) { return fwdA[i - 1]; }
  int64_t &flag(int64_t i) { return flagA[i - 1]; }
  int64_t &back(int64_t i) { return backA[i - 1]; }
  int64_t &head(int64_t k) { return headA[k - 1]; }
};

// Adjacency lists of the pattern (both triangles, no diagonal, no duplicates) from position 1
// of the graph region, which must hold at least 2*NZ + N entries. Entries with an index outside
// 1..N are ignored with INFO(1) = 1 and counted in INFO(2) (a message when ICNTL(2) > 0).
// Returns the free position.
int64_t ma27OrderingBuildGraph(Ma27OrderingArrays &w, int64_t nz, const int32_t *IRN,
                               const int32_t *ICN, const int64_t *ICNTL, int64_t *INFO);

// Minimum degree on the quotient graph with supervariables and a dense set. Leaves the forest
// in size(i) (front order of a node, 0 for a variable merged into another) and link(i)
// (-parent, 0 for a root); *ncmpa counts the compressions of the graph region. The dense
// threshold of a step is denseRatio times the variables not yet eliminated, truncated after
// adding 0.49 (the MA27 form) or rounded to the nearest integer (nearestThreshold). Returns
// false when the graph region could not hold the elimination.
bool ma27OrderingMinimumDegree(Ma27OrderingArrays &w, int64_t freePos, int64_t flagBound,
                               double denseRatio, bool nearestThreshold, int64_t *ncmpa);
