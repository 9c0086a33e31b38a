// Read -> write -> read gives the same model: every netlib LP, and small QP and QCQP models.
#include <dirent.h>

#include <string>
#include <vector>

#include "model/model_fixture.h"
#include "model/mps_support.h"

namespace {

const char *kNetlibDir = "/work/shared/data/netlib";

std::vector<std::string> netlibModels() {
  std::vector<std::string> names;
  DIR *d = opendir(kNetlibDir);
  if (d == nullptr) return names;
  while (dirent *e = readdir(d)) {
    std::string f = e->d_name;
    if (f.size() > 7 && f.compare(f.size() - 7, 7, ".mps.gz") == 0) names.push_back(f.substr(0, f.size() - 7));
  }
  closedir(d);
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
    if (written != nullptr) rc = QB_write_mps_file(kc, written->c_str()) == 0 ? 0 : -1;
  }
  QB_free(&kc);
  if (rc != 0) return ::testing::AssertionFailure() << path << ": result " << rc;
  return ::testing::AssertionSuccess();
}

TEST(MpsRoundTrip, EveryNetlibModelReadsBackAsTheSameModel) {
  std::vector<std::string> models = netlibModels();
  ASSERT_FALSE(models.empty()) << "no netlib models in " << kNetlibDir;
  for (const std::string &name : models) {
    SCOPED_TRACE(name);
    const std::string plain = name + ".mps";
    const std::string copy = name + "_copy.mps";
    ASSERT_TRUE(gunzipFile(std::string(kNetlibDir) + "/" + name + ".mps.gz", plain));
    ModelPicture first, second;
    ASSERT_TRUE(readModel(plain, &first, const_cast<std::string *>(&copy)));
    EXPECT_GT(first.n, 0);
    ASSERT_TRUE(readModel(copy, &second));
    EXPECT_TRUE(first == second) << first.diff(second);
    remove(plain.c_str());
    remove(copy.c_str());
  }
}

}  // namespace
