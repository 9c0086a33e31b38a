// QB_load_mps_file: a free-format MPS reader (NAME, OBJSENSE, ROWS, COLUMNS with integer
// markers, RHS, RANGES, BOUNDS, QUADOBJ or QMATRIX, QCMATRIX, ENDATA).
//
// The file is read whole before anything else happens, and its content is parsed and checked
// completely into the reader's own arrays: a file that cannot be read, or whose content is not
// accepted, leaves the context as it was. Only then is the model built, through the internal
// forms of the model-building calls under one lock and one jump point.
#include <emmintrin.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "context/memory.h"
#include "context/messages.h"
#include "context/options_files.h"
#include "context/protocol.h"
#include "model/model.h"
#include "model/model_build.h"
#include "model/mps_format.h"
#include "model/structure_build.h"

namespace {

const int kNotEmpty = 8;
const int kBuildFailed = 16;
const int kBadFile = 32;
const double kInf = 1.7976931348623157e308;

enum RowType { kRowE = 0, kRowL = 1, kRowG = 2, kRowN = 3 };

struct Line {
  const char *p;
  size_t n;  // without the line end
};

// The fields of one line, split at blanks, tabs and carriage returns. Up to kKeep are kept;
// `count` counts them all.
struct Fields {
  static const int kKeep = 6;
  int count = 0;
  bool tooLong = false;
  std::string_view f[kKeep];
};

// Fixed-format lines: fields by column (from columns 2, 5, 15, 25, 40 and 50), each trimmed, so
// that names may hold blanks; empty fields are left out.
void splitFixedFields(const Line &line, Fields *out) {
  static const size_t kStart[] = {1, 4, 14, 24, 39, 49};
  out->count = 0;
  out->tooLong = false;
  for (int k = 0; k < 6; ++k) {
    size_t a = kStart[k];
    size_t b = k < 5 ? kStart[k + 1] : line.n;
    if (a >= line.n) break;
    if (b > line.n) b = line.n;
    while (a < b && (line.p[a] == ' ' || line.p[a] == '\t' || line.p[a] == '\r')) ++a;
    while (b > a && (line.p[b - 1] == ' ' || line.p[b - 1] == '\t' || line.p[b - 1] == '\r')) --b;
    if (a == b) continue;
    if (b - a > kMpsFieldMax) out->tooLong = true;
    out->f[out->count++] = std::string_view(line.p + a, b - a);
  }
}

inline bool isFieldBreak(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Bit k set when p[k] is a field break, for the 16 characters at p.
inline unsigned breakMask16(const char *p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), tab = _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'));
  const __m128i br = _mm_or_si128(_mm_or_si128(blank, tab), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  return static_cast<unsigned>(_mm_movemask_epi8(br));
}

// The first index from i on (at most n) whose character is (Break) or is not (!Break) a field
// break: sixteen characters at a time while they lie inside the line, then one by one.
template <bool Break>
size_t firstFrom(const char *p, size_t i, size_t n) {
  for (; i + 16 <= n; i += 16) {
    const unsigned hits = Break ? breakMask16(p + i) : ~breakMask16(p + i) & 0xFFFFu;
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(hits));
  }
  while (i < n && isFieldBreak(p[i]) != Break) ++i;
  return i;
}

void splitFields(const Line &line, Fields *out) {
  out->count = 0;
  out->tooLong = false;
  size_t i = 0;
  const size_t n = line.n;
  while (i < n) {
    i = firstFrom<false>(line.p, i, n);
    if (i >= n) break;
    size_t start = i;
    i = firstFrom<true>(line.p, i, n);
    if (i - start > kMpsFieldMax) out->tooLong = true;
    if (out->count < Fields::kKeep) out->f[out->count] = std::string_view(line.p + start, i - start);
    ++out->count;
  }
}

struct QuadTerm {
  int row;  // -1 objective
  int col1, col2;
  double coef;
};

// Everything the file says, checked, before the model is built.
struct MpsData {
  bool maximize = false;
  std::vector<std::string_view> rowNames, colNames;
  std::vector<int> rowType;
  std::vector<double> rhs, conLo, conUp;
  std::vector<int> colType;  // 0 continuous, 1 integer, 2 binary
  std::vector<double> colLo, colUp;
  std::vector<int> conEntryRow, conEntryCol;
  std::vector<double> conEntryCoef;
  std::vector<int> objEntryCol;
  std::vector<double> objEntryCoef;
  std::vector<double> objConstants;  // in file order, each added to the objective
  std::vector<QuadTerm> objQuad;
  std::vector<std::vector<QuadTerm>> conQuadBlocks;
  std::vector<char> nameArena;  // every name, terminated
  std::vector<const char *> rowNamePtrs, colNamePtrs;
};

class MpsParser {
 public:
  MpsParser(const char *text, size_t length, MpsData *data, bool fixed)
      : MpsParser(text, length, data, fixed, countLines(text, length)) {}

