// The CG normal step on the small barrier layout against a dense computation of the Cauchy point,
// the least-norm Gauss-Newton point of ‖c + J v‖ and the dogleg between them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "barrier/cg_fixture.h"
#include "barrier/cg_normal_step.h"

namespace {

using cgtest::CgRun;
using cgtest::maxDiff;
using cgtest::norm;
using std::vector;

double dotv(const vector<double> &a, const vector<double> &b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Dense quantities of the least-squares problem at residual c.
struct Dense {
  // The gradient g = Jᵀc, the Cauchy point vC and the least-norm Newton point vN, worked out for a
  // region of radius xi.
  vector<double> g, vC, vN;
  double alpha = 0, ag = 0, br = 0;
  Dense(const CgRun &run, const vector<double> &c, double xi) {
    g = run.JTv(c.data());
    ag = dotv(g, g);
    vector<double> jg = run.Jv(g.data());
    br = dotv(jg, jg);
    const double gn = std::sqrt(ag);
    // Along -g the residual is smallest at ag / br, a step of length gn * ag / br. The test
    // compares that length with xi without dividing. With ag = 4, gn = 2, br = 2 and xi = 1, 8 > 2
    // holds, so alpha becomes 1 / 2 and the step has length exactly 1.
    alpha = gn * ag > xi * br ? xi / gn : ag / br;
    vC.resize(g.size());
    for (size_t i = 0; i < g.size(); ++i) vC[i] = -alpha * g[i];
    // least-norm solution of J v = −c: v = −Jᵀ(JJᵀ)⁻¹c
    const int nD = run.nD, nP = run.nP;
    vector<double> JJt((size_t)nD * nD, 0.0);
    for (int i = 0; i < nD; ++i)
      for (int j = 0; j < nD; ++j)
        for (int k = 0; k < nP; ++k) JJt[(size_t)j * nD + i] += run.J[(size_t)i * nP + k] * run.J[(size_t)j * nP + k];
    // Solves (J Jᵀ) w = c; the step is then -Jᵀw, with the sign turned in the loop below.
    vector<double> w = kkttest::denseSolve(JJt, c);
    vN = run.JTv(w.data());
    for (double &x : vN) x = -x;
  }
};

double residualNorm(const CgRun &run, const vector<double> &c, const vector<double> &v) {
  vector<double> jv = run.Jv(v.data());
  for (size_t i = 0; i < c.size(); ++i) jv[i] += c[i];
  return norm(jv);
}

// A CG fixture with a prepared projection and the outputs of the normal step. The outputs start at
// -1, which no tested result equals, so one left unset shows up. A test sets the residual and the
// trust radius first, then calls normal() or plain() and compares with Dense.
struct NormalRun : CgRun {
  vector<double> v, dual3;
  double vSq = -1, cred = -1;
  int32_t type = -1;
  explicit NormalRun(cgtest::Kind kind) : CgRun(kkttest::smallProblem()) {
    prepare(kind);
    v.assign(nP, 0.0);
    dual3.assign((size_t)3 * nD, 0.0);
  }
  void setResidual(double scale) {
    // The cosine mixes signs and sizes: the first three entries are about 1.4, 0.27 and -0.57
    // times the scale. The loop writes each entry, so a single entry can be altered only after
    // this call.
    for (int i = 0; i < nD; ++i) resid[i] = scale * (0.4 + std::cos(1.7 * i));
  }
  vector<double> c() const { return resid; }
  // pw, ns and kw return the k-th slice of the primal, normal-step and KKT work arrays of the
  // fixture.
  double *pw(int k) { return primalWork.data() + (size_t)k * nP; }
  double *ns(int k) { return nsWork.data() + (size_t)k * nP; }
  double *kw(int k) { return kktWork.data() + (size_t)k * (nP + nD); }
  void normal(int withComp = 0) {
    ASSERT_EQ(runProtected(ctx, [&] {
                // With the complementarity row the Newton point is not stored, so a null pointer
                // takes the place of the stored vector.
                computeNormalStep(ctx, v.data(), &vSq, withComp ? nullptr : newton.data(), &cred, dual3.data(),
                                  dual3.data() + nD, dual3.data() + 2 * nD, hessV.data(), pw(0), pw(1), ns(0), ns(1),
                                  ns(2), kw(0), kw(1), kw(2), kw(3), &type, withComp);
                return 0;
              }),
              0);
  }
  void plain() {
    ASSERT_EQ(runProtected(ctx, [&] {
                computePlainNormalStep(ctx, v.data(), &vSq, newton.data(), &cred, dual3.data(), dual3.data() + nD,
                                       dual3.data() + 2 * nD, hessV.data(), pw(0), pw(1), ns(0), ns(1), ns(2), kw(0),
                                       kw(1), kw(2), kw(3), &type);
                return 0;
              }),
              0);
  }
  // The slacks are the last nSlacks entries of a primal vector, so the smallest of them tells how
  // close the step comes to the slack bound.
  double slackMin() const {
    double m = 1e300;
    const BAR_iterate &b = ctx->barIterate;
    for (int i = nP - b.nSlacks; i < nP; ++i) m = std::fmin(m, v[i]);
    return m;
  }
};

const cgtest::Kind kKinds[] = {cgtest::KIND_AUG, cgtest::KIND_QR};

TEST(CgNormalStep, NewtonPointInsideTheRegion) {
  for (cgtest::Kind kind : kKinds) {
    for (int plain = 0; plain < 2; ++plain) {
      SCOPED_TRACE(kind * 2 + plain);
      NormalRun run(kind);
      run.setResidual(1e-3);
      // The normal step may use only 0.8 of the trust radius, so a radius of 10 means a region of
      // 8, the value handed to Dense.
      run.ctx->barIterate.trustRadius = 10.0;
      plain ? run.plain() : run.normal();
      Dense d(run, run.c(), 8.0);
      EXPECT_EQ(run.type, NSTEP_N);
      EXPECT_LT(maxDiff(run.v, d.vN), 1e-12);
      EXPECT_NEAR(run.vSq, dotv(d.vN, d.vN), 1e-15);
      // At the full Newton point the linearised residual c + J v vanishes, so the reduction
      // credited to the step is the whole norm of c.
      EXPECT_LT(run.ctx->barIterate.linConNorm, 1e-12);
      EXPECT_NEAR(run.cred, norm(run.c()), 1e-12);
      EXPECT_LT(maxDiff(run.newton, d.vN), 1e-12);  // kept for a step after a rejection
    }
  }
}

TEST(CgNormalStep, DoglegPointOnTheShrunkenSphere) {
  for (cgtest::Kind kind : kKinds) {
    for (int plain = 0; plain < 2; ++plain) {
      SCOPED_TRACE(kind * 2 + plain);
      NormalRun run(kind);
      run.setResidual(1e-3);
      // With a region of 1e300 the Cauchy step is not cut, so the probe gives the natural lengths
      // of both points.
      Dense probe(run, run.c(), 1e300);
      const double ncn = norm(probe.vC), nvn = norm(probe.vN);
      ASSERT_LT(ncn, nvn);
      // A radius halfway between the two lengths puts the Cauchy point inside the region and the
      // Newton point outside, which forces a point between them. Dividing by 0.8 below makes the
      // shrunken region exactly xi.
      const double xi = 0.5 * (ncn + nvn);
      run.ctx->barIterate.trustRadius = xi / 0.8;
      plain ? run.plain() : run.normal();
      Dense d(run, run.c(), xi);
      // Dense dogleg point: vC + t (vN − vC) with ‖·‖ = xi.
      vector<double> w(run.nP);
      for (int i = 0; i < run.nP; ++i) w[i] = d.vN[i] - d.vC[i];
      // Squaring the length condition gives A t² + B t + C = 0. C is negative because the Cauchy
      // point lies inside the sphere, so the root with the plus sign is the positive one, and it
      // is below 1 because the Newton point lies outside.
      const double A = dotv(w, w), B = 2 * dotv(d.vC, w), C = dotv(d.vC, d.vC) - xi * xi;
      const double t = (-B + std::sqrt(B * B - 4 * A * C)) / (2 * A);
      vector<double> dog(run.nP), ntr(run.nP);
      for (int i = 0; i < run.nP; ++i) {
        dog[i] = d.vC[i] + t * w[i];
        ntr[i] = xi / nvn * d.vN[i];
      }
      // Predicted residuals that decide between the dogleg point and the scaled Newton point.
      const double c2 = dotv(run.c(), run.c());
      // With alpha = ag / br the squared residual at the Cauchy point is c2 - ag * alpha. Since J
      // vN = -c, the residual shrinks by the factor 1 - t along the second leg, and by 1 - xi /
      // nvn for the scaled Newton point; both factors enter squared.
      const double aZ = (c2 - d.ag * d.alpha) * (1 - t) * (1 - t), aX = c2 * (1 - xi / nvn) * (1 - xi / nvn);
      // Only the full normal step compares the two candidates and takes the scaled Newton point
      // when it predicts the smaller residual; the plain one stays on the dogleg.
      if (!plain && aZ > aX) {
        EXPECT_EQ(run.type, NSTEP_NTR);
        EXPECT_LT(maxDiff(run.v, ntr), 1e-12);
      } else {
        EXPECT_EQ(run.type, NSTEP_I);
        EXPECT_LT(maxDiff(run.v, dog), 1e-12);
      }
      // Both candidates lie on the sphere, so the length check holds whichever was chosen.
      EXPECT_NEAR(std::sqrt(run.vSq), xi, 1e-12);
      EXPECT_NEAR(run.ctx->barIterate.linConNorm, residualNorm(run, run.c(), run.v), 1e-14);
      EXPECT_NEAR(run.cred, norm(run.c()) - run.ctx->barIterate.linConNorm, 1e-14);
      EXPECT_GT(run.cred, 0.0);
    }
  }
}

TEST(CgNormalStep, CauchyPointOnTheBoundaryOrScaledNewtonPoint) {
  for (cgtest::Kind kind : kKinds) {
    SCOPED_TRACE(kind);
    NormalRun run(kind);
    run.setResidual(1e-3);
    Dense probe(run, run.c(), 1e300);
    // A quarter of the natural Cauchy length makes the first leg itself leave the region, so no
    // dogleg point exists and the choice is between the cut Cauchy point and the scaled Newton
    // point.
    const double xi = 0.25 * norm(probe.vC);
    run.ctx->barIterate.trustRadius = xi / 0.8;
    run.normal();
    Dense d(run, run.c(), xi);
    const double c2 = dotv(run.c(), run.c());
    const double S = xi / norm(d.vN);
    const double aX = c2 * (1 - S) * (1 - S);
    // The cut alpha no longer minimises along -g, so the short form c2 - ag * alpha does not hold
    // and the full quadratic is needed.
    const double aZ = c2 - 2 * d.alpha * d.ag + d.br * d.alpha * d.alpha;
    vector<double> expect(run.nP);
    for (int i = 0; i < run.nP; ++i) expect[i] = aZ > aX ? S * d.vN[i] : d.vC[i];
    EXPECT_EQ(run.type, aZ > aX ? NSTEP_NTR : NSTEP_C);
    EXPECT_LT(maxDiff(run.v, expect), 1e-12);
    EXPECT_NEAR(std::sqrt(run.vSq), xi, 1e-12);
  }
}

TEST(CgNormalStep, SlackBoundKeepsSlackEntriesAboveHalfTheFraction) {
  for (cgtest::Kind kind : kKinds) {
    SCOPED_TRACE(kind);
    NormalRun run(kind);
    run.setResidual(5.0);  // the Newton point drives slacks far below −τ/2
    run.ctx->barIterate.trustRadius = 100.0;
    Dense d(run, run.c(), 80.0);
    double vnMin = 1e300;
    for (int i = run.nP - run.ctx->barIterate.nSlacks; i < run.nP; ++i) vnMin = std::fmin(vnMin, d.vN[i]);
    // Makes sure that the case tests something: the Newton point must break the slack bound, or
    // the step would never have to be cut.
    ASSERT_LT(vnMin, -0.5);
    run.normal();
    // Slack entries of the normal step may use half of the boundary fraction, which leaves the
    // other half to the tangential step: the limit is -0.995 / 2 = -0.4975.
    EXPECT_GE(run.slackMin(), -0.995 / 2 - 1e-12);
    EXPECT_TRUE(run.type == NSTEP_CCUT || run.type == NSTEP_ICUT || run.type == NSTEP_NTR || run.type == NSTEP_C ||
                run.type == NSTEP_I)
        << run.type;
    EXPECT_NEAR(run.ctx->barIterate.linConNorm, residualNorm(run, run.c(), run.v), 1e-12);
    EXPECT_GT(run.cred, 0.0);
    // The region is again 0.8 times the trust radius, and cutting for the slacks must not make the
    // step longer than that.
    EXPECT_LE(std::sqrt(run.vSq), 80.0 + 1e-12);
    // The plain dogleg has no slack bound: it takes the full Newton point.
    NormalRun plain(kind);
    plain.setResidual(5.0);
    plain.ctx->barIterate.trustRadius = 100.0;
    plain.plain();
    EXPECT_EQ(plain.type, NSTEP_N);
    EXPECT_LT(maxDiff(plain.v, d.vN), 1e-10);
  }
}

TEST(CgNormalStep, FeasiblePointGivesTheZeroStep) {
  for (int plain = 0; plain < 2; ++plain) {
    NormalRun run(cgtest::KIND_AUG);
    run.setResidual(0.0);
    // Filled with ones so that the check at the end can tell a cleared vector from one that was
    // never touched.
    for (double &x : run.newton) x = 1.0;
    plain ? run.plain() : run.normal();
    EXPECT_EQ(run.type, NSTEP_ZERO);
    EXPECT_EQ(norm(run.v), 0.0);
    EXPECT_EQ(run.vSq, 0.0);
    EXPECT_EQ(run.cred, 0.0);
    EXPECT_EQ(run.ctx->barIterate.linConNorm, 0.0);
    EXPECT_EQ(norm(run.newton), 0.0);  // the stored Newton point is cleared
  }
}

// A residual with an undefined entry (an iterate the evaluation could not define) gives no
// direction the trust region could bound: the zero step, whatever the radius. Before, the radius
// tests were all false on NaN norms, the finite entries of the step kept their full length even
// at radius 0, and the main loop rejected such steps for ever.
TEST(CgNormalStep, UndefinedResidualGivesTheZeroStepAtEveryRadius) {
  const double kBad[] = {NAN, INFINITY};
  const double kRadii[] = {0.0, 1e-3, 10.0};
  for (int plain = 0; plain < 2; ++plain)
    for (double bad : kBad)
      for (double radius : kRadii) {
        SCOPED_TRACE(plain * 100 + (std::isnan(bad) ? 10 : 20) + (int)(radius * 10));
        NormalRun run(cgtest::KIND_AUG);
        run.setResidual(1e-2);
        // Set after setResidual, which would overwrite it. One bad entry is enough to make the
        // norm of the residual undefined or infinite.
        run.resid[1] = bad;
        run.ctx->barIterate.trustRadius = radius;
        plain ? run.plain() : run.normal();
        EXPECT_EQ(run.type, NSTEP_ZERO);
        EXPECT_EQ(norm(run.v), 0.0);
        EXPECT_EQ(run.vSq, 0.0);
        EXPECT_EQ(run.cred, 0.0);
      }
}

TEST(CgNormalStep, RejectedStepReusesTheStoredNewtonPoint) {
  NormalRun run(cgtest::KIND_AUG);
  run.setResidual(1e-3);
  run.ctx->barIterate.trustRadius = 10.0;
  Dense d(run, run.c(), 8.0);
  for (int i = 0; i < run.nP; ++i) run.newton[i] = 0.5 * d.vN[i];  // not what a new solve gives
  run.ctx->barIterate.prevStepRejected = 1;
  run.ctx->workingAlgorithm = 2;
  run.normal();
  // The first slice of the normal-step work array receives the Newton point. Reading it there
  // shows which point was used, whatever combination ends up in v.
  vector<double> vn(run.nsWork.begin(), run.nsWork.begin() + run.nP);
  for (int i = 0; i < run.nP; ++i) EXPECT_DOUBLE_EQ(vn[i], 0.5 * d.vN[i]);
}

TEST(CgNormalStep, HonouredBoundRowsKeepTheirLinearisedValueAlongTheCauchyStep) {
  NormalRun run(cgtest::KIND_AUG);
  BAR_iterate &b = run.ctx->barIterate;
  // The marks are indexed by barrier variable, not by row. The vector belongs to the test, so the
  // pointer is cleared again at the end.
  vector<int32_t> honor(b.nBarVars, 0);
  honor[1] = 1;  // variable 1 carries bound rows 1 and 2
  b.honorBndMark = honor.data();
  run.ctx->workingHonorbnds = 1;
  b.nGenRows = b.nEqRows + b.nIneqRows;
  run.setResidual(1e-3);
  // The masked right-hand side against the dense −J Jᵀ c with the honoured rows zeroed.
  vector<double> r(run.nD), jtc(run.nP);
  ASSERT_EQ(runProtected(run.ctx, [&] {
              formMaskedCauchyRhs(run.ctx, b.nGenRows, run.nP, run.nD, run.resid.data(), r.data(), jtc.data(),
                                  b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol, b.nEqRows, 0, 1, 0, 0);
              return 0;
            }),
            0);
  vector<double> g = run.JTv(run.resid.data()), jjtc = run.Jv(g.data());
  // Bound rows are the last nBoundRows entries of a dual vector, and boundVarIdx maps each of them
  // to its variable.
  const int firstBound = run.nD - b.nBoundRows;
  for (int i = 0; i < run.nD; ++i) {
    const bool masked = i >= firstBound && b.boundVarIdx[i - firstBound] == 1;
    EXPECT_NEAR(r[i], masked ? 0.0 : -jjtc[i], 1e-15) << i;
  }
  EXPECT_LT(maxDiff(jtc, g), 1e-15);
  // A radius small enough for the Cauchy point: the honoured rows do not move.
  b.trustRadius = 1e-9;
  // The Cauchy direction must leave the honoured rows where they are. The step has length at most
  // 0.8e-9, so a tolerance of 1e-22 leaves room for rounding but not for a real movement of these
  // rows.
  run.normal();
  ASSERT_TRUE(run.type == NSTEP_C || run.type == NSTEP_NTR) << run.type;
  if (run.type == NSTEP_C) {
    vector<double> jv = run.Jv(run.v.data());
    EXPECT_NEAR(jv[firstBound + 1], 0.0, 1e-22);
    EXPECT_NEAR(jv[firstBound + 2], 0.0, 1e-22);
  }
  b.honorBndMark = nullptr;
}

TEST(CgNormalStep, ComplementarityRowEntersTheResidual) {
  NormalRun run(cgtest::KIND_AUG);
  BAR_iterate &b = run.ctx->barIterate;
  vector<double> h(run.nP, 0.0);
  h[0] = 0.3;
  h[2] = 0.1;  // pair (0, 2) with x0 = 0.1, x2 = 0.3
  b.compPenaltyGrad = h.data();
  // The product of the pair, 0.1 * 0.3 = 0.03; the gradient above has the value of x2 at position
  // 0 and that of x0 at position 2.
  b.compSum = 0.03;
  run.ctx->isMpec = 1;
  run.setResidual(1e-3);
  b.trustRadius = 10.0;
  run.normal(1);
  // With room for the Newton point the step solves J v = −c and hᵀv = −ρ together (least norm).
  const int nD = run.nD, nP = run.nP;
  // The Jacobian with the complementarity gradient as one more row at the bottom, so nD + 1 rows
  // of length nP.
  vector<double> Jx((size_t)(nD + 1) * nP);
  for (int i = 0; i < nD; ++i)
    for (int k = 0; k < nP; ++k) Jx[(size_t)i * nP + k] = run.J[(size_t)i * nP + k];
  for (int k = 0; k < nP; ++k) Jx[(size_t)nD * nP + k] = h[k];
  vector<double> G((size_t)(nD + 1) * (nD + 1), 0.0), rhs(nD + 1);
  for (int i = 0; i <= nD; ++i)
    for (int j = 0; j <= nD; ++j)
      for (int k = 0; k < nP; ++k) G[(size_t)j * (nD + 1) + i] += Jx[(size_t)i * nP + k] * Jx[(size_t)j * nP + k];
  // The sign is already in the right-hand side, so the expected step is Jxᵀw without a final
  // change of sign.
  for (int i = 0; i < nD; ++i) rhs[i] = -run.resid[i];
  rhs[nD] = -b.compSum;
  vector<double> w = kkttest::denseSolve(G, rhs), expect(nP, 0.0);
  for (int i = 0; i <= nD; ++i)
    for (int k = 0; k < nP; ++k) expect[k] += Jx[(size_t)i * nP + k] * w[i];
  EXPECT_EQ(run.type, NSTEP_N);
  EXPECT_LT(maxDiff(run.v, expect), 1e-10);
  // Both norms cover the extended residual: the one before the step joins the complementarity sum
  // to c, and the linearised one must vanish at the Newton point.
  EXPECT_NEAR(b.residNormComp, std::sqrt(dotv(run.resid, run.resid) + b.compSum * b.compSum), 1e-15);
  EXPECT_LT(b.linResidNormComp, 1e-10);
  b.compPenaltyGrad = nullptr;
}

TEST(CgNormalStep, PlainStepCutToTheSlackBound) {
  NormalRun run(cgtest::KIND_AUG);
  BAR_iterate &b = run.ctx->barIterate;
  run.setResidual(1e-2);
  vector<double> v(run.nP), t(run.nP), d(run.nP);
  for (int i = 0; i < run.nP; ++i) {
    v[i] = 0.1 * std::sin(i + 1.0);
    t[i] = 0.05 * std::cos(2.0 * i);
  }
  // Index of the first slack; entries before it have no share in the slack bound.
  const int s0 = b.nBarVars;
  v[s0] = -1.5;
  v[s0 + 3] = -2.5;
  // d is the total step, normal part plus tangential part. The bound applies to this sum, while
  // the one factor must scale the three vectors alike to keep d = v + t.
  for (int i = 0; i < run.nP; ++i) d[i] = v[i] + t[i];
  double dmin = 0;
  for (int i = s0; i < run.nP; ++i) dmin = std::fmin(dmin, d[i]);
  // The most negative slack entry of d lies near -2.5, so theta is about 0.4; after scaling, that
  // entry sits exactly at -0.995.
  const double theta = 0.995 / -dmin;
  // The call scales its arguments in place, so copies are kept to compare against.
  vector<double> v0 = v, t0 = t, d0 = d, dual(run.nD);
  double th = -1, vSq = -1, cred = -1;
  ASSERT_EQ(runProtected(run.ctx, [&] {
              scaleStepToSlackBound(run.ctx, &th, d.data(), v.data(), t.data(), &vSq, &cred, dual.data());
              return 0;
            }),
            0);
  EXPECT_NEAR(th, theta, 1e-15);
  for (int i = 0; i < run.nP; ++i) {
    EXPECT_NEAR(d[i], theta * d0[i], 1e-15);
    EXPECT_NEAR(v[i], theta * v0[i], 1e-15);
    EXPECT_NEAR(t[i], theta * t0[i], 1e-15);
  }
  EXPECT_NEAR(vSq, dotv(v, v), 1e-14);
  EXPECT_NEAR(b.linConNorm, residualNorm(run, run.c(), v), 1e-14);
  EXPECT_NEAR(cred, norm(run.c()) - b.linConNorm, 1e-14);
  // Inside the bound: θ = 1 and nothing changes.
  for (int i = 0; i < run.nP; ++i) d[i] = 0.1;
  // With the entries of d at 0.1 no slack comes near -0.995, so the step must come back bit for
  // bit.
  vector<double> keep = d;
  ASSERT_EQ(runProtected(run.ctx, [&] {
              scaleStepToSlackBound(run.ctx, &th, d.data(), v.data(), t.data(), &vSq, &cred, dual.data());
              return 0;
            }),
            0);
  EXPECT_EQ(th, 1.0);
  EXPECT_EQ(d, keep);
}

TEST(CgNormalStep, Labels) {
  // The labels tested are padded to four characters, which keeps printed columns aligned; a code
  // past the last type gives an empty string.
  EXPECT_STREQ(normalStepLabel(1), "ZERO");
  EXPECT_STREQ(normalStepLabel(2), "Z-  ");
  EXPECT_STREQ(normalStepLabel(7), "Icut");
  EXPECT_STREQ(normalStepLabel(10), "Ntr ");
  EXPECT_STREQ(normalStepLabel(11), "");
}

}  // namespace
