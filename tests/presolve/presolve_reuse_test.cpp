// Repeated solves of one model: presolve reuses the internal problem and its record, the
// incremental path of node subproblems (resolve mode 2) only refreshes the variables, and no
// presolve call ever pops or alters the postsolve stack that an earlier full presolve built.
#include <cstring>

#include "driver/solve_workspace.h"
#include "presolve_fixture.h"

namespace {

template <typename T>
std::vector<unsigned char> bytes(const T *list, int count) {
  std::vector<unsigned char> out;
  if (list == nullptr || count <= 0) return out;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(list);
  out.assign(p, p + sizeof(T) * static_cast<size_t>(count));
  return out;
}

// Everything postsolve would read from a record: the stack nodes in order, the entries they
// point at, the counters and the list of redundant rows.
struct RecordSnapshot {
  const QBX_presolve *record = nullptr;
  int top = -2, capacity = 0, nActions = 0;
  std::vector<std::tuple<int, int, int, const void *>> nodes;
  std::vector<unsigned char> fixed, singletons, rows, doubletons, substitutions, redundant;
  std::vector<int64_t> jacEntries;

  explicit RecordSnapshot(const QBX_presolve *rec) : record(rec) {
    if (rec == nullptr) return;
    top = rec->stack->top;
    capacity = rec->stack->capacity;
    nActions = rec->nActions;
    for (int k = 0; k <= top; ++k) {
      const QBX_presolve_action *a = rec->stack->nodes[k];
      nodes.emplace_back(a->position, a->kind, a->entryIndex, a->entry);
    }
    fixed = bytes(rec->fixedVars, rec->nFixedVars);
    singletons = bytes(rec->singletonRows, rec->nSingletonRows);
    rows = bytes(rec->rowActions, rec->nRowActions);
    doubletons = bytes(rec->doubletons, rec->nDoubletons);
    substitutions = bytes(rec->substitutions, rec->nSubstitutions);
    redundant = bytes(rec->redundantRows, rec->nRedundantRows);
    for (int s = 0; s < rec->nSubstitutions; ++s)
      for (int e = 0; e < rec->substitutions[s].nJacEntries; ++e) jacEntries.push_back(rec->substitutions[s].jacEntries[e]);
  }

  // The same content (the addresses of nodes and entries aside).
  bool sameContent(const RecordSnapshot &o) const {
    if (top != o.top || nActions != o.nActions || nodes.size() != o.nodes.size()) return false;
    for (size_t k = 0; k < nodes.size(); ++k)
      if (std::get<0>(nodes[k]) != std::get<0>(o.nodes[k]) || std::get<1>(nodes[k]) != std::get<1>(o.nodes[k]) ||
          std::get<2>(nodes[k]) != std::get<2>(o.nodes[k]))
        return false;
    return fixed == o.fixed && singletons == o.singletons && rows == o.rows && doubletons == o.doubletons &&
           redundant == o.redundant && jacEntries == o.jacEntries;
  }
  // The very same record, untouched.
  bool identical(const RecordSnapshot &o) const {
    return record == o.record && capacity == o.capacity && nodes == o.nodes && substitutions == o.substitutions &&
           sameContent(o);
  }
};

// presolveAnalyze as a solve that does not clear the presolved state calls it.
int analyzeAgain(PresolveHarness &h) {
  return lockedCall(h.kc, "analyzeAgain", [&] { return presolveAnalyze(h.kc) == 1 ? 0 : -1; });
}

// A re-solve of a node subproblem (resolve mode 2) as the solve driver makes it: the working
// bounds taken from the host's, then presolve.
int analyzeAsNodeResolve(PresolveHarness &h) {
  h.kc->resolveMode = 2;
  return lockedCall(h.kc, "analyzeAsNodeResolve", [&] {
    freeDoubleArray(&h.kc->internalProblem.xLoWork);
    freeDoubleArray(&h.kc->internalProblem.xUpWork);
    copyPresolveBounds(h.kc);
    return presolveAnalyze(h.kc) == 1 ? 0 : -1;
  });
}

// A model with a fixed variable, a singleton row, a free column singleton and a parallel
// (redundant) row, so that the record has entries of several kinds.
LpCase richModel() {
  LpCase s;
  s.n = 7;
  s.m = 6;
  const double I = kInf;
  s.xlo = {2, 0, 0, 0, 0, -I, 1};
  s.xup = {2, 10, 10, 10, 10, I, 5};
  s.clo = {4, 3, 8, -I, 3, -I};
  s.cup = {I, I, I, 20, 3, 2};
  s.A = {{0, 1, 2},                                // singleton row: x1 >= 2
         {1, 1, 1}, {1, 2, 1}, {1, 3, 1},          // implied by the parallel row 2
         {2, 1, 2}, {2, 2, 2}, {2, 3, 2},          //
         {3, 0, 1}, {3, 3, 1}, {3, 4, 1},          // holds the fixed x0
         {4, 5, 1}, {4, 2, 1}, {4, 4, 1},          // x5 free, only here: substituted
         {5, 6, 1}, {5, 4, -1}};                   // x6 - x4 <= 2 stays
  s.obj = {1, 1, 1, 1, 1, 2, 1};
  return s;
}

}  // namespace

