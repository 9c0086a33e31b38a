// Whole barrier solves with the AUG factor released while the KKT system is factored and
// computed again on demand (a CG step after a rejected Direct step, the final multipliers) end
// exactly where the solves that keep it end: same status, iterations, point and multipliers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "barrier/linsys/aug_system.h"
#include "context/context.h"
#include "context/memory.h"
#include "problem_model.h"
#include "test_problem.h"

namespace {

struct Outcome {
  int status = 0, iters = -1;
  std::vector<double> x, lambda, z;
  int64_t releases = 0, restores = 0;
};

Outcome solve(const qbtest::TestProblem &p, int algorithm, int linsys, bool releaseAnySize,
              QB_newpt_callback *newpt = nullptr, void *newptUser = nullptr) {
  Outcome o;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "bar_linsys", linsys), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "linsolver", 5), 0);  // the MA57 form, whose factor is released
  EXPECT_EQ(qbtest::buildProblemModel(kc, p), 0);
  kc->barLinsys.augReleaseAnySize = releaseAnySize ? 1 : 0;
  if (newpt != nullptr) {
    EXPECT_EQ(QB_set_newpt_callback(kc, newpt, newptUser), 0);
  }
  o.status = QB_solve(kc);
  QB_get_number_iters(kc, &o.iters);
  o.x.assign(static_cast<size_t>(p.n), 0.0);
  o.lambda.assign(static_cast<size_t>(p.m), 0.0);
  o.z.assign(static_cast<size_t>(p.n), 0.0);
  QB_get_var_primal_values_all(kc, o.x.data());
  QB_get_con_dual_values_all(kc, o.lambda.data());
  QB_get_var_dual_values_all(kc, o.z.data());
  o.releases = kc->barLinsys.augReleases;
  o.restores = kc->barLinsys.augRestores;
  // A second solve from the end point (a re-solve) runs with the same storage.
  EXPECT_EQ(QB_solve(kc), o.status) << p.name;
  QB_free(&kc);
  return o;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The forms of the system: the automatic choice, and the two that eliminate rows (the bound
// rows; the inequality rows), whose eliminated right-hand sides go with the released structure
// and are made again with it.
TEST(BarrierAugRelease, ReleasedFactorGivesTheSameSolvesAsAKeptOne) {
  for (int linsys : {-1, 2, 3}) {
  int64_t releases = 0, restores = 0;
  int compared = 0;
  for (const qbtest::TestProblem &p : qbtest::allProblems(60)) {
    if (p.m == 0) continue;
    for (int algorithm : {1, 2}) {
      SCOPED_TRACE(p.name + " algorithm " + std::to_string(algorithm) + " bar_linsys " + std::to_string(linsys));
      const Outcome kept = solve(p, algorithm, linsys, false);
      const Outcome released = solve(p, algorithm, linsys, true);
      EXPECT_EQ(kept.releases, 0);  // small factors are kept by default
      EXPECT_EQ(released.status, kept.status);
      EXPECT_EQ(released.iters, kept.iters);
      EXPECT_TRUE(sameBits(released.x, kept.x));
      EXPECT_TRUE(sameBits(released.lambda, kept.lambda));
      EXPECT_TRUE(sameBits(released.z, kept.z));
      releases += released.releases;
      restores += released.restores;
      ++compared;
    }
  }
  SCOPED_TRACE("bar_linsys " + std::to_string(linsys));
  EXPECT_GT(compared, 100);
  // The comparison covers factors computed again for a CG step or the multipliers.
  EXPECT_GT(releases, 0);
  EXPECT_GT(restores, 0);
  }
}

// A problem whose only rows are bounds has, with the bound rows eliminated (bar_linsys 2, and
// the automatic choice on a bound-constrained problem), a diagonal AUG factored by its closed
// form: no factor arrays to release, but while the KKT system is factored its structure (row
// starts, index arrays, fill cursors) and the eliminated rows' scratch go back, its values
// stay, and the next solve or formation makes the structure again. At each new point the
// probe checks the AUG's arrays against that rule (a non-diagonal AUG's factor goes back by the
// factor's own rule) and counts the points where the diagonal AUG's structure was given back;
// with `rebuild` it makes the structure again there, as a solve would (the next KKT
// factorization gives it back again), and checks what comes back.
struct DiagonalProbe {
  bool rebuild = false;
  int released = 0, rebuilt = 0, broken = 0, points = 0;
};

// The structure of a diagonal AUG: one entry per row, on the diagonal (1-based).
bool diagonalStructure(const BAR_linsys &s) {
  if (s.rowStart == nullptr || s.colIndex == nullptr || s.rowIndex == nullptr || s.rowFill == nullptr) return false;
  bool ok = s.nnz == s.order;
  for (int64_t i = 0; ok && i < s.order; ++i)
    ok = s.rowStart[i] == i + 1 && s.colIndex[i] == i + 1 && s.rowIndex[i] == i + 1;
  return ok && s.rowStart[s.order] == s.order + 1;
}

int checkDiagonalAug(QBX_context *kc, const double *, const double *, void *user) {
  DiagonalProbe *probe = static_cast<DiagonalProbe *>(user);
  const BAR_linsysState &ls = kc->barLinsys;
  const BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  ++probe->points;
  const bool factorArrays = kc->ldl.sys[LDL_SYS_BARRIER_AUG].ma57.FACT != nullptr || ls.augFactorReleased != 0;
  if (ls.augStructureReleased == 3) {
    ++probe->released;
    // what the rule gives back is gone; the values (the factor) and the weights stay
    if (s.rowStart != nullptr || s.colIndex != nullptr || s.rowIndex != nullptr || s.rowFill != nullptr ||
        s.elimRhs != nullptr || s.values == nullptr || s.elimWeight == nullptr || factorArrays) {
      ++probe->broken;
    } else if (probe->rebuild) {
      const std::vector<double> values(s.values, s.values + s.nnz);
      restoreaugfactor(kc);
      ++probe->rebuilt;
      if (ls.augStructureReleased != 0 || ls.augFactored == 0 || !diagonalStructure(s) || s.elimRhs == nullptr ||
          memcmp(values.data(), s.values, values.size() * sizeof(double)) != 0)
        ++probe->broken;
    }
  } else if (ls.augStructureReleased == 0 && ls.augFactored != 0 && !factorArrays &&
             s.nnz == s.order && !diagonalStructure(s)) {
    ++probe->broken;  // a held structure is whole
  }
  return 0;
}

TEST(BarrierAugRelease, DiagonalAugGivesBackItsStructureAndSolvesTheSame) {
  std::vector<qbtest::TestProblem> boundsOnly;
  for (const qbtest::TestProblem &p : qbtest::allProblems(60))
    if (p.m == 0 && p.cls == qbtest::ProblemClass::BoundsOnly) boundsOnly.push_back(p);
  ASSERT_GE(boundsOnly.size(), 5u);
  const struct {
    const char *what;
    int algorithm, linsys;
    bool releases;  // whether the rule applies: only a Direct run factors the KKT system
  } runs[] = {
      {"Direct, automatic form", 1, -1, true},
      {"Direct, bound rows eliminated", 1, 2, true},
      {"CG, bound rows eliminated", 2, 2, false},
  };
  for (const auto &run : runs) {
    DiagonalProbe total;
    for (const qbtest::TestProblem &p : boundsOnly) {
      SCOPED_TRACE(p.name + ", " + run.what);
      DiagonalProbe keptProbe;
      const Outcome kept = solve(p, run.algorithm, run.linsys, false, checkDiagonalAug, &keptProbe);
      // small diagonal AUGs keep their structure by default
      EXPECT_EQ(keptProbe.released, 0);
      EXPECT_EQ(keptProbe.broken, 0);
      for (bool rebuild : {false, true}) {
        SCOPED_TRACE(rebuild ? "made again at every new point" : "given back");
        DiagonalProbe probe;
        probe.rebuild = rebuild;
        const Outcome released = solve(p, run.algorithm, run.linsys, true, checkDiagonalAug, &probe);
        EXPECT_EQ(probe.broken, 0);
        if (!run.releases) {
          EXPECT_EQ(probe.released, 0);
        }
        EXPECT_EQ(released.status, kept.status);
        EXPECT_EQ(released.iters, kept.iters);
        EXPECT_TRUE(sameBits(released.x, kept.x));
        EXPECT_TRUE(sameBits(released.z, kept.z));
        total.released += probe.released;
        total.rebuilt += probe.rebuilt;
        total.points += probe.points;
      }
    }
    SCOPED_TRACE(run.what);
    if (run.releases) {
      // the rule applied at most of the new points of these runs, and its structure was made
      // again at half of them
      EXPECT_GT(2 * total.released, total.points);
      EXPECT_GT(4 * total.rebuilt, total.points);
    }
  }
}

// When the AUG factor is handed back before the KKT factorization (so that the KKT factors take
// fresh pages only as far as they use them), the blocks an earlier solve left for the thread's
// next allocations go back with it: after the first release none are kept in the middle of the
// solve. The end of the solve keeps its blocks for the next one as usual.
int mostKept(QBX_context *kc, const double *, const double *, void *user) {
  int *most = static_cast<int *>(user);
  if (kc->barLinsys.augReleases > 0 && keptBlockCount() > *most) *most = keptBlockCount();
  return 0;
}

TEST(BarrierAugRelease, HandingTheFactorBackReleasesTheKeptBlocksToo) {
  const qbtest::TestProblem *hs71 = nullptr;
  for (const qbtest::TestProblem &p : qbtest::hockSchittkowskiProblems())
    if (p.name == "HS71") hs71 = &p;
  ASSERT_NE(hs71, nullptr);
  dropKeptBlocks();
  QBX_context *scratch = QBX_new();
  std::vector<double *> blocks(4, nullptr);
  // 320 KB each: too small for the solve's factor arrays, so they are still kept when the AUG
  // factor goes back
  for (double *&b : blocks) allocDoubleArrayNoFill(scratch, &b, 40000);
  {
    KeepFreedBlocks keep;
    for (double *&b : blocks) freeDoubleArray(&b);
  }
  QBX_free(&scratch);
  ASSERT_EQ(keptBlockCount(), 4);
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "linsolver", 5), 0);
  ASSERT_EQ(qbtest::buildProblemModel(kc, *hs71), 0);
  kc->barLinsys.augReleaseAnySize = 1;
  int most = -1;
  ASSERT_EQ(QB_set_newpt_callback(kc, mostKept, &most), 0);
  EXPECT_EQ(QB_solve(kc), 0);
  EXPECT_GT(kc->barLinsys.augReleases, 0);
  EXPECT_EQ(most, 0);
  QB_free(&kc);
  EXPECT_GT(keptBlockCount(), 0);
  dropKeptBlocks();
}

