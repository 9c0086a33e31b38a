// The multipliers of the barrier (algorithm 1), active-set (3) and SQP (4) algorithms on random
// small convex QPs built around a known KKT point: x* is placed on some bounds and rows, the
// multipliers lambda* are chosen with the host's signs (strictly, or 0 for a weakly active row
// or bound), and the linear objective term is q = -H x* - A^T lambda*_c - lambda*_b, so that
// x* is optimal. Every run that returns 0 must give multipliers with the host's signs (a side
// without a bound holds nothing), complementary to the bounds and stationary at the returned
// point; where lambda* is the only set of multipliers at x* (the active gradients independent)
// and the run reached x*, they must be lambda*. Each model is solved as the minimisation and
// as the maximisation of the negated objective, with presolve off and on.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "problem_model.h"

namespace {

constexpr double kInf = QB_INFINITY;

struct PlantedQP {
  int n = 0, m = 0;
  std::vector<double> H, A;  // dense: H n x n positive semidefinite, A m x n
  std::vector<double> q, xl, xu, cl, cu, xStar, lambdaStar;
};

// A value in [-1, 1) from the generator's raw output (the same on every platform).
double unit(std::mt19937 &g) { return static_cast<double>(g()) / 2147483648.0 - 1.0; }

PlantedQP plantedQP(unsigned seed) {
  std::mt19937 g(seed);
  PlantedQP p;
  const bool sparseRows = seed % 2 == 1, weakRows = seed % 4 >= 2;
  p.n = 2 + static_cast<int>(g() % 7);
  p.m = static_cast<int>(g() % (2 * p.n));
  const int n = p.n, m = p.m;
  const int rank = static_cast<int>(g() % (n + 1));  // 0: an LP
  std::vector<double> L(static_cast<size_t>(n) * rank);
  for (double &t : L) t = unit(g);
  p.H.assign(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < rank; ++k) p.H[i * n + j] += L[i * rank + k] * L[j * rank + k];
  p.A.assign(static_cast<size_t>(m) * n, 0.0);
  if (sparseRows) {
    for (int i = 0; i < m; ++i)
      for (int k = 1 + static_cast<int>(g() % 3); k > 0; --k) p.A[i * n + g() % n] = 1.0 + static_cast<int>(g() % 3);
  } else {
    for (double &t : p.A) t = g() % 3 == 0 ? 0.0 : unit(g);
  }
  p.xStar.assign(n, 0.0);
  p.lambdaStar.assign(m + n, 0.0);
  p.xl.assign(n, -kInf);
  p.xu.assign(n, kInf);
  p.cl.assign(m, -kInf);
  p.cu.assign(m, kInf);
  auto strict = [&]() { return 0.2 + fabs(unit(g)); };
  for (int j = 0; j < n; ++j) {
    const double x = 3.0 * unit(g);
    p.xStar[j] = x;
    double &lam = p.lambdaStar[m + j];
    switch (g() % 6) {
      case 0:  // on its lower bound (multiplier <= 0, sometimes 0)
        p.xl[j] = x;
        if (g() % 2) p.xu[j] = x + 2.0;
        lam = g() % 4 == 0 ? 0.0 : -strict();
        break;
      case 1:  // on its upper bound
        p.xu[j] = x;
        if (g() % 2) p.xl[j] = x - 2.0;
        lam = strict();
        break;
      case 2:
        p.xl[j] = x - 1.0;
        p.xu[j] = x + 1.5;
        break;
      case 4:  // fixed
        p.xl[j] = p.xu[j] = x;
        lam = unit(g);
        break;
      case 5: p.xl[j] = x - 0.7; break;
      default: break;  // free
    }
  }
  for (int i = 0; i < m; ++i) {
    double v = 0.0;
    for (int j = 0; j < n; ++j) v += p.A[i * n + j] * p.xStar[j];
    double &lam = p.lambdaStar[i];
    if (weakRows && g() % 2 == 0) {  // on a bound with multiplier 0
      if (g() % 2) {
        p.cl[i] = v;
      } else {
        p.cu[i] = v;
      }
      continue;
    }
    switch (g() % 5) {
      case 0:
        p.cl[i] = v;
        if (g() % 2) p.cu[i] = v + 3.0;
        lam = -strict();
        break;
      case 1:
        p.cu[i] = v;
        if (g() % 2) p.cl[i] = v - 3.0;
        lam = strict();
        break;
      case 2:
        p.cl[i] = p.cu[i] = v;
        lam = unit(g);
        break;
      case 3:
        p.cl[i] = v - 1.0;
        p.cu[i] = v + 2.0;
        break;
      default: p.cu[i] = v + 0.5; break;
    }
  }
  p.q.assign(n, 0.0);
  for (int j = 0; j < n; ++j) {
    double s = p.lambdaStar[m + j];
    for (int k = 0; k < n; ++k) s += p.H[j * n + k] * p.xStar[k];
    for (int i = 0; i < m; ++i) s += p.A[i * n + j] * p.lambdaStar[i];
    p.q[j] = -s;
  }
  return p;
}

// Whether the gradients of the rows and bounds active at x* are linearly independent (then
// lambda* is the only set of multipliers there).
bool independentActiveGradients(const PlantedQP &p) {
  const int n = p.n;
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < p.m; ++i) {
    double v = 0.0;
    for (int j = 0; j < n; ++j) v += p.A[i * n + j] * p.xStar[j];
    if (v == p.cl[i] || v == p.cu[i]) rows.emplace_back(p.A.begin() + i * n, p.A.begin() + (i + 1) * n);
  }
  for (int j = 0; j < n; ++j)
    if (p.xStar[j] == p.xl[j] || p.xStar[j] == p.xu[j]) {
      rows.emplace_back(n, 0.0);
      rows.back()[j] = 1.0;
    }
  if (static_cast<int>(rows.size()) > n) return false;
  // Gram-Schmidt: a row that leaves (almost) nothing is a combination of the earlier ones.
  for (size_t a = 0; a < rows.size(); ++a) {
    for (size_t b = 0; b < a; ++b) {
      double d = 0.0;
      for (int j = 0; j < n; ++j) d += rows[a][j] * rows[b][j];
      for (int j = 0; j < n; ++j) rows[a][j] -= d * rows[b][j];
    }
    double norm = 0.0;
    for (int j = 0; j < n; ++j) norm += rows[a][j] * rows[a][j];
    norm = sqrt(norm);
    if (norm < 1e-8) return false;
    for (int j = 0; j < n; ++j) rows[a][j] /= norm;
  }
  return true;
}

