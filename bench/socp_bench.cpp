// Random second-order-cone programs min sum t_i s.t. ||A_i x - b_i|| <= t_i (A_i 2 x n, n
// variables shared by all cones), solved with native cones and with the cones rewritten as
// quadratic rows; prints time, iterations and objective per instance. With a directory argument
// each instance is also written there (instance_<N>.txt) for the cvxopt peer
// (bench/socp_cvxopt.py), which solves the same instances with its conic solver. Run both with
// OMP_NUM_THREADS=1.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "xquembra.h"

namespace {

struct Instance {
  int n, cones;
  std::vector<double> A;  // cones x 2 x n, row major
  std::vector<double> b;  // cones x 2
};

Instance make(int cones, int n, unsigned seed) {
  Instance in{n, cones, {}, {}};
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  in.A.resize((size_t)cones * 2 * n);
  in.b.resize((size_t)cones * 2);
  for (double &v : in.A) v = g(rng);
  for (double &v : in.b) v = g(rng);
  return in;
}

int quiet(const char *, void *) { return 0; }

struct Result {
  int rc, iters;
  double obj, seconds;
};

Result solve(const Instance &in, int conicEnable) {
  QBX_context *kc = nullptr;
  QB_new(&kc);
  QB_set_puts_callback(kc, quiet, nullptr);
  QB_set_int_param_by_name(kc, "outlev", 1);
  QB_set_int_param_by_name(kc, "algorithm", 1);
  QB_set_int_param_by_name(kc, "bar_conic_enable", conicEnable);
  const int n = in.n, N = in.cones;
  std::vector<int> idx(n + N);
  QB_add_vars(kc, n + N, idx.data());
  std::vector<int> tv(N);
  std::vector<double> ones(N, 1.0);
  for (int i = 0; i < N; ++i) tv[i] = n + i;
  QB_add_obj_linear_struct(kc, N, tv.data(), ones.data());
  std::vector<int> cons(N);
  QB_add_cons(kc, N, cons.data());
  std::vector<int> coord(2 * n), var(2 * n);
  std::vector<double> coef(2 * n), cst(2);
  for (int i = 0; i < N; ++i) {
    QB_set_con_upbnd(kc, i, 0.0);
    int t = n + i;
    double m1 = -1.0;
    QB_add_con_linear_struct_one(kc, 1, i, &t, &m1);
    for (int r = 0; r < 2; ++r) {
      for (int j = 0; j < n; ++j) {
        coord[r * n + j] = r;
        var[r * n + j] = j;
        coef[r * n + j] = in.A[((size_t)i * 2 + r) * n + j];
      }
      cst[r] = -in.b[(size_t)i * 2 + r];
    }
    QB_add_con_L2norm(kc, i, 2, 2 * n, coord.data(), var.data(), coef.data(), cst.data());
  }
  const auto t0 = std::chrono::steady_clock::now();
  Result r{};
  r.rc = QB_solve(kc);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  QB_get_number_iters(kc, &r.iters);
  QB_get_obj_value(kc, &r.obj);
  QB_free(&kc);
  return r;
}

void write(const Instance &in, const std::string &dir) {
  const std::string path = dir + "/instance_" + std::to_string(in.cones) + ".txt";
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) return;
  fprintf(f, "%d %d\n", in.n, in.cones);
  for (double v : in.A) fprintf(f, "%.17g\n", v);
  for (double v : in.b) fprintf(f, "%.17g\n", v);
  fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : "";
  printf("%8s %6s | %-34s | %-34s\n", "cones", "n", "native: rc iters seconds objective",
         "rewritten: rc iters seconds objective");
  for (int cones : {10, 100, 1000, 10000}) {
    const Instance in = make(cones, 10, 1234u + (unsigned)cones);
    if (!dir.empty()) write(in, dir);
    const Result a = solve(in, -1), b = solve(in, 0);
    printf("%8d %6d | %4d %5d %9.4f %13.8f | %4d %5d %9.4f %13.8f\n", cones, in.n, a.rc, a.iters, a.seconds, a.obj,
           b.rc, b.iters, b.seconds, b.obj);
  }
  return 0;
}
