// A program of C-interface calls read from bytes, shared by the call-sequence fuzz target and
// the replay of its corpus in the test suite. Each step takes one byte for the call and a few
// more for its arguments: small indices with the out-of-range and negative ones around them,
// counts one off the model's sizes, NULL where the interface checks for it, NaN, infinities and
// huge values, option values at and beyond their ranges, on two context slots of either
// interface (created, loaded, changed, solved, freed and created again in any order). The
// models stay small (at most kMaxDim variables, constraints and residuals) and every solve is
// held to a few iterations and a short time, so an input runs in milliseconds.
//
// What a program must never see: a crash, a leak, undefined behaviour or a hang (the sanitizers
// and the fuzzer find those), a result code that the public header does not name, a model
// building call that is refused but changes the model's sizes, a solve that ends with the stop
// code -504 though no host routine asked for a stop, a host routine's call into the context
// that is solving which is not refused with -515, or a point that a solve calls optimal (0) but
// that misses the rows or bounds of a model whose data the program holds and checks itself (an
// LP, a cone, a nonlinear model of either interface, also solved again after changes), a bound
// a setter took that its getter does not give back, or an MPS file that does not read back as
// the model written. runCallProgram returns the first such finding as text, or an empty string.
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include "xquembra.h"
}

namespace callprog {

constexpr int kMaxDim = 12;   // largest model size a program builds
constexpr int kBuf = 48;      // entries of every argument array (above every count it passes)

// What a callback structure was registered with, so that its routines write exactly the entries
// of the patterns the host declared.
struct CbInfo {
  struct Program *prog = nullptr;
  int evalObj = 0;
  bool residuals = false;       // a structure for residuals: its Jacobian pattern is the
                                // residual Jacobian's (QB_set_cb_grad sets none), else the
                                // constraints' (QB_set_cb_rsd_jac sets none)
  std::vector<int> cons;        // constraints (or residuals) of the structure
  int mode = 0;                 // 0 plain, 1 fail now and then, 2 NaN values, 3 re-enter, 4 stop,
                                // 5 a positive result, 6 solve the other slot's context
  int calls = 0;
  int nGradVars = 0;            // objective-gradient entries (-1: every variable)
  int patternN = 0;             // the variables when the gradient (or residual-Jacobian) patterns
                                // were set: what "every variable" and the dense forms cover
  int hessPatternN = 0;         // the same for the Hessian pattern, which may be set at another size
  std::vector<int> gradVars;
  int64_t nnzJ = 0;             // Jacobian (or residual-Jacobian) entries, negative: dense form
  std::vector<int> jacRows, jacVars;
  int64_t nnzH = 0;             // Hessian entries, negative: dense form
  std::vector<int> hessVars1, hessVars2;
};

struct Slot {
  QBX_context *kc = nullptr;
  bool legacy = false;          // made by QBX_new
  // The older interface's problem, kept for its routines.
  int n = 0, m = 0;
  std::vector<int> jacVars, jacCons, hessRows, hessCols;
  // A least-squares problem's residual Jacobian: the residual of each entry, none for the
  // dense pattern (n entries per residual).
  std::vector<int> rsdJacRsds;
  // Constraint constants were given (the MPS writer moves them into the row bounds).
  bool conConstants = false;
};

struct Program {
  Program(const uint8_t *d, size_t n) : data(d), size(n) {}
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  Slot slots[2];
  std::vector<CbInfo *> infos;
  std::string finding;
  std::string tmpMps, tmpOpt;
  int solvingDepth = 0;
  QBX_context *outer = nullptr;  // the context whose host routine runs the inner solve
  bool stopAsked = false;        // a host routine has asked for a stop (-504) at least once

  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  int small(int span) { return byte() % span; }
  bool done() const { return pos >= size || !finding.empty(); }
  void fail(const std::string &what) {
    if (finding.empty()) finding = what;
  }
  ~Program() {
    for (Slot &s : slots)
      if (s.kc != nullptr) s.legacy ? QBX_free(&s.kc) : QB_free(&s.kc);
    for (CbInfo *i : infos) delete i;
    if (!tmpMps.empty()) remove(tmpMps.c_str());
    if (!tmpOpt.empty()) remove(tmpOpt.c_str());
  }
};

inline int quietPuts(const char *, void *) { return 0; }

inline bool namedCode(int rc) {
  static const int named[] = {
      0,    -100, -101, -102, -103, -200, -201, -202, -203, -204, -205, -300, -301, -400, -401,
      -402, -410, -411, -412, -403, -404, -405, -406, -413, -415, -416, -500, -501, -502, -503,
      -504, -505, -506, -507, -508, -509, -510, -511, -512, -513, -514, -515, -516, -517, -521,
      -522, -523, -524, -525, -526, -527, -528, -529, -531, -532, -600};
  if (rc > 0 && rc <= 64) return true;  // the loaders' and option-by-name codes, 1, 5, 8, 16, 32
  for (int c : named)
    if (c == rc) return true;
  return false;
}

// Two values the same, NaN the same as NaN.
template <class T>
bool sameValue(T a, T b) {
  return a == b || (a != a && b != b);
}

inline int sizeOf(QBX_context *kc, int which) {
  int v = 0;
  if (kc == nullptr) return 0;
  if (which == 0) QB_get_number_vars(kc, &v);
  if (which == 1) QB_get_number_cons(kc, &v);
  if (which == 2) QB_get_number_rsds(kc, &v);
  if (which == 3) QB_get_number_compcons(kc, &v);
  return v;
}

// ---- argument makers

inline int index(Program &p, int dim) {
  const int table[] = {0, 1, 2, dim - 1, dim, dim + 1, -1, -2, INT_MAX, INT_MIN, 3, 0};
  int b = p.byte();
  return b < 192 ? table[b % 12] : b % (kMaxDim + 2);
}
inline int count(Program &p, int dim) {
  const int table[] = {0, 1, 2, 3, dim, dim - 1, dim + 1, -1, 0, 1, dim, kBuf - 1};
  int c = table[p.small(12)];
  return std::min(c, kBuf - 1);
}
inline double value(Program &p) {
  const double inf = std::numeric_limits<double>::infinity();
  const double table[] = {0.0,   1.0,   -1.0,         2.5,           -3.0,     10.0,
                          1e20,  -1e20, 1e300,        -1e300,        inf,      -inf,
                          NAN,   -0.0,  QB_INFINITY,  -QB_INFINITY,  1e-300,   5e-324,
                          0.5,   100.0, 1e19,         -1e19,         7.0,      -0.5};
  int b = p.byte();
  if (b < 240) return table[b % 24];
  return static_cast<double>(static_cast<int8_t>(p.byte())) / 4.0;
}
inline int intValue(Program &p) {
  const int table[] = {0, 1, 2, 3, 4, 5, 6, 7, -1, -2, 100, INT_MAX, INT_MIN, 8, 127, 128};
  int b = p.byte();
  return b < 224 ? table[b % 16] : static_cast<int8_t>(p.byte());
}
// Arrays: the first kFromBytes entries come from the program, the others follow a pattern.
constexpr int kFromBytes = 6;
inline void indices(Program &p, int dim, int *out, int c) {
  for (int k = 0; k < c && k < kBuf; ++k)
    out[k] = k >= kFromBytes ? k % std::max(dim, 1) : p.small(4) == 0 ? index(p, dim) : p.small(std::max(dim, 1));
}
inline void values(Program &p, double *out, int c) {
  for (int k = 0; k < c && k < kBuf; ++k)
    out[k] = k >= kFromBytes ? k % 5 - 2.0 : p.small(4) == 0 ? value(p) : p.small(7) - 3.0;
}
inline void intValues(Program &p, int *out, int c) {
  for (int k = 0; k < c && k < kBuf; ++k) out[k] = k >= kFromBytes ? k % 3 : p.small(3) == 0 ? intValue(p) : p.small(3);
}
inline const char *name(Program &p) {
  static const std::string longName(300, 'n');
  static const char *const table[] = {"x", "", "%s%s%n%d", "a b", "c\td", "y1", "row", nullptr};
  int b = p.small(9);
  return b == 8 ? longName.c_str() : table[b];
}
template <class T>
T *maybeNull(Program &p, T *ptr) {
  return p.small(16) == 0 ? nullptr : ptr;
}
// Several of them, read from the program from left to right: the elements of a braced list are
// evaluated in their order, the arguments of a call are not (gcc and clang differ), so that a
// program means the same to every compiler.
template <class... T>
std::tuple<T *...> maybeNulls(Program &p, T *...ptrs) {
  return std::tuple<T *...>{maybeNull(p, ptrs)...};
}

// A family of setters: of every entry, of the entries listed, of one entry.
template <class T>
struct Setters {
  int (*all)(QBX_context *, const T *);
  int (*listed)(QBX_context *, int, const int *, const T *);
  int (*one)(QBX_context *, int, T);
};
// Form 0 calls the one of every entry, 1 the one of a list, 2 the one of a single entry.
template <class T>
int callSetters(const Setters<T> &f, int form, QBX_context *kc, int c, const int *pi, const T *pv, int j, T v) {
  return form == 0 ? f.all(kc, pv) : form == 1 ? f.listed(kc, c, pi, pv) : f.one(kc, j, v);
}
// The same, reading just the arguments of the form called, in the order they are passed: the
// entries' array or NULL (after the indices' one in a list), or an index below dim and a value.
template <class T>
int readAndCallSetters(Program &p, const Setters<T> &f, int form, QBX_context *kc, int c, int dim, int *idx,
                       T *vals, T (*readOne)(Program &)) {
  const int *pi = nullptr;
  const T *pv = nullptr;
  int j = 0;
  T v{};
  if (form == 0) {
    pv = maybeNull(p, vals);
  } else if (form == 1) {
    std::tie(pi, pv) = maybeNulls(p, idx, vals);
  } else {
    j = index(p, dim);
    v = readOne(p);
  }
  return callSetters(f, form, kc, c, pi, pv, j, v);
}

// ---- the options a program may change: none that writes files, runs the Tuner or prints
// beyond the output routine.

inline const int *optionIds(int *n) {
  static const int ids[] = {
      1002, 1003, 1004, 1006, 1007, 1008, 1009, 1013, 1014, 1015, 1017, 1019, 1020, 1021, 1022,
      1023, 1025, 1026, 1027, 1028, 1029, 1030, 1033, 1034, 1035, 1038, 1039, 1041, 1043, 1044,
      1049, 1050, 1054, 1055, 1056, 1057, 1058, 1059, 1060, 1061, 1062, 1063, 1066, 1077, 1078,
      1079, 1080, 1081, 1082, 1083, 1084, 1085, 1086, 1087, 1088, 1089, 1090, 1091, 1092, 1093,
      1094, 1095, 1097, 1098, 1099, 1100, 1101, 1102, 1103, 1104, 1107, 1109, 1110, 1111, 1112,
      1113, 1114, 1115, 1116, 1117, 1118, 1119, 1121, 1122, 1123, 1124, 1125, 1126, 1127, 1128,
      1129, 1130, 1131, 2001, 2002, 2003, 2004, 2005, 2008, 2009, 2014, 2015, 2016, 2017, 2018,
      2019, 2021, 2022, 2023, 2026, 2027, 2028, 2029, 2030, 2031, 2032, 2033, 2034, 2035, 2036,
      2037, 2038, 2039, 2040, 2041, 2042, 2043, 3001, 3002, 3003, 3004, 3005, 3006, 4001, 4004,
      4005, 4006, 4007};
  *n = static_cast<int>(sizeof ids / sizeof ids[0]);
  return ids;
}
inline int optionId(Program &p) {
  int n;
  const int *ids = optionIds(&n);
  int b = p.byte();
  if (b >= 250) {
    const int bad[] = {0, -1, 999, 1000, 1018, 99999};
    return bad[b % 6];
  }
  return ids[b % n];
}

// Holds every solve to a few iterations, solves and nodes and a short time, one thread.
inline void limitSolve(QBX_context *kc) {
  auto capInt = [&](int id, int lo, int hi) {
    int v = 0;
    if (QB_get_int_param(kc, id, &v) == 0 && (v < lo || v > hi)) QB_set_int_param(kc, id, hi);
  };
  capInt(QB_PARAM_MAXIT, 1, 25);
  capInt(QB_PARAM_MS_MAXSOLVES, 1, 3);
  capInt(QB_PARAM_MIP_MAXNODES, 1, 8);
  capInt(QB_PARAM_MIP_MAXSOLVES, 1, 8);
  capInt(QB_PARAM_RESTARTS, 0, 1);
  capInt(QB_PARAM_CG_MAXIT, 0, 30);
  capInt(QB_PARAM_SIMPLEX_MAXIT, 1, 200);
  capInt(QB_PARAM_MIP_HEURISTIC_MAXIT, 0, 20);
  capInt(QB_PARAM_MIP_STRONG_MAXIT, 0, 20);
  capInt(QB_PARAM_BAR_MAXCROSSIT, 0, 5);
  capInt(QB_PARAM_LMSIZE, 1, 20);
  for (int id : {3001, 3002, 3003, 3004, 3005, 3006}) capInt(id, 0, 1);
  for (int id : {QB_PARAM_MAXTIMECPU, QB_PARAM_MAXTIME_REAL, QB_PARAM_MS_MAXTIME_CPU, QB_PARAM_MS_MAXTIME_REAL,
                 QB_PARAM_MIP_MAXTIMECPU, QB_PARAM_MIP_MAXTIMEREAL, QB_PARAM_MA_MAXTIME_CPU,
                 QB_PARAM_MA_MAXTIME_REAL})
    QB_set_double_param(kc, id, 0.5);
}

// ---- the host routines

inline void check(Program &p, const char *call, int rc);
inline void checkSolve(Program &p, const char *call, int rc);

// A host routine's request to stop the solve, noted: a solve ends with -504 only after one.
inline int askStop(Program *p) {
  if (p != nullptr) p->stopAsked = true;
  return QB_RC_STOPPED_BY_USER;
}

inline double objAt(const double *x, int n) {
  double f = 0.0;
  for (int j = 0; j < n; ++j) f += (x[j] - 0.1 * j) * (x[j] - 0.1 * j);
  if (n > 1) f += x[0] * x[1];
  return f;
}
inline double objGradAt(const double *x, int n, int j) {
  double g = 2.0 * (x[j] - 0.1 * j);
  if (n > 1 && j == 0) g += x[1];
  if (n > 1 && j == 1) g += x[0];
  return g;
}
// Constraint i: 0.5 (i + 1) sum x_j^2.
inline double conAt(const double *x, int n, int i) {
  double s = 0.0;
  for (int j = 0; j < n; ++j) s += x[j] * x[j];
  return 0.5 * (i + 1) * s;
}
// The diagonal of the Hessian of sigma f + sum lambda_i c_i over the constraints listed.
inline double hessDiag(double sigma, const double *lambda, const std::vector<int> &cons, int m) {
  double d = 2.0 * sigma;
  if (lambda != nullptr)
    for (int i : cons)
      if (i >= 0 && i < m) d += lambda[i] * (i + 1);
  return d;
}

// A host routine's calls into the context that called it: each must be refused with -515.
inline void reenter(Program &p, QBX_context *kc) {
  if (QB_solve(kc) != QB_RC_CALL_OUT_OF_ORDER) p.fail("QB_solve from a host routine was not refused");
  if (QB_add_var(kc, nullptr) != QB_RC_CALL_OUT_OF_ORDER) p.fail("QB_add_var from a host routine was not refused");
  QBX_context *copy = kc;
  if (QB_free(&copy) != QB_RC_CALL_OUT_OF_ORDER) p.fail("QB_free from a host routine was not refused");
  if (QB_set_int_param(kc, QB_PARAM_MAXIT, 3) != QB_RC_CALL_OUT_OF_ORDER)
    p.fail("QB_set_int_param from a host routine was not refused");
  // Reading is allowed.
  int status = 0;
  double obj = 0.0;
  QB_get_solution(kc, &status, &obj, nullptr, nullptr);
  QB_get_number_iters(kc, &status);
}

// A host routine of one slot's solve that solves the other slot's context (one level deep).
inline void solveOther(Program &p, QBX_context *kc) {
  if (p.solvingDepth > 0) return;
  for (Slot &s : p.slots) {
    if (s.kc == nullptr || s.kc == kc) continue;
    ++p.solvingDepth;
    p.outer = kc;
    limitSolve(s.kc);
    checkSolve(p, "QB_solve of another context from a host routine", QB_solve(s.kc));
    p.outer = nullptr;
    --p.solvingDepth;
    return;
  }
}

inline int qbEval(QBX_context *kc, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *up) {
  CbInfo *info = static_cast<CbInfo *>(up);
  if (info == nullptr) return 0;
  ++info->calls;
  int n = sizeOf(kc, 0), m = sizeOf(kc, 1);
  if (info->mode == 1 && info->calls % 3 == 0) return QB_RC_EVALUATION_FAILURE;
  if (info->mode == 3 && info->calls == 1) {
    // In an inner solve the outer context's routine is still running: it refuses too.
    reenter(*info->prog, kc);
    if (info->prog->outer != nullptr && info->prog->outer != kc) reenter(*info->prog, info->prog->outer);
  }
  if (info->mode == 4 && info->calls > 2) return askStop(info->prog);
  if (info->mode == 6 && info->calls == 2) solveOther(*info->prog, kc);
  const double *x = req->x;
  const double bad = info->mode == 2 && info->calls % 2 == 0 ? NAN : 0.0;
  switch (req->type) {
    case EVALFC:
    case EVALFCGA:
      if (info->evalObj && res->obj != nullptr) *res->obj = objAt(x, n) + bad;
      for (size_t k = 0; k < info->cons.size(); ++k) res->c[k] = conAt(x, n, info->cons[k]) + bad;
      if (req->type == EVALFC) break;
      [[fallthrough]];
    case EVALGA: {
      if (res->objGrad != nullptr) {
        int g = info->nGradVars < 0 ? info->patternN : info->nGradVars;
        for (int k = 0; k < g; ++k) res->objGrad[k] = objGradAt(x, n, info->nGradVars < 0 ? k : info->gradVars[k]);
      }
      if (res->jac != nullptr) {
        size_t nc = info->cons.size();
        if (info->nnzJ < 0) {
          const size_t pn = static_cast<size_t>(info->patternN);
          for (size_t k = 0; k < nc * pn; ++k) {
            size_t r = info->nnzJ == QB_CB_DENSE_BYROW ? k / pn : k % nc;
            size_t j = info->nnzJ == QB_CB_DENSE_BYROW ? k % pn : k / nc;
            res->jac[k] = (info->cons[r] + 1) * x[j];
          }
        } else {
          for (int64_t k = 0; k < info->nnzJ; ++k) res->jac[k] = (info->jacRows[k] + 1) * x[info->jacVars[k]];
        }
      }
      break;
    }
    case EVALH:
    case EVALH_NO_F: {
      double sigma = req->type == EVALH && info->evalObj ? *req->sigma : 0.0;
      double d = hessDiag(sigma, req->lambda, info->cons, m) + bad;
      if (info->nnzH < 0) {
        const int64_t hn = info->hessPatternN;
        for (int64_t k = 0; k < hn * (hn + 1) / 2; ++k) res->hess[k] = 0.0;
      } else {
        for (int64_t k = 0; k < info->nnzH; ++k)
          res->hess[k] = info->hessVars1[k] == info->hessVars2[k] ? d : (info->evalObj ? sigma : 0.0);
      }
      break;
    }
    case EVALHV:
    case EVALHV_NO_F: {
      double sigma = req->type == EVALHV && info->evalObj ? *req->sigma : 0.0;
      double d = hessDiag(sigma, req->lambda, info->cons, m);
      for (int j = 0; j < n; ++j) res->hessVec[j] = d * req->vec[j] + bad;
      break;
    }
    case EVALRSD:
      for (size_t k = 0; k < info->cons.size(); ++k) res->rsd[k] = x[info->cons[k] % std::max(n, 1)] - info->cons[k] + bad;
      break;
    case EVALRSDJAC:
      if (info->nnzJ < 0) {
        size_t nr = info->cons.size();
        for (size_t k = 0; k < nr * static_cast<size_t>(info->patternN); ++k) res->rsdJac[k] = 1.0;
      } else {
        for (int64_t k = 0; k < info->nnzJ; ++k) res->rsdJac[k] = 1.0;
      }
      break;
    default:
      break;
  }
  return info->mode == 5 ? 1 : 0;
}

// The host linear solver's systems (the augmented and the full KKT one): the order and the
// eigenvalues and eigenvectors of the last matrix factored.
struct HostSystem {
  int n = 0;
  std::vector<double> eig, vecs;
};
struct HostState {
  Program *prog = nullptr;
  int mode = 0;
  int calls = 0;
  int linMode = 0;  // the host linear solver: 0 declines every system, 1 solves them, 2 solves
                    // them with NaN now and then, 3 reports a wrong inertia, 4 fails now and
                    // then at phase 3, 5 reports a rank below the order
  int linCalls = 0;
  HostSystem systems[2];
  Slot *checkedLegacy = nullptr;  // the problem of checkedLegacyNlp while it solves
};
inline HostState &host() {
  static HostState h;
  return h;
}

inline int qbNewpt(QBX_context *kc, const double *, const double *, void *) {
  HostState &h = host();
  ++h.calls;
  if (h.mode == 3 && h.prog != nullptr && h.calls == 1) reenter(*h.prog, kc);
  if (h.mode == 4 && h.calls > 3) return askStop(h.prog);
  if (h.mode == 5 && h.prog != nullptr && h.calls == 2) solveOther(*h.prog, kc);
  return 0;
}
// A multistart start point: a plain one, a failure (mode 1), NaN or huge entries (mode 2).
inline int qbMsInit(QBX_context *kc, int solve, double *x, double *lambda, void *) {
  HostState &h = host();
  int n = sizeOf(kc, 0), m = sizeOf(kc, 1);
  if (h.mode == 1 && solve % 2 == 1) return -1;
  for (int j = 0; j < n; ++j) x[j] = h.mode == 2 ? (solve % 2 == 0 ? NAN : 1e300) : 0.25 * j;
  if (lambda != nullptr)
    for (int i = 0; i < m + n; ++i) lambda[i] = h.mode == 2 ? -std::numeric_limits<double>::infinity() : 0.0;
  return 0;
}

// The eigenvalues and eigenvectors (columns of vecs) of the symmetric matrix a of order n, by
// cyclic Jacobi rotations; a is overwritten.
inline void symmetricEigen(int n, std::vector<double> &a, std::vector<double> &eig, std::vector<double> &vecs) {
  const size_t N = static_cast<size_t>(n);
  vecs.assign(N * N, 0.0);
  for (size_t i = 0; i < N; ++i) vecs[i * N + i] = 1.0;
  for (int sweep = 0; sweep < 60; ++sweep) {
    double off = 0.0, all = 0.0;
    for (size_t i = 0; i < N; ++i)
      for (size_t j = 0; j < N; ++j) {
        all += a[i * N + j] * a[i * N + j];
        if (i != j) off += a[i * N + j] * a[i * N + j];
      }
    if (!(off > 1e-30 * all)) break;
    for (size_t p = 0; p < N; ++p)
      for (size_t q = p + 1; q < N; ++q) {
        const double apq = a[p * N + q];
        if (apq == 0.0) continue;
        const double theta = (a[q * N + q] - a[p * N + p]) / (2.0 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (size_t k = 0; k < N; ++k) {
          const double akp = a[k * N + p], akq = a[k * N + q];
          a[k * N + p] = c * akp - s * akq;
          a[k * N + q] = s * akp + c * akq;
        }
        for (size_t k = 0; k < N; ++k) {
          const double apk = a[p * N + k], aqk = a[q * N + k];
          a[p * N + k] = c * apk - s * aqk;
          a[q * N + k] = s * apk + c * aqk;
        }
        for (size_t k = 0; k < N; ++k) {
          const double vkp = vecs[k * N + p], vkq = vecs[k * N + q];
          vecs[k * N + p] = c * vkp - s * vkq;
          vecs[k * N + q] = s * vkp + c * vkq;
        }
      }
  }
  eig.resize(N);
  for (size_t i = 0; i < N; ++i) eig[i] = a[i * N + i];
}

// The host linear solver: declines every system, or solves it through the eigen decomposition
// of its matrix (eigenvalues below 1e-12 of the largest count as zero), with the faults of its
// mode.
inline int qbLinsolver(QBX_context *, QB_linsolver_request *req, QB_linsolver_result *res, void *) {
  HostState &h = host();
  ++h.linCalls;
  if (h.linMode == 0) {
    if (req->phase == 1) return QB_RC_LINSOLVER_FAILURE;  // declines: the built-in solver takes it
    return h.mode == 1 && req->phase == 2 ? -1 : 0;
  }
  if (req->linsysID < 0 || req->linsysID > 1) return -1;
  HostSystem &sys = h.systems[req->linsysID];
  if (req->phase == 0 || req->phase == 4) return 0;
  if (req->phase == 1) {
    if (req->n < 0 || req->n > 40) return QB_RC_LINSOLVER_FAILURE;  // the larger ones: built in
    sys.n = req->n;
    sys.eig.clear();
    return 0;
  }
  const int n = sys.n;
  const size_t N = static_cast<size_t>(n);
  if (req->n != n || (req->phase == 3 && sys.eig.size() != N)) return -1;
  if (req->phase == 2) {
    std::vector<double> a(N * N, 0.0);
    for (size_t i = 0; i < N; ++i)
      for (int64_t k = req->rowStart[i]; k < req->rowStart[i + 1]; ++k) {
        const size_t j = static_cast<size_t>(req->colIndex[k]);
        a[i * N + j] += req->values[k];
        if (j != i) a[j * N + i] += req->values[k];
      }
    symmetricEigen(n, a, sys.eig, sys.vecs);
    double big = 0.0;
    for (double e : sys.eig) big = std::max(big, std::fabs(e));
    int neg = 0, pos = 0;
    for (double e : sys.eig) {
      if (e < -1e-12 * big) ++neg;
      if (e > 1e-12 * big) ++pos;
    }
    res->negeig = h.linMode == 3 ? 0 : neg;
    res->poseig = h.linMode == 3 ? n : pos;
    res->rank = h.linMode == 5 ? std::max(n - 1, 0) : neg + pos;
    return 0;
  }
  if (req->phase != 3) return -1;
  if (h.linMode == 4 && h.linCalls % 4 == 0) return -1;
  double big = 0.0;
  for (double e : sys.eig) big = std::max(big, std::fabs(e));
  for (size_t k = 0; k < N; ++k) {
    if (!(std::fabs(sys.eig[k]) > 1e-12 * big)) continue;
    double proj = 0.0;
    for (size_t i = 0; i < N; ++i) proj += sys.vecs[i * N + k] * req->rhs[i];
    proj /= sys.eig[k];
    for (size_t i = 0; i < N; ++i) res->solution[i] += proj * sys.vecs[i * N + k];
  }
  if (h.linMode == 2 && h.linCalls % 3 == 0 && n > 0) res->solution[h.linCalls % n] = NAN;
  return 0;
}

// The older interface's routines, over the problem of the slot that is solving.
inline Slot *legacySlot(int n, int m) {
  Program *p = host().prog;
  Slot *checked = host().checkedLegacy;
  if (checked != nullptr && checked->n == n && checked->m == m) return checked;
  if (p == nullptr) return nullptr;
  for (Slot &s : p->slots)
    if (s.legacy && s.n == n && s.m == m) return &s;
  return nullptr;
}
inline int qbxEval(int req, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x, const double *lambda,
                   double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec) {
  HostState &h = host();
  ++h.calls;
  if (h.mode == 1 && h.calls % 3 == 0) return QB_RC_EVALUATION_FAILURE;
  if (h.mode == 4 && h.calls > 4) return askStop(h.prog);
  const double bad = h.mode == 2 && h.calls % 2 == 0 ? NAN : 0.0;
  Slot *s = legacySlot(n, m);
  std::vector<int> cons(m);
  for (int i = 0; i < m; ++i) cons[i] = i;
  if (req == EVALFC) {
    *obj = objAt(x, n) + bad;
    for (int i = 0; i < m; ++i) c[i] = conAt(x, n, i) + bad;
  } else if (req == EVALGA) {
    for (int j = 0; j < n; ++j) objGrad[j] = objGradAt(x, n, j) + bad;
    bool known = s != nullptr && static_cast<int64_t>(s->jacVars.size()) == nnzJ;
    for (int64_t k = 0; k < nnzJ; ++k) jac[k] = known ? (s->jacCons[k] + 1) * x[s->jacVars[k]] : 0.0;
  } else if (req == EVALH || req == EVALH_NO_F) {
    const double sigma = req == EVALH ? 1.0 : 0.0, d = hessDiag(sigma, lambda, cons, m);
    bool known = s != nullptr && static_cast<int64_t>(s->hessRows.size()) == nnzH;
    for (int64_t k = 0; k < nnzH; ++k) {
      const int r = known ? s->hessRows[k] : -1, c = known ? s->hessCols[k] : -1;
      hess[k] = r != c ? (n > 1 && r + c == 1 ? sigma : 0.0) : r >= 0 ? d : 0.0;
    }
  } else if (req == EVALHV || req == EVALHV_NO_F) {
    // The objective's term x0 x1 couples the first two entries.
    const double sigma = req == EVALHV ? 1.0 : 0.0, d = hessDiag(sigma, lambda, cons, m);
    const double v0 = hessVec[0], v1 = n > 1 ? hessVec[1] : 0.0;
    for (int j = 0; j < n; ++j) hessVec[j] *= d;
    if (n > 1) {
      hessVec[0] += sigma * v1;
      hessVec[1] += sigma * v0;
    }
  }
  return h.mode == 5 ? 1 : 0;
}
inline int qbxEval32(int req, int n, int m, int nnzJ, int nnzH, const double *x, const double *lambda, double *obj,
                     double *c, double *objGrad, double *jac, double *hess, double *hessVec, void *) {
  return qbxEval(req, n, m, nnzJ, nnzH, x, lambda, obj, c, objGrad, jac, hess, hessVec);
}
inline int qbxEval64(int req, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x, const double *lambda,
                     double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec, void *) {
  return qbxEval(req, n, m, nnzJ, nnzH, x, lambda, obj, c, objGrad, jac, hess, hessVec);
}
inline int qbxNewpt(QBX_context *ctx, int, int, int64_t, const double *, const double *, double, const double *,
                    const double *, const double *, void *) {
  HostState &h = host();
  ++h.calls;
  if (h.mode == 3 && h.calls == 1 && h.prog != nullptr) {
    QBX_context *copy = ctx;
    if (QBX_free(&copy) != QB_RC_CALL_OUT_OF_ORDER) h.prog->fail("QBX_free from a host routine was not refused");
  }
  return 0;
}
inline int qbxNewpt32(QBX_context *ctx, int n, int m, int nnzJ, const double *x, const double *lambda, double obj,
                      const double *c, const double *objGrad, const double *jac, void *up) {
  return qbxNewpt(ctx, n, m, nnzJ, x, lambda, obj, c, objGrad, jac, up);
}
inline int qbxLsqRes(int n, int numRsds, int, const double *x, double *r, double *, void *) {
  HostState &h = host();
  ++h.calls;
  if (h.mode == 1 && h.calls % 3 == 0) return QB_RC_EVALUATION_FAILURE;
  const double bad = h.mode == 2 && h.calls % 2 == 0 ? NAN : 0.0;
  for (int i = 0; i < numRsds; ++i) r[i] = x[i % std::max(n, 1)] - i + bad;
  return 0;
}
inline int qbxLsqJac(int, int, int nnzJ, const double *, double *, double *jac, void *) {
  for (int k = 0; k < nnzJ; ++k) jac[k] = 1.0;
  return 0;
}
inline int qbxLsqRes64(int n, int numRsds, int64_t, const double *x, double *r, double *jac, void *up) {
  return qbxLsqRes(n, numRsds, 0, x, r, jac, up);
}
inline int qbxLsqJac64(int, int, int64_t nnzJ, const double *, double *, double *jac, void *) {
  for (int64_t k = 0; k < nnzJ; ++k) jac[k] = 1.0;
  return 0;
}
// The vector form: residual `index` (request 1), or its entries of the residual Jacobian from
// *position on (request 2), as many as the pattern of the slot's problem gives it.
inline int qbxLsqVec(int req, int n, int numRsds, int64_t nnzJ, const double *x, double *r, double *jac, int index,
                     int64_t *position, void *) {
  if (req == 1) {
    r[0] = x[index % std::max(n, 1)] - index;
    return 0;
  }
  Slot *s = legacySlot(n, numRsds);
  if (s == nullptr) return 0;
  int64_t mine = s->rsdJacRsds.empty() ? n : std::count(s->rsdJacRsds.begin(), s->rsdJacRsds.end(), index);
  for (int64_t k = 0; k < mine && *position < nnzJ; ++k) jac[(*position)++] = 1.0;
  return 0;
}
inline int qbxMsInit(int, int n, int m, const double *, const double *, double *x, double *lambda, void *) {
  const int mode = host().mode;
  if (mode == 1) return -1;
  for (int j = 0; j < n; ++j) x[j] = mode == 2 ? NAN : 0.5;
  for (int i = 0; i < m + n; ++i) lambda[i] = 0.0;
  return 0;
}

// ---- the steps

inline void check(Program &p, const char *call, int rc) {
  if (!namedCode(rc)) p.fail(std::string(call) + " returned the unnamed code " + std::to_string(rc));
}
// A solve's code: a named one, and the stop code only after a host routine asked for a stop.
inline void checkSolve(Program &p, const char *call, int rc) {
  check(p, call, rc);
  if (rc == QB_RC_STOPPED_BY_USER && !p.stopAsked) p.fail(std::string(call) + " returned -504 with no stop asked");
}

// A refused model-building call leaves the sizes as they were.
struct SizeWatch {
  QBX_context *kc;
  int before[4];
  explicit SizeWatch(QBX_context *k) : kc(k) {
    for (int w = 0; w < 4; ++w) before[w] = sizeOf(kc, w);
  }
  void after(Program &p, const char *call, int rc) {
    check(p, call, rc);
    if (rc == 0 || kc == nullptr) return;
    for (int w = 0; w < 4; ++w)
      if (sizeOf(kc, w) != before[w]) p.fail(std::string(call) + " was refused but changed the model's sizes");
  }
};

inline void newContext(Program &p, Slot &s) {
  if (s.kc != nullptr) s.legacy ? QBX_free(&s.kc) : QB_free(&s.kc);
  s = Slot();
  s.legacy = p.small(4) == 0;
  if (s.legacy) {
    s.kc = QBX_new_puts(quietPuts, nullptr);
  } else {
    check(p, "QB_new", QB_new(&s.kc));
    if (s.kc != nullptr) QB_set_puts_callback(s.kc, quietPuts, nullptr);
  }
  if (s.kc != nullptr) QB_set_int_param(s.kc, QB_PARAM_OUTLEV, 0);
}

inline CbInfo *newInfo(Program &p) {
  CbInfo *i = new CbInfo;
  i->prog = &p;
  i->mode = p.small(8);
  if (i->mode > 6) i->mode = 0;
  p.infos.push_back(i);
  return i;
}

struct Registered {
  QB_callback *cb;
  CbInfo *info;
  QBX_context *owner;
};
inline std::vector<Registered> &registered() {
  static std::vector<Registered> r;
  return r;
}
inline Registered *pickCallback(Program &p, QBX_context *kc) {
  std::vector<Registered> &r = registered();
  std::vector<Registered *> mine;
  for (Registered &e : r)
    if (e.owner == kc) mine.push_back(&e);
  if (mine.empty()) return nullptr;
  return mine[p.small(static_cast<int>(mine.size()))];
}
inline void forgetCallbacks(QBX_context *kc) {
  std::vector<Registered> &r = registered();
  r.erase(std::remove_if(r.begin(), r.end(), [&](const Registered &e) { return e.owner == kc; }), r.end());
}

inline void stepModel(Program &p, Slot &s, int op);
inline void recipe(Program &p, Slot &s);
inline void stepCallbacks(Program &p, Slot &s, int op);
inline void stepSolveAndResults(Program &p, Slot &s, int op);
inline void stepLegacy(Program &p, Slot &s, int op);
inline void stepOptions(Program &p, Slot &s, int op);
inline void refusedThenSolved(Program &p, Slot &s);
inline void coneModel(Program &p, Slot &s, bool checked);
inline void multiAlgorithmSolve(Program &p, Slot &s);
inline void checkedLp(Program &p);
inline void tunerSolve(Program &p, Slot &s);
inline void checkedNlp(Program &p);
inline void itemGetters(Program &p, Slot &s);
inline void singleAddersAndLegacyOptions(Program &p, Slot &s);
inline void mpsRoundTrip(Program &p, Slot &s);
inline void checkedLegacyNlp(Program &p);

inline std::string runCallProgram(const uint8_t *data, size_t size) {
  Program p(data, size);
  char buf[64];
  snprintf(buf, sizeof buf, "/tmp/qb_call_program_%d", static_cast<int>(getpid()));
  p.tmpMps = std::string(buf) + ".mps";
  p.tmpOpt = std::string(buf) + ".opt";
  host() = HostState();
  host().prog = &p;
  registered().clear();
  int steps = 0;
  while (!p.done() && steps++ < 400) {
    int op = p.byte();
    Slot &s = p.slots[op & 1];
    op >>= 1;
    if (op < 4) {
      if (op == 0 || s.kc == nullptr) {
        forgetCallbacks(s.kc);
        newContext(p, s);
      } else if (op == 1) {
        forgetCallbacks(s.kc);
        int rc = s.legacy ? QBX_free(&s.kc) : QB_free(&s.kc);
        if (rc != 0 || s.kc != nullptr) p.fail("freeing a context did not release it");
        s = Slot();
      } else {
        // Calls on a freed or never made slot: a NULL handle.
        QBX_context *none = nullptr;
        check(p, "QB_free(NULL)", QB_free(&none));
        check(p, "QB_add_var(NULL)", QB_add_var(nullptr, nullptr));
        int v;
        check(p, "QB_get_number_vars(NULL)", QB_get_number_vars(nullptr, &v));
        check(p, "QB_solve(NULL)", QB_solve(nullptr));
      }
    } else if (op < 60) {
      stepModel(p, s, op - 4);
    } else if (op < 76) {
      stepCallbacks(p, s, op - 60);
    } else if (op < 100) {
      stepOptions(p, s, op - 76);
    } else if (op < 112) {
      stepLegacy(p, s, op - 100);
    } else {
      stepSolveAndResults(p, s, op - 112);
    }
  }
  host().prog = nullptr;
  registered().clear();
  return p.finding;
}

// What a step on the constraints' data reads, in this order: a count and a list of constraints
// below m (and integer values when ints is given), the form among forms, one constraint and one
// value, the values' array and the list, each or NULL.
struct ConArgs {
  int count, form, at;
  double value;
  const double *vals;
  const int *list;
};
inline ConArgs readConArgs(Program &p, int m, int *idx, double *vals, int *ints, int forms) {
  ConArgs a;
  a.count = count(p, m);
  indices(p, m, idx, kBuf);
  if (ints != nullptr) intValues(p, ints, kBuf);
  a.form = p.small(forms);
  a.at = index(p, m);
  a.value = value(p);
  a.vals = maybeNull(p, vals);
  a.list = maybeNull(p, idx);
  return a;
}

// A bound a single-entry setter took (kind 0 lower, 1 upper, 2 both) is what the getters give.
inline void checkStoredBound(Program &p, QBX_context *kc, int at, int kind, double v,
                             int (*getLo)(QBX_context *, int, double *), int (*getUp)(QBX_context *, int, double *)) {
  double lo = 0.0, up = 0.0;
  const bool loLost = kind != 1 && (getLo(kc, at, &lo) != 0 || !sameValue(lo, v));
  const bool upLost = kind != 0 && (getUp(kc, at, &up) != 0 || !sameValue(up, v));
  if (loLost || upLost) p.fail("a bound setter returned 0 but the getter gives another bound");
}

inline void stepModel(Program &p, Slot &s, int op) {
  QBX_context *kc = s.kc;
  int n = sizeOf(kc, 0), m = sizeOf(kc, 1), r = sizeOf(kc, 2), cc = sizeOf(kc, 3);
  int idx[kBuf], idx2[kBuf], idx3[kBuf], ints[kBuf];
  double vals[kBuf], vals2[kBuf];
  const char *names[kBuf];
  int c = count(p, n);
  indices(p, n, idx, kBuf);
  values(p, vals, kBuf);
  SizeWatch w(kc);
  switch (op) {
    case 0: {  // add variables
      int k = count(p, 3);
      if (n + std::max(k, 0) > kMaxDim) return;
      w.after(p, "QB_add_vars", QB_add_vars(kc, k, maybeNull(p, idx)));
      return;
    }
    case 1: {
      if (n + 1 > kMaxDim) return;
      w.after(p, "QB_add_var", QB_add_var(kc, maybeNull(p, idx)));
      return;
    }
    case 2: {
      int k = count(p, 3);
      if (m + std::max(k, 0) > kMaxDim) return;
      w.after(p, "QB_add_cons", QB_add_cons(kc, k, maybeNull(p, idx)));
      return;
    }
    case 3: {
      int k = count(p, 3);
      if (r + std::max(k, 0) > kMaxDim) return;
      w.after(p, "QB_add_rsds", QB_add_rsds(kc, k, maybeNull(p, idx)));
      return;
    }
    case 4:
    case 7: {  // the variables' bounds (three kinds), tolerances, dual and primal start values
      static const Setters<double> families[] = {
          {QB_set_var_lobnds_all, QB_set_var_lobnds, QB_set_var_lobnd},
          {QB_set_var_upbnds_all, QB_set_var_upbnds, QB_set_var_upbnd},
          {QB_set_var_fxbnds_all, QB_set_var_fxbnds, QB_set_var_fxbnd},
          {QB_set_var_feastols_all, QB_set_var_feastols, QB_set_var_feastol},
          {QB_set_var_dual_init_values_all, QB_set_var_dual_init_values, QB_set_var_dual_init_value},
          {QB_set_var_primal_init_values_all, QB_set_var_primal_init_values, QB_set_var_primal_init_value}};
      int which = (op == 7 ? 9 : 0) + p.small(9);
      // The bounds' step reads the single entry's index and value first, the other the arrays.
      int j = 0;
      double v = 0.0;
      if (op == 4) {
        j = index(p, n);
        v = value(p);
      }
      auto [pv, pi] = maybeNulls(p, vals, idx);
      if (op == 7) {
        j = index(p, n);
        v = value(p);
      }
      int rc = callSetters(families[which / 3], which % 3, kc, c, pi, pv, j, v);
      w.after(p, op == 4 ? "QB_set_var_*bnd*" : "QB_set_var_feastols/init_values", rc);
      if (rc == 0 && which < 9 && which % 3 == 2) checkStoredBound(p, kc, j, which / 3, v, QB_get_var_lobnd, QB_get_var_upbnd);
      return;
    }
    case 5:
    case 6:
    case 10: {  // the variables' integer settings: types; properties, honoured bounds; priorities, strategies
      intValues(p, ints, kBuf);
      static const Setters<int> families[] = {
          {QB_set_var_types_all, QB_set_var_types, QB_set_var_type},
          {QB_set_var_properties_all, QB_set_var_properties, QB_set_var_property},
          {QB_set_var_honorbnds_all, QB_set_var_honorbnds, QB_set_var_honorbnd},
          {QB_set_mip_branching_priorities_all, QB_set_mip_branching_priorities, QB_set_mip_branching_priority},
          {QB_set_mip_intvar_strategies_all, QB_set_mip_intvar_strategies, QB_set_mip_intvar_strategy}};
      static const char *const what[] = {"QB_set_var_type*", "QB_set_var_properties/honorbnds",
                                         "QB_set_var_properties/honorbnds", "QB_set_mip_*", "QB_set_mip_*"};
      int which = op == 5 ? p.small(3) : (op == 10 ? 9 : 3) + p.small(6);
      int rc = readAndCallSetters(p, families[which / 3], which % 3, kc, c, n, idx, ints, intValue);
      w.after(p, what[which / 3], rc);
      return;
    }
    case 8: {
      for (int k = 0; k < kBuf; ++k) names[k] = k < kFromBytes ? name(p) : "v";
      static const Setters<const char *> families[] = {{QB_set_var_names_all, QB_set_var_names, QB_set_var_name},
                                                       {QB_set_con_names_all, QB_set_con_names, QB_set_con_name}};
      int which = p.small(6);
      // The constraints' list has a count of its own, read before the list.
      int cn = which == 4 ? count(p, m) : c;
      int rc = readAndCallSetters(p, families[which / 3], which % 3, kc, cn, which < 3 ? n : m, idx, names, name);
      w.after(p, "QB_set_*_name*", rc);
      return;
    }
    case 9: {
      values(p, vals2, kBuf);
      int which = p.small(3);
      int rc = 0;
      if (which == 0) {
        auto [factors, centers] = maybeNulls(p, vals, vals2);
        rc = QB_set_var_scalings_all(kc, factors, centers);
      } else if (which == 1) {
        auto [pi, factors, centers] = maybeNulls(p, idx, vals, vals2);
        rc = QB_set_var_scalings(kc, c, pi, factors, centers);
      } else {
        int j = index(p, n);
        double factor = value(p);
        rc = QB_set_var_scaling(kc, j, factor, value(p));
      }
      w.after(p, "QB_set_var_scaling*", rc);
      return;
    }
    case 11:
    case 12:
    case 13: {  // constraint bounds, properties, tolerances, scalings, dual start values
      auto [cm, which, i, v, pv, pi] = readConArgs(p, m, idx, vals, ints, 21);
      // Bounds of three kinds, properties and tolerances, scalings and dual start values (every
      // form of each).
      static const Setters<double> families[] = {
          {QB_set_con_lobnds_all, QB_set_con_lobnds, QB_set_con_lobnd},
          {QB_set_con_upbnds_all, QB_set_con_upbnds, QB_set_con_upbnd},
          {QB_set_con_eqbnds_all, QB_set_con_eqbnds, QB_set_con_eqbnd},
          {QB_set_con_feastols_all, QB_set_con_feastols, QB_set_con_feastol}};
      static const Setters<int> properties = {QB_set_con_properties_all, QB_set_con_properties,
                                              QB_set_con_property};
      int rc = 0;
      if (which / 3 == 3) {
        const int *pints = which < 11 ? maybeNull(p, ints) : nullptr;
        int iv = which == 11 ? intValue(p) : 0;
        rc = callSetters(properties, which % 3, kc, cm, pi, pints, i, iv);
      } else if (which < 15) {
        rc = callSetters(families[which < 9 ? which / 3 : 3], which % 3, kc, cm, pi, pv, i, v);
        if (rc == 0 && which < 9 && which % 3 == 2) checkStoredBound(p, kc, i, which / 3, v, QB_get_con_lobnd, QB_get_con_upbnd);
      } else {
        static const Setters<double> startsAndScalings[] = {
            {QB_set_con_scalings_all, QB_set_con_scalings, QB_set_con_scaling},
            {QB_set_con_dual_init_values_all, QB_set_con_dual_init_values, QB_set_con_dual_init_value}};
        // The lists first, then one scaling, then the _all forms and one start value.
        static const int forms[] = {1, 1, 2, 0, 0, 2};
        const int k = which - 15;
        rc = callSetters(startsAndScalings[k == 1 || k >= 4], forms[k], kc, cm, pi, pv, i, v);
      }
      w.after(p, "QB_set_con_*", rc);
      return;
    }
    case 14:
    case 15: {  // constraint constants
      auto [cm, which, i, v, pv, pi] = readConArgs(p, m, idx, vals, nullptr, 9);
      static const Setters<double> families[] = {
          {QB_add_con_constants_all, QB_add_con_constants, QB_add_con_constant},
          {QB_chg_con_constants_all, QB_chg_con_constants, QB_chg_con_constant}};
      int rc = which < 6   ? callSetters(families[which / 3], which % 3, kc, cm, pi, pv, i, v)
               : which == 6 ? QB_del_con_constants_all(kc)
               : which == 7 ? QB_del_con_constants(kc, cm, pi)
                            : QB_del_con_constant(kc, i);
      w.after(p, "QB_*_con_constant*", rc);
      s.conConstants = true;
      return;
    }
    case 16:
    case 17:
    case 18:
    case 19: {  // linear constraint terms
      int64_t nz = count(p, 4);
      indices(p, m, idx2, kBuf);
      int which = p.small(9);
      int i = index(p, m), j = index(p, n);
      double v = value(p);
      const int *pc = maybeNull(p, idx2), *pv = maybeNull(p, idx);
      const double *pk = maybeNull(p, vals);
      int rc = 0;
      switch (which) {
        case 0: rc = QB_add_con_linear_struct(kc, nz, pc, pv, pk); break;
        case 1: rc = QB_add_con_linear_struct_one(kc, nz, i, pv, pk); break;
        case 2: rc = QB_add_con_linear_term(kc, i, j, v); break;
        case 3: rc = QB_del_con_linear_struct(kc, nz, pc, pv); break;
        case 4: rc = QB_del_con_linear_struct_one(kc, nz, i, pv); break;
        case 5: rc = QB_del_con_linear_term(kc, i, j); break;
        case 6: rc = QB_chg_con_linear_struct(kc, nz, pc, pv, pk); break;
        case 7: rc = QB_chg_con_linear_struct_one(kc, nz, i, pv, pk); break;
        default: rc = QB_chg_con_linear_term(kc, i, j, v); break;
      }
      w.after(p, "QB_*_con_linear_*", rc);
      return;
    }
    case 20:
    case 21: {  // linear objective terms
      int nz = count(p, 4);
      int which = p.small(6);
      int j = index(p, n);
      double v = value(p);
      const int *pv = maybeNull(p, idx);
      const double *pk = maybeNull(p, vals);
      int rc = 0;
      switch (which) {
        case 0: rc = QB_add_obj_linear_struct(kc, nz, pv, pk); break;
        case 1: rc = QB_add_obj_linear_term(kc, j, v); break;
        case 2: rc = QB_del_obj_linear_struct(kc, nz, pv); break;
        case 3: rc = QB_del_obj_linear_term(kc, j); break;
        case 4: rc = QB_chg_obj_linear_struct(kc, nz, pv, pk); break;
        default: rc = QB_chg_obj_linear_term(kc, j, v); break;
      }
      w.after(p, "QB_*_obj_linear_*", rc);
      return;
    }
    case 22:
    case 23: {  // quadratic terms
      int64_t nz = count(p, 4);
      indices(p, n, idx2, kBuf);
      indices(p, m, idx3, kBuf);
      int which = p.small(5);
      int i = index(p, m), j = index(p, n), j2 = p.small(5) == 0 ? -1 : index(p, n);
      double v = value(p);
      const int *p1 = maybeNull(p, idx), *p2 = maybeNull(p, idx2), *pc = maybeNull(p, idx3);
      const double *pk = maybeNull(p, vals);
      int rc = 0;
      switch (which) {
        case 0: rc = QB_add_obj_quadratic_struct(kc, nz, p1, p2, pk); break;
        case 1: rc = QB_add_obj_quadratic_term(kc, j, j2, v); break;
        case 2: rc = QB_add_con_quadratic_struct(kc, nz, pc, p1, p2, pk); break;
        case 3: rc = QB_add_con_quadratic_struct_one(kc, nz, i, p1, p2, pk); break;
        default: rc = QB_add_con_quadratic_term(kc, i, j, j2, v); break;
      }
      w.after(p, "QB_add_*_quadratic_*", rc);
      return;
    }
    case 24: {  // residuals
      int cr = count(p, r);
      indices(p, r, idx2, kBuf);
      int which = p.small(6);
      int k = index(p, r), j = index(p, n);
      double v = value(p);
      int64_t nz = count(p, 4);
      int rc = 0;
      switch (which) {
        case 0: rc = QB_add_rsd_constants_all(kc, maybeNull(p, vals)); break;
        case 1: {
          auto [pi, pv] = maybeNulls(p, idx2, vals);
          rc = QB_add_rsd_constants(kc, cr, pi, pv);
          break;
        }
        case 2: rc = QB_add_rsd_constant(kc, k, v); break;
        case 3: {
          auto [pr, pv, pk] = maybeNulls(p, idx2, idx, vals);
          rc = QB_add_rsd_linear_struct(kc, nz, pr, pv, pk);
          break;
        }
        case 4: {
          auto [pv, pk] = maybeNulls(p, idx, vals);
          rc = QB_add_rsd_linear_struct_one(kc, nz, k, pv, pk);
          break;
        }
        default: rc = QB_add_rsd_linear_term(kc, k, j, v); break;
      }
      w.after(p, "QB_add_rsd_*", rc);
      return;
    }
    case 25: {  // objective settings
      int which = p.small(7);
      int rc = 0;
      switch (which) {
        case 0: rc = QB_set_obj_goal(kc, intValue(p)); break;
        case 1: rc = QB_set_obj_property(kc, intValue(p)); break;
        case 2: rc = QB_add_obj_constant(kc, value(p)); break;
        case 3: rc = QB_del_obj_constant(kc); break;
        case 4: rc = QB_chg_obj_constant(kc, value(p)); break;
        case 5: rc = QB_set_obj_scaling(kc, value(p)); break;
        default: rc = QB_set_obj_name(kc, name(p)); break;
      }
      w.after(p, "QB_*_obj_*", rc);
      return;
    }
    case 26: {  // complementarity pairs
      int ncc = count(p, std::min(n, 3));
      indices(p, n, idx2, kBuf);
      for (int k = 0; k < kBuf; ++k) ints[k] = k < kFromBytes && p.small(8) == 0 ? intValue(p) : QB_CCTYPE_VAR;
      int which = p.small(4);
      int rc = 0;
      if (which == 0) {
        auto [types, p1, p2] = maybeNulls(p, ints, idx, idx2);
        rc = QB_set_compcons(kc, ncc, types, p1, p2);
      } else if (which < 3) {
        auto [p1, p2] = maybeNulls(p, idx, idx2);
        rc = which == 1 ? QBX_addcompcons(kc, ncc, p1, p2) : QBX_set_compcons(kc, ncc, p1, p2);
      } else {
        int k = index(p, cc);
        rc = QB_set_compcon_feastol(kc, k, value(p));
      }
      w.after(p, "QB_set_compcons", rc);
      return;
    }
    case 27: {
      int ccount = count(p, cc);
      indices(p, cc, idx2, kBuf);
      for (int k = 0; k < kBuf; ++k) names[k] = k < kFromBytes ? name(p) : "v";
      // The tolerances' two forms of an array (one tolerance is a step of its own), then the
      // scalings' and names' three forms.
      static const Setters<double> families[] = {
          {QB_set_compcon_feastols_all, QB_set_compcon_feastols, QB_set_compcon_feastol},
          {QB_set_compcon_scalings_all, QB_set_compcon_scalings, QB_set_compcon_scaling}};
      static const Setters<const char *> names3 = {QB_set_compcon_names_all, QB_set_compcon_names,
                                                   QB_set_compcon_name};
      int which = p.small(8);
      int rc = which < 2   ? readAndCallSetters(p, families[0], which, kc, ccount, cc, idx2, vals, value)
               : which < 5 ? readAndCallSetters(p, families[1], which - 2, kc, ccount, cc, idx2, vals, value)
                           : readAndCallSetters(p, names3, which - 5, kc, ccount, cc, idx2, names, name);
      w.after(p, "QB_set_compcon_*", rc);
      return;
    }
    case 28: {  // a cone
      int nc = p.small(4);
      int64_t nz = count(p, 4);
      indices(p, nc, idx2, kBuf);
      int i = index(p, m);
      auto [coords, vars, coefs] = maybeNulls(p, idx2, idx, vals);
      const double *shifts = p.small(3) == 0 ? nullptr : vals;
      w.after(p, "QB_add_con_L2norm", QB_add_con_L2norm(kc, i, nc, nz, coords, vars, coefs, shifts));
      return;
    }
    case 29:
    case 30: {  // one-call loaders
      int ln = std::min(std::max(count(p, 4), -1), kMaxDim);
      int lm = std::min(std::max(count(p, 3), -1), kMaxDim);
      int64_t nzJ = count(p, 5), nzH = count(p, 4), nzQ = count(p, 4);
      indices(p, std::max(lm, 1), idx2, kBuf);
      indices(p, std::max(ln, 1), idx3, kBuf);
      values(p, vals2, kBuf);
      const double *lo = maybeNull(p, vals2), *up = p.small(3) == 0 ? nullptr : vals;
      int which = p.small(3);
      int rc = 0;
      // The arrays every loader takes, then the Hessian's, then the quadratic constraints'.
      auto [lin, clo, cup, jc, jv, jk] = maybeNulls(p, vals, vals2, vals, idx2, idx3, vals);
      if (which == 0) {
        rc = QB_load_lp(kc, ln, lin, lo, up, lm, clo, cup, nzJ, jc, jv, jk);
      } else {
        auto [h1, h2, hk] = maybeNulls(p, idx3, idx, vals2);
        if (which == 1) {
          rc = QB_load_qp(kc, ln, lin, lo, up, lm, clo, cup, nzJ, jc, jv, jk, nzH, h1, h2, hk);
        } else {
          auto [qc, q1, q2, qk] = maybeNulls(p, idx2, idx, idx3, vals);
          rc = QB_load_qcqp(kc, ln, lin, lo, up, lm, clo, cup, nzJ, jc, jv, jk, nzH, h1, h2, hk, nzQ, qc, q1, q2, qk);
        }
      }
      // Into a model that has variables, constraints or residuals: refused, the model unchanged.
      if (n + m + r > 0) w.after(p, "QB_load_* into a model that is not empty", rc);
      check(p, "QB_load_*", rc);
      return;
    }
    case 31: {  // MPS files: write, read back into the other slot's fresh context, a missing file
      int which = p.small(4);
      if (which == 0) {
        check(p, "QB_write_mps_file", QB_write_mps_file(kc, p.tmpMps.c_str()));
      } else if (which == 1) {
        int rc = QB_load_mps_file(kc, p.tmpMps.c_str());
        if (rc == 8) w.after(p, "QB_load_mps_file into a model that is not empty", rc);
        check(p, "QB_load_mps_file", rc);
      } else if (which == 2) {
        w.after(p, "QB_load_mps_file of a missing file", QB_load_mps_file(kc, "/nonexistent/dir/x.mps"));
      } else {
        check(p, "QB_write_mps_file(NULL)", QB_write_mps_file(kc, nullptr));
        check(p, "QB_load_mps_file(NULL)", QB_load_mps_file(kc, nullptr));
      }
      return;
    }
    case 32:
    case 33:
    case 34:
    case 35:
      recipe(p, s);
      return;
    case 36:
      refusedThenSolved(p, s);
      return;
    case 37:
    case 39:
      coneModel(p, s, op == 39);
      return;
    case 38:
      multiAlgorithmSolve(p, s);
      return;
    case 40:
      checkedLp(p);
      return;
    case 41:
      tunerSolve(p, s);
      return;
    case 42:
    case 43:
      checkedNlp(p);
      return;
    case 44:
      itemGetters(p, s);
      return;
    case 45:
      singleAddersAndLegacyOptions(p, s);
      return;
    case 46:
      mpsRoundTrip(p, s);
      return;
    case 47:
      checkedLegacyNlp(p);
      return;
    default:
      // The remaining codes repeat the common model steps, so that programs build models.
      stepModel(p, s, op % 4 == 0 ? 16 : op % 4 == 1 ? 4 : op % 4 == 2 ? 0 : 2);
      return;
  }
}

// Whole small models in one step, so that programs reach solves with host routines at once:
// a nonlinear model with an evaluation callback (exact or differenced derivatives), the same
// with an integer variable, a least-squares model, a cone over a linear model, and a problem of
// the older interface with its routines.
inline void recipe(Program &p, Slot &s) {
  QBX_context *kc = s.kc;
  int kind = p.small(5);
  int nv = 2 + p.small(3), nc = p.small(3);
  host().mode = p.small(7);
  if (kind == 4) {
    int rows[] = {0, 0, 1, 1}, cols[] = {0, 1, 0, 1};
    int hr[] = {0, 0, 1}, hc[] = {0, 1, 1};
    double lo[] = {-2, -2, -2}, up[] = {2, 2, 2}, clo[] = {-1e20, -1e20}, cup[] = {3, 4};
    int ct[] = {0, 0};
    s.n = 2;
    s.m = nc > 1 ? 2 : nc;
    int rc = QBX_init_problem(kc, 2, p.small(2), 0, lo, up, s.m, ct, clo, cup, 2 * s.m, cols, rows, 3, hr, hc,
                              nullptr, nullptr);
    check(p, "QBX_init_problem", rc);
    if (rc != 0) return;
    s.jacVars.assign(cols, cols + 2 * s.m);
    s.jacCons.assign(rows, rows + 2 * s.m);
    s.hessRows.assign(hr, hr + 3);
    s.hessCols.assign(hc, hc + 3);
    QBX_set_func_callback(kc, qbxEval32);
    QBX_set_grad_callback(kc, qbxEval32);
    if (p.small(2)) QBX_set_hess_callback(kc, qbxEval32);
    if (p.small(2)) QBX_set_newpt_callback(kc, qbxNewpt32);
    return;
  }
  if (kc == nullptr || sizeOf(kc, 0) != 0 || s.legacy) return;
  SizeWatch w(kc);
  if (QB_add_vars(kc, nv, nullptr) != 0) return;
  for (int j = 0; j < nv; ++j) {
    QB_set_var_lobnd(kc, j, -3.0);
    QB_set_var_upbnd(kc, j, 3.0);
  }
  QB_callback *cb = nullptr;
  CbInfo *info = newInfo(p);
  info->patternN = info->hessPatternN = nv;
  if (kind == 2) {  // least squares
    info->residuals = true;
    int nr = nv + p.small(2);
    QB_add_rsds(kc, nr, nullptr);
    if (QB_add_lsq_eval_callback_all(kc, qbEval, &cb) != 0) return;
    for (int i = 0; i < nr; ++i) info->cons.push_back(i);
    info->nnzJ = QB_CB_DENSE_BYROW;
    if (p.small(3) != 0) check(p, "QB_set_cb_rsd_jac", QB_set_cb_rsd_jac(kc, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, qbEval));
  } else if (kind == 3) {  // a cone: ||(x0, x1)|| <= x2 + 2 over a linear objective
    QB_add_cons(kc, 1, nullptr);
    int coords[] = {0, 1}, vars[] = {0, 1};
    double coefs[] = {1.0, 1.0};
    QB_add_con_linear_term(kc, 0, nv - 1, -1.0);
    check(p, "QB_add_con_L2norm", QB_add_con_L2norm(kc, 0, 2, 2, coords, vars, coefs, nullptr));
    QB_set_con_upbnd(kc, 0, 2.0);
    QB_add_obj_linear_term(kc, 0, 1.0);
    QB_add_obj_linear_term(kc, 1, -1.0);
    return;
  } else {
    if (nc > 0) QB_add_cons(kc, nc, nullptr);
    for (int i = 0; i < nc; ++i) QB_set_con_upbnd(kc, i, 2.0 + i);
    if (QB_add_eval_callback_all(kc, qbEval, &cb) != 0) return;
    info->evalObj = 1;
    for (int i = 0; i < nc; ++i) info->cons.push_back(i);
    if (p.small(3) != 0) {
      info->nGradVars = QB_CB_ALLVARS;
      info->nnzJ = nc > 0 ? QB_CB_DENSE_BYROW : 0;
      check(p, "QB_set_cb_grad", QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, info->nnzJ, nullptr, nullptr, qbEval));
      if (p.small(2)) {
        std::vector<int> h1, h2;
        for (int j = 0; j < nv; ++j) {
          h1.push_back(j);
          h2.push_back(j);
        }
        info->nnzH = nv;
        info->hessVars1 = h1;
        info->hessVars2 = h2;
        check(p, "QB_set_cb_hess", QB_set_cb_hess(kc, cb, nv, h1.data(), h2.data(), qbEval));
      }
    } else {
      info->nGradVars = QB_CB_ALLVARS;
      info->nnzJ = nc > 0 ? QB_CB_DENSE_BYCOL : 0;
      check(p, "QB_set_cb_grad", QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, info->nnzJ, nullptr, nullptr, nullptr));
    }
    if (kind == 1) {
      QB_set_var_type(kc, 0, QB_VARTYPE_INTEGER);
      if (p.small(2)) QB_set_var_type(kc, 1, QB_VARTYPE_BINARY);
    }
  }
  QB_set_cb_user_params(kc, cb, info);
  registered().push_back({cb, info, kc});
  int hooks = p.small(8);
  if (hooks & 1) QB_set_newpt_callback(kc, qbNewpt, nullptr);
  if (hooks & 2) QB_set_mip_node_callback(kc, qbNewpt, nullptr);
  if (hooks & 4) QB_set_ms_process_callback(kc, qbNewpt, nullptr);
}

