// The mixed-integer table of minlp_table.h. Every entry names the model family it follows; where
// the formulation and its data are published (the process synthesis example of Duran and
// Grossmann and the example of Westerlund and Pettersson) the published optimum is recorded, the
// other entries carry data of their own.
#include "minlp_table.h"

#include <math.h>

#include <utility>

namespace qbtest {
namespace {

const double kLogFloor = 1e-4;

// log(t), continued below kLogFloor by its second-order expansion at kLogFloor.
void logValue(double t, double *f, double *d1, double *d2) {
  if (t >= kLogFloor) {
    *f = log(t);
    *d1 = 1.0 / t;
    *d2 = -1.0 / (t * t);
    return;
  }
  const double u = t - kLogFloor;
  *f = log(kLogFloor) + u / kLogFloor - u * u / (2.0 * kLogFloor * kLogFloor);
  *d1 = 1.0 / kLogFloor - u / (kLogFloor * kLogFloor);
  *d2 = -1.0 / (kLogFloor * kLogFloor);
}

// Value and first two derivatives of a term's outer function at its argument.
void outer(const MinlpTerm &t, const double *x, double *f, double *d1, double *d2) {
  double arg = t.b + t.c1 * x[t.v1];
  if (t.v2 >= 0) arg += t.c2 * x[t.v2];
  if (t.kind == MinlpTermKind::Exp) {
    *f = *d1 = *d2 = t.a * exp(arg);
    return;
  }
  logValue(arg, f, d1, d2);
  *f *= t.a;
  *d1 *= t.a;
  *d2 *= t.a;
}

struct Builder {
  MinlpTableProblem p;
  Builder(const char *name, const char *family) {
    p.name = name;
    p.family = family;
  }
  int var(int type, double lo, double up) {
    p.types.push_back(type);
    p.xl.push_back(lo);
    p.xu.push_back(up);
    return static_cast<int>(p.types.size()) - 1;
  }
  int bin() { return var(2, 0.0, 1.0); }
  int row(double lo, double up) {
    p.cl.push_back(lo);
    p.cu.push_back(up);
    return static_cast<int>(p.cl.size()) - 1;
  }
  void lin(int r, int v, double a) { p.terms.push_back({r, MinlpTermKind::Linear, a, v, -1, 0, 0, 0}); }
  void prod(int r, int v1, int v2, double a) { p.terms.push_back({r, MinlpTermKind::Product, a, v1, v2, 0, 0, 0}); }
  void ex(int r, double a, double b, int v1, double c1, int v2 = -1, double c2 = 0.0) {
    p.terms.push_back({r, MinlpTermKind::Exp, a, v1, v2, b, c1, c2});
  }
  void lg(int r, double a, double b, int v1, double c1, int v2 = -1, double c2 = 0.0) {
    p.terms.push_back({r, MinlpTermKind::Log, a, v1, v2, b, c1, c2});
  }
  // weight (sum c_k x_k + k0)^2 in the objective.
  void squaredAffine(double weight, const std::vector<std::pair<int, double>> &lin0, double k0) {
    for (size_t i = 0; i < lin0.size(); ++i) {
      prod(-1, lin0[i].first, lin0[i].first, weight * lin0[i].second * lin0[i].second);
      for (size_t j = i + 1; j < lin0.size(); ++j)
        prod(-1, lin0[i].first, lin0[j].first, 2.0 * weight * lin0[i].second * lin0[j].second);
      lin(-1, lin0[i].first, 2.0 * weight * k0 * lin0[i].second);
    }
    p.objConstant += weight * k0 * k0;
  }
  // weight (x_v - target)^2 in the objective.
  void pull(int v, double target, double weight = 1.0) { squaredAffine(weight, {{v, 1.0}}, -target); }
  MinlpTableProblem done() { return p; }
};

// Duran and Grossmann (1986), example 1: a process network of three units, the continuous
// flows with logarithmic conversions. Published optimum 6.00976.
MinlpTableProblem synthesis3() {
  Builder b("process synthesis (3 units)", "process synthesis");
  const int x1 = b.var(0, 0, 2), x2 = b.var(0, 0, 2), x3 = b.var(0, 0, 1);
  const int y1 = b.bin(), y2 = b.bin(), y3 = b.bin();
  b.lin(-1, y1, 5), b.lin(-1, y2, 6), b.lin(-1, y3, 8), b.lin(-1, x1, 10), b.lin(-1, x3, -7);
  b.lg(-1, -18, 1, x2, 1), b.lg(-1, -19.2, 1, x1, 1, x2, -1);
  b.p.objConstant = 10;
  int r = b.row(0, kInf);
  b.lg(r, 0.8, 1, x2, 1), b.lg(r, 0.96, 1, x1, 1, x2, -1), b.lin(r, x3, -0.8);
  r = b.row(-2, kInf);
  b.lg(r, 1, 1, x2, 1), b.lg(r, 1.2, 1, x1, 1, x2, -1), b.lin(r, x3, -1), b.lin(r, y3, -2);
  r = b.row(-kInf, 0), b.lin(r, x2, 1), b.lin(r, x1, -1);
  r = b.row(-kInf, 0), b.lin(r, x2, 1), b.lin(r, y1, -2);
  r = b.row(-kInf, 0), b.lin(r, x1, 1), b.lin(r, x2, -1), b.lin(r, y2, -2);
  r = b.row(-kInf, 1), b.lin(r, y1, 1), b.lin(r, y2, 1);
  b.p.hasPublished = true;
  b.p.published = 6.00976;
  return b.done();
}

// Westerlund and Pettersson (1995), the convex example with three continuous variables and
// four binaries (quadratic rows, a logarithmic objective term). Published optimum 4.5796.
MinlpTableProblem westerlundPettersson() {
  Builder b("convex example with quadratic rows", "small convex MINLP");
  const int x1 = b.var(0, 0, 10), x2 = b.var(0, 0, 10), x3 = b.var(0, 0, 10);
  const int b4 = b.bin(), b5 = b.bin(), b6 = b.bin(), b7 = b.bin();
  b.pull(x1, 1), b.pull(x2, 2), b.pull(x3, 3), b.pull(b4, 1), b.pull(b5, 2), b.pull(b6, 1);
  b.lg(-1, -1, 1, b7, 1);
  int r = b.row(-kInf, 5);
  for (int v : {x1, x2, x3, b4, b5, b6}) b.lin(r, v, 1);
  r = b.row(-kInf, 5.5);
  for (int v : {x3, x1, x2, b6}) b.prod(r, v, v, 1);
  r = b.row(-kInf, 1.2), b.lin(r, x1, 1), b.lin(r, b4, 1);
  r = b.row(-kInf, 1.8), b.lin(r, x2, 1), b.lin(r, b5, 1);
  r = b.row(-kInf, 2.5), b.lin(r, x3, 1), b.lin(r, b6, 1);
  r = b.row(-kInf, 1.2), b.lin(r, x1, 1), b.lin(r, b7, 1);
  r = b.row(-kInf, 1.64), b.prod(r, x2, x2, 1), b.prod(r, b5, b5, 1);
  r = b.row(-kInf, 4.25), b.prod(r, x3, x3, 1), b.prod(r, b6, b6, 1);
  r = b.row(-kInf, 4.64), b.prod(r, x3, x3, 1), b.prod(r, b5, b5, 1);
  b.p.hasPublished = true;
  b.p.published = 4.5796;
  return b.done();
}

// Multiproduct batch plant in the exponential form of Kocis and Grossmann (1988): two products,
// two stages, one to three parallel units per stage chosen by binaries; logarithms of volumes,
// batch sizes and cycle times are the continuous variables. Unit volumes are limited, so the
// second stage needs parallel units; costs are in units of the cost factor.
MinlpTableProblem batchPlant() {
  Builder b("batch plant, 2 products x 2 stages", "batch design");
  const double S[2][2] = {{2, 3}, {4, 6}}, T[2][2] = {{8, 20}, {16, 4}}, Q[2] = {40000, 20000};
  int v[2], n[2], bs[2], tl[2], y[2][3];
  for (int j = 0; j < 2; ++j) v[j] = b.var(0, log(10.0), log(1200.0));
  for (int j = 0; j < 2; ++j) n[j] = b.var(0, 0, log(3.0));
  for (int i = 0; i < 2; ++i) bs[i] = b.var(0, 0, log(10000.0));
  for (int i = 0; i < 2; ++i) tl[i] = b.var(0, -3, 4);
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < 3; ++k) y[j][k] = b.bin();
  for (int j = 0; j < 2; ++j) b.ex(-1, 1, 0, n[j], 1, v[j], 0.6);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      int r = b.row(log(S[i][j]), kInf);
      b.lin(r, v[j], 1), b.lin(r, bs[i], -1);
      r = b.row(log(T[i][j]), kInf);
      b.lin(r, n[j], 1), b.lin(r, tl[i], 1);
    }
  for (int j = 0; j < 2; ++j) {
    int r = b.row(0, 0);
    b.lin(r, n[j], 1), b.lin(r, y[j][1], -log(2.0)), b.lin(r, y[j][2], -log(3.0));
    r = b.row(1, 1);
    for (int k = 0; k < 3; ++k) b.lin(r, y[j][k], 1);
  }
  const int h = b.row(-kInf, 3000);
  for (int i = 0; i < 2; ++i) b.ex(h, Q[i], 0, tl[i], 1, bs[i], -1);
  return b.done();
}

