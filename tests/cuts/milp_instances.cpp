// Seeded small MILPs and the exhaustive enumerator over their integer points.
#include "cuts/milp_instances.h"

#include <ClpSimplex.hpp>
#include <CoinFinite.hpp>

#include <math.h>

#include <algorithm>
#include <stdexcept>

namespace qbtest {

namespace {

// splitmix64: the same stream on every platform and standard library.
class SeededStream {
 public:
  // Unsigned arithmetic wraps modulo 2^64, and the multiplier is odd, so distinct seeds give
  // distinct starting states.
  explicit SeededStream(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}
  // The state itself only advances by a fixed step; the shifts and multiplications work on a copy,
  // so a bad change to the mixing cannot shorten the state's cycle.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform integer in [lo, hi].
  int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }

 private:
  uint64_t state_;
};

// Collects rows as (column, value) lists and turns them into the instance's arrays.
class Builder {
 public:
  explicit Builder(MilpInstance &inst) : inst_(inst) {}
  // Returns the new column's index. The builders keep it to name the column in rows, so the order
  // of addVar calls fixes the column order of the instance.
  int addVar(int type, double lo, double up, double cost) {
    inst_.varType.push_back(type);
    inst_.colLower.push_back(lo);
    inst_.colUpper.push_back(up);
    inst_.obj.push_back(cost);
    return inst_.n++;
  }
  // Only stores the entries. The matrix arrays have to wait for finish(), because the width of a
  // dense row is unknown until the last addVar.
  void addRow(const std::vector<std::pair<int, double>> &entries, double lo, double up) {
    rows_.push_back(entries);
    inst_.rowLower.push_back(lo);
    inst_.rowUpper.push_back(up);
    inst_.m++;
  }
  // Call once, after the last addVar and addRow: colIndex and value are appended to without being
  // cleared, so a second call would store the entries twice.
  void finish() {
    inst_.rowStart.assign(1, 0);
    inst_.dense.assign(static_cast<size_t>(inst_.m) * inst_.n, 0.0);
    for (int i = 0; i < inst_.m; i++) {
      std::vector<std::pair<int, double>> row = rows_[i];
      // Sorting the pairs puts the columns of each CSR row in ascending order, whatever order the
      // builder listed them in.
      std::sort(row.begin(), row.end());
      for (const auto &e : row) {
        if (e.second == 0.0) continue;
        inst_.colIndex.push_back(e.first);
        inst_.value.push_back(e.second);
        inst_.dense[static_cast<size_t>(i) * inst_.n + e.first] += e.second;
      }
      inst_.rowStart.push_back(static_cast<int>(inst_.colIndex.size()));
    }
  }

