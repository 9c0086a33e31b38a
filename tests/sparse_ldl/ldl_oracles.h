// Shared helpers of the sparse LDL tests: random test matrices in coordinate form (one triangle,
// 1-based) and dense LAPACK oracles.
#pragma once

#include <stdint.h>

#include <random>
#include <vector>

namespace ldltest {

struct Coo {
  int64_t n = 0;
  std::vector<int32_t> irn, jcn;  // 1-based
  std::vector<double> val;
  void add(int32_t i, int32_t j, double v) {
    irn.push_back(i);
    jcn.push_back(j);
    val.push_back(v);
  }
  int64_t ne() const { return static_cast<int64_t>(val.size()); }
};

// [H A^T; A 0] with H (n x n) sparse symmetric positive definite and A (m x n) of full row rank
// (each row has a nonzero on its own column of an identity-like part). Inertia (n, m, 0).
// With rankDeficiency > 0 the last rows of A repeat earlier rows (rank m - rankDeficiency).
Coo randomKkt(int n, int m, double density, std::mt19937 &rng, int rankDeficiency = 0);

// Sparse symmetric strictly diagonally dominant matrix with random diagonal signs; the number of
// negative diagonal entries is returned through negatives.
Coo randomDominant(int n, double density, std::mt19937 &rng, int *negatives);

// [I Jᵀ; J 0] with J = [L  -h²I]: L the 5-point Laplacian on a K x K grid (the state), the
// identity scaled by h² (the control); order 3K². The control is each row's only other
// neighbour and its entry is tiny, so eliminating it first leaves the row a pivot of -h⁴.
Coo controlLeastSquares(int K, double h2);

// Dense column-major copy (both triangles; duplicates summed, out-of-range entries ignored).
std::vector<double> toDense(const Coo &a);

// y = A x with the symmetric coordinate matrix (duplicates summed).
void symMatVec(const Coo &a, const double *x, double *y);

// Inertia by LAPACK dsyev eigenvalues: counts of positive, negative and |lambda| <= tol*max|lambda|.
void lapackInertia(const Coo &a, int *pos, int *neg, int *zero, double tol = 1e-10);

// Solution of A x = b by LAPACK dsytrf/dsytrs (Bunch-Kaufman). Returns the LAPACK info.
int lapackSolve(const Coo &a, const std::vector<double> &b, std::vector<double> *x);

// Relative residual ||A x - b||_inf / (||A||_inf ||x||_inf + ||b||_inf).
double relativeResidual(const Coo &a, const double *x, const double *b);

}  // namespace ldltest
