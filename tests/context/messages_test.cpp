// The message routine, the output directory and the files a context writes.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "gtest/gtest.h"
#include "scratch_dir.h"
#include "test_capture.h"

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so only
// comparisons with non-empty text prove that a file was written.
std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh directory per test, so parallel test processes never share files.
std::string freshDir() {
  // The name comes from the running test, so this must be called inside a test body: outside one,
  // current_test_info() is null.
  const auto *info = testing::UnitTest::GetInstance()->current_test_info();
  return scratchDir(std::string("msg_") + info->name());
}

}  // namespace

TEST(Messages, OutlevZeroPrintsNothingAnywhere) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  ctx->outlev = 0;
  printMessage(ctx, "invisible\n");
  EXPECT_EQ(out.text(), "");
  // Without the host's routine the screen is the destination left to check, so the same message is
  // tried again under a stdout capture.
  ctx->putsCallback = nullptr;
  testing::internal::CaptureStdout();
  printMessage(ctx, "invisible\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  QBX_free(&ctx);
}

// Threads of a parallel loop that report at once reach the host's output routine one message at
// a time: the routine (here a plain vector and string, not thread-safe) sees every message whole.
TEST(Messages, ThreadsReachTheOutputRoutineOneMessageAtATime) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  constexpr int kThreads = 8, kEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([ctx, t] {
      for (int k = 0; k < kEach; ++k) printMessage(ctx, "thread %d message %d\n", t, k);
    });
  // The vector and string may be read only after every writer has ended.
  for (std::thread &th : threads) th.join();
  // 8 threads x 400 messages make 3200 entries; two unguarded appends at once could lose one or
  // corrupt the vector.
  ASSERT_EQ(out.messages.size(), static_cast<size_t>(kThreads * kEach));
  size_t chars = 0;
  for (const std::string &m : out.messages) chars += m.size();
  EXPECT_EQ(out.buffer.size(), chars);
  QBX_free(&ctx);
}

TEST(Messages, LongMessageIsCutTo1024Characters) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  ctx->outmode = 2;  // an output routine takes precedence over outmode
  // 1500 characters exceed the limit by 476. The excess is dropped: it neither arrives as a second
  // message nor leaves a marker or newline at the cut.
  std::string longText(1500, 'x');
  testing::internal::CaptureStdout();
  printMessage(ctx, "%s", longText.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_EQ(out.messages[0], std::string(1024, 'x'));
  QBX_free(&ctx);
}

TEST(Messages, ModelModeUsesTheModelUserPointer) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  CapturedOutput other;
  // The output routine itself stays the same; in model mode only the user pointer handed to it
  // differs, so the text lands in the other capture.
  ctx->modelMode = 1;
  ctx->modelPutsUserPtr = &other;
  printMessage(ctx, "to the model pointer\n");
  EXPECT_EQ(other.text(), "to the model pointer\n");
  EXPECT_EQ(out.text(), "");
  QBX_free(&ctx);
}

TEST(Messages, OutmodeRoutesBetweenScreenAndLog) {
  std::string dir = freshDir();
  for (int mode = 0; mode <= 2; ++mode) {
    QBX_context *ctx = QBX_new();
    std::string name = "mode" + std::to_string(mode) + ".log";
    ASSERT_EQ(runProtected(ctx, [&] {
                // The directory gets its trailing slash by hand, as checkOutDir is not called
                // here. The string setters allocate and may jump, hence the protected call.
                setOwnedString(ctx, &ctx->outdir, (dir + "/").c_str());
                setOwnedString(ctx, &ctx->outname, name.c_str());
                return 0;
              }),
              0);
    ctx->outmode = mode;
    openLogFile(ctx);
    EXPECT_EQ(ctx->logFile != nullptr, mode != 0);
    testing::internal::CaptureStdout();
    printMessage(ctx, "line %d\n", mode);
    std::string screen = testing::internal::GetCapturedStdout();
    // The context is freed before its log is read, so that the file is closed and no text is still
    // buffered.
    QBX_free(&ctx);
    std::string expected = "line " + std::to_string(mode) + "\n";
    EXPECT_EQ(screen, mode == 1 ? "" : expected) << mode;
    if (mode != 0) {
      EXPECT_EQ(readFile(dir + "/" + name), expected) << mode;
    }
  }
}

