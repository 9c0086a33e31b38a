// The run record of a mixed-integer solve: the incumbent rule (both senses, the tolerance taken
// at creation), the JSON history of incumbents, the solve limit with its codes and debug lines,
// the debug file that cannot be opened, the results stored in the context, the start-point test
// and exhausted memory while the record is made.
#include <cjson/cJSON.h>
#include <float.h>
#include <math.h>

#include <string>
#include <vector>

#include "context/scratch_dir.h"
#include "minlp/run_fixture.h"

namespace qbtest {
namespace {

// Checks the run record from creation to release on models of one to four variables, with no
// solver running. The tests feed in candidates, counts and root bounds by hand, then read back the
// record, the context, the captured output or the debug log. Candidates enter through
// MINLPupdateIncumbent, which applies the rule that MINLPimprovesIncumbent answers, and come back
// through MINLPgetIncumbent or, after MINLPstoreResults, from the context. The gap tolerances are
// fixed when the record is made, so a test that varies them makes a new record for each case.
// Tests that store results directly build the tree first, since the reported bound comes from its
// root.
class RunRecordTest : public RunTest {};

TEST_F(RunRecordTest, IncumbentRuleAcceptsOnlyImprovementsBeyondTheTolerance) {
  // A candidate improves on the incumbent F when it beats it by a gain g > 0 with g > a and
  // g / max(1, |F|) > r, a = mip_integral_gap_abs and r = mip_integral_gap_rel: exactly the gains
  // the gap test does not accept.
  struct Case {
    // Sense 0 minimises, so a lower candidate is a gain; sense 1 maximises, so a higher one is.
    int sense;
    double a, r, first, candidate;
    bool accepted;
  };
  // For an incumbent of 1e6 a gain of 50 is relatively 5e-5 and fails against 1e-4, while 150
  // gives 1.5e-4 and passes. The rows with -1e6 show that the magnitude of the incumbent is used
  // as the divisor.
  const Case cases[] = {
      {0, 1e-6, 1e-4, 10.0, 10.0, false},          // equal
      {0, 1e-6, 1e-4, 10.0, 10.0 - 5e-4, false},   // relative gain 5e-5
      {0, 1e-6, 1e-4, 10.0, 10.0 - 2e-3, true},    // relative gain 2e-4
      {0, 1e-6, 1e-4, 10.0, 10.0 + 1.0, false},    // worse
      {0, 1e-6, 1e-4, 0.5, 0.5 - 5e-5, false},     // |F| < 1: the gain itself against r
      {0, 1e-6, 1e-4, 0.5, 0.5 - 2e-4, true},
      {0, 1e-3, 0.0, 10.0, 10.0 - 5e-4, false},    // absolute part
      {0, 1e-3, 0.0, 10.0, 10.0 - 2e-3, true},
      {0, 0.0, 0.0, 10.0, 10.0, false},            // no gap: only a strict gain
      {0, 1e-6, 1e-4, 1e6, 1e6 - 50.0, false},
      {0, 1e-6, 1e-4, 1e6, 1e6 - 150.0, true},
      {1, 1e-6, 1e-4, 10.0, 10.0, false},
      {1, 1e-6, 1e-4, 10.0, 10.0 + 5e-4, false},
      {1, 1e-6, 1e-4, 10.0, 10.0 + 2e-3, true},
      {1, 1e-6, 1e-4, 10.0, 9.0, false},
      {1, 1e-6, 1e-4, -1e6, -1e6 + 50.0, false},
      {1, 1e-6, 1e-4, -1e6, -1e6 + 150.0, true},
  };
  setModel({1, 0}, {0, 0}, {5, 5});
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "sense " << c.sense << " first " << c.first << " cand " << c.candidate);
    // The old record goes before the options change, and the pointer is cleared so that a failed
    // makeRun cannot leave a released record for TearDown.
    MINLPfreeRun(run);
    run = nullptr;
    ctx->objGoal = c.sense;
    ctx->mip_integral_gap_abs = c.a;
    ctx->mip_integral_gap_rel = c.r;
    ASSERT_EQ(makeRun(), 0);
    // The two points differ in their first entry, so x[0] tells below which of them the record
    // kept.
    const double x1[2] = {1, 0.5}, x2[2] = {2, 0.25};
    MINLPupdateIncumbent(run, x1, nullptr, nullptr, c.first, 0, 0, 0, 0);
    ASSERT_EQ(MINLPhasIncumbent(run), 1);
    // Asked before the update, because an accepted candidate becomes the incumbent and would then
    // be compared with itself.
    EXPECT_EQ(MINLPimprovesIncumbent(run, c.candidate), c.accepted ? 1 : 0);
    MINLPupdateIncumbent(run, x2, nullptr, nullptr, c.candidate, 0, 0, 0, 0);
    double obj = 0, x[2] = {-1, -1};
    ASSERT_EQ(MINLPgetIncumbent(run, &obj, x, nullptr, nullptr), 1);
    EXPECT_EQ(obj, c.accepted ? c.candidate : c.first);
    EXPECT_EQ(x[0], c.accepted ? 2.0 : 1.0);
  }
}