 private:
  // The line count sizes the line list and both name tables: counted once.
  MpsParser(const char *text, size_t length, MpsData *data, bool fixed, size_t lineCount)
      : d_(data), rows_(lineCount), cols_(lineCount), fixed_(fixed) {
    lines_.reserve(lineCount);
    // A zero byte ends the text of its line, as for a reader of C strings: what follows it on
    // that line is not read (it would otherwise become part of a name that the model, which
    // keeps names as C strings, cuts off again).
    const bool zeros = memchr(text, '\0', length) != nullptr;
    auto addLine = [&](const char *at, size_t n) {
      if (zeros) {
        const char *z = static_cast<const char *>(memchr(at, '\0', n));
        if (z != nullptr) n = static_cast<size_t>(z - at);
      }
      lines_.push_back({at, n});
    };
    size_t start = 0;
    for (const char *p = static_cast<const char *>(memchr(text, '\n', length)); p != nullptr;
         p = static_cast<const char *>(memchr(p + 1, '\n', length - static_cast<size_t>(p + 1 - text)))) {
      const size_t i = static_cast<size_t>(p - text);
      addLine(text + start, i - start);
      start = i + 1;
    }
    if (start < length) addLine(text + start, length - start);
  }

 public:
  // Lines of the text: more than the rows or the columns it can declare, so the name tables
  // are sized from it.
  static size_t countLines(const char *text, size_t length) {
    size_t count = 1;
    for (const char *p = static_cast<const char *>(memchr(text, '\n', length)); p != nullptr;
         p = static_cast<const char *>(memchr(p + 1, '\n', length - static_cast<size_t>(p + 1 - text))))
      ++count;
    return count;
  }

  int parse() {
    int rc = scanSections();
    if (rc == 0) rc = readObjSense();
    if (rc == 0) rc = readRows();
    if (rc == 0) rc = readColumns();
    if (rc == 0) rc = readRhs();
    if (rc == 0) rc = readRanges();
    if (rc == 0) rc = readBounds();
    if (rc == 0) rc = readQuadObj();
    if (rc == 0) rc = readQcMatrix();
    if (rc == 0) makeNames();
    return rc;
  }

 private:
  static const size_t kAbsent = static_cast<size_t>(-1);
  MpsData *d_;
  std::vector<Line> lines_;
  MpsNameTable rows_, cols_;
  std::string_view objName_;
  bool haveObj_ = false;
  size_t objsenseAt_ = kAbsent, rowsAt_ = kAbsent, columnsAt_ = kAbsent, rhsAt_ = kAbsent;
  size_t boundsAt_ = kAbsent, rangesAt_ = kAbsent, quadAt_ = kAbsent, qcAt_ = kAbsent;
  bool quadIsQmatrix_ = false;
  bool fixed_;

 public:
  std::string messages;  // what the reader reports, printed by the caller

 private:
  void say(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    char buf[1200];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    messages += buf;
  }
  void dataFields(const Line &l, Fields *fs) const {
    if (fixed_)
      splitFixedFields(l, fs);
    else
      splitFields(l, fs);
  }

  int fail(const char *format, const Line &line) {
    say(format, static_cast<int>(line.n), line.p);
    return kBadFile;
  }
  int refuseLongField(const Line &line) {
    return fail("ERROR: MPS file has a field longer than 127 characters: %.*s\n", line);
  }

  static bool isBlankLine(const Line &l) {
    for (size_t i = 0; i < l.n; ++i)
      if (l.p[i] != ' ' && l.p[i] != '\t' && l.p[i] != '\r') return false;
    return true;
  }
  static bool isComment(const Line &l) { return l.n > 0 && (l.p[0] == '*' || l.p[0] == '#'); }

