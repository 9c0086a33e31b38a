// Cone set-up: the record built from candidates (map, constants, scaling, freed head bounds,
// constraint kinds), the affine map against a dense evaluation, the arrow-form decision and
// the KKT nonzeros against an enumeration of the cone blocks' patterns, and the start-of-run
// initialisation (identity blocks, threading rule, working options).
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <omp.h>

#include <set>
#include <utility>
#include <vector>

#include "cones/socone_setup.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "context/threads.h"
#include "xquembra.h"

namespace {

using Vec = std::vector<double>;

struct SetupCtx {
  QBX_context *ctx = QBX_new();
  ~SetupCtx() {
    releaseSOConeArrays(ctx);
    freeDoubleArray(&ctx->scaling.conScaleFactors);
    QBX_free(&ctx);
  }
};

// An internal problem of n variables (lower bounds lo, upper bounds +inf) and m quadratic rows.
void installProblem(QBX_context *ctx, const Vec &lo, int m) {
  QBX_internalProblem &ip = ctx->internalProblem;
  const int n = (int)lo.size();
  ip.nInternal = n;
  ip.mInternal = m;
  allocDoubleArray(ctx, &ip.xLoBndsInternal, n);
  allocDoubleArray(ctx, &ip.xUpBndsInternal, n);
  allocIntArray(ctx, &ip.varBoundKindInternal, n);
  allocIntArray(ctx, &ip.cTypesInternal, m);
  allocIntArray(ctx, &ip.conBoundKindInternal, m);
  for (int j = 0; j < n; ++j) {
    ip.xLoBndsInternal[j] = lo[j];
    ip.xUpBndsInternal[j] = 1e30;
  }
  for (int r = 0; r < m; ++r) {
    ip.cTypesInternal[r] = 2;
    ip.conBoundKindInternal[r] = 2;
  }
}

template <class T>
T *owned(QBX_context *ctx, const std::vector<T> &v);
template <>
int32_t *owned(QBX_context *ctx, const std::vector<int32_t> &v) {
  int32_t *p = nullptr;
  allocIntArray(ctx, &p, v.size());
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  return p;
}
template <>
double *owned(QBX_context *ctx, const std::vector<double> &v) {
  double *p = nullptr;
  allocDoubleArray(ctx, &p, v.size());
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  return p;
}

struct ConeDesc {
  int kind, con, size;
  std::vector<int32_t> headVar, bodyVar, bodyEntry;
  Vec headCoef, bodyCoef, bodyConst;
  double headConst;
};

// Candidates as identification hands them over; for kind 3 the body entry, coefficient and
// constant arrays belong to the caller (the model) and are returned in modelOwned.
std::vector<SOCone_candidate> makeCandidates(QBX_context *ctx, const std::vector<ConeDesc> &descs,
                                             std::vector<std::vector<double>> &modelOwned,
                                             std::vector<std::vector<int32_t>> &modelEntries) {
  std::vector<SOCone_candidate> out;
  modelOwned.reserve(2 * descs.size());
  modelEntries.reserve(descs.size());
  for (const ConeDesc &s : descs) {
    SOCone_candidate c{};
    c.kind = s.kind;
    c.con = s.con;
    c.size = s.size;
    c.nHead = (int)s.headVar.size();
    c.nBody = (int)s.bodyVar.size();
    c.headVar = owned(ctx, s.headVar);
    c.headCoef = owned(ctx, s.headCoef);
    c.bodyVar = owned(ctx, s.bodyVar);
    c.headConst = s.headConst;
    if (s.kind == 3) {
      modelEntries.push_back(s.bodyEntry);
      c.bodyEntry = modelEntries.back().data();
      modelOwned.push_back(s.bodyCoef);
      c.bodyCoef = modelOwned.back().data();
      modelOwned.push_back(s.bodyConst);
      c.bodyConst = s.bodyConst.empty() ? nullptr : modelOwned.back().data();
    } else {
      c.bodyEntry = owned(ctx, s.bodyEntry);
      c.bodyCoef = owned(ctx, s.bodyCoef);
      c.bodyConst = s.bodyConst.empty() ? nullptr : owned(ctx, s.bodyConst);
    }
    out.push_back(c);
  }
  return out;
}

// Three cones over 6 variables and 4 rows: a standard cone from a quadratic row (head x0 with
// lower bound 0), an L2-norm cone with constants (head 5 - x1 - 2 x2, lower bound 0 on x1 kept
// since L2-norm heads are not freed), and a rotated cone (heads x3 and x4, bounds 0 and 0.5).
std::vector<ConeDesc> threeCones() {
  const double h = sqrt(2.0) / 2;
  return {
      {0, 2, 3, {0}, {5, 2}, {0, 1}, {1.0}, {1.0, 1.0}, {}, 0.0},
      {3, 0, 3, {1, 2}, {5, 3, 5}, {1, 0, 0}, {-1.0, -2.0}, {2.0, 1.0, -1.0}, {0.5, -0.25}, 5.0},
      {2, 3, 3, {3, 4}, {3, 4, 5}, {0, 0, 1}, {h, h}, {h, -h, 1.0}, {}, 0.0},
  };
}

// Dense matrix A (entries x cols) and constant vector b of the cones, written from the descs.
void denseMap(const std::vector<ConeDesc> &descs, int n, const std::vector<double> &factor, std::vector<Vec> &A,
              Vec &b) {
  int at = 0;
  for (const ConeDesc &s : descs) {
    const double g = s.kind == 3 ? factor[s.con] : sqrt(factor[s.con]);
    for (int p = 0; p < s.size; ++p) {
      A.push_back(Vec(n, 0.0));
      b.push_back(0.0);
    }
    for (size_t t = 0; t < s.headVar.size(); ++t) A[at][s.headVar[t]] += g * s.headCoef[t];
    for (size_t t = 0; t < s.bodyVar.size(); ++t) A[at + 1 + s.bodyEntry[t]][s.bodyVar[t]] += g * s.bodyCoef[t];
    b[at] = g * s.headConst;
    for (size_t p = 0; p < s.bodyConst.size(); ++p) b[at + 1 + p] = g * s.bodyConst[p];
    at += s.size;
  }
}

void runSetup(QBX_context *ctx, const std::vector<ConeDesc> &descs, const Vec &lo, int m, const Vec *factors) {
  std::vector<std::vector<double>> modelOwned;
  std::vector<std::vector<int32_t>> modelEntries;
  ASSERT_EQ(0, runProtected(ctx, [&] {
              installProblem(ctx, lo, m);
              if (factors != nullptr) {
                allocDoubleArray(ctx, &ctx->scaling.conScaleFactors, factors->size());
                for (size_t i = 0; i < factors->size(); ++i) ctx->scaling.conScaleFactors[i] = (*factors)[i];
              }
              std::vector<SOCone_candidate> cand = makeCandidates(ctx, descs, modelOwned, modelEntries);
              const int rc = setupSOConeData(ctx, (int)cand.size(), cand.data());
              // the candidates' own arrays are released, the model's stay untouched
              for (const SOCone_candidate &c : cand) {
                EXPECT_EQ(c.headVar, nullptr);
                EXPECT_EQ(c.bodyVar, nullptr);
                EXPECT_EQ(c.headCoef, nullptr);
                if (c.kind != 3) {
                  EXPECT_EQ(c.bodyCoef, nullptr);
                }
              }
              return rc;
            }));
  EXPECT_EQ(modelOwned[0], descs[1].bodyCoef);
}

TEST(ConeSetup, RecordMapAndBoundsFromCandidates) {
  for (const bool scaled : {false, true}) {
    SetupCtx h;
    QBX_context *ctx = h.ctx;
    ctx->scale = scaled ? 1 : 0;
    const Vec lo{0.0, 0.0, -1e30, 0.0, 0.5, -1e30};
    const Vec factors{4.0, 1.0, 9.0, 0.25, 1.0};  // per row, then the objective
    const std::vector<ConeDesc> descs = threeCones();
    runSetup(ctx, descs, lo, 4, &factors);
    const SOCone_data &cd = ctx->soConeData;
    const QBX_internalProblem &ip = ctx->internalProblem;

    EXPECT_EQ(cd.nCones, 3);
    EXPECT_EQ(cd.nConeEntries, 9);
    EXPECT_EQ(cd.coneMapNnz, 1 + 2 + 2 + 3 + 2 + 3);
    EXPECT_EQ(std::vector<int>(cd.coneStart, cd.coneStart + 4), (std::vector<int>{0, 3, 6, 9}));
    EXPECT_EQ(std::vector<int>(cd.coneCon, cd.coneCon + 3), (std::vector<int>{2, 0, 3}));
    EXPECT_EQ(std::vector<int>(cd.coneOrigin, cd.coneOrigin + 3), (std::vector<int>{0, 3, 2}));
    EXPECT_EQ(std::vector<int>(cd.conCone, cd.conCone + 4), (std::vector<int>{1, -1, 0, 2}));
    for (int r : {0, 2, 3}) {
      EXPECT_EQ(ip.cTypesInternal[r], 3);
      EXPECT_EQ(ip.conBoundKindInternal[r], 5);
    }
    EXPECT_EQ(ip.cTypesInternal[1], 2);
    EXPECT_EQ(ip.conBoundKindInternal[1], 2);

    // head bounds of exactly 0 on quadratic cones are freed; 0.5 is kept; L2-norm heads stay
    const std::vector<int> freed{1, 0, 0, 1, 0, 0};
    for (int j = 0; j < 6; ++j) {
      EXPECT_EQ(cd.coneLbFreed[j], freed[j]) << j;
      EXPECT_EQ(ip.xLoBndsInternal[j], freed[j] ? -DBL_MAX : lo[j]) << j;
    }
    EXPECT_EQ(ip.varBoundKindInternal[0], 0);  // reclassified: now free
    EXPECT_EQ(ip.varBoundKindInternal[4], 1);

    // the map with its constants against the dense affine map
    std::vector<Vec> A;
    Vec b;
    denseMap(descs, 6, scaled ? factors : Vec(5, 1.0), A, b);
    const Vec x{0.3, -1.2, 2.5, 0.7, 1.9, -0.4};
    Vec out(9, -7.0);
    evalSOConeValues(ctx, x.data(), out.data());
    for (int i = 0; i < 9; ++i) {
      double want = 0.0;
      for (int j = 0; j < 6; ++j) want += A[i][j] * x[j];
      EXPECT_NEAR(out[i], want, 1e-14) << i;
      EXPECT_NEAR(cd.coneConst[i], b[i], 1e-15) << i;
    }
    // a factor of 4 on the L2-norm row multiplies by 4, 9 on the quadratic row by 3
    if (scaled) {
      EXPECT_EQ(cd.coneConst[3], 20.0);
    }
    // head triplets first within each cone
    EXPECT_EQ(cd.coneMapVar[0], 0);
    EXPECT_EQ(cd.coneMapEntry[0], 0);
    EXPECT_EQ(cd.coneMapVar[3], 1);
    EXPECT_EQ(cd.coneMapEntry[3], 3);
  }
}

// Running out of memory at any allocation of the set-up returns -503 and leaves the
// problem's constraint kinds and variable bounds as they were.
TEST(ConeSetup, OutOfMemoryLeavesTheProblemUnchanged) {
  const Vec lo{0.0, 0.0, -1e30, 0.0, 0.5, -1e30};
  const std::vector<ConeDesc> descs = threeCones();
  for (int k = 1;; ++k) {
    SetupCtx h;
    QBX_context *ctx = h.ctx;
    std::vector<std::vector<double>> modelOwned;
    std::vector<std::vector<int32_t>> modelEntries;
    std::vector<SOCone_candidate> cand;
    ASSERT_EQ(0, runProtected(ctx, [&] {
                installProblem(ctx, lo, 4);
                cand = makeCandidates(ctx, descs, modelOwned, modelEntries);
                return 0;
              }));
    setAllocFailAt(ctx, k);
    const int rc = runProtected(ctx, [&] { return setupSOConeData(ctx, (int)cand.size(), cand.data()); });
    setAllocFailAt(ctx, 0);
    if (rc == 0) {
      EXPECT_GT(k, 1);
      break;
    }
    ASSERT_EQ(rc, -503) << k;
    const QBX_internalProblem &ip = ctx->internalProblem;
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(ip.cTypesInternal[r], 2) << k;
      EXPECT_EQ(ip.conBoundKindInternal[r], 2) << k;
    }
    for (int j = 0; j < 6; ++j) EXPECT_EQ(ip.xLoBndsInternal[j], lo[j]) << k;
    // the candidates still own their arrays: the caller releases them
    for (SOCone_candidate &c : cand) {
      freeIntArray(&c.headVar);
      freeIntArray(&c.bodyVar);
      freeDoubleArray(&c.headCoef);
      if (c.kind != 3) {
        freeIntArray(&c.bodyEntry);
        freeDoubleArray(&c.bodyCoef);
        freeDoubleArray(&c.bodyConst);
      }
    }
  }
}