 private:
  MilpInstance &inst_;
  std::vector<std::vector<std::pair<int, double>>> rows_;
};

// 0-1 knapsack with weakly correlated profits: 10 to 12 items, one capacity row (odd seeds) or
// two (even seeds).
void buildKnapsack(MilpInstance &inst, SeededStream &rng, uint64_t seed) {
  Builder b(inst);
  // Seeds 1, 2 and 3 give 11, 12 and 10 items, so the integer box has at most 2^12 = 4096 points.
  const int n = 10 + static_cast<int>(seed % 3);
  std::vector<int> w(n), w2(n);
  double total = 0, total2 = 0;
  for (int j = 0; j < n; j++) {
    w[j] = rng.between(5, 40);
    // Drawn for odd seeds too, although only even seeds use the second row, so both cases consume
    // the stream in the same way.
    w2[j] = rng.between(3, 30);
    const int p = std::max(1, w[j] + rng.between(-3, 10));
    // The instance is a minimisation, so a profit enters as a negative cost.
    b.addVar(2, 0.0, 1.0, -p);
    total += w[j];
    total2 += w2[j];
  }
  std::vector<std::pair<int, double>> row, row2;
  for (int j = 0; j < n; j++) {
    row.emplace_back(j, w[j]);
    row2.emplace_back(j, w2[j]);
  }
  // Weights are integral and the capacity is rounded down to an integer, for example a total of
  // 201 gives 100. A dynamic programme indexed by capacity needs this.
  b.addRow(row, -kMilpInf, floor(0.5 * total));
  if (seed % 2 == 0) b.addRow(row2, -kMilpInf, floor(0.45 * total2));
  b.finish();
}

// Knapsack over general integers in [0, 2..4] with a continuous overflow variable that relaxes
// the capacity at a cost (the classic mixed-integer rounding set).
void buildIntKnapsack(MilpInstance &inst, SeededStream &rng, uint64_t) {
  Builder b(inst);
  const int n = 6;
  std::vector<std::pair<int, double>> row;
  double total = 0;
  for (int j = 0; j < n; j++) {
    // Each variable takes 3 to 5 values, so the six of them span between 729 and 15625 integer
    // points.
    const int up = rng.between(2, 4);
    const int w = rng.between(4, 17);
    const int p = w + rng.between(0, 6);
    b.addVar(1, 0.0, up, -p);
    row.emplace_back(j, w);
    total += w * up;
  }
  const int s = b.addVar(0, 0.0, 10.0, rng.between(2, 4));
  row.emplace_back(s, -1.0);
  // The half makes the right-hand side fractional while the integer part of the row stays
  // integral. With a total of 200 the limit is 80.5: a load of 80 needs no overflow, and 81 needs
  // s ≥ 0.5.
  b.addRow(row, -kMilpInf, floor(0.4 * total) + 0.5);
  b.finish();
}

// Set covering: 12 columns with costs 1..10, 8 rows each covering 2 to 4 columns.
void buildSetCover(MilpInstance &inst, SeededStream &rng, uint64_t) {
  Builder b(inst);
  const int n = 12, m = 8;
  for (int j = 0; j < n; j++) b.addVar(2, 0.0, 1.0, rng.between(1, 10));
  for (int i = 0; i < m; i++) {
    const int k = rng.between(2, 4);
    std::vector<int> cols;
    // Repeated columns are rejected and drawn again, so the row gets k distinct ones. The loop can
    // finish because k is at most 4 out of 12 columns. Repeats also use up draws, which shifts the
    // later rows but stays reproducible.
    while (static_cast<int>(cols.size()) < k) {
      const int j = rng.between(0, n - 1);
      if (std::find(cols.begin(), cols.end(), j) == cols.end()) cols.push_back(j);
    }
    std::vector<std::pair<int, double>> row;
    for (int j : cols) row.emplace_back(j, 1.0);
    // Each row asks for at least one chosen column, so taking every column is feasible for any
    // draw.
    b.addRow(row, 1.0, kMilpInf);
  }
  b.finish();
}

// Fixed-charge supply: 5 facilities with opening cost and capacity (binary y_i), 3 customers with
// demand, continuous flows x_ij ≥ 0: Σ_i x_ij ≥ d_j, Σ_j x_ij − cap_i y_i ≤ 0.
void buildFixedCharge(MilpInstance &inst, SeededStream &rng, uint64_t) {
  Builder b(inst);
  const int k = 5, c = 3;
  std::vector<int> y(k), cap(k), d(c);
  int demand = 0;
  for (int j = 0; j < c; j++) demand += (d[j] = rng.between(5, 20));
  for (int i = 0; i < k; i++) {
    cap[i] = rng.between(10, 30);
    y[i] = b.addVar(2, 0.0, 1.0, rng.between(20, 60));
  }
  int capTotal = 0;
  for (int i = 0; i < k; i++) capTotal += cap[i];
  // Tops up the first facility so that opening all of them can meet the demand. With capacities
  // summing to 50 and a demand of 60, cap[0] grows by 10.
  if (capTotal < demand) cap[0] += demand - capTotal;
  std::vector<std::vector<int>> x(k, std::vector<int>(c));
  for (int i = 0; i < k; i++)
    for (int j = 0; j < c; j++) x[i][j] = b.addVar(0, 0.0, kMilpInf, rng.between(1, 8));
  for (int j = 0; j < c; j++) {
    std::vector<std::pair<int, double>> row;
    for (int i = 0; i < k; i++) row.emplace_back(x[i][j], 1.0);
    b.addRow(row, d[j], kMilpInf);
  }
  for (int i = 0; i < k; i++) {
    std::vector<std::pair<int, double>> row;
    for (int j = 0; j < c; j++) row.emplace_back(x[i][j], 1.0);
    // With y_i = 0 the row forces the facility's flows to zero, since they are nonnegative; with
    // y_i = 1 it limits their sum to cap_i.
    row.emplace_back(y[i], -cap[i]);
    b.addRow(row, -kMilpInf, 0.0);
  }
  b.finish();
}

// Capacitated lot sizing over 6 periods: production x_t ≥ 0, setup y_t, stock s_t ≥ 0,
// s_{t-1} + x_t − s_t = d_t (s_0 = 0), x_t − C_t y_t ≤ 0.
void buildLotSizing(MilpInstance &inst, SeededStream &rng, uint64_t) {
  Builder b(inst);
  const int T = 6;
  std::vector<int> d(T), x(T), y(T), s(T);
  for (int t = 0; t < T; t++) d[t] = rng.between(2, 12);
  for (int t = 0; t < T; t++) {
    x[t] = b.addVar(0, 0.0, kMilpInf, rng.between(1, 4));
    y[t] = b.addVar(2, 0.0, 1.0, rng.between(15, 45));
    s[t] = b.addVar(0, 0.0, kMilpInf, rng.between(1, 3));
  }
  for (int t = 0; t < T; t++) {
    std::vector<std::pair<int, double>> row{{x[t], 1.0}, {s[t], -1.0}};
    // Period 0 has no incoming stock, so its row holds only production and outgoing stock.
    if (t > 0) row.emplace_back(s[t - 1], 1.0);
    // Equal lower and upper bounds make the balance an equation.
    b.addRow(row, d[t], d[t]);
  }
  for (int t = 0; t < T; t++) {
    // A capacity of at least the period's demand keeps the instance feasible.
    const int cap = std::max(d[t], rng.between(8, 30));
    b.addRow({{x[t], 1.0}, {y[t], -static_cast<double>(cap)}}, -kMilpInf, 0.0);
  }
  b.finish();
}

// The threshold lies below kMilpInf, so ±1e30 counts as infinite without an exact floating-point
// comparison.
bool finiteBound(double v) { return fabs(v) < 1e29; }
// Clp has its own infinity, COIN_DBL_MAX, so the instance's 1e30 is translated before it reaches a
// model.
double clpBound(double v) { return finiteBound(v) ? v : (v > 0 ? COIN_DBL_MAX : -COIN_DBL_MAX); }

// Visits every integer point of an instance's box that satisfies the rows without continuous
// entries and has a feasible continuous completion; the LP of the completions is kept in a Clp
// model over the continuous columns.
class Enumerator {
 public:
  // Splits columns into integer and continuous, and rows by whether they touch a continuous
  // column. The order matters: contPos_ has to be complete before the rows are classified, and
  // lpRows_ before buildLp() reads it.
  explicit Enumerator(const MilpInstance &inst) : inst_(inst) {
    for (int j = 0; j < inst.n; j++) (inst.isInteger(j) ? ints_ : conts_).push_back(j);
    // integerBoxSize() returns INT64_MAX for an empty or very large box, so such instances,
    // including those with an infinite integer bound, are refused here before enumeration starts.
    if (inst.integerBoxSize() > (int64_t{1} << 22)) throw std::runtime_error("integer box too large");
    contPos_.assign(inst.n, -1);
    for (size_t k = 0; k < conts_.size(); k++) contPos_[conts_[k]] = static_cast<int>(k);
    for (int i = 0; i < inst.m; i++) {
      bool hasCont = false;
      // One continuous entry is enough to send the row to the LP. The other rows depend on the
      // integer point alone and are checked by plain summation.
      for (int p = inst.rowStart[i]; p < inst.rowStart[i + 1]; p++) hasCont |= contPos_[inst.colIndex[p]] >= 0;
      (hasCont ? lpRows_ : intRows_).push_back(i);
    }
    if (!conts_.empty()) buildLp();
  }

