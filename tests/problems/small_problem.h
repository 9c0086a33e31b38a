// Exact derivatives of small problems (n <= kMaxVars) from one templated formula.
//
// A small problem is written once as
//   template <class T> static T f(const T *x);
//   template <class T> static void c(const T *x, T *c);
// and evaluated with three number types: double (values), Jet<false>/Jet<true> (forward-mode
// Taylor arithmetic giving exact gradients and Hessians) and Sparsity (structural dependence,
// giving the Jacobian pattern and the upper triangle of the Hessian pattern). The formula is the
// only place a problem is written, so its derivatives cannot disagree with it.
#pragma once

#include <math.h>
#include <stdint.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "test_problem.h"

namespace qbtest {
namespace small {

constexpr int kMaxVars = 16;

using std::cos;
using std::exp;
using std::log;
using std::pow;
using std::sin;
using std::sqrt;

// ---- Taylor arithmetic: value, gradient and (when Second) Hessian over kMaxVars variables.
template <bool Second>
struct Jet {
  double v = 0.0;
  double g[kMaxVars] = {};
  double h[Second ? kMaxVars * kMaxVars : 1] = {};

  Jet() = default;
  Jet(double value) : v(value) {}  // NOLINT: constants mix freely with variables
  static Jet variable(double value, int j) {
    Jet r(value);
    r.g[j] = 1.0;
    return r;
  }
  // phi(this) given phi, phi', phi''.
  Jet chain(double f0, double f1, double f2) const {
    Jet r(f0);
    for (int i = 0; i < kMaxVars; ++i) r.g[i] = f1 * g[i];
    if constexpr (Second) {
      for (int i = 0; i < kMaxVars; ++i)
        for (int j = 0; j < kMaxVars; ++j) r.h[i * kMaxVars + j] = f1 * h[i * kMaxVars + j] + f2 * g[i] * g[j];
    }
    return r;
  }
};

template <bool S>
Jet<S> operator+(const Jet<S> &a, const Jet<S> &b) {
  Jet<S> r(a.v + b.v);
  for (int i = 0; i < kMaxVars; ++i) r.g[i] = a.g[i] + b.g[i];
  if constexpr (S)
    for (int i = 0; i < kMaxVars * kMaxVars; ++i) r.h[i] = a.h[i] + b.h[i];
  return r;
}
template <bool S>
Jet<S> operator-(const Jet<S> &a) {
  return a.chain(-a.v, -1.0, 0.0);
}
template <bool S>
Jet<S> operator-(const Jet<S> &a, const Jet<S> &b) {
  return a + (-b);
}
template <bool S>
Jet<S> operator*(const Jet<S> &a, const Jet<S> &b) {
  Jet<S> r(a.v * b.v);
  for (int i = 0; i < kMaxVars; ++i) r.g[i] = a.v * b.g[i] + b.v * a.g[i];
  if constexpr (S)
    for (int i = 0; i < kMaxVars; ++i)
      for (int j = 0; j < kMaxVars; ++j) {
        const int k = i * kMaxVars + j;
        r.h[k] = a.v * b.h[k] + b.v * a.h[k] + a.g[i] * b.g[j] + b.g[i] * a.g[j];
      }
  return r;
}
template <bool S>
Jet<S> recip(const Jet<S> &a) {
  const double q = 1.0 / a.v;
  return a.chain(q, -q * q, 2.0 * q * q * q);
}
template <bool S>
Jet<S> operator/(const Jet<S> &a, const Jet<S> &b) {
  return a * recip(b);
}
template <bool S>
Jet<S> operator+(const Jet<S> &a, double b) { return a.chain(a.v + b, 1.0, 0.0); }
template <bool S>
Jet<S> operator+(double a, const Jet<S> &b) { return b + a; }
template <bool S>
Jet<S> operator-(const Jet<S> &a, double b) { return a + (-b); }
template <bool S>
Jet<S> operator-(double a, const Jet<S> &b) { return (-b) + a; }
template <bool S>
Jet<S> operator*(const Jet<S> &a, double b) { return a.chain(a.v * b, b, 0.0); }
template <bool S>
Jet<S> operator*(double a, const Jet<S> &b) { return b * a; }
template <bool S>
Jet<S> operator/(const Jet<S> &a, double b) { return a * (1.0 / b); }
template <bool S>
Jet<S> operator/(double a, const Jet<S> &b) { return recip(b) * a; }

template <bool S>
Jet<S> sin(const Jet<S> &a) { return a.chain(std::sin(a.v), std::cos(a.v), -std::sin(a.v)); }
template <bool S>
Jet<S> cos(const Jet<S> &a) { return a.chain(std::cos(a.v), -std::sin(a.v), -std::cos(a.v)); }
template <bool S>
Jet<S> exp(const Jet<S> &a) {
  const double e = std::exp(a.v);
  return a.chain(e, e, e);
}
template <bool S>
Jet<S> log(const Jet<S> &a) { return a.chain(std::log(a.v), 1.0 / a.v, -1.0 / (a.v * a.v)); }
template <bool S>
Jet<S> sqrt(const Jet<S> &a) {
  const double s = std::sqrt(a.v);
  return a.chain(s, 0.5 / s, -0.25 / (s * a.v));
}
template <bool S>
Jet<S> pow(const Jet<S> &a, double p) {
  return a.chain(std::pow(a.v, p), p * std::pow(a.v, p - 1.0), p * (p - 1.0) * std::pow(a.v, p - 2.0));
}

// ---- Structural dependence: which variables a quantity depends on, and which pairs of
// variables appear in its Hessian. Every nonlinear operation is assumed to couple all of its
// variables, so the patterns may hold entries that happen to be zero, never miss one.
struct Sparsity {
  uint32_t dep = 0;
  uint32_t h[kMaxVars] = {};

