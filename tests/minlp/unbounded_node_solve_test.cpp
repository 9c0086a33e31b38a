// Branch and bound on a model whose node relaxations are unbounded, solved end to end through
// QB_solve.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include "xquembra.h"
}

namespace {

// Minimising 1.5 x0^2 + x0 + 2.5 x0 x2 with x0 in [-6, 7] and x2 free is unbounded below
// (x0 = -1, x2 -> +inf). The integer y is free and in no term. With the iteration limit given,
// the root relaxation stops at that limit, so the search starts; its node relaxations are
// unbounded with y drifting to fractional values along the ray, and branching on y splits a
// free integer whose children are all unbounded again: the search must end as unbounded, not
// at the node limit.
int solveUnboundedNodes(int maxit, int method) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return 1;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_add_vars(kc, 3, nullptr);
  QB_set_var_lobnd(kc, 0, -6.0);
  QB_set_var_upbnd(kc, 0, 7.0);
  QB_set_var_type(kc, 1, QB_VARTYPE_INTEGER);
  QB_add_obj_linear_term(kc, 0, 1.0);
  QB_add_obj_quadratic_term(kc, 0, 0, 1.5);
  QB_add_obj_quadratic_term(kc, 0, 2, 2.5);
  QB_set_int_param_by_name(kc, "maxit", maxit);
  QB_set_int_param_by_name(kc, "mip_method", method);
  // A regression then ends at the node, solve or time limit instead of holding the suite.
  QB_set_int_param_by_name(kc, "mip_maxnodes", 200);
  QB_set_int_param_by_name(kc, "mip_maxsolves", 2000);
  QB_set_double_param_by_name(kc, "mip_maxtime_real", 20.0);
  const int rc = QB_solve(kc);
  QB_free(&kc);
  return rc;
}

TEST(UnboundedNodes, AnUnboundedNodeRelaxationEndsTheSearchAsUnbounded) {
  for (int maxit : {30, 60})
    for (int method : {0, 1}) {
      SCOPED_TRACE("maxit " + std::to_string(maxit) + " mip_method " + std::to_string(method));
      EXPECT_EQ(solveUnboundedNodes(maxit, method), QB_RC_UNBOUNDED_DETECTED);
    }
}

// The hybrid method on the same model: its first node's master ends above the incumbent (a point
// far out along the ray, found by the root heuristic) and is solved again by the barrier method,
// whose answer is as high. That answer must stand (retrying it again and again ran the search
// into the solve or time limit at node 1), but it bounds nothing: the rows of this nonconvex
// model cut off the incumbent. Fathoming on it ended "all nodes explored"; the NLP at the
// incumbent's integers is unbounded, so the search must end as unbounded.
TEST(UnboundedNodes, TheHybridMethodRetriesAMasterAboveTheIncumbentOnce) {
  EXPECT_EQ(solveUnboundedNodes(60, 2), QB_RC_UNBOUNDED_DETECTED);
}

// With the lower iteration limit the hybrid method's masters are unbounded themselves, with y
// drifting along the ray: branching them alone ran into the node limit (-406).
TEST(UnboundedNodes, TheHybridMethodEndsAnUnboundedMasterAsUnbounded) {
  EXPECT_EQ(solveUnboundedNodes(30, 2), QB_RC_UNBOUNDED_DETECTED);
}

}  // namespace
