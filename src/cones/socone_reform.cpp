// L2-norm constraints rewritten as quadratic constraints with auxiliary variables.
#include "cones/socone_reform.h"

#include <math.h>

#include "cones/socone_identify.h"
#include "cones/socone_setup.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/sort_utils.h"
#include "problem/scaling.h"
#include "model/model.h"
#include "model/model_structs.h"

namespace {

uint64_t atLeastOne(int64_t n) { return (uint64_t)(n > 0 ? n : 1); }

}  // namespace

void releaseSOConeReformArrays(SOCone_data &cd) {
  int32_t **ints[] = {&cd.conConeQuad,    &cd.coneQuadCon,      &cd.coneQuadSize,     &cd.coneQuadUserCon,
                      &cd.coneQuadStart,  &cd.coneQuadMapVar,   &cd.coneQuadMapAux,   &cd.coneQuadAuxStart,
                      &cd.coneQuadAuxCount, &cd.coneQuadRow};
  for (int32_t **p : ints) freeIntArray(p);
  double **dbls[] = {&cd.coneQuadMapCoef, &cd.coneQuadConst, &cd.coneQuadHeadFloor};
  for (double **p : dbls) freeDoubleArray(p);
}

int reformSOConesAsQuadratics(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  QBX_internalProblem &ip = kc->internalProblem;
  if (kc->debug == 1 && kc->outlev > 0) printMessage(kc, "Reformulating conic constraints as quadratics.\n");
  cd.nConeQuad = cd.nConeQuadAux = 0;
  cd.coneQuadNnz = 0;
  const QB_model *model = kc->model;
  if (model == nullptr || model->numL2normCons == 0) return 0;
  const int m = ip.mInternal;
  const double range = kc->bndrange;

  SOConeNumbering num;
  buildSOConeNumbering(kc, &num);
  SOCone_scratch &sc = cd.scratch;
  allocIntArray(kc, &sc.counts, atLeastOne(m));
  allocIntArray(kc, &sc.liveNnz, atLeastOne(model->numL2normCons));
  int32_t *counts = sc.counts, *liveNnz = sc.liveNnz;
  auto finish = [&]() { releaseSOConeScratch(kc); };

  // Sizes and the checks, in model order.
  for (int r = 0; r < m; ++r) counts[r] = 0;
  int nq = 0, naux = 0;
  int64_t nnz = 0;
  for (int t = 0; t < model->numL2normCons; ++t) {
    const QB_L2norm_struct *l2 = model->L2normCons[t];
    liveNnz[t] = 0;
    if (l2 == nullptr || l2->indexCon < 0) continue;
    const int c = num.conMap[l2->indexCon];
    if (c < 0) continue;
    counts[c] += 1;
    int code = 0;
    if (counts[c] > 1 || ip.cLoBndsInternal[c] > -range)
      code = QB_RC_INVALID_CON_DATA;
    else if (num.linCount[c] == 0 && SOConeHeadConstant(kc, &num, c) < 0.0)
      code = QB_RC_INFEAS_CON_BOUNDS;
    if (code != 0) {
      finish();
      return failSOConeData(kc, code, l2->indexCon);
    }
    for (int64_t k = 0; k < l2->nnz; ++k)
      if (num.varMap[l2->indexVars[k]] >= 0) liveNnz[t] += 1;
    nnz += num.linCount[c] + liveNnz[t];
    nq += 1;
    naux += 1 + l2->nCoords;
  }
  if (nq == 0) {
    finish();
    return 0;
  }

  // Every array before the problem's kinds change.
  allocIntArray(kc, &cd.conConeQuad, atLeastOne(m));
  allocIntArray(kc, &cd.coneQuadCon, (uint64_t)nq);
  allocIntArray(kc, &cd.coneQuadSize, (uint64_t)nq);
  allocIntArray(kc, &cd.coneQuadUserCon, (uint64_t)nq);
  allocIntArray(kc, &cd.coneQuadStart, (uint64_t)nq + 1);
  allocIntArray(kc, &cd.coneQuadAuxStart, (uint64_t)nq);
  allocIntArray(kc, &cd.coneQuadAuxCount, (uint64_t)nq);
  allocIntArray(kc, &cd.coneQuadRow, (uint64_t)nq);
  allocIntArray(kc, &cd.coneQuadMapVar, atLeastOne(nnz));
  allocIntArray(kc, &cd.coneQuadMapAux, atLeastOne(nnz));
  allocDoubleArray(kc, &cd.coneQuadMapCoef, atLeastOne(nnz));
  allocDoubleArray(kc, &cd.coneQuadConst, (uint64_t)naux);
  allocDoubleArray(kc, &cd.coneQuadHeadFloor, (uint64_t)nq);
  allocIntArray(kc, &sc.auxLinked, (uint64_t)naux);
  allocDoubleArray(kc, &sc.auxFixed, (uint64_t)naux);
  allocInt64Array(kc, &sc.headNext, (uint64_t)nq);
  allocInt64Array(kc, &sc.rowEnd, (uint64_t)nq);
  int64_t *headNext = sc.headNext, *rowEnd = sc.rowEnd;
  int32_t *auxLinked = sc.auxLinked;
  double *auxFixed = sc.auxFixed;
  for (int j = 0; j < naux; ++j) {
    auxLinked[j] = 0;
    auxFixed[j] = 0.0;
  }

  for (int r = 0; r < m; ++r) cd.conConeQuad[r] = -1;
  cd.coneQuadStart[0] = 0;
  int i = 0;
  int64_t o = 0;
  for (int t = 0; t < model->numL2normCons; ++t) {
    const QB_L2norm_struct *l2 = model->L2normCons[t];
    if (l2 == nullptr || l2->indexCon < 0) continue;
    const int c = num.conMap[l2->indexCon];
    if (c < 0) continue;
    const int s = cd.coneQuadStart[i];
    ip.cTypesInternal[c] = 2;
    ip.conBoundKindInternal[c] = 6;
    cd.conConeQuad[c] = i;
    cd.coneQuadCon[i] = c;
    cd.coneQuadUserCon[i] = l2->indexCon;
    cd.coneQuadSize[i] = l2->nCoords + 1;
    cd.coneQuadStart[i + 1] = s + 1 + l2->nCoords;
    cd.coneQuadConst[s] = SOConeHeadConstant(kc, &num, c);
    for (int k = 0; k < l2->nCoords; ++k) cd.coneQuadConst[s + 1 + k] = l2->constants != nullptr ? l2->constants[k] : 0.0;
    headNext[i] = o;
    int64_t p = o + num.linCount[c];
    for (int64_t k = 0; k < l2->nnz; ++k) {
      const int hv = l2->indexVars[k];
      const int iv = num.varMap[hv];
      const int aux = s + 1 + l2->indexCoords[k];
      if (iv < 0) {
        cd.coneQuadConst[aux] += l2->coefs[k] * kc->x[hv];
        continue;
      }
      cd.coneQuadConst[aux] += l2->coefs[k] * SOConeVarShift(kc, iv);
      cd.coneQuadMapVar[p] = iv;
      cd.coneQuadMapAux[p] = aux;
      cd.coneQuadMapCoef[p] = l2->coefs[k] * SOConeVarFactor(kc, iv);
      if (ip.xLoBndsInternal[iv] == ip.xUpBndsInternal[iv])
        auxFixed[aux] += cd.coneQuadMapCoef[p] * ip.xLoBndsInternal[iv];
      else
        auxLinked[aux] = 1;
      ++p;
    }
    rowEnd[i] = p;
    o = p;
    ++i;
  }
  cd.nConeQuad = nq;
  cd.nConeQuadAux = naux;
  cd.coneQuadNnz = nnz;

  // The head rows: G - a'x (terms of removed variables go into the constant).
  const QB_linear_struct *ls = model->linearStruct;
  for (int64_t k = 0; ls != nullptr && k < ls->conCount; ++k) {
    const double a = ls->conCoefs[k];
    if (a == 0.0) continue;
    const int c = num.conMap[ls->conIndexCons[k]];
    if (c < 0 || cd.conConeQuad[c] < 0) continue;
    const int q = cd.conConeQuad[c], s = cd.coneQuadStart[q];
    const int hv = ls->conIndexVars[k];
    const int iv = num.varMap[hv];
    if (iv < 0) {
      cd.coneQuadConst[s] -= a * kc->x[hv];
      continue;
    }
    cd.coneQuadConst[s] -= a * SOConeVarShift(kc, iv);
    if (ip.xLoBndsInternal[iv] != ip.xUpBndsInternal[iv]) auxLinked[s] = 1;
    const int64_t p = headNext[q]++;
    cd.coneQuadMapVar[p] = iv;
    cd.coneQuadMapAux[p] = s;
    cd.coneQuadMapCoef[p] = -a * SOConeVarFactor(kc, iv);
  }

  if (kc->scale != 0 && kc->scaling.conScaleFactors != nullptr) {
    int64_t from = 0;
    for (int q = 0; q < nq; ++q) {
      const double f = kc->scaling.conScaleFactors[cd.coneQuadCon[q]];
      for (int64_t t = from; t < rowEnd[q]; ++t) cd.coneQuadMapCoef[t] *= f;
      for (int k = 0; k < cd.coneQuadSize[q]; ++k) {
        const int j = cd.coneQuadStart[q] + k;
        cd.coneQuadConst[j] *= f;
        auxFixed[j] *= f;
      }
      from = rowEnd[q];
    }
  }
  for (int q = 0; q < nq; ++q) {
    cd.coneQuadAuxStart[q] = cd.coneQuadStart[q];
    cd.coneQuadAuxCount[q] = cd.coneQuadSize[q];
    cd.coneQuadRow[q] = -1;
    // Body entries that are constants bound the head from below on the cone: entries linked to
    // no kept variable, and entries whose kept variables are all fixed by equal bounds
    // (presolve off, or variables presolve keeps), whose value (the constant plus the fixed
    // terms) is the same at every point within the bounds. Left at 0, the head could reach 0
    // where the squared row's gradient vanishes in the head: with the constants' linking rows
    // traded against the row's violation there, the infeasibility is stationary (a saddle, the
    // cone's form falls along the head) and a feasible SOCP ended as locally infeasible.
    // The bound cuts off no feasible point: on the cone head >= |body| >= the norm of any part
    // of the body's entries, and within the bounds these entries take exactly these values.
    // A head linked to no free variable is a constant that its linking row holds: it cannot
    // reach the tip, and the bound would only add a nearly active bound beside that row (with
    // it, CG runs on infeasible models of this kind no longer reached their verdict).
    double floorSq = 0.0;
    for (int j = cd.coneQuadStart[q] + 1; auxLinked[cd.coneQuadStart[q]] != 0 && j < cd.coneQuadStart[q + 1]; ++j) {
      const double value = cd.coneQuadConst[j] + auxFixed[j];
      if (auxLinked[j] == 0) floorSq += value * value;
    }
    cd.coneQuadHeadFloor[q] = sqrt(floorSq);
  }
  finish();
  return 0;
}

