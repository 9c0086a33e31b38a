// Convexity detection of QPs and QCQPs built through the QB_ interface and presolved as a solve
// does; verdicts are checked against the eigenvalues LAPACK finds for the same matrices.
#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "eval/convexity.h"
#include "model/merged_structs.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "presolve/presolve.h"

extern "C" void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda, double *w,
                       double *work, const int *lwork, int *info, size_t, size_t);

namespace {

constexpr double kInf = 1e20;

struct Term {
  int con;  // -1: objective
  int i, j;
  double coef;  // coef * x_i * x_j
};

struct QModel {
  int n = 0;
  std::vector<double> clo, cup;  // one dense linear row sum(x) <= 10 is always added first
  std::vector<int> quadCons;     // rows that carry quadratic terms (indices into clo/cup, +1)
  std::vector<Term> terms;
  int goal = 0;
};

struct Harness {
  QBX_context *kc = nullptr;
  std::string out;
  static int capture(const char *s, void *user) {
    static_cast<Harness *>(user)->out += s;
    return 0;
  }
  explicit Harness(const QModel &q) {
    EXPECT_EQ(QB_new(&kc), 0);
    QB_set_puts_callback(kc, &Harness::capture, this);
    EXPECT_EQ(QB_add_vars(kc, q.n, nullptr), 0);
    std::vector<double> lo(q.n, -10.0), up(q.n, 10.0);
    EXPECT_EQ(QB_set_var_lobnds_all(kc, lo.data()), 0);
    EXPECT_EQ(QB_set_var_upbnds_all(kc, up.data()), 0);
    const int m = 1 + static_cast<int>(q.clo.size());
    EXPECT_EQ(QB_add_cons(kc, m, nullptr), 0);
    std::vector<double> clo = {-kInf}, cup = {10.0};
    clo.insert(clo.end(), q.clo.begin(), q.clo.end());
    cup.insert(cup.end(), q.cup.begin(), q.cup.end());
    EXPECT_EQ(QB_set_con_lobnds_all(kc, clo.data()), 0);
    EXPECT_EQ(QB_set_con_upbnds_all(kc, cup.data()), 0);
    // Every row is linear in every variable, so presolve keeps them all.
    std::vector<int> ci, vi;
    std::vector<double> co;
    for (int r = 0; r < m; ++r)
      for (int j = 0; j < q.n; ++j) ci.push_back(r), vi.push_back(j), co.push_back(1.0 + 0.1 * r);
    EXPECT_EQ(QB_add_con_linear_struct(kc, static_cast<int64_t>(ci.size()), ci.data(), vi.data(), co.data()), 0);
    std::vector<int> oi(q.n);
    std::vector<double> oc(q.n, 1.0);
    for (int j = 0; j < q.n; ++j) oi[j] = j;
    EXPECT_EQ(QB_add_obj_linear_struct(kc, q.n, oi.data(), oc.data()), 0);
    for (const Term &t : q.terms) {
      if (t.con < 0) {
        EXPECT_EQ(QB_add_obj_quadratic_term(kc, t.i, t.j, t.coef), 0);
      } else {
        EXPECT_EQ(QB_add_con_quadratic_term(kc, t.con + 1, t.i, t.j, t.coef), 0);
      }
    }
    EXPECT_EQ(QB_set_obj_goal(kc, q.goal), 0);
  }
  ~Harness() { QB_free(&kc); }

  // Prepares as a solve does and presolves; the classification runs the check.
  int run(int hessopt, int linsolver) {
    return lockedCall(kc, "convexityHarness", [&] {
      kc->workingHessopt = hessopt;
      kc->workingLinsolver = linsolver;
      buildMergedStructures(kc);
      commitStructureChanges(kc);
      if (kc->nnzJ > 0) {
        for (int64_t k = 0; k < kc->nnzJ; ++k) kc->jacValues[k] = 0.0;
        std::vector<double> g(static_cast<size_t>(kc->numVars), 0.0);
        evalLinearGA(kc->model->linearStruct, kc->x, g.data(), kc->jacValues);
      }
      resolvePresolveWorkingOptions(kc);
      kc->internalProblem.isPresolved = 0;
      freeDoubleArray(&kc->internalProblem.xLoWork);
      freeDoubleArray(&kc->internalProblem.xUpWork);
      copyPresolveBounds(kc);
      int rc = presolveAnalyze(kc);
      return rc == 1 ? 0 : rc;
    });
  }
};

// Smallest eigenvalue of the symmetric Hessian of the terms with the given owner.
double minEigenvalue(const QModel &q, int owner) {
  const int n = q.n;
  std::vector<double> H(n * n, 0.0);
  for (const Term &t : q.terms) {
    if (t.con != owner) continue;
    if (t.i == t.j) {
      H[t.i * n + t.i] += 2.0 * t.coef;
    } else {
      H[t.i * n + t.j] += t.coef;
      H[t.j * n + t.i] += t.coef;
    }
  }
  std::vector<double> w(n), work(64 * n);
  int lwork = 64 * n, info = 0;
  dsyev_("N", "U", &n, H.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return w[0];
}

// Random symmetric Hessian terms: B^T B (PSD) shifted by `shift` on the diagonal.
std::vector<Term> randomTerms(int n, int owner, double shift, double sign, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> B(n * n), H(n * n, 0.0);
  for (double &b : B) b = u(gen);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) H[i * n + j] += B[k * n + i] * B[k * n + j];
  std::vector<Term> t;
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      double h = sign * (H[i * n + j] + (i == j ? shift : 0.0));
      t.push_back({owner, i, j, i == j ? 0.5 * h : h});
    }
  return t;
}

