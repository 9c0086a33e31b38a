// The host's MIP node routine after a node (results in the parent's layout, the child guarded
// while the host has it, -504 and other failures), the diving test of the diving heuristic's
// nested solve, the node dump and the subproblem statistics.
#include <stdio.h>

#include <string>
#include <vector>

#include "minlp/node_callback.h"
#include "minlp/node_solve_fixture.h"

namespace qbtest {
namespace {

// Rewinds first because the writer leaves the position at the end of what it wrote. A line longer
// than 511 characters arrives in several pieces, which simply join up again. The file stays open;
// the caller closes it.
std::string fileText(FILE *f) {
  rewind(f);
  std::string text;
  char buf[512];
  while (fgets(buf, sizeof buf, f) != nullptr) text += buf;
  return text;
}

// What a node routine saw and what it returns.
struct HostSeen {
  // The test sets result before a call, and the routines fill in the rest as a record of what they
  // were given.
  int calls = 0;
  int result = 0;
  QBX_context *kc = nullptr;
  std::vector<double> x, lambda;
  // The three call results start at 1, so the later check that getSolution is 0 can only pass if
  // the routine really made that call. For currentRoutine the test must set n and m beforehand, as
  // they give the lengths to copy; the older routines overwrite them with their own arguments.
  int getSolution = 1, setBounds = 1, freeIt = 1, n = 0, m = 0;
  // Older interface.
  int request = 0;
  int64_t nnzJ = -1, nnzH = -1;
  double obj = 0.0;
  int form = 0;
};

// Takes its record through the user pointer given at registration. It keeps the codes of its
// library calls instead of checking them here, so the test can judge them once the node callback
// has returned. Each call replaces the copies of x and lambda, so after several calls they show
// the last one.
int currentRoutine(QBX_context *kc, const double *x, const double *lambda, void *user) {
  HostSeen *s = static_cast<HostSeen *>(user);
  ++s->calls;
  s->kc = kc;
  if (x != nullptr) s->x.assign(x, x + s->n);
  if (lambda != nullptr) s->lambda.assign(lambda, lambda + s->n + s->m);
  if (kc != nullptr) {
    int status = 0;
    double obj = 0.0;
    s->getSolution = QB_get_solution(kc, &status, &obj, nullptr, nullptr);
    std::vector<double> lo(static_cast<size_t>(s->n), 0.0);
    s->setBounds = QB_set_var_lobnds_all(kc, lo.data());
    // QB_free takes the address of a handle, so it gets a local copy and cannot alter the
    // routine's own kc.
    QBX_context *copy = kc;
    s->freeIt = QB_free(&copy);
  }
  return s->result;
}

// Shared recorder for both older forms. It reads *obj without a test, so the caller has to pass a
// valid objective pointer.
int olderRoutine64(int request, int n, int m, int64_t nnzJ, int64_t nnzH, const double *, const double *,
                   double *obj, double *, double *, double *, double *, double *, void *user) {
  HostSeen *s = static_cast<HostSeen *>(user);
  ++s->calls;
  s->request = request;
  s->n = n;
  s->m = m;
  s->nnzJ = nnzJ;
  s->nnzH = nnzH;
  s->obj = *obj;
  s->form = 64;
  return s->result;
}
int olderRoutine32(int request, int n, int m, int nnzJ, int nnzH, const double *x, const double *lambda, double *obj,
                   double *c, double *g, double *j, double *h, double *hv, void *user) {
  int rc = olderRoutine64(request, n, m, nnzJ, nnzH, x, lambda, obj, c, g, j, h, hv, user);
  // Set after the shared recorder has run, because that one writes 64 into form.
  static_cast<HostSeen *>(user)->form = 32;
  return rc;
}

TEST_F(NodeSolveTest, NodeRoutineGetsParentLayoutResultsAndAGuardedChild) {
  const MinlpCase &c = cases()[0];
  makeModel(c);
  setUpChild(deep, c, true);  // the child has one row more than the parent
  // Sized for the parent, n + m multipliers, although the child solved below has m + 1 rows. The
  // solve must come before the callback, which hands these results on to the host.
  std::vector<double> x(static_cast<size_t>(n)), lambda(static_cast<size_t>(n + m));
  double obj = 0.0;
  ASSERT_EQ(NODEsolveRelaxation(deep, x.data(), lambda.data(), 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            0);
  HostSeen seen;
  seen.n = n;
  seen.m = m;
  ASSERT_EQ(QB_set_mip_node_callback(parent, currentRoutine, &seen), 0);
  struct Case {
    int result, want;
  } cases[] = {{0, 0}, {3, 0}};  // a positive result is success
  // Both passes use the same solved child, so the call count must reach 2 and the recorded values
  // below come from the second pass.
  for (const Case &k : cases) {
    seen.result = k.result;
    EXPECT_EQ(NODEcallUserCallback(parent, deep, nullptr), k.want);
  }
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.kc, deep->childContext);
  EXPECT_EQ(seen.x, x);
  // Compared exactly, without a tolerance: the host must see the very multipliers the solve
  // returned, at the parent's positions.
  for (int i = 0; i < n + m; ++i) EXPECT_EQ(seen.lambda[static_cast<size_t>(i)], lambda[static_cast<size_t>(i)]) << i;
  // While the host had it, the child could be read but neither changed nor freed.
  EXPECT_EQ(seen.getSolution, 0);
  EXPECT_EQ(seen.setBounds, QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(seen.freeIt, QB_RC_CALL_OUT_OF_ORDER);
  // Afterwards it is the library's again.
  EXPECT_EQ(deep->childContext->hostGuard, 0);
  // The same kind of call that was refused inside the routine now succeeds, which shows that the
  // guard caused the refusal and not the arguments.
  std::vector<double> lo(static_cast<size_t>(n), 0.0);
  EXPECT_EQ(QB_set_var_lobnds_all(deep->childContext, lo.data()), 0);
  EXPECT_EQ(parent->returnCode, 0);
}

TEST_F(NodeSolveTest, FailingNodeRoutineEndsTheSolveWithItsCode) {
  const MinlpCase &c = cases()[0];
  makeModel(c);
  HostSeen seen;
  seen.n = n;
  seen.m = m;
  ASSERT_EQ(QB_set_mip_node_callback(parent, currentRoutine, &seen), 0);
  // The code -504 is passed on as it is, while -3 is turned into -500. The message still names the
  // routine's own number, so for -3 the text says -3 although the solve ends with -500.
  struct Case {
    int result, want;
    const char *text;
  } cases[] = {{-504, -504, "\nEXIT: User routine for node_callback returned -504.\n"},
               {-3, -500, "\nERROR: User routine for node_callback returned -3.\n       User's node operation apparently failed.\n"},
               {-500, -500, "\nERROR: User routine for node_callback returned -500.\n"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.result);
    // Reset in each pass, with the output cleared as well, so that the code, the state 5 and the
    // message checked below come from this call and not from the previous case.
    parent->returnCode = 0;
    parent->solveState = 4;
    out.clear();
    seen.result = k.result;
    // Without a child the routine gets no context.
    EXPECT_EQ(NODEcallUserCallback(parent, root, nullptr), k.want);
    EXPECT_EQ(seen.kc, nullptr);
    EXPECT_EQ(parent->returnCode, k.want);
    EXPECT_EQ(parent->solveState, 5);
    EXPECT_NE(out.find(k.text), std::string::npos) << out;
  }
  // No routine: nothing happens.
  ASSERT_EQ(QB_set_mip_node_callback(parent, nullptr, nullptr), 0);
  parent->returnCode = 0;
  EXPECT_EQ(NODEcallUserCallback(parent, root, nullptr), 0);
  EXPECT_EQ(parent->returnCode, 0);
}

class OlderNodeRoutineTest : public MinlpContextTest {
 protected:
  // Tests store their node in the member, so it is released here even when a failed ASSERT leaves
  // the test early. This happens before the base fixture's own teardown.
  void TearDown() override {
    NODEfree(node, 1, 0);
    MinlpContextTest::TearDown();
  }
  MINLP_node *node = nullptr;
};

TEST_F(OlderNodeRoutineTest, FirstRegisteredFormGetsRequestTenAndTheParentsSizes) {
  giveModel(3, {false, true});
  // Set by hand to two different values, so that a mix-up of the Jacobian and Hessian counts would
  // show in the recorded arguments.
  ctx->nnzJ = 5;
  ctx->nnzH = 2;
  ASSERT_EQ(runProtected(ctx, [&] {
    node = NODEcreate(ctx, 0, 0, nullptr, 0);
    NODEinit(ctx, node, nullptr, 0, 0, 0);
    return 0;
  }), 0);
  // No relaxation is solved in this test; the stored objective is written straight into the node,
  // and the routine must receive it through its objective argument.
  node->solutionStored = 1;
  node->storedObj = 2.5;
  HostSeen seen;
  // The older setters take no user pointer, so the record is passed with the call itself. The
  // current interface takes it at registration, which is why the earlier tests pass null here.
  EXPECT_EQ(NODEcallUserCallback(ctx, node, &seen), 0);  // nothing registered
  EXPECT_EQ(seen.calls, 0);
  ASSERT_EQ(QBX_set_mip_node_callback64(ctx, olderRoutine64), 0);
  seen.result = 1;
  EXPECT_EQ(NODEcallUserCallback(ctx, node, &seen), 0);
  EXPECT_EQ(seen.form, 64);
  EXPECT_EQ(seen.request, 10);
  EXPECT_EQ(seen.n, 3);
  EXPECT_EQ(seen.m, 2);
  EXPECT_EQ(seen.nnzJ, 5);
  EXPECT_EQ(seen.nnzH, 2);
  EXPECT_EQ(seen.obj, 2.5);
  // Registered after the 64-bit form and from then on the one that is called, as the recorded form
  // 32 shows.
  ASSERT_EQ(QBX_set_mip_node_callback(ctx, olderRoutine32), 0);
  seen.result = -504;
  EXPECT_EQ(NODEcallUserCallback(ctx, node, &seen), -504);
  EXPECT_EQ(seen.form, 32);
  EXPECT_EQ(ctx->returnCode, -504);
  EXPECT_NE(out.find("\nEXIT: User routine for node_callback returned -504.\n"), std::string::npos);
}

// Diving test: only in the diving heuristic's nested solve (the context's dive flag, never the
// host's mip_terminate), at the first integer variable not fixed on the path.
TEST_F(OlderNodeRoutineTest, DiveTestSkipsOnlyInsideTheDiveByStrategyAndGuideValue) {
  giveModel(3, {false});
  ASSERT_EQ(runProtected(ctx, [&] {
    allocIntArray(ctx, &ctx->xTypes, 3);
    node = NODEcreate(ctx, 0, 0, nullptr, 0);
    NODEinit(ctx, node, nullptr, 0, 0, 0);
    return 0;
  }), 0);
  // x0 is continuous and is passed over, x1 is a general integer and x2 a binary. With the bounds
  // used in the table x1 is therefore the first variable the test looks at.
  ctx->xTypes[0] = 0;
  ctx->xTypes[1] = 1;
  ctx->xTypes[2] = 2;
  // Inside the dive, strategy 1 skips, strategy 2 skips at guide value 1.5 but solves at 2.0,
  // strategy 3 skips at 0.3 but solves at 0.33, and strategies 0 and -1 solve. The guide value
  // survives a skip and a call outside the dive; a node solved inside the dive has it set back to
  // 0.
  struct Case {
    int dive, terminate, strategy;
    double guide;
    int want;
    double guideAfter;
  } cases[] = {
      {0, 2, 1, 0.0, 0, 0.0},   // mip_terminate 2 alone is not the dive
      {0, 0, 1, 0.0, 0, 0.0},   {0, 1, 2, 1.5, 0, 1.5},
      {1, 0, 1, 5.0, 1, 5.0},   {1, 0, 2, 1.5, 1, 1.5},
      {1, 0, 2, 2.0, 0, 0.0},   // solved, guide value reset
      {1, 0, 3, 0.3, 1, 0.3},   {1, 0, 3, 0.33, 0, 0.0},
      {1, 0, 0, 0.1, 0, 0.0},   {1, 0, -1, 0.1, 0, 0.0},
  };
  const double lo[3] = {0, 0, 0}, up[3] = {5, 5, 1};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dive << " " << c.terminate << " " << c.strategy << " " << c.guide);
    ctx->mipDiveSolve = c.dive;
    ctx->mip_terminate = c.terminate;
    ctx->mip_heuristic_strategy = c.strategy;
    // Needed in each pass, since a solved case leaves 0 behind.
    NODEsetGuideValue(node, c.guide);
    EXPECT_EQ(NODEdiveStopTest(ctx, node, lo, up), c.want);
    EXPECT_EQ(NODEgetGuideValue(node), c.guideAfter);
  }
  // A variable whose global bounds meet is fixed as well (value branching never fixes it): with
  // the binary free the node is skipped, with the binary fixed too it is solved.
  ctx->mipDiveSolve = 1;
  ctx->mip_heuristic_strategy = 1;
  // pinLo and pinUp meet at 3 for x1 and leave x2 in 0 to 1; bothLo with pinUp also closes x2 at
  // 1.
  const double pinLo[3] = {0, 3, 0}, pinUp[3] = {5, 3, 1}, bothLo[3] = {0, 3, 1};
  EXPECT_EQ(NODEdiveStopTest(ctx, node, pinLo, pinUp), 1);
  EXPECT_EQ(NODEdiveStopTest(ctx, node, bothLo, pinUp), 0);
  // Every integer variable fixed on the path: solved, guide value kept.
  ASSERT_EQ(NODEsetVarBranch(node, ctx, 1, 1, lo, up, 2.0, 2.0, nullptr), 0);
  // The branch holds x1 at 2, and these two calls add a lower and an upper bound of 1 for x2, so
  // no integer variable is left open.
  ASSERT_EQ(runProtected(ctx, [&] {
    NODEaddBound(node, ctx, 2, 1, 1.0);
    NODEaddBound(node, ctx, 2, 2, 1.0);
    return 0;
  }), 0);
  ctx->mipDiveSolve = 1;
  ctx->mip_heuristic_strategy = 1;
  // A nonzero value, so that keeping it can be told apart from the reset to 0 seen in the table.
  // Strategy 1 would skip the node if an integer variable were still free.
  NODEsetGuideValue(node, 0.7);
  EXPECT_EQ(NODEdiveStopTest(ctx, node, lo, up), 0);
  EXPECT_EQ(NODEgetGuideValue(node), 0.7);
}

TEST_F(OlderNodeRoutineTest, DumpWritesTheNodeInItsFixedForm) {
  giveModel(5, {false});
  MINLP_node *root = nullptr;
  ASSERT_EQ(runProtected(ctx, [&] {
    root = NODEcreate(ctx, -1, 0, nullptr, 0);
    NODEinit(ctx, root, nullptr, 0, 0, 0);
    node = NODEcreate(ctx, 0, 0, nullptr, 0);
    NODEinit(ctx, node, root, 0, 0, 0);
    return 0;
  }), 0);
  NODEsetChild1(node, root);
  // The node has no solution of its own yet, so its dump must fall back on this parent bound of
  // 1.5.
  NODEsetBound(root, 1.5);
  node->status = MINLP_NODE_INFEASIBLE;
  node->isNlpSubproblem = 1;
  const double lo[5] = {0, 0, 0, 0, 0}, up[5] = {9, 9, 9, 9, 9};
  ASSERT_EQ(NODEsetVarBranch(node, ctx, 3, 1, lo, up, 2.0, 2.0, nullptr), 0);
  ASSERT_EQ(runProtected(ctx, [&] {
    NODEaddBound(node, ctx, 4, 2, 7.0);
    return 0;
  }), 0);
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  NODEdump(f, node, "after the solve");
  NODEdump(f, nullptr, "nothing");
  const std::string text = fileText(f);
  fclose(f);
  // Pieces in the order they must appear. Where the text goes on with an address or an allocated
  // size, which can differ between runs, the piece stops before it.
  const char *want[] = {"--- BEGIN DUMP of MINLP node -------------------------\nafter the solve\n",
                        "  Node is unused = 0.\n",
                        "  Parent node address = ",
                        "    Child 1 is NULL, status =  NONE (not defined yet)\n",
                        "  Node status = INFEASIBLE\n",
                        "  Node level = 1\n",
                        "  Objective: MINIMIZE.\n",
                        "  Is current subproblem NLP (vs HQG LP) = 1.  NLP-F = 0.\n",
                        "  Relaxed subproblem solution not found yet.\n",
                        "  No relaxation bound yet, parent bound =   1.5000000000000000e+00\n",
                        "  Branching on var    2.0 <= x[3] <=    2.0\n",
                        "  Additional variable bounds: (allocated space for ",
                        "  xUpBnd[4] =    7.0\n",
                        "---   END DUMP of MINLP node -------------------------\n"};
  // Each search starts at the previous match, which enforces the order. After a miss the position
  // stays put, so the remaining pieces are still checked.
  size_t at = 0;
  for (const char *w : want) {
    const size_t p = text.find(w, at);
    EXPECT_NE(p, std::string::npos) << w << "\n---\n" << text;
    if (p != std::string::npos) at = p;
  }
  // The dump of a null node writes nothing: its title is missing and the first BEGIN DUMP is also
  // the last.
  EXPECT_EQ(text.find("nothing"), std::string::npos);
  EXPECT_EQ(text.find("BEGIN DUMP"), text.rfind("BEGIN DUMP"));

  // Without a branching decision: neither fixed variables nor additional bounds; other texts of
  // the status tables.
  MINLP_node plain = *root;
  // plain is a shallow copy that shares root's pointers, so it is only edited and dumped, and root
  // alone is freed at the end. The values 9 here and 7 for the second child lie outside the status
  // tables and must be printed as unknown.
  plain.status = 9;
  plain.child1 = nullptr;
  plain.child1Status = 4;
  plain.child2Status = 7;
  plain.objSense = 1;
  plain.solutionStored = 1;
  plain.storedObj = -2.0;
  plain.numBounds = 1;  // ignored without a decision
  f = tmpfile();
  ASSERT_NE(f, nullptr);
  NODEdump(f, &plain, nullptr);
  const std::string t2 = fileText(f);
  fclose(f);
  for (const char *w : {"  Parent node is NULL (must be root node).\n", "    Child 1 is NULL, status =  INFEASIBLE\n",
                        "    Child 2 is NULL, status =  *** unknown value 7\n",
                        "  *** Node status = unknown value 9\n", "  Objective: MAXIMIZE.\n",
                        "  Relaxed subproblem solution is stored, obj =  -2.0000000000000000e+00.\n",
                        "  Relaxation bound =   1.5000000000000000e+00.\n", "  No branching decision defined.\n"})
    EXPECT_NE(t2.find(w), std::string::npos) << w << "\n---\n" << t2;
  EXPECT_EQ(t2.find("Additional"), std::string::npos);
  NODEfree(root, 1, 0);
}

TEST_F(NodeSolveTest, SubproblemStatisticsComeFromTheChild) {
  makeModel(cases()[0]);
  setUpChild(root, cases()[0], false);
  std::vector<double> x(static_cast<size_t>(n));
  double obj = 0.0;
  ASSERT_EQ(NODEsolveRelaxation(root, x.data(), nullptr, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            0);
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  NODEprintSubproblemStats(root, f);
  const std::string text = fileText(f);
  fclose(f);
  char line[128];
  QBX_context *c = root->childContext;
  // The expected lines are built from the child's own counters, so the test does not depend on how
  // many iterations the solve takes, only on the wording and the field width of 8.
  snprintf(line, sizeof line, "  # of iterations      = %8d\n", QBX_get_number_major_iters(c));
  EXPECT_NE(text.find(line), std::string::npos) << text;
  snprintf(line, sizeof line, "  # of function evals  = %8d\n", QBX_get_number_FC_evals(c));
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // rfind with position 0 can only match at the start, so this line must open the output.
  EXPECT_EQ(text.rfind("  Final abs feas error = ", 0), 0u);
  for (const char *w : {"  Final abs opt error  = ", "  # of gradient evals  = ", "  # of Hessian evals   = ",
                        "  # of Hessian-vector  = "})
    EXPECT_NE(text.find(w), std::string::npos) << w;
  // Ensures that the counts compared above come from a solve that really iterated, not from
  // counters still at zero.
  EXPECT_GT(QBX_get_number_major_iters(c), 0);
}

}  // namespace
}  // namespace qbtest