qbtest::QuietSolve solvePlanted(const PlantedQP &p, bool maximise, int algorithm, int presolve) {
  const int n = p.n, m = p.m;
  const double sg = maximise ? -1.0 : 1.0;
  std::vector<double> lin(n), hv, jv;
  std::vector<int> hi, hj, jr, jc;
  for (int j = 0; j < n; ++j) lin[j] = sg * p.q[j];
  // 1/2 x^T H x as products x_i x_j: the diagonal halved, each pair i < j once.
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      const double v = i == j ? 0.5 * p.H[i * n + j] : p.H[i * n + j];
      if (v == 0.0) continue;
      hi.push_back(i);
      hj.push_back(j);
      hv.push_back(sg * v);
    }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j)
      if (p.A[i * n + j] != 0.0) {
        jr.push_back(i);
        jc.push_back(j);
        jv.push_back(p.A[i * n + j]);
      }
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "algorithm", algorithm);
  QB_set_int_param_by_name(kc, "presolve", presolve);
  EXPECT_EQ(QB_load_qp(kc, n, lin.data(), p.xl.data(), p.xu.data(), m, p.cl.data(), p.cu.data(),
                       static_cast<int64_t>(jv.size()), jr.data(), jc.data(), jv.data(),
                       static_cast<int64_t>(hv.size()), hi.data(), hj.data(), hv.data()),
            0);
  if (maximise) {
    EXPECT_EQ(QB_set_obj_goal(kc, QB_OBJGOAL_MAXIMIZE), 0);
  }
  const qbtest::QuietSolve r = qbtest::solveAndRead(kc);
  QB_free(&kc);
  return r;
}

struct Errors {
  double sign = 0.0, comp = 0.0, stat = 0.0;
  std::string where;
};

