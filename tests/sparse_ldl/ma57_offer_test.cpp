// The minimum-degree analysis that the paired AUG analysis makes first is offered to the next
// analysis of another system: the KKT system's analysis of the same pattern takes it instead of
// running MA57AD. Whatever it takes, the KKT analysis must be the one MA57AD computes on its own
// (the general path, in a context without an offer), bit for bit; a different pattern or
// different controls must not take it. A kept paired order that forecasts less work is offered
// in its place (last test).
#include <cstring>
#include <random>
#include <vector>

#include "context/protocol.h"
#include "gtest/gtest.h"
#include "sparse_ldl/ldl_oracles.h"
#include "sparse_ldl/ldl_storage.h"
#include "sparse_ldl/ma57.h"

namespace {

using ldltest::Coo;
using ldltest::controlLeastSquares;

const int kAug = LDL_SYS_BARRIER_AUG, kKkt = LDL_SYS_BARRIER_KKT;

// What an analysis leaves for the factorization and the solves.
struct Analysis {
  int64_t status = -1, lkeep = 0, keepHeld = 0, lfact = 0, lifact = 0;
  std::vector<int64_t> keep, iwork, info;
  std::vector<double> rinfo;
};

Analysis readKkt(QBX_context *ctx, int64_t status) {
  const LDL_ma57Arrays &f = ctx->ldl.sys[kKkt].ma57;
  Analysis a;
  a.status = status;
  a.lkeep = f.LKEEP;
  a.keepHeld = f.keepHeld;
  a.lfact = f.LFACT;
  a.lifact = f.LIFACT;
  a.keep.assign(f.KEEP, f.KEEP + ma57KeepBlockLength(f));
  a.iwork.assign(f.IWORK, f.IWORK + f.N);
  const int64_t *info = ldlSystemInfo(ctx, kKkt);
  const double *rinfo = ldlSystemRinfo(ctx, kKkt);
  a.info.assign(info, info + LDL_INFO_LEN);
  a.rinfo.assign(rinfo, rinfo + LDL_RINFO_LEN);
  return a;
}

QBX_context *newContext(int64_t n, int64_t kktNemin) {
  QBX_context *ctx = QBX_new();
  ctx->outlev = 0;
  ctx->negPivotLimit = static_cast<int32_t>(n + 1);
  ma57SetCallerControls(ctx, kAug, 1e-8, 0);
  ma57SetCallerControls(ctx, kKkt, 1e-8, 0);
  if (kktNemin > 0) ctx->ldl.sys[kKkt].ICNTL[11] = kktNemin;
  return ctx;
}

// The KKT analysis of kkt on its own.
Analysis plainKkt(const Coo &kkt, int64_t kktNemin) {
  QBX_context *ctx = newContext(kkt.n, kktNemin);
  std::vector<int32_t> irn = kkt.irn, jcn = kkt.jcn;
  Analysis a;
  EXPECT_EQ(runProtected(ctx, [&]() -> int {
              a = readKkt(ctx, ma57AnalysePattern(ctx, kKkt, kkt.n, kkt.ne(), irn.data(), jcn.data()));
              return 0;
            }),
            0);
  QBX_free(&ctx);
  return a;
}

// The paired AUG analysis of aug offering its plain analysis, then the KKT analysis of kkt.
Analysis afterOffer(const Coo &aug, double limit, const Coo &kkt, int64_t kktNemin, int64_t *taken) {
  QBX_context *ctx = newContext(aug.n, kktNemin);
  std::vector<int32_t> airn = aug.irn, ajcn = aug.jcn, kirn = kkt.irn, kjcn = kkt.jcn;
  Analysis a;
  EXPECT_EQ(runProtected(ctx, [&]() -> int {
              ctx->ldl.sys[kAug].offerPlainAnalysis = 1;
              EXPECT_GE(ma57AnalysePairingRows(ctx, kAug, aug.n, aug.ne(), airn.data(), ajcn.data(), aug.val.data(),
                                               2 * (aug.n / 3), limit),
                        0);
              ctx->ldl.sys[kAug].offerPlainAnalysis = 0;
              EXPECT_NE(ctx->ldl.offer.KEEP, nullptr);  // the offer stands until another system analyses
              a = readKkt(ctx, ma57AnalysePattern(ctx, kKkt, kkt.n, kkt.ne(), kirn.data(), kjcn.data()));
              return 0;
            }),
            0);
  EXPECT_EQ(ctx->ldl.offer.KEEP, nullptr);  // taken or dropped by the KKT analysis
  *taken = ctx->ldl.offer.taken;
  QBX_free(&ctx);
  return a;
}

TEST(Ma57Offer, KktAnalysisTakingTheAugOfferIsTheOneMa57adComputes) {
  const Coo aug = controlLeastSquares(12, 1e-5);
  Coo swapped = aug;  // the KKT lists each entry the other way round
  std::swap(swapped.irn, swapped.jcn);
  Coo moved = aug;  // one off-diagonal entry elsewhere: same order and count, another pattern
  const int32_t n = static_cast<int32_t>(aug.n);
  auto next = [n](int32_t v) { return v == n ? 1 : v + 1; };
  for (size_t k = 0; k < moved.irn.size(); ++k)
    if (moved.irn[k] != moved.jcn[k]) {
      moved.jcn[k] = next(moved.jcn[k]);
      if (moved.jcn[k] == moved.irn[k]) moved.jcn[k] = next(moved.jcn[k]);
      break;
    }
  Coo reordered = aug;  // the same entries in another order
  std::swap(reordered.irn.front(), reordered.irn.back());
  std::swap(reordered.jcn.front(), reordered.jcn.back());
  struct Case {
    const char *name;
    const Coo *kkt;
    double limit;     // of the pairing: 0 rejects it, and the AUG's own plain analysis is made again
    int64_t nemin;    // of the KKT system (0: the default, as the AUG's)
    int64_t taken;    // analyses that take the offer
  } cases[] = {
      {"same pattern", &aug, 1e30, 0, 1},
      {"entries swapped", &swapped, 1e30, 0, 1},
      {"pairing rejected", &aug, 0.0, 0, 2},
      {"entry moved", &moved, 1e30, 0, 0},
      {"entries reordered", &reordered, 1e30, 0, 0},
      {"other nemin", &aug, 1e30, 4, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int64_t taken = -1;
    const Analysis got = afterOffer(aug, c.limit, *c.kkt, c.nemin, &taken);
    const Analysis want = plainKkt(*c.kkt, c.nemin);
    EXPECT_EQ(taken, c.taken);
    ASSERT_GE(want.status, 0);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.lkeep, want.lkeep);
    EXPECT_EQ(got.keepHeld, want.keepHeld);
    EXPECT_EQ(got.lfact, want.lfact);
    EXPECT_EQ(got.lifact, want.lifact);
    EXPECT_EQ(got.keep, want.keep);
    EXPECT_EQ(got.iwork, want.iwork);
    EXPECT_EQ(got.info, want.info);
    EXPECT_EQ(0, std::memcmp(got.rinfo.data(), want.rinfo.data(), sizeof(double) * LDL_RINFO_LEN));
  }
}

}  // namespace

