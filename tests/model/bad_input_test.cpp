// Every setter family with bad input: the call returns the family's code, poisons the context
// (the next call returns -515 silently) and changes nothing that was stored before.
#include <math.h>
#include <string.h>

#include <functional>
#include <map>
#include <limits>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "model_snapshot.h"

namespace {

// Feeds bad arguments to the model's setters and getters and checks how the context reacts. Two
// tables of lambdas carry the calls: one is mostly generated by templates that turn a plural and
// singular setter pair into a set of cases, the other is written out with exact message texts.
// Both tests give each case a fresh context, because a refused setter leaves its context unusable.
// Within a case the order matters: build the model, mark it as solved if asked, clear the captured
// output, then make the call and inspect the result.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// A model with 5 variables, 4 constraints and 2 pairs in which every setter family has stored
// something.
void buildStandardModel(QBX_context *kc) {
  // The counts come first because the _all calls below take no count of their own and the indexed
  // calls need existing indices. The fatal assertions require a void function, and a failing one
  // ends only this function, so the calling test carries on after it.
  ASSERT_EQ(QB_add_vars(kc, 5, nullptr), 0);
  ASSERT_EQ(QB_add_cons(kc, 4, nullptr), 0);
  const int v[5] = {0, 1, 2, 3, 4};
  // Five entries are enough for the 5 variables, the 4 constraints and the 2 pairs, so the same
  // arrays serve the three kinds. Each lower bound lies below its upper bound, for example -3 and
  // 3 at index 2, which keeps the bounds consistent for variables and constraints alike.
  const double lo[5] = {-1, -2, -3, 0, 0}, up[5] = {1, 2, 3, 4, 5};
  const int types[5] = {0, 1, 1, 0, 0}, ones[5] = {1, 1, 1, 1, 1};
  const double tol[5] = {1e-3, 1e-4, 1e-5, 1e-6, 1e-7}, f[5] = {2, 3, 4, 5, 6};
  const char *names[5] = {"a", "bb", "ccc", "dddd", "e"};
  ASSERT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
  ASSERT_EQ(QB_set_var_upbnds_all(kc, up), 0);
  ASSERT_EQ(QB_set_var_types_all(kc, types), 0);
  ASSERT_EQ(QB_set_var_properties_all(kc, ones), 0);
  ASSERT_EQ(QB_set_var_feastols_all(kc, tol), 0);
  // The tolerances double as the second scaling array. The numbers have no further role here than
  // being accepted and differing from one another, so that an overwritten entry can be told from
  // its neighbour.
  ASSERT_EQ(QB_set_var_scalings_all(kc, f, tol), 0);
  ASSERT_EQ(QB_set_var_names_all(kc, names), 0);
  ASSERT_EQ(QB_set_var_honorbnds_all(kc, ones), 0);
  // Only part of the variables is addressed: dual start values go to 0 and 1, primal ones to 0, 1
  // and 2. The model thus mixes entries given a value with entries left alone.
  ASSERT_EQ(QB_set_var_dual_init_values(kc, 2, v, f), 0);
  ASSERT_EQ(QB_set_var_primal_init_values(kc, 3, v, tol), 0);
  const int pri[3] = {2, 3, 4};
  ASSERT_EQ(QB_set_mip_branching_priorities(kc, 3, v, pri), 0);
  // The shifted pointer v + 1 makes the index list 1, 2, 3, while the priorities above went to 0,
  // 1 and 2.
  ASSERT_EQ(QB_set_mip_intvar_strategies(kc, 3, v + 1, ones), 0);
  ASSERT_EQ(QB_set_con_lobnds_all(kc, lo), 0);
  ASSERT_EQ(QB_set_con_upbnds_all(kc, up), 0);
  ASSERT_EQ(QB_set_con_properties_all(kc, ones), 0);
  ASSERT_EQ(QB_set_con_feastols_all(kc, tol), 0);
  ASSERT_EQ(QB_set_con_scalings_all(kc, f), 0);
  ASSERT_EQ(QB_set_con_names_all(kc, names), 0);
  ASSERT_EQ(QB_set_con_dual_init_values_all(kc, f), 0);
  ASSERT_EQ(QB_add_con_constants_all(kc, tol), 0);
  // Read by column, pair 0 joins indices 0 and 4 and pair 1 joins 3 and 1. The pairs have to exist
  // before the three calls that follow, since those store one value for each pair.
  const int t[2] = {0, 0}, c1[2] = {0, 3}, c2[2] = {4, 1};
  ASSERT_EQ(QB_set_compcons(kc, 2, t, c1, c2), 0);
  ASSERT_EQ(QB_set_compcon_feastols_all(kc, tol), 0);
  ASSERT_EQ(QB_set_compcon_scalings_all(kc, f), 0);
  ASSERT_EQ(QB_set_compcon_names_all(kc, names), 0);
}

// One refused call with its expected result. The call is stored as a function of the context, so
// the table can be built before there is a context to run it on.
struct BadCase {
  // Reported through SCOPED_TRACE, so it is what identifies the failing case in the loop and
  // should be unique.
  std::string label;
  // Compared twice, with the value the call returns and with the returnCode kept in the context.
  int code;
  // When true, the test marks the context as solved before the call, for functions that are
  // exercised in that state.
  bool afterSolve;
  std::function<int(QBX_context *)> call;
};

// Both indices are valid for variables, constraints and pairs, even though there are only 2 pairs.
// A case using this list must therefore be refused for some other reason than its index.
const int kIdx[2] = {0, 1};
// With ranges of 5, 4 and 2, the index 9 is too large for all three kinds, so one array serves
// them all.
const int kBadHigh[1] = {9};
const int kBadLow[1] = {-1};
const double kD[2] = {1.0, 2.0};
// Serves as integer values in the setter families and also as types and index lists for
// QB_set_compcons.
const int kI[2] = {0, 1};
const char *kNames[2] = {"x", "y"};

// The cases every plural family shares: negative count, null index array, null values,
// an index above or below the range; plus the singular form with a bad index.
template <class T, class Plural, class Singular>
void addCommonCases(std::vector<BadCase> &cases, const std::string &family, int indexCode, bool afterSolve,
                    const T *values, T one, Plural plural, Singular singular) {
  // The lambdas copy the values pointer, not the array behind it, and they run after this function
  // has returned. Callers must therefore pass arrays that outlive the table, as the constants
  // above do; a local array would leave a dangling pointer.
  cases.push_back({family + " negative count", QB_RC_INVALID_COUNT, afterSolve,
                   [=](QBX_context *kc) { return plural(kc, -1, kIdx, values); }});
  // The count is positive here, so the list is really needed and its absence has to be reported.
  cases.push_back({family + " null indices", QB_RC_NULL_ARGUMENT, afterSolve,
                   [=](QBX_context *kc) { return plural(kc, 2, nullptr, values); }});
  // A null values argument marks a family whose functions take no values, such as the deletion of
  // constants. Such a family gets five cases instead of six.
  if (values != nullptr)
    cases.push_back({family + " null values", QB_RC_NULL_ARGUMENT, afterSolve,
                     [=](QBX_context *kc) { return plural(kc, 2, kIdx, static_cast<const T *>(nullptr)); }});
  // A count of 1 keeps the bad index as the only entry, and the values stay valid, so the index
  // alone can cause the refusal.
  cases.push_back({family + " index too large", indexCode, afterSolve,
                   [=](QBX_context *kc) { return plural(kc, 1, kBadHigh, values); }});
  cases.push_back({family + " negative index", indexCode, afterSolve,
                   [=](QBX_context *kc) { return plural(kc, 1, kBadLow, values); }});
  // The singular form has neither a count nor a list, so of the shared mistakes only the bad index
  // is tried on it.
  cases.push_back({family + " singular bad index", indexCode, afterSolve,
                   [=](QBX_context *kc) { return singular(kc, 9, one); }});
}

// Adds six cases for a family that rejects non-finite numbers: NaN and both infinities, each
// through the plural and the singular form. It is called only for bounds and added constants;
// other families of doubles get just the shared cases.
template <class Plural, class Singular>
void addUndefinedValueCases(std::vector<BadCase> &cases, const std::string &family, int code, bool afterSolve,
                            Plural plural, Singular singular) {
  for (double bad : {kNaN, kInfinity, -kInfinity}) {
    // NaN has to be tested first. Comparing it with 0 gives false, so without the isnan check it
    // would be labelled -Inf.
    std::string what = isnan(bad) ? "NaN" : (bad > 0 ? "+Inf" : "-Inf");
    // The one-element array is built inside the lambda from a copied number, so it exists for the
    // duration of the call. The plural form addresses variable or constraint 0, the singular form
    // below addresses 1.
    cases.push_back({family + " " + what, code, afterSolve, [=](QBX_context *kc) {
                       const double vals[1] = {bad};
                       return plural(kc, 1, kIdx, vals);
                     }});
    cases.push_back({family + " singular " + what, code, afterSolve,
                     [=](QBX_context *kc) { return singular(kc, 1, bad); }});
  }
}

std::vector<BadCase> allCases() {
  std::vector<BadCase> c;
  // Pairs have no index code of their own: the pair families further down expect C, the constraint
  // code, for a bad pair index.
  const int V = QB_RC_VAR_INDEX_OUT_OF_RANGE, C = QB_RC_CON_INDEX_OUT_OF_RANGE;
  addCommonCases(c, "var lobnds", V, false, kD, 1.0, QB_set_var_lobnds, QB_set_var_lobnd);
  addUndefinedValueCases(c, "var lobnds", QB_RC_INVALID_VAR_BOUND, false, QB_set_var_lobnds, QB_set_var_lobnd);
  addCommonCases(c, "var upbnds", V, false, kD, 1.0, QB_set_var_upbnds, QB_set_var_upbnd);
  addUndefinedValueCases(c, "var upbnds", QB_RC_INVALID_VAR_BOUND, false, QB_set_var_upbnds, QB_set_var_upbnd);
  addCommonCases(c, "var fxbnds", V, false, kD, 1.0, QB_set_var_fxbnds, QB_set_var_fxbnd);
  addUndefinedValueCases(c, "var fxbnds", QB_RC_INVALID_VAR_BOUND, false, QB_set_var_fxbnds, QB_set_var_fxbnd);
  addCommonCases(c, "var types", V, false, kI, 1, QB_set_var_types, QB_set_var_type);
  // The tests in this program store the types 0, 1 and 2, so 3 and -1 try the nearest values on
  // either side. The index 0 is valid, which leaves the type as the only mistake.
  for (int bad : {3, -1}) {
    c.push_back({"var types value " + std::to_string(bad), QB_RC_INVALID_VAR_TYPE, false,
                 [=](QBX_context *kc) { return QB_set_var_type(kc, 0, bad); }});
  }
  addCommonCases(c, "var properties", V, false, kI, 1, QB_set_var_properties, QB_set_var_property);
  addCommonCases(c, "var feastols", V, false, kD, 1.0, QB_set_var_feastols, QB_set_var_feastol);
  addCommonCases(c, "var names", V, false, kNames, "z", QB_set_var_names, QB_set_var_name);
  addCommonCases(c, "var honorbnds", V, false, kI, 1, QB_set_var_honorbnds, QB_set_var_honorbnd);
  addCommonCases(c, "var dual init", V, false, kD, 1.0, QB_set_var_dual_init_values, QB_set_var_dual_init_value);
  addCommonCases(c, "var primal init", V, false, kD, 1.0, QB_set_var_primal_init_values,
                 QB_set_var_primal_init_value);
  // Scalings take two arrays while the template supplies one, so the wrapper passes it for both.
  // In the null values case both arguments are therefore null. The singular wrapper fills its
  // second number with 0.0.
  addCommonCases(
      c, "var scalings", V, false, kD, 1.0,
      [](QBX_context *kc, int n, const int *i, const double *f) { return QB_set_var_scalings(kc, n, i, f, f); },
      [](QBX_context *kc, int i, double f) { return QB_set_var_scaling(kc, i, f, 0.0); });
  c.push_back({"var scalings both null", QB_RC_NULL_ARGUMENT, false,
               [](QBX_context *kc) { return QB_set_var_scalings(kc, 2, kIdx, nullptr, nullptr); }});
  addCommonCases(c, "mip priorities", V, false, kI, 1, QB_set_mip_branching_priorities,
                 QB_set_mip_branching_priority);
  addCommonCases(c, "mip strategies", V, false, kI, 1, QB_set_mip_intvar_strategies, QB_set_mip_intvar_strategy);

  addCommonCases(c, "con lobnds", C, false, kD, 1.0, QB_set_con_lobnds, QB_set_con_lobnd);
  addUndefinedValueCases(c, "con lobnds", QB_RC_INVALID_CON_BOUND, false, QB_set_con_lobnds, QB_set_con_lobnd);
  addCommonCases(c, "con upbnds", C, false, kD, 1.0, QB_set_con_upbnds, QB_set_con_upbnd);
  addUndefinedValueCases(c, "con upbnds", QB_RC_INVALID_CON_BOUND, false, QB_set_con_upbnds, QB_set_con_upbnd);
  addCommonCases(c, "con eqbnds", C, false, kD, 1.0, QB_set_con_eqbnds, QB_set_con_eqbnd);
  addUndefinedValueCases(c, "con eqbnds", QB_RC_INVALID_CON_BOUND, false, QB_set_con_eqbnds, QB_set_con_eqbnd);
  addCommonCases(c, "con properties", C, false, kI, 1, QB_set_con_properties, QB_set_con_property);
  // A bad property value is expected to give the constraint data code, unlike a bad index in the
  // same family, which gives C. Both sides are tried, one value too large and one negative.
  for (int bad : {128, -1}) {
    c.push_back({"con properties value " + std::to_string(bad), QB_RC_INVALID_CON_DATA, false,
                 [=](QBX_context *kc) { return QB_set_con_property(kc, 0, bad); }});
  }
  addCommonCases(c, "con feastols", C, false, kD, 1.0, QB_set_con_feastols, QB_set_con_feastol);
  addCommonCases(c, "con scalings", C, false, kD, 1.0, QB_set_con_scalings, QB_set_con_scaling);
  addCommonCases(c, "con names", C, false, kNames, "z", QB_set_con_names, QB_set_con_name);
  addCommonCases(c, "con dual init", C, false, kD, 1.0, QB_set_con_dual_init_values, QB_set_con_dual_init_value);
  // Adding constants is tried in both states, and the refusals must be the same in each. The
  // suffix keeps the labels apart, as the family name alone would occur twice.
  for (bool solved : {false, true}) {
    std::string when = solved ? " after solve" : " before solve";
    addCommonCases(c, "con add constants" + when, C, solved, kD, 1.0, QB_add_con_constants, QB_add_con_constant);
    addUndefinedValueCases(c, "con add constants" + when, QB_RC_INVALID_CON_DATA, solved, QB_add_con_constants,
                           QB_add_con_constant);
  }
  // Deletion takes only indices, so the wrappers accept a value and drop it to fit the shared
  // signature. The cast is needed for the template: a bare nullptr would not let T be deduced as
  // double.
  addCommonCases(
      c, "con del constants", C, true, static_cast<const double *>(nullptr), 0.0,
      [](QBX_context *kc, int n, const int *i, const double *) { return QB_del_con_constants(kc, n, i); },
      [](QBX_context *kc, int i, double) { return QB_del_con_constant(kc, i); });
  // Changing constants is tried only in the solved state, hence the true here.
  addCommonCases(c, "con chg constants", C, true, kD, 1.0, QB_chg_con_constants, QB_chg_con_constant);

  addCommonCases(c, "pair feastols", C, false, kD, 1.0, QB_set_compcon_feastols, QB_set_compcon_feastol);
  addCommonCases(c, "pair scalings", C, false, kD, 1.0, QB_set_compcon_scalings, QB_set_compcon_scaling);
  addCommonCases(c, "pair names", C, false, kNames, "z", QB_set_compcon_names, QB_set_compcon_name);
  // Three indices are given while the model has 2 pairs. Each index is valid and 0 merely repeats,
  // so the count itself is what must be refused.
  c.push_back({"pair feastols count above pairs", QB_RC_INVALID_COUNT, false, [](QBX_context *kc) {
                 const int idx[3] = {0, 1, 0};
                 const double v[3] = {1, 1, 1};
                 return QB_set_compcon_feastols(kc, 3, idx, v);
               }});
  // QB_set_compcons replaces no single entry and has no singular form, so its mistakes are listed
  // by hand instead of going through the shared template. kI stands for the types and both index
  // lists.
  c.push_back({"compcons negative count", QB_RC_INVALID_COUNT, false,
               [](QBX_context *kc) { return QB_set_compcons(kc, -1, kI, kI, kI); }});
  c.push_back({"compcons null types", QB_RC_NULL_ARGUMENT, false,
               [](QBX_context *kc) { return QB_set_compcons(kc, 1, nullptr, kI, kI); }});
  c.push_back({"compcons null second list", QB_RC_NULL_ARGUMENT, false,
               [](QBX_context *kc) { return QB_set_compcons(kc, 1, kI, kI, nullptr); }});
  c.push_back({"add vars negative", QB_RC_INVALID_COUNT, false,
               [](QBX_context *kc) { return QB_add_vars(kc, -3, nullptr); }});
  c.push_back({"add cons negative", QB_RC_INVALID_COUNT, false,
               [](QBX_context *kc) { return QB_add_cons(kc, -3, nullptr); }});
  // The _all forms have no count or index list, which leaves a null array as the mistake to try.
  // One variable and one constraint family are sampled here.
  c.push_back({"var lobnds all null", QB_RC_NULL_ARGUMENT, false,
               [](QBX_context *kc) { return QB_set_var_lobnds_all(kc, nullptr); }});
  c.push_back({"con names all null", QB_RC_NULL_ARGUMENT, false,
               [](QBX_context *kc) { return QB_set_con_names_all(kc, nullptr); }});
  return c;
}

}  // namespace