// A solve, its host routines' counts started afresh: its code.
// A solve that ends with a status (0 to -412) leaves its results readable: the point, the
// solution and the objective value of a context of this interface answer; one that ends with
// -500, -503 or -504 leaves the context out of the error state.
inline int solveOnce(Program &p, QBX_context *kc, const char *what) {
  host().calls = 0;
  for (CbInfo *i : p.infos) i->calls = 0;
  const int rc = QB_solve(kc);
  checkSolve(p, what, rc);
  bool legacy = false;
  for (const Slot &s : p.slots) legacy = legacy || (s.kc == kc && s.legacy);
  if (kc != nullptr && !legacy && rc <= 0 && rc >= -412) {
    std::vector<double> x(sizeOf(kc, 0) + 1), lambda(sizeOf(kc, 0) + sizeOf(kc, 1) + 1);
    int status = 1;
    double obj = 0.0;
    const int codes[] = {QB_get_var_primal_values_all(kc, x.data()), QB_get_obj_value(kc, &obj),
                         QB_get_solution(kc, &status, &obj, x.data(), lambda.data())};
    static const char *const getters[] = {"QB_get_var_primal_values_all", "QB_get_obj_value", "QB_get_solution"};
    for (int k = 0; k < 3; ++k)
      if (codes[k] != 0)
        p.fail(std::string(what) + " ended with " + std::to_string(rc) + " but " + getters[k] + " returned " +
               std::to_string(codes[k]));
    if (status != rc)
      p.fail(std::string(what) + " ended with " + std::to_string(rc) + " but its status is " + std::to_string(status));
  }
  // A failing host routine, a stop or exhausted memory leaves the context usable.
  const bool usable = rc == QB_RC_CALLBACK_FAILURE || rc == QB_RC_NO_MEMORY || rc == QB_RC_STOPPED_BY_USER;
  if (kc != nullptr && usable && QB_set_int_param(kc, QB_PARAM_OUTLEV, 0) != 0)
    p.fail(std::string(what) + " ended with " + std::to_string(rc) + " but left the context in the error state");
  return rc;
}