// Capacitated facility location with a convex (quadratic) operating cost per open site.
MinlpTableProblem facilityLocation() {
  Builder b("facility location, 3 sites x 3 customers", "facility location");
  const double f[3] = {30, 25, 35}, cap[3] = {6, 5, 7}, q[3] = {0.5, 0.8, 0.4}, d[3] = {3, 4, 2};
  const double c[3][3] = {{2, 4, 5}, {3, 1, 4}, {5, 3, 1}};
  int y[3], x[3][3], z[3];
  for (int s = 0; s < 3; ++s) y[s] = b.bin();
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < 3; ++k) x[s][k] = b.var(0, 0, 10);
  for (int s = 0; s < 3; ++s) z[s] = b.var(0, 0, 10);
  for (int s = 0; s < 3; ++s) {
    b.lin(-1, y[s], f[s]);
    b.prod(-1, z[s], z[s], q[s]);
    for (int k = 0; k < 3; ++k) b.lin(-1, x[s][k], c[s][k]);
  }
  for (int k = 0; k < 3; ++k) {
    const int r = b.row(d[k], d[k]);
    for (int s = 0; s < 3; ++s) b.lin(r, x[s][k], 1);
  }
  for (int s = 0; s < 3; ++s) {
    int r = b.row(0, 0);
    b.lin(r, z[s], 1);
    for (int k = 0; k < 3; ++k) b.lin(r, x[s][k], -1);
    r = b.row(-kInf, 0), b.lin(r, z[s], 1), b.lin(r, y[s], -cap[s]);
  }
  return b.done();
}

