// QB_write_mps_file: writes the model (variables with types and bounds, constraints with their
// bounds, linear, quadratic objective and quadratic constraint terms, the objective constant;
// constraint constants moved into the bounds) in MPS form that the reader turns back into the
// same model: every number in its shortest
// exact decimal form, ranged constraints through RANGES, integer columns between markers, every
// variable declared in COLUMNS so that indices keep their places.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "context/messages.h"
#include "context/protocol.h"
#include "model/merged_structs.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "model/mps_format.h"

namespace {

const double kInf = 1.7976931348623157e308;

// Equality of the stored bits: 0 and -0 differ, so that both read back as they were.
bool sameBits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

class MpsText {
 public:
  std::string out;
  void put(const char *s) { out.append(s); }
  void put(std::string_view s) { out.append(s.data(), s.size()); }
  // s padded with blanks to width, and at least one blank after it.
  void field(std::string_view s, size_t width) {
    put(s);
    size_t pad = s.size() < width ? width - s.size() : 1;
    out.append(pad, ' ');
  }
  void number(double v) {
    char buf[32];
    size_t len = mpsFormatNumber(buf, v);
    out.append(buf, len);
  }
};

bool usableName(const char *s) {
  if (s == nullptr || s[0] == '\0') return false;
  size_t len = strlen(s);
  if (len > kMpsFieldMax) return false;
  for (size_t k = 0; k < len; ++k)
    if (s[k] == ' ' || s[k] == '\t' || s[k] == '\r' || s[k] == '\n') return false;
  return strcmp(s, "'MARKER'") != 0;
}

// The given names of one family when every item has a distinct usable one, else generated
// names (prefix and index) for all of them.
std::vector<std::string> familyNames(bool namesGiven, char **names, int count, const char *prefix) {
  std::vector<std::string> out(static_cast<size_t>(count));
  bool useGiven = namesGiven && names != nullptr;
  if (useGiven) {
    std::unordered_set<std::string_view> seen;
    for (int k = 0; k < count && useGiven; ++k)
      useGiven = usableName(names[k]) && seen.insert(std::string_view(names[k])).second;
  }
  for (int k = 0; k < count; ++k) {
    if (useGiven) {
      out[static_cast<size_t>(k)] = names[k];
    } else {
      char buf[32];
      snprintf(buf, sizeof buf, "%s%d", prefix, k);
      out[static_cast<size_t>(k)] = buf;
    }
  }
  return out;
}

// A ranged row [lo, up] as a G row (rhs lo, up = rhs + |R|) or an L row (rhs up, lo = rhs -
// |R|) with an R for which the reader's sum gives back the exact bound.
void rangedRow(double lo, double up, char *type, double *rhs, double *range) {
  const double base = up - lo;
  for (int step = 0; step <= 64; ++step) {
    for (int sign = 0; sign < 2; ++sign) {
      double r = base;
      for (int k = 0; k < step; ++k) r = nextafter(r, sign == 0 ? kInf : -kInf);
      if (lo + fabs(r) == up) {
        *type = 'G';
        *rhs = lo;
        *range = r;
        return;
      }
      if (up - fabs(r) == lo) {
        *type = 'L';
        *rhs = up;
        *range = r;
        return;
      }
      if (step == 0) break;
    }
  }
  *type = 'G';
  *rhs = lo;
  *range = base;
}

struct Entry {
  int var;
  int row;  // -1 objective
  double coef;
};

// A row whose lower bound lies above its upper bound has no form in the file (a range gives its
// bounds in order, rhs and rhs + |R|: [1, -1] read back as the feasible [1, 3]): the model is
// refused with -204, the code a solve of it ends with, and no file is written.
int refuseCrossingRow(QBX_context *ctx) {
  for (int i = 0; i < ctx->numCons; ++i) {
    if (!(ctx->cLoBnds[i] > ctx->cUpBnds[i])) continue;
    const bool named = ctx->cNames != nullptr && ctx->cNames[i] != nullptr;
    if (named)
      printMessage(ctx, "ERROR: Constraint %s has a lower bound above its upper bound;\n", ctx->cNames[i]);
    else
      printMessage(ctx, "ERROR: Constraint c[%d] has a lower bound above its upper bound;\n", i);
    printMessage(ctx, "       an MPS file cannot hold it. No file was written.\n");
    return QB_RC_INFEAS_CON_BOUNDS;
  }
  return 0;
}

int writeModel(QBX_context *ctx, const char *filename, std::string *text) {
  QB_model *model = ctx->model;
  const int n = ctx->numVars, m = ctx->numCons;
  if (const int rc = refuseCrossingRow(ctx)) return rc;
  const bool named = ctx->namesGiven != 0;
  std::vector<std::string> colNames = familyNames(named, ctx->xNames, n, "X");
  std::vector<std::string> rowNames = familyNames(named, ctx->cNames, m, "C");
  std::string objName = "OBJ";
  {
    std::unordered_set<std::string_view> rows(rowNames.begin(), rowNames.end());
    for (int k = 0; rows.count(objName) != 0; ++k) objName = "OBJ" + std::to_string(k);
  }

  MpsText t;
  t.put("*   DUMP LP SUBPROBLEM IN MPS FORMAT\n");
  t.put("NAME          ");
  t.put(filename);
  t.put("\n");
  if (ctx->objGoal == 1) t.put("OBJSENSE\n    MAX\n");

  // ROWS
  std::vector<char> rowType(static_cast<size_t>(m));
  std::vector<double> rowRhs(static_cast<size_t>(m)), rowRange(static_cast<size_t>(m));
  std::vector<char> ranged(static_cast<size_t>(m), 0);
  t.put("ROWS\n N  ");
  t.put(objName);
  t.put("\n");
  for (int i = 0; i < m; ++i) {
    // A constraint's constant goes into its bounds: lo <= a x + k <= up is lo - k <= a x <= up - k.
    const double k = ctx->cConstants != nullptr ? ctx->cConstants[i] : 0.0;
    double lo = ctx->cLoBnds[i], up = ctx->cUpBnds[i];
    if (k != 0.0) {
      if (lo > -kInf) lo -= k;
      if (up < kInf) up -= k;
    }
    char type;
    double rhs = 0.0;
    if (sameBits(lo, up)) {
      type = 'E';
      rhs = lo;
    } else if (lo <= -kInf && up >= kInf) {
      type = 'N';
    } else if (lo <= -kInf) {
      type = 'L';
      rhs = up;
    } else if (up >= kInf) {
      type = 'G';
      rhs = lo;
    } else {
      rangedRow(lo, up, &type, &rhs, &rowRange[static_cast<size_t>(i)]);
      ranged[static_cast<size_t>(i)] = 1;
    }
    rowType[static_cast<size_t>(i)] = type;
    rowRhs[static_cast<size_t>(i)] = rhs;
    const char line[5] = {' ', type, ' ', ' ', '\0'};
    t.put(line);
    t.put(rowNames[static_cast<size_t>(i)]);
    t.put("\n");
  }

  // COLUMNS: the linear terms, variable by variable (in the order given within a variable);
  // every variable gets at least one line so that it keeps its index.
  std::vector<Entry> entries;
  const QB_linear_struct *ls = model->linearStruct;
  for (int64_t k = 0; k < ls->objCount; ++k) entries.push_back({ls->objIndexVars[k], -1, ls->objCoefs[k]});
  const int32_t *jacSrc = model->jacEntrySource;
  if (jacSrc != nullptr && ctx->solvedState == 0 && model->jacMergedForSolve == 0) {
    for (int64_t k = 0; k < model->jacEntryCount; ++k)
      if (jacSrc[k] == 1)
        entries.push_back({model->jacEntryVars[k], model->jacEntryCons[k], model->jacEntryCoefs[k]});
  } else {
    // After a merge the linear terms of the last solve lead the list; the entries added since
    // (linear terms, and callback entries after a first solve refused past the merge) follow the
    // quadratic and callback entries at its end, with their source kinds.
    for (int64_t k = 0; k < ls->conCountAtSolve && k < model->jacEntryCount; ++k)
      entries.push_back({model->jacEntryVars[k], model->jacEntryCons[k], model->jacEntryCoefs[k]});
    for (int64_t k = model->jacEntryCountAtSolve; k < model->jacEntryCount; ++k)
      if (jacSrc == nullptr || jacSrc[k] == 1)
        entries.push_back({model->jacEntryVars[k], model->jacEntryCons[k], model->jacEntryCoefs[k]});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.var < b.var; });

