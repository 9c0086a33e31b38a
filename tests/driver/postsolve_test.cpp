// Postsolve of the presolve actions: each action kind on a hand-built record against the value
// the action must give, the stationarity g + Jᵀλ_c + λ_x = 0 computed densely after every
// action, and presolved LPs (small ones and netlib models) solved by Clp, mapped back and
// postsolved: the completed multipliers must satisfy stationarity for every host variable.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>


#include "context/protocol.h"
#include "driver/postsolve.h"
#include "presolve/presolve_fixture.h"
#include "presolve/presolve_record.h"

namespace {

// A host problem owned by the test and lent to a context: n variables, m rows, a Jacobian in
// coordinates sorted by row, the point, the multipliers and the presolve marks.
struct HandProblem {
  int n = 0, m = 0;
  std::vector<double> g, x, xlo, xup, c, clo, cup, lambda;
  std::vector<int> conIdx, varIdx;
  std::vector<double> jac;
  std::vector<int64_t> rowStart;
  std::vector<int32_t> conType, varElim, varElimKind, conElim;
  std::vector<int32_t> varType;  // the variables' bound types; empty: not lent
  std::vector<double> implLo, implUp;

  void sizes(int nn, int mm) {
    n = nn;
    m = mm;
    g.assign(n, 0.0);
    x.assign(n, 0.0);
    xlo.assign(n, -1e20);
    xup.assign(n, 1e20);
    implLo.assign(n, -1e20);
    implUp.assign(n, 1e20);
    c.assign(m, 0.0);
    clo.assign(m, -1e20);
    cup.assign(m, 1e20);
    conType.assign(m, 0);
    lambda.assign(m + n, 0.0);
    varElim.assign(n, 0);
    varElimKind.assign(n, 0);
    conElim.assign(m, 0);
  }
  void entries(std::vector<std::tuple<int, int, double>> e) {
    std::sort(e.begin(), e.end());
    conIdx.clear();
    varIdx.clear();
    jac.clear();
    rowStart.assign(m + 1, 0);
    for (auto &[i, j, a] : e) {
      conIdx.push_back(i);
      varIdx.push_back(j);
      jac.push_back(a);
      rowStart[i + 1] += 1;
    }
    for (int i = 0; i < m; ++i) rowStart[i + 1] += rowStart[i];
  }
  // g + Jᵀλ_c + λ_x, densely.
  std::vector<double> stationarity() const {
    std::vector<double> r(n);
    for (int j = 0; j < n; ++j) r[j] = g[j] + lambda[m + j];
    for (size_t k = 0; k < jac.size(); ++k) r[varIdx[k]] += jac[k] * lambda[conIdx[k]];
    return r;
  }
};

struct LentContext {
  QBX_context *kc = nullptr;
  HandProblem &p;
  explicit LentContext(HandProblem &hp) : p(hp) {
    EXPECT_EQ(QB_new(&kc), 0);
    kc->numVars = p.n;
    kc->numCons = p.m;
    kc->x = p.x.data();
    kc->lambda = p.lambda.data();
    kc->objGradValues = p.g.data();
    kc->xLoBnds = p.xlo.data();
    kc->xUpBnds = p.xup.data();
    kc->conValues = p.c.data();
    kc->cLoBnds = p.clo.data();
    kc->cUpBnds = p.cup.data();
    kc->conBoundType = p.conType.data();
    kc->varBoundType = p.varType.empty() ? nullptr : p.varType.data();
    kc->nnzJ = (int64_t)p.jac.size();
    kc->jacIndexCons = p.conIdx.data();
    kc->jacIndexVars = p.varIdx.data();
    kc->jacValues = p.jac.data();
    kc->jacRowStart = p.rowStart.data();
    QBX_internalProblem &ip = kc->internalProblem;
    ip.varEliminated = p.varElim.data();
    ip.varElimKind = p.varElimKind.data();
    ip.conEliminated = p.conElim.data();
    ip.xLoWork = p.implLo.data();
    ip.xUpWork = p.implUp.data();
  }
  ~LentContext() {
    kc->numVars = kc->numCons = 0;
    kc->x = kc->lambda = kc->objGradValues = kc->xLoBnds = kc->xUpBnds = nullptr;
    kc->conValues = kc->cLoBnds = kc->cUpBnds = nullptr;
    kc->conBoundType = nullptr;
    kc->varBoundType = nullptr;
    kc->nnzJ = 0;
    kc->jacIndexCons = kc->jacIndexVars = nullptr;
    kc->jacValues = nullptr;
    kc->jacRowStart = nullptr;
    QBX_internalProblem &ip = kc->internalProblem;
    ip.varEliminated = ip.varElimKind = ip.conEliminated = nullptr;
    ip.xLoWork = ip.xUpWork = nullptr;
    QB_free(&kc);
  }
  void run(QBX_presolve *rec) {
    ASSERT_EQ(runProtected(kc, [&] {
                postsolve(kc, rec);
                return 0;
              }),
              0);
  }
};

// A record whose stack lists the given actions, first pushed first.
struct HandRecord {
  QBX_presolve rec{};
  QBX_presolve_stack stack{};
  std::vector<QBX_presolve_action> nodes;
  std::vector<QBX_presolve_action *> ptrs;
  std::vector<PRE_doubleton> doubletons;
  void actions(std::vector<std::pair<int, void *>> list) {
    nodes.resize(list.size());
    ptrs.resize(list.size());
    for (size_t k = 0; k < list.size(); ++k) {
      nodes[k].position = (int)k;
      nodes[k].kind = list[k].first;
      nodes[k].entry = list[k].second;
      ptrs[k] = &nodes[k];
    }
    stack.nodes = ptrs.data();
    stack.capacity = (int)ptrs.size();
    stack.top = (int)ptrs.size() - 1;
    rec.stack = &stack;
    rec.doubletons = doubletons.empty() ? nullptr : doubletons.data();
    rec.nDoubletons = (int)doubletons.size();
  }
};

double maxAbs(const std::vector<double> &v) {
  double m = 0;
  for (double e : v) m = std::max(m, std::fabs(e));
  return m;
}

}  // namespace

