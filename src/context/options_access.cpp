// Option access by identifier and by name: the queries over the option table, the identifier
// lookup, the setters and getters, the release text and the copies into child contexts.
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "context/memory.h"
#include "context/messages.h"
#include "context/options.h"
#include "context/options_files.h"
#include "context/protocol.h"

// ---------------------------------------------------------------------------------------------
// Names

namespace {

// Pairs an additional name with an option identifier. The lists are searched by aliasId, which
// uses 0 for "not found", so no entry may have the identifier 0.
struct NameAlias {
  const char *name;
  int id;
};

// Further names of the identifier lookup.
const NameAlias kLookupAliases[] = {
    {"alg", 1003},          {"barrule", 1004},         {"feasible", 1006},
    {"lpsolver", 1012},     {"maxcgit", 1013},         {"feasmodetol", 1021},
    {"mu", 1025},           {"pivot", 1029},           {"multistart", 1033},
    {"maxcrossit", 1039},   {"presolve_dbg", 1053},    {"presolve_debug", 1053},
    {"linsolver_inexact", 1083}, {"linsolver_inexacttol", 1084},
};

// Further names of integer vocabulary A.
const NameAlias kIntAliases[] = {
    {"maxcgit", 1013}, {"maxcrossit", 1039}, {"feasible", 1006},      {"barrule", 1004},
    {"multistart", 1033}, {"presolve_dbg", 1053}, {"simplex_maxit", 4001},
};

// Names of the double vocabulary that differ from the table names.
const NameAlias kDoubleRenamed[] = {
    {"maxtime_cpu", 1024}, {"mip_maxtime_cpu", 2006}, {"mip_maxtime_real", 2007},
};
// Names accepted in addition to the table names, which doubleVocabId still finds in the rows. For
// the options in kDoubleRenamed that is not so: there the new name replaces the table name.
const NameAlias kDoubleAliases[] = {
    {"feastol_abs", 1023}, {"opttol_abs", 1028}, {"pivot", 1029}, {"mu", 1025}, {"feasmodetol", 1021},
};

// A name that no longer leads to an option. The warning is a complete line including its newline,
// and warnRetired prints it through "%s" and not as a format.
struct Retired {
  const char *name;
  const char *warning;
};
const Retired kRetired[] = {
    {"direct", "WARNING:  Option 'direct' deprecated, please use 'algorithm'.\n"},
    {"iprint", "WARNING:  Option 'iprint' deprecated, please use 'outlev'.\n"},
    {"nout", "WARNING:  Option 'nout' deprecated, please use 'outmode'.\n"},
    {"shiftinit", "WARNING:  Option 'shiftinit' deprecated, please use 'honorbnds'.\n"},
    {"initpt", "WARNING:  Option 'initpt' deprecated, please use 'bar_initpt'.\n"},
};
// The same text as the shiftinit entry above, for the calls by identifier (1018), where there is
// no name for warnRetired to compare. A change to one belongs in the other too.
const char *const kShiftinitWarning = "WARNING:  Option 'shiftinit' deprecated, please use 'honorbnds'.\n";

// Prints the warning of a retired name; false when the name is not retired.
bool warnRetired(QBX_context *ctx, const char *name) {
  // The callers try this only after their own lookups have failed. They answer a retired name with
  // QB_RC_INVALID_CONTEXT and a plainly unknown one with QB_RC_INVALID_PARAM_VALUE, so the result
  // decides the code the host gets.
  for (const Retired &r : kRetired) {
    if (strcasecmp(name, r.name) == 0) {
      printMessage(ctx, "%s", r.warning);
      return true;
    }
  }
  return false;
}

// Ignores case; the first match wins and 0 means none. strcasecmp needs a real string, so every
// caller has to rule out a null name first, and the same holds for the other lookups by name here.
int aliasId(const NameAlias *list, size_t count, const char *name) {
  for (size_t i = 0; i < count; ++i)
    if (strcasecmp(list[i].name, name) == 0) return list[i].id;
  return 0;
}

// Identifier of a table name (rows 3007/3008 answer 4006/4007, the retired rows 2024/2025).
int tableNameId(const char *name) {
  for (int r = 0; r < QBX_NUM_PARAM_ROWS; ++r) {
    const QBX_paramdef *row = paramRowAt(r);
    if (row != nullptr && strcasecmp(row->name, name) == 0)
      return row->option != nullptr ? row->option->id : row->rowId;
  }
  return 0;
}

// Integer vocabulary A (vocabB: B, where 4007 goes by "pre_nImproveCoefficients" only).
int intVocabId(const char *name, bool vocabB) {
  // The getter by name uses vocabulary B, the setters use A. In B, "pre_improvecoefficients" must
  // be turned away before the loop, which would otherwise find it as a table name; in A that same
  // table name is the one that works.
  if (vocabB) {
    if (strcasecmp(name, "pre_nImproveCoefficients") == 0) return 4007;
    if (strcasecmp(name, "pre_improvecoefficients") == 0) return 0;
  }
  for (int r = 0; r < QBX_NUM_PARAM_ROWS; ++r) {
    const QBX_paramdef *row = paramRowAt(r);
    // Rows without an option have no field to store to and are passed over. Names of double and
    // string options do not match either, which lets setParamByName go on to the double
    // vocabulary.
    if (row->option != nullptr && row->type == QBX_OPTTYPE_INT && strcasecmp(row->name, name) == 0)
      return row->option->id;
  }
  return aliasId(kIntAliases, sizeof kIntAliases / sizeof kIntAliases[0], name);
}

int doubleVocabId(const char *name) {
  // The renamed options come first because the loop below skips their rows. "maxtime_cpu" gives
  // 1024 here, while the table name "maxtimecpu" matches neither list, has its row skipped, and
  // ends as 0.
  int id = aliasId(kDoubleRenamed, sizeof kDoubleRenamed / sizeof kDoubleRenamed[0], name);
  if (id != 0) return id;
  id = aliasId(kDoubleAliases, sizeof kDoubleAliases / sizeof kDoubleAliases[0], name);
  if (id != 0) return id;
  for (int r = 0; r < QBX_NUM_PARAM_ROWS; ++r) {
    const QBX_paramdef *row = paramRowAt(r);
    if (row->option == nullptr || row->type != QBX_OPTTYPE_DOUBLE) continue;
    int rid = row->option->id;
    if (rid == 1024 || rid == 2006 || rid == 2007) continue;  // known by their other names
    if (strcasecmp(row->name, name) == 0) return rid;
  }
  return 0;
}

// Name by which the double vocabulary knows an option.
const char *doubleVocabName(int id) {
  // The reverse of doubleVocabId for a renamed option: 1024 must give "maxtime_cpu", because
  // setDoubleByName looks the name up again and would refuse the table name.
  for (const NameAlias &a : kDoubleRenamed)
    if (a.id == id) return a.name;
  const QBX_optionInfo *o = optionById(id);
  return o != nullptr ? o->name : "";
}

bool isChildRun(const QBX_context *ctx) {
  return ctx->isMultistartRun || ctx->isMultiAlgRun || ctx->isTunerRun;
}

// Copies text into buffer when it fits with its terminator.
int copyText(const char *text, char *buffer, size_t size) {
  // A null text is a normal case, as rows without a help text pass one. A text that does not fit
  // is refused whole and the buffer left as it was; QBX_get_release, in contrast, shortens its
  // text.
  if (text == nullptr || buffer == nullptr) return QB_RC_INVALID_PARAM_VALUE;
  size_t len = strlen(text);
  if (len >= size) return QB_RC_INVALID_PARAM_VALUE;
  memcpy(buffer, text, len + 1);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entry checks shared by the setters

int refuseWhileSolving(QBX_context *ctx, const char *name, bool childRunsAllowed) {
  // With childRunsAllowed, a multistart, multi-algorithm or Tuner run may change its options
  // although it is solving. The setters by identifier pass true, which copyOne relies on too as it
  // goes through them; the setters by name pass false.
  if (!ctx->isSolving || (childRunsAllowed && isChildRun(ctx))) return 0;
  printMessage(ctx, "WARNING: Cannot call %s while solving.\n", name);
  // A host callback of the running solve calling back in: say so plainly as well.
  if (lockHeldByCaller(ctx)) lockContext(ctx, name);
  // Whether the context also records the refusal is up to refusalMayStore; the caller gets the
  // same code in both cases.
  if (refusalMayStore(ctx)) ctx->returnCode = QB_RC_CALL_OUT_OF_ORDER;
  return QB_RC_CALL_OUT_OF_ORDER;
}

// ---------------------------------------------------------------------------------------------
// Queries

int QBX_get_param_name(QBX_context *ctx, int id, char *buffer, size_t size) {
  if (checkContext(ctx, 0, "QBX_get_param_name") != 0) return QB_RC_INVALID_CONTEXT;
  // Answers from the table row and not from the option, so a row whose option is null still has a
  // name to give. The other table queries work the same way.
  const QBX_paramdef *row = paramRowById(id);
  if (row == nullptr) return QB_RC_INVALID_PARAM_VALUE;
  return copyText(row->name, buffer, size);
}

int QBX_get_param_doc(QBX_context *ctx, int id, char *buffer, size_t size) {
  if (checkContext(ctx, 0, "QBX_get_param_doc") != 0) return QB_RC_INVALID_CONTEXT;
  const QBX_paramdef *row = paramRowById(id);
  if (row == nullptr) return QB_RC_INVALID_PARAM_VALUE;
  return copyText(row->help, buffer, size);
}

int QBX_get_param_type(QBX_context *ctx, int id, int *type) {
  if (checkContext(ctx, 0, "QBX_get_param_type") != 0) return QB_RC_INVALID_CONTEXT;
  const QBX_paramdef *row = paramRowById(id);
  if (row == nullptr) return QB_RC_INVALID_PARAM_VALUE;
  // Tested after the identifier, so a bad identifier is reported as such even if the output
  // pointer is null as well. The other queries and the getters keep this order.
  if (type == nullptr) return QB_RC_NULL_ARGUMENT;
  *type = row->type;
  return 0;
}

int QBX_get_num_param_values(QBX_context *ctx, int id, int *count) {
  if (checkContext(ctx, 0, "QBX_get_num_param_values") != 0) return QB_RC_INVALID_CONTEXT;
  const QBX_paramdef *row = paramRowById(id);
  if (row == nullptr) return QB_RC_INVALID_PARAM_VALUE;
  if (count == nullptr) return QB_RC_NULL_ARGUMENT;
  *count = row->numValues;
  return 0;
}

int QBX_get_param_value_doc(QBX_context *ctx, int id, int k, char *buffer, size_t size) {
  if (checkContext(ctx, 0, "QBX_get_param_value_doc") != 0) return QB_RC_INVALID_CONTEXT;
  const QBX_paramdef *row = paramRowById(id);
  // k is a position in the list of names, not a value of the option: the name at k belongs to the
  // value firstValue + k. With a firstValue of -1, k = 0 describes the value -1.
  if (row == nullptr || k < 0 || k >= row->numValues) return QB_RC_INVALID_PARAM_VALUE;
  return copyText(row->valueNames[k], buffer, size);
}

int QBX_get_param_id(QBX_context *ctx, const char *name, int *id) {
  if (checkContext(ctx, 0, "QBX_get_param_id") != 0) return QB_RC_INVALID_CONTEXT;
  if (name == nullptr) return QB_RC_INVALID_PARAM_VALUE;
  int found = tableNameId(name);
  // Aliases are consulted only when no table name matches, so an alias can never hide a table
  // name.
  if (found == 0) found = aliasId(kLookupAliases, sizeof kLookupAliases / sizeof kLookupAliases[0], name);
  if (found == 0) {
    if (warnRetired(ctx, name)) return QB_RC_INVALID_CONTEXT;
    return QB_RC_INVALID_PARAM_VALUE;
  }
  if (id == nullptr) return QB_RC_NULL_ARGUMENT;
  *id = found;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Setters and getters by identifier

int setIntParamLocked(QBX_context *ctx, int id, int value) {
  // Handled ahead of optionById because 999 is not looked up as a table option: it is stored
  // straight into its own context field, whatever the value.
  if (id == 999) {
    ctx->msStopAfterTwoSolves = value;
    return 0;
  }
  // The retired identifier gets its own warning here; further down it could at best produce the
  // general message about an unknown parameter.
  if (id == 1018) {
    printMessage(ctx, "%s", kShiftinitWarning);
    return QB_RC_INVALID_PARAM_VALUE;
  }
  const QBX_optionInfo *o = optionById(id);
  if (o == nullptr || o->type != QBX_OPTTYPE_INT) {
    printMessage(ctx, "%s() Unknown parameter %d\n", "QBX_set_int_param", id);
    return QB_RC_INVALID_PARAM_VALUE;
  }
  switch (id) {
    // Going from level 0 to a positive one also calls openLogFile; other changes of the level do
    // not. In the else branch the value is held to 0..6, so that -1 becomes 0 and, coming from
    // level 2, 9 becomes 6.
    case 1015:  // outlev
      if (ctx->outlev == 0 && value > 0) {
        ctx->outlev = value;
        openLogFile(ctx);
      } else {
        ctx->outlev = value < 0 ? 0 : (value > 6 ? 6 : value);
      }
      return 0;
    case 1016:  // outmode
      // Held to 0..2, so 5 is stored as 2. openLogFile is called after the new mode is in place,
      // and on every call, even when the mode stays the same.
      ctx->outmode = value < 0 ? 0 : (value > 2 ? 2 : value);
      openLogFile(ctx);
      return 0;
    case 1007:  // gradopt
    case 1008:  // hessopt
      // Once the problem is initialized the option keeps its value, yet the call returns 0, so the
      // warning is the only sign of it. Child runs are exempt, which lets their parent's gradopt
      // and hessopt be set on them.
      if (ctx->problemInitialized && ctx->modelMode == 0 && !isChildRun(ctx)) {
        printMessage(ctx, "WARNING:  Cannot change '%s' after calling QBX_init_problem.\n", o->name);
        return 0;
      }
      break;
    default: break;
  }
  *optionIntSlot(ctx, o) = value;
  // Choosing the loaded library makes the next solve run the provider set-up again; 0 and 1
  // leave it alone (the calls simply stop using the table), as an option line does.
  if (id == 1042 && value == 2) ctx->blasLibReady = 0;
  return 0;
}

int setDoubleParamLocked(QBX_context *ctx, int id, double value) {
  const QBX_optionInfo *o = optionById(id);
  if (o == nullptr || o->type != QBX_OPTTYPE_DOUBLE) {
    printMessage(ctx, "%s() Unknown parameter %d\n", "QBX_set_double_param", id);
    return QB_RC_INVALID_CONTEXT;
  }
  *optionDblSlot(ctx, o) = value;
  return 0;
}

int setCharParamLocked(QBX_context *ctx, int id, const char *value) {
  const QBX_optionInfo *o = optionById(id);
  // Identifier 1071 is refused here because it has a path of its own through loadTunerFileChecked,
  // which QBX_set_char_param takes before it gets this far.
  if (o == nullptr || o->type != QBX_OPTTYPE_STRING || id == 1071) return -2;
  // The copy is made before the old string is released: when memory runs out the call jumps
  // back with -503 and the option keeps its previous value.
  setOwnedString(ctx, optionStrSlot(ctx, o), value);
  // A new string for 1045 clears the flag each time, so the next solve runs the provider set-up
  // again; setIntParamLocked does this for 1042 only when the value is 2.
  if (id == 1045) ctx->blasLibReady = 0;
  // Runs after the string has been stored, so that the check sees the new value.
  if (id == 1047) checkOutDir(ctx);
  return 0;
}

int QBX_set_int_param(QBX_context *ctx, int id, int value) {
  if (checkContext(ctx, 0, "QBX_set_int_param") != 0) return QB_RC_INVALID_CONTEXT;
  // The order of the entry checks is fixed: the context must be valid before its fields are read,
  // then errorFlag and the solving state are tested, and only then is the lock taken. Unlike the
  // setters, the getters test neither errorFlag nor the solving state.
  if (ctx->errorFlag) return QB_RC_CALL_OUT_OF_ORDER;
  if (refuseWhileSolving(ctx, "QBX_set_int_param", true) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return lockedCall(ctx, "QBX_set_int_param", [&] { return setIntParamLocked(ctx, id, value); });
}

int QBX_set_double_param(QBX_context *ctx, int id, double value) {
  if (checkContext(ctx, 0, "QBX_set_double_param") != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag) return QB_RC_CALL_OUT_OF_ORDER;
  if (refuseWhileSolving(ctx, "QBX_set_double_param", true) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return lockedCall(ctx, "QBX_set_double_param", [&] { return setDoubleParamLocked(ctx, id, value); });
}

int QBX_set_char_param(QBX_context *ctx, int id, const char *value) {
  // Comes before the context check, so an empty text gives -1 even with a bad context. It also
  // means that this call cannot clear a string option once it is set.
  if (value == nullptr || value[0] == '\0') return -1;
  if (checkContext(ctx, 0, "QBX_set_char_param") != 0) return QB_RC_INVALID_CONTEXT;
  // Sent off before the type check and before lockedCall, since setCharParamLocked would answer -2
  // for this identifier.
  if (id == 1071) return loadTunerFileChecked(ctx, value);
  const QBX_optionInfo *o = optionById(id);
  if (o == nullptr || o->type != QBX_OPTTYPE_STRING) return -2;
  // A string in use by the running solve (a library or file name) must not be freed under it.
  if (refuseWhileSolving(ctx, "QBX_set_char_param", true) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return lockedCall(ctx, "QBX_set_char_param", [&] { return setCharParamLocked(ctx, id, value); });
}

int QBX_get_int_param(QBX_context *ctx, int id, int *value) {
  if (checkContext(ctx, 0, "QBX_get_int_param") != 0) return QB_RC_INVALID_CONTEXT;
  if (id == 1018) {
    printMessage(ctx, "%s", kShiftinitWarning);
    // The retired identifier is the one failure of this getter that writes to the output; for an
    // unknown identifier the host's variable keeps its old contents.
    if (value != nullptr) *value = -1;
    return QB_RC_INVALID_PARAM_VALUE;
  }
  const QBX_optionInfo *o = optionById(id);
  if (o == nullptr || o->type != QBX_OPTTYPE_INT) {
    printMessage(ctx, "%s() Unknown parameter %d\n", "QBX_get_int_param", id);
    return QB_RC_INVALID_PARAM_VALUE;
  }
  if (value == nullptr) return QB_RC_NULL_ARGUMENT;
  *value = *optionIntSlot(ctx, o);
  return 0;
}

int QBX_get_double_param(QBX_context *ctx, int id, double *value) {
  if (checkContext(ctx, 0, "QBX_get_double_param") != 0) return QB_RC_INVALID_CONTEXT;
  const QBX_optionInfo *o = optionById(id);
  if (o == nullptr || o->type != QBX_OPTTYPE_DOUBLE) {
    printMessage(ctx, "%s() Unknown parameter %d\n", "QBX_get_double_param", id);
    return QB_RC_INVALID_PARAM_VALUE;
  }
  if (value == nullptr) return QB_RC_NULL_ARGUMENT;
  *value = *optionDblSlot(ctx, o);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Setters and getters by name

// The by-name setters. Each runs its entry checks under its QBX_ name; the messages about the
// option itself (an unknown name, a bad value) name the function the host called, QB_ or QBX_.

// The text setter after its entry checks: a setting of two tokens through QBX_set_param.
static int setByNameText(QBX_context *ctx, const char *fn, const char *caller, const char *name, const char *text) {
  // This name takes the same path as identifier 1071 in QBX_set_char_param and so does not reach
  // QBX_set_param.
  if (strcasecmp(name, "tuner_optionsfile") == 0) return loadTunerFileChecked(ctx, text);
  return lockedCall(ctx, fn, [&] {
    // QBX_set_param only reads its tokens, so the host's strings serve as they are (whole,
    // whatever their length).
    char *tokens[2] = {const_cast<char *>(name), const_cast<char *>(text)};
    int kind = 0;
    // Names the host's function for messages about the option. It is cleared after the call so
    // that a later setting from elsewhere is not reported under this name. Only the pointer is
    // kept, so the name must outlive the call; the public functions pass string literals.
    ctx->optionCaller = caller;
    int rc = QBX_set_param(ctx, -1, 2, tokens, QBX_PARAMFILE_OPTIONS, &kind);
    ctx->optionCaller = nullptr;
    // QBX_set_param answers 1 for a setting it has taken, the setters by name answer 0 for
    // success, so the result is turned round here; every other answer becomes 1.
    return rc == 1 ? 0 : 1;
  });
}

static int byNameEntry(QBX_context *ctx, const char *fn, const char *name) {
  if (checkContext(ctx, 0, fn) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag) return QB_RC_CALL_OUT_OF_ORDER;
  // Passing false refuses child runs as well, so code that sets options on a solving child has to
  // use the setters by identifier. A null name gives 1, the same code as a setting that was not
  // taken.
  if (refuseWhileSolving(ctx, fn, false) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (name == nullptr) return 1;
  return 0;
}

static int setCharByName(QBX_context *ctx, const char *caller, const char *name, const char *value) {
  const char *fn = "QBX_set_char_param_by_name";
  int rc = byNameEntry(ctx, fn, name);
  if (rc != 0) return rc;
  if (value == nullptr) return 1;
  return setByNameText(ctx, fn, caller, name, value);
}

static int setIntByName(QBX_context *ctx, const char *caller, const char *name, int value) {
  const char *fn = "QBX_set_int_param_by_name";
  int rc = byNameEntry(ctx, fn, name);
  if (rc != 0) return rc;
  // The longest text, "-2147483648", needs 12 bytes with its terminator. The number is turned into
  // text so that it takes the same route through QBX_set_param as a line of two tokens.
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  return setByNameText(ctx, fn, caller, name, text);
}

// A name the double setter does not know: an option of another type, or no option at all.
// Either is a bad argument (-521), said in a message, never taken for a bad context.
static int refuseDoubleName(QBX_context *ctx, const char *caller, const char *name) {
  if (name == nullptr) return QB_RC_INVALID_PARAM_VALUE;
  // The table lookup finds options of other types, strings included, under their table names. The
  // two vocabularies add what it misses: "maxcgit" is known to A and "pre_nImproveCoefficients" to
  // B. A double option's refused table name, such as "maxtimecpu", matches none of these tests and
  // is reported as an unknown token.
  const int tableId = tableNameId(name);
  const QBX_optionInfo *o = tableId != 0 ? optionById(tableId) : nullptr;
  const bool otherType = (o != nullptr && o->type != QBX_OPTTYPE_DOUBLE) || intVocabId(name, false) != 0 ||
                         intVocabId(name, true) != 0;
  if (otherType)
    printMessage(ctx, "ERROR: Option '%s' passed to %s() is not a real-valued option.\n", name, caller);
  else
    printMessage(ctx, "%s found unknown token '%s'\n", caller, name);
  return QB_RC_INVALID_PARAM_VALUE;
}

static int setDoubleByName(QBX_context *ctx, const char *caller, const char *name, double value) {
  const char *fn = "QBX_set_double_param_by_name";
  if (checkContext(ctx, 0, fn) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag) return QB_RC_CALL_OUT_OF_ORDER;
  if (refuseWhileSolving(ctx, fn, false) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  // A null name becomes 0 and ends in refuseDoubleName, which returns QB_RC_INVALID_PARAM_VALUE
  // without a message. This is why byNameEntry, which gives 1 for a null name, is not used here.
  int id = name != nullptr ? doubleVocabId(name) : 0;
  if (id == 0) return refuseDoubleName(ctx, caller, name);
  return lockedCall(ctx, fn, [&] {
    *optionDblSlot(ctx, optionById(id)) = value;
    return 0;
  });
}

int truncateToInt(double v) {
  // The bounds lie just outside the int range because truncation brings fractions back in:
  // 2147483647.9 gives 2147483647, but 2147483648.0 gives INT_MIN. The test is written as a
  // negation so that NaN, which fails both comparisons, is caught as well; converting such values
  // with the cast would be undefined.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT_MIN;
  return static_cast<int>(v);
}

static int setParamByName(QBX_context *ctx, const char *caller, const char *name, double value) {
  if (checkContext(ctx, 0, "QBX_set_param_by_name") != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag) return QB_RC_CALL_OUT_OF_ORDER;
  if (name == nullptr) return QB_RC_INVALID_PARAM_VALUE;
  // Integer names are tried first, then double names. An alias is replaced by the name of the
  // option line before it is passed on, and the value is truncated, so 2.7 is set as 2. Names of
  // string options fit neither vocabulary and end as unknown tokens. The test for a running solve
  // is left to the two functions called.
  int id = intVocabId(name, false);
  if (id != 0) return setIntByName(ctx, caller, intOptionLineName(id), truncateToInt(value));
  id = doubleVocabId(name);
  if (id != 0) return setDoubleByName(ctx, caller, doubleVocabName(id), value);
  if (warnRetired(ctx, name)) return QB_RC_INVALID_CONTEXT;
  printMessage(ctx, "%s found unknown token '%s'\n", caller, name);
  return QB_RC_INVALID_PARAM_VALUE;
}

int QBX_set_char_param_by_name(QBX_context *ctx, const char *name, const char *value) {
  return setCharByName(ctx, "QBX_set_char_param_by_name", name, value);
}
int QBX_set_int_param_by_name(QBX_context *ctx, const char *name, int value) {
  return setIntByName(ctx, "QBX_set_int_param_by_name", name, value);
}
int QBX_set_double_param_by_name(QBX_context *ctx, const char *name, double value) {
  return setDoubleByName(ctx, "QBX_set_double_param_by_name", name, value);
}
int QBX_set_param_by_name(QBX_context *ctx, const char *name, double value) {
  return setParamByName(ctx, "QBX_set_param_by_name", name, value);
}

int QBX_get_int_param_by_name(QBX_context *ctx, const char *name, int *value) {
  // Cleared before any check, so after a failure the host reads 0 and not an old value; the double
  // getter does the same.
  if (value != nullptr) *value = 0;
  if (checkContext(ctx, 0, "QBX_get_int_param_by_name") != 0) return QB_RC_INVALID_CONTEXT;
  int id = name != nullptr ? intVocabId(name, true) : 0;
  if (id == 0) {
    if (name != nullptr && warnRetired(ctx, name)) return QB_RC_INVALID_CONTEXT;
    return QB_RC_INVALID_PARAM_VALUE;
  }
  if (value == nullptr) return QB_RC_NULL_ARGUMENT;
  *value = *optionIntSlot(ctx, optionById(id));
  return 0;
}

int QBX_get_double_param_by_name(QBX_context *ctx, const char *name, double *value) {
  if (value != nullptr) *value = 0.0;
  if (checkContext(ctx, 0, "QBX_get_double_param_by_name") != 0) return QB_RC_INVALID_CONTEXT;
  int id = name != nullptr ? doubleVocabId(name) : 0;
  if (id == 0) return QB_RC_INVALID_CONTEXT;
  if (value == nullptr) return QB_RC_NULL_ARGUMENT;
  *value = *optionDblSlot(ctx, optionById(id));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Release text

void QBX_get_release(int length, char *release) {
  if (length <= 0 || release == nullptr) return;
  char text[64];
  formatRelease(static_cast<int>(sizeof text), text);
  size_t n = strlen(text);
  // A text too long for the buffer is shortened and still terminated: with a length of 5, at most
  // four characters are copied. A length of 1 gives an empty string.
  if (n > static_cast<size_t>(length) - 1) n = static_cast<size_t>(length) - 1;
  memcpy(release, text, n);
  release[n] = '\0';
}

// ---------------------------------------------------------------------------------------------
// Copies into child contexts

namespace {

// Options named by their fields, looked up once per process: child contexts copy their parent's
// options for every solve (multi-algorithm and Tuner runs, MINLP subproblems, nested QPs), and
// a lookup by name on each copy cost more than the copy itself.
class OptionList {
 public:
  template <size_t N>
  explicit OptionList(const char *const (&fields)[N]) {
    // A name that is no option leaves a null entry, which copyOne passes over without a message,
    // so a misspelt field name in the lists below shows up only as an option that is not copied.
    for (size_t i = 0; i < N; ++i) options_.push_back(optionByField(fields[i]));
  }
  void copy(QBX_context *src, QBX_context *dst) const;

 private:
  std::vector<const QBX_optionInfo *> options_;  // null for a name that is no option
};

// Relies on dst still holding its defaults: a value equal to the default is not sent, and would
// not overwrite something else in dst. Values go through the public setters, so their special
// cases, such as the handling of outlev and outmode, apply to the child too. Their return codes
// are not looked at.
void copyOne(QBX_context *src, QBX_context *dst, const QBX_optionInfo *o) {
  if (o == nullptr) return;
  switch (o->type) {
    case QBX_OPTTYPE_INT: {
      int v = *optionIntSlot(src, o);
      if (v != o->intDefault) QBX_set_int_param(dst, o->id, v);
      break;
    }
    case QBX_OPTTYPE_DOUBLE: {
      double v = *optionDblSlot(src, o);
      // Differences within the relative tolerance of optionValuesEqual count as unchanged. NaN is
      // never equal there, so it is always passed on.
      if (!optionValuesEqual(v, o->dblDefault)) QBX_set_double_param(dst, o->id, v);
      break;
    }
    default: {
      const char *s = *optionStrSlot(src, o);
      // Strings are not compared with a default: whatever is set is copied, except an empty
      // string, which QBX_set_char_param turns away.
      if (s != nullptr) QBX_set_char_param(dst, o->id, s);
      break;
    }
  }
}

void OptionList::copy(QBX_context *src, QBX_context *dst) const {
  for (const QBX_optionInfo *o : options_) copyOne(src, dst, o);
}

}  // namespace

void copyOptions(QBX_context *src, QBX_context *dst) {
  static const char *const kFirst[] = {
      "algorithm", "ma_terminate", "bar_directinterval", "bar_feasible", "bar_feasmodetol",
      "bar_initmu", "bar_initpi_mpec", "bar_initpt", "linesearch_maxtrials", "bar_maxrefactor",
      "bar_murule", "bar_penaltycons", "bar_penaltyrule", "bar_switchrule", "bar_switchobj",
      "act_parametric", "act_lpdumpmps", "act_lpalg", "act_lppresolve", "act_lppenalty",
      "act_qppenalty", "bar_conic_enable", "convex", "cpuplatform", "out_hints", "eval_fcga",
      "strat_warm_start", "blasoption", "blasoptionlib"};
  static const char *const kCplex[] = {"cplexlibname"};
  static const char *const kXpress[] = {"xpresslibname"};
  static const char *const kTolerances[] = {"debug", "delta", "feastol"};
  static const char *const kGradopt[] = {"gradopt"};
  static const char *const kSecond[] = {
      "hessian_no_f", "honorbnds", "infeastol", "infeastol_iters", "linsolver",
      "linsolver_inexact", "linsolver_inexacttol", "linsolver_ooc", "linsolver_maxitref",
      "lmsize", "restarts", "restarts_maxit", "act_lpsolver", "act_qpalg", "ma_maxtime_cpu",
      "ma_maxtime_real", "cg_maxit", "findiff_terminate", "bar_maxcorrectors", "bar_maxcrossit",
      "maxfevals", "maxit", "maxtimecpu", "maxtime_real", "ms_enable"};
  static const char *const kMsRanges[] = {"ms_maxbndrange", "ms_startptrange", "ms_seed"};
  static const char *const kMs[] = {"ms_maxtime_cpu", "ms_maxtime_real", "ms_num_to_save",
                                    "ms_savetol", "ms_terminate", "ms_deterministic", "ms_outsub"};
  // The order matters for the output options: setting outlev or outmode can call openLogFile, so
  // outappend, outdir and outname stand before them and are already in place in the child by then.
  static const char *const kThird[] = {
      "newpoint", "initpenalty", "act_lpfeastol", "cg_stoptol", "bar_slackboundpush", "objrange",
      "bndrange", "findiff_relstepsize", "opttol", "opttolabs", "outappend", "outdir", "outname",
      "out_csvname", "outlev", "outmode", "linsolver_pivottol", "cg_precond", "cg_pmem",
      "pre_redundancylevel", "presolveop_tighten", "pre_improvecoefficients", "presolve",
      "presolve_dbg", "presolve_initpt", "presolve_level", "presolve_passes", "presolve_tol",
      "derivcheck", "derivcheck_terminate", "derivcheck_type", "derivcheck_tol", "fstopval", "ftol",
      "ftol_iters", "datacheck", "out_csvinfo", "bar_watchdog", "scale", "simplex_maxit", "soc",
      "tuner", "tuner_maxtime_cpu", "tuner_maxtime_real", "tuner_outsub", "tuner_terminate",
      "bar_refinement", "bar_relaxcons", "xtol", "xtol_iters", "linesearch", "bar_linsys",
      "bar_linsys_storage", "bfgs_scaling"};
  // Function-local statics are built on the first call, and the language guarantees that this
  // happens once even if several threads arrive together. Afterwards the lists are only read.
  static const OptionList first(kFirst), cplex(kCplex), xpress(kXpress), tolerances(kTolerances),
      gradopt(kGradopt), second(kSecond), msRanges(kMsRanges), ms(kMs), third(kThird);
  first.copy(src, dst);
  // The library names are passed on only for the LP solver that is selected: 2 takes the CPLEX
  // name, 3 the XPRESS name, and any other choice copies neither.
  if (src->act_lpsolver == 2) cplex.copy(src, dst);
  if (src->act_lpsolver == 3) xpress.copy(src, dst);
  tolerances.copy(src, dst);
  // The default of feastolabs depends on the kind of context, so copyOne's comparison with the
  // table default would not do. It is always passed on for a MIP problem, and otherwise when it
  // differs from 1e-3.
  if (src->isMipProblem || !optionValuesEqual(src->feastolabs, 1e-3))
    QBX_set_double_param(dst, 1023, src->feastolabs);
  gradopt.copy(src, dst);
  // hessopt is in none of the lists: the child gets the parent's workingHessopt instead, and
  // nothing at all while that is 0, so it then keeps its default.
  if (src->workingHessopt != 0) QBX_set_int_param(dst, 1008, src->workingHessopt);
  second.copy(src, dst);
  // Unless ms_enable is exactly 1, the child keeps its own defaults for the multistart limits and
  // ranges; ms_enable itself has been copied with the second list.
  if (src->ms_enable == 1) {
    msRanges.copy(src, dst);
    QBX_set_int_param(dst, 1034, src->ms_maxsolves);  // always, whatever its value
    ms.copy(src, dst);
  }
  third.copy(src, dst);
  // The par_ options are not part of this copy; a child that needs them takes a separate call of
  // copyParallelOptions.
  copyMipOptions(src, dst);
}

void copyMipOptions(QBX_context *src, QBX_context *dst) {
  // Field names are needed here, hence "mip_maxtimecpu" and not the "mip_maxtime_cpu" of the
  // double vocabulary, which optionByField would not find.
  static const char *const kMip[] = {
      "mip_method", "mip_rootalg", "mip_lpalg", "mip_nodealg", "mip_heuristic",
      "mip_heuristic_maxit", "mip_heuristic_terminate", "mip_heuristic_strategy",
      "mip_heuristic_feaspump", "mip_heuristic_mpec", "mip_heuristic_diving", "mip_branchrule",
      "mip_selectrule", "mip_selectdir", "mip_rounding", "mip_maxnodes", "mip_maxsolves",
      "mip_outlevel", "mip_outinterval", "mip_outsub", "mip_debug", "mip_implications",
      "mip_gub_branch", "mip_knapsack", "mip_zerohalf", "mip_mir", "mip_clique",
      "mip_cutting_plane", "mip_cutfactor", "mip_terminate", "mip_strong_maxit",
      "mip_strong_candlim", "mip_strong_level", "mip_pseudoinit", "mip_intvar_strategy",
      "mip_relaxable", "mip_maxtimecpu", "mip_maxtimereal", "mip_integer_tol",
      "mip_integral_gap_abs", "mip_integral_gap_rel"};
  static const OptionList mip(kMip);
  mip.copy(src, dst);
}

void copyParallelOptions(QBX_context *src, QBX_context *dst) {
  static const char *const kPar[] = {"par_concurrent_evals", "par_numthreads", "par_blasnumthreads",
                                     "par_lsnumthreads", "par_conicnumthreads", "par_msnumthreads"};
  static const OptionList par(kPar);
  par.copy(src, dst);
}

// ---------------------------------------------------------------------------------------------
// Forwards of the current interface

int QB_set_int_param_by_name(QBX_context *c, const char *n, int v) { return setIntByName(c, "QB_set_int_param_by_name", n, v); }
int QB_set_char_param_by_name(QBX_context *c, const char *n, const char *v) {
  return setCharByName(c, "QB_set_char_param_by_name", n, v);
}
int QB_set_double_param_by_name(QBX_context *c, const char *n, double v) {
  return setDoubleByName(c, "QB_set_double_param_by_name", n, v);
}
int QB_set_param_by_name(QBX_context *c, const char *n, double v) { return setParamByName(c, "QB_set_param_by_name", n, v); }
// The forwards by identifier hand over no caller name, so messages from these calls name the QBX_
// function, whereas the setters by name above pass on their own QB_ name.
int QB_set_int_param(QBX_context *c, int id, int v) { return QBX_set_int_param(c, id, v); }
int QB_set_char_param(QBX_context *c, int id, const char *v) { return QBX_set_char_param(c, id, v); }
int QB_set_double_param(QBX_context *c, int id, double v) { return QBX_set_double_param(c, id, v); }
int QB_get_int_param_by_name(QBX_context *c, const char *n, int *v) { return QBX_get_int_param_by_name(c, n, v); }
int QB_get_double_param_by_name(QBX_context *c, const char *n, double *v) { return QBX_get_double_param_by_name(c, n, v); }
int QB_get_int_param(QBX_context *c, int id, int *v) { return QBX_get_int_param(c, id, v); }
int QB_get_double_param(QBX_context *c, int id, double *v) { return QBX_get_double_param(c, id, v); }
int QB_get_param_name(QBX_context *c, int id, char *b, size_t s) { return QBX_get_param_name(c, id, b, s); }
int QB_get_param_doc(QBX_context *c, int id, char *b, size_t s) { return QBX_get_param_doc(c, id, b, s); }
int QB_get_param_type(QBX_context *c, int id, int *t) { return QBX_get_param_type(c, id, t); }
int QB_get_num_param_values(QBX_context *c, int id, int *n) { return QBX_get_num_param_values(c, id, n); }
int QB_get_param_value_doc(QBX_context *c, int id, int k, char *b, size_t s) { return QBX_get_param_value_doc(c, id, k, b, s); }
int QB_get_param_id(QBX_context *c, const char *n, int *id) { return QBX_get_param_id(c, n, id); }