// The errors of a result in the host's convention, each relative to the size of the gradient;
// lambda is taken in the minimisation's signs (the maximisation's negated).
Errors measure(const PlantedQP &p, const std::vector<double> &x, const std::vector<double> &lambda) {
  const int n = p.n, m = p.m;
  Errors e;
  std::vector<double> g(n), res(n), terms(n), c(m, 0.0);
  double scale = 1.0;
  for (int j = 0; j < n; ++j) {
    g[j] = p.q[j];
    for (int k = 0; k < n; ++k) g[j] += p.H[j * n + k] * x[k];
    scale = fmax(scale, fabs(g[j]));
    res[j] = g[j] + lambda[m + j];
    terms[j] = fabs(g[j]) + fabs(lambda[m + j]);
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      c[i] += p.A[i * n + j] * x[j];
      res[j] += p.A[i * n + j] * lambda[i];
      terms[j] += fabs(p.A[i * n + j] * lambda[i]);
    }
  for (int j = 0; j < n; ++j) e.stat = fmax(e.stat, fabs(res[j]) / fmax(1.0, terms[j]));
  auto item = [&](double v, double lo, double up, double mult, const std::string &name) {
    if (lo == up) return;
    double sign = 0.0, comp = 0.0;
    if (mult < 0.0) {
      sign = lo <= -kInf ? -mult : 0.0;
      comp = lo > -kInf ? -mult * fabs(v - lo) / (1.0 + fabs(lo)) : 0.0;
    } else if (mult > 0.0) {
      sign = up >= kInf ? mult : 0.0;
      comp = up < kInf ? mult * fabs(up - v) / (1.0 + fabs(up)) : 0.0;
    }
    if (sign / scale > e.sign) e.where = name;
    e.sign = fmax(e.sign, sign / scale);
    e.comp = fmax(e.comp, comp / scale);
  };
  for (int i = 0; i < m; ++i) item(c[i], p.cl[i], p.cu[i], lambda[i], "row " + std::to_string(i));
  for (int j = 0; j < n; ++j) item(x[j], p.xl[j], p.xu[j], lambda[m + j], "bound of x" + std::to_string(j));
  return e;
}

TEST(MultiplierConvention, PlantedQPsGiveTheHostSignsWithEveryAlgorithm) {
  int compared = 0;
  for (unsigned seed = 0; seed < 400; ++seed) {
    const PlantedQP p = plantedQP(seed);
    const bool unique = independentActiveGradients(p);
    for (bool maximise : {false, true})
      for (int presolve : {0, 1})
        for (int algorithm : {1, 3, 4}) {
          SCOPED_TRACE("seed " + std::to_string(seed) + (maximise ? " maximised" : "") + ", presolve " +
                       std::to_string(presolve) + ", algorithm " + std::to_string(algorithm));
          const qbtest::QuietSolve r = solvePlanted(p, maximise, algorithm, presolve);
          if (r.rc != 0) continue;  // a stop on small objective changes, not at an optimum
          std::vector<double> lambda(r.lambda);
          if (maximise)
            for (double &t : lambda) t = -t;
          const Errors e = measure(p, r.x, lambda);
          // Signs exactly, with presolve too: the postsolve completes the multipliers of removed
          // rows and variables from the stationarity of the rest, and without its sign step a
          // removed singleton row took the barrier's multiplier of a variable inside its bounds
          // (-5e-7 relative on a row with only an upper bound, seed 283).
          const double signTol = 0.0;
          EXPECT_LE(e.sign, signTol) << e.where;
          EXPECT_LE(e.comp, algorithm == 1 ? 1e-4 : 1e-6);
          EXPECT_LE(e.stat, 1e-5);
          double dx = 0.0;
          for (int j = 0; j < p.n; ++j) dx = fmax(dx, fabs(r.x[j] - p.xStar[j]));
          if (!unique || dx > 1e-7) continue;
          ++compared;
          for (int k = 0; k < p.m + p.n; ++k)
            EXPECT_NEAR(lambda[k], p.lambdaStar[k], 1e-4 * fmax(1.0, fabs(p.lambdaStar[k]))) << "multiplier " << k;
        }
  }
  // The planted multipliers are the only ones on many of the models: the comparison ran.
  EXPECT_GT(compared, 0);
}

}  // namespace
