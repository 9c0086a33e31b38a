// Cone identification after presolve and its undo.
#include "cones/socone_identify.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "cones/socone_reform.h"
#include "cones/socone_setup.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "problem/scaling.h"
#include "model/model.h"
#include "model/model_structs.h"

namespace {

// SOConeHeadConstant asks this before it divides a row's bound by its scale factor; without
// factors the internal bounds are already in the host's units.
bool scaledRows(const QBX_context *kc) { return kc->scale != 0 && kc->scaling.conScaleFactors != nullptr; }

// Relative test at 2^-51, about 4.4e-16, so that a coefficient that is 1 up to the rounding of
// sqrt and scaling still counts as 1 when detectSOConeInQuadCon chooses between kinds 0 and 1. Two
// zeros compare equal.
bool approxEq(double a, double b) {
  const double tol = ldexp(1.0, -51);
  return fabs(a - b) <= tol * fmax(fabs(a), fabs(b));
}

// Frees nothing: arrays the candidate still owns would be lost, so release it first.
void clearCandidate(SOCone_candidate &c) { memset(&c, 0, sizeof c); }

// Builds the candidate of L2-norm term l2 on internal row c with head constant G. Its body
// arrays come from one block of the scratch (removed variables folded into the constants,
// variable factors into the coefficients), which lives only until the cone set-up has copied
// them; *termAt and *coordAt are the next free positions of the block.
void fillL2Candidate(QBX_context *kc, const SOConeNumbering &num, const QB_L2norm_struct *l2, int c, double G,
                     SOCone_candidate &cand, int64_t *termAt, int64_t *coordAt) {
  SOCone_scratch &sc = kc->soConeData.scratch;
  const int64_t nnz = l2->nnz;
  struct {
    int32_t *entry;
    double *coef, *constant;
  } own{sc.ownEntry + *termAt, sc.ownCoef + *termAt, sc.ownConst + *coordAt};
  *termAt += nnz;
  *coordAt += l2->nCoords;
  allocIntArray(kc, &cand.bodyVar, (uint64_t)(nnz > 0 ? nnz : 1));
  // linCount applies the same filter as appendHeads (nonzero coefficient, variable kept by
  // presolve), so headVar and headCoef have room for every term appended there.
  const int lin = num.linCount[c];
  allocIntArray(kc, &cand.headVar, (uint64_t)(lin > 0 ? lin : 1));
  allocDoubleArray(kc, &cand.headCoef, (uint64_t)(lin > 0 ? lin : 1));
  for (int k = 0; k < l2->nCoords; ++k) own.constant[k] = l2->constants != nullptr ? l2->constants[k] : 0.0;
  int nb = 0;
  for (int64_t k = 0; k < nnz; ++k) {
    const int hv = l2->indexVars[k];
    const int iv = num.varMap[hv];
    const double a = l2->coefs[k];
    // A removed variable has no internal index, so its term becomes part of the coordinate's
    // constant at the value held in x.
    if (iv < 0) {
      own.constant[l2->indexCoords[k]] += a * kc->x[hv];
      continue;
    }
    // Substitutes host variable = factor * internal + shift. A term 3·x with factor 2 and shift 1
    // adds 3 to the coordinate's constant and gets coefficient 6.
    own.constant[l2->indexCoords[k]] += a * SOConeVarShift(kc, iv);
    cand.bodyVar[nb] = iv;
    own.entry[nb] = l2->indexCoords[k];
    own.coef[nb] = a * SOConeVarFactor(kc, iv);
    ++nb;
  }
  // kind is set together with the borrowed body pointers, after the allocations above: an
  // out-of-memory jump from those leaves a candidate that holds only arrays of its own. size
  // counts every coordinate, also one left with no live term.
  cand.kind = 3;
  cand.con = c;
  cand.size = l2->nCoords + 1;
  cand.nBody = nb;
  cand.nHead = 0;
  cand.headConst = G;
  cand.bodyEntry = own.entry;
  cand.bodyCoef = own.coef;
  cand.bodyConst = own.constant;
}

// Appends the linear terms of every L2-norm row to its candidate's head (negated): the head is
// G - a'x. Terms of removed variables go into the head constant.
void appendHeads(QBX_context *kc, const SOConeNumbering &num, const int32_t *candOf, SOCone_candidate *cand) {
  // Needs headConst and candOf filled for all L2-norm rows. A row |u| + 2x <= 5 becomes |u| <= 5 -
  // 2x: headConst 5 and head coefficient -2 for an unscaled x; with factor 3 and shift 1 they are
  // 3 and -6.
  const QB_linear_struct *ls = kc->model->linearStruct;
  if (ls == nullptr) return;
  for (int64_t k = 0; k < ls->conCount; ++k) {
    const double a = ls->conCoefs[k];
    if (a == 0.0) continue;
    const int c = num.conMap[ls->conIndexCons[k]];
    if (c < 0 || candOf[c] < 0) continue;
    SOCone_candidate &cd = cand[candOf[c]];
    const int hv = ls->conIndexVars[k];
    const int iv = num.varMap[hv];
    if (iv < 0) {
      cd.headConst -= a * kc->x[hv];
      continue;
    }
    cd.headConst -= a * SOConeVarShift(kc, iv);
    cd.headVar[cd.nHead] = iv;
    cd.headCoef[cd.nHead] = -a * SOConeVarFactor(kc, iv);
    ++cd.nHead;
  }
}

// Leaves the context without native cones but keeps nConesIdentified. It also frees hostOf and
// linCount, so a numbering built before must not be used after this call.
void releaseCandidates(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  cd.nCones = cd.nConeEntries = 0;
  cd.coneMapNnz = cd.coneKktNnz = 0;
  releaseSOConeScratch(kc);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Numbering shared with the rewrite

void buildSOConeNumbering(QBX_context *kc, SOConeNumbering *num) {
  // varMap and conMap are borrowed from the internal problem, hostOf and linCount belong to the
  // scratch; the numbering is therefore valid only until releaseSOConeScratch or a rebuild of the
  // internal problem.
  const QBX_internalProblem &ip = kc->internalProblem;
  const int m = ip.mInternal;
  num->varMap = ip.varToInternal;
  num->conMap = ip.conToInternal;
  SOCone_scratch &sc = kc->soConeData.scratch;
  allocIntArray(kc, &sc.hostOf, (uint64_t)(m > 0 ? m : 1));
  allocIntArray(kc, &sc.linCount, (uint64_t)(m > 0 ? m : 1));
  num->hostOf = sc.hostOf;
  num->linCount = sc.linCount;
  for (int r = 0; r < m; ++r) {
    num->hostOf[r] = -1;
    num->linCount[r] = 0;
  }
  // conMap names one internal row per host constraint. The second half of a split range row is
  // reached only through twinRow, and both halves must lead back to the same host.
  for (int i = 0; i < kc->numCons; ++i) {
    const int r = num->conMap[i];
    if (r < 0) continue;
    num->hostOf[r] = i;
    if (ip.twinRow != nullptr && ip.twinRow[r] >= 0) num->hostOf[ip.twinRow[r]] = i;
  }
  const QB_linear_struct *ls = kc->model != nullptr ? kc->model->linearStruct : nullptr;
  // Only terms that still vary count: a row whose linear variables were all removed has count 0
  // and may pass as a purely quadratic or norm row.
  for (int64_t k = 0; ls != nullptr && k < ls->conCount; ++k) {
    if (ls->conCoefs[k] == 0.0) continue;
    const int r = num->conMap[ls->conIndexCons[k]];
    if (r < 0 || num->varMap[ls->conIndexVars[k]] < 0) continue;
    num->linCount[r] += 1;
    if (ip.twinRow != nullptr && ip.twinRow[r] >= 0) num->linCount[ip.twinRow[r]] += 1;
  }
}

void releaseSOConeScratch(QBX_context *kc) {
  // The candidates go first, as their records hold the only pointers to the arrays they own. The
  // shared body block of the L2-norm candidates is freed separately below.
  SOCone_scratch &sc = kc->soConeData.scratch;
  for (int k = 0; sc.cand != nullptr && k < sc.nCand; ++k) releaseSOConeCandidate(sc.cand[k]);
  freeRecord(&sc.cand);
  sc.nCand = 0;
  int32_t **ints[] = {&sc.hostOf, &sc.linCount, &sc.counts, &sc.candOf, &sc.liveNnz, &sc.ownEntry, &sc.auxLinked};
  for (int32_t **p : ints) freeIntArray(p);
  freeInt64Array(&sc.headNext);
  freeInt64Array(&sc.rowEnd);
  double **dbls[] = {&sc.ownCoef, &sc.ownConst, &sc.auxFixed};
  for (double **p : dbls) freeDoubleArray(p);
}

// With SOConeVarShift this defines host value = factor * internal + shift; where the internal
// problem has no such arrays, 1 and 0 make the two equal.
double SOConeVarFactor(const QBX_context *kc, int iv) {
  const QBX_internalProblem &ip = kc->internalProblem;
  return ip.xScaleInternal != nullptr ? ip.xScaleInternal[iv] : 1.0;
}

double SOConeVarShift(const QBX_context *kc, int iv) {
  const QBX_internalProblem &ip = kc->internalProblem;
  return ip.xShiftInternal != nullptr ? ip.xShiftInternal[iv] : 0.0;
}

// Right side G of the row in host units, with the row's constant moved over to it: a scaled bound
// 6 with row factor 2 and constant 1 gives 6/2 - 1 = 2. Linear terms are not included; appendHeads
// subtracts them.
double SOConeHeadConstant(const QBX_context *kc, const SOConeNumbering *num, int c) {
  double up = kc->internalProblem.cUpBndsInternal[c];
  if (scaledRows(kc)) up /= kc->scaling.conScaleFactors[c];
  const int host = num->hostOf[c];
  const double constant = (host >= 0 && kc->cConstants != nullptr) ? kc->cConstants[host] : 0.0;
  return up - constant;
}

// Terms on constraints presolve removed are not counted. identifySOCones refuses a row with more
// than one term, since a sum of norms is not a single cone.
void countL2normTerms(const QBX_context *kc, const SOConeNumbering *num, int32_t *counts) {
  const QB_model *model = kc->model;
  for (int r = 0; r < kc->internalProblem.mInternal; ++r) counts[r] = 0;
  for (int t = 0; model != nullptr && t < model->numL2normCons; ++t) {
    const QB_L2norm_struct *l2 = model->L2normCons[t];
    if (l2 == nullptr || l2->indexCon < 0) continue;
    const int c = num->conMap[l2->indexCon];
    if (c >= 0) counts[c] += 1;
  }
}

// Reports the failure and zeroes the cone counts, native and rewritten, so that later loops over
// cones run empty. It frees no arrays; identifySOCones releases the scratch before calling it.
int failSOConeData(QBX_context *kc, int code, int hostCon) {
  if (code == QB_RC_INFEAS_CON_BOUNDS) {
    if (kc->cNames != nullptr && hostCon >= 0 && hostCon < kc->numCons && kc->cNames[hostCon] != nullptr)
      printMessage(kc, "\nERROR: Constraint %s contains an L2 norm term with\n", kc->cNames[hostCon]);
    else
      printMessage(kc, "\nERROR: Constraint c[%d] contains an L2 norm term with\n", hostCon);
    printMessage(kc, "       a negative induced upper bound.\n");
  }
  SOCone_data &cd = kc->soConeData;
  cd.nCones = cd.nConeEntries = 0;
  cd.coneMapNnz = cd.coneKktNnz = 0;
  cd.nConeQuad = cd.nConeQuadAux = 0;
  cd.coneQuadNnz = 0;
  if (code == QB_RC_INFEAS_CON_BOUNDS) {
    // An infeasible model, not a refused one: the solve ends with this status and leaves the
    // context usable, so that the host may change the bound and solve again.
    kc->returnCode = code;
    kc->solveState = 5;
    return code;
  }
  return failCall(kc, code);
}

// ---------------------------------------------------------------------------------------------
// Quadratic constraints of cone shape

int quadConeRowHost(const QBX_context *kc, const SOConeNumbering &num, int c) {
  // Returns the host constraint of a row that may be a cone, else -1. The row must read "quadratic
  // form <= 0" exactly: x² - y² <= 1 is no cone, and neither is a form with a linear term, a
  // constant or a finite lower bound.
  const QBX_internalProblem &ip = kc->internalProblem;
  if (ip.cTypesInternal[c] != 2 || num.linCount[c] != 0) return -1;
  if (ip.cLoBndsInternal[c] > -kc->bndrange || ip.cUpBndsInternal[c] != 0.0) return -1;
  // half of a split range row: the host constraint has a finite lower bound
  if (ip.twinRow != nullptr && ip.twinRow[c] >= 0) return -1;
  const int host = num.hostOf[c];
  if (host < 0 || (kc->cConstants != nullptr && kc->cConstants[host] != 0.0)) return -1;
  return host;
}

int detectSOConeInQuadCon(QBX_context *kc, int hostCon, SOCone_candidate *cand, const int32_t *varMap,
                          const int32_t *) {
  // Accepts one negative term plus positive squares. A diagonal coefficient q stands for (q/2)x²,
  // an off-diagonal one for q·x·y. Every return of 0 comes before the first allocation, so a
  // rejected candidate is all zeros.
  const QBX_internalProblem &ip = kc->internalProblem;
  const QB_quadratic_struct *qs = kc->model != nullptr ? kc->model->quadraticStruct : nullptr;
  clearCandidate(*cand);
  if (qs == nullptr || qs->conQuadStart == nullptr) return 0;
  const int64_t from = qs->conQuadStart[hostCon], to = qs->conQuadStart[hostCon + 1];

  // First pass: classify the terms.
  int nBody = 0, nNeg = 0;
  int64_t negTerm = -1;
  bool standard = false, fixedBody = false;
  for (int64_t k = from; k < to; ++k) {
    const double q = qs->quadCoefs[k];
    if (q == 0.0) continue;
    const int h1 = qs->quadIndexVars1[k], h2 = qs->quadIndexVars2[k];
    const int i1 = varMap[h1], i2 = varMap[h2];
    // Squaring a shifted variable would bring in linear and constant parts, which the cone form
    // has no place for.
    if ((i1 >= 0 && SOConeVarShift(kc, i1) != 0.0) || (i2 >= 0 && SOConeVarShift(kc, i2) != 0.0)) return 0;
    const bool diag = h1 == h2;
    // A removed variable still counts as a body entry, so that entry numbers and cone size agree
    // in the second pass; a constants array is needed only if one of these values is nonzero.
    if (diag && q > 0.0) {
      ++nBody;
      if (i1 < 0 && kc->x[h1] != 0.0) fixedBody = true;
      continue;
    }
    if (!diag && q > 0.0) return 0;
    if (i1 < 0 || i2 < 0) return 0;  // a negative term on a variable presolve removed: no cone
    ++nNeg;
    // With two negative terms, as in x² - y² - z² <= 0, the set is not a second-order cone.
    if (nNeg > 1) return 0;
    if (diag) {
      standard = true;
      // x² <= y² means |x| <= y only for y >= 0. The rotated form needs both factors nonnegative
      // for the same reason. The negated comparison also rejects a NaN bound.
      if (!(ip.xLoBndsInternal[i1] >= 0.0)) return 0;
    } else if (!(ip.xLoBndsInternal[i1] >= 0.0) || !(ip.xLoBndsInternal[i2] >= 0.0)) {
      return 0;
    }
    negTerm = k;
  }
  if (nNeg != 1 || nBody < 1) return 0;

  const double qn = qs->quadCoefs[negTerm];
  const int n1 = varMap[qs->quadIndexVars1[negTerm]], n2 = varMap[qs->quadIndexVars2[negTerm]];
  const int extra = standard ? 0 : 1;  // a rotated cone has one more body entry
  const int nHead = standard ? 1 : 2;
  const int bodyTerms = nBody + (standard ? 0 : 2);
  allocIntArray(kc, &cand->headVar, (uint64_t)nHead);
  allocDoubleArray(kc, &cand->headCoef, (uint64_t)nHead);
  allocIntArray(kc, &cand->bodyVar, (uint64_t)bodyTerms);
  allocIntArray(kc, &cand->bodyEntry, (uint64_t)bodyTerms);
  allocDoubleArray(kc, &cand->bodyCoef, (uint64_t)bodyTerms);
  cand->con = kc->internalProblem.conToInternal != nullptr ? kc->internalProblem.conToInternal[hostCon] : hostCon;
  cand->headConst = 0.0;
  cand->bodyConst = nullptr;
  if (fixedBody) allocDoubleArray(kc, &cand->bodyConst, (uint64_t)(nBody + extra));  // zeroed
  int kind = 0;
  int nb = 0;
  if (standard) {
    // The square root undoes the halved diagonal: qn = -2 gives 1, qn = -8 gives 2, before the
    // variable's factor.
    const double h = sqrt(-qn / 2.0) * SOConeVarFactor(kc, n1);
    cand->kind = 0;
    cand->size = nBody + 1;
    cand->nHead = 1;
    cand->headVar[0] = n1;
    cand->headCoef[0] = h;
  } else {
    // Uses 4ab = (a + b)² - (a - b)²: the head is h(a + b) and body entry 0 is h(a - b). With qn =
    // -4, h = 1 and the difference is exactly 4ab. Ordering a and b by index affects only the sign
    // of entry 0, not its norm.
    const int a = n1 < n2 ? n1 : n2, b = n1 < n2 ? n2 : n1;
    const double h = 0.5 * sqrt(-qn);
    cand->kind = 2;
    cand->size = nBody + 2;
    cand->nHead = 2;
    cand->headVar[0] = a;
    cand->headCoef[0] = h * SOConeVarFactor(kc, a);
    cand->headVar[1] = b;
    cand->headCoef[1] = h * SOConeVarFactor(kc, b);
    cand->bodyVar[nb] = a;
    cand->bodyEntry[nb] = 0;
    cand->bodyCoef[nb++] = h * SOConeVarFactor(kc, a);
    cand->bodyVar[nb] = b;
    cand->bodyEntry[nb] = 0;
    cand->bodyCoef[nb++] = -h * SOConeVarFactor(kc, b);
  }
  // Body entries in term order; the head coefficient counts at the position of its term.
  int pos = 0;
  for (int64_t k = from; k < to; ++k) {
    const double q = qs->quadCoefs[k];
    if (q == 0.0) continue;
    const int h1 = qs->quadIndexVars1[k];
    if (k == negTerm) {
      if (standard && kind == 0 && !approxEq(cand->headCoef[0], 1.0)) kind = 1;
      continue;
    }
    if (h1 != qs->quadIndexVars2[k] || q < 0.0) continue;
    const int iv = varMap[h1];
    // Entry 0 of a rotated cone is taken by h(a - b), so its squares start at entry 1.
    const int entry = pos + extra;
    ++pos;
    if (iv < 0) {
      // a variable presolve fixed: its entry is the constant its value gives (0 at 0)
      if (cand->bodyConst != nullptr) cand->bodyConst[entry] = sqrt(q / 2.0) * kc->x[h1];
      continue;
    }
    const double coef = sqrt(q / 2.0) * SOConeVarFactor(kc, iv);
    // One live coefficient that differs from 1 makes the whole cone kind 1; entries of removed
    // variables have no coefficient and do not count.
    if (standard && kind == 0 && !approxEq(coef, 1.0)) kind = 1;
    cand->bodyVar[nb] = iv;
    cand->bodyEntry[nb] = entry;
    cand->bodyCoef[nb++] = coef;
  }
  cand->nBody = nb;
  if (standard) cand->kind = kind;
  return 1;
}

// ---------------------------------------------------------------------------------------------

int identifySOCones(QBX_context *kc) {
  // Collects the L2-norm candidates first, then the quadratic ones, and either sets them up as
  // native cones or has the norm rows rewritten as quadratics. Returns -1 without a model, 0 on
  // success, or the code of a refused or infeasible norm row.
  SOCone_data &cd = kc->soConeData;
  const QBX_internalProblem &ip = kc->internalProblem;
  if (kc->model == nullptr) {
    cd.nCones = cd.nConeEntries = 0;
    cd.coneMapNnz = cd.coneKktNnz = 0;
    return -1;
  }
  const QB_model *model = kc->model;
  const int m = ip.mInternal;
  const double range = kc->bndrange;

  SOConeNumbering num;
  buildSOConeNumbering(kc, &num);
  SOCone_scratch &sc = kc->soConeData.scratch;
  allocRecord(kc, &sc.cand, (uint64_t)(m > 0 ? m : 1));  // zeroed
  // The capacity, not the number found: the records start zeroed, and a release after a jump
  // part-way must reach each candidate begun by then.
  sc.nCand = m;
  allocIntArray(kc, &sc.counts, (uint64_t)(m > 0 ? m : 1));
  allocIntArray(kc, &sc.candOf, (uint64_t)(m > 0 ? m : 1));
  int64_t terms = 0, coords = 0;
  for (int t = 0; t < model->numL2normCons; ++t)
    if (model->L2normCons[t] != nullptr) {
      // Totals over all terms of the model, including those skipped below, so the running
      // positions termAt and coordAt cannot pass the end of the shared block.
      terms += model->L2normCons[t]->nnz;
      coords += model->L2normCons[t]->nCoords;
    }
  allocIntArray(kc, &sc.ownEntry, (uint64_t)(terms > 0 ? terms : 1));
  allocDoubleArray(kc, &sc.ownCoef, (uint64_t)(terms > 0 ? terms : 1));
  allocDoubleArray(kc, &sc.ownConst, (uint64_t)(coords > 0 ? coords : 1));
  SOCone_candidate *cand = sc.cand;
  int32_t *counts = sc.counts, *candOf = sc.candOf;
  for (int r = 0; r < m; ++r) candOf[r] = -1;
  int64_t termAt = 0, coordAt = 0;

  // L2-norm candidates, in the model's order of L2-norm terms.
  int J = 0;
  if (model->numL2normCons > 0) {
    countL2normTerms(kc, &num, counts);
    for (int t = 0; t < model->numL2normCons; ++t) {
      const QB_L2norm_struct *l2 = model->L2normCons[t];
      if (l2 == nullptr || l2->indexCon < 0) continue;
      const int c = num.conMap[l2->indexCon];
      if (c < 0) continue;
      int code = 0;
      double G = 0.0;
      // A finite lower bound would ask for |u| >= l, which is not convex.
      if (counts[c] > 1 || ip.cLoBndsInternal[c] > -range) {
        code = QB_RC_INVALID_CON_DATA;
      } else {
        G = SOConeHeadConstant(kc, &num, c);
        // Without live linear terms the head cannot vary, and a norm cannot be at most a negative
        // number, such as |u| <= -1. With live terms a negative G proves nothing, as they may
        // raise the head.
        if (num.linCount[c] == 0 && G < 0.0) code = QB_RC_INFEAS_CON_BOUNDS;
      }
      if (code != 0) {
        releaseCandidates(kc);
        return failSOConeData(kc, code, l2->indexCon);
      }
      fillL2Candidate(kc, num, l2, c, G, cand[J], &termAt, &coordAt);
      candOf[c] = J++;
    }
    appendHeads(kc, num, candOf, cand);
  }

  // Quadratic candidates, in internal row order.
  for (int c = 0; c < m; ++c) {
    const int host = quadConeRowHost(kc, num, c);
    if (host < 0) continue;
    if (detectSOConeInQuadCon(kc, host, &cand[J], num.varMap, num.conMap) == 1) {
      cand[J].con = c;
      ++J;
    } else {
      // J stays put, so the next row tries the same slot.
      releaseSOConeCandidate(cand[J]);
      clearCandidate(cand[J]);
    }
  }

  cd.nConesIdentified = J;
  if (J == 1)
    printMessage(kc, "\nQuembra identified %d second order cone constraint (after the presolve).\n", J);
  else if (J > 1)
    printMessage(kc, "\nQuembra identified %d second order cone constraints (after the presolve).\n", J);

  int result = 0;
  if (J >= 1 && kc->bar_conic_enable != 0) {
    // The set-up copies what it needs from the candidates, so the scratch can go only afterwards.
    // The rewrite's counts are zeroed because a solve uses either native cones or rewritten ones.
    setupSOConeData(kc, J, cand);
    releaseSOConeScratch(kc);
    cd.nConeQuad = cd.nConeQuadAux = 0;
    cd.coneQuadNnz = 0;
  } else {
    releaseCandidates(kc);
    // Only norm rows need rewriting; rows found as quadratic cones are quadratic constraints
    // already. Just the two listed codes are passed on; for other results of the rewrite the
    // return value stays 0.
    if (model->numL2normCons > 0) {
      const int r = reformSOConesAsQuadratics(kc);
      if (r == QB_RC_INVALID_CON_DATA || r == QB_RC_INFEAS_CON_BOUNDS) result = r;
    }
  }
  return result;
}

int undoSOConeIdentification(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  QBX_internalProblem &ip = kc->internalProblem;
  // Only rows and bounds that still carry the set-up's marks are restored: an internal problem
  // that presolve has built again since (or released) holds the host's kinds and bounds already.
  bool current = ip.conBoundKindInternal != nullptr && ip.xLoBndsInternal != nullptr;
  // All cones are checked before anything is written, so the undo is all or nothing. Bound kind 5
  // is the set-up's mark on a cone row.
  for (int j = 0; current && cd.coneCon != nullptr && j < cd.nCones; ++j) {
    const int c = cd.coneCon[j];
    if (c < 0 || c >= ip.mInternal || ip.conBoundKindInternal[c] != 5) current = false;
  }
  if (current) {
    for (int j = 0; cd.coneCon != nullptr && j < cd.nCones; ++j) {
      const int c = cd.coneCon[j];
      // Origins 0 to 2 came from quadratic rows and get type 2 back; an L2-norm row (3) keeps its
      // type. Bound kind 2 suits both, since identification admits only rows without a finite
      // lower bound.
      if (cd.coneOrigin != nullptr && cd.coneOrigin[j] <= 2 && ip.cTypesInternal != nullptr) ip.cTypesInternal[c] = 2;
      ip.conBoundKindInternal[c] = 2;
    }
    for (int v = 0; cd.coneLbFreed != nullptr && v < ip.nInternal; ++v)
      if (cd.coneLbFreed[v] != 0 && ip.xLoBndsInternal[v] == -DBL_MAX) ip.xLoBndsInternal[v] = 0.0;
  }
  // Must follow the restore, which reads coneCon, coneOrigin and coneLbFreed. The variable bounds
  // are classified last, so that the classes reflect the restored zeros.
  releaseSOConeArrays(kc);
  if (current) classifyInternalVarBounds(kc);
  return 0;
}