  // Calls visit(x) for every feasible integer point; x holds the integer values and, in its
  // continuous entries, the completion of least instance objective. Between visits, maxOver()
  // maximises a linear function over the completions of the current point.
  template <class Visit>
  void run(Visit visit) {
    // Counts through the box like an odometer, with the first integer column turning fastest. Two
    // binaries are visited as (0,0), (1,0), (0,1), (1,1).
    std::vector<double> x(inst_.n, 0.0);
    // The small shift absorbs rounding noise in a bound: a lower bound of 1.0000000001 starts at
    // 1, not 2.
    for (int j : ints_) x[j] = ceil(inst_.colLower[j] - 1e-9);
    while (true) {
      visited_++;
      // The cheap row check comes first, so the LP is solved only for points that pass it.
      // complete() also writes the continuous entries of x that visit() receives.
      if (intRowsHold(x) && complete(x)) {
        feasible_++;
        visit(x);
      }
      size_t k = 0;
      for (; k < ints_.size(); k++) {
        const int j = ints_[k];
        if (x[j] + 1.0 <= inst_.colUpper[j] + 1e-9) {
          x[j] += 1.0;
          break;
        }
        // This digit is at its top, so it returns to its lowest value and the loop carries into
        // the next one.
        x[j] = ceil(inst_.colLower[j] - 1e-9);
      }
      // A carry out of the last digit means that every point was seen. Without integer variables
      // this holds at once, after a single visit.
      if (k == ints_.size()) break;
    }
  }