// Entries of the cone blocks in the KKT matrix, enumerated: a dense lower triangle per cone,
// or the arrow form (each entry's diagonal, one arrow row coupling every entry of the cone, a
// second arrow row coupled to the head, and the two arrow rows' diagonals).
int64_t enumerateKktEntries(const std::vector<int> &sizes, bool arrow) {
  std::set<std::pair<int64_t, int64_t>> pattern;
  int64_t at = 0, extra = 1000000;
  for (int k : sizes) {
    if (arrow) {
      const int64_t r1 = extra++, r2 = extra++;
      for (int p = 0; p < k; ++p) {
        pattern.insert({at + p, at + p});
        pattern.insert({r1, at + p});
      }
      pattern.insert({r2, at});
      pattern.insert({r1, r1});
      pattern.insert({r2, r2});
    } else {
      for (int p = 0; p < k; ++p)
        for (int q = 0; q <= p; ++q) pattern.insert({at + p, at + q});
    }
    at += k;
  }
  return (int64_t)pattern.size();
}

TEST(ConeSetup, ArrowFormAndKktNonzeros) {
  struct Case {
    std::vector<int> sizes;
    bool arrow;
  };
  std::vector<int> manySmall(12, 3);
  manySmall.push_back(5);  // largest 5 but 6*13/5 + 3 = 18 is not below 5; squares 133 <= 175
  const std::vector<Case> cases{
      {{3}, false},        {{4}, true},     {{2, 2, 10}, true}, {{3, 3, 3, 3, 3}, false},
      {{4, 7, 5}, true},   {{2}, false},    {manySmall, false}, {{3, 3, 9}, true},
  };
  for (const Case &c : cases) {
    SetupCtx h;
    QBX_context *ctx = h.ctx;
    std::vector<ConeDesc> descs;
    Vec lo(1, -1e30);
    for (size_t j = 0; j < c.sizes.size(); ++j) {
      ConeDesc s{1, (int)j, c.sizes[j], {0}, {}, {}, {1.0}, {}, {}, 0.0};
      for (int p = 0; p + 1 < c.sizes[j]; ++p) {
        s.bodyVar.push_back(0);
        s.bodyEntry.push_back(p);
        s.bodyCoef.push_back(1.0);
      }
      descs.push_back(s);
    }
    std::vector<std::vector<double>> modelOwned;
    std::vector<std::vector<int32_t>> modelEntries;
    ASSERT_EQ(0, runProtected(ctx, [&] {
                installProblem(ctx, lo, (int)descs.size());
                std::vector<SOCone_candidate> cand = makeCandidates(ctx, descs, modelOwned, modelEntries);
                return setupSOConeData(ctx, (int)cand.size(), cand.data());
              }));
    countSOConeKKTNonzeros(ctx);
    EXPECT_EQ(ctx->soConeData.coneArrowForm, c.arrow ? 1 : 0) << c.sizes.size() << " cones";
    EXPECT_EQ(ctx->soConeData.coneKktNnz, enumerateKktEntries(c.sizes, c.arrow)) << c.sizes.size() << " cones";
  }
  // the worked counts
  EXPECT_EQ(enumerateKktEntries({3}, false), 6);
  EXPECT_EQ(enumerateKktEntries({4}, true), 11);
  EXPECT_EQ(enumerateKktEntries({3, 3, 3, 3, 3}, false), 30);
}

