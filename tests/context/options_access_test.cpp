// Option access by identifier and by name, the queries and the copies into child contexts.
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>

#include "context/memory.h"
#include "context/options.h"
#include "context/protocol.h"
#include "gtest/gtest.h"
#include "options_test_support.h"

namespace {

// Three outcomes are told apart. A name that resolves returns 0 and its identifier, an unknown
// name is refused silently with QB_RC_INVALID_PARAM_VALUE, and a retired name returns
// QB_RC_INVALID_CONTEXT with a warning that gives its replacement. Letter case does not matter, as
// "ALGORITHM" and "Initpt" show.
TEST(OptionLookup, IdentifierLookupAcceptsTableNamesAliasesAndRetiredNames) {
  CapturedContext c;
  struct Case {
    const char *name;
    int rc;
    int id;
    const char *message;
  } cases[] = {
      {"ALGORITHM", 0, 1003, ""},
      {"alg", 0, 1003, ""},
      {"blasoption", 0, 1042, ""},
      {"pre_redundancylevel", 0, 4006, ""},
      {"pre_improvecoefficients", 0, 4007, ""},
      {"presolve_debug", 0, 1053, ""},
      {"linsolver_inexacttol", 0, 1084, ""},
      {"mip_heuristic_maxtimecpu", 0, 2024, ""},
      {"maxtimecpu", 0, 1024, ""},
      {"mip_maxtimereal", 0, 2007, ""},
      {"maxtime_cpu", QB_RC_INVALID_PARAM_VALUE, -7, ""},
      {"nonsense", QB_RC_INVALID_PARAM_VALUE, -7, ""},
      {"direct", QB_RC_INVALID_CONTEXT, -7, "WARNING:  Option 'direct' deprecated, please use 'algorithm'.\n"},
      {"Initpt", QB_RC_INVALID_CONTEXT, -7, "WARNING:  Option 'initpt' deprecated, please use 'bar_initpt'.\n"},
  };
  for (const Case &k : cases) {
    // Seeded with a value that is no identifier, so the cases expecting -7 prove that a refused
    // lookup leaves the output as it was.
    int id = -7;
    EXPECT_EQ(QBX_get_param_id(c.ctx, k.name, &id), k.rc) << k.name;
    EXPECT_EQ(id, k.id) << k.name;
    EXPECT_EQ(c.take(), k.message) << k.name;
  }
  // With both pointers null the call still returns a code, so the name is tested before either
  // pointer is used.
  EXPECT_EQ(QBX_get_param_id(c.ctx, nullptr, nullptr), QB_RC_INVALID_PARAM_VALUE);
}

TEST(OptionQueries, NamesHelpTypesAndValueNamesByIdentifier) {
  CapturedContext c;
  char buf[64];
  memset(buf, 'x', sizeof buf);
  // "algorithm" has 9 characters and needs 10 bytes with its terminator. A buffer one byte short
  // is refused outright instead of receiving a cut name.
  EXPECT_EQ(QBX_get_param_name(c.ctx, 1003, buf, 9), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(buf[0], 'x');  // left as it was
  EXPECT_EQ(QBX_get_param_name(c.ctx, 1003, buf, 10), 0);
  EXPECT_STREQ(buf, "algorithm");
  // The queries know this option as 3007, while the lookup by name and the integer setter and
  // getter use 4006. Neither number works on the other side, so the two must not be swapped.
  EXPECT_EQ(QBX_get_param_name(c.ctx, 3007, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "pre_redundancylevel");
  // Having no name here does not make an identifier useless elsewhere: 999 and 4006 are accepted
  // by the integer setter, and 2024 is what the name lookup returns for mip_heuristic_maxtimecpu.
  for (int id : {1000, 2024, 2025, 1018, 999, 4006, 3009, -1})
    EXPECT_EQ(QBX_get_param_name(c.ctx, id, buf, sizeof buf), QB_RC_INVALID_PARAM_VALUE) << id;

  // Entry 0 of this option holds a sentence in place of a value name, which keeps the entry index
  // equal to the option value for the entries after it.
  EXPECT_EQ(QBX_get_param_value_doc(c.ctx, 1007, 0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "valid option values are 1-5, option 0 is invalid.");
  EXPECT_EQ(QBX_get_param_value_doc(c.ctx, 1008, 7, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "gauss_newton");
  // Entries count from 0, so 7 is the last one of option 1008 and both 8 and -1 fall outside.
  // Option 1014 has no value list, so even entry 0 is refused.
  EXPECT_EQ(QBX_get_param_value_doc(c.ctx, 1008, 8, buf, sizeof buf), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(QBX_get_param_value_doc(c.ctx, 1008, -1, buf, sizeof buf), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(QBX_get_param_value_doc(c.ctx, 1014, 0, buf, sizeof buf), QB_RC_INVALID_PARAM_VALUE);

  char doc[1000];
  EXPECT_EQ(QBX_get_param_doc(c.ctx, 3007, doc, sizeof doc), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(QBX_get_param_doc(c.ctx, 1003, doc, sizeof doc), 0);
  // The first line of the help text is 26 characters long including its newline; the rest of the
  // text is left unchecked.
  EXPECT_EQ(strncmp(doc, "# Which algorithm to use.\n", 26), 0);

  int v = -9;
  // The type codes are 1 for a double option, 2 for a string option and 0 for an integer option.
  EXPECT_EQ(QBX_get_param_type(c.ctx, 1022, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(QBX_get_param_type(c.ctx, 1045, &v), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(QBX_get_param_type(c.ctx, 3008, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(QBX_get_num_param_values(c.ctx, 1003, &v), 0);
  // Six entries stand for the values 0 to 5, which agrees with the maximum of 5 that the setters
  // by name report for this option.
  EXPECT_EQ(v, 6);
  EXPECT_EQ(QBX_get_num_param_values(c.ctx, 1014, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(QBX_get_num_param_values(c.ctx, 2025, &v), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(QBX_get_param_type(c.ctx, 1003, nullptr), QB_RC_NULL_ARGUMENT);
  // The queries refuse silently; the setters and getters by identifier print a message for an
  // unknown number.
  EXPECT_EQ(c.take(), "");
}

TEST(OptionSetters, IntegerSetterSpecialCases) {
  CapturedContext c;
  int v = 0;
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1015, 10), 0);  // from 2: capped at 6
  QBX_get_int_param(c.ctx, 1015, &v);
  EXPECT_EQ(v, 6);
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1015, -3), 0);  // negative: 0
  EXPECT_EQ(c.ctx->outlev, 0);
  // The outcome depends on the level before the call. The same 10 gave 6 when the level was 2, so
  // the step down to 0 has to come first and these calls cannot be reordered.
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1015, 10), 0);  // from 0: stored as given
  EXPECT_EQ(c.ctx->outlev, 10);
  // The output mode is clamped to the range 0 to 2 and the call still succeeds: 9 becomes 2 and -9
  // becomes 0.
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1016, 9), 0);
  EXPECT_EQ(c.ctx->outmode, 2);
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1016, -9), 0);
  EXPECT_EQ(c.ctx->outmode, 0);
  c.take();

  EXPECT_EQ(QBX_set_int_param(c.ctx, 1018, 1), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(c.take(), "WARNING:  Option 'shiftinit' deprecated, please use 'honorbnds'.\n");
  // The setters by name do check the range and refuse the same 7 for this option.
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1003, 7), 0);  // no range check here; the lock was released
  EXPECT_EQ(c.ctx->algorithm, 7);
  // A refused read by identifier overwrites the output with -1; v held 6 from the read above.
  EXPECT_EQ(QBX_get_int_param(c.ctx, 1018, &v), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(v, -1);
  c.take();

  EXPECT_EQ(QBX_set_int_param(c.ctx, 3007, 2), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(c.take(), "QBX_set_int_param() Unknown parameter 3007\n");
  EXPECT_EQ(QBX_set_int_param(c.ctx, 4006, 2), 0);
  EXPECT_EQ(QBX_get_int_param(c.ctx, 4006, &v), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(QBX_get_int_param(c.ctx, 3007, &v), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(c.take(), "QBX_get_int_param() Unknown parameter 3007\n");
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1022, 2), QB_RC_INVALID_PARAM_VALUE);  // a double option
  c.take();

  // The hidden setting is set but not read back.
  EXPECT_EQ(QBX_set_int_param(c.ctx, 999, 1), 0);
  EXPECT_EQ(c.ctx->msStopAfterTwoSolves, 1);
  EXPECT_EQ(QBX_get_int_param(c.ctx, 999, &v), QB_RC_INVALID_PARAM_VALUE);
  // These identifiers can be both written and read back, unlike 999.
  for (int id : {1053, 1083, 4001, 4004, 4005, 4007}) {
    EXPECT_EQ(QBX_set_int_param(c.ctx, id, 1), 0) << id;
    EXPECT_EQ(QBX_get_int_param(c.ctx, id, &v), 0) << id;
    EXPECT_EQ(v, 1) << id;
  }
}

TEST(OptionSetters, LogFileOpensWhenOutputIsSwitchedOn) {
  QBX_context *ctx = QBX_new();
  ASSERT_NE(ctx, nullptr);
  // A log left by an earlier run would satisfy the stat check below even if this run opened
  // nothing.
  unlink("options_outlev.log");
  EXPECT_EQ(QBX_set_char_param(ctx, 1105, "options_outlev.log"), 0);
  EXPECT_EQ(QBX_set_int_param(ctx, 1015, 0), 0);
  EXPECT_EQ(QBX_set_int_param(ctx, 1016, 1), 0);
  // The name and the output mode are both in place by now, so the level of 0 is what holds the log
  // back. Raising the level opens the file within the setter itself, without waiting for a solve.
  EXPECT_EQ(ctx->logFile, nullptr);  // outlev 0: no log yet
  EXPECT_EQ(QBX_set_int_param(ctx, 1015, 10), 0);
  EXPECT_EQ(ctx->outlev, 10);
  EXPECT_NE(ctx->logFile, nullptr);
  struct stat st;
  EXPECT_EQ(stat("options_outlev.log", &st), 0);
  QBX_free(&ctx);
  unlink("options_outlev.log");
}

TEST(OptionSetters, GradientAndHessianChoicesFreezeAfterOlderInterfaceSetup) {
  CapturedContext c;
  c.ctx->problemInitialized = 1;
  // The frozen choice is ignored but the call returns 0, so a host learns of it only from the
  // warning.
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1008, 2), 0);
  EXPECT_EQ(c.ctx->hessopt, 0);
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1007, 3), 0);
  EXPECT_EQ(c.ctx->gradopt, 1);
  EXPECT_EQ(c.take(),
            "WARNING:  Cannot change 'hessopt' after calling QBX_init_problem.\n"
            "WARNING:  Cannot change 'gradopt' after calling QBX_init_problem.\n");
  // The freeze needs problemInitialized set while modelMode and isTunerRun are both 0. Setting
  // either of the two lifts it.
  c.ctx->modelMode = 1;
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1008, 2), 0);
  EXPECT_EQ(c.ctx->hessopt, 2);
  // Put back to 0 so that the next call passes because of isTunerRun alone.
  c.ctx->modelMode = 0;
  c.ctx->isTunerRun = 1;
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1007, 3), 0);
  EXPECT_EQ(c.ctx->gradopt, 3);
  EXPECT_EQ(c.take(), "");
}