TEST_F(RunRecordTest, FirstCandidateIsAlwaysAcceptedAndToleranceIsTakenAtCreation) {
  setModel({1}, {0}, {5});
  ctx->mip_integral_gap_abs = 1e-6;
  ctx->mip_integral_gap_rel = 1e-4;
  ASSERT_EQ(makeRun(), 0);
  EXPECT_EQ(MINLPgetIncumbent(run, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(MINLPgetIncumbentObj(run), DBL_MAX);
  EXPECT_EQ(MINLPgetAbsGap(run), DBL_MAX);
  const double x[1] = {3};
  // The objective equals the value an empty record reports, so no comparison could call it an
  // improvement; it is accepted because it is the first.
  MINLPupdateIncumbent(run, x, nullptr, nullptr, DBL_MAX, 1e-9, 0, DBL_MAX, DBL_MAX);
  EXPECT_EQ(MINLPhasIncumbent(run), 1);
  EXPECT_EQ(MINLPgetIncumbentObj(run), DBL_MAX);
  // The context's options change after creation (the solve does so for its subproblems).
  ctx->mip_integral_gap_abs = ctx->mip_integral_gap_rel = 1e-9;
  MINLPupdateIncumbent(run, x, nullptr, nullptr, 5.0, 0, 0, 0, 0);
  EXPECT_EQ(MINLPgetIncumbentObj(run), 5.0);
  // The gain of 1e-4 on an incumbent of 5 is relatively 2e-5. That is below the 1e-4 taken at
  // creation but well above the 1e-9 now in the context, so a 0 shows that the record's own
  // tolerance decides.
  EXPECT_EQ(MINLPimprovesIncumbent(run, 5.0 - 1e-4), 0);
}

TEST_F(RunRecordTest, AcceptedIncumbentsGoIntoTheJsonHistory) {
  setModel({1}, {0}, {5});
  ctx->out_csvinfo = 1;
  ctx->jsonRoot = cJSON_CreateObject();
  ASSERT_NE(ctx->jsonRoot, nullptr);
  ASSERT_EQ(makeRun(), 0);
  const double x[1] = {1};
  MINLPupdateIncumbent(run, x, nullptr, nullptr, 7.0, 0, 0, 0, 0);
  MINLPupdateIncumbent(run, x, nullptr, nullptr, 7.0, 0, 0, 0, 0);  // equal: rejected
  MINLPupdateIncumbent(run, x, nullptr, nullptr, 4.0, 0, 0, 0, 0);
  // Entries are numbered by accepted incumbents, so the rejected one in between uses up no number
  // and 4.0 becomes Solution2.
  const char *keys[] = {"Solution1", "Solution2"};
  const double values[] = {7.0, 4.0};
  for (int k = 0; k < 2; ++k) {
    cJSON *entry = cJSON_GetObjectItemCaseSensitive(ctx->jsonRoot, keys[k]);
    ASSERT_NE(entry, nullptr) << keys[k];
    cJSON *value = cJSON_GetObjectItemCaseSensitive(entry, "Value");
    cJSON *time = cJSON_GetObjectItemCaseSensitive(entry, "Time");
    ASSERT_TRUE(cJSON_IsNumber(value));
    ASSERT_TRUE(cJSON_IsNumber(time));
    EXPECT_EQ(value->valuedouble, values[k]);
    EXPECT_GE(time->valuedouble, 0.0);
  }
  EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(ctx->jsonRoot, "Solution3"), nullptr);
}

TEST_F(RunRecordTest, SolveLimitGivesItsCodesAndDebugLines) {
  struct Case {
    int maxSolves, calls;
    bool incumbent;
    int expectedLast;
  };
  // A limit of 0 means no limit. Otherwise the call after the last allowed solve gives the code:
  // -405 when an incumbent exists and -415 when none does.
  const Case cases[] = {{0, 50, false, 0}, {1, 2, false, -415}, {1, 2, true, -405}, {3, 4, true, -405}};
  setModel({1}, {0}, {5});
  const std::string dir = scratchDir("solve_limit");
  setOwnedString(ctx, &ctx->outdir, (dir + "/").c_str());
  ctx->mip_debug = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "maxsolves " << c.maxSolves);
    MINLPfreeRun(run);
    run = nullptr;
    ctx->mip_maxsolves = c.maxSolves;
    ASSERT_EQ(makeRun(), 0);
    ASSERT_NE(MINLPgetDebugFile(run), nullptr);
    if (c.incumbent) {
      const double x[1] = {1};
      MINLPupdateIncumbent(run, x, nullptr, nullptr, 1.0, 0, 0, 0, 0);
    }
    int rc = 0;
    for (int k = 1; k <= c.calls; ++k) {
      rc = MINLPcountSolve(run, "BB MINLP-R");
      if (k < c.calls) {
        EXPECT_EQ(rc, 0) << "call " << k;
      }
    }
    EXPECT_EQ(rc, c.expectedLast);
    // The refused call is not counted, so the number stays at the limit: with limit 3 and four
    // calls it is 3.
    EXPECT_EQ(MINLPgetNumSolves(run), c.maxSolves == 0 ? c.calls : c.maxSolves);
    // The record is still alive and has not closed its log, so the lines must have reached the
    // file by now for the test to find them.
    const std::string text = readFile(dir + "/qdbg_mip.log");
    EXPECT_NE(text.find("\n[    1] Initializing new Quembra to solve BB MINLP-R\n"), std::string::npos);
    EXPECT_EQ(text.find("Maximum number of NLP solves reached.\n") != std::string::npos, c.expectedLast != 0);
  }
}

