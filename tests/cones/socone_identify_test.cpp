// Cone identification and the rewrite of L2-norm constraints as quadratic rows, read from the
// cone data a solve leaves behind: the cones found among quadratic rows (kinds, heads, bodies,
// coefficients), the rows that are no cones, the linking map of the rewrite, the undo of both,
// and the list of cone rows a run without native cones keeps as quadratic rows.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <string>
#include <vector>

#include "cones/socone_identify.h"
#include "cones/socone_reform.h"
#include "cones/socone_squared.h"
#include "context/context.h"
#include "xquembra.h"

namespace {

int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return (int)strlen(s);
}

// A model of three variables x0 in [1, 10], x1 in [x1Lo, 10] (x1Lo -10 unless told otherwise)
// and x2 >= x2Lo (0 unless told otherwise) with one quadratic row of upper bound 0 and the
// objective min x2, solved for a few iterations so that identification has run (presolve off,
// so internal and host numbering agree; native cones unless told otherwise).
struct QuadRow {
  QBX_context *kc = nullptr;
  std::string log;
  QuadRow(const std::vector<int> &v1, const std::vector<int> &v2, const std::vector<double> &q, double lo = -1e30,
          double up = 0.0, double x2Lo = 0.0, bool linear = false, double constant = 0.0, double x1Lo = -10.0,
          bool nativeCones = true) {
    EXPECT_EQ(QB_new(&kc), 0);
    QB_set_puts_callback(kc, capture, &log);
    QB_set_int_param_by_name(kc, "outlev", 1);
    QB_set_int_param_by_name(kc, "presolve", 0);
    QB_set_int_param_by_name(kc, "algorithm", 1);
    if (!nativeCones) QB_set_int_param_by_name(kc, "bar_conic_enable", 0);
    QB_set_int_param_by_name(kc, "maxit", 3);
    int idx[3];
    QB_add_vars(kc, 3, idx);
    if (x2Lo > -1e20) QB_set_var_lobnd(kc, 2, x2Lo);
    QB_set_var_lobnd(kc, 1, x1Lo);
    QB_set_var_upbnd(kc, 1, 10.0);
    QB_set_var_lobnd(kc, 0, 1.0);
    QB_set_var_upbnd(kc, 0, 10.0);
    QB_add_obj_linear_term(kc, 2, 1.0);
    int c = -1;
    QB_add_cons(kc, 1, &c);
    if (lo > -1e20) QB_set_con_lobnd(kc, c, lo);
    QB_set_con_upbnd(kc, c, up);
    EXPECT_EQ(QB_add_con_quadratic_struct_one(kc, (int64_t)q.size(), c, v1.data(), v2.data(), q.data()), 0);
    if (linear) QB_add_con_linear_term(kc, c, 0, 1.0);
    if (constant != 0.0) QB_add_con_constants(kc, 1, &c, &constant);
    QB_solve(kc);
  }
  ~QuadRow() { QB_free(&kc); }
  const SOCone_data &cd() const { return kc->soConeData; }
  // Coefficient of variable v in cone entry e (0 when absent).
  double coef(int e, int v) const {
    double s = 0.0;
    for (int64_t t = 0; t < cd().coneMapNnz; ++t)
      if (cd().coneMapEntry[t] == e && cd().coneMapVar[t] == v) s += cd().coneMapCoef[t];
    return s;
  }
};

