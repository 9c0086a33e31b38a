/*
 * Builds small packing MILPs and measures how far cut families move their LP bound, through two
 * separate routes. The node route solves the LP, separates at its solution into a cut pool, copies
 * the new cuts out and solves again with all of them, until a round adds nothing or a call fails.
 * The root route hands the model over as triplets and gathers derived rows through callbacks, then
 * solves once. Both set the cut options on the caller's context and leave them changed, and both
 * return their cuts in the form sum <= rhs.
 */
#include "cut_family_harness.h"

#include <float.h>

#include "context/protocol.h"
#include "cuts/cut_pool.h"
#include "cuts/node_round.h"
#include "cuts/node_separators.h"
#include "cuts/root_cuts.h"

namespace qbtest {

namespace {

// Owns the widened copies that view points into, so it has to outlive the view, and its vectors
// must not be resized once fillView has taken their addresses.
struct NodeData {
  std::vector<int32_t> conTypes, rowCols, varTypes;
  std::vector<int64_t> rowStarts;
  CUTS_familyStats stats[4] = {};
  CUTS_nodeView view = {};
};

// Only the integer arrays are copied, because the view wants fixed-width types. Bounds and
// coefficients are borrowed from inst, which must therefore stay alive and unchanged while the
// view is in use.
void fillView(const MilpInstance &inst, NodeData &d, MINLP_cutPool *pool) {
  d.conTypes.assign(static_cast<size_t>(inst.m), 1);
  d.rowStarts.assign(inst.rowStart.begin(), inst.rowStart.end());
  d.rowCols.assign(inst.colIndex.begin(), inst.colIndex.end());
  d.varTypes.assign(inst.varType.begin(), inst.varType.end());
  CUTS_nodeView &v = d.view;
  v.numCons = inst.m;
  v.numVars = inst.n;
  v.conTypes = d.conTypes.data();
  v.conLower = inst.rowLower.data();
  v.conUpper = inst.rowUpper.data();
  v.rowStarts = d.rowStarts.data();
  v.rowCols = d.rowCols.data();
  v.rowCoefs = inst.value.data();
  v.varTypes = d.varTypes.data();
  v.varLower = inst.colLower.data();
  v.varUpper = inst.colUpper.data();
  // Node bounds and model bounds are the same arrays here, so the view describes a node with no
  // bounds tightened by branching.
  v.modelVarLower = inst.colLower.data();
  v.modelVarUpper = inst.colUpper.data();
  v.isRoot = 0;  // candidate rows: the model's rows and the cuts of earlier rounds
  v.genPool = pool;
  v.stats = d.stats;
  v.integerTol = 1e-6;
}

// Copies the row out of the pool, so the cut stays valid after the pool grows or is destroyed.
// Only the upper side is read.
MilpCut cutOf(const MINLP_cutPool *pool, int64_t id) {
  MilpCut c;
  const int64_t s = poolGetCutStarts(pool)[id], len = poolGetCutLength(pool, id);
  for (int64_t k = 0; k < len; ++k) {
    c.index.push_back(poolGetCutColIndices(pool)[s + k]);
    c.coef.push_back(poolGetCutCoefs(pool)[s + k]);
  }
  c.rhs = poolGetCutUpBnd(pool, id);
  return c;
}

}  // namespace

// Conflict graphs for the clique family (the shared table has no packing rows): n binaries, the
// edges of a seeded random graph as rows x_i + x_j <= 1, objective max sum w_j x_j (as a min).
MilpInstance conflictGraphInstance(uint64_t seed, int n) {
  MilpInstance inst;
  inst.name = "packing-" + std::to_string(seed);
  inst.family = "packing";
  inst.n = n;
  // The + 1 gives seed 0 a nonzero start; a xorshift generator whose state is zero stays at zero.
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  inst.rowStart.push_back(0);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      // One draw is spent on each pair whether or not it becomes an edge. Remainders 0 to 44 keep
      // the edge, so the density is about 45 percent.
      if (next() % 100 >= 45) continue;
      inst.colIndex.push_back(i);
      inst.colIndex.push_back(j);
      inst.value.push_back(1.0);
      inst.value.push_back(1.0);
      inst.rowStart.push_back(static_cast<int>(inst.colIndex.size()));
      inst.rowLower.push_back(-kMilpInf);
      inst.rowUpper.push_back(1.0);
    }
  inst.m = static_cast<int>(inst.rowUpper.size());
  inst.dense.assign(static_cast<size_t>(inst.m) * n, 0.0);
  for (int i = 0; i < inst.m; ++i)
    for (int k = inst.rowStart[i]; k < inst.rowStart[i + 1]; ++k)
      inst.dense[static_cast<size_t>(i) * n + inst.colIndex[k]] = inst.value[k];
  for (int j = 0; j < n; ++j) {
    // Weights run from 1 to 10 and are negated for the minimisation, so a remainder of 3 gives -4.
    inst.obj.push_back(-1.0 - static_cast<double>(next() % 10));
    inst.colLower.push_back(0.0);
    inst.colUpper.push_back(1.0);
    inst.varType.push_back(2);
  }
  return inst;
}

