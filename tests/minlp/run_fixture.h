// A captured context with a small mixed-integer model (variable types and bounds, optional
// linear rows) and a run record over it, released when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <float.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "context/context.h"
#include "context/context_fixture.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "minlp/minlp_fixture.h"
#include "minlp/minlp_node.h"
#include "minlp/minlp_run.h"
#include "minlp/minlp_tree.h"

namespace qbtest {

class RunTest : public CapturedContextTest {
 protected:
  void TearDown() override {
    MINLPfreeRun(run);
    run = nullptr;
    CapturedContextTest::TearDown();
  }
  // Variables with the given types and bounds; rows lo <= c <= up (their values are given to the
  // routines that read them).
  void setModel(const std::vector<int32_t> &types, const std::vector<double> &lo, const std::vector<double> &up,
                const std::vector<double> &rowLo = {}, const std::vector<double> &rowUp = {}) {
    const int n = static_cast<int>(types.size());
    ASSERT_EQ(runProtected(ctx, [&] {
      ctx->numVars = n;
      allocIntArray(ctx, &ctx->xTypes, static_cast<uint64_t>(n));
      allocDoubleArray(ctx, &ctx->xLoBnds, static_cast<uint64_t>(n));
      allocDoubleArray(ctx, &ctx->xUpBnds, static_cast<uint64_t>(n));
      for (int j = 0; j < n; ++j) {
        ctx->xTypes[j] = types[j];
        ctx->xLoBnds[j] = lo[j];
        ctx->xUpBnds[j] = up[j];
      }
      installLinearRows(ctx, rowLo, rowUp);
      return 0;
    }), 0);
  }
  int makeRun(int isLinear = 0, int isConvex = 1) {
    return runProtected(ctx, [&] {
      run = MINLPcreateRun(ctx, isLinear, isConvex);
      return 0;
    });
  }
  void makeTree() {
    ASSERT_EQ(runProtected(ctx, [&] {
      run->tree = TREEcreate(ctx, 2, 0, nullptr, run->objSense, 0, 0, 0, 0);
      return 0;
    }), 0);
  }
  // Gives the root a stored relaxed solution and a known bound.
  void storeRootSolution(const std::vector<double> &x, double obj) {
    MINLP_node *root = TREEgetRoot(run->tree);
    ASSERT_EQ(runProtected(ctx, [&] {
      allocDoubleArray(ctx, &root->storedX, x.size());
      return 0;
    }), 0);
    for (size_t j = 0; j < x.size(); ++j) root->storedX[j] = x[j];
    root->storedN = static_cast<int32_t>(x.size());
    root->solutionStored = 1;
    root->storedObj = obj;
  }
  static std::string readFile(const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return text;
    char buf[512];
    while (fgets(buf, sizeof buf, f) != nullptr) text += buf;
    fclose(f);
    return text;
  }
  MINLP_run *run = nullptr;
};

}  // namespace qbtest
