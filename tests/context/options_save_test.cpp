// Saving option files and reading them back.
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "context/memory.h"
#include "context/options.h"
#include "context/options_files.h"
#include "context/tuner_file.h"
#include "gtest/gtest.h"
#include "options_test_support.h"

namespace {

std::string testPath(const char *suffix) {
  return std::string("options_save_") + testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
}

std::string readAll(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(SaveOptions, DefaultFileLayout) {
  CapturedContext c;
  std::string path = testPath(".opt");
  ASSERT_EQ(QBX_save_param_file(c.ctx, path.c_str()), 0);
  std::string text = readAll(path);
  char release[14];
  formatRelease(sizeof release, release);
  std::string head = std::string("\n# Dravost ") + release + " Options file\n";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text.substr(0, 200);
  std::vector<std::string> ls = lines(text);
  ASSERT_GT(ls.size(), 10u);
  EXPECT_EQ(ls[2].compare(0, 2, "# "), 0);
  EXPECT_EQ(ls[3], "");
  std::string algorithmBlock = std::string(paramRowById(1003)->help) + "algorithm    auto\n\n";
  EXPECT_EQ(text.compare(head.size() + ls[2].size() + 2, algorithmBlock.size(), algorithmBlock), 0);
  std::string tail = "xtol_iters   0\n\n";
  EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
  EXPECT_NE(text.find("\n#outdir       .\n\n"), std::string::npos);
  EXPECT_NE(text.find("\n#outname      .\n\n"), std::string::npos);
  EXPECT_NE(text.find("\n#out_csvname  .\n\n"), std::string::npos);
  EXPECT_NE(text.find("\nbar_linsys             auto\n"), std::string::npos);
  EXPECT_NE(text.find("\ncg_maxit    -1\n"), std::string::npos);
  EXPECT_NE(text.find("\nfeastol_abs  0.001\n"), std::string::npos);
  EXPECT_NE(text.find("\nmaxtime_cpu  1e+08\n"), std::string::npos);
  EXPECT_NE(text.find("\nfstopval     1.7976931348623157e+308\n"), std::string::npos);
  EXPECT_EQ(text.find("\nblasoptionlib "), std::string::npos);
  EXPECT_EQ(text.find("pre_redundancylevel"), std::string::npos);

  // One option line (or placeholder) per block: every line before a blank line.
  int blocks = 0;
  for (size_t i = 5; i < ls.size(); ++i)
    if (ls[i].empty() && !ls[i - 1].empty()) ++blocks;
  EXPECT_EQ(blocks, 166);

  // The default file reads back without complaint and changes nothing.
  CapturedContext fresh;
  EXPECT_EQ(QBX_load_param_file(fresh.ctx, path.c_str()), 0);
  EXPECT_EQ(fresh.take(), "");
}

TEST(SaveOptions, ValuesWordsNumbersAndExtraStringLines) {
  CapturedContext c;
  c.ctx->cpuplatform = 0;
  c.ctx->out_csvinfo = 5;
  c.ctx->hessopt = 7;
  c.ctx->mip_outlevel = 3;
  c.ctx->mip_branchrule = 3;
  c.ctx->linsolver = 8;
  c.ctx->bar_penaltycons = 1;
  c.ctx->mip_heuristic_terminate = 2;
  setOwnedString(c.ctx, &c.ctx->blasoptionlib, "libdyn.so");
  setOwnedString(c.ctx, &c.ctx->xpresslibname, "libxprs.so");
  setOwnedString(c.ctx, &c.ctx->outname, "run.log");
  std::string path = testPath(".opt");
  ASSERT_EQ(QBX_save_param_file(c.ctx, path.c_str()), 0);
  std::string text = readAll(path);
  EXPECT_NE(text.find("\ncpuplatform       0\n"), std::string::npos);
  // Above the range the reader takes: a comment line, so that the file reads back.
  EXPECT_NE(text.find("\n#out_csvinfo 5\n"), std::string::npos);
  EXPECT_NE(text.find("\nhessopt      7\n"), std::string::npos);
  EXPECT_NE(text.find("\nmip_outlevel 3\n"), std::string::npos);
  EXPECT_NE(text.find("\nmip_branchrule 3\n"), std::string::npos);
  EXPECT_NE(text.find("\nlinsolver    ma86\n"), std::string::npos);
  EXPECT_NE(text.find("\nbar_penaltycons   1\n"), std::string::npos);
  EXPECT_NE(text.find("\nmip_heuristic_terminate 2\n"), std::string::npos);
  EXPECT_NE(text.find("\nblasoption   intel\n\n# Location of the dynamic BLAS/LAPACK library.\nblasoptionlib  libdyn.so\n\n"),
            std::string::npos);
  EXPECT_NE(text.find("\ntuner_terminate all\n\n# Location of the XPRESS library used as the LP solver.\nxpresslibname libxprs.so\n\n"),
            std::string::npos);
  EXPECT_NE(text.find("\noutname      run.log\n\n"), std::string::npos);
  c.ctx->cpuplatform = 3;
  ASSERT_EQ(QBX_save_param_file(c.ctx, path.c_str()), 0);
  EXPECT_NE(readAll(path).find("\ncpuplatform       avx\n"), std::string::npos);
}

TEST(SaveOptions, FailuresAndHelpTexts) {
  CapturedContext c;
  EXPECT_EQ(QBX_save_param_file(c.ctx, "options_no_such_dir/x.opt"), QB_RC_FILE_OPEN_FAILURE);
  EXPECT_EQ(c.take(), "WARNING: Quembra could not open file 'options_no_such_dir/x.opt' for output.\n");
  // A full device is reported instead of passing for a saved file.
  FILE *full = fopen("/dev/full", "w");
  if (full != nullptr) {
    fclose(full);
    EXPECT_EQ(QBX_save_param_file(c.ctx, "/dev/full"), QB_RC_FILE_OPEN_FAILURE);
    EXPECT_EQ(c.take(), "WARNING: Quembra could not write file '/dev/full' completely.\n");
  }
  char doc[1000];
  EXPECT_EQ(writeParamDoc(c.ctx, 3007, doc, sizeof doc), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(writeParamDoc(c.ctx, 2024, doc, sizeof doc), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(writeParamDoc(c.ctx, 1003, doc, 20), QB_RC_INVALID_PARAM_VALUE);
  for (int id = 1000; id <= 3008; ++id) {
    const QBX_paramdef *row = paramRowById(id);
    if (row == nullptr || row->help == nullptr) continue;
    EXPECT_EQ(writeParamDoc(c.ctx, id, doc, sizeof doc), 0) << id;  // every help text fits
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(QBX_save_param_file(nullptr, "x.opt"), QB_RC_INVALID_CONTEXT);
  testing::internal::GetCapturedStderr();
}

// Gives every option a legal value that differs from its default.
void setEveryOption(QBX_context *ctx, const std::string &dir, const std::string &tunerFile) {
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    if (o->type == QBX_OPTTYPE_INT) {
      int v = o->intDefault < o->intMax ? o->intDefault + 1 : o->intDefault - 1;
      *optionIntSlot(ctx, o) = v;
    } else if (o->type == QBX_OPTTYPE_DOUBLE) {
      *optionDblSlot(ctx, o) = o->dblDefault * 0.75 + 0.1;
    }
  }
  ctx->outmode = 0;  // no log file from this test
  setOwnedString(ctx, &ctx->outdir, dir.c_str());
  setOwnedString(ctx, &ctx->outname, "round trip.log");
  setOwnedString(ctx, &ctx->out_csvname, "rt.csv");
  setOwnedString(ctx, &ctx->blasoptionlib, "/opt/lib/libblas_dyn.so");
  setOwnedString(ctx, &ctx->cplexlibname, "libcplex_rt.so");
  setOwnedString(ctx, &ctx->xpresslibname, "libxprs_rt.so");
  setOwnedString(ctx, &ctx->tuner_optionsfile, tunerFile.c_str());
}

void expectSameOptions(QBX_context *a, QBX_context *b, const char *what) {
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    if (o->type == QBX_OPTTYPE_INT) {
      EXPECT_EQ(*optionIntSlot(a, o), *optionIntSlot(b, o)) << what << ": " << o->name;
    } else if (o->type == QBX_OPTTYPE_DOUBLE) {
      EXPECT_EQ(*optionDblSlot(a, o), *optionDblSlot(b, o)) << what << ": " << o->name;
    } else {
      const char *sa = *optionStrSlot(a, o), *sb = *optionStrSlot(b, o);
      ASSERT_EQ(sa != nullptr, sb != nullptr) << what << ": " << o->name;
      if (sa != nullptr) {
        EXPECT_STREQ(sa, sb) << what << ": " << o->name;
      }
    }
  }
}

void roundTrip(const char *what) {
  std::string dir = testPath("_dir");
  mkdir(dir.c_str(), 0755);
  std::string tunerFile = testPath("_tuner.opt");
  FILE *t = fopen(tunerFile.c_str(), "w");
  fputs("soc 0 2\n", t);
  fclose(t);
  CapturedContext src;
  setEveryOption(src.ctx, dir + "/", tunerFile);
  QBX_paramset before, after;
  memset(&before, 0, sizeof before);  // padding too, for the byte comparison
  memset(&after, 0, sizeof after);
  fillParamSet(src.ctx, &before);
  std::string path = testPath(".opt");
  ASSERT_EQ(QBX_save_param_file(src.ctx, path.c_str()), 0);
  fillParamSet(src.ctx, &after);
  EXPECT_EQ(memcmp(&before, &after, sizeof before), 0) << "saving changed the context";
  CapturedContext dst;
  EXPECT_EQ(QBX_load_param_file(dst.ctx, path.c_str()), 0) << dst.out;
  expectSameOptions(src.ctx, dst.ctx, what);
  ASSERT_NE(dst.ctx->tunerSet, nullptr);  // tuner 1 with a Tuner file: read as well
  EXPECT_EQ(dst.ctx->tunerSet->numEntries, 1);

  // The values 1 that share a word with 0 survive too.
  src.ctx->bar_penaltycons = 1;
  src.ctx->bar_switchrule = 1;
  src.ctx->mip_heuristic = 1;
  src.ctx->mip_rounding = 1;
  ASSERT_EQ(QBX_save_param_file(src.ctx, path.c_str()), 0);
  CapturedContext again;
  EXPECT_EQ(QBX_load_param_file(again.ctx, path.c_str()), 0) << again.out;
  expectSameOptions(src.ctx, again.ctx, what);
}

TEST(SaveOptions, EveryOptionReadsBackEqual) { roundTrip("C locale"); }

// The integer setter stores a value without a range check (a solve validates it); the reader
// refuses values above an option line's maximum. A saved file must read back all the same, with
// every other option as saved: the option outside its range keeps the reading context's value.
// Each integer option in turn, one above its legal maximum.
// Sets integer option o of src to value, saves src and reads the file into dst; *got is the
// value dst then holds, which must be the saved one or dst's own (a line the reader refuses).
// False, with nothing saved, when the setter clamps or refuses the value (outlev, outmode,
// shiftinit).
bool savedIntegerReadsBack(CapturedContext &src, CapturedContext &dst, const QBX_optionInfo *o, int value,
                           const std::string &path, int *got) {
  int stored = 0;
  if (QBX_set_int_param(src.ctx, o->id, value) != 0 || QBX_get_int_param(src.ctx, o->id, &stored) != 0 ||
      stored != value)
    return false;
  EXPECT_EQ(QBX_save_param_file(src.ctx, path.c_str()), 0);
  EXPECT_EQ(QBX_load_param_file(dst.ctx, path.c_str()), 0) << dst.out;
  *got = 0;
  EXPECT_EQ(QBX_get_int_param(dst.ctx, o->id, got), 0);
  EXPECT_TRUE(*got == value || *got == o->intDefault) << *got;
  return true;
}

TEST(SaveOptions, AnIntegerAboveItsRangeStillReadsBack) {
  std::string path = testPath(".opt");
  int tried = 0;
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    if (o->type != QBX_OPTTYPE_INT || o->intMax >= INT_MAX) continue;
    SCOPED_TRACE(o->name);
    CapturedContext src, dst;
    int got = 0;
    if (!savedIntegerReadsBack(src, dst, o, o->intMax + 1, path, &got)) continue;
    ++tried;
    *optionIntSlot(src.ctx, o) = got;
    expectSameOptions(src.ctx, dst.ctx, o->name);
  }
  EXPECT_GT(tried, 80);
}

// The extremes of int, which the setter stores unchecked too, are saved without overflowing the
// arithmetic of the value words (a word's place is the value less the first word's value) and
// read back as saved or as the reading context's own value.
TEST(SaveOptions, IntegerExtremesAreSavedAndReadBack) {
  std::string path = testPath(".opt");
  for (int value : {INT_MAX, INT_MIN}) {
    SCOPED_TRACE(value);
    int tried = 0;
    for (int i = 0; i < numOptions(); ++i) {
      const QBX_optionInfo *o = optionAt(i);
      if (o->type != QBX_OPTTYPE_INT) continue;
      SCOPED_TRACE(o->name);
      CapturedContext src, dst;
      int got = 0;
      if (savedIntegerReadsBack(src, dst, o, value, path, &got)) ++tried;
    }
    EXPECT_GT(tried, 10);
  }
}

TEST(SaveOptions, EveryOptionReadsBackEqualUnderACommaDecimalLocale) {
  const char *previous = setlocale(LC_ALL, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "locale de_DE.UTF-8 not installed";
  roundTrip("de_DE locale");
  CapturedContext c;
  c.ctx->feastol = 0.25;
  std::string path = testPath(".opt");
  EXPECT_EQ(QBX_save_param_file(c.ctx, path.c_str()), 0);
  std::string text = readAll(path);
  setlocale(LC_ALL, saved.c_str());
  EXPECT_NE(text.find("\nfeastol      0.25\n"), std::string::npos);
}

}  // namespace
