// The multistart repository: the points it keeps and the file it rewrites.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "context/context.h"
#include "parallel/ms_fixture.h"
#include "parallel/ms_repository.h"

using mstest::readFile;

namespace {

// Values of the lines "<key> = <value>" of the file, in file order.
std::vector<double> valuesOf(const std::string &text, const std::string &key) {
  std::vector<double> values;
  // The leading newline ties the key to the start of a line and the " = " ends it, so "obj" does
  // not match "objGoal = MINIMIZE". A key on the very first line of the text would not be found.
  const std::string head = "\n" + key + " = ";
  for (size_t pos = text.find(head); pos != std::string::npos; pos = text.find(head, pos + 1))
    values.push_back(strtod(text.c_str() + pos + head.size(), nullptr));
  return values;
}

class RepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's of dir_ in place, so it has to run before dir_ is passed on as
    // outdir or used by path().
    ASSERT_NE(mkdtemp(dir_), nullptr);
    ASSERT_EQ(QB_new(&kc_), 0);
    QB_set_char_param_by_name(kc_, "outdir", dir_);
    QB_set_int_param_by_name(kc_, "outlev", 0);
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the log goes first. Where no log was written,
    // remove just fails and its result is ignored.
    remove(path().c_str());
    rmdir(dir_);
    QB_free(&kc_);
  }
  std::string path() const { return std::string(dir_) + "/quembra_mspoints.log"; }
  // Offers a point of two variables and one constraint (three multipliers).
  void offer(MS_repository *r, double obj, double x0, int solve, double feas = 1e-9, double x1 = 0.0) {
    // Three multipliers: one for the constraint and two for the variables.
    const double x[2] = {x0, x1}, lambda[3] = {0.1, 0.2, 0.3};
    msRepositoryAdd(r, kc_, x, lambda, 0, solve, obj, feas, feas, 1e-8, 1e-8);
  }
  char dir_[32] = "/tmp/qb_ms_repo_XXXXXX";
  QBX_context *kc_ = nullptr;
};

TEST_F(RepositoryTest, KeepsTheBestPointsAndListsThemBestFirst) {
  MS_repository *r = msRepositoryNew(kc_, 3, 1, 0, 2, 1, 3, 1e-6);
  ASSERT_NE(r, nullptr);
  // Made empty: the three header lines only.
  std::string text = readFile(path());
  EXPECT_EQ(text.rfind("// Quembra ", 0), 0u);
  EXPECT_NE(text.find(" Multi-start Repository for feasible points.\n"
                      "// Each point contains information about the problem and the point.\n"
                      "// Points are sorted by objective value, from best to worst.\n\n"),
            std::string::npos);
  EXPECT_EQ(valuesOf(text, "obj").size(), 0u);
  // Objectives 5, 4, 3, 2, 1 arrive worst first, with x0 = 0, 10, 20, 30, 40. With room for three,
  // the fourth and fifth offers must push out 5 and 4, leaving solves 5, 4, 3.
  for (int k = 0; k < 5; ++k) offer(r, 5.0 - k, 10.0 * k, k + 1);
  text = readFile(path());
  EXPECT_EQ(valuesOf(text, "obj"), (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(valuesOf(text, "localSolveNumber"), (std::vector<double>{5.0, 4.0, 3.0}));
  EXPECT_EQ(valuesOf(text, "x[0]"), (std::vector<double>{40.0, 30.0, 20.0}));
  // One lambda[2] for each of the three kept points, and no index past the three multipliers.
  EXPECT_EQ(valuesOf(text, "lambda[2]").size(), 3u);
  EXPECT_EQ(valuesOf(text, "lambda[3]").size(), 0u);
  EXPECT_NE(text.find("numVars = 2\nnumCons = 1\nobjGoal = MINIMIZE\n"), std::string::npos);
  msRepositoryFree(r);
}

TEST_F(RepositoryTest, MaximisingKeepsTheLargestObjectives) {
  MS_repository *r = msRepositoryNew(kc_, 2, 1, 1, 2, 1, 3, 1e-6);
  ASSERT_NE(r, nullptr);
  // Objectives rise from 1 to 4 with room for two, so keeping the smallest would leave 1 and 2
  // instead.
  for (int k = 0; k < 4; ++k) offer(r, 1.0 + k, 10.0 * k, k + 1);
  EXPECT_EQ(valuesOf(readFile(path()), "obj"), (std::vector<double>{4.0, 3.0}));
  msRepositoryFree(r);
}

TEST_F(RepositoryTest, DuplicatesAreJudgedByTheTolerance) {
  const struct {
    double tolerance, step;  // second point: x0 moved by step (times max(1, |x0|) = 1 here)
    int stored;
  } cases[] = {{0.0, 0.0, 1}, {0.0, 1e-15, 2}, {1e-6, 5e-7, 1}, {1e-6, 2e-6, 2}};
  // With tolerance 0 only an identical point is a duplicate: 0.25 + 1e-15 is still a different
  // double, so both stay. With 1e-6, a step of 5e-7 is dropped and one of 2e-6 is stored.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.step);
    MS_repository *r = msRepositoryNew(kc_, 4, 1, 0, 2, 1, 3, c.tolerance);
    ASSERT_NE(r, nullptr);
    offer(r, 1.0, 0.25, 1);
    offer(r, 1.0, 0.25 + c.step, 2);
    EXPECT_EQ(r->count, c.stored);
    EXPECT_EQ(static_cast<int>(valuesOf(readFile(path()), "obj").size()), c.stored);
    msRepositoryFree(r);
  }
}

TEST_F(RepositoryTest, EqualObjectivesListTheSmallerFeasibilityErrorFirst) {
  MS_repository *r = msRepositoryNew(kc_, 3, 1, 0, 2, 1, 3, 0.0);
  ASSERT_NE(r, nullptr);
  // Solves 1 and 2 tie at 2.0, so 1e-7 goes ahead of 1e-4. Solve 3 has the largest error but leads
  // with objective 1.0, as feasibility only breaks ties.
  offer(r, 2.0, 1.0, 1, 1e-4);
  offer(r, 2.0, 2.0, 2, 1e-7);
  offer(r, 1.0, 3.0, 3, 1e-3);
  EXPECT_EQ(valuesOf(readFile(path()), "localSolveNumber"), (std::vector<double>{3.0, 2.0, 1.0}));
  msRepositoryFree(r);
}

TEST_F(RepositoryTest, NothingIsKeptOrWrittenWithoutCapacityAndBadSizesAreRefused) {
  MS_repository *r = msRepositoryNew(kc_, 0, 1, 0, 2, 1, 3, 1e-6);
  ASSERT_NE(r, nullptr);
  offer(r, 1.0, 1.0, 1);
  EXPECT_EQ(r->count, 0);
  // Not even the header lines are there.
  EXPECT_EQ(readFile(path()), "");
  msRepositoryFree(r);
  // Unlike a capacity of zero, a negative capacity is refused, as are zero variables and a
  // negative constraint count.
  EXPECT_EQ(msRepositoryNew(kc_, -1, 1, 0, 2, 1, 3, 0.0), nullptr);
  EXPECT_EQ(msRepositoryNew(kc_, 2, 1, 0, 0, 1, 1, 0.0), nullptr);
  EXPECT_EQ(msRepositoryNew(kc_, 2, 1, 0, 2, -1, 2, 0.0), nullptr);
  msRepositoryFree(nullptr);
}

}  // namespace