  Sparsity() = default;
  Sparsity(double) {}  // NOLINT: constants depend on nothing
  static Sparsity variable(double, int j) {
    Sparsity r;
    r.dep = 1u << j;
    return r;
  }
  Sparsity nonlinear() const {
    Sparsity r = *this;
    for (int i = 0; i < kMaxVars; ++i)
      if (dep & (1u << i)) r.h[i] |= dep;
    return r;
  }
};

inline Sparsity operator+(const Sparsity &a, const Sparsity &b) {
  Sparsity r;
  r.dep = a.dep | b.dep;
  for (int i = 0; i < kMaxVars; ++i) r.h[i] = a.h[i] | b.h[i];
  return r;
}
inline Sparsity operator*(const Sparsity &a, const Sparsity &b) {
  Sparsity r = a + b;
  for (int i = 0; i < kMaxVars; ++i) {
    if (a.dep & (1u << i)) r.h[i] |= b.dep;
    if (b.dep & (1u << i)) r.h[i] |= a.dep;
  }
  return r;
}
inline Sparsity operator-(const Sparsity &a) { return a; }
inline Sparsity operator-(const Sparsity &a, const Sparsity &b) { return a + b; }
inline Sparsity recip(const Sparsity &a) { return a.nonlinear(); }
inline Sparsity operator/(const Sparsity &a, const Sparsity &b) { return a * recip(b); }
inline Sparsity operator+(const Sparsity &a, double) { return a; }
inline Sparsity operator+(double, const Sparsity &b) { return b; }
inline Sparsity operator-(const Sparsity &a, double) { return a; }
inline Sparsity operator-(double, const Sparsity &b) { return b; }
inline Sparsity operator*(const Sparsity &a, double) { return a; }
inline Sparsity operator*(double, const Sparsity &b) { return b; }
inline Sparsity operator/(const Sparsity &a, double) { return a; }
inline Sparsity operator/(double, const Sparsity &b) { return recip(b); }
inline Sparsity sin(const Sparsity &a) { return a.nonlinear(); }
inline Sparsity cos(const Sparsity &a) { return a.nonlinear(); }
inline Sparsity exp(const Sparsity &a) { return a.nonlinear(); }
inline Sparsity log(const Sparsity &a) { return a.nonlinear(); }
inline Sparsity sqrt(const Sparsity &a) { return a.nonlinear(); }
inline Sparsity pow(const Sparsity &a, double) { return a.nonlinear(); }

template <class T>
T sq(const T &a) {
  return a * a;
}
template <class T>
T cube(const T &a) {
  return a * a * a;
}

// ---- Adapter: a TestProblem whose functions are the templated formulas of P.
//
// P provides: template <class T> static T f(const T *x); template <class T> static void
// c(const T *x, T *c); static void describe(TestProblem &p) (name, class, sizes, bounds, x0,
// optimum; the pattern and functions are filled here).
template <class P>
struct Adapter {
  template <class T>
  static std::vector<T> seeded(const TestProblem &p, const double *x) {
    std::vector<T> v(static_cast<size_t>(p.n));
    for (int j = 0; j < p.n; ++j) v[j] = T::variable(x[j], j);
    return v;
  }
  static double objective(const TestProblem &, const double *x) { return P::template f<double>(x); }
  static void gradient(const TestProblem &p, const double *x, double *grad) {
    std::vector<Jet<false>> v = seeded<Jet<false>>(p, x);
    const Jet<false> r = P::template f<Jet<false>>(v.data());
    for (int j = 0; j < p.n; ++j) grad[j] = r.g[j];
  }
  static void constraints(const TestProblem &p, const double *x, double *c) {
    if (p.m > 0) P::template c<double>(x, c);
  }
  static void jacobian(const TestProblem &p, const double *x, double *values) {
    if (p.m == 0) return;
    std::vector<Jet<false>> v = seeded<Jet<false>>(p, x);
    std::vector<Jet<false>> c(static_cast<size_t>(p.m));
    P::template c<Jet<false>>(v.data(), c.data());
    for (size_t k = 0; k < p.jacRows.size(); ++k) values[k] = c[p.jacRows[k]].g[p.jacCols[k]];
  }
  static void hessian(const TestProblem &p, const double *x, double sigma, const double *lambda, double *values) {
    std::vector<Jet<true>> v = seeded<Jet<true>>(p, x);
    std::vector<double> sum(kMaxVars * kMaxVars, 0.0);
    if (sigma != 0.0) {
      const Jet<true> f = P::template f<Jet<true>>(v.data());
      for (int k = 0; k < kMaxVars * kMaxVars; ++k) sum[k] += sigma * f.h[k];
    }
    if (p.m > 0) {
      std::vector<Jet<true>> c(static_cast<size_t>(p.m));
      P::template c<Jet<true>>(v.data(), c.data());
      for (int i = 0; i < p.m; ++i)
        if (lambda[i] != 0.0)
          for (int k = 0; k < kMaxVars * kMaxVars; ++k) sum[k] += lambda[i] * c[i].h[k];
    }
    for (size_t k = 0; k < p.hessRows.size(); ++k) values[k] = sum[p.hessRows[k] * kMaxVars + p.hessCols[k]];
  }

