// Values of the barrier's KKT matrix at the current iterate, and the choice of the dual
// regularisation.
#include <math.h>
#include <string.h>

#include "barrier/feas_phase.h"
#include "barrier/linsys/kkt_internal.h"
#include "context/jump.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/timers.h"
#include "model/comp_penalty.h"

using namespace kkt;

namespace {

double minOf(double a, double b) { return a < b ? a : b; }
double maxOf(double a, double b) { return a > b ? a : b; }

// Slack entry value of dual row r (inequality, cone or bound row) in the list.
double slackEntry(const BAR_iterate &b, const Layout &L, int64_t r) {
  int64_t idx;
  if (r >= L.mfull - L.mB)
    idx = L.slackBegin + L.mI + L.msoc + (r - (L.mfull - L.mB));
  else
    idx = L.slackBegin + (r - L.mE);
  return b.jacValues[idx];
}

// Classes of the dual rows' diagonals: the full form's rows, then the condensed forms'
// equality, inequality, fixed and bound rows (and rows that hold none of these).
enum DualRowClass { D_KIND0, D_EQ, D_INEQ, D_FIXED, D_BOUND, D_NONE };
// The record of the entries outside the list (BAR_linsys::keptWalk) holds two numbers per entry:
// its position in values, and its index a times kRunKinds plus its run kind, an added diagonal
// of a variable's row (kRunDiagAdded) or a dual row's diagonal (kRunDualRow plus the row's
// class), so that each run of one kind is written by one loop. Those are an LP's only entries
// outside the list; a walk that meets another one records nothing.
constexpr int64_t kRunDiagAdded = 0, kRunDualRow = 1, kRunKinds = kRunDualRow + D_NONE + 1;

// Whether bound row j takes no regularisation: the variables' bounds once the feasible
// iterations have started or where the bound is honoured, the penalty variables' bounds while
// the elastic mode is on. The state it reads is taken once per fill.
struct BoundExemption {
  const int *boundVar, *honorMark;
  int64_t nVarBounds, penaltyEnd;
  int nBarVars;
  bool allVarBounds, penaltyBounds;
  explicit BoundExemption(const BAR_iterate &b)
      : boundVar(b.boundVarIdx), honorMark(b.honorBndMark), nVarBounds(b.nVarBounds),
        penaltyEnd((int64_t)b.nVarBounds + b.nPenaltyVars), nBarVars(b.nBarVars),
        allVarBounds(b.feasibleItersStarted != 0), penaltyBounds(b.penaltyActive != 0 && b.elasticModeOn != 0) {}
  bool of(int64_t j) const {
    if (j < nVarBounds) {
      if (allVarBounds) return true;
      const int v = boundVar[j];
      return honorMark != nullptr && v >= 0 && v < nBarVars && honorMark[v] == 1;
    }
    if (j < penaltyEnd) return penaltyBounds;
    return false;
  }
};

}  // namespace

