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

}  // namespace


TEST_F(CutValidity, NoFeasiblePointViolatesAnyCut) {
  std::map<std::string, size_t> total;
  std::vector<qbtest::MilpInstance> table = qbtest::milpInstances();
  for (uint64_t seed = 1; seed <= 4; ++seed) table.push_back(qbtest::conflictGraphInstance(seed, 10));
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
