// Small problems whose difficulty is reaching the feasible set: nonlinear equalities started far
// from it, badly scaled systems and a problem on which barrier methods are known to stop at an
// infeasible point. Each is written from its published definition; its optimum (or, for the
// systems with a zero objective, a solution) is known analytically or from the literature.
#include <math.h>

#include "small_problem.h"
#include "stall_problems.h"

namespace qbtest {
namespace small {
namespace {

std::vector<double> equalities(int m) { return std::vector<double>(static_cast<size_t>(m), 0.0); }

// Waechter and Biegler, "Failure of global convergence for a class of interior point methods for
// nonlinear programming" (Math. Programming 88, 2000), with a = -1, b = 1/2:
//   min x1  s.t.  x1^2 - x2 - 1 = 0,  x1 - x3 - 1/2 = 0,  x2 >= 0,  x3 >= 0;  start (-2, 1, 1).
// From this start, line-search methods that keep the linearised constraints get stuck at an
// infeasible point. x1 >= 1 on the feasible set, so x* = (1, 0, 1/2) and f* = 1.
struct WB {
  template <class T> static T f(const T *x) { return x[0]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = sq(x[0]) - x[1] - 1.0;
    c[1] = x[0] - x[2] - 0.5;
  }
  static void describe(TestProblem &p) {
    p.name = "WB";
    p.cls = ProblemClass::Equalities;
    p.n = 3;
    p.m = 2;
    p.cl = p.cu = equalities(2);
    p.x0 = {-2.0, 1.0, 1.0};
    p.xl = {-kInf, 0.0, 0.0};
    p.xu = {kInf, kInf, kInf};
    p.hasFStar = true;
    p.fStar = 1.0;
    p.xStar = {1.0, 0.0, 0.5};
  }
};

// WB started ten times farther out, at (-20, 10, 10): plain CG steps that ignore the slack
// bounds get cut to about a hundredth by them, step after step.
struct WBFAR {
  template <class T> static T f(const T *x) { return WB::f(x); }
  template <class T> static void c(const T *x, T *c) { WB::c(x, c); }
  static void describe(TestProblem &p) {
    WB::describe(p);
    p.name = "WBFAR";
    p.x0 = {-20.0, 10.0, 10.0};
  }
};

// Powell's badly scaled system (More, Garbow and Hillstrom, problem 3; CUTE POWELLBS) as
// equalities with a zero objective:
//   1e4 x1 x2 - 1 = 0,  exp(-x1) + exp(-x2) - 1.0001 = 0;  start (0, 1);
// solution (1.098159e-5, 9.106146).
struct POWELLBS {
  template <class T> static T f(const T *x) { return 0.0 * x[0]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = 1e4 * x[0] * x[1] - 1.0;
    c[1] = exp(-x[0]) + exp(-x[1]) - 1.0001;
  }
  static void describe(TestProblem &p) {
    p.name = "POWELLBS";
    p.cls = ProblemClass::Equalities;
    p.n = 2;
    p.m = 2;
    p.cl = p.cu = equalities(2);
    p.x0 = {0.0, 1.0};
    p.hasFStar = true;
    p.fStar = 0.0;
  }
};

// Himmelblau's function as a system of two equations (CUTE HIMMELBC) with a zero objective:
//   x1^2 + x2 - 11 = 0,  x1 + x2^2 - 7 = 0;  start (1, 1); (3, 2) is one of its four solutions.
struct HIMMELBC {
  template <class T> static T f(const T *x) { return 0.0 * x[0]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = sq(x[0]) + x[1] - 11.0;
    c[1] = x[0] + sq(x[1]) - 7.0;
  }
  static void describe(TestProblem &p) {
    p.name = "HIMMELBC";
    p.cls = ProblemClass::Equalities;
    p.n = 2;
    p.m = 2;
    p.cl = p.cu = equalities(2);
    p.x0 = {1.0, 1.0};
    p.hasFStar = true;
    p.fStar = 0.0;
  }
};

// MARATOS (CUTE): min -x1 + 10 (x1^2 + x2^2 - 1)  s.t.  x1^2 + x2^2 - 1 = 0;  start (1.1, 0.1);
// x* = (1, 0), f* = -1. The classic case where a full step toward the circle raises the merit.
struct MARATOS {
  template <class T> static T f(const T *x) { return -x[0] + 10.0 * (sq(x[0]) + sq(x[1]) - 1.0); }
  template <class T> static void c(const T *x, T *c) { c[0] = sq(x[0]) + sq(x[1]) - 1.0; }
  static void describe(TestProblem &p) {
    p.name = "MARATOS";
    p.cls = ProblemClass::Equalities;
    p.n = 2;
    p.m = 1;
    p.cl = p.cu = equalities(1);
    p.x0 = {1.1, 0.1};
    p.hasFStar = true;
    p.fStar = -1.0;
    p.xStar = {1.0, 0.0};
  }
};

// Hock and Schittkowski problem 39 started ten times farther out than published, at
// (20, 20, 20, 20): min -x1  s.t.  x2 - x1^3 - x3^2 = 0,  x1^2 - x2 - x4^2 = 0. The constraints
// give x1^3 <= x2 <= x1^2, hence x1 <= 1: x* = (1, 1, 0, 0), f* = -1.
struct HS39FAR {
  template <class T> static T f(const T *x) { return -x[0]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[1] - cube(x[0]) - sq(x[2]);
    c[1] = sq(x[0]) - x[1] - sq(x[3]);
  }
  static void describe(TestProblem &p) {
    p.name = "HS39FAR";
    p.cls = ProblemClass::Equalities;
    p.n = 4;
    p.m = 2;
    p.cl = p.cu = equalities(2);
    p.x0 = {20.0, 20.0, 20.0, 20.0};
    p.hasFStar = true;
    p.fStar = -1.0;
    p.xStar = {1.0, 1.0, 0.0, 0.0};
  }
};

}  // namespace
}  // namespace small

const std::vector<TestProblem> &feasibilityProblems() {
  static const std::vector<TestProblem> problems = {
      small::Adapter<small::WB>::make(),       small::Adapter<small::WBFAR>::make(),
      small::Adapter<small::POWELLBS>::make(),
      small::Adapter<small::HIMMELBC>::make(), small::Adapter<small::MARATOS>::make(),
      small::Adapter<small::HS39FAR>::make(),
  };
  return problems;
}

}  // namespace qbtest
