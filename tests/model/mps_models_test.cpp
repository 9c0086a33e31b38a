// Small QP and QCQP models written and read back, and what the reader makes of small files.
#include <locale.h>
#include <math.h>

#include <string>
#include <utility>
#include <vector>

#include "model/model_fixture.h"
#include "model/model_snapshot.h"
#include "model/mps_support.h"

namespace {

struct SmallModel {
  const char *name;
  std::vector<double> obj, xLo, xUp;
  std::vector<double> cLo, cUp;
  std::vector<int> jc, jv;
  std::vector<double> ja;
  std::vector<int> h1, h2;
  std::vector<double> ha;
  std::vector<int> qc, q1, q2;
  std::vector<double> qa;
  std::vector<int> types;
  int goal;
  double objConstant;
};

const double kInf = 1.7976931348623157e308;

std::vector<SmallModel> smallModels() {
  return {
      {"qp_box", {1.0, -2.5}, {0.0, -1.0}, {4.0, 3.0}, {1.0}, {1.0}, {0, 0}, {0, 1}, {1.0, 1.0},
       {0, 0, 1}, {0, 1, 1}, {2.0, 0.5, 1.0}, {}, {}, {}, {}, {}, 0, 0.0},
      {"qp_ranged_rows_and_awkward_numbers", {0.1, 1.0 / 3.0, -0.0}, {-kInf, 1e-300, -0.0}, {2.0 / 3.0, kInf, 0.0},
       {-1e20, 0.1, -kInf, 1.0 / 7.0}, {1e-7, 0.3, kInf, 5e15},
       {0, 0, 1, 1, 2, 3}, {0, 1, 1, 2, 0, 2}, {1.0 / 3.0, 2e-310, -7.25, 1e300, 0.2, 3.0},
       {1, 2}, {2, 0}, {0.7, -1.0 / 9.0}, {}, {}, {}, {}, {}, 1, 0.125},
      {"qcqp_two_blocks", {1.0, 1.0, 1.0}, {0, 0, 0}, {10, 10, 10}, {-kInf, -kInf, 0.0}, {4.0, 9.0, kInf},
       {0, 1, 2}, {0, 1, 2}, {1.0, -1.0, 1.0}, {0}, {0}, {1.0},
       {0, 0, 1, 1}, {0, 1, 2, 2}, {0, 2, 2, 1}, {1.0, 0.5, 3.0, -2.0}, {}, 0, -2.0},
      {"mip_types", {1, 2, 3, 4}, {0, -5, 0, -kInf}, {1, 5, 1, 7}, {1.0}, {kInf},
       {0, 0, 0}, {0, 1, 3}, {1, 1, 1}, {}, {}, {}, {}, {}, {}, {}, {2, 1, 0, 1}, 1, 0.0},
      {"integer_free_and_negative_upper", {0, 0, 0}, {-kInf, 0.0, 2.0}, {kInf, -3.0, 2.0}, {}, {},
       {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {1, 1, 0}, 0, 1.5},
  };
}

void loadSmall(QBX_context *kc, const SmallModel &s) {
  const int n = static_cast<int>(s.obj.size()), m = static_cast<int>(s.cLo.size());
  ASSERT_EQ(QB_load_qcqp(kc, n, s.obj.data(), s.xLo.data(), s.xUp.data(), m, m ? s.cLo.data() : nullptr,
                         m ? s.cUp.data() : nullptr, static_cast<int64_t>(s.ja.size()), s.jc.data(), s.jv.data(),
                         s.ja.data(), static_cast<int64_t>(s.ha.size()), s.h1.data(), s.h2.data(), s.ha.data(),
                         static_cast<int64_t>(s.qa.size()), s.qc.data(), s.q1.data(), s.q2.data(), s.qa.data()),
            0);
  if (!s.types.empty()) {
    ASSERT_EQ(QB_set_var_types_all(kc, s.types.data()), 0);
    // Binary variables keep [0, 1]; the others get their bounds again after the type.
    for (int j = 0; j < n; ++j)
      if (s.types[j] != 2) {
        ASSERT_EQ(QB_set_var_lobnd(kc, j, s.xLo[j]), 0);
        ASSERT_EQ(QB_set_var_upbnd(kc, j, s.xUp[j]), 0);
      }
  }
  ASSERT_EQ(QB_set_obj_goal(kc, s.goal), 0);
  if (s.objConstant != 0.0) {
    ASSERT_EQ(QB_add_obj_constant(kc, s.objConstant), 0);
  }
}

class MpsModelsTest : public ModelTest {};

TEST_F(MpsModelsTest, SmallQpAndQcqpModelsReadBackAsTheSameModel) {
  for (const SmallModel &s : smallModels()) {
    SCOPED_TRACE(s.name);
    QBX_context *a = nullptr, *b = nullptr;
    ASSERT_EQ(QB_new(&a), 0);
    ASSERT_EQ(QB_new(&b), 0);
    QBX_set_int_param(a, 1015, 0);
    QBX_set_int_param(b, 1015, 0);
    loadSmall(a, s);
    const std::string file = std::string(s.name) + ".mps";
    ASSERT_EQ(QB_write_mps_file(a, file.c_str()), 0);
    ASSERT_EQ(QB_load_mps_file(b, file.c_str()), 0) << readText(file);
    ModelPicture pa = pictureOf(a), pb = pictureOf(b);
    EXPECT_TRUE(pa == pb) << pa.diff(pb) << "\n" << readText(file);
    QB_free(&a);
    QB_free(&b);
    remove(file.c_str());
  }
}

// A model whose first solve was refused after the merges (bounds that cross) and that got more
// terms since writes the model it holds: the one built in one go.
TEST_F(MpsModelsTest, ModelRefusedAfterTheMergesWritesWhatItHolds) {
  const SmallModel s = smallModels()[2];  // qcqp_two_blocks
  auto more = [](QBX_context *k) {
    ASSERT_EQ(QB_add_con_linear_term(k, 2, 0, 4.0), 0);
    ASSERT_EQ(QB_add_obj_quadratic_term(k, 2, 2, 5.0), 0);
    ASSERT_EQ(QB_add_con_quadratic_term(k, 0, 1, 1, 3.0), 0);
  };
  QBX_context *whole = nullptr, *late = nullptr;
  ASSERT_EQ(QB_new(&whole), 0);
  ASSERT_EQ(QB_new(&late), 0);
  QBX_set_int_param(whole, 1015, 0);
  QBX_set_int_param(late, 1015, 0);
  loadSmall(whole, s);
  more(whole);
  loadSmall(late, s);
  ASSERT_EQ(QB_set_var_lobnd(late, 0, 11.0), 0);
  ASSERT_EQ(QB_solve(late), QB_RC_INFEAS_VAR_BOUNDS);
  more(late);
  ASSERT_EQ(QB_set_var_lobnd(late, 0, 0.0), 0);
  ASSERT_EQ(QB_write_mps_file(whole, "whole.mps"), 0);
  ASSERT_EQ(QB_write_mps_file(late, "late.mps"), 0);
  QB_free(&whole);
  QB_free(&late);
  ModelPicture pw, pl;
  for (auto [file, picture] : {std::pair{"whole.mps", &pw}, std::pair{"late.mps", &pl}}) {
    QBX_context *b = nullptr;
    ASSERT_EQ(QB_new(&b), 0);
    QBX_set_int_param(b, 1015, 0);
    ASSERT_EQ(QB_load_mps_file(b, file), 0) << readText(file);
    *picture = pictureOf(b);
    QB_free(&b);
  }
  EXPECT_TRUE(pw == pl) << pw.diff(pl) << "\n" << readText("late.mps");
  remove("whole.mps");
  remove("late.mps");
}

// Numbers are written and read the same under a comma-decimal locale.
TEST_F(MpsModelsTest, NumbersDoNotDependOnTheHostLocale) {
  const SmallModel s = smallModels()[1];
  loadSmall(kc, s);
  ASSERT_EQ(QB_write_mps_file(kc, "locale.mps"), 0);
  const std::string plain = readText("locale.mps");
  const char *old = setlocale(LC_ALL, nullptr);
  std::string saved = old != nullptr ? old : "C";
  if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  ASSERT_EQ(QB_write_mps_file(kc, "locale.mps"), 0);
  QBX_context *b = nullptr;
  ASSERT_EQ(QB_new(&b), 0);
  int rc = QB_load_mps_file(b, "locale.mps");
  setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(readText("locale.mps"), plain);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(pictureOf(kc) == pictureOf(b));
  QB_free(&b);
  remove("locale.mps");
}

// ---- the reader on small files --------------------------------------------------------------

struct ReadCase {
  const char *name;
  std::string text;
  int result;
  const char *message;  // expected within the output ("" for none)
};

int readString(QBX_context *kc, const char *name, const std::string &text) {
  const std::string file = std::string(name) + ".mps";
  writeText(file, text);
  int rc = QB_load_mps_file(kc, file.c_str());
  remove(file.c_str());
  return rc;
}

TEST_F(MpsModelsTest, MalformedFilesAreRefusedAndChangeNothing) {
  const std::string longName(130, 'x');
  const std::string longField = "NAME t\nROWS\n N obj\n E " + longName + "\nCOLUMNS\n x obj 1\nENDATA\n";
  const char zeroByteLine[] = "NAME t\nROWS\n N o\nCOLUMNS\n x\0 o 1\nENDATA\n";
  const std::vector<ReadCase> cases = {
      {"unsupported_section", "NAME t\nSOS\nENDATA\n", 32, "ERROR: MPS flag SOS is not supported by Quembra.\n"},
      {"qcmatrix_not_contiguous",
       "NAME t\nROWS\n N o\n L c\n L d\nCOLUMNS\n x c 1\nQCMATRIX c\n x x 1\nRHS\nQCMATRIX d\n x x 1\nENDATA\n", 32,
       "ERROR: Quadratic constraints must be contiguously specified\n"},
      {"column_line_field_count", "NAME t\nROWS\n N o\n E c\nCOLUMNS\n x c 1 d\nENDATA\n", 32,
       "ERROR: invalid number of columns in MPS file:  x c 1 d"},
      {"unknown_row_in_columns", "NAME t\nROWS\n N o\n E c\nCOLUMNS\n x nosuch 1\nENDATA\n", 32,
       "ERROR: Unknown row name nosuch"},
      {"unknown_column_in_bounds", "NAME t\nROWS\n N o\nCOLUMNS\n x o 1\nBOUNDS\n UP B nosuch 3\nENDATA\n", 32,
       "ERROR: parsing MPS file: UP is not a valid identifier for bounds"},
      {"bad_bound_type", "NAME t\nROWS\n N o\nCOLUMNS\n x o 1\nBOUNDS\n XX B x 3\nENDATA\n", 32,
       "ERROR: parsing MPS file: XX is not a valid identifier for bounds"},
      {"bad_number", "NAME t\nROWS\n N o\nCOLUMNS\n x o 1.5abc\nENDATA\n", 32, "ERROR: Invalid number 1.5abc"},
      {"range_on_unknown_row", "NAME t\nROWS\n N o\n E c\nCOLUMNS\n x c 1\nRANGES\n R nosuch 1\nENDATA\n", 32,
       "ERROR: Uncorrect RANGE in MPS file"},
      {"unknown_column_in_quadobj", "NAME t\nROWS\n N o\nCOLUMNS\n x o 1\nQUADOBJ\n x y 1\nENDATA\n", 32,
       "ERROR: Unknown column name y"},
      {"field_too_long", longField.c_str(), 32, "longer than 127 characters"},
      {"objsense_without_sense", "NAME t\nOBJSENSE", 32, ""},
      {"no_endata", "NAME t\nROWS\n N o\nCOLUMNS\n x o 1\n", 32,
       "ERROR: MPS file ends without ENDATA (empty or cut short).\n"},
      // A zero byte ends its line's text: here the column line keeps one field only.
      {"zero_byte_ends_its_line", std::string(zeroByteLine, sizeof zeroByteLine - 1), 32,
       "ERROR: invalid number of columns in MPS file:  x"},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.name);
    take();
    Snapshot before = snapshot(kc);
    EXPECT_EQ(readString(kc, c.name, c.text), c.result);
    EXPECT_NE(take().find(c.message), std::string::npos);
    EXPECT_EQ(changedEntries(before, snapshot(kc)), "");
    EXPECT_EQ(kc->errorFlag, 0);
  }
}

// A file cut short (here inside COLUMNS, at a line end) and an empty file are refused; the
// same cut file with its ENDATA line restored is read.
TEST_F(MpsModelsTest, TruncatedAndEmptyFilesAreRefusedAndChangeNothing) {
  for (const char *name : {"mps_truncated_inside_columns.mps", "mps_empty_file.mps"}) {
    SCOPED_TRACE(name);
    take();
    Snapshot before = snapshot(kc);
    EXPECT_EQ(QB_load_mps_file(kc, (std::string(QB_FIXTURES_DIR "/") + name).c_str()), 32);
    EXPECT_EQ(take(), "ERROR: MPS file ends without ENDATA (empty or cut short).\n");
    EXPECT_EQ(changedEntries(before, snapshot(kc)), "");
    EXPECT_EQ(kc->errorFlag, 0);
  }
  const std::string whole = readText(QB_FIXTURES_DIR "/mps_truncated_inside_columns.mps") + "ENDATA\n";
  EXPECT_EQ(readString(kc, "truncated_with_endata", whole.c_str()), 0);
  int n = -1, m = -1;
  EXPECT_EQ(QB_get_number_vars(kc, &n), 0);
  EXPECT_EQ(QB_get_number_cons(kc, &m), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(m, 2);
}

TEST_F(MpsModelsTest, UnreadableFilesGiveTheFileErrorAndChangeNothing) {
  Snapshot before = snapshot(kc);
  EXPECT_EQ(QB_load_mps_file(kc, "no_such_file.mps"), 32);
  EXPECT_EQ(take(), "ERROR: file no_such_file.mps not found.\n");
  EXPECT_EQ(QB_load_mps_file(kc, "/tmp"), 32);
  EXPECT_EQ(take(), "ERROR: file /tmp not found.\n");
  EXPECT_EQ(QB_load_mps_file(kc, nullptr), 32);
  EXPECT_EQ(changedEntries(before, snapshot(kc)), "");
}

TEST_F(MpsModelsTest, NonEmptyContextGivesEight) {
  ASSERT_EQ(QB_add_vars(kc, 1, nullptr), 0);
  take();
  EXPECT_EQ(readString(kc, "nonempty", "NAME t\nENDATA\n"), 8);
  EXPECT_EQ(take(), "ERROR: Problem kc should be empty");
  EXPECT_EQ(QB_load_mps_file(nullptr, "x.mps"), -516);
  QBX_context *older = QBX_new();
  ASSERT_NE(older, nullptr);
  QBX_set_int_param(older, 1015, 0);
  EXPECT_EQ(QB_load_mps_file(older, QB_FIXTURES_DIR "/mps_qmatrix_full_symmetric.mps"), 16);
  QBX_free(&older);
}

// What the reader builds, checked item by item against the meaning of each line.
TEST_F(MpsModelsTest, ReaderBuildsWhatTheLinesSay) {
  const char *text =
      "NAME          t\n"
      "OBJSENSE\n"
      "    MAXIMIZE\n"
      "ROWS\n"
      " N  obj\n"
      " N  free\n"
      " E  e\n"
      " L  l\n"
      " G  g\n"
      "COLUMNS\n"
      "    x         obj       1.5          e         2\n"
      "* a comment inside a section does not end it\n"
      "    x         free      -1\n"
      "    MARKER    'MARKER'  'INTORG'\n"
      "    i         l         1            g         1\n"
      "    MARKER    'MARKER'  'INTEND'\n"
      "    y         g         3\n"
      "    z         obj       0\n"
      "RHS\n"
      "    RHS       obj       5            e         10\n"
      "    RHS       l         10           g         10\n"
      "    RHS       nosuch    4\n"
      "RANGES\n"
      "    R         e         -3           l         -3\n"
      "    R         g         3\n"
      "BOUNDS\n"
      " MI BND       y\n"
      " BV BND       z\n"
      " UP BND       x         4\n"
      "QMATRIX\n"
      "    x         y         4\n"
      "    y         x         4\n"
      "    x         x         4\n"
      "ENDATA\n";
  ASSERT_EQ(readString(kc, "lines", text), 0) << take();
  ASSERT_EQ(kc->numCons, 4);  // the second N row is a free constraint
  ASSERT_EQ(kc->numVars, 4);
  EXPECT_EQ(kc->objGoal, 1);
  EXPECT_EQ(*kc->model->objConstant, -5.0);
  const double lo[] = {-kInf, 7.0, 7.0, 10.0}, up[] = {kInf, 10.0, 10.0, 13.0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(kc->cLoBnds[i], lo[i]) << i;
    EXPECT_EQ(kc->cUpBnds[i], up[i]) << i;
  }
  const int types[] = {0, 1, 0, 2};
  const double xlo[] = {0.0, 0.0, -kInf, 0.0}, xup[] = {4.0, kInf, 0.0, 1.0};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(kc->xTypes[j], types[j]) << j;
    EXPECT_EQ(kc->xLoBnds[j], xlo[j]) << j;
    EXPECT_EQ(kc->xUpBnds[j], xup[j]) << j;
  }
  char name[16];
  ASSERT_EQ(QB_get_con_name(kc, 1, sizeof name, name), 0);
  EXPECT_STREQ(name, "e");
  // QMATRIX: (1/2) x'Qx with Q = [[4, 4], [4, 0]] is 2 x^2 + 4 x y: the off-diagonal entry
  // counts once. Its Hessian (upper triangle) is 4 on (x, x) and 4 on (x, y).
  double hx = 0.0, hxy = 0.0;
  const QB_model *model = kc->model;
  for (int64_t k = 0; k < model->hessEntryCount; ++k) {
    const int a = model->hessEntryVars1[k], b = model->hessEntryVars2[k];
    if (a == 0 && b == 0) hx += model->hessEntryCoefs[k];
    if (a + b == 2 && a != b) hxy += model->hessEntryCoefs[k];
  }
  EXPECT_EQ(hx, 4.0);
  EXPECT_EQ(hxy, 4.0);
}

// The reader splits free-format lines in blocks of sixteen characters: fields and runs of breaks
// that start, end or straddle a block's edge, names as long as a block or longer, tabs and
// carriage returns all give the model that single blanks give, with every name whole.
TEST_F(MpsModelsTest, FieldsSplitAlikeWhateverTheBreaksAndTheirLengths) {
  const std::string c15(15, 'c'), c16(16, 'd'), c17(17, 'e'), r33(33, 'r'), blanks33(33, ' ');
  const std::vector<std::vector<std::string>> lines = {
      {"NAME", "breaks"}, {"ROWS"}, {" N", "obj"}, {" L", r33}, {" G", "g"},
      {"COLUMNS"},
      {" ", c15, "obj", "1.5", r33, "2"}, {" ", c16, r33, "-1", "g", "1.25e-3"},
      {" ", c17, "obj", "-0.5", "g", "3"}, {" ", "x", "g", "1"},
      {"RHS"}, {" ", "RHS", r33, "10", "g", "1"},
      {"BOUNDS"}, {" UP", "BND", c16, "4"}, {" MI", "BND", "x"},
      {"ENDATA"}};
  struct Breaks {
    const char *name, *between, *lineEnd;
  };
  const Breaks cases[] = {{"single_blanks", " ", "\n"},
                          {"fifteen_blanks", "               ", "\n"},
                          {"seventeen_blanks", "                 ", "\n"},
                          {"thirty_three_blanks", blanks33.c_str(), "\n"},
                          {"tabs", "\t", "\n"},
                          {"mixed_with_returns", " \t\r \t", "\r\n"},
                          {"blank_before_line_end", "  ", "   \r\n"}};
  auto render = [&](const Breaks &b) {
    std::string text;
    for (const std::vector<std::string> &l : lines) {
      // A data line starts with a blank: the leading " " or " X" field opens it.
      for (size_t k = 0; k < l.size(); ++k) text += (k == 0 ? "" : b.between) + l[k];
      text += b.lineEnd;
    }
    return text;
  };
  ASSERT_EQ(readString(kc, "breaks0", render(cases[0]).c_str()), 0) << take();
  ASSERT_EQ(kc->numVars, 4);
  ASSERT_EQ(kc->numCons, 2);
  const std::string names[] = {c15, c16, c17, "x"};
  for (int j = 0; j < 4; ++j) {
    char name[64];
    ASSERT_EQ(QB_get_var_name(kc, j, sizeof name, name), 0);
    EXPECT_EQ(name, names[j]) << j;
  }
  char row[64];
  ASSERT_EQ(QB_get_con_name(kc, 0, sizeof row, row), 0);
  EXPECT_EQ(row, r33);
  const Snapshot want = snapshot(kc);
  for (const Breaks &b : cases) {
    QBX_context *other = nullptr;
    ASSERT_EQ(QB_new(&other), 0);
    ASSERT_EQ(readString(other, b.name, render(b).c_str()), 0) << b.name;
    EXPECT_EQ(changedEntries(want, snapshot(other)), "") << b.name;
    QB_free(&other);
  }
}

TEST_F(MpsModelsTest, QuadobjHalvesOnlyTheDiagonal) {
  const char *text =
      "NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1\n y obj 1\nQUADOBJ\n x x 4\n x y 4\nENDATA\n";
  ASSERT_EQ(readString(kc, "quadobj", text), 0) << take();
  // 2 x^2 + 4 x y: Hessian entries 4 (diagonal, twice the coefficient) and 4.
  const QB_model *model = kc->model;
  ASSERT_EQ(model->hessEntryCount, 2);
  EXPECT_EQ(model->hessEntryCoefs[0], 4.0);
  EXPECT_EQ(model->hessEntryCoefs[1], 4.0);
}

// A constraint's constant is part of its body; the file has none, so the written bounds take it
// and the model read back has the same optimum. min c x over x in [0, 5]^2 with one row
// lo <= x0 + x1 + k <= up, whose optimum is known in closed form; the constant is added before
// the first solve (k = 0.5) and changed after it (k = -0.5).
TEST_F(MpsModelsTest, ConstraintConstantsGoIntoTheWrittenBounds) {
  struct Case {
    const char *name;
    double c0, c1, lo, up;
    double optimum[2];  // with k = 0.5, then with k = -0.5
  };
  const Case cases[] = {
      {"lower", 1.0, 2.0, 1.0, kInf, {0.5, 1.5}},          // x0 = 1 - k
      {"upper", -1.0, -2.0, -kInf, 3.0, {-5.0, -7.0}},     // x1 = 3 - k
      {"equality", 1.0, 2.0, 2.0, 2.0, {1.5, 2.5}},        // x0 = 2 - k
      {"ranged", -1.0, -2.0, 1.0, 3.0, {-5.0, -7.0}},      // x1 = 3 - k
  };
  const double constants[2] = {0.5, -0.5};
  for (const Case &c : cases) {
    QBX_context *a = nullptr;
    ASSERT_EQ(QB_new(&a), 0);
    QBX_set_int_param(a, 1015, 0);
    const double obj[] = {c.c0, c.c1}, xLo[] = {0.0, 0.0}, xUp[] = {5.0, 5.0}, cLo[] = {c.lo}, cUp[] = {c.up};
    const int rows[] = {0, 0}, cols[] = {0, 1};
    const double coefs[] = {1.0, 1.0};
    ASSERT_EQ(QB_load_lp(a, 2, obj, xLo, xUp, 1, cLo, cUp, 2, rows, cols, coefs), 0);
    ASSERT_EQ(QB_add_con_constant(a, 0, constants[0]), 0);
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(std::string(c.name) + (pass ? ", changed constant" : ""));
      if (pass) {
        ASSERT_EQ(QB_chg_con_constant(a, 0, constants[1]), 0);
      }
      int status = 1;
      double objA = NAN, objB = NAN;
      ASSERT_EQ(QB_solve(a), 0);
      ASSERT_EQ(QB_get_solution(a, &status, &objA, nullptr, nullptr), 0);
      EXPECT_NEAR(objA, c.optimum[pass], 1e-6);
      const std::string file = std::string("constants_") + c.name + ".mps";
      ASSERT_EQ(QB_write_mps_file(a, file.c_str()), 0);
      QBX_context *b = nullptr;
      ASSERT_EQ(QB_new(&b), 0);
      QBX_set_int_param(b, 1015, 0);
      ASSERT_EQ(QB_load_mps_file(b, file.c_str()), 0) << readText(file);
      ASSERT_EQ(QB_solve(b), 0);
      ASSERT_EQ(QB_get_solution(b, &status, &objB, nullptr, nullptr), 0);
      EXPECT_NEAR(objB, c.optimum[pass], 1e-6) << readText(file);
      QB_free(&b);
      remove(file.c_str());
    }
    QB_free(&a);
  }
}

