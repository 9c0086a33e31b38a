// Tuner option files, the test set and option snapshots.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "context/memory.h"
#include "context/options.h"
#include "context/options_files.h"
#include "context/tuner_file.h"
#include "gtest/gtest.h"
#include "options_test_support.h"

namespace {

// Exercises the reading of Tuner files into a context's tunerSet, and the saving, restoring and
// printing of option snapshots. Files are named after the running test plus a suffix, so a test
// that writes several needs a different suffix for each. They are loaded directly, through an
// option file or through a string setter, and the tests then inspect the entries, the untouched
// options and the messages. Messages pile up in the CapturedContext until take() empties it, so an
// expectation covers what was printed since the previous take.
std::string writeTunerFile(const std::string &content, const char *suffix = "") {
  std::string path = std::string("options_tuner_") + testing::UnitTest::GetInstance()->current_test_info()->name() +
                     suffix + ".opt";
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  return path;
}

// Reads the combination number as mixed-radix digits: dividing by the stride drops the entries
// before this one, the modulus drops those after it. For combination 13, an entry with stride 6
// and two values gives 13 / 6 = 2 and 2 % 2 = 0, its first value.
double valueOfCombination(const QBX_tunerEntry &e, int64_t k) { return e.values[(k / e.stride) % e.numValues]; }

TEST(TunerFile, EntriesStridesAndCombinationsWithOptionsUnchanged) {
  CapturedContext c;
  // A name without values takes the option's built-in list, and a name with values takes exactly
  // those. That makes 6, 2 and 2 values.
  std::string path = writeTunerFile("bar_murule\nbar_feasible 0 2\nalgorithm 1 3\n");
  EXPECT_EQ(QBX_load_tuner_file(c.ctx, path.c_str()), 0);
  EXPECT_EQ(c.take(), "");
  QBX_tunerSet *set = c.ctx->tunerSet;
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->loaded, 1);
  ASSERT_EQ(set->numEntries, 3);
  // 6 * 2 * 2 = 24. A stride is the product of the value counts before the entry, hence 1, 6 and
  // 12 below.
  EXPECT_EQ(set->numCombinations, 24);
  EXPECT_EQ(set->maxValues, 6);
  // This file has an algorithm line. The file with just hessopt and lmsize further down gives 0.
  EXPECT_EQ(set->algorithmFlag, 1);
  const QBX_tunerEntry &murule = set->entries[0], &feasible = set->entries[1], &alg = set->entries[2];
  EXPECT_STREQ(murule.name, "bar_murule");
  EXPECT_EQ(murule.numValues, 6);
  EXPECT_EQ(murule.stride, 1);
  EXPECT_EQ(murule.type, 1);
  // The built-in list runs from 1 to 6 and leaves out 0, the option's default.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(murule.values[i], i + 1);
  EXPECT_STREQ(feasible.name, "bar_feasible");
  EXPECT_EQ(feasible.numValues, 2);
  EXPECT_EQ(feasible.stride, 6);
  EXPECT_EQ(feasible.values[1], 2.0);
  EXPECT_STREQ(alg.name, "algorithm");
  EXPECT_EQ(alg.stride, 12);
  EXPECT_EQ(alg.values[0], 1.0);
  EXPECT_EQ(alg.values[1], 3.0);
  // Combination 13 = 1 + 0*6 + 1*12.
  EXPECT_EQ(valueOfCombination(murule, 13), 2.0);
  EXPECT_EQ(valueOfCombination(feasible, 13), 0.0);
  EXPECT_EQ(valueOfCombination(alg, 13), 3.0);
  // The lines set options while they were read; the snapshot undid that.
  EXPECT_EQ(c.ctx->bar_murule, 0);
  EXPECT_EQ(c.ctx->bar_feasible, 0);
  EXPECT_EQ(c.ctx->algorithm, 0);
  // The file's path is stored in the option and, unlike the values from its lines, is still there
  // after the call.
  EXPECT_STREQ(c.ctx->tuner_optionsfile, path.c_str());
}

