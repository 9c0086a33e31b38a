// Problems of the Hock-Schittkowski collection ("Test Examples for Nonlinear Programming Codes",
// 1981): formulas, start points and published optima. Inequalities g(x) >= 0 and equalities
// h(x) = 0 are written as in the collection, except where a constant term of a badly scaled
// constraint is moved into its bound (noted at the problem). Minimisers are closed forms where
// one exists; minimisers printed there to about seven digits are refined to double precision by
// Newton's method on the KKT conditions of the printed active set (each rounds to the printed
// value, except where a comment at the problem says otherwise), so that the KKT checks can be
// strict.
#include <math.h>

#include <map>
#include <stdexcept>

#include "small_problem.h"

namespace qbtest {

// Returns string literals, so the pointer stays valid for the whole run and must not be freed. The
// switch has no default, which lets a compiler that warns about unhandled enumerators point at a
// newly added one; a value outside the listed ones falls through to "?".
const char *className(ProblemClass c) {
  switch (c) {
    case ProblemClass::BoundsOnly:
      return "bounds only";
    case ProblemClass::Equalities:
      return "equalities";
    case ProblemClass::Inequalities:
      return "inequalities";
  }
  return "?";
}

namespace small {
namespace {

// The three aliases keep each base() call on one line; they are visible only inside this unnamed
// namespace.
constexpr ProblemClass B = ProblemClass::BoundsOnly;
constexpr ProblemClass E = ProblemClass::Equalities;
constexpr ProblemClass I = ProblemClass::Inequalities;

// Sets the name, the class and the sizes, and leaves bounds, start point and optimum as they were
// in p. It has to run before rows(), which compares its string with p.m and puts p.name in its
// exception.
void base(TestProblem &p, const char *name, ProblemClass cls, int n, int m) {
  p.name = name;
  p.cls = cls;
  p.n = n;
  p.m = m;
}

// One letter per constraint: 'G' g(x) >= 0, 'E' h(x) = 0.
void rows(TestProblem &p, const char *kinds) {
  // Earlier row bounds are dropped, so any special bound has to be written after rows(), as HS104
  // and HS106 do. For example "GE" gives cl = {0, 0} and cu = {kInf, 0}.
  p.cl.clear();
  p.cu.clear();
  for (const char *k = kinds; *k != '\0'; ++k) {
    p.cl.push_back(0.0);
    // Both kinds have the lower bound 0; only the upper one differs, 0 pinning the row to an
    // equality and kInf leaving it one-sided. Any letter other than 'E' is taken as 'G'.
    p.cu.push_back(*k == 'E' ? 0.0 : kInf);
  }
  // The string length must equal the m given to base(): "GG" for a problem with m = 3 throws
  // instead of leaving a row without bounds.
  if (static_cast<int>(p.cl.size()) != p.m) throw std::logic_error("constraint kinds do not match m: " + p.name);
}

// Records the known optimum. The point is optional: without it xStar becomes empty while hasFStar
// is still set, so a value can be known without a minimiser.
void optimum(TestProblem &p, double f, std::vector<double> x = {}) {
  p.hasFStar = true;
  p.fStar = f;
  p.xStar = std::move(x);
}

// Shared objective of HS1, HS2, HS15, HS16, HS17 and HS20, which differ only in bounds,
// constraints and start. Its unconstrained minimum is 0 at (1, 1); at the start (-2, 1) it is 100
// * (1 - 4)^2 + 9 = 909.
template <class T>
T rosenbrock(const T *x) {
  return 100 * sq(x[1] - sq(x[0])) + sq(1 - x[0]);
}

// Constraint function of the problems with m = 0: there is no row to write, so c is left
// untouched.
template <class T>
void none(const T *, T *) {}

// ---------------------------------------------------------------------------------------------
// Bounds only

struct HS1 {
  template <class T> static T f(const T *x) { return rosenbrock(x); }
  template <class T> static void c(const T *x, T *c) { none(x, c); }
  static void describe(TestProblem &p) {
    base(p, "HS1", B, 2, 0);
    p.x0 = {-2, 1};
    // The bound x2 >= -1.5 is inactive at (1, 1), so the unconstrained minimiser is also the
    // solution here, unlike in HS2.
    p.xl = {-kInf, -1.5};
    optimum(p, 0.0, {1, 1});
  }
};

// HS1 with the bound raised to x2 >= 1.5, which cuts off (1, 1) and is active at the solution.
// With x2 = 1.5 the derivative in x1 vanishes where 400 x1^3 - 598 x1 - 2 = 0, whose largest root
// is 1.22437.
struct HS2 {
  template <class T> static T f(const T *x) { return rosenbrock(x); }
  template <class T> static void c(const T *x, T *c) { none(x, c); }
  static void describe(TestProblem &p) {
    base(p, "HS2", B, 2, 0);
    p.x0 = {-2, 1};
    p.xl = {-kInf, 1.5};
    optimum(p, 0.0504261879, {1.224370749, 1.5});
  }
};

// The weight 1e-5 leaves the objective almost flat in x1: the curvature there is only 2e-5, and
// the start (10, 1) has f = 1 + 81e-5. A point with nearly optimal f can therefore be far from x1
// = 0.
struct HS3 {
  template <class T> static T f(const T *x) { return x[1] + 1e-5 * sq(x[1] - x[0]); }
  template <class T> static void c(const T *x, T *c) { none(x, c); }
  static void describe(TestProblem &p) {
    base(p, "HS3", B, 2, 0);
    p.x0 = {10, 1};
    p.xl = {-kInf, 0};
    optimum(p, 0.0, {0, 0});
  }
};

// Both lower bounds are active: at (1, 0) the gradient is ((1 + 1)^2, 1) = (4, 1), positive in
// both components, and f = 2^3 / 3.
struct HS4 {
  template <class T> static T f(const T *x) { return cube(x[0] + 1) / 3 + x[1]; }
  template <class T> static void c(const T *x, T *c) { none(x, c); }
  static void describe(TestProblem &p) {
    base(p, "HS4", B, 2, 0);
    p.x0 = {1.125, 0.125};
    p.xl = {1, 0};
    optimum(p, 8.0 / 3.0, {1, 0});
  }
};

// With s = x1 + x2 and d = x1 - x2, the two stationarity conditions give d = 1 and cos(s) = -1/2.
// The optimum takes s = -2 pi / 3, hence x1 = (s + 1) / 2 and x2 = (s - 1) / 2. The box also holds
// a second local minimiser at s = 4 pi / 3, with f about 1.228, so a solver that lands there
// misses fStar.
struct HS5 {
  template <class T> static T f(const T *x) {
    return sin(x[0] + x[1]) + sq(x[0] - x[1]) - 1.5 * x[0] + 2.5 * x[1] + 1;
  }
  template <class T> static void c(const T *x, T *c) { none(x, c); }
  static void describe(TestProblem &p) {
    base(p, "HS5", B, 2, 0);
    p.x0 = {0, 0};
    p.xl = {-1.5, -3};
    p.xu = {4, 3};
    optimum(p, -sqrt(3.0) / 2 - M_PI / 3, {-M_PI / 3 + 0.5, -M_PI / 3 - 0.5});
  }
};

// Two Rosenbrock terms, in (x1, x2) and (x3, x4), joined by a quadratic in x2 - 1 and x4 - 1. That
// quadratic is positive definite because 19.8 < 2 * 10.1, so f is zero only at the point of ones.
struct HS38 {
  template <class T> static T f(const T *x) {
    return 100 * sq(x[1] - sq(x[0])) + sq(1 - x[0]) + 90 * sq(x[3] - sq(x[2])) + sq(1 - x[2]) +
           10.1 * (sq(x[1] - 1) + sq(x[3] - 1)) + 19.8 * (x[1] - 1) * (x[3] - 1);
  }
  template <class T> static void c(const T *x, T *c) { none(x, c); }
  static void describe(TestProblem &p) {
    base(p, "HS38", B, 4, 0);
    p.x0 = {-3, -1, -3, -1};
    p.xl.assign(4, -10);
    p.xu.assign(4, 10);
    optimum(p, 0.0, {1, 1, 1, 1});
  }
};

// All five upper bounds are active at the solution, where the product is 120 and f = 2 - 1. The
// start has x1 = 2, above its upper bound 1, so it has to be brought into the box first.
struct HS45 {
  template <class T> static T f(const T *x) { return 2 - x[0] * x[1] * x[2] * x[3] * x[4] / 120; }
  template <class T> static void c(const T *x, T *c) { none(x, c); }
  static void describe(TestProblem &p) {
    base(p, "HS45", B, 5, 0);
    p.x0.assign(5, 2);
    p.xl.assign(5, 0);
    p.xu = {1, 2, 3, 4, 5};
    optimum(p, 1.0, {1, 2, 3, 4, 5});
  }
};

// Both logarithms need 2 < x_i < 10; the bounds 2.001 and 9.999 keep a point that respects them
// inside that domain. At the start, where every x_i is 9, f = 10 ln(7)^2 - 81, about -43.13.
struct HS110 {
  template <class T> static T f(const T *x) {
    // The accumulators are built as T from a double and updated with plain + and *, so T needs no
    // compound assignment operators.
    T s = T(0.0);
    T prod = T(1.0);
    for (int i = 0; i < 10; ++i) {
      s = s + sq(log(x[i] - 2)) + sq(log(10 - x[i]));
      prod = prod * x[i];
    }
    return s - pow(prod, 0.2);
  }
  template <class T> static void c(const T *x, T *c) { none(x, c); }
  static void describe(TestProblem &p) {
    base(p, "HS110", B, 10, 0);
    p.x0.assign(10, 9);
    p.xl.assign(10, 2.001);
    p.xu.assign(10, 9.999);
    // The collection prints x_i = 9.35025655, which leaves a gradient of 6e-5; the stationary
    // point (same f* to ten digits) is 9.35026583307.
    optimum(p, -45.77846971, std::vector<double>(10, 9.35026583307));
  }
};

// ---------------------------------------------------------------------------------------------
// Equality constraints only

struct HS6 {
  // The objective sees only x1, and the constraint merely sets x2 = x1^2. The multiplier at the
  // solution is therefore zero.
  template <class T> static T f(const T *x) { return sq(1 - x[0]); }
  template <class T> static void c(const T *x, T *c) { c[0] = 10 * (x[1] - sq(x[0])); }
  static void describe(TestProblem &p) {
    base(p, "HS6", E, 2, 1);
    rows(p, "E");
    p.x0 = {-1.2, 1};
    optimum(p, 0.0, {1, 1});
  }
};

// At x1 = 0 the constraint reads 1 + x2^2 = 4, so x2 = sqrt(3) and f = -sqrt(3), since the
// logarithm vanishes there.
struct HS7 {
  template <class T> static T f(const T *x) { return log(1 + sq(x[0])) - x[1]; }
  template <class T> static void c(const T *x, T *c) { c[0] = sq(1 + sq(x[0])) + sq(x[1]) - 4; }
  static void describe(TestProblem &p) {
    base(p, "HS7", E, 2, 1);
    rows(p, "E");
    p.x0 = {2, 2};
    optimum(p, -sqrt(3.0), {0, sqrt(3.0)});
  }
};

// A pure system of equations: the objective is the constant -1, so every feasible point is
// optimal. The rows give (x1 + x2)^2 = 25 + 18 = 43 and (x1 - x2)^2 = 25 - 18 = 7. Changing both
// signs or swapping the variables gives four solutions in all; xStar is just one of them, so a
// different final point need not be an error.
struct HS8 {
  template <class T> static T f(const T *) { return T(-1.0); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = sq(x[0]) + sq(x[1]) - 25;
    c[1] = x[0] * x[1] - 9;
  }
  static void describe(TestProblem &p) {
    base(p, "HS8", E, 2, 2);
    rows(p, "EE");
    p.x0 = {2, 1};
    optimum(p, -1.0, {(sqrt(43.0) + sqrt(7.0)) / 2, (sqrt(43.0) - sqrt(7.0)) / 2});
  }
};

// On the constraint x = (3t, 4t) and f = 0.5 sin(pi t / 2), so the minimum -0.5 recurs at t = -1,
// 3, 7 and so on. The stored point is t = -1, the minimiser nearest to the start at the origin.
struct HS9 {
  template <class T> static T f(const T *x) { return sin(M_PI * x[0] / 12) * cos(M_PI * x[1] / 16); }
  template <class T> static void c(const T *x, T *c) { c[0] = 4 * x[0] - 3 * x[1]; }
  static void describe(TestProblem &p) {
    base(p, "HS9", E, 2, 1);
    rows(p, "E");
    p.x0 = {0, 0};
    optimum(p, -0.5, {-3, -4});
  }
};

// At (1, 1, 1) the fourth power has no curvature. Along the direction (1, 1, -1), which is tangent
// to the constraint there, f grows only like 16 d^4, so the Hessian on the tangent space is
// singular and Newton-type methods slow down near the solution.
struct HS26 {
  template <class T> static T f(const T *x) { return sq(x[0] - x[1]) + sq(sq(x[1] - x[2])); }
  template <class T> static void c(const T *x, T *c) { c[0] = (1 + sq(x[1])) * x[0] + sq(sq(x[2])) - 3; }
  static void describe(TestProblem &p) {
    base(p, "HS26", E, 3, 1);
    rows(p, "E");
    p.x0 = {-2.6, 2, 2};
    optimum(p, 0.0, {1, 1, 1});
  }
};

struct HS27 {
  template <class T> static T f(const T *x) { return 0.01 * sq(x[0] - 1) + sq(x[1] - sq(x[0])); }
  template <class T> static void c(const T *x, T *c) { c[0] = x[0] + sq(x[2]) + 1; }
  static void describe(TestProblem &p) {
    base(p, "HS27", E, 3, 1);
    rows(p, "E");
    p.x0 = {2, 2, 2};
    optimum(p, 0.04, {-1, 1, 0});
  }
};

// The start is already feasible: -4 + 2 + 3 - 1 = 0.
struct HS28 {
  template <class T> static T f(const T *x) { return sq(x[0] + x[1]) + sq(x[1] + x[2]); }
  template <class T> static void c(const T *x, T *c) { c[0] = x[0] + 2 * x[1] + 3 * x[2] - 1; }
  static void describe(TestProblem &p) {
    base(p, "HS28", E, 3, 1);
    rows(p, "E");
    p.x0 = {-4, 1, 1};
    optimum(p, 0.0, {0.5, -0.5, 0.5});
  }
};

// x3 and x4 enter only as squares and act as slacks of x2 >= x1^3 and x1^2 >= x2. Both are zero at
// the solution.
struct HS39 {
  template <class T> static T f(const T *x) { return -x[0]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[1] - cube(x[0]) - sq(x[2]);
    c[1] = sq(x[0]) - x[1] - sq(x[3]);
  }
  static void describe(TestProblem &p) {
    base(p, "HS39", E, 4, 2);
    rows(p, "EE");
    p.x0.assign(4, 2);
    optimum(p, -1.0, {1, 1, 0, 0});
  }
};

// The closed form can be checked through powers of two: x1^3 + x2^2 = 1/2 + 1/2, x1^2 x4 = 2^(-2/3
// - 1/4) = 2^(-11/12) = x3, and x4^2 = 2^(-1/2) = x2. The exponents add up to -2, which gives f =
// -1/4.
struct HS40 {
  template <class T> static T f(const T *x) { return -x[0] * x[1] * x[2] * x[3]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = cube(x[0]) + sq(x[1]) - 1;
    c[1] = sq(x[0]) * x[3] - x[2];
    c[2] = sq(x[3]) - x[1];
  }
  static void describe(TestProblem &p) {
    base(p, "HS40", E, 4, 3);
    rows(p, "EEE");
    p.x0.assign(4, 0.8);
    optimum(p, -0.25, {pow(2.0, -1.0 / 3), pow(2.0, -0.5), pow(2.0, -11.0 / 12), pow(2.0, -0.25)});
  }
};

// x4 is a budget for x1 + 2 x2 + 2 x3 and sits at its upper bound 2. The budget splits evenly into
// three parts of 2/3, the product is 2/27 and f = 2 - 2/27 = 52/27. The start has x1, x2 and x3 at
// 2, above their bound 1.
struct HS41 {
  template <class T> static T f(const T *x) { return 2 - x[0] * x[1] * x[2]; }
  template <class T> static void c(const T *x, T *c) { c[0] = x[0] + 2 * x[1] + 2 * x[2] - x[3]; }
  static void describe(TestProblem &p) {
    base(p, "HS41", E, 4, 1);
    rows(p, "E");
    p.x0.assign(4, 2);
    p.xl.assign(4, 0);
    p.xu = {1, 1, 1, 2};
    optimum(p, 52.0 / 27, {2.0 / 3, 1.0 / 3, 1.0 / 3, 2});
  }
};

// The first row fixes x1 = 2, x2 is free to take 2, and (x3, x4) is the point of the circle of
// radius sqrt(2) nearest to (3, 4), that is (3, 4) * sqrt(2) / 5. So f = 1 + (5 - sqrt(2))^2 = 28
// - 10 sqrt(2).
struct HS42 {
  template <class T> static T f(const T *x) {
    return sq(x[0] - 1) + sq(x[1] - 2) + sq(x[2] - 3) + sq(x[3] - 4);
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] - 2;
    c[1] = sq(x[2]) + sq(x[3]) - 2;
  }
  static void describe(TestProblem &p) {
    base(p, "HS42", E, 4, 2);
    rows(p, "EE");
    p.x0.assign(4, 1);
    optimum(p, 28 - 10 * sqrt(2.0), {2, 2, 0.6 * sqrt(2.0), 0.8 * sqrt(2.0)});
  }
};

// The start satisfies both rows: 0.5 * 2 + sin(0) - 1 = 0 and 1.75 + 0.0625 * 4 - 2 = 0. The
// fourth and sixth powers have zero curvature at the solution.
struct HS46 {
  template <class T> static T f(const T *x) {
    return sq(x[0] - x[1]) + sq(x[2] - 1) + sq(sq(x[3] - 1)) + cube(sq(x[4] - 1));
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = sq(x[0]) * x[3] + sin(x[3] - x[4]) - 1;
    c[1] = x[1] + sq(sq(x[2])) * sq(x[3]) - 2;
  }
  static void describe(TestProblem &p) {
    base(p, "HS46", E, 5, 2);
    rows(p, "EE");
    p.x0 = {0.5 * sqrt(2.0), 1.75, 0.5, 2, 2};
    optimum(p, 0.0, {1, 1, 1, 1, 1});
  }
};

// The cubic term can be negative, so f is not a sum of squares and 0 is not a lower bound for it
// at arbitrary points. The start is feasible, for example 2 + 2 - 1 - 3 = 0 in the first row.
struct HS47 {
  template <class T> static T f(const T *x) {
    return sq(x[0] - x[1]) + cube(x[1] - x[2]) + sq(sq(x[2] - x[3])) + sq(sq(x[3] - x[4]));
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] + sq(x[1]) + cube(x[2]) - 3;
    c[1] = x[1] - sq(x[2]) + x[3] - 1;
    c[2] = x[0] * x[4] - 1;
  }
  static void describe(TestProblem &p) {
    base(p, "HS47", E, 5, 3);
    rows(p, "EEE");
    p.x0 = {2, sqrt(2.0), -1, 2 - sqrt(2.0), 0.5};
    optimum(p, 0.0, {1, 1, 1, 1, 1});
  }
};

// A convex quadratic with linear rows; the start is feasible, with 3 + 5 - 3 + 2 - 2 - 5 = 0 and
// -3 - 2 * 0 + 3 = 0.
struct HS48 {
  template <class T> static T f(const T *x) { return sq(x[0] - 1) + sq(x[1] - x[2]) + sq(x[3] - x[4]); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] + x[1] + x[2] + x[3] + x[4] - 5;
    c[1] = x[2] - 2 * (x[3] + x[4]) + 3;
  }
  static void describe(TestProblem &p) {
    base(p, "HS48", E, 5, 2);
    rows(p, "EE");
    p.x0 = {3, 5, -3, 2, -2};
    optimum(p, 0.0, {1, 1, 1, 1, 1});
  }
};