FamilyRun runNodeFamily(QBX_context *ctx, const MilpInstance &inst, const std::string &family, int rounds,
                        const LpSolver &solve) {
  FamilyRun out;
  LpSolution lp = solve(inst, {});
  out.lpOk = lp.optimal;
  out.bound = lp.objective;
  // Nothing has been allocated yet, so this return has nothing to release.
  if (!lp.optimal) return out;
  ctx->mip_knapsack = 0;
  // A family name that matches none of the tests below leaves all the separators switched off.
  const bool all = family == "all";
  ctx->mip_mir = all || family == "mir" ? 1 : 0;
  ctx->mip_zerohalf = all || family == "zerohalf" ? 2 : 0;
  ctx->mip_clique = all || family == "clique" ? 2 : 0;
  ctx->mip_skipfactor = 0;
  MINLP_cutPool *pool = nullptr;
  CUTS_cglScratch scratch = {};
  MINLP_sepRows rows = {};
  NodeData d;
  const CUTS_separators seps = CUTSnodeSeparators(&scratch, nullptr);
  int64_t seen = 0;
  // A failure in here lands in out.rc, which skips the rounds but still reaches the releases at
  // the end.
  out.rc = runProtected(ctx, [&] {
    poolCreate(ctx, &pool, nullptr, 2, 10, inst.n);
    fillView(inst, d, pool);
    d.view.roundRows = &rows;
    return 0;
  });
  for (int r = 0; r < rounds && out.rc == 0; ++r) {
    const std::vector<double> x = lp.x;
    // Only -600 is passed on as a failure; other results of the round become 0, and progress is
    // judged by the pool's count instead.
    out.rc = runProtected(ctx, [&] { return CUTSseparateNode(ctx, &d.view, nullptr, &seps, x.data()) == -600 ? -600 : 0; });
    if (out.rc != 0) break;
    const int64_t now = poolGetNumCuts(pool);
    // Without new cuts the next LP would be the same one, so further rounds could not move the
    // bound.
    if (now == seen) break;
    // Ids below seen were copied in earlier rounds. Entries of length 0 hold no row and are
    // skipped.
    for (int64_t id = seen; id < now; ++id)
      if (poolGetCutLength(pool, id) > 0) out.cuts.push_back(cutOf(pool, id));
    seen = now;
    lp = solve(inst, out.cuts);
    // The bound keeps the value of the last LP that was solved to optimality.
    if (!lp.optimal) {
      out.lpOk = false;
      break;
    }
    out.bound = lp.objective;
  }
  CUTSfreeCglScratch(&scratch);
  CUTSfreeSepRows(&rows);
  poolDestroy(&pool);
  return out;
}

FamilyRun runRootFamilies(QBX_context *ctx, const MilpInstance &inst, int knapsack, int clique, int zerohalf,
                          const LpSolver &solve, int *poolsNeeded) {
  FamilyRun out;
  std::vector<int32_t> jacRows, jacCols, conTypes(static_cast<size_t>(inst.m), 1), varTypes(inst.varType.begin(),
                                                                                            inst.varType.end());
  // The triplets must follow the order of inst.value, since jacValues points straight at that
  // array.
  for (int i = 0; i < inst.m; ++i)
    for (int k = inst.rowStart[i]; k < inst.rowStart[i + 1]; ++k) {
      jacRows.push_back(i);
      jacCols.push_back(inst.colIndex[k]);
    }
  struct Store {
    std::vector<MilpCut> *cuts;
  } store{&out.cuts};
  CUTS_familyStats stats[4] = {};
  CUTS_rootModel md = {};
  md.numCons = inst.m;
  md.numVars = inst.n;
  md.nonzeros = static_cast<int64_t>(jacRows.size());
  md.jacRows = jacRows.data();
  md.jacCols = jacCols.data();
  md.jacValues = inst.value.data();
  md.conTypes = conTypes.data();
  md.conLower = inst.rowLower.data();
  md.conUpper = inst.rowUpper.data();
  md.varTypes = varTypes.data();
  md.varLower = inst.colLower.data();
  md.varUpper = inst.colUpper.data();
  md.appendRow = [](void *user, int64_t count, const int32_t *cols, const double *coefs, double lower, double upper) {
    // Knapsack fixings come as l <= x <= u rows: keep both sides as <= cuts.
    auto *s = static_cast<Store *>(user);
    MilpCut c;
    c.index.assign(cols, cols + count);
    c.coef.assign(coefs, coefs + count);
    if (upper < 1e20) {
      c.rhs = upper;
      s->cuts->push_back(c);
    }
    // The row is negated to turn its lower side into a <= cut: 2 <= x <= 3 gives x <= 3 and then
    // -x <= -2. The first cut was pushed as a copy, so flipping c does not touch it.
    if (lower > -1e20) {
      for (double &a : c.coef) a = -a;
      c.rhs = -lower;
      s->cuts->push_back(c);
    }
    return 0;
  };
  // The kind and the lower side are dropped, so rows arriving this way are taken as plain <= cuts.
  md.appendRowOfKind = [](void *user, int, int64_t count, const int32_t *cols, const double *coefs, double,
                          double upper) {
    auto *s = static_cast<Store *>(user);
    MilpCut c;
    c.index.assign(cols, cols + count);
    c.coef.assign(coefs, coefs + count);
    c.rhs = upper;
    s->cuts->push_back(c);
    return 0;
  };
  // Counts stored cuts, not appended rows: a row with two finite sides adds 2.
  md.storeRows = [](void *user) { return static_cast<int64_t>(static_cast<Store *>(user)->cuts->size()); };
  md.user = &store;
  md.stats = stats;
  ctx->mip_knapsack = knapsack;
  ctx->mip_clique = clique;
  ctx->mip_zerohalf = zerohalf;
  ctx->mip_mir = 0;
  int flag = 0;
  out.rc = runProtected(ctx, [&] { return CUTSderiveRootCuts(ctx, &md, 0, nullptr, nullptr, &flag); });
  if (poolsNeeded != nullptr) *poolsNeeded = flag;
  const LpSolution lp = solve(inst, out.cuts);
  out.lpOk = lp.optimal;
  out.bound = lp.objective;
  return out;
}

}  // namespace qbtest