TEST(Postsolve, FixedVariableWithoutRowsTakesMinusItsGradient) {
  HandProblem p;
  p.sizes(1, 0);
  p.g = {3.0};
  p.x = {1.0};
  p.xlo = p.xup = {1.0};
  p.varElim = {1};
  p.varElimKind = {1};
  p.entries({});
  PRE_fixedVar f{0, 1.0, 4};
  HandRecord r;
  r.actions({{PRE_ACTION_FIXED, &f}});
  LentContext lc(p);
  lc.run(&r.rec);
  EXPECT_DOUBLE_EQ(p.lambda[0], -3.0);
  EXPECT_EQ(p.varElim[0], 1) << "marks are restored";
  EXPECT_EQ(r.stack.top, 0) << "the stack is read, not consumed";
}

TEST(Postsolve, SingletonRowTakesOverTheBoundMultiplier) {
  // 2x >= 4 became x >= 2; at x = 2 the bound multiplier 6 moves to the row as 6 / 2.
  HandProblem p;
  p.sizes(1, 1);
  p.entries({{0, 0, 2.0}});
  p.x = {2.0};
  p.c = {4.0};
  p.clo = {4.0};
  p.conType = {1};
  p.lambda = {0.0, 6.0};
  p.g = {-6.0};  // stationary before postsolve: g + λ_x = 0
  p.conElim = {1};
  PRE_singletonRow s{0, 0, 2.0, 1, 0, 2.0, 1e20};
  HandRecord r;
  r.actions({{PRE_ACTION_SINGLETON, &s}});
  LentContext lc(p);
  lc.run(&r.rec);
  EXPECT_DOUBLE_EQ(p.lambda[0], 3.0);
  EXPECT_DOUBLE_EQ(p.lambda[1], 0.0);
  EXPECT_LE(maxAbs(p.stationarity()), 1e-15);
}