  // Pass over the whole file: where each section starts; unknown or misplaced headers refused.
  int scanSections() {
    std::string_view last;
    bool ended = false;
    for (size_t k = 0; k < lines_.size(); ++k) {
      const Line &l = lines_[k];
      if (l.n == 0) continue;
      const char c = l.p[0];
      if (c == ' ' || c == '*' || c == '#' || c == '\r') continue;
      Fields fs;
      splitFields(l, &fs);
      if (fs.tooLong) return refuseLongField(l);
      if (fs.count == 0) continue;
      const std::string_view h = fs.f[0];
      if (h == "NAME") {
      } else if (h == "ENDATA" || h == "END") {
        ended = true;
      } else if (h == "OBJSENSE") {
        objsenseAt_ = k;
      } else if (h == "ROWS") {
        rowsAt_ = k + 1;
      } else if (h == "COLUMNS") {
        columnsAt_ = k + 1;
      } else if (h == "RHS") {
        rhsAt_ = k + 1;
      } else if (h == "BOUNDS") {
        boundsAt_ = k + 1;
      } else if (h == "RANGES") {
        rangesAt_ = k + 1;
      } else if (h == "QUADOBJ" || h == "QMATRIX") {
        quadAt_ = k + 1;
        quadIsQmatrix_ = h == "QMATRIX";
      } else if (h == "QCMATRIX") {
        if (qcAt_ == kAbsent) {
          qcAt_ = k;
        } else if (last != "QCMATRIX") {
          say( "ERROR: Quadratic constraints must be contiguously specified\n");
          say( "       in MPS file for the Quembra MPS reader.\n");
          return kBadFile;
        }
      } else {
        say( "ERROR: MPS flag %.*s is not supported by Quembra.\n", static_cast<int>(h.size()), h.data());
        return kBadFile;
      }
      last = h;
    }
    // Every MPS file ends with ENDATA: without it the file is empty or was cut short, and a
    // model read from it would silently lack what followed the cut.
    if (!ended) {
      say("ERROR: MPS file ends without ENDATA (empty or cut short).\n");
      return kBadFile;
    }
    return 0;
  }

  // Calls body(line, fields) for every data line of the section starting at `start`: lines
  // that begin with a blank. Empty and comment lines are passed over; any other line ends the
  // section. Returns the first nonzero result of body, and the index after the section.
  template <class Body>
  int forSection(size_t start, Body &&body, size_t *end = nullptr) {
    size_t k = start;
    if (start != kAbsent) {
      for (; k < lines_.size(); ++k) {
        const Line &l = lines_[k];
        if (isBlankLine(l) && (l.n == 0 || l.p[0] != '\t')) continue;
        if (isComment(l)) continue;
        if (l.p[0] != ' ') break;
        Fields fs;
        dataFields(l, &fs);
        if (fs.tooLong) return refuseLongField(l);
        int rc = body(l, fs);
        if (rc != 0) return rc;
      }
    }
    if (end != nullptr) *end = k;
    return 0;
  }

  int number(const Line &l, std::string_view text, double *v) {
    if (mpsParseNumber(text, v)) return 0;
    say( "ERROR: Invalid number %.*s in MPS file: %.*s\n", static_cast<int>(text.size()), text.data(),
                 static_cast<int>(l.n), l.p);
    return kBadFile;
  }

  int readObjSense() {
    if (objsenseAt_ == kAbsent) return 0;
    Fields fs;
    splitFields(lines_[objsenseAt_], &fs);
    std::string_view sense;
    if (fs.count == 2) {
      sense = fs.f[1];
    } else {
      if (objsenseAt_ + 1 >= lines_.size()) {
        say( "ERROR: OBJSENSE in MPS file is not followed by the sense.\n");
        return kBadFile;
      }
      Fields next;
      dataFields(lines_[objsenseAt_ + 1], &next);
      if (next.tooLong) return refuseLongField(lines_[objsenseAt_ + 1]);
      if (next.count > 0) sense = next.f[0];
    }
    d_->maximize = sense == "MAX" || sense == "MAXIMIZE";
    return 0;
  }

