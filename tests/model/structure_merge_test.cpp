// The merge of the entry lists against a naive dense accumulation on random models: linear
// terms with repeated pairs, quadratic terms of objective and constraints (diagonal, repeated,
// zero and linear-in-disguise entries) and two host callbacks with their own patterns. Every
// merged structure, every position handed back and every kernel is checked against dense
// matrices built from the same terms, before and after changes of linear terms after a solve.
#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "structs_fixture.h"

namespace {

struct LinTerm {
  int c, v;
  double a;
};
struct QuadTerm {
  int owner, i, j;  // owner -1: objective
  double q;
};

struct Sizes {
  int m, n, lin, objLin, quadObj, quadCon, cbJac, cbHess;
  unsigned seed;
};

// The model as the host described it, kept in plain lists for the dense oracle.
struct Oracle {
  int m = 0, n = 0;
  std::vector<LinTerm> oldCon, newCon;  // constraint terms at the last solve, and added since
  std::vector<std::pair<int, double>> oldObj, newObj;
  std::vector<QuadTerm> quad;
  std::vector<Pairs> cbJac, cbHess;
  std::vector<std::vector<int>> cbObj;

  std::vector<LinTerm> conTerms() const {
    std::vector<LinTerm> all = oldCon;
    all.insert(all.end(), newCon.begin(), newCon.end());
    return all;
  }
  std::vector<std::pair<int, double>> objTerms() const {
    auto all = oldObj;
    all.insert(all.end(), newObj.begin(), newObj.end());
    return all;
  }
  // Pattern of the Jacobian: linear pairs, variables of each constraint's quadratic terms,
  // callback pairs.
  std::set<std::pair<int, int>> jacPattern() const {
    std::set<std::pair<int, int>> s;
    for (const LinTerm &t : conTerms()) s.insert({t.c, t.v});
    for (const QuadTerm &t : quad)
      if (t.owner >= 0) s.insert({t.owner, t.i}), s.insert({t.owner, t.j});
    for (const Pairs &p : cbJac) s.insert(p.begin(), p.end());
    return s;
  }
  std::set<std::pair<int, int>> hessPattern() const {
    std::set<std::pair<int, int>> s;
    for (const QuadTerm &t : quad) s.insert({std::min(t.i, t.j), std::max(t.i, t.j)});
    for (const Pairs &p : cbHess)
      for (const auto &e : p) s.insert({std::min(e.first, e.second), std::max(e.first, e.second)});
    return s;
  }
  // Dense Jacobian of the linear and quadratic parts at x.
  std::vector<double> jacobian(const std::vector<double> &x) const {
    std::vector<double> J(static_cast<size_t>(m) * n, 0.0);
    for (const LinTerm &t : conTerms()) J[t.c * n + t.v] += t.a;
    for (const QuadTerm &t : quad) {
      if (t.owner < 0) continue;
      J[t.owner * n + t.i] += t.q * x[t.j];
      J[t.owner * n + t.j] += t.q * x[t.i];
    }
    return J;
  }
  std::vector<double> gradient(const std::vector<double> &x) const {
    std::vector<double> g(n, 0.0);
    for (const auto &t : objTerms()) g[t.first] += t.second;
    for (const QuadTerm &t : quad) {
      if (t.owner >= 0) continue;
      g[t.i] += t.q * x[t.j];
      g[t.j] += t.q * x[t.i];
    }
    return g;
  }
  // Objective and constraint values of the linear and quadratic parts at x.
  std::pair<double, std::vector<double>> values(const std::vector<double> &x) const {
    double f = 0.0;
    std::vector<double> c(m, 0.0);
    for (const auto &t : objTerms()) f += t.second * x[t.first];
    for (const LinTerm &t : conTerms()) c[t.c] += t.a * x[t.v];
    for (const QuadTerm &t : quad) (t.owner < 0 ? f : c[t.owner]) += t.q * x[t.i] * x[t.j];
    return {f, c};
  }
  // Dense upper-triangle Hessian of the Lagrangian's quadratic part: objective factor 1,
  // constraint r weighted by lambda[r].
  std::vector<double> hessian(const std::vector<double> &lambda) const {
    std::vector<double> H(static_cast<size_t>(n) * n, 0.0);
    for (const QuadTerm &t : quad) {
      double w = t.owner < 0 ? 1.0 : lambda[t.owner];
      int r = std::min(t.i, t.j), c = std::max(t.i, t.j);
      H[r * n + c] += w * (t.i == t.j ? 2.0 * t.q : t.q);
    }
    return H;
  }
};

void PrintTo(const Sizes &s, std::ostream *os) {
  *os << "m=" << s.m << " n=" << s.n << " lin=" << s.lin << " quadObj=" << s.quadObj << " quadCon=" << s.quadCon
      << " cbJac=" << s.cbJac << " cbHess=" << s.cbHess;
}

double near(double a, double b) { return std::fabs(a - b) <= 1e-11 * (1.0 + std::fabs(a) + std::fabs(b)); }

class StructureMergeTest : public ModelTest, public ::testing::WithParamInterface<Sizes> {
 protected:
  Oracle o;
  std::mt19937 rng;
  std::vector<QB_callback *> cbs;