TEST(Postsolve, SingletonRowWhoseBoundIsNotActiveGetsNoMultiplier) {
  // x <= 3 from the row 0.5 x <= 1.5, but x sits at its own lower bound 0: the row stays at 0.
  HandProblem p;
  p.sizes(1, 1);
  p.entries({{0, 0, 0.5}});
  p.x = {0.0};
  p.xlo = {0.0};
  p.cup = {1.5};
  p.conType = {2};
  p.lambda = {0.7, -2.0};
  p.g = {2.0};
  PRE_singletonRow s{0, 0, 0.5, 0, 1, 0.0, 3.0};
  HandRecord r;
  r.actions({{PRE_ACTION_SINGLETON, &s}});
  LentContext lc(p);
  lc.run(&r.rec);
  EXPECT_DOUBLE_EQ(p.lambda[0], 0.0);
  EXPECT_DOUBLE_EQ(p.lambda[1], -2.0);
}

// A barrier ends inside the bounds, with a small multiplier of either sign left on a variable
// that no bound holds. When a singleton row made the nearer bound, the row took that multiplier
// whatever its sign: a row with only an upper bound got a negative one, a row with only a lower
// bound a positive one. The point (x = 1.2 in [0, 10], the row's bound 1.5 or 0.9 nearer) is
// inside every bound, so every multiplier there is 0 (complementarity): the gradient 0.01 is what
// the run left unbalanced, and it stays so instead of giving the row the wrong sign.
TEST(Postsolve, SingletonRowNeverTakesAMultiplierOfTheSideItDoesNotHave) {
  struct Case {
    const char *name;
    int conType;           // 2: 2 x <= 3, 1: 2 x >= 1.8
    double g, boundMult;   // stationary before postsolve: g + boundMult = 0
  };
  const Case cases[] = {{"upper row, lower-side multiplier", 2, 0.01, -0.01},
                        {"lower row, upper-side multiplier", 1, -0.01, 0.01}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    HandProblem p;
    p.sizes(1, 1);
    p.entries({{0, 0, 2.0}});
    p.x = {1.2};
    p.xlo = {0.0};
    p.xup = {10.0};
    p.varType = {3};
    p.c = {2.4};
    const bool upperRow = k.conType == 2;
    if (upperRow) p.cup = {3.0};
    else p.clo = {1.8};
    p.conType = {k.conType};
    p.g = {k.g};
    p.lambda = {0.0, k.boundMult};
    p.conElim = {1};
    PRE_singletonRow s{0, 0, 2.0, upperRow ? 0 : 1, upperRow ? 1 : 0, upperRow ? 0.0 : 0.9, upperRow ? 1.5 : 10.0};
    HandRecord r;
    r.actions({{PRE_ACTION_SINGLETON, &s}});
    LentContext lc(p);
    lc.run(&r.rec);
    EXPECT_EQ(p.lambda[0], 0.0);
    EXPECT_EQ(p.lambda[1], 0.0);
  }
}

TEST(Postsolve, SubstitutedVariableGivesItsRowMinusObjectiveOverCoefficient) {
  // y (objective coefficient 5) substituted through x + 2y = 4: the row gets -5 / 2 and the
  // remaining x takes what stationarity leaves.
  HandProblem p;
  p.sizes(2, 1);
  p.entries({{0, 0, 1.0}, {0, 1, 2.0}});
  p.g = {1.0, 5.0};
  p.x = {2.0, 1.0};
  p.c = {4.0};
  p.clo = p.cup = {4.0};
  p.conType = {4};
  p.varElim = {0, 1};
  p.varElimKind = {0, 5};
  p.conElim = {1};
  p.lambda = {0.0, 0.0, -1.0};  // x was stationary in the reduced problem (g_x + λ_x = 0)
  PRE_substitution s{0, 1, 5.0, 2.0, -1, 0, nullptr};
  HandRecord r;
  r.actions({{PRE_ACTION_SUBSTITUTION, &s}});
  LentContext lc(p);
  lc.run(&r.rec);
  EXPECT_DOUBLE_EQ(p.lambda[0], -2.5);
  EXPECT_DOUBLE_EQ(p.lambda[2], 0.0);
  EXPECT_NEAR(p.stationarity()[1], 0.0, 1e-15) << "y is stationary with the row's multiplier";
}