  int readRows() {
    return forSection(rowsAt_, [&](const Line &l, const Fields &fs) {
      if (fs.count < 2) return fail("ERROR: Incorrect row in MPS file: %.*s\n", l);
      const std::string_view type = fs.f[0], name = fs.f[1];
      if (type == "N" && !haveObj_) {
        haveObj_ = true;
        objName_ = name;
        return 0;
      }
      int code = kRowE;
      if (type == "L") code = kRowL;
      if (type == "G") code = kRowG;
      if (type == "N") code = kRowN;
      rows_.insert(name, static_cast<int>(d_->rowNames.size()));
      d_->rowNames.push_back(name);
      d_->rowType.push_back(code);
      return 0;
    });
  }

  bool isObjective(std::string_view row) const { return haveObj_ && row == objName_; }

  int readColumns() {
    std::string_view previous;
    bool havePrevious = false;
    bool integerMode = false;
    return forSection(columnsAt_, [&](const Line &l, const Fields &fs) {
      if (fs.count != 3 && fs.count != 5) return fail("ERROR: invalid number of columns in MPS file: %.*s\n", l);
      if (fs.f[1] == "'MARKER'") {
        if (fs.f[2] == "'INTORG'") integerMode = true;
        if (fs.f[2] == "'INTEND'") integerMode = false;
        return 0;
      }
      if (!havePrevious || fs.f[0] != previous) {
        havePrevious = true;
        previous = fs.f[0];
        cols_.insert(fs.f[0], static_cast<int>(d_->colNames.size()));
        d_->colNames.push_back(fs.f[0]);
        d_->colType.push_back(integerMode ? 1 : 0);
      }
      const int col = static_cast<int>(d_->colNames.size()) - 1;
      for (int p = 1; p + 1 < fs.count; p += 2) {
        double v;
        if (number(l, fs.f[p + 1], &v) != 0) return kBadFile;
        if (isObjective(fs.f[p])) {
          d_->objEntryCol.push_back(col);
          d_->objEntryCoef.push_back(v);
          continue;
        }
        const int row = rows_.lookup(fs.f[p]);
        if (row < 0) return unknownName("row", fs.f[p], l);
        d_->conEntryRow.push_back(row);
        d_->conEntryCol.push_back(col);
        d_->conEntryCoef.push_back(v);
      }
      return 0;
    });
  }

  int unknownName(const char *kind, std::string_view name, const Line &l) {
    say( "ERROR: Unknown %s name %.*s in MPS file: %.*s\n", kind, static_cast<int>(name.size()),
                 name.data(), static_cast<int>(l.n), l.p);
    return kBadFile;
  }

  // RHS and RANGES lines: a set name, then one or two (row, value) pairs. The set name may be
  // blank (fixed-format files such as netlib's BLEND leave it empty), which leaves two or four
  // fields.
  static int firstPair(const Fields &fs) { return fs.count == 3 || fs.count == 5 ? 1 : 0; }

  int readRhs() {
    const size_t m = d_->rowNames.size();
    d_->rhs.assign(m, 0.0);
    int rc = forSection(rhsAt_, [&](const Line &l, const Fields &fs) {
      if (fs.count < 2 || fs.count > 5) return fail("ERROR: Incorrect RHS in MPS file: %.*s\n", l);
      for (int p = firstPair(fs); p + 1 < fs.count; p += 2) {
        double v;
        if (number(l, fs.f[p + 1], &v) != 0) return kBadFile;
        if (isObjective(fs.f[p])) {
          d_->objConstants.push_back(-v);
          continue;
        }
        const int row = rows_.lookup(fs.f[p]);
        if (row >= 0) d_->rhs[static_cast<size_t>(row)] = v;
      }
      return 0;
    });
    if (rc != 0) return rc;
    d_->conLo.assign(m, -kInf);
    d_->conUp.assign(m, kInf);
    for (size_t i = 0; i < m; ++i) {
      if (d_->rowType[i] == kRowE || d_->rowType[i] == kRowG) d_->conLo[i] = d_->rhs[i];
      if (d_->rowType[i] == kRowE || d_->rowType[i] == kRowL) d_->conUp[i] = d_->rhs[i];
    }
    return 0;
  }