void barrierKKTform(QBX_context *ctx, int recompute) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_KKT];
  BAR_iterate &b = ctx->barIterate;
  SOCone_data &soc = ctx->soConeData;
  const QBX_internalProblem &ip = ctx->internalProblem;
  // No system was built (the dense QR path, or an algorithm without the KKT matrix): nothing
  // to fill.
  if (s.values == nullptr || (s.rowFill == nullptr && s.walkInRowOrder == 0)) return;
  if (ctx->debug == 1 && ctx->timerRecord != nullptr) startTimer(ctx->timerRecord, 49);
  const bool aug = ls.augUsesKkt != 0;
  // Every KKT form is factored next, and that factorization gives the AUG's factor up first:
  // given up before the values are written, its pages are free for them (on the PDE control
  // grid the first form otherwise sets the peak, with both factors resident).
  if (!aug) releaseAugBeforeKkt(ctx);
  Layout L = readLayout(ctx, s.formKind);

  // ---- the dual regularisation
  const double E = maxOf(b.feasError, b.optError);
  const double c = 0.01 * E;
  const bool slackRows = L.mI + L.mB + L.msoc > 0;
  const double mu = b.barrierMu;
  ls.pardisoPivotFloor = slackRows ? minOf(minOf(1e-8, c), mu) : minOf(1e-8, c);
  double deltaE;
  if (recompute) {
    double delta = 0.0;
    if (!aug) {
      const bool retry = s.regRetry != 0;
      if (ls.regularize_kkt > 2 || ls.kktSecondRetryCount > 2 || retry) {
        if (ls.kktSecondRetryCount > 2 || (retry && (s.regValue > 0 || b.isUnconstrained != 0)))
          b.hessPerturbation = maxOf(b.hessPerturbation, 1e-15);
        delta = slackRows ? minOf(minOf(1e-8, c), mu) : minOf(1e-8, c);
      }
    } else {
      BAR_linsys &a = ls.sys[BAR_SYS_AUG];
      if (ls.regularize_aug > 2 || a.regRetry != 0) {
        double bb = mu > 0 ? 1e-8 * minOf(E, mu) : 1e-8 * E;
        if (ctx->numMinorIters == 0 && bb <= 5e-16) bb = 1e-8;
        delta = minOf(bb, 1e-8);
      }
    }
    const bool noPivoting = s.solverCode == BAR_LINSOLVER_MA57 && ctx->ldl.sys[LDL_SYS_BARRIER_KKT].ICNTL[6] >= 2;
    if (noPivoting || ctx->linsolver_pivottol <= 0) delta = maxOf(delta, 1e-15);
    b.regularization = delta;
    if (aug)
      ls.sys[BAR_SYS_AUG].regValue = delta;
    else
      s.regValue = delta;
    deltaE = delta;
    if (b.feasibleItersStarted != 0) b.regularization = 0.0;
  } else {
    deltaE = aug ? ls.sys[BAR_SYS_AUG].regValue : s.regValue;
  }
  const double delta = b.regularization;
  const double dw = aug ? 0.0 : b.hessPerturbation;
  const double theta = ctx->qnState.theta;
  if (!aug && ls.augSharesKkt) ls.augFactorCurrent = 0;
  if (aug && L.nCones > 0) {
    // The projections use the identity scaling: gamma 1 and w the identity element.
    for (int cc = 0; cc < L.nCones; ++cc) {
      soc.coneDetW[cc] = 1.0;
      for (int p = 0; p < soc.coneSize[cc]; ++p) soc.coneW[soc.coneStart[cc] + p] = p == 0 ? 1.0 : 0.0;
    }
  }
  const bool compOn = !aug && ctx->isMpec != 0 && ip.internalCompCount > 0 &&
                      (L.hessopt == 1 || L.hessopt == 2 || L.hessopt == 3 || L.hessopt == 6 || L.hessopt == 7);
  const double compW = compOn ? compPenaltyWeight(ctx) : 0.0;
  if (L.mfull > 0 && b.rowRegularization != nullptr)
    for (int64_t r = 0; r < L.mfull; ++r) b.rowRegularization[r] = 0.0;
  double *rec = aug ? nullptr : b.rowRegularization;
  if (s.formKind == 3) barrierKKTformElim(ctx);

  // ---- the variables' list entries: the Jacobian values before the slack entries. While
  // nothing wrote those since the last fill of this structure (an LP's stay in place), the
  // last fill's values at their positions are the ones this fill would write: they are passed
  // over. Only solvers that take the values as read-only keep them there (PARDISO's rows are
  // sorted after the fill, a host routine may write them).
  const int code = s.solverCode;
  const int64_t nList = L.slackBegin;
  const bool recordable = fillKeepsValues(code);
  const bool keepList = recordable && s.keptListValid != 0 && s.keptListFor == s.values && s.keptListNnz == s.nnz &&
                        s.keptListKind == s.formKind && s.keptListJac == b.jacValues &&
                        s.keptListJacWrites == ls.jacWrites;
  s.keptListValid = 0;
  bool listVaries = false;  // a variable's row holds a slack entry: the list cannot be kept

  // ---- the values of the entries
  const BoundExemption exemption(b);
  // The value of the diagonal added to variable a's row.
  auto diagAdded = [&](int64_t a) { return aug ? 1.0 : (a >= L.nx - L.naux ? 0.0 : dw); };
  // The diagonal of dual row r by the row's class (each with the row's regularisation record).
  const int64_t eqEnd = L.mE, ineqEnd = L.mE + L.mI;
  const int64_t fixedBegin = L.mfull - L.mB - L.mF, boundBegin = L.mfull - L.mB;
  auto dualClass = [&](int64_t r) {
    if (s.formKind == 0) return D_KIND0;
    if (r < eqEnd) return D_EQ;
    if (r < ineqEnd) return D_INEQ;
    if (r >= fixedBegin && r < boundBegin) return D_FIXED;
    return r >= boundBegin ? D_BOUND : D_NONE;
  };
  auto kind0Diag = [&](int64_t r) {
    if (rec) rec[r] = r < eqEnd ? deltaE : delta;
    return r < eqEnd ? -deltaE : -delta;
  };
  auto eqDiag = [&](int64_t r) {
    if (rec) rec[r] = deltaE;
    return -deltaE;
  };
  auto ineqDiag = [&](int64_t r) {
    if (aug) {
      const double a = slackEntry(b, L, r);
      return -a * a - delta;
    }
    if (rec) rec[r] = delta;
    return -b.slackHessDiagInv[r - L.mE] - delta;
  };
  auto fixedDiag = [&](int64_t r) {
    if (rec) rec[r] = delta;
    return -delta;
  };
  auto boundDiag = [&](int64_t r) {  // kind 1 bound row
    const int64_t j = r - boundBegin;
    const bool exempt = exemption.of(j);
    if (aug) {
      const double a = slackEntry(b, L, r);
      return -a * a - (exempt ? 0.0 : delta);
    }
    if (rec && !exempt) rec[r] = delta;
    return -b.slackHessDiagInv[L.mI + j] - (exempt ? 0.0 : delta);
  };
  auto dualDiag = [&](int cls, int64_t r) {
    switch (cls) {
      case D_KIND0: return kind0Diag(r);
      case D_EQ: return eqDiag(r);
      case D_INEQ: return ineqDiag(r);
      case D_FIXED: return fixedDiag(r);
      case D_BOUND: return boundDiag(r);
      default: return 0.0;
    }
  };
  // The value of one walk entry (and its row's regularisation record).
  auto valueOf = [&](const Entry &e) {
    double v = 0.0;
    switch (e.tag) {
      case E_HESS: {
        const int64_t t = e.a;
        const bool diag = e.row == e.col;
        if (aug) {
          v = diag ? 1.0 : 0.0;
        } else {
          v = ip.hessInternal != nullptr ? ip.hessInternal[t] : 0.0;
          if (diag) v += dw;
          if (compOn && ctx->hessEntryPair != nullptr && t < ctx->hessEntryPairLen && ctx->hessEntryPair[t] >= 0)
            v += compW;
        }
        break;
      }
      case E_DIAG_ADDED: v = diagAdded(e.a); break;
      case E_COMP: v = compW; break;
      case E_LBFGS_DIAG: {
        const bool theirs = e.a < L.nProb || e.a >= L.nx - L.naux;
        v = theirs ? (aug ? 1.0 : theta) : 0.0;
        break;
      }
      case E_SUM: v = s.kind3SumValues[e.a] + (e.row == e.col ? dw : 0.0); break;
      case E_SUM_DIAG: v = dw; break;
      case E_JAC:
        v = b.jacValues[e.a];
        if (e.row < L.nx && e.a >= nList) listVaries = true;
        break;
      case E_SLACK_DIAG: {
        const int64_t o = e.a;
        if (o < L.mI)
          v = aug ? 1.0 : b.slackHessDiag[o];
        else if (o >= L.mI + L.msoc)
          v = aug ? 1.0 : b.slackHessDiag[o - L.msoc];
        else
          v = 0.0;  // native cones are served by the condensed kinds
        break;
      }
      case E_DUAL_DIAG: v = dualDiag(dualClass(e.a), e.a); break;
      case E_CONE: {
        const int cc = (int)e.a;
        const double g = soc.coneDetW[cc];
        const double *w = soc.coneW + soc.coneStart[cc];
        const int64_t p = e.b, q = e.c;
        if (L.arrow)
          v = -g - delta;
        else if (p != q)
          v = -2.0 * w[p] * w[q];
        else if (p == 0)
          v = -(2.0 * w[0] * w[0] - g + delta);
        else
          v = -(2.0 * w[p] * w[p] + g + delta);
        break;
      }
      case E_ARROW_COL: v = -2.0 * soc.coneW[soc.coneStart[e.a] + e.b]; break;
      case E_ARROW_HEAD: v = 2.0 * soc.coneDetW[e.a]; break;
      case E_ARROW_DIAG: v = e.b == 0 ? 2.0 - delta : -2.0 * soc.coneDetW[e.a] - delta; break;
      default: break;
    }
    return v;
  };
  // ---- fill in walk order (a walk in row order places each entry at the next position). A
  // fill that walks records the entries outside the list as it writes them (in the room the
  // analysis made); while the list is kept, the fills after it write the record instead (the
  // same entries at the same positions as their walk would: the list entries are the last ones
  // of their rows).
  const bool inRowOrder = s.walkInRowOrder != 0;
  const bool replay = keepList && inRowOrder && s.keptWalkLen > 0;
  const bool recordWalk = recordable && inRowOrder && !replay;
  int64_t walked = 0;         // entries outside the list
  bool recordHolds = true;    // every entry outside the list is of a kind the record holds
  if (replay) {
    // by runs of one kind: the added diagonals of the variables' rows and the dual rows'
    // diagonals without the dispatch per entry
    const int64_t *w = s.keptWalk, *const end = s.keptWalk + 2 * s.keptWalkLen;
    while (w < end) {
      const int64_t kind = w[1] % kRunKinds;
      const int64_t *runEnd = w + 2;
      while (runEnd < end && runEnd[1] % kRunKinds == kind) runEnd += 2;
      auto run = [&](auto value) {
        for (; w < runEnd; w += 2) s.values[w[0]] = value(w[1] / kRunKinds);
      };
      switch (kind - kRunDualRow) {
        case D_KIND0: run(kind0Diag); break;
        case D_EQ: run(eqDiag); break;
        case D_INEQ: run(ineqDiag); break;
        case D_FIXED: run(fixedDiag); break;
        case D_BOUND: run(boundDiag); break;
        case D_NONE: run([](int64_t) { return 0.0; }); break;
        default: run(diagAdded); break;
      }
    }
  } else {
    if (!inRowOrder)
      for (int64_t i = 0; i < L.order; ++i) s.rowFill[i] = 0;
    const int64_t rowStart0 = 1;  // rowStart is 1-based
    int64_t next = 0;
    walkEntries(ctx, L, [&](const Entry &e) {
      if (e.tag == E_LIST_KEPT) {
        // the row's list entries are its last ones: on to the row's end
        if (inRowOrder)
          next = s.rowStart[e.row + 1] - rowStart0;
        else
          s.rowFill[e.row] = (int32_t)(s.rowStart[e.row + 1] - s.rowStart[e.row]);
        return;
      }
      const double v = valueOf(e);
      int64_t pos;
      if (inRowOrder) {
        pos = next++;
      } else {
        pos = s.rowStart[e.row] - rowStart0 + s.rowFill[e.row];
        s.rowFill[e.row] += 1;
      }
      s.values[pos] = v;
      if (isVariableListEntry(e, L)) return;
      if (recordWalk && walked < s.keptWalkCap) {
        int64_t *w = s.keptWalk + 2 * walked;
        w[0] = pos;
        if (e.tag == E_DUAL_DIAG)
          w[1] = e.a * kRunKinds + kRunDualRow + dualClass(e.a);
        else if (e.tag == E_DIAG_ADDED)
          w[1] = e.a * kRunKinds + kRunDiagAdded;
        else
          recordHolds = false;
      }
      ++walked;
    }, keepList);
  }
  if (recordable && !listVaries) {
    s.keptListValid = 1;
    s.keptListFor = s.values;
    s.keptListNnz = s.nnz;
    s.keptListKind = s.formKind;
    s.keptListJac = b.jacValues;
    s.keptListJacWrites = ls.jacWrites;
    if (recordWalk) s.keptWalkLen = walked <= s.keptWalkCap && recordHolds ? walked : 0;
  }

  // ---- PARDISO: rows into sorted column order
  if (s.solverCode == BAR_LINSOLVER_PARDISO) {
    int64_t longest = 0;
    for (int64_t i = 0; i < L.order; ++i) longest = s.rowFill[i] > longest ? s.rowFill[i] : longest;
    double *scratch = nullptr;
    allocDoubleArray(ctx, &scratch, (uint64_t)(longest > 0 ? longest : 1));
    for (int64_t i = 0; i < L.order; ++i) {
      double *row = s.values + s.rowStart[i] - 1;
      const int64_t len = s.rowFill[i];
      if (len < 2) continue;
      memcpy(scratch, row, sizeof(double) * (size_t)len);
      const int64_t *perm = s.sortPerm + s.rowStart[i] - 1;
      for (int64_t k = 0; k < len; ++k) row[k] = scratch[perm[k]];
    }
    freeDoubleArray(&scratch);
  }

  // ---- additions on the primal diagonals
  if (!aug && (L.hessopt == 1 || L.hessopt == 7) && s.formKind <= 2 && soc.nConeQuad > 0) {
    for (int q = 0; q < soc.nConeQuad; ++q) {
      const double lam = b.barLambda[soc.coneQuadRow[q]];
      for (int k = 0; k < soc.coneQuadAuxCount[q]; ++k) {
        const int v = soc.coneQuadAuxStart[q] + k;
        s.values[s.diagPos[v]] += (k == 0 ? -2.0 * lam : 2.0 * lam) + dw;
      }
    }
  }
  // the feasibility run's proximal objective adds its curvature to the variables' diagonals
  if (!aug && ctx->bar_switchobj != 0 && b.feasPhaseActive != 0 && b.barrierPhase == 3) addProxTermKKT(ctx);
  if (s.formKind == 2) {
    const int64_t boundBegin = L.mfull - L.mB;
    for (int64_t j = 0; j < L.mB; ++j) {
      const bool exempt = exemption.of(j);
      double t;
      if (aug) {
        const double a = slackEntry(b, L, boundBegin + j);
        t = a * a;
      } else {
        t = b.slackHessDiagInv[L.mI + j] + (exempt ? 0.0 : delta);
      }
      const double wj = t > 0 ? 1.0 / t : 1e20;
      s.elimWeight[j] = wj;
      s.values[s.diagPos[b.boundVarIdx[j]]] += wj;
    }
  }
  if (s.solverCode == BAR_LINSOLVER_PARDISO) {
    const double floorv = ls.pardisoPivotFloor;
    for (int64_t v = 0; v < L.nx - L.naux; ++v) {
      double &d = s.values[s.rowStart[v] - 1];
      if (fabs(d) < floorv) d = floorv;
    }
  }
  if (s.solverCode == BAR_LINSOLVER_MA97 || s.solverCode == BAR_LINSOLVER_MA86)
    for (int64_t i = 0; i <= L.order; ++i) s.hslColStart[i] = (int32_t)s.rowStart[i];
  ls.kktFactored = 0;
  if (ctx->debug == 1 && ctx->timerRecord != nullptr) {
    stopTimer(ctx->timerRecord, 49);
    ctx->kktFormCount += 1;
  }
}