TEST(Postsolve, ForcingRowsTakeTheExtremeCandidate) {
  // Row x0 + 2 x1 >= 2 forcing both variables to their lower bounds; the gradient makes the
  // candidates -g_j / a_j = -4 and -1.5. Minimising takes the smallest (and 0 bounds an
  // inequality from above); maximising the largest of the negated rule.
  struct Case {
    int goal;
    int rowKind;
    int conType;
    double want;
  };
  const Case cases[] = {
      {0, 2, 1, -4.0},   // lower side, minimise: min(0, -4, -1.5)
      {0, 2, 4, -4.0},   // equality row starts from +inf
      {0, 3, 2, 0.0},    // upper side, minimise: max(0, -4, -1.5)
      {0, 3, 4, -1.5},   // equality row starts from -inf
      {1, 2, 4, -1.5},   // maximising: the lower side takes the largest
  };
  for (const Case &k : cases) {
    HandProblem p;
    p.sizes(2, 1);
    p.entries({{0, 0, 1.0}, {0, 1, 2.0}});
    p.g = {4.0, 3.0};
    p.x = {0.0, 1.0};
    p.xlo = {0.0, 1.0};
    p.xup = {5.0, 5.0};
    p.c = {2.0};
    p.clo = {2.0};
    p.conType = {k.conType};
    p.varElim = {1, 1};
    p.varElimKind = {3, 3};
    p.conElim = {1};
    PRE_rowAction a{0, k.rowKind};
    HandRecord r;
    r.actions({{PRE_ACTION_ROW, &a}});
    LentContext lc(p);
    lc.kc->objGoal = k.goal;
    lc.run(&r.rec);
    EXPECT_DOUBLE_EQ(p.lambda[0], k.want) << k.goal << " " << k.rowKind << " " << k.conType;
    EXPECT_LE(maxAbs(p.stationarity()), 1e-14);
    EXPECT_EQ(p.conElim[0], 1) << "marks are restored";
  }
}

TEST(Postsolve, WithoutRecordOpeningFixingsCloseStationarity) {
  HandProblem p;
  p.sizes(3, 1);
  p.entries({{0, 0, 1.0}, {0, 1, -2.0}, {0, 2, 3.0}});
  p.g = {1.0, 2.0, 3.0};
  p.lambda = {0.5, 0.0, 0.0, 0.0};
  p.varElim = {-1, 0, -1};
  LentContext lc(p);
  lc.run(nullptr);
  EXPECT_DOUBLE_EQ(p.lambda[1], -(1.0 + 0.5));
  EXPECT_DOUBLE_EQ(p.lambda[2], 0.0) << "a live variable is left alone";
  EXPECT_DOUBLE_EQ(p.lambda[3], -(3.0 + 1.5));
  EXPECT_EQ(p.varElim[0], -1);
}

