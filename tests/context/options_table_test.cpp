// The static option table and the reset to defaults.
#include <float.h>
#include <math.h>
#include <string.h>

#include <set>
#include <string>

#include "context/context.h"
#include "context/memory.h"
#include "context/options.h"
#include "gtest/gtest.h"

namespace {

// Checks the option metadata and the reset that brings a context back to its defaults. The first
// three tests walk the static rows by position and by identifier and compare them with literal
// counts, texts and the option records the rows point to. The later tests overwrite live contexts
// through the slot accessors or the fields, call the reset and read the values back. Contexts sit
// in a handle that frees them at scope exit, so a failed ASSERT, which returns from the test
// early, still releases them.
struct ContextHandle {
  QBX_context *ctx;
  explicit ContextHandle(QBX_context *c) : ctx(c) {}
  ~ContextHandle() { QBX_free(&ctx); }
};

TEST(OptionTable, RowsAndIdentifierMapHaveTheDocumentedShape) {
  EXPECT_STREQ(paramRowAt(0)->name, "newpoint");
  EXPECT_EQ(paramRowAt(0)->rowId, 1001);
  EXPECT_STREQ(paramRowAt(QBX_NUM_PARAM_ROWS - 1)->name, "pre_improvecoefficients");
  EXPECT_EQ(paramRowAt(QBX_NUM_PARAM_ROWS - 1)->rowId, 3008);
  // One past the last row yields null, so valid positions run from 0 to QBX_NUM_PARAM_ROWS - 1.
  EXPECT_EQ(paramRowAt(QBX_NUM_PARAM_ROWS), nullptr);

  int general = 0, mip = 0, other = 0;
  for (int r = 0; r < QBX_NUM_PARAM_ROWS; ++r) {
    const QBX_paramdef *row = paramRowAt(r);
    ASSERT_NE(row, nullptr) << r;
    // Strictly rising identifiers rule out duplicates as well as disorder. Row 0 has no
    // predecessor to compare with.
    if (r > 0) {
      EXPECT_LT(paramRowAt(r - 1)->rowId, row->rowId) << row->name;
    }
    if (row->rowId < 2000) ++general;
    else if (row->rowId < 3000) ++mip;
    else ++other;
  }
  // The groups add up to 123 + 43 + 8 = 174 rows. A new row changes its group's count here and, if
  // it is mapped, the reachable and type counts below.
  EXPECT_EQ(general, 123);
  EXPECT_EQ(mip, 43);
  EXPECT_EQ(other, 8);

  // These identifiers have no mapped row. For 2024 and 2025 the rows do exist in the table, but
  // the map leaves them out.
  const int unmapped[] = {1000, 1005, 1010, 1011, 1018, 1032, 1053, 1083, 1084, 2024, 2025, 1132, 1500, 2000, 2044, 3000};
  for (int id : unmapped) EXPECT_EQ(paramMapRow(id), -1) << id;
  EXPECT_EQ(paramMapRow(999), -1);
  EXPECT_EQ(paramMapRow(3009), -1);
  // 4006 is the identifier of the option behind row 3007, not a row identifier, so the map does
  // not know it.
  EXPECT_EQ(paramMapRow(4006), -1);

  int reachable = 0, ints = 0, dbls = 0, strs = 0;
  for (int id = 1000; id <= 3008; ++id) {
    // Goes through the map, so the two unmapped rows are not counted: 174 - 2 = 172 reachable.
    const QBX_paramdef *row = paramRowById(id);
    if (row == nullptr) continue;
    ++reachable;
    EXPECT_EQ(row->rowId, id);
    // A comparison adds 0 or 1. Since 126 + 39 + 7 = 172, no reachable row has a type code other
    // than these three.
    ints += row->type == 0;
    dbls += row->type == 1;
    strs += row->type == 2;
  }
  EXPECT_EQ(reachable, 172);
  EXPECT_EQ(ints, 126);
  EXPECT_EQ(dbls, 39);
  EXPECT_EQ(strs, 7);

  // The two retired rows keep their places between 2023 and 2026.
  int r2023 = paramMapRow(2023);
  EXPECT_STREQ(paramRowAt(r2023 + 1)->name, "mip_heuristic_maxtimecpu");
  EXPECT_STREQ(paramRowAt(r2023 + 2)->name, "mip_heuristic_maxtimereal");
  EXPECT_EQ(paramRowAt(r2023 + 1)->type, 1);
  // The map returns positions, not identifiers, so unmapped rows still take up places and 2026
  // lies three rows after 2023.
  EXPECT_EQ(paramMapRow(2026), r2023 + 3);
  // Rows 3007 and 3008 describe the options set and read as 4006 and 4007.
  EXPECT_EQ(paramRowById(3007)->option->id, 4006);
  EXPECT_EQ(paramRowById(3008)->option->id, 4007);
  // These two rows have no help text, which is why the help format test skips them.
  EXPECT_EQ(paramRowById(3007)->help, nullptr);
  EXPECT_EQ(paramRowById(3008)->help, nullptr);
}

TEST(OptionTable, HelpTextsFollowTheCommentFormat) {
  for (int r = 0; r < QBX_NUM_PARAM_ROWS; ++r) {
    const QBX_paramdef *row = paramRowAt(r);
    if (row->rowId == 3007 || row->rowId == 3008) continue;
    ASSERT_NE(row->help, nullptr) << row->name;
    std::string help = row->help;
    ASSERT_FALSE(help.empty()) << row->name;
    EXPECT_EQ(help.back(), '\n') << row->name;
    int lines = 0;
    size_t start = 0;
    while (start < help.size()) {
      size_t end = help.find('\n', start);
      std::string line = help.substr(start, end - start);
      // For an empty line, line[0] reads the string's terminating null, so a blank line inside a
      // help text fails this check.
      EXPECT_EQ(line[0], '#') << row->name;
      // The substring leaves out the newline, so 1 is added for it: 90 visible characters plus the
      // newline are the limit.
      EXPECT_LE(line.size() + 1, 91u) << row->name << ": " << line;
      ++lines;
      // After the final newline start equals the text size and the loop ends without counting an
      // empty last line. For "# a\n" the newline is at 3, start becomes 4 and one line is counted.
      start = end + 1;
    }
    EXPECT_LE(lines, 11) << row->name;
  }
  EXPECT_STREQ(paramRowById(1003)->help,
               "# Which algorithm to use.\n"
               "#   auto   = 0 = let Quembra choose the algorithm\n"
               "#   direct = 1 = use Interior (barrier) Direct algorithm\n"
               "#   cg     = 2 = use Interior (barrier) CG algorithm\n"
               "#   active = 3 = use Active Set SLQP algorithm\n"
               "#   sqp    = 4 = use Active Set SQP algorithm\n"
               "#   multi  = 5 = run multiple algorithms (perhaps in parallel)\n");
}

// Every option's default lies in its legal range, and the first value of each value-name list
// follows the rule: -1 when the list starts with the automatic setting -1, 1 for
// derivcheck_type, 0 otherwise.
TEST(OptionTable, DefaultsLieInTheLegalRangesAndValueListsStartRight) {
  ASSERT_GT(numOptions(), 170);
  std::set<int> ids;
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    // insert reports false for an identifier already in the set, so a duplicate fails with the
    // name of the second option.
    EXPECT_TRUE(ids.insert(o->id).second) << o->name;
    if (o->type == QBX_OPTTYPE_INT) {
      EXPECT_LE(o->intMin, o->intDefault) << o->name;
      EXPECT_GE(o->intMax, o->intDefault) << o->name;
    } else if (o->type == QBX_OPTTYPE_DOUBLE) {
      EXPECT_LE(o->dblMin, o->dblDefault) << o->name;
      EXPECT_GE(o->dblMax, o->dblDefault) << o->name;
    }
  }
  for (int r = 0; r < QBX_NUM_PARAM_ROWS; ++r) {
    const QBX_paramdef *row = paramRowAt(r);
    if (row->numValues == 0) continue;
    // The name alone does not decide: the help of row 1003 numbers its auto as 0. The option must
    // also allow -1.
    bool autoFirst = strcmp(row->valueNames[0], "auto") == 0 && row->option->intMin == -1;
    int expected = autoFirst ? -1 : (strcmp(row->name, "derivcheck_type") == 0 ? 1 : 0);
    EXPECT_EQ(row->firstValue, expected) << row->name;
  }
  const QBX_paramdef *gradopt = paramRowById(1007);
  // gradopt has five legal values but six list entries. The list starts at 0 with a placeholder
  // text, which keeps value k at index k.
  ASSERT_EQ(gradopt->numValues, 6);
  EXPECT_STREQ(gradopt->valueNames[0], "valid option values are 1-5, option 0 is invalid.");
  EXPECT_STREQ(paramRowById(1008)->valueNames[7], "gauss_newton");
  EXPECT_EQ(paramRowById(1057)->numValues, 8);  // ends at ma97
  EXPECT_STREQ(paramRowById(1092)->valueNames[4], "");
  EXPECT_STREQ(paramRowById(1050)->valueNames[2], "none");
  EXPECT_STREQ(paramRowById(2033)->valueNames[0], "valid option values are 1-2, option 0 is invalid.");
}