TEST_F(RunRecordTest, DebugFileThatCannotBeOpenedSwitchesDebuggingOff) {
  setModel({1}, {0}, {5});
  setOwnedString(ctx, &ctx->outdir, "/nonexistent/qb_no_such_dir");
  ctx->mip_debug = 1;
  // The failure to open the log is not an error of the run: creation returns 0, the record's own
  // debug switch goes to 0 and solves can still be counted.
  ASSERT_EQ(makeRun(), 0);
  EXPECT_EQ(MINLPgetDebugFile(run), nullptr);
  EXPECT_EQ(run->debug, 0);
  EXPECT_NE(out.find("*** Could not open 'qdbg_mip.log' for output.\n"), std::string::npos);
  EXPECT_EQ(MINLPcountSolve(run, "Root MINLP-R"), 0);
}

TEST_F(RunRecordTest, ResultsInTheContext) {
  setModel({1, 0}, {0, -1}, {5, 1});
  ctx->objGoal = 0;
  ASSERT_EQ(makeRun(), 0);
  makeTree();
  MINLP_node *root = TREEgetRoot(run->tree);
  // No incumbent: both gaps are the largest double, the bound the root's optimistic value.
  ASSERT_EQ(MINLPstoreResults(run, nullptr), 0);
  EXPECT_EQ(ctx->mipAbsGap, DBL_MAX);
  EXPECT_EQ(ctx->mipRelGap, DBL_MAX);
  EXPECT_EQ(ctx->mipHaveIncumbent, 0);
  EXPECT_EQ(ctx->mipRelaxBound, -DBL_MAX);
  // The flag goes with the value: before both were set, the stored bound was -DBL_MAX.
  root->boundKnown = 1;
  root->bound = -4.0;
  const double x[2] = {2, 0.5};
  // The last four arguments are the absolute and relative feasibility errors, then the absolute
  // and relative optimality errors, as the getters at the end of the test show.
  MINLPupdateIncumbent(run, x, nullptr, nullptr, -3.0, 1e-7, 1e-8, 1e-6, 1e-7);
  MINLPcountNode(run);
  MINLPcountNode(run);
  ASSERT_EQ(MINLPcountSolve(run, "Root MINLP-R"), 0);
  ASSERT_EQ(MINLPstoreResults(run, nullptr), 0);
  EXPECT_EQ(ctx->mipNumNodes, 2);
  EXPECT_EQ(ctx->mipNumSolves, 1);
  EXPECT_DOUBLE_EQ(ctx->mipAbsGap, 1.0);
  // The absolute gap |-3 - (-4)| = 1 is divided by the magnitude of the incumbent, 3, and not by
  // that of the bound, which would give 0.25.
  EXPECT_DOUBLE_EQ(ctx->mipRelGap, 1.0 / 3.0);
  EXPECT_EQ(ctx->mipHaveIncumbent, 1);
  EXPECT_EQ(ctx->mipIncumbentObj, -3.0);
  EXPECT_EQ(ctx->mipRelaxBound, -4.0);
  ASSERT_NE(ctx->mipIncumbentX, nullptr);
  EXPECT_EQ(ctx->mipIncumbentX[0], 2.0);
  EXPECT_EQ(ctx->mipIncumbentX[1], 0.5);
  EXPECT_DOUBLE_EQ(QBX_get_abs_feas_error(ctx), 1e-7);
  EXPECT_DOUBLE_EQ(QBX_get_rel_feas_error(ctx), 1e-8);
  EXPECT_DOUBLE_EQ(QBX_get_abs_opt_error(ctx), 1e-6);
  EXPECT_DOUBLE_EQ(QBX_get_rel_opt_error(ctx), 1e-7);
  // Releasing the record stores the results once more.
  MINLPcountNode(run);
  MINLPfreeRun(run);
  run = nullptr;
  EXPECT_EQ(ctx->mipNumNodes, 3);
}

