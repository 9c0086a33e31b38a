// Barrier function values, residual, Jacobian and gradient on the Hock-Schittkowski problems:
// phi and r against the problem's own functions and bounds, the Jacobian's variable columns
// against the problem's own Jacobian, and every column of the Jacobian and every gradient entry
// against central differences of phi and r (slack columns in the scaled slack space).
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "barrier/barrier_fg.h"
#include "barrier/barrier_jacobian.h"
#include "barrier/barrier_values.h"
#include "evals_fixture.h"

using evalstest::Harness;

namespace {

struct Formed {
  int rc = -1;
  double phi = 0.0;
  std::vector<double> r;
};

Formed formAt(Harness &h, const std::vector<double> &x) {
  Formed f;
  f.r.assign(static_cast<size_t>(h.b().nDual), 0.0);
  std::vector<double> xc = x;
  h.call([&] {
    f.rc = formfc(h.kc, xc.data(), &f.phi, f.r.data());
    return 0;
  });
  return f;
}

double tol(double v) { return 1e-9 * std::max(1.0, std::fabs(v)); }

class HsValues : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(HsValues, PhiAndResidualFollowTheProblemsFunctionsAndBounds) {
  const qbtest::TestProblem &p = qbtest::hockSchittkowski(GetParam());
  Harness h(p);
  ASSERT_TRUE(h.ready) << h.out;
  BAR_iterate &b = h.b();
  const int V = b.nBarVars, E = b.nEqRows, I = b.nIneqRows, G = b.nGenRows, F = b.nFixedRows;
  std::vector<double> x(b.barX, b.barX + b.nPrimal);
  Formed f = formAt(h, x);
  ASSERT_EQ(f.rc, 0) << h.out;

  std::vector<int> hv = h.hostOfInternalVar(), hc = h.hostOfInternalCon();
  std::vector<double> xh(p.x0);
  for (int i = 0; i < h.ip().nInternal; ++i) xh[hv[i]] = x[i];
  std::vector<double> c(static_cast<size_t>(p.m));
  if (p.m > 0) p.constraints(p, xh.data(), c.data());
  const double mu = b.barrierMu;
  double phi = p.objective(p, xh.data());
  for (int i = V; i < b.nPrimal; ++i) phi -= mu * std::log(x[i]);
  EXPECT_NEAR(f.phi, phi, tol(phi));

