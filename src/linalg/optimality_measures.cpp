#include "linalg/optimality_measures.h"

#include <emmintrin.h>
#include <math.h>

#include "context/memory.h"
#include "linalg/blas.h"

// A bound counts only strictly inside (−bndrange, bndrange).
static inline bool upFinite(const QBX_context *ctx, double u) { return u < ctx->bndrange; }
static inline bool loFinite(const QBX_context *ctx, double l) { return l > -ctx->bndrange; }

static inline double minOf(double a, double b) { return a < b ? a : b; }
static inline double maxOf(double a, double b) { return a > b ? a : b; }

// ---------------------------------------------------------------------------------------------
// Best-point slots

void allocBestPoint(QBX_context *ctx, BEST_point *best, int n, int m, int64_t nnzJ) {
  if (n < 0) n = 0;
  if (m < 0) m = 0;
  if (nnzJ < 0) nnzJ = 0;
  allocDoubleArray(ctx, &best->x, static_cast<uint64_t>(n));
  allocDoubleArray(ctx, &best->lambda, static_cast<uint64_t>(n) + static_cast<uint64_t>(m));
  allocDoubleArray(ctx, &best->c, static_cast<uint64_t>(m));
  allocDoubleArray(ctx, &best->g, static_cast<uint64_t>(n));
  allocDoubleArray(ctx, &best->jac, static_cast<uint64_t>(nnzJ));
  best->n = n;
  best->m = m;
  best->nnzJ = nnzJ;
}

void freeBestPoint(BEST_point *best) {
  freeDoubleArray(&best->x);
  freeDoubleArray(&best->lambda);
  freeDoubleArray(&best->c);
  freeDoubleArray(&best->g);
  freeDoubleArray(&best->jac);
  best->n = 0;
  best->m = 0;
  best->nnzJ = 0;
}

void saveBestPoint(QBX_context *ctx, const double *x, const double *lambda, const double *c,
                   const double *g, const double *jac, double feasError, double optError,
                   double objective) {
  BEST_point *b = &ctx->bestPoint;
  if (x != nullptr && b->x != nullptr) BLASdcopy(ctx, b->n, x, 1, b->x, 1);
  if (lambda != nullptr && b->lambda != nullptr) BLASdcopy(ctx, b->n + b->m, lambda, 1, b->lambda, 1);
  if (c != nullptr && b->c != nullptr) BLASdcopy(ctx, b->m, c, 1, b->c, 1);
  if (g != nullptr && b->g != nullptr) BLASdcopy(ctx, b->n, g, 1, b->g, 1);
  if (jac != nullptr && b->jac != nullptr) BLASdcopy64(ctx, b->nnzJ, jac, 1, b->jac, 1);
  b->feasError = feasError;
  b->optError = optError;
  b->objective = objective;
}

void restoreBestPoint(QBX_context *ctx, double *feasError, double *optError, double *objective,
                      double *x, double *lambda, double *c, double *g, double *jac) {
  BEST_point *b = &ctx->bestPoint;
  if (feasError != nullptr) *feasError = b->feasError;
  if (optError != nullptr) *optError = b->optError;
  if (objective != nullptr) *objective = b->objective;
  if (x != nullptr && b->x != nullptr) BLASdcopy(ctx, b->n, b->x, 1, x, 1);
  if (lambda != nullptr && b->lambda != nullptr) BLASdcopy(ctx, b->n + b->m, b->lambda, 1, lambda, 1);
  if (c != nullptr && b->c != nullptr) BLASdcopy(ctx, b->m, b->c, 1, c, 1);
  if (g != nullptr && b->g != nullptr) BLASdcopy(ctx, b->n, b->g, 1, g, 1);
  if (jac != nullptr && b->jac != nullptr) BLASdcopy64(ctx, b->nnzJ, b->jac, 1, jac, 1);
}

// ---------------------------------------------------------------------------------------------
// Sign projection

