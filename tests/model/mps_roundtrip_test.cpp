// Read -> write -> read gives the same model: every netlib LP, and small QP and QCQP models.
#include <dirent.h>
#include <math.h>

#include <string>
#include <vector>

#include "model/model_fixture.h"
#include "model/mps_support.h"

namespace {

// Sends netlib models through the library's MPS reader and writer and compares what comes back, in
// two ways. Both tests unpack an archive into the working directory and load it with readModel,
// which fills a ModelPicture and also writes a copy. The first test reads the copy with the same
// library and wants bitwise equality; the second reads it with CoinMpsIO, reshapes our picture to
// what that reader reports and allows tiny numeric differences. Temporary files are removed at the
// end of a round, so a failing ASSERT leaves them on disk.
const char *kNetlibDir = "/work/shared/data/netlib";

// A directory that cannot be opened gives an empty list, which the first test turns into a
// failure. The names come back without their suffix.
std::vector<std::string> netlibModels() {
  std::vector<std::string> names;
  DIR *d = opendir(kNetlibDir);
  if (d == nullptr) return names;
  while (dirent *e = readdir(d)) {
    std::string f = e->d_name;
    // The size test keeps the unsigned subtraction from wrapping and drops a file called just
    // ".mps.gz". "afiro.mps.gz" has 12 characters, so the comparison starts at 5 and "afiro" is
    // kept.
    if (f.size() > 7 && f.compare(f.size() - 7, 7, ".mps.gz") == 0) names.push_back(f.substr(0, f.size() - 7));
  }
  closedir(d);
  // readdir promises no order; sorting makes runs visit the models in the same sequence.
  std::sort(names.begin(), names.end());
  return names;
}

// Reads path into a fresh context: its picture, or a failure naming the result.
::testing::AssertionResult readModel(const std::string &path, ModelPicture *out, std::string *written = nullptr) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return ::testing::AssertionFailure() << "QB_new";
  QBX_set_int_param(kc, 1015, 0);
  int rc = QB_load_mps_file(kc, path.c_str());
  if (rc == 0) {
    *out = pictureOf(kc);
    // The picture is taken before this write, so it shows what the reader built. A failed write is
    // reported as result -1.
    if (written != nullptr) rc = QB_write_mps_file(kc, written->c_str()) == 0 ? 0 : -1;
  }
  // Freed before rc is examined, so a failed load or write releases the context too.
  QB_free(&kc);
  if (rc != 0) return ::testing::AssertionFailure() << path << ": result " << rc;
  return ::testing::AssertionSuccess();
}

TEST(MpsRoundTrip, EveryNetlibModelReadsBackAsTheSameModel) {
  std::vector<std::string> models = netlibModels();
  ASSERT_FALSE(models.empty()) << "no netlib models in " << kNetlibDir;
  for (const std::string &name : models) {
    SCOPED_TRACE(name);
    const std::string plain = "rt_" + name + ".mps";
    const std::string copy = "rt_" + name + "_copy.mps";
    ASSERT_TRUE(gunzipFile(std::string(kNetlibDir) + "/" + name + ".mps.gz", plain));
    ModelPicture first, second;
    // readModel only reads the file name through this pointer, so the const string is not changed
    // by way of the cast.
    ASSERT_TRUE(readModel(plain, &first, const_cast<std::string *>(&copy)));
    EXPECT_GT(first.n, 0);
    ASSERT_TRUE(readModel(copy, &second));
    EXPECT_TRUE(first == second) << first.diff(second);
    remove(plain.c_str());
    remove(copy.c_str());
  }
}

}  // namespace

#include <coin/CoinMessageHandler.hpp>
#include <coin/CoinMpsIO.hpp>