TEST(ConeIdentification, StandardAndRotatedConesAmongQuadraticRows) {
  // x0^2 + x1^2 - x2^2 <= 0 (Hessian entries 2, 2, -2): kind 0, head x2, body x0, x1 with 1
  {
    QuadRow r({0, 1, 2}, {0, 1, 2}, {1.0, 1.0, -1.0});
    ASSERT_EQ(r.cd().nCones, 1) << r.log;
    EXPECT_NE(r.log.find("Quembra identified 1 second order cone constraint (after the presolve)."),
              std::string::npos);
    EXPECT_EQ(r.cd().coneOrigin[0], 0);
    EXPECT_EQ(r.cd().coneSize[0], 3);
    EXPECT_DOUBLE_EQ(r.coef(0, 2), 1.0);
    EXPECT_DOUBLE_EQ(r.coef(1, 0), 1.0);
    EXPECT_DOUBLE_EQ(r.coef(2, 1), 1.0);
    EXPECT_EQ(r.kc->internalProblem.cTypesInternal[0], 3);
    // the head's lower bound of exactly 0 is freed while the cone is native
    EXPECT_EQ(r.kc->internalProblem.xLoBndsInternal[2], -DBL_MAX);
    EXPECT_EQ(r.cd().coneLbFreed[2], 1);
  }
  // entries 8, 2, -2: kind 1, body coefficients 2 and 1
  {
    QuadRow r({0, 1, 2}, {0, 1, 2}, {4.0, 1.0, -1.0});
    ASSERT_EQ(r.cd().nCones, 1) << r.log;
    EXPECT_EQ(r.cd().coneOrigin[0], 1);
    EXPECT_DOUBLE_EQ(r.coef(1, 0), 2.0);
    EXPECT_DOUBLE_EQ(r.coef(2, 1), 1.0);
    EXPECT_DOUBLE_EQ(r.coef(0, 2), 1.0);
  }
  // x0^2 - 2 x1 x2 <= 0 with x1, x2 >= 0: rotated, h = sqrt(2)/2, head h(x1 + x2), body
  // (h(x1 - x2), x0)
  {
    QBX_context *kc = nullptr;
    std::string log;
    ASSERT_EQ(QB_new(&kc), 0);
    QB_set_puts_callback(kc, capture, &log);
    QB_set_int_param_by_name(kc, "outlev", 1);
    QB_set_int_param_by_name(kc, "presolve", 0);
    QB_set_int_param_by_name(kc, "maxit", 3);
    int idx[3];
    QB_add_vars(kc, 3, idx);
    QB_set_var_lobnd(kc, 0, 1.0);
    QB_set_var_lobnd(kc, 1, 0.0);
    QB_set_var_lobnd(kc, 2, 0.0);
    QB_add_obj_linear_term(kc, 1, 1.0);
    QB_add_obj_linear_term(kc, 2, 1.0);
    int c = -1;
    QB_add_cons(kc, 1, &c);
    QB_set_con_upbnd(kc, c, 0.0);
    const int v1[2] = {0, 1}, v2[2] = {0, 2};
    const double q[2] = {1.0, -2.0};
    QB_add_con_quadratic_struct_one(kc, 2, c, v1, v2, q);
    QB_solve(kc);
    const SOCone_data &cd = kc->soConeData;
    ASSERT_EQ(cd.nCones, 1) << log;
    EXPECT_EQ(cd.coneOrigin[0], 2);
    EXPECT_EQ(cd.coneSize[0], 3);
    auto coef = [&](int e, int v) {
      double s = 0.0;
      for (int64_t t = 0; t < cd.coneMapNnz; ++t)
        if (cd.coneMapEntry[t] == e && cd.coneMapVar[t] == v) s += cd.coneMapCoef[t];
      return s;
    };
    const double h = sqrt(2.0) / 2.0;
    EXPECT_NEAR(coef(0, 1), h, 1e-15);
    EXPECT_NEAR(coef(0, 2), h, 1e-15);
    EXPECT_NEAR(coef(1, 1), h, 1e-15);
    EXPECT_NEAR(coef(1, 2), -h, 1e-15);
    EXPECT_NEAR(coef(2, 0), 1.0, 1e-15);
    // both head variables had their bound of 0 freed
    EXPECT_EQ(cd.coneLbFreed[1], 1);
    EXPECT_EQ(cd.coneLbFreed[2], 1);
    // the undo gives the problem back as presolve built it
    undoSOConeIdentification(kc);
    EXPECT_EQ(kc->soConeData.nCones, 0);
    EXPECT_EQ(kc->soConeData.nConesIdentified, 1);
    EXPECT_EQ(kc->internalProblem.cTypesInternal[0], 2);
    EXPECT_EQ(kc->internalProblem.conBoundKindInternal[0], 2);
    EXPECT_EQ(kc->internalProblem.xLoBndsInternal[1], 0.0);
    EXPECT_EQ(kc->internalProblem.xLoBndsInternal[2], 0.0);
    QB_free(&kc);
  }
}