TEST_F(MpsModelsTest, WriterFirstLineFixedVariableAndUnopenableFile) {
  double obj[] = {1.0}, lo[] = {3.0}, up[] = {3.0};
  ASSERT_EQ(QB_load_lp(kc, 1, obj, lo, up, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QB_write_mps_file(kc, "fixed.mps"), 0);
  const std::string text = readText("fixed.mps");
  EXPECT_EQ(text.rfind("*   DUMP LP SUBPROBLEM IN MPS FORMAT\n", 0), 0u);
  EXPECT_NE(text.find(" FX BND       X0        3\n"), std::string::npos) << text;
  remove("fixed.mps");
  take();
  EXPECT_EQ(QB_write_mps_file(kc, "/no/such/dir/out.mps"), QB_RC_FILE_OPEN_FAILURE);
  EXPECT_EQ(take(), "*** Could not open '/no/such/dir/out.mps' for output.\n");
  EXPECT_EQ(QB_write_mps_file(kc, "/dev/full"), QB_RC_FILE_OPEN_FAILURE);
}

// A row whose lower bound lies above its upper bound has no form in MPS: a range gives the
// bounds in order, and [1, -1] was written as a G row with range -2 that reads back as the
// feasible [1, 3]. The writer refuses such a model with -204 (what a solve of it ends with) and
// writes nothing; the context takes further calls, and once the row's bounds are in order the
// file is written and reads back with the row's bounds.
TEST_F(MpsModelsTest, WriterRefusesARowWithCrossingBounds) {
  struct Case {
    const char *name;
    double lo, up, constant;
    const char *rowName;  // nullptr: no names
    const char *named;    // how the message names the row
  } cases[] = {{"crossing", 1.0, -1.0, 0.0, nullptr, "c[1]"},
               {"crossing_by_one_ulp", 1.0, nextafter(1.0, 0.0), 0.0, nullptr, "c[1]"},
               {"crossing_with_a_constant", 5.0, 4.0, 2.0, nullptr, "c[1]"},
               {"crossing_at_the_infinite_ends", kInf, -kInf, 0.0, nullptr, "c[1]"},
               {"crossing_named_row", 0.5, -0.5, 0.0, "balance", "balance"}};
  const std::string file = "crossing_row.mps";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QBX_context *a = nullptr;
    ASSERT_EQ(QB_new(&a), 0);
    std::string messages;
    ASSERT_EQ(QB_set_puts_callback(a, captureMessage, &messages), 0);
    double obj[] = {1.0, 2.0}, xlo[] = {0.0, 0.0}, xup[] = {4.0, 4.0};
    double clo[] = {0.0, c.lo}, cup[] = {3.0, c.up};
    int jc[] = {0, 0, 1}, jv[] = {0, 1, 1};
    double ja[] = {1.0, 1.0, 2.0};
    ASSERT_EQ(QB_load_lp(a, 2, obj, xlo, xup, 2, clo, cup, 3, jc, jv, ja), 0);
    if (c.constant != 0.0) {
      ASSERT_EQ(QB_add_con_constant(a, 1, c.constant), 0);
    }
    if (c.rowName != nullptr) {
      ASSERT_EQ(QB_set_con_name(a, 1, c.rowName), 0);
    }
    remove(file.c_str());
    EXPECT_EQ(QB_write_mps_file(a, file.c_str()), QB_RC_INFEAS_CON_BOUNDS);
    EXPECT_EQ(messages, std::string("ERROR: Constraint ") + c.named +
                            " has a lower bound above its upper bound;\n"
                            "       an MPS file cannot hold it. No file was written.\n");
    FILE *f = fopen(file.c_str(), "rb");
    EXPECT_EQ(f, nullptr) << "a file was written";
    if (f != nullptr) fclose(f);
    // Not the error state: the row's bounds can be put in order, and then the file is written.
    const double up = c.lo == kInf ? kInf : c.lo + 1.0;
    ASSERT_EQ(QB_set_con_upbnd(a, 1, up), 0);
    ASSERT_EQ(QB_write_mps_file(a, file.c_str()), 0);
    QBX_context *b = nullptr;
    ASSERT_EQ(QB_new(&b), 0);
    QBX_set_int_param(b, 1015, 0);
    ASSERT_EQ(QB_load_mps_file(b, file.c_str()), 0) << readText(file);
    double lo = 0.0, upBack = 0.0;
    ASSERT_EQ(QB_get_con_lobnd(b, 1, &lo), 0);
    ASSERT_EQ(QB_get_con_upbnd(b, 1, &upBack), 0);
    EXPECT_EQ(lo, c.lo - c.constant) << readText(file);
    EXPECT_EQ(upBack, up == kInf ? kInf : up - c.constant) << readText(file);
    QB_free(&b);
    QB_free(&a);
  }
  remove(file.c_str());
}

}  // namespace