// A first solve refused past the merges of the model's lists, for the crossing bounds of a
// variable or a constraint or for a new constraint without terms whose bounds exclude 0; the
// bounds set back, a few steps that may add to the model (variables, constraints, terms,
// callbacks and their patterns) and a solve again, which takes the model as the host left it.
inline void refusedThenSolved(Program &p, Slot &s) {
  QBX_context *kc = s.kc;
  int n = sizeOf(kc, 0), m = sizeOf(kc, 1);
  if (kc == nullptr || s.legacy || n == 0) return;
  const int kind = p.small(m > 0 ? 3 : 2);  // 0 a variable, 1 an empty constraint, 2 a constraint
  int at = kind == 1 ? m : p.small(kind == 0 ? n : m);
  if (kind == 1 && (m + 1 > kMaxDim || QB_add_cons(kc, 1, nullptr) != 0)) return;
  const bool onCon = kind != 0;
  double lo = -QB_INFINITY, up = QB_INFINITY;
  if (kind == 0) {
    QB_get_var_lobnd(kc, at, &lo);
    QB_get_var_upbnd(kc, at, &up);
    QB_set_var_lobnd(kc, at, 1.0);
    QB_set_var_upbnd(kc, at, -1.0);
  } else if (kind == 1) {
    QB_set_con_lobnd(kc, at, 1.0);
  } else {
    QB_get_con_lobnd(kc, at, &lo);
    QB_get_con_upbnd(kc, at, &up);
    QB_set_con_lobnd(kc, at, 1.0);
    QB_set_con_upbnd(kc, at, -1.0);
  }
  limitSolve(kc);
  solveOnce(p, kc, "QB_solve of a refused model");
  if (onCon) {
    QB_set_con_lobnd(kc, at, lo);
    QB_set_con_upbnd(kc, at, up);
  } else {
    QB_set_var_lobnd(kc, at, lo);
    QB_set_var_upbnd(kc, at, up);
  }
  // Mostly steps that add to the model: variables, constraints, residuals, linear, quadratic
  // and residual terms, a cone; callbacks and their gradient, Hessian and residual-Jacobian
  // patterns (the callbacks' steps as 100 + their code); now and then any model step.
  static const int additions[] = {0, 2, 3, 16, 20, 22, 24, 28, 100, 103, 105, 106};
  const int nAdditions = static_cast<int>(sizeof additions / sizeof additions[0]);
  int more = p.small(4);
  for (int k = 0; k < more && !p.done(); ++k) {
    int b = p.byte();
    int op = b < 224 ? additions[b % nAdditions] : b % 36;
    if (op >= 100) stepCallbacks(p, s, op - 100);
    else stepModel(p, s, op);
  }
  limitSolve(kc);
  solveOnce(p, kc, "QB_solve after a refused one");
}