  double coef() {
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    return std::round(u(rng) * 8.0) / 8.0;  // sometimes exactly 0
  }
  int pick(int k) { return std::uniform_int_distribution<int>(0, k - 1)(rng); }

  void build(const Sizes &s) {
    rng.seed(s.seed);
    o.m = s.m;
    o.n = s.n;
    ASSERT_EQ(QB_add_vars(kc, s.n, nullptr), 0);
    ASSERT_EQ(QB_add_cons(kc, s.m, nullptr), 0);
    // Constraint terms in a few calls, pairs drawn from a narrow band so that they repeat.
    for (int call = 0; call < 3; ++call) {
      std::vector<int> ic, iv;
      std::vector<double> a;
      for (int k = 0; k < s.lin / 3; ++k) {
        int c = pick(s.m);
        ic.push_back(c);
        iv.push_back((c + pick(3)) % s.n);
        a.push_back(coef());
      }
      ASSERT_EQ(QB_add_con_linear_struct(kc, static_cast<int64_t>(ic.size()), ic.data(), iv.data(), a.data()), 0);
      for (size_t k = 0; k < ic.size(); ++k)
        if (a[k] != 0.0) o.oldCon.push_back({ic[k], iv[k], a[k]});
    }
    for (int k = 0; k < s.objLin; ++k) {
      int v = pick(s.n);
      double a = coef();
      ASSERT_EQ(QB_add_obj_linear_term(kc, v, a), 0);
      o.oldObj.push_back({v, a});
    }
    // Quadratic terms; second variable -1 now and then (a linear term).
    std::vector<int> qi, qj, qc;
    std::vector<double> qa;
    for (int k = 0; k < s.quadObj; ++k) {
      qi.push_back(pick(s.n));
      qj.push_back(k % 7 == 3 ? -1 : (k % 3 == 0 ? qi.back() : pick(s.n)));
      qa.push_back(coef());
    }
    ASSERT_EQ(QB_add_obj_quadratic_struct(kc, static_cast<int64_t>(qi.size()), qi.data(), qj.data(), qa.data()), 0);
    for (size_t k = 0; k < qi.size(); ++k) {
      if (qj[k] < 0)
        o.oldObj.push_back({qi[k], qa[k]});
      else
        o.quad.push_back({-1, qi[k], qj[k], qa[k]});
    }
    qi.clear(), qj.clear(), qa.clear();
    for (int k = 0; k < s.quadCon; ++k) {
      qc.push_back(pick(s.m));
      qi.push_back(pick(s.n));
      qj.push_back(k % 9 == 4 ? -1 : (k % 4 == 0 ? qi.back() : (qi.back() + 1 + pick(2)) % s.n));
      qa.push_back(coef());
    }
    ASSERT_EQ(QB_add_con_quadratic_struct(kc, static_cast<int64_t>(qc.size()), qc.data(), qi.data(), qj.data(),
                                          qa.data()),
              0);
    for (size_t k = 0; k < qc.size(); ++k) {
      if (qa[k] == 0.0) continue;
      if (qj[k] < 0)
        o.oldCon.push_back({qc[k], qi[k], qa[k]});
      else
        o.quad.push_back({qc[k], qi[k], qj[k], qa[k]});
    }
    // Two callbacks, the second sharing pairs with the linear and quadratic terms.
    for (int c = 0; c < 2; ++c) {
      Pairs jac, hess;
      std::vector<int> obj;
      for (int k = 0; k < s.cbJac; ++k) jac.push_back({pick(s.m), pick(s.n)});
      for (int k = 0; k < s.cbHess; ++k) hess.push_back({pick(s.n), pick(s.n)});
      for (int k = 0; k < 3 && s.n > 0; ++k) obj.push_back(pick(s.n));
      cbs.push_back(addPatternCallback(kc, jac, hess, obj));
      ASSERT_NE(cbs.back(), nullptr);
      o.cbJac.push_back(jac);
      o.cbHess.push_back(hess);
      o.cbObj.push_back(obj);
    }
  }