  // Largest value of Σ coef·x over the continuous completions of the current point (the integer
  // part added from x); +inf when unbounded.
  double maxOver(const MilpCut &cut, const std::vector<double> &x) {
    // The row bounds in lp_ must still be those that complete() set for this same x, so the call
    // belongs inside the visit callback. Here value gathers the integer part of the cut.
    double value = 0.0;
    bool cont = false;
    for (size_t p = 0; p < cut.index.size(); p++) {
      if (contPos_[cut.index[p]] >= 0) {
        cont = cont || cut.coef[p] != 0.0;
      } else {
        value += cut.coef[p] * x[cut.index[p]];
      }
    }
    // A cut with no nonzero continuous coefficient has the same value for every completion, so no
    // LP is needed.
    if (!cont) return value;
    // Clp minimises by default, so the coefficients go in negated. Subtracting into c also adds up
    // a column that the cut lists twice.
    std::vector<double> c(conts_.size(), 0.0);
    for (size_t p = 0; p < cut.index.size(); p++)
      if (contPos_[cut.index[p]] >= 0) c[contPos_[cut.index[p]]] -= cut.coef[p];
    lp_.chgObjCoefficients(c.data());
    // Only the objective changed since complete(), so its basis is still primal feasible and the
    // primal simplex can continue from it.
    lp_.primal();
    double result;
    // The current point is known to have a feasible completion, so dual infeasibility here means
    // that the cut's left side grows without limit.
    if (lp_.isProvenDualInfeasible()) {
      result = HUGE_VAL;
    } else if (!lp_.isProvenOptimal()) {
      throw std::runtime_error("completion LP not solved");
    } else {
      // The LP minimum is the negative of the wanted maximum. For x − 3y at y = 1 with x ≤ 5,
      // value is −3 and the LP gives −5, so the result is 2.
      result = value - lp_.objectiveValue();
    }
    // Puts the instance's costs back, because complete() resets only row bounds and relies on this
    // objective for the next point.
    lp_.chgObjCoefficients(contObj_.data());
    return result;
  }

  int64_t visited() const { return visited_; }
  int64_t feasible() const { return feasible_; }

 private:
  void buildLp() {
    const int nc = static_cast<int>(conts_.size());
    std::vector<CoinBigIndex> start(1, 0);
    std::vector<int> rowIndex;
    std::vector<double> elem;
    for (int k = 0; k < nc; k++) {
      const int j = conts_[k];
      for (size_t r = 0; r < lpRows_.size(); r++) {
        // Clp takes the matrix by columns, so each column is read from the dense copy. Row numbers
        // in the LP are positions in lpRows_, not rows of the instance.
        const double a = inst_.dense[static_cast<size_t>(lpRows_[r]) * inst_.n + j];
        if (a != 0.0) {
          rowIndex.push_back(static_cast<int>(r));
          elem.push_back(a);
        }
      }
      start.push_back(static_cast<CoinBigIndex>(rowIndex.size()));
    }
    // Rows start out free; complete() sets both bounds of each one before every solve.
    std::vector<double> lo(nc), up(nc), rlo(lpRows_.size(), -COIN_DBL_MAX), rup(lpRows_.size(), COIN_DBL_MAX);
    for (int k = 0; k < nc; k++) {
      lo[k] = clpBound(inst_.colLower[conts_[k]]);
      up[k] = clpBound(inst_.colUpper[conts_[k]]);
      contObj_.push_back(inst_.obj[conts_[k]]);
    }
    lp_.messageHandler()->setLogLevel(0);
    lp_.loadProblem(nc, static_cast<int>(lpRows_.size()), start.data(), rowIndex.data(), elem.data(), lo.data(),
                    up.data(), contObj_.data(), rlo.data(), rup.data());
  }

