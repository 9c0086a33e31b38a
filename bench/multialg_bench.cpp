// The multi-algorithm run (algorithm 5) against the fastest single algorithm, and the Tuner's
// chosen options against the defaults.
//
// 1. On every Hock-Schittkowski problem and on the scalable problems (chained Rosenbrock with
//    equality constraints, the bound-constrained quartic chain) at the given sizes: the wall
//    time of a single solve with each algorithm (1 barrier Direct, 2 barrier CG, 3 active set,
//    4 SQP), and of the multi-algorithm run with the default ma_terminate 1. Reported: the
//    ratio of the run's time to the fastest single algorithm that solved the problem (target
//    <= 1.3), its return code and objective against the single solves'.
// 2. On the scalable problems: the Tuner with its default set; the options it reports for the
//    fastest locally optimal solve are then applied to a single solve, timed against a solve
//    with the default options. The default size (20000) gives solves of 60-100 ms, which the
//    Tuner's own timings (its solves run side by side) can tell apart; at 2000 the combinations'
//    times differ by less than their spread and its choice is noise.
//
// Times (milliseconds in the first table) are the best of --repeat runs, taken in turns over the
// variants of a problem. The machine load (1-minute load average) is printed before and after.
//
// Usage: bench_multialg_bench [--sizes 1000,10000] [--threads 4] [--repeat 3] [--tuner-size 20000]
//                             [--problems HS71,ChainedRosenbrockEq1000,...] [--no-tuner] [--ma-only]
// --problems keeps only the named problems (for timing a few of them with many repeats);
// --no-tuner leaves out part 2; --ma-only times the multi-algorithm run alone (for profiling it:
// no single solves, so no ratios; a line under each problem gives the best, the 10th percentile
// and the median of the run's times in microseconds).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"

namespace {

using Clock = std::chrono::steady_clock;

int gThreads = 4;
int gRepeat = 3;

double loadAverage() {
  double l = -1.0;
  FILE *f = fopen("/proc/loadavg", "r");
  if (f != nullptr) {
    if (fscanf(f, "%lf", &l) != 1) l = -1.0;
    fclose(f);
  }
  return l;
}

struct Outcome {
  int rc = 0;
  double obj = 0.0, seconds = 1e30;
  std::string log;
  std::vector<double> all;  // every solve's time, in the order run
};

int capture(const char *s, void *up) {
  static_cast<std::string *>(up)->append(s);
  return 0;
}

using Options = std::vector<std::pair<std::string, int>>;

// Best wall time of `repeat` solves of p with the options (folded into o); the last solve's code
// and objective.
void timeSolveInto(Outcome &o, const qbtest::TestProblem &p, const Options &options, int repeat, bool keepLog) {
  for (int r = 0; r < repeat; ++r) {
    QBX_context *kc = nullptr;
    if (QB_new(&kc) != 0) return;
    std::string log;
    if (qbtest::buildProblemModel(kc, p) != 0) {
      QB_free(&kc);
      o.rc = -999;
      return;
    }
    QB_set_puts_callback(kc, capture, &log);
    QB_set_int_param_by_name(kc, "outlev", keepLog ? 1 : 0);
    QB_set_int_param_by_name(kc, "par_numthreads", gThreads);
    for (const auto &opt : options) QB_set_int_param_by_name(kc, opt.first.c_str(), opt.second);
    const auto t0 = Clock::now();
    o.rc = QB_solve(kc);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    int status = 0;
    std::vector<double> x(p.n), lambda(p.n + p.m);
    QB_get_solution(kc, &status, &o.obj, x.data(), lambda.data());
    o.seconds = std::min(o.seconds, s);
    o.all.push_back(s);
    if (keepLog) o.log = log;
    QB_free(&kc);
  }
}

Outcome timeSolve(const qbtest::TestProblem &p, const Options &options, bool keepLog = false) {
  Outcome o;
  timeSolveInto(o, p, options, gRepeat, keepLog);
  return o;
}

// The integer options the Tuner reports for its best solve ("name:   value" lines after the
// heading), without the ones the host set itself.
Options chosenOptions(const std::string &log) {
  Options chosen;
  const std::string head = "Tuner non-default option settings for this solve are:\n";
  size_t pos = log.find(head);
  if (pos == std::string::npos) return chosen;
  std::istringstream in(log.substr(pos + head.size()));
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    char name[64];
    int value;
    if (sscanf(line.c_str(), "%63[^:]: %d", name, &value) != 2) continue;
    const std::string n = name;
    if (n == "outlev" || n == "par_numthreads" || n == "tuner") continue;
    chosen.push_back({n, value});
  }
  return chosen;
}

std::vector<std::string> parseNames(const char *text) {
  std::vector<std::string> names;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) names.push_back(item);
  return names;
}

std::vector<int> parseSizes(const char *text) {
  std::vector<int> sizes;
  for (const std::string &item : parseNames(text)) sizes.push_back(atoi(item.c_str()));
  return sizes;
}