  int violations = 0;
  for (int r = 0; r < h.ip().mInternal; ++r) {
    const int g = b.conToBarRow[r], k = hc[r], kind = h.ip().conBoundKindInternal[r];
    SCOPED_TRACE(r);
    double want = 0.0;
    if (kind == 4) {
      want = c[k] - p.cl[k];
    } else if (kind == 1) {
      want = c[k] - p.cl[k] - x[V + g - E];
      EXPECT_NEAR(b.rowGap[g], c[k] - p.cl[k], tol(c[k]));
      violations += p.cl[k] >= c[k];
    } else {
      ASSERT_EQ(kind, 2);
      want = p.cu[k] - c[k] - x[V + g - E];
      EXPECT_NEAR(b.rowGap[g], c[k] - p.cu[k], tol(c[k]));
      violations += c[k] >= p.cu[k];
    }
    EXPECT_NEAR(f.r[g], want, tol(want));
  }
  for (int j = 0; j < F; ++j) {
    const int v = b.fixedVarIdx[j];
    EXPECT_NEAR(f.r[G + j], x[v] - p.xu[hv[v]], tol(x[v]));
  }
  for (int j = 0; j < b.nBoundRows; ++j) {
    const int v = b.boundVarIdx[j];
    const double s = x[V + I + j];
    const bool lower = b.boundIsLower[j] != 0;
    const double bound = lower ? p.xl[hv[v]] : p.xu[hv[v]];
    const double want = lower ? x[v] - bound - s : bound - x[v] - s;
    EXPECT_NEAR(f.r[G + F + j], want, tol(want));
    violations += lower ? bound >= x[v] : x[v] >= bound;
  }
  EXPECT_EQ(b.boundViolationCount, violations);
}

TEST_P(HsValues, JacobianAndGradientMatchTheModelAndDifferences) {
  const qbtest::TestProblem &p = qbtest::hockSchittkowski(GetParam());
  Harness h(p);
  ASSERT_TRUE(h.ready) << h.out;
  BAR_iterate &b = h.b();
  const int nP = b.nPrimal, nD = b.nDual, V = b.nBarVars, E = b.nEqRows;
  std::vector<double> x(b.barX, b.barX + nP), g(static_cast<size_t>(nP));
  double gmax = -1.0;
  int rc = -1;
  h.call([&] {
    rc = barrierDerivatives(h.kc, x.data(), g.data(), &gmax, b.jacValues, b.jacRowNorms);
    return 0;
  });
  ASSERT_EQ(rc, 0) << h.out;
  const std::vector<double> J = evalstest::denseOf(b, b.jacValues);

  // column counts and starts describe the list
  std::vector<int> count(static_cast<size_t>(nP), 0);
  for (int64_t t = 0; t < b.nnzBarJac; ++t) count[b.jacCol[t]] += 1;
  for (int c = 0; c < nP; ++c) {
    EXPECT_EQ(b.jacColCount[c], count[c]);
    EXPECT_EQ(b.jacColStart[c + 1] - b.jacColStart[c], count[c]);
  }
  // row norms
  for (int r = 0; r < nD; ++r) {
    double s = 0.0;
    for (int c = 0; c < nP; ++c) s += J[r * nP + c] * J[r * nP + c];
    EXPECT_NEAR(b.jacRowNorms[r], std::sqrt(s), 1e-12 * std::max(1.0, std::sqrt(s)));
  }

  // variable columns of the general rows against the problem's own Jacobian
  std::vector<int> hv = h.hostOfInternalVar(), hc = h.hostOfInternalCon();
  std::vector<double> xh(p.x0);
  for (int i = 0; i < h.ip().nInternal; ++i) xh[hv[i]] = x[i];
  std::vector<double> jv(static_cast<size_t>(p.nnzJac())), gh(static_cast<size_t>(p.n));
  if (p.nnzJac() > 0) p.jacobian(p, xh.data(), jv.data());
  p.gradient(p, xh.data(), gh.data());
  std::vector<double> Jh(static_cast<size_t>(p.m) * p.n, 0.0);
  double ghMax = 0.0;
  for (long k = 0; k < p.nnzJac(); ++k) Jh[p.jacRows[k] * p.n + p.jacCols[k]] += jv[k];
  for (int i = 0; i < h.ip().nInternal; ++i) {
    EXPECT_NEAR(g[i], gh[hv[i]], tol(gh[hv[i]]));
    ghMax = std::max(ghMax, std::fabs(gh[hv[i]]));
  }
  EXPECT_NEAR(gmax, ghMax, tol(ghMax));
  for (int r = 0; r < h.ip().mInternal; ++r) {
    const int row = b.conToBarRow[r];
    const double sign = h.ip().conBoundKindInternal[r] == 2 ? -1.0 : 1.0;
    for (int i = 0; i < h.ip().nInternal; ++i)
      EXPECT_NEAR(J[row * nP + i], sign * Jh[hc[r] * p.n + hv[i]], tol(Jh[hc[r] * p.n + hv[i]]));
  }
  // slack gradient entries are -mu (scaled form), slack columns hold -s
  for (int i = V; i < nP; ++i) EXPECT_EQ(g[i], -b.barrierMu);
  for (int r = E; r < E + b.nIneqRows; ++r) EXPECT_EQ(J[r * nP + V + r - E], -x[V + r - E]);

  // every column against central differences of formfc (slacks move by s*(1 +- t))
  for (int c = 0; c < nP; ++c) {
    SCOPED_TRACE(c);
    const bool slack = c >= V;
    const double t = 1e-6 * (slack ? 1.0 : std::max(1.0, std::fabs(x[c])));
    std::vector<double> xp = x, xm = x;
    if (slack) {
      xp[c] = x[c] * (1.0 + t);
      xm[c] = x[c] * (1.0 - t);
    } else {
      xp[c] += t;
      xm[c] -= t;
    }
    Formed fp = formAt(h, xp), fm = formAt(h, xm);
    ASSERT_EQ(fp.rc, 0);
    ASSERT_EQ(fm.rc, 0);
    const double dphi = (fp.phi - fm.phi) / (2.0 * t);
    EXPECT_NEAR(g[c], dphi, 1e-5 * std::max(1.0, std::fabs(dphi)));
    for (int r = 0; r < nD; ++r) {
      const double d = (fp.r[r] - fm.r[r]) / (2.0 * t);
      EXPECT_NEAR(J[r * nP + c], d, 1e-5 * std::max(1.0, std::fabs(d))) << "row " << r;
    }
  }
}

// The barrier function keeps the slack logarithms of the points it was formed at. Forming it at a
// point whose slacks partly changed, then at the first point again, and with another barrier
// parameter, must give the logarithms of the slacks of that point each time (a kept logarithm
// of a slack that has changed since would be off by mu times the change of its logarithm).
TEST_P(HsValues, PhiFollowsTheSlacksWhenTheyChangeBetweenFormings) {
  const qbtest::TestProblem &p = qbtest::hockSchittkowski(GetParam());
  Harness h(p);
  ASSERT_TRUE(h.ready) << h.out;
  BAR_iterate &b = h.b();
  const int V = b.nBarVars, nP = b.nPrimal;
  if (nP == V) GTEST_SKIP() << "no slacks";
  std::vector<double> x(b.barX, b.barX + nP), moved = x;
  for (int i = V; i < nP; i += 2) moved[i] = 3.0 * x[i] + 0.25;
  std::vector<int> hv = h.hostOfInternalVar();
  auto expected = [&](const std::vector<double> &at, double mu) {
    std::vector<double> xh(p.x0);
    for (int i = 0; i < h.ip().nInternal; ++i) xh[hv[i]] = at[i];
    double phi = p.objective(p, xh.data());
    for (int i = V; i < nP; ++i) phi -= mu * std::log(at[i]);
    return phi;
  };
  const double mu0 = b.barrierMu;
  for (const std::vector<double> *at : {&x, &moved, &x, &moved}) {
    Formed f = formAt(h, *at);
    ASSERT_EQ(f.rc, 0) << h.out;
    const double want = expected(*at, mu0);
    EXPECT_NEAR(f.phi, want, tol(want));
  }
  // The barrier function of the iterate itself, at the last formed point and another parameter.
  std::vector<double> g(static_cast<size_t>(nP));
  double f0 = h.ip().objInternal, mu = 7.0 * mu0 + 0.5, phiObj = 0.0, phi = 0.0;
  h.call([&] {
    updatefg(h.kc, &b.nBarVars, &b.nPrimal, &b.nDual, &b.nSlacks, &mu, &f0, &phiObj, &phi, g.data(), x.data());
    return 0;
  });
  double want = f0;
  for (int i = V; i < nP; ++i) want -= mu * std::log(x[i]);
  EXPECT_NEAR(phi, want, tol(want));
}

INSTANTIATE_TEST_SUITE_P(HockSchittkowski, HsValues,
                         ::testing::Values("HS6", "HS14", "HS21", "HS35", "HS43", "HS65", "HS71", "HS76", "HS100",
                                           "HS104", "HS118", "HS38", "HS28", "HS113"));