namespace {

TEST_F(MpsModelsTest, FixtureFiles) {
  // Fixed format: names with blanks.
  ASSERT_EQ(QB_load_mps_file(kc, QB_FIXTURES_DIR "/mps_fixed_format_names_with_blanks.mps"), 0) << take();
  ASSERT_EQ(kc->numVars, 2);
  ASSERT_EQ(kc->numCons, 2);
  char name[16];
  ASSERT_EQ(QB_get_var_name(kc, 1, sizeof name, name), 0);
  EXPECT_STREQ(name, "X TWO");
  EXPECT_EQ(kc->cUpBnds[0], 4.0);
  EXPECT_EQ(kc->cLoBnds[1], 1.0);
  EXPECT_EQ(kc->xUpBnds[1], 3.0);

  // Ranges: E with R > 0 -> [rhs, rhs + R], E with R < 0 -> [rhs + R, rhs], L -> [rhs - |R|, rhs],
  // G -> [rhs, rhs + |R|], free rows unchanged.
  QBX_context *k = nullptr;
  ASSERT_EQ(QB_new(&k), 0);
  ASSERT_EQ(QB_load_mps_file(k, QB_FIXTURES_DIR "/mps_ranges_on_every_row_type.mps"), 0);
  const double lo[] = {10, 7, 7, 10, -kInf}, up[] = {14, 10, 10, 13, kInf};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(k->cLoBnds[i], lo[i]) << i;
    EXPECT_EQ(k->cUpBnds[i], up[i]) << i;
  }
  QB_free(&k);

  // QMATRIX with the full symmetric Q: (1/2)(2x^2 + 2xy + 2y^2) = x^2 + xy + y^2. The Hessian of
  // that objective is [[2, 1], [1, 2]]: summed over the entries per pair.
  ASSERT_EQ(QB_new(&k), 0);
  ASSERT_EQ(QB_load_mps_file(k, QB_FIXTURES_DIR "/mps_qmatrix_full_symmetric.mps"), 0);
  double h[2][2] = {{0, 0}, {0, 0}};
  for (int64_t e = 0; e < k->model->hessEntryCount; ++e)
    h[k->model->hessEntryVars1[e]][k->model->hessEntryVars2[e]] += k->model->hessEntryCoefs[e];
  EXPECT_EQ(h[0][0], 2.0);
  EXPECT_EQ(h[0][1] + h[1][0], 1.0);
  EXPECT_EQ(h[1][1], 2.0);
  QB_free(&k);
}

}  // namespace