TEST(OptionSetters, DoubleAndStringSetters) {
  CapturedContext c;
  // The double setter answers an unknown identifier with QB_RC_INVALID_CONTEXT although the
  // context is good; the double getter uses QB_RC_INVALID_PARAM_VALUE for the same mistake.
  // Callers that compare codes depend on the difference.
  EXPECT_EQ(QBX_set_double_param(c.ctx, 2024, 1.0), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(c.take(), "QBX_set_double_param() Unknown parameter 2024\n");
  EXPECT_EQ(QBX_set_double_param(c.ctx, 1084, 0.25), 0);
  double d = 0;
  EXPECT_EQ(QBX_get_double_param(c.ctx, 1084, &d), 0);
  EXPECT_EQ(d, 0.25);
  EXPECT_EQ(QBX_get_double_param(c.ctx, 1014, &d), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(c.take(), "QBX_get_double_param() Unknown parameter 1014\n");

  EXPECT_EQ(QBX_set_char_param(c.ctx, 1105, ""), -1);
  EXPECT_EQ(QBX_set_char_param(c.ctx, 1105, nullptr), -1);
  EXPECT_EQ(QBX_set_char_param(nullptr, 1105, ""), -1);  // value checked first
  // A usable value with an identifier this setter does not accept gives -2, which keeps it apart
  // from the -1 for a null or empty value.
  EXPECT_EQ(QBX_set_char_param(c.ctx, 1046, "x"), -2);
  EXPECT_EQ(QBX_set_char_param(c.ctx, 1105, "first.log"), 0);
  EXPECT_EQ(QBX_set_char_param(c.ctx, 1105, "second.log"), 0);
  EXPECT_STREQ(c.ctx->outname, "second.log");
  // The flag is set by hand so that its fall to 0 can be seen. A new library name has to clear it,
  // or the context would go on counting the earlier setup as valid.
  c.ctx->blasLibReady = 1;
  EXPECT_EQ(QBX_set_char_param(c.ctx, 1045, "libfoo.so"), 0);
  EXPECT_EQ(c.ctx->blasLibReady, 0);
  c.ctx->blasLibReady = 1;
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1042, 2), 0);  // a new provider choice is set up again
  EXPECT_EQ(c.ctx->blasLibReady, 0);
  EXPECT_EQ(QBX_set_char_param(c.ctx, 1047, "."), 0);  // normalised: the current directory
  EXPECT_EQ(c.ctx->outdir, nullptr);
  // The result is ignored because a directory left by an earlier run serves just as well.
  mkdir("options_outdir", 0755);
  EXPECT_EQ(QBX_set_char_param(c.ctx, 1047, "options_outdir"), 0);
  // The stored directory gains a trailing slash, while "." is stored as null. Code that reads
  // outdir has to take null as the current directory.
  EXPECT_STREQ(c.ctx->outdir, "options_outdir/");
  // Setting this option loads the named Tuner file at once, so a missing file is reported by the
  // setter and not at a later solve.
  EXPECT_EQ(QBX_set_char_param(c.ctx, 1071, "options_no_such_tuner_file"), QB_RC_FILE_OPEN_FAILURE);
  EXPECT_EQ(c.take(), "WARNING: Quembra could not open file 'options_no_such_tuner_file' for input.\n");
  // A reset drops the strings.
  c.ctx->act_qpalg = 3;
  EXPECT_EQ(QBX_reset_params_to_defaults(c.ctx), 0);
  // The reset also covers act_qpalg, which was set to 3 by hand just before.
  EXPECT_EQ(c.ctx->act_qpalg, 0);
  EXPECT_EQ(c.ctx->outdir, nullptr);
  EXPECT_EQ(c.ctx->outname, nullptr);
}