// The objective of HS46 with linear constraints in place of the nonlinear ones, so slow progress
// near the solution comes from the fourth and sixth powers alone. The start is feasible: 10 + 7 +
// 2 - 12 - 7 = 0 and 2 + 4 - 6 = 0.
struct HS49 {
  template <class T> static T f(const T *x) {
    return sq(x[0] - x[1]) + sq(x[2] - 1) + sq(sq(x[3] - 1)) + cube(sq(x[4] - 1));
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] + x[1] + x[2] + 4 * x[3] - 7;
    c[1] = x[2] + 5 * x[4] - 6;
  }
  static void describe(TestProblem &p) {
    base(p, "HS49", E, 5, 2);
    rows(p, "EE");
    p.x0 = {10, 7, 2, -3, 0.8};
    optimum(p, 0.0, {1, 1, 1, 1, 1});
  }
};

// The three rows apply the same weights 1, 2, 3 to successive triples of variables, so the point
// of ones meets each with 1 + 2 + 3 = 6. The start is feasible, though far away.
struct HS50 {
  template <class T> static T f(const T *x) {
    return sq(x[0] - x[1]) + sq(x[1] - x[2]) + sq(sq(x[2] - x[3])) + sq(x[3] - x[4]);
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] + 2 * x[1] + 3 * x[2] - 6;
    c[1] = x[1] + 2 * x[2] + 3 * x[3] - 6;
    c[2] = x[2] + 2 * x[3] + 3 * x[4] - 6;
  }
  static void describe(TestProblem &p) {
    base(p, "HS50", E, 5, 3);
    rows(p, "EEE");
    p.x0 = {35, -31, 11, 5, -5};
    optimum(p, 0.0, {1, 1, 1, 1, 1});
  }
};