  std::vector<double> randomVector(int k) {
    std::vector<double> v(k);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    for (double &e : v) e = u(rng);
    return v;
  }

  // Merged Jacobian pattern, row starts, and values at x (callback elements get their own
  // values at their positions) against the dense oracle.
  void checkJacobian() {
    const int m = o.m, n = o.n;
    auto pattern = o.jacPattern();
    ASSERT_EQ(kc->nnzJ, static_cast<int64_t>(pattern.size()));
    int64_t e = 0;
    for (const auto &p : pattern) {
      ASSERT_EQ(kc->jacIndexCons[e], p.first) << e;
      ASSERT_EQ(kc->jacIndexVars[e], p.second) << e;
      ++e;
    }
    ASSERT_EQ(kc->jacRowStart[0], 0);
    for (int c = 0; c < m; ++c) ASSERT_EQ(kc->jacRowStart[c + 1] - kc->jacRowStart[c], kc->jacRowCount[c]);
    ASSERT_EQ(kc->jacRowStart[m], kc->nnzJ);

    std::vector<double> x = randomVector(n);
    std::vector<double> J = o.jacobian(x);
    std::vector<double> g(n, 0.0), jac(static_cast<size_t>(kc->nnzJ), 0.0);
    for (size_t c = 0; c < cbs.size(); ++c) {
      for (size_t i = 0; i < o.cbJac[c].size(); ++i) {
        double d = 0.25 * static_cast<double>(i + 1) + static_cast<double>(c);
        jac[cbs[c]->jacMergedPos[i]] += d;
        J[o.cbJac[c][i].first * n + o.cbJac[c][i].second] += d;
      }
    }
    QB_model *model = kc->model;
    evalLinearGA(model->linearStruct, x.data(), g.data(), jac.data());
    ASSERT_EQ(evalQuadraticGA(kc, model->quadraticStruct, x.data(), g.data(), jac.data()), 0);
    for (int64_t k = 0; k < kc->nnzJ; ++k) {
      double want = J[kc->jacIndexCons[k] * n + kc->jacIndexVars[k]];
      EXPECT_TRUE(near(jac[k], want)) << "entry " << k << ": " << jac[k] << " vs " << want;
    }
    std::vector<double> gw = o.gradient(x);
    for (int j = 0; j < n; ++j) EXPECT_TRUE(near(g[j], gw[j])) << "gradient " << j;

    double f = 0.0;
    std::vector<double> cv(m, 0.0);
    evalLinearFC(model->linearStruct, x.data(), &f, cv.data());
    evalQuadraticFC(model->quadraticStruct, x.data(), &f, cv.data());
    auto want = o.values(x);
    EXPECT_TRUE(near(f, want.first));
    for (int c = 0; c < m; ++c) EXPECT_TRUE(near(cv[c], want.second[c])) << "constraint " << c;

    // Objective-gradient structure: the linear coefficients and the pattern.
    std::set<int> objPattern;
    std::vector<double> lin(n, 0.0);
    for (const auto &t : o.objTerms()) objPattern.insert(t.first), lin[t.first] += t.second;
    for (const QuadTerm &t : o.quad)
      if (t.owner < 0) objPattern.insert(t.i), objPattern.insert(t.j);
    for (const auto &v : o.cbObj) objPattern.insert(v.begin(), v.end());
    EXPECT_EQ(model->objGradNnz, static_cast<int>(objPattern.size()));
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(model->objGradVarMask[j], objPattern.count(j) ? 1 : 0) << j;
      EXPECT_TRUE(near(kc->objGradValues[j], lin[j])) << j;
    }
  }

  void checkHessian() {
    const int m = o.m, n = o.n;
    auto pattern = o.hessPattern();
    ASSERT_EQ(kc->nnzH, static_cast<int64_t>(pattern.size()));
    int64_t e = 0;
    for (const auto &p : pattern) {
      ASSERT_EQ(kc->hessIndexRows[e], p.first);
      ASSERT_EQ(kc->hessIndexCols[e], p.second);
      ++e;
    }
    std::vector<double> lambda = randomVector(m);
    std::vector<double> H = o.hessian(lambda);
    std::vector<double> hv(static_cast<size_t>(kc->nnzH), 0.0);
    for (size_t c = 0; c < cbs.size(); ++c) {
      for (size_t i = 0; i < o.cbHess[c].size(); ++i) {
        double d = 0.5 * static_cast<double>(i + 1) - static_cast<double>(c);
        hv[cbs[c]->hessPos[i]] += d;
        auto p = o.cbHess[c][i];
        H[std::min(p.first, p.second) * n + std::max(p.first, p.second)] += d;
      }
    }
    QB_quadratic_struct *qs = kc->model->quadraticStruct;
    ASSERT_EQ(evalQuadraticH(kc, qs, QBX_EVALH, nullptr, lambda.data(), 1.0, nullptr, hv.data(), nullptr), 0);
    for (int64_t k = 0; k < kc->nnzH; ++k)
      EXPECT_TRUE(near(hv[k], H[kc->hessIndexRows[k] * n + kc->hessIndexCols[k]])) << "hessian entry " << k;
    checkProducts(lambda);
  }

