// Child contexts: a model-mode child made for each kind, and the problem copy whose arrays
// belong to the child alone (the parent may go first), continuous or with integers.
#include <float.h>

#include <thread>
#include <vector>

#include "context/messages.h"
#include "context/options.h"
#include "model/child_context.h"
#include "model/model_structs.h"
#include "model_fixture.h"
#include "api/lifecycle.h"

namespace {

// Exercises copyProblemToContext, which fills a child context from a parent. build() gives the
// parent recognisable values, makeChild() supplies an empty child that reports into childOut, and
// the tests then compare both values and addresses, because equal values alone would not reveal a
// shared array. The release order depends on the mode: after a plain copy either context may go
// first, but a child that borrows the parent's arrays must go before the parent. Other tests cover
// running out of memory, several threads and a parent from the older interface.
class ChildCopy : public ModelTest {
 protected:
  // Parent: 3 variables (one binary), 2 constraints, bounds, scalings, names, feasibility
  // tolerances, a start point, merged structures and linear-term views as a solve leaves them.
  void build() {
    int idx[3];
    ASSERT_EQ(QB_add_vars(kc, 3, idx), 0);
    ASSERT_EQ(QB_add_cons(kc, 2, idx), 0);
    const double lo[3] = {0, -1, -5}, up[3] = {1, 4, 5};
    ASSERT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
    ASSERT_EQ(QB_set_var_upbnds_all(kc, up), 0);
    const int types[3] = {2, 0, 0};
    ASSERT_EQ(QB_set_var_types_all(kc, types), 0);
    const double clo[2] = {0, 1}, cup[2] = {2, 1};
    ASSERT_EQ(QB_set_con_lobnds_all(kc, clo), 0);
    ASSERT_EQ(QB_set_con_upbnds_all(kc, cup), 0);
    const double sf[3] = {2, 3, 4}, sc[3] = {0.5, 0, -0.5};
    ASSERT_EQ(QB_set_var_scalings_all(kc, sf, sc), 0);
    const char *names[3] = {"a", "b", "c"};
    ASSERT_EQ(QB_set_var_names_all(kc, names), 0);
    ASSERT_EQ(QB_set_con_feastol(kc, 1, 1e-4), 0);
    const double x0[3] = {0.5, 1.5, 2.5};
    ASSERT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
    // Options are set on the parent only, with values the tests look for in the child afterwards.
    ASSERT_EQ(QB_set_int_param_by_name(kc, "maxit", 77), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "hessopt", 2), 0);

    // A solve would normally merge this Jacobian; here it is written by hand. The entries (0,0),
    // (0,2) and (1,1) give 2 in row 0 and 1 in row 1, hence the row starts 0, 2, 3. Entry 0 of the
    // row starts is not assigned, and a later test expects it to be 0.
    kc->nnzJ = 3;
    allocIntArray(kc, &kc->jacIndexCons, 3);
    allocIntArray(kc, &kc->jacIndexVars, 3);
    allocDoubleArray(kc, &kc->jacValues, 3);
    allocLongArray(kc, &kc->jacRowStart, 3);
    allocIntArray(kc, &kc->jacRowCount, 2);
    const int jc[3] = {0, 0, 1}, jv[3] = {0, 2, 1};
    for (int k = 0; k < 3; ++k) {
      kc->jacIndexCons[k] = jc[k];
      kc->jacIndexVars[k] = jv[k];
    }
    kc->jacRowStart[1] = 2;
    kc->jacRowStart[2] = 3;
    kc->jacRowCount[0] = 2;
    kc->jacRowCount[1] = 1;
    allocIntArray(kc, &kc->conBoundType, 2);
    kc->conBoundType[0] = 3;
    kc->conBoundType[1] = 4;
    // Constraint 0 has the bounds 0 and 2 and is the one range constraint; constraint 1 has equal
    // bounds. The range count is therefore 1, and row 0 contributes its 2 entries.
    kc->numRangeCons = 1;
    kc->rangeConsJacNnz = 2;
    // A recognisable gap: a copy that keeps integers must carry over 0.25, a continuous one must
    // end with DBL_MAX.
    kc->mipAbsGap = 0.25;