// Mean-variance portfolio with a cardinality limit (at most two of four assets held) and a
// return target.
MinlpTableProblem portfolioCardinality() {
  Builder b("portfolio, 4 assets, at most 2 held", "portfolio with cardinality");
  const double mu[4] = {0.10, 0.14, 0.08, 0.12};
  const double S[4][4] = {
      {0.04, 0.006, 0.002, 0.004}, {0.006, 0.09, 0.003, 0.01}, {0.002, 0.003, 0.02, 0.002}, {0.004, 0.01, 0.002, 0.06}};
  int w[4], z[4];
  for (int i = 0; i < 4; ++i) w[i] = b.var(0, 0, 1);
  for (int i = 0; i < 4; ++i) z[i] = b.bin();
  for (int i = 0; i < 4; ++i)
    for (int j = i; j < 4; ++j) b.prod(-1, w[i], w[j], i == j ? S[i][i] : 2.0 * S[i][j]);
  int r = b.row(1, 1);
  for (int i = 0; i < 4; ++i) b.lin(r, w[i], 1);
  r = b.row(0.11, kInf);
  for (int i = 0; i < 4; ++i) b.lin(r, w[i], mu[i]);
  for (int i = 0; i < 4; ++i) r = b.row(-kInf, 0), b.lin(r, w[i], 1), b.lin(r, z[i], -1);
  r = b.row(-kInf, 2);
  for (int i = 0; i < 4; ++i) b.lin(r, z[i], 1);
  return b.done();
}