TEST(Postsolve, TighteningMovesMultipliersWithoutChangingStationarity) {
  // Variable v = 0 of row 2 v - w + 0.5 u with host bounds [0, 10] and a tightened bound. Both
  // directions of the move: a non-fixed v hands its bound multiplier to the row; a fixed v
  // inside a slack row takes the row's multiplier. The kept variables' residuals stay as they
  // were; an eliminated one carries the change in the Lagrangian gradient and is closed.
  struct Case {
    double implLo, implUp;
    double xv;
    double lambdaRow, lambdaV;
    int side;
    bool rowToVar;
  };
  const Case cases[] = {
      {1.0, 1e20, 1.0, 0.0, -2.0, -1, false},  // lower side, not fixed
      {1e-20 - 1e20, 4.0, 4.0, 0.0, 3.0, 1, false},  // upper side only
      {2.0, 2.0, 2.0, 0.8, -1.5, -1, true},   // fixed, row strictly inside its bounds
  };
  for (const Case &k : cases) {
    HandProblem p;
    p.sizes(3, 1);
    p.entries({{0, 0, 2.0}, {0, 1, -1.0}, {0, 2, 0.5}});
    p.xlo = {0.0, 0.0, 0.0};
    p.xup = {10.0, 10.0, 10.0};
    p.implLo[0] = k.implLo;
    p.implUp[0] = k.implUp;
    p.x = {k.xv, 1.0, 2.0};
    p.c = {2.0 * k.xv - 1.0 + 1.0};
    p.clo = {-5.0};
    p.cup = {50.0};
    p.conType = {3};
    p.g = {0.3, -0.2, 0.1};
    p.lambda = {k.lambdaRow, k.lambdaV, 0.4, 0.0};
    // variable 2 is eliminated: its multiplier is completed at the end; 0 and 1 are kept
    p.varElim = {0, 0, -1};
    // make the kept variables stationary first
    std::vector<double> r0 = p.stationarity();
    p.lambda[1 + 1] -= r0[1];
    p.g[0] -= r0[0];
    PRE_boundTightening t{0, k.side, 0, 2.0, k.side < 0 ? k.implLo : k.implUp};
    HandRecord r;
    r.actions({{PRE_ACTION_TIGHTENING, &t}});
    LentContext lc(p);
    const double before = p.lambda[0];
    lc.run(&r.rec);
    const std::vector<double> res = p.stationarity();
    EXPECT_LE(maxAbs(res), 1e-14) << k.side << " " << k.rowToVar;
    if (k.rowToVar) {
      EXPECT_DOUBLE_EQ(p.lambda[0], 0.0);
    } else {
      EXPECT_DOUBLE_EQ(p.lambda[1], 0.0);
      EXPECT_DOUBLE_EQ(p.lambda[0], before + k.lambdaV / 2.0);
    }
  }
}