// HS51, HS52 and HS53 share their rows except for the constant 4 in the first one here. It makes
// the point of ones feasible, where each squared term is zero.
struct HS51 {
  template <class T> static T f(const T *x) {
    return sq(x[0] - x[1]) + sq(x[1] + x[2] - 2) + sq(x[3] - 1) + sq(x[4] - 1);
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] + 3 * x[1] - 4;
    c[1] = x[2] + x[3] - 2 * x[4];
    c[2] = x[1] - x[4];
  }
  static void describe(TestProblem &p) {
    base(p, "HS51", E, 5, 3);
    rows(p, "EEE");
    p.x0 = {2.5, 0.5, 2, -1, 0.5};
    optimum(p, 0.0, {1, 1, 1, 1, 1});
  }
};

// With x2 = x5 = t the rows give x1 = -3t and x4 = 2t - x3, and minimising over x3 gives x3 = (t +
// 1) / 2. What is left is 169 t^2 + 5.5 (t - 1)^2, with its minimum at t = 5.5 / 174.5 = 11/349,
// hence the common denominator.
struct HS52 {
  template <class T> static T f(const T *x) {
    return sq(4 * x[0] - x[1]) + sq(x[1] + x[2] - 2) + sq(x[3] - 1) + sq(x[4] - 1);
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] + 3 * x[1];
    c[1] = x[2] + x[3] - 2 * x[4];
    c[2] = x[1] - x[4];
  }
  static void describe(TestProblem &p) {
    base(p, "HS52", E, 5, 3);
    rows(p, "EEE");
    p.x0.assign(5, 2);
    optimum(p, 1859.0 / 349, {-33.0 / 349, 11.0 / 349, 180.0 / 349, -158.0 / 349, 11.0 / 349});
  }
};

// The rows of HS52 with x1 - x2 in place of 4 x1 - x2. The same reduction leaves 16 t^2 + 5.5 (t -
// 1)^2, so t = 11/43. The bounds of -10 and 10 are inactive there.
struct HS53 {
  template <class T> static T f(const T *x) {
    return sq(x[0] - x[1]) + sq(x[1] + x[2] - 2) + sq(x[3] - 1) + sq(x[4] - 1);
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] + 3 * x[1];
    c[1] = x[2] + x[3] - 2 * x[4];
    c[2] = x[1] - x[4];
  }
  static void describe(TestProblem &p) {
    base(p, "HS53", E, 5, 3);
    rows(p, "EEE");
    p.x0.assign(5, 2);
    p.xl.assign(5, -10);
    p.xu.assign(5, 10);
    optimum(p, 176.0 / 43, {-33.0 / 43, 11.0 / 43, 27.0 / 43, -5.0 / 43, 11.0 / 43});
  }
};

// The sine terms replace bounds: each of the first three rows keeps x_i within [0, 4.2], and the
// last keeps x1 + 2 x2 + 2 x3 within [0, 7.2], with no explicit bound on any variable.
struct HS56 {
  template <class T> static T f(const T *x) { return -x[0] * x[1] * x[2]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] - 4.2 * sq(sin(x[3]));
    c[1] = x[1] - 4.2 * sq(sin(x[4]));
    c[2] = x[2] - 4.2 * sq(sin(x[5]));
    c[3] = x[0] + 2 * x[1] + 2 * x[2] - 7.2 * sq(sin(x[6]));
  }
  static void describe(TestProblem &p) {
    base(p, "HS56", E, 7, 4);
    rows(p, "EEEE");
    // These angles make the start feasible: 4.2 sin(a)^2 = 1 matches x1 = x2 = x3 = 1, and 7.2
    // sin(b)^2 = 5 matches 1 + 2 + 2.
    const double a = asin(sqrt(1 / 4.2)), b = asin(sqrt(5 / 7.2));
    p.x0 = {1, 1, 1, a, a, a, b};
    // The angles that belong to 2.4 and 1.2. The weighted sum 2.4 + 2.4 + 2.4 reaches the limit
    // 7.2, so the last angle is pi / 2, and f = -2.4 * 1.2 * 1.2 = -3.456.
    const double s1 = asin(sqrt(2.4 / 4.2)), s2 = asin(sqrt(1.2 / 4.2));
    optimum(p, -3.456, {2.4, 1.2, 1.2, s1, s2, s2, M_PI / 2});
  }
};