TEST(TunerFile, LinesThatCannotBeTunedAreReportedAndDropped) {
  CapturedContext c;
  // Both values are set before the load. 7 shows later that the refused maxit line left no trace,
  // and hessopt 2 is not the LBFGS setting that lmsize needs.
  c.ctx->maxit = 7;
  c.ctx->hessopt = 2;
  // Three of the nine lines survive: feastol_abs, the first bar_murule and algorithm. feastol
  // fails for lack of both values and a built-in list, maxit is refused even with values, and
  // BAR_MURULE counts as a repeat because case is ignored.
  std::string path = writeTunerFile(
      "feastol\n"
      "feastol_abs 1e-6 1e-8\n"
      "maxit 100 200\n"
      "outdir /tmp/somewhere\n"
      "bar_murule 1 2\n"
      "BAR_MURULE 3\n"
      "lmsize\n"
      "hessopt\n"
      "algorithm 1 direct\n");
  EXPECT_EQ(QBX_load_tuner_file(c.ctx, path.c_str()), 0);
  EXPECT_EQ(c.take(),
            "Quembra Tuner ignoring option 'feastol', which has no tuning value settings.\n"
            "Quembra Tuner ignoring option 'maxit', which is not a valid tuning option.\n"
            "Character type option 'outdir' defined in Tuner options file will be ignored.\n"
            "Tuning option 'BAR_MURULE' has been set multiple times in the Tuner options file.\n"
            "Only the first setting will be used.\n"
            "Quembra Tuner ignoring option 'lmsize', which is only valid for the LBFGS Hessian option.\n"
            "Quembra Tuner ignoring option 'hessopt', which is not a valid tuning option.\n");
  QBX_tunerSet *set = c.ctx->tunerSet;
  ASSERT_EQ(set->numEntries, 3);
  EXPECT_STREQ(set->entries[0].name, "feastol_abs");
  // Type 2 marks a real option here and 1 an integer one. The rows of the option table use other
  // codes, where 1 is a real.
  EXPECT_EQ(set->entries[0].type, 2);
  EXPECT_EQ(set->entries[0].values[1], 1e-8);
  EXPECT_EQ(set->entries[1].numValues, 2);  // the first bar_murule line stands
  EXPECT_EQ(set->entries[2].values[0], 1.0);
  EXPECT_EQ(set->entries[2].values[1], 0.0);  // a word is no number: 0
  EXPECT_EQ(c.ctx->maxit, 7);
  EXPECT_EQ(c.ctx->outdir, nullptr);
  EXPECT_EQ(c.ctx->feastolabs, 1e-3);
}

TEST(TunerFile, HessianAndLimitedMemoryTunableInTheRightSetting) {
  CapturedContext c;
  // Two settings unlock the two lines: hessopt is tunable once modelMode is 1, and lmsize once
  // hessopt is 6, LBFGS.
  c.ctx->modelMode = 1;
  c.ctx->hessopt = 6;
  std::string path = writeTunerFile("hessopt\nlmsize\n");
  EXPECT_EQ(QBX_load_tuner_file(c.ctx, path.c_str()), 0);
  QBX_tunerSet *set = c.ctx->tunerSet;
  ASSERT_EQ(set->numEntries, 2);
  EXPECT_EQ(set->entries[0].numValues, 6);
  EXPECT_EQ(set->entries[1].numValues, 100);
  EXPECT_EQ(set->entries[1].values[99], 100.0);
  // 6 Hessian values times 100 memory sizes.
  EXPECT_EQ(set->numCombinations, 600);
  EXPECT_EQ(set->algorithmFlag, 0);
  // The mode was switched by hand on a context from QBX_new_puts, so it is put back before the
  // destructor calls QBX_free.
  c.ctx->modelMode = 0;
}

