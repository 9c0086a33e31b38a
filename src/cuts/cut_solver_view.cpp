/*
 * Presents plain arrays as a solver object that cut generators can query. Each load call frees the
 * buffers of the previous load, stores the borrowed pointers, allocates zeroed buffers and fills
 * activities, row bounds, senses and right-hand sides at once. The packed matrices are built
 * later, at the first query: the row matrix from the borrowed arrays, the column matrix from the
 * row matrix. Both stay cached until the next load, so the borrowed arrays must not change between
 * a load and that first query.
 */
#include "cuts/cut_solver_view.h"

#include <float.h>
#include <string.h>

#include <CoinError.hpp>
#include <CoinPackedMatrix.hpp>
#include <CoinPackedVector.hpp>

namespace {

// Null stays null, so copying a view that was never loaded gives one without buffers; a count of
// zero still gives a one-element block.
template <class T>
T *copyArray(const T *src, int count) {
  if (src == nullptr) return nullptr;
  T *dst = new T[count > 0 ? count : 1];
  if (count > 0) memcpy(dst, src, static_cast<size_t>(count) * sizeof(T));
  return dst;
}

}  // namespace

OsiQuembraCutSolverInterface::OsiQuembraCutSolverInterface() = default;

OsiQuembraCutSolverInterface::OsiQuembraCutSolverInterface(const OsiQuembraCutSolverInterface &o)
    : OsiSolverInterface(o),
      m_(o.m_), n_(o.n_), q_(o.q_), t_(o.t_),
      colLower_(o.colLower_), colUpper_(o.colUpper_), values_(o.values_), entryCoefs_(o.entryCoefs_),
      rowBase_(o.rowBase_), rowStatus_(o.rowStatus_), integrality_(o.integrality_), entryCols_(o.entryCols_),
      entryRows_(o.entryRows_), rowStarts_(o.rowStarts_), rowLengths_(o.rowLengths_), rowCols_(o.rowCols_),
      rowCoefs_(o.rowCoefs_), rowForm_(o.rowForm_), infinity_(o.infinity_) {
  // The caller's arrays are shared; every buffer and cached matrix is the clone's own.
  rowLower_ = copyArray(o.rowLower_, m_);
  rowUpper_ = copyArray(o.rowUpper_, m_);
  rhs_ = copyArray(o.rhs_, m_);
  range_ = copyArray(o.range_, m_);
  rowActivity_ = copyArray(o.rowActivity_, m_);
  zerosM_ = copyArray(o.zerosM_, m_);
  sense_ = copyArray(o.sense_, m_);
  colSolution_ = copyArray(o.colSolution_, n_);
  zerosN_ = copyArray(o.zerosN_, n_);
  if (o.byRow_ != nullptr) byRow_ = new CoinPackedMatrix(*o.byRow_);
  if (o.byCol_ != nullptr) byCol_ = new CoinPackedMatrix(*o.byCol_);
}

OsiQuembraCutSolverInterface::~OsiQuembraCutSolverInterface() { releaseOwned(); }

// Dropping the cached matrices forces a rebuild from the new arrays after a reload. The pointers
// become null so that the destructor or a later load can call this again.
void OsiQuembraCutSolverInterface::releaseOwned() {
  delete byRow_;
  delete byCol_;
  byRow_ = byCol_ = nullptr;
  for (double **p : {&rowLower_, &rowUpper_, &rhs_, &range_, &colSolution_, &rowActivity_, &zerosN_, &zerosM_}) {
    delete[] *p;
    *p = nullptr;
  }
  delete[] sense_;
  sense_ = nullptr;
}

// Overwrites the buffer pointers without freeing them, so releaseOwned must run first and m_ and
// n_ must be set. The zero fill matters: activities accumulate from it, and zerosN_ and zerosM_
// receive no other values.
void OsiQuembraCutSolverInterface::allocateBuffers() {
  const size_t m = static_cast<size_t>(m_ > 0 ? m_ : 1), n = static_cast<size_t>(n_ > 0 ? n_ : 1);
  rowLower_ = new double[m]();
  rowUpper_ = new double[m]();
  rhs_ = new double[m]();
  range_ = new double[m]();
  rowActivity_ = new double[m]();
  zerosM_ = new double[m]();
  sense_ = new char[m]();
  colSolution_ = new double[n]();
  zerosN_ = new double[n]();
}