namespace {

// Without a pair (every constraint row's primal entries zero) the plain analysis is the AUG's
// own: nothing is offered, and the system keeps the analysis that MA57AD makes alone.
TEST(Ma57Offer, UnpairedAugKeepsItsPlainAnalysis) {
  Coo aug = controlLeastSquares(8, 1e-5);
  const int64_t firstDual = 2 * (aug.n / 3);
  for (size_t k = 0; k < aug.irn.size(); ++k)
    if ((aug.irn[k] > firstDual) != (aug.jcn[k] > firstDual)) aug.val[k] = 0.0;
  std::vector<int64_t> keep[2];
  for (int offer = 0; offer < 2; ++offer) {
    QBX_context *ctx = newContext(aug.n, 0);
    std::vector<int32_t> irn = aug.irn, jcn = aug.jcn;
    ASSERT_EQ(runProtected(ctx, [&]() -> int {
                ctx->ldl.sys[kAug].offerPlainAnalysis = offer;
                EXPECT_EQ(offer ? ma57AnalysePairingRows(ctx, kAug, aug.n, aug.ne(), irn.data(), jcn.data(),
                                                         aug.val.data(), firstDual, 1e30)
                                : ma57AnalysePattern(ctx, kAug, aug.n, aug.ne(), irn.data(), jcn.data()),
                          0);
                EXPECT_GE(ma57FactorValues(ctx, kAug, aug.val.data()), 0);  // singular: warning 4
                return 0;
              }),
              0);
    EXPECT_EQ(ctx->ldl.offer.KEEP, nullptr);
    const LDL_ma57Arrays &f = ctx->ldl.sys[kAug].ma57;
    ASSERT_NE(f.KEEP, nullptr);
    keep[offer].assign(f.KEEP, f.KEEP + ma57KeepBlockLength(f));
    QBX_free(&ctx);
  }
  EXPECT_EQ(keep[1], keep[0]);
}

}  // namespace