  t.put("COLUMNS\n");
  bool inInteger = false;
  size_t e = 0;
  for (int j = 0; j < n; ++j) {
    const bool integer = ctx->xTypes != nullptr && ctx->xTypes[j] != QBX_VARTYPE_CONTINUOUS;
    if (integer != inInteger) {
      t.put(integer ? "    MARKER                 'MARKER'                 'INTORG'\n"
                    : "    MARKER                 'MARKER'                 'INTEND'\n");
      inInteger = integer;
    }
    const std::string &col = colNames[static_cast<size_t>(j)];
    bool any = false;
    for (; e < entries.size() && entries[e].var == j; ++e) {
      any = true;
      t.put("    ");
      t.field(col, 10);
      t.field(entries[e].row < 0 ? objName : rowNames[static_cast<size_t>(entries[e].row)], 10);
      t.number(entries[e].coef);
      t.put("\n");
    }
    if (!any) {
      // A zero coefficient declares the column; the reader stores no constraint term for it
      // (only a model without constraints gets a zero objective term this way).
      t.put("    ");
      t.field(col, 10);
      t.field(m > 0 ? rowNames[0] : objName, 10);
      t.put("0\n");
    }
  }
  if (inInteger) t.put("    MARKER                 'MARKER'                 'INTEND'\n");

