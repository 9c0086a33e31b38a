// Option table, defaults and access. The option fields of the context, their defaults, legal
// ranges, table rows, help texts and value names all come from option_list.h.
#pragma once

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "context/context.h"

// Bounds of the legal ranges in option_list.h where a side has no bound.
#define QB_INT_NOMIN INT32_MIN
#define QB_INT_NOMAX INT32_MAX
#define QB_DBL_NOMIN (-HUGE_VAL)
#define QB_DBL_NOMAX HUGE_VAL

enum { QBX_OPTTYPE_INT = 0, QBX_OPTTYPE_DOUBLE = 1, QBX_OPTTYPE_STRING = 2 };

// One option held in a context field.
struct QBX_optionInfo {
  int id;            // identifier under which the option is set and read
  int type;          // QBX_OPTTYPE_*
  const char *name;  // name of the field and of the option in the table
  size_t offset;     // offset of the field in QBX_context
  int32_t intDefault;
  double dblDefault;
  int32_t intMin, intMax;  // legal range of an integer option
  double dblMin, dblMax;   // legal range of a double option
  int row;                 // identifier of the table row describing it, 0 for none
};

// One row of the option table. The identifier map, not the row, holds the identifier.
struct QBX_paramdef {
  int rowId;  // identifier the row stands at in the table (3007/3008 for 4006/4007)
  const char *name;
  const char *help;  // null for the rows without a help text (3007, 3008)
  int type;
  int numValues;
  const char *const *valueNames;
  int firstValue;                // value named by valueNames[0]
  const QBX_optionInfo *option;  // null for the two retired rows
};

#define QBX_PARAM_MAP_FIRST 1000
#define QBX_PARAM_MAP_LAST 3008
#define QBX_NUM_PARAM_ROWS 174

// The option table: rows in identifier order and the identifier map 1000-3008.
int paramMapRow(int id);                 // row index, or -1 (also outside 1000-3008)
const QBX_paramdef *paramRowAt(int row);  // 0 <= row < QBX_NUM_PARAM_ROWS
const QBX_paramdef *paramRowById(int id);  // through the map; null when it maps to -1

// Options held in the context (every entry of option_list.h).
int numOptions();
const QBX_optionInfo *optionAt(int i);
const QBX_optionInfo *optionById(int id);  // by setter/getter identifier; null when none
const QBX_optionInfo *optionByField(const char *name);  // exact field name; null when none

inline int32_t *optionIntSlot(QBX_context *ctx, const QBX_optionInfo *o) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(ctx) + o->offset);
}
inline double *optionDblSlot(QBX_context *ctx, const QBX_optionInfo *o) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(ctx) + o->offset);
}
inline char **optionStrSlot(QBX_context *ctx, const QBX_optionInfo *o) {
  return reinterpret_cast<char **>(reinterpret_cast<char *>(ctx) + o->offset);
}
// Default of an option in this context (feastolabs depends on the context's kind).
double optionDblDefault(const QBX_context *ctx, const QBX_optionInfo *o);

// Stores every option's default into ctx (caller holds the lock). Frees set string options.
// The hidden setting 999 is left alone.
void resetParamsToDefaults(QBX_context *ctx);

// ---- access by identifier and by name (the lock is taken by the public wrappers)
// The -515 refusal of a changing call while the context solves: prints the warning and
// returns -515 unless a child run of multistart, the multi-algorithm mode or the Tuner may
// change its own options; 0 when the call may go on.
int refuseWhileSolving(QBX_context *ctx, const char *name, bool childRunsAllowed);

// Stores one option value under the lock, with the special cases of the setters by
// identifier. Return codes as the public setters.
int setIntParamLocked(QBX_context *ctx, int id, int value);
int setDoubleParamLocked(QBX_context *ctx, int id, double value);
int setCharParamLocked(QBX_context *ctx, int id, const char *value);

// Copies a context's options into a child that holds its defaults (only what differs).
void copyOptions(QBX_context *src, QBX_context *dst);
void copyMipOptions(QBX_context *src, QBX_context *dst);
void copyParallelOptions(QBX_context *src, QBX_context *dst);

// Approximate equality with the relative tolerance 2^-52: false when |a-b| exceeds both
// tol*|a| and tol*|b|, and false when a or b is NaN.
bool optionValuesEqual(double a, double b);

// A double value as an integer option's value: truncation toward zero; NaN and values beyond
// the int range give INT_MIN (which no integer option takes).
int truncateToInt(double v);