static inline double projectOne(int type, double mult, double v, double l, double u) {
  switch (type) {
    case 0: return 0.0;
    case 1: return minOf(mult, 0.0);
    case 2: return maxOf(mult, 0.0);
    case 3: return fabs(v - l) <= fabs(u - v) ? minOf(mult, 0.0) : maxOf(mult, 0.0);
    default: return mult;
  }
}

void projectMultiplierSigns(QBX_context *ctx, int m, const int *conTypes, const double *cl,
                            const double *cu, const double *c, int n, const int *varTypes,
                            const double *xl, const double *xu, const double *x, double *lambda) {
  (void)ctx;
  for (int i = 0; i < m; ++i) lambda[i] = projectOne(conTypes[i], lambda[i], c[i], cl[i], cu[i]);
  for (int i = 0; i < n; ++i)
    lambda[m + i] = projectOne(varTypes[i], lambda[m + i], x[i], xl[i], xu[i]);
}

static inline bool absentSide(int type, double signedMult) {
  return type == 0 ? signedMult != 0.0 : (type == 1 ? signedMult > 0.0 : (type == 2 && signedMult < 0.0));
}

int dropMultipliersOfAbsentSides(int m, const int *conTypes, int n, const int *varTypes, double flip,
                                 double *lambda) {
  int dropped = 0;
  for (int i = 0; i < m + n; ++i) {
    const int type = i < m ? conTypes[i] : varTypes[i - m];
    if (!absentSide(type, flip * lambda[i])) continue;
    lambda[i] = 0.0;
    ++dropped;
  }
  return dropped;
}

// ---------------------------------------------------------------------------------------------
// Lagrangian gradient

double computeLagrangianGradient(int n, int m, int64_t nnzJ, const int *conIdx, const int *varIdx,
                                 const double *jac, const double *g, const double *lambda,
                                 double *out) {
  for (int i = 0; i < n; ++i) out[i] = g[i];
  for (int64_t k = 0; k < nnzJ; ++k) out[varIdx[k]] += jac[k] * lambda[conIdx[k]];
  double norm = 0.0;
  for (int i = 0; i < n; ++i) {
    out[i] += lambda[m + i];
    norm = maxOf(norm, fabs(out[i]));
  }
  return norm;
}

// ---------------------------------------------------------------------------------------------
// Infeasibility

// The two violation terms of item i, a (above up) and b (below lo), without a branch: both are
// formed and a side whose bound is not finite is masked to +0. maxsd is maxOf (the first
// operand when it is greater, else the second), so each term is bit for bit
//   a = upFinite(up) ? maxOf(0.0, v - up) : 0.0,   b = loFinite(lo) ? maxOf(0.0, lo - v) : 0.0.
// The tests' outcomes follow the values, so a branch per side mispredicts on mixed bounds.
struct ViolationTerms {
  __m128d zero, range, negRange;
  explicit ViolationTerms(const QBX_context *ctx)
      : zero(_mm_setzero_pd()), range(_mm_set_sd(ctx->bndrange)), negRange(_mm_set_sd(-ctx->bndrange)) {}
  void of(double vi, double loi, double upi, __m128d *a, __m128d *b) const {
    const __m128d v = _mm_set_sd(vi), l = _mm_set_sd(loi), u = _mm_set_sd(upi);
    *a = _mm_and_pd(_mm_cmplt_sd(u, range), _mm_max_sd(zero, _mm_sub_sd(v, u)));
    *b = _mm_and_pd(_mm_cmplt_sd(negRange, l), _mm_max_sd(zero, _mm_sub_sd(l, v)));
  }
};

// Violations of values v against finite bounds: the sum (Sum = true) or the largest.
template <bool Sum>
static double boundViolation(const QBX_context *ctx, int count, const double *v, const double *lo,
                             const double *up) {
  const ViolationTerms terms(ctx);
  __m128d acc = _mm_setzero_pd();
  for (int i = 0; i < count; ++i) {
    __m128d a, b;
    terms.of(v[i], lo[i], up[i], &a, &b);
    if (Sum) {
      acc = _mm_add_sd(acc, _mm_add_sd(a, b));  // acc += a + b
    } else {
      acc = _mm_max_sd(acc, _mm_max_sd(a, b));  // acc = maxOf(acc, maxOf(a, b))
    }
  }
  return _mm_cvtsd_f64(acc);
}