TEST(OptionSetters, StringSetterOutOfMemoryKeepsThePreviousValue) {
  CapturedContext c;
  ASSERT_EQ(QBX_set_char_param(c.ctx, 1106, "kept.csv"), 0);
  // Makes the next allocation in this context fail; passing 0 afterwards switches the failure off
  // again.
  setAllocFailAt(c.ctx, 1);
  EXPECT_EQ(QBX_set_char_param(c.ctx, 1106, "lost.csv"), QB_RC_NO_MEMORY);
  setAllocFailAt(c.ctx, 0);
  // The earlier string survives only if the new copy is obtained before the old one is given up,
  // so that order must be kept in the setter.
  EXPECT_STREQ(c.ctx->out_csvname, "kept.csv");
  EXPECT_NE(c.take().find("ERROR: Not enough memory."), std::string::npos);
  EXPECT_EQ(QBX_set_char_param(c.ctx, 1106, "new.csv"), 0);  // the lock was released
}

// Through the QB_ setters the messages about the option name the function the host called; a
// misspelt name or one of another type is refused with -521 and a message, never with the
// bad-context code.
TEST(OptionByName, CurrentInterfaceSettersNameThemselvesAndRefuseBadNames) {
  struct Case {
    const char *label;
    std::function<int(QBX_context *)> call;
    // The integer and text setters return 1 for a bad name or value, whereas the double setter and
    // the one for a value of either kind return QB_RC_INVALID_PARAM_VALUE.
    int rc;
    const char *text;
  };
  const std::vector<Case> cases = {
      {"misspelt int", [](QBX_context *k) { return QB_set_int_param_by_name(k, "outlevv", 2); }, 1,
       "QB_set_int_param_by_name found unknown token 'outlevv'\n"},
      {"misspelt text", [](QBX_context *k) { return QB_set_char_param_by_name(k, "outlevv", "2"); }, 1,
       "QB_set_char_param_by_name found unknown token 'outlevv'\n"},
      {"out of range", [](QBX_context *k) { return QB_set_int_param_by_name(k, "algorithm", 9); }, 1,
       "QB_set_int_param_by_name finds value 9 for 'algorithm' out of range (maximum is 5)\n"},
      {"misspelt double", [](QBX_context *k) { return QB_set_double_param_by_name(k, "feastoll", 1e-7); },
       QB_RC_INVALID_PARAM_VALUE, "QB_set_double_param_by_name found unknown token 'feastoll'\n"},
      {"integer option as double", [](QBX_context *k) { return QB_set_double_param_by_name(k, "outlev", 2.0); },
       QB_RC_INVALID_PARAM_VALUE,
       "ERROR: Option 'outlev' passed to QB_set_double_param_by_name() is not a real-valued option.\n"},
      {"text option as double", [](QBX_context *k) { return QB_set_double_param_by_name(k, "outdir", 2.0); },
       QB_RC_INVALID_PARAM_VALUE,
       "ERROR: Option 'outdir' passed to QB_set_double_param_by_name() is not a real-valued option.\n"},
      {"misspelt any", [](QBX_context *k) { return QB_set_param_by_name(k, "feastoll", 1e-7); },
       QB_RC_INVALID_PARAM_VALUE, "QB_set_param_by_name found unknown token 'feastoll'\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    // A new context for each case keeps a leftover error state or a held lock from one refusal out
    // of the next case.
    CapturedContext c;
    // Taken before the call, so the checks below compare with whatever the defaults are and need
    // no numbers of their own.
    const double feastol = c.ctx->feastol;
    const int outlev = c.ctx->outlev, algorithm = c.ctx->algorithm;
    EXPECT_EQ(k.call(c.ctx), k.rc);
    EXPECT_EQ(c.take(), k.text);
    EXPECT_EQ(c.ctx->feastol, feastol);
    EXPECT_EQ(c.ctx->outlev, outlev);
    EXPECT_EQ(c.ctx->algorithm, algorithm);
    EXPECT_EQ(c.ctx->outdir, nullptr);
    EXPECT_EQ(c.ctx->errorFlag, 0);
    // A good setting right after is taken.
    EXPECT_EQ(QB_set_double_param_by_name(c.ctx, "feastol", 1e-7), 0);
    EXPECT_EQ(c.ctx->feastol, 1e-7);
  }
}

TEST(OptionByName, SettersByName) {
  CapturedContext c;
  int v = 0;
  double d = 0;
  // A double given to an integer option loses its fraction, so 3.9 is stored as 3.
  EXPECT_EQ(QBX_set_param_by_name(c.ctx, "outlev", 3.9), 0);
  EXPECT_EQ(c.ctx->outlev, 3);
  // This setter and the identifier lookup accept different spellings. The lookup resolves
  // "maxtimecpu" to 1024 and refuses "maxtime_cpu"; here it is the other way round.
  EXPECT_EQ(QBX_set_param_by_name(c.ctx, "maxtimecpu", 5.0), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(c.take(), "QBX_set_param_by_name found unknown token 'maxtimecpu'\n");
  EXPECT_EQ(QBX_set_param_by_name(c.ctx, "maxtime_cpu", 1024.0), 0);
  EXPECT_EQ(c.ctx->maxtimecpu, 1024.0);
  EXPECT_EQ(QBX_set_param_by_name(c.ctx, "pre_redundancylevel", 2.0), 0);
  EXPECT_EQ(c.ctx->pre_redundancylevel, 2);
  EXPECT_EQ(QBX_set_param_by_name(c.ctx, "maxcgit", 7.0), 0);
  EXPECT_EQ(c.ctx->cg_maxit, 7);
  // In C++ a plain cast of a double beyond the int range has no defined result, so the test fixes
  // the value that has to come out for 1e12.
  EXPECT_EQ(QBX_set_param_by_name(c.ctx, "maxit", 1e12), 0);  // beyond int: INT_MIN
  EXPECT_EQ(c.ctx->maxit, INT_MIN);
  EXPECT_EQ(QBX_set_param_by_name(c.ctx, "linsolver_inexacttol", 0.5), QB_RC_INVALID_PARAM_VALUE);
  c.take();
  // Retired names get the same code and the same style of warning here as in the identifier
  // lookup.
  EXPECT_EQ(QBX_set_param_by_name(c.ctx, "nout", 1.0), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(c.take(), "WARNING:  Option 'nout' deprecated, please use 'outmode'.\n");

  // The range check belongs to the access by name: QBX_set_int_param stores 7 for this same
  // option. The refusal leaves the earlier value, 0, in place.
  EXPECT_EQ(QBX_set_int_param_by_name(c.ctx, "algorithm", 7), 1);
  EXPECT_EQ(c.take(), "QBX_set_int_param_by_name finds value 7 for 'algorithm' out of range (maximum is 5)\n");
  EXPECT_EQ(c.ctx->algorithm, 0);
  // The conversion goes one way only. An integer is widened for a double option, so 2 becomes 2.0,
  // but the double setter refuses an integer option such as maxit.
  EXPECT_EQ(QBX_set_int_param_by_name(c.ctx, "feastol", 2), 0);  // an integer for a double option
  EXPECT_EQ(c.ctx->feastol, 2.0);
  EXPECT_EQ(QBX_set_int_param_by_name(c.ctx, "bogus", 2), 1);
  EXPECT_EQ(c.take(), "QBX_set_int_param_by_name found unknown token 'bogus'\n");
  // The text setter translates a value name into its number, so "lbfgs" is stored as 6. A word
  // that is not among the option's names is reported as a syntax error and returns 1.
  EXPECT_EQ(QBX_set_char_param_by_name(c.ctx, "hessopt", "lbfgs"), 0);
  EXPECT_EQ(c.ctx->hessopt, 6);
  EXPECT_EQ(QBX_set_char_param_by_name(c.ctx, "outname", "by_name.log"), 0);
  EXPECT_STREQ(c.ctx->outname, "by_name.log");
  // At 3000 characters the name would show any cut made by a fixed-size buffer on the way to the
  // stored string.
  std::string longName(3000, 'n');
  EXPECT_EQ(QBX_set_char_param_by_name(c.ctx, "out_csvname", longName.c_str()), 0);
  EXPECT_EQ(std::string(c.ctx->out_csvname), longName);  // kept whole
  EXPECT_EQ(QBX_set_char_param_by_name(c.ctx, "hessopt", "nonsense"), 1);
  EXPECT_EQ(c.take(), "QBX_set_char_param_by_name detects syntax error for 'hessopt'\n");

  // The double setter wants the spellings with the extra underscore. "mip_maxtimereal", which the
  // identifier lookup resolves to 2007, is unknown to it.
  EXPECT_EQ(QBX_set_double_param_by_name(c.ctx, "feastol_abs", 0.125), 0);
  EXPECT_EQ(c.ctx->feastolabs, 0.125);
  EXPECT_EQ(QBX_set_double_param_by_name(c.ctx, "mip_maxtime_real", 9.0), 0);
  EXPECT_EQ(c.ctx->mip_maxtimereal, 9.0);
  // A name the double setter does not know is a bad argument, said in a message.
  EXPECT_EQ(QBX_set_double_param_by_name(c.ctx, "mip_maxtimereal", 9.0), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(c.take(), "QBX_set_double_param_by_name found unknown token 'mip_maxtimereal'\n");
  EXPECT_EQ(QBX_set_double_param_by_name(c.ctx, "maxit", 9.0), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(c.take(), "ERROR: Option 'maxit' passed to QBX_set_double_param_by_name() is not a real-valued option.\n");
  // Still the result of the 1e12 call above, so the refused double setting did not touch the
  // integer option.
  EXPECT_EQ(c.ctx->maxit, INT_MIN);

  // For this option the getter by name accepts only the second spelling below, although the
  // identifier lookup resolves "pre_improvecoefficients".
  EXPECT_EQ(QBX_get_int_param_by_name(c.ctx, "pre_improvecoefficients", &v), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(v, 0);
  c.ctx->pre_improvecoefficients = 1;
  EXPECT_EQ(QBX_get_int_param_by_name(c.ctx, "pre_nImproveCoefficients", &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(QBX_get_int_param_by_name(c.ctx, "shiftinit", &v), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(c.take(), "WARNING:  Option 'shiftinit' deprecated, please use 'honorbnds'.\n");
  EXPECT_EQ(QBX_get_int_param_by_name(c.ctx, "multistart", &v), 0);
  EXPECT_EQ(v, 0);
  // A start value other than 0 makes the overwrite visible: a refused read by name stores 0.0. The
  // getter also stays silent, where the double setter prints a message for an unknown name.
  d = 5;
  EXPECT_EQ(QBX_get_double_param_by_name(c.ctx, "nonsense", &d), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(QBX_get_double_param_by_name(c.ctx, "MU", &d), 0);
  EXPECT_EQ(d, -1.0);
  EXPECT_EQ(c.take(), "");
}

TEST(OptionState, ErrorStateAndSolvingRefuseTheSetters) {
  CapturedContext c;
  c.ctx->errorFlag = 1;
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1014, 5), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(QBX_set_double_param(c.ctx, 1022, 5), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(QBX_set_param_by_name(c.ctx, "maxit", 5), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(QBX_set_int_param_by_name(c.ctx, "maxit", 5), QB_RC_CALL_OUT_OF_ORDER);
  // Refusals in the error state print nothing, unlike the warnings given during a solve below, so
  // the return code is the caller's only sign.
  EXPECT_EQ(c.take(), "");
  EXPECT_EQ(QBX_set_char_param(c.ctx, 1105, "works.log"), 0);  // not refused in the error state
  // Reading stays possible in the error state, and the 0 confirms that none of the refused setters
  // stored its 5.
  int v = -1;
  EXPECT_EQ(QBX_get_int_param(c.ctx, 1014, &v), 0);
  EXPECT_EQ(v, 0);
  c.ctx->errorFlag = 0;

  // The error state was cleared first, so the refusals that follow come from the solving check
  // alone.
  c.ctx->isSolving = 1;
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1014, 5), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(c.take(), "WARNING: Cannot call QBX_set_int_param while solving.\n");
  EXPECT_EQ(QBX_set_double_param_by_name(c.ctx, "feastol", 5), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(c.take(), "WARNING: Cannot call QBX_set_double_param_by_name while solving.\n");
  // A multistart run may change its own options by identifier, not by name.
  c.ctx->isMultistartRun = 1;
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1014, 5), 0);
  EXPECT_EQ(c.ctx->maxit, 5);
  EXPECT_EQ(QBX_set_int_param_by_name(c.ctx, "maxit", 6), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(c.take(), "WARNING: Cannot call QBX_set_int_param_by_name while solving.\n");
  EXPECT_EQ(c.ctx->maxit, 5);
}

// A host callback runs on the solving thread, which holds the context lock. A setter called
// from it must return -515 at once with an ERROR line instead of waiting for the lock.
TEST(OptionState, SetterFromACallbackOfTheSolvingContextDoesNotDeadlock) {
  CapturedContext c;
  // The test thread takes the lock itself, as a solve would, so the setters below meet a lock
  // already held by their own thread.
  ASSERT_EQ(lockContext(c.ctx, "QBX_solve"), 0);
  c.ctx->isSolving = 1;
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1014, 5), QB_RC_CALL_OUT_OF_ORDER);
  std::string out = c.take();
  // The solving warning has to come first, at position 0; the ERROR line may follow anywhere after
  // it.
  EXPECT_EQ(out.find("WARNING: Cannot call QBX_set_int_param while solving.\n"), 0u) << out;
  EXPECT_NE(out.find("ERROR: "), std::string::npos) << out;
  EXPECT_EQ(QBX_set_char_param(c.ctx, 1105, "x.log"), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(QBX_set_char_param_by_name(c.ctx, "maxit", "4"), QB_RC_CALL_OUT_OF_ORDER);
  // No such file exists, yet the code is the out-of-order one and not the file failure. The state
  // is therefore checked before the file is opened, and the same holds for the Tuner file.
  EXPECT_EQ(QBX_load_param_file(c.ctx, "whatever"), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(QBX_load_tuner_file(c.ctx, "whatever"), QB_RC_CALL_OUT_OF_ORDER);
  // A Tuner run's setters pass the solving check and meet the lock, which refuses re-entry.
  c.ctx->isTunerRun = 1;
  // Clears what the refusals above printed, so the lock's own message can be expected at position
  // 0.
  c.take();
  EXPECT_EQ(QBX_set_double_param(c.ctx, 1022, 0.5), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(c.take().find("ERROR: QBX_set_double_param() cannot be called"), 0u);
  // After all the refused calls both options still hold their defaults, 0 and 1e-6.
  EXPECT_EQ(c.ctx->maxit, 0);
  EXPECT_EQ(c.ctx->feastol, 1e-6);
  c.ctx->isSolving = 0;
  // A single unlock has to be enough: if the refused calls had counted as further locks, the
  // setter below would be refused too.
  unlockContext(c.ctx);
  EXPECT_EQ(QBX_set_int_param(c.ctx, 1014, 5), 0);
}

TEST(OptionRelease, ReleaseTextIsCutToTheBuffer) {
  char expected[64];
  // The expected text comes from the formatter itself, so the test does not depend on a particular
  // release number. Only the leading 8 characters are compared literally.
  formatRelease(sizeof expected, expected);
  ASSERT_EQ(strncmp(expected, "Quembra ", 8), 0);
  // At most 13 characters plus the terminator fit the 14 bytes passed below, so that call must
  // give the full text.
  ASSERT_LE(strlen(expected), 13u);
  char buf[32];
  QBX_get_release(14, buf);
  EXPECT_STREQ(buf, expected);
  // The size includes the terminator: 5 bytes hold 4 characters, "Quem", and 1 byte holds the
  // empty string.
  QBX_get_release(5, buf);
  EXPECT_STREQ(buf, "Quem");
  // Filled with a marker because sizes of zero and below must write nothing, not even a
  // terminator.
  memset(buf, 'z', sizeof buf);
  QBX_get_release(0, buf);
  QBX_get_release(-3, buf);
  EXPECT_EQ(buf[0], 'z');
  QBX_get_release(1, buf);
  EXPECT_STREQ(buf, "");
}

TEST(OptionCopy, ChildGetsWhatDiffersFromTheDefaults) {
  CapturedContext parent;
  QBX_context *p = parent.ctx;
  QBX_context *child = newSubContext(nullptr, nullptr, QBX_SUBSOLVE_MULTISTART);
  ASSERT_NE(child, nullptr);
  p->algorithm = 2;
  // With multistart off, its options stay behind: the child keeps a seed of 0 and a range of
  // 1000.0 although the parent holds 5 and 50.0.
  p->ms_enable = 0;
  p->ms_seed = 5;
  p->ms_maxbndrange = 50.0;
  p->feastol = 1e-9;
  p->workingHessopt = 6;
  p->hessopt = 2;  // the working choice is copied, not the option
  // This value decides whether the CPLEX library name is copied. With 1 the child gets none, and
  // with 2, set further down, it gets the parent's name.
  p->act_lpsolver = 1;
  // Strings are set through setOwnedString so that the context owns the memory it will later
  // replace or release; a literal must not be assigned to these fields.
  setOwnedString(p, &p->cplexlibname, "libcplex_test.so");
  setOwnedString(p, &p->outname, "child.log");
  setOwnedString(p, &p->tuner_optionsfile, "tuner.opt");
  p->ma_outsub = 1;
  p->mip_skipfactor = 3;
  p->mip_mir = 2;
  p->par_numthreads = 4;
  p->pre_improvecoefficients = 1;
  copyOptions(p, child);
  EXPECT_EQ(child->algorithm, 2);
  EXPECT_EQ(child->ms_seed, 0);
  EXPECT_EQ(child->ms_maxbndrange, 1000.0);
  EXPECT_EQ(child->feastol, 1e-9);
  EXPECT_EQ(child->hessopt, 6);
  EXPECT_EQ(child->cplexlibname, nullptr);
  EXPECT_STREQ(child->outname, "child.log");
  EXPECT_EQ(child->tuner_optionsfile, nullptr);
  // Options are left out one by one, not by prefix: mip_skipfactor stays at its default of -1
  // while mip_mir is copied.
  EXPECT_EQ(child->ma_outsub, 0);
  EXPECT_EQ(child->mip_skipfactor, -1);
  EXPECT_EQ(child->mip_mir, 2);
  EXPECT_EQ(child->par_numthreads, -1);  // parallel options go only with copyParallelOptions
  EXPECT_EQ(child->pre_improvecoefficients, 1);
  copyParallelOptions(p, child);
  EXPECT_EQ(child->par_numthreads, 4);

  // The copy writes only what differs from the defaults, so values from the first copy could
  // linger in the child. The reset makes the second copy start clean.
  QBX_reset_params_to_defaults(child);
  p->ms_enable = 1;
  p->act_lpsolver = 2;
  copyOptions(p, child);
  EXPECT_EQ(child->ms_enable, 1);
  EXPECT_EQ(child->ms_seed, 5);
  EXPECT_EQ(child->ms_maxbndrange, 50.0);
  EXPECT_STREQ(child->cplexlibname, "libcplex_test.so");
  QBX_free(&child);

  // A node child keeps its own feastolabs default unless the parent's problem is mixed-integer.
  QBX_context *node = newSubContext(nullptr, nullptr, QBX_SUBSOLVE_NODE);
  copyOptions(p, node);
  EXPECT_EQ(node->feastolabs, 1e-6);
  p->isMipProblem = 1;
  copyOptions(p, node);
  EXPECT_EQ(node->feastolabs, 1e-3);
  QBX_free(&node);
}

TEST(OptionCopy, EveryOptionOfTheListsReachesTheChild) {
  // Every option of the parent differs from its default; the child must end with exactly the
  // parent's values, except for what the copy leaves out on purpose.
  CapturedContext parent;
  QBX_context *p = parent.ctx;
  QBX_context *child = newSubContext(&CapturedContext::collect, &parent, QBX_SUBSOLVE_MULTIALG);
  ASSERT_NE(child, nullptr);
  // Adding 0.5 to a number beyond 1e300 is lost in rounding and would leave the default unchanged,
  // so such limits are halved instead. A default of 1e-6 becomes 0.500001.
  auto changed = [](double d) { return fabs(d) > 1e300 ? d / 2 : d + 0.5; };
  ASSERT_EQ(runProtected(p, [&] {
              for (int i = 0; i < numOptions(); ++i) {
                const QBX_optionInfo *o = optionAt(i);
                if (o->type == QBX_OPTTYPE_INT) *optionIntSlot(p, o) = o->intDefault + 1;
                if (o->type == QBX_OPTTYPE_DOUBLE) *optionDblSlot(p, o) = changed(o->dblDefault);
                // Option 1047 is the output directory and gets a path that already ends in a
                // slash. The other strings get their own option name as value, so a string copied
                // into the wrong slot shows up in the comparison.
                if (o->type == QBX_OPTTYPE_STRING)
                  setOwnedString(p, optionStrSlot(p, o), o->id == 1047 ? "/tmp/" : o->name);
              }
              return 0;
            }),
            0);
  // These assignments come after the loop so that its changed defaults cannot replace them.
  p->ms_enable = 1;      // the multistart options go only with multistart on
  p->act_lpsolver = 2;   // the CPLEX library name goes, the Xpress one does not
  p->workingHessopt = 3; // the Hessian choice in use is what a child gets
  p->debug = 1;          // (2 would trace every call)
  p->bar_initmu = NAN;   // NaN differs from every default, so it is copied too
  copyOptions(p, child);
  // NaN is not equal to itself, so EXPECT_EQ in the loop below would fail even for a correct copy.
  // It is checked here, then both sides are set to 0.0.
  EXPECT_TRUE(std::isnan(child->bar_initmu));
  p->bar_initmu = child->bar_initmu = 0.0;  // compared below like the rest

  // Compared with the table names by exact spelling. An option newly left out of copyOptions has
  // to be added here, or the loop expects the parent's value. The Xpress name is in the list
  // because act_lpsolver is 2, and the par_ entries because copyParallelOptions handles them.
  const char *const notCopied[] = {"ma_outsub", "tuner_optionsfile", "xpresslibname", "mip_skipfactor",
                                   "mip_maxsepcons", "par_concurrent_evals", "par_numthreads",
                                   "par_blasnumthreads", "par_lsnumthreads", "par_conicnumthreads",
                                   "par_msnumthreads"};
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    bool skipped = false;
    for (const char *name : notCopied) skipped = skipped || strcmp(name, o->name) == 0;
    // The child's value comes from workingHessopt, which is 3, and not from the parent's option,
    // so the general comparison does not fit this one.
    if (o->id == 1008) {
      EXPECT_EQ(child->hessopt, 3);
      continue;
    }
    if (o->type == QBX_OPTTYPE_INT) {
      // A skipped option must still hold its default in the child. The parent's value is that
      // default plus one, so an unwanted copy cannot go unnoticed.
      EXPECT_EQ(*optionIntSlot(child, o), skipped ? o->intDefault : *optionIntSlot(p, o)) << o->name;
    } else if (o->type == QBX_OPTTYPE_DOUBLE) {
      EXPECT_EQ(*optionDblSlot(child, o), skipped ? o->dblDefault : *optionDblSlot(p, o)) << o->name;
    } else if (skipped) {
      EXPECT_EQ(*optionStrSlot(child, o), nullptr) << o->name;
    } else {
      ASSERT_NE(*optionStrSlot(child, o), nullptr) << o->name;
      EXPECT_STREQ(*optionStrSlot(child, o), *optionStrSlot(p, o)) << o->name;
    }
  }
  EXPECT_EQ(child->msStopAfterTwoSolves, 0);
  // The parallel options were just checked to be at their defaults, so the equal values below can
  // come only from this call.
  copyParallelOptions(p, child);
  EXPECT_EQ(child->par_concurrent_evals, p->par_concurrent_evals);
  EXPECT_EQ(child->par_msnumthreads, p->par_msnumthreads);
  QBX_free(&child);
}

// The calls use the QB_ names while the expected text has the QBX_ ones: the handle check reports
// the older function that the call is forwarded to.
TEST(OptionHandleCheck, EveryOptionFunctionNamesItselfForABadHandle) {
  CapturedContext c;
  QBX_context *ctx = c.ctx;
  char buf[64];
  int v = 0;
  double d = 0.0;
  struct Case {
    const char *name;
    std::function<int()> call;
  } cases[] = {
      {"QBX_get_param_name", [&] { return QB_get_param_name(ctx, 1003, buf, sizeof buf); }},
      {"QBX_get_param_doc", [&] { return QB_get_param_doc(ctx, 1003, buf, sizeof buf); }},
      {"QBX_get_param_type", [&] { return QB_get_param_type(ctx, 1003, &v); }},
      {"QBX_get_num_param_values", [&] { return QB_get_num_param_values(ctx, 1003, &v); }},
      {"QBX_get_param_value_doc", [&] { return QB_get_param_value_doc(ctx, 1003, 0, buf, sizeof buf); }},
      {"QBX_get_param_id", [&] { return QB_get_param_id(ctx, "maxit", &v); }},
      {"QBX_set_int_param", [&] { return QB_set_int_param(ctx, 1014, 3); }},
      {"QBX_set_double_param", [&] { return QB_set_double_param(ctx, 1022, 0.5); }},
      {"QBX_set_char_param", [&] { return QB_set_char_param(ctx, 1105, "x.log"); }},
      {"QBX_set_int_param_by_name", [&] { return QB_set_int_param_by_name(ctx, "maxit", 3); }},
      {"QBX_set_double_param_by_name", [&] { return QB_set_double_param_by_name(ctx, "feastol", 0.5); }},
      {"QBX_set_char_param_by_name", [&] { return QB_set_char_param_by_name(ctx, "maxit", "3"); }},
      {"QBX_set_param_by_name", [&] { return QB_set_param_by_name(ctx, "maxit", 3.0); }},
      {"QBX_get_int_param", [&] { return QB_get_int_param(ctx, 1014, &v); }},
      {"QBX_get_double_param", [&] { return QB_get_double_param(ctx, 1022, &d); }},
      {"QBX_get_int_param_by_name", [&] { return QB_get_int_param_by_name(ctx, "maxit", &v); }},
      {"QBX_get_double_param_by_name", [&] { return QB_get_double_param_by_name(ctx, "feastol", &d); }},
      {"QBX_load_param_file", [&] { return QB_load_param_file(ctx, "no_such_options.opt"); }},
      {"QBX_load_tuner_file", [&] { return QB_load_tuner_file(ctx, "no_such_tuner.opt"); }},
      {"QBX_save_param_file", [&] { return QB_save_param_file(ctx, "never_written.opt"); }},
      {"QBX_reset_params_to_defaults", [&] { return QB_reset_params_to_defaults(ctx); }},
  };
  // Only the marker is spoiled and the memory stays valid, so the refusal can come from nothing
  // but the magic number check.
  ctx->magic = 0x0bad0bad;
  for (const Case &k : cases) {
    // The output routine belongs to the context and is out of reach through a bad handle, so the
    // message goes to stderr.
    testing::internal::CaptureStderr();
    // Two of the calls name files that do not exist, yet they return the context code too: the
    // handle is checked before the other arguments are acted on.
    EXPECT_EQ(k.call(), QB_RC_INVALID_CONTEXT) << k.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Fatal: ") + k.name + "() passed quembra context pointer with bad magic number.\n");
  }
  // The marker must be back before the context is used or released again, since those calls would
  // meet the same check.
  ctx->magic = QBX_CONTEXT_MAGIC;
  EXPECT_EQ(c.take(), "");  // nothing reached the output routine
  EXPECT_EQ(ctx->maxit, 0);
  EXPECT_EQ(ctx->outname, nullptr);
  // Shows that the save call stopped before it created its file.
  EXPECT_EQ(access("never_written.opt", F_OK), -1);
}

TEST(OptionForwards, CurrentInterfaceForwardsToTheOlderOne) {
  CapturedContext c;
  int v = 0, t = -1;
  double d = 0;
  char buf[32];
  EXPECT_EQ(QB_set_int_param(c.ctx, 1014, 11), 0);
  EXPECT_EQ(QB_get_int_param(c.ctx, 1014, &v), 0);
  EXPECT_EQ(v, 11);
  EXPECT_EQ(QB_set_double_param(c.ctx, 1022, 0.5), 0);
  EXPECT_EQ(QB_get_double_param(c.ctx, 1022, &d), 0);
  EXPECT_EQ(d, 0.5);
  EXPECT_EQ(QB_set_char_param(c.ctx, 1105, "fw.log"), 0);
  EXPECT_EQ(QB_set_int_param_by_name(c.ctx, "maxit", 12), 0);
  EXPECT_EQ(QB_get_int_param_by_name(c.ctx, "maxit", &v), 0);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(QB_set_double_param_by_name(c.ctx, "opttol", 0.25), 0);
  EXPECT_EQ(QB_get_double_param_by_name(c.ctx, "opttol", &d), 0);
  EXPECT_EQ(d, 0.25);
  // The text setter also takes the digits of a number for an integer option. The 13 is replaced by
  // the next call, so only the final 14 is checked.
  EXPECT_EQ(QB_set_char_param_by_name(c.ctx, "maxit", "13"), 0);
  EXPECT_EQ(QB_set_param_by_name(c.ctx, "maxit", 14.0), 0);
  EXPECT_EQ(c.ctx->maxit, 14);
  EXPECT_EQ(QB_get_param_name(c.ctx, 1014, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "maxit");
  EXPECT_EQ(QB_get_param_type(c.ctx, 1014, &t), 0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(QB_get_num_param_values(c.ctx, 1016, &v), 0);
  // The three entries match the range 0 to 2 to which the integer setter clamps this option.
  EXPECT_EQ(v, 3);
  EXPECT_EQ(QB_get_param_value_doc(c.ctx, 1016, 2, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "both");
  EXPECT_EQ(QB_get_param_id(c.ctx, "maxit", &v), 0);
  EXPECT_EQ(v, 1014);
  char doc[200];
  EXPECT_EQ(QB_get_param_doc(c.ctx, 1014, doc, sizeof doc), 0);
  EXPECT_EQ(QB_reset_params_to_defaults(c.ctx), 0);
  EXPECT_EQ(c.ctx->maxit, 0);
  testing::internal::CaptureStderr();
  // A null handle has its own message, separate from the one for a bad magic number, though the
  // return code is the same.
  EXPECT_EQ(QB_set_int_param(nullptr, 1014, 1), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Fatal: QBX_set_int_param() passed NULL for quembra context pointer.\n");
}

}  // namespace