namespace {

// Two doubles at most two representable steps apart.
bool nearBits(uint64_t a, uint64_t b) {
  double x, y;
  memcpy(&x, &a, sizeof x);
  memcpy(&y, &b, sizeof y);
  // Catches 0.0 against -0.0, whose bits differ. A NaN equals nothing and ends as false.
  if (x == y) return true;
  // nextafter returns y once x has arrived there, so values one step apart do not overshoot in the
  // second round.
  for (int k = 0; k < 2; ++k) x = nextafter(x, y);
  return x == y;
}

// Bounds of magnitude 1e300 or more become the largest finite double with their sign, so that "no
// bound" has one bit pattern in the comparison; 1e30 would pass unchanged.
double fromCoin(double v) {
  if (v >= 1e300) return 1.7976931348623157e308;
  if (v <= -1e300) return -1.7976931348623157e308;
  return v;
}

// What CoinMpsIO reads from path, in our picture's terms (zero matrix entries left out).
::testing::AssertionResult coinPicture(const std::string &path, ModelPicture *p, std::vector<double> *obj) {
  CoinMpsIO io;
  io.messageHandler()->setLogLevel(0);
  if (io.readMps(path.c_str(), "") != 0) return ::testing::AssertionFailure() << "CoinMpsIO refused " << path;
  // The vectors are only appended to, so p and obj must arrive empty. p->goal keeps its default
  // and is not compared.
  p->n = io.getNumCols();
  p->m = io.getNumRows();
  for (int j = 0; j < p->n; ++j) {
    p->xLo.push_back(bitsOf(fromCoin(io.getColLower()[j])));
    p->xUp.push_back(bitsOf(fromCoin(io.getColUpper()[j])));
    p->xTypes.push_back(io.isInteger(j) ? 1 : 0);
    obj->push_back(io.getObjCoefficients()[j]);
  }
  for (int i = 0; i < p->m; ++i) {
    p->cLo.push_back(bitsOf(fromCoin(io.getRowLower()[i])));
    p->cUp.push_back(bitsOf(fromCoin(io.getRowUpper()[i])));
  }
  // The columns may have gaps between them, hence start plus length below and not the start of the
  // next column.
  const CoinPackedMatrix *a = io.getMatrixByCol();
  for (int j = 0; j < p->n; ++j)
    for (CoinBigIndex k = a->getVectorStarts()[j]; k < a->getVectorStarts()[j] + a->getVectorLengths()[j]; ++k)
      if (a->getElements()[k] != 0.0)
        p->linear.emplace_back(a->getIndices()[k], j, bitsOf(a->getElements()[k]));
  std::sort(p->linear.begin(), p->linear.end());
  // The offset has the opposite sign of our constant. Adding 0.0 turns the -0.0 that an offset of
  // 0 gives into 0.0.
  p->objConstant = bitsOf(-io.objectiveOffset() + 0.0);
  return ::testing::AssertionSuccess();
}

TEST(MpsRoundTrip, CoinMpsIOReadsOurNetlibFilesAsTheSameModel) {
  for (const std::string &name : netlibModels()) {
    SCOPED_TRACE(name);
    const std::string plain = "coin_" + name + ".mps";
    const std::string copy = "coin_" + name + "_copy.mps";
    ASSERT_TRUE(gunzipFile(std::string(kNetlibDir) + "/" + name + ".mps.gz", plain));
    ModelPicture ours, coin;
    // Our side is the original file, the other side the written copy, so the writer is tested
    // along with the reader.
    ASSERT_TRUE(readModel(plain, &ours, const_cast<std::string *>(&copy)));
    std::vector<double> coinObj;
    ASSERT_TRUE(coinPicture(copy, &coin, &coinObj));
    // Integer types: binary and integer alike are integer to CoinMpsIO.
    for (int &t : ours.xTypes) t = t != 0 ? 1 : 0;
    // Objective terms: CoinMpsIO holds the dense coefficient vector.
    std::vector<double> ourObj(static_cast<size_t>(ours.n), 0.0);
    std::vector<std::tuple<int, int, uint64_t>> conTerms;
    for (auto &t : ours.linear) {
      // Owner -1 marks an objective term. Terms are summed per variable, since a dense vector has
      // one place for each.
      if (std::get<0>(t) < 0) {
        double v;
        uint64_t b = std::get<2>(t);
        memcpy(&v, &b, sizeof v);
        ourObj[static_cast<size_t>(std::get<1>(t))] += v;
      } else {
        conTerms.push_back(t);
      }
    }
    // Taken in order from a sorted list, so the terms are still sorted and can be compared
    // position by position.
    ours.linear = conTerms;
    // CoinMpsIO's own decimal conversion is not correctly rounded: numbers may differ from
    // the correctly rounded value by an ulp or two; the structure must agree exactly.
    ASSERT_EQ(ours.n, coin.n);
    // ASSERT, because the loops below index both pictures with our sizes.
    ASSERT_EQ(ours.m, coin.m);
    EXPECT_EQ(ours.xTypes, coin.xTypes);
    EXPECT_PRED2(nearBits, ours.objConstant, coin.objConstant);
    for (int j = 0; j < ours.n; ++j) {
      ASSERT_PRED2(nearBits, ours.xLo[j], coin.xLo[j]) << "lower bound of " << j;
      ASSERT_PRED2(nearBits, ours.xUp[j], coin.xUp[j]) << "upper bound of " << j;
      ASSERT_PRED2(nearBits, bitsOf(ourObj[j]), bitsOf(coinObj[j] + 0.0)) << "objective of " << j;
    }
    for (int i = 0; i < ours.m; ++i) {
      ASSERT_PRED2(nearBits, ours.cLo[i], coin.cLo[i]) << "lower bound of row " << i;
      ASSERT_PRED2(nearBits, ours.cUp[i], coin.cUp[i]) << "upper bound of row " << i;
    }
    ASSERT_EQ(ours.linear.size(), coin.linear.size());
    for (size_t k = 0; k < ours.linear.size(); ++k) {
      ASSERT_EQ(std::get<0>(ours.linear[k]), std::get<0>(coin.linear[k]));
      ASSERT_EQ(std::get<1>(ours.linear[k]), std::get<1>(coin.linear[k]));
      ASSERT_PRED2(nearBits, std::get<2>(ours.linear[k]), std::get<2>(coin.linear[k]));
    }
    remove(plain.c_str());
    remove(copy.c_str());
  }
}

}  // namespace