  // Quadratic terms: objective entries hold the Hessian value (twice the coefficient on the
  // diagonal), as QUADOBJ lists them; constraint entries are written as coefficients.
  std::vector<int64_t> objQuad;
  std::vector<std::vector<int64_t>> conQuad(static_cast<size_t>(m));
  const HessianTerms terms = hessianTermsLaidOut(ctx, model);
  for (int64_t k = 0; k < model->hessEntryCount; ++k) {
    const bool quadratic = k < terms.lead || (k >= terms.since && model->hessEntrySource[k] == 2);
    if (!quadratic) continue;
    const int owner = model->hessEntryOwner[k];
    if (owner < 0)
      objQuad.push_back(k);
    else if (owner < m)
      conQuad[static_cast<size_t>(owner)].push_back(k);
  }
  if (!objQuad.empty()) {
    t.put("QUADOBJ\n");
    for (int64_t k : objQuad) {
      t.put("    ");
      t.field(colNames[static_cast<size_t>(model->hessEntryVars1[k])], 10);
      t.field(colNames[static_cast<size_t>(model->hessEntryVars2[k])], 10);
      t.number(model->hessEntryCoefs[k]);
      t.put("\n");
    }
  }
  for (int i = 0; i < m; ++i) {
    if (conQuad[static_cast<size_t>(i)].empty()) continue;
    t.put("QCMATRIX ");
    t.put(rowNames[static_cast<size_t>(i)]);
    t.put("\n");
    for (int64_t k : conQuad[static_cast<size_t>(i)]) {
      const int v1 = model->hessEntryVars1[k], v2 = model->hessEntryVars2[k];
      t.put("    ");
      t.field(colNames[static_cast<size_t>(v1)], 10);
      t.field(colNames[static_cast<size_t>(v2)], 10);
      t.number(v1 == v2 ? 0.5 * model->hessEntryCoefs[k] : model->hessEntryCoefs[k]);
      t.put("\n");
    }
  }

