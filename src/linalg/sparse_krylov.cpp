// Krylov solvers on sparse matrices: MINRES for symmetric (possibly indefinite) systems given by
// one triangle in coordinates, and symmetric QMR without preconditioning on compressed rows.
#include <math.h>
#include <stdio.h>

#include "context/memory.h"
#include "context/messages.h"
#include "linalg/blas.h"
#include "linalg/sparse.h"

namespace {

// Stands for rounding error: it is the floor for gamma in the rotation and, times Anorm and ynorm,
// the residual level that ends solveMinres with istop 2.
constexpr double kEps = 2.22e-16;
constexpr double kEpsCubeRoot = 6.055776481222015e-06;
constexpr double kAcondLimit = 450450450450450.44;  // 0.1 / eps
constexpr double kTenEps = 2.22e-15;

// y = (A - shift I) x with A one triangle in 0-based coordinates.
void shiftedProduct(QBX_context *ctx, int n, int64_t nnz, const double *values, const int32_t *rows,
                    const int32_t *cols, double shift, const double *x, double *y) {
  multiplyCooHv(ctx, 0, n, nnz, values, rows, cols, x, y);
  if (shift != 0.0) BLASdaxpy(ctx, n, x, 1, y, 1, -shift);
}

}  // namespace

// The Lanczos recurrence needs just the last two vectors and each rotation is applied as it
// arises, so the caller's work arrays of length n suffice and no basis is stored. x is output
// only. istop ends as 0 for a zero b, 1 when rnorm meets rtol, 2 when it reaches rounding level, 3
// when epsx reaches the norm of b, 4 at the Acond limit, 5 at itnlim, 6 when the symmetry test or
// the recurrence fails, and -1 when one step was enough.
void solveMinres(const int *nPtr, const double *b, double *r1, double *r2, double *v, double *w, double *w1, double *w2,
                 double *x, double *y, const int64_t *nnzPtr, const double *values, const int32_t *rows,
                 const int32_t *cols, const void *unused1, const void *unused2, const void *unused3,
                 const void *unused4, const int *checkA, const int *precon, const double *shiftPtr,
                 const void *unused5, const int *itnlim, const double *rtol, int *istop, int *itn, double *Anorm,
                 double *Acond, double *rnorm, double *ynorm, QBX_context *ctx) {
  (void)unused1;
  (void)unused2;
  (void)unused3;
  (void)unused4;
  (void)unused5;
  const int n = *nPtr;
  const int64_t nnz = *nnzPtr;
  const double shift = *shiftPtr;
  if (*precon) {
    printf("MINRES Preconditioner not implemented yet!");
    fflush(stdout);
  }
  *istop = 0;
  *itn = 0;
  *Anorm = 0.0;
  *Acond = 0.0;
  *rnorm = 0.0;
  *ynorm = 0.0;
  BLASdfill(ctx, n, x, 1, 0.0);

  // Lanczos start: y = b, r1 = b, beta1 = ||b||.
  BLASdcopy(ctx, n, b, 1, y, 1);
  BLASdcopy(ctx, n, b, 1, r1, 1);
  double beta1 = BLASddot(ctx, n, b, 1, y, 1);
  if (beta1 < 0.0) {
    *istop = 8;
    return;
  }
  // With b = 0 the zeroed x is already exact, and leaving here keeps 1 / beta from dividing by
  // zero.
  if (beta1 == 0.0) return;
  beta1 = sqrt(beta1);

  if (*checkA) {
    // Symmetry test: w = A y, r2 = A w, and y'(A A y) must equal (A y)'(A y).
    shiftedProduct(ctx, n, nnz, values, rows, cols, 0.0, y, w);
    shiftedProduct(ctx, n, nnz, values, rows, cols, 0.0, w, r2);
    // For a symmetric A, s and t agree up to rounding. With s = 4 the test lets them differ by
    // about 2.4e-5.
    const double s = BLASddot(ctx, n, w, 1, w, 1);
    const double t = BLASddot(ctx, n, y, 1, r2, 1);
    if (fabs(s - t) > (s + kEps) * kEpsCubeRoot) {
      *istop = 6;
      return;
    }
  }

  double oldb = 0.0, beta = beta1, dbar = 0.0, epsln = 0.0, phibar = beta1, rhs1 = beta1, rhs2 = 0.0;
  // cs = -1 and sn = 0 let the first pass use the general formulas: delta becomes 0 and gbar
  // becomes alfa.
  double tnorm2 = 0.0, gmax = 0.0, gmin = 0.0, cs = -1.0, sn = 0.0;
  BLASdfill(ctx, n, w, 1, 0.0);
  BLASdfill(ctx, n, w2, 1, 0.0);
  BLASdcopy(ctx, n, r1, 1, r2, 1);

  for (;;) {
    if (*istop != 0) break;
    ++*itn;
    // Lanczos step: v = y / beta, y = (A - shift I) v - (beta/oldb) r1 - (alfa/beta) r2.
    const double s = 1.0 / beta;
    for (int i = 0; i < n; ++i) v[i] = s * y[i];
    shiftedProduct(ctx, n, nnz, values, rows, cols, shift, v, y);
    // The first pass has no earlier vector and oldb is still 0, so this term has to wait for the
    // second.
    if (*itn >= 2) BLASdaxpy(ctx, n, r1, 1, y, 1, -(beta / oldb));
    const double alfa = BLASddot(ctx, n, v, 1, y, 1);
    BLASdaxpy(ctx, n, r2, 1, y, 1, -(alfa / beta));
    BLASdcopy(ctx, n, r2, 1, r1, 1);
    BLASdcopy(ctx, n, y, 1, r2, 1);
    oldb = beta;
    beta = BLASddot(ctx, n, r2, 1, y, 1);
    if (beta < 0.0) {
      *istop = 6;
      break;
    }
    beta = sqrt(beta);
    tnorm2 += alfa * alfa + oldb * oldb + beta * beta;
    if (*itn == 1) {
      // A negligible new beta means b is an eigenvector and one step solves the system. With A =
      // 2I, no shift and b = (3, 4), beta1 is 5, alfa is 2 and beta is 0; this pass still goes on
      // to set x = (1.5, 2), and the loop ends at its next test.
      if (beta / beta1 <= kTenEps) *istop = -1;
      gmax = fabs(alfa);
      gmin = gmax;
    }

    // Plane rotation of the tridiagonal system, then the update of x.
    const double oldeps = epsln;
    const double delta = cs * dbar + sn * alfa;
    const double gbar = sn * dbar - cs * alfa;
    epsln = sn * beta;
    dbar = -cs * beta;
    double gamma = sqrt(gbar * gbar + beta * beta);
    if (gamma < kEps) gamma = kEps;
    cs = gbar / gamma;
    sn = beta / gamma;
    // phi has to be taken before phibar is overwritten. With gbar = 3, beta = 4 and phibar = 10,
    // gamma is 5, x moves by 6 w and the residual norm drops to 8.
    const double phi = cs * phibar;
    phibar = sn * phibar;
    const double denom = 1.0 / gamma;
    BLASdcopy(ctx, n, w2, 1, w1, 1);
    BLASdcopy(ctx, n, w, 1, w2, 1);
    for (int i = 0; i < n; ++i) w[i] = (v[i] - oldeps * w1[i] - delta * w2[i]) * denom;
    BLASdaxpy(ctx, n, w, 1, x, 1, phi);

    if (gamma > gmax) gmax = gamma;
    if (gamma < gmin) gmin = gamma;
    const double z = rhs1 / gamma;
    rhs1 = rhs2 - delta * z;
    rhs2 = -epsln * z;

    *Anorm = sqrt(tnorm2);
    *ynorm = BLASdnrm2(ctx, n, x, 1);
    *rnorm = phibar;
    *Acond = gmax / gmin;
    // Later tests overwrite earlier ones, so a pass that reaches both itnlim and rtol reports 1. A
    // zero beta makes phibar 0, which stops the loop here before 1 / beta is formed again.
    if (*istop == 0) {
      const double epsx = *Anorm * *ynorm * kEps;
      const double epsr = *Anorm * *ynorm * *rtol;
      if (*itn >= *itnlim) *istop = 5;
      if (*Acond >= kAcondLimit) *istop = 4;
      if (epsx >= beta1) *istop = 3;
      if (*rnorm <= epsx) *istop = 2;
      if (*rnorm <= epsr) *istop = 1;
    }
  }
}