  // Hessian-vector products of the quadratic part against the dense symmetric matrix.
  void checkProducts(const std::vector<double> &lambda) {
    const int n = o.n;
    std::vector<double> H = o.hessian(lambda), v = randomVector(n), hv(n, 0.0), want(n, 0.0);
    for (int r = 0; r < n; ++r)
      for (int c = r; c < n; ++c) {
        want[r] += H[r * n + c] * v[c];
        if (c != r) want[c] += H[r * n + c] * v[r];
      }
    ASSERT_EQ(evalQuadraticH(kc, kc->model->quadraticStruct, QBX_EVALHV, nullptr, lambda.data(), 1.0, v.data(),
                             nullptr, hv.data()),
              0);
    for (int j = 0; j < n; ++j) EXPECT_TRUE(near(hv[j], want[j])) << "product " << j;
  }
};

TEST_P(StructureMergeTest, MergedStructuresMatchDenseAccumulation) {
  build(GetParam());
  ASSERT_EQ(mergeAsSolve(kc, 1), 0);
  checkJacobian();
  checkHessian();
}

TEST_P(StructureMergeTest, QuasiNewtonLeavesNoHessianButTheKernelsStillWork) {
  build(GetParam());
  ASSERT_EQ(mergeAsSolve(kc, 2), 0);
  EXPECT_EQ(kc->nnzH, 0);
  checkJacobian();
  checkProducts(randomVector(o.m));
}

