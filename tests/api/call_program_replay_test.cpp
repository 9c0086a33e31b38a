// Every input of the call-program fuzz corpus (seeds and the cases fuzzing found) runs as a
// program of C-interface calls: each must end without a finding of the program's checks, and
// under the sanitizers without a fault or a leak.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/call_program.h"
#include "support/corpus_files.h"

namespace {

TEST(CallProgramReplay, EveryCorpusProgramEndsCleanly) {
  const std::vector<std::string> files = fuzzCorpusFiles("call_corpus");
  ASSERT_FALSE(files.empty());
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(callprog::runCallProgram(bytes.data(), bytes.size()), "");
  }
}

}  // namespace