// Whether v lies outside [lo, up] (a bound of magnitude 1e20 or more is none) by more than 1e-3
// of the larger of 1, the bound and size (the magnitude of the terms that make v): at the
// default options a point a solve calls optimal is within 1e-3 (feastol_abs) of its bounds in
// the solve's units, and the room of size covers the solve's scaling of the rows.
inline bool outsideBounds(double v, double lo, double up, double size) {
  const double bound = std::max(lo > -1e20 ? std::fabs(lo) : 0.0, up < 1e20 ? std::fabs(up) : 0.0);
  const double tol = 1e-3 * std::max({1.0, size, bound});
  return std::isnan(v) || (lo > -1e20 && v < lo - tol) || (up < 1e20 && v > up + tol);
}
// Whether an integer variable's value is off the integers by more than the integrality tolerance.
inline bool fractional(double v) { return std::fabs(v - std::round(v)) > 1e-5 * std::max(1.0, std::fabs(v)); }

// The variables first..last of a point a solve called optimal, against the bounds the context
// holds (those the host set).
inline bool varsOutside(QBX_context *kc, const std::vector<double> &x, int first, int last) {
  std::vector<double> lo(x.size()), up(x.size());
  if (QB_get_var_lobnds_all(kc, lo.data()) != 0 || QB_get_var_upbnds_all(kc, up.data()) != 0) return false;
  for (int j = first; j <= last; ++j)
    if (outsideBounds(x[j], lo[j], up[j], 0.0)) return true;
  return false;
}

// A second-order cone over variables added for it: ||(a_k x_k + b_k)|| <= t + u in the L2-norm
// form, or the quadratic row sum a_k x_k^2 - t^2 <= u with t >= 0, or the rotated one
// sum a_k x_k^2 - t w <= u with t, w >= 0; some of its variables fixed by their bounds, in a box
// or free, with a linear objective, presolve and the native cones on or off, and the algorithm
// of the run. The checked form starts from the default options, runs any algorithm with the
// native cones off or on and a barrier feasibility rule, always solves, and a point it calls
// optimal must meet the cone's row and its variables' bounds (a squared row of cone shape also
// in the cone's form).
inline void coneModel(Program &p, Slot &s, bool checked) {
  QBX_context *kc = s.kc;
  int n = sizeOf(kc, 0), m = sizeOf(kc, 1);
  if (kc == nullptr || s.legacy || n + 5 > kMaxDim || m + 1 > kMaxDim) return;
  int body = 2 + p.small(2);
  if (QB_add_vars(kc, body + 2, nullptr) != 0 || QB_add_cons(kc, 1, nullptr) != 0) return;
  const int t = n + body, w = t + 1;
  int coords[3], vars[3];
  double coefs[3], shifts[3];
  for (int k = 0; k < body; ++k) {
    coords[k] = k;
    vars[k] = n + k;
    coefs[k] = p.small(4) == 0 ? value(p) : 1.0 + p.small(3);
    shifts[k] = p.small(3) == 0 ? value(p) : 0.0;
  }
  const bool squared = p.small(2);
  bool rotated = false, shifted = false;
  double linear = 0.0;
  if (squared) {
    for (int k = 0; k < body; ++k)
      check(p, "QB_add_con_quadratic_term", QB_add_con_quadratic_term(kc, m, vars[k], vars[k], coefs[k]));
    rotated = p.small(3) == 0;
    QB_add_con_quadratic_term(kc, m, t, rotated ? w : t, -1.0);
    if (p.small(3) == 0) {
      linear = value(p);
      check(p, "QB_add_con_linear_term", QB_add_con_linear_term(kc, m, vars[0], linear));
    }
  } else {
    QB_add_con_linear_term(kc, m, t, -1.0);
    shifted = p.small(2);
    check(p, "QB_add_con_L2norm",
          QB_add_con_L2norm(kc, m, body, body, coords, vars, coefs, shifted ? shifts : nullptr));
  }
  const double u = p.small(2) ? 0.0 : value(p);
  check(p, "QB_set_con_upbnd", QB_set_con_upbnd(kc, m, u));
  const bool box = p.small(3) != 0;
  // w is not below 0 in any form (the objective counts it).
  for (int j = n; j <= w; ++j) {
    if (box || (squared && j == t) || j == w) QB_set_var_lobnd(kc, j, j >= t ? 0.0 : -3.0);
    if (box) QB_set_var_upbnd(kc, j, 3.0);
  }
  // Variables fixed: one of the body, t, w (which is in the cone only in the rotated form).
  const int fixed = p.small(8);
  auto fix = [&](int j, double v) {
    check(p, "QB_set_var_fxbnd", QB_set_var_fxbnd(kc, j, p.small(3) == 0 ? value(p) : v));
  };
  if (fixed & 1) fix(vars[p.small(body)], 0.5);
  if (fixed & 2) fix(t, 2.0);
  if (fixed & 4) fix(w, 1.5);
  for (int k = 0; k < body; ++k) QB_add_obj_linear_term(kc, vars[k], p.small(3) - 1.0);
  QB_add_obj_linear_term(kc, t, 1.0);
  QB_add_obj_linear_term(kc, w, 1.0);
  if (checked) {
    QB_reset_params_to_defaults(kc);
    QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
    QB_set_int_param(kc, QB_PARAM_ALGORITHM, p.small(5));
    QB_set_int_param(kc, QB_PARAM_BAR_CONIC_ENABLE, p.small(2));
    QB_set_int_param(kc, QB_PARAM_BAR_FEASIBLE, p.small(4));
    // Now and then a body variable integer: the mixed-integer solver takes the cone.
    if (p.small(4) == 0) check(p, "QB_set_var_type", QB_set_var_type(kc, vars[0], QB_VARTYPE_INTEGER));
  } else {
    static const int algorithms[] = {QB_ALGORITHM_AUTO, QB_ALGORITHM_DIRECT, QB_ALGORITHM_ACTIVE, QB_ALGORITHM_SQP};
    QB_set_int_param(kc, QB_PARAM_ALGORITHM, algorithms[p.small(4)]);
  }
  QB_set_int_param(kc, QB_PARAM_PRESOLVE, p.small(2));
  if (!checked) QB_set_int_param(kc, QB_PARAM_BAR_CONIC_ENABLE, p.small(3) - 1);
  if (!checked && !p.small(2)) return;
  limitSolve(kc);
  const int rc = solveOnce(p, kc, "QB_solve of a cone");
  std::vector<double> x(sizeOf(kc, 0));
  if (!checked || rc != 0 || x.size() < static_cast<size_t>(w + 1) || QB_get_var_primal_values_all(kc, x.data()) != 0)
    return;
  // The row as the host gave it, and the size of its terms.
  double row = 0.0, size = 0.0, bodySq = 0.0;
  for (int k = 0; k < body; ++k) {
    const double e = squared ? coefs[k] * x[vars[k]] * x[vars[k]] : coefs[k] * x[vars[k]] + (shifted ? shifts[k] : 0.0);
    bodySq += squared ? e : e * e;
    size += std::fabs(e);
  }
  if (squared) {
    const double head = x[t] * x[rotated ? w : t];
    row = bodySq - head + linear * x[vars[0]];
    size += std::fabs(head) + std::fabs(linear * x[vars[0]]);
  } else {
    row = std::sqrt(bodySq) - x[t];
    size += std::fabs(x[t]);
  }
  if (outsideBounds(row, -QB_INFINITY, u, size)) p.fail("QB_solve of a cone returned 0 at a point outside the cone's row");
  // A squared row of cone shape, sum a_k x_k^2 <= t^2 with a_k > 0 and t >= 0 by its bounds: also
  // in the cone's form (t fixed below 0 leaves the row's two nappes to the host).
  double tLo = 0.0;
  bool coneShape = squared && !rotated && linear == 0.0 && u == 0.0 && QB_get_var_lobnd(kc, t, &tLo) == 0 && tLo >= 0.0;
  for (int k = 0; k < body; ++k) coneShape = coneShape && coefs[k] > 0.0 && std::isfinite(coefs[k]);
  if (coneShape && outsideBounds(std::sqrt(bodySq) - x[t], -QB_INFINITY, 0.0, std::fabs(x[t])))
    p.fail("QB_solve of a cone returned 0 at a point outside the cone");
  if (varsOutside(kc, x, n, w)) p.fail("QB_solve of a cone returned 0 at a point outside its variables' bounds");
  int type = QB_VARTYPE_CONTINUOUS;
  if (QB_get_var_type(kc, vars[0], &type) == 0 && type == QB_VARTYPE_INTEGER && fractional(x[vars[0]]))
    p.fail("QB_solve of a cone returned 0 at a fractional integer variable");
}