TEST(PresolveReuse, RepeatedSolveReusesTheRecordAndLeavesTheStack) {
  LpCase s = richModel();
  PresolveHarness h(s);
  h.kc->pre_redundancylevel = 1;
  ASSERT_EQ(h.run(), 0) << h.out;
  const RecordSnapshot first(h.rec());
  ASSERT_NE(first.record, nullptr);
  ASSERT_GE(first.top, 2);
  EXPECT_GT(h.rec()->nFixedVars, 0);
  EXPECT_GT(h.rec()->nSingletonRows, 0);
  EXPECT_GT(h.rec()->nSubstitutions, 0);
  EXPECT_GT(h.rec()->nRedundantRows, 0);
  // Each substitution lists exactly its variable's host Jacobian entries, in host order.
  for (int e = 0; e < h.rec()->nSubstitutions; ++e) {
    const PRE_substitution &sub = h.rec()->substitutions[e];
    std::vector<int64_t> want, got(sub.jacEntries, sub.jacEntries + sub.nJacEntries);
    for (int64_t k = 0; k < h.kc->nnzJ; ++k)
      if (h.kc->jacIndexVars[k] == sub.var) want.push_back(k);
    EXPECT_EQ(got, want) << "substitution " << e;
  }
  const int ni = h.ip().nInternal, mi = h.ip().mInternal;
  const double want = clpOptimum(s);
  EXPECT_NEAR(presolvedOptimum(h, s), want, 1e-9);

  // A second solve that keeps the presolved state: nothing is redone or printed, the record
  // and every stack node stay as they were.
  const std::string before = h.out;
  ASSERT_EQ(analyzeAgain(h), 0);
  EXPECT_EQ(h.out, before);
  EXPECT_TRUE(RecordSnapshot(h.rec()).identical(first));
  EXPECT_EQ(h.ip().nInternal, ni);
  EXPECT_EQ(h.ip().mInternal, mi);

  // Resolve mode 2 (a node subproblem with tighter bounds on x4): only the variables are
  // refreshed, with the node's bounds intersected with the presolved ones.
  const int x4 = h.ip().varToInternal[4];
  ASSERT_GE(x4, 0);
  const double lo4[] = {1.5}, up4[] = {4.0};
  const int idx[] = {4};
  ASSERT_EQ(QB_set_var_lobnds(h.kc, 1, idx, lo4), 0);
  ASSERT_EQ(QB_set_var_upbnds(h.kc, 1, idx, up4), 0);
  h.kc->resolveMode = 2;
  ASSERT_EQ(analyzeAgain(h), 0);
  EXPECT_TRUE(RecordSnapshot(h.rec()).identical(first));
  EXPECT_EQ(h.ip().nInternal, ni);
  EXPECT_EQ(h.ip().mInternal, mi);
  EXPECT_EQ(h.ip().varToInternal[4], x4);
  EXPECT_EQ(h.ip().xLoBndsInternal[x4], std::max(1.5, h.ip().xLoPre[4]));
  EXPECT_EQ(h.ip().xUpBndsInternal[x4], std::min(4.0, h.ip().xUpPre[4]));
  // The node's optimum through the unchanged presolve, against Clp on the node's host LP.
  LpCase node = s;
  node.xlo[4] = 1.5;
  node.xup[4] = 4.0;
  EXPECT_NEAR(presolvedOptimum(h, node), clpOptimum(node), 1e-9);

  // A full presolve again (a new solve clears the presolved state): a new record with the same
  // content.
  h.kc->resolveMode = 0;
  const double lo0[] = {0.0}, up0[] = {10.0};
  ASSERT_EQ(QB_set_var_lobnds(h.kc, 1, idx, lo0), 0);
  ASSERT_EQ(QB_set_var_upbnds(h.kc, 1, idx, up0), 0);
  ASSERT_EQ(h.run(), 0);
  EXPECT_TRUE(RecordSnapshot(h.rec()).sameContent(first));
  EXPECT_NEAR(presolvedOptimum(h, s), want, 1e-9);
}

// A node re-solve whose context holds no whole internal problem from before: the incremental
// path has no rows to reuse, so presolve runs in full on the node's bounds.
struct LostProblemCase {
  const char *name;
  double x1Up;            // x1's upper bound at the first presolve (the singleton row asks x1 >= 2)
  bool releaseWorkspace;  // the solve's workspace released after the first presolve
};

const LostProblemCase kLostProblems[] = {
    {"the first presolve found the bounds infeasible", 1.0, false},
    {"the workspace of the first solve was released", 10.0, true},
};

TEST(PresolveReuse, ANodeResolveWithoutAWholeInternalProblemPresolvesInFull) {
  for (const LostProblemCase &c : kLostProblems) {
    SCOPED_TRACE(c.name);
    const LpCase s = richModel();
    LpCase first = s;
    first.xup[1] = c.x1Up;
    PresolveHarness h(first);
    const int rc = h.run();
    if (c.x1Up < 2.0) {
      ASSERT_LT(rc, 0) << h.out;
    } else {
      ASSERT_EQ(rc, 0) << h.out;
    }
    if (c.releaseWorkspace) freeSolveWorkspace(h.kc);
    const int idx[] = {1};
    ASSERT_EQ(QB_set_var_upbnds(h.kc, 1, idx, &s.xup[1]), 0);
    ASSERT_EQ(analyzeAsNodeResolve(h), 0) << h.out;
    EXPECT_NE(h.rec(), nullptr);
    EXPECT_NEAR(presolvedOptimum(h, s), clpOptimum(s), 1e-9);
  }
}
