// A captured context for the node and tree tests, with a small linear model (n variables, m
// linear rows) so that node records can size their arrays and the root its cut pool.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "api/lifecycle.h"
#include "context/context.h"
#include "context/context_fixture.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "minlp/minlp_node.h"
#include "minlp/minlp_subproblem.h"
#include "minlp/minlp_tree.h"
#include "xquembra.h"

namespace qbtest {

class MinlpContextTest : public CapturedContextTest {
 protected:
  // Gives the context n variables and, per entry of rowIsEquality, one linear row (an equality
  // where the entry is true), as the node records read them.
  void giveModel(int n, const std::vector<bool> &rowIsEquality) {
    const int m = static_cast<int>(rowIsEquality.size());
    ASSERT_EQ(runProtected(ctx, [&] {
      ctx->numVars = n;
      ctx->numCons = m;
      if (m > 0) {
        allocIntArray(ctx, &ctx->cTypes, static_cast<uint64_t>(m));
        allocDoubleArray(ctx, &ctx->cLoBnds, static_cast<uint64_t>(m));
        allocDoubleArray(ctx, &ctx->cUpBnds, static_cast<uint64_t>(m));
        for (int i = 0; i < m; ++i) {
          ctx->cTypes[i] = 1;
          ctx->cLoBnds[i] = rowIsEquality[i] ? 1.0 : -1e20;
          ctx->cUpBnds[i] = 1.0;
        }
      }
      return 0;
    }), 0);
  }
};

// Makes and releases children the way the solve entry hands them down.
inline const MINLP_childOps *testChildOps() {
  static const MINLP_childOps ops = {newModelSubContext, QB_free, QBX_free, nullptr, nullptr, nullptr,
                                     nullptr,            nullptr, nullptr, nullptr, nullptr};
  return &ops;
}

}  // namespace qbtest