double computeInfeasL1(QBX_context *ctx, int n, int m, const double *x, const double *xl,
                       const double *xu, const double *c, const double *cl, const double *cu,
                       double *varPart, double *conPart) {
  double cv = boundViolation<true>(ctx, m, c, cl, cu);
  double vv = boundViolation<true>(ctx, n, x, xl, xu);
  if (varPart != nullptr) *varPart = vv;
  if (conPart != nullptr) *conPart = cv;
  return vv + cv;
}

// Both measures of one point in one pass per block: each accumulator takes the same terms in the
// same order as boundViolation<true> and boundViolation<false> do.
static void boundViolationBoth(const QBX_context *ctx, int count, const double *v, const double *lo,
                               const double *up, double *sum, double *largest) {
  const ViolationTerms terms(ctx);
  __m128d s = _mm_setzero_pd(), mx = _mm_setzero_pd();
  for (int i = 0; i < count; ++i) {
    __m128d a, b;
    terms.of(v[i], lo[i], up[i], &a, &b);
    s = _mm_add_sd(s, _mm_add_sd(a, b));
    mx = _mm_max_sd(mx, _mm_max_sd(a, b));
  }
  *sum = _mm_cvtsd_f64(s);
  *largest = _mm_cvtsd_f64(mx);
}

void computeInfeasL1AndMax(QBX_context *ctx, int n, int m, const double *x, const double *xl, const double *xu,
                           const double *c, const double *cl, const double *cu, double *l1, double *largest) {
  double cs, cm, vs, vm;
  boundViolationBoth(ctx, m, c, cl, cu, &cs, &cm);
  boundViolationBoth(ctx, n, x, xl, xu, &vs, &vm);
  *l1 = vs + cs;
  *largest = maxOf(vm, cm);
}

double computeInfeasMax(QBX_context *ctx, int n, int m, const double *x, const double *xl,
                        const double *xu, const double *c, const double *cl, const double *cu,
                        double *varPart, double *conPart) {
  double cv = boundViolation<false>(ctx, m, c, cl, cu);
  double vv = boundViolation<false>(ctx, n, x, xl, xu);
  if (varPart != nullptr) *varPart = vv;
  if (conPart != nullptr) *conPart = cv;
  return maxOf(vv, cv);
}

// ---------------------------------------------------------------------------------------------
// Complementarity

// Error of one item, or a negative value when the item has no finite bound.
static inline double complementarityOne(const QBX_context *ctx, double mult, double v, double l,
                                        double u) {
  bool hasUp = upFinite(ctx, u), hasLo = loFinite(ctx, l);
  double a = fabs(mult);
  if (hasUp && hasLo) {
    // A multiplier's sign names the bound it belongs to (< 0 the lower one, > 0 the upper one):
    // its distance is that bound's. The nearer bound's would make a point on one bound with a
    // multiplier of the other side's sign look complementary.
    double d = mult < 0.0 ? fabs(v - l) : (mult > 0.0 ? fabs(u - v) : minOf(fabs(u - v), fabs(v - l)));
    return minOf(minOf(d, a), a * d);
  }
  if (hasUp) {
    double d = fabs(u - v);
    return minOf(minOf(a, d), fabs(mult * (u - v)));
  }
  if (hasLo) {
    double d = fabs(v - l);
    return minOf(minOf(a, d), fabs(mult * (v - l)));
  }
  return -1.0;
}

// The running error err taken on to one more item of the given type (type 4 items are skipped).
// maxOf is not symmetric in a NaN: the items must be taken in the same order everywhere.
static inline double addComplementarityItem(const QBX_context *ctx, double err, int type, double mult,
                                            double v, double l, double u) {
  return type == 4 ? err : maxOf(err, complementarityOne(ctx, mult, v, l, u));
}

// The error over the rows alone, the start of the error over rows and variables.
static double rowsComplementarityError(const QBX_context *ctx, int m, const double *lambda,
                                       const int *conTypes, const double *cl, const double *cu,
                                       const double *c) {
  double err = 0.0;
  for (int i = 0; i < m; ++i) err = addComplementarityItem(ctx, err, conTypes[i], lambda[i], c[i], cl[i], cu[i]);
  return err;
}

