// Node relaxations: the child problem of a node, solved, agrees with the same continuous problem
// built by hand (the node's bounds set directly) and solved by QB_solve, at the root and after
// two branchings, for parents of either interface.
#include <string>
#include <vector>

#include "minlp/node_model_fixture.h"

namespace qbtest {
namespace {

struct Branch {
  int var, dir;
  double lo, up;
};

struct RelaxationCase {
  const char *problem;
  Branch first, second;
};

// Convex problems (a unique minimiser) and branchings that cut the relaxed optimum off.
const RelaxationCase kRelaxationCases[] = {
    {"HS12", {0, 1, -1e20, 1.0}, {1, 2, 4.0, 1e20}},
    {"HS21", {0, 2, 3.0, 50.0}, {1, 1, -50.0, -1.0}},
    {"HS35", {0, 1, 0.0, 1.0}, {1, 2, 1.0, 1e20}},
    {"HS65", {2, 1, -5.0, 4.0}, {0, 2, 4.0, 4.5}},
    {"HS76", {0, 1, 0.0, 0.0}, {2, 2, 1.0, 1e20}},
};

class RelaxationAgreement : public NodeModelTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RelaxationAgreement, RootAndTwoBranchingsMatchTheProblemBuiltByHand) {
  const bool older = GetParam();
  for (const RelaxationCase &rc : kRelaxationCases) {
    SCOPED_TRACE(std::string(rc.problem) + (older ? " older interface" : " current interface"));
    const TestProblem &p = hockSchittkowski(rc.problem);
    makeParent(p, older, std::vector<int>(static_cast<size_t>(p.n), QBX_VARTYPE_INTEGER));
    MINLP_node *root = newNode(nullptr);
    MINLP_node *one = branchVar(root, rc.first.var, rc.first.dir, rc.first.lo, rc.first.up);
    MINLP_node *two = branchVar(one, rc.second.var, rc.second.dir, rc.second.lo, rc.second.up);
    for (MINLP_node *node : {root, two}) {
      ASSERT_EQ(build([&] { return NODEinitAppRelaxation(parent, store, p.xl.data(), p.xu.data(), node, 0, nodeModelOps()); }),
                1);
      // The bounds by hand: the model's, with both branchings where the node lies below them.
      std::vector<double> lo = p.xl, up = p.xu;
      if (node == two) {
        for (const Branch &b : {rc.first, rc.second}) {
          lo[static_cast<size_t>(b.var)] = std::max(lo[static_cast<size_t>(b.var)], b.lo);
          up[static_cast<size_t>(b.var)] = std::min(up[static_cast<size_t>(b.var)], b.up);
        }
      }
      double objHand = 0.0, objNode = 0.0;
      std::vector<double> xHand, xNode;
      ASSERT_EQ(solveByHand(p, lo, up, &objHand, &xHand), 0);
      ASSERT_EQ(solveChild(node, &objNode, &xNode), 0) << out;
      EXPECT_NEAR(objNode, objHand, 1e-8 * std::max(1.0, fabs(objHand)));
      ASSERT_EQ(xNode.size(), xHand.size());
      for (size_t j = 0; j < xHand.size(); ++j) EXPECT_NEAR(xNode[j], xHand[j], 1e-6) << "x[" << j << "]";
    }
    releaseAll();
  }
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, RelaxationAgreement, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Older" : "Current"; });

}  // namespace
}  // namespace qbtest
