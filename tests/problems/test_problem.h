// Shared test problems: the Hock-Schittkowski collection and scalable problems, each a plain
// description (sizes, bounds, start point, published optimum) with exact first and second
// derivatives. Nothing here depends on the library, so the same description can be fed to
// another solver's interface; problem_model.h builds it into a context through the QB_ interface.
//
// Conventions:
//   minimise f(x)  subject to  xl <= x <= xu,  cl <= c(x) <= cu;  kInf (1e20) means no bound.
//   Jacobian: sparse, one (row, column) pair per entry, values in pattern order.
//   Hessian of the Lagrangian sigma * Hess f + sum_i lambda_i * Hess c_i: upper triangle
//   (hessRows[k] <= hessCols[k]), values in pattern order; no pair appears twice.
#pragma once

#include <string>
#include <vector>

namespace qbtest {

constexpr double kInf = 1e20;

enum class ProblemClass {
  BoundsOnly,    // no general constraints (bounds may be absent, present, active or not)
  Equalities,    // only equality constraints (with or without bounds)
  Inequalities,  // at least one inequality or ranged constraint (equalities may be present too)
};

const char *className(ProblemClass c);

struct TestProblem;

using ObjectiveFn = double (*)(const TestProblem &p, const double *x);
using GradientFn = void (*)(const TestProblem &p, const double *x, double *grad);  // n, dense
using ConstraintsFn = void (*)(const TestProblem &p, const double *x, double *c);  // m
using JacobianFn = void (*)(const TestProblem &p, const double *x, double *values);  // jacRows.size()
using HessianFn = void (*)(const TestProblem &p, const double *x, double sigma, const double *lambda,
                           double *values);  // hessRows.size()

struct TestProblem {
  std::string name;
  ProblemClass cls = ProblemClass::BoundsOnly;
  int n = 0;
  int m = 0;
  std::vector<double> xl, xu;  // n
  std::vector<double> cl, cu;  // m; cl == cu for an equality
  std::vector<double> x0;      // n
  bool hasFStar = false;
  double fStar = 0.0;          // published (or, for the scalable problems, constructed) optimum
  std::vector<double> xStar;   // n when a minimiser is known, else empty
  std::vector<int> jacRows, jacCols;
  std::vector<int> hessRows, hessCols;
  ObjectiveFn objective = nullptr;
  GradientFn gradient = nullptr;
  ConstraintsFn constraints = nullptr;
  JacobianFn jacobian = nullptr;
  HessianFn hessian = nullptr;

  long nnzJac() const { return static_cast<long>(jacRows.size()); }
  long nnzHess() const { return static_cast<long>(hessRows.size()); }
  bool isEquality(int i) const { return cl[i] == cu[i]; }
};

// The Hock-Schittkowski problems of this library (named "HS<number>").
const std::vector<TestProblem> &hockSchittkowskiProblems();
// One of them by name; throws std::out_of_range for an unknown name.
const TestProblem &hockSchittkowski(const std::string &name);

// Chained Rosenbrock with trigonometric-exponential equality constraints (n >= 3, m = n - 2):
//   f = sum_{i<n-1} 100 (x_i^2 - x_{i+1})^2 + (x_i - 1)^2,
//   c_k = 3 x_{k+1}^3 + 2 x_{k+2} - 5 + sin(x_{k+1} - x_{k+2}) sin(x_{k+1} + x_{k+2}) + 4 x_{k+1}
//         - x_k exp(x_k - x_{k+1}) - 3 = 0.
// Minimiser x* = (1, ..., 1), f* = 0; start (-1.2, 1, -1.2, 1, ...).
TestProblem chainedRosenbrockEq(int n);

// Bound-constrained strictly convex quartic chain with a planted minimiser (n >= 2):
//   f = sum_i (x_i^2 / 2 + x_i^4 / 12 - b_i x_i) + sum_{i<n-1} (x_{i+1} - x_i)^4 / 4,
// with b chosen so that a known x* (a third of the variables at a lower bound, a third at an
// upper bound, the rest interior or free) satisfies the KKT conditions with strictly
// complementary bound multipliers; strict convexity makes it the unique minimiser.
TestProblem boundedQuarticChain(int n);

// Problems of the CUTE collection with a huge objective at the start point (CLIFF, its variant
// CLIFFB with an active bound, DENSCHND); not part of allProblems.
const std::vector<TestProblem> &cuteProblems();
// One of them by name; throws std::out_of_range for an unknown name.
const TestProblem &cute(const std::string &name);

// DIXMAANE (k = 1) and DIXMAANI (k = 2) of the CUTE collection, scalable (n = 3m):
//   f = 1 + sum_i (i/n)^k x_i^2 + 0.125 sum_{i<=2m} x_i^2 x_{i+m}^4 + 0.125 sum_{i<=m} (i/n)^k x_i x_{i+2m},
// start x_i = 2, minimiser 0 with f* = 1. Their Hessian's condition grows like n^k (the weights
// (i/n)^k), which makes an unpreconditioned conjugate-gradient step cost many iterations; not
// part of allProblems or cuteProblems.
TestProblem dixmaan(char variant, int n);

// Every problem for tests that run over all of them: the HS problems and the scalable ones at
// the given size.
std::vector<TestProblem> allProblems(int scalableSize);

}  // namespace qbtest
