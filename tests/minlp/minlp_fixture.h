// A captured context for the node and tree tests, with a small linear model (n variables, m
// linear rows) so that node records can size their arrays and the root its cut pool.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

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

// Gives the context one linear row per entry, lo[i] <= c_i <= up[i] (inside a protected call).
inline void installLinearRows(QBX_context *ctx, const std::vector<double> &lo, const std::vector<double> &up) {
  const int m = static_cast<int>(lo.size());
  ctx->numCons = m;
  if (m == 0) return;
  allocIntArray(ctx, &ctx->cTypes, static_cast<uint64_t>(m));
  allocDoubleArray(ctx, &ctx->cLoBnds, static_cast<uint64_t>(m));
  allocDoubleArray(ctx, &ctx->cUpBnds, static_cast<uint64_t>(m));
  for (int i = 0; i < m; ++i) {
    ctx->cTypes[i] = 1;
    ctx->cLoBnds[i] = lo[i];
    ctx->cUpBnds[i] = up[i];
  }
}

class MinlpContextTest : public CapturedContextTest {
 protected:
  // Gives the context n variables and, per entry of rowIsEquality, one linear row (an equality
  // where the entry is true), as the node records read them.
  void giveModel(int n, const std::vector<bool> &rowIsEquality) {
    std::vector<double> lo, up;
    for (bool eq : rowIsEquality) {
      lo.push_back(eq ? 1.0 : -1e20);
      up.push_back(1.0);
    }
    ASSERT_EQ(runProtected(ctx, [&] {
      ctx->numVars = n;
      installLinearRows(ctx, lo, up);
      return 0;
    }), 0);
  }
};

// Makes and releases children the way the solve entry hands them down.
inline const MINLP_childOps *testChildOps() {
  static const MINLP_childOps ops = {newModelSubContext, QB_free, QBX_free, nullptr, nullptr, nullptr,
                                     nullptr,            nullptr, nullptr, nullptr, nullptr,
                                     nullptr,            nullptr};
  return &ops;
}

}  // namespace qbtest