  int readRanges() {
    return forSection(rangesAt_, [&](const Line &l, const Fields &fs) {
      if (fs.count < 2 || fs.count > 5) return fail("ERROR: Uncorrect RANGE in MPS file %.*s.\n", l);
      const int first = firstPair(fs);
      for (int p = first; p + 1 < fs.count; p += 2) {
        double r;
        if (number(l, fs.f[p + 1], &r) != 0) return kBadFile;
        const int row = rows_.lookup(fs.f[p]);
        if (row < 0) {
          if (p == first) return fail("ERROR: Uncorrect RANGE in MPS file %.*s.\n", l);
          continue;
        }
        const size_t i = static_cast<size_t>(row);
        const double rhs = d_->rhs[i];
        const double mag = r < 0 ? -r : r;
        switch (d_->rowType[i]) {
          case kRowE:
            if (r > 0)
              d_->conUp[i] = rhs + r;
            else
              d_->conLo[i] = rhs + r;
            break;
          case kRowL:
            d_->conLo[i] = rhs - mag;
            break;
          case kRowG:
            d_->conUp[i] = rhs + mag;
            break;
          default:
            break;
        }
      }
      return 0;
    });
  }

  int readBounds() {
    const size_t n = d_->colNames.size();
    d_->colLo.assign(n, 0.0);
    d_->colUp.assign(n, kInf);
    return forSection(boundsAt_, [&](const Line &l, const Fields &fs) {
      if (fs.count < 2 || fs.count > 4) return fail("ERROR: Incorrect bound in MPS file: %.*s\n", l);
      const std::string_view type = fs.f[0];
      const std::string_view kind = type.substr(0, 2);
      static const char *const kKinds[] = {"UP", "LO", "MI", "PL", "FX", "FR", "BV", "LI", "UI"};
      int which = -1;
      for (int k = 0; k < 9; ++k)
        if (kind == kKinds[k]) which = k;
      const bool needsValue = which == 0 || which == 1 || which == 4 || which == 7 || which == 8;
      // The bound-set name may be left out: then the column is the second field.
      const int colField = fs.count == 4 || (fs.count == 3 && !needsValue) ? 2 : 1;
      const int valueField = colField + 1;
      const int col = which >= 0 ? cols_.lookup(fs.f[colField]) : -1;
      if (col < 0) {
        say( "ERROR: parsing MPS file: %.*s is not a valid identifier for bounds",
                     static_cast<int>(type.size()), type.data());
        return kBadFile;
      }
      double v = 0.0;
      if (needsValue) {
        if (fs.count <= valueField) return fail("ERROR: Incorrect bound in MPS file: %.*s\n", l);
        if (number(l, fs.f[valueField], &v) != 0) return kBadFile;
      }
      const size_t j = static_cast<size_t>(col);
      double &lo = d_->colLo[j];
      double &up = d_->colUp[j];
      switch (which) {
        case 0: up = v; break;
        case 1: lo = v; break;
        case 2: lo = -kInf; up = 0.0; break;
        case 3: up = kInf; break;
        case 4: lo = up = v; break;
        case 5: lo = -kInf; up = kInf; break;
        case 6: d_->colType[j] = 2; lo = 0.0; up = 1.0; break;
        case 7: d_->colType[j] = 1; lo = v; up = kInf; break;
        default: d_->colType[j] = 1; up = v; break;
      }
      return 0;
    });
  }

  int quadLine(const Line &l, const Fields &fs, int row, double factorEqual, double factorOther,
               std::vector<QuadTerm> *out) {
    if (fs.count != 3) return fail("ERROR: Incorrect quadratic term in MPS file: %.*s\n", l);
    const int c1 = cols_.lookup(fs.f[0]);
    if (c1 < 0) return unknownName("column", fs.f[0], l);
    const int c2 = cols_.lookup(fs.f[1]);
    if (c2 < 0) return unknownName("column", fs.f[1], l);
    double v;
    if (number(l, fs.f[2], &v) != 0) return kBadFile;
    out->push_back({row, c1, c2, (c1 == c2 ? factorEqual : factorOther) * v});
    return 0;
  }

  // QUADOBJ lists the upper triangle of Q in (1/2) x'Qx; QMATRIX lists all of Q, so each of its
  // entries, on and off the diagonal, counts one half.
  int readQuadObj() {
    if (quadAt_ == kAbsent) return 0;
    const double other = quadIsQmatrix_ ? 0.5 : 1.0;
    return forSection(quadAt_, [&](const Line &l, const Fields &fs) {
      return quadLine(l, fs, -1, 0.5, other, &d_->objQuad);
    });
  }