// Portfolio with minimum buy-in and maximum holding per asset and a fixed cost per holding.
MinlpTableProblem portfolioBuyIn() {
  Builder b("portfolio, 5 assets, buy-in limits", "portfolio with cardinality");
  const double mu[5] = {0.07, 0.11, 0.09, 0.13, 0.05}, var[5] = {0.02, 0.05, 0.03, 0.08, 0.01};
  int w[5], z[5];
  for (int i = 0; i < 5; ++i) w[i] = b.var(0, 0, 1);
  for (int i = 0; i < 5; ++i) z[i] = b.bin();
  for (int i = 0; i < 5; ++i) {
    b.prod(-1, w[i], w[i], var[i] + 0.005);
    for (int j = i + 1; j < 5; ++j) b.prod(-1, w[i], w[j], 0.01);
    b.lin(-1, z[i], 0.002);
  }
  int r = b.row(1, 1);
  for (int i = 0; i < 5; ++i) b.lin(r, w[i], 1);
  r = b.row(0.095, kInf);
  for (int i = 0; i < 5; ++i) b.lin(r, w[i], mu[i]);
  for (int i = 0; i < 5; ++i) {
    r = b.row(-kInf, 0), b.lin(r, w[i], 1), b.lin(r, z[i], -0.7);
    r = b.row(0, kInf), b.lin(r, w[i], 1), b.lin(r, z[i], -0.15);
  }
  return b.done();
}

// Single-row facility layout: three departments on a line, the order of each pair chosen by a
// binary in big-M disjunctions, weighted squared distances between centres.
MinlpTableProblem layoutRow() {
  Builder b("single-row layout, 3 departments", "layout");
  const double L[3] = {2, 3, 1.5}, M = 20;
  int x[3];
  for (int i = 0; i < 3; ++i) x[i] = b.var(0, 0, 10);
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  const double w[3] = {3, 1, 2};
  for (int k = 0; k < 3; ++k) {
    const int i = pairs[k][0], j = pairs[k][1];
    const int y = b.bin();  // 1: i left of j
    b.squaredAffine(w[k], {{x[i], 1.0}, {x[j], -1.0}}, 0.0);
    const double gap = 0.5 * (L[i] + L[j]);
    int r = b.row(-kInf, M - gap);
    b.lin(r, x[i], 1), b.lin(r, x[j], -1), b.lin(r, y, M);
    r = b.row(-kInf, -gap);
    b.lin(r, x[j], 1), b.lin(r, x[i], -1), b.lin(r, y, -M);
  }
  b.pull(x[0], 6.0, 0.5);
  return b.done();
}

// Two rectangles placed near a common target without overlap: four binaries select a side of the
// disjunction (left, right, below, above), at least one holds.
MinlpTableProblem layoutTwoRectangles() {
  Builder b("two-rectangle placement", "layout");
  const double M = 10;
  const int xa = b.var(0, 1, 5), ya = b.var(0, 0.5, 3.5), xb = b.var(0, 0.5, 5.5), yb = b.var(0, 1, 3);
  const int l = b.bin(), rt = b.bin(), dn = b.bin(), up = b.bin();
  b.pull(xa, 3, 1.0), b.pull(ya, 2, 2.0), b.pull(xb, 3.2, 1.5), b.pull(yb, 2, 1.0);
  int r = b.row(-kInf, M - 1.5);
  b.lin(r, xa, 1), b.lin(r, xb, -1), b.lin(r, l, M);
  r = b.row(-kInf, M - 1.5), b.lin(r, xb, 1), b.lin(r, xa, -1), b.lin(r, rt, M);
  r = b.row(-kInf, M - 1.5), b.lin(r, ya, 1), b.lin(r, yb, -1), b.lin(r, dn, M);
  r = b.row(-kInf, M - 1.5), b.lin(r, yb, 1), b.lin(r, ya, -1), b.lin(r, up, M);
  r = b.row(1, kInf);
  for (int v : {l, rt, dn, up}) b.lin(r, v, 1);
  return b.done();
}