void placeSOConeQuadAux(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  const int first = kc->barIterate.nBarVars - cd.nConeQuadAux;
  for (int q = 0; q < cd.nConeQuad; ++q) {
    cd.coneQuadAuxStart[q] = first + cd.coneQuadStart[q];
    cd.coneQuadAuxCount[q] = cd.coneQuadSize[q];
  }
}

void mapSOConeQuadRows(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  const int32_t *rowOf = kc->barIterate.conToBarRow;
  for (int q = 0; q < cd.nConeQuad; ++q) cd.coneQuadRow[q] = rowOf[cd.coneQuadCon[q]];
}

void initSOConeQuadAuxVars(QBX_context *kc, int randomFlag) {
  SOCone_data &cd = kc->soConeData;
  BAR_iterate &b = kc->barIterate;
  const int a = cd.nConeQuadAux;
  if (a <= 0 || b.barX == nullptr) return;
  double *x = b.barX;
  double *y = x + (b.nBarVars - a);
  if (randomFlag != 0) {
    int next = 0;
    for (int j = 0; j < a; ++j) {
      const double r = portableRandom(&kc->workingSeed);
      if (next < cd.nConeQuad && j == cd.coneQuadStart[next]) {
        y[j] = 2.0 - r;
        ++next;
      } else {
        y[j] = (r - 0.5) * 2e-6;
      }
    }
    return;
  }
  for (int j = 0; j < a; ++j) y[j] = 0.0;
  for (int64_t t = 0; t < cd.coneQuadNnz; ++t) y[cd.coneQuadMapAux[t]] += cd.coneQuadMapCoef[t] * x[cd.coneQuadMapVar[t]];
  for (int j = 0; j < a; ++j) y[j] = 0.1 * (y[j] + cd.coneQuadConst[j]);
}

int undoSOConeQuadReform(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  QBX_internalProblem &ip = kc->internalProblem;
  // Only rows that still carry the rewrite's mark are restored: an internal problem that
  // presolve has built again since (or released) holds the host's kinds already.
  for (int q = 0; cd.coneQuadCon != nullptr && q < cd.nConeQuad; ++q) {
    const int c = cd.coneQuadCon[q];
    if (c < 0 || c >= ip.mInternal || ip.conBoundKindInternal == nullptr || ip.conBoundKindInternal[c] != 6) continue;
    if (ip.cTypesInternal != nullptr) ip.cTypesInternal[c] = 3;
    ip.conBoundKindInternal[c] = 2;
  }
  cd.nConeQuad = cd.nConeQuadAux = 0;
  cd.coneQuadNnz = 0;
  releaseSOConeReformArrays(cd);
  return 0;
}

void releaseSOConeLeftovers(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  releaseSOConeScratch(kc);
  if (cd.nCones == 0) releaseSOConeArrays(kc);
  if (cd.nConeQuad == 0) releaseSOConeReformArrays(cd);
}
