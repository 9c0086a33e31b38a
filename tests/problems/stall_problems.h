// Test problems on which a solver is known to converge slowly, stall or give a wrong verdict:
// small nonlinear programmes written from their published definitions, and nonlinear
// least-squares problems given by their residuals (the solver then forms the Hessian itself).
#pragma once

#include <string>
#include <vector>

#include "test_problem.h"

namespace qbtest {

// Hock-Schittkowski problem 57 (a data fit of 44 points with one nonlinear inequality):
//   min sum_i (b_i - x1 - (0.49 - x1) exp(-x2 (a_i - 8)))^2
//   s.t. 0.49 x2 - x1 x2 - 0.09 >= 0,  x1 >= 0.4,  x2 >= -4;  start (0.42, 5).
// Published optimum f* = 0.02845966972 at x* ~ (0.419952675, 1.284845629) (x* is not refined,
// so xStar stays empty).
TestProblem hs57();

// Problems whose difficulty is reaching the feasible set, each with a feasible optimum:
//   WB (Waechter-Biegler: barrier methods may stop at an infeasible point), WBFAR (the same from
//   (-20, 10, 10)), POWELLBS, HIMMELBC
//   (systems with a zero objective), MARATOS, HS39FAR (HS39 from (20, 20, 20, 20)).
const std::vector<TestProblem> &feasibilityProblems();

// A nonlinear least-squares problem min 1/2 sum_i r_i(x)^2 (the form the solver's residual
// models minimise), with its residual Jacobian dense and row by row.
struct LeastSquaresProblem;
using ResidualFn = void (*)(const double *x, double *r);          // nr residuals
using ResidualJacobianFn = void (*)(const double *x, double *J);  // nr x n, row by row

struct LeastSquaresProblem {
  std::string name;
  int n = 0;
  int nr = 0;
  std::vector<double> x0;
  double fStar = 0.0;          // published optimum of 1/2 ||r||^2
  std::vector<double> xStar;   // published minimiser
  ResidualFn residuals = nullptr;
  ResidualJacobianFn jacobian = nullptr;
};

// Zero-residual problems of More, Garbow and Hillstrom ("Testing unconstrained optimization
// software", 1981), each with its standard start point:
//   Rosenbrock (1):  r1 = 10 (x2 - x1^2), r2 = 1 - x1;  start (-1.2, 1);  x* = (1, 1).
//   Beale (5):       r_i = y_i - x1 (1 - x2^i), y = (1.5, 2.25, 2.625);  start (1, 1);  x* = (3, 0.5).
//   Helical valley (7): r1 = 10 (x3 - 10 theta(x1, x2)), r2 = 10 (sqrt(x1^2 + x2^2) - 1), r3 = x3,
//                    2 pi theta = atan(x2 / x1) (+ pi when x1 < 0);  start (-1, 0, 0);  x* = (1, 0, 0).
const std::vector<LeastSquaresProblem> &leastSquaresProblems();

}  // namespace qbtest
