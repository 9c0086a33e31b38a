// Problems of the CUTE collection (Bongartz, Conn, Gould and Toint, "CUTE: Constrained and
// unconstrained testing environment", 1995) whose start objective is huge, written from their
// published formulas, start points and optima. Their first derivatives at the start are large
// enough that the solver scales the objective down by several orders of magnitude, which is
// what they are here to exercise.
#include <math.h>

#include <stdexcept>
#include <string>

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

namespace {

// DIXMAANE and DIXMAANI (Dixon and Maany; CUTE), n = 3m, with k = 1 (E) or 2 (I):
//   f = 1 + sum_{i=1}^{n} (i/n)^k x_i^2 + sum_{i=1}^{2m} 0.125 x_i^2 x_{i+m}^4
//         + sum_{i=1}^{m} 0.125 (i/n)^k x_i x_{i+2m}
// (the published parameters alpha = 1, beta = 0, gamma = delta = 0.125, K1 = K4 = k,
// K2 = K3 = 0). Hessian pattern: the diagonal, then (i, i+m) for i < 2m, then (i, i+2m) for
// i < m (0-based).
constexpr double kDixGamma = 0.125, kDixDelta = 0.125;

int dixExponent(const TestProblem &p) { return p.name.compare(0, 8, "DIXMAANI") == 0 ? 2 : 1; }
double dixWeight(int i, int n, int k) {  // ((i + 1) / n)^k for the 0-based i
  const double t = static_cast<double>(i + 1) / n;
  return k == 1 ? t : t * t;
}

double dixObjective(const TestProblem &p, const double *x) {
  const int n = p.n, m = n / 3, k = dixExponent(p);
  double f = 1.0;
  for (int i = 0; i < n; ++i) f += dixWeight(i, n, k) * x[i] * x[i];
  for (int i = 0; i < 2 * m; ++i) {
    const double y2 = x[i + m] * x[i + m];
    f += kDixGamma * x[i] * x[i] * y2 * y2;
  }
  for (int i = 0; i < m; ++i) f += kDixDelta * dixWeight(i, n, k) * x[i] * x[i + 2 * m];
  return f;
}

void dixGradient(const TestProblem &p, const double *x, double *g) {
  const int n = p.n, m = n / 3, k = dixExponent(p);
  for (int i = 0; i < n; ++i) g[i] = 2.0 * dixWeight(i, n, k) * x[i];
  for (int i = 0; i < 2 * m; ++i) {
    const double y = x[i + m], y3 = y * y * y;
    g[i] += 2.0 * kDixGamma * x[i] * y3 * y;
    g[i + m] += 4.0 * kDixGamma * x[i] * x[i] * y3;
  }
  for (int i = 0; i < m; ++i) {
    const double c = kDixDelta * dixWeight(i, n, k);
    g[i] += c * x[i + 2 * m];
    g[i + 2 * m] += c * x[i];
  }
}

void dixHessian(const TestProblem &p, const double *x, double sigma, const double *, double *v) {
  const int n = p.n, m = n / 3, k = dixExponent(p);
  double *diag = v, *nearPair = v + n, *farPair = v + n + 2 * m;
  for (int i = 0; i < n; ++i) diag[i] = 2.0 * dixWeight(i, n, k);
  for (int i = 0; i < 2 * m; ++i) {
    const double w = x[i], y = x[i + m];
    diag[i] += 2.0 * kDixGamma * y * y * y * y;
    diag[i + m] += 12.0 * kDixGamma * w * w * y * y;
    nearPair[i] = 8.0 * kDixGamma * w * y * y * y;
  }
  for (int i = 0; i < m; ++i) farPair[i] = kDixDelta * dixWeight(i, n, k);
  for (int t = 0; t < n + 3 * m; ++t) v[t] *= sigma;
}

void dixNoConstraints(const TestProblem &, const double *, double *) {}
void dixNoJacobian(const TestProblem &, const double *, double *) {}

}  // namespace

TestProblem dixmaan(char variant, int n) {
  if (variant != 'E' && variant != 'I') throw std::invalid_argument("dixmaan: variant E or I");
  if (n < 3 || n % 3 != 0) throw std::invalid_argument("dixmaan needs n = 3m >= 3");
  const int m = n / 3;
  TestProblem p;
  p.name = std::string("DIXMAAN") + variant + std::to_string(n);
  p.cls = ProblemClass::BoundsOnly;
  p.n = n;
  p.m = 0;
  p.xl.assign(n, -kInf);
  p.xu.assign(n, kInf);
  p.x0.assign(n, 2.0);
  // The quadratic part is positive definite (each coupled pair has 0.125^2 c_i^2 < 4 c_i c_{i+2m})
  // and the quartic part nonnegative: the unique minimiser is 0 with f = 1.
  p.hasFStar = true;
  p.fStar = 1.0;
  p.xStar.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    p.hessRows.push_back(i);
    p.hessCols.push_back(i);
  }
  for (int i = 0; i < 2 * m; ++i) {
    p.hessRows.push_back(i);
    p.hessCols.push_back(i + m);
  }
  for (int i = 0; i < m; ++i) {
    p.hessRows.push_back(i);
    p.hessCols.push_back(i + 2 * m);
  }
  p.objective = dixObjective;
  p.gradient = dixGradient;
  p.constraints = dixNoConstraints;
  p.jacobian = dixNoJacobian;
  p.hessian = dixHessian;
  return p;
}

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