// Unit commitment for one period: three generators with start-up costs, output ranges when on,
// quadratic fuel costs, and the demand to meet.
MinlpTableProblem unitCommitment() {
  Builder b("unit commitment, 3 generators", "unit commitment");
  const double F[3] = {20, 12, 30}, a[3] = {1.0, 1.5, 0.8}, q[3] = {0.05, 0.08, 0.03};
  const double lo[3] = {2, 1, 5}, hi[3] = {10, 8, 15};
  int u[3], p[3];
  for (int g = 0; g < 3; ++g) u[g] = b.bin();
  for (int g = 0; g < 3; ++g) p[g] = b.var(0, 0, hi[g]);
  for (int g = 0; g < 3; ++g) {
    b.lin(-1, u[g], F[g]), b.lin(-1, p[g], a[g]), b.prod(-1, p[g], p[g], q[g]);
    int r = b.row(0, kInf);
    b.lin(r, p[g], 1), b.lin(r, u[g], -lo[g]);
    r = b.row(-kInf, 0), b.lin(r, p[g], 1), b.lin(r, u[g], -hi[g]);
  }
  const int r = b.row(17, 17);
  for (int g = 0; g < 3; ++g) b.lin(r, p[g], 1);
  return b.done();
}

// Lot sizing over three periods with set-up costs, holding costs and a convex production cost.
MinlpTableProblem lotSizing() {
  Builder b("lot sizing, 3 periods", "lot sizing");
  const double d[3] = {4, 2, 5};
  int x[3], s[3], y[3];
  for (int t = 0; t < 3; ++t) x[t] = b.var(0, 0, 11);
  for (int t = 0; t < 3; ++t) s[t] = b.var(0, 0, 11);
  for (int t = 0; t < 3; ++t) y[t] = b.bin();
  for (int t = 0; t < 3; ++t) {
    b.lin(-1, y[t], 10), b.lin(-1, s[t], 1), b.prod(-1, x[t], x[t], 0.3);
    const int r = b.row(-d[t], -d[t]);
    b.lin(r, s[t], 1), b.lin(r, x[t], -1);
    if (t > 0) b.lin(r, s[t - 1], -1);
    const int c = b.row(-kInf, 0);
    b.lin(c, x[t], 1), b.lin(c, y[t], -11);
  }
  return b.done();
}

// A convex quadratic function of five binaries under a knapsack row and a covering row.
MinlpTableProblem binaryQuadratic() {
  Builder b("binary convex quadratic", "binary quadratic");
  const double q[5] = {1, 2, 1.5, 1, 2}, t[5] = {0.8, 0.6, 0.9, 0.7, 0.4}, w[5] = {3, 4, 2, 5, 3};
  int x[5];
  for (int i = 0; i < 5; ++i) x[i] = b.bin();
  for (int i = 0; i < 5; ++i) b.pull(x[i], t[i], q[i]);
  b.squaredAffine(0.5, {{x[0], 1}, {x[1], 1}, {x[2], -1}}, 0.0);
  int r = b.row(-kInf, 9);
  for (int i = 0; i < 5; ++i) b.lin(r, x[i], w[i]);
  r = b.row(1, kInf), b.lin(r, x[0], 1), b.lin(r, x[3], 1);
  return b.done();
}

// The closest lattice point: min ||A x - b||^2 over integer x in [-2, 2]^3.
MinlpTableProblem closestVector() {
  Builder b("closest lattice point", "integer least squares");
  const double A[4][3] = {{2, 1, 0}, {1, 3, 1}, {0, 1, 2}, {1, 0, 1}}, rhs[4] = {1.7, 3.1, -0.4, 2.2};
  int x[3];
  for (int j = 0; j < 3; ++j) x[j] = b.var(1, -2, 2);
  for (int i = 0; i < 4; ++i) b.squaredAffine(1.0, {{x[0], A[i][0]}, {x[1], A[i][1]}, {x[2], A[i][2]}}, -rhs[i]);
  const int r = b.row(-kInf, 1.5);
  for (int j = 0; j < 3; ++j) b.lin(r, x[j], 1);
  return b.done();
}

