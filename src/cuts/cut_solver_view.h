// A read-only solver view over plain arrays: an OsiSolverInterface that answers the queries a
// Cgl cut generator makes (rows, senses, right-hand sides, matrices by row and by column,
// solution, row activities, bounds, integrality, infinity) from arrays the caller loads, with no
// solver behind it. Every procedure (solve, setters, cut application) does nothing.
//
// Two ways to load it:
// - loadCutView: column values, row base values and (row, column, value) entries, where rows
//   0 .. q-1 are equalities and rows q .. m-1 are <= rows whose slack is one extra value each;
// - loadRowArrays: the row lists of the cut glue (starts, lengths, columns, coefficients, senses,
//   right-hand sides) with a column solution and integrality flags.
// The caller's arrays must outlive the view. Everything the view computes lives in buffers it
// owns; a clone owns its own copies, so the two can be destroyed in any order.
#pragma once

#include <OsiSolverInterface.hpp>

class CoinPackedMatrix;

class OsiQuembraCutSolverInterface : virtual public OsiSolverInterface {
 public:
  OsiQuembraCutSolverInterface();
  OsiQuembraCutSolverInterface(const OsiQuembraCutSolverInterface &other);
  OsiQuembraCutSolverInterface &operator=(const OsiQuembraCutSolverInterface &) = delete;
  ~OsiQuembraCutSolverInterface() override;

  void loadCutView(int n, int m, int q, const double *colLower, const double *colUpper, double infinity,
                   const double *values, const int *integrality, const double *rowBase, const int *rowStatus, int t,
                   const int *entryCols, const int *entryRows, const double *entryCoefs);
  // Rows i = 0 .. m-1 hold entries starts[i] .. starts[i]+lengths[i]-1; senses 'L', 'G', 'E' or
  // 'N'. The infinity is the largest finite double. Column indices must lie in 0 .. n-1.
  void loadRowArrays(int m, int n, const int *starts, const int *lengths, const int *cols, const double *coefs,
                     const double *colLower, const double *colUpper, const double *rhs, const char *senses,
                     const double *solution, const int *integrality);

  // Queries answered from the arrays.
  int getNumCols() const override { return n_; }
  int getNumRows() const override { return m_; }
  const double *getColLower() const override { return colLower_; }
  const double *getColUpper() const override { return colUpper_; }
  bool basisIsAvailable() const override { return rowStatus_ != nullptr; }
  void getBasisStatus(int *cstat, int *rstat) const override;
  bool isInteger(int j) const override { return integrality_ != nullptr && j >= 0 && j < n_ && integrality_[j] != 0; }
  bool isContinuous(int j) const override { return !isInteger(j); }
  const double *getRowLower() const override { return rowLower_; }
  const double *getRowUpper() const override { return rowUpper_; }
  const CoinPackedMatrix *getMatrixByRow() const override;
  const CoinPackedMatrix *getMatrixByCol() const override;
  const double *getRowActivity() const override { return rowActivity_; }
  const double *getRightHandSide() const override { return rhs_; }
  const double *getColSolution() const override { return colSolution_; }
  const char *getRowSense() const override { return sense_; }
  const double *getRowRange() const override { return range_; }
  CoinBigIndex getNumElements() const override;
  double getInfinity() const override { return infinity_; }
  const double *getObjCoefficients() const override { return zerosN_; }
  double getObjSense() const override { return 1.0; }
  const double *getRowPrice() const override { return zerosM_; }
  const double *getReducedCost() const override { return zerosN_; }
  double getObjValue() const override { return 0.0; }
  int getIterationCount() const override { return 0; }
  bool isAbandoned() const override { return false; }
  bool isProvenOptimal() const override { return false; }
  bool isProvenPrimalInfeasible() const override { return false; }
  bool isProvenDualInfeasible() const override { return false; }
  bool isIterationLimitReached() const override { return false; }
  std::vector<double *> getDualRays(int, bool = false) const override { return {}; }
  std::vector<double *> getPrimalRays(int) const override { return {}; }

  void reset() override {}
  OsiSolverInterface *clone(bool copyData = true) const override;

  // Procedures: the view is read-only, these do nothing.
  void initialSolve() override {}
  void resolve() override {}
  void branchAndBound() override {}
  CoinWarmStart *getEmptyWarmStart() const override { return nullptr; }
  CoinWarmStart *getWarmStart() const override { return nullptr; }
  bool setWarmStart(const CoinWarmStart *) override { return false; }
  void setObjCoeff(int, double) override {}
  void setObjSense(double) override {}
  void setColLower(int, double) override {}
  void setColUpper(int, double) override {}
  void setRowLower(int, double) override {}
  void setRowUpper(int, double) override {}
  void setRowType(int, char, double, double) override {}
  void setColSolution(const double *) override {}
  void setRowPrice(const double *) override {}
  void setContinuous(int) override {}
  void setInteger(int) override {}
  void addCol(const CoinPackedVectorBase &, const double, const double, const double) override {}
  void deleteCols(const int, const int *) override {}
  void addRow(const CoinPackedVectorBase &, const double, const double) override {}
  void addRow(const CoinPackedVectorBase &, const char, const double, const double) override {}
  void deleteRows(const int, const int *) override {}
  void loadProblem(const CoinPackedMatrix &, const double *, const double *, const double *, const double *,
                   const double *) override {}
  void assignProblem(CoinPackedMatrix *&, double *&, double *&, double *&, double *&, double *&) override {}
  void loadProblem(const CoinPackedMatrix &, const double *, const double *, const double *, const char *,
                   const double *, const double *) override {}
  void assignProblem(CoinPackedMatrix *&, double *&, double *&, double *&, char *&, double *&, double *&) override {}
  void loadProblem(const int, const int, const CoinBigIndex *, const int *, const double *, const double *,
                   const double *, const double *, const double *, const double *) override {}
  void loadProblem(const int, const int, const CoinBigIndex *, const int *, const double *, const double *,
                   const double *, const double *, const char *, const double *, const double *) override {}
  void writeMps(const char *, const char * = "mps", double = 0.0) const override {}

 protected:
  void applyRowCut(const OsiRowCut &) override {}
  void applyColCut(const OsiColCut &) override {}

 private:
  void releaseOwned();
  void allocateBuffers();
  // Fills the sense, right-hand side and range buffers from the row bounds.
  void senseFromBounds();

  int m_ = 0, n_ = 0, q_ = 0, t_ = 0;
  const double *colLower_ = nullptr, *colUpper_ = nullptr, *values_ = nullptr, *entryCoefs_ = nullptr;
  const double *rowBase_ = nullptr;
  const int *rowStatus_ = nullptr, *integrality_ = nullptr, *entryCols_ = nullptr, *entryRows_ = nullptr;
  // Row-array form.
  const int *rowStarts_ = nullptr, *rowLengths_ = nullptr, *rowCols_ = nullptr;
  const double *rowCoefs_ = nullptr;
  bool rowForm_ = false;
  // Owned.
  mutable CoinPackedMatrix *byRow_ = nullptr, *byCol_ = nullptr;
  double *rowLower_ = nullptr, *rowUpper_ = nullptr, *rhs_ = nullptr, *range_ = nullptr;
  double *colSolution_ = nullptr, *rowActivity_ = nullptr, *zerosN_ = nullptr, *zerosM_ = nullptr;
  char *sense_ = nullptr;
  double infinity_ = 0.0;
};
