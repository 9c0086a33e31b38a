// Writes, or checks, what the public header and docs/options.md say about the options, from
// the one option table the library itself is built from:
//   - in include/xquembra.h, the block between the two marker lines: one QB_PARAM_<NAME>
//     constant per option identifier and one QB_<OPTION>_<VALUE> constant per value name;
//   - docs/options.md: every option with its identifier, type, default, legal range and the
//     first line of its help text.
//
// Usage: qb_option_docs --check|--write <xquembra.h> <options.md>
// --check exits 1 and names what differs when either file does not match the table (the test
// suite runs it); --write rewrites both (the option_docs build target runs it).
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "context/options.h"
#include "xquembra.h"

static_assert(QB_PARAMTYPE_INTEGER == QBX_OPTTYPE_INT, "option type codes differ");
static_assert(QB_PARAMTYPE_FLOAT == QBX_OPTTYPE_DOUBLE, "option type codes differ");
static_assert(QB_PARAMTYPE_STRING == QBX_OPTTYPE_STRING, "option type codes differ");

namespace {

const char *const kBeginMarker =
    "/* ---- Option identifiers and value names (generated: do not edit) -------------------------";
const char *const kEndMarker = "/* ---- end of option identifiers and value names */";

// Meanings of the options whose table entry has no help text.
const std::map<int, const char *> kMeaningWithoutHelp = {
    {1053, "Debug output of presolve (0 none; 1 and 2 more)."},
    {1083, "Solve the barrier's linear systems inexactly with the iterative solver (0 no, 1 yes)."},
    {1084, "Stopping tolerance of the inexact linear-system solves."},
    {4001, "Iteration limit of the simplex solver."},
    {4004, "Cut separators run at one call in mip_skipfactor + 1 (-1: each family sets its own rate)."},
    {4005, "Largest number of constraint rows handed to a cut separator in one round."},
    {4006, "Level of the search for redundant constraints in presolve (0 none to 3 aggressive)."},
    {4007, "Whether presolve tightens constraint coefficients (0 off, 1 on)."},
};

const QBX_paramdef *rowOf(const QBX_optionInfo *o) {
  for (int r = 0; r < QBX_NUM_PARAM_ROWS; ++r) {
    const QBX_paramdef *row = paramRowAt(r);
    if (row != nullptr && row->option == o) return row;
  }
  return nullptr;
}

std::string upper(const std::string &s) {
  std::string u = s;
  for (char &c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return u;
}

// A value name that can stand in a C identifier (placeholders and sentences are skipped).
bool identifierName(const char *name) {
  if (name == nullptr || !islower(static_cast<unsigned char>(name[0]))) return false;
  for (const char *p = name; *p != '\0'; ++p)
    if (!islower(static_cast<unsigned char>(*p)) && !isdigit(static_cast<unsigned char>(*p)) && *p != '_')
      return false;
  return true;
}

std::string formatDouble(double v) {
  if (v == QB_DBL_NOMAX) return "inf";
  if (v == QB_DBL_NOMIN) return "-inf";
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string formatInt(int32_t v) {
  if (v == QB_INT_NOMAX) return "inf";
  if (v == QB_INT_NOMIN) return "-inf";
  return std::to_string(v);
}

const char *typeName(int type) {
  switch (type) {
    case QBX_OPTTYPE_INT: return "integer";
    case QBX_OPTTYPE_DOUBLE: return "double";
    default: return "string";
  }
}

std::string firstHelpLine(const QBX_paramdef *row) {
  if (row == nullptr || row->help == nullptr) return "";
  std::string line(row->help, strcspn(row->help, "\n"));
  if (line.rfind("# ", 0) == 0) line.erase(0, 2);
  return line;
}

struct ValueName {
  std::string macro;
  int value;
  std::string name;
};

struct OptionEntry {
  const QBX_optionInfo *option;
  const QBX_paramdef *row;
  std::string macro;
  std::vector<ValueName> values;
  bool knownByName;  // QB_get_param_id answers the option's name with its identifier
};

std::vector<OptionEntry> collect(QBX_context *ctx, std::string *problems) {
  std::vector<OptionEntry> entries;
  std::set<std::string> macros;
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    OptionEntry e{o, rowOf(o), "QB_PARAM_" + upper(o->name), {}, false};
    int id = 0;
    e.knownByName = QB_get_param_id(ctx, o->name, &id) == 0 && id == o->id;
    if (!macros.insert(e.macro).second) *problems += "two options make " + e.macro + "\n";
    if (e.row != nullptr && o->type == QBX_OPTTYPE_INT) {
      std::set<std::string> seen;
      for (int k = 0; k < e.row->numValues; ++k) {
        const char *name = e.row->valueNames[k];
        // A name repeated for a value that is no longer used names the first value only.
        if (!identifierName(name) || !seen.insert(name).second) continue;
        ValueName v{"QB_" + upper(o->name) + "_" + upper(name), e.row->firstValue + k, name};
        if (!macros.insert(v.macro).second) *problems += "two value names make " + v.macro + "\n";
        e.values.push_back(v);
      }
    }
    entries.push_back(e);
  }
  return entries;
}

std::string headerBlock(const std::vector<OptionEntry> &entries) {
  std::ostringstream s;
  s << kBeginMarker << "\n"
    << " * Identifiers of the options for QB_set_int_param, QB_set_double_param, QB_set_char_param and\n"
    << " * their getters, and the named values of the integer options. They are written from the\n"
    << " * option table by the option_docs build target, and a test fails when they differ from it.\n"
    << " * docs/options.md lists every option with its type, default, legal range and meaning. */\n";
  for (const OptionEntry &e : entries) {
    std::string line = "#define " + e.macro;
    line.resize(std::max<size_t>(line.size() + 1, 48), ' ');
    s << line << e.option->id << "\n";
    for (const ValueName &v : e.values) {
      std::string vline = "#define " + v.macro;
      vline.resize(std::max<size_t>(vline.size() + 1, 48), ' ');
      s << vline << (v.value < 0 ? "(" + std::to_string(v.value) + ")" : std::to_string(v.value)) << "\n";
    }
  }
  s << kEndMarker << "\n";
  return s.str();
}

std::string escapeCell(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += "\\|";
    else out += c;
  }
  return out;
}

std::string docPage(const std::vector<OptionEntry> &entries) {
  std::ostringstream s;
  s << "# Options\n\n"
    << "Every option of libxquembra, in the order of the option table. This page is written from the\n"
    << "table by the `option_docs` build target (`cmake --build <dir> --target option_docs`); the\n"
    << "test `option_docs_in_sync` fails when it, or the constants in `include/xquembra.h`, differ\n"
    << "from the table.\n\n"
    << "- **name**: the option's name in the option table, as `QB_get_param_id` knows it. A name\n"
    << "  marked * is not known to `QB_get_param_id`; use the identifier.\n"
    << "- **id**: the identifier for `QB_set_int_param`, `QB_set_double_param`, `QB_set_char_param` and\n"
    << "  the getters; the header names it `QB_PARAM_<NAME>`.\n"
    << "- **range**: the legal values, checked when a solve starts (`inf`: no bound).\n"
    << "- **values**: the named values of an integer option; the header names value `v` of option\n"
    << "  `opt` `QB_<OPT>_<V>` (for example `QB_HESSOPT_BFGS`).\n\n"
    << "| name | id | type | default | range | meaning | values |\n"
    << "|---|---|---|---|---|---|---|\n";
  for (const OptionEntry &e : entries) {
    const QBX_optionInfo *o = e.option;
    std::string def, range;
    if (o->type == QBX_OPTTYPE_INT) {
      def = formatInt(o->intDefault);
      range = "[" + formatInt(o->intMin) + ", " + formatInt(o->intMax) + "]";
    } else if (o->type == QBX_OPTTYPE_DOUBLE) {
      def = formatDouble(o->dblDefault);
      range = "[" + formatDouble(o->dblMin) + ", " + formatDouble(o->dblMax) + "]";
    } else {
      def = "(unset)";
      range = "text";
    }
    std::string meaning = firstHelpLine(e.row);
    if (meaning.empty()) {
      auto it = kMeaningWithoutHelp.find(o->id);
      if (it != kMeaningWithoutHelp.end()) meaning = it->second;
    }
    std::string values;
    for (const ValueName &v : e.values) {
      if (!values.empty()) values += ", ";
      values += std::to_string(v.value) + " `" + v.name + "`";
    }
    s << "| `" << o->name << "`" << (e.knownByName ? "" : " *") << " | " << o->id << " | " << typeName(o->type)
      << " | " << def << " | " << range << " | " << escapeCell(meaning) << " | " << values << " |\n";
  }
  return s.str();
}

bool readFile(const std::string &path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

bool writeFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The header with its generated block replaced by block; false when the markers are missing.
bool replaceBlock(const std::string &header, const std::string &block, std::string *result) {
  size_t begin = header.find(kBeginMarker);
  if (begin == std::string::npos) return false;
  size_t end = header.find(kEndMarker, begin);
  if (end == std::string::npos) return false;
  end = header.find('\n', end);
  end = end == std::string::npos ? header.size() : end + 1;
  *result = header.substr(0, begin) + block + header.substr(end);
  return true;
}

// First differing line of two texts, for the failure message.
std::string firstDifference(const std::string &have, const std::string &want) {
  std::istringstream a(have), b(want);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool ga = static_cast<bool>(std::getline(a, la)), gb = static_cast<bool>(std::getline(b, lb));
    if (!ga && !gb) return "";
    if (!ga || !gb || la != lb)
      return "line " + std::to_string(line) + ": has \"" + (ga ? la : "<end>") + "\", table gives \"" +
             (gb ? lb : "<end>") + "\"";
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4 || (strcmp(argv[1], "--check") != 0 && strcmp(argv[1], "--write") != 0)) {
    fprintf(stderr, "usage: %s --check|--write <xquembra.h> <options.md>\n", argv[0]);
    return 2;
  }
  const bool write = strcmp(argv[1], "--write") == 0;
  const std::string headerPath = argv[2], docPath = argv[3];

  QBX_context *ctx = nullptr;
  if (QB_new(&ctx) != 0) {
    fprintf(stderr, "cannot create a context\n");
    return 2;
  }
  std::string problems;
  std::vector<OptionEntry> entries = collect(ctx, &problems);
  QB_free(&ctx);
  if (!problems.empty()) {
    fprintf(stderr, "the option table gives clashing constant names:\n%s", problems.c_str());
    return 1;
  }

  std::string header, doc;
  if (!readFile(headerPath, &header)) {
    fprintf(stderr, "cannot read %s\n", headerPath.c_str());
    return 2;
  }
  std::string newHeader;
  if (!replaceBlock(header, headerBlock(entries), &newHeader)) {
    fprintf(stderr, "%s has no generated option block (marker lines missing)\n", headerPath.c_str());
    return 1;
  }
  const std::string newDoc = docPage(entries);

  if (write) {
    if (newHeader != header && !writeFile(headerPath, newHeader)) {
      fprintf(stderr, "cannot write %s\n", headerPath.c_str());
      return 2;
    }
    if (!writeFile(docPath, newDoc)) {
      fprintf(stderr, "cannot write %s\n", docPath.c_str());
      return 2;
    }
    printf("%zu options written to %s and %s\n", entries.size(), headerPath.c_str(), docPath.c_str());
    return 0;
  }

  int rc = 0;
  if (newHeader != header) {
    fprintf(stderr, "%s: option constants differ from the option table (%s); run the option_docs target\n",
            headerPath.c_str(), firstDifference(header, newHeader).c_str());
    rc = 1;
  }
  readFile(docPath, &doc);
  if (newDoc != doc) {
    fprintf(stderr, "%s differs from the option table (%s); run the option_docs target\n", docPath.c_str(),
            firstDifference(doc, newDoc).c_str());
    rc = 1;
  }
  if (rc == 0) printf("%zu options: header constants and %s match the table\n", entries.size(), docPath.c_str());
  return rc;
}
