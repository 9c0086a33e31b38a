// Option and Tuner files that cannot be read to their end (a directory, a stream that fails
// part-way, no name) are refused with -505 and change nothing.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "context/options_files.h"
#include "context/tuner_file.h"
#include "options_test_support.h"

namespace {

// A stream that yields `text` and then fails with EIO.
struct FailingSource {
  std::string text;
  // Bytes handed out so far. It carries over between reads, so the error comes only after the
  // whole text has been delivered.
  size_t pos = 0;
};

ssize_t failingRead(void *cookie, char *buf, size_t size) {
  auto *src = static_cast<FailingSource *>(cookie);
  // The end check comes before the copy, so the read that delivers the last bytes still succeeds
  // and the next one fails. An empty text fails on the first read.
  if (src->pos >= src->text.size()) {
    errno = EIO;
    return -1;
  }
  size_t n = std::min(size, src->text.size() - src->pos);
  memcpy(buf, src->text.data() + src->pos, n);
  src->pos += n;
  return static_cast<ssize_t>(n);
}

FILE *failingStream(FailingSource *src) {
  // With no close function, fclose releases the stream but leaves the FailingSource alone; the
  // source must outlive the stream.
  cookie_io_functions_t io = {failingRead, nullptr, nullptr, nullptr};
  return fopencookie(src, "r", io);
}

std::string writeTemp(const std::string &text) {
  // mkstemp overwrites the X characters in place, so the template must be a writable array. The
  // caller unlinks the file.
  char name[] = "/tmp/qb_opts_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  return name;
}

}  // namespace

TEST(UnreadableOptionFiles, ADirectoryIsRefusedAndChangesNothing) {
  CapturedContext c;
  // On Linux, opening a directory for reading with fopen succeeds and only the read fails, so
  // testing the open alone would let this case through.
  EXPECT_EQ(QB_load_param_file(c.ctx, "/tmp"), -505);
  EXPECT_EQ(c.take(), "ERROR: Quembra could not open file '/tmp' for input.\n");
  EXPECT_EQ(c.ctx->returnCode, -505);

  EXPECT_EQ(QB_load_tuner_file(c.ctx, "/tmp"), -505);
  EXPECT_EQ(c.take(), "WARNING: Quembra could not open file '/tmp' for input.\n");
  EXPECT_EQ(c.ctx->tuner_optionsfile, nullptr);
  EXPECT_EQ(c.ctx->tunerSet, nullptr);
  // The Tuner refusal is a warning: it leaves the error state unset and stores neither the name
  // nor a test set.
  EXPECT_EQ(c.ctx->errorFlag, 0);
}

TEST(UnreadableOptionFiles, ANullNameIsRefusedNamingIt) {
  CapturedContext c;
  EXPECT_EQ(QB_load_param_file(c.ctx, nullptr), -505);
  EXPECT_EQ(c.take(), "ERROR: Quembra could not open file '(null)' for input.\n");
  EXPECT_EQ(QB_load_tuner_file(c.ctx, nullptr), -505);
  EXPECT_EQ(c.take(), "WARNING: Quembra could not open file '(null)' for input.\n");
  EXPECT_EQ(c.ctx->tuner_optionsfile, nullptr);
}

TEST(UnreadableOptionFiles, AReadErrorPartWayAppliesNoLine) {
  CapturedContext c;
  // Both lines are complete and arrive before the error, so maxit still at 0 and outlev still at 2
  // show that no line is applied until the whole stream has been read.
  FailingSource src{"maxit 5\noutlev 4\n"};
  FILE *f = failingStream(&src);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(loadParamFileStream(c.ctx, f, "opts.txt"), -505);
  // The loader leaves the stream open after a refusal, so closing it stays with the caller.
  fclose(f);
  EXPECT_EQ(c.ctx->maxit, 0);
  EXPECT_EQ(c.ctx->outlev, 2);
  EXPECT_EQ(c.take(), "ERROR: Quembra could not open file 'opts.txt' for input.\n");

  FailingSource src2{"maxit 5\n"};
  f = failingStream(&src2);
  EXPECT_EQ(QBX_load_param_filep(c.ctx, f, 0, nullptr), -505);
  fclose(f);
  EXPECT_EQ(c.ctx->maxit, 0);
}

TEST(UnreadableOptionFiles, ATunerReadErrorKeepsTheEarlierTestSet) {
  CapturedContext c;
  std::string good = writeTemp("bar_murule 1 2 3\n");
  ASSERT_EQ(QB_load_tuner_file(c.ctx, good.c_str()), 0);
  ASSERT_NE(c.ctx->tunerSet, nullptr);
  ASSERT_EQ(c.ctx->tunerSet->numEntries, 1);
  ASSERT_STREQ(c.ctx->tuner_optionsfile, good.c_str());
  // Drops the text of the good load, so the later comparison sees the failed load's message alone.
  c.take();

  // Two options with two values each: applying them would change both numEntries (1) and
  // numCombinations (3) of the earlier set.
  FailingSource src{"linesearch 1 2\nbar_switchobj 0 1\n"};
  FILE *f = failingStream(&src);
  EXPECT_EQ(loadTunerFileStream(c.ctx, f, "tuner.opt"), -505);
  fclose(f);
  EXPECT_EQ(c.ctx->tunerSet->numEntries, 1);
  EXPECT_STREQ(c.ctx->tunerSet->entries[0].name, "bar_murule");
  EXPECT_EQ(c.ctx->tunerSet->numCombinations, 3);
  EXPECT_STREQ(c.ctx->tuner_optionsfile, good.c_str());
  EXPECT_EQ(c.take(), "WARNING: Quembra could not open file 'tuner.opt' for input.\n");
  unlink(good.c_str());
}

TEST(UnreadableOptionFiles, ReadableFilesStillWorkIncludingEmptyOnes) {
  CapturedContext c;
  std::string empty = writeTemp("");
  EXPECT_EQ(QB_load_param_file(c.ctx, empty.c_str()), 0);
  std::string opts = writeTemp("maxit 9\n# comment\noutlev 3");  // last line without newline
  EXPECT_EQ(QB_load_param_file(c.ctx, opts.c_str()), 0);
  EXPECT_EQ(c.ctx->maxit, 9);
  EXPECT_EQ(c.ctx->outlev, 3);
  unlink(empty.c_str());
  unlink(opts.c_str());
}