// The first KKT factorization of a solve releases the AUG factor that gave the start's
// multipliers and takes its block of reals, whose pages are resident already, for its own
// factor: the block the AUG factor held when the first Hessian was asked for (before that
// factorization) is the KKT factor's block after the first iteration.
struct BlockProbe {
  const qbtest::TestProblem *p = nullptr;
  const double *augBlock = nullptr, *kktBlock = nullptr;
  int64_t releasesAtHessian = -1;
};

int hessianProbe(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  BlockProbe *probe = static_cast<BlockProbe *>(user);
  if (probe->releasesAtHessian < 0) {
    probe->augBlock = kc->ldl.sys[LDL_SYS_BARRIER_AUG].ma57.FACT;
    probe->releasesAtHessian = kc->barLinsys.augReleases;
  }
  return qbtest::problemEvalCallback(kc, cb, req, res, const_cast<qbtest::TestProblem *>(probe->p));
}

int valuesProbe(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  return qbtest::problemEvalCallback(kc, cb, req, res, const_cast<qbtest::TestProblem *>(static_cast<BlockProbe *>(user)->p));
}

int kktBlockAfterFirstIteration(QBX_context *kc, const double *, const double *, void *user) {
  BlockProbe *probe = static_cast<BlockProbe *>(user);
  if (probe->kktBlock == nullptr) probe->kktBlock = kc->ldl.sys[LDL_SYS_BARRIER_KKT].ma57.FACT;
  return 0;
}