// An LP in a context of its own: coefficients, costs and bounds from tiny to huge magnitudes,
// rows of every kind, now and then integer variables, solved from the default options under any
// algorithm (the multi-algorithm run too), barrier feasibility rule, presolve and scaling, now
// and then with multistart or the Tuner, and now and then solved again after changes. A point
// the solve calls optimal must meet every row and bound (and integrality) and carry the
// objective value reported. Half of the LPs have their rows' bounds placed around a point within
// the variables' bounds (integral where a variable is integer), and such an LP, when the point's
// terms are of moderate size, must not end as infeasible. A bound at or beyond bndrange on its
// wrong side fails the solve with -514 (a variable's) or -513 (a row's).
inline void checkedLp(Program &p) {
  static const double coefs[] = {1.0, -1.0, 2.0, 0.5, -3.0, 1e8, -1e8, 1e-8, 1e12, -1e-12, 1e15, 1e-6, 1e6, 0.0, 1e-15, 7.0};
  static const double bounds[] = {0.0, -1.0, 1.0, 10.0, -1e20, 1e20, 1e6, -1e10, 1e-8, 2.5, 1e15, -1e15, 1e10, -3.0, 1e-12, 0.5};
  static const double points[] = {0.0, 1.0, -1.0, 2.5, 1e6, -1e-8, 0.5, 10.0};
  static const double slacks[] = {0.0, 1.0, 1e-6, 1e3};
  constexpr int kN = 5, kM = 4;
  const int n = 1 + p.small(kN), m = p.small(kM + 1);
  const bool feasible = p.small(2);
  double cost[kN], lo[kN], up[kN], x0[kN], clo[kM], cup[kM], a[kM][kN];
  int jc[kM * kN], jv[kM * kN], types[kN];
  double jk[kM * kN];
  int64_t nnz = 0;
  for (int j = 0; j < n; ++j) {
    cost[j] = coefs[p.small(16)];
    lo[j] = p.small(3) == 0 ? -QB_INFINITY : bounds[p.small(16)];
    up[j] = p.small(3) == 0 ? QB_INFINITY : std::max(lo[j], bounds[p.small(16)]);
    types[j] = p.small(4) == 0 ? QB_VARTYPE_INTEGER : QB_VARTYPE_CONTINUOUS;
    x0[j] = std::min(std::max(points[p.small(8)], lo[j]), up[j]);
    if (types[j] == QB_VARTYPE_INTEGER && feasible) {
      const double whole = std::round(x0[j]);
      if (whole >= lo[j] && whole <= up[j]) x0[j] = whole;
      else types[j] = QB_VARTYPE_CONTINUOUS;
    }
  }
  // The point's terms and rows held to 1e9 in magnitude, where the absolute tolerance 1e-3 is
  // far above their rounding (at 1e15 a row's last bit is worth 0.125), and the costs and
  // coefficients to 1e-8 to 1e8 (beyond that the claim is left alone: a point 1e-15 x = 2.5e-15
  // is feasible at every x the tolerance allows).
  auto moderate = [](double v) { return v == 0.0 || (std::fabs(v) >= 1e-8 && std::fabs(v) <= 1e8); };
  auto representableNow = [&] {
    bool ok = std::all_of(x0, x0 + n, [](double v) { return std::fabs(v) <= 1e9; }) &&
              std::all_of(cost, cost + n, moderate);
    for (int i = 0; i < m; ++i) {
      double r0 = 0.0, big = 0.0, small = 1e300;
      for (int j = 0; j < n; ++j) {
        r0 += a[i][j] * x0[j];
        ok = ok && moderate(a[i][j]) && std::fabs(a[i][j] * x0[j]) <= 1e9 && std::fabs(r0) <= 1e9;
        if (a[i][j] == 0.0) continue;
        big = std::max(big, std::fabs(a[i][j]));
        small = std::min(small, std::fabs(a[i][j]));
      }
      // A row's coefficients within a factor 1e8 of each other: beyond that the row fixes some
      // of its variables below the rounding of the others (1e8 x0 + 1e-6 x1 = 5e-7 leaves x0
      // a range of 5e-15).
      ok = ok && big <= 1e8 * small;
    }
    return ok;
  };
  auto rowAtPoint = [&](int i) {
    double r0 = 0.0;
    for (int j = 0; j < n; ++j) r0 += a[i][j] * x0[j];
    return r0;
  };
  // A row's bounds: around its value at the point in a feasible LP, from the table otherwise.
  auto placeRow = [&](int i) {
    const double b = feasible ? rowAtPoint(i) : bounds[p.small(16)];
    const double slack = feasible ? slacks[p.small(4)] : 1.0;
    const int kind = p.small(4);  // <=, >=, =, a range
    clo[i] = kind == 0 ? -QB_INFINITY : kind == 3 && feasible ? b - slack : b;
    cup[i] = kind == 1 ? QB_INFINITY : kind == 3 || (kind == 0 && feasible) ? b + slack : b;
    if (kind == 1 && feasible) clo[i] = b - slack;
  };
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      a[i][j] = p.small(3) == 0 ? 0.0 : coefs[p.small(16)];
      if (a[i][j] == 0.0) continue;
      jc[nnz] = i;
      jv[nnz] = j;
      jk[nnz++] = a[i][j];
    }
    placeRow(i);
  }
  bool representable = representableNow();
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return;
  QB_set_puts_callback(kc, quietPuts, nullptr);
  QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
  int rc = QB_load_lp(kc, n, cost, lo, up, m, clo, cup, nnz, jc, jv, jk);
  check(p, "QB_load_lp", rc);
  const bool mip = std::count(types, types + n, QB_VARTYPE_INTEGER) > 0;
  if (rc == 0 && mip) check(p, "QB_set_var_types_all", QB_set_var_types_all(kc, types));
  QB_set_int_param(kc, QB_PARAM_ALGORITHM, p.small(6));
  QB_set_int_param(kc, QB_PARAM_BAR_FEASIBLE, p.small(3) == 0 ? p.small(4) : QB_BAR_FEASIBLE_GET);
  QB_set_int_param(kc, QB_PARAM_PRESOLVE, p.small(2));
  QB_set_int_param(kc, QB_PARAM_SCALE, p.small(4));
  // Now and then multistart or the Tuner (held to a short time) over the LP.
  const int run = p.small(8);
  if (run == 1) QB_set_int_param(kc, QB_PARAM_MS_ENABLE, 1);
  if (run == 2) {
    QB_set_int_param(kc, QB_PARAM_TUNER, QB_TUNER_ON);
    QB_set_double_param(kc, QB_PARAM_TUNER_MAXTIME_CPU, 0.3);
    QB_set_double_param(kc, QB_PARAM_TUNER_MAXTIME_REAL, 0.3);
  }
  limitSolve(kc);
  QB_set_int_param(kc, QB_PARAM_MAXIT, 200);
  // The outcome of a solve against the data as the host holds it at that solve.
  auto checkOutcome = [&](int rc, const std::string &solve) {
    const bool mipNow = std::count(types, types + n, QB_VARTYPE_INTEGER) > 0;
    const std::string what = solve + (mipNow ? " of a MILP" : " of an LP");
    const bool infeasible = rc == QB_RC_INFEAS_CONVERGED || rc == QB_RC_INFEAS_STEP_BELOW_XTOL ||
                            rc == QB_RC_INFEAS_NO_PROGRESS || rc == QB_RC_INFEAS_CON_BOUNDS ||
                            rc == QB_RC_INFEAS_VAR_BOUNDS;
    if (feasible && representable && infeasible)
      p.fail(what + " with a point within its rows and bounds returned " + std::to_string(rc));
    // A bound at or beyond bndrange on its wrong side: -514 (a variable's, looked at first) or
    // -513 (a row's), when every row has terms (a row without any is refused for its bounds first).
    const bool varBeyond = std::any_of(lo, lo + n, [](double v) { return v >= 1e20; }) ||
                           std::any_of(up, up + n, [](double v) { return v <= -1e20; });
    bool rowBeyond = false, emptyRow = false;
    for (int i = 0; i < m; ++i) {
      rowBeyond = rowBeyond || clo[i] >= 1e20 || cup[i] <= -1e20;
      emptyRow = emptyRow || std::all_of(a[i], a[i] + n, [](double v) { return v == 0.0; });
    }
    // (Crossing bounds, which a changed LP may have, are refused first.)
    bool crossing = false;
    for (int j = 0; j < n; ++j) crossing = crossing || lo[j] > up[j];
    for (int i = 0; i < m; ++i) crossing = crossing || clo[i] > cup[i];
    const int beyondCode = varBeyond ? QB_RC_INVALID_VAR_BOUND : rowBeyond ? QB_RC_INVALID_CON_BOUND : 0;
    if (beyondCode != 0 && !emptyRow && !crossing && rc != beyondCode)
      p.fail(what + " with a bound beyond bndrange returned " + std::to_string(rc));
    double x[kN], obj = 0.0;
    if (rc != 0 || QB_get_var_primal_values_all(kc, x) != 0 || QB_get_obj_value(kc, &obj) != 0) return;
    double f = 0.0, fSize = 0.0;
    for (int j = 0; j < n; ++j) {
      if (outsideBounds(x[j], lo[j], up[j], 0.0)) p.fail(what + " returned 0 outside a bound");
      if (types[j] == QB_VARTYPE_INTEGER && fractional(x[j]))
        p.fail(what + " returned 0 at a fractional integer variable");
      f += cost[j] * x[j];
      fSize += std::fabs(cost[j] * x[j]);
    }
    // A row's room also covers its largest coefficient: the solve scales a row by it.
    for (int i = 0; i < m; ++i) {
      double r = 0.0, size = 0.0, big = 0.0;
      for (int j = 0; j < n; ++j) {
        r += a[i][j] * x[j];
        size += std::fabs(a[i][j] * x[j]);
        big = std::max(big, std::fabs(a[i][j]));
      }
      if (outsideBounds(r, clo[i], cup[i], std::max(size, big))) p.fail(what + " returned 0 outside a row");
    }
    if (!(std::fabs(obj - f) <= 1e-6 * std::max(1.0, fSize)))
      p.fail(what + " returned 0 with an objective value not that of its point");
  };
  rc = solveOnce(p, kc, "QB_solve of an LP");
  checkOutcome(rc, "QB_solve");
  // Only a solve that ended with a status leaves the context to be changed and solved again.
  if (rc > 0 || rc < -412 || p.small(2) == 0 || !p.finding.empty()) {
    QB_free(&kc);
    return;
  }
  // The same context solved again after a few changes between the solves: variable bounds,
  // fixings, types, costs, row bounds and coefficients. A feasible LP keeps its point feasible
  // (integral where a variable becomes integer). The term changes need a solve that took the
  // model (not one refused for its bounds before that), and the terms a change adds stay
  // until the next solve: a second change of a term in between adds to the first.
  const bool taken = rc != QB_RC_INFEAS_CON_BOUNDS && rc != QB_RC_INFEAS_VAR_BOUNDS;
  bool costChanged[kN] = {}, termChanged[kM][kN] = {};
  for (int k = 1 + p.small(3); k > 0; --k) {
    const int j = p.small(n), kind = p.small(m > 0 ? 6 : 4);
    if (kind == 0) {
      const bool lower = p.small(2);
      double v = bounds[p.small(16)];
      if (feasible) v = lower ? std::min(v, x0[j]) : std::max(v, x0[j]);
      const int rc = lower ? QB_set_var_lobnd(kc, j, v) : QB_set_var_upbnd(kc, j, v);
      check(p, "QB_set_var_*bnd", rc);
      if (rc == 0) (lower ? lo : up)[j] = v;
    } else if (kind == 1) {
      const double v = feasible ? x0[j] : bounds[p.small(16)];
      const int rc = QB_set_var_fxbnd(kc, j, v);
      check(p, "QB_set_var_fxbnd", rc);
      if (rc == 0) lo[j] = up[j] = v;
    } else if (kind == 2) {
      const bool whole = !feasible || x0[j] == std::round(x0[j]);
      const int type = whole && p.small(2) ? QB_VARTYPE_INTEGER : QB_VARTYPE_CONTINUOUS;
      const int rc = QB_set_var_type(kc, j, type);
      check(p, "QB_set_var_type", rc);
      if (rc == 0) types[j] = type;
    } else if (kind == 3) {
      const double v = coefs[p.small(16)];
      if (!taken) continue;
      const int rc = QB_chg_obj_linear_term(kc, j, v);
      check(p, "QB_chg_obj_linear_term", rc);
      if (rc == 0) cost[j] = costChanged[j] ? cost[j] + v : v;
      costChanged[j] = true;
    } else {
      const int i = p.small(m);
      const double v = kind == 5 ? coefs[p.small(16)] : 0.0;
      if (kind == 5 && taken) {
        const int rc = QB_chg_con_linear_term(kc, i, j, v);
        check(p, "QB_chg_con_linear_term", rc);
        if (rc == 0) a[i][j] = termChanged[i][j] ? a[i][j] + v : v;
        termChanged[i][j] = true;
      }
      placeRow(i);
      const int rc = p.small(2) ? QB_set_con_lobnd(kc, i, clo[i]) + QB_set_con_upbnd(kc, i, cup[i])
                                : QB_set_con_upbnd(kc, i, cup[i]) + QB_set_con_lobnd(kc, i, clo[i]);
      if (rc != 0) p.fail("QB_set_con_*bnd refused a row's bounds the host could set at the load");
    }
  }
  representable = representableNow();
  checkOutcome(solveOnce(p, kc, "QB_solve of a changed LP"), "QB_solve again");
  QB_free(&kc);
}

