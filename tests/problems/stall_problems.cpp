/*
 * Supplies one constrained data-fitting problem and a table of least-squares problems. HS57 is
 * written only as templated formulas and a description: Adapter::make calls describe, runs the
 * formulas with Sparsity to fill the patterns, and installs functions that rerun them with double
 * or Jet. The least-squares entries instead pair a hand-written residual with a hand-written
 * Jacobian, so a change to either formula must be carried over to the other.
 */
#include "stall_problems.h"

#include <math.h>

#include "small_problem.h"

namespace qbtest {
namespace small {
namespace {

// Hock and Schittkowski, problem 57: the data (a_i, b_i) of the collection.
constexpr int kHs57Points = 44;
constexpr double kHs57A[kHs57Points] = {8,  8,  10, 10, 10, 10, 12, 12, 12, 12, 14, 14, 14, 16, 16,
                                        16, 18, 18, 20, 20, 20, 22, 22, 22, 24, 24, 24, 26, 26, 26,
                                        28, 28, 30, 30, 30, 32, 32, 34, 36, 36, 38, 38, 40, 42};
constexpr double kHs57B[kHs57Points] = {0.49, 0.49, 0.48, 0.47, 0.48, 0.47, 0.46, 0.46, 0.45, 0.43, 0.45,
                                        0.43, 0.43, 0.44, 0.43, 0.43, 0.46, 0.45, 0.42, 0.42, 0.43, 0.41,
                                        0.41, 0.40, 0.42, 0.40, 0.40, 0.41, 0.40, 0.41, 0.41, 0.40, 0.40,
                                        0.40, 0.38, 0.41, 0.40, 0.40, 0.41, 0.38, 0.40, 0.40, 0.39, 0.39};

struct HS57 {
  template <class T> static T f(const T *x) {
    T sum(0.0);
    // The two points with a = 8 have exponent 0, so their residual is 0.49 - x0 - (0.49 - x0),
    // which is 0 up to rounding for any x.
    for (int i = 0; i < kHs57Points; ++i)
      sum = sum + sq(kHs57B[i] - x[0] - (0.49 - x[0]) * exp(-x[1] * (kHs57A[i] - 8)));
    return sum;
  }
  template <class T> static void c(const T *x, T *c) { c[0] = 0.49 * x[1] - x[0] * x[1] - 0.09; }
  static void describe(TestProblem &p) {
    p.name = "HS57";
    p.cls = ProblemClass::Inequalities;
    p.n = 2;
    p.m = 1;
    p.cl = {0.0};
    p.cu = {kInf};
    p.x0 = {0.42, 5};
    p.xl = {0.4, -4};
    p.hasFStar = true;
    p.fStar = 0.02845966972;
  }
};

void rosenbrockR(const double *x, double *r) {
  r[0] = 10 * (x[1] - x[0] * x[0]);
  r[1] = 1 - x[0];
}
void rosenbrockJ(const double *x, double *J) {
  J[0] = -20 * x[0];
  J[1] = 10;
  J[2] = -1;
  J[3] = 0;
}

constexpr double kBealeY[3] = {1.5, 2.25, 2.625};
void bealeR(const double *x, double *r) {
  for (int i = 0; i < 3; ++i) r[i] = kBealeY[i] - x[0] * (1 - pow(x[1], i + 1));
}
void bealeJ(const double *x, double *J) {
  // Row i holds the derivatives by x[0] and x[1] in J[2i] and J[2i + 1]. At x = (3, 0.5), i = 1
  // gives -(1 - 0.25) = -0.75 and 3 * 2 * 0.5 = 3.
  for (int i = 0; i < 3; ++i) {
    J[2 * i] = -(1 - pow(x[1], i + 1));
    J[2 * i + 1] = x[0] * (i + 1) * pow(x[1], i);
  }
}

// theta(x1, x2) of the helical valley and its partial derivatives.
double helicalTheta(double x1, double x2) {
  const double t = atan(x2 / x1) / (2 * M_PI);
  // atan reaches only a quarter turn to either side of 0, so the left half-plane needs half a turn
  // more. At the start (-1, 0, 0) theta is 0.5 and r[0] is 10 * (0 - 5) = -50.
  return x1 < 0 ? t + 0.5 : t;
}
void helicalR(const double *x, double *r) {
  r[0] = 10 * (x[2] - 10 * helicalTheta(x[0], x[1]));
  r[1] = 10 * (sqrt(x[0] * x[0] + x[1] * x[1]) - 1);
  r[2] = x[2];
}
void helicalJ(const double *x, double *J) {
  const double s = x[0] * x[0] + x[1] * x[1], rho = sqrt(s);
  // d theta / dx1 = -x2 / (2 pi s), d theta / dx2 = x1 / (2 pi s).
  J[0] = 100 * x[1] / (2 * M_PI * s);
  J[1] = -100 * x[0] / (2 * M_PI * s);
  J[2] = 10;
  J[3] = 10 * x[0] / rho;
  J[4] = 10 * x[1] / rho;
  J[5] = 0;
  J[6] = 0;
  J[7] = 0;
  J[8] = 1;
}

}  // namespace
}  // namespace small

TestProblem hs57() { return small::Adapter<small::HS57>::make(); }

const std::vector<LeastSquaresProblem> &leastSquaresProblems() {
  static const std::vector<LeastSquaresProblem> problems = {
      {"Rosenbrock", 2, 2, {-1.2, 1}, 0.0, {1, 1}, small::rosenbrockR, small::rosenbrockJ},
      {"Beale", 2, 3, {1, 1}, 0.0, {3, 0.5}, small::bealeR, small::bealeJ},
      {"HelicalValley", 3, 3, {-1, 0, 0}, 0.0, {1, 0, 0}, small::helicalR, small::helicalJ},
  };
  return problems;
}

}  // namespace qbtest