TEST(Messages, ChildSharingTheParentsLogAppendsInsteadOfTruncating) {
  // A child gets its parent's outdir, outname and outmode; opening the same log must keep
  // what the parent wrote, and the parent's later lines must not overwrite the child's.
  std::string dir = freshDir();
  QBX_context *parent = QBX_new();
  QBX_context *child = newSubContext(nullptr, nullptr, QBX_SUBSOLVE_MULTISTART);
  ASSERT_NE(child, nullptr);
  // Both contexts get the same directory and name, so they open one file through two separate
  // streams.
  for (QBX_context *ctx : {parent, child}) {
    ASSERT_EQ(runProtected(ctx, [&] {
                setOwnedString(ctx, &ctx->outdir, (dir + "/").c_str());
                setOwnedString(ctx, &ctx->outname, "shared.log");
                return 0;
              }),
              0);
  }
  EXPECT_EQ(QBX_set_int_param(parent, 1016, 1), 0);
  printMessage(parent, "parent 1\n");
  // The child opens the log while the parent still has it open with a line in it; a truncating
  // open here would lose "parent 1".
  EXPECT_EQ(QBX_set_int_param(child, 1016, 1), 0);
  printMessage(child, "child 1\n");
  // A stream that kept its own offset would write this line at byte 9, just after "parent 1\n",
  // and so over the child's text.
  printMessage(parent, "parent 2\n");
  // The child goes first on purpose: if lines were held back until close, "child 1" would come
  // before both parent lines and the comparison would fail.
  QBX_free(&child);
  QBX_free(&parent);
  EXPECT_EQ(readFile(dir + "/shared.log"), "parent 1\nchild 1\nparent 2\n");

  // A top-level context without outappend still starts its log afresh.
  QBX_context *again = QBX_new();
  ASSERT_EQ(runProtected(again, [&] {
              setOwnedString(again, &again->outdir, (dir + "/").c_str());
              setOwnedString(again, &again->outname, "shared.log");
              return 0;
            }),
            0);
  EXPECT_EQ(QBX_set_int_param(again, 1016, 1), 0);
  printMessage(again, "fresh\n");
  QBX_free(&again);
  EXPECT_EQ(readFile(dir + "/shared.log"), "fresh\n");
}

TEST(Messages, UnopenableLogFallsBackToTheScreen) {
  QBX_context *ctx = QBX_new();
  ASSERT_EQ(runProtected(ctx, [&] {
              // The log name is left unset, so the messages expected below show the default one.
              setOwnedString(ctx, &ctx->outdir, "/nonexistent_dir_for_quembra/");
              return 0;
            }),
            0);
  ctx->outmode = 1;
  testing::internal::CaptureStderr();
  openLogFile(ctx);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Error opening /nonexistent_dir_for_quembra/quembra.log.\n"
            "WARNING: Could not open file quembra.log.\n"
            "         Output will be sent to the screen (outmode=0).\n");
  // The mode itself is reset, so later messages go to the screen instead of to a log that never
  // opened.
  EXPECT_EQ(ctx->outmode, 0);
  EXPECT_EQ(ctx->logFile, nullptr);
  QBX_free(&ctx);
}

// An existing directory ends with exactly one slash whether or not it was given with one. Both
// spellings of the current directory, and a missing directory, leave outdir null, but only the
// missing one warns.
TEST(Messages, CheckOutDirNormalises) {
  std::string dir = freshDir();
  struct Case {
    std::string value;
    const char *expected;  // null: unset afterwards
    const char *message;
  } cases[] = {
      {dir, nullptr, ""},
      {dir + "/", nullptr, ""},
      {".", nullptr, ""},
      {"./", nullptr, ""},
      {"no_such_dir_here", nullptr,
       "WARNING: Could not find outdir 'no_such_dir_here'.\n"
       "         Unix error = ENOENT (no such entry).\n"
       "         Output files will be in the current directory.\n"},
  };
  // The table holds bare pointers, so the expected text needs a named string that outlives the
  // loop; c_str() of a temporary would dangle.
  std::string withSlash = dir + "/";
  cases[0].expected = withSlash.c_str();
  cases[1].expected = withSlash.c_str();
  for (const Case &c : cases) {
    CapturedOutput out;
    QBX_context *ctx = out.newContext();
    ASSERT_EQ(runProtected(ctx, [&] {
                setOwnedString(ctx, &ctx->outdir, c.value.c_str());
                checkOutDir(ctx);
                return 0;
              }),
              0);
    if (c.expected == nullptr) {
      EXPECT_EQ(ctx->outdir, nullptr) << c.value;
    } else {
      EXPECT_STREQ(ctx->outdir, c.expected);
    }
    EXPECT_EQ(out.text(), c.message);
    QBX_free(&ctx);
  }
}