// Changes after a solve: deletions of pairs (repeated ones included, and pairs that do not
// exist), changes (deletion plus new term), additions, objective deletions; the rebuilt
// Jacobian must again agree with the oracle, with the callbacks' values at their new places,
// and the Hessian merged at the first solve must still agree too.
TEST_P(StructureMergeTest, RebuildAfterLinearChangesKeepsEveryPositionRight) {
  build(GetParam());
  ASSERT_EQ(mergeAsSolve(kc, 1), 0);
  const Sizes s = GetParam();
  for (int round = 0; round < 2; ++round) {
    std::set<std::pair<int, int>> deleted;
    std::set<int> objDeleted;
    std::vector<LinTerm> added;
    std::vector<std::pair<int, double>> objAdded;
    for (int k = 0; k < 4 && !o.oldCon.empty(); ++k) {
      LinTerm t = o.oldCon[pick(static_cast<int>(o.oldCon.size()))];
      ASSERT_EQ(QB_del_con_linear_term(kc, t.c, t.v), 0);
      deleted.insert({t.c, t.v});
    }
    {
      int c = pick(s.m), v = pick(s.n);  // may match nothing
      ASSERT_EQ(QB_del_con_linear_term(kc, c, v), 0);
      deleted.insert({c, v});
    }
    for (int k = 0; k < 5; ++k) {
      int c = pick(s.m), v = pick(s.n);
      double a = coef();
      ASSERT_EQ(QB_chg_con_linear_term(kc, c, v, a), 0);
      deleted.insert({c, v});
      if (a != 0.0) added.push_back({c, v, a});
    }
    for (int k = 0; k < 3; ++k) {
      int c = pick(s.m), v = pick(s.n);
      double a = coef();
      ASSERT_EQ(QB_add_con_linear_term(kc, c, v, a), 0);
      if (a != 0.0) added.push_back({c, v, a});
    }
    if (!o.oldObj.empty()) {
      int v = o.oldObj[pick(static_cast<int>(o.oldObj.size()))].first;
      ASSERT_EQ(QB_del_obj_linear_term(kc, v), 0);
      objDeleted.insert(v);
    }
    int v = pick(s.n);
    ASSERT_EQ(QB_chg_obj_linear_term(kc, v, 1.5), 0);
    objDeleted.insert(v);
    objAdded.push_back({v, 1.5});
    EXPECT_EQ(kc->solvedState, 1);

    std::vector<LinTerm> kept;
    for (const LinTerm &t : o.oldCon)
      if (!deleted.count({t.c, t.v})) kept.push_back(t);
    o.oldCon = kept;
    o.newCon = added;
    std::vector<std::pair<int, double>> keptObj;
    for (const auto &t : o.oldObj)
      if (!objDeleted.count(t.first)) keptObj.push_back(t);
    o.oldObj = keptObj;
    o.newObj = objAdded;

    ASSERT_EQ(mergeAsSolve(kc, 1), 0);
    checkJacobian();
    // The Hessian is merged once; its quadratic terms and the callbacks' positions must stay
    // right through the Jacobian's rebuilds.
    checkHessian();
    // The next round's "terms of the last solve" are all of them.
    o.oldCon = o.conTerms();
    o.newCon.clear();
    o.oldObj = o.objTerms();
    o.newObj.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(RandomModels, StructureMergeTest,
                         ::testing::Values(Sizes{1, 1, 3, 1, 2, 2, 1, 1, 11u},   //
                                           Sizes{3, 4, 30, 5, 8, 10, 6, 4, 12u},  //
                                           Sizes{7, 5, 90, 9, 20, 25, 12, 10, 13u},
                                           Sizes{20, 30, 300, 20, 60, 80, 40, 30, 14u},
                                           Sizes{50, 8, 600, 10, 40, 150, 100, 20, 15u},
                                           Sizes{4, 60, 240, 40, 100, 60, 10, 50, 16u}));

// Least-squares models: residual terms with repeated pairs and a callback's residual pattern.
TEST_F(ModelTest, ResidualJacobianMatchesDenseAccumulation) {
  const int n = 6, r = 5;
  std::mt19937 rng(7);
  ASSERT_EQ(QB_add_vars(kc, n, nullptr), 0);
  ASSERT_EQ(QB_add_rsds(kc, r, nullptr), 0);
  std::vector<int> ir, iv;
  std::vector<double> a;
  for (int k = 0; k < 40; ++k) {
    ir.push_back(static_cast<int>(rng() % r));
    iv.push_back(static_cast<int>(rng() % 3));
    a.push_back(static_cast<double>(static_cast<int>(rng() % 9) - 4));
  }
  ASSERT_EQ(QB_add_rsd_linear_struct(kc, 40, ir.data(), iv.data(), a.data()), 0);
  Pairs cbPairs = {{0, 1}, {4, 5}, {2, 0}, {4, 5}, {3, 3}};
  QB_callback *cb = addPatternCallback(kc, {}, {}, {}, cbPairs);
  ASSERT_NE(cb, nullptr);
  kc->isLeastSquares = 1;
  ASSERT_EQ(mergeAsSolve(kc, 7), 0);

  std::set<std::pair<int, int>> pattern(cbPairs.begin(), cbPairs.end());
  std::vector<double> dense(r * n, 0.0), x(n), res(r, 0.0);
  for (int k = 0; k < 40; ++k) pattern.insert({ir[k], iv[k]}), dense[ir[k] * n + iv[k]] += a[k];
  for (size_t i = 0; i < cbPairs.size(); ++i) dense[cbPairs[i].first * n + cbPairs[i].second] += 10.0 * (i + 1);
  const GN_hessian &gn = kc->gnHessian;
  ASSERT_EQ(gn.rsdJacTotalNnz, static_cast<int64_t>(pattern.size()));
  int64_t e = 0;
  for (const auto &p : pattern) {
    EXPECT_EQ(gn.rsdJacRows[e], p.first);
    EXPECT_EQ(gn.rsdJacCols[e], p.second);
    EXPECT_EQ(gn.rsdJacValues[e], 1.0);
    ++e;
  }
  std::vector<double> vals(static_cast<size_t>(gn.rsdJacTotalNnz), 0.0);
  for (size_t i = 0; i < cbPairs.size(); ++i) vals[cb->rsdJacPos[i]] += 10.0 * (i + 1);
  evalLinearRsdJac(kc->model->linearStruct, nullptr, vals.data());
  for (e = 0; e < gn.rsdJacTotalNnz; ++e) EXPECT_DOUBLE_EQ(vals[e], dense[gn.rsdJacRows[e] * n + gn.rsdJacCols[e]]);
  for (int j = 0; j < n; ++j) x[j] = 0.5 * j - 1.0;
  evalLinearRsd(kc->model->linearStruct, x.data(), res.data());
  for (int i = 0; i < r; ++i) {
    double want = 0.0;
    for (int k = 0; k < 40; ++k)
      if (ir[k] == i) want += a[k] * x[iv[k]];
    EXPECT_NEAR(res[i], want, 1e-12);
  }
}

}  // namespace