TEST(BadInput, EverySetterFamilyRefusesAndKeepsWhatWasStored) {
  std::vector<BadCase> cases = allCases();
  // The table built above has 228 entries. The lower limit makes the test fail if a change to the
  // builders empties or drastically shortens it, which the loop alone would pass over in silence.
  ASSERT_GT(cases.size(), 100u);
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.label);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    std::string out;
    // The callback writes into out, so the string has to live until the context is released at the
    // end of the loop body.
    ASSERT_EQ(QB_set_puts_callback(kc, captureMessage, &out), 0);
    buildStandardModel(kc);
    // Sets the state directly instead of running a solver. It comes after the model is built and
    // before the snapshot, so this edit cannot show up as a change made by the call.
    if (c.afterSolve) kc->solvedState = -1;
    // Proves that building the model raised no error. Otherwise the checks below could pass on an
    // error that was already there.
    ASSERT_EQ(kc->errorFlag, 0);
    // Drops whatever was printed while building, so the prefix check below looks at the text of
    // the bad call alone.
    out.clear();
    Snapshot before = snapshot(kc);

    EXPECT_EQ(c.call(kc), c.code);
    // changedEntries gives the differences as text, so an empty string means that nothing stored
    // has moved and a failure shows what did.
    EXPECT_EQ(changedEntries(snapshot(kc), before), "");
    EXPECT_EQ(kc->errorFlag, 1);
    EXPECT_EQ(kc->returnCode, c.code);
    EXPECT_EQ(kc->solveState, 5);
    // The prefix is 7 characters long. If nothing was printed, the comparison with the shorter
    // string is unequal, so a silent refusal fails here too.
    EXPECT_EQ(out.compare(0, 7, "ERROR: "), 0) << out;
    // The early return must not leave the lock held, just as a successful call would not.
    EXPECT_EQ(kc->lockHeld, 0);

    // Sticky: the next model-building call is refused at once and silently.
    out.clear();
    // Index 0 and the value 0.5 are valid, so only the earlier error can cause this refusal. The
    // snapshot check after it confirms that the new bound was not stored.
    EXPECT_EQ(QB_set_var_lobnd(kc, 0, 0.5), QB_RC_CALL_OUT_OF_ORDER);
    EXPECT_EQ(out, "");
    EXPECT_EQ(changedEntries(snapshot(kc), before), "");
    // Releasing must still succeed on a context in the error state, or callers could not clean up
    // after a refusal.
    EXPECT_EQ(QB_free(&kc), 0);
  }
}

