// Scalable problems with hand-written sparse derivatives (n from a few to 10^5 and beyond).
#include <math.h>

#include <stdexcept>

#include "test_problem.h"

namespace qbtest {
namespace {

// ---- Chained Rosenbrock with trigonometric-exponential constraints ---------------------------
// Constraint k couples a = x_k, b = x_{k+1}, d = x_{k+2}. Since
// sin(b - d) sin(b + d) = sin^2 b - sin^2 d, the b-d cross derivative vanishes.

double crObjective(const TestProblem &p, const double *x) {
  double f = 0.0;
  for (int i = 0; i + 1 < p.n; ++i) {
    const double t = x[i] * x[i] - x[i + 1];
    f += 100.0 * t * t + (x[i] - 1.0) * (x[i] - 1.0);
  }
  return f;
}

void crGradient(const TestProblem &p, const double *x, double *g) {
  for (int i = 0; i < p.n; ++i) g[i] = 0.0;
  for (int i = 0; i + 1 < p.n; ++i) {
    const double t = x[i] * x[i] - x[i + 1];
    g[i] += 400.0 * x[i] * t + 2.0 * (x[i] - 1.0);
    g[i + 1] -= 200.0 * t;
  }
}

void crConstraints(const TestProblem &p, const double *x, double *c) {
  for (int k = 0; k < p.m; ++k) {
    const double a = x[k], b = x[k + 1], d = x[k + 2];
    c[k] = 3.0 * b * b * b + 2.0 * d - 5.0 + sin(b - d) * sin(b + d) + 4.0 * b - a * exp(a - b) - 3.0;
  }
}

void crJacobian(const TestProblem &p, const double *x, double *v) {
  for (int k = 0; k < p.m; ++k) {
    const double a = x[k], b = x[k + 1], d = x[k + 2], e = exp(a - b);
    v[3 * k] = -(1.0 + a) * e;
    v[3 * k + 1] = 9.0 * b * b + sin(2.0 * b) + 4.0 + a * e;
    v[3 * k + 2] = 2.0 - sin(2.0 * d);
  }
}

// Pattern: (i, i) at 2i, (i, i+1) at 2i+1 (the last row has only its diagonal).
void crHessian(const TestProblem &p, const double *x, double sigma, const double *lambda, double *v) {
  const int n = p.n;
  for (int k = 0; k < 2 * n - 1; ++k) v[k] = 0.0;
  if (sigma != 0.0)
    for (int i = 0; i + 1 < n; ++i) {
      v[2 * i] += sigma * (1200.0 * x[i] * x[i] - 400.0 * x[i + 1] + 2.0);
      v[2 * i + 1] += sigma * (-400.0 * x[i]);
      v[2 * (i + 1)] += sigma * 200.0;
    }
  for (int k = 0; k < p.m; ++k) {
    const double l = lambda[k];
    if (l == 0.0) continue;
    const double a = x[k], b = x[k + 1], d = x[k + 2], e = exp(a - b);
    v[2 * k] += l * (-(2.0 + a) * e);
    v[2 * k + 1] += l * ((1.0 + a) * e);
    v[2 * (k + 1)] += l * (18.0 * b + 2.0 * cos(2.0 * b) - a * e);
    v[2 * (k + 2)] += l * (-2.0 * cos(2.0 * d));
  }
}

void tridiagonalPattern(TestProblem &p) {
  for (int i = 0; i < p.n; ++i) {
    p.hessRows.push_back(i);
    p.hessCols.push_back(i);
    if (i + 1 < p.n) {
      p.hessRows.push_back(i);
      p.hessCols.push_back(i + 1);
    }
  }
}

// ---- Bound-constrained quartic chain with a planted minimiser --------------------------------
// g(x) = sum_i (x_i^2 / 2 + x_i^4 / 12) + sum_{i<n-1} (x_{i+1} - x_i)^4 / 4 and f = g - b'x.

enum PlantedRole { AtLower, AtUpper, Free, Interior };

PlantedRole roleOf(int i) {
  switch (i % 6) {
    case 0:
    case 3:
      return AtLower;
    case 1:
    case 4:
      return AtUpper;
    case 2:
      return Free;
    default:
      return Interior;
  }
}

// x*_i: the bound itself for the variables held at a bound, a fixed pattern for the others.
double plantedStar(int i) {
  switch (roleOf(i)) {
    case AtLower:
      return -0.5 + 0.25 * (i % 5);  // the lower bound
    case AtUpper:
      return 1.0 + 0.125 * (i % 7);  // the upper bound
    case Free:
      return 0.3 * sin(0.7 * i);
    default:
      return 0.2 + 0.05 * (i % 9);
  }
}
// z_i, the bound multiplier at x*: grad f(x*) = z.
double plantedBoundMultiplier(int i) {
  switch (roleOf(i)) {
    case AtLower:
      return 1.0 + 0.1 * (i % 4);  // z_i > 0: the lower bound pushes up
    case AtUpper:
      return -(0.5 + 0.2 * (i % 3));  // z_i < 0: the upper bound pushes down
    default:
      return 0.0;
  }
}

// d g / d x_i from x_{i-1}, x_i, x_{i+1} (the neighbours that exist).
double gradTerm(double prev, double cur, double next, bool hasPrev, bool hasNext) {
  double gi = cur + cur * cur * cur / 3.0;
  if (hasNext) gi -= (next - cur) * (next - cur) * (next - cur);
  if (hasPrev) gi += (cur - prev) * (cur - prev) * (cur - prev);
  return gi;
}

// b_i = d g / d x_i (x*) - z_i, recomputed on the fly so that the description holds no per-size
// data. The evaluations walk i upwards and take b_i from this window over x*, so that each x*_i
// (a sine for the free ones) is computed once per pass rather than once for each of its three
// neighbours; the values are the same.
class PlantedLinearWalk {
 public:
  explicit PlantedLinearWalk(int n) : n_(n), cur_(plantedStar(0)), next_(n > 1 ? plantedStar(1) : 0.0) {}
  // b_i: i is 0 on the first call and one more on each call after it.
  double next(int i) {
    const bool hasPrev = i > 0, hasNext = i + 1 < n_;
    const double b = gradTerm(hasPrev ? prev_ : 0.0, cur_, hasNext ? next_ : 0.0, hasPrev, hasNext) -
                     plantedBoundMultiplier(i);
    prev_ = cur_;
    cur_ = next_;
    next_ = i + 2 < n_ ? plantedStar(i + 2) : 0.0;
    return b;
  }

