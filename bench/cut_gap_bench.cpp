// Root gap closed by our cut families on the seeded table of small MILPs (knapsack, integer
// knapsack, set covering, fixed charge, lot sizing), beside Cbc's root cuts on the same
// instances (plus four conflict graphs for the clique family). Gap closed = (bound with cuts - LP bound) / (integer optimum - LP bound); the
// integer optimum comes from enumeration, our LP re-solves go through the library's Clp handle
// layer, Cbc runs its own root cut loop (no branching, no heuristics).
//
//   bench_cut_gap_bench [rounds]      (default 5 rounds of node separation)
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include <CbcModel.hpp>
#include <CglClique.hpp>
#include <CglFlowCover.hpp>
#include <CglGomory.hpp>
#include <CglKnapsackCover.hpp>
#include <CglMixedIntegerRounding2.hpp>
#include <CglProbing.hpp>
#include <CglZeroHalf.hpp>
#include <OsiClpSolverInterface.hpp>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "cut_family_harness.h"
#include "lp/clp_handle.h"
#include "milp_instances.h"
#include "xquembra.h"

using qbtest::MilpCut;
using qbtest::MilpInstance;

namespace {

// Clp takes DBL_MAX as infinite, so a bound at or beyond kMilpInf in either direction becomes plus
// or minus DBL_MAX and a finite one passes unchanged. Both the handle layer and the Cbc run use
// this mapping, which gives the two sides the same problem.
double clpBound(double v) { return v >= qbtest::kMilpInf ? DBL_MAX : v <= -qbtest::kMilpInf ? -DBL_MAX : v; }

// The instance's rows plus the cuts, column-wise, solved by the dual simplex of our Clp handle.
qbtest::LpSolution lpThroughHandle(const MilpInstance &inst, const std::vector<MilpCut> &cuts) {
  // Each cut becomes one more row below the instance's own: with 5 rows and 2 cuts, m is 7 and the
  // cuts are rows 5 and 6.
  const int m = inst.m + static_cast<int>(cuts.size()), n = inst.n;
  std::vector<std::vector<std::pair<int, double>>> byCol(static_cast<size_t>(n));
  std::vector<double> rlo, rup;
  for (int i = 0; i < inst.m; ++i) {
    // Rows are walked in ascending order and the cuts come after them, so the entries collected
    // for each column are already sorted by row when they are flattened below.
    for (int k = inst.rowStart[i]; k < inst.rowStart[i + 1]; ++k)
      byCol[static_cast<size_t>(inst.colIndex[k])].emplace_back(i, inst.value[k]);
    rlo.push_back(clpBound(inst.rowLower[i]));
    rup.push_back(clpBound(inst.rowUpper[i]));
  }
  for (size_t c = 0; c < cuts.size(); ++c) {
    for (size_t e = 0; e < cuts[c].index.size(); ++e)
      byCol[static_cast<size_t>(cuts[c].index[e])].emplace_back(inst.m + static_cast<int>(c), cuts[c].coef[e]);
    // A cut reads "coef * x <= rhs", so its lower side is infinite.
    rlo.push_back(-DBL_MAX);
    rup.push_back(cuts[c].rhs);
  }
  // The starts array ends up with n + 1 entries, column j taking positions starts[j] up to but not
  // including starts[j + 1]. Columns with 2 and 3 entries give 0, 2, 5, and an empty column
  // repeats the previous value.
  std::vector<int32_t> starts{0}, rows;
  std::vector<double> vals, clo, cup;
  for (int j = 0; j < n; ++j) {
    for (const auto &e : byCol[static_cast<size_t>(j)]) {
      rows.push_back(e.first);
      vals.push_back(e.second);
    }
    starts.push_back(static_cast<int32_t>(rows.size()));
    clo.push_back(clpBound(inst.colLower[j]));
    cup.push_back(clpBound(inst.colUpper[j]));
  }
  // Without a model, or when loading or solving fails, this is returned as constructed; callers
  // have to test `optimal` before they use the objective or x.
  qbtest::LpSolution out;
  ClpHandle *h = clpNewModel();
  if (h == nullptr) return out;
  clpSetLogLevel(h, 0);
  // The order of the tests matters: the solve runs only on a loaded model, and the status is read
  // only after the solve. Status 0 is Clp's proven optimum.
  if (clpLoadProblem(h, n, m, starts.data(), rows.data(), vals.data(), clo.data(), cup.data(), inst.obj.data(),
                     rlo.data(), rup.data()) == 0 &&
      clpInitialDualSolve(h) == 0 && clpStatus(h) == 0) {
    out.optimal = true;
    out.objective = clpObjectiveValue(h);
    // The values are copied into the result while the model still exists, as it is deleted just
    // below.
    const double *x = clpPrimalColumnSolution(h);
    out.x.assign(x, x + n);
  }
  clpDeleteModel(h);
  return out;
}

// The tableau MIR cuts that the root relaxation's barrier Direct solve derives: the instance
// built as the root's node subproblem (the integer types handed over as the node's types).
std::vector<MilpCut> tableauMirCuts(const MilpInstance &inst) {
  // A failure at any step returns this list empty. The caller's re-solve then has no added rows
  // and gives the plain LP bound again.
  std::vector<MilpCut> cuts;
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return cuts;
  // The library has its own infinity, so values of magnitude 1e29 or more are mapped to
  // QB_INFINITY here, not to the DBL_MAX that Clp gets.
  auto bound = [](double v) { return v >= 1e29 ? QB_INFINITY : (v <= -1e29 ? -QB_INFINITY : v); };
  std::vector<double> lo, up, clo, cup, oc;
  for (int j = 0; j < inst.n; ++j) {
    lo.push_back(bound(inst.colLower[j]));
    up.push_back(bound(inst.colUpper[j]));
  }
  for (int i = 0; i < inst.m; ++i) {
    clo.push_back(bound(inst.rowLower[i]));
    cup.push_back(bound(inst.rowUpper[i]));
  }
  std::vector<int> ci, vi, oi;
  // Builds the row and variable index of each nonzero in storage order, because inst.value is
  // passed as it stands and has to line up with both lists entry by entry.
  for (int i = 0; i < inst.m; ++i)
    for (int k = inst.rowStart[i]; k < inst.rowStart[i + 1]; ++k) ci.push_back(i), vi.push_back(inst.colIndex[k]);
  for (int j = 0; j < inst.n; ++j)
    if (inst.obj[j] != 0.0) oi.push_back(j), oc.push_back(inst.obj[j]);
  // The variables and constraints are added before the calls that set their bounds and
  // coefficients. The first call that fails ends the chain and leaves `ok` false, so nothing is
  // solved.
  bool ok = QB_add_vars(kc, inst.n, nullptr) == 0 && QB_set_var_lobnds_all(kc, lo.data()) == 0 &&
            QB_set_var_upbnds_all(kc, up.data()) == 0 && QB_add_cons(kc, inst.m, nullptr) == 0 &&
            QB_set_con_lobnds_all(kc, clo.data()) == 0 && QB_set_con_upbnds_all(kc, cup.data()) == 0 &&
            QB_add_con_linear_struct(kc, static_cast<int64_t>(ci.size()), ci.data(), vi.data(),
                                     inst.value.data()) == 0 &&
            QB_add_obj_linear_struct(kc, static_cast<int>(oi.size()), oi.data(), oc.data()) == 0 &&
            QB_set_int_param_by_name(kc, "algorithm", 1) == 0 && QB_set_int_param_by_name(kc, "outlev", 0) == 0;
  if (ok) {
    // These fields are set directly on the context, after the model is built and before QB_solve,
    // so that the solve runs as a root node that is asked for tableau MIR cuts.
    kc->isNodeSubproblem = 1;
    kc->isRootNode = 1;
    kc->tableauMirRequested = 1;
    // The array is allocated inside runProtected, whose return code goes into `ok`: a nonzero code
    // skips the solve.
    ok = runProtected(kc, [&] {
      allocIntArray(kc, &kc->internalProblem.nodeVarTypes, static_cast<uint64_t>(inst.n));
      for (int j = 0; j < inst.n; ++j) kc->internalProblem.nodeVarTypes[j] = inst.varType[j];
      return 0;
    }) == 0;
  }
  // A solve can succeed without leaving any cut rows, hence the null test beside the return code.
  if (ok && QB_solve(kc) == 0 && kc->tableauMirRows != nullptr) {
    for (int c = 0; c < kc->tableauMirNumCuts; ++c) {
      MilpCut cut;
      for (int j = 0; j < inst.n; ++j) {
        // The cuts are stored as dense rows of n coefficients. With n = 10, the coefficient of
        // variable 3 in cut 2 is at position 23. Only the nonzeros are kept, which is the sparse
        // form lpThroughHandle expects.
        const double a = kc->tableauMirRows[static_cast<size_t>(c) * inst.n + j];
        if (a != 0.0) cut.index.push_back(j), cut.coef.push_back(a);
      }
      cut.rhs = kc->tableauMirRhs[c];
      cuts.push_back(cut);
    }
  }
  QB_free(&kc);
  return cuts;
}

// Cbc's root bound with the given generators (no branching, no heuristics).
double cbcRootBound(const MilpInstance &inst, const std::string &which) {
  OsiClpSolverInterface solver;
  std::vector<CoinBigIndex> starts{0};
  std::vector<int> rows;
  std::vector<double> vals;
  for (int j = 0; j < inst.n; ++j) {
    for (int i = 0; i < inst.m; ++i) {
      // The dense matrix is read column by column, so the entries come out in the column order
      // that loadProblem takes and no regrouping is needed.
      const double a = inst.dense[static_cast<size_t>(i) * inst.n + j];
      if (a != 0.0) {
        rows.push_back(i);
        vals.push_back(a);
      }
    }
    starts.push_back(static_cast<CoinBigIndex>(rows.size()));
  }
  std::vector<double> clo, cup, rlo, rup;
  for (int j = 0; j < inst.n; ++j) {
    clo.push_back(clpBound(inst.colLower[j]));
    cup.push_back(clpBound(inst.colUpper[j]));
  }
  for (int i = 0; i < inst.m; ++i) {
    rlo.push_back(clpBound(inst.rowLower[i]));
    rup.push_back(clpBound(inst.rowUpper[i]));
  }
  solver.loadProblem(inst.n, inst.m, starts.data(), rows.data(), vals.data(), clo.data(), cup.data(), inst.obj.data(),
                     rlo.data(), rup.data());
  // The integer marks belong to the loaded columns, so they follow loadProblem, and they have to
  // be in place before the CbcModel is made, because it works on its own copy of the solver.
  for (int j = 0; j < inst.n; ++j)
    if (inst.isInteger(j)) solver.setInteger(j);
  solver.messageHandler()->setLogLevel(0);
  CbcModel model(solver);
  model.setLogLevel(0);
  model.messageHandler()->setLogLevel(0);
  CglMixedIntegerRounding2 mir;
  CglZeroHalf zeroHalf;
  CglClique clique;
  // Turns off the clique generator's printed reports, which would otherwise break up the table.
  // This comes before addCutGenerator, since Cbc keeps a copy of the generator.
  clique.setStarCliqueReport(false);
  clique.setRowCliqueReport(false);
  CglGomory gomory;
  CglProbing probing;
  CglKnapsackCover knapsack;
  CglFlowCover flow;
  // A single family name registers just its own generator, while "all" registers all seven.
  if (which == "mir" || which == "all") model.addCutGenerator(&mir, 1, "MIR2");
  if (which == "zerohalf" || which == "all") model.addCutGenerator(&zeroHalf, 1, "ZeroHalf");
  if (which == "clique" || which == "all") model.addCutGenerator(&clique, 1, "Clique");
  if (which == "all") {
    model.addCutGenerator(&gomory, 1, "Gomory");
    model.addCutGenerator(&probing, 1, "Probing");
    model.addCutGenerator(&knapsack, 1, "Knapsack");
    model.addCutGenerator(&flow, 1, "FlowCover");
  }
  model.setMaximumNodes(0);
  model.branchAndBound();
  // When the root cuts alone settle the problem, its objective is the bound; otherwise the best
  // bound Cbc has reached is used.
  if (model.isProvenOptimal()) return model.getObjValue();
  return model.getBestPossibleObjValue();
}

}  // namespace