  bool intRowsHold(const std::vector<double> &x) const {
    for (int i : intRows_) {
      double s = 0.0;
      for (int p = inst_.rowStart[i]; p < inst_.rowStart[i + 1]; p++) s += inst_.value[p] * x[inst_.colIndex[p]];
      // The tolerance grows with the row's sum: at 100 a row may be exceeded by 1e-7.
      const double tol = 1e-9 * std::max(1.0, fabs(s));
      if ((finiteBound(inst_.rowLower[i]) && s < inst_.rowLower[i] - tol) ||
          (finiteBound(inst_.rowUpper[i]) && s > inst_.rowUpper[i] + tol))
        return false;
    }
    return true;
  }

  bool complete(std::vector<double> &x) {
    if (conts_.empty()) return true;
    for (size_t r = 0; r < lpRows_.size(); r++) {
      const int i = lpRows_[r];
      double s = 0.0;
      for (int p = inst_.rowStart[i]; p < inst_.rowStart[i + 1]; p++)
        if (contPos_[inst_.colIndex[p]] < 0) s += inst_.value[p] * x[inst_.colIndex[p]];
      // The fixed integer part s moves to the bounds. For x − 5y ≤ 0 at y = 1, s is −5 and the LP
      // row becomes x ≤ 5.
      lp_.setRowLower(static_cast<int>(r), finiteBound(inst_.rowLower[i]) ? inst_.rowLower[i] - s : -COIN_DBL_MAX);
      lp_.setRowUpper(static_cast<int>(r), finiteBound(inst_.rowUpper[i]) ? inst_.rowUpper[i] - s : COIN_DBL_MAX);
    }
    // New row bounds leave reduced costs unchanged, so after an optimal solve with the same
    // objective the old basis suits the dual simplex.
    lp_.dual();
    if (lp_.isProvenPrimalInfeasible()) return false;
    if (!lp_.isProvenOptimal()) {
      // If the dual simplex ends without a verdict, the primal gets a try. Throwing after that
      // keeps an unsolved point from being counted as infeasible.
      lp_.primal();
      if (lp_.isProvenPrimalInfeasible()) return false;
      if (!lp_.isProvenOptimal()) throw std::runtime_error("completion LP not solved");
    }
    const double *sol = lp_.primalColumnSolution();
    for (size_t k = 0; k < conts_.size(); k++) x[conts_[k]] = sol[k];
    return true;
  }

  // Held by reference, so the instance must outlive the enumerator.
  const MilpInstance &inst_;
  std::vector<int> ints_, conts_, contPos_, intRows_, lpRows_;
  std::vector<double> contObj_;
  ClpSimplex lp_;
  int64_t visited_ = 0, feasible_ = 0;
};

double objectiveOf(const MilpInstance &inst, const std::vector<double> &x) {
  double f = 0.0;
  for (int j = 0; j < inst.n; j++) f += inst.obj[j] * x[j];
  return f;
}

// The instance with the cuts appended as ≤ rows.
MilpInstance withCuts(const MilpInstance &inst, const std::vector<MilpCut> &cuts) {
  MilpInstance out = inst;
  for (const MilpCut &cut : cuts) {
    out.dense.resize(out.dense.size() + out.n, 0.0);
    // Taken after the resize, which may move the storage.
    double *row = out.dense.data() + static_cast<size_t>(out.m) * out.n;
    // Repeated indices are summed in the dense row first, so the CSR entries built from it have
    // one entry per column, in ascending order.
    for (size_t p = 0; p < cut.index.size(); p++) row[cut.index[p]] += cut.coef[p];
    for (int j = 0; j < out.n; j++)
      if (row[j] != 0.0) {
        out.colIndex.push_back(j);
        out.value.push_back(row[j]);
      }
    out.rowStart.push_back(static_cast<int>(out.colIndex.size()));
    out.rowLower.push_back(-kMilpInf);
    out.rowUpper.push_back(cut.rhs);
    out.m++;
  }
  return out;
}

}  // namespace