  // RHS, with the objective constant as the negated right-hand side of the objective row.
  t.put("RHS\n");
  const double objConstant = *model->objConstant;
  if (objConstant != 0.0) {
    t.put("    RHS       ");
    t.field(objName, 10);
    t.number(-objConstant);
    t.put("\n");
  }
  for (int i = 0; i < m; ++i) {
    if (rowType[static_cast<size_t>(i)] == 'N' || sameBits(rowRhs[static_cast<size_t>(i)], 0.0)) continue;
    t.put("    RHS       ");
    t.field(rowNames[static_cast<size_t>(i)], 10);
    t.number(rowRhs[static_cast<size_t>(i)]);
    t.put("\n");
  }
  bool anyRanged = false;
  for (int i = 0; i < m; ++i) {
    if (!ranged[static_cast<size_t>(i)]) continue;
    if (!anyRanged) t.put("RANGES\n");
    anyRanged = true;
    t.put("    RNG       ");
    t.field(rowNames[static_cast<size_t>(i)], 10);
    t.number(rowRange[static_cast<size_t>(i)]);
    t.put("\n");
  }

  // BOUNDS: from what the reader starts a column with (lower 0, upper infinite; binary
  // columns [0, 1] after their BV line) to the variable's bounds.
  t.put("BOUNDS\n");
  auto bound = [&](const char *type, const std::string &col, const double *value) {
    t.put(type);
    t.put(" BND       ");
    if (value == nullptr) {
      t.put(col);
    } else {
      t.field(col, 10);
      t.number(*value);
    }
    t.put("\n");
  };
  for (int j = 0; j < n; ++j) {
    const std::string &col = colNames[static_cast<size_t>(j)];
    const double lo = ctx->xLoBnds[j], up = ctx->xUpBnds[j];
    const int type = ctx->xTypes != nullptr ? ctx->xTypes[j] : 0;
    double baseLo = 0.0, baseUp = kInf;
    if (type == QBX_VARTYPE_BINARY) {
      bound(" BV", col, nullptr);
      baseUp = 1.0;
    }
    if (lo <= -kInf && up >= kInf) {
      bound(" FR", col, nullptr);
    } else if (lo <= -kInf) {
      bound(" MI", col, nullptr);
      bound(" UP", col, &up);
    } else if (sameBits(lo, up)) {
      bound(" FX", col, &lo);
    } else {
      const bool lowerFirst = !(up < 0.0 && lo == 0.0);
      if (lowerFirst && !sameBits(lo, baseLo)) bound(" LO", col, &lo);
      if (up >= kInf) {
        if (baseUp < kInf || type == QBX_VARTYPE_INTEGER) bound(" PL", col, nullptr);
      } else if (!sameBits(up, baseUp)) {
        bound(" UP", col, &up);
      }
      if (!lowerFirst) bound(" LO", col, &lo);
    }
  }
  t.put("ENDATA\n");
  text->swap(t.out);
  return 0;
}

}  // namespace

int QB_write_mps_file(QBX_context *ctx, const char *filename) {
  if (checkContext(ctx, 0, "QB_write_mps_file") != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->model == nullptr) {
    printMessage(ctx, "ERROR: QB_new*() must be called before calling %s().\n", "QB_write_mps_file");
    if (refusalMayStore(ctx)) ctx->returnCode = QB_RC_CALL_OUT_OF_ORDER;
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  const char *name = filename != nullptr ? filename : "";
  std::string text;
  int rc;
  try {
    rc = writeModel(ctx, name, &text);
  } catch (const std::bad_alloc &) {
    printMessage(ctx, "ERROR: Not enough memory.\n");
    rc = QB_RC_NO_MEMORY;
  }
  if (rc != 0) {
    if (refusalMayStore(ctx)) ctx->returnCode = rc;
    return rc;
  }
  FILE *file = filename != nullptr ? openOutputFile(ctx, filename, 1, 0) : nullptr;
  if (file == nullptr) {
    printMessage(ctx, "*** Could not open '%s' for output.\n", name);
    if (refusalMayStore(ctx)) ctx->returnCode = QB_RC_FILE_OPEN_FAILURE;
    return QB_RC_FILE_OPEN_FAILURE;
  }
  const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = fclose(file) == 0;
  if (!written || !closed) {
    printMessage(ctx, "*** Could not write '%s' completely.\n", name);
    if (refusalMayStore(ctx)) ctx->returnCode = QB_RC_FILE_OPEN_FAILURE;
    return QB_RC_FILE_OPEN_FAILURE;
  }
  return 0;
}