TEST(ConvexityDetection, QpVerdictsAgreeWithEigenvaluesOnEveryRoute) {
  struct Route {
    int hessopt, linsolver;
  } routes[] = {{1, 6}, {1, 5}, {2, 5}, {2, 6}};
  struct Case {
    double shift, sign;
    int goal;
    int expected;
  } cases[] = {
      {0.5, 1.0, 0, 1},   // positive definite, minimised
      {-0.3, 1.0, 0, 0},  // indefinite
      {0.5, -1.0, 1, 1},  // concave, maximised
      {0.5, -1.0, 0, 0},  // concave, minimised
      {0.0, 1.0, 0, 1},   // B^T B with B 6x6 random: PD; exercised with the shift below
  };
  unsigned seed = 1;
  for (const Case &c : cases) {
    QModel q;
    q.n = 6;
    q.goal = c.goal;
    q.terms = randomTerms(6, -1, c.shift, c.sign, seed++);
    double lmin = minEigenvalue(q, -1) * (c.goal == 1 ? -1.0 : 1.0);
    ASSERT_EQ(lmin > 1e-6 ? 1 : 0, c.expected) << "oracle and case disagree; seed " << seed;
    for (const Route &r : routes) {
      Harness h(q);
      h.kc->convex = -1;
      ASSERT_EQ(h.run(r.hessopt, r.linsolver), 0) << h.out;
      EXPECT_EQ(h.kc->isQP, 1);
      EXPECT_EQ(h.kc->problemIsConvex, c.expected)
          << "hessopt " << r.hessopt << " linsolver " << r.linsolver << " shift " << c.shift << " sign " << c.sign;
    }
  }
}

TEST(ConvexityDetection, DebugLinesAroundTheCheckAndTheHostsDeclarationWins) {
  QModel q;
  q.n = 3;
  q.terms = {{-1, 0, 0, 1.0}, {-1, 0, 1, 0.5}, {-1, 1, 1, 1.0}, {-1, 2, 2, 2.0}};
  {
    Harness h(q);
    h.kc->convex = -1;
    h.kc->debug = 1;
    ASSERT_EQ(h.run(1, 5), 0);
    EXPECT_EQ(h.kc->problemIsConvex, 1);
    EXPECT_NE(h.out.find("Starting convexity check...finished.\n"), std::string::npos) << h.out;
  }
  {
    Harness h(q);
    h.kc->convex = 0;  // declared: no check, no claim
    h.kc->debug = 1;
    ASSERT_EQ(h.run(1, 5), 0);
    EXPECT_EQ(h.kc->problemIsConvex, 0);
    EXPECT_EQ(h.out.find("Starting convexity check"), std::string::npos);
  }
  {
    Harness h(q);
    h.kc->convex = -1;
    h.kc->debug = 0;
    ASSERT_EQ(h.run(1, 5), 0);
    EXPECT_EQ(h.out.find("Starting convexity check"), std::string::npos);
  }
}

TEST(ConvexityDetection, SingularSemidefiniteAndDiagonalMatricesPass) {
  // x0^2 + 2 x0 x1 + x1^2 = (x0 + x1)^2: singular PSD; the shift makes it pass.
  QModel singular;
  singular.n = 2;
  singular.terms = {{-1, 0, 0, 1.0}, {-1, 0, 1, 2.0}, {-1, 1, 1, 1.0}};
  for (int linsolver : {5, 6}) {
    Harness h(singular);
    h.kc->convex = -1;
    ASSERT_EQ(h.run(1, linsolver), 0);
    EXPECT_EQ(h.kc->problemIsConvex, 1) << linsolver;
  }
  // A diagonal with a negative entry fails, a non-negative one passes.
  QModel diag;
  diag.n = 3;
  diag.terms = {{-1, 0, 0, 1.0}, {-1, 2, 2, 0.0}};
  Harness h(diag);
  h.kc->convex = -1;
  ASSERT_EQ(h.run(2, 5), 0);
  EXPECT_EQ(h.kc->problemIsConvex, 1);
  diag.terms.push_back({-1, 1, 1, -1e-3});
  Harness h2(diag);
  h2.kc->convex = -1;
  ASSERT_EQ(h2.run(2, 5), 0);
  EXPECT_EQ(h2.kc->problemIsConvex, 0);
}