struct HS60 {
  template <class T> static T f(const T *x) { return sq(x[0] - 1) + sq(x[0] - x[1]) + sq(sq(x[1] - x[2])); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] * (1 + sq(x[1])) + sq(sq(x[2])) - 4 - 3 * sqrt(2.0);
  }
  static void describe(TestProblem &p) {
    base(p, "HS60", E, 3, 1);
    rows(p, "E");
    p.x0.assign(3, 2);
    p.xl.assign(3, -10);
    p.xu.assign(3, 10);
    optimum(p, 0.03256820025, {1.104859024, 1.196674194, 1.535262257});
  }
};

// At the zero start the row gradients are (3, 0, 0) and (4, 0, 0), so the Jacobian has rank 1
// while the residuals are -7 and -11. A solver has to cope with dependent constraints on its very
// first step.
struct HS61 {
  template <class T> static T f(const T *x) {
    return 4 * sq(x[0]) + 2 * sq(x[1]) + 2 * sq(x[2]) - 33 * x[0] + 16 * x[1] - 24 * x[2];
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = 3 * x[0] - 2 * sq(x[1]) - 7;
    c[1] = 4 * x[0] - sq(x[2]) - 11;
  }
  static void describe(TestProblem &p) {
    base(p, "HS61", E, 3, 2);
    rows(p, "EE");
    p.x0.assign(3, 0);
    optimum(p, -143.6461422, {5.326770157, -2.118998639, 3.210464239});
  }
};

// The objective is concave along each coordinate axis, and it is the sphere that keeps the problem
// bounded. At the start the residuals are 2 and -13; the zero lower bounds are inactive at the
// solution.
struct HS63 {
  template <class T> static T f(const T *x) {
    return 1000 - sq(x[0]) - 2 * sq(x[1]) - sq(x[2]) - x[0] * x[1] - x[0] * x[2];
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = 8 * x[0] + 14 * x[1] + 7 * x[2] - 56;
    c[1] = sq(x[0]) + sq(x[1]) + sq(x[2]) - 25;
  }
  static void describe(TestProblem &p) {
    base(p, "HS63", E, 3, 2);
    rows(p, "EE");
    p.x0.assign(3, 2);
    p.xl.assign(3, 0);
    optimum(p, 961.7151721, {3.512118414, 0.2169881741, 3.552174034});
  }
};

// The rows of HS46 with other constants, and its objective plus (x1 - 1)^2. The point of ones is
// no longer feasible, so f* is positive.
struct HS77 {
  template <class T> static T f(const T *x) {
    return sq(x[0] - 1) + sq(x[0] - x[1]) + sq(x[2] - 1) + sq(sq(x[3] - 1)) + cube(sq(x[4] - 1));
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = sq(x[0]) * x[3] + sin(x[3] - x[4]) - 2 * sqrt(2.0);
    c[1] = x[1] + sq(sq(x[2])) * sq(x[3]) - 8 - sqrt(2.0);
  }
  static void describe(TestProblem &p) {
    base(p, "HS77", E, 5, 2);
    rows(p, "EE");
    p.x0.assign(5, 2);
    optimum(p, 0.24150513, {1.16617218971, 1.1821113888, 1.38025704315, 1.50603627362, 0.610920196043});
  }
};

// Shared by HS78, HS80 and HS81. Since their feasible sets differ only by bounds that are inactive
// at the solution, the three can share one stored minimiser; a change here affects all of them.
template <class T>
void hs78Constraints(const T *x, T *c) {
  c[0] = sq(x[0]) + sq(x[1]) + sq(x[2]) + sq(x[3]) + sq(x[4]) - 10;
  c[1] = x[1] * x[2] - 5 * x[3] * x[4];
  c[2] = cube(x[0]) + cube(x[1]) + 1;
}

// Given to seven digits, so the residuals of the rows at this point are small but not zero: a
// check against it needs a tolerance to match.
const std::vector<double> kHS78XStar = {-1.717143, 1.595709, 1.827247, -0.7636413, -0.7636450};

struct HS78 {
  template <class T> static T f(const T *x) { return x[0] * x[1] * x[2] * x[3] * x[4]; }
  template <class T> static void c(const T *x, T *c) { hs78Constraints(x, c); }
  static void describe(TestProblem &p) {
    base(p, "HS78", E, 5, 3);
    rows(p, "EEE");
    p.x0 = {-2, 1.5, 2, -1, -1};
    optimum(p, -2.91970041, kHS78XStar);
  }
};

// The rows of HS47 with other constants; the objective swaps the cubic term for a square and adds
// (x1 - 1)^2, which makes it a sum of nonnegative terms.
struct HS79 {
  template <class T> static T f(const T *x) {
    return sq(x[0] - 1) + sq(x[0] - x[1]) + sq(x[1] - x[2]) + sq(sq(x[2] - x[3])) + sq(sq(x[3] - x[4]));
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] + sq(x[1]) + cube(x[2]) - 2 - 3 * sqrt(2.0);
    c[1] = x[1] - sq(x[2]) + x[3] + 2 - 2 * sqrt(2.0);
    c[2] = x[0] * x[4] - 2;
  }
  static void describe(TestProblem &p) {
    base(p, "HS79", E, 5, 3);
    rows(p, "EEE");
    p.x0.assign(5, 2);
    optimum(p, 0.0787768209, {1.19112745631, 1.36260316496, 1.47281793151, 1.63501661917, 1.67908143617});
  }
};

// Sets the start point as well as the bounds. It differs from the start of HS78 only in x2, which
// is 2 instead of 1.5.
void hs80Bounds(TestProblem &p) {
  p.xl = {-2.3, -2.3, -3.2, -3.2, -3.2};
  p.xu = {2.3, 2.3, 3.2, 3.2, 3.2};
  p.x0 = {-2, 2, 2, -1, -1};
}

// The exponential is increasing, so the minimiser is that of HS78 and f* = exp(-2.91970041) =
// 0.05394985.
struct HS80 {
  template <class T> static T f(const T *x) { return exp(x[0] * x[1] * x[2] * x[3] * x[4]); }
  template <class T> static void c(const T *x, T *c) { hs78Constraints(x, c); }
  static void describe(TestProblem &p) {
    base(p, "HS80", E, 5, 3);
    rows(p, "EEE");
    hs80Bounds(p);
    optimum(p, 0.0539498478, kHS78XStar);
  }
};

// The subtracted term is half the square of the third row, so it vanishes on the feasible set and
// leaves the minimiser and f* of HS80 unchanged. Away from feasibility it lowers f, so f alone can
// look better than f* at an infeasible point.
struct HS81 {
  template <class T> static T f(const T *x) {
    return exp(x[0] * x[1] * x[2] * x[3] * x[4]) - 0.5 * sq(cube(x[0]) + cube(x[1]) + 1);
  }
  template <class T> static void c(const T *x, T *c) { hs78Constraints(x, c); }
  static void describe(TestProblem &p) {
    base(p, "HS81", E, 5, 3);
    rows(p, "EEE");
    hs80Bounds(p);
    optimum(p, 0.0539498478, kHS78XStar);
  }
};

// ---------------------------------------------------------------------------------------------
// Inequality constraints (some with equalities as well)

struct HS10 {
  // At (0, 1) the constraint is active with gradient (2, -2), and the objective gradient (1, -1)
  // is half of it, so the multiplier is 1/2. The start (-10, 10) violates the constraint by 599.
  template <class T> static T f(const T *x) { return x[0] - x[1]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = -3 * sq(x[0]) + 2 * x[0] * x[1] - sq(x[1]) + 1;
  }
  static void describe(TestProblem &p) {
    base(p, "HS10", I, 2, 1);
    rows(p, "G");
    p.x0 = {-10, 10};
    optimum(p, -1.0, {0, 1});
  }
};

struct HS11 {
  template <class T> static T f(const T *x) { return sq(x[0] - 5) + sq(x[1]) - 25; }
  template <class T> static void c(const T *x, T *c) { c[0] = -sq(x[0]) + x[1]; }
  static void describe(TestProblem &p) {
    base(p, "HS11", I, 2, 1);
    rows(p, "G");
    p.x0 = {4.9, 0.1};
    // x1 is the real root of 2 x1^3 + x1 - 5 = 0 (Cardano), x2 = x1^2.
    const double q = 1.25, r = sqrt(q * q + 0.5 * 0.5 * 0.5 / 27);
    // The cubic in the form x^3 + x/2 - 5/2 = 0 gives r = 1.25185, so q - r is slightly negative.
    // cbrt accepts that, where pow with the exponent 1/3 would return NaN. The sum is about
    // 1.35755 - 0.12277 = 1.23477.
    const double x1 = cbrt(q + r) + cbrt(q - r);
    optimum(p, -8.498464223, {x1, x1 * x1});
  }
};

