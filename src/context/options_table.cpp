// The static option table and the per-option descriptors, both expanded from option_list.h.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "context/options.h"
#include "context/sort_utils.h"

namespace {

// Help text followed by the value names of each option, one array per option.
#define QB_OPT_INT(id, field, def, lo, hi, row, first, ...) \
  const char *const kText_##id[] = {__VA_ARGS__};
#define QB_OPT_DBL(id, field, def, lo, hi, row, help) const char *const kText_##id[] = {help};
#define QB_OPT_STR(id, field, def, row, help) const char *const kText_##id[] = {help};
#define QB_OPT_RETIRED(row, name, type, help) const char *const kText_##row[] = {help};
#include "context/option_list.h"
#undef QB_OPT_INT
#undef QB_OPT_DBL
#undef QB_OPT_STR
#undef QB_OPT_RETIRED

#define QB_COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const QBX_optionInfo kOptions[] = {
#define QB_OPT_INT(id, field, def, lo, hi, row, first, ...)                                       \
  {id, QBX_OPTTYPE_INT, #field, offsetof(QBX_context, field), (def), 0.0, (lo), (hi), 0.0, 0.0, \
   row},
#define QB_OPT_DBL(id, field, def, lo, hi, row, help)                                              \
  {id, QBX_OPTTYPE_DOUBLE, #field, offsetof(QBX_context, field), 0, (def), 0, 0, (lo), (hi), row},
#define QB_OPT_STR(id, field, def, row, help) \
  {id, QBX_OPTTYPE_STRING, #field, offsetof(QBX_context, field), 0, 0.0, 0, 0, 0.0, 0.0, row},
#include "context/option_list.h"
#undef QB_OPT_INT
#undef QB_OPT_DBL
#undef QB_OPT_STR
};

// Index of each option in kOptions, in list order, to link rows to options.
enum {
#define QB_OPT_INT(id, field, ...) kIndex_##id,
#define QB_OPT_DBL(id, field, ...) kIndex_##id,
#define QB_OPT_STR(id, field, ...) kIndex_##id,
#include "context/option_list.h"
#undef QB_OPT_INT
#undef QB_OPT_DBL
#undef QB_OPT_STR
  kNumOptions
};

// A table row before it is linked: row id, type, name, text array and its length, first value.
struct RowSource {
  int row;
  int type;
  const char *name;
  const char *const *text;
  int textCount;
  int firstValue;
  int optionIndex;  // -1 for a retired row
};

const RowSource kRowSources[] = {
#define QB_OPT_INT(id, field, def, lo, hi, row, first, ...) \
  {row, QBX_OPTTYPE_INT, #field, kText_##id, QB_COUNT(kText_##id), first, kIndex_##id},
#define QB_OPT_DBL(id, field, def, lo, hi, row, help) \
  {row, QBX_OPTTYPE_DOUBLE, #field, kText_##id, 1, 0, kIndex_##id},
#define QB_OPT_STR(id, field, def, row, help) \
  {row, QBX_OPTTYPE_STRING, #field, kText_##id, 1, 0, kIndex_##id},
#define QB_OPT_RETIRED(row, name, type, help) {row, type, name, kText_##row, 1, 0, -1},
#include "context/option_list.h"
#undef QB_OPT_INT
#undef QB_OPT_DBL
#undef QB_OPT_STR
#undef QB_OPT_RETIRED
};

struct Table {
  QBX_paramdef rows[QBX_NUM_PARAM_ROWS];
  int map[QBX_PARAM_MAP_LAST - QBX_PARAM_MAP_FIRST + 1];
  int numRows;
};

Table buildTable() {
  Table t{};
  for (int &m : t.map) m = -1;
  for (const RowSource &s : kRowSources) {
    if (s.row == 0 || t.numRows >= QBX_NUM_PARAM_ROWS) continue;  // option without a row
    QBX_paramdef &r = t.rows[t.numRows];
    r.rowId = s.row;
    r.name = s.name;
    r.help = s.text[0][0] != '\0' ? s.text[0] : nullptr;
    r.type = s.type;
    r.numValues = s.textCount - 1;
    r.valueNames = s.text + 1;
    r.firstValue = s.firstValue;
    r.option = s.optionIndex >= 0 ? &kOptions[s.optionIndex] : nullptr;
    // Retired rows keep their place in the table but no identifier reaches them.
    if (r.option != nullptr) t.map[s.row - QBX_PARAM_MAP_FIRST] = t.numRows;
    ++t.numRows;
  }
  return t;
}

const Table &table() {
  static const Table t = buildTable();
  return t;
}

}  // namespace

int paramMapRow(int id) {
  if (id < QBX_PARAM_MAP_FIRST || id > QBX_PARAM_MAP_LAST) return -1;
  return table().map[id - QBX_PARAM_MAP_FIRST];
}

const QBX_paramdef *paramRowAt(int row) {
  if (row < 0 || row >= table().numRows) return nullptr;
  return &table().rows[row];
}

const QBX_paramdef *paramRowById(int id) { return paramRowAt(paramMapRow(id)); }

int numOptions() { return kNumOptions; }

const QBX_optionInfo *optionAt(int i) { return i >= 0 && i < kNumOptions ? &kOptions[i] : nullptr; }

const QBX_optionInfo *optionById(int id) {
  for (const QBX_optionInfo &o : kOptions)
    if (o.id == id) return &o;
  return nullptr;
}

const QBX_optionInfo *optionByField(const char *name) {
  if (name == nullptr) return nullptr;
  // The table by name, sorted once per process (safely across threads): the option checks and
  // the copies into child contexts look up every option they handle by its field name.
  static const std::vector<const QBX_optionInfo *> byName = [] {
    std::vector<const QBX_optionInfo *> v;
    for (const QBX_optionInfo &o : kOptions) v.push_back(&o);
    std::stable_sort(v.begin(), v.end(),
                     [](const QBX_optionInfo *a, const QBX_optionInfo *b) { return strcmp(a->name, b->name) < 0; });
    return v;
  }();
  auto it = std::lower_bound(byName.begin(), byName.end(), name,
                             [](const QBX_optionInfo *o, const char *n) { return strcmp(o->name, n) < 0; });
  return it != byName.end() && strcmp((*it)->name, name) == 0 ? *it : nullptr;
}

double optionDblDefault(const QBX_context *ctx, const QBX_optionInfo *o) {
  if (o->id == 1023 && ctx->isNodeSubproblem) return 1e-6;
  return o->dblDefault;
}

bool optionValuesEqual(double a, double b) {
  // The tolerance test of the numeric utilities, so a NaN value counts as different from
  // every default (and is copied into a child like any other setting). Equal finite values
  // pass that test; the copies into child contexts compare every option with its default, and
  // nearly all are equal.
  if (a == b && isfinite(a)) return true;
  return approxEqual(a, b, 2.220446049250313e-16) != 0;
}
