// The branch-and-bound loop on the mixed-integer table (tests/problems/minlp_table.h): every
// entry reaches the optimum that enumeration of its integer variables gives, to 1e-6 relative,
// with the plain loop and with the default hooks (rounding at nodes, node cut rounds into cut
// pools) installed. Where the table records a published optimum, the enumeration agrees with it.
#include <gtest/gtest.h>

#include <math.h>

#include <map>
#include <string>
#include <vector>

#include "minlp/bb_table_run.h"

namespace qbtest {
namespace {

struct Oracle {
  bool found = false;
  double best = 0.0;
  std::vector<double> x;
};

const Oracle &oracleOf(const MinlpTableProblem &e) {
  static std::map<std::string, Oracle> cache;
  auto it = cache.find(e.name);
  if (it != cache.end()) return it->second;
  Oracle o;
  o.found = bbTableEnumerate(e, &o.best, &o.x);
  return cache[e.name] = o;
}

double relTol(double v) { return 1e-6 * fmax(1.0, fabs(v)); }

TEST(BbTable, TableHasTwentyEntriesOfSeveralFamilies) {
  const std::vector<MinlpTableProblem> &t = minlpTableProblems();
  EXPECT_GE(t.size(), 20u);
  std::map<std::string, int> families;
  for (const MinlpTableProblem &e : t) ++families[e.family];
  EXPECT_GE(families.size(), 10u);
}

TEST(BbTable, EnumerationAgreesWithPublishedOptima) {
  for (const MinlpTableProblem &e : minlpTableProblems()) {
    if (!e.hasPublished) continue;
    SCOPED_TRACE(e.name);
    const Oracle &o = oracleOf(e);
    ASSERT_TRUE(o.found);
    // Published figures carry four to six significant digits.
    EXPECT_NEAR(o.best, e.published, 1e-4 * fmax(1.0, fabs(e.published)));
  }
}

struct Config {
  const char *name;
  BbTableOptions options;
};

std::vector<Config> configs() {
  std::vector<Config> c(5);
  c[0].name = "plain loop";
  c[2].name = "depth first";
  c[2].options.selectRule = 1;
  c[3].name = "pseudo-costs";
  c[3].options.branchRule = 2;
  c[4].name = "strong branching";
  c[4].options.branchRule = 3;
  c[1].name = "default hooks with cut pools";
  c[1].options.defaultHooks = true;
  c[1].options.cutPools = true;
  c[1].options.options = [](QBX_context *ctx) {
    ctx->mip_rounding = 3;
    bbTableAllCutFamilies(ctx);
  };
  return c;
}

TEST(BbTable, EveryEntryReachesTheEnumeratedOptimum) {
  for (const Config &cfg : configs()) {
    for (const MinlpTableProblem &e : minlpTableProblems()) {
      SCOPED_TRACE(std::string(e.name) + " / " + cfg.name);
      const Oracle &o = oracleOf(e);
      ASSERT_TRUE(o.found);
      BbTableResult r;
      runBbOnTable(e, cfg.options, &r);
      ASSERT_EQ(r.setupRc, 0) << r.log;
      EXPECT_GT(r.rootIinf, 0);  // the root is branched: its relaxation must be fractional
      EXPECT_TRUE(r.rc == 0 || r.rc == -403) << r.rc << "\n" << r.log;
      ASSERT_TRUE(r.hasIncumbent);
      EXPECT_NEAR(r.obj, o.best, relTol(o.best));
      // The incumbent is integral and feasible, and its objective is the model's value there.
      for (size_t j = 0; j < e.types.size(); ++j) {
        if (e.types[j] != 0) {
          EXPECT_NEAR(r.x[j], nearbyint(r.x[j]), 1e-6) << j;
        }
      }
      std::vector<double> cv(e.cl.size() + 1);
      minlpTableConstraints(e, r.x.data(), cv.data());
      for (size_t i = 0; i < e.cl.size(); ++i) {
        EXPECT_GE(cv[i], e.cl[i] - 1e-6) << i;
        EXPECT_LE(cv[i], e.cu[i] + 1e-6) << i;
      }
      EXPECT_NEAR(minlpTableObjective(e, r.x.data()), r.obj, 1e-6 * fmax(1.0, fabs(r.obj)));
      printf("[ table ] %-40s %-30s optimum %14.8g nodes %d\n", e.name.c_str(), cfg.name, o.best, r.nodes);
    }
  }
}

}  // namespace
}  // namespace qbtest