// A context whose barrier iterate has 2 variables, 1 equality row, 1 inequality row and the
// given cones (each of size 3) and one bound row; the start-of-run initialisation on it.
struct InitCase {
  SetupCtx h;
  Vec barX, barLambda;
  explicit InitCase(int nCones) {
    QBX_context *ctx = h.ctx;
    BAR_iterate &b = ctx->barIterate;
    b.nBarVars = 2;
    b.nEqRows = 1;
    b.nIneqRows = 1;
    b.nBoundRows = 1;
    const int E = 3 * nCones;
    barX.assign(2 + 1 + E + 1, 7.0);
    barLambda.assign(1 + 1 + E + 1, 7.0);
    b.barX = barX.data();
    b.barLambda = barLambda.data();
    SOCone_data &cd = ctx->soConeData;
    EXPECT_EQ(0, runProtected(ctx, [&] {
                allocIntArray(ctx, &cd.coneSize, nCones);
                allocIntArray(ctx, &cd.coneStart, nCones + 1);
                for (int c = 0; c < nCones; ++c) {
                  cd.coneSize[c] = 3;
                  cd.coneStart[c] = 3 * c;
                }
                cd.coneStart[nCones] = E;
                cd.nCones = nCones;
                cd.nConeEntries = E;
                return 0;
              }));
  }
  ~InitCase() {
    h.ctx->barIterate.barX = nullptr;
    h.ctx->barIterate.barLambda = nullptr;
  }
  int init() {
    return runProtected(h.ctx, [&] { return initSOConeConsStuff(h.ctx); });
  }
};