namespace {

// Solves the presolved LP of h with Clp, maps the solution to the host's variables and rows as
// the mapping of a solve would (kept items from Clp, eliminated variables at their presolved
// value or from their substitution row, removed rows without multiplier), runs postsolve and
// returns the largest stationarity residual relative to the problem's scale; -1 when Clp did
// not solve the presolved LP.
double postsolvedStationarity(PresolveHarness &h, const LpCase &lp, double *signViolation = nullptr) {
  QBX_context *kc = h.kc;
  QBX_internalProblem &p = kc->internalProblem;
  QBX_presolve *rec = kc->presolveRecord;
  const int n = kc->numVars, m = kc->numCons;
  const int ni = p.nInternal, mi = p.mInternal;
  std::vector<double> cost(n);
  for (int j = 0; j < n; ++j) cost[j] = lp.obj[j];
  std::vector<int> substituted(n, 0);
  if (rec != nullptr)
    for (int s = 0; s < rec->nSubstitutions; ++s)
      if (p.varElimKind[rec->substitutions[s].var] == 5) substituted[rec->substitutions[s].var] = 1;
  std::vector<double> fixedValue(n, 0.0);
  for (int j = 0; j < n; ++j)
    if (p.varToInternal[j] < 0 && !substituted[j]) fixedValue[j] = p.xLoPre[j];
  std::vector<double> xlo(ni), xup(ni), obj(ni, 0.0), clo(mi), cup(mi), shift(mi, 0.0);
  // objective of the internal LP: host costs (substitutions put theirs on the other variables)
  for (int j = 0; j < n; ++j) {
    const int k = p.varToInternal[j];
    if (k < 0) continue;
    xlo[k] = p.xLoBndsInternal[k];
    xup[k] = p.xUpBndsInternal[k];
    obj[k] = rec != nullptr && rec->objCoefs != nullptr ? rec->objCoefs[j] : cost[j];
  }
  for (int i = 0; i < m; ++i) {
    const int r = p.conToInternal[i];
    if (r < 0) continue;
    shift[r] += p.linRowConst[i];
    if (p.twinRow[r] >= 0) shift[p.twinRow[r]] += p.linRowConst[i];
  }
  for (int64_t e = 0; e < kc->nnzJ; ++e) {
    const int i = kc->jacIndexCons[e], j = kc->jacIndexVars[e];
    const int r = p.conToInternal[i];
    if (r < 0 || p.varToInternal[j] >= 0) continue;
    const double v = kc->jacValues[e] * fixedValue[j];
    shift[r] += v;
    if (p.twinRow[r] >= 0) shift[p.twinRow[r]] += v;
  }
  for (int r = 0; r < mi; ++r) {
    const double lo = p.cLoBndsInternal[r], up = p.cUpBndsInternal[r];
    clo[r] = std::fabs(lo) >= 1e20 ? lo : lo - shift[r];
    cup[r] = std::fabs(up) >= 1e20 ? up : up - shift[r];
  }
  std::vector<int> rows, cols;
  std::vector<double> vals;
  for (int64_t e = 0; e < p.nnzJInternal; ++e) {
    rows.push_back(p.jacIndexConsInternal[e]);
    cols.push_back(p.jacIndexVarsInternal[e]);
    vals.push_back(p.jacInternal[e]);
  }
  CoinPackedMatrix mat(true, rows.data(), cols.data(), vals.data(), (CoinBigIndex)vals.size());
  mat.setDimensions(mi, ni);
  auto clamp = [](std::vector<double> v) {
    for (double &x : v) x = x >= 1e20 ? COIN_DBL_MAX : (x <= -1e20 ? -COIN_DBL_MAX : x);
    return v;
  };
  std::vector<double> a = clamp(xlo), b = clamp(xup), c = clamp(clo), d = clamp(cup);
  ClpSimplex s;
  s.messageHandler()->setLogLevel(0);
  s.loadProblem(mat, a.data(), b.data(), obj.data(), c.data(), d.data());
  s.initialSolve();
  if (s.status() != 0) return -1.0;

  // Host point.
  double *x = kc->x;
  for (int j = 0; j < n; ++j) {
    const int k = p.varToInternal[j];
    x[j] = k >= 0 ? s.primalColumnSolution()[k] : fixedValue[j];
  }
  if (rec != nullptr)
    for (int q = rec->nSubstitutions - 1; q >= 0; --q) {
      const PRE_substitution &e = rec->substitutions[q];
      if (!substituted[e.var]) continue;
      const int kind = kc->conBoundType[e.row];
      double rhs = (kind == 2 ? kc->cUpBnds[e.row] : kc->cLoBnds[e.row]) - p.linRowConst[e.row];
      double coef = 0.0;
      for (int64_t t = kc->jacRowStart[e.row]; t < kc->jacRowStart[e.row + 1]; ++t) {
        if (kc->jacIndexVars[t] == e.var) coef += kc->jacValues[t];
        else rhs -= kc->jacValues[t] * x[kc->jacIndexVars[t]];
      }
      x[e.var] = rhs / coef;
    }
  for (int i = 0; i < m; ++i) kc->conValues[i] = p.linRowConst[i];
  for (int64_t e = 0; e < kc->nnzJ; ++e) kc->conValues[kc->jacIndexCons[e]] += kc->jacValues[e] * x[kc->jacIndexVars[e]];

  // Host multipliers as the mapping gives them: kept rows from Clp's duals (λ_c = -y, both
  // halves of a split row), kept variables from Clp's reduced costs (λ_x = -d), the rest 0.
  double *lambda = kc->lambda;
  for (int i = 0; i < m + n; ++i) lambda[i] = 0.0;
  for (int i = 0; i < m; ++i) {
    const int r = p.conToInternal[i];
    if (r < 0) continue;
    lambda[i] = -s.dualRowSolution()[r];
    if (p.twinRow[r] >= 0) lambda[i] -= s.dualRowSolution()[p.twinRow[r]];
  }
  for (int j = 0; j < n; ++j)
    if (p.varToInternal[j] >= 0) lambda[m + j] = -s.dualColumnSolution()[p.varToInternal[j]];
  EXPECT_EQ(runProtected(kc, [&] {
              allocDoubleArray(kc, &kc->objGradValues, (uint64_t)n);
              for (int j = 0; j < n; ++j) kc->objGradValues[j] = cost[j];
              postsolve(kc, rec);
              return 0;
            }),
            0);

  // Dense stationarity over every host variable.
  std::vector<double> res(n, 0.0);
  double scale = 1.0;
  for (int j = 0; j < n; ++j) {
    res[j] = cost[j] + lambda[m + j];
    scale = std::max(scale, std::fabs(cost[j]));
  }
  for (int64_t e = 0; e < kc->nnzJ; ++e) {
    res[kc->jacIndexVars[e]] += kc->jacValues[e] * lambda[kc->jacIndexCons[e]];
    scale = std::max(scale, std::fabs(kc->jacValues[e] * lambda[kc->jacIndexCons[e]]));
  }
  if (signViolation != nullptr) {
    // KKT signs: a bound multiplier is <= 0 at a lower bound, >= 0 at an upper bound and 0
    // strictly between; the same for rows (equalities free).
    double worst = 0.0;
    const double tol = 1e-7;
    auto check = [&](double v, double lo, double up, double mult) {
      const bool atLo = std::fabs(lo) < 1e20 && v - lo <= tol * (1 + std::fabs(lo));
      const bool atUp = std::fabs(up) < 1e20 && up - v <= tol * (1 + std::fabs(up));
      if (atLo && atUp) return;
      if (atLo) worst = std::max(worst, mult);
      else if (atUp) worst = std::max(worst, -mult);
      else worst = std::max(worst, std::fabs(mult));
    };
    for (int j = 0; j < n; ++j) check(x[j], kc->xLoBnds[j], kc->xUpBnds[j], lambda[m + j]);
    for (int i = 0; i < m; ++i) check(kc->conValues[i], kc->cLoBnds[i], kc->cUpBnds[i], lambda[i]);
    *signViolation = worst / scale;
  }
  return maxAbs(res) / scale;
}

}  // namespace