  int readQcMatrix() {
    size_t k = qcAt_;
    while (k != kAbsent && k < lines_.size()) {
      const Line &h = lines_[k];
      if (isBlankLine(h) || isComment(h)) {
        ++k;
        continue;
      }
      Fields fs;
      splitFields(h, &fs);
      if (fs.count == 0 || fs.f[0] != "QCMATRIX") break;
      if (fs.count < 2) return fail("ERROR: QCMATRIX without a row in MPS file: %.*s\n", h);
      const int row = rows_.lookup(fs.f[1]);
      if (row < 0) return unknownName("row", fs.f[1], h);
      d_->conQuadBlocks.emplace_back();
      std::vector<QuadTerm> *block = &d_->conQuadBlocks.back();
      size_t end = k + 1;
      int rc = forSection(k + 1, [&](const Line &l, const Fields &f) { return quadLine(l, f, row, 1.0, 1.0, block); },
                          &end);
      if (rc != 0) return rc;
      k = end;
    }
    return 0;
  }

  void makeNames() {
    size_t total = 0;
    for (auto s : d_->rowNames) total += s.size() + 1;
    for (auto s : d_->colNames) total += s.size() + 1;
    d_->nameArena.resize(total > 0 ? total : 1);
    char *at = d_->nameArena.data();
    auto place = [&](std::string_view s) {
      memcpy(at, s.data(), s.size());
      at[s.size()] = '\0';
      const char *p = at;
      at += s.size() + 1;
      return p;
    };
    d_->rowNamePtrs.reserve(d_->rowNames.size());
    for (auto s : d_->rowNames) d_->rowNamePtrs.push_back(place(s));
    d_->colNamePtrs.reserve(d_->colNames.size());
    for (auto s : d_->colNames) d_->colNamePtrs.push_back(place(s));
  }
};

// Builds the model from checked data (lock and jump point held). 0, or 16 when a
// model-building call refused.
int buildModel(QBX_context *ctx, const MpsData &d) {
  const int m = static_cast<int>(d.rowNames.size());
  const int n = static_cast<int>(d.colNames.size());
  if (d.maximize && setObjGoalLocked(ctx, 1) != 0)
    printMessage(ctx, "WARNING: fail to load objective sense. Set as MINIMIZE");
  if (addConsLocked(ctx, m, nullptr) != 0) return kBuildFailed;
  if (addVarsLocked(ctx, n, nullptr) != 0) return kBuildFailed;
  for (double c : d.objConstants)
    if (addObjConstantLocked(ctx, c) != 0) return kBuildFailed;

  const int count = n > m ? n : m;
  freeIntArray(&ctx->allIndexList);
  if (count > 0) {
    allocIntArray(ctx, &ctx->allIndexList, static_cast<uint64_t>(count));
    for (int k = 0; k < count; ++k) ctx->allIndexList[k] = k;
  }
  const int *list = ctx->allIndexList;
  if (m > 0 && (setConLoBndsLocked(ctx, m, list, d.conLo.data()) != 0 ||
                setConUpBndsLocked(ctx, m, list, d.conUp.data()) != 0))
    return kBuildFailed;
  bool typed = false;
  for (int t : d.colType) typed = typed || t != 0;
  if (typed && setVarTypesLocked(ctx, n, list, d.colType.data()) != 0) return kBuildFailed;
  if (n > 0 && (setVarLoBndsLocked(ctx, n, list, d.colLo.data()) != 0 ||
                setVarUpBndsLocked(ctx, n, list, d.colUp.data()) != 0))
    return kBuildFailed;

  if (addConLinearStructLocked(ctx, static_cast<int64_t>(d.conEntryRow.size()), d.conEntryRow.data(),
                               d.conEntryCol.data(), d.conEntryCoef.data()) != 0)
    return kBuildFailed;
  if (addObjLinearStructLocked(ctx, static_cast<int>(d.objEntryCol.size()), d.objEntryCol.data(),
                               d.objEntryCoef.data()) != 0)
    return kBuildFailed;
  if (n > 0) setVarNamesLocked(ctx, n, list, d.colNamePtrs.data());
  if (m > 0) setConNamesLocked(ctx, m, list, d.rowNamePtrs.data());

  // Quadratic terms go through arrays the context owns, so that a jump back loses nothing.
  auto addQuad = [&](const std::vector<QuadTerm> &terms, bool objective) {
    const int64_t nnz = static_cast<int64_t>(terms.size());
    if (nnz == 0) return 0;
    int32_t *rowsArr = nullptr;
    freeIntArray(&ctx->allIndexList);
    allocIntArray(ctx, &ctx->allIndexList, static_cast<uint64_t>(3 * nnz));
    rowsArr = ctx->allIndexList;
    int32_t *v1 = rowsArr + nnz, *v2 = rowsArr + 2 * nnz;
    double *coefs = nullptr;
    allocDoubleArray(ctx, &ctx->mpsWorkValues, static_cast<uint64_t>(nnz));
    coefs = ctx->mpsWorkValues;
    for (int64_t k = 0; k < nnz; ++k) {
      rowsArr[k] = terms[static_cast<size_t>(k)].row;
      v1[k] = terms[static_cast<size_t>(k)].col1;
      v2[k] = terms[static_cast<size_t>(k)].col2;
      coefs[k] = terms[static_cast<size_t>(k)].coef;
    }
    int rc = objective ? addObjQuadraticStructLocked(ctx, nnz, v1, v2, coefs)
                       : addConQuadraticStructLocked(ctx, nnz, rowsArr, v1, v2, coefs);
    freeDoubleArray(&ctx->mpsWorkValues);
    return rc;
  };
  if (addQuad(d.objQuad, true) != 0) return kBuildFailed;
  bool failed = false;
  for (const auto &block : d.conQuadBlocks)
    if (addQuad(block, false) != 0) failed = true;
  return failed ? kBuildFailed : 0;
}

int readAndBuild(QBX_context *ctx, const QBX_fileText &text) {
  // Free format first; a file it refuses may be in fixed format, with blanks inside names.
  MpsData data;
  int rc;
  std::string messages;
  {
    MpsParser parser(text.text, text.length, &data, false);
    rc = parser.parse();
    messages.swap(parser.messages);
  }
  if (rc != 0) {
    MpsData fixedData;
    MpsParser parser(text.text, text.length, &fixedData, true);
    if (parser.parse() == 0) {
      rc = 0;
      std::swap(data, fixedData);
    }
  }
  if (rc != 0) {
    printMessage(ctx, "%s", messages.c_str());
    return rc;
  }
  rc = lockContext(ctx, "QB_load_mps_file");
  if (rc != 0) return rc;
  rc = runProtected(ctx, [&] { return buildModel(ctx, data); });
  freeIntArray(&ctx->allIndexList);
  freeDoubleArray(&ctx->mpsWorkValues);
  unlockContext(ctx);
  return rc;
}

}  // namespace

