// Validity of every cut family on the table of small MILPs, checked by brute force: no
// mixed-integer feasible point violates any cut that the MIR, zero-half or clique node
// separators (three rounds at the LP point) or the root derivations produce.
#include <gtest/gtest.h>

#include <map>

#include "cut_family_harness.h"
#include "cuts_fixture.h"
#include "milp_instances.h"

namespace {

class CutValidity : public qbtest::CutsContextTest {};

qbtest::LpSolution lp(const qbtest::MilpInstance &inst, const std::vector<qbtest::MilpCut> &cuts) {
  return qbtest::solveLpRelaxation(inst, cuts);
}

void expectValid(const qbtest::MilpInstance &inst, const std::vector<qbtest::MilpCut> &cuts) {
  const std::vector<qbtest::CutCheck> checks = qbtest::checkCutsValidity(inst, cuts);
  for (size_t k = 0; k < checks.size(); ++k) {
    if (checks[k].valid) continue;
    std::string row;
    for (size_t e = 0; e < cuts[k].index.size(); ++e)
      row += " " + std::to_string(cuts[k].coef[e]) + "*x" + std::to_string(cuts[k].index[e]);
    ADD_FAILURE() << "cut " << k << ":" << row << " <= " << cuts[k].rhs << " violated by "
                  << checks[k].worstViolation;
  }
}

// Conflict graphs for the clique family (the shared table has no packing rows): n binaries, the
// edges of a seeded random graph as rows x_i + x_j <= 1, objective max sum w_j x_j (as a min).
qbtest::MilpInstance packingInstance(uint64_t seed, int n) {
  qbtest::MilpInstance inst;
  inst.name = "packing-" + std::to_string(seed);
  inst.family = "packing";
  inst.n = n;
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
      if (next() % 100 >= 45) continue;
      inst.colIndex.push_back(i);
      inst.colIndex.push_back(j);
      inst.value.push_back(1.0);
      inst.value.push_back(1.0);
      inst.rowStart.push_back(static_cast<int>(inst.colIndex.size()));
      inst.rowLower.push_back(-qbtest::kMilpInf);
      inst.rowUpper.push_back(1.0);
    }
  inst.m = static_cast<int>(inst.rowUpper.size());
  inst.dense.assign(static_cast<size_t>(inst.m) * n, 0.0);
  for (int i = 0; i < inst.m; ++i)
    for (int k = inst.rowStart[i]; k < inst.rowStart[i + 1]; ++k)
      inst.dense[static_cast<size_t>(i) * n + inst.colIndex[k]] = inst.value[k];
  for (int j = 0; j < n; ++j) {
    inst.obj.push_back(-1.0 - static_cast<double>(next() % 10));
    inst.colLower.push_back(0.0);
    inst.colUpper.push_back(1.0);
    inst.varType.push_back(2);
  }
  return inst;
}

}  // namespace


TEST_F(CutValidity, NoFeasiblePointViolatesAnyCut) {
  std::map<std::string, size_t> total;
  std::vector<qbtest::MilpInstance> table = qbtest::milpInstances();
  for (uint64_t seed = 1; seed <= 4; ++seed) table.push_back(packingInstance(seed, 10));
  for (const qbtest::MilpInstance &inst : table) {
    SCOPED_TRACE(inst.name);
    for (const char *family : {"mir", "zerohalf", "clique"}) {
      SCOPED_TRACE(family);
      const qbtest::FamilyRun run = qbtest::runNodeFamily(ctx, inst, family, 3, lp);
      ASSERT_EQ(run.rc, 0);
      expectValid(inst, run.cuts);
      total[family] += run.cuts.size();
    }
    const qbtest::FamilyRun root = qbtest::runRootFamilies(ctx, inst, 1, 1, 1, lp);
    ASSERT_EQ(root.rc, 0);
    expectValid(inst, root.cuts);
    total["root"] += root.cuts.size();
  }
  // The check above means something only when the families cut: each finds cuts on the table.
  for (const char *family : {"mir", "zerohalf", "clique", "root"}) EXPECT_GT(total[family], 0u) << family;
}
