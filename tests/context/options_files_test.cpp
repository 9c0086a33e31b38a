// Option files and QBX_set_param: syntax, numbers, words, messages and hostile input.
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "context/memory.h"
#include "context/options.h"
#include "context/options_files.h"
#include "context/protocol.h"
#include "context/tuner_file.h"
#include "gtest/gtest.h"
#include "options_test_support.h"

namespace {

// The bytes are written in binary mode and by size, so embedded NULs and carriage returns reach
// the file unchanged. A failed ASSERT leaves only this function, which has to return void for it:
// the test is marked failed, but the caller carries on.
void writeFile(const char *path, const std::string &content) {
  FILE *f = fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

// Each test writes its own file: ctest runs the tests of this program in parallel in one
// working directory.
int loadText(CapturedContext &c, const std::string &content) {
  // The name comes from the running test, so this must be called inside a test body. A second call
  // in the same test overwrites the first file, which is fine because each load is finished before
  // the next write.
  std::string path = std::string("options_") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".opt";
  writeFile(path.c_str(), content);
  return QBX_load_param_file(c.ctx, path.c_str());
}

TEST(OptionFiles, CommentsBlankLinesWordsAndNumbers) {
  CapturedContext c;
  // The outlev line covers leading blanks, a tab between tokens and a comment after the value; the
  // word iter is stored as 3.
  EXPECT_EQ(loadText(c, "maxit 100\n\n# a comment line\n   outlev \t iter   # trailing comment\n"), 0);
  EXPECT_EQ(c.ctx->maxit, 100);
  EXPECT_EQ(c.ctx->outlev, 3);
  // take() returns the messages captured since the previous take(), so an empty string means the
  // load printed nothing.
  EXPECT_EQ(c.take(), "");
  EXPECT_EQ(QB_load_param_file(c.ctx, QB_FIXTURES_DIR "/options_basic.opt"), 0);
  EXPECT_EQ(c.ctx->algorithm, 3);
  EXPECT_EQ(c.ctx->feastol, 1e-8);
  EXPECT_EQ(c.ctx->bar_murule, 4);
  EXPECT_EQ(c.take(), "");
}

TEST(OptionFiles, IntegerValuesAndWords) {
  // Numbers follow the C prefixes, 0x for hexadecimal and a leading 0 for octal, and reading stops
  // at the first character that does not fit. So 010 gives 8, 09 gives 0 because 9 is no octal
  // digit, 12abc gives 12, and 1e400 gives 1 because an integer ends at the e. Option names match
  // whatever their case.
  struct Case {
    const char *line;
    int id;
    int expected;
  } cases[] = {
      {"MaxIt 0x10", 1014, 16},
      {"maxit 010", 1014, 8},
      {"maxit 12abc", 1014, 12},
      {"maxit -5", 1014, -5},
      {"maxit +7", 1014, 7},
      {"maxit 0x", 1014, 0},
      {"maxit 09", 1014, 0},
      {"maxit 4294967297", 1014, 1},               // low 32 bits
      {"maxit 99999999999999999999999", 1014, -1},  // saturated long, low 32 bits
      {"maxit 1e400", 1014, 1},
      {"algorithm -4", 1003, -4},                   // no lower bound when reading
      {"algorithm SQP", 1003, 4},
      {"honorbnds auto", 1002, -1},
      {"gradopt exact", 1007, 1},
      {"bar_penaltycons all", 1050, 2},
      {"bar_penaltycons none", 1050, 0},
      {"bar_switchrule never", 1061, 0},
      {"cpuplatform avx", 1120, 3},
      {"cpuplatform compat", 1120, 1},
      {"presolve basic", 1059, 1},
      {"presolve yes", 1059, 1},
      {"presolve_level level1", 1122, 1},
      {"bar_linsys_storage normal", 1129, 2},
      {"linsolver klu", 1057, 9},  // words are not checked against the maximum
      {"mip_cutting_plane all", 2043, 2},
      {"act_lpsolver xpress", 1012, 3},
      {"lpsolver cplex", 1012, 2},
      {"derivcheck_terminate always", 1088, 2},
      {"feasible yes", 1006, 1},
      {"multistart yes", 1033, 1},
      {"barrule quality", 1004, 6},
      {"debug 999", 1031, 999},
      {"outmode 90", 1016, 90},
      {"pre_improvecoefficients on", 4007, 1},
      {"mip_maxsepcons 7", 4005, 7},
      {"simplex_maxit 0X1f", 4001, 31},
  };
  for (const Case &k : cases) {
    // A new context for each row keeps a value stored by an earlier row from satisfying a later
    // one.
    CapturedContext c;
    EXPECT_EQ(loadText(c, std::string(k.line) + "\n"), 0) << k.line << ": " << c.out;
    // No row expects 12345, so a getter that returned 0 without writing the value would be
    // noticed.
    int v = 12345;
    EXPECT_EQ(QBX_get_int_param(c.ctx, k.id, &v), 0);
    EXPECT_EQ(v, k.expected) << k.line;
  }
}

TEST(OptionFiles, BadLinesAreReportedSkippedAndFailTheCall) {
  // The bad line has to be the last line of each content, because the option name in the expected
  // closing message is cut out of that line below.
  struct Case {
    const char *content;
    const char *messages;
  } cases[] = {
      {"maxit abc\n",
       "QBX_load_param_file detects bad option value 'abc' for option 'maxit'.\n"
       "The value for this option setting should be a simple number.\n"},
      {"maxit\n", "QBX_load_param_file missing argument for 'maxit', line 1\n"},
      {"maxit 1 2\n", "QBX_load_param_file found extra tokens for 'maxit', line 1\n"},
      {"algorithm 6\n", "QBX_load_param_file finds value 6 for 'algorithm' out of range (maximum is 5), line 1\n"},
      {"hessopt fast\n", "QBX_load_param_file detects syntax error for 'hessopt', line 1\n"},
      {"presolve maybe\n",
       "QBX_load_param_file detects syntax error for 'presolve', line 1\n"
       "QBX_load_param_file detects syntax error for 'presolve', line 1\n"},
      {"feastol abc\n", "Required numerical parameter not understood for feastol, line 1\n"},
      {"feastol\n", "Argument for feastol missing, line 1\n"},
      {"feastol 1 2\n", "Extra tokens for feastol, line 1\n"},
      {"outname\n", "Argument for outname missing, line 1\n"},
      {"bogus 1\n", "QBX_load_param_file found unknown token 'bogus', line 1\n"},
      {"\n\n# c\n\nmaxit 5\n\nfoo bar\n", "QBX_load_param_file found unknown token 'foo', line 7\n"},
  };
  for (const Case &k : cases) {
    CapturedContext c;
    // The default is remembered here so that the refused feastol lines can be shown to leave it
    // alone.
    double feastol = c.ctx->feastol;
    EXPECT_EQ(loadText(c, k.content), QB_RC_INVALID_PARAM_VALUE) << k.content;
    std::string name = k.content;
    // Searching from size - 2 skips the final newline and finds the one before the last line. In
    // the last row that leaves "foo bar", which the next statement cuts to "foo". With a single
    // line nothing is found and the text is taken from 0.
    name = name.substr(name.find_last_of('\n', name.size() - 2) == std::string::npos ? 0 : name.find_last_of('\n', name.size() - 2) + 1);
    name = name.substr(0, name.find_first_of(" \n"));
    EXPECT_EQ(c.take(), std::string(k.messages) + "ERROR: Quembra option '" + name +
                            "', was not set correctly.\n"
                            "       This option will be ignored if the optimization continues.\n")
        << k.content;
    // A refused value is not stored: after "algorithm 6" the field still holds 0.
    EXPECT_EQ(c.ctx->algorithm, 0);
    EXPECT_EQ(c.ctx->feastol, feastol);
    EXPECT_EQ(c.ctx->outname, nullptr);
  }
}

TEST(OptionFiles, GoodLinesStillApplyAroundBadOnes) {
  CapturedContext c;
  // The lines after the refused algorithm 9 are still read, so opttol and nout take effect
  // although the call as a whole reports failure.
  EXPECT_EQ(loadText(c, "maxit 5\nalgorithm 9\nopttol 0.5\nnout 3\n"), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(c.ctx->maxit, 5);
  EXPECT_EQ(c.ctx->opttol, 0.5);
  // Only part of the text is compared, since the error for algorithm 9 is in the same output.
  EXPECT_NE(c.take().find("WARNING:  Option 'nout' deprecated, please use 'outmode'.\n"), std::string::npos);
  // A deprecated name alone does not fail the call.
  EXPECT_EQ(loadText(c, "nout 3\niprint 2\n"), 0);
  EXPECT_EQ(c.take(),
            "WARNING:  Option 'nout' deprecated, please use 'outmode'.\n"
            "WARNING:  Option 'iprint' deprecated, please use 'outlev'.\n");
  // The old name writes to the field of the new one, so maxcgit 12 ends up in cg_maxit.
  EXPECT_EQ(loadText(c, "maxcgit 12\n"), 0);
  EXPECT_EQ(c.ctx->cg_maxit, 12);
  EXPECT_EQ(c.take(), "WARNING:  Option 'maxcgit' deprecated, please use 'cg_maxit'.\n");
}

TEST(OptionFiles, StringValuesJoinTheirTokens) {
  CapturedContext c;
  // The result is not checked, so a directory left by an earlier run does not fail the test.
  mkdir("options_my dir", 0755);
  // Any run of blanks and tabs between two tokens becomes one space in the stored string, and
  // outdir also gets a closing slash.
  EXPECT_EQ(loadText(c, "outdir options_my   \t dir\n"), 0);
  EXPECT_STREQ(c.ctx->outdir, "options_my dir/");
  // At most ten tokens a line: the rest is ignored.
  EXPECT_EQ(loadText(c, "outname a b c d e f g h i j k l\n"), 0);
  // The option name counts as one of the ten tokens, which leaves room for the nine from a to i;
  // j, k and l are dropped.
  EXPECT_STREQ(c.ctx->outname, "a b c d e f g h i");
  // A # inside a token belongs to the value; only one that starts a token begins a comment.
  EXPECT_EQ(loadText(c, "out_csvname run#1.csv # comment\n"), 0);
  EXPECT_STREQ(c.ctx->out_csvname, "run#1.csv");
  // The flag is set by hand so that the load can be seen to clear it. Changing either
  // blasoptionlib or blasoption has to do so.
  c.ctx->blasLibReady = 1;
  EXPECT_EQ(loadText(c, "blasoptionlib libmy.so\n"), 0);
  EXPECT_EQ(c.ctx->blasLibReady, 0);
  c.ctx->blasLibReady = 1;
  EXPECT_EQ(loadText(c, "blasoption 2\n"), 0);
  EXPECT_EQ(c.ctx->blasLibReady, 0);
}

TEST(OptionFiles, HessianChoiceFrozenAfterOlderInterfaceSetup) {
  CapturedContext c;
  // With this flag set, a hessopt line draws a warning and leaves the field alone, yet the call
  // still returns 0.
  c.ctx->problemInitialized = 1;
  EXPECT_EQ(loadText(c, "hessopt bfgs\n"), 0);
  EXPECT_EQ(c.ctx->hessopt, 0);
  EXPECT_EQ(c.take(), "WARNING:  Cannot change 'hessopt' after calling QBX_init_problem.\n");
}

TEST(OptionFiles, UnopenableFileAndStateChecks) {
  CapturedContext c;
  EXPECT_EQ(QBX_load_param_file(c.ctx, "options_no_such_file.opt"), QB_RC_FILE_OPEN_FAILURE);
  EXPECT_EQ(c.take(), "ERROR: Quembra could not open file 'options_no_such_file.opt' for input.\n");
  EXPECT_EQ(QBX_load_param_file(c.ctx, nullptr), QB_RC_FILE_OPEN_FAILURE);
  // The message for the null path is dropped here, so that the empty output expected below belongs
  // to the errorFlag case alone.
  c.take();
  writeFile("options_state.opt", "maxit 3\n");
  // A context with errorFlag set is refused without a message, while one that is solving gets an
  // error text. Both return the same code.
  c.ctx->errorFlag = 1;
  EXPECT_EQ(QBX_load_param_file(c.ctx, "options_state.opt"), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(c.take(), "");
  c.ctx->errorFlag = 0;
  c.ctx->isSolving = 1;
  EXPECT_EQ(QBX_load_param_file(c.ctx, "options_state.opt"), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(c.take(), "ERROR: Cannot call QBX_load_param_file while solving.\n");
  // Neither refused call applied the file, or maxit would be 3.
  EXPECT_EQ(c.ctx->maxit, 0);
  c.ctx->isSolving = 0;
  // Without a context there is nothing to capture the message through, so it is looked for on
  // stderr.
  testing::internal::CaptureStderr();
  EXPECT_EQ(QBX_load_param_file(nullptr, "options_state.opt"), QB_RC_INVALID_CONTEXT);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("QBX_load_param_file"), std::string::npos);
}

TEST(OptionFiles, OutOfMemoryWhileStoringAStringKeepsTheOldValue) {
  CapturedContext c;
  EXPECT_EQ(loadText(c, "outname old.log\n"), 0);
  // The failure is armed only after old.log is stored, so it hits the load of new.log. Keeping the
  // old value means the old string may not be given up before its replacement exists.
  setAllocFailAt(c.ctx, 1);
  EXPECT_EQ(loadText(c, "outname new.log\nmaxit 4\n"), QB_RC_NO_MEMORY);
  setAllocFailAt(c.ctx, 0);
  EXPECT_STREQ(c.ctx->outname, "old.log");
  EXPECT_EQ(loadText(c, "maxit 4\n"), 0);  // the lock was released
  EXPECT_EQ(c.ctx->maxit, 4);
}

// Hostile input: nothing crashes, bad lines are reported, good lines apply.
TEST(OptionFiles, HostileInputNeverCrashes) {
  {
    CapturedContext c;
    std::string garbage;
    unsigned state = 12345;
    for (int i = 0; i < 8192; ++i) {
      // The fixed seed yields the same bytes on every run, so a failure can be repeated. The
      // unsigned arithmetic wraps by definition.
      state = state * 1103515245u + 12345u;
      garbage.push_back(static_cast<char>((state >> 16) & 0xff));
    }
    // The newline in front ends the last garbage line; without it maxit would be read as part of
    // that line.
    int rc = loadText(c, garbage + "\nmaxit 21\n");
    // Either code will do: what counts is that the good line after the garbage is applied.
    EXPECT_TRUE(rc == 0 || rc == QB_RC_INVALID_PARAM_VALUE);
    EXPECT_EQ(c.ctx->maxit, 21);
  }
  {
    CapturedContext c;
    // The length is given because a C string would end at the first NUL: 8 bytes for the maxit
    // line, 11 up to 0.25, 1 NUL and 7 for the rest make 27. The NUL ends the text of its line, so
    // bogus is not reported as an extra token.
    std::string withNul("maxit 6\nopttol 0.25\0 bogus\n", 27);
    // A line that starts with a NUL counts as blank.
    withNul += std::string("\0\0\0\n", 4);
    withNul += "algorithm 2";  // no final newline
    EXPECT_EQ(loadText(c, withNul), 0);
    EXPECT_EQ(c.ctx->maxit, 6);
    EXPECT_EQ(c.ctx->opttol, 0.25);
    EXPECT_EQ(c.ctx->algorithm, 2);
  }
  {
    CapturedContext c;
    // The carriage return acts as white space: the line holding nothing else is blank, and outname
    // does not end in one.
    EXPECT_EQ(loadText(c, "maxit 7\r\nfeastol 1e-7\r\n\r\noutname crlf.log\r\n"), 0);
    EXPECT_EQ(c.ctx->maxit, 7);
    EXPECT_EQ(c.ctx->feastol, 1e-7);
    EXPECT_STREQ(c.ctx->outname, "crlf.log");
  }
  {
    // A line longer than the 1,024-byte buffer is read in pieces; each piece is a line.
    CapturedContext c;
    std::string longLine = "outname " + std::string(1500, 'a') + "\nmaxit 9\n";
    EXPECT_EQ(loadText(c, longLine), QB_RC_INVALID_PARAM_VALUE);
    ASSERT_NE(c.ctx->outname, nullptr);
    // One piece holds 1023 characters and the terminator. "outname " takes 8 of them, which leaves
    // 1015 for the value; the other 485 letters form the next piece and are reported as an unknown
    // token.
    EXPECT_EQ(strlen(c.ctx->outname), 1023u - 8u);
    EXPECT_EQ(c.ctx->maxit, 9);
    EXPECT_NE(c.take().find("found unknown token 'aaaa"), std::string::npos);
    std::string longComment = "#" + std::string(5000, 'x') + "\nmaxit 10\n";
    EXPECT_EQ(loadText(c, longComment), QB_RC_INVALID_PARAM_VALUE);  // the pieces after the first are not comments
    EXPECT_EQ(c.ctx->maxit, 10);
    // The pieces of a long blank line are blank lines themselves, so unlike the long comment this
    // one causes no error.
    std::string manyBlanks = std::string(3000, ' ') + "\nmaxit 11\n";
    EXPECT_EQ(loadText(c, manyBlanks), 0);
    EXPECT_EQ(c.ctx->maxit, 11);
  }
  {
    CapturedContext c;
    // Overflow to infinity, NaN and hexadecimal floats are accepted: 0x1p-3 is 1/8, or 0.125. In
    // 1,5 the number ends at the comma, which gives 1.
    EXPECT_EQ(loadText(c, "feastol 1e400\nopttol nan\nxtol 1,5\ndelta -inf\ninfeastol 0x1p-3\n"), 0);
    EXPECT_TRUE(isinf(c.ctx->feastol) && c.ctx->feastol > 0);
    EXPECT_TRUE(isnan(c.ctx->opttol));
    EXPECT_EQ(c.ctx->xtol, 1.0);
    EXPECT_TRUE(isinf(c.ctx->delta) && c.ctx->delta < 0);
    EXPECT_EQ(c.ctx->infeastol, 0.125);
    // Nothing before the comma can be read as a number, so the line is refused and the infinity
    // from the previous load stays.
    EXPECT_EQ(loadText(c, "feastol ,5\n"), QB_RC_INVALID_PARAM_VALUE);
    EXPECT_TRUE(isinf(c.ctx->feastol));
  }
}

TEST(OptionFiles, NumbersParseTheSameUnderACommaDecimalLocale) {
  const char *previous = setlocale(LC_ALL, nullptr);
  // The name is copied because a later setlocale call may overwrite the string it returned.
  std::string saved = previous != nullptr ? previous : "C";
  if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "locale de_DE.UTF-8 not installed";
  char probe[32];
  snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the host's locale really is in effect
  CapturedContext c;
  int rc = loadText(c, "feastol 1.5\nopttol 2.5e-3\nxtol 1,5\nmaxit 0x10\n");
  // The old locale is put back right after the load, so that the checks and later tests do not run
  // under the German one.
  setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(c.ctx->feastol, 1.5);
  EXPECT_EQ(c.ctx->opttol, 2.5e-3);
  EXPECT_EQ(c.ctx->xtol, 1.0);
  EXPECT_EQ(c.ctx->maxit, 16);
}

// QBX_set_param on its own: kinds and results, and the message forms without a line number.
TEST(OptionFiles, SetParamReportsKindAndResult) {
  CapturedContext c;
  // The tokens are passed as char *, so they are writable arrays and not string literals.
  char n1[] = "maxit", v1[] = "5", n2[] = "feastol", v2[] = "0.5", n3[] = "outname", v3[] = "x.log",
       n4[] = "nope", n5[] = "shiftinit";
  // The result is 1 for a stored value, -3 for an unknown name and, further down, -1 for a missing
  // value. The kind is 1 for an integer, 2 for a double, 3 for a string and 0 when the name is
  // unknown. A deprecated name such as shiftinit reports like a current one.
  struct Case {
    char *name;
    char *value;
    int rc;
    int kind;
  } cases[] = {{n1, v1, 1, 1}, {n2, v2, 1, 2}, {n3, v3, 1, 3}, {n4, v1, -3, 0}, {n5, v1, 1, 1}};
  // QBX_set_param is called directly here, so the test itself holds the context's lock around the
  // calls and releases it afterwards.
  ASSERT_EQ(lockContext(c.ctx, "test"), 0);
  for (const Case &k : cases) {
    char *tokens[2] = {k.name, k.value};
    // Starting at -1 shows that the kind is written even for an unknown name, where 0 is expected.
    int kind = -1;
    // The line number -1 leaves the ", line N" part out of the messages.
    EXPECT_EQ(QBX_set_param(c.ctx, -1, 2, tokens, QBX_PARAMFILE_OPTIONS, &kind), k.rc) << k.name;
    EXPECT_EQ(kind, k.kind) << k.name;
  }
  char *one[1] = {n1};
  // A null pointer is accepted by callers that do not need the kind.
  EXPECT_EQ(QBX_set_param(c.ctx, -1, 1, one, QBX_PARAMFILE_OPTIONS, nullptr), -1);
  EXPECT_EQ(QBX_set_param(c.ctx, -1, 1, one, QBX_PARAMFILE_TUNER, nullptr), 1);  // Tuner mode: no value is fine
  unlockContext(c.ctx);
  EXPECT_EQ(c.take(),
            "QBX_set_param found unknown token 'nope'\n"
            "WARNING:  Option 'shiftinit' deprecated, please use 'honorbnds'.\n"
            "QBX_set_param missing argument for 'maxit'\n");
}

}  // namespace

namespace {

// Reads `content` back through readFileText from a regular file (read at its size), from the
// same file after `skip` bytes were consumed, and from a pipe (read in chunks of unknown total).
void expectReadBack(const std::string &content, size_t skip) {
  std::string path =
      std::string("readtext_") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  writeFile(path.c_str(), content);
  for (int from = 0; from < 2; ++from) {
    SCOPED_TRACE(from == 0 ? "whole file" : "after a partial read");
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    size_t at = from == 0 ? 0 : skip;
    // The bytes are consumed through the same stream, so the reader has to start at the current
    // position and its length counts only what is left.
    for (size_t k = 0; k < at; ++k) ASSERT_NE(fgetc(f), EOF);
    QBX_fileText t;
    ASSERT_TRUE(readFileText(f, &t));
    fclose(f);
    ASSERT_NE(t.text, nullptr);
    // The terminator is not part of the length; it sits one place behind the last byte.
    EXPECT_EQ(t.length, content.size() - at);
    EXPECT_EQ(std::string(t.text, t.length), content.substr(at));
    EXPECT_EQ(t.text[t.length], '\0');
    // The caller owns the buffer and frees it after each read; readFileText leaves closing the
    // stream to the caller too.
    freeFileText(&t);
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE *w = fdopen(fds[1], "wb");
  ASSERT_NE(w, nullptr);
  // A pipe holds at least 64 KiB: the cases stay below that, so the writer never blocks.
  ASSERT_LT(content.size(), size_t{60000});
  fwrite(content.data(), 1, content.size(), w);
  // Closing the write end flushes the data and gives the reader its end of file. Left open, it
  // would keep the read below waiting forever, as both ends are in this one thread.
  fclose(w);
  FILE *r = fdopen(fds[0], "rb");
  ASSERT_NE(r, nullptr);
  QBX_fileText t;
  ASSERT_TRUE(readFileText(r, &t));
  fclose(r);
  EXPECT_EQ(std::string(t.text, t.length), content);
  EXPECT_EQ(t.text[t.length], '\0');
  freeFileText(&t);
  remove(path.c_str());
}

}  // namespace

// Sizes around the chunk of the stream path (4096) and its doublings, and the empty file: every
// byte comes back, in order, with the terminator after it.
TEST(FileText, ReadsRegularFilesAndPipesWhole) {
  const size_t sizes[] = {0, 1, 4095, 4096, 4097, 8193, 50000};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    std::string content(n, '\0');
    // The k / 13 term stretches the pattern to a period of 169 bytes. That does not divide 4096,
    // so a chunk lost, repeated or out of order changes the text.
    for (size_t k = 0; k < n; ++k) content[k] = static_cast<char>('a' + (k * 7 + k / 13) % 26);
    // A newline in the middle shows that reading does not stop at the end of a line.
    if (n > 2) content[n / 2] = '\n';
    // The skip is a third of the size, for example 1365 of 4097 bytes; for sizes 0 and 1 it is 0,
    // and the second pass repeats the first.
    expectReadBack(content, n / 3);
  }
}