// Separable exponential objective over general integers with two linear rows.
MinlpTableProblem exponentialInteger() {
  Builder b("separable exponential integer program", "nonlinear integer program");
  const int x0 = b.var(1, 0, 5), x1 = b.var(1, 0, 5), x2 = b.var(1, 0, 5);
  b.ex(-1, 1, 0, x0, 0.4), b.ex(-1, 1, 0, x1, 0.6), b.ex(-1, 1, 0, x2, 0.3);
  b.lin(-1, x0, -1.2), b.lin(-1, x1, -2.0), b.lin(-1, x2, -0.8);
  int r = b.row(-kInf, 5.5);
  for (int v : {x0, x1, x2}) b.lin(r, v, 1);
  r = b.row(-1.3, kInf), b.lin(r, x0, 1), b.lin(r, x2, -1);
  return b.done();
}

// Process selection: two reactors with concave (logarithmic) yields and a purchase option, each
// with a fixed cost, meeting a product demand.
MinlpTableProblem processSelection() {
  Builder b("process selection with log yields", "process synthesis");
  const int yA = b.bin(), yB = b.bin(), yC = b.bin();
  const int a = b.var(0, 0, 4), c = b.var(0, 0, 4), pA = b.var(0, 0, 5), pB = b.var(0, 0, 5), q = b.var(0, 0, 3);
  b.lin(-1, yA, 5), b.lin(-1, yB, 4), b.lin(-1, yC, 1);
  b.lin(-1, a, 1), b.lin(-1, c, 1.3), b.lin(-1, q, 3.2);
  int r = b.row(0, kInf);
  b.lg(r, 1.5, 1, a, 1), b.lin(r, pA, -1);
  r = b.row(0, kInf), b.lg(r, 2, 1, c, 0.8), b.lin(r, pB, -1);
  r = b.row(-kInf, 0), b.lin(r, a, 1), b.lin(r, yA, -4);
  r = b.row(-kInf, 0), b.lin(r, c, 1), b.lin(r, yB, -4);
  r = b.row(-kInf, 0), b.lin(r, q, 1), b.lin(r, yC, -3);
  r = b.row(2.5, kInf), b.lin(r, pA, 1), b.lin(r, pB, 1), b.lin(r, q, 1);
  return b.done();
}

// Best-subset regression: least squares over four features, at most two used (big-M links).
MinlpTableProblem bestSubset() {
  Builder b("best-subset regression, 2 of 4", "sparse regression");
  const double X[6][4] = {{1, 0.5, 0.2, 0.1}, {0.3, 1, 0.4, 0.2}, {0.2, 0.1, 1, 0.6},
                          {0.5, 0.4, 0.3, 1}, {1, 1, 0, 0.5},     {0.1, 0.6, 0.9, 0.3}};
  const double y[6] = {2.1, 1.4, 1.0, 2.0, 3.2, 1.2};
  int beta[4], z[4];
  for (int j = 0; j < 4; ++j) beta[j] = b.var(0, -5, 5);
  for (int j = 0; j < 4; ++j) z[j] = b.bin();
  for (int i = 0; i < 6; ++i)
    b.squaredAffine(1.0, {{beta[0], X[i][0]}, {beta[1], X[i][1]}, {beta[2], X[i][2]}, {beta[3], X[i][3]}}, -y[i]);
  for (int j = 0; j < 4; ++j) {
    int r = b.row(-kInf, 0);
    b.lin(r, beta[j], 1), b.lin(r, z[j], -5);
    r = b.row(0, kInf), b.lin(r, beta[j], 1), b.lin(r, z[j], 5);
  }
  const int r = b.row(-kInf, 2);
  for (int j = 0; j < 4; ++j) b.lin(r, z[j], 1);
  return b.done();
}

// Staged separation: integer numbers of stages of two columns trade against an energy variable
// shared by both; the impurity of each column falls exponentially with stages and energy.
MinlpTableProblem stagedSeparation() {
  Builder b("staged separation, 2 columns", "process design");
  const int n = b.var(1, 0, 6), m = b.var(1, 0, 6), t = b.var(0, 0, 3);
  b.lin(-1, n, 0.8), b.lin(-1, m, 0.6), b.prod(-1, t, t, 2);
  b.ex(-1, 20, 0, n, -0.5, t, -0.8), b.ex(-1, 8, 0, m, -0.4, t, -0.5);
  const int r = b.row(-kInf, 7);
  b.lin(r, n, 1), b.lin(r, m, 1);
  return b.done();
}