// The whole text of a file, or "" when it cannot be read.
inline std::string fileText(const std::string &path) {
  std::string text;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buf[4096];
  for (size_t got; (got = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, got);
  fclose(f);
  return text;
}

// The slot's model written as an MPS file and read back into a fresh context: the reader takes
// every file the writer writes, the model read back has the variables and constraints of the
// model written with the same bounds (the rows' less their constants) and types, and written
// again it gives the same file. A row whose bounds cross has no form in the file: the writer
// refuses such a model (-204), and only such a model.
inline void mpsRoundTrip(Program &p, Slot &s) {
  QBX_context *kc = s.kc;
  const int n = sizeOf(kc, 0), m = sizeOf(kc, 1);
  if (kc == nullptr || n == 0) return;
  std::vector<double> clo(m + 1), cup(m + 1);
  if (m > 0 && (QB_get_con_lobnds_all(kc, clo.data()) != 0 || QB_get_con_upbnds_all(kc, cup.data()) != 0)) return;
  bool crossing = false;
  for (int i = 0; i < m; ++i) crossing = crossing || clo[i] > cup[i];
  const int wrc = QB_write_mps_file(kc, p.tmpMps.c_str());
  if (wrc == QB_RC_INFEAS_CON_BOUNDS && !crossing) p.fail("QB_write_mps_file refused a model without crossing rows");
  if (wrc == 0 && crossing) p.fail("QB_write_mps_file wrote a row with crossing bounds");
  if (wrc != 0) return;
  const std::string written = fileText(p.tmpMps);
  QBX_context *back = nullptr;
  if (QB_new(&back) != 0) return;
  QB_set_puts_callback(back, quietPuts, nullptr);
  const int rc = QB_load_mps_file(back, p.tmpMps.c_str());
  if (rc != 0) p.fail("QB_load_mps_file refused a file QB_write_mps_file wrote: " + std::to_string(rc));
  if (rc == 0 && (sizeOf(back, 0) != n || sizeOf(back, 1) != m))
    p.fail("QB_load_mps_file read back another number of variables or constraints than written");
  if (!p.finding.empty()) {
    QB_free(&back);
    return;
  }
  std::vector<double> a(std::max(n, m)), b(std::max(n, m));
  std::vector<int> ta(n), tb(n);
  auto sameBounds = [&](int (*get)(QBX_context *, double *)) {
    if (get(kc, a.data()) != 0 || get(back, b.data()) != 0) return true;
    for (int j = 0; j < n; ++j)
      if (!sameValue(a[j], b[j])) return false;
    return true;
  };
  if (!sameBounds(QB_get_var_lobnds_all) || !sameBounds(QB_get_var_upbnds_all))
    p.fail("QB_load_mps_file read back other variable bounds than QB_write_mps_file wrote");
  auto sameRowBounds = [&](int (*get)(QBX_context *, double *), const std::vector<double> &want) {
    if (m == 0 || s.conConstants || get(back, b.data()) != 0) return true;
    for (int i = 0; i < m; ++i)
      if (!sameValue(want[i], b[i])) return false;
    return true;
  };
  if (!sameRowBounds(QB_get_con_lobnds_all, clo) || !sameRowBounds(QB_get_con_upbnds_all, cup))
    p.fail("QB_load_mps_file read back other constraint bounds than QB_write_mps_file wrote");
  if (QB_get_var_types_all(kc, ta.data()) == 0 && QB_get_var_types_all(back, tb.data()) == 0 && ta != tb)
    p.fail("QB_load_mps_file read back other variable types than QB_write_mps_file wrote");
  if (QB_write_mps_file(back, p.tmpMps.c_str()) != 0 || fileText(p.tmpMps) != written)
    p.fail("QB_write_mps_file of a model read back gave another file than the one read");
  QB_free(&back);
}

// The Tuner over the slot's model with a Tuner file of lines from a table (options with values
// at and beyond their ranges, values of the wrong kind, names of no option, empty and comment
// lines), loaded by QB_load_tuner_file or by setting tuner_optionsfile, each run held to the
// solve budgets and a short Tuner time.
inline void tunerSolve(Program &p, Slot &s) {
  QBX_context *kc = s.kc;
  if (kc == nullptr) return;
  static const char *const lines[] = {
      "algorithm 0 1 2 3 4 5", "algorithm 9", "bar_feasible 0 1 2 3", "bar_feasible -1 7", "bar_murule",
      "bar_murule 1 4 6", "feastol 1e-6 1e-8", "feastol nan inf", "feastol -1", "maxit 0 -5 10",
      "maxit 100000000000", "no_such_option 1 2", "hessopt all", "hessopt 1 2 3 9", "linsolver 4 5 99",
      "bar_conic_enable -1 0 1", "bar_conic_enable 2", "presolve 0 1", "scale 0 1 2 3", "ms_enable 1",
      "mip_method 1 2 3", "tuner 1", "tuner_optionsfile /nonexistent/x", "honorbnds 0 1 2", "# comment",
      "", "opttol 1e300 -0", "bar_initmu 0.1 abc", "act_lpalg 0 1 2 3", "cg_maxit 0 1 5",
      "outlev 7", "maxit", "algorithm 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "bar_maxcorrectors -1 0 1 2 3 4 5",
      "bar_murule 1 1e300", "bar_feasible 0 nan", "linsolver 2 -3e9", "mip_maxnodes 1 inf"};
  const int nLines = static_cast<int>(sizeof lines / sizeof lines[0]);
  std::string text;
  for (int k = 1 + p.small(6); k > 0; --k) {
    text += lines[p.small(nLines)];
    text += p.small(8) == 0 ? " " : "\n";
  }
  FILE *f = fopen(p.tmpOpt.c_str(), "w");
  if (f == nullptr) return;
  fputs(text.c_str(), f);
  fclose(f);
  check(p, "a Tuner file", p.small(2) ? QB_load_tuner_file(kc, p.tmpOpt.c_str())
                                      : QB_set_char_param(kc, QB_PARAM_TUNER_OPTIONSFILE, p.tmpOpt.c_str()));
  QB_set_int_param(kc, QB_PARAM_TUNER, QB_TUNER_ON);
  QB_set_int_param(kc, QB_PARAM_TUNER_TERMINATE, p.small(4));
  QB_set_int_param(kc, QB_PARAM_TUNER_OUTSUB, 0);
  static const double times[] = {0.0, 1e-3, 0.05, 0.3};
  QB_set_double_param(kc, QB_PARAM_TUNER_MAXTIME_CPU, times[p.small(4)]);
  QB_set_double_param(kc, QB_PARAM_TUNER_MAXTIME_REAL, 0.5);
  limitSolve(kc);
  solveOnce(p, kc, "QB_solve of the Tuner");
  QB_set_int_param(kc, QB_PARAM_TUNER, QB_TUNER_OFF);
}

// The multi-algorithm run held to small budgets: a few iterations, time limits at or near
// zero, any end rule, and two threads when the host routines may run on any thread (none
// re-enters a context or solves the other slot's, and the evaluations are not concurrent).
inline void multiAlgorithmSolve(Program &p, Slot &s) {
  QBX_context *kc = s.kc;
  if (kc == nullptr) return;
  static const double times[] = {0.0, 1e-9, 1e-5, 1e-3, 0.05, 0.5};
  limitSolve(kc);
  QB_set_int_param(kc, QB_PARAM_ALGORITHM, QB_ALGORITHM_MULTI);
  QB_set_int_param(kc, QB_PARAM_MA_TERMINATE, p.small(4));
  QB_set_double_param(kc, QB_PARAM_MA_MAXTIME_CPU, times[p.small(6)]);
  QB_set_double_param(kc, QB_PARAM_MA_MAXTIME_REAL, times[p.small(6)]);
  QB_set_int_param(kc, QB_PARAM_MAXIT, 1 + p.small(6));
  bool anyThread = host().mode != 3 && host().mode != 5 && host().linMode == 0;
  for (const Registered &e : registered())
    if (e.info->mode == 3 || e.info->mode == 6) anyThread = false;
  const bool two = anyThread && p.small(3) == 0;
  QB_set_int_param(kc, QB_PARAM_PAR_NUMTHREADS, two ? 2 : 1);
  if (two) QB_set_int_param(kc, QB_PARAM_PAR_CONCURRENT_EVALS, QB_PAR_CONCURRENT_EVALS_NO);
  solveOnce(p, kc, "QB_solve of the multi-algorithm run");
  QB_set_int_param(kc, QB_PARAM_PAR_NUMTHREADS, 1);
}

// What a pattern the context took leaves in the structure's record: the variables it was set
// over, its entries and their two index lists.
inline void keepPattern(int n, int64_t nnz, const int *first, const int *second, int &nOut, int64_t &nnzOut,
                        std::vector<int> &firstOut, std::vector<int> &secondOut) {
  nOut = n;
  nnzOut = nnz;
  if (nnz <= 0) return;
  firstOut.assign(first, first + nnz);
  secondOut.assign(second, second + nnz);
}

inline void stepCallbacks(Program &p, Slot &s, int op) {
  QBX_context *kc = s.kc;
  int n = sizeOf(kc, 0), m = sizeOf(kc, 1), r = sizeOf(kc, 2);
  int idx[kBuf], idx2[kBuf];
  double vals[kBuf];
  values(p, vals, kBuf);
  switch (op) {
    case 0:
    case 1:
    case 2: {  // registration
      CbInfo *info = newInfo(p);
      QB_callback *cb = nullptr;
      int which = p.small(6);
      int rc = 0;
      if (which == 0) {
        int c = count(p, m);
        for (int k = 0; k < kBuf; ++k) idx[k] = k < kFromBytes && p.small(6) == 0 ? index(p, m) : k;
        info->evalObj = p.small(2);
        auto [pi, fn, out] = maybeNulls(p, idx, qbEval, &cb);
        rc = QB_add_eval_callback(kc, info->evalObj, c, pi, fn, out);
        if (rc == 0) info->cons.assign(idx, idx + c);
      } else if (which == 1) {
        auto [fn, out] = maybeNulls(p, qbEval, &cb);
        rc = QB_add_eval_callback_all(kc, fn, out);
        info->evalObj = 1;
        for (int i = 0; i < m; ++i) info->cons.push_back(i);
      } else if (which == 2) {
        int i = index(p, m);
        rc = QB_add_eval_callback_one(kc, i, qbEval, maybeNull(p, &cb));
        info->evalObj = i == -1;
        if (i >= 0) info->cons.push_back(i);
      } else if (which == 3) {
        int c = count(p, r);
        for (int k = 0; k < kBuf; ++k) idx[k] = k < kFromBytes && p.small(6) == 0 ? index(p, r) : k;
        auto [pi, fn, out] = maybeNulls(p, idx, qbEval, &cb);
        rc = QB_add_lsq_eval_callback(kc, c, pi, fn, out);
        if (rc == 0) info->cons.assign(idx, idx + c);
      } else if (which == 4) {
        rc = QB_add_lsq_eval_callback_all(kc, qbEval, maybeNull(p, &cb));
        for (int i = 0; i < r; ++i) info->cons.push_back(i);
      } else {
        int i = index(p, r);
        rc = QB_add_lsq_eval_callback_one(kc, i, qbEval, maybeNull(p, &cb));
        if (i >= 0) info->cons.push_back(i);
      }
      check(p, "QB_add_*eval_callback*", rc);
      info->residuals = which >= 3;
      if (rc == 0 && cb != nullptr) {
        QB_set_cb_user_params(kc, cb, info);
        registered().push_back({cb, info, kc});
      }
      return;
    }
    case 3:
    case 4: {  // the gradient pattern
      Registered *e = pickCallback(p, kc);
      QB_callback *cb = e != nullptr ? e->cb : nullptr;
      int nv = p.small(4) == 0 ? QB_CB_ALLVARS : count(p, n);
      for (int k = 0; k < kBuf; ++k) idx[k] = k < kFromBytes && p.small(6) == 0 ? index(p, n) : k;
      int64_t nnz = p.small(3) == 0 ? -2 - p.small(2) : count(p, 4);
      size_t nc = e != nullptr && !e->info->cons.empty() ? e->info->cons.size() : 1;
      for (int k = 0; k < kBuf; ++k) idx2[k] = e != nullptr && !e->info->cons.empty() ? e->info->cons[k % nc] : k < kFromBytes ? index(p, m) : 0;
      if (p.small(6) == 0) idx2[0] = index(p, m);
      int jv[kBuf];
      for (int k = 0; k < kBuf; ++k) jv[k] = k < kFromBytes ? p.small(n + 1) : k % std::max(n, 1);
      auto [pg, pc, pv] = maybeNulls(p, idx, idx2, jv);
      QB_eval_callback *fn = p.small(4) == 0 ? nullptr : qbEval;
      int rc = QB_set_cb_grad(kc, cb, nv, pg, nnz, pc, pv, fn);
      check(p, "QB_set_cb_grad", rc);
      if (rc == 0 && e != nullptr) {
        e->info->nGradVars = nv;
        if (nv > 0) e->info->gradVars.assign(idx, idx + nv);
        CbInfo *info = e->info;
        if (!info->residuals) keepPattern(n, nnz, idx2, jv, info->patternN, info->nnzJ, info->jacRows, info->jacVars);
      }
      return;
    }
    case 5:
    case 6: {  // the Hessian pattern (two lists of variables), the residual-Jacobian one (residuals, variables)
      bool hess = op == 5;
      Registered *e = pickCallback(p, kc);
      int64_t nnz = p.small(4) == 0 ? -2 - p.small(2) : count(p, 4);
      int *first = idx, *second = idx2;
      if (hess) {
        indices(p, n, first, kBuf);
      } else {
        size_t nc = e != nullptr && !e->info->cons.empty() ? e->info->cons.size() : 1;
        for (int k = 0; k < kBuf; ++k) first[k] = e != nullptr && !e->info->cons.empty() ? e->info->cons[k % nc] : k < kFromBytes ? index(p, r) : 0;
      }
      indices(p, n, second, kBuf);
      auto [p1, p2] = maybeNulls(p, first, second);
      QB_eval_callback *fn = p.small(4) == 0 ? nullptr : qbEval;
      QB_callback *cb = e != nullptr ? e->cb : nullptr;
      int rc = hess ? QB_set_cb_hess(kc, cb, nnz, p1, p2, fn) : QB_set_cb_rsd_jac(kc, cb, nnz, p1, p2, fn);
      check(p, hess ? "QB_set_cb_hess" : "QB_set_cb_rsd_jac", rc);
      if (rc == 0 && e != nullptr) {
        CbInfo *info = e->info;
        if (hess) keepPattern(n, nnz, first, second, info->hessPatternN, info->nnzH, info->hessVars1, info->hessVars2);
        else if (info->residuals) keepPattern(n, nnz, first, second, info->patternN, info->nnzJ, info->jacRows, info->jacVars);
      }
      return;
    }
    case 7:
    case 8: {  // settings and sizes of a structure
      Registered *e = pickCallback(p, kc);
      QB_callback *cb = e != nullptr ? e->cb : nullptr;
      indices(p, n, idx, kBuf);
      int which = p.small(11);
      int iv = 0;
      int64_t lv = 0;
      int rc = 0;
      switch (which) {
        case 0: rc = QB_set_cb_user_params(kc, cb, p.small(4) == 0 || e == nullptr ? nullptr : e->info); break;
        case 1: rc = QB_set_cb_gradopt(kc, cb, intValue(p)); break;
        case 2: {
          int c = count(p, n);
          auto [pi, pv] = maybeNulls(p, idx, vals);
          rc = QB_set_cb_relstepsizes(kc, cb, c, pi, pv);
          break;
        }
        case 3: rc = QB_set_cb_relstepsizes_all(kc, cb, maybeNull(p, vals)); break;
        case 4: {
          int j = index(p, n);
          rc = QB_set_cb_relstepsize(kc, cb, j, value(p));
          break;
        }
        case 5: rc = QB_get_cb_number_cons(kc, cb, maybeNull(p, &iv)); break;
        case 6: rc = QB_get_cb_number_rsds(kc, cb, maybeNull(p, &iv)); break;
        case 7: rc = QB_get_cb_objgrad_nnz(kc, cb, maybeNull(p, &iv)); break;
        case 8: rc = QB_get_cb_jacobian_nnz(kc, cb, maybeNull(p, &lv)); break;
        case 9: rc = QB_get_cb_rsd_jacobian_nnz(kc, cb, maybeNull(p, &lv)); break;
        default: rc = QB_get_cb_hessian_nnz(kc, cb, maybeNull(p, &lv)); break;
      }
      check(p, "QB_*_cb_*", rc);
      // A structure of the other slot's context is not one of this context's.
      if (which == 1 && p.slots[0].kc != nullptr && p.slots[1].kc != nullptr) {
        Registered *other = pickCallback(p, p.slots[&s == &p.slots[0] ? 1 : 0].kc);
        if (other != nullptr) check(p, "QB_set_cb_gradopt(foreign)", QB_set_cb_gradopt(kc, other->cb, 0));
      }
      return;
    }
    default: {  // context-wide host routines
      host().mode = p.small(6);
      int which = p.small(6);
      bool clear = p.small(5) == 0;
      int rc = 0;
      switch (which) {
        case 0: rc = QB_set_newpt_callback(kc, clear ? nullptr : qbNewpt, nullptr); break;
        case 1: rc = QB_set_mip_node_callback(kc, clear ? nullptr : qbNewpt, nullptr); break;
        case 2: rc = QB_set_ms_process_callback(kc, clear ? nullptr : qbNewpt, nullptr); break;
        case 3: rc = QB_set_ms_initpt_callback(kc, clear ? nullptr : qbMsInit, nullptr); break;
        case 4:
          host().linMode = p.small(6);
          rc = QB_set_linsolver_callback(kc, clear ? nullptr : qbLinsolver, nullptr);
          break;
        default: rc = QB_set_puts_callback(kc, quietPuts, nullptr); break;
      }
      check(p, "QB_set_*_callback", rc);
      return;
    }
  }
}

inline void stepOptions(Program &p, Slot &s, int op) {
  QBX_context *kc = s.kc;
  int id = optionId(p);
  int iv = intValue(p);
  double dv = value(p);
  char text[128];
  int rc = 0;
  int out = 0;
  double dout = 0.0;
  // A refused setting leaves the option as it was.
  int before = 0;
  double dBefore = 0.0;
  const bool heldInt = kc != nullptr && QB_get_int_param(kc, id, &before) == 0;
  const bool heldDouble = kc != nullptr && QB_get_double_param(kc, id, &dBefore) == 0;
  auto unchanged = [&](const char *call, int rc) {
    if (rc == 0) return;
    if ((heldInt && (QB_get_int_param(kc, id, &out) != 0 || out != before)) ||
        (heldDouble && (QB_get_double_param(kc, id, &dout) != 0 || !sameValue(dout, dBefore))))
      p.fail(std::string(call) + " was refused but changed the option");
  };
  switch (op % 12) {
    case 0:
    case 1:
    case 2:
      rc = p.small(2) ? QB_set_int_param(kc, id, iv) : QBX_set_int_param(kc, id, iv);
      unchanged("QB_set_int_param", rc);
      break;
    case 3:
    case 4:
      rc = p.small(2) ? QB_set_double_param(kc, id, dv) : QBX_set_double_param(kc, id, dv);
      unchanged("QB_set_double_param", rc);
      break;
    case 5: {
      char nm[64] = "";
      if (QB_get_param_name(kc, id, nm, sizeof nm) != 0 || p.small(8) == 0) snprintf(nm, sizeof nm, "%s", p.small(2) ? "MAXIT" : "no_such_option");
      int which = p.small(4);
      rc = which == 0   ? QB_set_int_param_by_name(kc, nm, iv)
           : which == 1 ? QB_set_double_param_by_name(kc, nm, dv)
           : which == 2 ? QB_set_param_by_name(kc, nm, dv)
                        : QB_set_char_param_by_name(kc, nm, p.small(2) ? "3" : "bogus");
      unchanged("QB_set_*_param_by_name", rc < 0 ? rc : 0);
      break;
    }
    case 6: {  // getters of any identifier, with buffers cut short
      int anyId = 1000 + p.small(140);
      anyId += 1000 * p.small(4);
      size_t len = p.small(4) == 0 ? 0 : 1 + p.small(100);
      int which = p.small(8);
      switch (which) {
        case 0: rc = QB_get_int_param(kc, anyId, maybeNull(p, &out)); break;
        case 1: rc = QB_get_double_param(kc, anyId, maybeNull(p, &dout)); break;
        case 2: rc = QB_get_param_name(kc, anyId, maybeNull(p, text), len); break;
        case 3: rc = QB_get_param_doc(kc, anyId, maybeNull(p, text), len); break;
        case 4: rc = QB_get_param_type(kc, anyId, maybeNull(p, &out)); break;
        case 5: rc = QB_get_num_param_values(kc, anyId, maybeNull(p, &out)); break;
        case 6: {
          int v = intValue(p);
          rc = QB_get_param_value_doc(kc, anyId, v, maybeNull(p, text), len);
          break;
        }
        default: {
          const char *nm = p.small(2) ? "maxit" : "";
          rc = QB_get_param_id(kc, nm, maybeNull(p, &out));
          break;
        }
      }
      break;
    }
    case 7: {
      bool asInt = p.small(2);
      bool known = p.small(2);
      rc = asInt ? QB_get_int_param_by_name(kc, known ? "outlev" : "x", maybeNull(p, &out))
                 : QB_get_double_param_by_name(kc, known ? "feastol" : "", maybeNull(p, &dout));
      break;
    }
    case 8:
      rc = QB_reset_params_to_defaults(kc);
      if (kc != nullptr) QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
      break;
    case 9:  // option files: save, load back, a missing one
      if (p.small(2)) {
        rc = QB_save_param_file(kc, p.tmpOpt.c_str());
        check(p, "QB_save_param_file", rc);
        rc = QB_load_param_file(kc, p.tmpOpt.c_str());
      } else {
        rc = QB_load_param_file(kc, p.small(2) ? "/nonexistent/x.opt" : nullptr);
      }
      break;
    case 10: {
      int len = p.small(3) == 0 ? intValue(p) : p.small(40);
      rc = QB_get_release(len, maybeNull(p, text));
      if (len > 0 && len <= static_cast<int>(sizeof text)) QBX_get_release(len, text);
      break;
    }
    default: {
      // -1 for a NULL or empty value and -2 for an identifier of no text option are this
      // setter's own codes.
      int textId = p.small(2) ? 1047 : id;
      rc = QB_set_char_param(kc, textId, p.small(2) ? nullptr : "x");
      if (rc == -1 || rc == -2) rc = 0;
      break;
    }
  }
  check(p, "an option call", rc);
}

// The older interface's problem definition and routines.
inline void stepLegacy(Program &p, Slot &s, int op) {
  QBX_context *kc = s.kc;
  int idx[kBuf], idx2[kBuf], ints[kBuf], ints2[kBuf];
  double vals[kBuf], vals2[kBuf], vals3[kBuf];
  values(p, vals, kBuf);
  values(p, vals2, kBuf);
  values(p, vals3, kBuf);
  switch (op) {
    case 0:
    case 1:
    case 2: {  // problem definition
      int n = std::min(std::max(count(p, 4), -1), kMaxDim);
      int m = std::min(std::max(count(p, 3), -1), kMaxDim);
      int nn = std::max(n, 1), mm = std::max(m, 1);
      int nnzJ = p.small(8) == 0 ? -1 : std::min(count(p, 6), 24);
      int nnzH = p.small(8) == 0 ? -1 : std::min(count(p, 4), 24);
      for (int k = 0; k < 24; ++k) {
        bool fromBytes = k < kFromBytes;
        idx[k] = fromBytes && p.small(8) == 0 ? index(p, nn) : fromBytes ? p.small(nn) : k % nn;
        idx[24 + k] = fromBytes && p.small(8) == 0 ? index(p, mm) : fromBytes ? p.small(mm) : k / nn % mm;
        int a = fromBytes ? p.small(nn) : k % nn, b = fromBytes ? p.small(nn) : k / nn % nn;
        idx2[k] = std::min(a, b);
        idx2[24 + k] = fromBytes && p.small(10) == 0 ? index(p, nn) : std::max(a, b);
      }
      intValues(p, ints, kBuf);
      for (int k = 0; k < kBuf; ++k) ints2[k] = k < kFromBytes && p.small(6) == 0 ? intValue(p) : k % 3;
      for (int k = 0; k < kBuf; ++k) vals3[k] = vals2[k] + std::fabs(vals3[k]);
      int goal = p.small(6) == 0 ? intValue(p) : p.small(2);
      int type = p.small(6) == 0 ? intValue(p) : p.small(4) - 1;
      const double *lo = maybeNull(p, vals2), *up = maybeNull(p, vals3);
      const double *x0 = p.small(2) ? nullptr : vals, *l0 = p.small(2) ? nullptr : vals;
      int which = p.small(6);
      // Counts far beyond the arrays, given only with no index arrays (a negative count and
      // no arrays both mean the dense pattern where the call allows it, else a refusal).
      static const int64_t huge[] = {INT_MAX, INT_MIN, int64_t{INT_MAX} + 1, INT64_MAX, INT64_MIN, -2};
      const int hugeJ = p.small(10) == 0 ? 1 + p.small(6) : 0, hugeH = p.small(10) == 0 ? 1 + p.small(6) : 0;
      const bool wide = which % 2 == 1;  // the 64 forms
      auto hugeCount = [&](int pick) { return wide ? huge[pick - 1] : static_cast<int64_t>(static_cast<int>(huge[pick - 1])); };
      int64_t nnzJ64 = hugeJ ? hugeCount(hugeJ) : nnzJ, nnzH64 = hugeH ? hugeCount(hugeH) : nnzH;
      if (hugeJ) nnzJ = static_cast<int>(nnzJ64);
      if (hugeH) nnzH = static_cast<int>(nnzH64);
      auto noneIfHuge = [](int pick, auto *ptr) { return pick ? nullptr : ptr; };
      int rc = 0;
      switch (which) {
        case 0:
        case 1: {
          auto [ct, clo, cup, jv, jc, h1, h2] = maybeNulls(p, ints2, vals2, vals3, idx, idx + 24, idx2, idx2 + 24);
          jv = noneIfHuge(hugeJ, jv);
          jc = noneIfHuge(hugeJ, jc);
          h1 = noneIfHuge(hugeH, h1);
          h2 = noneIfHuge(hugeH, h2);
          rc = which == 0 ? QBX_init_problem(kc, n, goal, type, lo, up, m, ct, clo, cup, nnzJ, jv, jc, nnzH, h1, h2,
                                             x0, l0)
                          : QBX_init_problem64(kc, n, goal, type, lo, up, m, ct, clo, cup, nnzJ64, jv, jc, nnzH64, h1,
                                               h2, x0, l0);
          break;
        }
        case 2:
        case 3: {
          for (int k = 0; k < kBuf; ++k) ints[k] = k < kFromBytes && p.small(8) == 0 ? intValue(p) : k % 3;
          int objFnType = p.small(3);
          auto [vt, ct] = maybeNulls(p, ints, ints2);
          const int *cFnTypes = p.small(2) ? nullptr : ints2;
          auto [clo, cup, jv, jc, h1, h2] = maybeNulls(p, vals2, vals3, idx, idx + 24, idx2, idx2 + 24);
          jv = noneIfHuge(hugeJ, jv);
          jc = noneIfHuge(hugeJ, jc);
          h1 = noneIfHuge(hugeH, h1);
          h2 = noneIfHuge(hugeH, h2);
          rc = which == 2 ? QBX_mip_init_problem(kc, n, goal, type, objFnType, vt, lo, up, m, ct, cFnTypes, clo, cup,
                                                 nnzJ, jv, jc, nnzH, h1, h2, x0, l0)
                          : QBX_mip_init_problem64(kc, n, goal, type, objFnType, vt, lo, up, m, ct, cFnTypes, clo,
                                                   cup, nnzJ64, jv, jc, nnzH64, h1, h2, x0, l0);
          break;
        }
        default: {
          auto [jv, jc] = maybeNulls(p, idx, idx + 24);
          jv = noneIfHuge(hugeJ, jv);
          jc = noneIfHuge(hugeJ, jc);
          rc = which == 4 ? QBX_lsq_init_problem(kc, n, lo, up, m, nullptr, nnzJ, jv, jc, x0, l0)
                          : QBX_lsq_init_problem64(kc, n, lo, up, m, nullptr, nnzJ64, jv, jc, x0, l0);
          // The residual of each entry, none for the dense pattern.
          if (rc == 0 && nnzJ64 > 0 && jv != nullptr && jc != nullptr) s.rsdJacRsds.assign(jc, jc + nnzJ);
          else if (rc == 0) s.rsdJacRsds.clear();
          break;
        }
      }
      check(p, "QBX_*init_problem*", rc);
      // The patterns the routines write (none known for a count beyond the arrays).
      if (hugeJ) nnzJ = 0;
      if (hugeH) nnzH = 0;
      if (rc == 0) {
        s.n = n;
        s.m = m;
        if (which < 4 && nnzJ > 0) {
          s.jacVars.assign(idx, idx + nnzJ);
          s.jacCons.assign(idx + 24, idx + 24 + nnzJ);
        } else {
          s.jacVars.clear();
          s.jacCons.clear();
        }
        if (which < 4 && nnzH > 0) {
          s.hessRows.assign(idx2, idx2 + nnzH);
          s.hessCols.assign(idx2 + 24, idx2 + 24 + nnzH);
        } else {
          s.hessRows.clear();
          s.hessCols.clear();
        }
      }
      return;
    }
    case 3:
    case 4: {  // routines
      host().mode = p.small(6);
      bool clear = p.small(6) == 0;
      int which = p.small(21);
      int rc = 0;
      switch (which) {
        case 0: rc = QBX_set_func_callback(kc, clear ? nullptr : qbxEval32); break;
        case 1: rc = QBX_set_func_callback64(kc, clear ? nullptr : qbxEval64); break;
        case 2: rc = QBX_set_grad_callback(kc, clear ? nullptr : qbxEval32); break;
        case 3: rc = QBX_set_grad_callback64(kc, clear ? nullptr : qbxEval64); break;
        case 4: rc = QBX_set_hess_callback(kc, clear ? nullptr : qbxEval32); break;
        case 5: rc = QBX_set_hess_callback64(kc, clear ? nullptr : qbxEval64); break;
        case 6: rc = QBX_set_newpt_callback(kc, clear ? nullptr : qbxNewpt32); break;
        case 7: rc = QBX_set_newpoint_callback(kc, clear ? nullptr : qbxEval32); break;
        case 8: rc = QBX_set_ms_process_callback(kc, clear ? nullptr : qbxEval32); break;
        case 9: rc = QBX_set_mip_node_callback(kc, clear ? nullptr : qbxEval32); break;
        case 10: rc = QBX_set_ms_initpt_callback(kc, clear ? nullptr : qbxMsInit); break;
        case 11: rc = QBX_lsq_set_res_callback(kc, clear ? nullptr : qbxLsqRes); break;
        case 12: rc = QBX_lsq_set_jac_callback(kc, clear ? nullptr : qbxLsqJac); break;
        case 13: rc = QBX_set_puts_callback(kc, quietPuts); break;
        case 14: rc = QBX_set_mip_node_callback64(kc, clear ? nullptr : qbxEval64); break;
        case 15: rc = QBX_set_ms_process_callback64(kc, clear ? nullptr : qbxEval64); break;
        case 16: rc = QBX_set_newpt_callback64(kc, clear ? nullptr : qbxNewpt); break;
        case 17: rc = QBX_lsq_set_res_callback64(kc, clear ? nullptr : qbxLsqRes64); break;
        case 18: rc = QBX_lsq_set_jac_callback64(kc, clear ? nullptr : qbxLsqJac64); break;
        case 19: rc = QBX_lsq_set_res_callback_nvec(kc, clear ? nullptr : qbxLsqVec); break;
        default: rc = QBX_lsq_set_jac_callback_nvec(kc, clear ? nullptr : qbxLsqVec); break;
      }
      check(p, "QBX_set_*_callback", rc);
      return;
    }
    case 5:
    case 6: {  // optional data
      const char *names[kBuf];
      for (int k = 0; k < kBuf; ++k) names[k] = k < kFromBytes ? name(p) : "v";
      intValues(p, ints, kBuf);
      int which = p.small(9);
      int rc = 0;
      switch (which) {
        case 0: {
          auto [tv, tc, tcc] = maybeNulls(p, vals, vals2, vals3);
          rc = QBX_set_feastols(kc, tv, tc, tcc);
          break;
        }
        case 1:
        case 2: {
          auto [factors, centers] = maybeNulls(p, vals, vals2);
          rc = which == 1 ? QBX_set_var_scalings(kc, factors, centers) : QBX_set_con_scalings(kc, factors, centers);
          break;
        }
        case 3: rc = QBX_set_obj_scaling(kc, value(p)); break;
        case 4: {
          const char *objName = name(p);
          auto [varNames, conNames] = maybeNulls(p, names, names);
          rc = QBX_set_names(kc, objName, varNames, conNames);
          break;
        }
        case 5: rc = QBX_set_linearvars(kc, maybeNull(p, ints)); break;
        case 6: rc = QBX_set_honorbnds(kc, maybeNull(p, ints)); break;
        case 7: {
          auto [lo, up] = maybeNulls(p, vals2, vals3);
          rc = QBX_chgvarbnds(kc, lo, up);
          break;
        }
        default: rc = QBX_set_findiff_relstepsizes(kc, maybeNull(p, vals)); break;
      }
      check(p, "QBX_set_*", rc);
      return;
    }
    case 7: {
      intValues(p, ints, kBuf);
      int which = p.small(4);
      int n = sizeOf(kc, 0);
      int rc = 0;
      if (which == 0) {
        rc = QBX_mip_set_branching_priorities(kc, maybeNull(p, ints));
      } else {
        int k = index(p, which < 3 ? n : sizeOf(kc, 1));
        int v = intValue(p);
        rc = which == 1 ? QBX_mip_set_intvar_strategy(kc, k, v) : which == 2 ? QBX_setVarStatus(kc, k, v)
                                                                              : QBX_setConStatus(kc, k, v);
      }
      check(p, "QBX_mip_set_*", rc);
      return;
    }
    default: {  // QBX_restart
      auto [x, lambda] = maybeNulls(p, vals, vals2);
      check(p, "QBX_restart", QBX_restart(kc, x, lambda));
      return;
    }
  }
}

// A small nonlinear model in a context of its own, checked like the LPs: the objective objAt and
// the constraints conAt (0.5 (i + 1) |x|^2, evaluated by a callback with exact or differenced
// derivatives) between bounds, over variables within bounds, some of them integer and two of
// them a complementarity pair now and then, solved under any algorithm, with multistart or not,
// a Hessian routine or a quasi-Newton one and the default options otherwise. A point the solve
// calls optimal must meet its bounds, rows, integrality and pair.
// The data of a small nonlinear model, read from the program: the objective objAt and the rows
// conAt (0.5 (i + 1) |x|^2) between bounds, over variables within bounds, some of them integer.
struct SmallNlp {
  static constexpr int kN = 4, kM = 2;
  int n = 0, m = 0;
  double lo[kN], up[kN], clo[kM], cup[kM];
  int types[kN];
  bool mip() const { return std::count(types, types + n, QB_VARTYPE_INTEGER) > 0; }
};
inline SmallNlp readSmallNlp(Program &p) {
  static const double bounds[] = {-3.0, -1.0, 0.0, 0.5, 1.0, 2.0, 3.0, 1e3};
  SmallNlp d;
  d.n = 2 + p.small(SmallNlp::kN - 1);
  d.m = p.small(SmallNlp::kM + 1);
  for (int j = 0; j < d.n; ++j) {
    d.lo[j] = p.small(3) == 0 ? -QB_INFINITY : bounds[p.small(8)];
    d.up[j] = p.small(3) == 0 ? QB_INFINITY : std::max(d.lo[j], bounds[p.small(8)]);
    d.types[j] = p.small(4) == 0 ? QB_VARTYPE_INTEGER : QB_VARTYPE_CONTINUOUS;
  }
  for (int i = 0; i < d.m; ++i) {
    const int kind = p.small(3);  // <=, a range, =
    d.cup[i] = bounds[2 + p.small(6)];
    d.clo[i] = kind == 0 ? -QB_INFINITY : kind == 2 ? d.cup[i] : std::min(d.cup[i], bounds[p.small(8)]);
  }
  return d;
}
// New bounds of one variable of the model, for a second solve: the variable.
inline int newBoundsOfOne(Program &p, SmallNlp &d) {
  static const double bounds[] = {-2.0, -0.5, 0.0, 0.25, 1.0, 2.5};
  const int j = p.small(d.n);
  d.lo[j] = p.small(3) == 0 ? -QB_INFINITY : bounds[p.small(6)];
  d.up[j] = p.small(3) == 0 ? QB_INFINITY : std::max(d.lo[j], bounds[p.small(6)]);
  return j;
}
// A point a solve called optimal against the model's bounds, integrality and rows.
inline void checkNlpPoint(Program &p, const SmallNlp &d, const double *x, const std::string &what) {
  for (int j = 0; j < d.n; ++j) {
    if (outsideBounds(x[j], d.lo[j], d.up[j], 0.0)) p.fail(what + " returned 0 outside a bound");
    if (d.types[j] == QB_VARTYPE_INTEGER && fractional(x[j]))
      p.fail(what + " returned 0 at a fractional integer variable");
  }
  for (int i = 0; i < d.m; ++i) {
    const double c = conAt(x, d.n, i);
    if (outsideBounds(c, d.clo[i], d.cup[i], std::fabs(c))) p.fail(what + " returned 0 outside a row");
  }
}

// A solve's code for the model. With honest evaluations the objective is strongly convex, so
// the model is never unbounded; and when the claim holds (honest exact derivatives, the built-in
// linear solver, whose pivoting the host one lacks, and no pair), rows bounded above only make
// the model convex, and the point 0 within the bounds makes it feasible.
inline void checkNlpCodes(Program &p, const SmallNlp &d, int rc, bool honest, bool claim, const std::string &what) {
  if (honest && (rc == QB_RC_UNBOUNDED_DETECTED || rc == QB_RC_UNBOUNDED_OR_INFEASIBLE))
    p.fail(what + " with a strongly convex objective returned " + std::to_string(rc));
  const bool convex = std::all_of(d.clo, d.clo + d.m, [](double v) { return v <= -1e20; });
  bool zeroFeasible = true;
  for (int j = 0; j < d.n; ++j) zeroFeasible = zeroFeasible && d.lo[j] <= 0.0 && d.up[j] >= 0.0;
  const bool infeasible = rc == QB_RC_INFEAS_CONVERGED || rc == QB_RC_INFEAS_STEP_BELOW_XTOL ||
                          rc == QB_RC_INFEAS_NO_PROGRESS || rc == QB_RC_MS_NO_FEAS_POINT ||
                          rc == QB_RC_INFEAS_CON_BOUNDS || rc == QB_RC_INFEAS_VAR_BOUNDS ||
                          rc == QB_RC_MIP_EXHAUSTED_INFEASIBLE;
  if (claim && convex && zeroFeasible && infeasible)
    p.fail(what + " (convex, feasible at 0) returned " + std::to_string(rc));
}

inline void checkedNlp(Program &p) {
  SmallNlp d = readSmallNlp(p);
  constexpr int kN = SmallNlp::kN;
  const int n = d.n, m = d.m;
  const auto &lo = d.lo, &up = d.up;
  const auto &clo = d.clo, &cup = d.cup;
  const auto &types = d.types;
  const bool pair = p.small(3) == 0;
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return;
  QB_set_puts_callback(kc, quietPuts, nullptr);
  QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
  QB_add_vars(kc, n, nullptr);
  QB_set_var_lobnds_all(kc, lo);
  QB_set_var_upbnds_all(kc, up);
  const bool mip = d.mip();
  if (mip) check(p, "QB_set_var_types_all", QB_set_var_types_all(kc, types));
  if (m > 0) {
    QB_add_cons(kc, m, nullptr);
    QB_set_con_lobnds_all(kc, clo);
    QB_set_con_upbnds_all(kc, cup);
  }
  const int pairTypes[] = {QB_CCTYPE_VAR}, first[] = {n - 2}, second[] = {n - 1};
  if (pair) check(p, "QB_set_compcons", QB_set_compcons(kc, 1, pairTypes, first, second));
  QB_callback *cb = nullptr;
  if (QB_add_eval_callback_all(kc, qbEval, &cb) != 0) {
    QB_free(&kc);
    return;
  }
  CbInfo *info = newInfo(p);
  info->mode = p.small(4) == 0 ? 1 : 0;
  info->evalObj = 1;
  for (int i = 0; i < m; ++i) info->cons.push_back(i);
  info->patternN = info->hessPatternN = n;
  info->nGradVars = QB_CB_ALLVARS;
  info->nnzJ = m > 0 ? QB_CB_DENSE_BYROW : 0;
  const bool exact = p.small(3) != 0;
  check(p, "QB_set_cb_grad",
        QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, info->nnzJ, nullptr, nullptr, exact ? qbEval : nullptr));
  // The Hessian's pattern: the diagonal and the objective's term x0 x1.
  const bool hessian = exact && p.small(2);
  if (hessian) {
    for (int j = 0; j < n; ++j) {
      info->hessVars1.push_back(j);
      info->hessVars2.push_back(j);
    }
    info->hessVars1.push_back(0);
    info->hessVars2.push_back(1);
    info->nnzH = n + 1;
    check(p, "QB_set_cb_hess",
          QB_set_cb_hess(kc, cb, info->nnzH, info->hessVars1.data(), info->hessVars2.data(), qbEval));
  } else {
    static const int quasiNewton[] = {QB_HESSOPT_BFGS, QB_HESSOPT_SR1, QB_HESSOPT_LBFGS, QB_HESSOPT_PRODUCT_FINDIFF};
    QB_set_int_param(kc, QB_PARAM_HESSOPT, quasiNewton[p.small(4)]);
  }
  if (!exact) QB_set_int_param(kc, QB_PARAM_GRADOPT, QB_GRADOPT_FORWARD + p.small(2));
  QB_set_cb_user_params(kc, cb, info);
  QB_set_int_param(kc, QB_PARAM_ALGORITHM, p.small(6));
  QB_set_int_param(kc, QB_PARAM_MS_ENABLE, p.small(3) == 0);
  QB_set_int_param(kc, QB_PARAM_BAR_FEASIBLE, p.small(4));
  QB_set_int_param(kc, QB_PARAM_PRESOLVE, p.small(2));
  QB_set_int_param(kc, QB_PARAM_HONORBNDS, p.small(3));
  if (mip) QB_set_int_param(kc, QB_PARAM_MIP_METHOD, p.small(4));
  const bool hostSolver = p.small(3) == 0;
  if (hostSolver) QB_set_linsolver_callback(kc, qbLinsolver, nullptr);
  host().linMode = 1;
  limitSolve(kc);
  QB_set_int_param(kc, QB_PARAM_MAXIT, 100);
  QB_set_int_param(kc, QB_PARAM_PAR_NUMTHREADS, 1);
  // A solve, and now and then (after a status) a second one with new bounds of one variable,
  // which may also become integer or continuous.
  for (int round = 0; round < 2 && p.finding.empty(); ++round) {
    const bool mipNow = d.mip();
    const std::string what = std::string(round == 0 ? "QB_solve" : "QB_solve with new bounds") +
                             (mipNow ? " of a mixed-integer nonlinear model" : " of a nonlinear model");
    const int rc = solveOnce(p, kc, what.c_str());
    checkNlpCodes(p, d, rc, info->mode == 0, info->mode == 0 && exact && !hostSolver && !pair, what);
    double x[kN];
    if (rc == 0 && QB_get_var_primal_values_all(kc, x) == 0) {
      checkNlpPoint(p, d, x, what);
      const double a = x[n - 2], b = x[n - 1];
      if (pair && (outsideBounds(a, 0.0, QB_INFINITY, 0.0) || outsideBounds(b, 0.0, QB_INFINITY, 0.0) ||
                   outsideBounds(std::min(a, b), -QB_INFINITY, 0.0, 0.0)))
        p.fail(what + " returned 0 outside its complementarity pair");
    }
    if (round == 1 || rc > 0 || rc < -412 || p.small(2) == 0) break;
    const int j = newBoundsOfOne(p, d);
    check(p, "QB_set_var_lobnd", QB_set_var_lobnd(kc, j, d.lo[j]));
    check(p, "QB_set_var_upbnd", QB_set_var_upbnd(kc, j, d.up[j]));
    if (p.small(3) == 0) {
      d.types[j] = d.types[j] == QB_VARTYPE_INTEGER ? QB_VARTYPE_CONTINUOUS : QB_VARTYPE_INTEGER;
      check(p, "QB_set_var_type", QB_set_var_type(kc, j, d.types[j]));
    }
  }
  QB_free(&kc);
}