double computeComplementarityError(QBX_context *ctx, int n, int m, const double *lambda,
                                   const int *conTypes, const double *cl, const double *cu,
                                   const int *varTypes, const double *xl, const double *xu,
                                   const double *x, const double *c) {
  double err = rowsComplementarityError(ctx, m, lambda, conTypes, cl, cu, c);
  for (int i = 0; i < n; ++i)
    err = addComplementarityItem(ctx, err, varTypes[i], lambda[m + i], x[i], xl[i], xu[i]);
  return err;
}

// ---------------------------------------------------------------------------------------------
// Bound-multiplier refinement

double refineBoundMultipliers(QBX_context *ctx, int signFlag, int n, int m, int64_t nnzJ,
                              double *lambda, const double *jac, const int *varIdx,
                              const int *conIdx, const double *g, const int *conTypes,
                              const double *cl, const double *cu, const int *varTypes,
                              const double *xl, const double *xu, const double *x,
                              const double *c, double *residual, double *statError,
                              double *compError) {
  double *r = residual;
  const SOCone_data *cone = &ctx->soConeData;
  const int64_t multBase = static_cast<int64_t>(n) + m;
  const bool coneMap = ctx->workingAlgorithm == 1 && cone->coneMapNnz > 0;
  const bool coneQuad = (ctx->workingAlgorithm == 1 || ctx->workingAlgorithm == 2) && cone->coneQuadNnz > 0;
  // The sums g + Jᵀλ that step 3 refines against: without Jacobian or cone terms g itself, read
  // in place (step 3 writes every entry of r).
  const double *sum = g;
  if (nnzJ > 0 || coneMap || coneQuad) {
    // 1. r = g + Jᵀλ_c over the rows the barrier keeps in its Jacobian (types 5 and 6 are not).
    //    A pass over the m row types tells whether any row is left out (without an early exit,
    //    so that it runs as vector code); without one the entries are summed without looking up
    //    their row's type (the same sums in the same order).
    for (int i = 0; i < n; ++i) r[i] = g[i];
    int skipRows = 0;
    for (int i = 0; i < m; ++i) skipRows |= (conTypes[i] == 5) | (conTypes[i] == 6);
    if (skipRows) {
      for (int64_t k = 0; k < nnzJ; ++k) {
        int con = conIdx[k];
        int t = conTypes[con];
        if (t == 5 || t == 6) continue;
        r[varIdx[k]] += jac[k] * lambda[con];
      }
    } else {
      for (int64_t k = 0; k < nnzJ; ++k) r[varIdx[k]] += jac[k] * lambda[conIdx[k]];
    }

    // 2. Cone multipliers: the native cone map (Direct algorithm only), then the linking map of
    //    cones rewritten as quadratic constraints (both barrier algorithms).
    if (coneMap)
      for (int64_t t = 0; t < cone->coneMapNnz; ++t)
        r[cone->coneMapVar[t]] -= cone->coneMapCoef[t] * lambda[multBase + cone->coneMapEntry[t]];
    if (coneQuad)
      for (int64_t t = 0; t < cone->coneQuadNnz; ++t) {
        int v = cone->coneQuadMapVar[t];
        if (v >= n) continue;
        r[v] -= cone->coneQuadMapCoef[t] * lambda[multBase + cone->coneQuadMapAux[t]];
      }
    sum = r;
  }

  // 3. Refine each bound multiplier against its residual; the complementarity error with the
  //    refined multipliers is taken in the same pass (the rows first, whose multipliers stay as
  //    they are, then the variables in order, as computeComplementarityError takes them).
  const double flip = signFlag != 0 ? -1.0 : 1.0;
  double stat = 0.0;
  double comp = rowsComplementarityError(ctx, m, lambda, conTypes, cl, cu, c);
  for (int i = 0; i < n; ++i) {
    double mu = lambda[m + i];
    double ri = sum[i];
    double xi = x[i], l = xl[i], u = xu[i];
    int side = 0;  // -1 the lower bound, +1 the upper bound, 0 none
    switch (varTypes[i]) {
      case 1: side = -1; break;
      case 2: side = 1; break;
      case 3:
        if (fabs(u - xi) > fabs(xi - l) && mu <= 0.0) {
          side = -1;
        } else if (fabs(xi - l) > fabs(u - xi) && mu >= 0.0) {
          side = 1;
        }
        break;
      default: break;
    }
    if (side != 0) {
      double sigma = side * flip;
      double d = side < 0 ? fabs(xi - l) : fabs(u - xi);
      if (sigma * ri > 0.0) {
        if (sigma * mu > 0.0) mu = 0.0;
      } else if (fabs(ri) < fabs(mu)) {
        mu = -ri;
      } else if (d <= fabs(mu)) {
        if (d <= fabs(mu) * d) {
          mu = -ri;
        } else if (fabs(mu) * d < fabs(mu + ri)) {
          mu = -ri / (d + 1.0);
        }
      }
    }
    lambda[m + i] = mu;
    r[i] = mu + ri;
    stat = maxOf(stat, fabs(r[i]));
    comp = addComplementarityItem(ctx, comp, varTypes[i], mu, xi, l, u);
  }

  if (statError != nullptr) *statError = stat;
  if (compError != nullptr) *compError = comp;
  return maxOf(stat, comp);
}

