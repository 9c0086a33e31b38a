// Cone kernels: the worked cases of each kernel, the Jordan identities on random cones of sizes
// 1 to 50 against a dense reference, and the per-cone loops in a team against the serial loops.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "cones/cone_fixture.h"
#include "cones/socone_internal.h"
#include "cones/socone_kernels.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "platform/mkl_service.h"

using namespace conetest;

namespace {

TEST(ConeKernelCases, SquareRootsInverseAndDeterminant) {
  ConeCtx h({3});
  Vec out(3);
  SOConeSqrt(h.ctx, Vec{5, 0, 3}.data(), out.data(), 0);
  EXPECT_NEAR(out[0], 3 / sqrt(2.0), 1e-15);
  EXPECT_NEAR(out[1], 0.0, 1e-15);
  EXPECT_NEAR(out[2], 1 / sqrt(2.0), 1e-15);
  // its Jordan square is the argument again
  Vec sq(3);
  SOConeProduct(h.ctx, out.data(), out.data(), sq.data());
  EXPECT_LT(maxAbsDiff(sq, Vec{5, 0, 3}), 1e-14);

  SOConeSqrt(h.ctx, Vec{5, 0, 3}.data(), out.data(), 1);
  EXPECT_NEAR(out[0], (1 / sqrt(8.0) + 1 / sqrt(2.0)) / 2, 1e-15);
  EXPECT_NEAR(out[2], (1 / sqrt(8.0) - 1 / sqrt(2.0)) / 2, 1e-15);

  // no body: the degenerate branch
  SOConeSqrt(h.ctx, Vec{4, 0, 0}.data(), out.data(), 0);
  EXPECT_LT(maxAbsDiff(out, Vec{2, 0, 0}), 1e-15);

  SOConeInv(h.ctx, Vec{2, 1, 0}.data(), out.data());
  EXPECT_LT(maxAbsDiff(out, Vec{2.0 / 3, -1.0 / 3, 0}), 1e-15);
  SOConeProduct(h.ctx, Vec{2, 1, 0}.data(), out.data(), sq.data());
  EXPECT_LT(maxAbsDiff(sq, Vec{1, 0, 0}), 1e-15);

  double det = 0;
  SOConeDet(h.ctx, Vec{5, 3, 4}.data(), &det);
  EXPECT_EQ(det, 0.0);
}

TEST(ConeKernelCases, RepairsMoveOnlyTheConesOutside) {
  ConeCtx h({3, 3, 3, 3});
  Vec v{-1, 3, 4, 4, 3, 4, -6, 3, 4, 6, 3, 4};
  SOConeSetInfeasibleToZero(h.ctx, v.data());
  EXPECT_EQ(v, (Vec{5, 3, 4, 5, 3, 4, 5, 3, 4, 6, 3, 4}));

  // margin 1: (0,3,4) to (sqrt 26, 3, 4) with determinant 1; (6,3,4) has det 11 and stays
  Vec m{0, 3, 4, 6, 3, 4, 1, 0, 0, 0.5, 0, 0};
  SOConeShiftByMargin(h.ctx, m.data(), 1.0);
  EXPECT_NEAR(m[0], sqrt(26.0), 1e-14);
  EXPECT_NEAR(detOf(h.block(m, 0)), 1.0, 1e-13);
  EXPECT_EQ(m[3], 6.0);
  EXPECT_EQ(m[6], 1.0);  // det exactly 1: left alone
  EXPECT_NEAR(m[9], 1.0, 1e-15);

  // a block in the negative cone, (-6, 3, 4) with det 11, is moved inside: head sqrt(1 + 25)
  ConeCtx g({3});
  Vec neg{-6, 3, 4};
  SOConeShiftByMargin(g.ctx, neg.data(), 1.0);
  EXPECT_NEAR(neg[0], sqrt(26.0), 1e-14);
  EXPECT_EQ(neg[1], 3.0);
  EXPECT_EQ(neg[2], 4.0);

  // lift to the margin along every direction: |body| = 5, so a head below 5 + 1 becomes 6,
  // whatever its determinant ((5.5, 3, 4) has det 5.25 >= 1 and is lifted all the same); the
  // negative cone too; (7, 3, 4) and the exact (6, 3, 4) stay
  ConeCtx l({3, 3, 3, 3, 3});
  Vec lift{5.5, 3, 4, -6, 3, 4, 7, 3, 4, 6, 3, 4, 0, 0, 0};
  SOConeLiftToMargin(l.ctx, lift.data(), 1.0);
  EXPECT_EQ(lift, (Vec{6, 3, 4, 6, 3, 4, 7, 3, 4, 6, 3, 4, 1, 0, 0}));
}

TEST(ConeKernelCases, ScalingPointOfCentredAndScaledPoints) {
  ConeCtx h({3, 2});
  h.s = {1, 0, 0, 1, 0};
  h.z = {1, 0, 0, 1, 0};
  SOConeScalingPoint(h.ctx);
  EXPECT_LT(maxAbsDiff(h.w, Vec{1, 0, 0, 1, 0}), 1e-15);
  EXPECT_EQ(h.detW, (Vec{1, 1}));

  h.s = {2, 0, 0, 1, 0};
  h.z = {0.5, 0, 0, 1, 0};
  SOConeScalingPoint(h.ctx);
  EXPECT_LT(maxAbsDiff(h.block(h.w, 0), Vec{2, 0, 0}), 1e-14);
  EXPECT_NEAR(h.detW[0], 4.0, 1e-13);
  Vec y(5);
  SOConeMultiplyToP2Inv(h.ctx, h.z.data(), y.data());
  EXPECT_LT(maxAbsDiff(y, h.s), 1e-14);
}

TEST(ConeKernelCases, ComplementarityMeasures) {
  ConeCtx h({3});
  QBX_context *ctx = h.ctx;
  BAR_iterate &b = ctx->barIterate;
  b.nBarVars = 2;
  b.nIneqRows = 1;
  b.nEqRows = 1;
  h.s = {2, 1, 0};
  // full multiplier vector: one equality, one inequality, then the cone block
  Vec lambda{9, 9, 1, -1, 0};
  double err = 0.5;
  updateSOConeCompErr(ctx, lambda.data(), &err);
  EXPECT_EQ(err, 1.0);
  err = 3.0;
  updateSOConeCompErr(ctx, lambda.data(), &err);
  EXPECT_EQ(err, 3.0);

  Vec x{7, 7, 7, 2, 1, 0};
  err = 0.0;
  maxSOConeCompDeviation(ctx, lambda.data(), x.data(), &err, 4.0);
  EXPECT_EQ(err, 3.0);

  ConeCtx none({});
  err = 0.25;
  updateSOConeCompErr(none.ctx, lambda.data(), &err);
  maxSOConeCompDeviation(none.ctx, lambda.data(), x.data(), &err, 4.0);
  EXPECT_EQ(err, 0.25);
}

// Two norm rows over the same variables, |x - b| <= 0 at its apex (s = (1e-10, 0, 0), multiplier
// z = (75, zbar1, 0)) and an active one (s = (1, 1, 0)) whose multiplier misses the direction of
// its row's gradient by 1e-3 (z = (10, -10, 1e-3)): the host's stationarity is off by 1e-3 in the
// second variable of the active row. The apex row's gradient can be any vector of length up to
// 75, so with room z0 - |zbar| for the misfit (moved as 1e-3 / coef into the apex row's body)
// the host's conditions hold, up to the apex cone's own error (its s.z and its distance to the
// apex). The apex row must cover the misfit's variable.
struct ApexMisfitCase {
  const char *name;
  int misfitVar;      // variable of the apex row's second body entry (the active row's is 1)
  double coef;        // the apex row's body coefficients
  double apexZbar1;   // room 75 - |zbar1|
  bool moved;
};

TEST(ConeKernelCases, ApexConeTakesAnotherConesMisfitInItsVariables) {
  const ApexMisfitCase cases[] = {
      {"room_left", 1, 1.0, 26.0, true},
      {"room_short_of_the_misfit", 1, 1.0, 75.0 - 5e-4, false},
      {"room_enough_after_the_coefficient", 1, 4.0, 75.0 - 5e-4, true},
      {"misfit_outside_the_apex_rows_variables", 2, 1.0, 26.0, false},
  };
  for (const ApexMisfitCase &p : cases) {
    SCOPED_TRACE(p.name);
    ConeCtx h({3, 3});
    QBX_context *ctx = h.ctx;
    ctx->barIterate.nBarVars = 3;
    ctx->barIterate.nEqRows = ctx->barIterate.nIneqRows = 0;
    std::vector<int32_t> var = {0, p.misfitVar, 0, 1}, entry = {1, 2, 4, 5};
    Vec coef = {p.coef, p.coef, 1.0, 1.0};
    SOCone_data &cd = ctx->soConeData;
    cd.coneMapNnz = 4;
    cd.coneMapVar = var.data();
    cd.coneMapEntry = entry.data();
    cd.coneMapCoef = coef.data();
    h.s = {1e-10, 0, 0, 1, 1, 0};
    Vec lambda = {75, p.apexZbar1, 0, 10, -10, 1e-3};
    double err = 0.0;
    updateSOConeCompErr(ctx, lambda.data(), &err);
    cd.coneMapNnz = 0;
    cd.coneMapVar = cd.coneMapEntry = nullptr;
    cd.coneMapCoef = nullptr;
    // |zbar + z0 sbar / |sbar|| of the active row; the apex row's s.z above its distance to the apex
    const double misfit = 1e-3, apexOwn = 75 * 1e-10;
    if (p.moved)
      EXPECT_DOUBLE_EQ(err, apexOwn);
    else
      EXPECT_DOUBLE_EQ(err, misfit);
  }
}

// Random cones of every size from 1 to 50.
std::vector<int> sizes1to50() {
  std::vector<int> s;
  for (int k = 1; k <= 50; ++k) s.push_back(k);
  return s;
}

TEST(ConeKernelIdentities, JordanIdentitiesAgainstDenseReference) {
  ConeCtx h(sizes1to50());
  std::mt19937 rng(20261217);
  for (int round = 0; round < 3; ++round) {
    const Vec x = randomInterior(h, rng);
    Vec inv(h.entries()), prod(h.entries()), rt(h.entries()), irt(h.entries()), sq(h.entries()),
        det(h.cones()), quad(h.entries());
    const Vec v = randomVector(h.entries(), rng);
    SOConeInv(h.ctx, x.data(), inv.data());
    SOConeProduct(h.ctx, x.data(), inv.data(), prod.data());
    SOConeSqrt(h.ctx, x.data(), rt.data(), 0);
    SOConeSqrt(h.ctx, x.data(), irt.data(), 1);
    SOConeProduct(h.ctx, rt.data(), rt.data(), sq.data());
    SOConeDet(h.ctx, x.data(), det.data());
    SOConeQuadXv(h.ctx, x.data(), v.data(), quad.data());
    for (int c = 0; c < h.cones(); ++c) {
      const int k = h.size[c];
      const Vec xc = h.block(x, c), e = identity(k);
      const Vec invRef = solve(arrow(xc), e);  // x o y = e
      const double scale = norm(xc) * norm(invRef);
      EXPECT_LT(maxAbsDiff(h.block(prod, c), e), 1e-12 * scale) << "x o x^-1, size " << k;
      EXPECT_LT(maxAbsDiff(h.block(inv, c), invRef), 1e-12 * maxAbs(invRef) * scale) << "x^-1, size " << k;
      const Vec r = h.block(rt, c);
      EXPECT_GT(r[0], 0.0);
      EXPECT_GT(detOf(r), 0.0) << "the square root lies inside the cone, size " << k;
      EXPECT_LT(maxAbsDiff(h.block(sq, c), xc), 1e-12 * norm(xc)) << "sqrt(x) o sqrt(x), size " << k;
      // x^(-1/2) o x^(-1/2) = x^-1, and x^(-1/2) o x^(1/2) = e
      const Vec ir = h.block(irt, c);
      EXPECT_LT(maxAbsDiff(matVec(arrow(ir), ir), invRef), 1e-12 * maxAbs(invRef) * scale) << "size " << k;
      EXPECT_LT(maxAbsDiff(matVec(arrow(ir), r), e), 1e-12 * norm(ir) * norm(r)) << "size " << k;
      EXPECT_NEAR(det[c], detOf(xc), 1e-12 * dot(xc, xc)) << "size " << k;
      const Vec quadRef = matVec(quadMatrix(xc), h.block(v, c));
      EXPECT_LT(maxAbsDiff(h.block(quad, c), quadRef), 1e-12 * dot(xc, xc) * maxAbs(h.block(v, c)) * 3) << k;
      // P(x) = 2 Arw(x)^2 - Arw(x o x), the defining identity of the quadratic representation
      Vec xx = matVec(arrow(xc), xc), A = arrow(xc), A2(k * k, 0.0), Axx = arrow(xx);
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i)
          for (int l = 0; l < k; ++l) A2[i + j * k] += A[i + l * k] * A[l + j * k];
      Vec Pv(k, 0.0);
      const Vec vc = h.block(v, c);
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) Pv[i] += (2.0 * A2[i + j * k] - Axx[i + j * k]) * vc[j];
      EXPECT_LT(maxAbsDiff(h.block(quad, c), Pv), 1e-12 * dot(xc, xc) * maxAbs(vc) * 3) << k;
    }
  }
}