// The option values a conic solve looks at: working bar_directinterval, soc as the run uses it, working
// bar_switchrule, bar_murule with its working value, bar_maxcorrectors with its working value.
struct ConicOptions {
  int directinterval, soc, switchrule, murule, workingMurule, maxcorrectors, workingMaxcorrectors;
  void store(QBX_context *ctx) const {
    ctx->workingDirectinterval = directinterval;
    ctx->soc = soc;
    ctx->workingSwitchrule = switchrule;
    ctx->bar_murule = murule;
    ctx->workingMurule = workingMurule;
    ctx->bar_maxcorrectors = maxcorrectors;
    ctx->workingMaxcorrectors = workingMaxcorrectors;
  }
  static ConicOptions read(const QBX_context *ctx) {
    const int soc = (ctx->soc == 1 && ctx->soConeData.coneSocOff != 0) ? 0 : ctx->soc;
    return {ctx->workingDirectinterval, soc,            ctx->workingSwitchrule,   ctx->bar_murule,
            ctx->workingMurule,         ctx->bar_maxcorrectors, ctx->workingMaxcorrectors};
  }
  bool operator==(const ConicOptions &o) const {
    return directinterval == o.directinterval && soc == o.soc && switchrule == o.switchrule &&
           murule == o.murule && workingMurule == o.workingMurule && maxcorrectors == o.maxcorrectors &&
           workingMaxcorrectors == o.workingMaxcorrectors;
  }
};

