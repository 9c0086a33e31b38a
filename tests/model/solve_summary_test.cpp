// The JSON solve summary: parsed back with cJSON, the value texts by return code, the file
// name, numbers independent of the host's locale, and only top-level contexts writing.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/memory.h"
#include "context/timers.h"
#include "model/solve_summary.h"
#include "model_fixture.h"

namespace {

// A file that cannot be opened gives an empty string, which entries() then reports as a parse
// failure.
std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test gets its own temporary directory, so output names can repeat between tests without
// clashing.
class SolveSummary : public ModelTest {
 protected:
  std::string dir;
  void SetUp() override {
    ModelTest::SetUp();
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/qb_summary_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    ModelTest::TearDown();
    std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
  }
  std::string path(const char *base) { return dir + "/" + base; }
  // Runs the summary writer as QB_solve does after a continuous solve.
  void finish(int rc, int goal, double obj, int convex, int presolved) {
    // The writer leaves jsonRoot null, so a fresh tree is made here and finish() can be called
    // repeatedly on one context.
    kc->jsonRoot = cJSON_CreateObject();
    startTimer(kc->timerRecord, QBX_TIMER_SOLVE);
    kc->returnCode = rc;
    kc->objGoal = goal;
    kc->objValue = obj;
    kc->problemIsConvex = convex;
    kc->presolveAnalysed = presolved;
    writeSolveSummaryJson(kc);
    EXPECT_EQ(kc->jsonRoot, nullptr);
  }
};

// Keys in order, each with a string Value, and a numeric Time.
std::vector<std::pair<std::string, std::string>> entries(const std::string &text) {
  // Keys keep file order because cJSON links an object's children in the order parsed. A Value
  // that is not a string, or is absent, comes back as "<number>". The checks are EXPECT because
  // gtest's ASSERT macros need a void function.
  std::vector<std::pair<std::string, std::string>> out;
  cJSON *root = cJSON_Parse(text.c_str());
  EXPECT_NE(root, nullptr) << text;
  if (root == nullptr) return out;
  for (cJSON *e = root->child; e != nullptr; e = e->next) {
    cJSON *v = cJSON_GetObjectItemCaseSensitive(e, "Value");
    cJSON *t = cJSON_GetObjectItemCaseSensitive(e, "Time");
    EXPECT_TRUE(cJSON_IsNumber(t)) << e->string;
    // A missing Time counts as -1, so the check fails instead of dereferencing null.
    EXPECT_GE(t != nullptr ? t->valuedouble : -1, 0.0);
    EXPECT_EQ(e->child, v) << "Value comes first";
    out.emplace_back(e->string, cJSON_IsString(v) ? v->valuestring : "<number>");
  }
  cJSON_Delete(root);
  return out;
}

}  // namespace

TEST_F(SolveSummary, ContinuousEntriesByReturnCode) {
  struct Case {
    int rc, goal, convex, presolved;
    const char *solution, *bound;
  };
  // With no proven bound the text is -inf for goal 0 and +inf for goal 1. A convex problem with
  // code 0 has the solution value as its bound, but with -101 it does not. For -200 the solution
  // is the opposite infinity, and the bound equals it when the problem is convex or presolved is
  // 0. Code -503 leaves both texts empty.
  const Case cases[] = {
      {0, 0, 0, 1, "1.250000e+00", "-inf"},
      {0, 1, 0, 1, "1.250000e+00", "+inf"},
      {0, 0, 1, 1, "1.250000e+00", "1.250000e+00"},
      {-101, 0, 1, 1, "1.250000e+00", "-inf"},
      {-401, 1, 0, 1, "1.250000e+00", "+inf"},
      {-200, 1, 0, 1, "-inf", "+inf"},
      {-200, 0, 0, 0, "+inf", "+inf"},
      {-200, 1, 1, 1, "-inf", "-inf"},
      {-204, 0, 0, 1, "+inf", "-inf"},
      {-411, 1, 0, 1, "-inf", "+inf"},
      {-503, 0, 0, 1, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rc);
    // All rows write the same stats.json, so a file left over from the row before would show up as
    // wrong values.
    setOwnedString(kc, &kc->out_csvname, path("stats").c_str());
    finish(c.rc, c.goal, 1.25, c.convex, c.presolved);
    auto e = entries(readFile(path("stats.json")));
    // Fatal, because the lines below index four elements.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0], std::make_pair(std::string("Solution1"), std::string(c.solution)));
    EXPECT_EQ(e[1], std::make_pair(std::string("Bound1"), std::string(c.bound)));
    EXPECT_EQ(e[2], std::make_pair(std::string("Solution"), std::string(c.solution)));
    EXPECT_EQ(e[3], std::make_pair(std::string("Bound"), std::string(c.bound)));
  }
}