// ---------------------------------------------------------------------------------------------
// Feasibility test

// Tolerance of item i: its own when the array exists and the entry is positive, else tol.
static inline double itemTol(const double *tols, int i, double tol) {
  return tols != nullptr && tols[i] > 0.0 ? tols[i] : tol;
}

// Written as "not within" so that a NaN value against a finite bound fails the test.
static bool itemViolates(const QBX_context *ctx, double v, double l, double u, double t) {
  if (upFinite(ctx, u) && !(v - u <= t)) return true;
  if (loFinite(ctx, l) && !(l - v <= t)) return true;
  return false;
}

double computeHostFeasError(QBX_context *ctx, const double *x, const double *c) {
  double err = computeInfeasMax(ctx, ctx->numVars, ctx->numCons, x, ctx->xLoBnds, ctx->xUpBnds, c, ctx->cLoBnds,
                                ctx->cUpBnds, nullptr, nullptr);
  if (ctx->indexComps1 == nullptr || ctx->indexComps2 == nullptr) return err;
  for (int k = 0; k < ctx->numCompCons; ++k) {
    const double a = x[ctx->indexComps1[k]], b = x[ctx->indexComps2[k]];
    if (isnan(a) || isnan(b)) return NAN;
    const double miss = fabs(minOf(a, b));
    if (miss > err) err = miss;  // a NaN error of the bounds or rows stays
  }
  return err;
}

int isPointFeasible(QBX_context *ctx, int n, int m, const double *x, const double *xl,
                    const double *xu, double feasError, double tol, const double *c,
                    const double *cl, const double *cu) {
  if (ctx->feastolsGiven == 0) return feasError <= tol ? 1 : 0;
  for (int i = 0; i < m; ++i)
    if (itemViolates(ctx, c[i], cl[i], cu[i], itemTol(ctx->cFeasTols, i, tol))) return 0;
  for (int i = 0; i < n; ++i)
    if (itemViolates(ctx, x[i], xl[i], xu[i], itemTol(ctx->xFeasTols, i, tol))) return 0;
  if (ctx->indexComps1 != nullptr && ctx->indexComps2 != nullptr) {
    for (int k = 0; k < ctx->numCompCons; ++k) {
      int a = ctx->indexComps1[k], b = ctx->indexComps2[k];
      if (a < 0 || a >= n || b < 0 || b >= n) continue;  // a pair outside this point's variables
      double t = itemTol(ctx->ccFeasTols, k, tol);
      if (!(x[a] <= t || x[b] <= t) || isnan(x[a]) || isnan(x[b])) return 0;  // min(x_a, x_b) > t
    }
  }
  return 1;
}