// The model of checkedNlp as a problem of the older interface, in a context of its own: the
// dense Jacobian, the Hessian's diagonal and its entry (0, 1) by a routine (or a quasi-Newton
// approximation), the integer variables through QBX_mip_init_problem, the 32 or the 64 forms of
// the routines, any algorithm, multistart or not. A point QBX_solve (QBX_mip_solve) calls
// optimal must meet the bounds, rows and integrality and come with its objective value and with
// the point QBX_get_solution gives; so must the point of a second solve after new variable
// bounds (QBX_chgvarbnds) and QBX_restart.
inline void checkedLegacyNlp(Program &p) {
  SmallNlp d = readSmallNlp(p);
  const int n = d.n, m = d.m;
  // This interface's infinite bounds are QBX_INFBOUND.
  auto ownInfinity = [&] {
    auto clip = [](double *b, int count) {
      for (int k = 0; k < count; ++k) b[k] = std::max(-QBX_INFBOUND, std::min(b[k], QBX_INFBOUND));
    };
    clip(d.lo, n);
    clip(d.up, n);
    clip(d.clo, m);
    clip(d.cup, m);
  };
  ownInfinity();
  Slot prob;
  prob.legacy = true;
  prob.n = n;
  prob.m = m;
  for (int k = 0; k < n * m; ++k) {
    prob.jacVars.push_back(k % n);
    prob.jacCons.push_back(k / n);
  }
  for (int j = 0; j < n; ++j) {
    prob.hessRows.push_back(j);
    prob.hessCols.push_back(j);
  }
  prob.hessRows.push_back(0);
  prob.hessCols.push_back(1);
  QBX_context *kc = QBX_new_puts(quietPuts, nullptr);
  if (kc == nullptr) return;
  HostState &h = host();
  const int hostMode = h.mode;
  h.mode = p.small(4) == 0 ? 1 : 0;
  h.checkedLegacy = &prob;
  const bool hessian = p.small(2), wide = p.small(2);
  static const int quasiNewton[] = {QB_HESSOPT_BFGS, QB_HESSOPT_SR1, QB_HESSOPT_LBFGS, QB_HESSOPT_PRODUCT_FINDIFF};
  QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
  QB_set_int_param(kc, QB_PARAM_HESSOPT, hessian ? QB_HESSOPT_EXACT : quasiNewton[p.small(4)]);
  QB_set_int_param(kc, QB_PARAM_ALGORITHM, p.small(6));
  QB_set_int_param(kc, QB_PARAM_MS_ENABLE, p.small(3) == 0);
  QB_set_int_param(kc, QB_PARAM_BAR_FEASIBLE, p.small(4));
  QB_set_int_param(kc, QB_PARAM_PRESOLVE, p.small(2));
  const bool mip = d.mip();
  if (mip) QB_set_int_param(kc, QB_PARAM_MIP_METHOD, p.small(4));
  limitSolve(kc);
  QB_set_int_param(kc, QB_PARAM_MAXIT, 100);
  const int cTypes[SmallNlp::kM] = {0, 0};
  const int nnzJ = n * m, nnzH = n + 1;
  // The Jacobian's arrays also without entries (m = 0).
  prob.jacVars.reserve(1);
  prob.jacCons.reserve(1);
  const int *jv = prob.jacVars.data(), *jc = prob.jacCons.data();
  const int rc = mip ? QBX_mip_init_problem(kc, n, 0, 0, 0, d.types, d.lo, d.up, m, cTypes, nullptr, d.clo, d.cup,
                                            nnzJ, jv, jc, nnzH, prob.hessRows.data(), prob.hessCols.data(), nullptr,
                                            nullptr)
                     : QBX_init_problem(kc, n, 0, 0, d.lo, d.up, m, cTypes, d.clo, d.cup, nnzJ, jv, jc, nnzH,
                                        prob.hessRows.data(), prob.hessCols.data(), nullptr, nullptr);
  check(p, "QBX_init_problem of a checked problem", rc);
  if (rc == 0) {
    if (wide) {
      QBX_set_func_callback64(kc, qbxEval64);
      QBX_set_grad_callback64(kc, qbxEval64);
      if (hessian) QBX_set_hess_callback64(kc, qbxEval64);
    } else {
      QBX_set_func_callback(kc, qbxEval32);
      QBX_set_grad_callback(kc, qbxEval32);
      if (hessian) QBX_set_hess_callback(kc, qbxEval32);
    }
  }
  for (int round = 0; rc == 0 && round < 2 && p.finding.empty(); ++round) {
    const std::string what = std::string(round == 0 ? "QBX_solve" : "QBX_solve after QBX_chgvarbnds") +
                             (mip ? " of a mixed-integer problem" : " of a problem");
    double x[SmallNlp::kN], lambda[SmallNlp::kN + SmallNlp::kM], obj = 0.0, c[SmallNlp::kM], g[SmallNlp::kN];
    double jac[SmallNlp::kN * SmallNlp::kM + 1], hess[SmallNlp::kN + 1], hv[SmallNlp::kN];
    h.calls = 0;
    const int solved = mip ? QBX_mip_solve(kc, x, lambda, 0, &obj, c, g, jac, hess, hv, nullptr)
                           : QBX_solve(kc, x, lambda, 0, &obj, c, g, jac, hess, hv, nullptr);
    checkSolve(p, what.c_str(), solved);
    checkNlpCodes(p, d, solved, h.mode == 0, h.mode == 0 && hessian, what);
    if (solved == 0) {
      checkNlpPoint(p, d, x, what);
      const double f = objAt(x, n);
      if (!(std::fabs(obj - f) <= 1e-6 * std::max(1.0, std::fabs(f))))
        p.fail(what + " returned 0 with an objective value not that of its point");
      int status = 1;
      double obj2 = 0.0, x2[SmallNlp::kN], lambda2[SmallNlp::kN + SmallNlp::kM];
      check(p, "QBX_get_solution", QBX_get_solution(kc, &status, &obj2, x2, lambda2));
      if (status != 0 || !sameValue(obj, obj2) || !std::equal(x, x + n, x2, sameValue<double>))
        p.fail(what + " and QBX_get_solution disagree on the solve's outcome");
    }
    if (round == 1) break;
    // New bounds of one variable, and a restart from the start point 0 (or none).
    newBoundsOfOne(p, d);
    ownInfinity();
    check(p, "QBX_chgvarbnds", QBX_chgvarbnds(kc, d.lo, d.up));
    const double zeros[SmallNlp::kN + SmallNlp::kM] = {};
    check(p, "QBX_restart", QBX_restart(kc, p.small(2) ? zeros : nullptr, p.small(2) ? zeros : nullptr));
  }
  h.checkedLegacy = nullptr;
  h.mode = hostMode;
  QBX_free(&kc);
}

// A getter family of the variables' or constraints' data (every entry, the entries listed, one):
// each form must agree with the others where both answer, and an index outside the items is
// refused, and so is a count above them by the getters of results.
template <class T>
struct Getters {
  const char *name;
  int (*all)(QBX_context *, T *);
  int (*listed)(QBX_context *, int, const int *, T *);
  int (*one)(QBX_context *, int, T *);
  bool results = false;
};
template <class T>
void compareGetters(Program &p, QBX_context *kc, const Getters<T> &g, int dim) {
  T every[kBuf], listed[kBuf], one{};
  int idx[kBuf];
  const int c = count(p, dim);
  indices(p, dim, idx, kBuf);
  const int at = index(p, dim);
  const int rcAll = g.all(kc, maybeNull(p, every));
  auto [pi, out] = maybeNulls(p, idx, listed);
  const int rcListed = g.listed(kc, c, pi, out);
  const int rcOne = g.one(kc, at, &one);
  const std::string what = g.name;
  check(p, what.c_str(), rcAll);
  check(p, what.c_str(), rcListed);
  check(p, what.c_str(), rcOne);
  if (rcOne == 0 && (at < 0 || at >= dim)) p.fail(what + " answered for an index out of range");
  if (rcListed == 0 && c > dim && g.results) p.fail(what + " answered for a count above the items");
  if (rcAll != 0 || !p.finding.empty()) return;
  if (rcOne == 0 && !sameValue(one, every[at])) p.fail(what + ": the single form disagrees with the _all one");
  if (rcListed == 0 && pi != nullptr && out != nullptr)
    for (int k = 0; k < c; ++k)
      if (idx[k] >= 0 && idx[k] < dim && !sameValue(listed[k], every[idx[k]]))
        p.fail(what + ": the listed form disagrees with the _all one");
}