// The exact lines of each refusal: every family names its own parameter and the plural
// function, the singular and _all forms included; getter refusals leave the error state alone.
TEST(BadInput, RefusalTextsNameTheFamilyParameterAndThePluralForm) {
  // Like BadCase, but with the complete message as expectation. The text doubles as the trace
  // label.
  struct TextCase {
    const char *text;
    int code;
    // getter selects between two outcomes: a refused setter raises errorFlag and moves solveState
    // to 5, a refused getter leaves both at 0.
    bool afterSolve, getter;
    std::function<int(QBX_context *)> call;
  };
  const double inf = kInfinity;
  // Output targets for the getter cases, captured by reference and therefore declared before the
  // table. Both entries of bufs may share one buffer because these calls are refused before a name
  // is due to be written.
  char buf[8];
  char *bufs[2] = {buf, buf};
  int outInts[2];
  // The function named in a text can differ from the one called: QB_set_var_lobnds_all with a null
  // array must report QB_set_var_lobnds(). Index messages carry the limit as well, so index 2 with
  // 2 pairs reads "less than 2". In the case asking for 5 constraint names, the arrays have only 2
  // entries, so the count must be refused before they are read.
  const std::vector<TextCase> cases = {
      {"ERROR: Parameter indexVars passed to QB_set_var_lobnds() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_var_lobnds(kc, 2, nullptr, kD); }},
      {"ERROR: Parameter xLoBnds passed to QB_set_var_lobnds() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_var_lobnds_all(kc, nullptr); }},
      {"ERROR: Parameter xUpBnds passed to QB_set_var_upbnds() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_var_upbnds(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter xFxBnds passed to QB_set_var_fxbnds() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_var_fxbnds(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter xTypes passed to QB_set_var_types() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_var_types(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter varProperties passed to QB_set_var_properties() is NULL.\n", QB_RC_NULL_ARGUMENT, false,
       false, [](QBX_context *kc) { return QB_set_var_properties(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter xFeasTols passed to QB_set_var_feastols() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_var_feastols(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter xNames passed to QB_set_var_names() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_var_names(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter honorBnds passed to QB_set_var_honorbnds() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_var_honorbnds(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter lambdaInitVals passed to QB_set_var_dual_init_values() is NULL.\n", QB_RC_NULL_ARGUMENT,
       false, false, [](QBX_context *kc) { return QB_set_var_dual_init_values(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter xInitVals passed to QB_set_var_primal_init_values() is NULL.\n", QB_RC_NULL_ARGUMENT,
       false, false, [](QBX_context *kc) { return QB_set_var_primal_init_values(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter xPriorities passed to QB_set_mip_branching_priorities() is NULL.\n", QB_RC_NULL_ARGUMENT,
       false, false, [](QBX_context *kc) { return QB_set_mip_branching_priorities_all(kc, nullptr); }},
      {"ERROR: Parameter xStrategies passed to QB_set_mip_intvar_strategies() is NULL.\n", QB_RC_NULL_ARGUMENT,
       false, false, [](QBX_context *kc) { return QB_set_mip_intvar_strategies(kc, 2, kIdx, nullptr); }},
      {"ERROR: The number of variables passed to QB_set_mip_intvar_strategies() must be non-negative.\n",
       QB_RC_INVALID_COUNT, false, false,
       [](QBX_context *kc) { return QB_set_mip_intvar_strategies(kc, -2, kIdx, kI); }},
      {"ERROR: The number of variables passed to QB_set_var_types() must be non-negative.\n", QB_RC_INVALID_COUNT,
       false, false, [](QBX_context *kc) { return QB_set_var_types(kc, -2, kIdx, kI); }},
      {"ERROR: The upper bound specified for variable index 1 is undefined.\n", QB_RC_INVALID_VAR_BOUND, false,
       false, [=](QBX_context *kc) { return QB_set_var_upbnd(kc, 1, inf); }},
      {"ERROR: The fixed bound specified for variable index 1 is undefined.\n", QB_RC_INVALID_VAR_BOUND, false,
       false, [](QBX_context *kc) { return QB_set_var_fxbnd(kc, 1, kNaN); }},

      {"ERROR: Parameter indexCons passed to QB_set_con_feastols() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_con_feastols(kc, 2, nullptr, kD); }},
      {"ERROR: Parameter cLoBnds passed to QB_set_con_lobnds() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_con_lobnds(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter cUpBnds passed to QB_set_con_upbnds() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_con_upbnds(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter cEqBnds passed to QB_set_con_eqbnds() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_con_eqbnds_all(kc, nullptr); }},
      {"ERROR: Parameter cProperties passed to QB_set_con_properties() is NULL.\n", QB_RC_NULL_ARGUMENT, false,
       false, [](QBX_context *kc) { return QB_set_con_properties(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter constants passed to QB_add_con_constants() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_add_con_constants(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter constants passed to QB_chg_con_constants() is NULL.\n", QB_RC_NULL_ARGUMENT, true, false,
       [](QBX_context *kc) { return QB_chg_con_constants(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter cFeasTols passed to QB_set_con_feastols() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_con_feastols(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter cScaleFactors passed to QB_set_con_scalings() is NULL.\n", QB_RC_NULL_ARGUMENT, false,
       false, [](QBX_context *kc) { return QB_set_con_scalings(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter cNames passed to QB_set_con_names() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_con_names(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter lambdaInitVals passed to QB_set_con_dual_init_values() is NULL.\n", QB_RC_NULL_ARGUMENT,
       false, false, [](QBX_context *kc) { return QB_set_con_dual_init_values(kc, 2, kIdx, nullptr); }},
      {"ERROR: The number of constraints passed to QB_del_con_constants() must be non-negative.\n",
       QB_RC_INVALID_COUNT, true, false, [](QBX_context *kc) { return QB_del_con_constants(kc, -1, kIdx); }},
      {"ERROR: The lower bound specified for constraint index 1 is undefined.\n", QB_RC_INVALID_CON_BOUND, false,
       false, [=](QBX_context *kc) { return QB_set_con_lobnd(kc, 1, -inf); }},
      {"ERROR: The equality bound specified for constraint index 0 is undefined.\n", QB_RC_INVALID_CON_BOUND, false,
       false, [](QBX_context *kc) { return QB_set_con_eqbnd(kc, 0, kNaN); }},

      {"ERROR: Parameter indexCompCons passed to QB_set_compcon_feastols() is NULL.\n", QB_RC_NULL_ARGUMENT, false,
       false, [](QBX_context *kc) { return QB_set_compcon_feastols(kc, 2, nullptr, kD); }},
      {"ERROR: Parameter ccFeasTols passed to QB_set_compcon_feastols() is NULL.\n", QB_RC_NULL_ARGUMENT, false,
       false, [](QBX_context *kc) { return QB_set_compcon_feastols_all(kc, nullptr); }},
      {"ERROR: Parameter ccScaleFactors passed to QB_set_compcon_scalings() is NULL.\n", QB_RC_NULL_ARGUMENT, false,
       false, [](QBX_context *kc) { return QB_set_compcon_scalings(kc, 2, kIdx, nullptr); }},
      {"ERROR: Parameter ccNames passed to QB_set_compcon_names() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_compcon_names(kc, 2, kIdx, nullptr); }},
      {"ERROR: The number of complementarity constraints passed to QB_set_compcon_names() must be non-negative.\n",
       QB_RC_INVALID_COUNT, false, false, [](QBX_context *kc) { return QB_set_compcon_names(kc, -1, kIdx, kNames); }},
      {"ERROR: Complementarity constraint index 2 outside of range.\n"
       "       The index should be less than 2 and non-negative.\n",
       QB_RC_CON_INDEX_OUT_OF_RANGE, false, false, [](QBX_context *kc) { return QB_set_compcon_scaling(kc, 2, 1.0); }},
      {"ERROR: Parameter indexComps2 passed to QB_set_compcons() is NULL.\n", QB_RC_NULL_ARGUMENT, false, false,
       [](QBX_context *kc) { return QB_set_compcons(kc, 1, kI, kI, nullptr); }},
      {"ERROR: The number of complementarity constraints passed to QB_set_compcons() must be non-negative.\n",
       QB_RC_INVALID_COUNT, false, false, [](QBX_context *kc) { return QB_set_compcons(kc, -1, kI, kI, kI); }},

      {"ERROR: Parameter indexVars passed to QB_get_var_types() is NULL.\n", QB_RC_NULL_ARGUMENT, false, true,
       [&](QBX_context *kc) { return QB_get_var_types(kc, 1, nullptr, outInts); }},
      {"ERROR: Parameter xNames passed to QB_get_var_names() is NULL.\n", QB_RC_NULL_ARGUMENT, false, true,
       [](QBX_context *kc) { return QB_get_var_names(kc, 1, kIdx, 8, nullptr); }},
      {"ERROR: Parameter xNames passed to QB_get_var_names() is NULL.\n", QB_RC_NULL_ARGUMENT, false, true,
       [](QBX_context *kc) { return QB_get_var_name(kc, 0, 8, nullptr); }},
      {"ERROR: Parameter indexCons passed to QB_get_con_types() is NULL.\n", QB_RC_NULL_ARGUMENT, false, true,
       [&](QBX_context *kc) { return QB_get_con_types(kc, 1, nullptr, outInts); }},
      {"ERROR: Parameter cTypes passed to QB_get_con_types() is NULL.\n", QB_RC_NULL_ARGUMENT, false, true,
       [](QBX_context *kc) { return QB_get_con_type(kc, 0, nullptr); }},
      {"ERROR: Parameter cNames passed to QB_get_con_names() is NULL.\n", QB_RC_NULL_ARGUMENT, false, true,
       [](QBX_context *kc) { return QB_get_con_names_all(kc, 8, nullptr); }},
      {"ERROR: The number of constraints passed to QB_get_con_names() must not exceed 4.\n", QB_RC_INVALID_COUNT,
       false, true, [&](QBX_context *kc) { return QB_get_con_names(kc, 5, kIdx, 8, bufs); }},
      {"ERROR: The number of constraints passed to getConstraintBounds() must be non-negative.\n",
       QB_RC_INVALID_COUNT, false, true, [](QBX_context *kc) {
         // The bound getters report the name getConstraintBounds() instead of their own. The array
         // is left uninitialised since a negative count must be refused before it is used.
         double v[1];
         return QB_get_con_upbnds(kc, -1, kIdx, v);
       }},
      {"ERROR: Constraint index 4 outside of range.\n"
       "       The index should be less than 4 and non-negative.\n",
       QB_RC_CON_INDEX_OUT_OF_RANGE, false, true, [](QBX_context *kc) {
         // With 4 constraints the valid indices are 0 to 3, so 4 is the smallest one that is too
         // large.
         double v;
         return QB_get_con_lobnd(kc, 4, &v);
       }},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.text);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    std::string out;
    ASSERT_EQ(QB_set_puts_callback(kc, captureMessage, &out), 0);
    buildStandardModel(kc);
    // Done after the model is built, so that the setters above run on an unsolved context.
    if (c.afterSolve) kc->solvedState = -1;
    out.clear();
    EXPECT_EQ(c.call(kc), c.code);
    // Compares the whole output, so an additional line or a missing line break fails as well as a
    // wrong word.
    EXPECT_EQ(out, c.text);
    // The code is recorded for getters too; only the error flag and the solve state tell the two
    // kinds apart.
    EXPECT_EQ(kc->returnCode, c.code);
    EXPECT_EQ(kc->errorFlag, c.getter ? 0 : 1);
    EXPECT_EQ(kc->solveState, c.getter ? 0 : 5);
    EXPECT_EQ(QB_free(&kc), 0);
  }
}