// Writes garbage into every option field (strings get owned garbage strings), resets, and
// checks that every field was written.
TEST(OptionDefaults, ResetWritesEveryOptionOfAPoisonedContext) {
  ContextHandle h(QBX_new());
  QBX_context *ctx = h.ctx;
  ASSERT_NE(ctx, nullptr);
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    if (o->type == QBX_OPTTYPE_INT) *optionIntSlot(ctx, o) = 0x5a5a5a5a;
    // NaN compares unequal to everything, so a real option that the reset skipped cannot pass the
    // check below.
    if (o->type == QBX_OPTTYPE_DOUBLE) *optionDblSlot(ctx, o) = NAN;
    if (o->type == QBX_OPTTYPE_STRING) setOwnedString(ctx, optionStrSlot(ctx, o), "poison");
  }
  ctx->msStopAfterTwoSolves = 1;
  ctx->restartStartPoint = 2;  // the fields on either side of the options are no options
  ASSERT_EQ(QBX_reset_params_to_defaults(ctx), 0);
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    if (o->type == QBX_OPTTYPE_INT) {
      EXPECT_EQ(*optionIntSlot(ctx, o), o->intDefault) << o->name;
    }
    if (o->type == QBX_OPTTYPE_DOUBLE) {
      EXPECT_EQ(*optionDblSlot(ctx, o), o->dblDefault) << o->name;
    }
    if (o->type == QBX_OPTTYPE_STRING) {
      // A string option's default is a null pointer, not an empty string.
      EXPECT_EQ(*optionStrSlot(ctx, o), nullptr) << o->name;
    }
  }
  EXPECT_EQ(ctx->msStopAfterTwoSolves, 1);  // the hidden setting survives a reset
  EXPECT_EQ(ctx->restartStartPoint, 2);

  // The defaults the documentation names.
  EXPECT_EQ(ctx->outlev, 2);
  EXPECT_EQ(ctx->feastol, 1e-6);
  EXPECT_EQ(ctx->feastolabs, 1e-3);
  EXPECT_EQ(ctx->opttolabs, 1e-3);
  EXPECT_EQ(ctx->maxtime_real, 1e8);
  EXPECT_EQ(ctx->fstopval, 1.7976931348623157e308);
  EXPECT_EQ(ctx->par_numthreads, -1);
  EXPECT_EQ(ctx->mip_maxnodes, 0);
  EXPECT_EQ(ctx->mip_maxsepcons, 10000);
  EXPECT_EQ(ctx->mip_heuristic_maxit, 100);
  EXPECT_EQ(ctx->mip_strong_maxit, 1000);
  EXPECT_EQ(ctx->mip_strong_candlim, 10);
  EXPECT_EQ(ctx->mip_outinterval, 10);
  EXPECT_EQ(ctx->mip_rounding, -1);
  EXPECT_EQ(ctx->mip_cutfactor, 1.0);
  EXPECT_EQ(ctx->par_concurrent_evals, 1);
  EXPECT_EQ(ctx->linsolver_inexacttol, 1e-3);
  EXPECT_EQ(ctx->mip_skipfactor, -1);
  EXPECT_EQ(ctx->honorbnds, -1);
  EXPECT_EQ(ctx->gradopt, 1);
  EXPECT_EQ(ctx->blasoption, 1);
  EXPECT_EQ(ctx->bar_relaxcons, 2);
}