// Part 2: the Tuner's choice against the default options on the scalable problems.
void tunerPart(int tunerSize) {
  printf("\nTuner (default set) on the scalable problems, n = %d\n", tunerSize);
  printf("%-22s | %9s | %-44s | %9s %9s %8s\n", "problem", "tuner s", "chosen options", "default s", "tuned s",
         "saved");
  for (const auto &p : {qbtest::chainedRosenbrockEq(tunerSize), qbtest::boundedQuarticChain(tunerSize)}) {
    const int savedRepeat = gRepeat;
    gRepeat = 1;
    const Outcome tuner = timeSolve(p, {{"tuner", 1}}, true);
    gRepeat = savedRepeat;
    const Options chosen = chosenOptions(tuner.log);
    std::string text;
    for (const auto &o : chosen) text += o.first + "=" + std::to_string(o.second) + " ";
    Outcome defaults, tuned;
    for (int r = 0; r < gRepeat; ++r) {
      timeSolveInto(defaults, p, {}, 1, false);
      timeSolveInto(tuned, p, chosen, 1, false);
    }
    printf("%-22s | %9.3f | %-44s | %9.4f %9.4f %7.1f%%   (rc tuner %d default %d tuned %d)\n", p.name.c_str(),
           tuner.seconds, text.c_str(), defaults.seconds, tuned.seconds,
           100.0 * (defaults.seconds - tuned.seconds) / defaults.seconds, tuner.rc, defaults.rc, tuned.rc);
    fflush(stdout);
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes = {1000, 10000};
  int tunerSize = 20000;
  bool withTuner = true;
  bool maOnly = false;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--no-tuner")) {
      withTuner = false;
      continue;
    }
    if (!strcmp(argv[i], "--ma-only")) {
      maOnly = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (!strcmp(argv[i], "--sizes")) sizes = parseSizes(argv[i + 1]);
    if (!strcmp(argv[i], "--threads")) gThreads = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--repeat")) gRepeat = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--tuner-size")) tunerSize = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--problems")) only = parseNames(argv[i + 1]);
    ++i;
  }
  printf("load average before: %.2f; threads %d; best of %d\n\n", loadAverage(), gThreads, gRepeat);

  std::vector<qbtest::TestProblem> problems = qbtest::hockSchittkowskiProblems();
  for (int n : sizes) {
    problems.push_back(qbtest::chainedRosenbrockEq(n));
    problems.push_back(qbtest::boundedQuarticChain(n));
  }
  if (!only.empty())
    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                  [&](const qbtest::TestProblem &p) {
                                    return std::find(only.begin(), only.end(), p.name) == only.end();
                                  }),
                   problems.end());
  printf("%-22s %6s | %9s %4s | %9s %4s | %9s %4s | %9s %4s | %9s %5s %14s | %6s %9s\n", "problem", "n", "alg1 ms",
         "rc", "alg2 ms", "rc", "alg3 ms", "rc", "alg4 ms", "rc", "ma5 ms", "rc", "objective", "ratio", "extra ms");
  std::vector<double> ratios;
  int within = 0, compared = 0;
  for (const auto &p : problems) {
    // The repeats go round the five variants, so that a change of the machine's load during the
    // problem's solves reaches all of them alike.
    Outcome single[4], ma;
    for (int r = 0; r < gRepeat; ++r) {
      if (!maOnly)
        for (int a = 0; a < 4; ++a) timeSolveInto(single[a], p, {{"algorithm", a + 1}}, 1, false);
      timeSolveInto(ma, p, {{"algorithm", 5}}, 1, false);
    }
    double fastest = 1e30;
    for (int a = 0; a < 4; ++a)
      if (single[a].rc == 0) fastest = std::min(fastest, single[a].seconds);
    const double ratio = fastest < 1e30 ? ma.seconds / fastest : NAN;
    if (fastest < 1e30) {
      ratios.push_back(ratio);
      ++compared;
      if (ratio <= 1.3) ++within;
    }
    auto ms = [](const Outcome &o) { return o.seconds < 1e30 ? 1e3 * o.seconds : NAN; };  // NaN: not timed
    // The run's time beyond the fastest single solve: its fixed cost on small problems.
    const double extra = fastest < 1e30 ? 1e3 * (ma.seconds - fastest) : NAN;
    printf("%-22s %6d | %9.3f %4d | %9.3f %4d | %9.3f %4d | %9.3f %4d | %9.3f %5d %14.6e | %6.2f %9.3f\n",
           p.name.c_str(), p.n, ms(single[0]), single[0].rc, ms(single[1]), single[1].rc, ms(single[2]),
           single[2].rc, ms(single[3]), single[3].rc, ms(ma), ma.rc,
           ma.obj, ratio, extra);
    if (maOnly && !ma.all.empty()) {
      // The best of many runs hides how the fixed cost of a run moves: the spread as well.
      std::vector<double> t = ma.all;
      std::sort(t.begin(), t.end());
      printf("%-29s   ma5 us: best %.1f, 10%% %.1f, median %.1f (%zu runs)\n", "", 1e6 * t.front(),
             1e6 * t[t.size() / 10], 1e6 * t[t.size() / 2], t.size());
    }
    fflush(stdout);
  }
  if (!ratios.empty()) {
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    double logSum = 0.0;
    for (double r : ratios) logSum += std::log(r);
    printf("\nmulti-algorithm / fastest single: geometric mean %.3f, median %.3f, max %.3f; %d of %d within 1.3\n",
           std::exp(logSum / ratios.size()), sorted[sorted.size() / 2], sorted.back(), within, compared);
  }

  if (withTuner) tunerPart(tunerSize);
  printf("\nload average after: %.2f\n", loadAverage());
  return 0;
}