int QB_load_mps_file(QBX_context *ctx, const char *filename) {
  if (checkContext(ctx, 0, "QB_load_mps_file") != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->numVars > 0 || ctx->numCons > 0) {
    printMessage(ctx, "ERROR: Problem kc should be empty");
    return kNotEmpty;
  }
  // A context outside model mode, or in the error state, refuses every model-building call.
  if (ctx->errorFlag == 1) return kBuildFailed;
  if (checkModelCreated(ctx, 0, 0, 0, 0, "QB_load_mps_file") != 0) return kBuildFailed;
  FILE *file = filename != nullptr ? fopen(filename, "rb") : nullptr;
  QBX_fileText text = {nullptr, 0};
  bool read = file != nullptr && readFileText(file, &text);
  if (file != nullptr) fclose(file);
  if (!read) {
    printMessage(ctx, "ERROR: file %s not found.\n", filename != nullptr ? filename : "(null)");
    return kBadFile;
  }
  int rc;
  try {
    rc = readAndBuild(ctx, text);
  } catch (const std::bad_alloc &) {
    printMessage(ctx, "ERROR: Not enough memory.\n");
    ctx->returnCode = QB_RC_NO_MEMORY;
    rc = QB_RC_NO_MEMORY;
  }
  freeFileText(&text);
  return rc;
}