  static TestProblem make() {
    TestProblem p;
    P::describe(p);
    if (p.n > kMaxVars) throw std::logic_error("small problem too large: " + p.name);
    if (p.xl.empty()) p.xl.assign(p.n, -kInf);
    if (p.xu.empty()) p.xu.assign(p.n, kInf);
    std::vector<Sparsity> v = seeded<Sparsity>(p, p.x0.data());
    const Sparsity f = P::template f<Sparsity>(v.data());
    Sparsity hess = f;
    if (p.m > 0) {
      std::vector<Sparsity> c(static_cast<size_t>(p.m));
      P::template c<Sparsity>(v.data(), c.data());
      for (int i = 0; i < p.m; ++i) {
        for (int j = 0; j < p.n; ++j)
          if (c[i].dep & (1u << j)) {
            p.jacRows.push_back(i);
            p.jacCols.push_back(j);
          }
        hess = hess + c[i];
      }
    }
    for (int i = 0; i < p.n; ++i)
      for (int j = i; j < p.n; ++j)
        if (hess.h[i] & (1u << j)) {
          p.hessRows.push_back(i);
          p.hessCols.push_back(j);
        }
    p.objective = objective;
    p.gradient = gradient;
    p.constraints = constraints;
    p.jacobian = jacobian;
    p.hessian = hessian;
    return p;
  }
};

}  // namespace small
}  // namespace qbtest