    // Linear terms in the model's Jacobian entry list and the structure's views on them.
    QB_model *model = kc->model;
    model->jacEntryCount = 3;
    allocIntArray(kc, &model->jacEntryCons, 3);
    allocIntArray(kc, &model->jacEntryVars, 3);
    allocDoubleArray(kc, &model->jacEntryCoefs, 3);
    allocLongArray(kc, &model->jacEntryPos, 3);
    for (int k = 0; k < 3; ++k) {
      model->jacEntryCons[k] = jc[k];
      model->jacEntryVars[k] = jv[k];
      model->jacEntryCoefs[k] = 10.0 + k;
      model->jacEntryPos[k] = k;
    }
    QB_linear_struct *ls = model->linearStruct;
    ls->conCount = 3;
    // These assignments share the model's arrays instead of duplicating them. A copy has to point
    // the child's views at the child's own arrays, or they would dangle once the parent is gone.
    ls->conCoefs = model->jacEntryCoefs;
    ls->conIndexCons = model->jacEntryCons;
    ls->conIndexVars = model->jacEntryVars;
    ls->conJacPos = model->jacEntryPos;
    take();
  }
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. The
  // child may therefore be null on failure, and the caller owns it and must release it.
  QBX_context *makeChild(int kind) {
    QBX_context *child = newModelSubContext(captureMessage, &childOut, kind);
    EXPECT_NE(child, nullptr);
    return child;
  }
  std::string childOut;
};

// Copies an array into a vector, which can be compared as a whole and stays valid after the
// context is released. A null array gives an empty vector, so a missing array fails the comparison
// instead of crashing.
template <class T>
std::vector<T> vec(const T *p, int n) {
  return p != nullptr ? std::vector<T>(p, p + n) : std::vector<T>();
}

}  // namespace

TEST(NewModelSubContext, MakesAModelModeChildOfEachKindWithItsOutputRoutine) {
  struct Case {
    int kind;
    // A pointer to member lets one loop check a different flag for each kind.
    int QBX_context::*flag;
  };
  const Case cases[] = {{QBX_SUBSOLVE_NODE, &QBX_context::isNodeSubproblem},
                        {QBX_SUBSOLVE_MULTISTART, &QBX_context::isMultistartRun},
                        {QBX_SUBSOLVE_MULTIALG, &QBX_context::isMultiAlgRun},
                        {QBX_SUBSOLVE_TUNER, &QBX_context::isTunerRun},
                        {QBX_SUBSOLVE_RELAXMODEL, &QBX_context::isRelaxModel}};
  for (const Case &c : cases) {
    std::string out;
    QBX_context *child = newModelSubContext(captureMessage, &out, c.kind);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->*c.flag, 1);
    EXPECT_EQ(child->modelMode, 1);
    EXPECT_NE(child->model, nullptr);
    EXPECT_EQ(child->isTopLevel, 0);
    printMessage(child, "hello %d\n", c.kind);
    EXPECT_EQ(out, "hello " + std::to_string(c.kind) + "\n");
    EXPECT_EQ(QB_free(&child), 0);
  }
  // A null output routine is allowed and simply stays null in the child.
  QBX_context *quiet = newModelSubContext(nullptr, nullptr, QBX_SUBSOLVE_NODE);
  ASSERT_NE(quiet, nullptr);
  EXPECT_EQ(quiet->putsCallback, nullptr);
  EXPECT_EQ(QB_free(&quiet), 0);
}