// Whether a block resized to its own size stays where it is: only then does the KKT factor's
// block show by its address that it is the AUG factor's (the sanitizers' allocator moves every
// resized block).
bool resizeKeepsTheBlock() {
  QBX_context *scratch = QBX_new();
  double *block = nullptr;
  allocDoubleArrayNoFill(scratch, &block, 100000);
  const double *before = block;
  allocDoubleArrayNoFill(scratch, &block, 100000);
  const bool kept = block == before;
  freeDoubleArray(&block);
  QBX_free(&scratch);
  return kept;
}

TEST(BarrierAugRelease, TheFirstKktFactorTakesTheReleasedBlockOfReals) {
  if (!resizeKeepsTheBlock()) GTEST_SKIP() << "this allocator moves a block resized in place";
  const qbtest::TestProblem *hs71 = nullptr;
  for (const qbtest::TestProblem &p : qbtest::hockSchittkowskiProblems())
    if (p.name == "HS71") hs71 = &p;
  ASSERT_NE(hs71, nullptr);
  BlockProbe probe;
  probe.p = hs71;
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "linsolver", 5), 0);
  ASSERT_EQ(qbtest::buildProblemModelWith(kc, *hs71, valuesProbe, hessianProbe, &probe), 0);
  kc->barLinsys.augReleaseAnySize = 1;
  ASSERT_EQ(QB_set_newpt_callback(kc, kktBlockAfterFirstIteration, &probe), 0);
  EXPECT_EQ(QB_solve(kc), 0);
  EXPECT_EQ(probe.releasesAtHessian, 0);
  EXPECT_GT(kc->barLinsys.augReleases, 0);
  ASSERT_NE(probe.augBlock, nullptr);
  EXPECT_EQ(probe.kktBlock, probe.augBlock);
  QB_free(&kc);
}

}  // namespace