TEST(Postsolve, PresolvedSmallLpsCompleteStationaryMultipliers) {
  std::vector<LpCase> table;
  {
    LpCase s = lp(4, 3);  // fixed variable, singleton row, a general row
    s.xlo = {1, 0, 0, 0};
    s.xup = {1, 8, 8, 8};
    s.clo = {2, 3, -kInf};
    s.cup = {kInf, kInf, 9};
    s.A = {{0, 1, 1}, {1, 0, 1}, {1, 2, 1}, {1, 3, 2}, {2, 1, 1}, {2, 2, 1}, {2, 3, 1}};
    s.obj = {1, 2, 1, 1};
    table.push_back(s);
  }
  {
    LpCase s = lp(4, 3);  // equality doubleton and free column
    s.xlo = {0, 0, -kInf, 0};
    s.xup = {4, 20, kInf, 6};
    s.clo = {6, 2, 1};
    s.cup = {6, kInf, 1};
    s.A = {{0, 0, 1}, {0, 1, 2}, {1, 1, 1}, {1, 3, 1}, {2, 2, 1}, {2, 3, -1}};
    s.obj = {1, -1, 2, 3};
    table.push_back(s);
  }
  {
    LpCase s = lp(3, 2);  // forcing row
    s.xlo = {1, 1, 0};
    s.xup = {5, 5, 10};
    s.clo = {-kInf, 0};
    s.cup = {2, 8};
    s.A = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 2, 1}};
    s.obj = {1, 1, -1};
    table.push_back(s);
  }
  {
    LpCase s = lp(3, 2);  // ranged row split into two internal rows
    s.xup = {5, 5, 5};
    s.clo = {1, 2};
    s.cup = {6, kInf};
    s.A = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, -1}, {1, 2, 2}};
    s.obj = {1, -2, 1};
    table.push_back(s);
  }
  // Two singleton rows that pin x0 from both sides (-0.5 x0 <= -0.5 and 3 x0 <= 3), in either
  // order, with the objective pushing x0 down or up: only the row that holds x0 on the pushed
  // side may take its multiplier, with that side's sign.
  for (int order = 0; order < 2; ++order)
    for (double push : {2.0, -2.0}) {
      LpCase s = lp(2, 3);
      const int lowRow = order, upRow = 1 - order;
      s.xup = {8, 8};
      s.cup[lowRow] = -0.5;
      s.cup[upRow] = 3;
      s.clo[2] = push > 0 ? 2 : -kInf;
      s.cup[2] = push > 0 ? kInf : 2;
      s.A = {{lowRow, 0, -0.5}, {upRow, 0, 3}, {2, 0, 1}, {2, 1, 1}};
      s.obj = {push, push > 0 ? 1.0 : -1.0};
      table.push_back(s);
    }
  {
    // x2 fixed by the equality singleton 2 x2 = 6.5 at none of its own bounds, closed first by a
    // forcing row through it; the singleton row of x1 popped after that moves x2's gradient,
    // which must end on x2's row, not on a bound multiplier of x2.
    LpCase s = lp(3, 6);
    s.xlo = {-1, 0, -kInf};
    s.xup = {3, kInf, 4};
    s.clo = {-kInf, 6.5, -1.75, 0.75, -11.25, -kInf};
    s.cup = {12, 6.5, kInf, kInf, -11.25, 1};
    s.A = {{0, 0, -1}, {0, 1, 1}, {0, 2, 4}, {1, 2, 2}, {2, 1, -4}, {2, 2, 1},
           {3, 1, 4},  {3, 2, -1}, {4, 0, -4}, {4, 2, -1}, {5, 0, 1}, {5, 1, -1}};
    s.obj = {6.25, 13.75, -1.5};
    table.push_back(s);
  }
  // The equality -x0 - x1 + x2 = 0 becomes a doubleton once the forcing row x2 + x3 <= 0 has
  // fixed x2 at 0: x0 >= 0 is substituted out and moved over to x1 as x1 <= 0, so x1 (own bounds
  // [0, 5]) ends fixed at 0. The objective pushes x1 down onto its own lower bound, or up onto
  // the bound moved over from x0: only in the second case may x0 take x1's multiplier.
  for (double push : {3.0, -3.0}) {
    LpCase s = lp(4, 2);
    s.xup = {kInf, 5, kInf, kInf};
    s.clo = {0, -kInf};
    s.cup = {0, 0};
    s.A = {{0, 0, -1}, {0, 1, -1}, {0, 2, 1}, {1, 2, 1}, {1, 3, 1}};
    s.obj = {0, push, 1, 1};
    table.push_back(s);
  }
  for (size_t t = 0; t < table.size(); ++t) {
    PresolveHarness h(table[t]);
    ASSERT_EQ(h.run(), 0) << t << h.out;
    double sv = 0.0;
    const double r = postsolvedStationarity(h, table[t], &sv);
    ASSERT_GE(r, 0.0) << "Clp did not solve case " << t;
    EXPECT_LE(sv, 1e-9) << "case " << t << ": the completed multipliers are a KKT certificate";
    EXPECT_LE(r, 1e-9) << "case " << t;
  }
}

namespace {

}  // namespace

TEST(Postsolve, PresolvedNetlibModelsCompleteStationaryMultipliers) {
  const char *dir = "/work/shared/data/netlib";
  const char *models[] = {"afiro", "adlittle", "blend", "sc50a", "sc105", "share2b", "stocfor1", "kb2",
                          "boeing2", "scagr7", "recipe", "vtpbase", "israel", "brandy", "e226", "lotfi"};
  int checked = 0;
  for (const char *name : models) {
    const std::string path = std::string(dir) + "/" + name + ".mps.gz";
    LpCase s;
    if (!readMps(path, &s)) continue;
    PresolveHarness h(s);
    ASSERT_EQ(h.run(), 0) << name << h.out;
    const double r = postsolvedStationarity(h, s);
    if (r < 0) continue;  // Clp's trouble on the presolved form is not postsolve's
    EXPECT_LE(r, 1e-9) << name;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "netlib data not present";
  EXPECT_GE(checked, 8);
}
