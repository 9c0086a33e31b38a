// Every input of the MPS reader's fuzz corpus (seeds and what fuzzing added) is fed to the
// reader: each must end in one of the reader's results, and a model read must write and read
// back as the same model.
#include <string>
#include <vector>

#include "model/model_fixture.h"
#include "model/mps_support.h"
#include "support/corpus_files.h"

namespace {

TEST(MpsCorpusReplay, EveryCorpusInputEndsInAResult) {
  const std::vector<std::string> files = fuzzCorpusFiles("corpus");
  ASSERT_FALSE(files.empty());
  int accepted = 0;
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    QBX_set_int_param(kc, 1015, 0);
    int rc = QB_load_mps_file(kc, f.c_str());
    EXPECT_TRUE(rc == 0 || rc == 16 || rc == 32 || rc == QB_RC_NO_MEMORY) << rc;
    if (rc == 0) {
      ++accepted;
      ModelPicture first = pictureOf(kc), second;
      ASSERT_EQ(QB_write_mps_file(kc, "replay.mps"), 0);
      QBX_context *again = nullptr;
      ASSERT_EQ(QB_new(&again), 0);
      QBX_set_int_param(again, 1015, 0);
      ASSERT_EQ(QB_load_mps_file(again, "replay.mps"), 0);
      second = pictureOf(again);
      EXPECT_TRUE(first == second) << first.diff(second);
      QB_free(&again);
      remove("replay.mps");
    }
    QB_free(&kc);
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace
