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

// Runs both sides of pair i, the side that starts taking turns (ours first in even pairs).
template <class Ours, class Theirs> void inTurn(int i, const Ours &ours, const Theirs &theirs) {
  if (i % 2 == 0) {
    ours();
    theirs();
  } else {
    theirs();
    ours();
  }
}

// Requires: pairs >= 1.
inline PairedRatios runPairs(int pairs, const TimedRun &ours, const TimedRun &theirs,
                             const char *label = "") {
  PairedRatios p;
  for (int i = 0; i <= pairs; ++i) {
    double a = 0, b = 0;
    inTurn(
        i, [&] { a = ours(); }, [&] { b = theirs(); });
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

// One side against several anchors in the same pairs: each pair runs ours and every anchor once,
// the order reversed every other pair, and gives one ratio ours / anchor for each anchor. Requires:
// pairs >= 1, anchors not empty. The labels name the anchors in the printed lines.
inline std::vector<PairedRatios> runPairsAgainst(int pairs, const TimedRun &ours,
                                                 const std::vector<TimedRun> &anchors,
                                                 const std::vector<std::string> &labels) {
  std::vector<PairedRatios> rows(anchors.size());
  for (int i = 0; i <= pairs; ++i) {
    std::vector<double> theirs(anchors.size());
    double a = 0;
    inTurn(
        i, [&] { a = ours(); },
        [&] {
          for (size_t n = 0; n < anchors.size(); ++n) {
            const size_t k = i % 2 == 0 ? n : anchors.size() - 1 - n; // reversed with the pair
            theirs[k] = anchors[k]();
          }
        });
    std::printf("  pair %d%s: ours %.2f s", i, i == 0 ? " (warm-up)" : "", a);
    for (size_t k = 0; k < anchors.size(); ++k)
      std::printf(", %s %.2f s (%.3f)", labels[k].c_str(), theirs[k], a / theirs[k]);
    std::printf("\n");
    std::fflush(stdout);
    if (i == 0) continue;
    for (size_t k = 0; k < anchors.size(); ++k) {
      rows[k].ours.push_back(a);
      rows[k].theirs.push_back(theirs[k]);
      rows[k].ratios.push_back(a / theirs[k]);
    }
  }
  return rows;
}

// Paired runs of a chain of steps (say a level 0 backup, a level 1 and the restore of both): each
// side returns the seconds of each of its steps, the side that starts a pair taking turns; gives
// one row of ratios ours / theirs for each step. Requires: pairs >= 1; both sides return one time
// for each label.
using TimedSteps = std::function<std::vector<double>()>;
inline std::vector<PairedRatios> runPairedSteps(int pairs, const TimedSteps &ours, const TimedSteps &theirs,
                                                const std::vector<std::string> &labels) {
  std::vector<PairedRatios> rows(labels.size());
  for (int i = 0; i <= pairs; ++i) {
    std::vector<double> a, b;
    inTurn(
        i, [&] { a = ours(); }, [&] { b = theirs(); });
    if (a.size() != labels.size() || b.size() != labels.size())
      throw std::logic_error("a side returned the wrong number of steps");
    std::printf("  pair %d%s:", i, i == 0 ? " (warm-up)" : "");
    for (size_t k = 0; k < labels.size(); ++k)
      std::printf("%s %s: ours %.2f s, theirs %.2f s (%.3f)", k ? ";" : "", labels[k].c_str(), a[k], b[k],
                  a[k] / b[k]);
    std::printf("\n");
    std::fflush(stdout);
    if (i == 0) continue;
    for (size_t k = 0; k < labels.size(); ++k) {
      rows[k].ours.push_back(a[k]);
      rows[k].theirs.push_back(b[k]);
      rows[k].ratios.push_back(a[k] / b[k]);
    }
  }
  return rows;
}

enum class Goal { AtMost, AtLeast };

// One line for a single figure: "<what>: 1.032; goal: at most 1.10 -> met".
inline void printFigure(const std::string &what, double value, Goal kind, double goal) {
  const bool met = kind == Goal::AtMost ? value <= goal : value >= goal;
  std::printf("%s: %.3f; goal: %s %.2f -> %s\n", what.c_str(), value,
              kind == Goal::AtMost ? "at most" : "at least", goal, met ? "met" : "MISSED");
  std::fflush(stdout);
}

// A figure of /proc/<pid>/status in KiB ("VmHWM", the peak resident memory; "VmRSS"); 0 when
// the process is gone. pid 0: this process.
inline long statusKiB(int pid, const char *field) {
  const std::string path = pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  char line[256];
  long value = 0;
  const std::string key = std::string(field) + ":";
  while (std::fgets(line, sizeof line, f))
    if (std::string(line).rfind(key, 0) == 0) value = std::atol(line + key.size());
  std::fclose(f);
  return value;
}

// Starts the peak resident memory of the process (0: this one) again from its present size.
inline void resetPeakMemory(int pid) {
  const std::string path =
      pid == 0 ? "/proc/self/clear_refs" : "/proc/" + std::to_string(pid) + "/clear_refs";
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::fputs("5", f);
  std::fclose(f);
}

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