TEST(ConeKernelIdentities, ScalingPointAndItsProductsAgainstDenseReference) {
  ConeCtx h(sizes1to50());
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    std::copy_n(randomInterior(h, rng).begin(), h.entries(), h.s.begin());
    std::copy_n(randomInterior(h, rng).begin(), h.entries(), h.z.begin());
    SOConeScalingPoint(h.ctx);
    const Vec x = randomVector(h.entries(), rng);
    Vec p2inv(h.entries()), p2(h.entries()), pinv(h.entries()), p(h.entries());
    SOConeMultiplyToP2Inv(h.ctx, x.data(), p2inv.data());
    SOConeMultiplyToP2(h.ctx, x.data(), p2.data());
    SOConeMultiplyToPInv(h.ctx, x.data(), pinv.data());
    SOConeMultiplyToP(h.ctx, x.data(), p.data());
    for (int c = 0; c < h.cones(); ++c) {
      const int k = h.size[c];
      const Vec sc = h.block(h.s, c), zc = h.block(h.z, c), wc = h.block(h.w, c), xc = h.block(x, c);
      EXPECT_GT(wc[0], 0.0);
      EXPECT_GT(detOf(wc), 0.0) << "w inside the cone, size " << k;
      const Vec Pw = quadMatrix(wc);
      EXPECT_LT(maxAbsDiff(matVec(Pw, zc), sc), 1e-12 * norm(sc)) << "P(w) z = s, size " << k;
      // the scaling is symmetric: P(w)^-1 s = P(w^-1) s = z
      EXPECT_LT(maxAbsDiff(solve(Pw, sc), zc), 1e-12 * norm(zc) * 10) << "size " << k;
      EXPECT_NEAR(h.detW[c], detOf(wc), 1e-12 * dot(wc, wc));
      const Vec rw = h.block(h.sqrtX, c);
      EXPECT_LT(maxAbsDiff(matVec(arrow(rw), rw), sc), 1e-12 * norm(sc)) << "s^(1/2), size " << k;
      const Vec sw = h.block(h.sqrtW, c);
      EXPECT_LT(maxAbsDiff(matVec(arrow(sw), sw), wc), 1e-12 * norm(wc)) << "w^(1/2), size " << k;
      const Vec Psw = quadMatrix(sw);
      const double tol = 1e-12 * norm(wc) * norm(xc);
      EXPECT_LT(maxAbsDiff(h.block(p2inv, c), matVec(Pw, xc)), tol * norm(wc)) << "P(w) x, size " << k;
      const Vec p2Ref = solve(Pw, xc);
      EXPECT_LT(maxAbsDiff(h.block(p2, c), p2Ref), 1e-11 * maxAbs(p2Ref)) << "P(w^-1) x, size " << k;
      EXPECT_LT(maxAbsDiff(h.block(pinv, c), matVec(Psw, xc)), tol) << "P(w^(1/2)) x, size " << k;
      const Vec pRef = solve(Psw, xc);
      EXPECT_LT(maxAbsDiff(h.block(p, c), pRef), 1e-11 * maxAbs(pRef)) << "P(w^(-1/2)) x, size " << k;
    }
  }
}

