// A hand-built barrier iterate for the slack reset, merit and step-acceptance tests: the test
// owns every array (std::vector) and points the iterate at them; the destructor detaches them
// before the context is released.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "barrier/accept_step.h"
#include "barrier/barrier_iterate.h"
#include "barrier/barrier_values.h"
#include "context/context.h"
#include "xquembra.h"

namespace accepttest {

struct Iterate {
  QBX_context *ctx = nullptr;
  std::string out;
  int V, I, B, E;
  int nP, nD;
  std::vector<double> barX, barXTrial, barGrad, stepD, hessD, stepDAlt, primalWork;
  std::vector<double> barLambda, barLambdaTrial, stepDL, stepDLAlt, barResid, barResidTrial, barResidTrialSaved,
      rowGap, dualWork, dualWork2, kktWork;
  std::vector<double> pairStepRatio, barVarLo, barVarUp, genRowLo, genRowUp, boundValue;
  std::vector<int32_t> boundIsLower, boundVarIdx, honorBndMark, fixedVarIdx;
  std::vector<int32_t> coneStart, coneSize;

  // V barrier variables, E equality rows, I inequality rows, B bound rows, optional native
  // cones (sizes); nPrimal = V + I + K + B, nDual = E + I + K + B.
  Iterate(int v, int e, int i, int bnd, std::vector<int> cones = {}) : V(v), I(i), B(bnd), E(e) {
    QB_new(&ctx);
    QB_set_puts_callback(
        ctx, [](const char *s, void *u) -> int { *(std::string *)u += s; return 0; }, &out);
    int K = 0;
    for (int c : cones) {
      coneStart.push_back(K);
      coneSize.push_back(c);
      K += c;
    }
    nP = V + I + K + B;
    nD = E + I + K + B;
    auto P = [&](std::vector<double> &x, int k = 1) { x.assign((size_t)std::max(1, k * nP), 0.0); };
    auto D = [&](std::vector<double> &x, int k = 1) { x.assign((size_t)std::max(1, k * nD), 0.0); };
    P(barX); P(barXTrial); P(barGrad); P(stepD); P(hessD); P(stepDAlt); P(primalWork, 6);
    D(barLambda); D(barLambdaTrial); D(stepDL); D(stepDLAlt); D(barResid); D(barResidTrial);
    D(barResidTrialSaved); D(rowGap); D(dualWork, 2); D(dualWork2, 5);
    kktWork.assign((size_t)std::max(1, 4 * (nP + nD)), 0.0);
    pairStepRatio.assign((size_t)std::max(1, I + B), 1.0);
    barVarLo.assign((size_t)V, -1e20);
    barVarUp.assign((size_t)V, 1e20);
    genRowLo.assign((size_t)std::max(1, E + I + K), -1e20);
    genRowUp.assign((size_t)std::max(1, E + I + K), 1e20);
    boundValue.assign((size_t)std::max(1, B), 0.0);
    boundIsLower.assign((size_t)std::max(1, B), 1);
    boundVarIdx.assign((size_t)std::max(1, B), 0);
    honorBndMark.assign((size_t)std::max(1, V), 0);
    fixedVarIdx.assign(1, 0);

    BAR_iterate &b = ctx->barIterate;
    b.nBarVars = V;
    b.nEqRows = E;
    b.nIneqRows = I;
    b.nBoundRows = B;
    b.nSlacks = I + B;
    b.nPrimal = nP;
    b.nDual = nD;
    b.nGenRows = E + I + K;
    b.nVarBounds = B;
    b.firstRelaxEqVar = V;
    ctx->soConeData.nCones = (int)cones.size();
    ctx->soConeData.nConeEntries = K;
    ctx->soConeData.coneStart = coneStart.empty() ? nullptr : coneStart.data();
    ctx->soConeData.coneSize = coneSize.empty() ? nullptr : coneSize.data();
    ctx->internalProblem.nInternal = V;
    b.barX = barX.data(); b.barXTrial = barXTrial.data(); b.barGrad = barGrad.data(); b.stepD = stepD.data();
    b.hessD = hessD.data(); b.stepDAlt = stepDAlt.data(); b.primalWork = primalWork.data();
    b.barLambda = barLambda.data(); b.barLambdaTrial = barLambdaTrial.data(); b.stepDL = stepDL.data();
    b.stepDLAlt = stepDLAlt.data(); b.barResid = barResid.data(); b.barResidTrial = barResidTrial.data();
    b.barResidTrialSaved = barResidTrialSaved.data(); b.rowGap = rowGap.data(); b.dualWork = dualWork.data();
    b.dualWork2 = dualWork2.data(); b.kktWork = kktWork.data(); b.pairStepRatio = pairStepRatio.data();
    b.barVarLo = barVarLo.data(); b.barVarUp = barVarUp.data(); b.genRowLo = genRowLo.data();
    b.genRowUp = genRowUp.data(); b.boundValue = boundValue.data(); b.boundIsLower = boundIsLower.data();
    b.boundVarIdx = boundVarIdx.data(); b.honorBndMark = honorBndMark.data(); b.fixedVarIdx = fixedVarIdx.data();

    // A plain optimality run: nothing elastic, no feasible point yet, single penalty rule.
    ctx->workingPenaltyrule = 1;
    ctx->workingLinesearch = 1;
    ctx->workingDirectinterval = -1;
    ctx->workingHonorbnds = 0;
    ctx->linesearch_maxtrials = 3;
    ctx->soc = 0;
    ctx->bar_watchdog = 0;
    ctx->maxfevals = -1;
    ctx->debug = 0;
    ctx->optScale = 1.0;
    b.barrierPhase = 2;
    b.feasScale = 1.0;
    b.boundaryFraction = 0.99;
    b.slackFloor = 1e-12;
    b.stepScale = 1.0;
    b.stepLengthPrimal = 1.0;
    b.meritStepUsable = 1;
    ctx->eval.evalOk = 1;
    b.kktError = 1.0;  // far from convergence: no stagnation acceptance unless a test asks
    b.stepState = 9;
    b.stepOutcome = 0;
    b.feasiblePointFound = 1;  // no slack enlargement unless a test asks
  }
  ~Iterate() {
    // The slack logarithms are the context's own (made by the routines under test).
    freeSlackLogCache(ctx);
    memset(&ctx->barIterate, 0, sizeof(BAR_iterate));
    memset(&ctx->soConeData, 0, sizeof(SOCone_data));
    ctx->internalProblem.nInternal = 0;
    QB_free(&ctx);
  }
  Iterate(const Iterate &) = delete;
  Iterate &operator=(const Iterate &) = delete;
  BAR_iterate &b() { return ctx->barIterate; }
};

}  // namespace accepttest