// Linear assignment of three jobs to three workers with a convex workload penalty on worker 0.
MinlpTableProblem assignmentConvex() {
  Builder b("assignment with workload penalty", "assignment");
  const double c[3][3] = {{4, 2, 5}, {3, 6, 2}, {5, 3, 4}}, load[3] = {2, 3, 1};
  int x[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) x[i][j] = b.bin();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b.lin(-1, x[i][j], c[i][j]);
  b.squaredAffine(5.0, {{x[0][0], load[0]}, {x[0][1], load[1]}, {x[0][2], load[2]}}, -2.5);
  for (int i = 0; i < 3; ++i) {
    const int r = b.row(1, 1);
    for (int j = 0; j < 3; ++j) b.lin(r, x[i][j], 1);
  }
  for (int j = 0; j < 3; ++j) {
    const int r = b.row(1, 1);
    for (int i = 0; i < 3; ++i) b.lin(r, x[i][j], 1);
  }
  return b.done();
}

// Time-cost trade-off: crews per activity (integers) shorten durations exponentially; activity
// 0 precedes activities 1 and 2, which run in parallel; cost of crews plus a makespan penalty.
MinlpTableProblem crewing() {
  Builder b("crew sizing with exponential durations", "scheduling");
  const int n0 = b.var(1, 1, 4), n1 = b.var(1, 1, 4), n2 = b.var(1, 1, 4), T = b.var(0, 0, 30);
  b.lin(-1, n0, 2), b.lin(-1, n1, 2), b.lin(-1, n2, 2), b.lin(-1, T, 3);
  int r = b.row(0, kInf);
  b.lin(r, T, 1), b.ex(r, -6, 0.35, n0, -0.35), b.ex(r, -4, 0.35, n1, -0.35);
  r = b.row(0, kInf), b.lin(r, T, 1), b.ex(r, -6, 0.35, n0, -0.35), b.ex(r, -5, 0.35, n2, -0.35);
  return b.done();
}

// Integer points in an ellipsoid: a linear objective in two integers and a convex term in a
// continuous variable, one convex quadratic row.
MinlpTableProblem ellipsoid() {
  Builder b("integer points in an ellipsoid", "quadratically constrained");
  const int x0 = b.var(1, -2, 5), x1 = b.var(1, -2, 5), x2 = b.var(0, -2, 2);
  b.lin(-1, x0, -1), b.lin(-1, x1, -2), b.prod(-1, x2, x2, 0.5), b.lin(-1, x2, -1);
  const int r = b.row(-kInf, 2.05);
  b.prod(r, x0, x0, 0.25), b.lin(r, x0, -0.5), b.prod(r, x1, x1, 1), b.lin(r, x1, -2), b.prod(r, x2, x2, 1);
  return b.done();
}

// Fixed-charge network design: five arcs from s to t through two nodes, each with an opening
// cost and a convex flow cost, 2.5 units to send.
MinlpTableProblem networkDesign() {
  Builder b("fixed-charge network design", "network design");
  const double f[5] = {4, 3, 1, 5, 3}, c[5] = {1, 2, 0.5, 1, 1};
  int y[5], x[5];  // arcs s-1, s-2, 1-2, 1-t, 2-t
  for (int a = 0; a < 5; ++a) y[a] = b.bin();
  for (int a = 0; a < 5; ++a) x[a] = b.var(0, 0, 3);
  for (int a = 0; a < 5; ++a) {
    b.lin(-1, y[a], f[a]), b.lin(-1, x[a], c[a]), b.prod(-1, x[a], x[a], 0.5);
    const int r = b.row(-kInf, 0);
    b.lin(r, x[a], 1), b.lin(r, y[a], -3);
  }
  int r = b.row(2.5, 2.5);
  b.lin(r, x[0], 1), b.lin(r, x[1], 1);
  r = b.row(0, 0), b.lin(r, x[0], 1), b.lin(r, x[2], -1), b.lin(r, x[3], -1);
  r = b.row(0, 0), b.lin(r, x[1], 1), b.lin(r, x[2], 1), b.lin(r, x[4], -1);
  return b.done();
}

