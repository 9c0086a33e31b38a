// Support for the MPS tests: decompressing the netlib files, a picture of a model's content
// (every number as its bits, terms as sorted multisets) and its comparison.
#pragma once

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "context/context.h"
#include "model/model.h"
#include "model/model_structs.h"

// Captures a built model from the library's internal context so that two builds can be compared
// exactly. pictureOf copies sizes, bounds, types and terms, passes doubles through bitsOf and
// sorts the term lists, so the order of entries does not count; operator== then decides and diff
// words the first mismatch. Comparing bits tells 0.0 from -0.0 and lets identical NaN patterns
// match, which comparing doubles would not. The file helpers are independent of this and handle
// whole files.
inline uint64_t bitsOf(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

// Decompresses a .gz file into out; false when it cannot be read.
inline bool gunzipFile(const std::string &gz, const std::string &out) {
  gzFile in = gzopen(gz.c_str(), "rb");
  if (in == nullptr) return false;
  std::ofstream o(out, std::ios::binary);
  char buf[1 << 16];
  // gzread gives the number of bytes, 0 at the end of the data and -1 on an error; both of the
  // latter end the loop.
  int got;
  while ((got = gzread(in, buf, sizeof buf)) > 0) o.write(buf, got);
  gzclose(in);
  // Only an end with 0 counts as success, and the stream state covers an output file that could
  // not be opened or written. On failure a partial file may remain.
  return got == 0 && o.good();
}

// Gives an empty string when the file cannot be opened.
inline std::string readText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces an existing file; the text is flushed when the stream is destroyed on return.
inline void writeText(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

struct ModelPicture {
  int n = 0, m = 0, goal = 0;
  uint64_t objConstant = 0;
  std::vector<uint64_t> xLo, xUp, cLo, cUp;
  std::vector<int> xTypes;
  std::vector<std::tuple<int, int, uint64_t>> linear;        // (constraint or -1, variable, coef)
  std::vector<std::tuple<int, int, int, uint64_t>> quadratic;  // (owner, var1, var2, stored value)

  bool operator==(const ModelPicture &o) const {
    return n == o.n && m == o.m && goal == o.goal && objConstant == o.objConstant && xLo == o.xLo && xUp == o.xUp &&
           cLo == o.cLo && cUp == o.cUp && xTypes == o.xTypes && linear == o.linear && quadratic == o.quadratic;
  }
  // The first difference, for failure messages.
  std::string diff(const ModelPicture &o) const {
    // Sizes come first because the loops below index the vectors of both pictures with this one's
    // n and m. Equal pictures give an empty string.
    if (n != o.n || m != o.m) return "sizes " + std::to_string(n) + "x" + std::to_string(m) + " vs " +
                                      std::to_string(o.n) + "x" + std::to_string(o.m);
    if (goal != o.goal) return "goal";
    if (objConstant != o.objConstant) return "objective constant";
    for (int j = 0; j < n; ++j) {
      if (xLo[j] != o.xLo[j]) return "lower bound of variable " + std::to_string(j);
      if (xUp[j] != o.xUp[j]) return "upper bound of variable " + std::to_string(j);
      if (xTypes[j] != o.xTypes[j]) return "type of variable " + std::to_string(j);
    }
    for (int i = 0; i < m; ++i) {
      if (cLo[i] != o.cLo[i]) return "lower bound of constraint " + std::to_string(i);
      if (cUp[i] != o.cUp[i]) return "upper bound of constraint " + std::to_string(i);
    }
    if (linear != o.linear) return "linear terms (" + std::to_string(linear.size()) + " vs " +
                                   std::to_string(o.linear.size()) + ")";
    if (quadratic != o.quadratic) return "quadratic terms";
    return "";
  }
};

// The model as built (before any solve): linear entries of the Jacobian list with source 1,
// objective terms, quadratic entries with source 2.
inline ModelPicture pictureOf(const QBX_context *kc) {
  ModelPicture p;
  const QB_model *model = kc->model;
  p.n = kc->numVars;
  p.m = kc->numCons;
  p.goal = kc->objGoal;
  p.objConstant = bitsOf(*model->objConstant);
  for (int j = 0; j < p.n; ++j) {
    p.xLo.push_back(bitsOf(kc->xLoBnds[j]));
    p.xUp.push_back(bitsOf(kc->xUpBnds[j]));
    // A context without a type array yields type 0 for its variables.
    p.xTypes.push_back(kc->xTypes != nullptr ? kc->xTypes[j] : 0);
  }
  for (int i = 0; i < p.m; ++i) {
    p.cLo.push_back(bitsOf(kc->cLoBnds[i]));
    p.cUp.push_back(bitsOf(kc->cUpBnds[i]));
  }
  const QB_linear_struct *ls = model->linearStruct;
  // Owner -1 sorts the objective terms ahead of those of constraint 0.
  for (int64_t k = 0; k < ls->objCount; ++k) p.linear.emplace_back(-1, ls->objIndexVars[k], bitsOf(ls->objCoefs[k]));
  for (int64_t k = 0; k < model->jacEntryCount; ++k)
    if (model->jacEntrySource != nullptr && model->jacEntrySource[k] == 1)
      p.linear.emplace_back(model->jacEntryCons[k], model->jacEntryVars[k], bitsOf(model->jacEntryCoefs[k]));
  for (int64_t k = 0; k < model->hessEntryCount; ++k)
    if (model->hessEntrySource != nullptr && model->hessEntrySource[k] == 2)
      p.quadratic.emplace_back(model->hessEntryOwner[k], model->hessEntryVars1[k], model->hessEntryVars2[k],
                               bitsOf(model->hessEntryCoefs[k]));
  // Duplicates are kept, so two equal terms do not match a single one.
  std::sort(p.linear.begin(), p.linear.end());
  std::sort(p.quadratic.begin(), p.quadratic.end());
  return p;
}