// The ellipse is active at (2, 3): 25 - 16 - 9 = 0, and f = 2 + 9 - 6 - 14 - 21 = -30.
struct HS12 {
  template <class T> static T f(const T *x) {
    return 0.5 * sq(x[0]) + sq(x[1]) - x[0] * x[1] - 7 * x[0] - 7 * x[1];
  }
  template <class T> static void c(const T *x, T *c) { c[0] = 25 - 4 * sq(x[0]) - sq(x[1]); }
  static void describe(TestProblem &p) {
    base(p, "HS12", I, 2, 1);
    rows(p, "G");
    p.x0 = {0, 0};
    optimum(p, -30.0, {2, 3});
  }
};

// Both rows hold with equality at the solution: x1 = 2 x2 - 1 is put into the ellipse, and its
// root with positive x2 gives the sqrt(7) terms. f* is about 1.3935.
struct HS14 {
  template <class T> static T f(const T *x) { return sq(x[0] - 2) + sq(x[1] - 1); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = -0.25 * sq(x[0]) - sq(x[1]) + 1;
    c[1] = x[0] - 2 * x[1] + 1;
  }
  static void describe(TestProblem &p) {
    base(p, "HS14", I, 2, 2);
    rows(p, "GE");
    p.x0 = {2, 2};
    const double s7 = sqrt(7.0);
    optimum(p, 9 - 23 * s7 / 8, {0.5 * (s7 - 1), 0.25 * (s7 + 1)});
  }
};

// With x1 at its upper bound 0.5, the row x1 x2 >= 1 forces x2 = 2, so f = 100 * 1.75^2 + 0.25 =
// 306.5.
struct HS15 {
  template <class T> static T f(const T *x) { return rosenbrock(x); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] * x[1] - 1;
    c[1] = x[0] + sq(x[1]);
  }
  static void describe(TestProblem &p) {
    base(p, "HS15", I, 2, 2);
    rows(p, "GG");
    p.x0 = {-2, 1};
    p.xu = {0.5, kInf};
    optimum(p, 306.5, {0.5, 2});
  }
};

// Only the bound x1 <= 0.5 is active at the solution. With x2 = x1^2 = 0.25 the large term
// vanishes and (1 - 0.5)^2 remains.
struct HS16 {
  template <class T> static T f(const T *x) { return rosenbrock(x); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] + sq(x[1]);
    c[1] = sq(x[0]) + x[1];
  }
  static void describe(TestProblem &p) {
    base(p, "HS16", I, 2, 2);
    rows(p, "GG");
    p.x0 = {-2, 1};
    p.xl = {-0.5, -kInf};
    p.xu = {0.5, 1};
    optimum(p, 0.25, {0.5, 0.25});
  }
};

// The bounds of HS16 with both variables' parabolas turned round: x2^2 >= x1 and x1^2 >= x2. Both
// rows are active at (0, 0), but the objective gradient (-2, 0) needs only the first, with
// multiplier 2. The second has a zero multiplier, so strict complementarity does not hold.
struct HS17 {
  template <class T> static T f(const T *x) { return rosenbrock(x); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = sq(x[1]) - x[0];
    c[1] = sq(x[0]) - x[1];
  }
  static void describe(TestProblem &p) {
    base(p, "HS17", I, 2, 2);
    rows(p, "GG");
    p.x0 = {-2, 1};
    p.xl = {-0.5, -kInf};
    p.xu = {0.5, 1};
    optimum(p, 1.0, {0, 0});
  }
};

// Since 0.01 x1^2 + x2^2 >= 0.2 x1 x2 and x1 x2 >= 25, f is at least 5. Equality needs x1 = 10 x2,
// which gives sqrt(250) and sqrt(2.5); the second row is inactive there.
struct HS18 {
  template <class T> static T f(const T *x) { return 0.01 * sq(x[0]) + sq(x[1]); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] * x[1] - 25;
    c[1] = sq(x[0]) + sq(x[1]) - 25;
  }
  static void describe(TestProblem &p) {
    base(p, "HS18", I, 2, 2);
    rows(p, "GG");
    p.x0 = {2, 2};
    p.xl = {2, 0};
    p.xu = {50, 50};
    optimum(p, 5.0, {sqrt(250.0), sqrt(2.5)});
  }
};

struct HS19 {
  template <class T> static T f(const T *x) { return cube(x[0] - 10) + cube(x[1] - 20); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = sq(x[0] - 5) + sq(x[1] - 5) - 100;
    c[1] = -sq(x[1] - 5) - sq(x[0] - 6) + 82.81;
  }
  static void describe(TestProblem &p) {
    base(p, "HS19", I, 2, 2);
    rows(p, "GG");
    p.x0 = {20.1, 5.84};
    p.xl = {13, 0};
    p.xu = {100, 100};
    // Both circles are active: x1 = 14.095 from their difference, x2 below 5 on the first.
    optimum(p, -6961.81381, {14.095, 5 - sqrt(100 - 9.095 * 9.095)});
  }
};

// The rows of HS16 plus the outside of the unit circle, without the upper bound on x2. The circle
// and x1 <= 0.5 are active, hence x2 = sqrt(1 - 0.25).
struct HS20 {
  template <class T> static T f(const T *x) { return rosenbrock(x); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] + sq(x[1]);
    c[1] = sq(x[0]) + x[1];
    c[2] = sq(x[0]) + sq(x[1]) - 1;
  }
  static void describe(TestProblem &p) {
    base(p, "HS20", I, 2, 3);
    rows(p, "GGG");
    p.x0 = {-2, 1};
    p.xl = {-0.5, -kInf};
    p.xu = {0.5, kInf};
    optimum(p, 81.5 - 25 * sqrt(3.0), {0.5, 0.5 * sqrt(3.0)});
  }
};

// The row is inactive at (2, 0), where it equals 10; the lower bound on x1 decides the solution.
// The start has x1 = -1, below that bound of 2.
struct HS21 {
  template <class T> static T f(const T *x) { return 0.01 * sq(x[0]) + sq(x[1]) - 100; }
  template <class T> static void c(const T *x, T *c) { c[0] = 10 * x[0] - x[1] - 10; }
  static void describe(TestProblem &p) {
    base(p, "HS21", I, 2, 1);
    rows(p, "G");
    p.x0 = {-1, -1};
    p.xl = {2, -50};
    p.xu = {50, 50};
    optimum(p, -99.96, {2, 0});
  }
};

// f is the squared distance to (2, 1), which both rows exclude. They are both active at the
// nearest feasible point (1, 1).
struct HS22 {
  template <class T> static T f(const T *x) { return sq(x[0] - 2) + sq(x[1] - 1); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = -x[0] - x[1] + 2;
    c[1] = -sq(x[0]) + x[1];
  }
  static void describe(TestProblem &p) {
    base(p, "HS22", I, 2, 2);
    rows(p, "GG");
    p.x0 = {2, 2};
    optimum(p, 1.0, {1, 1});
  }
};

// At (1, 1) only the last two rows are active; the first three each have the value 1 there. All
// five have to be kept so that the solver finds the active pair itself.
struct HS23 {
  template <class T> static T f(const T *x) { return sq(x[0]) + sq(x[1]); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] + x[1] - 1;
    c[1] = sq(x[0]) + sq(x[1]) - 1;
    c[2] = 9 * sq(x[0]) + sq(x[1]) - 9;
    c[3] = sq(x[0]) - x[1];
    c[4] = sq(x[1]) - x[0];
  }
  static void describe(TestProblem &p) {
    base(p, "HS23", I, 2, 5);
    rows(p, "GGGGG");
    p.x0 = {3, 1};
    p.xl = {-50, -50};
    p.xu = {50, 50};
    optimum(p, 2.0, {1, 1});
  }
};

// The feasible triangle is bounded by the first and last rows and x2 >= 0, and its corner (3,
// sqrt(3)) is the solution: f = -9 * 3 sqrt(3) / (27 sqrt(3)) = -1.
struct HS24 {
  template <class T> static T f(const T *x) { return (sq(x[0] - 3) - 9) * cube(x[1]) / (27 * sqrt(3.0)); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] / sqrt(3.0) - x[1];
    c[1] = x[0] + sqrt(3.0) * x[1];
    c[2] = -x[0] - sqrt(3.0) * x[1] + 6;
  }
  static void describe(TestProblem &p) {
    base(p, "HS24", I, 2, 3);
    rows(p, "GGG");
    p.x0 = {1, 0.5};
    p.xl = {0, 0};
    optimum(p, -1.0, {3, sqrt(3.0)});
  }
};