 private:
  int n_;
  double prev_ = 0.0, cur_, next_;
};

double bqObjective(const TestProblem &p, const double *x) {
  double f = 0.0;
  PlantedLinearWalk b(p.n);
  for (int i = 0; i < p.n; ++i) {
    const double s = x[i];
    f += 0.5 * s * s + s * s * s * s / 12.0 - b.next(i) * s;
    if (i + 1 < p.n) {
      const double d = x[i + 1] - x[i];
      f += 0.25 * d * d * d * d;
    }
  }
  return f;
}

void bqGradient(const TestProblem &p, const double *x, double *g) {
  PlantedLinearWalk b(p.n);
  for (int i = 0; i < p.n; ++i) {
    const bool hasPrev = i > 0, hasNext = i + 1 < p.n;
    g[i] = gradTerm(hasPrev ? x[i - 1] : 0.0, x[i], hasNext ? x[i + 1] : 0.0, hasPrev, hasNext) - b.next(i);
  }
}

void noConstraints(const TestProblem &, const double *, double *) {}
void noJacobian(const TestProblem &, const double *, double *) {}

void bqHessian(const TestProblem &p, const double *x, double sigma, const double *, double *v) {
  const int n = p.n;
  for (int k = 0; k < 2 * n - 1; ++k) v[k] = 0.0;
  for (int i = 0; i < n; ++i) v[2 * i] += sigma * (1.0 + x[i] * x[i]);
  for (int i = 0; i + 1 < n; ++i) {
    const double d = x[i + 1] - x[i], h = 3.0 * d * d;
    v[2 * i] += sigma * h;
    v[2 * i + 1] -= sigma * h;
    v[2 * (i + 1)] += sigma * h;
  }
}

}  // namespace

TestProblem chainedRosenbrockEq(int n) {
  if (n < 3) throw std::invalid_argument("chainedRosenbrockEq needs n >= 3");
  TestProblem p;
  p.name = "ChainedRosenbrockEq" + std::to_string(n);
  p.cls = ProblemClass::Equalities;
  p.n = n;
  p.m = n - 2;
  p.xl.assign(n, -kInf);
  p.xu.assign(n, kInf);
  p.cl.assign(p.m, 0.0);
  p.cu.assign(p.m, 0.0);
  p.x0.resize(n);
  for (int i = 0; i < n; ++i) p.x0[i] = i % 2 == 0 ? -1.2 : 1.0;
  p.hasFStar = true;
  p.fStar = 0.0;
  p.xStar.assign(n, 1.0);
  for (int k = 0; k < p.m; ++k)
    for (int j = 0; j < 3; ++j) {
      p.jacRows.push_back(k);
      p.jacCols.push_back(k + j);
    }
  tridiagonalPattern(p);
  p.objective = crObjective;
  p.gradient = crGradient;
  p.constraints = crConstraints;
  p.jacobian = crJacobian;
  p.hessian = crHessian;
  return p;
}

TestProblem boundedQuarticChain(int n) {
  if (n < 2) throw std::invalid_argument("boundedQuarticChain needs n >= 2");
  TestProblem p;
  p.name = "BoundedQuarticChain" + std::to_string(n);
  p.cls = ProblemClass::BoundsOnly;
  p.n = n;
  p.m = 0;
  p.xl.resize(n);
  p.xu.resize(n);
  p.x0.resize(n);
  p.xStar.resize(n);
  for (int i = 0; i < n; ++i) {
    const double s = plantedStar(i);
    p.xStar[i] = s;
    switch (roleOf(i)) {
      case AtLower:
        p.xl[i] = s;
        p.xu[i] = kInf;
        break;
      case AtUpper:
        p.xl[i] = -kInf;
        p.xu[i] = s;
        break;
      case Free:
        p.xl[i] = -kInf;
        p.xu[i] = kInf;
        break;
      case Interior:
        p.xl[i] = -1.0;
        p.xu[i] = 2.0;
        break;
    }
    p.x0[i] = 0.5;  // inside every bound
  }
  tridiagonalPattern(p);
  p.objective = bqObjective;
  p.gradient = bqGradient;
  p.constraints = noConstraints;
  p.jacobian = noJacobian;
  p.hessian = bqHessian;
  p.hasFStar = true;
  p.fStar = bqObjective(p, p.xStar.data());
  return p;
}

std::vector<TestProblem> allProblems(int scalableSize) {
  std::vector<TestProblem> all = hockSchittkowskiProblems();
  all.push_back(chainedRosenbrockEq(scalableSize));
  all.push_back(boundedQuarticChain(scalableSize));
  return all;
}

}  // namespace qbtest