TEST(ConeSetup, InitStartsAtTheIdentityAndAdjustsTheWorkingOptions) {
  InitCase ic(2);
  ASSERT_EQ(ic.init(), 0);
  const SOCone_data &cd = ic.h.ctx->soConeData;
  EXPECT_EQ(cd.xCone, ic.barX.data() + 3);
  EXPECT_EQ(cd.lambdaCone, ic.barLambda.data() + 2);
  EXPECT_EQ(ic.barX, (Vec{7, 7, 7, 1, 0, 0, 1, 0, 0, 7}));
  EXPECT_EQ(ic.barLambda, (Vec{7, 7, 1, 0, 0, 1, 0, 0, 7}));
  EXPECT_EQ(std::vector<double>(cd.coneIdentity, cd.coneIdentity + 6), (Vec{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(cd.coneCorrectorOn, 1);
  EXPECT_EQ(cd.coneMklThreads, 1);

  struct Case {
    ConicOptions before, after;
  };
  const std::vector<Case> cases{
      // interval 10 to 0, soc maybe to no, aggressive switching to moderate, AUTO rules resolved
      {{10, 1, 3, 0, 2, -1, 0}, {0, 0, 2, 0, 5, -1, 5}},
      // any other values are kept
      {{4, 2, 0, 1, 1, 2, 2}, {4, 2, 0, 1, 1, 2, 2}},
      {{10, 0, 2, 3, 3, 0, 0}, {0, 0, 2, 3, 3, 0, 0}},
  };
  for (const Case &c : cases) {
    InitCase one(1);
    c.before.store(one.h.ctx);
    ASSERT_EQ(one.init(), 0);
    EXPECT_TRUE(ConicOptions::read(one.h.ctx) == c.after);
    EXPECT_EQ(one.h.ctx->soc, c.before.soc);  // the host's option reads back unchanged
  }
}

TEST(ConeSetup, ThreadingRule) {
  const int T = getNumThreads();
  struct Case {
    int option, cones, parallel, threads;
  };
  const std::vector<Case> cases{
      {4, 10, 1, 4},                                // a host count above 1 is taken at any size
      {1, 20000, 0, 1},                             // 1 means serial
      {0, 9999, 0, 1},                              // automatic: below 10,000 cones serial
      {0, 10000, T > 1 ? 1 : 0, T > 1 ? T : 1},     // automatic: the default team
  };
  for (const Case &c : cases) {
    InitCase ic(c.cones);
    ic.h.ctx->par_conicnumthreads = c.option;
    ASSERT_EQ(ic.init(), 0);
    EXPECT_EQ(ic.h.ctx->soConeData.coneParallel, c.parallel) << c.option << " " << c.cones;
    EXPECT_EQ(ic.h.ctx->soConeData.coneThreads, c.threads) << c.option << " " << c.cones;
  }

  // inside an active parallel region without nesting the host count is not used
  const int levels = omp_get_max_active_levels();
  omp_set_max_active_levels(1);
  InitCase ic(10);
  ic.h.ctx->par_conicnumthreads = 4;
  int rc = -1, inParallel = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp master
    {
      inParallel = omp_in_parallel();
      rc = ic.init();
    }
  }
  omp_set_max_active_levels(levels);
  ASSERT_EQ(rc, 0);
  if (inParallel) {
    EXPECT_EQ(ic.h.ctx->soConeData.coneParallel, 0);
    EXPECT_EQ(ic.h.ctx->soConeData.coneThreads, 1);
  }
}

}  // namespace