// Every kernel gives the same numbers, to the bit, with its loops in a team of 1, 2, 4 and 7.
TEST(ConeKernelThreads, TeamsGiveTheSerialResults) {
  std::vector<int> sizes;
  std::mt19937 pick(3);
  for (int c = 0; c < 300; ++c) sizes.push_back(1 + (int)(pick() % 50));
  ConeCtx h(sizes);
  std::mt19937 rng(11);
  const Vec s0 = randomInterior(h, rng), z0 = randomInterior(h, rng), x = randomVector(h.entries(), rng);
  Vec outside = randomVector(h.entries(), rng);
  auto runAll = [&](int threads) {
    h.parallel(threads);
    std::vector<Vec> r;
    h.s = s0;
    h.z = z0;
    SOConeScalingPoint(h.ctx);
    r.push_back(h.w);
    r.push_back(h.detW);
    r.push_back(h.sqrtX);
    r.push_back(h.sqrtW);
    Vec y(h.entries()), d(h.cones());
    SOConeMultiplyToP2Inv(h.ctx, x.data(), y.data());
    r.push_back(y);
    SOConeMultiplyToP2(h.ctx, x.data(), y.data());
    r.push_back(y);
    SOConeMultiplyToPInv(h.ctx, x.data(), y.data());
    r.push_back(y);
    SOConeMultiplyToP(h.ctx, x.data(), y.data());
    r.push_back(y);
    SOConeInv(h.ctx, s0.data(), y.data());
    r.push_back(y);
    SOConeProduct(h.ctx, s0.data(), x.data(), y.data());
    r.push_back(y);
    SOConeQuadXv(h.ctx, s0.data(), x.data(), y.data());
    r.push_back(y);
    SOConeDet(h.ctx, x.data(), d.data());
    r.push_back(d);
    Vec v = outside;
    SOConeSetInfeasibleToZero(h.ctx, v.data());
    r.push_back(v);
    v = outside;
    SOConeShiftByMargin(h.ctx, v.data(), 0.3);
    r.push_back(v);
    return r;
  };
  const std::vector<std::vector<double>> serial = runAll(1);
  for (int threads : {2, 4, 7}) {
    const std::vector<std::vector<double>> team = runAll(threads);
    ASSERT_EQ(team.size(), serial.size());
    for (size_t i = 0; i < serial.size(); ++i) {
      ASSERT_EQ(team[i].size(), serial[i].size());
      EXPECT_EQ(0, memcmp(team[i].data(), serial[i].data(), serial[i].size() * sizeof(double)))
          << "result " << i << " with " << threads << " threads";
    }
  }
}

