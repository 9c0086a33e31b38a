// The older interface's problem definition, routine registrations, setters and QBX_chgvarbnds:
// the refusals of QBX_init_problem with their codes and messages, the patterns it stores, the
// slots of the registrations, the setters' state messages, and the calls a host routine of a
// running solve makes on its own context.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/protocol.h"
#include "driver/legacy_init.h"

namespace {

// Ties a context to the text it prints. The context is created with this object's address as the
// user pointer of puts, and each piece of output is appended to out. The object must therefore
// stay where it was built while the context lives; a copy would hold the same ctx and free it a
// second time.
struct Host {
  QBX_context *ctx = nullptr;
  std::string out;
  static int puts(const char *s, void *user) {
    static_cast<Host *>(user)->out += s;
    return 0;
  }
  Host() { ctx = QBX_new_puts(&Host::puts, this); }
  ~Host() { QBX_free(&ctx); }
  // Matches a substring, so a test can look for one message among others. Where the output must be
  // exactly one message, or nothing, the tests compare out itself.
  bool said(const std::string &text) const { return out.find(text) != std::string::npos; }
};

// Arguments of QBX_init_problem64, valid by default: n = 6 variables, m = 4 linear constraints
// 0 <= x_i + x_{i+1} <= 10, Jacobian entries (i, i) and (i, i+1), a diagonal Hessian.
struct Init {
  int n = 6, objGoal = 0, objType = 0, m = 4;
  std::vector<double> xl = std::vector<double>(6, -5.0), xu = std::vector<double>(6, 5.0);
  std::vector<int> cTypes = std::vector<int>(4, 1);
  std::vector<double> cl = std::vector<double>(4, 0.0), cu = std::vector<double>(4, 10.0);
  // Entry k pairs jacVars[k] with jacCons[k]. Constraint i holds variables i and i+1, so variable
  // 5 occurs in no constraint and the pair (variable 5, constraint 3) is free for the duplicate
  // case.
  std::vector<int> jacVars = {0, 1, 1, 2, 2, 3, 3, 4}, jacCons = {0, 0, 1, 1, 2, 2, 3, 3};
  std::vector<int> hessRows = {0, 1, 2, 3, 4, 5}, hessCols = {0, 1, 2, 3, 4, 5};
  // The counts are kept apart from the vectors, so a case can pass a bad count with good arrays. A
  // case that appends entries must raise the count too: two more Jacobian entries need nnzJ = 10.
  int64_t nnzJ = 8, nnzH = 6;
  // Each flag makes call() pass a null pointer in place of the array, or of both index arrays for
  // nullJac and nullHess, while the count stays positive.
  bool nullCTypes = false, nullJac = false, nullHess = false;
  int call(QBX_context *ctx) {
    return QBX_init_problem64(ctx, n, objGoal, objType, xl.data(), xu.data(), m, nullCTypes ? nullptr : cTypes.data(),
                              cl.data(), cu.data(), nnzJ, nullJac ? nullptr : jacVars.data(),
                              nullJac ? nullptr : jacCons.data(), nnzH, nullHess ? nullptr : hessRows.data(),
                              nullHess ? nullptr : hessCols.data(), nullptr, nullptr);
  }
};

// Each case spoils a valid Init in one respect, or in two where precedence is the point, and
// checks the code, the message and the state left behind. A fresh Host per case is needed because
// a refusal leaves its context unusable.
TEST(OlderInit, RefusalsGiveTheirCodesAndMessages) {
  const std::string badSize = "ERROR: QBX_init_problem given a bad problem size.\n";
  const std::string nullPtr = "ERROR: QBX_init_problem given a NULL pointer.\n";
  struct Case {
    const char *what;
    std::function<void(Init &)> change;
    int code;
    std::string text;
  };
  // The messages name positions in different orders. The Jacobian duplicate prints [constraint,
  // variable], so variable 5 in constraint 3 appears as [3, 5]. The lower-triangle message prints
  // column before row, so row 2 and column 1 appear as (1,2). The duplicate Hessian entry comes
  // from moving entry 5 onto (1, 1), which entry 1 already holds. For crossed bounds only the
  // prefix of the message is checked.
  const std::vector<Case> cases = {
      {"n 0", [](Init &a) { a.n = 0; }, -506, badSize},
      {"m negative", [](Init &a) { a.m = -1; }, -507, badSize},
      {"nnzJ negative with exact gradients", [](Init &a) { a.nnzJ = -1; }, -508, badSize},
      {"nnzH negative", [](Init &a) { a.nnzH = -1; }, -509, badSize},
      {"m and nnzH bad: the later code", [](Init &a) { a.m = -1, a.nnzH = -1; }, -509, badSize},
      {"goal 2", [](Init &a) { a.objGoal = 2; }, -506, "ERROR: Bad value for objective type or goal.\n"},
      {"type 3", [](Init &a) { a.objType = 3; }, -506, "ERROR: Bad value for objective type or goal.\n"},
      {"no cTypes", [](Init &a) { a.nullCTypes = true; }, -507, nullPtr},
      {"no Jacobian arrays", [](Init &a) { a.nullJac = true; }, -508, nullPtr},
      {"no Hessian arrays", [](Init &a) { a.nullHess = true; }, -509, nullPtr},
      {"constraint type 3", [](Init &a) { a.cTypes[2] = 3; }, -507, "ERROR: Bad value 3 for constraint type [2].\n"},
      {"variable index out of range", [](Init &a) { a.jacVars[1] = 6; }, -511,
       "ERROR: Illegal value for Jacobian index.\n       jacIndexVars[1] = 6 is out of range.\n"},
      {"constraint index out of range", [](Init &a) { a.jacCons[3] = -1; }, -511,
       "ERROR: Illegal value for Jacobian index.\n       jacIndexCons[3] = -1 is out of range.\n"},
      {"Jacobian entry twice", [](Init &a) { a.jacVars.push_back(5), a.jacCons.push_back(3), a.jacVars.push_back(5),
                                             a.jacCons.push_back(3), a.nnzJ = 10; },
       -508, "ERROR: Jacobian index [3, 5] defined multiple times.\n"},
      {"Hessian row out of range", [](Init &a) { a.hessRows[4] = 7; }, -512,
       "ERROR: Illegal value for Hessian index.\n       hessIndexRows[4] = 7 is out of range.\n"},
      {"Hessian lower triangle", [](Init &a) { a.hessRows[0] = 2, a.hessCols[0] = 1; }, -512,
       "ERROR: Illegal value for Hessian index.\n       hessIndexCols,Rows[0] = (1,2) is in the lower triangle.\n"},
      {"Hessian entry twice", [](Init &a) { a.hessRows[5] = 1, a.hessCols[5] = 1; }, -509,
       "ERROR: Hessian index [1, 1] defined multiple times.\n"},
      {"crossed variable bounds", [](Init &a) { a.xl[3] = 6.0; }, -205, "ERROR: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    Init a;
    c.change(a);
    EXPECT_EQ(a.call(h.ctx), c.code);
    EXPECT_TRUE(h.said(c.text)) << h.out;
    // The context is in the error state: every later call is refused silently.
    EXPECT_EQ(h.ctx->errorFlag, 1);
    EXPECT_EQ(h.ctx->returnCode, c.code);
    // Clearing the text of the first refusal lets the empty string below prove that the later
    // calls print nothing.
    h.out.clear();
    EXPECT_EQ(QBX_set_obj_scaling(h.ctx, 2.0), -515);
    // These arguments are valid, so -515 here comes from the state of the context and not from the
    // arguments.
    EXPECT_EQ(Init().call(h.ctx), -515);
    EXPECT_EQ(h.out, "");
  }
}

// Calls initProblem directly, inside lockedCall, to pass an array of variable types. The types 0,
// 1 and 2 stand before the 5 and are let through, so the message names index 3.
TEST(OlderInit, BadVariableTypeOfTheMixedIntegerForm) {
  Host h;
  Init a;
  const std::vector<int> xTypes = {0, 1, 2, 5, 0, 0};
  const int rc = lockedCall(h.ctx, "test", [&] {
    return initProblem(h.ctx, 1, a.n, 0, 0, 0, xTypes.data(), a.xl.data(), a.xu.data(), a.m, a.cTypes.data(), nullptr,
                       a.cl.data(), a.cu.data(), a.nnzJ, a.jacVars.data(), a.jacCons.data(), a.nnzH,
                       a.hessRows.data(), a.hessCols.data(), nullptr, nullptr);
  });
  EXPECT_EQ(rc, -527);
  EXPECT_TRUE(h.said("ERROR: Bad value 5 for variable type [3].\n")) << h.out;
}

// Unlike a setter called too early, which leaves errorFlag at 0, a second definition makes the
// context refuse what follows, as the last line shows with a setter that needs nothing but a
// defined problem.
TEST(OlderInit, SecondCallIsRefusedAndEntersTheErrorState) {
  Host h;
  EXPECT_EQ(Init().call(h.ctx), 0);
  EXPECT_EQ(h.ctx->errorFlag, 0);
  EXPECT_EQ(Init().call(h.ctx), -515);
  EXPECT_TRUE(h.said("ERROR: QBX_init_problem has already been called.\n"));
  EXPECT_EQ(QBX_set_obj_scaling(h.ctx, 2.0), -515);
}

// Uses the lower-triangle entry, row 2 and column 1, that gives -512 under the default setting.
// With datacheck 0 it is accepted and stored as given: row 2 is kept, not swapped with the column.
// The parameter has to be set before the definition, because the pattern is examined there.
TEST(OlderInit, WithoutDatacheckPatternsAreTakenUnchecked) {
  Host h;
  ASSERT_EQ(QBX_set_int_param_by_name(h.ctx, "datacheck", 0), 0);
  Init a;
  a.hessRows[0] = 2, a.hessCols[0] = 1;
  EXPECT_EQ(a.call(h.ctx), 0);
  EXPECT_EQ(h.ctx->hessIndexRows[0], 2);
}

// One variable, no constraints and null for every array. Missing bounds become -1e20 and 1e20,
// which count as infinite and give bound type 0. A missing start becomes x = 0, and noPrimalInit
// records that the host gave none.
TEST(OlderInit, SmallestProblemAndDefaults) {
  Host h;
  ASSERT_EQ(QBX_init_problem(h.ctx, 1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0,
                             nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(h.ctx->xLoBnds[0], -1e20);
  EXPECT_EQ(h.ctx->xUpBnds[0], 1e20);
  EXPECT_EQ(h.ctx->x[0], 0.0);
  EXPECT_EQ(h.ctx->noPrimalInit, 1);
  EXPECT_EQ(h.ctx->varBoundType[0], 0);
}

// With gradopt 2 a count of -1 is accepted, though under the default setting it gives -508. Init
// still passes its 8 index pairs, but the stored pattern has all 6 * 4 = 24 entries, the
// constraints running fastest: k = 5 is variable 1, constraint 1.
TEST(OlderInit, DenseJacobianIsVariableMajor) {
  Host h;
  ASSERT_EQ(QBX_set_int_param_by_name(h.ctx, "gradopt", 2), 0);
  Init a;
  a.nnzJ = -1;
  ASSERT_EQ(a.call(h.ctx), 0);
  ASSERT_EQ(h.ctx->nnzJ, 24);
  for (int k = 0; k < 24; ++k) {
    EXPECT_EQ(h.ctx->jacIndexVars[k], k / 4);
    EXPECT_EQ(h.ctx->jacIndexCons[k], k % 4);
  }
}

// For 6 variables, hessopt 2 and 3 store a full triangle with its diagonal, 6 * 7 / 2 = 21
// entries, while 4 and 6 store none. Values 1 and 0 keep the 6 entries passed in, and 0 is turned
// into 1 in workingHessopt.
TEST(OlderInit, HessianStorageFollowsHessopt) {
  struct Case {
    int hessopt;
    int64_t nnzH;
  };
  for (const Case &c : {Case{2, 21}, Case{3, 21}, Case{4, 0}, Case{6, 0}, Case{1, 6}, Case{0, 6}}) {
    SCOPED_TRACE(c.hessopt);
    Host h;
    ASSERT_EQ(QBX_set_int_param_by_name(h.ctx, "hessopt", c.hessopt), 0);
    Init a;
    if (c.hessopt > 1) a.nullHess = true;  // the pattern is read only for the exact Hessian
    ASSERT_EQ(a.call(h.ctx), 0);
    EXPECT_EQ(h.ctx->nnzH, c.nnzH);
    EXPECT_EQ(h.ctx->workingHessopt, c.hessopt == 0 ? 1 : c.hessopt);
  }
}

// The first part checks the dense default pattern of 2 residuals in 3 variables; the second checks
// that a bad size and a duplicate entry are refused.
TEST(OlderInit, LeastSquaresPatterns) {
  struct Case {
    int nnzJ;
    bool indices;
  };
  // No pattern, a negative count and a count without index arrays all mean the dense pattern.
  for (const Case &c : {Case{0, false}, Case{-3, false}, Case{-3, true}, Case{4, false}}) {
    SCOPED_TRACE(c.nnzJ);
    Host h;
    // Asks for the exact Hessian, yet workingHessopt is expected to be 7 below: the least-squares
    // definition overrides the host's choice.
    ASSERT_EQ(QBX_set_int_param_by_name(h.ctx, "hessopt", 1), 0);
    const std::vector<int> vars = {0, 1, 2, 0}, rsds = {0, 0, 0, 1};
    ASSERT_EQ(QBX_lsq_init_problem(h.ctx, 3, nullptr, nullptr, 2, nullptr, c.nnzJ, c.indices ? vars.data() : nullptr,
                                   c.indices ? rsds.data() : nullptr, nullptr, nullptr),
              0);
    const GN_hessian &gn = h.ctx->gnHessian;
    // 2 residuals times 3 variables, stored residual by residual: k = 4 is residual 1, variable 1.
    // A Jacobian routine that relies on the dense default must write its values in this order, as
    // rosenJac does.
    ASSERT_EQ(gn.rsdJacTotalNnz, 6);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(gn.rsdJacRows[k], k / 3);
      EXPECT_EQ(gn.rsdJacCols[k], k % 3);
      EXPECT_EQ(gn.rsdJacValues[k], 1.0);
    }
    EXPECT_EQ(h.ctx->workingHessopt, 7);
  }
  // A negative number of residuals gives the same -507 as a negative m. The duplicate is tried on
  // a second Host, so that the first refusal cannot be what causes the second.
  Host h;
  EXPECT_EQ(QBX_lsq_init_problem(h.ctx, 3, nullptr, nullptr, -2, nullptr, 0, nullptr, nullptr, nullptr, nullptr), -507);
  Host d;
  // Entries 1 and 2 are both residual 1, variable 1; the count of 3 matches the arrays, so the
  // duplicate is the one thing wrong.
  const std::vector<int> vars = {0, 1, 1}, rsds = {0, 1, 1};
  EXPECT_EQ(QBX_lsq_init_problem(d.ctx, 3, nullptr, nullptr, 2, nullptr, 3, vars.data(), rsds.data(), nullptr, nullptr),
            -508);
  EXPECT_TRUE(d.said("ERROR: Jacobian index [1, 1] defined multiple times.\n"));
}

// ---- registrations

int evalA(int, int, int, int, int, const double *, const double *, double *, double *, double *, double *, double *,
          double *, void *) {
  return 0;
}
int newptA(QBX_context *, int, int, int, const double *, const double *, double, const double *, const double *,
           const double *, void *) {
  return 0;
}

// Registers a routine, then null, and looks at the slot after each step. Passing null removes a
// function or Hessian routine, but leaves a new-point, node or multistart routine as it was. A
// host therefore cannot withdraw one of those by passing null.
TEST(OlderRegistration, NullClearsEvaluationSlotsAndIsIgnoredForNotifications) {
  struct Case {
    const char *what;
    std::function<int(QBX_context *, bool)> reg;
    // A pointer to member, so that one loop can read a different field of the context for each
    // case.
    QBX_hostRoutine *QBX_context::*slot;
    bool nullClears;
  };
  const std::vector<Case> cases = {
      {"func", [](QBX_context *c, bool s) { return QBX_set_func_callback(c, s ? evalA : nullptr); },
       &QBX_context::funcRoutine, true},
      {"hess", [](QBX_context *c, bool s) { return QBX_set_hess_callback(c, s ? evalA : nullptr); },
       &QBX_context::hessRoutine, true},
      {"newpt", [](QBX_context *c, bool s) { return QBX_set_newpt_callback(c, s ? newptA : nullptr); },
       &QBX_context::newptRoutine, false},
      {"newpoint", [](QBX_context *c, bool s) { return QBX_set_newpoint_callback(c, s ? evalA : nullptr); },
       &QBX_context::newpointRoutine, false},
      {"node", [](QBX_context *c, bool s) { return QBX_set_mip_node_callback(c, s ? evalA : nullptr); },
       &QBX_context::nodeRoutine, false},
      {"ms process", [](QBX_context *c, bool s) { return QBX_set_ms_process_callback(c, s ? evalA : nullptr); },
       &QBX_context::msProcessRoutine, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Host h;  // registrations need no problem
    ASSERT_EQ(c.reg(h.ctx, true), 0);
    EXPECT_NE(h.ctx->*c.slot, nullptr);
    ASSERT_EQ(c.reg(h.ctx, false), 0);
    // Compares two truth values, so it checks both outcomes: the slot must be empty where null
    // clears it and still filled where null is ignored.
    EXPECT_EQ(h.ctx->*c.slot == nullptr, c.nullClears);
  }
  EXPECT_EQ(QBX_set_func_callback(nullptr, evalA), -516);
}

// ---- setters

TEST(OlderSetters, BeforeTheProblemExists) {
  struct Case {
    const char *name;
    std::function<int(QBX_context *)> call;
  };
  const std::vector<Case> cases = {
      {"QBX_set_feastols", [](QBX_context *c) { return QBX_set_feastols(c, nullptr, nullptr, nullptr); }},
      {"QBX_set_var_scalings", [](QBX_context *c) { return QBX_set_var_scalings(c, nullptr, nullptr); }},
      {"QBX_set_con_scalings", [](QBX_context *c) { return QBX_set_con_scalings(c, nullptr, nullptr); }},
      {"QBX_set_obj_scaling", [](QBX_context *c) { return QBX_set_obj_scaling(c, 1.0); }},
      {"QBX_set_names", [](QBX_context *c) { return QBX_set_names(c, nullptr, nullptr, nullptr); }},
      {"QBX_set_linearvars", [](QBX_context *c) { return QBX_set_linearvars(c, nullptr); }},
      {"QBX_set_honorbnds", [](QBX_context *c) { return QBX_set_honorbnds(c, nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Host h;
    EXPECT_EQ(c.call(h.ctx), -515);
    EXPECT_EQ(h.out, std::string("ERROR: Cannot call ") + c.name +
                         " before QBX_init_problem/QBX_mip_init_problem.\n");
    EXPECT_EQ(h.ctx->errorFlag, 0);  // the context stays usable
    EXPECT_EQ(Init().call(h.ctx), 0);
    EXPECT_EQ(c.call(h.ctx), 0);
  }
}

// Bad entries do not make these setters fail: they return 0, replace the entry by a default and
// leave errorFlag at 0. A host learns of a bad flag from the printed message, not from the return
// code.
TEST(OlderSetters, StoredValues) {
  Host h;
  ASSERT_EQ(Init().call(h.ctx), 0);
  // Factors that are not positive are replaced by 1, so 2, 0, -1 is stored as 2, 1, 1. The null
  // second argument leaves xScaleCenters null.
  const std::vector<double> factors = {2, 0, -1, 1, 1, 1};
  ASSERT_EQ(QBX_set_var_scalings(h.ctx, factors.data(), nullptr), 0);
  EXPECT_EQ(std::vector<double>(h.ctx->xScaleFactors, h.ctx->xScaleFactors + 6),
            (std::vector<double>{2, 1, 1, 1, 1, 1}));
  EXPECT_EQ(h.ctx->xScaleCenters, nullptr);
  // The flags 0 and 1 are accepted. The 2 for variable 2 is reported and stored as 0.
  const std::vector<int> flags = {0, 1, 2, 0, 1, 0};
  ASSERT_EQ(QBX_set_linearvars(h.ctx, flags.data()), 0);
  EXPECT_TRUE(h.said("ERROR: A bad variable type value was specified for variable 2.\n"
                     "       This variable will be marked as QBX_LINEARVAR_NO.\n"));
  EXPECT_EQ(std::vector<int>(h.ctx->varProperties, h.ctx->varProperties + 6), (std::vector<int>{0, 1, 0, 0, 1, 0}));
  // The values from -1 to 2 are accepted. Both 3 and -2 lie outside and are stored as 0; the
  // message is checked for variable 4, which holds the 3.
  const std::vector<int> honor = {-1, 0, 1, 2, 3, -2};
  ASSERT_EQ(QBX_set_honorbnds(h.ctx, honor.data()), 0);
  EXPECT_TRUE(h.said("ERROR: A bad honorbnds value was specified for variable 4.\n"
                     "       This variable will be marked as QBX_HONORBNDS_NO.\n"));
  EXPECT_EQ(std::vector<int>(h.ctx->honorBnds, h.ctx->honorBnds + 6), (std::vector<int>{-1, 0, 1, 2, 0, 0}));
  const char *names[] = {"a", "abcd", "x", "y", "z", "w"};
  ASSERT_EQ(QBX_set_names(h.ctx, "f", names, nullptr), 0);
  EXPECT_STREQ(h.ctx->xNames[1], "abcd");
  EXPECT_STREQ(h.ctx->objName, "f");
  EXPECT_EQ(h.ctx->errorFlag, 0);
}

// With hessopt 5 the scale factors are dropped while the centers from the same call are kept, and
// the call still returns 0. A host that needs to know whether its factors took effect cannot tell
// from the code. The Hessian arrays may be null because the exact pattern is not used here.
TEST(OlderSetters, NoScaleFactorsWithProductHessians) {
  Host h;
  ASSERT_EQ(QBX_set_int_param_by_name(h.ctx, "hessopt", 5), 0);
  Init a;
  a.nullHess = true;
  ASSERT_EQ(a.call(h.ctx), 0);
  const std::vector<double> factors(6, 2.0);
  ASSERT_EQ(QBX_set_var_scalings(h.ctx, factors.data(), factors.data()), 0);
  EXPECT_EQ(h.ctx->xScaleFactors, nullptr);
  EXPECT_NE(h.ctx->xScaleCenters, nullptr);
}

// In contrast to crossed bounds in the definition, bad bounds here return an error code without
// putting the context into the error state, so the host can call again with corrected bounds. The
// steps build on each other: the same Host goes from crossed bounds to an oversized one, and then
// becomes a node subproblem.
TEST(OlderChgvarbnds, BadBoundsAreStoredAndReported) {
  Host h;
  ASSERT_EQ(Init().call(h.ctx), 0);
  std::vector<double> lo(6, -1.0), up(6, 1.0);
  // Variable 0 now has lower bound 2 above upper bound 1. The bound is stored in spite of the
  // -205, as the check of xLoBnds shows.
  lo[0] = 2.0;
  EXPECT_EQ(QBX_chgvarbnds(h.ctx, lo.data(), up.data()), -205);
  EXPECT_TRUE(h.said("ERROR: Infeasible variable bound specified.\n       Variable: x[0]\n"));
  EXPECT_EQ(h.ctx->xLoBnds[0], 2.0);
  EXPECT_EQ(h.ctx->errorFlag, 0);
  EXPECT_EQ(h.ctx->resolveMode, 1);
  // Beyond the 1e20 that stands for infinity, hence -514 rather than -205.
  lo[0] = -1e21;
  EXPECT_EQ(QBX_chgvarbnds(h.ctx, lo.data(), up.data()), -514);
  EXPECT_TRUE(h.said("ERROR: Variable bound magnitude too large.\n       Variable: x[0]\n"
                     "       lower bound =    -1.00000000000000e+21\n"));
  // A node subproblem clamps instead.
  h.ctx->isNodeSubproblem = 1;
  // The very bounds that have just given -514 now succeed: -1e21 is stored as -1e20. With no
  // finite lower bound and an upper bound of 1, the variable gets type 2.
  EXPECT_EQ(QBX_chgvarbnds(h.ctx, lo.data(), up.data()), 0);
  EXPECT_EQ(h.ctx->xLoBnds[0], -1e20);
  EXPECT_EQ(h.ctx->varBoundType[0], 2);
  // Null for both arrays makes the variables free again; variable 3 had the bounds -1 and 1 until
  // now.
  EXPECT_EQ(QBX_chgvarbnds(h.ctx, nullptr, nullptr), 0);
  EXPECT_EQ(h.ctx->varBoundType[3], 0);
}

// ---- calls from a host routine of the running solve

// min (x0 - 1)^2 + (x1 - 2)^2  s.t.  x0 + x1 <= 2: solution (0.5, 1.5).
struct Reentry {
  // Evaluation routines do not receive the context as an argument, so it travels in the user
  // pointer given to QBX_solve.
  QBX_context *ctx = nullptr;
  std::vector<std::pair<std::string, int>> results;
  // Limits the calls to the first evaluation. A test that wants a plain solve sets it to true
  // beforehand.
  bool done = false;
};

// Evaluates the objective and the constraint, and on its first run also calls back into the
// context that is being solved, recording each return code for the test to check afterwards. Had
// the null registration been accepted, the slot of this very routine would have been cleared in
// the middle of the solve.
int smallFunc(int, int, int, int, int, const double *x, const double *, double *obj, double *c, double *, double *,
              double *, double *, void *user) {
  auto *r = static_cast<Reentry *>(user);
  *obj = (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2);
  c[0] = x[0] + x[1];
  if (!r->done) {
    r->done = true;
    const double lo[2] = {-10, -10}, up[2] = {10, 10}, tol[2] = {1e-6, 1e-6};
    r->results.push_back({"QBX_set_func_callback", QBX_set_func_callback(r->ctx, nullptr)});
    r->results.push_back({"QBX_lsq_set_res_callback", QBX_lsq_set_res_callback(r->ctx, nullptr)});
    r->results.push_back({"QBX_chgvarbnds", QBX_chgvarbnds(r->ctx, lo, up)});
    r->results.push_back({"QBX_set_feastols", QBX_set_feastols(r->ctx, nullptr, tol, nullptr)});
  }
  return 0;
}
// The two Jacobian values follow the order of the pattern given to QBX_init_problem: constraint 0
// with variable 0, then with variable 1.
int smallGrad(int, int, int, int, int, const double *x, const double *, double *, double *, double *g, double *jac,
              double *, double *, void *) {
  g[0] = 2 * (x[0] - 1);
  g[1] = 2 * (x[1] - 2);
  jac[0] = jac[1] = 1.0;
  return 0;
}
// The constraint is linear, so the objective's diagonal of 2 is the whole Hessian of the
// Lagrangian. A request other than EVALH gets zeros, which leaves the objective out; the
// multipliers are not needed.
int smallHess(int request, int, int, int, int, const double *, const double *, double *, double *, double *, double *,
              double *hess, double *, void *) {
  const double s = request == EVALH ? 1.0 : 0.0;
  hess[0] = hess[1] = 2 * s;
  return 0;
}

// The unconstrained minimiser (1, 2) has sum 3, which breaks x0 + x1 <= 2. The nearest point on
// the line takes 0.5 off each coordinate, giving (0.5, 1.5).
TEST(OlderReentry, RegistrationsSettersAndBoundChangesAreRefusedDuringASolve) {
  Host h;
  Reentry r;
  r.ctx = h.ctx;
  const int cTypes[1] = {1}, jv[2] = {0, 1}, jc[2] = {0, 0}, hr[2] = {0, 1}, hc[2] = {0, 1};
  const double cl[1] = {-1e20}, cu[1] = {2}, x0[2] = {0, 0};
  ASSERT_EQ(QBX_init_problem(h.ctx, 2, 0, 0, nullptr, nullptr, 1, cTypes, cl, cu, 2, jv, jc, 2, hr, hc, x0, nullptr),
            0);
  ASSERT_EQ(QBX_set_func_callback(h.ctx, smallFunc), 0);
  ASSERT_EQ(QBX_set_grad_callback(h.ctx, smallGrad), 0);
  ASSERT_EQ(QBX_set_hess_callback(h.ctx, smallHess), 0);
  // lambda holds one multiplier for the constraint and one for each of the two variables.
  double x[2], lambda[3], obj = 0;
  const int rc = QBX_solve(h.ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, &r);
  // Without this check the loop below would pass on an empty list, for instance if smallFunc had
  // not been run.
  ASSERT_EQ(r.results.size(), 4u);
  for (const auto &res : r.results) EXPECT_EQ(res.second, -515) << res.first;
  EXPECT_TRUE(h.said("ERROR: Cannot call QBX_set_feastols while solving.\n"));
  // Nothing the refused calls would have changed has changed, and the solve ran to its end.
  EXPECT_EQ(rc, 0) << h.out;
  EXPECT_NEAR(x[0], 0.5, 1e-6);
  EXPECT_NEAR(x[1], 1.5, 1e-6);
  EXPECT_NE(h.ctx->funcRoutine, nullptr);
  // Still the default for null bounds, not the -10 that smallFunc tried to set; likewise xFeasTols
  // would be non-null had the tolerances been taken.
  EXPECT_EQ(h.ctx->xLoBnds[0], -1e20);
  EXPECT_EQ(h.ctx->xFeasTols, nullptr);
  EXPECT_EQ(h.ctx->errorFlag, 0);
}

}  // namespace

namespace {

// After a solve, new bounds make the next solve start afresh on the changed problem.
TEST(OlderChgvarbnds, NextSolveUsesTheNewBounds) {
  Host h;
  const int cTypes[1] = {1}, jv[2] = {0, 1}, jc[2] = {0, 0}, hr[2] = {0, 1}, hc[2] = {0, 1};
  const double cl[1] = {-1e20}, cu[1] = {2}, x0[2] = {0, 0};
  ASSERT_EQ(QBX_init_problem(h.ctx, 2, 0, 0, nullptr, nullptr, 1, cTypes, cl, cu, 2, jv, jc, 2, hr, hc, x0, nullptr),
            0);
  ASSERT_EQ(QBX_set_func_callback(h.ctx, smallFunc), 0);
  ASSERT_EQ(QBX_set_grad_callback(h.ctx, smallGrad), 0);
  ASSERT_EQ(QBX_set_hess_callback(h.ctx, smallHess), 0);
  Reentry r;
  r.done = true;  // no calls from inside this time
  double x[2], lambda[3], obj = 0;
  ASSERT_EQ(QBX_solve(h.ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, &r), 0);
  EXPECT_NEAR(x[1], 1.5, 1e-6);
  // x1 <= 1.2 moves the minimiser of (x0 - 1)^2 + (x1 - 2)^2 on x0 + x1 <= 2 to (0.8, 1.2),
  // with both constraints strictly active.
  const double lo[2] = {-1e20, -1e20}, up[2] = {1e20, 1.2};
  // The bounds go in between two solves of one context, with no new definition and no new
  // registrations.
  ASSERT_EQ(QBX_chgvarbnds(h.ctx, lo, up), 0);
  // Type 2 again: an upper bound of 1.2 and no finite lower bound.
  EXPECT_EQ(h.ctx->varBoundType[1], 2);
  ASSERT_EQ(QBX_solve(h.ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, &r), 0) << h.out;
  EXPECT_NEAR(x[0], 0.8, 1e-6);
  EXPECT_NEAR(x[1], 1.2, 1e-6);
  // At (0.8, 1.2) the objective is 0.2^2 + 0.8^2 = 0.04 + 0.64 = 0.68.
  EXPECT_NEAR(obj, 0.68, 1e-6);
}

}  // namespace

namespace {

// min x0 + (x1 - 1)^2 with x0 free: unbounded below along x0, which enters only linearly. The
// objective is declared general, so only the host's mark tells presolve that x0 is linear.
int unbFunc(int, int, int, int, int, const double *x, const double *, double *obj, double *, double *, double *,
            double *, double *, void *) {
  *obj = x[0] + (x[1] - 1) * (x[1] - 1);
  return 0;
}
// Writes no Jacobian, as the problem has no constraints.
int unbGrad(int, int, int, int, int, const double *x, const double *, double *, double *, double *g, double *,
            double *, double *, void *) {
  g[0] = 1.0;
  g[1] = 2 * (x[1] - 1);
  return 0;
}
// The pattern has the single entry (1, 1), because x0 enters linearly and has no second
// derivative. Its value is 2, from (x1 - 1)^2.
int unbHess(int request, int, int, int, int, const double *, const double *, double *, double *, double *, double *,
            double *hess, double *, void *) {
  hess[0] = request == EVALH ? 2.0 : 0.0;
  return 0;
}

// Solves the same unbounded problem without and with the mark on x0. The mark must make the
// difference: presolve reports the unbounded variable only in the marked run, which then ends with
// -300. The code of the unmarked run is not checked.
TEST(OlderSetters, LinearVariableMarksReachPresolve) {
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked);
    Host h;
    // Without the mark there is no minimiser to converge to, so the iteration limit keeps that run
    // short.
    ASSERT_EQ(QBX_set_int_param_by_name(h.ctx, "maxit", 30), 0);
    const int hr[1] = {1}, hc[1] = {1};
    const double x0[2] = {0, 0};
    ASSERT_EQ(QBX_init_problem(h.ctx, 2, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 1,
                               hr, hc, x0, nullptr),
              0);
    ASSERT_EQ(QBX_set_func_callback(h.ctx, unbFunc), 0);
    ASSERT_EQ(QBX_set_grad_callback(h.ctx, unbGrad), 0);
    ASSERT_EQ(QBX_set_hess_callback(h.ctx, unbHess), 0);
    const int flags[2] = {1, 0};
    if (marked) {
      ASSERT_EQ(QBX_set_linearvars(h.ctx, flags), 0);
    }
    double x[2], lambda[2], obj = 0;
    const int rc = QBX_solve(h.ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const bool deduced = h.said("ERROR: Unbounded variable deduced from presolve.\n");
    EXPECT_EQ(deduced, marked) << h.out;
    if (marked) {
      EXPECT_EQ(rc, -300);
    }
  }
}

}  // namespace

namespace {

// Rosenbrock as least squares: r0 = 1 - x0, r1 = 10 (x1 - x0^2); minimiser (1, 1).
int rosenRes(int, int, int, const double *x, double *r, double *, void *) {
  r[0] = 1 - x[0];
  r[1] = 10 * (x[1] - x[0] * x[0]);
  return 0;
}
// The four values are the derivatives of r0 by x0 and x1, then those of r1; this order has to
// match the dense pattern that the definition sets up when no indices are given.
int rosenJac(int, int, int, const double *x, double *, double *jac, void *) {
  // Dense pattern, residual by residual.
  jac[0] = -1;
  jac[1] = 0;
  jac[2] = -20 * x[0];
  jac[3] = 10;
  return 0;
}

// Solves from residual and Jacobian routines alone; no function, gradient or Hessian routine is
// registered.
TEST(OlderInit, LeastSquaresProblemSolves) {
  Host h;
  const double x0[2] = {-1.2, 1.0};
  ASSERT_EQ(QBX_lsq_init_problem(h.ctx, 2, nullptr, nullptr, 2, nullptr, 0, nullptr, nullptr, x0, nullptr), 0);
  ASSERT_EQ(QBX_lsq_set_res_callback(h.ctx, rosenRes), 0);
  ASSERT_EQ(QBX_lsq_set_jac_callback(h.ctx, rosenJac), 0);
  // obj starts at 1, so the check against 0 at the end fails if the solve does not write the
  // objective.
  double x[2], lambda[2], obj = 1;
  EXPECT_EQ(QBX_solve(h.ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0) << h.out;
  EXPECT_NEAR(x[0], 1.0, 1e-6);
  EXPECT_NEAR(x[1], 1.0, 1e-6);
  EXPECT_NEAR(obj, 0.0, 1e-10);
}

}  // namespace