TEST(TunerFile, BadLinesFailTheCallButTheSetIsLoaded) {
  CapturedContext c;
  // The illegal first line decides the return code, but reading goes on, so the legal second line
  // still becomes the one entry.
  std::string path = writeTunerFile("algorithm 9\nbar_feasible 1 3\n");
  EXPECT_EQ(QBX_load_tuner_file(c.ctx, path.c_str()), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(c.take(),
            "QBX_load_tuner_file finds value 9 for 'algorithm' out of range (maximum is 5), line 1\n"
            "ERROR: Quembra option 'algorithm', was not set correctly.\n"
            "       This option will be ignored if the optimization continues.\n");
  EXPECT_EQ(c.ctx->tunerSet->loaded, 1);
  EXPECT_EQ(c.ctx->tunerSet->numEntries, 1);
  // An unreadable file leaves the set as it was.
  EXPECT_EQ(QBX_load_tuner_file(c.ctx, "options_tuner_missing.opt"), QB_RC_FILE_OPEN_FAILURE);
  EXPECT_EQ(c.take(), "WARNING: Quembra could not open file 'options_tuner_missing.opt' for input.\n");
  EXPECT_EQ(c.ctx->tunerSet->numEntries, 1);
  // A second read replaces the set.
  std::string second = writeTunerFile("soc\n", "_2");
  EXPECT_EQ(QBX_load_tuner_file(c.ctx, second.c_str()), 0);
  EXPECT_EQ(c.ctx->tunerSet->numEntries, 1);
  // Both files give one entry, so the count cannot show the replacement. The name does.
  EXPECT_STREQ(c.ctx->tunerSet->entries[0].name, "soc");
  // soc stands without values and gets a built-in list of three.
  EXPECT_EQ(c.ctx->tunerSet->numCombinations, 3);
  EXPECT_STREQ(c.ctx->tuner_optionsfile, path.c_str());  // already set: kept
}

// Twenty options with nine values each would need 9^20 combinations, more than an int64 holds.
TEST(TunerFile, CombinationCountNeverOverflows) {
  CapturedContext c;
  // 21 names, two more than fit. The last two, opttol and opttol_abs, are the ones refused.
  const char *names[] = {"findiff_relstepsize", "bar_directinterval", "bar_feasmodetol", "bar_initmu",
                         "linesearch_maxtrials", "bar_maxcorrectors", "bar_maxcrossit", "bar_maxrefactor",
                         "delta", "feastol", "feastol_abs", "linsolver_maxitref", "restarts", "restarts_maxit",
                         "cg_maxit", "cg_pmem", "cg_stoptol", "objrange", "bndrange", "opttol", "opttol_abs"};
  std::string content;
  // Eleven values are written, but a line keeps ten tokens, the name and nine values.
  for (const char *n : names) content += std::string(n) + " 1 2 3 4 5 6 7 8 9 10 11\n";
  std::string path = writeTunerFile(content);
  EXPECT_EQ(QBX_load_tuner_file(c.ctx, path.c_str()), 0);
  QBX_tunerSet *set = c.ctx->tunerSet;
  EXPECT_EQ(set->numEntries, 19);
  int64_t expected = 1;
  // 9^19 is about 1.35e18 and still fits below the int64 limit of about 9.22e18, so this product
  // does not overflow either.
  for (int i = 0; i < 19; ++i) expected *= 9;  // nine values a line: ten tokens at most
  EXPECT_EQ(set->numCombinations, expected);
  std::string out = c.take();
  EXPECT_NE(out.find("Quembra Tuner ignoring option 'opttol': too many option combinations.\n"), std::string::npos);
  EXPECT_NE(out.find("Quembra Tuner ignoring option 'opttol_abs': too many option combinations.\n"), std::string::npos);
  EXPECT_EQ(c.ctx->bar_maxcrossit, 0);
  // opttol was refused as a tuning option, and its value is back at the default as well.
  EXPECT_EQ(c.ctx->opttol, 1e-6);
}

TEST(TunerFile, ReachedThroughTheOptionFileAndTheStringSetters) {
  CapturedContext c;
  std::string tuner = writeTunerFile("soc 0 2\n", "_tuner");
  // With tuner 1 on the line before it, the tuner_optionsfile line loads the Tuner file. With
  // tuner 0, in the next block, no test set is made.
  std::string opt = writeTunerFile("tuner 1\ntuner_optionsfile " + tuner + "\n", "_options");
  EXPECT_EQ(QBX_load_param_file(c.ctx, opt.c_str()), 0);
  ASSERT_NE(c.ctx->tunerSet, nullptr);
  EXPECT_EQ(c.ctx->tunerSet->numEntries, 1);
  EXPECT_EQ(c.ctx->tuner, 1);

  CapturedContext off;
  std::string optOff = writeTunerFile("tuner 0\ntuner_optionsfile " + tuner + "\n", "_off");
  EXPECT_EQ(QBX_load_param_file(off.ctx, optOff.c_str()), 0);
  EXPECT_EQ(off.ctx->tunerSet, nullptr);

  CapturedContext missing;
  std::string optMissing = writeTunerFile("tuner 1\ntuner_optionsfile options_tuner_nowhere.opt\n", "_missing");
  // Through an option file the unreadable Tuner file counts as a bad option value. A direct
  // QBX_load_tuner_file call returns QB_RC_FILE_OPEN_FAILURE for the same cause.
  EXPECT_EQ(QBX_load_param_file(missing.ctx, optMissing.c_str()), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(missing.take(), "WARNING: Quembra could not open file 'options_tuner_nowhere.opt' for input.\n");

  CapturedContext bySetter;
  // The setter reads the file at once, although the tuner option of this context was not switched
  // on.
  EXPECT_EQ(QBX_set_char_param(bySetter.ctx, 1071, tuner.c_str()), 0);
  EXPECT_EQ(bySetter.ctx->tunerSet->numEntries, 1);
  EXPECT_STREQ(bySetter.ctx->tuner_optionsfile, tuner.c_str());
  CapturedContext byName;
  EXPECT_EQ(QBX_set_char_param_by_name(byName.ctx, "TUNER_OPTIONSFILE", tuner.c_str()), 0);
  EXPECT_EQ(byName.ctx->tunerSet->numEntries, 1);
}

TEST(TunerFile, DirectReadInTunerModeMakesItsOwnTestSet) {
  CapturedContext c;
  std::string path = writeTunerFile("soc 0 1\n");
  FILE *f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  // Passes an open stream straight to the reader on a context that has no test set yet. The test
  // opened the stream and closes it itself, so the reader must leave it open.
  EXPECT_EQ(QBX_load_param_filep(c.ctx, f, QBX_PARAMFILE_TUNER, nullptr), 0);
  fclose(f);
  ASSERT_NE(c.ctx->tunerSet, nullptr);
  EXPECT_EQ(c.ctx->tunerSet->numEntries, 1);
  EXPECT_EQ(c.ctx->tunerSet->numCombinations, 2);
}

// Every allocation of an option file read with strings and a Tuner file may fail: each run
// ends cleanly (the sanitized build checks that nothing leaks) and keeps the earlier values.
TEST(TunerFile, OutOfMemorySweepOverAnOptionFileWithATunerFile) {
  std::string tuner = writeTunerFile("soc 0 2\nbar_murule\n", "_tuner");
  // The result is ignored, so a directory left by an earlier run does no harm.
  mkdir("options_sweep_dir", 0755);
  std::string opt = writeTunerFile("outdir options_sweep_dir\noutname a b c\nblasoptionlib libx.so\ntuner 1\n"
                                   "tuner_optionsfile " + tuner + "\nmaxit 9\n", "_options");
  bool completed = false;
  int failures = 0;
  // Run k makes the k-th allocation fail. Once k exceeds the number of allocations a load makes,
  // the load succeeds and the sweep ends. 40 is a ceiling, and the check after the loop catches a
  // sweep that never got that far.
  for (int k = 1; k <= 40 && !completed; ++k) {
    CapturedContext c;
    // Done before the failure is armed, so this copy is not counted. A failed replacement of
    // outname must leave a string in place.
    setOwnedString(c.ctx, &c.ctx->outname, "before.log");
    setAllocFailAt(c.ctx, k);
    int rc = QBX_load_param_file(c.ctx, opt.c_str());
    // Switches the failure off before the checks, so the setter call below and the clean-up are
    // not hit by it.
    setAllocFailAt(c.ctx, 0);
    ASSERT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY || rc == QB_RC_INVALID_PARAM_VALUE) << k << ": " << rc;
    ASSERT_NE(c.ctx->outname, nullptr) << k;
    if (rc != 0) ++failures;
    if (rc == 0) {
      completed = true;
      EXPECT_STREQ(c.ctx->outname, "a b c");
      EXPECT_EQ(c.ctx->tunerSet->numEntries, 2);
    }
    EXPECT_EQ(QBX_set_int_param(c.ctx, 1014, 3), 0) << k;  // never left locked
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(failures, 4);  // the strings, the directory, the test set
}

TEST(TunerFile, FindTunableOption) {
  CapturedContext c;
  // The result is 0 for an option that cannot be tuned, 1 for one that needs its values in the
  // file, and 2 for one with a built-in range, returned in lo and hi. For result 1 both bounds
  // become -1.
  int lo = 0, hi = 0;
  EXPECT_EQ(findTunableOption(c.ctx, "LINSOLVER", &lo, &hi), 2);
  EXPECT_EQ(lo, 2);
  EXPECT_EQ(hi, 8);
  EXPECT_EQ(findTunableOption(c.ctx, "feastol", &lo, &hi), 1);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, -1);
  EXPECT_EQ(findTunableOption(c.ctx, "maxit", &lo, &hi), 0);
  EXPECT_EQ(findTunableOption(c.ctx, "hessopt", &lo, &hi), 0);
  c.ctx->modelMode = 1;
  EXPECT_EQ(findTunableOption(c.ctx, "hessopt", &lo, &hi), 2);
  EXPECT_EQ(hi, 6);
  c.ctx->modelMode = 0;
}

TEST(ParamSet, SaveAndRestoreEveryOption) {
  CapturedContext c;
  setOwnedString(c.ctx, &c.ctx->outname, "snap.log");
  QBX_paramset *snap = nullptr;
  saveParamSet(c.ctx, &snap);
  ASSERT_NE(snap, nullptr);
  // Kept to compare addresses at the end: the snapshot holds the string's pointer, not a copy of
  // its text.
  char *outname = c.ctx->outname;
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    if (o->type == QBX_OPTTYPE_INT) *optionIntSlot(c.ctx, o) += 3;
    if (o->type == QBX_OPTTYPE_DOUBLE) *optionDblSlot(c.ctx, o) *= 0.5;
  }
  // Drops the pointer without freeing the string, because the snapshot still refers to it and the
  // restore puts it back.
  c.ctx->outname = nullptr;
  restoreParamSet(c.ctx, snap);
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    if (o->type == QBX_OPTTYPE_INT) {
      EXPECT_EQ(*optionIntSlot(c.ctx, o), o->intDefault) << o->name;
    }
    if (o->type == QBX_OPTTYPE_DOUBLE) {
      EXPECT_EQ(*optionDblSlot(c.ctx, o), o->dblDefault) << o->name;
    }
  }
  EXPECT_EQ(c.ctx->outname, outname);  // the same pointer
  freeParamSet(&snap);
  EXPECT_EQ(snap, nullptr);
}

