// Problems of the CUTE collection (Bongartz, Conn, Gould and Toint, "CUTE: Constrained and
// unconstrained testing environment", 1995) whose start objective is huge, written from their
// published formulas, start points and optima. Their first derivatives at the start are large
// enough that the solver scales the objective down by several orders of magnitude, which is
// what they are here to exercise.
#include <math.h>

#include <stdexcept>

#include "small_problem.h"

namespace qbtest {
namespace small {
namespace {

template <class T>
void none(const T *, T *) {}

// CLIFF: f = (0.01 x1 - 0.03)^2 - x1 + x2 + exp(20 (x1 - x2)), start (0, -1), f(x0) = e^20 - 0.9991.
// Stationarity: exp(20 (x1 - x2)) = 1/20 from df/dx2 = 0, then 0.0002 x1 - 0.0006 = 0, so
// x* = (3, 3 + ln(20)/20) and f* = 0.05 + ln(20)/20 = 0.19978661...
struct CLIFF {
  template <class T> static T f(const T *x) {
    return sq(0.01 * x[0] - 0.03) - x[0] + x[1] + exp(20.0 * (x[0] - x[1]));
  }
  template <class T> static void c(const T *x, T *c) { none(x, c); }
  static void describe(TestProblem &p) {
    p.name = "CLIFF";
    p.cls = ProblemClass::BoundsOnly;
    p.n = 2;
    p.m = 0;
    p.x0 = {0.0, -1.0};
    const double shift = ::log(20.0) / 20.0;
    p.hasFStar = true;
    p.fStar = 0.05 + shift;
    p.xStar = {3.0, 3.0 + shift};
  }
};

// CLIFF with the upper bound x1 <= 2, which the minimiser of CLIFF violates: df/dx1 at x1 = 2
// with df/dx2 = 0 is 0.0002 * 2 - 0.0006 < 0, so the bound is active with multiplier 2e-4;
// x* = (2, 2 + ln(20)/20), f* = (0.02 - 0.03)^2 + 0.05 + ln(20)/20.
struct CLIFFB {
  template <class T> static T f(const T *x) { return CLIFF::f(x); }
  template <class T> static void c(const T *x, T *c) { none(x, c); }
  static void describe(TestProblem &p) {
    CLIFF::describe(p);
    p.name = "CLIFFB";
    p.xl = {-kInf, -kInf};
    p.xu = {2.0, kInf};
    const double shift = ::log(20.0) / 20.0;
    p.fStar = 1e-4 + 0.05 + shift;
    p.xStar = {2.0, 2.0 + shift};
  }
};

// DENSCHND (Dennis and Schnabel, problem D): f = A^2 + B^2 + C^2 with
//   A = x1^2 + x2^3 - x3^4,  B = 2 x1 x2 x3,  C = 2 x1 - 3 x2 x3 + x1 x3,
// start (10, 10, 10) with f(x0) = 8.32424e7; minimiser 0 with f* = 0.
struct DENSCHND {
  template <class T> static T f(const T *x) {
    const T a = sq(x[0]) + cube(x[1]) - sq(sq(x[2]));
    const T b = 2.0 * x[0] * x[1] * x[2];
    const T cc = 2.0 * x[0] - 3.0 * x[1] * x[2] + x[0] * x[2];
    return sq(a) + sq(b) + sq(cc);
  }
  template <class T> static void c(const T *x, T *c) { none(x, c); }
  static void describe(TestProblem &p) {
    p.name = "DENSCHND";
    p.cls = ProblemClass::BoundsOnly;
    p.n = 3;
    p.m = 0;
    p.x0 = {10.0, 10.0, 10.0};
    p.hasFStar = true;
    p.fStar = 0.0;
    p.xStar = {0.0, 0.0, 0.0};
  }
};

}  // namespace
}  // namespace small

const std::vector<TestProblem> &cuteProblems() {
  static const std::vector<TestProblem> problems = {
      small::Adapter<small::CLIFF>::make(),
      small::Adapter<small::CLIFFB>::make(),
      small::Adapter<small::DENSCHND>::make(),
  };
  return problems;
}

const TestProblem &cute(const std::string &name) {
  for (const TestProblem &p : cuteProblems())
    if (p.name == name) return p;
  throw std::out_of_range("no CUTE problem named " + name);
}

}  // namespace qbtest