// At the solution each of the three squared terms takes 16 of the 48. Changing the signs of any
// two variables leaves f and the row unchanged, so there are four minimisers; the stored one is
// the all-positive one, on the side of the start.
struct HS29 {
  template <class T> static T f(const T *x) { return -x[0] * x[1] * x[2]; }
  template <class T> static void c(const T *x, T *c) { c[0] = -sq(x[0]) - 2 * sq(x[1]) - 4 * sq(x[2]) + 48; }
  static void describe(TestProblem &p) {
    base(p, "HS29", I, 3, 1);
    rows(p, "G");
    p.x0 = {1, 1, 1};
    optimum(p, -16 * sqrt(2.0), {4, 2 * sqrt(2.0), 2});
  }
};

// The bound x1 >= 1 already implies the row. Both are active at (1, 0, 0) with parallel gradients,
// so the multipliers are not unique and only a combination of them is determined.
struct HS30 {
  template <class T> static T f(const T *x) { return sq(x[0]) + sq(x[1]) + sq(x[2]); }
  template <class T> static void c(const T *x, T *c) { c[0] = sq(x[0]) + sq(x[1]) - 1; }
  static void describe(TestProblem &p) {
    base(p, "HS30", I, 3, 1);
    rows(p, "G");
    p.x0 = {1, 1, 1};
    p.xl = {1, -10, -10};
    p.xu = {10, 10, 10};
    optimum(p, 1.0, {1, 0, 0});
  }
};

// 9 x1^2 + x2^2 >= 6 x1 x2 >= 6, with equality at x2 = 3 x1 and x1 x2 = 1, which gives x1 = 1 /
// sqrt(3).
struct HS31 {
  template <class T> static T f(const T *x) { return 9 * sq(x[0]) + sq(x[1]) + 9 * sq(x[2]); }
  template <class T> static void c(const T *x, T *c) { c[0] = x[0] * x[1] - 1; }
  static void describe(TestProblem &p) {
    base(p, "HS31", I, 3, 1);
    rows(p, "G");
    p.x0 = {1, 1, 1};
    p.xl = {-10, 1, -10};
    p.xu = {10, 10, 1};
    optimum(p, 6.0, {1 / sqrt(3.0), sqrt(3.0), 0});
  }
};

// On the equality the first square is (1 + 2 x2)^2, so with x2 >= 0 f is at least 1, reached at x1
// = x2 = 0. The start is feasible.
struct HS32 {
  template <class T> static T f(const T *x) { return sq(x[0] + 3 * x[1] + x[2]) + 4 * sq(x[0] - x[1]); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = 6 * x[1] + 4 * x[2] - cube(x[0]) - 3;
    c[1] = 1 - x[0] - x[1] - x[2];
  }
  static void describe(TestProblem &p) {
    base(p, "HS32", I, 3, 2);
    rows(p, "GE");
    p.x0 = {0.1, 0.7, 0.2};
    p.xl.assign(3, 0);
    optimum(p, 1.0, {0, 0, 1});
  }
};

// Both rows are active, giving x2 = x3 = sqrt(2), and x1 stays at its lower bound because the
// cubic has slope 11 at 0. There it equals -6.
struct HS33 {
  template <class T> static T f(const T *x) { return (x[0] - 1) * (x[0] - 2) * (x[0] - 3) + x[2]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = sq(x[2]) - sq(x[1]) - sq(x[0]);
    c[1] = sq(x[0]) + sq(x[1]) + sq(x[2]) - 4;
  }
  static void describe(TestProblem &p) {
    base(p, "HS33", I, 3, 2);
    rows(p, "GG");
    p.x0 = {0, 0, 3};
    p.xl = {0, 0, 0};
    p.xu = {kInf, kInf, 5};
    optimum(p, sqrt(2.0) - 6, {0, sqrt(2.0), sqrt(2.0)});
  }
};

// The limits chain: x3 = 10 allows x2 = ln(10), which allows x1 = ln(ln(10)), about 0.834. Both
// rows and the upper bound on x3 are active.
struct HS34 {
  template <class T> static T f(const T *x) { return -x[0]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[1] - exp(x[0]);
    c[1] = x[2] - exp(x[1]);
  }
  static void describe(TestProblem &p) {
    base(p, "HS34", I, 3, 2);
    rows(p, "GG");
    p.x0 = {0, 1.05, 2.9};
    p.xl = {0, 0, 0};
    p.xu = {100, 100, 10};
    optimum(p, -log(log(10.0)), {log(log(10.0)), log(10.0), 10});
  }
};

// The single row is active at the solution: 12/9 + 7/9 + 8/9 = 3.
struct HS35 {
  template <class T> static T f(const T *x) {
    return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * sq(x[0]) + 2 * sq(x[1]) + sq(x[2]) + 2 * x[0] * x[1] +
           2 * x[0] * x[2];
  }
  template <class T> static void c(const T *x, T *c) { c[0] = 3 - x[0] - x[1] - 2 * x[2]; }
  static void describe(TestProblem &p) {
    base(p, "HS35", I, 3, 1);
    rows(p, "G");
    p.x0 = {0.5, 0.5, 0.5};
    p.xl.assign(3, 0);
    optimum(p, 1.0 / 9, {4.0 / 3, 7.0 / 9, 4.0 / 9});
  }
};

// x1 and x2 sit at their upper bounds 20 and 11, and the active row leaves 2 x3 = 72 - 20 - 22 =
// 30 for the third.
struct HS36 {
  template <class T> static T f(const T *x) { return -x[0] * x[1] * x[2]; }
  template <class T> static void c(const T *x, T *c) { c[0] = 72 - x[0] - 2 * x[1] - 2 * x[2]; }
  static void describe(TestProblem &p) {
    base(p, "HS36", I, 3, 1);
    rows(p, "G");
    p.x0 = {10, 10, 10};
    p.xl.assign(3, 0);
    p.xu = {20, 11, 42};
    optimum(p, -3300.0, {20, 11, 15});
  }
};

// The two rows bound the same sum from both sides, 0 <= x1 + 2 x2 + 2 x3 <= 72, so their gradients
// are opposite but never active together. At the solution each of the three parts is 24.
struct HS37 {
  template <class T> static T f(const T *x) { return -x[0] * x[1] * x[2]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = 72 - x[0] - 2 * x[1] - 2 * x[2];
    c[1] = x[0] + 2 * x[1] + 2 * x[2];
  }
  static void describe(TestProblem &p) {
    base(p, "HS37", I, 3, 2);
    rows(p, "GG");
    p.x0 = {10, 10, 10};
    p.xl.assign(3, 0);
    p.xu.assign(3, 42);
    optimum(p, -3456.0, {24, 12, 12});
  }
};

// The first and third rows are active at (0, 1, 2, -1), while the second has the value 1 there.
struct HS43 {
  template <class T> static T f(const T *x) {
    return sq(x[0]) + sq(x[1]) + 2 * sq(x[2]) + sq(x[3]) - 5 * x[0] - 5 * x[1] - 21 * x[2] + 7 * x[3];
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = 8 - sq(x[0]) - sq(x[1]) - sq(x[2]) - sq(x[3]) - x[0] + x[1] - x[2] + x[3];
    c[1] = 10 - sq(x[0]) - 2 * sq(x[1]) - sq(x[2]) - 2 * sq(x[3]) + x[0] + x[3];
    c[2] = 5 - 2 * sq(x[0]) - sq(x[1]) - sq(x[2]) - 2 * x[0] + x[1] + x[3];
  }
  static void describe(TestProblem &p) {
    base(p, "HS43", I, 4, 3);
    rows(p, "GGG");
    p.x0.assign(4, 0);
    optimum(p, -44.0, {0, 1, 2, -1});
  }
};

// The objective equals x1 - x2 - x3 - (x1 - x2)(x3 - x4), which is indefinite, so other vertices
// can be local minimisers. At (0, 3, 0, 4) it is -3 - 12 = -15, with the third and fifth rows
// active.
struct HS44 {
  template <class T> static T f(const T *x) {
    return x[0] - x[1] - x[2] - x[0] * x[2] + x[0] * x[3] + x[1] * x[2] - x[1] * x[3];
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = 8 - x[0] - 2 * x[1];
    c[1] = 12 - 4 * x[0] - x[1];
    c[2] = 12 - 3 * x[0] - 4 * x[1];
    c[3] = 8 - 2 * x[2] - x[3];
    c[4] = 8 - x[2] - 2 * x[3];
    c[5] = 5 - x[2] - x[3];
  }
  static void describe(TestProblem &p) {
    base(p, "HS44", I, 4, 6);
    rows(p, "GGGGGG");
    p.x0.assign(4, 0);
    p.xl.assign(4, 0);
    optimum(p, -15.0, {0, 3, 0, 4});
  }
};