TEST(ParamSet, PrintsOnlyWhatDiffersFromTheDefaults) {
  CapturedContext c;
  QBX_paramset *snap = nullptr;
  saveParamSet(c.ctx, &snap);
  printParamSetOptions(c.ctx, snap);
  EXPECT_EQ(c.take(), "");
  c.ctx->algorithm = 2;
  c.ctx->act_lpfeastol = 1e-5;
  c.ctx->act_qppenalty = 1;
  c.ctx->cg_maxit = 5;
  c.ctx->bar_initmu = 0.5;
  c.ctx->ms_enable = 1;
  c.ctx->pre_improvecoefficients = 1;
  c.ctx->mip_cutfactor = 2.0;
  c.ctx->mip_heuristic_diving = 1;
  c.ctx->maxit = 50;  // not a row of this printout
  setOwnedString(c.ctx, &c.ctx->outname, "p.log");
  // snap already holds the first snapshot. Saving through it again must pick up the changed
  // values.
  saveParamSet(c.ctx, &snap);
  printParamSetOptions(c.ctx, snap);
  // The rows follow the printout's own order, not the order of the assignments above. ms_enable
  // brings the ms_maxsolves row along, although that option was not set here.
  EXPECT_EQ(c.take(),
            "algorithm:            2\n"
            "act_lpfeastol:        1e-05\n"
            "act_qppenalty:        1\n"
            "bar_initmu:           0.5\n"
            "cg_maxit:             5\n"
            "maxit:                50\n"
            "ms_enable:            1\n"
            "ms_maxsolves:         0\n"
            "outname:              p.log\n"
            "pre_improvecoefficients:   1\n"
            "mip_cutfactor:           2.00000\n"
            "mip_heuristic_diving:    1\n");
  freeParamSet(&snap);

  // A node child's feastol_abs default is its own 1e-6.
  QBX_context *node = newSubContext(&CapturedContext::collect, &c, QBX_SUBSOLVE_NODE);
  saveParamSet(node, &snap);
  printParamSetOptions(node, snap);
  EXPECT_EQ(c.take(), "");
  freeParamSet(&snap);
  QBX_free(&node);
}

}  // namespace