TEST_F(SolveSummary, DefaultNameInTheCurrentDirectoryAndOutdirIgnored) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // If outdir were honoured, the write would fail and the read below would find nothing.
  setOwnedString(kc, &kc->outdir, "/nonexistent");
  finish(0, 0, 2.0, 0, 1);
  // The name is relative, so it must be read before changing back.
  std::string text = readFile("quembra_solve.json");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(entries(text).size(), 4u);
}

TEST_F(SolveSummary, NumbersDoNotFollowTheHostLocale) {
  const char *prev = setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the returned string.
  std::string saved = prev != nullptr ? prev : "C";
  if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && setlocale(LC_ALL, "de_DE.utf8") == nullptr)
    GTEST_SKIP() << "no German locale installed";
  char probe[32];
  snprintf(probe, sizeof probe, "%g", 0.5);
  setOwnedString(kc, &kc->out_csvname, path("de").c_str());
  finish(0, 0, 0.5, 0, 1);
  // Restored before any fatal check, so a failure cannot leave the German locale set for later
  // tests.
  setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(std::string(probe), "0,5");  // the locale is really in force
  std::string text = readFile(path("de.json"));
  auto e = entries(text);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].second, "5.000000e-01");
}

TEST_F(SolveSummary, MixedIntegerHistoryThenFinalEntries) {
  setOwnedString(kc, &kc->out_csvname, path("mip").c_str());
  kc->jsonRoot = cJSON_CreateObject();
  kc->isMipProblem = 1;
  kc->objGoal = 0;
  // The recorded values are 9, 8 and 7, so Solution2 must read 8.
  for (int k = 1; k <= 3; ++k) addSolveSummaryHistory(kc, "Solution", k, 10.0 - k);
  kc->mipIncumbentObj = 7.0;
  kc->returnCode = 0;
  // The final entries must be added before the write, which releases the tree.
  addSolveSummaryMipFinal(kc);
  writeSolveSummaryJson(kc);
  std::string text = readFile(path("mip.json"));
  auto e = entries(text);
  // Three history entries plus the final Solution and Bound.
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].first, "Solution1");
  EXPECT_EQ(e[0].second, "<number>");
  EXPECT_EQ(e[2].first, "Solution3");
  EXPECT_EQ(e[3], std::make_pair(std::string("Solution"), std::string("7.000000e+00")));
  EXPECT_EQ(e[4], std::make_pair(std::string("Bound"), std::string("-inf")));
  // Parsed again because entries() drops numeric values.
  cJSON *root = cJSON_Parse(text.c_str());
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "Solution2"), "Value")->valuedouble, 8.0);
  cJSON_Delete(root);
}

TEST_F(SolveSummary, ChildContextsWriteNothing) {
  QBX_context *child = newSubContext(nullptr, nullptr, QBX_SUBSOLVE_MULTISTART);
  ASSERT_NE(child, nullptr);
  // A name in the temporary directory lets the test detect an unwanted file.
  setOwnedString(child, &child->out_csvname, path("child").c_str());
  child->jsonRoot = cJSON_CreateObject();
  writeSolveSummaryJson(child);
  // The tree is released even though nothing is written.
  EXPECT_EQ(child->jsonRoot, nullptr);
  EXPECT_EQ(access(path("child.json").c_str(), F_OK), -1);
  QBX_free(&child);
}

TEST_F(SolveSummary, AnUnwritableFileLeavesAWarningAndReleasesTheTree) {
  // The parent directories do not exist, so the file cannot be created; finish() still checks that
  // the tree is gone.
  setOwnedString(kc, &kc->out_csvname, (dir + "/missing/dir/x").c_str());
  finish(0, 0, 1.0, 0, 1);
  EXPECT_NE(take().find("WARNING: Quembra could not write the solve summary"), std::string::npos);
}