// Objective and row divide by each variable, so the lower bound 1e-5 keeps the iterates away from
// the pole at zero. At the start the row is 1 - 4 - 32 - 120 = -155.
struct HS64 {
  template <class T> static T f(const T *x) {
    return 5 * x[0] + 50000 / x[0] + 20 * x[1] + 72000 / x[1] + 10 * x[2] + 144000 / x[2];
  }
  template <class T> static void c(const T *x, T *c) { c[0] = 1 - 4 / x[0] - 32 / x[1] - 120 / x[2]; }
  static void describe(TestProblem &p) {
    base(p, "HS64", I, 3, 1);
    rows(p, "G");
    p.x0 = {1, 1, 1};
    p.xl.assign(3, 1e-5);
    optimum(p, 6299.842428, {108.7347175, 85.12613942, 204.3247078});
  }
};

// f and the row are symmetric in x1 and x2, and so is the solution; the start (-5, 5, 0) is not,
// and lies outside the bounds of -4.5 and 4.5.
struct HS65 {
  template <class T> static T f(const T *x) {
    return sq(x[0] - x[1]) + sq(x[0] + x[1] - 10) / 9 + sq(x[2] - 5);
  }
  template <class T> static void c(const T *x, T *c) { c[0] = 48 - sq(x[0]) - sq(x[1]) - sq(x[2]); }
  static void describe(TestProblem &p) {
    base(p, "HS65", I, 3, 1);
    rows(p, "G");
    p.x0 = {-5, 5, 0};
    p.xl = {-4.5, -4.5, -5};
    p.xu = {4.5, 4.5, 5};
    optimum(p, 0.9535288567, {3.650461821, 3.650461821, 4.6204170507});
  }
};

// The rows, bounds and start of HS34 with a cost on x3. It stops x3 at 3.327, well below its bound
// 10, while both rows stay active.
struct HS66 {
  template <class T> static T f(const T *x) { return 0.2 * x[2] - 0.8 * x[0]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[1] - exp(x[0]);
    c[1] = x[2] - exp(x[1]);
  }
  static void describe(TestProblem &p) {
    base(p, "HS66", I, 3, 2);
    rows(p, "GG");
    p.x0 = {0, 1.05, 2.9};
    p.xl = {0, 0, 0};
    p.xu = {100, 100, 10};
    optimum(p, 0.5181632741, {0.1841264879, 1.202167873, 3.327322322});
  }
};

// Every component of the start lies on a bound. The inequality holds there with equality, 1 * 5 *
// 5 * 1 = 25, while the sum of squares is 12 too large. At the solution only x1 is at a bound.
struct HS71 {
  template <class T> static T f(const T *x) { return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = x[0] * x[1] * x[2] * x[3] - 25;
    c[1] = sq(x[0]) + sq(x[1]) + sq(x[2]) + sq(x[3]) - 40;
  }
  static void describe(TestProblem &p) {
    base(p, "HS71", I, 4, 2);
    rows(p, "GE");
    p.x0 = {1, 5, 5, 1};
    p.xl.assign(4, 1);
    p.xu.assign(4, 5);
    optimum(p, 17.0140173, {1, 4.742999637, 3.821149984, 1.379408291});
  }
};

// The first row is active, (3 + 46 + 6) / 11 = 5, and x3 sits at its lower bound 0.
struct HS76 {
  template <class T> static T f(const T *x) {
    return sq(x[0]) + 0.5 * sq(x[1]) + sq(x[2]) + 0.5 * sq(x[3]) - x[0] * x[2] + x[2] * x[3] - x[0] - 3 * x[1] +
           x[2] - x[3];
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = 5 - x[0] - 2 * x[1] - x[2] - x[3];
    c[1] = 4 - 3 * x[0] - x[1] - 2 * x[2] + x[3];
    c[2] = x[1] + 4 * x[2] - 1.5;
  }
  static void describe(TestProblem &p) {
    base(p, "HS76", I, 4, 3);
    rows(p, "GGG");
    p.x0.assign(4, 0.5);
    p.xl.assign(4, 0);
    optimum(p, -103.0 / 22, {3.0 / 11, 23.0 / 11, 0, 6.0 / 11});
  }
};

// The first and last rows are active at the solution. The start is strictly feasible, with the row
// values 13, 265, 171 and 4.
struct HS100 {
  template <class T> static T f(const T *x) {
    return sq(x[0] - 10) + 5 * sq(x[1] - 12) + sq(sq(x[2])) + 3 * sq(x[3] - 11) + 10 * cube(sq(x[4])) +
           7 * sq(x[5]) + sq(sq(x[6])) - 4 * x[5] * x[6] - 10 * x[5] - 8 * x[6];
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = 127 - 2 * sq(x[0]) - 3 * sq(sq(x[1])) - x[2] - 4 * sq(x[3]) - 5 * x[4];
    c[1] = 282 - 7 * x[0] - 3 * x[1] - 10 * sq(x[2]) - x[3] + x[4];
    c[2] = 196 - 23 * x[0] - sq(x[1]) - 6 * sq(x[5]) + 8 * x[6];
    c[3] = -4 * sq(x[0]) - sq(x[1]) + 3 * x[0] * x[1] - 2 * sq(x[2]) - 5 * x[5] + 11 * x[6];
  }
  static void describe(TestProblem &p) {
    base(p, "HS100", I, 7, 4);
    rows(p, "GGGG");
    p.x0 = {1, 2, 0, 4, 0, 1, 1};
    optimum(p, 680.6300573,
            {2.33049937288, 1.9513723729, -0.477541392389, 4.36572623366, -0.624486970527, 1.03813101861,
             1.59422671161});
  }
};

// A separate function because HS104 uses it twice, as the objective and as its fifth row; the two
// have to stay identical.
template <class T>
T hs104Objective(const T *x) {
  return 0.4 * pow(x[0], 0.67) * pow(x[6], -0.67) + 0.4 * pow(x[1], 0.67) * pow(x[7], -0.67) + 10 - x[0] - x[1];
}

struct HS104 {
  template <class T> static T f(const T *x) { return hs104Objective(x); }
  template <class T> static void c(const T *x, T *c) {
    c[0] = 1 - 0.0588 * x[4] * x[6] - 0.1 * x[0];
    c[1] = 1 - 0.0588 * x[5] * x[7] - 0.1 * x[0] - 0.1 * x[1];
    // The negative and fractional powers need positive arguments, which the lower bound 0.1 on
    // each variable provides.
    c[2] = 1 - 4 * x[2] / x[4] - 2 * pow(x[2], -0.71) / x[4] - 0.0588 * pow(x[2], -1.3) * x[6];
    c[3] = 1 - 4 * x[3] / x[5] - 2 * pow(x[3], -0.71) / x[5] - 0.0588 * pow(x[3], -1.3) * x[7];
    c[4] = hs104Objective(x);
  }
  static void describe(TestProblem &p) {
    base(p, "HS104", I, 8, 5);
    rows(p, "GGGGG");
    // Has to come after rows(), which would reset this row to 0 and kInf. At f* = 3.95 the range
    // is inactive.
    p.cl[4] = 0.1;  // 0.1 <= f(x) <= 4.2
    p.cu[4] = 4.2;
    p.x0 = {6, 3, 0.4, 0.2, 6, 6, 1, 0.5};
    p.xl.assign(8, 0.1);
    p.xu.assign(8, 10);
    optimum(p, 3.9511634396,
            {6.465114, 2.232709, 0.6673975, 0.5957564, 5.932676, 5.527235, 1.013322, 0.4006682});
  }
};

// The constant terms of the badly scaled constraints are part of their bounds.
struct HS106 {
  template <class T> static T f(const T *x) { return x[0] + x[1] + x[2]; }
  template <class T> static void c(const T *x, T *c) {
    c[0] = 1 - 0.0025 * (x[3] + x[5]);
    c[1] = 1 - 0.0025 * (x[4] + x[6] - x[3]);
    c[2] = 1 - 0.01 * (x[7] - x[4]);
    // The last three rows have terms in the hundreds of thousands, while the first three are of
    // order one. This spread is what makes the problem badly scaled.
    c[3] = x[0] * x[5] - 833.33252 * x[3] - 100 * x[0];  // >= -83333.333
    c[4] = x[1] * x[6] - 1250 * x[4] - x[1] * x[3] + 1250 * x[3];
    c[5] = x[2] * x[7] - x[2] * x[4] + 2500 * x[4];  // >= 1250000
  }
  static void describe(TestProblem &p) {
    base(p, "HS106", I, 8, 6);
    rows(p, "GGGGGG");
    // These replace the zeros set by rows(). The fifth row has no constant term, so its bound
    // stays 0.
    p.cl[3] = -83333.333;
    p.cl[5] = 1250000;
    p.x0 = {5000, 5000, 5000, 200, 350, 150, 225, 425};
    p.xl = {100, 1000, 1000, 10, 10, 10, 10, 10};
    p.xu = {10000, 10000, 10000, 1000, 1000, 1000, 1000, 1000};
    // The collection prints f* = 7049.330923 at (579.3167, 1359.943, 5110.071, 182.0174, 295.5985,
    // 217.9799, 286.4162, 395.5979), which is not stationary (Lagrangian gradient ~1e-1 with all six
    // constraints active). Newton on the KKT conditions from there gives the accurate optimum
    // 7049.24802053 reported in later literature.
    optimum(p, 7049.24802053,
            {579.306684425, 1359.97066805, 5109.97066805, 182.017699581, 295.601173278, 217.982300419,
             286.416526303, 395.601173278});
  }
};

