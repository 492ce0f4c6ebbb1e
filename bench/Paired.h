#pragma once
// Paired runs for the comparison benchmarks: our side and the standard tool's side run alternately
// (one warm-up pair, then the measured pairs, the side that starts a pair taking turns), and each
// pair gives the ratio ours / theirs. The printed row names both sides, the median and the range of
// the paired ratios and the goal it is held against. Header only; the benchmark's main thread.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::bench {

struct PairedRatios {
  std::vector<double> ours, theirs, ratios; // seconds per measured run, ratio per pair
  double median() const {
    std::vector<double> r = ratios;
    std::sort(r.begin(), r.end());
    const size_t n = r.size();
    return n == 0 ? 0 : n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
  }
  double low() const { return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()); }
  double high() const { return ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()); }
};

// A timed run returns its seconds; what it does outside the measured part (cleaning up) is its own.
using TimedRun = std::function<double()>;

// Requires: pairs >= 1.
inline PairedRatios runPairs(int pairs, const TimedRun &ours, const TimedRun &theirs,
                             const char *label = "") {
  PairedRatios p;
  for (int i = 0; i <= pairs; ++i) {
    double a, b;
    if (i % 2 == 0) {
      a = ours();
      b = theirs();
    } else {
      b = theirs();
      a = ours();
    }
    std::printf("  %s pair %d%s: ours %.2f s, theirs %.2f s, ratio %.3f\n", label, i,
                i == 0 ? " (warm-up)" : "", a, b, a / b);
    std::fflush(stdout);
    if (i == 0) continue;
    p.ours.push_back(a);
    p.theirs.push_back(b);
    p.ratios.push_back(a / b);
  }
  return p;
}

enum class Goal { AtMost, AtLeast };

// One line: "<what>: median 0.912 (0.887 .. 0.951) over 5 pairs; goal: at most 1.15 -> met".
inline void printRow(const std::string &what, const PairedRatios &p, Goal kind, double goal) {
  const double m = p.median();
  const bool met = kind == Goal::AtMost ? m <= goal : m >= goal;
  std::printf("%s: median %.3f (range %.3f .. %.3f) over %zu pairs; goal: %s %.2f -> %s\n", what.c_str(), m,
              p.low(), p.high(), p.ratios.size(), kind == Goal::AtMost ? "at most" : "at least", goal,
              met ? "met" : "MISSED");
  std::fflush(stdout);
}

inline double secondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs a shell command and returns its seconds; raises when it fails.
inline double timeShell(const std::string &command) {
  const auto t = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return secondsSince(t);
}

// Number of measured pairs from the environment (BENCH_PAIRS), at least 5.
inline int pairsFromEnvironment() {
  const char *v = std::getenv("BENCH_PAIRS");
  const int n = v ? std::atoi(v) : 5;
  return std::max(n, 5);
}

} // namespace vesk::bench
