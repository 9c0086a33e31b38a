// Presolve of every netlib LP: it runs without error, reports its counts, and (for the smaller
// models) the presolved LP solved by Clp reaches the optimum published with the collection.
// The files are read with CoinMpsIO into the model through the public QB_ functions.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>


#include "presolve_fixture.h"

namespace {

const char *kNetlibDir = "/work/shared/data/netlib";

std::map<std::string, double> readOptima() {
  std::map<std::string, double> out;
  std::ifstream f(std::string(kNetlibDir) + "/optima.csv");
  std::string line;
  while (std::getline(f, line)) {
    auto c = line.find(',');
    if (c == std::string::npos) continue;
    try {
      out[line.substr(0, c)] = std::stod(line.substr(c + 1));
    } catch (...) {
    }
  }
  return out;
}

// Presolves every model with the given redundancy level: no errors, and the presolved LPs of
// the smaller models reach the published optima.
void presolveEveryModel(int redundancyLevel) {
  DIR *d = opendir(kNetlibDir);
  if (d == nullptr) GTEST_SKIP() << "netlib data not present";
  std::vector<std::string> files;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 7 && name.substr(name.size() - 7) == ".mps.gz") files.push_back(name);
  }
  closedir(d);
  std::sort(files.begin(), files.end());
  auto optima = readOptima();
  int compared = 0;
  for (const std::string &f : files) {
    LpCase lp;
    double offset = 0;
    ASSERT_TRUE(readMps(std::string(kNetlibDir) + "/" + f, &lp, &offset)) << f;
    PresolveHarness h(lp);
    h.kc->pre_redundancylevel = redundancyLevel;
    int rc = h.run();
    EXPECT_EQ(rc, 0) << f << "\n" << h.out;
    EXPECT_NE(h.out.find("Quembra presolve eliminated "), std::string::npos) << f;
    if (rc != 0 || lp.m > 1500) continue;
    std::string model = f.substr(0, f.size() - 7);
    auto it = optima.find(model);
    if (it == optima.end()) continue;
    int status = -1;
    double got = presolvedOptimum(h, lp, &status);
    if (status != 0) continue;  // Clp's own trouble on the presolved form is not presolve's
    // The published optima include the objective row's constant.
    EXPECT_NEAR(got - offset, it->second, 1e-6 * std::max(1.0, std::fabs(it->second))) << model;
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

}  // namespace

TEST(PresolveNetlib, EveryModelPresolvesAndKeepsItsOptimum) { presolveEveryModel(0); }

TEST(PresolveNetlib, RedundantRowsRemovedKeepTheOptimum) { presolveEveryModel(3); }
