// Runs the branch-and-bound loop on an entry of the mixed-integer table (tests/problems/
// minlp_table.h) the way the mixed-integer solve sets it up: the parent context holds the model
// (its derivatives prepared by a continuous solve), the integer types are given, the run record
// with its tree, row store and node routines is made, the root relaxation is solved and queued,
// and BBrun searches; solveTableEntry runs the same entry through QB_solve. Also the independent
// optimum: every assignment of the integer variables
// (rows over integer variables alone checked directly), each solved as a continuous problem in a
// fresh context. Used by the tests and by the table benchmark; no test framework here.
#pragma once

#include <math.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "api/lifecycle.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "minlp/bb_hooks.h"
#include "minlp/bb_loop.h"
#include "minlp/lincons.h"
#include "minlp/minlp_run.h"
#include "minlp/minlp_tree.h"
#include "minlp/node_callback.h"
#include "minlp/node_cuts.h"
#include "minlp/node_model.h"
#include "minlp/node_solve.h"
#include "minlp/pseudo_cost.h"
#include "minlp_table.h"
#include "minlp_table_model.h"
#include "problem_model.h"
#include "xquembra.h"

namespace qbtest {

struct BbTableOptions {
  int branchRule = 1;
  int selectRule = 2;
  bool defaultHooks = false;  // BBinstallDefaultHooks before the search
  bool cutPools = false;      // the run keeps cut pools (needed by the node cut round)
  std::function<void(QBX_context *)> options;  // after the defaults, before the run is made
  std::function<void(BB_record *)> beforeSearch;
};

struct BbTableResult {
  int setupRc = 0;  // 0, or the failing step's code (the search did not run)
  int rc = 0;       // BBrun's code
  bool hasIncumbent = false;
  double obj = 0.0;
  std::vector<double> x;
  int nodes = 0;
  int rootIinf = 0;  // fractional integers at the root relaxation
  std::string log;
};

inline void bbTableTight(QBX_context *ctx) {
  ctx->feastol = ctx->opttol = 1e-10;
  ctx->feastolabs = ctx->opttolabs = 1e-10;
}

inline int bbTableCapture(const char *text, void *user) {
  static_cast<std::string *>(user)->append(text);
  return 0;
}

// Every node cut family on (knapsack covers, MIR, zero-half, clique).
inline void bbTableAllCutFamilies(QBX_context *ctx) {
  ctx->mip_knapsack = 2;
  ctx->mip_mir = 1;
  ctx->mip_zerohalf = 2;
  ctx->mip_clique = 2;
}

// The child-ops table of the solve entry, with the cut routines when the run keeps pools.
inline const MINLP_childOps *bbTableChildOps(bool withCuts) {
  static const MINLP_childOps plain = {newModelSubContext, QB_free, QBX_free, minlpCallbackFC, minlpCallbackGA,
                                       minlpCallbackH,     nullptr, nullptr,  QBX_restart,     QB_solve,
                                       QBX_solve,          nullptr, nullptr};
  static const MINLP_childOps cuts = [] {
    MINLP_childOps o = plain;
    NODEsetCutRoutines(&o);
    return o;
  }();
  return withCuts ? &cuts : &plain;
}

// The search on entry e. The parent and the run live for the call.
inline void runBbOnTable(const MinlpTableProblem &e, const BbTableOptions &o, BbTableResult *res) {
  QBX_context *parent = nullptr;
  *res = BbTableResult();
  if ((res->setupRc = QB_new(&parent)) != 0) return;
  QB_set_puts_callback(parent, bbTableCapture, &res->log);
  MINLP_run *run = nullptr;
  const int n = static_cast<int>(e.types.size()), m = static_cast<int>(e.cl.size());
  std::vector<double> x(static_cast<size_t>(n)), lambda(static_cast<size_t>(n + m)), c(static_cast<size_t>(m) + 1);
  double obj = 0.0;
  do {
    if ((res->setupRc = buildMinlpTableModel(parent, e)) != 0) break;
    parent->outlev = 0;
    bbTableTight(parent);
    if ((res->setupRc = QB_solve(parent)) != 0) break;
    bbTableTight(parent);
    parent->mip_outlevel = 0;
    parent->mip_integral_gap_abs = 1e-9;
    parent->mip_integral_gap_rel = 1e-10;
    parent->mip_branchrule = o.branchRule;
    parent->mip_selectrule = o.selectRule;
    if (o.options) o.options(parent);
    startTimer(parent->timerRecord, QBX_TIMER_MIP);
    startCpuTimer(parent->timerRecord, QBX_CPU_TIMER_MIP);
    int rootRc = 1;
    const MINLP_childOps *ops = bbTableChildOps(o.cutPools);
    const int pools = o.cutPools ? 1 : 0;
    BB_record *bb = nullptr;
    res->setupRc = runProtected(parent, [&] {
      freeIntArray(&parent->xTypes);
      allocIntArray(parent, &parent->xTypes, static_cast<uint64_t>(n));
      for (int j = 0; j < n; ++j) parent->xTypes[j] = e.types[static_cast<size_t>(j)];
      run = MINLPcreateRun(parent, 0, 1);
      run->useCutPools = pools;
      run->tree = TREEcreate(parent, o.selectRule, 0, nullptr, run->objSense, 0, 0, 0, pools);
      LINCONScreate(n, m, parent, &run->lincons);
      run->nodeOps.solveRelaxation = NODEsolveRelaxation;
      run->nodeOps.initStrongBranch = NODEinitSBranch;
      run->nodeOps.callUserCallback = NODEcallUserCallback;
      run->nodeOps.dump = NODEdump;
      run->nodeOps.releaseMethodRecords = BBreleaseRunRecord;
      run->childOps = ops;
      MINLP_node *root = TREEgetRoot(run->tree);
      rootRc = NODEinitAppRelaxation(parent, run->lincons, run->rootLo, run->rootUp, root, pools, ops);
      if (rootRc != 1) return 0;
      rootRc = NODEsolveRelaxation(root, x.data(), lambda.data(), 0, &obj, c.data(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
      if (rootRc != 0) return 0;
      NODEstoreSolution(x.data(), root, obj);
      NODEsetBound(root, obj);
      for (int j = 0; j < n; ++j) run->rootX[j] = x[static_cast<size_t>(j)];
      TREEaddActive(root, run->tree);
      if (o.branchRule >= 2) run->pseudoCost = PSEUDOcreate(parent);
      bb = BBcreate(parent, 0, nullptr, run, run->tree, run->pseudoCost, run->lincons, run->rootLo, run->rootUp);
      if (o.defaultHooks) BBinstallDefaultHooks(bb, nullptr, nullptr);
      return 0;
    });
    if (res->setupRc != 0) break;
    if (rootRc != 0) {
      res->setupRc = rootRc;
      break;
    }
    res->rootIinf = MINLPcountIntInfeas(parent, x.data());
    if (o.beforeSearch) o.beforeSearch(bb);
    int rc = 0;
    const int prc = runProtected(parent, [&] {
      rc = BBrun(bb, x.data(), lambda.data(), 0, &obj, c.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
      return 0;
    });
    res->rc = prc != 0 ? prc : rc;
    res->hasIncumbent = MINLPhasIncumbent(run) != 0;
    if (res->hasIncumbent) {
      res->obj = MINLPgetIncumbentObj(run);
      res->x.assign(run->incumbentX, run->incumbentX + n);
    }
    res->nodes = MINLPgetNumNodes(run);
  } while (false);
  MINLPfreeRun(run);
  QB_free(&parent);
}

// What the public solve of an entry gave.
struct BbTableSolveResult {
  int buildRc = 0;  // 0, or the failing QB_ call's code (no solve)
  int rc = 0;       // QB_solve's code
  double obj = 0.0;
  std::vector<double> x;
  int nodes = 0;
  double solveSeconds = 0.0;  // QB_solve's own wall time
  std::string log;
};

// The entry through the public interface alone: the model with its integer types, the tolerances
// and gaps of the search harness above, and QB_solve (the whole mixed-integer solve).
inline void solveTableEntry(const MinlpTableProblem &e, BbTableSolveResult *res,
                            const std::function<void(QBX_context *)> &options = nullptr) {
  *res = BbTableSolveResult();
  QBX_context *kc = nullptr;
  if ((res->buildRc = QB_new(&kc)) != 0) return;
  QB_set_puts_callback(kc, bbTableCapture, &res->log);
  res->buildRc = buildMinlpTableModel(kc, e);
  if (res->buildRc == 0) res->buildRc = QB_set_var_types_all(kc, e.types.data());
  if (res->buildRc == 0) {
    bbTableTight(kc);
    kc->mip_integral_gap_abs = 1e-9;
    kc->mip_integral_gap_rel = 1e-10;
    if (options) options(kc);
    res->rc = QB_solve(kc);
    int status = 0;
    res->x.assign(e.types.size(), 0.0);
    QB_get_solution(kc, &status, &res->obj, res->x.data(), nullptr);
    QB_get_mip_number_nodes(kc, &res->nodes);
    QB_get_solve_time_real(kc, &res->solveSeconds);
  }
  QB_free(&kc);
}

// The best objective over every integer assignment (false when none is feasible); bestX gets its
// point. Rows whose terms involve integer variables only are checked at the assignment directly.
inline bool bbTableEnumerate(const MinlpTableProblem &e, double *best, std::vector<double> *bestX,
                             int *assignments = nullptr) {
  const int n = static_cast<int>(e.types.size()), m = static_cast<int>(e.cl.size());
  std::vector<int> ints;
  for (int j = 0; j < n; ++j)
    if (e.types[static_cast<size_t>(j)] != 0) ints.push_back(j);
  std::vector<bool> integerRow(static_cast<size_t>(m), true);
  for (const MinlpTerm &t : e.terms) {
    if (t.row < 0) continue;
    if (e.types[static_cast<size_t>(t.v1)] == 0 || (t.v2 >= 0 && e.types[static_cast<size_t>(t.v2)] == 0))
      integerRow[static_cast<size_t>(t.row)] = false;
  }
  std::vector<double> val(e.xl);
  std::vector<double> cval(static_cast<size_t>(m) + 1);
  bool found = false;
  int tried = 0;
  std::function<void(size_t)> visit = [&](size_t k) {
    if (k < ints.size()) {
      const int j = ints[k];
      for (double v = ceil(e.xl[static_cast<size_t>(j)]); v <= e.xu[static_cast<size_t>(j)]; v += 1.0) {
        val[static_cast<size_t>(j)] = v;
        visit(k + 1);
      }
      return;
    }
    minlpTableConstraints(e, val.data(), cval.data());
    for (int i = 0; i < m; ++i)
      if (integerRow[static_cast<size_t>(i)] &&
          (cval[static_cast<size_t>(i)] < e.cl[static_cast<size_t>(i)] - 1e-9 ||
           cval[static_cast<size_t>(i)] > e.cu[static_cast<size_t>(i)] + 1e-9))
        return;
    ++tried;
    std::vector<double> lo(e.xl), up(e.xu);
    for (int j : ints) lo[static_cast<size_t>(j)] = up[static_cast<size_t>(j)] = val[static_cast<size_t>(j)];
    QBX_context *o = nullptr;
    if (QB_new(&o) != 0) return;
    if (buildMinlpTableModel(o, e, lo.data(), up.data()) == 0) {
      o->outlev = 0;
      bbTableTight(o);
      if (QB_solve(o) == 0) {
        int status = 0;
        double f = 0.0;
        std::vector<double> xo(static_cast<size_t>(n));
        if (QB_get_solution(o, &status, &f, xo.data(), nullptr) == 0 && (!found || f < *best)) {
          *best = f;
          *bestX = xo;
          found = true;
        }
      }
    }
    QB_free(&o);
  };
  visit(0);
  if (assignments != nullptr) *assignments = tried;
  return found;
}

}  // namespace qbtest
