// Shared parts of the fake CPLEX and Xpress libraries: the Clp model behind a fake problem,
// and the test hooks every fake exports.
#pragma once

#include <ClpSimplex.hpp>

#include <string>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// Counts a call of the named entry point; true when the test asked this call to fail.
bool fakeEnter(const char *name);

// Bounds at or beyond 1e20 in magnitude are infinite, as in CPLEX and Xpress.
double fakeBound(double v);

// A problem: Clp model plus the row kinds and right-hand sides the library keeps.
struct FakeProblem {
  ClpSimplex model;
  std::vector<char> sense;     // 'E', 'G', 'L', 'R' or 'N' per row
  std::vector<double> range;   // range values of 'R' rows
  int status = 0;              // the library's solution status of the last optimisation
  bool solved = false;
  bool fresh = true;           // loaded whole since the last optimisation
  FakeProblem() { model.setLogLevel(0); }
};

// Loads the LP given in the libraries' common form: column starts (64-bit) with counts
// (null: next start), row kinds with right-hand sides and ranges.
int fakeLoad(FakeProblem &p, int ncols, int nrows, const double *obj, const double *rhs, const char *sense,
             const double *range, const long long *starts, const int *counts, const int *rows, const double *vals,
             const double *lb, const double *ub);
// Sets the right-hand side of row i by its kind.
void fakeSetRhs(FakeProblem &p, int i, double rhs);
// Runs the simplex: method 'p' primal, anything else dual; from scratch (with Clp's presolve)
// after a whole load, else from the current basis. Returns Clp's status.
int fakeSolve(FakeProblem &p, char method, int iterLimit, double feasTol, double optTol);
// Column status code: 0 at lower, 1 basic, 2 at upper, 3 free or superbasic.
int fakeColumnStatus(FakeProblem &p, int j);
// Row status code: 1 basic, 0 otherwise.
int fakeRowStatus(FakeProblem &p, int i);
// Deletes the listed columns (keeping the order of the others).
void fakeDeleteColumns(FakeProblem &p, const std::vector<int> &which);