int main(int argc, char **argv) {
  // atoi turns a non-numeric argument into 0 rounds.
  const int rounds = argc > 1 ? atoi(argv[1]) : 5;
  // The output function drops the text it is given, which keeps the context's messages out of the
  // table.
  QBX_context *ctx = QBX_new_puts([](const char *, void *) { return 0; }, nullptr);
  if (ctx == nullptr) return 1;
  ctx->bndrange = 1e20;
  const char *ours[] = {"mir", "zerohalf", "clique", "root", "all"};
  const char *cbc[] = {"mir", "zerohalf", "clique", "all"};
  // Keys carry an "ours-" or "cbc-" prefix because names such as "mir" and "all" occur in both
  // lists. A missing key starts at zero.
  std::map<std::string, double> sum;
  std::map<std::string, int> cutCount;
  int counted = 0;
  printf("%-16s %10s %10s | %7s %7s %7s %7s %7s | %7s %7s %7s %7s | %7s\n", "instance", "LP", "IP", "mir", "zhalf",
         "clique", "root", "ours", "cbcMIR", "cbcZH", "cbcCl", "cbcAll", "tabMIR");
  // The shared table, then conflict graphs (set packing) for the clique family.
  std::vector<MilpInstance> table = qbtest::milpInstances();
  // Fixed seeds make these instances the same in each run.
  for (uint64_t seed = 1; seed <= 4; ++seed) table.push_back(qbtest::conflictGraphInstance(seed, 14));
  for (const MilpInstance &inst : table) {
    const qbtest::LpSolution lp = lpThroughHandle(inst, {});
    const qbtest::MilpOptimum ip = qbtest::bruteForceOptimum(inst);
    if (!lp.optimal || !ip.feasible) {
      printf("%-16s skipped (LP %d, IP %d)\n", inst.name.c_str(), lp.optimal, ip.feasible);
      continue;
    }
    // Instances whose gap is only rounding noise are printed but left out of the means, where
    // dividing by the gap would be meaningless. With an integer optimum of 100 the gap has to
    // exceed 1.01e-4.
    const bool gap = ip.objective - lp.objective > 1e-6 * (1.0 + fabs(ip.objective));
    printf("%-16s %10.4f %10.4f |", inst.name.c_str(), lp.objective, ip.objective);
    for (const char *f : ours) {
      const std::string fam = f;
      // The same LP solver is handed to both drivers, so the bounds with cuts are comparable with
      // the base LP bound. The root families do not use the round count.
      qbtest::FamilyRun run = fam == "root" ? qbtest::runRootFamilies(ctx, inst, 1, 1, 1, lpThroughHandle)
                                            : qbtest::runNodeFamily(ctx, inst, fam, rounds, lpThroughHandle);
      // A failed LP counts as no gap closed instead of being skipped, so every family's sum is
      // divided by the same number of instances.
      const double g = run.lpOk ? qbtest::gapClosed(lp.objective, run.bound, ip.objective) : 0.0;
      printf(" %7.3f", g);
      if (gap) sum["ours-" + fam] += g;
      // Cuts are counted on instances without a gap too, unlike the sums.
      cutCount[fam] += static_cast<int>(run.cuts.size());
    }
    printf(" |");
    for (const char *f : cbc) {
      // Each call builds a new solver and model, so no cuts carry over from one generator set to
      // the next.
      const double g = qbtest::gapClosed(lp.objective, cbcRootBound(inst, f), ip.objective);
      printf(" %7.3f", g);
      if (gap) sum["cbc-" + std::string(f)] += g;
    }
    // Tableau MIR cuts of the root relaxation, added once.
    {
      const std::vector<MilpCut> tab = tableauMirCuts(inst);
      const qbtest::LpSolution withTab = lpThroughHandle(inst, tab);
      const double g = withTab.optimal ? qbtest::gapClosed(lp.objective, withTab.objective, ip.objective) : 0.0;
      printf(" | %7.3f", g);
      if (gap) sum["ours-tableau"] += g;
      cutCount["tableau"] += static_cast<int>(tab.size());
    }
    printf("\n");
    if (gap) ++counted;
  }
  printf("\nMean fraction of the LP-IP gap closed over %d instances with a gap (%d rounds of node separation):\n",
         counted, rounds);
  // The test on `counted` avoids dividing by zero when no instance had a gap.
  for (const char *f : ours)
    printf("  ours %-9s %.3f   (%d cuts over the table)\n", f, counted ? sum["ours-" + std::string(f)] / counted : 0.0,
           cutCount[f]);
  for (const char *f : cbc) printf("  Cbc  %-9s %.3f\n", f, counted ? sum["cbc-" + std::string(f)] / counted : 0.0);
  printf("  ours tableau MIR (root relaxation, once) %.3f   (%d cuts over the table)\n",
         counted ? sum["ours-tableau"] / counted : 0.0, cutCount["tableau"]);
  QBX_free(&ctx);
  return 0;
}