void initSqmrParams(SQMR_params *p) {
  p->debugLevel = 0;
  p->maxIter = 1000;
  // A negative rnormTol turns off the test on the true residual, so tnorm from the recurrence is
  // compared with tnormTol instead.
  p->rnormTol = -1e-6;
  p->tnormTol = 1e-6;
  p->sigma_tiny = 1e-20;
  p->rho_tiny = 1e-20;
  p->maxSigmaBreakdowns = 3;
  p->maxRhoBreakdowns = 3;
  p->iterations = 0;
  p->sigmaBreakdowns = 0;
  p->rhoBreakdowns = 0;
  p->rnorm = 0.0;
  p->tnorm = 0.0;
}

namespace {

// Five slices of length n in the block solveSqmr owns: r is the recurrence residual, q the
// direction, t = A q, d the last change to x, and res scratch for the true residual.
struct SqmrWork {
  double *r, *q, *t, *d, *res;
};

// res = b - A x; returns its norm.
double trueResidual(QBX_context *ctx, int n, const double *values, const int32_t *cols, const int64_t *rowPtr,
                    const double *b, const double *x, double *res) {
  multiplyCsr32Av(ctx, 0, n, n, rowPtr[n], values, rowPtr, cols, x, res);
  for (int i = 0; i < n; ++i) res[i] = b[i] - res[i];
  return BLASdnrm2(ctx, n, res, 1);
}

// One start from the current x: 0 converged, -1 iteration limit, -10 / -11 breakdowns.
int sqmrStart(QBX_context *ctx, SQMR_params *p, int n, const double *values, const int32_t *cols,
              const int64_t *rowPtr, const double *b, double *x, SqmrWork &wk) {
  auto converged = [&] { return p->rnormTol > 0.0 ? p->rnorm < p->rnormTol : p->tnorm < p->tnormTol; };
  double tau = trueResidual(ctx, n, values, cols, rowPtr, b, x, wk.r);
  if (p->debugLevel >= 5)
    for (int i = 0; i < n; ++i) printMessage(ctx, "SQMR r[%d] = %23.16e\n", i, wk.r[i]);
  if (p->debugLevel > 1) printMessage(ctx, "SQMR: rnorm = tnorm = %e\n", tau);
  p->tnorm = tau;
  p->rnorm = p->rnormTol > 0.0 ? tau : 0.0;
  if (converged()) return 0;

  BLASdcopy(ctx, n, wk.r, 1, wk.q, 1);
  double rho = BLASddot(ctx, n, wk.r, 1, wk.q, 1);
  double theta = 0.0, beta = 0.0;
  BLASdfill(ctx, n, wk.d, 1, 0.0);
  while (p->iterations < p->maxIter) {
    ++p->iterations;
    multiplyCsr32Av(ctx, 0, n, n, rowPtr[n], values, rowPtr, cols, wk.q, wk.t);
    const double sigma = BLASddot(ctx, n, wk.q, 1, wk.t, 1);
    // Leaves before dividing by sigma, with x as the previous pass left it.
    if (fabs(sigma) < p->sigma_tiny) {
      if (p->debugLevel > 0) printMessage(ctx, "SQMR: sigma = %e below sigma_tiny = %e\n", sigma, p->sigma_tiny);
      return -10;
    }
    const double alpha = rho / sigma;
    BLASdaxpy(ctx, n, wk.t, 1, wk.r, 1, -alpha);
    p->tnorm = BLASdnrm2(ctx, n, wk.r, 1);
    const double thetaNew = p->tnorm / tau;
    // With tau = 4 and tnorm = 3, thetaNew is 0.75, c is 0.8 and tau becomes 2.4. theta in dScale
    // is still that of the previous pass.
    const double c = 1.0 / sqrt(1.0 + thetaNew * thetaNew);
    tau = tau * thetaNew * c;
    const double dScale = theta * theta * c * c, qScale = c * c * alpha;
    for (int i = 0; i < n; ++i) wk.d[i] = dScale * wk.d[i] + qScale * wk.q[i];
    BLASdaxpy(ctx, n, wk.d, 1, x, 1, 1.0);
    if (p->debugLevel > 3)
      for (int i = 0; i < n; ++i) printMessage(ctx, "SQMR x[%d] = %23.16e\n", i, x[i]);
    const double trueNorm = trueResidual(ctx, n, values, cols, rowPtr, b, x, wk.res);
    p->rnorm = p->rnormTol > 0.0 ? trueNorm : 0.0;
    if (p->debugLevel > 1)
      printMessage(ctx,
                   "SQMR: iter=%4d tau=%9.2e rho=%9.2e sigma=%9.2e alpha=%9.2e beta=%9.2e theta=%9.2e rnorm=%9.2e "
                   "tnorm=%9.2e\n",
                   p->iterations, tau, rho, sigma, alpha, beta, thetaNew, p->rnorm, p->tnorm);
    if (converged()) return 0;
    if (fabs(rho) < p->rho_tiny) {
      if (p->debugLevel > 0) printMessage(ctx, "SQMR: rho = %e below rho_tiny = %e\n", rho, p->rho_tiny);
      return -11;
    }
    const double rhoNew = BLASddot(ctx, n, wk.r, 1, wk.r, 1);
    beta = rhoNew / rho;
    for (int i = 0; i < n; ++i) wk.q[i] = wk.r[i] + beta * wk.q[i];
    theta = thetaNew;
    rho = rhoNew;
  }
  return -1;
}

}  // namespace