// The getters of the variables' and constraints' data and of the results that no other step
// calls, and the older interface's counters and errors, each the same as its QB_ getter.
inline void itemGetters(Program &p, Slot &s) {
  QBX_context *kc = s.kc;
  const int n = sizeOf(kc, 0), m = sizeOf(kc, 1), r = sizeOf(kc, 2);
  static const Getters<double> doubles[] = {
      {"QB_get_var_lobnds", QB_get_var_lobnds_all, QB_get_var_lobnds, QB_get_var_lobnd},
      {"QB_get_var_upbnds", QB_get_var_upbnds_all, QB_get_var_upbnds, QB_get_var_upbnd},
      {"QB_get_var_fxbnds", QB_get_var_fxbnds_all, QB_get_var_fxbnds, QB_get_var_fxbnd},
      {"QB_get_var_primal_values", QB_get_var_primal_values_all, QB_get_var_primal_values, QB_get_var_primal_value,
       true},
      {"QB_get_var_dual_values", QB_get_var_dual_values_all, QB_get_var_dual_values, QB_get_var_dual_value, true},
      {"QB_get_con_lobnds", QB_get_con_lobnds_all, QB_get_con_lobnds, QB_get_con_lobnd},
      {"QB_get_con_upbnds", QB_get_con_upbnds_all, QB_get_con_upbnds, QB_get_con_upbnd},
      {"QB_get_con_eqbnds", QB_get_con_eqbnds_all, QB_get_con_eqbnds, QB_get_con_eqbnd},
      {"QB_get_con_values", QB_get_con_values_all, QB_get_con_values, QB_get_con_value, true},
      {"QB_get_con_dual_values", QB_get_con_dual_values_all, QB_get_con_dual_values, QB_get_con_dual_value, true},
      {"QB_get_rsd_values", QB_get_rsd_values_all, QB_get_rsd_values, QB_get_rsd_value, true}};
  static const Getters<int> ints[] = {{"QB_get_var_types", QB_get_var_types_all, QB_get_var_types, QB_get_var_type},
                                      {"QB_get_con_types", QB_get_con_types_all, QB_get_con_types, QB_get_con_type}};
  const int which = p.small(16);
  if (which < 11) {
    compareGetters(p, kc, doubles[which], which < 5 ? n : which < 10 ? m : r);
    return;
  }
  if (which < 13) {
    compareGetters(p, kc, ints[which - 11], which == 11 ? n : m);
    return;
  }
  if (which == 13) {  // names, in buffers of any size
    char buf[kBuf][16];
    char *names[kBuf];
    for (int k = 0; k < kBuf; ++k) names[k] = p.small(8) == 0 ? nullptr : buf[k];
    int idx[kBuf];
    indices(p, n, idx, kBuf);
    const int size = std::min(p.small(4) == 0 ? intValue(p) : p.small(17), 16);
    const bool onCons = p.small(2);
    const int c = count(p, onCons ? m : n);
    int rc = onCons ? (p.small(2) ? QB_get_con_names_all(kc, size, names) : QB_get_con_names(kc, c, idx, size, names))
                    : (p.small(2) ? QB_get_var_names_all(kc, size, names) : QB_get_var_names(kc, c, idx, size, names));
    check(p, "QB_get_*_names", rc);
    return;
  }
  if (which == 14) {  // violations
    int bnd[kBuf], integ[kBuf], idx[kBuf];
    double viols[kBuf];
    indices(p, n, idx, kBuf);
    const bool onCons = p.small(2);
    const int c = count(p, onCons ? m : n), at = index(p, onCons ? m : n);
    const int form = p.small(2);
    auto [pb, pv] = maybeNulls(p, bnd, viols);
    int rc = onCons ? (form ? QB_get_con_viols(kc, c, idx, pb, pv) : QB_get_con_viol(kc, at, pb, pv))
                    : (form ? QB_get_var_viols(kc, c, idx, pb, maybeNull(p, integ), pv)
                            : QB_get_var_viol(kc, at, pb, maybeNull(p, integ), pv));
    check(p, "QB_get_*_viol*", rc);
    if (rc == 0 && !form && (at < 0 || at >= (onCons ? m : n)))
      p.fail("QB_get_*_viol answered for an index out of range");
    return;
  }
  // The counters, errors and MIP results of both interfaces: the older one returns what the
  // QB_ getter stores.
  int iv = 0;
  double dv = 0.0;
  auto sameInt = [&](const char *what, int rc, int legacy) {
    check(p, what, rc);
    if (rc == 0 && legacy != iv) p.fail(std::string(what) + " differs from its older form");
  };
  auto sameDouble = [&](const char *what, int rc, double legacy) {
    check(p, what, rc);
    if (rc == 0 && !sameValue(legacy, dv)) p.fail(std::string(what) + " differs from its older form");
  };
  if (kc == nullptr) return;
  sameInt("QB_get_number_FC_evals", QB_get_number_FC_evals(kc, &iv), QBX_get_number_FC_evals(kc));
  sameInt("QB_get_number_GA_evals", QB_get_number_GA_evals(kc, &iv), QBX_get_number_GA_evals(kc));
  sameInt("QB_get_number_H_evals", QB_get_number_H_evals(kc, &iv), QBX_get_number_H_evals(kc));
  sameInt("QB_get_number_HV_evals", QB_get_number_HV_evals(kc, &iv), QBX_get_number_HV_evals(kc));
  sameInt("QB_get_number_iters", QB_get_number_iters(kc, &iv), QBX_get_number_major_iters(kc));
  sameInt("QB_get_number_cg_iters", QB_get_number_cg_iters(kc, &iv), QBX_get_number_cg_iters(kc));
  sameInt("QB_get_mip_number_solves", QB_get_mip_number_solves(kc, &iv), QBX_get_mip_num_solves(kc));
  sameDouble("QB_get_rel_feas_error", QB_get_rel_feas_error(kc, &dv), QBX_get_rel_feas_error(kc));
  sameDouble("QB_get_abs_opt_error", QB_get_abs_opt_error(kc, &dv), QBX_get_abs_opt_error(kc));
  sameDouble("QB_get_rel_opt_error", QB_get_rel_opt_error(kc, &dv), QBX_get_rel_opt_error(kc));
  sameDouble("QB_get_mip_abs_gap", QB_get_mip_abs_gap(kc, &dv), QBX_get_mip_abs_gap(kc));
  sameDouble("QB_get_mip_rel_gap", QB_get_mip_rel_gap(kc, &dv), QBX_get_mip_rel_gap(kc));
  sameDouble("QB_get_mip_incumbent_obj", QB_get_mip_incumbent_obj(kc, &dv), QBX_get_mip_incumbent_obj(kc));
  sameDouble("QB_get_mip_relaxation_bnd", QB_get_mip_relaxation_bnd(kc, &dv), QBX_get_mip_relaxation_bnd(kc));
  sameDouble("QB_get_mip_lastnode_obj", QB_get_mip_lastnode_obj(kc, &dv), QBX_get_mip_lastnode_obj(kc));
  check(p, "QB_get_solve_time_cpu", QB_get_solve_time_cpu(kc, maybeNull(p, &dv)));
  QBX_get_number_minor_iters(kc);
}

// The single adders of a constraint and a residual, and the older interface's option calls (the
// getters against their QB_ forms: the same code and value), its option files and Tuner file.
inline void singleAddersAndLegacyOptions(Program &p, Slot &s) {
  QBX_context *kc = s.kc;
  const int id = optionId(p);
  const int which = p.small(8);
  int at = -7, iv = 0, iv2 = 0;
  double dv = 0.0, dv2 = 0.0;
  char a[64] = "", b[64] = "";
  switch (which) {
    case 0:
    case 1: {
      const int n = which == 0 ? sizeOf(kc, 1) : sizeOf(kc, 2);
      if (n + 1 > kMaxDim) return;
      SizeWatch w(kc);
      int *out = maybeNull(p, &at);
      const int rc = which == 0 ? QB_add_con(kc, out) : QB_add_rsd(kc, out);
      w.after(p, which == 0 ? "QB_add_con" : "QB_add_rsd", rc);
      if (rc == 0 && out != nullptr && at != n) p.fail("QB_add_con/QB_add_rsd gave another index than the new item's");
      return;
    }
    case 2: {
      const int rc = QB_get_int_param(kc, id, &iv), rc2 = QBX_get_int_param(kc, id, &iv2);
      check(p, "QBX_get_int_param", rc2);
      if (rc != rc2 || (rc == 0 && iv != iv2)) p.fail("QBX_get_int_param differs from QB_get_int_param");
      return;
    }
    case 3: {
      const int rc = QB_get_double_param(kc, id, &dv), rc2 = QBX_get_double_param(kc, id, &dv2);
      check(p, "QBX_get_double_param", rc2);
      if (rc != rc2 || (rc == 0 && !sameValue(dv, dv2)))
        p.fail("QBX_get_double_param differs from QB_get_double_param");
      return;
    }
    case 4: {
      const size_t len = p.small(4) == 0 ? 0 : 1 + p.small(64);
      const int form = p.small(3);
      const int rc = form == 0 ? QB_get_param_name(kc, id, a, len)
                     : form == 1 ? QB_get_param_doc(kc, id, a, len)
                                 : QB_get_param_type(kc, id, &iv);
      const int rc2 = form == 0 ? QBX_get_param_name(kc, id, b, len)
                      : form == 1 ? QBX_get_param_doc(kc, id, b, len)
                                  : QBX_get_param_type(kc, id, &iv2);
      check(p, "QBX_get_param_*", rc2);
      if (rc != rc2 || (rc == 0 && (strcmp(a, b) != 0 || iv != iv2)))
        p.fail("QBX_get_param_* differs from its QB_ form");
      return;
    }
    case 5: {
      const int v = intValue(p);
      const int rc = QB_get_num_param_values(kc, id, &iv), rc2 = QBX_get_num_param_values(kc, id, &iv2);
      const int rc3 = QB_get_param_value_doc(kc, id, v, a, sizeof a);
      const int rc4 = QBX_get_param_value_doc(kc, id, v, b, sizeof b);
      check(p, "QBX_get_num_param_values", rc2);
      check(p, "QBX_get_param_value_doc", rc4);
      if (rc != rc2 || rc3 != rc4 || (rc == 0 && iv != iv2) || (rc3 == 0 && strcmp(a, b) != 0))
        p.fail("QBX_get_num_param_values/value_doc differs from its QB_ form");
      return;
    }
    case 6: {
      const char *nm = p.small(2) ? "maxit" : p.small(2) ? "MS_ENABLE" : "no_such";
      int value = 0, value2 = 0;
      const int rc = QB_get_param_id(kc, nm, &iv), rc2 = QBX_get_param_id(kc, nm, &iv2);
      const int rc3 = QB_get_int_param_by_name(kc, nm, &value), rc4 = QBX_get_int_param_by_name(kc, nm, &value2);
      check(p, "QBX_get_param_id", rc2);
      check(p, "QBX_get_int_param_by_name", rc4);
      if (rc != rc2 || rc3 != rc4 || (rc == 0 && iv != iv2) || (rc3 == 0 && value != value2))
        p.fail("QBX_get_param_id/int_param_by_name differs from its QB_ form");
      return;
    }
    default: {
      // The older setters by name and of text options, and the reset.
      char nm[64] = "";
      if (QB_get_param_name(kc, id, nm, sizeof nm) != 0) snprintf(nm, sizeof nm, "%s", "no_such_option");
      const int form = p.small(8);
      const int v = intValue(p);
      const double d = value(p);
      if (form == 6) check(p, "QBX_save_param_file", QBX_save_param_file(kc, p.tmpOpt.c_str()));
      const int rc = form == 0   ? QBX_set_int_param_by_name(kc, nm, v)
                     : form == 1 ? QBX_set_double_param_by_name(kc, nm, d)
                     : form == 2 ? QBX_set_param_by_name(kc, nm, d)
                     : form == 3 ? QBX_set_char_param_by_name(kc, nm, p.small(2) ? "2" : "bogus")
                     : form == 4 ? QBX_set_char_param(kc, p.small(2) ? 1047 : id, p.small(3) == 0 ? nullptr : "x")
                     : form == 5 ? QBX_reset_params_to_defaults(kc)
                     : form == 6 ? QBX_load_param_file(kc, p.tmpOpt.c_str())
                                 : QBX_load_tuner_file(kc, p.small(2) ? "/nonexistent/x.opt" : nullptr);
      if (form == 5 && kc != nullptr) QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
      if (form != 4 || (rc != -1 && rc != -2)) check(p, "QBX_set_*_param*", rc);
      return;
    }
  }
}

inline int64_t nonzeros(QBX_context *kc) {
  int64_t a = 0, b = 0, c = 0;
  int d = 0;
  if (kc == nullptr) return 0;
  QB_get_jacobian_nnz(kc, &a);
  QB_get_hessian_nnz(kc, &b);
  QB_get_rsd_jacobian_nnz(kc, &c);
  QB_get_objgrad_nnz(kc, &d);
  return std::max({a, b, c, static_cast<int64_t>(d), int64_t{0}});
}

inline void stepSolveAndResults(Program &p, Slot &s, int op) {
  QBX_context *kc = s.kc;
  int n = sizeOf(kc, 0), m = sizeOf(kc, 1), r = sizeOf(kc, 2);
  int64_t nz = nonzeros(kc);
  if (nz > 100000) return;
  // Room for every array a call may read or write: the nonzero counts, m + n, and the dense
  // patterns of the older interface's problems (at most kMaxDim * kMaxDim entries).
  size_t big = static_cast<size_t>(std::max<int64_t>({nz, int64_t{n + m + r}, int64_t{kMaxDim * kMaxDim}})) + 8;
  std::vector<double> x(big), lam(big), c(big), g(big), jac(big), hess(big);
  std::vector<int> i1(big), i2(big), i3(big);
  int idx[kBuf];
  int iv = 0;
  double dv = 0.0;
  int rc = 0;
  switch (op % 16) {
    case 0:
    case 1:
    case 2:
      if (kc != nullptr) limitSolve(kc);
      solveOnce(p, kc, "QB_solve");
      return;
    case 3: {
      if (kc != nullptr) limitSolve(kc);
      host().calls = 0;
      bool mip = p.small(2);
      auto [px, plam, pobj] = maybeNulls(p, x.data(), lam.data(), &dv);
      rc = mip ? QBX_mip_solve(kc, px, plam, 0, pobj, c.data(), g.data(), jac.data(), hess.data(), x.data(), nullptr)
               : QBX_solve(kc, px, plam, 0, pobj, c.data(), g.data(), jac.data(), hess.data(), x.data(), nullptr);
      checkSolve(p, "QBX_solve/QBX_mip_solve", rc);
      return;
    }
    case 4: {  // derivative check by reverse communication or with the routines
      int method = p.small(4) == 0 ? intValue(p) : 1 + p.small(2);
      for (int k = 0; k < n && k < static_cast<int>(big); ++k) x[k] = 0.3 * k;
      int status = 0;
      for (int round = 0; round < 60; ++round) {
        rc = QBX_check_first_ders(kc, maybeNull(p, x.data()), method, 1e-6, 1e-6, status, objAt(x.data(), n), c.data(),
                                  g.data(), jac.data(), nullptr);
        check(p, "QBX_check_first_ders", rc);
        if (rc != 1 && rc != 2) break;
      }
      return;
    }
    default:
      break;
  }
  indices(p, n, idx, kBuf);
  int cnt = count(p, n);
  int j = index(p, n);
  int which = p.small(40);
  switch (which) {
    case 0: rc = QB_get_var_primal_values_all(kc, maybeNull(p, x.data())); break;
    case 1: {
      auto [pi, out] = maybeNulls(p, idx, x.data());
      rc = QB_get_var_primal_values(kc, cnt, pi, out);
      break;
    }
    case 2: rc = QB_get_var_primal_value(kc, j, maybeNull(p, &dv)); break;
    case 3: rc = QB_get_var_dual_values_all(kc, maybeNull(p, x.data())); break;
    case 4: {
      auto [pi, out] = maybeNulls(p, idx, x.data());
      rc = QB_get_var_dual_values(kc, cnt, pi, out);
      break;
    }
    case 5: rc = QB_get_con_values_all(kc, maybeNull(p, c.data())); break;
    case 6: {
      int cm = count(p, m);
      auto [pi, out] = maybeNulls(p, idx, c.data());
      rc = QB_get_con_values(kc, cm, pi, out);
      break;
    }
    case 7: {
      int at = index(p, m);
      rc = QB_get_con_dual_value(kc, at, maybeNull(p, &dv));
      break;
    }
    case 8: rc = QB_get_con_dual_values_all(kc, maybeNull(p, c.data())); break;
    case 9: rc = QB_get_rsd_values_all(kc, maybeNull(p, c.data())); break;
    case 10: {
      int at = index(p, r);
      rc = QB_get_rsd_value(kc, at, maybeNull(p, &dv));
      break;
    }
    case 11: {
      auto [bnd, integ, viols] = maybeNulls(p, i1.data(), i2.data(), x.data());
      rc = QB_get_var_viols_all(kc, bnd, integ, viols);
      break;
    }
    case 12: {
      auto [bnd, integ, viol] = maybeNulls(p, &iv, &iv, &dv);
      rc = QB_get_var_viol(kc, j, bnd, integ, viol);
      break;
    }
    case 13: {
      auto [kinds, viols] = maybeNulls(p, i1.data(), c.data());
      rc = QB_get_con_viols_all(kc, kinds, viols);
      break;
    }
    case 14: {
      int cm = count(p, m);
      auto [pi, kinds, viols] = maybeNulls(p, idx, i1.data(), c.data());
      rc = QB_get_con_viols(kc, cm, pi, kinds, viols);
      break;
    }
    case 15: {
      auto [status, obj, px, plam] = maybeNulls(p, &iv, &dv, x.data(), lam.data());
      rc = QB_get_solution(kc, status, obj, px, plam);
      break;
    }
    case 16: rc = QB_get_obj_value(kc, maybeNull(p, &dv)); break;
    case 17: rc = QB_get_obj_type(kc, maybeNull(p, &iv)); break;
    case 18: rc = QB_get_number_iters(kc, maybeNull(p, &iv)); break;
    case 19: rc = QB_get_number_FC_evals(kc, maybeNull(p, &iv)); break;
    case 20: rc = QB_get_solve_time_real(kc, maybeNull(p, &dv)); break;
    case 21: {
      auto [vars, grad] = maybeNulls(p, i1.data(), g.data());
      rc = QB_get_objgrad_values(kc, vars, grad);
      break;
    }
    case 22: rc = QB_get_objgrad_values_all(kc, maybeNull(p, g.data())); break;
    case 23:
    case 24:
    case 25: {
      auto [rows, cols, entries] = maybeNulls(p, i1.data(), i2.data(), which == 25 ? hess.data() : jac.data());
      rc = which == 23   ? QB_get_jacobian_values(kc, rows, cols, entries)
           : which == 24 ? QB_get_rsd_jacobian_values(kc, rows, cols, entries)
                         : QB_get_hessian_values(kc, rows, cols, entries);
      break;
    }
    case 26: rc = QB_get_mip_number_nodes(kc, maybeNull(p, &iv)); break;
    case 27: rc = QB_get_mip_rel_gap(kc, maybeNull(p, &dv)); break;
    case 28: rc = QB_get_mip_incumbent_x(kc, maybeNull(p, x.data())); break;
    case 29: rc = QB_get_mip_relaxation_bnd(kc, maybeNull(p, &dv)); break;
    case 30: rc = QB_get_abs_feas_error(kc, maybeNull(p, &dv)); break;
    case 31: rc = QB_get_rel_opt_error(kc, maybeNull(p, &dv)); break;
    case 32: {
      auto [component, at, error, viol] = maybeNulls(p, &iv, &iv, &iv, &dv);
      rc = QB_get_presolve_error(kc, component, at, error, viol);
      break;
    }
    case 33: {
      char buf[64];
      char *names[kBuf];
      for (int k = 0; k < kBuf; ++k) names[k] = buf;
      int size = p.small(4) == 0 ? intValue(p) : p.small(64);
      int w = p.small(3);
      if (size > 64) size = 64;
      if (w == 0) {
        rc = QB_get_var_name(kc, j, size, maybeNull(p, buf));
      } else if (w == 1) {
        int i = index(p, m);
        rc = QB_get_con_name(kc, i, size, maybeNull(p, buf));
      } else {
        auto [pi, out] = maybeNulls(p, idx, names);
        rc = QB_get_var_names(kc, std::min(cnt, 1), pi, size, out);
      }
      break;
    }
    case 34: {
      int w = p.small(6);
      if (w == 1) {
        auto [pi, out] = maybeNulls(p, idx, x.data());
        rc = QB_get_var_upbnds(kc, cnt, pi, out);
        break;
      }
      rc = w == 0   ? QB_get_var_lobnds_all(kc, maybeNull(p, x.data()))
           : w == 2 ? QB_get_var_fxbnd(kc, j, maybeNull(p, &dv))
           : w == 3 ? QB_get_var_types_all(kc, maybeNull(p, i1.data()))
           : w == 4 ? QB_get_con_types_all(kc, maybeNull(p, i1.data()))
                    : QB_get_con_eqbnds_all(kc, maybeNull(p, c.data()));
      break;
    }
    case 35: {
      auto [status, obj, px, plam] = maybeNulls(p, &iv, &dv, x.data(), lam.data());
      rc = QBX_get_solution(kc, status, obj, px, plam);
      break;
    }
    case 36: {
      QBX_get_number_iters(kc);
      QBX_get_abs_feas_error(kc);
      QBX_get_mip_num_nodes(kc);
      QBX_get_mip_incumbent_obj(kc);
      QBX_getVarStatus(kc, j);
      QBX_getConStatus(kc, index(p, m));
      rc = QBX_get_mip_incumbent_x(kc, maybeNull(p, x.data()));
      break;
    }
    case 37: {
      int w = p.small(5);
      rc = w == 0   ? QBX_get_constraint_values(kc, maybeNull(p, c.data()))
           : w == 1 ? QBX_get_objgrad_values(kc, maybeNull(p, g.data()))
           : w == 2 ? QBX_get_jacobian_values(kc, maybeNull(p, jac.data()))
           : w == 3 ? QBX_lsq_get_jacobian_values(kc, maybeNull(p, jac.data()))
                    : QBX_get_hessian_values(kc, maybeNull(p, hess.data()));
      break;
    }
    default: {
      int64_t lv = 0;
      int w = p.small(4);
      rc = w == 0   ? QB_get_jacobian_nnz(kc, maybeNull(p, &lv))
           : w == 1 ? QB_get_hessian_nnz(kc, maybeNull(p, &lv))
           : w == 2 ? QB_get_objgrad_nnz(kc, maybeNull(p, &iv))
                    : QB_get_number_rsds(kc, maybeNull(p, &iv));
      break;
    }
  }
  check(p, "a getter", rc);
}

}  // namespace callprog
