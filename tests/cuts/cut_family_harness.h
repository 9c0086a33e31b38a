// Runs our cut families on a small MILP of the instance table: rounds of node separation at
// the LP relaxation point (each round re-solves the LP with every cut found so far) and the
// root derivations. Shared by the validity tests and the gap benchmark.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "context/context.h"
#include "milp_instances.h"

namespace qbtest {

using LpSolver = std::function<LpSolution(const MilpInstance &, const std::vector<MilpCut> &)>;

struct FamilyRun {
  std::vector<MilpCut> cuts;
  double bound = 0.0;   // LP bound with the cuts
  bool lpOk = true;
  int rc = 0;           // the protected call's code (0, or -503 when memory ran out)
};

// family: "mir", "zerohalf", "clique" or "all" (node separators, at most `rounds` rounds).
FamilyRun runNodeFamily(QBX_context *ctx, const MilpInstance &inst, const std::string &family, int rounds,
                        const LpSolver &solve);
// Root derivations with the given option values (mip_knapsack, mip_clique, mip_zerohalf); the
// rows appended to the store come back as cuts. poolsNeeded receives the flag.
FamilyRun runRootFamilies(QBX_context *ctx, const MilpInstance &inst, int knapsack, int clique, int zerohalf,
                          const LpSolver &solve, int *poolsNeeded = nullptr);

// Conflict graphs for the clique family (the shared table has no packing rows): n binaries, the
// edges of a seeded random graph as rows x_i + x_j <= 1, objective max sum w_j x_j (as a min).
MilpInstance conflictGraphInstance(uint64_t seed, int n);

}  // namespace qbtest