// The frame runs every cone once, in a team of the requested size, holds the math library's
// BLAS domain at one thread meanwhile and restores it afterwards.
TEST(ConeKernelThreads, FrameUsesTheTeamAndRestoresTheLibraryCount) {
  std::vector<int> sizes(64, 3);
  ConeCtx h(sizes);
  h.parallel(4);
  const int before = platformGetDomainThreads(QBX_PLATFORM_DOMAIN_BLAS);
  platformSetDomainThreads(3, QBX_PLATFORM_DOMAIN_BLAS);
  std::vector<int> hits(64, 0), tid(64, -1), blas(64, 0);
  socone::forEachCone(h.ctx, [&](int c) {
    hits[c] += 1;
    tid[c] = omp_get_thread_num();
    blas[c] = platformGetDomainThreads(QBX_PLATFORM_DOMAIN_BLAS);
  });
  EXPECT_EQ(platformGetDomainThreads(QBX_PLATFORM_DOMAIN_BLAS), 3);
  platformSetDomainThreads(before, QBX_PLATFORM_DOMAIN_BLAS);
  std::set<int> threads(tid.begin(), tid.end());
  for (int c = 0; c < 64; ++c) {
    EXPECT_EQ(hits[c], 1);
    EXPECT_EQ(blas[c], 1);
  }
  EXPECT_EQ(threads.size(), 4u);
  // a static schedule: contiguous chunks in thread order
  for (int c = 1; c < 64; ++c) EXPECT_LE(tid[c - 1], tid[c]);
}

// Running out of memory for a kernel's scratch ends the call with -503 and leaks nothing.
TEST(ConeKernelCases, ScratchAllocationFailureJumpsBack) {
  ConeCtx h({3, 5});
  h.s = {2, 0.5, 0, 3, 1, 1, 0, 0};
  h.z = h.s;
  setAllocFailAt(h.ctx, 1);
  EXPECT_EQ(runProtected(h.ctx, [&] {
              SOConeScalingPoint(h.ctx);
              return 0;
            }),
            -503);
  setAllocFailAt(h.ctx, 1);
  Vec y(8);
  EXPECT_EQ(runProtected(h.ctx, [&] {
              SOConeMultiplyToP(h.ctx, h.s.data(), y.data());
              return 0;
            }),
            -503);
  setAllocFailAt(h.ctx, 1);
  double err = 0.0;
  EXPECT_EQ(runProtected(h.ctx, [&] {
              updateSOConeCompErr(h.ctx, h.z.data(), &err);
              return 0;
            }),
            -503);
  setAllocFailAt(h.ctx, 0);
}

}  // namespace