TEST(OptionDefaults, NodeChildKeepsTheTighterAbsoluteFeasibilityTolerance) {
  ContextHandle node(newSubContext(nullptr, nullptr, QBX_SUBSOLVE_NODE));
  ContextHandle ms(newSubContext(nullptr, nullptr, QBX_SUBSOLVE_MULTISTART));
  ASSERT_NE(node.ctx, nullptr);
  ASSERT_NE(ms.ctx, nullptr);
  EXPECT_EQ(node.ctx->feastolabs, 1e-6);
  EXPECT_EQ(ms.ctx->feastolabs, 1e-3);
  // 0.5 is the default of neither kind of context, so both resets have to write the field. The
  // value they write depends on the kind of context, not on the option table alone.
  node.ctx->feastolabs = 0.5;
  ms.ctx->feastolabs = 0.5;
  EXPECT_EQ(QBX_reset_params_to_defaults(node.ctx), 0);
  EXPECT_EQ(QBX_reset_params_to_defaults(ms.ctx), 0);
  EXPECT_EQ(node.ctx->feastolabs, 1e-6);
  EXPECT_EQ(ms.ctx->feastolabs, 1e-3);
}

TEST(OptionDefaults, ResetRefusesABadHandleWithTheFatalLine) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(QBX_reset_params_to_defaults(nullptr), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Fatal: QBX_reset_params_to_defaults() passed NULL for quembra context pointer.\n");
  ContextHandle h(QBX_new());
  h.ctx->magic = 0;
  // 5 differs from the default of 2, so finding it unchanged afterwards shows that the refused
  // reset wrote nothing here.
  h.ctx->outlev = 5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(QBX_reset_params_to_defaults(h.ctx), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Fatal: QBX_reset_params_to_defaults() passed quembra context pointer with bad magic number.\n");
  EXPECT_EQ(h.ctx->outlev, 5);
  // Restores the magic number before the handle's destructor passes the context to QBX_free.
  h.ctx->magic = QBX_CONTEXT_MAGIC;
}

}  // namespace