TEST_F(RunRecordTest, ResultsFitTheModelWhenTheContextHeldASmallerIncumbentArray) {
  // A context that solved a smaller model before keeps its incumbent array of that size.
  setModel({1}, {0}, {5});
  ASSERT_EQ(runProtected(ctx, [&] {
    // An array of one entry plays the part of the smaller model's result. Four values do not fit
    // into it, so the results have to end up in a larger array.
    allocDoubleArray(ctx, &ctx->mipIncumbentX, 1);
    return 0;
  }), 0);
  MINLPfreeRun(run);
  run = nullptr;
  setModel({1, 1, 0, 0}, {0, 0, 0, 0}, {5, 5, 5, 5});
  ASSERT_EQ(makeRun(), 0);
  makeTree();
  const double x[4] = {1, 2, 3.5, 4.5};
  MINLPupdateIncumbent(run, x, nullptr, nullptr, 1.0, 0, 0, 0, 0);
  ASSERT_EQ(MINLPstoreResults(run, nullptr), 0);
  // The second call meets an array that already has the right size, and the values must survive
  // that as well.
  ASSERT_EQ(MINLPstoreResults(run, nullptr), 0);
  double got[4] = {0, 0, 0, 0};
  ASSERT_NE(ctx->mipIncumbentX, nullptr);
  for (int j = 0; j < 4; ++j) got[j] = ctx->mipIncumbentX[j];
  EXPECT_EQ(std::vector<double>(got, got + 4), std::vector<double>(x, x + 4));
}

// Returns a code that differs from both 0 and -600, so the test can tell that the result was
// passed through.
int stubNodeCallback(QBX_context *, MINLP_node *, void *) { return -500; }
// Serves just as a registered address; the stub above answers in its place and does not call it.
int hostNodeCallback(QB_model *, const double *, const double *, void *) { return 0; }