// Resource allocation with concave (logarithmic) returns over general integers and one budget.
MinlpTableProblem resourceAllocation() {
  Builder b("resource allocation with log returns", "resource allocation");
  const double a[3] = {3, 4, 2}, s[3] = {1, 0.5, 2}, w[3] = {2, 3, 1.5};
  int x[3];
  for (int i = 0; i < 3; ++i) x[i] = b.var(1, 0, 4);
  for (int i = 0; i < 3; ++i) b.lg(-1, -a[i], 1, x[i], s[i]);
  const int r = b.row(-kInf, 10);
  for (int i = 0; i < 3; ++i) b.lin(r, x[i], w[i]);
  return b.done();
}

// A synthesis network with a choice between two reactors in series with a separator, the
// conversions exponential saturation curves (convex rows in the >= form).
MinlpTableProblem reactorChoice() {
  Builder b("reactor and separator choice", "process synthesis");
  const int y1 = b.bin(), y2 = b.bin(), ys = b.bin();
  const int f1 = b.var(0, 0, 5), f2 = b.var(0, 0, 5), p = b.var(0, 0, 10), s = b.var(0, 0, 10);
  b.lin(-1, y1, 6), b.lin(-1, y2, 4), b.lin(-1, ys, 3);
  b.lin(-1, f1, 1.5), b.lin(-1, f2, 2.2), b.lin(-1, p, -4), b.lin(-1, s, -1);
  // p <= 3 (1 - exp(-0.6 f1)) + 2.5 (1 - exp(-0.9 f2))
  int r = b.row(-kInf, 5.5);
  b.lin(r, p, 1), b.ex(r, 3, 0, f1, -0.6), b.ex(r, 2.5, 0, f2, -0.9);
  r = b.row(-kInf, 0), b.lin(r, f1, 1), b.lin(r, y1, -5);
  r = b.row(-kInf, 0), b.lin(r, f2, 1), b.lin(r, y2, -5);
  r = b.row(-kInf, 0), b.lin(r, s, 1), b.lin(r, p, -0.5);
  r = b.row(-kInf, 0), b.lin(r, s, 1), b.lin(r, ys, -10);
  r = b.row(-kInf, 1), b.lin(r, y1, 1), b.lin(r, y2, 1);
  r = b.row(1.2, kInf), b.lin(r, p, 1);
  return b.done();
}

std::vector<MinlpTableProblem> makeTable() {
  return {synthesis3(),       westerlundPettersson(), batchPlant(),      facilityLocation(),  portfolioCardinality(),
          portfolioBuyIn(),   layoutRow(),            layoutTwoRectangles(), unitCommitment(), lotSizing(),
          binaryQuadratic(),  closestVector(),        exponentialInteger(), processSelection(), bestSubset(),
          stagedSeparation(), assignmentConvex(),     crewing(),         ellipsoid(),         networkDesign(),
          resourceAllocation(), reactorChoice()};
}

}  // namespace

double minlpTableObjective(const MinlpTableProblem &p, const double *x) {
  double f = p.objConstant;
  for (const MinlpTerm &t : p.terms) {
    if (t.row != -1) continue;
    if (t.kind == MinlpTermKind::Linear) {
      f += t.a * x[t.v1];
    } else if (t.kind == MinlpTermKind::Product) {
      f += t.a * x[t.v1] * x[t.v2];
    } else {
      double v, d1, d2;
      outer(t, x, &v, &d1, &d2);
      f += v;
    }
  }
  return f;
}

void minlpTableConstraints(const MinlpTableProblem &p, const double *x, double *c) {
  for (size_t i = 0; i < p.cl.size(); ++i) c[i] = 0.0;
  for (const MinlpTerm &t : p.terms) {
    if (t.row < 0) continue;
    if (t.kind == MinlpTermKind::Linear) {
      c[t.row] += t.a * x[t.v1];
    } else if (t.kind == MinlpTermKind::Product) {
      c[t.row] += t.a * x[t.v1] * x[t.v2];
    } else {
      double v, d1, d2;
      outer(t, x, &v, &d1, &d2);
      c[t.row] += v;
    }
  }
}

const std::vector<MinlpTableProblem> &minlpTableProblems() {
  static const std::vector<MinlpTableProblem> table = makeTable();
  return table;
}

void minlpTermValue(const MinlpTerm &t, const double *x, double *f, double *d1, double *d2) { outer(t, x, f, d1, d2); }

}  // namespace qbtest