TEST(Messages, CheckOutDirOnAFileSaysNotADirectory) {
  std::string dir = freshDir();
  std::string file = dir + "/plain_file";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // check looks at it.
  std::ofstream(file) << "x";
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  runProtected(ctx, [&] {
    setOwnedString(ctx, &ctx->outdir, file.c_str());
    checkOutDir(ctx);
    return 0;
  });
  EXPECT_NE(out.text().find("         Unix error = ENOTDIR (not a directory).\n"), std::string::npos);
  EXPECT_EQ(ctx->outdir, nullptr);
  QBX_free(&ctx);
}

TEST(Messages, DebugFilesInAppendModeGetARuleLine) {
  std::string dir = freshDir();
  QBX_context *ctx = QBX_new();
  runProtected(ctx, [&] {
    setOwnedString(ctx, &ctx->outdir, (dir + "/").c_str());
    return 0;
  });
  std::string rule = "\n" + std::string(70, '=') + "\n";
  // The rule needs both append mode and a qdbg_ name: the second case lacks the first, the third
  // lacks the other. It is written even when the file is new, as here.
  struct Case {
    const char *name;
    int append;
    std::string expected;
  } cases[] = {
      {"qdbg_test.log", 1, rule + "body"},
      {"qdbg_write.log", 0, "body"},
      {"plain.log", 1, "body"},
  };
  for (const Case &c : cases) {
    FILE *f = openOutputFile(ctx, c.name, 0, c.append);
    ASSERT_NE(f, nullptr);
    fputs("body", f);
    // Closing flushes the text, which must be on disk before the file is read back.
    fclose(f);
    EXPECT_EQ(readFile(dir + "/" + c.name), c.expected) << c.name;
  }
  QBX_free(&ctx);
}

TEST(Messages, NewPointFileKeepsLatestOrAppendsAll) {
  std::string dir = freshDir();
  for (int mode = 1; mode <= 2; ++mode) {
    QBX_context *ctx = QBX_new();
    ctx->numVars = 2;
    ctx->numCons = 1;
    ASSERT_EQ(runProtected(ctx, [&] {
                // Each mode writes in its own subdirectory, so the appending mode does not start
                // from the file the first one left.
                std::string sub = dir + "/m" + std::to_string(mode) + "/";
                mkdir(sub.c_str(), 0755);
                setOwnedString(ctx, &ctx->outdir, sub.c_str());
                allocDoubleArray(ctx, &ctx->x, 2);
                // lambda has numCons + numVars = 1 + 2 = 3 entries, so L[2] below is the last one.
                allocDoubleArray(ctx, &ctx->lambda, 3);
                return 0;
              }),
              0);
    ctx->newpoint = mode;
    for (int it = 0; it < 3; ++it) {
      ctx->iterCount = it;
      ctx->objValue = it;
      ctx->x[0] = it;
      writeNewPoint(ctx);
    }
    // The path uses the context's own outdir, so the file is read before the free; writeNewPoint
    // must therefore have its text on disk when it returns.
    std::string text = readFile(std::string(ctx->outdir) + "quembra_newpoint.log");
    size_t blocks = 0;
    // Each written point has one "Iter=", so three calls leave one match when the file is
    // rewritten and three when it is appended to.
    for (size_t p = text.find("Iter="); p != std::string::npos; p = text.find("Iter=", p + 1)) blocks++;
    EXPECT_EQ(blocks, mode == 1 ? 1u : 3u);
    // The last point must survive in both modes; in mode 1 this shows that the single block is the
    // newest, not the first.
    EXPECT_NE(text.find("Iter=2, obj="), std::string::npos);
    EXPECT_NE(text.find("L[2]="), std::string::npos);
    EXPECT_EQ(text.find(", n=2, m=1\n") != std::string::npos, mode == 2);
    QBX_free(&ctx);
  }
}