TEST_F(RunRecordTest, NodeCallbackResultPassesThroughAndAMissingOneIsReported) {
  setModel({1}, {0}, {5});
  ASSERT_EQ(makeRun(), 0);
  makeTree();
  MINLP_node *root = TREEgetRoot(run->tree);
  // Passing a node is not enough to start a callback: without a registered host routine the call
  // stores the results and returns 0.
  EXPECT_EQ(MINLPstoreResults(run, root), 0);  // no host routine registered
  ctx->modelMode = 1;
  ctx->modelPutsUserPtr = &out;
  ctx->mipNodeCallback = reinterpret_cast<QB_mip_node_callback *>(&hostNodeCallback);
  run->nodeOps.callUserCallback = nullptr;  // a build without the node routine's caller
  EXPECT_EQ(MINLPstoreResults(run, root), -600);
  EXPECT_NE(out.find("ERROR: "), std::string::npos);
  run->nodeOps.callUserCallback = stubNodeCallback;
  EXPECT_EQ(MINLPstoreResults(run, root), -500);
  // Unregistered before TearDown, because releasing the record stores the results once more.
  ctx->mipNodeCallback = nullptr;
  ctx->modelMode = 0;
}

TEST_F(RunRecordTest, StartPointTestAndIntegerHelpers) {
  setModel({1, 2, 0}, {0, 0, -10}, {5, 1, 10}, {0.0}, {1.0});
  ctx->mip_integer_tol = 1e-8;
  ASSERT_EQ(makeRun(), 0);
  struct Case {
    std::vector<double> x;
    double c;
    int feasible, iinf;
  };
  // The variables are a general integer in [0, 5], a binary and a continuous one, with one row in
  // [0, 1]. The last case shows that the two checks are separate: 6 breaks its bound, so the point
  // is infeasible, yet it is integral and the count stays 0.
  const Case cases[] = {
      {{2, 1, 0.3}, 0.5, 1, 0},
      {{2, 1, 0.3}, 1.0 + 5e-9, 1, 0},    // violation within 1e-8
      {{2, 1, 0.3}, 1.0 + 1e-6, 0, 0},    // violation beyond it
      {{2.5, 1, 0.3}, 0.5, 0, 1},         // fractional
      {{2 + 1e-9, 0.4, 0.3}, 0.5, 0, 1},  // within the integer tolerance, and one fractional binary
      {{6, 1, 0.3}, 0.5, 0, 0},           // bound violated
  };
  for (const Case &c : cases) {
    // Started at -1, a value that none of the checks below except the upper limit on a would
    // accept, so r, o and ro must really be written.
    double a = -1, r = -1, o = -1, ro = -1;
    const double cv[1] = {c.c};
    EXPECT_EQ(MINLPcheckStartPointFeasible(run, c.x.data(), cv, &a, &r, &o, &ro), c.feasible) << c.x[0] << " " << c.c;
    if (c.feasible) {
      EXPECT_LE(a, 1e-8);
      EXPECT_EQ(r, 0.0);
      EXPECT_EQ(o, DBL_MAX);
      EXPECT_EQ(ro, DBL_MAX);
    }
    EXPECT_EQ(MINLPcountIntInfeas(ctx, c.x.data()), c.iinf);
  }
  EXPECT_EQ(MINLPcountIntVars(ctx), 2);
  // 3 + 1e-10 is within the tolerance of 1e-8 and rounds to 3. The binary at 0.5 is not near an
  // integer and gets the marker -999999999, and the continuous variable gets 0.
  const double x[3] = {3 + 1e-10, 0.5, 0.7};
  double out3[3] = {7, 7, 7};
  MINLProundIntegers(ctx, x, out3);
  EXPECT_EQ(out3[0], 3);
  EXPECT_EQ(out3[1], -999999999);
  EXPECT_EQ(out3[2], 0);
}

TEST_F(RunRecordTest, ExhaustedMemoryWhileCreatingLeavesNothingBehind) {
  setModel({1, 2, 0, 1}, {0, 0, -1, 0}, {5, 1, 1, 3}, {0.0, 1.0}, {1.0, 2.0});
  int failures = 0;
  // The failure point moves through the allocations one by one; once k lies beyond the last one
  // made, creation succeeds and returns 0.
  for (int k = 1; k <= 12; ++k) {
    setAllocFailAt(ctx, k);
    const int rc = makeRun();
    setAllocFailAt(ctx, 0);
    EXPECT_TRUE(rc == 0 || rc == -503) << k;
    if (rc == -503) {
      failures++;
      // A failed creation leaves before the assignment in makeRun, so run keeps the null from the
      // round before.
      EXPECT_EQ(run, nullptr);
    }
    MINLPfreeRun(run);
    run = nullptr;
  }
  // Without at least one failure the loop would have tested nothing but successful creations.
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace qbtest
