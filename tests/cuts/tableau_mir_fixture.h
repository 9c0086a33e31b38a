// A node subproblem context that solves the LP relaxation of one of the seeded MILPs with the
// barrier Direct algorithm and asks for tableau MIR cuts; the integer types reach the
// derivation the way the mixed-integer solver hands them to a node subproblem (the node's type
// array), while the model itself stays continuous.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "cuts/milp_instances.h"
#include "xquembra.h"

namespace qbtest {

class TableauMirSolveTest : public ::testing::Test {
 protected:
  static int capture(const char *text, void *user) {
    static_cast<std::string *>(user)->append(text);
    return 0;
  }
  void TearDown() override {
    if (kc != nullptr) {
      EXPECT_EQ(QB_free(&kc), 0);
    }
  }
  static double qbBound(double v) { return v >= 1e29 ? QB_INFINITY : (v <= -1e29 ? -QB_INFINITY : v); }

  // Builds inst in a fresh context (released first) as a node subproblem with the tableau
  // request set; types: the node's variable types handed to the subproblem (inst's by default).
  void build(const MilpInstance &inst, const std::vector<int> &types = {}) {
    if (kc != nullptr) {
      ASSERT_EQ(QB_free(&kc), 0);
    }
    out.clear();
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    ASSERT_EQ(QB_add_vars(kc, inst.n, nullptr), 0);
    std::vector<double> lo(inst.n), up(inst.n);
    for (int j = 0; j < inst.n; j++) {
      lo[j] = qbBound(inst.colLower[j]);
      up[j] = qbBound(inst.colUpper[j]);
    }
    ASSERT_EQ(QB_set_var_lobnds_all(kc, lo.data()), 0);
    ASSERT_EQ(QB_set_var_upbnds_all(kc, up.data()), 0);
    ASSERT_EQ(QB_add_cons(kc, inst.m, nullptr), 0);
    std::vector<double> clo(inst.m), cup(inst.m);
    for (int i = 0; i < inst.m; i++) {
      clo[i] = qbBound(inst.rowLower[i]);
      cup[i] = qbBound(inst.rowUpper[i]);
    }
    ASSERT_EQ(QB_set_con_lobnds_all(kc, clo.data()), 0);
    ASSERT_EQ(QB_set_con_upbnds_all(kc, cup.data()), 0);
    std::vector<int> ci, vi, oi;
    std::vector<double> oc;
    for (int i = 0; i < inst.m; i++)
      for (int p = inst.rowStart[i]; p < inst.rowStart[i + 1]; p++) ci.push_back(i), vi.push_back(inst.colIndex[p]);
    ASSERT_EQ(QB_add_con_linear_struct(kc, static_cast<int64_t>(ci.size()), ci.data(), vi.data(), inst.value.data()),
              0);
    for (int j = 0; j < inst.n; j++)
      if (inst.obj[j] != 0.0) oi.push_back(j), oc.push_back(inst.obj[j]);
    ASSERT_EQ(QB_add_obj_linear_struct(kc, static_cast<int>(oi.size()), oi.data(), oc.data()), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", 1), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    // What the mixed-integer solver sets on the root's subproblem context.
    kc->isNodeSubproblem = 1;
    kc->isRootNode = 1;
    kc->tableauMirRequested = 1;
    std::vector<int> t = types.empty() ? inst.varType : types;
    ASSERT_EQ(runProtected(kc, [&] {
      allocIntArray(kc, &kc->internalProblem.nodeVarTypes, static_cast<uint64_t>(inst.n));
      for (int j = 0; j < inst.n; j++) kc->internalProblem.nodeVarTypes[j] = t[j];
      return 0;
    }), 0);
  }

  // The stored cuts as cuts over the instance's variables.
  std::vector<MilpCut> storedCuts() const {
    std::vector<MilpCut> cuts;
    for (int i = 0; i < kc->tableauMirNumCuts; i++) {
      MilpCut c;
      for (int j = 0; j < kc->numVars; j++) {
        const double a = kc->tableauMirRows[static_cast<size_t>(i) * kc->numVars + j];
        if (a != 0.0) c.index.push_back(j), c.coef.push_back(a);
      }
      c.rhs = kc->tableauMirRhs[i];
      cuts.push_back(c);
    }
    return cuts;
  }

  QBX_context *kc = nullptr;
  std::string out;
};

}  // namespace qbtest