int MilpInstance::numIntegers() const {
  int k = 0;
  for (int j = 0; j < n; j++) k += isInteger(j);
  return k;
}

int64_t MilpInstance::integerBoxSize() const {
  int64_t size = 1;
  for (int j = 0; j < n; j++) {
    if (!isInteger(j)) continue;
    const double width = floor(colUpper[j] + 1e-9) - ceil(colLower[j] - 1e-9) + 1.0;
    // The negated comparison also catches NaN. An empty range reports INT64_MAX rather than zero,
    // so a caller's size limit rejects it.
    if (!(width >= 1.0) || width > 1e6) return INT64_MAX;
    size *= static_cast<int64_t>(width);
    // Checking after each factor prevents overflow: at most 2^40 times 1e6 is about 1.1e18, which
    // fits in int64_t.
    if (size > (int64_t{1} << 40)) return INT64_MAX;
  }
  return size;
}

MilpInstance makeMilpInstance(const std::string &family, uint64_t seed) {
  MilpInstance inst;
  inst.family = family;
  inst.name = family + "-" + std::to_string(seed);
  // Each family draws from its own stream, so adding a family changes no other instance.
  uint64_t salt = 0;
  for (char ch : family) salt = salt * 131 + static_cast<unsigned char>(ch);
  // The shift leaves the low 20 bits to the seed, so within a family seeds below 2^20 stay
  // distinct.
  SeededStream rng(seed ^ (salt << 20));
  if (family == "knapsack") {
    buildKnapsack(inst, rng, seed);
  } else if (family == "intknapsack") {
    buildIntKnapsack(inst, rng, seed);
  } else if (family == "setcover") {
    buildSetCover(inst, rng, seed);
  } else if (family == "fixedcharge") {
    buildFixedCharge(inst, rng, seed);
  } else if (family == "lotsizing") {
    buildLotSizing(inst, rng, seed);
  } else {
    throw std::invalid_argument("unknown MILP family " + family);
  }
  return inst;
}

const std::vector<MilpInstance> &milpInstances() {
  // Built on the first call and kept until the program ends, so references into the table stay
  // valid. Five families with five seeds give 25 instances.
  static const std::vector<MilpInstance> table = [] {
    std::vector<MilpInstance> t;
    for (const char *family : {"knapsack", "setcover", "fixedcharge", "lotsizing", "intknapsack"})
      for (uint64_t seed = 1; seed <= 5; seed++) t.push_back(makeMilpInstance(family, seed));
    return t;
  }();
  return table;
}

MilpOptimum bruteForceOptimum(const MilpInstance &inst, const std::vector<MilpCut> &cuts) {
  // Must be declared before the enumerator, which keeps a reference to it.
  const MilpInstance work = cuts.empty() ? inst : withCuts(inst, cuts);
  Enumerator e(work);
  MilpOptimum best;
  e.run([&](const std::vector<double> &x) {
    const double f = objectiveOf(work, x);
    // x carries the cheapest completion, so f is the best value for this integer point. The margin
    // makes ties keep the point visited first.
    if (!best.feasible || f < best.objective - 1e-9) {
      best.feasible = true;
      best.objective = f;
      best.x = x;
    }
  });
  best.integerPoints = e.visited();
  best.feasiblePoints = e.feasible();
  return best;
}

std::vector<CutCheck> checkCutsValidity(const MilpInstance &inst, const std::vector<MilpCut> &cuts, double tol) {
  std::vector<CutCheck> out(cuts.size());
  Enumerator e(inst);
  e.run([&](const std::vector<double> &x) {
    for (size_t c = 0; c < cuts.size(); c++) {
      const double v = e.maxOver(cuts[c], x) - cuts[c].rhs;
      // Starting from −1e300, the first feasible point always replaces the initial value. With no
      // feasible point the witness stays empty and the cut counts as valid.
      if (v > out[c].worstViolation) {
        out[c].worstViolation = v;
        out[c].witness = x;
      }
    }
  });
  for (size_t c = 0; c < cuts.size(); c++) {
    // The tolerance is relative to the size of the cut's terms.
    double scale = std::max(1.0, fabs(cuts[c].rhs));
    for (double a : cuts[c].coef) scale = std::max(scale, fabs(a));
    // With tol 1e-6 and a right-hand side of 100, a violation up to 1e-4 passes. An infinite
    // violation fails at any finite scale.
    out[c].valid = !(out[c].worstViolation > tol * scale);
  }
  return out;
}