TEST(ConeIdentification, RowsThatAreNoCones) {
  struct Case {
    const char *name;
    std::vector<int> v1, v2;
    std::vector<double> q;
    double lo, up, x2Lo;
    bool linear;
    double constant;
  };
  const std::vector<Case> cases{
      {"two negative squares", {0, 1, 2}, {0, 1, 2}, {1.0, -1.0, -1.0}, -1e30, 0.0, 0.0, false, 0.0},
      {"positive product", {0, 1, 2}, {0, 2, 2}, {1.0, 1.0, -1.0}, -1e30, 0.0, 0.0, false, 0.0},
      {"head may be negative", {0, 1, 2}, {0, 1, 2}, {1.0, 1.0, -1.0}, -1e30, 0.0, -1.0, false, 0.0},
      {"nonzero upper bound", {0, 1, 2}, {0, 1, 2}, {1.0, 1.0, -1.0}, -1e30, 1.0, 0.0, false, 0.0},
      {"finite lower bound", {0, 1, 2}, {0, 1, 2}, {1.0, 1.0, -1.0}, -5.0, 0.0, 0.0, false, 0.0},
      {"linear term", {0, 1, 2}, {0, 1, 2}, {1.0, 1.0, -1.0}, -1e30, 0.0, 0.0, true, 0.0},
      {"constant", {0, 1, 2}, {0, 1, 2}, {1.0, 1.0, -1.0}, -1e30, 0.0, 0.0, false, 0.5},
      {"no body", {2}, {2}, {-1.0}, -1e30, 0.0, 0.0, false, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QuadRow r(c.v1, c.v2, c.q, c.lo, c.up, c.x2Lo, c.linear, c.constant);
    EXPECT_EQ(r.cd().nConesIdentified, 0) << r.log;
    EXPECT_EQ(r.cd().nCones, 0);
    EXPECT_EQ(r.log.find("second order cone"), std::string::npos);
  }
}

// ||(x0, x1)|| <= 3 + x2 and ||(x0 - 1, 2 x1)|| + 1.5 x3 <= 4 with x3 fixed at 2 by its bounds
// (presolve removes it): rewritten, the first row has 3 auxiliaries y0 = 3 + x2, y1 = x0,
// y2 = x1; the second has its head constant lowered by 1.5 * 2.
TEST(ConeRewrite, LinkingRowsOfTheAuxiliaries) {
  QBX_context *kc = nullptr;
  std::string log;
  ASSERT_EQ(QB_new(&kc), 0);
  QB_set_puts_callback(kc, capture, &log);
  QB_set_int_param_by_name(kc, "outlev", 1);
  QB_set_int_param_by_name(kc, "bar_conic_enable", 0);
  QB_set_int_param_by_name(kc, "debug", 0);
  int idx[4];
  QB_add_vars(kc, 4, idx);
  QB_set_var_lobnd(kc, 3, 2.0);
  QB_set_var_upbnd(kc, 3, 2.0);
  QB_add_obj_linear_term(kc, 2, 1.0);
  int c[2];
  QB_add_cons(kc, 2, c);
  QB_set_con_upbnd(kc, 0, 3.0);
  QB_set_con_upbnd(kc, 1, 4.0);
  QB_add_con_linear_term(kc, 0, 2, -1.0);
  QB_add_con_linear_term(kc, 1, 3, 1.5);
  const int co0[2] = {0, 1}, va0[2] = {0, 1};
  const double cf0[2] = {1.0, 1.0};
  ASSERT_EQ(QB_add_con_L2norm(kc, 0, 2, 2, co0, va0, cf0, nullptr), 0);
  const int co1[2] = {0, 1}, va1[2] = {0, 1};
  const double cf1[2] = {1.0, 2.0}, b1[2] = {-1.0, 0.0};
  ASSERT_EQ(QB_add_con_L2norm(kc, 1, 2, 2, co1, va1, cf1, b1), 0);
  // The optimum x = (0, 0, -3) lies at the tip of the first cone, where the rewritten quadratic
  // row has no gradient: the run may end feasible without the requested dual accuracy (one of the
  // feasible codes -100 to -103), but it must end at the optimum.
  const int rc = QB_solve(kc);
  EXPECT_TRUE(rc == 0 || (rc <= QB_RC_FEAS_DUAL_NOT_MET && rc >= QB_RC_FEAS_OBJ_BELOW_FTOL)) << rc << log;
  double obj = NAN;
  int status = 0;
  QB_get_solution(kc, &status, &obj, nullptr, nullptr);
  EXPECT_NEAR(obj, -3.0, 1e-3);
  const SOCone_data &cd = kc->soConeData;
  const QBX_internalProblem &ip = kc->internalProblem;
  ASSERT_EQ(cd.nConeQuad, 2) << log;
  EXPECT_EQ(cd.nConeQuadAux, 6);
  EXPECT_EQ(cd.coneQuadSize[0], 3);
  EXPECT_EQ(cd.coneQuadStart[1], 3);
  ASSERT_EQ(ip.varToInternal[3], -1);  // x3 was removed
  const int x0 = ip.varToInternal[0], x1 = ip.varToInternal[1], x2 = ip.varToInternal[2];
  auto coef = [&](int aux, int v) {
    double s = 0.0;
    for (int64_t t = 0; t < cd.coneQuadNnz; ++t)
      if (cd.coneQuadMapAux[t] == aux && cd.coneQuadMapVar[t] == v) s += cd.coneQuadMapCoef[t];
    return s;
  };
  const double f0 = kc->scaling.conScaleFactors != nullptr ? kc->scaling.conScaleFactors[cd.coneQuadCon[0]] : 1.0;
  const double f1 = kc->scaling.conScaleFactors != nullptr ? kc->scaling.conScaleFactors[cd.coneQuadCon[1]] : 1.0;
  EXPECT_DOUBLE_EQ(cd.coneQuadConst[0], 3.0 * f0);
  EXPECT_DOUBLE_EQ(coef(0, x2), 1.0 * f0);
  EXPECT_DOUBLE_EQ(coef(1, x0), 1.0 * f0);
  EXPECT_DOUBLE_EQ(coef(2, x1), 1.0 * f0);
  EXPECT_DOUBLE_EQ(cd.coneQuadConst[1], 0.0);
  EXPECT_DOUBLE_EQ(cd.coneQuadConst[3], (4.0 - 3.0) * f1);
  EXPECT_DOUBLE_EQ(cd.coneQuadConst[4], -1.0 * f1);
  EXPECT_DOUBLE_EQ(coef(5, x1), 2.0 * f1);
  EXPECT_EQ(ip.cTypesInternal[cd.coneQuadCon[0]], 2);
  EXPECT_EQ(ip.conBoundKindInternal[cd.coneQuadCon[0]], 6);
  const int row0 = cd.coneQuadCon[0];
  undoSOConeQuadReform(kc);
  EXPECT_EQ(kc->soConeData.nConeQuad, 0);
  EXPECT_EQ(ip.cTypesInternal[row0], 3);
  EXPECT_EQ(ip.conBoundKindInternal[row0], 2);
  QB_free(&kc);
}

// Start values of the auxiliaries: drawn heads in (1, 2], bodies within 1e-6 of 0; without the
// draw a tenth of the linked values.
TEST(ConeRewrite, StartValuesOfTheAuxiliaries) {
  QBX_context *kc = QBX_new();
  ASSERT_NE(kc, nullptr);
  SOCone_data &cd = kc->soConeData;
  BAR_iterate &b = kc->barIterate;
  std::vector<int32_t> start{0, 3, 5}, size{3, 2}, var{0, 1, 0}, aux{0, 1, 3};
  std::vector<double> coefv{2.0, -1.0, 4.0}, constant{1.0, 0.0, 0.5, 0.0, 3.0};
  std::vector<double> x(2 + 5, 0.0);
  x[0] = 1.5;
  x[1] = -2.0;
  cd.nConeQuad = 2;
  cd.nConeQuadAux = 5;
  cd.coneQuadNnz = 3;
  cd.coneQuadStart = start.data();
  cd.coneQuadSize = size.data();
  cd.coneQuadMapVar = var.data();
  cd.coneQuadMapAux = aux.data();
  cd.coneQuadMapCoef = coefv.data();
  cd.coneQuadConst = constant.data();
  b.barX = x.data();
  b.nBarVars = 7;
  kc->workingSeed = 7;
  initSOConeQuadAuxVars(kc, 1);
  for (int j = 0; j < 5; ++j) {
    if (j == 0 || j == 3) {
      EXPECT_GT(x[2 + j], 1.0);
      EXPECT_LE(x[2 + j], 2.0);
    } else {
      EXPECT_GE(x[2 + j], -1e-6);
      EXPECT_LT(x[2 + j], 1e-6);
    }
  }
  initSOConeQuadAuxVars(kc, 0);
  const double want[5] = {0.1 * (2.0 * 1.5 + 1.0), 0.1 * (-1.0 * -2.0), 0.05, 0.1 * (4.0 * 1.5), 0.3};
  for (int j = 0; j < 5; ++j) EXPECT_DOUBLE_EQ(x[2 + j], want[j]) << j;
  cd.coneQuadStart = cd.coneQuadSize = cd.coneQuadMapVar = cd.coneQuadMapAux = nullptr;
  cd.coneQuadMapCoef = cd.coneQuadConst = nullptr;
  cd.nConeQuad = cd.nConeQuadAux = 0;
  cd.coneQuadNnz = 0;
  b.barX = nullptr;
  b.nBarVars = 0;
  QBX_free(&kc);
}

// A quadratic row of cone shape that a run keeps as a quadratic row (native cones off) is listed
// with the linear map of its entries u and the factor of the row: the internal row is the row's
// scale factor times the host row, and the host row x'Qx equals |ubar|^2 - u0^2 of the entries u
// = M x (M below, head first). The two uses of the factor are read at points of the test's
// choosing: with a small multiplier l on the row and a point inside the cone, the complementarity
// is l |internal row|; at a point outside the cone the gradient with the row's multiplier in the
// cone's form is the objective gradient (0 here) plus mu grad(|ubar| - u0) - l grad(internal row),
// where mu = 2 l |ubar| times the scale factor is the cone form's multiplier that gives the same
// body terms.
TEST(SquaredConeRows, TheListedRowIsTheHostRow) {
  struct Case {
    const char *name;
    std::vector<int> v1, v2;
    std::vector<double> q;  // host terms q x_v1 x_v2
    std::vector<std::vector<double>> M;  // rows u0, u1, ... of the entries over x0, x1, x2
    std::vector<double> inside, outside;
  };
  const double h = sqrt(0.5);
  const std::vector<Case> cases{
      {"unit", {0, 1, 2}, {0, 1, 2}, {1.0, 1.0, -1.0}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {0.6, 0.8, 1.1},
       {2.0, 3.0, 0.5}},
      {"general", {0, 1, 2}, {0, 1, 2}, {4.0, 0.25, -2.25}, {{0, 0, 1.5}, {2, 0, 0}, {0, 0.5, 0}}, {0.5, 1.0, 0.8},
       {2.0, -3.0, 0.25}},
      {"rotated", {0, 1}, {0, 2}, {1.0, -2.0}, {{0, h, h}, {0, h, -h}, {1, 0, 0}}, {1.0, 0.6, 1.0},
       {3.0, 0.5, 1.0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QuadRow run(c.v1, c.v2, c.q, -1e30, 0.0, 0.0, false, 0.0, 0.0, false);
    QBX_context *kc = run.kc;
    const SOCone_data &cd = kc->soConeData;
    const QBX_internalProblem &ip = kc->internalProblem;
    ASSERT_EQ(cd.nSqCones, 1) << run.log;
    ASSERT_EQ(cd.sqConeRow[0], 0);
    ASSERT_EQ(ip.nInternal, 3);
    ASSERT_EQ(ip.xScaleInternal, nullptr);  // the internal point is the host's
    const double f = kc->scale != 0 && kc->scaling.conScaleFactors != nullptr ? kc->scaling.conScaleFactors[0] : 1.0;
    auto row = [&](const std::vector<double> &x) {
      double s = 0.0;
      for (size_t k = 0; k < c.q.size(); ++k) s += c.q[k] * x[c.v1[k]] * x[c.v2[k]];
      return f * s;
    };
    auto entries = [&](const std::vector<double> &x) {
      std::vector<double> u(c.M.size(), 0.0);
      for (size_t e = 0; e < c.M.size(); ++e)
        for (int j = 0; j < 3; ++j) u[e] += c.M[e][j] * x[j];
      return u;
    };
    auto bodyNorm = [](const std::vector<double> &u) {
      double s = 0.0;
      for (size_t e = 1; e < u.size(); ++e) s += u[e] * u[e];
      return sqrt(s);
    };
    // the table's map: the host row is |ubar|^2 - u0^2
    for (const std::vector<double> *x : {&c.inside, &c.outside}) {
      const std::vector<double> u = entries(*x);
      EXPECT_NEAR(row(*x), f * (bodyNorm(u) * bodyNorm(u) - u[0] * u[0]), 1e-13 * f);
    }
    // inside, a row value well below 1 keeps the complementarity at l |row| (not at l)
    ASSERT_LT(row(c.inside), 0.0);
    ASSERT_GT(row(c.inside), -0.3);
    ASSERT_GT(row(c.outside), 0.0);

    const double l = 1e-3;
    std::vector<double> mult(4, 0.0), grad(3, 0.0);
    mult[0] = l;
    std::vector<double> x = c.inside;
    EXPECT_NEAR(squaredConeRowsComplementarity(kc, x.data(), mult.data(), 1e300), l * fabs(row(x)),
                1e-13 * l * fabs(row(x)));

    x = c.outside;
    const double *out = squaredConeRowsGradient(kc, x.data(), mult.data(), grad.data());
    const std::vector<double> u = entries(x);
    const double r = bodyNorm(u), mu = 2.0 * l * f * r;
    for (int j = 0; j < 3; ++j) {
      SCOPED_TRACE(j);
      double coneGrad = -c.M[0][j], rowGrad = 0.0;
      for (size_t e = 1; e < u.size(); ++e) coneGrad += c.M[e][j] * u[e] / r;
      for (size_t k = 0; k < c.q.size(); ++k) {
        if (c.v1[k] == j) rowGrad += f * c.q[k] * x[c.v2[k]];
        if (c.v2[k] == j) rowGrad += f * c.q[k] * x[c.v1[k]];
      }
      // the Lagrangian gradient adds l grad(row) to the returned gradient
      EXPECT_NEAR(out[j] + l * rowGrad, mu * coneGrad, 1e-13 * l * f * (1.0 + r));
    }
  }
}

}  // namespace