TEST_F(ChildCopy, ContinuousCopyOwnsEverythingAndOutlivesTheParent) {
  build();
  QBX_context *child = makeChild(QBX_SUBSOLVE_MULTISTART);
  // The last argument 0 asks for a continuous copy, so variable 0 loses its type 2.
  ASSERT_EQ(copyProblemToContext(kc, child, 0), 0);
  // Continuous copy: no integer data.
  EXPECT_EQ(vec(child->xTypes, 3), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(child->isMipProblem, 0);
  EXPECT_EQ(child->mipAbsGap, DBL_MAX);
  // Options follow the parent.
  EXPECT_EQ(child->maxit, 77);
  EXPECT_EQ(child->hessopt, 2);
  // No names.
  EXPECT_EQ(child->namesGiven, 0);
  EXPECT_EQ(child->xNames, nullptr);
  // Whether the convexity array exists must match the parent; its contents are not compared.
  EXPECT_EQ(child->cConvexity == nullptr, kc->cConvexity == nullptr);
  // Nothing is shared.
  EXPECT_NE(child->xLoBnds, kc->xLoBnds);
  EXPECT_NE(child->jacIndexVars, kc->jacIndexVars);
  EXPECT_NE(child->model->jacEntryCoefs, kc->model->jacEntryCoefs);
  EXPECT_EQ(child->solvedState, 0);

  // The expected values are saved first because the parent's arrays are gone after the release
  // below. lambda has 5 entries, one for each of the 3 variables and 2 constraints.
  const std::vector<double> lo = vec(kc->xLoBnds, 3), up = vec(kc->xUpBnds, 3), x = vec(kc->x, 3);
  const std::vector<double> lambda = vec(kc->lambda, 5), sf = vec(kc->xScaleFactors, 3);
  const std::vector<double> clo = vec(kc->cLoBnds, 2), cup = vec(kc->cUpBnds, 2), ctol = vec(kc->cFeasTols, 2);
  const std::vector<int> jv = vec(kc->jacIndexVars, 3), cb = vec(kc->conBoundType, 2);
  QB_free(&kc);  // the parent goes first

  EXPECT_EQ(vec(child->xLoBnds, 3), lo);
  EXPECT_EQ(vec(child->xUpBnds, 3), up);
  EXPECT_EQ(vec(child->x, 3), x);
  EXPECT_EQ(vec(child->lambda, 5), lambda);
  EXPECT_EQ(vec(child->xScaleFactors, 3), sf);
  EXPECT_EQ(child->varScalingsGiven, 1);
  EXPECT_EQ(vec(child->cLoBnds, 2), clo);
  EXPECT_EQ(vec(child->cUpBnds, 2), cup);
  EXPECT_EQ(vec(child->cFeasTols, 2), ctol);
  EXPECT_EQ(child->nnzJ, 3);
  EXPECT_EQ(vec(child->jacIndexVars, 3), jv);
  EXPECT_EQ(vec(child->jacRowStart, 3), (std::vector<int64_t>{0, 2, 3}));
  EXPECT_EQ(vec(child->conBoundType, 2), cb);
  EXPECT_EQ(child->numRangeCons, 1);
  EXPECT_EQ(child->rangeConsJacNnz, 2);
  // The linear structure's views are on the child's own entry list.
  const QB_linear_struct *ls = child->model->linearStruct;
  EXPECT_EQ(ls->conCoefs, child->model->jacEntryCoefs);
  EXPECT_EQ(ls->conIndexVars, child->model->jacEntryVars);
  EXPECT_EQ(vec(ls->conCoefs, 3), (std::vector<double>{10, 11, 12}));
  EXPECT_EQ(QB_free(&child), 0);
}

TEST_F(ChildCopy, KeepIntegersCopiesTypesAndMixedIntegerData) {
  build();
  // The integer state is set by hand, with 9 as a recognisable incumbent value, since no solve has
  // run to produce it.
  kc->isMipProblem = 1;
  kc->hasIntegerVars = 1;
  kc->mipHaveIncumbent = 1;
  allocDoubleArray(kc, &kc->mipIncumbentX, 3);
  kc->mipIncumbentX[2] = 9;
  QBX_context *child = makeChild(QBX_SUBSOLVE_RELAXMODEL);
  ASSERT_EQ(copyProblemToContext(kc, child, 1), 0);
  EXPECT_EQ(vec(child->xTypes, 3), (std::vector<int>{2, 0, 0}));
  EXPECT_EQ(child->isMipProblem, 1);
  EXPECT_EQ(child->mipAbsGap, 0.25);
  ASSERT_NE(child->mipIncumbentX, nullptr);
  // The address must differ while the value is the same, which shows a real copy of the incumbent.
  EXPECT_NE(child->mipIncumbentX, kc->mipIncumbentX);
  EXPECT_EQ(child->mipIncumbentX[2], 9);
  EXPECT_EQ(QB_free(&child), 0);
}

TEST_F(ChildCopy, ExhaustedMemoryEndsTheCopyWithoutTouchingTheParent) {
  build();
  const std::vector<double> lo = vec(kc->xLoBnds, 3);
  int failures = 0;
  // Moves the failing allocation forward one step at a time, with a new child for each step. Once
  // k exceeds the number of allocations the copy makes, it succeeds, so both 0 and -503 are valid
  // results.
  for (int64_t k = 1; k <= 80; ++k) {
    QBX_context *child = makeChild(QBX_SUBSOLVE_MULTIALG);
    ASSERT_NE(child, nullptr);
    child->outlev = 0;
    // Armed only after the child exists, so the failure hits the copy and not the creation of the
    // child.
    setAllocFailAt(child, k);
    int rc = copyProblemToContext(kc, child, 0);
    EXPECT_TRUE(rc == 0 || rc == -503) << rc;
    if (rc == -503) {
      ++failures;
      EXPECT_EQ(child->returnCode, -503);
    }
    // A child filled only part-way must still be released without trouble.
    EXPECT_EQ(QB_free(&child), 0);
  }
  // Shows that the injected failures really reached the copy; without this, 80 successes would
  // also pass.
  EXPECT_GT(failures, 10);
  EXPECT_EQ(vec(kc->xLoBnds, 3), lo);
  EXPECT_EQ(kc->returnCode, 0);
  EXPECT_EQ(kc->errorFlag, 0);
}

TEST_F(ChildCopy, ChildrenOnSeveralThreadsCopyFromOneParent) {
  build();
  const int kThreads = 4;
  std::vector<QBX_context *> children(kThreads, nullptr);
  // Starting at -1 exposes a thread that got no child, because 0 would look like a successful
  // copy.
  std::vector<int> rcs(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The vectors have their full size beforehand and each thread writes only its own slot, so no
    // lock is needed. t is captured by value because the loop changes it while threads are
    // running.
    threads.emplace_back([&, t] {
      children[t] = newModelSubContext(nullptr, nullptr, QBX_SUBSOLVE_MULTISTART);
      if (children[t] != nullptr) rcs[t] = copyProblemToContext(kc, children[t], 0);
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(rcs[t], 0);
    ASSERT_NE(children[t], nullptr);
    EXPECT_EQ(vec(children[t]->x, 3), vec(kc->x, 3));
    EXPECT_EQ(QB_free(&children[t]), 0);
  }
}

TEST_F(ChildCopy, OlderInterfaceParentNeedsTheOlderInitialisation) {
  QBX_context *parent = QBX_new();
  ASSERT_NE(parent, nullptr);
  parent->gradopt = 3;
  QBX_context *child = makeChild(QBX_SUBSOLVE_NODE);
  // The copy is refused with -600, yet the child already has gradopt 3, so the options are
  // transferred even then. The error is recorded and printed on the child.
  EXPECT_EQ(copyProblemToContext(parent, child, 0), -600);
  EXPECT_EQ(child->gradopt, 3);
  EXPECT_EQ(child->returnCode, -600);
  EXPECT_EQ(childOut.rfind("ERROR: ", 0), 0u);
  EXPECT_NE(childOut.find("QBX_init_problem"), std::string::npos);
  EXPECT_EQ(QB_free(&child), 0);
  EXPECT_EQ(QBX_free(&parent), 0);
}

// A child that reads its parent's problem arrays holds the parent's own bounds, types, constants,
// convexity marks and merged patterns (every other array is its own, as in a copy), and its
// release, after a complete copy or one that ran out of memory part-way, leaves them to the
// parent: the parent's arrays keep their blocks and values, and the parent is released last.
TEST_F(ChildCopy, ChildReadingTheParentsArraysLeavesThemToTheParent) {
  build();
  const std::vector<double> lo = vec(kc->xLoBnds, 3), clo = vec(kc->cLoBnds, 2);
  const std::vector<int> jv = vec(kc->jacIndexVars, 3);
  // Collects addresses, not contents, so comparing two lists tells whether the contexts use the
  // same memory.
  auto blocksOf = [](const QBX_context *c) {
    return std::vector<const void *>{c->xLoBnds,     c->xUpBnds,      c->solveLoBnds, c->cLoBnds,
                                     c->cUpBnds,     c->cTypes,       c->jacIndexVars, c->jacIndexCons,
                                     c->jacRowStart, c->jacRowCount};
  };
  const std::vector<const void *> parentBlocks = blocksOf(kc);
  QBX_context *child = makeChild(QBX_SUBSOLVE_MULTIALG);
  // The fourth argument switches to borrowing the parent's arrays.
  ASSERT_EQ(copyProblemToContext(kc, child, 0, true), 0);
  EXPECT_EQ(child->problemBorrowed, 1);
  EXPECT_EQ(blocksOf(child), parentBlocks);
  // What the solve writes stays the child's own.
  EXPECT_NE(child->x, kc->x);
  EXPECT_NE(child->conBoundType, kc->conBoundType);
  EXPECT_EQ(vec(child->conBoundType, 2), vec(kc->conBoundType, 2));
  EXPECT_NE(child->model->jacEntryCoefs, kc->model->jacEntryCoefs);
  EXPECT_EQ(QB_free(&child), 0);

  for (int64_t k = 1; k <= 80; ++k) {
    QBX_context *c = makeChild(QBX_SUBSOLVE_MULTIALG);
    ASSERT_NE(c, nullptr);
    c->outlev = 0;
    setAllocFailAt(c, k);
    const int rc = copyProblemToContext(kc, c, 0, true);
    EXPECT_TRUE(rc == 0 || rc == -503) << rc;
    EXPECT_EQ(QB_free(&c), 0);
  }
  // By now 81 borrowing children have been released. The addresses show that the parent's pointers
  // were not replaced, and the values that the arrays behind them were left intact.
  EXPECT_EQ(blocksOf(kc), parentBlocks);
  EXPECT_EQ(vec(kc->xLoBnds, 3), lo);
  EXPECT_EQ(vec(kc->cLoBnds, 2), clo);
  EXPECT_EQ(vec(kc->jacIndexVars, 3), jv);
}