TEST(ConvexityDetection, QuadraticConstraintsByTheirFiniteSides) {
  // Row 0 (model row 1) carries a convex (or concave) quadratic in x1, x2 only; the objective
  // is convex.
  struct Case {
    const char *name;
    double lo, up;
    double sign;  // +1 convex matrix, -1 concave
    int expected;
  } cases[] = {
      {"convex, upper bound", -kInf, 4.0, 1.0, 1},
      {"convex, lower bound", 1.0, kInf, 1.0, 0},
      {"concave, lower bound", 1.0, kInf, -1.0, 1},
      {"concave, upper bound", -kInf, 4.0, -1.0, 0},
      {"two-sided, convex", 1.0, 4.0, 1.0, 0},
      {"equality, convex", 2.0, 2.0, 1.0, 0},
      {"neither side finite, concave", -kInf, kInf, -1.0, 1},
  };
  for (const Case &c : cases) {
    QModel q;
    q.n = 4;
    q.clo = {c.lo};
    q.cup = {c.up};
    q.terms = {{-1, 0, 0, 1.0}, {-1, 3, 3, 1.0}};
    q.terms.push_back({0, 1, 1, c.sign * 1.0});
    q.terms.push_back({0, 1, 2, c.sign * 0.5});
    q.terms.push_back({0, 2, 2, c.sign * 2.0});
    Harness h(q);
    h.kc->convex = -1;
    ASSERT_EQ(h.run(1, 6), 0) << h.out;
    // A row with no finite side is dropped by presolve, leaving a QP.
    if (c.lo > -kInf || c.up < kInf) {
      EXPECT_EQ(h.kc->isQCQP, 1) << c.name;
    }
    EXPECT_EQ(h.kc->problemIsConvex, c.expected) << c.name;
  }
}

TEST(ConvexityDetection, QcqpMatricesAreFactoredOverTheirOwnVariables) {
  // A constraint matrix over 2 of 40 variables is tested on a 2x2 system: an indefinite 2x2
  // block fails, a definite one passes, whatever the 38 untouched variables.
  for (double off : {0.5, 3.0}) {
    QModel q;
    q.n = 40;
    q.clo = {-kInf};
    q.cup = {5.0};
    q.terms = {{-1, 0, 0, 1.0}};
    q.terms.push_back({0, 17, 17, 0.5});
    q.terms.push_back({0, 17, 31, off});
    q.terms.push_back({0, 31, 31, 0.5});
    Harness h(q);
    h.kc->convex = -1;
    ASSERT_EQ(h.run(1, 5), 0);
    // The block [[1, off], [off, 1]] has the eigenvalues 1 - off and 1 + off.
    EXPECT_EQ(h.kc->problemIsConvex, 1.0 - off > 0 ? 1 : 0) << off;
  }
}

TEST(ConvexityDetection, FailedFactorisationWarnsAndIsNotConvex) {
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  std::string out;
  QB_set_puts_callback(
      kc, [](const char *s, void *u) { *static_cast<std::string *>(u) += s; return 0; }, &out);
  kc->isQP = 1;
  kc->workingLinsolver = 6;
  // A column index outside the matrix: the sparse direct solver refuses the analysis.
  std::vector<double> v = {1.0, 2.0, 1.0};
  std::vector<int32_t> rows = {0, 0, 1}, cols = {0, 7, 1}, w1(8), w2(8);
  std::vector<int64_t> starts = {0, 2, 3};
  int verdict = -1;
  ASSERT_EQ(runProtected(kc, [&] {
              verdict = checkMatrixConvexity(kc, 0, 2, 3, v.data(), starts.data(), rows.data(), cols.data(),
                                             w1.data(), w2.data());
              return 0;
            }),
            0);
  EXPECT_EQ(verdict, 0);
  EXPECT_NE(out.find("WARNING: Error in automatic convexity detection.\n"
                     "         The model will be treated as non-convex.\n"
                     "         If your model is convex, set option 'convex=1'.\n"),
            std::string::npos)
      << out;
  QB_free(&kc);
}

}  // namespace

namespace {

TEST(ConvexityDetection, ExhaustedMemoryAnywhereEndsCleanly) {
  // Every allocation of the presolve-and-check run failing in turn: each run ends with 0 or
  // -503 and the context releases everything (checked by the sanitizer build).
  QModel q;
  q.n = 5;
  q.clo = {-kInf};
  q.cup = {3.0};
  q.terms = {{-1, 0, 0, 1.0}, {-1, 0, 4, 0.2}, {-1, 4, 4, 1.0}, {0, 1, 1, 1.0}, {0, 1, 3, 0.4}, {0, 3, 3, 1.0}};
  bool reachedEnd = false;
  for (int64_t k = 1; k < 400 && !reachedEnd; ++k) {
    for (int linsolver : {5, 6}) {
      Harness h(q);
      h.kc->convex = -1;
      setAllocFailAt(h.kc, k);
      int rc = h.run(1, linsolver);
      EXPECT_TRUE(rc == 0 || rc == -503) << "k " << k << " rc " << rc;
      if (rc == 0 && h.kc->allocCount < k) {  // no allocation left to fail: the full verdict
        reachedEnd = true;
        EXPECT_EQ(h.kc->problemIsConvex, 1) << linsolver;
      }
      setAllocFailAt(h.kc, 0);
    }
  }
  EXPECT_TRUE(reachedEnd);
}

}  // namespace