void barrierKKTformElim(QBX_context *ctx) {
  BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_KKT];
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  Layout L = readLayout(ctx, 3);
  const int64_t nSum = s.kind3SumStart[L.nx];
  // current values of the eliminated rows' entries
  for (int64_t t = 0; t < L.nnzJ; ++t)
    if (b.elimJacPos[t] >= 0) b.elimJacValues[b.elimJacPos[t]] = b.jacValues[t];
  // weights d = lambda / s of the eliminated rows
  for (int64_t r = L.mE; r < L.mfull; ++r) {
    double d = 0.0;
    if (b.elimRowFlag[r] != 0) {
      int64_t slackPos;
      if (r >= L.mfull - L.mB)
        slackPos = L.nx + L.mI + L.msoc + (r - (L.mfull - L.mB));
      else
        slackPos = L.nx + (r - L.mE);
      d = b.barLambda[r] / b.barX[slackPos];
    }
    s.elimWeight[r - L.mE] = d;
  }
  // J_E^T D J_E on its pattern: entry (i, j) sums d_r J_ri J_rj over the rows holding both.
  for (int64_t t = 0; t < b.nnzJTJ; ++t) b.jtjValues[t] = 0.0;
  int64_t eRow = 0;
  for (int64_t r = 0; r < L.mfull; ++r) {
    if (b.elimRowFlag[r] == 0) continue;
    const double d = s.elimWeight[r - L.mE];
    const int64_t p0 = b.elimJacRowStart[eRow], p1 = b.elimJacRowStart[eRow + 1];
    for (int64_t p = p0; p < p1; ++p)
      for (int64_t q = p0; q < p1; ++q) {
        const int64_t ci = b.elimJacCols[p], cj = b.elimJacCols[q];
        if (ci > cj) continue;
        const int64_t t = b.elimPairPos[b.elimPairStart[p] + (q - p0)];
        if (t >= 0) b.jtjValues[t] += d * b.elimJacValues[p] * b.elimJacValues[q];
      }
    ++eRow;
  }
  for (int64_t p = 0; p < nSum; ++p) s.kind3SumValues[p] = 0.0;
  for (int64_t t = 0; t < L.nnzH; ++t) s.kind3SumValues[s.kind3HessPos[t]] += ip.hessInternal[t];
  for (int64_t t = 0; t < b.nnzJTJ; ++t) s.kind3SumValues[s.kind3JtjPos[t]] += b.jtjValues[t];
}