CutCheck checkCutValidity(const MilpInstance &inst, const MilpCut &cut, double tol) {
  return checkCutsValidity(inst, {cut}, tol)[0];
}

LpSolution solveLpRelaxation(const MilpInstance &inst, const std::vector<MilpCut> &cuts) {
  const MilpInstance work = cuts.empty() ? inst : withCuts(inst, cuts);
  std::vector<CoinBigIndex> start(1, 0);
  std::vector<int> rowIndex;
  std::vector<double> elem;
  for (int j = 0; j < work.n; j++) {
    for (int i = 0; i < work.m; i++) {
      const double a = work.dense[static_cast<size_t>(i) * work.n + j];
      if (a != 0.0) {
        rowIndex.push_back(i);
        elem.push_back(a);
      }
    }
    start.push_back(static_cast<CoinBigIndex>(rowIndex.size()));
  }
  std::vector<double> lo(work.n), up(work.n), rlo(work.m), rup(work.m);
  for (int j = 0; j < work.n; j++) {
    lo[j] = clpBound(work.colLower[j]);
    up[j] = clpBound(work.colUpper[j]);
  }
  for (int i = 0; i < work.m; i++) {
    rlo[i] = clpBound(work.rowLower[i]);
    rup[i] = clpBound(work.rowUpper[i]);
  }
  ClpSimplex lp;
  lp.messageHandler()->setLogLevel(0);
  lp.loadProblem(work.n, work.m, start.data(), rowIndex.data(), elem.data(), lo.data(), up.data(), work.obj.data(),
                 rlo.data(), rup.data());
  lp.dual();
  LpSolution out;
  out.optimal = lp.isProvenOptimal();
  // Without a proven optimum, objective stays 0 and x stays empty, so callers have to check
  // optimal first.
  if (out.optimal) {
    out.objective = lp.objectiveValue();
    out.x.assign(lp.primalColumnSolution(), lp.primalColumnSolution() + work.n);
  }
  return out;
}

double maxRowViolation(const MilpInstance &inst, const std::vector<double> &x) {
  double worst = 0.0;
  for (int i = 0; i < inst.m; i++) {
    double s = 0.0;
    for (int p = inst.rowStart[i]; p < inst.rowStart[i + 1]; p++) s += inst.value[p] * x[inst.colIndex[p]];
    // Violations are absolute, not scaled by row size, and the result is 0 when all rows and
    // bounds hold.
    if (finiteBound(inst.rowLower[i])) worst = std::max(worst, inst.rowLower[i] - s);
    if (finiteBound(inst.rowUpper[i])) worst = std::max(worst, s - inst.rowUpper[i]);
  }
  for (int j = 0; j < inst.n; j++) {
    if (finiteBound(inst.colLower[j])) worst = std::max(worst, inst.colLower[j] - x[j]);
    if (finiteBound(inst.colUpper[j])) worst = std::max(worst, x[j] - inst.colUpper[j]);
  }
  return worst;
}

bool integral(const MilpInstance &inst, const std::vector<double> &x, double tol) {
  for (int j = 0; j < inst.n; j++)
    if (inst.isInteger(j) && fabs(x[j] - nearbyint(x[j])) > tol) return false;
  return true;
}

double gapClosed(double lpBound, double boundWithCuts, double ipOptimum) {
  const double gap = ipOptimum - lpBound;
  // Avoids dividing by a vanishing gap. Otherwise bounds of 9 and 11 with an optimum of 13 give
  // 2/4 = 0.5.
  if (fabs(gap) <= 1e-9 * std::max(1.0, fabs(ipOptimum))) return 1.0;
  return (boundWithCuts - lpBound) / gap;
}

}  // namespace qbtest