// Bounds at or beyond infinity_ count as absent. Two different finite bounds give 'R' with the
// upper one as right-hand side: 2 and 5 give rhs 5 and range 3.
void OsiQuembraCutSolverInterface::senseFromBounds() {
  const double inf = infinity_;
  for (int i = 0; i < m_; ++i) {
    const double lo = rowLower_[i], up = rowUpper_[i];
    const bool noLo = lo <= -inf, noUp = up >= inf;
    range_[i] = 0.0;
    if (noLo && noUp) {
      sense_[i] = 'N';
      rhs_[i] = 0.0;
    } else if (noLo) {
      sense_[i] = 'L';
      rhs_[i] = up;
    } else if (noUp) {
      sense_[i] = 'G';
      rhs_[i] = lo;
    } else if (lo == up) {
      sense_[i] = 'E';
      rhs_[i] = up;
    } else {
      sense_[i] = 'R';
      rhs_[i] = up;
      range_[i] = up - lo;
    }
  }
}

void OsiQuembraCutSolverInterface::loadCutView(int n, int m, int q, const double *colLower, const double *colUpper,
                                               double infinity, const double *values, const int *integrality,
                                               const double *rowBase, const int *rowStatus, int t,
                                               const int *entryCols, const int *entryRows,
                                               const double *entryCoefs) {
  releaseOwned();
  n_ = n;
  m_ = m;
  q_ = q;
  t_ = t;
  colLower_ = colLower;
  colUpper_ = colUpper;
  infinity_ = infinity;
  values_ = values;
  integrality_ = integrality;
  rowBase_ = rowBase;
  rowStatus_ = rowStatus;
  entryCols_ = entryCols;
  entryRows_ = entryRows;
  entryCoefs_ = entryCoefs;
  rowForm_ = false;
  rowStarts_ = rowLengths_ = rowCols_ = nullptr;
  rowCoefs_ = nullptr;
  allocateBuffers();
  // activity(i) = sum over the entries of row i of -coefficient * value(column); entries outside
  // the columns or rows take no part.
  for (int k = 0; k < t_; ++k) {
    const int j = entryCols_[k], i = entryRows_[k];
    if (j < 0 || j >= n_ || i < 0 || i >= m_) continue;
    rowActivity_[i] -= entryCoefs_[k] * values_[j];
  }
  // The matrix holds the negated coefficients, so the bounds are shifted by the activity at the
  // loaded point. One entry with coefficient 2 at value 1.5 gives activity -3; with base 0 an
  // equality row gets both bounds -3, and a <= row with slack 0.5 gets upper bound -2.5.
  for (int i = 0; i < m_; ++i) {
    const double eps = rowActivity_[i], base = rowBase_ != nullptr ? rowBase_[i] : 0.0;
    if (i < q_) {
      rowLower_[i] = rowUpper_[i] = base + eps;
    } else {
      rowLower_[i] = -infinity_;
      // Slacks follow the n_ column values: with n_ = 4 and q_ = 2, row 3 reads values_[5]. The
      // values array thus needs n_ + m_ - q_ elements.
      rowUpper_[i] = base + values_[n_ + i - q_] + eps;
    }
  }
  if (n_ > 0 && values_ != nullptr) memcpy(colSolution_, values_, static_cast<size_t>(n_) * sizeof(double));
  senseFromBounds();
}

void OsiQuembraCutSolverInterface::loadRowArrays(int m, int n, const int *starts, const int *lengths, const int *cols,
                                                 const double *coefs, const double *colLower,
                                                 const double *colUpper, const double *rhs, const char *senses,
                                                 const double *solution, const int *integrality) {
  releaseOwned();
  // A column outside 0 .. n-1 would be read past the column arrays (the packed matrix would only
  // widen itself): refuse it as the packed-matrix routines refuse a bad index.
  for (int i = 0; i < m; ++i)
    for (int k = starts[i]; k < starts[i] + lengths[i]; ++k)
      if (cols[k] < 0 || cols[k] >= n) throw CoinError("bad index", "loadRowArrays", "OsiQuembraCutSolverInterface");
  m_ = m;
  n_ = n;
  q_ = 0;
  t_ = 0;
  colLower_ = colLower;
  colUpper_ = colUpper;
  values_ = solution;
  integrality_ = integrality;
  rowBase_ = nullptr;
  rowStatus_ = nullptr;
  entryCols_ = entryRows_ = nullptr;
  entryCoefs_ = nullptr;
  rowStarts_ = starts;
  rowLengths_ = lengths;
  rowCols_ = cols;
  rowCoefs_ = coefs;
  rowForm_ = true;
  infinity_ = DBL_MAX;
  allocateBuffers();
  // Without a solution the buffer keeps its zeros, so the activities below, which read the buffer
  // and not the argument, come out as zero.
  if (n_ > 0 && solution != nullptr) memcpy(colSolution_, solution, static_cast<size_t>(n_) * sizeof(double));
  for (int i = 0; i < m_; ++i) {
    double s = 0.0;
    for (int k = starts[i]; k < starts[i] + lengths[i]; ++k) s += coefs[k] * colSolution_[cols[k]];
    rowActivity_[i] = s;
    const double r = rhs[i];
    sense_[i] = senses[i];
    rhs_[i] = r;
    range_[i] = 0.0;
    // A letter other than 'L', 'G' or 'E', even 'R', gives a free row: its right-hand side is
    // dropped and the sense stored above becomes 'N'.
    switch (senses[i]) {
      case 'L': rowLower_[i] = -DBL_MAX; rowUpper_[i] = r; break;
      case 'G': rowLower_[i] = r; rowUpper_[i] = DBL_MAX; break;
      case 'E': rowLower_[i] = rowUpper_[i] = r; break;
      default:  // free row
        sense_[i] = 'N';
        rhs_[i] = 0.0;
        rowLower_[i] = -DBL_MAX;
        rowUpper_[i] = DBL_MAX;
        break;
    }
  }
}