namespace {

// Where the AUG keeps a paired order that forecasts fewer operations than its plain one, it
// offers a copy of that analysis instead: the KKT analysis of the same pattern (either way round)
// takes it, must then hold the AUG's analysis entry for entry, and its factors must solve the
// matrix.
TEST(Ma57Offer, KktTakesTheAugPairedAnalysisThatForecastsLessWork) {
  // (of this size, density and seed the paired order forecasts less work; the check below says
  // when that no longer holds)
  std::mt19937 rng(2);
  const int64_t firstDual = 600;
  const Coo aug = ldltest::randomKkt(static_cast<int>(firstDual), 20, 0.1, rng);
  Coo swapped = aug;
  std::swap(swapped.irn, swapped.jcn);
  std::vector<double> rhs(aug.n);
  for (int64_t i = 0; i < aug.n; ++i) rhs[i] = 1.0 + 0.01 * static_cast<double>(i % 7);
  const Coo *kkts[] = {&aug, &swapped};
  for (const Coo *kkt : kkts) {
    SCOPED_TRACE(kkt == &aug ? "same pattern" : "entries swapped");
    QBX_context *ctx = newContext(aug.n, 0);
    std::vector<int32_t> airn = aug.irn, ajcn = aug.jcn, kirn = kkt->irn, kjcn = kkt->jcn;
    std::vector<double> x = rhs;
    ASSERT_EQ(runProtected(ctx, [&]() -> int {
                ctx->ldl.sys[kAug].offerPlainAnalysis = 1;
                EXPECT_GE(ma57AnalysePairingRows(ctx, kAug, aug.n, aug.ne(), airn.data(), ajcn.data(),
                                                 aug.val.data(), firstDual, 1e30),
                          0);
                ctx->ldl.sys[kAug].offerPlainAnalysis = 0;
                EXPECT_EQ(ctx->ldl.offer.givenOrder, 1);
                const Analysis augA = [&] {
                  Analysis a;
                  const LDL_ma57Arrays &f = ctx->ldl.sys[kAug].ma57;
                  a.keep.assign(f.KEEP, f.KEEP + ma57KeepBlockLength(f));
                  a.iwork.assign(f.IWORK, f.IWORK + f.N);
                  const double *rinfo = ldlSystemRinfo(ctx, kAug);
                  a.rinfo.assign(rinfo, rinfo + LDL_RINFO_LEN);
                  return a;
                }();
                const Analysis got =
                    readKkt(ctx, ma57AnalysePattern(ctx, kKkt, kkt->n, kkt->ne(), kirn.data(), kjcn.data()));
                EXPECT_EQ(ctx->ldl.offer.taken, 1);
                EXPECT_GE(got.status, 0);
                if (got.keep.size() < augA.keep.size()) {
                  ADD_FAILURE() << "KEEP shorter than the AUG's";
                  return 0;
                }
                EXPECT_EQ(std::vector<int64_t>(got.keep.begin(), got.keep.begin() + augA.keep.size()), augA.keep);
                EXPECT_EQ(got.iwork, augA.iwork);
                EXPECT_EQ(0, std::memcmp(got.rinfo.data(), augA.rinfo.data(), sizeof(double) * LDL_RINFO_LEN));
                EXPECT_GE(ma57FactorValues(ctx, kKkt, kkt->val.data()), 0);
                EXPECT_EQ(ma57SolveSystem(ctx, kKkt, 1, 1, x.data()), 0);
                return 0;
              }),
              0);
    EXPECT_LT(ldltest::relativeResidual(*kkt, x.data(), rhs.data()), 1e-12);
    QBX_free(&ctx);
  }
}

}  // namespace