// The objective is convex, the first three rows are linear and the others concave, so the feasible
// set is convex and a KKT point is a global minimiser.
struct HS113 {
  template <class T> static T f(const T *x) {
    return sq(x[0]) + sq(x[1]) + x[0] * x[1] - 14 * x[0] - 16 * x[1] + sq(x[2] - 10) + 4 * sq(x[3] - 5) +
           sq(x[4] - 3) + 2 * sq(x[5] - 1) + 5 * sq(x[6]) + 7 * sq(x[7] - 11) + 2 * sq(x[8] - 10) +
           sq(x[9] - 7) + 45;
  }
  template <class T> static void c(const T *x, T *c) {
    c[0] = 105 - 4 * x[0] - 5 * x[1] + 3 * x[6] - 9 * x[7];
    c[1] = -10 * x[0] + 8 * x[1] + 17 * x[6] - 2 * x[7];
    c[2] = 8 * x[0] - 2 * x[1] - 5 * x[8] + 2 * x[9] + 12;
    c[3] = -3 * sq(x[0] - 2) - 4 * sq(x[1] - 3) - 2 * sq(x[2]) + 7 * x[3] + 120;
    c[4] = -5 * sq(x[0]) - 8 * x[1] - sq(x[2] - 6) + 2 * x[3] + 40;
    c[5] = -0.5 * sq(x[0] - 8) - 2 * sq(x[1] - 4) - 3 * sq(x[4]) + x[5] + 30;
    c[6] = -sq(x[0]) - 2 * sq(x[1] - 2) + 2 * x[0] * x[1] - 14 * x[4] + 6 * x[5];
    c[7] = 3 * x[0] - 6 * x[1] - 12 * sq(x[8] - 8) + 7 * x[9];
  }
  static void describe(TestProblem &p) {
    base(p, "HS113", I, 10, 8);
    rows(p, "GGGGGGGG");
    p.x0 = {2, 3, 5, 5, 1, 2, 7, 3, 6, 10};
    optimum(p, 24.3062091,
            {2.17199637126, 2.3636829737, 8.77392573848, 5.09598448795, 0.990654764964, 1.43057397894,
             1.32164420816, 9.82872580789, 8.2800916701, 8.37592666392});
  }
};

// Ramp constraints as ranges (the collection lists each range as two inequalities).
struct HS118 {
  template <class T> static T f(const T *x) {
    T s = T(0.0);
    for (int k = 0; k < 5; ++k) {
      // The 15 variables are five periods of three values each; period k occupies x[3k] to x[3k +
      // 2].
      const T &a = x[3 * k], &b = x[3 * k + 1], &d = x[3 * k + 2];
      s = s + 2.3 * a + 0.0001 * sq(a) + 1.7 * b + 0.0001 * sq(b) + 2.2 * d + 0.00015 * sq(d);
    }
    return s;
  }
  template <class T> static void c(const T *x, T *c) {
    int r = 0;
    // The order of the rows has to match the bounds in describe(): first 4 * 3 = 12 changes
    // between successive periods, then the five period sums, 17 in all.
    for (int j = 1; j <= 4; ++j)
      for (int t = 0; t < 3; ++t) c[r++] = x[3 * j + t] - x[3 * j + t - 3];
    for (int k = 0; k < 5; ++k) c[r++] = x[3 * k] + x[3 * k + 1] + x[3 * k + 2];
  }
  static void describe(TestProblem &p) {
    base(p, "HS118", I, 15, 17);
    // The bounds are written by hand since ranges have no letter in rows(). Its length check
    // therefore does not run here, and the entries must add up to m = 17.
    p.cl.clear();
    p.cu.clear();
    for (int j = 1; j <= 4; ++j) {
      p.cl.insert(p.cl.end(), {-7, -7, -7});
      p.cu.insert(p.cu.end(), {6, 7, 6});
    }
    // One lower limit for each period sum. At the optimum the second sum is 1 + 56 + 0 = 57
    // against 50, while the other four meet their limits exactly.
    for (double demand : {60, 50, 70, 85, 100}) {
      p.cl.push_back(demand);
      p.cu.push_back(kInf);
    }
    p.x0 = {20, 55, 15, 20, 60, 20, 20, 60, 20, 20, 60, 20, 20, 60, 20};
    // The first period has tighter bounds of its own; the loop below appends the common ones for
    // the other four, giving 15 entries.
    p.xl = {8, 43, 3};
    p.xu = {21, 57, 16};
    for (int k = 1; k < 5; ++k) {
      p.xl.insert(p.xl.end(), {0, 0, 0});
      p.xu.insert(p.xu.end(), {90, 120, 60});
    }
    optimum(p, 664.8204500, {8, 49, 3, 1, 56, 0, 1, 63, 6, 3, 70, 12, 5, 77, 18});
  }
};

// A problem struct is reachable by callers only once it is listed here, and this order is the
// order of the returned list. The elements are copied out of the initialiser list, which is
// acceptable because it happens once.
std::vector<TestProblem> makeAll() {
  return {
      Adapter<HS1>::make(),   Adapter<HS2>::make(),   Adapter<HS3>::make(),   Adapter<HS4>::make(),
      Adapter<HS5>::make(),   Adapter<HS6>::make(),   Adapter<HS7>::make(),   Adapter<HS8>::make(),
      Adapter<HS9>::make(),   Adapter<HS10>::make(),  Adapter<HS11>::make(),  Adapter<HS12>::make(),
      Adapter<HS14>::make(),  Adapter<HS15>::make(),  Adapter<HS16>::make(),  Adapter<HS17>::make(),
      Adapter<HS18>::make(),  Adapter<HS19>::make(),  Adapter<HS20>::make(),  Adapter<HS21>::make(),
      Adapter<HS22>::make(),  Adapter<HS23>::make(),  Adapter<HS24>::make(),  Adapter<HS26>::make(),
      Adapter<HS27>::make(),  Adapter<HS28>::make(),  Adapter<HS29>::make(),  Adapter<HS30>::make(),
      Adapter<HS31>::make(),  Adapter<HS32>::make(),  Adapter<HS33>::make(),  Adapter<HS34>::make(),
      Adapter<HS35>::make(),  Adapter<HS36>::make(),  Adapter<HS37>::make(),  Adapter<HS38>::make(),
      Adapter<HS39>::make(),  Adapter<HS40>::make(),  Adapter<HS41>::make(),  Adapter<HS42>::make(),
      Adapter<HS43>::make(),  Adapter<HS44>::make(),  Adapter<HS45>::make(),  Adapter<HS46>::make(),
      Adapter<HS47>::make(),  Adapter<HS48>::make(),  Adapter<HS49>::make(),  Adapter<HS50>::make(),
      Adapter<HS51>::make(),  Adapter<HS52>::make(),  Adapter<HS53>::make(),  Adapter<HS56>::make(),
      Adapter<HS60>::make(),  Adapter<HS61>::make(),  Adapter<HS63>::make(),  Adapter<HS64>::make(),
      Adapter<HS65>::make(),  Adapter<HS66>::make(),  Adapter<HS71>::make(),  Adapter<HS76>::make(),
      Adapter<HS77>::make(),  Adapter<HS78>::make(),  Adapter<HS79>::make(),  Adapter<HS80>::make(),
      Adapter<HS81>::make(),  Adapter<HS100>::make(), Adapter<HS104>::make(), Adapter<HS106>::make(),
      Adapter<HS110>::make(), Adapter<HS113>::make(), Adapter<HS118>::make(),
  };
}

}  // namespace
}  // namespace small

// The list is built on the first call and kept until the program ends, so references into it stay
// valid. If building it throws, for example from rows(), the next call tries again.
const std::vector<TestProblem> &hockSchittkowskiProblems() {
  static const std::vector<TestProblem> problems = small::makeAll();
  return problems;
}

// A linear search for an exact, case-sensitive match such as "HS71". The result refers into the
// shared list, so a test that wants to change a problem has to copy it.
const TestProblem &hockSchittkowski(const std::string &name) {
  for (const TestProblem &p : hockSchittkowskiProblems())
    if (p.name == name) return p;
  // A number the list leaves out, such as "HS13", ends here rather than returning some default
  // problem.
  throw std::out_of_range("no Hock-Schittkowski problem named " + name);
}

}  // namespace qbtest
