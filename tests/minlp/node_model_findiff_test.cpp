// Difference steps of node children: when the parent's derivatives come from forward
// differences, a child's steps respect the model's bounds, not the node's tighter ones, so a
// variable at a branching bound still steps into the room the model leaves it.
#include <vector>

#include "eval/eval_drivers.h"
#include "minlp/node_model_fixture.h"

namespace qbtest {
namespace {

TEST_F(NodeModelTest, DifferenceStepsOfNodeChildrenRespectTheModelBounds) {
  const TestProblem &p = hockSchittkowski("HS21");  // x0 in [2, 50], x1 in [-50, 50]
  for (int gradopt : {2, 1}) {
    SCOPED_TRACE(gradopt == 2 ? "forward differences" : "exact derivatives");
    makeParent(p, true, std::vector<int>(static_cast<size_t>(p.n), QBX_VARTYPE_INTEGER));
    parent->gradopt = gradopt;
    MINLP_node *root = newNode(nullptr);
    MINLP_node *down = branchVar(root, 0, 1, 2.0, 3.0);  // x0 <= 3 at this node
    ASSERT_EQ(build([&] { return NODEinitAppRelaxation(parent, store, p.xl.data(), p.xu.data(), down, 0, nodeModelOps()); }),
              1);
    QBX_context *child = down->childContext;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->xUpBnds[0], 3.0);  // the node's bound
    child->workingHonorbnds = 1;
    const double x[2] = {3.0, 0.0};
    const double step = computeFinDiffStep(child, nullptr, 0, x, 1, 1);
    if (gradopt == 2) {
      ASSERT_NE(child->finDiffLoBnds, nullptr);
      ASSERT_NE(child->finDiffUpBnds, nullptr);
      for (int j = 0; j < p.n; ++j) {
        EXPECT_EQ(child->finDiffLoBnds[j], p.xl[static_cast<size_t>(j)]);
        EXPECT_EQ(child->finDiffUpBnds[j], p.xu[static_cast<size_t>(j)]);
      }
      EXPECT_GT(step, 0.0) << "the model leaves x0 room up to 50";
    } else {
      EXPECT_EQ(child->finDiffLoBnds, nullptr);
      EXPECT_LT(step, 0.0) << "without differences the node's bound decides";
    }
    releaseAll();
  }
}

}  // namespace
}  // namespace qbtest