// x is both the starting guess and the result. After a breakdown sqmrStart begins again from the x
// reached so far, with a fresh residual and direction; iterations carry over, so maxIter bounds
// all starts together. Returns 0 on convergence, -1 at maxIter, or -10 / -11 when the allowed
// breakdowns are used up. Both triangles of A must be stored, since the product is a general one.
int solveSqmr(QBX_context *ctx, SQMR_params *p, int n, const double *values, const int32_t *cols,
              const int64_t *rowPtr, const double *b, double *x) {
  p->iterations = 0;
  p->sigmaBreakdowns = 0;
  p->rhoBreakdowns = 0;
  p->rnorm = 0.0;
  p->tnorm = 0.0;
  if (n < 1) return 0;
  double *block = nullptr;  // one block for the five work vectors
  allocDoubleArray(ctx, &block, 5 * static_cast<uint64_t>(n));
  // The casts keep the offsets from overflowing int, which 4 * n would do from n = 536870912.
  SqmrWork wk = {block, block + n, block + 2 * static_cast<int64_t>(n), block + 3 * static_cast<int64_t>(n),
                 block + 4 * static_cast<int64_t>(n)};
  int status;
  for (;;) {
    status = sqmrStart(ctx, p, n, values, cols, rowPtr, b, x, wk);
    if (status == -10) ++p->sigmaBreakdowns;
    if (status == -11) ++p->rhoBreakdowns;
    if (status == 0 || status == -1) break;
    // With both limits at 3, two breakdowns of each kind still lead to a restart, and a fifth ends
    // the solve.
    if (p->sigmaBreakdowns >= p->maxSigmaBreakdowns || p->rhoBreakdowns >= p->maxRhoBreakdowns) break;
  }
  freeDoubleArray(&block);
  return status;
}