// Codes follow the Osi numbering: 1 basic, 2 at upper bound, 3 at lower bound. Columns are all
// reported as basic, and so are the rows when there is no status array.
void OsiQuembraCutSolverInterface::getBasisStatus(int *cstat, int *rstat) const {
  for (int j = 0; j < n_; ++j) cstat[j] = 1;
  for (int i = 0; i < m_; ++i) {
    const int s = rowStatus_ != nullptr ? rowStatus_[i] : 0;
    rstat[i] = s == 0 ? 1 : s == -1 ? 2 : 3;
  }
}

const CoinPackedMatrix *OsiQuembraCutSolverInterface::getMatrixByRow() const {
  if (byRow_ != nullptr) return byRow_;
  CoinPackedMatrix *mat = new CoinPackedMatrix(false, 0.0, 0.0);
  try {
    // Fixing the width first keeps columns that no row uses: with n_ = 5 and entries only in
    // columns 0 to 2 the matrix still has five columns.
    mat->setDimensions(0, n_);
    if (rowForm_) {
      for (int i = 0; i < m_; ++i) {
        // The false argument turns off the vector's test for duplicate indices, so a column
        // repeated within a row is not rejected here.
        CoinPackedVector row(rowLengths_[i], rowCols_ + rowStarts_[i], rowCoefs_ + rowStarts_[i], false);
        mat->appendRow(row);
      }
    } else {
      // Rows gathered from the entries in entry order; entries outside the columns are left out.
      std::vector<std::vector<std::pair<int, double>>> rows(static_cast<size_t>(m_ > 0 ? m_ : 0));
      for (int k = 0; k < t_; ++k) {
        const int j = entryCols_[k], i = entryRows_[k];
        if (j < 0 || j >= n_ || i < 0 || i >= m_) continue;
        rows[static_cast<size_t>(i)].emplace_back(j, -entryCoefs_[k]);
      }
      std::vector<int> idx;
      std::vector<double> val;
      // Rows without entries are appended too; skipping one would shift every later row away from
      // its bounds and sense.
      for (int i = 0; i < m_; ++i) {
        idx.clear();
        val.clear();
        for (const auto &e : rows[static_cast<size_t>(i)]) {
          idx.push_back(e.first);
          val.push_back(e.second);
        }
        CoinPackedVector row(static_cast<int>(idx.size()), idx.data(), val.data(), false);
        mat->appendRow(row);
      }
    }
  } catch (...) {
    delete mat;
    throw;
  }
  byRow_ = mat;
  return byRow_;
}

const CoinPackedMatrix *OsiQuembraCutSolverInterface::getMatrixByCol() const {
  if (byCol_ != nullptr) return byCol_;
  const CoinPackedMatrix *r = getMatrixByRow();
  CoinPackedMatrix *mat = new CoinPackedMatrix();
  try {
    mat->reverseOrderedCopyOf(*r);
  } catch (...) {
    delete mat;
    throw;
  }
  byCol_ = mat;
  return byCol_;
}

CoinBigIndex OsiQuembraCutSolverInterface::getNumElements() const { return getMatrixByRow()->getNumElements(); }

// The copyData flag is ignored, so even clone(false) copies the data; the caller owns the result.
OsiSolverInterface *OsiQuembraCutSolverInterface::clone(bool) const { return new OsiQuembraCutSolverInterface(*this); }
